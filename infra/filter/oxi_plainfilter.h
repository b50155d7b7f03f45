/*
 * oxi_plainfilter.h
 *    Comparison of decoded integer and fixed-scale number blocks with one scalar: the entries the
 *    plain operation tables hold, the kernels behind the 32-bit and wider entries in plain, AVX2 and
 *    AVX-512 variants, and the slots through which the entries reach the variant chosen at start-up.
 *
 * A kernel writes ceil(n / G) little-endian words of G bits from byte 0 of bitVec->byteBuffer (G
 * fixed per kernel family), value i at bit i of the stream, 0 above n in the last word, nothing
 * after it.
 */
#ifndef OXI_PLAINFILTER_H
#define OXI_PLAINFILTER_H

#include "oxi_types.h"
#include "bitops/oxi_bitvec.h"
#include "filter/oxi_filter.h"
#include "number/oxi_large_int.h"
#include "number/oxi_number_data.h"
#include "utils/oxi_simd.h"

/* A comparison starts at an entry, which takes the values and their count from
   vector->decodeResult and the scalar from the value bytes. The 8- and 16-bit entries compare in
   place; the wider ones call through a slot, which plainFilterSetSimdType points at a kernel.
   Entry, slot and kernel must agree on the element type, as the entry casts the block's data
   pointer to it unchecked. */
COD_EXTERN_C_BEGIN

typedef void (*PlainU32CompareFunc)(CodUint32* srcValues, CodUint32 valueCount, CodUint32 target, CodBitVec* bitVec);
/* Signed and unsigned kernels have separate types because the same bits order differently:
   0xFFFFFFFF is the largest U32 value but -1 as I32. */
typedef void (*PlainI32CompareFunc)(CodInt32* srcValues, CodUint32 valueCount, CodInt32 target, CodBitVec* bitVec);
typedef void (*PlainU64CompareFunc)(CodUint64* srcValues, CodUint32 valueCount, CodUint64 target, CodBitVec* bitVec);
typedef void (*PlainI64CompareFunc)(CodInt64* srcValues, CodUint32 valueCount, CodInt64 target, CodBitVec* bitVec);
/* From this width on the target is passed by address. It is not declared const, yet the plain
   kernels only read it. */
typedef void (*PlainI128CompareFunc)(CodInt128* srcValues, CodUint32 valueCount, CodInt128* target,
                                     CodBitVec* bitVec);
/* Values and target share one record layout, a magnitude with a separate sign byte. For the order
   comparisons the sign of the target must already match the kernel being called. */
typedef void (*PlainNumberCompareFunc)(ColPlainNumber* srcValues, CodUint32 valueCount, ColPlainNumber* target,
                                       CodBitVec* bitVec);

/* ---- entries (reached through gPlain<Type>OpProc) ---- */

#define PLAIN_DECLARE_ENTRIES(T)                                                                               \
    OXI_EXPORT void plainLt##T(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec); \
    OXI_EXPORT void plainLe##T(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec); \
    OXI_EXPORT void plainEq##T(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec); \
    OXI_EXPORT void plainGt##T(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec); \
    OXI_EXPORT void plainGe##T(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
/* The signature is the same for all types, so one table type can hold any entry. The definitions
   ignore valueLen: value must point to a complete scalar of the entry's own type, already in the
   representation of the decoded block. */
PLAIN_DECLARE_ENTRIES(U8)
PLAIN_DECLARE_ENTRIES(I8)
PLAIN_DECLARE_ENTRIES(U16)
PLAIN_DECLARE_ENTRIES(I16)
PLAIN_DECLARE_ENTRIES(U32)
PLAIN_DECLARE_ENTRIES(I32)
PLAIN_DECLARE_ENTRIES(U64)
PLAIN_DECLARE_ENTRIES(I64)
PLAIN_DECLARE_ENTRIES(I128)
PLAIN_DECLARE_ENTRIES(Number)

/* ---- kernel slots: the plain variants until plainFilterSetSimdType ---- */

#define PLAIN_DECLARE_SLOTS(T, F)                                 \
    OXI_EXPORT extern F gPlainLt##T, gPlainLe##T, gPlainEq##T, gPlainGt##T, gPlainGe##T;
