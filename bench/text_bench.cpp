// UTF-8 length and validation, case-insensitive comparison, substring search and LIKE, side by
// side with the C library's equivalents (mbrtowc counting, strcasecmp, memmem).
#include <benchmark/benchmark.h>

#include <locale.h>
#include <strings.h>
#include <wchar.h>

#include <cstring>
#include <random>
#include <string>

#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "string/oxi_utf8.h"

namespace {

// ASCII prose, or one third of the characters Chinese (three bytes each).
std::string corpus(size_t bytes, bool mixed, unsigned seed = 1)
{
    // A fixed seed gives the same text for the same arguments, so the functions under comparison
    // all work on identical input.
    std::mt19937 rng(seed);
    std::string s;
    const char* words[] = {"select ", "from ", "where ", "value ", "Table ", "index ", "Row ", "key "};
    while (s.size() < bytes) {
        // Without mixed the test stops before drawing a number. With it, about one draw in three
        // adds a single Chinese character and the others add a whole word.
        if (mixed && rng() % 3 == 0) {
            char b[4];
            // The code points run from 0x4E00 to 0x9DFF, all of which take three bytes in UTF-8.
            CodInt32 n = utf8FromUni(0x4E00 + rng() % 0x5000, b);
            s.append(b, static_cast<size_t>(n));
        } else {
            s += words[rng() % 8];
        }
    }
    // Cut on a character boundary.
    CodText t = {s.data(), static_cast<CodUint32>(bytes), 0};
    // The loop can overshoot by a few bytes, so the text is first viewed as exactly the requested
    // length and then cut back to a whole character. A mixed text may end up to two bytes short,
    // which is why the benchmarks report s.size() and not the requested size.
    s.resize(utf8TrimInvalidChar(t.str, t.len));
    return s;
}

// Takes the bytes handled in one iteration, so it must run after the loop, when the iteration
// count is final.
void setBytes(benchmark::State& state, size_t n)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// The locale object is created on the first call and kept for the process, so later counts do not
// pay for newlocale.
locale_t utf8Locale()
{
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// Counts characters one mbrtowc call at a time. It switches only the calling thread's locale and
// restores the previous one before returning.
size_t mbrtowcCount(const std::string& s)
{
    locale_t old = uselocale(utf8Locale());
    mbstate_t st{};
    size_t count = 0;
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
        wchar_t wc;
        size_t n = mbrtowc(&wc, p, left, &st);
        // An invalid or cut-off sequence counts as one character per byte. The conversion state is
        // undefined after an invalid one, so it is reset before the next byte.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            n = 1;
            st = mbstate_t{};
        } else if (n == 0) {
            // mbrtowc returns 0 for a NUL character; without stepping over that byte the loop
            // would not end.
            n = 1;
        }
        p += n;
        left -= n;
        count++;
    }
    uselocale(old);
    return count;
}

void BM_Utf8Length(benchmark::State& state)
{
    // The first argument is the text size in bytes, the second selects mixed text.
    std::string s = corpus(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    CodText t = {s.data(), static_cast<CodUint32>(s.size()), 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(utf8Length(&t));
    }
    setBytes(state, s.size());
}

void BM_Utf8ValidateCount(benchmark::State& state)
{
    std::string s = corpus(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    CodText t = {s.data(), static_cast<CodUint32>(s.size()), 0};
    for (auto _ : state) {
        // Both variables are passed by address, so they are set anew in each iteration. UINT64_MAX
        // is a limit that no text can reach, so the count does not stop the walk early.
        CodUint64 n = UINT64_MAX;
        CodUint32 pos = 0;
        codTextLengthUntil(&t, UTF8, &n, &pos);
        benchmark::DoNotOptimize(n);
    }
    setBytes(state, s.size());
}

void BM_GlibcMbrtowcCount(benchmark::State& state)
{
    std::string s = corpus(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mbrtowcCount(s));
    }
    setBytes(state, s.size());
}

// Two equal texts that differ in the case of every letter: the whole length is compared.
struct CasePair {
    std::string a;
    std::string b;
    explicit CasePair(size_t n, bool mixed)
    {
        a = corpus(n, mixed);
        b = a;
        // Only ASCII lower-case letters change, for example 'a' (97) to 'A' (65). The bytes of
        // Chinese characters lie outside that range, so both texts stay valid and equally long.
        // Letters that are already capitals in a are the same in b.
        for (char& c : b) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 32);
            }
        }
    }
};

