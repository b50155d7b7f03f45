/*
 * oxi_engine.h
 *    The security engine: one process-wide table of cryptographic operations that a back end
 *    (OpenSSL, GmSSL or a PCIe card) fills, and the thin wrappers through which callers reach it.
 *
 * Callers never call a back end directly. The table is written while an engine is initialised
 * or closed, which the callers serialise, and read by any thread without locks afterwards.
 */
#ifndef OXI_ENGINE_H
#define OXI_ENGINE_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define OXI_SECURITY_SLOT_COUNT 56

typedef enum EnEncryptEngineType {
    ENCRYPT_ENGINE_UNKNOWN = 0,
    ENCRYPT_ENGINE_SSL = 1,
    ENCRYPT_ENGINE_GMSSL = 2,
    ENCRYPT_ENGINE_PCIE = 3,
    __ENCRYPT_ENGINE_TYPE__ = 4,
} EncryptEngineType;

typedef enum EnEncryptMode {
    ENCRYPT_UNKNOWN = 0,
    ENCRYPT_PLAIN = 1,
    ENCRYPT_ENCRYPTION = 2,
    __ENCRYPT_MODE_COUNT__ = 3,
} EncryptMode;

/* The algorithms a caller needs (argument of checkUsage). */
typedef enum EnOxiUsageInfo {
    OXI_USAGE_NONE = 0,
    OXI_USAGE_SM3_HASH = 1,
    OXI_USAGE_SM2_VERIFY = 2,
    OXI_USAGE_SM4_CBC = 4,
    OXI_USAGE_SM4 = 8,
    OXI_USAGE_AES128 = 16,
    OXI_USAGE_AES192 = 32,
    OXI_USAGE_AES256 = 64,
} OxiUsageInfo;

/* What persisted data needs of the engine (the bits of algoInfo). */
typedef enum EnPersistInfo {
    OXI_PERSIST_NONE = 0,
    OXI_PERSIST_SM3 = 1,
    OXI_PERSIST_SM4 = 2,
    OXI_USAGE_AES = 4,
} PersistInfo;

/* MD5 state; the caller allocates it (on its stack) and the loaded back end fills its own form. */
typedef union UnOxiMd5Ctx {
    struct {
        CodUint32 A, B, C, D;
        CodUint32 Nl, Nh;
        CodUint32 data[16];
        CodUint32 num;
    } openssl;
    struct {
        CodUint32 state[16];
        CodUint64 nblocks;
        CodUint8 block[64];
        CodSize num;
    } gmssl;
    struct {
        CodPointer hSession;
    } pcie;
} OxiMd5Ctx;

/* Handles owned by the back end's library. */
typedef CodPointer OXI_EVP_CIPHER_CTX;
typedef const void* OXI_EVP_CIPHER;
typedef CodPointer OXI_ENGINE; /* always passed as null */
typedef CodPointer OXI_HMAC_CTX;
typedef OxiMd5Ctx* OXI_MD5_CTX;

/* USB-key and card forms (GM/T 0016 / 0018): coordinates right-aligned in 64-byte fields. */
typedef struct StOxiECCrefPublicKey {
    CodUint32 bits;
    CodUint8 x[64];
    CodUint8 y[64];
} OxiECCrefPublicKey;

typedef struct StOxiECCSignature {
    CodUint8 r[64];
    CodUint8 s[64];
} OxiECCSignature;

