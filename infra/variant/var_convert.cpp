/*
 * var_convert.cpp
 *    The conversion table gTypeConvs, built at compile time from where each cell is placed, and
 *    the entry points varConvert and varConvertBytes with the queries on the table.
 *
 * Every placed pair has its converter: the build stops on a pair placed without one.
 */
// The in-line varConvert of the header stays out: this file defines the exported one.
#define VAR_CONVERT_DEFINES_ENTRY
#include "variant/var_convert.h"

#include <array>
#include <cstddef>
#include <utility>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "variant/var_conv_datetime.h"
#include "variant/var_conv_hot_internal.h"
#include "variant/var_conv_lob.h"
#include "variant/var_conv_number.h"
#include "variant/var_conv_string.h"
#include "variant/var_num_datetime.h"
#include "variant/var_type_internal.h"

namespace {

using u64 = CodUint64;

// The id must stay below 64 for the shift to be defined; the table has 41 types, so one 64-bit
// word holds a whole set. Type id 3, for instance, becomes 8.
constexpr u64 bitOf(unsigned t)
{
    return 1ull << t;
}

// Folds the ids into one set, so types(a, b) is bitOf(a) | bitOf(b). A fold over | has no value
// for an empty pack, so a call without arguments does not compile; an empty set is written as 0.
template <typename... T>
constexpr u64 types(T... t)
{
    return (bitOf(static_cast<unsigned>(t)) | ...);
}

// The named sets below are the vocabulary of kPlacements. Adding a type to one of them marks new
// cells in every placement that uses the set, and the build then stops until each of those cells
// has a converter.
constexpr u64 kSignedInts = types(DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT);
// Kept apart from the signed ones because the placements differ: NCHAR and NVARCHAR texts, CLOB
// and BLOB values convert to signed integers only, and native TIMESTAMP to unsigned ones only.
constexpr u64 kUnsignedInts = types(DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER, DTYPE_UBIGINT);
constexpr u64 kInts = kSignedInts | kUnsignedInts;
// NUMERIC_FLOAT is not a member. It shares the converters of NUMBER, not those of FLOAT and
// DOUBLE, and the placements name it separately.
constexpr u64 kBinFloats = types(DTYPE_FLOAT, DTYPE_DOUBLE);
// The union of kNStrings and kCharVarchar. Marking entries often use the whole set, while the
// built entries split it in two, since the two halves are in different charsets and so need
// different converters.
constexpr u64 kStrings = types(DTYPE_CHAR, DTYPE_NCHAR, DTYPE_VARCHAR, DTYPE_NVARCHAR);
constexpr u64 kNStrings = types(DTYPE_NCHAR, DTYPE_NVARCHAR);
// Equal to kStrings & ~kNStrings, the form one RAW placement uses for the same two types.
constexpr u64 kCharVarchar = types(DTYPE_CHAR, DTYPE_VARCHAR);
// The two interval types are not members, so a placement that wants them names them itself, as the
// SHORTTIME rows do with DS_INTERVAL.
constexpr u64 kDateTimes =
    types(DTYPE_DATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ);
// Character LOBs only. BLOB is left out because numbers are placed to CLOB and NCLOB but not to
// it, apart from BIT in the second dialect, which names BLOB itself.
constexpr u64 kBigLobs = types(DTYPE_CLOB, DTYPE_NCLOB);

// The dialect constants are bits, not indexes: bit m selects the first index m of the table, as
// forEachCell tests with 1u << m. So 1 means dialect 0, 2 means dialect 1, and 3 means both.
constexpr unsigned kNative = 1;
constexpr unsigned kMy = 2;
constexpr unsigned kBoth = kNative | kMy;

/*
 * Cells placed at [dialect][source][target] for every source and target of the sets. A null cell
 * marks where the table has cells, castDefault off for the targets in castOff; a built cell then
 * fills marked ones (its castDefault is its own).
 */
struct Placement {
    // A mask of kNative and kMy. An entry for both dialects covers twice the cells, so a pair
    // whose converter differs by dialect needs two built entries, as CHAR to DATE has.
    unsigned modes;
    // Sources and targets form a full cross product: two sources and three targets in both
    // dialects cover 2 x 2 x 3 = 12 cells. A pair that should be left out has to be masked away or
    // moved to an entry of its own.
    u64 sources;
    u64 targets;
    u64 castOff;
    // Null in a marking entry and the address of a converter object in a built one. Only the
    // address is needed at compile time, so the converters themselves can be defined elsewhere.
    const TypeConverter* cell;
    // Tells the two kinds of entry apart. It defaults to false, so marking entries can leave it
    // out while every built entry has to end in true; without it the entry would count as a second
    // marking of its cells.
    bool built = false;
};

// Numbers, booleans and bits as sources.
constexpr u64 kNumberTargets =
    types(DTYPE_BOOL, DTYPE_NUMBER, DTYPE_SHORTTIME, DTYPE_BIT, DTYPE_NUMERIC_FLOAT) | kInts | kBinFloats | kStrings |
    kBigLobs;

// The order matters: makePlan walks the list once from the top, and a built entry is accepted only
// over a cell already marked. BIT to DATE shows the pair of steps: an entry for the second dialect
// marks it, and a later one fills it with gMyConverterBitDate. To add a conversion, extend or add
// a marking entry in the first part and a built entry in the second; doing only one of the two
// stops the build.
constexpr Placement kPlacements[] = {
    // BOOL
    {kBoth, bitOf(DTYPE_BOOL),
     types(DTYPE_BOOL, DTYPE_NUMBER, DTYPE_SHORTTIME, DTYPE_BIT, DTYPE_NUMERIC_FLOAT) | kInts | kStrings,
     types(DTYPE_SHORTTIME, DTYPE_BIT) | kStrings, nullptr},
    {kMy, bitOf(DTYPE_BOOL), bitOf(DTYPE_DOUBLE), 0, nullptr},

    // signed integers
    {kBoth, kSignedInts, (kNumberTargets & ~bitOf(DTYPE_SHORTTIME)), kStrings | kBigLobs | bitOf(DTYPE_BIT),
     nullptr},
    {kMy, kSignedInts, types(DTYPE_DATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP, DTYPE_RAW), bitOf(DTYPE_RAW), nullptr},

    // unsigned integers
    {kBoth, kUnsignedInts, types(DTYPE_BOOL, DTYPE_NUMBER, DTYPE_TIMESTAMP, DTYPE_BIT) | kInts | kBinFloats | kCharVarchar,
     types(DTYPE_TIMESTAMP, DTYPE_BIT) | kCharVarchar, nullptr},
    {kMy, kUnsignedInts, types(DTYPE_DATE, DTYPE_SHORTTIME), 0, nullptr},

    // FLOAT, DOUBLE
    {kBoth, kBinFloats, kNumberTargets & ~types(DTYPE_BOOL, DTYPE_BIT), types(DTYPE_SHORTTIME) | kStrings | kBigLobs,
     nullptr},
    {kMy, kBinFloats, types(DTYPE_DATE, DTYPE_TIMESTAMP, DTYPE_RAW), types(DTYPE_DATE, DTYPE_RAW), nullptr},

    // NUMBER
    {kBoth, bitOf(DTYPE_NUMBER), kNumberTargets, types(DTYPE_SHORTTIME, DTYPE_BIT) | kStrings | kBigLobs, nullptr},
    {kMy, bitOf(DTYPE_NUMBER), types(DTYPE_DATE, DTYPE_TIMESTAMP, DTYPE_RAW), types(DTYPE_DATE, DTYPE_TIMESTAMP, DTYPE_RAW),
     nullptr},

    // NUMERIC_FLOAT
    {kBoth, bitOf(DTYPE_NUMERIC_FLOAT), kNumberTargets & ~kUnsignedInts,
     types(DTYPE_SHORTTIME, DTYPE_BIT) | kStrings | kBigLobs, nullptr},
    {kMy, bitOf(DTYPE_NUMERIC_FLOAT), bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_TIMESTAMP), nullptr},

    // DATE
    {kNative, bitOf(DTYPE_DATE), kDateTimes | kStrings, kStrings, nullptr},
    {kMy, bitOf(DTYPE_DATE),
     kDateTimes | kStrings | kInts | kBinFloats | types(DTYPE_NUMBER, DTYPE_RAW, DTYPE_CLOB, DTYPE_BLOB, DTYPE_BIT),
     kNStrings | bitOf(DTYPE_RAW), nullptr},

    // SHORTTIME
    {kNative, bitOf(DTYPE_SHORTTIME), kDateTimes | kStrings | bitOf(DTYPE_DS_INTERVAL), kStrings, nullptr},
    {kMy, bitOf(DTYPE_SHORTTIME),
     kDateTimes | kStrings | bitOf(DTYPE_DS_INTERVAL) | kInts | kBinFloats | types(DTYPE_NUMBER, DTYPE_RAW),
     kUnsignedInts | kNStrings | bitOf(DTYPE_RAW), nullptr},

    // TIMESTAMP
    {kNative, bitOf(DTYPE_TIMESTAMP), kUnsignedInts | kDateTimes | kStrings, kStrings, nullptr},
    {kMy, bitOf(DTYPE_TIMESTAMP), kInts | kDateTimes | kStrings | kBinFloats | types(DTYPE_NUMBER, DTYPE_RAW),
     kNStrings | bitOf(DTYPE_RAW), nullptr},

    // TIMESTAMP_LTZ, TIMESTAMP_TZ
    {kBoth, types(DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ), kDateTimes | kStrings, kStrings, nullptr},
    {kMy, bitOf(DTYPE_TIMESTAMP_LTZ), bitOf(DTYPE_RAW), bitOf(DTYPE_RAW), nullptr},

    // intervals
    {kBoth, bitOf(DTYPE_YM_INTERVAL), bitOf(DTYPE_YM_INTERVAL) | kStrings, ~0ull, nullptr},
    {kBoth, bitOf(DTYPE_DS_INTERVAL), types(DTYPE_SHORTTIME, DTYPE_DS_INTERVAL) | kStrings, ~0ull, nullptr},

    // CHAR, VARCHAR
    {kBoth, kCharVarchar,
     types(DTYPE_BOOL, DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT, DTYPE_FLOAT, DTYPE_DOUBLE, DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ, DTYPE_YM_INTERVAL,
           DTYPE_DS_INTERVAL, DTYPE_CLOB, DTYPE_BIT, DTYPE_ROWID, DTYPE_NCLOB, DTYPE_JSON, DTYPE_XML) |
         kInts | kStrings,
     kStrings | types(DTYPE_CLOB, DTYPE_BIT, DTYPE_ROWID, DTYPE_NCLOB, DTYPE_XML), nullptr},
    {kNative, kCharVarchar, types(DTYPE_DATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP, DTYPE_RAW, DTYPE_BLOB),
     types(DTYPE_RAW, DTYPE_BLOB), nullptr},
    {kMy, kCharVarchar, types(DTYPE_DATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP, DTYPE_RAW, DTYPE_BLOB), 0, nullptr},

    // NCHAR, NVARCHAR
    {kBoth, kNStrings,
     types(DTYPE_BOOL, DTYPE_FLOAT, DTYPE_DOUBLE, DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT, DTYPE_YM_INTERVAL,
           DTYPE_DS_INTERVAL, DTYPE_CLOB, DTYPE_BIT, DTYPE_ROWID, DTYPE_NCLOB, DTYPE_JSON) |
         kSignedInts | kDateTimes | kStrings,
     kStrings | types(DTYPE_CLOB, DTYPE_BIT, DTYPE_ROWID, DTYPE_NCLOB), nullptr},
    {kNative, kNStrings, types(DTYPE_RAW, DTYPE_BLOB), ~0ull, nullptr},

