/*
 * oxi_compress.cpp
 *    Binding the compression libraries, and the compression front end over them.
 */
#include "algorithm/oxi_compress.h"

#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "error/oxi_error_base.h"
#include "oxi_inc.h"
#include "utils/oxi_lib_syms_internal.h"

// Loads four compression libraries at run time and gives three of them one calling shape.
// oxiInitCprsLib opens each library and fills its slots and load flag in this shared record.
// codInitCompressor and codInitDeCompressor then hand out pointers to the file-local functions,
// which test the flag, cast a slot to its real signature and call it. zlib stays outside that
// interface and is reached through three direct functions. Initialisation must therefore come
// before the first operation, and release after the last one has returned. A size is written to
// the caller only on success; a failure returns -1 and leaves it untouched.
CompressLibCbSet compressLibCbSet;

namespace {

// Each row pairs a slot's offset with the symbol's text, so ZSTD_ROW(ZSTD_compress) gives the
// offset of that member and "ZSTD_compress". The same lists in the header declare the slots, so
// adding a name there extends both the struct and its table, and the two cannot drift apart.
#define ZSTD_ROW(name) {offsetof(ZstdCbSet, name), #name},
#define LZ4_ROW(name) {offsetof(Lz4CbSet, name), #name},
#define ZLIB_ROW(name) {offsetof(ZlibCbSet, name), #name},
#define BITSHUFFLE_ROW(name) {offsetof(BitshuffleCbSet, name), #name},
constexpr OxiSymRow kZstd[] = {OXI_ZSTD_SYMS(ZSTD_ROW)};
constexpr OxiSymRow kLz4[] = {OXI_LZ4_SYMS(LZ4_ROW)};
constexpr OxiSymRow kZlib[] = {OXI_ZLIB_SYMS(ZLIB_ROW)};
constexpr OxiSymRow kBitshuffle[] = {OXI_BITSHUFFLE_SYMS(BITSHUFFLE_ROW)};

// Turns a failed open into a false flag. The raised error is dropped as well, because a missing
// optional library must not leave an error pending for whoever looks next. The flag alone decides
// whether the table may be used, so code must test it and not the slots.
void openOptional(CodUint32 id, CodPointer table, CodBool* loaded)
{
    *loaded = oxiOpenExtLib(id, table) == 0;
    if (!*loaded) {
        codCleanCurError();
    }
}

}  // namespace

// The four loaders differ only in their row table. The offsets in that table are relative to one
// library's set, so the table argument must be that set and not the whole compressLibCbSet.
CodResult oxiLibZSTDGetSyms(CodPointer handle, CodPointer table)
{
    return oxiResolveSyms(handle, table, kZstd);
}

CodResult oxiLibLZ4GetSyms(CodPointer handle, CodPointer table)
{
    return oxiResolveSyms(handle, table, kLz4);
}

CodResult oxiLibZLIBGetSyms(CodPointer handle, CodPointer table)
{
    return oxiResolveSyms(handle, table, kZlib);
}

CodResult oxiLibBitShuffleGetSyms(CodPointer handle, CodPointer table)
{
    return oxiResolveSyms(handle, table, kBitshuffle);
}

void oxiInitCprsLib(void)
{
    CompressLibCbSet* set = &compressLibCbSet;
    openOptional(EXT_LIB_ZSTD, &set->zstdCbSet, &set->zstdLoad);
    openOptional(EXT_LIB_LZ4, &set->lz4CbSet, &set->Lz4Load);
    openOptional(EXT_LIB_ZLIB, &set->zlibCbSet, &set->zlibLoad);
    openOptional(EXT_LIB_BitShuffle, &set->bitshuffleCbSet, &set->bitshuffleLoad);
}