/*
 * The 56 operations in their fixed slot order, then four state bytes. Every back end fills every
 * slot; texts written are NUL-terminated and hexadecimal output is upper case. Operations that
 * can fail return 0, or -1 with the reason recorded; those returning a library's 32-bit result
 * give 1 for success.
 *
 *  0 AES-128-CBC under the first 16 bytes of the key (read as they stand, zero bytes included:
 *    the key must hold 16 bytes) and the fixed IV, the last block zero-filled, no padding block;
 *    outSize = rawSize rounded up to 16. 1 is its inverse (encSize
 *    a multiple of 16), outSize = the length up to the first zero byte.
 *  2 8 random bytes as 16 hex characters. 42: 16 random bytes as 32 hex characters.
 *  3, 5 hex of SHA-256(plain || salt); 4 makes a salt of 10 random bytes as 20 hex characters and
 *    digests text || salt. 7, 8, 9 the same with SM3. 6 raw 32-byte SHA-256, outLen 32.
 *  10 raw SHA-1. 11 the library's latest error text. 12 to 21 a cipher context's life.
 *  22 to 30 cipher descriptions, null when the library lacks one.
 *  31 Base64 without line breaks, NUL appended, returns the characters written; 32 decodes,
 *    returns 3 bytes per 4 characters (padding included) or -1.
 *  33 to 35 MD5 on the caller's context. 36 unloads the back end's libraries.
 *  37 verifies a USB-key SM2 signature over SM3(data). 38, 39 SM4-CBC with PKCS#7 padding under
 *    the first 16 bytes of the key, as for 0, and the fixed IV. 40 reads a 132-byte public key
 *    written as 264 hex characters from a file.
 *  41 random bytes. 43 to 47 HMAC-SM3. 48 hex of SM3(text); 49 hex of HMAC-SM3(key, text).
 *  50 an SM2 key pair as 128 (x then y) and 64 hex characters. 51 signs with SM3 and a signer id
 *    into hex of the DER signature (signatureLen: room on entry, hex length on return); 52
 *    verifies one. 53 SM2 encryption into the DER ciphertext; 54 its inverse.
 *  55 true when every algorithm named by the usage bits is available.
 */
