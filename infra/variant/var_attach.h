/*
 * var_attach.h
 *    Attaching stored bytes to a Variant: gAttachArray holds one attach procedure per type id,
 *    registered with the type catalogue by varInit.
 *
 * An attach procedure writes only the value union, never the control word (the caller sets type
 * and isNull). Strings, binaries and LOBs alias the stored bytes; nothing is copied deeply.
 */
#ifndef VAR_ATTACH_H
#define VAR_ATTACH_H

#include "oxi_types.h"
#include "variant/var_defs.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

/* One attach procedure; error 2 "invalid attach" for a stored integer size it does not know. */
typedef CodResult (*VarAttach)(CodBytes* bytes, Variant* var);

/* The attach procedures by type id (procs hold VarAttach); null for types that have none. */
OXI_EXPORT extern TypeProcArray gAttachArray;

OXI_EXPORT CodResult attachVarBool(CodBytes* bytes, Variant* var);
OXI_EXPORT CodResult attachVarInt8(CodBytes* bytes, Variant* var);
OXI_EXPORT CodResult attachVarUint8(CodBytes* bytes, Variant* var);
/* Size 2 copied, 1 sign-extended. */
OXI_EXPORT CodResult attachVarInt16(CodBytes* bytes, Variant* var);
/* Size 2 copied, 1 zero-extended. */
OXI_EXPORT CodResult attachVarUint16(CodBytes* bytes, Variant* var);
/* Size 4 copied, 2 or 1 sign-extended. */
OXI_EXPORT CodResult attachVarInt32(CodBytes* bytes, Variant* var);
/* Size 4 copied, 2 or 1 zero-extended. */
OXI_EXPORT CodResult attachVarUint32(CodBytes* bytes, Variant* var);
/* Size 8 copied, 4, 2 or 1 sign-extended. */
OXI_EXPORT CodResult attachVarInt64(CodBytes* bytes, Variant* var);
/* Size 8 copied, 4, 2 or 1 zero-extended. */
OXI_EXPORT CodResult attachVarUint64(CodBytes* bytes, Variant* var);
OXI_EXPORT CodResult attachVarFloat(CodBytes* bytes, Variant* var);
OXI_EXPORT CodResult attachVarDouble(CodBytes* bytes, Variant* var);
/* Decodes the stored number form; its errors pass on. */
OXI_EXPORT CodResult attachVarNumber(CodBytes* bytes, Variant* var);
/* The 8-byte stamps; a time's or time stamp's precision is left as it was. */
OXI_EXPORT CodResult attachVarDate(CodBytes* bytes, Variant* var);
OXI_EXPORT CodResult attachVarShortTime(CodBytes* bytes, Variant* var);
OXI_EXPORT CodResult attachVarTimestamp(CodBytes* bytes, Variant* var);
OXI_EXPORT CodResult attachVarTimestampLtz(CodBytes* bytes, Variant* var);
/* 12 bytes: stamp, bias, 2 unused. */
OXI_EXPORT CodResult attachVarTimestampTz(CodBytes* bytes, Variant* var);
OXI_EXPORT CodResult attachVarYMInterval(CodBytes* bytes, Variant* var);
OXI_EXPORT CodResult attachVarDSInterval(CodBytes* bytes, Variant* var);
/* vText aliases the bytes. */
OXI_EXPORT CodResult attachVarString(CodBytes* bytes, Variant* var);
/* vBytes is the whole record. */
OXI_EXPORT CodResult attachVarBinary(CodBytes* bytes, Variant* var);
/* vLob = {data, size, no cursor}. */
OXI_EXPORT CodResult attachVarLob(CodBytes* bytes, Variant* var);
OXI_EXPORT CodResult attachVarNLob(CodBytes* bytes, Variant* var);
OXI_EXPORT CodResult attachVarRowId(CodBytes* bytes, Variant* var);
/* The 16-byte VarRecord image. */
OXI_EXPORT CodResult attachUdtObject(CodBytes* bytes, Variant* var);
/* The 20-byte VarVarray image. */
OXI_EXPORT CodResult attachUdtVarray(CodBytes* bytes, Variant* var);
OXI_EXPORT CodResult attachUdtTable(CodBytes* bytes, Variant* var);

COD_EXTERN_C_END

#endif /* VAR_ATTACH_H */
