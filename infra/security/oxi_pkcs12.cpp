/*
 * oxi_pkcs12.cpp
 *    Binding the wallet's PKCS#12 functions.
 */
#include "security/oxi_pkcs12.h"

#include <iterator>

#include "security/oxi_crypto.h"
#include "utils/oxi_lib_syms_internal.h"

PkcsCallBackSet gPkcsCbSet;

namespace {

#define OXI_PKCS_ROW(field, name) {offsetof(PkcsCallBackSet, field), name},
constexpr OxiSymRow kPkcsRows[] = {OXI_PKCS_SYMS(OXI_PKCS_ROW)};
static_assert(std::size(kPkcsRows) == 32, "32 entries, 29 distinct names");

}  // namespace

CodResult oxiLibPkcsGetSyms(CodPointer handle, CodUint32 cryptoVersion)
{
    gPkcsCbSet.cryptoVersion = cryptoVersion;
    // The wallet refuses every other version, so only a 1.1.1 library is bound.
    if (!oxiCryptoIsV111(cryptoVersion)) {
        return 0;
    }
    return oxiResolveSyms(handle, &gPkcsCbSet, kPkcsRows);
}
