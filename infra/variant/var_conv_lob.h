/*
 * var_conv_lob.h
 *    Conversions whose source or target is a LOB (CLOB, NCLOB, BLOB), and those from JSON, RAW,
 *    ROWID, collections and XML.
 *
 * LOB contents are reached only through the host's LOB callbacks of the environment: small
 * results are built in row on the work stack, larger ones as temporary LOBs that then belong to
 * the host (never freed here, also not when a later append fails). JSON conversions take one
 * memory context of the host's per call and destroy it on every path.
 */
#ifndef VAR_CONV_LOB_H
#define VAR_CONV_LOB_H

#include "oxi_types.h"
#include "variant/var_convert.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

/* value form, stored-bytes form, cell, castDefault */
#define VAR_CONV_LOB_CELLS(X)                                                                    \
    X(varConvStringCLob, byteConvStringCLob, gConverterStringCLob, COD_FALSE)                    \
    X(varConvStringNCLob, byteConvStringNCLob, gConverterStringNCLob, COD_FALSE)                 \
    X(varConvNStringCLob, byteConvNStringCLob, gConverterNStringCLob, COD_FALSE)                 \
    X(varConvNStringNCLob, byteConvNStringNCLob, gConverterNStringNCLob, COD_FALSE)              \
    X(varConvStringBLob, byteConvStringBLob, gConverterStringBLob, COD_FALSE)                    \
    X(varConvNStringBLob, byteConvNStringBLob, gConverterNStringBLob, COD_FALSE)                 \
    X(varMyConvStringBLob, byteMyConvStringBLob, gMyConverterStringBLob, COD_TRUE)               \
    X(varConvClobString, byteConvClobString, gConverterClobString, COD_FALSE)                    \
    X(varConvClobNString, byteConvClobNString, gConverterClobNString, COD_FALSE)                 \
    X(varConvClobNClob, byteConvClobNClob, gConverterClobNClob, COD_FALSE)                       \
    X(varConvClobJson, byteConvClobJson, gConverterClobJson, COD_FALSE)                          \
    X(varConvClobXML, byteConvClobXML, gConverterClobXML, COD_FALSE)                             \
    X(varConvNClobString, byteConvNClobString, gConverterNClobString, COD_FALSE)                 \
    X(varConvNClobNString, byteConvNClobNString, gConverterNClobNString, COD_FALSE)              \
    X(varConvNClobClob, byteConvNClobClob, gConverterNClobClob, COD_FALSE)                       \
    X(varConvNClobJson, byteConvNClobJson, gConverterNClobJson, COD_FALSE)                       \
    X(varConvBlobString, byteConvBlobString, gConverterBlobString, COD_FALSE)                    \
    X(varConvBlobNString, byteConvBlobNString, gConverterBlobNString, COD_FALSE)                 \
    X(varConvBlobRaw, byteConvBlobRaw, gConverterBlobRaw, COD_FALSE)                             \
    X(varConvBlobJson, byteConvBlobJson, gConverterBlobJson, COD_FALSE)                          \
    X(varMyConvBlobString, byteMyConvBlobString, gMyConverterBlobString, COD_TRUE)               \
    X(varMyConvBlobRaw, byteMyConvBlobRaw, gMyConverterBlobRaw, COD_TRUE)                        \
    X(varMyConvClobRaw, byteMyConvClobRaw, gMyConverterClobRaw, COD_TRUE)                        \
    X(varMyConvClobBlob, byteMyConvClobBlob, gMyConverterClobBlob, COD_TRUE)                     \
    X(varMyConvBlobClob, byteMyConvBlobClob, gMyConverterBlobClob, COD_TRUE)                     \
    X(varConvJsonString, byteConvJsonString, gConverterJsonString, COD_TRUE)                     \
    X(varConvJsonNString, byteConvJsonNString, gConverterJsonNString, COD_TRUE)                  \
    X(varConvJsonRaw, byteConvJsonRaw, gConverterJsonRaw, COD_TRUE)                              \
    X(varConvJsonClob, byteConvJsonClob, gConverterJsonClob, COD_FALSE)                          \
    X(varConvJsonBlob, byteConvJsonBlob, gConverterJsonBlob, COD_FALSE)                          \
    X(varConvJsonNClob, byteConvJsonNClob, gConverterJsonNClob, COD_FALSE)                       \
    X(varConvRawString, byteConvRawString, gConverterRawString, COD_FALSE)                       \
    X(varConvRawNString, byteConvRawNString, gConverterRawNString, COD_FALSE)                    \
    X(varMyConvRawString, byteMyConvRawString, gMyConverterRawString, COD_TRUE)                  \
    X(varConvRawClob, byteConvRawClob, gConverterRawClob, COD_FALSE)                             \
    X(varConvRawBlob, byteConvRawBlob, gConverterRawBlob, COD_FALSE)                             \
    X(varMyConvRawBlob, byteMyConvRawBlob, gMyConverterRawBlob, COD_TRUE)                        \
    X(varConvRawNClob, byteConvRawNClob, gConverterRawNClob, COD_FALSE)                          \
    X(varConvRawRowId, byteConvRawRowId, gConverterRawRowId, COD_FALSE)                          \
    X(varConvRawJson, byteConvRawJson, gConverterRawJson, COD_TRUE)                              \
    X(varConvRowIdString, byteConvRowIdString, gConverterRowIdString, COD_FALSE)                 \
    X(varConvRowIdNString, byteConvRowIdNString, gConverterRowIdNString, COD_FALSE)              \
    X(varConvRowIdRaw, byteConvRowIdRaw, gConverterRowIdRaw, COD_FALSE)                          \
    X(varConvTableArray, byteConvTableArray, gConverterTableArray, COD_FALSE)                    \
    X(varConvArrayTable, byteConvArrayTable, gConverterArrayTable, COD_FALSE)                    \
    X(varMyConvClobInt8, byteMyConvClobInt8, gMyConverterClobInt8, COD_TRUE)                     \
    X(varMyConvClobInt16, byteMyConvClobInt16, gMyConverterClobInt16, COD_TRUE)                  \
    X(varMyConvClobInt32, byteMyConvClobInt32, gMyConverterClobInt32, COD_TRUE)                  \
    X(varMyConvClobInt64, byteMyConvClobInt64, gMyConverterClobInt64, COD_TRUE)                  \
    X(varMyConvBlobInt8, byteMyConvBlobInt8, gMyConverterBlobInt8, COD_TRUE)                     \
    X(varMyConvBlobInt16, byteMyConvBlobInt16, gMyConverterBlobInt16, COD_TRUE)                  \
    X(varMyConvBlobInt32, byteMyConvBlobInt32, gMyConverterBlobInt32, COD_TRUE)                  \
    X(varMyConvBlobInt64, byteMyConvBlobInt64, gMyConverterBlobInt64, COD_TRUE)                  \
    X(varMyConvClobNumber, byteMyConvClobNumber, gMyConverterClobNumber, COD_TRUE)               \
    X(varMyConvClobDate, byteMyConvClobDate, gMyConverterClobDate, COD_TRUE)                     \
    X(varMyConvClobShortTime, byteMyConvClobShortTime, gMyConverterClobShortTime, COD_TRUE)      \
    X(varMyConvClobTimestamp, byteMyConvClobTimestamp, gMyConverterClobTimestamp, COD_TRUE)