    // RAW
    {kBoth, bitOf(DTYPE_RAW), types(DTYPE_ROWID, DTYPE_NCLOB, DTYPE_JSON), types(DTYPE_ROWID, DTYPE_NCLOB), nullptr},
    {kNative, bitOf(DTYPE_RAW), kStrings | types(DTYPE_CLOB, DTYPE_BLOB), ~0ull, nullptr},
    {kMy, bitOf(DTYPE_RAW),
     kCharVarchar | kInts | kBinFloats |
         types(DTYPE_CLOB, DTYPE_BLOB, DTYPE_NUMBER, DTYPE_DATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ),
     bitOf(DTYPE_CLOB), nullptr},

    // CLOB
    {kBoth, bitOf(DTYPE_CLOB), kStrings | types(DTYPE_NCLOB, DTYPE_JSON, DTYPE_XML), ~0ull, nullptr},
    {kMy, bitOf(DTYPE_CLOB), kSignedInts | types(DTYPE_NUMBER, DTYPE_DATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP, DTYPE_RAW,
                                                 DTYPE_BLOB),
     bitOf(DTYPE_RAW), nullptr},

    // BLOB
    {kBoth, bitOf(DTYPE_BLOB), bitOf(DTYPE_JSON), ~0ull, nullptr},
    {kNative, bitOf(DTYPE_BLOB), kStrings | bitOf(DTYPE_RAW), ~0ull, nullptr},
    {kMy, bitOf(DTYPE_BLOB),
     kCharVarchar | kSignedInts |
         types(DTYPE_RAW, DTYPE_NUMBER, DTYPE_DATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP, DTYPE_CLOB),
     0, nullptr},

    // BIT
    {kBoth, bitOf(DTYPE_BIT), types(DTYPE_BOOL, DTYPE_NUMBER, DTYPE_BIT, DTYPE_NUMERIC_FLOAT) | kInts | kNStrings, ~0ull,
     nullptr},
    {kNative, bitOf(DTYPE_BIT), kCharVarchar, ~0ull, nullptr},
    {kMy, bitOf(DTYPE_BIT), kCharVarchar | types(DTYPE_DOUBLE, DTYPE_RAW, DTYPE_BLOB), 0, nullptr},
    {kMy, bitOf(DTYPE_BIT), bitOf(DTYPE_DATE), ~0ull, nullptr},

    // ROWID, NCLOB, JSON, XML, collections
    {kBoth, bitOf(DTYPE_ROWID), kStrings | bitOf(DTYPE_RAW), ~0ull, nullptr},
    {kBoth, bitOf(DTYPE_NCLOB), kStrings | types(DTYPE_CLOB, DTYPE_JSON), ~0ull, nullptr},
    {kBoth, bitOf(DTYPE_JSON), kStrings | types(DTYPE_RAW, DTYPE_CLOB, DTYPE_BLOB, DTYPE_NCLOB),
     types(DTYPE_CLOB, DTYPE_BLOB, DTYPE_NCLOB), nullptr},
    {kBoth, bitOf(DTYPE_UDT_ARRAY), bitOf(DTYPE_UDT_TABLE), ~0ull, nullptr},
    {kBoth, bitOf(DTYPE_UDT_TABLE), bitOf(DTYPE_UDT_ARRAY), ~0ull, nullptr},
    {kBoth, bitOf(DTYPE_XML), kCharVarchar, ~0ull, nullptr},

