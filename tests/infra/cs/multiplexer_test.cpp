// The epoll wrapper over socket pairs: registration, the event limit, errors and a wait cut
// short by a signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "cs/oxi_multiplexer.h"
#include "infra/error_fixture.h"

namespace {

// Owns both ends of a connected stream pair. A byte written to fd[1] makes fd[0] readable, which
// is how the tests trigger an event on a watched socket.
struct SocketPair {
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
    ~SocketPair()
    {
        close(fd[0]);
        close(fd[1]);
    }
    // socketpair leaves the array as it was when it fails, so the registration that follows gets
    // -1 and fails instead of acting on some other open descriptor.
    int fd[2] = {-1, -1};
};

// The kernel hands the tag back unchanged with each event, so a test can tell which socket an
// event belongs to without comparing descriptors.
epoll_event interest(uint32_t events, uint64_t tag)
{
    epoll_event e{};
    e.events = events;
    e.data.u64 = tag;
    return e;
}

// The event record is packed: its data is read by value, never bound by reference.
uint64_t tagOf(const epoll_event& e)
{
    uint64_t tag = e.data.u64;
    return tag;
}

class MultiplexerTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        // The limit passed here must not exceed the length of events_, because the multiplexer
        // keeps this pointer and the kernel writes up to that many records into it.
        ASSERT_EQ(multiPlexerStartup(&mp_, 2, events_), 0) << codGetLastErrorMsg();
    }
    void TearDown() override
    {
        // Also runs after a test that has already destroyed mp_; the second destroy does no harm
        // because epollFd is then -1.
        multiPlexerDestroy(&mp_);
        CleanErrorTest::TearDown();
    }
    // Takes the errno value as an argument instead of reading errno, so the expected text does not
    // depend on calls made after the failure.
    static std::string fileOperError(const char* what, int err)
    {
        return std::string("file operation \"") + what + "\" failed, " + codSysErrDesc(err);
    }
    OxiMultiplexer mp_{};
    epoll_event events_[2]{};
};

