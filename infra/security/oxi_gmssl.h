/*
 * oxi_gmssl.h
 *    The GmSSL function table, bound by name from row 8 of the run-time library table.
 */
#ifndef OXI_GMSSL_H
#define OXI_GMSSL_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/*
 * (field, GmSSL name), in table order: HEAD, AES_ctr_decrypt (not bound), MID, SM4_ctr_decrypt
 * (bound from sm4_ctr_encrypt, like the field after it), TAIL. 76 distinct names.
 */
#define OXI_GMSSL_SYMS_HEAD(X)                                                                 \
    X(SHA256_Init, sha256_init) X(SHA256_Update, sha256_update) X(SHA256_Final, sha256_finish) \
    X(MD5_Init, md5_init) X(MD5_Update, md5_update) X(MD5_Final, md5_finish)                   \
    X(RAND_bytes, rand_bytes) X(sha1_init, sha1_init) X(sha1_update, sha1_update)              \
    X(sha1_finish, sha1_finish) X(SM3_Init, sm3_init) X(SM3_Update, sm3_update)                \
    X(SM3_Finish, sm3_finish) X(AES_set_encrypt_key, aes_set_encrypt_key)                      \
    X(AES_set_decrypt_key, aes_set_decrypt_key) X(AES_cbc_encrypt, aes_cbc_encrypt)            \
    X(AES_cbc_decrypt, aes_cbc_decrypt) X(AES_ctr_encrypt, aes_ctr_encrypt)

#define OXI_GMSSL_SYMS_MID(X)                                                   \
    X(BASE64_decode, base64_decode_block) X(BASE64_encode, base64_encode_block) \
    X(SM4_set_encrypt_key, sm4_set_encrypt_key) X(SM4_set_decrypt_key, sm4_set_decrypt_key)

#define OXI_GMSSL_SYMS_TAIL(X)                                                                              \
    X(SM4_ctr_encrypt, sm4_ctr_encrypt)                                                                     \
    X(SM4_cbc_encrypt_init, sm4_cbc_encrypt_init) X(SM4_cbc_decrypt_init, sm4_cbc_decrypt_init)             \
    X(SM4_cbc_encrypt_update, sm4_cbc_encrypt_update) X(SM4_cbc_decrypt_update, sm4_cbc_decrypt_update)     \
    X(SM4_cbc_encrypt_finish, sm4_cbc_encrypt_finish) X(SM4_cbc_decrypt_finish, sm4_cbc_decrypt_finish)     \
    X(SM4_cbc_encrypt, sm4_cbc_encrypt_blocks) X(SM4_cbc_decrypt, sm4_cbc_decrypt_blocks)                   \
    X(SM4_cbc_padding_encrypt, sm4_cbc_padding_encrypt) X(SM4_cbc_padding_decrypt, sm4_cbc_padding_decrypt) \
    X(tls_ctx_init, tls_ctx_init) X(tls_set_socket, tls_set_socket)                                         \
    X(tls_ctx_set_cipher_suites, tls_ctx_set_cipher_suites)                                                 \
    X(tls_ctx_set_ca_certificates, tls_ctx_set_ca_certificates)                                             \
    X(tls_ctx_set_certificate_and_key, tls_ctx_set_certificate_and_key)                                     \
    X(tls_ctx_set_tlcp_server_certificate_and_keys, tls_ctx_set_tlcp_server_certificate_and_keys)           \
    X(tls_ctx_cleanup, tls_ctx_cleanup) X(tls_init, tls_init) X(tls_do_handshake, tls_do_handshake)         \
    X(tls_send, tls_send) X(tls_recv, tls_recv) X(tls_shutdown, tls_shutdown)                               \
    X(tls_cleanup, tls_cleanup) X(tls12_do_connect, tls12_do_connect)                                       \
    X(tls12_do_accept, tls12_do_accept) X(sm3_hmac_init, sm3_hmac_init)                                     \
    X(sm3_hmac_update, sm3_hmac_update) X(sm3_hmac_finish, sm3_hmac_finish)                                 \
    X(sm2_z256_cmp, sm2_z256_cmp) X(sm2_z256_modn_add, sm2_z256_modn_add)                                   \
    X(sm2_z256_sub, sm2_z256_sub) X(sm2_z256_point_mul_sum, sm2_z256_point_mul_sum)                         \
    X(sm2_z256_point_get_xy, sm2_z256_point_get_xy) X(sm2_sign_init, sm2_sign_init)                         \
    X(sm2_sign_update, sm2_sign_update) X(sm2_sign_finish, sm2_sign_finish)                                 \
    X(sm2_key_generate, sm2_key_generate) X(sm2_verify_init, sm2_verify_init)                               \
    X(sm2_verify_update, sm2_verify_update) X(sm2_verify_finish, sm2_verify_finish)                         \
    X(sm2_z256_point_to_bytes, sm2_z256_point_to_bytes)                                                     \
    X(sm2_z256_point_from_bytes, sm2_z256_point_from_bytes) X(sm2_z256_to_bytes, sm2_z256_to_bytes)         \
    X(sm2_z256_from_bytes, sm2_z256_from_bytes) X(sm2_key_set_public_key, sm2_key_set_public_key)           \
    X(sm2_key_set_private_key, sm2_key_set_private_key) X(sm2_z256_order, sm2_z256_order)                   \
    X(sm2_z256_rand_range, sm2_z256_rand_range) X(sm2_z256_is_zero, sm2_z256_is_zero)                       \
    X(sm2_z256_point_mul_generator, sm2_z256_point_mul_generator)                                           \
    X(sm2_z256_point_mul, sm2_z256_point_mul) X(sm2_kdf, sm2_kdf) X(gmssl_memxor, gmssl_memxor)

