/*
 * oxi_crypto.cpp
 *    Loading libcrypto into the back end's table, its life cycle, the usage check, error texts,
 *    and the back end's Base64 and MD5 operations.
 */
#include "security/oxi_crypto.h"

#include <iterator>

#include "error/oxi_error_base.h"
#include "oxi_inc.h"
#include "security/oxi_crypto_internal.h"
#include "security/oxi_hex.h"
#include "security/oxi_pkcs12.h"
#include "utils/oxi_dl.h"
#include "utils/oxi_lib_syms_internal.h"

// Binds libcrypto functions by name into one shared table, gCbSet, which the back end's calls go
// through. oxiLibCryptoInit opens the library; the version check must run before the symbol
// loader, because the stored version decides which functions are mandatory. The loaded flag is set
// only once opening has succeeded, and most operations test it before they touch a slot. A library
// that is missing or incomplete leaves the program in plain mode, while one that fails the version
// check is an error. oxiCryptoClose empties the table again, so a later init can start afresh.
CryptoCallBackSet gCbSet;

namespace {

// The header's lists declare the slots and also generate these rows, so a slot's offset and the
// symbol name looked up for it cannot drift apart.
#define OXI_CRYPTO_ROW(name) {offsetof(CryptoCallBackSet, name), #name},
constexpr OxiSymRow kRequired[] = {OXI_CRYPTO_REQUIRED_SYMS(OXI_CRYPTO_ROW)};
constexpr OxiSymRow kSince101[] = {OXI_CRYPTO_SINCE_101_SYMS(OXI_CRYPTO_ROW)};
constexpr OxiSymRow kSince110[] = {OXI_CRYPTO_SINCE_110_SYMS(OXI_CRYPTO_ROW)};
constexpr OxiSymRow kSince111[] = {OXI_CRYPTO_SINCE_111_SYMS(OXI_CRYPTO_ROW)};
constexpr OxiSymRow kOnly111[] = {OXI_CRYPTO_ONLY_111_SYMS(OXI_CRYPTO_ROW)};
// The older functions get one named row each instead of an array, because each is bound on its
// own, and only when its newer counterpart is absent.
#define OXI_CRYPTO_ROW_NAMED(name) constexpr OxiSymRow k_##name = {offsetof(CryptoCallBackSet, name), #name};
OXI_CRYPTO_OLDER_SYMS(OXI_CRYPTO_ROW_NAMED)

static_assert(std::size(kRequired) == 102, "102 required functions");
static_assert(std::size(kSince101) + std::size(kSince110) + std::size(kSince111) + std::size(kOnly111) == 42,
              "42 version-gated functions");
// 1 version function + 102 required + 42 gated + 3 older = 148. The offset also proves that the
// slots lie without gaps before the first field that is not a pointer.
static_assert(offsetof(CryptoCallBackSet, cryptoVersion) == 148 * sizeof(CodPointer), "148 slots");

using VersionFn = unsigned long (*)(void);

// The usage bits each slot serves; a usage is available when none of its slots is empty.
struct UsageRow {
    size_t offset;
    CodUint64 usage;
};
#define OXI_USAGE_ROW(name, usage) {offsetof(CryptoCallBackSet, name), usage},
// Only version-gated slots need a row: a required function cannot be missing after a successful
// load. A usage served by several slots, such as OXI_USAGE_SM2_VERIFY with four, has one row for
// each.
constexpr UsageRow kUsageRows[] = {
    OXI_USAGE_ROW(EVP_sm4_cbc, OXI_USAGE_SM4_CBC)
    OXI_USAGE_ROW(EC_GROUP_get0_order, OXI_USAGE_SM2_VERIFY)
    OXI_USAGE_ROW(ECDSA_SIG_get0, OXI_USAGE_SM2_VERIFY)
    OXI_USAGE_ROW(BN_is_zero, OXI_USAGE_SM2_VERIFY)
    OXI_USAGE_ROW(ECDSA_SIG_set0, OXI_USAGE_SM2_VERIFY)
    OXI_USAGE_ROW(EVP_aes_128_ctr, OXI_USAGE_AES128)
    OXI_USAGE_ROW(EVP_aes_192_ctr, OXI_USAGE_AES192)
    OXI_USAGE_ROW(EVP_aes_256_ctr, OXI_USAGE_AES256)
    OXI_USAGE_ROW(EVP_sm4_ctr, OXI_USAGE_SM4)
    OXI_USAGE_ROW(EVP_sm3, OXI_USAGE_SM3_HASH)
    OXI_USAGE_ROW(EVP_MD_CTX_new, OXI_USAGE_SM3_HASH)
    OXI_USAGE_ROW(EVP_MD_CTX_free, OXI_USAGE_SM3_HASH)
    OXI_USAGE_ROW(EVP_MD_CTX_reset, OXI_USAGE_SM3_HASH)
};

/*
 * Version-gated functions: a library that lacks one leaves its slot empty, unless its version
 * requires it, in which case the loader's error 511 fails the load.
 */
template <size_t N>
CodResult resolveGated(CodPointer handle, CryptoCallBackSet* set, const OxiSymRow (&rows)[N], bool required)
{
    for (const OxiSymRow& row : rows) {
        if (required) {
            if (oxiResolveSyms(handle, set, &row, 1) != 0) {
                return -1;
            }
        } else {
            oxiTryResolveSym(handle, set, row);
        }
    }
    return 0;
}

// A newer function is missing: its older equivalent must be there.
CodResult requireOlder(CodPointer handle, CryptoCallBackSet* set, CodPointer newer, CodUint64 flag,
                       const OxiSymRow& older)
{
    if (newer != nullptr) {
        return 0;
    }
    // The flag tells later callers which of the two functions to use; the load still fails if the
    // older one is missing too.
    set->supportFlag |= flag;
    return oxiResolveSyms(handle, set, &older, 1);
}

}  // namespace

