/*
 * oxi_pcie.h
 *    The PCIe card library's SDF function table, bound by name from row 9 of the run-time
 *    library table.
 */
#ifndef OXI_PCIE_H
#define OXI_PCIE_H

#include "oxi_types.h"
#include "security/oxi_engine.h"

COD_EXTERN_C_BEGIN

/* (field, SDF name) in table order. */
#define OXI_PCIE_SYMS(X)                                                                          \
    X(openDevice, SDF_OpenDevice) X(closeDevice, SDF_CloseDevice) X(openSession, SDF_OpenSession) \
    X(closeSession, SDF_CloseSession) X(encrypt, SDF_Encrypt) X(decrypt, SDF_Decrypt)             \
    X(hashInit, SDF_HashInit) X(hashUpdate, SDF_HashUpdate) X(hashFinal, SDF_HashFinal)           \
    X(RAND_bytes, SDF_GenerateRandom) X(impKey, SDF_ImportKey)                                    \
    X(generateKeyPair, SDF_GenerateKeyPair_ECC) X(externalSignEcc, SDF_ExternalSign_ECC)          \
    X(externalVerifyEcc, SDF_ExternalVerify_ECC) X(externalEncryptEcc, SDF_ExternalEncrypt_ECC)   \
    X(externalDecryptEcc, SDF_ExternalDecrypt_ECC)

#define OXI_PCIE_SLOT(field, name) CodPointer field;

typedef struct StPcieCallBackSet {
    OXI_PCIE_SYMS(OXI_PCIE_SLOT)
    CodBool loaded;
    CodPointer deviceHandle;
} PcieCallBackSet;

OXI_EXPORT extern PcieCallBackSet gPcieCbSet;

/*
 * The symbol loader of row 9 (table is a PcieCallBackSet): all 16 names required, bound in the
 * order open device, open session, close device, close session, decrypt, encrypt, the hash
 * calls, random, import, key pair, sign, verify, encrypt and decrypt; error 511.
 */
OXI_EXPORT CodResult oxiLibPcieGetSyms(CodPointer handle, CodPointer table);

/* Card records (GM/T 0018): scalars right-aligned in 64-byte fields. */
typedef struct StOxiECCrefPrivateKey {
    CodUint32 bits;
    CodUint8 K[64];
} OxiECCrefPrivateKey;

typedef struct StOxiPcieECCCipher {
    CodUint8 x[64];
    CodUint8 y[64];
    CodUint8 M[32];
    CodUint32 L;
    CodUint8 C[];
} OxiPcieECCCipher;

/* Algorithm numbers of the card. */
typedef enum EnOxiPcieAlgo {
    OXI_PCIE_SM3 = 1,
    OXI_PCIE_SHA1 = 2,
    OXI_PCIE_SHA256 = 4,
    OXI_PCIE_MD5 = 20,
    OXI_PCIE_SM4_CBC = 0x402,
    OXI_PCIE_DES_CBC = 0x1002,
    OXI_PCIE_3DES_CBC = 0x4002,
    OXI_PCIE_AES_CBC = 0x8002,
    OXI_PCIE_SM2_KEYPAIR = 0x20100,
    OXI_PCIE_SM2_SIGN = 0x20200,
    OXI_PCIE_SM2_ENCRYPT = 0x20800,
} OxiPcieAlgo;

typedef enum EnEncrAlgoSupporter {
    ENC_SUPPORTER_NONE = 0,
    ENC_SUPPORTER_OPENSSL = 1,
    ENC_SUPPORTER_PCIE = 2,
} EncrAlgoSupporter;

/* A cipher description: the algorithm type and, for the CTR types, OpenSSL's cipher. */
typedef struct StOxiPcieEvpCipher {
    CodUint8 algoType;
    OXI_EVP_CIPHER cipher;
} OxiPcieEvpCipher;

/* The EVP-style context of the card engine: OpenSSL's context for the CTR types. */
typedef struct StOxiPcieEvpCipherCtx {
    CodUint8 supporter;
    CodInt32 paddingMode;
    OXI_EVP_CIPHER_CTX ctx;
    OxiPcieEvpCipher cipher;
    CodUint8 iv[32];
    CodUint8 key[256];
} OxiPcieEvpCipherCtx;

/* The card's HMAC-SM3 context: one session from init to final, and the padded key block. */
typedef struct StOxiPcieSm3HmacCtx {
    CodPointer hSession;
    CodUint8 key[64];
} OxiPcieSm3HmacCtx;

/* Rows by algorithm type 0 to 16. */
OXI_EXPORT extern OxiPcieEvpCipher gPcieEvpCipher[17];

/*
 * Opens row 9 and the device once. 0 also when the library is missing or unusable (loaded stays
 * false, the error cleared); -1 only for a library that fails its check (519).
 */
