/*
 * oxi_hashfunc.cpp
 *    FNV, Murmur and linear hashing.
 */
#include "algorithm/oxi_hashfunc.h"

#include <cstring>

#include "algorithm/oxi_algorithm.h"
#include "utils/oxi_timer.h"

namespace {

// Computes non-cryptographic hashes over bytes, integers and time stamps, and maps a hash to a
// part number. The FNV functions share one step, multiply then xor, and differ in taking bytes or
// 32-bit words; the Murmur pair is built separately. No state is kept between calls, so equal
// input gives equal output. Constants, step order and tail handling all shape the result, so
// changing one of them invalidates hashes already stored.
constexpr CodUint32 kMurmurM = 0x5BD1E995u;
constexpr CodUint32 kMurmurM2 = 0x286A90B9u;
// The usual Murmur step multiplies each word by m twice with a shift between. Without the shift
// the two merge into one multiplication by m squared, which this check ties to m.
static_assert(kMurmurM * kMurmurM == kMurmurM2, "m squared, wrapped");
constexpr CodUint32 kMurmurSalt = 100000007u;

inline CodUint32 load32(const CodUint8* p)
{
    CodUint32 v;
    // Copying instead of casting the pointer permits any alignment of p.
    memcpy(&v, p, sizeof(v));  // the platform is little-endian
    return v;
}

inline CodUint64 load64(const CodUint8* p)
{
    CodUint64 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// A 1 to 3 byte tail read as a little-endian number.
inline CodUint32 loadTail(const CodUint8* p, CodUint32 n)
{
    CodUint32 t = 0;
    for (CodUint32 i = 0; i < n; i++) {
        // The bytes 01 02 03 give 0x030201.
        t |= static_cast<CodUint32>(p[i]) << (8 * i);
    }
    return t;
}

inline CodUint32 fnv32Bytes(const CodUint8* p, CodUint32 size)
{
    CodUint32 h = COD_FNV32_BASIS;
    for (CodUint32 i = 0; i < size; i++) {
        // Multiply first, then xor: the reverse order is FNV-1a and gives other values.
        h = (h * COD_FNV32_PRIME) ^ p[i];
    }
    return h;
}

}  // namespace

// Seven bytes take two steps, one for the word and one for the 3-byte tail. An empty input returns
// the basis.
CodUint32 codHashBytesLittleEndian(const void* bytes, CodUint32 size)
{
    const auto* p = static_cast<const CodUint8*>(bytes);
    CodUint32 h = COD_FNV32_BASIS;
    CodUint32 words = size / 4;
    for (CodUint32 i = 0; i < words; i++) {
        h = (h * COD_FNV32_PRIME) ^ load32(p + 4 * i);
    }
    CodUint32 rest = size % 4;
    if (rest != 0) {
        h = (h * COD_FNV32_PRIME) ^ loadTail(p + 4 * words, rest);
    }
    return h;
}

CodUint32 codHashBytesRaw(const void* bytes, CodUint32 size)
{
    return codHashBytesLittleEndian(bytes, size);
}

CodUint32 codHashBytes(const void* bytes, CodUint32 size, CodUint32 range)
{
    CodUint32 h = codHashBytesLittleEndian(bytes, size);
    return range == 0 ? h : h % range;
}

CodUint32 codHashBytes2(const void* bytes, CodUint32 size, CodUint32 range)
{
    CodUint32 h = fnv32Bytes(static_cast<const CodUint8*>(bytes), size);
    return range == 0 ? h : h % range;
}

CodUint64 codHashBytes64(const void* bytes, CodUint32 size, CodUint64 range)
{
    const auto* p = static_cast<const CodUint8*>(bytes);
    CodUint64 h = COD_FNV64_BASIS;
    for (CodUint32 i = 0; i < size; i++) {
        h = (h * COD_FNV64_PRIME) ^ p[i];
    }
    return range == 0 ? h : h % range;
}

CodUint32 codHashUint32Raw(CodUint32 value)
{
    CodUint8 b[4];
    memcpy(b, &value, sizeof(b));
    return fnv32Bytes(b, sizeof(b));
}

CodUint32 codHashUint64Raw(CodUint64 value)
{
    CodUint8 b[8];
    memcpy(b, &value, sizeof(b));
    return fnv32Bytes(b, sizeof(b));
}

CodUint32 codHashTimestampTz(CodDate timestamp, CodInt16 bias)
{
    // The same instant as codDateTZ2UTC, in wrapping arithmetic: a stored stamp far outside the
    // date range must hash, not overflow.
    CodUint64 utc = static_cast<CodUint64>(timestamp) - static_cast<CodUint64>(static_cast<CodInt64>(bias) * 60000000LL);
    return codHashBytes2(&utc, sizeof(utc), 0);
}

// Passing the previous result as h chains several keys into one hash. The tail is mixed in without
// the m squared factor that whole words get.
CodUint32 codMurmurHash(const void* key, CodUint32 len, CodUint32 h)
{
    const auto* p = static_cast<const CodUint8*>(key);
    h = h ^ kMurmurSalt ^ (len * kMurmurM);
    CodUint32 words = len / 4;
    for (CodUint32 i = 0; i < words; i++) {
        h = (h ^ (load32(p + 4 * i) * kMurmurM2)) * kMurmurM;
    }
    CodUint32 rest = len % 4;
    if (rest != 0) {
        h = (h ^ loadTail(p + 4 * words, rest)) * kMurmurM;
    }
    return h * kMurmurM;
}

CodUint64 codMurmurHash64(const void* ptr, CodUint32 len)
{
    constexpr CodUint64 m = 0xC6A4A7935BD1E995ull;
    constexpr int r = 47;
    const auto* p = static_cast<const CodUint8*>(ptr);
    CodUint64 h = COD_MURMUR64_SEED ^ (len * m);
    CodUint32 blocks = len / 8;
    for (CodUint32 i = 0; i < blocks; i++) {
        CodUint64 k = load64(p + 8 * i);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    const CodUint8* tail = p + 8 * blocks;
    CodUint32 rest = len % 8;
    if (rest != 0) {
        // Counts from rest - 1 down to 0; the test sees the old value of i, so the unsigned
        // counter ends the loop without wrapping.
        for (CodUint32 i = rest; i-- > 0;) {
            h ^= static_cast<CodUint64>(tail[i]) << (8 * i);
        }
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

void codLinearHash(CodUint32 hash, CodUint32 hashRange, CodUint32 partCount, CodUint32* pnum)
{
    // With 5 parts and range 8, hash 12 gives part 4, while 13 gives 5, which does not exist yet,
    // and folds to 13 & 3 = 1. Growing to 6 parts moves hashes only from part 1 to part 5.
    // partCount must be at least hashRange / 2, or the folded number can still be too large.
    CodUint32 part = hash & (hashRange - 1);
    *pnum = part < partCount ? part : (hash & (hashRange / 2 - 1));
}

void codCalcHashPart(CodUint32 hash, CodUint32 partCount, CodUint32* pnum)
{
    codLinearHash(hash, codMinPowerOf2(partCount), partCount, pnum);
}
