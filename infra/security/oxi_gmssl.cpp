/*
 * oxi_gmssl.cpp
 *    Binding GmSSL, loading it once, and its TLCP context and connection calls.
 */
#include "security/oxi_gmssl.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "error/oxi_error_base.h"
#include "oxi_inc.h"
#include "utils/oxi_lib_syms_internal.h"

// Binds the GmSSL library at run time into one global table of function pointers and forwards TLCP
// calls through it. oxiLibGmsslInit fills the table and sets loaded last; oxiGmsslClose zeroes it
// again. The wrappers that return a result read loaded, cast their slot to a function type, call
// it, and turn GmSSL's 1 into 0 and other values into -1 with an error raised. The table starts
// zeroed, so a call made before loading fails instead of jumping through a null pointer. Clean up
// contexts and connections before oxiGmsslClose, because cleanup does nothing once loaded is
// false.
GmCallBackSet gGmCbSet;

namespace {

// Turns one list entry into a row holding the slot's byte offset and the symbol name as a string.
// X(SHA256_Final, sha256_finish) becomes {offsetof(GmCallBackSet, SHA256_Final), "sha256_finish"},
// and the trailing comma lets the lists be joined.
#define OXI_GMSSL_ROW(field, name) {offsetof(GmCallBackSet, field), #name},
// The row count is 18 from HEAD, 4 from MID, 1 for SM4_ctr_decrypt and 54 from TAIL. Counter mode
// runs the same operation in both directions, so one symbol can serve SM4 encryption and
// decryption.
constexpr OxiSymRow kGmRows[] = {
    OXI_GMSSL_SYMS_HEAD(OXI_GMSSL_ROW) OXI_GMSSL_SYMS_MID(OXI_GMSSL_ROW) OXI_GMSSL_ROW(SM4_ctr_decrypt, sm4_ctr_encrypt)
        OXI_GMSSL_SYMS_TAIL(OXI_GMSSL_ROW)};
// 76 distinct names; sm4_ctr_encrypt fills two fields.
static_assert(std::size(kGmRows) == 77, "77 fields bound");

}  // namespace

CodResult oxiLibGmsslGetSyms(CodPointer handle, CodPointer table)
{
    // The rows hold offsets into GmCallBackSet, so table has to point to one; another type would
    // be written at the wrong places.
    return oxiResolveSyms(handle, table, kGmRows);
}

namespace {

using TlsCtxInitFn = int (*)(void*, int, int);
using TlsCtxSetCipherSuitesFn = int (*)(void*, const int*, size_t);
using TlsCtxSetCaCertificatesFn = int (*)(void*, const char*, int);
using TlsCtxSetCertificateAndKeyFn = int (*)(void*, const char*, const char*, const char*);
using TlsCtxSetTlcpServerCertificateAndKeysFn = int (*)(void*, const char*, const char*, const char*, const char*,
                                                        const char*);
using TlsInitFn = int (*)(void*, const void*);
using TlsSetSocketFn = int (*)(void*, int);
using TlsConnFn = int (*)(void*);
using TlsSendFn = int (*)(void*, const uint8_t*, size_t, size_t*);
using TlsRecvFn = int (*)(void*, uint8_t*, size_t, size_t*);
using TlsCleanupFn = void (*)(void*);

// Slots are untyped, so the compiler can't check Fn against GmSSL's prototype: a wrong alias
// compiles and misbehaves at the call. The slot isn't tested for null here; callers test loaded
// first.
template <typename Fn>
Fn gm(CodPointer slot)
{
    return reinterpret_cast<Fn>(slot);
}

CodResult tlcpFailed(const char* detail)
{
    // The link's loops read errno after a failed send or receive to tell a retry from a failure.
    int err = errno;
    COD_RAISE(ERR_CMM_TLCP_INIT, "failed to init tlcp error: %s", detail);
    errno = err;
    return -1;
}

// GmSSL reports success as 1; anything else, or a library that is not loaded, fails with detail.
CodResult tlcpResult(bool called, int rc, const char* detail)
{
    // called is tested first, because without the library rc is just a filler 0. With it, rc 1
    // gives 0, while 0 and -1 both give -1.
    return called && rc == 1 ? 0 : tlcpFailed(detail);
}

bool empty(const CodChar* text)
{
    return text == nullptr || text[0] == '\0';
}

}  // namespace

