// The dump file byte for byte: header, size index blocks, owner switches, tags, strs, statements,
// column descriptors and value markers. Expected bytes come from golden files and from the
// test's own byte builder, never from the writer under test.
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "cli/pump/dump_bytes.h"
#include "cli/pump/export_dump.h"
#include "pump/export/exp_context_internal.h"

#ifndef PUMP_GOLDEN_DIR
// Checks dump bytes by calling the writer's functions directly on an export context and comparing
// the result with bytes built separately. The usual path is that the fixture opens a dump,
// object() or a plain write call appends records, expFinishFile() completes the header, and
// closed() hands back the bytes to compare. Tests that leave out expFinishFile() look at the body
// alone or at the unfinished header itself. A size index entry counts a record's bytes after its
// tag, so a one-statement record of n characters has the entry n + 2: the marker, the text and its
// terminator.
#define PUMP_GOLDEN_DIR ""
#endif

namespace {

// Turns a golden text file into bytes: two-digit hex words become one byte each, "zero 16" becomes
// sixteen NUL bytes, and text from a '#' to the end of its line is dropped. A file that cannot be
// opened is reported without stopping, and yields an empty string that then fails the caller's
// size check.
std::string readGolden(const std::string& name)
{
    std::ifstream in(std::string(PUMP_GOLDEN_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string out;
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find() returns npos and substr() keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string w;
        while (words >> w) {
            if (w == "zero") {
                size_t n = 0;
                words >> n;
                out.append(n, '\0');
            } else {
                out.push_back(static_cast<char>(std::stoul(w, nullptr, 16)));
            }
        }
    }
    return out;
}

// A finished dump's header names the dump's length: the expected bytes get it filled in.
std::string withLength(std::string dump)
{
    CodUint64 length = dump.size();
    // Overwrites the eight bytes in place, so the dump must already hold a full header; its total
    // size does not change.
    std::memcpy(dump.data() + offsetof(ExpSummary, fileSize), &length, sizeof(length));
    return dump;
}

// An export context with its stream, memory and object manager, as the driver makes it, writing
// to a file of a temporary folder; no server is involved.
class DumpTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        dump_.open(nullptr);
        ctx_ = dump_.ctx;
        pump_ = dump_.pump;
        handle_ = dump_.handle;
    }
    void TearDown() override
    {
        dump_.release();
        CleanErrorTest::TearDown();
    }
    // Writes one complete record with a single statement. An ASSERT in here ends only this helper,
    // not the calling test, so after a failed begin the test runs on and its later comparisons
    // fail too.
    void object(CodUint8 tag, const char* owner, const char* sql)
    {
        ASSERT_EQ(exportObjectBegin(ctx_, tag, owner), 0);
        ASSERT_EQ(expWriteStatement(&ctx_->stream, sql), 0);
        exportObjectEnd(ctx_);
    }
    std::string closed() { return dump_.closed(); }

    ExportDump dump_;
    QacHandle handle_ = nullptr;
    QacPump* pump_ = nullptr;
    ExpContext* ctx_ = nullptr;
};

TEST_F(DumpTest, SmallDumpMatchesTheGoldenFile)
{
    ctx_->summary.charset = 1;
    ASSERT_EQ(expSpaceAdd(&ctx_->objMngr, "DATA"), 0);
    ASSERT_EQ(expSpaceAdd(&ctx_->objMngr, "USERS"), 0);
    // The set is built after both names are added, as marking looks names up in it.
    expInitSpaceSet(&ctx_->objMngr);
    object(DUMP_TAG_VIEW_SEQ_SYN, "A", "S1");
    // The view count is raised by hand, because the test plays the part of the code that exports
    // views.
    ctx_->summary.viewCount++;
    expMarkUsedSpace(ctx_, "USERS");
    expMarkUsedSpace(ctx_, "NOT LISTED");  // marks nothing
    expMarkUsedSpace(ctx_, "");
    object(DUMP_TAG_STORED_OBJECT, "A", "S2");
    ASSERT_EQ(expWriteStatement(&ctx_->stream, "C"), 0);
    object(DUMP_TAG_DBLINK, "B", "S3");
    ASSERT_EQ(expFinishFile(ctx_), 0);
    std::string got = closed();
    std::string golden = readGolden("small_dump.hex");
    ASSERT_EQ(got.size(), golden.size());
    EXPECT_TRUE(got == golden);
}

