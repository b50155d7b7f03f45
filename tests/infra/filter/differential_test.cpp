// Random blocks of every storage type against random scalars, evaluated by filterVectorOpScalar
// and by a plain reference written here from native comparisons, over every codec that reaches
// the default or boolean path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "filter/oxi_filter.h"
#include "support/filter_test_block.h"

namespace {

using i128 = __int128;

// Gives the raw bytes in the machine's own layout, the form in which values are laid into a block.
// valueOf is its inverse.
template <typename T>
std::string bytesOf(T v)
{
    std::string s(sizeof(T), '\0');
    std::memcpy(s.data(), &v, sizeof(T));
    return s;
}

// Copies instead of casting the pointer, because the characters of a string need not be aligned
// for T. The string must hold at least sizeof(T) bytes.
template <typename T>
T valueOf(const std::string& s)
{
    T v;
    std::memcpy(&v, s.data(), sizeof(T));
    return v;
}

// Compares instead of subtracting, so the extremes of a type cannot overflow. With a NaN both
// comparisons are false and the answer would be 0, so floats deals with NaN before it calls this.
template <typename T>
int sign(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Splits v into magnitude and sign: -150 at scale 2 becomes magnitude 150 with negative set, which
// is -1.50. Zero never gets the sign.
std::string plainNumber(i128 v, CodInt16 scale)
{
    ColPlainNumber n{};
    // The negation is done in unsigned arithmetic, where it is defined even for the smallest
    // 128-bit value.
    unsigned __int128 m = v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    n.intVal.item64[0] = static_cast<CodUint64>(m);
    n.intVal.item64[1] = static_cast<CodUint64>(m >> 64);
    n.scale = scale;
    n.negative = v < 0 ? 1 : 0;
    return bytesOf(n);
}

// The value of a ColPlainNumber times 10^6 (the generated scales are 0 to 6).
i128 scaledPlain(const std::string& s)
{
    ColPlainNumber n = valueOf<ColPlainNumber>(s);
    // The low word is enough, because the magnitudes generated for TYPE_NUMBER are at most 20.
    i128 m = static_cast<i128>(n.intVal.item64[0]);
    // Brings all scales to a common one: 15 at scale 1 is multiplied five times and 150 at scale 2
    // four times, and both end at 1500000.
    for (int k = n.scale; k < 6; k++) {
        m *= 10;
    }
    return n.negative ? -m : m;
}

// The length is a minimum: a string that is already longer is not cut.
std::string padded(std::string s, size_t length)
{
    s.resize(std::max(s.size(), length), ' ');
    return s;
}

// One random column with its scalar and the answer key. The values are raw bytes of the storage
// type, and reference holds its own copy of the scalar, so it stays valid when the struct is
// returned or moved.
struct Generated {
    StorageDataType type;
    CodUint32 width;  // 0: varying
    std::vector<std::string> values;
    // Not always in the layout of the values: for the fixed-scale types the column holds plain
    // integers while the scalar is a ColPlainNumber.
    std::string scalar;
    // -1, 0 or 1 for value i against the scalar.
    std::function<int(const std::string&)> reference;
    // Copied with scale into the block's type information; 0 is kept for the types that have no
    // precision.
    CodUint8 precision = 0;
    CodInt8 scale = 0;
};

class Generator {
public:
    // The whole test data follows from the seed and the order of the draws, so adding or moving a
    // call to pick changes every block after it.
    explicit Generator(CodUint32 seed) : rng_(seed) {}

    // A scalar is drawn even when n is 0, so an empty block can be evaluated like any other.
    Generated make(StorageDataType type, CodUint32 n)
    {
        Generated g{type, 0, {}, {}, {}};
        switch (type) {
            case TYPE_INT8: return ints<CodInt8>(g, n);
            case TYPE_UINT8: return ints<CodUint8>(g, n);
            case TYPE_INT16: return ints<CodInt16>(g, n);
            case TYPE_UINT16: return ints<CodUint16>(g, n);
            case TYPE_INT32: return ints<CodInt32>(g, n);
            case TYPE_UINT32: return ints<CodUint32>(g, n);
            case TYPE_INT64: return ints<CodInt64>(g, n);
            case TYPE_UINT64: return ints<CodUint64>(g, n);
            case TYPE_FLOAT: return floats<CodFloat>(g, n);
            case TYPE_DOUBLE: return floats<CodDouble>(g, n);
            case TYPE_FIXED_BYTES: {
                // The column is 1 to 4 bytes wide and the scalar 0 to 6 bytes long, so either side
                // can be the one that needs padding.
                g.width = 1 + pick(4);
                for (CodUint32 i = 0; i < n; i++) {
                    g.values.push_back(text(g.width, g.width));
                }
                g.scalar = text(0, 6);
                std::string s = g.scalar;
                g.reference = [s](const std::string& v) {
                    size_t len = std::max(v.size(), s.size());
                    // std::string compares characters as unsigned, so 0xff sorts above the
                    // letters. Padding both sides to the longer length turns "a" against "a\x01"
                    // into "a " against "a\x01", which gives 1.
                    return sign(padded(v, len).compare(padded(s, len)), 0);
                };
                return g;
            }
            case TYPE_VAR_BYTES:
            case TYPE_LOB: {
                for (CodUint32 i = 0; i < n; i++) {
                    g.values.push_back(text(0, 4));
                }
                g.scalar = text(0, 4);
                std::string s = g.scalar;
                // No padding here: a value that is a prefix of the other sorts first, and the
                // empty string sorts before all others.
                g.reference = [s](const std::string& v) { return sign(v.compare(s), 0); };
                return g;
            }
            case TYPE_NUMBER: {
                g.width = sizeof(ColPlainNumber);
                g.scale = COL_NUMBER_NO_SCALE;
                for (CodUint32 i = 0; i < n; i++) {
                    // Magnitudes up to 20 with scales 0 to 2 make equal values in different forms
                    // likely, such as 10 at scale 1 and 1 at scale 0. The cast comes before the
                    // subtraction so that small draws go negative instead of wrapping.
                    g.values.push_back(plainNumber(static_cast<i128>(pick(41)) - 20, static_cast<CodInt16>(pick(3))));
                }
                g.scalar = plainNumber(static_cast<i128>(pick(41)) - 20, static_cast<CodInt16>(pick(3)));
                i128 s = scaledPlain(g.scalar);
                g.reference = [s](const std::string& v) { return sign(scaledPlain(v), s); };
                return g;
            }
            // The precision has to suit the width of the storage type, since the scalar is
            // converted to an integer whose size follows from the precision: 7 for 4 bytes, 15 for
            // 8 and 30 for 16.
            case TYPE_NUMBER32: return fixedScale<CodInt32>(g, n, 7);
            case TYPE_NUMBER64: return fixedScale<CodInt64>(g, n, 15);
            default: return fixedScale<i128>(g, n, 30);
        }
    }

    // Uniform over 0 to bound - 1. The bound must be at least 1, because 0 - 1 wraps to the
    // largest 32-bit value.
    CodUint32 pick(CodUint32 bound) { return std::uniform_int_distribution<CodUint32>(0, bound - 1)(rng_); }

private:
    template <typename T>
    Generated ints(Generated g, CodUint32 n)
    {
        g.width = sizeof(T);
        // Values near the scalar and at the type's edges, so equal and sign-sensitive pairs occur.
        const T edges[] = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), 0, static_cast<T>(1),
                           static_cast<T>(-1)};
        auto draw = [&]() -> T {
            // About one draw in four is an edge value, the others lie in -4 to 4.
            if (pick(4) == 0) {
                return edges[pick(5)];
            }
            // For unsigned types the negative draws wrap to the top of the range, for example 252
            // to 255 for one byte, where a signed comparison would give the wrong order.
            return static_cast<T>(static_cast<CodInt64>(pick(9)) - 4);
        };
        for (CodUint32 i = 0; i < n; i++) {
            g.values.push_back(bytesOf(draw()));
        }
        T s = draw();
        g.scalar = bytesOf(s);
        g.reference = [s](const std::string& v) { return sign(valueOf<T>(v), s); };
        return g;
    }