typedef struct StSecurityCallBackSet {
    /* 0 */ CodResult (*aesEncrypt)(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                               CodUint32* outSize);
    /* 1 */ CodResult (*aesDecrypt)(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                               CodUint32* outSize);
    /* 2 */ CodResult (*aesGenkey)(CodChar* key);
    /* 3 */ CodResult (*sha256TextBySalt)(const CodText* plain, const CodText* salt, CodChar* out);
    /* 4 */ CodResult (*sha256Text)(const CodText* text, CodChar* digest, CodChar* salt);
    /* 5 */ CodResult (*sha256StrBySalt)(const CodChar* plain, const CodChar* salt, CodChar* out);
    /* 6 */ CodResult (*sha256Str)(const CodUint8* data, CodUint32 len, CodUint8* out, CodUint32* outLen);
    /* 7 */ CodResult (*sm3TextBySalt)(const CodText* plain, const CodText* salt, CodChar* out);
    /* 8 */ CodResult (*sm3Text)(const CodText* text, CodChar* digest, CodChar* salt);
    /* 9 */ CodResult (*sm3StrBySalt)(const CodChar* plain, const CodChar* salt, CodChar* out);
    /* 10 */ CodResult (*sha1)(const CodUint8* data, CodSize len, CodUint8* out);
    /* 11 */ const CodChar* (*errMessage)(void);
    /* 12 */ OXI_EVP_CIPHER_CTX (*evpCipherctxNew)(void);
    /* 13 */ void (*evpCipherctxFree)(OXI_EVP_CIPHER_CTX ctx);
    /* 14 */ CodResult (*evpCipherctxReset)(OXI_EVP_CIPHER_CTX ctx);
    /* 15 */ CodInt32 (*evpEncryptInitEx)(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                          const CodUint8* key, const CodUint8* iv);
    /* 16 */ CodInt32 (*evpDecryptInitEx)(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                          const CodUint8* key, const CodUint8* iv);
    /* 17 */ CodInt32 (*evpCipherCtxSetPadding)(OXI_EVP_CIPHER_CTX ctx, CodInt32 pad);
    /* 18 */ CodInt32 (*evpEncryptUpdate)(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen,
                                          const CodUint8* in, CodInt32 inLen);
    /* 19 */ CodInt32 (*evpDecryptUpdate)(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen,
                                          const CodUint8* in, CodInt32 inLen);
    /* 20 */ CodResult (*evpEncryptFinalEx)(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen);
    /* 21 */ CodResult (*evpDecryptFinalEx)(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen);
    /* 22 */ OXI_EVP_CIPHER (*evpAes128Ctr)(void);
    /* 23 */ OXI_EVP_CIPHER (*evpAes128Cbc)(void);
    /* 24 */ OXI_EVP_CIPHER (*evpAes192Ctr)(void);
    /* 25 */ OXI_EVP_CIPHER (*evpAes256Ctr)(void);
    /* 26 */ OXI_EVP_CIPHER (*evpSm4Ctr)(void);
    /* 27 */ OXI_EVP_CIPHER (*evpSm4Cbc)(void);
    /* 28 */ OXI_EVP_CIPHER (*evpDesCbc)(void);
    /* 29 */ OXI_EVP_CIPHER (*evpDesEde3Cbc)(void);
    /* 30 */ OXI_EVP_CIPHER (*evpDesEdeCbc)(void);
    /* 31 */ CodInt32 (*evpEncodeBlock)(CodUint8* t, const CodUint8* f, CodInt32 dlen);
    /* 32 */ CodInt32 (*evpDecodeBlock)(CodUint8* t, const CodUint8* f, CodInt32 dlen);
    /* 33 */ CodInt32 (*md5Init)(OXI_MD5_CTX c);
    /* 34 */ CodInt32 (*md5Update)(OXI_MD5_CTX c, const void* data, CodSize len);
    /* 35 */ CodInt32 (*md5Final)(CodUint8* md, OXI_MD5_CTX c);
    /* 36 */ void (*closeLib)(void);
    /* 37 */ CodResult (*verifyUkey)(const OxiECCrefPublicKey* key, const CodUint8* data, CodUint32 len,
                                     const OxiECCSignature* signature);
    /* 38 */ CodResult (*sm4CbcEncrypt)(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                                   CodUint32* outSize);
    /* 39 */ CodResult (*sm4CbcDecrypt)(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                                   CodUint32* outSize);
    /* 40 */ CodResult (*loadUkeyPubKey)(const CodChar* path, OxiECCrefPublicKey* key);
    /* 41 */ CodResult (*genRandom)(CodUint8* buf, CodUint32 count);
    /* 42 */ CodResult (*sm4GenKey)(CodChar* key);
    /* 43 */ CodResult (*sm3HmacCtxNew)(OXI_HMAC_CTX* ctx);
    /* 44 */ CodResult (*sm3HmacInitEx)(OXI_HMAC_CTX ctx, const CodUint8* key, CodUint32 keyLen);
    /* 45 */ CodResult (*sm3HmacUpdate)(OXI_HMAC_CTX ctx, const CodUint8* data, CodUint32 len);
    /* 46 */ CodResult (*sm3HmacFinal)(OXI_HMAC_CTX ctx, CodUint8* out, CodUint32* outLen);
    /* 47 */ void (*sm3HmacCtxFree)(OXI_HMAC_CTX ctx);
    /* 48 */ CodResult (*genSm3Hash)(const CodText* text, CodChar* out);
    /* 49 */ CodResult (*genSm3Hmac)(const CodText* text, const CodText* key, CodChar* out);
    /* 50 */ CodResult (*genSm2Key)(CodChar* publicKey, CodChar* privateKey);
    /* 51 */ CodResult (*sm2Sign)(const CodText* data, const CodText* privateKey, const CodText* publicKey,
                                  const CodText* signerId, CodChar* signature, CodUint32* signatureLen);
    /* 52 */ CodResult (*sm2Verify)(const CodText* data, const CodText* publicKey, const CodText* signature,
                                    const CodText* signerId);
    /* 53 */ CodResult (*sm2Encrypt)(const CodUint8* publicKey, const CodUint8* raw, CodSize rawSize, CodUint8* out,
                                     CodSize* outSize);
    /* 54 */ CodResult (*sm2Decrypt)(const CodUint8* privateKey, CodUint8* raw, CodSize* rawSize,
                                     const CodUint8* enc, CodSize encSize);
    /* 55 */ CodBool (*checkUsage)(CodUint64 usage);
    CodBool loaded;        /* the chosen back end's library is loaded */
    CodUint8 engineType;   /* EncryptEngineType last initialised */
    CodUint8 encryptMode;  /* EncryptMode */
    CodUint8 algoInfo;     /* PersistInfo bits the loaded back end supports */
} SecurityCallBackSet;