TEST_F(DumpTest, OnlyTheFirst2048TablespacesCanBeMarked)
{
    char name[16];
    for (int i = 0; i < 2050; ++i) {
        // Five padded digits make name order and number order agree, so S02047 stands at position
        // 2047 in either order.
        snprintf(name, sizeof(name), "S%05d", i);
        ASSERT_EQ(expSpaceAdd(&ctx_->objMngr, name), 0);
    }
    expInitSpaceSet(&ctx_->objMngr);
    ExpSummary before = ctx_->summary;
    expMarkUsedSpace(ctx_, "S02048");
    expMarkUsedSpace(ctx_, "S02049");
    // Comparing the whole summary, not just usedSpaces, also catches a mark written past the array
    // into a neighbouring field.
    EXPECT_EQ(memcmp(&before, &ctx_->summary, sizeof(before)), 0);
    expMarkUsedSpace(ctx_, "S02047");
    EXPECT_EQ(ctx_->summary.usedSpaces[2047], 1);
}

TEST_F(DumpTest, AnUnfinishedDumpHasAZeroHeaderTail)
{
    // Without expFinishFile() the leading magic number is there but its copy in the header's last
    // eight bytes is still zero, which is how a reader tells an unfinished dump.
    object(DUMP_TAG_VIEW_SEQ_SYN, "A", "S1");
    std::string got = closed();
    ASSERT_GE(got.size(), DUMP_HEADER_SIZE);
    EXPECT_EQ(got.substr(0, 8), Bytes().u64(DUMP_MAGIC_NUMBER).get());
    EXPECT_EQ(got.substr(DUMP_HEADER_SIZE - 8, 8), std::string(8, '\0'));
}

TEST_F(DumpTest, AnExportWithoutObjectsHasNoSizeIndexBlock)
{
    ASSERT_EQ(expWriteStatement(&ctx_->stream, "GRANT X TO Y"), 0);
    ASSERT_EQ(expFinishFile(ctx_), 0);
    std::string got = closed();
    Bytes header;
    // A magic number at each end of the header takes 16 bytes, and the rest stays zero apart from
    // the length that withLength() fills in.
    header.u64(DUMP_MAGIC_NUMBER).zero(DUMP_HEADER_SIZE - 16).u64(DUMP_MAGIC_NUMBER);
    EXPECT_TRUE(got == withLength(header.get() + Bytes().u8(3).str("GRANT X TO Y").get()));
}

TEST_F(DumpTest, The1025thObjectStartsASecondBlockAndTheFirstIsFilledIn)
{
    // Bodies of growing sizes, so that a shifted entry shows.
    auto sqlOf = [](CodUint32 i) { return std::string(i % 7 + 1, static_cast<char>('a' + i % 26)); };
    for (CodUint32 i = 0; i < 1026; ++i) {
        // The owner changes exactly where the second block starts, which pins the order of the
        // two: the size index block comes first, then the owner switch, then the record.
        object(DUMP_TAG_VIEW_SEQ_SYN, i < 1024 ? "A" : "B", sqlOf(i).c_str());
    }
    ASSERT_EQ(expFinishFile(ctx_), 0);
    std::string got = closed();

    Bytes want;
    want.u64(DUMP_MAGIC_NUMBER).zero(DUMP_HEADER_SIZE - 16).u64(DUMP_MAGIC_NUMBER);
    Bytes records;
    want.u8(1);
    for (CodUint32 i = 0; i < 1024; ++i) {
        // For example, i = 8 gives the two-character body "ii" and the entry 4.
        want.u64(sqlOf(i).size() + 2);
    }
    want.u8(5).str("A");
    for (CodUint32 i = 0; i < 1024; ++i) {
        want.u8(12).u8(3).str(sqlOf(i));
    }
    // Objects 1024 and 1025 have bodies of 3 and 4 characters, so their entries are 5 and 6, and
    // the other 1022 places of the block stay zero.
    want.u8(1).u64(sqlOf(1024).size() + 2).u64(sqlOf(1025).size() + 2).zero(8 * 1022);
    want.u8(5).str("B");
    want.u8(12).u8(3).str(sqlOf(1024)).u8(12).u8(3).str(sqlOf(1025));
    ASSERT_EQ(got.size(), want.get().size());
    EXPECT_TRUE(got == withLength(want.get()));
}

TEST_F(DumpTest, ExactlyOneBlockOfObjectsHasOneSizeIndexAllOfItFilled)
{
    // The next block is due only when a 1025th object begins.
    auto sqlOf = [](CodUint32 i) { return std::string(i % 5 + 1, 'q'); };
    // Stops at the last place of the first block. A writer that opened the next block on filling
    // this one, rather than on the next begin, would add an empty block and fail the size check.
    for (CodUint32 i = 0; i < DUMP_SIZE_INDEX_ENTRIES; ++i) {
        object(DUMP_TAG_STORED_OBJECT, "A", sqlOf(i).c_str());
    }
    ASSERT_EQ(expFinishFile(ctx_), 0);
    std::string got = closed();

    Bytes want;
    want.u64(DUMP_MAGIC_NUMBER).zero(DUMP_HEADER_SIZE - 16).u64(DUMP_MAGIC_NUMBER);
    want.u8(1);
    for (CodUint32 i = 0; i < DUMP_SIZE_INDEX_ENTRIES; ++i) {
        want.u64(sqlOf(i).size() + 2);
    }
    want.u8(5).str("A");
    for (CodUint32 i = 0; i < DUMP_SIZE_INDEX_ENTRIES; ++i) {
        want.u8(21).u8(3).str(sqlOf(i));
    }
    ASSERT_EQ(got.size(), want.get().size());
    EXPECT_TRUE(got == withLength(want.get()));
}

