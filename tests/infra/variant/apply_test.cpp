// The appliers: a target column's precision, scale and length enforced on converted values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "infra/error_fixture.h"
#include "error/oxi_oxs_errors.h"
#include "number/oxi_number.h"
#include "string/oxi_charset.h"
#include "support/var_test_host.h"
#include "variant/var_convert.h"

namespace {

using vartest::setText;

// Each test fills a Variant by hand, describes the target column in a ConvDesc and hands both to
// one applier, which changes the Variant in place. The host starts in ASCII, so the tests on
// multi-byte text switch the charset first.
class ApplyTest : public CleanErrorTest {
protected:
    vartest::VarTestHost host{65536, COMPAT_MODE_ZORVEL, ASCII};
    // There is one text for the whole fixture, so a new call of text() takes away the bytes of the
    // Variant made before it.
    std::string keep;  // the text a Variant points at

    // The copy in keep outlives the argument, often a temporary, and gives the Variant memory that
    // may be written.
    Variant text(int type, const std::string& s)
    {
        keep = s;
        Variant v{};
        v.type = static_cast<CodUint8>(type);
        setText(&v, keep.data(), static_cast<CodUint32>(keep.size()));
        return v;
    }

    // Whatever is not set here stays zero: sizes count bytes, precision and scale are 0, no flag
    // is on and there is no source value. Tests switch on just what they need.
    static ConvDesc desc(int type, CodUint16 size, int srcType)
    {
        ConvDesc d{};
        d.typeDesc.type = static_cast<CodUint8>(type);
        d.typeDesc.size = size;
        d.srcType = static_cast<DataType>(srcType);
        return d;
    }

    // The length comes from the Variant, so zero bytes inside the text are kept. The RAW tests use
    // it as well, relying on vText and vBytes sharing their place in the Variant.
    static std::string str(const Variant& v) { return std::string(v.vText.str, v.vText.len); }
};

TEST_F(ApplyTest, CharPadsAndCuts)
{
    // With a size of 5, two letters gain three spaces and seven lose their last two. The cut
    // passes without an error because the source is itself a text.
    Variant v = text(DTYPE_CHAR, "ab");
    ConvDesc d = desc(DTYPE_CHAR, 5, DTYPE_VARCHAR);
    ASSERT_EQ(applyCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), "ab   ");

    v = text(DTYPE_CHAR, "abcdefg");
    ASSERT_EQ(applyCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), "abcde");

    // An empty text may have no pointer at all.
    v = text(DTYPE_CHAR, "");
    setText(&v, nullptr, 0);
    ASSERT_EQ(applyCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), "     ");

    v = text(DTYPE_CHAR, "abcdefg");
    // One flag turns off the padding and the other the cut, so with the size still 5 both the
    // seven letters and the two come back as they were.
    d.ignoreFill = 1;
    d.skipTrunc = 1;
    ASSERT_EQ(applyCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), "abcdefg");
    v = text(DTYPE_CHAR, "ab");
    ASSERT_EQ(applyCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), "ab");

    // The same seven letters for a size of 5 fail here: a number's text must not lose digits
    // silently, and a RAW target reports a range error even for a text source.
    struct Case {
        int descType;
        int srcType;
        CodError code;
        const char* message;
    } failures[] = {
        {DTYPE_CHAR, DTYPE_NUMBER, ERR_CMM_TYPECONV_ERROR, "type convert error : type size is too small"},
        {DTYPE_RAW, DTYPE_VARCHAR, ERR_CMM_DATA_VALUE_OUT_OF_RANGE, "data value out of range"},
    };
    for (const Case& c : failures) {
        v = text(DTYPE_CHAR, "abcdefg");
        ConvDesc f = desc(c.descType, 5, c.srcType);
        EXPECT_EQ(applyCharDesc(host.env(), &v, &f), -1);
        expectError(c.code, c.message);
    }
}

