// External-procedure buffers over 4096 arguments: indexing the input, reading every argument as
// an integer or a text, writing every value as an output entry (each round of outputs starts with
// an init, whose own figure is beside it). Beside them a plain loop that
// walks the same buffer and copies each argument's data, the floor any reader pays. Goal: each
// qep figure at least 0.5 of the plain loop's rate per argument.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qacli.h"
#include "variant/var_defs.h"

namespace {

// Builds one packed argument buffer and times ways of walking it, reading it through a handler and
// writing outputs. Buffers owns the input, the output and the handler, and its init() must run
// before any get or output call. The reading cases call it once ahead of the loop, the output
// cases at the start of every round. All cases report through perArg, so their rates compare
// directly.
constexpr int kArgs = 4096;

// Layout: a 4-byte head with count and charset, then for each argument a type byte, a 2-byte
// length and the data, unaligned. A BIGINT entry takes 1 + 2 + 8 = 11 bytes, so that input is 4 +
// 4096 * 11 = 45060 bytes.
std::vector<char> buildInput(bool text)
{
    std::vector<char> b(4);
    CodUint16 count = kArgs;
    CodUint16 charset = 2;
    memcpy(b.data(), &count, 2);
    memcpy(b.data() + 2, &charset, 2);
    for (int i = 0; i < kArgs; i++) {
        std::string data;
        CodUint8 type;
        if (text) {
            type = DTYPE_VARCHAR;
            data = "value-" + std::to_string(i);
        } else {
            type = DTYPE_BIGINT;
            // The LL suffix matters: from i = 2148 on, the product no longer fits a 32-bit int.
            CodInt64 v = i * 1000003LL;
            data.assign(reinterpret_cast<const char*>(&v), 8);
        }
        CodUint16 len = static_cast<CodUint16>(data.size());
        b.push_back(static_cast<char>(type));
        b.insert(b.end(), reinterpret_cast<const char*>(&len), reinterpret_cast<const char*>(&len) + 2);
        b.insert(b.end(), data.begin(), data.end());
    }
    return b;
}

struct Buffers {
    std::vector<char> in;
    // 32 bytes an argument, 131074 in all; the longest value written is a text of 10 characters.
    std::vector<char> out = std::vector<char>(2 + kArgs * 32);
    std::unique_ptr<QepHandler> h = std::make_unique<QepHandler>();
    explicit Buffers(bool text) : in(buildInput(text)) {}
    void init()
    {
        qepInitHandler(h.get(), in.data(), static_cast<QacUint32>(in.size()), out.data(),
                       static_cast<QacUint32>(out.size()));
    }
};

void perArg(benchmark::State& state)
{
    // Counts arguments, not rounds: 100 iterations report 409600 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kArgs);
}

void BM_Qep_PlainWalkCopy(benchmark::State& state)
{
    // Arg(0) selects BIGINT input, Arg(1) text.
    Buffers b(state.range(0) != 0);
    // The input's size is enough for the copy, which leaves out the head and the 3 bytes before
    // each value.
    std::vector<char> copy(b.in.size());
    for (auto _ : state) {
        CodUint16 count;
        memcpy(&count, b.in.data(), 2);
        // Starts behind the head. For the first BIGINT the length is at 5 and the data at 7, and
        // the next entry begins at 4 + 3 + 8 = 15.
        size_t off = 4;
        size_t to = 0;
        for (int i = 0; i < count; i++) {
            CodUint16 len;
            memcpy(&len, b.in.data() + off + 1, 2);
            memcpy(copy.data() + to, b.in.data() + off + 3, len);
            to += len;
            off += 3 + len;
        }
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so it can't drop the copies.
        benchmark::ClobberMemory();
    }
    perArg(state);
}
BENCHMARK(BM_Qep_PlainWalkCopy)->Arg(0)->Arg(1);

void BM_Qep_InitHandler(benchmark::State& state)
{
    Buffers b(state.range(0) != 0);
    for (auto _ : state) {
        b.init();
        benchmark::DoNotOptimize(b.h->argCount);
    }
    perArg(state);
}
BENCHMARK(BM_Qep_InitHandler)->Arg(0)->Arg(1);

void BM_Qep_GetInt64(benchmark::State& state)
{
    Buffers b(false);
    b.init();
    for (auto _ : state) {
        CodInt64 sum = 0;
        for (int i = 0; i < kArgs; i++) {
            CodInt64 v;
            qepGetInt64(b.h.get(), i, &v, nullptr);
            // Summing gives every value a use, and one result to keep alive after the loop.
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    perArg(state);
}
BENCHMARK(BM_Qep_GetInt64);

void BM_Qep_GetString(benchmark::State& state)
{
    Buffers b(true);
    char s[64];
    b.init();
    for (auto _ : state) {
        for (int i = 0; i < kArgs; i++) {
            QacInt32 len;
            // The longest text, "value-4095", has 10 characters, so the 64-byte buffer holds each
            // one whole.
            qepGetString(b.h.get(), i, s, sizeof(s), &len);
            benchmark::DoNotOptimize(s);
        }
    }
    perArg(state);
}
BENCHMARK(BM_Qep_GetString);

void BM_Qep_OutputInt64(benchmark::State& state)
{
    Buffers b(false);
    for (auto _ : state) {
        b.init();
        for (int i = 0; i < kArgs; i++) {
            qepOutputInt64(b.h.get(), i, i);
        }
        benchmark::DoNotOptimize(b.out.data());
    }
    perArg(state);
}
BENCHMARK(BM_Qep_OutputInt64);

void BM_Qep_OutputString(benchmark::State& state)
{
    // BIGINT input here too, so init costs the same in both output cases and their difference lies
    // in the output calls.
    Buffers b(false);
    for (auto _ : state) {
        b.init();
        for (int i = 0; i < kArgs; i++) {
            qepOutputString(b.h.get(), i, "value-1234");
        }
        benchmark::DoNotOptimize(b.out.data());
    }
    perArg(state);
}
BENCHMARK(BM_Qep_OutputString);

}  // namespace
