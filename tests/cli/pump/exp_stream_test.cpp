// The export stream (pieces never split, whole buffers written, back-patches in the buffer or in
// the file) and the block memory of the export.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "error/oxi_cmm_errors.h"
#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "pump/export/exp_stream_internal.h"

namespace {

// Drives an export stream against a file in a temporary directory and checks both sides of it: the
// stream's own offsets, and what has really reached the disk. Bytes wait in the buffer until a
// write needs the room, so the size of the file before the close shows when the buffer went out,
// and its contents after the close show the order. A stream is created, opened on a path, written
// and patched, then closed and destroyed; it may also take bytes before it is opened. The last
// tests leave files aside and check how block memory rounds, aligns and starts new blocks.
class ExpStreamTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        // Asking for 0 gives the smallest buffer, which the tests below fill through bufSize and
        // not through a fixed number.
        ASSERT_EQ(expCreateStream(&stream_, 0), 0);
        path_ = dir_ / "out.dmp";
        ASSERT_EQ(expOpenStream(&stream_, path_.c_str()), 0);
    }
    void TearDown() override
    {
        expDestroyStream(&stream_);
        CleanErrorTest::TearDown();
    }
    // Reads the size by path, so it counts what was written out and not what is waiting in the
    // buffer; -1 when there is no such file.
    off_t fileSize() const
    {
        struct stat st;
        return stat(path_.c_str(), &st) == 0 ? st.st_size : -1;
    }

    TempDir dir_;
    std::string path_;
    ExpStream stream_{};
};

TEST_F(ExpStreamTest, BufferIsAtLeastOneMebibyte)
{
    EXPECT_EQ(stream_.bufSize, 1048576u);
    ExpStream big{};
    // A request above the minimum is taken as it is, without rounding.
    ASSERT_EQ(expCreateStream(&big, 2000000), 0);
    EXPECT_EQ(big.bufSize, 2000000u);
    // No file belongs to the stream until expOpenStream; -1 marks that state.
    EXPECT_EQ(big.hFile, -1);
    EXPECT_EQ(big.bufOffset, 0u);
    expDestroyStream(&big);
}

TEST_F(ExpStreamTest, APieceThatFillsTheBufferExactlyCausesNoWriteTheNextByteDoes)
{
    std::string first(1000, 'a');
    // Together with the first 1000 bytes this fills the buffer to its last byte.
    std::string rest(stream_.bufSize - first.size(), 'b');
    ASSERT_EQ(expWriteBytes(&stream_, first.data(), first.size()), 0);
    ASSERT_EQ(expWriteBytes(&stream_, rest.data(), rest.size()), 0);
    EXPECT_EQ(fileSize(), 0);
    EXPECT_EQ(expStreamPosition(&stream_), static_cast<CodInt64>(stream_.bufSize));
    // The full buffer goes out to make room, and the new byte is then the only one waiting, at the
    // start of the buffer.
    ASSERT_EQ(expWriteBytes(&stream_, "c", 1), 0);
    EXPECT_EQ(fileSize(), static_cast<off_t>(stream_.bufSize));
    EXPECT_EQ(stream_.fileOffset, static_cast<CodInt64>(stream_.bufSize));
    EXPECT_EQ(stream_.bufOffset, 1u);
}

TEST_F(ExpStreamTest, APieceIsNeverSplitAcrossAWrite)
{
    std::string head(stream_.bufSize - 10, 'h');
    ASSERT_EQ(expWriteBytes(&stream_, head.data(), head.size()), 0);
    // Eleven bytes do not fit in the ten left: the buffer goes out first, the piece stays whole.
    ASSERT_EQ(expWriteString(&stream_, "eleven byte"), 0);
    // The write is ten bytes short of a whole buffer: the free space at the end is given up so
    // that the piece stays in one place.
    EXPECT_EQ(fileSize(), static_cast<off_t>(head.size()));
    EXPECT_EQ(stream_.bufOffset, 11u);
    ASSERT_EQ(expCloseStream(&stream_), 0);
    EXPECT_EQ(readAll(path_), head + "eleven byte");
}

