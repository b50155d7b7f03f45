// The import's input stream over hand-made files: refills, strict and try reads, strings across
// the buffer's end, the tag test, row values, the header check and forward skips. Every cut or
// forged length must end in 8023 with its reason, never in a read outside the buffer.
#include <cstddef>
#include <cstring>
#include <string>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "cli/pump/imp_stream_fixture.h"
#include "pump/import/imp_security_internal.h"
#include "pump/import/imp_stream_internal.h"

namespace {

// Format failures share this one code, so the tests tell their causes apart by the reason text
// alone.
constexpr CodError kFormat = static_cast<CodError>(ERR_QAC_INVALID_PUMP_FILE_FORMAT);

// Builds a header block with head in its first 8 bytes and tail in its last 8. The bytes between
// stay zero, so the fileSize field is 0 and names no length to check.
std::string header(CodUint64 head, CodUint64 tail)
{
    std::string h(DUMP_HEADER_SIZE, '\0');
    std::memcpy(h.data(), &head, 8);
    std::memcpy(h.data() + DUMP_HEADER_SIZE - 8, &tail, 8);
    return h;
}

class ImpStreamTest : public ImpStreamFixture {
protected:
    void expectFormat(const char* reason)
    {
        expectError(kFormat, (std::string("invalid file format, ") + reason).c_str());
    }
};

TEST_F(ImpStreamTest, EmptyFileIsEndOfFileForTryReadsAndAnErrorForStrictOnes)
{
    open("");
    CodUint32 v = 0;
    CodBool isEof = COD_FALSE;
    ASSERT_EQ(impTryReadUint32(&stream_, &v, &isEof), 0);
    EXPECT_TRUE(isEof);
    CodText text{};
    ASSERT_EQ(impTryReadString2(&stream_, &text, &isEof), 0);
    EXPECT_TRUE(isEof);
    // Starts as true so that the false expected below can only come from the call itself.
    CodBool isFound = COD_TRUE;
    ASSERT_EQ(impTryReadUint8Specified(&stream_, 3, &isFound), 0);
    EXPECT_FALSE(isFound);

    EXPECT_EQ(impReadUint32(&stream_, &v), -1);
    expectFormat("unexpected EOF found");
    EXPECT_EQ(impReadString2(&stream_, &text), -1);
    expectFormat("unexpected EOF found");
    // The strict tag test does not report the end of the file as such: a missing byte gives the
    // same reason as a different one.
    EXPECT_EQ(impReadUint8Specified(&stream_, 3), -1);
    expectFormat("unexpected byte found");
}

TEST_F(ImpStreamTest, IntegersAreReadInHostOrderAndACutValueIsNoMoreData)
{
    open(raw<CodUint8>(0xA1) + raw<CodUint16>(0xB2C3) + raw<CodUint32>(0xD4E5F607u) +
         raw<CodUint64>(0x1122334455667788ull) + "\x01\x02\x03");
    CodUint8 v8 = 0;
    CodUint16 v16 = 0;
    CodUint32 v32 = 0;
    CodUint64 v64 = 0;
    ASSERT_EQ(impReadUint8(&stream_, &v8), 0);
    ASSERT_EQ(impReadUint16(&stream_, &v16), 0);
    ASSERT_EQ(impReadUint32(&stream_, &v32), 0);
    ASSERT_EQ(impReadUint64(&stream_, &v64), 0);
    EXPECT_EQ(v8, 0xA1);
    EXPECT_EQ(v16, 0xB2C3);
    EXPECT_EQ(v32, 0xD4E5F607u);
    EXPECT_EQ(v64, 0x1122334455667788ull);
    // The position counts bytes handed out, 1 + 2 + 4 + 8 = 15, not bytes loaded: the small file
    // of 18 bytes still has three to go.
    EXPECT_EQ(impStreamPosition(&stream_), 15);
    // Three bytes left: a 4-byte value the file cuts.
    EXPECT_EQ(impReadUint32(&stream_, &v32), -1);
    expectFormat("no more data");

    // A value written in the other byte order is taken as its bytes read in this machine's.
    const std::string swapped("\x00\x00\x00\x01", 4);
    open(swapped);
    ASSERT_EQ(impReadUint32(&stream_, &v32), 0);
    CodUint32 asStored = 0;
    std::memcpy(&asStored, swapped.data(), 4);
    EXPECT_EQ(v32, asStored);
    // On a little-endian machine the bytes 00 00 00 01 make 0x01000000. A reader that converted
    // from big-endian order would return 1 and fail here.
    EXPECT_NE(v32, 1u);
}

TEST_F(ImpStreamTest, AValueLargerThanTheBufferIsNoMoreData)
{
    // The file is long enough to hold the first value asked for, so the refusal comes from the
    // buffer's size and not from the end of the file.
    open(std::string(IMP_STREAM_BUF_SIZE + 10, 'x'));
    CodUint8* p = nullptr;
    EXPECT_EQ(impReadData(&stream_, IMP_STREAM_BUF_SIZE + 1, &p), -1);
    expectFormat("no more data");
    // The largest 32-bit size: added to an offset in 32 bits it could wrap to a small number and
    // pass a careless bounds check.
    EXPECT_EQ(impReadData(&stream_, 0xFFFFFFFFu, &p), -1);
    expectFormat("no more data");
}

TEST_F(ImpStreamTest, StringAcrossTheBufferEndIsFoundAfterOneRefill)
{
    // Reading the pad first leaves 3 bytes before the buffer size is reached. "hel" lies before
    // that border and "lo" with its terminator after it, so the string is whole only once the
    // unread tail is kept and more is loaded behind it.
    const CodUint32 pad = IMP_STREAM_BUF_SIZE - 3;
    open(std::string(pad, 'p') + std::string("hello\0", 6) + std::string("\0", 1) + "\x07");
    CodUint8* p = nullptr;
    ASSERT_EQ(impReadData(&stream_, pad, &p), 0);
    CodText text{};
    ASSERT_EQ(impReadString2(&stream_, &text), 0);
    EXPECT_EQ(std::string(text.str, text.len), "hello");
    // The terminator is consumed but not counted in text.len: 5 characters move the position by 6.
    EXPECT_EQ(impStreamPosition(&stream_), pad + 6);
    // A lone terminator is a valid empty string, neither an error nor the end of the file.
    CodChar* empty = nullptr;
    ASSERT_EQ(impReadString(&stream_, &empty), 0);
    EXPECT_STREQ(empty, "");
    CodUint8 last = 0;
    ASSERT_EQ(impReadUint8(&stream_, &last), 0);
    EXPECT_EQ(last, 7);
}

TEST_F(ImpStreamTest, StringWithoutTerminatorInTheBufferOrTheFileIsIllegal)
{
    // The first content has a terminator, but only after more characters than a full buffer holds.
    // The second ends in "de" with no terminator before the end of the file.
    for (const std::string& content : {std::string(IMP_STREAM_BUF_SIZE + 1, 's') + std::string("\0", 1),
                                       std::string("abc\0de", 6)}) {
        SCOPED_TRACE(content.size());
        open(content);
        CodText text{};
        // Only the short content has 6 bytes. Its valid "abc" must be read first so that the
        // failing read below starts at "de".
        if (content.size() == 6) {
            ASSERT_EQ(impReadString2(&stream_, &text), 0);
        }
        EXPECT_EQ(impReadString2(&stream_, &text), -1);
        expectFormat("illegal string");
    }
}

TEST_F(ImpStreamTest, TagTestPutsADifferentByteBack)
{
    open("\x05\x09");
    CodBool isFound = COD_TRUE;
    ASSERT_EQ(impTryReadUint8Specified(&stream_, 9, &isFound), 0);
    EXPECT_FALSE(isFound);
    // The strict test also leaves the byte in place when it fails: the test for 5 that follows
    // still finds it.
    EXPECT_EQ(impReadUint8Specified(&stream_, 9), -1);
    expectFormat("unexpected byte found");
    ASSERT_EQ(impTryReadUint8Specified(&stream_, 5, &isFound), 0);
    EXPECT_TRUE(isFound);
    CodUint8 v = 0;
    // A match consumes the tag, so the next byte is the 9.
    ASSERT_EQ(impReadUint8(&stream_, &v), 0);
    EXPECT_EQ(v, 9);
}

TEST_F(ImpStreamTest, RowValuesByMarker)
{
    std::string file;
    file += "\xF4";                                      // NULL
    file += "\xF3" + raw<CodUint32>(5000000) + "\x2A";   // large value: marker and length only
    file += "\xF3" + raw<CodUint32>(65535);              // a large value of a NULL's size
    file += "\xF2" + raw<CodUint16>(300) + std::string(300, 'm');
    // A first byte below the markers is itself the length, here 3.
    file += std::string("\x03", 1) + "abc";
    // The explicit length is needed: appended as a plain literal, a zero byte would end the string
    // and add nothing.
    file += std::string("\x00", 1);                      // empty value
    file += "\xFF";
    open(file);
    CodBytes b{};
    CodBool isEnd = COD_TRUE;
    ASSERT_EQ(impReadColumn(&stream_, &b, &isEnd), 0);
    EXPECT_FALSE(isEnd);
    EXPECT_EQ(b.data, nullptr);
    // A NULL reports size 65535 with no data, so callers must not take size as a count of readable
    // bytes.
    EXPECT_EQ(b.size, 65535u);
    EXPECT_EQ(b.reserved, 0u);
    ASSERT_EQ(impReadColumn(&stream_, &b, &isEnd), 0);
    EXPECT_EQ(b.size, 5000000u);
    EXPECT_EQ(b.reserved, DUMP_VALUE_LOB);
    // 1 byte for the NULL, 1 for the marker and 4 for the length make 6. The 5000000 bytes are
    // announced but not consumed, so the caller has to read them from the stream itself.
    EXPECT_EQ(impStreamPosition(&stream_), 6);
    CodUint8 next = 0;
    ASSERT_EQ(impReadUint8(&stream_, &next), 0);
    EXPECT_EQ(next, 0x2A);
    ASSERT_EQ(impReadColumn(&stream_, &b, &isEnd), 0);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.size, 65535u);
    // Data and size are the same as for the NULL above; reserved is the only field that separates
    // the two.
    EXPECT_EQ(b.reserved, DUMP_VALUE_LOB);
    ASSERT_EQ(impReadColumn(&stream_, &b, &isEnd), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.size), std::string(300, 'm'));
    ASSERT_EQ(impReadColumn(&stream_, &b, &isEnd), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.size), "abc");
    ASSERT_EQ(impReadColumn(&stream_, &b, &isEnd), 0);
    // An empty value has size 0, which keeps it distinct from a NULL with its 65535.
    EXPECT_EQ(b.size, 0u);
    EXPECT_FALSE(isEnd);
    ASSERT_EQ(impReadColumn(&stream_, &b, &isEnd), 0);
    EXPECT_TRUE(isEnd);
}

