/*
 * oxi_bitpack_layout_internal.h
 *    Where each value of a packed group lies, as compile-time constants shared by the scalar and
 *    vector kernels, and the list of widths every kernel family is stamped out for.
 */
#ifndef OXI_BITPACK_LAYOUT_INTERNAL_H
#define OXI_BITPACK_LAYOUT_INTERNAL_H

#include "oxi_types.h"

namespace bitpack {

constexpr unsigned kGroupValues = 32;

constexpr CodUint32 valueMask(unsigned bits)
{
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// Word of the group that holds the lowest bit of value i.
constexpr unsigned firstWord(unsigned bits, unsigned i)
{
    return i * bits / 32;
}

// Position of value i's lowest bit inside its first word.
constexpr unsigned bitShift(unsigned bits, unsigned i)
{
    return i * bits % 32;
}

// Whether value i runs on into the next word.
constexpr bool crossesWord(unsigned bits, unsigned i)
{
    return bitShift(bits, i) + bits > 32;
}

}  // namespace bitpack

// X(N) for every width a vector kernel exists for; the scalar families add 0 and 32.
#define BITPACK_WIDTHS_1_31(X)                                                                                 \
    X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19)    \
        X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31)
#define BITPACK_WIDTHS_0_32(X) X(0) BITPACK_WIDTHS_1_31(X) X(32)

#endif /* OXI_BITPACK_LAYOUT_INTERNAL_H */
