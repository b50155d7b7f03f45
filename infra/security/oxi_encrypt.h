/*
 * oxi_encrypt.h
 *    The symmetric encryption manager: byte buffers enciphered and deciphered by a persisted
 *    algorithm number, through one reusable cipher context of the security engine.
 *
 * The numbers of EncrAlgo, their key sizes and padding rules are stored with encrypted data:
 * never renumber them. A manager holds one context and serves one thread at a time.
 */
#ifndef OXI_ENCRYPT_H
#define OXI_ENCRYPT_H

#include "oxi_types.h"
#include "security/oxi_engine.h"

COD_EXTERN_C_BEGIN

typedef enum EnEncrAlgo {
    ENCRYPT_NONE = 0,
    ENCRYPT_ALGO_AES_128 = 1,                  /* AES-128-CTR */
    ENCRYPT_ALGO_AES_192 = 2,                  /* AES-192-CTR */
    ENCRYPT_ALGO_AES_256 = 3,                  /* AES-256-CTR */
    ENCRYPT_ALGO_SM4 = 4,                      /* SM4-CTR */
    ENCRYPT_ALGO_SM4_CBC = 8,                  /* PKCS#7 */
    ENCRYPT_ALGO_AES_128_CBC = 9,              /* no padding: whole 16-byte blocks */
    ENCRYPT_ALGO_AES_128_CBC_PKCS7 = 10,
    ENCRYPT_ALGO_DES_CBC = 11,                 /* no padding: whole 8-byte blocks */
    ENCRYPT_ALGO_DES_CBC_PKCS7 = 12,
    ENCRYPT_ALGO_3DES_CBC = 13,                /* three keys */
    ENCRYPT_ALGO_3DES_CBC_PKCS7 = 14,
    ENCRYPT_ALGO_3DES_2KEY_CBC = 15,           /* two keys */
    ENCRYPT_ALGO_3DES_2KEY_CBC_PKCS7 = 16,
    ENCRYPT_ALOG_CNT = 17,
} EncrAlgo;

typedef enum EnEncrPaddingMode {
    ENCR_NO_PADDING = 0,
    ENCR_PKCS7 = 1,
} EncrPaddingMode;

typedef struct StEncrAlgoInfo {
    CodText name;         /* empty for the unassigned numbers 5 to 7 */
    CodUint32 keySize;    /* bits */
    CodUint8 paddingMode; /* EncrPaddingMode */
} EncrAlgoInfo;

/* One row per number 0 to 16. */
OXI_EXPORT extern const EncrAlgoInfo gEncrAlgoInfo[ENCRYPT_ALOG_CNT];

/* The caller owns the key and IV bytes; iv is as long as the cipher's block. */
typedef struct StEncrKey {
    CodUint8* keyChar;
    CodUint8* iv;
    CodUint32 keySize; /* bits; a larger key is cut to the algorithm's size */
    CodUint32 keyVersion;
} EncrKey;

typedef struct StEncryptManager {
    OXI_EVP_CIPHER_CTX cipherCtx;
    EncrKey key;
} EncryptManager;

/*
 * With the engine loaded: clears the manager and creates its cipher context (error 601 "init
 * resource" when it cannot); set key afterwards. Without an engine: 0, manager untouched.
 */
OXI_EXPORT CodResult encrInit(EncryptManager* manager);
/* Frees the cipher context, when the engine is loaded and there is one. */
OXI_EXPORT void encrDestroy(EncryptManager* manager);
/*
 * Enciphers plainLen bytes of plain into cipher by algorithm algo; *cipherLen receives the length
 * written. cipher needs plainLen bytes, plus one block for the PKCS#7 rows. -1 with 601 (engine
 * not loaded, prepare, encrypt), 602 (key shorter than the algorithm's) or 607 (no cipher).
 */
OXI_EXPORT CodResult encrEncrypt(EncryptManager* manager, CodUint8 algo, const CodUint8* plain, CodUint8* cipher,
                                 CodUint32 plainLen, CodUint32* cipherLen);
/*
 * The inverse: cipherLen bytes of cipher into plain, *plainLen the length written. A PKCS#7 row
 * whose padding is malformed fails with 601 "decrypt".
 */
OXI_EXPORT CodResult encrDecrypt(EncryptManager* manager, CodUint8 algo, CodUint8* plain, const CodUint8* cipher,
                                 CodUint32* plainLen, CodUint32 cipherLen);
/* 0 when the engine has the cipher of algo (only 1 to 4 are tested); else error 2729. */
OXI_EXPORT CodResult encrCheckAlgo(CodUint32 algo);
/* Key size in bits of algo; 0 above 16. */
OXI_EXPORT CodUint32 encrGetKeySize(CodUint32 algo);
/* Name of algo; "UNKNOWN" above 16 and for unassigned numbers. */
OXI_EXPORT CodText encrGetAlgoName(CodUint32 algo);

COD_EXTERN_C_END

#endif /* OXI_ENCRYPT_H */