TEST_F(MultiplexerTest, ReadyEventsUpToTheLimit)
{
    EXPECT_EQ(mp_.maxWatches, 2);
    EXPECT_EQ(mp_.watchedEvents, events_);
    EXPECT_EQ(fcntl(mp_.epollFd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // One pair more than the limit of 2, so that the last wait on all of them has to leave one
    // out.
    SocketPair pairs[3];
    for (uint64_t i = 0; i < 3; i++) {
        epoll_event e = interest(EPOLLIN, 100 + i);
        ASSERT_EQ(multiPlexerAdd(&mp_, pairs[i].fd[0], &e), 0) << codGetLastErrorMsg();
    }
    CodInt32 count = -1;
    // A timeout of 0 polls and returns at once. The count goes from -1 to 0, which shows that it
    // is written even when nothing is ready.
    ASSERT_EQ(mutiPlexerWait(&mp_, 0, &count), 0);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(write(pairs[1].fd[1], "x", 1), 1);
    ASSERT_EQ(mutiPlexerWait(&mp_, 10000, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(tagOf(events_[0]), 101u);
    EXPECT_TRUE(events_[0].events & EPOLLIN);

    // The sockets are level-triggered and nothing is read from them, so all three are ready here
    // and pairs[1] holds two bytes. The count of 2 comes from the limit alone.
    for (SocketPair& p : pairs) {
        ASSERT_EQ(write(p.fd[1], "x", 1), 1);
    }
    ASSERT_EQ(mutiPlexerWait(&mp_, 10000, &count), 0);
    EXPECT_EQ(count, 2);

    // Changed interest: writable at once; removed: no longer reported.
    epoll_event out = interest(EPOLLOUT, 7);
    // Both removed sockets still hold unread bytes, so they would show up in the next wait if they
    // were still registered.
    ASSERT_EQ(multiPlexerDel(&mp_, pairs[0].fd[0], &out), 0);
    ASSERT_EQ(multiPlexerDel(&mp_, pairs[1].fd[0], &out), 0);
    // Replaces the tag as well as the interest: 102 becomes 7. The unread byte in pairs[2] is no
    // longer reported, because EPOLLIN is not asked for any more.
    ASSERT_EQ(multiPlexerMod(&mp_, pairs[2].fd[0], &out), 0);
    ASSERT_EQ(mutiPlexerWait(&mp_, 10000, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(tagOf(events_[0]), 7u);
    EXPECT_EQ(events_[0].events & (EPOLLIN | EPOLLOUT), (uint32_t)EPOLLOUT);
}

TEST_F(MultiplexerTest, FailuresNameTheOperation)
{
    SocketPair pair;
    epoll_event e = interest(EPOLLIN, 1);
    EXPECT_EQ(multiPlexerAdd(&mp_, -5, &e), -1);
    expectError(ERR_CMM_FILE_OPER, fileOperError("epoll_ctl", EBADF).c_str());
    // The socket is open but was never added, hence ENOENT and not EBADF. The steps below build on
    // each other: a second add gives EEXIST, a second removal ENOENT again.
    EXPECT_EQ(multiPlexerMod(&mp_, pair.fd[0], &e), -1);
    expectError(ERR_CMM_FILE_OPER, fileOperError("epoll_ctl", ENOENT).c_str());
    ASSERT_EQ(multiPlexerAdd(&mp_, pair.fd[0], &e), 0);
    EXPECT_EQ(multiPlexerAdd(&mp_, pair.fd[0], &e), -1);
    expectError(ERR_CMM_FILE_OPER, fileOperError("epoll_ctl", EEXIST).c_str());
    ASSERT_EQ(multiPlexerDel(&mp_, pair.fd[0], &e), 0);
    EXPECT_EQ(multiPlexerDel(&mp_, pair.fd[0], &e), -1);
    expectError(ERR_CMM_FILE_OPER, fileOperError("epoll_ctl", ENOENT).c_str());

    multiPlexerDestroy(&mp_);
    EXPECT_EQ(mp_.epollFd, -1);
    multiPlexerDestroy(&mp_);
    CodInt32 count = -1;
    // With epollFd at -1 the wait fails at once with EBADF, so a destroyed multiplexer reports an
    // error and does not block.
    EXPECT_EQ(mutiPlexerWait(&mp_, 0, &count), -1);
    expectError(ERR_CMM_FILE_OPER, fileOperError("epoll_wait", EBADF).c_str());
}

// At namespace scope because a handler receives nothing but the signal number; atomic because it
// runs on the waiting thread while the test thread reads the count.
std::atomic<int> gSignals{0};
void countSignal(int)
{
    gSignals.fetch_add(1);
}

TEST_F(MultiplexerTest, WaitInterruptedBySignalGivesNoEvents)
{
    struct sigaction action = {}, saved = {};
    action.sa_handler = countSignal;  // no SA_RESTART: the wait must see EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
    SocketPair idle;
    epoll_event e = interest(EPOLLIN, 1);
    ASSERT_EQ(multiPlexerAdd(&mp_, idle.fd[0], &e), 0);

    std::atomic<bool> done{false};
    // Neither -2 nor -1 is an expected result, so the checks at the end prove that the waiter
    // stored both values.
    CodResult rc = -2;
    CodInt32 count = -1;
    std::thread waiter([&] {
        // A timeout of -1 waits without end, so a signal or a byte on the socket is needed to
        // finish it.
        rc = mutiPlexerWait(&mp_, -1, &count);
        done = true;
    });
    // Signals that arrive before the wait has begun only run the handler; keep sending until one
    // lands inside it. The bound only guards against a hang.
    for (int i = 0; i < 200000 && !done; i++) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::yield();
    }
    if (!done) {
        ASSERT_EQ(write(idle.fd[1], "x", 1), 1);  // releases the waiter so the test can end
    }
    waiter.join();
    // Restored after the join: the default action of SIGUSR1 ends the process, so the handler must
    // stay in place while the waiter may still receive one.
    sigaction(SIGUSR1, &saved, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(count, 0);
    EXPECT_GT(gSignals.load(), 0);
}

}  // namespace