    // Built converters, each over a cell marked above.
    // Dates, times, time stamps and intervals to every target.
    {kNative, bitOf(DTYPE_DATE), bitOf(DTYPE_DATE), 0, &gConverterDateDate, true},
    {kNative, bitOf(DTYPE_DATE), bitOf(DTYPE_SHORTTIME), 0, &gConverterDateShortTime, true},
    {kNative, bitOf(DTYPE_DATE), bitOf(DTYPE_TIMESTAMP), 0, &gConverterDateTimestamp, true},
    {kBoth, bitOf(DTYPE_DATE), bitOf(DTYPE_TIMESTAMP_LTZ), 0, &gConverterDateTimestamp, true},
    {kBoth, bitOf(DTYPE_DATE), bitOf(DTYPE_TIMESTAMP_TZ), 0, &gConverterDateTimestampTz, true},
    {kNative, bitOf(DTYPE_DATE), kCharVarchar, 0, &gConverterDateString, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_RAW), 0, &gConverterDateString, true},
    {kBoth, bitOf(DTYPE_DATE), kNStrings, 0, &gConverterDateNString, true},
    {kNative, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_DATE), 0, &gConverterShortTimeDate, true},
    {kBoth, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_SHORTTIME), 0, &gConverterShortTimeShortTime, true},
    {kBoth, bitOf(DTYPE_SHORTTIME), types(DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ), 0, &gConverterShortTimeTimestamp, true},
    {kBoth, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_TIMESTAMP_TZ), 0, &gConverterShortTimeTimestampTz, true},
    {kBoth, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_DS_INTERVAL), 0, &gConverterShortTimeDSInterval, true},
    {kNative, bitOf(DTYPE_SHORTTIME), kCharVarchar, 0, &gConverterShortTimeString, true},
    {kMy, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_RAW), 0, &gConverterShortTimeString, true},
    {kBoth, bitOf(DTYPE_SHORTTIME), kNStrings, 0, &gConverterShortTimeNString, true},
    {kBoth, bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_UTINYINT), 0, &gConverterTimestampUint8, true},
    {kBoth, bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_USMALLINT), 0, &gConverterTimestampUint16, true},
    {kBoth, bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_UINTEGER), 0, &gConverterTimestampUint32, true},
    {kBoth, bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_UBIGINT), 0, &gConverterTimestampUint64, true},
    {kNative, bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_DATE), 0, &gConverterTimestampDate, true},
    {kBoth, bitOf(DTYPE_TIMESTAMP_LTZ), bitOf(DTYPE_DATE), 0, &gConverterTimestampDate, true},
    {kBoth, types(DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ), bitOf(DTYPE_SHORTTIME), 0, &gConverterTimestampShortTime, true},
    {kBoth, types(DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ), types(DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ), 0, &gConverterTimestampTimestamp, true},
    {kBoth, types(DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ), bitOf(DTYPE_TIMESTAMP_TZ), 0, &gConverterTimestampTimestampTz, true},
    {kNative, bitOf(DTYPE_TIMESTAMP), kCharVarchar, 0, &gConverterTimestampString, true},
    {kBoth, bitOf(DTYPE_TIMESTAMP_LTZ), kCharVarchar, 0, &gConverterTimestampString, true},
    {kMy, types(DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ), bitOf(DTYPE_RAW), 0, &gConverterTimestampString, true},
    {kBoth, types(DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ), kNStrings, 0, &gConverterTimestampNString, true},
    {kBoth, bitOf(DTYPE_TIMESTAMP_TZ), bitOf(DTYPE_DATE), 0, &gConverterTimestampTzDate, true},
    {kBoth, bitOf(DTYPE_TIMESTAMP_TZ), bitOf(DTYPE_SHORTTIME), 0, &gConverterTimestampTzShortTime, true},
    {kBoth, bitOf(DTYPE_TIMESTAMP_TZ), bitOf(DTYPE_TIMESTAMP), 0, &gConverterTimestampTzTimestamp, true},
    {kBoth, bitOf(DTYPE_TIMESTAMP_TZ), bitOf(DTYPE_TIMESTAMP_LTZ), 0, &gConverterTimestampTzTimestampLtz, true},
    {kBoth, bitOf(DTYPE_TIMESTAMP_TZ), bitOf(DTYPE_TIMESTAMP_TZ), 0, &gConverterTimestampTzTimestampTz, true},
    {kBoth, bitOf(DTYPE_TIMESTAMP_TZ), kCharVarchar, 0, &gConverterTimestampTzString, true},
    {kBoth, bitOf(DTYPE_TIMESTAMP_TZ), kNStrings, 0, &gConverterTimestampTzNString, true},
    {kBoth, bitOf(DTYPE_YM_INTERVAL), bitOf(DTYPE_YM_INTERVAL), 0, &gConverterYMIntervalYMInterval, true},
    {kBoth, bitOf(DTYPE_YM_INTERVAL), kCharVarchar, 0, &gConverterYMIntervalString, true},
    {kBoth, bitOf(DTYPE_YM_INTERVAL), kNStrings, 0, &gConverterYMIntervalNString, true},
    {kBoth, bitOf(DTYPE_DS_INTERVAL), bitOf(DTYPE_SHORTTIME), 0, &gConverterDSIntervalShortTime, true},
    {kBoth, bitOf(DTYPE_DS_INTERVAL), bitOf(DTYPE_DS_INTERVAL), 0, &gConverterDSIntervalDSInterval, true},
    {kBoth, bitOf(DTYPE_DS_INTERVAL), kCharVarchar, 0, &gConverterDSIntervalString, true},
    {kBoth, bitOf(DTYPE_DS_INTERVAL), kNStrings, 0, &gConverterDSIntervalNString, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_TINYINT), 0, &gMyConverterDateInt8, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_SMALLINT), 0, &gMyConverterDateInt16, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_INTEGER), 0, &gMyConverterDateInt32, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_BIGINT), 0, &gMyConverterDateInt64, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_UTINYINT), 0, &gMyConverterDateUint8, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_USMALLINT), 0, &gMyConverterDateUint16, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_UINTEGER), 0, &gMyConverterDateUint32, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_UBIGINT), 0, &gMyConverterDateUint64, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_FLOAT), 0, &gMyConverterDateFloat, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_DOUBLE), 0, &gMyConverterDateDouble, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_NUMBER), 0, &gMyConverterDateNumber, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_DATE), 0, &gMyConverterDateDate, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_SHORTTIME), 0, &gMyConverterDateShortTime, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_TIMESTAMP), 0, &gMyConverterDateTimestamp, true},
    {kMy, bitOf(DTYPE_DATE), kCharVarchar, 0, &gMyConverterDateString, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_CLOB), 0, &gMyConverterDateClob, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_BLOB), 0, &gMyConverterDateBlob, true},
    {kMy, bitOf(DTYPE_DATE), bitOf(DTYPE_BIT), 0, &gMyConverterDateBit, true},
    {kMy, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_TINYINT), 0, &gMyConverterShortTimeInt8, true},
    {kMy, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_SMALLINT), 0, &gMyConverterShortTimeInt16, true},
    {kMy, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_INTEGER), 0, &gMyConverterShortTimeInt32, true},
    {kMy, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_BIGINT), 0, &gMyConverterShortTimeInt64, true},
    {kMy, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_UTINYINT), 0, &gMyConverterShortTimeUint8, true},
    {kMy, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_USMALLINT), 0, &gMyConverterShortTimeUint16, true},
    {kMy, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_UINTEGER), 0, &gMyConverterShortTimeUint32, true},
    {kMy, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_UBIGINT), 0, &gMyConverterShortTimeUint64, true},
    {kMy, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_FLOAT), 0, &gMyConverterShortTimeFloat, true},
    {kMy, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_DOUBLE), 0, &gMyConverterShortTimeDouble, true},
    {kMy, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_NUMBER), 0, &gMyConverterShortTimeNumber, true},
    {kMy, bitOf(DTYPE_SHORTTIME), bitOf(DTYPE_DATE), 0, &gMyConverterShortTimeDate, true},
    {kMy, bitOf(DTYPE_SHORTTIME), kCharVarchar, 0, &gMyConverterShortTimeString, true},
    {kMy, bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_TINYINT), 0, &gMyConverterTimestampInt8, true},
    {kMy, bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_SMALLINT), 0, &gMyConverterTimestampInt16, true},
    {kMy, bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_INTEGER), 0, &gMyConverterTimestampInt32, true},
    {kMy, bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_BIGINT), 0, &gMyConverterTimestampInt64, true},
    {kMy, bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_FLOAT), 0, &gMyConverterTimestampFloat, true},
    {kMy, bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_DOUBLE), 0, &gMyConverterTimestampDouble, true},
    {kMy, bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_NUMBER), 0, &gMyConverterTimestampNumber, true},
    {kMy, bitOf(DTYPE_TIMESTAMP), bitOf(DTYPE_DATE), 0, &gMyConverterTimestampDate, true},
    {kMy, bitOf(DTYPE_TIMESTAMP), kCharVarchar, 0, &gMyConverterTimestampString, true},
    // Numbers, booleans and bits to every target.
    {kBoth, bitOf(DTYPE_BOOL), bitOf(DTYPE_BOOL), 0, &gConverterBoolBool, true},
    {kBoth, bitOf(DTYPE_BOOL), bitOf(DTYPE_TINYINT), 0, &gConverterBoolInt8, true},
    {kBoth, bitOf(DTYPE_BOOL), bitOf(DTYPE_SMALLINT), 0, &gConverterBoolInt16, true},
    {kBoth, bitOf(DTYPE_BOOL), bitOf(DTYPE_INTEGER), 0, &gConverterBoolInt32, true},
    {kBoth, bitOf(DTYPE_BOOL), bitOf(DTYPE_BIGINT), 0, &gConverterBoolInt64, true},
    {kBoth, bitOf(DTYPE_BOOL), bitOf(DTYPE_UTINYINT), 0, &gConverterBoolUint8, true},
    {kBoth, bitOf(DTYPE_BOOL), bitOf(DTYPE_USMALLINT), 0, &gConverterBoolUint16, true},
    {kBoth, bitOf(DTYPE_BOOL), bitOf(DTYPE_UINTEGER), 0, &gConverterBoolUint32, true},
    {kBoth, bitOf(DTYPE_BOOL), bitOf(DTYPE_UBIGINT), 0, &gConverterBoolUint64, true},
    {kBoth, bitOf(DTYPE_BOOL), types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), 0, &gConverterBoolNumber, true},
    {kBoth, bitOf(DTYPE_BOOL), kCharVarchar, 0, &gConverterBoolString, true},
    {kBoth, bitOf(DTYPE_BOOL), kNStrings, 0, &gConverterBoolNString, true},
    {kBoth, bitOf(DTYPE_BOOL), bitOf(DTYPE_BIT), 0, &gConverterBoolBit, true},
    {kMy, bitOf(DTYPE_BOOL), bitOf(DTYPE_DOUBLE), 0, &gMyConverterBoolDouble, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_BOOL), 0, &gConverterInt8Bool, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_TINYINT), 0, &gConverterInt8Int8, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_SMALLINT), 0, &gConverterInt8Int16, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_INTEGER), 0, &gConverterInt8Int32, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_BIGINT), 0, &gConverterInt8Int64, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_UTINYINT), 0, &gConverterInt8Uint8, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_USMALLINT), 0, &gConverterInt8Uint16, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_UINTEGER), 0, &gConverterInt8Uint32, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_UBIGINT), 0, &gConverterInt8Uint64, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_FLOAT), 0, &gConverterInt8Float, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_DOUBLE), 0, &gConverterInt8Double, true},
    {kBoth, bitOf(DTYPE_TINYINT), types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), 0, &gConverterInt8Number, true},
    {kBoth, bitOf(DTYPE_TINYINT), kCharVarchar, 0, &gConverterInt8String, true},
    {kMy, bitOf(DTYPE_TINYINT), bitOf(DTYPE_RAW), 0, &gConverterInt8String, true},
    {kBoth, bitOf(DTYPE_TINYINT), kNStrings, 0, &gConverterInt8NString, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_CLOB), 0, &gConverterInt8Clob, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_NCLOB), 0, &gConverterInt8NClob, true},
    {kBoth, bitOf(DTYPE_TINYINT), bitOf(DTYPE_BIT), 0, &gConverterInt8Bit, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_BOOL), 0, &gConverterInt16Bool, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_TINYINT), 0, &gConverterInt16Int8, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_SMALLINT), 0, &gConverterInt16Int16, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_INTEGER), 0, &gConverterInt16Int32, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_BIGINT), 0, &gConverterInt16Int64, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_UTINYINT), 0, &gConverterInt16Uint8, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_USMALLINT), 0, &gConverterInt16Uint16, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_UINTEGER), 0, &gConverterInt16Uint32, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_UBIGINT), 0, &gConverterInt16Uint64, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_FLOAT), 0, &gConverterInt16Float, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_DOUBLE), 0, &gConverterInt16Double, true},
    {kBoth, bitOf(DTYPE_SMALLINT), types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), 0, &gConverterInt16Number, true},
    {kBoth, bitOf(DTYPE_SMALLINT), kCharVarchar, 0, &gConverterInt16String, true},
    {kMy, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_RAW), 0, &gConverterInt16String, true},
    {kBoth, bitOf(DTYPE_SMALLINT), kNStrings, 0, &gConverterInt16NString, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_CLOB), 0, &gConverterInt16Clob, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_NCLOB), 0, &gConverterInt16NClob, true},
    {kBoth, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_BIT), 0, &gConverterInt16Bit, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_BOOL), 0, &gConverterInt32Bool, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_TINYINT), 0, &gConverterInt32Int8, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_SMALLINT), 0, &gConverterInt32Int16, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_INTEGER), 0, &gConverterInt32Int32, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_BIGINT), 0, &gConverterInt32Int64, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_UTINYINT), 0, &gConverterInt32Uint8, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_USMALLINT), 0, &gConverterInt32Uint16, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_UINTEGER), 0, &gConverterInt32Uint32, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_UBIGINT), 0, &gConverterInt32Uint64, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_FLOAT), 0, &gConverterInt32Float, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_DOUBLE), 0, &gConverterInt32Double, true},
    {kBoth, bitOf(DTYPE_INTEGER), types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), 0, &gConverterInt32Number, true},
    {kBoth, bitOf(DTYPE_INTEGER), kCharVarchar, 0, &gConverterInt32String, true},
    {kMy, bitOf(DTYPE_INTEGER), bitOf(DTYPE_RAW), 0, &gConverterInt32String, true},
    {kBoth, bitOf(DTYPE_INTEGER), kNStrings, 0, &gConverterInt32NString, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_CLOB), 0, &gConverterInt32Clob, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_NCLOB), 0, &gConverterInt32NClob, true},
    {kBoth, bitOf(DTYPE_INTEGER), bitOf(DTYPE_BIT), 0, &gConverterInt32Bit, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_BOOL), 0, &gConverterInt64Bool, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_TINYINT), 0, &gConverterInt64Int8, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_SMALLINT), 0, &gConverterInt64Int16, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_INTEGER), 0, &gConverterInt64Int32, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_BIGINT), 0, &gConverterInt64Int64, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_UTINYINT), 0, &gConverterInt64Uint8, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_USMALLINT), 0, &gConverterInt64Uint16, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_UINTEGER), 0, &gConverterInt64Uint32, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_UBIGINT), 0, &gConverterInt64Uint64, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_FLOAT), 0, &gConverterInt64Float, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_DOUBLE), 0, &gConverterInt64Double, true},
    {kBoth, bitOf(DTYPE_BIGINT), types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), 0, &gConverterInt64Number, true},
    {kBoth, bitOf(DTYPE_BIGINT), kCharVarchar, 0, &gConverterInt64String, true},
    {kMy, bitOf(DTYPE_BIGINT), bitOf(DTYPE_RAW), 0, &gConverterInt64String, true},
    {kBoth, bitOf(DTYPE_BIGINT), kNStrings, 0, &gConverterInt64NString, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_CLOB), 0, &gConverterInt64Clob, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_NCLOB), 0, &gConverterInt64NClob, true},
    {kBoth, bitOf(DTYPE_BIGINT), bitOf(DTYPE_BIT), 0, &gConverterInt64Bit, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_BOOL), 0, &gConverterUint8Bool, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_TINYINT), 0, &gConverterUint8Int8, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_SMALLINT), 0, &gConverterUint8Int16, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_INTEGER), 0, &gConverterUint8Int32, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_BIGINT), 0, &gConverterUint8Int64, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_UTINYINT), 0, &gConverterUint8Uint8, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_USMALLINT), 0, &gConverterUint8Uint16, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_UINTEGER), 0, &gConverterUint8Uint32, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_UBIGINT), 0, &gConverterUint8Uint64, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_FLOAT), 0, &gConverterUint8Float, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_DOUBLE), 0, &gConverterUint8Double, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_NUMBER), 0, &gConverterUint8Number, true},
    {kBoth, bitOf(DTYPE_UTINYINT), kCharVarchar, 0, &gConverterUint8String, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_BIT), 0, &gConverterUint8Bit, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_BOOL), 0, &gConverterUint16Bool, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_TINYINT), 0, &gConverterUint16Int8, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_SMALLINT), 0, &gConverterUint16Int16, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_INTEGER), 0, &gConverterUint16Int32, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_BIGINT), 0, &gConverterUint16Int64, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_UTINYINT), 0, &gConverterUint16Uint8, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_USMALLINT), 0, &gConverterUint16Uint16, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_UINTEGER), 0, &gConverterUint16Uint32, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_UBIGINT), 0, &gConverterUint16Uint64, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_FLOAT), 0, &gConverterUint16Float, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_DOUBLE), 0, &gConverterUint16Double, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_NUMBER), 0, &gConverterUint16Number, true},
    {kBoth, bitOf(DTYPE_USMALLINT), kCharVarchar, 0, &gConverterUint16String, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_BIT), 0, &gConverterUint16Bit, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_BOOL), 0, &gConverterUint32Bool, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_TINYINT), 0, &gConverterUint32Int8, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_SMALLINT), 0, &gConverterUint32Int16, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_INTEGER), 0, &gConverterUint32Int32, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_BIGINT), 0, &gConverterUint32Int64, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_UTINYINT), 0, &gConverterUint32Uint8, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_USMALLINT), 0, &gConverterUint32Uint16, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_UINTEGER), 0, &gConverterUint32Uint32, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_UBIGINT), 0, &gConverterUint32Uint64, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_FLOAT), 0, &gConverterUint32Float, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_DOUBLE), 0, &gConverterUint32Double, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_NUMBER), 0, &gConverterUint32Number, true},
    {kBoth, bitOf(DTYPE_UINTEGER), kCharVarchar, 0, &gConverterUint32String, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_BIT), 0, &gConverterUint32Bit, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_BOOL), 0, &gConverterUint64Bool, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_TINYINT), 0, &gConverterUint64Int8, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_SMALLINT), 0, &gConverterUint64Int16, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_INTEGER), 0, &gConverterUint64Int32, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_BIGINT), 0, &gConverterUint64Int64, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_UTINYINT), 0, &gConverterUint64Uint8, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_USMALLINT), 0, &gConverterUint64Uint16, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_UINTEGER), 0, &gConverterUint64Uint32, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_UBIGINT), 0, &gConverterUint64Uint64, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_FLOAT), 0, &gConverterUint64Float, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_DOUBLE), 0, &gConverterUint64Double, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_NUMBER), 0, &gConverterUint64Number, true},
    {kBoth, bitOf(DTYPE_UBIGINT), kCharVarchar, 0, &gConverterUint64String, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_BIT), 0, &gConverterUint64Bit, true},
    {kBoth, bitOf(DTYPE_FLOAT), bitOf(DTYPE_TINYINT), 0, &gConverterFloatInt8, true},
    {kBoth, bitOf(DTYPE_FLOAT), bitOf(DTYPE_SMALLINT), 0, &gConverterFloatInt16, true},
    {kBoth, bitOf(DTYPE_FLOAT), bitOf(DTYPE_INTEGER), 0, &gConverterFloatInt32, true},
    {kBoth, bitOf(DTYPE_FLOAT), bitOf(DTYPE_BIGINT), 0, &gConverterFloatInt64, true},
    {kBoth, bitOf(DTYPE_FLOAT), bitOf(DTYPE_UTINYINT), 0, &gConverterFloatUint8, true},
    {kBoth, bitOf(DTYPE_FLOAT), bitOf(DTYPE_USMALLINT), 0, &gConverterFloatUint16, true},
    {kBoth, bitOf(DTYPE_FLOAT), bitOf(DTYPE_UINTEGER), 0, &gConverterFloatUint32, true},
    {kBoth, bitOf(DTYPE_FLOAT), bitOf(DTYPE_UBIGINT), 0, &gConverterFloatUint64, true},
    {kBoth, bitOf(DTYPE_FLOAT), bitOf(DTYPE_FLOAT), 0, &gConverterFloatFloat, true},
    {kBoth, bitOf(DTYPE_FLOAT), bitOf(DTYPE_DOUBLE), 0, &gConverterFloatDouble, true},
    {kBoth, bitOf(DTYPE_FLOAT), types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), 0, &gConverterFloatNumber, true},
    {kBoth, bitOf(DTYPE_FLOAT), kCharVarchar, 0, &gConverterFloatString, true},
    {kMy, bitOf(DTYPE_FLOAT), bitOf(DTYPE_RAW), 0, &gConverterFloatString, true},
    {kBoth, bitOf(DTYPE_FLOAT), kNStrings, 0, &gConverterFloatNString, true},
    {kBoth, bitOf(DTYPE_FLOAT), bitOf(DTYPE_CLOB), 0, &gConverterFloatClob, true},
    {kBoth, bitOf(DTYPE_FLOAT), bitOf(DTYPE_NCLOB), 0, &gConverterFloatNClob, true},
    {kBoth, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_TINYINT), 0, &gConverterDoubleInt8, true},
    {kBoth, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_SMALLINT), 0, &gConverterDoubleInt16, true},
    {kBoth, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_INTEGER), 0, &gConverterDoubleInt32, true},
    {kBoth, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_BIGINT), 0, &gConverterDoubleInt64, true},
    {kBoth, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_UTINYINT), 0, &gConverterDoubleUint8, true},
    {kBoth, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_USMALLINT), 0, &gConverterDoubleUint16, true},
    {kBoth, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_UINTEGER), 0, &gConverterDoubleUint32, true},
    {kBoth, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_UBIGINT), 0, &gConverterDoubleUint64, true},
    {kBoth, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_FLOAT), 0, &gConverterDoubleFloat, true},
    {kBoth, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_DOUBLE), 0, &gConverterDoubleDouble, true},
    {kBoth, bitOf(DTYPE_DOUBLE), types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), 0, &gConverterDoubleNumber, true},
    {kBoth, bitOf(DTYPE_DOUBLE), kCharVarchar, 0, &gConverterDoubleString, true},
    {kMy, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_RAW), 0, &gConverterDoubleString, true},
    {kBoth, bitOf(DTYPE_DOUBLE), kNStrings, 0, &gConverterDoubleNString, true},
    {kBoth, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_CLOB), 0, &gConverterDoubleClob, true},
    {kBoth, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_NCLOB), 0, &gConverterDoubleNClob, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), bitOf(DTYPE_BOOL), 0, &gConverterNumberBool, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), bitOf(DTYPE_TINYINT), 0, &gConverterNumberInt8, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), bitOf(DTYPE_SMALLINT), 0, &gConverterNumberInt16, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), bitOf(DTYPE_INTEGER), 0, &gConverterNumberInt32, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), bitOf(DTYPE_BIGINT), 0, &gConverterNumberInt64, true},
    {kBoth, bitOf(DTYPE_NUMBER), bitOf(DTYPE_UTINYINT), 0, &gConverterNumberUint8, true},
    {kBoth, bitOf(DTYPE_NUMBER), bitOf(DTYPE_USMALLINT), 0, &gConverterNumberUint16, true},
    {kBoth, bitOf(DTYPE_NUMBER), bitOf(DTYPE_UINTEGER), 0, &gConverterNumberUint32, true},
    {kBoth, bitOf(DTYPE_NUMBER), bitOf(DTYPE_UBIGINT), 0, &gConverterNumberUint64, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), bitOf(DTYPE_FLOAT), 0, &gConverterNumberFloat, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), bitOf(DTYPE_DOUBLE), 0, &gConverterNumberDouble, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), 0, &gConverterNumberNumber, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), kCharVarchar, 0, &gConverterNumberString, true},
    {kMy, bitOf(DTYPE_NUMBER), bitOf(DTYPE_RAW), 0, &gConverterNumberString, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), kNStrings, 0, &gConverterNumberNString, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), bitOf(DTYPE_CLOB), 0, &gConverterNumberClob, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), bitOf(DTYPE_NCLOB), 0, &gConverterNumberNClob, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), bitOf(DTYPE_BIT), 0, &gConverterNumberBit, true},
    {kBoth, bitOf(DTYPE_BIT), bitOf(DTYPE_BOOL), 0, &gConverterBitBool, true},
    {kBoth, bitOf(DTYPE_BIT), bitOf(DTYPE_TINYINT), 0, &gConverterBitInt8, true},
    {kBoth, bitOf(DTYPE_BIT), bitOf(DTYPE_SMALLINT), 0, &gConverterBitInt16, true},
    {kBoth, bitOf(DTYPE_BIT), bitOf(DTYPE_INTEGER), 0, &gConverterBitInt32, true},
    {kBoth, bitOf(DTYPE_BIT), bitOf(DTYPE_BIGINT), 0, &gConverterBitInt64, true},
    {kBoth, bitOf(DTYPE_BIT), bitOf(DTYPE_UTINYINT), 0, &gConverterBitUint8, true},
    {kBoth, bitOf(DTYPE_BIT), bitOf(DTYPE_USMALLINT), 0, &gConverterBitUint16, true},
    {kBoth, bitOf(DTYPE_BIT), bitOf(DTYPE_UINTEGER), 0, &gConverterBitUint32, true},
    {kBoth, bitOf(DTYPE_BIT), bitOf(DTYPE_UBIGINT), 0, &gConverterBitUint64, true},
    {kBoth, bitOf(DTYPE_BIT), types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), 0, &gConverterBitNumber, true},
    {kNative, bitOf(DTYPE_BIT), kCharVarchar, 0, &gConverterBitString, true},
    {kBoth, bitOf(DTYPE_BIT), kNStrings, 0, &gConverterBitNString, true},
    {kBoth, bitOf(DTYPE_BIT), bitOf(DTYPE_BIT), 0, &gConverterBitBit, true},
    {kMy, bitOf(DTYPE_BIT), bitOf(DTYPE_DOUBLE), 0, &gMyConverterBitDouble, true},
    {kMy, bitOf(DTYPE_BIT), kCharVarchar, 0, &gMyConverterBitString, true},
    {kMy, bitOf(DTYPE_BIT), bitOf(DTYPE_RAW), 0, &gMyConverterBitRaw, true},
    {kMy, bitOf(DTYPE_BIT), bitOf(DTYPE_BLOB), 0, &gMyConverterBitBlob, true},
    {kBoth, kCharVarchar, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), 0, &gConverterStringNumber, true},
    // Numbers read as dates, times and time stamps.
    {kMy, bitOf(DTYPE_TINYINT), bitOf(DTYPE_TIMESTAMP), 0, &gMyConverterInt8Timestamp, true},
    {kMy, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_TIMESTAMP), 0, &gMyConverterInt16Timestamp, true},
    {kMy, bitOf(DTYPE_INTEGER), bitOf(DTYPE_TIMESTAMP), 0, &gMyConverterInt32Timestamp, true},
    {kMy, bitOf(DTYPE_BIGINT), bitOf(DTYPE_TIMESTAMP), 0, &gMyConverterInt64Timestamp, true},
    {kBoth, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_TIMESTAMP), 0, &gConverterUint8Timestamp, true},
    {kBoth, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_TIMESTAMP), 0, &gConverterUint16Timestamp, true},
    {kBoth, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_TIMESTAMP), 0, &gConverterUint32Timestamp, true},
    {kBoth, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_TIMESTAMP), 0, &gConverterUint64Timestamp, true},
    {kMy, bitOf(DTYPE_FLOAT), bitOf(DTYPE_TIMESTAMP), 0, &gMyConverterFloatTimestamp, true},
    {kMy, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_TIMESTAMP), 0, &gMyConverterDoubleTimestamp, true},
    {kMy, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), bitOf(DTYPE_TIMESTAMP), 0, &gMyConverterNumberTimestamp, true},
    {kMy, bitOf(DTYPE_TINYINT), bitOf(DTYPE_DATE), 0, &gMyConverterInt8Date, true},
    {kMy, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_DATE), 0, &gMyConverterInt16Date, true},
    {kMy, bitOf(DTYPE_INTEGER), bitOf(DTYPE_DATE), 0, &gMyConverterInt32Date, true},
    {kMy, bitOf(DTYPE_BIGINT), bitOf(DTYPE_DATE), 0, &gMyConverterInt64Date, true},
    {kMy, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_DATE), 0, &gMyConverterUint8Date, true},
    {kMy, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_DATE), 0, &gMyConverterUint16Date, true},
    {kMy, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_DATE), 0, &gMyConverterUint32Date, true},
    {kMy, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_DATE), 0, &gMyConverterUint64Date, true},
    {kMy, bitOf(DTYPE_FLOAT), bitOf(DTYPE_DATE), 0, &gMyConverterFloatDate, true},
    {kMy, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_DATE), 0, &gMyConverterDoubleDate, true},
    {kMy, bitOf(DTYPE_NUMBER), bitOf(DTYPE_DATE), 0, &gMyConverterNumberDate, true},
    {kMy, bitOf(DTYPE_BIT), bitOf(DTYPE_DATE), 0, &gMyConverterBitDate, true},
    {kMy, bitOf(DTYPE_TINYINT), bitOf(DTYPE_SHORTTIME), 0, &gMyConverterInt8ShortTime, true},
    {kMy, bitOf(DTYPE_SMALLINT), bitOf(DTYPE_SHORTTIME), 0, &gMyConverterInt16ShortTime, true},
    {kMy, bitOf(DTYPE_INTEGER), bitOf(DTYPE_SHORTTIME), 0, &gMyConverterInt32ShortTime, true},
    {kMy, bitOf(DTYPE_BIGINT), bitOf(DTYPE_SHORTTIME), 0, &gMyConverterInt64ShortTime, true},
    {kMy, bitOf(DTYPE_UTINYINT), bitOf(DTYPE_SHORTTIME), 0, &gMyConverterUint8ShortTime, true},
    {kMy, bitOf(DTYPE_USMALLINT), bitOf(DTYPE_SHORTTIME), 0, &gMyConverterUint16ShortTime, true},
    {kMy, bitOf(DTYPE_UINTEGER), bitOf(DTYPE_SHORTTIME), 0, &gMyConverterUint32ShortTime, true},
    {kMy, bitOf(DTYPE_UBIGINT), bitOf(DTYPE_SHORTTIME), 0, &gMyConverterUint64ShortTime, true},
    {kBoth, bitOf(DTYPE_BOOL), bitOf(DTYPE_SHORTTIME), 0, &gConverterBoolShortTime, true},
    {kBoth, bitOf(DTYPE_FLOAT), bitOf(DTYPE_SHORTTIME), 0, &gConverterFloatShortTime, true},
    {kBoth, bitOf(DTYPE_DOUBLE), bitOf(DTYPE_SHORTTIME), 0, &gConverterDoubleShortTime, true},
    {kBoth, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), bitOf(DTYPE_SHORTTIME), 0, &gConverterNumberShortTime, true},
    // Character texts read as every type.
    {kBoth, kCharVarchar, bitOf(DTYPE_BOOL), 0, &gConverterStringBool, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_TINYINT), 0, &gConverterStringInt8, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_SMALLINT), 0, &gConverterStringInt16, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_INTEGER), 0, &gConverterStringInt32, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_BIGINT), 0, &gConverterStringInt64, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_UTINYINT), 0, &gConverterStringUint8, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_USMALLINT), 0, &gConverterStringUint16, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_UINTEGER), 0, &gConverterStringUint32, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_UBIGINT), 0, &gConverterStringUint64, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_FLOAT), 0, &gConverterStringFloat, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_DOUBLE), 0, &gConverterStringDouble, true},
    {kNative, kCharVarchar, bitOf(DTYPE_DATE), 0, &gConverterStringDate, true},
    {kMy, kCharVarchar, bitOf(DTYPE_DATE), 0, &gMyConverterStringDate, true},
    {kNative, kCharVarchar, bitOf(DTYPE_SHORTTIME), 0, &gConverterStringShortTime, true},
    {kMy, kCharVarchar, bitOf(DTYPE_SHORTTIME), 0, &gMyConverterStringShortTime, true},
    {kNative, kCharVarchar, bitOf(DTYPE_TIMESTAMP), 0, &gConverterStringTimestamp, true},
    {kMy, kCharVarchar, bitOf(DTYPE_TIMESTAMP), 0, &gMyConverterStringTimestamp, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_TIMESTAMP_LTZ), 0, &gConverterStringTimestamp, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_TIMESTAMP_TZ), 0, &gConverterStringTimestampTz, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_YM_INTERVAL), 0, &gConverterStringYMInterval, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_DS_INTERVAL), 0, &gConverterStringDSInterval, true},
    {kBoth, kCharVarchar, kCharVarchar, 0, &gConverterStringString, true},
    {kBoth, kCharVarchar, kNStrings, 0, &gConverterStringNString, true},
    {kNative, kCharVarchar, bitOf(DTYPE_RAW), 0, &gConverterStringRaw, true},
    {kMy, kCharVarchar, bitOf(DTYPE_RAW), 0, &gMyConverterStringRaw, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_BIT), 0, &gConverterStringBit, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_ROWID), 0, &gConverterStringRowId, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_JSON), 0, &gConverterStringJson, true},
    // National texts; the MySQL dialect reads them as the native one does.
    {kBoth, kNStrings, bitOf(DTYPE_BOOL), 0, &gConverterNStringBool, true},
    {kBoth, kNStrings, bitOf(DTYPE_TINYINT), 0, &gConverterNStringInt8, true},
    {kBoth, kNStrings, bitOf(DTYPE_SMALLINT), 0, &gConverterNStringInt16, true},
    {kBoth, kNStrings, bitOf(DTYPE_INTEGER), 0, &gConverterNStringInt32, true},
    {kBoth, kNStrings, bitOf(DTYPE_BIGINT), 0, &gConverterNStringInt64, true},
    {kBoth, kNStrings, bitOf(DTYPE_FLOAT), 0, &gConverterNStringFloat, true},
    {kBoth, kNStrings, bitOf(DTYPE_DOUBLE), 0, &gConverterNStringDouble, true},
    {kBoth, kNStrings, types(DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT), 0, &gConverterNStringNumber, true},
    {kBoth, kNStrings, bitOf(DTYPE_DATE), 0, &gConverterNStringDate, true},
    {kBoth, kNStrings, bitOf(DTYPE_SHORTTIME), 0, &gConverterNStringShortTime, true},
    {kBoth, kNStrings, types(DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ), 0, &gConverterNStringTimestamp, true},
    {kBoth, kNStrings, bitOf(DTYPE_TIMESTAMP_TZ), 0, &gConverterNStringTimestampTz, true},
    {kBoth, kNStrings, bitOf(DTYPE_YM_INTERVAL), 0, &gConverterNStringYMInterval, true},
    {kBoth, kNStrings, bitOf(DTYPE_DS_INTERVAL), 0, &gConverterNStringDSInterval, true},
    {kBoth, kNStrings, kCharVarchar, 0, &gConverterNStringString, true},
    {kBoth, kNStrings, kNStrings, 0, &gConverterNStringNString, true},
    {kNative, kNStrings, bitOf(DTYPE_RAW), 0, &gConverterNStringRaw, true},
    {kBoth, kNStrings, bitOf(DTYPE_BIT), 0, &gConverterNStringBit, true},
    {kBoth, kNStrings, bitOf(DTYPE_ROWID), 0, &gConverterNStringRowId, true},
    {kBoth, kNStrings, bitOf(DTYPE_JSON), 0, &gConverterNStringJson, true},
    // Texts into LOB values.
    {kBoth, kCharVarchar, types(DTYPE_CLOB, DTYPE_XML), 0, &gConverterStringCLob, true},
    {kBoth, kCharVarchar, bitOf(DTYPE_NCLOB), 0, &gConverterStringNCLob, true},
    {kNative, kCharVarchar, bitOf(DTYPE_BLOB), 0, &gConverterStringBLob, true},
    {kMy, kCharVarchar, bitOf(DTYPE_BLOB), 0, &gMyConverterStringBLob, true},
    {kBoth, kNStrings, bitOf(DTYPE_CLOB), 0, &gConverterNStringCLob, true},
    {kBoth, kNStrings, bitOf(DTYPE_NCLOB), 0, &gConverterNStringNCLob, true},
    {kNative, kNStrings, bitOf(DTYPE_BLOB), 0, &gConverterNStringBLob, true},
    // LOB values, JSON, RAW, ROWID, collections and XML.
    {kBoth, types(DTYPE_CLOB, DTYPE_XML), kCharVarchar, 0, &gConverterClobString, true},
    {kBoth, bitOf(DTYPE_CLOB), kNStrings, 0, &gConverterClobNString, true},
    {kBoth, bitOf(DTYPE_CLOB), bitOf(DTYPE_NCLOB), 0, &gConverterClobNClob, true},
    {kBoth, bitOf(DTYPE_CLOB), bitOf(DTYPE_JSON), 0, &gConverterClobJson, true},
    {kBoth, bitOf(DTYPE_CLOB), bitOf(DTYPE_XML), 0, &gConverterClobXML, true},
    {kMy, bitOf(DTYPE_CLOB), bitOf(DTYPE_RAW), 0, &gConverterClobString, true},
    {kMy, bitOf(DTYPE_CLOB), bitOf(DTYPE_BLOB), 0, &gMyConverterClobBlob, true},
    {kBoth, bitOf(DTYPE_NCLOB), kCharVarchar, 0, &gConverterNClobString, true},
    {kBoth, bitOf(DTYPE_NCLOB), kNStrings, 0, &gConverterNClobNString, true},
    {kBoth, bitOf(DTYPE_NCLOB), bitOf(DTYPE_CLOB), 0, &gConverterNClobClob, true},
    {kBoth, bitOf(DTYPE_NCLOB), bitOf(DTYPE_JSON), 0, &gConverterNClobJson, true},
    {kNative, bitOf(DTYPE_BLOB), kCharVarchar, 0, &gConverterBlobString, true},
    {kMy, bitOf(DTYPE_BLOB), kCharVarchar, 0, &gMyConverterBlobString, true},
    {kNative, bitOf(DTYPE_BLOB), kNStrings, 0, &gConverterBlobNString, true},
    {kNative, bitOf(DTYPE_BLOB), bitOf(DTYPE_RAW), 0, &gConverterBlobRaw, true},
    {kMy, bitOf(DTYPE_BLOB), bitOf(DTYPE_RAW), 0, &gMyConverterBlobRaw, true},
    {kBoth, bitOf(DTYPE_BLOB), bitOf(DTYPE_JSON), 0, &gConverterBlobJson, true},
    {kMy, bitOf(DTYPE_BLOB), bitOf(DTYPE_CLOB), 0, &gMyConverterClobBlob, true},
    {kBoth, bitOf(DTYPE_JSON), kCharVarchar, 0, &gConverterJsonString, true},
    {kBoth, bitOf(DTYPE_JSON), kNStrings, 0, &gConverterJsonNString, true},
    {kBoth, bitOf(DTYPE_JSON), bitOf(DTYPE_RAW), 0, &gConverterJsonRaw, true},
    {kBoth, bitOf(DTYPE_JSON), bitOf(DTYPE_CLOB), 0, &gConverterJsonClob, true},
    {kBoth, bitOf(DTYPE_JSON), bitOf(DTYPE_BLOB), 0, &gConverterJsonBlob, true},
    {kBoth, bitOf(DTYPE_JSON), bitOf(DTYPE_NCLOB), 0, &gConverterJsonNClob, true},
    {kNative, bitOf(DTYPE_RAW), kStrings & ~kNStrings, 0, &gConverterRawString, true},
    {kMy, bitOf(DTYPE_RAW), kCharVarchar, 0, &gMyConverterRawString, true},
    {kNative, bitOf(DTYPE_RAW), kNStrings, 0, &gConverterRawNString, true},
    {kNative, bitOf(DTYPE_RAW), bitOf(DTYPE_CLOB), 0, &gConverterRawClob, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_CLOB), 0, &gConverterStringCLob, true},
    {kNative, bitOf(DTYPE_RAW), bitOf(DTYPE_BLOB), 0, &gConverterRawBlob, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_BLOB), 0, &gMyConverterRawBlob, true},
    {kBoth, bitOf(DTYPE_RAW), bitOf(DTYPE_NCLOB), 0, &gConverterRawNClob, true},
    {kBoth, bitOf(DTYPE_RAW), bitOf(DTYPE_ROWID), 0, &gConverterRawRowId, true},
    {kBoth, bitOf(DTYPE_RAW), bitOf(DTYPE_JSON), 0, &gConverterRawJson, true},
    // The second dialect reads RAW bytes as text.
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_TINYINT), 0, &gConverterStringInt8, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_SMALLINT), 0, &gConverterStringInt16, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_INTEGER), 0, &gConverterStringInt32, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_BIGINT), 0, &gConverterStringInt64, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_UTINYINT), 0, &gConverterStringUint8, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_USMALLINT), 0, &gConverterStringUint16, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_UINTEGER), 0, &gConverterStringUint32, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_UBIGINT), 0, &gConverterStringUint64, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_FLOAT), 0, &gConverterStringFloat, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_DOUBLE), 0, &gConverterStringDouble, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_NUMBER), 0, &gConverterStringNumber, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_DATE), 0, &gMyConverterStringDate, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_SHORTTIME), 0, &gMyConverterStringShortTime, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_TIMESTAMP), 0, &gMyConverterStringTimestamp, true},
    {kMy, bitOf(DTYPE_RAW), bitOf(DTYPE_TIMESTAMP_LTZ), 0, &gConverterStringTimestampTz, true},
    {kMy, bitOf(DTYPE_CLOB), bitOf(DTYPE_TINYINT), 0, &gMyConverterClobInt8, true},
    {kMy, bitOf(DTYPE_CLOB), bitOf(DTYPE_SMALLINT), 0, &gMyConverterClobInt16, true},
    {kMy, bitOf(DTYPE_CLOB), bitOf(DTYPE_INTEGER), 0, &gMyConverterClobInt32, true},
    {kMy, types(DTYPE_CLOB, DTYPE_BLOB), bitOf(DTYPE_BIGINT), 0, &gMyConverterClobInt64, true},
    {kMy, bitOf(DTYPE_BLOB), bitOf(DTYPE_TINYINT), 0, &gMyConverterBlobInt8, true},
    {kMy, bitOf(DTYPE_BLOB), bitOf(DTYPE_SMALLINT), 0, &gMyConverterBlobInt16, true},
    {kMy, bitOf(DTYPE_BLOB), bitOf(DTYPE_INTEGER), 0, &gMyConverterBlobInt32, true},
    {kMy, types(DTYPE_CLOB, DTYPE_BLOB), bitOf(DTYPE_NUMBER), 0, &gMyConverterClobNumber, true},
    {kMy, types(DTYPE_CLOB, DTYPE_BLOB), bitOf(DTYPE_DATE), 0, &gMyConverterClobDate, true},
    {kMy, types(DTYPE_CLOB, DTYPE_BLOB), bitOf(DTYPE_SHORTTIME), 0, &gMyConverterClobShortTime, true},
    {kMy, types(DTYPE_CLOB, DTYPE_BLOB), bitOf(DTYPE_TIMESTAMP), 0, &gMyConverterClobTimestamp, true},
    {kBoth, bitOf(DTYPE_ROWID), kCharVarchar, 0, &gConverterRowIdString, true},
    {kBoth, bitOf(DTYPE_ROWID), kNStrings, 0, &gConverterRowIdNString, true},
    {kBoth, bitOf(DTYPE_ROWID), bitOf(DTYPE_RAW), 0, &gConverterRowIdRaw, true},
    {kBoth, bitOf(DTYPE_UDT_TABLE), bitOf(DTYPE_UDT_ARRAY), 0, &gConverterTableArray, true},
    {kBoth, bitOf(DTYPE_UDT_ARRAY), bitOf(DTYPE_UDT_TABLE), 0, &gConverterArrayTable, true},
};