void oxiReleaseCprsLib(void)
{
    // A failed close, such as that of a library that was never opened, must not stop the remaining
    // ones from being closed, so each error is dropped and the loop goes on.
    for (CodUint32 id : {EXT_LIB_ZSTD, EXT_LIB_LZ4, EXT_LIB_ZLIB, EXT_LIB_BitShuffle}) {
        if (oxiCloseExtLib(id) != 0) {
            codCleanCurError();
        }
    }
    // Clearing the flags together with the slots makes a later operation report a library that is
    // not loaded instead of jumping into unmapped code. An operation still running in another
    // thread has no such protection, since nothing here waits for it.
    compressLibCbSet = CompressLibCbSet{};
}

namespace {

// Entry points as the libraries declare them.
using ZstdBoundFn = size_t (*)(size_t);
using ZstdCompressFn = size_t (*)(void*, size_t, const void*, size_t, int);
using ZstdDecompressFn = size_t (*)(void*, size_t, const void*, size_t);
using ZstdIsErrorFn = unsigned (*)(size_t);
using ZstdErrorNameFn = const char* (*)(size_t);
using Lz4BoundFn = int (*)(int);
using Lz4CompressFn = int (*)(const char*, char*, int, int);
using Lz4CompressHcFn = int (*)(const char*, char*, int, int, int);
using Lz4DecompressFn = int (*)(const char*, char*, int, int);
using ZlibBoundFn = unsigned long (*)(unsigned long);
using ZlibCompress2Fn = int (*)(CodUint8*, unsigned long*, const CodUint8*, unsigned long, int);
using ZlibUncompressFn = int (*)(CodUint8*, unsigned long*, const CodUint8*, unsigned long);
using BshufBoundFn = size_t (*)(size_t, size_t, size_t);
using BshufCompressFn = int64_t (*)(const void*, void*, size_t, size_t, size_t);
using BshufCompressLevelFn = int64_t (*)(const void*, void*, size_t, size_t, size_t, int);
using BshufDecompressFn = int64_t (*)(const void*, void*, size_t, size_t, size_t);

// The cast checks nothing: Fn must match the signature the library really exports, or the call
// passes its arguments wrongly without a compile error. Call it only after the load flag was seen
// true, as the slot may otherwise be null.
template <typename Fn>
Fn sym(CodPointer p)
{
    return reinterpret_cast<Fn>(p);
}

// Shared by several failures, not only a short buffer: LZ4 decompression uses it for a damaged
// block too, because a negative result does not tell the two apart here.
constexpr const CodChar* kBufferText = "check the output buffer size";

// The reason text is fixed. openOptional has already dropped the real cause, so a library that
// exists but lacks a symbol is reported with the same words.
CodResult notLoaded(const CodChar* file)
{
    COD_RAISE(ERR_CMM_LOAD_LIB_FAILED, "failed to load dynamic library %s, %s", file, "file does not exist");
    return -1;
}

// Like the other raising helpers, it returns -1 so that a caller can raise and leave in one return
// statement.
CodResult badInput(CodUint32 size)
{
    COD_RAISE(ERR_CMM_COMPRESS_ILLEGAL_INPUT, "input size %u is invalid", size);
    return -1;
}

CodResult compressFailed(const CodChar* why)
{
    COD_RAISE(ERR_CMM_COMPRESS_FAILED, "failed to compress data, %s", why);
    return -1;
}

CodResult decompressFailed(const CodChar* why)
{
    COD_RAISE(ERR_CMM_DECOMPRESS_FAILED, "failed to decompress data, %s", why);
    return -1;
}

// COMPRESSLEVEL_NULL, COMPRESSLEVEL_LOW and values outside the enumeration all share level 1,
// which is also what zstdCompress passes, so those levels give the same result through either
// entry.
int zstdLevel(CompressionLevel level)
{
    switch (level) {
        case COMPRESSLEVEL_MEDIUM:
            return 4;
        case COMPRESSLEVEL_HIGH:
            return 11;
        default:
            return 1;
    }
}

/* ---- zstd ---- */

CodResult zstdBound(CodUint32 inLen, CodUint32* outLen, CodUint32 /*bytesPerValue*/)
{
    const CompressLibCbSet* set = &compressLibCbSet;
    if (!set->zstdLoad) {
        return notLoaded("libzstd.so");
    }
    size_t bound = sym<ZstdBoundFn>(set->zstdCbSet.ZSTD_compressBound)(inLen);
    // The library works in size_t while the interface reports 32 bits. An input close to 4 GB can
    // have a bound above UINT32_MAX, and truncating it would make the caller allocate far too
    // little.
    if (bound == 0 || bound > UINT32_MAX) {
        return badInput(inLen);
    }
    *outLen = static_cast<CodUint32>(bound);
    return 0;
}

// Common body of both zstd compress entries; level is already the library's own number, not a
// CompressionLevel. The library writes at most bufSize bytes, so a successful size fits the 32-bit
// outLen.
CodResult zstdCompressAt(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize, CodUint32* outLen,
                         int level)
{
    const CompressLibCbSet* set = &compressLibCbSet;
    if (!set->zstdLoad) {
        return notLoaded("libzstd.so");
    }
    size_t r = sym<ZstdCompressFn>(set->zstdCbSet.ZSTD_compress)(out, bufSize, in, inLen, level);
    // zstd returns sizes and error codes in the same size_t, so the result must pass ZSTD_isError
    // before it is used as a length. The same value then yields the error's name.
    if (sym<ZstdIsErrorFn>(set->zstdCbSet.ZSTD_isError)(r) != 0) {
        return compressFailed(sym<ZstdErrorNameFn>(set->zstdCbSet.ZSTD_getErrorName)(r));
    }
    *outLen = static_cast<CodUint32>(r);
    return 0;
}

CodResult zstdCompress(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize, CodUint32* outLen,
                       CodUint32 /*bytesPerValue*/)
{
    return zstdCompressAt(in, inLen, out, bufSize, outLen, 1);
}

CodResult zstdCompressLevel(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize, CodUint32* outLen,
                            CompressionLevel level, CodUint32 /*bytesPerValue*/)
{
    return zstdCompressAt(in, inLen, out, bufSize, outLen, zstdLevel(level));
}

CodResult zstdDecompress(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize, CodUint32* outLen,
                         CodUint32 /*bytesPerValue*/)
{
    const CompressLibCbSet* set = &compressLibCbSet;
    if (!set->zstdLoad) {
        return notLoaded("libzstd.so");
    }
    // Here bufSize is the room for the plain data, and it has to hold the whole frame: zstd fails
    // when the output does not fit instead of returning a part of it.
    size_t r = sym<ZstdDecompressFn>(set->zstdCbSet.ZSTD_decompress)(out, bufSize, in, inLen);
    if (sym<ZstdIsErrorFn>(set->zstdCbSet.ZSTD_isError)(r) != 0) {
        return decompressFailed(sym<ZstdErrorNameFn>(set->zstdCbSet.ZSTD_getErrorName)(r));
    }
    *outLen = static_cast<CodUint32>(r);
    return 0;
}

/* ---- LZ4: its sizes are ints ---- */

int lz4Capacity(CodUint32 bufSize)
{
    // Caps the capacity at what an int can hold: a buffer of 3000000000 bytes is offered as
    // 2147483647. A plain cast would turn it negative. Understating the room is harmless, whereas
    // an input length cannot be capped and is refused by the callers instead.
    return bufSize > INT32_MAX ? INT32_MAX : static_cast<int>(bufSize);
}

CodResult lz4Bound(CodUint32 inLen, CodUint32* outLen, CodUint32 /*bytesPerValue*/)
{
    const CompressLibCbSet* set = &compressLibCbSet;
    if (!set->Lz4Load) {
        return notLoaded("liblz4.so");
    }
    // Too long an input takes the value 0 without a call, so it meets the same test as LZ4's own
    // refusal: LZ4_compressBound returns 0 for sizes above its maximum, which is somewhat below
    // INT32_MAX.
    int bound = inLen > INT32_MAX ? 0 : sym<Lz4BoundFn>(set->lz4CbSet.LZ4_compressBound)(static_cast<int>(inLen));
    if (bound <= 0) {
        return badInput(inLen);
    }
    *outLen = static_cast<CodUint32>(bound);
    return 0;
}

CodResult lz4CompressLevel(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize, CodUint32* outLen,
                           CompressionLevel level, CodUint32 /*bytesPerValue*/)
{
    const CompressLibCbSet* set = &compressLibCbSet;
    if (!set->Lz4Load) {
        return notLoaded("liblz4.so");
    }
    // Must come before the cast to int below, where a larger length would become negative.
    if (inLen > INT32_MAX) {
        return badInput(inLen);
    }
    auto src = reinterpret_cast<const char*>(in);
    auto dst = reinterpret_cast<char*>(out);
    int n = static_cast<int>(inLen);
    int r;
    // Medium and high use the HC compressor at its levels 1 and 4; the rest use the fast one. All
    // of them produce the same block format, so lz4Decompress needs no level and none is stored in
    // the block.
    switch (level) {
        case COMPRESSLEVEL_MEDIUM:
            r = sym<Lz4CompressHcFn>(set->lz4CbSet.LZ4_compress_HC)(src, dst, n, lz4Capacity(bufSize), 1);
            break;
        case COMPRESSLEVEL_HIGH:
            r = sym<Lz4CompressHcFn>(set->lz4CbSet.LZ4_compress_HC)(src, dst, n, lz4Capacity(bufSize), 4);
            break;
        default:
            r = sym<Lz4CompressFn>(set->lz4CbSet.LZ4_compress_default)(src, dst, n, lz4Capacity(bufSize));
            break;
    }
    // An empty input compresses to one token byte, so 0 always means the buffer was too small.
    if (r <= 0) {
        return compressFailed(kBufferText);
    }
    *outLen = static_cast<CodUint32>(r);
    return 0;
}

CodResult lz4Compress(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize, CodUint32* outLen,
                      CodUint32 bytesPerValue)
{
    // Low falls into the default branch of the switch, so the entry without a level is the fast
    // compressor.
    return lz4CompressLevel(in, inLen, out, bufSize, outLen, COMPRESSLEVEL_LOW, bytesPerValue);
}

CodResult lz4Decompress(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize, CodUint32* outLen,
                        CodUint32 /*bytesPerValue*/)
{
    const CompressLibCbSet* set = &compressLibCbSet;
    if (!set->Lz4Load) {
        return notLoaded("liblz4.so");
    }
    if (inLen > INT32_MAX) {
        return badInput(inLen);
    }
    // LZ4_decompress_safe needs the exact compressed length, so inLen must not count padding or
    // bytes that follow the block. The block does not carry its plain size either; the caller has
    // to know how large a buffer to bring.
    int r = sym<Lz4DecompressFn>(set->lz4CbSet.LZ4_decompress_safe)(
        reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out), static_cast<int>(inLen), lz4Capacity(bufSize));
    // 0 is the empty block's own result (an empty input compresses to one token byte); a
    // damaged block or a short buffer gives a negative one.
    if (r < 0) {
        return decompressFailed(kBufferText);
    }
    *outLen = static_cast<CodUint32>(r);
    return 0;
}

