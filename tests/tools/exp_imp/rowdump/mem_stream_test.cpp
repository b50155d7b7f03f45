// The export's block memory, its table queue and its double-buffered output stream.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "rowdump_support.h"

namespace {

// Follows mem.currBlock and each block's bufSize and offset to show where requests land: small
// ones are packed in 8-byte steps into a shared 8192-byte block, while one that does not fit
// starts a block sized for it.
TEST(RowDumpMem, SmallRequestsShareBlocksLargeOnesHaveTheirOwn)
{
    ExpMemContext mem{};
    ASSERT_EQ(rowDumpCreateMem(&mem), 0);
    CodPointer a = nullptr;
    CodPointer b = nullptr;
    ASSERT_EQ(rowDumpAllocMem(&mem, 5, &a), 0);
    ASSERT_EQ(rowDumpAllocMem(&mem, 1, &b), 0);
    EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 8);  // rounded up to 8, aligned for pointers
    CodPointer d = nullptr;
    // The one byte of b also took a full 8, so d starts 8 after it. The three requests together
    // use 8 + 8 + 16 = 32 bytes of the first block.
    ASSERT_EQ(rowDumpAllocMem(&mem, 9, &d), 0);
    EXPECT_EQ(static_cast<char*>(d) - static_cast<char*>(b), 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 8, 0u);
    ExpBlockCtrl* first = mem.currBlock;
    EXPECT_EQ(first->bufSize, 8192u);

    CodPointer big = nullptr;
    // As large as a whole standard block, so it cannot fit behind the 32 bytes already used. Its
    // new block is full at once, with offset equal to bufSize.
    ASSERT_EQ(rowDumpAllocMem(&mem, 8192, &big), 0);
    EXPECT_NE(mem.currBlock, first);
    EXPECT_EQ(mem.currBlock->bufSize, 8192u);
    EXPECT_EQ(mem.currBlock->offset, 8192u);
    ExpBlockCtrl* own = mem.currBlock;

    CodPointer c = nullptr;
    ASSERT_EQ(rowDumpAllocMem(&mem, 100, &c), 0);  // never behind the large request
    EXPECT_NE(mem.currBlock, own);
    EXPECT_EQ(mem.currBlock->bufSize, 8192u);

    CodPointer huge = nullptr;
    ASSERT_EQ(rowDumpAllocMem(&mem, 100000, &huge), 0);
    EXPECT_EQ(mem.currBlock->bufSize, 100000u);
    // Touches the request to its last byte, so the block must really hold the 100000 bytes its
    // bufSize states.
    memset(huge, 1, 100000);
    rowDumpDestroyMem(&mem);
    EXPECT_EQ(mem.blocks, nullptr);
}

TEST(RowDumpQueue, TasksComeOutInOrderAndEqualOnesAreFound)
{
    ExpMemContext mem{};
    ASSERT_EQ(rowDumpCreateMem(&mem), 0);
    RowDumpTaskManager* manager = nullptr;
    ASSERT_EQ(rowDumpTaskManagerInit(&manager, &mem), 0);
    RowDumpTask a{"DEMO", "emp", nullptr};
    RowDumpTask b{"DEMO", "dept", nullptr};
    // Differs from a only in letter case: the lookup compares owner and table name without regard
    // to case, and by content rather than by address.
    RowDumpTask probe{"demo", "EMP", nullptr};
    EXPECT_FALSE(expFindTaskQueue(&manager->expQueue, &probe));
    // The queue links the caller's own task objects, as the pops below return these same
    // addresses. A task must therefore outlive its stay in the queue.
    rowDumpTaskQueuePush(&manager->expQueue, &a);
    rowDumpTaskQueuePush(&manager->expQueue, &b);
    EXPECT_TRUE(expFindTaskQueue(&manager->expQueue, &probe));
    EXPECT_EQ(rowDumpTaskQueuePop(&manager->expQueue), &a);
    EXPECT_EQ(rowDumpTaskQueuePop(&manager->expQueue), &b);
    // Popping an empty queue gives nullptr and leaves the count at 0 instead of wrapping below it.
    EXPECT_EQ(rowDumpTaskQueuePop(&manager->expQueue), nullptr);
    EXPECT_EQ(manager->expQueue.list.count, 0u);
    rowDumpDestroyMem(&mem);
}

