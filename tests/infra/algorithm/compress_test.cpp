// The compression front end over the system's zstd, LZ4 and zlib and the bit-shuffle stand-in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "algorithm/oxi_compress.h"
#include "infra/fake_home.h"

namespace {

using Bytes = std::vector<CodUint8>;

// The rows mix repeating text with four raw bytes of a small number, so the data compresses well
// without being plain text. The fixed seed makes every result repeatable, and shorter results are
// prefixes of longer ones. The last row may overshoot, so the end is cut to exactly n bytes.
Bytes textAndNumbers(size_t n)
{
    Bytes b;
    std::mt19937 rng(7);
    while (b.size() < n) {
        std::string row = "order " + std::to_string(rng() % 100000) + ",BUILDING," + std::to_string(rng() % 1000) +
                          ".25,the quick brown fox\n";
        b.insert(b.end(), row.begin(), row.end());
        uint32_t v = 1000 + rng() % 64;
        b.insert(b.end(), reinterpret_cast<CodUint8*>(&v), reinterpret_cast<CodUint8*>(&v) + 4);
    }
    b.resize(n);
    return b;
}

// Noise hardly compresses, so the packed form can be larger than the input. That puts the computed
// bounds to the test.
Bytes randomBytes(size_t n)
{
    std::mt19937 rng(11);
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<CodUint8>(rng());
    }
    return b;
}

class CompressTest : public ExtLibTest {
protected:
    // The bit-shuffle library must be installed before oxiInitCprsLib runs, since that call loads
    // what it finds. The asserts stop a test early if a library is missing, and forceResult needs
    // the library loaded.
    void SetUp() override
    {
        ExtLibTest::SetUp();
        home_.install("bitshuffle", "libzor_bitshuffle.so");
        oxiInitCprsLib();
        ASSERT_TRUE(compressLibCbSet.zstdLoad);
        ASSERT_TRUE(compressLibCbSet.Lz4Load);
        ASSERT_TRUE(compressLibCbSet.zlibLoad);
        ASSERT_TRUE(compressLibCbSet.bitshuffleLoad);
        forceResult(0);
    }
    void TearDown() override
    {
        // EveryOperationNeedsItsLibrary releases the libraries, and then there is no handle to
        // look the switches up in. In the other tests forced results and bounds are undone here,
        // so none reaches the next test.
        if (compressLibCbSet.bitshuffleLoad) {
            forceResult(0);
            inputBound(SIZE_MAX);
        }
        ExtLibTest::TearDown();
    }
    // The lookup uses the handle the code under test opened, so the switches act on the very copy
    // of the library that it calls.
    static void* standIn(const char* name) { return dlsym(gExtLibDef[EXT_LIB_BitShuffle].handle, name); }
    static void forceResult(int64_t r)
    {
        // dlsym gives an untyped pointer, so the cast has to match the function's real signature;
        // the compiler cannot check it.
        reinterpret_cast<void (*)(int64_t)>(standIn("zor_fake_bshuf_force_result"))(r);
    }
    static void inputBound(size_t n) { reinterpret_cast<void (*)(size_t)>(standIn("zor_fake_bshuf_set_input_bound"))(n); }

    // Compresses at a level (NULL level: the plain operation) and decompresses into a buffer of
    // exactly the input's size.
    static Bytes roundTrip(CompressionType type, CompressionLevel level, const Bytes& in, CodUint32 bytesPerValue)
    {
        // This function returns a value, so it can't use the ASSERT macros, which return nothing.
        // After a failed step it carries on, and the caller's comparison fails as well.
        CodCompressor c{};
        CodDecompressor d{};
        EXPECT_EQ(codInitCompressor(&c, type, level), 0);
        EXPECT_EQ(codInitDeCompressor(&d, type), 0);
        CodUint32 bound = 0;
        EXPECT_EQ(c.pfnCalcCompressedLen(static_cast<CodUint32>(in.size()), &bound, bytesPerValue), 0);
        // The packed buffer has exactly the computed bound, so a bound that is too low makes the
        // compression fail here.
        Bytes packed(bound);
        CodUint32 len = 0;
        CodResult r = level == COMPRESSLEVEL_NULL
                          ? c.pfnCompressData(in.data(), in.size(), packed.data(), bound, &len, bytesPerValue)
                          : c.pfnCompressLevel(in.data(), in.size(), packed.data(), bound, &len, level, bytesPerValue);
        EXPECT_EQ(r, 0) << codGetLastErrorMsg();
        // Cutting to the reported length hands the decompressor only what was written, which tests
        // the length too.
        packed.resize(len);
        Bytes out(in.size());
        CodUint32 outLen = 0;
        EXPECT_EQ(d.pfnDecompressData(packed.data(), len, out.data(), out.size(), &outLen, bytesPerValue), 0)
            << codGetLastErrorMsg();
        out.resize(outLen);
        return out;
    }

