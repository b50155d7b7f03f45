/*
 * oxi_filter_bitmap.cpp
 *    Word-by-word combining of result bitmaps in plain, AVX2 and AVX-512 variants, and the one
 *    start-up choice of variant for these and for the comparison kernels.
 */
#include <immintrin.h>

#include <cstring>

#include "filter/oxi_bitfilter.h"
#include "filter/oxi_filter.h"
#include "filter/oxi_numberfilter.h"
#include "filter/oxi_plainfilter.h"

// The plain variants until a processor level is chosen (defined below, declared in the header).
FilterLogicalCal gFilterAndFunc = filterAndNormal;
// Initialised with function addresses, which are constants, so the pointers are valid before any
// dynamic initialiser runs, and a filter called ahead of filterSetSimdType takes the plain path.
FilterLogicalCal gFilterOrFunc = filterOrNormal;
FilterLogicalCal gFilterXorFunc = filterXorNormal;

namespace {

// One operation at three widths, handed to the loops as a template argument so that it can be
// inlined instead of called through a pointer for each word. The target attributes let the
// intrinsics compile even when the rest of the file is built for a lower instruction set.
struct And {
    static CodUint64 word(CodUint64 a, CodUint64 b) { return a & b; }
    __attribute__((target("avx2"))) static __m256i v256(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
    __attribute__((target("avx512f"))) static __m512i v512(__m512i a, __m512i b) { return _mm512_and_si512(a, b); }
};
struct Or {
    static CodUint64 word(CodUint64 a, CodUint64 b) { return a | b; }
    __attribute__((target("avx2"))) static __m256i v256(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
    __attribute__((target("avx512f"))) static __m512i v512(__m512i a, __m512i b) { return _mm512_or_si512(a, b); }
};
struct Xor {
    static CodUint64 word(CodUint64 a, CodUint64 b) { return a ^ b; }
    __attribute__((target("avx2"))) static __m256i v256(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
    __attribute__((target("avx512f"))) static __m512i v512(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }
};

// Words from `from` on, one at a time; the bitmaps need not be aligned.
template <class Op>
inline void wordsFrom(CodUint64* b1, const CodUint64* b2, CodInt32 from, CodInt32 count)
{
    CodUint8* p1 = reinterpret_cast<CodUint8*>(b1);
    const CodUint8* p2 = reinterpret_cast<const CodUint8*>(b2);
    // A count at or below `from` makes no pass, so an empty bitmap or an exhausted tail touches no
    // memory.
    for (CodInt32 k = from; k < count; k++) {
        CodUint64 x;
        CodUint64 y;
        // Copying through byte pointers avoids dereferencing a misaligned CodUint64, which would
        // be undefined behaviour.
        std::memcpy(&x, p1 + 8 * static_cast<size_t>(k), sizeof(x));
        std::memcpy(&y, p2 + 8 * static_cast<size_t>(k), sizeof(y));
        x = Op::word(x, y);
        // The result replaces the word in b1, while b2 is only read.
        std::memcpy(p1 + 8 * static_cast<size_t>(k), &x, sizeof(x));
    }
}

template <class Op>
__attribute__((target("avx2"))) inline void simd256(CodUint64* b1, const CodUint64* b2, CodInt32 count)
{
    CodInt32 k = 0;
    // A step runs only when four whole words remain, so no load or store passes the end. With
    // count 11 the steps start at 0 and 4, and words 8 to 10 are left to wordsFrom.
    for (; k + 4 <= count; k += 4) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b1 + k));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b2 + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b1 + k), Op::v256(x, y));
    }
    wordsFrom<Op>(b1, b2, k, count);
}

template <class Op>
__attribute__((target("avx512f"))) inline void simd512(CodUint64* b1, const CodUint64* b2, CodInt32 count)
{
    CodInt32 k = 0;
    // Eight words per step: count 21 takes steps at 0 and 8 and leaves words 16 to 20, so up to
    // seven words go one at a time.
    for (; k + 8 <= count; k += 8) {
        const __m512i x = _mm512_loadu_si512(b1 + k);
        const __m512i y = _mm512_loadu_si512(b2 + k);
        _mm512_storeu_si512(b1 + k, Op::v512(x, y));
    }
    wordsFrom<Op>(b1, b2, k, count);
}

}  // namespace

// NAME is pasted into the function and pointer names, and OP selects the struct. The Simd variants
// don't check the processor, so calling one directly needs a processor that supports it. The last
// function reads its pointer at each call and so follows a later change of level.
#define FILTER_LOGICAL(NAME, OP)                                                                       \
    void filter##NAME##Normal(CodUint64* b1, CodUint64* b2, CodInt32 n) { wordsFrom<OP>(b1, b2, 0, n); } \
    __attribute__((target("avx2"))) void filter##NAME##Simd256(CodUint64* b1, CodUint64* b2, CodInt32 n) \
    {                                                                                                  \
        simd256<OP>(b1, b2, n);                                                                        \
    }                                                                                                  \
    __attribute__((target("avx512f"))) void filter##NAME##Simd512(CodUint64* b1, CodUint64* b2, CodInt32 n) \
    {                                                                                                  \
        simd512<OP>(b1, b2, n);                                                                        \
    }                                                                                                  \
    void filter##NAME(CodUint64* b1, CodUint64* b2, CodInt32 n) { gFilter##NAME##Func(b1, b2, n); }
FILTER_LOGICAL(And, And)
FILTER_LOGICAL(Or, Or)
FILTER_LOGICAL(Xor, Xor)
#undef FILTER_LOGICAL

namespace {
// Has only the word form, so it fits wordsFrom but not simd256 or simd512.
struct AndNot {
    static CodUint64 word(CodUint64 a, CodUint64 b) { return a & ~b; }
};
}  // namespace

// Clears in b1 the bits set in b2: 1100 with 1010 leaves 0100. Unlike the other three operations,
// the order of the operands matters, and the chosen level has no effect here.
void filterAndNot(CodUint64* b1, CodUint64* b2, CodInt32 n)
{
    wordsFrom<AndNot>(b1, b2, 0, n);
}

void filterSetSimdType(X86AVXType type)
{
    // The level is taken as given, without asking the processor. Any value other than these two
    // selects the plain variants.
    if (type == COD_AVX512) {
        gFilterAndFunc = filterAndSimd512;
        gFilterOrFunc = filterOrSimd512;
        gFilterXorFunc = filterXorSimd512;
    } else if (type == COD_AVX2) {
        gFilterAndFunc = filterAndSimd256;
        gFilterOrFunc = filterOrSimd256;
        gFilterXorFunc = filterXorSimd256;
    } else {
        gFilterAndFunc = filterAndNormal;
        gFilterOrFunc = filterOrNormal;
        gFilterXorFunc = filterXorNormal;
    }
    // The same level goes on to the comparison kernels, so one call switches them together with
    // the bitmap operations.
    plainFilterSetSimdType(type);
    filterNumberSetSimdType(type);
    bitFilterSetSimdType(type);
}
