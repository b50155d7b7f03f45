/*
 * oxi_engine.cpp
 *    The process-wide operation table, the choice of a back end, and the wrappers.
 *
 * The wrappers pass their arguments to the slot unchanged. An empty slot (no engine initialised
 * yet) records error 512 and gives the operation's failure result rather than a call through null.
 */
#include "security/oxi_engine.h"

#include <errno.h>
#include <sys/random.h>

#include <cstddef>

#include "error/oxi_error_base.h"
#include "security/oxi_crypto.h"
#include "security/oxi_gmssl.h"
#include "security/oxi_hex.h"
#include "security/oxi_pcie.h"
#include "string/oxi_string.h"

// Routes cryptographic calls to whichever back end is installed, through one global struct of
// function pointers. Initialising loads and checks the libraries of the chosen engine, copies one
// of three constant tables over the global one, then works out the state bytes from the result.
// After that a forwarding wrapper costs one null test and one indirect call, while the random-byte
// and SM4 key functions test the loaded byte and fall back on the kernel. Closing calls the unload
// slot and zeroes the struct, which brings back the state before initialisation. Nothing here
// locks, so initialising and closing must not overlap other calls.
static_assert(offsetof(SecurityCallBackSet, loaded) == OXI_SECURITY_SLOT_COUNT * sizeof(void*),
              "56 slots come before the state bytes");
// These three pin single slots, since the total alone would still hold if one slot were added and
// another removed. With 8-byte pointers the state bytes start at 56 * 8 = 448, and these slots lie
// at 248, 264 and 440. Two slots swapped elsewhere would still pass, so keep the numbering in the
// header in step by hand.
static_assert(offsetof(SecurityCallBackSet, evpEncodeBlock) == 31 * sizeof(void*), "slot 31");
static_assert(offsetof(SecurityCallBackSet, md5Init) == 33 * sizeof(void*), "slot 33");
// The last slot has index 56 - 1 = 55, so together with the first assertion this shows that the
// state bytes follow it directly.
static_assert(offsetof(SecurityCallBackSet, checkUsage) == 55 * sizeof(void*), "slot 55");

// Static storage makes this all zero before any code runs: every slot is null and loaded is false.
// The wrappers and the close function rely on that to recognise that no engine is present.
SecurityCallBackSet gSecurityCbSet;
// Indexed by EncryptEngineType, so the order must follow the enum. The enum's end marker sets the
// size: a new engine id without a name here would leave a null entry that oxiGetEngineTypeByName
// would then pass to the comparison.
const CodChar* const gEngineName[__ENCRYPT_ENGINE_TYPE__] = {"", "OPENSSL", "GMSSL", "PCIE"};
// Indexed by EncryptMode, in the order of its values 0, 1 and 2. The extern declarations in the
// header give both name arrays external linkage, which a const object at namespace scope would
// otherwise lack in C++.
const CodChar* const gEncryptModeName[__ENCRYPT_MODE_COUNT__] = {"UNKNOWN", "PLAIN", "ENCRYPT"};

