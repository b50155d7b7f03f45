// The default comparators by storage type (signedness, NaN, signed zeros, blank padding, bytes,
// numbers of different scales) and filterIsRangeValueEqual over them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "filter/oxi_filter.h"
#include "filter/oxi_filter_internal.h"

namespace {

// Copies the object representation of v, so the string is exactly sizeof(T) bytes and its size can
// be passed on as the value's length. T has to be trivially copyable for the memcpy to be valid.
template <typename T>
std::string bytesOf(T v)
{
    std::string s(sizeof(T), '\0');
    std::memcpy(s.data(), &v, sizeof(T));
    return s;
}

// The value is magnitude / 10^scale with the sign held apart, so number(150, 2) and number(15, 1)
// are both 1.5 and number(1, -3) is 1000. The upper half of the integer stays 0 from the value
// initialisation. The separate sign also allows a negative zero, as in number(0, 3, true).
std::string number(CodUint64 magnitude, CodInt16 scale, bool negative = false)
{
    ColPlainNumber n{};
    n.intVal.item64[0] = magnitude;
    n.scale = scale;
    n.negative = negative ? 1 : 0;
    return bytesOf(n);
}

std::string int128(__int128 v)
{
    return bytesOf(v);
}

struct Case {
    StorageDataType type;
    std::string left;
    std::string right;
    // The exact result expected from the comparator: -1, 0 or 1, not just any number of that sign.
    int order;
};

TEST(FilterCompareTest, ComparatorsByType)
{
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    const double dnan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each pair goes wrong under a plausible wrong comparison. 0xff against 1 needs an unsigned
    // byte; 2^64 against 2^64 - 1 needs the high half of the 128-bit integer. "ab" sorts above
    // "ab\x01" as CHAR, because the missing byte counts as a space (0x20), while VAR_BYTES puts
    // the shorter prefix first. Type 77 is no storage type and still has to get a comparator that
    // orders bytes.
    const Case cases[] = {
        {TYPE_INT8, bytesOf<CodInt8>(-1), bytesOf<CodInt8>(1), -1},
        {TYPE_UINT8, bytesOf<CodUint8>(0xff), bytesOf<CodUint8>(1), 1},
        {TYPE_INT16, bytesOf<CodInt16>(-300), bytesOf<CodInt16>(-300), 0},
        {TYPE_UINT16, bytesOf<CodUint16>(0xffff), bytesOf<CodUint16>(0), 1},
        {TYPE_INT32, bytesOf<CodInt32>(INT32_MIN), bytesOf<CodInt32>(INT32_MAX), -1},
        {TYPE_UINT32, bytesOf<CodUint32>(0x80000000u), bytesOf<CodUint32>(1), 1},
        {TYPE_INT64, bytesOf<CodInt64>(-5), bytesOf<CodInt64>(4), -1},
        {TYPE_UINT64, bytesOf<CodUint64>(~0ULL), bytesOf<CodUint64>(4), 1},
        {TYPE_NUMBER32, bytesOf<CodInt32>(-150), bytesOf<CodInt32>(149), -1},
        {TYPE_NUMBER64, bytesOf<CodInt64>(1LL << 40), bytesOf<CodInt64>(-(1LL << 40)), 1},
        {TYPE_NUMBER128, int128(-1), int128(1), -1},
        {TYPE_NUMBER128, int128(static_cast<__int128>(1) << 64), int128(~0ULL), 1},
        {TYPE_NUMBER128, int128(-(static_cast<__int128>(1) << 70)), int128(-(static_cast<__int128>(1) << 70)), 0},
        {TYPE_FLOAT, bytesOf(fnan), bytesOf(fnan), 0},
        {TYPE_FLOAT, bytesOf(fnan), bytesOf(std::numeric_limits<float>::infinity()), 1},
        {TYPE_FLOAT, bytesOf(-0.0f), bytesOf(0.0f), 0},
        {TYPE_DOUBLE, bytesOf(inf), bytesOf(dnan), -1},
        {TYPE_DOUBLE, bytesOf(dnan), bytesOf(-inf), 1},
        {TYPE_DOUBLE, bytesOf(-0.0), bytesOf(0.0), 0},
        {TYPE_DOUBLE, bytesOf(1.5), bytesOf(2.5), -1},
        {TYPE_FIXED_BYTES, "ab", "ab  ", 0},
        {TYPE_FIXED_BYTES, "ab  ", "ab", 0},
        {TYPE_FIXED_BYTES, "ab", "ab!", -1},
        {TYPE_FIXED_BYTES, "ab", std::string("ab\x01", 3), 1},
        {TYPE_FIXED_BYTES, std::string("ab\x01", 3), "ab", -1},
        {TYPE_FIXED_BYTES, "ab\xff", "ab", 1},
        {TYPE_FIXED_BYTES, "", "", 0},
        {TYPE_FIXED_BYTES, "b", "ab", 1},
        {TYPE_VAR_BYTES, "ab", "ab ", -1},
        {TYPE_VAR_BYTES, "ab ", "ab", 1},
        {TYPE_VAR_BYTES, "ab", "ab", 0},
        {TYPE_VAR_BYTES, "\xff", "a", 1},
        {TYPE_LOB, "", "a", -1},
        {TYPE_BOOL, std::string(1, '\0'), std::string(1, '\1'), -1},
        {TYPE_COL_LOB, "x", "x", 0},
        {static_cast<StorageDataType>(77), "a", "b", -1},
        {TYPE_NUMBER, number(150, 2), number(15, 1), 0},
        {TYPE_NUMBER, number(15, 1, true), number(2, 0, true), 1},
        {TYPE_NUMBER, number(0, 3, true), number(0, 0), 0},
        {TYPE_NUMBER, number(1, -3), number(999, 0), 1},
    };
    for (const Case& c : cases) {
        // The comparators take mutable pointers, so they work on copies and the const table stays
        // as it is.
        std::string l = c.left;
        std::string r = c.right;
        auto* lp = reinterpret_cast<CodUint8*>(l.data());
        auto* rp = reinterpret_cast<CodUint8*>(r.data());
        auto ll = static_cast<CodUint32>(l.size());
        auto rl = static_cast<CodUint32>(r.size());
        // The difference of addresses is the index of the failing case; it works because the loop
        // binds c by reference.
        EXPECT_EQ(filterGetCompareProc(c.type)(lp, ll, rp, rl), c.order) << "type " << c.type << " case " << &c - cases;
        bool eq = filterGetEqProc(c.type)(lp, ll, rp, rl) != COD_FALSE;
        // Equality agrees with the order, except that NaN equality is asked separately below.
        EXPECT_EQ(eq, c.order == 0) << "type " << c.type << " case " << &c - cases;
    }
    // EQ of NaN with a number is false both ways.
    for (double v : {0.0, inf, -inf}) {
        // Both argument orders are tried for each number, since a comparison that tests only one
        // side for NaN would pass in one direction and fail in the other.
        std::string a = bytesOf(dnan);
        std::string b = bytesOf(v);
        auto* ap = reinterpret_cast<CodUint8*>(a.data());
        auto* bp = reinterpret_cast<CodUint8*>(b.data());
        EXPECT_FALSE(filterGetEqProc(TYPE_DOUBLE)(ap, 8, bp, 8));
        EXPECT_FALSE(filterGetEqProc(TYPE_DOUBLE)(bp, 8, ap, 8));
    }
}

// A tail longer than the run of spaces is compared run by run, never past it.
TEST(FilterCompareTest, BlankPaddingBeyondTheSpaceRun)
{
    // The lengths lie just below, at and just above 8000, and 20000 is more than twice that, so a
    // comparison by runs has to go round several times and end on a partial run.
    for (CodUint32 extra : {7999u, 8000u, 8001u, 20000u}) {
        std::string shortValue = "ab";
        // Both values share "ab", so the unmatched tail is exactly extra bytes: 7999 gives a long
        // value of 8001 bytes.
        std::string longValue = "ab" + std::string(extra, ' ');
        auto* sp = reinterpret_cast<CodUint8*>(shortValue.data());
        auto* lp = reinterpret_cast<CodUint8*>(longValue.data());
        auto ll = static_cast<CodUint32>(longValue.size());
        EXPECT_EQ(filterGetCompareProc(TYPE_FIXED_BYTES)(sp, 2, lp, ll), 0) << extra;
        EXPECT_TRUE(filterGetEqProc(TYPE_FIXED_BYTES)(lp, ll, sp, 2)) << extra;
        // Only the last byte differs, so a comparison that stopped after the first run would still
        // answer 0. '!' is 0x21, one above the space, which makes the longer value the greater
        // one.
        longValue.back() = '!';
        EXPECT_EQ(filterGetCompareProc(TYPE_FIXED_BYTES)(sp, 2, lp, ll), -1) << extra;
        EXPECT_EQ(filterGetCompareProc(TYPE_FIXED_BYTES)(lp, ll, sp, 2), 1) << extra;
        // 0x1f is one below the space, so the longer value now sorts first although it has more
        // bytes.
        longValue.back() = '\x1f';
        EXPECT_EQ(filterGetCompareProc(TYPE_FIXED_BYTES)(lp, ll, sp, 2), -1) << extra;
        EXPECT_FALSE(filterGetEqProc(TYPE_FIXED_BYTES)(sp, 2, lp, ll)) << extra;
    }
}

// The result points into bytes and owns nothing: the string must outlive it and must not be
// resized meanwhile. The closed and infinite flags start as zero.
CodRangeValue bound(std::string& bytes)
{
    CodRangeValue v{};
    v.value = reinterpret_cast<CodUint8*>(bytes.data());
    v.length = static_cast<CodUint32>(bytes.size());
    return v;
}

TEST(FilterCompareTest, RangeValueEquality)
{
    // This local hides the helper function of the same name, which is why the helper is called as
    // ::number below.
    ColumnAttr number{};
    number.type = DTYPE_NUMBER;
    number.precision = 38;
    // Without a column scale each value keeps its own, so 1.50 at scale 2 and 1.5 at scale 1 have
    // to be compared by value, not by bytes.
    number.scale = COL_NUMBER_NO_SCALE;
    std::string n150 = ::number(150, 2);
    std::string n15 = ::number(15, 1);
    std::string n16 = ::number(16, 1);
    CodRangeValue x = bound(n150);
    CodRangeValue y = bound(n15);
    CodRangeValue z = bound(n16);
    EXPECT_TRUE(filterIsRangeValueEqual(&number, &x, &y));
    EXPECT_FALSE(filterIsRangeValueEqual(&number, &x, &z));
    // The flags are not consulted; a missing value is never equal.
    y.closed = COD_TRUE;
    y.infinite = COD_TRUE;
    EXPECT_TRUE(filterIsRangeValueEqual(&number, &x, &y));
    // The length stays at 20, so the null pointer alone has to make the answer false.
    y.value = nullptr;
    EXPECT_FALSE(filterIsRangeValueEqual(&number, &x, &y));
    // The column type changes but the layout does not: the message below still names storage type
    // 13 for this column, so x remains a valid bound.
    number.type = DTYPE_NUMERIC_FLOAT;
    EXPECT_TRUE(filterIsRangeValueEqual(&number, &x, &x));

    // A bound shorter than its type's comparator reads is an internal error, never read.
    std::string shortNumber = n150.substr(0, 16);
    // The cut copy is a string of its own with 16 bytes, not a shorter view of the full number.
    CodRangeValue cut = bound(shortNumber);
    EXPECT_FALSE(filterIsRangeValueEqual(&number, &cut, &x));
    // A refused bound returns the same false as an unequal one, so only the error state tells the
    // two apart.
    EXPECT_EQ(codGetErrorCode(), 2);
    EXPECT_STREQ(codGetLastErrorMsg(), "internal error: scalar of 16 bytes, storage type 13 needs 20");
    // Clears the error so that the next message checked is the one raised by the next call.
    codCleanError();
    ColumnAttr bigint{};
    bigint.type = DTYPE_BIGINT;
    std::string full = bytesOf<CodInt64>(7);
    std::string four = full.substr(0, 4);
    CodRangeValue f = bound(full);
    CodRangeValue h = bound(four);
    // Here the short bound is on the right, where it was on the left before, so the length of each
    // side is checked.
    EXPECT_FALSE(filterIsRangeValueEqual(&bigint, &f, &h));
    EXPECT_STREQ(codGetLastErrorMsg(), "internal error: scalar of 4 bytes, storage type 7 needs 8");
    codCleanError();

    // Other types through their storage type's comparator, each value with its own length.
    struct Case {
        DataType type;
        std::string a;
        std::string b;
        bool equal;
    };
    // The pair "ab" and "ab " appears as VARCHAR and as CHAR with opposite answers, which shows
    // that the column type picks the comparator. The two zeros differ in their bytes and are still
    // equal as DOUBLE.
    const Case cases[] = {
        {DTYPE_BIGINT, bytesOf<CodInt64>(-9), bytesOf<CodInt64>(-9), true},
        {DTYPE_BIGINT, bytesOf<CodInt64>(-9), bytesOf<CodInt64>(9), false},
        {DTYPE_VARCHAR, "ab", "ab ", false},
        {DTYPE_VARCHAR, "ab", "ab", true},
        {DTYPE_CHAR, "ab", "ab ", true},  // blank-padded
        {DTYPE_DOUBLE, bytesOf(-0.0), bytesOf(0.0), true},
    };
    for (const Case& c : cases) {
        ColumnAttr attr{};
        attr.type = static_cast<CodUint8>(c.type);
        std::string a = c.a;
        std::string b = c.b;
        CodRangeValue left = bound(a);
        CodRangeValue right = bound(b);
        // The result is reduced to a bool first, so the check does not depend on which nonzero
        // value stands for true.
        EXPECT_EQ(filterIsRangeValueEqual(&attr, &left, &right) != COD_FALSE, c.equal) << c.type << " " << &c - cases;
    }
}

}  // namespace
