// The scans for line ends outside quoted fields (the walks and the windowed scans) give the same
// answer on any bytes, with every match kernel.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "csv/oxi_csv_index_internal.h"
#include "csv/oxi_csv_scan_internal.h"
#include "support/csv_index_ref.h"
#include "support/guarded_bytes.h"
#include "utils/oxi_simd_internal.h"

namespace {

// The words a kernel wrote (those before from's word are left alone in both arrays).
std::vector<CodUint64> writtenWords(const std::vector<CodUint64>& index, CodUint32 from, CodUint32 size)
{
    std::vector<CodUint64> out = index;
    CodUint32 half = csv::indexWords(size) + 1;
    for (CodUint32 w = 0; w < from / 64; w++) {
        out[w] = 0;
        out[half + w] = 0;
    }
    return out;
}

// Every prefix XOR form this processor runs.
std::vector<csv::PrefixXorForm> xorForms()
{
    std::vector<csv::PrefixXorForm> out = {csv::PrefixXorForm::Shift};
    if (csv::prefixXorAvailable(csv::PrefixXorForm::Clmul)) {
        out.push_back(csv::PrefixXorForm::Clmul);
    }
    return out;
}

// The block cut that writes the index, with each prefix XOR form, against the strict walk; and
// both index kernels against the expected bits.
testing::AssertionResult indexAgrees(const std::string& data, CodUint32 from, CodUint32 size, CodChar sep,
                                     CodChar encl)
{
    CodUint32 strictEnd = 0;
    csv::LineScanStop strict = csv::scanLineEnds<true>(data.data(), from, size, sep, encl, &strictEnd);
    std::vector<CodUint64> expected = writtenWords(csvExpectedIndex(data.data(), from, size, sep, encl), from, size);
    const void* lf = from < size ? memrchr(data.data() + from, '\n', size - from) : nullptr;
    CodUint32 lastLf = lf != nullptr ? (CodUint32)(static_cast<const char*>(lf) - data.data()) + 1 : 0;
    for (csv::PrefixXorForm form : xorForms()) {
        EXPECT_TRUE(csv::usePrefixXor(form));
        std::vector<CodUint64> masks(expected.size(), 0x5A5A5A5A5A5A5A5AULL);
        CodUint32 indexEnd = 0;
        csv::LineScanStop stop =
            csv::indexBlockLineEnds(data.data(), from, size, sep, encl, masks.data(), &indexEnd);
        std::vector<CodUint64> plain(expected.size(), 0xA5A5A5A5A5A5A5A5ULL);
        CodUint32 plainEnd = csv::gIndexPlain.load()(data.data(), from, size, sep, encl, plain.data());
        if (stop != strict || indexEnd != strictEnd || writtenWords(masks, from, size) != expected ||
            writtenWords(plain, from, size) != expected || plainEnd != lastLf) {
            return testing::AssertionFailure()
                   << "form " << (int)form << ": stops " << (int)strict << "/" << (int)stop << ", ends " << strictEnd
                   << "/" << indexEnd << ", last line feed " << lastLf << "/" << plainEnd << ", from " << from
                   << " sep " << sep << " in [" << data.substr(0, size) << "]";
        }
    }
    return testing::AssertionSuccess();
}

// The windowed scans against the walks they stand for, on data[from, size): the same last line
// end, the same open quote (lenient) and the same stop (strict).
testing::AssertionResult scansAgree(const std::string& data, CodUint32 from, CodUint32 size, CodChar sep,
                                    CodChar encl)
{
    CodUint32 walked = 0;
    CodUint32 windowed = 0;
    csv::LineScanStop a = csv::scanLineEnds<false>(data.data(), from, size, sep, encl, &walked);
    csv::LineScanStop b = csv::scanLineEndsLenient(data.data(), from, size, sep, encl, &windowed);
    bool lenientOk =
        walked == windowed && (a == csv::LineScanStop::OpenQuote) == (b == csv::LineScanStop::OpenQuote);
    CodUint32 strictEnd = 0;
    CodUint32 blockEnd = 0;
    csv::LineScanStop strict = csv::scanLineEnds<true>(data.data(), from, size, sep, encl, &strictEnd);
    csv::LineScanStop block = csv::scanBlockLineEnds(data.data(), from, size, sep, encl, &blockEnd);
    if (lenientOk && strictEnd == blockEnd && strict == block) {
        return indexAgrees(data, from, size, sep, encl);
    }
    return testing::AssertionFailure() << "lenient " << walked << "/" << windowed << ", strict " << strictEnd << "/"
                                       << blockEnd << " stops " << (int)strict << "/" << (int)block << ", from "
                                       << from << " sep " << sep << " in [" << data.substr(0, size) << "]";
}

TEST(CsvScanTest, TheQuoteJumpingScanMatchesTheFieldScan)
{
    static const char alphabet[] = "ab  ,;\"'\t\r\n\n";
    std::mt19937 rng(3);
    for (int round = 0; round < 20000; round++) {
        std::string data;
        int len = (int)(rng() % 200);
        for (int i = 0; i < len; i++) {
            data += alphabet[rng() % (sizeof(alphabet) - 1)];
        }
        for (auto [sep, encl] : {std::pair{',', '"'}, {';', '\''}, {'\t', '"'}, {' ', '"'}, {'\r', '\''}}) {
            CodUint32 from = data.empty() ? 0 : (CodUint32)(rng() % (data.size() + 1));
            ASSERT_TRUE(scansAgree(data, from, (CodUint32)data.size(), sep, encl));
        }
    }
}

// Well-formed quoted lines run the prefix-XOR windows end to end; a few bytes changed here and
// there make some windows fall back to the walk part way.
TEST(CsvScanTest, TheWindowedScanMatchesTheFieldScanOnQuotedLines)
{
    std::mt19937 rng(9);
    for (int round = 0; round < 4000; round++) {
        std::string data;
        int lines = 1 + (int)(rng() % 12);
        for (int l = 0; l < lines; l++) {
            int fields = 1 + (int)(rng() % 6);
            for (int f = 0; f < fields; f++) {
                if (f > 0) {
                    data += ',';
                }
                bool quoted = rng() % 2 == 0;
                if (quoted) {
                    data += '"';
                }
                for (int k = (int)(rng() % 30); k > 0; k--) {
                    static const char inQuotes[] = "abcdefgh,\n\"";
                    static const char plain[] = "abcdefgh ";
                    char ch = quoted ? inQuotes[rng() % (sizeof(inQuotes) - 1)] : plain[rng() % (sizeof(plain) - 1)];
                    data += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                }
                if (quoted) {
                    data += '"';
                }
            }
            data += rng() % 4 == 0 ? "\r\n" : "\n";
        }
        if (round % 3 == 0 && !data.empty()) {
            static const char noise[] = "\" \r\n,x";
            for (int k = (int)(rng() % 3); k >= 0; k--) {
                data[rng() % data.size()] = noise[rng() % (sizeof(noise) - 1)];
            }
        }
        CodUint32 size = (CodUint32)data.size() - (CodUint32)(rng() % 3 == 0 ? rng() % (data.size() + 1) : 0);
        ASSERT_TRUE(scansAgree(data, 0, size, ',', '"'));
    }
}

// The state machine of the lenient rule, walked whole or cut anywhere with its state carried, finds
// the line ends of the walk it stands for and ends inside a quoted field exactly when it does.
TEST(CsvScanTest, TheFieldStateMachineFollowsTheLenientWalk)
{
    static const char alphabet[] = "ab  ,;\"\"'\t\r\n\n";
    std::mt19937 rng(17);
    for (int round = 0; round < 20000; round++) {
        std::string data;
        int len = (int)(rng() % 150);
        for (int i = 0; i < len; i++) {
            data += alphabet[rng() % (sizeof(alphabet) - 1)];
        }
        auto size = (CodUint32)data.size();
        for (auto [sep, encl] : {std::pair{',', '"'}, {';', '\''}, {'\t', '"'}, {'\r', '\''}, {' ', '"'}}) {
            CodUint32 walked = 0;
            bool open = csv::walkLineEndsLenient(data.data(), 0, size, sep, encl, &walked) ==
                        csv::LineScanStop::OpenQuote;
            CodUint32 cut = size == 0 ? 0 : (CodUint32)(rng() % (size + 1));
            CodUint32 pos = 0;
            CodUint32 stepped = 0;
            csv::FieldState s = csv::walkFieldState(data.data(), &pos, cut, csv::FieldState::Begin, sep, encl,
                                                    &stepped, false);
            ASSERT_EQ(pos, cut);
            s = csv::walkFieldState(data.data(), &pos, size, s, sep, encl, &stepped, false);
            bool inside = s == csv::FieldState::Quoted || s == csv::FieldState::QuoteSeen;
            ASSERT_EQ(stepped, walked) << "cut " << cut << " sep " << sep << " in [" << data << "]";
            ASSERT_EQ(inside, open) << "sep " << sep << " in [" << data << "]";
            // Stopping at the first line end stops where the walk records its first one.
            CodUint32 first = 0;
            CodUint32 stop = 0;
            (void)csv::walkFieldState(data.data(), &stop, size, csv::FieldState::Begin, sep, encl, &first, true);
            CodUint32 expectFirst = 0;
            CodUint32 nl = 0;
            while (nl < size) {
                CodUint32 upTo = (CodUint32)data.find('\n', nl);
                if (upTo == (CodUint32)std::string::npos) {
                    break;
                }
                CodUint32 last = 0;
                (void)csv::walkLineEndsLenient(data.data(), 0, upTo + 1, sep, encl, &last);
                if (last == upTo + 1) {
                    expectFirst = last;
                    break;
                }
                nl = upTo + 1;
            }
            ASSERT_EQ(first, expectFirst) << "sep " << sep << " in [" << data << "]";
            if (first != 0) {
                ASSERT_EQ(stop, first);
            }
        }
    }
}

}  // namespace

