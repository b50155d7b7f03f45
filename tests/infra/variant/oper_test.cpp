// The operator framework: the NULL rule of the entries, error 7, the type-deduction procedures,
// and every filled cell evaluated once to the type it is deduced as.
#include <cstddef>
#include <map>
#include <set>
#include <tuple>

#include "error/oxi_oxs_errors.h"
#include "infra/variant/oper_fixture.h"
#include "utils/oxi_date_calc.h"
#include "variant/var_conv_datetime.h"
#include "variant/var_oper_add.h"
#include "variant/var_oper_bit.h"
#include "variant/var_oper_div.h"
#include "variant/var_oper_mod.h"
#include "variant/var_oper_mul.h"
#include "variant/var_oper_neg.h"
#include "variant/var_oper_sub.h"

namespace {

using cmpvals::Values;

// One row describes an operator to the tests that run over the whole family: its name for failure
// messages and exception keys, its method table, and the entry that evaluates it. The table is
// held by pointer and indexed by dialect (0 or 1), then left type, then right type, each type id
// being 0 to 40.
struct Table {
    const char* name;
    const VariantOperator* const (*cells)[2][41][41];
    Entry entry;
    // Where this is false, a cell's second type has no effect on the deduced type, whatever the
    // environment's flag says.
    bool promotes; // the deduction takes resultType2 under promoteNumber
    bool binary;   // the NULL rule of the binary entries (ROUND has its own)
};

// The names are also the first part of the keys in the exception lists of
// EveryCellWritesItsDeducedType, so renaming a row here means renaming its keys there. An operator
// added here is at once covered by the NULL test, the cell test and the alignment test.
const Table kTables[] = {
    {"add", &gAddOpers, varAdd, true, true},
    {"div", &gDivOpers, varDiv, false, true},
    {"divtrunc", &gDivTruncOpers, varDivTrunc, false, true},
    {"sub", &gSubOpers, varSub, true, true},
    {"mul", &gMulOpers, varMul, true, true},
    {"mod", &gModOpers, varMod, true, true},
    {"and", &gAndOpers, varAnd, false, true},
    {"or", &gOrOpers, varOr, false, true},
    {"xor", &gXorOpers, varXor, false, true},
    {"round", &gRoundOper, varRoundNumber, false, false},
};

// Relies on the unsigned integer ids being contiguous. The exception loop for the bitwise
// operators walks the same range, so a type put between the two bounds changes both.
bool isUnsignedId(unsigned t)
{
    return t >= DTYPE_UTINYINT && t <= DTYPE_UBIGINT;
}

}  // namespace

// The result takes the left operand's type even when only the right one is NULL: INTEGER 1 with a
// NUMBER NULL gives INTEGER NULL. The rule has to be applied before the method lookup, since
// BOOLEAN with INTEGER has no method and would otherwise end in error 7.
TEST_F(OperTest, EitherOperandNullGivesNullOfTheLeftType)
{
    for (const Table& t : kTables) {
        if (!t.binary) {
            continue;
        }
        // The cases are built anew for each operator, so no entry sees operands that an earlier
        // entry was handed.
        struct Case {
            Variant left;
            Variant right;
            const char* expected;
        } cases[] = {
            {Values::null(DTYPE_NUMBER), Values::integer(DTYPE_INTEGER, 1), "NUMBER NULL"},
            {Values::integer(DTYPE_INTEGER, 1), Values::null(DTYPE_NUMBER), "INTEGER NULL"},
            {Values::null(DTYPE_INTEGER), Values::null(DTYPE_NUMBER), "INTEGER NULL"},
            // no method for BOOLEAN, nor for an id above 40, still NULL without an error
            {Values::null(DTYPE_BOOL), Values::integer(DTYPE_INTEGER, 1), "BOOLEAN NULL"},
            {Values::null(DTYPE_RECORD), Values::integer(DTYPE_INTEGER, 1), "RECORD NULL"},
            {Values::integer(DTYPE_BOOL, 1), Values::null(DTYPE_CLOB), "BOOLEAN NULL"},
        };
        for (Case& c : cases) {
            Variant res;
            // The pattern makes a field the entry leaves unwritten visible. The value area must
            // read 0 afterwards, so a NULL result has to clear its value and not merely set the
            // flag.
            memset(&res, 0xA5, sizeof res);
            ASSERT_EQ(t.entry(env(), &c.left, &c.right, &res), 0) << t.name;
            EXPECT_EQ(show(res), c.expected) << t.name;
            EXPECT_EQ(res.vInt64, 0) << t.name;
            EXPECT_EQ(codGetErrorCode(), 0);
        }
    }
}

