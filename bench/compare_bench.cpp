// varCompare and varEqual on the common pairs (INTEGER/INTEGER, NUMBER/NUMBER, VARCHAR/VARCHAR,
// blank-padded CHAR/CHAR, DATE/DATE) beside a hand-written switch doing the same comparison (NULL
// checks, then the pair's rule), over 256 pairs of values of which about half are equal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "number/oxi_number.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "variant/var_compare.h"
#include "variant/var_equal.h"
#include "var_bench_env.h"

namespace {

// Pairs in one batch. sideBySide divides by it to get nanoseconds per comparison.
constexpr int kPairs = 256;

using Env = varbench::Env;

// Built on the first call and shared by all benchmarks here.
Env& benchEnv()
{
    static Env e;
    return e;
}

// A view of the variant's characters without copying them, valid only while the variant's text is.
CodText textOf(const Variant* v)
{
    return CodText{v->vText.str, v->vText.len, 0};
}

template <typename T>
CodInt32 sign3(T a, T b)
{
    // Gives 1, 0 or -1: for 3 and 5 it is 0 - 1 = -1. Subtracting the values themselves could
    // overflow.
    return static_cast<CodInt32>(a > b) - static_cast<CodInt32>(a < b);
}

// Blank-padded order written out for CHAR pairs.
CodInt32 padded(const VariantEnv* env, const CodText& a, const CodText& b)
{
    const bool aShorter = a.len < b.len;
    const CodText& s = aShorter ? a : b;
    // The longer text cut to the shorter one's length, so that the first comparison covers only
    // the part both have.
    CodText prefix = aShorter ? b : a;
    prefix.len = s.len;
    // The shorter text may be either argument, so the call is written both ways to keep a on the
    // left and the sign correct.
    CodInt32 d = aShorter ? codTextCompare(&s, &prefix, CASE_SENS, env->charset)
                          : codTextCompare(&prefix, &s, CASE_SENS, env->charset);
    if (d != 0 || a.len == b.len) {
        return d;
    }
    const CodText& g = aShorter ? b : a;
    // The rest of the longer text is compared with the blanks that would pad the shorter one. The
    // first byte that is not a blank decides.
    for (CodUint32 k = s.len; k < g.len; k++) {
        const auto x = static_cast<CodUint8>(g.str[k]);
        if (x != 0x20) {
            // Example: a is "ab" and b is "ab" followed by a tab. The tab, 0x09, is below 0x20, so
            // longerAfter is -1; a is the shorter, so the result is 1 and a sorts after b.
            const CodInt32 longerAfter = x > 0x20 ? 1 : -1;
            return aShorter ? -longerAfter : longerAfter;
        }
    }
    return 0;
}

// Kept out of line so that the switch costs a real call instead of being merged into the batch
// loop. The return value reports success and *res carries the order; on a failure *res is left as
// it was.
__attribute__((noinline)) CodResult switchCompare(const VariantEnv* env, const Variant* a, const Variant* b,
                                                  CodInt32* res)
{
    // NULL sorts after every value: NULL against 5 gives 1, 5 against NULL gives -1, and two NULLs
    // give 0. This has to come before the values are read.
    if (a->isNull || b->isNull) {
        *res = a->isNull ? (b->isNull ? 0 : 1) : -1;
        return 0;
    }
    // There is no conversion between types here; a mixed pair is an error, not an order.
    if (a->type != b->type) {
        return -1;
    }
    switch (a->type) {
        case DTYPE_INTEGER:
            *res = sign3(a->vInt32, b->vInt32);
            return 0;
        case DTYPE_NUMBER:
            *res = codNumberCompare(&a->vNumber, &b->vNumber);
            return 0;
        case DTYPE_VARCHAR: {
            const CodText x = textOf(a);
            const CodText y = textOf(b);
            *res = codTextCompare(&x, &y, CASE_SENS, env->charset);
            return 0;
        }
        case DTYPE_CHAR:
            *res = padded(env, textOf(a), textOf(b));
            return 0;
        case DTYPE_DATE:
            *res = sign3(a->vDate, b->vDate);
            return 0;
        default:
            return -1;
    }
}

// True also when from equals the length, so texts of the same length need no special case in
// switchEqual.
bool blanksOnly(const CodText& t, CodUint32 from)
{
    for (CodUint32 k = from; k < t.len; k++) {
        if (t.str[k] != ' ') {
            return false;
        }
    }
    return true;
}

__attribute__((noinline)) CodResult switchEqual(const VariantEnv* env, const Variant* a, const Variant* b,
                                                CodBool* res)
{
    (void)env;
    // Two NULLs count as equal and a NULL with a value as unequal, in line with the 0 that
    // switchCompare gives for two NULLs.
    if (a->isNull || b->isNull) {
        *res = a->isNull && b->isNull;
        return 0;
    }
    if (a->type != b->type) {
        return -1;
    }
    switch (a->type) {
        case DTYPE_INTEGER:
            *res = a->vInt32 == b->vInt32;
            return 0;
        case DTYPE_NUMBER:
            *res = codNumberCompare(&a->vNumber, &b->vNumber) == 0;
            return 0;
        // The lengths are compared first, which settles most unequal sizes cheaply and keeps
        // memcmp within both texts.
        case DTYPE_VARCHAR:
            *res = a->vText.len == b->vText.len && memcmp(a->vText.str, b->vText.str, a->vText.len) == 0;
            return 0;
        case DTYPE_CHAR: {
            // s is the shorter text and g the longer; with equal lengths s is a and g is b. They
            // are equal when the first s.len bytes match and the rest of g is blank.
            const CodText& s = a->vText.len <= b->vText.len ? textOf(a) : textOf(b);
            const CodText& g = a->vText.len <= b->vText.len ? textOf(b) : textOf(a);
            *res = memcmp(s.str, g.str, s.len) == 0 && blanksOnly(g, s.len);
            return 0;
        }
        case DTYPE_DATE:
            *res = a->vDate == b->vDate;
            return 0;
        default:
            return -1;
    }
}

// The text variants point into texts: pair i uses elements 2i and 2i + 1. Moving a Pairs keeps
// those strings where they are, but a copy would still point into the source's strings, and
// resizing texts could break the pointers.
struct Pairs {
    std::vector<Variant> left = std::vector<Variant>(kPairs);
    std::vector<Variant> right = std::vector<Variant>(kPairs);
    std::vector<std::string> texts = std::vector<std::string>(2 * kPairs);
};

void fill(Variant& v, DataType type, CodInt32 r, std::string& text)
{
    // fillFixed returns true when it has set the value itself; what remains is treated as text.
    if (varbench::fillFixed(v, type, r)) {
        return;
    }
    char buf[40];
    snprintf(buf, sizeof(buf), "customer-%08d", r);
    text = buf;
    if (type == DTYPE_CHAR) {
        text.append(static_cast<size_t>(r & 7), ' ');  // padded to different widths
    }
    // Set only after the last append, since an append may move the characters.
    v.vText.str = text.data();
    v.vText.len = static_cast<CodUint32>(text.size());
}

Pairs pairsOf(DataType type)
{
    std::mt19937 rng(11);
    Pairs p;
    for (int i = 0; i < kPairs; i++) {
        const CodInt32 a = static_cast<CodInt32>(rng() % 2000000) - 1000000;
        // Half of the pairs repeat a, so both the equal and the unequal path are measured.
        const CodInt32 b = rng() % 2 == 0 ? a : static_cast<CodInt32>(rng() % 2000000) - 1000000;
        fill(p.left[i], type, a, p.texts[2 * i]);
        fill(p.right[i], type, b, p.texts[2 * i + 1]);
        if (type == DTYPE_CHAR && a == b) {
            // the same text with other padding
            p.texts[2 * i + 1].append(static_cast<size_t>(rng() % 3), ' ');
            // The extra blanks may have moved the string, so pointer and length are taken again.
            // Both sides already had the same r & 7 blanks, so the lengths now differ by 0 to 2.
            p.right[i].vText.str = p.texts[2 * i + 1].data();
            p.right[i].vText.len = static_cast<CodUint32>(p.texts[2 * i + 1].size());
        }
    }
    return p;
}

enum class Op { Compare, Equal };

// One batch; false when a call failed. The results are summed so that none is optimised away.
template <Op O, bool Library>
bool batch(Env& e, const Pairs& p, CodInt64* sum)
{
    CodInt64 s = 0;
    for (int i = 0; i < kPairs; i++) {
        CodResult r;
        // Operation and implementation are template arguments, so the loop carries no run-time
        // choice that would add to the times.
        if constexpr (O == Op::Compare) {
            CodInt32 c = 0;
            r = Library ? varCompare(&e.env, &p.left[i], &p.right[i], &c)
                        : switchCompare(&e.env, &p.left[i], &p.right[i], &c);
            s += c;
        } else {
            CodBool q = 0;
            r = Library ? varEqual(&e.env, &p.left[i], &p.right[i], &q)
                        : switchEqual(&e.env, &p.left[i], &p.right[i], &q);
            s += q;
        }
        if (r != 0) {
            return false;
        }
    }
    *sum += s;
    return true;
}

// Both ways batch by batch in turn, so that both see the same machine: the ratio is the figure.
template <Op O>
void sideBySide(benchmark::State& state, DataType type)
{
    using Clock = std::chrono::steady_clock;
    Env& e = benchEnv();
    const Pairs p = pairsOf(type);
    CodInt64 libSum = 0;
    CodInt64 directSum = 0;
    double library = 0;
    double direct = 0;
    bool libraryFirst = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; k++) {
            // With libraryFirst true the library runs at k = 0 and the switch at k = 1; with false
            // it is the other way round. The flag flips after each iteration, so neither way
            // always gains from caches the other has warmed.
            const bool lib = (k == 0) == libraryFirst;
            const auto t0 = Clock::now();
            const bool ok = lib ? batch<O, true>(e, p, &libSum) : batch<O, false>(e, p, &directSum);
            const auto t1 = Clock::now();
            if (!ok) {
                state.SkipWithError("comparison failed");
                return;
            }
            (lib ? library : direct) += std::chrono::duration<double, std::nano>(t1 - t0).count();
        }
        libraryFirst = !libraryFirst;
    }
    // This compares sums of results, so varCompare has to return the same numbers as the switch,
    // not just the same sign: a 5 in place of a 1 would shift the sum.
    if (libSum != directSum) {
        state.SkipWithError("the two ways disagree");
        return;
    }
    benchmark::DoNotOptimize(libSum);
    const double n = static_cast<double>(state.iterations()) * kPairs;
    state.counters["library_ns"] = library / n;
    state.counters["switch_ns"] = direct / n;
    // Below 1 the library is faster than the switch. The benchmark's own time covers both batches
    // together, so these counters are the figures to read.
    state.counters["ratio"] = library / direct;
}

