/*
 * oxi_tls.cpp
 *    TLS on links: contexts, sessions bound to a link's socket through the link's own waits,
 *    handshakes, and the byte operations of kind-4 links (TLS and TLCP alike).
 */
#include "cs/oxi_tls.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audit/oxi_audit.h"
#include "cs/oxi_tcp_internal.h"
#include "cs/oxi_tls_internal.h"
#include "error/oxi_error_base.h"
#include "security/oxi_crypto.h"
#include "security/oxi_gmssl.h"

namespace {

using SSL_CTX_free_t = void (*)(void*);
using SSL_CTX_use_file_t = int (*)(void*, const char*);
using SSL_CTX_use_PrivateKey_file_t = int (*)(void*, const char*, int);
using SSL_CTX_check_private_key_t = int (*)(const void*);
using SSL_CTX_set_options_t = uint64_t (*)(void*, uint64_t);
using SSL_CTX_set_cipher_list_t = int (*)(void*, const char*);
using SSL_set_bio_t = void (*)(void*, void*, void*);
using SSL_new_t = void* (*)(void*);
using SSL_set_verify_t = void (*)(void*, int, void*);
using SSL_handshake_t = int (*)(void*);
using SSL_CTX_load_verify_locations_t = int (*)(void*, const char*, const char*);
using SSL_write_t = int (*)(void*, const void*, int);
using SSL_read_t = int (*)(void*, void*, int);
using SSL_pending_t = int (*)(const void*);
using SSL_shutdown_t = int (*)(void*);
using SSL_free_t = void (*)(void*);
using SSL_CTX_new_t = void* (*)(const void*);
using OPENSSL_init_ssl_t = int (*)(uint64_t, const void*);
using SSL_CTX_ctrl_t = long (*)(void*, int, long, void*);
using SSL_method_t = const void* (*)(void);
using SSL_get_rbio_t = void* (*)(const void*);
using SSL_load_error_strings_t = void (*)(void);
using SSL_library_init_t = int (*)(void);
using SSL_set1_host_t = int (*)(void*, const char*);
using PasswdCb = int (*)(char*, int, int, void*);
using SSL_CTX_set_default_passwd_cb_t = void (*)(void*, PasswdCb);
using SSL_accept_t = SSL_handshake_t;
using SSL_connect_t = SSL_handshake_t;
using TLS_server_method_t = SSL_method_t;
using TLS_client_method_t = SSL_method_t;
using SSLv23_server_method_t = SSL_method_t;
using SSLv23_client_method_t = SSL_method_t;
using SSL_CTX_use_certificate_chain_file_t = SSL_CTX_use_file_t;

// Casts a table entry to the alias of the same name plus _t: SSL_FN(table, SSL_free) calls
// table->SSL_free as an SSL_free_t. An entry used this way needs an alias whose signature matches
// the library's function, as the compiler cannot check the cast.
#define SSL_FN(table, name) (reinterpret_cast<name##_t>((table)->name))

constexpr int kSslSuccess = 1;
// These numbers and the option bits below go to the library as they stand, so they must equal
// OpenSSL's own macros.
constexpr int kCtrlMode = 33;
constexpr int kCtrlOptions = 32;
constexpr int kCtrlSessCacheMode = 44;
constexpr int kCtrlMinProto = 123;
constexpr int kCtrlSetTmpDh = 3;
constexpr int kCtrlSetTmpEcdh = 4;
constexpr long kModeMovingWriteBuffer = 2;
constexpr uint64_t kOpNoTicket = 0x4000;
constexpr uint64_t kOpServerPreference = 0x400000;
constexpr uint64_t kOpNoSslv3 = 0x2000000;
constexpr long kTls12 = 0x0303;
constexpr int kFiletypePem = 1;
constexpr int kVerifyPeer = 1;
constexpr uint64_t kInitLoadErrorStrings = 0x200002;
constexpr CodInt32 kHandshakeWaitMs = 5000;

const CodChar* const kEcdhCurve = "prime256v1";

// Joins the failed step with the crypto library's message, so it has to be called before another
// library call can replace that message.
CodResult initFailed(const char* step)
{
    COD_RAISE(ERR_CMM_SSL_INIT, "failed to init ssl error: %s, %s", step, oxiCryptoErrMessage());
    return -1;
}

CodResult connectFailed(const char* reason)
{
    COD_RAISE(ERR_CMM_SSL_CONNECTION_FAILED, "failed to connect ssl : %s", reason);
    return -1;
}

// OpenSSL adds the bits to those already set, so successive calls accumulate and a call with 0
// switches nothing on. A library flagged as lacking the function takes the same bits through its
// control call.
void setOptions(void* ctx, uint64_t bits, SSLCallBackSet* table)
{
    if (table->supportFlag & OXI_SSL_LACK_SET_OPTION) {
        SSL_FN(table, SSL_CTX_ctrl)(ctx, kCtrlOptions, static_cast<long>(bits), nullptr);
    } else {
        SSL_FN(table, SSL_CTX_set_options)(ctx, bits);
    }
}

bool wouldBlock(int err)
{
    return err == EAGAIN || err == EINPROGRESS;
}

// No password is ever supplied: a protected key fails to load instead of the library prompting on
// the terminal or reading standard input inside a server.
int noKeyPassword(char*, int, int, void*)
{
    return 0;
}

/*
 * The socket I/O of a session, called by the TLS library with the link as the channel's data.
 * During the handshake the socket is waited for (5000 ms) so that a non-blocking socket acts as
 * a blocking one; afterwards the link's loops do the waiting and a would-block asks for a retry.
 */
template <bool kWrite>
CodInt32 socketIo(CodPointer bio, CodChar* buf, CodInt32 len)
{
    // The link is null once oxiSSLDestroyLink has detached it. ENOTCONN is not a would-block code,
    // so the caller sees a real failure instead of a retry.
    auto* link = static_cast<CsLink*>(oxiCryptoBioGetData(bio));
    if (link == nullptr) {
        errno = ENOTCONN;
        return -1;
    }
    // The type becomes CS_LINK_TCPS only when the handshake succeeds, so any other type means it
    // is still running. The wait applies to one transfer, not to the handshake as a whole; if the
    // socket is not ready in time, the -1 makes the handshake fail.
    if (link->type != CS_LINK_TCPS) {
        CodBool ready = COD_FALSE;
        CsWaitFunc wait = kWrite ? link->waitForSend : link->waitForRecv;
        if (wait(link, kHandshakeWaitMs, &ready) != 0 || !ready) {
            return -1;
        }
    }
    ssize_t n = kWrite ? send(link->tcp.fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL)
                       : recv(link->tcp.fd, buf, static_cast<size_t>(len), 0);
    // errno is kept across the channel calls below and put back at the end, because the link's
    // loops use it to tell a would-block from a failure.
    int err = errno;
    // A retry flag left from an earlier call would make a closed or broken connection look like
    // one worth retrying.
    oxiCryptoBioClearRetryFlags(bio);
    if (n < 0 && wouldBlock(err)) {
        kWrite ? oxiCryptoBioSetRetryWrite(bio) : oxiCryptoBioSetRetryRead(bio);
        // Notes the direction the socket refused, which may differ from the operation asked for:
        // an SSL_write can stall in a read. moveRest gets it through hookWantsRecv and polls for
        // that direction next.
        link->tcps.blockedOnRecv = kWrite ? COD_FALSE : COD_TRUE;
    }
    errno = err;
    return static_cast<CodInt32>(n);
}

CodInt32 sslReadCallBack(CodPointer bio, CodChar* buf, CodInt32 len)
{
    return socketIo<false>(bio, buf, len);
}

CodInt32 sslWriteCallBack(CodPointer bio, const CodChar* buf, CodInt32 len)
{
    return socketIo<true>(bio, const_cast<CodChar*>(buf), len);
}

SSLCallBackSet* linkTable(const CsLink* link)
{
    const SSLConfig* config = link->tcps.sslConfig;
    return config != nullptr ? config->sslCallBackSet : nullptr;
}

bool linkIsTlcp(const CsLink* link)
{
    return link->tcps.sslConfig != nullptr && link->tcps.sslConfig->encrptType == ENC_TLCP;
}

// The name a client checks the server's certificate for: the host asked for, else the address.
void peerName(const CsLink* link, CodChar* out, size_t size)
{
    // A configured name wins over the address. For a remote address that is neither IPv4 nor IPv6
    // the result stays empty, which handshake refuses.
    if (link->tcps.peerName[0] != '\0') {
        snprintf(out, size, "%s", link->tcps.peerName);
        return;
    }
    out[0] = '\0';
    const SocketAddr& addr = link->tcp.remote;
    if (addr.family == AF_INET) {
        inet_ntop(AF_INET, &addr.in4.sin_addr, out, static_cast<socklen_t>(size));
    } else if (addr.family == AF_INET6) {
        inet_ntop(AF_INET6, &addr.in6.sin6_addr, out, static_cast<socklen_t>(size));
    }
}

// Binds the session to the socket through a channel, sets the name to check on a client, then
// accepts or connects. On success the link holds ssl in sslLink; on failure ssl is still the
// caller's to destroy, and bioMethod may need oxiSSLReleaseMethod.
CodResult handshake(OXI_SSL ssl, CsLink* link, SSLCallBackSet* table, bool isServer)
{
    // Cleared first, so that a failure in oxiCryptoSetFd cannot leave an old pointer for
    // oxiSSLReleaseMethod to free.
    link->tcps.bioMethod = nullptr;
    CodPointer bio = nullptr;
    if (oxiCryptoSetFd(link, link->tcp.fd, sslReadCallBack, sslWriteCallBack, &bio, &link->tcps.bioMethod) != 0) {
        guardErrorCode();
        return -1;
    }
    // One channel serves both directions. The session takes it over, so SSL_free releases it and
    // no separate free is needed.
    SSL_FN(table, SSL_set_bio)(ssl, bio, bio);
    if (!isServer) {
        CodChar name[256];
        peerName(link, name, sizeof(name));
        // The name has to be set before SSL_connect, as the certificate is checked during the
        // handshake. A library without this call is refused rather than used with no name check.
        if (table->supportFlag & OXI_SSL_LACK_SET_HOST) {
            return connectFailed("the tls library cannot check the server's name");
        }
        if (name[0] == '\0' || SSL_FN(table, SSL_set1_host)(ssl, name) != kSslSuccess) {
            return connectFailed("no server name to check");
        }
    }
    int rc = isServer ? SSL_FN(table, SSL_accept)(ssl) : SSL_FN(table, SSL_connect)(ssl);
    // Only 1 means success; 0 and negative values are both failures. There is no retry loop,
    // because socketIo does the waiting itself.
    if (rc < 1) {
        return connectFailed(oxiCryptoErrMessage());
    }
    // From here on socketIo no longer waits, and the link's loops take over the polling.
    link->type = CS_LINK_TCPS;
    link->tcps.sslLink = ssl;
    return 0;
}

// The link hooks: kind-4 links reach their session through these.
CodBool hookHasSession(const CsLink* link)
{
    // A TLS link has a session once handshake has stored sslLink. A TLCP link keeps its connection
    // in tlcpConn instead, so its configured type decides.
    return link->tcps.sslLink != nullptr || linkIsTlcp(link);
}

CodInt32 hookWrite(CsLink* link, const void* buf, CodUint32 size)
{
    return oxiSSLWrite(link, buf, size);
}

CodInt32 hookRead(CsLink* link, void* buf, CodUint32 size)
{
    return oxiSSLRead(link, buf, size);
}

CodBool hookWantsRecv(const CsLink* link)
{
    return link->tcps.blockedOnRecv;
}

// Filled by position, so the order must follow the fields of CsTlsOps. The table has static
// lifetime, as csSetTlsOps is handed its address.
const CsTlsOps kLinkHooks = {hookHasSession, hookWrite, hookRead, oxiSSLPending, oxiSSLDisconnect, hookWantsRecv};

// One transfer on either kind of session, giving the byte count or a negative result with errno
// set, as send and recv would. That lets sendOnce and recvOnce treat sessions and plain sockets
// alike.
template <bool kWrite>
CodInt32 sessionIo(CsLink* link, CodUint8* buf, CodUint32 size)
{
    CodInt32 result;
    bool tlcp = linkIsTlcp(link);
    if (tlcp) {
        CodSize moved = 0;
        // The GmSSL wrappers return a status and put the count in moved, while the TLS branch
        // below gets the count as its result.
        CodResult rc = kWrite ? oxiTlsSend(link->tcps.tlcpConn, buf, size, &moved)
                              : oxiTlsRecv(link->tcps.tlcpConn, buf, size, &moved);
        if (rc != 0) {
            // errno is held across the clean-up, since the loops still need it to recognise a
            // would-block.
            int err = errno;
            // The link's loops report the failure; the wrapper's entry would be a second one.
            codCleanCurError();
            errno = err;
            result = -1;
        } else {
            result = static_cast<CodInt32>(moved);
        }
    } else {
        SSLCallBackSet* table = linkTable(link);
        // A size beyond the library's int is moved in part; the loops send the rest.
        int len = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
        if (table == nullptr || link->tcps.sslLink == nullptr) {
            errno = ENOTCONN;
            result = -1;
        } else {
            result = kWrite ? SSL_FN(table, SSL_write)(link->tcps.sslLink, buf, len)
                            : SSL_FN(table, SSL_read)(link->tcps.sslLink, buf, len);
            // The library clears errno first: a record it refused leaves 0, which the link's loops
            // would report as "Success".
            if (result < 0 && errno == 0) {
                errno = EPROTO;
            }
        }
    }
    int err = errno;
    CodUint32 code = 0;
    // A would-block is no failure, so it is audited with code 0; another -1 is audited as a failed
    // send or receive.
    if (result == -1 && !wouldBlock(err)) {
        code = kWrite ? ERR_CMM_SEND_FAIL : ERR_CMM_RECV_FAIL;
    }
    oxiAuditEncrypt(OXI_UNIFIED_AUD_ACT_LINK_ENCRYPT, code, kWrite ? "LINK_ENCRYPT" : "LINK_DECRYPT",
                    tlcp ? "TLCP" : "SSL", nullptr);
    // The audit call may change errno, which the link's loops read straight after this returns.
    errno = err;
    return result;
}

std::mutex gHookLock;

}  // namespace

