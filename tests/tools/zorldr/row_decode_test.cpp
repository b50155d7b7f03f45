// One CSV line into the bind values of a row: field to value mapping, empty fields and nulls,
// doubled enclosures, length limits, conversions by column type, missing fields, discarded lines,
// bind types, bind sizes and the bytes of each value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "variant/var_convert.h"
#include "variant/var_defs.h"
#include "row_decode_fixture.h"

namespace {

using ldrtest::TableCol;

// Adds to the fixture a way to read a bound value back as text, so that a case table can give its
// expected results as plain strings. Each test binds a small table with setTable, runs one line
// through the CSV cursor and the row decoder with decode, and then looks at the values, the row
// size or the recorded error.
class RowDecode : public ldrtest::RowDecodeTest {
protected:
    // A loaded value as text: the conversion back to VARCHAR with the reader's context.
    std::string show(CodUint32 k)
    {
        const Variant& v = value(k);
        // The null flag is tested first because the rest of a null value need not mean anything;
        // "<null>" keeps it apart from an empty string.
        if (v.isNull) {
            return "<null>";
        }
        // Types from DTYPE_CHAR upwards are taken as texts and read through vText. ROWID and
        // NUMERIC_FLOAT are the two exceptions to that range test, so they go through varConvert
        // like the types below it. A BLOB bound as RAW is also shown by its bytes as they are.
        if (v.type >= DTYPE_CHAR && v.type != DTYPE_ROWID && v.type != DTYPE_NUMERIC_FLOAT) {
            return text(k);
        }
        Variant out;
        if (varConvert(&varEnv_, &v, &out, DTYPE_VARCHAR) != 0) {
            // A failed conversion becomes a string such as "!8". The code is read before
            // codCleanError wipes it, and the error is wiped so that it cannot be taken for one of
            // the next decode.
            std::string e = "!" + std::to_string(codGetErrorCode());
            codCleanError();
            return e;
        }
        return std::string(out.vText.str, out.vText.len);
    }
};

// One field text with the bind type, the bind size and the text expected for it. In a case that
// must fail, bindType and bindSize are not looked at, so their values there do not matter.
struct TypeCase {
    CodUint8 type;
    std::string field;
    CodUint8 bindType;
    CodUint32 bindSize;
    std::string shown;  // the value as text, or "!code" of the failure
};

// The tested column B stands between an INTEGER and a VARCHAR, so the row size covers a fixed
// value, the value under test and a text together.
TEST_F(RowDecode, ConvertsEachFieldByItsColumnType)
{
    // Text sizes count bytes plus one for the NUL: "hello" is 5 + 1 = 6, and the two-byte letter
    // after h makes 3 + 1 = 4. The BLOB bound as RAW has no such byte, so "0aff" is 4. The JSON
    // field is written with doubled quotes because the line encloses it; collapsed to {"a":1} it
    // has 7 bytes and binds as 8.
    const TypeCase cases[] = {
        {DTYPE_BOOL, "TRUE", DTYPE_BOOL, 1, "true"},
        {DTYPE_TINYINT, "-7", DTYPE_TINYINT, 1, "-7"},
        {DTYPE_SMALLINT, "300", DTYPE_SMALLINT, 2, "300"},
        {DTYPE_INTEGER, "42", DTYPE_INTEGER, 4, "42"},
        {DTYPE_INTEGER, "4x2", DTYPE_INTEGER, 0, "!"},
        {DTYPE_BIGINT, "-9000000000", DTYPE_BIGINT, 8, "-9000000000"},
        {DTYPE_UTINYINT, "200", DTYPE_UTINYINT, 1, "200"},
        {DTYPE_USMALLINT, "60000", DTYPE_USMALLINT, 2, "60000"},
        {DTYPE_UINTEGER, "4000000000", DTYPE_UINTEGER, 4, "4000000000"},
        {DTYPE_UBIGINT, "18000000000000000000", DTYPE_UBIGINT, 8, "18000000000000000000"},
        {DTYPE_FLOAT, "1.5", DTYPE_FLOAT, 4, "1.5E+000"},
        {DTYPE_DOUBLE, "-2.25", DTYPE_DOUBLE, 8, "-2.25E+000"},
        {DTYPE_NUMBER, "123.450", DTYPE_NUMBER, 20, "123.45"},
        {DTYPE_NUMERIC_FLOAT, "0.5", DTYPE_NUMBER, 20, ".5"},
        {DTYPE_DATE, "2024-02-29 13:14:15", DTYPE_DATE, 8, "2024-02-29 13:14:15"},
        {DTYPE_DATE, "2023-02-29 13:14:15", DTYPE_DATE, 0, "!"},
        {DTYPE_TIMESTAMP, "2024-01-02 03:04:05.123456", DTYPE_TIMESTAMP, 12, "2024-01-02 03:04:05.123456"},
        {DTYPE_SHORTTIME, "13:14:15.5", DTYPE_SHORTTIME, 8, "13:14:15.500000"},
        {DTYPE_TIMESTAMP_TZ, "2024-01-02 03:04:05.5 +08:00", DTYPE_TIMESTAMP_TZ, 12, "2024-01-02 03:04:05.500000 +08:00"},
        {DTYPE_YM_INTERVAL, "+01-02", DTYPE_YM_INTERVAL, 4, "+01-02"},
        {DTYPE_DS_INTERVAL, "+01 02:03:04.000005", DTYPE_DS_INTERVAL, 8, "+01 02:03:04.000005"},
        {DTYPE_ROWID, "1:2:3:4:5", DTYPE_ROWID, 16, ""},
        {DTYPE_ROWID, "1:2:3:4", DTYPE_ROWID, 0, "!"},
        {DTYPE_CHAR, "ab ", DTYPE_VARCHAR, 4, "ab "},
        {DTYPE_VARCHAR, "hello", DTYPE_VARCHAR, 6, "hello"},
        {DTYPE_NVARCHAR, "h\xc3\xa9", DTYPE_VARCHAR, 4, "h\xc3\xa9"},
        {DTYPE_RAW, "0aff", DTYPE_VARCHAR, 5, "0aff"},
        {DTYPE_CLOB, "long text", DTYPE_VARCHAR, 10, "long text"},
        {DTYPE_BLOB, "0aff", DTYPE_RAW, 4, "0aff"},
        {DTYPE_JSON, "{\"\"a\"\":1}", DTYPE_VARCHAR, 8, "{\"a\":1}"},
        {DTYPE_BIT, "101", DTYPE_BIGINT, 8, "5"},
        {DTYPE_BIT, "102", DTYPE_BIGINT, 0, "!"},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(std::string(getTypeName(static_cast<DataType>(c.type))) + " " + c.field);
        // The table is bound anew for each case, which also makes a new conversion context and row
        // record, so no case depends on the one before it.
        setTable("(a, b, c)", {{"A", DTYPE_INTEGER}, {"B", c.type}, {"C", DTYPE_VARCHAR}});
        CodResult r = decode("1,\"" + c.field + "\",x\n");
        // Only a bare "!" marks a failure in this table. A string such as "!8" would be compared
        // as the text of a loaded value, so a case that has to fix the error code belongs in
        // FieldTextsToValues.
        if (c.shown == "!") {
            EXPECT_EQ(r, -1);
            EXPECT_NE(codGetErrorCode(), 0);
            continue;
        }
        ASSERT_EQ(r, 0) << error();
        EXPECT_FALSE(meta_->isRowNull);
        EXPECT_EQ(value(1).type, c.bindType);
        EXPECT_FALSE(value(1).isNull);
        EXPECT_EQ(ldrGetVarBindSize(&value(1)), c.bindSize);
        // A ROWID is checked by its parts, not by its text: in "1:2:3:4:5" the first number is the
        // data object id and the last one is dir. This is why its shown string is left empty.
        if (c.type != DTYPE_ROWID) {
            EXPECT_EQ(show(1), c.shown);
        } else {
            EXPECT_EQ(value(1).vRowId.dataObjectId, 1u);
            EXPECT_EQ(value(1).vRowId.dir, 5u);
        }
        // The 4 is the INTEGER in A and the 2 is "x" with its NUL in C. A BIGINT in B, for
        // example, gives 4 + 8 + 2 = 14.
        EXPECT_EQ(meta_->rowSize, 4u + c.bindSize + 2u);
    }
}

// Field texts as users write them, each into its column type by the rules of number, boolean,
// ROWID and bit texts: blanks around the text, signs, exponents, rounding to the integer and to 38
// digits, range limits. A text that is not a value of the type is a bad line with the
// conversion's error, never a value loaded in its place.
struct TextCase {
    CodUint8 type;
    std::string field;
    std::string expect;  // the value as text, or "!code" of the failure
};

TEST_F(RowDecode, FieldTextsToValues)
{
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The 39-digit number keeps 38
    // digits: its last 9 rounds up, and ...789 becomes ...790. The range ends differ in kind:
    // 1e1000 is an error, 1e-1000 is zero. Integer types are tried at their last good value and
    // one step beyond. A BIT text of 64 ones fills the signed 64-bit value and reads as -1, while
    // 65 digits are refused.
    const TextCase cases[] = {
        {DTYPE_NUMBER, "  -12.3400e+02  ", "-1234"},
        {DTYPE_NUMBER, "+5", "5"},
        {DTYPE_NUMBER, "-0", "0"},
        {DTYPE_NUMBER, "1.", "1"},
        {DTYPE_NUMBER, "5e0", "5"},
        {DTYPE_NUMBER, "0e99999", "0"},
        {DTYPE_NUMBER, "123456789012345678901234567890123456789", "123456789012345678901234567890123456790"},
        {DTYPE_NUMBER, "1e1000", "!12"},
        {DTYPE_NUMBER, "1e-1000", "0"},  // below the range: zero
        {DTYPE_NUMBER, "1 2", "!8"},
        {DTYPE_NUMBER, "1e5x", "!8"},
        {DTYPE_NUMBER, ".", "!8"},
        {DTYPE_NUMBER, "E5", "!8"},
        {DTYPE_NUMBER, "   ", "!8"},
        {DTYPE_NUMERIC_FLOAT, "-1.50", "-1.5"},
        {DTYPE_INTEGER, " 42 ", "42"},
        {DTYPE_INTEGER, "2.5", "3"},
        {DTYPE_INTEGER, "-2.5", "-3"},
        {DTYPE_INTEGER, "1e3", "1000"},
        {DTYPE_INTEGER, "2147483647", "2147483647"},
        {DTYPE_INTEGER, "-2147483648", "-2147483648"},
        {DTYPE_INTEGER, "2147483648", "!"},
        {DTYPE_INTEGER, "12abc", "!8"},
        {DTYPE_TINYINT, "127", "127"},
        {DTYPE_TINYINT, "-128", "-128"},
        {DTYPE_TINYINT, "128", "!"},
        {DTYPE_TINYINT, "-129", "!"},
        {DTYPE_SMALLINT, "32768", "!"},
        {DTYPE_BIGINT, "9223372036854775807", "9223372036854775807"},
        {DTYPE_BIGINT, "-9223372036854775808", "-9223372036854775808"},
        {DTYPE_BIGINT, "9223372036854775808", "!"},
        {DTYPE_UTINYINT, "255", "255"},
        {DTYPE_UTINYINT, "256", "!"},
        {DTYPE_UTINYINT, "-1", "!"},
        {DTYPE_UBIGINT, "18446744073709551615", "18446744073709551615"},
        {DTYPE_UBIGINT, "-1", "!"},
        {DTYPE_BOOL, " YES ", "true"},
        {DTYPE_BOOL, "Off", "false"},
        {DTYPE_BOOL, "t", "true"},
        {DTYPE_BOOL, "0", "false"},
        {DTYPE_BOOL, "o", "!202"},
        {DTYPE_BOOL, "2", "!202"},
        {DTYPE_DOUBLE, " 1e3 ", "1000"},
        {DTYPE_DOUBLE, "-0.5", "-0.5"},
        {DTYPE_DOUBLE, "abc", "!8"},
        {DTYPE_FLOAT, "+1.5", "1.5"},
        {DTYPE_ROWID, "1:2048:0:0:0", "!8"},
        {DTYPE_ROWID, "1:2:64:0:0", "!8"},
        {DTYPE_ROWID, "1:2:3:4:4096", "!8"},
        {DTYPE_ROWID, "1:2:3:4:5:6", "!8"},
        // The default formats: missing time parts at the end are midnight, any separator stands
        // for any other and a missing one is skipped.
        {DTYPE_DATE, "2024-02-29", "2024-02-29 00:00:00"},
        {DTYPE_DATE, "2024/02/29 10:11:12", "2024-02-29 10:11:12"},
        {DTYPE_DATE, "20240229", "2024-02-29 00:00:00"},
        {DTYPE_DATE, "2024-02", "!"},
        {DTYPE_TIMESTAMP, "2024-01-02", "2024-01-02 00:00:00.000000"},
        {DTYPE_SHORTTIME, "24:00:00", "!"},
        {DTYPE_DATE, "2024-13-01 00:00:00", "!"},
        {DTYPE_DATE, "2024-02-30 00:00:00", "!"},
        {DTYPE_BIT, " 101 ", "5"},
        {DTYPE_BIT, std::string(64, '1'), "-1"},
        {DTYPE_BIT, std::string(65, '1'), "!"},
        {DTYPE_BIT, "12", "!"},
    };
    for (const TextCase& c : cases) {
        // The quotes around the field in the trace make leading and trailing blanks visible when a
        // case fails.
        SCOPED_TRACE(std::string(getTypeName(static_cast<DataType>(c.type))) + " '" + c.field + "'");
        setTable("(a, b, c)", {{"A", DTYPE_INTEGER}, {"B", c.type}, {"C", DTYPE_VARCHAR}});
        // The field is enclosed in the line, so its text, blanks included, reaches the conversion
        // as one field.
        CodResult r = decode("1,\"" + c.field + "\",x\n");
        if (c.expect[0] == '!') {
            // The streamed show(1) is evaluated only if the comparison fails, that is, when a text
            // that should be refused was loaded; the message then names the value that came out.
            EXPECT_EQ(r, -1) << show(1);
            EXPECT_NE(codGetErrorCode(), 0);
            // For "!12" the part after the mark, "12", is compared with the recorded code; a bare
            // "!" has nothing after it and skips this check.
            if (c.expect.size() > 1) {
                EXPECT_EQ(std::to_string(codGetErrorCode()), c.expect.substr(1)) << error();
            }
            continue;
        }
        ASSERT_EQ(r, 0) << error();
        EXPECT_FALSE(value(1).isNull);
        char shown[64];
        // Floating values are not compared through show, whose form is like 1.5E+000. With %.17g,
        // 1e3 prints as 1000, and 17 digits are enough to tell two different doubles apart. A
        // float is widened to double in the same expression.
        if (c.type == DTYPE_DOUBLE || c.type == DTYPE_FLOAT) {
            snprintf(shown, sizeof(shown), "%.17g", c.type == DTYPE_DOUBLE ? value(1).vDouble : value(1).vFloat);
            EXPECT_EQ(std::string(shown), c.expect);
        } else {
            EXPECT_EQ(show(1), c.expect);
        }
    }
}

// BIT texts by the bit format: binary digits, or a decimal number whose fraction is cut off.
TEST_F(RowDecode, BitTextsByFormat)
{
    // The binary text of ones ending in a zero fills all 64 bits and is read as two's complement,
    // hence -2. Decimal fractions are cut towards zero, so 3.9 gives 3 and -3.9 gives -3, unlike
    // the integer columns, which round. The last decimal is one more than the largest signed
    // 64-bit value.
    const struct {
        LdrBitColFmt fmt;
        std::string field;
        std::string expect;  // the value, or "!" for a bad line
    } cases[] = {
        {LDR_BIT_COL_BINARY, "0", "0"},
        {LDR_BIT_COL_BINARY, "0001", "1"},
        {LDR_BIT_COL_BINARY, "1111111111111111111111111111111111111111111111111111111111111110", "-2"},
        {LDR_BIT_COL_BINARY, "1a", "!"},
        {LDR_BIT_COL_DECIMAL, "3.9", "3"},
        {LDR_BIT_COL_DECIMAL, "-3.9", "-3"},
        {LDR_BIT_COL_DECIMAL, " 1e2 ", "100"},
        {LDR_BIT_COL_DECIMAL, "x", "!"},
        {LDR_BIT_COL_DECIMAL, "9223372036854775808", "!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fmt == LDR_BIT_COL_BINARY ? "BINARY '" : "DECIMAL '") + c.field + "'");
        // Settings have to be in params() before setTable: it saves them over its reset and then
        // prepares the load and the conversion context under them. They stay set for the later
        // cases of the same test.
        params().bitColFmt = c.fmt;
        setTable("(a, b)", {{"A", DTYPE_BIT}, {"B", DTYPE_VARCHAR}});
        CodResult r = decode("\"" + c.field + "\",x\n");
        if (c.expect == "!") {
            EXPECT_EQ(r, -1) << value(0).vInt64;
            EXPECT_NE(codGetErrorCode(), 0);
            continue;
        }
        ASSERT_EQ(r, 0) << error();
        // A BIT column is bound as BIGINT under both formats, so vInt64 is the member to read.
        EXPECT_EQ(value(0).type, DTYPE_BIGINT);
        EXPECT_FALSE(value(0).isNull);
        EXPECT_EQ(std::to_string(value(0).vInt64), c.expect);
    }
}

// Every line starts from cleared values: nothing of an earlier line, good or bad, is bound again.
TEST_F(RowDecode, EachLineStartsAfresh)
{
    // TRAILING NULLCOLS lets the short line further down be decoded, with its missing fields null;
    // without it that line would be refused.
    setTable("TRAILING NULLCOLS (a, b, c)", {{"A", DTYPE_VARCHAR}, {"B", DTYPE_INTEGER}, {"C", DTYPE_VARCHAR}});
    ASSERT_EQ(decode("x,5,zz\n"), 0) << error();
    // "x" and "zz" count their length plus a NUL, 2 and 3, and the INTEGER counts 4.
    EXPECT_EQ(meta_->rowSize, 2u + 4u + 3u);
    // A bad value midway: the line fails there.
    EXPECT_EQ(decode("y,bad,ww\n"), -1);
    // This line follows one that failed at its second field. Only "q" may be bound: a 5, a "y" or
    // a "zz" seen here would come from an earlier line.
    ASSERT_EQ(decode("q\n"), 0) << error();
    EXPECT_EQ(text(0), "q");
    EXPECT_TRUE(value(1).isNull);
    EXPECT_EQ(value(1).type, DTYPE_INTEGER);
    EXPECT_TRUE(value(2).isNull);
    // A null INTEGER still takes its 4 bytes, while a null VARCHAR takes none, so the size is 2 +
    // 4 + 0.
    EXPECT_EQ(meta_->rowSize, 2u + 4u + 0u);
    // A line without values is no error: decoding succeeds and isRowNull tells the caller to
    // discard it.
    ASSERT_EQ(decode(",,\n"), 0) << error();
    EXPECT_TRUE(meta_->isRowNull);
    EXPECT_TRUE(value(0).isNull);
}

// The conversions give back the work stack they take, so that a reader decodes any number of lines.
TEST_F(RowDecode, ConversionsGiveBackTheWorkStack)
{
    for (LdrBitColFmt fmt : {LDR_BIT_COL_BINARY, LDR_BIT_COL_DECIMAL}) {
        params().bitColFmt = fmt;
        // The columns cover number, date-time, interval, bit, ROWID, boolean and floating
        // conversions, so each of these must leave the stack as it found it.
        setTable("(a, b, c, d, e, f, g, h, i, j)",
                 {{"A", DTYPE_NUMBER},
                  {"B", DTYPE_DATE},
                  {"C", DTYPE_TIMESTAMP},
                  {"D", DTYPE_TIMESTAMP_TZ},
                  {"E", DTYPE_BIT},
                  {"F", DTYPE_ROWID},
                  {"G", DTYPE_DS_INTERVAL},
                  {"H", DTYPE_BOOL},
                  {"I", DTYPE_DOUBLE},
                  {"J", DTYPE_NUMERIC_FLOAT}});
        ASSERT_NE(varEnv_.stack, nullptr);
        // The mark is taken after setTable, because that call sets up a new conversion context; a
        // mark from the previous format would belong to another one.
        const CodUint32 mark = varEnv_.stack->pushOffset;
        // The BIT field 101 is valid in both formats, as 5 in binary and as 101 in decimal, so one
        // line serves both rounds.
        const std::string good =
            "1.5,2024-01-02 03:04:05,2024-01-02 03:04:05.5,2024-01-02 03:04:05.5 +08:00,101,1:2:3:4:5,"
            "+01 02:03:04.000005,yes,2.5,7\n";
        // Good and refused lines alternate over the same context, and the offset is compared after
        // each. Stack space kept by either path would add up over the lines of a load.
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(decode(good), 0) << error();
            EXPECT_EQ(varEnv_.stack->pushOffset, mark);
            // The line is refused, as x is no time stamp and the later fields are missing, yet
            // whatever the conversions took must be given back on this path too.
            EXPECT_EQ(decode("1.5,2024-01-02 03:04:05,x\n"), -1);
            EXPECT_EQ(varEnv_.stack->pushOffset, mark);
        }
    }
}

// Fixed-size values are their bind size, whatever their null flag; texts their length (plus the
// NUL's room but for RAW and BLOB), nulls of other types nothing.
TEST_F(RowDecode, BindSizesAndValueBytes)
{
    const struct {
        CodUint8 type;
        CodUint32 size;
    } fixed[] = {{DTYPE_BOOL, 1},      {DTYPE_TINYINT, 1},         {DTYPE_SMALLINT, 2},     {DTYPE_INTEGER, 4},
                 {DTYPE_FLOAT, 4},     {DTYPE_YM_INTERVAL, 4},     {DTYPE_BIGINT, 8},       {DTYPE_DOUBLE, 8},
                 {DTYPE_DATE, 8},      {DTYPE_SHORTTIME, 8},       {DTYPE_DS_INTERVAL, 8},  {DTYPE_TIMESTAMP, 12},
                 {DTYPE_TIMESTAMP_LTZ, 12}, {DTYPE_TIMESTAMP_TZ, 12}, {DTYPE_ROWID, 16},   {DTYPE_NUMBER, 20},
                 {DTYPE_NUMERIC_FLOAT, 20}, {DTYPE_UTINYINT, 1},    {DTYPE_USMALLINT, 2},    {DTYPE_UINTEGER, 4},
                 {DTYPE_UBIGINT, 8},   {DTYPE_SHORTDATE, 8}};
    for (const auto& f : fixed) {
        SCOPED_TRACE(getTypeName(static_cast<DataType>(f.type)));
        Variant v;
        // The fill makes every byte of the value nonzero, so a byte copied too many shows up
        // against the zeroed output buffer. It also leaves isNull undefined in meaning, which is
        // why type and null flag are set explicitly afterwards.
        memset(&v, 0xA5, sizeof(v));
        v.type = f.type;
        v.isNull = COD_TRUE;
        // A null of a fixed-size type keeps its full size; only the text and LOB types below
        // shrink to nothing.
        EXPECT_EQ(ldrGetVarBindSize(&v), f.size);
        v.isNull = COD_FALSE;
        // 32 bytes leave room for the largest value, 20 bytes, and for the byte after it that is
        // checked for an overrun.
        CodChar out[32];
        memset(out, 0, sizeof(out));
        EXPECT_EQ(ldrCopyVarValue(out, &v), f.size);
        EXPECT_EQ(memcmp(out, v.vArea, f.size), 0);
        EXPECT_EQ(out[f.size], 0) << "wrote past the value";
    }
    CodChar data[] = "abcdef";
    for (CodUint8 type : {DTYPE_VARCHAR, DTYPE_CLOB, DTYPE_RAW, DTYPE_BLOB}) {
        SCOPED_TRACE(getTypeName(static_cast<DataType>(type)));
        Variant v;
        memset(&v, 0, sizeof(v));
        v.type = type;
        v.vText.str = data;
        v.vText.len = 6;
        bool bytes = type == DTYPE_RAW || type == DTYPE_BLOB;
        // "abcdef" needs 6 bytes as RAW or BLOB and 7 as VARCHAR or CLOB. The copy itself reports
        // 6 for all four, so the NUL's room is part of the bind size but not of the returned
        // length.
        EXPECT_EQ(ldrGetVarBindSize(&v), bytes ? 6u : 7u);
        CodChar out[16] = {};
        EXPECT_EQ(ldrCopyVarValue(out, &v), 6u);
        EXPECT_STREQ(out, "abcdef");
        v.isNull = COD_TRUE;
        EXPECT_EQ(ldrGetVarBindSize(&v), 0u);
        EXPECT_EQ(ldrCopyVarValue(out, &v), 0u);
    }
}

TEST_F(RowDecode, BindTypeOfEachColumnKind)
{
    // The mode is set first because setTable prepares the control text under it.
    params().mode = LDR_MODE_BASIC;
    // The filler h has no column in the table list below, but it does take a place in the load's
    // column list.
    setTable("(a, b \"ST_GEOMFROMTEXT(?, 4326)\", c, d, e, f, g, h FILLER, i LOBFILE(h))",
             {{"A", DTYPE_BLOB},
              {"B", DTYPE_VARCHAR},
              {"C", DTYPE_NUMERIC_FLOAT},
              {"D", DTYPE_BIT},
              {"E", DTYPE_ROWID},
              {"F", DTYPE_NCLOB},
              {"G", DTYPE_DATE},
              {"I", DTYPE_CLOB}});
    auto bindType = [&](CodUint32 i) {
        return ldrGetLoadColumnBindType(static_cast<LoadColumnDef*>(objArrayGet(table()->columnDefs, i)),
                                        &attr());
    };
    EXPECT_EQ(bindType(0), DTYPE_RAW);
    EXPECT_EQ(bindType(1), DTYPE_VARCHAR);
    EXPECT_EQ(bindType(2), DTYPE_NUMBER);
    EXPECT_EQ(bindType(3), DTYPE_BIGINT);
    EXPECT_EQ(bindType(4), DTYPE_ROWID);
    EXPECT_EQ(bindType(5), DTYPE_VARCHAR);
    EXPECT_EQ(bindType(6), DTYPE_DATE);
    EXPECT_EQ(bindType(8), DTYPE_CLOB);  // loaded from a LOB file: its own type
    // The bind type is worked out from the attributes at each call, so changing the BLOB format
    // takes effect here without binding the table again.
    loader_.execCtx.attr.inlineBlobFmt = LDR_INLINE_BLOB_STRING;
    EXPECT_EQ(bindType(0), DTYPE_VARCHAR);
}

// Unloaded columns are null VARCHARs; fields go to values by csvOffset and bindParamCnt, the extra
// ones are ignored; a function's fields are texts whatever the column type.
TEST_F(RowDecode, FieldsToValues)
{
    params().mode = LDR_MODE_BASIC;
    setTable("(b, g \"ST_GEOMFROMTEXT(?, ?)\", c)",
             {{"A", DTYPE_INTEGER}, {"B", DTYPE_INTEGER}, {"C", DTYPE_VARCHAR}, {"G", DTYPE_INTEGER}});
    // A, B and C have one value each and G has two, one for each question mark of its function: 3
    // + 2 = 5.
    ASSERT_EQ(info_.bindParamCnt, 5u);
    // Values follow the table's order, not the line's. The fields 7, POINT(1 2), 4326 and cc go to
    // values 1, 3, 4 and 2; A is not loaded and stays null at 0, and the last two fields have no
    // column.
    ASSERT_EQ(decode("7,POINT(1 2),4326,cc,extra,fields\n"), 0) << error();
    EXPECT_TRUE(value(0).isNull);
    EXPECT_EQ(value(0).type, DTYPE_VARCHAR);
    EXPECT_EQ(value(1).type, DTYPE_INTEGER);
    EXPECT_EQ(value(1).vInt32, 7);
    EXPECT_EQ(text(2), "cc");
    EXPECT_EQ(value(3).type, DTYPE_VARCHAR);
    EXPECT_EQ(text(3), "POINT(1 2)");
    EXPECT_EQ(value(4).type, DTYPE_VARCHAR);
    EXPECT_EQ(text(4), "4326");
    // In value order: nothing for the null A, 4 for the INTEGER, "cc" with its NUL 3, "POINT(1 2)"
    // 10 + 1 and "4326" 4 + 1, together 23.
    EXPECT_EQ(meta_->rowSize, 0u + 4u + 3u + 11u + 5u);
}

// a,,c: null whatever the setting; a,"",c: the empty string, null when empty strings are nulls.
TEST_F(RowDecode, EmptyFieldsAndNulls)
{
    for (CodBool emptyAsNull : {COD_TRUE, COD_FALSE}) {
        SCOPED_TRACE(emptyAsNull ? "EMPTY_STRING_AS_NULL TRUE" : "FALSE");
        params().emptyStringAsNull = emptyAsNull;
        setTable("(a, b, c)", {{"A", DTYPE_VARCHAR}, {"B", DTYPE_VARCHAR}, {"C", DTYPE_INTEGER}});
        // The setting also chooses the dialect of the conversion context, which decides below how
        // an empty text converts to an INTEGER.
        EXPECT_EQ(varEnv_.compatMode, emptyAsNull ? COMPAT_MODE_ZORVEL : COMPAT_MODE_MYSQL);
        ASSERT_EQ(decode("x,,\n"), 0) << error();
        EXPECT_TRUE(value(1).isNull);
        EXPECT_TRUE(value(2).isNull);
        EXPECT_EQ(value(2).type, DTYPE_INTEGER);
        // "x" takes 2, the null VARCHAR nothing, and the null INTEGER its full 4.
        EXPECT_EQ(meta_->rowSize, 2u + 0u + 4u);
        ASSERT_EQ(decode("x,\"\",1\n"), 0) << error();
        EXPECT_EQ(value(1).isNull, emptyAsNull);
        if (!emptyAsNull) {
            EXPECT_EQ(text(1), "");
            // An empty string that is not null still needs the byte for its NUL, which keeps it
            // apart from a null of size 0.
            EXPECT_EQ(ldrGetVarBindSize(&value(1)), 1u);
        }
        // An enclosed empty field of a typed column: null, or the empty text converted by the
        // dialect the setting stands for.
        CodResult typed = decode("x,y,\"\"\n");
        // The code is saved at once, because the direct conversion further down clears and may
        // replace the recorded error.
        CodError typedCode = codGetErrorCode();
        if (emptyAsNull) {
            ASSERT_EQ(typed, 0) << error();
            EXPECT_TRUE(value(2).isNull);
        } else {
            // The expected result comes from converting an empty text directly in the same
            // context. The test thus asks that the decoder agree with the conversion, whether that
            // succeeds or fails, and does not fix the dialect's answer itself.
            Variant src{};
            src.type = DTYPE_VARCHAR;
            src.vText.str = const_cast<CodChar*>("");
            Variant expect{};
            codCleanError();
            CodResult direct = varConvert(&varEnv_, &src, &expect, DTYPE_INTEGER);
            EXPECT_EQ(typed, direct);
            EXPECT_EQ(typedCode, codGetErrorCode());
            codCleanError();
            if (direct == 0) {
                EXPECT_FALSE(value(2).isNull);
                EXPECT_EQ(value(2).vInt32, expect.vInt32);
            }
        }
        // Every field empty: nothing loaded, the line is discarded.
        ASSERT_EQ(decode(",,\n"), 0) << error();
        EXPECT_TRUE(meta_->isRowNull);
        ASSERT_EQ(decode("\"\",,\n"), 0) << error();
        // The enclosed empty field is a value when empty strings are kept, so the row is loaded;
        // when they count as null, the whole line is discarded.
        EXPECT_EQ(meta_->isRowNull, emptyAsNull);
    }
}

// Doubled enclosures are collapsed once, in the cursor's own field entry.
TEST_F(RowDecode, DoubledEnclosuresCollapsedInPlace)
{
    params().mode = LDR_MODE_BASIC;
    // One column is loaded through a function and the other directly, so both ways of filling a
    // value are checked for the collapse.
    setTable("(a \"ST_GEOMFROMTEXT(?)\", b)", {{"A", DTYPE_VARCHAR}, {"B", DTYPE_VARCHAR}});
    ASSERT_EQ(decode("\"say \"\"hi\"\"\",\"x\"\"\"\n"), 0) << error();
    EXPECT_EQ(text(0), "say \"hi\"");
    EXPECT_EQ(text(1), "x\"");
    // The field is read from the cursor's entry, not from the bound value: its data and size must
    // already describe the shortened text of 8 bytes.
    const CodBytes& field = lines_.field(0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field.data), field.size), "say \"hi\"");
    // The top byte of reserved must be clear once the field has been collapsed; the second decode
    // below works from this same entry.
    EXPECT_EQ(field.reserved & 0xFF000000u, 0u);
    // Decoding the same line again sees the collapsed text and leaves it alone.
    ASSERT_EQ(ldrSetOneRow(&varEnv_, &info_, meta_, &lines_.cursor), 0) << error();
    EXPECT_EQ(text(0), "say \"hi\"");
    EXPECT_EQ(text(1), "x\"");
}

