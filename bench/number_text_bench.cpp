// Number text both ways against the C library on doubles (printf, strtod) and against GCC's
// _Decimal128 text helpers, side by side on the same random values: decimal numbers of 1 to 34
// digits with exponents -20..20 (held exactly by both decimal types) and the nearest doubles.
// Also the FLOAT/DOUBLE scientific text against "%.16E", and TO_CHAR / TO_NUMBER by a model.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "number/oxi_digit_fmt.h"
#include "number/oxi_number.h"
#include "number/oxi_number_text.h"
#include "string/oxi_ascii_number.h"
#include "string/oxi_charset.h"
#include "variant/var_sci_format.h"

extern "C" {
// Times number-to-text and text-to-number conversions over two input sets, values() and
// modelValues(), each built on first use and then shared. The texts to be read are written while
// the sets are built, so the reading benchmarks time parsing alone. Per-value benchmarks pass a
// callable to eachValue, and readTexts adapts that to the CodText readers. The _Decimal128 helpers
// take a whole table per call, so their benchmarks have their own loops.
void dec128Pack(unsigned __int128 coef, int exp, int negative, void* out);
size_t dec128ToTextLoop(const void* a, char* out, size_t stride, size_t n);
void dec128FromTextLoop(const char* texts, const size_t* lens, size_t stride, void* r, size_t n);
}

namespace {

constexpr size_t kCount = 4096;
// A slot must hold the longest text of its table. UTF-16 takes two bytes per character, so a plain
// text may have at most 40 characters for its copy in plain16 to fit.
constexpr size_t kStride = 80;

// The alignment is what _Decimal128 needs, since the C helpers access these bytes through pointers
// to that type.
struct alignas(16) Dec128 {
    unsigned char bytes[16];
};

/* A table of texts, each at i * kStride, with their lengths. */
struct Texts {
    // The vector starts zero-filled, and Values relies on that: a text written without a
    // terminator is still followed by a zero byte in its slot.
    std::vector<char> buf = std::vector<char>(kCount * kStride);
    std::vector<size_t> lens = std::vector<size_t>(kCount);
    char* at(size_t i) { return buf.data() + i * kStride; }
    // The result points into buf and copies nothing, so it is valid only while the table lives.
    // Its length is in bytes, for UTF-16 too.
    CodText text(size_t i) { return CodText{at(i), static_cast<CodUint32>(lens[i]), 0}; }
};

// Index i means the same random value in numbers, decs and the texts made from them. doubles[i] is
// that value converted to binary, so it may be rounded.
struct Values {
    std::vector<CodNumber> numbers = std::vector<CodNumber>(kCount);
    std::vector<Dec128> decs = std::vector<Dec128>(kCount);
    std::vector<double> doubles = std::vector<double>(kCount);
    Texts plain;     // codNumber2Text of the numbers
    Texts plain16;   // the same as UTF-16
    Texts expForm;   // "[-]digitsE[-]exp", the _Decimal128 helper's form
    Texts printf17;  // "%.17g" of the doubles
    Texts toChar;    // TO_CHAR by kModel of values that fit it

    Values()
    {
        std::mt19937_64 rng(2024);
        for (size_t i = 0; i < kCount; i++) {
            int digits = 1 + static_cast<int>(rng() % 34);
            unsigned __int128 limit = 1;
            for (int k = 0; k < digits; k++) {
                // At most 10^34, which is below 2^113, so the coefficient stays inside the field
                // that dec128Pack fills.
                limit *= 10;
            }
            unsigned __int128 c = ((static_cast<unsigned __int128>(rng()) << 64) | rng()) % limit;
            // Replacing zero also keeps a random sign from producing a negative zero.
            c = c == 0 ? 7 : c;
            int exp = static_cast<int>(rng() % 41) - 20;
            int negative = static_cast<int>(rng() & 1);
            CodNumber& n = numbers[i];
            n.value.item64[0] = static_cast<CodUint64>(c);
            n.value.item64[1] = static_cast<CodUint64>(c >> 64);
            n.sign = static_cast<CodInt8>(negative);
            n.unused = 0;
            n.exp = static_cast<CodInt16>(exp);
            dec128Pack(c, exp, negative, &decs[i]);
            codNumberToDouble(&n, &doubles[i]);

            // The text is written straight into its slot; the length is then read back from out.
            CodText out{plain.at(i), 0, 0};
            codNumber2Text(&n, nullptr, nullptr, &out, 64);
            plain.lens[i] = out.len;
            for (CodUint32 k = 0; k < out.len; k++) {
                // Each character becomes its own byte followed by a zero byte, the little-endian
                // UTF-16 form of ASCII: '7' turns into 0x37 0x00.
                plain16.at(i)[2 * k] = out.str[k];
                plain16.at(i)[2 * k + 1] = 0;
            }
            plain16.lens[i] = 2 * out.len;
            // The returned length leaves out the terminator, but the terminator is in the slot,
            // and BM_TextToDoubleStrtod needs it there. Seventeen significant digits are enough to
            // identify any double.
            printf17.lens[i] = static_cast<size_t>(std::snprintf(printf17.at(i), kStride, "%.17g", doubles[i]));
        }
        // Runs after the loop above because it converts the whole decs array in one call.
        dec128ToTextLoop(decs.data(), expForm.buf.data(), kStride, kCount);
        for (size_t i = 0; i < kCount; i++) {
            // The helper returns only the total length and writes no terminator. strlen finds the
            // end because the rest of the slot is still zero from the vector's construction.
            expForm.lens[i] = std::strlen(expForm.at(i));
        }
    }
};

Values& values()
{
    static Values v;
    return v;
}

/* Values that fit kModel, and their TO_CHAR texts. */
const char* const kModel = "S9,999,999,999.99";

struct ModelValues {
    std::vector<CodNumber> numbers = std::vector<CodNumber>(kCount);
    Texts texts;

