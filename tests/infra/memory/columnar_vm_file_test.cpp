// The temporary-file source of columnar memory, alone and under an allocator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../log_capture.h"
#include "../temp_dir.h"
#include "cvm_doubles.h"

namespace {

// The swap budget given to the file source. The check comes before the addition, so a refused
// request leaves used as it was; a request that lands exactly on the limit passes (a limit of 100
// takes 100 and refuses 101).
struct SwapQuota {
    CodUint64 limit = ~0ull;
    CodUint64 used = 0;
    static CodResult alloc(CodPointer ctx, CodUint64 size)
    {
        auto* q = static_cast<SwapQuota*>(ctx);
        if (q->used + size > q->limit) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "swap quota");
            return -1;
        }
        q->used += size;
        return 0;
    }
    static void release(CodPointer ctx, CodUint64 size) { static_cast<SwapQuota*>(ctx)->used -= size; }
};

// Running totals of the bytes moved. calls rises once per update, whichever of the two byte counts
// it carries, so one write and one read make 2.
struct ObjStat {
    CodUint64 calls = 0, written = 0, read = 0;
    static void update(CodPointer ctx, CodUint64, CodUint64 w, CodUint64 r)
    {
        auto* s = static_cast<ObjStat*>(ctx);
        s->calls++;
        s->written += w;
        s->read += r;
    }
};

class CvmFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CVMStatTracker tracker{};
        tracker.stat = &stat;
        tracker.swapQuotator = {&swap, &SwapQuota::alloc, &SwapQuota::release};
        tracker.objCtx = &obj;
        tracker.updateObjStat = &ObjStat::update;
        // Four levels: 0 to 3 are valid and 4 is the first one refused.
        src = startFileSource(mem, &tracker, 4, dir / "cvm");
        ASSERT_NE(src, nullptr) << codGetErrorMsg();
    }
    void TearDown() override
    {
        // The release test has already released the source when this runs, so a second release has
        // to do no harm.
        cvmFileRelease(src);
        codCleanError();
    }
    std::string levelFile(CodUint32 level) { return std::string(src->tempPath) + "_" + std::to_string(level); }
    // Gives -1 when there is no file, which keeps a missing file apart from an emptied one of size
    // 0.
    off_t fileSize(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }

    TempDir dir;
    std::vector<CodUint64> mem;
    CVMFileSource* src = nullptr;
    CVMFileStat stat{};
    SwapQuota swap;
    ObjStat obj;
};

TEST_F(CvmFileTest, BumpAllocationPerLevelAndHandles)
{
    EXPECT_EQ(std::string(src->tempPath),
              dir / ("cvm_" + std::to_string((CodUintPtr)src)));
    EXPECT_EQ(fileSize(levelFile(3)), -1);  // created on first use
    CodUint64 h1 = 0, h2 = 0;
    ASSERT_EQ(cvmFileAlloc(src, 4096, 3, &h1), 0);
    ASSERT_EQ(cvmFileAlloc(src, 4096, 3, &h2), 0);
    // A handle holds the offset from bit 16 up and the level from bit 1: offset 0 on level 3 gives
    // 3 << 1 = 6, and offset 4096 gives 4096 * 65536 + 6.
    EXPECT_EQ(h1, 6u);
    EXPECT_EQ(h2, 4096ull * 65536 + 6);
    EXPECT_EQ(getCVMHandleOffset(h2), 4096u);
    // Nothing has been written yet: handing out space is what lengthens the file, here to 2 * 4096
    // bytes.
    EXPECT_EQ(fileSize(levelFile(3)), 8192);
    EXPECT_EQ(stat.fileNum, 1u);
    EXPECT_EQ(stat.fileBytes, 8192u);
    EXPECT_EQ(swap.used, 8192u);
    ASSERT_EQ(cvmFileWrite(src, h2, 10, 5, (CodUint8*)"hello"), 0);
    CodUint8 back[5];
    ASSERT_EQ(cvmFileRead(src, h2, 10, 5, back), 0);
    EXPECT_EQ(std::string((char*)back, 5), "hello");
    EXPECT_EQ(stat.writeCnt, 1u);
    EXPECT_EQ(stat.writeBytes, 5u);
    EXPECT_EQ(stat.readCnt, 1u);
    EXPECT_EQ(stat.readBytes, 5u);
    EXPECT_EQ(obj.calls, 2u);
    EXPECT_EQ(obj.written, 5u);
    EXPECT_EQ(obj.read, 5u);
    // The bytes sit at the handle's offset in the level's file.
    std::string all = readAll(levelFile(3));
    EXPECT_EQ(all.substr(4096 + 10, 5), "hello");

    // Space is not taken back slice by slice. The file keeps its length while one handle of the
    // level is live and is cut to 0 by the last free.
    cvmFileFree(src, h1);
    EXPECT_EQ(fileSize(levelFile(3)), 8192);
    cvmFileFree(src, h2);
    EXPECT_EQ(fileSize(levelFile(3)), 0);
    EXPECT_EQ(stat.fileBytes, 0u);
    EXPECT_EQ(swap.used, 0u);
    ASSERT_EQ(cvmFileAlloc(src, 100, 3, &h1), 0);  // the emptied level starts again at 0
    EXPECT_EQ(h1, 6u);
    cvmFileFree(src, h1);
}