// Each failing pair must name both operand types in the order they were given. Ids without an
// ordinary type still get a name: 41 is shown as DTYPE_INVALID and the unknown type as a dash.
// Truncating division reports itself as div, as plain division does.
TEST_F(OperTest, PairsWithoutCellAreErrorSevenWithTheCataloguesNames)
{
    struct Case {
        Entry entry;
        // The environment is part of the case because the dialect decides whether a cell exists: a
        // time stamp with time zone plus an INTEGER has an add method in the first dialect and
        // none in the second.
        VariantEnv* env;
        Variant left;
        Variant right;
        const char* message;
    } cases[] = {
        {varAdd, env(), Values::integer(DTYPE_BOOL, 1), Values::integer(DTYPE_INTEGER, 1),
         "no add method for BOOLEAN INTEGER"},
        {varAdd, env(), Values::typed(DTYPE_RECORD), Values::number(1), "no add method for RECORD NUMBER"},
        {varSub, env(), Values::typed(DTYPE_RECORD), Values::number(1), "no sub method for RECORD NUMBER"},
        {varAdd, env(), Values::number(1), Values::typed(41), "no add method for NUMBER DTYPE_INVALID"},
        {varAdd, env(), Values::stamp(DTYPE_DATE, 0), Values::stamp(DTYPE_DATE, 0), "no add method for DATE DATE"},
        {varAdd, myEnv(), Values::zoned(0, 0), Values::integer(DTYPE_INTEGER, 1),
         "no add method for TIMESTAMP WITH TIME ZONE INTEGER"},
        {varDiv, env(), Values::ym(1), Values::ym(1), "no div method for INTERVAL YEAR TO MONTH INTERVAL YEAR TO MONTH"},
        {varDivTrunc, env(), Values::ym(1), Values::integer(DTYPE_INTEGER, 1),
         "no div method for INTERVAL YEAR TO MONTH INTEGER"},
        {varDiv, env(), Values::typed(DTYPE_UNKNOWN), Values::number(1), "no div method for - NUMBER"},
    };
    for (Case& c : cases) {
        // The tag is cleared first so that the check after the call shows that the entry did not
        // set it.
        gErrorInfo.operTag = static_cast<CodOperErrorTag>(0);
        Variant res;
        EXPECT_EQ(c.entry(c.env, &c.left, &c.right, &res), -1) << c.message;
        EXPECT_EQ(static_cast<int>(gErrorInfo.operTag), 0) << c.message;
        expectError(ERR_CMM_NO_OPERATOR_METHOD, c.message);
    }
}

// The lookups must check the ids before indexing: 41, 247 and 255 lie outside the 41 by 41 table
// and have to give null instead of a read past its end. The comparisons with literal indices pin
// the layout, dialect first, then left, then right, so a change in the numbering of the types
// shows up here.
TEST_F(OperTest, CellLookupIsNullAboveFortyAndPerDialect)
{
    EXPECT_EQ(varGetAddOper(COMPAT_MODE_ZORVEL, DTYPE_NUMBER, static_cast<DataType>(41)), nullptr);
    EXPECT_EQ(varGetDivOper(COMPAT_MODE_ZORVEL, static_cast<DataType>(247), DTYPE_NUMBER), nullptr);
    EXPECT_EQ(varGetDivTruncOper(COMPAT_MODE_MYSQL, DTYPE_INTEGER, static_cast<DataType>(255)), nullptr);
    EXPECT_EQ(varGetAddOper(COMPAT_MODE_ZORVEL, DTYPE_TIMESTAMP_TZ, DTYPE_INTEGER), gAddOpers[0][18][4]);
    EXPECT_NE(varGetAddOper(COMPAT_MODE_ZORVEL, DTYPE_TIMESTAMP_TZ, DTYPE_INTEGER), nullptr);
    EXPECT_EQ(varGetAddOper(COMPAT_MODE_MYSQL, DTYPE_TIMESTAMP_TZ, DTYPE_INTEGER), nullptr);
    EXPECT_EQ(varGetDivOper(COMPAT_MODE_MYSQL, DTYPE_DATE, DTYPE_TIMESTAMP), gDivOpers[1][13][16]);
}