    FakeHome home_;
};

TEST_F(CompressTest, InitialisationByType)
{
    CodCompressor c{};
    ASSERT_EQ(codInitCompressor(&c, COMPRESSION_ZSTD, COMPRESSLEVEL_HIGH), 0);
    EXPECT_EQ(c.compressionType, COMPRESSION_ZSTD);
    EXPECT_EQ(c.compressLevel, COMPRESSLEVEL_HIGH);
    EXPECT_NE(c.pfnCompressLevel, nullptr);
    // The same compressor is set up again, so this shows that COMPRESSION_NONE clears the
    // operations of the earlier type and resets the level, although a high level was asked for.
    ASSERT_EQ(codInitCompressor(&c, COMPRESSION_NONE, COMPRESSLEVEL_HIGH), 0);
    EXPECT_EQ(c.pfnCalcCompressedLen, nullptr);
    EXPECT_EQ(c.pfnCompressData, nullptr);
    EXPECT_EQ(c.pfnCompressLevel, nullptr);
    EXPECT_EQ(c.compressLevel, COMPRESSLEVEL_NULL);

    // COMPRESSION_BUTT is not a usable type. It is refused just like the unnamed value 9 is for
    // the decompressor.
    EXPECT_EQ(codInitCompressor(&c, COMPRESSION_BUTT, COMPRESSLEVEL_LOW), -1);
    expectError(ERR_CMM_COMPRESS_TYPE_INVALID, "compression type is invalid");
    CodDecompressor d{};
    ASSERT_EQ(codInitDeCompressor(&d, COMPRESSION_LZ4), 0);
    DecompressDataProc lz4 = d.pfnDecompressData;
    ASSERT_EQ(codInitDeCompressor(&d, COMPRESSION_NONE), 0);
    // The compressor clears its operations for this type but the decompressor does not. Code that
    // reuses one must look at the type and not at whether the pointer is null.
    EXPECT_EQ(d.pfnDecompressData, lz4);  // NONE leaves the operation
    EXPECT_EQ(codInitDeCompressor(&d, static_cast<CompressionType>(9)), -1);
    expectError(ERR_CMM_COMPRESS_TYPE_INVALID, "compression type is invalid");
}

TEST_F(CompressTest, RoundTripsAtEveryLevel)
{
    // The inputs cover long compressible text, noise, a single byte and 37 bytes. With values of 4
    // or 12 bytes, 37 leaves a tail of one byte, and the single byte is shorter than one value.
    const Bytes inputs[] = {textAndNumbers(300000), randomBytes(5000), Bytes{'x'}, textAndNumbers(37)};
    for (CompressionType type : {COMPRESSION_LZ4, COMPRESSION_ZSTD, COMPRESSION_BITSHUFFLE}) {
        for (CompressionLevel level :
             {COMPRESSLEVEL_NULL, COMPRESSLEVEL_LOW, COMPRESSLEVEL_MEDIUM, COMPRESSLEVEL_HIGH}) {
            for (const Bytes& in : inputs) {
                for (CodUint32 bpv : {1u, 4u, 12u}) {
                    // Only bit-shuffling uses the width of a value, so the other types run once
                    // instead of repeating the same work.
                    if (type != COMPRESSION_BITSHUFFLE && bpv != 1) {
                        continue;
                    }
                    EXPECT_EQ(roundTrip(type, level, in, bpv), in)
                        << "type " << type << " level " << level << " size " << in.size() << " bpv " << bpv;
                }
            }
        }
    }
}

