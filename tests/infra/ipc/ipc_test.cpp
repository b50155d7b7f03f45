// Conditions, event descriptors, semaphores and signal registration.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "infra/error_fixture.h"
#include "ipc/oxi_condition.h"
#include "ipc/oxi_eventfd.h"
#include "ipc/oxi_semaphore.h"
#include "ipc/oxi_signal.h"
#include "utils/oxi_timer.h"

namespace {

using IpcTest = CleanErrorTest;

// The wait takes milliseconds and the clock counts microseconds, so a wait of 20 must last at
// least 20000. False means the time ran out.
TEST_F(IpcTest, ConditionWithoutReleaseTimesOut)
{
    CodCondition cond;
    ASSERT_EQ(codInitCondition(&cond, 0), 0);
    CodUint64 start = codGetMonotonicTime();
    EXPECT_FALSE(codWaitCondition(&cond, 20));
    EXPECT_GE(codGetMonotonicTime() - start, 20000u);
    codDestroyCondition(&cond);
}

TEST_F(IpcTest, ConditionReleaseWakesWaiters)
{
    CodCondition cond;
    ASSERT_EQ(codInitCondition(&cond, 0), 0);
    // Runs the same exchange with both ways of releasing; either must wake a single waiter.
    for (bool all : {false, true}) {
        std::atomic<bool> started{false};
        std::atomic<bool> woken{false};
        std::thread waiter([&] {
            // Tells the loop below that the thread is running, though it may not be waiting yet.
            started = true;
            // Released over and over below, so a release before the wait starts is no trap here.
            woken = codWaitCondition(&cond, 600000);
        });
        while (!woken) {
            if (started) {
                all ? codReleaseCondition(&cond) : codReleaseConditionSignal(&cond);
            }
            // Leaves the waiter time to run between releases.
            usleep(1000);
        }
        waiter.join();
        EXPECT_TRUE(woken.load());
    }
    codDestroyCondition(&cond);
}

TEST_F(IpcTest, EventFdReleasesBeforeWaitMakeOneWakeUp)
{
    CodEventFD fd;
    ASSERT_EQ(codInitEventFD(&fd), 0);
    EXPECT_GE(fd.eventFd, 0);
    EXPECT_GE(fd.epollFd, 0);
    codReleaseEventFD(&fd);
    codReleaseEventFD(&fd);
    codReleaseEventFD(&fd);
    CodUint64 start = codGetMonotonicTime();
    // The three releases add up in the counter, and this wait takes them all at once. The limit of
    // 5 s sits far from both an immediate return and the full 10 s.
    codWaitEventFD(&fd, 10000);
    EXPECT_LT(codGetMonotonicTime() - start, 5000000u);  // at once, not after the 10 s
    start = codGetMonotonicTime();
    codWaitEventFD(&fd, 30);
    EXPECT_GE(codGetMonotonicTime() - start, 30000u);  // the counter was emptied: the full time
    // Running out of time is not recorded as an error.
    EXPECT_EQ(codGetErrorCode(), 0);
    codDestroyEventFD(&fd);
    EXPECT_EQ(fd.eventFd, -1);
    EXPECT_EQ(fd.epollFd, -1);
    codDestroyEventFD(&fd);  // a second destroy touches nothing
}

TEST_F(IpcTest, EventFdWakesAWaitingThread)
{
    CodEventFD fd;
    ASSERT_EQ(codInitEventFD(&fd), 0);
    std::thread waiter([&] { codWaitEventFD(&fd, 600000); });
    // Makes it likely that the thread is already waiting. If it isn't, the release stays in the
    // counter and the wait returns at once, so nothing is lost.
    usleep(2000);
    codReleaseEventFD(&fd);
    waiter.join();  // returns only because of the release
    codDestroyEventFD(&fd);
}

TEST_F(IpcTest, EventFdFailedWaitIsRecorded)
{
    CodEventFD fd = {-1, -1};
    // The wait returns no result, so the recorded error is the only sign of failure. epoll_wait on
    // descriptor -1 gives errno 9.
    codWaitEventFD(&fd, 0);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_FILE_OPER);
    EXPECT_STREQ(codGetLastErrorMsg(), "file operation \"epoll_wait\" failed, errno 9, error message \"Bad file descriptor\"");
}

