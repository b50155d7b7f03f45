/*
 * oxi_encrypt.cpp
 *    The symmetric encryption manager over the engine's cipher-context slots.
 */
#include "security/oxi_encrypt.h"

#include <cstdio>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"

namespace {

// Enciphers and deciphers byte buffers by algorithm number, using two tables indexed by that
// number: gEncrAlgoInfo for name, key bits and padding, and kAlgoCipher for the engine's cipher
// and block size. Both directions go through run, which has checkKey fit the key and prepare load
// the context, then makes one update and, for padded rows, a final step. Each call handles a whole
// message: the context is reset and starts again from the manager's IV. The caller sets the key
// after encrInit, which clears the manager when an engine is loaded.
constexpr CodText nameText(const char* s, CodUint32 len)
{
    return CodText{const_cast<CodChar*>(s), len, 0};
}

// The name must be a string literal, since sizeof counts its bytes: "SM4" gives 4 - 1 = 3. An
// empty literal gives length 0, which marks an unassigned number for encrGetAlgoName.
#define ENCR_ROW(name, bits, pad) {nameText(name, sizeof(name) - 1), (bits), (pad)}

using CipherGetter = OXI_EVP_CIPHER (*)(void);

struct AlgoCipher {
    CipherGetter cipher; /* null: no cipher */
    CodUint32 block;     /* the cipher's block; 1 for the stream (CTR) rows */
};

// Row by row with gEncrAlgoInfo.
constexpr AlgoCipher kAlgoCipher[ENCRYPT_ALOG_CNT] = {
    {nullptr, 0},           {oxiEvpAes128Ctr, 1},  {oxiEvpAes192Ctr, 1},  {oxiEvpAes256Ctr, 1},
    {oxiEvpSm4Ctr, 1},      {nullptr, 0},          {nullptr, 0},          {nullptr, 0},
    {oxiEvpSm4Cbc, 16},     {oxiEvpAes128Cbc, 16}, {oxiEvpAes128Cbc, 16}, {oxiEvpDesCbc, 8},
    {oxiEvpDesCbc, 8},      {oxiEvpDesEde3Cbc, 8}, {oxiEvpDesEde3Cbc, 8}, {oxiEvpDesEdeCbc, 8},
    {oxiEvpDesEdeCbc, 8},
};

// EVP lengths are int; keep room for one padding block.
constexpr CodUint32 kMaxLen = 0x7FFFFFF0u;

CodResult raiseEncryption(const char* what)
{
    COD_RAISE(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: %s", what);
    return -1;
}

// The number must already be in range. Rows without a cipher need 0 bits, so they pass here and
// are refused in prepare.
CodResult checkKey(EncryptManager* manager, CodUint8 algo)
{
    CodUint32 need = gEncrAlgoInfo[algo].keySize;
    if (manager->key.keySize > need) {
        // The cut is written back and outlasts the call: a 256-bit key used with a 128-bit row
        // counts as 128 bits from then on.
        manager->key.keySize = need;
    } else if (manager->key.keySize < need) {
        char reason[256];
        snprintf(reason, sizeof(reason), "key size %u not match encryption algorithm '%s'", manager->key.keySize,
                 codErrT2S(&gEncrAlgoInfo[algo].name));
        COD_RAISE(ERR_CMM_DATA_ENCRYPTION_KEY, "failed to check encryption key : %s", reason);
        return -1;
    }
    return 0;
}

CodResult prepare(EncryptManager* manager, CodUint8 algo, bool encrypt)
{
    // A manager initialised while no engine was loaded has no context.
    if (manager->cipherCtx == nullptr) {
        return raiseEncryption("prepare");
    }
    // Drops what the previous call left in the context. Mind the two conventions in this function:
    // the reset reports failure as non-zero, the init and padding calls report it as 0.
    if (oxiEvpCipherCtxReset(manager->cipherCtx) != 0) {
        return -1;
    }
    OXI_EVP_CIPHER cipher = kAlgoCipher[algo].cipher != nullptr ? kAlgoCipher[algo].cipher() : nullptr;
    if (cipher == nullptr) {
        CodText name = encrGetAlgoName(algo);
        COD_RAISE(ERR_CMM_ENCRYPTIONALGO_INVALID, "encryption algorithm error, algorithm name '%s', %s",
                  codErrT2S(&name), "encryption algorithm not supported");
        return -1;
    }
    CodInt32 ok = encrypt ? oxiEvpEncryptInitEx(manager->cipherCtx, cipher, nullptr, manager->key.keyChar,
                                                manager->key.iv)
                          : oxiEvpDecryptInitEx(manager->cipherCtx, cipher, nullptr, manager->key.keyChar,
                                                manager->key.iv);
    // Padding is set after the init, once the context has its cipher. Rows without padding need
    // the call as well, because libcrypto pads by default.
    if (ok == 0 || oxiEvpCipherCtxSetPadding(manager->cipherCtx, gEncrAlgoInfo[algo].paddingMode) == 0) {
        return raiseEncryption("prepare");
    }
    return 0;
}

CodResult run(EncryptManager* manager, CodUint8 algo, bool encrypt, const CodUint8* in, CodUint32 inLen,
              CodUint8* out, CodUint32* outLen)
{
    const char* what = encrypt ? "encrypt" : "decrypt";
    if (!oxiEngineIsLoaded()) {
        return raiseEncryption("engine is not loaded");
    }
    // This has to come before checkKey and prepare, which index the tables with algo unchecked.
    if (algo >= ENCRYPT_ALOG_CNT) {
        CodText name = encrGetAlgoName(algo);
        COD_RAISE(ERR_CMM_ENCRYPTIONALGO_INVALID, "encryption algorithm error, algorithm name '%s', %s",
                  codErrT2S(&name), "encryption algorithm not supported");
        return -1;
    }
    if (checkKey(manager, algo) != 0 || prepare(manager, algo, encrypt) != 0) {
        guardErrorCode();
        return -1;
    }
    bool padded = gEncrAlgoInfo[algo].paddingMode == ENCR_PKCS7;
    // Without padding a partial last block would be dropped silently; a padded cipher text is
    // whole blocks by construction.
    CodUint32 block = kAlgoCipher[algo].block;
    // prepare has already refused the rows whose block is 0, so the remainder is defined. Twenty
    // bytes leave 20 % 16 = 4 and are refused for AES128_CBC; AES128_CBC_PKCS7 enciphers them but
    // does not decipher a text of that length. Stream rows have block 1 and take any length.
    if (inLen > kMaxLen || ((!padded || !encrypt) && inLen % block != 0)) {
        return raiseEncryption(what);
    }
    CodInt32 len = 0;
    CodInt32 ok = encrypt ? oxiEvpEncryptUpdate(manager->cipherCtx, out, &len, in, (CodInt32)inLen)
                          : oxiEvpDecryptUpdate(manager->cipherCtx, out, &len, in, (CodInt32)inLen);
    if (ok == 0) {
        return raiseEncryption(what);
    }
    // Enciphering 20 bytes with AES128_CBC_PKCS7 gives 16 from the update and 16 here, 32 in all;
    // deciphering those gives 16 and then 4. An input of 16 also grows to 32, since PKCS#7 always
    // adds padding. Unpadded rows have nothing left over, as their input is whole blocks.
    if (padded) {
        CodInt32 last = 0;
        CodResult r = encrypt ? oxiEvpEncryptFinalEx(manager->cipherCtx, out + len, &last)
                              : oxiEvpDecryptFinalEx(manager->cipherCtx, out + len, &last);
        // out may already hold bytes from the update at this point, but *outLen is not set, so
        // they must not be used.
        if (r != 0) {
            guardErrorCode();
            return -1;
        }
        len += last;
    }
    *outLen = (CodUint32)len;
    return 0;
}

}  // namespace

// The row's position is its algorithm number, so the empty rows 5 to 7 must stay. DES sizes count
// the parity bits: 64 for each key, hence 192 for three keys and 128 for two.
const EncrAlgoInfo gEncrAlgoInfo[ENCRYPT_ALOG_CNT] = {
    ENCR_ROW("UNKNOWN", 0, ENCR_NO_PADDING),
    ENCR_ROW("AES128", 128, ENCR_NO_PADDING),
    ENCR_ROW("AES192", 192, ENCR_NO_PADDING),
    ENCR_ROW("AES256", 256, ENCR_NO_PADDING),
    ENCR_ROW("SM4", 128, ENCR_NO_PADDING),
    ENCR_ROW("", 0, ENCR_NO_PADDING),
    ENCR_ROW("", 0, ENCR_NO_PADDING),
    ENCR_ROW("", 0, ENCR_NO_PADDING),
    ENCR_ROW("SM4_CBC", 128, ENCR_PKCS7),
    ENCR_ROW("AES128_CBC", 128, ENCR_NO_PADDING),
    ENCR_ROW("AES128_CBC_PKCS7", 128, ENCR_PKCS7),
    ENCR_ROW("DES_CBC", 64, ENCR_NO_PADDING),
    ENCR_ROW("DES_CBC_PKCS7", 64, ENCR_PKCS7),
    ENCR_ROW("3DES_CBC", 192, ENCR_NO_PADDING),
    ENCR_ROW("3DES_CBC_PKCS7", 192, ENCR_PKCS7),
    ENCR_ROW("3DES_2KEY_CBC", 128, ENCR_NO_PADDING),
    ENCR_ROW("3DES_2KEY_CBC_PKCS7", 128, ENCR_PKCS7),
};

CodResult encrInit(EncryptManager* manager)
{
    // Nothing is written in this case, so the null test in prepare relies on the caller having
    // zeroed the manager.
    if (!oxiEngineIsLoaded()) {
        return 0;
    }
    *manager = EncryptManager{};
    manager->cipherCtx = oxiEvpCipherCtxNew();
    if (manager->cipherCtx == nullptr) {
        return raiseEncryption("init resource");
    }
    return 0;
}

void encrDestroy(EncryptManager* manager)
{
    if (oxiEngineIsLoaded() && manager->cipherCtx != nullptr) {
        oxiEvpCipherCtxFree(manager->cipherCtx);
        // Clearing the pointer makes a second call do nothing.
        manager->cipherCtx = nullptr;
    }
}

CodResult encrEncrypt(EncryptManager* manager, CodUint8 algo, const CodUint8* plain, CodUint8* cipher,
                      CodUint32 plainLen, CodUint32* cipherLen)
{
    return run(manager, algo, true, plain, plainLen, cipher, cipherLen);
}

// The plain side comes first here as in encrEncrypt, so the output buffer and its length stand
// before the input's.
CodResult encrDecrypt(EncryptManager* manager, CodUint8 algo, CodUint8* plain, const CodUint8* cipher,
                      CodUint32* plainLen, CodUint32 cipherLen)
{
    return run(manager, algo, false, cipher, cipherLen, plain, plainLen);
}

CodResult encrCheckAlgo(CodUint32 algo)
{
    // Indexed by algorithm number; slot 0 only fills the place so that 1 to 4 fit directly.
    static constexpr CodUint64 kUsage[] = {OXI_USAGE_NONE, OXI_USAGE_AES128, OXI_USAGE_AES192, OXI_USAGE_AES256,
                                           OXI_USAGE_SM4};
    // The range test has to come first, as it keeps the index inside the five slots. Other numbers
    // return 0 untested, so 0 for number 10 does not show that its cipher exists.
    if (algo >= ENCRYPT_ALGO_AES_128 && algo <= ENCRYPT_ALGO_SM4 && !oxiCheckUsage(kUsage[algo])) {
        COD_RAISE(ERR_OXK_ENCRYPTION_ALGORITHM, "missing or invalid encryption algorithm");
        return -1;
    }
    return 0;
}

CodUint32 encrGetKeySize(CodUint32 algo)
{
    // Number 3 gives 256. A result of 0 also comes from number 0 and the unassigned rows, so it
    // does not tell them from a number out of range.
    return algo < ENCRYPT_ALOG_CNT ? gEncrAlgoInfo[algo].keySize : 0;
}

CodText encrGetAlgoName(CodUint32 algo)
{
    if (algo >= ENCRYPT_ALOG_CNT || gEncrAlgoInfo[algo].name.len == 0) {
        return gEncrAlgoInfo[0].name;
    }
    return gEncrAlgoInfo[algo].name;
}