TEST_F(ImpStreamTest, RowValueCutByTheFileFails)
{
    // Literals such as "\x05" "ab" are split because a hex escape takes in every hex digit after
    // it, and a and b are such digits.
    struct Case {
        std::string file;
        const char* reason;
    } cases[] = {
        {"", "unexpected EOF found"},
        {"\xF3\x01\x02", "no more data"},
        {"\xF2\x10", "no more data"},
        {"\xF2" + raw<CodUint16>(10) + "abc", "no more data"},
        {"\x05" "ab", "no more data"},
        // The marker alone: the value is cut after its first byte, whatever should follow.
        {"\x05", "no more data"},
        {"\xF1", "no more data"},
        {"\xF2", "no more data"},
        {"\xF3", "no more data"},
        {"\xF2" + raw<CodUint16>(3), "no more data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        open(c.file);
        CodBytes b{};
        CodBool isEnd = COD_FALSE;
        // Only a file without a single byte ends in the EOF reason. Once the first byte is read, a
        // missing length or body is "no more data", as with the length 10 followed by 3 bytes.
        EXPECT_EQ(impReadColumn(&stream_, &b, &isEnd), -1);
        expectFormat(c.reason);
    }
}

TEST_F(ImpStreamTest, HeaderNeedsTheWholeBlockAndBothMagicNumbers)
{
    ExpSummary summary{};
    struct Case {
        std::string file;
        const char* reason;
    } cases[] = {
        {"", "unexpected EOF found"},
        // Any file shorter than the block, however much of it is there.
        {header(DUMP_MAGIC_NUMBER, DUMP_MAGIC_NUMBER).substr(0, 1), "unexpected EOF found"},
        {header(DUMP_MAGIC_NUMBER, DUMP_MAGIC_NUMBER).substr(0, DUMP_HEADER_SIZE - 1), "unexpected EOF found"},
        {header(DUMP_MAGIC_NUMBER, 0), "magic number error"},
        {header(DUMP_MAGIC_NUMBER + 1, DUMP_MAGIC_NUMBER), "magic number error"},
    };
    // The last two cases each spoil one magic number and keep the other right, so a check of just
    // one end would let one of them through.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.size());
        open(c.file);
        EXPECT_EQ(impReadSummary(&stream_, &summary), -1);
        expectFormat(c.reason);
    }
    open(header(DUMP_MAGIC_NUMBER, DUMP_MAGIC_NUMBER) + "\x02");
    ASSERT_EQ(impReadSummary(&stream_, &summary), 0);
    EXPECT_EQ(summary.magicNumber, DUMP_MAGIC_NUMBER);
    // The byte after the block must stay unread, as the first record starts there.
    EXPECT_EQ(impStreamPosition(&stream_), static_cast<CodInt64>(DUMP_HEADER_SIZE));
}

