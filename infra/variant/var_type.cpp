/*
 * var_type.cpp
 *    The type catalogue gTypeDeclSet, its procedure-array registry, and the type-pair matrices.
 *
 * The matrices are written as rules (a left type, a set of right types, the cell) and expanded at
 * compile time; a rule that would write a cell twice fails the build.
 */
#include "variant/var_defs.h"

#include <array>
#include <cstdio>

#include "error/oxi_error_base.h"

namespace {

using u64 = CodUint64;

// One bit per type id, so a set of types fits in a 64-bit word and sets can be joined with |. The
// id must stay below 64: a larger one makes the shift invalid, which stops the build in a constant
// expression. TINYINT has id 2 and so gives 0x4.
constexpr u64 bitOf(DataType t)
{
    return 1ull << static_cast<unsigned>(t);
}

// Folds the bits together with |. A fold over | has no value for an empty list, so at least one
// type must be given. With CHAR (id 24) and VARCHAR (id 26) the result has bits 24 and 26 set;
// naming a type twice changes nothing.
template <typename... T>
constexpr u64 typeSet(T... t)
{
    return (bitOf(t) | ...);
}

// Used in place of kSignedInts wherever the unsigned types also have a cell, as in the CHAR,
// VARCHAR, FLOAT, DOUBLE and NUMBER rows.
constexpr u64 kInts = typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_UTINYINT,
                              DTYPE_USMALLINT, DTYPE_UINTEGER, DTYPE_UBIGINT);
// The NCHAR, NVARCHAR and NUMERIC_FLOAT rows use this smaller set in both promotion matrices, so
// their cells against the unsigned integers stay empty and the lookups report no common type.
constexpr u64 kSignedInts = typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT);
// The national types are included. A row that must not pair with them uses kCharVarchar instead.
constexpr u64 kStrings = typeSet(DTYPE_CHAR, DTYPE_NCHAR, DTYPE_VARCHAR, DTYPE_NVARCHAR);
// The unsigned integer rows take only these two string types. [UINTEGER][NVARCHAR], for example,
// is therefore empty in both gTypeAdjuster and gDataTypePromote.
constexpr u64 kCharVarchar = typeSet(DTYPE_CHAR, DTYPE_VARCHAR);
// DTYPE_NCLOB is not a member, so its cells in gDataTypeConvertible stay 0. It still counts as
// convertible to itself, because equal ids are answered before the matrix is read.
constexpr u64 kLobs = typeSet(DTYPE_CLOB, DTYPE_BLOB, DTYPE_JSON, DTYPE_XML);
// Used on both sides of one ConvRule, which fills all 3 x 3 = 9 cells, the diagonal included.
constexpr u64 kUdts = typeSet(DTYPE_UDT_OBJECT, DTYPE_UDT_ARRAY, DTYPE_UDT_TABLE);
// Right types compared as themselves in the CHAR and NCHAR families.
constexpr u64 kStringCompareSelf =
    typeSet(DTYPE_BOOL, DTYPE_FLOAT, DTYPE_DOUBLE, DTYPE_DATE, DTYPE_SHORTDATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP,
            DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ, DTYPE_YM_INTERVAL, DTYPE_DS_INTERVAL, DTYPE_ROWID);

/* Stands for "the right type itself" in a rule. */
constexpr CodUint8 kRight = 0xFF;
// No type. It equals the value of a cell that no rule writes, so the lookups treat an explicit
// kNone and an absent rule alike.
constexpr CodUint8 kNone = 0;

// One row fragment of a TypeAdjuster matrix: every type in rights gets the same cell in the row of
// left. The order of the rules has no effect, since no cell may be written twice. The relation is
// directed, so a rule for [SMALLINT][TINYINT] says nothing about [TINYINT][SMALLINT].
struct Rule {
    // Row index into the matrix. It must be below kTypes, or the constant evaluation reads out of
    // range and the build fails.
    DataType left;
    // Column set as bits made by bitOf or typeSet. Bits at kTypes or above would be skipped
    // without notice, because the expansion only visits columns below kTypes.
    u64 rights;
    // Result for dataTypeOneWayPromote and dataTypeSameGroupPromote, which read it from
    // gDataTypePromote. It may be kRight. With kNone a pair can still be comparable: BOOL against
    // INTEGER has no one-way type but compares as INTEGER.
    CodUint8 oneWay;
    // Common type for a comparison or adjustment, which may be kRight. In gTypeAdjuster a zero
    // here means that the pair cannot be adjusted, whatever the other two parts of the cell hold.
    CodUint8 compare;
    // Marks a pair as belonging to one family, which strict adjustment and
    // dataTypeSameGroupPromote require. INTEGER with NUMERIC_FLOAT is marked; INTEGER with CHAR is
    // not, though both pairs adjust to NUMBER.
    bool same;
};

// Short name that keeps the rule tables narrow; it is the same id as DTYPE_NUMBER.
constexpr DataType NUM = DTYPE_NUMBER;

