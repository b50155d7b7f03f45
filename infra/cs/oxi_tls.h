/*
 * oxi_tls.h
 *    Encrypted sessions on connected TCP links: TLS through the run-time TLS library and TLCP
 *    through GmSSL. After a successful handshake a link is of kind CS_LINK_TCPS and its byte
 *    operations go through oxiSSLWrite and oxiSSLRead.
 *
 * TLS functions take the library table they run with; that table is filled by oxiOpenExtLib
 * (row EXT_LIB_SSL) and oxiSSLInit before any other call. TLS and TLCP calls return 0, or -1 with
 * the error recorded (608 context, 610 session and handshake, 619 TLCP, 411 socket settings).
 * The caller frees what a failed step left, with the operations named beside each step.
 */
#ifndef OXI_TLS_H
#define OXI_TLS_H

#include "oxi_types.h"
#include "cs/oxi_link.h"
#include "io/oxi_file.h"
#include "security/oxi_ssl.h"

COD_EXTERN_C_BEGIN

#define OXI_TLS_PASS_SIZE 512
/* Memory a caller reserves for a TLCP context and for a TLCP connection. */
#define OXI_TLCP_CTX_SIZE 600
#define OXI_TLCP_CONN_SIZE 64000
/* GmSSL's protocol word of TLCP, and its one cipher suite here (ECC_SM4_CBC_SM3). */
#define OXI_TLCP_PROTOCOL 0x0101
#define OXI_TLCP_CIPHER_SUITE 0xE013
/* Both sides' TLS cipher list; TLS 1.2 is the lowest version either side speaks. */
#define OXI_SSL_CIPHER_LIST "HIGH:!aNULL:!MD5:!3DES:!RC4"

/* Opaque handles of the TLS and TLCP libraries. */
typedef CodPointer OXI_SSL_CTX;
typedef CodPointer OXI_SSL;
typedef CodPointer OXI_TLS_CTX;
typedef CodPointer OXI_TLS_CONNECT;

typedef enum EnEncryptType {
    ENC_TLS = 1,
    ENC_TLCP = 2,
} EncryptType;

/* TLS/TLCP settings of one listener item or of a client process. Texts are NUL-terminated. */
typedef struct StSSLConfig {
    CodBool sslOn; /* links accepted with this record negotiate TLS */
    EncryptType encrptType;
    FileName certFile;    /* server chain */
    FileName keyFile;     /* server key */
    FileName dhParamFile; /* server DH parameters */
    OXI_SSL_CTX sslCtx;
    SSLCallBackSet* sslCallBackSet;
    OXI_TLS_CTX tlcpCtx;
    FileName tlcpCertFile;
    FileName tlcpSignKeyFile;
    FileName tlcpEncKeyFile; /* the server's encryption key, or the client's key */
    FileName tlcpCaCertFile;
    FileName tlcpSignPassFile; /* carried, not read here */
    CodChar tlcpSignPass[OXI_TLS_PASS_SIZE];
    CodChar tlcpEncPass[OXI_TLS_PASS_SIZE];
    CodBool tlcpConnNeedFree; /* the link's TLCP connection came from the system heap */
} SSLConfig;

/* ---- TLS library and contexts ---- */

/*
 * Initialises the TLS library of a filled table and installs the link hooks of kind-4 links;
 * 0 always.
 */
OXI_EXPORT CodResult oxiSSLInit(SSLCallBackSet* table);
/*
 * A context with the fixed settings: TLS 1.2 at least, the cipher list above; servers without
 * session tickets or session cache and with their own cipher preference. 608 "create ssl ctx".
 */
OXI_EXPORT CodResult oxiSSLNewCtx(OXI_SSL_CTX* out, CodBool isServer, SSLCallBackSet* table);
/*
 * Loads a server context from the record (chain, key and its check, DH parameters with the
 * safe-prime check, ECDH on prime256v1, cipher list) and stores it in config->sslCtx; 608 naming
 * the step. A failure leaves the context to the caller.
 */
OXI_EXPORT CodResult oxiSSLLoadCtx(SSLConfig* config, OXI_SSL_CTX ctx);
OXI_EXPORT CodResult oxiSSLUseCertChain(OXI_SSL_CTX ctx, const CodChar* file, SSLCallBackSet* table);
OXI_EXPORT CodResult oxiSSLLoadPrivateKeyFile(OXI_SSL_CTX ctx, const CodChar* file, SSLCallBackSet* table);
OXI_EXPORT CodResult oxiSSLInitDh(OXI_SSL_CTX ctx, const CodChar* dhFile, SSLCallBackSet* table);
OXI_EXPORT CodResult oxiSSLInitEcdh(OXI_SSL_CTX ctx, SSLCallBackSet* table);
OXI_EXPORT CodResult oxiSSLSetCiperList(OXI_SSL_CTX ctx, const CodChar* list, SSLCallBackSet* table);
/* Adds a trusted root certificate file; 610 when it cannot be loaded. */
OXI_EXPORT CodResult oxiSSLLoadVerifyLocation(OXI_SSL_CTX ctx, const CodChar* rootFile, SSLCallBackSet* table);
/* Null is ignored. */
OXI_EXPORT void oxiSSLDestroyCtx(OXI_SSL_CTX ctx, SSLCallBackSet* table);