// An unknown type on either side gives an unknown result without a lookup error, even beside
// BOOLEAN or the id 99. Otherwise the cell decides: INTEGER plus BIGINT is BIGINT, or NUMBER under
// promoteNumber, while INTEGER plus INTEGER only rises to BIGINT. The divisions keep the first
// type with the flag on, as DATE by TIMESTAMP shows with BIGINT.
TEST_F(OperTest, DataTypeDeductionTakesTheSecondTypeOnlyWhereTheOperatorPromotes)
{
    struct Case {
        // The three deduction procedures share this signature, so one loop can run them all.
        CodResult (*fn)(VariantEnv*, DataType, DataType, DataType*);
        bool my;
        bool promote;
        DataType left;
        DataType right;
        DataType expected;
    } cases[] = {
        {varGetAddDataType, false, false, DTYPE_UNKNOWN, DTYPE_NUMBER, DTYPE_UNKNOWN},
        {varGetAddDataType, false, false, DTYPE_BOOL, DTYPE_UNKNOWN, DTYPE_UNKNOWN},
        {varGetAddDataType, false, false, DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_BIGINT},
        {varGetAddDataType, false, true, DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_NUMBER},
        {varGetAddDataType, true, true, DTYPE_DATE, DTYPE_BIGINT, DTYPE_NUMBER},
        {varGetAddDataType, false, true, DTYPE_INTEGER, DTYPE_INTEGER, DTYPE_BIGINT},
        {varGetDivDataType, true, true, DTYPE_DATE, DTYPE_TIMESTAMP, DTYPE_BIGINT},
        {varGetDivDataType, false, false, DTYPE_UNKNOWN, static_cast<DataType>(99), DTYPE_UNKNOWN},
        {varGetDivTruncDataType, false, true, DTYPE_FLOAT, DTYPE_SHORTTIME, DTYPE_FLOAT},
        {varGetDivTruncDataType, false, false, DTYPE_YM_INTERVAL, DTYPE_YM_INTERVAL, DTYPE_BIGINT},
    };
    for (const Case& c : cases) {
        VariantEnv* e = c.my ? myEnv() : env();
        e->promoteNumber = c.promote;
        // The value 77 is the expected type of no case, so a procedure that returns 0 without
        // writing its result is caught.
        DataType out = static_cast<DataType>(77);
        EXPECT_EQ(c.fn(e, c.left, c.right, &out), 0) << c.left << "," << c.right;
        EXPECT_EQ(out, c.expected) << c.left << "," << c.right;
        // The environment belongs to the fixture and is shared by the cases, so the flag is put
        // back before the next one and before the failing calls below.
        e->promoteNumber = COD_FALSE;
    }
    // A failed deduction must leave the caller's type as it was. The one variable goes through
    // both failing calls and is still 77 at the end.
    DataType out = static_cast<DataType>(77);
    EXPECT_EQ(varGetDivTruncDataType(env(), DTYPE_YM_INTERVAL, DTYPE_INTEGER, &out), -1);
    expectError(ERR_CMM_NO_OPERATOR_METHOD, "no div method for INTERVAL YEAR TO MONTH INTEGER");
    // An id above 40 is an error here with the same code as a missing cell, unlike in the conclude
    // procedures, which report such an id with an error of their own.
    EXPECT_EQ(varGetAddDataType(env(), static_cast<DataType>(247), DTYPE_NUMBER, &out), -1);
    expectError(ERR_CMM_NO_OPERATOR_METHOD, "no add method for RECORD NUMBER");
    EXPECT_EQ(out, 77);
}

// Two refusals are told apart: the id 41 is turned down as an invalid user-defined type value,
// while BOOLEAN is a valid id that merely has no cell and gives error 7. Neither may touch the
// output.
TEST_F(OperTest, ConcludeWritesOnlyTheTypeAndRefusesIdsAboveForty)
{
    TypeDesc l{};
    TypeDesc r{};
    TypeDesc out;
    // Filling the whole descriptor with a known byte lets memcmp find a write to any part of it,
    // not only to the type.
    memset(&out, 0x5C, sizeof out);
    const TypeDesc before = out;
    l.type = 41;
    r.type = DTYPE_NUMBER;
    EXPECT_EQ(varConcludeAddTypeDesc(env(), &l, &r, &out), -1);
    expectError(ERR_PL_INVALID_UDT_VALUE, "invalid user define type value in compare");
    EXPECT_EQ(memcmp(&out, &before, sizeof out), 0);
    l.type = DTYPE_BOOL;
    EXPECT_EQ(varConcludeDivTypeDesc(env(), &l, &r, &out), -1);
    expectError(ERR_CMM_NO_OPERATOR_METHOD, "no div method for BOOLEAN NUMBER");
    EXPECT_EQ(memcmp(&out, &before, sizeof out), 0);

    l.type = DTYPE_BIGINT;
    r.type = DTYPE_TINYINT;
    // With the flag on, BIGINT plus TINYINT is concluded as the cell's second type, NUMBER. The
    // same pair is NUMBER for the division, which does not look at the flag.
    env()->promoteNumber = COD_TRUE;
    ASSERT_EQ(varConcludeAddTypeDesc(env(), &l, &r, &out), 0);
    EXPECT_EQ(out.type, DTYPE_NUMBER);
    // Putting the old type back into a copy removes the one permitted change, so the remaining
    // bytes must equal the pattern.
    TypeDesc rest = out;
    rest.type = before.type;
    EXPECT_EQ(memcmp(&rest, &before, sizeof out), 0) << "only the type is written";
    ASSERT_EQ(varConcludeDivTypeDesc(env(), &l, &r, &out), 0);
    EXPECT_EQ(out.type, DTYPE_NUMBER);
    env()->promoteNumber = COD_FALSE;
}

