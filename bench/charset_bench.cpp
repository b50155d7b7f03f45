// GBK and GB18030 to UTF-8 over 1 MiB: the code-page conversion through code points side by side
// with the C library's iconv (raw, and through the library's own iconv wrapper).
#include <benchmark/benchmark.h>

#include <iconv.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codepage/oxi_codepage.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "string/oxi_utf8.h"

namespace {

// Bytes of source text to convert in each pass. corpus passes it as the output limit when it
// encodes the text.
constexpr size_t kSize = 1 << 20;

// Chinese prose: about two thirds Han characters, the rest ASCII words; for GB18030 also
// four-byte characters (Latin letters with diacritics and emoji).
std::string corpus(CodUint16 charset)
{
    // The seed is fixed, so the benchmarks of one charset all convert the same bytes.
    std::mt19937 rng(7);
    std::string utf8;
    const char* words[] = {"select ", "id ", "2024 ", ", ", "value ", "OK "};
    // A Han character takes three bytes in UTF-8 and two in GBK, so 1.5 MiB of UTF-8 gives at
    // least 1 MiB after encoding; ASCII, at one byte to one, only adds to that.
    while (utf8.size() < kSize * 3 / 2) {
        unsigned r = rng() % 100;
        CodWChar wc;
        if (r < 30) {
            utf8 += words[rng() % 6];
            continue;
        }
        if (charset == GB18030 && r < 34) {
            // Only r from 30 to 33 gets here: 31 and 33 give U+0100 to U+017F, 30 and 32 give
            // U+1F600 to U+1F63F.
            wc = (r & 1) != 0 ? 0x100 + rng() % 0x80 : 0x1F600 + rng() % 0x40;
        } else {
            wc = 0x4E00 + rng() % (0x9FA5 - 0x4E00);
        }
        char b[4];
        utf8.append(b, static_cast<size_t>(utf8FromUni(wc, b)));
    }
    std::string out(kSize * 2, '\0');
    CodText in = {utf8.data(), static_cast<CodUint32>(utf8.size()), 0};
    CodUint32 written = 0;
    CodUint32 consumed = 0;
    codTextStreamConvertWithTrunc(&in, charset, out.data(), kSize, &written, &consumed, UTF8);
    out.resize(written);
    return out;
}

bool loadCodepages()
{
    // The static runs this once and keeps the outcome, failure included. The variable must be set
    // before oxiCodepageInit, and && keeps that order.
    static bool loaded = setenv("ZORDB_HOME", ZOR_CODEPAGE_HOME, 1) == 0 && oxiCodepageInit() == 0;
    return loaded;
}

void setBytes(benchmark::State& state, size_t n)
{
    // The rate counts source bytes, not UTF-8 bytes produced, so the three ways can be compared
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_CodepageToUtf8(benchmark::State& state, CodUint16 charset)
{
    if (!loadCodepages()) {
        state.SkipWithError("code pages not loaded");
        return;
    }
    std::string src = corpus(charset);
    // Three output bytes per source byte are enough, since a two-byte GBK character becomes at
    // most three bytes of UTF-8.
    std::vector<char> out(src.size() * 3);
    CodText in = {src.data(), static_cast<CodUint32>(src.size()), 0};
    for (auto _ : state) {
        CodText dst = {out.data(), 0, 0};
        if (codText2DstCharsetText(&in, charset, &dst, UTF8, static_cast<CodUint32>(out.size())) != 0) {
            state.SkipWithError("conversion failed");
            return;
        }
        benchmark::DoNotOptimize(dst.len);
    }
    setBytes(state, src.size());
}

void BM_IconvRaw(benchmark::State& state, CodUint16 charset)
{
    std::string src = corpus(charset);
    std::vector<char> out(src.size() * 3);
    // iconv_open takes the target first and the source second, the reverse of codOpenIconvHandle
    // below.
    iconv_t cd = iconv_open("UTF-8", codGetCharsetSrcName(charset));
    for (auto _ : state) {
        // iconv advances both pointers and lowers both counts, so they are set again for each
        // pass.
        char* ip = src.data();
        size_t il = src.size();
        char* op = out.data();
        size_t ol = out.size();
        // A call with null buffers puts the descriptor back in its initial state, because one
        // descriptor serves all passes.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
            state.SkipWithError("iconv failed");
            // Leaving the loop with break, not return, still reaches iconv_close.
            break;
        }
        benchmark::DoNotOptimize(ol);
    }
    iconv_close(cd);
    setBytes(state, src.size());
}

void BM_IconvWrapper(benchmark::State& state, CodUint16 charset)
{
    std::string src = corpus(charset);
    std::vector<char> out(src.size() * 3 + 2);
    CodPointer ic = nullptr;
    // Opened once before the loop, so that only the conversion is timed.
    codOpenIconvHandle(charset, UTF8, &ic);
    CodText in = {src.data(), static_cast<CodUint32>(src.size()), 0};
    for (auto _ : state) {
        CodUint32 len = 0;
        if (codTextConvertWithIconv(&in, UTF8, out.data(), static_cast<CodUint32>(out.size()), &len, charset, ic) !=
            0) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(len);
    }
    codCloseIconvHandle(ic);
    setBytes(state, src.size());
}

BENCHMARK_CAPTURE(BM_CodepageToUtf8, gbk, GBK)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IconvRaw, gbk, GBK)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IconvWrapper, gbk, GBK)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CodepageToUtf8, gb18030, GB18030)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IconvRaw, gb18030, GB18030)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IconvWrapper, gb18030, GB18030)->Unit(benchmark::kMicrosecond);

}  // namespace
