// Conversions from CHAR, VARCHAR, NCHAR and NVARCHAR: every filled cell of the character row of the
// conversion table in both dialects with a good and a bad text, the value and stored-bytes forms
// agreeing, and the edge cases of the numeric date texts, ROWID, RAW, JSON and the fraction text.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "number/oxi_number.h"
#include "string/oxi_charset.h"
#include "infra/variant/civil_time.h"
#include "support/json_standin.h"
#include "support/var_test_host.h"
#include "utils/oxi_date_fmt.h"
#include "variant/var_conv_string.h"
#include "variant/var_convert.h"

namespace {

using Bytes = std::vector<CodUint8>;

using civil::kUsPerSec;
using civil::stamp;

// Takes the low n bytes of v, lowest first. The cast to unsigned long long sign-extends negative
// values, so le<CodInt32>(-3) gives FD FF FF FF. n must stay at 8 or below, because a shift by 64
// bits or more is undefined.
template <typename T>
Bytes le(T v, size_t n = sizeof(T))
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        b[i] = static_cast<CodUint8>(static_cast<unsigned long long>(v) >> (8 * i));
    }
    return b;
}

// Taking the first part by value lets calls nest, so a stored layout can be built field by field
// in one expression without changing the arguments.
Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies the characters without a terminator. Bytes above 0x7F pass through unchanged, which the
// malformed UTF-8 probe "\xFF" relies on.
Bytes ascii(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// ASCII text as UTF-16 little-endian.
Bytes wide(const std::string& s)
{
    Bytes b;
    for (unsigned char c : s) {
        b.push_back(c);
        b.push_back(0);
    }
    return b;
}

// Decides how a probe text is encoded: these two types take UTF-16 bytes from wide, the other
// character types take bytes from ascii.
bool isNational(unsigned type)
{
    return type == DTYPE_NCHAR || type == DTYPE_NVARCHAR;
}

// JSON is not counted here although its result is a LOB value too, so the loops that skip LOB
// targets test DTYPE_JSON separately.
bool isLob(unsigned type)
{
    return type == DTYPE_CLOB || type == DTYPE_NCLOB || type == DTYPE_BLOB || type == DTYPE_XML;
}

// These ids also serve as the source index into gTypeConvs[mode], so they select the four table
// rows that the walking tests cover.
const unsigned kSourceIds[] = {DTYPE_CHAR, DTYPE_NCHAR, DTYPE_VARCHAR, DTYPE_NVARCHAR};

// One test text and what it gives: stored bytes on success, else the error (message checked when
// given).
struct Outcome {
    // Empty bytes together with code 0 are ambiguous: ok({}) and err(0) build the same Outcome.
    // expectOutcome resolves this by looking at what the conversion returned.
    Bytes stored;
    CodUint32 code = 0;
    const char* message = nullptr;
};

Outcome ok(Bytes b)
{
    return Outcome{std::move(b), 0, nullptr};
}

// A code of 0 means that the conversion may fail with whichever code the reader sets. It is used
// where the two forms report different codes or where the code is not the point of the probe.
Outcome err(CodUint32 code, const char* message = nullptr)
{
    return Outcome{{}, code, message};
}

struct Probe {
    // Kept as a std::string so that a text can contain a zero byte, as the surrogate probe does;
    // its length is then given explicitly.
    std::string text;  // ASCII; widened for a national source unless raw
    Outcome outcome;
    bool raw = false;  // text holds the source bytes as they are
};

// A good and a bad text for one target.
struct CellCases {
    Probe good;
    // Where no plain text can fail, such as VARCHAR to CHAR or the MySQL RAW, this slot holds a
    // second text that converts.
    Probe bad;
};

const char* const kNotNumber = "type convert error : not a valid number";
// useMode places these four formats in the environment. The native date and time probes in
// casesFor are written to match them, so a changed format needs changed probes.
const char* const kDateFmt = "YYYY-MM-DD HH24:MI:SS";
const char* const kTimeFmt = "HH24:MI:SS.FF";
const char* const kStampFmt = "YYYY-MM-DD HH24:MI:SS.FF";
const char* const kTzFmt = "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM";

// The expected stored forms, worked out by hand from the stored layouts.
CellCases casesFor(unsigned mode, bool national, unsigned target)
{
    // The text order is object, space, file, block, dir, but the stored order differs. For
    // 1:2:3:4:5 it is the object in 8 bytes, then file in the low 6 bits with block above it (3 +
    // 4 * 64 = 259, bytes 03 01 00 00), then dir 5 and space 2 in two bytes each.
    const Bytes rowId = cat(cat(le<CodUint64>(1), le<CodUint32>(3 | (4u << 6))), cat(le<CodUint16>(5), le<CodUint16>(2)));
    const CodInt64 s1 = stamp(2024, 5, 6, 10, 11, 12);
    // The dialect's own readings of dates, times and RAW apply to CHAR and VARCHAR sources.
    // National text in MySQL mode is therefore expected to behave as in the native mode.
    const bool my = mode == COMPAT_MODE_MYSQL && !national;
    switch (target) {
        case DTYPE_BOOL:
            return {{"true", ok({1})}, {"maybe", err(202, "invalid string, reason: invalid boolean string")}};
        case DTYPE_TINYINT:
            // Blanks around the number are accepted, and -12 is stored in two's complement as 256
            // - 12 = 0xF4. 128 is one past the largest value.
            return {{" -12 ", ok({0xF4})}, {"128", err(13, "value is larger than TINYINT allowed")}};
        case DTYPE_SMALLINT:
            // The fraction .4 rounds down to 1234, and -32769 is one below the smallest value.
            return {{"1234.4", ok(le<CodInt16>(1234))}, {"-32769", err(24, "value is less than SMALLINT allowed")}};
        case DTYPE_INTEGER:
            // Pins rounding of a half away from zero: -2.5 becomes -3, where truncation or
            // rounding to even would give -2.
            return {{"-2.5", ok(le<CodInt32>(-3))}, {"2147483648", err(13, "value is larger than INTEGER allowed")}};
        case DTYPE_BIGINT:
            // The largest 64-bit value must survive exactly, which a detour through a double would
            // not allow, as that holds 53 significant bits.
            return {{"9223372036854775807", ok(le<CodInt64>(INT64_MAX))}, {"12x", err(8, kNotNumber)}};
        case DTYPE_UTINYINT:
            // A negative number for an unsigned target is reported as too small (24), while one
            // above the range gives 13 in the cases below.
            return {{"255", ok({0xFF})}, {"-1", err(24)}};
        case DTYPE_USMALLINT:
            return {{"65535", ok(le<CodUint16>(65535))}, {"65536", err(13)}};
        case DTYPE_UINTEGER:
            return {{"4294967295", ok(le<CodUint32>(4294967295u))}, {"4294967296", err(13)}};
        case DTYPE_UBIGINT:
            // An empty text is not read as zero but refused as a number.
            return {{"18446744073709551615", ok(le<CodUint64>(UINT64_MAX))}, {"", err(8, kNotNumber)}};
        case DTYPE_FLOAT:
            // 1.5 is 0x3FC00000 in IEEE single precision, listed here lowest byte first. The bad
            // text has an exponent mark without digits.
            return {{"1.5", ok({0x00, 0x00, 0xC0, 0x3F})}, {"1.5e", err(ERR_CMM_TYPECONV_ERROR)}};
        case DTYPE_DOUBLE:
            // -0.25 is 0xBFD0000000000000 in IEEE double precision, lowest byte first.
            return {{"-0.25", ok({0, 0, 0, 0, 0, 0, 0xD0, 0xBF})}, {"abc", err(ERR_CMM_TYPECONV_ERROR)}};
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT: {
            // 20 bytes: 16-byte coefficient, sign, a zero byte, 16-bit exponent; -12.5 as 125e-1.
            Bytes n = cat(le<CodUint64>(125), le<CodUint64>(0));
            // The sign byte 1 marks a negative number; the coefficient itself is held without a
            // sign.
            n.push_back(1);
            n.push_back(0);
            n = cat(n, le<CodInt16>(-1));
            // The trailing zero of -12.50 may leave a coefficient of 1250 with exponent -2. Both
            // sides go through normalize before they are compared, so that form matches 125 with
            // exponent -1.
            return {{"-12.50", ok(n)}, {"1-2", err(8, kNotNumber)}};
        }
        case DTYPE_DATE:
            if (my) {
                // Five digits are read as YYMMD, so 24051 is 1 May 2024. Four digits match no
                // layout of the dialect.
                return {{"24051", ok(le<CodInt64>(stamp(2024, 5, 1)))},
                        {"1234", err(8, "type convert error : incorrect date value")}};
            }
            // The native DATE keeps the time of day to the second. The bad text has month 13.
            return {{"2024-05-06 10:11:12", ok(le<CodInt64>(s1))}, {"2024-13-06 10:11:12", err(0)}};
        case DTYPE_SHORTTIME:
            if (my) {
                // Six digits without separators are read as HHMMSS, here 36672 seconds counted in
                // microseconds. The bad text has minute 61.
                return {{"101112", ok(le<CodInt64>((10 * 3600 + 11 * 60 + 12) * kUsPerSec))},
                        {"10:61:00", err(0)}};
            }
            // The half second adds 500000 microseconds. Hour 24 is refused here, while the MySQL
            // numeric reading accepts it, as MySqlNumericTimestamps shows.
            return {{"10:11:12.5", ok(le<CodInt64>((10 * 3600 + 11 * 60 + 12) * kUsPerSec + 500000))},
                    {"24:00:00", err(8)}};
        case DTYPE_TIMESTAMP:
            if (my) {
                // Ten digits are YYMMDDHHMM, so the seconds are zero.
                return {{"2405061011", ok(le<CodInt64>(stamp(2024, 5, 6, 10, 11)))},
                        {"1234", err(8, "type convert error : incorrect datetime value")}};
            }
            // Outside the MySQL reading, TIMESTAMP has the same format and the same 8-byte stored
            // form as TIMESTAMP_LTZ, so it shares the next case.
            [[fallthrough]];
        case DTYPE_TIMESTAMP_LTZ:
            return {{"2024-05-06 10:11:12.123456", ok(le<CodInt64>(s1 + 123456))}, {"2024-05-32 10:11:12", err(0)}};
        case DTYPE_TIMESTAMP_TZ:
            // The stamp holds the clock time as written, not shifted to UTC. The zone follows as
            // signed minutes (8 * 60 = 480), then two zero bytes, 12 bytes in total.
            return {{"2024-05-06 10:11:12.5 +08:00", ok(cat(cat(le<CodInt64>(s1 + 500000), le<CodInt16>(480)), {0, 0}))},
                    {"2024-02-30 10:11:12.5 +08:00", err(0)}};
        case DTYPE_YM_INTERVAL:
            // The interval is a count of months and the sign covers both parts: -(1 * 12 + 2) =
            // -14. Twelve months are refused because the month part ends at 11.
            return {{"-01-02", ok(le<CodInt32>(-14))}, {"+01-12", err(0)}};
        case DTYPE_DS_INTERVAL:
            // One day and two hours make 26 hours, which are then carried down to microseconds. In
            // the bad text the hour part reaches 24, which belongs in the days.
            return {{"+01 02:03:04.5", ok(le<CodInt64>(((26 * 60 + 3) * 60 + 4) * kUsPerSec + 500000))},
                    {"+01 24:00:00", err(0)}};
        case DTYPE_CHAR:
        case DTYPE_VARCHAR:
            // From national text an unpaired surrogate cannot be converted (228 from the value
            // form's code-point walk, 218 from the stored form's whole-text conversion).
            return {{"ab c", ok(ascii("ab c"))},
                    {national ? std::string("\x00\xD8", 2) : std::string("ab c"), national ? err(0) : ok(ascii("ab c")),
                     national}};
        case DTYPE_NCHAR:
        case DTYPE_NVARCHAR:
            // A lone 0xFF byte is not valid UTF-8, so it has no UTF-16 form. From a national
            // source nothing needs converting, so the second text succeeds as well.
            return {{"ab c", ok(wide("ab c"))},
                    {national ? std::string("ab c") : std::string("\xFF"), national ? ok(wide("ab c")) : err(0),
                     false}};
        case DTYPE_RAW:
            if (my) {
                // The MySQL reading copies the bytes unchanged, control characters included, and
                // an empty text gives an empty RAW.
                return {{"a\x01z", ok({'a', 1, 'z'})}, {"", ok({})}};
            }
            // An odd number of hex digits is padded on the left: abc is read as 0abc, giving 0A
            // BC.
            return {{"abc", ok({0x0A, 0xBC})}, {"0G", err(223, "invalid hex number")}};
        case DTYPE_BIT:
            // The fraction is dropped, not rounded: 261.9 becomes 261 = 0x105, stored lowest byte
            // first in as few bytes as it needs. Rounding would have given 06 01.
            return {{"261.9", ok({0x05, 0x01})}, {"x", err(8, kNotNumber)}};
        case DTYPE_ROWID:
            return {{" 1:2:3:4:5 ", ok(rowId)}, {"1:2:3:4", err(8, "type convert error : invalid ROWID string")}};
        default:
            // An empty case has an empty good text, which EveryCellOfTheCharacterRow asserts
            // against. A newly filled cell without expectations is therefore reported and not
            // passed over.
            return {};
    }
}

// Runs one text through the value form (viaValue) and the stored-bytes form (viaBytes) and reduces
// both to a Result of plain bytes or an error, so that the two can be compared with each other and
// with a hand-worked Outcome. A test must call useMode before its first conversion.
class ConvStringTest : public CleanErrorTest {
protected:
    // The date environment is shared by the whole suite, so it is set up once, before a test
    // converts a date.
    static void SetUpTestSuite() { codInitDateEnv(); }

    // Null until useMode runs. Replacing it drops the old environment with its flags and call
    // counters.
    std::unique_ptr<vartest::VarTestHost> host;
    // The format texts in the environment point into these strings and do not own them, so the
    // strings must stay unchanged while the host is in use.
    std::string formats[4];

    // Builds a fresh host for one dialect, so settings such as emptyStringAsNull do not carry
    // over. National text is UTF-16 in both dialects; the character set of CHAR and VARCHAR can be
    // chosen.
    void useMode(unsigned mode, CodUint16 charset = UTF8)
    {
        host = std::make_unique<vartest::VarTestHost>(1 << 20, static_cast<CodUint8>(mode), charset, UTF16);
        host->setJsonParser(vartest::standInJsonParser);
        VariantEnv* env = host->env();
        // The strings are filled before their addresses are taken below, because an assignment may
        // move a string's buffer.
        formats[0] = kDateFmt;
        formats[1] = kTimeFmt;
        formats[2] = kStampFmt;
        formats[3] = kTzFmt;
        // Must list the formats in the same order as the formats array, since the loop pairs them
        // by index.
        CodText* fmts[] = {&env->dateFormat, &env->shortTimeFormat, &env->timestampFormat, &env->timestampTzFormat};
        for (int i = 0; i < 4; i++) {
            fmts[i]->str = formats[i].data();
            fmts[i]->len = static_cast<CodUint32>(formats[i].size());
        }
        // Parses the date format into dateElmtInfo, so dateFormat has to be set by this point.
        ASSERT_EQ(codTimeFmtValidVerify(&env->dateFormat, &env->dateElmtInfo, COD_TRUE, DTYPE_DATE, nullptr), 0);
        // One hour east, in minutes. A value other than zero lets the tests tell the session's
        // zone from a field that was left at zero.
        env->sessionTzBias = 60;
    }

    // The value form's result as stored bytes.
    static Bytes storedOf(const Variant& v, unsigned target)
    {
        // Picks the member that holds the result for each target, because texts and byte strings
        // keep a pointer and a length while the other types hold their value in the Variant
        // itself.
        switch (target) {
            case DTYPE_CHAR:
            case DTYPE_VARCHAR:
            case DTYPE_NCHAR:
            case DTYPE_NVARCHAR:
                return Bytes(v.vText.str, v.vText.str + v.vText.len);
            case DTYPE_RAW:
                return Bytes(v.vBytes.data, v.vBytes.data + v.vBytes.size);
            case DTYPE_BIT:
                return Bytes(v.vBits.data, v.vBits.data + v.vBits.size);
            case DTYPE_TIMESTAMP_TZ:
                // The value holds stamp and bias as separate members. The two zero bytes bring the
                // result to the 12 bytes of the stored form.
                return cat(cat(le<CodInt64>(v.vTimestampZone.stamp), le<CodInt16>(v.vTimestampZone.bias)), {0, 0});
            case DTYPE_DATE:
            case DTYPE_SHORTTIME:
            case DTYPE_TIMESTAMP:
            case DTYPE_TIMESTAMP_LTZ:
                return le<CodInt64>(v.vInt64);
            default: {
                // Sizes of the types whose value has the same bytes in a Variant as in storage.
                // NUMBER takes 20 bytes and ROWID 16.
                static const std::map<unsigned, size_t> sizes = {
                    {DTYPE_BOOL, 1},      {DTYPE_TINYINT, 1},  {DTYPE_SMALLINT, 2},   {DTYPE_INTEGER, 4},
                    {DTYPE_BIGINT, 8},    {DTYPE_UTINYINT, 1}, {DTYPE_USMALLINT, 2},  {DTYPE_UINTEGER, 4},
                    {DTYPE_UBIGINT, 8},   {DTYPE_FLOAT, 4},    {DTYPE_DOUBLE, 8},     {DTYPE_NUMBER, 20},
                    {DTYPE_NUMERIC_FLOAT, 20}, {DTYPE_YM_INTERVAL, 4}, {DTYPE_DS_INTERVAL, 8}, {DTYPE_ROWID, 16}};
                auto it = sizes.find(target);
                // Reads from the start of the Variant, which relies on the value members lying at
                // offset 0.
                const CodUint8* p = reinterpret_cast<const CodUint8*>(&v);
                // A target without a known size gives no bytes, so a comparison with a non-empty
                // expected value fails.
                return it == sizes.end() ? Bytes{} : Bytes(p, p + it->second);
            }
        }
    }

    // The same number can be held with different coefficients, such as 1250 with exponent -2 and
    // 125 with exponent -1. Bringing results and expected values to one form makes a byte
    // comparison meaningful; other types and other sizes are left alone.
    static void normalize(unsigned target, Bytes* b)
    {
        if ((target == DTYPE_NUMBER || target == DTYPE_NUMERIC_FLOAT) && b->size() == 20) {
            // The bytes go through a local CodNumber because a byte vector does not promise the
            // alignment of that type.
            CodNumber n;
            memcpy(&n, b->data(), 20);
            codNumberNormalize(&n);
            memcpy(b->data(), &n, 20);
        }
    }

    // On success stored is filled and the error fields stay empty; on failure code and message
    // hold the error and stored is empty.
    struct Result {
        CodResult rc;
        Bytes stored;
        CodUint32 code;
        std::string message;
    };

    // Wraps the bytes in a Variant without copying them. A text result may share the source's
    // bytes, so storedOf copies the result while text is still alive.
    Result viaValue(unsigned source, unsigned target, const Bytes& text)
    {
        Variant src{};
        src.type = static_cast<CodUint8>(source);
        vartest::setText(&src, reinterpret_cast<char*>(const_cast<CodUint8*>(text.data())),
                         static_cast<CodUint32>(text.size()));
        Variant dst{};
        // The initializer runs the conversion, so the error state read further down belongs to
        // this call.
        Result r{varConvert(host->env(), &src, &dst, static_cast<DataType>(target)), {}, 0, {}};
        if (r.rc == 0) {
            r.stored = storedOf(dst, target);
            normalize(target, &r.stored);
        } else {
            r.code = codGetErrorCode();
            r.message = codGetLastErrorMsg();
        }
        // Clears the error after code and message are taken, so that an expected failure does not
        // leak into the next probe.
        codCleanError();
        return r;
    }

    // Converts between plain byte buffers and checks the writing limit on the way. bufSize is what
    // the converter is told it may fill; the real buffer is larger.
    Result viaBytes(unsigned source, unsigned target, const Bytes& text, CodUint32 bufSize = 256)
    {
        Bytes in = text;
        // The 16 extra bytes hold a known pattern, so a write just past bufSize shows up in the
        // check at the end and does not damage other memory.
        Bytes out(bufSize + 16, 0xEE);
        CodBytes src = {in.data(), static_cast<CodUint32>(in.size()), 0};
        CodBytes dst = {out.data(), 0, 0};
        Result r{varConvertBytes(host->env(), &src, static_cast<DataType>(source), &dst, static_cast<DataType>(target),
                                 bufSize),
                 {}, 0, {}};
        if (r.rc == 0) {
            EXPECT_LE(dst.size, bufSize) << "written past the buffer";
            // The copy is limited to bufSize even if the reported size is larger; the expectation
            // above has already recorded that as a failure.
            r.stored.assign(out.begin(), out.begin() + std::min<CodUint32>(dst.size, bufSize));
            normalize(target, &r.stored);
        } else {
            r.code = codGetErrorCode();
            r.message = codGetLastErrorMsg();
        }
        // Checked after failures as well, since a refused conversion must not write past the limit
        // either.
        EXPECT_EQ(out[bufSize], 0xEE) << "written past the buffer";
        codCleanError();
        return r;
    }

    // A raw probe skips the widening. For the surrogate probe this keeps the bytes 00 D8, which
    // form the single UTF-16 unit 0xD800; widening would turn them into two ordinary units.
    static Bytes sourceBytes(unsigned source, const Probe& p)
    {
        return isNational(source) && !p.raw ? wide(p.text) : ascii(p.text);
    }

    // The text through both forms, each giving want.
    void expectBothForms(unsigned source, unsigned target, const Bytes& text, const Outcome& want)
    {
        expectOutcome(viaValue(source, target, text), want, target);
        expectOutcome(viaBytes(source, target, text), want, target);
    }

    // Tells three expectations apart: given bytes, an Outcome of code 0 without bytes, and a
    // pinned error code. The ASSERT macros leave only this function, so the calling test goes on
    // with its next probe.
    static void expectOutcome(const Result& r, const Outcome& want, unsigned target)
    {
        if (want.code == 0 && !want.stored.empty()) {
            ASSERT_EQ(r.rc, 0) << r.message;
            Bytes expected = want.stored;
            // The result was normalized when it was read, so the expected bytes need the same
            // treatment.
            normalize(target, &expected);
            EXPECT_EQ(r.stored, expected);
        } else if (want.code == 0 && want.stored.empty() && want.message == nullptr) {
            // err(0): some error of the reader, code not pinned here.
            if (r.rc == 0 && want.stored.empty()) {
                // Reached by ok({}) and also by an err(0) probe whose conversion succeeds with an
                // empty result, as the two look alike here.
                EXPECT_EQ(r.stored, Bytes{});
                return;
            }
            EXPECT_EQ(r.rc, -1);
            // A failure must also have recorded an error, not just returned -1.
            EXPECT_NE(r.code, 0u);
        } else {
            // Without this stop a conversion that succeeded would be reported by its code 0,
            // hiding that no error occurred.
            ASSERT_EQ(r.rc, -1) << "expected error " << want.code;
            EXPECT_EQ(r.code, want.code) << r.message;
            if (want.message != nullptr) {
                EXPECT_EQ(r.message, want.message);
            }
        }
    }
};

// Names the cell for SCOPED_TRACE, so that a failure inside the nested loops says which dialect
// and types it belongs to.
std::string cellName(unsigned mode, unsigned source, unsigned target)
{
    return std::string(mode == 0 ? "native " : "mysql ") + getTypeName(static_cast<DataType>(source)) + " to " +
           getTypeName(static_cast<DataType>(target));
}

// Every filled cell of the four character rows: a good text gives the hand-worked stored form in
// both forms, a bad one the reader's error; the LOB cells' stored forms refuse with their texts.
TEST_F(ConvStringTest, EveryCellOfTheCharacterRow)
{
    // Keyed by source family and target, because the families word their refusals differently. A
    // filled LOB cell missing from this map would reach casesFor, get an empty case and fail the
    // assertion there.
    static const std::map<std::pair<bool, unsigned>, const char*> kRefusals = {
        {{false, DTYPE_CLOB}, "converting string bytes to clob"},
        {{false, DTYPE_XML}, "converting string bytes to clob"},
        {{false, DTYPE_NCLOB}, "converting string bytes to nclob"},
        {{false, DTYPE_BLOB}, "converting string bytes to blob"},
        {{false, DTYPE_JSON}, "converting string bytes to json"},
        {{true, DTYPE_CLOB}, "convert UTF-16 string bytes to clob"},
        {{true, DTYPE_NCLOB}, "convert UTF-16 string bytes to nclob"},
        {{true, DTYPE_BLOB}, "convert string bytes to blob"},
        {{true, DTYPE_JSON}, "convert string bytes to json"},
    };
    // Indexed by the distance from DTYPE_UTINYINT, so the four unsigned ids must be consecutive
    // and in this order.
    static const char* const kUnsigned[] = {"tinyint", "smallint", "integer", "bigint"};
    int cells = 0;
    for (unsigned mode = 0; mode < 2; mode++) {
        useMode(mode);
        for (unsigned source : kSourceIds) {
            const bool national = isNational(source);
            for (unsigned target = 1; target < __DTYPE_COUNT__; target++) {
                // Empty cells and conversions of a type to itself are left out and not counted in
                // the total checked at the end.
                if (gTypeConvs[mode][source][target] == nullptr || target == source) {
                    continue;
                }
                SCOPED_TRACE(cellName(mode, source, target));
                cells++;
                auto refusal = kRefusals.find({national, target});
                if (refusal != kRefusals.end()) {
                    // The same two bytes serve both families, as these stored forms refuse
                    // whatever the text holds.
                    Result r = viaBytes(source, target, ascii("{}"));
                    EXPECT_EQ(r.code, 4u);
                    EXPECT_EQ(r.message, std::string("feature \"") + refusal->second + "\" has not been implemented yet");
                    // JSON is refused as stored bytes, yet its value form works, so that form is
                    // tried here with one accepted and one refused text.
                    if (target == DTYPE_JSON) {
                        Result v = viaValue(source, target, sourceBytes(source, {"{\"a\":1}", {}}));
                        ASSERT_EQ(v.rc, 0) << v.message;
                        Result bad = viaValue(source, target, sourceBytes(source, {"[1", {}}));
                        EXPECT_EQ(bad.message, "type convert error : not JSON");
                    }
                    continue;
                }
                CellCases c = casesFor(mode, national, target);
                // Stops the test on a cell that casesFor does not know, since its empty
                // expectations would prove nothing.
                ASSERT_FALSE(c.good.text.empty()) << "no case for the cell";
                expectOutcome(viaValue(source, target, sourceBytes(source, c.good)), c.good.outcome, target);
                expectOutcome(viaValue(source, target, sourceBytes(source, c.bad)), c.bad.outcome, target);
                // For the unsigned integers the value form was checked above, but the stored form
                // is refused by name, so the good text is enough to show it.
                if (target >= DTYPE_UTINYINT && target <= DTYPE_UBIGINT) {
                    Result r = viaBytes(source, target, sourceBytes(source, c.good));
                    EXPECT_EQ(r.message, std::string("feature \"byte convert string to unsigned ") +
                                             kUnsigned[target - DTYPE_UTINYINT] + "\" has not been implemented yet");
                    continue;
                }
                expectOutcome(viaBytes(source, target, sourceBytes(source, c.good)), c.good.outcome, target);
                expectOutcome(viaBytes(source, target, sourceBytes(source, c.bad)), c.bad.outcome, target);
            }
        }
    }
    // CHAR and VARCHAR: 31 targets in each dialect; NCHAR and NVARCHAR: 26 native, 24 in MySQL.
    EXPECT_EQ(cells, 4 * 31 + 2 * 26 + 2 * 24) << "cells of the character rows walked";
}

// The two forms agree on every cell for a spread of texts, but where they are meant to differ.
TEST_F(ConvStringTest, ValueAndStoredFormsAgree)
{
    // Each text suits a few targets and is wrong for many others, so the forms are compared on
    // refusals as well as on results.
    const char* const kTexts[] = {"", " 0 ", "1", "-7.5", "12345678901234567890", "1e3", "true", "FALSE", "abc",
                                  "0A1B", "1:2:3:4:5", "2024-05-06", "2024-05-06 10:11:12", "2024-05-06 10:11:12.5",
                                  "10:11:12", "+01-02", "-3 04:05:06.7", "24051", "2405067", "700101", "24-05-06",
                                  "2405061011", "24050610115", "20240506101112", "99991231235959", " 12:00 ", "x"};
    for (unsigned mode = 0; mode < 2; mode++) {
        useMode(mode);
        for (unsigned source : kSourceIds) {
            for (unsigned target = 1; target < __DTYPE_COUNT__; target++) {
                // The LOB and JSON values and the unsigned stored forms are not built by these cells.
                if (gTypeConvs[mode][source][target] == nullptr || target == source || isLob(target) ||
                    target == DTYPE_JSON || (target >= DTYPE_UTINYINT && target <= DTYPE_UBIGINT)) {
                    continue;
                }
                for (const char* text : kTexts) {
                    SCOPED_TRACE(cellName(mode, source, target) + " '" + text + "'");
                    Bytes in = isNational(source) ? wide(text) : ascii(text);
                    Result v = viaValue(source, target, in);
                    // 512 bytes are far more than these short texts need, so a lack of room cannot
                    // be the cause of a difference.
                    Result b = viaBytes(source, target, in, 512);
                    // The dialect's numeric TIME and TIMESTAMP texts: the stored form has no '+'
                    // check and always applies the two-digit-year rule.
                    bool myNumeric = mode == 1 && !isNational(source) &&
                                     (target == DTYPE_SHORTTIME || target == DTYPE_TIMESTAMP);
                    // The test is on the length of the whole text. Besides the two 14-digit texts
                    // it also skips the 8-character texts "10:11:12" and "24-05-06" for these
                    // targets.
                    if (myNumeric && (strlen(text) == 8 || strlen(text) == 14)) {
                        continue;
                    }
                    // Both forms must accept or both must refuse, even in the cases where their
                    // messages may differ.
                    EXPECT_EQ(v.rc, b.rc) << v.message << " | " << b.message;
                    // Between the families the forms use different character-set services, whose
                    // refusals differ (228 and 218).
                    // The national DS_INTERVAL's stored form reads two digits of days, not nine.
                    bool nationalDs = isNational(source) && target == DTYPE_DS_INTERVAL;
                    // True when the target is a text type and source and target belong to
                    // different families, so that the characters must be re-encoded.
                    bool crossFamily = (target == DTYPE_CHAR || target == DTYPE_VARCHAR || isNational(target)) && isNational(source) != isNational(target);
                    if (v.rc == 0 && b.rc == 0) {
                        EXPECT_EQ(v.stored, b.stored);
                    } else if (v.rc != 0 && b.rc != 0 && !crossFamily && !nationalDs) {
                        EXPECT_EQ(v.message, b.message);
                    }
                }
            }
        }
    }
}

// Where the two forms are meant to differ.
TEST_F(ConvStringTest, NamedDifferencesOfTheForms)
{
    useMode(COMPAT_MODE_ZORVEL);
    // National DS_INTERVAL: two digits of days in the stored form, nine in the value form.
    Bytes days = wide("+123 01:02:03");
    Result v = viaValue(DTYPE_NCHAR, DTYPE_DS_INTERVAL, days);
    ASSERT_EQ(v.rc, 0) << v.message;
    // 123 days and 1 hour are 2953 hours. With 2 minutes and 3 seconds that makes 10630923
    // seconds, here in microseconds.
    EXPECT_EQ(v.stored, le<CodInt64>(((123LL * 24 + 1) * 60 + 2) * 60 * kUsPerSec + 3 * kUsPerSec));
    EXPECT_EQ(viaBytes(DTYPE_NCHAR, DTYPE_DS_INTERVAL, days).rc, -1);
    // The same text passes from VARCHAR, which shows that the two-digit limit belongs to the
    // national reader and not to stored forms in general.
    EXPECT_EQ(viaBytes(DTYPE_VARCHAR, DTYPE_DS_INTERVAL, ascii("+123 01:02:03")).rc, 0);

    // A text longer than the stored form's buffer is refused, not cut; the value form shares it.
    Bytes text = ascii("abcdef");
    Result cut = viaBytes(DTYPE_CHAR, DTYPE_VARCHAR, text, 4);
    EXPECT_EQ(cut.message, "type convert error : conversion buffer overflow");
    // The room is counted in bytes, not characters: three national characters need six bytes, and
    // five are offered.
    EXPECT_EQ(viaBytes(DTYPE_NVARCHAR, DTYPE_NCHAR, wide("abc"), 5).message,
              "type convert error : conversion buffer overflow");
    Variant src{};
    src.type = DTYPE_CHAR;
    vartest::setText(&src, reinterpret_cast<char*>(text.data()), 6);
    Variant dst{};
    // Calls varConvert directly because viaValue copies the result and so could not show that the
    // pointer is shared. The sharing means that the source bytes must outlive dst.
    ASSERT_EQ(varConvert(host->env(), &src, &dst, DTYPE_VARCHAR), 0);
    EXPECT_EQ(dst.vText.str, reinterpret_cast<char*>(text.data())) << "the bytes are shared";
    EXPECT_EQ(dst.vText.len, 6u);

    // MySQL: the value form refuses a numeric time text with '+', the stored form reads it.
    useMode(COMPAT_MODE_MYSQL);
    EXPECT_EQ(viaValue(DTYPE_VARCHAR, DTYPE_TIMESTAMP, ascii(" +240506")).message,
              "type convert error : incorrect time value");
    EXPECT_EQ(viaValue(DTYPE_VARCHAR, DTYPE_SHORTTIME, ascii("+101112")).message,
              "type convert error : incorrect time value");
    Result plus = viaBytes(DTYPE_VARCHAR, DTYPE_TIMESTAMP, ascii(" +240506"));
    ASSERT_EQ(plus.rc, 0) << plus.message;
    EXPECT_EQ(plus.stored, le<CodInt64>(stamp(2024, 5, 6)));
    // Eight digits keep their four-digit year in the value form; the stored form maps 0..69.
    Result eight = viaValue(DTYPE_VARCHAR, DTYPE_TIMESTAMP, ascii("00100506"));
    ASSERT_EQ(eight.rc, 0) << eight.message;
    // The year is taken as the written 0010, so the expected stamp lies in year 10.
    EXPECT_EQ(eight.stored, le<CodInt64>(stamp(10, 5, 6)));
    Result eightStored = viaBytes(DTYPE_VARCHAR, DTYPE_TIMESTAMP, ascii("00100506"));
    ASSERT_EQ(eightStored.rc, 0) << eightStored.message;
    EXPECT_EQ(eightStored.stored, le<CodInt64>(stamp(2010, 5, 6)));

    // A numeric text whose fraction rounds up carries into the next second, never into year 10000.
    struct Case {
        // The seventh decimal decides the rounding. .9999995 becomes 1000000 microseconds and
        // carries into the next second, while .9999994 stays at 999999. From the last second of
        // 9999 the carry has no valid year and is refused; from the end of 2023 it moves to 1
        // January 2024.
        const char* text;
        Outcome want;
    } carries[] = {
        {"99991231235959.9999995", err(8, "type convert error : incorrect datetime value")},
        {"99991231235959.9999994", ok(le<CodInt64>(stamp(9999, 12, 31, 23, 59, 59) + 999999))},
        {"20231231235959.9999995", ok(le<CodInt64>(stamp(2024, 1, 1)))},
    };
    for (const Case& c : carries) {
        SCOPED_TRACE(c.text);
        expectBothForms(DTYPE_VARCHAR, DTYPE_TIMESTAMP, ascii(c.text), c.want);
    }
}

// Every stored-bytes converter of the row keeps to the caller's buffer: one byte short fails.
TEST_F(ConvStringTest, StoredFormsNeverPassTheBuffer)
{
    for (unsigned mode = 0; mode < 2; mode++) {
        useMode(mode);
        for (unsigned source : kSourceIds) {
            const bool national = isNational(source);
            for (unsigned target = 1; target < __DTYPE_COUNT__; target++) {
                // The converter is taken from the table and called directly, so the limit is
                // tested in the converter itself and not in varConvertBytes.
                const TypeConverter* cell = gTypeConvs[mode][source][target];
                // Targets whose stored form is refused have no size to test. Unlike in the earlier
                // walks, a cell from a type to itself is kept if it is filled.
                if (cell == nullptr || isLob(target) || target == DTYPE_JSON ||
                    (target >= DTYPE_UTINYINT && target <= DTYPE_UBIGINT)) {
                    continue;
                }
                SCOPED_TRACE(cellName(mode, source, target));
                CellCases c = casesFor(mode, national, target);
                Bytes in = sourceBytes(source, c.good);
                Bytes out(64, 0xEE);
                CodBytes s = {in.data(), static_cast<CodUint32>(in.size()), 0};
                CodBytes d = {out.data(), 0, 0};
                // The first run has ample room and serves to learn the exact size of the result. A
                // ROWID, for instance, needs 16 bytes, so the second run offers 15.
                ASSERT_EQ(cell->byteConv(host->env(), &s, &d, 64), 0) << codGetLastErrorMsg();
                CodUint32 need = d.size;
                // An empty result has no shorter buffer to try, and need - 1 would wrap around to
                // a huge unsigned size.
                if (need == 0) {
                    continue;
                }
                // Restores the pattern, since the first run has just written over the byte that is
                // checked below.
                std::fill(out.begin(), out.end(), 0xEE);
                s = {in.data(), static_cast<CodUint32>(in.size()), 0};
                // Text targets write a terminator when converting between the families.
                CodUint32 shortBuf = need - 1;
                EXPECT_EQ(cell->byteConv(host->env(), &s, &d, shortBuf), -1);
                // This is the last byte the full result would use, so it shows a converter that
                // writes first and checks afterwards.
                EXPECT_EQ(out[shortBuf], 0xEE) << "a byte past the buffer was written";
                codCleanError();
            }
        }
    }
}

// A text that fills the destination exactly converts in the stored form, within a family and across
// the families (short texts, and texts long enough to leave the converter no room for a terminator);
// one byte less is refused and nothing past the buffer is written.
TEST_F(ConvStringTest, TextThatExactlyFillsTheBufferConverts)
{
    const unsigned kTexts[] = {DTYPE_CHAR, DTYPE_VARCHAR, DTYPE_NCHAR, DTYPE_NVARCHAR};
    for (unsigned mode = 0; mode < 2; mode++) {
        useMode(mode);
        for (unsigned source : kSourceIds) {
            for (unsigned target : kTexts) {
                for (const std::string& text : {std::string("x"), std::string("hello world"), std::string(300, 'q')}) {
                    SCOPED_TRACE(cellName(mode, source, target) + " of " + std::to_string(text.size()));
                    const TypeConverter* cell = gTypeConvs[mode][source][target];
                    // Conversions among the four text types must be present in both dialects,
                    // including a type to itself.
                    ASSERT_NE(cell, nullptr);
                    Bytes in = isNational(source) ? wide(text) : ascii(text);
                    Bytes want = isNational(target) ? wide(text) : ascii(text);
                    // Depends on the target's family: "hello world" needs 11 bytes as ASCII and 22
                    // as UTF-16.
                    const CodUint32 fit = static_cast<CodUint32>(want.size());
                    Bytes out(fit + 8, 0xEE);
                    CodBytes src = {in.data(), static_cast<CodUint32>(in.size()), 0};
                    CodBytes dst = {out.data(), 0, 0};
                    ASSERT_EQ(cell->byteConv(host->env(), &src, &dst, fit), 0) << codGetLastErrorMsg();
                    EXPECT_EQ(Bytes(out.begin(), out.begin() + dst.size), want);
                    // A terminator written after the text would land on this byte.
                    EXPECT_EQ(out[fit], 0xEE) << "a byte past the buffer was written";
                    std::fill(out.begin(), out.end(), 0xEE);
                    src = {in.data(), static_cast<CodUint32>(in.size()), 0};
                    // For a national target the odd size would leave half a character, and for "x"
                    // to VARCHAR no room remains at all. Both must be refused rather than cut.
                    EXPECT_EQ(cell->byteConv(host->env(), &src, &dst, fit - 1), -1);
                    EXPECT_EQ(out[fit - 1], 0xEE) << "a byte past the buffer was written";
                    codCleanError();
                }
            }
        }
    }
}

// In the native mode digits are read in pairs, in upper or lower case, and an odd count gets a
// leading zero. A character that is not a hex digit is refused, including a blank between pairs.
// The MySQL reading at the end does not decode at all.
TEST_F(ConvStringTest, RawFromHexText)
{
    useMode(COMPAT_MODE_ZORVEL);
    struct Case {
        const char* text;
        Outcome want;
    };
    const Case cases[] = {
        {"abc", ok({0x0A, 0xBC})},
        {"0A1B", ok({0x0A, 0x1B})},
        {"fF", ok({0xFF})},
        {"0G", err(223, "invalid hex number")},
        {"0A 1B", err(223, "invalid hex number")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expectBothForms(DTYPE_VARCHAR, DTYPE_RAW, ascii(c.text), c.want);
        expectBothForms(DTYPE_NVARCHAR, DTYPE_RAW, wide(c.text), c.want);
    }
    // An empty text is an empty RAW unless empty strings are NULL.
    Result empty = viaValue(DTYPE_VARCHAR, DTYPE_RAW, {});
    ASSERT_EQ(empty.rc, 0);
    EXPECT_TRUE(empty.stored.empty());
    // The flag belongs to this host's environment, so the useMode call further down also ends its
    // effect.
    host->env()->emptyStringAsNull = COD_TRUE;
    // Built by hand because Result does not carry isNull, and stored bytes cannot tell a NULL from
    // an empty RAW. The zeroed Variant is a text of length 0.
    Variant src{};
    src.type = DTYPE_VARCHAR;
    Variant dst{};
    ASSERT_EQ(varConvert(host->env(), &src, &dst, DTYPE_RAW), 0);
    EXPECT_TRUE(dst.isNull);
    // Four digits into a one-byte buffer.
    EXPECT_EQ(viaBytes(DTYPE_VARCHAR, DTYPE_RAW, ascii("0A1B"), 1).message,
              "type convert error : conversion buffer overflow");
    // The dialect's RAW takes the bytes as they are and refuses what does not fit.
    useMode(COMPAT_MODE_MYSQL);
    EXPECT_EQ(viaBytes(DTYPE_VARCHAR, DTYPE_RAW, ascii("abc"), 2).message,
              "type convert error : conversion buffer overflow");
    // In this dialect national text has no way to RAW, so the pair of types is refused and the
    // content plays no part.
    EXPECT_EQ(viaValue(DTYPE_NVARCHAR, DTYPE_RAW, wide("ab")).message, "illegal conversion from NVARCHAR to RAW");
}

// A ROWID text has exactly five unsigned parts in the order object, space, file, block, dir. The
// test checks where each part ends up, the largest value each can hold, and the malformed texts in
// both families.
TEST_F(ConvStringTest, RowIdText)
{
    useMode(COMPAT_MODE_ZORVEL);
    Result good = viaValue(DTYPE_VARCHAR, DTYPE_ROWID, ascii("1:2:3:4:5"));
    ASSERT_EQ(good.rc, 0);
    Variant v{};
    // Puts the 16 bytes back at the start of a Variant, where storedOf took them from. The parts 1
    // to 5 are all different, so two swapped fields would show.
    memcpy(&v, good.stored.data(), 16);
    EXPECT_EQ(v.vRowId.dataObjectId, 1u);
    EXPECT_EQ(v.vRowId.space, 2u);
    EXPECT_EQ(v.vRowId.file, 3u);
    EXPECT_EQ(v.vRowId.block, 4u);
    EXPECT_EQ(v.vRowId.dir, 5u);
    Result limits = viaBytes(DTYPE_VARCHAR, DTYPE_ROWID, ascii("18446744073709551615:2047:63:67108863:4095"));
    ASSERT_EQ(limits.rc, 0);
    // Each part is at its largest value: file 63 fills 6 bits and block 67108863 the other 26,
    // giving 32 one bits. Then follow dir 4095 as FF 0F and space 2047 as FF 07.
    EXPECT_EQ(limits.stored, cat(cat(le<CodUint64>(UINT64_MAX), le<CodUint32>(0xFFFFFFFFu)), {0xFF, 0x0F, 0xFF, 0x07}));
    // The first four texts each go one past a limit: space 2048, file 64, block 67108864 and dir
    // 4096. The others have a wrong number of parts, an empty part, a sign, a letter, no content,
    // or something left over after the fifth part.
    const char* const kBad[] = {"1:2048:0:0:0", "1:2:64:0:0",   "1:2:3:67108864:0", "1:2:3:4:4096", "1:2:3:4",
                                "1:2:3:4:5:6",  "1::3:4:5",     "-1:2:3:4:5",       "a:2:3:4:5",    "",
                                "1:2:3:4:5 x",  "1:2:3:4:5:"};
    for (const char* text : kBad) {
        SCOPED_TRACE(text);
        const Outcome want = err(8, "type convert error : invalid ROWID string");
        expectBothForms(DTYPE_CHAR, DTYPE_ROWID, ascii(text), want);
        expectBothForms(DTYPE_NCHAR, DTYPE_ROWID, wide(text), want);
    }
    // A national text of 80000 bytes converts whole and is then refused as a ROWID: a block sized
    // modulo 65536 (14464 bytes) would have cut the conversion short.
    std::string longText(40000, '1');
    Result lng = viaValue(DTYPE_NVARCHAR, DTYPE_ROWID, wide(longText));
    EXPECT_EQ(lng.rc, -1);
    EXPECT_EQ(lng.message, "type convert error : invalid ROWID string");
    // Called directly with a smaller buffer.
    Bytes in = ascii("1:2:3:4:5");
    CodUint8 out[16];
    CodBytes s = {in.data(), static_cast<CodUint32>(in.size()), 0};
    CodBytes d = {out, 0, 0};
    // 15 bytes are one less than a stored ROWID. The direct call leaves the error in place for
    // expectError to inspect, where viaBytes would have cleared it.
    EXPECT_EQ(byteConvStringRowId(host->env(), &s, &d, 15), -1);
    expectError(8, "type convert error : conversion buffer overflow");
}

// Zoned text keeps its zone with or without a blank before it, in both forms and both families;
// the session zone (60) is taken only when the text names none.
TEST_F(ConvStringTest, ZonedTextKeepsItsZone)
{
    useMode(COMPAT_MODE_ZORVEL);
    struct Case {
        const char* text;
        CodInt64 micros;
        // Minutes east of UTC, with the sign covering both parts: -05:30 is -(5 * 60 + 30) = -330.
        CodInt16 bias;
    } cases[] = {
        {"2024-01-02 10:11:12 +01:00", 0, 60},      {"2024-01-02 10:11:12+01:00", 0, 60},
        {"2024-01-02 10:11:12-05:30", 0, -330},     {"2024-01-02 10:11:12.5-05:30", 500000, -330},
        {"2024-01-02 10:11:12.25+00:00", 250000, 0}, {"2024-01-02 10:11:12", 0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The stamp is the clock time as written whatever the zone, so a zone changes only the
        // bias. The text without a zone gives the same bytes as the one with +01:00, because the
        // session's bias is 60.
        const Bytes want = cat(cat(le<CodInt64>(stamp(2024, 1, 2, 10, 11, 12, c.micros)), le<CodInt16>(c.bias)), {0, 0});
        expectBothForms(DTYPE_VARCHAR, DTYPE_TIMESTAMP_TZ, ascii(c.text), ok(want));
        expectBothForms(DTYPE_NVARCHAR, DTYPE_TIMESTAMP_TZ, wide(c.text), ok(want));
    }
}

// Contrasts the two native types on dates before 1970, where a time of day is easily rounded the
// wrong way, and then checks the default zone in the stored form.
TEST_F(ConvStringTest, DateKeepsWholeSecondsTimestampKeepsFraction)
{
    // The date reader refuses a fraction outside ISO texts, which these conversions never allow;
    // a time of day before 1970 stays whole.
    useMode(COMPAT_MODE_ZORVEL);
    Result d = viaValue(DTYPE_VARCHAR, DTYPE_DATE, ascii("1960-05-06 10:11:12"));
    ASSERT_EQ(d.rc, 0) << d.message;
    EXPECT_EQ(d.stored, le<CodInt64>(stamp(1960, 5, 6, 10, 11, 12)));
    Result t = viaValue(DTYPE_VARCHAR, DTYPE_TIMESTAMP, ascii("1960-05-06 10:11:12.75"));
    ASSERT_EQ(t.rc, 0) << t.message;
    EXPECT_EQ(t.stored, le<CodInt64>(stamp(1960, 5, 6, 10, 11, 12, 750000)));
    // The zone: the session's when the text names none.
    Result tz = viaBytes(DTYPE_VARCHAR, DTYPE_TIMESTAMP_TZ, ascii("2024-05-06 10:11:12.0"));
    ASSERT_EQ(tz.rc, 0) << tz.message;
    EXPECT_EQ(tz.stored, cat(cat(le<CodInt64>(stamp(2024, 5, 6, 10, 11, 12)), le<CodInt16>(60)), {0, 0}));
}

// The value form's precision is the text's own, six digits, in both dialects: never what the
// result held before.
TEST_F(ConvStringTest, TimestampAndTimeFromTextCarrySixDigits)
{
    struct Case {
        unsigned mode;
        unsigned source;
        unsigned target;
        Bytes text;
    } cases[] = {
        {COMPAT_MODE_ZORVEL, DTYPE_VARCHAR, DTYPE_TIMESTAMP, ascii("2024-05-06 10:11:12")},
        {COMPAT_MODE_ZORVEL, DTYPE_CHAR, DTYPE_TIMESTAMP, ascii("2024-05-06 10:11:12.5")},
        {COMPAT_MODE_ZORVEL, DTYPE_VARCHAR, DTYPE_TIMESTAMP_LTZ, ascii("2024-05-06 10:11:12.123456")},
        {COMPAT_MODE_ZORVEL, DTYPE_NVARCHAR, DTYPE_TIMESTAMP, wide("2024-05-06 10:11:12")},
        {COMPAT_MODE_ZORVEL, DTYPE_VARCHAR, DTYPE_SHORTTIME, ascii("10:11:12")},
        {COMPAT_MODE_ZORVEL, DTYPE_CHAR, DTYPE_SHORTTIME, ascii("10:11:12.5")},
        {COMPAT_MODE_ZORVEL, DTYPE_NCHAR, DTYPE_SHORTTIME, wide("10:11:12")},
        {COMPAT_MODE_MYSQL, DTYPE_VARCHAR, DTYPE_TIMESTAMP, ascii("2405061011")},
        {COMPAT_MODE_MYSQL, DTYPE_VARCHAR, DTYPE_SHORTTIME, ascii("101112")},
    };
    for (const Case& c : cases) {
        useMode(c.mode);
        // 0 looks like an untouched field, 3 is a plausible older precision and 0xA5 is garbage;
        // the conversion must overwrite all three.
        for (CodUint8 before : {0, 3, 0xA5}) {
            SCOPED_TRACE(std::to_string(c.source) + " to " + std::to_string(c.target) + " over precision " +
                         std::to_string(before));
            Variant src{};
            src.type = static_cast<CodUint8>(c.source);
            vartest::setText(&src, reinterpret_cast<char*>(const_cast<CodUint8*>(c.text.data())),
                             static_cast<CodUint32>(c.text.size()));
            Variant dst{};
            // Planted before the conversion, so a converter that leaves the field alone is caught
            // by the comparison with 6.
            dst.vTimestamp.precision = before;
            ASSERT_EQ(varConvert(host->env(), &src, &dst, static_cast<DataType>(c.target)), 0) << codGetLastErrorMsg();
            EXPECT_EQ(c.target == DTYPE_SHORTTIME ? dst.vShortTime.precision : dst.vTimestamp.precision, 6);
        }
    }
}

// The number of digits picks the layout: five are YYMMD, six YYMMDD, eight YYYYMMDD. With seven,
// the digit after YYMMDD is dropped, so 2405067 is 6 May 2024. Two-digit years up to 69 fall in
// the 2000s, and 70 starts at 1970.
TEST_F(ConvStringTest, MySqlNumericDates)
{
    useMode(COMPAT_MODE_MYSQL);
    struct Case {
        const char* text;
        Outcome want;
    };
    const char* const kBadDate = "type convert error : incorrect date value";
    // In separated texts the year's width matters: 24 becomes 2024, while 0024 stays year 24. A
    // time of day is accepted but dropped, unlike in the native DATE. Digit counts without a
    // layout and an impossible month such as 13 give the same error.
    const Case cases[] = {
        {"24051", ok(le<CodInt64>(stamp(2024, 5, 1)))},
        {"2405067", ok(le<CodInt64>(stamp(2024, 5, 6)))},
        {"700101", ok(le<CodInt64>(stamp(1970, 1, 1)))},
        {"20240506", ok(le<CodInt64>(stamp(2024, 5, 6)))},
        {"1234", err(8, kBadDate)},
        {"123456789", err(8, kBadDate)},
        {"99999999999999999999", err(8, kBadDate)},
        {"20241306", err(8, kBadDate)},
        {"24-05-06", ok(le<CodInt64>(stamp(2024, 5, 6)))},
        {"0024-05-06", ok(le<CodInt64>(stamp(24, 5, 6)))},
        {"2024-05-06 10:11:12", ok(le<CodInt64>(stamp(2024, 5, 6)))},
        {"1960-05-06 10:11:12", ok(le<CodInt64>(stamp(1960, 5, 6)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expectBothForms(DTYPE_VARCHAR, DTYPE_DATE, ascii(c.text), c.want);
    }
}

TEST_F(ConvStringTest, MySqlNumericTimestamps)
{
    useMode(COMPAT_MODE_MYSQL);
    struct Case {
        const char* text;
        Outcome want;
    };
    const char* const kBad = "type convert error : incorrect datetime value";
    // After YYMMDD the digits are taken in pairs as hour, minute and second, and a single digit
    // left over counts as a value of its own: 240506101 is 10:01 and 24050610115 is 10:11:05. A
    // fraction is kept when the seconds have both digits, as in 240506101112.5, and dropped for
    // shorter layouts.
    const Case cases[] = {
        {"2405061011", ok(le<CodInt64>(stamp(2024, 5, 6, 10, 11)))},
        {"24050610115", ok(le<CodInt64>(stamp(2024, 5, 6, 10, 11, 5)))},
        {"240506", ok(le<CodInt64>(stamp(2024, 5, 6)))},
        {"24051", ok(le<CodInt64>(stamp(2024, 5, 1)))},
        {"2405061", ok(le<CodInt64>(stamp(2024, 5, 6, 1)))},
        {"240506101", ok(le<CodInt64>(stamp(2024, 5, 6, 10, 1)))},
        {"20240506101112", ok(le<CodInt64>(stamp(2024, 5, 6, 10, 11, 12)))},
        {"1234", err(8, kBad)},
        {"1234567890123", err(8, kBad)},
        {"2024-05-06 10:11:12.5", ok(le<CodInt64>(stamp(2024, 5, 6, 10, 11, 12, 500000)))},
        // The digits are counted on the integer part: a fraction does not change the layout.
        {"240506101112.5", ok(le<CodInt64>(stamp(2024, 5, 6, 10, 11, 12, 500000)))},
        {"2405061011.5", ok(le<CodInt64>(stamp(2024, 5, 6, 10, 11)))},
        {"24050610115.25", ok(le<CodInt64>(stamp(2024, 5, 6, 10, 11, 5)))},
        {"20240506101112.25", ok(le<CodInt64>(stamp(2024, 5, 6, 10, 11, 12, 250000)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expectBothForms(DTYPE_VARCHAR, DTYPE_TIMESTAMP, ascii(c.text), c.want);
    }
    Variant src{};
    src.type = DTYPE_VARCHAR;
    std::string t = "240506";
    vartest::setText(&src, t.data(), 6);
    Variant dst{};
    ASSERT_EQ(varConvert(host->env(), &src, &dst, DTYPE_TIMESTAMP), 0);
    EXPECT_EQ(dst.vTimestamp.precision, 6);
    // The same six digits are read as HHMMSS for a TIME target, not as a date. dst still holds the
    // TIMESTAMP result, which must be overwritten.
    ASSERT_EQ(varConvert(host->env(), &src, &dst, DTYPE_SHORTTIME), 0);
    EXPECT_EQ(dst.vShortTime.precision, 6);
    // 240506 is 24:05:06, which is 86706 seconds. Hour 24 is allowed here, since the value is not
    // folded into one day.
    EXPECT_EQ(dst.vShortTime.stamp, (24 * 3600 + 5 * 60 + 6) * kUsPerSec);
}

// The fraction is a count of microseconds, taken as six digits with leading zeros and cut to the
// precision. Hence 5 is .000005 at precision 6 and .000 at precision 3.
TEST_F(ConvStringTest, FractionText)
{
    struct Case {
        CodUint8 precision;
        CodUint32 fraction;
        const char* want;
    };
    // Digits are cut, not rounded: 123456 at precision 5 gives .12345. Precision 0 adds nothing,
    // not even the point, and a precision of 9 gives no more than the six digits there are.
    const Case cases[] = {
        {3, 123456, ".123"}, {3, 5, ".000"},       {3, 0, ".000"},       {0, 123456, ""},
        {6, 5, ".000005"},   {9, 999999, ".999999"}, {1, 987654, ".9"}, {5, 123456, ".12345"},
    };
    for (const Case& c : cases) {
        char buf[80] = "12:00:00";
        CodText text = {buf, 8, 0};
        EXPECT_EQ(adjustMyFractionText(c.precision, c.fraction, &text), 0);
        // Takes the added characters by the updated length, so the check does not depend on a
        // terminator.
        EXPECT_EQ(std::string(buf + 8, text.len - 8), c.want) << int(c.precision) << " " << c.fraction;
    }
    // Room for 64 bytes: the characters past them are dropped and 215 recorded.
    char buf[80];
    memset(buf, 'x', sizeof(buf));
    // With 62 bytes already used, two of the five characters of .1234 still fit, which leaves .1
    // at the end.
    CodText text = {buf, 62, 0};
    EXPECT_EQ(adjustMyFractionText(4, 123456, &text), -1);
    EXPECT_EQ(text.len, 64u);
    EXPECT_EQ(std::string(buf + 62, 2), ".1");
    // The first byte past the limit keeps its filler, so the dropped characters were not written.
    EXPECT_EQ(buf[64], 'x');
    expectError(215, "length of concat texts exceeds the buffer limit");
}

// Follows a text through re-encoding, the host's parser and the finished LOB, and uses the host's
// counters to check that the context made for a conversion is released on success and on failure.
TEST_F(ConvStringTest, JsonFromText)
{
    useMode(COMPAT_MODE_ZORVEL, GBK);
    // A GBK text goes to the parser as UTF-8; the result is a JSON LOB value of its bytes.
    Bytes gbk = {'{', '"', 0xC4, 0xE3, '"', ':', '1', '}'};
    Variant src{};
    src.type = DTYPE_VARCHAR;
    vartest::setText(&src, reinterpret_cast<char*>(gbk.data()), static_cast<CodUint32>(gbk.size()));
    Variant dst{};
    ASSERT_EQ(varConvert(host->env(), &src, &dst, DTYPE_JSON), 0) << codGetLastErrorMsg();
    EXPECT_EQ(dst.type, DTYPE_JSON);
    // The GBK pair C4 E3 is the character U+4F60, which is E4 BD A0 in UTF-8; the ASCII characters
    // around it stay the same.
    EXPECT_EQ(host->lobBytes(dst.vLob), "{\"\xE4\xBD\xA0\":1}");
    EXPECT_EQ(host->calls().createMexContext, 1);
    EXPECT_EQ(host->calls().destroyMexContext, 1);
    EXPECT_EQ(host->liveContexts(), 0u);

    // National text; a refused text still destroys its context.
    Bytes w = wide("{\"a\":[1]}");
    src.type = DTYPE_NCHAR;
    vartest::setText(&src, reinterpret_cast<char*>(w.data()), static_cast<CodUint32>(w.size()));
    ASSERT_EQ(varConvert(host->env(), &src, &dst, DTYPE_JSON), 0) << codGetLastErrorMsg();
    EXPECT_EQ(host->lobBytes(dst.vLob), "{\"a\":[1]}");
    Bytes bad = wide("[1]");
    vartest::setText(&src, reinterpret_cast<char*>(bad.data()), static_cast<CodUint32>(bad.size()));
    EXPECT_EQ(varConvert(host->env(), &src, &dst, DTYPE_JSON), -1);
    expectError(8, "type convert error : not JSON");
    // The failed conversion must not leave its context alive, so the count returns to zero here
    // too.
    EXPECT_EQ(host->liveContexts(), 0u);

    // NULL gives NULL; called directly, as varConvert does not reach the converter for a NULL.
    Variant null{};
    null.type = DTYPE_VARCHAR;
    null.isNull = COD_TRUE;
    // Cleared first, so that the type and the NULL flag checked below can come only from this call
    // and not from the previous results.
    dst = Variant{};
    ASSERT_EQ(doConvStringJson(host->env(), nullptr, &null, &dst), 0);
    EXPECT_TRUE(dst.isNull);
    EXPECT_EQ(dst.type, DTYPE_JSON);

    // A UTF-8 text one byte over 32 MiB is refused before the parser sees it.
    useMode(COMPAT_MODE_ZORVEL, UTF8);
    // 32 * 1024 * 1024 + 1 = 33554433 bytes.
    std::string big(33554433, ' ');
    big[0] = '{';
    src.type = DTYPE_VARCHAR;
    vartest::setText(&src, big.data(), static_cast<CodUint32>(big.size()));
    EXPECT_EQ(varConvert(host->env(), &src, &dst, DTYPE_JSON), -1);
    expectError(4008, "JSON TEXT size exceeding limit 33554432");
    // The host was created just above, so its counter starts at zero and shows that the parser was
    // not called for this text.
    EXPECT_EQ(host->calls().parseJsonFromText, 0);
    EXPECT_EQ(host->liveContexts(), 0u);

    // Without a host the conversion is refused, not crashed.
    host->detachCallbacks();
    std::string small = "{}";
    vartest::setText(&src, small.data(), 2);
    EXPECT_EQ(varConvert(host->env(), &src, &dst, DTYPE_JSON), -1);
    EXPECT_EQ(codGetErrorCode(), 2u);
}

// Checks the two hex helpers directly. Neither takes a buffer size, so the caller must provide the
// room: two characters per byte in one direction, half the digits rounded up in the other.
TEST_F(ConvStringTest, HexTextHelpers)
{
    CodUint8 data[] = {0x00, 0x9f, 0xAB, 0xff};
    char out[9] = {};
    // Fills the eight character positions and leaves the ninth byte zero. A conversion that stops
    // early leaves a # in the text, and the comparison still finds an end.
    memset(out, '#', 8);
    CodBytes src = {data, 4, 0};
    CodBytes dst = {reinterpret_cast<CodUint8*>(out), 0, 0};
    EXPECT_EQ(byteConvBytes2HexStr(&src, &dst), 0);
    EXPECT_STREQ(out, "009FABFF");

    std::string digits = "abc";
    CodUint8 bytes[2] = {};
    Variant s{};
    vartest::setText(&s, digits.data(), 3);
    Variant d{};
    // The helper writes into the buffer that the caller has put here and sets the size itself.
    d.vBytes.data = bytes;
    EXPECT_EQ(varConvHexStr2Bytes(&s, &d), 0);
    EXPECT_EQ(d.vBytes.size, 2u);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xBC);
}

// The flooring integer reading of the loader.
TEST_F(ConvStringTest, Int64Floor)
{
    useMode(COMPAT_MODE_ZORVEL);
    // The fraction is dropped towards zero on both sides: 12.9 gives 12 and -12.9 gives -12. The
    // INTEGER conversion rounds instead, turning -2.5 into -3.
    const std::pair<const char*, CodInt64> cases[] = {{"12.9", 12}, {"-12.9", -12}, {"7", 7}};
    for (const auto& [text, want] : cases) {
        // setText takes a pointer to writable characters, so the literal is first copied into a
        // string that lives through the conversion.
        std::string t = text;
        Variant src{};
        src.type = DTYPE_VARCHAR;
        vartest::setText(&src, t.data(), static_cast<CodUint32>(t.size()));
        Variant dst{};
        ASSERT_EQ(varConvStringInt64Floor(host->env(), &src, &dst), 0);
        EXPECT_EQ(dst.vInt64, want) << text;
        Bytes w = wide(text);
        vartest::setText(&src, reinterpret_cast<char*>(w.data()), static_cast<CodUint32>(w.size()));
        // Called directly, so the choice of reader does not depend on src.type, which still says
        // VARCHAR while the bytes are UTF-16.
        ASSERT_EQ(varConvNStringInt64Floor(host->env(), &src, &dst), 0);
        EXPECT_EQ(dst.vInt64, want) << text;
    }
}

}  // namespace
