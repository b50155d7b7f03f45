// Rows through a table queue, for its end-to-end tests and its benchmark: one queue node (the
// ports a node hosts, built on a given channel instance), the writer and reader loops of the
// server's threads, and a tally that counts every (writer, sequence) a reader took.
// A row is 32 bytes: writer port, reader port, sequence, two payload words derived from writer and
// sequence, and a checksum over all of them; a reader checks every field of every row and that the
// block came on the pair it was attached from.
#ifndef TESTS_SUPPORT_TAB_QUEUE_ROWS_H
#define TESTS_SUPPORT_TAB_QUEUE_ROWS_H

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "memory/oxi_memory_ex.h"
#include "queue/oxi_table_queue.h"
#include "support/chn_link_double.h"

namespace tqrows {

// Multiplying by an odd constant is one-to-one, so any change of one input word changes the
// result; it costs one multiplication, which keeps the rows cheap beside what the queue does.
inline CodUint64 spread(CodUint64 x)
{
    return x * 0x9E3779B97F4A7C15ull;
}

struct Row {
    CodUint16 writer;
    CodUint16 reader;
    CodUint32 seq;
    CodUint64 payload[2];
    CodUint64 check;
};
static_assert(sizeof(Row) == 32, "rows are 32 bytes");

inline CodUint64 rowCheck(const Row& row)
{
    CodUint64 head = ((CodUint64)row.writer << 48) ^ ((CodUint64)row.reader << 32) ^ row.seq;
    return spread(head ^ ((row.payload[0] << 7) | (row.payload[0] >> 57))) ^ spread(row.payload[1] + 1);
}

inline CodUint64 rowPayload(CodUint16 writer, CodUint32 seq)
{
    return spread(((CodUint64)writer << 32) | seq);
}

inline Row makeRow(CodUint16 writer, CodUint16 reader, CodUint32 seq)
{
    CodUint64 p = rowPayload(writer, seq);
    Row row{writer, reader, seq, {p, p ^ (p >> 29)}, 0};
    row.check = rowCheck(row);
    return row;
}

// Writes the row as its four little-endian words, so no half-built record goes through memory.
inline void storeRow(CodChar* dst, CodUint16 writer, CodUint16 reader, CodUint32 seq)
{
    Row row = makeRow(writer, reader, seq);
    const CodUint64 words[4] = {(CodUint64)writer | (CodUint64)reader << 16 | (CodUint64)seq << 32, row.payload[0],
                                row.payload[1], row.check};
    memcpy(dst, words, sizeof(words));
}

// The reader port of a writer's row: spread unevenly but reproducibly (the high bits of the
// product, scaled to the port count).
inline CodUint16 rowTarget(CodUint16 writer, CodUint32 seq, CodUint16 readers)
{
    return (CodUint16)(((rowPayload(writer, seq) >> 32) * readers) >> 32);
}

// How often each (writer, sequence) arrived, summed over readers (and over nodes by merge()).
struct Tally {
    Tally(CodUint16 writers, CodUint32 rowsPerWriter)
        : writers(writers), rowsPerWriter(rowsPerWriter),
          counts(new std::atomic<CodUint8>[(size_t)writers * rowsPerWriter])
    {
        for (size_t i = 0; i < (size_t)writers * rowsPerWriter; i++) {
            counts[i].store(0, std::memory_order_relaxed);
        }
    }
    void add(CodUint16 writer, CodUint32 seq) { counts[(size_t)writer * rowsPerWriter + seq].fetch_add(1); }
    CodUint8 at(CodUint16 writer, CodUint32 seq) const { return counts[(size_t)writer * rowsPerWriter + seq].load(); }
    std::vector<CodUint8> bytes() const
    {
        std::vector<CodUint8> out((size_t)writers * rowsPerWriter);
        for (size_t i = 0; i < out.size(); i++) {
            out[i] = counts[i].load();
        }
        return out;
    }
    void merge(const std::vector<CodUint8>& other)
    {
        for (size_t i = 0; i < other.size() && i < (size_t)writers * rowsPerWriter; i++) {
            counts[i].fetch_add(other[i]);
        }
    }
    // "" when every row of a reader other than abortedReader came exactly once and no row came twice.
    std::string verify(CodUint16 readers, CodInt32 abortedReader) const
    {
        for (CodUint16 w = 0; w < writers; w++) {
            for (CodUint32 s = 0; s < rowsPerWriter; s++) {
                CodUint8 n = at(w, s);
                bool mayMiss = rowTarget(w, s, readers) == abortedReader;
                if (n > 1 || (n == 0 && !mayMiss)) {
                    return "writer " + std::to_string(w) + " sequence " + std::to_string(s) + " arrived " +
                           std::to_string(n) + " times";
                }
            }
        }
        return "";
    }