// With 2 dialects and 41 types this is 2 x 41 x 41 = 3362, the count asserted before gTypeConvs is
// written out.
constexpr unsigned kCells = unsigned{__COMPAT_MODE_COUNT__} * unsigned{__DTYPE_COUNT__} * unsigned{__DTYPE_COUNT__};

// The compile-time state of one table cell while the placements are applied. A cell goes from
// absent to marked to built, and each step in another order raises one of the flags of Plan.
struct PlanCell {
    // Set by a marking entry. An unmarked cell ends as a null pointer in the table, which the
    // entry points report as an illegal conversion.
    bool present;
    bool castDefault;
    // Guards against two converters for one cell: the second built entry finds it set and raises
    // misplaced instead of silently replacing the first.
    bool built;
    const TypeConverter* cell;
};

// The result of applying all placements: the cells and three error flags. The flags are gathered
// rather than raised on the spot, so that static_assert can turn each into a build error with its
// own message.
struct Plan {
    // Flat in the order [dialect][source][target], the same order as kTable, kHotKinds and the
    // exported table, so one index serves all of them.
    PlanCell cells[kCells];
    bool twice;     // a cell is marked twice
    bool misplaced; // a built converter lands where no cell is marked, or on another one
    bool unbuilt;   // a marked cell has no converter
};

