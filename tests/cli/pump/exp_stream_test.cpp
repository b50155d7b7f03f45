// The export stream (only whole buffers written, positions exact, back-patches in the buffer or in
// the file) and the block memory of the export.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "error/oxi_cmm_errors.h"
#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "pump/export/exp_stream_internal.h"

namespace {

class ExpStreamTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        ASSERT_EQ(expCreateStream(&stream_, 0), 0);
        path_ = dir_ / "out.dmp";
        ASSERT_EQ(expOpenStream(&stream_, path_.c_str()), 0);
    }
    void TearDown() override
    {
        expDestroyStream(&stream_);
        CleanErrorTest::TearDown();
    }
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
    ASSERT_EQ(expCreateStream(&big, 2000000), 0);
    EXPECT_EQ(big.bufSize, 2000000u);
    EXPECT_EQ(big.hFile, -1);
    EXPECT_EQ(big.bufOffset, 0u);
    expDestroyStream(&big);
}

TEST_F(ExpStreamTest, APieceThatFillsTheBufferExactlyCausesNoWriteTheNextByteDoes)
{
    std::string first(1000, 'a');
    std::string rest(stream_.bufSize - first.size(), 'b');
    ASSERT_EQ(expWriteBytes(&stream_, first.data(), first.size()), 0);
    ASSERT_EQ(expWriteBytes(&stream_, rest.data(), rest.size()), 0);
    EXPECT_EQ(fileSize(), 0);
    EXPECT_EQ(expStreamPosition(&stream_), static_cast<CodInt64>(stream_.bufSize));
    ASSERT_EQ(expWriteBytes(&stream_, "c", 1), 0);
    EXPECT_EQ(fileSize(), static_cast<off_t>(stream_.bufSize));
    EXPECT_EQ(stream_.fileOffset, static_cast<CodInt64>(stream_.bufSize));
    EXPECT_EQ(stream_.bufOffset, 1u);
}

