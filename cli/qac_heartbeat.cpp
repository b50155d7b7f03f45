/*
 * qac_heartbeat.cpp
 *    Heartbeat threads: one per server and environment, pinging it over a connection of its own
 *    and flagging every watched connection to it once it stops answering.
 */
#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "qac_heartbeat_internal.h"
#include "qac_request_internal.h"
#include "utils/oxi_utilities.h"

// Keeps one pinging thread for each watched server of an environment, so that idle connections
// learn of a lost server. qacAddHeartBeat puts a connection into a slot of its server's entry, or
// logs in a separate connection and starts a thread for a new entry; qacHeartBeatProc pings until
// it is stopped or a ping fails, and then flags the connections in the slots. qacDeleteHeartBeatOf
// empties slots and retires entries. The entries are shared under heartBeatLock, while logins,
// thread starts and thread stops happen outside it. An entry whose conns is null watches nothing
// but may still own a thread record.
QacHbWaits gQacHbWaits = {2000, 20000, 60000};

namespace {

constexpr CodUint32 kHbStackSize = 262144;
constexpr CodUint32 kHbStepMs = 10;

using Slot = QacConnection*;

// The CodThread is a member inside the context, so stepping back by its offset gives the context.
// This holds only for threads started from a QacHeartBeatThreadCtx.
QacHeartBeatThreadCtx* ctxOfThread(CodThread* thread)
{
    return reinterpret_cast<QacHeartBeatThreadCtx*>(reinterpret_cast<CodChar*>(thread) -
                                                    offsetof(QacHeartBeatThreadCtx, thread));
}

// Waits ms in steps of 10 ms; false when the thread was asked to stop meanwhile.
bool waitSteps(CodThread* thread, CodUint32 ms)
{
    // The division drops the remainder: 25 ms gives two steps, or 20 ms, and anything below 10 ms
    // only checks the stop request. Short steps let a stop be noticed without sitting out a long
    // interval.
    for (CodUint32 i = 0; i < ms / kHbStepMs; i++) {
        if (codIsThreadStopped(thread)) {
            return false;
        }
        codSleep(kHbStepMs);
    }
    return !codIsThreadStopped(thread);
}

// A server's entry that still watches: not free, its thread not given up.
QacHeartBeat* findWatching(List* entries, const CodChar* item)
{
    // The caller holds heartBeatLock, as entries may be emptied or reused by other threads. Server
    // names are compared without regard to case.
    for (CodUint32 i = 0; i < entries->count; i++) {
        QacHeartBeat* e = static_cast<QacHeartBeat*>(listGet(entries, i));
        if (!e->isFree && e->conns != nullptr && strcasecmp(e->ipPort, item) == 0) {
            return e;
        }
    }
    return nullptr;
}

// The connection goes into the first emptied slot, or a new one.
QacResult addToSlots(List* conns, QacConnection* conn)
{
    // Slots are emptied but not removed when connections leave, so reusing them keeps the list
    // from growing with each connect.
    for (CodUint32 i = 0; i < conns->count; i++) {
        Slot* slot = static_cast<Slot*>(listGet(conns, i));
        if (*slot == nullptr) {
            *slot = conn;
            return 0;
        }
    }
    CodPointer item = nullptr;
    if (listNewWithCb(conns, &item) != 0) {
        return -1;
    }
    *static_cast<Slot*>(item) = conn;
    return 0;
}

bool slotsInUse(List* conns)
{
    for (CodUint32 i = 0; i < conns->count; i++) {
        if (*static_cast<Slot*>(listGet(conns, i)) != nullptr) {
            return true;
        }
    }
    return false;
}

void flagAll(List* conns)
{
    // Both callers hold heartBeatLock, so no slot is emptied or filled during the walk.
    for (CodUint32 i = 0; i < conns->count; i++) {
        Slot c = *static_cast<Slot*>(listGet(conns, i));
        if (c != nullptr) {
            qacSetNetIoError(c, COD_TRUE);
        }
    }
}

// The thread's connection and environment; no logout, the server may be gone.
void releaseHbConn(QacEnv* hbEnv, QacConnection* h)
{
    if (h != nullptr) {
        h->attr.connected = COD_FALSE;
        csDisconnect(&h->link);
        qacFreeConn(h);
    }
    if (hbEnv != nullptr) {
        // The callbacks are copied out first because they live inside the block being freed.
        QacEnvMemCbs cbs = hbEnv->memCallbacks;
        qacFreeCb(&cbs, hbEnv);
    }
}

// A private environment like the process default, with the caller's character set and memory,
// and a heartbeat connection in it logged in to item.
QacResult buildHbConn(QacConnection* conn, const CodChar* item, const CodText* user, const CodText* password,
                      QacEnv** envOut, QacConnection** connOut)
{
    QacEnv* env = conn->env;
    QacPointer mem = nullptr;
    if (qacAllocFor(env, sizeof(QacEnv), "allocating heartBeat ENV handle", &mem) != 0) {
        return -1;
    }
    QacEnv* hbEnv = static_cast<QacEnv*>(mem);
    // The defaults are copied before the fields below are set, as the copy would otherwise
    // overwrite them. The memory callbacks must be the caller's, since releaseHbConn frees this
    // block through them.
    qacCopyDefaultEnv(hbEnv);
    hbEnv->charset = env->charset;
    hbEnv->varEnv.charset = env->varEnv.charset;
    hbEnv->memCallbacks = env->memCallbacks;
    hbEnv->heartBeats.heartBeatList = nullptr;  // its connection is never watched itself
    QacConnection* h = nullptr;
    if (qacAllocConn(hbEnv, &h) != 0) {
        releaseHbConn(hbEnv, nullptr);
        return -1;
    }
    h->attr.connected = COD_FALSE;
    h->attr.isHbConn = COD_TRUE;
    h->connVer = CONN_VER_9;
    // The login may rewrite the password it is given: it gets a copy.
    CodChar pwd[QAC_PWD_SIZE] = {};
    CodUint32 pwdLen = password->len < QAC_PWD_SIZE ? password->len : QAC_PWD_SIZE - 1;
    memcpy(pwd, password->str, pwdLen);
    CodText pwdText = {pwd, pwdLen, 0};
    QacResult result = qacDoConnect(h, item, user, &pwdText);
    // The copy is wiped before the result is looked at, so it does not stay on the stack after a
    // failed login either.
    explicit_bzero(pwd, sizeof(pwd));
    if (result != 0) {
        releaseHbConn(hbEnv, h);
        return -1;
    }
    *envOut = hbEnv;
    *connOut = h;
    return 0;
}

// Retiring: the thread is stopped once the lock is released; the entry is free at once.
void retire(List* toStop, QacHeartBeat* e)
{
    // When the record cannot be queued, the entry keeps its threadCtx and is not marked free. With
    // conns already null, a later qacDeleteHeartBeatOf finds it and tries again.
    if (e->threadCtx == nullptr || qacCacheHbThreadCtx(toStop, e->threadCtx) == 0) {
        e->threadCtx = nullptr;
        e->isFree = COD_TRUE;
    }
}

void destroyConns(QacHeartBeat* e)
{
    // The slots hold only pointers, so the connections themselves are untouched. The null left
    // behind marks an entry that no longer watches.
    listDestroyWithCb(e->conns);
    e->conns = nullptr;
}

}  // namespace