// A finished dump names its length: a copy that lost its end, even on a record boundary, is
// refused at the header. No length (0) and the whole length pass; so does a longer file.
TEST_F(ImpStreamTest, HeaderRefusesAFileShorterThanTheLengthItNames)
{
    // Six bytes: tag, four letters and terminator. The literal is split because D and E would
    // otherwise be read as part of the hex escape.
    const std::string body = "\x05" "DEMO" + std::string(1, '\0');
    auto named = [&](CodUint64 length) {
        std::string h = header(DUMP_MAGIC_NUMBER, DUMP_MAGIC_NUMBER);
        std::memcpy(h.data() + offsetof(ExpSummary, fileSize), &length, 8);
        return h + body;
    };
    const CodUint64 whole = DUMP_HEADER_SIZE + body.size();
    // With whole - 1 the file is one byte longer than the length it names, which is accepted.
    for (CodUint64 length : {CodUint64{0}, whole, whole - 1}) {
        SCOPED_TRACE(length);
        ExpSummary summary{};
        open(named(length));
        EXPECT_EQ(impReadSummary(&stream_, &summary), 0) << codGetLastErrorMsg();
    }
    // With whole + 1 a single lost byte is enough for a refusal.
    for (CodUint64 length : {whole + 1, whole + 1000000}) {
        SCOPED_TRACE(length);
        ExpSummary summary{};
        open(named(length));
        EXPECT_EQ(impReadSummary(&stream_, &summary), -1);
        expectFormat("unexpected EOF found");
    }
}

