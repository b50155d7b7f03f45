/*
 * var_type_bits_internal.h
 *    What the typed values' [dialect][left][right] dispatch tables share: sets of type ids as 64-bit
 *    masks (bit i for id i) for their compile-time plans, and the spreading of a plan over the
 *    nested array.
 */
#ifndef VAR_TYPE_BITS_INTERNAL_H
#define VAR_TYPE_BITS_INTERNAL_H

#include "variant/var_defs.h"

namespace vartype {

// Builds the compile-time pieces of the dispatch tables: sets of type ids held as 64-bit masks,
// and macros that fill one dialect's 41 by 41 grid of cells. A plan can combine the masks with bit
// operations while compiling; VAR_TABLE_MODE then asks T::at for each left and right id and puts
// the answer in that slot. Nothing here keeps state, and position alone ties a cell to its pair of
// ids.
constexpr CodUint64 bit(unsigned type)
{
    // The ull suffix makes the shift 64 bits wide; with a 32-bit int, ids from 32 up would be
    // undefined. The id must stay below 64, which the table ids 0 to 40 do.
    return 1ull << type;
}

constexpr CodUint64 kSigned = bit(DTYPE_TINYINT) | bit(DTYPE_SMALLINT) | bit(DTYPE_INTEGER) | bit(DTYPE_BIGINT);
constexpr CodUint64 kUnsigned = bit(DTYPE_UTINYINT) | bit(DTYPE_USMALLINT) | bit(DTYPE_UINTEGER) | bit(DTYPE_UBIGINT);
// Sets join with |, and an id t belongs to one when the set & bit(t) is non-zero.
constexpr CodUint64 kIntegers = kSigned | kUnsigned;
constexpr CodUint64 kTexts = bit(DTYPE_CHAR) | bit(DTYPE_NCHAR) | bit(DTYPE_VARCHAR) | bit(DTYPE_NVARCHAR);

}  // namespace vartype

// T::at<m, l, r>() for each slot of one row (41 cells) and one dialect (41 rows), braced as the
// array nests.
#define VAR_TABLE_ROW(T, m, l) \
    {T::template at<m, l, 0>(), T::template at<m, l, 1>(), T::template at<m, l, 2>(), T::template at<m, l, 3>(), \
        T::template at<m, l, 4>(), T::template at<m, l, 5>(), T::template at<m, l, 6>(), T::template at<m, l, 7>(), \
        T::template at<m, l, 8>(), T::template at<m, l, 9>(), T::template at<m, l, 10>(), T::template at<m, l, 11>(), \
        T::template at<m, l, 12>(), T::template at<m, l, 13>(), T::template at<m, l, 14>(), T::template at<m, l, 15>(), \
        T::template at<m, l, 16>(), T::template at<m, l, 17>(), T::template at<m, l, 18>(), T::template at<m, l, 19>(), \
        T::template at<m, l, 20>(), T::template at<m, l, 21>(), T::template at<m, l, 22>(), T::template at<m, l, 23>(), \
        T::template at<m, l, 24>(), T::template at<m, l, 25>(), T::template at<m, l, 26>(), T::template at<m, l, 27>(), \
        T::template at<m, l, 28>(), T::template at<m, l, 29>(), T::template at<m, l, 30>(), T::template at<m, l, 31>(), \
        T::template at<m, l, 32>(), T::template at<m, l, 33>(), T::template at<m, l, 34>(), T::template at<m, l, 35>(), \
        T::template at<m, l, 36>(), T::template at<m, l, 37>(), T::template at<m, l, 38>(), T::template at<m, l, 39>(), \
        T::template at<m, l, 40>()}

// Expands to 1681 uses of T::at per dialect, so at must compile for every pair, including pairs it
// has no use for. The ids are spelled out up to 40: a new type id needs one more cell in the row
// macro and one more row here, as an array with more room would silently get zeroed slots.
#define VAR_TABLE_MODE(T, m) \
    {VAR_TABLE_ROW(T, m, 0), VAR_TABLE_ROW(T, m, 1), VAR_TABLE_ROW(T, m, 2), VAR_TABLE_ROW(T, m, 3), \
        VAR_TABLE_ROW(T, m, 4), VAR_TABLE_ROW(T, m, 5), VAR_TABLE_ROW(T, m, 6), VAR_TABLE_ROW(T, m, 7), \
        VAR_TABLE_ROW(T, m, 8), VAR_TABLE_ROW(T, m, 9), VAR_TABLE_ROW(T, m, 10), VAR_TABLE_ROW(T, m, 11), \
        VAR_TABLE_ROW(T, m, 12), VAR_TABLE_ROW(T, m, 13), VAR_TABLE_ROW(T, m, 14), VAR_TABLE_ROW(T, m, 15), \
        VAR_TABLE_ROW(T, m, 16), VAR_TABLE_ROW(T, m, 17), VAR_TABLE_ROW(T, m, 18), VAR_TABLE_ROW(T, m, 19), \
        VAR_TABLE_ROW(T, m, 20), VAR_TABLE_ROW(T, m, 21), VAR_TABLE_ROW(T, m, 22), VAR_TABLE_ROW(T, m, 23), \
        VAR_TABLE_ROW(T, m, 24), VAR_TABLE_ROW(T, m, 25), VAR_TABLE_ROW(T, m, 26), VAR_TABLE_ROW(T, m, 27), \
        VAR_TABLE_ROW(T, m, 28), VAR_TABLE_ROW(T, m, 29), VAR_TABLE_ROW(T, m, 30), VAR_TABLE_ROW(T, m, 31), \
        VAR_TABLE_ROW(T, m, 32), VAR_TABLE_ROW(T, m, 33), VAR_TABLE_ROW(T, m, 34), VAR_TABLE_ROW(T, m, 35), \
        VAR_TABLE_ROW(T, m, 36), VAR_TABLE_ROW(T, m, 37), VAR_TABLE_ROW(T, m, 38), VAR_TABLE_ROW(T, m, 39), \
        VAR_TABLE_ROW(T, m, 40)}

#endif /* VAR_TYPE_BITS_INTERNAL_H */