// This is the deduction run backwards: from one operand type, its side and the wanted result, find
// the other operand's type. An unknown target accepts any partner that has a cell, so INTEGER
// gives TINYINT, the lowest one. An unknown source gives the target itself, or VARCHAR when the
// target is unknown too. INTEGER plus BIGINT can be promoted to NUMBER, yet INTEGER is not offered
// as BIGINT's partner for NUMBER.
TEST_F(OperTest, RededuceFindsTheLowestPartnerByResultType)
{
    struct Case {
        // The procedures return nothing, so an unknown output is their way of saying that no
        // partner exists, as for BOOLEAN or the id 41.
        void (*fn)(const VariantEnv*, DataType, CodBool, DataType, DataType*);
        bool my;
        DataType src;
        // True when src is the left operand, so that the search runs over right operands: an
        // interval of years and months on the left of a division stays such an interval with
        // TINYINT on the right.
        bool isLeft;
        DataType target;
        DataType expected;
    } cases[] = {
        {varRededuceAddDataType, false, DTYPE_UNKNOWN, true, DTYPE_UNKNOWN, DTYPE_VARCHAR},
        {varRededuceAddDataType, false, DTYPE_UNKNOWN, false, DTYPE_DATE, DTYPE_DATE},
        {varRededuceAddDataType, false, DTYPE_INTEGER, true, DTYPE_NUMBER, DTYPE_NUMBER},
        {varRededuceAddDataType, false, DTYPE_INTEGER, true, DTYPE_UNKNOWN, DTYPE_TINYINT},
        // resultType2 is never compared: no partner of INTEGER gives NUMBER through BIGINT
        {varRededuceAddDataType, false, DTYPE_BIGINT, false, DTYPE_NUMBER, DTYPE_NUMBER},
        {varRededuceAddDataType, false, DTYPE_DATE, true, DTYPE_TIMESTAMP, DTYPE_SHORTTIME},
        {varRededuceAddDataType, true, DTYPE_DATE, true, DTYPE_BIGINT, DTYPE_TINYINT},
        {varRededuceAddDataType, false, DTYPE_BOOL, true, DTYPE_UNKNOWN, DTYPE_UNKNOWN},
        {varRededuceAddDataType, false, static_cast<DataType>(41), true, DTYPE_UNKNOWN, DTYPE_UNKNOWN},
        {varRededuceDivDataType, false, DTYPE_YM_INTERVAL, true, DTYPE_YM_INTERVAL, DTYPE_TINYINT},
        {varRededuceDivDataType, true, DTYPE_TIMESTAMP, false, DTYPE_DOUBLE, DTYPE_FLOAT},
    };
    for (const Case& c : cases) {
        DataType out = static_cast<DataType>(77);
        c.fn(c.my ? myEnv() : env(), c.src, c.isLeft, c.target, &out);
        EXPECT_EQ(out, c.expected) << c.src << " " << c.target;
    }
}