TEST_F(ImpStreamTest, SkipsOnlyForwardAndWithinTheFile)
{
    std::string file(IMP_STREAM_BUF_SIZE + 100, '\0');
    for (size_t i = 0; i < file.size(); ++i) {
        // 7 is odd, so the values repeat only after 256 bytes and a skip that lands slightly off
        // reads a different byte. At 1000 the value is 7000 mod 256 = 88.
        file[i] = static_cast<char>(i * 7);
    }
    open(file);
    CodUint8 v = 0;
    ASSERT_EQ(impReadUint8(&stream_, &v), 0);
    // Inside the loaded data, then beyond it.
    for (CodInt64 pos : {CodInt64{1000}, CodInt64{IMP_STREAM_BUF_SIZE + 50}}) {
        ASSERT_EQ(impSkipTo(&stream_, pos), 0);
        EXPECT_EQ(impStreamPosition(&stream_), pos);
        ASSERT_EQ(impReadUint8(&stream_, &v), 0);
        EXPECT_EQ(v, static_cast<CodUint8>(pos * 7));
    }
    CodInt64 here = impStreamPosition(&stream_);
    // Two targets behind the position, one a byte past the end of the file, and a negative one.
    for (CodInt64 pos : {CodInt64{0}, here - 1, static_cast<CodInt64>(file.size()) + 1, CodInt64{-5}}) {
        SCOPED_TRACE(pos);
        EXPECT_EQ(impSkipTo(&stream_, pos), -1);
        expectFormat("invalid size index entry");
        // A refused skip must not move the stream.
        EXPECT_EQ(impStreamPosition(&stream_), here);
    }
    // The file's exact size is the last valid target; it leaves nothing to read.
    ASSERT_EQ(impSkipTo(&stream_, static_cast<CodInt64>(file.size())), 0);
    CodBool isEof = COD_FALSE;
    ASSERT_EQ(impTryReadUint8(&stream_, &v, &isEof), 0);
    EXPECT_TRUE(isEof);
}

TEST_F(ImpStreamTest, MissingFileFailsWithTheFileLayersError)
{
    EXPECT_EQ(impOpenStream(&stream_, (dir_ / "none.dmp").c_str()), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_OPEN_FILE));
    codCleanError();
    // A failed open must leave no handle behind, because TearDown destroys the stream in any case.
    EXPECT_EQ(stream_.hFile, -1);
}

}  // namespace

