/*
 * oxi_pcie.h
 *    The PCIe card library's SDF function table, bound by name from row 9 of the run-time
 *    library table.
 */
#ifndef OXI_PCIE_H
#define OXI_PCIE_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* (field, SDF name) in table order. */
#define OXI_PCIE_SYMS(X)                                                                          \
    X(openDevice, SDF_OpenDevice) X(closeDevice, SDF_CloseDevice) X(openSession, SDF_OpenSession) \
    X(closeSession, SDF_CloseSession) X(encrypt, SDF_Encrypt) X(decrypt, SDF_Decrypt)             \
    X(hashInit, SDF_HashInit) X(hashUpdate, SDF_HashUpdate) X(hashFinal, SDF_HashFinal)           \
    X(RAND_bytes, SDF_GenerateRandom) X(impKey, SDF_ImportKey)                                    \
    X(generateKeyPair, SDF_GenerateKeyPair_ECC) X(externalSignEcc, SDF_ExternalSign_ECC)          \
    X(externalVerifyEcc, SDF_ExternalVerify_ECC) X(externalEncryptEcc, SDF_ExternalEncrypt_ECC)   \
    X(externalDecryptEcc, SDF_ExternalDecrypt_ECC)

#define OXI_PCIE_SLOT(field, name) CodPointer field;

typedef struct StPcieCallBackSet {
    OXI_PCIE_SYMS(OXI_PCIE_SLOT)
    CodBool loaded;
    CodPointer deviceHandle;
} PcieCallBackSet;

OXI_EXPORT extern PcieCallBackSet gPcieCbSet;

/*
 * The symbol loader of row 9 (table is a PcieCallBackSet): all 16 names required, bound in the
 * order open device, open session, close device, close session, decrypt, encrypt, the hash
 * calls, random, import, key pair, sign, verify, encrypt and decrypt; error 511.
 */
OXI_EXPORT CodResult oxiLibPcieGetSyms(CodPointer handle, CodPointer table);

COD_EXTERN_C_END

#endif /* OXI_PCIE_H */
