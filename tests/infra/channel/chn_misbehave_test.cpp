// Remote pairs whose nodes misbehave: empty and block-sized writes, both ends aborting or closing
// at once, a reader node that vanishes mid-stream, and many pairs streaming side by side. Every
// end is bounded and leaves no quota or memory behind (the fixture checks at tear-down).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "chn_remote_fixture.h"

namespace {

// The bytes depend only on n and seed, so a reader thread can rebuild the expected stream by
// itself instead of sharing the writer's buffer.
std::vector<char> bytesOf(size_t n, CodUint64 seed)
{
    std::mt19937_64 rng(seed);
    std::vector<char> out(n);
    for (auto& c : out) {
        c = (char)rng();
    }
    return out;
}

class ChnMisbehaveTest : public ChnRemoteBase {};

TEST_F(ChnMisbehaveTest, ZeroLengthAndMssBoundaries)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    size_t before = a.sent().size();
    char dummy = 0;
    // An empty send succeeds without putting a packet on the link, and with no bytes to copy even
    // a null data pointer is accepted.
    EXPECT_EQ(chnSendMsg(w, &dummy, 0, ChnSendFlag{}), 0);
    EXPECT_EQ(chnSendMsg(w, nullptr, 0, ChnSendFlag{}), 0);
    EXPECT_EQ(a.sent().size(), before);
    // With the fixture's mss of 4096 these are 4096, 4095, 4097, 1, 12295 and 4096 bytes. The
    // first three add up to 12288, exactly three blocks, and the single byte then moves the later
    // sends off the block bounds.
    std::vector<size_t> sizes{attr.mss, attr.mss - 1, attr.mss + 1, 1, 3 * attr.mss + 7, attr.mss};
    std::vector<char> all;
    // Each piece gets its own seed, so pieces swapped or repeated on the way fail the comparison.
    CodUint64 seed = 1;
    for (size_t n : sizes) {
        auto d = bytesOf(n, seed++);
        all.insert(all.end(), d.begin(), d.end());
    }
    std::thread reader([&] {
        std::vector<char> got(all.size());
        CodUint32 n = 0;
        // One read asks for the whole 28680 bytes and so has to gather all six sends, whatever
        // packets they were cut into.
        EXPECT_EQ(chnRecvMsg(r, got.data(), (CodUint32)got.size(), &n), 0) << codGetErrorMsg();
        EXPECT_EQ(n, got.size());
        EXPECT_TRUE(got == all);
        codCleanError();
    });
    size_t at = 0;
    for (size_t n : sizes) {
        ASSERT_EQ(chnSendMsg(w, all.data() + at, (CodUint32)n, ChnSendFlag{}), 0) << codGetErrorMsg();
        at += n;
    }
    EXPECT_EQ(chnWaitFinish(w), 0);
    EXPECT_EQ(chnFinish(w), 0);
    reader.join();
    // Zero-length read after the end.
    CodUint32 n = 99;
    EXPECT_EQ(chnRecvMsg(r, &dummy, 0, &n), 0) << codGetErrorMsg();
    EXPECT_EQ(n, 0u);
    codCleanError();
}

TEST_F(ChnMisbehaveTest, BothSidesAbortAtOnceMidStream)
{
    {
        start();
        OxiChannel *w, *r;
        pair(&w, &r);
        auto data = bytesOf(2 << 20, 5);
        std::atomic<bool> go{false};
        std::thread writer([&] {
            size_t at = 0;
            while (at < data.size() && !CHN_LOAD(w->isAbort)) {
                if (chnSendMsg(w, data.data() + at, 10000, ChnSendFlag{}) != 0) {
                    break;
                }
                at += 10000;
                // Set from the eleventh accepted send on (110000 bytes), so the aborts meet a
                // stream already under way.
                if (at > 100000) go = true;
            }
            codCleanError();
        });
        std::thread reader([&] {
            std::vector<char> got(5000);
            CodUint32 n = 0;
            // Ends on an error, a short read or the abort flag. Which one comes first depends on
            // the race, so neither thread's result is checked, only that both return.
            while (chnRecvMsg(r, got.data(), (CodUint32)got.size(), &n) == 0 && n == got.size() &&
                   !CHN_LOAD(r->isAbort)) {
            }
            codCleanError();
        });
        ASSERT_TRUE(waitFor([&] { return go.load(); }));
        std::thread t1([&] { chnAbort(w); codCleanError(); });
        std::thread t2([&] { chnAbort(r); codCleanError(); });
        t1.join();
        t2.join();
        writer.join();
        reader.join();
    }
}