// Every size from nothing up to 4 KiB comes back as it went in, the empty input included, at every
// type and level; the sizes around the bit-shuffle element and block widths are all covered.
TEST_F(CompressTest, RoundTripsAtEverySizeUpTo4KiB)
{
    const Bytes text = textAndNumbers(4096);
    const Bytes noise = randomBytes(4096);
    std::vector<size_t> sizes;
    // Sizes go up by 1 as far as 80 and then by 61, which has no common factor with 4, 8 or 12, so
    // the remainders keep changing. The last step lands on 4045, and therefore 4096 is added by
    // hand.
    for (size_t n = 0; n <= 4096; n += n < 80 ? 1 : 61) {
        sizes.push_back(n);
    }
    sizes.push_back(4096);
    for (CompressionType type : {COMPRESSION_LZ4, COMPRESSION_ZSTD, COMPRESSION_BITSHUFFLE}) {
        for (CompressionLevel level :
             {COMPRESSLEVEL_NULL, COMPRESSLEVEL_LOW, COMPRESSLEVEL_MEDIUM, COMPRESSLEVEL_HIGH}) {
            for (CodUint32 bpv : {1u, 4u, 12u}) {
                if (type != COMPRESSION_BITSHUFFLE && bpv != 1) {
                    continue;
                }
                for (size_t n : sizes) {
                    for (const Bytes* source : {&text, &noise}) {
                        Bytes in(source->begin(), source->begin() + static_cast<std::ptrdiff_t>(n));
                        // An assertion ends the test at the first mismatch, where thousands of
                        // combinations could otherwise each report one.
                        ASSERT_EQ(roundTrip(type, level, in, bpv), in)
                            << "type " << type << " level " << level << " size " << n << " bpv " << bpv;
                    }
                }
            }
        }
    }
    // The bit-shuffle block of no data is its bare head; it reads back as nothing.
    CodDecompressor d{};
    ASSERT_EQ(codInitDeCompressor(&d, COMPRESSION_BITSHUFFLE), 0);
    const Bytes head(8, 0);
    // The start value of 99 shows that the length is really set to 0. A null output buffer is
    // accepted because its size is 0.
    CodUint32 outLen = 99;
    EXPECT_EQ(d.pfnDecompressData(head.data(), head.size(), nullptr, 0, &outLen, 4), 0) << codGetLastErrorMsg();
    EXPECT_EQ(outLen, 0u);
}

// The level table, checked against the libraries called directly.
TEST_F(CompressTest, LevelsMapToTheLibraries)
{
    // Opening a library that is already loaded returns the same copy and raises its count. The
    // closes at the end give back only this test's share, so the code under test keeps its
    // libraries.
    void* zstd = dlopen("libzstd.so.1", RTLD_NOW);
    void* lz4 = dlopen("liblz4.so.1", RTLD_NOW);
    ASSERT_NE(zstd, nullptr);
    ASSERT_NE(lz4, nullptr);
    auto zstdCompress = reinterpret_cast<size_t (*)(void*, size_t, const void*, size_t, int)>(dlsym(zstd, "ZSTD_compress"));
    auto lz4Default = reinterpret_cast<int (*)(const char*, char*, int, int)>(dlsym(lz4, "LZ4_compress_default"));
    auto lz4Hc = reinterpret_cast<int (*)(const char*, char*, int, int, int)>(dlsym(lz4, "LZ4_compress_HC"));
    const Bytes in = textAndNumbers(200000);
    struct Case {
        CompressionType type;
        CompressionLevel level;
        // For zstd the levels low, medium and high mean 1, 4 and 11, and no level means the same
        // as low. For LZ4, low is the ordinary fast function, while medium and high switch to the
        // HC function with 1 and 4. Changing the table changes the output, which this test
        // compares byte by byte.
        int libLevel;  // zstd level; for LZ4 0 = default, else the HC level
    } cases[] = {
        {COMPRESSION_ZSTD, COMPRESSLEVEL_NULL, 1}, {COMPRESSION_ZSTD, COMPRESSLEVEL_LOW, 1},
        {COMPRESSION_ZSTD, COMPRESSLEVEL_MEDIUM, 4}, {COMPRESSION_ZSTD, COMPRESSLEVEL_HIGH, 11},
        {COMPRESSION_LZ4, COMPRESSLEVEL_LOW, 0}, {COMPRESSION_LZ4, COMPRESSLEVEL_MEDIUM, 1},
        {COMPRESSION_LZ4, COMPRESSLEVEL_HIGH, 4},
    };
    for (const Case& k : cases) {
        CodCompressor c{};
        ASSERT_EQ(codInitCompressor(&c, k.type, k.level), 0);
        // For 200000 bytes the worst case of both libraries adds about 800 bytes, so 1024 spare
        // bytes are enough and the buffer size can't cause a failure.
        Bytes ours(in.size() + 1024);
        Bytes direct(in.size() + 1024);
        CodUint32 len = 0;
        ASSERT_EQ(c.pfnCompressLevel(in.data(), in.size(), ours.data(), ours.size(), &len, k.level, 1), 0);
        ours.resize(len);
        size_t n;
        if (k.type == COMPRESSION_ZSTD) {
            n = zstdCompress(direct.data(), direct.size(), in.data(), in.size(), k.libLevel);
        } else {
            auto src = reinterpret_cast<const char*>(in.data());
            auto dst = reinterpret_cast<char*>(direct.data());
            // The HC function is a different entry point with its own level argument, so level 0
            // here only selects the function and is never passed on.
            n = k.libLevel == 0 ? lz4Default(src, dst, in.size(), direct.size())
                                : lz4Hc(src, dst, in.size(), direct.size(), k.libLevel);
        }
        direct.resize(n);
        EXPECT_EQ(ours, direct) << "type " << k.type << " level " << k.level;
    }
    dlclose(zstd);
    dlclose(lz4);
}

