/*
 * oxi_gmssl.cpp
 *    Binding GmSSL.
 */
#include "security/oxi_gmssl.h"

#include <iterator>

#include "utils/oxi_lib_syms_internal.h"

GmCallBackSet gGmCbSet;

namespace {

#define OXI_GMSSL_ROW(field, name) {offsetof(GmCallBackSet, field), #name},
constexpr OxiSymRow kGmRows[] = {
    OXI_GMSSL_SYMS_HEAD(OXI_GMSSL_ROW) OXI_GMSSL_SYMS_MID(OXI_GMSSL_ROW) OXI_GMSSL_ROW(SM4_ctr_decrypt, sm4_ctr_encrypt)
        OXI_GMSSL_SYMS_TAIL(OXI_GMSSL_ROW)};
// 76 distinct names; sm4_ctr_encrypt fills two fields.
static_assert(std::size(kGmRows) == 77, "77 fields bound");

}  // namespace

CodResult oxiLibGmsslGetSyms(CodPointer handle, CodPointer table)
{
    return oxiResolveSyms(handle, table, kGmRows);
}
