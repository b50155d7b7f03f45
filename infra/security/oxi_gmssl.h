/*
 * oxi_gmssl.h
 *    The GmSSL function table, bound by name from row 8 of the run-time library table.
 */
#ifndef OXI_GMSSL_H
#define OXI_GMSSL_H

#include "oxi_types.h"
#include "security/oxi_engine.h"

/* Declares the GmSSL function table, the TLCP calls made through it, and the cipher, digest, HMAC
   and SM2 operations of the GmSSL engine, with C linkage. The symbol lists are X-macros, expanded
   once into struct fields and once into binding rows, so that a field and its symbol name stay
   together. Call oxiLibGmsslInit first and test oxiGmsslIsLoaded, because a successful init
   doesn't prove that the library is there. A TLCP link then sets up a context, initialises a
   connection from it, attaches a socket, does the handshake, transfers data, shuts down and cleans
   up. */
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
    /* Each pair becomes one pointer field, so X(SHA256_Final, sha256_finish) declares
       SHA256_Final. A name added to a list gains a field and a binding row together, and the row
       count asserted beside the rows must rise with it. */
    OXI_GMSSL_SYMS_HEAD(OXI_GMSSL_SLOT)
    CodPointer AES_ctr_decrypt; /* not bound, not used */
    /* The unbound field above puts slot and row numbers out of step: BASE64_decode is slot 19 but
       row 18, counting from 0. Binding therefore goes by field offset and not by position. */
    OXI_GMSSL_SYMS_MID(OXI_GMSSL_SLOT)
    CodPointer SM4_ctr_decrypt; /* bound from sm4_ctr_encrypt */
    /* These fields end the pointer part of the table. loaded sits behind them in the same struct,
       so zeroing the struct drops the functions and the flag in one step. */
    OXI_GMSSL_SYMS_TAIL(OXI_GMSSL_SLOT)
    CodBool loaded;
} GmCallBackSet;

/* Shared by everything that calls GmSSL. Test loaded before calling through a slot;
   AES_ctr_decrypt stays null even then, as no row binds it. */
OXI_EXPORT extern GmCallBackSet gGmCbSet;

/* The symbol loader of row 8 (table is a GmCallBackSet): every name required; error 511. */
OXI_EXPORT CodResult oxiLibGmsslGetSyms(CodPointer handle, CodPointer table);

/*
 * Loads GmSSL once into gGmCbSet. A missing library or symbol is not a failure: the error is
 * dropped and oxiGmsslIsLoaded stays false; only a failed library check (519) fails.
 */
OXI_EXPORT CodResult oxiLibGmsslInit(void);
/* Also false after oxiGmsslClose, so don't keep an old answer across a close. */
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
/* count is the number of suites and not a byte size: an array of two suites is passed with 2. */
OXI_EXPORT CodResult oxiTlsCtxSetCipherSuites(CodPointer ctx, const CodInt32* suites, CodSize count);
/* depth goes to GmSSL unchanged; only the file name is checked beforehand. */
OXI_EXPORT CodResult oxiTlsCtxSetCaCertificates(CodPointer ctx, const CodChar* caFile, CodInt32 depth);
/* Takes a single key, unlike the TLCP server call below, which needs two. */
OXI_EXPORT CodResult oxiTlsCtxSetCertificateAndKey(CodPointer ctx, const CodChar* chainFile, const CodChar* keyFile,
                                                   const CodChar* keyPass);
/* The signing key and the encryption key each come with their own password, in that order. The
   arguments are all plain strings, so the compiler won't notice a swapped pair. */
OXI_EXPORT CodResult oxiTlsCtxSetTlcpServerCertificateAndKeys(CodPointer ctx, const CodChar* chainFile,
                                                              const CodChar* signKeyFile, const CodChar* signKeyPass,
                                                              const CodChar* encKeyFile, const CodChar* encKeyPass);
/* The connection takes its settings from ctx, so set cipher suites and certificates on the context
   before this call. */
OXI_EXPORT CodResult oxiTlsInit(CodPointer conn, CodPointer ctx);
/* Call it after oxiTlsInit and before the handshake, which needs the socket to exchange its
   messages. */
OXI_EXPORT CodResult oxiTlsSetSocket(CodPointer conn, CodInt32 socket);
/* Has to succeed before application data is sent or received on the connection. */
OXI_EXPORT CodResult oxiTlsDoHandshake(CodPointer conn);
/* A send may take less than inLen. If 1000 bytes are offered and *sent is 600, the caller still
   has to send the last 400. After -1, errno is still the one GmSSL's call left. */
OXI_EXPORT CodResult oxiTlsSend(CodPointer conn, const CodUint8* in, CodSize inLen, CodSize* sent);
/* Success doesn't mean that outLen bytes arrived; *received tells how much of out is valid. errno
   survives a failure here as well. */