// gTypeAdjuster: the adjusted type in compare; oneWay stays 0. Rows not listed are empty.
constexpr Rule kAdjusterRules[] = {
    {DTYPE_BOOL, kStrings, kNone, DTYPE_BOOL, false},
    {DTYPE_BOOL, bitOf(DTYPE_BIT), kNone, DTYPE_BIGINT, false},
    {DTYPE_BOOL, bitOf(DTYPE_NUMERIC_FLOAT), kNone, NUM, false},

    {DTYPE_TINYINT, bitOf(DTYPE_BOOL), kNone, DTYPE_TINYINT, false},
    {DTYPE_TINYINT, kStrings, kNone, NUM, false},
    {DTYPE_TINYINT, bitOf(DTYPE_BIT), kNone, DTYPE_BIGINT, false},
    {DTYPE_TINYINT, bitOf(DTYPE_NUMERIC_FLOAT), kNone, NUM, true},

    {DTYPE_SMALLINT, bitOf(DTYPE_BOOL), kNone, DTYPE_SMALLINT, false},
    {DTYPE_SMALLINT, typeSet(DTYPE_TINYINT, DTYPE_UTINYINT), kNone, DTYPE_SMALLINT, true},
    {DTYPE_SMALLINT, kStrings, kNone, NUM, false},
    {DTYPE_SMALLINT, bitOf(DTYPE_BIT), kNone, DTYPE_BIGINT, false},
    {DTYPE_SMALLINT, bitOf(DTYPE_NUMERIC_FLOAT), kNone, NUM, true},

    {DTYPE_INTEGER, bitOf(DTYPE_BOOL), kNone, DTYPE_INTEGER, false},
    {DTYPE_INTEGER, typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_UTINYINT, DTYPE_USMALLINT), kNone, DTYPE_INTEGER, true},
    {DTYPE_INTEGER, kStrings, kNone, NUM, false},
    {DTYPE_INTEGER, bitOf(DTYPE_BIT), kNone, DTYPE_BIGINT, false},
    {DTYPE_INTEGER, bitOf(DTYPE_NUMERIC_FLOAT), kNone, NUM, true},

    {DTYPE_BIGINT, typeSet(DTYPE_BOOL, DTYPE_BIT), kNone, DTYPE_BIGINT, false},
    {DTYPE_BIGINT,
     typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER), kNone,
     DTYPE_BIGINT, true},
    {DTYPE_BIGINT, kStrings, kNone, NUM, false},
    {DTYPE_BIGINT, bitOf(DTYPE_NUMERIC_FLOAT), kNone, NUM, true},

    {DTYPE_UTINYINT, bitOf(DTYPE_BOOL), kNone, DTYPE_UTINYINT, false},
    {DTYPE_UTINYINT, bitOf(DTYPE_TINYINT), kNone, DTYPE_UTINYINT, true},
    {DTYPE_UTINYINT, kCharVarchar, kNone, NUM, false},
    {DTYPE_UTINYINT, bitOf(DTYPE_BIT), kNone, DTYPE_UBIGINT, false},

    {DTYPE_USMALLINT, bitOf(DTYPE_BOOL), kNone, DTYPE_USMALLINT, false},
    {DTYPE_USMALLINT, typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_UTINYINT), kNone, DTYPE_USMALLINT, true},
    {DTYPE_USMALLINT, kCharVarchar, kNone, NUM, false},
    {DTYPE_USMALLINT, bitOf(DTYPE_BIT), kNone, DTYPE_BIGINT, false},

    {DTYPE_UINTEGER, bitOf(DTYPE_BOOL), kNone, DTYPE_UINTEGER, false},
    {DTYPE_UINTEGER, typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_UTINYINT, DTYPE_USMALLINT), kNone,
     DTYPE_UINTEGER, true},
    {DTYPE_UINTEGER, kCharVarchar, kNone, NUM, false},
    {DTYPE_UINTEGER, bitOf(DTYPE_BIT), kNone, DTYPE_BIGINT, false},

    {DTYPE_UBIGINT, bitOf(DTYPE_BOOL), kNone, DTYPE_UBIGINT, false},
    {DTYPE_UBIGINT,
     typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_UTINYINT, DTYPE_USMALLINT,
             DTYPE_UINTEGER),
     kNone, DTYPE_UBIGINT, true},
    {DTYPE_UBIGINT, kCharVarchar, kNone, NUM, false},
    {DTYPE_UBIGINT, bitOf(DTYPE_BIT), kNone, DTYPE_BIGINT, false},

    {DTYPE_FLOAT, kInts | typeSet(NUM, DTYPE_NUMERIC_FLOAT), kNone, DTYPE_FLOAT, true},
    {DTYPE_FLOAT, kStrings | bitOf(DTYPE_BIT), kNone, DTYPE_FLOAT, false},

    {DTYPE_DOUBLE, kInts | typeSet(DTYPE_FLOAT, NUM, DTYPE_NUMERIC_FLOAT), kNone, DTYPE_DOUBLE, true},
    {DTYPE_DOUBLE, kStrings | bitOf(DTYPE_BIT), kNone, DTYPE_DOUBLE, false},

    {NUM, kInts | bitOf(DTYPE_NUMERIC_FLOAT), kNone, NUM, true},
    {NUM, kStrings | bitOf(DTYPE_BIT), kNone, NUM, false},

    {DTYPE_DATE, bitOf(DTYPE_SHORTTIME), kNone, DTYPE_DATE, true},
    {DTYPE_DATE, kStrings, kNone, DTYPE_DATE, false},
    {DTYPE_SHORTTIME, kStrings, kNone, DTYPE_SHORTTIME, false},
    {DTYPE_TIMESTAMP, typeSet(DTYPE_DATE, DTYPE_SHORTTIME), kNone, DTYPE_TIMESTAMP, true},
    {DTYPE_TIMESTAMP, kStrings, kNone, DTYPE_TIMESTAMP, false},
    {DTYPE_TIMESTAMP_LTZ, typeSet(DTYPE_DATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP), kNone, DTYPE_TIMESTAMP_LTZ, true},
    {DTYPE_TIMESTAMP_LTZ, kStrings, kNone, DTYPE_TIMESTAMP_LTZ, false},
    {DTYPE_TIMESTAMP_TZ, typeSet(DTYPE_DATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ), kNone,
     DTYPE_TIMESTAMP_TZ, true},
    {DTYPE_TIMESTAMP_TZ, kStrings, kNone, DTYPE_TIMESTAMP_TZ, false},
    {DTYPE_YM_INTERVAL, kStrings, kNone, DTYPE_YM_INTERVAL, false},
    {DTYPE_DS_INTERVAL, kStrings | bitOf(DTYPE_SHORTTIME), kNone, DTYPE_DS_INTERVAL, false},

    {DTYPE_CHAR, kInts | typeSet(DTYPE_BIT, DTYPE_NUMERIC_FLOAT), kNone, NUM, false},
    {DTYPE_CHAR, bitOf(DTYPE_RAW), kNone, DTYPE_CHAR, false},
    {DTYPE_NCHAR, kSignedInts | typeSet(DTYPE_BIT, DTYPE_NUMERIC_FLOAT), kNone, NUM, false},
    {DTYPE_NCHAR, bitOf(DTYPE_CHAR), kNone, DTYPE_NCHAR, true},
    {DTYPE_NCHAR, bitOf(DTYPE_RAW), kNone, DTYPE_NCHAR, false},
    {DTYPE_VARCHAR, kInts | typeSet(DTYPE_BIT, DTYPE_NUMERIC_FLOAT), kNone, NUM, false},
    {DTYPE_VARCHAR, typeSet(DTYPE_CHAR, DTYPE_NCHAR), kNone, DTYPE_VARCHAR, true},
    {DTYPE_VARCHAR, bitOf(DTYPE_RAW), kNone, DTYPE_VARCHAR, false},
    {DTYPE_NVARCHAR, kSignedInts | typeSet(DTYPE_BIT, DTYPE_NUMERIC_FLOAT), kNone, NUM, false},
    {DTYPE_NVARCHAR, typeSet(DTYPE_CHAR, DTYPE_NCHAR, DTYPE_VARCHAR), kNone, DTYPE_NVARCHAR, true},
    {DTYPE_NVARCHAR, bitOf(DTYPE_RAW), kNone, DTYPE_NVARCHAR, false},

    {DTYPE_BIT, typeSet(DTYPE_BOOL, DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER), kNone, DTYPE_BIGINT, false},
    {DTYPE_BIT, typeSet(DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER), kNone, DTYPE_UBIGINT, false},
    {DTYPE_BIT, kStrings, kNone, DTYPE_BIT, false},
    {DTYPE_BIT, bitOf(DTYPE_NUMERIC_FLOAT), kNone, NUM, false},
    {DTYPE_ROWID, kCharVarchar, kNone, DTYPE_ROWID, false},
    {DTYPE_NUMERIC_FLOAT, kSignedInts, kNone, NUM, true},
    {DTYPE_NUMERIC_FLOAT, kStrings | bitOf(DTYPE_BIT), kNone, NUM, false},
};