QacResult qacCacheHbThreadCtx(List* list, QacHeartBeatThreadCtx* ctx)
{
    // The list takes over the record: whoever walks it stops the thread and frees the context.
    CodPointer item = nullptr;
    if (listNewWithCb(list, &item) != 0) {
        return -1;
    }
    *static_cast<QacHeartBeatThreadCtx**>(item) = ctx;
    return 0;
}

QacResult qacAddHeartBeat(QacConnection* conn, const QacChar* ipPortItem, const CodText* user,
                          const CodText* password)
{
    QacEnv* env = conn->env;
    QacHeartBeats* hbs = &env->heartBeats;
    // Not watching counts as success: the connect goes on without a heartbeat.
    if (!conn->attr.isHbEnabled || conn->connVer <= CONN_VER_4 || hbs->heartBeatList == nullptr) {
        return 0;
    }
    spinLock(&hbs->heartBeatLock, SPINLOCK_OTHERS);
    QacHeartBeat* known = findWatching(hbs->heartBeatList, ipPortItem);
    if (known != nullptr) {
        QacResult r = addToSlots(known->conns, conn);
        spinUnlock(&hbs->heartBeatLock);
        return r;
    }
    // The lock is given up for the login, which may wait on the network while other threads need
    // the list. That is why the lookup is repeated before the new entry is published.
    spinUnlock(&hbs->heartBeatLock);

    QacEnv* hbEnv = nullptr;
    QacConnection* h = nullptr;
    if (buildHbConn(conn, ipPortItem, user, password, &hbEnv, &h) != 0) {
        return -1;
    }
    QacPointer mem = nullptr;
    List* conns = nullptr;
    if (qacAllocFor(env, sizeof(QacHeartBeatThreadCtx), "allocating heart beat thread", &mem) != 0) {
        releaseHbConn(hbEnv, h);
        return -1;
    }
    QacHeartBeatThreadCtx* ctx = static_cast<QacHeartBeatThreadCtx*>(mem);
    memset(static_cast<void*>(ctx), 0, sizeof(*ctx));
    ctx->heartBeatEnv = hbEnv;
    ctx->heartBeatConn = h;
    // The thread's own environment is a private one, so it is handed the lock of the environment
    // whose list it will change.
    ctx->heartBeatLockPtr = &hbs->heartBeatLock;
    // The connection is put in while the list is still private, so no other thread sees a new
    // entry without its first connection.
    if (listCreateWithCb(qacAllocCb, qacFreeCb, &env->memCallbacks, sizeof(Slot), &conns) != 0 ||
        addToSlots(conns, conn) != 0) {
        if (conns != nullptr) {
            listDestroyWithCb(conns);
        }
        qacFree(env, ctx);
        releaseHbConn(hbEnv, h);
        return -1;
    }

    spinLock(&hbs->heartBeatLock, SPINLOCK_OTHERS);
    // Another thread may have started this server's heartbeat while ours was logging in.
    known = findWatching(hbs->heartBeatList, ipPortItem);
    if (known != nullptr) {
        QacResult r = addToSlots(known->conns, conn);
        spinUnlock(&hbs->heartBeatLock);
        listDestroyWithCb(conns);
        qacFree(env, ctx);
        releaseHbConn(hbEnv, h);
        return r;
    }
    QacHeartBeat* entry = nullptr;
    // A retired entry is reused before the list is extended.
    for (CodUint32 i = 0; i < hbs->heartBeatList->count && entry == nullptr; i++) {
        QacHeartBeat* e = static_cast<QacHeartBeat*>(listGet(hbs->heartBeatList, i));
        entry = e->isFree ? e : nullptr;
    }
    if (entry == nullptr) {
        CodPointer item = nullptr;
        if (listNewWithCb(hbs->heartBeatList, &item) != 0) {
            spinUnlock(&hbs->heartBeatLock);
            listDestroyWithCb(conns);
            qacFree(env, ctx);
            releaseHbConn(hbEnv, h);
            return -1;
        }
        entry = static_cast<QacHeartBeat*>(item);
    }
    // Found by its server's name at once, so that connections made meanwhile share it; while its
    // thread is being started, a connection that leaves may empty it but only this one retires it,
    // as the thread's record is still in use here.
    memset(static_cast<void*>(entry), 0, sizeof(*entry));
    entry->conns = conns;
    entry->threadCtx = ctx;
    entry->isStarting = COD_TRUE;
    snprintf(entry->ipPort, sizeof(entry->ipPort), "%s", ipPortItem);
    // Read under the lock and used only in the thread's name. It is the list's length, not an
    // index: with three entries, a reused one is again named HEART_BEAT:3.
    CodUint32 n = hbs->heartBeatList->count;
    spinUnlock(&hbs->heartBeatLock);

    snprintf(ctx->threadName, sizeof(ctx->threadName), "HEART_BEAT:%u", n);
    codInitThread(&env->manager, &ctx->thread, qacHeartBeatProc, kHbStackSize, entry, ctx->threadName);
    if (codStartThread(&ctx->thread) == 0) {
        spinLock(&hbs->heartBeatLock, SPINLOCK_OTHERS);
        entry->isStarting = COD_FALSE;
        // Every connection left (or the thread gave up) while it started: retired here instead.
        bool emptied = entry->conns == nullptr;
        if (emptied) {
            entry->threadCtx = nullptr;
            entry->isFree = COD_TRUE;
        }
        spinUnlock(&hbs->heartBeatLock);
        if (emptied) {
            codStopThread(&ctx->thread);
            // Only the record is freed here; the thread releases its environment and connection
            // itself as it ends.
            qacFree(env, ctx);
        }
        return 0;
    }
    spinLock(&hbs->heartBeatLock, SPINLOCK_OTHERS);
    // The list may be gone already if the connections left during the failed start.
    if (entry->conns != nullptr) {
        destroyConns(entry);
    }
    entry->isStarting = COD_FALSE;
    entry->threadCtx = nullptr;
    entry->isFree = COD_TRUE;
    spinUnlock(&hbs->heartBeatLock);
    qacFree(env, ctx);
    // The thread never ran, so its environment and connection are released here instead of at the
    // end of qacHeartBeatProc.
    releaseHbConn(hbEnv, h);
    return -1;
}