OXI_EXPORT CodResult oxiTlsRecv(CodPointer conn, CodUint8* out, CodSize outLen, CodSize* received);
OXI_EXPORT CodResult oxiTlsShutdown(CodPointer conn);
/* Report nothing. */
OXI_EXPORT void oxiTlsCtxCleanup(CodPointer ctx);
/* Does nothing for a null conn or when GmSSL isn't loaded, so error paths can call it without
   tests of their own. */
OXI_EXPORT void oxiTlsCleanup(CodPointer conn);

/*
 * The GmSSL engine's operations, one per slot of the engine table and with its contract. Every
 * operation records why it failed: 618 "security lib not loaded" without GmSSL, 618 or 601 with
 * the step otherwise. DES is not offered: its cipher descriptions are null.
 */
OXI_EXPORT CodResult oxiGmsslAesEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                                        CodUint32* outSize);
OXI_EXPORT CodResult oxiGmsslAesDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                                        CodUint32* outSize);
OXI_EXPORT CodResult oxiGmsslAesGenKey(CodChar* key);
/* salt is input here, so a stored digest can be checked by computing it again with the salt stored
   beside it. */
OXI_EXPORT CodResult oxiGmsslSha256TextBySalt(const CodText* plain, const CodText* salt, CodChar* out);
/* salt is a writable buffer here, unlike in oxiGmsslSha256TextBySalt: this call hands out the
   digest and the salt, and both must be kept for a later check. */
OXI_EXPORT CodResult oxiGmsslSha256Text(const CodText* text, CodChar* digest, CodChar* salt);
/* No lengths are passed, so both strings must end in a zero byte, and data with a zero byte inside
   would be cut short. */
OXI_EXPORT CodResult oxiGmsslSha256StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out);
OXI_EXPORT CodResult oxiGmsslSha256Str(const CodUint8* data, CodUint32 len, CodUint8* out, CodUint32* outLen);
OXI_EXPORT CodResult oxiGmsslSm3TextBySalt(const CodText* plain, const CodText* salt, CodChar* out);
OXI_EXPORT CodResult oxiGmsslSm3Text(const CodText* text, CodChar* digest, CodChar* salt);
OXI_EXPORT CodResult oxiGmsslSm3StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out);
/* No output length is reported: a SHA-1 digest is 20 bytes, and out must have room for them. */
OXI_EXPORT CodResult oxiGmsslSha1(const CodUint8* data, CodSize len, CodUint8* out);
OXI_EXPORT const CodChar* oxiGmsslErrMessage(void);
OXI_EXPORT OXI_EVP_CIPHER_CTX oxiGmsslEvpCipherCtxNew(void);
/* The handle is passed by value, so the caller's variable still holds the old value afterwards and
   must not be used again. */
OXI_EXPORT void oxiGmsslEvpCipherCtxFree(OXI_EVP_CIPHER_CTX ctx);
OXI_EXPORT CodResult oxiGmsslEvpCipherCtxReset(OXI_EVP_CIPHER_CTX ctx);
/* cipher is one of the descriptions returned by the functions below, such as oxiGmsslEvpAes128Cbc.
   key has no length argument, so it must be as long as that cipher needs: 16 bytes for AES-128 and
   SM4, 24 for AES-192, 32 for AES-256. */
OXI_EXPORT CodInt32 oxiGmsslEvpEncryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                             const CodUint8* key, const CodUint8* iv);
OXI_EXPORT CodInt32 oxiGmsslEvpDecryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                             const CodUint8* key, const CodUint8* iv);
/* With padding off, CBC input must total a multiple of the 16-byte block: 32 bytes work, 20 don't. */
OXI_EXPORT CodInt32 oxiGmsslEvpCipherCtxSetPadding(OXI_EVP_CIPHER_CTX ctx, CodInt32 pad);
/* Padded CBC output is longer than its input: 20 bytes become 32 once the final call has added the
   last block. Counter mode keeps the length. */
OXI_EXPORT CodInt32 oxiGmsslEvpEncryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen,
                                             const CodUint8* in, CodInt32 inLen);
/* In padded CBC the last block can't be told from padding until the input ends, so the plain text
   is complete only after oxiGmsslEvpDecryptFinalEx. */
OXI_EXPORT CodInt32 oxiGmsslEvpDecryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen,
                                             const CodUint8* in, CodInt32 inLen);
OXI_EXPORT CodResult oxiGmsslEvpEncryptFinalEx(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen);
OXI_EXPORT CodResult oxiGmsslEvpDecryptFinalEx(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen);
/* Counter mode turns the cipher into a key stream, so a key and iv pair must not be used for two
   messages. */
OXI_EXPORT OXI_EVP_CIPHER oxiGmsslEvpAes128Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiGmsslEvpAes128Cbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiGmsslEvpAes192Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiGmsslEvpAes256Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiGmsslEvpSm4Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiGmsslEvpSm4Cbc(void);
/* The slot is filled although DES isn't offered. Test the description for null before passing it
   to an init call. */