CodResult oxiLibGmsslInit(void)
{
    if (gGmCbSet.loaded) {
        return 0;
    }
    // The caller may already have an error recorded. Its state is saved before the attempt, so
    // that an absent optional library leaves it as it was.
    CodError savedCode = codGetErrorCode();
    CodUint32 savedDepth = codGetErrorStackDepth();
    CodTextPos savedPos = codGetErrorPos();
    if (oxiOpenExtLib(EXT_LIB_GMSSL, &gGmCbSet) != 0) {
        // This case returns before the restore below, so the error stays recorded for the caller
        // to report.
        if (codGetErrorCode() == ERR_CMM_CHECK_LIB_FAILED) {
            return -1;
        }
        // Without GmSSL the callers run without TLCP; they test oxiGmsslIsLoaded.
        memset(&gGmCbSet, 0, sizeof(gGmCbSet));
        codRestoreError(savedCode, savedDepth, savedPos);
        return 0;
    }
    // Set after the open has succeeded, since the wrappers take this flag as leave to call through
    // the slots.
    gGmCbSet.loaded = COD_TRUE;
    return 0;
}

CodBool oxiGmsslIsLoaded(void)
{
    return gGmCbSet.loaded;
}

void oxiGmsslClose(void)
{
    if (!gGmCbSet.loaded) {
        return;
    }
    CodError savedCode = codGetErrorCode();
    CodUint32 savedDepth = codGetErrorStackDepth();
    CodTextPos savedPos = codGetErrorPos();
    // A failed close doesn't stop the clearing below: the table is zeroed either way, which also
    // resets loaded and lets oxiLibGmsslInit load again.
    if (oxiCloseExtLib(EXT_LIB_GMSSL) != 0) {
        codRestoreError(savedCode, savedDepth, savedPos);
    }
    memset(&gGmCbSet, 0, sizeof(gGmCbSet));
}

CodResult oxiTlsCtxInit(CodPointer ctx, CodInt32 protocol, CodInt32 isClient)
{
    // One read of the flag decides both whether GmSSL is called and how the result is judged, so
    // the two can't disagree. The other wrappers follow the same pattern.
    bool loaded = gGmCbSet.loaded;
    int rc = loaded ? gm<TlsCtxInitFn>(gGmCbSet.tls_ctx_init)(ctx, protocol, isClient) : 0;
    return tlcpResult(loaded, rc, "tlcp ctx init err");
}

CodResult oxiTlsCtxSetCipherSuites(CodPointer ctx, const CodInt32* suites, CodSize count)
{
    bool loaded = gGmCbSet.loaded;
    int rc = loaded ? gm<TlsCtxSetCipherSuitesFn>(gGmCbSet.tls_ctx_set_cipher_suites)(ctx, suites, count) : 0;
    return tlcpResult(loaded, rc, "set cipher suites err");
}

CodResult oxiTlsCtxSetCaCertificates(CodPointer ctx, const CodChar* caFile, CodInt32 depth)
{
    if (empty(caFile)) {
        return tlcpFailed("ca certificate empty");
    }
    bool loaded = gGmCbSet.loaded;
    int rc = loaded ? gm<TlsCtxSetCaCertificatesFn>(gGmCbSet.tls_ctx_set_ca_certificates)(ctx, caFile, depth) : 0;
    return tlcpResult(loaded, rc, "set ca certificate err");
}

CodResult oxiTlsCtxSetCertificateAndKey(CodPointer ctx, const CodChar* chainFile, const CodChar* keyFile,
                                        const CodChar* keyPass)
{
    // The password is required too, so a key file given without one is refused here.
    if (empty(chainFile) || empty(keyFile) || empty(keyPass)) {
        return tlcpFailed("ca certificate empty");
    }
    bool loaded = gGmCbSet.loaded;
    int rc = loaded ? gm<TlsCtxSetCertificateAndKeyFn>(gGmCbSet.tls_ctx_set_certificate_and_key)(ctx, chainFile,
                                                                                                   keyFile, keyPass)
                    : 0;
    return tlcpResult(loaded, rc, "set ca certificate err");
}

