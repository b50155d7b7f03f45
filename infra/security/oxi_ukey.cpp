/*
 * oxi_ukey.cpp
 *    Binding the USB key library.
 */
#include "security/oxi_ukey.h"

#include <iterator>

#include "utils/oxi_lib_syms_internal.h"

UKeyCallBackSet gUKeySet;

namespace {

#define OXI_UKEY_ROW(name) {offsetof(UKeyCallBackSet, name), #name},
constexpr OxiSymRow kUKeyRows[] = {OXI_UKEY_SYMS(OXI_UKEY_ROW)};
static_assert(std::size(kUKeyRows) == 24, "24 SKF functions");

}  // namespace

CodResult oxiLibUKeyGetSyms(CodPointer handle, CodPointer table)
{
    return oxiResolveSyms(handle, table, kUKeyRows);
}