/* ---- bit-shuffle with LZ4 ---- */

// The library's block size in elements, from the shuffled length. Writing and reading take it
// from the same length, or a block written with a tail could not be read back.
size_t bshufBlockSize(CodUint32 shuffled, CodUint32 bytesPerValue)
{
    // Works on the length cut down to a multiple of 8 bytes, then rounds the element count up to a
    // multiple of 8, which the library demands of a block size. With 4-byte values, 100 bytes
    // become 96, 24 elements, block 24. With 8-byte values, 104 bytes are 13 elements, block 16. A
    // shuffled length below 8 gives 0. Changing this formula makes stored blocks unreadable,
    // because the block size is not kept in the head.
    CodUint32 elements = (shuffled & ~7u) / bytesPerValue;
    return (elements + 7) / 8 * 8;
}

// Never returns 0, because bshufCompressWith takes level 0 to mean the library function without a
// level argument.
int bshufLevel(CompressionLevel level)
{
    switch (level) {
        case COMPRESSLEVEL_MEDIUM:
            return 2;
        case COMPRESSLEVEL_HIGH:
            return 3;
        default:
            return 1;
    }
}

// Writing byte by byte fixes the order in the block whatever the host's, and p needs no alignment.
void putLe32(CodUint8* p, CodUint32 v)
{
    p[0] = static_cast<CodUint8>(v);
    p[1] = static_cast<CodUint8>(v >> 8);
    p[2] = static_cast<CodUint8>(v >> 16);
    p[3] = static_cast<CodUint8>(v >> 24);
}

