/*
 * oxi_crypto.cpp
 *    Loading libcrypto into the back end's table, and the back end's Base64 and MD5 operations.
 */
#include "security/oxi_crypto.h"

#include <iterator>

#include "error/oxi_error_base.h"
#include "oxi_inc.h"
#include "security/oxi_pkcs12.h"
#include "utils/oxi_dl.h"
#include "utils/oxi_lib_syms_internal.h"

CryptoCallBackSet gCbSet;

namespace {

#define OXI_CRYPTO_ROW(name) {offsetof(CryptoCallBackSet, name), #name},
constexpr OxiSymRow kRequired[] = {OXI_CRYPTO_REQUIRED_SYMS(OXI_CRYPTO_ROW)};
constexpr OxiSymRow kSince101[] = {OXI_CRYPTO_SINCE_101_SYMS(OXI_CRYPTO_ROW)};
constexpr OxiSymRow kSince110[] = {OXI_CRYPTO_SINCE_110_SYMS(OXI_CRYPTO_ROW)};
constexpr OxiSymRow kSince111[] = {OXI_CRYPTO_SINCE_111_SYMS(OXI_CRYPTO_ROW)};
constexpr OxiSymRow kOnly111[] = {OXI_CRYPTO_ONLY_111_SYMS(OXI_CRYPTO_ROW)};
#define OXI_CRYPTO_ROW_NAMED(name) constexpr OxiSymRow k_##name = {offsetof(CryptoCallBackSet, name), #name};
OXI_CRYPTO_OLDER_SYMS(OXI_CRYPTO_ROW_NAMED)

static_assert(std::size(kRequired) == 102, "102 required functions");
static_assert(std::size(kSince101) + std::size(kSince110) + std::size(kSince111) + std::size(kOnly111) == 42,
              "42 version-gated functions");
static_assert(offsetof(CryptoCallBackSet, cryptoVersion) == 148 * sizeof(CodPointer), "148 slots");

using VersionFn = unsigned long (*)(void);
using EncodeBlockFn = int (*)(unsigned char*, const unsigned char*, int);
using Md5InitFn = int (*)(void*);
using Md5UpdateFn = int (*)(void*, const void*, size_t);
using Md5FinalFn = int (*)(unsigned char*, void*);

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
    set->supportFlag |= flag;
    return oxiResolveSyms(handle, set, &older, 1);
}

}  // namespace

CodBool oxiCryptoIsV111(CodUint32 version)
{
    return version >= OXI_CRYPTO_VERSION_1_1_1 && version < OXI_CRYPTO_VERSION_3_0_0;
}

CodResult oxiLibCryptoCheck(CodPointer handle, CodPointer table)
{
    auto* set = static_cast<CryptoCallBackSet*>(table);
    CodPointer fn = codDynamicLibTryGetSym(handle, "OpenSSL_version_num");
    if (fn == nullptr) {
        fn = codDynamicLibTryGetSym(handle, "SSLeay");
    }
    if (fn == nullptr) {
        COD_RAISE(ERR_CMM_CHECK_LIB_FAILED, "failed to check dynamic library %s, %s", "LIBCRYPTO",
                  "get version falied");
        return -1;
    }
    set->OpenSSL_version_num = fn;
    unsigned long version = reinterpret_cast<VersionFn>(fn)();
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
    if (oxiCloseExtLib(EXT_LIB_CRYPTO) != 0) {
        codCleanCurError();
    }
    gCbSet = CryptoCallBackSet{};
    gPkcsCbSet = PkcsCallBackSet{};
}

CodInt32 oxiCryptoEvpEncodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen)
{
    return reinterpret_cast<EncodeBlockFn>(gCbSet.EVP_EncodeBlock)(t, f, dlen);
}

CodInt32 oxiCryptoEvpDecodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen)
{
    return reinterpret_cast<EncodeBlockFn>(gCbSet.EVP_DecodeBlock)(t, f, dlen);
}

CodInt32 oxiCryptoMd5Init(OXI_MD5_CTX c)
{
    if (reinterpret_cast<Md5InitFn>(gCbSet.MD5_Init)(c) != 1) {
        COD_RAISE(ERR_CMM_MD5_FAILED, "failed to calculate md5");
        return 0;
    }
    return 1;
}

CodInt32 oxiCryptoMd5Update(OXI_MD5_CTX c, const void* data, CodSize len)
{
    if (reinterpret_cast<Md5UpdateFn>(gCbSet.MD5_Update)(c, data, len) != 1) {
        COD_RAISE(ERR_CMM_MD5_FAILED, "failed to calculate md5");
        return 0;
    }
    return 1;
}

CodInt32 oxiCryptoMd5Final(CodUint8* md, OXI_MD5_CTX c)
{
    if (reinterpret_cast<Md5FinalFn>(gCbSet.MD5_Final)(md, c) != 1) {
        COD_RAISE(ERR_CMM_MD5_FAILED, "failed to calculate md5");
        return 0;
    }
    return 1;
}