void BM_CompareInteger(benchmark::State& s) { sideBySide<Op::Compare>(s, DTYPE_INTEGER); }
void BM_CompareNumber(benchmark::State& s) { sideBySide<Op::Compare>(s, DTYPE_NUMBER); }
void BM_CompareVarchar(benchmark::State& s) { sideBySide<Op::Compare>(s, DTYPE_VARCHAR); }
void BM_CompareCharPadded(benchmark::State& s) { sideBySide<Op::Compare>(s, DTYPE_CHAR); }
void BM_CompareDate(benchmark::State& s) { sideBySide<Op::Compare>(s, DTYPE_DATE); }
void BM_EqualInteger(benchmark::State& s) { sideBySide<Op::Equal>(s, DTYPE_INTEGER); }
void BM_EqualNumber(benchmark::State& s) { sideBySide<Op::Equal>(s, DTYPE_NUMBER); }
void BM_EqualVarchar(benchmark::State& s) { sideBySide<Op::Equal>(s, DTYPE_VARCHAR); }
void BM_EqualCharPadded(benchmark::State& s) { sideBySide<Op::Equal>(s, DTYPE_CHAR); }
void BM_EqualDate(benchmark::State& s) { sideBySide<Op::Equal>(s, DTYPE_DATE); }

BENCHMARK(BM_CompareInteger);
BENCHMARK(BM_CompareNumber);
BENCHMARK(BM_CompareVarchar);
BENCHMARK(BM_CompareCharPadded);
BENCHMARK(BM_CompareDate);
BENCHMARK(BM_EqualInteger);
BENCHMARK(BM_EqualNumber);
BENCHMARK(BM_EqualVarchar);
BENCHMARK(BM_EqualCharPadded);
BENCHMARK(BM_EqualDate);

}  // namespace