// Gives each test a stream with its writer thread already running but no file open; the test opens
// its own.
class RowDumpStream : public rdtest::RunDir {
protected:
    void SetUp() override
    {
        RunDir::SetUp();
        CodPointer p = nullptr;
        ASSERT_EQ(rowDumpAllocMemAligned(&mem_, sizeof(ExpStream), &p), 0);
        // The stream holds atomics, so it is constructed in place in the raw memory from mem_.
        // TearDown has to call the destructor itself and must not delete the pointer.
        stream_ = new (p) ExpStream();
        stream_->mem = &mem_;
        ASSERT_EQ(rowDumpCreateStream(stream_, 0), 0);
        ASSERT_EQ(rowDumpStreamFlushStart(&threads_, stream_), 0);
    }
    void TearDown() override
    {
        // The writer thread works on this stream, so it is stopped before the file is closed and
        // the object destroyed.
        rowDumpStreamFlushStop(stream_);
        rowDumpCloseStream(stream_);
        stream_->~ExpStream();
        RunDir::TearDown();
    }
    // Opens the stream on path and makes the file's descriptor refuse writes.
    void openRefusingWrites(const std::string& path)
    {
        ASSERT_EQ(rowDumpOpenStream(stream_, path.c_str()), 0);
        int readOnly = open(path.c_str(), O_RDONLY);
        ASSERT_GE(readOnly, 0);
        // Puts a read-only descriptor under the number the stream already holds. The stream
        // notices nothing until its writer thread writes, and that write fails.
        ASSERT_EQ(dup2(readOnly, stream_->file.hFile), stream_->file.hFile);
        close(readOnly);
    }
    ExpStream* stream_ = nullptr;
};