    template <typename T>
    Generated floats(Generated g, CodUint32 n)
    {
        g.width = sizeof(T);
        const T special[] = {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                             -std::numeric_limits<T>::infinity(), static_cast<T>(-0.0), static_cast<T>(0.0),
                             static_cast<T>(1.5), static_cast<T>(-2.25)};
        // With only seven values to draw from, equal pairs, NaN against NaN and the two zeros
        // against each other come up often.
        auto draw = [&]() { return special[pick(7)]; };
        for (CodUint32 i = 0; i < n; i++) {
            g.values.push_back(bytesOf(draw()));
        }
        T s = draw();
        g.scalar = bytesOf(s);
        // NaN equals NaN and sorts above everything.
        g.reference = [s](const std::string& bytes) {
            T v = valueOf<T>(bytes);
            // NaN has to be settled first, because sign would call a NaN equal to every number.
            if (std::isnan(v) || std::isnan(s)) {
                return std::isnan(v) == std::isnan(s) ? 0 : (std::isnan(v) ? 1 : -1);
            }
            return sign(v, s);
        };
        return g;
    }

    // Column values as scaled integers at scale 2; the scalar a ColPlainNumber at that scale.
    template <typename T>
    Generated fixedScale(Generated g, CodUint32 n, CodUint8 precision)
    {
        g.width = sizeof(T);
        g.precision = precision;
        g.scale = 2;
        for (CodUint32 i = 0; i < n; i++) {
            // These are scaled integers: -4 to 4 stands for -0.04 to 0.04.
            g.values.push_back(bytesOf(static_cast<T>(static_cast<CodInt64>(pick(9)) - 4)));
        }
        i128 s = static_cast<i128>(pick(9)) - 4;
        g.scalar = plainNumber(s, 2);
        // Column and scalar share scale 2, so the integers can be compared directly once the
        // column value is widened to 128 bits.
        g.reference = [s](const std::string& v) { return sign(static_cast<i128>(valueOf<T>(v)), s); };
        return g;
    }