// gDataTypePromote: one-way type / compare type. Rows not listed are empty.
constexpr Rule kPromoteRules[] = {
    {DTYPE_BOOL, bitOf(DTYPE_BOOL), DTYPE_BOOL, DTYPE_BOOL, true},
    {DTYPE_BOOL, kInts, kNone, kRight, false},
    {DTYPE_BOOL, kStrings, DTYPE_BOOL, DTYPE_BOOL, false},

    {DTYPE_TINYINT, bitOf(DTYPE_BOOL), kNone, DTYPE_TINYINT, false},
    {DTYPE_TINYINT, kInts | typeSet(DTYPE_FLOAT, DTYPE_DOUBLE), kRight, kRight, true},
    {DTYPE_TINYINT, typeSet(NUM, DTYPE_NUMERIC_FLOAT), NUM, NUM, true},
    {DTYPE_TINYINT, kStrings, NUM, NUM, false},
    {DTYPE_TINYINT, bitOf(DTYPE_BIT), DTYPE_BIGINT, DTYPE_BIGINT, false},

    {DTYPE_SMALLINT, bitOf(DTYPE_BOOL), kNone, DTYPE_SMALLINT, false},
    {DTYPE_SMALLINT, typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_UTINYINT), DTYPE_SMALLINT, DTYPE_SMALLINT, true},
    {DTYPE_SMALLINT,
     typeSet(DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_USMALLINT, DTYPE_UINTEGER, DTYPE_UBIGINT, DTYPE_FLOAT, DTYPE_DOUBLE),
     kRight, kRight, true},
    {DTYPE_SMALLINT, typeSet(NUM, DTYPE_NUMERIC_FLOAT), NUM, NUM, true},
    {DTYPE_SMALLINT, kStrings, NUM, NUM, false},
    {DTYPE_SMALLINT, bitOf(DTYPE_BIT), DTYPE_BIGINT, DTYPE_BIGINT, false},

    {DTYPE_INTEGER, bitOf(DTYPE_BOOL), kNone, DTYPE_INTEGER, false},
    {DTYPE_INTEGER, typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_UTINYINT, DTYPE_USMALLINT),
     DTYPE_INTEGER, DTYPE_INTEGER, true},
    {DTYPE_INTEGER, typeSet(DTYPE_BIGINT, DTYPE_UINTEGER, DTYPE_UBIGINT, DTYPE_FLOAT, DTYPE_DOUBLE), kRight, kRight,
     true},
    {DTYPE_INTEGER, typeSet(NUM, DTYPE_NUMERIC_FLOAT), NUM, NUM, true},
    {DTYPE_INTEGER, kStrings, NUM, NUM, false},
    {DTYPE_INTEGER, bitOf(DTYPE_BIT), DTYPE_BIGINT, DTYPE_BIGINT, false},

    {DTYPE_BIGINT, bitOf(DTYPE_BOOL), kNone, DTYPE_BIGINT, false},
    {DTYPE_BIGINT,
     typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_UTINYINT, DTYPE_USMALLINT,
             DTYPE_UINTEGER),
     DTYPE_BIGINT, DTYPE_BIGINT, true},
    {DTYPE_BIGINT, typeSet(DTYPE_UBIGINT, DTYPE_FLOAT, DTYPE_DOUBLE), kRight, kRight, true},
    {DTYPE_BIGINT, typeSet(NUM, DTYPE_NUMERIC_FLOAT), NUM, NUM, true},
    {DTYPE_BIGINT, kStrings, NUM, NUM, false},
    {DTYPE_BIGINT, bitOf(DTYPE_BIT), DTYPE_BIGINT, DTYPE_BIGINT, false},

    {DTYPE_UTINYINT, bitOf(DTYPE_BOOL), kNone, DTYPE_UTINYINT, false},
    {DTYPE_UTINYINT, typeSet(DTYPE_TINYINT, DTYPE_UTINYINT), DTYPE_UTINYINT, DTYPE_UTINYINT, true},
    {DTYPE_UTINYINT,
     typeSet(DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_USMALLINT, DTYPE_UINTEGER, DTYPE_UBIGINT, DTYPE_FLOAT,
             DTYPE_DOUBLE, NUM),
     kRight, kRight, true},
    {DTYPE_UTINYINT, kCharVarchar, NUM, NUM, false},
    {DTYPE_UTINYINT, bitOf(DTYPE_BIT), DTYPE_BIGINT, DTYPE_BIGINT, false},

    {DTYPE_USMALLINT, bitOf(DTYPE_BOOL), kNone, DTYPE_USMALLINT, false},
    {DTYPE_USMALLINT, typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_UTINYINT, DTYPE_USMALLINT), DTYPE_USMALLINT,
     DTYPE_USMALLINT, true},
    {DTYPE_USMALLINT,
     typeSet(DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_UINTEGER, DTYPE_UBIGINT, DTYPE_FLOAT, DTYPE_DOUBLE, NUM), kRight,
     kRight, true},
    {DTYPE_USMALLINT, kCharVarchar, NUM, NUM, false},
    {DTYPE_USMALLINT, bitOf(DTYPE_BIT), DTYPE_UBIGINT, DTYPE_UBIGINT, false},

    {DTYPE_UINTEGER, bitOf(DTYPE_BOOL), kNone, DTYPE_UINTEGER, false},
    {DTYPE_UINTEGER,
     typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER),
     DTYPE_UINTEGER, DTYPE_UINTEGER, true},
    {DTYPE_UINTEGER, typeSet(DTYPE_BIGINT, DTYPE_UBIGINT, DTYPE_FLOAT, DTYPE_DOUBLE, NUM), kRight, kRight, true},
    {DTYPE_UINTEGER, kCharVarchar, NUM, NUM, false},
    {DTYPE_UINTEGER, bitOf(DTYPE_BIT), DTYPE_UBIGINT, DTYPE_UBIGINT, false},

    {DTYPE_UBIGINT, bitOf(DTYPE_BOOL), kNone, DTYPE_UBIGINT, false},
    {DTYPE_UBIGINT, kInts, DTYPE_UBIGINT, DTYPE_UBIGINT, true},
    {DTYPE_UBIGINT, typeSet(DTYPE_FLOAT, DTYPE_DOUBLE, NUM), kRight, kRight, true},
    {DTYPE_UBIGINT, kCharVarchar, NUM, NUM, false},
    {DTYPE_UBIGINT, bitOf(DTYPE_BIT), DTYPE_UBIGINT, DTYPE_UBIGINT, false},

    {DTYPE_FLOAT, kInts | typeSet(DTYPE_FLOAT, NUM, DTYPE_NUMERIC_FLOAT), DTYPE_FLOAT, DTYPE_FLOAT, true},
    {DTYPE_FLOAT, bitOf(DTYPE_DOUBLE), DTYPE_DOUBLE, DTYPE_DOUBLE, true},
    {DTYPE_FLOAT, kStrings, DTYPE_FLOAT, DTYPE_FLOAT, false},

    {DTYPE_DOUBLE, kInts | typeSet(DTYPE_FLOAT, DTYPE_DOUBLE, NUM, DTYPE_NUMERIC_FLOAT), DTYPE_DOUBLE, DTYPE_DOUBLE,
     true},
    {DTYPE_DOUBLE, kStrings, DTYPE_DOUBLE, DTYPE_DOUBLE, false},

    {NUM, kInts | typeSet(NUM, DTYPE_NUMERIC_FLOAT), NUM, NUM, true},
    {NUM, typeSet(DTYPE_FLOAT, DTYPE_DOUBLE), kRight, kRight, true},
    {NUM, kStrings | bitOf(DTYPE_BIT), NUM, NUM, false},

    {DTYPE_DATE, bitOf(DTYPE_DATE), DTYPE_DATE, DTYPE_DATE, true},
    {DTYPE_DATE, bitOf(DTYPE_SHORTTIME), DTYPE_DATE, kNone, true},
    {DTYPE_DATE, typeSet(DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ), DTYPE_DATE, kRight, true},
    {DTYPE_DATE, kStrings, DTYPE_DATE, DTYPE_DATE, false},

    {DTYPE_SHORTTIME, bitOf(DTYPE_DATE), DTYPE_DATE, kNone, true},
    {DTYPE_SHORTTIME, bitOf(DTYPE_SHORTTIME), DTYPE_SHORTTIME, DTYPE_SHORTTIME, true},
    {DTYPE_SHORTTIME, bitOf(DTYPE_TIMESTAMP), DTYPE_TIMESTAMP, kNone, true},
    {DTYPE_SHORTTIME, typeSet(DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ), kRight, kRight, true},
    {DTYPE_SHORTTIME, bitOf(DTYPE_DS_INTERVAL), kNone, DTYPE_DS_INTERVAL, false},
    {DTYPE_SHORTTIME, kStrings, DTYPE_SHORTTIME, DTYPE_SHORTTIME, false},

    {DTYPE_TIMESTAMP, typeSet(DTYPE_DATE, DTYPE_TIMESTAMP), DTYPE_TIMESTAMP, DTYPE_TIMESTAMP, true},
    {DTYPE_TIMESTAMP, bitOf(DTYPE_SHORTTIME), DTYPE_TIMESTAMP, kNone, true},
    {DTYPE_TIMESTAMP, typeSet(DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ), DTYPE_TIMESTAMP, kRight, true},
    {DTYPE_TIMESTAMP, kStrings, DTYPE_TIMESTAMP, DTYPE_TIMESTAMP, false},

    {DTYPE_TIMESTAMP_LTZ, typeSet(DTYPE_DATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ),
     DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_LTZ, true},
    {DTYPE_TIMESTAMP_LTZ, bitOf(DTYPE_TIMESTAMP_TZ), DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ, true},
    {DTYPE_TIMESTAMP_LTZ, kStrings, DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_LTZ, false},

    {DTYPE_TIMESTAMP_TZ,
     typeSet(DTYPE_DATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ),
     DTYPE_TIMESTAMP_TZ, DTYPE_TIMESTAMP_TZ, true},
    {DTYPE_TIMESTAMP_TZ, kStrings, DTYPE_TIMESTAMP_TZ, DTYPE_TIMESTAMP_TZ, false},

    {DTYPE_YM_INTERVAL, bitOf(DTYPE_YM_INTERVAL), DTYPE_YM_INTERVAL, DTYPE_YM_INTERVAL, true},
    {DTYPE_YM_INTERVAL, kStrings, DTYPE_YM_INTERVAL, DTYPE_YM_INTERVAL, false},

    {DTYPE_DS_INTERVAL, bitOf(DTYPE_SHORTTIME), kNone, DTYPE_DS_INTERVAL, false},
    {DTYPE_DS_INTERVAL, bitOf(DTYPE_DS_INTERVAL), DTYPE_DS_INTERVAL, DTYPE_DS_INTERVAL, true},
    {DTYPE_DS_INTERVAL, kStrings, DTYPE_DS_INTERVAL, DTYPE_DS_INTERVAL, false},

    {DTYPE_CHAR, kStringCompareSelf | typeSet(DTYPE_NCHAR, DTYPE_NVARCHAR), DTYPE_VARCHAR, kRight, false},
    {DTYPE_CHAR, kInts | typeSet(NUM, DTYPE_BIT, DTYPE_NUMERIC_FLOAT), DTYPE_VARCHAR, NUM, false},
    {DTYPE_CHAR, bitOf(DTYPE_CHAR), DTYPE_VARCHAR, DTYPE_CHAR, true},
    {DTYPE_CHAR, bitOf(DTYPE_VARCHAR), DTYPE_VARCHAR, DTYPE_VARCHAR, true},
    {DTYPE_CHAR, bitOf(DTYPE_RAW), DTYPE_VARCHAR, DTYPE_VARCHAR, false},

    {DTYPE_NCHAR, kStringCompareSelf, DTYPE_NVARCHAR, kRight, false},
    {DTYPE_NCHAR, kSignedInts | typeSet(NUM, DTYPE_BIT, DTYPE_NUMERIC_FLOAT), DTYPE_NVARCHAR, NUM, false},
    {DTYPE_NCHAR, bitOf(DTYPE_CHAR), DTYPE_NVARCHAR, DTYPE_NCHAR, false},
    {DTYPE_NCHAR, bitOf(DTYPE_NCHAR), DTYPE_NVARCHAR, DTYPE_NCHAR, true},
    {DTYPE_NCHAR, typeSet(DTYPE_VARCHAR, DTYPE_RAW), DTYPE_NVARCHAR, DTYPE_NVARCHAR, false},
    {DTYPE_NCHAR, bitOf(DTYPE_NVARCHAR), DTYPE_NVARCHAR, DTYPE_NVARCHAR, true},

    {DTYPE_VARCHAR, kStringCompareSelf | bitOf(DTYPE_NVARCHAR), DTYPE_VARCHAR, kRight, false},
    {DTYPE_VARCHAR, kInts | typeSet(NUM, DTYPE_BIT, DTYPE_NUMERIC_FLOAT), DTYPE_VARCHAR, NUM, false},
    {DTYPE_VARCHAR, kCharVarchar, DTYPE_VARCHAR, DTYPE_VARCHAR, true},
    {DTYPE_VARCHAR, bitOf(DTYPE_NCHAR), DTYPE_VARCHAR, DTYPE_NVARCHAR, false},
    {DTYPE_VARCHAR, bitOf(DTYPE_RAW), DTYPE_VARCHAR, DTYPE_VARCHAR, false},

    {DTYPE_NVARCHAR, kStringCompareSelf, DTYPE_NVARCHAR, kRight, false},
    {DTYPE_NVARCHAR, kSignedInts | typeSet(NUM, DTYPE_BIT, DTYPE_NUMERIC_FLOAT), DTYPE_NVARCHAR, NUM, false},
    {DTYPE_NVARCHAR, typeSet(DTYPE_CHAR, DTYPE_VARCHAR, DTYPE_RAW), DTYPE_NVARCHAR, DTYPE_NVARCHAR, false},
    {DTYPE_NVARCHAR, typeSet(DTYPE_NCHAR, DTYPE_NVARCHAR), DTYPE_NVARCHAR, DTYPE_NVARCHAR, true},

    {DTYPE_RAW, kCharVarchar, DTYPE_RAW, DTYPE_VARCHAR, false},
    {DTYPE_RAW, typeSet(DTYPE_NCHAR, DTYPE_NVARCHAR), DTYPE_RAW, DTYPE_NVARCHAR, false},
    {DTYPE_RAW, bitOf(DTYPE_RAW), DTYPE_RAW, DTYPE_RAW, true},
    {DTYPE_RAW, bitOf(DTYPE_ROWID), kNone, DTYPE_ROWID, false},

    {DTYPE_BIT, kInts, DTYPE_BIGINT, DTYPE_BIGINT, false},
    {DTYPE_BIT, kStrings, DTYPE_BIT, NUM, false},
    {DTYPE_BIT, bitOf(DTYPE_BIT), DTYPE_BIT, DTYPE_BIT, true},

    {DTYPE_ROWID, kStrings, DTYPE_ROWID, DTYPE_ROWID, false},
    {DTYPE_ROWID, bitOf(DTYPE_ROWID), DTYPE_ROWID, DTYPE_ROWID, true},

    {DTYPE_NUMERIC_FLOAT, kSignedInts | typeSet(DTYPE_FLOAT, DTYPE_DOUBLE, NUM, DTYPE_NUMERIC_FLOAT), kNone, NUM,
     true},
    {DTYPE_NUMERIC_FLOAT, kStrings | bitOf(DTYPE_BIT), kNone, NUM, false},
};