TEST_F(CompressTest, BitShuffleBlockLayout)
{
    // 10 bytes of 4-byte values: tail 2, shuffled 8; two elements are fewer than the stand-in
    // transposes, so its output is those 8 bytes raw.
    const Bytes in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    CodCompressor c{};
    ASSERT_EQ(codInitCompressor(&c, COMPRESSION_BITSHUFFLE, COMPRESSLEVEL_LOW), 0);
    // The filler differs from every expected byte, so a position that was never written would
    // show.
    Bytes out(64, 0xee);
    CodUint32 len = 0;
    ASSERT_EQ(c.pfnCompressData(in.data(), in.size(), out.data(), out.size(), &len, 4), 0);
    const Bytes expected = {2, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), expected);

    CodDecompressor d{};
    ASSERT_EQ(codInitDeCompressor(&d, COMPRESSION_BITSHUFFLE), 0);
    Bytes back(10);
    CodUint32 backLen = 0;
    // Reading is fed the expected bytes, not the output above, so it is checked against the layout
    // itself.
    ASSERT_EQ(d.pfnDecompressData(expected.data(), expected.size(), back.data(), back.size(), &backLen, 4), 0);
    EXPECT_EQ(back, in);

    // 32 bytes of 3-byte values: the block size of writing and reading agree with a tail.
    Bytes odd(32);
    for (size_t i = 0; i < odd.size(); i++) {
        odd[i] = static_cast<CodUint8>(i * 7);
    }
    EXPECT_EQ(roundTrip(COMPRESSION_BITSHUFFLE, COMPRESSLEVEL_HIGH, odd, 3), odd);
}

TEST_F(CompressTest, BitShuffleBound)
{
    CodCompressor c{};
    ASSERT_EQ(codInitCompressor(&c, COMPRESSION_BITSHUFFLE, COMPRESSLEVEL_LOW), 0);
    auto libBound = reinterpret_cast<size_t (*)(size_t, size_t, size_t)>(standIn("bshuf_compress_lz4_bound"));
    CodUint32 bound = 0;
    ASSERT_EQ(c.pfnCalcCompressedLen(10, &bound, 4), 0);
    // The bound is the 8-byte head, the tail of 2 and the library's own bound for two values of 4
    // bytes with a block size of 8.
    EXPECT_EQ(bound, 8 + 2 + libBound(2, 4, 8));
    ASSERT_EQ(c.pfnCalcCompressedLen(3, &bound, 4), 0);  // smaller than one value: one element
    // Three bytes are all tail, yet room for one value is still reserved. The block size of 0
    // leaves the choice to the library.
    EXPECT_EQ(bound, 8 + 3 + libBound(1, 4, 0));
}

