/*
 * oxi_unpacker_internal.h
 *    The scalar unpacking kernels unpack32_0 .. unpack32_32 and unpack64_0 .. unpack64_32: one
 *    straight-line routine per width, stamped from one template. Included only by oxi_bitpack.cpp.
 */
#ifndef OXI_UNPACKER_INTERNAL_H
#define OXI_UNPACKER_INTERNAL_H

#include <cstring>
#include <utility>

#include "bitops/oxi_bitpack_layout_internal.h"

namespace bitpack {

template <unsigned N, unsigned I, typename Out>
inline void unpackValue(const CodUint32* words, Out* values)
{
    CodUint32 v = words[firstWord(N, I)] >> bitShift(N, I);
    if constexpr (crossesWord(N, I)) {
        v |= words[firstWord(N, I) + 1] << (32 - bitShift(N, I));
    }
    values[I] = (Out)(v & valueMask(N));
}

template <unsigned N, typename Out, size_t... I>
inline const CodUint8* unpackGroup(const CodUint8* in, Out* out, std::index_sequence<I...>)
{
    // Through copies of registers: in and out may sit at any byte address, and reading every word
    // before the first store spares a reload per value (out is not known to spare in's bytes).
    Out values[kGroupValues];
    if constexpr (N == 0) {
        ((values[I] = 0), ...);
        memcpy(out, values, sizeof(values));
        return in;
    } else {
        CodUint32 words[N];
        memcpy(words, in, sizeof(words));
        (unpackValue<N, I>(words, values), ...);
        memcpy(out, values, sizeof(values));
        return in + sizeof(words);
    }
}

template <unsigned N, typename Out>
inline const CodUint8* unpackGroup(const CodUint8* in, Out* out)
{
    return unpackGroup<N>(in, out, std::make_index_sequence<kGroupValues>());
}

namespace {

#define BITPACK_UNPACKERS(N)                                                 \
    const CodUint8* unpack32_##N(const CodUint8* in, CodUint32* out)         \
    {                                                                        \
        return unpackGroup<N>(in, out);                                      \
    }                                                                        \
    const CodUint8* unpack64_##N(const CodUint8* in, CodUint64* out)         \
    {                                                                        \
        return unpackGroup<N>(in, out);                                      \
    }
BITPACK_WIDTHS_0_32(BITPACK_UNPACKERS)
#undef BITPACK_UNPACKERS

}  // namespace

}  // namespace bitpack

#endif /* OXI_UNPACKER_INTERNAL_H */
