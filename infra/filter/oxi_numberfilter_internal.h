/*
 * oxi_numberfilter_internal.h
 *    What the NUMBER-codec kernel sources share: the magnitude reads of every width, the relation
 *    each kernel applies to magnitudes and how it folds in the sign word, and the tail per value
 *    that every variant uses after its last whole group. x86-64 base only, so any source may
 *    inline it.
 */
#ifndef OXI_NUMBERFILTER_INTERNAL_H
#define OXI_NUMBERFILTER_INTERNAL_H

#include <cstring>

#include "filter/oxi_numberfilter.h"
#include "filter/oxi_plainfilter_internal.h"

namespace numberfilter {

using plainfilter::decide;
using plainfilter::kEq;
using plainfilter::kGe;
using plainfilter::kGt;
using plainfilter::kLe;
using plainfilter::kLt;
using plainfilter::magnitudeOp;

inline CodUint64 load64(const CodUint8* p)
{
    return plainfilter::loadAt<CodUint64>(p, 0);
}

inline CodUint32 load32(const CodUint8* p)
{
    return plainfilter::loadAt<CodUint32>(p, 0);
}

inline void store32(CodUint64* bitmap, CodUint32 k, CodUint32 word)
{
    plainfilter::storeWord(reinterpret_cast<CodUint8*>(bitmap), k, word, 4);
}

inline CodUint32 signWord(const CodUint64* sign, CodUint32 k)
{
    return plainfilter::loadAt<CodUint32>(reinterpret_cast<const CodUint8*>(sign), k);
}

// A magnitude (or the high part of one) of B bytes at index i: widths 3 and 6 through one wider
// load and a mask, which reaches 1 or 2 bytes past the value, still inside the block.
template <int B>
inline CodUint64 loadPart(const CodUint8* base, CodUint64 i)
{
    const CodUint8* p = base + i * B;
    switch (B) {
        case 1: return p[0];
        case 2: return plainfilter::loadAt<CodUint16>(p, 0);
        case 3: return load32(p) & 0xFFFFFFu;
        case 4: return load32(p);
        case 6: return load64(p) & 0xFFFFFFFFFFFFULL;
        default: return load64(p);
    }
}

template <int R>
inline bool relate(CodUint64 m, CodUint64 t)
{
    return decide<R>(m, t);
}

// LowHigh magnitudes: the high parts decide unless they are equal.
template <int R>
inline bool relate2(CodUint64 mh, CodUint64 ml, CodUint64 th, CodUint64 tl)
{
    return mh == th ? relate<R>(ml, tl) : (R != kEq && relate<R>(mh, th));
}

// Groups g and g + 1 (both whole) as one word, group g in the low half: sign words in, results out.
inline CodUint64 signPair(const CodUint64* sign, CodUint32 g)
{
    CodUint64 s;
    std::memcpy(&s, reinterpret_cast<const CodUint8*>(sign) + 4 * static_cast<CodSize>(g), sizeof(s));
    return s;
}

inline void storePair(CodUint64* bitmap, CodUint32 g, CodUint64 word)
{
    std::memcpy(reinterpret_cast<CodUint8*>(bitmap) + 4 * static_cast<CodSize>(g), &word, sizeof(word));
}

// The result word from the magnitude mask and the sign word of the same 32 (or 64) values.
template <int O, bool Negative, class Word>
inline Word withSign(Word r, Word s)
{
    if (!Negative) {
        return (O == kLt || O == kLe) ? (r | s) : (r & ~s);
    }
    if (O == kGt || O == kGe) {
        return r | ~s;
    }
    return r & s;
}

// The values from `from` to n (fewer than 32) as word from / 32.
template <int O, bool Negative, class Mag>
inline void numberTail(CodUint32 from, CodUint32 n, const CodUint64* sign, CodUint64* bitmap, Mag mag)
{
    if (from >= n) {
        return;
    }
    CodUint32 r = 0;
    for (CodUint32 i = from; i < n; i++) {
        r |= static_cast<CodUint32>(mag(i)) << (i - from);
    }
    store32(bitmap, from / 32, withSign<O, Negative>(r, signWord(sign, from / 32)));
}

}  // namespace numberfilter

