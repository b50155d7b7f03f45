/*
 * pump_dump_internal.h
 *    Layout of the dump file shared by export and import: the 8192-byte header, the record tags
 *    and the markers of statements, rows and values. Integers are in this machine's byte order.
 */
#ifndef PUMP_DUMP_INTERNAL_H
#define PUMP_DUMP_INTERNAL_H

#include <stddef.h>

#include "oxi_types.h"

/* Fixes the byte layout that an export writes and an import reads back. A header block of 8192
   bytes comes with named fields laid over it, one-byte tags tell the records apart, and further
   marker bytes delimit the values within rows. dumpTagIsObject picks out the records that are
   numbered and indexed, so both sides must agree on its list as much as on the tag values. */
COD_EXTERN_C_BEGIN

#define DUMP_MAGIC_NUMBER 0xfe0d64ea5324adf3ULL
#define DUMP_HEADER_SIZE 8192u
#define DUMP_USED_SPACES 2048u
#define DUMP_SIZE_INDEX_ENTRIES 1024u
#define DUMP_SIZE_INDEX_BYTES (DUMP_SIZE_INDEX_ENTRIES * 8u)
#define DUMP_NAME_SIZE 68u

/* Record tags. */
typedef enum EnDumpTag {
    /* These values are part of the file format: renumbering one would make existing dumps read as
       different records. */
    DUMP_TAG_SIZE_INDEX = 1,
    DUMP_TAG_TABLE = 2,
    DUMP_TAG_STATEMENT = 3,
    DUMP_TAG_ROWS = 4,
    DUMP_TAG_OWNER = 5,
    DUMP_TAG_COLUMNS = 6,
    DUMP_TAG_TABLESPACES = 7,
    DUMP_TAG_INDEX = 8,
    DUMP_TAG_CONSTRAINT = 9,
    DUMP_TAG_PARTITION = 10,
    DUMP_TAG_TRIGGER = 11,
    DUMP_TAG_VIEW_SEQ_SYN = 12,
    DUMP_TAG_USER = 13,
    DUMP_TAG_ROLE = 14,
    DUMP_TAG_SYS_PRIV = 15,
    DUMP_TAG_TABLE_PRIV = 16,
    DUMP_TAG_OBJECT_PRIV = 17,
    DUMP_TAG_ROLE_GRANT = 18,
    DUMP_TAG_AUDIT_POLICY = 19,
    DUMP_TAG_OUTLINE = 20,
    DUMP_TAG_STORED_OBJECT = 21,
    DUMP_TAG_LOB_STORAGE = 22,
    DUMP_TAG_SQL_MAP = 23,
    DUMP_TAG_PROFILE = 24,
    DUMP_TAG_ALTER_SYS_USER = 25,
    DUMP_TAG_TYPE_SYNONYM = 26,
    DUMP_TAG_TYPE_ITEM = 27,
    DUMP_TAG_DISTRIBUTION = 28,
    DUMP_TAG_ACCESS_CONSTRAINT = 29,
    DUMP_TAG_DBLINK = 30,
    DUMP_TAG_LBAC_CALL = 31,
    DUMP_TAG_LBAC_TABLE_POLICY = 32,
} DumpTag;

/* Records that take an object number and a size index entry. */
static inline CodBool dumpTagIsObject(CodUint8 tag)
{
    switch (tag) {
        case DUMP_TAG_TABLE:
        case DUMP_TAG_INDEX:
        case DUMP_TAG_CONSTRAINT:
        case DUMP_TAG_TRIGGER:
        case DUMP_TAG_VIEW_SEQ_SYN:
        case DUMP_TAG_TABLE_PRIV:
        case DUMP_TAG_OBJECT_PRIV:
        case DUMP_TAG_STORED_OBJECT:
        case DUMP_TAG_TYPE_SYNONYM:
        case DUMP_TAG_ACCESS_CONSTRAINT:
        case DUMP_TAG_DBLINK:
        case DUMP_TAG_LBAC_TABLE_POLICY:
            return COD_TRUE;
        /* Rows, columns, partitions, users and unknown tags end here and take no object number. A
           new tag does too until it is listed above. */
        default:
            return COD_FALSE;
    }
}

/* Value markers of a row. */
#define DUMP_VALUE_SHORT_MAX 241u
/* The markers begin right above DUMP_VALUE_SHORT_MAX, so a single byte is enough to recognise
   them. */
#define DUMP_VALUE_U16 242u
#define DUMP_VALUE_LOB 243u
#define DUMP_VALUE_NULL 244u
/* Stands where a value marker could, which is how impReadColumn can report the end of the row list
   in isEnd. */
#define DUMP_ROWS_END 255u
/* A large object length of this or more is written as the escape and a u64. */
#define DUMP_LOB_LEN_ESCAPE 0xFFFFFFF2u
#define DUMP_COLUMN_SIZE_ESCAPE 65535u

/* The block member sets the size and gives access to the header as raw bytes. The named fields end
   at 104 + 2048 = 2152, and the remaining 6040 bytes have no name. */
typedef union UnExpSummary {
    struct {
        CodUint64 magicNumber;
        CodUint32 version;
        CodInt8 mode;
        CodUint8 isCompressed;
        CodUint8 isBigEndian;
        CodUint8 charset;
        CodUint32 userCount;
        CodUint32 tableCount;
        CodUint32 indexCount;
        CodUint32 viewCount;
        CodUint32 procedureCount;
        CodUint32 functionCount;
        CodUint32 packageCount;
        CodUint32 packageBodyCount;
        CodUint32 libraryCount;
        CodUint32 typeCount;
        CodUint32 typeBodyCount;
        CodUint32 triggerCount;
        CodUint32 sequenceCount;
        CodUint32 synonymCount;
        CodUint32 jobCount;
        CodUint32 acCount;
        CodUint32 dblinkCount;
        /* Fills the gap between dblinkCount, which ends at 84, and rows, which as a 64-bit field
           starts at 88. */
        CodUint8 reversed[4];
        CodUint64 rows;
        CodUint64 fileSize;
        CodInt8 usedSpaces[DUMP_USED_SPACES];
    };
    CodUint8 block[DUMP_HEADER_SIZE];
} ExpSummary;

COD_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(ExpSummary) == DUMP_HEADER_SIZE, "header block");
/* A field inserted or resized would shift those behind it and misread existing dumps. These checks
   stop the build instead, though only where the header is compiled as C++. */
static_assert(offsetof(ExpSummary, charset) == 15, "header charset");
static_assert(offsetof(ExpSummary, userCount) == 16, "header counters");
static_assert(offsetof(ExpSummary, dblinkCount) == 80, "header counters");
static_assert(offsetof(ExpSummary, rows) == 88, "header rows");
static_assert(offsetof(ExpSummary, usedSpaces) == 104, "header used spaces");
#endif

#endif /* PUMP_DUMP_INTERNAL_H */
