/*
 * var_variant.h
 *    Variant: the typed value of the system, a 20-byte value area and a control word.
 *
 * Which union member is valid depends on the type id in the control word; a NULL keeps its type
 * and nobody reads its value area. The record is packed to 4 bytes so that the value area is 20
 * bytes wide with or without pointer members; 24 bytes in all.
 */
#ifndef VAR_VARIANT_H
#define VAR_VARIANT_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#pragma pack(push, 4)
typedef struct StVariant {
    union {
        CodBool vBool;
        CodInt8 vInt8;
        CodInt16 vInt16;
        CodInt32 vInt32;
        CodInt64 vInt64;
        CodUint8 vUint8;
        CodUint16 vUint16;
        CodUint32 vUint32;
        CodUint64 vUint64;
        CodFloat vFloat;
        CodDouble vDouble;
        CodText vText;   /* CHAR, NCHAR, VARCHAR, NVARCHAR */
        CodBytes vBytes; /* RAW */
        CodBytes vBits;  /* BIT: little-endian, the last byte most significant */
        CodUint8 vArea[20];
    };
    union {
        struct {
            CodUint8 type; /* a DataType or composite id */
            CodBool isNull;
            CodUint16 unused;
        };
        CodUint32 ctrl;
    };
} Variant;
#pragma pack(pop)

COD_EXTERN_C_END

#endif /* VAR_VARIANT_H */