// Reached from oxiSSLInit and from each successful TLCP handshake, so calls can repeat or overlap.
// They all install the same table, and the lock lets one in at a time.
void oxiTlsInstallLinkHooks(void)
{
    std::lock_guard<std::mutex> guard(gHookLock);
    csSetTlsOps(&kLinkHooks);
}

// Where OPENSSL_init_ssl is lacking, this has to run before oxiSSLNewCtx, because such a library
// creates no context until its algorithms are registered.
CodResult oxiSSLInit(SSLCallBackSet* table)
{
    if (table->supportFlag & OXI_SSL_LACK_INIT) {
        SSL_FN(table, SSL_library_init)();
        oxiCryptoAddAlgorithms();
        SSL_FN(table, SSL_load_error_strings)();
    } else {
        SSL_FN(table, OPENSSL_init_ssl)(0, nullptr);
        oxiCryptoAddAlgorithms();
        SSL_FN(table, OPENSSL_init_ssl)(kInitLoadErrorStrings, nullptr);
    }
    oxiTlsInstallLinkHooks();
    return 0;
}

// Builds a context with the protocol floor and cipher list in place, but no certificate or key;
// oxiSSLLoadCtx adds those for a configuration. *out is null when this fails.
CodResult oxiSSLNewCtx(OXI_SSL_CTX* out, CodBool isServer, SSLCallBackSet* table)
{
    const void* method;
    if (table->supportFlag & OXI_SSL_LACK_TLS_METHOD) {
        // Despite its name, the SSLv23 method is OpenSSL's older name for the one that negotiates
        // the protocol version; the minimum set below still applies.
        method = isServer ? SSL_FN(table, SSLv23_server_method)() : SSL_FN(table, SSLv23_client_method)();
    } else {
        method = isServer ? SSL_FN(table, TLS_server_method)() : SSL_FN(table, TLS_client_method)();
    }
    void* ctx = SSL_FN(table, SSL_CTX_new)(method);
    if (ctx == nullptr) {
        *out = nullptr;
        return initFailed("create ssl ctx");
    }
    if (table->SSL_CTX_set_default_passwd_cb != nullptr) {
        SSL_FN(table, SSL_CTX_set_default_passwd_cb)(ctx, noKeyPassword);
    }
    auto ctrl = SSL_FN(table, SSL_CTX_ctrl);
    // A send that would block is retried by moveRest, possibly from another buffer address, which
    // OpenSSL rejects as a bad write retry unless this mode is on.
    ctrl(ctx, kCtrlMode, kModeMovingWriteBuffer, nullptr);
    if (isServer) {
        // The ticket option and cache mode 0 belong together: dropping just one would leave the
        // other way to resume a session open.
        setOptions(ctx, kOpNoTicket, table);
        ctrl(ctx, kCtrlSessCacheMode, 0, nullptr);
        ctrl(ctx, kCtrlMinProto, kTls12, nullptr);
        // Makes the order of the server's own cipher list decide, not the order the client offers.
        setOptions(ctx, kOpServerPreference, table);
    } else {
        setOptions(ctx, kOpNoSslv3, table);
        ctrl(ctx, kCtrlMinProto, kTls12, nullptr);
    }
    // Both sides refuse the weak suites, not only the server.
    if (SSL_FN(table, SSL_CTX_set_cipher_list)(ctx, OXI_SSL_CIPHER_LIST) != kSslSuccess) {
        // Until *out is set the context belongs to this function, so it must be freed on this
        // path.
        SSL_FN(table, SSL_CTX_free)(ctx);
        *out = nullptr;
        return initFailed("set cypher list");
    }
    *out = ctx;
    return 0;
}

