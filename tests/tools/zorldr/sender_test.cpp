// Sender threads: task queues, and readers and senders together against zortestd: every line
// loaded once, surplus senders leaving on their time-out while the last one drains, commits per
// COMMIT_ROWS, and what an abort leaves committed in a plain and in a bulk load.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ldr_conn.h"
#include "ldr_insert.h"
#include "reader_run_fixture.h"
#include "support/zortestd_fixture.h"

namespace ldrtest {
namespace {

TEST(LdrTaskQueue, SlotsComeOutInOrderAndAnEmptyQueueIsSeenWithoutItsLock)
{
    ZorLdrSender sender{};
    ldrInitSenderTaskQueue(&sender);
    EXPECT_EQ(ldrTaskQueuePop(&sender.taskQueue), nullptr);
    LdrPartData a{};
    LdrPartData b{};
    ldrTaskQueuePush(&sender.taskQueue, &a);
    ldrTaskQueuePush(&sender.taskQueue, &b);
    EXPECT_EQ(sender.taskQueue.count.load(), 2);
    // Held lock, empty queue: the pop must not wait for it.
    EXPECT_EQ(ldrTaskQueuePop(&sender.taskQueue), &a);
    EXPECT_EQ(ldrTaskQueuePop(&sender.taskQueue), &b);
    sender.taskQueue.lock = 1;
    EXPECT_EQ(ldrTaskQueuePop(&sender.taskQueue), nullptr);
    sender.taskQueue.lock = 0;
}

class LoadThreads : public ReaderRun {
protected:
    void TearDown() override
    {
        if (admin_.conn != nullptr) {
            ldrDisconnect(&admin_, COD_TRUE);
            admin_ = ZorLdrHandle{};
        }
        ReaderRun::TearDown();
    }
    // The table made afresh over an administrative connection of the load's login.
    void table(const std::string& name, const std::string& ddl)
    {
        url_ = "127.0.0.1:" + std::to_string(sharedTestServer().port());
        params().url = CodText{url_.data(), static_cast<CodUint32>(url_.size()), 0};
        params().user = CodText{const_cast<CodChar*>("DEMO"), 4, 0};
        params().passwd = CodText{const_cast<CodChar*>("demo"), 4, 0};
        table_ = "DEMO." + name;
        info_.userTable = CodText{table_.data(), static_cast<CodUint32>(table_.size()), 0};
        loader_.execCtx.tableInfo = info_;
        ldrSetInsertFuncs(&loader_.execCtx);
        loader_.instance.nodeCount = 1;
        ASSERT_EQ(ldrInitParamNodeConnect(&params(), ma(), &admin_), 0) << error();
        exec("DROP TABLE IF EXISTS " + name);
        exec(ddl);
    }
    void exec(const std::string& text)
    {
        ASSERT_EQ(qacDirectExecute(admin_.stmt, text.c_str(), static_cast<QacInt32>(text.size())), 0)
            << text << ": " << error();
    }
    std::string count(const std::string& name)
    {
        std::string q = "SELECT COUNT(*), COUNT(DISTINCT A) FROM " + name;
        EXPECT_EQ(qacDirectExecute(admin_.stmt, q.c_str(), static_cast<QacInt32>(q.size())), 0) << error();
        CodInt64 n = 0;
        CodInt64 d = 0;
        EXPECT_EQ(qacBindColumn(admin_.stmt, 0, QAC_SQLT_BIGINT, &n, 8, nullptr), 0);
        EXPECT_EQ(qacBindColumn(admin_.stmt, 1, QAC_SQLT_BIGINT, &d, 8, nullptr), 0);
        QacUint32 rows = 0;
        EXPECT_EQ(qacFetch(admin_.stmt, &rows), 0) << error();
        return std::to_string(n) + "/" + std::to_string(d);
    }
    // Readers and senders of the prepared load, all run to their end.
    // With readersLate, the readers start only once every sender but the last has left.
    void runAll(CodUint32 readers, CodUint32 senders, CodUint32 batchSize, CodUint32 targets = 1,
                bool partitioned = false, bool readersLate = false)
    {
        prepareThreads(readers, batchSize, targets, partitioned);
        makeSenders(senders);
        std::vector<std::thread> threads;
        for (ZorLdrSender& s : senders_) {
            threads.emplace_back([&s] { ldrSenderThreadProc(&s.thread); });
        }
        while (readersLate && senderCtx_.runningCount.load() > 1) {
            std::this_thread::yield();
        }
        for (ZorLdrReader& r : readers_) {
            threads.emplace_back([&r] { ldrReaderThreadProc(&r.thread); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    }
    void makeSenders(CodUint32 senders)
    {
        senders_ = std::vector<ZorLdrSender>(senders);
        senderCtx_.count = senders;
        senderCtx_.senders = senders_.data();
        senderCtx_.runningCount.store(senders);
        senderCtx_.allExited.store(false);
        for (CodUint32 i = 0; i < senders; i++) {
            ZorLdrSender& s = senders_[i];
            s.id = i;
            s.loader = &loader_;
            s.thread.arg = &s;
            ldrInitSenderTaskQueue(&s);
            ASSERT_EQ(ldrCreateThreadMemCtx(&loader_, &s.mCtx, &s.chunkMa), 0);
        }
    }
    CodUint64 committed() const
    {
        CodUint64 n = 0;
        for (const ZorLdrSender& s : senders_) {
            for (CodUint32 i = 0; i < s.ldrEnv.nodeCount; i++) {
                n += s.ldrEnv.handles[i].stat.committedRows;
            }
        }
        return n;
    }

    ZorLdrHandle admin_{};
    std::vector<ZorLdrSender> senders_;
    std::string url_, table_;
};

TEST_F(LoadThreads, ReadersAndSendersLoadEveryLineOnce)
{
    struct Case {
        CodUint32 readers;
        CodUint32 senders;
        CodUint32 batchSize;
        bool contended;
    };
    const Case cases[] = {{1, 1, 1, false}, {4, 3, 7, false}, {8, 8, 7, true}, {3, 2, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.readers) + " readers, " + std::to_string(c.senders) + " senders, batch " +
                     std::to_string(c.batchSize));
        load("LOAD DATA INFILE '@/a.csv' INFILE '@/b.csv' INTO TABLE t (a, b)",
             {{"a.csv", numbered(0, 300)}, {"b.csv", numbered(300, 200)}}, 1024);
        // The server lets one writer at a time hold its transaction: every batch commits.
        loader_.execCtx.attr.commitRows = 1;
        table("LDR_SND1", "CREATE TABLE LDR_SND1(A INTEGER NOT NULL UNIQUE, B VARCHAR(10))");
        runAll(c.readers, c.senders, c.batchSize, c.contended ? 40 : 1, c.contended);
        EXPECT_FALSE(ldrIsAborted(&px())) << px().errMsg;
        EXPECT_TRUE(senderCtx_.allExited.load());
        EXPECT_EQ(count("LDR_SND1"), "500/500");
        EXPECT_EQ(committed(), 500u);
        ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
    }
}

// Without a time-out no sender leaves while the readers run: each serves its own share of the
// round-robin slots on its own connection.
TEST_F(LoadThreads, WithoutATimeOutEverySenderServesItsOwnQueue)
{
    load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", numbered(0, 300)}}, 1048576);
    loader_.execCtx.attr.commitRows = 1;
    loader_.execCtx.attr.senderTimeout = 0;
    table("LDR_SND4", "CREATE TABLE LDR_SND4(A INTEGER, B VARCHAR(10))");
    runAll(1, 3, 7);
    EXPECT_FALSE(ldrIsAborted(&px())) << px().errMsg;
    EXPECT_EQ(count("LDR_SND4"), "300/300");
    for (const ZorLdrSender& s : senders_) {
        EXPECT_GE(s.ldrEnv.handles[0].stat.committedRows, 7u * (300 / 7 / 3)) << "sender " << s.id;
    }
    ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
}

// No input: no slot ever comes, and every sender leaves once the readers have.
TEST_F(LoadThreads, WithoutInputEverySenderLeavesWithTheReaders)
{
    load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", ""}}, 1048576);
    loader_.execCtx.attr.senderTimeout = 0;
    table("LDR_SND5", "CREATE TABLE LDR_SND5(A INTEGER, B VARCHAR(10))");
    runAll(2, 3, 7);
    EXPECT_FALSE(ldrIsAborted(&px())) << px().errMsg;
    EXPECT_TRUE(readerCtx_.allExited.load());
    EXPECT_TRUE(senderCtx_.allExited.load());
    EXPECT_EQ(senderCtx_.runningCount.load(), 0u);
    EXPECT_EQ(count("LDR_SND5"), "0/0");
    EXPECT_EQ(committed(), 0u);
    ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
}

// A sender whose time-out passes leaves (with its rows committed); the last one drains every queue.
TEST_F(LoadThreads, SendersThatTimeOutLeaveTheRestToTheLastSender)
{
    load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", numbered(0, 200)}}, 1048576);
    loader_.execCtx.attr.commitRows = 1;
    loader_.execCtx.attr.senderTimeout = 1;
    table("LDR_SND2", "CREATE TABLE LDR_SND2(A INTEGER, B VARCHAR(10))");
    runAll(1, 4, 3, 1, false, true);
    EXPECT_FALSE(ldrIsAborted(&px())) << px().errMsg;
    // Slots pushed to the queues of senders that had left were sent all the same.
    EXPECT_EQ(count("LDR_SND2"), "200/200");
    EXPECT_EQ(committed(), 200u);
}

// A refused row beyond ERRORS aborts the load: a plain load keeps what was committed by the
// senders' end, a bulk load nothing.
TEST_F(LoadThreads, AnAbortKeepsCommittedRowsOnlyOutsideABulkLoad)
{
    for (bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk" : "plain");
        std::string input = numbered(0, 10) + "3,again\n" + numbered(10, 10);
        load("LOAD DATA OPTIONS(ERRORS=0) INFILE '@/a.csv' BADFILE '@/a.bad' INTO TABLE t (a, b)",
             {{"a.csv", input}}, 1048576);
        loader_.execCtx.attr.commitRows = 1000;
        loader_.execCtx.attr.isBulkLoad = bulk ? COD_TRUE : COD_FALSE;
        table("LDR_SND3", "CREATE TABLE LDR_SND3(A INTEGER NOT NULL UNIQUE, B VARCHAR(10))");
        runAll(1, 1, 11);
        EXPECT_TRUE(ldrIsAborted(&px()));
        EXPECT_EQ(px().errorCode, 4897);
        EXPECT_STREQ(px().errMsg, "bad rows number exceed limit");
        EXPECT_EQ(count("LDR_SND3"), bulk ? "0/0" : "10/10");
        ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
    }
}

// An abort that comes while the last sender drains the queues for readers still at work ends
// that sender like any abort: a plain load keeps the rows it inserted, a bulk load commits none.
TEST_F(LoadThreads, AnAbortWhileTheLastSenderDrainsCommitsOnlyOutsideABulkLoad)
{
    for (bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk" : "plain");
        px().isAborted.store(false);
        load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", numbered(0, 20)}}, 1048576);
        loader_.execCtx.attr.commitRows = 1000;
        loader_.execCtx.attr.senderTimeout = 1;
        loader_.execCtx.attr.isBulkLoad = bulk ? COD_TRUE : COD_FALSE;
        table("LDR_SND6", "CREATE TABLE LDR_SND6(A INTEGER, B VARCHAR(10))");
        // The reader runs first and leaves its one slot in the sender's queue; it is then shown
        // as still at work, so that the sender, its queue served and its time-out passed, drains.
        prepareThreads(1, 50);
        makeSenders(1);
        std::thread reader([this] { ldrReaderThreadProc(&readers_[0].thread); });
        reader.join();
        ASSERT_FALSE(ldrIsAborted(&px())) << px().errMsg;
        ASSERT_EQ(senders_[0].taskQueue.count.load(), 1);
        readerCtx_.allExited.store(false);
        std::thread sender([this] { ldrSenderThreadProc(&senders_[0].thread); });
        while (__atomic_load_n(&senderCtx_.lock, __ATOMIC_ACQUIRE) == 0) {
            std::this_thread::yield();
        }
        ldrRaiseAbort(&px());
        sender.join();
        EXPECT_TRUE(senderCtx_.allExited.load());
        EXPECT_EQ(senderCtx_.runningCount.load(), 0u);
        EXPECT_EQ(count("LDR_SND6"), bulk ? "0/0" : "20/20");
        EXPECT_EQ(committed(), bulk ? 0u : 20u);
        ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
    }
}

// A sender whose statement cannot be prepared ends before it takes a slot, leaves the running
// count and stops the load with the server's error.
TEST_F(LoadThreads, ASenderThatCannotPrepareTakesNoSlotAndAbortsTheLoad)
{
    load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", numbered(0, 5)}}, 1048576);
    table("LDR_SND7", "CREATE TABLE LDR_SND7(A INTEGER, B VARCHAR(10))");
    exec("DROP TABLE LDR_SND7");
    prepareThreads(1, 50);
    makeSenders(1);
    std::thread reader([this] { ldrReaderThreadProc(&readers_[0].thread); });
    reader.join();
    ASSERT_EQ(senders_[0].taskQueue.count.load(), 1);
    std::thread sender([this] { ldrSenderThreadProc(&senders_[0].thread); });
    sender.join();
    EXPECT_TRUE(ldrIsAborted(&px()));
    EXPECT_EQ(px().errorCode, 2012) << px().errMsg;
    EXPECT_EQ(senders_[0].taskQueue.count.load(), 1);
    EXPECT_EQ(senderCtx_.runningCount.load(), 0u);
    EXPECT_TRUE(senderCtx_.allExited.load());
    EXPECT_EQ(senders_[0].ldrEnv.handles[0].conn, nullptr);
    ldrDestroyPartData(&px(), info_.bindParamCnt, attr().batchSize);
}

}  // namespace
}  // namespace ldrtest
