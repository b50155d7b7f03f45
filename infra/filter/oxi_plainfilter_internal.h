/*
 * oxi_plainfilter_internal.h
 *    What the plain comparison sources share: value loads at any alignment, the per-value
 *    decisions every variant uses for the values after its last whole group, and the word stores.
 *    Nothing here needs more than the x86-64 base, so the vector sources may inline all of it.
 */
#ifndef OXI_PLAINFILTER_INTERNAL_H
#define OXI_PLAINFILTER_INTERNAL_H

#include <cstddef>
#include <cstring>

#include "filter/oxi_plainfilter.h"

namespace plainfilter {

enum Op { kLt = 0, kLe = 1, kEq = 2, kGt = 3, kGe = 4 };

constexpr CodUint32 kNumberSize = sizeof(ColPlainNumber);
constexpr CodUint32 kNumberSignAt = offsetof(ColPlainNumber, negative);

template <class T>
inline T loadAt(const CodUint8* base, CodUint64 i)
{
    T v;
    std::memcpy(&v, base + i * sizeof(T), sizeof(T));
    return v;
}

// The order of any built-in integer type.
template <int O, class T>
inline bool decide(T v, T t)
{
    switch (O) {
        case kLt: return v < t;
        case kLe: return v <= t;
        case kEq: return v == t;
        case kGt: return v > t;
        default: return v >= t;
    }
}

// A float's relation O to a scalar that is not NaN, NaN standing above every number: the
// unordered compares give a NaN value that place as they are, so one compare decides.
template <int O, class T>
inline bool decideFloat(T v, T t)
{
    switch (O) {
        case kLt: return v < t;
        case kLe: return v <= t;
        case kEq: return v == t;
        case kGt: return !(v <= t);
        default: return !(v < t);
    }
}

// A float's relation O to a NaN scalar, which only NaN equals and every number lies below.
template <int O, class T>
inline bool decideFloatToNaN(T v)
{
    switch (O) {
        case kLt: return v == v;
        case kLe: return true;
        case kEq:
        case kGe: return v != v;
        default: return false;
    }
}

template <int O>
inline bool decideI128(const CodInt128& v, const CodInt128& t)
{
    const bool hiBelow = v.high < t.high;
    const bool hiAbove = v.high > t.high;
    const bool hiEqual = v.high == t.high;
    switch (O) {
        case kLt: return hiBelow || (hiEqual && v.low < t.low);
        case kLe: return hiBelow || (hiEqual && v.low <= t.low);
        case kEq: return hiEqual && v.low == t.low;
        case kGt: return hiAbove || (hiEqual && v.low > t.low);
        default: return hiAbove || (hiEqual && v.low >= t.low);
    }
}

// A number value's sign byte is read as a flag, as the target's is.
inline bool numberNegative(const CodUint8* base, CodUint64 i)
{
    return base[i * kNumberSize + kNumberSignAt] != 0;
}

inline CodLargeInt numberMagnitude(const CodUint8* base, CodUint64 i)
{
    CodLargeInt m;
    std::memcpy(&m, base + i * kNumberSize, sizeof(m));
    return m;
}

// The operation a kernel for a target of the given sign applies to the magnitudes of values of
// that sign: mirrored below zero, where a larger magnitude is a smaller value.
constexpr int magnitudeOp(int o, bool negativeTarget)
{
    if (!negativeTarget) {
        return o;
    }
    switch (o) {
        case kLt: return kGt;
        case kLe: return kGe;
        case kGt: return kLt;
        case kGe: return kLe;
        default: return o;
    }
}

// The bit of a value whose sign differs from the target's: it lies below a target of 0 or above
// and above a negative one.
constexpr bool otherSignBit(int o, bool negativeTarget)
{
    return negativeTarget ? (o == kGt || o == kGe) : (o == kLt || o == kLe);
}

template <int O, bool NegativeTarget>
inline bool decideNumber(const CodUint8* base, CodUint64 i, const CodLargeInt& target)
{
    if (numberNegative(base, i) != NegativeTarget) {
        return otherSignBit(O, NegativeTarget);
    }
    const CodLargeInt m = numberMagnitude(base, i);
    const CodInt32 c = codCompareLargeInt(&m, &target);
    return decide<magnitudeOp(O, NegativeTarget)>(c, 0);
}

inline bool decideNumberEq(const CodUint8* base, CodUint64 i, bool negativeTarget, const CodLargeInt& target)
{
    if (numberNegative(base, i) != negativeTarget) {
        return false;
    }
    const CodLargeInt m = numberMagnitude(base, i);
    return m.item64[0] == target.item64[0] && m.item64[1] == target.item64[1];
}

// Word k of `bytes` bytes, little-endian.
inline void storeWord(CodUint8* out, CodUint64 k, CodUint64 word, CodUint32 bytes)
{
    std::memcpy(out + k * bytes, &word, bytes);
}

// The values from `from` on (fewer than G) one by one, into the word after the whole groups.
template <CodUint32 G, class Bit>
inline void storeTail(CodUint8* out, CodUint32 from, CodUint32 n, Bit bit)
{
    if (from >= n) {
        return;
    }
    CodUint64 word = 0;
    for (CodUint32 i = from; i < n; i++) {
        word |= static_cast<CodUint64>(bit(i)) << (i - from);
    }
    storeWord(out, from / G, word, G / 8);
}

}  // namespace plainfilter

/* X(name, operation, negative target) for the eight number ordering kernels of variant V. */
#define PLAIN_NUMBER_ORDER_KERNELS(X, V)            \
    X(plainLtPositiveNumber##V, kLt, false)         \
    X(plainLePositiveNumber##V, kLe, false)         \
    X(plainGtPositiveNumber##V, kGt, false)         \
    X(plainGePositiveNumber##V, kGe, false)         \
    X(plainLtNegativeNumber##V, kLt, true)          \
    X(plainLeNegativeNumber##V, kLe, true)          \
    X(plainGtNegativeNumber##V, kGt, true)          \
    X(plainGeNegativeNumber##V, kGe, true)

#endif /* OXI_PLAINFILTER_INTERNAL_H */
