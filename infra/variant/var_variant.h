/*
 * var_variant.h
 *    Variant: the typed value of the system, a 20-byte value area and a control word; VariantEnv,
 *    the context every typed-value procedure receives; the LOB record a LOB value points at; and
 *    the small per-value services (stored form, size, hash, keeping work-stack results).
 *
 * Which union member is valid depends on the type id in the control word; a NULL keeps its type,
 * has the first 8 bytes of its value area cleared when a procedure produced it, and nobody reads
 * its value area. The records are packed to 4 bytes so that the value area is 20 bytes wide with
 * or without pointer members; 24 bytes in all. A Variant owns nothing: texts, bytes, LOB records
 * and members point into the work stack, the caller's buffers or host memory.
 *
 * Work-stack discipline: a procedure producing a variable-size result pushes its buffer on the
 * environment's stack and pops it at once, so the result lies just below pushOffset and stays
 * intact until the next push; varConvert restores pushOffset after every converter; a caller that
 * must keep a result across later pushes calls varKeepStackAbstract.
 */
#ifndef VAR_VARIANT_H
#define VAR_VARIANT_H

#include "oxi_types.h"
#include "collection/oxi_array.h"
#include "collection/oxi_stack.h"
#include "memory/oxi_allocator.h"
#include "number/oxi_number.h"
#include "utils/oxi_date.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_interval.h"

COD_EXTERN_C_BEGIN

struct StVariant;
struct StRbtRoot;
struct StRbtKeyNode;
/* A memory context of the thread-caching allocator; only ever handled by pointer here. */
typedef struct StMexContext MexContext;

#pragma pack(push, 4)

typedef struct StVarShortTime {
    CodShortTime stamp; /* microseconds of the day */
    CodUint8 precision; /* fraction digits */
} VarShortTime;

typedef struct StVarTimestamp {
    CodDate stamp;
    CodUint8 precision; /* fraction digits */
} VarTimestamp;

/* A LOB value: data points at the LOB record (VarLobHead first); cursor is the host's. */
typedef struct StVarLob {
    CodUint8* data;
    CodUint32 size; /* bytes of the record */
    CodPointer cursor;
} VarLob;

typedef struct StVarRowId {
    CodUint64 dataObjectId;
    union {
        CodUint64 value;
        struct {
            CodUint32 file : 6;
            CodUint32 block : 26;
            CodUint16 dir;
            CodUint16 space;
        };
    };
} VarRowId;

/* A record or object value; an object keeps one more Variant after its count members. */
typedef struct StVarRecord {
    CodUint16 count;
    CodBool isObject;
    CodBool isSuperReinit;
    CodUint8 unused[4];
    struct StVariant** members;
} VarRecord;

#define VARRAY_IMPLICIT_DEF 0x1u
#define VARRAY_INDEX_BY_TABLE 0x2u
#define VARRAY_INDEX_STRING 0x4u
#define VARRAY_SHARE_APP_HEAP 0x8u
#define VARRAY_STAND_ALONE_HEAD 0x10u

/* Member store of a collection value. */
typedef struct StVarrayMembers {
    CodPointer owner;
    AllocMem allocMem;
    union {
        struct {
            ObjectArray* variants; /* of Variant*; deleted members included */
            CodBool (*checkIsDeleted)(struct StVariant* member);
        };
        struct {
            struct StRbtRoot* rbTree; /* the index-by form */
            struct StRbtKeyNode* freeNodeList;
        };
    };
    CodUint16 bifId;
    CodUint16 flags; /* VARRAY_* bits */
    CodUint32 deleteCount;
} VarrayMembers;

typedef struct StVarVarray {
    VarrayMembers* members;
    CodPointer udtDef;
    CodUint32 limit; /* 0xFFFFFFFF: none */
} VarVarray;

