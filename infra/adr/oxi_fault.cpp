/*
 * oxi_fault.cpp
 *    The fault table and its registration.
 */
#include "adr/oxi_fault.h"

// code goes unused because name is already the enum constant oxi_fault.h builds from the same
// rows.
#define COD_ERR_ROW(code, name, fmt) {name, #name, fmt},
const CodErrDef gFaultErrDef[] = {
#include "adr/oxi_fault_rows.h"
};
#undef COD_ERR_ROW

namespace {

constexpr CodUint32 kFaultCount = sizeof(gFaultErrDef) / sizeof(gFaultErrDef[0]);
// Adding or removing a row stops the build until this number is changed too.
static_assert(kFaultCount == 25, "the fault table has 25 rows");

}  // namespace

CodResult codRegErrModFault(void)
{
    return codRegErrorDef(gFaultErrDef, kFaultCount);
}

CodUint32 getAdrFaultCount(void)
{
    return kFaultCount;
}

const CodErrDef* getAdrFaultInfo(void)
{
    return gFaultErrDef;
}
