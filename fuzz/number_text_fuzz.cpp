// Number text and format models on arbitrary bytes. The first byte picks what is fed:
//   0: number text - the single-byte and UTF-16 readers agree; a number read is written back in
//      full and in a width, and reads back equal; a fraction's full form equals its width form;
//      its stored form decodes to it.
//   1: a format model and a text (split by the second byte) - verification, compilation, TO_CHAR
//      and TO_NUMBER never crash, the two TO_NUMBER members agree, and what TO_CHAR writes by a
//      verified model TO_NUMBER reads back.
//   2: two stored forms - the byte comparison equals the comparison of the decoded numbers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error/oxi_error_base.h"
#include "number/oxi_digit_fmt.h"
#include "number/oxi_number.h"
#include "number/oxi_number_data.h"
#include "number/oxi_number_text.h"
#include "string/oxi_ascii_number.h"
#include "string/oxi_charset.h"

namespace {

// Names the broken invariant before stopping, so that a crash report says which one.
#define check(ok)                                                                          \
    do {                                                                                   \
        if (!(ok)) {                                                                       \
            fprintf(stderr, "invariant broken at line %d: %s\n", __LINE__, #ok);          \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

// Puts a zero byte after each byte, so "12" becomes 31 00 32 00, low byte first. A byte from 0x80
// up turns into the code unit of the same value instead of being decoded from a charset.
std::string widen(const std::string& s)
{
    std::string w;
    for (unsigned char c : s) {
        w += static_cast<char>(c);
        w += '\0';
    }
    return w;
}

// The result points into the string's own storage, so the string must outlive it and stay
// unchanged. That is why callers keep each widened text in a named variable.
CodText textOf(const std::string& s)
{
    return CodText{const_cast<char*>(s.data()), static_cast<CodUint32>(s.size()), 0};
}

// Compares bytes, not values, so it is stricter than codNumberCompare. Numbers compared here start
// as {}, or bytes that a reader leaves unset could differ.
bool sameNumber(const CodNumber& a, const CodNumber& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Feeds the same text to each single-byte reader and its UTF-16 twin, then takes a text that reads
// as a number through the writers and the stored form.
void numberText(const std::string& s)
{
    std::string w = widen(s);
    CodText t = textOf(s);
    CodText wt = textOf(w);
    CodNumber a{};
    CodNumber b{};
    CodResult ra = asciiNumberFromText(&t, &a);
    CodError ea = codGetErrorCode();
    codCleanError();
    CodResult rb = utf16NumberFromText(&wt, &b);
    // The first error code was saved and cleared before the second call, so the code compared here
    // belongs to the UTF-16 reader alone. The numbers count only when both succeeded.
    check(ra == rb && ea == codGetErrorCode() && (ra != 0 || sameNumber(a, b)));
    codCleanError();
    for (CodBool frac : {COD_FALSE, COD_TRUE}) {
        ra = asciiNumberFromTruncText(&t, &a, frac);
        rb = utf16NumberFromTruncText(&wt, &b, frac);
        check(ra == rb && (ra != 0 || sameNumber(a, b)));
        codCleanError();
    }
    double da = 0;
    double db = 0;
    ra = asciiDoubleFromText(&t, &da);
    rb = utf16DoubleFromText(&wt, &db);
    // Comparing the bits also tells 0.0 from -0.0, which == would not.
    check(ra == rb && (ra != 0 || std::memcmp(&da, &db, sizeof(da)) == 0));
    CodUint64 ua;
    CodUint64 ub;
    for (CodBool strict : {COD_FALSE, COD_TRUE}) {
        ra = asciiText2Uint64(&t, &ua, strict);
        codCleanError();
        // A text of 21 bytes or more goes through the single-byte reader only, and its result is
        // not compared.
        if (s.size() <= 20) {
            rb = utf16Text2Uint64(&wt, &ub, strict);
            bool ascii = true;
            for (unsigned char c : s) {
                ascii = ascii && c < 0x80;
            }
            // Agreement is demanded for pure ASCII only, because a widened high byte need not be
            // the same character to both readers.
            check(!ascii || (ra == rb && (ra != 0 || ua == ub)));
        }
        codCleanError();
    }
    CodBool ba;
    CodBool bb;
    ra = asciiBoolFromBoolText(&t, &ba);
    rb = utf16BoolFromBoolText(&wt, &bb);
    check(ra == rb && (ra != 0 || ba == bb));
    codCleanError();

    // Reads the text again because the truncating readers above have overwritten a. Everything
    // below relies on a holding the plain, successful reading.
    if (asciiNumberFromText(&t, &a) != 0) {
        codCleanError();
        return;
    }
    char buf[160];
    CodText out{buf, 0, 0};
    check(codNumber2Text(&a, nullptr, nullptr, &out, 64) == 0 && out.len <= 64);
    CodNumber back;
    // Compared by value, as back was not initialised and its bytes need not match those of a.
    check(asciiNumberFromText(&out, &back) == 0 && codNumberCompare(&a, &back) == 0);
    // The width comes from the length of the input and runs from 0 to 69: a text of 75 bytes gives
    // 5. A narrow width may lose digits, so only the length is checked and nothing is read back.
    CodUint32 width = static_cast<CodUint32>(s.size() % 70);
    // The full form of a fraction is the width form at the same length, whichever path wrote it.
    check(codNumber2Text(&a, nullptr, nullptr, &out, width) == 0 && out.len <= width);
    // Limited to a nonzero coefficient with a negative exponent, for example 5 with exponent -2
    // for 0.05.
    if (a.exp < 0 && (a.value.item64[0] | a.value.item64[1]) != 0) {
        char general[160];
        CodText g{general, 0, 0};
        check(codNumber2TextSciFormat(&a, &g, width, COD_FALSE, ASCII) == 0);
        // Needs out as the width call left it, so this must come before the next call, which
        // writes over out.
        check(g.len == out.len && std::memcmp(g.str, out.str, g.len) == 0);
    }
    check(codNumber2TextSciFormat(&a, &out, width, s.size() % 3 == 0 ? COD_TRUE : COD_FALSE, ASCII) == 0);
    check(out.len <= width);
    CodUint8 stored[COD_NUMBER_DATA_MAX_SIZE];
    CodBytes bytes{stored, 0, 0};
    codEncodeNumber(&a, &bytes);
    check(codDecodeNumber(&bytes, &back) == 0 && codNumberCompare(&a, &back) == 0);
    codCleanError();
}

// Runs one model through both character widths, reads the input text by it, then writes fixed
// numbers with it and reads them back.
void formatModel(const std::string& model, const std::string& text)
{
    CodText m = textOf(model);
    CodUint32 size = 0;
    bool verified = asciiVerifyDigitTypeFmt(&m, &size) == 0;
    codCleanError();
    std::string wm = widen(model);
    CodText wmt = textOf(wm);
    CodUint32 wsize = 0;
    // The sizes are compared only for a model that verifies; a refused one need not set them.
    check(verified == (utf16VerifyDigitTypeFmt(&wmt, &wsize) == 0) && (!verified || size == wsize));
    codCleanError();
    DigitFmt f;
    // On failure f may be unset, so the loop below tests compiled before it looks at the digit
    // counts.
    bool compiled = asciiGenerateDigitFmt(&m, &f) == 0;
    codCleanError();

    CodText t = textOf(text);
    std::string wt = widen(text);
    CodText wtt = textOf(wt);
    CodNumber a{};
    CodNumber b{};
    // Called even when the model failed verification, since a bad model must be refused the same
    // way by both members.
    CodResult ra = asciiNumberFromTextByFormat(&t, &m, nullptr, &a);
    CodError ea = codGetErrorCode();
    codCleanError();
    CodResult rb = utf16NumberFromTextByFormat(&wtt, &wmt, nullptr, &b);
    check(ra == rb && ea == codGetErrorCode() && (ra != 0 || sameNumber(a, b)));
    codCleanError();

    const char* values[] = {"0", "5", "-5", "1234.5678", "-0.001", "99999999", "1e-20", "123456789012345678901234567890"};
    for (const char* v : values) {
        std::string vs = v;
        CodText vt = textOf(vs);
        CodNumber n;
        check(asciiNumberFromText(&vt, &n) == 0);
        char buf[96];
        CodText out{buf, 0, 0};
        // A value that the model cannot write is no failure here; its error is cleared so that it
        // does not reach the next value.
        if (codNumber2Text(&n, &m, nullptr, &out, 80) != 0) {
            codCleanError();
            continue;
        }
        check(out.len <= 80);
        bool hashes = std::memchr(out.str, '#', out.len) != nullptr;
        CodUint32 blanks = 0;
        // Leading blanks do not count towards the reading limit: 65 characters with 5 blanks in
        // front count as 60.
        while (blanks < out.len && out.str[blanks] == ' ') {
            blanks++;
        }
        // TO_NUMBER reads at most 63 characters; TO_CHAR may write 64.
        if (!verified || !compiled || hashes || f.numDigitBeforePeriod + f.numDigitAfterPeriod == 0 ||
            out.len - blanks >= DIGIT_FMT_TEXT_SIZE) {
            continue;
        }
        CodNumber rounded = n;
        // The model drops fraction digits beyond its own, so the expected value is rounded the
        // same way. With two digits after the period, 1234.5678 (exponent -4) is expected back as
        // 1234.57.
        if ((n.value.item64[0] | n.value.item64[1]) != 0 && -n.exp > f.numDigitAfterPeriod) {
            check(codNumberRound(&rounded, 38, f.numDigitAfterPeriod) == 0);
        }
        CodNumber back;
        check(asciiNumberFromTextByFormat(&out, &m, nullptr, &back) == 0);
        check(codNumberCompare(&back, &rounded) == 0);
    }
    double d = 0;
    CodText dt = textOf(text);
    if (asciiDoubleFromText(&dt, &d) == 0) {
        char buf[96];
        CodText out{buf, 0, 0};
        if (doubleAsTextByFormat(&d, &m, nullptr, &out, 80) == 0) {
            check(out.len <= 80);
        }
    }
    codCleanError();
}

// The first byte sets the split and belongs to neither form. With 5 bytes starting with 11, 11 % 6
// is 5, cut to the 4 that remain, so the second form is empty.
void storedForms(const uint8_t* data, size_t size)
{
    size_t split = size > 0 ? data[0] % (size + 1) : 0;
    const uint8_t* p = size > 0 ? data + 1 : data;
    size_t rest = size > 0 ? size - 1 : 0;
    split = split > rest ? rest : split;
    std::string first(reinterpret_cast<const char*>(p), split);
    std::string second(reinterpret_cast<const char*>(p + split), rest - split);
    CodBytes a{reinterpret_cast<CodUint8*>(first.data()), static_cast<CodUint32>(first.size()), 0};
    CodBytes b{reinterpret_cast<CodUint8*>(second.data()), static_cast<CodUint32>(second.size()), 0};
    int ab = codNumberDataCompare(&a, &b);
    // Holds for bytes that do not decode too, and needs exact opposites: 1 one way must be -1 the
    // other way.
    check(ab == -codNumberDataCompare(&b, &a));
    CodNumber na;
    CodNumber nb;
    bool oka = codDecodeNumber(&a, &na) == 0;
    bool okb = codDecodeNumber(&b, &nb) == 0;
    codCleanError();
    if (oka && okb) {
        check(ab == codNumberCompare(&na, &nb));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1024) {
        return 0;
    }
    codCleanError();
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            numberText(rest);
            break;
        case 1: {
            // The byte that sets the split is then dropped. A rest of 5 bytes starting with 7
            // gives 7 % 5 = 2, so the model and the text get 2 bytes each.
            size_t split = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) % rest.size();
            std::string body = rest.empty() ? rest : rest.substr(1);
            split = split > body.size() ? body.size() : split;
            formatModel(body.substr(0, split), body.substr(split));
            break;
        }
        default:
            storedForms(data + 1, size - 1);
            break;
    }
    codCleanError();
    return 0;
}
