/*
 * oxi_tlcp.cpp
 *    TLCP on links through GmSSL: the context and connection set-up, the handshake with the
 *    socket made blocking for GmSSL's own loops, and tear-down.
 */
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "cs/oxi_tls.h"
#include "cs/oxi_tls_internal.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"
#include "oxi_inc.h"
#include "security/oxi_gmssl.h"
#include "security/oxi_gmssl_internal.h"
#include "utils/oxi_dl.h"

namespace {

// A bound on one blocking receive or send, not on the whole handshake: setTimeout turns 10000000
// ms into tv_sec 10000 and tv_usec 0.
constexpr CodUint32 kHandshakeTimeoutMs = 10000000;
constexpr CodUint32 kLinkTimeoutMs = 100000;

CodResult tlcpFailed(const char* detail)
{
    COD_RAISE(ERR_CMM_TLCP_INIT, "failed to init tlcp error: %s", detail);
    return -1;
}

// Splits the milliseconds because tv_usec has to stay below one million: 1500 ms gives tv_sec 1
// and tv_usec 500000.
CodResult setTimeout(CodInt32 fd, int option, CodUint32 ms, const char* what)
{
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv)) != 0) {
        COD_RAISE(ERR_CMM_SET_SOCKET, "failed to set %s, %s", what, codSysErrDesc(errno));
        return -1;
    }
    return 0;
}

// Time-outs, then the blocking mode; a socket whose mode cannot be set is closed.
CodResult setSocketAttr(CsLink* link, CodUint32 ms, bool nonBlocking)
{
    CodInt32 fd = link->tcp.fd;
    // A failure here leaves the descriptor open and still in the link, unlike a failure of the
    // mode change below.
    if (setTimeout(fd, SO_RCVTIMEO, ms, "recv_timeout") != 0 || setTimeout(fd, SO_SNDTIMEO, ms, "send_timeout") != 0) {
        return -1;
    }
    int on = nonBlocking ? 1 : 0;
    if (ioctl(fd, FIONBIO, &on) != 0) {
        COD_RAISE(ERR_CMM_SET_SOCKET, "failed to set %s, %s", "noblocking socket", codSysErrDesc(errno));
        close(fd);
        // The -1 tells oxiTlcpHandShake that the descriptor is gone, so that it does not touch a
        // number the system may already have handed out again.
        link->tcp.fd = -1;
        return -1;
    }
    return 0;
}

}  // namespace

// Looks the version function up only when the library is loaded; not loaded and symbol not found
// both end as "version unknown".
CodResult oxiCheckGmsslVersion(void)
{
    // The connection record is read in place: only the release whose layout it is will do.
    auto version = reinterpret_cast<int (*)(void)>(
        gGmCbSet.loaded ? codDynamicLibTryGetSym(gExtLibDef[EXT_LIB_GMSSL].handle, "gmssl_version_num") : nullptr);
    if (version == nullptr) {
        return tlcpFailed("gmssl version unknown");
    }
    int v = version();
    // The range is half open: OXI_GMSSL_VERSION_FIRST is accepted, OXI_GMSSL_VERSION_END is
    // already refused.
    if (v < OXI_GMSSL_VERSION_FIRST || v >= OXI_GMSSL_VERSION_END) {
        return tlcpFailed("gmssl version not supported");
    }
    return 0;
}

// The size is given out only after the version check; on failure *size is left as it was.
CodResult oxiGetTlcpCtxSize(CodInt32* size)
{
    if (oxiCheckGmsslVersion() != 0) {
        return -1;
    }
    *size = OXI_TLCP_CTX_SIZE;
    return 0;
}

CodResult oxiGetTlcpConnSize(CodInt32* size)
{
    if (oxiCheckGmsslVersion() != 0) {
        return -1;
    }
    *size = OXI_TLCP_CONN_SIZE;
    return 0;
}

// The suite list has one entry and the count passed with it is 1, so both must change together. On
// failure the context is not cleaned up here but stays with the caller.
CodResult oxiTlcpCtxInit(OXI_TLS_CTX ctx, CodInt32 protocol, CodInt32 isClient)
{
    const CodInt32 suites[] = {OXI_TLCP_CIPHER_SUITE};
    if (oxiTlsCtxInit(ctx, protocol, isClient) != 0 || oxiTlsCtxSetCipherSuites(ctx, suites, 1) != 0) {
        return -1;
    }
    return 0;
}

CodResult oxiTlcpSetCaCertFile(OXI_TLS_CTX ctx, const CodChar* caFile, CodInt32 depth)
{
    return oxiTlsCtxSetCaCertificates(ctx, caFile, depth);
}

CodResult oxiTlcpSetCerAndKey(OXI_TLS_CTX ctx, const CodChar* chainFile, const CodChar* keyFile,
                              const CodChar* keyPass)
{
    return oxiTlsCtxSetCertificateAndKey(ctx, chainFile, keyFile, keyPass);
}