/* Zero until an engine is initialised. */
OXI_EXPORT extern SecurityCallBackSet gSecurityCbSet;
/* Engine names by id: "" for 0, "OPENSSL", "GMSSL", "PCIE". */
OXI_EXPORT extern const CodChar* const gEngineName[__ENCRYPT_ENGINE_TYPE__];
/* Mode names by mode: "UNKNOWN", "PLAIN", "ENCRYPT". */
OXI_EXPORT extern const CodChar* const gEncryptModeName[__ENCRYPT_MODE_COUNT__];

/*
 * Chooses and loads the back end of engine type (1 OpenSSL, 2 GmSSL, any other the PCIe card) and
 * fills the table; a second call for the loaded type changes nothing. -1 with the back end's
 * error, and the table as it was, when its library is missing or unusable: callers fail closed
 * rather than run without cryptography.
 */
OXI_EXPORT CodResult oxiEncryptEngineInit(CodUint8 type);
/* 1, 2 or 3 for "OPENSSL", "GMSSL" or "PCIE" in any case; 0 for any other name. */
OXI_EXPORT CodInt32 oxiGetEngineTypeByName(const CodChar* name);
OXI_EXPORT CodInt32 oxiGetEngineType(void);
OXI_EXPORT CodBool oxiEngineIsLoaded(void);
/* When loaded: unloads the back end and zeroes the whole table; otherwise nothing. */
OXI_EXPORT void oxiEncryptEngineClose(void);
OXI_EXPORT CodUint8 oxiGetEncryptMode(void);
OXI_EXPORT CodUint8 oxiGetEncryptAlgoInfo(void);
/* 0 when mode is 0 or the engine's mode; else error 611. */
OXI_EXPORT CodResult oxiVerifyEncryptMode(CodUint8 mode);
/* 0 when the engine handles data needing the PersistInfo bits; else 618 naming the first lack. */
OXI_EXPORT CodResult oxiVerifyPersistAlgoInfo(CodUint8 algoInfo);
/* Slot 55; false while no engine is initialised. */
OXI_EXPORT CodBool oxiCheckUsage(CodUint64 usage);
/* count random bytes: slot 41 when loaded, else the kernel's; -1 with the error on failure. */
OXI_EXPORT CodResult oxiGenRandom(CodUint8* buf, CodUint32 count);
/* An SM4 key of 32 hex characters: slot 42 when loaded, else from the kernel's random bytes. */
OXI_EXPORT CodResult oxiSM4GenKey(CodChar* key);

/*
 * The other wrappers pass their arguments to their slot and return its result; an empty slot (no
 * engine initialised) records error 512 and gives the failure result (-1, 0 or null).
 */
OXI_EXPORT CodResult oxiAesEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                                   CodUint32* outSize);
OXI_EXPORT CodResult oxiAesDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                                   CodUint32* outSize);
OXI_EXPORT CodResult oxiAesGenKey(CodChar* key);
OXI_EXPORT CodResult oxiSha256TextBySalt(const CodText* plain, const CodText* salt, CodChar* out);
OXI_EXPORT CodResult oxiSha256Text(const CodText* text, CodChar* digest, CodChar* salt);
OXI_EXPORT CodResult oxiSha256StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out);
OXI_EXPORT CodResult oxiSha256Str(const CodUint8* data, CodUint32 len, CodUint8* out, CodUint32* outLen);
OXI_EXPORT CodResult oxiSm3TextBySalt(const CodText* plain, const CodText* salt, CodChar* out);
OXI_EXPORT CodResult oxiSm3Text(const CodText* text, CodChar* digest, CodChar* salt);
OXI_EXPORT CodResult oxiSm3StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out);
OXI_EXPORT CodResult oxiSha1(const CodUint8* data, CodSize len, CodUint8* out);
OXI_EXPORT const CodChar* oxiErrMessage(void);
OXI_EXPORT OXI_EVP_CIPHER_CTX oxiEvpCipherCtxNew(void);
OXI_EXPORT void oxiEvpCipherCtxFree(OXI_EVP_CIPHER_CTX ctx);
OXI_EXPORT CodResult oxiEvpCipherCtxReset(OXI_EVP_CIPHER_CTX ctx);
OXI_EXPORT CodInt32 oxiEvpEncryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                        const CodUint8* key, const CodUint8* iv);
OXI_EXPORT CodInt32 oxiEvpDecryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                        const CodUint8* key, const CodUint8* iv);
OXI_EXPORT CodInt32 oxiEvpCipherCtxSetPadding(OXI_EVP_CIPHER_CTX ctx, CodInt32 pad);
OXI_EXPORT CodInt32 oxiEvpEncryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen, const CodUint8* in,
                                        CodInt32 inLen);
