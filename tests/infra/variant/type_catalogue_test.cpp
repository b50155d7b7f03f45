// The type catalogue: its 42 rows, type names and sizes, the procedure-array registry, and the
// type-pair matrices with the functions that read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "error/oxi_error_base.h"
#include "variant/var_defs.h"

namespace {

// The rules every row of the catalogue keeps, rather than a second copy of the rows.
TEST(TypeCatalogueTest, RowsKeepTheirRules)
{
    // The two matrices checked below have 41 rows and 41 columns, so ids 0 to 40 are valid
    // indexes. Id 41 is the invalid row of the catalogue only, and DTYPE_RECORD at 247 is far
    // outside both, which is why functions taking a DataType must check its range before indexing.
    static_assert(__DTYPE_COUNT__ == 41 && DTYPE_RECORD == 247 && __COMPLEX_DTYPE_COUNT__ == 255);
    static_assert(sizeof(TypeDesc) == 16 && sizeof(TypeAttr) == 16);
    // The composite masks are the unions their comments name.
    static_assert(TYPE_GROUP_ANY_STRING == (TYPE_GROUP_STRING | TYPE_GROUP_NSTRING));
    static_assert(TYPE_GROUP_VAR_LEN ==
                  (TYPE_GROUP_ANY_STRING | TYPE_GROUP_LOB | TYPE_GROUP_RAW | TYPE_GROUP_BIT));
    static_assert(TYPE_GROUP_DATETIME == (TYPE_GROUP_TIMESTAMP_TZ | TYPE_GROUP_DATE | TYPE_GROUP_TIME));
    // SCALAR leaves out BOOL, the two intervals and ROWID. The size check further down therefore
    // adds those groups to the mask by hand.
    static_assert(TYPE_GROUP_SCALAR == (TYPE_GROUP_EXACT_NUMBER | TYPE_GROUP_DATETIME | TYPE_GROUP_BINARY_FLOAT));

    // Each family of types shares one group; NATIONAL marks the national strings and LOB.
    struct Family {
        // The whole mask is compared for equality, not tested for a bit, so a national type must
        // list TYPE_GROUP_NATIONAL together with its kind.
        CodUint32 group;
        std::initializer_list<unsigned> ids;
    };
    const Family families[] = {
        {TYPE_GROUP_BOOL, {DTYPE_BOOL}},
        {TYPE_GROUP_EXACT_NUMBER,
         {DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER,
          DTYPE_UBIGINT, DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT}},
        {TYPE_GROUP_BINARY_FLOAT, {DTYPE_FLOAT, DTYPE_DOUBLE}},
        {TYPE_GROUP_DATE, {DTYPE_DATE, DTYPE_TIMESTAMP}},
        {TYPE_GROUP_TIME, {DTYPE_SHORTTIME}},
        {TYPE_GROUP_TIMESTAMP_TZ, {DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ}},
        {TYPE_GROUP_YM_INTERVAL, {DTYPE_YM_INTERVAL}},
        {TYPE_GROUP_DS_INTERVAL, {DTYPE_DS_INTERVAL}},
        {TYPE_GROUP_STRING, {DTYPE_CHAR, DTYPE_VARCHAR}},
        {TYPE_GROUP_NATIONAL | TYPE_GROUP_NSTRING, {DTYPE_NCHAR, DTYPE_NVARCHAR}},
        {TYPE_GROUP_RAW, {DTYPE_RAW}},
        {TYPE_GROUP_LOB, {DTYPE_CLOB, DTYPE_BLOB, DTYPE_JSON, DTYPE_XML}},
        {TYPE_GROUP_NATIONAL | TYPE_GROUP_LOB, {DTYPE_NCLOB}},
        {TYPE_GROUP_BIT, {DTYPE_BIT}},
        {TYPE_GROUP_ROWID, {DTYPE_ROWID}},
        {TYPE_GROUP_CURSOR, {DTYPE_CURSOR}},
        {TYPE_GROUP_UDT, {DTYPE_UDT_OBJECT, DTYPE_UDT_ARRAY, DTYPE_UDT_TABLE}},
        // Ids that hold no value: the placeholders and the invalid row.
        {TYPE_GROUP_NOT_VALUE, {DTYPE_SHORTDATE, DTYPE_UNUSED1, DTYPE_UNUSED2, DTYPE_UNUSED3, DTYPE_INVALID_ROW}},
        {0, {DTYPE_UNKNOWN}},
    };
    // Counts how often the families name each row. A forgotten row stays at 0 and one listed twice
    // reaches 2, so both kinds of mistake lower the number of ones checked after the loop. A new
    // catalogue row fails here until it is put in a family.
    std::vector<int> seen(TYPE_DECL_ROW_COUNT, 0);
    for (const Family& f : families) {
        for (unsigned id : f.ids) {
            // Must stop the test rather than just report, because the id indexes both seen and
            // attrs on the next lines.
            ASSERT_LT(id, static_cast<unsigned>(TYPE_DECL_ROW_COUNT));
            seen[id]++;
            EXPECT_EQ(gTypeDeclSet.attrs[id].group, f.group) << gTypeDeclSet.attrs[id].name;
        }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), TYPE_DECL_ROW_COUNT) << "every row in exactly one family";