    CodUint16 writers;
    CodUint32 rowsPerWriter;
    std::unique_ptr<std::atomic<CodUint8>[]> counts;
};

// A MemAllocator over malloc that counts its live blocks.
struct MallocCounter {
    MemAllocator ma{this, &MallocCounter::alloc, &MallocCounter::release};
    std::atomic<long> live{0};

    static CodResult alloc(CodPointer owner, CodUint32 size, CodPointer* out)
    {
        *out = std::malloc(size == 0 ? 1 : size);
        if (*out == nullptr) {
            return -1;
        }
        static_cast<MallocCounter*>(owner)->live++;
        return 0;
    }
    static void release(CodPointer owner, CodPointer p)
    {
        static_cast<MallocCounter*>(owner)->live--;
        std::free(p);
    }
};

// Makes the remote channels of an active queue's local writers and readers known to the link
// double, which routes a pair's first packets by its ports.
inline void registerRemoteChannels(TabQueue* queue, ChnLinkSide* side)
{
    for (CodUint16 i = 0; queue->writerPorts != nullptr && i < queue->writerPorts->count; i++) {
        for (CodUint16 r = 0; r < queue->attr.readerCount; r++) {
            OxiChannel* ch = queue->writers[i].channels[r];
            if (ch->opType == CHN_OP_REMOTE_WRITER) {
                side->registerPort(ch->remoteCtx.peerId.wPort, ch->remoteCtx.peerId.rPort, ch);
            }
        }
    }
    for (CodUint16 i = 0; queue->readerPorts != nullptr && i < queue->readerPorts->count; i++) {
        for (CodUint16 w = 0; w < queue->attr.writerCount; w++) {
            OxiChannel* ch = queue->readers[i].channels[w];
            if (ch->opType == CHN_OP_REMOTE_READER) {
                side->registerPort(ch->remoteCtx.peerId.wPort, ch->remoteCtx.peerId.rPort, ch);
            }
        }
    }
}

// The ports one node hosts of an R x W queue: all of them, or half of each side when split (node
// 0 the lower halves on endpoint 1, node 1 the upper halves on endpoint 2).
struct QueueNode {
    static constexpr CodUint16 kMaxPorts = 64;

    QueueNode(CodUint16 readers, CodUint16 writers, bool split, int index)
    {
        CodUint16 rHalf = split ? readers / 2 : readers;
        CodUint16 wHalf = split ? writers / 2 : writers;
        readerGroups[0] = {1, 0, rHalf, COD_FALSE};
        readerGroups[1] = {2, rHalf, (CodUint16)(readers - rHalf), COD_FALSE};
        writerGroups[0] = {1, 0, wHalf, COD_FALSE};
        writerGroups[1] = {2, wHalf, (CodUint16)(writers - wHalf), COD_FALSE};
        localReaders = readerGroups[index];
        localWriters = writerGroups[index];
        tabQueueAttrSetRW(&attr, readers, writers, TAB_QUEUE_MULTI_2_MULTI);
        attr.id = 21;
        attr.hasRemoteNode = split ? COD_TRUE : COD_FALSE;
        attr.readerEndpoints = readerGroups;
        attr.readerEndpointCount = split ? 2 : 1;
        attr.writerEndpoints = writerGroups;
        attr.writerEndpointCount = split ? 2 : 1;
        queue.readerPorts = &localReaders;
        queue.writerPorts = &localWriters;
        queue.remoteOp = &remoteOp;
        queue.rAttachOp = &attachOp;
        queue.wAttachOp = &attachOp;
        queue.timer = &timer;
        queue.vmOp = &vmOp;
    }
    ~QueueNode() { close(openedQuota); }
    QueueNode(const QueueNode&) = delete;
    QueueNode& operator=(const QueueNode&) = delete;

