// Multiplication: integer widths, BIGINT wrap or promotion, the unsigned checks, floating clean-up,
// times of day, intervals, the second dialect's images and varMulNeedPromoteNum.
#include <cmath>
#include <cstring>
#include <limits>

#include "infra/variant/oper_fixture.h"
#include "utils/oxi_interval.h"
#include "variant/var_oper_mul.h"

namespace {

using cmpvals::Values;
using civil::stamp;

}  // namespace

// Each row runs varMul once and compares the outcome as text: the type name and the value, or "E"
// and the error code. A NUMBER is written as a coefficient and a power of ten, so "NUMBER 225e-2"
// is 1.5 * 1.5 = 2.25. The integer rows take the extreme values to show the widening: -128 * -128
// is 16384, which needs a SMALLINT.
TEST_F(OperTest, MultiplicationEdgeCases)
{
    // In the second dialect this date counts as the number 20240101, so its product with the
    // TINYINT -1 is the BIGINT -20240101. The first dialect has no such product and answers E7.
    const CodInt64 day = stamp(2024, 1, 1);
    // The numeric image of this time is 103015.5. The half second shows which pairs keep the
    // fraction: times the TINYINT 2 it gives 206031, while times the UTINYINT 2 the fraction is
    // dropped first and 103015 * 2 gives 206030.
    const Variant time = Values::time(stamp(1970, 1, 1, 10, 30, 15, 500000));
    // The same half second in a full time stamp, whose image is 20240102030405.5. In the second
    // dialect an INTEGER or a DOUBLE 2 gives 40480204060811, but an unsigned 2 or the text "2"
    // gives 40480204060810.
    const Variant ts = Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2, 3, 4, 5, 500000));
    // Interval rows pin down truncation toward zero: 18 months * 0.1 is 1.8 and becomes 1, -0.1 *
    // 18 months becomes -1, and 10 * 0.25 in a day-to-second interval becomes 2.
    struct Case {
        bool my;
        // Decides what a BIGINT product does when it leaves 64 bits. INT64_MAX * 2 is 2^64 - 2,
        // which wraps to -2 with the flag off and is the NUMBER 18446744073709551614 with it on.
        bool promote;
        Variant left;
        Variant right;
        // A negative operand beside an unsigned one is refused even when the product would be 0,
        // so UTINYINT 0 * TINYINT -1 expects E12. The wrapped BIGINT by DATE row computes its text
        // in unsigned arithmetic, because signed overflow is undefined in C++.
        std::string expected;
    } cases[] = {
        {false, false, Values::integer(DTYPE_TINYINT, -128), Values::integer(DTYPE_TINYINT, -128), "SMALLINT 16384"},
        {false, false, Values::integer(DTYPE_SMALLINT, -32768), Values::integer(DTYPE_SMALLINT, -32768),
         "INTEGER 1073741824"},
        {false, false, Values::integer(DTYPE_INTEGER, INT32_MIN), Values::integer(DTYPE_INTEGER, INT32_MIN),
         "BIGINT 4611686018427387904"},
        {false, false, Values::integer(DTYPE_BIGINT, INT64_MAX), Values::integer(DTYPE_TINYINT, 2), "BIGINT -2"},
        {false, true, Values::integer(DTYPE_BIGINT, INT64_MAX), Values::integer(DTYPE_TINYINT, 2),
         "NUMBER 18446744073709551614"},
        {false, true, Values::integer(DTYPE_BIGINT, INT64_MIN), Values::integer(DTYPE_BIGINT, INT64_MIN),
         "NUMBER 85070591730234615865843651857942052864"},
        {false, false, Values::integer(DTYPE_UTINYINT, 0), Values::integer(DTYPE_TINYINT, -1), "E12"},
        {false, false, Values::integer(DTYPE_UTINYINT, 5), Values::integer(DTYPE_TINYINT, 0), "INT UNSIGNED 0"},
        {false, false, Values::integer(DTYPE_USMALLINT, 65535), Values::integer(DTYPE_USMALLINT, 65535),
         "INT UNSIGNED 4294836225"},
        {false, false, Values::ubig(4294967296ull), Values::integer(DTYPE_UINTEGER, 4294967295u),
         "BIGINT UNSIGNED 18446744069414584320"},
        {false, false, Values::ubig(4294967296ull), Values::ubig(4294967296ull), "E12"},
        {false, false, Values::ubig(1ull << 63), Values::integer(DTYPE_UTINYINT, 2), "E12"},
        {false, false, Values::ubig(0), Values::ubig(UINT64_MAX), "BIGINT UNSIGNED 0"},
        {false, false, Values::ubig(UINT64_MAX), Values::integer(DTYPE_UTINYINT, 1),
         "BIGINT UNSIGNED 18446744073709551615"},
        {false, false, Values::integer(DTYPE_BIGINT, -1), Values::ubig(0), "E12"},
        {false, false, Values::ubig(3), Values::integer(DTYPE_INTEGER, 5), "BIGINT UNSIGNED 15"},
        {false, false, Values::flt(1.5f), Values::integer(DTYPE_INTEGER, 2), "FLOAT 3"},
        {false, false, Values::dbl(1e308), Values::dbl(10), "DOUBLE inf"},
        {false, false, Values::number(15, -1), Values::number(15, -1), "NUMBER 225e-2"},
        {false, false, Values::integer(DTYPE_UBIGINT, 3), Values::number(5, -1), "NUMBER 15e-1"},
        {false, false, v_.text(DTYPE_VARCHAR, "2.5"), Values::integer(DTYPE_INTEGER, 2), "NUMBER 5"},
        {false, false, v_.text(DTYPE_NCHAR, "2"), Values::flt(1.25f), "FLOAT 2.5"},
        {false, false, time, Values::integer(DTYPE_TINYINT, 2), "NUMBER 206031"},
        {false, false, time, Values::integer(DTYPE_UTINYINT, 2), "BIGINT UNSIGNED 206030"},
        {false, false, Values::integer(DTYPE_UTINYINT, 2), time, "BIGINT UNSIGNED 206030"},
        {false, false, time, Values::dbl(2), "DOUBLE 206031"},
        {false, false, time, v_.text(DTYPE_CHAR, "2"), "DOUBLE 206031"},
        {false, false, ts, Values::integer(DTYPE_UTINYINT, 2), "BIGINT UNSIGNED 40480204060810"},
        {true, false, ts, Values::integer(DTYPE_UTINYINT, 2), "BIGINT UNSIGNED 40480204060810"},
        {false, false, Values::ym(18), Values::number(15, -1), "INTERVAL YEAR TO MONTH 27"},
        {false, false, Values::ym(18), Values::number(1, -1), "INTERVAL YEAR TO MONTH 1"},
        {false, false, Values::number(1, -1, true), Values::ym(18), "INTERVAL YEAR TO MONTH -1"},
        {false, false, Values::dsi(10), Values::dbl(0.25), "INTERVAL DAY TO SECOND 2"},
        {false, false, Values::integer(DTYPE_INTEGER, 3), Values::dsi(10), "INTERVAL DAY TO SECOND 30"},
        {false, false, Values::ym(COD_YM_INTERVAL_MAX), Values::integer(DTYPE_INTEGER, 2), "E8"},
        {false, false, Values::ym(1), Values::dbl(std::nan("")), "E8"},
        {false, false, Values::ym(1), Values::dbl(INFINITY), "E12"},
        // the second dialect
        {true, false, Values::stamp(DTYPE_DATE, day), Values::stamp(DTYPE_DATE, day), "BIGINT 409661688490201"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::integer(DTYPE_TINYINT, -1), "BIGINT -20240101"},
        {true, false, Values::integer(DTYPE_BIGINT, INT64_MAX), Values::stamp(DTYPE_DATE, day),
         "BIGINT " + std::to_string(static_cast<CodInt64>(static_cast<CodUint64>(INT64_MAX) * 20240101u))},
        {true, true, Values::integer(DTYPE_BIGINT, 2), Values::stamp(DTYPE_DATE, day), "NUMBER 40480202"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::integer(DTYPE_UTINYINT, 2), "BIGINT UNSIGNED 40480202"},
        {true, false, v_.bits(2), Values::stamp(DTYPE_DATE, day), "BIGINT UNSIGNED 40480202"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::flt(0.5f), "DOUBLE 10120050.5"},
        {true, false, Values::number(5, -1), Values::stamp(DTYPE_DATE, day), "NUMBER 101200505e-1"},
        {true, false, Values::stamp(DTYPE_DATE, day), v_.text(DTYPE_VARCHAR, "0.5"), "DOUBLE 10120050.5"},
        {true, false, myHost_.inRowLob(DTYPE_CLOB, "2"), Values::stamp(DTYPE_DATE, day), "DOUBLE 40480202"},
        {true, false, Values::stamp(DTYPE_DATE, day), time, "NUMBER 20850441245655e-1"},
        {true, false, ts, Values::integer(DTYPE_INTEGER, 2), "NUMBER 40480204060811"},
        {true, false, ts, Values::dbl(2), "DOUBLE 40480204060811"},
        {true, false, v_.text(DTYPE_VARCHAR, "2"), ts, "DOUBLE 40480204060810"},
        {true, false, v_.raw("2.5"), Values::integer(DTYPE_INTEGER, 2), "DOUBLE 5"},
        {true, false, v_.raw("2"), myHost_.inRowLob(DTYPE_BLOB, "3"), "DOUBLE 6"},
        {true, false, myHost_.inRowLob(DTYPE_CLOB, "3"), v_.raw("2"), "DOUBLE 6"},
        {false, false, Values::stamp(DTYPE_DATE, day), Values::integer(DTYPE_INTEGER, 1), "E7"},
    };
    for (Case& c : cases) {
        // The flag is set on the environment the row will use, and that environment serves later
        // rows too, hence the reset at the end of the loop body.
        VariantEnv* e = c.my ? myEnv() : env();
        e->promoteNumber = c.promote;
        // The operator has to leave the environment's stack at the level where it found it, also
        // for the rows that end in an error.
        const CodUint32 level = e->stack->pushOffset;
        EXPECT_EQ(run(varMul, e, c.left, c.right), c.expected) << show(c.left) << " * " << show(c.right);
        EXPECT_EQ(e->stack->pushOffset, level);
        e->promoteNumber = COD_FALSE;
    }
}