    // Both lengths are inclusive; with equal lengths pick(1) is 0 and the size is fixed.
    std::string text(CodUint32 minLength, CodUint32 maxLength)
    {
        // The characters lie on both sides of the space: 0x01 below it, '!' directly above it, and
        // 0xff, which would be negative as a signed char. The array has no terminator, so its
        // sizeof is the number of characters.
        static const char alphabet[] = {' ', 'a', 'b', '\x01', '!', '\xff'};
        std::string s(minLength + pick(maxLength - minLength + 1), ' ');
        for (char& c : s) {
            c = alphabet[pick(sizeof(alphabet))];
        }
        return s;
    }

    std::mt19937 rng_;
};

TEST(FilterDifferentialTest, RandomBlocksAgainstTheReference)
{
    CodFilterOpProc ops{};
    filterInit(&ops);
    Generator gen(20261215);
    const StorageDataType types[] = {TYPE_INT8,   TYPE_UINT8,       TYPE_INT16,      TYPE_UINT16,   TYPE_INT32,
                                     TYPE_UINT32, TYPE_INT64,       TYPE_UINT64,     TYPE_FLOAT,    TYPE_DOUBLE,
                                     TYPE_FIXED_BYTES, TYPE_VAR_BYTES, TYPE_LOB,     TYPE_NUMBER,   TYPE_NUMBER32,
                                     TYPE_NUMBER64, TYPE_NUMBER128};
    const CosCodecType codecs[] = {CODEC_PLAIN, CODEC_DICT_AUX, CODEC_BIT_RLE_HYBRID, CODEC_BOOL, CODEC_NUMBER};
    for (int round = 0; round < 60; round++) {
        for (StorageDataType type : types) {
            // A quarter of the blocks have 0 to 2 values; the others have up to 199, which takes
            // them over the 32-bit and 64-bit boundaries of the result.
            CodUint32 n = gen.pick(4) == 0 ? gen.pick(3) : gen.pick(200);
            Generated g = gen.make(type, n);
            CosCodecType codec = codecs[gen.pick(5)];
            std::string packed;
            for (const auto& v : g.values) {
                packed += v;
            }
            // A width of 0 selects the constructor that takes separate values, since their lengths
            // differ and cannot be recovered from the packed bytes.
            auto block = g.width != 0 ? std::make_unique<TestBlock>(codec, type, packed.data(), n, g.width)
                                      : std::make_unique<TestBlock>(codec, type, g.values);
            block->meta().typeInfo.precision = g.precision;
            block->meta().typeInfo.scale = g.scale;
            // All operators run on the same block, so those after the first also test the reuse of
            // decoded values.
            for (int op = 0; op < FILTER_OP_BUTT; op++) {
                // One word more than n / 64 means that an empty block still has a result buffer to
                // point to.
                std::vector<CodUint64> result(n / 64 + 1, 0);
                // A fresh copy for each operator, as the call takes a mutable pointer.
                std::string scalar = g.scalar;
                ASSERT_EQ(filterVectorOpScalar(&ops, static_cast<CodFilterOp>(op), block->vector(),
                                               reinterpret_cast<CodUint8*>(scalar.data()),
                                               static_cast<CodInt32>(scalar.size()), result.data()),
                          COD_SUCCESS);
                std::vector<bool> got = resultBits(result, n);
                for (CodUint32 i = 0; i < n; i++) {
                    ASSERT_EQ(got[i], expectedBit(static_cast<CodFilterOp>(op), g.reference(g.values[i])))
                        << "type " << type << " codec " << codec << " op " << op << " n " << n << " value " << i;
                }
            }
            // A block that takes the fast path is never decoded, any other is decoded once for all
            // operators together.
            EXPECT_LE(block->decodeCalls(), 1);
        }
    }
}

