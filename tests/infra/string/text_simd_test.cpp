// The block kernels of the text fast paths at every vector level this processor runs, against
// byte-by-byte models written here: the ASCII run, the case-folded mismatch, the well-formed UTF-8
// run and the run of a well-formed text equal up to ASCII case. Texts of every length around the
// 16-, 32- and 64-byte steps and past the 4096 bytes from which the AVX-512 search aligns, from
// any start, ending at an unreadable page.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "string/oxi_text_internal.h"
#include "support/guarded_bytes.h"
#include "support/simd_level.h"

namespace {

using oxi::text::asciiFoldMismatch;
using oxi::text::asciiPrefixLen;
using oxi::text::utf8FoldSameRun;
using oxi::text::utf8ValidRun;

CodUint8 lower(CodUint8 c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<CodUint8>(c + 0x20) : c;
}

// The longest prefix of whole well-formed characters (no overlong forms, surrogates or code
// points above 0x10FFFF), and its characters.
CodUint32 wellFormedPrefix(const CodUint8* p, CodUint32 len, CodUint64* chars)
{
    CodUint32 i = 0;
    CodUint64 count = 0;
    while (i < len) {
        const CodUint8 b = p[i];
        CodUint32 n = 1;
        CodUint32 cp = b;
        if (b >= 0xC2 && b < 0xE0) {
            n = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b < 0xF0) {
            n = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b < 0xF5) {
            n = 4;
            cp = b & 0x07;
        } else if (b >= 0x80) {
            break;
        }
        if (i + n > len) {
            break;
        }
        bool ok = true;
        for (CodUint32 k = 1; k < n && ok; k++) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        if (!ok || (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            break;
        }
        i += n;
        count++;
    }
    *chars = count;
    return i;
}

CodUint32 foldMismatch(const CodUint8* a, const CodUint8* b, CodUint32 len, bool stopAtNonAscii)
{
    for (CodUint32 i = 0; i < len; i++) {
        if (lower(a[i]) != lower(b[i]) || (stopAtNonAscii && ((a[i] | b[i]) & 0x80) != 0)) {
            return i;
        }
    }
    return len;
}

// Mostly well-formed text of ASCII and two- to four-byte characters (the largest ones included),
// sometimes with one stray byte.
std::vector<CodUint8> drawText(std::mt19937& rng, CodUint32 len)
{
    static const char* const kPieces[] = {"a", "Z", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", "\xED\x9F\xBF",
                                          "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "q", "M"};
    std::vector<CodUint8> v(len);
    const bool asciiOnly = rng() % 4 == 0;
    for (CodUint32 i = 0; i < len;) {
        if (asciiOnly) {
            v[i++] = static_cast<CodUint8>(rng() % 128);
            continue;
        }
        const char* piece = kPieces[rng() % 10];
        for (size_t k = 0; piece[k] != '\0' && i < len; k++) {
            v[i++] = static_cast<CodUint8>(piece[k]);
        }
    }
    if (len > 0 && rng() % 3 == 0) {
        const CodUint8 stray[] = {0x80, 0xC0, 0xED, 0xF5, static_cast<CodUint8>(rng())};
        v[rng() % len] = stray[rng() % 5];
    }
    return v;
}

class TextKernels : public ::testing::TestWithParam<X86AVXType> {
protected:
    void SetUp() override
    {
        if (!cpuRunsLevel(GetParam())) {
            GTEST_SKIP() << "no " << simdLevelName(GetParam()) << " on this CPU";
        }
        oxi::text::setTextKernelLevel(GetParam());
    }
    void TearDown() override { oxi::text::setTextKernelLevel(getX86MachineSimdType()); }
};

TEST_P(TextKernels, MatchTheByteModels)
{
    std::mt19937 rng(4242);
    std::vector<CodUint32> lengths;
    for (CodUint32 n = 0; n <= 260; n++) {
        lengths.push_back(n);
    }
    for (CodUint32 n : {4095u, 4096u, 4097u, 4160u, 5000u}) {
        lengths.push_back(n);
    }
    for (CodUint32 len : lengths) {
        for (int round = 0; round < 6; round++) {
            std::vector<CodUint8> a = drawText(rng, len);
            std::vector<CodUint8> b = a;
            for (CodUint32 i = 0; i < len; i++) {
                if (lower(a[i]) >= 'a' && lower(a[i]) <= 'z' && rng() % 2 == 0) {
                    b[i] ^= 0x20;
                }
            }
            if (len > 0 && round % 2 == 1) {
                const CodUint32 at = rng() % len;
                b[at] = rng() % 3 == 0 ? static_cast<CodUint8>(a[at] ^ 0x20) : static_cast<CodUint8>(rng());
            }
            // a at any distance from the unreadable page, b flush against it.
            const CodUint32 shift = rng() % 64;
            GuardedBytes areaA(len + shift);
            GuardedBytes areaB(len);
            CodUint8* pa = areaA.data();
            if (len > 0) {
                std::memcpy(pa, a.data(), len);
                std::memcpy(areaB.data(), b.data(), len);
            }
            const CodUint8* pb = areaB.data();
            SCOPED_TRACE(::testing::Message() << "length " << len << " round " << round << " start " << shift);

            CodUint64 ignored;
            ASSERT_EQ(asciiPrefixLen(pa, len), foldMismatch(pa, pa, len, true));
            for (bool stop : {false, true}) {
                ASSERT_EQ(asciiFoldMismatch(pa, pb, len, stop), foldMismatch(pa, pb, len, stop)) << "stop " << stop;
            }

            CodUint64 wholeChars;
            const CodUint32 whole = wellFormedPrefix(pa, len, &wholeChars);
            CodUint64 chars = 0;
            const CodUint32 run = utf8ValidRun(pa, len, &chars);
            CodUint64 runChars;
            ASSERT_LE(run, whole) << "the valid run passes an ill-formed byte";
            ASSERT_EQ(wellFormedPrefix(pa, run, &runChars), run) << "the valid run ends inside a character";
            ASSERT_EQ(chars, runChars);

            const CodUint32 same = utf8FoldSameRun(pa, pb, len);
            ASSERT_LE(same, wellFormedPrefix(pa, foldMismatch(pa, pb, len, false), &ignored));
            ASSERT_EQ(wellFormedPrefix(pa, same, &ignored), same) << "the folded run ends inside a character";
        }
    }
}

// Texts of whole 64-byte blocks whose last character is cut at the end: no block after them shows
// the open lead, yet the run must stop before it.
TEST_P(TextKernels, RunsStopBeforeACharacterCutAtTheEnd)
{
    for (CodUint32 len : {32u, 64u, 128u, 192u, 256u}) {
        for (const char* cut : {"\xC3", "\xE2\x82", "\xF0\x9D\x84"}) {
            const CodUint32 cutLen = static_cast<CodUint32>(std::strlen(cut));
            std::string text(len - cutLen, 'x');
            text.replace(3, 2, "\xC3\xA9");  // not all ASCII
            text += cut;
            GuardedBytes a(len);
            GuardedBytes b(len);
            std::memcpy(a.data(), text.data(), len);
            std::memcpy(b.data(), text.data(), len);
            SCOPED_TRACE(::testing::Message() << "length " << len << " cut " << cutLen);
            CodUint64 chars;
            EXPECT_LE(utf8ValidRun(a.data(), len, &chars), len - cutLen);
            EXPECT_LE(utf8FoldSameRun(a.data(), b.data(), len), len - cutLen);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, TextKernels, ::testing::Values(COD_AVX_NONE, COD_AVX2, COD_AVX512),
                         [](const ::testing::TestParamInfo<X86AVXType>& info) {
                             return std::string(info.param == COD_AVX512 ? "Avx512"
                                                : info.param == COD_AVX2 ? "Avx2"
                                                                         : "None");
                         });

}  // namespace