    // Builds and activates the queue; remote channels are made known to side (may be null).
    std::string open(ChnInstance* inst, OxiChannelAttr* chnAttr, MemBase* base, MemTagQuotaGroup* quota,
                     ChnLinkSide* side)
    {
        queue.chnAttr = chnAttr;
        queue.chnInst = inst;
        openedQuota = quota;
        if (tabQueueInit(&queue, &attr, &ma.ma, &ma.ma, base) != 0) {
            return std::string("init: ") + codGetErrorMsg();
        }
        built = true;
        if (tabQueueActive(&queue, quota, attr.readerCount, attr.writerCount) != 0) {
            return std::string("activation: ") + codGetErrorMsg();
        }
        if (side != nullptr) {
            registerRemoteChannels(&queue, side);
        }
        return "";
    }
    void close(MemTagQuotaGroup* quota)
    {
        if (built) {
            tabQueueClose(&queue, nullptr, quota);
            tabQueueDestroy(&queue, &ma.ma, &ma.ma);
            built = false;
        }
    }

    static CodResult handshake(CodPointer, TabQueue*, CodUint16) { return handshakes++, 0; }
    static CodInt32 noAbort(CodPointer) { return 0; }
    static void vmSeen(CodPointer, VmCacheList* list)
    {
        if (list->count != 0) {
            vmChains++;
        }
    }

    static inline std::atomic<CodUint32> handshakes{0};
    static inline std::atomic<CodUint32> vmChains{0};