// Calls fn(cell, target) for every cell of the dialects, sources and targets.
template <typename Fn>
constexpr void forEachCell(Plan& plan, unsigned modes, u64 sources, u64 targets, Fn fn)
{
    // The loop covers the table's dialects only; a bit in modes above the last dialect would be
    // ignored without a message.
    for (unsigned m = 0; m < __COMPAT_MODE_COUNT__; m++) {
        if ((modes & (1u << m)) == 0) {
            continue;
        }
        // Sources and targets are skipped by their bits first: clang bounds the steps of a
        // constant evaluation, and most placements name one source or one target.
        for (unsigned s = 0; s < __DTYPE_COUNT__; s++) {
            if ((sources & bitOf(s)) == 0) {
                continue;
            }
            for (unsigned t = 0; t < __DTYPE_COUNT__; t++) {
                if ((targets & bitOf(t)) != 0) {
                    // The literals are the strides for 41 types: 1681 = 41 x 41 cells per dialect
                    // and 41 per source. Dialect 1, source 2, target 3 gives 1681 + 82 + 3 = 1766.
                    // They do not follow __DTYPE_COUNT__ by themselves; a new type or dialect
                    // breaks the assertion kCells == 3362, and these numbers then have to change
                    // with it.
                    fn(plan.cells[m * 1681 + s * 41 + t], t);
                }
            }
        }
    }
}

