// Decimal numbers against GCC's _Decimal128 (binary integer decimal in libgcc) on the same random
// operands: add, multiply, divide, and a text round trip (coefficient digits and exponent out
// and back in). Operands have at most 34 digits so that both sides hold them exactly; the number
// type then rounds results to 38 digits, _Decimal128 to 34.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "number/oxi_large_int.h"
#include "number/oxi_number.h"

extern "C" {
// Times CodNumber and _Decimal128 arithmetic and text conversion over one shared set of operand
// pairs. The first call to operands() draws the pairs and stores each value twice, as a CodNumber
// and as a packed 16-byte record, so both sides work on equal numbers. Two loop templates drive
// the arithmetic, while the text benchmarks call their round-trip loops directly. Results land in
// the shared r and dr arrays, which each benchmark overwrites in full, so benchmarks can run in
// any order.
void dec128Pack(unsigned __int128 coef, int exp, int negative, void* out);
void dec128AddLoop(const void* a, const void* b, void* r, size_t n);
void dec128MulLoop(const void* a, const void* b, void* r, size_t n);
void dec128DivLoop(const void* a, const void* b, void* r, size_t n);
size_t dec128TextRoundTripLoop(const void* a, void* r, size_t n);
int dec128Equal(const void* a, const void* b);
}

namespace {

constexpr size_t kCount = 4096;

// The C loops read these bytes through _Decimal128 pointers, so the record needs 16-byte
// alignment, which a plain byte array would not have.
struct alignas(16) Dec128 {
    unsigned char bytes[16];
};

struct Operands {
    std::vector<CodNumber> a, b, r;
    std::vector<Dec128> da, db, dr;