// The upper bound matters because EVP_PKEY_set_alias_type, which this test makes mandatory, is
// gone in 3.0. 1.1.1a (0x1010101F) passes, 3.0.0 (0x30000000) does not.
CodBool oxiCryptoIsV111(CodUint32 version)
{
    return version >= OXI_CRYPTO_VERSION_1_1_1 && version < OXI_CRYPTO_VERSION_3_0_0;
}

CodResult oxiLibCryptoCheck(CodPointer handle, CodPointer table)
{
    auto* set = static_cast<CryptoCallBackSet*>(table);
    CodPointer fn = codDynamicLibTryGetSym(handle, "OpenSSL_version_num");
    if (fn == nullptr) {
        // Before 1.1.0 the version function was called SSLeay. It has the same signature, so both
        // names share one slot and one function type.
        fn = codDynamicLibTryGetSym(handle, "SSLeay");
    }
    if (fn == nullptr) {
        COD_RAISE(ERR_CMM_CHECK_LIB_FAILED, "failed to check dynamic library %s, %s", "LIBCRYPTO",
                  "get version falied");
        return -1;
    }
    set->OpenSSL_version_num = fn;
    unsigned long version = reinterpret_cast<VersionFn>(fn)();
    // The encoding sorts numerically by release: 0.9.8 is 0x0090800F, below 0x1000000F, and is
    // refused.
    if (version < OXI_CRYPTO_VERSION_1_0_0) {
        COD_RAISE(ERR_CMM_CHECK_LIB_FAILED, "failed to check dynamic library %s, %s", "LIBCRYPTO",
                  "the minimum version required is 1.0.0");
        return -1;
    }
    set->cryptoVersion = static_cast<CodUint32>(version);
    return 0;
}

CodResult oxiLibCryptoGetSyms(CodPointer handle, CodPointer table)
{
    auto* set = static_cast<CryptoCallBackSet*>(table);
    CodUint32 version = set->cryptoVersion;
    // For 1.0.2 (0x1000200F) the required and 1.0.1 lists must resolve in full, while the later
    // lists are only tried. For 1.1.0 (0x1010000F) the 1.1.0 list becomes mandatory as well.
    if (oxiResolveSyms(handle, set, kRequired) != 0 ||
        resolveGated(handle, set, kSince101, version >= OXI_CRYPTO_VERSION_1_0_1) != 0 ||
        resolveGated(handle, set, kSince110, version > OXI_CRYPTO_VERSION_1_1_0) != 0 ||
        resolveGated(handle, set, kSince111, version >= OXI_CRYPTO_VERSION_1_1_1) != 0 ||
        resolveGated(handle, set, kOnly111, oxiCryptoIsV111(version)) != 0) {
        return -1;
    }
    if (oxiLibPkcsGetSyms(handle, version) != 0) {
        return -1;
    }
    // Cleared before the tests below, since they and requireOlder only add bits. A library lacking
    // nothing but EVP_DigestVerify ends with 8; one lacking all the tested functions ends with 31.
    set->supportFlag = 0;
    if (set->BIO_meth_new == nullptr) {
        set->supportFlag |= OXI_CRYPTO_LACK_BIO_METH;
    }
    if (set->BIO_set_data == nullptr || set->BIO_get_data == nullptr) {
        set->supportFlag |= OXI_CRYPTO_LACK_BIO_DATA;
    }
    if (requireOlder(handle, set, set->OPENSSL_init_crypto, OXI_CRYPTO_LACK_INIT,
                     k_OPENSSL_add_all_algorithms_noconf) != 0 ||
        requireOlder(handle, set, set->EVP_DigestVerify, OXI_CRYPTO_LACK_DIGEST_VERIFY, k_EVP_DigestVerifyFinal) != 0 ||
        requireOlder(handle, set, set->EVP_CIPHER_CTX_reset, OXI_CRYPTO_LACK_CIPHER_CTX_RESET,
                     k_EVP_CIPHER_CTX_cleanup) != 0) {
        return -1;
    }
    return 0;
}

