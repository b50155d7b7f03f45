/*
 * oxi_bitpack.h
 *    Bit-packed groups: 32 unsigned values of one width N (0 to 32) stored in N little-endian
 *    32-bit words, least significant bit first, with no header. Value i of a group is the group's
 *    4N bytes read as one little-endian integer, shifted right by i * N and masked to N bits.
 *    Groups of one run follow each other without gap and form one continuous bit stream.
 *
 *    Width 0 takes no bytes (unpacking yields zeros); width 32 is the values themselves. 64-bit
 *    values use the same layout and widths: unpacking zero-extends, packing keeps the low N bits.
 *    Packing keeps only the low N bits of every input, whatever the input type.
 *
 *    Nothing here checks its arguments: widths are 0 to 32 and index 33-slot tables directly, and
 *    buffers hold whole groups. No kernel reads or writes a byte outside its group or its 32 values,
 *    so a run may end at the very end of a buffer.
 */
#ifndef OXI_BITPACK_H
#define OXI_BITPACK_H

#include "oxi_types.h"
#include "utils/oxi_simd.h"

COD_EXTERN_C_BEGIN

#define COD_BITPACK_GROUP_VALUES 32
#define COD_BITPACK_MAX_BITS 32

/* Packs 32 values at in into 4N bytes at out; returns out + 4N. */
typedef CodUint8* (*PackBit32)(const CodUint32* in, CodUint8* out);
typedef CodUint8* (*PackBit64)(const CodUint64* in, CodUint8* out);
/* Unpacks the group of 4N bytes at in into 32 values at out; returns in + 4N. */
typedef const CodUint8* (*UnpackBit32)(const CodUint8* in, CodUint32* out);
typedef const CodUint8* (*UnpackBit64)(const CodUint8* in, CodUint64* out);
/* Unpacks batchLen / 32 whole groups of width bitsNum; returns the values written (batchLen & ~31). */
typedef CodUint32 (*Unpack32)(const CodUint8* in, CodUint32 bitsNum, CodUint32* batch, CodUint32 batchLen);
typedef CodUint32 (*Unpack64)(const CodUint8* in, CodUint32 bitsNum, CodUint64* batch, CodUint32 batchLen);

/* Kernels by width. */
OXI_EXPORT extern const PackBit32 gPack32Normal[COD_BITPACK_MAX_BITS + 1];
OXI_EXPORT extern const PackBit64 gPack64Normal[COD_BITPACK_MAX_BITS + 1];
OXI_EXPORT extern const UnpackBit32 gUnpack32Normal[COD_BITPACK_MAX_BITS + 1];
OXI_EXPORT extern const UnpackBit64 gUnpack64Normal[COD_BITPACK_MAX_BITS + 1];
/* Widths 1 to 31 need AVX2 (AVX-512 Foundation); widths 0 and 32 are the scalar kernels. */
OXI_EXPORT extern const UnpackBit32 gUnpack32Simd256[COD_BITPACK_MAX_BITS + 1];
OXI_EXPORT extern const UnpackBit32 gUnpack32Simd512[COD_BITPACK_MAX_BITS + 1];

/* The drivers codUnpack32 and codUnpack64 call; set by codBitPackSetSimdType, scalar until then. */
OXI_EXPORT extern Unpack32 gUnpack32Func;
OXI_EXPORT extern Unpack64 gUnpack64Func;

/*
 * Packs batchLen / 32 whole groups of batch at width bitsNum into out; returns batchLen & ~31.
 * The trailing batchLen % 32 values are neither read nor written.
 */
OXI_EXPORT CodUint32 codPack32(const CodUint32* batch, CodUint32 batchLen, CodUint32 bitsNum, CodUint8* out);
OXI_EXPORT CodUint32 codPack64(const CodUint64* batch, CodUint32 batchLen, CodUint32 bitsNum, CodUint8* out);

/* Unpacks through the selected driver; returns batchLen & ~31, batch past that untouched. */
OXI_EXPORT CodUint32 codUnpack32(const CodUint8* in, CodUint32 bitsNum, CodUint32* batch, CodUint32 batchLen);
OXI_EXPORT CodUint32 codUnpack64(const CodUint8* in, CodUint32 bitsNum, CodUint64* batch, CodUint32 batchLen);

/* The drivers by table; the vector ones only on a processor with that instruction set. */
OXI_EXPORT CodUint32 codUnpack32Normal(const CodUint8* in, CodUint32 bitsNum, CodUint32* batch, CodUint32 batchLen);
OXI_EXPORT CodUint32 codUnpack32Simd256(const CodUint8* in, CodUint32 bitsNum, CodUint32* batch, CodUint32 batchLen);
OXI_EXPORT CodUint32 codUnpack32Simd512(const CodUint8* in, CodUint32 bitsNum, CodUint32* batch, CodUint32 batchLen);
OXI_EXPORT CodUint32 codUnpack64Normal(const CodUint8* in, CodUint32 bitsNum, CodUint64* batch, CodUint32 batchLen);

/*
 * Points gUnpack32Func at the driver of the level (COD_AVX2, COD_AVX512; any other value the
 * scalar one) and gUnpack64Func at the scalar 64-bit driver. Called once at start-up with the
 * result of getX86MachineSimdType, before other threads unpack.
 */
OXI_EXPORT void codBitPackSetSimdType(X86AVXType type);

COD_EXTERN_C_END

#endif /* OXI_BITPACK_H */
