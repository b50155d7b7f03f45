// Loopback throughput of 1 MiB packets, each answered by an 8-byte head: a TLS link (the link
// code on both ends) beside a plain link and beside raw OpenSSL SSL_write/SSL_read on blocking
// sockets with the same certificates (tls_link_raw.cpp). Certificates are made by the openssl tool
// at start.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cs/oxi_link.h"
#include "cs/oxi_tcp.h"
#include "cs/oxi_tcp_internal.h"
#include "cs/oxi_tls.h"
#include "oxi_inc.h"
#include "security/oxi_crypto.h"
#include "support/loopback_peer.h"

namespace {

// Both ends must agree on these two sizes: there is no length on the wire, and each side simply
// waits for the fixed number of bytes.
constexpr CodUint32 kPacket = 1U << 20;
constexpr CodUint32 kAnswer = 8;

// Certificates and the TLS library, made once.
struct Pki {
    // Runs the set-up as one chain in which ok stays true only if each step succeeded. After a
    // failure the later library calls are skipped, and the benchmarks report an error instead of
    // using half-made contexts.
    Pki()
    {
        char dirTemplate[] = "/tmp/zor_tls_bench_XXXXXX";
        dir = mkdtemp(dirTemplate);
        std::string cd = "cd " + dir + " && ";
        ok = std::system((cd + "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                               "-subj /CN=bench-ca >/dev/null 2>&1 && "
                               "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
                               "-subj /CN=localhost >/dev/null 2>&1 && "
                               "echo subjectAltName=IP:127.0.0.1 >ext.cnf && "
                               "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                               "-out server.pem -days 2 -extfile ext.cnf >/dev/null 2>&1 && "
                               "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.pem "
                               ">/dev/null 2>&1")
                                  .c_str()) == 0;
        // The order matters: the table is handed to oxiOpenExtLib first, and the calls after it
        // work through that table.
        ok = ok && tcpInit() == 0 && oxiLibCryptoInit() == 0 && oxiOpenExtLib(EXT_LIB_SSL, &table) == 0 &&
             oxiSSLInit(&table) == 0;
        memset(&server, 0, sizeof(server));
        server.sslOn = COD_TRUE;
        server.encrptType = ENC_TLS;
        // The configurations point at the table member of this same object, so a Pki must not be
        // copied or moved. The static instance in pki() keeps its address fixed.
        server.sslCallBackSet = &table;
        snprintf(server.certFile, sizeof(server.certFile), "%s/server.pem", dir.c_str());
        snprintf(server.keyFile, sizeof(server.keyFile), "%s/server.key", dir.c_str());
        snprintf(server.dhParamFile, sizeof(server.dhParamFile), "%s/dh.pem", dir.c_str());
        OXI_SSL_CTX ctx = nullptr;
        // The server context is loaded from the server configuration, while the client context
        // gets only the CA certificate to check the server against.
        ok = ok && oxiSSLNewCtx(&ctx, COD_TRUE, &table) == 0 && oxiSSLLoadCtx(&server, ctx) == 0 &&
             oxiSSLNewCtx(&clientCtx, COD_FALSE, &table) == 0 &&
             oxiSSLLoadVerifyLocation(clientCtx, (dir + "/ca.pem").c_str(), &table) == 0;
        memset(&client, 0, sizeof(client));
        client.encrptType = ENC_TLS;
        client.sslCallBackSet = &table;
    }
    ~Pki()
    {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which matters inside a
        // destructor.
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
    bool ok = false;
    SSLCallBackSet table{};
    SSLConfig server{};
    SSLConfig client{};
    OXI_SSL_CTX clientCtx = nullptr;
};

// The object is built on first use, which happens before a timed loop starts, and its folder is
// removed when the process exits.
Pki& pki()
{
    static Pki instance;
    return instance;
}

}  // namespace

// For the raw OpenSSL side (tls_link_raw.cpp), which cannot see the library's TLS table.
const std::string* tlsBenchCertificates()
{
    // The pointer leads into the static object and stays valid until the process exits.
    return pki().ok ? &pki().dir : nullptr;
}

namespace {

// Builds by hand the link state for an accepted socket. A negative descriptor, meaning the accept
// failed, is refused before it is used.
bool adopt(int fd, CsLink* link)
{
    memset(link, 0, sizeof(*link));
    link->type = CS_LINK_TCP;
    link->tcp.fd = fd;
    if (fd < 0 || tcpSetNetworkAttr(&link->tcp, nullptr) != 0) {
        return false;
    }
    // The operations have to be installed before anyone calls sendBytes or recvBytes through the
    // link.
    tcpInstallOps(link);
    link->connected = COD_TRUE;
    return true;
}

// Serves packets on a link until the client goes: each 1 MiB packet gets an 8-byte answer.
void serveLink(const loopback::Listener& listener, SSLConfig* config)
{
    CsLink link;
    if (!adopt(listener.accept(), &link)) {
        return;
    }
    link.tcps.sslConfig = config;
    // A null config means a plain link and skips the handshake. With TLS, no packet is read unless
    // the handshake succeeds.
    if (config == nullptr || oxiSSLCsAccept(&link) == 0) {
        std::vector<char> buf(kPacket);
        // The answer is just the first 8 bytes of the packet received. The loop ends when either
        // call fails, which is what happens once the client disconnects.
        while (link.recvBytes(&link, buf.data(), kPacket) == 0 && link.sendBytes(&link, buf.data(), kAnswer) == 0) {
        }
    }
    csDisconnect(&link);
}

void runLink(benchmark::State& state, bool tls)
{
    // The plain run is skipped as well when the certificates are missing, although it does not use
    // them.
    if (!pki().ok) {
        state.SkipWithError("certificates or TLS library missing");
        return;
    }
    loopback::Listener listener(AF_INET);
    // The server needs its own thread because accept and the handshake block until the client
    // plays its part. The listener is passed by reference and must outlive the join below.
    std::thread server(serveLink, std::cref(listener), tls ? &pki().server : nullptr);
    CsLink link{};
    bool ready = csConnect(("127.0.0.1:" + std::to_string(listener.port())).c_str(), &link) == 0;
    if (ready && tls) {
        // TLS is set up on top of a link that is already connected, so a failed csConnect skips
        // this part.
        link.tcps.sslConfig = &pki().client;
        OXI_SSL ssl = nullptr;
        ready = oxiSSLNewLink(pki().clientCtx, &ssl, &pki().table, COD_FALSE, COD_TRUE) == 0 &&
                oxiSSLConnect(ssl, &link, &pki().table) == 0;
    }
    std::vector<char> packet(kPacket, 'p');
    char answer[kAnswer];
    for (auto _ : state) {
        // A failed set-up is reported from inside the loop, so control still reaches the
        // disconnect and the join below.
        if (!ready || link.sendBytes(&link, packet.data(), kPacket) != 0 ||
            link.recvBytes(&link, answer, kAnswer) != 0) {
            state.SkipWithError("link failed");
            break;
        }
    }
    // Counts the packets only; the 8-byte answers are left out.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacket);
    // Disconnect before joining: the server sits in recvBytes until the connection ends, so the
    // opposite order would wait forever.
    csDisconnect(&link);
    server.join();
}

void BM_PlainLink(benchmark::State& state)
{
    runLink(state, false);
}

void BM_TlsLink(benchmark::State& state)
{
    runLink(state, true);
}

// Wall time is used because the client spends part of each exchange blocked while the server
// thread works, which its own CPU time would not show.
BENCHMARK(BM_PlainLink)->UseRealTime();
BENCHMARK(BM_TlsLink)->UseRealTime();

}  // namespace
