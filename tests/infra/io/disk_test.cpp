// Raw disks over a regular file: the handle pool, direct reads and writes, the read markers and
// closing while handles are out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "io/disk/oxi_disk.h"
#include "io/disk/oxi_disk_internal.h"

namespace {

// Used as buffer alignment, offset step and transfer size alike, because direct I/O wants all
// three aligned.
constexpr CodUint32 kUnit = 4096;

// Owns memory that starts out uninitialised. The size has to be a multiple of kUnit, and the
// object must not be copied, since both copies would free the same pointer.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t size) : data(static_cast<char*>(aligned_alloc(kUnit, size))) {}
    ~AlignedBuffer() { free(data); }
    char* data;
};

// Each test gets a zero-filled image of 16 units, 65536 bytes, and a disk that has its path set
// but is not yet open. Tests open it themselves with the number of handles they need.
class DiskTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        path = dir.write("disk.img", std::string(16 * kUnit, '\0'));
        // TearDown reads isOpen even when a test never opened the disk, so the structure must
        // start as zeros.
        memset(&disk, 0, sizeof(disk));
        strcpy(disk.path, path.c_str());
    }
    void TearDown() override
    {
        // The marker source is set without naming a disk, so it would outlast this test and reach
        // the next one if it were not reset.
        diskSetMarkerSource(nullptr);
        if (disk.isOpen) {
            diskClose(&disk);
        }
        CleanErrorTest::TearDown();
    }

    TempDir dir;
    std::string path;
    CodDisk disk;
};

TEST_F(DiskTest, OpensAHandleSetAndWritesAndReads)
{
    ASSERT_EQ(diskOpen(&disk, 4), 0);
    EXPECT_TRUE(disk.isOpen);
    EXPECT_EQ(disk.type, 0);
    EXPECT_EQ(disk.parallels, 4u);
    EXPECT_EQ(disk.handleSet.freeItems.count, 4u);
    EXPECT_EQ(disk.handleSet.freeItems.head, 0u);
    EXPECT_EQ(disk.handleSet.freeItems.tail, 3u);
    EXPECT_EQ(disk.handleSet.freeItems.itemSize, sizeof(DiskHandle));
    for (CodUint32 i = 0; i < 4; i++) {
        EXPECT_EQ(disk.handleSet.array[i].id, i);
        // Free handles are chained by id, not by pointer: with four handles the chain is 0, 1, 2,
        // 3 and then DISK_ID_NONE.
        EXPECT_EQ(disk.handleSet.array[i].next, i + 1 < 4 ? i + 1 : DISK_ID_NONE);
    }

    AlignedBuffer out(2 * kUnit);
    for (CodUint32 i = 0; i < 2 * kUnit; i++) {
        // The pattern runs through all 256 byte values before it repeats, so data shifted by a few
        // bytes would not compare equal.
        out.data[i] = (char)(i * 7);
    }
    ASSERT_EQ(diskWrite(&disk, kUnit, out.data, 2 * kUnit), 0);
    AlignedBuffer in(2 * kUnit);
    CodUint32 count = 0;
    ASSERT_EQ(diskRead(&disk, kUnit, in.data, 2 * kUnit, &count), 0);
    EXPECT_EQ(count, 2 * kUnit);
    EXPECT_EQ(memcmp(in.data, out.data, 2 * kUnit), 0);
    // A handle goes back to the head of the list.
    EXPECT_EQ(disk.handleSet.freeItems.count, 4u);
    // If handles were returned at the tail instead, one write and one read would have moved the
    // head on to 2.
    EXPECT_EQ(disk.handleSet.freeItems.head, 0u);

    CodUint64 capacity = 0;
    ASSERT_EQ(diskGetCapacity(&disk, &capacity), 0);
    EXPECT_EQ(capacity, 16u * kUnit);

    // At the end of the device the count says how much came; without a count it is an error.
    ASSERT_EQ(diskRead(&disk, 15 * kUnit, in.data, 2 * kUnit, &count), 0);
    EXPECT_EQ(count, kUnit);
    EXPECT_EQ(diskRead(&disk, 15 * kUnit, in.data, 2 * kUnit, nullptr), -1);
    expectError(301, "file operation \"read\" failed, the expected read size does not match the actual size");

    // Direct I/O needs aligned offsets.
    EXPECT_EQ(diskWrite(&disk, 3, out.data, kUnit), -1);
    expectError(301, ("file operation \"write\" failed, " + std::string(codSysErrDesc(EINVAL))).c_str());
    EXPECT_EQ(diskRead(&disk, 3, in.data, kUnit, &count), -1);
    expectError(301, ("file operation \"read\" failed, " + std::string(codSysErrDesc(EINVAL))).c_str());

    diskClose(&disk);
    EXPECT_FALSE(disk.isOpen);
    EXPECT_EQ(disk.handleSet.array, nullptr);
    // The path survives closing, which is why the message can still name the device.
    EXPECT_EQ(diskRead(&disk, 0, in.data, kUnit, &count), -1);
    expectError(5512, ("device " + path + " is not open").c_str());
}

