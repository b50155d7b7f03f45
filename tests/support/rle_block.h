// BIT_RLE_HYBRID blocks written and read here from the stored layout alone (for the filter tests,
// the fuzz target and the benchmark). Runs back to back: a bit-packed run is the byte
// bitsNum << 1 | 1, the byte bitPaddingNum and the values at bitsNum bits each, least significant
// bit first, in whole groups of 8 (the last run of a block may stop after its last value's byte);
// an RLE run is the 32-bit word rleNum << 1 and the 32-bit value.
#ifndef TESTS_SUPPORT_RLE_BLOCK_H
#define TESTS_SUPPORT_RLE_BLOCK_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

class RleBlockWriter {
public:
    void rle(uint32_t count, uint32_t value)
    {
        put32(count << 1);
        put32(value);
    }

    // groups of 8 values declared; only values.size() values written (pad with zeros to the
    // declared groups unless cut).
    void packed(uint32_t bitsNum, uint32_t groups, const std::vector<uint32_t>& values, bool cut = false)
    {
        bytes_.push_back(static_cast<uint8_t>(bitsNum << 1 | 1));
        bytes_.push_back(static_cast<uint8_t>(groups));
        const size_t count = cut ? values.size() : static_cast<size_t>(groups) * 8;
        const size_t bits = count * bitsNum;
        const size_t start = bytes_.size();
        bytes_.resize(start + (bits + 7) / 8, 0);
        for (size_t j = 0; j < count && j < values.size(); j++) {
            for (uint32_t b = 0; b < bitsNum; b++) {
                if ((static_cast<uint64_t>(values[j]) >> b) & 1) {
                    const size_t at = j * bitsNum + b;
                    bytes_[start + at / 8] |= static_cast<uint8_t>(1u << (at % 8));
                }
            }
        }
    }

    void raw(std::initializer_list<uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void put32(uint32_t w)
    {
        uint8_t b[4];
        std::memcpy(b, &w, 4);
        bytes_.insert(bytes_.end(), b, b + 4);
    }

    std::vector<uint8_t> bytes_;
};

inline uint32_t bitWidthOf(uint32_t v)
{
    return v == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(v));
}

// Values as runs: 8 or more equal values in a row as an RLE run, the rest packed at their widest.
inline std::vector<uint8_t> encodeRleBlock(const std::vector<uint32_t>& values)
{
    RleBlockWriter w;
    size_t i = 0;
    std::vector<uint32_t> pending;
    auto flush = [&](bool last) {
        while (!pending.empty()) {
            const size_t take = pending.size() < 2040 ? pending.size() : 2040;
            std::vector<uint32_t> part(pending.begin(), pending.begin() + static_cast<long>(take));
            uint32_t width = 0;
            for (uint32_t v : part) {
                width = bitWidthOf(v) > width ? bitWidthOf(v) : width;
            }
            // A packed run covers whole groups; a short one only at the block's end.
            const bool cut = last && take == pending.size() && take % 8 != 0;
            if (!cut && take % 8 != 0) {
                break;
            }
            w.packed(width, static_cast<uint32_t>((take + 7) / 8), part, cut);
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(take));
        }
    };
    while (i < values.size()) {
        size_t j = i;
        while (j < values.size() && values[j] == values[i]) {
            j++;
        }
        if (j - i >= 8 && pending.size() % 8 == 0) {
            flush(false);
            w.rle(static_cast<uint32_t>(j - i), values[i]);
        } else {
            pending.insert(pending.end(), values.begin() + static_cast<long>(i), values.begin() + static_cast<long>(j));
        }
        i = j;
    }
    flush(true);
    return w.bytes();
}

// The values of a block, byte by byte; false when its runs do not cover valueCount values inside
// its bytes, a width exceeds 32 or an RLE run is longer than the values left.
inline bool decodeRleBlock(const uint8_t* block, size_t size, uint32_t valueCount, std::vector<uint32_t>* out)
{
    out->clear();
    size_t at = 0;
    while (out->size() < valueCount) {
        if (at >= size) {
            return false;
        }
        const size_t left = valueCount - out->size();
        if (block[at] & 1) {
            if (at + 2 > size) {
                return false;
            }
            const uint32_t bitsNum = block[at] >> 1;
            const size_t n = std::min<size_t>(static_cast<size_t>(block[at + 1]) * 8, left);
            if (bitsNum > 32) {
                return false;
            }
            at += 2;
            if (at * 8 + n * bitsNum > size * 8) {
                return false;
            }
            for (size_t j = 0; j < n; j++) {
                uint64_t v = 0;
                for (uint32_t b = 0; b < bitsNum; b++) {
                    const size_t bit = at * 8 + j * bitsNum + b;
                    v |= static_cast<uint64_t>((block[bit / 8] >> (bit % 8)) & 1) << b;
                }
                out->push_back(static_cast<uint32_t>(v));
            }
            at += (n * bitsNum + 7) / 8;
        } else {
            if (at + 4 > size) {
                return false;
            }
            uint32_t word;
            std::memcpy(&word, block + at, 4);
            if ((word >> 1) > left) {
                return false;
            }
            if (at + 8 > size) {
                return false;
            }
            uint32_t value;
            std::memcpy(&value, block + at + 4, 4);
            out->insert(out->end(), word >> 1, value);
            at += 8;
        }
    }
    return true;
}

#endif  // TESTS_SUPPORT_RLE_BLOCK_H