namespace {

// The kernels this processor runs, SSE2 first; the choice is put back when the test ends.
class ScanKernels : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (csv::ScanKernel k : {csv::ScanKernel::Avx512, csv::ScanKernel::Avx2, csv::ScanKernel::Sse2}) {
            if (csv::useScanKernel(k)) {
                break;
            }
        }
    }

    static std::vector<csv::ScanKernel> available()
    {
        std::vector<csv::ScanKernel> out;
        for (csv::ScanKernel k : {csv::ScanKernel::Sse2, csv::ScanKernel::Avx2, csv::ScanKernel::Avx512}) {
            if (csv::scanKernelAvailable(k)) {
                out.push_back(k);
            }
        }
        return out;
    }
};

struct ScanAnswers {
    std::vector<CodUint32> found;
    bool operator==(const ScanAnswers&) const = default;
};

// Every answer of the searches on data, in one list so that kernels compare in one step. The
// searches read a copy that ends at an unreadable page, where a window loaded past the end faults.
ScanAnswers answer(const std::string& data, CodChar sep, CodChar encl, std::mt19937& rng)
{
    ScanAnswers out;
    auto size = (CodUint32)data.size();
    GuardedBytes guarded(size);
    if (size > 0) {
        std::memcpy(guarded.data(), data.data(), size);
    }
    const auto* text = reinterpret_cast<const CodChar*>(guarded.data());
    for (int i = 0; i < 4; i++) {
        CodUint32 from = size == 0 ? 0 : (CodUint32)(rng() % (size + 1));
        CodUint32 line = UINT32_MAX;
        out.found.push_back((CodUint32)csv::scanLineEnds<true>(text, from, size, sep, encl, &line));
        out.found.push_back(line);
        line = UINT32_MAX;
        out.found.push_back((CodUint32)csv::scanLineEnds<false>(text, from, size, sep, encl, &line));
        out.found.push_back(line);
        line = UINT32_MAX;
        out.found.push_back((CodUint32)csv::scanLineEndsLenient(text, from, size, sep, encl, &line));
        out.found.push_back(line);
        line = UINT32_MAX;
        out.found.push_back((CodUint32)csv::scanBlockLineEnds(text, from, size, sep, encl, &line));
        out.found.push_back(line);
        out.found.push_back(csv::findAny3(text, from, size, encl, '\n', '\r'));
    }
    for (CodUint32 p = 0; p + 64 <= size; p += 64) {
        csv::WindowClasses wc;
        csv::gClassify64.load()(text + p, sep, encl, &wc);
        for (CodUint64 mask : {wc.quotes, wc.lineFeeds, wc.seps, wc.crs}) {
            out.found.push_back((CodUint32)mask);
            out.found.push_back((CodUint32)(mask >> 32));
        }
    }
    for (csv::PrefixXorForm form : xorForms()) {
        EXPECT_TRUE(csv::usePrefixXor(form));
        CodUint32 from = size == 0 ? 0 : (CodUint32)(rng() % (size + 1));
        std::vector<CodUint64> masks(csv::indexAllocWords(size), 0);
        CodUint32 line = UINT32_MAX;
        out.found.push_back((CodUint32)csv::indexBlockLineEnds(text, from, size, sep, encl, masks.data(), &line));
        out.found.push_back(line);
        out.found.push_back(csv::gIndexPlain.load()(text, from, size, sep, encl, masks.data()));
        for (CodUint64 mask : masks) {
            out.found.push_back((CodUint32)mask);
            out.found.push_back((CodUint32)(mask >> 32));
        }
    }
    csv::ByteSetScanner scanner(text, size, sep, '\n', '\r');
    for (CodUint32 p = 0; p < size; p = scanner.next(p) + 1) {
        out.found.push_back(scanner.next(p));
    }
    return out;
}