TEST_F(DiskTest, OpenFailuresLeaveNothingOpen)
{
    std::string missing = dir / "none";
    strcpy(disk.path, missing.c_str());
    EXPECT_EQ(diskOpen(&disk, 3), -1);
    expectError(5513, ("failed to open device " + missing + ", error message No such file or directory").c_str());
    EXPECT_FALSE(disk.isOpen);
    strcpy(disk.path, path.c_str());
    // The good path is put back first, so the failure comes from the handle count of 0 alone.
    EXPECT_EQ(diskOpen(&disk, 0), -1);
    EXPECT_EQ(codGetErrorCode(), 101u);
    EXPECT_STREQ(codGetLastErrorMsg(), "cannot allocate 0 bytes for creating disk handle set");
    codCleanError();
}

TEST_F(DiskTest, PathsLongerThanThirtyTwoCharactersWork)
{
    // This directory name alone has 100 characters, which puts the whole path well over the length
    // in question.
    std::string deep = dir / std::string(100, 'd');
    std::filesystem::create_directories(deep);
    std::string longPath = deep + "/disk.img";
    std::filesystem::copy_file(path, longPath);
    strcpy(disk.path, longPath.c_str());
    ASSERT_EQ(diskOpen(&disk, 1), 0);
    CodUint64 capacity = 0;
    ASSERT_EQ(diskGetCapacity(&disk, &capacity), 0);
    EXPECT_EQ(capacity, 16u * kUnit);
}

std::atomic<int> gMarkerCalls{0};

// The second call returns 0x01020306, because the counter already stands at 2 when it is added.
// That value differs from the data's first word and lets the repeated read be accepted.
CodUint32 collidingMarker()
{
    // The first marker equals the data's first word, so that read must be repeated.
    return gMarkerCalls++ == 0 ? 0xA1B2C3D4u : 0x01020304u + (CodUint32)gMarkerCalls.load();
}

TEST_F(DiskTest, AReadThatLooksUndeliveredIsRepeated)
{
    ASSERT_EQ(diskOpen(&disk, 1), 0);
    AlignedBuffer out(kUnit);
    memset(out.data, 'z', kUnit);
    CodUint32 word = 0xA1B2C3D4u;
    // The word is copied in host byte order, so reading the first four bytes back as a number
    // gives exactly the first marker.
    memcpy(out.data, &word, 4);
    ASSERT_EQ(diskWrite(&disk, 0, out.data, kUnit), 0);

    gMarkerCalls = 0;
    diskSetMarkerSource(collidingMarker);
    AlignedBuffer in(kUnit);
    CodUint32 count = 0;
    ASSERT_EQ(diskRead(&disk, 0, in.data, kUnit, &count), 0);
    EXPECT_EQ(count, kUnit);
    EXPECT_EQ(memcmp(in.data, out.data, kUnit), 0);
    // One marker was drawn for the first attempt and one for the repeat; a count of 1 would mean
    // the collision went unnoticed.
    EXPECT_EQ(gMarkerCalls.load(), 2);
}