TEST_F(ApplyTest, CharCutsWholeCharactersInUtf8)
{
    host.env()->charset = UTF8;
    Variant v = text(DTYPE_CHAR, "\xE4\xB8\xAD\xE6\x96\x87");  // two 3-byte characters
    // Four bytes hold one 3-byte character but not two. The byte left over becomes a space instead
    // of the first byte of the second character.
    ConvDesc d = desc(DTYPE_CHAR, 4, DTYPE_VARCHAR);
    ASSERT_EQ(applyCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), "\xE4\xB8\xAD ");

    // No whole character fits: NULL.
    v = text(DTYPE_CHAR, "\xE4\xB8\xAD\xE6\x96\x87");
    d.typeDesc.size = 2;
    ASSERT_EQ(applyCharDesc(host.env(), &v, &d), 0);
    EXPECT_TRUE(v.isNull);

    // Counted in characters: CHAR(3 CHAR) pads the missing characters with spaces.
    v = text(DTYPE_CHAR, "\xC3\xA4");
    d = desc(DTYPE_CHAR, 12, DTYPE_VARCHAR);
    d.typeDesc.isChar = 1;
    // The character count rules here, not the 12 bytes: one 2-byte character lacks two of three,
    // so two spaces follow and the result has 4 bytes.
    d.typeDesc.extraVals.charLen = 3;
    CodUint32 before = host.stack()->pushOffset;
    ASSERT_EQ(applyCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), "\xC3\xA4  ");
    // The work stack must stand where it stood before the call, unlike in
    // MySqlRawPadsAPendingSize, where the block stays.
    EXPECT_EQ(host.stack()->pushOffset, before);
    // ... and cuts after the last character that counts.
    v = text(DTYPE_CHAR, "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4");
    // Four characters take 8 bytes and would fit in 12, so it is the count of 3 that cuts the text
    // to 6 bytes.
    ASSERT_EQ(applyCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), "\xC3\xA4\xC3\xB6\xC3\xBC");
}

TEST_F(ApplyTest, NationalCharPadsInUtf16)
{
    // The explicit length is needed because the literal holds zero bytes. Each missing character
    // is added as a space and a zero byte, two bytes in all, so two characters grow to four and 4
    // bytes to 8.
    Variant v = text(DTYPE_NCHAR, std::string("a\0b\0", 4));
    ConvDesc d = desc(DTYPE_NCHAR, 8, DTYPE_NVARCHAR);
    d.typeDesc.isChar = 1;
    d.typeDesc.extraVals.charLen = 4;
    ASSERT_EQ(applyNCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), std::string("a\0b\0 \0 \0", 8));
}