    for (unsigned id = 0; id < TYPE_DECL_ROW_COUNT; id++) {
        const TypeAttr& row = gTypeDeclSet.attrs[id];
        // Fatal because the name is used from here on, as the label of the checks and later to
        // build a std::string, which must not be given a null pointer.
        ASSERT_NE(row.name, nullptr) << id;
        EXPECT_STREQ(getTypeName(static_cast<DataType>(id)), row.name);
        EXPECT_EQ(getTypeGroup(static_cast<DataType>(id)), row.group) << row.name;
        // DTYPE_UNKNOWN has no group bit at all and the NOT_VALUE rows hold no value, so the rules
        // on kind and size below do not apply to them.
        if (row.group == 0 || row.group == TYPE_GROUP_NOT_VALUE) {
            continue;
        }
        // A value group is one kind, national or not.
        EXPECT_EQ(__builtin_popcount(row.group & ~TYPE_GROUP_NATIONAL), 1) << row.name;
        // The bit count alone would accept a row whose single bit belongs to NOT_VALUE; this rules
        // that out.
        EXPECT_EQ((row.group & TYPE_GROUP_NOT_VALUE), 0u) << row.name;
        // A value held in place fits the 20-byte value area of a Variant.
        if ((row.group & (TYPE_GROUP_SCALAR | TYPE_GROUP_BOOL | TYPE_GROUP_YM_INTERVAL | TYPE_GROUP_DS_INTERVAL |
                          TYPE_GROUP_ROWID)) != 0) {
            // NUMBER and NUMERIC_FLOAT reach the limit exactly at 20 bytes, so neither can grow
            // without a larger value area.
            EXPECT_LE(row.size, 20u) << row.name;
        }
        // A string's default maximum is the longest value a variable-length column holds.
        if ((row.group & TYPE_GROUP_ANY_STRING) != 0) {
            EXPECT_TRUE(row.size == 8000 || row.size == 65534) << row.name;
        }
    }
    // The sizes that follow from the stored forms.
    struct SizeCase {
        unsigned id;
        // Most entries use sizeof on the stored C type, so changing such a type without its
        // catalogue row fails here. TIMESTAMP_TZ is a CodDate and 4 bytes more: 8 + 4 = 12, the
        // number NamesGroupsAndSizes expects as well.
        CodUint32 size;
    } sizes[] = {{DTYPE_BOOL, 1},
                 {DTYPE_TINYINT, sizeof(CodInt8)},
                 {DTYPE_SMALLINT, sizeof(CodInt16)},
                 {DTYPE_INTEGER, sizeof(CodInt32)},
                 {DTYPE_BIGINT, sizeof(CodInt64)},
                 {DTYPE_UTINYINT, sizeof(CodUint8)},
                 {DTYPE_USMALLINT, sizeof(CodUint16)},
                 {DTYPE_UINTEGER, sizeof(CodUint32)},
                 {DTYPE_UBIGINT, sizeof(CodUint64)},
                 {DTYPE_FLOAT, sizeof(CodFloat)},
                 {DTYPE_DOUBLE, sizeof(CodDouble)},
                 {DTYPE_NUMBER, 20},
                 {DTYPE_NUMERIC_FLOAT, 20},
                 {DTYPE_DATE, sizeof(CodDate)},
                 {DTYPE_TIMESTAMP, sizeof(CodDate)},
                 {DTYPE_TIMESTAMP_LTZ, sizeof(CodDate)},
                 {DTYPE_TIMESTAMP_TZ, sizeof(CodDate) + 4}};
    for (const SizeCase& c : sizes) {
        EXPECT_EQ(gTypeDeclSet.attrs[c.id].size, c.size) << gTypeDeclSet.attrs[c.id].name;
    }
    // Names are distinct but for the two floats (binary and numeric) and the rows without a value.
    EXPECT_STREQ(gTypeDeclSet.attrs[DTYPE_FLOAT].name, gTypeDeclSet.attrs[DTYPE_NUMERIC_FLOAT].name);
    std::vector<std::string> names;
    for (unsigned id = 0; id < TYPE_DECL_ROW_COUNT; id++) {
        // DTYPE_NUMERIC_FLOAT is left out because it shares its name with DTYPE_FLOAT, which stays
        // in the list. The NOT_VALUE rows may repeat a name.
        if (id != DTYPE_NUMERIC_FLOAT && gTypeDeclSet.attrs[id].group != TYPE_GROUP_NOT_VALUE) {
            names.emplace_back(gTypeDeclSet.attrs[id].name);
        }
    }
    // Sorting puts equal names next to each other, which is the only place adjacent_find looks;
    // reaching the end means there is no duplicate.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(TypeCatalogueTest, NamesGroupsAndSizes)
{
    // Covers ids with and without a row. RECORD (247) has no row yet gets a name of its own, while
    // 250 and 255 answer with the same name as the invalid row 41.
    struct NameCase {
        unsigned id;
        const char* name;
    } names[] = {{247, "RECORD"}, {250, "DTYPE_INVALID"}, {40, "FLOAT"}, {39, "XMLTYPE"},
                 {15, "TIME"},    {41, "DTYPE_INVALID"}, {255, "DTYPE_INVALID"}, {0, "-"}};
    for (const auto& c : names) {
        EXPECT_STREQ(getTypeName(static_cast<DataType>(c.id)), c.name) << c.id;
    }
    // Two bits are set, NATIONAL and LOB. Both this mask and the next are written as literals, so
    // renumbering the group constants is noticed even when all the uses by name still agree.
    EXPECT_EQ(getTypeGroup(DTYPE_NCLOB), 0x4100u);
    EXPECT_EQ(getTypeGroup(static_cast<DataType>(200)), 0x70000000u);

    struct SizeCase {
        unsigned id;
        // Sixteen bits are enough for the largest answer, 65534, but 65536 would wrap to 0, which
        // is the answer for ids without a value such as 41 and 255.
        CodUint16 size;
    } sizes[] = {{DTYPE_CHAR, 65534},   {DTYPE_NCHAR, 65534},     {DTYPE_VARCHAR, 65534}, {DTYPE_NVARCHAR, 65534},
                 {DTYPE_CLOB, 65534},   {DTYPE_BLOB, 65534},      {DTYPE_NCLOB, 65534},   {DTYPE_JSON, 65534},
                 {DTYPE_XML, 65534},    {DTYPE_DATE, 8},          {DTYPE_TIMESTAMP_TZ, 12}, {DTYPE_NUMBER, 20},
                 {DTYPE_NUMERIC_FLOAT, 20}, {41, 0},              {255, 0},               {DTYPE_RAW, 65534},
                 {DTYPE_BIT, 64},       {DTYPE_UNKNOWN, 8000}};
    for (const auto& c : sizes) {
        EXPECT_EQ(getTypeEvalSize(static_cast<DataType>(c.id)), c.size) << c.id;
    }
}

TEST(TypeCatalogueTest, RegistryFillsEightSlots)
{
    const CodUint32 saved = gTypeDeclSet.arrayCount;
    // The registry is global to the process. Counting from zero is what lets the test expect the
    // ids 0 to TYPE_PROC_ARRAY_MAX - 1, whatever was registered before.
    gTypeDeclSet.arrayCount = 0;
    // One array more than there are slots; the last one is kept for the call that must be refused.
    std::vector<TypeProcArray> arrays(TYPE_PROC_ARRAY_MAX + 1);
    for (auto& a : arrays) {
        // Registration writes the slot number into id. Starting from the unregistered mark makes
        // it visible that the refused array was left untouched.
        a.id = TYPE_PROC_ARRAY_UNREGISTERED;
    }
    // Eight threads at once: every array gets its own slot.
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the vector never reallocates and each thread writes only
    // its own element without a lock.
    std::vector<CodResult> results(TYPE_PROC_ARRAY_MAX);
    for (int i = 0; i < TYPE_PROC_ARRAY_MAX; i++) {
        // The index is captured by value because the loop changes it while threads run. The
        // vectors are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, i] { results[i] = registerTypeProcArray(&arrays[i]); });
    }
    // The results and ids may be read only after every join; until then the threads may still be
    // writing them.
    for (auto& t : threads) {
        t.join();
    }
    std::vector<CodUint32> ids;
    for (int i = 0; i < TYPE_PROC_ARRAY_MAX; i++) {
        EXPECT_EQ(results[i], 0);
        ids.push_back(arrays[i].id);
        // The id handed out is the index of the array's pointer in the registry.
        EXPECT_EQ(gTypeDeclSet.arrays[arrays[i].id], &arrays[i]);
    }
    // Which thread gets which slot depends on scheduling, so only the sorted ids can be compared.
    // Matching 0, 1, 2 and so on proves there was neither a duplicate nor a gap.
    std::sort(ids.begin(), ids.end());
    for (CodUint32 i = 0; i < TYPE_PROC_ARRAY_MAX; i++) {
        EXPECT_EQ(ids[i], i);
    }
    // Clears the error state first, so the code and message read below come from the refused call.
    codCleanError();
    EXPECT_EQ(registerTypeProcArray(&arrays[TYPE_PROC_ARRAY_MAX]), -1);
    EXPECT_EQ(codGetErrorCode(), 214u);
    EXPECT_STREQ(codGetLastErrorMsg(), "too many type processor array");
    EXPECT_EQ(arrays[TYPE_PROC_ARRAY_MAX].id, TYPE_PROC_ARRAY_UNREGISTERED);
    EXPECT_EQ(gTypeDeclSet.arrayCount, static_cast<CodUint32>(TYPE_PROC_ARRAY_MAX));
    // The lock must be free after the refused call too, otherwise the next registration would wait
    // for it.
    EXPECT_EQ(gTypeDeclSet.lock, 0u);
    codCleanError();
    gTypeDeclSet.arrayCount = saved;
}

// The second argument of adjustDataTypeGroup is both input and output: the type reached so far,
// replaced when the call succeeds. Several steps below depend on the value left by the step
// before, so their order matters.
TEST(TypeCatalogueTest, AdjustAndGroups)
{
    CodUint8 t = DTYPE_TINYINT;
    EXPECT_TRUE(adjustDataTypeGroup(DTYPE_INTEGER, &t, COD_TRUE));
    EXPECT_EQ(t, DTYPE_INTEGER);
    t = DTYPE_CHAR;
    // With COD_TRUE the pair INTEGER and CHAR is refused and t keeps its old value. The same pair
    // with COD_FALSE succeeds and moves t to NUMBER, a type that is neither of the two.
    EXPECT_FALSE(adjustDataTypeGroup(DTYPE_INTEGER, &t, COD_TRUE));
    EXPECT_EQ(t, DTYPE_CHAR);
    EXPECT_TRUE(adjustDataTypeGroup(DTYPE_INTEGER, &t, COD_FALSE));
    EXPECT_EQ(t, DTYPE_NUMBER);
    // Zero means no type yet, so the first real type is taken as it is. Offering DATE again then
    // returns false: a false result can mean nothing to adjust, not only a conflict.
    t = 0;
    EXPECT_TRUE(adjustDataTypeGroup(DTYPE_DATE, &t, COD_TRUE));
    EXPECT_EQ(t, DTYPE_DATE);
    EXPECT_FALSE(adjustDataTypeGroup(DTYPE_DATE, &t, COD_TRUE));
    EXPECT_FALSE(adjustDataTypeGroup(0, &t, COD_FALSE));
    t = DTYPE_CLOB;
    EXPECT_FALSE(adjustDataTypeGroup(DTYPE_CHAR, &t, COD_FALSE));
    t = 200;
    EXPECT_FALSE(adjustDataTypeGroup(DTYPE_CHAR, &t, COD_FALSE));

    EXPECT_TRUE(isSameDTypeGroup(DTYPE_TINYINT, DTYPE_INTEGER));  // through the reverse cell
    EXPECT_FALSE(isSameDTypeGroup(DTYPE_CHAR, DTYPE_RAW));
    EXPECT_TRUE(isSameDTypeGroup(DTYPE_BLOB, DTYPE_BLOB));
    // An id of 200 has to be refused before it is used as a column. In a matrix 41 columns wide it
    // would land four rows further down at column 36 (4 * 41 + 36), which can be a real cell of
    // another pair.
    EXPECT_FALSE(isSameDTypeGroup(DTYPE_CHAR, static_cast<DataType>(200)));
    EXPECT_TRUE(typeAdjustable(DTYPE_BIT, DTYPE_CHAR));
    EXPECT_FALSE(typeAdjustable(DTYPE_BIT, static_cast<DataType>(41)));

    DataType d = DTYPE_UNKNOWN;
    EXPECT_TRUE(dataTypePromote(DTYPE_FLOAT, DTYPE_BIT, &d));
    EXPECT_EQ(d, DTYPE_FLOAT);
    // Refused although gDataTypePromote has a cell for RAW and CHAR, as MatrixShape shows. A
    // filled cell there does not mean that dataTypePromote accepts the pair.
    EXPECT_FALSE(dataTypePromote(DTYPE_RAW, DTYPE_CHAR, &d));
    EXPECT_EQ(getComparePromoteDataType(DTYPE_CHAR, DTYPE_INTEGER), DTYPE_NUMBER);
    EXPECT_EQ(getComparePromoteDataType(DTYPE_DATE, DTYPE_TIMESTAMP_TZ), DTYPE_TIMESTAMP_TZ);
    // RECORD is outside the matrix, and the function reports that as DTYPE_UNKNOWN, having no
    // separate failure result.
    EXPECT_EQ(getComparePromoteDataType(DTYPE_DATE, static_cast<DataType>(247)), DTYPE_UNKNOWN);
    EXPECT_TRUE(dataTypeOneWayPromote(nullptr, DTYPE_RAW, DTYPE_NCHAR, &d));
    EXPECT_EQ(d, DTYPE_RAW);
    EXPECT_FALSE(dataTypeOneWayPromote(nullptr, DTYPE_BOOL, DTYPE_INTEGER, &d));
}

TEST(TypeCatalogueTest, SameGroupPromote)
{
    struct Case {
        DataType l;
        DataType r;
        // Success does not promise a usable type: NUMERIC_FLOAT with INTEGER returns true and
        // DTYPE_UNKNOWN, so a caller has to look at the result as well. Where ok is false, the
        // result column is not compared.
        bool ok;
        DataType result;
    } cases[] = {
        {DTYPE_DATE, DTYPE_TIMESTAMP, true, DTYPE_TIMESTAMP},  // the cell says DATE
        {DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_TZ, true, DTYPE_TIMESTAMP_TZ},
        {DTYPE_SHORTTIME, DTYPE_TIMESTAMP, true, DTYPE_TIMESTAMP},
        {DTYPE_DATE, DTYPE_SHORTTIME, true, DTYPE_DATE},
        {DTYPE_TINYINT, DTYPE_CHAR, false, DTYPE_UNKNOWN},
        {DTYPE_SMALLINT, DTYPE_UBIGINT, true, DTYPE_UBIGINT},
        {DTYPE_NUMERIC_FLOAT, DTYPE_INTEGER, true, DTYPE_UNKNOWN},  // same group, no one-way type
        {DTYPE_CHAR, DTYPE_CHAR, true, DTYPE_VARCHAR},
        {DTYPE_DATE, static_cast<DataType>(41), false, DTYPE_UNKNOWN},
    };
    for (const auto& c : cases) {
        // 99 is no case's expected result, so a call that returns true without writing its output
        // is caught.
        DataType d = static_cast<DataType>(99);
        EXPECT_EQ(dataTypeSameGroupPromote(nullptr, c.l, c.r, &d) != 0, c.ok) << c.l << "," << c.r;
        if (c.ok) {
            EXPECT_EQ(d, c.result) << c.l << "," << c.r;
        }
    }
}

// The three predicates differ in strictness. CHAR to NCHAR passes the format check but not the
// index one, and BIGINT to INTEGER passes only the InCons check of the two tried on it.
TEST(TypeCatalogueTest, Convertible)
{
    EXPECT_FALSE(dataTypeIndexFormatConvertable(DTYPE_CHAR, DTYPE_NCHAR));
    EXPECT_TRUE(dataTypeIndexFormatConvertable(DTYPE_CHAR, DTYPE_VARCHAR));
    EXPECT_TRUE(dataTypeIndexFormatConvertable(DTYPE_DATE, DTYPE_DATE));
    EXPECT_TRUE(dataTypeFormatConvertable(DTYPE_CHAR, DTYPE_NCHAR));
    EXPECT_FALSE(dataTypeFormatConvertable(DTYPE_BIGINT, DTYPE_INTEGER));
    EXPECT_TRUE(dataTypeConvertableInCons(DTYPE_BIGINT, DTYPE_INTEGER));
    EXPECT_FALSE(dataTypeConvertableInCons(DTYPE_FLOAT, DTYPE_NUMBER));
    EXPECT_TRUE(dataTypeConvertableInCons(DTYPE_XML, DTYPE_XML));
    EXPECT_EQ(getDataTypeConvertibleItem(DTYPE_CLOB, DTYPE_JSON), 0x80);
    EXPECT_EQ(getDataTypeConvertibleItem(DTYPE_UDT_TABLE, DTYPE_UDT_OBJECT), 0x80);
    EXPECT_EQ(getDataTypeConvertibleItem(DTYPE_NCLOB, DTYPE_CLOB), 0);
    EXPECT_EQ(getDataTypeConvertibleItem(DTYPE_UTINYINT, DTYPE_UTINYINT), 3);
    // The cell of a type with itself is not uniform: 0 for TINYINT, 1 for UBIGINT, 3 for UTINYINT.
    // Code that needs a yes for equal types cannot rely on the cell.
    EXPECT_EQ(getDataTypeConvertibleItem(DTYPE_TINYINT, DTYPE_TINYINT), 0);
    EXPECT_EQ(getDataTypeConvertibleItem(DTYPE_UBIGINT, DTYPE_UBIGINT), 1);
    EXPECT_EQ(getDataTypeConvertibleItem(DTYPE_TIMESTAMP_LTZ, DTYPE_DATE), 7);
    EXPECT_EQ(getDataTypeConvertibleItem(DTYPE_RAW, DTYPE_RAW), 3);
    // Ids past the matrix answer no instead of reading beyond it (row 41 lies just past its end).
    const auto invalid = static_cast<DataType>(DTYPE_INVALID_ROW);
    const auto record = static_cast<DataType>(DTYPE_RECORD);
    EXPECT_FALSE(dataTypeConvertableInCons(invalid, DTYPE_TINYINT));
    EXPECT_FALSE(dataTypeFormatConvertable(invalid, DTYPE_SMALLINT));
    EXPECT_FALSE(dataTypeIndexFormatConvertable(invalid, DTYPE_CHAR));
    EXPECT_FALSE(dataTypeConvertableInCons(DTYPE_CHAR, record));
    // Equal ids answer yes even outside the matrix, while CHAR with RECORD answers no. The
    // comparison for equality has to win over the range check.
    EXPECT_TRUE(dataTypeConvertableInCons(record, record));
}

TEST(TypeCatalogueTest, StorageTypes)
{
    struct Case {
        DataType type;
        // Scale comes before precision, as in the call. The lowest CodInt8 value, -128, is a
        // special case: with precision 0 it gives TYPE_NUMBER, whereas scale 2 with precision 0 is
        // an error below.
        CodInt8 scale;
        CodUint8 precision;
        // The NUMBER cases sit on the width limits. Nine digits reach 999,999,999 and fit a signed
        // 32-bit integer (at most 2,147,483,647), ten need 64 bits, 18 still fit those, and 38
        // take 128.
        StorageDataType storage;
    } cases[] = {
        {DTYPE_NUMBER, -128, 0, TYPE_NUMBER},          {DTYPE_NUMBER, 2, 9, TYPE_NUMBER32},
        {DTYPE_NUMBER, 0, 10, TYPE_NUMBER64},          {DTYPE_NUMERIC_FLOAT, 0, 18, TYPE_NUMBER64},
        {DTYPE_NUMBER, -3, 38, TYPE_NUMBER128},        {DTYPE_TIMESTAMP_LTZ, 0, 0, TYPE_FIXED_BYTES},
        {DTYPE_YM_INTERVAL, 0, 0, TYPE_INT32},         {DTYPE_SHORTTIME, 0, 0, TYPE_INT64},
        {DTYPE_UBIGINT, 0, 0, TYPE_UINT64},            {DTYPE_NCLOB, 0, 0, TYPE_COL_LOB},
        {DTYPE_RAW, 0, 0, TYPE_VAR_BYTES},             {DTYPE_CHAR, 0, 0, TYPE_FIXED_BYTES},
        {static_cast<DataType>(200), 0, 0, TYPE_FIXED_BYTES},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dataType2CodDataType(c.type, c.scale, c.precision), c.storage) << c.type;
    }
    // Impossible column descriptions are internal faults.
    codCleanError();
    EXPECT_EQ(dataType2CodDataType(DTYPE_NUMBER, 2, 0), TYPE_BUTT);
    EXPECT_EQ(codGetErrorCode(), 2u);
    EXPECT_STREQ(codGetLastErrorMsg(),
                 "internal error: dataType2CodDataType get invalid NumberColSize, scale = 2, precision = 0");
    // Cleared between the two faults so that the second message cannot be confused with the first.
    // The 31 in that message is the numeric id of DTYPE_BIT.
    codCleanError();
    EXPECT_EQ(dataType2CodDataType(DTYPE_BIT, 0, 0), TYPE_BUTT);
    EXPECT_STREQ(codGetLastErrorMsg(), "internal error: dataType2CodDataType get invalid dataType 31");
    codCleanError();
}