void qacHeartBeatProc(CodThread* thread)
{
    QacHeartBeatThreadCtx* ctx = ctxOfThread(thread);
    QacHeartBeat* entry = static_cast<QacHeartBeat*>(codTakeThreadArg(thread));
    QacConnection* h = ctx->heartBeatConn;
    bool failed = false;
    if (waitSteps(thread, gQacHbWaits.firstPingMs)) {
        while (!codIsThreadStopped(thread)) {
            if (qacPing(h, thread) != 0) {
                failed = true;
                break;
            }
            if (!waitSteps(thread, gQacHbWaits.intervalMs)) {
                break;
            }
        }
    }
    // A requested stop skips this block, as whoever retired the entry has already dealt with its
    // connections.
    if (failed) {
        spinLock(ctx->heartBeatLockPtr, SPINLOCK_OTHERS);
        // A retired entry may already serve another server: only our own is given up.
        if (!codIsThreadStopped(thread) && entry != nullptr && entry->threadCtx == ctx && entry->conns != nullptr) {
            flagAll(entry->conns);
            // The entry is not marked free here, because its record still has to be stopped and
            // freed. The next qacDeleteHeartBeatOf does that, or qacAddHeartBeat if it is still
            // starting the thread.
            destroyConns(entry);
        }
        spinUnlock(ctx->heartBeatLockPtr);
    }
    releaseHbConn(ctx->heartBeatEnv, h);
    ctx->heartBeatEnv = nullptr;
    ctx->heartBeatConn = nullptr;
}

