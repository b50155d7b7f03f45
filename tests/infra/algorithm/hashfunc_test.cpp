// Hash functions, primes and HyperLogLog. Expected hashes were computed once with an independent
// implementation of the published algorithms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "algorithm/oxi_hashfunc.h"
#include "number/oxi_number.h"
#include "algorithm/oxi_hyperloglog.h"
#include "algorithm/oxi_math.h"

namespace {

// Holds the bytes 0 to 22. The first byte is zero, so a conversion from a C string would give an
// empty string, and the hashes must go by length. 23 is no multiple of 4 or 8, which leaves a tail
// after whole words of either size.
const std::string kBytes23 = [] {
    std::string s;
    for (int i = 0; i < 23; i++) {
        s.push_back(static_cast<char>(i));
    }
    return s;
}();

TEST(HashTest, FixedValues)
{
    // The two 32-bit FNV columns agree for the empty string and for "a" and differ from "abc"
    // onwards, so swapping codHashBytes and codHashBytes2 shows only in the longer rows.
    struct Case {
        std::string bytes;
        CodUint32 wordFnv;     // codHashBytes, range 0
        CodUint32 byteFnv;     // codHashBytes2, range 0
        CodUint64 byteFnv64;   // codHashBytes64, range 0
        CodUint32 murmur0;     // codMurmurHash, seed 0
        CodUint32 murmur1234;  // codMurmurHash, seed 0x1234
        CodUint64 murmur64;    // codMurmurHash64
    };
    // The rows are positional and must keep the field order of Case. Their lengths 0, 1, 3, 8, 13
    // and 23 cover no input, less than one word, whole words only, and words followed by a tail.
    const Case cases[] = {
        {"", 0x811c9dc5, 0x811c9dc5, 0xcbf29ce484222325, 0x75a25813, 0x22f7af, 0x9bfae0a4e613fc3c},
        {"a", 0x50c5d7e, 0x50c5d7e, 0xaf63bd4c8601b7be, 0xf9b1279b, 0x858d49cf, 0x81ccc83154666a7},
        {"abc", 0x56f3f7e, 0x439c2f4b, 0xd8dcca186bafadcb, 0xb5fd33d1, 0x60238045, 0xce08a02f9b3158b5},
        {"abcdefgh", 0x8847953f, 0xe2a37115, 0x1538b46aacff1cf5, 0x31fc3bb, 0xa93a0cdf, 0xf00269b7d2cffc63},
        {"hello, world!", 0x317ab1d2, 0xd6e77c06, 0xc22b88b6f5d99986, 0x2afa6673, 0x8f9ff17f, 0x23a02d83e5363d7f},
        {kBytes23, 0x1174da99, 0x4ad971f6, 0x3e3a7c68bb8419d6, 0x483531d0, 0x3ecdf4b4, 0xbf221c9a28f4488},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const auto size = static_cast<CodUint32>(c.bytes.size());
        // Range 0 asks for the full, unreduced hash. The two calls below take no range and must
        // give the same value, so all three share one expected column.
        EXPECT_EQ(codHashBytes(c.bytes.data(), size, 0), c.wordFnv);
        EXPECT_EQ(codHashBytesLittleEndian(c.bytes.data(), size), c.wordFnv);
        EXPECT_EQ(codHashBytesRaw(c.bytes.data(), size), c.wordFnv);
        EXPECT_EQ(codHashBytes2(c.bytes.data(), size, 0), c.byteFnv);
        EXPECT_EQ(codHashBytes64(c.bytes.data(), size, 0), c.byteFnv64);
        EXPECT_EQ(codMurmurHash(c.bytes.data(), size, 0), c.murmur0);
        EXPECT_EQ(codMurmurHash(c.bytes.data(), size, 0x1234), c.murmur1234);
        EXPECT_EQ(codMurmurHash64(c.bytes.data(), size), c.murmur64);
    }
}

TEST(HashTest, RangesAndIntegers)
{
    // Thirteen characters without the terminator, which is why 13 is passed throughout.
    const char* key = "partition key";
    CodUint32 full = codHashBytes(key, 13, 0);
    // A range other than 0 reduces the full hash by modulo, so the result runs from 0 to range -
    // 1.
    EXPECT_EQ(codHashBytes(key, 13, 10), full % 10);
    EXPECT_LT(codHashBytes(key, 13, 10), 10u);
    EXPECT_EQ(codHashBytes2(key, 13, 7), codHashBytes2(key, 13, 0) % 7);
    EXPECT_EQ(codHashBytes64(key, 13, 1000), codHashBytes64(key, 13, 0) % 1000);

    // 0x01020304 has four different bytes, so it exposes a wrong byte order. 0 and 0xFFFFFFFF look
    // the same in either order and check only the extremes.
    for (CodUint32 v : {0u, 1u, 0x01020304u, 0xFFFFFFFFu}) {
        // Lowest byte first: 0x01020304 becomes 4, 3, 2, 1. Building it with shifts keeps the
        // expected bytes independent of the host's byte order.
        CodUint8 le[4] = {static_cast<CodUint8>(v), static_cast<CodUint8>(v >> 8), static_cast<CodUint8>(v >> 16),
                          static_cast<CodUint8>(v >> 24)};
        EXPECT_EQ(codHashUint32Raw(v), codHashBytes2(le, 4, 0));
    }
    CodUint64 big = 0x0102030405060708ull;
    CodUint8 le8[8];
    for (int i = 0; i < 8; i++) {
        // i = 0 stores 0x08 and i = 7 stores 0x01.
        le8[i] = static_cast<CodUint8>(big >> (8 * i));
    }
    EXPECT_EQ(codHashUint64Raw(big), codHashBytes2(le8, 8, 0));
}

TEST(HashTest, EqualInstantsInDifferentZonesHashEqually)
{
    const CodDate utc = 1700000000000000;
    // CodDate counts microseconds here: 3600 seconds times 1000000.
    const CodDate hour = 3600000000;
    // The second argument is the zone's offset in minutes, and the hash is taken after subtracting
    // it: local time utc + 1 h at +60 is the instant utc, and so is utc - 2 h at -120.
    EXPECT_EQ(codHashTimestampTz(utc + hour, 60), codHashTimestampTz(utc, 0));
    EXPECT_EQ(codHashTimestampTz(utc - 2 * hour, -120), codHashTimestampTz(utc, 0));
    EXPECT_EQ(codHashTimestampTz(utc, 0), codHashBytes2(&utc, 8, 0));
    // The same local reading in a zone one hour ahead is an earlier instant, so the offset must
    // change the hash.
    EXPECT_NE(codHashTimestampTz(utc, 60), codHashTimestampTz(utc, 0));
}

TEST(HashTest, LinearHashing)
{
    // Preset to a value that neither call may return, so an output left unwritten fails.
    CodUint32 p = 99;
    // 13 mod 8 is 5, which is below 6 and stands. 15 mod 8 is 7, which is not a part, so it folds
    // to 7 mod 4 = 3.
    codLinearHash(13, 8, 6, &p);
    EXPECT_EQ(p, 5u);
    codLinearHash(15, 8, 6, &p);
    EXPECT_EQ(p, 3u);
    for (CodUint32 parts : {1u, 5u, 6u, 8u, 100u}) {
        for (CodUint32 h = 0; h < 1000; h++) {
            // The multiplier is odd, so multiplication modulo 2^32 maps the 1000 inputs to 1000
            // different hashes, spread over the 32-bit range.
            codCalcHashPart(h * 2654435761u, parts, &p);
            ASSERT_LT(p, parts) << h << " into " << parts;
        }
    }
}

TEST(PrimeTest, SmallNumbersAndNextPrime)
{
    // 0 and 1 count as prime in this function, unlike in mathematics; a caller that must exclude
    // them has to test for them itself.
    EXPECT_TRUE(codIsPrime(0));
    EXPECT_TRUE(codIsPrime(1));
    EXPECT_TRUE(codIsPrime(3));
    EXPECT_FALSE(codIsPrime(4));
    EXPECT_FALSE(codIsPrime(9));
    EXPECT_FALSE(codIsPrime(25));
    EXPECT_TRUE(codIsPrime(97));
    // The product is 2^32 - 1, the largest 32-bit value, so it does not wrap.
    EXPECT_FALSE(codIsPrime(65535u * 65537u));
    // The largest prime below 2^32. A loop that squared its divisor in 32 bits would see 65536
    // squared wrap to 0 and miss its end.
    EXPECT_TRUE(codIsPrime(4294967291u));
    EXPECT_EQ(codNextPrime(10), 11u);
    // The result is strictly greater than the argument, even when the argument is itself prime.
    EXPECT_EQ(codNextPrime(11), 13u);
    EXPECT_EQ(codNextPrime(1), 2u);
    EXPECT_EQ(codNextPrime(4294967291u), 0u) << "no larger prime fits in 32 bits";
}

// Wraps the string without copying it, so the view is valid only while the string lives and is not
// changed.
CodBytes bytesOf(const std::string& s)
{
    return {reinterpret_cast<CodUint8*>(const_cast<char*>(s.data())), static_cast<CodUint32>(s.size()), 0};
}

TEST(HyperLogLogTest, EstimatesAndMerges)
{
    // Filled with 9 so that the estimate of 0 proves codHllInit cleared the registers.
    std::vector<CodUint8> a(1024, 9);
    codHllInit(a.data(), 1024);
    EXPECT_EQ(codHllCalculate(a.data(), 1024), 0u);

    std::vector<CodUint8> b(1024);
    codHllInit(b.data(), 1024);
    for (int i = 0; i < 20000; i++) {
        std::string v = "value-" + std::to_string(i);
        CodBytes bytes = bytesOf(v);
        // The first 12000 values go to a and the other 8000 to b. The two sets share no value, so
        // the merged sketch should estimate their sum.
        codHllAdd(i < 12000 ? a.data() : b.data(), 1024, &bytes);
    }
    CodUint64 onlyA = codHllCalculate(a.data(), 1024);
    // The standard error with 1024 registers is 1.04 / 32, about 3.3%, so 10% is roughly three of
    // them.
    EXPECT_NEAR(static_cast<double>(onlyA), 12000.0, 12000.0 * 0.1);

    std::vector<CodUint8> before = a;
    for (int i = 0; i < 100; i++) {
        std::string v = "value-" + std::to_string(i);
        CodBytes bytes = bytesOf(v);
        codHllAdd(a.data(), 1024, &bytes);
    }
    EXPECT_EQ(a, before) << "values seen before change nothing";

    codHllMerge(a.data(), b.data(), 1024);
    EXPECT_NEAR(static_cast<double>(codHllCalculate(a.data(), 1024)), 20000.0, 20000.0 * 0.1);
}

TEST(HyperLogLogTest, RangeCorrections)
{
    struct Case {
        std::vector<CodUint8> registers;
        double expected;
    };
    const Case cases[] = {
        {std::vector<CodUint8>(16, 0), 0},                 // linear counting: 16 x ln(16 / 16)
        {[] {
             std::vector<CodUint8> r(16, 0);
             r[3] = 1;
             return r;
         }(),
         1},                                               // 16 x ln(16 / 15)
        {std::vector<CodUint8>(16, 20), 11291066},         // the raw estimate
        {std::vector<CodUint8>(16, 26), 722628247},        // no large-range correction for 64-bit hashes
        {std::vector<CodUint8>(16, 40), 11839541207891.0}, // nor beyond 2^32
    };
    for (const Case& c : cases) {
        // The expected values drop the fraction and the estimate is an integer, hence an absolute
        // tolerance of 1 even for the largest row.
        EXPECT_NEAR(static_cast<double>(codHllCalculate(c.registers.data(), 16)), c.expected, 1.0)
            << static_cast<int>(c.registers[0]);
    }
    // 16 registers take 4 index bits, so 65 - 4 = 61 is the highest rank. The raw estimate, 0.673
    // x 16 x 2^61, is about 2.5e19 and exceeds 2^64.
    std::vector<CodUint8> top(16, 61);
    EXPECT_EQ(codHllCalculate(top.data(), 16), UINT64_MAX) << "saturated, not undefined";
}

// The registers that n distinct values leave in a sketch of 2^14, each at the median of its
// share: register i holds the rank that a fraction (i + 0.5) / m of such sketches do not exceed.
std::vector<CodUint8> sketchOf(double n)
{
    const CodUint32 m = 1u << 14;
    // 14 bits of the 64-bit hash pick the register. The other 50 give a rank of at most 51,
    // reached when all of them are zero.
    const double maxRank = 65 - 14;
    std::vector<CodUint8> r(m);
    for (CodUint32 i = 0; i < m; i++) {
        double u = (i + 0.5) / m;
        // A register stays at or below rank k with probability of about exp(-(n / m) / 2^k).
        // Setting that to u and solving for k gives this line. For n = 2e6 and u = 0.5, n / m is
        // 122, 122 / 0.693 is 176, its log2 is 7.46, and the rank is 8.
        double rank = std::ceil(std::log2((n / m) / -std::log(u)));
        // Clamped before the cast, because a small n / m gives a negative rank that does not fit
        // an unsigned byte.
        r[i] = static_cast<CodUint8>(std::clamp(rank, 0.0, maxRank));
    }
    return r;
}

TEST(HyperLogLogTest, BillionsOfValuesEstimateTheirCount)
{
    // 1.04 / sqrt(2^14) is 0.8%; these sketches sit at the median, so 1% is ample.
    CodUint64 previous = 0;
    // 4.25e9 lies just below 2^32 and 8e9 above it, so a correction meant for 32-bit hashes would
    // show as a jump or a drop there.
    for (double n : {2e6, 2e8, 5e8, 1e9, 2e9, 3.5e9, 4.25e9, 8e9, 1e11}) {
        std::vector<CodUint8> r = sketchOf(n);
        CodUint64 estimate = codHllCalculate(r.data(), static_cast<CodUint32>(r.size()));
        EXPECT_NEAR(static_cast<double>(estimate), n, n * 0.01) << n;
        EXPECT_GT(estimate, previous) << "more values never estimate fewer: " << n;
        previous = estimate;
    }
}

TEST(HyperLogLogTest, RanksFollowTheIndexBits)
{
    // With 2 registers one bit picks the register; a value's rank is at most 64.
    std::vector<CodUint8> two(2);
    codHllInit(two.data(), 2);
    for (int i = 0; i < 1000; i++) {
        std::string v = std::to_string(i);
        CodBytes bytes = bytesOf(v);
        codHllAdd(two.data(), 2, &bytes);
    }
    EXPECT_GT(two[0], 0);
    EXPECT_GT(two[1], 0);
    EXPECT_LE(two[0], 64);
    EXPECT_LE(two[1], 64);

    CodUint8 none = 0;
    CodBytes bytes = bytesOf("x");
    codHllAdd(&none, 0, &bytes);  // no registers: nothing to write
    EXPECT_EQ(codHllCalculate(&none, 0), 0u);
}

}  // namespace