CodUint32 getLe32(const CodUint8* p)
{
    // Each byte is widened before its shift; otherwise p[3] would be shifted as a signed int, and
    // a value of 0x80 or more would reach the sign bit.
    return static_cast<CodUint32>(p[0]) | static_cast<CodUint32>(p[1]) << 8 | static_cast<CodUint32>(p[2]) << 16 |
           static_cast<CodUint32>(p[3]) << 24;
}

// Maps the library's negative results to text. Only decompression uses it; compression reports its
// failures with the buffer text.
const CodChar* bshufErrorText(int64_t r)
{
    switch (r) {
        case -1:
            return "failed to allocate memory";
        case -11:
            return "Missing SSE";
        case -12:
            return "Missing AVX";
        case -80:
            return "Input size not a multiple of 8";
        case -81:
            return "block_size not multiple of 8";
        case -91:
            return "Decompression error, wrong number of bytes processed";
        default:
            return "Error internal to compression routine";
    }
}

// The whole block's bound as a 64-bit sum; 0 when the library gives none.
CodUint64 bshufBound64(CodUint32 inLen, CodUint32 bytesPerValue)
{
    // Callers must have checked the load flag and a non-zero bytesPerValue, since this divides by
    // it and calls through the slot.
    const CompressLibCbSet* set = &compressLibCbSet;
    CodUint32 tail = inLen % bytesPerValue;
    CodUint32 shuffled = inLen - tail;
    // An input shorter than one element is counted as one, so the library is not asked for the
    // bound of nothing. For 3 bytes of 4-byte values the tail is 3 and the shuffled length 0, yet
    // the bound still includes room for a whole element.
    size_t elements = inLen < bytesPerValue ? 1 : inLen / bytesPerValue;
    size_t lib = sym<BshufBoundFn>(set->bitshuffleCbSet.bshuf_compress_lz4_bound)(
        elements, bytesPerValue, bshufBlockSize(shuffled, bytesPerValue));
    // For 103 bytes of 4-byte values this is 8 for the head, 3 for the tail and the library's
    // bound for 25 elements. The sum is made in 64 bits so that the callers can detect one that
    // does not fit in 32.
    return lib == 0 ? 0 : COD_BITSHUFFLE_HEAD_SIZE + tail + static_cast<CodUint64>(lib);
}

