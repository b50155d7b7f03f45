/*
 * var_defs.h
 *    Typed values: the data type ids, the declared type, the type catalogue gTypeDeclSet with its
 *    registry of per-type procedure arrays, and the type-pair matrices of promotion, adjustment and
 *    convertibility.
 *
 * Everything but the procedure-array registry is constant data read without locks. The registry
 * only grows, under the catalogue's spin lock, at library start-up.
 */
#ifndef VAR_DEFS_H
#define VAR_DEFS_H

#include "oxi_types.h"
#include "lock/oxi_spinlock.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

/* Type ids; stored as one unsigned byte in every record. 14 and 21-23 have rows but no values. */
typedef enum EnDataType {
    DTYPE_UNKNOWN = 0,
    DTYPE_BOOL = 1,
    DTYPE_TINYINT = 2,
    DTYPE_SMALLINT = 3,
    DTYPE_INTEGER = 4,
    DTYPE_BIGINT = 5,
    DTYPE_UTINYINT = 6,
    DTYPE_USMALLINT = 7,
    DTYPE_UINTEGER = 8,
    DTYPE_UBIGINT = 9,
    DTYPE_FLOAT = 10,
    DTYPE_DOUBLE = 11,
    DTYPE_NUMBER = 12,
    DTYPE_DATE = 13,
    DTYPE_SHORTDATE = 14,
    DTYPE_SHORTTIME = 15,
    DTYPE_TIMESTAMP = 16,
    DTYPE_TIMESTAMP_LTZ = 17,
    DTYPE_TIMESTAMP_TZ = 18,
    DTYPE_YM_INTERVAL = 19,
    DTYPE_DS_INTERVAL = 20,
    DTYPE_UNUSED1 = 21,
    DTYPE_UNUSED2 = 22,
    DTYPE_UNUSED3 = 23,
    DTYPE_CHAR = 24,
    DTYPE_NCHAR = 25,
    DTYPE_VARCHAR = 26,
    DTYPE_NVARCHAR = 27,
    DTYPE_RAW = 28,
    DTYPE_CLOB = 29,
    DTYPE_BLOB = 30,
    DTYPE_BIT = 31,
    DTYPE_ROWID = 32,
    DTYPE_NCLOB = 33,
    DTYPE_CURSOR = 34,
    DTYPE_JSON = 35,
    DTYPE_UDT_OBJECT = 36,
    DTYPE_UDT_ARRAY = 37,
    DTYPE_UDT_TABLE = 38,
    DTYPE_XML = 39,
    DTYPE_NUMERIC_FLOAT = 40,
    __DTYPE_COUNT__ = 41,
    /* composite ids: never rows of the catalogue or of any per-type table */
    DTYPE_CURATTR = 246,
    DTYPE_RECORD = 247,
    DTYPE_PROCEDURE = 248,
    DTYPE_DUMMY = 249,
    DTYPE_FUNCTION = 250,
    DTYPE_OBJECT = 251,
    DTYPE_QUERY = 252,
    DTYPE_COLUMN = 253,
    DTYPE_TUPLE = 254,
    __COMPLEX_DTYPE_COUNT__ = 255,
} DataType;

/* The catalogue row that stands for every id of 41 and above. */
#define DTYPE_INVALID_ROW 41
#define TYPE_DECL_ROW_COUNT 42
#define TYPE_PROC_ARRAY_MAX 8
#define TYPE_PROC_ARRAY_UNREGISTERED 0xFFFFFFFFu

/* The context of typed-value operations (defined with the typed value itself). */
typedef struct StVariantEnv VariantEnv;

/* The first index of every dispatch table of typed values. */
typedef enum EnCompatMode {
    COMPAT_MODE_ZORVEL = 0,
    COMPAT_MODE_MYSQL = 1,
    __COMPAT_MODE_COUNT__ = 2,
} CompatMode;

