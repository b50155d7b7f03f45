// Wide integers: the power-of-ten tables, digit counts, text both ways, and the arithmetic
// checked against a plain shift-and-subtract reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "infra/number/number_util.h"
#include "number/oxi_large_int.h"

namespace {

using u128 = unsigned __int128;

// Word 0 holds the low 64 bits and word 1 the high 64, so 2^64 + 1 becomes {1, 1}. native() puts
// the two words back together; the tests use the pair to compare library results with the
// compiler's own 128-bit arithmetic.
CodLargeInt large(u128 v)
{
    CodLargeInt x;
    x.item64[0] = static_cast<CodUint64>(v);
    x.item64[1] = static_cast<CodUint64>(v >> 64);
    return x;
}

u128 native(const CodLargeInt& x)
{
    return (static_cast<u128>(x.item64[1]) << 64) | x.item64[0];
}

// Words are given least significant first: huge(0, 0, 0, 1) is 2^192, and the expected values
// below read from low to high.
CodHugeInt huge(CodUint64 w0, CodUint64 w1, CodUint64 w2, CodUint64 w3)
{
    CodHugeInt h;
    h.item64[0] = w0;
    h.item64[1] = w1;
    h.item64[2] = w2;
    h.item64[3] = w3;
    return h;
}

// The longest 256-bit value has 78 digits, so 80 bytes leave room for the NUL. The returned
// pointer lies inside buf, which is why the result is copied into a string before the buffer goes
// away.
std::string hugeText(const CodHugeInt& h)
{
    char buf[80];
    CodUint32 len = 0;
    const char* p = codHugeInt2Str(&h, buf, sizeof(buf), &len);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(strlen(p), len);
    return p;
}

bool equal(const CodHugeInt& a, const CodHugeInt& b)
{
    return memcmp(a.item64, b.item64, sizeof(a.item64)) == 0;
}

/* Reference floor division by shift and subtract, one bit at a time. */
void refDivide(const CodHugeInt& a, u128 d, CodHugeInt& q, u128& r)
{
    q = huge(0, 0, 0, 0);
    // r can reach 2^129 before the subtraction: keep its top bit apart.
    u128 rem = 0;
    // Dividend bits enter from the top. Before each step rem < d, so the shifted value is below 2d
    // and one subtraction brings it back under d. The divisor must not be 0: every comparison
    // would then succeed and the quotient would come out as all ones.
    for (int bit = 255; bit >= 0; bit--) {
        bool carry = (rem >> 127) != 0;
        rem = (rem << 1) | ((a.item64[bit / 64] >> (bit % 64)) & 1);
        // With the carry set the true value is 2^128 + rem, which is above any 128-bit d, so the
        // subtraction is due even if rem alone looks smaller. The unsigned wrap then gives the
        // right remainder: for d = 2^128 - 1 and rem = 2^128 - 2, shifting in a 0 leaves 2^128 - 4
        // plus a carry, and subtracting wraps to 2^128 - 3.
        if (carry || rem >= d) {
            rem -= d;
            q.item64[bit / 64] |= 1ull << (bit % 64);
        }
    }
    r = rem;
}

TEST(LargeIntTest, PowerTables)
{
    for (CodUint32 k = 0; k < COD_DECIMAL_EXPONENT_COUNT; k++) {
        EXPECT_EQ(hugeText(gDecimalExponents[k]), "1" + std::string(k, '0')) << k;
        // Entry k is half of 10^k, the amount that rounds to nearest when added before dropping k
        // digits: 50 for k = 2. For k = 0 nothing is dropped, so the entry is 0.
        EXPECT_EQ(hugeText(gDecimalRoundings[k]), k == 0 ? "0" : "5" + std::string(k - 1, '0')) << k;
        if (k >= 1) {
            // Bytes of 10^k - 1: the highest non-zero byte of the value.
            CodHugeInt m = gDecimalExponents[k];
            CodLargeInt one = large(1);
            // The subtraction writes over its own first operand. m is a copy, so the shared table
            // stays as it was.
            codSubHugeLarge(&m, &one, &m);
            CodUint32 bytes = 0;
            for (CodUint32 i = 0; i < 32; i++) {
                // The shift binds tighter than the mask, so this tests byte i of the value,
                // counted from the low end. The last hit wins, which leaves the position of the
                // highest non-zero byte plus one: 999 is 0x03E7 and gives 2.
                if ((m.item64[i / 8] >> (8 * (i % 8)) & 0xFF) != 0) {
                    bytes = i + 1;
                }
            }
            EXPECT_EQ(gDecimalExponentsBytes[k], bytes) << k;
        }
    }
    // Entry 0 is 16 and does not follow the byte rule (10^0 - 1 is 0), so the loop above skips it
    // and only this list pins it. The others can be checked by hand: 9999999 is 0x98967F, three
    // bytes, and 99999999 is 0x5F5E0FF, four.
    const CodUint8 head[] = {16, 1, 1, 2, 2, 3, 3, 3, 4};
    EXPECT_EQ(memcmp(gDecimalExponentsBytes, head, sizeof(head)), 0);
    EXPECT_EQ(gDecimalExponentsBytes[76], 32);
    // Compares addresses: the accessor must hand out the table itself, not a copy with equal
    // contents.
    EXPECT_EQ(oxiGetDecimalExponentsBytes(), gDecimalExponentsBytes);
}

TEST(LargeIntTest, DigitCounts)
{
    struct Case {
        CodHugeInt x;
        CodUint32 digits;
    };
    CodHugeInt p38m1 = gDecimalExponents[38];
    CodHugeInt p76m1 = gDecimalExponents[76];
    CodLargeInt one = large(1);
    codSubHugeLarge(&p38m1, &one, &p38m1);
    codSubHugeLarge(&p76m1, &one, &p76m1);
    // Zero counts as one digit. The pairs around 10^38 and 10^76 sit on both sides of a step in
    // the count, and the last two values, 2^255 and 2^256 - 1, are the smallest and largest
    // 256-bit numbers, which the loop below does not reach.
    const Case cases[] = {
        {huge(0, 0, 0, 0), 1},     {huge(9, 0, 0, 0), 1},     {huge(10, 0, 0, 0), 2},
        {p38m1, 38},               {gDecimalExponents[38], 39}, {p76m1, 76},
        {gDecimalExponents[76], 77}, {huge(0, 0, 0, 1ull << 63), 77}, {huge(~0ull, ~0ull, ~0ull, ~0ull), 78},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codGetHugeIntDigits(&c.x), c.digits) << hugeText(c.x);
    }
    // Every bit length, both ends of it.
    for (int b = 1; b <= 255; b++) {
        CodHugeInt lo = huge(0, 0, 0, 0);
        // lo is 2^(b-1) and hi is 2^b - 1. A count estimated from the bit length alone goes wrong
        // when a power of ten falls between them: with b = 4, lo is 8 with one digit and hi is 15
        // with two.
        lo.item64[(b - 1) / 64] = 1ull << ((b - 1) % 64);
        CodHugeInt hi = huge(0, 0, 0, 0);
        for (int i = 0; i < b; i++) {
            hi.item64[i / 64] |= 1ull << (i % 64);
        }
        EXPECT_EQ(codGetHugeIntDigits(&lo), hugeText(lo).size()) << b;
        EXPECT_EQ(codGetHugeIntDigits(&hi), hugeText(hi).size()) << b;
        // Up to 128 bits lo fits the two low words, so the narrower counter must agree with the
        // same text.
        if (b <= 128) {
            CodLargeInt l = large(static_cast<u128>(lo.item64[1]) << 64 | lo.item64[0]);
            EXPECT_EQ(codGetLargeIntDigits(&l), hugeText(lo).size()) << b;
        }
    }
}