namespace {

// The OpenSSL back end; designated initialisers keep the slot order checked by the compiler.
constexpr SecurityCallBackSet kOpenSslOps = {
    .aesEncrypt = oxiCryptoAesEncrypt,
    .aesDecrypt = oxiCryptoAesDecrypt,
    .aesGenkey = oxiCryptoAesGenKey,
    .sha256TextBySalt = oxiCryptoSha256TextBySalt,
    .sha256Text = oxiCryptoSha256Text,
    .sha256StrBySalt = oxiCryptoSha256StrBySalt,
    .sha256Str = oxiCryptoSha256Str,
    .sm3TextBySalt = oxiCryptoSm3TextBySalt,
    .sm3Text = oxiCryptoSm3Text,
    .sm3StrBySalt = oxiCryptoSm3StrBySalt,
    .sha1 = oxiCryptoSha1,
    .errMessage = oxiCryptoErrMessage,
    .evpCipherctxNew = oxiCryptoEvpCipherCtxNew,
    .evpCipherctxFree = oxiCryptoEvpCipherCtxFree,
    .evpCipherctxReset = oxiCryptoEvpCipherCtxReset,
    .evpEncryptInitEx = oxiCryptoEvpEncryptInitEx,
    .evpDecryptInitEx = oxiCryptoEvpDecryptInitEx,
    .evpCipherCtxSetPadding = oxiCryptoEvpCipherCtxSetPadding,
    .evpEncryptUpdate = oxiCryptoEvpEncryptUpdate,
    .evpDecryptUpdate = oxiCryptoEvpDecryptUpdate,
    .evpEncryptFinalEx = oxiCryptoEvpEncryptFinalEx,
    .evpDecryptFinalEx = oxiCryptoEvpDecryptFinalEx,
    .evpAes128Ctr = oxiCryptoEvpAes128Ctr,
    .evpAes128Cbc = oxiCryptoEvpAes128Cbc,
    .evpAes192Ctr = oxiCryptoEvpAes192Ctr,
    .evpAes256Ctr = oxiCryptoEvpAes256Ctr,
    .evpSm4Ctr = oxiCryptoEvpSm4Ctr,
    .evpSm4Cbc = oxiCryptoEvpSm4Cbc,
    .evpDesCbc = oxiCryptoEvpDesCbc,
    .evpDesEde3Cbc = oxiCryptoEvpDesEde3Cbc,
    .evpDesEdeCbc = oxiCryptoEvpDesEdeCbc,
    .evpEncodeBlock = oxiCryptoEvpEncodeBlock,
    .evpDecodeBlock = oxiCryptoEvpDecodeBlock,
    .md5Init = oxiCryptoMd5Init,
    .md5Update = oxiCryptoMd5Update,
    .md5Final = oxiCryptoMd5Final,
    .closeLib = oxiCryptoClose,
    .verifyUkey = oxiCryptoVerifyForUkeySign,
    .sm4CbcEncrypt = oxiCryptoSM4CBCEncrypt,
    .sm4CbcDecrypt = oxiCryptoSM4CBCDecrypt,
    .loadUkeyPubKey = oxiCryptoLoadPublicKeyFile,
    .genRandom = oxiCryptoGenRandom,
    .sm4GenKey = oxiCryptoSM4GenKey,
    .sm3HmacCtxNew = oxiCryptoSm3HmacCtxNew,
    .sm3HmacInitEx = oxiCryptoSm3HmacInitEx,
    .sm3HmacUpdate = oxiCryptoSm3HmacUpdate,
    .sm3HmacFinal = oxiCryptoSm3HmacFinal,
    .sm3HmacCtxFree = oxiCryptoSm3HmacCtxFree,
    .genSm3Hash = oxiCryptoGenSm3Hash,
    .genSm3Hmac = oxiCryptoGenSm3Hmac,
    .genSm2Key = oxiCryptoGenSm2Key,
    .sm2Sign = oxiCryptoSm2Sign,
    .sm2Verify = oxiCryptoSm2Verify,
    .sm2Encrypt = oxiCryptoSm2Encrypt,
    .sm2Decrypt = oxiCryptoSm2Decrypt,
    .checkUsage = oxiCryptoCheckUsage,
    .loaded = COD_FALSE,
    .engineType = 0,
    .encryptMode = 0,
    .algoInfo = 0,
};

// The GmSSL back end.
constexpr SecurityCallBackSet kGmsslOps = {
    .aesEncrypt = oxiGmsslAesEncrypt,
    .aesDecrypt = oxiGmsslAesDecrypt,
    .aesGenkey = oxiGmsslAesGenKey,
    .sha256TextBySalt = oxiGmsslSha256TextBySalt,
    .sha256Text = oxiGmsslSha256Text,
    .sha256StrBySalt = oxiGmsslSha256StrBySalt,
    .sha256Str = oxiGmsslSha256Str,
    .sm3TextBySalt = oxiGmsslSm3TextBySalt,
    .sm3Text = oxiGmsslSm3Text,
    .sm3StrBySalt = oxiGmsslSm3StrBySalt,
    .sha1 = oxiGmsslSha1,
    .errMessage = oxiGmsslErrMessage,
    .evpCipherctxNew = oxiGmsslEvpCipherCtxNew,
    .evpCipherctxFree = oxiGmsslEvpCipherCtxFree,
    .evpCipherctxReset = oxiGmsslEvpCipherCtxReset,
    .evpEncryptInitEx = oxiGmsslEvpEncryptInitEx,
    .evpDecryptInitEx = oxiGmsslEvpDecryptInitEx,
    .evpCipherCtxSetPadding = oxiGmsslEvpCipherCtxSetPadding,
    .evpEncryptUpdate = oxiGmsslEvpEncryptUpdate,
    .evpDecryptUpdate = oxiGmsslEvpDecryptUpdate,
    .evpEncryptFinalEx = oxiGmsslEvpEncryptFinalEx,
    .evpDecryptFinalEx = oxiGmsslEvpDecryptFinalEx,
    .evpAes128Ctr = oxiGmsslEvpAes128Ctr,
    .evpAes128Cbc = oxiGmsslEvpAes128Cbc,
    .evpAes192Ctr = oxiGmsslEvpAes192Ctr,
    .evpAes256Ctr = oxiGmsslEvpAes256Ctr,
    .evpSm4Ctr = oxiGmsslEvpSm4Ctr,
    .evpSm4Cbc = oxiGmsslEvpSm4Cbc,
    .evpDesCbc = oxiGmsslEvpDesCbc,
    .evpDesEde3Cbc = oxiGmsslEvpDesEde3Cbc,
    .evpDesEdeCbc = oxiGmsslEvpDesEdeCbc,
    .evpEncodeBlock = oxiGmsslEvpEncodeBlock,
    .evpDecodeBlock = oxiGmsslEvpDecodeBlock,
    .md5Init = oxiGmsslMd5Init,
    .md5Update = oxiGmsslMd5Update,
    .md5Final = oxiGmsslMd5Final,
    .closeLib = oxiGmsslClose,
    .verifyUkey = oxiGmsslVerifyForUkeySign,
    .sm4CbcEncrypt = oxiGmsslSM4CBCEncrypt,
    .sm4CbcDecrypt = oxiGmsslSM4CBCDecrypt,
    .loadUkeyPubKey = oxiGmsslLoadPublicKeyFile,
    .genRandom = oxiGmsslGenRandom,
    .sm4GenKey = oxiGmsslSM4GenKey,
    .sm3HmacCtxNew = oxiGmsslSm3HmacCtxNew,
    .sm3HmacInitEx = oxiGmsslSm3HmacInitEx,
    .sm3HmacUpdate = oxiGmsslSm3HmacUpdate,
    .sm3HmacFinal = oxiGmsslSm3HmacFinal,
    .sm3HmacCtxFree = oxiGmsslSm3HmacCtxFree,
    .genSm3Hash = oxiGmsslGenSm3Hash,
    .genSm3Hmac = oxiGmsslGenSm3Hmac,
    .genSm2Key = oxiGmsslGenSm2Key,
    .sm2Sign = oxiGmsslSm2Sign,
    .sm2Verify = oxiGmsslSm2Verify,
    .sm2Encrypt = oxiGmsslSm2Encrypt,
    .sm2Decrypt = oxiGmsslSm2Decrypt,
    .checkUsage = oxiGmsslCheckUsage,
    .loaded = COD_FALSE,
    .engineType = 0,
    .encryptMode = 0,
    .algoInfo = 0,
};

// The PCIe card back end.
constexpr SecurityCallBackSet kPcieOps = {
    .aesEncrypt = oxiPcieAesEncrypt,
    .aesDecrypt = oxiPcieAesDecrypt,
    .aesGenkey = oxiPcieAesGenKey,
    .sha256TextBySalt = oxiPcieSha256TextBySalt,
    .sha256Text = oxiPcieSha256Text,
    .sha256StrBySalt = oxiPcieSha256StrBySalt,
    .sha256Str = oxiPcieSha256Str,
    .sm3TextBySalt = oxiPcieSm3TextBySalt,
    .sm3Text = oxiPcieSm3Text,
    .sm3StrBySalt = oxiPcieSm3StrBySalt,
    .sha1 = oxiPcieSha1,
    .errMessage = oxiPcieErrMessage,
    .evpCipherctxNew = oxiPcieEvpCipherCtxNew,
    .evpCipherctxFree = oxiPcieEvpCipherCtxFree,
    .evpCipherctxReset = oxiPcieEvpCipherCtxReset,
    .evpEncryptInitEx = oxiPcieEvpEncryptInitEx,
    .evpDecryptInitEx = oxiPcieEvpDecryptInitEx,
    .evpCipherCtxSetPadding = oxiPcieEvpCipherCtxSetPadding,
    .evpEncryptUpdate = oxiPcieEvpEncryptUpdate,
    .evpDecryptUpdate = oxiPcieEvpDecryptUpdate,
    .evpEncryptFinalEx = oxiPcieEvpEncryptFinalEx,
    .evpDecryptFinalEx = oxiPcieEvpDecryptFinalEx,
    .evpAes128Ctr = oxiPcieEvpAes128Ctr,
    .evpAes128Cbc = oxiPcieEvpAes128Cbc,
    .evpAes192Ctr = oxiPcieEvpAes192Ctr,
    .evpAes256Ctr = oxiPcieEvpAes256Ctr,
    .evpSm4Ctr = oxiPcieEvpSm4Ctr,
    .evpSm4Cbc = oxiPcieEvpSm4Cbc,
    .evpDesCbc = oxiPcieEvpDesCbc,
    .evpDesEde3Cbc = oxiPcieEvpDesEde3Cbc,
    .evpDesEdeCbc = oxiPcieEvpDesEdeCbc,
    .evpEncodeBlock = oxiPcieEvpEncodeBlock,
    .evpDecodeBlock = oxiPcieEvpDecodeBlock,
    .md5Init = oxiPcieMd5Init,
    .md5Update = oxiPcieMd5Update,
    .md5Final = oxiPcieMd5Final,
    .closeLib = oxiPcieClose,
    .verifyUkey = oxiPcieVerifyForUkeySign,
    .sm4CbcEncrypt = oxiPcieSM4CBCEncrypt,
    .sm4CbcDecrypt = oxiPcieSM4CBCDecrypt,
    .loadUkeyPubKey = oxiPcieLoadPublicKeyFile,
    .genRandom = oxiPcieGenRandom,
    .sm4GenKey = oxiPcieSM4GenKey,
    .sm3HmacCtxNew = oxiPcieSm3HmacCtxNew,
    .sm3HmacInitEx = oxiPcieSm3HmacInitEx,
    .sm3HmacUpdate = oxiPcieSm3HmacUpdate,
    .sm3HmacFinal = oxiPcieSm3HmacFinal,
    .sm3HmacCtxFree = oxiPcieSm3HmacCtxFree,
    .genSm3Hash = oxiPcieGenSm3Hash,
    .genSm3Hmac = oxiPcieGenSm3Hmac,
    .genSm2Key = oxiPcieGenSm2Key,
    .sm2Sign = oxiPcieSm2Sign,
    .sm2Verify = oxiPcieSm2Verify,
    .sm2Encrypt = oxiPcieSm2Encrypt,
    .sm2Decrypt = oxiPcieSm2Decrypt,
    .checkUsage = oxiPcieCheckUsage,
    .loaded = COD_FALSE,
    .engineType = 0,
    .encryptMode = 0,
    .algoInfo = 0,
};

// A template because the slots have many different function pointer types, and all of them need
// the same null test. It looks at the slot itself and not at the loaded byte.
template <typename Slot>
bool slotReady(Slot slot)
{
    // The success path records nothing and leaves the caller's error state alone.
    if (slot != nullptr) {
        return true;
    }
    // The text says "crypto" whichever engine was wanted, because with an empty slot there is no
    // back end to name.
    COD_RAISE(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library %s", "crypto");
    return false;
}

// A back end whose library is missing: choosing it fails with the library named.
CodResult backEndMissing(const char* library)
{
    // Returns -1 itself, so that a branch of the initialiser can record the error and leave in one
    // return statement.
    COD_RAISE(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library %s", library);
    return -1;
}

// Asks the libraries themselves and not the table, so it can be used both before the table is
// filled and after. Any type other than 1 or 2 counts as the card, matching the last branch of
// oxiEncryptEngineInit.
CodBool oxiChildEngineLoaded(CodUint8 type)
{
    if (type == ENCRYPT_ENGINE_SSL) {
        return oxiCryptoIsLoaded();
    }
    if (type == ENCRYPT_ENGINE_GMSSL) {
        return oxiGmsslIsLoaded();
    }
    // The card leaves the CTR ciphers and Base64 to OpenSSL.
    return oxiCryptoIsLoaded() && oxiPcieIsLoaded();
}

// Installs a back end's operations without touching the state bytes. The constant tables carry
// zeros there, so a plain copy would clear loaded and the mode while initialisation is still under
// way; the caller sets the new values afterwards.
void fillSlots(const SecurityCallBackSet& ops)
{
    CodBool loaded = gSecurityCbSet.loaded;
    CodUint8 engineType = gSecurityCbSet.engineType;
    CodUint8 encryptMode = gSecurityCbSet.encryptMode;
    CodUint8 algoInfo = gSecurityCbSet.algoInfo;
    // Copies the whole struct, state bytes included, which is why they are saved above and put
    // back below. The copy is not atomic: a thread calling a wrapper meanwhile could meet slots
    // from two different back ends.
    gSecurityCbSet = ops;
    gSecurityCbSet.loaded = loaded;
    gSecurityCbSet.engineType = engineType;
    gSecurityCbSet.encryptMode = encryptMode;
    gSecurityCbSet.algoInfo = algoInfo;
}

// Fills buf with count bytes from the kernel, for use when no engine is loaded. A count of 0
// succeeds without a system call. On failure the front of buf may already have been written, so
// its content must not be used.
CodResult kernelRandom(CodUint8* buf, CodSize count)
{
    while (count > 0) {
        // With flags 0 the call waits until the kernel's random pool has been seeded, which can
        // matter early in system start-up. It may also return fewer bytes than asked for.
        ssize_t n = getrandom(buf, count, 0);
        if (n < 0) {
            // A signal arriving before any byte was delivered is no failure; the same request is
            // simply made again.
            if (errno == EINTR) {
                continue;
            }
            COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "getrandom", errno);
            return -1;
        }
        // Moves past what was delivered and asks for the rest. If 600 bytes were wanted and 256
        // came, buf advances by 256 and the next round asks for 344.
        buf += n;
        count -= static_cast<CodSize>(n);
    }
    return 0;
}

}  // namespace

// Each branch loads its libraries, checks them and only then calls fillSlots, so every early
// return leaves the previous table and state bytes in place. Keep any new check ahead of fillSlots
// to preserve this.
CodResult oxiEncryptEngineInit(CodUint8 type)
{
    // All three conditions are needed. In a zeroed table engineType is 0, so type 0 would match on
    // that alone; the loaded byte shows that an engine was really installed, and the first test
    // confirms that its libraries are still there.
    if (oxiChildEngineLoaded(type) && gSecurityCbSet.loaded && gSecurityCbSet.engineType == type) {
        return 0;
    }
    if (type == ENCRYPT_ENGINE_SSL) {
        if (oxiLibCryptoInit() != 0) {
            guardErrorCode();
            return -1;
        }
        // Fail closed: without the library, passwords would travel and be stored as their text.
        if (oxiCryptoCheckForSSL() != 0) {
            return -1;
        }
        // From here on the slots belong to the new back end, while the state bytes still hold
        // their old values until the common code below the branches sets them.
        fillSlots(kOpenSslOps);
    } else if (type == ENCRYPT_ENGINE_GMSSL) {
        // libcrypto is optional here (only the SM4-CBC usage check asks it); GmSSL is not.
        CodError savedCode = codGetErrorCode();
        // Together with the code and position, this takes a snapshot of the caller's error state
        // before an attempt that is allowed to fail.
        CodUint32 savedDepth = codGetErrorStackDepth();
        CodTextPos savedPos = codGetErrorPos();
        if (oxiLibCryptoInit() != 0) {
            // Puts the snapshot back, so that a missing libcrypto leaves no error behind an
            // initialisation that may still succeed, and an error recorded earlier by the caller
            // is not replaced.
            codRestoreError(savedCode, savedDepth, savedPos);
        }
        if (oxiLibGmsslInit() != 0) {
            return -1;
        }
        // Fail closed as for OpenSSL: without GmSSL nothing would be enciphered.
        if (!oxiGmsslIsLoaded()) {
            // A zero result from oxiLibGmsslInit is not taken as proof that the library is there,
            // so the loaded state is asked for separately before the table is changed.
            return backEndMissing("gmssl");
        }
        fillSlots(kGmsslOps);
    } else {
        // Required here, unlike in the GmSSL branch, because the card's engine depends on OpenSSL
        // for part of its operations.
        if (oxiLibCryptoInit() != 0) {
            guardErrorCode();
            return -1;
        }
        // Evaluated left to right: the card's library is not tried when the libcrypto check has
        // already failed.
        if (oxiCryptoCheckForSSL() != 0 || oxiLibPcieInit() != 0) {
            return -1;
        }
        // Fail closed as for the other back ends.
        if (!oxiPcieIsLoaded()) {
            return backEndMissing("pcie");
        }
        fillSlots(kPcieOps);
    }
    // Must come before the mode, which is worked out from it. Setting it after fillSlots also
    // means that code choosing by this byte on a first initialisation sees it true only once the
    // slots are in place.
    gSecurityCbSet.loaded = oxiChildEngineLoaded(type);
    // Stores the type exactly as given. A value other than 1, 2 or 3 selects the card but is kept
    // unchanged, and a repeated call with that same value then matches the early return.
    gSecurityCbSet.engineType = type;
    gSecurityCbSet.encryptMode = gSecurityCbSet.loaded ? ENCRYPT_ENCRYPTION : ENCRYPT_PLAIN;
    // Collects the PersistInfo bits. These are numbered differently from the usage bits (SM4 is 2
    // here and 8 there), so each one is set by its own query. An engine with SM3 and AES but
    // without SM4 ends with 1 | 4 = 5.
    CodUint8 algo = OXI_PERSIST_NONE;
    // Called straight through the slot without a null test, because each of the three tables
    // supplies checkUsage and one of them has just been copied in.
    if (gSecurityCbSet.checkUsage(OXI_USAGE_SM3_HASH)) {
        algo |= OXI_PERSIST_SM3;
    }
    if (gSecurityCbSet.checkUsage(OXI_USAGE_SM4)) {
        algo |= OXI_PERSIST_SM4;
    }
    // One query for 16 | 32 | 64 = 112. The slot answers true only when every named algorithm is
    // available, so lacking a single key size leaves the AES bit clear.
    if (gSecurityCbSet.checkUsage(OXI_USAGE_AES128 | OXI_USAGE_AES192 | OXI_USAGE_AES256)) {
        // In spite of its prefix this constant belongs to PersistInfo, with value 4. OxiUsageInfo
        // uses the same value for SM4-CBC, so the two sets must not be mixed.
        algo |= OXI_USAGE_AES;
    }
    gSecurityCbSet.algoInfo = algo;
    return 0;
}

// Searches the name table and returns the index of the match, so "gmssl" gives 2. A null name
// matches nothing and gives 0.
CodInt32 oxiGetEngineTypeByName(const CodChar* name)
{
    // Starts at 1 because entry 0 stands for the unknown engine, which is also the result when the
    // loop ends without a match.
    for (CodInt32 id = ENCRYPT_ENGINE_SSL; id < __ENCRYPT_ENGINE_TYPE__; id++) {
        // ASCII letters only: strcasecmp would follow the host program's locale ("pcie" is not
        // "PCIE" under a Turkish one).
        if (name != nullptr && codStrCompare(name, gEngineName[id], CASE_INS) == 0) {
            return id;
        }
    }
    return ENCRYPT_ENGINE_UNKNOWN;
}

// Gives the type passed to the last successful initialisation, or 0 before the first one and after
// a close.
CodInt32 oxiGetEngineType(void)
{
    return gSecurityCbSet.engineType;
}

CodBool oxiEngineIsLoaded(void)
{
    return gSecurityCbSet.loaded;
}

void oxiEncryptEngineClose(void)
{
    // Also protects the call below: in a zeroed table closeLib is null. A second close in a row
    // therefore does nothing.
    if (!gSecurityCbSet.loaded) {
        return;
    }
    // Must run before the table is cleared, since clearing it wipes the pointer being called.
    gSecurityCbSet.closeLib();
    // Empties the slots and the state bytes together. Later calls to the forwarding wrappers fail
    // with an error, while oxiGenRandom and oxiSM4GenKey go over to the kernel.
    gSecurityCbSet = SecurityCallBackSet{};
}

CodUint8 oxiGetEncryptMode(void)
{
    return gSecurityCbSet.encryptMode;
}

// Returns the bits worked out once during initialisation; the back end is not asked again.
CodUint8 oxiGetEncryptAlgoInfo(void)
{
    return gSecurityCbSet.algoInfo;
}

// Compares a mode supplied by the caller with that of the engine. Before any initialisation the
// engine's mode is 0, so only mode 0 passes: mode 1 is then refused with "expect UNKNOWN, but
// actual PLAIN".
CodResult oxiVerifyEncryptMode(CodUint8 mode)
{
    if (mode == ENCRYPT_UNKNOWN || mode == gSecurityCbSet.encryptMode) {
        return 0;
    }
    // The mode can be any byte value, so it is checked against the array size first. A mode of 7
    // is reported as "UNKNOWN" instead of reading beyond the three names.
    const char* actual = mode < __ENCRYPT_MODE_COUNT__ ? gEncryptModeName[mode] : "UNKNOWN";
    const char* expect =
        gSecurityCbSet.encryptMode < __ENCRYPT_MODE_COUNT__ ? gEncryptModeName[gSecurityCbSet.encryptMode] : "UNKNOWN";
    COD_RAISE(ERR_CMM_ENCRYPT_MODE, "encrypt mode mismatched, expect %s, but actual %s", expect, actual);
    return -1;
}

// Turns each persisted bit into the matching usage query and stops at the first one the engine
// cannot meet. With algoInfo 0 it succeeds even without an engine; with any of the three known
// bits set and no engine it fails, since oxiCheckUsage then answers false.
CodResult oxiVerifyPersistAlgoInfo(CodUint8 algoInfo)
{
    // One row per persisted bit: the bit to test in algoInfo, the usage bits to ask the engine
    // about, and the words for the error message.
    struct Need {
        CodUint8 bit;
        CodUint64 usage;
        const char* lack;
    };
    // Must agree with the queries in oxiEncryptEngineInit, so that an engine accepts the very bits
    // it reported. The row order decides which lack is named when there are several.
    static constexpr Need kNeeds[] = {
        {OXI_PERSIST_SM3, OXI_USAGE_SM3_HASH, "lack sm3"},
        {OXI_PERSIST_SM4, OXI_USAGE_SM4, "lack sm4"},
        {OXI_USAGE_AES, OXI_USAGE_AES128 | OXI_USAGE_AES192 | OXI_USAGE_AES256, "lack aes"},
    };
    for (const Need& need : kNeeds) {
        // Bits that are not set cost no query. For algoInfo 6 on an engine without SM4, the SM3
        // row is skipped, the SM4 row asks for usage 8 and fails with "lack sm4", and AES is not
        // reached.
        if ((algoInfo & need.bit) != 0 && !oxiCheckUsage(need.usage)) {
            COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "check supported algorithm", need.lack);
            return -1;
        }
    }
    return 0;
}

