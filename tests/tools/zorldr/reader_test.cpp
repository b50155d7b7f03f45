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

#include "ldr_logger.h"
#include "ldr_part.h"
#include "ldr_reader.h"
#include "ldr_sender.h"
#include "row_decode_fixture.h"

namespace ldrtest {
namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
        s.replace(at, from.size(), to);
    }
}

class ReaderRun : public RowDecodeTest {
protected:
    ReaderRun()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zorldr_rd_XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    ~ReaderRun() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void TearDown() override
    {
        ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
        RowDecodeTest::TearDown();
    }
    ZorLdrPxInfo& px() { return loader_.pxInfo; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // The load of control (@ for the folder) over the inputs, cut into chunks of about chunkSize
    // bytes, with the load log unless silent.
    void load(std::string control, const std::vector<std::pair<std::string, std::string>>& inputs,
              CodUint32 chunkSize, LdrSlicePolicy policy = LDR_ALLOC_SLICE_SEQUENCE, bool silent = false)
    {
        for (const auto& in : inputs) {
            std::ofstream(path(in.first), std::ios::binary) << in.second;
        }
        replaceAll(control, "@", dir_);
        params().mode = LDR_MODE_BASIC;
        setLoad(control, {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}});
        loader_.execCtx.attr.isSilent = silent ? COD_TRUE : COD_FALSE;
        loader_.execCtx.attr.csvChunkSize = chunkSize;
        loader_.execCtx.attr.csvLineSize = 64;
        loader_.execCtx.callback = gLdrCallback;
        std::vector<CodChar> work(ldrReaderBlockSize(64));
        CsvBuffer buffer{static_cast<CodUint32>(work.size()), 0, work.data(), work.data()};
        CodUint32 total = 0;
        LoadContext* context = loader_.ldrCtx.context;
        ASSERT_EQ(loadSetCsvCtrls(context, &buffer, ma(), chunkSize, 64, &total), 0) << error();
        ASSERT_EQ(ldrRegisterExitProc(&loader_.exitCtx, closeSources, context), 0);
        slices_.clear();
        for (CodUint32 f = 0; f < context->inFileCtrlCnt; f++) {
            for (CodUint16 c = 0; c < context->inFileCtrls[f].chunkCount; c++) {
                slices_.push_back(LoadSlice{static_cast<CodUint16>(f), c, 0});
            }
        }
        ASSERT_EQ(slices_.size(), total);
        LdrSliceCtx& sc = loader_.sliceCtx;
        sc.sliceCnt = total;
        sc.slices = slices_.data();
        sc.inFileCtrls = context->inFileCtrls;
        ASSERT_EQ(ldrInitCsvAllocCtx(ma(), policy, &sc), 0);
        if (!silent) {
            logName_ = path("load.log");
            CodText name = {logName_.data(), static_cast<CodUint32>(logName_.size()), 0};
            ASSERT_EQ(zorLdrInitLoadLogger(&loader_, &name), 0) << error();
            ASSERT_EQ(ldrRegisterExitProc(&loader_.exitCtx, zorLdrLoggerExit, loader_.logger), 0);
        }
    }
    static void closeSources(CodPointer arg, CodResult)
    {
        auto* context = static_cast<LoadContext*>(arg);
        for (CodUint32 f = 0; f < context->inFileCtrlCnt; f++) {
            if (context->inFileCtrls[f].fileCtrl.handle >= 0) {
                close(context->inFileCtrls[f].fileCtrl.handle);
                context->inFileCtrls[f].fileCtrl.handle = -1;
            }
        }
    }
    void closeLogger()
    {
        if (loader_.logger != nullptr) {
            zorLdrLoggerExit(loader_.logger, 0);
            loader_.logger = nullptr;
        }
    }

    // Runs readers with one sender stand-in that takes every dispatched slot; the values of
    // column A arrive in loaded_.
    void run(CodUint32 readers, CodUint32 batchSize, CodUint32 targets = 1, bool partitioned = false)
    {
        loader_.execCtx.attr.batchSize = batchSize;
        ldrSetPartSlotLayout(&px(), targets, readers, partitioned);
        ASSERT_EQ(ldrCreatePartData(&px()), 0);
        ldrInitSenderTaskQueue(&sender_);
        senderCtx_.count = 1;
        senderCtx_.senders = &sender_;
        readers_ = std::vector<ZorLdrReader>(readers);
        readerCtx_.count = readers;
        readerCtx_.readers = readers_.data();
        readerCtx_.runningCount.store(readers);
        readerCtx_.allExited.store(false);
        px().readerCtx = &readerCtx_;
        px().senderCtx = &senderCtx_;
        for (CodUint32 i = 0; i < readers; i++) {
            ZorLdrReader& r = readers_[i];
            r.id = i;
            r.loader = &loader_;
            r.thread.arg = &r;
            ASSERT_EQ(ldrCreateThreadMemCtx(&loader_, &r.mCtx, &r.chunkMa), 0);
        }
        loaded_.clear();
        const bool contended = !px().isDedicatedPart;
        std::thread sender([&] {
            for (;;) {
                bool done = readerCtx_.allExited.load();
                LdrPartData* s = ldrTaskQueuePop(&sender_.taskQueue);
                if (s == nullptr) {
                    if (done) {
                        return;
                    }
                    std::this_thread::yield();
                    continue;
                }
                for (CodUint32 r = 0; r < s->rowCount.load(); r++) {
                    CodInt32 v = 0;
                    memcpy(&v, contended ? s->tmpRows[r]->buffer : s->colData[0].data + 4 * r, 4);
                    loaded_.push_back(v);
                }
                ldrEmptyPartData(s, info_.bindParamCnt);
            }
        });
        std::vector<std::thread> threads;
        for (ZorLdrReader& r : readers_) {
            threads.emplace_back([&r] { ldrReaderThreadProc(&r.thread); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        sender.join();
        std::sort(loaded_.begin(), loaded_.end());
    }
    LdrRowsCount total() const
    {
        LdrRowsCount sum{};
        for (const ZorLdrReader& r : readers_) {
            sum.read += r.rowCount.read;
            sum.bad += r.rowCount.bad;
            sum.discard += r.rowCount.discard;
        }
        return sum;
    }
    static std::string numbered(CodInt32 from, CodInt32 count)
    {
        std::string text;
        for (CodInt32 i = from; i < from + count; i++) {
            text += std::to_string(i) + ",v" + std::to_string(i % 97) + "\n";
        }
        return text;
    }

    std::string dir_;
    std::string logName_;
    std::vector<LoadSlice> slices_;
    std::vector<ZorLdrReader> readers_;
    LdrReaderCtx readerCtx_{};
    ZorLdrSender sender_{};
    LdrSenderCtx senderCtx_{};
    std::vector<CodInt32> loaded_;
};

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
    EXPECT_EQ(readAll(path("a.bad")), "x,b\n");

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

}  // namespace
}  // namespace ldrtest
