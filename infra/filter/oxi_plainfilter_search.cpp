/*
 * oxi_plainfilter_search.cpp
 *    Binary searches over decoded plain blocks sorted ascending or descending: where the run of
 *    values equal to a scalar starts (LB) and where it ends (RB).
 */
#include <cmath>
#include <cstring>
#include <type_traits>

#include "filter/oxi_filter_internal.h"
#include "filter/oxi_filter_range.h"
#include "filter/oxi_plainfilter.h"
#include "filter/oxi_plainfilter_internal.h"
#include "number/oxi_large_int.h"

namespace {

template <typename T>
inline T loadAt(const CodUint8* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <typename T>
inline CodInt32 orderOf(T l, T r)
{
    return static_cast<CodInt32>(l > r) - static_cast<CodInt32>(l < r);
}

inline CodInt32 compareValues(const CodInt128& l, const CodInt128& r)
{
    const CodInt32 high = orderOf(l.high, r.high);
    return high != 0 ? high : orderOf(l.low, r.low);
}
inline CodInt32 compareValues(const ColPlainNumber& l, const ColPlainNumber& r)
{
    return codColPlainNumberCmp(&l, &r);
}

// Whether a value comparing as c with the scalar lies before the slot's bound.
template <int Slot>
inline bool before(CodInt32 c)
{
    if constexpr (Slot == BS_ASC_LB) {
        return c < 0;
    } else if constexpr (Slot == BS_ASC_RB) {
        return c <= 0;
    } else if constexpr (Slot == BS_DESC_LB) {
        return c > 0;
    } else {
        return c >= 0;
    }
}

// The first index of [left, right) not before the bound. The probe moves the base by arithmetic,
// not by a branch, so the loop runs at a fixed number of steps per size with no mispredictions.
// touch(i) may start loading the value at i: both probes the next step can make are fetched while
// this one compares.
template <typename Before, typename Touch>
inline CodUint32 bisect(CodUint32 left, CodUint32 right, Before isBefore, Touch touch)
{
    if (left >= right) {
        return left;
    }
    CodUint32 base = left;
    CodUint32 n = right - left;
    while (n > 1) {
        const CodUint32 half = n / 2;
        touch(base + (n - half) / 2);
        touch(base + half + (n - half) / 2);
        base += static_cast<CodUint32>(isBefore(base + half)) * half;
        n -= half;
    }
    return base + static_cast<CodUint32>(isBefore(base));
}

template <typename Before>
inline CodUint32 bisect(CodUint32 left, CodUint32 right, Before isBefore)
{
    return bisect(left, right, isBefore, [](CodUint32) {});
}

// The relation a value has to the scalar when it lies before the slot's bound.
template <int Slot>
constexpr int relationOf()
{
    if constexpr (Slot == BS_ASC_LB) {
        return plainfilter::kLt;
    } else if constexpr (Slot == BS_ASC_RB) {
        return plainfilter::kLe;
    } else if constexpr (Slot == BS_DESC_LB) {
        return plainfilter::kGt;
    } else {
        return plainfilter::kGe;
    }
}

// Integers and floats test the slot's relation directly in one compare, the others by their order.
template <int Slot, typename T>
inline bool valueBefore(T v, T s)
{
    if constexpr (std::is_integral_v<T>) {
        return plainfilter::decide<relationOf<Slot>()>(v, s);
    } else if constexpr (std::is_floating_point_v<T>) {
        return plainfilter::decideFloat<relationOf<Slot>()>(v, s);
    } else {
        return before<Slot>(compareValues(v, s));
    }
}

template <typename T, int Slot>
CodUint32 searchFixedWidth(const CodFilterVector* vector, const CodUint8* value, CodUint32 left, CodUint32 right)
{
    const CodUint8* data = vector->decodeResult.vector.data;
    const T scalar = loadAt<T>(value);
    auto at = [data](CodUint32 i) { return loadAt<T>(data + static_cast<size_t>(i) * sizeof(T)); };
    auto touch = [data](CodUint32 i) { __builtin_prefetch(data + static_cast<size_t>(i) * sizeof(T)); };
    if constexpr (std::is_floating_point_v<T>) {
        // The NaN test once per search rather than twice per probe.
        if (std::isnan(scalar)) {
            return bisect(
                left, right, [&](CodUint32 i) { return plainfilter::decideFloatToNaN<relationOf<Slot>()>(at(i)); },
                touch);
        }
    }
    return bisect(left, right, [&](CodUint32 i) { return valueBefore<Slot>(at(i), scalar); }, touch);
}

inline CodUint32 scalarLength(CodInt32 valueLen)
{
    return valueLen < 0 ? 0 : static_cast<CodUint32>(valueLen);
}

template <int Slot>
CodUint32 searchFixedBytes(const CodFilterVector* vector, const CodUint8* value, CodInt32 valueLen, CodUint32 left,
                           CodUint32 right)
{
    static const CodCompareProc compare = filterGetCompareProc(TYPE_FIXED_BYTES);
    CodUint8* data = vector->decodeResult.vector.data;
    const CodUint32 w = vector->meta->typeInfo.bytesPerValue;
    CodUint8* scalar = const_cast<CodUint8*>(value);
    const CodUint32 length = scalarLength(valueLen);
    if (w == 0) {
        // Values of their own lengths (as a zone map may keep them), padded like the fixed ones.
        const CodUint32* offsets = vector->decodeResult.vector.offsets;
        return bisect(left, right, [&](CodUint32 i) {
            return before<Slot>(compare(data + offsets[i], offsets[i + 1] - offsets[i], scalar, length));
        });
    }
    return bisect(left, right, [&](CodUint32 i) {
        return before<Slot>(compare(data + static_cast<size_t>(i) * w, w, scalar, length));
    });
}

template <int Slot>
CodUint32 searchVarBytes(const CodFilterVector* vector, const CodUint8* value, CodInt32 valueLen, CodUint32 left,
                         CodUint32 right)
{
    static const CodCompareProc compare = filterGetCompareProc(TYPE_VAR_BYTES);
    CodUint8* data = vector->decodeResult.vector.data;
    const CodUint32* offsets = vector->decodeResult.vector.offsets;
    CodUint8* scalar = const_cast<CodUint8*>(value);
    const CodUint32 length = scalarLength(valueLen);
    return bisect(left, right, [&](CodUint32 i) {
        return before<Slot>(compare(data + offsets[i], offsets[i + 1] - offsets[i], scalar, length));
    });
}

// A block without a fixed scale keeps every value at its own scale, so magnitudes alone do not
// order it: its values are compared as numbers, as the block's comparisons do.
template <int Slot>
CodUint32 searchNumber(const CodFilterVector* vector, const CodUint8* value, CodUint32 left, CodUint32 right)
{
    if (vector->meta->typeInfo.scale != COL_NUMBER_NO_SCALE) {
        return searchFixedWidth<ColPlainNumber, Slot>(vector, value, left, right);
    }
    static const CodCompareProc compare = filterGetCompareProc(TYPE_NUMBER);
    CodUint8* data = vector->decodeResult.vector.data;
    CodUint8* scalar = const_cast<CodUint8*>(value);
    constexpr CodUint32 w = sizeof(ColPlainNumber);
    return bisect(left, right,
                  [&](CodUint32 i) { return before<Slot>(compare(data + static_cast<size_t>(i) * w, w, scalar, w)); });
}

}  // namespace

#define PLAIN_SEARCH_SLOT(T, Dir, Bound, Slot, Body)                                                           \
    CodUint32 plainBS##Dir##T##Bound(const CodFilterVector* vector, const CodUint8* value, CodInt32 valueLen, \
                                     CodUint32 left, CodUint32 right)                                         \
    {                                                                                                         \
        (void)valueLen;                                                                                       \
        return Body;                                                                                          \
    }
