// The thread starter, the status machine, cooperative stops, the manager's node lists, and the
// process and thread queries.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/log_capture.h"
#include "string/oxi_charset.h"
#include "thread/oxi_thread.h"
#include "utils/oxi_timer.h"

namespace {

// Shared between a test and the threads it starts.
struct Gate {
    // Opening it lets every thread parked in gatedEntry return; until then they stay alive and
    // keep their nodes on the manager's run list.
    std::atomic<bool> open{false};
    // Raised after the recording is done, so with a single thread a nonzero count means kernelName
    // and stackSize are ready to read.
    std::atomic<int> running{0};
    std::atomic<int> done{0};  // the last touch of the gate by a thread
    std::atomic<bool> recorded{false};  // only the first thread writes the two fields below
    char kernelName[COD_THREAD_NAME_SIZE] = {};
    size_t stackSize = 0;
};

// There is no timeout: a flag that is never set hangs the test instead of failing it.
void waitUntil(const std::atomic<bool>& flag)
{
    while (!flag.load()) {
        usleep(200);
    }
}

// Runs until the gate opens, after recording its kernel name and stack size.
void gatedEntry(CodThread* thread)
{
    auto* gate = static_cast<Gate*>(thread->arg);
    // exchange hands back the old value, so exactly one of several threads sharing the gate sees
    // false and writes the plain fields; the others skip them and no lock is needed.
    if (!gate->recorded.exchange(true)) {
        codGetThreadName(gate->kernelName, sizeof(gate->kernelName));
        pthread_attr_t attr;
        // Asks for the attributes the running thread really has, not those requested at the start.
        // If the call fails, stackSize stays 0 and the test's lower bound reports it.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &gate->stackSize);
            pthread_attr_destroy(&attr);
        }
    }
    // Must come after the recording above: the atomic increment is what publishes those plain
    // fields to the test that polls running.
    gate->running++;
    waitUntil(gate->open);
    // The gate lives on the test's stack. A test that cannot join its thread waits for this count
    // before it lets the gate go.
    gate->done++;
}

// Polls the stop flag, as every long-running entry does.
void loopUntilStopped(CodThread* thread)
{
    // The one millisecond sleep keeps the loop from spinning and bounds how long a stop has to
    // wait for the entry to notice.
    while (!codIsThreadStopped(thread)) {
        codThreadSleep(thread, 1);
    }
}

// For tests that look at the record's states and not at the entry's work; the thread ends by
// itself without being told to stop.
void returnAtOnce(CodThread*) {}

class ThreadTest : public CleanErrorTest {};

TEST_F(ThreadTest, InitFillsTheRecord)
{
    CodThread t;
    // Fills the record with a nonzero pattern, so a field that codInitThread leaves alone shows up
    // as garbage in the checks below.
    memset(&t, 0x5a, sizeof(t));
    int marker = 0;
    codInitThread(nullptr, &t, returnAtOnce, COD_THREAD_STACK_SIZE, &marker, "INIT");
    EXPECT_EQ(t.status, COD_THREAD_STATUS_INIT);
    // A record that has not been started already counts as stopped; a successful start clears this
    // flag.
    EXPECT_TRUE(t.closed);
    // pthread_t has no null value of its own, so all bits set stands for "no thread yet".
    EXPECT_EQ(t.handle, static_cast<pthread_t>(-1));
    EXPECT_EQ(t.node, nullptr);
    EXPECT_EQ(t.manager, nullptr);
    EXPECT_EQ(t.stackSize, COD_THREAD_STACK_SIZE);
    EXPECT_EQ(t.arg, &marker);
    EXPECT_STREQ(t.name, "INIT");
}