CodResult oxiSSLUseCertChain(OXI_SSL_CTX ctx, const CodChar* file, SSLCallBackSet* table)
{
    if (SSL_FN(table, SSL_CTX_use_certificate_chain_file)(ctx, file) != kSslSuccess) {
        return initFailed("load cert file");
    }
    return 0;
}

// The certificate must be loaded first, because the second call compares the key with the
// certificate already in the context. The key file is PEM.
CodResult oxiSSLLoadPrivateKeyFile(OXI_SSL_CTX ctx, const CodChar* file, SSLCallBackSet* table)
{
    if (SSL_FN(table, SSL_CTX_use_PrivateKey_file)(ctx, file, kFiletypePem) != kSslSuccess) {
        return initFailed("load key file");
    }
    if (SSL_FN(table, SSL_CTX_check_private_key)(ctx) != kSslSuccess) {
        return initFailed("check key file");
    }
    return 0;
}

CodResult oxiSSLInitDh(OXI_SSL_CTX ctx, const CodChar* dhFile, SSLCallBackSet* table)
{
    setOptions(ctx, 0, table);
    CodPointer dh = nullptr;
    if (oxiCryptoGetDh(dhFile, &dh) != 0) {
        // The safe-prime check's reason stands beside the step.
        CodChar reason[512];
        // The reason is copied before codCleanCurError drops it, then raised again with the step,
        // so that one entry carries both.
        snprintf(reason, sizeof(reason), "%s", codGetLastErrorMsg());
        codCleanCurError();
        COD_RAISE(ERR_CMM_SSL_INIT, "failed to init ssl error: %s, %s", "dh set", reason);
        return -1;
    }
    long rc = SSL_FN(table, SSL_CTX_ctrl)(ctx, kCtrlSetTmpDh, 0, dh);
    // Freed whatever the control call returned: the context keeps its own copy or reference of the
    // parameters.
    oxiCryptoFreeDh(dh);
    if (rc != kSslSuccess) {
        return initFailed("dh set");
    }
    return 0;
}