TEST_F(ApplyTest, VarcharCutsOrRendersScientific)
{
    Variant v = text(DTYPE_VARCHAR, "abcdefg");
    ConvDesc d = desc(DTYPE_VARCHAR, 5, DTYPE_CHAR);
    ASSERT_EQ(applyVarCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), "abcde");

    // A short text is never padded.
    v = text(DTYPE_VARCHAR, "ab");
    ASSERT_EQ(applyVarCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), "ab");

    // The nine-digit text of a NUMBER: rendered again to fit unless it is a literal.
    Variant source{};
    // The descriptor points to the value the text was made from, which lets the applier write it
    // again in a shorter form: 123456789 becomes 1.2E+08, exactly the 7 characters allowed.
    source.type = DTYPE_NUMBER;
    source.vNumber.value.item64[0] = 123456789;
    v = text(DTYPE_VARCHAR, "123456789");
    d = desc(DTYPE_VARCHAR, 7, DTYPE_NUMBER);
    d.variant = &source;
    ASSERT_EQ(applyVarCharDesc(host.env(), &v, &d), 0) << codGetLastErrorMsg();
    EXPECT_EQ(str(v), "1.2E+08");

    // The text is set anew because the call before replaced it. Value and size are unchanged, so
    // the literal flag alone causes the failure.
    v = text(DTYPE_VARCHAR, "123456789");
    d.isSrcConst = COD_TRUE;
    EXPECT_EQ(applyVarCharDesc(host.env(), &v, &d), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : type size is too small");

    // No scientific text fits five characters.
    v = text(DTYPE_VARCHAR, "123456789");
    d.isSrcConst = COD_FALSE;
    d.typeDesc.size = 5;
    EXPECT_EQ(applyVarCharDesc(host.env(), &v, &d), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : type size is too small");

    // A DOUBLE source.
    source.type = DTYPE_DOUBLE;
    // The 19 characters of the plain text shrink to 8. A double gets three exponent digits, where
    // the NUMBER above got two.
    source.vDouble = 0.1;
    v = text(DTYPE_VARCHAR, "0.10000000000000001");
    d = desc(DTYPE_VARCHAR, 8, DTYPE_DOUBLE);
    d.variant = &source;
    ASSERT_EQ(applyVarCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), "1.0E-001");

    // A date does not re-render.
    v = text(DTYPE_VARCHAR, "2024-01-01");
    d = desc(DTYPE_VARCHAR, 5, DTYPE_DATE);
    EXPECT_EQ(applyVarCharDesc(host.env(), &v, &d), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : type size is too small");
}

TEST_F(ApplyTest, VarcharCountedInCharacters)
{
    host.env()->charset = UTF8;
    Variant v = text(DTYPE_VARCHAR, "\xC3\xA4\xC3\xB6\xC3\xBC");
    // All three characters would fit in the 8 bytes; the limit of two characters leaves 4 bytes.
    ConvDesc d = desc(DTYPE_VARCHAR, 8, DTYPE_VARCHAR);
    d.typeDesc.isChar = 1;
    d.typeDesc.extraVals.charLen = 2;
    ASSERT_EQ(applyVarCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), "\xC3\xA4\xC3\xB6");
    v = text(DTYPE_VARCHAR, "\xC3\xA4");
    ASSERT_EQ(applyVarCharDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), "\xC3\xA4");  // never padded
}

TEST_F(ApplyTest, RawOutOfRange)
{
    Variant v = text(DTYPE_RAW, "abc");
    // Three bytes for a size of 2 are an error, not a cut, even when the source is RAW too.
    ConvDesc d = desc(DTYPE_RAW, 2, DTYPE_RAW);
    EXPECT_EQ(applyRawDesc(host.env(), &v, &d), -1);
    expectError(ERR_CMM_DATA_VALUE_OUT_OF_RANGE, "data value out of range");
}