TEST_F(ChnMisbehaveTest, BothSidesCloseAtOnce)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    auto data = bytesOf(10000, 9);
    // The 10000 bytes are neither read nor finished, so both closes meet a stream without an end.
    // TearDown closes the two channels again, so a repeated close must be accepted too.
    ASSERT_EQ(chnSendMsg(w, data.data(), (CodUint32)data.size(), ChnSendFlag{}), 0) << codGetErrorMsg();
    codCleanError();
    std::thread t1([&] { chnClose(w); });
    std::thread t2([&] { chnClose(r); });
    t1.join();
    t2.join();
}

// The reader's node goes away while the writer still has data: the send ends bounded with an
// error and the writer's close releases what was in flight.
TEST_F(ChnMisbehaveTest, ReaderNodeVanishesMidStream)
{
    // Far below the fixture's 20000000, so the writer soon gives up on the node that is gone.
    attr.sendTimeout = 300000;
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    auto data = bytesOf(1 << 20, 3);
    // No path in the writer stores -2, so the final -1 can only be a failure it reported.
    std::atomic<CodResult> rc{-2};
    std::atomic<bool> some{false};
    std::thread writer([&] {
        size_t at = 0;
        CodResult res = 0;
        while (at < data.size()) {
            if (chnSendMsg(w, data.data() + at, 8192, ChnSendFlag{}) != 0) {
                res = -1;
                break;
            }
            at += 8192;
            some = true;
        }
        // All 128 sends may be accepted before the link stops; the failure then has to come from
        // this wait, with the same error.
        if (res == 0) res = chnWaitFinish(w);
        rc = res;
        if (res != 0) {
            expectError(ERR_CMM_INTERNAL_ERROR, "internal error: channel wait write memory failed");
        }
        codCleanError();
    });
    ASSERT_TRUE(waitFor([&] { return some.load(); }));
    std::vector<char> got(4096);
    CodUint32 n = 0;
    // Any accepted send holds 8192 bytes, enough to fill this read without the stream's end.
    ASSERT_EQ(chnRecvMsg(r, got.data(), (CodUint32)got.size(), &n), 0);
    b.stopDelivery();
    a.stopDelivery();
    writer.join();
    EXPECT_EQ(rc.load(), -1);
}

// Many pairs stream at once, each reader with its own read size.
TEST_F(ChnMisbehaveTest, ManyPairsAtOnce)
{
    start();
    const int kPairs = 12;
    std::vector<OxiChannel*> ws(kPairs), rs(kPairs);
    // All pairs are opened here, before any thread starts, because pair() appends to the fixture's
    // channel list without a lock.
    for (int i = 0; i < kPairs; i++) {
        pair(&ws[i], &rs[i], (CodUint16)(100 + i), (CodUint16)(1000 + i));
    }
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < kPairs; i++) {
        threads.emplace_back([&, i] {
            auto d = bytesOf(200000 + i * 13, i);
            for (size_t at = 0; at < d.size();) {
                // Write sizes run from 1 byte (i = 0) to 8794 (i = 9); i = 10 wraps to 771.
                size_t n = std::min<size_t>(d.size() - at, 1 + (i * 977) % 9000);
                if (chnSendMsg(ws[i], d.data() + at, (CodUint32)n, ChnSendFlag{}) != 0) {
                    ADD_FAILURE() << codGetErrorMsg();
                    return;
                }
                at += n;
            }
            EXPECT_EQ(chnWaitFinish(ws[i]), 0);
            EXPECT_EQ(chnFinish(ws[i]), 0);
            codCleanError();
        });
        threads.emplace_back([&, i] {
            auto d = bytesOf(200000 + i * 13, i);
            std::vector<char> got;
            std::vector<char> buf(1 + i * 31);
            for (;;) {
                CodUint32 n = 0;
                if (chnRecvMsg(rs[i], buf.data(), (CodUint32)buf.size(), &n) != 0) {
                    ADD_FAILURE() << codGetErrorMsg();
                    break;
                }
                got.insert(got.end(), buf.begin(), buf.begin() + n);
                // Only the end of the stream gives a short read. For i = 0 the buffer is 1 byte,
                // so 200000 full reads are followed by one with n = 0.
                if (n < buf.size()) break;
            }
            if (got == d) good++;
            codCleanError();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kPairs);
}

}  // namespace