// Every filled cell once, with operands no procedure refuses: the written type is the deduced one
// except where the tables say the value differs.
TEST_F(OperTest, EveryCellWritesItsDeducedType)
{
    using Key = std::tuple<std::string, unsigned, unsigned, unsigned>;
    // Says in which of the two passes an exception holds. In the other pass the written type must
    // equal the deduced one like that of any unlisted cell.
    enum When { kAlways, kPromoted, kUnpromoted }; // the environment's promoteNumber
    // The type is the one evaluation really writes, not the deduced one, which is taken from the
    // cell during the test.
    struct Differs {
        unsigned type;
        When when;
    };
    // Keys are operator, dialect, left type and right type. The rows for divtrunc are listed under
    // dialect 0 only and stand for both dialects, because the lookup below replaces the mode by 0
    // for that operator.
    std::map<Key, Differs> valueDiffers = {
        {{"divtrunc", 0, DTYPE_FLOAT, DTYPE_SHORTTIME}, {DTYPE_DOUBLE, kAlways}},
        {{"divtrunc", 0, DTYPE_SHORTTIME, DTYPE_FLOAT}, {DTYPE_DOUBLE, kAlways}},
        {{"divtrunc", 0, DTYPE_SHORTTIME, DTYPE_CHAR}, {DTYPE_DOUBLE, kAlways}},
        {{"divtrunc", 0, DTYPE_SHORTTIME, DTYPE_VARCHAR}, {DTYPE_DOUBLE, kAlways}},
        {{"divtrunc", 0, DTYPE_SHORTTIME, DTYPE_NCHAR}, {DTYPE_DOUBLE, kAlways}},
        {{"divtrunc", 0, DTYPE_SHORTTIME, DTYPE_NVARCHAR}, {DTYPE_DOUBLE, kAlways}},
        {{"divtrunc", 0, DTYPE_CHAR, DTYPE_SHORTTIME}, {DTYPE_DOUBLE, kAlways}},
        {{"divtrunc", 0, DTYPE_VARCHAR, DTYPE_SHORTTIME}, {DTYPE_DOUBLE, kAlways}},
        {{"divtrunc", 0, DTYPE_NCHAR, DTYPE_SHORTTIME}, {DTYPE_DOUBLE, kAlways}},
        {{"divtrunc", 0, DTYPE_NVARCHAR, DTYPE_SHORTTIME}, {DTYPE_DOUBLE, kAlways}},
        {{"div", 1, DTYPE_DATE, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kAlways}},
        // ROUND declares DOUBLE for floating values and evaluates NUMBER, and a BIGINT under
        // promoteNumber, without a second type
        {{"round", 0, DTYPE_FLOAT, DTYPE_INTEGER}, {DTYPE_NUMBER, kAlways}},
        {{"round", 1, DTYPE_FLOAT, DTYPE_INTEGER}, {DTYPE_NUMBER, kAlways}},
        {{"round", 0, DTYPE_DOUBLE, DTYPE_INTEGER}, {DTYPE_NUMBER, kAlways}},
        {{"round", 1, DTYPE_DOUBLE, DTYPE_INTEGER}, {DTYPE_NUMBER, kAlways}},
        {{"round", 0, DTYPE_BIGINT, DTYPE_INTEGER}, {DTYPE_NUMBER, kPromoted}},
        {{"round", 1, DTYPE_BIGINT, DTYPE_INTEGER}, {DTYPE_NUMBER, kPromoted}},
        // the second dialect's products with a time stamp or of a DATE and a time are NUMBER
        // though deduced BIGINT; BIGINT with DATE is deduced BIGINT and NUMBER under promoteNumber
        {{"mul", 1, DTYPE_TINYINT, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_SMALLINT, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_INTEGER, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_BIGINT, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_TIMESTAMP, DTYPE_TINYINT}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_TIMESTAMP, DTYPE_SMALLINT}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_TIMESTAMP, DTYPE_INTEGER}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_TIMESTAMP, DTYPE_BIGINT}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_TIMESTAMP, DTYPE_DATE}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_TIMESTAMP, DTYPE_SHORTTIME}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_TIMESTAMP, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_DATE, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_SHORTTIME, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_DATE, DTYPE_SHORTTIME}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_SHORTTIME, DTYPE_DATE}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mul", 1, DTYPE_BIGINT, DTYPE_DATE}, {DTYPE_NUMBER, kPromoted}},
        {{"mul", 1, DTYPE_DATE, DTYPE_BIGINT}, {DTYPE_NUMBER, kPromoted}},
        // the same for the second dialect's remainders, and BIT with DATE as BIGINT with DATE
        {{"mod", 1, DTYPE_TINYINT, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_SMALLINT, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_INTEGER, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_BIGINT, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_TIMESTAMP, DTYPE_TINYINT}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_TIMESTAMP, DTYPE_SMALLINT}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_TIMESTAMP, DTYPE_INTEGER}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_TIMESTAMP, DTYPE_BIGINT}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_TIMESTAMP, DTYPE_DATE}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_TIMESTAMP, DTYPE_SHORTTIME}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_TIMESTAMP, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_DATE, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_SHORTTIME, DTYPE_TIMESTAMP}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_DATE, DTYPE_SHORTTIME}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_SHORTTIME, DTYPE_DATE}, {DTYPE_NUMBER, kUnpromoted}},
        {{"mod", 1, DTYPE_BIGINT, DTYPE_DATE}, {DTYPE_NUMBER, kPromoted}},
        {{"mod", 1, DTYPE_DATE, DTYPE_BIGINT}, {DTYPE_NUMBER, kPromoted}},
        {{"mod", 1, DTYPE_BIT, DTYPE_DATE}, {DTYPE_NUMBER, kPromoted}},
        {{"mod", 1, DTYPE_DATE, DTYPE_BIT}, {DTYPE_NUMBER, kPromoted}},
        // a whole time minus a DATE is an INTEGER whatever promoteNumber says
        {{"sub", 1, DTYPE_SHORTTIME, DTYPE_DATE}, {DTYPE_INTEGER, kPromoted}},
    };
    // a time beside an unsigned integer is written BIGINT by the bitwise operators, deduced BIGINT
    // UNSIGNED
    for (const char* op : {"and", "or", "xor"}) {
        // Both operand orders are entered for each dialect, as a key is tied to its sides.
        for (unsigned mode = 0; mode < 2; mode++) {
            for (unsigned u = DTYPE_UTINYINT; u <= DTYPE_UBIGINT; u++) {
                valueDiffers[{op, mode, DTYPE_SHORTTIME, u}] = {DTYPE_BIGINT, kAlways};
                valueDiffers[{op, mode, u, DTYPE_SHORTTIME}] = {DTYPE_BIGINT, kAlways};
            }
        }
    }
    // An unsigned minuend below the subtrahend's image is error 12: the largest value of its type is
    // taken, and where even that is below (hhmmss of 10:30, a time stamp's yyyymmddhhmiss, a DATE's
    // yyyymmdd) the cell refuses every value.
    const std::set<Key> refused = {
        {"sub", 0, DTYPE_UTINYINT, DTYPE_TIMESTAMP},  {"sub", 0, DTYPE_USMALLINT, DTYPE_TIMESTAMP},
        {"sub", 0, DTYPE_UINTEGER, DTYPE_TIMESTAMP},  {"sub", 1, DTYPE_UTINYINT, DTYPE_TIMESTAMP},
        {"sub", 1, DTYPE_USMALLINT, DTYPE_TIMESTAMP}, {"sub", 1, DTYPE_UINTEGER, DTYPE_TIMESTAMP},
        {"sub", 1, DTYPE_UTINYINT, DTYPE_DATE},       {"sub", 1, DTYPE_USMALLINT, DTYPE_DATE},
        {"sub", 0, DTYPE_UTINYINT, DTYPE_SHORTTIME},  {"sub", 0, DTYPE_USMALLINT, DTYPE_SHORTTIME},
        {"sub", 1, DTYPE_UTINYINT, DTYPE_SHORTTIME},  {"sub", 1, DTYPE_USMALLINT, DTYPE_SHORTTIME},
    };
    // Called only for the unsigned integers and BIT, so the default branch is BIT. Its value is
    // 2^63 - 1, which keeps the top bit clear. The lambda captures this because the bit value
    // comes from the fixture's own maker, while the integers come from static functions.
    auto largest = [this](unsigned type) {
        switch (type) {
            case DTYPE_UTINYINT: return Values::integer(type, UINT8_MAX);
            case DTYPE_USMALLINT: return Values::integer(type, UINT16_MAX);
            case DTYPE_UINTEGER: return Values::integer(type, UINT32_MAX);
            case DTYPE_UBIGINT: return Values::ubig(UINT64_MAX);
            default: return v_.bits(UINT64_MAX >> 1);
        }
    };
    // Collects the exceptions that were really met. It is a set because a key may come up in both
    // promote passes and, for divtrunc, in both dialects.
    std::set<Key> seen;
    for (const Table& t : kTables) {
        for (unsigned mode = 0; mode < 2; mode++) {
            vartest::VarTestHost& host = mode == 0 ? host_ : myHost_;
            for (int promote = 0; promote < 2; promote++) {
                // Set before the operands are made and evaluated, so that the whole pass over the
                // table runs under one setting.
                host.env()->promoteNumber = promote;
                for (unsigned l = 0; l < 41; l++) {
                    for (unsigned r = 0; r < 41; r++) {
                        // An empty cell is not a failure here.
                        // PairsWithoutCellAreErrorSevenWithTheCataloguesNames covers what the
                        // entries do with one.
                        const VariantOperator* cell = (*t.cells)[mode][l][r];
                        if (cell == nullptr) {
                            continue;
                        }
                        Variant a = sample(host, l);
                        Variant b = sample(host, r);
                        // These are the pairs where the ordinary sample could lie below the image
                        // of the time or date. BIT counts as unsigned here although it is outside
                        // the id range of isUnsignedId.
                        const bool unsignedMinuend = (isUnsignedId(l) || l == DTYPE_BIT) &&
                                                     (r == DTYPE_SHORTTIME || r == DTYPE_TIMESTAMP || r == DTYPE_DATE);
                        if (std::string(t.name) == "sub" && unsignedMinuend) {
                            a = largest(l);
                        }
                        Variant res;
                        memset(&res, 0xA5, sizeof res);
                        // The host's stack level is noted before the call, and a successful
                        // evaluation must return to it. An entry that kept its working space would
                        // use up the stack over the many cells.
                        const CodUint32 level = host.stack()->pushOffset;
                        // Clears what an earlier refused cell left, so that a code read after the
                        // call belongs to this cell.
                        codCleanError();
                        // This key carries the true dialect, since the refused pairs differ
                        // between the dialects: a DATE subtrahend is listed for the second one
                        // only. There is no result to look at after a refusal, so the type checks
                        // are skipped.
                        if (const auto key = std::make_tuple(std::string(t.name), mode, l, r); refused.count(key) != 0) {
                            seen.insert(key);
                            EXPECT_EQ(t.entry(host.env(), &a, &b, &res), -1) << l << "," << r;
                            EXPECT_EQ(codGetErrorCode(), ERR_CMM_NUMERIC_OVERFLOW) << l << "," << r;
                            continue;
                        }
                        // A refusal by any cell outside the list ends the test here, because the
                        // result checked below would not have been written.
                        ASSERT_EQ(t.entry(host.env(), &a, &b, &res), 0)
                            << t.name << " mode " << mode << " " << getTypeName(DataType(l)) << " , "
                            << getTypeName(DataType(r)) << ": " << codGetLastErrorMsg();
                        EXPECT_EQ(host.stack()->pushOffset, level);
                        EXPECT_EQ(res.isNull, COD_FALSE);
                        DataType deduced = cell->resultType;
                        // All three conditions matter: the operator must promote, the flag must be
                        // on, and the cell must have a second type, an unknown one meaning that it
                        // has none.
                        if (t.promotes && promote && cell->resultType2 != DTYPE_UNKNOWN) {
                            deduced = cell->resultType2;
                        }
                        const std::string name = t.name;
                        const auto key = std::make_tuple(name, name == "divtrunc" ? 0u : mode, l, r);
                        // The last comparison matches the pass to the entry: kPromoted with
                        // promote 1 compares true with true, kUnpromoted with promote 0 compares
                        // false with false, and both hold. A listed cell met in the other pass
                        // falls through to the ordinary check.
                        if (auto it = valueDiffers.find(key);
                            it != valueDiffers.end() &&
                            (it->second.when == kAlways || (it->second.when == kPromoted) == (promote != 0))) {
                            seen.insert(key);
                            // An exception must still be one. Once the written type agrees with
                            // the deduced type, this fails and the row has to leave the list.
                            EXPECT_NE(res.type, deduced) << t.name << " " << l << "," << r;
                            EXPECT_EQ(res.type, it->second.type) << t.name << " " << l << "," << r;
                            continue;
                        }
                        EXPECT_EQ(res.type, deduced) << t.name << " mode " << mode << " promote " << promote << " "
                                                     << getTypeName(DataType(l)) << " , " << getTypeName(DataType(r));
                    }
                }
            }
            host.env()->promoteNumber = COD_FALSE;
        }
    }
    // Adding the sizes works because no key stands in both lists. A listed pair whose cell is
    // empty is never met, makes seen too small and fails here.
    EXPECT_EQ(seen.size(), valueDiffers.size() + refused.size()) << "every listed cell is met";
}