// Applies every placement in list order, then looks once over the finished cells. It runs only at
// compile time through kPlan, so its cost is build time and nothing of it is left in the
// conversion path.
constexpr Plan makePlan()
{
    // The braces matter: every cell starts absent with a null converter and every flag starts
    // false, which the checks below take for granted.
    Plan plan{};
    for (const Placement& p : kPlacements) {
        // The cell is taken by reference, so the lambda edits the plan itself; the target id comes
        // along because castOff is decided per target.
        forEachCell(plan, p.modes, p.sources, p.targets, [&plan, &p](PlanCell& c, unsigned t) {
            if (!p.built) {
                // The flag is sticky and is computed before the cell is overwritten on the next
                // line; in the other order present would already be true and every marking would
                // count as a duplicate.
                plan.twice = plan.twice || c.present;
                // Writes the whole cell, converter included. A marking entry that came after the
                // built one for the same cell would wipe it, one more reason for the list's order.
                c = PlanCell{true, (p.castOff & bitOf(t)) == 0, false, nullptr};
            } else {
                // Both faults are read off the state left by earlier entries: not present means
                // nobody marked the cell, built means another converter already holds it. This has
                // to come before built is set below.
                plan.misplaced = plan.misplaced || !c.present || c.built;
                c.built = true;
                c.cell = p.cell;
            }
        });
    }
    // Only after the last placement can a marked cell be called unbuilt, so this check needs a
    // pass of its own. Cells never marked are skipped: having no converter is their normal state.
    for (const PlanCell& c : plan.cells) {
        plan.unbuilt = plan.unbuilt || (c.present && !c.built);
    }
    return plan;
}

// Being constexpr forces the whole evaluation into the build, which is what lets the three
// assertions below read the flags.
constexpr Plan kPlan = makePlan();
// The flags say that a fault exists, not where. To find the cell, look at the entries changed
// last, first for source or target sets that overlap an earlier marking entry for the same
// dialect.
static_assert(!kPlan.twice, "a gTypeConvs cell is placed twice");
// Fires in two cases: a built entry covers a pair or dialect that no earlier entry marks, or two
// built entries cover the same cell.
static_assert(!kPlan.misplaced, "a built converter is placed outside the table's cells");
// The usual result of widening one of the type sets or a marking entry without adding the matching
// built entry.
static_assert(!kPlan.unbuilt, "a gTypeConvs cell is placed without a converter");

// The index is a template argument, so each cell is read as a constant and makeTable can expand
// over all indexes without a loop.
template <unsigned I>
constexpr const TypeConverter* cellAt()
{
    return kPlan.cells[I].present ? kPlan.cells[I].cell : nullptr;
}

// Expands one cellAt per index, in order, so element i of the array is cell i of the plan. Only
// the pointers are carried over; the flags and the rest of the plan are not needed after the
// assertions.
template <unsigned... I>
constexpr std::array<const TypeConverter*, kCells> makeTable(std::integer_sequence<unsigned, I...>)
{
    return {cellAt<I>()...};
}

// The flat twin of gTypeConvs. varConvertOut reads this one, because a single computed index then
// serves both the converter and its hot kind.
constexpr std::array<const TypeConverter*, kCells> kTable = makeTable(std::make_integer_sequence<unsigned, kCells>{});

// The cells varConvert takes in line, by kind: found by their cells, wherever the table places them.
enum HotKind : CodUint8 { kCold, kInt32Int64, kInt32Number, kDateTimestamp };

// Compares addresses, so a cell is hot because of the converter it holds and not because of its
// position. gConverterDateTimestamp, for example, makes three cells hot: native DATE to TIMESTAMP
// and DATE to TIMESTAMP_LTZ in both dialects. A null cell matches none and is cold.
constexpr CodUint8 hotKindOf(const TypeConverter* cell)
{
    // Placing one of these converters on a further pair makes that pair hot at once, without any
    // change here. It must therefore have the same source form: the INTEGER to NUMBER path reads
    // vInt32 directly.
    return cell == &gConverterInt32Int64      ? kInt32Int64
           : cell == &gConverterInt32Number   ? kInt32Number
           : cell == &gConverterDateTimestamp ? kDateTimestamp
                                              : kCold;
}

// Works out the kinds at compile time, so that at run time a conversion makes one byte load and a
// switch instead of comparing converter addresses.
template <unsigned... I>
constexpr std::array<CodUint8, kCells> makeHotKinds(std::integer_sequence<unsigned, I...>)
{
    return {hotKindOf(cellAt<I>())...};
}

// Flat like gTypeConvs, [dialect][source][target].
constexpr std::array<CodUint8, kCells> kHotKinds = makeHotKinds(std::make_integer_sequence<unsigned, kCells>{});

// The compile-time test for the four character types, used to choose the in-line kinds. The
// run-time path in varConvertOut asks varIsStringType instead.
constexpr bool isTextType(unsigned t)
{
    return t == DTYPE_CHAR || t == DTYPE_NCHAR || t == DTYPE_VARCHAR || t == DTYPE_NVARCHAR;
}

// What the header's varConvert does in line at a flat index: the copies of equal types, the hot
// fixed-size cells, a text's NUMBER. UNKNOWN has no copy (error 14).
constexpr CodUint8 inlineKindAt(unsigned at)
{
    // Undoes the flat index. Dividing by 41 drops the target, and the remainder by 41 then drops
    // the dialect: for 1766, 1766 / 41 = 43 and 43 % 41 = 2 is the source, while 1766 % 41 = 3 is
    // the target.
    unsigned s = at / __DTYPE_COUNT__ % __DTYPE_COUNT__;
    unsigned t = at % __DTYPE_COUNT__;
    // Equal types are settled before the table is looked at, as varConvertOut does. A pair such as
    // DATE to DATE has a converter in the table, but varConvert copies the value and does not call
    // it.
    if (s == t) {
        // Texts get a copy kind of their own because a text can be empty, and varConvertOut turns
        // an empty text into NULL under emptyStringAsNull even when source and target type are the
        // same.
        return s == DTYPE_UNKNOWN ? VAR_CONV_INLINE_OUT
               : isTextType(s)    ? VAR_CONV_INLINE_COPY_TEXT
                                  : VAR_CONV_INLINE_COPY;
    }
    // No conversion leads to UNKNOWN. The pair is sent to the exported entry, where varConvertOut
    // raises the error.
    if (t == DTYPE_UNKNOWN) {
        return VAR_CONV_INLINE_OUT;
    }
    // Null for a pair that is not placed. Such a pair falls through the switch to the default
    // case, matches neither converter there and ends as VAR_CONV_INLINE_OUT, so the error is
    // raised out of line.
    const TypeConverter* cell = kTable[at];
    switch (hotKindOf(cell)) {
        case kInt32Int64:
            return VAR_CONV_INLINE_INT32_INT64;
        case kInt32Number:
            return VAR_CONV_INLINE_INT32_NUMBER;
        case kDateTimestamp:
            return VAR_CONV_INLINE_DATE_TIMESTAMP;
        default:
            // The source test is needed because the second dialect also uses
            // gConverterStringNumber for RAW to NUMBER; without it that pair would be given the
            // kind meant for character texts.
            return cell == &gConverterStringNumber && isTextType(s) ? VAR_CONV_INLINE_TEXT_NUMBER
                   : cell == &gConverterInt32String                ? VAR_CONV_INLINE_INT32_TEXT
                                                                   : VAR_CONV_INLINE_OUT;
    }
}

// The in-line table is square with a side of VAR_CONV_INLINE_IDS. The assertion of 4096 further
// down makes that side 64, wider than the 41 types, so the two tables use different strides.
constexpr unsigned kInlineCells = VAR_CONV_INLINE_IDS * VAR_CONV_INLINE_IDS;