TEST_F(ApplyTest, MySqlRawPadsAPendingSize)
{
    Variant v = text(DTYPE_RAW, "\x01\x02");
    ConvDesc d = desc(DTYPE_RAW, 4, DTYPE_RAW);
    ASSERT_EQ(applyMyRawDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(v.vBytes.size, 2u);  // a fixed size: nothing
    // Only with this flag are the two bytes filled up with zeros to the size of 4.
    d.isPendingSize = COD_TRUE;
    CodUint32 before = host.stack()->pushOffset;
    ASSERT_EQ(applyMyRawDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(str(v), std::string("\x01\x02\0\0", 4));
    // A push lowers the offset. The padded bytes lie in that block, so popping it inside the
    // applier would leave the value pointing at memory open to reuse.
    EXPECT_LT(host.stack()->pushOffset, before);  // the block stays pushed
}

TEST_F(ApplyTest, Intervals)
{
    struct Case {
        CodInt64 micros;
        CodInt64 expected;
    } cases[] = {
        {1000500, 1001000}, {-1000400, -1000000}, {2999600, 3000000}, {-2999500, -3000000}, {1000499, 1000000},
    };
    // Scale 3 keeps thousandths of a second, so the microseconds go to the nearest 1000 and a half
    // moves away from zero: 1000500 gives 1001000 and -2999500 gives -3000000, while 1000499 falls
    // to 1000000.
    for (const Case& c : cases) {
        Variant v{};
        v.type = DTYPE_DS_INTERVAL;
        v.vDSInterval = c.micros;
        ConvDesc d = desc(DTYPE_DS_INTERVAL, 8, DTYPE_DS_INTERVAL);
        d.typeDesc.extraVals.precision = 2;
        d.typeDesc.extraVals.scale = 3;
        ASSERT_EQ(applyDSIntervalDesc(host.env(), &v, &d), 0);
        EXPECT_EQ(v.vDSInterval, c.expected) << c.micros;
    }
    Variant v{};
    v.type = DTYPE_DS_INTERVAL;
    v.vDSInterval = 1234567;
    ConvDesc d = desc(DTYPE_DS_INTERVAL, 8, DTYPE_VARCHAR);
    d.typeDesc.extraVals.scale = 6;
    ASSERT_EQ(applyDSIntervalDesc(host.env(), &v, &d), 0);
    EXPECT_EQ(v.vDSInterval, 1234567);
    // The value is still an interval; the applier judges the source by the type named in the
    // descriptor.
    d.srcType = DTYPE_INTEGER;
    EXPECT_EQ(applyDSIntervalDesc(host.env(), &v, &d), -1);
    expectError(ERR_OXS_EXEC_DATA_TYPE_MISMATCH, "data type DSNTERVAL expected, but INTEGER got");
    // This source type passes the check that refused INTEGER, so the precision of 10 is what
    // fails.
    d.srcType = DTYPE_SHORTTIME;
    d.typeDesc.extraVals.precision = 10;
    EXPECT_EQ(applyDSIntervalDesc(host.env(), &v, &d), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the leading precision is too small");

    v.type = DTYPE_YM_INTERVAL;
    v.vYMInterval = 14;
    // The descriptor is reused with only the precision changed: 9 is accepted, 10 is refused, and
    // the value stays 14 either way.
    d.typeDesc.extraVals.precision = 9;
    ASSERT_EQ(applyYMIntervalDesc(host.env(), &v, &d), 0);
    d.typeDesc.extraVals.precision = 10;
    EXPECT_EQ(applyYMIntervalDesc(host.env(), &v, &d), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the leading precision is too small");
    EXPECT_EQ(v.vYMInterval, 14);
}

TEST_F(ApplyTest, MySqlTimeAndTimestampFractions)
{
    constexpr CodInt64 kHour = 3600000000LL;
    Variant t{};
    t.type = DTYPE_SHORTTIME;
    // Precision 0 rounds a time of day to the nearest second, so the half second goes up to a full
    // one. With precision 3 below, 123456 microseconds become 123000, the sign kept.
    t.vShortTime.stamp = 10 * kHour + 500000;
    ConvDesc d = desc(DTYPE_SHORTTIME, 8, DTYPE_SHORTTIME);
    ASSERT_EQ(applyMyShortTimeDesc(host.env(), &t, &d), 0);
    EXPECT_EQ(t.vShortTime.stamp, 10 * kHour + 1000000);
    EXPECT_EQ(t.vShortTime.precision, 0);
    t.vShortTime.stamp = -(10 * kHour + 123456);
    d.typeDesc.extraVals.precision = 3;
    ASSERT_EQ(applyMyShortTimeDesc(host.env(), &t, &d), 0);
    EXPECT_EQ(t.vShortTime.stamp, -(10 * kHour + 123000));

    Variant s{};
    s.type = DTYPE_TIMESTAMP;
    // Unlike the time of day, a time stamp is cut: 0.9 seconds vanish instead of rounding up.
    s.vTimestamp.stamp = 10 * kHour + 900000;
    d = desc(DTYPE_TIMESTAMP, 8, DTYPE_TIMESTAMP);
    ASSERT_EQ(applyMyTimestampDesc(host.env(), &s, &d), 0);
    EXPECT_EQ(s.vTimestamp.stamp, 10 * kHour);
    s.vTimestamp.stamp = -1;  // 1969-12-31 23:59:59.999999
    // Two decimals mean steps of 10000 microseconds. The cut goes down to the earlier step, -10000
    // or 23:59:59.99; going toward zero would give 0, which is the next day.
    d.typeDesc.extraVals.precision = 2;
    ASSERT_EQ(applyMyTimestampDesc(host.env(), &s, &d), 0);
    EXPECT_EQ(s.vTimestamp.stamp, -10000);
    EXPECT_EQ(s.vTimestamp.precision, 2);
}

TEST_F(ApplyTest, NumbersAndBits)
{
    Variant n{};
    n.type = DTYPE_NUMBER;
    n.vNumber.value.item64[0] = 123456;
    n.vNumber.exp = -3;  // 123.456
    ConvDesc d = desc(DTYPE_NUMBER, 20, DTYPE_NUMBER);
    d.typeDesc.extraVals.precision = 5;
    // With this scale the number passes unchanged, although its six digits exceed the precision of
    // 5.
    d.typeDesc.extraVals.scale = -128;
    ASSERT_EQ(applyNumberDesc(host.env(), &n, &d), 0);
    EXPECT_EQ(n.vNumber.value.item64[0], 123456u);
    // Two decimals round 123.456 to 123.46, whose five digits just fill the precision.
    d.typeDesc.extraVals.scale = 2;
    ASSERT_EQ(applyNumberDesc(host.env(), &n, &d), 0);
    CodNumber expected{};
    expected.value.item64[0] = 12346;
    expected.exp = -2;
    EXPECT_EQ(codNumberCompare(&n.vNumber, &expected), 0);
    // Precision 3 with scale 2 leaves one digit before the point, too few for 123.46.
    d.typeDesc.extraVals.precision = 3;
    EXPECT_EQ(applyNumberDesc(host.env(), &n, &d), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();

    CodUint8 bits[] = {0x0F};
    Variant b{};
    b.type = DTYPE_BIT;
    b.vBits.data = bits;
    b.vBits.size = 1;
    // Three bits keep the low end of 0x0F, which is 0x07, written to other memory than the source.
    ConvDesc bd = desc(DTYPE_BIT, 3, DTYPE_BIT);
    ASSERT_EQ(applyBitDesc(host.env(), &b, &bd), 0);
    EXPECT_EQ(b.vBits.data[0], 0x07);
    EXPECT_EQ(b.vBits.size, 1u);
    EXPECT_EQ(bits[0], 0x0F) << "the source's own bytes stay as they were";
    // All eight bits fit, so nothing is cut and the value must still point at the source's own
    // bytes. The pointer is set back first because it led to the cut copy.
    bd.typeDesc.size = 8;
    b.vBits.data = bits;
    bits[0] = 0xFF;
    ASSERT_EQ(applyBitDesc(host.env(), &b, &bd), 0);
    EXPECT_EQ(b.vBits.data, bits);
    EXPECT_EQ(bits[0], 0xFF);

    // Bytes that cannot be written (a constant) are cut into a new block: BIT(9) of 0x1FF01.
    static const CodUint8 kStored[] = {0x01, 0xFF, 0x01};
    b.vBits.data = const_cast<CodUint8*>(kStored);
    b.vBits.size = 3;
    // Nine bits need two bytes, the most significant first: the leading 0x01 is dropped, 0xFF
    // keeps its lowest bit and the last byte stays, giving 0x01 0x01.
    bd.typeDesc.size = 9;
    ASSERT_EQ(applyBitDesc(host.env(), &b, &bd), 0);
    ASSERT_EQ(b.vBits.size, 2u);
    EXPECT_EQ(b.vBits.data[0], 0x01);
    EXPECT_EQ(b.vBits.data[1], 0x01);
    EXPECT_EQ(kStored[2], 0x01);
}

}  // namespace