#define OXI_GMSSL_SLOT(field, name) CodPointer field;

typedef struct StGmCallBackSet {
    OXI_GMSSL_SYMS_HEAD(OXI_GMSSL_SLOT)
    CodPointer AES_ctr_decrypt; /* not bound, not used */
    OXI_GMSSL_SYMS_MID(OXI_GMSSL_SLOT)
    CodPointer SM4_ctr_decrypt; /* bound from sm4_ctr_encrypt */
    OXI_GMSSL_SYMS_TAIL(OXI_GMSSL_SLOT)
    CodBool loaded;
} GmCallBackSet;

OXI_EXPORT extern GmCallBackSet gGmCbSet;

/* The symbol loader of row 8 (table is a GmCallBackSet): every name required; error 511. */
OXI_EXPORT CodResult oxiLibGmsslGetSyms(CodPointer handle, CodPointer table);

/*
 * Loads GmSSL once into gGmCbSet. A missing library or symbol is not a failure: the error is
 * dropped and oxiGmsslIsLoaded stays false; only a failed library check (519) fails.
 */
OXI_EXPORT CodResult oxiLibGmsslInit(void);
OXI_EXPORT CodBool oxiGmsslIsLoaded(void);
/* When loaded: closes the library (a failure is dropped) and forgets every function. */
OXI_EXPORT void oxiGmsslClose(void);

/*
 * GmSSL's TLCP context and connection calls. Each returns 0 when GmSSL reports success, else -1
 * with 619 "failed to init tlcp error: %s" and the step's text; empty file names or passwords
 * are refused with "ca certificate empty" before GmSSL is called. ctx and conn are caller memory
 * of the sizes the link code reserves.
 */
OXI_EXPORT CodResult oxiTlsCtxInit(CodPointer ctx, CodInt32 protocol, CodInt32 isClient);
OXI_EXPORT CodResult oxiTlsCtxSetCipherSuites(CodPointer ctx, const CodInt32* suites, CodSize count);
OXI_EXPORT CodResult oxiTlsCtxSetCaCertificates(CodPointer ctx, const CodChar* caFile, CodInt32 depth);
OXI_EXPORT CodResult oxiTlsCtxSetCertificateAndKey(CodPointer ctx, const CodChar* chainFile, const CodChar* keyFile,
                                                   const CodChar* keyPass);
OXI_EXPORT CodResult oxiTlsCtxSetTlcpServerCertificateAndKeys(CodPointer ctx, const CodChar* chainFile,
                                                              const CodChar* signKeyFile, const CodChar* signKeyPass,
                                                              const CodChar* encKeyFile, const CodChar* encKeyPass);
OXI_EXPORT CodResult oxiTlsInit(CodPointer conn, CodPointer ctx);
OXI_EXPORT CodResult oxiTlsSetSocket(CodPointer conn, CodInt32 socket);
OXI_EXPORT CodResult oxiTlsDoHandshake(CodPointer conn);
OXI_EXPORT CodResult oxiTlsSend(CodPointer conn, const CodUint8* in, CodSize inLen, CodSize* sent);
OXI_EXPORT CodResult oxiTlsRecv(CodPointer conn, CodUint8* out, CodSize outLen, CodSize* received);
OXI_EXPORT CodResult oxiTlsShutdown(CodPointer conn);
/* Report nothing. */
OXI_EXPORT void oxiTlsCtxCleanup(CodPointer ctx);
OXI_EXPORT void oxiTlsCleanup(CodPointer conn);

COD_EXTERN_C_END

#endif /* OXI_GMSSL_H */
