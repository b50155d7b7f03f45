// Table queue end to end: an 8 x 8 queue moves rows from every writer port to every reader port,
// with all pairs local on one channel instance, with the ports split over two instances joined by
// the link double in one process, and split over two processes joined over loopback TCP. Every
// row arrives exactly once and whole; a reader's abort ends its writers' sends to it without an
// error; the end of every writer's stream ends every reader.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "infra/channel/chn_remote_fixture.h"
#include "support/stream_baselines.h"
#include "support/tab_queue_rows.h"

namespace {

constexpr CodUint16 kPorts = 8;
constexpr CodUint32 kRowsPerWriter = 20000;
constexpr CodUint16 kAbortingReader = 2;
constexpr CodInt64 kAbortAfterBlocks = 3;
// About 80 blocks per pair: far more than a channel holds in flight, so a writer still has rows
// for the aborting reader when the abort reaches it.
constexpr CodUint32 kBlockRows = 32;

enum class Mode { Local, Threads, Processes };

struct Case {
    const char* name;
    Mode mode;
    bool abort; // reader port 2 aborts after taking a few blocks
};

// After an abort every writer of the node learns of it (bounded: the notice may still travel),
// counts the reader port once and keeps the others working.
std::string checkAbortSeen(tqrows::QueueNode* node)
{
    for (CodUint16 i = 0; i < node->localWriters.count; i++) {
        TabQueueWriter* w = &node->queue.writers[i];
        for (CodUint32 waits = 0; (__atomic_load_n(&w->portStatus->isEofBitmap[0], __ATOMIC_ACQUIRE) &
                                   (1ull << kAbortingReader)) == 0;
             waits++) {
            if (waits > tqrows::kMaxIdleWaits) {
                return "writer " + std::to_string(w->route.wPort) + " never saw the reader's abort";
            }
            tabQueueWaitW(w);
        }
        spinLock(&node->queue.lock, SPINLOCK_TAB_QUEUE);
        CodUint64 bits = w->portStatus->isEofBitmap[0];
        CodUint16 working = w->workingReaderCount;
        spinUnlock(&node->queue.lock);
        if (bits != (1ull << kAbortingReader) || working != kPorts - 1) {
            return "writer " + std::to_string(w->route.wPort) + " abort bits " + std::to_string(bits) + ", " +
                   std::to_string(working) + " readers working";
        }
    }
    return "";
}

// What every node checks of itself after its threads ended.
std::string checkNode(tqrows::QueueNode* node, const tqrows::NodeThreads& run, bool abort, CodUint32 remotePairs)
{
    std::string failed = run.failures(*node, abort ? kAbortingReader : -1);
    if (failed.empty() && abort) {
        failed = checkAbortSeen(node);
    }
    // The reader took 3 of the about 80 blocks each writer has for it: every writer ran into the
    // abort while it still had rows for that port, and then left the port alone.
    for (size_t i = 0; failed.empty() && abort && i < run.writers.size(); i++) {
        if (run.writers[i].abortedSeen != 1) {
            failed = "writer " + std::to_string(node->localWriters.start + i) + " found the aborted port " +
                     std::to_string(run.writers[i].abortedSeen) + " times";
        }
    }
    for (CodUint16 i = 0; failed.empty() && i < node->localReaders.count; i++) {
        const TabQueueReader* r = &node->queue.readers[i];
        bool aborted = abort && r->route.rPort == kAbortingReader;
        if (!aborted && r->workingWriterCount != 0) {
            failed = "reader " + std::to_string(r->route.rPort) + " ended with " +
                     std::to_string(r->workingWriterCount) + " writers working";
        }
    }
    if (failed.empty() && !abort && tqrows::QueueNode::handshakes.load() != remotePairs) {
        failed = std::to_string(tqrows::QueueNode::handshakes.load()) + " handshakes for " +
                 std::to_string(remotePairs) + " remote pairs";
    }
    if (failed.empty() && tqrows::QueueNode::vmChains.load() != 0) {
        failed = "large-object chains seen on blocks that carry none";
    }
    return failed;
}

class TabQueueE2eTest : public ChnRemoteBase, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        ChnRemoteBase::SetUp();
        // 128 channels per node take more than the channel tests' pool.
        mexPoolDestroy(&pool);
        ASSERT_EQ(mexPoolCreate(&pool, 512ull << 20, 8192, "tq"), 0);
        tqrows::QueueNode::handshakes = 0;
        tqrows::QueueNode::vmChains = 0;
    }

    // One node of the two-process run: its threads, its own checks, and its memory back.
    std::string runProcessNode(ChnLinkSide* side, int fd, int ctl, int index, tqrows::Tally* tally, bool abort)
    {
        std::string failed = tqrows::runSocketNode(side, fd, ctl, index, kPorts, &attr, &pool, [&](tqrows::QueueNode* node) {
            tqrows::NodeThreads run;
            run.start(node, kRowsPerWriter, tally, abort ? kAbortingReader : -1, kAbortAfterBlocks, kBlockRows);
            run.join();
            return checkNode(node, run, abort, 16);
        });
        if (failed.empty() && rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL] != 0) {
            failed = "channel memory left after close";
        }
        return failed;
    }

    void runProcesses(tqrows::Tally* tally, bool abort)
    {
        int fds[2];
        ASSERT_TRUE(baseline::tcpPair(fds));
        int ctl[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ctl), 0);
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            close(ctl[0]);
            alarm(120); // a hang ends the child, and with it the parent's reads
            std::string failed = runProcessNode(&b, fds[1], ctl[1], 1, tally, abort);
            CodUint32 len = (CodUint32)failed.size();
            std::vector<CodUint8> counts = tally->bytes();
            bool sent = loopback::writeAll(ctl[1], &len, sizeof(len)) && loopback::writeAll(ctl[1], failed.data(), len) &&
                        loopback::writeAll(ctl[1], counts.data(), counts.size());
            _exit(failed.empty() && sent ? 0 : 1);
        }
        close(fds[1]);
        close(ctl[1]);
        EXPECT_EQ(runProcessNode(&a, fds[0], ctl[0], 0, tally, abort), "");
        CodUint32 len = 0;
        std::string childFailed;
        std::vector<CodUint8> counts((size_t)kPorts * kRowsPerWriter);
        bool got = loopback::readAll(ctl[0], &len, sizeof(len)) && len < 4096;
        if (got) {
            childFailed.resize(len);
            got = loopback::readAll(ctl[0], childFailed.data(), len) &&
                  loopback::readAll(ctl[0], counts.data(), counts.size());
        }
        close(ctl[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(got) << "no report from node 2";
        EXPECT_EQ(childFailed, "") << "node 2";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        tally->merge(counts);
    }
};

