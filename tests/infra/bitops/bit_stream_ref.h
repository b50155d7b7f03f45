// A deliberately plain bit writer and reader of the packed stream, value by value and bit by bit,
// the reference every kernel is checked against.
#ifndef TESTS_INFRA_BITOPS_BIT_STREAM_REF_H
#define TESTS_INFRA_BITOPS_BIT_STREAM_REF_H

#include <cstdint>
#include <random>
#include <vector>

class RefBitWriter {
public:
    // Appends the low width bits of value, lowest first.
    void append(uint64_t value, unsigned width)
    {
        for (unsigned b = 0; b < width; b++, bits_++) {
            if (bits_ % 8 == 0) {
                bytes_.push_back(0);
            }
            if ((value >> b) & 1) {
                bytes_.back() |= (uint8_t)(1u << (bits_ % 8));
            }
        }
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t bits_ = 0;
};

// Value i of a stream of width-bit values.
inline uint64_t refValue(const uint8_t* stream, unsigned width, uint64_t i)
{
    uint64_t v = 0;
    for (unsigned b = 0; b < width; b++) {
        uint64_t pos = i * width + b;
        v |= (uint64_t)((stream[pos / 8] >> (pos % 8)) & 1) << b;
    }
    return v;
}

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) {
        b = (uint8_t)rng();
    }
    return out;
}

#endif  // TESTS_INFRA_BITOPS_BIT_STREAM_REF_H
