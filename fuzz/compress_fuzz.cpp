// Outside bytes to each decompressor (zstd, LZ4, bit-shuffle through its stand-in) with small
// output buffers sized exactly, so ASan sees any write past them; and, for one input in two,
// a round trip of the same bytes that must give them back.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "algorithm/oxi_compress.h"
#include "error/oxi_error_base.h"
#include "oxi_inc.h"

namespace {

void (*gSetInputBound)(size_t);

const CompressionType kTypes[] = {COMPRESSION_LZ4, COMPRESSION_ZSTD, COMPRESSION_BITSHUFFLE};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("ZORDB_HOME", ZOR_FUZZ_HOME, 1);
    oxiInitCprsLib();
    if (!compressLibCbSet.zstdLoad || !compressLibCbSet.Lz4Load || !compressLibCbSet.bitshuffleLoad) {
        fprintf(stderr, "compress_fuzz: a compression library did not load\n");
        abort();
    }
    gSetInputBound = reinterpret_cast<void (*)(size_t)>(
        dlsym(gExtLibDef[EXT_LIB_BitShuffle].handle, "zor_fake_bshuf_set_input_bound"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    CompressionType type = kTypes[data[0] % 3];
    CodUint32 bytesPerValue = data[2] % 16 + 1;
    const CodUint8* in = data + 3;
    CodUint32 inLen = static_cast<CodUint32>(size - 3);

    CodDecompressor d{};
    codInitDeCompressor(&d, type);
    std::vector<CodUint8> out(data[1] * 4u);
    CodUint32 outLen = 0;
    gSetInputBound(inLen > COD_BITSHUFFLE_HEAD_SIZE ? inLen - COD_BITSHUFFLE_HEAD_SIZE : 0);
    if (d.pfnDecompressData(in, inLen, out.data(), out.size(), &outLen, bytesPerValue) == 0 && outLen > out.size()) {
        abort();
    }
    codCleanError();

    if (data[0] & 0x80) {
        CodCompressor c{};
        codInitCompressor(&c, type, static_cast<CompressionLevel>(data[0] >> 2 & 3));
        CodUint32 bound = 0;
        if (c.pfnCalcCompressedLen(inLen, &bound, bytesPerValue) != 0) {
            abort();
        }
        std::vector<CodUint8> packed(bound);
        CodUint32 len = 0;
        if (c.pfnCompressLevel(in, inLen, packed.data(), bound, &len, c.compressLevel, bytesPerValue) != 0) {
            abort();
        }
        std::vector<CodUint8> back(inLen);
        gSetInputBound(SIZE_MAX);
        CodResult r = d.pfnDecompressData(packed.data(), len, back.data(), back.size(), &outLen, bytesPerValue);
        // Only an empty input has no way back: nothing decompresses to zero bytes.
        if (inLen != 0 && (r != 0 || outLen != inLen || memcmp(back.data(), in, inLen) != 0)) {
            abort();
        }
        codCleanError();
    }
    return 0;
}