CodResult oxiTlcpSetServerCertAndKeys(OXI_TLS_CTX ctx, const CodChar* chainFile, const CodChar* signKeyFile,
                                      const CodChar* signKeyPass, const CodChar* encKeyFile,
                                      const CodChar* encKeyPass)
{
    return oxiTlsCtxSetTlcpServerCertificateAndKeys(ctx, chainFile, signKeyFile, signKeyPass, encKeyFile,
                                                    encKeyPass);
}

CodResult oxiTlcpInit(OXI_TLS_CONNECT conn, OXI_TLS_CTX ctx)
{
    return oxiTlsInit(conn, ctx);
}

CodResult oxiTlcpSetSocket(OXI_TLS_CONNECT conn, CodInt32 socket)
{
    return oxiTlsSetSocket(conn, socket);
}

// Runs the handshake on a blocking socket, makes the socket non-blocking again, and only then
// turns the link into a CS_LINK_TCPS one. On failure the type is unchanged, and link->tcp.fd may
// be -1.
CodResult oxiTlcpHandShake(CsLink* link)
{
    CodResult result = setSocketAttr(link, kHandshakeTimeoutMs, false);
    if (result == 0) {
        result = oxiTlsDoHandshake(link->tcps.tlcpConn);
    }
    // The link's loops expect a non-blocking socket whatever became of the handshake.
    if (link->tcp.fd != -1 && setSocketAttr(link, kLinkTimeoutMs, true) != 0) {
        // A completed handshake still counts as failed when the socket cannot be put back, since a
        // blocking socket would stall the link's polling loops.
        result = -1;
    }
    if (result != 0) {
        return -1;
    }
    // The hooks go in before the type changes, so that a link already marked as encrypted finds
    // its session operations.
    oxiTlsInstallLinkHooks();
    link->type = CS_LINK_TCPS;
    return 0;
}

// link->tcps.tlcpConn must already point to room for the connection; this only initialises it from
// ctx and then ties it to the socket. Nothing is torn down on failure.
CodResult oxiTlcpAccept(OXI_TLS_CTX ctx, CsLink* link)
{
    if (oxiTlcpInit(link->tcps.tlcpConn, ctx) != 0 || oxiTlcpSetSocket(link->tcps.tlcpConn, link->tcp.fd) != 0) {
        return -1;
    }
    return oxiTlcpHandShake(link);
}

void oxiTlcpShutDown(OXI_TLS_CONNECT conn)
{
    if (conn == nullptr) {
        return;
    }
    // The error state is saved so that a failing shutdown does not bury the error which made the
    // caller close the link.
    CodError savedCode = codGetErrorCode();
    CodUint32 savedDepth = codGetErrorStackDepth();
    CodTextPos savedPos = codGetErrorPos();
    if (oxiTlsShutdown(conn) != 0) {
        codRestoreError(savedCode, savedDepth, savedPos);
    }
}

// Ownership decides the path. With tlcpConnNeedFree set, the object is cleaned and its memory
// freed here; otherwise it is cleaned only while mctx is set. The pointers are cleared, so a
// second call finds nothing to do.
void oxiTlcpConnCleanUp(CsLink* link)
{
    const SSLConfig* config = link->tcps.sslConfig;
    if (config != nullptr && config->tlcpConnNeedFree) {
        if (link->tcps.tlcpConn != nullptr) {
            oxiTlsCleanup(link->tcps.tlcpConn);
            codSysFree(link->tcps.tlcpConn);
            link->tcps.tlcpConn = nullptr;
        }
        return;
    }
    if (link->tcps.mctx != nullptr) {
        // The object's memory belongs to the owner of the memory context, who frees it with it.
        oxiTlsCleanup(link->tcps.tlcpConn);
        link->tcps.tlcpConn = nullptr;
        link->tcps.mctx = nullptr;
    }
}

// Takes the address of the handle to null it after the free, which makes a repeated call harmless.
void oxiTlcpCtxCleanUp(OXI_TLS_CTX* ctx)
{
    if (ctx == nullptr || *ctx == nullptr) {
        return;
    }
    oxiTlsCtxCleanup(*ctx);
    codSysFree(*ctx);
    *ctx = nullptr;
}

// oxiTlsConnDatalen reads the connection through this head, which therefore must not reach past
// the size that oxiGetTlcpConnSize reports.
static_assert(sizeof(OxiGmsslConnHead) <= OXI_TLCP_CONN_SIZE, "the record head fits the reserved room");

// Reads the field in place, which is valid only for the layout oxiCheckGmsslVersion accepts.
// oxiSSLPending uses it to find received bytes still held in the connection.
CodSize oxiTlsConnDatalen(OXI_TLS_CONNECT conn)
{
    return conn != nullptr ? static_cast<const OxiGmsslConnHead*>(conn)->datalen : 0;
}