TEST_F(ScanKernels, EveryKernelGivesTheSameAnswers)
{
    std::vector<csv::ScanKernel> kernels = available();
    // Which kernels this run compared, for the log.
    std::printf("scan kernels compared: %zu (SSE2%s%s)\n", kernels.size(),
                csv::scanKernelAvailable(csv::ScanKernel::Avx2) ? ", AVX2" : "",
                csv::scanKernelAvailable(csv::ScanKernel::Avx512) ? ", AVX-512" : "");
    static const char alphabet[] = "abcdefgh  ,;\"'\t\r\n\n\x80\xff";
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; round++) {
        std::string data;
        int len = (int)(rng() % 700);
        // Long plain stretches as well, so that whole windows pass without a match.
        bool sparse = rng() % 2 == 0;
        for (int i = 0; i < len; i++) {
            data += sparse && rng() % 8 != 0 ? 'x' : alphabet[rng() % (sizeof(alphabet) - 1)];
        }
        for (auto [sep, encl] : {std::pair{',', '"'}, {';', '\''}, {'\t', '"'}, {'\r', '\''}}) {
            unsigned seed = (unsigned)rng();
            ASSERT_TRUE(csv::useScanKernel(csv::ScanKernel::Sse2));
            std::mt19937 r0(seed);
            ScanAnswers expected = answer(data, sep, encl, r0);
            for (csv::ScanKernel k : kernels) {
                ASSERT_TRUE(csv::useScanKernel(k));
                std::mt19937 rk(seed);
                ASSERT_TRUE(answer(data, sep, encl, rk) == expected)
                    << "kernel " << (int)k << " on [" << data << "] sep " << sep;
            }
        }
    }
}

}  // namespace