OXI_EXPORT CodResult oxiLibPcieInit(void);
OXI_EXPORT CodBool oxiPcieIsLoaded(void);
/* Closes the device and row 9 and zeroes the table; nothing when not loaded. */
OXI_EXPORT void oxiPcieClose(void);

/* Forwards to the card: 0 on success, else the card's error code. */
OXI_EXPORT CodInt32 oxiPcieOpenSession(CodPointer device, CodPointer* session);
OXI_EXPORT CodInt32 oxiPcieCloseSession(CodPointer session);
OXI_EXPORT CodInt32 oxiPcieImportSessionKey(CodPointer session, const CodUint8* key, CodUint32 keyLen,
                                            CodPointer* keyHandle);
OXI_EXPORT CodInt32 oxiPcieHashInit(CodPointer session, CodUint32 algo, const OxiECCrefPublicKey* key,
                                    const CodUint8* id, CodUint32 idLen);
OXI_EXPORT CodInt32 oxiPcieHashUpdate(CodPointer session, const CodUint8* data, CodUint32 len);
OXI_EXPORT CodInt32 oxiPcieHashFinal(CodPointer session, CodUint8* hash, CodUint32* hashLen);
OXI_EXPORT CodInt32 oxiPcieGenerateKeyPairEcc(CodPointer session, CodUint32 algo, CodUint32 bits,
                                              OxiECCrefPublicKey* pub, OxiECCrefPrivateKey* priv);
OXI_EXPORT CodInt32 oxiPcieExternalSignEcc(CodPointer session, CodUint32 algo, const OxiECCrefPrivateKey* priv,
                                           const CodUint8* data, CodUint32 len, OxiECCSignature* sig);
OXI_EXPORT CodInt32 oxiPcieExternalVerifyEcc(CodPointer session, CodUint32 algo, const OxiECCrefPublicKey* pub,
                                             const CodUint8* data, CodUint32 len, const OxiECCSignature* sig);
OXI_EXPORT CodInt32 oxiPcieExternalEncryptEcc(CodPointer session, CodUint32 algo, const OxiECCrefPublicKey* pub,
                                              const CodUint8* data, CodUint32 len, OxiPcieECCCipher* cipher);
OXI_EXPORT CodInt32 oxiPcieExternalDecryptEcc(CodPointer session, CodUint32 algo, const OxiECCrefPrivateKey* priv,
                                              const OxiPcieECCCipher* cipher, CodUint8* data, CodUint32* len);

/*
 * SM4-CBC with PKCS#7 padding on an open session and imported key; iv (16 bytes) is chained.
 * out needs inLen rounded up to the next whole block. -1 with 620 on a card failure or, when
 * deciphering, malformed padding.
 */
OXI_EXPORT CodResult oxiPcieSm4Encrypt(CodPointer session, CodPointer keyHandle, CodUint8* iv, const CodUint8* in,
                                       CodUint32 inLen, CodUint8* out, CodUint32* outLen);
OXI_EXPORT CodResult oxiPcieSm4Decrypt(CodPointer session, CodPointer keyHandle, CodUint8* iv, const CodUint8* in,
                                       CodUint32 inLen, CodUint8* out, CodUint32* outLen);

/* The engine's 56 operations on the card (oxi_engine.h gives their contracts). */
OXI_EXPORT CodResult oxiPcieAesEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                                       CodUint32* outSize);
OXI_EXPORT CodResult oxiPcieAesDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                                       CodUint32* outSize);
OXI_EXPORT CodResult oxiPcieAesGenKey(CodChar* key);
OXI_EXPORT CodResult oxiPcieSha256TextBySalt(const CodText* plain, const CodText* salt, CodChar* out);
OXI_EXPORT CodResult oxiPcieSha256Text(const CodText* text, CodChar* digest, CodChar* salt);
OXI_EXPORT CodResult oxiPcieSha256StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out);
OXI_EXPORT CodResult oxiPcieSha256Str(const CodUint8* data, CodUint32 len, CodUint8* out, CodUint32* outLen);
OXI_EXPORT CodResult oxiPcieSm3TextBySalt(const CodText* plain, const CodText* salt, CodChar* out);
OXI_EXPORT CodResult oxiPcieSm3Text(const CodText* text, CodChar* digest, CodChar* salt);
OXI_EXPORT CodResult oxiPcieSm3StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out);
OXI_EXPORT CodResult oxiPcieSha1(const CodUint8* data, CodSize len, CodUint8* out);
OXI_EXPORT const CodChar* oxiPcieErrMessage(void);
OXI_EXPORT OXI_EVP_CIPHER_CTX oxiPcieEvpCipherCtxNew(void);
OXI_EXPORT void oxiPcieEvpCipherCtxFree(OXI_EVP_CIPHER_CTX ctx);
OXI_EXPORT CodResult oxiPcieEvpCipherCtxReset(OXI_EVP_CIPHER_CTX ctx);
OXI_EXPORT CodInt32 oxiPcieEvpEncryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                            const CodUint8* key, const CodUint8* iv);
OXI_EXPORT CodInt32 oxiPcieEvpDecryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                            const CodUint8* key, const CodUint8* iv);
OXI_EXPORT CodInt32 oxiPcieEvpCipherCtxSetPadding(OXI_EVP_CIPHER_CTX ctx, CodInt32 pad);
OXI_EXPORT CodInt32 oxiPcieEvpEncryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen,
                                            const CodUint8* in, CodInt32 inLen);