// One kind for every dialect: the native one's where the dialects agree or where the kind checks
// the dialect itself, else the exported entry.
constexpr CodUint8 inlineKindOfPair(unsigned s, unsigned t)
{
    // The cells of one dialect, 1681, used as the step from a pair's cell in one dialect to the
    // same pair in the next.
    constexpr unsigned kModeCells = __DTYPE_COUNT__ * __DTYPE_COUNT__;
    unsigned at = s * __DTYPE_COUNT__ + t;
    CodUint8 native = inlineKindAt(COMPAT_MODE_ZORVEL * kModeCells + at);
    // The native dialect is compared with itself as well, which changes nothing. The first dialect
    // that differs decides the result at once.
    for (unsigned mode = 0; mode < __COMPAT_MODE_COUNT__; mode++) {
        if (inlineKindAt(mode * kModeCells + at) != native) {
            // DATE to TIMESTAMP is the case with a kind of its own: the native cell holds
            // gConverterDateTimestamp and the second dialect's holds gMyConverterDateTimestamp, so
            // the result is the kind that is tied to the native dialect. DATE to TIMESTAMP_LTZ has
            // the same converter in both and keeps the plain kind. INTEGER to RAW exists only in
            // the second dialect, so the two differ and it goes to the exported entry.
            return native == VAR_CONV_INLINE_DATE_TIMESTAMP ? VAR_CONV_INLINE_DATE_TIMESTAMP_NATIVE
                                                            : VAR_CONV_INLINE_OUT;
        }
    }
    return native;
}

// Flat like gVarConvInline; the padding ids take the exported entry.
constexpr std::array<CodUint8, kInlineCells> makeInlineKinds()
{
    // Rows and columns 41 to 63 are never written by the loops below and keep the zero set here;
    // the padding rule above rests on that zero.
    std::array<CodUint8, kInlineCells> kinds{};
    for (unsigned s = 0; s < __DTYPE_COUNT__; s++) {
        for (unsigned t = 0; t < __DTYPE_COUNT__; t++) {
            // The stride is VAR_CONV_INLINE_IDS, not the type count: source 2 and target 3 land at
            // 2 x 64 + 3 = 131, while the dialect tables would put the pair at 85 within a
            // dialect.
            kinds[s * VAR_CONV_INLINE_IDS + t] = inlineKindOfPair(s, t);
        }
    }
    return kinds;
}

// Holds the kinds during the build; the exported gVarConvInline is written out from it element by
// element.
constexpr std::array<CodUint8, kInlineCells> kInlineKinds = makeInlineKinds();

// A null environment in varConvertBytes: the native dialect, UTF-8 and UTF-16 text, no host.
const VariantEnv gDefaultVarEnv = [] {
    // The empty braces leave the members that are not set below at their defaults. That is where
    // the missing work stack comes from: callConverter tests for a null stack and calls the
    // converter without saving an offset.
    VariantEnv env{};
    env.charset = UTF8;
    env.nCharset = UTF16;
    env.compatMode = COMPAT_MODE_ZORVEL;
    return env;
}();

// The single place where a refused pair is reported, shared by varConvertOut and varConvertBytes.
// It is kept out of line and marked cold so that raising the error adds little to the converting
// path.
__attribute__((noinline, cold)) CodResult illegal(unsigned src, unsigned dst)
{
    // The ids arrive as plain unsigned values, because callers also use this for ids past the
    // table. A RECORD that varConvertOut took as an object is named here as UDT_OBJECT, the type
    // it was looked up under.
    COD_RAISE(ERR_CMM_ILLEGAL_TYPECONV, "illegal conversion from %s to %s", getTypeName(static_cast<DataType>(src)),
              getTypeName(static_cast<DataType>(dst)));
    return -1;
}

// Inline: one call less on the converting path outweighs a frame on the copy and NULL paths.
__attribute__((always_inline)) inline CodResult callConverter(VariantConverter conv, const VariantEnv* env, const Variant* src,
                                                  Variant* dst)
{
    // The environment must not be null here; only its stack may be.
    CodStack* stack = env->stack;
    if (stack == nullptr) {
        return conv(env, src, dst);
    }
    // Whatever the converter pushes is given back by resetting this one offset, however many
    // blocks it took.
    CodUint32 saved = stack->pushOffset;
    CodResult ret = conv(env, src, dst);
    // Done on success and on failure alike, so an error cannot leave blocks behind. Resetting the
    // offset erases nothing: a variable-size result keeps its bytes in the released room only
    // until the next push, so the caller has to use or copy them before that.
    stack->pushOffset = saved;
    return ret;
}

// The cells besides the fixed-size hot ones, apart: their frames stay off varConvert's own path.
__attribute__((noinline)) CodResult convertOther(const TypeConverter* cell, const VariantEnv* env,
                                                 const Variant* src, Variant* dst)
{
    // The converter is recognized by address and replaced by the faster routine for the same job.
    // The test covers every cell holding it: INTEGER to CHAR and VARCHAR in both dialects, and
    // INTEGER to RAW in the second.
    if (cell == &gConverterInt32String) {
        return varConvertInt32Text(env, src, dst);
    }
    // Reached for CHAR and VARCHAR to NUMBER or NUMERIC_FLOAT, and for RAW to NUMBER in the second
    // dialect, which reads the bytes as text. National texts have a converter of their own and do
    // not come this way.
    if (cell == &gConverterStringNumber) {
        return varConvertTextNumber(env, src, dst);
    }
    // The general path for all other cells, with the work stack restored after the call.
    return callConverter(cell->varConv, env, src, dst);
}

// The fixed-size pairs nearly every row takes, in line by their cells' kind; every other cell
// apart.
__attribute__((always_inline)) inline CodResult convertCell(CodUint8 kind, const TypeConverter* cell,
                                                            const VariantEnv* env, const Variant* src, Variant* dst)
{
    // The kind must come from the same index as the cell. The hot cases never look at the cell, so
    // a mismatched pair would run the wrong conversion without any error.
    switch (kind) {
        case kInt32Int64:
            // This case and the two after it return 0 without a check, as these conversions have
            // no failing input: each INTEGER fits in a BIGINT and in a NUMBER, and the DATE helper
            // reports no result.
            varconv::hotInt32Int64(src, dst);
            return 0;
        case kInt32Number: {
            CodInt32 v = src->vInt32;
            // Widening to 64 bits comes before the negation, because the lowest INTEGER has no
            // positive counterpart in 32 bits. For -2147483648 the unsigned 64-bit form is
            // 18446744071562067968, and 0 minus that wraps to 2147483648, the wanted magnitude.
            // For -5 the result is 5.
            CodUint64 mag =
                v < 0 ? 0 - static_cast<CodUint64>(static_cast<CodInt64>(v)) : static_cast<CodUint64>(v);
            // The sign travels apart from the magnitude, which has lost it by now; zero is passed
            // as not negative.
            varconv::hotIntegerNumber(mag, v < 0, dst);
            return 0;
        }
        case kDateTimestamp:
            varconv::hotDateTimestamp(src, dst);
            return 0;
        default:
            return convertOther(cell, env, src, dst);
    }
}

// Makes a NULL of the requested type. No table lookup is involved, so it works for any target id,
// and the id is cut to the one byte the variant stores.
inline void setNull(Variant* dst, DataType dstType)
{
    dst->vInt64 = 0;
    // This has to come before the next two lines. ctrl starts at the type byte, so clearing it
    // afterwards would wipe the type just written; clearing it first also drops what an earlier
    // value left in the flags.
    dst->ctrl = 0;
    dst->type = static_cast<CodUint8>(dstType);
    dst->isNull = COD_TRUE;
}

}  // namespace

// These macros write the table out as a plain initializer list, since a built-in array cannot be
// initialized from a std::array. Each level repeats the one below it ten times with growing
// offsets.
#define ZOR_CONV1(i) kTable[i]
// The argument is used without parentheses, which works because every level only adds and the sum
// ends inside the brackets: ZOR_CONV10(0 + 10) ends with kTable[0 + 10 + 9]. An argument with an
// operator that binds less tightly than + would go wrong.
#define ZOR_CONV10(b) ZOR_CONV1(b), ZOR_CONV1(b + 1), ZOR_CONV1(b + 2), ZOR_CONV1(b + 3), ZOR_CONV1(b + 4), \
    ZOR_CONV1(b + 5), ZOR_CONV1(b + 6), ZOR_CONV1(b + 7), ZOR_CONV1(b + 8), ZOR_CONV1(b + 9)
#define ZOR_CONV100(b) ZOR_CONV10(b), ZOR_CONV10(b + 10), ZOR_CONV10(b + 20), ZOR_CONV10(b + 30), ZOR_CONV10(b + 40), \
    ZOR_CONV10(b + 50), ZOR_CONV10(b + 60), ZOR_CONV10(b + 70), ZOR_CONV10(b + 80), ZOR_CONV10(b + 90)
#define ZOR_CONV1000(b) ZOR_CONV100(b), ZOR_CONV100(b + 100), ZOR_CONV100(b + 200), ZOR_CONV100(b + 300), \
    ZOR_CONV100(b + 400), ZOR_CONV100(b + 500), ZOR_CONV100(b + 600), ZOR_CONV100(b + 700), ZOR_CONV100(b + 800), \
    ZOR_CONV100(b + 900)

// Ties the written-out list to the table size: 3 x 1000 + 3 x 100 + 6 x 10 + 2 = 3362. A list that
// is too short would compile and leave null cells at the end, so after a change in the number of
// types or dialects both the list and this number must be updated, together with the strides in
// forEachCell.
static_assert(kCells == 3362);
// varConvertOut stores the target id into the whole of ctrl. That sets the type byte only if type
// is the first byte of ctrl and the platform keeps the low byte first; the rest of the word
// becomes zero, which also clears the NULL flag.
static_assert(offsetof(Variant, type) == offsetof(Variant, ctrl), "ctrl = type writes the type byte");
// Pins the last eight bytes of the variant: sign in the first byte, unused in the second, exp from
// the third, and ctrl in the final four. A field moved or added among them would make the one-word
// store write into the wrong places, so the layout and that store can only change together.
static_assert(offsetof(Variant, vNumber.sign) + 4 == offsetof(Variant, ctrl) &&
                  offsetof(Variant, ctrl) + 4 == sizeof(Variant) &&
                  offsetof(CodNumber, unused) == offsetof(CodNumber, sign) + 1 &&
                  offsetof(CodNumber, exp) == offsetof(CodNumber, sign) + 2,
              "the in-line INTEGER to NUMBER writes sign, unused, exp and ctrl as one word");
// Brace elision spreads the flat list over [2][41][41], on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-braces"
constinit const TypeConverter* const gTypeConvs[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__] = {
    ZOR_CONV1000(0), ZOR_CONV1000(1000), ZOR_CONV1000(2000), ZOR_CONV100(3000), ZOR_CONV100(3100), ZOR_CONV100(3200),
    ZOR_CONV10(3300), ZOR_CONV10(3310), ZOR_CONV10(3320), ZOR_CONV10(3330), ZOR_CONV10(3340), ZOR_CONV10(3350),
    ZOR_CONV1(3360), ZOR_CONV1(3361)};
// The same scheme for the in-line kinds, in steps of eight instead of ten, because the table's
// side is a power of two.
#define ZOR_KIND1(i) kInlineKinds[i]
#define ZOR_KIND8(b) ZOR_KIND1(b), ZOR_KIND1(b + 1), ZOR_KIND1(b + 2), ZOR_KIND1(b + 3), ZOR_KIND1(b + 4), \
    ZOR_KIND1(b + 5), ZOR_KIND1(b + 6), ZOR_KIND1(b + 7)
#define ZOR_KIND64(b) ZOR_KIND8(b), ZOR_KIND8(b + 8), ZOR_KIND8(b + 16), ZOR_KIND8(b + 24), ZOR_KIND8(b + 32), \
    ZOR_KIND8(b + 40), ZOR_KIND8(b + 48), ZOR_KIND8(b + 56)
#define ZOR_KIND512(b) ZOR_KIND64(b), ZOR_KIND64(b + 64), ZOR_KIND64(b + 128), ZOR_KIND64(b + 192), \
    ZOR_KIND64(b + 256), ZOR_KIND64(b + 320), ZOR_KIND64(b + 384), ZOR_KIND64(b + 448)