// Unlike the forwarding wrappers it records no error when there is no engine, because false is a
// normal answer to this question.
CodBool oxiCheckUsage(CodUint64 usage)
{
    // An empty slot means no engine: nothing is available.
    return gSecurityCbSet.checkUsage != nullptr ? gSecurityCbSet.checkUsage(usage) : COD_FALSE;
}

// Chooses by the loaded byte and not by the slot, so random bytes can be had before initialisation
// and after a close. When an engine is loaded its failure is returned as it is; the kernel is not
// tried as a second source.
CodResult oxiGenRandom(CodUint8* buf, CodUint32 count)
{
    if (gSecurityCbSet.loaded) {
        return gSecurityCbSet.genRandom(buf, count);
    }
    return kernelRandom(buf, count);
}

CodResult oxiSM4GenKey(CodChar* key)
{
    if (gSecurityCbSet.loaded) {
        return gSecurityCbSet.sm4GenKey(key);
    }
    // 16 bytes are the 128-bit SM4 key. Each becomes two hex characters, hence the 32 characters
    // written to key.
    CodUint8 bytes[16];
    // Returns before the conversion, so key is left unwritten when the kernel gives no random
    // bytes.
    if (kernelRandom(bytes, sizeof(bytes)) != 0) {
        return -1;
    }
    oxiConvertHex(bytes, key, sizeof(bytes));
    return 0;
}