/* Exactly the listed right types have a cell in this row. */
void expectRowCells(const TypeAdjuster (*matrix)[__DTYPE_COUNT__], DataType left,
                    std::initializer_list<DataType> rights)
{
    // Walks every column instead of only the listed ones, so an extra cell fails just as a missing
    // one does. An empty list therefore demands a wholly empty row.
    for (int r = 0; r < __DTYPE_COUNT__; r++) {
        const TypeAdjuster& c = matrix[left][r];
        // A cell counts as filled when any one of its three fields is set; a missing one is all
        // zeros.
        bool filled = c.comparePromoteType != 0 || c.oneWayPromoteType != 0 || c.inSameGroup;
        bool listed = std::find(rights.begin(), rights.end(), static_cast<DataType>(r)) != rights.end();
        EXPECT_EQ(filled, listed) << "row " << left << " right " << r;
    }
}

TEST(TypeCatalogueTest, MatrixShape)
{
    for (int l = 0; l < __DTYPE_COUNT__; l++) {
        // Holds for gTypeAdjuster only: gDataTypePromote does fill cells of a type with itself, as
        // its DATE and RAW rows below show. The one-way field is likewise unused in this matrix,
        // so one-way types have to come from the other.
        EXPECT_EQ(gTypeAdjuster[l][l].comparePromoteType, 0) << "the diagonal of gTypeAdjuster is empty: " << l;
        for (int r = 0; r < __DTYPE_COUNT__; r++) {
            EXPECT_EQ(gTypeAdjuster[l][r].oneWayPromoteType, 0);
        }
    }
    for (DataType empty : {DTYPE_UNKNOWN, DTYPE_SHORTDATE, DTYPE_UNUSED1, DTYPE_UNUSED3, DTYPE_RAW, DTYPE_CLOB,
                           DTYPE_NCLOB, DTYPE_CURSOR, DTYPE_JSON, DTYPE_UDT_TABLE, DTYPE_XML}) {
        expectRowCells(gTypeAdjuster, empty, {});
    }
    // An empty row says nothing about the column of the same type. The SHORTDATE row is empty
    // here, yet CHAR with SHORTDATE has a cell in the same matrix, so swapping left and right can
    // change the answer.
    for (DataType empty : {DTYPE_UNKNOWN, DTYPE_SHORTDATE, DTYPE_UNUSED2, DTYPE_CLOB, DTYPE_BLOB, DTYPE_CURSOR,
                           DTYPE_UDT_OBJECT, DTYPE_XML}) {
        expectRowCells(gDataTypePromote, empty, {});
    }
    // BIGINT, UBIGINT and NUMBER are absent from this row although the smaller integers and
    // NUMERIC_FLOAT are present.
    expectRowCells(gTypeAdjuster, DTYPE_BIT,
                   {DTYPE_BOOL, DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_UTINYINT, DTYPE_USMALLINT,
                    DTYPE_UINTEGER, DTYPE_CHAR, DTYPE_NCHAR, DTYPE_VARCHAR, DTYPE_NVARCHAR, DTYPE_NUMERIC_FLOAT});
    expectRowCells(gTypeAdjuster, DTYPE_UTINYINT,
                   {DTYPE_BOOL, DTYPE_TINYINT, DTYPE_CHAR, DTYPE_VARCHAR, DTYPE_BIT});
    expectRowCells(gDataTypePromote, DTYPE_DATE,
                   {DTYPE_DATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ, DTYPE_CHAR,
                    DTYPE_NCHAR, DTYPE_VARCHAR, DTYPE_NVARCHAR});
    expectRowCells(gDataTypePromote, DTYPE_RAW,
                   {DTYPE_CHAR, DTYPE_VARCHAR, DTYPE_NCHAR, DTYPE_NVARCHAR, DTYPE_RAW, DTYPE_ROWID});
    // No unsigned type meets NCHAR or NVARCHAR in the promotion matrix.
    for (DataType u : {DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER, DTYPE_UBIGINT}) {
        for (DataType n : {DTYPE_NCHAR, DTYPE_NVARCHAR}) {
            // Both orders are checked because the matrix is not symmetric, so one empty cell does
            // not imply the other.
            EXPECT_EQ(gDataTypePromote[n][u].comparePromoteType, 0);
            EXPECT_EQ(gDataTypePromote[u][n].comparePromoteType, 0);
        }
    }
    // The string rows bring every listed right type one way to their own varying type.
    for (DataType s : {DTYPE_CHAR, DTYPE_NCHAR, DTYPE_VARCHAR, DTYPE_NVARCHAR}) {
        CodUint8 oneWay = (s == DTYPE_CHAR || s == DTYPE_VARCHAR) ? DTYPE_VARCHAR : DTYPE_NVARCHAR;
        for (int r = 0; r < __DTYPE_COUNT__; r++) {
            // Cells without a compare type are passed over, since the rule concerns only right
            // types that the row lists.
            if (gDataTypePromote[s][r].comparePromoteType != 0) {
                EXPECT_EQ(gDataTypePromote[s][r].oneWayPromoteType, oneWay) << s << "," << r;
            }
        }
    }
    // The one-way type depends on which side is left, and the compare type need not match it.
    // VARCHAR with NCHAR goes one way to VARCHAR but compares as NVARCHAR, and TIMESTAMP_LTZ with
    // TIMESTAMP_TZ goes to LTZ but compares as TZ.
    struct Cell {
        DataType l;
        DataType r;
        // Zero means that the pair has no one-way type. It can occur even within one group, as for
        // NUMERIC_FLOAT with DOUBLE, which still compare as NUMBER.
        CodUint8 oneWay;
        CodUint8 compare;
        bool same;
    } promote[] = {
        {DTYPE_BOOL, DTYPE_UBIGINT, 0, DTYPE_UBIGINT, false},
        {DTYPE_SMALLINT, DTYPE_UINTEGER, DTYPE_UINTEGER, DTYPE_UINTEGER, true},
        {DTYPE_USMALLINT, DTYPE_BIT, DTYPE_UBIGINT, DTYPE_UBIGINT, false},
        {DTYPE_UTINYINT, DTYPE_BIT, DTYPE_BIGINT, DTYPE_BIGINT, false},
        {DTYPE_FLOAT, DTYPE_DOUBLE, DTYPE_DOUBLE, DTYPE_DOUBLE, true},
        {DTYPE_SHORTTIME, DTYPE_DS_INTERVAL, 0, DTYPE_DS_INTERVAL, false},
        {DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ, DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ, true},
        {DTYPE_NCHAR, DTYPE_CHAR, DTYPE_NVARCHAR, DTYPE_NCHAR, false},
        {DTYPE_VARCHAR, DTYPE_NCHAR, DTYPE_VARCHAR, DTYPE_NVARCHAR, false},
        {DTYPE_NVARCHAR, DTYPE_RAW, DTYPE_NVARCHAR, DTYPE_NVARCHAR, false},
        {DTYPE_CHAR, DTYPE_SHORTDATE, DTYPE_VARCHAR, DTYPE_SHORTDATE, false},
        {DTYPE_BIT, DTYPE_VARCHAR, DTYPE_BIT, DTYPE_NUMBER, false},
        {DTYPE_NUMERIC_FLOAT, DTYPE_DOUBLE, 0, DTYPE_NUMBER, true},
    };
    for (const auto& c : promote) {
        const TypeAdjuster& cell = gDataTypePromote[c.l][c.r];
        EXPECT_EQ(cell.oneWayPromoteType, c.oneWay) << c.l << "," << c.r;
        EXPECT_EQ(cell.comparePromoteType, c.compare) << c.l << "," << c.r;
        // The flag is reduced to true or false before comparing, so any nonzero value in the cell
        // counts as the same group.
        EXPECT_EQ(cell.inSameGroup != 0, c.same) << c.l << "," << c.r;
    }
}

}  // namespace
