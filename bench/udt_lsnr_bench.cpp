// Listeners, the epoll multiplexer and the storage form of user-defined-type values, each beside
// the public implementation it is measured against: connections accepted per second (libuv on the
// same loopback pattern), events per second of a wait over 10,000 idle and 100 ready sockets (raw
// epoll_wait), and the write and read of an object of 64 scalar members (msgpack-c packing and
// unpacking the same values), each side with a host that keeps the values where they are.
#include <benchmark/benchmark.h>
#include <msgpack.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cs/oxi_lsnr.h"
#include "cs/oxi_multiplexer.h"
#include "udtsrlz/oxi_udt_srlz.h"
#include "variant/var_defs.h"

namespace {

constexpr int kBatch = 64;

// A blocking connection to 127.0.0.1:port, closed at once.
bool connectAndClose(CodUint16 port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// Spins until counter reaches target; the acquire load pairs with the release increments in
// emptyAccept and onConnection. There is no time limit, so target may count only connections that
// the server is going to accept.
void waitFor(const std::atomic<long>& counter, long target)
{
    while (counter.load(std::memory_order_acquire) < target) {
        std::this_thread::yield();
    }
}

std::atomic<long> gAccepted{0};

// Drops the link first and counts afterwards, so once waitFor sees the new count the disconnect
// call for that connection has returned.
CodResult emptyAccept(CsLink* link, CodPointer)
{
    csDisconnect(link);
    gAccepted.fetch_add(1, std::memory_order_release);
    return 0;
}

void BM_LsnrAccept(benchmark::State& state)
{
    // The listener is started with the manager, so the manager is initialised first and closed
    // only after tcpStopLsnr at the end.
    tcpInit();
    CodThreadManager manager;
    codInitThreadManager(&manager);
    TcpLsnr lsnr;
    tcpInitLsnr(&lsnr);
    // Port 0 lets the kernel pick a free port, so a run cannot collide with another service;
    // getsockname below reads back the port chosen.
    if (tcpLsnrAdd(&lsnr, "127.0.0.1", 0, emptyAccept, nullptr, nullptr) != 0 ||
        tcpStartLsnr(&lsnr, &manager, "LSNR") != 0) {
        state.SkipWithError("listener");
        return;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof(bound);
    getsockname(lsnr.items[0].fd, reinterpret_cast<sockaddr*>(&bound), &len);
    CodUint16 port = ntohs(bound.sin_port);
    // The counter is global and the framework may call this function several times, so each run
    // zeroes it to match its own sent.
    gAccepted = 0;
    long sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            // Only successful connects are added, which keeps sent a number the server can reach;
            // counting a refused one would leave waitFor spinning.
            sent += connectAndClose(port) ? 1 : 0;
        }
        // A connect succeeds once the kernel has queued the connection, possibly before the server
        // takes it. Waiting here puts the accept inside the measured time and stops the backlog
        // growing from one iteration to the next.
        waitFor(gAccepted, sent);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    tcpStopLsnr(&lsnr);
    codCloseThreadManager(&manager);
    codDestroyThreadManager(&manager);
}

// libuv's loop on its own thread accepting and closing every connection.
struct UvServer {
    uv_loop_t loop;
    uv_tcp_t server;
    uv_async_t stop;
    std::atomic<long> accepted{0};
    CodUint16 port = 0;
    std::thread thread;

    // libuv may use a handle until its close callback runs, so this is the earliest point at which
    // a client may be freed.
    static void onClose(uv_handle_t* h) { delete reinterpret_cast<uv_tcp_t*>(h); }
    static void onConnection(uv_stream_t* s, int status)
    {
        auto* self = static_cast<UvServer*>(s->data);
        if (status != 0) {
            return;
        }
        auto* client = new uv_tcp_t;
        uv_tcp_init(&self->loop, client);
        // Counted only when the accept succeeds but closed either way: after uv_tcp_init the
        // handle belongs to the loop, and uv_close is the required way to release it.
        if (uv_accept(s, reinterpret_cast<uv_stream_t*>(client)) == 0) {
            self->accepted.fetch_add(1, std::memory_order_release);
        }
        uv_close(reinterpret_cast<uv_handle_t*>(client), onClose);
    }
    // Runs on the loop thread. Closing the listening socket and the async handle itself leaves the
    // loop without open handles once pending clients are gone, and that is what lets uv_run
    // return.
    static void onStop(uv_async_t* a)
    {
        auto* self = static_cast<UvServer*>(a->data);
        uv_close(reinterpret_cast<uv_handle_t*>(&self->server), nullptr);
        uv_close(reinterpret_cast<uv_handle_t*>(&self->stop), nullptr);
    }
    // The handles are set up on the calling thread and the loop thread starts last, because a
    // libuv loop must not be used from two threads at once. False means bind or listen failed and
    // no thread was started.
    bool start()
    {
        uv_loop_init(&loop);
        uv_tcp_init(&loop, &server);
        server.data = this;
        uv_async_init(&loop, &stop, onStop);
        stop.data = this;
        sockaddr_in a{};
        uv_ip4_addr("127.0.0.1", 0, &a);
        if (uv_tcp_bind(&server, reinterpret_cast<const sockaddr*>(&a), 0) != 0 ||
            uv_listen(reinterpret_cast<uv_stream_t*>(&server), 16384, onConnection) != 0) {
            return false;
        }
        int len = sizeof(a);
        uv_tcp_getsockname(&server, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { uv_run(&loop, UV_RUN_DEFAULT); });
        return true;
    }
    ~UvServer()
    {
        if (thread.joinable()) {
            // uv_async_send is the libuv call that may be made from another thread, so the loop is
            // asked to stop itself through onStop. The join must precede uv_loop_close, since
            // uv_run is using the loop until then.
            uv_async_send(&stop);
            thread.join();
        }
        uv_loop_close(&loop);
    }
};

void BM_LibuvAccept(benchmark::State& state)
{
    UvServer uv;
    if (!uv.start()) {
        state.SkipWithError("libuv");
        return;
    }
    long sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            sent += connectAndClose(uv.port) ? 1 : 0;
        }
        waitFor(uv.accepted, sent);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// 5,000 idle socket pairs (10,000 sockets) and 50 pairs with a byte waiting at both ends (100
// ready sockets), all watched for input.
struct Watched {
    std::vector<int> fds;
    int epollFd = -1;
    bool make()
    {
        // 5,050 pairs need 10,100 descriptors besides those the process already holds; under a
        // lower limit socketpair fails and the benchmark is skipped.
        epollFd = epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < 5050; i++) {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
                return false;
            }
            for (int fd : sv) {
                // Recorded at once, so that the destructor closes it even when a later step
                // returns false.
                fds.push_back(fd);
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.fd = fd;
                epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &e);
            }
            // Pairs 5000 to 5049 get a byte in each direction. Nothing reads the bytes and the
            // watch is level-triggered, so the same 100 sockets are ready again at every wait.
            if (i >= 5000 && (write(sv[0], "x", 1) != 1 || write(sv[1], "x", 1) != 1)) {
                return false;
            }
        }
        return true;
    }
    ~Watched()
    {
        for (int fd : fds) {
            close(fd);
        }
        if (epollFd >= 0) {
            close(epollFd);
        }
    }
};