namespace {

TEST_F(ImpStreamTest, ObjectSkipTakesOnlyEntriesInsideTheIndexAndTheFile)
{
    open(std::string(100, 'a') + "\x07" + std::string(50, 'b'));
    CodInt64 sizes[DUMP_SIZE_INDEX_ENTRIES] = {};
    // Added to the start offset 10 used at the end, 90 leads to 100, where the byte 7 stands.
    sizes[0] = 90;
    sizes[1] = -1;
    // 61 + 91 = 152, one more than the file's 151 bytes.
    sizes[2] = 91;
    // Adding any positive offset to this overflows a signed 64-bit integer, so the entry has to be
    // refused before the sum is formed.
    sizes[3] = INT64_MAX;
    CodUint8 v = 0;
    ASSERT_EQ(impReadUint8(&stream_, &v), 0);
    // The last two ids are the first one past the array and the largest possible; both must be
    // refused before sizes is indexed.
    for (CodUint32 id : {1u, 2u, 3u, DUMP_SIZE_INDEX_ENTRIES, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        // From offset 60, entry 2 ends past the file's 151 bytes; entry 3 would overflow.
        EXPECT_EQ(impSkipObject(&stream_, sizes, id, 61), -1);
        expectFormat("invalid size index entry");
        EXPECT_EQ(impStreamPosition(&stream_), 1);
    }
    ASSERT_EQ(impSkipObject(&stream_, sizes, 0, 10), 0);
    ASSERT_EQ(impReadUint8(&stream_, &v), 0);
    EXPECT_EQ(v, 7);
}

}  // namespace

namespace {

// A size index block: the tag and 1024 entries, the first ones given.
std::string sizeIndex(std::initializer_list<CodInt64> entries)
{
    // Entries that are not given stay 0.
    std::string block(1 + DUMP_SIZE_INDEX_BYTES, '\0');
    block[0] = DUMP_TAG_SIZE_INDEX;
    size_t at = 1;
    for (CodInt64 e : entries) {
        // The entries start at offset 1, right after the tag, and so are unaligned; they are
        // copied as bytes in this machine's order.
        std::memcpy(block.data() + at, &e, sizeof(e));
        at += sizeof(e);
    }
    return block;
}

TEST_F(ImpStreamTest, AnOwnerSectionIsPassedOverByItsSizeEntries)
{
    CodInt64 sizes[DUMP_SIZE_INDEX_ENTRIES] = {};
    // Object 0 (a table of 5 bytes) came before; objects 1 and 2 belong to the skipped owner,
    // object 3 starts a new block. The view's comment after it is the owner's too.
    sizes[1] = 3;
    // Each size counts the bytes after the tag: 3 for "abc" and 4 for "defg".
    sizes[2] = 4;
    const std::string comment = std::string("\x03" "COMMENT ON TABLE \"V\" IS 'c'") + '\0';
    // The comment has no size entry and is passed by its terminator. The index block then replaces
    // the sizes, so "hi" is measured by the new entry 0, which is 2. The walk stops at tag 5, the
    // next owner.
    std::string file = "\x0c" "abc" + comment + "\x15" "defg" + sizeIndex({2}) + "\x1e" "hi" "\x05" "B";
    open(file);
    // Goes in as the number of the last object passed and comes back updated; the next object is
    // therefore number 1.
    CodUint32 objectId = 0;
    ASSERT_EQ(ignoreCurrentOwner(&stream_, sizes, &objectId), 0) << codGetLastErrorMsg();
    EXPECT_EQ(objectId, 0u);
    // The caller's array was overwritten with the block from the file; entry 0 held 0 before.
    EXPECT_EQ(sizes[0], 2);
    CodUint8 tag = 0;
    ASSERT_EQ(impReadUint8(&stream_, &tag), 0);
    EXPECT_EQ(tag, DUMP_TAG_OWNER);  // left for the record walk
}

TEST_F(ImpStreamTest, AnOwnerSectionFailsOnRecordsThatCannotBeInIt)
{
    // The record with tag 2 is object 1, since the count starts at 0, and so meets the entry -1.
    // In the last case five bytes are far too few for the block its tag announces.
    struct Case {
        std::string file;
        const char* reason;
    } cases[] = {
        {"\x0e" "ROLE", "unexpected tag found"},
        {std::string("\x00", 1), "unexpected tag found"},
        {"\x02" "abc", "invalid size index entry"},  // entry 1 of the index is -1
        {"\x01" "short", "no more data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Set up anew for each case, because the call may change both the sizes and the object
        // number.
        CodInt64 sizes[DUMP_SIZE_INDEX_ENTRIES] = {};
        sizes[1] = -1;
        CodUint32 objectId = 0;
        open(c.file);
        EXPECT_EQ(ignoreCurrentOwner(&stream_, sizes, &objectId), -1);
        expectFormat(c.reason);
    }
}

}  // namespace