void BM_Utf8CaseInsCompare(benchmark::State& state)
{
    CasePair p(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    // The CodText values point into the strings of p, which must stay alive and unchanged through
    // the loop.
    CodText a = {p.a.data(), static_cast<CodUint32>(p.a.size()), 0};
    CodText b = {p.b.data(), static_cast<CodUint32>(p.b.size()), 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(codTextCompare(&a, &b, CASE_INS, UTF8));
    }
    // Only one side's bytes are counted, here and in the other comparisons, so the rates are
    // comparable with each other.
    setBytes(state, p.a.size());
}

void BM_AsciiCaseInsCompare(benchmark::State& state)
{
    // The text is pure ASCII whatever the second argument says, to suit the ASCII charset passed
    // below.
    CasePair p(static_cast<size_t>(state.range(0)), false);
    CodText a = {p.a.data(), static_cast<CodUint32>(p.a.size()), 0};
    CodText b = {p.b.data(), static_cast<CodUint32>(p.b.size()), 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(codTextCompare(&a, &b, CASE_INS, ASCII));
    }
    setBytes(state, p.a.size());
}

void BM_GlibcStrcasecmp(benchmark::State& state)
{
    CasePair p(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        // strcasecmp stops at a terminator. The corpus contains no NUL byte, so it too reads to
        // the end.
        benchmark::DoNotOptimize(strcasecmp(p.a.c_str(), p.b.c_str()));
    }
    setBytes(state, p.a.size());
}

// A needle that occurs only at the very end.
struct Haystack {
    std::string text;
    std::string needle = "needle-7x";
    // The needle is 9 bytes long, so a corpus of n - 9 bytes brings the text to n, or slightly
    // less when mixed text was trimmed. n must be larger than 9, or the unsigned subtraction
    // wraps. None of the corpus words contains the needle, so a search has to pass over all of the
    // text first.
    explicit Haystack(size_t n, bool mixed) : text(corpus(n - 9, mixed)) { text += needle; }
};

void BM_Utf8InText(benchmark::State& state)
{
    Haystack h(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    CodText t = {h.text.data(), static_cast<CodUint32>(h.text.size()), 0};
    CodText sub = {h.needle.data(), static_cast<CodUint32>(h.needle.size()), 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(codTextInText(nullptr, &sub, &t, 0, 1, UTF8));
    }
    setBytes(state, h.text.size());
}

void BM_AsciiInText(benchmark::State& state)
{
    Haystack h(static_cast<size_t>(state.range(0)), false);
    CodText t = {h.text.data(), static_cast<CodUint32>(h.text.size()), 0};
    CodText sub = {h.needle.data(), static_cast<CodUint32>(h.needle.size()), 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(codTextInText(nullptr, &sub, &t, 0, 1, ASCII));
    }
    setBytes(state, h.text.size());
}

void BM_GlibcMemmem(benchmark::State& state)
{
    Haystack h(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(memmem(h.text.data(), h.text.size(), h.needle.data(), h.needle.size()));
    }
    setBytes(state, h.text.size());
}

void BM_LikeContains(benchmark::State& state)
{
    Haystack h(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    // With "%" on both sides this asks the same question as the substring searches, so its rate
    // can be set beside theirs.
    std::string pattern = "%" + h.needle + "%";
    CodText t = {h.text.data(), static_cast<CodUint32>(h.text.size()), 0};
    CodText p = {pattern.data(), static_cast<CodUint32>(pattern.size()), 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(codTextLike(nullptr, &t, &p, UTF8));
    }
    setBytes(state, h.text.size());
}

void BM_LikeContainsWildcard(benchmark::State& state)
{
    Haystack h(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    // The "_" stands for the "-" of the needle, so this pattern also matches only at the end of
    // the text.
    std::string pattern = "%needle_7x%";  // "_" forces the character walk
    CodText t = {h.text.data(), static_cast<CodUint32>(h.text.size()), 0};
    CodText p = {pattern.data(), static_cast<CodUint32>(pattern.size()), 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(codTextLike(nullptr, &t, &p, UTF8));
    }
    setBytes(state, h.text.size());
}

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * 1024;

// Begins with "->" because it is appended straight to BENCHMARK(...). Each pair is the size in
// bytes and the mixed flag, which gives four runs per benchmark.
#define SIZES_MIXED ->Args({kKiB, 0})->Args({kMiB, 0})->Args({kKiB, 1})->Args({kMiB, 1})

BENCHMARK(BM_Utf8Length) SIZES_MIXED;
BENCHMARK(BM_Utf8ValidateCount) SIZES_MIXED;
BENCHMARK(BM_GlibcMbrtowcCount) SIZES_MIXED;
BENCHMARK(BM_Utf8CaseInsCompare) SIZES_MIXED;
// No mixed runs here, since this benchmark always builds ASCII text.
BENCHMARK(BM_AsciiCaseInsCompare)->Args({kKiB, 0})->Args({kMiB, 0});
BENCHMARK(BM_GlibcStrcasecmp) SIZES_MIXED;
BENCHMARK(BM_Utf8InText) SIZES_MIXED;
BENCHMARK(BM_AsciiInText)->Args({kKiB, 0})->Args({kMiB, 0});
BENCHMARK(BM_GlibcMemmem) SIZES_MIXED;
// The LIKE benchmarks run at 1 MiB only, once with ASCII and once with mixed text.
BENCHMARK(BM_LikeContains)->Args({kMiB, 0})->Args({kMiB, 1});
BENCHMARK(BM_LikeContainsWildcard)->Args({kMiB, 0})->Args({kMiB, 1});

}  // namespace
