/*
 * oxi_qac_errors.cpp
 *    Definition rows of the client interface codes.
 */
#include "error/oxi_qac_errors.h"

#define COD_ERR_ROW(code, name, fmt) {name, #name, fmt},
const CodErrDef gQacErrDef[] = {
#include "error/oxi_qac_err_rows.h"
};
#undef COD_ERR_ROW

namespace {

constexpr CodUint32 kQacErrCount = sizeof(gQacErrDef) / sizeof(gQacErrDef[0]);
static_assert(kQacErrCount == 76, "8001 to 8077 without 8038");

}  // namespace

CodUint32 codGetQacErrCount(void)
{
    return kQacErrCount;
}