// One forwarding wrapper per slot; fail is what an empty slot gives.
#define OXI_ENGINE_WRAP(ret, fail, wrapper, slot, params, args) \
    ret wrapper params                                          \
    {                                                           \
        return slotReady(gSecurityCbSet.slot) ? gSecurityCbSet.slot args : (fail); \
    }

// The parameter and argument lists stand in parentheses so that their commas pass as one macro
// argument. The failure value follows the result type: -1 for CodResult, 0 where 1 means success,
// null for handles. The Base64 pair uses -1 because it returns a length, and 0 is a valid length
// for empty input. Several slots share one signature, such as sha256StrBySalt and sm3StrBySalt, so
// the compiler would accept the wrong slot name; check each new line by eye.
OXI_ENGINE_WRAP(CodResult, -1, oxiAesEncrypt, aesEncrypt,
                (const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out, CodUint32* outSize),
                (key, raw, rawSize, out, outSize))
OXI_ENGINE_WRAP(CodResult, -1, oxiAesDecrypt, aesDecrypt,
                (const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out, CodUint32* outSize),
                (key, enc, encSize, out, outSize))
OXI_ENGINE_WRAP(CodResult, -1, oxiAesGenKey, aesGenkey, (CodChar * key), (key))
OXI_ENGINE_WRAP(CodResult, -1, oxiSha256TextBySalt, sha256TextBySalt,
                (const CodText* plain, const CodText* salt, CodChar* out), (plain, salt, out))
