/*
 * oxi_crypto.h
 *    The OpenSSL back end of the security engine: libcrypto opened at run time (row 5 of the
 *    run-time library table) and used only through a table of its functions bound by name.
 *
 * Works with libcrypto 1.0.0 and later: functions that a version lacks stay empty, are recorded
 * as lack bits, and their older equivalents are bound instead.
 */
#ifndef OXI_CRYPTO_H
#define OXI_CRYPTO_H

#include "oxi_types.h"
#include "security/oxi_engine.h"

COD_EXTERN_C_BEGIN

/* Version numbers in OpenSSL's encoding 0xMNNFFPPS. */
#define OXI_CRYPTO_VERSION_1_0_0 0x1000000Fu
#define OXI_CRYPTO_VERSION_1_0_1 0x1000100Fu
#define OXI_CRYPTO_VERSION_1_1_0 0x10100000u
#define OXI_CRYPTO_VERSION_1_1_1 0x10101001u
#define OXI_CRYPTO_VERSION_3_0_0 0x30000000u

/* Functions every supported libcrypto has, in the order they are bound. */
#define OXI_CRYPTO_REQUIRED_SYMS(X)                                                                          \
    X(RAND_bytes) X(AES_set_encrypt_key) X(AES_set_decrypt_key) X(AES_cbc_encrypt) X(SHA256_Init)            \
    X(SHA256_Update) X(SHA256_Final) X(SHA1) X(SHA1_Init) X(SHA1_Update) X(SHA1_Final) X(ERR_get_error)      \
    X(BIO_new) X(BIO_free) X(DH_check) X(DH_free) X(OBJ_sn2nid) X(BIO_s_socket) X(EC_KEY_new_by_curve_name)  \
    X(EC_KEY_free) X(BIO_clear_flags) X(BIO_s_file) X(BIO_set_flags) X(BIO_ctrl) X(PEM_read_bio_DHparams)    \
    X(ERR_reason_error_string) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) X(BIO_int_ctrl)                  \
    X(EVP_EncryptInit_ex) X(EVP_DecryptInit_ex) X(EVP_CIPHER_CTX_set_padding) X(EVP_EncryptUpdate)           \
    X(EVP_DecryptUpdate) X(EVP_EncodeBlock) X(EVP_DecodeBlock) X(MD5_Init) X(MD5_Update) X(MD5_Final)        \
    X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex) X(EC_KEY_new)                             \
    X(EC_GROUP_new_by_curve_name) X(EC_KEY_set_group) X(EC_KEY_generate_key) X(EC_KEY_get0_private_key)      \
    X(BN_bn2hex) X(EC_KEY_get0_public_key) X(EC_POINT_point2hex) X(EC_KEY_get_conv_form) X(HMAC_Init_ex)     \
    X(HMAC_Update) X(HMAC_Final) X(BN_bin2bn) X(EC_KEY_set_private_key) X(EC_KEY_get0_group) X(EC_POINT_new) \
    X(EC_POINT_mul) X(EC_KEY_set_public_key) X(EVP_PKEY_new) X(EVP_PKEY_set1_EC_KEY) X(EVP_PKEY_CTX_new)     \
    X(EVP_PKEY_CTX_ctrl) X(EVP_DigestSignInit) X(EVP_DigestSignFinal) X(EVP_EncryptFinal_ex)                 \
    X(EC_GROUP_free) X(EC_POINT_free) X(EVP_PKEY_CTX_free) X(EVP_PKEY_free) X(EC_GROUP_get_degree)           \
    X(EC_POINT_set_affine_coordinates_GFp) X(EC_POINT_get_affine_coordinates_GFp) X(EVP_PKEY_assign)         \
    X(EVP_PKEY_encrypt_init) X(EVP_PKEY_encrypt) X(EVP_PKEY_decrypt_init) X(EVP_PKEY_decrypt)                \
    X(EVP_DecryptFinal_ex) X(EVP_aes_128_cbc) X(EVP_des_cbc) X(EVP_des_ede_cbc) X(EVP_des_ede3_cbc)          \
    X(BIO_read) X(BN_CTX_new) X(BN_CTX_free) X(BN_CTX_start) X(BN_CTX_get) X(BN_cmp) X(BN_value_one)         \
    X(BN_mod_add) X(BN_free) X(ECDSA_SIG_new) X(ECDSA_SIG_free) X(EC_KEY_set_conv_form)                      \
    X(EC_POINT_hex2point) X(CRYPTO_free) X(PEM_read_bio_RSAPrivateKey) X(PEM_read_bio_RSA_PUBKEY)            \
    X(RSA_private_decrypt) X(RSA_free)