CodResult bshufBound(CodUint32 inLen, CodUint32* outLen, CodUint32 bytesPerValue)
{
    if (!compressLibCbSet.bitshuffleLoad) {
        return notLoaded("libzor_bitshuffle.so");
    }
    // Has to precede every use of bytesPerValue, because even the error path below takes a
    // remainder by it.
    if (bytesPerValue == 0) {
        return badInput(inLen);
    }
    CodUint64 bound = bshufBound64(inLen, bytesPerValue);
    if (bound == 0 || bound > UINT32_MAX) {
        return badInput(inLen - inLen % bytesPerValue);
    }
    *outLen = static_cast<CodUint32>(bound);
    return 0;
}

// Body of both bit-shuffle compress entries. It writes the head, lets the library shuffle and
// compress the whole elements, then appends the leftover bytes raw. For 103 bytes of 4-byte values
// the head holds 3 and 100, the library gets 25 elements, and the last 3 bytes follow its output.
// An empty input yields just the 8-byte head.
CodResult bshufCompressWith(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize, CodUint32* outLen,
                            CodUint32 bytesPerValue, int level)
{
    const CompressLibCbSet* set = &compressLibCbSet;
    if (!set->bitshuffleLoad) {
        return notLoaded("libzor_bitshuffle.so");
    }
    if (bytesPerValue == 0) {
        return badInput(inLen);
    }
    // The library takes no output size: a buffer below its bound would be overrun.
    CodUint64 bound = bshufBound64(inLen, bytesPerValue);
    if (bound == 0) {
        return badInput(inLen - inLen % bytesPerValue);
    }
    // The full bound is demanded even when the result would be smaller: 3 bytes of 4-byte values
    // end up as 11 bytes, but a buffer of 11 is refused if the bound is higher. A bound above 32
    // bits needs no test of its own, since no bufSize can reach it.
    if (bufSize < bound) {
        return compressFailed(kBufferText);
    }
    CodUint32 tail = inLen % bytesPerValue;
    CodUint32 shuffled = inLen - tail;
    memset(out, 0, COD_BITSHUFFLE_HEAD_SIZE);
    putLe32(out, tail);
    putLe32(out + 4, shuffled);
    int64_t written = 0;
    // With no whole element the library is not called, and written stays 0, which puts the tail
    // directly behind the head.
    if (shuffled != 0) {
        size_t block = bshufBlockSize(shuffled, bytesPerValue);
        size_t elements = shuffled / bytesPerValue;
        written = level == 0 ? sym<BshufCompressFn>(set->bitshuffleCbSet.bshuf_compress_lz4)(
                                   in, out + COD_BITSHUFFLE_HEAD_SIZE, elements, bytesPerValue, block)
                             : sym<BshufCompressLevelFn>(set->bitshuffleCbSet.bshuf_compress_lz4_level)(
                                   in, out + COD_BITSHUFFLE_HEAD_SIZE, elements, bytesPerValue, block, level);
    }
    // The sign is tested first, because a negative result cast to unsigned would look like a huge
    // size. Any error of the library ends here under the buffer text, its own code being lost.
    if (written < 0 || static_cast<CodUint64>(written) + COD_BITSHUFFLE_HEAD_SIZE + tail > bufSize) {
        return compressFailed(kBufferText);
    }
    if (tail != 0) {
        // The tail starts where the library's output ends, so its place is known only after
        // compression; the decompressor finds it by counting back from the end of the block.
        memcpy(out + COD_BITSHUFFLE_HEAD_SIZE + written, in + shuffled, tail);
    }
    *outLen = static_cast<CodUint32>(COD_BITSHUFFLE_HEAD_SIZE + written + tail);
    return 0;
}