OXI_ENGINE_WRAP(CodResult, -1, oxiSha256Text, sha256Text, (const CodText* text, CodChar* digest, CodChar* salt),
                (text, digest, salt))
OXI_ENGINE_WRAP(CodResult, -1, oxiSha256StrBySalt, sha256StrBySalt,
                (const CodChar* plain, const CodChar* salt, CodChar* out), (plain, salt, out))
OXI_ENGINE_WRAP(CodResult, -1, oxiSha256Str, sha256Str,
                (const CodUint8* data, CodUint32 len, CodUint8* out, CodUint32* outLen), (data, len, out, outLen))
OXI_ENGINE_WRAP(CodResult, -1, oxiSm3TextBySalt, sm3TextBySalt,
                (const CodText* plain, const CodText* salt, CodChar* out), (plain, salt, out))
OXI_ENGINE_WRAP(CodResult, -1, oxiSm3Text, sm3Text, (const CodText* text, CodChar* digest, CodChar* salt),
                (text, digest, salt))
OXI_ENGINE_WRAP(CodResult, -1, oxiSm3StrBySalt, sm3StrBySalt,
                (const CodChar* plain, const CodChar* salt, CodChar* out), (plain, salt, out))
OXI_ENGINE_WRAP(CodResult, -1, oxiSha1, sha1, (const CodUint8* data, CodSize len, CodUint8* out), (data, len, out))
OXI_ENGINE_WRAP(const CodChar*, "security lib not loaded", oxiErrMessage, errMessage, (void), ())
OXI_ENGINE_WRAP(OXI_EVP_CIPHER_CTX, nullptr, oxiEvpCipherCtxNew, evpCipherctxNew, (void), ())
OXI_ENGINE_WRAP(CodResult, -1, oxiEvpCipherCtxReset, evpCipherctxReset, (OXI_EVP_CIPHER_CTX ctx), (ctx))
OXI_ENGINE_WRAP(CodInt32, 0, oxiEvpEncryptInitEx, evpEncryptInitEx,
                (OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine, const CodUint8* key,
                 const CodUint8* iv),
                (ctx, cipher, engine, key, iv))