TEST_F(RowDecode, FieldLengthLimits)
{
    // 65534 is the longest text batch mode takes. 65535 is the largest 16-bit number and 65536
    // would wrap to 0 in 16 bits, so the three lengths try the limit, the mark and the first
    // length beyond 16 bits.
    const std::string limit(65534, 'v');
    const std::string over(65536, 'v');
    const std::string mark(65535, 'v');  // as long as the empty-field mark
    for (LdrMode mode : {LDR_MODE_BATCH, LDR_MODE_BASIC}) {
        SCOPED_TRACE(mode == LDR_MODE_BATCH ? "batch" : "basic");
        params().mode = mode;
        params().csvLineSize = 100000;
        params().csvChunkSize = 1 << 20;
        setTable("(a, b)", {{"A", DTYPE_VARCHAR}, {"B", DTYPE_CLOB}});
        // The cursor has a line limit of its own. Two fields of 65534 bytes with the comma and the
        // line end make 131070 bytes, which fits in 200000.
        lines_.ctrl.maxLineSize = 200000;
        ASSERT_EQ(decode(limit + "," + limit + "\n"), 0) << error();
        EXPECT_EQ(value(0).vText.len, 65534u);
        // Batch mode refuses a field above the limit with an error that depends on its column:
        // 4960 for a plain text, 4959 for the LOB types, where the message points to loading it
        // from outside the line.
        if (mode == LDR_MODE_BATCH) {
            EXPECT_EQ(decode(over + ",b\n"), -1);
            EXPECT_EQ(error(), "ZOR-4960 string length is 65536, exceeding limit 65534");
            for (CodUint8 lob : {DTYPE_CLOB, DTYPE_BLOB, DTYPE_NCLOB}) {
                SCOPED_TRACE(getTypeName(static_cast<DataType>(lob)));
                setTable("(a, b)", {{"A", DTYPE_VARCHAR}, {"B", lob}});
                lines_.ctrl.maxLineSize = 200000;
                EXPECT_EQ(decode("a," + over + "\n"), -1);
                EXPECT_EQ(error(), "ZOR-4959 string length is 65536, import it as an outline lob");
            }
            EXPECT_EQ(decode(mark + ",b\n"), -1);
            EXPECT_EQ(error(), "ZOR-4960 string length is 65535, exceeding limit 65534");
        } else {
            // Basic mode takes both long fields. The second is exactly as long as the empty-field
            // mark, so the checks after it make sure that it is bound as a text and not taken for
            // a null.
            ASSERT_EQ(decode(over + "," + mark + "\n"), 0) << error();
            EXPECT_EQ(value(0).vText.len, 65536u);
            EXPECT_FALSE(value(1).isNull);
            EXPECT_EQ(value(1).vText.len, 65535u);
        }
    }
}

