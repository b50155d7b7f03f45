/*
 * oxi_shmpool.cpp
 *    System V shared-memory segments.
 */
#include "memory/oxi_shmpool.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>

#include "algorithm/oxi_algorithm.h"
#include "memory/oxi_shmpool_internal.h"

namespace {

constexpr int kShmMode = 0600;
constexpr unsigned kGroupOtherBits = 077;

CodShmSeeder gShmSeeder = codRandomize;

/* The segment belongs to the caller and is closed to everyone else. */
bool ownSegment(CodInt32 id)
{
    struct shmid_ds ds {};
    if (shmctl(id, IPC_STAT, &ds) != 0) {
        return false;
    }
    uid_t me = geteuid();
    return ds.shm_perm.uid == me && ds.shm_perm.cuid == me && (ds.shm_perm.mode & kGroupOtherBits) == 0;
}

}  // namespace

CodShmSeeder codSetShmSeeder(CodShmSeeder seeder)
{
    CodShmSeeder old = gShmSeeder;
    gShmSeeder = seeder != nullptr ? seeder : codRandomize;
    return old;
}

CodPointer codShmAlloc(CodShmHandle* handle, CodSize size)
{
    // No segment until one is made: an id left from before would have a later codShmFree remove
    // a segment that is not this handle's.
    handle->shmId = -1;
    CodUint32 seed = 0;
    gShmSeeder(&seed);
    int id = -1;
    for (;;) {
        CodUint32 key = codRandom(&seed);
        // Key 0 is IPC_PRIVATE: a segment nobody could find again by its key.
        if (key == static_cast<CodUint32>(IPC_PRIVATE)) {
            continue;
        }
        handle->shmKey = key;
        id = shmget(static_cast<key_t>(key), size, IPC_CREAT | IPC_EXCL | kShmMode);
        if (id >= 0) {
            break;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    handle->shmId = id;
    return addr;
}

CodPointer codShmAttach(CodShmHandle* handle)
{
    handle->shmId = -1;
    int id = shmget(static_cast<key_t>(handle->shmKey), 0, 0);
    if (id < 0) {
        return nullptr;
    }
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        return nullptr;
    }
    // Checked on the attached id: the key cannot be swapped for another segment in between.
    if (!ownSegment(id)) {
        shmdt(addr);
        return nullptr;
    }
    handle->shmId = id;
    return addr;
}

void codShmDetach(CodShmHandle* handle, CodPointer buf)
{
    (void)handle;
    if (buf != nullptr) {
        shmdt(buf);
    }
}

void codShmDelete(CodShmHandle* handle)
{
    shmctl(handle->shmId, IPC_RMID, nullptr);
}

void codShmFree(CodShmHandle* handle, CodPointer buf)
{
    codShmDetach(handle, buf);
    codShmDelete(handle);
}
