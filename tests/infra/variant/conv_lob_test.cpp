// Conversions of LOB, JSON, RAW, ROWID, collection and XML values, run inside the test host: where
// a LOB lands (in row or a temporary LOB), the host's calls and every piece appended, the size
// limits and their errors, and the stored-bytes forms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "string/oxi_charset.h"
#include "support/json_standin.h"
#include "support/var_test_host.h"
#include "support/zoron_layout.h"
#include "variant/var_conv_lob.h"
#include "variant/var_convert.h"

namespace {

namespace zl = zorontest;

// Puts a zero byte after each character, which is UTF-16 with the low byte first: "ab" becomes 61
// 00 62 00. This holds for ASCII only; other characters have to be written out by hand.
std::string wide(const std::string& ascii)
{
    std::string w;
    for (char c : ascii) {
        w.push_back(c);
        w.push_back('\0');
    }
    return w;
}

// An expected value made apart from the converter under test. The high half of each byte comes
// first, so A5 is written as "A5". The loop variable is unsigned because a negative char would
// give a negative index.
std::string upperHex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Returns the first n bytes of the record as they lie in memory, head included. The caller must
// not ask for more bytes than the record has.
std::string record(const Variant& v, size_t n)
{
    return std::string(reinterpret_cast<const char*>(v.vLob.data), n);
}

// Gives each test a fresh host and small helpers to build a source, convert it and read the record
// back. The host's counters and list of pieces grow over a whole test, so expected counts include
// the earlier conversions unless useHost is called again.
class ConvLobTest : public CleanErrorTest {
protected:
    // Replaces the host, and with it the counters, the pieces and the LOBs made so far. Values
    // taken from the old host must not be used after this call.
    void useHost(CodUint8 mode = COMPAT_MODE_ZORVEL, CodUint32 stack = 1 << 20)
    {
        host = std::make_unique<vartest::VarTestHost>(stack, mode, UTF8, UTF16);
        host->setJsonParser(vartest::standInJsonParser);
    }
    void SetUp() override { useHost(); }

    // The string comes in by reference and is handed on as a pointer and a length. A test that
    // changes the string therefore builds the Variant again, because growing a string can move its
    // bytes. It must also outlive the conversion.
    Variant text(CodUint8 type, std::string& s)
    {
        Variant v{};
        v.type = type;
        vartest::setText(&v, s.data(), static_cast<CodUint32>(s.size()));
        return v;
    }
    Variant raw(std::string& s) { return text(DTYPE_RAW, s); }

    // Clears the destination first, so a check can't pass on what an earlier conversion left
    // there. For that reason src and dst must not be the same object: the source would be wiped
    // before it is read. The result is 0, or -1 with the error set.
    CodResult convert(const Variant& src, Variant* dst, int target)
    {
        *dst = Variant{};
        return varConvert(host->env(), &src, dst, static_cast<DataType>(target));
    }
    static std::string textOf(const Variant& v) { return std::string(v.vText.str, v.vText.len); }
    static VarLobHead headOf(const Variant& v)
    {
        VarLobHead h;
        // The head is copied out because the record is plain bytes with no promise of alignment.
        // It sits at the start of in-row and temporary records alike, so one helper serves both.
        memcpy(&h, v.vLob.data, VAR_LOB_HEAD_SIZE);
        return h;
    }

