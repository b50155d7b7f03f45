/*
 * A stand-in for the bit-shuffle library: each block of block_size elements is bit-transposed
 * (bit b of element e goes to row b, column e) and compressed with LZ4 behind a 4-byte
 * little-endian length; the elements past the last multiple of 8 follow raw. Results are bytes
 * written. Two test hooks: a forced result for every call, and a bound on the bytes decompression
 * may read (the real library is given none, so without it a fuzzer would only find our over-reads).
 */
#include <lz4.h>
#include <lz4hc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Compression and decompression cut the data by the same rule: full blocks, one shorter block
   rounded down to a multiple of 8, then up to 7 raw elements. Neither the element count nor the
   sizes are stored in the output, so the caller must pass the same values both ways. The two hook
   variables are process-wide and stay in force until set again; a forced result returns before
   input or output is touched, while the bound calculation ignores it. */
static int64_t gForced;
static size_t gInputBound = SIZE_MAX;

/* Zero switches the hook off, so a result of 0 cannot be forced. */
void zor_fake_bshuf_force_result(int64_t result)
{
    gForced = result;
}

/* The bound holds for each decompression anew, not as a total over several calls. */
void zor_fake_bshuf_set_input_bound(size_t bound)
{
    gInputBound = bound;
}

const char* zor_fake_library_name(void)
{
    return "bitshuffle";
}

static size_t blockElements(size_t size, size_t elemSize, size_t blockSize)
{
    if (blockSize != 0) {
        return blockSize;
    }
    /* Elements that fit in 8192 bytes, rounded down to a multiple of 8: 3-byte elements give 2730,
       then 2728. For 2000-byte elements the result is 0, and the minimum of 8 applies. */
    size_t n = 8192 / elemSize / 8 * 8;
    (void)size;
    return n < 8 ? 8 : n;
}

/* m elements (a multiple of 8) of s bytes. */
static void transpose(const uint8_t* in, uint8_t* out, size_t m, size_t s)
{
    /* The loop only sets bits, so the output has to start as zeros. */
    memset(out, 0, m * s);
    for (size_t e = 0; e < m; e++) {
        for (size_t b = 0; b < 8 * s; b++) {
            if (in[e * s + b / 8] >> (b % 8) & 1) {
                /* With m = 8 and one-byte elements, bit 3 of element 5 goes to position 3 * 8 + 5
                   = 29, which is bit 5 of byte 3. */
                size_t at = b * m + e;
                out[at / 8] |= (uint8_t)(1u << (at % 8));
            }
        }
    }
}

static void untranspose(const uint8_t* in, uint8_t* out, size_t m, size_t s)
{
    memset(out, 0, m * s);
    for (size_t e = 0; e < m; e++) {
        for (size_t b = 0; b < 8 * s; b++) {
            size_t at = b * m + e;
            if (in[at / 8] >> (at % 8) & 1) {
                out[e * s + b / 8] |= (uint8_t)(1u << (b % 8));
            }
        }
    }
}

size_t bshuf_compress_lz4_bound(size_t size, size_t elemSize, size_t blockSize)
{
    if (elemSize == 0 || blockSize % 8 != 0) {
        return 0;
    }
    size_t block = blockElements(size, elemSize, blockSize);
    size_t bound = 0;
    size_t done = 0;
    while (size - done >= 8) {
        /* size counts elements, not bytes. With 30 elements and blocks of 16, the blocks hold 16
           and 8 elements and 6 stay raw. */
        size_t m = size - done < block ? (size - done) / 8 * 8 : block;
        bound += 4 + (size_t)LZ4_compressBound((int)(m * elemSize));
        done += m;
    }
    return bound + (size - done) * elemSize;
}

static int64_t compressWith(const void* in, void* out, size_t size, size_t elemSize, size_t blockSize, int level)
{
    if (gForced != 0) {
        return gForced;
    }
    if (blockSize % 8 != 0) {
        return -81;
    }
    size_t block = blockElements(size, elemSize, blockSize);
    uint8_t* tmp = malloc(block * elemSize);
    if (tmp == NULL) {
        return -1;
    }
    const uint8_t* src = in;
    uint8_t* dst = out;
    size_t done = 0;
    while (size - done >= 8) {
        size_t m = size - done < block ? (size - done) / 8 * 8 : block;
        int bytes = (int)(m * elemSize);
        transpose(src + done * elemSize, tmp, m, elemSize);
        /* LZ4 is told it has its worst-case room, so the caller's output must be as large as
           bshuf_compress_lz4_bound says. */
        int c = level == 0 ? LZ4_compress_default((const char*)tmp, (char*)dst + 4, bytes, LZ4_compressBound(bytes))
                           : LZ4_compress_HC((const char*)tmp, (char*)dst + 4, bytes, LZ4_compressBound(bytes),
                                             level * 3);
        if (c <= 0) {
            free(tmp);
            return -1;
        }
        /* A compressed length of 300 is stored as 2c 01 00 00. */
        dst[0] = (uint8_t)c;
        dst[1] = (uint8_t)(c >> 8);
        dst[2] = (uint8_t)(c >> 16);
        dst[3] = (uint8_t)(c >> 24);
        dst += 4 + c;
        done += m;
    }
    free(tmp);
    memcpy(dst, src + done * elemSize, (size - done) * elemSize);
    dst += (size - done) * elemSize;
    return dst - (uint8_t*)out;
}

int64_t bshuf_compress_lz4(const void* in, void* out, size_t size, size_t elemSize, size_t blockSize)
{
    return compressWith(in, out, size, elemSize, blockSize, 0);
}

int64_t bshuf_compress_lz4_level(const void* in, void* out, size_t size, size_t elemSize, size_t blockSize, int level)
{
    /* Level 0 selects the fast compressor inside compressWith, so lower levels are raised to 1 to
       stay with the HC one. */
    return compressWith(in, out, size, elemSize, blockSize, level < 1 ? 1 : level);
}

int64_t bshuf_decompress_lz4(const void* in, void* out, size_t size, size_t elemSize, size_t blockSize)
{
    if (gForced != 0) {
        return gForced;
    }
    if (blockSize % 8 != 0) {
        return -81;
    }
    size_t block = blockElements(size, elemSize, blockSize);
    uint8_t* tmp = malloc(block * elemSize);
    if (tmp == NULL) {
        return -1;
    }
    const uint8_t* src = in;
    size_t left = gInputBound;
    uint8_t* dst = out;
    size_t done = 0;
    while (size - done >= 8) {
        size_t m = size - done < block ? (size - done) / 8 * 8 : block;
        int bytes = (int)(m * elemSize);
        if (left < 4) {
            free(tmp);
            return -91;
        }
        size_t c = (size_t)src[0] | (size_t)src[1] << 8 | (size_t)src[2] << 16 | (size_t)src[3] << 24;
        /* The length is checked against the remaining input before LZ4 reads it, and against
           INT32_MAX because LZ4 takes an int. A block that unpacks to fewer bytes than expected is
           an error too. */
        if (c > left - 4 || c > INT32_MAX ||
            LZ4_decompress_safe((const char*)src + 4, (char*)tmp, (int)c, bytes) != bytes) {
            free(tmp);
            return -91;
        }
        untranspose(tmp, dst + done * elemSize, m, elemSize);
        src += 4 + c;
        left -= 4 + c;
        done += m;
    }
    free(tmp);
    size_t rest = (size - done) * elemSize;
    /* The raw tail has no length of its own, so it is checked against the bound before the copy. */
    if (rest > left) {
        return -91;
    }
    memcpy(dst + done * elemSize, src, rest);
    return (int64_t)(size * elemSize);
}
