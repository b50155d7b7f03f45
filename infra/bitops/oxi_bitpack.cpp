/*
 * oxi_bitpack.cpp
 *    The kernel tables of packed groups, the batch drivers that walk them and the choice of the
 *    unpacking variant for the processor at hand.
 */
#include "bitops/oxi_bitpack.h"

#include "bitops/oxi_packer_internal.h"
#include "bitops/oxi_unpack_avx2_internal.h"
#include "bitops/oxi_unpack_avx512_internal.h"
#include "bitops/oxi_unpacker_internal.h"

using namespace bitpack;

// A definition whose length differs from the header's 33 slots does not compile.
#define BITPACK_SLOT(FAMILY, N) FAMILY##N,
// Each wrapper takes just a width, as the width lists expect, and yields one table entry with its
// comma: BITPACK_PACK32(5) becomes "pack32_5,".
#define BITPACK_PACK32(N) BITPACK_SLOT(pack32_, N)
#define BITPACK_PACK64(N) BITPACK_SLOT(pack64_, N)
#define BITPACK_UNPACK32(N) BITPACK_SLOT(unpack32_, N)
#define BITPACK_UNPACK64(N) BITPACK_SLOT(unpack64_, N)
#define BITPACK_UNPACK256(N) BITPACK_SLOT(unpack32_256_, N)
#define BITPACK_UNPACK512(N) BITPACK_SLOT(unpack32_512_, N)

// The width is the index, so the list must stay in ascending order: a swap would still compile but
// pick the wrong kernel.
const PackBit32 gPack32Normal[] = {BITPACK_WIDTHS_0_32(BITPACK_PACK32)};
const PackBit64 gPack64Normal[] = {BITPACK_WIDTHS_0_32(BITPACK_PACK64)};
const UnpackBit32 gUnpack32Normal[] = {BITPACK_WIDTHS_0_32(BITPACK_UNPACK32)};
const UnpackBit64 gUnpack64Normal[] = {BITPACK_WIDTHS_0_32(BITPACK_UNPACK64)};
// The vector list covers only 1 to 31, so the scalar kernels are written in by hand at both ends.
// No comma stands before unpack32_32 because the list's last entry brings its own.
const UnpackBit32 gUnpack32Simd256[] = {unpack32_0, BITPACK_WIDTHS_1_31(BITPACK_UNPACK256) unpack32_32};
const UnpackBit32 gUnpack32Simd512[] = {unpack32_0, BITPACK_WIDTHS_1_31(BITPACK_UNPACK512) unpack32_32};

#undef BITPACK_SLOT
#undef BITPACK_PACK32
#undef BITPACK_PACK64
#undef BITPACK_UNPACK32
#undef BITPACK_UNPACK64
#undef BITPACK_UNPACK256
#undef BITPACK_UNPACK512

// Scalar from load time, so an unpack before set-up gives right values rather than a null call.
Unpack32 gUnpack32Func = codUnpack32Normal;
Unpack64 gUnpack64Func = codUnpack64Normal;