TEST(LargeIntTest, TextOfValues)
{
    struct Case {
        u128 v;
        const char* text;
    } cases[] = {{0, "0"}, {10, "10"}, {11, "11"}, {~static_cast<u128>(0), "340282366920938463463374607431768211455"}};
    for (const auto& c : cases) {
        char buf[48];
        // Starts at a length no case has, so a call that leaves it unset is noticed.
        CodUint32 len = 99;
        CodLargeInt x = large(c.v);
        char* p = codLargeInt2Str(&x, buf, sizeof(buf), &len);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p, c.text);
        EXPECT_EQ(len, strlen(c.text));
        EXPECT_EQ(p + len, buf + sizeof(buf) - 1) << "digits end right before the NUL at the end";
        CodText t;
        codLargeInt2Text(&x, buf, sizeof(buf), &t);
        EXPECT_EQ(std::string(t.str, t.len), c.text);
    }
    // The digits and their NUL must fit; nothing is written otherwise.
    char small[39];
    memset(small, 'x', sizeof(small));
    CodLargeInt max = large(~static_cast<u128>(0));
    CodUint32 len = 7;
    // The largest 128-bit value has 39 digits and needs 40 bytes with its NUL, so 39 bytes are one
    // too few. Refusal shows as a null pointer and a length of 0, and the last byte keeps its
    // filler. The 40-byte buffer below is the exact fit.
    EXPECT_EQ(codLargeInt2Str(&max, small, sizeof(small), &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(small[38], 'x');
    char exact[40];
    EXPECT_NE(codLargeInt2Str(&max, exact, sizeof(exact), &len), nullptr);
    CodText t{};
    // 10^76 has 77 digits. The text variant reports the lack of room through a null str and zero
    // len in the result.
    codHugeInt2Text(&gDecimalExponents[76], small, sizeof(small), &t);
    EXPECT_EQ(t.str, nullptr);
    EXPECT_EQ(t.len, 0u);
}

TEST(LargeIntTest, TextOfEveryDigitCount)
{
    // Both ends of every digit count, values inside it, and the words around 2^64: the digits
    // and their NUL end the buffer, nothing before the first digit is touched.
    std::vector<u128> values = digitCountEdges();
    values.insert(values.end(), {0, ~static_cast<u128>(0), static_cast<u128>(~0ull), static_cast<u128>(~0ull) + 1});
    std::mt19937_64 rng(9);
    u128 p = 1;
    for (int k = 1; k <= 38; k++) {
        // The last value is 10^38, still below 2^128 (about 3.4 * 10^38), so p does not overflow;
        // one more round would.
        p *= 10;
        for (int i = 0; i < 50; i++) {
            // The remainder runs from 0 to p - p/10 - 1, so the sum stays between p/10 and p - 1.
            // For k = 2 that is 10 + r % 90, or 10 to 99.
            values.push_back(p / 10 + ((static_cast<u128>(rng()) << 64) | rng()) % (p - p / 10));  // k digits
        }
    }
    for (u128 v : values) {
        char buf[48];
        // The filler lets the check below see a write in front of the first digit.
        memset(buf, 'x', sizeof(buf));
        CodLargeInt x = large(v);
        CodUint32 len = 0;
        char* first = codLargeInt2Str(&x, buf, sizeof(buf), &len);
        // The expected text comes from the 256-bit formatter with the two high words zero, so the
        // two widths are checked against each other.
        std::string expected = hugeText(huge(static_cast<CodUint64>(v), static_cast<CodUint64>(v >> 64), 0, 0));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(std::string(first, len), expected);
        EXPECT_EQ(first + len, buf + sizeof(buf) - 1);
        EXPECT_EQ(buf[sizeof(buf) - 1], '\0');
        EXPECT_EQ(std::string(buf, first), std::string(static_cast<size_t>(first - buf), 'x')) << expected;
        // and back
        CodLargeInt back = large(5);
        CodText t{first, len, 0};
        // back holds 5 beforehand; the parser must replace it, not add to it.
        codText2LargeInt(&t, &back);
        EXPECT_TRUE(native(back) == v) << expected;
    }
}

TEST(LargeIntTest, ParseDigits)
{
    struct Case {
        const char* text;
        u128 value;
    } cases[] = {
        {"", 0},
        {"000", 0},
        {"0012", 12},
        {"12345678901234567890", static_cast<u128>(12345678901234567890ull)},
        {"340282366920938463463374607431768211455", ~static_cast<u128>(0)},
        {"340282366920938463463374607431768211456", 0},  // modulo 2^128
        {"1:", 20},                                      // characters are not checked: ':' counts 10
        {"1234567:", 12345680},                          // a whole word with a non-digit in it
        {"12345678:", 123456790},
        {":12345678", 1012345678},
        {"12345678", 12345678},
        {"123456789", 123456789},
        {"99999999999999999999999999999999999999",
         static_cast<u128>(10000000000000000000ull) * 10000000000000000000ull - 1},
        {"00000000000000000000000000000000000000000000000001", 1},  // more words than 38 digits
    };
    for (const auto& c : cases) {
        // Starting from 99 shows that an empty text stores 0 instead of leaving the target alone.
        CodLargeInt x = large(99);
        CodText t{const_cast<char*>(c.text), static_cast<CodUint32>(strlen(c.text)), 0};
        // Each text goes through both entry points, first by explicit length and then by its NUL.
        // The non-digit cases work out by plain place value: ":12345678" is 10 * 10^8 + 12345678 =
        // 1012345678.
        codText2LargeInt(&t, &x);
        EXPECT_TRUE(native(x) == c.value) << c.text;
        x = large(99);
        codStr2LargeInt(c.text, &x);
        EXPECT_TRUE(native(x) == c.value) << c.text;
    }
    // 2^256 wraps to 0; 2^256 - 1 reads back as all ones.
    CodHugeInt h;
    codStr2HugeInt("115792089237316195423570985008687907853269984665640564039457584007913129639935", &h);
    EXPECT_TRUE(equal(h, huge(~0ull, ~0ull, ~0ull, ~0ull)));
    CodText t{const_cast<char*>("115792089237316195423570985008687907853269984665640564039457584007913129639936"), 78, 0};
    // h still holds all ones from the parse before, so a zero here was really written. The 78 is
    // the number of digits in the text.
    codText2HugeInt(&t, &h);
    EXPECT_TRUE(equal(h, huge(0, 0, 0, 0)));
    // Random round trips through the text.
    std::mt19937_64 rng(4);
    for (int i = 0; i < 2000; i++) {
        // The top word is shifted right by 0 to 63 bits, which varies the length of the numbers
        // instead of keeping nearly all at 77 or 78 digits. The order in which the arguments draw
        // from rng is up to the compiler, so the values may differ between builds; the round trip
        // holds for any of them.
        CodHugeInt v = huge(rng(), rng(), rng(), rng() >> (rng() % 64));
        std::string s = hugeText(v);
        CodHugeInt back;
        codStr2HugeInt(s.c_str(), &back);
        EXPECT_TRUE(equal(back, v)) << s;
    }
}

TEST(LargeIntTest, Utf16DigitsAreTrimmed)
{
    // The units are taken by value because CodText needs a pointer to non-const characters. Its
    // length is in bytes, hence two per UTF-16 unit.
    auto parse = [](std::u16string units) {
        CodLargeInt x = large(99);
        CodText t{reinterpret_cast<char*>(units.data()), static_cast<CodUint32>(units.size() * 2), 0};
        codUtf16Text2LargeInt(&t, &x);
        return native(x);
    };
    EXPECT_TRUE(parse(u" \t0012\r\n") == 12);
    // The NUL unit is appended separately, since building the string from a literal stops at the
    // first NUL. It must be trimmed like the white space.
    EXPECT_TRUE(parse(std::u16string(u"345") + char16_t(0)) == 345);
    EXPECT_TRUE(parse(u"") == 0);
    EXPECT_TRUE(parse(u"000") == 0);
    // Twenty digits exceed 64 bits, so the value needs both words. It is built from two ten-digit
    // halves because C++ has no 128-bit literals.
    EXPECT_TRUE(parse(u"98765432109876543210") == static_cast<u128>(9876543210ull) * 10000000000ull + 9876543210ull);
}

TEST(LargeIntTest, AddSubtractAndCarries)
{
    CodLargeInt x = large(~static_cast<u128>(0));
    codIncreaseLargeIntI64(&x, 1);
    EXPECT_TRUE(native(x) == 0);
    CodHugeInt h = huge(~0ull, ~0ull, ~0ull, 5);
    // The carry has to run through three full words before it turns the 5 into a 6.
    codIncreaseHugeIntI64(&h, 1);
    EXPECT_TRUE(equal(h, huge(0, 0, 0, 6)));
    h = huge(~0ull, ~0ull, ~0ull, ~0ull);
    // 2^256 - 1 + 2 is 2^256 + 1, which wraps to 1.
    codIncreaseHugeIntI64(&h, 2);
    EXPECT_TRUE(equal(h, huge(1, 0, 0, 0)));

    CodHugeInt a = huge(~0ull, ~0ull, 7, 0);
    CodLargeInt b = large(1);
    CodHugeInt r;
    codAddHugeLarge(&a, &b, &r);
    EXPECT_TRUE(equal(r, huge(0, 0, 8, 0)));
    // The result overwrites the first operand, and the borrow undoes the carry of the addition
    // just made.
    codSubHugeLarge(&r, &b, &r);
    EXPECT_TRUE(equal(r, a));
    a = huge(0, 0, 0, 1);
    // 2^192 - 1: the borrow crosses three zero words and empties the top one.
    codSubHugeLarge(&a, &b, &r);
    EXPECT_TRUE(equal(r, huge(~0ull, ~0ull, ~0ull, 0)));
}

TEST(LargeIntTest, Multiply)
{
    CodLargeInt max = large(~static_cast<u128>(0));
    CodHugeInt r;
    codMulLargeInt(&max, &max, &r);  // 2^256 - 2^129 + 1
    EXPECT_TRUE(equal(r, huge(1, 0, ~0ull - 1, ~0ull)));
    // (2^128 - 1)(2^64 - 1) = 2^192 - 2^128 - 2^64 + 1. The borrows leave 1, all ones, all ones
    // less one, and 0 from the low word up.
    codMulLargeIntI64(&max, ~0ull, &r);
    EXPECT_TRUE(equal(r, huge(1, ~0ull, ~0ull - 1, 0)));
    // The first operand here is the 128-bit max. Doubling it gives 2^129 - 2, so the lost top bit
    // shows up as 1 in the third word.
    codMulHugeIntI64(&max, 2, &r);
    EXPECT_TRUE(equal(r, huge(~0ull - 1, ~0ull, 1, 0)));
    CodLargeInt seven = large(7);
    codPowLargeIntDecimal(&seven, 38, &r);
    EXPECT_EQ(hugeText(r), "7" + std::string(38, '0'));
    // Products beyond 256 bits are kept modulo 2^256.
    CodHugeInt top = huge(0, 0, 0, 1ull << 63);
    CodLargeInt two = large(2);
    codMulHugeLarge(&top, &two, &r);
    EXPECT_TRUE(equal(r, huge(0, 0, 0, 0)));
    CodHugeInt p19 = gDecimalExponents[19];
    CodHugeInt p38 = gDecimalExponents[38];
    codMulHugeInt(&p19, &p38, &r);
    EXPECT_TRUE(equal(r, gDecimalExponents[57]));
    codMulHugeInt(&p38, &p38, &r);
    CodHugeInt r2;
    // 10^38 is below 2^128, so its low half is the whole value. The 256 by 128 multiplication must
    // then give the same 10^76 as the 256 by 256 one.
    CodLargeInt p38l = gDecimalExponents[38].low;
    codMulHugeLarge(&p38, &p38l, &r2);
    EXPECT_TRUE(equal(r, gDecimalExponents[76]));
    EXPECT_TRUE(equal(r2, gDecimalExponents[76]));
}

TEST(LargeIntTest, DivideShortcutsAndRandom)
{
    CodHugeInt q;
    CodLargeInt rem;
    CodLargeInt d = large(static_cast<u128>(12345) << 70);
    // The same number as d: a shift by 70 is one whole word and 6 bits, so 12345 << 6 goes into
    // word 1.
    CodHugeInt a = huge(0, static_cast<CodUint64>(12345) << 6, 0, 0);
    codDivHugeInt(&a, &d, &q, &rem);  // equal: quotient 1, remainder 0
    EXPECT_TRUE(equal(q, huge(1, 0, 0, 0)));
    EXPECT_TRUE(native(rem) == 0);
    a = huge(77, 0, 0, 0);
    codDivHugeInt(&a, &d, &q, &rem);  // below the divisor
    EXPECT_TRUE(equal(q, huge(0, 0, 0, 0)));
    EXPECT_TRUE(native(rem) == 77);
    CodLargeInt one = large(1);
    a = huge(1, 2, 3, 4);
    codDivHugeInt(&a, &one, &q, &rem);
    EXPECT_TRUE(equal(q, a));
    EXPECT_TRUE(native(rem) == 0);

    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; i++) {
        // One to four random words, the rest zero, so dividends shorter than the divisor turn up
        // along with full 256-bit ones.
        int words = 1 + static_cast<int>(rng() % 4);
        CodHugeInt x = huge(0, 0, 0, 0);
        for (int w = 0; w < words; w++) {
            x.item64[w] = rng();
        }
        u128 dv;
        // Each class gives the division different work: tiny divisors, one full word, two full
        // words, a high word of at most 1000 with many leading zeros, and the powers of ten from
        // 10^1 to 10^38.
        switch (rng() % 5) {
            case 0:
                dv = 1 + rng() % 100;
                break;
            case 1:
                dv = rng() | 1;
                break;
            case 2:
                dv = static_cast<u128>(rng()) << 64 | rng();  // top bit often set: no normalising shift
                break;
            case 3:
                dv = (static_cast<u128>(1 + rng() % 1000) << 64) | rng();
                break;
            default:
                dv = native(gDecimalExponents[1 + rng() % 38].low);
                break;
        }
        // Only the two-word class can produce zero; division by zero has no result to compare.
        if (dv == 0) {
            continue;
        }
        CodLargeInt dl = large(dv);
        CodHugeInt expectQ;
        u128 expectR;
        refDivide(x, dv, expectQ, expectR);
        codDivHugeInt(&x, &dl, &q, &rem);
        ASSERT_TRUE(equal(q, expectQ) && native(rem) == expectR) << hugeText(x) << " / " << hugeText(huge(
            static_cast<CodUint64>(dv), static_cast<CodUint64>(dv >> 64), 0, 0));
        // The quotient may be the dividend itself.
        CodHugeInt inPlace = x;
        // A null remainder is accepted when the caller wants just the quotient.
        codDivHugeInt(&inPlace, &dl, &inPlace, nullptr);
        ASSERT_TRUE(equal(inPlace, expectQ));
    }
    for (int i = 0; i < 20000; i++) {
        u128 v = static_cast<u128>(rng()) << 64 | rng();
        CodUint64 dv = 1 + rng() % 1000000007ull;
        CodLargeInt x = large(v);
        CodLargeInt ql;
        CodUint64 r64;
        codDivLargeIntI64(&x, dv, &ql, &r64);
        ASSERT_TRUE(native(ql) == v / dv && r64 == static_cast<CodUint64>(v % dv));
        // Here x is both dividend and quotient. The expected values come from v, which is
        // unchanged.
        codDivLargeIntI64(&x, 10, &x, &r64);
        ASSERT_TRUE(native(x) == v / 10 && r64 == static_cast<CodUint64>(v % 10));
    }
}

}  // namespace