OXI_EXPORT OXI_EVP_CIPHER oxiGmsslEvpDesCbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiGmsslEvpDesEde3Cbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiGmsslEvpDesEdeCbc(void);
/* Base64 writes 4 characters for every 3 bytes begun, so 10 bytes need 16 characters in t. */
OXI_EXPORT CodInt32 oxiGmsslEvpEncodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen);
/* The reverse of the encoding: 4 characters give at most 3 bytes, so 16 characters need room for
   12. */
OXI_EXPORT CodInt32 oxiGmsslEvpDecodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen);
OXI_EXPORT CodInt32 oxiGmsslMd5Init(OXI_MD5_CTX c);
OXI_EXPORT CodInt32 oxiGmsslMd5Update(OXI_MD5_CTX c, const void* data, CodSize len);
/* Takes the digest buffer first and the context second, the other way round from the init and
   update calls. An MD5 digest fills 16 bytes. */
OXI_EXPORT CodInt32 oxiGmsslMd5Final(CodUint8* md, OXI_MD5_CTX c);
/* key has the type that oxiGmsslLoadPublicKeyFile fills, so a key read from a file can be passed
   straight in. */
OXI_EXPORT CodResult oxiGmsslVerifyForUkeySign(const OxiECCrefPublicKey* key, const CodUint8* data, CodUint32 len,
                                               const OxiECCSignature* signature);
/* CBC produces whole 16-byte blocks, so out may need more room than rawSize. */
OXI_EXPORT CodResult oxiGmsslSM4CBCEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                                           CodUint32* outSize);
OXI_EXPORT CodResult oxiGmsslSM4CBCDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                                           CodUint32* outSize);
OXI_EXPORT CodResult oxiGmsslLoadPublicKeyFile(const CodChar* path, OxiECCrefPublicKey* key);
OXI_EXPORT CodResult oxiGmsslGenRandom(CodUint8* buf, CodUint32 count);
OXI_EXPORT CodResult oxiGmsslSM4GenKey(CodChar* key);
/* Hands the new context back through the pointer, while the calls below take the handle itself.
   The order is new, init, any number of updates, final, free. */
OXI_EXPORT CodResult oxiGmsslSm3HmacCtxNew(OXI_HMAC_CTX* ctx);
OXI_EXPORT CodResult oxiGmsslSm3HmacInitEx(OXI_HMAC_CTX ctx, const CodUint8* key, CodUint32 keyLen);
OXI_EXPORT CodResult oxiGmsslSm3HmacUpdate(OXI_HMAC_CTX ctx, const CodUint8* data, CodUint32 len);
OXI_EXPORT CodResult oxiGmsslSm3HmacFinal(OXI_HMAC_CTX ctx, CodUint8* out, CodUint32* outLen);
/* Needed after a failed init or update too, or the context leaks. */
OXI_EXPORT void oxiGmsslSm3HmacCtxFree(OXI_HMAC_CTX ctx);
OXI_EXPORT CodResult oxiGmsslGenSm3Hash(const CodText* text, CodChar* out);
OXI_EXPORT CodResult oxiGmsslGenSm3Hmac(const CodText* text, const CodText* key, CodChar* out);
/* Writes both keys into caller buffers without being told their sizes, so the caller must provide
   enough room. */
OXI_EXPORT CodResult oxiGmsslGenSm2Key(CodChar* publicKey, CodChar* privateKey);
/* SM2 hashes the signer's id and public key in with the data, which is why signing needs more than
   the private key. */
OXI_EXPORT CodResult oxiGmsslSm2Sign(const CodText* data, const CodText* privateKey, const CodText* publicKey,
                                     const CodText* signerId, CodChar* signature, CodUint32* signatureLen);
/* signerId and publicKey must match those used for signing; with another id a genuine signature
   fails. */
OXI_EXPORT CodResult oxiGmsslSm2Verify(const CodText* data, const CodText* publicKey, const CodText* signature,
                                       const CodText* signerId);
/* SM2 cipher text carries a curve point and a hash beside the masked data, so out must be larger
   than rawSize. The key is raw bytes here, whereas oxiGmsslGenSm2Key writes characters. */
OXI_EXPORT CodResult oxiGmsslSm2Encrypt(const CodUint8* publicKey, const CodUint8* raw, CodSize rawSize, CodUint8* out,
                                        CodSize* outSize);
/* The output comes before the input here, unlike in oxiGmsslSm2Encrypt and the AES and SM4 calls.
   raw is written and enc is read. */
OXI_EXPORT CodResult oxiGmsslSm2Decrypt(const CodUint8* privateKey, CodUint8* raw, CodSize* rawSize,
                                        const CodUint8* enc, CodSize encSize);
/* Answers with a CodBool, so 0 means no, whereas 0 from the CodResult calls means success. */
OXI_EXPORT CodBool oxiGmsslCheckUsage(CodUint64 usage);

COD_EXTERN_C_END

#endif /* OXI_GMSSL_H */