OXI_EXPORT CodInt32 oxiPcieEvpDecryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen,
                                            const CodUint8* in, CodInt32 inLen);
OXI_EXPORT CodResult oxiPcieEvpEncryptFinalEx(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen);
OXI_EXPORT CodResult oxiPcieEvpDecryptFinalEx(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen);
OXI_EXPORT OXI_EVP_CIPHER oxiPcieEvpAes128Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiPcieEvpAes128Cbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiPcieEvpAes192Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiPcieEvpAes256Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiPcieEvpSm4Ctr(void);
OXI_EXPORT OXI_EVP_CIPHER oxiPcieEvpSm4Cbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiPcieEvpDesCbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiPcieEvpDesEde3Cbc(void);
OXI_EXPORT OXI_EVP_CIPHER oxiPcieEvpDesEdeCbc(void);
OXI_EXPORT CodInt32 oxiPcieEvpEncodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen);
OXI_EXPORT CodInt32 oxiPcieEvpDecodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen);
OXI_EXPORT CodInt32 oxiPcieMd5Init(OXI_MD5_CTX c);
OXI_EXPORT CodInt32 oxiPcieMd5Update(OXI_MD5_CTX c, const void* data, CodSize len);
OXI_EXPORT CodInt32 oxiPcieMd5Final(CodUint8* md, OXI_MD5_CTX c);
OXI_EXPORT CodResult oxiPcieVerifyForUkeySign(const OxiECCrefPublicKey* key, const CodUint8* data, CodUint32 len,
                                              const OxiECCSignature* signature);
OXI_EXPORT CodResult oxiPcieSM4CBCEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                                          CodUint32* outSize);
OXI_EXPORT CodResult oxiPcieSM4CBCDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                                          CodUint32* outSize);
OXI_EXPORT CodResult oxiPcieLoadPublicKeyFile(const CodChar* path, OxiECCrefPublicKey* key);
OXI_EXPORT CodResult oxiPcieGenRandom(CodUint8* buf, CodUint32 count);
OXI_EXPORT CodResult oxiPcieSM4GenKey(CodChar* key);
OXI_EXPORT CodResult oxiPcieSm3HmacCtxNew(OXI_HMAC_CTX* ctx);
OXI_EXPORT CodResult oxiPcieSm3HmacInitEx(OXI_HMAC_CTX ctx, const CodUint8* key, CodUint32 keyLen);
OXI_EXPORT CodResult oxiPcieSm3HmacUpdate(OXI_HMAC_CTX ctx, const CodUint8* data, CodUint32 len);
OXI_EXPORT CodResult oxiPcieSm3HmacFinal(OXI_HMAC_CTX ctx, CodUint8* out, CodUint32* outLen);
OXI_EXPORT void oxiPcieSm3HmacCtxFree(OXI_HMAC_CTX ctx);
OXI_EXPORT CodResult oxiPcieGenSm3Hash(const CodText* text, CodChar* out);
OXI_EXPORT CodResult oxiPcieGenSm3Hmac(const CodText* text, const CodText* key, CodChar* out);
OXI_EXPORT CodResult oxiPcieGenSm2Key(CodChar* publicKey, CodChar* privateKey);
OXI_EXPORT CodResult oxiPcieSm2Sign(const CodText* data, const CodText* privateKey, const CodText* publicKey,
                                    const CodText* signerId, CodChar* signature, CodUint32* signatureLen);
OXI_EXPORT CodResult oxiPcieSm2Verify(const CodText* data, const CodText* publicKey, const CodText* signature,
                                      const CodText* signerId);
OXI_EXPORT CodResult oxiPcieSm2Encrypt(const CodUint8* publicKey, const CodUint8* raw, CodSize rawSize, CodUint8* out,
                                       CodSize* outSize);
OXI_EXPORT CodResult oxiPcieSm2Decrypt(const CodUint8* privateKey, CodUint8* raw, CodSize* rawSize,
                                       const CodUint8* enc, CodSize encSize);
OXI_EXPORT CodBool oxiPcieCheckUsage(CodUint64 usage);

COD_EXTERN_C_END

#endif /* OXI_PCIE_H */