    std::unique_ptr<vartest::VarTestHost> host;
};

// ---- building LOB values ----

TEST_F(ConvLobTest, TextToClobInRowUpTo32000Bytes)
{
    // This is the largest text that stays in row. The same string then grows by one byte, so the
    // two halves of the test differ only in crossing the limit.
    std::string s(32000, 'a');
    Variant src = text(DTYPE_VARCHAR, s);
    Variant dst;
    ASSERT_EQ(convert(src, &dst, DTYPE_CLOB), 0) << codGetLastErrorMsg();
    // Head by hand: lobId 0, couponSize 32012, byte 10 isValidTempLob with charLen 1, byte 11 in
    // row, a temporary coupon, isCalcTemp.
    std::string head("\0\0\0\0\0\0\0\0\x0C\x7D\x09\x43", 12);
    // couponSize has its low byte first: 0C 7D is 0x7D0C, or 32012, which is the 32000 bytes of
    // text and the 12-byte head.
    EXPECT_EQ(record(dst, 12), head);
    EXPECT_EQ(dst.vLob.size, 32012u);
    CodPointer cursor = dst.vLob.cursor;
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(host->lobBytes(dst.vLob), s);
    // In-row text must be built without the host: no temporary LOB and no append.
    EXPECT_EQ(host->calls().lobCreateTemp, 0);
    EXPECT_EQ(host->calls().lobAppend, 0);

    // One byte more: a temporary LOB of one VARCHAR piece.
    s.push_back('b');
    // The Variant is built again because the string has grown and may have moved.
    src = text(DTYPE_VARCHAR, s);
    ASSERT_EQ(convert(src, &dst, DTYPE_CLOB), 0) << codGetLastErrorMsg();
    EXPECT_EQ(dst.vLob.size, static_cast<CodUint32>(VAR_LOB_TEMP_SIZE));
    EXPECT_EQ(host->calls().lobCreateTemp, 1);
    // The limit decides only where the text lands, not how it is split: all 32001 bytes go to the
    // host in one append.
    ASSERT_EQ(host->pieces().size(), 1u);
    EXPECT_EQ(host->pieces()[0].type, DTYPE_VARCHAR);
    EXPECT_EQ(host->pieces()[0].bytes, s);
    // The record now only refers to the LOB, so its size is fixed and no longer follows the text's
    // length.
    EXPECT_EQ(headOf(dst).isInRow, 0);
    EXPECT_EQ(headOf(dst).charLen, 1);
    EXPECT_EQ(host->lobBytes(dst.vLob), s);
}

// The head's charLen tells a reader whether characters have a fixed width: 1 for text of single
// bytes, 2 for UTF-16, and 0 where the width varies. BLOB results carry 1.
TEST_F(ConvLobTest, TextCharLenAndNationalForms)
{
    struct Case {
        CodUint8 srcType;
        std::string in;
        int target;
        std::string stored;  // the LOB's bytes
        unsigned charLen;
        CodUint8 pieceTypeWhenLarge;
    } cases[] = {
        {DTYPE_VARCHAR, "ab", DTYPE_CLOB, "ab", 1, DTYPE_VARCHAR},
        {DTYPE_VARCHAR, "a\xC3\xA9", DTYPE_CLOB, "a\xC3\xA9", 0, DTYPE_VARCHAR},
        {DTYPE_VARCHAR, "ab", DTYPE_XML, "ab", 1, DTYPE_VARCHAR},
        // UTF-16 has a fixed width of 2.
        {DTYPE_VARCHAR, "ab", DTYPE_NCLOB, wide("ab"), 2, DTYPE_NVARCHAR},
        {DTYPE_NVARCHAR, wide("ab"), DTYPE_CLOB, "ab", 1, DTYPE_VARCHAR},
        {DTYPE_NVARCHAR, wide("ab"), DTYPE_NCLOB, wide("ab"), 2, DTYPE_NVARCHAR},
        {DTYPE_VARCHAR, "0aFf", DTYPE_BLOB, std::string("\x0a\xff", 2), 1, DTYPE_RAW},
        {DTYPE_NVARCHAR, wide("0aFf"), DTYPE_BLOB, std::string("\x0a\xff", 2), 1, DTYPE_RAW},
    };
    // The rows are taken by plain reference because text() needs a string it may take a mutable
    // pointer to.
    for (auto& c : cases) {
        Variant src = text(c.srcType, c.in);
        Variant dst;
        ASSERT_EQ(convert(src, &dst, c.target), 0) << c.target << " " << codGetLastErrorMsg();
        EXPECT_EQ(dst.type, c.target);
        EXPECT_EQ(host->lobBytes(dst.vLob), c.stored) << c.target;
        // The second row holds two characters in three bytes, one and two bytes wide, so no single
        // width fits and the head must say 0, though the target is the same as in the first row.
        EXPECT_EQ(headOf(dst).charLen, c.charLen) << c.target;
        EXPECT_EQ(headOf(dst).isInRow, 1);
    }
    // None of these short values may have reached the host; the count covers the whole loop.
    EXPECT_EQ(host->calls().lobCreateTemp, 0);
    // Invalid hexadecimal text into a BLOB fails as the RAW conversion does.
    std::string bad = "0G";
    Variant src = text(DTYPE_VARCHAR, bad);
    Variant dst;
    // G is not a hexadecimal digit, so the text has no byte value and nothing is stored.
    EXPECT_EQ(convert(src, &dst, DTYPE_BLOB), -1);
}

// Both limits leave room for the 12-byte head: 3988 + 12 is 4000 in the native dialect, and 7988 +
// 12 is 8000 in the MySQL one.
TEST_F(ConvLobTest, BlobThresholdsByDialect)
{
    struct Case {
        CodUint8 mode;
        size_t inRow;
    } cases[] = {{COMPAT_MODE_ZORVEL, 3988}, {COMPAT_MODE_MYSQL, 7988}};
    for (const Case& c : cases) {
        // A new host for each dialect also sets the counters back to zero, which the counts of 0
        // and 1 below rely on.
        useHost(c.mode);
        std::string bytes(c.inRow, '\x5A');
        Variant src = raw(bytes);
        Variant dst;
        ASSERT_EQ(convert(src, &dst, DTYPE_BLOB), 0) << codGetLastErrorMsg();
        EXPECT_EQ(headOf(dst).isInRow, 1);
        EXPECT_EQ(dst.vLob.size, c.inRow + 12);
        EXPECT_EQ(host->calls().lobCreateTemp, 0);
        // One byte over the limit moves the whole value to a temporary LOB, and the added byte
        // differs from the others, so losing it would show.
        bytes.push_back('\x01');
        src = raw(bytes);
        ASSERT_EQ(convert(src, &dst, DTYPE_BLOB), 0) << codGetLastErrorMsg();
        EXPECT_EQ(host->calls().lobCreateTemp, 1);
        ASSERT_EQ(host->pieces().size(), 1u);
        EXPECT_EQ(host->pieces()[0].type, DTYPE_RAW);
        EXPECT_EQ(host->pieces()[0].bytes, bytes);
        EXPECT_EQ(headOf(dst).charLen, 1);

        // The second dialect keeps text bytes as they are.
        if (c.mode == COMPAT_MODE_MYSQL) {
            // The native dialect reads the same four characters as hexadecimal and stores two
            // bytes, 0A and FF. Here all four must be stored as they are.
            std::string t = "0aFf";
            Variant s = text(DTYPE_VARCHAR, t);
            ASSERT_EQ(convert(s, &dst, DTYPE_BLOB), 0);
            EXPECT_EQ(host->lobBytes(dst.vLob), "0aFf");
        }
    }
}

// Each byte becomes two digits, so the space needed is twice the input. A large RAW is written as
// digits piece by piece and not as one long text.
TEST_F(ConvLobTest, RawToClobAsHexInPieces)
{
    std::string bytes(15994, '\xA5');
    Variant src = raw(bytes);
    Variant dst;
    ASSERT_EQ(convert(src, &dst, DTYPE_CLOB), 0) << codGetLastErrorMsg();
    // 15994 bytes give 31988 digits, and with the head the record is exactly 32000 bytes long.
    EXPECT_EQ(dst.vLob.size, 31988u + 12);
    EXPECT_EQ(host->lobBytes(dst.vLob), upperHex(bytes));
    EXPECT_EQ(host->calls().lobCreateTemp, 0);

    bytes.assign(40000, '\0');
    for (size_t i = 0; i < bytes.size(); i++) {
        // Since 7 is odd, the pattern runs through all 256 byte values before it repeats. A lost
        // or repeated stretch at a piece boundary then changes the digits: the second piece, from
        // byte 16000 on, starts with 80 and not with 00.
        bytes[i] = static_cast<char>(i * 7);
    }
    src = raw(bytes);
    ASSERT_EQ(convert(src, &dst, DTYPE_CLOB), 0) << codGetLastErrorMsg();
    EXPECT_EQ(host->calls().lobCreateTemp, 1);
    // 40000 bytes make 80000 digits, which are appended as 32000, 32000 and 16000. The piece size
    // is even, so both digits of a byte stay in one piece.
    ASSERT_EQ(host->pieces().size(), 3u);
    std::string hex = upperHex(bytes);
    EXPECT_EQ(host->pieces()[0].bytes, hex.substr(0, 32000));
    EXPECT_EQ(host->pieces()[1].bytes, hex.substr(32000, 32000));
    EXPECT_EQ(host->pieces()[2].bytes, hex.substr(64000));
    for (const auto& p : host->pieces()) {
        EXPECT_EQ(p.type, DTYPE_VARCHAR);
    }
    // The digits are ASCII whatever the bytes were, so the width is 1 even for a RAW with bytes
    // above 7F.
    EXPECT_EQ(headOf(dst).charLen, 1);

    // To NCLOB through the CLOB: the hexadecimal text in UTF-16.
    std::string small = "\x01\xAB";
    src = raw(small);
    ASSERT_EQ(convert(src, &dst, DTYPE_NCLOB), 0) << codGetLastErrorMsg();
    // The order matters: the bytes are first written as digits and then widened, so two bytes
    // become four characters, or eight bytes.
    EXPECT_EQ(host->lobBytes(dst.vLob), wide("01AB"));
}

// ---- LOB values read as texts ----

TEST_F(ConvLobTest, EmptyLobsAndTheNullSetting)
{
    // Runs the same conversions under both settings. Only the empty CLOB read as text depends on
    // the setting; the NCLOB and JSON results must not change with it.
    for (bool asNull : {false, true}) {
        host->env()->emptyStringAsNull = asNull ? COD_TRUE : COD_FALSE;
        Variant clob = host->inRowLob(DTYPE_CLOB, "");
        Variant dst;
        ASSERT_EQ(convert(clob, &dst, DTYPE_VARCHAR), 0) << codGetLastErrorMsg();
        EXPECT_EQ(dst.isNull, asNull ? COD_TRUE : COD_FALSE);
        // The type is set for a NULL result too, so the caller can still tell which kind of NULL
        // it got.
        EXPECT_EQ(dst.type, DTYPE_VARCHAR);
        if (!asNull) {
            EXPECT_EQ(dst.vText.len, 0u);
        }
        // An empty NCLOB is read as any other.
        Variant nclob = host->keptLob(DTYPE_NCLOB, "");
        // The length is 0, yet the result is not NULL even with the setting on, unlike the CLOB
        // above.
        ASSERT_EQ(convert(nclob, &dst, DTYPE_VARCHAR), 0) << codGetLastErrorMsg();
        EXPECT_EQ(dst.isNull, COD_FALSE);
        EXPECT_EQ(dst.vText.len, 0u);
        // An empty CLOB is a NULL JSON value, without a memory context.
        ASSERT_EQ(convert(clob, &dst, DTYPE_JSON), 0) << codGetLastErrorMsg();
        EXPECT_EQ(dst.isNull, COD_TRUE);
        EXPECT_EQ(dst.type, DTYPE_JSON);
    }
    // Checked after both rounds, so it also proves that the empty CLOB never got as far as the
    // JSON parser.
    EXPECT_EQ(host->calls().createMexContext, 0);
}

TEST_F(ConvLobTest, ReadLimitsAndTheirErrors)
{
    // One byte more than the longest text, 65534. The loop then drops one byte from it to test the
    // limit from both sides.
    std::string big(65535, 'x');
    struct Case {
        CodUint8 mode;
        CodUint8 srcType;
        int target;
        // The code depends on the source: the rows expect 4459 for CLOB and XML and 4412 for BLOB
        // and NCLOB. The message names both types and, for VARCHAR, differs by dialect.
        CodError code;
        const char* message;
    } cases[] = {
        {COMPAT_MODE_ZORVEL, DTYPE_CLOB, DTYPE_VARCHAR, 4459, "value error, CLOB size exceeds the max size of STRING"},
        {COMPAT_MODE_ZORVEL, DTYPE_XML, DTYPE_CHAR, 4459, "value error, XMLTYPE size exceeds the max size of STRING"},
        {COMPAT_MODE_ZORVEL, DTYPE_BLOB, DTYPE_VARCHAR, 4412, "value error, BLOB size exceeds the max size of STRING"},
        {COMPAT_MODE_ZORVEL, DTYPE_BLOB, DTYPE_RAW, 4412, "value error, BLOB size exceeds the max size of RAW"},
        {COMPAT_MODE_ZORVEL, DTYPE_NCLOB, DTYPE_NVARCHAR, 4412,
         "value error, NCLOB size exceeds the max size of STRING"},
        {COMPAT_MODE_ZORVEL, DTYPE_NCLOB, DTYPE_VARCHAR, 4412, "value error, NCLOB size exceeds the max size of STRING"},
        {COMPAT_MODE_MYSQL, DTYPE_BLOB, DTYPE_VARCHAR, 4412, "value error, BLOB size exceeds the max size of VARCHAR"},
        {COMPAT_MODE_MYSQL, DTYPE_CLOB, DTYPE_RAW, 4459, "value error, CLOB size exceeds the max size of STRING"},
    };
    for (const Case& c : cases) {
        // The check for zero reads needs a host that has not yet read anything.
        useHost(c.mode);
        // The LOB is kept by the host and not in row, so getting its bytes would need a read that
        // the host counts.
        Variant src = host->keptLob(c.srcType, big);
        Variant dst;
        EXPECT_EQ(convert(src, &dst, c.target), -1) << c.message;
        expectError(c.code, c.message);
        // The size is judged before the first read, so a huge LOB costs nothing.
        EXPECT_EQ(host->calls().lobRead, 0) << "nothing is read past the limit";
        // One byte less reads.
        Variant ok = host->keptLob(c.srcType, big.substr(1));
        ASSERT_EQ(convert(ok, &dst, c.target), 0) << c.message << " " << codGetLastErrorMsg();
        // NCLOB to VARCHAR changes the charset, and with it the number of bytes, so the length
        // read is not the length of the result.
        if (!(c.srcType == DTYPE_NCLOB && c.target == DTYPE_VARCHAR)) {
            EXPECT_EQ(dst.vText.len, 65534u);
        }
    }
    // CLOB to national text: the limit is the charset's width times 65534, and the converted text
    // must still fit 65534 bytes.
    Variant clob = host->keptLob(DTYPE_CLOB, std::string(40000, 'a'));
    Variant dst;
    // The 40000 bytes pass the limit on reading, but in UTF-16 they would take 80000, more than
    // the 65534 a text may have. The second check has to catch this.
    EXPECT_EQ(convert(clob, &dst, DTYPE_NVARCHAR), -1);
    expectError(4412, "value error, CLOB size exceeds the max size of STRING");
    clob = host->keptLob(DTYPE_CLOB, "ab");
    ASSERT_EQ(convert(clob, &dst, DTYPE_NVARCHAR), 0) << codGetLastErrorMsg();
    EXPECT_EQ(textOf(dst), wide("ab"));
    Variant nclob = host->inRowLob(DTYPE_NCLOB, wide("xy"));
    ASSERT_EQ(convert(nclob, &dst, DTYPE_VARCHAR), 0) << codGetLastErrorMsg();
    EXPECT_EQ(textOf(dst), "xy");
}

// The LOB's length is 100, but the host hands over 10 bytes. The result's length must follow what
// was delivered, or the text would end in bytes that were never written.
TEST_F(ConvLobTest, ShortReadGivesTheBytesDelivered)
{
    Variant clob = host->keptLob(DTYPE_CLOB, std::string(100, 'q'));
    host->limitReads(10);
    Variant dst;
    ASSERT_EQ(convert(clob, &dst, DTYPE_VARCHAR), 0) << codGetLastErrorMsg();
    EXPECT_EQ(textOf(dst), std::string(10, 'q'));
}

// ---- CLOB and NCLOB ----

TEST_F(ConvLobTest, ClobToNClobNeverSplitsACharacter)
{
    std::string ch = "\xE4\xBD\xA0";  // U+4F60
    std::string utf8;
    for (int i = 0; i < 50000; i++) {
        utf8 += ch;
    }
    Variant clob = host->keptLob(DTYPE_CLOB, utf8);
    Variant dst;
    ASSERT_EQ(convert(clob, &dst, DTYPE_NCLOB), 0) << codGetLastErrorMsg();
    EXPECT_EQ(host->calls().lobCreateTemp, 1);
    // 150000 bytes read 32767 at a time, each cut back to 32766 (10922 characters).
    ASSERT_EQ(host->pieces().size(), 5u);
    // U+4F60 in UTF-16 with the low byte first.
    std::string unit("\x60\x4F", 2);
    // Four full pieces hold 43688 characters and the last holds the other 6312. Its size is
    // covered by the comparison of the whole LOB below.
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(host->pieces()[i].type, DTYPE_NVARCHAR);
        EXPECT_EQ(host->pieces()[i].bytes.size(), 10922u * 2) << i;
    }
    std::string all;
    for (int i = 0; i < 50000; i++) {
        all += unit;
    }
    // Comparing the full content proves that the bytes cut from one piece start the next one and
    // are neither lost nor doubled.
    EXPECT_EQ(host->lobBytes(dst.vLob), all);
    EXPECT_EQ(headOf(dst).charLen, 2);