OXI_ENGINE_WRAP(CodInt32, 0, oxiEvpDecryptInitEx, evpDecryptInitEx,
                (OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine, const CodUint8* key,
                 const CodUint8* iv),
                (ctx, cipher, engine, key, iv))
OXI_ENGINE_WRAP(CodInt32, 0, oxiEvpCipherCtxSetPadding, evpCipherCtxSetPadding, (OXI_EVP_CIPHER_CTX ctx, CodInt32 pad),
                (ctx, pad))
OXI_ENGINE_WRAP(CodInt32, 0, oxiEvpEncryptUpdate, evpEncryptUpdate,
                (OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen, const CodUint8* in, CodInt32 inLen),
                (ctx, out, outLen, in, inLen))
OXI_ENGINE_WRAP(CodInt32, 0, oxiEvpDecryptUpdate, evpDecryptUpdate,
                (OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen, const CodUint8* in, CodInt32 inLen),
                (ctx, out, outLen, in, inLen))
OXI_ENGINE_WRAP(CodResult, -1, oxiEvpEncryptFinalEx, evpEncryptFinalEx,
                (OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen), (ctx, out, outLen))
OXI_ENGINE_WRAP(CodResult, -1, oxiEvpDecryptFinalEx, evpDecryptFinalEx,
                (OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen), (ctx, out, outLen))
