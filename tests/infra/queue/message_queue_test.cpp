// The blocking message queue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "queue/oxi_message_queue.h"

namespace {

// Checks a blocking queue that links nodes embedded in the caller's messages. The tests own the
// messages, on the stack or in a vector, and get the same nodes back from the pop calls, which
// messageOf turns into messages again. Single-threaded tests fix the order and the results on an
// empty queue; the threaded ones check waking and delivery under load.
struct Message {
    // Must stay the first member: messageOf casts the node's address straight to the message's.
    LinkListNode node;
    int producer;
    int seq;
};

Message* messageOf(LinkListNode* node)
{
    return reinterpret_cast<Message*>(node);
}

class MsgQueueTest : public ::testing::Test {
protected:
    void SetUp() override { codMsgQueueInit(&queue_); }
    void TearDown() override { codMsgQueueDestroy(&queue_); }
    CodMsgQueue queue_;
};

TEST_F(MsgQueueTest, FirstInFirstOut)
{
    Message m[3] = {{{}, 0, 0}, {{}, 0, 1}, {{}, 0, 2}};
    EXPECT_TRUE(codMsgQueueIsEmpty(&queue_));
    for (auto& msg : m) {
        codMsgQueuePush(&queue_, &msg.node);
    }
    EXPECT_FALSE(codMsgQueueIsEmpty(&queue_));
    LinkListNode* node = nullptr;
    codMsgQueuePop(&queue_, &node);
    EXPECT_EQ(messageOf(node)->seq, 0);
    codMsgQueueTryPop(&queue_, &node);
    EXPECT_EQ(messageOf(node)->seq, 1);
    // The result tells whether the wait timed out, so false means a node was delivered. A time-out
    // of 0 still takes a message that is already there.
    EXPECT_FALSE(codMsgQueuePopTimeout(&queue_, 0, &node));
    EXPECT_EQ(messageOf(node)->seq, 2);
    codMsgQueueTryPop(&queue_, &node);
    // codMsgQueueTryPop is called for its node alone; null is how it shows an empty queue.
    EXPECT_EQ(node, nullptr);
    EXPECT_TRUE(codMsgQueueIsEmpty(&queue_));
}

TEST_F(MsgQueueTest, EmptyQueueTimesOutWithNullNode)
{
    // A non-null marker that is never dereferenced; it proves that the call itself writes the
    // null.
    LinkListNode* node = reinterpret_cast<LinkListNode*>(0x1);
    EXPECT_TRUE(codMsgQueuePopTimeout(&queue_, 0, &node));
    EXPECT_EQ(node, nullptr);
    node = reinterpret_cast<LinkListNode*>(0x1);
    EXPECT_TRUE(codMsgQueuePopTimeout(&queue_, 10, &node));
    EXPECT_EQ(node, nullptr);
    node = reinterpret_cast<LinkListNode*>(0x1);
    // A deadline in the past gives up without waiting.
    EXPECT_TRUE(codMsgQueuePopDeadline(&queue_, CodInstant{0}, &node));
    EXPECT_EQ(node, nullptr);
}

TEST_F(MsgQueueTest, WaitingConsumerGetsALaterPush)
{
    Message m = {{}, 1, 7};
    LinkListNode* got = nullptr;
    bool timedOut = true;
    std::thread consumer([&] { timedOut = codMsgQueuePopTimeout(&queue_, 600000, &got); });
    // Gives the consumer time to start waiting; the expected result is the same if the push comes
    // first.
    usleep(2000);
    codMsgQueuePush(&queue_, &m.node);
    consumer.join();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(got, &m.node);

    std::thread blocking([&] { codMsgQueuePop(&queue_, &got); });
    got = nullptr;
    usleep(2000);
    // A popped node may be pushed again.
    codMsgQueuePush(&queue_, &m.node);
    blocking.join();
    EXPECT_EQ(got, &m.node);
}

// Many producers and consumers: every message arrives once, each producer's in its order.
TEST_F(MsgQueueTest, ManyProducersAndConsumers)
{
    constexpr int kProducers = 4;
    constexpr int kConsumers = 4;
    constexpr int kPerProducer = 5000;
    // 4 * 5000 messages plus one stop message for each consumer. The vector is never resized,
    // since the queue holds addresses into it.
    std::vector<Message> messages(kProducers * kPerProducer + kConsumers);
    std::vector<std::thread> threads;
    // One list per consumer, so recording needs no lock.
    std::vector<std::vector<int>> seen(kConsumers);
    for (int c = 0; c < kConsumers; c++) {
        threads.emplace_back([&, c] {
            for (;;) {
                LinkListNode* node = nullptr;
                // Even consumers block without limit while odd ones poll with a short time-out,
                // which mixes both kinds of waiting on one queue.
                if (c % 2 == 0) {
                    codMsgQueuePop(&queue_, &node);
                } else if (codMsgQueuePopTimeout(&queue_, 1, &node)) {
                    continue;
                }
                Message* m = messageOf(node);
                if (m->producer < 0) {
                    return;
                }
                // Packs producer and sequence into one number: producer 2, sequence 7 gives 10007,
                // taken apart below by / and %.
                seen[c].push_back(m->producer * kPerProducer + m->seq);
            }
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; i++) {
                Message* m = &messages[p * kPerProducer + i];
                m->producer = p;
                m->seq = i;
                codMsgQueuePush(&queue_, &m->node);
            }
        });
    }
    // Producers must finish before the stops are pushed; first in, first out then puts every stop
    // behind all real messages.
    for (auto& t : producers) {
        t.join();
    }
    for (int c = 0; c < kConsumers; c++) {
        Message* stop = &messages[kProducers * kPerProducer + c];
        stop->producer = -1;
        codMsgQueuePush(&queue_, &stop->node);
    }
    for (auto& t : threads) {
        t.join();
    }
    std::vector<int> count(kProducers * kPerProducer, 0);
    for (auto& list : seen) {
        // Order is checked within each consumer's list, as the lists do not show how consumers
        // interleaved. Starting at -1 lets sequence 0 pass.
        std::vector<int> last(kProducers, -1);
        for (int v : list) {
            count[v]++;
            EXPECT_GT(v % kPerProducer, last[v / kPerProducer]);
            last[v / kPerProducer] = v % kPerProducer;
        }
    }
    for (int v : count) {
        ASSERT_EQ(v, 1);
    }
}

}  // namespace