    // And back: NCLOB pieces are VARCHAR, cut to whole UTF-16 units.
    Variant nclob = host->keptLob(DTYPE_NCLOB, all);
    // The list still holds the five pieces of the first conversion, so the way back is checked
    // from this index on.
    size_t before = host->pieces().size();
    ASSERT_EQ(convert(nclob, &dst, DTYPE_CLOB), 0) << codGetLastErrorMsg();
    EXPECT_EQ(host->lobBytes(dst.vLob), utf8);
    for (size_t i = before; i < host->pieces().size(); i++) {
        EXPECT_EQ(host->pieces()[i].type, DTYPE_VARCHAR);
        // Each character is three bytes long here, so a length that is not a multiple of 3 would
        // mean a split character.
        EXPECT_EQ(host->pieces()[i].bytes.size() % 3, 0u);
    }
    // UTF-8 has no fixed width, so going back turns the 2 into 0.
    EXPECT_EQ(headOf(dst).charLen, 0);

    // Small ones stay in row.
    Variant small = host->inRowLob(DTYPE_CLOB, "hi");
    ASSERT_EQ(convert(small, &dst, DTYPE_NCLOB), 0);
    EXPECT_EQ(headOf(dst).isInRow, 1);
    EXPECT_EQ(host->lobBytes(dst.vLob), wide("hi"));
}