    Operands() : a(kCount), b(kCount), r(kCount), da(kCount), db(kCount), dr(kCount)
    {
        // The fixed seed gives the same operands on each run, which keeps timings comparable.
        std::mt19937_64 rng(2024);
        auto make = [&rng](CodNumber& n, Dec128& d) {
            int digits = 1 + static_cast<int>(rng() % 34);
            // The limit becomes 10^digits, at most 10^34. That is below 2^113, so a coefficient
            // fits the field dec128Pack puts it in.
            unsigned __int128 limit = 1;
            for (int i = 0; i < digits; i++) {
                limit *= 10;
            }
            unsigned __int128 c = ((static_cast<unsigned __int128>(rng()) << 64) | rng()) % limit;
            // The b operands serve as divisors, so a zero coefficient must not get through.
            if (c == 0) {
                c = 7;
            }
            int exp = static_cast<int>(rng() % 41) - 20;
            int negative = static_cast<int>(rng() & 1);
            // The low word comes first: a coefficient of 2^64 + 5 is stored as item64[0] = 5 and
            // item64[1] = 1.
            n.value.item64[0] = static_cast<CodUint64>(c);
            n.value.item64[1] = static_cast<CodUint64>(c >> 64);
            n.sign = static_cast<CodInt8>(negative);
            n.unused = 0;
            n.exp = static_cast<CodInt16>(exp);
            dec128Pack(c, exp, negative, &d);
        };
        for (size_t i = 0; i < kCount; i++) {
            make(a[i], da[i]);
            make(b[i], db[i]);
        }
    }
};

Operands& operands()
{
    // Built on first use and kept, so repeated runs of a benchmark function do not draw the
    // operands again.
    static Operands ops;
    return ops;
}

template <CodResult (*Op)(const CodNumber*, const CodNumber*, CodNumber*)>
void numberLoop(benchmark::State& state)
{
    Operands& ops = operands();
    for (auto _ : state) {
        for (size_t i = 0; i < kCount; i++) {
            // This side makes one call per pair, while dec128Loop makes one call for the whole
            // array and loops inside the C code.
            Op(&ops.a[i], &ops.b[i], &ops.r[i]);
        }
        // Exposing the array and then clobbering memory stops the optimizer from discarding
        // results that nobody reads.
        benchmark::DoNotOptimize(ops.r.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

template <void (*Loop)(const void*, const void*, void*, size_t)>
void dec128Loop(benchmark::State& state)
{
    Operands& ops = operands();
    for (auto _ : state) {
        Loop(ops.da.data(), ops.db.data(), ops.dr.data(), kCount);
        benchmark::DoNotOptimize(ops.dr.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_NumberAdd(benchmark::State& state)
{
    numberLoop<codNumberAdd>(state);
}
BENCHMARK(BM_NumberAdd);

void BM_Dec128Add(benchmark::State& state)
{
    dec128Loop<dec128AddLoop>(state);
}
BENCHMARK(BM_Dec128Add);

void BM_NumberMul(benchmark::State& state)
{
    numberLoop<codNumberMul>(state);
}
BENCHMARK(BM_NumberMul);

void BM_Dec128Mul(benchmark::State& state)
{
    dec128Loop<dec128MulLoop>(state);
}
BENCHMARK(BM_Dec128Mul);

void BM_NumberDiv(benchmark::State& state)
{
    numberLoop<codNumberDiv>(state);
}
BENCHMARK(BM_NumberDiv);

void BM_Dec128Div(benchmark::State& state)
{
    dec128Loop<dec128DivLoop>(state);
}
BENCHMARK(BM_Dec128Div);

/* "[-]digitsE[-]exp" and back, through the wide-integer text functions. */
size_t numberTextRoundTrip(const CodNumber* a, CodNumber* r, size_t n)
{
    size_t total = 0;
    char buf[64];
    for (size_t i = 0; i < n; i++) {
        CodUint32 len;
        // The digits may start anywhere in buf, so the code goes on from first. A minus sign goes
        // one byte before it, which needs a free byte there.
        char* first = codLargeInt2Str(&a[i].value, buf, 41, &len);
        char* p = first + len;
        if (a[i].sign != 0) {
            *--first = '-';
        }
        *p++ = 'E';
        int e = a[i].exp;
        if (e < 0) {
            *p++ = '-';
            e = -e;
        }
        char digits[8];
        int k = 0;
        // Digits come out lowest first and are copied back in reverse. The do-while writes a 0 for
        // a zero exponent. Coefficient 1234, negative, with exponent -7 gives "-1234E-7", 8 bytes.
        do {
            digits[k++] = static_cast<char>('0' + e % 10);
            e /= 10;
        } while (e != 0);
        while (k > 0) {
            *p++ = digits[--k];
        }
        total += static_cast<size_t>(p - first);
        // back in
        const char* s = first;
        CodNumber& out = r[i];
        out.sign = 0;
        out.unused = 0;
        if (*s == '-') {
            out.sign = 1;
            s++;
        }
        const char* run = s;
        while (*s >= '0' && *s <= '9') {
            s++;
        }
        // Only the digit run goes to the wide-integer parser; sign and exponent are read here.
        CodText t{const_cast<char*>(run), static_cast<CodUint32>(s - run), 0};
        codText2LargeInt(&t, &out.value);
        s++;  // 'E'
        bool neg = *s == '-';
        s += neg ? 1 : 0;
        int exp = 0;
        // The end is p, not a terminator: buf may still hold bytes of an earlier, longer text.
        while (s < p) {
            exp = exp * 10 + (*s++ - '0');
        }
        out.exp = static_cast<CodInt16>(neg ? -exp : exp);
    }
    return total;
}

void BM_NumberTextRoundTrip(benchmark::State& state)
{
    Operands& ops = operands();
    for (auto _ : state) {
        benchmark::DoNotOptimize(numberTextRoundTrip(ops.a.data(), ops.r.data(), kCount));
        benchmark::ClobberMemory();
    }
    for (size_t i = 0; i < kCount; i++) {
        // The exponents are compared as well, because equal numbers can differ in form, as 10E1
        // and 1E2 do.
        if (codNumberCompare(&ops.a[i], &ops.r[i]) != 0 || ops.a[i].exp != ops.r[i].exp) {
            state.SkipWithError("text round trip changed a value");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_NumberTextRoundTrip);

void BM_Dec128TextRoundTrip(benchmark::State& state)
{
    Operands& ops = operands();
    for (auto _ : state) {
        benchmark::DoNotOptimize(dec128TextRoundTripLoop(ops.da.data(), ops.dr.data(), kCount));
        benchmark::ClobberMemory();
    }
    for (size_t i = 0; i < kCount; i++) {
        // This compares by numeric value alone, so a changed exponent with a matching coefficient
        // would still count as equal.
        if (!dec128Equal(&ops.da[i], &ops.dr[i])) {
            state.SkipWithError("text round trip changed a value");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_Dec128TextRoundTrip);

}  // namespace