TEST_F(CvmFileTest, RefusalsAndBadLevels)
{
    CodUint64 h = 0;
    swap.limit = 100;
    EXPECT_NE(cvmFileAlloc(src, 101, 1, &h), 0);
    EXPECT_EQ(swap.used, 0u);
    codCleanError();
    swap.limit = ~0ull;
    EXPECT_NE(cvmFileAlloc(src, 10, 4, &h), 0);
    EXPECT_STREQ(codGetErrorMsg(), "internal error: cvm file level 4 out of range");
    // 4 << 1 is a handle made by hand for level 4 at offset 0: reads check the level as allocation
    // does.
    EXPECT_NE(cvmFileRead(src, 4u << 1, 0, 1, (CodUint8*)&h), 0);
    // An existing file under a level's name is not taken over.
    dir.write(levelFile(2).substr(dir.path().size() + 1), "keep");
    EXPECT_NE(cvmFileAlloc(src, 10, 2, &h), 0);
    EXPECT_EQ(readAll(levelFile(2)), "keep");
    // Reading past what was handed out is refused, not filled in.
    ASSERT_EQ(cvmFileAlloc(src, 10, 1, &h), 0);
    CodUint8 buf[20];
    // Bytes 5 to 24 are asked of a slice that has 10.
    EXPECT_NE(cvmFileRead(src, h, 5, 20, buf), 0);
    cvmFileFree(src, h);
    unlink(levelFile(2).c_str());
}

TEST(CvmFileInit, BasePathOf254CharactersIsTooLong)
{
    std::vector<CodUint64> mem(CVM_FILE_SOURCE_SIZE(1));
    auto* src = reinterpret_cast<CVMFileSource*>(mem.data());
    CVMStatTracker tracker{};
    FileName base;
    memset(base, 'a', 254);
    // The name and its terminator take 255 bytes before the source adds a suffix of its own.
    base[254] = '\0';
    EXPECT_NE(cvmFileInit(src, &tracker, 1, &base), 0);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR);
    EXPECT_STREQ(codGetErrorMsg(), "internal error: cvm file path too long");
    codCleanError();
}

TEST_F(CvmFileTest, ReleaseRemovesTheFilesAndWarnsForOneItCannot)
{
    CodUint64 h = 0;
    ASSERT_EQ(cvmFileAlloc(src, 10, 0, &h), 0);
    ASSERT_EQ(cvmFileAlloc(src, 10, 1, &h), 0);
    ASSERT_EQ(stat.fileNum, 2u);
    std::string gone = levelFile(1);
    // With the file already gone the source's own removal fails. That ends in the log only: no
    // error is set and the file count still drops to 0.
    unlink(gone.c_str());
    LogCapture log;
    cvmFileRelease(src);
    EXPECT_EQ(fileSize(levelFile(0)), -1);
    EXPECT_TRUE(log.contains("Failed to remove temp file " + gone));
    EXPECT_EQ(codGetErrorCode(), 0);
    EXPECT_EQ(stat.fileNum, 0u);
}

TEST_F(CvmFileTest, AllocatorSwapsThroughTheFiles)
{
    FakeHeap heap;
    // 16 records of 44 bytes, 1024 bytes of stack and 264 fixed make 1992. The 256 bytes left hold
    // one slice of 200, since 200 + 16 rounds up to 256.
    CodUint64 charge = 16 * 44 + 1024 + 264;
    FakeQuota quota(charge + 256, 128);
    CVMAllocatorConfig cfg{"files", 16, 1024, COD_FALSE, COD_FALSE};
    CVMAllocator* a = nullptr;
    ASSERT_EQ(cvmInitAllocator(&heap.allocator, &quota.quotator, cvmFileDiskSource(src), &cfg, &a), 0);
    CVMPtr p1 = nullptr, p2 = nullptr;
    ASSERT_EQ(cvmAllocVM(a, 200, CVM_PROIRITY_LOW, 2, COD_FALSE, &p1), 0);
    ASSERT_EQ(cvmWrite(a, p1, 0, "first", 5), 0);
    ASSERT_EQ(cvmAllocVM(a, 200, CVM_PROIRITY_MEDIUM, 2, COD_FALSE, &p2), 0);
    EXPECT_FALSE(cvmInMemory(p1));
    EXPECT_EQ(readAll(levelFile(2)).substr(0, 5), "first");
    char back[5];
    ASSERT_EQ(cvmRead(a, p1, 0, back, 5), 0);
    EXPECT_EQ(std::string(back, 5), "first");
    // Goes before the source's release, because freeing the slices gives their space back to it.
    // The level's file is left behind, empty.
    cvmReleaseAllocator(a);
    EXPECT_EQ(fileSize(levelFile(2)), 0);
}

}  // namespace
