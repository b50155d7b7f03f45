// The operators' cost per operation through their entry (BM_Oper_*), beside a hand-written switch
// on the two type ids doing the same work (BM_Switch_*) and, for the decimal cases, GCC's
// _Decimal128 on the same operands (BM_Dec128_*). Cases: IntAddInt, IntAddNumber (the in-place
// fast path), NumberAddNumber, NumberDivNumber (38-digit quotients), DateAddInt, NumberMulNumber,
// NumberModNumber (no _Decimal128 remainder exists), BigintMulBigint (wrapping),
// UbigintMulUbigint (the 64-bit overflow test), DateSubDate (days by a 38-digit quotient) and
// BigintAndBigint, BigintOrBigint, BigintXorBigint.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "error/oxi_error_base.h"
#include "utils/oxi_date.h"
#include "variant/var_oper_add.h"
#include "variant/var_oper_bit.h"
#include "variant/var_oper_div.h"
#include "variant/var_oper_mod.h"
#include "variant/var_oper_mul.h"
#include "variant/var_oper_sub.h"
#include "var_bench_env.h"

extern "C" {
// Times binary operators over arrays of prepared operands, so that building the values stays out
// of the figures. A Case selects everything: operands() hands out its arrays, entryOf() the
// operator's entry, and switchOp() uses it where a type pair alone does not name the operation.
// run() passes the same Variants to the entry or to switchOp(), while dec128() passes the decimal
// copies of the same numbers to one of the external loops. The operands and the environment are
// built once, on first use, and shared by the benchmarks that follow.
void dec128Pack(unsigned __int128 coef, int exp, int negative, void* out);
// Each loop gets whole arrays of n elements, so the timed code makes one call per pass here,
// against one call per element for the entries and the switch.
void dec128AddLoop(const void* a, const void* b, void* r, size_t n);
void dec128DivLoop(const void* a, const void* b, void* r, size_t n);
void dec128MulLoop(const void* a, const void* b, void* r, size_t n);
}

namespace {

using Entry = CodResult (*)(VariantEnv*, Variant*, Variant*, Variant*);

// Operands per pass; one benchmark iteration performs this many operations.
constexpr size_t kCount = 4096;

// Storage for one _Decimal128 as plain bytes, with the 16-byte size and alignment of that type, so
// this file need not use the type itself.
struct alignas(16) Dec128 {
    unsigned char bytes[16];
};

// The values index the vector in operands() and are added to the random seed. kCaseCount must stay
// last, and a case inserted in the middle changes the operands of those after it.
enum Case {
    kIntAddInt,
    kIntAddNumber,
    kNumberAddNumber,
    kNumberDivNumber,
    kDateAddInt,
    kNumberMulNumber,
    kNumberModNumber,
    kBigintMulBigint,
    kUbigintMulUbigint,
    kDateSubDate,
    kBigintAndBigint,
    kBigintOrBigint,
    kBigintXorBigint,
    kCaseCount
};

// The entry each case measures.
Entry entryOf(Case c)
{
    switch (c) {
        case kNumberDivNumber: return varDiv;
        case kNumberMulNumber:
        case kBigintMulBigint:
        case kUbigintMulUbigint: return varMul;
        case kNumberModNumber: return varMod;
        case kDateSubDate: return varSub;
        case kBigintAndBigint: return varAnd;
        case kBigintOrBigint: return varOr;
        case kBigintXorBigint: return varXor;
        // Takes the four additions; a new case with another operator needs its own line above.
        default: return varAdd;
    }
}

// The inputs a and b and the results r of one case, with da, db and dr as their decimal
// counterparts. The decimal inputs are filled for the cases that call number(); the others leave
// them zeroed.
struct Operands {
    std::vector<Variant> a, b, r;
    std::vector<Dec128> da, db, dr;