CodResult bshufCompress(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize, CodUint32* outLen,
                        CodUint32 bytesPerValue)
{
    return bshufCompressWith(in, inLen, out, bufSize, outLen, bytesPerValue, 0);
}

CodResult bshufCompressLevel(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize,
                             CodUint32* outLen, CompressionLevel level, CodUint32 bytesPerValue)
{
    return bshufCompressWith(in, inLen, out, bufSize, outLen, bytesPerValue, bshufLevel(level));
}

// Reverses bshufCompressWith. The head stores the two lengths but not the element size, so
// bytesPerValue must be the one used for compression. A different value is not always noticed: 104
// shuffled bytes written as 8-byte values also divide evenly by 4.
CodResult bshufDecompress(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize, CodUint32* outLen,
                          CodUint32 bytesPerValue)
{
    const CompressLibCbSet* set = &compressLibCbSet;
    if (!set->bitshuffleLoad) {
        return notLoaded("libzor_bitshuffle.so");
    }
    if (bytesPerValue == 0) {
        return badInput(inLen);
    }
    // The head comes from a file or a peer, and the library is given no output size: everything
    // it implies is checked before the library runs.
    if (inLen < COD_BITSHUFFLE_HEAD_SIZE) {
        return decompressFailed("invalid block head");
    }
    CodUint32 tail = getLe32(in);
    CodUint32 shuffled = getLe32(in + 4);
    // The writer's tail is a remainder and its shuffled length a multiple of bytesPerValue, so a
    // head that breaks either rule was not written with this element size. With 4-byte values, a
    // tail of 4 or a shuffled length of 102 is refused.
    if (tail >= bytesPerValue || shuffled % bytesPerValue != 0 ||
        static_cast<CodUint64>(COD_BITSHUFFLE_HEAD_SIZE) + tail > inLen) {
        return decompressFailed("invalid block head");
    }
    // The sum needs 64 bits: with 6-byte values a shuffled length of 4294967292 and a tail of 5
    // make 4294967297, which would wrap to 1 and pass for almost any buffer.
    if (static_cast<CodUint64>(shuffled) + tail > bufSize) {
        return decompressFailed(kBufferText);
    }
    int64_t r = 0;
    // A block that holds only a tail, or nothing at all, never reaches the library, matching the
    // writer, which did not call it either.
    if (shuffled != 0) {
        r = sym<BshufDecompressFn>(set->bitshuffleCbSet.bshuf_decompress_lz4)(
            in + COD_BITSHUFFLE_HEAD_SIZE, out, shuffled / bytesPerValue, bytesPerValue,
            bshufBlockSize(shuffled, bytesPerValue));
    }
    if (r < 0) {
        return decompressFailed(bshufErrorText(r));
    }
    // Only the empty block (nothing shuffled, no tail) stands for no data at all.
    if ((r == 0 && shuffled != 0 && tail == 0) || static_cast<CodUint64>(r) + tail > bufSize) {
        return decompressFailed(kBufferText);
    }
    // The tail is read back from the end of the input, so inLen must be the exact block length;
    // extra bytes after the block would be taken for the tail.
    if (tail != 0) {
        memcpy(out + r, in + inLen - tail, tail);
    }
    *outLen = static_cast<CodUint32>(r + tail);
    return 0;
}

}  // namespace