TEST_F(ThreadTest, LongNameIsCutTo15AndStackIsTheCallers)
{
    CodThreadManager manager;
    ASSERT_EQ(codInitThreadManager(&manager), 0);
    Gate gate;
    CodThread t;
    // The name has 20 letters. Linux keeps 16 bytes for a thread name, NUL included, so the
    // letters A to O remain, both in the kernel and in the node.
    codInitThread(&manager, &t, gatedEntry, COD_THREAD_STACK_SIZE, &gate, "ABCDEFGHIJKLMNOPQRST");
    ASSERT_EQ(codStartThread(&t), 0);
    // Once running is nonzero the thread has finished recording, so the gate's plain fields can be
    // read below without a race.
    while (gate.running.load() == 0) {
        usleep(200);
    }
    EXPECT_STREQ(gate.kernelName, "ABCDEFGHIJKLMNO");
    ASSERT_NE(t.node, nullptr);
    EXPECT_STREQ(t.node->name, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(t.node->threadListType, COD_THREAD_JOIN_LIST);
    EXPECT_EQ(t.node->id, t.id);
    EXPECT_EQ(t.node->stackSize, COD_THREAD_STACK_SIZE);
    EXPECT_EQ(t.node->startTime, t.startTime);
    // A lower bound and not an equality, as the system may give a thread somewhat more stack than
    // was asked for.
    EXPECT_GE(gate.stackSize, COD_THREAD_STACK_SIZE);
#if !defined(__SANITIZE_THREAD__)  // ThreadSanitizer enlarges every stack
    // The upper bound shows that the requested size was really used: a thread on some much larger
    // default stack would pass the lower bound too.
    EXPECT_LT(gate.stackSize, 2 * COD_THREAD_STACK_SIZE);
#endif
    EXPECT_EQ(t.status, COD_THREAD_STATUS_RUNNING);
    EXPECT_EQ(manager.runLists[COD_THREAD_RUN_JOINNABLE].count, 1u);
    // The first block supplies all the nodes so far, and this one thread holds one of them.
    EXPECT_EQ(manager.freeList.count, COD_THREAD_NODES_PER_BLOCK - 1);

    // The gate must open before the stop: gatedEntry does not look at the stop flag, so the join
    // inside codStopThread would otherwise wait forever.
    gate.open = true;
    codStopThread(&t);
    EXPECT_EQ(t.status, COD_THREAD_STATUS_JOINED);
    // Joining gives the node back to the free list, and the record drops its pointer so that it
    // cannot reach a node which another thread may take next.
    EXPECT_EQ(t.node, nullptr);
    EXPECT_EQ(manager.runLists[COD_THREAD_RUN_JOINNABLE].count, 0u);
    EXPECT_EQ(manager.freeList.count, COD_THREAD_NODES_PER_BLOCK);
    codCloseThreadManager(&manager);
    codDestroyThreadManager(&manager);
}

TEST_F(ThreadTest, StatusMachineOfAJoinableThread)
{
    CodThread t;
    codInitThread(nullptr, &t, returnAtOnce, COD_THREAD_STACK_SIZE, nullptr, "ONCE");
    codStopThread(&t);  // never started: nothing
    EXPECT_EQ(t.status, COD_THREAD_STATUS_INIT);

    ASSERT_EQ(codStartThread(&t), 0);
    // The flag tells of a request to stop, not of the entry's end: it is false here even if
    // returnAtOnce has already returned.
    EXPECT_FALSE(codIsThreadStopped(&t));
    // The new thread writes the status itself, so it is read with an atomic load. EXITED is
    // reached without any stop, once the entry has returned.
    while (__atomic_load_n(&t.status, __ATOMIC_ACQUIRE) != COD_THREAD_STATUS_EXITED) {
        usleep(200);
    }
    EXPECT_NE(t.id, 0u);
    // An exited thread is still to be joined: starting it again is refused.
    EXPECT_EQ(codStartThread(&t), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: thread status unexpected");
    // For an exited thread the stop has nothing left to wait for but the join, which takes the
    // record from EXITED to JOINED.
    codStopThread(&t);
    EXPECT_EQ(t.status, COD_THREAD_STATUS_JOINED);
    EXPECT_TRUE(codIsThreadStopped(&t));

    // A joined record may be started again.
    ASSERT_EQ(codStartThread(&t), 0);
    // The second run may still be in its entry or already over at this point; both ways must end
    // in JOINED.
    codStopThread(&t);
    EXPECT_EQ(t.status, COD_THREAD_STATUS_JOINED);
}

TEST_F(ThreadTest, StartingARunningThreadFails)
{
    CodThread t;
    codInitThread(nullptr, &t, loopUntilStopped, COD_THREAD_STACK_SIZE, nullptr, "RUNNER");
    ASSERT_EQ(codStartThread(&t), 0);
    // Waits for RUNNING so that the refusal below is tested against that state and not against one
    // the thread passes through while starting.
    while (__atomic_load_n(&t.status, __ATOMIC_ACQUIRE) != COD_THREAD_STATUS_RUNNING) {
        usleep(200);
    }
    EXPECT_EQ(codStartThread(&t), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: thread status unexpected");
    // The refused second start must not have harmed the first thread: it can still be stopped and
    // joined as usual.
    codStopThread(&t);
    EXPECT_EQ(t.status, COD_THREAD_STATUS_JOINED);
}

TEST_F(ThreadTest, ThreadWithoutEntryIsRefused)
{
    CodThread t;
    codInitThread(nullptr, &t, nullptr, COD_THREAD_STACK_SIZE, nullptr, "NONE");
    EXPECT_EQ(codStartThread(&t), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: thread status unexpected");
    // A start refused by the checks leaves the status at INIT, unlike a failed thread creation,
    // which sets FAILURE.
    EXPECT_EQ(t.status, COD_THREAD_STATUS_INIT);
}

TEST_F(ThreadTest, ClosedManagerRefusesNewThreads)
{
    CodThreadManager manager;
    ASSERT_EQ(codInitThreadManager(&manager), 0);
    codCloseThreadManager(&manager);
    CodThread t;
    codInitThread(&manager, &t, returnAtOnce, COD_THREAD_STACK_SIZE, nullptr, "LATE");
    EXPECT_EQ(codStartThread(&t), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: thread manager closed");
    EXPECT_EQ(t.status, COD_THREAD_STATUS_INIT);
    EXPECT_TRUE(t.closed);
    // The full count shows that the refused start has not kept a node from the free list.
    EXPECT_EQ(manager.freeList.count, COD_THREAD_NODES_PER_BLOCK);
    codDestroyThreadManager(&manager);
}

TEST_F(ThreadTest, CreationFailureGivesTheNodeBack)
{
    CodThreadManager manager;
    ASSERT_EQ(codInitThreadManager(&manager), 0);
    CodThread t;
    // A stack below the system's minimum cannot be given to a thread.
    codInitThread(&manager, &t, returnAtOnce, 1, nullptr, "TINY");
    EXPECT_EQ(codStartThread(&t), -1);
    // EINVAL is what the pthread library reports for a stack size under its minimum. The text
    // comes from codSysErrDesc, so the test does not depend on the system's wording.
    std::string expected = std::string("failed to create thread TINY, ") + codSysErrDesc(EINVAL);
    expectError(ERR_CMM_CREATE_THREAD, expected.c_str());
    EXPECT_EQ(t.status, COD_THREAD_STATUS_FAILURE);
    EXPECT_TRUE(t.closed);
    EXPECT_EQ(t.node, nullptr);
    // By the time creation fails the start has already taken a node, so both lists are checked:
    // off the run list and back on the free list.
    EXPECT_EQ(manager.runLists[COD_THREAD_RUN_JOINNABLE].count, 0u);
    EXPECT_EQ(manager.freeList.count, COD_THREAD_NODES_PER_BLOCK);
    codStopThread(&t);  // FAILURE: nothing
    EXPECT_EQ(t.status, COD_THREAD_STATUS_FAILURE);

    // A failed record may be started again once its stack is sound.
    t.stackSize = COD_THREAD_STACK_SIZE;
    ASSERT_EQ(codStartThread(&t), 0);
    codStopThread(&t);
    codCloseThreadManager(&manager);
    codDestroyThreadManager(&manager);
}

TEST_F(ThreadTest, The129thThreadTakesASecondBlock)
{
    CodThreadManager manager;
    ASSERT_EQ(codInitThreadManager(&manager), 0);
    Gate gate;
    // One thread more than a block has nodes, so that the last start finds the free list empty.
    // With 128 nodes in a block this makes 129 threads.
    constexpr int kThreads = COD_THREAD_NODES_PER_BLOCK + 1;
    std::vector<CodThread> threads(kThreads);
    for (int i = 0; i < kThreads; i++) {
        codInitThread(&manager, &threads[i], gatedEntry, COD_THREAD_STACK_SIZE, &gate, "MANY");
        ASSERT_EQ(codStartThread(&threads[i]), 0) << i;
        // Indexes below the block size are served by the first block. Only the last start may add
        // a second one, and a block added too early would be caught at its index.
        EXPECT_EQ(manager.nodeGroups.count, i < static_cast<int>(COD_THREAD_NODES_PER_BLOCK) ? 1u : 2u);
    }
    EXPECT_EQ(manager.runLists[COD_THREAD_RUN_JOINNABLE].count, static_cast<CodUint32>(kThreads));
    // With blocks of 128 nodes: 256 in all, 129 in use, 127 free.
    EXPECT_EQ(manager.freeList.count, 2 * COD_THREAD_NODES_PER_BLOCK - kThreads);
    // One store frees all the threads together; the stops below then join them one by one.
    gate.open = true;
    for (auto& t : threads) {
        codStopThread(&t);
    }
    // Blocks are kept once they are allocated: the free list ends with the nodes of both, not just
    // of the first.
    EXPECT_EQ(manager.freeList.count, 2 * COD_THREAD_NODES_PER_BLOCK);
    codCloseThreadManager(&manager);
    codDestroyThreadManager(&manager);
}

TEST_F(ThreadTest, DetachedThreadsAreJoinedByTheManager)
{
    CodThreadManager manager;
    ASSERT_EQ(codInitThreadManager(&manager), 0);
    // With no finished thread waiting the call returns 0 at once instead of blocking.
    EXPECT_EQ(codJoinDetachedThread(&manager), 0u);
    Gate gate;
    constexpr int kThreads = 5;
    CodThread threads[kThreads];
    for (auto& t : threads) {
        codInitThread(&manager, &t, gatedEntry, COD_THREAD_STACK_SIZE, &gate, "DETACHED");
        ASSERT_EQ(codStartThreadByType(&t, COD_THREAD_RUN_DETACHED), 0);
    }
    // All five entries must be running before the statuses are compared, as a thread that is still
    // starting could show another state.
    while (gate.running.load() < kThreads) {
        usleep(200);
    }
    for (auto& t : threads) {
        EXPECT_EQ(t.status, COD_THREAD_STATUS_DETACHED);
        EXPECT_EQ(t.node->threadListType, COD_THREAD_DETACHED_LIST);
    }
    EXPECT_EQ(manager.runLists[COD_THREAD_RUN_DETACHED].count, static_cast<CodUint32>(kThreads));
    {
        // Stopping a detached thread is refused with a warning.
        LogCapture log;
        // The gate is still closed, so a stop that tried to join this thread would hang here
        // rather than return.
        codStopThread(&threads[0]);
        EXPECT_TRUE(log.contains("[INTERVAL] thread status unexpected when stop thread: 5"));
        EXPECT_EQ(threads[0].status, COD_THREAD_STATUS_DETACHED);
    }
    gate.open = true;
    // Each finishing thread moves its own node from the run list to toDetachList. The relaxed load
    // is enough for polling the count, but it orders nothing else.
    while (__atomic_load_n(&manager.toDetachList.count, __ATOMIC_RELAXED) < static_cast<CodUint32>(kThreads)) {
        usleep(200);
    }
    // The lists move under the manager's lock: taking it orders the reads below after those moves.
    spinLock(&manager.lock, SPINLOCK_OTHERS);
    spinUnlock(&manager.lock);
    EXPECT_EQ(manager.runLists[COD_THREAD_RUN_DETACHED].count, 0u);
    // Five nodes wait on toDetachList, so the call joins and reports five, and the nodes go back
    // to the free list.
    EXPECT_EQ(codJoinDetachedThread(&manager), static_cast<CodUint32>(kThreads));
    EXPECT_EQ(manager.toDetachList.count, 0u);
    EXPECT_EQ(manager.freeList.count, COD_THREAD_NODES_PER_BLOCK);
    for (auto& t : threads) {
        // Unlike a joined thread's record, a detached one keeps its node pointer. It is the node
        // that forgets the thread, so these checks come before the manager is destroyed.
        EXPECT_EQ(t.node->thread, nullptr);
        EXPECT_EQ(t.node->threadListType, COD_THREAD_FREE_LIST);
    }
    codCloseThreadManager(&manager);
    codDestroyThreadManager(&manager);
}

TEST_F(ThreadTest, CloseWaitsForRunningDetachedThreads)
{
    CodThreadManager manager;
    ASSERT_EQ(codInitThreadManager(&manager), 0);
    Gate gate;
    CodThread threads[3];
    for (auto& t : threads) {
        codInitThread(&manager, &t, gatedEntry, COD_THREAD_STACK_SIZE, &gate, "WAITED");
        ASSERT_EQ(codStartThreadByType(&t, COD_THREAD_RUN_DETACHED), 0);
    }
    // Opens the gate from another thread once the close is under way.
    std::atomic<bool> closing{false};
    CodThread opener;
    struct Ctx {
        Gate* gate;
        std::atomic<bool>* closing;
    } ctx{&gate, &closing};
    // The opener has no manager, so it is on none of the lists that the close below drains, and
    // the close does not wait for it.
    codInitThread(nullptr, &opener,
                  [](CodThread* self) {
                      auto* c = static_cast<Ctx*>(self->arg);
                      waitUntil(*c->closing);
                      // Two milliseconds give the main thread time to get from setting closing
                      // into the close. Were the gate opened sooner, the test would still pass but
                      // would not show any waiting.
                      usleep(2000);
                      c->gate->open = true;
                  },
                  COD_THREAD_STACK_SIZE, &ctx, "OPENER");
    ASSERT_EQ(codStartThread(&opener), 0);
    // Has to be set before the call: the close blocks this thread until the gate opens, and the
    // opener waits for this flag to open it.
    closing = true;
    codCloseThreadManager(&manager);
    // The gated threads cannot end before the gate opens, so finding it open shows that the close
    // did not return ahead of them.
    EXPECT_TRUE(gate.open.load());
    EXPECT_TRUE(manager.closed);
    EXPECT_EQ(manager.runLists[COD_THREAD_RUN_DETACHED].count, 0u);
    EXPECT_EQ(manager.toDetachList.count, 0u);
    // The opener uses ctx, gate and closing from this stack frame, so it is joined before they go
    // out of scope.
    codStopThread(&opener);
    codDestroyThreadManager(&manager);
}

// Starts from many threads while the manager closes: every start that got in is joined by the
// close, every later one is refused, and nothing is left on the lists afterwards.
TEST_F(ThreadTest, StartsRacingCloseLeaveNothingBehind)
{
    constexpr int kStarters = 8;
    constexpr int kStartsEach = 40;
    CodThreadManager manager;
    ASSERT_EQ(codInitThreadManager(&manager), 0);
    // All 320 records are made in advance, because a record must not move in memory while its
    // thread runs.
    std::vector<CodThread> records(kStarters * kStartsEach);
    std::atomic<int> started{0};
    std::atomic<int> refused{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> starters;
    for (int s = 0; s < kStarters; s++) {
        starters.emplace_back([&, s] {
            for (int i = 0; i < kStartsEach; i++) {
                // Each starter has its own stretch of 40 records: starter 2 with i = 5 uses index
                // 85. No record is shared, so only the manager sees the race.
                CodThread* t = &records[s * kStartsEach + i];
                codInitThread(&manager, t,
                              [](CodThread* self) {
                                  static_cast<std::atomic<int>*>(self->arg)->fetch_add(1);
                              },
                              COD_THREAD_STACK_SIZE, &finished, "RACER");
                if (codStartThreadByType(t, COD_THREAD_RUN_DETACHED) == 0) {
                    started++;
                } else {
                    refused++;
                }
            }
        });
    }
    // Lets a quarter of the attempts, 80 of 320, go through first, so that the close lands amid
    // the starts and some of them are sure to come before it.
    while (started.load() + refused.load() < kStarters * kStartsEach / 4) {
        usleep(100);
    }
    codCloseThreadManager(&manager);
    // The counters are final only when all starters are done, as they may still be collecting
    // refusals after the close has returned.
    for (auto& t : starters) {
        t.join();
    }
    EXPECT_EQ(started.load() + refused.load(), kStarters * kStartsEach);
    EXPECT_GT(started.load(), 0);
    // Every accepted thread ran its entry to the end, and no refused one ran at all.
    EXPECT_EQ(finished.load(), started.load());
    EXPECT_EQ(manager.runLists[COD_THREAD_RUN_DETACHED].count, 0u);
    EXPECT_EQ(manager.toDetachList.count, 0u);
    // Leaves the manager destroyable even when a late start slipped through.
    while (manager.runLists[COD_THREAD_RUN_DETACHED].count != 0 || manager.toDetachList.count != 0) {
        codJoinDetachedThread(&manager);
        usleep(200);
    }
    codDestroyThreadManager(&manager);
}

TEST_F(ThreadTest, DetachedThreadWithoutManagerRuns)
{
    Gate gate;
    CodThread t;
    codInitThread(nullptr, &t, gatedEntry, COD_THREAD_STACK_SIZE, &gate, "ALONE");
    ASSERT_EQ(codStartThreadByType(&t, COD_THREAD_RUN_DETACHED), 0);
    while (gate.running.load() == 0) {
        usleep(200);
    }
    EXPECT_EQ(t.status, COD_THREAD_STATUS_DETACHED);
    // Without a manager there is no node and nobody to join the thread, so the gate's done count
    // is the test's only sign that the entry is over.
    EXPECT_EQ(t.node, nullptr);
    gate.open = true;
    while (gate.done.load() == 0) {
        usleep(200);
    }
    // A detached record may be started again.
    codInitThread(nullptr, &t, returnAtOnce, COD_THREAD_STACK_SIZE, nullptr, "AGAIN");
    // codInitThread has just put the status back to INIT, so DETACHED is set by hand to show that
    // a start accepts that state too.
    t.status = COD_THREAD_STATUS_DETACHED;
    ASSERT_EQ(codStartThread(&t), 0);
    codStopThread(&t);
    EXPECT_EQ(t.status, COD_THREAD_STATUS_JOINED);
}

TEST_F(ThreadTest, ArgumentIsTakenOnce)
{
    int value = 7;
    CodThread t;
    codInitThread(nullptr, &t, returnAtOnce, COD_THREAD_STACK_SIZE, &value, "ARG");
    EXPECT_EQ(codTakeThreadArg(&t), &value);
    // Taking the argument clears it from the record, so a second taker gets null and not the same
    // pointer again.
    EXPECT_EQ(codTakeThreadArg(&t), nullptr);
}

TEST_F(ThreadTest, SleepWakesOnStop)
{
    // Without the stop flag these would sleep for minutes: the test returning is the check.
    CodThread t;
    codInitThread(nullptr, &t, [](CodThread* self) { codThreadSleep(self, 600000); }, COD_THREAD_STACK_SIZE,
                  nullptr, "SLEEPER");
    ASSERT_EQ(codStartThread(&t), 0);
    while (__atomic_load_n(&t.status, __ATOMIC_ACQUIRE) != COD_THREAD_STATUS_RUNNING) {
        usleep(200);
    }
    // RUNNING may be set before the entry is inside its sleep. The extra millisecond makes it
    // likely that the stop interrupts a sleep under way.
    usleep(1000);
    codStopThread(&t);
    EXPECT_EQ(t.status, COD_THREAD_STATUS_JOINED);

    // A stopped thread does not begin a long sleep at all.
    t.closed = COD_TRUE;
    codThreadSleep(&t, 600000);
    codThreadSleep(&t, 0);
}

TEST_F(ThreadTest, FlexSleepStartsTheClockAndPicksShortThenLong)
{
    // The sleep that would not be taken is huge: returning shows which one was chosen.
    constexpr CodUint64 kHuge = 600000000;
    CodUint64 begin = 0;
    CodUint64 before = codGetMonotonicTime();
    // A begin of 0 means the clock has not started, so the call sets it to the present. Returning
    // at all shows that the third argument was slept and not the second.
    codThreadFlexSleep(&begin, kHuge, 0);
    EXPECT_GE(begin, before);
    EXPECT_LE(begin, codGetMonotonicTime());
    CodUint64 started = begin;
    // A begin that is already set is kept, so the time is measured from the first call on.
    codThreadFlexSleep(&begin, kHuge, 0);
    EXPECT_EQ(begin, started);

    begin = codGetMonotonicTime() - 2000000;  // two seconds ago
    // The two lengths have changed places: long after begin, the second argument is the one that
    // is slept.
    codThreadFlexSleep(&begin, 0, kHuge);
}

TEST_F(ThreadTest, ThreadNameBufferMustHold16Bytes)
{
    char name[COD_THREAD_NAME_SIZE];
    // The buffer does have room for 16, but the size passed is what counts, and it is refused
    // however short the current name is.
    EXPECT_EQ(codGetThreadName(name, 15), -1);
    expectError(ERR_CMM_SIZE_LIMITED, "binary string 'thread name buffer too small' out of range");
    ASSERT_EQ(codGetThreadName(name, sizeof(name)), 0);
    char expected[COD_THREAD_NAME_SIZE] = {};
    pthread_getname_np(pthread_self(), expected, sizeof(expected));
    EXPECT_STREQ(name, expected);
}

TEST_F(ThreadTest, ThreadAndProcessIds)
{
    EXPECT_EQ(codGetPid(), getpid());
    // Compared with the kernel's own thread number, which is not the same thing as the pthread_t
    // checked below.
    EXPECT_EQ(codSimpleThreadId(), static_cast<CodUint32>(syscall(SYS_gettid)));
    EXPECT_EQ(codSimpleThreadId(), codSimpleThreadId());
    EXPECT_TRUE(pthread_equal(codGetThreadId(), pthread_self()));
}

TEST_F(ThreadTest, TtyName)
{
    char buf[256];
    ASSERT_EQ(codGetTtyName(buf, sizeof(buf)), 0);
    char expected[256];
    // Fails when standard input is no terminal, as in most automated runs; the function under test
    // then gives UNKNOWN instead of an error.
    if (ttyname_r(STDIN_FILENO, expected, sizeof(expected)) != 0) {
        strcpy(expected, "UNKNOWN");
    }
    EXPECT_STREQ(buf, expected);
    if (!isatty(STDIN_FILENO)) {
        // UNKNOWN has 7 letters and needs 8 bytes with its NUL. The case runs only without a
        // terminal, since a real terminal name may have another length.
        EXPECT_EQ(codGetTtyName(buf, 7), -1);
        expectError(ERR_CMM_COPY_DATA, "source string's length(7) must less than the buffer size(7)");
    }
}

TEST_F(ThreadTest, ProgramName)
{
    char buf[4096];
    ASSERT_EQ(codGetProgramName(buf, sizeof(buf)), 0);
    char expected[4096] = {};
    // readlink adds no NUL, so the array is zeroed and one byte is held back for it.
    ASSERT_GT(readlink("/proc/self/exe", expected, sizeof(expected) - 1), 0);
    EXPECT_STREQ(buf, expected);

    // A path that does not fit is refused, not cut.
    size_t len = strlen(expected);
    // The path and its NUL fit exactly; one byte less, as tried next, leaves no room for the NUL.
    EXPECT_EQ(codGetProgramName(buf, static_cast<CodUint32>(len + 1)), 0);
    EXPECT_STREQ(buf, expected);
    EXPECT_EQ(codGetProgramName(buf, static_cast<CodUint32>(len)), -1);
    std::string message =
        std::string("failed to get current environment \"program name\", ") + codSysErrDesc(ENAMETOOLONG);
    expectError(ERR_CMM_ENV_ERROR, message.c_str());
}

TEST_F(ThreadTest, OsUserAndGroups)
{
    struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::string userName = pw->pw_name;
    char buf[256];
    ASSERT_EQ(codGetOsUser(buf, sizeof(buf)), 0);
    EXPECT_EQ(userName, buf);
    // A size equal to the name's length has no room for the NUL, so the copy is refused.
    EXPECT_EQ(codGetOsUser(buf, static_cast<CodUint32>(userName.size())), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_COPY_DATA);
    codCleanError();

    struct group* gr = getgrgid(pw->pw_gid);
    ASSERT_NE(gr, nullptr);
    std::string groupName = gr->gr_name;
    CodText user = {userName.data(), static_cast<CodUint32>(userName.size()), 0};
    CodText group = {groupName.data(), static_cast<CodUint32>(groupName.size()), 0};
    // This is the user's primary group from the passwd entry. A group's own member list usually
    // leaves such users out, so looking there alone would not find it.
    EXPECT_TRUE(codUserInOsGroup(&user, &group, codGetLocalCharset()));

    std::string other = "no_such_group_zor";
    CodText missing = {other.data(), static_cast<CodUint32>(other.size()), 0};
    EXPECT_FALSE(codUserInOsGroup(&user, &missing, codGetLocalCharset()));

    // Group names compare with case.
    std::string upper = groupName;
    for (char& c : upper) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    // A group name without lowercase letters comes out unchanged and would rightly match, so the
    // check is skipped for it.
    if (upper != groupName) {
        CodText upperGroup = {upper.data(), static_cast<CodUint32>(upper.size()), 0};
        EXPECT_FALSE(codUserInOsGroup(&user, &upperGroup, codGetLocalCharset()));
    }

    // Starts capturing only here, so that the single line expected below can come from the unknown
    // user alone.
    LogCapture log;
    std::string nobody = "no_such_user_zor";
    CodText unknown = {nobody.data(), static_cast<CodUint32>(nobody.size()), 0};
    EXPECT_FALSE(codUserInOsGroup(&unknown, &group, codGetLocalCharset()));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, COD_LOG_LEVEL_WARN);
    // Searching backwards from position 0 finds the text only at the very start. The errno value
    // after it is left open.
    EXPECT_EQ(log.lines()[0].text.rfind("[OS GROUP] get os main group failed, errno = ", 0), 0u);
}

}  // namespace