TEST_F(RowDecode, BitFormats)
{
    // The same digits give 5 as binary and 101 as a decimal number, so the result shows which
    // format was used.
    for (LdrBitColFmt fmt : {LDR_BIT_COL_BINARY, LDR_BIT_COL_DECIMAL}) {
        params().bitColFmt = fmt;
        setTable("(a)", {{"A", DTYPE_BIT}});
        ASSERT_EQ(decode("101\n"), 0) << error();
        EXPECT_EQ(value(0).type, DTYPE_BIGINT);
        EXPECT_EQ(value(0).vInt64, fmt == LDR_BIT_COL_BINARY ? 5 : 101);
    }
}

// A time stamp with time zone whose text names no zone is in the session's.
TEST_F(RowDecode, TimestampWithoutZoneTakesTheSessionZone)
{
    setTable("(a)", {{"A", DTYPE_TIMESTAMP_TZ}});
    ASSERT_EQ(decode("2024-01-02 03:04:05.5 +08:00\n"), 0) << error();
    // The bias is in minutes: +08:00 is 8 * 60 = 480.
    EXPECT_EQ(value(0).vTimestampZone.bias, 480);
    // Decoded after the line with a zone, so a bias left over from it would show here whenever the
    // session's zone is another one.
    ASSERT_EQ(decode("2024-01-02 03:04:05.5\n"), 0) << error();
    EXPECT_EQ(value(0).vTimestampZone.bias, varEnv_.sessionTzBias);
}