// The record needs no release, as it holds only pointers to functions of this file and plain
// values. The library is not checked here: setting up a type whose library is absent succeeds, and
// the first operation fails.
CodResult codInitCompressor(CodCompressor* cprs, CompressionType cmpType, CompressionLevel level)
{
    switch (cmpType) {
        case COMPRESSION_NONE:
            *cprs = CodCompressor{};
            // Every operation pointer is null for this type, so the caller must test
            // compressionType and copy the data itself instead of calling through the record.
            cprs->compressionType = COMPRESSION_NONE;
            return 0;
        case COMPRESSION_LZ4:
            cprs->pfnCalcCompressedLen = lz4Bound;
            cprs->pfnCompressData = lz4Compress;
            cprs->pfnCompressLevel = lz4CompressLevel;
            break;
        case COMPRESSION_ZSTD:
            cprs->pfnCalcCompressedLen = zstdBound;
            cprs->pfnCompressData = zstdCompress;
            cprs->pfnCompressLevel = zstdCompressLevel;
            break;
        case COMPRESSION_BITSHUFFLE:
            cprs->pfnCalcCompressedLen = bshufBound;
            cprs->pfnCompressData = bshufCompress;
            cprs->pfnCompressLevel = bshufCompressLevel;
            break;
        default:
            COD_RAISE(ERR_CMM_COMPRESS_TYPE_INVALID, "compression type is invalid");
            return -1;
    }
    cprs->ctx = nullptr;
    cprs->compressionType = cmpType;
    // Kept for the caller only. None of the bound functions sees the record: pfnCompressData runs
    // at its fixed setting, and pfnCompressLevel needs the level passed again.
    cprs->compressLevel = level;
    return 0;
}