CodResult oxiSSLInitEcdh(OXI_SSL_CTX ctx, SSLCallBackSet* table)
{
    CodPointer key = nullptr;
    // A failure here passes on the error of oxiCryptoGetEcKey, without adding an entry for the
    // step.
    if (oxiCryptoGetEcKey(kEcdhCurve, &key) != 0) {
        return -1;
    }
    setOptions(ctx, 0, table);
    (void)SSL_FN(table, SSL_CTX_ctrl)(ctx, kCtrlSetTmpEcdh, 0, key);
    oxiCryptoFreeEcKey(key);
    return 0;
}

// Replaces the whole list. OpenSSL skips names it does not know and fails only when no usable
// suite is left; TLS 1.3 suites are not governed by this list.
CodResult oxiSSLSetCiperList(OXI_SSL_CTX ctx, const CodChar* list, SSLCallBackSet* table)
{
    if (SSL_FN(table, SSL_CTX_set_cipher_list)(ctx, list) != kSslSuccess) {
        return initFailed("set cypher list");
    }
    return 0;
}

// The steps run in this order because the key is checked against the certificate. The first
// failure stops the chain with config->sslCtx unchanged, so ctx is still the caller's to destroy.
CodResult oxiSSLLoadCtx(SSLConfig* config, OXI_SSL_CTX ctx)
{
    SSLCallBackSet* table = config->sslCallBackSet;
    if (oxiSSLUseCertChain(ctx, config->certFile, table) != 0 ||
        oxiSSLLoadPrivateKeyFile(ctx, config->keyFile, table) != 0 ||
        oxiSSLInitDh(ctx, config->dhParamFile, table) != 0 || oxiSSLInitEcdh(ctx, table) != 0 ||
        oxiSSLSetCiperList(ctx, OXI_SSL_CIPHER_LIST, table) != 0) {
        return -1;
    }
    config->sslCtx = ctx;
    return 0;
}