TEST_F(ExpStreamTest, APieceThatDoesNotFitFillsTheBufferWhichGoesOutWhole)
{
    const CodUint64 buf = stream_.bufSize;
    struct Case {
        const char* what;
        CodUint64 head;   // bytes already waiting
        CodUint64 piece;  // the piece that does not fit
        CodUint64 inFile; // bytes in the file after the piece
    };
    const Case cases[] = {
        {"a short piece", buf - 10, 11, buf},
        {"a long piece", buf - 10, 4096, buf},
        {"a piece of the buffer's size", 2, buf, buf},
        {"a piece longer than the buffer", 2, buf + 5, buf},
        {"a piece of several buffers", 3, 3 * buf + 1, 3 * buf},
        {"whole buffers after a full buffer", buf, 2 * buf, 3 * buf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpStream s{};
        ASSERT_EQ(expCreateStream(&s, 0), 0);
        std::string file = dir_ / "pieces.dmp";
        ASSERT_EQ(expOpenStream(&s, file.c_str()), 0);
        std::string head(c.head, 'h');
        std::string piece(c.piece, 'p');
        piece.front() = 'P';
        piece.back() = 'Q';
        ASSERT_EQ(expWriteBytes(&s, head.data(), head.size()), 0);
        ASSERT_EQ(expWriteBytes(&s, piece.data(), piece.size()), 0);
        // Only whole buffers reach the file, each where the one before ended.
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(static_cast<CodUint64>(st.st_size), c.inFile);
        EXPECT_EQ(s.fileOffset, static_cast<CodInt64>(c.inFile));
        EXPECT_EQ(s.bufOffset, c.head + c.piece - c.inFile);
        EXPECT_EQ(expStreamPosition(&s), static_cast<CodInt64>(c.head + c.piece));
        ASSERT_EQ(expWriteBytes(&s, "tail", 4), 0);
        // A back-patch of the piece's first byte, in the file or in the buffer.
        ASSERT_EQ(expPatchStream(&s, static_cast<CodInt64>(c.head), "R", 1), 0);
        ASSERT_EQ(expCloseStream(&s), 0);
        expDestroyStream(&s);
        piece.front() = 'R';
        EXPECT_TRUE(readAll(file) == head + piece + "tail");
    }
}

TEST_F(ExpStreamTest, RoomLargerThanTheBufferIsRefused)
{
    CodChar* at = nullptr;
    EXPECT_EQ(expPrepareBuffer(&stream_, stream_.bufSize + 1, &at), -1);
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 1048577 bytes for export buffer piece");
    EXPECT_EQ(stream_.bufOffset, 0u);
    ASSERT_EQ(expPrepareBuffer(&stream_, stream_.bufSize, &at), 0);
    EXPECT_EQ(at, stream_.buf);
}

TEST_F(ExpStreamTest, BackPatchesLandInTheBufferOrInTheFile)
{
    std::string fill(stream_.bufSize, '.');
    ASSERT_EQ(expWriteBytes(&stream_, fill.data(), fill.size()), 0);
    ASSERT_EQ(expWriteBytes(&stream_, "0123456789", 10), 0);  // the first buffer is in the file now
    // One patch inside the file, one across the boundary, one in the buffer.
    ASSERT_EQ(expPatchStream(&stream_, 4, "AB", 2), 0);
    ASSERT_EQ(expPatchStream(&stream_, static_cast<CodInt64>(stream_.bufSize) - 1, "XY", 2), 0);
    ASSERT_EQ(expPatchStream(&stream_, static_cast<CodInt64>(stream_.bufSize) + 5, "Q", 1), 0);
    ASSERT_EQ(expCloseStream(&stream_), 0);
    std::string expected = fill + "0123456789";
    expected.replace(4, 2, "AB");
    expected.replace(stream_.bufSize - 1, 2, "XY");
    expected.replace(stream_.bufSize + 5, 1, "Q");
    EXPECT_EQ(readAll(path_), expected);
}

TEST_F(ExpStreamTest, FormattedPiecesAreWrittenWholeWhateverTheirLength)
{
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
    ASSERT_EQ(expOpenStream(&s, dump.c_str()), 0);
    ASSERT_EQ(expCloseStream(&s), 0);
    expDestroyStream(&s);
    EXPECT_EQ(readAll(target), "keep me");
    struct stat st;
    ASSERT_EQ(lstat(dump.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readAll(dump), "header");
}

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
    ASSERT_EQ(expAllocMemory(&mem_, 65536, &p), 0);
    EXPECT_EQ(p, static_cast<CodPointer>(mem_.currBlock));
    EXPECT_EQ(mem_.blocks->count, 1u);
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
    ASSERT_EQ(expAllocMemory(&mem_, 30000, &c), 0);
    EXPECT_EQ(mem_.blocks->count, 2u);
    EXPECT_EQ(c, static_cast<CodPointer>(mem_.currBlock));
    EXPECT_EQ(mem_.offset, 30000u);
    CodPointer d = nullptr;
    ASSERT_EQ(expAllocMemory(&mem_, 1, &d), 0);
    EXPECT_EQ(static_cast<CodChar*>(d) - static_cast<CodChar*>(c), 30000);
    EXPECT_EQ(mem_.offset, 30004u);
}

TEST_F(ExpMemoryTest, PiecesStartOnEightBytes)
{
    CodPointer a = nullptr;
    CodPointer b = nullptr;
    ASSERT_EQ(expAllocMemory(&mem_, 5, &a), 0);  // 8 after rounding to 4
    ASSERT_EQ(expAllocMemory(&mem_, 4, &b), 0);
    ASSERT_EQ(expAllocMemory(&mem_, 8, &b), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    EXPECT_EQ(static_cast<CodChar*>(b) - static_cast<CodChar*>(a), 16);
}

}  // namespace
