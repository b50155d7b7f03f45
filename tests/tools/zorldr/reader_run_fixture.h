// A load over real input files cut into slices, with its load log, run by reader threads into
// partition slots; run() empties every dispatched slot with a sender stand-in.
#ifndef TESTS_TOOLS_ZORLDR_READER_RUN_FIXTURE_H
#define TESTS_TOOLS_ZORLDR_READER_RUN_FIXTURE_H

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

inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The search goes on behind the inserted text, so a replacement that contains the searched string
// is not replaced again. The searched string must not be empty, since that matches everywhere and
// the loop would not end.
inline void replaceAll(std::string& s, const std::string& from, const std::string& to)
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
        // mkdtemp writes the final name over the X characters in place, so the folder name is
        // taken only afterwards.
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    ~ReaderRun() override
    {
        std::error_code ec;
        // The form with an error code reports failure without throwing, which matters in a
        // destructor.
        std::filesystem::remove_all(dir_, ec);
    }
    void TearDown() override
    {
        // The slots go before the base class is torn down, while the column count and batch size
        // they were made with can still be read.
        ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
        RowDecodeTest::TearDown();
    }
    ZorLdrPxInfo& px() { return loader_.pxInfo; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // The load of control (@ for the folder) over the inputs, cut into chunks of about chunkSize
    // bytes, with the load log unless silent.
    void load(std::string control, const std::vector<std::pair<std::string, std::string>>& inputs,
              CodUint32 chunkSize, LdrSlicePolicy policy = LDR_ALLOC_SLICE_SEQUENCE, bool silent = false,
              const std::vector<TableCol>& cols = {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}})
    {
        for (const auto& in : inputs) {
            // The temporary stream closes at the end of the statement, so the whole file is on
            // hand when the load opens it. Binary mode keeps line ends, and thus byte offsets, as
            // given.
            std::ofstream(path(in.first), std::ios::binary) << in.second;
        }
        replaceAll(control, "@", dir_);
        params().mode = LDR_MODE_BASIC;
        setLoad(control, cols);
        loader_.execCtx.attr.isSilent = silent ? COD_TRUE : COD_FALSE;
        loader_.execCtx.attr.csvChunkSize = chunkSize;
        // The same 64 is used for the reader block size and for cutting the chunks below; the
        // three have to agree.
        loader_.execCtx.attr.csvLineSize = 64;
        loader_.execCtx.callback = gLdrCallback;
        std::vector<CodChar> work(ldrReaderBlockSize(64));
        CsvBuffer buffer{static_cast<CodUint32>(work.size()), 0, work.data(), work.data()};
        CodUint32 total = 0;
        LoadContext* context = loader_.ldrCtx.context;
        ASSERT_EQ(loadSetCsvCtrls(context, &buffer, ma(), chunkSize, 64, &total), 0) << error();
        ASSERT_EQ(ldrRegisterExitProc(&loader_.exitCtx, closeSources, context), 0);
        // One slice per chunk, file after file: files of 3 and 2 chunks give (0,0), (0,1), (0,2),
        // (1,0), (1,1), and the total must be 5.
        slices_.clear();
        for (CodUint32 f = 0; f < context->inFileCtrlCnt; f++) {
            for (CodUint16 c = 0; c < context->inFileCtrls[f].chunkCount; c++) {
                slices_.push_back(LoadSlice{static_cast<CodUint16>(f), c, 0});
            }
        }
        ASSERT_EQ(slices_.size(), total);
        LdrSliceCtx& sc = loader_.execCtx.sliceCtx;
        sc.sliceCnt = total;
        // The load keeps a pointer into slices_, so the vector must not grow or be cleared while
        // readers run.
        sc.slices = slices_.data();
        sc.inFileCtrls = context->inFileCtrls;
        ASSERT_EQ(ldrInitCsvAllocCtx(ma(), policy, &sc), 0);
        if (!silent) {
            logName_ = path("load.log");
            // The text only points at the characters of logName_, which is a member and so
            // outlives this call.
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
                // Marking the handle as closed makes a second call harmless: it could otherwise
                // close a descriptor that has been reused.
                context->inFileCtrls[f].fileCtrl.handle = -1;
            }
        }
    }
    // Ends the logger before the fixture is torn down, so that a test can read the finished log.
    // Clearing the pointer makes a second call do nothing.
    void closeLogger()
    {
        if (loader_.logger != nullptr) {
            zorLdrLoggerExit(loader_.logger, 0);
            loader_.logger = nullptr;
        }
    }

    // Slots, the reader context and readers records ready to run; senders as the test sets them.
    void prepareThreads(CodUint32 readers, CodUint32 batchSize, CodUint32 targets = 1, bool partitioned = false)
    {
        // The batch size is set before the slots are created, and TearDown passes the same value
        // when it destroys them.
        loader_.execCtx.attr.batchSize = batchSize;
        ldrSetPartSlotLayout(&px(), targets, readers, partitioned);
        ASSERT_EQ(ldrCreatePartData(&px()), 0);
        ldrInitSenderTaskQueue(&sender_);
        senderCtx_.count = 1;
        senderCtx_.senders = &sender_;
        // The vector gets its full size at once because the reader context and each thread's arg
        // point at its elements, which must not move afterwards.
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
    }
    // Runs readers with one sender stand-in that takes every dispatched slot; the values of
    // column A arrive in loaded_.
    void run(CodUint32 readers, CodUint32 batchSize, CodUint32 targets = 1, bool partitioned = false)
    {
        prepareThreads(readers, batchSize, targets, partitioned);
        loaded_.clear();
        slotsTaken_ = 0;
        // Known only after prepareThreads, which chooses the layout from the targets and
        // partitioned.
        const bool contended = !px().isDedicatedPart;
        std::thread sender([&] {
            for (;;) {
                // Read before the pop, as a slot queued between an empty pop and a later read of
                // the flag would be lost.
                bool done = readerCtx_.allExited.load();
                LdrPartData* s = ldrTaskQueuePop(&sender_.taskQueue);
                if (s == nullptr) {
                    if (done) {
                        return;
                    }
                    std::this_thread::yield();
                    continue;
                }
                slotsTaken_++;
                for (CodUint32 r = 0; r < s->rowCount.load(); r++) {
                    CodInt32 v = 0;
                    // Works only when column A comes first and is a 4-byte integer: row 2 is then
                    // at bytes 8 to 11 of the column, or at the start of its own record.
                    memcpy(&v, contended ? s->tmpRows[r]->buffer : s->colData[0].data + 4 * r, 4);
                    loaded_.push_back(v);
                }
                // Must follow the copying, as it releases the slot to readers that may be waiting
                // for one.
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
        // The arrival order is kept before the sort destroys it.
        arrived_ = loaded_;
        std::sort(loaded_.begin(), loaded_.end());
    }
    // Call it after run() has joined the readers, since their counts are read without a lock.
    // prepareThreads makes new reader records, so the sums cover the latest run only.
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
    // numbered(96, 2) gives the lines "96,v96" and "97,v0": the first column is unique, the second
    // repeats every 97 rows.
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
    std::vector<CodInt32> loaded_;   // sorted
    std::vector<CodInt32> arrived_;  // in the order the sender stand-in took them
    CodUint32 slotsTaken_ = 0;
};

}  // namespace ldrtest

#endif
