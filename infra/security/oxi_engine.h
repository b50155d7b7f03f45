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
 * slot; texts written are NUL-terminated and hexadecimal output is upper case.
 */
typedef struct StSecurityCallBackSet {
    /* 0 */ void (*aesEncrypt)(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                               CodUint32* outSize);
    /* 1 */ void (*aesDecrypt)(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                               CodUint32* outSize);
    /* 2 */ void (*aesGenkey)(CodChar* key);
    /* 3 */ void (*sha256TextBySalt)(const CodText* plain, const CodText* salt, CodChar* out);
    /* 4 */ void (*sha256Text)(const CodText* text, CodChar* digest, CodChar* salt);
    /* 5 */ void (*sha256StrBySalt)(const CodChar* plain, const CodChar* salt, CodChar* out);
    /* 6 */ CodResult (*sha256Str)(const CodUint8* data, CodUint32 len, CodUint8* out, CodUint32* outLen);
    /* 7 */ void (*sm3TextBySalt)(const CodText* plain, const CodText* salt, CodChar* out);
    /* 8 */ void (*sm3Text)(const CodText* text, CodChar* digest, CodChar* salt);
    /* 9 */ void (*sm3StrBySalt)(const CodChar* plain, const CodChar* salt, CodChar* out);
    /* 10 */ void (*sha1)(const CodUint8* data, CodSize len, CodUint8* out);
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
    /* 38 */ void (*sm4CbcEncrypt)(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                                   CodUint32* outSize);
    /* 39 */ void (*sm4CbcDecrypt)(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                                   CodUint32* outSize);
    /* 40 */ CodResult (*loadUkeyPubKey)(const CodChar* path, OxiECCrefPublicKey* key);
    /* 41 */ void (*genRandom)(CodUint8* buf, CodUint32 count);
    /* 42 */ void (*sm4GenKey)(CodChar* key);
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

COD_EXTERN_C_END

#endif /* OXI_ENGINE_H */