CodResult oxiSSLLoadVerifyLocation(OXI_SSL_CTX ctx, const CodChar* rootFile, SSLCallBackSet* table)
{
    // The null is the directory argument: the roots come from the file and no certificate
    // directory is searched.
    if (SSL_FN(table, SSL_CTX_load_verify_locations)(ctx, rootFile, nullptr) != kSslSuccess) {
        return connectFailed(oxiCryptoErrMessage());
    }
    return 0;
}

void oxiSSLDestroyCtx(OXI_SSL_CTX ctx, SSLCallBackSet* table)
{
    if (ctx != nullptr) {
        SSL_FN(table, SSL_CTX_free)(ctx);
    }
}

CodResult oxiSSLNewLink(OXI_SSL_CTX ctx, OXI_SSL* out, SSLCallBackSet* table, CodBool isServer, CodBool verify)
{
    void* ssl = SSL_FN(table, SSL_new)(ctx);
    if (ssl == nullptr) {
        *out = nullptr;
        return connectFailed(oxiCryptoErrMessage());
    }
    // verify counts only for a client, whose handshake then fails if the server's chain does not
    // lead to a loaded root. A server session keeps the verify mode of its context.
    if (!isServer && verify) {
        SSL_FN(table, SSL_set_verify)(ssl, kVerifyPeer, nullptr);
    }
    *out = ssl;
    return 0;
}

