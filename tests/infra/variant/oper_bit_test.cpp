// Bitwise and, or, xor: the 64-bit form of each operand by its pair, texts, BIT bytes through the
// work stack, the second dialect's DATE, and the deduction of an UNKNOWN side.
#include <cmath>
#include <cstring>
#include <limits>

#include "infra/variant/oper_fixture.h"
#include "variant/var_oper_bit.h"

namespace {

using cmpvals::Values;
using civil::stamp;

Variant i(unsigned type, long long v)
{
    return Values::integer(type, v);
}

}  // namespace

// Both operands become 64-bit integers before the operation, and the conversion depends on the
// pair. With BIGINT UNSIGNED, DOUBLE 2.5 is rounded to 3; beside a time, -2.9 is cut to -2; NUMBER
// 5.9 beside an INTEGER is cut to 5. Negative integers are sign extended, so TINYINT -1 AND 255 is
// 255. A DOUBLE beyond the range still gives a result, whereas NUMBER 9223372036854775808 does not
// fit BIGINT and fails.
TEST_F(OperTest, BitwiseEdgeCases)
{
    // Its number in the second dialect is 20240131, whose low byte is 3, so AND with 255 gives 3.
    // The first environment has a row that expects an error for the same operands.
    const Variant date = Values::stamp(DTYPE_DATE, stamp(2024, 1, 31));
    // Counts as the integer 123456. Its low byte is 64, the result of AND with 255.
    const Variant time = Values::time(stamp(1970, 1, 1, 12, 34, 56));
    // Builds a BIT value from bytes of any length, including none, by retyping a raw value. The
    // first byte is the lowest: "\x0F\x01" is 0x010F, so OR with 0xFF gives 511 and XOR gives 496.
    auto bitBytes = [this](const std::string& bytes) {
        Variant v = v_.raw(bytes);
        v.type = DTYPE_BIT;
        return v;
    };
    // A 9-byte BIT: first byte low, the ninth high, zeros between.
    auto nineBytes = [](char low, char high) { return std::string(1, low) + std::string(7, '\0') + high; };
    // The rows with nine bytes check that operands are combined over their full length before the
    // result is fitted into BIGINT. High bytes 3 and 3 cancel under XOR and the result is 3; high
    // bytes 1 and 2 leave 3 in the ninth byte and the row fails.
    struct Case {
        Entry op;
        bool my;
        Variant left;
        Variant right;
        std::string expected;
    } cases[] = {
        {varAnd, false, i(DTYPE_TINYINT, -1), i(DTYPE_UTINYINT, 255), "BIGINT UNSIGNED 255"},
        {varOr, false, i(DTYPE_TINYINT, -1), i(DTYPE_INTEGER, 0), "BIGINT -1"},
        {varXor, false, Values::ubig(UINT64_MAX), i(DTYPE_TINYINT, -1), "BIGINT UNSIGNED 0"},
        {varAnd, false, Values::ubig(255), Values::dbl(2.5), "BIGINT UNSIGNED 3"},
        {varAnd, false, Values::dbl(2.5), Values::ubig(255), "BIGINT UNSIGNED 3"},
        {varAnd, false, Values::ubig(255), Values::dbl(-1.0), "BIGINT UNSIGNED 255"},
        {varAnd, false, Values::ubig(UINT64_MAX), Values::flt(-2.5f), "BIGINT UNSIGNED 18446744073709551613"},
        {varOr, false, Values::ubig(0), Values::dbl(1e19), "BIGINT UNSIGNED 10000000000000000000"},
        {varOr, false, Values::ubig(0), Values::dbl(2e19), "BIGINT UNSIGNED 0"},
        {varOr, false, Values::ubig(0), Values::dbl(std::nan("")), "BIGINT UNSIGNED 9223372036854775808"},
        {varOr, false, Values::ubig(0), Values::dbl(-1e19), "BIGINT UNSIGNED 9223372036854775808"},
        {varAnd, false, time, Values::dbl(2.9), "BIGINT 0"},
        {varOr, false, time, Values::dbl(-2.9), "BIGINT -2"},
        {varOr, false, Values::dbl(1e19), time, "BIGINT -9223372036854652352"},
        {varAnd, false, time, i(DTYPE_UTINYINT, 255), "BIGINT 64"},
        {varAnd, false, Values::number(59, -1), i(DTYPE_INTEGER, 7), "BIGINT 5"},
        {varAnd, false, Values::number(59, -1, true), i(DTYPE_INTEGER, -1), "BIGINT -5"},
        {varAnd, false, Values::number(9223372036854775808ull), i(DTYPE_INTEGER, 7), "E13"},
        {varAnd, false, v_.text(DTYPE_CHAR, "  12 "), i(DTYPE_INTEGER, 10), "BIGINT 8"},
        {varAnd, false, v_.text(DTYPE_CHAR, "12.7"), i(DTYPE_INTEGER, 15), "BIGINT 12"},
        {varAnd, false, v_.text(DTYPE_CHAR, "1024"), i(DTYPE_UTINYINT, 200), "BIGINT UNSIGNED 0"},
        {varAnd, false, i(DTYPE_UTINYINT, 200), v_.text(DTYPE_VARCHAR, "1024"), "BIGINT UNSIGNED 0"},
        {varXor, false, v_.text(DTYPE_NVARCHAR, " 3 "), v_.text(DTYPE_CHAR, "5"), "BIGINT 6"},
        {varAnd, false, v_.text(DTYPE_CHAR, "   "), i(DTYPE_INTEGER, 10), "E209"},
        {varAnd, false, v_.text(DTYPE_VARCHAR, "x"), i(DTYPE_INTEGER, 10), "E8"},
        {varAnd, false, bitBytes("\x0F\x01"), bitBytes("\xFF"), "BIGINT 15"},
        {varOr, false, bitBytes("\x0F\x01"), bitBytes("\xFF"), "BIGINT 511"},
        {varXor, false, bitBytes("\x0F\x01"), bitBytes("\xFF"), "BIGINT 496"},
        {varXor, false, bitBytes(""), bitBytes("\xFF"), "BIGINT 255"},
        {varAnd, false, bitBytes(std::string(8, '\xFF')), bitBytes(std::string(8, '\xFF')), "BIGINT -1"},
        // past the eighth byte: combined too, a result that needs them does not fit BIGINT
        {varOr, false, bitBytes(nineBytes(1, 1)), bitBytes("\x02"), "E13"},
        {varXor, false, bitBytes(nineBytes(1, 1)), bitBytes(nineBytes(1, 2)), "E13"},
        {varXor, false, bitBytes(nineBytes(1, 3)), bitBytes(nineBytes(2, 3)), "BIGINT 3"},
        {varAnd, false, bitBytes(nineBytes(1, 1)), bitBytes(nineBytes(1, 1)), "E13"},
        {varAnd, false, bitBytes(nineBytes(5, 1)), bitBytes(nineBytes(3, 2)), "BIGINT 1"},
        {varAnd, false, bitBytes(nineBytes(7, 1)), bitBytes("\x0E"), "BIGINT 6"},
        {varOr, false, bitBytes("\x01"), i(DTYPE_INTEGER, 6), "BIGINT 7"},
        {varOr, false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2, 3, 4, 5)), i(DTYPE_UTINYINT, 0),
         "BIGINT UNSIGNED 20240102030405"},
        // the second dialect
        {varAnd, true, date, i(DTYPE_INTEGER, 255), "BIGINT UNSIGNED 3"},
        {varAnd, true, Values::number(55, -1), date, "BIGINT UNSIGNED 2"},
        {varAnd, true, Values::flt(1e19f), date, "BIGINT UNSIGNED 0"},
        {varXor, true, Values::flt(1e19f), date, "BIGINT UNSIGNED 9223372036875015939"},
        {varXor, true, date, Values::dbl(1e19), "BIGINT UNSIGNED 9999999999982491395"},
        {varOr, true, myHost_.inRowLob(DTYPE_CLOB, "4.9"), date, "BIGINT UNSIGNED 20240135"},
        {varOr, true, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2, 3, 4, 5)), Values::time(0),
         "BIGINT UNSIGNED 20240102030405"},
        {varAnd, false, date, i(DTYPE_INTEGER, 255), "E7"},
        {varAnd, false, v_.text(DTYPE_NCHAR, "1"), i(DTYPE_UTINYINT, 1), "E7"},
    };
    for (Case& c : cases) {
        VariantEnv* e = c.my ? myEnv() : env();
        // BIT operands take space on the work stack, so the level is compared after each row,
        // including those that fail once the bytes have been combined.
        const CodUint32 level = e->stack->pushOffset;
        EXPECT_EQ(run(c.op, e, c.left, c.right), c.expected) << show(c.left) << " , " << show(c.right);
        EXPECT_EQ(e->stack->pushOffset, level);
    }
}

