/*
 * qac_tls_internal.h
 *    Client TLS and TLCP set-up: the process settings, the reading of the client's certificate
 *    settings, the per-connection contexts and the handshake on a new link.
 *
 * The link-level TLS operations and the link record are reached through gQacTlsOps, whose slots
 * carry the link layer's names and hold its functions; a test may put stand-ins in their place.
 * A null slot makes the handshake fail with error 4.
 */
#ifndef QAC_TLS_INTERNAL_H
#define QAC_TLS_INTERNAL_H

#include "qacli.h"
#include "io/oxi_file.h"
#include "lock/oxi_spinlock.h"
#include "cs/oxi_tls.h"
#include "security/oxi_ssl.h"

COD_EXTERN_C_BEGIN

/* GmSSL's protocol word for TLCP, and the verification depth of the client's CA file. */
#define QAC_TLCP_PROTOCOL OXI_TLCP_PROTOCOL
#define QAC_TLCP_CA_DEPTH 4

/*
 * The process's TLS and TLCP state, held in the default environment. The two flags go from false
 * to true once, under lock, tested before and after taking it.
 */
typedef struct StQacSSLConfig {
    SpinLock lock;
    volatile CodBool sslInitialized;
    volatile CodBool tlcpInitialized;
    SSLConfig sslConfig;
    SSLConfig tlcpConfig;
    SSLCallBackSet callbackSet;
} QacSSLInitAttr;

/*
 * The link layer's TLS and TLCP operations and the three accesses to its link record that the
 * handshake needs. A null slot: the operation is not available (error 4).
 */
typedef struct StQacTlsOps {
    CodResult (*oxiSSLInit)(SSLCallBackSet* table);
    CodResult (*oxiSSLNewCtx)(OXI_SSL_CTX* out, CodBool isServer, SSLCallBackSet* table);
    CodResult (*oxiSSLLoadVerifyLocation)(OXI_SSL_CTX ctx, const CodChar* rootFile, SSLCallBackSet* table);
    void (*oxiSSLDestroyCtx)(OXI_SSL_CTX ctx, SSLCallBackSet* table);
    CodResult (*oxiSSLNewLink)(OXI_SSL_CTX ctx, OXI_SSL* out, SSLCallBackSet* table, CodBool isServer,
                               CodBool verify);
    CodResult (*oxiSSLConnect)(OXI_SSL ssl, CsLink* link, SSLCallBackSet* table);
    void (*oxiSSLDestroyLink)(OXI_SSL ssl, SSLCallBackSet* table);
    void (*oxiSSLReleaseMethod)(CsLink* link);
    CodResult (*oxiLibGmsslInit)(void);
    CodResult (*oxiGetTlcpCtxSize)(CodInt32* size);
    CodResult (*oxiGetTlcpConnSize)(CodInt32* size);
    CodResult (*oxiTlcpCtxInit)(OXI_TLS_CTX ctx, CodInt32 protocol, CodInt32 isClient);
    CodResult (*oxiTlcpSetCaCertFile)(OXI_TLS_CTX ctx, const CodChar* caFile, CodInt32 depth);
    CodResult (*oxiTlcpSetCerAndKey)(OXI_TLS_CTX ctx, const CodChar* chainFile, const CodChar* keyFile,
                                     const CodChar* keyPass);
    CodResult (*oxiTlcpInit)(OXI_TLS_CONNECT conn, OXI_TLS_CTX ctx);
    CodResult (*oxiTlcpSetSocket)(OXI_TLS_CONNECT conn, CodInt32 socket);
    CodResult (*oxiTlcpHandShake)(CsLink* link);
    void (*oxiTlcpConnCleanUp)(CsLink* link);
    void (*oxiTlcpCtxCleanUp)(OXI_TLS_CTX* ctx);
    /* the link's SSLConfig pointer, its TLCP connection object, its socket */
    void (*linkSetSSLConfig)(CsLink* link, SSLConfig* config);
    void (*linkSetTlcpConn)(CsLink* link, OXI_TLS_CONNECT conn);
    CodInt32 (*linkSocket)(CsLink* link);
} QacTlsOps;

extern QacTlsOps gQacTlsOps;

/*
 * Puts TLS (mode 2) or TLCP (mode 3) on a link after the greeting. Errors 8012 (no connection or
 * settings; TLS without the crypto library), 512 (no GmSSL), 619, 608, 610, 4.
 */
QacResult qacInitSSL(CsLink* link, QacConnection* conn, QacSSLInitAttr* initAttr, CodUint8 encryptMode);
/* Destroys the connection's TLS and TLCP contexts; null is ignored. */
void qacReleaseSSLCtx(QacConnection* conn, SSLCallBackSet* table);
/* "SSL_ROOT_CER" of the settings file into a new TLS context; no home or file: success. */
CodResult qacLoadSSLConfig(OXI_SSL_CTX ctx, SSLCallBackSet* table);
/* The TLCP keys of the settings file into config; the key password only from a private file. */
CodResult qacLoadTlcpConfig(SSLConfig* config);

COD_EXTERN_C_END

#endif /* QAC_TLS_INTERNAL_H */