// Variant is packed to 4, so an operand may sit 4 bytes off an 8-byte boundary (after a 32-bit
// member of the caller's record). Every cell, negation and ROUND read such operands as they read
// aligned ones, without taking a misaligned text or byte descriptor's address.
TEST_F(OperTest, OperandsAtTheValueAreasFourByteAlignment)
{
    // The slot starts on an 8-byte boundary and the 32-bit member pushes the variant to offset 4.
    // Without the explicit alignment, the compiler could place the slot so that the operand
    // happened to fall on an 8-byte boundary.
    struct alignas(8) Slot {
        CodUint32 before;
        Variant v;
    };
    static_assert(offsetof(Slot, v) % 8 == 4, "the operand sits off an 8-byte boundary");
    // Evaluates from copies placed in slots and returns the result as text, or E and the error
    // code on failure. The failing cells can thus be compared as well, provided run spells its
    // outcome in the same way. The error is cleared on both sides of the call so that neither
    // evaluation sees the other's.
    auto evaluate = [](Entry entry, VariantEnv* env, const Variant& a, const Variant& b) {
        Slot x{0, a};
        Slot y{0, b};
        Variant res;
        codCleanError();
        std::string out = entry(env, &x.v, &y.v, &res) == 0 ? show(res) : "E" + std::to_string(codGetErrorCode());
        codCleanError();
        return out;
    };
    for (const Table& t : kTables) {
        for (unsigned mode = 0; mode < 2; mode++) {
            vartest::VarTestHost& host = mode == 0 ? host_ : myHost_;
            for (unsigned l = 0; l < 41; l++) {
                for (unsigned r = 0; r < 41; r++) {
                    if ((*t.cells)[mode][l][r] == nullptr) {
                        continue;
                    }
                    const Variant a = sample(host, l);
                    const Variant b = sample(host, r);
                    // The reference is the same entry on the same values through the fixture's
                    // run. Only agreement is asked for, so an operand pair the cell refuses passes
                    // when both refuse it with the same code.
                    EXPECT_EQ(evaluate(t.entry, host.env(), a, b), run(t.entry, host.env(), a, b))
                        << t.name << " mode " << mode << " " << getTypeName(DataType(l)) << " , "
                        << getTypeName(DataType(r));
                }
            }
        }
    }
    // Text is where a descriptor sits inside the operand, so negation and ROUND are tried with all
    // four character types. Negation reads the sample text as a number and gives NUMBER -2.
    for (unsigned type : {DTYPE_CHAR, DTYPE_VARCHAR, DTYPE_NCHAR, DTYPE_NVARCHAR}) {
        Slot x{0, sample(host_, type)};
        Variant res;
        ASSERT_EQ(varNeg(env(), &x.v, &res), 0);
        EXPECT_EQ(show(res), "NUMBER -2");
        Slot n{0, Values::null(DTYPE_INTEGER)};
        // ROUND's own NULL rule shows here: with text on the left and a NULL INTEGER as the second
        // operand the result is INTEGER NULL, where the binary entries would have answered with
        // the left type.
        EXPECT_EQ(varRoundNumber(env(), &x.v, &n.v, &res), 0);
        EXPECT_EQ(show(res), "INTEGER NULL");
    }
}