TEST_F(ExpStreamTest, ALargePieceThatDoesNotFitGoesOutRightAfterTheWaitingBytes)
{
    std::string head(stream_.bufSize - 10, 'h');
    // From this size on, a piece that does not fit is written together with the waiting bytes and
    // not copied into the emptied buffer, as the eleven bytes above were.
    std::string piece(EXP_STREAM_GATHER_MIN, 'p');
    // Marks the first byte, so that the patch further down can be seen to hit exactly this
    // position.
    piece[0] = 'P';
    ASSERT_EQ(expWriteBytes(&stream_, head.data(), head.size()), 0);
    ASSERT_EQ(expWriteBytes(&stream_, piece.data(), piece.size()), 0);
    // One write of at least a whole buffer, the piece still after the bytes before it.
    EXPECT_EQ(fileSize(), static_cast<off_t>(head.size() + piece.size()));
    EXPECT_EQ(stream_.bufOffset, 0u);
    EXPECT_EQ(expStreamPosition(&stream_), static_cast<CodInt64>(head.size() + piece.size()));
    ASSERT_EQ(expWriteBytes(&stream_, "tail", 4), 0);
    EXPECT_EQ(stream_.bufOffset, 4u);
    // A back-patch into the piece lands in the file.
    ASSERT_EQ(expPatchStream(&stream_, static_cast<CodInt64>(head.size()), "Q", 1), 0);
    ASSERT_EQ(expCloseStream(&stream_), 0);
    piece[0] = 'Q';
    EXPECT_EQ(readAll(path_), head + piece + "tail");
}

TEST_F(ExpStreamTest, APieceLargerThanTheBufferIsWrittenThroughInOrder)
{
    ASSERT_EQ(expWriteBytes(&stream_, "xy", 2), 0);
    // Can never fit, even in an empty buffer, so the two waiting bytes must go out before it to
    // keep the order.
    std::string huge(stream_.bufSize + 5, 'H');
    ASSERT_EQ(expWriteBytes(&stream_, huge.data(), huge.size()), 0);
    EXPECT_EQ(stream_.bufOffset, 0u);
    ASSERT_EQ(expWriteBytes(&stream_, "z", 1), 0);
    // The two bytes before the large piece and the one after it make the 3; the position counts
    // bytes still waiting as well.
    EXPECT_EQ(expStreamPosition(&stream_), static_cast<CodInt64>(huge.size() + 3));
    ASSERT_EQ(expCloseStream(&stream_), 0);
    EXPECT_EQ(readAll(path_), "xy" + huge + "z");
}

TEST_F(ExpStreamTest, RoomLargerThanTheBufferIsRefused)
{
    CodChar* at = nullptr;
    // A caller fills this room directly in the buffer, so more than bufSize, here 1048576 + 1,
    // cannot be given.
    EXPECT_EQ(expPrepareBuffer(&stream_, stream_.bufSize + 1, &at), -1);
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 1048577 bytes for export buffer piece");
    EXPECT_EQ(stream_.bufOffset, 0u);
    ASSERT_EQ(expPrepareBuffer(&stream_, stream_.bufSize, &at), 0);
    // The refusal took no room, so the whole buffer is still free from its first byte.
    EXPECT_EQ(at, stream_.buf);
}

TEST_F(ExpStreamTest, BackPatchesLandInTheBufferOrInTheFile)
{
    std::string fill(stream_.bufSize, '.');
    ASSERT_EQ(expWriteBytes(&stream_, fill.data(), fill.size()), 0);
    ASSERT_EQ(expWriteBytes(&stream_, "0123456789", 10), 0);  // the first buffer is in the file now
    // One patch inside the file, one across the boundary, one in the buffer.
    ASSERT_EQ(expPatchStream(&stream_, 4, "AB", 2), 0);
    // X replaces the last byte in the file and Y the first byte in the buffer, so one patch has to
    // be divided between the two.
    ASSERT_EQ(expPatchStream(&stream_, static_cast<CodInt64>(stream_.bufSize) - 1, "XY", 2), 0);
    // Position 5 of the buffer, where the digit 5 is waiting.
    ASSERT_EQ(expPatchStream(&stream_, static_cast<CodInt64>(stream_.bufSize) + 5, "Q", 1), 0);
    ASSERT_EQ(expCloseStream(&stream_), 0);
    std::string expected = fill + "0123456789";
    expected.replace(4, 2, "AB");
    expected.replace(stream_.bufSize - 1, 2, "XY");
    expected.replace(stream_.bufSize + 5, 1, "Q");
    EXPECT_EQ(readAll(path_), expected);
}