OXI_ENGINE_WRAP(OXI_EVP_CIPHER, nullptr, oxiEvpAes128Ctr, evpAes128Ctr, (void), ())
OXI_ENGINE_WRAP(OXI_EVP_CIPHER, nullptr, oxiEvpAes128Cbc, evpAes128Cbc, (void), ())
OXI_ENGINE_WRAP(OXI_EVP_CIPHER, nullptr, oxiEvpAes192Ctr, evpAes192Ctr, (void), ())
OXI_ENGINE_WRAP(OXI_EVP_CIPHER, nullptr, oxiEvpAes256Ctr, evpAes256Ctr, (void), ())
OXI_ENGINE_WRAP(OXI_EVP_CIPHER, nullptr, oxiEvpSm4Ctr, evpSm4Ctr, (void), ())
OXI_ENGINE_WRAP(OXI_EVP_CIPHER, nullptr, oxiEvpSm4Cbc, evpSm4Cbc, (void), ())
OXI_ENGINE_WRAP(OXI_EVP_CIPHER, nullptr, oxiEvpDesCbc, evpDesCbc, (void), ())
OXI_ENGINE_WRAP(OXI_EVP_CIPHER, nullptr, oxiEvpDesEde3Cbc, evpDesEde3Cbc, (void), ())
OXI_ENGINE_WRAP(OXI_EVP_CIPHER, nullptr, oxiEvpDesEdeCbc, evpDesEdeCbc, (void), ())
OXI_ENGINE_WRAP(CodInt32, -1, oxiEvpEncodeBlock, evpEncodeBlock, (CodUint8 * t, const CodUint8* f, CodInt32 dlen),
                (t, f, dlen))