// In this dialect BLOB and CLOB are copied into each other byte for byte, with no charset step.
// The size decides between an in-row copy and a temporary LOB filled in pieces.
TEST_F(ConvLobTest, MyLobCopiesInAndOutOfRow)
{
    useHost(COMPAT_MODE_MYSQL);
    // The source lies out of row, though its size would fit in row, so the result's place must
    // follow from its length and not from where the source was.
    Variant blob = host->keptLob(DTYPE_BLOB, std::string(7988, 'b'));
    Variant dst;
    ASSERT_EQ(convert(blob, &dst, DTYPE_CLOB), 0) << codGetLastErrorMsg();
    EXPECT_EQ(headOf(dst).isInRow, 1);
    EXPECT_EQ(headOf(dst).charLen, 0);
    EXPECT_EQ(headOf(dst).isCalcTemp, 1);
    EXPECT_EQ(host->calls().lobCreateTemp, 0);

    std::string big(70000, 'c');
    blob = host->keptLob(DTYPE_BLOB, big);
    ASSERT_EQ(convert(blob, &dst, DTYPE_CLOB), 0) << codGetLastErrorMsg();
    EXPECT_EQ(host->calls().lobCreateTemp, 1);
    // The copy moves at most 65534 bytes at a time, so 70000 bytes need a second append of 4466.
    ASSERT_EQ(host->pieces().size(), 2u);
    EXPECT_EQ(host->pieces()[0].bytes.size(), 65534u);
    EXPECT_EQ(host->pieces()[1].bytes.size(), 70000u - 65534u);
    EXPECT_EQ(host->lobBytes(dst.vLob), big);
    // To BLOB the copy's charLen is 1.
    Variant clob = host->keptLob(DTYPE_CLOB, std::string(7989, 'd'));
    // 7989 bytes is one over the in-row limit of 7988, which is why this copy makes a temporary
    // LOB again.
    ASSERT_EQ(convert(clob, &dst, DTYPE_BLOB), 0) << codGetLastErrorMsg();
    EXPECT_EQ(headOf(dst).charLen, 1);
    // The count runs over the whole test: the 70000-byte copy and this one. The first copy stayed
    // in row.
    EXPECT_EQ(host->calls().lobCreateTemp, 2);
}

// ---- RAW and ROWID ----

TEST_F(ConvLobTest, RawToTextLimits)
{
    // Two digits for each byte make exactly 65534, the longest text, so a single further byte has
    // to be refused.
    std::string bytes(32767, '\x0F');
    Variant src = raw(bytes);
    Variant dst;
    ASSERT_EQ(convert(src, &dst, DTYPE_VARCHAR), 0) << codGetLastErrorMsg();
    EXPECT_EQ(dst.vText.len, 65534u);
    EXPECT_EQ(textOf(dst).substr(0, 4), "0F0F");
    bytes.push_back('\0');
    src = raw(bytes);
    EXPECT_EQ(convert(src, &dst, DTYPE_VARCHAR), -1);
    expectError(4459, "value error, RAW size exceeds the max size of STRING");

    // In UTF-16 a byte takes two digits of two bytes each. 16383 bytes give 65532 and fit; 16384
    // would give 65536, over the limit of 65534.
    bytes.assign(16383, '\xC1');
    src = raw(bytes);
    ASSERT_EQ(convert(src, &dst, DTYPE_NVARCHAR), 0) << codGetLastErrorMsg();
    EXPECT_EQ(textOf(dst).substr(0, 4), wide("C1"));
    bytes.push_back('\0');
    src = raw(bytes);
    EXPECT_EQ(convert(src, &dst, DTYPE_NVARCHAR), -1);
    expectError(4459, "value error, RAW size exceeds the max size of STRING");

    // Stored bytes: hexadecimal in each target's set, as the value forms give it; a short buffer is
    // refused.
    CodUint8 in[2] = {0x12, 0xEF};
    // Exactly the size of the longer of the two results, four digits in UTF-16, so that case
    // passes with no room to spare.
    CodUint8 out[8];
    const struct {
        int target;
        std::string text;
    } stored[] = {{DTYPE_VARCHAR, "12EF"}, {DTYPE_NVARCHAR, wide("12EF")}};
    for (const auto& c : stored) {
        CodBytes s = {in, 2, 0};
        CodBytes d = {out, 0, 0};
        ASSERT_EQ(varConvertBytes(host->env(), &s, DTYPE_RAW, &d, static_cast<DataType>(c.target), sizeof(out)), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), d.size), c.text);
        // One byte less than the text needs, so 3 or 7, must be refused and not cut short.
        EXPECT_EQ(varConvertBytes(host->env(), &s, DTYPE_RAW, &d, static_cast<DataType>(c.target),
                                  static_cast<CodUint32>(c.text.size() - 1)),
                  -1);
        expectError(8, "type convert error : conversion buffer overflow");
    }
}