TEST_F(ExpStreamTest, AFailedWriteFailsWithTheFileLayersError)
{
    // Each case takes another way to the file: a full buffer making room, a joint write, a direct
    // write of an oversized piece, and a plain flush.
    struct Case {
        const char* what;
        size_t head;
        size_t piece;  // 0: the waiting bytes are flushed
    } cases[] = {
        {"a small piece after a full buffer", stream_.bufSize, 1},
        {"a large piece that goes out with the waiting bytes", stream_.bufSize - 10, EXP_STREAM_GATHER_MIN},
        {"a piece larger than the buffer", 3, stream_.bufSize + 1},
        {"the waiting bytes", 5, 0},
    };
    const CodInt32 writable = stream_.hFile;
    // A descriptor opened for reading makes each write fail at once, without needing a full disk.
    const CodInt32 readOnly = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed case leaves its bytes waiting, so both offsets start again from zero.
        stream_.bufOffset = 0;
        stream_.fileOffset = 0;
        std::string head(c.head, 'h');
        ASSERT_EQ(expWriteBytes(&stream_, head.data(), head.size()), 0);
        // Swapped in after the head is buffered. No head is larger than the buffer, so none of
        // them causes a write of its own, and the failure belongs to the call under test.
        stream_.hFile = readOnly;
        std::string piece(c.piece, 'p');
        CodResult rc = c.piece == 0 ? expFlushStream(&stream_) : expWriteBytes(&stream_, piece.data(), piece.size());
        stream_.hFile = writable;
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_FILE_OPER));
        // Compares the beginning of the message alone, since the rest depends on the system's
        // error.
        EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("file operation \"write file\" failed, ", 0), 0u)
            << codGetLastErrorMsg();
        codCleanError();
        // Nothing that failed to reach the file counts as written.
        EXPECT_EQ(stream_.fileOffset, 0);
    }
    close(readOnly);
    // Drops the bytes of the last case; otherwise destroying the stream would write them to the
    // file.
    stream_.bufOffset = 0;
    EXPECT_EQ(fileSize(), 0);
}

TEST_F(ExpStreamTest, FormattedPiecesAreWrittenWholeWhateverTheirLength)
{
    // The formatted text comes to 5011 bytes: 8 before the value, 5000 of it and 3 after.
    std::string longValue(5000, 'v');
    ASSERT_EQ(expWriteFormat(&stream_, "DEFAULT %s, %d", longValue.c_str(), 7), 0);
    ASSERT_EQ(expCloseStream(&stream_), 0);
    EXPECT_EQ(readAll(path_), "DEFAULT " + longValue + ", 7");
}

TEST(ExpStreamFile, DumpIsPrivateAndNeverWrittenThroughALink)
{
    TempDir dir;
    std::string target = dir.write("victim", "keep me");
    std::string dump = dir / "link.dmp";
    ASSERT_EQ(symlink(target.c_str(), dump.c_str()), 0);
    ExpStream s{};
    ASSERT_EQ(expCreateStream(&s, 0), 0);
    ASSERT_EQ(expWriteString(&s, "header"), 0);  // bytes buffered before the file opens go at 0
    // Opening must replace the link itself and not follow it to the file it points to.
    ASSERT_EQ(expOpenStream(&s, dump.c_str()), 0);
    ASSERT_EQ(expCloseStream(&s), 0);
    expDestroyStream(&s);
    EXPECT_EQ(readAll(target), "keep me");
    struct stat st;
    // lstat looks at the name itself; stat would follow a link that was still there and report a
    // regular file.
    ASSERT_EQ(lstat(dump.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readAll(dump), "header");
}

TEST(ExpStreamFile, AnOldDumpOfTheNameIsReplaced)
{
    TempDir dir;
    std::string dump = dir.write("old.dmp", "an older and longer dump");
    ExpStream s{};
    ASSERT_EQ(expCreateStream(&s, 0), 0);
    ASSERT_EQ(expOpenStream(&s, dump.c_str()), 0);
    // Shorter than the old contents, so bytes left over from them would show up after it.
    ASSERT_EQ(expWriteString(&s, "new"), 0);
    expDestroyStream(&s);  // the waiting bytes go out with the close
    EXPECT_EQ(readAll(dump), "new");
}

TEST(ExpStreamFile, AFileThatCannotBeReplacedOrCreatedFailsWithTheFileLayersError)
{
    TempDir dir;
    std::string busy = dir / "busy.dmp";
    ASSERT_EQ(mkdir(busy.c_str(), 0700), 0);
    // A directory with something in it cannot be removed as a file or as an empty directory, so
    // replacing the name must fail.
    dir.write("busy.dmp/inside", "x");
    struct Case {
        std::string path;
        CodError code;
        std::string prefix;
    } cases[] = {
        {busy, ERR_CMM_REMOVE_FILE, "failed to remove file " + busy + ", "},
        {dir / "missing/out.dmp", ERR_CMM_CREATE_FILE, "failed to create file " + (dir / "missing/out.dmp") + ", "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ExpStream s{};
        ASSERT_EQ(expCreateStream(&s, 0), 0);
        EXPECT_EQ(expOpenStream(&s, c.path.c_str()), -1);
        EXPECT_EQ(codGetErrorCode(), c.code);
        EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind(c.prefix, 0), 0u) << codGetLastErrorMsg();
        codCleanError();
        // After either failure the stream is as it was before opening, and it is destroyed in that
        // state.
        EXPECT_EQ(s.hFile, -1);
        expDestroyStream(&s);
    }
    EXPECT_EQ(readAll(busy + "/inside"), "x");
}

// Gives each test an empty block memory and checks that destroying it also clears the list of
// blocks.
class ExpMemoryTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        ASSERT_EQ(expCreateMemory(&mem_, EXP_MEMORY_BLOCK_SIZE), 0);
    }
    void TearDown() override
    {
        expDestroyMemory(&mem_);
        EXPECT_EQ(mem_.blocks, nullptr);
        CleanErrorTest::TearDown();
    }
    ExpMemory mem_{};
};