void BM_MultiplexerWait(benchmark::State& state)
{
    Watched w;
    if (!w.make()) {
        state.SkipWithError("sockets");
        return;
    }
    std::vector<epoll_event> events(128);
    OxiMultiplexer mp;
    multiPlexerStartup(&mp, (CodUint16)events.size(), events.data());
    // Closed before the next line overwrites it, or the descriptor would leak. The replacement
    // still belongs to w, whose destructor closes it, so mp gives it up again after the loop.
    close(mp.epollFd);
    mp.epollFd = w.epollFd;  // the same watched set as the raw wait
    long total = 0;
    for (auto _ : state) {
        CodInt32 n = 0;
        mutiPlexerWait(&mp, 0, &n);
        total += n;
    }
    mp.epollFd = -1;
    state.SetItemsProcessed(total);
}

void BM_RawEpollWait(benchmark::State& state)
{
    Watched w;
    if (!w.make()) {
        state.SkipWithError("sockets");
        return;
    }
    std::vector<epoll_event> events(128);
    long total = 0;
    for (auto _ : state) {
        int n = epoll_wait(w.epollFd, events.data(), (int)events.size(), 0);
        // A failed wait returns -1, which must not reduce the total. Items are events, not waits:
        // a full round adds 100.
        total += n > 0 ? n : 0;
        benchmark::DoNotOptimize(events.data());
    }
    state.SetItemsProcessed(total);
}