// The reader's formats, not the defaults of the conversions, read the date-time fields.
TEST_F(RowDecode, DateTimeFieldsReadByTheLoadFormats)
{
    // The setting holds a pointer and a length of 10, not a copy made here; the string literal
    // stays valid for the whole run.
    params().dateFormat = CodText{const_cast<CodChar*>("dd/mm/yyyy"), 10, 0};
    setTable("(a)", {{"A", DTYPE_DATE}});
    ASSERT_EQ(decode("29/02/2024\n"), 0) << error();
    Variant expect;
    Variant src;
    memset(&src, 0, sizeof(src));
    src.type = DTYPE_VARCHAR;
    src.vText.str = const_cast<CodChar*>("29/02/2024");
    src.vText.len = 10;
    // The expected date is converted in the context that setTable initialised, so it is read by
    // the load's format as well.
    ASSERT_EQ(varConvert(&varEnv_, &src, &expect, DTYPE_DATE), 0);
    EXPECT_EQ(value(0).vDate, expect.vDate);
    // This form loads under the default format, as FieldTextsToValues shows; its refusal here
    // proves that the load's own format is the one in force.
    EXPECT_EQ(decode("2024-02-29\n"), -1);
}

struct MissingCase {
    const char* clause;
    std::string line;
    std::string error;  // empty: decoded, the missing values null
};