// A block of the conversion matrix: the value goes to every combination of a left and a right
// type. Direction matters here too: TINYINT to BIGINT has 3, while BIGINT to TINYINT has only 1.
struct ConvRule {
    // Source types, the rows of the matrix.
    u64 lefts;
    // Target types, the columns of the matrix.
    u64 rights;
    // Bit mask tested by the query functions below: 0x1 for dataTypeConvertableInCons, 0x2 for
    // dataTypeFormatConvertable, and 0x4 in addition for dataTypeIndexFormatConvertable. So 7
    // passes all three, 3 the first two and 1 only the first. 0x80 passes none of them and is seen
    // only through getDataTypeConvertibleItem. The value must not be 0, because buildConvertible
    // takes a non-zero cell as the sign that it was already written.
    CodUint8 value;
};

// gDataTypeConvertible: every non-zero cell.
constexpr ConvRule kConvertibleRules[] = {
    {bitOf(DTYPE_TINYINT), typeSet(DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT), 3},
    {bitOf(DTYPE_TINYINT),
     typeSet(DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER, DTYPE_UBIGINT, NUM, DTYPE_NUMERIC_FLOAT), 1},
    {bitOf(DTYPE_SMALLINT), typeSet(DTYPE_INTEGER, DTYPE_BIGINT), 3},
    {bitOf(DTYPE_SMALLINT),
     typeSet(DTYPE_TINYINT, DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER, DTYPE_UBIGINT, NUM, DTYPE_NUMERIC_FLOAT),
     1},
    {bitOf(DTYPE_INTEGER), bitOf(DTYPE_BIGINT), 3},
    {bitOf(DTYPE_INTEGER),
     typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER, DTYPE_UBIGINT, NUM,
             DTYPE_NUMERIC_FLOAT),
     1},
    {bitOf(DTYPE_BIGINT),
     typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER,
             DTYPE_UBIGINT, NUM, DTYPE_NUMERIC_FLOAT),
     1},
    {bitOf(DTYPE_UTINYINT), typeSet(DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER, DTYPE_UBIGINT), 3},
    {bitOf(DTYPE_UTINYINT),
     typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT, NUM, DTYPE_NUMERIC_FLOAT), 1},
    {bitOf(DTYPE_USMALLINT), typeSet(DTYPE_USMALLINT, DTYPE_UINTEGER, DTYPE_UBIGINT), 3},
    {bitOf(DTYPE_USMALLINT),
     typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_UTINYINT, NUM, DTYPE_NUMERIC_FLOAT), 1},
    {bitOf(DTYPE_UINTEGER), typeSet(DTYPE_UINTEGER, DTYPE_UBIGINT), 3},
    {bitOf(DTYPE_UINTEGER),
     typeSet(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_UTINYINT, DTYPE_USMALLINT, NUM,
             DTYPE_NUMERIC_FLOAT),
     1},
    {bitOf(DTYPE_UBIGINT), kInts | typeSet(NUM, DTYPE_NUMERIC_FLOAT), 1},
    {bitOf(DTYPE_FLOAT), bitOf(DTYPE_DOUBLE), 1},
    {bitOf(DTYPE_DOUBLE), bitOf(DTYPE_FLOAT), 1},
    {bitOf(NUM), kInts | bitOf(DTYPE_NUMERIC_FLOAT), 1},
    {bitOf(DTYPE_NUMERIC_FLOAT), kInts | bitOf(NUM), 1},
    {bitOf(DTYPE_DATE), typeSet(DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ), 7},
    {typeSet(DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ), bitOf(DTYPE_DATE), 7},
    {bitOf(DTYPE_CHAR), bitOf(DTYPE_VARCHAR), 7},
    {bitOf(DTYPE_CHAR), typeSet(DTYPE_NCHAR, DTYPE_NVARCHAR), 3},
    {bitOf(DTYPE_NCHAR), bitOf(DTYPE_NVARCHAR), 7},
    {bitOf(DTYPE_NCHAR), typeSet(DTYPE_CHAR, DTYPE_VARCHAR), 3},
    {bitOf(DTYPE_VARCHAR), bitOf(DTYPE_CHAR), 7},
    {bitOf(DTYPE_VARCHAR), typeSet(DTYPE_NCHAR, DTYPE_NVARCHAR), 3},
    {bitOf(DTYPE_NVARCHAR), bitOf(DTYPE_NCHAR), 7},
    {bitOf(DTYPE_NVARCHAR), typeSet(DTYPE_CHAR, DTYPE_VARCHAR), 3},
    {bitOf(DTYPE_RAW), bitOf(DTYPE_RAW), 3},
    {kLobs, kLobs, 0x80},
    {kUdts, kUdts, 0x80},
};