namespace {

// Locality 3: the data is wanted in every cache level.
constexpr int kPrefetchRead = 0;
constexpr int kPrefetchAllLevels = 3;
// A fixed distance in bytes, whatever the width: 256 bytes are 2 groups ahead at width 32 (128
// bytes each) and 64 groups ahead at width 1 (4 bytes each).
constexpr CodUint32 kUnpackPrefetchBytes = 256;

// One loop for both value types. The kernel returns the end of the group it wrote, which is where
// the next one starts, so the loop needs no width.
template <typename Value, typename Kernel>
inline CodUint32 packBatch(const Value* batch, CodUint32 batchLen, CodUint8* out, Kernel kernel)
{
    // Division drops a partial group: 70 values give 2 groups, and the last 6 are left to the
    // caller.
    CodUint32 groups = batchLen / kGroupValues;
    for (CodUint32 g = 0; g < groups; g++) {
        const Value* group = batch + (CodSize)g * kGroupValues;
        // On the last pass this address lies past the batch, which does no harm: a prefetch is a
        // hint and does not fault.
        __builtin_prefetch(group + kGroupValues, kPrefetchRead, kPrefetchAllLevels);
        out = kernel(group, out);
    }
    // Rounds down to a multiple of 32, which works because the group size is a power of two: 70
    // gives 64, and anything below 32 gives 0.
    return batchLen & ~(kGroupValues - 1);
}

// The mirror of packBatch: the input moves by whatever the kernel consumed, the output by a fixed
// 32 values. At width 0 the input stays where it is.
template <typename Value, typename Kernel>
inline CodUint32 unpackBatch(const CodUint8* in, Value* batch, CodUint32 batchLen, Kernel kernel)
{
    CodUint32 groups = batchLen / kGroupValues;
    for (CodUint32 g = 0; g < groups; g++) {
        __builtin_prefetch(in + kUnpackPrefetchBytes, kPrefetchRead, kPrefetchAllLevels);
        in = kernel(in, batch + (CodSize)g * kGroupValues);
    }
    return batchLen & ~(kGroupValues - 1);
}

}  // namespace

CodUint32 codPack32(const CodUint32* batch, CodUint32 batchLen, CodUint32 bitsNum, CodUint8* out)
{
    // The kernel is looked up once per call, so a batch has a single width.
    return packBatch(batch, batchLen, out, gPack32Normal[bitsNum]);
}

// The result counts values, not bytes, and the end of the output is not handed back: 64 values at
// width 5 take 2 groups of 20 bytes, so the next run starts at out + 40.
CodUint32 codPack64(const CodUint64* batch, CodUint32 batchLen, CodUint32 bitsNum, CodUint8* out)
{
    return packBatch(batch, batchLen, out, gPack64Normal[bitsNum]);
}

CodUint32 codUnpack32Normal(const CodUint8* in, CodUint32 bitsNum, CodUint32* batch, CodUint32 batchLen)
{
    return unpackBatch(in, batch, batchLen, gUnpack32Normal[bitsNum]);
}

// Shares its signature and loop with the scalar driver, so gUnpack32Func can hold either and the
// tail is treated alike.
CodUint32 codUnpack32Simd256(const CodUint8* in, CodUint32 bitsNum, CodUint32* batch, CodUint32 batchLen)
{
    return unpackBatch(in, batch, batchLen, gUnpack32Simd256[bitsNum]);
}

CodUint32 codUnpack32Simd512(const CodUint8* in, CodUint32 bitsNum, CodUint32* batch, CodUint32 batchLen)
{
    return unpackBatch(in, batch, batchLen, gUnpack32Simd512[bitsNum]);
}

CodUint32 codUnpack64Normal(const CodUint8* in, CodUint32 bitsNum, CodUint64* batch, CodUint32 batchLen)
{
    return unpackBatch(in, batch, batchLen, gUnpack64Normal[bitsNum]);
}

CodUint32 codUnpack32(const CodUint8* in, CodUint32 bitsNum, CodUint32* batch, CodUint32 batchLen)
{
    // The indirect call is made once per batch, not once per group.
    return gUnpack32Func(in, bitsNum, batch, batchLen);
}

CodUint32 codUnpack64(const CodUint8* in, CodUint32 bitsNum, CodUint64* batch, CodUint32 batchLen)
{
    return gUnpack64Func(in, bitsNum, batch, batchLen);
}

// The driver pointers are plain variables without atomics or a lock, so changing them while
// another thread unpacks would be a data race.
void codBitPackSetSimdType(X86AVXType type)
{
    switch (type) {
        case COD_AVX2:
            gUnpack32Func = codUnpack32Simd256;
            break;
        case COD_AVX512:
            gUnpack32Func = codUnpack32Simd512;
            break;
        // Assigned even though it is the initial value, so a later call can undo an earlier vector
        // choice.
        default:
            gUnpack32Func = codUnpack32Normal;
            break;
    }
    gUnpack64Func = codUnpack64Normal;
}
