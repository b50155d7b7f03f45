/*
 * oxi_ukey.h
 *    The USB key library's SKF function table, bound by name from row 7 of the run-time library
 *    table.
 */
#ifndef OXI_UKEY_H
#define OXI_UKEY_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Table order, which is also the binding order. */
#define OXI_UKEY_SYMS(X)                                                                                 \
    X(SKF_EnumDev) X(SKF_ConnectDev) X(SKF_GetDevInfo) X(SKF_DisConnectDev) X(SKF_OpenApplication)       \
    X(SKF_VerifyPIN) X(SKF_OpenContainer) X(SKF_DigestInit) X(SKF_Digest) X(SKF_ECCSignData)             \
    X(SKF_CloseContainer) X(SKF_CloseApplication) X(SKF_SetLabel) X(SKF_CreateApplication)               \
    X(SKF_CreateContainer) X(SKF_ExportPublicKey) X(SKF_ECCVerify) X(SKF_GenECCKeyPair) X(SKF_GenRandom) \
    X(SKF_SetSymmKey) X(SKF_EncryptInit) X(SKF_Encrypt) X(SKF_DevAuth) X(SKF_CloseHandle)

#define OXI_UKEY_SLOT(name) CodPointer name;

typedef struct StUKeyCallBackSet {
    OXI_UKEY_SYMS(OXI_UKEY_SLOT)
    CodBool loaded;
} UKeyCallBackSet;

OXI_EXPORT extern UKeyCallBackSet gUKeySet;

/* The symbol loader of row 7 (table is a UKeyCallBackSet): all 24 names required; error 511. */
OXI_EXPORT CodResult oxiLibUKeyGetSyms(CodPointer handle, CodPointer table);

COD_EXTERN_C_END

#endif /* OXI_UKEY_H */