// Noise of 4096 bytes cannot fit into 100. LZ4 reports no reason, so its message is a general
// hint, while the zstd message carries the library's own words.
TEST_F(CompressTest, OutputBufferTooSmall)
{
    const Bytes in = randomBytes(4096);
    Bytes out(100);
    CodUint32 len = 0;
    CodCompressor c{};
    ASSERT_EQ(codInitCompressor(&c, COMPRESSION_LZ4, COMPRESSLEVEL_LOW), 0);
    EXPECT_EQ(c.pfnCompressData(in.data(), in.size(), out.data(), out.size(), &len, 1), -1);
    expectError(ERR_CMM_COMPRESS_FAILED, "failed to compress data, check the output buffer size");
    ASSERT_EQ(codInitCompressor(&c, COMPRESSION_ZSTD, COMPRESSLEVEL_LOW), 0);
    EXPECT_EQ(c.pfnCompressData(in.data(), in.size(), out.data(), out.size(), &len, 1), -1);
    expectError(ERR_CMM_COMPRESS_FAILED, "failed to compress data, Destination buffer is too small");
    // The bit-shuffle library takes no output size: a buffer below the bound is refused first.
    ASSERT_EQ(codInitCompressor(&c, COMPRESSION_BITSHUFFLE, COMPRESSLEVEL_LOW), 0);
    EXPECT_EQ(c.pfnCompressData(in.data(), in.size(), out.data(), out.size(), &len, 4), -1);
    expectError(ERR_CMM_COMPRESS_FAILED, "failed to compress data, check the output buffer size");
}

TEST_F(CompressTest, DamagedInputIsRefused)
{
    const Bytes in = textAndNumbers(10000);
    for (CompressionType type : {COMPRESSION_LZ4, COMPRESSION_ZSTD}) {
        CodCompressor c{};
        CodDecompressor d{};
        ASSERT_EQ(codInitCompressor(&c, type, COMPRESSLEVEL_LOW), 0);
        ASSERT_EQ(codInitDeCompressor(&d, type), 0);
        Bytes packed(20000);
        CodUint32 len = 0;
        ASSERT_EQ(c.pfnCompressData(in.data(), in.size(), packed.data(), packed.size(), &len, 1), 0);
        // The packed data is intact here, so the refusal can only come from the output buffer
        // being one byte short.
        Bytes out(in.size() - 1);  // one byte short
        CodUint32 outLen = 0;
        EXPECT_EQ(d.pfnDecompressData(packed.data(), len, out.data(), out.size(), &outLen, 1), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_DECOMPRESS_FAILED);
        codCleanError();
        // Now the buffer is large enough and the input ends halfway, which separates this failure
        // from the one above.
        Bytes truncated(packed.begin(), packed.begin() + len / 2);
        out.resize(in.size());
        EXPECT_EQ(d.pfnDecompressData(truncated.data(), truncated.size(), out.data(), out.size(), &outLen, 1), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_DECOMPRESS_FAILED);
        codCleanError();
    }
    CodDecompressor d{};
    ASSERT_EQ(codInitDeCompressor(&d, COMPRESSION_LZ4), 0);
    Bytes out(4);
    CodUint32 outLen = 0;
    // In the LZ4 format these bytes announce a long run of literals whose length never ends before
    // the input does.
    const Bytes junk = {0xff, 0xff, 0xff};
    EXPECT_EQ(d.pfnDecompressData(junk.data(), junk.size(), out.data(), out.size(), &outLen, 1), -1);
    expectError(ERR_CMM_DECOMPRESS_FAILED, "failed to decompress data, check the output buffer size");
}

