// Reader threads over real input files: slices handed out once, blocks, bad and discarded lines
// with their files and limits, unreadable blocks, and the last reader's duties; a sender stand-in
// empties every dispatched slot.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "infra/fresh_process.h"
#include "io/oxi_device.h"
#include "io/qfs/oxi_qfs_client.h"
#include "ldr_logger.h"
#include "ldr_part.h"
#include "ldr_reader.h"
#include "ldr_sender.h"
#include "reader_run_fixture.h"

namespace ldrtest {
namespace {

TEST_F(ReaderRun, EverySliceIsReadOnceWhateverThePolicyAndTheReaderCount)
{
    struct Case {
        LdrSlicePolicy policy;
        CodUint32 readers;
        CodUint32 batchSize;
        bool contended;
    };
    const Case cases[] = {
        {LDR_ALLOC_SLICE_SEQUENCE, 1, 1, false}, {LDR_ALLOC_SLICE_SEQUENCE, 4, 7, false},
        {LDR_ALLOC_SLICE_RANDOM, 8, 7, false},   {LDR_ALLOC_SLICE_RANDOM, 8, 1, true},
        {LDR_ALLOC_SLICE_SEQUENCE, 3, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.readers) + " readers, batch " + std::to_string(c.batchSize));
        load("LOAD DATA INFILE '@/a.csv' INFILE '@/b.csv' INFILE '@/c.csv' INTO TABLE t (a, b)",
             {{"a.csv", numbered(0, 700)}, {"b.csv", numbered(700, 50)}, {"c.csv", numbered(750, 1250)}}, 1024,
             c.policy);
        ASSERT_GT(slices_.size(), 8u);
        run(c.readers, c.batchSize, c.contended ? 40 : 1, c.contended);
        EXPECT_TRUE(readerCtx_.allExited.load());
        EXPECT_FALSE(ldrIsAborted(&px()));
        EXPECT_EQ(total().read, 2000u);
        ASSERT_EQ(loaded_.size(), 2000u);
        for (CodInt32 i = 0; i < 2000; i++) {
            ASSERT_EQ(loaded_[i], i);
        }
        ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
    }
}

// Enclosed fields that hold separators, doubled enclosures and line ends (LF and CR LF), with
// lines ending in CR LF, cut into small slices: every slice edge falls between whole lines, so
// every line is read once and none is split or rejected.
TEST_F(ReaderRun, EnclosedLineEndsAcrossSliceEdgesAreNeitherSplitNorLost)
{
    std::string input;
    for (CodInt32 i = 0; i < 1500; i++) {
        switch (i % 4) {
            case 0: input += std::to_string(i) + ",\"a\nb,\"\"c\"\"\r\n" + std::to_string(i) + "\"\r\n"; break;
            case 1: input += std::to_string(i) + ",\"\n\n,\"\n"; break;
            case 2: input += std::to_string(i) + ",\"\"\"\"\"\"\r\n"; break;
            default: input += std::to_string(i) + ",plain\n"; break;
        }
    }
    for (LdrSlicePolicy policy : {LDR_ALLOC_SLICE_SEQUENCE, LDR_ALLOC_SLICE_RANDOM}) {
        load("LOAD DATA INFILE '@/a.csv' FIELDS CSV WITH EMBEDDED INTO TABLE t (a, b)", {{"a.csv", input}}, 256,
             policy);
        ASSERT_GT(slices_.size(), 20u);
        run(4, 5);
        EXPECT_FALSE(ldrIsAborted(&px())) << px().errMsg;
        LdrRowsCount n = total();
        EXPECT_EQ(n.read, 1500u);
        EXPECT_EQ(n.bad, 0u);
        EXPECT_EQ(n.discard, 0u);
        ASSERT_EQ(loaded_.size(), 1500u);
        for (CodInt32 i = 0; i < 1500; i++) {
            ASSERT_EQ(loaded_[i], i);
        }
        ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
    }
}

TEST_F(ReaderRun, ReadersBeyondTheSlicesEndAtOnce)
{
    load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", numbered(0, 20)}}, 1048576);
    ASSERT_EQ(slices_.size(), 1u);
    run(4, 3);
    EXPECT_EQ(loaded_.size(), 20u);
    CodUint32 busy = 0;
    for (const ZorLdrReader& r : readers_) {
        busy += r.rowCount.read > 0 ? 1 : 0;
        EXPECT_TRUE(r.rowCount.read == 0 || r.rowCount.read == 20);
    }
    EXPECT_EQ(busy, 1u);
}

// One slice and one reader: the lines are taken in file order (with a batch of one row each row
// leaves as it is placed, so the sender sees that order).
TEST_F(ReaderRun, OneSliceOneReaderKeepsTheFileOrder)
{
    std::vector<CodInt32> order;
    std::string input;
    for (CodInt32 i = 0; i < 50; i++) {
        order.push_back((i * 37) % 101);
        input += std::to_string(order.back()) + ",v\n";
    }
    load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", input}}, 1048576);
    ASSERT_EQ(slices_.size(), 1u);
    run(1, 1);
    EXPECT_EQ(arrived_, order);
    ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
}

TEST_F(ReaderRun, BadAndDiscardedLinesGoToTheirFilesWithTheirMessages)
{
    const std::string input = "1,a\nx,b\n,\n2,c\n3,\"open";
    load("LOAD DATA INFILE '@/a.csv' BADFILE '@/a.bad' DISCARDFILE '@/a.dsc' INTO TABLE t (a, b)",
         {{"a.csv", input}}, 1048576);
    run(1, 2);
    closeLogger();
    EXPECT_FALSE(ldrIsAborted(&px())) << px().errMsg;
    EXPECT_EQ(loaded_, (std::vector<CodInt32>{1, 2}));
    LdrRowsCount n = total();
    EXPECT_EQ(n.read, 5u);
    EXPECT_EQ(n.bad, 2u);
    EXPECT_EQ(n.discard, 1u);
    EXPECT_EQ(readAll(path("a.bad")), "x,b\n3,\"open");
    EXPECT_EQ(readAll(path("a.dsc")), ",\n");
    std::string log = readAll(logName_);
    // Offsets in the log count from 1; the unclosed enclosure is 4890's text.
    EXPECT_NE(log.find("offset 5 is rejected by table T because\ntype convert error : not a valid number.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("offset 9 is discarded by table T because\nall columns were null.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("offset 15 is rejected by table T because\ncsv enclose incomplete.\n"), std::string::npos) << log;
}

// Statistics only when asked for: one sample per decoded, placed and dispatched row or slot.
TEST_F(ReaderRun, StatisticsAreTakenOnlyWhenSwitchedOn)
{
    for (bool on : {false, true}) {
        load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", numbered(0, 10)}}, 1048576);
        loader_.execCtx.attr.needStat = on ? COD_TRUE : COD_FALSE;
        run(1, 4);
        ASSERT_EQ(loaded_.size(), 10u);
        const LdrReaderStat* stat = readers_[0].stat;
        ASSERT_EQ(stat != nullptr, on);
        if (on) {
            EXPECT_EQ(stat->decodeRow.count, 10u);
            EXPECT_EQ(stat->waitPart.count, 10u);
            EXPECT_EQ(stat->convertRow.count, 10u);
            EXPECT_EQ(stat->locatePart.count, 0u);
            // Full slots and the last reader's pushes of the ones left with rows: one sample each.
            EXPECT_EQ(stat->enqueue.count, slotsTaken_);
            EXPECT_GE(slotsTaken_, 3u);
            EXPECT_EQ(readers_[0].csvCtx.csvCursor->fetchStat->count, 10u);
        }
        ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
    }
}

TEST_F(ReaderRun, SilentLoadsOnlyCount)
{
    load("LOAD DATA INFILE '@/a.csv' BADFILE '@/a.bad' DISCARDFILE '@/a.dsc' INTO TABLE t (a, b)",
         {{"a.csv", "1,a\nx,b\n,\n"}}, 1048576, LDR_ALLOC_SLICE_SEQUENCE, true);
    run(1, 4);
    EXPECT_EQ(loaded_, (std::vector<CodInt32>{1}));
    EXPECT_EQ(total().bad, 1u);
    EXPECT_EQ(total().discard, 1u);
    EXPECT_FALSE(std::filesystem::exists(path("a.bad")));
    EXPECT_FALSE(std::filesystem::exists(path("a.dsc")));
}

TEST_F(ReaderRun, TheBadLineLimitEndsTheLoadTheDiscardLimitOnlyItsFile)
{
    load("LOAD DATA OPTIONS(ERRORS=1) INFILE '@/a.csv' BADFILE '@/a.bad' INTO TABLE t (a, b)",
         {{"a.csv", "1,a\nx,b\ny,c\n2,d\n"}}, 1048576);
    run(1, 1);
    EXPECT_TRUE(ldrIsAborted(&px()));
    EXPECT_EQ(px().errorCode, 4897);
    EXPECT_STREQ(px().errMsg, "bad rows number exceed limit");
    EXPECT_TRUE(readerCtx_.allExited.load());
    closeLogger();
    // the line that found the limit is kept with the one before it
    EXPECT_EQ(readAll(path("a.bad")), "x,b\ny,c\n");

    ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
    load("LOAD DATA INFILE '@/a.csv' DISCARDFILE '@/a.dsc' DISCARDS 1 INFILE '@/b.csv' INTO TABLE t (a, b)",
         {{"a.csv", "1,a\n,\n,\n2,b\n"}, {"b.csv", "3,c\n"}}, 1048576);
    run(1, 1);
    closeLogger();
    EXPECT_FALSE(ldrIsAborted(&px())) << px().errMsg;
    EXPECT_EQ(loaded_, (std::vector<CodInt32>{1, 3}));
    EXPECT_EQ(readAll(path("a.dsc")), ",\n");
    std::string log = readAll(logName_);
    EXPECT_NE(log.find("Discard lines reach limit - Terminate processing on infile (" + path("a.csv") + ")."),
              std::string::npos)
        << log;
}

// A file cut into many slices and read by one reader: once its discard limit is reached, none of
// its later lines is loaded, not even the first line of each later block.
TEST_F(ReaderRun, NoLineOfAFileIsLoadedAfterItsDiscardLimit)
{
    std::string input = "1,a\n,\n,\n";
    for (CodInt32 i = 2; i < 400; i++) {
        input += std::to_string(i) + ",v\n";
    }
    load("LOAD DATA INFILE '@/a.csv' DISCARDFILE '@/a.dsc' DISCARDS 1 INFILE '@/b.csv' INTO TABLE t (a, b)",
         {{"a.csv", input}, {"b.csv", "1000,c\n"}}, 256);
    ASSERT_GT(slices_.size(), 8u);
    run(1, 4);
    closeLogger();
    EXPECT_FALSE(ldrIsAborted(&px())) << px().errMsg;
    EXPECT_EQ(loaded_, (std::vector<CodInt32>{1, 1000}));
    EXPECT_EQ(total().read, 4u);
    EXPECT_EQ(total().discard, 2u);
    EXPECT_EQ(readAll(path("a.dsc")), ",\n");
}

// Many readers share one file that reaches its discard limit: the one that ends the file and the
// others still fetching its blocks meet on its abort flag (ThreadSanitizer checks the handover).
TEST_F(ReaderRun, ReadersSharingAFileThatReachesItsDiscardLimitAllStop)
{
    std::string input;
    for (int i = 0; i < 600; i++) {
        input += i % 3 == 0 ? ",\n" : std::to_string(i) + ",v\n";
    }
    load("LOAD DATA INFILE '@/a.csv' DISCARDS 5 INFILE '@/b.csv' INTO TABLE t (a, b)",
         {{"a.csv", input}, {"b.csv", numbered(1000, 300)}}, 256, LDR_ALLOC_SLICE_RANDOM);
    ASSERT_GT(slices_.size(), 16u);
    run(8, 3);
    closeLogger();
    EXPECT_FALSE(ldrIsAborted(&px())) << px().errMsg;
    EXPECT_TRUE(readerCtx_.allExited.load());
    EXPECT_TRUE(__atomic_load_n(&loader_.ldrCtx.context->inFileCtrls[0].isAborted, __ATOMIC_ACQUIRE));
    // The other file is loaded whole; of the stopped one, only its good rows, none twice.
    ASSERT_GE(loaded_.size(), 300u);
    EXPECT_LT(loaded_.size(), 700u);
    EXPECT_EQ(std::adjacent_find(loaded_.begin(), loaded_.end()), loaded_.end());
    EXPECT_EQ(std::count_if(loaded_.begin(), loaded_.end(), [](CodInt32 v) { return v >= 1000; }), 300);
    for (CodInt32 v : loaded_) {
        EXPECT_TRUE(v >= 1000 || v % 3 != 0) << v;
    }
    EXPECT_NE(readAll(logName_).find("Discard lines reach limit - Terminate processing on infile (" + path("a.csv") +
                                     ")."),
              std::string::npos);
}

TEST_F(ReaderRun, ABlockThatCannotBeReadEndsTheLoadWithItsOffsetAndFile)
{
    load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", numbered(0, 10)}}, 1048576);
    CsvCtrl* ctrl = &loader_.ldrCtx.context->inFileCtrls[0];
    close(ctrl->fileCtrl.handle);
    // A handle that reads nothing: a directory.
    ctrl->fileCtrl.handle = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    run(2, 4);
    EXPECT_TRUE(ldrIsAborted(&px()));
    EXPECT_EQ(px().errorCode, 4969);
    std::string msg = px().errMsg;
    EXPECT_EQ(msg.rfind("invalid data because ", 0), 0u) << msg;
    EXPECT_NE(msg.find(", offset: 0, file: " + path("a.csv")), std::string::npos) << msg;
    EXPECT_TRUE(loaded_.empty());
}

TEST_F(ReaderRun, AnAbortedLoadStopsTheReadersAndKeepsTheFirstError)
{
    load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", numbered(0, 100)}}, 1048576);
    COD_RAISE(4970, "%s", "first");
    ldrRaiseAbort(&px());
    run(2, 4);
    EXPECT_EQ(px().errorCode, 4970);
    EXPECT_STREQ(px().errMsg, "first");
    EXPECT_TRUE(loaded_.empty());
    EXPECT_TRUE(readerCtx_.allExited.load());
}

// Both slice policies hand out every slice exactly once, then "none" for ever; a load without
// slices gets "none" at once (the random start is never taken modulo 0).
TEST_F(ReaderRun, SliceAllocatorsHandOutEachSliceOnceThenNone)
{
    struct Case {
        LdrSlicePolicy policy;
        CodUint32 slices;
        LdrSliceAllocFunc func;
    };
    const Case cases[] = {
        {LDR_ALLOC_SLICE_SEQUENCE, 0, ldrAllocSliceSequentially},
        {LDR_ALLOC_SLICE_SEQUENCE, 1, ldrAllocSliceSequentially},
        {LDR_ALLOC_SLICE_SEQUENCE, 9, ldrAllocSliceSequentially},
        {LDR_ALLOC_SLICE_RANDOM, 0, ldrAllocSliceRandomly},
        {LDR_ALLOC_SLICE_RANDOM, 1, ldrAllocSliceRandomly},
        {LDR_ALLOC_SLICE_RANDOM, 9, ldrAllocSliceRandomly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.policy) + " over " + std::to_string(c.slices));
        LdrSliceCtx sc{};
        sc.sliceCnt = c.slices;
        ASSERT_EQ(ldrInitCsvAllocCtx(ma(), c.policy, &sc), 0);
        EXPECT_EQ(sc.allocCtx.allocFunc, c.func);
        std::vector<CodUint32> got;
        for (CodUint32 i = 0; i < c.slices; i++) {
            got.push_back(sc.allocCtx.allocFunc(&sc));
        }
        std::sort(got.begin(), got.end());
        for (CodUint32 i = 0; i < c.slices; i++) {
            EXPECT_EQ(got[i], i);
        }
        EXPECT_EQ(sc.allocCtx.allocFunc(&sc), 0xFFFFFFFFu);
        EXPECT_EQ(sc.allocCtx.allocFunc(&sc), 0xFFFFFFFFu);
    }
}

// Reads the first block of a chunk through the stand-in at fake, in this process.
void readAlignedBlock(const std::filesystem::path& fake)
{
    namespace fs = std::filesystem;
    std::string home = fs::temp_directory_path().string() + "/zorldr_qfs_XXXXXX";
    ASSERT_NE(mkdtemp(home.data()), nullptr);
    fs::create_directories(home + "/instance");
    fs::create_directories(home + "/fs");
    std::ofstream(home + "/instance/zorfs.ipc").flush();
    const CodUint32 blockSize = ldrReaderBlockSize(64);
    const std::string line = "0123456789,abcdefghijklmnopqrst\n";
    std::string text;
    while (text.size() < 2 * static_cast<size_t>(blockSize)) {
        text += line;
    }
    std::ofstream(home + "/fs/in.csv", std::ios::binary) << text;
    ASSERT_NE(dlopen(fake.c_str(), RTLD_NOW), nullptr) << dlerror();
    setenv(QFS_HOME_ENV, home.c_str(), 1);
    ASSERT_EQ(qfscInit(), 0) << codGetLastErrorMsg();

    CsvCtrl ctrl = {};
    ctrl.type = CSV_FILE;
    ctrl.fileCtrl.type = DEVICE_QFS;
    ctrl.fileCtrl.mode = IOM_READONLY;
    ctrl.fileCtrl.handle = -1;
    ASSERT_EQ(openDevice(DEVICE_QFS, "+in.csv", IOM_READONLY, &ctrl.fileCtrl.handle), 0) << codGetLastErrorMsg();
    ctrl.fileCtrl.size = static_cast<CodInt64>(text.size());
    ctrl.maxLineSize = 64;
    ctrl.colSplitChar = ',';
    ctrl.colEncloseChar = '"';
    // A chunk that starts on a line that is not on a 512-byte boundary.
    const CodInt64 start = 20 * static_cast<CodInt64>(line.size());
    CsvChunk chunk = {start, start, ctrl.fileCtrl.size};
    ctrl.chunks = &chunk;
    ctrl.chunkCount = 1;

    std::vector<CodUint64> storage(blockSize / sizeof(CodUint64));  // exactly the block
    CsvReader reader = {};
    reader.ctrl = &ctrl;
    reader.chunk = &chunk;
    reader.attachBlock = ldrCsvReaderAttach;
    reader.detachBlock = ldrCsvDetach;
    LdrSliceCtx slices = {};
    LdrCsvCtx csv = {};
    csv.sliceCtx = &slices;
    csv.buffer = reinterpret_cast<CsvBlockHead*>(storage.data());
    csv.bufferSize = blockSize;
    csv.csvReader = &reader;
    reader.ctx = &csv;

    CsvBlockHead* block = nullptr;
    CodBool end = COD_TRUE;
    ASSERT_EQ(ldrCsvCursorAttach(&csv, &block, &end), 0) << codGetLastErrorMsg();
    ASSERT_FALSE(end);
    ASSERT_EQ(block, csv.buffer);
    EXPECT_LE(block->size, blockSize - CSV_BLOCK_HEAD_SIZE);
    EXPECT_EQ(block->dataOffset, static_cast<CodUint32>(start % 512));
    EXPECT_EQ(block->offset, static_cast<CodUint64>(start));
    // Whole lines from the chunk's start, and the chunk goes on right after them.
    const CodUint32 useful = block->size - block->dataOffset;
    EXPECT_EQ(useful % line.size(), 0u);
    EXPECT_EQ(std::string(csvBlockData(block) + block->dataOffset, useful), text.substr(start, useful));
    EXPECT_EQ(chunk.readOffset, start + useful);
    closeDevice(DEVICE_QFS, ctrl.fileCtrl.handle);
    fs::remove_all(home);
}

// A block of the distributed file system is read from a 512-byte boundary and may hold more than
// was wanted: it must still end within the reader's block, whose head takes the first 512 bytes.
TEST(LdrCsvBlocks, AlignedReadsStayWithinTheBlock)
{
    namespace fs = std::filesystem;
    // The stand-in of the file system's interface library, built beside the tests.
    const fs::path fake = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "fakes/qfsi/libqfsi.so";
    if (!fs::exists(fake)) {
        GTEST_SKIP() << "no stand-in library at " << fake;
    }
    IN_FRESH_PROCESS(readAlignedBlock(fake));
}

// A data error names its cause (cut to 511 bytes), the offset and the file under 4969.
TEST(LdrReaderError, ADataErrorNamesItsCauseOffsetAndFile)
{
    struct Case {
        std::string cause;
        CodUint64 offset;
        const char* file;
        std::string causeShown;
    };
    const std::string longCause(700, 'c');
    const Case cases[] = {
        {"line too long", 0, "/in/a.csv", "line too long"},
        {"bad enclosure", 8388609, "b.csv", "bad enclosure"},
        {longCause, 42, "c.csv", longCause.substr(0, 511)},
    };
    for (const Case& c : cases) {
        codCleanError();
        COD_RAISE(4970, "%s", c.cause.c_str());
        ldrResetDataError(c.offset, c.file);
        EXPECT_EQ(codGetErrorCode(), 4969);
        EXPECT_EQ(std::string(codGetLastErrorMsg()), "invalid data because " + c.causeShown +
                                                         ", offset: " + std::to_string(c.offset) + ", file: " + c.file);
    }
    codCleanError();
}

}  // namespace
}  // namespace ldrtest