// The five parts have different values, so a swapped pair would show in the text, which runs from
// dataObjectId through space, file and block to dir.
TEST_F(ConvLobTest, RowIdTextAndRawForms)
{
    Variant id{};
    id.type = DTYPE_ROWID;
    id.vRowId.dataObjectId = 1;
    id.vRowId.space = 2;
    id.vRowId.file = 3;
    id.vRowId.block = 4;
    id.vRowId.dir = 5;
    Variant dst;
    ASSERT_EQ(convert(id, &dst, DTYPE_VARCHAR), 0);
    EXPECT_EQ(textOf(dst), "1:2:3:4:5");
    ASSERT_EQ(convert(id, &dst, DTYPE_NVARCHAR), 0);
    EXPECT_EQ(textOf(dst), wide("1:2:3:4:5"));
    ASSERT_EQ(convert(id, &dst, DTYPE_RAW), 0);
    // 01, dataObjectId u64, the file (6 bits) and block (26 bits) word, dir u16, space u16.
    std::string golden("\x01"
                       "\x01\x00\x00\x00\x00\x00\x00\x00"
                       "\x03\x01\x00\x00"
                       "\x05\x00"
                       "\x02\x00",
                       17);
    // 1 + 8 + 4 + 2 + 2 bytes. The shared word has the file in its low 6 bits: 4 * 64 + 3 is 259,
    // or 0x103, stored as 03 01 00 00. The space comes last here, while the text has it second.
    ASSERT_EQ(dst.vBytes.size, 17u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.vBytes.data), 17), golden);

    // raw() needs a string it can take by mutable reference, so the golden bytes are copied first.
    std::string back = golden;
    Variant src = raw(back);
    ASSERT_EQ(convert(src, &dst, DTYPE_ROWID), 0);
    EXPECT_EQ(dst.vRowId.dataObjectId, 1u);
    EXPECT_EQ(dst.vRowId.dir, 5);
    EXPECT_EQ(dst.vRowId.space, 2);

    // Each entry breaks one rule: a first byte other than 1, a space of 0x0800 = 2048, a dir of
    // 0x1000 = 4096, and a form one byte short. The parts have to be checked, as the length alone
    // would let the first three through.
    std::string bad[] = {std::string("\x02") + golden.substr(1), golden.substr(0, 15) + std::string("\x00\x08", 2),
                         golden.substr(0, 13) + std::string("\x00\x10", 2) + golden.substr(15), golden.substr(0, 16)};
    for (std::string& b : bad) {
        src = raw(b);
        EXPECT_EQ(convert(src, &dst, DTYPE_ROWID), -1);
        expectError(8, "type convert error : invalid ROWID");
    }

    // Stored forms need 43 and 86 bytes of room.
    CodUint8 out[96];
    // The stored form is the 16-byte value itself, not the 17-byte RAW form with its leading 01.
    CodBytes s = {reinterpret_cast<CodUint8*>(&id.vRowId), 16, 0};
    CodBytes d = {out, 0, 0};
    ASSERT_EQ(varConvertBytes(host->env(), &s, DTYPE_ROWID, &d, DTYPE_VARCHAR, 43), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), d.size), "1:2:3:4:5");
    // The text takes only 9 bytes, yet 42 are refused: the room is judged by a fixed need before
    // writing and not by the actual text. In UTF-16 that need doubles from 43 to 86.
    EXPECT_EQ(varConvertBytes(host->env(), &s, DTYPE_ROWID, &d, DTYPE_VARCHAR, 42), -1);
    expectError(8, "type convert error : conversion buffer overflow");
    ASSERT_EQ(varConvertBytes(host->env(), &s, DTYPE_ROWID, &d, DTYPE_NVARCHAR, 86), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), d.size), wide("1:2:3:4:5"));
    EXPECT_EQ(varConvertBytes(host->env(), &s, DTYPE_ROWID, &d, DTYPE_NVARCHAR, 85), -1);
}

// In this dialect a RAW is read as the characters it holds. The native dialect would turn the same
// three bytes into the digits 313233.
TEST_F(ConvLobTest, MyRawReadAsText)
{
    useHost(COMPAT_MODE_MYSQL);
    std::string digits = "123";
    Variant src = raw(digits);
    Variant dst;
    ASSERT_EQ(convert(src, &dst, DTYPE_INTEGER), 0) << codGetLastErrorMsg();
    EXPECT_EQ(dst.vInt32, 123);
    ASSERT_EQ(convert(src, &dst, DTYPE_VARCHAR), 0);
    EXPECT_EQ(textOf(dst), "123");
    ASSERT_EQ(convert(src, &dst, DTYPE_CLOB), 0);
    EXPECT_EQ(host->lobBytes(dst.vLob), "123");
}

// A LOB is first read as text and then converted like any other text, so the limits and errors of
// both steps can come up.
TEST_F(ConvLobTest, MyLobsReadAsNumbers)
{
    useHost(COMPAT_MODE_MYSQL);
    Variant clob = host->keptLob(DTYPE_CLOB, "42");
    Variant dst;
    ASSERT_EQ(convert(clob, &dst, DTYPE_INTEGER), 0) << codGetLastErrorMsg();
    EXPECT_EQ(dst.vInt32, 42);
    ASSERT_EQ(convert(clob, &dst, DTYPE_BIGINT), 0);
    EXPECT_EQ(dst.vInt64, 42);
    Variant blob = host->inRowLob(DTYPE_BLOB, "-7");
    ASSERT_EQ(convert(blob, &dst, DTYPE_TINYINT), 0) << codGetLastErrorMsg();
    EXPECT_EQ(dst.vInt8, -7);
    ASSERT_EQ(convert(blob, &dst, DTYPE_NUMBER), 0) << codGetLastErrorMsg();
    Variant empty = host->inRowLob(DTYPE_CLOB, "");
    // An empty LOB is not taken as 0 or NULL here: the number parser refuses the empty text.
    EXPECT_EQ(convert(empty, &dst, DTYPE_SMALLINT), -1);
    expectError(8, "type convert error : not a valid number");
    Variant big = host->keptLob(DTYPE_CLOB, std::string(65535, '1'));
    EXPECT_EQ(convert(big, &dst, DTYPE_NUMBER), -1);
    // The length stops the conversion before the digits are looked at, though the text consists
    // only of digits.
    expectError(4008, "CLOB size exceeding limit 65534");
    Variant date = host->inRowLob(DTYPE_BLOB, "2024-01-02");
    ASSERT_EQ(convert(date, &dst, DTYPE_DATE), 0) << codGetLastErrorMsg();

    // Stored bytes: the in-row text may be as long as the integer is wide.
    CodUint8 out[32];
    // couponSize 0x0E is 14, the 12-byte head and the two digits. The last head byte has its
    // lowest bit set, which marks the text as in row.
    std::string rec("\0\0\0\0\0\0\0\0\x0E\x00\x09\x03"
                    "12",
                    14);
    CodBytes s = {reinterpret_cast<CodUint8*>(rec.data()), 14, 0};
    CodBytes d = {out, 0, 0};
    // Two digits fit the two bytes of a SMALLINT. The length of the text is measured against the
    // width of the target, not against the size of the out buffer.
    ASSERT_EQ(varConvertBytes(host->env(), &s, DTYPE_CLOB, &d, DTYPE_SMALLINT, sizeof(out)), 0)
        << codGetLastErrorMsg();
    EXPECT_EQ(d.size, 2u);
    EXPECT_EQ(out[0], 12);
    // The number 12 would fit a TINYINT, but its text is two characters long and the target is one
    // byte wide, so the call fails before parsing.
    EXPECT_EQ(varConvertBytes(host->env(), &s, DTYPE_CLOB, &d, DTYPE_TINYINT, sizeof(out)), -1);
    expectError(8, "type convert error : conversion buffer overflow");
    // An out-of-row LOB reads as its placeholder: no number, and too long for the narrower widths.
    std::string keptRec("\x07\0\0\0\0\0\0\0\x28\x00\x00\x02\0\0\0\0\0\0\0\0", 20);
    CodBytes ks = {reinterpret_cast<CodUint8*>(keptRec.data()), 20, 0};
    EXPECT_EQ(varConvertBytes(host->env(), &ks, DTYPE_CLOB, &d, DTYPE_BIGINT, sizeof(out)), -1);
    // Only the presence of an error is checked, so the test does not fix which one. The
    // placeholder "(CLOB)" has 6 characters and fits the 8 bytes of a BIGINT, so the failure comes
    // from reading it as a number.
    EXPECT_NE(codGetErrorCode(), 0);
    // "(BLOB)" is 6 characters long and an INTEGER 4 bytes wide, so here the length check fails
    // first.
    EXPECT_EQ(varConvertBytes(host->env(), &ks, DTYPE_BLOB, &d, DTYPE_INTEGER, sizeof(out)), -1);
    expectError(8, "type convert error : conversion buffer overflow");
    EXPECT_EQ(varConvertBytes(host->env(), &s, DTYPE_CLOB, &d, DTYPE_NUMBER, sizeof(out)), -1);
    expectError(4, "feature \"converting clob bytes to number\" has not been implemented yet");
}