TEST_F(DiskTest, ThreadsShareTheHandles)
{
    // Six threads compete for two handles, so threads have to wait for one to come back.
    ASSERT_EQ(diskOpen(&disk, 2), 0);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&, t] {
            AlignedBuffer buf(kUnit);
            for (int round = 0; round < 20; round++) {
                // With six threads the offsets are units 0 to 5, one per thread, so no thread
                // overwrites what another is about to read back.
                CodInt64 offset = (CodInt64)(t % 16) * kUnit;
                memset(buf.data, 'a' + t, kUnit);
                CodUint32 count = 0;
                if (diskWrite(&disk, offset, buf.data, kUnit) != 0 ||
                    diskRead(&disk, offset, buf.data, kUnit, &count) != 0 || count != kUnit ||
                    buf.data[kUnit - 1] != 'a' + t) {
                    failures++;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Both handles must be back in the list; a lower count would mean that one was lost under
    // contention.
    EXPECT_EQ(disk.handleSet.freeItems.count, 2u);
}

std::atomic<bool> gHoldRead{false};
std::atomic<bool> gInRead{false};

// Parks the reader inside diskRead: it reports its arrival through gInRead and spins until the
// test clears gHoldRead. The test relies on the handle being held by then.
CodUint32 holdingMarker()
{
    gInRead = true;
    while (gHoldRead) {
        std::this_thread::yield();
    }
    return 0x5A5A5A5Au;
}

TEST_F(DiskTest, ClosingWaitsForHandlesAndRefusesNewTakers)
{
    // With a single handle, the parked reader holds the whole pool.
    ASSERT_EQ(diskOpen(&disk, 1), 0);
    gHoldRead = true;
    gInRead = false;
    diskSetMarkerSource(holdingMarker);
    CodResult readResult = -1;
    std::thread reader([&] {
        AlignedBuffer buf(kUnit);
        CodUint32 count = 0;
        readResult = diskRead(&disk, 0, buf.data, kUnit, &count);
    });
    while (!gInRead) {
        std::this_thread::yield();
    }
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        diskClose(&disk);
        closed = true;
    });
    // The closer thread changes this plain field, so it is read atomically. It turns false before
    // the close has finished, which opens the window tested next.
    while (__atomic_load_n(&disk.isOpen, __ATOMIC_ACQUIRE)) {
        std::this_thread::yield();
    }
    AlignedBuffer buf(kUnit);
    // The refusal must come at once. If the write waited for the handle, gHoldRead would never be
    // cleared and the test would hang.
    EXPECT_EQ(diskWrite(&disk, 0, buf.data, kUnit), -1);
    expectError(5512, ("device " + path + " is not open").c_str());
    // The pause gives a close that does not wait the time to return and be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(closed.load());
    // This has to come before the joins, because the reader spins until it is cleared and the
    // closer waits for the reader's handle.
    gHoldRead = false;
    reader.join();
    closer.join();
    EXPECT_EQ(readResult, 0);
    EXPECT_TRUE(closed.load());
}

TEST_F(DiskTest, MisalignedBuffersStopTheProcess)
{
    // In this style the child process runs the test again from its start instead of continuing
    // from a bare fork, which suits code that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(diskOpen(&disk, 1), 0);
    AlignedBuffer buf(2 * kUnit);
    // Eight bytes past an aligned address is never aligned to 4096, and the buffer of two units
    // keeps the transfer inside the allocation. The death happens in a child process, so the disk
    // here stays open for the second check.
    EXPECT_DEATH(diskWrite(&disk, 0, buf.data + 8, kUnit), "disk buffer is not aligned");
    CodUint32 count = 0;
    EXPECT_DEATH(diskRead(&disk, 0, buf.data + 8, kUnit, &count), "disk buffer is not aligned");
}

}  // namespace
