// The plain model the bit routines are checked against: bit n of an array of unsigned words is
// bit n % W of word n / W (on this little-endian machine, the same bit as in byte order), read and
// written one at a time; and arrays of random words.
#ifndef TESTS_SUPPORT_BIT_RUNS_H
#define TESTS_SUPPORT_BIT_RUNS_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

template <typename Word>
bool bitOf(const std::vector<Word>& v, uint64_t pos)
{
    constexpr unsigned kBits = sizeof(Word) * 8;
    return ((v[pos / kBits] >> (pos % kBits)) & 1) != 0;
}

template <typename Word>
void setBitOf(std::vector<Word>& v, uint64_t pos, bool on)
{
    constexpr unsigned kBits = sizeof(Word) * 8;
    Word m = (Word)((Word)1 << (pos % kBits));
    v[pos / kBits] = on ? (Word)(v[pos / kBits] | m) : (Word)(v[pos / kBits] & ~m);
}

template <typename Word>
std::vector<Word> randomArray(size_t n, std::mt19937& rng)
{
    std::vector<Word> v(n);
    for (Word& x : v) {
        uint64_t r = ((uint64_t)rng() << 32) | rng();
        x = (Word)r;
    }
    return v;
}

#endif  // TESTS_SUPPORT_BIT_RUNS_H