CodResult oxiTlsCtxSetTlcpServerCertificateAndKeys(CodPointer ctx, const CodChar* chainFile,
                                                   const CodChar* signKeyFile, const CodChar* signKeyPass,
                                                   const CodChar* encKeyFile, const CodChar* encKeyPass)
{
    // TLCP servers use separate keys for signing and for encryption, so both files and both
    // passwords must be present; one empty argument refuses the whole call.
    if (empty(chainFile) || empty(signKeyFile) || empty(signKeyPass) || empty(encKeyFile) || empty(encKeyPass)) {
        return tlcpFailed("ca certificate empty");
    }
    bool loaded = gGmCbSet.loaded;
    int rc = loaded ? gm<TlsCtxSetTlcpServerCertificateAndKeysFn>(gGmCbSet.tls_ctx_set_tlcp_server_certificate_and_keys)(
                          ctx, chainFile, signKeyFile, signKeyPass, encKeyFile, encKeyPass)
                    : 0;
    return tlcpResult(loaded, rc, "set ca certificate err");
}

CodResult oxiTlsInit(CodPointer conn, CodPointer ctx)
{
    bool loaded = gGmCbSet.loaded;
    int rc = loaded ? gm<TlsInitFn>(gGmCbSet.tls_init)(conn, ctx) : 0;
    return tlcpResult(loaded, rc, "tlcp init err");
}

CodResult oxiTlsSetSocket(CodPointer conn, CodInt32 socket)
{
    bool loaded = gGmCbSet.loaded;
    int rc = loaded ? gm<TlsSetSocketFn>(gGmCbSet.tls_set_socket)(conn, socket) : 0;
    return tlcpResult(loaded, rc, "tlcp set socket err");
}

CodResult oxiTlsDoHandshake(CodPointer conn)
{
    bool loaded = gGmCbSet.loaded;
    int rc = loaded ? gm<TlsConnFn>(gGmCbSet.tls_do_handshake)(conn) : 0;
    return tlcpResult(loaded, rc, "tlcp handshake err");
}

CodResult oxiTlsSend(CodPointer conn, const CodUint8* in, CodSize inLen, CodSize* sent)
{
    bool loaded = gGmCbSet.loaded;
    // The wrapper doesn't write sent itself, so without the library it keeps the value the caller
    // put there.
    int rc = loaded ? gm<TlsSendFn>(gGmCbSet.tls_send)(conn, in, inLen, sent) : 0;
    return tlcpResult(loaded, rc, "tlcp send err");
}

CodResult oxiTlsRecv(CodPointer conn, CodUint8* out, CodSize outLen, CodSize* received)
{
    bool loaded = gGmCbSet.loaded;
    int rc = loaded ? gm<TlsRecvFn>(gGmCbSet.tls_recv)(conn, out, outLen, received) : 0;
    return tlcpResult(loaded, rc, "tlcp recv err");
}

CodResult oxiTlsShutdown(CodPointer conn)
{
    bool loaded = gGmCbSet.loaded;
    int rc = loaded ? gm<TlsConnFn>(gGmCbSet.tls_shutdown)(conn) : 0;
    return tlcpResult(loaded, rc, "tlcp shutdown err");
}

void oxiTlsCtxCleanup(CodPointer ctx)
{
    // The null test lets a caller clean up a context it never allocated.
    if (gGmCbSet.loaded && ctx != nullptr) {
        gm<TlsCleanupFn>(gGmCbSet.tls_ctx_cleanup)(ctx);
    }
}

void oxiTlsCleanup(CodPointer conn)
{
    if (gGmCbSet.loaded && conn != nullptr) {
        gm<TlsCleanupFn>(gGmCbSet.tls_cleanup)(conn);
    }
}
