// The operators' cost per operation through their entry (BM_Oper_*), beside a hand-written switch
// on the two type ids doing the same work (BM_Switch_*) and, for the decimal cases, GCC's
// _Decimal128 on the same operands (BM_Dec128_*). Cases: IntAddInt, IntAddNumber (the in-place
// fast path), NumberAddNumber, NumberDivNumber (38-digit quotients) and DateAddInt.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "utils/oxi_date.h"
#include "variant/var_oper_add.h"
#include "variant/var_oper_div.h"
#include "var_bench_env.h"

extern "C" {
void dec128Pack(unsigned __int128 coef, int exp, int negative, void* out);
void dec128AddLoop(const void* a, const void* b, void* r, size_t n);
void dec128DivLoop(const void* a, const void* b, void* r, size_t n);
}

namespace {

constexpr size_t kCount = 4096;

struct alignas(16) Dec128 {
    unsigned char bytes[16];
};

enum Case { kIntAddInt, kIntAddNumber, kNumberAddNumber, kNumberDivNumber, kDateAddInt };

struct Operands {
    std::vector<Variant> a, b, r;
    std::vector<Dec128> da, db, dr;

    explicit Operands(Case c) : a(kCount), b(kCount), r(kCount), da(kCount), db(kCount), dr(kCount)
    {
        std::mt19937_64 rng(2024 + c);
        auto integer = [&rng](Variant& v, Dec128* d) {
            const CodInt32 x = static_cast<CodInt32>(rng() % 2000001) - 1000000;
            v = Variant{};
            v.type = DTYPE_INTEGER;
            v.vInt32 = x;
            if (d != nullptr) {
                dec128Pack(static_cast<unsigned __int128>(x < 0 ? -static_cast<CodInt64>(x) : x), 0, x < 0, d);
            }
        };
        // integral NUMBERs for the sums (the fast path's shape), up to 34 digits with a fraction
        // for the quotients (so _Decimal128 holds them exactly)
        auto number = [&rng, c](Variant& v, Dec128& d) {
            const int digits = c == kNumberDivNumber ? 1 + static_cast<int>(rng() % 34) : 1 + static_cast<int>(rng() % 18);
            unsigned __int128 limit = 1;
            for (int i = 0; i < digits; i++) {
                limit *= 10;
            }
            unsigned __int128 coef = ((static_cast<unsigned __int128>(rng()) << 64) | rng()) % limit;
            coef = coef == 0 ? 7 : coef;
            const int exp = c == kNumberDivNumber ? static_cast<int>(rng() % 11) - 5 : 0;
            const int negative = static_cast<int>(rng() & 1);
            v = Variant{};
            v.type = DTYPE_NUMBER;
            v.vNumber.value.item64[0] = static_cast<CodUint64>(coef);
            v.vNumber.value.item64[1] = static_cast<CodUint64>(coef >> 64);
            v.vNumber.sign = static_cast<CodInt8>(negative);
            v.vNumber.exp = static_cast<CodInt16>(exp);
            dec128Pack(coef, exp, negative, &d);
        };
        for (size_t i = 0; i < kCount; i++) {
            switch (c) {
                case kIntAddInt:
                    integer(a[i], nullptr);
                    integer(b[i], nullptr);
                    break;
                case kIntAddNumber:
                    integer(a[i], &da[i]);
                    number(b[i], db[i]);
                    break;
                case kNumberAddNumber:
                case kNumberDivNumber:
                    number(a[i], da[i]);
                    number(b[i], db[i]);
                    break;
                case kDateAddInt:
                    a[i] = Variant{};
                    a[i].type = DTYPE_DATE;
                    a[i].vDate = static_cast<CodDate>(rng() % 20000) * 86400000000LL + 12345000000LL;
                    b[i] = Variant{};
                    b[i].type = DTYPE_INTEGER;
                    b[i].vInt32 = static_cast<CodInt32>(rng() % 1000) - 500;
                    break;
            }
        }
    }
};

Operands& operands(Case c)
{
    static Operands ops[] = {Operands(kIntAddInt), Operands(kIntAddNumber), Operands(kNumberAddNumber),
                             Operands(kNumberDivNumber), Operands(kDateAddInt)};
    return ops[c];
}

varbench::Env& env()
{
    static varbench::Env e;
    return e;
}

// The same work without the tables: a switch on the pair, the result's type written by hand.
// Called, not inlined into the loop, as an evaluator of expressions would call it.
__attribute__((noinline)) CodResult switchOp(VariantEnv* e, bool divide, const Variant* x, const Variant* y, Variant* r)
{
    if (x->isNull || y->isNull) {
        r->vInt64 = 0;
        r->type = x->type;
        r->isNull = COD_TRUE;
        return 0;
    }
    r->isNull = COD_FALSE;
    switch ((static_cast<unsigned>(x->type) << 8) | y->type) {
        case (DTYPE_INTEGER << 8) | DTYPE_INTEGER:
            r->vInt64 = static_cast<CodInt64>(x->vInt32) + y->vInt32;
            r->type = DTYPE_BIGINT;
            return 0;
        case (DTYPE_INTEGER << 8) | DTYPE_NUMBER: {
            CodNumber n;
            codNumberFromInt32(&n, x->vInt32);
            r->type = DTYPE_NUMBER;
            return codNumberAdd(&n, &y->vNumber, &r->vNumber);
        }
        case (DTYPE_NUMBER << 8) | DTYPE_NUMBER:
            r->type = DTYPE_NUMBER;
            return divide ? codNumberDiv(&x->vNumber, &y->vNumber, &r->vNumber)
                          : codNumberAdd(&x->vNumber, &y->vNumber, &r->vNumber);
        case (DTYPE_DATE << 8) | DTYPE_INTEGER: {
            const __int128 off = 210866803200000000LL;
            CodDate d = static_cast<CodDate>((x->vDate + off) / 1000000 * 1000000 - off);
            if (codDateIncrease(&d, y->vInt32, e->enableZeroDate, e->enableZeroInDate) != 0) {
                return -1;
            }
            r->vDate = d;
            r->type = DTYPE_DATE;
            return 0;
        }
        default:
            return -1;
    }
}

template <bool Entry>
void run(benchmark::State& state, Case c, bool divide)
{
    Operands& ops = operands(c);
    VariantEnv* e = &env().env;
    for (auto _ : state) {
        for (size_t i = 0; i < kCount; i++) {
            if constexpr (Entry) {
                (divide ? varDiv : varAdd)(e, &ops.a[i], &ops.b[i], &ops.r[i]);
            } else {
                switchOp(e, divide, &ops.a[i], &ops.b[i], &ops.r[i]);
            }
        }
        benchmark::DoNotOptimize(ops.r.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void oper(benchmark::State& state, Case c, bool divide)
{
    run<true>(state, c, divide);
}

void handSwitch(benchmark::State& state, Case c, bool divide)
{
    run<false>(state, c, divide);
}

void dec128(benchmark::State& state, Case c, void (*loop)(const void*, const void*, void*, size_t))
{
    Operands& ops = operands(c);
    for (auto _ : state) {
        loop(ops.da.data(), ops.db.data(), ops.dr.data(), kCount);
        benchmark::DoNotOptimize(ops.dr.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

}  // namespace

BENCHMARK_CAPTURE(oper, Oper_IntAddInt, kIntAddInt, false)->Name("BM_Oper_IntAddInt");
BENCHMARK_CAPTURE(handSwitch, Switch_IntAddInt, kIntAddInt, false)->Name("BM_Switch_IntAddInt");
BENCHMARK_CAPTURE(oper, Oper_IntAddNumber, kIntAddNumber, false)->Name("BM_Oper_IntAddNumber");
BENCHMARK_CAPTURE(handSwitch, Switch_IntAddNumber, kIntAddNumber, false)->Name("BM_Switch_IntAddNumber");
BENCHMARK_CAPTURE(dec128, Dec128_IntAddNumber, kIntAddNumber, dec128AddLoop)->Name("BM_Dec128_IntAddNumber");
BENCHMARK_CAPTURE(oper, Oper_NumberAddNumber, kNumberAddNumber, false)->Name("BM_Oper_NumberAddNumber");
BENCHMARK_CAPTURE(handSwitch, Switch_NumberAddNumber, kNumberAddNumber, false)->Name("BM_Switch_NumberAddNumber");
BENCHMARK_CAPTURE(dec128, Dec128_NumberAddNumber, kNumberAddNumber, dec128AddLoop)->Name("BM_Dec128_NumberAddNumber");
BENCHMARK_CAPTURE(oper, Oper_NumberDivNumber, kNumberDivNumber, true)->Name("BM_Oper_NumberDivNumber");
BENCHMARK_CAPTURE(handSwitch, Switch_NumberDivNumber, kNumberDivNumber, true)->Name("BM_Switch_NumberDivNumber");
BENCHMARK_CAPTURE(dec128, Dec128_NumberDivNumber, kNumberDivNumber, dec128DivLoop)->Name("BM_Dec128_NumberDivNumber");
BENCHMARK_CAPTURE(oper, Oper_DateAddInt, kDateAddInt, false)->Name("BM_Oper_DateAddInt");
BENCHMARK_CAPTURE(handSwitch, Switch_DateAddInt, kDateAddInt, false)->Name("BM_Switch_DateAddInt");