namespace {

int gCpuidCalls = 0;

void countingCpuid(CodUint32, CodUint32, CodCpuIdRegs* regs)
{
    gCpuidCalls++;
    *regs = {};  // no extension: the scans take their plain kernels
}

CodUint64 noXgetbv(CodUint32)
{
    return 0;
}

// Scans a large buffer with each search while the kernels are still unchosen, and exits with the
// number of processor probes it cost (capped at 255).
[[noreturn]] void scanFreshAndExit()
{
    static const CodCpuProbe probe = {countingCpuid, noXgetbv};
    codSetCpuProbe(&probe);
    std::string data;
    while (data.size() < 256 * 1024) {
        data += "12345,abcdef,\"quoted, text\"\n";
    }
    CodUint32 size = (CodUint32)data.size();
    CodUint32 lineEnd = 0;
    (void)csv::scanLineEndsLenient(data.data(), 0, size, ',', '"', &lineEnd);
    (void)csv::findAny3(data.data(), 0, size, '#', '#', '#');
    csv::ByteSetScanner scanner(data.data(), size, '#', '#', '#');
    (void)scanner.next(0);
    codSetCpuProbe(nullptr);
    std::_Exit(gCpuidCalls > 255 ? 255 : gCpuidCalls);
}

}  // namespace

// The first search of a process chooses the kernels once; a scan that kept the chooser for its
// whole length asked the processor again for every 64 bytes. A fresh process is needed for the
// kernels to be unchosen, hence the re-executed child.
TEST(CsvScanTest, TheFirstLongScanChoosesTheKernelsOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(scanFreshAndExit(), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) < 16; }, "");
}