// Matrix dimension as an int for the loops. The column tests shift 1ull by up to kTypes - 1, so a
// type set in one u64 can serve no more than 64 types.
constexpr int kTypes = __DTYPE_COUNT__;
using AdjusterMatrix = std::array<std::array<TypeAdjuster, kTypes>, kTypes>;
using ByteMatrix = std::array<std::array<CodUint8, kTypes>, kTypes>;

/* Expands rules into cells; returns false (failing the build) when two rules write one cell. */
template <std::size_t N>
constexpr bool expandRules(const Rule (&rules)[N], AdjusterMatrix* out)
{
    // Value-initialised, so each cell that no rule reaches holds no types and a false group flag.
    AdjusterMatrix m{};
    // Separate record of the cells already written. The cell contents would be a poor mark, since
    // a rule may leave parts of a cell zero.
    std::array<std::array<bool, kTypes>, kTypes> written{};
    for (const Rule& rule : rules) {
        for (int r = 0; r < kTypes; r++) {
            if ((rule.rights & (1ull << r)) == 0) {
                continue;
            }
            // Two overlapping rules would otherwise make the result depend on their order. Adding
            // CHAR to another BOOL rule of the same table, for instance, would collide with the
            // kStrings rule at [BOOL][CHAR] and end here.
            if (written[rule.left][r]) {
                return false;
            }
            written[rule.left][r] = true;
            TypeAdjuster& cell = m[rule.left][r];
            // kRight becomes the column index, which lets one rule give a different result in each
            // column. The TINYINT rule over kInts stores BIGINT (5) in column 5 and UBIGINT (9) in
            // column 9.
            cell.oneWayPromoteType = rule.oneWay == kRight ? static_cast<CodUint8>(r) : rule.oneWay;
            cell.comparePromoteType = rule.compare == kRight ? static_cast<CodUint8>(r) : rule.compare;
            cell.inSameGroup = rule.same ? COD_TRUE : COD_FALSE;
        }
    }
    // The matrix is handed out only after all rules have passed, so a failed expansion leaves the
    // caller's matrix as it was. A null out asks for the verdict alone, as the static_asserts do.
    if (out != nullptr) {
        *out = m;
    }
    return true;
}

// Returns the expanded matrix by value so that it can initialise a constexpr object. The verdict
// of expandRules is dropped here: after a collision the matrix would be all zero, so each rule
// table needs its own static_assert on expandRules.
template <std::size_t N>
constexpr AdjusterMatrix buildMatrix(const Rule (&rules)[N])
{
    AdjusterMatrix m{};
    expandRules(rules, &m);
    return m;
}

// Counterpart of expandRules for the conversion rules. It walks the full square for each rule and
// fills the cross product of lefts and rights. It returns false at the first cell hit twice and
// then leaves out untouched.
constexpr bool buildConvertible(ByteMatrix* out)
{
    ByteMatrix m{};
    for (const ConvRule& rule : kConvertibleRules) {
        for (int l = 0; l < kTypes; l++) {
            for (int r = 0; r < kTypes; r++) {
                // Both the row and the column must be in the rule's sets. The kLobs rule, with
                // four types on each side, thus writes 16 cells.
                if ((rule.lefts & (1ull << l)) == 0 || (rule.rights & (1ull << r)) == 0) {
                    continue;
                }
                // No separate record is needed here, because every rule carries a non-zero value
                // and a non-zero cell can only come from an earlier rule.
                if (m[l][r] != 0) {
                    return false;
                }
                m[l][r] = rule.value;
            }
        }
    }
    if (out != nullptr) {
        *out = m;
    }
    return true;
}

// Wraps buildConvertible to yield a value for a constexpr object. As in buildMatrix, a collision
// is not reported here but by the static_assert on buildConvertible(nullptr).
constexpr ByteMatrix makeConvertible()
{
    ByteMatrix m{};
    buildConvertible(&m);
    return m;
}