/* ---- TLS sessions on links ---- */

/*
 * A session; a client with verify must see a server certificate that chains to a loaded root
 * and names the host the link connected to (else its numeric address). 610.
 */
OXI_EXPORT CodResult oxiSSLNewLink(OXI_SSL_CTX ctx, OXI_SSL* out, SSLCallBackSet* table, CodBool isServer,
                                   CodBool verify);
/*
 * Handshake as client or server on the link's socket; on success the link is of kind 4 and holds
 * the session. On failure (610) the caller runs oxiSSLDestroyLink and oxiSSLReleaseMethod.
 */
OXI_EXPORT CodResult oxiSSLConnect(OXI_SSL ssl, CsLink* link, SSLCallBackSet* table);
OXI_EXPORT CodResult oxiSSLAccept(OXI_SSL ssl, CsLink* link, SSLCallBackSet* table);
/* A listener's accept step: TLS when the link's settings ask for it, else nothing. */
OXI_EXPORT CodResult oxiSSLCsAccept(CsLink* link);
/* Replaces the user data of the session's read channel. */
OXI_EXPORT void oxiSSLSetBioData(OXI_SSL ssl, CodPointer data, SSLCallBackSet* table);
/* Shuts the session down and frees it; null is ignored. */
OXI_EXPORT void oxiSSLDestroyLink(OXI_SSL ssl, SSLCallBackSet* table);
/* Frees the link's socket I/O method. */
OXI_EXPORT void oxiSSLReleaseMethod(CsLink* link);

/* ---- byte operations of kind-4 links (audited) ---- */

/* The bytes moved, or -1 with errno (EAGAIN or EINPROGRESS: try again); nothing recorded. */
OXI_EXPORT CodInt32 oxiSSLWrite(CsLink* link, const void* buf, CodUint32 size);
OXI_EXPORT CodInt32 oxiSSLRead(CsLink* link, void* buf, CodUint32 size);
/* True when decrypted bytes wait in the link's session. */
OXI_EXPORT CodBool oxiSSLPending(CsLink* link);
/* Decrypted bytes held in a TLCP connection. */
OXI_EXPORT CodSize oxiTlsConnDatalen(OXI_TLS_CONNECT conn);
/* Ends the session (TLS or TLCP) before the socket is closed. */
OXI_EXPORT void oxiSSLDisconnect(CsLink* link);

/* ---- TLCP ---- */

/* 0 when the loaded GmSSL is of the release whose records this code reads; 619 otherwise. */
OXI_EXPORT CodResult oxiCheckGmsslVersion(void);
OXI_EXPORT CodResult oxiGetTlcpCtxSize(CodInt32* size);
OXI_EXPORT CodResult oxiGetTlcpConnSize(CodInt32* size);
/* A context in caller memory, restricted to the one cipher suite. */
OXI_EXPORT CodResult oxiTlcpCtxInit(OXI_TLS_CTX ctx, CodInt32 protocol, CodInt32 isClient);
OXI_EXPORT CodResult oxiTlcpSetCaCertFile(OXI_TLS_CTX ctx, const CodChar* caFile, CodInt32 depth);
OXI_EXPORT CodResult oxiTlcpSetCerAndKey(OXI_TLS_CTX ctx, const CodChar* chainFile, const CodChar* keyFile,
                                         const CodChar* keyPass);
OXI_EXPORT CodResult oxiTlcpSetServerCertAndKeys(OXI_TLS_CTX ctx, const CodChar* chainFile,
                                                 const CodChar* signKeyFile, const CodChar* signKeyPass,
                                                 const CodChar* encKeyFile, const CodChar* encKeyPass);
OXI_EXPORT CodResult oxiTlcpInit(OXI_TLS_CONNECT conn, OXI_TLS_CTX ctx);
OXI_EXPORT CodResult oxiTlcpSetSocket(OXI_TLS_CONNECT conn, CodInt32 socket);
/*
 * Handshake of the link's tlcpConn with the socket blocking; afterwards the socket is
 * non-blocking with 100000 ms time-outs whatever the result. Success makes the link kind 4.
 */
OXI_EXPORT CodResult oxiTlcpHandShake(CsLink* link);
/* Server side: oxiTlcpInit, oxiTlcpSetSocket, oxiTlcpHandShake on the link's tlcpConn. */
OXI_EXPORT CodResult oxiTlcpAccept(OXI_TLS_CTX ctx, CsLink* link);
/* Sends the close notice; failures are dropped; null is ignored. */
OXI_EXPORT void oxiTlcpShutDown(OXI_TLS_CONNECT conn);
/* Frees the link's TLCP connection (system heap or the link's memory context). */
OXI_EXPORT void oxiTlcpConnCleanUp(CsLink* link);
/* Cleans up and frees a context, clearing the caller's pointer; null is ignored. */
OXI_EXPORT void oxiTlcpCtxCleanUp(OXI_TLS_CTX* ctx);

COD_EXTERN_C_END

#endif /* OXI_TLS_H */
