// Reading and writing against zortestd: sequential reads through the cache, with conversion to
// the client character set across piece boundaries, offset reads by characters and bytes,
// single-request and streamed writes, trims, appends, and the version and argument checks.
#include <string>

#include "lob_fixture.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"

namespace {

using LobReadWriteTest = LobTest;

// "中" and "文" in UTF-8 and GBK.
const std::string kZhUtf8 = "\xE4\xB8\xAD";
// Both characters take three bytes in UTF-8 and two in GBK. The byte budgets and offsets in the
// tests below count on these widths.
const std::string kWenUtf8 = "\xE6\x96\x87";
const std::string kZhGbk = "\xD6\xD0";
const std::string kWenGbk = "\xCE\xC4";

// Builds the expected GBK text with the library's own converter, in one call over the whole
// string. Comparing it with a piecewise read therefore tests the cutting and joining of pieces.
std::string toGbk(const std::string& utf8)
{
    // Twice the input and two bytes more leaves ample room. len then gives the real size, and the
    // string is cut to it.
    std::string out(utf8.size() * 2 + 2, '\0');
    CodText text{const_cast<CodChar*>(utf8.data()), CodUint32(utf8.size()), 0};
    CodUint32 len = 0;
    EXPECT_EQ(codTextConvert(&text, GBK, out.data(), CodUint32(out.size()), &len, UTF8), 0);
    out.resize(len);
    return out;
}

// A request for zero bytes succeeds before any argument is looked at, so even a null connection,
// locator and buffer pass.
TEST_F(LobReadWriteTest, ReadOfZeroBytesTouchesNothing)
{
    CodUint64 n = 0;
    EXPECT_EQ(qacLobRead(nullptr, nullptr, &n, nullptr, 0), 0);
}

// Writing and reading keep separate positions: after the write the write offset is at 10 while the
// read starts at 0. Hence the end is not yet reached.
TEST_F(LobReadWriteTest, SequentialReadThroughTheCache)
{
    QacLobLocator* loc = tempLob(QAC_SQLT_BLOB);
    write(loc, "0123456789");
    EXPECT_EQ(loc->writeOffset, 10u);
    EXPECT_FALSE(qacLobReadIsEof(conn_, loc));
    size_t before = lobRequests();
    char buf[8];
    const char* expected[] = {"0123", "4567", "89"};
    // Ten bytes in steps of four come as 4, 4 and 2. The count goes in as the wish and comes back
    // as the bytes delivered, so a short last read is no error.
    for (const char* e : expected) {
        CodUint64 n = 4;
        ASSERT_EQ(qacLobRead(conn_, loc, &n, buf, 4), 0) << codGetLastErrorMsg();
        EXPECT_EQ(std::string(buf, n), e);
    }
    EXPECT_TRUE(qacLobReadIsEof(conn_, loc));
    // The length was known from the write and the whole LOB came in one piece.
    EXPECT_EQ(lobRequests(), before + 1);
    // Reading on past the end still succeeds, and only a count of 0 tells the caller to stop.
    // readAll relies on this.
    CodUint64 n = 4;
    EXPECT_EQ(qacLobRead(conn_, loc, &n, buf, 4), 0);
    EXPECT_EQ(n, 0u);
    // A failing check reads as the end.
    EXPECT_TRUE(qacLobReadIsEof(nullptr, loc));
}

// The row brought the whole value and no locator, so the cache alone answers the reads and the
// length.
TEST_F(LobReadWriteTest, InlineValueIsReadWithoutRequests)
{
    QacLobLocator* loc = decoded(QAC_SQLT_CLOB, "inline", {});
    size_t before = lobRequests();
    // Steps of 4 give "inli", then "ne", then 0 bytes, so the cached value is used up across
    // several calls.
    EXPECT_EQ(readAll(loc, 4), "inline");
    CodUint64 length = 0;
    EXPECT_EQ(qacLobGetLength(conn_, loc, &length), 0);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(lobRequests(), before);
}

// The numbers joined by commas hardly repeat over long stretches, so a lost, doubled or swapped
// piece would show in the comparison.
TEST_F(LobReadWriteTest, LargeValuesStreamAndReadBackWhole)
{
    std::string data;
    for (int i = 0; data.size() < 700000; i++) {
        data += std::to_string(i) + ",";
    }
    QacLobLocator* loc = tempLob(QAC_SQLT_BLOB);
    CodUint64 bytes = data.size();
    CodUint64 chars = 0;
    ASSERT_EQ(qacLobWriteAppend(conn_, loc, &bytes, &chars, data.data(), data.size()), 0) << codGetLastErrorMsg();
    EXPECT_EQ(bytes, data.size());
    EXPECT_EQ(loc->length, data.size());
    // The 100000-byte read steps need not match the pieces in which the value was sent.
    EXPECT_EQ(readAll(loc, 100000), data);
    // A sequential write of the same size goes in pieces and answers the same.
    QacLobLocator* seq = tempLob(QAC_SQLT_BLOB);
    write(seq, data);
    EXPECT_EQ(seq->length, data.size());
    // A step of 333 makes the reads end at many different places within the cached pieces.
    EXPECT_EQ(readAll(seq, 333), data);
}

// The limit lies exactly at the chunk size: data shorter than one chunk fits a single request, and
// a full chunk already takes the stream form.
TEST_F(LobReadWriteTest, ExactlyOneChunkIsStreamedOneByteLessIsOneRequest)
{
    QacLobLocator* loc = tempLob(QAC_SQLT_BLOB);
    CodUint16 chunk = 0;
    ASSERT_EQ(qacLobGetChunkSize(conn_, loc, &chunk), 0);
    struct Case {
        size_t size;
        std::string bits;
    };
    // With a chunk of 8192 these are writes of 8191 and 8192 bytes.
    const Case cases[] = {{size_t(chunk) - 1, "00"}, {chunk, "02"}};
    for (const Case& c : cases) {
        std::string data(c.size, 'x');
        CodUint64 bytes = c.size;
        CodUint64 chars = 0;
        ASSERT_EQ(qacLobWriteAppend(conn_, loc, &bytes, &chars, data.data(), data.size()), 0)
            << codGetLastErrorMsg();
        std::string req = lastLobRequest();
        // Positions 16 to 19 are bytes 8 and 9: the operation, 04 for both writes, and the byte
        // that tells the single request (00) from the stream (02).
        EXPECT_EQ(req.substr(16, 4), "04" + c.bits);
        // The stream form carries its whole length and 80 locator bytes.
        if (c.bits == "02") {
            EXPECT_EQ(req.substr(22, 2), "50");
        }
    }
    // Both writes go to the same LOB, one after the other, so the total is chunk - 1 + chunk,
    // which is 16383 for a chunk of 8192.
    EXPECT_EQ(loc->length, 2u * chunk - 1);
}

// Offsets count from 1. The bytes delivered are the smallest of the amount asked for, the room in
// the buffer and what is left in the LOB.
TEST_F(LobReadWriteTest, OffsetReadsOfBytes)
{
    QacLobLocator* loc = tempLob(QAC_SQLT_BLOB);
    write(loc, "0123456789");
    struct Case {
        CodUint64 offset;
        CodUint64 byteSize;
        CodUint64 bufLen;
        std::string expected;
    };
    // From offset 8 only three bytes are left of the ten asked for, and from offset 5 the two-byte
    // buffer sets the limit. Offsets 11 and 12 lie past the last byte and give an empty result,
    // not an error.
    const Case cases[] = {{1, 3, 10, "012"}, {8, 10, 10, "789"}, {5, 10, 2, "45"}, {11, 5, 10, ""}, {12, 5, 10, ""}};
    for (const Case& c : cases) {
        char buf[16];
        CodUint64 bytes = c.byteSize;
        CodUint64 chars = 77;
        ASSERT_EQ(qacLobRead2(conn_, loc, &bytes, &chars, c.offset, buf, c.bufLen), 0) << codGetLastErrorMsg();
        EXPECT_EQ(std::string(buf, bytes), c.expected);
        // chars went in as 77, so a 0 here was written by the call.
        if (c.offset > 11) {
            EXPECT_EQ(chars, 0u);
        }
    }
    // Sequential reading goes on where the offset read stopped.
    char buf[16];
    CodUint64 bytes = 2;
    CodUint64 chars = 0;
    // Two bytes from offset 3 are "23", which leaves the sequential position at the "4".
    ASSERT_EQ(qacLobRead2(conn_, loc, &bytes, &chars, 3, buf, 16), 0);
    bytes = 3;
    ASSERT_EQ(qacLobRead(conn_, loc, &bytes, buf, 3), 0);
    EXPECT_EQ(std::string(buf, bytes), "456");
    bytes = 1;
    // Offset 0 is before the first position and is refused, unlike an offset past the end.
    EXPECT_EQ(qacLobRead2(conn_, loc, &bytes, &chars, 0, buf, 16), -1);
    EXPECT_EQ(codGetErrorCode(), 8025u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid value of parameter offset");
}

TEST_F(LobReadWriteTest, OffsetReadsOfCharacters)
{
    // "a中b文c" in the server's UTF-8.
    const std::string text = "a" + kZhUtf8 + "b" + kWenUtf8 + "c";
    // Written while the client set is still the UTF-8 of the server. The cases below then change
    // only how the value is read.
    QacLobLocator* loc = tempLob(QAC_SQLT_CLOB);
    write(loc, text);
    CodUint64 length = 0;
    ASSERT_EQ(qacLobGetLength(conn_, loc, &length), 0);
    EXPECT_EQ(length, 5u);
    struct Case {
        CodUint32 client;
        CodUint64 offset;
        CodUint64 byteSize;
        CodUint64 charSize;
        CodUint64 bufLen;
        std::string expected;
        CodUint64 chars;
    };
    // A nonzero charSize asks for characters; otherwise byteSize is a budget in the client's set.
    // Six bytes in UTF-8 hold 1 + 3 + 1 = 5, as the next character needs three more. Four bytes in
    // GBK hold the same three characters exactly, as 1 + 2 + 1. Asking for nine from the third
    // character gives the three that are left.
    const Case cases[] = {
        {UTF8, 2, 0, 3, 64, kZhUtf8 + "b" + kWenUtf8, 3},
        {UTF8, 2, 0, 3, 5, kZhUtf8 + "b", 2},  // the buffer ends inside the third character
        {UTF8, 1, 6, 0, 64, "a" + kZhUtf8 + "b", 3},
        {UTF8, 1, 3, 0, 64, "a", 1},  // whole characters within the byte budget
        {GBK, 2, 0, 2, 64, kZhGbk + "b", 2},
        {GBK, 3, 0, 9, 64, "b" + kWenGbk + "c", 3},
        {GBK, 1, 4, 0, 64, "a" + kZhGbk + "b", 3},
        {GBK, 1, 2, 0, 64, "a", 1},
        {UTF8, 6, 0, 1, 64, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client << " " << c.offset);
        // The client set is read from the environment at each call, so changing it here takes
        // effect on the open connection.
        env_->charset = c.client;
        char buf[64];
        CodUint64 bytes = c.byteSize;
        CodUint64 chars = c.charSize;
        ASSERT_EQ(qacLobRead2(conn_, loc, &bytes, &chars, c.offset, buf, c.bufLen), 0) << codGetLastErrorMsg();
        EXPECT_EQ(std::string(buf, bytes), c.expected);
        EXPECT_EQ(chars, c.chars);
    }
}

// A piece that ends inside a character leaves bytes that cannot be converted yet. They must be
// kept and joined with the next piece, or the output would differ from the conversion of the whole
// text.
TEST_F(LobReadWriteTest, ConversionCarriesACharacterCutByAPiece)
{
    QacLobLocator* loc = tempLob(QAC_SQLT_CLOB);
    CodUint16 chunk = 0;
    ASSERT_EQ(qacLobGetChunkSize(conn_, loc, &chunk), 0);
    // The text has to be longer than three pieces of this size, so that several piece borders are
    // crossed.
    CodUint32 piece = qacLobPieceSize(conn_, chunk);
    // Characters of three bytes from an odd start: pieces end inside one, at each offset.
    std::string text = "a";
    while (text.size() < size_t(piece) * 3 + 10) {
        text += kZhUtf8 + kWenUtf8;
    }
    write(loc, text);
    env_->charset = GBK;
    const std::string expected = toGbk(text);
    // The large step spans many pieces in one call. The odd small ones also make the caller's
    // buffer end where a two-byte GBK character does not fit.
    for (CodUint64 step : {CodUint64(1) << 20, CodUint64(4097), CodUint64(97)}) {
        SCOPED_TRACE(step);
        CodUint64 none = 0;
        CodUint64 zero = 0;
        char dummy[1];
        ASSERT_EQ(qacLobRead2(conn_, loc, &none, &zero, 1, dummy, 1), 0);  // rewinds
        // Position and cache are put back by hand, so each step size reads the LOB from its first
        // byte with nothing left from the round before.
        loc->readOffset = 0;
        loc->cache.len = 0;
        loc->cache.readPos = 0;
        EXPECT_EQ(readAll(loc, step), expected);
    }
    CodUint64 chars = 0;
    EXPECT_EQ(qacLobGetLength(conn_, loc, &chars), 0);
    // The leading "a" is one character, and the bytes after it come in threes.
    EXPECT_EQ(chars, 1 + (text.size() - 1) / 3);
}

TEST_F(LobReadWriteTest, RefusedPieceLeavesTheReadPositionOnTheCutCharacter)
{
    // A stored LOB the server does not know: the bytes that came with the row end inside a
    // character, so converting it needs the next piece, which the server refuses.
    QacLobLocator* loc = decoded(QAC_SQLT_CLOB, "a" + kZhUtf8.substr(0, 2), serverLocator(0, 29, 999, 6));
    env_->charset = GBK;
    // The second attempt must fail in exactly the same way. That shows the first failure neither
    // moved past the cut character nor lost the bytes already held.
    for (int attempt = 0; attempt < 2; attempt++) {
        SCOPED_TRACE(attempt);
        char buf[8];
        CodUint64 n = sizeof(buf);
        EXPECT_EQ(qacLobRead(conn_, loc, &n, buf, sizeof(buf)), -1);
        EXPECT_EQ(codGetErrorCode(), 2211u);
        // The next byte to deliver is still the cut character's first, at LOB offset 1.
        EXPECT_EQ(loc->readOffset + loc->cache.readPos, 1u);
        EXPECT_FALSE(qacLobReadIsEof(conn_, loc));
    }
}

// A count of 0 means the end to a reading loop. A buffer that cannot take the next character
// therefore has to give an error, or the caller would stop too early.
TEST_F(LobReadWriteTest, ABufferTooShortForTheNextCharacterIsRefusedAndTheReadStaysPut)
{
    QacLobLocator* loc = tempLob(QAC_SQLT_CLOB);
    write(loc, "a" + kZhUtf8 + "b");
    env_->charset = GBK;
    char buf[2];
    CodUint64 n = 1;
    ASSERT_EQ(qacLobRead(conn_, loc, &n, buf, 1), 0);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(buf[0], 'a');
    // Two bytes in GBK cannot go into one: refused, never 0 bytes before the end.
    for (int attempt = 0; attempt < 2; attempt++) {
        // n is set again for each call because the failed read puts 0 into it.
        n = 1;
        EXPECT_EQ(qacLobRead(conn_, loc, &n, buf, 1), -1);
        EXPECT_EQ(codGetErrorCode(), 213u);
        EXPECT_STREQ(codGetErrorMsg(), "source string's length(2) must less than the buffer size(1)");
        EXPECT_EQ(n, 0u);
        EXPECT_FALSE(qacLobReadIsEof(conn_, loc));
    }
    // With room for two bytes the same character is delivered, so the refusals did not consume it.
    n = 2;
    ASSERT_EQ(qacLobRead(conn_, loc, &n, buf, 2), 0);
    EXPECT_EQ(std::string(buf, n), kZhGbk);
    n = 1;
    ASSERT_EQ(qacLobRead(conn_, loc, &n, buf, 1), 0);
    EXPECT_EQ(std::string(buf, n), "b");
    EXPECT_TRUE(qacLobReadIsEof(conn_, loc));
}

// On this older version the character count is found by reading the LOB through. That pass must
// not disturb a sequential read the caller has begun.
TEST_F(LobReadWriteTest, CharacterCountByReadingOnOlderVersions)
{
    std::string text = "x";
    while (text.size() < 300000) {
        text += kZhUtf8;
    }
    QacLobLocator* loc = tempLob(QAC_SQLT_CLOB);
    write(loc, text);
    // Client and server sets are the same, so bytes are passed on unconverted and a read may end
    // inside a character. These three bytes are the "x" and the first two of the next character.
    char buf[3];
    CodUint64 n = 3;
    ASSERT_EQ(qacLobRead(conn_, loc, &n, buf, 3), 0);
    conn_->connVer = CONN_VER_4;
    // The write left a valid count behind. Clearing the flag makes the call work it out anew under
    // the older version.
    loc->lobCharLenValid = COD_FALSE;
    CodUint64 chars = 0;
    ASSERT_EQ(qacLobGetLength(conn_, loc, &chars), 0) << codGetLastErrorMsg();
    // 1 + 3 * 100000 = 300001 bytes make 100001 characters, enough text to need more than one
    // piece.
    EXPECT_EQ(chars, 1 + (text.size() - 1) / 3);
    // The sequential read goes on where it was.
    n = 3;
    // Goes on at byte 3, the last byte of the cut character, just as if the count had never run.
    ASSERT_EQ(qacLobRead(conn_, loc, &n, buf, 3), 0);
    EXPECT_EQ(std::string(buf, 3), text.substr(3, 3));
}

// Reads a CLOB as UTF-16 whatever the client's set, then checks that a national LOB is stored as
// UTF-16 but read back in the client's set.
TEST_F(LobReadWriteTest, Utf16ReadsAndNationalLobs)
{
    QacLobLocator* clob = tempLob(QAC_SQLT_CLOB);
    write(clob, "a" + kZhUtf8);
    char buf[16];
    CodUint64 n = 16;
    // 77 is a mark that the UTF-16 read must leave in place. Both character set settings are
    // compared after the call.
    env_->varEnv.charset = 77;
    ASSERT_EQ(qacLobReadUtf16(conn_, clob, &n, buf, 16), 0) << codGetLastErrorMsg();
    // The low byte comes first: "a" is 61 00 and the second character 2D 4E. The explicit length
    // of 4 is needed because the text contains a zero byte.
    EXPECT_EQ(std::string(buf, n), std::string("a\0\x2D\x4E", 4));
    EXPECT_EQ(env_->charset, UTF8);
    EXPECT_EQ(env_->varEnv.charset, 77);

    QacLobLocator* nclob = newLob(QAC_SQLT_NCLOB);
    ASSERT_EQ(qacLobCreateTemporary(conn_, nclob), 0);
    write(nclob, "b" + kWenUtf8);
    EXPECT_EQ(nclob->length, 4u);  // stored as UTF-16
    CodUint64 chars = 0;
    EXPECT_EQ(qacLobGetLength(conn_, nclob, &chars), 0);
    EXPECT_EQ(chars, 2u);
    EXPECT_EQ(readAll(nclob), "b" + kWenUtf8);
}

// For character LOBs, offsets and lengths count characters while the bytes below them may grow or
// shrink. The test follows both lengths through each edit.
TEST_F(LobReadWriteTest, OffsetWritesAndTrims)
{
    QacLobLocator* loc = tempLob(QAC_SQLT_CLOB);
    write(loc, "a" + kZhUtf8 + "c");
    CodUint64 bytes = 0;
    CodUint64 chars = 1;
    // Offset 4 (length plus one) appends, 5 is past the end.
    ASSERT_EQ(qacLobWrite2(conn_, loc, &bytes, &chars, 4, "d", 1), 0) << codGetLastErrorMsg();
    EXPECT_EQ(bytes, 1u);
    chars = 1;
    // With "d" added the LOB has four characters, so 6 lies beyond the length plus one.
    EXPECT_EQ(qacLobWrite2(conn_, loc, &bytes, &chars, 6, "e", 1), -1);
    EXPECT_EQ(codGetErrorCode(), 8025u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid value of parameter offset");
    chars = 0;
    EXPECT_EQ(qacLobWrite2(conn_, loc, &bytes, &chars, 0, "e", 1), -1);
    EXPECT_EQ(codGetErrorCode(), 8025u);
    // Overwriting characters keeps the length in characters, whatever the widths of the old and
    // the new ones, and leaves no part of a character behind.
    bytes = 0;
    chars = 1;
    // One byte replaces a character of three, so the LOB goes from six bytes to four while its
    // four characters stay four.
    ASSERT_EQ(qacLobWrite2(conn_, loc, &bytes, &chars, 2, "B", 1), 0);
    CodUint64 length = 0;
    EXPECT_EQ(qacLobGetLength(conn_, loc, &length), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(qacLobGetLengthb(conn_, loc, &length), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(readAll(loc), "aBcd");
    const std::string two = kWenUtf8 + kZhUtf8;
    bytes = two.size();
    chars = 0;
    // Two characters of three bytes each replace "B" and "c", so the byte length goes from 4 to 4
    // - 2 + 6 = 8. The "d" behind them must be moved, not overwritten.
    ASSERT_EQ(qacLobWrite2(conn_, loc, &bytes, &chars, 2, two.data(), two.size()), 0) << codGetLastErrorMsg();
    EXPECT_EQ(chars, 2u);
    EXPECT_EQ(qacLobGetLength(conn_, loc, &length), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(qacLobGetLengthb(conn_, loc, &length), 0);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(readAll(loc), "a" + two + "d");
    // A national LOB's character of a surrogate pair is one character too.
    QacLobLocator* nat = tempLob(QAC_SQLT_NCLOB);
    // In UTF-16 the middle character takes four bytes, so the LOB has 2 + 4 + 2 = 8. Replacing it
    // with "b" must remove both halves of the pair, which leaves 6.
    write(nat, std::string("a") + "\xF0\x9F\x98\x80" + "c");
    bytes = 0;
    chars = 1;
    ASSERT_EQ(qacLobWrite2(conn_, nat, &bytes, &chars, 2, "b", 1), 0) << codGetLastErrorMsg();
    EXPECT_EQ(qacLobGetLengthb(conn_, nat, &length), 0);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(readAll(nat), "abc");

    // Trim to the current length sends the request and marks the locator.
    loc->updated = COD_FALSE;
    size_t before = lobRequests();
    CodUint64 newlen = 4;
    ASSERT_EQ(qacLobTrim(conn_, loc, &newlen), 0);
    EXPECT_EQ(lobRequests(), before + 1);
    EXPECT_TRUE(loc->updated);
    // A trim can only shorten: 5 is more than the four characters there are, and it is refused.
    newlen = 5;
    EXPECT_EQ(qacLobTrim(conn_, loc, &newlen), -1);
    EXPECT_EQ(codGetErrorCode(), 8025u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid value of parameter newlen");
    newlen = 1;
    ASSERT_EQ(qacLobTrim(conn_, loc, &newlen), 0);
    char buf[8];
    CodUint64 got = 8;
    chars = 0;
    // The offset read starts at the first character wherever the earlier sequential reads stopped.
    ASSERT_EQ(qacLobRead2(conn_, loc, &got, &chars, 1, buf, 8), 0);
    EXPECT_EQ(std::string(buf, got), "a");
}

// The counts given by the caller are checked against the buffer before anything is written, and
// what was really taken is reported back through them.
TEST_F(LobReadWriteTest, WriteArgumentsThatAskForMoreThanTheBufferHolds)
{
    QacLobLocator* clob = tempLob(QAC_SQLT_CLOB);
    QacLobLocator* blob = tempLob(QAC_SQLT_BLOB);
    struct Case {
        QacLobLocator* loc;
        CodUint64 byteSize;
        CodUint64 charSize;
        std::string buf;
    };
    // The first two ask for five bytes out of four. The third asks for three characters, but its
    // three bytes hold one whole character and a part of another.
    const Case cases[] = {
        {blob, 5, 0, "abcd"},
        {clob, 5, 0, "abcd"},
        {clob, 0, 3, "a" + kZhUtf8.substr(0, 2)},  // only one whole character
    };
    for (const Case& c : cases) {
        CodUint64 bytes = c.byteSize;
        CodUint64 chars = c.charSize;
        EXPECT_EQ(qacLobWriteAppend(conn_, c.loc, &bytes, &chars, c.buf.data(), c.buf.size()), -1);
        EXPECT_EQ(codGetErrorCode(), 8053u);
        EXPECT_STREQ(codGetLastErrorMsg(), "provide less data for writing than specified");
    }
    // Whole characters within the byte count are taken, and both counts come back.
    CodUint64 bytes = 3;
    CodUint64 chars = 0;
    std::string text = "a" + kZhUtf8;
    ASSERT_EQ(qacLobWriteAppend(conn_, clob, &bytes, &chars, text.data(), text.size()), 0);
    // Three bytes would cut the second character after two of its three bytes, so only the "a" is
    // written.
    EXPECT_EQ(bytes, 1u);
    EXPECT_EQ(chars, 1u);
    // Client text in GBK is stored in the server's UTF-8.
    env_->charset = GBK;
    bytes = 0;
    chars = 1;
    ASSERT_EQ(qacLobWriteAppend(conn_, clob, &bytes, &chars, kZhGbk.data(), kZhGbk.size()), 0);
    // The reported count is in the client's set, two bytes for GBK, while the LOB grows by three
    // bytes in UTF-8.
    EXPECT_EQ(bytes, 2u);
    // Back to UTF-8 so that the value is read as stored. The result also shows that the refused
    // writes above left nothing in the LOB.
    env_->charset = UTF8;
    EXPECT_EQ(readAll(clob), "a" + kZhUtf8);
    EXPECT_EQ(clob->length, 4u);
}

// The amount is given in bytes here, yet the locator's character count must grow by the characters
// in those bytes.
TEST_F(LobReadWriteTest, XmlWrittenAsBytesStillCountsItsCharacters)
{
    QacLobLocator* xml = tempLob(QAC_SQLT_XML);
    const std::string doc = "<a>" + kZhUtf8 + kWenUtf8 + "</a>";
    struct Case {
        std::string piece;
        CodUint64 chars;
        CodUint64 bytes;
    } cases[] = {{doc, 9, 13}, {kZhUtf8, 10, 16}};
    // The first piece has 3 + 2 + 4 = 9 characters in 3 + 6 + 4 = 13 bytes. The second adds one
    // character of three bytes, for 10 and 16.
    for (const Case& c : cases) {
        CodUint64 bytes = c.piece.size();
        CodUint64 chars = 0;
        ASSERT_EQ(qacLobWriteAppend(conn_, xml, &bytes, &chars, c.piece.data(), c.piece.size()), 0)
            << codGetLastErrorMsg();
        CodUint64 length = 0;
        EXPECT_EQ(qacLobGetLength(conn_, xml, &length), 0);
        EXPECT_EQ(length, c.chars);
        EXPECT_EQ(qacLobGetLengthb(conn_, xml, &length), 0);
        EXPECT_EQ(length, c.bytes);
    }
    // A trim past the last character is refused, as for any character LOB.
    CodUint64 newlen = 11;
    // The LOB has ten characters but 16 bytes. Refusing 11 shows that the limit is taken in
    // characters.
    EXPECT_EQ(qacLobTrim(conn_, xml, &newlen), -1);
    EXPECT_EQ(codGetErrorCode(), 8025u);
    EXPECT_EQ(readAll(xml), doc + kZhUtf8);
}

// Both sides are LOBs on the server, and the destination's length must end up as the sum of the
// two without being written through the client's buffer.
TEST_F(LobReadWriteTest, AppendOfOneLobToAnother)
{
    QacLobLocator* dst = tempLob(QAC_SQLT_CLOB);
    QacLobLocator* src = tempLob(QAC_SQLT_CLOB);
    QacLobLocator* blob = tempLob(QAC_SQLT_BLOB);
    write(dst, "head-");
    write(src, "tail" + kZhUtf8);
    ASSERT_EQ(qacLobAppend(conn_, dst, src), 0) << codGetLastErrorMsg();
    // The operation is 04 as for appended data, and the byte after it is 01, which sets this form
    // apart from the 00 and 02 of data writes.
    EXPECT_EQ(lastLobRequest().substr(16, 4), "0401");
    CodUint64 length = 0;
    EXPECT_EQ(qacLobGetLength(conn_, dst, &length), 0);
    // Five characters of "head-" and five of the source make 10, although the source has seven
    // bytes.
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(readAll(dst), "head-tail" + kZhUtf8);
    // A BLOB does not take a character LOB: mixed kinds are refused as unsupported.
    EXPECT_EQ(qacLobAppend(conn_, blob, src), -1);
    EXPECT_EQ(codGetErrorCode(), 8052u);
    EXPECT_STREQ(codGetLastErrorMsg(), "this feature is not supported in the current version");
}

// The offset, append and trim calls are refused on a connection of an older version, while plain
// sequential reading and writing go on working.
TEST_F(LobReadWriteTest, EditingCallsNeedVersionFive)
{
    QacLobLocator* loc = tempLob(QAC_SQLT_BLOB);
    write(loc, "abc");
    conn_->connVer = CONN_VER_4;
    char buf[4];
    CodUint64 bytes = 1;
    CodUint64 chars = 0;
    CodUint64 newlen = 1;
    // The calls in a braced list run in order, so the error code checked after the loop is that of
    // the last one, the append.
    const QacResult results[] = {
        qacLobRead2(conn_, loc, &bytes, &chars, 1, buf, 4),
        qacLobWrite2(conn_, loc, &bytes, &chars, 1, "x", 1),
        qacLobWriteAppend(conn_, loc, &bytes, &chars, "x", 1),
        qacLobTrim(conn_, loc, &newlen),
        qacLobAppend(conn_, loc, loc),
    };
    for (QacResult r : results) {
        EXPECT_EQ(r, -1);
    }
    EXPECT_EQ(codGetErrorCode(), 8052u);
    // Sequential reads and writes stay.
    write(loc, "d");
    // Only the "d" was added to "abc". The refused calls therefore changed nothing, neither the
    // text nor the positions.
    EXPECT_EQ(readAll(loc), "abcd");
}

// Arguments are refused with distinct codes: 8045 for a missing pointer, 8015 for a handle of the
// wrong kind and 8051 for a locator that names no LOB.
TEST_F(LobReadWriteTest, PublicCallsCheckTheirArguments)
{
    QacLobLocator* loc = tempLob(QAC_SQLT_BLOB);
    char buf[4];
    CodUint64 n = 1;
    CodUint64 chars = 0;
    // The count is nonzero, so unlike a read of zero bytes this one looks at the buffer pointer
    // and refuses null.
    EXPECT_EQ(qacLobRead(conn_, loc, &n, nullptr, 4), -1);
    EXPECT_EQ(codGetErrorCode(), 8045u);
    EXPECT_EQ(qacLobRead(conn_, nullptr, &n, buf, 4), -1);
    EXPECT_EQ(codGetErrorCode(), 8045u);
    EXPECT_EQ(qacLobRead(env_, loc, &n, buf, 4), -1);
    EXPECT_EQ(codGetErrorCode(), 8015u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid input handle, expected QAC_HANDLE_DBC");
    EXPECT_EQ(qacLobWrite(conn_, loc, &n, nullptr, 1), -1);
    EXPECT_EQ(codGetErrorCode(), 8045u);
    EXPECT_EQ(qacLobWriteAppend(conn_, loc, nullptr, &chars, buf, 1), -1);
    EXPECT_EQ(codGetErrorCode(), 8045u);
    EXPECT_EQ(qacLobTrim(conn_, loc, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), 8045u);
    EXPECT_EQ(qacLobAppend(conn_, loc, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), 8045u);
    // The pointers are all good here. The locator was allocated but never filled, so it fails the
    // later check on its state.
    EXPECT_EQ(qacLobRead(conn_, newLob(QAC_SQLT_BLOB), &n, buf, 4), -1);
    EXPECT_EQ(codGetErrorCode(), 8051u);
}

}  // namespace