typedef struct StVarCursor {
    CodUint32 id;
    CodUint32 rowCount;
    CodUint16 flag;
    CodUint8 type;
    CodBool isGlobal;
    CodBool hasFetch;
    CodBool isFetching;
} VarCursor;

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
        CodNumber vNumber; /* NUMBER, NUMERIC_FLOAT */
        CodDate vDate;
        VarShortTime vShortTime;
        VarTimestamp vTimestamp; /* TIMESTAMP, TIMESTAMP_LTZ */
        VarTimestampZone vTimestampZone;
        CodYMInterval vYMInterval;
        CodDSInterval vDSInterval;
        CodText vText;   /* CHAR, NCHAR, VARCHAR, NVARCHAR (national ones in nCharset) */
        CodBytes vBytes; /* RAW */
        CodBytes vBits;  /* BIT: little-endian, the last byte most significant */
        VarLob vLob;     /* CLOB, BLOB, NCLOB, JSON, XML */
        VarRowId vRowId;
        VarRecord vRecord; /* UDT_OBJECT, RECORD */
        VarVarray vArray;  /* UDT_ARRAY, UDT_TABLE */
        VarCursor vCursor;
        /* The server's expression layer: laid out here, read by no procedure of this library. */
        CodPointer vColumn;
        CodPointer vSys;
        CodPointer vFunc;
        CodPointer vSeq;
        CodPointer vObject;
        CodPointer vExprList;
        struct {
            CodPointer vQuery;
            CodPointer vSubqDesc;
            CodBool isOptmzd;
        };
        CodPointer vTuple;
        CodPointer vSovid;
        CodPointer vCursorAttr;
        CodPointer vAccess;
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

typedef enum EnVarLobType {
    LOB_KNL_COUPON = 0,
    LOB_TEMP_COUPON = 1,
    LOB_KNL_LOCATOR = 2,
    LOB_MEMORY_LOCATOR = 3,
} VarLobType;

/* Low 16 bits endpoint, high 48 bits the LOB's size; locator bytes follow. */
typedef struct StLobLocatorHead {
    CodUint64 word;
} LobLocatorHead;

/*
 * Head of a LOB record, also the stored form of a LOB column value (little-endian, 20 bytes).
 * In row: couponSize = data length + 12 and the data starts at offset 12.
 */
typedef struct StVarLobHead {
    CodUint64 lobId; /* 0 in every in-row value built by the conversions */
    CodUint16 couponSize;
    CodUint8 charLen : 3; /* width of every character when all are alike, else 0 */
    CodUint8 isValidTempLob : 1;
    CodUint8 isCreateTempLob : 1;
    CodUint8 isOpen : 1;
    CodUint8 openMode : 1;
    CodUint8 reserved : 1;
    CodUint8 isInRow : 1;
    CodUint8 varLobType : 3; /* a VarLobType */
    CodUint8 isDataPtr : 1;
    CodUint8 hasLocator : 1;
    CodUint8 isCalcTemp : 1;
    CodUint8 lobUnused : 1;
    union {
        CodUint8 data[8];
        LobLocatorHead locator;
        CodPointer dataPtr;
    };
} VarLobHead;

#define VAR_LOB_HEAD_SIZE 12
/* Work-stack room a converter gives an out-of-row LOB for lobCreateTemp. */
#define VAR_LOB_TEMP_SIZE 40

#pragma pack(pop)

/* Input of the host's JSON text parser. */
typedef struct StZoronParseInputContext {
    MexContext* mexContext; /* where the result is allocated */
    CodBool extended;
} ZoronParseInputContext;

/*
 * The host callbacks; every one but parseJsonFromText gets oxlHandler first. Filled only by the
 * embedding program: a procedure that needs one while it is absent fails (error 2).
 */
typedef struct StVarCallbackSet {
    CodResult (*lobCreateTemp)(CodPointer handler, VarLob* out);
    CodResult (*lobAppend)(CodPointer handler, const Variant* value, VarLob* lob);
    CodResult (*lobGetSize)(CodPointer handler, VarLob* lob, CodUint64* size);
    /* amount in: wanted, out: delivered */
    CodResult (*lobRead)(CodPointer handler, VarLob* lob, CodUint64 offset, CodUint64* amount, CodChar* buffer);
    /* non-zero with an error recorded when the text is not JSON */
    CodResult (*parseJsonFromText)(ZoronParseInputContext* input, const CodText* text, Variant* out);
    CodResult (*allocLargeBlock)(CodPointer handler, CodChar** out);
    void (*releaseLargeBlock)(CodPointer handler, const CodChar* block);
    CodResult (*createMexContext)(CodPointer handler, MexContext** out);
} VarCallbackSet;