// Eight blocks of 512, each in turn 8 x 64, give the 4096 entries in one expansion, with no
// remainder to list separately.
#define ZOR_KIND4096(b) ZOR_KIND512(b), ZOR_KIND512(b + 512), ZOR_KIND512(b + 1024), ZOR_KIND512(b + 1536), \
    ZOR_KIND512(b + 2048), ZOR_KIND512(b + 2560), ZOR_KIND512(b + 3072), ZOR_KIND512(b + 3584)
// Keeps the single expansion below exact. With a wider id range the list would cover only the
// first 4096 entries, and the rest would silently be zero.
static_assert(kInlineCells == 4096);
// constinit makes the compiler refuse anything but constant initialization, so the table is ready
// before any run-time initializer that may already convert values.
constinit const CodUint8 gVarConvInline[VAR_CONV_INLINE_IDS][VAR_CONV_INLINE_IDS] = {ZOR_KIND4096(0)};
#pragma GCC diagnostic pop

// The out-of-line symbol for callers that do not use the header's in-line form. It does not
// consult the in-line kinds; varConvertOut decides every case, so both routes have to agree on the
// results.
CodResult varConvert(const VariantEnv* env, const Variant* src, Variant* dst, DataType dstType)
{
    return varConvertOut(env, src, dst, dstType);
}

// The reading takes no work stack: there is no push offset to restore.
CodResult varConvertTextNumber(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // A copy: the variant is 4-byte packed, so its text record may sit off the 8-byte alignment.
    CodText t = {src->vText.str, src->vText.len, 0};
    // Only the number part of dst is handed over, so the type and the NULL flag are the caller's
    // task; varConvertOut has set them before this call. The text is read in the session charset,
    // which fits CHAR and VARCHAR but not the national types. The parser's result code is returned
    // as it is.
    return varconv::hotTextNumber(&t, env->charset, &dst->vNumber);
}

// Digits straight into a pushed block, popped at once, where the session's text is not UTF-16.
CodResult varConvertInt32Text(const VariantEnv* env, const Variant* src, Variant* dst)
{
    CodStack* stack = env->stack;
    // The short way needs a stack to push the digits on and a session charset other than UTF-16.
    // In all other cases the table's own converter does the work.
    if (stack == nullptr || env->charset == UTF16) {
        // Goes through callConverter and not directly to the converter, because with a UTF-16
        // session the stack may well be there and its offset still has to be restored.
        return callConverter(gConverterInt32String.varConv, env, src, dst);
    }
    CodUint32 saved = stack->pushOffset;
    CodResult ret = varconv::hotInt32Text(env, src, dst);
    // The digits that dst points to now lie above the push offset, so they hold only until the
    // next push on this stack.
    stack->pushOffset = saved;
    return ret;
}

// Converts one value in fixed steps: NULL, empty text, object records, equal types, then the
// table. Each step relies on the earlier ones, so a converter is never called with a NULL source.
// The environment must not be null here, unlike in varConvertBytes: it is read as soon as the
// source is not NULL.
CodResult varConvertOut(const VariantEnv* env, const Variant* src, Variant* dst, DataType dstType)
{
    // Held in a local because it may be changed below for an object record, while the source
    // itself stays untouched.
    unsigned srcType = src->type;
    unsigned target = dstType;
    // A NULL converts to a NULL of every target type, even for a pair that has no converter, since
    // this returns before the ids are checked.
    if (src->isNull) {
        setNull(dst, dstType);
        return 0;
    }
    // Applies before the copy of equal types, so an empty VARCHAR becomes NULL even when the
    // target is VARCHAR, and an empty text read as INTEGER gives NULL instead of a parse error.
    // The length is read before the type is known; for a source that is no text the last test
    // discards what was read.
    if (env->emptyStringAsNull && src->vText.len == 0 && varIsStringType(srcType)) {
        setNull(dst, dstType);
        return 0;
    }
    // An object is carried as a RECORD with a flag. Renaming it before the lookups lets it match a
    // UDT_OBJECT target and be copied; a plain RECORD keeps its id. With RECORD as the target,
    // such an object no longer counts as an equal type.
    if (srcType == DTYPE_RECORD && src->vRecord.isObject) {
        srcType = DTYPE_UDT_OBJECT;
    }
    // Keeps the flat index inside the tables. UNKNOWN is refused as a target here, as otherwise
    // UNKNOWN to UNKNOWN would pass for a copy. As a source it may go on: no placement names it,
    // so it finds a null cell and is refused there.
    if (COD_LIKELY(srcType < __DTYPE_COUNT__ && target < __DTYPE_COUNT__ && target != DTYPE_UNKNOWN)) {
        // A plain copy of the variant with no converter involved. For a text this copies the
        // pointer and not the characters, so the result lives only as long as the source's bytes.
        if (srcType == target) {
            *dst = *src;
            dst->type = static_cast<CodUint8>(target);  // a RECORD taken as UDT_OBJECT
            return 0;
        }
        // The same order as the compile-time index: dialect 1, source 2, target 3 gives (1 x 41 +
        // 2) x 41 + 3 = 1766. compatMode is used unchecked, so the environment has to hold one of
        // the table's dialects.
        unsigned at = (env->compatMode * __DTYPE_COUNT__ + srcType) * __DTYPE_COUNT__ + target;
        const TypeConverter* cell = kTable[at];  // gTypeConvs' cell, flat
        // Read at the same index, so that kind and cell always belong together. It means something
        // only if the cell is not null, as every empty cell is kCold.
        CodUint8 kind = kHotKinds[at];
        if (COD_LIKELY(cell != nullptr)) {
            // The type byte first, not NULL; a failed conversion gives the result its own back.
            const CodUint32 was = dst->ctrl;
            dst->ctrl = target;
            CodResult rc = convertCell(kind, cell, env, src, dst);
            if (COD_UNLIKELY(rc != 0)) {
                // Only the control word is put back. The value part may already have been written
                // by the failed converter, so the caller must not count on dst still holding its
                // old value.
                dst->ctrl = was;
            }
            return rc;
        }
        // Both ids are valid, but the current dialect has no conversion for the pair; the other
        // dialect may have one, as with INTEGER to DATE, which only the second has.
        return illegal(srcType, target);
    }
    // Reached for ids past the table and for an UNKNOWN target. Two equal ids past the table are
    // copied like any other equal pair; everything else is an error.
    if (target != DTYPE_UNKNOWN && srcType == target) {
        *dst = *src;  // a composite id kept as it is
        return 0;
    }
    return illegal(srcType, target);
}

// Converts between stored forms. It differs from varConvertOut in some rules: the ids are checked
// first, a null environment is accepted, and equal types get no copy but need a cell of their own.
// RAW to RAW, for example, has none and is refused here, while varConvert copies it.
CodResult varConvertBytes(const VariantEnv* env, CodBytes* src, DataType srcType, CodBytes* dst, DataType dstType,
                          CodUint32 bufSize)
{
    unsigned s = srcType;
    unsigned t = dstType;
    // Comes before everything else, so an id past the table is an error even when the source
    // carries the size mark tested next.
    if (s >= __DTYPE_COUNT__ || t >= __DTYPE_COUNT__) {
        return illegal(s, t);
    }
    // The size 65535 is handled as a mark and not as a length: it is passed on to dst without
    // reading or writing data. This happens before the cell is looked up, so it succeeds for a
    // pair without a converter and with any buffer size.
    if (src->size == 65535) {
        dst->size = 65535;
        return 0;
    }
    // Must stand before the lookup below, the first place that reads the environment.
    if (env == nullptr) {
        env = &gDefaultVarEnv;
    }
    const TypeConverter* cell = gTypeConvs[env->compatMode][s][t];
    if (cell == nullptr) {
        return illegal(s, t);
    }
    // NUMERIC_FLOAT and ROWID are fixed-size too, though not below CHAR.
    bool fixedSize = t < DTYPE_CHAR || t == DTYPE_NUMERIC_FLOAT || t == DTYPE_ROWID;
    // Fixed-size targets are checked here once, against the declared size of the type, before any
    // byte is written. For the others the length is known only during the conversion, so the
    // converter receives bufSize and has to keep to it. The test t < DTYPE_CHAR depends on the
    // order of the type ids: a new variable-size type numbered below CHAR would be checked as if
    // it were fixed.
    if (fixedSize && bufSize < gTypeDeclSet.attrs[t].size) {
        COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "buffer size is too small");
        return -1;
    }
    // Any nonzero result counts as failure and reaches the caller as -1, so the converter's own
    // code is not passed on; the details are in the recorded error.
    if (cell->byteConv(env, src, dst, bufSize) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Answers for varConvert whether a pair is known in the environment's dialect, without converting
// anything. A yes does not promise success for a given value: a text can still fail to parse. The
// environment must not be null.
CodBool varConvertable(const VariantEnv* env, DataType srcType, DataType dstType)
{
    unsigned s = srcType;
    unsigned t = dstType;
    // Ids past the table get COD_FALSE, and so do two equal ones.
    if (s >= __DTYPE_COUNT__ || t >= __DTYPE_COUNT__) {
        return COD_FALSE;
    }
    // Equal types count even without a cell, because varConvertOut copies them. RAW to RAW is such
    // a pair, so this answer does not hold for varConvertBytes, which needs the cell.
    return s == t || gTypeConvs[env->compatMode][s][t] != nullptr;
}

// Tells whether a cast of this pair supports a default, with one rule for equal types and another
// for the rest. The answer can depend on the dialect: CHAR to RAW is COD_FALSE in the native one,
// through gConverterStringRaw, and COD_TRUE in the second, through gMyConverterStringRaw.
CodBool castSupportDefault(const VariantEnv* env, DataType srcType, DataType dstType)
{
    unsigned s = srcType;
    unsigned t = dstType;
    if (s >= __DTYPE_COUNT__ || t >= __DTYPE_COUNT__) {
        return COD_FALSE;
    }
    if (s == t) {
        // Equal types are copied and may have no converter to ask, so the type's group decides.
        // BOOL and the two intervals are named one by one so that they are accepted whatever their
        // group says.
        return (gTypeDeclSet.attrs[s].group & TYPE_GROUP_SCALAR) != 0 || s == DTYPE_BOOL || s == DTYPE_YM_INTERVAL ||
               s == DTYPE_DS_INTERVAL;
    }
    const TypeConverter* cell = gTypeConvs[env->compatMode][s][t];
    // The flag belongs to the converter object and not to the cell, so changing it affects every
    // pair that shares the converter. gConverterStringTimestamp, for instance, serves both
    // TIMESTAMP and TIMESTAMP_LTZ.
    return cell != nullptr && cell->castDefault;
}

// Gives out the bare converter, for callers that want to look it up once and call it many times.
// The steps around it in varConvertOut are not included: the NULL and empty-text tests, the type
// byte of the result, its restoring on failure, and giving back the work stack. The caller has to
// see to these itself.
VariantConverter varGetConverter(CompatMode compatMode, DataType srcType, DataType dstType)
{
    unsigned s = srcType;
    unsigned t = dstType;
    // The dialect is checked here because it comes as an argument and not from an environment. The
    // cast to unsigned turns a negative value into a large one, so a single comparison refuses
    // both ends.
    if (s >= __DTYPE_COUNT__ || t >= __DTYPE_COUNT__ || static_cast<unsigned>(compatMode) >= __COMPAT_MODE_COUNT__) {
        return nullptr;
    }
    const TypeConverter* cell = gTypeConvs[compatMode][s][t];
    // Null means that the table has no cell, not always that the pair cannot be converted: for RAW
    // to RAW this returns null although varConvert copies the value. Callers have to handle equal
    // types before asking.
    return cell != nullptr ? cell->varConv : nullptr;
}