/* Group bits of a catalogue row. */
#define TYPE_GROUP_EXACT_NUMBER 0x1u
#define TYPE_GROUP_STRING 0x2u
#define TYPE_GROUP_NSTRING 0x4u
#define TYPE_GROUP_TIMESTAMP_TZ 0x8u
#define TYPE_GROUP_DATE 0x10u
#define TYPE_GROUP_TIME 0x20u
#define TYPE_GROUP_YM_INTERVAL 0x40u
#define TYPE_GROUP_DS_INTERVAL 0x80u
#define TYPE_GROUP_LOB 0x100u
#define TYPE_GROUP_BOOL 0x200u
#define TYPE_GROUP_RAW 0x400u
#define TYPE_GROUP_BIT 0x800u
#define TYPE_GROUP_ROWID 0x1000u
#define TYPE_GROUP_BINARY_FLOAT 0x2000u
#define TYPE_GROUP_NATIONAL 0x4000u
#define TYPE_GROUP_CURSOR 0x8000u
#define TYPE_GROUP_UDT 0x10000u
#define TYPE_GROUP_NOT_VALUE 0x70000000u
/* character or national character string */
#define TYPE_GROUP_ANY_STRING 0x6u
/* held as pointer and length: strings, LOBs, RAW, BIT */
#define TYPE_GROUP_VAR_LEN 0xD06u
/* date, time stamp, time of day, time stamp with zone */
#define TYPE_GROUP_DATETIME 0x38u
/* scalar number or date-time */
#define TYPE_GROUP_SCALAR 0x2039u

/* Declared type of a column, parameter or expression result. 16 bytes. */
typedef struct StTypeDesc {
    CodUint8 type; /* a DataType */
    union {
        CodUint8 flags;
        struct {
            CodUint8 isChar : 1;     /* length in characters (always for NCHAR, NVARCHAR) */
            CodUint8 isUnsigned : 1;
            CodUint8 flagsUnused : 6;
        };
    };
    CodUint16 adtSlot; /* slot of a user-defined type */
    CodUint16 size;    /* maximum bytes (65534 at most for strings); the bit count for BIT */
    union {
        /* NUMBER, NUMERIC_FLOAT: digits and scale (-128: none); intervals: leading and fraction
         * digits; MySQL TIME and TIMESTAMP: fraction digits in precision */
        struct {
            CodUint8 precision;
            CodInt8 scale;
        };
        struct {
            CodUint8 maxLen;
            CodUint8 decimal;
        };
        CodUint16 charLen; /* length in characters of a string type */
    } extraVals;
    CodPointer refObj; /* the user-defined type's definition, owned elsewhere */
} TypeDesc;

/* One catalogue row. */
typedef struct StTypeAttr {
    const CodChar* name;
    CodUint32 size; /* fixed value size, or the default maximum of a variable type */
    CodUint32 group;
} TypeAttr;

/* A per-type procedure table; a null slot means the type has no procedure. */
typedef struct StTypeProcArray {
    CodUint32 id; /* its registry slot; TYPE_PROC_ARRAY_UNREGISTERED when never registered */
    CodPointer procs[__DTYPE_COUNT__];
} TypeProcArray;

typedef struct StTypeDeclSet {
    SpinLock lock; /* guards arrayCount and arrays */
    TypeAttr attrs[TYPE_DECL_ROW_COUNT];
    CodUint32 arrayCount;
    TypeProcArray* arrays[TYPE_PROC_ARRAY_MAX];
} TypeDeclSet;

OXI_EXPORT extern TypeDeclSet gTypeDeclSet;

/* A cell of the promotion and adjustment matrices; 0 means no type. */
typedef struct StTypeAdjuster {
    CodUint8 oneWayPromoteType;
    CodUint8 comparePromoteType;
    CodBool inSameGroup;
} TypeAdjuster;

/* [left or source][right or target]. */
OXI_EXPORT extern const TypeAdjuster gTypeAdjuster[__DTYPE_COUNT__][__DTYPE_COUNT__];
OXI_EXPORT extern const TypeAdjuster gDataTypePromote[__DTYPE_COUNT__][__DTYPE_COUNT__];
/* 0x1 a constraint stays valid, 0x2 a format, 0x4 an index; 0x80 among LOB types and among UDTs. */
OXI_EXPORT extern const CodUint8 gDataTypeConvertible[__DTYPE_COUNT__][__DTYPE_COUNT__];