CodResult oxiLibCryptoInit(void)
{
    if (gCbSet.loaded) {
        return 0;
    }
    // Saved before the attempt, so that an error the caller had already recorded survives a
    // tolerated failure to load.
    CodError savedCode = codGetErrorCode();
    CodUint32 savedDepth = codGetErrorStackDepth();
    CodTextPos savedPos = codGetErrorPos();
    if (oxiOpenExtLib(EXT_LIB_CRYPTO, &gCbSet) == 0) {
        gCbSet.loaded = COD_TRUE;
        return 0;
    }
    if (codGetErrorCode() == ERR_CMM_CHECK_LIB_FAILED) {
        return -1;
    }
    // No library, or one without a required function: plain mode, nothing left recorded.
    codRestoreError(savedCode, savedDepth, savedPos);
    return 0;
}

CodBool oxiCryptoIsLoaded(void)
{
    return gCbSet.loaded;
}

void oxiCryptoClose(void)
{
    if (!gCbSet.loaded) {
        return;
    }
    // Must come before the library is closed and the table zeroed, while the library's functions
    // can still be called.
    oxiCryptoUnloadProviders();
    if (oxiCloseExtLib(EXT_LIB_CRYPTO) != 0) {
        codCleanCurError();
    }
    // Done even when closing failed: no slot may keep pointing into a library that may be
    // unmapped, and loaded must read false.
    gCbSet = CryptoCallBackSet{};
    gPkcsCbSet = PkcsCallBackSet{};
}