PLAIN_DECLARE_SLOTS(U32, PlainU32CompareFunc)
PLAIN_DECLARE_SLOTS(I32, PlainI32CompareFunc)
PLAIN_DECLARE_SLOTS(U64, PlainU64CompareFunc)
PLAIN_DECLARE_SLOTS(I64, PlainI64CompareFunc)
PLAIN_DECLARE_SLOTS(I128, PlainI128CompareFunc)
/* Element 0 for a scalar of 0 or above, element 1 for a scalar below 0. */
OXI_EXPORT extern PlainNumberCompareFunc gPlainLtNumber[2], gPlainLeNumber[2], gPlainGtNumber[2], gPlainGeNumber[2];
/* A single slot, not a pair, as the plain equality kernel takes a target of either sign and tests
   the sign once before its loop. */
OXI_EXPORT extern PlainNumberCompareFunc gPlainEqNumber;

/* Stores the variants of the level in all slots (COD_AVX512, COD_AVX2; any other value: plain). */
OXI_EXPORT void plainFilterSetSimdType(X86AVXType type);

/* ---- kernels ---- */

#define PLAIN_DECLARE_KERNELS(T, V, S, A)                                                        \
    OXI_EXPORT void plainLt##T##V(S* srcValues, CodUint32 valueCount, A target, CodBitVec* bitVec); \
    OXI_EXPORT void plainLe##T##V(S* srcValues, CodUint32 valueCount, A target, CodBitVec* bitVec); \
    OXI_EXPORT void plainEq##T##V(S* srcValues, CodUint32 valueCount, A target, CodBitVec* bitVec); \
    OXI_EXPORT void plainGt##T##V(S* srcValues, CodUint32 valueCount, A target, CodBitVec* bitVec); \
    OXI_EXPORT void plainGe##T##V(S* srcValues, CodUint32 valueCount, A target, CodBitVec* bitVec);
/* V carries both sign and variant, so PositiveNumberDirect yields plainLtPositiveNumberDirect. The
   sign in the name is a precondition: the plain kernels take only the magnitude from the target,
   so a scalar of -5 given to a Positive kernel would be treated as 5. Eq is left out because
   equality is not split by sign. */
#define PLAIN_DECLARE_ORDER_KERNELS(V)                                                                            \
    OXI_EXPORT void plainLt##V(ColPlainNumber* srcValues, CodUint32 valueCount, ColPlainNumber* target,          \
                               CodBitVec* bitVec);                                                               \
    OXI_EXPORT void plainLe##V(ColPlainNumber* srcValues, CodUint32 valueCount, ColPlainNumber* target,          \
                               CodBitVec* bitVec);                                                               \
    OXI_EXPORT void plainGt##V(ColPlainNumber* srcValues, CodUint32 valueCount, ColPlainNumber* target,          \
                               CodBitVec* bitVec);                                                               \
    OXI_EXPORT void plainGe##V(ColPlainNumber* srcValues, CodUint32 valueCount, ColPlainNumber* target,          \
                               CodBitVec* bitVec);

/* Plain x86-64: G 32 (32- and 64-bit), 16 (I128), 32 (number). */
PLAIN_DECLARE_KERNELS(U32, Direct, CodUint32, CodUint32)
PLAIN_DECLARE_KERNELS(I32, Direct, CodInt32, CodInt32)
PLAIN_DECLARE_KERNELS(U64, Direct, CodUint64, CodUint64)
PLAIN_DECLARE_KERNELS(I64, Direct, CodInt64, CodInt64)
PLAIN_DECLARE_KERNELS(I128, Direct, CodInt128, CodInt128*)
PLAIN_DECLARE_ORDER_KERNELS(PositiveNumberDirect)
PLAIN_DECLARE_ORDER_KERNELS(NegativeNumberDirect)
OXI_EXPORT void plainEqNumberDirect(ColPlainNumber* srcValues, CodUint32 valueCount, ColPlainNumber* target,
                                    CodBitVec* bitVec);

/* AVX2: G 64 (I32), 32 (I64, I128, number). */
OXI_EXPORT void plainLtI32DirectSimd256(CodInt32* srcValues, CodUint32 valueCount, CodInt32 target, CodBitVec* bitVec);
/* With 64-bit words the last store reaches further than that of the plain kernel: for n = 70 this
   writes 2 words, 16 bytes, where plainEqI32Direct writes 3 words, 12 bytes. The buffer behind
   bitVec therefore needs room up to the next multiple of 64 values. */