    ModelValues()
    {
        std::mt19937_64 rng(7);
        CodText model{const_cast<char*>(kModel), static_cast<CodUint32>(std::strlen(kModel)), 0};
        for (size_t i = 0; i < kCount; i++) {
            CodNumber& n = numbers[i];
            // Clears the high word and the unused field, so only the low word, sign and exponent
            // need setting below.
            n = CodNumber{};
            // With exponent -2, the largest coefficient, 999999999999, stands for 9999999999.99.
            // That fills the ten 9s before the point and the two after it in kModel.
            n.value.item64[0] = rng() % 1000000000000ull;  // at most ten integer digits
            n.sign = static_cast<CodInt8>(rng() & 1);
            n.exp = -2;
            CodText out{texts.at(i), 0, 0};
            codNumber2Text(&n, &model, nullptr, &out, 64);
            texts.lens[i] = out.len;
        }
    }
};

ModelValues& modelValues()
{
    static ModelValues v;
    return v;
}

void setItems(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

/* f(i) for every value, as long as the benchmark runs. */
template <typename F>
void eachValue(benchmark::State& state, F&& f)
{
    for (auto _ : state) {
        for (size_t i = 0; i < kCount; i++) {
            // Nothing here hides the work from the optimizer, so f itself must pass its result to
            // DoNotOptimize.
            f(i);
        }
    }
    setItems(state);
}

// ---- number to text ----

/* Each text to its own place in a table, as the _Decimal128 loop writes them. */
void BM_NumberToText(benchmark::State& state)
{
    Values& v = values();
    // Allocated before timing starts, so the loop measures conversion and writes to memory, not
    // allocation.
    Texts texts;
    eachValue(state, [&](size_t i) {
        CodText out{texts.at(i), 0, 0};
        codNumber2Text(&v.numbers[i], nullptr, nullptr, &out, 64);
        benchmark::DoNotOptimize(out.len);
    });
    benchmark::DoNotOptimize(texts.buf.data());
}
BENCHMARK(BM_NumberToText);

void BM_NumberToTextWidth10(benchmark::State& state)
{
    Values& v = values();
    // Each text overwrites the last one in this small buffer, whereas BM_NumberToText walks a
    // table of 4096 * 80 = 327680 bytes. The two therefore differ in memory touched as well as in
    // format.
    char buf[80];
    eachValue(state, [&](size_t i) {
        CodText out{buf, 0, 0};
        codNumber2TextSciFormat(&v.numbers[i], &out, 10, COD_FALSE, ASCII);
        benchmark::DoNotOptimize(out.len);
    });
}
BENCHMARK(BM_NumberToTextWidth10);

void BM_Dec128ToText(benchmark::State& state)
{
    Values& v = values();
    Texts out;
    for (auto _ : state) {
        // One call converts the whole table, so the loop over values runs in C, and the returned
        // total length keeps the result in use.
        benchmark::DoNotOptimize(dec128ToTextLoop(v.decs.data(), out.buf.data(), kStride, kCount));
        benchmark::ClobberMemory();
    }
    setItems(state);
}
BENCHMARK(BM_Dec128ToText);

void BM_DoubleToTextPrintf17g(benchmark::State& state)
{
    Values& v = values();
    char buf[80];
    eachValue(state, [&](size_t i) { benchmark::DoNotOptimize(std::snprintf(buf, sizeof(buf), "%.17g", v.doubles[i])); });
}
BENCHMARK(BM_DoubleToTextPrintf17g);

void BM_DoubleToSciText(benchmark::State& state)
{
    Values& v = values();
    char buf[80];
    eachValue(state, [&](size_t i) { benchmark::DoNotOptimize(varConvSciFormatDouble(buf, 32, v.doubles[i], ASCII)); });
}
BENCHMARK(BM_DoubleToSciText);

void BM_DoubleToSciPrintf16E(benchmark::State& state)
{
    Values& v = values();
    char buf[80];
    // One digit before the point and sixteen after it make 17 significant digits, the same
    // precision as "%.17g".
    eachValue(state, [&](size_t i) { benchmark::DoNotOptimize(std::snprintf(buf, sizeof(buf), "%.16E", v.doubles[i])); });
}
BENCHMARK(BM_DoubleToSciPrintf16E);

// ---- text to number ----

/* A text reader over every text of a table. */
template <typename T, CodResult (*Read)(const CodText*, T*)>
void readTexts(benchmark::State& state, Texts& texts)
{
    T value;
    eachValue(state, [&](size_t i) {
        // The descriptor is rebuilt for each read from the stored pointer and length, so no text
        // is copied inside the timed loop.
        CodText t = texts.text(i);
        Read(&t, &value);
        benchmark::DoNotOptimize(value);
    });
}

void BM_TextToNumber(benchmark::State& state)
{
    readTexts<CodNumber, asciiNumberFromText>(state, values().plain);
}
BENCHMARK(BM_TextToNumber);

void BM_TextToNumberUtf16(benchmark::State& state)
{
    // The lengths in plain16 are byte counts, twice the number of characters.
    readTexts<CodNumber, utf16NumberFromText>(state, values().plain16);
}
BENCHMARK(BM_TextToNumberUtf16);

void BM_ExpTextToNumber(benchmark::State& state)
{
    // Reads the same texts as BM_ExpTextToDec128, so those two can be compared directly;
    // BM_TextToNumber uses the same reader on the plain form.
    readTexts<CodNumber, asciiNumberFromText>(state, values().expForm);
}
BENCHMARK(BM_ExpTextToNumber);

void BM_ExpTextToDec128(benchmark::State& state)
{
    Values& v = values();
    // A separate output array leaves the shared decs untouched for the other benchmarks.
    std::vector<Dec128> out(kCount);
    for (auto _ : state) {
        dec128FromTextLoop(v.expForm.buf.data(), v.expForm.lens.data(), kStride, out.data(), kCount);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setItems(state);
}
BENCHMARK(BM_ExpTextToDec128);

void BM_TextToDouble(benchmark::State& state)
{
    readTexts<CodDouble, asciiDoubleFromText>(state, values().printf17);
}
BENCHMARK(BM_TextToDouble);

void BM_TextToDoubleStrtod(benchmark::State& state)
{
    Values& v = values();
    // strtod gets no length and stops at the terminator snprintf left, while asciiDoubleFromText
    // is given the length in a CodText.
    eachValue(state, [&](size_t i) { benchmark::DoNotOptimize(std::strtod(v.printf17.at(i), nullptr)); });
}
BENCHMARK(BM_TextToDoubleStrtod);

// ---- format models ----

CodText modelText()
{
    // The cast only satisfies the field's type: the text is a string literal and must not be
    // written through this pointer. Having static storage, it outlives the returned descriptor.
    return CodText{const_cast<char*>(kModel), static_cast<CodUint32>(std::strlen(kModel)), 0};
}

void BM_ToChar(benchmark::State& state)
{
    ModelValues& v = modelValues();
    CodText model = modelText();
    char buf[80];
    eachValue(state, [&](size_t i) {
        CodText out{buf, 0, 0};
        codNumber2Text(&v.numbers[i], &model, nullptr, &out, 64);
        benchmark::DoNotOptimize(out.len);
    });
}
BENCHMARK(BM_ToChar);

void BM_ToNumber(benchmark::State& state)
{
    ModelValues& v = modelValues();
    CodText model = modelText();
    // An untimed pass first checks that each text is accepted, so the timed loop can ignore the
    // result code. It tests acceptance only and does not compare the number read with the
    // original. On a refusal the benchmark reports an error and returns before timing.
    for (size_t i = 0; i < kCount; i++) {
        CodText t = v.texts.text(i);
        CodNumber n;
        if (asciiNumberFromTextByFormat(&t, &model, nullptr, &n) != 0) {
            state.SkipWithError("TO_NUMBER refused what TO_CHAR wrote");
            return;
        }
    }
    CodNumber n;
    eachValue(state, [&](size_t i) {
        CodText t = v.texts.text(i);
        asciiNumberFromTextByFormat(&t, &model, nullptr, &n);
        benchmark::DoNotOptimize(n);
    });
}
BENCHMARK(BM_ToNumber);

}  // namespace