// These three checks run the same expansion as the matrices below but keep only the verdict. A new
// rule table needs such a check too, or a collision would just give an empty matrix.
static_assert(expandRules(kAdjusterRules, nullptr), "a gTypeAdjuster cell is written twice");
static_assert(expandRules(kPromoteRules, nullptr), "a gDataTypePromote cell is written twice");
static_assert(buildConvertible(nullptr), "a gDataTypeConvertible cell is written twice");

// These constants hold the cells as std::array during compilation. A built-in array cannot be
// initialised from a std::array, so the macros below copy them cell by cell into the global
// tables.
constexpr AdjusterMatrix kAdjuster = buildMatrix(kAdjusterRules);
constexpr AdjusterMatrix kPromote = buildMatrix(kPromoteRules);
constexpr ByteMatrix kConvertible = makeConvertible();

}  // namespace

// Ten neighbouring cells of row l, starting at column b, with no comma at the end so that the
// caller can join the groups. Arguments such as b + 3 go in without parentheses, which is correct
// only because the cell macros use them as whole subscripts.
#define ZOR_C10(F, l, b) F(l, b + 0), F(l, b + 1), F(l, b + 2), F(l, b + 3), F(l, b + 4), F(l, b + 5), F(l, b + 6), \
    F(l, b + 7), F(l, b + 8), F(l, b + 9)
// One braced row of 41 cells: four groups of ten for columns 0 to 39, then column 40 by itself.
#define ZOR_ROW41(F, l) {ZOR_C10(F, l, 0), ZOR_C10(F, l, 10), ZOR_C10(F, l, 20), ZOR_C10(F, l, 30), F(l, 40)}
// Ten neighbouring rows starting at row b. With b = 20 it yields rows 20 to 29.
#define ZOR_R10(F, b) ZOR_ROW41(F, b + 0), ZOR_ROW41(F, b + 1), ZOR_ROW41(F, b + 2), ZOR_ROW41(F, b + 3), \
    ZOR_ROW41(F, b + 4), ZOR_ROW41(F, b + 5), ZOR_ROW41(F, b + 6), ZOR_ROW41(F, b + 7), ZOR_ROW41(F, b + 8), \
    ZOR_ROW41(F, b + 9)
// All 41 rows: 0 to 39 in tens, then row 40. The size is fixed in these macros and does not follow
// __DTYPE_COUNT__, so a new type means extending both this list and ZOR_ROW41.
#define ZOR_MATRIX41(F) ZOR_R10(F, 0), ZOR_R10(F, 10), ZOR_R10(F, 20), ZOR_R10(F, 30), ZOR_ROW41(F, 40)

// The cell macros choose the source matrix. They are passed by name as F and expand to one
// constant element, with the left type as row and the right type as column.
#define ZOR_ADJUSTER_CELL(l, r) kAdjuster[l][r]
#define ZOR_PROMOTE_CELL(l, r) kPromote[l][r]
#define ZOR_CONVERTIBLE_CELL(l, r) kConvertible[l][r]

// constinit makes the compiler prove that the table is filled without run-time code. Initialisers
// of other globals can therefore read it at start-up, whatever order they run in.
constinit const TypeAdjuster gTypeAdjuster[__DTYPE_COUNT__][__DTYPE_COUNT__] = {ZOR_MATRIX41(ZOR_ADJUSTER_CELL)};
// A separate table from gTypeAdjuster with different answers: its rows also cover equal types,
// such as [INTEGER][INTEGER], which gTypeAdjuster leaves empty. Swapping the two tables in a
// lookup changes results.
constinit const TypeAdjuster gDataTypePromote[__DTYPE_COUNT__][__DTYPE_COUNT__] = {ZOR_MATRIX41(ZOR_PROMOTE_CELL)};
// Most cells on the diagonal are 0, for example [TINYINT][TINYINT], so a reader must handle equal
// types before it looks here, as convertibleBit does.
constinit const CodUint8 gDataTypeConvertible[__DTYPE_COUNT__][__DTYPE_COUNT__] = {
    ZOR_MATRIX41(ZOR_CONVERTIBLE_CELL)};
// Ties the macros' fixed 41 to __DTYPE_COUNT__. If the count grew alone, the extra rows and
// columns would be zero-filled without a message; this check turns that into a build error.
static_assert(sizeof(gDataTypeConvertible) == 41 * 41 && sizeof(gTypeAdjuster) == 41 * 41 * sizeof(TypeAdjuster));

// The rows are found by position: row n describes type id n, so a row may not be moved or dropped.
// The last row, DTYPE_INVALID, lies behind the valid ids 0 to 40 and answers for unknown ones.
// Names are not unique: FLOAT stands at row 10 (4 bytes, binary) and at row 40 (20 bytes, exact
// number). The lock and the array registry start out zero.
TypeDeclSet gTypeDeclSet = {
    0,
    {
        {"-", 8000, 0},
        {"BOOLEAN", 1, TYPE_GROUP_BOOL},
        {"TINYINT", 1, TYPE_GROUP_EXACT_NUMBER},
        {"SMALLINT", 2, TYPE_GROUP_EXACT_NUMBER},
        {"INTEGER", 4, TYPE_GROUP_EXACT_NUMBER},
        {"BIGINT", 8, TYPE_GROUP_EXACT_NUMBER},
        {"TINYINT UNSIGNED", 1, TYPE_GROUP_EXACT_NUMBER},
        {"SMALLINT UNSIGNED", 2, TYPE_GROUP_EXACT_NUMBER},
        {"INT UNSIGNED", 4, TYPE_GROUP_EXACT_NUMBER},
        {"BIGINT UNSIGNED", 8, TYPE_GROUP_EXACT_NUMBER},
        {"FLOAT", 4, TYPE_GROUP_BINARY_FLOAT},
        {"DOUBLE", 8, TYPE_GROUP_BINARY_FLOAT},
        {"NUMBER", 20, TYPE_GROUP_EXACT_NUMBER},
        {"DATE", 8, TYPE_GROUP_DATE},
        {"SHORTDATE", 8, TYPE_GROUP_NOT_VALUE},
        {"TIME", 8, TYPE_GROUP_TIME},
        {"TIMESTAMP", 8, TYPE_GROUP_DATE},
        {"TIMESTAMP WITH LOCAL TIME ZONE", 8, TYPE_GROUP_TIMESTAMP_TZ},
        {"TIMESTAMP WITH TIME ZONE", 12, TYPE_GROUP_TIMESTAMP_TZ},
        {"INTERVAL YEAR TO MONTH", 4, TYPE_GROUP_YM_INTERVAL},
        {"INTERVAL DAY TO SECOND", 8, TYPE_GROUP_DS_INTERVAL},
        {"UNUSED1", 1, TYPE_GROUP_NOT_VALUE},
        {"UNUSED2", 1, TYPE_GROUP_NOT_VALUE},
        {"UNUSED3", 1, TYPE_GROUP_NOT_VALUE},
        {"CHAR", 8000, TYPE_GROUP_STRING},
        {"NCHAR", 8000, TYPE_GROUP_NATIONAL | TYPE_GROUP_NSTRING},
        {"VARCHAR", 65534, TYPE_GROUP_STRING},
        {"NVARCHAR", 65534, TYPE_GROUP_NATIONAL | TYPE_GROUP_NSTRING},
        {"RAW", 65534, TYPE_GROUP_RAW},
        {"CLOB", 32000, TYPE_GROUP_LOB},
        {"BLOB", 8000, TYPE_GROUP_LOB},
        {"BIT", 64, TYPE_GROUP_BIT},
        {"ROWID", 16, TYPE_GROUP_ROWID},
        {"NCLOB", 32000, TYPE_GROUP_NATIONAL | TYPE_GROUP_LOB},
        {"CURSOR", 2, TYPE_GROUP_CURSOR},
        {"JSON", 32000, TYPE_GROUP_LOB},
        {"UDT_OBJECT", 8000, TYPE_GROUP_UDT},
        {"UDT_ARRAY", 8000, TYPE_GROUP_UDT},
        {"UDT_TABLE", 8000, TYPE_GROUP_UDT},
        {"XMLTYPE", 32000, TYPE_GROUP_LOB},
        {"FLOAT", 20, TYPE_GROUP_EXACT_NUMBER},
        {"DTYPE_INVALID", 1, TYPE_GROUP_NOT_VALUE},
    },
    0,
    {},
};

