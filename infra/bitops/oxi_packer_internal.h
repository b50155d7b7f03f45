/*
 * oxi_packer_internal.h
 *    The scalar packing kernels pack32_0 .. pack32_32 and pack64_0 .. pack64_32: one straight-line
 *    routine per width, stamped from one template. Included only by oxi_bitpack.cpp.
 */
#ifndef OXI_PACKER_INTERNAL_H
#define OXI_PACKER_INTERNAL_H

#include <cstring>
#include <utility>

#include "bitops/oxi_bitpack_layout_internal.h"

namespace bitpack {

// in and out may sit at any byte address, hence the copies; they never overlap.
template <unsigned N, unsigned I, typename In>
inline void packValue(const In* __restrict in, CodUint32* words)
{
    In value;
    memcpy(&value, reinterpret_cast<const CodUint8*>(in) + I * sizeof(In), sizeof(In));
    // Bits above the width are cut here, so they can never reach a neighbour.
    CodUint32 v = (CodUint32)value & valueMask(N);
    words[firstWord(N, I)] |= v << bitShift(N, I);
    if constexpr (crossesWord(N, I)) {
        words[firstWord(N, I) + 1] |= v >> (32 - bitShift(N, I));
    }
}

template <unsigned N, typename In, size_t... I>
inline CodUint8* packGroup(const In* __restrict in, CodUint8* __restrict out, std::index_sequence<I...>)
{
    if constexpr (N == 0) {
        return out;
    } else {
        // Assembled in registers, stored once.
        CodUint32 words[N] = {};
        (packValue<N, I>(in, words), ...);
        memcpy(out, words, sizeof(words));
        return out + sizeof(words);
    }
}

template <unsigned N, typename In>
inline CodUint8* packGroup(const In* in, CodUint8* out)
{
    return packGroup<N>(in, out, std::make_index_sequence<kGroupValues>());
}

namespace {

#define BITPACK_PACKERS(N)                                           \
    CodUint8* pack32_##N(const CodUint32* in, CodUint8* out)         \
    {                                                                \
        return packGroup<N>(in, out);                                \
    }                                                                \
    CodUint8* pack64_##N(const CodUint64* in, CodUint8* out)         \
    {                                                                \
        return packGroup<N>(in, out);                                \
    }
BITPACK_WIDTHS_0_32(BITPACK_PACKERS)
#undef BITPACK_PACKERS

}  // namespace

}  // namespace bitpack

#endif /* OXI_PACKER_INTERNAL_H */