// For callers that cannot work in plain mode: turns the absence that oxiLibCryptoInit tolerates
// into an error.
CodResult oxiCryptoCheckForSSL(void)
{
    if (gCbSet.loaded) {
        return 0;
    }
    COD_RAISE(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library %s", "crypto");
    return -1;
}

CodResult oxiInitCrypto(void)
{
    if (!gCbSet.loaded || gCbSet.cryptoVersion <= OXI_CRYPTO_VERSION_1_1_0) {
        return 0;
    }
    if (gCbSet.OPENSSL_init_crypto == nullptr) {
        return oxicrypto::raiseLacking("init crypto");
    }
    // OPENSSL_INIT_NO_ATEXIT: libcrypto registers no exit handler of its own, so its cleanup is
    // left to oxiCleanCrypto.
    constexpr uint64_t kNoAtExit = 0x80000;
    if (OXI_CRYPTO_FN(OPENSSL_init_crypto)(kNoAtExit, nullptr) == 0) {
        COD_RAISE(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library %s", "libcrypto");
        return -1;
    }
    return 0;
}

void oxiCleanCrypto(void)
{
    // The slot is also empty when nothing is loaded, so this one test covers both cases. Call it
    // before oxiCryptoClose, which empties the slot. libcrypto cannot be initialised again after
    // OPENSSL_cleanup.
    if (gCbSet.OPENSSL_cleanup != nullptr) {
        OXI_CRYPTO_FN(OPENSSL_cleanup)();
    }
}

void oxiCryptoAddAlgorithms(void)
{
    if (!gCbSet.loaded) {
        return;
    }
    if (gCbSet.supportFlag & OXI_CRYPTO_LACK_INIT) {
        OXI_CRYPTO_FN(OPENSSL_add_all_algorithms_noconf)();
        return;
    }
    // OPENSSL_INIT_ADD_ALL_CIPHERS (4) plus OPENSSL_INIT_ADD_ALL_DIGESTS (8).
    constexpr uint64_t kAddAllCiphersAndDigests = 12;
    if (OXI_CRYPTO_FN(OPENSSL_init_crypto)(kAddAllCiphersAndDigests, nullptr) == 0) {
        // Takes the failure off libcrypto's error queue, so that a later oxiCryptoErrMessage does
        // not report it for an unrelated operation.
        OXI_CRYPTO_FN(ERR_get_error)();
    }
}

CodBool oxiCryptoCheckUsage(CodUint64 usage)
{
    for (const UsageRow& row : kUsageRows) {
        // One empty slot among the requested usages is enough to refuse them all. Bits that no row
        // mentions are not checked and count as available.
        if ((row.usage & usage) != 0 && *oxiSymSlot(&gCbSet, OxiSymRow{row.offset, nullptr}) == nullptr) {
            return COD_FALSE;
        }
    }
    return COD_TRUE;
}

const CodChar* oxiCryptoErrMessage(void)
{
    if (!gCbSet.loaded) {
        return "security lib not loaded";
    }
    // ERR_get_error removes the oldest queued error, so a second call gives the next one or the
    // fallback text. Fetch the message once per failure.
    unsigned long code = OXI_CRYPTO_FN(ERR_get_error)();
    const char* reason = (code & 0xFFFFFFFFu) != 0 ? OXI_CRYPTO_FN(ERR_reason_error_string)(code) : nullptr;
    return reason != nullptr ? reason : "get error failed";
}

// Memory allocated by libcrypto has to go back to its own allocator. Call this before
// oxiCryptoClose; afterwards it does nothing.
void oxiFreeCryptMem(CodPointer mem)
{
    if (gCbSet.loaded && mem != nullptr) {
        OXI_CRYPTO_FN(CRYPTO_free)(mem, __FILE__, __LINE__);
    }
}

void oxiFreeEcGroup(CodPointer group)
{
    if (gCbSet.loaded && group != nullptr) {
        OXI_CRYPTO_FN(EC_GROUP_free)(group);
    }
}

void oxiFreeEcPoint(CodPointer point)
{
    if (gCbSet.loaded && point != nullptr) {
        OXI_CRYPTO_FN(EC_POINT_free)(point);
    }
}

namespace oxicrypto {

// Like the two raisers after it, returns -1 so that a caller can raise and return in one
// statement. The label completes "failed to ...", so it should start with a verb.
CodResult raiseNotLoaded(const char* label)
{
    COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", label, "security lib not loaded");
    return -1;
}

CodResult raiseLibError(const char* label)
{
    COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", label, oxiCryptoErrMessage());
    return -1;
}

CodResult raiseLacking(const char* label)
{
    COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", label,
              "the minimum version of crypto required is 1.1.0");
    return -1;
}

void toHex(const unsigned char* bytes, size_t n, CodChar* out)
{
    oxiConvertHex(bytes, out, static_cast<CodUint32>(n));
}

}  // namespace oxicrypto

CodInt32 oxiCryptoEvpEncodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen)
{
    if (!gCbSet.loaded) {
        oxicrypto::raiseNotLoaded("encode base64");
        return -1;
    }
    // Returns the text length without the NUL it appends: 3 bytes give 4 characters, so t needs
    // room for 5.
    return OXI_CRYPTO_FN(EVP_EncodeBlock)(t, f, dlen);
}

CodInt32 oxiCryptoEvpDecodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen)
{
    if (!gCbSet.loaded) {
        oxicrypto::raiseNotLoaded("decode base64");
        return -1;
    }
    // The length counts padding as zero bytes: "QQ==" returns 3 although it holds one byte, so the
    // caller must subtract one for each "=".
    return OXI_CRYPTO_FN(EVP_DecodeBlock)(t, f, dlen);
}

// The three MD5 functions keep libcrypto's convention, 1 for success and 0 for failure, unlike the
// 0 and -1 of CodResult. Testing loaded first keeps the empty slot from being called.
CodInt32 oxiCryptoMd5Init(OXI_MD5_CTX c)
{
    if (!gCbSet.loaded || OXI_CRYPTO_FN(MD5_Init)(c) != 1) {
        COD_RAISE(ERR_CMM_MD5_FAILED, "failed to calculate md5");
        return 0;
    }
    return 1;
}

CodInt32 oxiCryptoMd5Update(OXI_MD5_CTX c, const void* data, CodSize len)
{
    if (!gCbSet.loaded || OXI_CRYPTO_FN(MD5_Update)(c, data, len) != 1) {
        COD_RAISE(ERR_CMM_MD5_FAILED, "failed to calculate md5");
        return 0;
    }
    return 1;
}

CodInt32 oxiCryptoMd5Final(CodUint8* md, OXI_MD5_CTX c)
{
    if (!gCbSet.loaded || OXI_CRYPTO_FN(MD5_Final)(md, c) != 1) {
        COD_RAISE(ERR_CMM_MD5_FAILED, "failed to calculate md5");
        return 0;
    }
    return 1;
}
