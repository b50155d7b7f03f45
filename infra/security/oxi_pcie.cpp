/*
 * oxi_pcie.cpp
 *    Binding the PCIe card library.
 */
#include "security/oxi_pcie.h"

#include <iterator>

#include "utils/oxi_lib_syms_internal.h"

PcieCallBackSet gPcieCbSet;

namespace {

#define OXI_PCIE_ROW(field, name) constexpr OxiSymRow k_##field = {offsetof(PcieCallBackSet, field), #name};
OXI_PCIE_SYMS(OXI_PCIE_ROW)

constexpr OxiSymRow kBindOrder[] = {
    k_openDevice, k_openSession, k_closeDevice, k_closeSession, k_decrypt, k_encrypt,
    k_hashInit, k_hashUpdate, k_hashFinal, k_RAND_bytes, k_impKey, k_generateKeyPair,
    k_externalSignEcc, k_externalVerifyEcc, k_externalEncryptEcc, k_externalDecryptEcc,
};
static_assert(std::size(kBindOrder) == 16, "16 card functions");

}  // namespace

CodResult oxiLibPcieGetSyms(CodPointer handle, CodPointer table)
{
    return oxiResolveSyms(handle, table, kBindOrder);
}