// ---- JSON ----

TEST_F(ConvLobTest, JsonToTextsAndLobs)
{
    zl::Bytes doc = zl::object({{"a", zl::integer(1)}});
    Variant json = host->inRowLob(DTYPE_JSON, std::string(doc.begin(), doc.end()));
    Variant dst;
    ASSERT_EQ(convert(json, &dst, DTYPE_VARCHAR), 0) << codGetLastErrorMsg();
    EXPECT_EQ(textOf(dst), "{\"a\":1}");
    ASSERT_EQ(convert(json, &dst, DTYPE_RAW), 0) << codGetLastErrorMsg();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.vBytes.data), dst.vBytes.size), "{\"a\":1}");
    ASSERT_EQ(convert(json, &dst, DTYPE_NVARCHAR), 0) << codGetLastErrorMsg();
    EXPECT_EQ(textOf(dst), wide("{\"a\":1}"));
    for (int target : {DTYPE_CLOB, DTYPE_BLOB}) {
        ASSERT_EQ(convert(json, &dst, target), 0) << codGetLastErrorMsg();
        EXPECT_EQ(host->lobBytes(dst.vLob), "{\"a\":1}");
        EXPECT_EQ(headOf(dst).isCalcTemp, 1);
    }
    ASSERT_EQ(convert(json, &dst, DTYPE_NCLOB), 0) << codGetLastErrorMsg();
    EXPECT_EQ(host->lobBytes(dst.vLob), wide("{\"a\":1}"));
    // One context for each conversion above: VARCHAR, RAW, NVARCHAR, CLOB, BLOB and NCLOB.
    EXPECT_EQ(host->calls().createMexContext, 6);
    EXPECT_EQ(host->calls().destroyMexContext, 6);
    EXPECT_EQ(host->liveContexts(), 0u);

    // A JSON text above 3988 bytes makes a temporary BLOB; above 31988 a temporary CLOB.
    std::string longText(5000, 'z');
    zl::Bytes longDoc = zl::object({{"k", zl::string(longText)}});
    // The text around the 5000 letters adds 8 characters, so it has 5008 bytes: too long for an
    // in-row BLOB, short enough for an in-row CLOB.
    json = host->keptLob(DTYPE_JSON, std::string(longDoc.begin(), longDoc.end()));
    ASSERT_EQ(convert(json, &dst, DTYPE_BLOB), 0) << codGetLastErrorMsg();
    EXPECT_EQ(host->calls().lobCreateTemp, 1);
    ASSERT_EQ(host->pieces().size(), 1u);
    EXPECT_EQ(host->pieces()[0].bytes, "{\"k\":\"" + longText + "\"}");
    ASSERT_EQ(convert(json, &dst, DTYPE_CLOB), 0);
    // Still 1, from the BLOB. The CLOB made from the same document stayed in row.
    EXPECT_EQ(host->calls().lobCreateTemp, 1);
    EXPECT_EQ(host->liveContexts(), 0u);

    // A damaged document fails and still gives its context back.
    json = host->inRowLob(DTYPE_JSON, "\x7F\x01");
    EXPECT_EQ(convert(json, &dst, DTYPE_VARCHAR), -1);
    // The failure happens after the context has been made, so the error path has to release it
    // too.
    EXPECT_EQ(host->liveContexts(), 0u);
}

// Outside UTF-8 the text is converted into the session's charset: its room must hold a text
// whose every byte is a character.
TEST_F(ConvLobTest, JsonToTextInANonUtf8Charset)
{
    // The host is built directly because useHost fixes the charset to UTF-8. No JSON parser is
    // set, as the test only converts from JSON and never to it.
    host = std::make_unique<vartest::VarTestHost>(1 << 20, COMPAT_MODE_ZORVEL, GBK, UTF16);
    zl::Bytes doc = zl::object({{"n", zl::integer(12345)}, {"name", zl::string("abcdefgh")}});
    // The text is all ASCII, so it has as many characters as bytes. Room worked out on the idea of
    // several bytes to a character would be too small for it.
    const std::string expected = "{\"n\":12345,\"name\":\"abcdefgh\"}";
    Variant json = host->inRowLob(DTYPE_JSON, std::string(doc.begin(), doc.end()));
    Variant dst;
    ASSERT_EQ(convert(json, &dst, DTYPE_VARCHAR), 0) << codGetLastErrorMsg();
    EXPECT_EQ(textOf(dst), expected);
    ASSERT_EQ(convert(json, &dst, DTYPE_CLOB), 0) << codGetLastErrorMsg();
    EXPECT_EQ(host->lobBytes(dst.vLob), expected);
    EXPECT_EQ(host->liveContexts(), 0u);
}

// The source's text is brought to UTF-8, parsed and stored as a JSON LOB. The cases cover LOBs in
// and out of row, national text and RAW.
TEST_F(ConvLobTest, LobsAndRawToJson)
{
    Variant clob = host->keptLob(DTYPE_CLOB, "{\"x\":2}");
    Variant dst;
    ASSERT_EQ(convert(clob, &dst, DTYPE_JSON), 0) << codGetLastErrorMsg();
    EXPECT_EQ(host->lobBytes(dst.vLob), "{\"x\":2}");
    Variant blob = host->inRowLob(DTYPE_BLOB, "{}");
    ASSERT_EQ(convert(blob, &dst, DTYPE_JSON), 0) << codGetLastErrorMsg();
    Variant nclob = host->inRowLob(DTYPE_NCLOB, wide("{\"n\":1}"));
    ASSERT_EQ(convert(nclob, &dst, DTYPE_JSON), 0) << codGetLastErrorMsg();
    // The wide source must come out as single bytes, so the text is converted before it is parsed.
    EXPECT_EQ(host->lobBytes(dst.vLob), "{\"n\":1}");
    std::string r = "{\"r\":0}";
    Variant rawSrc = raw(r);
    ASSERT_EQ(convert(rawSrc, &dst, DTYPE_JSON), 0) << codGetLastErrorMsg();
    EXPECT_EQ(host->lobBytes(dst.vLob), r);
    // Refused text, and a RAW over 65534 bytes.
    Variant notJson = host->inRowLob(DTYPE_CLOB, "[1]");
    EXPECT_EQ(convert(notJson, &dst, DTYPE_JSON), -1);
    // The message comes from the parser that useHost installed, and it must reach the caller
    // unchanged behind the usual prefix.
    expectError(8, "type convert error : not JSON");
    std::string huge(65535, '{');
    rawSrc = raw(huge);
    EXPECT_EQ(convert(rawSrc, &dst, DTYPE_JSON), -1);
    expectError(4008, "RAW size exceeding limit 65534");
    EXPECT_EQ(host->liveContexts(), 0u);
    // Four good conversions and the refused "[1]" each made a context. The RAW that was too long
    // made none, so its size is checked first.
    EXPECT_EQ(host->calls().createMexContext, 5);
}