OXI_ENGINE_WRAP(CodInt32, -1, oxiEvpDecodeBlock, evpDecodeBlock, (CodUint8 * t, const CodUint8* f, CodInt32 dlen),
                (t, f, dlen))
OXI_ENGINE_WRAP(CodInt32, 0, oxiMd5Init, md5Init, (OXI_MD5_CTX c), (c))
OXI_ENGINE_WRAP(CodInt32, 0, oxiMd5Update, md5Update, (OXI_MD5_CTX c, const void* data, CodSize len), (c, data, len))
OXI_ENGINE_WRAP(CodInt32, 0, oxiMd5Final, md5Final, (CodUint8 * md, OXI_MD5_CTX c), (md, c))
OXI_ENGINE_WRAP(CodResult, -1, oxiVerifyForUkeySign, verifyUkey,
                (const OxiECCrefPublicKey* key, const CodUint8* data, CodUint32 len, const OxiECCSignature* signature),
                (key, data, len, signature))
OXI_ENGINE_WRAP(CodResult, -1, oxiSM4CBCEncrypt, sm4CbcEncrypt,
                (const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out, CodUint32* outSize),
                (key, raw, rawSize, out, outSize))
OXI_ENGINE_WRAP(CodResult, -1, oxiSM4CBCDecrypt, sm4CbcDecrypt,
                (const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out, CodUint32* outSize),
                (key, enc, encSize, out, outSize))
OXI_ENGINE_WRAP(CodResult, -1, oxiLoadPublicKeyFile, loadUkeyPubKey, (const CodChar* path, OxiECCrefPublicKey* key),
                (path, key))
OXI_ENGINE_WRAP(CodResult, -1, oxiSm3HmacCtxNew, sm3HmacCtxNew, (OXI_HMAC_CTX * ctx), (ctx))
OXI_ENGINE_WRAP(CodResult, -1, oxiSm3HmacInitEx, sm3HmacInitEx,
                (OXI_HMAC_CTX ctx, const CodUint8* key, CodUint32 keyLen), (ctx, key, keyLen))
OXI_ENGINE_WRAP(CodResult, -1, oxiSm3HmacUpdate, sm3HmacUpdate,
                (OXI_HMAC_CTX ctx, const CodUint8* data, CodUint32 len), (ctx, data, len))
OXI_ENGINE_WRAP(CodResult, -1, oxiSm3HmacFinal, sm3HmacFinal, (OXI_HMAC_CTX ctx, CodUint8* out, CodUint32* outLen),
                (ctx, out, outLen))
OXI_ENGINE_WRAP(CodResult, -1, oxiGenSm3Hash, genSm3Hash, (const CodText* text, CodChar* out), (text, out))
OXI_ENGINE_WRAP(CodResult, -1, oxiGenSm3Hmac, genSm3Hmac, (const CodText* text, const CodText* key, CodChar* out),
                (text, key, out))
OXI_ENGINE_WRAP(CodResult, -1, oxiGenSm2Key, genSm2Key, (CodChar * publicKey, CodChar* privateKey),
                (publicKey, privateKey))
OXI_ENGINE_WRAP(CodResult, -1, oxiSm2SignDigest, sm2Sign,
                (const CodText* data, const CodText* privateKey, const CodText* publicKey, const CodText* signerId,
                 CodChar* signature, CodUint32* signatureLen),
                (data, privateKey, publicKey, signerId, signature, signatureLen))
OXI_ENGINE_WRAP(CodResult, -1, oxiSm2VerifyDigest, sm2Verify,
                (const CodText* data, const CodText* publicKey, const CodText* signature, const CodText* signerId),
                (data, publicKey, signature, signerId))
OXI_ENGINE_WRAP(CodResult, -1, oxiSm2Encrypt, sm2Encrypt,
                (const CodUint8* publicKey, const CodUint8* raw, CodSize rawSize, CodUint8* out, CodSize* outSize),
                (publicKey, raw, rawSize, out, outSize))
OXI_ENGINE_WRAP(CodResult, -1, oxiSm2Decrypt, sm2Decrypt,
                (const CodUint8* privateKey, CodUint8* raw, CodSize* rawSize, const CodUint8* enc, CodSize encSize),
                (privateKey, raw, rawSize, enc, encSize))

void oxiEvpCipherCtxFree(OXI_EVP_CIPHER_CTX ctx)
{
    // Written out because the macro returns a value and this slot returns none. Free a context
    // under the engine that created it and before that engine is closed: afterwards the slot is
    // empty, and the call only records an error and leaves ctx allocated.
    if (slotReady(gSecurityCbSet.evpCipherctxFree)) {
        gSecurityCbSet.evpCipherctxFree(ctx);
    }
}

void oxiSm3HmacCtxFree(OXI_HMAC_CTX ctx)
{
    // Follows the same pattern and the same rule of order: HMAC contexts must be freed before the
    // engine that made them is closed or replaced.
    if (slotReady(gSecurityCbSet.sm3HmacCtxFree)) {
        gSecurityCbSet.sm3HmacCtxFree(ctx);
    }
}