OXI_EXPORT CodInt32 oxiEvpDecryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen, const CodUint8* in,
                                        CodInt32 inLen);
OXI_EXPORT CodResult oxiEvpEncryptFinalEx(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen);
OXI_EXPORT CodResult oxiEvpDecryptFinalEx(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen);
OXI_EXPORT OXI_EVP_CIPHER oxiEvpAes128Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiEvpAes128Cbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiEvpAes192Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiEvpAes256Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiEvpSm4Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiEvpSm4Cbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiEvpDesCbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiEvpDesEde3Cbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiEvpDesEdeCbc(void);

/* Slot 31: the base64 text of dlen bytes at f into t, NUL appended; returns its length. */
OXI_EXPORT CodInt32 oxiEvpEncodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen);
/*
 * Slot 32: the bytes of dlen base64 characters at f into t; returns 3 bytes per 4 characters,
 * padding included, or -1 for malformed input.
 */
OXI_EXPORT CodInt32 oxiEvpDecodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen);
/* Slots 33 to 35: MD5 through the loaded engine; each returns 1 on success. */
OXI_EXPORT CodInt32 oxiMd5Init(OXI_MD5_CTX c);
OXI_EXPORT CodInt32 oxiMd5Update(OXI_MD5_CTX c, const void* data, CodSize len);
OXI_EXPORT CodInt32 oxiMd5Final(CodUint8* md, OXI_MD5_CTX c);
OXI_EXPORT CodResult oxiVerifyForUkeySign(const OxiECCrefPublicKey* key, const CodUint8* data, CodUint32 len,
                                          const OxiECCSignature* signature);
OXI_EXPORT CodResult oxiSM4CBCEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                                      CodUint32* outSize);
OXI_EXPORT CodResult oxiSM4CBCDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                                      CodUint32* outSize);
OXI_EXPORT CodResult oxiLoadPublicKeyFile(const CodChar* path, OxiECCrefPublicKey* key);
OXI_EXPORT CodResult oxiSm3HmacCtxNew(OXI_HMAC_CTX* ctx);
OXI_EXPORT CodResult oxiSm3HmacInitEx(OXI_HMAC_CTX ctx, const CodUint8* key, CodUint32 keyLen);
OXI_EXPORT CodResult oxiSm3HmacUpdate(OXI_HMAC_CTX ctx, const CodUint8* data, CodUint32 len);
OXI_EXPORT CodResult oxiSm3HmacFinal(OXI_HMAC_CTX ctx, CodUint8* out, CodUint32* outLen);
OXI_EXPORT void oxiSm3HmacCtxFree(OXI_HMAC_CTX ctx);
OXI_EXPORT CodResult oxiGenSm3Hash(const CodText* text, CodChar* out);
OXI_EXPORT CodResult oxiGenSm3Hmac(const CodText* text, const CodText* key, CodChar* out);
OXI_EXPORT CodResult oxiGenSm2Key(CodChar* publicKey, CodChar* privateKey);
OXI_EXPORT CodResult oxiSm2SignDigest(const CodText* data, const CodText* privateKey, const CodText* publicKey,
                                      const CodText* signerId, CodChar* signature, CodUint32* signatureLen);
OXI_EXPORT CodResult oxiSm2VerifyDigest(const CodText* data, const CodText* publicKey, const CodText* signature,
                                        const CodText* signerId);
OXI_EXPORT CodResult oxiSm2Encrypt(const CodUint8* publicKey, const CodUint8* raw, CodSize rawSize, CodUint8* out,
                                   CodSize* outSize);
OXI_EXPORT CodResult oxiSm2Decrypt(const CodUint8* privateKey, CodUint8* raw, CodSize* rawSize, const CodUint8* enc,
                                   CodSize encSize);

COD_EXTERN_C_END

#endif /* OXI_ENGINE_H */