    TabQueuePort readerGroups[2]{};
    TabQueuePort writerGroups[2]{};
    TabQueuePort localReaders{};
    TabQueuePort localWriters{};
    TabQueueAttr attr{};
    CodTimer timer{};
    TabQueueRemoteOp remoteOp{handshake};
    TabQueueAttachOp attachOp{noAbort, nullptr, nullptr};
    TabQueueVmOp vmOp{vmSeen, vmSeen};
    TabQueue queue{};
    MallocCounter ma;
    bool built = false;
    MemTagQuotaGroup* openedQuota = nullptr;
};

// A wait that times out this many times in a row (400 ms each) ends the loop as a stall.
constexpr CodUint32 kMaxIdleWaits = 50;

struct WriterResult {
    std::string error;
    CodUint64 blocks = 0;
    CodUint64 rows = 0;
    CodUint32 abortedSeen = 0; // reader ports found aborted while attaching
};

// One writer thread: rows 0 to rows - 1, each to its target reader port, in blocks of what fits
// after the block head (or of blockRows rows when that is less), then the end of the stream.
inline WriterResult writeRows(TabQueueWriter* writer, CodUint32 rows, CodUint32 blockRows = 0)
{
    WriterResult out;
    TabQueue* queue = writer->queue;
    const CodUint16 readers = queue->attr.readerCount;
    CodUint32 rowsPerBlock = (queue->chnAttr->mss - TAB_QUEUE_BLOCK_HEAD_SIZE) / sizeof(Row);
    rowsPerBlock = blockRows != 0 && blockRows < rowsPerBlock ? blockRows : rowsPerBlock;
    const CodUint16 self = writer->route.wPort;
    std::vector<bool> aborted(readers, false);
    auto fail = [&](const char* what) {
        out.error = std::string(what) + ": " + codGetErrorMsg();
        return out;
    };
    for (CodUint32 seq = 0; seq < rows; seq++) {
        CodUint16 r = rowTarget(self, seq, readers);
        if (aborted[r]) {
            continue;
        }
        // The route is set only around attach and detach: writers' records lie side by side, and
        // a store per row would bounce the line between the writer threads.
        if (writer->buffs[r] == nullptr) {
            writer->route.rPort = r;
            CodUint32 idle = 0;
            while (writer->buffs[r] == nullptr) {
                CodBool isAborted = COD_FALSE;
                if (tabQueueTryAttachW(writer, &isAborted) != 0) {
                    return fail("attach");
                }
                if (isAborted) {
                    aborted[r] = true;
                    out.abortedSeen++;
                    break;
                }
                if (writer->buffs[r] == nullptr && !tabQueueWaitW(writer) && ++idle > kMaxIdleWaits) {
                    out.error = "writer " + std::to_string(self) + " got no buffer for port " + std::to_string(r);
                    return out;
                }
            }
            if (aborted[r]) {
                continue;
            }
        }
        auto* block = reinterpret_cast<TabQueueBlockHead*>(writer->buffs[r]->data);
        storeRow(block->data + block->dataSize, self, r, seq);
        block->dataSize += sizeof(Row);
        block->rows++;
        out.rows++;
        if (block->rows == rowsPerBlock) {
            writer->route.rPort = r;
            if (tabQueueDetachW(writer) != 0) {
                return fail("detach");
            }
            out.blocks++;
        }
    }
    for (CodUint16 r = 0; r < readers; r++) {
        if (writer->buffs[r] != nullptr) {
            writer->route.rPort = r;
            if (tabQueueDetachW(writer) != 0) {
                return fail("last detach");
            }
            out.blocks++;
        }
    }
    if (tabQueueWriteEof(writer) != 0) {
        return fail("end of stream");
    }
    return out;
}

struct ReaderResult {
    std::string error;
    CodUint64 blocks = 0;
    CodUint64 rows = 0;
    bool aborted = false;
};

// Checks one attached block: its route is the pair it came on, every row is whole and for this
// reader; counts the rows into tally (when given).
inline std::string takeBlock(TabQueueReader* reader, CodUint16 wPort, Tally* tally, ReaderResult* out)
{
    const ChnBuff* buff = reader->buff;
    const auto* block = reinterpret_cast<const TabQueueBlockHead*>(buff->data);
    const CodUint16 self = reader->route.rPort;
    if (block->route.wPort != wPort || block->route.rPort != self) {
        return "block route " + std::to_string(block->route.wPort) + "->" + std::to_string(block->route.rPort) +
               " on pair " + std::to_string(wPort) + "->" + std::to_string(self);
    }
    if (block->dataSize != block->rows * sizeof(Row) || block->dataSize + TAB_QUEUE_BLOCK_HEAD_SIZE > buff->dataLen) {
        return "block of " + std::to_string(block->rows) + " rows holds " + std::to_string(block->dataSize) +
               " bytes in a payload of " + std::to_string(buff->dataLen);
    }
    for (CodUint16 i = 0; i < block->rows; i++) {
        Row row;
        memcpy(&row, block->data + i * sizeof(Row), sizeof(row));
        if (row.writer != wPort || row.reader != self || row.check != rowCheck(row) ||
            row.payload[0] != rowPayload(row.writer, row.seq) ||
            (tally != nullptr && row.seq >= tally->rowsPerWriter)) {
            return "row " + std::to_string(i) + " of a block from writer " + std::to_string(wPort) + " is damaged";
        }
        if (tally != nullptr) {
            tally->add(row.writer, row.seq);
        }
    }
    out->rows += block->rows;
    out->blocks++;
    return "";
}

// What a reader that waited in vain still expects: per writer port not ended, the channel's state
// and how far its stream came.
inline std::string stallReport(const TabQueueReader* reader)
{
    std::string s = "reader " + std::to_string(reader->route.rPort) + " stalled with " +
                    std::to_string(__atomic_load_n(&reader->workingWriterCount, __ATOMIC_ACQUIRE)) +
                    " writers working:";
    CodUint64 ended = __atomic_load_n(&reader->portStatus->isEofBitmap[0], __ATOMIC_ACQUIRE);
    for (CodUint16 w = 0; w < reader->activeWriterCount && w < 64; w++) {
        const OxiChannel* ch = reader->channels[w];
        if ((ended >> w & 1) == 0) {
            s += " port " + std::to_string(w) + " (state " + std::to_string((int)ch->state) + ", fin " +
                 std::to_string((int)ch->isFin) + ", next seq " + std::to_string(ch->receiver.nextSeq) + ", queued " +
                 std::to_string(ch->recvQueue.count) + ")";
        }
    }
    return s;
}

// One reader thread until every writer port has ended: even reader ports find a port with
// tabQueueWaitReaderRoute and attach from it, odd ones attach from any port. With abortAfter >= 0
// the reader aborts once it took that many blocks.
inline ReaderResult readRows(TabQueueReader* reader, Tally* tally, CodInt64 abortAfter = -1)
{
    ReaderResult out;
    const bool byPort = reader->route.rPort % 2 == 0;
    CodUint16 start = 0;
    CodUint32 idle = 0;
    CodUint32 empty = 0; // attaches in a row that found a port with data but took nothing
    for (;;) {
        if (abortAfter >= 0 && (CodInt64)out.blocks >= abortAfter) {
            if (tabQueueReaderAbort(reader) != 0) {
                out.error = std::string("abort: ") + codGetErrorMsg();
            }
            out.aborted = true;
            return out;
        }
        CodBool isDone = COD_FALSE;
        CodUint16 wPort = 0;
        if (byPort) {
            TabQueueRoute route{};
            if (!tabQueueWaitReaderRoute(reader, &route, start, &isDone)) {
                if (isDone) {
                    return out;
                }
                if (++idle > kMaxIdleWaits) {
                    out.error = stallReport(reader);
                    return out;
                }
                continue;
            }
            wPort = route.wPort;
            if (tabQueueTryAttachRByWport(reader, wPort, &isDone) != 0) {
                out.error = std::string("attach: ") + codGetErrorMsg();
                return out;
            }
            start = (CodUint16)((wPort + 1) % reader->activeWriterCount);
        } else {
            if (tabQueueTryAttachR(reader, &isDone) != 0) {
                out.error = std::string("attach: ") + codGetErrorMsg();
                return out;
            }
            if (reader->buff == nullptr) {
                if (isDone) {
                    return out;
                }
                if (!tabQueueWaitR(reader) && ++idle > kMaxIdleWaits) {
                    out.error = stallReport(reader);
                    return out;
                }
                continue;
            }
            wPort = reader->route.wPort; // the port it attached from
        }
        if (reader->buff == nullptr) {
            if (++empty > (1u << 24)) {
                out.error = "reader " + std::to_string(reader->route.rPort) + " finds data it cannot attach";
                return out;
            }
            continue;
        }
        idle = 0;
        empty = 0;
        std::string bad = takeBlock(reader, wPort, tally, &out);
        if (tabQueueDetachR(reader) != 0 && bad.empty()) {
            bad = std::string("detach: ") + codGetErrorMsg();
        }
        if (!bad.empty()) {
            out.error = bad;
            return out;
        }
    }
}

// The writer and reader threads of one node; with abortedReader >= 0 that reader port aborts
// after taking abortAfter blocks. blockRows as for writeRows.
struct NodeThreads {
    void start(QueueNode* node, CodUint32 rowsPerWriter, Tally* tally, CodInt32 abortedReader = -1,
               CodInt64 abortAfter = 0, CodUint32 blockRows = 0)
    {
        TabQueue* q = &node->queue;
        writers.resize(node->localWriters.count);
        readers.resize(node->localReaders.count);
        for (CodUint16 i = 0; i < node->localWriters.count; i++) {
            threads.emplace_back([this, q, i, rowsPerWriter, blockRows] {
                writers[i] = writeRows(&q->writers[i], rowsPerWriter, blockRows);
            });
        }
        for (CodUint16 i = 0; i < node->localReaders.count; i++) {
            CodInt64 after = q->readers[i].route.rPort == abortedReader ? abortAfter : -1;
            threads.emplace_back([this, q, i, tally, after] { readers[i] = readRows(&q->readers[i], tally, after); });
        }
    }
    void join()
    {
        for (std::thread& t : threads) {
            t.join();
        }
        threads.clear();
    }
    // "" when no thread failed and only abortedReader aborted.
    std::string failures(const QueueNode& node, CodInt32 abortedReader) const
    {
        for (size_t i = 0; i < writers.size(); i++) {
            if (!writers[i].error.empty()) {
                return "writer " + std::to_string(node.localWriters.start + i) + ": " + writers[i].error;
            }
        }
        for (size_t i = 0; i < readers.size(); i++) {
            CodInt32 port = node.localReaders.start + (CodInt32)i;
            if (!readers[i].error.empty()) {
                return "reader " + std::to_string(port) + ": " + readers[i].error;
            }
            if (readers[i].aborted != (port == abortedReader)) {
                return "reader " + std::to_string(port) + (readers[i].aborted ? " aborted" : " did not abort");
            }
        }
        return "";
    }
    CodUint64 rowsRead() const
    {
        CodUint64 n = 0;
        for (const ReaderResult& r : readers) {
            n += r.rows;
        }
        return n;
    }