// Zero is stored as +0 and NaN as the canonical quiet NaN; infinities pass.
TEST_F(OperTest, FloatingProductsAreCleanedUp)
{
    // FLOAT with INTEGER yields a FLOAT, so the first product, -0 * 5, is read from vFloat.
    Variant res;
    Variant a = Values::flt(-0.0f);
    Variant b = Values::integer(DTYPE_INTEGER, 5);
    ASSERT_EQ(varMul(env(), &a, &b, &res), 0);
    // The sign bit is tested because -0 and +0 compare as equal, so a plain comparison with 0
    // would pass for both.
    EXPECT_FALSE(std::signbit(res.vFloat));
    // Infinity times zero has no value, so the product is a NaN. Its bits are copied out below
    // because a NaN compares unequal even to itself.
    a = Values::dbl(INFINITY);
    b = Values::dbl(0);
    ASSERT_EQ(varMul(env(), &a, &b, &res), 0);
    CodUint64 bits;
    memcpy(&bits, &res.vDouble, 8);
    EXPECT_EQ(bits, 0x7FF8000000000000ull);
    // The raw IEEE product of -1 and 0 is -0, so a clear sign bit proves that the DOUBLE path
    // cleans zeros as the FLOAT path does.
    a = Values::dbl(-1);
    b = Values::dbl(0);
    ASSERT_EQ(varMul(env(), &a, &b, &res), 0);
    EXPECT_FALSE(std::signbit(res.vDouble));
    // The FLOAT counterpart of the NaN check, with the 32-bit pattern.
    a = Values::flt(-INFINITY);
    b = Values::flt(0);
    ASSERT_EQ(varMul(env(), &a, &b, &res), 0);
    CodUint32 fbits;
    memcpy(&fbits, &res.vFloat, 4);
    EXPECT_EQ(fbits, 0x7FC00000u);
    // a time's double image with a DOUBLE is not cleaned: -0 stays
    a = Values::time(0);
    b = Values::dbl(-1);
    ASSERT_EQ(varMul(env(), &a, &b, &res), 0);
    EXPECT_TRUE(std::signbit(res.vDouble));
}