// Covers two things the table cannot show: that a failed conversion leaves the text operand as it
// was, and exactly how much work stack two small BIT operands need.
TEST_F(OperTest, BitwiseTextOfBlanksAndAFullWorkStack)
{
    alignas(8) Variant blank = v_.text(DTYPE_CHAR, "   ");
    // Keeps the pointer and length, so the later checks compare the address itself and not the
    // characters.
    const CodText before = blank.vText;
    Variant ten = i(DTYPE_INTEGER, 10);
    Variant res;
    EXPECT_EQ(varAnd(env(), &blank, &ten, &res), -1);
    // The quoted string is empty although the operand holds three blanks: they are trimmed before
    // the text is read.
    expectError(ERR_CMM_INVALID_NUMBER, "invalid string '', reason: invalid binary string");
    // Trimming must work on a copy of the text descriptor; otherwise the caller's variant would be
    // shortened by a failed call.
    EXPECT_EQ(blank.vText.str, before.str);
    EXPECT_EQ(blank.vText.len, before.len);

    Variant a = v_.bits(3);
    Variant b = v_.bits(5);
    CodStack* stack = env()->stack;
    // Saved because the test overwrites the offset by hand and the environment needs its real
    // level back at the end.
    const CodUint32 level = stack->pushOffset;
    // The offset acts as the room still left. This operation asks for 12 bytes, so 11 is one too
    // few, and the failed push must leave the offset unchanged.
    stack->pushOffset = 11;
    EXPECT_EQ(varOr(env(), &a, &b, &res), -1);
    expectError(ERR_CMM_WORKSTACK_OVERFLOW, "work stack overflow, try to push 12 bytes");
    EXPECT_EQ(stack->pushOffset, 11u);
    // The smallest room that suffices: the push takes all 12 bytes, 3 OR 5 gives 7, and the offset
    // is back at 12 afterwards.
    stack->pushOffset = 12;
    ASSERT_EQ(varOr(env(), &a, &b, &res), 0);
    EXPECT_EQ(show(res), "BIGINT 7");
    EXPECT_EQ(stack->pushOffset, 12u);
    stack->pushOffset = level;
}