#define PLAIN_SEARCHES_FIXED(T, C)                                                                              \
    PLAIN_SEARCH_SLOT(T, Asc, LB, BS_ASC_LB, (searchFixedWidth<C, BS_ASC_LB>(vector, value, left, right)))     \
    PLAIN_SEARCH_SLOT(T, Asc, RB, BS_ASC_RB, (searchFixedWidth<C, BS_ASC_RB>(vector, value, left, right)))     \
    PLAIN_SEARCH_SLOT(T, Desc, LB, BS_DESC_LB, (searchFixedWidth<C, BS_DESC_LB>(vector, value, left, right)))  \
    PLAIN_SEARCH_SLOT(T, Desc, RB, BS_DESC_RB, (searchFixedWidth<C, BS_DESC_RB>(vector, value, left, right)))
#define PLAIN_SEARCHES_BYTES(T, F)                                                                                \
    PLAIN_SEARCH_SLOT(T, Asc, LB, BS_ASC_LB, (F<BS_ASC_LB>(vector, value, valueLen, left, right)))                \
    PLAIN_SEARCH_SLOT(T, Asc, RB, BS_ASC_RB, (F<BS_ASC_RB>(vector, value, valueLen, left, right)))                \
    PLAIN_SEARCH_SLOT(T, Desc, LB, BS_DESC_LB, (F<BS_DESC_LB>(vector, value, valueLen, left, right)))             \
    PLAIN_SEARCH_SLOT(T, Desc, RB, BS_DESC_RB, (F<BS_DESC_RB>(vector, value, valueLen, left, right)))

PLAIN_SEARCHES_FIXED(I32, CodInt32)
PLAIN_SEARCHES_FIXED(U32, CodUint32)
PLAIN_SEARCHES_FIXED(I64, CodInt64)
PLAIN_SEARCHES_FIXED(U64, CodUint64)
PLAIN_SEARCHES_FIXED(F32, CodFloat)
PLAIN_SEARCHES_FIXED(F64, CodDouble)
PLAIN_SEARCHES_FIXED(I128, CodInt128)
PLAIN_SEARCH_SLOT(Number, Asc, LB, BS_ASC_LB, (searchNumber<BS_ASC_LB>(vector, value, left, right)))
PLAIN_SEARCH_SLOT(Number, Asc, RB, BS_ASC_RB, (searchNumber<BS_ASC_RB>(vector, value, left, right)))
PLAIN_SEARCH_SLOT(Number, Desc, LB, BS_DESC_LB, (searchNumber<BS_DESC_LB>(vector, value, left, right)))
PLAIN_SEARCH_SLOT(Number, Desc, RB, BS_DESC_RB, (searchNumber<BS_DESC_RB>(vector, value, left, right)))
PLAIN_SEARCHES_BYTES(FixedBytes, searchFixedBytes)
PLAIN_SEARCHES_BYTES(VarBytes, searchVarBytes)

#undef PLAIN_SEARCH_SLOT
#undef PLAIN_SEARCHES_FIXED
#undef PLAIN_SEARCHES_BYTES
