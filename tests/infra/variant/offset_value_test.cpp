// Variant is packed to 4 so that its value area stays 20 bytes: a caller's record may hold one 4
// bytes off an 8-byte boundary (after a 32-bit member, as a partition bound value does). Every
// service takes and fills such values as it does aligned ones, with the same results; the sanitizer
// build aborts on a text, bytes or 64-bit member reached through a misaligned pointer.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "infra/variant/civil_time.h"
#include "infra/variant/compare_fixture.h"
#include "string/oxi_charset.h"
#include "variant/var_attach.h"
#include "variant/var_compare.h"
#include "variant/var_concat.h"
#include "variant/var_convert.h"
#include "variant/var_equal.h"
#include "variant/var_oper_add.h"
#include "variant/var_oper_bit.h"
#include "variant/var_oper_div.h"
#include "variant/var_oper_mod.h"
#include "variant/var_oper_mul.h"
#include "variant/var_oper_neg.h"
#include "variant/var_oper_sub.h"
#include "variant/var_part_bound.h"

namespace {

using cmpvals::Values;

// A value as a caller's record holds it: on an 8-byte boundary, or 4 bytes past one.
struct alignas(8) OnBoundary {
    // Offset 0 in a struct aligned to 8 puts this value's address on a multiple of 8, which
    // Variant's own packing to 4 would not ensure.
    Variant v;
};
// Both parts of the layout matter: alignas(8) fixes where the struct starts and the 4-byte member
// moves the value to start + 4. Without the alignas, the struct could itself start 4 bytes off,
// and the value would then land on a boundary by chance.
struct alignas(8) OffBoundary {
    // Filler that is not read; as the first member it takes the leading 0 in initialisers such as
    // `OffBoundary osrc{0, value}`.
    CodUint32 before;
    Variant v;
};
static_assert(offsetof(OnBoundary, v) % 8 == 0, "the reference value is aligned");
// If Variant's alignment ever grew to 8, the compiler would pad after the 32-bit member, v would
// move to offset 8, and the tests would compare aligned values with aligned ones. This stops the
// build instead.
static_assert(offsetof(OffBoundary, v) % 8 == 4, "the value sits off an 8-byte boundary");

// Two upper-case digits per byte without separators, so the bytes 01 AB give "01AB". A size of 0
// gives an empty string and p is not read.
std::string hex(const void* p, size_t n)
{
    std::string out;
    char buf[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(buf, sizeof buf, "%02X", static_cast<const CodUint8*>(p)[i]);
        out += buf;
    }
    return out;
}

// Turns the pending error into text, so a refused call can be compared with its twin by the same
// string comparison as a result. Call it straight after the failing call: it copies the code and
// message first and then clears them, leaving nothing for the next call to report.
std::string failure()
{
    const std::string e = "E" + std::to_string(codGetErrorCode()) + " " + codGetLastErrorMsg();
    codCleanError();
    return e;
}

// Each test runs a service on an OnBoundary copy and an OffBoundary copy of one sample, renders
// both outcomes with image() or failure(), and compares the strings. The aligned run is the
// reference, so no expected values are written down and a service that is wrong in the same way
// for both copies passes.
class OffsetValueTest : public ValuesTest {
protected:
    // Values of every type the services take; the texts read as numbers, date-times, intervals,
    // binary digits, JSON or nothing, and include an empty one.
    std::vector<Variant> samples(vartest::VarTestHost& host)
    {
        // 10:30:05.123456 in microseconds; the fraction uses all six digits, so a dropped or
        // rounded digit shows in the stored bytes.
        const CodInt64 stamp = civil::stamp(2024, 1, 15, 10, 30, 5) + 123456;
        // Byte samples with embedded zeros are built with an explicit length: "\x01\xAB\x00\x7F"
        // taken as a plain C string would end after two bytes. A Variant holds a pointer to its
        // text or bytes, so copies of a sample share the same data and differ just in where the
        // Variant itself lies.
        std::vector<Variant> s = {
            Values::integer(DTYPE_BOOL, 1),
            Values::null(DTYPE_VARCHAR),
            Values::null(DTYPE_BIGINT),
            Values::flt(2.5f),
            Values::dbl(-1.25e20),
            Values::dbl(2),
            Values::number(125, -2, true),
            Values::number(2),
            Values::number(12345678901234ull, -3, false, DTYPE_NUMERIC_FLOAT),
            Values::stamp(DTYPE_DATE, civil::stamp(2024, 1, 15, 10, 30)),
            Values::time(civil::stamp(1970, 1, 1, 10, 30, 5) + 500000),
            Values::stamp(DTYPE_TIMESTAMP, stamp),
            Values::stamp(DTYPE_TIMESTAMP_LTZ, stamp),
            Values::zoned(stamp, 60),
            Values::ym(-14),
            Values::dsi(-(2 * 3600 * civil::kUsPerSec + 1500)),
            v_.raw(std::string("\x01\xAB\x00\x7F", 4)),
            v_.bits(5),
            v_.bits(0x8000000000000001ull),
            Values::rowId(77, 3, 5, 1234, 9),
            host.inRowLob(DTYPE_CLOB, "12.5"),
            host.inRowLob(DTYPE_BLOB, std::string("\x01\x02\x03", 3)),
            host.keptLob(DTYPE_CLOB, std::string(5000, 'x')),
            host.keptLob(DTYPE_BLOB, std::string(5000, '\x5A')),
            host.inRowLob(DTYPE_NCLOB, std::string("1\0002\000", 4)),
        };
        // Eight integer types with two values each add 16 samples.
        for (unsigned type : {DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_UTINYINT,
                              DTYPE_USMALLINT, DTYPE_UINTEGER, DTYPE_UBIGINT}) {
            s.push_back(Values::integer(type, 2));
            s.push_back(Values::integer(type, -1));
        }
        // Four character types with eleven texts each add 44 samples. With the 25 above and the 16
        // integers that makes 85, before the documents below.
        for (unsigned type : {DTYPE_CHAR, DTYPE_VARCHAR, DTYPE_NCHAR, DTYPE_NVARCHAR}) {
            for (const char* text : {"2", " 1.5e3 ", "2024-01-15 10:30:05", "10:30:05", "1-2", "+02 10:00:00.5", "101",
                                     "abc", "", "123456789012345678901234567890", "[1,\"x\"]"}) {
                s.push_back(v_.text(type, text));
            }
        }
        // JSON and XML values are produced by the conversion under test, from an aligned source
        // into an aligned result. A host that refuses the conversion simply has one sample fewer.
        for (unsigned type : {DTYPE_JSON, DTYPE_XML}) {
            Variant doc = v_.text(DTYPE_VARCHAR, type == DTYPE_JSON ? "{\"a\":[1,\"x\"]}" : "<a>1</a>");
            OnBoundary out{};
            if (varConvert(host.env(), &doc, &out.v, static_cast<DataType>(type)) == 0) {
                // The converted document may lie in work-stack space, so it is kept there before
                // the Variant is copied into the list. Tests that rewind the stack take their
                // marks after samples() has returned, which leaves these documents in place.
                varKeepStackAbstract(host.stack(), &out.v);
                s.push_back(out.v);
            }
            // Drops the error of a refused document so that it is not taken for one raised by a
            // later call.
            codCleanError();
        }
        return s;
    }