OXI_EXPORT void plainEqI32DirectSimd256(CodInt32* srcValues, CodUint32 valueCount, CodInt32 target, CodBitVec* bitVec);
/* Le and Ge have no AVX2 form for I32 and I64; their slots hold the plain kernels at that level.
   Inverting a Gt result is not enough to obtain Le, since it would also set the bits above n in
   the last word, which have to stay 0. */
OXI_EXPORT void plainGtI32DirectSimd256(CodInt32* srcValues, CodUint32 valueCount, CodInt32 target, CodBitVec* bitVec);
OXI_EXPORT void plainLtI64DirectSimd256(CodInt64* srcValues, CodUint32 valueCount, CodInt64 target, CodBitVec* bitVec);
/* Words are 32 bits wide here, unlike the I32 kernels above, so for n = 70 the output is 12 bytes. */
OXI_EXPORT void plainEqI64DirectSimd256(CodInt64* srcValues, CodUint32 valueCount, CodInt64 target, CodBitVec* bitVec);
OXI_EXPORT void plainGtI64DirectSimd256(CodInt64* srcValues, CodUint32 valueCount, CodInt64 target, CodBitVec* bitVec);
/* All five comparisons exist for I128. The word size changes with the variant: for n = 40 this one
   writes 2 words of 4 bytes, the plain kernel 3 words of 2 bytes, and the AVX-512 kernel 5 single
   bytes, with the same 40 bits in front. */
PLAIN_DECLARE_KERNELS(I128, Avx2, CodInt128, CodInt128*)
PLAIN_DECLARE_ORDER_KERNELS(PositiveNumberSimd256)
PLAIN_DECLARE_ORDER_KERNELS(NegativeNumberSimd256)

/* AVX-512F: G 32 (32- and 64-bit), 8 (I128, number). */
PLAIN_DECLARE_KERNELS(U32, DirectSimd512, CodUint32, CodUint32)
PLAIN_DECLARE_KERNELS(I32, DirectSimd512, CodInt32, CodInt32)
PLAIN_DECLARE_KERNELS(U64, DirectSimd512, CodUint64, CodUint64)
PLAIN_DECLARE_KERNELS(I64, DirectSimd512, CodInt64, CodInt64)
PLAIN_DECLARE_KERNELS(I128, Avx512, CodInt128, CodInt128*)
PLAIN_DECLARE_ORDER_KERNELS(PositiveNumberSimd512)
PLAIN_DECLARE_ORDER_KERNELS(NegativeNumberSimd512)

/* ---- binary searches over sorted decoded blocks (gPlain<Type>BSProc) ---- */

#define PLAIN_DECLARE_SEARCHES(T)                                                                              \
    OXI_EXPORT CodUint32 plainBSAsc##T##LB(const CodFilterVector* vector, const CodUint8* value, CodInt32 valueLen, \
                                           CodUint32 left, CodUint32 right);                                   \
    OXI_EXPORT CodUint32 plainBSAsc##T##RB(const CodFilterVector* vector, const CodUint8* value, CodInt32 valueLen, \
                                           CodUint32 left, CodUint32 right);                                   \
    OXI_EXPORT CodUint32 plainBSDesc##T##LB(const CodFilterVector* vector, const CodUint8* value,                \
                                            CodInt32 valueLen, CodUint32 left, CodUint32 right);               \
    OXI_EXPORT CodUint32 plainBSDesc##T##RB(const CodFilterVector* vector, const CodUint8* value,                \
                                            CodInt32 valueLen, CodUint32 left, CodUint32 right);
PLAIN_DECLARE_SEARCHES(I32)
PLAIN_DECLARE_SEARCHES(U32)
PLAIN_DECLARE_SEARCHES(I64)
PLAIN_DECLARE_SEARCHES(U64)
PLAIN_DECLARE_SEARCHES(F32)
PLAIN_DECLARE_SEARCHES(F64)
PLAIN_DECLARE_SEARCHES(I128)
PLAIN_DECLARE_SEARCHES(Number)
PLAIN_DECLARE_SEARCHES(FixedBytes)
PLAIN_DECLARE_SEARCHES(VarBytes)

#undef PLAIN_DECLARE_ENTRIES
#undef PLAIN_DECLARE_SEARCHES
#undef PLAIN_DECLARE_SLOTS
#undef PLAIN_DECLARE_KERNELS
#undef PLAIN_DECLARE_ORDER_KERNELS

COD_EXTERN_C_END

#endif /* OXI_PLAINFILTER_H */
