// NUMBER-codec blocks written and read here from the stored layout alone (for the filter tests,
// the fuzz target and the benchmark): n magnitudes of W bytes, little-endian, for W above 8 the low
// 8 bytes of all values first and then their high W - 8 bytes, then the sign bitmap (bit i set for a
// value below zero), padded to whole 32-bit words.
#ifndef TESTS_SUPPORT_NUMBER_BLOCK_H
#define TESTS_SUPPORT_NUMBER_BLOCK_H

#include <cstdint>
#include <cstring>
#include <vector>

struct NumberValue {
    uint64_t low = 0;
    uint64_t high = 0;
    bool negative = false;
};

// The bytes the block of n values of width w takes, the padded sign bitmap included.
inline size_t numberBlockSize(size_t n, uint32_t w)
{
    return n * w + 4 * ((n + 31) / 32);
}

inline std::vector<uint8_t> encodeNumberBlock(const std::vector<NumberValue>& values, uint32_t w)
{
    const size_t n = values.size();
    std::vector<uint8_t> block(numberBlockSize(n, w), 0);
    for (size_t i = 0; i < n; i++) {
        uint8_t bytes[16];
        std::memcpy(bytes, &values[i].low, 8);
        std::memcpy(bytes + 8, &values[i].high, 8);
        if (w <= 8) {
            std::memcpy(&block[i * w], bytes, w);
        } else {
            std::memcpy(&block[8 * i], bytes, 8);
            std::memcpy(&block[8 * n + (w - 8) * i], bytes + 8, w - 8);
        }
        if (values[i].negative) {
            block[n * w + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        }
    }
    return block;
}

// Value i of a block, byte by byte.
inline NumberValue decodeNumberValue(const uint8_t* block, size_t n, uint32_t w, size_t i)
{
    uint8_t bytes[16] = {};
    if (w <= 8) {
        std::memcpy(bytes, block + i * w, w);
    } else {
        std::memcpy(bytes, block + 8 * i, 8);
        std::memcpy(bytes + 8, block + 8 * n + (w - 8) * i, w - 8);
    }
    NumberValue v;
    std::memcpy(&v.low, bytes, 8);
    std::memcpy(&v.high, bytes + 8, 8);
    v.negative = ((block[n * w + i / 8] >> (i % 8)) & 1) != 0;
    return v;
}

// -1, 0 or 1 as value v compares with the scalar s: by sign bit first (a zero is stored with sign
// 0; a set sign bit on a zero magnitude orders below every value without one), then by magnitude.
inline int compareNumberValue(const NumberValue& v, const NumberValue& s)
{
    const unsigned __int128 m = (static_cast<unsigned __int128>(v.high) << 64) | v.low;
    const unsigned __int128 t = (static_cast<unsigned __int128>(s.high) << 64) | s.low;
    const bool vn = v.negative;
    const bool sn = s.negative;
    if (vn != sn) {
        return vn ? -1 : 1;
    }
    const int c = m < t ? -1 : (m > t ? 1 : 0);
    return vn ? -c : c;
}

#endif  // TESTS_SUPPORT_NUMBER_BLOCK_H