// What the operators take from the number, date-time, interval and conversion services.
TEST_F(OperTest, ServicesTheOperatorsRelyOn)
{
    // Zero by zero is reported as a plain division by zero and has no result of its own.
    CodNumber zero = numberOf(0, 0);
    CodNumber out;
    EXPECT_EQ(codNumberDiv(&zero, &zero, &out), -1);
    expectError(ERR_CMM_DIVISION_BY_ZERO, "divided by zero");

    // The remainder takes the sign of the dividend: -7 is -2 times 3 with -1 left over, not -3
    // times 3 with 2.
    CodNumber m7 = numberOf(7, 0, true);
    CodNumber three = numberOf(3, 0);
    ASSERT_EQ(codNumberMod(&m7, &three, &out), 0);
    EXPECT_EQ(valueText(0, out), "-1");

    // A time wraps within its day: 23:00 plus two hours is 01:00 on the same base date, not on the
    // next day.
    CodShortTime t = civil::stamp(1970, 1, 1, 23);
    EXPECT_EQ(codShortTimeAddDSInterval(&t, 2 * 3600 * civil::kUsPerSec), 0);
    EXPECT_EQ(t, civil::stamp(1970, 1, 1, 1));

    // The integer image of a date is year * 10000 + month * 100 + day, and that of a time is hour
    // * 10000 + minute * 100 + second. The half second of 10:30:15.5 is dropped, not rounded up to
    // 103016.
    EXPECT_EQ(convMyDateToInt(civil::stamp(2024, 1, 15)), 20240115);
    EXPECT_EQ(convShortTimeInt32(civil::stamp(1970, 1, 1, 10, 30, 15, 500000)), 103015);

    std::string bits = "101";
    CodText text{bits.data(), 3, 0};
    CodInt64 v = 0;
    ASSERT_EQ(varConvertBinText2Bigint(env(), &text, &v), 0);
    EXPECT_EQ(v, 5);
    // One digit more than 64 bits can hold must be an error instead of losing the top digit. Only
    // the presence of an error is checked, not its code.
    std::string long65(65, '1');
    CodText tooLong{long65.data(), 65, 0};
    EXPECT_EQ(varConvertBinText2Bigint(env(), &tooLong, &v), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();

    // The expected parts of a converted integer: the magnitude, and a sign that is 1 for negative
    // values.
    struct Built {
        CodNumber n;
        unsigned __int128 coefficient;
        int sign;
    };
    CodNumber a, b, c, d, e;
    // The smallest values are the risky ones, as their magnitude does not fit their own type: -128
    // needs 128 and INT64_MIN needs 2^63. That is why the expected coefficients are held unsigned
    // and wider.
    codNumberFromInt64(&a, INT64_MIN);
    codNumberFromUint64(&b, UINT64_MAX);
    codNumberFromInt8(&c, -128);
    codNumberFromInt16(&d, 300);
    codNumberFromInt32(&e, INT32_MIN);
    for (const Built& x : {Built{a, static_cast<unsigned __int128>(1) << 63, 1}, Built{b, UINT64_MAX, 0},
                           Built{c, 128, 1}, Built{d, 300, 0}, Built{e, 2147483648u, 1}}) {
        EXPECT_EQ(coefficientOf(x.n), x.coefficient);
        EXPECT_EQ(x.n.sign, x.sign);
        // The exponent stays 0 even for 300, so the trailing zeros remain in the coefficient.
        EXPECT_EQ(x.n.exp, 0);
        EXPECT_EQ(x.n.unused, 0);
    }
}