namespace {

// The value is coefficient x 10^exp, with sign 1 for negative. The braces zero the remaining
// fields, which matters because the test below also hashes whole structs byte by byte.
CodNumber makeNumber(CodUint64 coefficient, CodInt16 exp, CodInt8 sign)
{
    CodNumber n{};
    n.value.item64[0] = coefficient;
    n.exp = exp;
    n.sign = sign;
    return n;
}

TEST(HashNumberTest, EqualValuesHashEqually)
{
    CodNumber a = makeNumber(150, -2, 0);  // 1.50
    CodNumber b = makeNumber(15, -1, 0);   // 1.5
    // 15000 x 10^-4 is 1.5 again; dropping its three trailing zeros gives 15 and exponent -1, the
    // form of b.
    CodNumber c = makeNumber(15000, -4, 0);
    c.unused = 7;  // the spare byte never counts
    EXPECT_EQ(codHashNumberRaw(&a), codHashNumberRaw(&b));
    EXPECT_EQ(codHashNumberRaw(&c), codHashNumberRaw(&b));
    CodNumber negative = makeNumber(15, -1, 1);
    EXPECT_NE(codHashNumberRaw(&negative), codHashNumberRaw(&b));
    CodNumber zero = makeNumber(0, 0, 0);
    CodNumber norm = makeNumber(15, -1, 0);
    // The hash is that of the raw bytes of the shortest form. 15 has no trailing zero to drop, so
    // b hashes as it stands.
    EXPECT_EQ(codHashNumberRaw(&b), codHashBytesRaw(&norm, sizeof(norm)));
    // Zero needs an end of its own when trailing zeros are dropped, since 0 can be divided by 10
    // for ever.
    EXPECT_EQ(codHashNumberRaw(&zero), codHashBytesRaw(&zero, sizeof(zero)));
    EXPECT_EQ(a.value.item64[0], 150u);  // the argument is left alone
}

}  // namespace