// Takes conn out of the named server's entry and, in every mode, retires entries whose threads
// gave up. QAC_HB_CHAIN_NO_REMOVE does only the latter; the other modes differ in what happens to
// connections still sharing the entry.
void qacDeleteHeartBeatOf(QacConnection* conn, const CodChar* ipPortItem, CodUint32 mode)
{
    QacEnv* env = conn->env;
    QacHeartBeats* hbs = &env->heartBeats;
    if (hbs->heartBeatList == nullptr) {
        return;
    }
    List* toStop = nullptr;
    if (listCreateWithCb(qacAllocCb, qacFreeCb, &env->memCallbacks, sizeof(QacHeartBeatThreadCtx*), &toStop) != 0) {
        return;
    }
    CodUint32 linkType = conn->connInfo.linkType;
    spinLock(&hbs->heartBeatLock, SPINLOCK_OTHERS);
    for (CodUint32 i = 0; (linkType == CS_LINK_TCP || linkType == CS_LINK_TCPS) && i < hbs->heartBeatList->count;
         i++) {
        QacHeartBeat* e = static_cast<QacHeartBeat*>(listGet(hbs->heartBeatList, i));
        if (e->isFree) {
            continue;
        }
        if (e->conns == nullptr) {
            // An entry still starting is left to qacAddHeartBeat, which is using the thread's
            // record outside the lock.
            if (!e->isStarting) {
                retire(toStop, e);
            }
            continue;
        }
        if (mode == QAC_HB_CHAIN_NO_REMOVE || ipPortItem == nullptr || strcasecmp(e->ipPort, ipPortItem) != 0) {
            continue;
        }
        Slot* mine = nullptr;
        for (CodUint32 k = 0; k < e->conns->count && mine == nullptr; k++) {
            Slot* slot = static_cast<Slot*>(listGet(e->conns, k));
            mine = *slot == conn ? slot : nullptr;
        }
        if (mine == nullptr) {
            continue;
        }
        *mine = nullptr;
        // With three connections watched, the first two to leave only empty their slots and the
        // thread goes on; the third finds no slot in use and falls through to end it.
        if (mode == QAC_HB_CHAIN_REMOVE_SELF && slotsInUse(e->conns)) {
            continue;
        }
        // The caller's own slot is already empty, so only the others are flagged.
        if (mode == QAC_HB_CHAIN_DESTORY_WITH_IOERROR) {
            flagAll(e->conns);
        }
        destroyConns(e);
        if (!e->isStarting) {
            retire(toStop, e);
        }
    }
    spinUnlock(&hbs->heartBeatLock);
    // Stopped after the unlock: a thread whose ping failed takes the same lock before it ends, so
    // waiting for it while holding the lock could block both.
    for (CodUint32 i = 0; i < toStop->count; i++) {
        QacHeartBeatThreadCtx* ctx = *static_cast<QacHeartBeatThreadCtx**>(listGet(toStop, i));
        codStopThread(&ctx->thread);
        qacFree(env, ctx);
    }
    listDestroyWithCb(toStop);
}

void qacDeleteHeartBeat(QacConnection* conn, CodUint32 mode)
{
    const List* hosts = conn->connInfo.tcpIpPorts;
    CodUint32 id = conn->connInfo.curTcpConnId;
    // With no valid current host the item is null, and the call then only retires entries that
    // were given up.
    const CodChar* item =
        hosts != nullptr && id < hosts->count ? static_cast<const CodChar*>(listGet(const_cast<List*>(hosts), id))
                                              : nullptr;
    qacDeleteHeartBeatOf(conn, item, mode);
}