    // "TYPE bytes": the text, bytes or LOB contents, else the stored form (and the fraction digits).
    static std::string image(vartest::VarTestHost& host, const Variant& v)
    {
        // The type name leads the text, so a result with the right bytes but the wrong type still
        // counts as a difference.
        std::string out = getTypeName(static_cast<DataType>(v.type));
        // Tested before the value area is touched, since a NULL value need not hold a usable
        // pointer or length there.
        if (v.isNull) {
            return out + " NULL";
        }
        switch (v.type) {
            case DTYPE_CHAR:
            case DTYPE_NCHAR:
            case DTYPE_VARCHAR:
            case DTYPE_NVARCHAR: return out + " '" + std::string(v.vText.str, v.vText.len) + "'";
            case DTYPE_RAW:
            case DTYPE_BIT: return out + " " + hex(v.vBytes.data, v.vBytes.size);
            case DTYPE_CLOB:
            case DTYPE_BLOB:
            case DTYPE_NCLOB:
            case DTYPE_JSON:
            case DTYPE_XML: {
                // Without data, or with fewer bytes than a LOB head, there is no head to follow to
                // the contents, so the size stands in for them.
                if (v.vLob.data == nullptr || v.vLob.size < VAR_LOB_HEAD_SIZE) {
                    return out + " size " + std::to_string(v.vLob.size);
                }
                // Compares contents rather than the LOB's own fields, so two results stored in
                // different places still match when they hold the same bytes.
                const std::string bytes = host.lobBytes(v.vLob);
                return out + " " + hex(bytes.data(), bytes.size());
            }
            default: {
                // varDetach takes a non-const Variant, and v may itself be off the boundary, so an
                // aligned copy is detached. The stored bytes may point into that copy, which
                // therefore has to live until hex() has read them.
                OnBoundary copy{v};
                CodBytes stored{};
                varDetach(&copy.v, &stored);
                out += " " + hex(stored.data, stored.size);
                // The stored form of these types does not show the fraction digits. Without this
                // suffix, two timestamps with the same microseconds but precisions 6 and 3 would
                // look equal.
                if (v.type == DTYPE_SHORTTIME || v.type == DTYPE_TIMESTAMP || v.type == DTYPE_TIMESTAMP_LTZ) {
                    out += " p" + std::to_string(v.vTimestamp.precision);
                }
                return out;
            }
        }
    }

