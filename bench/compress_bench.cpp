// The compression front end at each level on a mix of text and numeric columns, beside zstd and
// LZ4 called directly on the same bytes; bit-shuffle goes through the test stand-in both ways.
//
// The input is written once to /tmp/zor_compress_bench.bin (ZOR_COMPRESS_BENCH_MB megabytes, 64 by
// default) so that `zstd -b1 -e11` and `lz4 -b1 -e4` can be run on the same file.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lz4.h>
#include <lz4hc.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithm/oxi_compress.h"
#include "error/oxi_error_base.h"
#include "oxi_inc.h"

namespace {

// Builds the input on the first call and returns the same vector afterwards, so every benchmark
// works on the same bytes and the file work is done once per process.
const std::vector<CodUint8>& input()
{
    static std::vector<CodUint8> data = [] {
        const char* mb = getenv("ZOR_COMPRESS_BENCH_MB");
        // Megabytes to bytes: the default 64 becomes 67108864.
        size_t n = static_cast<size_t>(mb != nullptr ? atoll(mb) : 64) << 20;
        const char* path = "/tmp/zor_compress_bench.bin";
        std::vector<CodUint8> d(n);
        FILE* f = fopen(path, "rb");
        // An existing file is used if it holds at least n bytes, and a longer one supplies its
        // first n. After a change to the generator below, the old file has to be deleted or its
        // contents will still be used.
        if (f != nullptr && fread(d.data(), 1, n, f) == n) {
            fclose(f);
            return d;
        }
        // The file was there but too short. Whatever was read into d is overwritten below.
        if (f != nullptr) {
            fclose(f);
        }
        // Blocks of 4096 rows: a text column, then 32-bit keys, 64-bit prices and a small code column.
        std::mt19937_64 rng(42);
        static const char* const words[] = {"furiously", "carefully", "regular", "final", "deposits",
                                            "accounts", "packages", "ironic", "slyly", "quickly"};
        size_t at = 0;
        // Declared outside the block loop, so the keys go on rising by 1 to 3 per row from one
        // block to the next.
        CodUint32 key = 1;
        while (at < n) {
            std::string text;
            for (int r = 0; r < 4096; r++) {
                text += words[rng() % 10];
                text += ' ';
                text += words[rng() % 10];
                text += '|';
            }
            std::vector<CodUint8> block(text.begin(), text.end());
            for (int r = 0; r < 4096; r++, key += 1 + rng() % 3) {
                // Appends the four bytes of the key as they lie in memory, so the column is a
                // plain array of 32-bit values.
                block.insert(block.end(), reinterpret_cast<CodUint8*>(&key), reinterpret_cast<CodUint8*>(&key) + 4);
            }
            for (int r = 0; r < 4096; r++) {
                // Values from 90000 to 1089999, so the upper bytes of each 64-bit number are zero.
                CodInt64 cents = 90000 + static_cast<CodInt64>(rng() % 1000000);
                block.insert(block.end(), reinterpret_cast<CodUint8*>(&cents),
                             reinterpret_cast<CodUint8*>(&cents) + 8);
            }
            for (int r = 0; r < 4096; r++) {
                block.push_back(static_cast<CodUint8>(rng() % 7));
            }
            // The last block is cut to the space left, so d is filled to exactly n bytes.
            size_t take = std::min(block.size(), n - at);
            memcpy(d.data() + at, block.data(), take);
            at += take;
        }
        // Writing the file is optional: if it cannot be opened, the data in memory is still
        // returned.
        f = fopen(path, "wb");
        if (f != nullptr) {
            fwrite(d.data(), 1, n, f);
            fclose(f);
        }
        return d;
    }();
    return data;
}

void loadLibraries()
{
    static bool loaded = [] {
        // Has to be set before oxiInitCprsLib is called. The static makes sure that both happen
        // once.
        setenv("ZORDB_HOME", ZOR_BENCH_HOME, 1);
        oxiInitCprsLib();
        return compressLibCbSet.zstdLoad && compressLibCbSet.Lz4Load && compressLibCbSet.bitshuffleLoad;
    }();
    // All three libraries are required, even if only one codec's benchmarks were selected.
    if (!loaded) {
        fprintf(stderr, "compress bench: a compression library did not load\n");
        abort();
    }
}

// args: type, level
void BM_CompressFrontEnd(benchmark::State& state)
{
    loadLibraries();
    const auto& in = input();
    CodCompressor c{};
    // Fills c with the functions for this type and stores the level, which the timed call passes
    // back as c.compressLevel.
    codInitCompressor(&c, static_cast<CompressionType>(state.range(0)), static_cast<CompressionLevel>(state.range(1)));
    CodUint32 bound = 0;
    // The codec's own bound sizes the output buffer before the timed loop.
    c.pfnCalcCompressedLen(in.size(), &bound, 8);
    std::vector<CodUint8> out(bound);
    CodUint32 len = 0;
    for (auto _ : state) {
        if (c.pfnCompressLevel(in.data(), in.size(), out.data(), bound, &len, c.compressLevel, 8) != 0) {
            state.SkipWithError(codGetLastErrorMsg());
            break;
        }
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(state.iterations() * in.size());
    // Input size over compressed size, so higher is better: 64 MB packed into 16 MB gives 4.
    state.counters["ratio"] = static_cast<double>(in.size()) / len;
}

// The same calls with the front end's level table, made directly.
void BM_CompressDirect(benchmark::State& state)
{
    loadLibraries();
    const auto& in = input();
    auto type = static_cast<CompressionType>(state.range(0));
    auto level = static_cast<CompressionLevel>(state.range(1));
    // One size serves all three codecs: the zstd bound plus an eighth of the input and 4096 bytes.
    std::vector<CodUint8> out(ZSTD_compressBound(in.size()) + in.size() / 8 + 4096);
    size_t len = 0;
    // Looked up in the library that the front end has already opened, so loadLibraries must have
    // run. The cast has to match the function's real signature, as nothing checks it.
    auto bshuf = reinterpret_cast<int64_t (*)(const void*, void*, size_t, size_t, size_t, int)>(
        dlsym(gExtLibDef[EXT_LIB_BitShuffle].handle, "bshuf_compress_lz4_level"));
    for (auto _ : state) {
        // Both tables are indexed by the level value: index 3 means zstd level 11 and LZ4 HC level
        // 4. An hc entry of 0 selects LZ4's fast compressor. They have to stay in step with the
        // front end's levels, or the two benchmarks no longer measure the same work.
        const int zl[] = {1, 1, 4, 11};
        const int hc[] = {0, 0, 1, 4};
        if (type == COMPRESSION_ZSTD) {
            len = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), zl[level]);
        } else if (type == COMPRESSION_LZ4) {
            auto src = reinterpret_cast<const char*>(in.data());
            auto dst = reinterpret_cast<char*>(out.data());
            len = hc[level] == 0 ? LZ4_compress_default(src, dst, in.size(), out.size())
                                 : LZ4_compress_HC(src, dst, in.size(), out.size(), hc[level]);
        } else {
            // n counts 8-byte elements. The block size is n rounded up to a multiple of 8, so 10
            // elements would give 16, and the whole input forms one block. The output starts 8
            // bytes into the buffer, and those 8 bytes are added to len so that they count in the
            // ratio.
            size_t n = in.size() / 8;
            len = bshuf(in.data(), out.data() + 8, n, 8, (n + 7) / 8 * 8, level < 1 ? 1 : level) + 8;
        }
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(state.iterations() * in.size());
    state.counters["ratio"] = static_cast<double>(in.size()) / len;
}

void BM_DecompressFrontEnd(benchmark::State& state)
{
    loadLibraries();
    const auto& in = input();
    CodCompressor c{};
    CodDecompressor d{};
    auto type = static_cast<CompressionType>(state.range(0));
    // The data is packed once at the low level, before the loop, so that only unpacking is timed.
    codInitCompressor(&c, type, COMPRESSLEVEL_LOW);
    codInitDeCompressor(&d, type);
    CodUint32 bound = 0;
    c.pfnCalcCompressedLen(in.size(), &bound, 8);
    std::vector<CodUint8> packed(bound);
    CodUint32 len = 0;
    c.pfnCompressData(in.data(), in.size(), packed.data(), bound, &len, 8);
    std::vector<CodUint8> out(in.size());
    CodUint32 outLen = 0;
    for (auto _ : state) {
        // len is the packed size from above, and out has exactly the room of the input.
        if (d.pfnDecompressData(packed.data(), len, out.data(), out.size(), &outLen, 8) != 0) {
            state.SkipWithError(codGetLastErrorMsg());
            break;
        }
        benchmark::DoNotOptimize(outLen);
    }
    // The rate counts unpacked bytes, as BM_DecompressDirect does, so the two can be compared.
    state.SetBytesProcessed(state.iterations() * in.size());
}

void BM_DecompressDirect(benchmark::State& state)
{
    loadLibraries();
    const auto& in = input();
    auto type = static_cast<CompressionType>(state.range(0));
    std::vector<CodUint8> packed(ZSTD_compressBound(in.size()));
    size_t len = type == COMPRESSION_ZSTD
                     ? ZSTD_compress(packed.data(), packed.size(), in.data(), in.size(), 1)
                     : LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
                                            reinterpret_cast<char*>(packed.data()), in.size(), packed.size());
    std::vector<CodUint8> out(in.size());
    for (auto _ : state) {
        // n is handed to DoNotOptimize only so that the call is not removed.
        size_t n = type == COMPRESSION_ZSTD
                       ? ZSTD_decompress(out.data(), out.size(), packed.data(), len)
                       : LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                             reinterpret_cast<char*>(out.data()), len, out.size());
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * in.size());
}

void levels(benchmark::internal::Benchmark* b)
{
    // Three types by three levels make nine runs for each benchmark. The order of the arguments
    // matters: the benchmarks read the type from range(0) and the level from range(1).
    for (int type : {COMPRESSION_LZ4, COMPRESSION_ZSTD, COMPRESSION_BITSHUFFLE}) {
        for (int level : {COMPRESSLEVEL_LOW, COMPRESSLEVEL_MEDIUM, COMPRESSLEVEL_HIGH}) {
            b->Args({type, level});
        }
    }
    b->ArgNames({"type", "level"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_CompressFrontEnd)->Apply(levels);
BENCHMARK(BM_CompressDirect)->Apply(levels);
BENCHMARK(BM_DecompressFrontEnd)->Arg(COMPRESSION_LZ4)->Arg(COMPRESSION_ZSTD)->Unit(benchmark::kMillisecond)->UseRealTime();
// BM_DecompressDirect treats every type other than zstd as LZ4, so a further type needs its own
// branch there before it is added here.
BENCHMARK(BM_DecompressDirect)->Arg(COMPRESSION_LZ4)->Arg(COMPRESSION_ZSTD)->Unit(benchmark::kMillisecond)->UseRealTime();