// Writes only the function pointer and the type; ctx and reserved keep what the caller had in
// them. A record that is not zeroed beforehand therefore still holds an old or undefined pointer
// after COMPRESSION_NONE, so test the type before calling.
CodResult codInitDeCompressor(CodDecompressor* dcprs, CompressionType cmpType)
{
    switch (cmpType) {
        case COMPRESSION_NONE:
            break;
        case COMPRESSION_LZ4:
            dcprs->pfnDecompressData = lz4Decompress;
            break;
        case COMPRESSION_ZSTD:
            dcprs->pfnDecompressData = zstdDecompress;
            break;
        case COMPRESSION_BITSHUFFLE:
            dcprs->pfnDecompressData = bshufDecompress;
            break;
        default:
            COD_RAISE(ERR_CMM_COMPRESS_TYPE_INVALID, "compression type is invalid");
            return -1;
    }
    dcprs->compressionType = cmpType;
    return 0;
}

namespace {

CodResult zlibNotLoaded()
{
    COD_RAISE(ERR_CMM_LOAD_LIB_FAILED, "failed to load dynamic library %s, %s", "libz.so", "flie does not exist");
    return -1;
}

}  // namespace

CodResult codZlibCompressBound(CodUint32 sourceLen, CodUint32* outLen)
{
    const CompressLibCbSet* set = &compressLibCbSet;
    if (!set->zlibLoad) {
        return zlibNotLoaded();
    }
    unsigned long bound = sym<ZlibBoundFn>(set->zlibCbSet.compressBound)(sourceLen);
    // Only matters where unsigned long is wider than 32 bits; there, the bound of an input near 4
    // GB can exceed what outLen holds.
    if (bound > UINT32_MAX) {
        return badInput(sourceLen);
    }
    *outLen = static_cast<CodUint32>(bound);
    return 0;
}

CodResult codZlibCompress2(const CodUint8* data, CodUint32 dataSize, CodUint8* outBuf, CodUint32* outSize,
                           CodInt32 level)
{
    const CompressLibCbSet* set = &compressLibCbSet;
    if (!set->zlibLoad) {
        return zlibNotLoaded();
    }
    // zlib reads the capacity from and writes the size to an unsigned long, whose width depends on
    // the platform, so a local stands in for the 32-bit outSize. The produced size never exceeds
    // the capacity given and thus fits on the way back.
    unsigned long size = *outSize;
    if (sym<ZlibCompress2Fn>(set->zlibCbSet.compress2)(outBuf, &size, data, dataSize, level) != 0) {
        return -1;
    }
    *outSize = static_cast<CodUint32>(size);
    return 0;
}

CodResult codZlibUnCompress(const CodUint8* data, CodUint32 dataSize, CodUint8* outBuf, CodUint32* outSize)
{
    const CompressLibCbSet* set = &compressLibCbSet;
    if (!set->zlibLoad) {
        return zlibNotLoaded();
    }
    // The capacity has to cover the whole plain data, whose size the caller must know from
    // elsewhere; if it is too small, zlib fails and outSize keeps its old value.
    unsigned long size = *outSize;
    if (sym<ZlibUncompressFn>(set->zlibCbSet.uncompress)(outBuf, &size, data, dataSize) != 0) {
        return -1;
    }
    *outSize = static_cast<CodUint32>(size);
    return 0;
}