TEST_F(ExpMemoryTest, AWholeBlockFitsOneByteMoreFails)
{
    CodPointer p = nullptr;
    // Exactly one block's worth: it starts at the block's first byte and needs no second block.
    ASSERT_EQ(expAllocMemory(&mem_, 65536, &p), 0);
    EXPECT_EQ(p, static_cast<CodPointer>(mem_.currBlock));
    EXPECT_EQ(mem_.blocks->count, 1u);
    // The size is rounded up to a multiple of 4 before it is compared, so the message names 65540
    // and not 65537.
    EXPECT_EQ(expAllocMemory(&mem_, 65537, &p), -1);
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 65540 bytes for exporting object");
}

TEST_F(ExpMemoryTest, PiecesAreRoundedAndAPieceThatDoesNotFitStartsANewBlock)
{
    CodPointer a = nullptr;
    CodPointer b = nullptr;
    CodPointer c = nullptr;
    ASSERT_EQ(expAllocMemory(&mem_, 30000, &a), 0);
    ASSERT_EQ(expAllocMemory(&mem_, 30000, &b), 0);
    EXPECT_EQ(static_cast<CodChar*>(b) - static_cast<CodChar*>(a), 30000);
    // Two pieces use 60000 of the block's 65536 bytes; the 5536 left are too few, so the third
    // opens a new block.
    ASSERT_EQ(expAllocMemory(&mem_, 30000, &c), 0);
    EXPECT_EQ(mem_.blocks->count, 2u);
    EXPECT_EQ(c, static_cast<CodPointer>(mem_.currBlock));
    // The offset belongs to the current block and has started again from zero.
    EXPECT_EQ(mem_.offset, 30000u);
    CodPointer d = nullptr;
    ASSERT_EQ(expAllocMemory(&mem_, 1, &d), 0);
    EXPECT_EQ(static_cast<CodChar*>(d) - static_cast<CodChar*>(c), 30000);
    // One byte is rounded up to 4, which takes the offset from 30000 to 30004.
    EXPECT_EQ(mem_.offset, 30004u);
}

TEST_F(ExpMemoryTest, PiecesStartOnEightBytes)
{
    CodPointer a = nullptr;
    CodPointer b = nullptr;
    ASSERT_EQ(expAllocMemory(&mem_, 5, &a), 0);  // 8 after rounding to 4
    // Moves the offset from 8 to 12, which is a multiple of 4 but not of 8.
    ASSERT_EQ(expAllocMemory(&mem_, 4, &b), 0);
    // The start is raised from 12 to 16 before the piece is placed, which is the distance checked
    // below.
    ASSERT_EQ(expAllocMemory(&mem_, 8, &b), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    EXPECT_EQ(static_cast<CodChar*>(b) - static_cast<CodChar*>(a), 16);
}

}  // namespace