// A fixed-scale block that reaches the default path compares the scalar as a scaled integer, with
// its sign; the ColPlainNumber's low bytes alone would read -1.50 as 150.
TEST(FilterDifferentialTest, FixedScaleScalarKeepsItsSignOnTheDefaultPath)
{
    CodFilterOpProc ops{};
    filterInit(&ops);
    // At scale 2 these are -1.50, 1.50 and -2.00.
    std::vector<CodInt32> values{-150, 150, -200};
    // An unsupported pair, and a plain table with no kernel in its slot.
    for (CosCodecType codec : {CODEC_BOOL, CODEC_PLAIN, CODEC_NUMBER}) {
        TestBlock block(codec, TYPE_NUMBER32, values);
        block.meta().typeInfo.precision = 5;
        block.meta().typeInfo.scale = 2;
        std::string scalar = plainNumber(-150, 2);
        CodUint64 result = 0;
        ASSERT_EQ(filterVectorOpScalar(&ops, FILTER_OP_EQ, block.vector(), reinterpret_cast<CodUint8*>(scalar.data()),
                                       static_cast<CodInt32>(scalar.size()), &result),
                  COD_SUCCESS);
        // Only the low 32 bits are compared, because the default path clears its tail in units of
        // 32 bits. Bit 0 is the value -1.50.
        EXPECT_EQ(result & 0xffffffffu, 0b001u) << codec;
        ASSERT_EQ(filterVectorOpScalar(&ops, FILTER_OP_LT, block.vector(), reinterpret_cast<CodUint8*>(scalar.data()),
                                       static_cast<CodInt32>(scalar.size()), &result),
                  COD_SUCCESS);
        // Only -2.00 is below -1.50, so bit 2 alone is set. The word was not cleared after the EQ
        // call, so this also shows that old bits are overwritten.
        EXPECT_EQ(result & 0xffffffffu, 0b100u) << codec;
    }
}

TEST(FilterDifferentialTest, RandomBooleanBlocks)
{
    CodFilterOpProc ops{};
    filterInit(&ops);
    Generator gen(77);
    for (int round = 0; round < 200; round++) {
        CodUint32 n = 1 + gen.pick(300);
        std::vector<bool> values(n);
        for (CodUint32 i = 0; i < n; i++) {
            values[i] = gen.pick(2) != 0;
        }
        std::vector<CodUint64> words = TestBlock::boolWords(values);
        // The block is first built as words of 8 bytes each, then setValueCount replaces the
        // number of words by the number of booleans: 70 values need 2 words.
        TestBlock block(CODEC_BOOL, TYPE_BOOL, words.data(), static_cast<CodUint32>(words.size()), 8);
        block.setValueCount(n);
        // The scalar is any byte, but only bit 0 counts: 254 is false and 255 is true.
        CodUint8 s = static_cast<CodUint8>(gen.pick(256));
        bool sv = (s & 1) != 0;
        for (int op = 0; op < FILTER_OP_BUTT; op++) {
            std::vector<CodUint64> result(n / 64 + 1, 0);
            ASSERT_EQ(filterVectorOpScalar(&ops, static_cast<CodFilterOp>(op), block.vector(), &s, 1, result.data()),
                      COD_SUCCESS);
            std::vector<bool> got = resultBits(result, n);
            for (CodUint32 i = 0; i < n; i++) {
                // The type is given explicitly because an element of vector<bool> is a proxy and
                // would not deduce to the same type as sv.
                ASSERT_EQ(got[i], expectedBit(static_cast<CodFilterOp>(op), sign<int>(values[i], sv)))
                    << "n " << n << " op " << op << " value " << i;
            }
        }
    }
}

}  // namespace