namespace {

// True for ids that have a row and a column in the matrices, 0 to 40. The parameter is unsigned,
// so a negative id turns into a large number and fails the same single test. Id 0 passes, although
// its matrix cells are empty.
inline bool validId(unsigned type)
{
    return type < __DTYPE_COUNT__;
}

}  // namespace

// Puts the array into the next free slot and writes the slot number back as its id, so the first
// caller gets 0 and the third gets 2. Only the pointer is kept: the array must not be null and
// must live as long as the registry is used. Registering the same array again takes a second slot
// and overwrites its id. Returns 0, or -1 with an error raised when the registry is full.
CodResult registerTypeProcArray(TypeProcArray* array)
{
    // The lock covers both the check of the count and its increase; without it two callers could
    // take the same slot.
    spinLock(&gTypeDeclSet.lock, SPINLOCK_OTHERS);
    if (gTypeDeclSet.arrayCount >= TYPE_PROC_ARRAY_MAX) {
        // Released before the error is raised, so that the spin lock is not held during error
        // handling and no path leaves it locked.
        spinUnlock(&gTypeDeclSet.lock);
        COD_RAISE(ERR_CMM_ARRAY_OVERFLOW, "too many type processor array");
        return -1;
    }
    CodUint32 slot = gTypeDeclSet.arrayCount;
    gTypeDeclSet.arrays[slot] = array;
    array->id = slot;
    // The count grows only after the slot and the id are filled, so every slot below arrayCount
    // holds a registered array.
    gTypeDeclSet.arrayCount = slot + 1;
    spinUnlock(&gTypeDeclSet.lock);
    return 0;
}

// Returns the catalogue's own string, which the caller must not free. DTYPE_RECORD has no
// catalogue row and is answered separately; other ids past the table get the name of the invalid
// row.
const CodChar* getTypeName(DataType type)
{
    unsigned id = static_cast<unsigned>(type);
    if (validId(id)) {
        return gTypeDeclSet.attrs[id].name;
    }
    return id == DTYPE_RECORD ? "RECORD" : gTypeDeclSet.attrs[DTYPE_INVALID_ROW].name;
}

// An id past the table gets the group of the invalid row, TYPE_GROUP_NOT_VALUE. Unlike
// getTypeName, this makes no exception for DTYPE_RECORD.
CodUint32 getTypeGroup(DataType type)
{
    unsigned id = static_cast<unsigned>(type);
    return gTypeDeclSet.attrs[validId(id) ? id : DTYPE_INVALID_ROW].group;
}

// Size in bytes for holding a value during evaluation, which can differ from the catalogue size.
// CHAR has 8000 in its row but gives 65534 here; NUMBER gives its row's 20. An id past the table
// gives 0.
CodUint16 getTypeEvalSize(DataType type)
{
    unsigned id = static_cast<unsigned>(type);
    if (!validId(id)) {
        return 0;
    }
    const TypeAttr& row = gTypeDeclSet.attrs[id];
    // Strings and LOBs get one common upper size whatever their row says. The value has to fit the
    // CodUint16 result, whose maximum is 65535.
    if ((row.group & (TYPE_GROUP_ANY_STRING | TYPE_GROUP_LOB)) != 0) {
        return 65534;
    }
    // The cast loses nothing as long as no catalogue size exceeds 65535; the largest one now is
    // 65534.
    return static_cast<CodUint16>(row.size);
}

// Raw cell with all its bits, including 0x80, which the yes/no functions below do not test. There
// is no range check, so both ids must be below __DTYPE_COUNT__.
CodUint8 getDataTypeConvertibleItem(DataType src, DataType tar)
{
    return gDataTypeConvertible[src][tar];
}

namespace {

// Equal ids, or the cell has the bit; ids past the matrix have no cell to read.
inline CodBool convertibleBit(DataType oldType, DataType newType, CodUint8 bit)
{
    // Comes before the range check on purpose: a type is convertible to itself even when its
    // diagonal cell is 0 or its id lies past the matrix.
    if (oldType == newType) {
        return COD_TRUE;
    }
    if (!validId(oldType) || !validId(newType)) {
        return COD_FALSE;
    }
    return (getDataTypeConvertibleItem(oldType, newType) & bit) != 0 ? COD_TRUE : COD_FALSE;
}

}  // namespace

// Tests the weakest bit, which is set in every cell of the table except the empty ones and those
// with 0x80. INTEGER to TINYINT (1) passes; CLOB to BLOB (0x80) does not.
CodBool dataTypeConvertableInCons(DataType oldType, DataType newType)
{
    return convertibleBit(oldType, newType, 0x1);
}

// Narrower than dataTypeConvertableInCons: TINYINT to INTEGER (3) passes, while INTEGER to TINYINT
// (1) fails.
CodBool dataTypeFormatConvertable(DataType oldType, DataType newType)
{
    return convertibleBit(oldType, newType, 0x2);
}

// Needs both the format bit and the index bit. CHAR to VARCHAR (7) passes; CHAR to NCHAR (3) has
// the format bit but fails the second test. Equal types pass both.
CodBool dataTypeIndexFormatConvertable(DataType oldType, DataType newType)
{
    if (!dataTypeFormatConvertable(oldType, newType)) {
        return COD_FALSE;
    }
    return convertibleBit(oldType, newType, 0x4);
}

// Asks for a common type in the row of srcType only, so the order of the arguments counts:
// (SMALLINT, TINYINT) is true and (TINYINT, SMALLINT) is false. Equal types give false, because
// the diagonal of gTypeAdjuster is empty.
CodBool typeAdjustable(DataType srcType, DataType dstType)
{
    if (!validId(srcType) || !validId(dstType)) {
        return COD_FALSE;
    }
    return gTypeAdjuster[srcType][dstType].comparePromoteType != 0 ? COD_TRUE : COD_FALSE;
}

// Merges src into a running type kept in *dst, where 0 means none so far. TRUE means that *dst was
// written. FALSE leaves it alone and covers several cases: nothing to do, no common type, or a
// *dst that already covers src. Starting from 0, TINYINT gives TINYINT, SMALLINT then widens it to
// SMALLINT, and another TINYINT returns FALSE because [TINYINT][SMALLINT] is empty.
CodBool adjustDataTypeGroup(CodUint8 src, CodUint8* dst, CodBool isStrict)
{
    if (src == 0 || src == *dst) {
        return COD_FALSE;
    }
    if (*dst == 0) {
        *dst = src;
        return COD_TRUE;
    }
    if (!typeAdjustable(static_cast<DataType>(src), static_cast<DataType>(*dst))) {
        return COD_FALSE;
    }
    // Both ids are known to be inside the matrix at this point, because typeAdjustable has just
    // checked them.
    const TypeAdjuster& cell = gTypeAdjuster[src][*dst];
    // Strict mode refuses to cross families. INTEGER merged into CHAR gives NUMBER when not
    // strict, but is rejected here when strict.
    if (isStrict && !cell.inSameGroup) {
        return COD_FALSE;
    }
    *dst = cell.comparePromoteType;
    return COD_TRUE;
}

