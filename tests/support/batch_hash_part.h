// The hash partition the substitute server expects a batch row of an INTEGER key in, computed
// apart from the client library's routing.
#ifndef TESTS_SUPPORT_BATCH_HASH_PART_H
#define TESTS_SUPPORT_BATCH_HASH_PART_H

#include <cstddef>
#include <cstdint>
#include <optional>

// FNV-1 over bytes, written apart from the library's.
inline uint32_t batchFnv1(const uint8_t* p, size_t n)
{
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < n; i++) {
        h *= 16777619u;
        h ^= p[i];
    }
    return h;
}

// The partition of an INTEGER key among n hash partitions (an absent key is NULL).
inline uint64_t hashPartOfInt(std::optional<int32_t> key, uint32_t n)
{
    uint32_t value = 0xFFFFFFFFu;
    if (key) {
        uint8_t b[4];
        for (int i = 0; i < 4; i++) {
            b[i] = uint8_t(uint32_t(*key) >> (8 * i));
        }
        value = batchFnv1(b, 4);
    }
    uint32_t h = (0x811C9DC5u * 16777619u) ^ value;
    uint32_t pow2 = 1;
    while (pow2 < n) {
        pow2 <<= 1;
    }
    uint32_t part = h & (pow2 - 1);
    return part < n ? part : (h & (pow2 / 2 - 1));
}

#endif