TEST_F(RowDumpStream, TenMegabytesArriveInOrder)
{
    EXPECT_EQ(stream_->cache.bufSize, 1048576u);
    std::string path = dir_ + "/big.csv";
    write("big.csv", "old text that must go");
    ASSERT_EQ(rowDumpOpenStream(stream_, path.c_str()), 0);
    std::string expected;
    // The changing run of x (none for i = 97, one for i = 98) varies the piece length, so pieces
    // straddle the ends of the 1048576-byte buffers. About ten buffers pass through, and a lost or
    // swapped one would break the comparison.
    for (CodUint32 i = 0; expected.size() < 10 * 1048576; i++) {
        std::string piece = "line " + std::to_string(i) + std::string(i % 97, 'x') + "\n";
        ASSERT_EQ(rowDumpStreamAppend(stream_, piece.data(), CodUint32(piece.size())), 0);
        expected += piece;
    }
    ASSERT_EQ(rowDumpFlushStream(stream_), 0);
    EXPECT_EQ(stream_->status.load(), EXP_FINISHED);
    rowDumpCloseStream(stream_);
    EXPECT_EQ(read("big.csv"), expected);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(RowDumpStream, SmallOutputIsWrittenByTheFinalFlush)
{
    std::string path = dir_ + "/small";
    ASSERT_EQ(rowDumpOpenStream(stream_, path.c_str()), 0);
    ASSERT_EQ(rowDumpStreamAppend(stream_, "a|b\n", 4), 0);
    // Four bytes are far from filling a buffer, so nothing has reached the file yet.
    EXPECT_EQ(read("small"), "");
    ASSERT_EQ(rowDumpFlushStream(stream_), 0);
    EXPECT_EQ(read("small"), "a|b\n");
}

TEST_F(RowDumpStream, SwitchingFilesOnlyFromFinished)
{
    std::string path = dir_ + "/csv";
    ASSERT_EQ(rowDumpOpenStream(stream_, path.c_str()), 0);
    ExpFile side{};
    side.hFile = -1;
    ASSERT_EQ(rowDumpOpenLobFile(&side, (dir_ + "/side").c_str()), 0);
    // a second side file of that name is never opened over the first
    ExpFile again{};
    testing::internal::CaptureStdout();
    EXPECT_NE(rowDumpOpenLobFile(&again, (dir_ + "/side").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("ZOR-", 0), 0u);

    testing::internal::CaptureStdout();
    EXPECT_NE(rowDumpSetStream(stream_, &side), 0);  // still WORKING
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZOREXP-00007 the file status is abnormal.\n");

    ASSERT_EQ(rowDumpStreamAppend(stream_, "csv1", 4), 0);
    ASSERT_EQ(rowDumpFlushStream(stream_), 0);
    // Taken only after the flush, because the copy carries the descriptor together with the file
    // offset, here 4, from which writing goes on later.
    ExpFile csv = stream_->file;
    ASSERT_EQ(rowDumpSetStream(stream_, &side), 0);
    ASSERT_EQ(rowDumpStreamAppend(stream_, "lob", 3), 0);
    ASSERT_EQ(rowDumpFlushStream(stream_), 0);
    EXPECT_EQ(stream_->file.fileOffset, 3u);
    // The stream advanced its own copy of the file, not side, so the state is copied back before
    // the stream is switched away.
    side = stream_->file;
    ASSERT_EQ(rowDumpSetStream(stream_, &csv), 0);
    ASSERT_EQ(rowDumpStreamAppend(stream_, "csv2", 4), 0);
    ASSERT_EQ(rowDumpFlushStream(stream_), 0);
    // The stream holds the CSV file again, and TearDown closes only that one.
    rowDumpCloseFile(&side);
    EXPECT_EQ(read("csv"), "csv1csv2");
    EXPECT_EQ(read("side"), "lob");
}

TEST_F(RowDumpStream, AWriteErrorTurnsTheStreamToError)
{
    ASSERT_NO_FATAL_FAILURE(openRefusingWrites(dir_ + "/csv"));
    testing::internal::CaptureStdout();
    // Succeeds because the bytes are only buffered; the write error first shows in the flush.
    ASSERT_EQ(rowDumpStreamAppend(stream_, "abc", 3), 0);
    EXPECT_NE(rowDumpFlushStream(stream_), 0);
    EXPECT_EQ(stream_->status.load(), EXP_ERROR);
    EXPECT_NE(rowDumpStreamAppend(stream_, "x", 1), 0);
    EXPECT_NE(rowDumpFlushStream(stream_), 0);
    // One line in all: the later append and flush fail on the EXP_ERROR status without reporting
    // again.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZOR-00325 write file failed\n");

    // the next file starts clean: nothing of the failed one follows it
    std::string next = dir_ + "/next";
    ASSERT_EQ(rowDumpOpenStream(stream_, next.c_str()), 0);
    // Set by hand, since an append is refused while the status is EXP_ERROR.
    stream_->status.store(EXP_WORKING);
    ASSERT_EQ(rowDumpStreamAppend(stream_, "ok", 2), 0);
    ASSERT_EQ(rowDumpFlushStream(stream_), 0);
    EXPECT_EQ(read("next"), "ok");
}

// The producer can ask for the final flush just as the writer fails on the part before it: the
// writer ends in ERROR with the request still set. The next file must not inherit the request.
TEST_F(RowDumpStream, AFlushAskedAsAWriteFailedIsNotCarriedToTheNextFile)
{
    ASSERT_NO_FATAL_FAILURE(openRefusingWrites(dir_ + "/csv"));
    testing::internal::CaptureStdout();
    ASSERT_EQ(rowDumpStreamAppend(stream_, "abc", 3), 0);
    EXPECT_NE(rowDumpFlushStream(stream_), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(stream_->status.load(), EXP_ERROR);
    // Sets the flag directly, which gives the state left by that race without depending on thread
    // timing.
    stream_->flushAll.store(COD_TRUE);  // the request that met the failure

    std::string next = dir_ + "/next";
    ASSERT_EQ(rowDumpOpenStream(stream_, next.c_str()), 0);
    stream_->status.store(EXP_WORKING);
    // Give a left-over request its chance to be taken before any byte of the new file is appended.
    while (stream_->flushAll.load() && stream_->status.load() == EXP_WORKING) {
        std::this_thread::yield();
    }
    ASSERT_EQ(rowDumpStreamAppend(stream_, "ok", 2), 0);
    ASSERT_EQ(rowDumpFlushStream(stream_), 0);
    EXPECT_EQ(read("next"), "ok");
}

TEST_F(RowDumpStream, AFlushWithoutAnOpenFileFails)
{
    testing::internal::CaptureStdout();
    // The writer thread runs but SetUp opened no file, so the flush must return with an error
    // rather than wait forever or report success.
    EXPECT_NE(rowDumpFlushStream(stream_), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZOR-00325 write file failed\n");
    EXPECT_EQ(stream_->status.load(), EXP_ERROR);
}

TEST_F(RowDumpStream, LinksAreNeverFollowed)
{
    std::string target = write("target", "keep");
    std::filesystem::create_symlink(target, dir_ + "/side");
    ExpFile side{};
    testing::internal::CaptureStdout();
    // The name exists as a link to a regular file. Opening must fail, and the target must keep its
    // text, neither truncated nor written through the link.
    EXPECT_NE(rowDumpOpenLobFile(&side, (dir_ + "/side").c_str()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read("target"), "keep");
}

}  // namespace