CodResult oxiSSLConnect(OXI_SSL ssl, CsLink* link, SSLCallBackSet* table)
{
    return handshake(ssl, link, table, false);
}

CodResult oxiSSLAccept(OXI_SSL ssl, CsLink* link, SSLCallBackSet* table)
{
    return handshake(ssl, link, table, true);
}

// Returns 0 without a handshake when encryption is off, leaving the link's type as it was, so 0
// alone does not mean the link is encrypted.
CodResult oxiSSLCsAccept(CsLink* link)
{
    SSLConfig* config = link->tcps.sslConfig;
    if (config == nullptr || !config->sslOn) {
        return 0;
    }
    OXI_SSL ssl = nullptr;
    if (oxiSSLNewLink(config->sslCtx, &ssl, config->sslCallBackSet, COD_TRUE, COD_FALSE) != 0) {
        return -1;
    }
    if (oxiSSLAccept(ssl, link, config->sslCallBackSet) != 0) {
        // The session goes before the method table, since its channel uses that table until
        // SSL_free has run.
        oxiSSLDestroyLink(ssl, config->sslCallBackSet);
        oxiSSLReleaseMethod(link);
        return -1;
    }
    return 0;
}

void oxiSSLSetBioData(OXI_SSL ssl, CodPointer data, SSLCallBackSet* table)
{
    // Looking at the read channel is enough, as handshake binds the same one for both directions.
    // It is null if no channel was ever bound.
    void* bio = SSL_FN(table, SSL_get_rbio)(ssl);
    if (bio != nullptr) {
        oxiCryptoBioSetData(bio, data);
    }
}