// The 64 members: INTEGER, NUMBER (its stored bytes) and VARCHAR(30) in turn.
struct Values {
    // Over i from 0 to 63 the remainder of i by 3 yields 22 integers, 21 numbers and 21 texts, so
    // member 4 is numbers[1]. BM_StoreWriteRead keeps pointers into these vectors, which therefore
    // must not change after construction.
    std::vector<CodInt32> ints;
    std::vector<std::string> numbers;
    std::vector<std::string> texts;
    Values()
    {
        for (int i = 0; i < 64; i++) {
            if (i % 3 == 0) {
                ints.push_back(i * 7919);
            } else if (i % 3 == 1) {
                numbers.push_back(std::string("\xC2\x0C\x23\x38", 4));
            } else {
                texts.push_back(std::string(30, (char)('a' + i % 26)));
            }
        }
    }
};

// A lean host, as a server would play it: members alias their bytes, the read value's members go
// into a fixed pool, types come from one array.
struct LeanObject {
    CodUint64 toid = 99;
    Variant members[64];
    CodUint8 types[64];
    CodUint32 count = 64;
};
LeanObject gLeanSource;
// pool holds the values and read points at them in the order leanAdd received them; used and added
// are the two write positions and must be zeroed before each read.
struct LeanReader {
    Variant pool[64];
    Variant* read[64];
    CodUint32 used = 0;
    CodUint32 added = 0;
};

CodResult leanProperty(Variant* v, CodUint64* toid, CodUint32* memCount, CodBool* isNull)
{
    auto* o = static_cast<LeanObject*>(v->vObject);
    *toid = o->toid;
    *memCount = o->count;
    *isNull = COD_FALSE;
    return 0;
}
CodResult leanMember(Variant* v, CodUint32 index, Variant** member, CodUint8* type)
{
    auto* o = static_cast<LeanObject*>(v->vObject);
    *member = &o->members[index];
    *type = o->types[index];
    return 0;
}
CodResult leanBytes(Variant* member, CodBytes* bytes)
{
    *bytes = member->vBytes;
    return 0;
}
void leanWriter(CsUdtSrlzrProc* p)
{
    p->getProperty = leanProperty;
    p->getMemberType = leanMember;
    p->getScalarMemBytes = leanBytes;
}
// Hands out the LeanReader itself as the object being built; leanAdd casts its parent argument
// back to that type.
CodResult leanInit(CsUdtDesrlzrCtx* d, CodUint64, CodUint8 type, Variant* v, CodPointer* udt)
{
    v->type = type;
    *udt = oxiUdtDesrlzrGetOwner(d);
    return 0;
}
CodResult leanAlloc(CsUdtDesrlzrCtx*, Variant**)
{
    return -1;  // no composite members here
}
CodResult leanScalar(CsUdtDesrlzrCtx* d, CodBytes* bytes, CodUint8 type, Variant** value)
{
    auto* r = static_cast<LeanReader*>(oxiUdtDesrlzrGetOwner(d));
    // The mask keeps the index within 0 to 63: a 65th scalar would reuse slot 0 instead of running
    // past the pool.
    Variant* v = &r->pool[r->used++ & 63];
    v->type = type;
    // Empty bytes are taken as null. Otherwise only the pointer and size are kept, so the bytes
    // must outlive the value.
    v->isNull = bytes->size == 0 ? COD_TRUE : COD_FALSE;
    v->vBytes = *bytes;
    *value = v;
    return 0;
}
CodResult leanAdd(CsUdtDesrlzrCtx*, CodPointer parent, Variant* member)
{
    auto* r = static_cast<LeanReader*>(parent);
    r->read[r->added++ & 63] = member;
    return 0;
}
// Types come from the source object's array rather than from the stored bytes, so gLeanSource must
// be filled before any read.
CodResult leanType(CsUdtDesrlzrCtx*, CodUint64, CodUint32 index, CodUint8* type)
{
    *type = gLeanSource.types[index & 63];
    return 0;
}
void leanReader(CsUdtDesrlzrProc* p)
{
    p->udtInit = leanInit;
    p->udtAlloc = leanAlloc;
    p->getScalarMemV = leanScalar;
    p->addMember = leanAdd;
    p->getMemType = leanType;
}