TEST_F(DumpTest, AnObjectWithoutARecordTakesNoNumber)
{
    object(DUMP_TAG_VIEW_SEQ_SYN, "A", "S1");
    // A writer that finds no source writes nothing and does not close an object.
    object(DUMP_TAG_STORED_OBJECT, "A", "LONGER BODY");
    ASSERT_EQ(expFinishFile(ctx_), 0);
    std::string got = closed();
    // Skips the block's one-byte marker and takes its first three entries: 2 + 2 for "S1", 11 + 2
    // for "LONGER BODY", and zero for the place not yet used.
    std::string block = got.substr(DUMP_HEADER_SIZE + 1, 24);
    EXPECT_EQ(block, Bytes().u64(4).u64(13).u64(0).get());
}

TEST_F(DumpTest, OwnerLongerThanANameFailsTheRecord)
{
    // An owner may have at most 67 characters. One more is refused with an error instead of being
    // cut, since a shortened name would be another owner.
    EXPECT_EQ(exportObjectBegin(ctx_, DUMP_TAG_VIEW_SEQ_SYN, std::string(68, 'O').c_str()), -1);
    EXPECT_EQ(codGetErrorCode(), 213u);
    // Clears the expected error so that it is not left pending for the call that must succeed.
    codCleanError();
    EXPECT_EQ(exportObjectBegin(ctx_, DUMP_TAG_VIEW_SEQ_SYN, std::string(67, 'O').c_str()), 0);
}

TEST_F(DumpTest, ValuesAndColumnDescriptorsUseTheirMarkers)
{
    std::string v241(241, 'x');
    std::string v242(242, 'y');
    std::string v65535(65535, 'z');
    std::string v65536(65536, 'w');
    // An empty value and a null one are different: a zero length with a pointer writes the length
    // byte 0, while a null pointer writes the marker 244.
    ASSERT_EQ(expWriteValue(&ctx_->stream, "", 0), 0);
    ASSERT_EQ(expWriteValue(&ctx_->stream, "ab", 2), 0);
    ASSERT_EQ(expWriteValue(&ctx_->stream, v241.data(), 241), 0);
    ASSERT_EQ(expWriteValue(&ctx_->stream, v242.data(), 242), 0);
    ASSERT_EQ(expWriteValue(&ctx_->stream, v65535.data(), 65535), 0);
    ASSERT_EQ(expWriteValue(&ctx_->stream, nullptr, 0), 0);
    ASSERT_EQ(expWriteLobValue(&ctx_->stream, nullptr, 0, COD_FALSE), 0);
    ASSERT_EQ(expWriteLobValue(&ctx_->stream, "lob", 3, COD_FALSE), 0);
    ASSERT_EQ(expWriteLobValue(&ctx_->stream, "n\0", 2, COD_TRUE), 0);  // an NCLOB: always u64
    ASSERT_EQ(expWriteValue(&ctx_->stream, v65536.data(), 65536), 0);
    // Only the head is written here, so lengths near 4 GB can be tested without holding that much
    // data.
    ASSERT_EQ(expWriteLobHead(&ctx_->stream, 4294967281ull, COD_FALSE), 0);  // the last plain u32 length
    ASSERT_EQ(expWriteLobHead(&ctx_->stream, 4294967282ull, COD_FALSE), 0);  // the escape's own value
    ASSERT_EQ(expWriteColumnDesc(&ctx_->stream, 26, 100), 0);
    ASSERT_EQ(expWriteColumnDesc(&ctx_->stream, 29, 65534), 0);
    ASSERT_EQ(expWriteColumnDesc(&ctx_->stream, 29, 65535), 0);
    ASSERT_EQ(expWriteColumnDesc(&ctx_->stream, 30, 70000), 0);
    std::string got = closed().substr(DUMP_HEADER_SIZE);
    Bytes want;
    // Lengths up to 241 are their own lead byte. From 242 to 65535 the marker 242 and a u16 length
    // are used, and beyond that 243 and a u32 length.
    want.u8(0).u8(2).raw("ab").u8(241).raw(v241).u8(242).u16(242).raw(v242).u8(242).u16(65535).raw(v65535);
    // A LOB has the marker 243 whatever its length, even 0. The u32 value 0xFFFFFFF2 is an escape
    // that says the real length follows as a u64.
    want.u8(244).u8(243).u32(0).u8(243).u32(3).raw("lob").u8(243).u32(0xFFFFFFF2u).u64(2).raw(std::string("n\0", 2));
    want.u8(243).u32(65536).raw(v65536);
    want.u8(243).u32(4294967281ull).u8(243).u32(0xFFFFFFF2u).u64(4294967282ull);
    // The u16 size 65535 is an escape for a u32 that follows, so 65534 is the largest size written
    // short and 65535 itself needs the long form.
    want.u8(26).u16(100).u8(29).u16(65534).u8(29).u16(65535).u32(65535).u8(30).u16(65535).u32(70000);
    ASSERT_EQ(got.size(), want.get().size());
    EXPECT_TRUE(got == want.get());
}