// Works on types alone, without values. The three deduction functions must agree, so one loop puts
// the same questions to each.
TEST_F(OperTest, BitwiseDeductionOfAnUnknownSideIsBigint)
{
    for (auto fn : {varGetAndDataType, varGetOrDataType, varGetXorDataType}) {
        // Starts from a value that none of the checks expect, so a function that returns 0 without
        // writing its result is noticed.
        DataType out = static_cast<DataType>(77);
        ASSERT_EQ(fn(env(), DTYPE_UNKNOWN, DTYPE_BOOL, &out), 0);
        EXPECT_EQ(out, DTYPE_BIGINT);
        ASSERT_EQ(fn(env(), DTYPE_SHORTTIME, DTYPE_UTINYINT, &out), 0);
        EXPECT_EQ(out, DTYPE_UBIGINT);
        // The flag that turns a BIGINT sum into a NUMBER must have no effect on bitwise operators:
        // two BIGINT operands stay BIGINT.
        env()->promoteNumber = COD_TRUE;
        ASSERT_EQ(fn(env(), DTYPE_BIGINT, DTYPE_BIGINT, &out), 0);
        EXPECT_EQ(out, DTYPE_BIGINT);
        env()->promoteNumber = COD_FALSE;
        EXPECT_EQ(fn(env(), DTYPE_FLOAT, DTYPE_FLOAT, &out), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_NO_OPERATOR_METHOD);
        // The failure just checked was expected, so its error state is cleared before the next
        // function is tried.
        codCleanError();
    }
    Variant t = Values::time(stamp(1970, 1, 1, 12, 34, 56));
    Variant u = i(DTYPE_UTINYINT, 255);
    // 123456 XOR 255 flips just the low byte, from 64 to 191, which gives 123392 + 191 = 123583.
    // The value comes back as BIGINT, while the deduction for this pair of types answers BIGINT
    // UNSIGNED.
    EXPECT_EQ(run(varXor, env(), t, u), "BIGINT 123583");
    DataType out;
    // The message names the operator and then the two types in operand order.
    EXPECT_EQ(varGetXorDataType(env(), DTYPE_FLOAT, DTYPE_NUMBER, &out), -1);
    expectError(ERR_CMM_NO_OPERATOR_METHOD, "no bitxor method for FLOAT NUMBER");
}