/* Required from 1.0.1. */
#define OXI_CRYPTO_SINCE_101_SYMS(X) X(EVP_aes_128_ctr) X(EVP_aes_192_ctr) X(EVP_aes_256_ctr)

/* Required above 1.1.0. */
#define OXI_CRYPTO_SINCE_110_SYMS(X)                                                                      \
    X(OPENSSL_init_crypto) X(OPENSSL_cleanup) X(BIO_set_data) X(BIO_get_new_index) X(BIO_meth_new)        \
    X(BIO_meth_set_read) X(BIO_meth_set_write) X(BIO_meth_set_create) X(BIO_meth_get_create)              \
    X(BIO_meth_set_destroy) X(BIO_meth_get_destroy) X(BIO_meth_set_ctrl) X(BIO_meth_get_ctrl)             \
    X(BIO_meth_get_callback_ctrl) X(BIO_meth_set_callback_ctrl) X(BIO_meth_get_puts) X(BIO_meth_set_gets) \
    X(BIO_meth_set_puts) X(BIO_meth_get_gets) X(BIO_meth_free) X(BIO_get_data) X(EVP_CIPHER_CTX_reset)    \
    X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_MD_CTX_reset) X(HMAC_CTX_new) X(HMAC_CTX_free)             \
    X(EC_GROUP_get0_order) X(ECDSA_SIG_get0) X(BN_is_zero) X(ECDSA_SIG_set0) X(EVP_DigestVerifyInit)

/* Required from 1.1.1. */
#define OXI_CRYPTO_SINCE_111_SYMS(X) \
    X(EVP_sm4_ctr) X(EVP_sm3) X(EVP_sm4_cbc) X(EVP_DigestSign) X(EVP_MD_CTX_set_pkey_ctx) X(EVP_DigestVerify)

/* Required only in the 1.1.1 series. */
#define OXI_CRYPTO_ONLY_111_SYMS(X) X(EVP_PKEY_set_alias_type)

/* The older equivalents, bound only when the newer function is lacking. */
#define OXI_CRYPTO_OLDER_SYMS(X) X(OPENSSL_add_all_algorithms_noconf) X(EVP_DigestVerifyFinal) X(EVP_CIPHER_CTX_cleanup)

/* Newer functions this library lacks (bits of supportFlag). */
typedef enum EnOxiCryptoLackFlag {
    OXI_CRYPTO_LACK_BIO_METH = 1,
    OXI_CRYPTO_LACK_BIO_DATA = 2,
    OXI_CRYPTO_LACK_INIT = 4,
    OXI_CRYPTO_LACK_DIGEST_VERIFY = 8,
    OXI_CRYPTO_LACK_CIPHER_CTX_RESET = 16,
} OxiCryptoLackFlag;

#define OXI_CRYPTO_SLOT(name) CodPointer name;

/*
 * 148 slots, each holding the libcrypto function of its name: the version function (from
 * "OpenSSL_version_num", else "SSLeay"), 102 required, 42 version-gated and 3 older functions.
 * All zero while not loaded.
 */
typedef struct StCryptoCallBackSet {
    CodPointer OpenSSL_version_num;
    OXI_CRYPTO_REQUIRED_SYMS(OXI_CRYPTO_SLOT)
    OXI_CRYPTO_SINCE_101_SYMS(OXI_CRYPTO_SLOT)
    OXI_CRYPTO_SINCE_110_SYMS(OXI_CRYPTO_SLOT)
    OXI_CRYPTO_SINCE_111_SYMS(OXI_CRYPTO_SLOT)
    OXI_CRYPTO_ONLY_111_SYMS(OXI_CRYPTO_SLOT)
    OXI_CRYPTO_OLDER_SYMS(OXI_CRYPTO_SLOT)
    CodUint32 cryptoVersion;
    CodBool loaded;
    CodUint64 supportFlag; /* OxiCryptoLackFlag bits */
} CryptoCallBackSet;

OXI_EXPORT extern CryptoCallBackSet gCbSet;

/*
 * Loads libcrypto once: 0 when loaded, and also 0 (nothing recorded, loaded false) when the
 * library is missing or lacks a required function; -1 with error 519 when it fails its version
 * check.
 */