// Gives the same answer for either order of the arguments, unlike typeAdjustable. Equal ids count
// as one group even past the matrix; other ids past it never do.
CodBool isSameDTypeGroup(DataType ltype, DataType rtype)
{
    if (ltype == rtype) {
        return COD_TRUE;
    }
    if (!validId(ltype) || !validId(rtype)) {
        return COD_FALSE;
    }
    // Both directions are read because a rule often exists for one only. TINYINT with SMALLINT is
    // unmarked in the first cell and marked in the second.
    return (gTypeAdjuster[ltype][rtype].inSameGroup || gTypeAdjuster[rtype][ltype].inSameGroup) ? COD_TRUE
                                                                                                  : COD_FALSE;
}

namespace {

// Shared failure exit of dataType2CodDataType. Its result, TYPE_BUTT, tells the caller that no
// storage type was found.
StorageDataType brokenColumn(const CodChar* message)
{
    // A caller's column description is impossible: an internal fault, reported as error 2.
    codReportInternalError(__FILE__, __LINE__, message);
    // The message is passed as an argument to "%s" and not as the format itself, so a percent sign
    // in it would be printed as it stands.
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", message);
    return TYPE_BUTT;
}

}  // namespace

// Chooses the storage type of a column. Scale and precision matter only for NUMBER and
// NUMERIC_FLOAT and are ignored for the other types. An impossible description raises an error and
// gives TYPE_BUTT, which callers have to expect.
StorageDataType dataType2CodDataType(DataType type, CodInt8 scale, CodUint8 precision)
{
    switch (type) {
        case DTYPE_BOOL:
            return TYPE_BOOL;
        case DTYPE_TINYINT:
            return TYPE_INT8;
        case DTYPE_SMALLINT:
            return TYPE_INT16;
        case DTYPE_INTEGER:
        case DTYPE_YM_INTERVAL:
            return TYPE_INT32;
        case DTYPE_BIGINT:
        case DTYPE_DATE:
        case DTYPE_SHORTTIME:
        case DTYPE_TIMESTAMP:
        case DTYPE_DS_INTERVAL:
            return TYPE_INT64;
        case DTYPE_UTINYINT:
            return TYPE_UINT8;
        case DTYPE_USMALLINT:
            return TYPE_UINT16;
        case DTYPE_UINTEGER:
            return TYPE_UINT32;
        case DTYPE_UBIGINT:
            return TYPE_UINT64;
        case DTYPE_FLOAT:
            return TYPE_FLOAT;
        case DTYPE_DOUBLE:
            return TYPE_DOUBLE;
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            // This scale, the lowest a CodInt8 can hold, selects the general NUMBER form. It is
            // tested first, so the precision may then be anything, even 0.
            if (scale == -128) {
                return TYPE_NUMBER;
            }
            // The limits are the decimal digits that always fit the signed integer width: nine
            // digits reach 999999999, below 2^31, eighteen fit 64 bits and thirty-eight fit 128.
            // Precision 12 therefore gives TYPE_NUMBER64. The three ranges meet without gaps, so
            // only 0 and values above 38 fall through to the error.
            if (precision >= 1 && precision <= 9) {
                return TYPE_NUMBER32;
            }
            if (precision >= 10 && precision <= 18) {
                return TYPE_NUMBER64;
            }
            if (precision >= 19 && precision <= 38) {
                return TYPE_NUMBER128;
            }
            {
                CodChar msg[96];
                snprintf(msg, sizeof(msg), "dataType2CodDataType get invalid NumberColSize, scale = %d, precision = %u",
                         scale, precision);
                // The message lives in a local buffer, which is enough because brokenColumn uses
                // it before this function returns.
                return brokenColumn(msg);
            }
        case DTYPE_CLOB:
        case DTYPE_BLOB:
        case DTYPE_NCLOB:
        case DTYPE_JSON:
        case DTYPE_XML:
            return TYPE_COL_LOB;
        case DTYPE_VARCHAR:
        case DTYPE_NVARCHAR:
        case DTYPE_RAW:
            return TYPE_VAR_BYTES;
        case DTYPE_BIT:
        // BIT and ROWID are refused by name; without these cases they would reach the default and
        // be stored as fixed bytes.
        case DTYPE_ROWID: {
            CodChar msg[64];
            snprintf(msg, sizeof(msg), "dataType2CodDataType get invalid dataType %u", static_cast<unsigned>(type));
            return brokenColumn(msg);
        }
        // Takes everything not listed, among others CHAR, NCHAR, the two time zone timestamps, the
        // UDT types and unknown ids. A newly added type ends here without any message until it
        // gets its own case.
        default:
            return TYPE_FIXED_BYTES;
    }
}

// Reads gTypeAdjuster, not gDataTypePromote, in spite of the name. (BIGINT, INTEGER) gives BIGINT,
// but (INTEGER, BIGINT) and two equal types return FALSE, because those cells are empty. *dstType
// is written only on TRUE.
CodBool dataTypePromote(DataType lType, DataType rType, DataType* dstType)
{
    if (!validId(lType) || !validId(rType) || gTypeAdjuster[lType][rType].comparePromoteType == 0) {
        return COD_FALSE;
    }
    *dstType = static_cast<DataType>(gTypeAdjuster[lType][rType].comparePromoteType);
    return COD_TRUE;
}

// Type in which the two sides are compared, from gDataTypePromote. INTEGER with VARCHAR gives
// NUMBER, and INTEGER with itself gives INTEGER. A pair without a compare type, such as DATE with
// TIME, gives 0, so the result must be checked before use.
DataType getComparePromoteDataType(DataType lType, DataType rType)
{
    if (!validId(lType) || !validId(rType)) {
        return DTYPE_UNKNOWN;
    }
    return static_cast<DataType>(gDataTypePromote[lType][rType].comparePromoteType);
}

// The result leans towards the left type: (VARCHAR, INTEGER) gives VARCHAR, while (INTEGER,
// VARCHAR) gives NUMBER. A pair that has only a compare type, such as (BOOL, INTEGER), returns
// FALSE and leaves *dstType as it was.
CodBool dataTypeOneWayPromote(const VariantEnv* varEnv, DataType lType, DataType rType, DataType* dstType)
{
    (void)varEnv;
    if (!validId(lType) || !validId(rType) || gDataTypePromote[lType][rType].oneWayPromoteType == 0) {
        return COD_FALSE;
    }
    *dstType = static_cast<DataType>(gDataTypePromote[lType][rType].oneWayPromoteType);
    return COD_TRUE;
}

// Like dataTypeOneWayPromote, but only for pairs marked as one family, so (INTEGER, VARCHAR) is
// refused while (INTEGER, BIGINT) gives BIGINT. For dates the left-leaning cell is replaced by the
// wider of the two types.
CodBool dataTypeSameGroupPromote(const VariantEnv* varEnv, DataType lType, DataType rType, DataType* dstType)
{
    (void)varEnv;
    if (!validId(lType) || !validId(rType) || !gDataTypePromote[lType][rType].inSameGroup) {
        return COD_FALSE;
    }
    DataType t = static_cast<DataType>(gDataTypePromote[lType][rType].oneWayPromoteType);
    // The cell [DATE][TIMESTAMP] holds DATE, which would lose the finer type, so the higher id
    // wins: 16 for TIMESTAMP against 13 for DATE. This relies on the date types being numbered
    // from narrow to wide. TIME breaks that order: its id 15 is above DATE's 13, so with TIME on
    // either side the cell's own type, here DATE, is kept.
    if ((getTypeGroup(t) & TYPE_GROUP_DATETIME) != 0 && lType != DTYPE_SHORTTIME && rType != DTYPE_SHORTTIME) {
        t = lType > rType ? lType : rType;  // DATE with TIMESTAMP gives TIMESTAMP
    }
    *dstType = t;
    return COD_TRUE;
}