VAR_CONV_LOB_CELLS(VAR_CONV_DECLARE_CELL)

/* The RAW bytes of src (vBytes) as a BLOB: in row up to 3988 bytes, else one temporary LOB. */
OXI_EXPORT CodResult moveBytes2Lob(const VariantEnv* env, const Variant* src, Variant* dst);
/*
 * A LOB copied into a new temporary LOB (pieces of at most 65534 bytes) or into an in-row
 * record; charLen is the source's for equal types, 1 for a BLOB target, else 0.
 */
OXI_EXPORT CodResult varLobCopyToOutRow(const VariantEnv* env, const Variant* srcVar, Variant* dstVar);
OXI_EXPORT CodResult varLobCopyToInRow(const VariantEnv* env, const Variant* srcVar, Variant* dstVar);
/*
 * Up to *size bytes of the CLOB (NCLOB) at offset converted into the national (session) charset
 * on the work stack; when a full block was read it is cut back to whole characters and *size
 * gets the bytes consumed.
 */
OXI_EXPORT CodResult convLob2NClobBlock(const VariantEnv* env, CodUint64 offset, CodUint64* size, VarLob* src,
                                        CodText* text);
OXI_EXPORT CodResult convNClob2ClobBlock(const VariantEnv* env, CodUint64 offset, CodUint64* size, VarLob* src,
                                         CodText* text);
/* The JSON value as compact text in the session charset, allocated in mexCtx. */
OXI_EXPORT CodResult doConvJsonString(const VariantEnv* env, MexContext* mexCtx, const Variant* src, Variant* dst);
/* The second dialect's LOB read as bytes, limit 65534 with the source and target type names. */
OXI_EXPORT CodResult varDoMyConvLobStr(const VariantEnv* env, const Variant* src, Variant* dst);

COD_EXTERN_C_END

#endif /* VAR_CONV_LOB_H */