OXI_EXPORT CodResult oxiLibCryptoInit(void);
OXI_EXPORT CodBool oxiCryptoIsLoaded(void);
/* 0 when loaded, else error 512 naming "crypto". */
OXI_EXPORT CodResult oxiCryptoCheckForSSL(void);
/* The check of the libcrypto row: the version function, at least 1.0.0; error 519. */
OXI_EXPORT CodResult oxiLibCryptoCheck(CodPointer handle, CodPointer table);
/* The symbol loader of the libcrypto row (table is a CryptoCallBackSet); error 511. */
OXI_EXPORT CodResult oxiLibCryptoGetSyms(CodPointer handle, CodPointer table);
/* Slot 36: closes the library when loaded (a close error is cleared) and zeroes the table. */
OXI_EXPORT void oxiCryptoClose(void);
/* True for the 1.1.1 series. */
OXI_EXPORT CodBool oxiCryptoIsV111(CodUint32 version);
/* Above 1.1.0: OPENSSL_init_crypto without an exit handler; 0, or -1 with error 512 or 618. */
OXI_EXPORT CodResult oxiInitCrypto(void);
/* OPENSSL_cleanup when the library has it. */
OXI_EXPORT void oxiCleanCrypto(void);
/* Registers every cipher and digest (for TLS start-up); a failure is cleared. */
OXI_EXPORT void oxiCryptoAddAlgorithms(void);

/* The engine's 56 operations on libcrypto, in slot order (contracts in oxi_engine.h). */
OXI_EXPORT CodResult oxiCryptoAesEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                                         CodUint32* outSize);
OXI_EXPORT CodResult oxiCryptoAesDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                                         CodUint32* outSize);
OXI_EXPORT CodResult oxiCryptoAesGenKey(CodChar* key);
OXI_EXPORT CodResult oxiCryptoSha256TextBySalt(const CodText* plain, const CodText* salt, CodChar* out);
OXI_EXPORT CodResult oxiCryptoSha256Text(const CodText* text, CodChar* digest, CodChar* salt);
OXI_EXPORT CodResult oxiCryptoSha256StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out);
OXI_EXPORT CodResult oxiCryptoSha256Str(const CodUint8* data, CodUint32 len, CodUint8* out, CodUint32* outLen);
OXI_EXPORT CodResult oxiCryptoSm3TextBySalt(const CodText* plain, const CodText* salt, CodChar* out);
OXI_EXPORT CodResult oxiCryptoSm3Text(const CodText* text, CodChar* digest, CodChar* salt);
OXI_EXPORT CodResult oxiCryptoSm3StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out);
OXI_EXPORT CodResult oxiCryptoSha1(const CodUint8* data, CodSize len, CodUint8* out);
OXI_EXPORT const CodChar* oxiCryptoErrMessage(void);
OXI_EXPORT OXI_EVP_CIPHER_CTX oxiCryptoEvpCipherCtxNew(void);
OXI_EXPORT void oxiCryptoEvpCipherCtxFree(OXI_EVP_CIPHER_CTX ctx);
OXI_EXPORT CodResult oxiCryptoEvpCipherCtxReset(OXI_EVP_CIPHER_CTX ctx);
OXI_EXPORT CodInt32 oxiCryptoEvpEncryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                              const CodUint8* key, const CodUint8* iv);
OXI_EXPORT CodInt32 oxiCryptoEvpDecryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                              const CodUint8* key, const CodUint8* iv);
OXI_EXPORT CodInt32 oxiCryptoEvpCipherCtxSetPadding(OXI_EVP_CIPHER_CTX ctx, CodInt32 pad);
OXI_EXPORT CodInt32 oxiCryptoEvpEncryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen,
                                              const CodUint8* in, CodInt32 inLen);
OXI_EXPORT CodInt32 oxiCryptoEvpDecryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen,
                                              const CodUint8* in, CodInt32 inLen);