TEST_F(DumpTest, AShortValueAtTheEndOfTheBufferKeepsItsMarkerBeforeItsBytes)
{
    // Room for the whole value, for all but its last byte, and for its marker only.
    std::string value(100, 'v');
    // A different last byte shows whether the byte that may cross into the next buffer is lost or
    // misplaced.
    value[99] = 'V';
    ExpStream* s = &ctx_->stream;
    CodInt64 from = expStreamPosition(s);
    Bytes want;
    for (CodUint32 room : {101u, 100u, 1u}) {
        // Fills the buffer until exactly room bytes are left. With 101 the marker and the 100
        // bytes just fit, with 100 the last byte does not, and with 1 only the marker does.
        std::string fill(s->bufSize - s->bufOffset - room, 'f');
        ASSERT_EQ(expWriteBytes(s, fill.data(), fill.size()), 0);
        ASSERT_EQ(s->bufSize - s->bufOffset, room);
        ASSERT_EQ(expWriteValue(s, value.data(), 100), 0);
        // A second short value shows that the stream goes on at the right place after the buffer's
        // end was reached.
        ASSERT_EQ(expWriteValue(s, "ab", 2), 0);
        want.raw(fill).u8(100).raw(value).u8(2).raw("ab");
    }
    std::string got = closed().substr(static_cast<size_t>(from));
    ASSERT_EQ(got.size(), want.get().size());
    EXPECT_TRUE(got == want.get());
}

TEST_F(DumpTest, MessagesOfARunAreConvertedToTheCallersCharset)
{
    // The callback is a lambda without captures, so it can reach only static storage, which must
    // be emptied in case the test runs more than once in a process.
    static std::vector<std::string> shown;
    shown.clear();
    qacSetMessageCallback(handle_, [](void*, const QacChar* m) { shown.push_back(m); }, nullptr);
    ctx_->summary.charset = 2;  // UTF8, the server's
    ctx_->oriEnvCharset = 1;    // GBK, the caller's
    pumpShowWarning(pump_, 1, "\xE6\x96\x87", "select 1");
    // The line break reaches the callback as a message of its own, so the three calls of this test
    // give four entries.
    pumpRecordProgressWithConv(pump_, "  Exporting \xE6\x96\x87...", COD_FALSE);
    ctx_->oriEnvCharset = 2;  // the same: shown as it is
    pumpShowWarning(pump_, 1, "\xE6\x96\x87", "x");
    const std::vector<std::string> expected = {"  ZOR-00001, \xCE\xC4. sql:select 1\n", "  Exporting \xCE\xC4...", "\n",
                                               "  ZOR-00001, \xE6\x96\x87. sql:x\n"};
    EXPECT_EQ(shown, expected);
}

TEST(DumpLayout, HeaderFieldsSitAtTheirOffsets)
{
    ExpSummary s{};
    s.magicNumber = DUMP_MAGIC_NUMBER;
    s.charset = 7;
    // Four different bytes in each count reveal a wrong width or byte order as well as a wrong
    // offset.
    s.userCount = 0x01020304;
    s.dblinkCount = 0x0A0B0C0D;
    s.usedSpaces[2047] = 1;
    Bytes want;
    // This puts charset at offset 15, userCount at 16, dblinkCount at 80 and usedSpaces at 104,
    // with its last entry at 2151.
    want.u64(DUMP_MAGIC_NUMBER).zero(7).u8(7).u32(0x01020304).zero(60).u32(0x0A0B0C0D).zero(20).zero(2047).u8(1);
    want.zero(DUMP_HEADER_SIZE - want.get().size());
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(s.block), DUMP_HEADER_SIZE) == want.get());
}

}  // namespace
