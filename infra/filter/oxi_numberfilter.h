/*
 * oxi_numberfilter.h
 *    Comparison of NUMBER-codec blocks with one scalar, read in place: the five fast entries of
 *    gNumberOpProc, the kernel tables per variant and the active tables the entries go through.
 *
 * Block of n values, each a magnitude of W bytes (W from the server's numberEncodeLen):
 *   W 1 to 8:  n magnitudes of W bytes, then the sign bitmap at W * n;
 *   W 9 to 16: n low 8-byte words, then the high W - 8 bytes of each at 8 * n, then the sign
 *              bitmap at W * n.
 * Little-endian, unaligned; sign bit i set for a value below zero; the sign bitmap is read in
 * 32-bit words. Kernels write ceil(n / 32) 32-bit result words; bits from n on carry no meaning.
 */
#ifndef OXI_NUMBERFILTER_H
#define OXI_NUMBERFILTER_H

#include "oxi_types.h"
#include "filter/oxi_filter.h"
#include "number/oxi_number_data.h"
#include "utils/oxi_simd.h"

COD_EXTERN_C_BEGIN

typedef void (*NumberCmpLowFunc)(CodUint8* low, CodUint64* sign, CodUint32 valueCount, ColPlainNumber* target,
                                 CodUint64* bitmap);
typedef void (*NumberCmpLowHighFunc)(CodUint64* low, CodUint8* high, CodUint64* sign, CodUint32 valueCount,
                                     ColPlainNumber* target, CodUint64* bitmap);

#define NUMBER_LOW_SLOTS 9     /* by W; slot 0 empty, 5 and 7 take the 6- and 8-byte kernels */
#define NUMBER_LOWHIGH_SLOTS 8 /* by W - 9; 13 and 15 take the 14- and 16-byte kernels */

#define NUMBER_DECLARE_TABLES(V, OP)                                                       \
    OXI_EXPORT extern const NumberCmpLowFunc g##V##NumberCmp##OP##PosLow[NUMBER_LOW_SLOTS]; \
    OXI_EXPORT extern const NumberCmpLowFunc g##V##NumberCmp##OP##NegLow[NUMBER_LOW_SLOTS]; \
    OXI_EXPORT extern const NumberCmpLowHighFunc g##V##NumberCmp##OP##PosLowHigh[NUMBER_LOWHIGH_SLOTS]; \
    OXI_EXPORT extern const NumberCmpLowHighFunc g##V##NumberCmp##OP##NegLowHigh[NUMBER_LOWHIGH_SLOTS];
#define NUMBER_DECLARE_VARIANT(V) \
    NUMBER_DECLARE_TABLES(V, Lt)  \
    NUMBER_DECLARE_TABLES(V, Le)  \
    NUMBER_DECLARE_TABLES(V, Eq)  \
    NUMBER_DECLARE_TABLES(V, Gt)  \
    NUMBER_DECLARE_TABLES(V, Ge)
NUMBER_DECLARE_VARIANT(Normal)
NUMBER_DECLARE_VARIANT(Avx512)
#undef NUMBER_DECLARE_VARIANT
#undef NUMBER_DECLARE_TABLES

/* Slot 0: the table for a scalar of 0 or above; slot 1: below 0. The scalar tables until
 * filterNumberSetSimdType chooses by processor level. */
#define NUMBER_DECLARE_ACTIVE(OP)                                                        \
    OXI_EXPORT extern const NumberCmpLowFunc* gNumberCmp##OP##Low[2];                    \
    OXI_EXPORT extern const NumberCmpLowHighFunc* gNumberCmp##OP##LowHigh[2];
NUMBER_DECLARE_ACTIVE(Lt)
NUMBER_DECLARE_ACTIVE(Le)
NUMBER_DECLARE_ACTIVE(Eq)
NUMBER_DECLARE_ACTIVE(Gt)
NUMBER_DECLARE_ACTIVE(Ge)
#undef NUMBER_DECLARE_ACTIVE

/* COD_AVX512 takes the AVX-512 tables where the processor has AVX-512BW; anything else the scalar ones. */
OXI_EXPORT void filterNumberSetSimdType(X86AVXType type);

/*
 * value points at a ColPlainNumber at the block's scale. -1 with internal error 2 for an encoded
 * length outside the served ones, a block reaching past encodeSize or a missing callback;
 * nothing written then.
 */
OXI_EXPORT CodResult numberLt(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
OXI_EXPORT CodResult numberLe(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
OXI_EXPORT CodResult numberEq(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
OXI_EXPORT CodResult numberGt(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
OXI_EXPORT CodResult numberGe(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);

COD_EXTERN_C_END

#endif /* OXI_NUMBERFILTER_H */