OXI_EXPORT CodResult oxiCryptoEvpEncryptFinalEx(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen);
OXI_EXPORT CodResult oxiCryptoEvpDecryptFinalEx(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen);
OXI_EXPORT OXI_EVP_CIPHER oxiCryptoEvpAes128Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiCryptoEvpAes128Cbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiCryptoEvpAes192Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiCryptoEvpAes256Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiCryptoEvpSm4Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiCryptoEvpSm4Cbc(void);
/* The DES ciphers load OpenSSL 3's legacy provider first; null with error 618 when it is absent. */
OXI_EXPORT OXI_EVP_CIPHER oxiCryptoEvpDesCbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiCryptoEvpDesEde3Cbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiCryptoEvpDesEdeCbc(void);
/* Slots 31 and 32: EVP_EncodeBlock and EVP_DecodeBlock. */
OXI_EXPORT CodInt32 oxiCryptoEvpEncodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen);
OXI_EXPORT CodInt32 oxiCryptoEvpDecodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen);
/* Slots 33 to 35: MD5 on the caller's context; 1, or 0 with error 36. */
OXI_EXPORT CodInt32 oxiCryptoMd5Init(OXI_MD5_CTX c);
OXI_EXPORT CodInt32 oxiCryptoMd5Update(OXI_MD5_CTX c, const void* data, CodSize len);
OXI_EXPORT CodInt32 oxiCryptoMd5Final(CodUint8* md, OXI_MD5_CTX c);
OXI_EXPORT CodResult oxiCryptoVerifyForUkeySign(const OxiECCrefPublicKey* key, const CodUint8* data, CodUint32 len,
                                                const OxiECCSignature* signature);
OXI_EXPORT CodResult oxiCryptoSM4CBCEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                                            CodUint32* outSize);
OXI_EXPORT CodResult oxiCryptoSM4CBCDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                                            CodUint32* outSize);
OXI_EXPORT CodResult oxiCryptoLoadPublicKeyFile(const CodChar* path, OxiECCrefPublicKey* key);
OXI_EXPORT CodResult oxiCryptoGenRandom(CodUint8* buf, CodUint32 count);
OXI_EXPORT CodResult oxiCryptoSM4GenKey(CodChar* key);
OXI_EXPORT CodResult oxiCryptoSm3HmacCtxNew(OXI_HMAC_CTX* ctx);
OXI_EXPORT CodResult oxiCryptoSm3HmacInitEx(OXI_HMAC_CTX ctx, const CodUint8* key, CodUint32 keyLen);
OXI_EXPORT CodResult oxiCryptoSm3HmacUpdate(OXI_HMAC_CTX ctx, const CodUint8* data, CodUint32 len);
OXI_EXPORT CodResult oxiCryptoSm3HmacFinal(OXI_HMAC_CTX ctx, CodUint8* out, CodUint32* outLen);
OXI_EXPORT void oxiCryptoSm3HmacCtxFree(OXI_HMAC_CTX ctx);
OXI_EXPORT CodResult oxiCryptoGenSm3Hash(const CodText* text, CodChar* out);
OXI_EXPORT CodResult oxiCryptoGenSm3Hmac(const CodText* text, const CodText* key, CodChar* out);
OXI_EXPORT CodResult oxiCryptoGenSm2Key(CodChar* publicKey, CodChar* privateKey);
OXI_EXPORT CodResult oxiCryptoSm2Sign(const CodText* data, const CodText* privateKey, const CodText* publicKey,
                                      const CodText* signerId, CodChar* signature, CodUint32* signatureLen);
OXI_EXPORT CodResult oxiCryptoSm2Verify(const CodText* data, const CodText* publicKey, const CodText* signature,
                                        const CodText* signerId);
OXI_EXPORT CodResult oxiCryptoSm2Encrypt(const CodUint8* publicKey, const CodUint8* raw, CodSize rawSize,
                                         CodUint8* out, CodSize* outSize);
OXI_EXPORT CodResult oxiCryptoSm2Decrypt(const CodUint8* privateKey, CodUint8* raw, CodSize* rawSize,
                                         const CodUint8* enc, CodSize encSize);
/* Slot 55: false when a function that one of the usage bits needs is missing. */
OXI_EXPORT CodBool oxiCryptoCheckUsage(CodUint64 usage);