// The orders the column filters rely on: magnitudes unsigned high word first, signed integers by
// the signed high word and then the unsigned low word, against native 128-bit comparisons.
TEST(LargeIntTest, CompareUnsignedAndSigned)
{
    // The values sit where word-wise comparison can slip: on both sides of 2^64, at 2^127 where
    // the signed reading turns negative, and at all ones.
    const u128 magnitudes[] = {0, 1, 2, ~0ULL, static_cast<u128>(1) << 64, (static_cast<u128>(1) << 64) + 1,
                               static_cast<u128>(1) << 127, ~static_cast<u128>(0)};
    auto sign = [](auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); };
    for (u128 a : magnitudes) {
        for (u128 b : magnitudes) {
            CodLargeInt la = large(a);
            CodLargeInt lb = large(b);
            EXPECT_EQ(codCompareLargeInt(&la, &lb), sign(a, b));
            __int128 sa = static_cast<__int128>(a);
            __int128 sb = static_cast<__int128>(b);
            // The same bits read as signed: the low word stays unsigned and the high word carries
            // the sign. All ones becomes {~0, -1}, which is -1 and sorts below 0, although it is
            // the largest magnitude in the unsigned comparison.
            CodInt128 ia{static_cast<CodUint64>(a), static_cast<CodInt64>(a >> 64)};
            CodInt128 ib{static_cast<CodUint64>(b), static_cast<CodInt64>(b >> 64)};
            EXPECT_EQ(codCompareInt128(&ia, &ib), sign(sa, sb));
        }
    }
}
