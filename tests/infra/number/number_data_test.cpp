// Stored and column forms of numbers: exact bytes, decoding of every shape (and refusal of the
// lengths no shape has), and the property that comparing stored forms orders exactly as comparing
// the numbers, over random numbers in every shape the decoder reads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/number/number_util.h"
#include "number/oxi_number.h"
#include "number/oxi_number_data.h"

namespace {

using u128 = unsigned __int128;
using Bytes = std::vector<CodUint8>;

// The buffer has the largest encoded size, and the encoder reports how much it used through
// out.size; the filler behind that is cut off. n is const here, unlike with codNumberEncode, which
// may change the number it is given.
Bytes encode(const CodNumber& n)
{
    Bytes b(COD_NUMBER_DATA_MAX_SIZE, 0xEE);
    CodBytes out{b.data(), 0, 0};
    codEncodeNumber(&n, &out);
    b.resize(out.size);
    return b;
}

// The record form is the in-memory CodNumber copied byte for byte, so field order and padding are
// part of it.
Bytes rawForm(const CodNumber& n)
{
    Bytes b(COD_NUMBER_RAW_DATA_SIZE);
    std::memcpy(b.data(), &n, sizeof(n));
    return b;
}

// The view borrows the vector's storage: b must outlive it and must not be resized while it is in
// use.
CodBytes view(Bytes& b)
{
    return CodBytes{b.data(), static_cast<CodUint32>(b.size()), 0};
}

// The parameters are taken by value so that tests can pass brace lists, and because view() needs
// vectors it may point into without const.
int dataCompare(Bytes a, Bytes b)
{
    CodBytes x = view(a);
    CodBytes y = view(b);
    return codNumberDataCompare(&x, &y);
}

class NumberDataTest : public CleanErrorTest {};

TEST_F(NumberDataTest, EncodesTheDocumentedBytes)
{
    struct Case {
        CodNumber n;
        Bytes bytes;
    };
    // One or two bytes are a plain non-negative integer, low byte first. The general shape has a
    // flag byte (bit 0 for a negative number, bit 1 for a negative exponent), the size of the
    // exponent, then the coefficient low byte first. So -0.5 is 03 01 05, and 5E3 = 5000 = 0x1388
    // is simply 88 13. The longest general form is 2 + 16 = 18 bytes.
    const Case cases[] = {
        {numberOf(0, 0), {0x00}},
        {numberOf(0, 0, true), {0x00}},
        {numberOf(0, 5), {0x00}},
        {numberOf(255, 0), {0xFF}},
        {numberOf(256, 0), {0x00, 0x01}},
        {numberOf(65535, 0), {0xFF, 0xFF}},
        {numberOf(65536, 0), {0x00, 0x00, 0x00, 0x00, 0x01}},
        {numberOf(5, 3), {0x88, 0x13}},
        {numberOf(1, 6), {0x00, 0x06, 0x01}},
        {numberOf(1, 0, true), {0x01, 0x00, 0x01}},
        {numberOf(5, -1), {0x02, 0x01, 0x05}},
        {numberOf(5, -1, true), {0x03, 0x01, 0x05}},
        {numberOf(42950, 5), {0x00, 0x05, 0xC6, 0xA7}},
        {numberOf(25, 1), {0xFA}},                          // 250 fits one byte after scaling
        {numberOf(7, 5), {0x00, 0x05, 0x07}},               // 700000 does not fit 16 bits
        {numberOf(300, 1), {0xB8, 0x0B}},                   // 3000
        {numberOf(65536, 1), {0x00, 0x01, 0x00, 0x00, 0x01}}, // three coefficient bytes: general shape
        {numberOf(~static_cast<u128>(0), -38, true),
         {0x03, 0x26, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        // The coefficient is narrowed to 64 bits only for the failure message, as GoogleTest has
        // no printer for 128-bit integers.
        EXPECT_EQ(encode(c.n), c.bytes) << static_cast<unsigned long long>(coefficientOf(c.n)) << "E" << c.n.exp;
    }
}

TEST_F(NumberDataTest, DecodesEveryShapeAndRefusesImpossibleLengths)
{
    struct Case {
        Bytes bytes;
        u128 coefficient;
        int sign;
        int exp;
    };
    const Case cases[] = {
        {{0x00}, 0, 0, 0},
        {{0xFF}, 255, 0, 0},
        {{0x00, 0x01}, 256, 0, 0},
        {{0x03, 0x01, 0x05}, 5, 1, -1},
        {{0x00, 0x06, 0x01}, 1, 0, 6},
        {{0x00, 0x05, 0xC6, 0xA7}, 42950, 0, 5},
        {rawForm(numberOf(12345, -7, true)), 12345, 1, -7},
    };
    for (const Case& c : cases) {
        Bytes b = c.bytes;
        CodBytes in = view(b);
        CodNumber n;
        // The fill pattern makes sure that decoding sets each field, including unused, and does
        // not rely on a cleared record.
        std::memset(&n, 0x5A, sizeof(n));
        ASSERT_EQ(codDecodeNumber(&in, &n), 0);
        EXPECT_TRUE(coefficientOf(n) == c.coefficient);
        EXPECT_EQ(n.sign, c.sign);
        EXPECT_EQ(n.exp, c.exp);
        EXPECT_EQ(n.unused, 0);
    }
    // 0 is empty, and 19 is one byte more than the longest general form.
    for (size_t len : {size_t{0}, size_t{19}, size_t{21}, size_t{64}}) {
        Bytes b(len, 0x01);
        CodBytes in = view(b);
        CodNumber n = numberOf(7, 0);
        EXPECT_EQ(codDecodeNumber(&in, &n), -1) << len;
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");
        // A refused input leaves the target number as it was.
        EXPECT_TRUE(coefficientOf(n) == 7);
    }
}

// Sixteen coefficient bytes hold 39 digits; past 10^38 (the largest coefficient rounding gives) no
// number has them, in the general shape or in the record form.
TEST_F(NumberDataTest, CoefficientsPastThirtyEightDigitsAreRefused)
{
    // Built from two factors of 10^19, which fits 64 bits, since a literal for 10^38 is not
    // available.
    const u128 pow38 = static_cast<u128>(10000000000000000000ULL) * 10000000000000000000ULL;
    struct Case {
        u128 coefficient;
        bool fits;
    } cases[] = {
        {pow38 - 1, true},
        {pow38, true},
        {pow38 + 1, false},
        {~static_cast<u128>(0), false},
    };
    for (const Case& c : cases) {
        for (bool raw : {false, true}) {
            CodNumber n = numberOf(c.coefficient, -3, true);
            Bytes b = raw ? rawForm(n) : encode(n);
            // The size shows that the encoder wrote all sixteen coefficient bytes, even for 10^38
            // with its trailing zeros and for values past the limit. The limit is enforced when
            // reading, not by codEncodeNumber.
            ASSERT_EQ(b.size(), raw ? size_t{COD_NUMBER_RAW_DATA_SIZE} : size_t{COD_NUMBER_DATA_MAX_SIZE});
            CodBytes in = view(b);
            EXPECT_EQ(codNumberDataFits(&in) != 0, c.fits) << raw;
            CodNumber out = numberOf(7, 0);
            if (c.fits) {
                ASSERT_EQ(codDecodeNumber(&in, &out), 0) << raw;
                EXPECT_TRUE(coefficientOf(out) == c.coefficient);
                EXPECT_EQ(out.exp, -3);
            } else {
                EXPECT_EQ(codDecodeNumber(&in, &out), -1) << raw;
                expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");
                EXPECT_TRUE(coefficientOf(out) == 7);
            }
        }
    }
    // Shorter forms cannot hold that many digits.
    Bytes b(COD_NUMBER_DATA_MAX_SIZE - 1, 0xFF);
    // One byte less than the maximum leaves fifteen coefficient bytes. Even all ones there is
    // 2^120 - 1, about 1.3 * 10^36, which has 37 digits.
    CodBytes in = view(b);
    EXPECT_TRUE(codNumberDataFits(&in));
}

TEST_F(NumberDataTest, EncodeStripsTrailingZerosInPlace)
{
    CodNumber n = numberOf(1200, -2);
    Bytes b(COD_NUMBER_DATA_MAX_SIZE);
    CodBytes out{b.data(), 0, 0};
    // 1200E-2 loses two zeros and becomes 12E0, which fits the one-byte shape as 0x0C. The number
    // itself is rewritten, so callers see the shortened coefficient and exponent afterwards.
    codNumberEncode(&n, &out);
    ASSERT_EQ(out.size, 1u);
    EXPECT_EQ(b[0], 0x0C);
    EXPECT_TRUE(coefficientOf(n) == 12);
    EXPECT_EQ(n.exp, 0);

    // Zero is normalised as well: the minus sign and the exponent 7 are both dropped, leaving one
    // plain zero.
    n = numberOf(0, 7, true);
    codNumberEncode(&n, &out);
    EXPECT_EQ(out.size, 1u);
    EXPECT_EQ(n.sign, 0);
    EXPECT_EQ(n.exp, 0);
}

TEST_F(NumberDataTest, ComparesTheDocumentedPairs)
{
    EXPECT_EQ(dataCompare({0x64}, {0x00, 0x02, 0x01}), 0);        // 100 two ways
    EXPECT_EQ(dataCompare({0x02, 0x01, 0x05}, {0x01}), -1);       // 0.5 < 1
    EXPECT_EQ(dataCompare({0x01, 0x00, 0x01}, {0x00}), -1);       // -1 < 0
    EXPECT_EQ(dataCompare({0x00}, {0x01, 0x00, 0x01}), 1);
    EXPECT_EQ(dataCompare({0x00, 0x00, 0x05}, {0x05}), 0);        // a general shape the encoder never writes
    EXPECT_EQ(dataCompare({0x05, 0x00}, {0x05}), 0);              // a high zero byte
    EXPECT_EQ(dataCompare({0x02, 0x00, 0x05}, {0x05}), 0);        // exponent -0
    EXPECT_EQ(dataCompare({0x00, 0x00, 0x00}, {0x00}), 0);        // a zero coefficient
    EXPECT_EQ(dataCompare({0x01, 0x03, 0x00}, {0x00}), 0);        // a negative zero
    EXPECT_EQ(dataCompare(rawForm(numberOf(5, -1, true)), {0x03, 0x01, 0x05}), 0);
    // The exponents decide here: 1E200 is larger than 9E150 although its coefficient is smaller.
    EXPECT_EQ(dataCompare(rawForm(numberOf(1, 200)), rawForm(numberOf(9, 150))), 1);
    // Lengths no form has order below every number and are never read.
    EXPECT_EQ(dataCompare(Bytes(19, 0xFF), {0x01, 0x00, 0x01}), -1);
    // Two impossible lengths compare as equal to each other, and the next line shows zero ranking
    // above one.
    EXPECT_EQ(dataCompare({}, Bytes(21, 0)), 0);
    EXPECT_EQ(dataCompare({0x00}, {}), 1);
    Bytes s = {0x05};
    Bytes g = {0x00, 0x01, 0x01};
    CodBytes a = view(s);
    CodBytes b = view(g);
    // The one-byte 5 against the general form of 1E1: the shapes differ, so the bytes cannot be
    // compared directly.
    EXPECT_EQ(cmpSimpleNumberData(&a, &b), -1);  // 5 < 10
}

/* Random numbers over the whole range, in every shape: small integers, long coefficients, both signs. */
struct NumberSource {
    // The fixed seed repeats the same generator sequence on each run, so a failing round can be
    // found again.
    std::mt19937_64 rng{20240607};

    // Gives a value from 1 to 10^digits - 1, so the result may have fewer digits than asked for.
    // digits must not exceed 38, or limit would overflow 128 bits. Zero is replaced by 1, which
    // lets callers rely on a non-zero coefficient.
    u128 coefficientOfDigits(int digits)
    {
        u128 limit = 1;
        for (int i = 0; i < digits; i++) {
            limit *= 10;
        }
        u128 r = (static_cast<u128>(rng()) << 64) | rng();
        u128 c = r % limit;
        return c == 0 ? 1 : c;
    }

    CodNumber next()
    {
        // Half of the draws fall through to the default with its long coefficients. The three
        // small cases keep the short shapes, and zeros in particular, frequent enough to meet each
        // other in comparisons.
        switch (rng() % 6) {
            case 0:
                // 0 to 69999 covers the one-byte and two-byte integers and the first values past
                // 65535, which need the general shape.
                return numberOf(rng() % 70000, 0);  // the small shapes and their neighbours
            case 1:
                return numberOf(rng() % 700, static_cast<int>(rng() % 7), rng() % 4 == 0);
            case 2:
                // Zeros with a sign and an exponent: they must compare equal to a plain zero
                // whatever those fields say.
                return numberOf(0, static_cast<int>(rng() % 20) - 10, rng() % 2 == 0);
            default: {
                int digits = 1 + static_cast<int>(rng() % 38);
                int magnitude = static_cast<int>(rng() % 250) - 125;  // digits + exp in -125..124
                // Subtracting the digit count keeps the overall size of the number independent of
                // how long its coefficient is. The exponent ends up between -163 and 123.
                int exp = magnitude - digits;
                return numberOf(coefficientOfDigits(digits), exp, rng() % 2 == 0);
            }
        }
    }

    /* One of the stored forms of n: the encoder's, the raw record, or a general shape with the
     * coefficient scaled up by trailing zeros. */
    Bytes anyForm(const CodNumber& n)
    {
        switch (rng() % 4) {
            case 0:
                return rawForm(n);
            case 1: {
                u128 c = coefficientOf(n);
                int exp = n.exp;
                // Each turn multiplies the coefficient by ten and lowers the exponent by one, so
                // the value stays the same: 5E3, 50E2, 500E1. The bound of 2^100 is tested before
                // multiplying, so c stays below 10 * 2^100, about 1.3 * 10^31 and well under the
                // 10^38 that readers accept. A zero is left alone, and the coin toss varies how
                // far it goes.
                while (c != 0 && c < (static_cast<u128>(1) << 100) && exp > -100 && rng() % 2 == 0) {
                    c *= 10;
                    exp--;
                }
                return encode(numberOf(c, exp, n.sign != 0));
            }
            default:
                return encode(n);
        }
    }
};

TEST_F(NumberDataTest, StoredFormsOrderExactlyAsTheNumbers)
{
    NumberSource src;
    std::vector<CodNumber> numbers;
    for (int i = 0; i < 4000; i++) {
        numbers.push_back(src.next());
    }
    // Close neighbours too: equal values and values one unit apart in the last digit.
    for (int i = 0; i < 1000; i++) {
        CodNumber n = numbers[static_cast<size_t>(i)];
        CodNumber m = n;
        // Coefficients of 0 and 1 are added unchanged, which supplies the equal pairs; larger ones
        // drop by one with sign and exponent kept.
        if (coefficientOf(m) > 1) {
            u128 c = coefficientOf(m) - 1;
            m.value.item64[0] = static_cast<CodUint64>(c);
            m.value.item64[1] = static_cast<CodUint64>(c >> 64);
        }
        numbers.push_back(m);
    }
    for (int round = 0; round < 60000; round++) {
        const CodNumber& a = numbers[src.rng() % numbers.size()];
        const CodNumber& b = numbers[src.rng() % numbers.size()];
        Bytes fa = src.anyForm(a);
        Bytes fb = src.anyForm(b);
        // The reference order comes from the numbers themselves, before either is put into a
        // random stored form.
        int expected = codNumberCompare(&a, &b);
        ASSERT_EQ(dataCompare(fa, fb), expected) << "round " << round;
        // Swapping the operands must flip the sign exactly, which also exercises each mix of
        // shapes from the other side.
        ASSERT_EQ(dataCompare(fb, fa), -expected) << "round " << round;
    }
}

TEST_F(NumberDataTest, DecodingAnEncodedNumberGivesItBack)
{
    NumberSource src;
    for (int i = 0; i < 20000; i++) {
        CodNumber n = src.next();
        Bytes b = encode(n);
        ASSERT_LE(b.size(), static_cast<size_t>(COD_NUMBER_DATA_MAX_SIZE));
        CodBytes in = view(b);
        CodNumber back;
        ASSERT_EQ(codDecodeNumber(&in, &back), 0);
        // Compared by value and not field by field, because encoding can move zeros between
        // coefficient and exponent: 25E1 is stored as the byte 250 and comes back as 250E0.
        ASSERT_EQ(codNumberCompare(&n, &back), 0);
    }
}

TEST_F(NumberDataTest, RowSizeAndHeaderRewriting)
{
    // A general form of 5 padded with two high zero bytes, as a wider coefficient would leave it.
    Bytes b = {0x00, 0x00, 0x05, 0x00, 0x00};
    CodUint16 size = 5;
    // Only the size shrinks here, from 5 to 3: the high zeros are cut but the flag and exponent
    // bytes stay.
    codNumberCol2RowSize(b.data(), &size);
    EXPECT_EQ(size, 3);
    // With exponent 0, no sign and a one-byte coefficient the header is not needed, so the 5 moves
    // to the front and becomes the whole form.
    codNumberCol2RowHeader(b.data(), &size);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(b[0], 0x05);

    b = {0x00, 0x00, 0x00, 0x00};  // zero keeps three bytes, then becomes the zero byte
    size = 4;
    codNumberCol2RowSize(b.data(), &size);
    EXPECT_EQ(size, 3);
    codNumberCol2RowHeader(b.data(), &size);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(b[0], 0x00);

    b = {0x00, 0x02, 0x34, 0x12};  // exponent 2: stays general
    size = 4;
    // A header with a non-zero exponent carries information, so nothing may be removed and the
    // size stays 4.
    codNumberCol2RowHeader(b.data(), &size);
    EXPECT_EQ(size, 4);
}

ColumnAttr attrOf(int precision, int scale)
{
    ColumnAttr a{};
    a.precision = static_cast<CodUint8>(precision);
    a.scale = static_cast<CodInt8>(scale);
    return a;
}

TEST_F(NumberDataTest, FixedPointColumnForms)
{
    Bytes b(20);
    CodBytes out{b.data(), 0, 0};
    // The precision picks the width of the stored integer: 5 gives 4 bytes, 12 gives 8 and 20
    // gives 16 in this test. The value is the number scaled by 10^scale with its sign, so -1.5 at
    // scale 2 is stored as -150.
    ColumnAttr p5 = attrOf(5, 2);
    CodNumber n = numberOf(15, -1, true);
    ASSERT_EQ(codNumber2ColNumber(&n, &p5, &out), 0);
    ASSERT_EQ(out.size, 4u);
    CodInt32 v32;
    // The bytes are copied out instead of cast, as the buffer promises no alignment for the wider
    // type.
    std::memcpy(&v32, b.data(), 4);
    EXPECT_EQ(v32, -150);

    ColumnAttr p20 = attrOf(20, 2);
    n = numberOf(15, -1, true);
    ASSERT_EQ(codNumber2ColNumber(&n, &p20, &out), 0);
    ASSERT_EQ(out.size, 16u);
    __int128 v128;
    std::memcpy(&v128, b.data(), 16);
    EXPECT_TRUE(v128 == -150);

    ColumnAttr p12 = attrOf(12, 3);
    n = numberOf(123456789, -4);  // 12345.6789 rounds to 12345.679
    ASSERT_EQ(codNumber2ColNumber(&n, &p12, &out), 0);
    ASSERT_EQ(out.size, 8u);
    CodInt64 v64;
    std::memcpy(&v64, b.data(), 8);
    EXPECT_EQ(v64, 12345679);
    CodNumber back;
    // Reading back takes the scale from the column attributes, not from the bytes: the stored
    // integer 12345679 with scale 3 gives exponent -3.
    ASSERT_EQ(colNumber2CodNumber(b.data(), &p12, &back), 0);
    EXPECT_TRUE(coefficientOf(back) == 12345679);
    EXPECT_EQ(back.exp, -3);
    Bytes row(COD_NUMBER_DATA_MAX_SIZE);
    CodBytes rowOut{row.data(), 0, 0};
    ASSERT_EQ(codColNumber2Row(b.data(), &p12, &rowOut), 0);
    row.resize(rowOut.size);
    // Converting the column value straight to a row must give the same bytes as encoding the
    // rounded number.
    EXPECT_EQ(row, encode(numberOf(12345679, -3)));

    // A value beyond the precision would lose its high bits: refused.
    n = numberOf(123456, 0);
    // At scale 2 the stored integer would be 12345600, eight digits against a precision of 5.
    EXPECT_EQ(codNumber2ColNumber(&n, &p5, &out), -1);
    expectError(ERR_CMM_NUMERIC_PREC_TOO_LARGE, "value is larger than specified precision allowed for this column");
    ColumnAttr bad = attrOf(0, 2);
    n = numberOf(1, 0);
    // Precision 0 has no fixed-point width, so it is reported as an internal error, not as a value
    // that is too large. The same goes for 39 below, on the reading side.
    EXPECT_EQ(codNumber2ColNumber(&n, &bad, &out), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: number column precision 0");
    bad = attrOf(39, 0);
    EXPECT_EQ(colNumber2CodNumber(b.data(), &bad, &back), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: number column precision above 38");
}

// Sixteen fixed-point bytes hold magnitudes past 10^38, which no number has: every reader of the
// form refuses them as the stored forms do, on either sign.
TEST_F(NumberDataTest, FixedPointPastThirtyEightDigitsIsRefused)
{
    const u128 pow38 = static_cast<u128>(10000000000000000000ULL) * 10000000000000000000ULL;
    struct Case {
        u128 magnitude;
        bool fits;
    } cases[] = {
        {pow38 - 1, true},
        {pow38, true},
        {pow38 + 1, false},
        {static_cast<u128>(1) << 127, false},  // the most negative value
        {(static_cast<u128>(1) << 127) - 1, false},
    };
    ColumnAttr p38 = attrOf(38, 2);
    for (const Case& c : cases) {
        for (bool negative : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<double>(c.magnitude)) + (negative ? " negative" : ""));
            // Two's complement negation done on unsigned values. 2^127 negates to itself, so both
            // rounds of that case store the same bytes, the most negative value; computing it in a
            // signed type would overflow.
            u128 stored = negative ? ~c.magnitude + 1 : c.magnitude;
            Bytes b(16);
            std::memcpy(b.data(), &stored, 16);
            CodNumber n{};
            Bytes row(COD_NUMBER_DATA_MAX_SIZE);
            CodBytes rowOut{row.data(), 0, 0};
            ColPlainNumber plain{};
            // All three readers must reach the same verdict. A limit kept in just one of them
            // would let a value through by another route.
            CodResult want = c.fits ? 0 : -1;
            EXPECT_EQ(colNumber2CodNumber(b.data(), &p38, &n), want);
            EXPECT_EQ(codColNumber2Row(b.data(), &p38, &rowOut), want);
            EXPECT_EQ(codColNumber2ColPlainNumber(b.data(), 38, 2, &plain), want);
            if (c.fits) {
                EXPECT_TRUE(coefficientOf(n) == c.magnitude);
                EXPECT_EQ(n.sign, negative ? 1 : 0);
            } else {
                expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");
            }
            // Clears the error before the next round, so that a refused case does not carry its
            // error into one that should succeed.
            codCleanError();
        }
    }
}

TEST_F(NumberDataTest, PlainColumnForms)
{
    Bytes b(20);
    CodBytes out{b.data(), 0, 0};
    CodNumber n = numberOf(12345, -3, true);
    // Without a fixed scale the number keeps its own: -12345E-3 is stored as the integer 12345,
    // scale 3 and a separate negative flag. Scale is the exponent with its sign turned, and the
    // integer is a magnitude, unlike the signed fixed-point form.
    ASSERT_EQ(codNumber2ColPlainNumber(&n, COL_NUMBER_NO_SCALE, &out), 0);
    ASSERT_EQ(out.size, 20u);
    ColPlainNumber p;
    std::memcpy(&p, b.data(), sizeof(p));
    EXPECT_TRUE(p.intVal.item64[0] == 12345 && p.intVal.item64[1] == 0);
    EXPECT_EQ(p.scale, 3);
    EXPECT_EQ(p.negative, 1);
    EXPECT_EQ(p.reserve, 0);

    n = numberOf(12345, -3);
    ASSERT_EQ(codNumber2ColPlainNumber(&n, 1, &out), 0);  // 12.3 at scale 1
    std::memcpy(&p, b.data(), sizeof(p));
    EXPECT_EQ(p.intVal.item64[0], 123u);
    EXPECT_EQ(p.scale, 1);

    Bytes row(COD_NUMBER_DATA_MAX_SIZE);
    CodBytes rowOut{row.data(), 0, 0};
    ColumnAttr none = attrOf(0, COL_NUMBER_NO_SCALE);
    ASSERT_EQ(codColPlainNumber2Row(b.data(), &none, &rowOut), 0);
    row.resize(rowOut.size);
    // 12.3 as a general form: flag 2 for the negative exponent, exponent 1, and 0x7B for the
    // coefficient 123.
    EXPECT_EQ(row, (Bytes{0x02, 0x01, 0x7B}));

    // Fixed point to plain and back; a zero gets scale 0 whatever the column's.
    CodInt64 zero = 0;
    ColPlainNumber z;
    // Precision 12 means an 8-byte integer, which is why the source is a CodInt64; the precision 6
    // call below reads 4 bytes from a CodInt32. A mismatch would read the wrong number of bytes.
    ASSERT_EQ(codColNumber2ColPlainNumber(reinterpret_cast<CodUint8*>(&zero), 12, 4, &z), 0);
    EXPECT_TRUE(z.intVal.item64[0] == 0 && z.scale == 0 && z.negative == 0);
    CodInt32 minus = -4200;
    ColPlainNumber q;
    ASSERT_EQ(codColNumber2ColPlainNumber(reinterpret_cast<CodUint8*>(&minus), 6, 2, &q), 0);
    EXPECT_TRUE(q.intVal.item64[0] == 4200 && q.scale == 2 && q.negative == 1);
    ASSERT_EQ(codColPlainNumber2colNumber(&q, 6, 2, &out), 0);
    ASSERT_EQ(out.size, 4u);
    CodInt32 again;
    std::memcpy(&again, b.data(), 4);
    EXPECT_EQ(again, -4200);
    // Seven digits no longer fit precision 6, although the value would fit the 4-byte integer. The
    // check goes by the precision, not by the width.
    q.intVal.item64[0] = 1000000;
    EXPECT_EQ(codColPlainNumber2colNumber(&q, 6, 2, &out), -1);
    expectError(ERR_CMM_NUMERIC_PREC_TOO_LARGE, "value is larger than specified precision allowed for this column");
}

TEST_F(NumberDataTest, ColumnComparisonsAgreeWithTheNumbers)
{
    NumberSource src;
    struct Width {
        int precision;
        CodUint32 len;
    };
    // Each precision is the largest whose values fit that width as signed integers: nine digits in
    // 4 bytes, eighteen in 8. The tests therefore reach the upper end of each range.
    for (Width w : {Width{9, 4}, Width{18, 8}, Width{38, 16}}) {
        ColumnAttr attr = attrOf(w.precision, 3);
        for (int i = 0; i < 2000; i++) {
            // The exponent -3 matches the column scale of 3, so storing rounds nothing and the
            // column order has to equal the order of the original numbers. The digit count stays
            // within the precision, so no value is refused.
            CodNumber a = numberOf(src.coefficientOfDigits(1 + static_cast<int>(src.rng() % w.precision)), -3,
                              src.rng() % 2 == 0);
            CodNumber b = numberOf(src.coefficientOfDigits(1 + static_cast<int>(src.rng() % w.precision)), -3,
                              src.rng() % 2 == 0);
            Bytes ba(16);
            Bytes bb(16);
            CodBytes oa{ba.data(), 0, 0};
            CodBytes ob{bb.data(), 0, 0};
            // The conversions work on copies, so a and b remain the untouched reference for the
            // comparisons below.
            CodNumber ca = a;
            CodNumber cb = b;
            ASSERT_EQ(codNumber2ColNumber(&ca, &attr, &oa), 0);
            ASSERT_EQ(codNumber2ColNumber(&cb, &attr, &ob), 0);
            ASSERT_EQ(oa.size, w.len);
            // The length alone tells the comparison which stored type to read, so both sides must
            // have the same width.
            ASSERT_EQ(codColNumberCmp(ba.data(), bb.data(), w.len), codNumberCompare(&a, &b));
            ColPlainNumber pa;
            ColPlainNumber pb;
            ASSERT_EQ(codColNumber2ColPlainNumber(ba.data(), static_cast<CodUint8>(w.precision), 3, &pa), 0);
            ASSERT_EQ(codColNumber2ColPlainNumber(bb.data(), static_cast<CodUint8>(w.precision), 3, &pb), 0);
            if (coefficientOf(a) != 0 && coefficientOf(b) != 0) {
                ASSERT_EQ(codColPlainNumberCmp(&pa, &pb), codNumberCompare(&a, &b));
            }
        }
    }
    for (int i = 0; i < 2000; i++) {
        CodNumber a = src.next();
        CodNumber b = src.next();
        Bytes ba(20);
        Bytes bb(20);
        CodBytes oa{ba.data(), 0, 0};
        CodBytes ob{bb.data(), 0, 0};
        CodNumber ca = a;
        CodNumber cb = b;
        // Keeping each number's own scale avoids rounding, so the two sides can have different
        // scales and the comparison must bring them together.
        ASSERT_EQ(codNumber2ColPlainNumber(&ca, COL_NUMBER_NO_SCALE, &oa), 0);
        ASSERT_EQ(codNumber2ColPlainNumber(&cb, COL_NUMBER_NO_SCALE, &ob), 0);
        // A length of 20 selects the plain record instead of a fixed-point integer.
        ASSERT_EQ(codColNumberCmp(ba.data(), bb.data(), 20), codNumberCompare(&a, &b));
    }
    CodUint8 x[20] = {1};
    CodUint8 y[20] = {2};
    // Three bytes match no column form, so the result is 0 even though the contents differ.
    EXPECT_EQ(codColNumberCmp(x, y, 3), 0);
}

}  // namespace
