// Conversion of texts between charsets through iconv: whole texts, streams, the truncating
// stream and the case-insensitive comparison through Unicode.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <string>

#include "infra/error_fixture.h"
#include "infra/text_util.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"

namespace {

// The comparison folds through the C library's wide case of the environment's locale.
const bool kLocalePinned = setenv("LC_ALL", "C.UTF-8", 1) == 0;

class IconvTest : public CleanErrorTest {};

const char* const kConvertFailed = "string conversion failed";

TEST_F(IconvTest, WholeTexts)
{
    struct Case {
        std::string in;
        CodUint16 src;
        CodUint16 dst;
        CodUint32 bufSize;
        std::string out;  // with the terminator
    };
    const Case cases[] = {
        {"\xE4\xB8\xAD", UTF8, GBK, 3, std::string("\xD6\xD0\0", 3)},  // exactly fits
        {"ab", UTF8, UTF16, 6, std::string("a\0b\0\0\0", 6)},          // two zero bytes
        {"\xF0\x9F\x98\x80", UTF8, GB18030, 8, std::string("\x94\x39\xFC\x36\0", 5)},
        {std::string("\x2D\x4E", 2), UTF16, UTF8, 4, std::string("\xE4\xB8\xAD\0", 4)},
        {"\xE9", ISO88591, UTF8, 3, std::string("\xC3\xA9\0", 3)},
        {"\xE4\xB8\xAD", UTF8, ISO88591, 2, std::string("?\0", 2)},  // transliterated
        {"abc", UTF8, UTF8, 4, std::string("abc\0", 4)},              // same charset: copied
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char buf[16];
        memset(buf, 'x', sizeof(buf));
        CodText t = textOf(c.in);
        CodUint32 len = 99;
        ASSERT_EQ(codTextConvert(&t, c.dst, buf, c.bufSize, &len, c.src), 0) << codGetLastErrorMsg();
        EXPECT_EQ(std::string(buf, len + (c.dst == UTF16 ? 2 : 1)), c.out);
        EXPECT_EQ(buf[c.out.size()], 'x');
    }
}

TEST_F(IconvTest, WholeTextFailures)
{
    char buf[16];
    CodUint32 len = 0;
    CodText han = textOf("\xE4\xB8\xAD");
    EXPECT_EQ(codTextConvert(&han, GBK, buf, 2, &len, UTF8), -1);  // 2 bytes and the terminator need 3
    expectError(ERR_CMM_CONVERT_STRING, kConvertFailed);
    CodText bad = textOf("a\xFF");
    EXPECT_EQ(codTextConvert(&bad, GBK, buf, sizeof(buf), &len, UTF8), -1);
    expectError(ERR_CMM_CONVERT_STRING, kConvertFailed);
    CodText cut = textOf("a\xE4\xB8");
    EXPECT_EQ(codTextConvert(&cut, UTF16, buf, sizeof(buf), &len, UTF8), -1);
    expectError(ERR_CMM_CONVERT_STRING, kConvertFailed);
    CodText abc = textOf("abc");
    EXPECT_EQ(codTextConvert(&abc, UTF8, buf, 3, &len, UTF8), -1);
    expectError(ERR_CMM_COPY_DATA, "source string's length(3) must less than the buffer size(3)");
    EXPECT_EQ(codTextConvert(&abc, BINARY_CS, buf, sizeof(buf), &len, UTF8), -1);  // iconv has no BINARY
    expectError(ERR_CMM_CONVERT_STRING, kConvertFailed);
    CodPointer ic = nullptr;
    EXPECT_EQ(codOpenIconvHandle(BINARY_CS, UTF8, &ic), -1);  // BINARY has no source name
    expectError(ERR_CMM_CONVERT_STRING, kConvertFailed);
    EXPECT_EQ(codOpenIconvHandle(77, UTF8, &ic), -1);
    expectError(ERR_CMM_CONVERT_STRING, kConvertFailed);
}

TEST_F(IconvTest, EmptyTextsWriteOnlyTheTerminator)
{
    char buf[4] = {'x', 'x', 'x', 'x'};
    CodText empty = {nullptr, 0, 0};
    CodUint32 len = 9;
    EXPECT_EQ(codTextConvert(&empty, UTF16, buf, 4, &len, UTF8), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(std::string(buf, 3), std::string("\0\0x", 3));
    buf[0] = 'x';
    EXPECT_EQ(codTextConvertEmptyText(UTF16, buf, 1, nullptr), 0);  // as much as fits
    EXPECT_EQ(std::string(buf, 2), std::string("\0\0", 2));
    buf[0] = 'x';
    EXPECT_EQ(codTextConvertEmptyText(UTF8, buf, 0, &len), 0);  // nothing at all
    EXPECT_EQ(buf[0], 'x');
}

TEST_F(IconvTest, CallersHandleServesManyTexts)
{
    CodPointer ic = nullptr;
    ASSERT_EQ(codOpenIconvHandle(GB18030, UTF8, &ic), 0);
    const std::string in[] = {"\xD6\xD0", "a\x81\x30\x81\x30", "\x90\x30\x81\x30"};
    const std::string out[] = {"\xE4\xB8\xAD", "a\xC2\x80", "\xF0\x90\x80\x80"};
    for (int i = 0; i < 3; i++) {
        char buf[16];
        CodUint32 len = 0;
        CodText t = textOf(in[i]);
        ASSERT_EQ(codTextConvertWithIconv(&t, UTF8, buf, sizeof(buf), &len, GB18030, ic), 0);
        EXPECT_EQ(std::string(buf, len), out[i]);
    }
    codCloseIconvHandle(ic);
}

TEST_F(IconvTest, Streams)
{
    // A full buffer is no error: the text moves past what was converted.
    std::string src = "ab\xE4\xB8\xAD" "cd";
    CodText t = textOf(src);
    char buf[16];
    CodUint32 n = 0;
    ASSERT_EQ(codTextStreamConvert(&t, UTF16, buf, 5, &n, UTF8), 0);
    EXPECT_EQ(n, 4u);  // the third character does not fit in the fifth byte
    EXPECT_EQ(str(t), "\xE4\xB8\xAD" "cd");
    ASSERT_EQ(codTextStreamConvert(&t, UTF16, buf, sizeof(buf), &n, UTF8), 0);
    EXPECT_EQ(std::string(buf, n), std::string("\x2D\x4E" "c\0d\0", 6));
    EXPECT_EQ(t.len, 0u);
    // A chunk cut in the middle of a character fails and leaves the text where it was.
    std::string cut = "a\xE4\xB8";
    t = textOf(cut);
    EXPECT_EQ(codTextStreamConvert(&t, GBK, buf, sizeof(buf), &n, UTF8), -1);
    expectError(ERR_CMM_CONVERT_STRING, kConvertFailed);
    EXPECT_EQ(t.str, cut.data());
    EXPECT_EQ(t.len, 3u);
    // Equal charsets copy what fits; all of it leaves an empty text without a pointer.
    std::string same = "hello";
    t = textOf(same);
    ASSERT_EQ(codTextStreamConvert(&t, UTF8, buf, 3, &n, UTF8), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(str(t), "lo");
    ASSERT_EQ(codTextStreamConvert(&t, UTF8, buf, 3, &n, UTF8), 0);
    EXPECT_EQ(t.str, nullptr);
    EXPECT_EQ(t.len, 0u);
    // An empty text writes one zero byte.
    buf[0] = 'x';
    ASSERT_EQ(codTextStreamConvert(&t, GBK, buf, 3, &n, UTF8), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(IconvTest, StreamWithCallersHandleKeepsGoing)
{
    CodPointer ic = nullptr;
    ASSERT_EQ(codOpenIconvHandle(UTF8, GBK, &ic), 0);
    std::string src = "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD";
    CodText t = textOf(src);
    std::string out;
    while (t.len > 0) {
        char buf[3];
        CodUint32 n = 0;
        ASSERT_EQ(codTextStreamConvertWithIconv(&t, GBK, buf, sizeof(buf), &n, UTF8, ic), 0);
        ASSERT_GT(n, 0u);
        out.append(buf, n);
    }
    EXPECT_EQ(out, "\xD6\xD0\xD6\xD0\xD6\xD0");
    codCloseIconvHandle(ic);
}

TEST_F(IconvTest, TruncatingStreamNeverFailsOnData)
{
    struct Case {
        std::string in;
        CodUint16 src;
        CodUint16 dst;
        CodUint32 bufSize;
        std::string out;
        CodUint32 consumed;
    };
    const Case cases[] = {
        {"ab\xE4\xB8", UTF8, UTF16, 16, std::string("a\0b\0", 4), 2},  // a cut character waits
        {"ab\xFF" "cd", UTF8, GBK, 16, "ab", 2},                       // stops at an invalid byte
        {"\xE4\xB8\xAD\xE4\xB8\xAD", UTF8, GBK, 3, "\xD6\xD0", 3},     // a full buffer
        {"abcdef", GBK, GBK, 4, "abcd", 4},                            // same charset
        {"", UTF8, GBK, 4, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char buf[16];
        CodText t = textOf(c.in);
        CodUint32 written = 99;
        CodUint32 consumed = 99;
        ASSERT_EQ(codTextStreamConvertWithTrunc(&t, c.dst, buf, c.bufSize, &written, &consumed, c.src), 0);
        EXPECT_EQ(std::string(buf, written), c.out);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(t.len, c.in.size());  // the text is not moved
    }
    CodText t = textOf("ab");
    EXPECT_EQ(codTextStreamConvertWithTrunc(&t, 77, nullptr, 0, nullptr, nullptr, UTF8), -1);
    expectError(ERR_CMM_CONVERT_STRING, kConvertFailed);
}

// The C library's UTF-8 converter still reads the forms past U+10FFFF (four bytes from F4 90, five
// and six bytes) and writes them as "?": such text is no UTF-8 and must stop every form of the
// conversion as any invalid sequence does.
TEST_F(IconvTest, Utf8BeyondUnicodeIsInvalidInput)
{
    struct Case {
        std::string in;
        CodUint32 good;  // bytes before the invalid sequence
    };
    const Case cases[] = {
        {"\xF4\x90\x80\x80", 0},
        {"ab\xF7\xBF\xBF\xBF", 2},
        {"\xE4\xB8\xAD\xF8\x88\x80\x80\x80z", 3},
        {"a\xFC\x84\x80\x80\x80\x80", 1},
        {"abcdefgh\xF4\x8F\xBF\xBFij\xF5\x80\x80\x80klmnopqr", 14},
    };
    for (CodUint16 dst : {UTF16, GBK, GB18030, ISO88591}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.in) + " to " + std::to_string(dst));
            char buf[128];
            CodUint32 len = 0;
            CodText t = textOf(c.in);
            EXPECT_EQ(codTextConvert(&t, dst, buf, sizeof(buf), &len, UTF8), -1);
            expectError(ERR_CMM_CONVERT_STRING, kConvertFailed);
            EXPECT_EQ(codTextStreamConvert(&t, dst, buf, sizeof(buf), &len, UTF8), -1);
            expectError(ERR_CMM_CONVERT_STRING, kConvertFailed);
            EXPECT_EQ(t.len, c.in.size());
            CodUint32 written = 99;
            CodUint32 consumed = 99;
            ASSERT_EQ(codTextStreamConvertWithTrunc(&t, dst, buf, sizeof(buf), &written, &consumed, UTF8), 0);
            EXPECT_EQ(consumed, c.good);
        }
    }
    char buf[8];
    CodUint32 len = 0;
    CodText last = textOf("\xF4\x8F\xBF\xBF");  // U+10FFFF is the last code point and converts
    ASSERT_EQ(codTextConvert(&last, UTF16, buf, sizeof(buf), &len, UTF8), 0) << codGetLastErrorMsg();
    EXPECT_EQ(std::string(buf, len), "\xFF\xDB\xFF\xDF");
}

// From UTF-8 the truncating stream decodes well-formed characters itself: every stop must fall
// where one pass of the UTF-8 converter alone puts it, with the same bytes written.
TEST_F(IconvTest, TruncatingStreamFromUtf8AnswersAsTheConverterAlone)
{
    const char* pieces[] = {"a", "Z", " ", "\xE4\xB8\xAD", "\xC3\xA9", "\xE2\x82\xAC", "\xCE\xA3", "\xE3\x81\x82",
                            "\xF0\x9F\x98\x80", "\xEF\xBB\xBF", "\xFF", "\xED\xA0\x80", "\xC0\xAF", "\xE4\xB8", "\x80"};
    const CodUint16 targets[] = {GBK, GB18030, UTF16, ISO88591, ASCII};
    std::srand(11);
    for (int round = 0; round < 1500; round++) {
        std::string in;
        int n = std::rand() % (round % 10 == 0 ? 3000 : 40);
        for (int i = 0; i < n; i++) {
            int k = std::rand() % 15;
            in += pieces[k < 10 || std::rand() % 6 == 0 ? k : std::rand() % 10];
        }
        if (in.empty()) {
            continue;
        }
        CodUint16 dst = targets[std::rand() % 5];
        const CodUint32 sizes[] = {1, 2, 3, 7, 64, 5000, static_cast<CodUint32>(in.size() * 4 + 8)};
        CodUint32 room = sizes[std::rand() % 7];
        std::string want(room, '\0');
        iconv_t cd = iconv_open(codGetCharsetDstName(dst), "UTF-8");
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
        char* ip = in.data();
        size_t il = in.size();
        char* op = want.data();
        size_t ol = room;
        iconv(cd, &ip, &il, &op, &ol);
        iconv_close(cd);
        want.resize(room - ol);
        std::string got(room, '\0');
        CodText t = textOf(in);
        CodUint32 written = 0;
        CodUint32 consumed = 0;
        ASSERT_EQ(codTextStreamConvertWithTrunc(&t, dst, got.data(), room, &written, &consumed, UTF8), 0);
        got.resize(written);
        ASSERT_EQ(got, want) << round << " " << testing::PrintToString(in);
        ASSERT_EQ(consumed, in.size() - il) << round << " " << testing::PrintToString(in);
    }
}

TEST_F(IconvTest, CompareWithoutCaseThroughUnicode)
{
    ASSERT_TRUE(kLocalePinned);
    struct Case {
        std::string a;
        std::string b;
        CodUint16 charset;
        CodInt32 expected;
    };
    const Case cases[] = {
        {"ABC", "abc", UTF8, 0},
        {"abc", "abcd", UTF8, -1},
        {"b", "A", UTF8, 1},
        {"", "", UTF8, 0},
        {"x\xC3\x89t\xC3\xA9", "X\xC3\xA9T\xC3\x89", UTF8, 0},  // ÉtÉ and éTé
        {"\xA3\xC1", "\xA3\xE1", GBK, 0},                        // full-width A and a
        {"\xA6\xB8", "\xA6\xD7", GBK, 1},                        // Ω above ψ
        {"\xC9", "\xE9", ISO88591, 0},
        {"\x81\x30\x8B\x38", "\xA8\xA1", GB18030, 0},  // Ā and ā
        {std::string("A\0", 2), std::string("a\0", 2), UTF16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + "|" + c.b);
        CodText a = textOf(c.a);
        CodText b = textOf(c.b);
        CodInt32 r = 7;
        ASSERT_EQ(codTextCompareWithIconv(&a, &b, c.charset, &r), 0) << codGetLastErrorMsg();
        EXPECT_EQ(r, c.expected);
        ASSERT_EQ(codTextCompareWithIconv(&b, &a, c.charset, &r), 0);
        EXPECT_EQ(r, -c.expected);
    }
}

TEST_F(IconvTest, CompareFailures)
{
    CodInt32 r = 0;
    CodText bad = textOf("\xFF" "a");
    CodText ok = textOf("\xC3\xA9");
    EXPECT_EQ(codTextCompareWithIconv(&bad, &ok, UTF8, &r), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UTF8_SEQUENCE_WRONG));
    codCleanError();
    // A byte that no character of ASCII has: the converter refuses it.
    CodText high = textOf("\xE9");
    EXPECT_EQ(codTextCompareWithIconv(&high, &ok, ASCII, &r), -1);
    expectError(ERR_CMM_CONVERT_STRING, kConvertFailed);
    EXPECT_EQ(codTextCompareWithIconv(&ok, &ok, BINARY_CS, &r), -1);
    expectError(ERR_CMM_CONVERT_STRING, kConvertFailed);
}

}  // namespace