/* Storage form of a column value for column filters and columnar storage. */
typedef enum EnStorageDataType {
    TYPE_BOOL = 0,
    TYPE_INT8 = 1,
    TYPE_UINT8 = 2,
    TYPE_INT16 = 3,
    TYPE_UINT16 = 4,
    TYPE_INT32 = 5,
    TYPE_UINT32 = 6,
    TYPE_INT64 = 7,
    TYPE_UINT64 = 8,
    TYPE_FIXED_BYTES = 9,
    TYPE_VAR_BYTES = 10,
    TYPE_FLOAT = 11,
    TYPE_DOUBLE = 12,
    TYPE_NUMBER = 13,
    TYPE_LOB = 14,
    TYPE_NUMBER32 = 15,
    TYPE_NUMBER64 = 16,
    TYPE_NUMBER128 = 17,
    TYPE_COL_LOB = 18,
    TYPE_BUTT = 19,
} StorageDataType;

/* Appends the array to the registry and sets its id; 214 when eight are registered. */
OXI_EXPORT CodResult registerTypeProcArray(TypeProcArray* array);
/* The catalogue name of a type: the row's name for 0-40, "RECORD" for 247, else "DTYPE_INVALID". */
OXI_EXPORT const CodChar* getTypeName(DataType type);
/* The group bits of the type's row (row 41 for ids above 40). */
OXI_EXPORT CodUint32 getTypeGroup(DataType type);
/* Bytes to reserve for an evaluated value: 65534 for strings and LOBs, 0 for ids of 41 and above. */
OXI_EXPORT CodUint16 getTypeEvalSize(DataType type);
/* The gDataTypeConvertible cell; both ids must be below 41. */
OXI_EXPORT CodUint8 getDataTypeConvertibleItem(DataType src, DataType tar);
/* Equal ids, or a constraint on the old type stays valid for the new one. */
OXI_EXPORT CodBool dataTypeConvertableInCons(DataType oldType, DataType newType);
/* Equal ids, or a format of the old type stays valid. */
OXI_EXPORT CodBool dataTypeFormatConvertable(DataType oldType, DataType newType);
/* The format stays valid and so does an index (equal ids or bit 0x4). */
OXI_EXPORT CodBool dataTypeIndexFormatConvertable(DataType oldType, DataType newType);
/* The pair has an adjusted type in gTypeAdjuster. */
OXI_EXPORT CodBool typeAdjustable(DataType srcType, DataType dstType);
/* Widens *dst to also admit src (only within a group when isStrict); false when unchanged. */
OXI_EXPORT CodBool adjustDataTypeGroup(CodUint8 src, CodUint8* dst, CodBool isStrict);
/* Equal ids, or either gTypeAdjuster cell of the pair says same group. */
OXI_EXPORT CodBool isSameDTypeGroup(DataType ltype, DataType rtype);
/* Storage form of a column; TYPE_BUTT with internal error 2 for an impossible column description. */
OXI_EXPORT StorageDataType dataType2CodDataType(DataType type, CodInt8 scale, CodUint8 precision);
/* The adjusted type of the pair into *dstType; false when there is none. */
OXI_EXPORT CodBool dataTypePromote(DataType lType, DataType rType, DataType* dstType);
/* The type two values are compared in; 0 when there is none. */
OXI_EXPORT DataType getComparePromoteDataType(DataType lType, DataType rType);
/* The type the right side is brought to for the left side's family; false when none. */
OXI_EXPORT CodBool dataTypeOneWayPromote(const VariantEnv* varEnv, DataType lType, DataType rType, DataType* dstType);
/* The one-way type of a same-group pair (the later date-time type for two date-times). */
OXI_EXPORT CodBool dataTypeSameGroupPromote(const VariantEnv* varEnv, DataType lType, DataType rType, DataType* dstType);

COD_EXTERN_C_END

#endif /* VAR_DEFS_H */
