/*
 * oxi_crc32.cpp
 *    CRC-32C: slice-by-8 tables, the SSE4.2 CRC instruction in three interleaved streams, and
 *    folding with 512-bit carry-less multiplies, on long buffers beside the CRC instruction. All
 *    give the same register values.
 *
 * Polynomials are held reflected, as the register is: bit 31 is x^0 and bit 0 is x^31. The
 * register after n more bytes of zeros is the register times x^(8n) modulo P, which is how
 * independent streams are joined and how the folding constants are made.
 */
#include "utils/oxi_crc32.h"

#include <immintrin.h>

#include <array>
#include <cstring>

#include "adr/oxi_log_base.h"
#include "utils/oxi_byte_table_internal.h"
#include "utils/oxi_crc32_internal.h"
#include "utils/oxi_simd_internal.h"

namespace {

/* ---- arithmetic modulo P, for the constants ---- */

// a * b modulo P, both reflected.
constexpr CodUint32 multModP(CodUint32 a, CodUint32 b)
{
    CodUint32 product = 0;
    for (int i = 0; i < 32; i++) {
        if ((a & (0x80000000u >> i)) != 0) {
            product ^= b;
        }
        b = (b & 1) != 0 ? (b >> 1) ^ COD_CRC32C_POLY : b >> 1;
    }
    return product;
}

// x^e modulo P, reflected.
constexpr CodUint32 xPowModP(CodUint64 e)
{
    CodUint32 result = 0x80000000u;  // x^0
    CodUint32 square = 0x40000000u;  // x^1
    for (; e != 0; e >>= 1) {
        if ((e & 1) != 0) {
            result = multModP(result, square);
        }
        square = multModP(square, square);
    }
    return result;
}

/* ---- slice-by-8 tables ---- */

constexpr CodUint32 tableEntry0(CodUint32 i)
{
    CodUint32 crc = i;
    for (int bit = 0; bit < 8; bit++) {
        crc = (crc & 1) != 0 ? (crc >> 1) ^ COD_CRC32C_POLY : crc >> 1;
    }
    return crc;
}

template <int K>
constexpr CodUint32 tableEntry(CodUint32 i)
{
    if constexpr (K == 0) {
        return tableEntry0(i);
    } else {
        CodUint32 prev = tableEntry<K - 1>(i);
        return (prev >> 8) ^ tableEntry0(prev & 0xFF);
    }
}

#define COD_CRC_T0(i) tableEntry<0>(i)
#define COD_CRC_T1(i) tableEntry<1>(i)
#define COD_CRC_T2(i) tableEntry<2>(i)
#define COD_CRC_T3(i) tableEntry<3>(i)
#define COD_CRC_T4(i) tableEntry<4>(i)
#define COD_CRC_T5(i) tableEntry<5>(i)
#define COD_CRC_T6(i) tableEntry<6>(i)
#define COD_CRC_T7(i) tableEntry<7>(i)

inline CodUint32 load32(const CodUint8* p)
{
    CodUint32 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

inline CodUint64 load64(const CodUint8* p)
{
    CodUint64 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

/* ---- joining interleaved streams ---- */

// Multiplying by x^(8n) is linear in the register, so four byte-indexed tables do it.
struct ShiftTable {
    CodUint32 t[4][256];
};

constexpr ShiftTable makeShiftTable(CodUint64 bytes)
{
    ShiftTable table{};
    CodUint32 factor = xPowModP(8 * bytes);
    for (int k = 0; k < 4; k++) {
        for (CodUint32 b = 0; b < 256; b++) {
            table.t[k][b] = multModP(factor, b << (8 * k));
        }
    }
    return table;
}

inline CodUint32 shiftBy(const ShiftTable& table, CodUint32 crc)
{
    return table.t[0][crc & 0xFF] ^ table.t[1][(crc >> 8) & 0xFF] ^ table.t[2][(crc >> 16) & 0xFF] ^
           table.t[3][crc >> 24];
}

constexpr CodSize kLongStream = 8192;
constexpr CodSize kShortStream = 256;
constexpr ShiftTable kLongShift = makeShiftTable(kLongStream);
constexpr ShiftTable kShortShift = makeShiftTable(kShortStream);

// Three streams of streamLen bytes at once: the instruction has a latency of three cycles and
// a throughput of one, so three independent registers keep it busy.
template <CodSize StreamLen>
__attribute__((target("sse4.2"))) inline CodUint64 crcThreeStreams(CodUint64 crc, const CodUint8*& p,
                                                                   CodSize& len, const ShiftTable& shift)
{
    while (len >= 3 * StreamLen) {
        CodUint64 c1 = 0;
        CodUint64 c2 = 0;
        for (CodSize i = 0; i < StreamLen; i += 8) {
            crc = _mm_crc32_u64(crc, load64(p + i));
            c1 = _mm_crc32_u64(c1, load64(p + StreamLen + i));
            c2 = _mm_crc32_u64(c2, load64(p + 2 * StreamLen + i));
        }
        crc = shiftBy(shift, static_cast<CodUint32>(crc)) ^ static_cast<CodUint32>(c1);
        crc = shiftBy(shift, static_cast<CodUint32>(crc)) ^ static_cast<CodUint32>(c2);
        p += 3 * StreamLen;
        len -= 3 * StreamLen;
    }
    return crc;
}

/* ---- folding constants: x^(D+63) for the low and x^(D-1) for the high half of a lane ---- */

// A reflected 32-bit remainder used as a 64-bit multiplier sits in the upper half.
constexpr CodUint64 foldConst(CodUint64 e)
{
    return static_cast<CodUint64>(xPowModP(e)) << 32;
}

struct FoldPair {
    CodUint64 lo;
    CodUint64 hi;
};

constexpr FoldPair foldBy(CodUint64 bytes)
{
    return {foldConst(8 * bytes + 63), foldConst(8 * bytes - 1)};
}

constexpr FoldPair kFold512 = foldBy(512);
constexpr FoldPair kFold256 = foldBy(256);
constexpr FoldPair kFold192 = foldBy(192);
constexpr FoldPair kFold128 = foldBy(128);
constexpr FoldPair kFold64 = foldBy(64);
constexpr FoldPair kFold48 = foldBy(48);
constexpr FoldPair kFold32 = foldBy(32);
constexpr FoldPair kFold16 = foldBy(16);

#define COD_VPCLMUL_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.2")))

COD_VPCLMUL_TARGET inline __m512i foldConstants512(FoldPair k)
{
    auto lo = static_cast<long long>(k.lo);
    auto hi = static_cast<long long>(k.hi);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// Moves each 128-bit lane of x forward by the constants' distance and adds next.
COD_VPCLMUL_TARGET inline __m512i fold512(__m512i x, __m512i k, __m512i next)
{
    __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
    __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

/*
 * Rounds that keep both units busy: the multiplier folds four 512-byte blocks while the CRC
 * instruction runs three streams over the 576 bytes that follow them (a share it keeps up with
 * even when a sibling hardware thread takes some of its time). The streams' register
 * joins the data at the next round's first block, which the folds reach across the streams'
 * bytes (as zeros) with the constants of the longer distance. Needs len >= kHybridRound + 512
 * and eight registers holding the 512 bytes before p; leaves them holding the 512 bytes before
 * the new p, with nothing pending.
 */
constexpr CodSize kHybridLane = 48;                                        // per stream per step
constexpr CodSize kHybridSteps = 4;                                        // vector blocks per round
constexpr CodSize kHybridStream = kHybridLane * kHybridSteps;              // 192 bytes
constexpr CodSize kHybridRound = kHybridSteps * 512 + 3 * kHybridStream;  // 2624 bytes
constexpr FoldPair kFoldHybridGap = foldBy(512 + 3 * kHybridStream);
constexpr ShiftTable kShiftStream = makeShiftTable(kHybridStream);
constexpr ShiftTable kShiftTwoStreams = makeShiftTable(2 * kHybridStream);

/* Eight registers, each folded with the next 64 bytes of the 512 at v (the first 64 given as in0). */
COD_VPCLMUL_TARGET __attribute__((always_inline)) inline void foldEight(__m512i (&x)[8], const CodUint8* v, __m512i k,
                                                                       __m512i in0)
{
    x[0] = fold512(x[0], k, in0);
    x[1] = fold512(x[1], k, _mm512_loadu_si512(v + 64));
    x[2] = fold512(x[2], k, _mm512_loadu_si512(v + 128));
    x[3] = fold512(x[3], k, _mm512_loadu_si512(v + 192));
    x[4] = fold512(x[4], k, _mm512_loadu_si512(v + 256));
    x[5] = fold512(x[5], k, _mm512_loadu_si512(v + 320));
    x[6] = fold512(x[6], k, _mm512_loadu_si512(v + 384));
    x[7] = fold512(x[7], k, _mm512_loadu_si512(v + 448));
}

/* The 64 bytes at v with a register joined as their first four bytes. */
COD_VPCLMUL_TARGET inline __m512i loadWithRegister(const CodUint8* v, CodUint32 crc)
{
    return _mm512_xor_si512(_mm512_loadu_si512(v), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
}

COD_VPCLMUL_TARGET __attribute__((always_inline)) inline void crcHybridRounds(__m512i (&x)[8], const CodUint8*& p,
                                                                             CodSize& len)
{
    const __m512i k512 = foldConstants512(kFold512);
    const __m512i kGap = foldConstants512(kFoldHybridGap);
    __m512i kEntry = k512;  // the first round starts right after the registers' bytes
    CodUint32 pending = 0;
    do {
        const CodUint8* streams = p + kHybridSteps * 512;
        CodUint64 c1 = 0;
        CodUint64 c2 = 0;
        CodUint64 c3 = 0;
        for (CodSize i = 0; i < kHybridSteps; i++) {
            const CodUint8* v = p + i * 512;
            if (i == 0) {
                foldEight(x, v, kEntry, loadWithRegister(v, pending));
            } else {
                foldEight(x, v, k512, _mm512_loadu_si512(v));
            }
            const CodUint8* s = streams + i * kHybridLane;
            for (CodSize j = 0; j < kHybridLane; j += 8) {
                c1 = _mm_crc32_u64(c1, load64(s + j));
                c2 = _mm_crc32_u64(c2, load64(s + kHybridStream + j));
                c3 = _mm_crc32_u64(c3, load64(s + 2 * kHybridStream + j));
            }
        }
        pending = shiftBy(kShiftTwoStreams, static_cast<CodUint32>(c1)) ^
                  shiftBy(kShiftStream, static_cast<CodUint32>(c2)) ^ static_cast<CodUint32>(c3);
        kEntry = kGap;
        p += kHybridRound;
        len -= kHybridRound;
    } while (len >= kHybridRound + 512);
    // The block after the last streams, reached across them, carrying their register.
    foldEight(x, p, kGap, loadWithRegister(p, pending));
    p += 512;
    len -= 512;
}

COD_VPCLMUL_TARGET inline __m128i fold128(__m128i x, FoldPair k)
{
    __m128i kv = _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
    return _mm_xor_si128(_mm_clmulepi64_si128(x, kv, 0x00), _mm_clmulepi64_si128(x, kv, 0x11));
}

}  // namespace

extern "C" {

constinit CodUint32 gCodCrc32Table[8][256] = {
    {COD_BYTE_TABLE(COD_CRC_T0)}, {COD_BYTE_TABLE(COD_CRC_T1)}, {COD_BYTE_TABLE(COD_CRC_T2)},
    {COD_BYTE_TABLE(COD_CRC_T3)}, {COD_BYTE_TABLE(COD_CRC_T4)}, {COD_BYTE_TABLE(COD_CRC_T5)},
    {COD_BYTE_TABLE(COD_CRC_T6)}, {COD_BYTE_TABLE(COD_CRC_T7)},
};

CodCrc32Func gCodCrc32c = codCrc32Default;

}  // extern "C"

void codInitCrc32TableWithPoly(CodUint32 (*crcTable)[256], CodUint32 poly)
{
    for (CodUint32 i = 0; i < 256; i++) {
        CodUint32 crc = i;
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ poly : crc >> 1;
        }
        crcTable[0][i] = crc;
    }
    for (int k = 1; k < 8; k++) {
        for (CodUint32 i = 0; i < 256; i++) {
            CodUint32 prev = crcTable[k - 1][i];
            crcTable[k][i] = (prev >> 8) ^ crcTable[0][prev & 0xFF];
        }
    }
}

void codInitCrc32Table(void)
{
    codInitCrc32TableWithPoly(gCodCrc32Table, COD_CRC32C_POLY);
}

CodUint32 codCrc32Sb8(CodUint32 (*crcTable)[256], CodUint32 crc, const void* data, CodSize len)
{
    const auto* p = static_cast<const CodUint8*>(data);
    while (len > 0 && (reinterpret_cast<uintptr_t>(p) & 3) != 0) {
        crc = crcTable[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
        len--;
    }
    while (len >= 8) {
        CodUint32 one = load32(p) ^ crc;
        CodUint32 two = load32(p + 4);
        crc = crcTable[7][one & 0xFF] ^ crcTable[6][(one >> 8) & 0xFF] ^ crcTable[5][(one >> 16) & 0xFF] ^
              crcTable[4][one >> 24] ^ crcTable[3][two & 0xFF] ^ crcTable[2][(two >> 8) & 0xFF] ^
              crcTable[1][(two >> 16) & 0xFF] ^ crcTable[0][two >> 24];
        p += 8;
        len -= 8;
    }
    while (len-- > 0) {
        crc = crcTable[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

CodUint32 codCrc32DefaultFromTable(CodUint32 (*crcTable)[256], CodUint32 crc, const void* data, CodSize len)
{
    return codCrc32Sb8(crcTable, crc, data, len);
}

CodUint32 codCrc32Default(CodUint32 crc, const void* data, CodSize len)
{
    return codCrc32Sb8(gCodCrc32Table, crc, data, len);
}

namespace {

// Below this the folding routine has nothing to fold and the stream set-up of the SSE4.2 one
// costs more than the data: such buffers go straight to the plain instruction loop.
constexpr CodSize kShortBuffer = 256;
bool gCrcShortHw = false;

__attribute__((target("sse4.2"))) CodUint32 crcShortSse42(CodUint32 crc, const CodUint8* p, CodSize len)
{
    CodUint64 c = crc;
    for (; len >= 32; p += 32, len -= 32) {
        c = _mm_crc32_u64(c, load64(p));
        c = _mm_crc32_u64(c, load64(p + 8));
        c = _mm_crc32_u64(c, load64(p + 16));
        c = _mm_crc32_u64(c, load64(p + 24));
    }
    for (; len >= 8; p += 8, len -= 8) {
        c = _mm_crc32_u64(c, load64(p));
    }
    auto c32 = static_cast<CodUint32>(c);
    if (len >= 4) {
        c32 = _mm_crc32_u32(c32, load32(p));
        p += 4;
        len -= 4;
    }
    if (len >= 2) {
        CodUint16 v;
        memcpy(&v, p, sizeof(v));
        c32 = _mm_crc32_u16(c32, v);
        p += 2;
        len -= 2;
    }
    if (len > 0) {
        c32 = _mm_crc32_u8(c32, *p);
    }
    return c32;
}

}  // namespace

__attribute__((target("sse4.2"))) CodUint32 codCrc32Sse42(CodUint32 crc, const void* data, CodSize len)
{
    const auto* p = static_cast<const CodUint8*>(data);
    CodUint64 c = crc;
    c = crcThreeStreams<kLongStream>(c, p, len, kLongShift);
    c = crcThreeStreams<kShortStream>(c, p, len, kShortShift);
    return crcShortSse42(static_cast<CodUint32>(c), p, len);
}

COD_VPCLMUL_TARGET CodUint32 codCrc32Vpclmul512(CodUint32 crc, const void* data, CodSize len)
{
    const auto* p = static_cast<const CodUint8*>(data);
    if (len < kShortBuffer) {
        return crcShortSse42(crc, p, len);
    }
    // The register joins the message as its first four bytes.
    __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i x1 = _mm512_loadu_si512(p + 64);
    __m512i x2 = _mm512_loadu_si512(p + 128);
    __m512i x3 = _mm512_loadu_si512(p + 192);
    p += 256;
    len -= 256;

    __m512i k256 = foldConstants512(kFold256);
    if (len >= 256) {
        // Eight registers in flight: a fold's latency is longer than the multiplier's issue
        // interval, so four chains leave it idle part of the time.
        __m512i x[8] = {x0, x1, x2, x3, _mm512_loadu_si512(p), _mm512_loadu_si512(p + 64),
                        _mm512_loadu_si512(p + 128), _mm512_loadu_si512(p + 192)};
        p += 256;
        len -= 256;
        if (len >= kHybridRound + 512) {
            crcHybridRounds(x, p, len);
        }
        const __m512i k512 = foldConstants512(kFold512);
        for (; len >= 512; p += 512, len -= 512) {
            foldEight(x, p, k512, _mm512_loadu_si512(p));
        }
        x0 = fold512(x[0], k256, x[4]);
        x1 = fold512(x[1], k256, x[5]);
        x2 = fold512(x[2], k256, x[6]);
        x3 = fold512(x[3], k256, x[7]);
    }
    for (; len >= 256; p += 256, len -= 256) {
        x0 = fold512(x0, k256, _mm512_loadu_si512(p));
        x1 = fold512(x1, k256, _mm512_loadu_si512(p + 64));
        x2 = fold512(x2, k256, _mm512_loadu_si512(p + 128));
        x3 = fold512(x3, k256, _mm512_loadu_si512(p + 192));
    }
    __m512i k64 = foldConstants512(kFold64);
    // Each register straight to the last one's place: three folds side by side, not a chain.
    const __m512i zero = _mm512_setzero_si512();
    x3 = _mm512_ternarylogic_epi64(fold512(x0, foldConstants512(kFold192), x3),
                                   fold512(x1, foldConstants512(kFold128), zero), fold512(x2, k64, zero), 0x96);
    // Up to three more 64-byte blocks, each moved straight to the last one's place.
    if (len >= 64) {
        const CodSize blocks = len / 64;
        const CodUint8* last = p + 64 * (blocks - 1);
        const FoldPair kBlocks = blocks == 1 ? kFold64 : (blocks == 2 ? kFold128 : kFold192);
        x3 = fold512(x3, foldConstants512(kBlocks), _mm512_loadu_si512(last));
        if (blocks >= 2) {
            x3 = _mm512_xor_si512(x3, fold512(_mm512_loadu_si512(last - 64), k64, zero));
        }
        if (blocks == 3) {
            x3 = _mm512_xor_si512(x3, fold512(_mm512_loadu_si512(p), foldConstants512(kFold128), zero));
        }
        p += 64 * blocks;
        len -= 64 * blocks;
    }

    // Four lanes into the last one, then the CRC instruction reduces those 16 bytes.
    // (The zero-masking forms avoid an undefined merge source that the compiler warns about.)
    __m128i lane = _mm512_maskz_extracti32x4_epi32(0xF, x3, 3);
    lane = _mm_xor_si128(lane, fold128(_mm512_maskz_extracti32x4_epi32(0xF, x3, 0), kFold48));
    lane = _mm_xor_si128(lane, fold128(_mm512_maskz_extracti32x4_epi32(0xF, x3, 1), kFold32));
    lane = _mm_xor_si128(lane, fold128(_mm512_maskz_extracti32x4_epi32(0xF, x3, 2), kFold16));
    CodUint64 c = _mm_crc32_u64(0, static_cast<CodUint64>(_mm_cvtsi128_si64(lane)));
    c = _mm_crc32_u64(c, static_cast<CodUint64>(_mm_extract_epi64(lane, 1)));
    return len != 0 ? codCrc32Sse42(static_cast<CodUint32>(c), p, len) : static_cast<CodUint32>(c);
}

void crcInit(void)
{
    gCrcShortHw = codCpuHasSse42();
    if (codCpuHasSse42()) {
        gCodCrc32c = codCpuHasVpclmul512() ? codCrc32Vpclmul512 : codCrc32Sse42;
        return;
    }
    codInitCrc32Table();
    gCodCrc32c = codCrc32Default;
}

CodUint32 codCrc32(const void* data, CodSize len)
{
    if (len < kShortBuffer && gCrcShortHw) {
        return ~crcShortSse42(0xFFFFFFFFu, static_cast<const CodUint8*>(data), len);
    }
    return ~gCodCrc32c(0xFFFFFFFFu, data, len);
}

CodUint32 codCrc32c(const void* data, CodSize len, CodUint32 crc)
{
    if (len < kShortBuffer && gCrcShortHw) {
        return ~crcShortSse42(~crc, static_cast<const CodUint8*>(data), len);
    }
    return ~gCodCrc32c(~crc, data, len);
}

CodUint32 codCrc32Ppc(CodUint32, const void*, CodSize)
{
    COD_LOG(COD_LOG_LEVEL_DEBUG, 0, "[DB] crc with ppc only support on powerpc platform");
    return 0;
}

CodUint32 codCrc32Loong(CodUint32, const void*, CodSize)
{
    COD_LOG(COD_LOG_LEVEL_DEBUG, 0, "[DB] crc with loongarch64 only support on loongarch64 platform");
    return 0;
}