TEST_F(OperTest, MultiplicationTagsTheRightOperandForTextThatIsNotANumber)
{
    Variant x = v_.text(DTYPE_VARCHAR, "x");
    Variant one = Values::integer(DTYPE_INTEGER, 1);
    Variant ym = Values::ym(18);
    Variant res;
    // The bad text stands on either side of an INTEGER and of an interval, and all four pairs
    // share one expectation. The text with a DOUBLE is passed separately because its last argument
    // differs.
    expectFailures(varMul, {{&x, &one}, {&one, &x}, {&ym, &x}, {&x, &ym}}, true);
    Variant d = Values::dbl(1);
    expectFailures(varMul, {{&x, &d}}, false);
    // 2^32 * 2^32 is 2^64, one more than UINT64_MAX. The same product is an E12 row in the edge
    // case table; here the named code and the message are checked as well.
    Variant a = Values::ubig(1ull << 32);
    Variant b = Values::ubig(1ull << 32);
    EXPECT_EQ(varMul(env(), &a, &b, &res), -1);
    expectError(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
}

// The unsigned product's overflow test against the exact product, around 2^64.
TEST_F(OperTest, UnsignedProductsFailExactlyAboveSixtyFourBits)
{
    // The values sit where products meet the limit. 4294967295 * 4294967297 and 3 *
    // 6148914691236517205 are both exactly 2^64 - 1 and fit, while 4294967296 squared is 2^64 and
    // fails. The nested loops run each pair in both orders.
    const CodUint64 values[] = {0, 1, 2, 3, 4294967295ull, 4294967296ull, 4294967297ull, 6148914691236517205ull,
                                (1ull << 63) - 1, 1ull << 63, UINT64_MAX};
    for (CodUint64 x : values) {
        for (CodUint64 y : values) {
            Variant a = Values::ubig(x);
            Variant b = Values::ubig(y);
            // One factor is widened before the multiplication, otherwise the product would already
            // be cut to 64 bits. The largest, (2^64 - 1) squared, still fits into 128 bits.
            const unsigned __int128 exact = static_cast<unsigned __int128>(x) * y;
            // The 64-bit x * y is used just where the exact product fits, so it cannot have
            // wrapped.
            const std::string expected = exact > UINT64_MAX ? "E12" : "BIGINT UNSIGNED " + std::to_string(x * y);
            EXPECT_EQ(run(varMul, env(), a, b), expected) << x << " * " << y;
        }
    }
}

// The answer depends on the two types and the dialect, not on promoteNumber: each cell is asked
// with the flag off and on and must answer alike.
TEST_F(OperTest, MulNeedPromoteNumAnswersFromTheCellWhateverTheEnvironment)
{
    struct Case {
        bool my;
        DataType left;
        DataType right;
        bool promote;
        // A cell without promotion reports DTYPE_UNKNOWN here, so the output is written in that
        // case too.
        DataType type;
    } cases[] = {
        {false, DTYPE_BIGINT, DTYPE_TINYINT, true, DTYPE_NUMBER},
        {false, DTYPE_FLOAT, DTYPE_FLOAT, false, DTYPE_UNKNOWN},
        {false, DTYPE_TINYINT, DTYPE_UNKNOWN, false, DTYPE_UNKNOWN},
        {false, DTYPE_UNKNOWN, DTYPE_BOOL, false, DTYPE_UNKNOWN},
        {true, DTYPE_TIMESTAMP, DTYPE_INTEGER, true, DTYPE_NUMBER},
        {true, DTYPE_BIGINT, DTYPE_DATE, false, DTYPE_UNKNOWN},
    };
    for (const Case& c : cases) {
        for (CodBool flag : {COD_FALSE, COD_TRUE}) {
            VariantEnv* e = c.my ? myEnv() : env();
            e->promoteNumber = flag;
            // Both outputs start with values no row expects. A promote left at 7 would read as
            // true in the rows that expect false, and a type left at 77 fails in every row.
            CodBool promote = 7;
            DataType type = static_cast<DataType>(77);
            ASSERT_EQ(varMulNeedPromoteNum(e, c.left, c.right, &promote, &type), 0);
            EXPECT_EQ(promote != 0, c.promote) << c.left << "," << c.right;
            EXPECT_EQ(type, c.type) << c.left << "," << c.right;
            e->promoteNumber = COD_FALSE;
        }
    }
    // The first dialect has no product of two dates, so the query fails with the same kind of
    // error as a multiplication would.
    CodBool promote;
    DataType type;
    EXPECT_EQ(varMulNeedPromoteNum(env(), DTYPE_DATE, DTYPE_DATE, &promote, &type), -1);
    expectError(ERR_CMM_NO_OPERATOR_METHOD, "no mul method for DATE DATE");
    DataType out;
    // With the flag off the reported type is BIGINT, yet varMul below returns a NUMBER for the
    // same pair of types. The image of the stamp is 20240102000000, written as 20240102e6.
    ASSERT_EQ(varGetMulDataType(myEnv(), DTYPE_TIMESTAMP, DTYPE_INTEGER, &out), 0);
    EXPECT_EQ(out, DTYPE_BIGINT);
    Variant ts = Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2));
    Variant i = Values::integer(DTYPE_INTEGER, 1);
    EXPECT_EQ(run(varMul, myEnv(), ts, i), "NUMBER 20240102e6");
}

TEST_F(OperTest, DecimalProductsMatchTheDecimalOracle)
{
    // The result must be exactly 10, so a run that returns another figure, such as 0, fails too.
    EXPECT_EQ(checkOracle("mul", varMul), 10);
}