// Without free descriptors the first creation fails and both descriptors stay -1.
void initEventFdWithoutDescriptors()
{
    // With descriptors 0 to 2 in use, a limit of 3 leaves no number for a new one. Lowering the
    // hard limit as well can't be undone by an ordinary process, so this runs in a child.
    struct rlimit lim = {3, 3};
    setrlimit(RLIMIT_NOFILE, &lim);
    codCleanError();
    // Starts from values that are neither valid results nor -1, so the check shows that the failed
    // call stored -1 itself.
    CodEventFD fd = {7, 7};
    bool ok = codInitEventFD(&fd) == -1 && fd.eventFd == -1 && fd.epollFd == -1 &&
              strcmp(codGetLastErrorMsg(),
                     "file operation \"create epoll fd\" failed, errno 24, error message \"Too many open files\"") == 0;
    // Expectations inside the child would not reach the parent, so the outcome travels as the exit
    // code; _exit also skips the exit handlers.
    _exit(ok ? 0 : 1);
}

TEST(IpcDeathTest, EventFdCreationFailureClosesBoth)
{
    // This style runs the test program anew for the child instead of continuing from a fork, which
    // matters where other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(initEventFdWithoutDescriptors(), ::testing::ExitedWithCode(0), "");
}

TEST_F(IpcTest, SemaphoreCountsPostsAndTimesOut)
{
    CodSemaphore sem;
    ASSERT_EQ(codSemaInit(&sem), 0);
    // A timeout of 0 only tries: it returns -1 at once when the count is 0.
    EXPECT_EQ(codSemaWait(&sem, 0), -1);
    EXPECT_EQ(codSemaWait(&sem, 20), -1);
    EXPECT_EQ(codSemaPost(&sem), 0);
    EXPECT_EQ(codSemaPost(&sem), 0);
    EXPECT_EQ(codSemaWait(&sem, 0), 0);
    // Takes the second post without blocking; the infinite wait further down has to block until
    // the thread posts.
    EXPECT_EQ(codSemaWait(&sem, COD_SEMA_WAIT_INFINITE), 0);
    EXPECT_EQ(codSemaWait(&sem, 0), -1);
    EXPECT_EQ(codGetErrorCode(), 0);  // time-outs record nothing
    std::thread poster([&] {
        usleep(2000);
        codSemaPost(&sem);
    });
    EXPECT_EQ(codSemaWait(&sem, COD_SEMA_WAIT_INFINITE), 0);
    poster.join();
    codSemaDestroy(&sem);
}

TEST_F(IpcTest, SemaphoreFullCountIsAnError)
{
    CodSemaphore sem;
    // Starts the semaphore directly at its highest value, so one more post overflows without
    // making all the posts before it.
    ASSERT_EQ(sem_init(&sem.sem, 0, SEM_VALUE_MAX), 0);
    EXPECT_EQ(codSemaPost(&sem), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_SYSTEM_CALL);
    EXPECT_EQ(std::string(codGetLastErrorMsg()), "system call sem_post error, errno = " + std::to_string(EOVERFLOW));
    codSemaDestroy(&sem);
}

// Written from the signal handler and read by the test, hence atomic.
std::atomic<int> gCaught{0};

void onSignal(CodInt32 sigNum)
{
    gCaught = sigNum;
}

TEST_F(IpcTest, SignalRegisterAndReset)
{
    ASSERT_EQ(codRegisterSignal(SIGUSR2, onSignal), 0);
    // raise returns only after the handler has run, so the value can be checked straight away.
    raise(SIGUSR2);
    EXPECT_EQ(gCaught.load(), SIGUSR2);
    ASSERT_EQ(codResetSignal(SIGUSR2), 0);
    struct sigaction current = {};
    // A null new action just reads the current one, confirming that the default is back.
    sigaction(SIGUSR2, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);

    // SIGKILL can't be caught, so the system refuses the handler with EINVAL. The reset below
    // fails because -1 is no signal number.
    EXPECT_EQ(codRegisterSignal(SIGKILL, onSignal), -1);
    EXPECT_EQ(std::string(codGetLastErrorMsg()), "system call signal error, errno = " + std::to_string(EINVAL));
    codCleanError();
    EXPECT_EQ(codResetSignal(-1), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_SYSTEM_CALL);
}

}  // namespace
