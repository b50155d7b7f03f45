// System V segments: creation under a fresh key with mode 0600, the retry on an existing key, and
// attaching only segments that are the caller's own.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "memory/oxi_shmpool.h"
#include "memory/oxi_shmpool_internal.h"

namespace {

constexpr CodUint32 kSeed = 20261214;

void fixedSeed(CodUint32* seed)
{
    *seed = kSeed;
}

CodUint32 nextKey(CodUint32 seed)
{
    return seed * 134775813u + 1u;
}

struct shmid_ds statOf(int id)
{
    struct shmid_ds ds {};
    EXPECT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    return ds;
}

TEST(ShmPoolTest, SegmentsAreCreatedPrivateAndFoundAgainByKey)
{
    CodShmHandle h{};
    auto* p = static_cast<CodChar*>(codShmAlloc(&h, 65536));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(h.shmKey, 0u);
    struct shmid_ds ds = statOf(h.shmId);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.shm_segsz, 65536u);
    EXPECT_EQ(ds.shm_perm.uid, geteuid());
    std::strcpy(p, "shared");

    CodShmHandle other{};
    other.shmKey = h.shmKey;
    auto* q = static_cast<CodChar*>(codShmAttach(&other));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_STREQ(q, "shared");
    EXPECT_EQ(other.shmId, h.shmId);
    EXPECT_EQ(statOf(h.shmId).shm_nattch, 2u);
    codShmDetach(&other, q);
    codShmFree(&h, p);
    // Marked for removal and detached by everyone: the key finds nothing.
    EXPECT_EQ(codShmAttach(&other), nullptr);
}

TEST(ShmPoolTest, AnExistingKeyIsSkipped)
{
    CodShmSeeder old = codSetShmSeeder(fixedSeed);
    CodUint32 first = nextKey(kSeed);
    int taken = shmget(static_cast<key_t>(first), 4096, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(taken, 0) << "key in use on this machine";
    CodShmHandle h{};
    void* p = codShmAlloc(&h, 4096);
    codSetShmSeeder(old);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(h.shmKey, nextKey(first));
    EXPECT_NE(h.shmId, taken);
    codShmFree(&h, p);
    shmctl(taken, IPC_RMID, nullptr);
}

TEST(ShmPoolTest, SegmentsOpenToOthersAreNotAttached)
{
    CodShmSeeder old = codSetShmSeeder(fixedSeed);
    CodUint32 key = nextKey(nextKey(nextKey(kSeed)));
    codSetShmSeeder(old);
    for (int mode : {0644, 0620, 0606}) {
        SCOPED_TRACE(mode);
        int id = shmget(static_cast<key_t>(key), 4096, IPC_CREAT | IPC_EXCL | mode);
        ASSERT_GE(id, 0);
        CodShmHandle h{};
        h.shmKey = key;
        EXPECT_EQ(codShmAttach(&h), nullptr);
        EXPECT_EQ(statOf(id).shm_nattch, 0u);  // detached again
        shmctl(id, IPC_RMID, nullptr);
    }
    CodShmHandle missing{};
    missing.shmKey = key;
    EXPECT_EQ(codShmAttach(&missing), nullptr);
}

// A handle whose allocation or attach failed holds no segment: freeing it must not remove a segment
// another part of the program (or another program of the user) holds under the id it had before.
TEST(ShmPoolTest, AFailedAllocOrAttachFreesNobodysSegment)
{
    int other = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    ASSERT_GE(other, 0);
    const std::function<void*(CodShmHandle*)> failing[] = {
        [](CodShmHandle* h) { return codShmAlloc(h, static_cast<CodSize>(1) << 60); },
        [](CodShmHandle* h) {
            h->shmKey = 0x7fff1234;
            return codShmAttach(h);
        },
    };
    for (const auto& fail : failing) {
        CodShmHandle h{};
        h.shmId = other;
        ASSERT_EQ(fail(&h), nullptr);
        codShmFree(&h, nullptr);
        struct shmid_ds ds {};
        EXPECT_EQ(shmctl(other, IPC_STAT, &ds), 0) << "the other segment was removed";
    }
    shmctl(other, IPC_RMID, nullptr);
}

}  // namespace