TEST_P(TabQueueE2eTest, EveryRowArrivesOnceAndEveryReaderEnds)
{
    const Case& c = GetParam();
    tqrows::Tally tally(kPorts, kRowsPerWriter);
    const CodInt32 aborted = c.abort ? kAbortingReader : -1;
    if (c.mode == Mode::Processes) {
        runProcesses(&tally, c.abort);
        EXPECT_EQ(tally.verify(kPorts, aborted), "");
        return;
    }
    start();
    const bool split = c.mode == Mode::Threads;
    tqrows::QueueNode node0(kPorts, kPorts, split, 0);
    tqrows::QueueNode node1(kPorts, kPorts, split, 1);
    ASSERT_EQ(node0.open(&a.inst, &attr, &pool.base, &pool.base.quotaGroup, split ? &a : nullptr), "");
    if (split) {
        ASSERT_EQ(node1.open(&b.inst, &attr, &pool.base, &pool.base.quotaGroup, &b), "");
    }
    tqrows::NodeThreads run0, run1;
    run0.start(&node0, kRowsPerWriter, &tally, aborted, kAbortAfterBlocks, kBlockRows);
    if (split) {
        run1.start(&node1, kRowsPerWriter, &tally, aborted, kAbortAfterBlocks, kBlockRows);
    }
    run0.join();
    run1.join();
    EXPECT_EQ(tally.verify(kPorts, aborted), "");
    // Both nodes count handshakes into one counter: 4 writers x 4 remote readers each.
    EXPECT_EQ(checkNode(&node0, run0, c.abort, split ? 32 : 0), "");
    if (split) {
        EXPECT_EQ(checkNode(&node1, run1, c.abort, 32), "");
    }
    a.stopDelivery();
    b.stopDelivery();
    EXPECT_TRUE(a.failures().empty());
    EXPECT_TRUE(b.failures().empty());
    node0.close(&pool.base.quotaGroup);
    node1.close(&pool.base.quotaGroup);
    EXPECT_EQ(node0.ma.live, 0);
    EXPECT_EQ(node1.ma.live, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TabQueueE2eTest,
                         ::testing::Values(Case{"LocalPairs", Mode::Local, false},
                                           Case{"LocalPairsReaderAborts", Mode::Local, true},
                                           Case{"TwoInstances", Mode::Threads, false},
                                           Case{"TwoInstancesReaderAborts", Mode::Threads, true},
                                           Case{"TwoProcesses", Mode::Processes, false},
                                           Case{"TwoProcessesReaderAborts", Mode::Processes, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
