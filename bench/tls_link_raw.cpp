// The raw side of the TLS link benchmark: the same exchange with OpenSSL called directly on
// blocking sockets. Kept apart because OpenSSL's headers clash with the library's TLS table.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/loopback_peer.h"

// The certificates' folder, or null when they could not be made (tls_link_bench.cpp).
const std::string* tlsBenchCertificates();

namespace {

// The link's own socket settings (no-delay, 2 MiB buffers), so that the ratio measures the I/O paths.
void linkSettings(int fd)
{
    // Called for both ends. The size is 2 << 20 = 2097152 bytes for each direction.
    int on = 1;
    int size = 2 << 20;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

// These are int because SSL_read and SSL_write take int lengths.
constexpr int kPacket = 1 << 20;
constexpr int kAnswer = 8;

// Moves exactly n bytes or fails. One SSL_read returns at most one TLS record, 16 KiB of data, so
// a 1 MiB packet needs at least 64 calls. A result of 0 or less, which includes the peer closing
// the session, ends the transfer.
bool sslMoveAll(SSL* ssl, char* p, int n, bool sending)
{
    while (n > 0) {
        int r = sending ? SSL_write(ssl, p, n) : SSL_read(ssl, p, n);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= r;
    }
    return true;
}

void BM_RawOpenSsl(benchmark::State& state)
{
    const std::string* dir = tlsBenchCertificates();
    if (dir == nullptr) {
        state.SkipWithError("certificates or TLS library missing");
        return;
    }
    SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(sctx, TLS1_2_VERSION);
    SSL_CTX_set_min_proto_version(cctx, TLS1_2_VERSION);
    SSL_CTX_use_certificate_chain_file(sctx, (*dir + "/server.pem").c_str());
    SSL_CTX_use_PrivateKey_file(sctx, (*dir + "/server.key").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_load_verify_locations(cctx, (*dir + "/ca.pem").c_str(), nullptr);
    // With SSL_VERIFY_PEER the handshake fails unless the server's certificate chains to the CA
    // loaded above.
    SSL_CTX_set_verify(cctx, SSL_VERIFY_PEER, nullptr);
    loopback::Listener listener(AF_INET);
    // The thread captures sctx and listener by reference, so both must stay alive until the join.
    std::thread server([&] {
        int fd = listener.accept();
        linkSettings(fd);
        SSL* ssl = SSL_new(sctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::vector<char> buf(kPacket);
            // Reads a packet and answers with its first 8 bytes until the client closes the
            // session.
            while (sslMoveAll(ssl, buf.data(), kPacket, false) && sslMoveAll(ssl, buf.data(), kAnswer, true)) {
            }
        }
        // SSL_set_fd does not hand the descriptor over to the session, so SSL_free leaves it open
        // and it is closed separately.
        SSL_free(ssl);
        close(fd);
    });
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, because the receive buffer size influences the window scale that TCP
    // negotiates when connecting.
    linkSettings(fd);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listener.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL* ssl = SSL_new(cctx);
    // The steps run in this order and stop at the first failure. The expected host must be set
    // before SSL_connect, since it is checked during the handshake against the address named in
    // the certificate.
    bool ready = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && SSL_set_fd(ssl, fd) == 1 &&
                 SSL_set1_host(ssl, "127.0.0.1") == 1 && SSL_connect(ssl) == 1;
    std::vector<char> packet(kPacket, 'p');
    char answer[kAnswer];
    for (auto _ : state) {
        // A failed set-up is reported here, so the clean-up below still runs.
        if (!ready || !sslMoveAll(ssl, packet.data(), kPacket, true) || !sslMoveAll(ssl, answer, kAnswer, false)) {
            state.SkipWithError("raw session failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacket);
    // Tells the server that the session is over. The shutdown of the socket below also ends the
    // connection when no session was established, so the server's blocking call returns and the
    // join can finish.
    SSL_shutdown(ssl);
    SSL_free(ssl);
    shutdown(fd, SHUT_RDWR);
    close(fd);
    server.join();
    // The contexts are freed only after the join, because the server thread creates its session
    // from sctx.
    SSL_CTX_free(sctx);
    SSL_CTX_free(cctx);
}

BENCHMARK(BM_RawOpenSsl)->UseRealTime();

}  // namespace