    // Mode 0 picks one dialect's host and any other number the second; the loops use 0 and 1. It
    // returns a reference, so the environment and work stack carry on from one sample to the next.
    vartest::VarTestHost& hostOf(unsigned mode) { return mode == 0 ? host_ : myHost_; }
};

// Every conversion of the table, in both dialects, from values and into results off the boundary.
TEST_F(OffsetValueTest, ConversionsOfEveryPair)
{
    for (unsigned mode = 0; mode < 2; mode++) {
        vartest::VarTestHost& host = hostOf(mode);
        // Samples are made anew for each host because the LOBs and converted documents among them
        // belong to the host that made them.
        for (const Variant& value : samples(host)) {
            for (unsigned target = 0; target <= DTYPE_NUMERIC_FLOAT; target++) {
                const DataType t = static_cast<DataType>(target);
                // Pairs the table does not list are skipped. Type 0 bypasses the check and is
                // tried with every sample, where both runs must give the same result or the same
                // error.
                if (target != 0 && !varConvertable(host.env(), static_cast<DataType>(value.type), t)) {
                    continue;
                }
                OnBoundary src{value};
                OnBoundary dst{};
                codCleanError();
                // Rendered to a string before the second conversion runs, so later use of the same
                // work space cannot change the expected text. On failure the string holds the
                // error code and message, and these must match too.
                const std::string expected =
                    varConvert(host.env(), &src.v, &dst.v, t) == 0 ? image(host, dst.v) : failure();
                OffBoundary osrc{0, value};
                OffBoundary odst{};
                const std::string got =
                    varConvert(host.env(), &osrc.v, &odst.v, t) == 0 ? image(host, odst.v) : failure();
                EXPECT_EQ(got, expected) << "mode " << mode << " " << image(host, value) << " to "
                                         << getTypeName(t);
            }
        }
    }
}

// The appliers of every target type, with column sizes that pad, cut and re-render, on converted
// values off the boundary (the source the descriptor names too).
TEST_F(OffsetValueTest, AppliersOfEveryTargetType)
{
    // One shape of target column; its fields are copied into the type descriptor below.
    struct Column {
        CodUint16 size;
        CodUint8 precision;  // intervals: leading digits
        CodInt8 scale;       // intervals: fraction digits
        bool isChar;
        bool pending;
        CodUint8 flags;
    };
    // Sizes run from 2 to 40 so that one text meets several outcomes: the 19 characters of
    // "2024-01-15 10:30:05" fit in 40 but not in 12.
    const Column columns[] = {
        {5, 5, 2, false, false, 0}, {3, 1, 0, false, false, 0}, {40, 9, 3, false, false, 0},
        {4, 2, -128, true, false, 0}, {8, 10, 10, false, true, 0}, {2, 3, 1, false, false, 4},
        {12, 6, 6, true, false, 2},
    };
    const unsigned targets[] = {DTYPE_CHAR, DTYPE_NCHAR, DTYPE_VARCHAR, DTYPE_NVARCHAR, DTYPE_RAW, DTYPE_BIT,
                                DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT, DTYPE_YM_INTERVAL, DTYPE_DS_INTERVAL,
                                DTYPE_SHORTTIME, DTYPE_TIMESTAMP};
    for (unsigned mode = 0; mode < 2; mode++) {
        vartest::VarTestHost& host = hostOf(mode);
        for (const Variant& value : samples(host)) {
            for (unsigned target : targets) {
                const DataType t = static_cast<DataType>(target);
                // Taken before the conversion, so that the rewind after the column loop also
                // releases the converted value.
                const CodUint32 start = host.stack()->pushOffset;
                OnBoundary converted{};
                if (varConvert(host.env(), &value, &converted.v, t) != 0) {
                    codCleanError();
                    continue;
                }
                // All columns start from this one converted value. Keeping it moves the stack
                // offset past any data it has there; otherwise the first applier's pushes could
                // overwrite it.
                varKeepStackAbstract(host.stack(), &converted.v);
                for (const Column& c : columns) {
                    ConvDesc desc{};
                    desc.typeDesc.type = static_cast<CodUint8>(target);
                    // The national types are marked isChar whatever the column says; CHAR and
                    // VARCHAR take the column's choice, so they are tried both ways.
                    desc.typeDesc.isChar = c.isChar || target == DTYPE_NCHAR || target == DTYPE_NVARCHAR;
                    desc.typeDesc.size = c.size;
                    desc.typeDesc.extraVals.precision = c.precision;
                    desc.typeDesc.extraVals.scale = c.scale;
                    if (desc.typeDesc.isChar) {
                        desc.typeDesc.extraVals.charLen = c.size;
                    }
                    desc.srcType = static_cast<DataType>(value.type);
                    desc.isPendingSize = c.pending;
                    desc.flags = c.flags;
                    const CodUint32 mark = host.stack()->pushOffset;
                    // The descriptor names the value as it was before conversion, not the
                    // converted one, and an applier may go back to it.
                    OnBoundary source{value};
                    // The applier works in place, so each column needs its own copy. Applied to
                    // one shared value, the column of size 3 would cut it and the next, of size
                    // 40, would see the three characters left.
                    OnBoundary a{converted.v};
                    desc.variant = &source.v;
                    codCleanError();
                    const std::string expected =
                        varApplyConvDesc(host.env(), &a.v, &desc) == 0 ? image(host, a.v) : failure();
                    // The first result is already copied into a string, so its stack space can go.
                    // The second run then starts from the same offset as the first.
                    host.stack()->pushOffset = mark;
                    OffBoundary osource{0, value};
                    OffBoundary o{0, converted.v};
                    // Moves the descriptor's source off the boundary as well, so both pointers the
                    // applier receives are misaligned in this run.
                    desc.variant = &osource.v;
                    const std::string got =
                        varApplyConvDesc(host.env(), &o.v, &desc) == 0 ? image(host, o.v) : failure();
                    host.stack()->pushOffset = mark;
                    EXPECT_EQ(got, expected) << "mode " << mode << " " << image(host, value) << " to "
                                             << getTypeName(t) << " size " << c.size;
                }
                host.stack()->pushOffset = start;
            }
        }
    }
}

// Hash, size, sign, stored form, keeping on the work stack and the NULL test of every value.
TEST_F(OffsetValueTest, PerValueServices)
{
    for (const Variant& value : samples(host_)) {
        OnBoundary a{value};
        OffBoundary o{0, value};
        // The hash has to depend on the value alone: if it took in anything from the address,
        // equal values in differently laid out records would hash apart.
        EXPECT_EQ(varHash(&o.v), varHash(&a.v)) << image(host_, value);
        EXPECT_EQ(varGetSize(&o.v), varGetSize(&a.v)) << image(host_, value);
        EXPECT_EQ(varIsNegative(&o.v), varIsNegative(&a.v)) << image(host_, value);
        EXPECT_EQ(varValueHasNull(&o.v), varValueHasNull(&a.v)) << image(host_, value);
        CodBytes sa{};
        CodBytes so{};
        varDetach(&a.v, &sa);
        varDetach(&o.v, &so);
        // A size mismatch ends the test here, before bytes of unequal length are compared.
        ASSERT_EQ(so.size, sa.size) << image(host_, value);
        EXPECT_EQ(hex(so.data, so.size), hex(sa.data, sa.size)) << image(host_, value);
        const CodUint32 mark = host_.stack()->pushOffset;
        varKeepStackAbstract(host_.stack(), &a.v);
        // The offset after keeping the aligned value. The second call starts from the same mark,
        // so ending at the same offset means that it reserved the same amount of space.
        const CodUint32 kept = host_.stack()->pushOffset;
        host_.stack()->pushOffset = mark;
        varKeepStackAbstract(host_.stack(), &o.v);
        EXPECT_EQ(host_.stack()->pushOffset, kept) << image(host_, value);
        host_.stack()->pushOffset = mark;
    }
}

// Every attach procedure, from stored values of every width, writes the same value area.
TEST_F(OffsetValueTest, AttachFromStoredBytes)
{
    // Larger than the widest size tried below, 20, so an attach that reads no more than the size
    // it is given stays inside the array.
    CodUint8 stored[24];
    for (unsigned i = 0; i < sizeof stored; i++) {
        // Steps of 7 give 24 distinct bytes: 0x81, 0x88 and so on, wrapping from 0xFF at index 18
        // to 0x06 at index 19. A shifted or swapped byte therefore changes the result.
        stored[i] = static_cast<CodUint8>(0x81 + 7 * i);
    }
    for (unsigned type = 0; type <= DTYPE_NUMERIC_FLOAT; type++) {
        // The table's entries are cast to the signature they are called with; it must match the
        // real one of the attach procedures, as the compiler cannot check it. Types without a
        // procedure have a null entry and are skipped.
        auto attach = reinterpret_cast<CodResult (*)(CodBytes*, Variant*)>(gAttachArray.procs[type]);
        if (attach == nullptr) {
            continue;
        }
        // Each type is given every width, including ones that do not suit it; an attach that
        // refuses a width must do so with the same error in both runs.
        for (CodUint32 size : {1u, 2u, 4u, 8u, 12u, 16u, 20u}) {
            CodBytes bytes{stored, size, 0};
            OnBoundary a{};
            OffBoundary o{};
            codCleanError();
            // The whole value area is compared, including bytes the attach leaves alone: both
            // Variants start zeroed, so those match. Both calls get the same stored address, so a
            // pointer written into the area is equal too.
            const std::string expected = attach(&bytes, &a.v) == 0 ? hex(a.v.vArea, sizeof a.v.vArea) : failure();
            const std::string got = attach(&bytes, &o.v) == 0 ? hex(o.v.vArea, sizeof o.v.vArea) : failure();
            EXPECT_EQ(got, expected) << getTypeName(static_cast<DataType>(type)) << " size " << size;
        }
    }
}

// Ordering, equality (with and without a collation) and concatenation of every pair of values.
TEST_F(OffsetValueTest, ComparisonAndConcatenationOfEveryPair)
{
    for (unsigned mode = 0; mode < 2; mode++) {
        vartest::VarTestHost& host = hostOf(mode);
        const std::vector<Variant> values = samples(host);
        for (const Variant& l : values) {
            for (const Variant& r : values) {
                OnBoundary al{l};
                OnBoundary ar{r};
                OffBoundary ol{0, l};
                // Spelled orr because `or` is an operator token in C++ and cannot name a variable.
                OffBoundary orr{0, r};
                // Runs one service on the aligned pair and then on the misaligned pair. The four
                // operands are shared by the five calls below, so a service that altered its
                // operands would affect the calls after it.
                auto both = [&](auto call) {
                    codCleanError();
                    const std::string expected = call(&al.v, &ar.v);
                    const std::string got = call(&ol.v, &orr.v);
                    EXPECT_EQ(got, expected) << "mode " << mode << " " << image(host, l) << " , " << image(host, r);
                };
                both([&](Variant* x, Variant* y) {
                    CodInt32 c = 0;
                    // The exact number is compared, not just its sign, so 1 against 2 would be
                    // reported even though both mean greater.
                    return varCompare(host.env(), x, y, &c) == 0 ? std::to_string(c) : failure();
                });
                both([&](Variant* x, Variant* y) {
                    CodInt32 c = 0;
                    return varCompareByCollation(host.env(), x, y, 1, COD_TRUE, &c) == 0 ? std::to_string(c)
                                                                                        : failure();
                });
                both([&](Variant* x, Variant* y) {
                    CodBool e = COD_FALSE;
                    return varEqual(host.env(), x, y, &e) == 0 ? std::to_string(e) : failure();
                });
                both([&](Variant* x, Variant* y) {
                    CodBool e = COD_FALSE;
                    return varEqualByCollation(host.env(), x, y, 1, &e) == 0 ? std::to_string(e) : failure();
                });
                both([&](Variant* x, Variant* y) {
                    // Concatenation may leave its result on the work stack. The text is copied out
                    // first and the stack is then rewound; with thousands of pairs per dialect the
                    // results would otherwise pile up.
                    const CodUint32 mark = host.stack()->pushOffset;
                    // Off the boundary in both runs, so here just the placement of the operands
                    // differs.
                    OffBoundary res{};
                    const std::string out = varCat(host.env(), x, y, &res.v) == 0 ? image(host, res.v) : failure();
                    host.stack()->pushOffset = mark;
                    return out;
                });
            }
        }
    }
}

// Operators write results off the boundary as they write aligned ones (negation and ROUND read
// their operand into a 64-bit integer result).
TEST_F(OffsetValueTest, OperatorResultsOffTheBoundary)
{
    using Operator = CodResult (*)(VariantEnv*, Variant*, Variant*, Variant*);
    // These nine share one signature, which lets a single loop call them; negation and ROUND are
    // called separately below.
    const Operator binary[] = {varAdd, varSub, varMul, varDiv, varDivTrunc, varMod, varAnd, varOr, varXor};
    for (unsigned mode = 0; mode < 2; mode++) {
        vartest::VarTestHost& host = hostOf(mode);
        const std::vector<Variant> values = samples(host);
        for (const Variant& l : values) {
            OnBoundary al{l};
            OffBoundary ol{0, l};
            // The left operand is shared by all operators, while the right operand and both
            // results are made afresh for each call, so no result carries over into the next
            // comparison.
            auto both = [&](const Variant& r, auto call) {
                OnBoundary ar{r};
                OffBoundary orr{0, r};
                OnBoundary ares{};
                OffBoundary ores{};
                codCleanError();
                const std::string expected = call(&al.v, &ar.v, &ares.v) == 0 ? image(host, ares.v) : failure();
                const std::string got = call(&ol.v, &orr.v, &ores.v) == 0 ? image(host, ores.v) : failure();
                EXPECT_EQ(got, expected) << "mode " << mode << " " << image(host, l) << " , " << image(host, r);
            };
            // Negation takes one operand; l is passed again just to fill the right-hand place, and
            // the lambda ignores it.
            both(l, [&](Variant* x, Variant*, Variant* res) { return varNeg(host.env(), x, res); });
            // Rounds to one digit after the point and then to tens, so the sample 12.5 is tried on
            // both sides of the decimal point.
            for (int digits : {1, -1}) {
                both(Values::integer(DTYPE_INTEGER, digits),
                     [&](Variant* x, Variant* y, Variant* res) { return varRoundNumber(host.env(), x, y, res); });
            }
            for (const Variant& r : values) {
                for (Operator op : binary) {
                    both(r, [&](Variant* x, Variant* y, Variant* res) { return op(host.env(), x, y, res); });
                }
            }
        }
    }
}

// Partition bound values, as the bound record holds them after its 32-bit kind, fitted to columns
// of every type.
TEST_F(OffsetValueTest, PartitionBoundValues)
{
    // The test relies on this layout: were the kind to grow to 64 bits, the bound's variant would
    // be aligned and the comparison below would prove nothing.
    static_assert(offsetof(PartColVal, variant) % 8 == 4, "a bound value sits off an 8-byte boundary");
    const unsigned targets[] = {DTYPE_CHAR, DTYPE_NCHAR, DTYPE_VARCHAR, DTYPE_NVARCHAR, DTYPE_NUMBER, DTYPE_BIGINT,
                                DTYPE_NUMERIC_FLOAT, DTYPE_DATE, DTYPE_TIMESTAMP, DTYPE_YM_INTERVAL, DTYPE_DS_INTERVAL,
                                DTYPE_RAW, DTYPE_DOUBLE};
    for (unsigned mode = 0; mode < 2; mode++) {
        vartest::VarTestHost& host = hostOf(mode);
        for (const Variant& value : samples(host)) {
            for (unsigned target : targets) {
                // A column of 3 is too short for most of the sample texts, while one of 40 holds
                // them all, so both the fitting and the refusing paths are reached.
                for (CodUint16 size : {3, 40}) {
                    PartColumn col{};
                    col.type = static_cast<CodUint8>(target);
                    col.size = size;
                    col.precision = 6;
                    col.scale = 2;
                    const CodUint32 mark = host.stack()->pushOffset;
                    OnBoundary a{value};
                    codCleanError();
                    // The reference goes through pbConvertVarVal on a bare value and the other run
                    // through pbConvertColVal on a bound record, so the two entry points are also
                    // checked against each other. Both convert in place.
                    const std::string expected =
                        pbConvertVarVal(host.env(), &a.v, &col) == 0 ? image(host, a.v) : failure();
                    host.stack()->pushOffset = mark;
                    // The alignas fixes the record's start on an 8-byte boundary, so the variant
                    // at offset 4 is misaligned on every run and not just when the stack happens
                    // to fall that way.
                    struct alignas(8) {
                        PartColVal val;
                    } bound{};
                    // The kind has to say that the record holds a variant, since the conversion is
                    // handed the whole record and not the value.
                    bound.val.type = PART_COL_VARIANT;
                    bound.val.variant = value;
                    const std::string got = pbConvertColVal(host.env(), &bound.val, &col) == 0
                                                ? image(host, bound.val.variant)
                                                : failure();
                    host.stack()->pushOffset = mark;
                    EXPECT_EQ(got, expected) << "mode " << mode << " " << image(host, value) << " to "
                                             << getTypeName(static_cast<DataType>(target)) << " size " << size;
                }
            }
        }
    }
}

}  // namespace