    std::vector<std::thread> threads;
    std::vector<WriterResult> writers;
    std::vector<ReaderResult> readers;
};

// One node of a queue split over two processes, joined to the other by side in socket mode over
// fd. ctl (a stream socket to the other process) carries the start signal both ways, so each
// node's channels are known to its link before any block leaves, and the end signal, so neither
// stops its link while the other still waits for packets. body runs the node's exchange;
// what it returns, or the first failure of the set-up, delivery or clean-up, is the result ("" when
// all went well).
inline std::string runSocketNode(ChnLinkSide* side, int fd, int ctl, int index, CodUint16 ports, OxiChannelAttr* attr,
                                 MexPool* pool, const std::function<std::string(QueueNode*)>& body)
{
    side->node = (CodUint16)(index + 1);
    side->useSocket(fd, attr->mss);
    ChnLinkCb cb = side->callbacks();
    if (chnStartup(&side->inst, &cb, nullptr, pool, ChnLinkSide::kLinkHead, 1, 1) != 0) {
        return "startup failed";
    }
    side->inst.nodeId = side->node;
    side->startDelivery();
    std::string failed;
    {
        QueueNode node(ports, ports, true, index);
        failed = node.open(&side->inst, attr, &pool->base, &pool->base.quotaGroup, side);
        char go = 'g';
        if (failed.empty() && (write(ctl, &go, 1) != 1 || read(ctl, &go, 1) != 1)) {
            failed = "no start signal from the other node";
        }
        if (failed.empty()) {
            failed = body(&node);
            // A writer's end of stream only leaves through the background sender after
            // tabQueueWriteEof returned, and the stop drops what is still to be sent: stop once the
            // other node is done too, that is, once its readers had every end of stream of ours.
            char done = 'd';
            if (write(ctl, &done, 1) != 1 || read(ctl, &done, 1) != 1) {
                failed = failed.empty() ? "no end signal from the other node" : failed;
            }
        }
        side->stopDelivery();
        if (failed.empty() && !side->failures().empty()) {
            failed = "delivery failed: " + side->failures().front().second;
        }
        node.close(&pool->base.quotaGroup);
        if (failed.empty() && node.ma.live != 0) {
            failed = std::to_string(node.ma.live.load()) + " queue blocks left";
        }
    }
    chnDestroy(&side->inst);
    return failed;
}

}  // namespace tqrows

#endif  // TESTS_SUPPORT_TAB_QUEUE_ROWS_H