// The head comes from the data, so its numbers must be proved against the block and the buffer
// before the library uses them. With 4-byte values the cases are: 7 bytes where the head needs 8,
// a tail as long as a value, a shuffled length of 7 that is no multiple of 4, a tail of 3 with 2
// bytes left, and 8 + 2 bytes for a buffer of 9.
TEST_F(CompressTest, BitShuffleHeadIsCheckedBeforeTheLibrary)
{
    struct Case {
        Bytes block;
        CodUint32 bufSize;
        const char* message;
    } cases[] = {
        {{2, 0, 0, 0, 8, 0, 0}, 64, "failed to decompress data, invalid block head"},
        {{4, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4}, 64, "failed to decompress data, invalid block head"},
        {{1, 0, 0, 0, 7, 0, 0, 0, 1, 2, 3, 4}, 64, "failed to decompress data, invalid block head"},
        {{3, 0, 0, 0, 8, 0, 0, 0, 1, 2}, 64, "failed to decompress data, invalid block head"},
        {{2, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 9,
         "failed to decompress data, check the output buffer size"},
    };
    CodDecompressor d{};
    ASSERT_EQ(codInitDeCompressor(&d, COMPRESSION_BITSHUFFLE), 0);
    for (const Case& k : cases) {
        Bytes out(k.bufSize);
        CodUint32 outLen = 0;
        EXPECT_EQ(d.pfnDecompressData(k.block.data(), k.block.size(), out.data(), out.size(), &outLen, 4), -1);
        expectError(ERR_CMM_DECOMPRESS_FAILED, k.message);
    }
}

TEST_F(CompressTest, BitShuffleLibraryErrors)
{
    struct Case {
        int64_t result;
        const char* text;
    } cases[] = {
        {-1, "failed to allocate memory"},
        {-11, "Missing SSE"},
        {-12, "Missing AVX"},
        {-80, "Input size not a multiple of 8"},
        {-81, "block_size not multiple of 8"},
        {-91, "Decompression error, wrong number of bytes processed"},
        {-7, "Error internal to compression routine"},
    };
    // The head says no tail and 32 shuffled bytes, which passes the head checks, so the call gets
    // as far as the library. The three bytes after it need not be valid, because the result is
    // forced.
    const Bytes block = {0, 0, 0, 0, 32, 0, 0, 0, 1, 2, 3};
    CodCompressor c{};
    CodDecompressor d{};
    ASSERT_EQ(codInitCompressor(&c, COMPRESSION_BITSHUFFLE, COMPRESSLEVEL_LOW), 0);
    ASSERT_EQ(codInitDeCompressor(&d, COMPRESSION_BITSHUFFLE), 0);
    Bytes out(256);
    CodUint32 len = 0;
    for (const Case& k : cases) {
        // The forced result stays in place for both calls of the case, and TearDown removes the
        // last one.
        forceResult(k.result);
        EXPECT_EQ(d.pfnDecompressData(block.data(), block.size(), out.data(), out.size(), &len, 4), -1);
        // Decompression turns each library code into its text, while compression below answers all
        // of them with one message. Someone looking for the cause learns it only on the reading
        // side.
        expectError(ERR_CMM_DECOMPRESS_FAILED, ("failed to decompress data, " + std::string(k.text)).c_str());
        // The input is the first 64 bytes and the output the remaining 192, so the two never
        // overlap.
        EXPECT_EQ(c.pfnCompressData(out.data(), 64, out.data() + 64, 192, &len, 4), -1);
        expectError(ERR_CMM_COMPRESS_FAILED, "failed to compress data, check the output buffer size");
    }
}

// The number of whole values is the size divided by the width, so a width of 0 must be refused
// before that division. All three operations check it themselves, and the message names the input
// size, not the width.
TEST_F(CompressTest, ZeroBytesPerValue)
{
    CodCompressor c{};
    CodDecompressor d{};
    ASSERT_EQ(codInitCompressor(&c, COMPRESSION_BITSHUFFLE, COMPRESSLEVEL_LOW), 0);
    ASSERT_EQ(codInitDeCompressor(&d, COMPRESSION_BITSHUFFLE), 0);
    Bytes buf(64);
    CodUint32 len = 0;
    EXPECT_EQ(c.pfnCalcCompressedLen(16, &len, 0), -1);
    expectError(ERR_CMM_COMPRESS_ILLEGAL_INPUT, "input size 16 is invalid");
    EXPECT_EQ(c.pfnCompressData(buf.data(), 16, buf.data() + 16, 48, &len, 0), -1);
    expectError(ERR_CMM_COMPRESS_ILLEGAL_INPUT, "input size 16 is invalid");
    EXPECT_EQ(d.pfnDecompressData(buf.data(), 16, buf.data() + 16, 48, &len, 0), -1);
    expectError(ERR_CMM_COMPRESS_ILLEGAL_INPUT, "input size 16 is invalid");
}

TEST_F(CompressTest, Zlib)
{
    const Bytes in = textAndNumbers(50000);
    CodUint32 bound = 0;
    ASSERT_EQ(codZlibCompressBound(in.size(), &bound), 0);
    Bytes packed(bound);
    // The size works both ways: it goes in as the room in the buffer and comes back as the number
    // of bytes written. It has to be set again before each call.
    CodUint32 size = bound;
    ASSERT_EQ(codZlibCompress2(in.data(), in.size(), packed.data(), &size, 9), 0);
    EXPECT_LT(size, in.size());
    Bytes out(in.size());
    CodUint32 outSize = out.size();
    ASSERT_EQ(codZlibUnCompress(packed.data(), size, out.data(), &outSize), 0);
    EXPECT_EQ(outSize, in.size());
    EXPECT_EQ(out, in);
    // A zlib failure is -1 with nothing recorded.
    outSize = 10;
    EXPECT_EQ(codZlibUnCompress(packed.data(), size, out.data(), &outSize), -1);
    // The caller gets only the result code, so one that wants an error message has to raise it
    // itself.
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
}

// Setting up a compressor or decompressor still succeeds without the library, because the
// operations look for it when they are called. Even computing a bound needs it, so a caller must
// be ready for an error at each call and not only at the start.
TEST_F(CompressTest, EveryOperationNeedsItsLibrary)
{
    oxiReleaseCprsLib();
    struct Case {
        CompressionType type;
        const char* message;
    } cases[] = {
        {COMPRESSION_ZSTD, "failed to load dynamic library libzstd.so, file does not exist"},
        {COMPRESSION_LZ4, "failed to load dynamic library liblz4.so, file does not exist"},
        {COMPRESSION_BITSHUFFLE, "failed to load dynamic library libzor_bitshuffle.so, file does not exist"},
    };
    Bytes buf(256);
    CodUint32 len = 0;
    for (const Case& k : cases) {
        CodCompressor c{};
        CodDecompressor d{};
        ASSERT_EQ(codInitCompressor(&c, k.type, COMPRESSLEVEL_HIGH), 0);
        ASSERT_EQ(codInitDeCompressor(&d, k.type), 0);
        EXPECT_EQ(c.pfnCalcCompressedLen(64, &len, 4), -1);
        expectError(ERR_CMM_LOAD_LIB_FAILED, k.message);
        EXPECT_EQ(c.pfnCompressData(buf.data(), 64, buf.data() + 64, 192, &len, 4), -1);
        expectError(ERR_CMM_LOAD_LIB_FAILED, k.message);
        EXPECT_EQ(c.pfnCompressLevel(buf.data(), 64, buf.data() + 64, 192, &len, COMPRESSLEVEL_HIGH, 4), -1);
        expectError(ERR_CMM_LOAD_LIB_FAILED, k.message);
        EXPECT_EQ(d.pfnDecompressData(buf.data(), 64, buf.data() + 64, 192, &len, 4), -1);
        expectError(ERR_CMM_LOAD_LIB_FAILED, k.message);
    }
    const char* zlib = "failed to load dynamic library libz.so, flie does not exist";
    // The zlib functions stand outside the compressor types and check for their library on their
    // own. Unlike the failure in the Zlib test, a missing library does record an error.
    CodUint32 size = 192;
    EXPECT_EQ(codZlibCompressBound(64, &len), -1);
    expectError(ERR_CMM_LOAD_LIB_FAILED, zlib);
    EXPECT_EQ(codZlibCompress2(buf.data(), 64, buf.data() + 64, &size, 1), -1);
    expectError(ERR_CMM_LOAD_LIB_FAILED, zlib);
    EXPECT_EQ(codZlibUnCompress(buf.data(), 64, buf.data() + 64, &size), -1);
    expectError(ERR_CMM_LOAD_LIB_FAILED, zlib);
}

}  // namespace