/* SM2 verification of an external signer over SM3(msg): 1 when valid, else 0. */
OXI_EXPORT CodUint32 oxiCryptoSM2DoVerify(CodPointer ecKey, CodPointer ecdsaSig, const CodUint8* msg, CodUint32 len);
/* 16 random bytes as 32 hex characters; nothing when not loaded. */
OXI_EXPORT CodResult oxiGenerateSm4Key(CodChar* out);
/* The 16-byte MD5 of len bytes; out length 16. Error 601 when not loaded, 36 on failure. */
OXI_EXPORT CodResult oxiMd5Str(const CodUint8* data, CodUint32 len, CodUint8* out, CodUint32* outLen);
/* len / 2 random bytes as len hex characters and a NUL (len at most 128); error 618. */
OXI_EXPORT CodResult oxiAuthGetRandomKey(CodChar* out, CodUint32 len);
/*
 * A random number of bits bits as hex into out, through work ((bits + 7) / 8 bytes); the first
 * byte keeps only its low bits mod 8 bits. Error 618.
 */
OXI_EXPORT CodResult oxiGenerateRandom(CodUint8* work, CodUint32 bits, CodChar* out);
/* SHA-1 of one piece, of two pieces in a row, and hex of SHA-1(SHA-1(password)); error 618. */
OXI_EXPORT CodResult oxiSha1CalcHash(const CodUint8* data, CodUint32 len, CodUint8* out);
OXI_EXPORT CodResult oxiSha1CalcHashMulti(const CodUint8* data1, CodUint32 len1, const CodUint8* data2,
                                          CodUint32 len2, CodUint8* out);
OXI_EXPORT CodResult oxiMakeScrambledSha1(const CodText* password, CodChar* out);
/*
 * DH parameters of a PEM file for a TLS server, checked (p prime and a safe prime); error 608.
 * Freed with oxiCryptoFreeDh.
 */
OXI_EXPORT CodResult oxiCryptoGetDh(const CodChar* path, CodPointer* dh);
OXI_EXPORT void oxiCryptoFreeDh(CodPointer dh);
/* An EC key of a named curve (short name); error 609. Freed with oxiCryptoFreeEcKey. */
OXI_EXPORT CodResult oxiCryptoGetEcKey(const CodChar* curve, CodPointer* key);
OXI_EXPORT void oxiCryptoFreeEcKey(CodPointer key);

/* The link's own socket I/O, called by the socket BIO with the BIO and the caller's data on it. */
typedef CodInt32 (*OxiBioReadFn)(CodPointer bio, CodChar* buf, CodInt32 len);
typedef CodInt32 (*OxiBioWriteFn)(CodPointer bio, const CodChar* buf, CodInt32 len);
/*
 * A socket BIO on descriptor fd (not closed with the BIO) that reads and writes through the
 * callbacks, data attached; the BIO and its method are freed with oxiCryptoBioFree and
 * oxiCryptoBioMethFree. Error 610.
 */
OXI_EXPORT CodResult oxiCryptoSetFd(CodPointer data, CodInt32 fd, OxiBioReadFn read, OxiBioWriteFn write,
                                    CodPointer* bio, CodPointer* method);
OXI_EXPORT CodPointer oxiCryptoBioGetData(CodPointer bio);
OXI_EXPORT void oxiCryptoBioSetData(CodPointer bio, CodPointer data);
OXI_EXPORT void oxiCryptoBioClearRetryFlags(CodPointer bio);
OXI_EXPORT void oxiCryptoBioSetRetryRead(CodPointer bio);
OXI_EXPORT void oxiCryptoBioSetRetryWrite(CodPointer bio);
OXI_EXPORT void oxiCryptoBioMethFree(CodPointer method);
OXI_EXPORT void oxiCryptoBioFree(CodPointer bio);

/* RSA keys of PEM files; error 618 when not loaded, 602 for a file that holds no such key. */
OXI_EXPORT CodResult oxiGetRsaPriviteKeyFromFile(const CodChar* path, CodPointer* rsa);
OXI_EXPORT CodResult oxiGetRsaPublicKeyFromFile(const CodChar* path, CodPointer* rsa);
/* RSA-OAEP decryption of len bytes; the plaintext's length, or -1 with error 601. */
OXI_EXPORT CodInt32 oxiRsaPrivateDecrypt(CodInt32 len, const CodUint8* in, CodUint8* out, CodPointer rsa);
OXI_EXPORT void oxiReleaseRsa(CodPointer rsa);

/* Frees memory handed out by libcrypto, an EC group or an EC point. */
OXI_EXPORT void oxiFreeCryptMem(CodPointer mem);
OXI_EXPORT void oxiFreeEcGroup(CodPointer group);
OXI_EXPORT void oxiFreeEcPoint(CodPointer point);

COD_EXTERN_C_END

#endif /* OXI_CRYPTO_H */
