// Table queue exchange: port choice from the channels' counters and the bounded waits.
#include <gtest/gtest.h>

#include <vector>

#include "queue/oxi_table_queue.h"

namespace {

// Hand-built channel records: the port choice only reads their counters.
struct Channels {
    explicit Channels(size_t n) : records(n), pointers(n)
    {
        for (size_t i = 0; i < n; i++) {
            pointers[i] = &records[i];
        }
    }
    std::vector<OxiChannel> records;
    std::vector<OxiChannel*> pointers;
};

TEST(TabQueueExchangeTest, MinLoadReaderPortReadsQueuedMemory)
{
    Channels chans(3);
    TabQueueWriter writer{};
    writer.activeReaderCount = 1;
    writer.channels = nullptr;  // one active reader: no channel is read
    EXPECT_EQ(tabQueueGetMinLoadRPort(&writer), 0);
    writer.channels = chans.pointers.data();
    writer.activeReaderCount = 3;
    const CodUint32 loads[3] = {500, 300, 300};
    for (int i = 0; i < 3; i++) {
        chans.records[i].memAccount.qMemAlloc = loads[i];
    }
    EXPECT_EQ(tabQueueGetMinLoadRPort(&writer), 1) << "the lowest port on ties";
    chans.records[2].memAccount.qMemAlloc = 10;
    EXPECT_EQ(tabQueueGetMinLoadRPort(&writer), 2);
}

TEST(TabQueueExchangeTest, ActivePortScanWrapsFromStart)
{
    Channels chans(4);
    TabQueueReader reader{};
    reader.channels = chans.pointers.data();
    reader.activeWriterCount = 4;
    TabQueueRoute route{99, 0};
    EXPECT_FALSE(tabQueueTryGetActivePort(&reader, &route, 2));
    EXPECT_EQ(route.wPort, 99) << "untouched when no port has data";
    chans.records[0].recvQueue.count = 1;
    EXPECT_TRUE(tabQueueTryGetActivePort(&reader, &route, 2));
    EXPECT_EQ(route.wPort, 0);
    chans.records[3].bkgRecvQueue.count = 2;
    EXPECT_TRUE(tabQueueTryGetActivePort(&reader, &route, 2));
    EXPECT_EQ(route.wPort, 3) << "background-received blocks count too";
}

// A port status for up to 64 peers.
struct PortStatus1 {
    alignas(8) CodUint8 bytes[sizeof(TabQueuePortStatus) + sizeof(CodUint64)]{};
    TabQueuePortStatus& status = *reinterpret_cast<TabQueuePortStatus*>(bytes);
};

// All writers ended and no data: false at once with isEof, no wait (the event stays unsignalled).
TEST(TabQueueExchangeTest, ReaderRouteAtEndReturnsAtOnce)
{
    Channels chans(2);
    PortStatus1 ps;
    ps.status.event.mutex.status = 1;
    TabQueueReader reader{};
    reader.channels = chans.pointers.data();
    reader.portStatus = &ps.status;
    reader.activeWriterCount = 2;
    reader.workingWriterCount = 0;
    TabQueueRoute route{};
    CodBool isEof = COD_FALSE;
    EXPECT_FALSE(tabQueueWaitReaderRoute(&reader, &route, 0, &isEof));
    EXPECT_TRUE(isEof);
    // With a writer still working and the event set, the one wait consumes the signal and rescans.
    reader.workingWriterCount = 1;
    ps.status.event.mutex.status = 0;
    chans.records[1].recvQueue.count = 1;
    EXPECT_TRUE(tabQueueWaitReaderRoute(&reader, &route, 0, &isEof));
    EXPECT_FALSE(isEof);
    EXPECT_EQ(route.wPort, 1);
    chans.records[1].recvQueue.count = 0;
    ps.status.event.mutex.status = 0;
    EXPECT_TRUE(tabQueueWaitR(&reader)) << "a set event is taken at once";
    EXPECT_NE(__atomic_load_n(&ps.status.event.mutex.status, __ATOMIC_RELAXED), 0u) << "and consumed";
}

}  // namespace