void BM_StoreWriteRead(benchmark::State& state)
{
    Values vals;
    size_t ii = 0, ni = 0, ti = 0;
    for (int i = 0; i < 64; i++) {
        // gLeanSource is global while its members point into the local vals, so every call fills
        // all 64 again before using them.
        Variant& m = gLeanSource.members[i];
        const void* data;
        size_t size;
        if (i % 3 == 0) {
            gLeanSource.types[i] = DTYPE_INTEGER;
            data = &vals.ints[ii++];
            size = 4;
        } else if (i % 3 == 1) {
            gLeanSource.types[i] = DTYPE_NUMBER;
            data = vals.numbers[ni].data();
            size = vals.numbers[ni++].size();
        } else {
            gLeanSource.types[i] = DTYPE_VARCHAR;
            data = vals.texts[ti].data();
            size = vals.texts[ti++].size();
        }
        m.type = gLeanSource.types[i];
        m.vBytes.data = static_cast<CodUint8*>(const_cast<void*>(data));
        m.vBytes.size = (CodUint32)size;
    }
    Variant v{};
    v.type = DTYPE_UDT_OBJECT;
    v.vObject = &gLeanSource;
    std::vector<CodUint8> buf(8192);
    CodUint32 len = 0;
    long bytes = 0;
    LeanReader reader;
    for (auto _ : state) {
        if (oxiUdtSerialize(&v, buf.data(), (CodUint32)buf.size(), leanWriter, DTYPE_UDT_OBJECT, &len) != 0) {
            state.SkipWithError("write");
            break;
        }
        // Without this reset added would stand at 128 after the second round and the check below
        // would fail.
        reader.used = reader.added = 0;
        Variant back{};
        CodBytes b = {buf.data(), len, 0};
        if (oxiUdtDeserialize(&b, &reader, leanReader, &back) != 0 || reader.added != 64) {
            state.SkipWithError("read");
            break;
        }
        bytes += len;
    }
    state.SetBytesProcessed(bytes);
}

void BM_MsgpackPackUnpack(benchmark::State& state)
{
    Values vals;
    msgpack_sbuffer sbuf;
    msgpack_sbuffer_init(&sbuf);
    msgpack_packer pk;
    msgpack_packer_init(&pk, &sbuf, msgpack_sbuffer_write);
    msgpack_zone zone;
    msgpack_zone_init(&zone, 8192);
    long bytes = 0;
    for (auto _ : state) {
        // Empties the buffer but keeps its allocation, so later rounds pack without growing it
        // again.
        msgpack_sbuffer_clear(&sbuf);
        msgpack_pack_uint64(&pk, 99);
        // The header promises 64 elements, so the loop below must pack exactly that many or the
        // second unpack would not match.
        msgpack_pack_array(&pk, 64);
        size_t ii = 0, ni = 0, ti = 0;
        for (int i = 0; i < 64; i++) {
            if (i % 3 == 0) {
                msgpack_pack_int32(&pk, vals.ints[ii++]);
            } else if (i % 3 == 1) {
                const std::string& s = vals.numbers[ni++];
                msgpack_pack_bin(&pk, s.size());
                msgpack_pack_bin_body(&pk, s.data(), s.size());
            } else {
                const std::string& s = vals.texts[ti++];
                msgpack_pack_str(&pk, s.size());
                msgpack_pack_str_body(&pk, s.data(), s.size());
            }
        }
        // Two top-level objects lie one after the other; off is moved past the first by its
        // unpack, which is where the second begins.
        size_t off = 0;
        msgpack_object id, arr;
        msgpack_unpack(sbuf.data, sbuf.size, &off, &zone, &id);
        msgpack_unpack(sbuf.data, sbuf.size, &off, &zone, &arr);
        // The array's elements live in the zone, so the result has to be used before the zone is
        // cleared.
        benchmark::DoNotOptimize(arr.via.array.size);
        msgpack_zone_clear(&zone);
        bytes += (long)sbuf.size;
    }
    msgpack_zone_destroy(&zone);
    msgpack_sbuffer_destroy(&sbuf);
    state.SetBytesProcessed(bytes);
}

}  // namespace

// The accepting runs on another thread, which the calling thread's CPU time would leave out, so
// rates are taken from wall time. The waits and the storage benchmarks work on the calling thread
// and keep the default.
BENCHMARK(BM_LsnrAccept)->UseRealTime();
BENCHMARK(BM_LibuvAccept)->UseRealTime();
BENCHMARK(BM_MultiplexerWait);
BENCHMARK(BM_RawEpollWait);
BENCHMARK(BM_StoreWriteRead);
BENCHMARK(BM_MsgpackPackUnpack);