// ---- collections, XML and the stored-bytes forms ----

TEST_F(ConvLobTest, CollectionsTakeTheTargetTypeAndXmlSharesTheRecord)
{
    Variant table{};
    table.type = DTYPE_UDT_TABLE;
    // Any recognisable value will do, as the test only asks whether it arrives unchanged.
    table.vInt64 = 0x1234;
    Variant dst;
    ASSERT_EQ(convert(table, &dst, DTYPE_UDT_ARRAY), 0);
    EXPECT_EQ(dst.type, DTYPE_UDT_ARRAY);
    EXPECT_EQ(dst.vInt64, 0x1234);
    // A copy is needed, because convert clears its destination before it reads the source.
    Variant arr = dst;
    ASSERT_EQ(convert(arr, &dst, DTYPE_UDT_TABLE), 0);
    EXPECT_EQ(dst.type, DTYPE_UDT_TABLE);

    Variant clob = host->inRowLob(DTYPE_CLOB, "<a/>");
    ASSERT_EQ(convert(clob, &dst, DTYPE_XML), 0);
    EXPECT_EQ(dst.type, DTYPE_XML);
    // The same pointer means that no bytes were copied, so the XML value is valid only as long as
    // the CLOB's record.
    EXPECT_EQ(dst.vLob.data, clob.vLob.data);
    // The roles are swapped here: clob is cleared as the destination, while dst still points at
    // the record and can be read.
    ASSERT_EQ(convert(dst, &clob, DTYPE_VARCHAR), 0);
    EXPECT_EQ(textOf(clob), "<a/>");
}

// The stored form works on the record alone and can't read a LOB that is kept elsewhere. In-row
// bytes are copied out, an out-of-row LOB gives a placeholder, and a record whose sizes don't
// agree is refused.
TEST_F(ConvLobTest, StoredLobRecords)
{
    // In-row record: head by hand, then the bytes.
    std::string rec("\0\0\0\0\0\0\0\0\x0F\x00\x09\x03"
                    "abc",
                    15);
    CodUint8 out[16];
    struct Case {
        int src;
        int dst;
    } pairs[] = {{DTYPE_CLOB, DTYPE_VARCHAR}, {DTYPE_CLOB, DTYPE_NVARCHAR}, {DTYPE_NCLOB, DTYPE_CHAR},
                 {DTYPE_NCLOB, DTYPE_NCHAR},  {DTYPE_BLOB, DTYPE_VARCHAR},  {DTYPE_BLOB, DTYPE_NVARCHAR},
                 {DTYPE_BLOB, DTYPE_RAW}};
    for (const Case& c : pairs) {
        std::string r = rec;
        CodBytes s = {reinterpret_cast<CodUint8*>(r.data()), static_cast<CodUint32>(r.size()), 0};
        CodBytes d = {out, 0, 0};
        ASSERT_EQ(varConvertBytes(host->env(), &s, static_cast<DataType>(c.src), &d, static_cast<DataType>(c.dst),
                                  sizeof(out)),
                  0)
            << c.src << "->" << c.dst << " " << codGetLastErrorMsg();
        // The expected bytes are the same for the national types, so this form copies the bytes
        // without any charset step.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), d.size), "abc");
        // Two bytes of room for three of text: the call must fail and not cut the text.
        EXPECT_EQ(varConvertBytes(host->env(), &s, static_cast<DataType>(c.src), &d, static_cast<DataType>(c.dst), 2),
                  -1);
        expectError(8, "type convert error : conversion buffer overflow");
    }
    // An out-of-row record reads as its placeholder, which must fit with its terminator.
    struct Kept {
        CodUint8 mode;
        int src;
        int dst;
        std::string text;
    } kept[] = {{COMPAT_MODE_ZORVEL, DTYPE_CLOB, DTYPE_CHAR, "(CLOB)"},
                {COMPAT_MODE_ZORVEL, DTYPE_CLOB, DTYPE_NVARCHAR, "(CLOB)"},
                {COMPAT_MODE_ZORVEL, DTYPE_NCLOB, DTYPE_VARCHAR, "(NCLOB)"},
                {COMPAT_MODE_ZORVEL, DTYPE_NCLOB, DTYPE_NCHAR, "(NCLOB)"},
                {COMPAT_MODE_ZORVEL, DTYPE_BLOB, DTYPE_VARCHAR, "(BLOB)"},
                {COMPAT_MODE_ZORVEL, DTYPE_BLOB, DTYPE_RAW, "(BLOB)"},
                {COMPAT_MODE_MYSQL, DTYPE_BLOB, DTYPE_VARCHAR, "(BLOB)"},
                {COMPAT_MODE_MYSQL, DTYPE_BLOB, DTYPE_RAW, "(BLOB)"}};
    for (const Kept& k : kept) {
        useHost(k.mode);
        // The last head byte is 02, without the in-row bit. couponSize 0x28 is 40, more than the
        // 20 bytes given, and this is accepted because only the placeholder is written and nothing
        // past the head is copied.
        std::string r("\x07\0\0\0\0\0\0\0\x28\x00\x00\x02\0\0\0\0\0\0\0\0", 20);
        CodBytes s = {reinterpret_cast<CodUint8*>(r.data()), static_cast<CodUint32>(r.size()), 0};
        CodBytes d = {out, 0, 0};
        // "(CLOB)" needs 7 bytes of room, one for the terminator, though the size reported
        // afterwards is 6. With exactly 6 bytes of room the next call must fail.
        ASSERT_EQ(varConvertBytes(host->env(), &s, static_cast<DataType>(k.src), &d, static_cast<DataType>(k.dst),
                                  static_cast<CodUint32>(k.text.size() + 1)),
                  0)
            << k.src << "->" << k.dst << " " << codGetLastErrorMsg();
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), d.size), k.text);
        EXPECT_EQ(varConvertBytes(host->env(), &s, static_cast<DataType>(k.src), &d, static_cast<DataType>(k.dst),
                                  static_cast<CodUint32>(k.text.size())),
                  -1);
        expectError(8, "type convert error : conversion buffer overflow");
    }
    // The last case left a MySQL host behind, and the checks below are meant for the native
    // dialect.
    useHost();

    // A couponSize past the record or below the head, or a record shorter than its head.
    std::string bad[] = {std::string("\0\0\0\0\0\0\0\0\x20\x00\x09\x03" "abc", 15),
                         std::string("\0\0\0\0\0\0\0\0\x05\x00\x09\x03" "abc", 15), std::string("\0\0\0", 3)};
    const char* why[] = {"invalid LOB record", "invalid LOB record", "invalid LOB record"};
    // In turn: a couponSize of 32 in a record of 15 bytes, one of 5 that is below the 12-byte
    // head, and a record of 3 bytes that can't hold a head at all. Each must be caught before a
    // length is worked out from it.
    for (size_t i = 0; i < 3; i++) {
        CodBytes s = {reinterpret_cast<CodUint8*>(bad[i].data()), static_cast<CodUint32>(bad[i].size()), 0};
        CodBytes d = {out, 0, 0};
        EXPECT_EQ(varConvertBytes(host->env(), &s, DTYPE_CLOB, &d, DTYPE_VARCHAR, sizeof(out)), -1) << i;
        expectError(8, (std::string("type convert error : ") + why[i]).c_str());
    }
}