    explicit Operands(Case c) : a(kCount), b(kCount), r(kCount), da(kCount), db(kCount), dr(kCount)
    {
        // A fixed seed for each case gives the same operands in every run, so figures of separate
        // runs can be compared.
        std::mt19937_64 rng(2024 + c);
        auto integer = [&rng](Variant& v, Dec128* d) {
            // Uniform from -1000000 to 1000000: the remainder lies in 0 to 2000000 before the
            // shift.
            const CodInt32 x = static_cast<CodInt32>(rng() % 2000001) - 1000000;
            v = Variant{};
            v.type = DTYPE_INTEGER;
            v.vInt32 = x;
            if (d != nullptr) {
                // The decimal takes magnitude and sign apart: -5 is packed as coefficient 5 with
                // the negative flag set.
                dec128Pack(static_cast<unsigned __int128>(x < 0 ? -static_cast<CodInt64>(x) : x), 0, x < 0, d);
            }
        };
        // integral NUMBERs for the sums (the fast path's shape), up to 34 digits with a fraction
        // for the quotients (so _Decimal128 holds them exactly)
        auto number = [&rng, c](Variant& v, Dec128& d) {
            const bool wide = c == kNumberDivNumber || c == kNumberModNumber;
            // Two factors of up to 18 digits give a product of up to 36.
            const int digits = wide ? 1 + static_cast<int>(rng() % 34) : 1 + static_cast<int>(rng() % 18);
            unsigned __int128 limit = 1;
            // Ends as 10 to the power of digits. The largest, 10^34, still fits in 128 bits.
            for (int i = 0; i < digits; i++) {
                limit *= 10;
            }
            // Two 64-bit draws form one 128-bit value, and the remainder cuts it to the chosen
            // length: with digits = 3 it lies in 0 to 999.
            unsigned __int128 coef = ((static_cast<unsigned __int128>(rng()) << 64) | rng()) % limit;
            // No operand may be 0, because b serves as the divisor in the quotient and remainder
            // cases.
            coef = coef == 0 ? 7 : coef;
            // Quotients, remainders and products get exponents from -5 to 5; the sums keep 0,
            // which makes their operands integers.
            const int exp = wide || c == kNumberMulNumber ? static_cast<int>(rng() % 11) - 5 : 0;
            const int negative = static_cast<int>(rng() & 1);
            v = Variant{};
            v.type = DTYPE_NUMBER;
            // The low 64 bits go to the first word and the rest to the second, which stays 0 for
            // up to 18 digits since 10^18 is below 2^64.
            v.vNumber.value.item64[0] = static_cast<CodUint64>(coef);
            v.vNumber.value.item64[1] = static_cast<CodUint64>(coef >> 64);
            v.vNumber.sign = static_cast<CodInt8>(negative);
            v.vNumber.exp = static_cast<CodInt16>(exp);
            // Packs the same coefficient, exponent and sign, so both sides compute on the same
            // number.
            dec128Pack(coef, exp, negative, &d);
        };
        for (size_t i = 0; i < kCount; i++) {
            switch (c) {
                case kIntAddInt:
                    // No decimal copy, as this case has no _Decimal128 benchmark.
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
                case kNumberMulNumber:
                case kNumberModNumber:
                    number(a[i], da[i]);
                    number(b[i], db[i]);
                    break;
                case kBigintMulBigint:
                case kBigintAndBigint:
                case kBigintOrBigint:
                case kBigintXorBigint:
                case kUbigintMulUbigint: {
                    const bool u = c == kUbigintMulUbigint;
                    for (Variant* v : {&a[i], &b[i]}) {
                        *v = Variant{};
                        // A shift of 31 leaves values below 2^33 and a shift of 33 values below
                        // 2^31. Two shifts that add up to 64 or more therefore cannot overflow,
                        // while two of 31 can come close to 2^66.
                        v->type = u ? DTYPE_UBIGINT : DTYPE_BIGINT;
                        // products around 2^64: about half of the unsigned ones overflow
                        v->vUint64 = u ? rng() >> (31 + rng() % 3) : rng();
                    }
                    break;
                }
                case kDateSubDate:
                    for (Variant* v : {&a[i], &b[i]}) {
                        *v = Variant{};
                        v->type = DTYPE_DATE;
                        // A day from 0 to 19999 plus a whole second of that day, in microseconds.
                        // With no fraction present, secondOf() returns such a value unchanged.
                        v->vDate = static_cast<CodDate>(rng() % 20000) * 86400000000LL +
                                   static_cast<CodDate>(rng() % 86400) * 1000000LL;
                    }
                    break;
                // Only the bound of the enumeration; operands() stops before it.
                case kCaseCount:
                    break;
                case kDateAddInt:
                    a[i] = Variant{};
                    a[i].type = DTYPE_DATE;
                    // The time of day is fixed at 12345 seconds, which is 03:25:45.
                    a[i].vDate = static_cast<CodDate>(rng() % 20000) * 86400000000LL + 12345000000LL;
                    b[i] = Variant{};
                    b[i].type = DTYPE_INTEGER;
                    // Moves the date by -500 to 499 days.
                    b[i].vInt32 = static_cast<CodInt32>(rng() % 1000) - 500;
                    break;
            }
        }
    }
};

Operands& operands(Case c)
{
    // The first call builds the arrays of every case, whichever benchmark runs first. Callers
    // fetch them before their timed loop, so this cost is not measured.
    static std::vector<Operands> ops = [] {
        std::vector<Operands> all;
        for (int c = 0; c < kCaseCount; c++) {
            // Appended in the order of the enumeration, which is what lets ops[c] find the
            // operands of case c.
            all.emplace_back(static_cast<Case>(c));
        }
        return all;
    }();
    return ops[c];
}

varbench::Env& env()
{
    static varbench::Env e;
    return e;
}

// A DATE cut to the second from the day origin on, in 64 bits (as the operators cut it).
inline CodDate secondOf(CodDate v)
{
    // The remainder of a negative value is negative in C++, so a second is added and the remainder
    // taken again, giving 0 to 999999. For v = -1 that is 999999.
    const CodInt64 rem = (v % 1000000 + 1000000) % 1000000;
    // From the origin on the fraction is dropped downwards: 1500000 becomes 1000000 and -1500000
    // becomes -2000000. Before the origin a fraction moves the value up to the next full second.
    return v < -210866803200000000LL && rem != 0 ? v + (1000000 - rem) : v - rem;
}

// The same work without the tables: a switch on the pair, the result's type written by hand.
// Called, not inlined into the loop, as an evaluator of expressions would call it.
__attribute__((noinline)) CodResult switchOp(VariantEnv* e, Case c, const Variant* x, const Variant* y, Variant* r)
{
    // A null on either side gives a null result of the left operand's type and counts as success.
    if (x->isNull || y->isNull) {
        r->vInt64 = 0;
        r->type = x->type;
        r->isNull = COD_TRUE;
        return 0;
    }
    r->isNull = COD_FALSE;
    // Packs both type ids into one key, left operand in the high part, so the order matters:
    // INTEGER with NUMBER has a case, NUMBER with INTEGER goes to the default.
    switch ((static_cast<unsigned>(x->type) << 8) | y->type) {
        case (DTYPE_INTEGER << 8) | DTYPE_INTEGER:
            // Widened before the addition, so two 32-bit values cannot overflow: 2147483647 + 1
            // gives 2147483648.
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
            // Four operations share this pair of types, so the case decides; both sums of NUMBERs
            // and anything unlisted add.
            switch (c) {
                case kNumberDivNumber: return codNumberDiv(&x->vNumber, &y->vNumber, &r->vNumber);
                case kNumberMulNumber: return codNumberMul(&x->vNumber, &y->vNumber, &r->vNumber);
                case kNumberModNumber: return codNumberMod(&x->vNumber, &y->vNumber, &r->vNumber);
                default: return codNumberAdd(&x->vNumber, &y->vNumber, &r->vNumber);
            }
        case (DTYPE_BIGINT << 8) | DTYPE_BIGINT: {
            // With this setting the product is computed as a NUMBER and does not wrap.
            if (c == kBigintMulBigint && e->promoteNumber) {
                CodNumber p;
                CodNumber q;
                codNumberFromInt64(&p, x->vInt64);
                codNumberFromInt64(&q, y->vInt64);
                r->type = DTYPE_NUMBER;
                return codNumberMul(&p, &q, &r->vNumber);
            }
            // Unsigned arithmetic wraps by definition, where signed overflow would be undefined.
            // The bits are the same: -1 * 2 becomes (2^64 - 1) * 2, which wraps to 2^64 - 2 and
            // reads as -2.
            const CodUint64 p = x->vUint64, q = y->vUint64;
            r->vUint64 = c == kBigintMulBigint   ? p * q
                         : c == kBigintAndBigint ? (p & q)
                         : c == kBigintOrBigint  ? (p | q)
                                                 : (p ^ q);
            r->type = DTYPE_BIGINT;
            return 0;
        }
        case (DTYPE_UBIGINT << 8) | DTYPE_UBIGINT:
            r->type = DTYPE_UBIGINT;
            // The builtin returns true when the product does not fit, as for 2^32 * 2^32, and
            // still stores the wrapped value in r; callers must go by the return code.
            if (__builtin_mul_overflow(x->vUint64, y->vUint64, &r->vUint64)) {
                COD_RAISE(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
                return -1;
            }
            return 0;
        case (DTYPE_DATE << 8) | DTYPE_DATE: {
            const CodDate p = secondOf(x->vDate);
            const CodDate q = secondOf(y->vDate);
            CodNumber us;
            CodNumber day;
            // The difference in microseconds divided by the length of a day: 36 hours apart gives
            // 129600000000 / 86400000000 = 1.5.
            codNumberFromInt64(&us, p - q);
            codNumberFromInt64(&day, 86400000000LL);
            r->type = DTYPE_NUMBER;
            return codNumberDiv(&us, &day, &r->vNumber);
        }
        case (DTYPE_DATE << 8) | DTYPE_INTEGER: {
            // Works on a copy, so x stays unchanged for the next pass and r receives a date only
            // on success.
            CodDate d = secondOf(x->vDate);
            if (codDateIncrease(&d, y->vInt32, e->enableZeroDate, e->enableZeroInDate) != 0) {
                return -1;
            }
            r->vDate = d;
            r->type = DTYPE_DATE;
            return 0;
        }
        // A pair without a case returns here at once, so a new benchmark needs its pair listed
        // above.
        default:
            return -1;
    }
}

// UseEntry is settled at compile time, so the timed loop carries no branch for choosing between
// the two sides.
template <bool UseEntry>
void run(benchmark::State& state, Case c)
{
    Operands& ops = operands(c);
    VariantEnv* e = &env().env;
    const Entry entry = entryOf(c);
    for (auto _ : state) {
        for (size_t i = 0; i < kCount; i++) {
            if constexpr (UseEntry) {
                entry(e, &ops.a[i], &ops.b[i], &ops.r[i]);
            } else {
                switchOp(e, c, &ops.a[i], &ops.b[i], &ops.r[i]);
            }
        }
        // Makes the results count as used and memory as changed, so the compiler cannot drop the
        // stores into r or merge passes.
        benchmark::DoNotOptimize(ops.r.data());
        benchmark::ClobberMemory();
    }
    // Counts operations, not passes: 1000 iterations report 4096000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void oper(benchmark::State& state, Case c)
{
    run<true>(state, c);
}

void handSwitch(benchmark::State& state, Case c)
{
    run<false>(state, c);
}

// Needs a case whose decimal inputs are filled, and a loop that matches its operation, since the
// case selects only the operands here.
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

// The last argument selects operands and operation together, so both lines of a pair must pass the
// same case. Name() replaces the default name, which would be oper/Oper_IntAddInt.
BENCHMARK_CAPTURE(oper, Oper_IntAddInt, kIntAddInt)->Name("BM_Oper_IntAddInt");
BENCHMARK_CAPTURE(handSwitch, Switch_IntAddInt, kIntAddInt)->Name("BM_Switch_IntAddInt");
BENCHMARK_CAPTURE(oper, Oper_IntAddNumber, kIntAddNumber)->Name("BM_Oper_IntAddNumber");
BENCHMARK_CAPTURE(handSwitch, Switch_IntAddNumber, kIntAddNumber)->Name("BM_Switch_IntAddNumber");
// The integer operands were packed as decimals too, so the loop for sums serves this mixed case as
// well.
BENCHMARK_CAPTURE(dec128, Dec128_IntAddNumber, kIntAddNumber, dec128AddLoop)->Name("BM_Dec128_IntAddNumber");
BENCHMARK_CAPTURE(oper, Oper_NumberAddNumber, kNumberAddNumber)->Name("BM_Oper_NumberAddNumber");
BENCHMARK_CAPTURE(handSwitch, Switch_NumberAddNumber, kNumberAddNumber)->Name("BM_Switch_NumberAddNumber");
BENCHMARK_CAPTURE(dec128, Dec128_NumberAddNumber, kNumberAddNumber, dec128AddLoop)->Name("BM_Dec128_NumberAddNumber");
BENCHMARK_CAPTURE(oper, Oper_NumberDivNumber, kNumberDivNumber)->Name("BM_Oper_NumberDivNumber");
BENCHMARK_CAPTURE(handSwitch, Switch_NumberDivNumber, kNumberDivNumber)->Name("BM_Switch_NumberDivNumber");
BENCHMARK_CAPTURE(dec128, Dec128_NumberDivNumber, kNumberDivNumber, dec128DivLoop)->Name("BM_Dec128_NumberDivNumber");
BENCHMARK_CAPTURE(oper, Oper_DateAddInt, kDateAddInt)->Name("BM_Oper_DateAddInt");
BENCHMARK_CAPTURE(handSwitch, Switch_DateAddInt, kDateAddInt)->Name("BM_Switch_DateAddInt");
BENCHMARK_CAPTURE(oper, Oper_NumberMulNumber, kNumberMulNumber)->Name("BM_Oper_NumberMulNumber");
BENCHMARK_CAPTURE(handSwitch, Switch_NumberMulNumber, kNumberMulNumber)->Name("BM_Switch_NumberMulNumber");
BENCHMARK_CAPTURE(dec128, Dec128_NumberMulNumber, kNumberMulNumber, dec128MulLoop)->Name("BM_Dec128_NumberMulNumber");
BENCHMARK_CAPTURE(oper, Oper_NumberModNumber, kNumberModNumber)->Name("BM_Oper_NumberModNumber");
BENCHMARK_CAPTURE(handSwitch, Switch_NumberModNumber, kNumberModNumber)->Name("BM_Switch_NumberModNumber");
BENCHMARK_CAPTURE(oper, Oper_BigintMulBigint, kBigintMulBigint)->Name("BM_Oper_BigintMulBigint");
BENCHMARK_CAPTURE(handSwitch, Switch_BigintMulBigint, kBigintMulBigint)->Name("BM_Switch_BigintMulBigint");
BENCHMARK_CAPTURE(oper, Oper_UbigintMulUbigint, kUbigintMulUbigint)->Name("BM_Oper_UbigintMulUbigint");
// About half of these calls take the overflow branch, so the figure includes raising the error.
BENCHMARK_CAPTURE(handSwitch, Switch_UbigintMulUbigint, kUbigintMulUbigint)->Name("BM_Switch_UbigintMulUbigint");
BENCHMARK_CAPTURE(oper, Oper_DateSubDate, kDateSubDate)->Name("BM_Oper_DateSubDate");
BENCHMARK_CAPTURE(handSwitch, Switch_DateSubDate, kDateSubDate)->Name("BM_Switch_DateSubDate");
BENCHMARK_CAPTURE(oper, Oper_BigintAndBigint, kBigintAndBigint)->Name("BM_Oper_BigintAndBigint");
BENCHMARK_CAPTURE(handSwitch, Switch_BigintAndBigint, kBigintAndBigint)->Name("BM_Switch_BigintAndBigint");
BENCHMARK_CAPTURE(oper, Oper_BigintOrBigint, kBigintOrBigint)->Name("BM_Oper_BigintOrBigint");
BENCHMARK_CAPTURE(handSwitch, Switch_BigintOrBigint, kBigintOrBigint)->Name("BM_Switch_BigintOrBigint");
BENCHMARK_CAPTURE(oper, Oper_BigintXorBigint, kBigintXorBigint)->Name("BM_Oper_BigintXorBigint");
BENCHMARK_CAPTURE(handSwitch, Switch_BigintXorBigint, kBigintXorBigint)->Name("BM_Switch_BigintXorBigint");