/* X(Op, O) for the five comparisons. */
#define NUMBER_FOR_OPS(X) X(Lt, kLt) X(Le, kLe) X(Eq, kEq) X(Gt, kGt) X(Ge, kGe)

/* LOW(Op, O, Sign, negative, W) and LOWHIGH(...) for each of the 120 kernels. */
#define NUMBER_KERNELS_OF_SIGN(LOW, LOWHIGH, OP, O, SIGN, NEG)                                         \
    LOW(OP, O, SIGN, NEG, 1)                                                                           \
    LOW(OP, O, SIGN, NEG, 2)                                                                           \
    LOW(OP, O, SIGN, NEG, 3)                                                                           \
    LOW(OP, O, SIGN, NEG, 4)                                                                           \
    LOW(OP, O, SIGN, NEG, 6)                                                                           \
    LOW(OP, O, SIGN, NEG, 8)                                                                           \
    LOWHIGH(OP, O, SIGN, NEG, 9)                                                                       \
    LOWHIGH(OP, O, SIGN, NEG, 10)                                                                      \
    LOWHIGH(OP, O, SIGN, NEG, 11)                                                                      \
    LOWHIGH(OP, O, SIGN, NEG, 12)                                                                      \
    LOWHIGH(OP, O, SIGN, NEG, 14)                                                                      \
    LOWHIGH(OP, O, SIGN, NEG, 16)
#define NUMBER_KERNELS_OF_OP(LOW, LOWHIGH, OP, O)                                                      \
    NUMBER_KERNELS_OF_SIGN(LOW, LOWHIGH, OP, O, Positive, false)                                       \
    NUMBER_KERNELS_OF_SIGN(LOW, LOWHIGH, OP, O, Negative, true)
#define NUMBER_KERNELS(LOW, LOWHIGH)                                                                   \
    NUMBER_KERNELS_OF_OP(LOW, LOWHIGH, Lt, kLt)                                                        \
    NUMBER_KERNELS_OF_OP(LOW, LOWHIGH, Le, kLe)                                                        \
    NUMBER_KERNELS_OF_OP(LOW, LOWHIGH, Eq, kEq)                                                        \
    NUMBER_KERNELS_OF_OP(LOW, LOWHIGH, Gt, kGt)                                                        \
    NUMBER_KERNELS_OF_OP(LOW, LOWHIGH, Ge, kGe)

/* The twenty tables g<V>NumberCmp<Op><Pos|Neg><Low|LowHigh> of the kernels P<Op><Sign><W>Byte. */
#define NUMBER_TABLES_OF_SIGN(V, P, OP, SIGN, S)                                                       \
    const NumberCmpLowFunc g##V##NumberCmp##OP##S##Low[NUMBER_LOW_SLOTS] = {                           \
        nullptr,             P##OP##SIGN##1Byte, P##OP##SIGN##2Byte, P##OP##SIGN##3Byte, P##OP##SIGN##4Byte, \
        P##OP##SIGN##6Byte, P##OP##SIGN##6Byte, P##OP##SIGN##8Byte, P##OP##SIGN##8Byte};               \
    const NumberCmpLowHighFunc g##V##NumberCmp##OP##S##LowHigh[NUMBER_LOWHIGH_SLOTS] = {               \
        P##OP##SIGN##9Byte,  P##OP##SIGN##10Byte, P##OP##SIGN##11Byte, P##OP##SIGN##12Byte,            \
        P##OP##SIGN##14Byte, P##OP##SIGN##14Byte, P##OP##SIGN##16Byte, P##OP##SIGN##16Byte};
#define NUMBER_TABLES_OF_OP(V, P, OP)                                                                  \
    NUMBER_TABLES_OF_SIGN(V, P, OP, Positive, Pos)                                                     \
    NUMBER_TABLES_OF_SIGN(V, P, OP, Negative, Neg)
#define NUMBER_TABLES(V, P)                                                                            \
    NUMBER_TABLES_OF_OP(V, P, Lt)                                                                      \
    NUMBER_TABLES_OF_OP(V, P, Le)                                                                      \
    NUMBER_TABLES_OF_OP(V, P, Eq)                                                                      \
    NUMBER_TABLES_OF_OP(V, P, Gt)                                                                      \
    NUMBER_TABLES_OF_OP(V, P, Ge)

#endif /* OXI_NUMBERFILTER_INTERNAL_H */