// These cells exist in the table but have no stored form. They must fail with a clear error and
// not leave the output looking like a result.
TEST_F(ConvLobTest, StoredFormsThatRefuse)
{
    struct Case {
        CodUint8 mode;
        int src;
        int dst;
        // The wording is fixed cell by cell, since callers see it: most say "converting", while
        // JSON to NCHAR and NVARCHAR to BLOB say "convert".
        const char* feature;
    } cases[] = {
        {COMPAT_MODE_ZORVEL, DTYPE_ROWID, DTYPE_RAW, "converting rowid bytes to raw"},
        {COMPAT_MODE_ZORVEL, DTYPE_RAW, DTYPE_ROWID, "converting raw bytes to rowid"},
        {COMPAT_MODE_ZORVEL, DTYPE_RAW, DTYPE_BLOB, "converting raw bytes to blob"},
        {COMPAT_MODE_MYSQL, DTYPE_RAW, DTYPE_BLOB, "converting raw bytes to blob"},
        {COMPAT_MODE_ZORVEL, DTYPE_RAW, DTYPE_CLOB, "converting raw bytes to clob"},
        {COMPAT_MODE_ZORVEL, DTYPE_RAW, DTYPE_NCLOB, "converting raw bytes to nclob"},
        {COMPAT_MODE_ZORVEL, DTYPE_RAW, DTYPE_JSON, "converting raw bytes to json"},
        {COMPAT_MODE_ZORVEL, DTYPE_CLOB, DTYPE_JSON, "converting clob bytes to json"},
        {COMPAT_MODE_ZORVEL, DTYPE_CLOB, DTYPE_NCLOB, "converting clob bytes to nclob"},
        {COMPAT_MODE_ZORVEL, DTYPE_NCLOB, DTYPE_JSON, "converting nclob bytes to json"},
        {COMPAT_MODE_ZORVEL, DTYPE_NCLOB, DTYPE_CLOB, "converting nclob bytes to clob"},
        {COMPAT_MODE_ZORVEL, DTYPE_BLOB, DTYPE_JSON, "converting blob bytes to json"},
        {COMPAT_MODE_ZORVEL, DTYPE_JSON, DTYPE_VARCHAR, "converting json bytes to string"},
        {COMPAT_MODE_ZORVEL, DTYPE_JSON, DTYPE_NCHAR, "convert json bytes to string"},
        {COMPAT_MODE_ZORVEL, DTYPE_JSON, DTYPE_RAW, "converting json bytes to raw"},
        {COMPAT_MODE_ZORVEL, DTYPE_JSON, DTYPE_CLOB, "converting json bytes to clob"},
        {COMPAT_MODE_ZORVEL, DTYPE_JSON, DTYPE_NCLOB, "converting json bytes to nclob"},
        {COMPAT_MODE_ZORVEL, DTYPE_JSON, DTYPE_BLOB, "converting json bytes to blob"},
        {COMPAT_MODE_ZORVEL, DTYPE_UDT_TABLE, DTYPE_UDT_ARRAY, "converting nested table bytes to varray"},
        {COMPAT_MODE_ZORVEL, DTYPE_UDT_ARRAY, DTYPE_UDT_TABLE, "converting varray bytes to nested table"},
        {COMPAT_MODE_MYSQL, DTYPE_CLOB, DTYPE_BLOB, "converting clob bytes to blob"},
        {COMPAT_MODE_MYSQL, DTYPE_BLOB, DTYPE_CLOB, "converting clob bytes to blob"},
        {COMPAT_MODE_ZORVEL, DTYPE_VARCHAR, DTYPE_CLOB, "converting string bytes to clob"},
        {COMPAT_MODE_ZORVEL, DTYPE_NVARCHAR, DTYPE_BLOB, "convert string bytes to blob"},
    };
    // The content is not a valid value of most of these types. The refusal has to come before the
    // input is looked at, or another error would appear.
    CodUint8 in[20] = {1};
    CodUint8 out[64];
    for (const Case& c : cases) {
        useHost(c.mode);
        CodBytes s = {in, sizeof(in), 0};
        CodBytes d = {out, 0, 0};
        EXPECT_EQ(varConvertBytes(host->env(), &s, static_cast<DataType>(c.src), &d, static_cast<DataType>(c.dst),
                                  sizeof(out)),
                  -1)
            << c.feature;
        expectError(4, (std::string("feature \"") + c.feature + "\" has not been implemented yet").c_str());
    }
    // The exported cells outside the table.
    CodBytes s = {in, sizeof(in), 0};
    CodBytes d = {out, 0, 0};
    // These two converters are not reached through varConvertBytes, so their byte form is called
    // directly.
    EXPECT_EQ(gMyConverterBlobClob.byteConv(host->env(), &s, &d, sizeof(out)), -1);
    expectError(4, "feature \"converting blob bytes to clob\" has not been implemented yet");
    EXPECT_EQ(gMyConverterClobRaw.byteConv(host->env(), &s, &d, sizeof(out)), -1);
    expectError(4, "feature \"converting clob bytes to raw\" has not been implemented yet");
}

TEST_F(ConvLobTest, MoveBytesToLob)
{
    std::string bytes = "\x01\x02";
    Variant src = raw(bytes);
    // The type now says BLOB while the union still holds a pointer and a length. The function must
    // go by the bytes and not by the type, or it would look for a LOB head in them.
    src.type = DTYPE_BLOB;  // the source's union read as RAW
    Variant dst{};
    ASSERT_EQ(moveBytes2Lob(host->env(), &src, &dst), 0);
    EXPECT_EQ(dst.type, DTYPE_BLOB);
    EXPECT_EQ(dst.isNull, COD_FALSE);
    EXPECT_EQ(host->lobBytes(dst.vLob), bytes);
    // A NULL source is a success and gives a NULL BLOB. The destination still holds the result
    // from before, so the call has to set isNull itself.
    src.isNull = COD_TRUE;
    ASSERT_EQ(moveBytes2Lob(host->env(), &src, &dst), 0);
    EXPECT_EQ(dst.isNull, COD_TRUE);
    EXPECT_EQ(dst.type, DTYPE_BLOB);
}

TEST_F(ConvLobTest, WithoutAHostLobsFail)
{
    // 40000 bytes are over the in-row limit of 32000, so the conversion needs the host for a
    // temporary LOB. Without the callbacks it must report an error, not call through them.
    host->detachCallbacks();
    std::string s(40000, 'a');
    Variant src = text(DTYPE_VARCHAR, s);
    Variant dst;
    EXPECT_EQ(convert(src, &dst, DTYPE_CLOB), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR);
}

}  // namespace