TEST_F(RowDecode, FewerFieldsThanColumns)
{
    const std::vector<TableCol> cols = {{"A", DTYPE_VARCHAR}, {"B", DTYPE_VARCHAR}};
    const std::vector<TableCol> lobCols = {{"A", DTYPE_VARCHAR}, {"B", DTYPE_CLOB}};
    // A missing field is reported by the kind of its column: a plain one gives the column
    // mismatch, a LOB file column names the column whose file name is empty, and a location
    // specifier is called invalid. With TRAILING NULLCOLS the plain column becomes null, and a
    // surplus field is ignored.
    const struct {
        const char* clause;
        std::vector<TableCol> cols;
        std::string line;
        std::string error;
    } cases[] = {
        {"(a, b)", cols, "x\n", "ZOR-4859 table column mismatch csv column"},
        {"TRAILING NULLCOLS (a, b)", cols, "x\n", ""},
        {"(a, f FILLER, b LOBFILE(f))", lobCols, "x\n",
         "ZOR-4952 the field that column B in table T references is empty"},
        {"(a, b LLS)", lobCols, "x\n", "ZOR-4956 invalid lob location specifier"},
        {"(a, b)", cols, "x,y,z\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clause) + " " + c.line);
        setTable(c.clause, c.cols);
        if (c.error.empty()) {
            ASSERT_EQ(decode(c.line), 0) << error();
            EXPECT_EQ(text(0), "x");
            // Two cases decode: "x" leaves B null, while "x,y,z" fills it, so the null flag is
            // expected only for the short line.
            EXPECT_EQ(value(1).isNull, c.line == "x\n");
        } else {
            EXPECT_EQ(decode(c.line), -1);
            EXPECT_EQ(error(), c.error);
        }
    }
}

// Empty fields of filler, location-specifier and LOB-file columns: an enclosed empty field under
// EMPTY_STRING_AS_NULL refuses the line for the two LOB kinds and leaves a filler null; so does a
// field with nothing between its separators, which names no file whatever the setting.
TEST_F(RowDecode, EmptyFieldsOfLobFormatColumns)
{
    const std::vector<TableCol> lobCols = {{"A", DTYPE_VARCHAR}, {"B", DTYPE_CLOB}};
    const std::vector<TableCol> plainCols = {{"A", DTYPE_VARCHAR}, {"B", DTYPE_VARCHAR}};
    // The location specifier and the LOB file are tried with an enclosed empty field under the
    // setting, and with a bare empty field with the setting on or off. The filler cases have a
    // third field, to show that an empty filler does not stop the line.
    const struct {
        CodBool emptyAsNull;
        const char* clause;
        std::vector<TableCol> cols;
        std::string line;
        std::string error;  // empty: decoded
    } cases[] = {
        {COD_TRUE, "(a, b LLS)", lobCols, "x,\"\"\n", "ZOR-4956 invalid lob location specifier"},
        {COD_TRUE, "(a, f FILLER, b LOBFILE(f))", lobCols, "x,\"\"\n",
         "ZOR-4952 the field that column B in table T references is empty"},
        {COD_TRUE, "(a, b LLS)", lobCols, "x,\n", "ZOR-4956 invalid lob location specifier"},
        {COD_FALSE, "(a, b LLS)", lobCols, "x,\n", "ZOR-4956 invalid lob location specifier"},
        {COD_FALSE, "(a, f FILLER, b LOBFILE(f))", lobCols, "x,\n",
         "ZOR-4952 the field that column B in table T references is empty"},
        {COD_TRUE, "(a, f FILLER, b)", plainCols, "x,\"\",y\n", ""},
        {COD_FALSE, "(a, f FILLER, b)", plainCols, "x,,y\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.emptyAsNull ? "EMPTY_STRING_AS_NULL " : "") + c.clause + " " + c.line);
        params().emptyStringAsNull = c.emptyAsNull;
        setTable(c.clause, c.cols);
        if (c.error.empty()) {
            ASSERT_EQ(decode(c.line), 0) << error();
            EXPECT_EQ(text(0), "x");
            // "y" is the third field but value 1: the filler uses up a field of the line without
            // taking a value of the row.
            EXPECT_EQ(text(1), "y");
        } else {
            EXPECT_EQ(decode(c.line), -1);
            EXPECT_EQ(error(), c.error);
        }
    }
}

// A line whose only non-empty fields are fillers carries no value.
TEST_F(RowDecode, OnlyFillersIsDiscarded)
{
    setTable("(f FILLER, a, g FILLER, b)", {{"A", DTYPE_VARCHAR}, {"B", DTYPE_INTEGER}});
    // The texts "skip" and "more" belong to the fillers f and g, so a and b are both empty and the
    // row counts as null although the line has text.
    ASSERT_EQ(decode("skip,,more,\n"), 0) << error();
    EXPECT_TRUE(meta_->isRowNull);
    ASSERT_EQ(decode("skip,,more,3\n"), 0) << error();
    EXPECT_FALSE(meta_->isRowNull);
    // One value in a real column is enough to keep the row. B is value 1 by its place in the
    // table, although its field is the fourth.
    EXPECT_EQ(value(1).vInt32, 3);
}

// The standalone row callback decodes with the reader's context and routes every row to node 0.
TEST_F(RowDecode, StandaloneRowCallback)
{
    setTable("(a, b)", {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}});
    ZorLdrCallback cb;
    ldrGetSaCallBack(&cb);
    ASSERT_NE(cb.ldrSetOneRow, nullptr);
    ZorLdrReader reader{};
    // The callback is given the reader and no context of its own, so the reader needs the
    // conversion context and the row record before the call.
    reader.varEnv = varEnv_;
    reader.meta = meta_;
    lines_.reset("12,ab\n");
    CodBool end = COD_FALSE;
    CodBool bad = COD_FALSE;
    // The callback decodes the line the cursor holds, so the line has to be fetched first.
    ASSERT_EQ(lines_.fetch(&end, &bad), 0);
    // The node starts at 99 so that the 0 checked below can only have been written by the
    // callback.
    CodUint32 node = 99;
    ASSERT_EQ(cb.ldrSetOneRow(nullptr, &info_, &lines_.cursor, meta_, &node, &reader), 0) << error();
    EXPECT_EQ(node, 0u);
    EXPECT_EQ(value(0).vInt32, 12);
    EXPECT_EQ(text(1), "ab");
}

}  // namespace