/* A session format model's own buffer. */
typedef struct StDateTimeFormat {
    CodChar str[65];
    CodUint8 unused[7];
} DateTimeFormat;

/* The context of typed-value operations; one thread at a time. */
typedef struct StVariantEnv {
    VarCallbackSet* callbackSet; /* may be absent for users that never touch LOB or JSON values */
    CodPointer oxlHandler;       /* handed unchanged to the callbacks */
    CodStack* stack;
    DateTimeFormat dateFormatBuffer;
    DateTimeFormat shortTimeFormatBuffer;
    DateTimeFormat timestampFormatBuffer;
    DateTimeFormat timestampTzFormatBuffer;
    DateTimeFormat ymIntervalFormatBuffer;
    DateTimeFormat dsIntervalFormatBuffer;
    CodChar nlsNumericCharactersStr[8]; /* decimal and group characters */
    DateTimeElmtInfo dateElmtInfo;      /* dateFormat pre-parsed */
    CodText dateFormat;
    CodText nlsNumericCharacters;
    CodText shortTimeFormat;
    CodText timestampFormat;
    CodText timestampTzFormat;
    CodText ymIntervalFormat;
    CodText dsIntervalFormat;
    CodInt16 localTzBias; /* the three biases are zone offsets in minutes */
    CodInt16 sessionTzBias;
    CodInt16 databaseTzBias;
    CodUint16 charset;
    CodUint16 nCharset;
    CodUint16 serverCollation;
    CodUint16 nlsCollation;
    CodBool nullFirst;
    CodBool promoteNumber; /* integer operators widen to NUMBER instead of wrapping */
    CodBool pxSenderProject;
    CodBool enableZeroDate;
    CodBool enableZeroInDate;
    CodBool emptyStringAsNull; /* an empty CHAR, NCHAR, VARCHAR or NVARCHAR converts to NULL */
    CodUint8 compatMode;       /* a CompatMode: the first index of every dispatch table */
    CodUint8 unused[7];
    /* timestampFormat pre-parsed by the conversions themselves, valid while its text equals
       timestampElmtText (timestampElmtLen is that length plus one, 0 before the first parse) */
    DateTimeElmtInfo timestampElmtInfo;
    DateTimeFormat timestampElmtText;
    CodUint32 timestampElmtLen;
} VariantEnv;

/* Registers the attach procedures with the type catalogue once per process; -1 when that fails. */
OXI_EXPORT CodResult varInit(void);
/*
 * The stored form of a value: into the Variant for fixed types (NUMBER as the in-memory
 * CodNumber, 20 bytes), else the payload pointer and length.
 */
OXI_EXPORT void varDetach(Variant* value, CodBytes* bytes);
/* The size a value occupies: a string's length, BIT's significant bits, 8000 for a LOB, the type's size. */
OXI_EXPORT CodUint16 varGetSize(const Variant* value);
/*
 * FNV-1 hash of a value, the one the server places rows in hash partitions by; 0xFFFFFFFF for a
 * NULL and for types not hashed (BIT, ROWID, LOBs, user-defined types, ids above 40). Numbers are
 * normalised (1.50 and 1.5 alike) and time stamps with zone go by their instant, but equal values
 * may still hash apart: zero numbers with different exponents, DOUBLE -0.0 and 0.0, CHAR values
 * with and without padding. Callers that need equal hashes for equal values normalise first.
 */
OXI_EXPORT CodUint32 varHash(const Variant* var);
/* Marks a result's work-stack blocks (and those of its members) as pushed. */
OXI_EXPORT void varKeepStackAbstract(CodStack* stack, const Variant* value);
/* Sign of a signed integer, interval, FLOAT, DOUBLE (false for NaN and -0.0) or number; the NULL flag is ignored. */
OXI_EXPORT CodBool varIsNegative(const Variant* var);
/* Member id of the collection was deleted. */
OXI_EXPORT CodBool varTableMemberIsDelete(const VarrayMembers* array, CodUint32 id);
/* The value is NULL or, for a collection or object, holds a NULL member. */
OXI_EXPORT CodBool varValueHasNull(const Variant* value);

COD_EXTERN_C_END

#endif /* VAR_VARIANT_H */
