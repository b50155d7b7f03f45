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

inline CodUint32 loadWord(const CodUint8* in, unsigned word)
{
    CodUint32 w;
    memcpy(&w, in + 4 * word, sizeof(w));
    return w;
}

// in and out may sit at any byte address, hence the copies; they never overlap, which lets the
// compiler keep each word in a register across the stores instead of reloading it per value.
template <unsigned N, unsigned I, typename Out>
inline void unpackValue(const CodUint8* __restrict in, CodUint8* __restrict out)
{
    CodUint32 v = loadWord(in, firstWord(N, I)) >> bitShift(N, I);
    if constexpr (crossesWord(N, I)) {
        v |= loadWord(in, firstWord(N, I) + 1) << (32 - bitShift(N, I));
    }
    Out value = (Out)(v & valueMask(N));
    memcpy(out + I * sizeof(Out), &value, sizeof(Out));
}

template <unsigned N, typename Out, size_t... I>
inline const CodUint8* unpackGroup(const CodUint8* __restrict in, Out* __restrict out, std::index_sequence<I...>)
{
    if constexpr (N == 0) {
        memset(out, 0, kGroupValues * sizeof(Out));
    } else if constexpr (N == 32 && sizeof(Out) == 4) {
        memcpy(out, in, 4 * N);  // the values themselves, little-endian like the host
    } else {
        (unpackValue<N, I, Out>(in, reinterpret_cast<CodUint8*>(out)), ...);
    }
    return in + 4 * N;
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