void oxiSSLDestroyLink(OXI_SSL ssl, SSLCallBackSet* table)
{
    if (ssl == nullptr) {
        return;
    }
    // Comes before the detaching below, because the close notice still travels through socketIo
    // and needs the link. The peer's own notice is not waited for.
    SSL_FN(table, SSL_shutdown)(ssl);
    // The channel must not reach the link after this point.
    oxiSSLSetBioData(ssl, nullptr, table);
    SSL_FN(table, SSL_free)(ssl);
}

// Call this only after oxiSSLDestroyLink, when no channel uses the table any more.
void oxiSSLReleaseMethod(CsLink* link)
{
    oxiCryptoBioMethFree(link->tcps.bioMethod);
    link->tcps.bioMethod = nullptr;
}

CodInt32 oxiSSLWrite(CsLink* link, const void* buf, CodUint32 size)
{
    // The cast only lets one template serve both directions; a write never changes the buffer.
    return sessionIo<true>(link, static_cast<CodUint8*>(const_cast<void*>(buf)), size);
}

CodInt32 oxiSSLRead(CsLink* link, void* buf, CodUint32 size)
{
    return sessionIo<false>(link, static_cast<CodUint8*>(buf), size);
}

// Tells tcpWaitForRecv about bytes that a poll cannot see. If a record of 100 bytes was decrypted
// and the caller took 30, the other 70 sit in the library while the socket may be quiet, and
// without this check the link would wait for data it already has.
CodBool oxiSSLPending(CsLink* link)
{
    const SSLConfig* config = link->tcps.sslConfig;
    if (config == nullptr) {
        return COD_FALSE;
    }
    if (config->encrptType == ENC_TLS) {
        SSLCallBackSet* table = config->sslCallBackSet;
        return link->tcps.sslLink != nullptr && table != nullptr &&
               SSL_FN(table, SSL_pending)(link->tcps.sslLink) > 0;
    }
    if (config->encrptType == ENC_TLCP) {
        return link->tcps.tlcpConn != nullptr && oxiTlsConnDatalen(link->tcps.tlcpConn) != 0;
    }
    return COD_FALSE;
}

// Ends the session and drops its keys but leaves the socket open; closing that is up to the
// caller.
void oxiSSLDisconnect(CsLink* link)
{
    bool tlcp = linkIsTlcp(link);
    if (!tlcp) {
        SSLCallBackSet* table = linkTable(link);
        if (table != nullptr) {
            oxiSSLDestroyLink(link->tcps.sslLink, table);
        }
        // With the pointer null, hookHasSession reports no TLS session, and a second disconnect
        // stops early in oxiSSLDestroyLink.
        link->tcps.sslLink = nullptr;
        oxiSSLReleaseMethod(link);
    } else {
        // The shutdown must come first, as the clean-up may free the connection it works on.
        oxiTlcpShutDown(link->tcps.tlcpConn);
        oxiTlcpConnCleanUp(link);
    }
    oxiAuditEncrypt(OXI_UNIFIED_AUD_ACT_LINK_ENCRYPT, 0, "LINK_DESTORY_KEY", tlcp ? "TLCP" : "SSL", nullptr);
}
