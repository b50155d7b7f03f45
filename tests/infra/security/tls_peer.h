// TLS on links in tests: certificates made by the openssl tool, a server link accepted from a
// loopback listener, and the TLS library opened and initialised once per test.
#ifndef TESTS_INFRA_SECURITY_TLS_PEER_H
#define TESTS_INFRA_SECURITY_TLS_PEER_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "cs/oxi_link.h"
#include "cs/oxi_tcp.h"
#include "cs/oxi_tcp_internal.h"
#include "cs/oxi_tls.h"
#include "infra/security/openssl_cli.h"
#include "infra/temp_dir.h"
#include "memory/oxi_allocator.h"
#include "oxi_inc.h"
#include "security/oxi_crypto.h"
#include "support/loopback_peer.h"

// A CA, a server certificate it signed for "localhost" and 127.0.0.1 (others for another name
// and from another CA), and DH parameters of a safe prime.
class TestPki {
public:
    bool make()
    {
        const std::string ext = "-extfile ext.cnf";
        cli_.write("ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        cli_.write("other.cnf", "subjectAltName=DNS:other.example\n");
        return cli_.run("req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=zor-ca") &&
               cli_.run("req -x509 -newkey rsa:2048 -nodes -keyout ca2.key -out ca2.pem -days 2 -subj /CN=zor-ca2") &&
               cli_.run("req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost") &&
               cli_.run("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 " +
                        ext) &&
               cli_.run("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out other.pem -days 2 "
                        "-extfile other.cnf") &&
               cli_.run("genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.pem");
    }
    std::string path(const std::string& name) const { return cli_.path(name); }
    const OpensslCli& cli() const { return cli_; }

private:
    OpensslCli cli_;
};

// The certificates of one test binary, made at first use; null when the tool failed.
inline const TestPki* sharedPki()
{
    static TestPki pki;
    static const bool made = pki.make();
    return made ? &pki : nullptr;
}

// The system's TLS library opened into table and initialised, with the socket layer.
inline void openTlsLibrary(SSLCallBackSet* table)
{
    tcpInit();
    ASSERT_EQ(oxiLibCryptoInit(), 0);
    ASSERT_EQ(oxiOpenExtLib(EXT_LIB_SSL, table), 0);
    ASSERT_EQ(oxiSSLInit(table), 0);
}

// A link over an accepted socket, set up as the listener would.
inline bool adoptAccepted(int fd, CsLink* link)
{
    memset(link, 0, sizeof(*link));
    link->type = CS_LINK_TCP;
    link->tcp.fd = fd;
    if (fd < 0 || tcpSetNetworkAttr(&link->tcp, nullptr) != 0 || tcpSetIoTimeout(&link->tcp, TCP_IO_TIMEOUT_MS) != 0) {
        return false;
    }
    tcpInstallOps(link);
    link->connected = COD_TRUE;
    return true;
}

// Server settings of the test certificates, with a loaded server context.
struct ServerTls {
    explicit ServerTls(const TestPki& pki, SSLCallBackSet* table, const std::string& cert = "server.pem")
    {
        memset(&config, 0, sizeof(config));
        config.sslOn = COD_TRUE;
        config.encrptType = ENC_TLS;
        config.sslCallBackSet = table;
        snprintf(config.certFile, sizeof(config.certFile), "%s", pki.path(cert).c_str());
        snprintf(config.keyFile, sizeof(config.keyFile), "%s", pki.path("server.key").c_str());
        snprintf(config.dhParamFile, sizeof(config.dhParamFile), "%s", pki.path("dh.pem").c_str());
        OXI_SSL_CTX ctx = nullptr;
        loaded = oxiSSLNewCtx(&ctx, COD_TRUE, table) == 0 && oxiSSLLoadCtx(&config, ctx) == 0;
        if (!loaded) {
            oxiSSLDestroyCtx(ctx, table);
            config.sslCtx = nullptr;
        }
    }
    ~ServerTls() { oxiSSLDestroyCtx(config.sslCtx, config.sslCallBackSet); }
    SSLConfig config;
    bool loaded = false;
};

// A server link on its own thread: accepts one connection, runs the TLS accept step, then serve.
class ServerLink {
public:
    ServerLink(SSLConfig* config, std::function<void(CsLink*)> serve) : listener_(AF_INET)
    {
        thread_ = std::thread([this, config, serve] {
            CsLink link;
            if (!adoptAccepted(listener_.accept(), &link)) {
                accepted_ = -2;
                return;
            }
            link.tcps.sslConfig = config;
            accepted_ = oxiSSLCsAccept(&link);
            if (accepted_ != 0) {
                message_ = codGetLastErrorMsg();
            } else if (serve) {
                serve(&link);
            }
            kind_ = link.type;
            csDisconnect(&link);
        });
    }
    ~ServerLink() { join(); }
    void join()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::string url(const std::string& host = "127.0.0.1") const
    {
        return host + ":" + std::to_string(listener_.port());
    }
    int accepted() const { return accepted_; }
    LinkType kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    loopback::Listener listener_;
    std::thread thread_;
    std::atomic<int> accepted_{-3};
    LinkType kind_ = CS_LINK_TCP;
    std::string message_;
};

// A TLCP server link on its own thread: context from the stand-in files under dir, the accept
// step, then serve. GmSSL must be loaded before it starts.
class TlcpServerLink {
public:
    TlcpServerLink(const std::string& dir, std::function<void(CsLink*)> serve) : listener_(AF_INET)
    {
        memset(&config_, 0, sizeof(config_));
        config_.encrptType = ENC_TLCP;
        config_.tlcpConnNeedFree = COD_TRUE;
        thread_ = std::thread([this, dir, serve] {
            CsLink link;
            if (!adoptAccepted(listener_.accept(), &link)) {
                return;
            }
            link.tcps.sslConfig = &config_;
            CodPointer ctx = nullptr;
            CodPointer conn = nullptr;
            codSysAlloc(OXI_TLCP_CTX_SIZE, &ctx);
            codSysAlloc(OXI_TLCP_CONN_SIZE, &conn);
            link.tcps.tlcpConn = conn;
            if (oxiTlcpCtxInit(ctx, OXI_TLCP_PROTOCOL, 0) == 0 &&
                oxiTlcpSetServerCertAndKeys(ctx, (dir + "/server.pem").c_str(), (dir + "/sign.key").c_str(), "s",
                                            (dir + "/enc.key").c_str(), "e") == 0) {
                accepted_ = oxiTlcpAccept(ctx, &link);
            }
            if (accepted_ == 0 && serve) {
                serve(&link);
            }
            csDisconnect(&link);
            oxiTlcpCtxCleanUp(&ctx);
        });
    }
    ~TlcpServerLink() { join(); }
    void join()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::string url() const { return "127.0.0.1:" + std::to_string(listener_.port()); }
    int accepted() const { return accepted_; }

    // The files a TLCP context of the stand-in asks for.
    static void writeFiles(const TempDir& dir)
    {
        for (const char* f : {"ca.pem", "client.pem", "client.key", "server.pem", "sign.key", "enc.key"}) {
            dir.write(f, "stand-in\n");
        }
    }

private:
    loopback::Listener listener_;
    SSLConfig config_;
    std::thread thread_;
    std::atomic<int> accepted_{-3};
};

#endif  // TESTS_INFRA_SECURITY_TLS_PEER_H
