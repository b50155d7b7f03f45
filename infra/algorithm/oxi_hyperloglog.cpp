/*
 * oxi_hyperloglog.cpp
 *    HyperLogLog registers and the estimate with its small-range correction.
 */
#include "algorithm/oxi_hyperloglog.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "algorithm/oxi_hashfunc.h"

namespace {

unsigned indexBits(CodUint32 count)
{
    return count == 0 ? 0 : static_cast<unsigned>(std::bit_width(count) - 1);
}

double alphaFor(CodUint32 m)
{
    switch (m) {
        case 16:
            return 0.673;
        case 32:
            return 0.697;
        case 64:
            return 0.709;
        default:
            return 0.7213 / (1.0 + 1.079 / m);
    }
}

// Truncation into 64 bits, saturating where the double does not fit.
CodUint64 toUint64(double v)
{
    if (!(v > 0.0)) {
        return 0;
    }
    if (v >= 18446744073709551616.0) {
        return UINT64_MAX;
    }
    return static_cast<CodUint64>(v);
}

}  // namespace

void codHllInit(CodUint8* buckets, CodUint32 count)
{
    if (count > 0) {
        memset(buckets, 0, count);
    }
}

void codHllAdd(CodUint8* buckets, CodUint32 count, const CodBytes* value)
{
    if (count == 0) {
        return;
    }
    CodUint64 x = codMurmurHash64(value->data, value->size);
    unsigned b = indexBits(count);
    CodUint64 index = b == 0 ? 0 : x >> (64 - b);
    CodUint64 rest = b == 0 ? x : x << b;  // the remaining 64 - b bits, highest first
    unsigned rank = rest == 0 ? 65 - b : static_cast<unsigned>(std::countl_zero(rest)) + 1;
    buckets[index] = std::max<CodUint8>(buckets[index], static_cast<CodUint8>(rank));
}

void codHllMerge(CodUint8* dst, const CodUint8* src, CodUint32 count)
{
    for (CodUint32 i = 0; i < count; i++) {
        dst[i] = std::max(dst[i], src[i]);
    }
}

CodUint64 codHllCalculate(const CodUint8* buckets, CodUint32 count)
{
    if (count == 0) {
        return 0;
    }
    double m = count;
    double z = 0.0;
    CodUint32 zeros = 0;
    for (CodUint32 i = 0; i < count; i++) {
        z += std::ldexp(1.0, -static_cast<int>(buckets[i]));
        zeros += buckets[i] == 0 ? 1 : 0;
    }
    double e = alphaFor(count) * m * (m / z);
    CodUint64 smallLimit = (static_cast<CodUint64>(count) * 5) / 2;
    if (e < static_cast<double>(smallLimit)) {
        return toUint64(zeros > 0 ? m * std::log(m / zeros) : e);
    }
    // No large-range correction: it makes up for collisions of 32-bit hashes, and the registers rank
    // 64-bit ones. Here it overstated every count above a few hundred million and ran off towards
    // infinity just below 2^32.
    return toUint64(e);
}
