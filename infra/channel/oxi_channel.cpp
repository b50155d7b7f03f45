/*
 * oxi_channel.cpp
 *    The channel constants and defaults, the operation table and its dispatch, initialisation,
 *    local binding, ownership and the timed waits every kind shares.
 */
#include "channel/oxi_channel.h"

#include <immintrin.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "channel/chn_internal.h"
#include "channel/chn_local_internal.h"
#include "channel/chn_remote_internal.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "utils/oxi_timer.h"

// These four values share bit 0 and differ in the bits added to it.
const CodUint8 gChnAckPktFlag = 0x01;
const CodUint8 gChnFinPktFlag = 0x11;
const CodUint8 gChnAbortPktFlag = 0x41;
const CodUint8 gChnRecvPktFlag = 0x39;
// Separate bits, so they can be combined in one nagleFlag value.
const CodUint8 gChnNagleOffFlag = 1;
const CodUint8 gChnNagleCorkFlag = 2;
const CodUint8 gChnNaglePushFlag = 4;

// Process-wide defaults. Channels keep the pointer they are given, not a copy, so one initialised
// with this structure also sees later changes to it. With these values a full receive memory is
// 16777216 / 65536 = 256 buffers.
OxiChannelAttr gInitChnAttr = {
    65536,                // mss
    16777216,             // maxBuffSize
    16777216,             // maxSendMem
    16777216,             // maxRecvMem
    200000,               // maxDelayAck
    10,                   // maxRetries
    4294967295u,          // notSentLowAt
    0,                    // invalidRateLimit
    9223372036854775807u, // sendTimeout
    9223372036854775807u, // recvTimeout
    nullptr,              // queueCtx
    2,                    // initCwnd
    COD_FALSE,            // isLogOn
    {0, 0, 0},
    nullptr,              // memRsrc
};

// The receive and deferred-retransmission hooks are looked up at each use and may be null. The
// timer hook is read once per channel, in chnInitBase, so replacing it affects only channels
// initialised afterwards.
ChnRemoteHooks gChnRemoteHooks = {chnRecvInbound, chnXmitRecovery, chnRepushTimerCb};

// Length without the terminator, 12 for "LOCAL WRITER". It relies on sizeof, so it must be given a
// string literal, not a pointer.
#define CHN_TEXT(s) {(CodChar*)(s), sizeof(s) - 1, 0}
// The order of the names must match the order of the function pointers in ChannelOp, since the
// rows are filled by position.
#define CHN_LOCAL_OPS                                                                                      \
    chnSendMsgLocal, chnRecvMsgLocal, chnAttachSendBuffLocal, chnDetachSendBuffLocal, chnAttachRecvBuffLocal, \
        chnDetachRecvBuffLocal
#define CHN_REMOTE_OPS                                                                                          \
    chnSendMsgRemote, chnRecvMsgRemote, chnAttachSendBuffRemote, chnDetachSendBuffRemote, chnAttachRecvBuffCb, \
        chnDetachRecvBuffRemote
#define CHN_REMOTE_END chnWaitFinishRemote, chnCloseRemote, chnAbortRemote, chnFinishRemote

// Indexed by ChnOpType, so the rows must keep the enum's order. Both writers start through
// chnInitSender, which secures a spare block for sending; the local reader reserves nothing, and
// the other two remote kinds reserve receive buffers.
ChannelOp gChnOps[CHN_OP_COUNT] = {
    {CHN_TEXT("LOCAL WRITER"), CHN_LOCAL_OPS, chnInitSender, chnWaitFinishLocal, chnCloseLocal, chnAbortLocal,
     chnFinishLocal},
    {CHN_TEXT("LOCAL READER"), CHN_LOCAL_OPS, chnInitLocal, chnWaitFinishLocal, chnCloseLocal, chnAbortLocal,
     chnFinishLocal},
    {CHN_TEXT("REMOTE READER"), CHN_REMOTE_OPS, chnInitRemote, CHN_REMOTE_END},
    {CHN_TEXT("REMOTE WRITER"), CHN_REMOTE_OPS, chnInitSender, CHN_REMOTE_END},
    {CHN_TEXT("REMOTE WITHOUT TABQUEUE"), CHN_REMOTE_OPS, chnInitRemote, CHN_REMOTE_END},
};

// Hands out the live structure: writing through the pointer changes the defaults themselves.
OxiChannelAttr* chnGetInitAttr(void)
{
    return &gInitChnAttr;
}

// Copies the sizes, limits and timeouts only; invalidRateLimit, queueCtx, isLogOn and memRsrc keep
// their present values.
void chnSetInitAttr(const OxiChannelAttr* attr)
{
    gInitChnAttr.mss = attr->mss;
    gInitChnAttr.maxBuffSize = attr->maxBuffSize;
    gInitChnAttr.maxSendMem = attr->maxSendMem;
    gInitChnAttr.maxRecvMem = attr->maxRecvMem;
    gInitChnAttr.maxDelayAck = attr->maxDelayAck;
    gInitChnAttr.maxRetries = attr->maxRetries;
    gInitChnAttr.sendTimeout = attr->sendTimeout;
    gInitChnAttr.recvTimeout = attr->recvTimeout;
    gInitChnAttr.notSentLowAt = attr->notSentLowAt;
    gInitChnAttr.initCwnd = attr->initCwnd;
}

static const ChannelOp* chnRow(const OxiChannel* channel)
{
    // The unsigned cast lets one comparison reject negative kinds too, before the table is
    // indexed.
    COD_FATAL_ASSERT((CodUint32)channel->opType < CHN_OP_COUNT, "dump info: channel kind unknown");
    return &gChnOps[channel->opType];
}

// The common answer for an operation whose table entry is null: it raises the error, and the -1
// can be returned directly.
static CodResult chnNoRemote(void)
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "remote channel");
    return -1;
}

// True for any state but established, so a channel that was never fully initialised is treated
// like a closed one.
CodBool chnIsAbnormal(const OxiChannel* channel)
{
    return CHN_LOAD(channel->state) != CHN_STATE_ESTABLISHED;
}

CodResult chnInit(OxiChannel* channel, OxiChannelAttr* attr, MemTagQuotaGroup* quotaGroup, ChnOpType opType)
{
    // Checks the argument rather than using chnRow, because channel->opType is not set until
    // chnInitBase runs.
    COD_FATAL_ASSERT((CodUint32)opType < CHN_OP_COUNT, "dump info: channel kind unknown");
    return gChnOps[opType].chnInit(channel, attr, quotaGroup, opType);
}

CodResult chnSendMsg(OxiChannel* channel, const CodChar* buf, CodUint32 bufSize, ChnSendFlag flag)
{
    const ChannelOp* row = chnRow(channel);
    return row->chnSendMsg == nullptr ? chnNoRemote() : row->chnSendMsg(channel, buf, bufSize, flag);
}

CodResult chnRecvMsg(OxiChannel* channel, CodChar* buf, CodUint32 bufSize, CodUint32* readSize)
{
    const ChannelOp* row = chnRow(channel);
    return row->chnRecvMsg == nullptr ? chnNoRemote() : row->chnRecvMsg(channel, buf, bufSize, readSize);
}

CodResult chnAttachSendBuff(OxiChannel* channel, ChnSendFlag flag, ChnBuff** outBuff)
{
    const ChannelOp* row = chnRow(channel);
    return row->chnAttachSendBuff == nullptr ? chnNoRemote() : row->chnAttachSendBuff(channel, flag, outBuff);
}

CodResult chnDetachSendBuff(OxiChannel* channel, ChnBuff* buff)
{
    const ChannelOp* row = chnRow(channel);
    return row->chnDetachSendBuff == nullptr ? chnNoRemote() : row->chnDetachSendBuff(channel, buff);
}

ChnBuff* chnAttachRecvBuff(OxiChannel* channel)
{
    const ChannelOp* row = chnRow(channel);
    if (row->chnAttachRecvBuff == nullptr) {
        // The result has no room for a code, so a missing operation shows as null with the error
        // raised.
        chnNoRemote();
        return nullptr;
    }
    return row->chnAttachRecvBuff(channel);
}

CodResult chnDetachRecvBuff(OxiChannel* channel, ChnBuff* buff)
{
    const ChannelOp* row = chnRow(channel);
    return row->chnDetachRecvBuff == nullptr ? chnNoRemote() : row->chnDetachRecvBuff(channel, buff);
}

void chnClose(OxiChannel* channel)
{
    const ChannelOp* row = chnRow(channel);
    if (row->chnClose == nullptr) {
        chnNoRemote();
        return;
    }
    row->chnClose(channel);
}

CodResult chnWaitFinish(OxiChannel* channel)
{
    // An aborted or closed channel has nothing to wait for and reports success, so 0 does not
    // prove that the peer received everything.
    if (CHN_LOAD(channel->isAbort) || chnIsAbnormal(channel)) {
        return 0;
    }
    const ChannelOp* row = chnRow(channel);
    return row->chnWaitFinish == nullptr ? chnNoRemote() : row->chnWaitFinish(channel);
}

CodResult chnAbort(OxiChannel* channel)
{
    // Makes a repeated abort harmless: once isAbort is set or the channel has left the established
    // state, the kind's routine is not called again.
    if (CHN_LOAD(channel->isAbort) || chnIsAbnormal(channel)) {
        return 0;
    }
    const ChannelOp* row = chnRow(channel);
    return row->chnAbort == nullptr ? chnNoRemote() : row->chnAbort(channel);
}

CodResult chnFinish(OxiChannel* channel)
{
    // Also tests isFin, so a second finish returns 0 without reaching the kind's routine.
    if (CHN_LOAD(channel->isFin) || CHN_LOAD(channel->isAbort) || chnIsAbnormal(channel)) {
        return 0;
    }
    const ChannelOp* row = chnRow(channel);
    return row->chnFinish == nullptr ? chnNoRemote() : row->chnFinish(channel);
}

// Links both directions, so one call for either end is enough.
void chnBindLocal(OxiChannel* channel, OxiChannel* peerChannel)
{
    channel->peerChannel = peerChannel;
    peerChannel->peerChannel = channel;
}

static CodBool chnIsRemoteKind(ChnOpType opType)
{
    // Depends on the local kinds coming first in ChnOpType; a new local kind placed after
    // CHN_OP_LOCAL_READER would be taken for a remote one.
    return opType > CHN_OP_LOCAL_READER;
}

// Puts a channel into its starting condition for every kind. id, node, instance and the spin lock
// must be ready beforehand, as they are read here. The kind's own routine stores the established
// state afterwards, once its resources are in hand.
void chnInitBase(OxiChannel* channel, OxiChannelAttr* attr, MemTagQuotaGroup* quotaGroup, ChnOpType opType)
{
    CHN_STORE(channel->isAbort, COD_FALSE);
    CHN_STORE(channel->isFin, COD_FALSE);
    channel->isConnected = COD_FALSE;
    channel->taskFlag = 0;
    channel->nagleFlag.value = 0;
    channel->attr = attr;
    channel->opType = opType;
    ChnMemAccount* acc = &channel->memAccount;
    CHN_STORE(acc->memQuota, 0);
    CHN_STORE(acc->qMemAlloc, 0);
    CHN_STORE(acc->rMemAlloc, 0);
    CHN_STORE(acc->rBuffCount, 0);
    CHN_STORE(acc->freeListMem, 0);
    CHN_STORE(acc->hasNoSpace, COD_FALSE);
    CHN_STORE(acc->hasNoData, COD_FALSE);
    // With the defaults this is 2 * 65536 * 2 = 262144 bytes, and the receive side starts with the
    // same figure.
    CHN_STORE(acc->sendBuffSize, 2u * attr->mss * attr->initCwnd);
    CHN_STORE(acc->rBuffSize, CHN_LOAD(acc->sendBuffSize));
    // Until the real peer is known a remote channel carries its own address as the peer's, with
    // the link marked unknown. The group is written under the spin lock so that others taking it
    // do not see half of it.
    if (chnIsRemoteKind(opType)) {
        spinLock(&channel->lock, SPINLOCK_CHANNEL);
        channel->peer.id = channel->id;
        channel->peer.node = channel->node;
        channel->peer.link = CHN_PEER_LINK_UNKNOWN;
        spinUnlock(&channel->lock);
    }
    channel->mctx.quotaGroup = quotaGroup;
    channel->errCode = 0;
    // Clears everything from ack to the end of the structure. Fields declared before ack keep
    // their values, so where a new field is placed decides whether it is reset. The nonzero
    // starting values, lists and timer have to be set after this line or they would be wiped.
    memset((CodChar*)channel + offsetof(OxiChannel, ack), 0, sizeof(OxiChannel) - offsetof(OxiChannel, ack));
    channel->ack.ato = 40000;
    channel->ack.recvMss = 2048;
    channel->sender.sendWindow = attr->initCwnd;
    channel->sender.sendWindEnd = attr->initCwnd;
    channel->sender.ca.ssthresh = 2147483647;
    channel->sender.ca.congWindow = attr->initCwnd;
    channel->receiver.ssThresh = attr->initCwnd;
    channel->receiver.clampWindow = attr->initCwnd;
    channel->receiver.recvWindow = attr->initCwnd;
    // Half the initial window in bytes, 65536 with the defaults: the baseline that the first
    // measurement in chnAdjustRecvSpace has to beat.
    channel->receiver.spaceEst.space = attr->mss * attr->initCwnd / 2;
    channel->rtoSample.mdevRtt = 1000000;
    channel->rtoSample.rto = 200000;
    channel->rtoSample.minRto = 200000;
    chnListInit(&channel->sendQueue);
    chnListInit(&channel->recvQueue);
    chnListInit(&channel->freeList);
    chnListInit(&channel->sender.freeList);
    hrtimerInit(&channel->repushTimer, &channel->instance->timerBase, gChnRemoteHooks.repushTimer);
}

// Takes neither quota nor buffers, so it has no way to fail.
CodResult chnInitLocal(OxiChannel* channel, OxiChannelAttr* attr, MemTagQuotaGroup* quotaGroup, ChnOpType opType)
{
    chnInitBase(channel, attr, quotaGroup, opType);
    CHN_STORE(channel->state, CHN_STATE_ESTABLISHED);
    return 0;
}

// Takes quota for one buffer, then the block itself, and gives the quota back if the block cannot
// be had.
CodResult chnInitSender(OxiChannel* channel, OxiChannelAttr* attr, MemTagQuotaGroup* quotaGroup, ChnOpType opType)
{
    chnInitBase(channel, attr, quotaGroup, opType);
    if (chnQuotaTake(channel, attr->mss) != 0) {
        guardErrorCode();
        return -1;
    }
    if (!chnAddSpareBlock(channel)) {
        chnQuotaGive(channel, attr->mss);
        // Drops the error left by the failed attempt, so that the caller sees the pool error
        // raised next.
        codCleanError();
        COD_RAISE(ERR_CMM_ALLOC_MPOOL_BLOCK, "no free block in %s", "PQ POOL, channel sender init failed");
        return -1;
    }
    CHN_STORE(channel->state, CHN_STATE_ESTABLISHED);
    // Booked only after success: on the failure paths memQuota is still zero, so quota already
    // given back is not counted as held.
    __atomic_fetch_add(&channel->memAccount.memQuota, (CodUint64)attr->mss, __ATOMIC_RELAXED);
    return 0;
}

// Secures all initCwnd receive buffers or fails as a whole; the defaults need 2 * 65536 = 131072
// bytes of quota.
CodResult chnInitRemote(OxiChannel* channel, OxiChannelAttr* attr, MemTagQuotaGroup* quotaGroup, ChnOpType opType)
{
    chnInitBase(channel, attr, quotaGroup, opType);
    CodUint64 amount = (CodUint64)attr->initCwnd * attr->mss;
    if (chnQuotaTake(channel, amount) != 0) {
        guardErrorCode();
        return -1;
    }
    chnExpandRecvBuff(channel, attr->initCwnd);
    // Expansion may stop early. The buffers that were made are released before the quota that paid
    // for them is returned.
    if (CHN_LOAD(channel->memAccount.rBuffCount) < attr->initCwnd) {
        chnReleaseFreeLists(channel);
        chnQuotaGive(channel, amount);
        COD_RAISE(ERR_CMM_ALLOC_MPOOL_BLOCK, "no free block in %s", "PQ POOL, channel init failed");
        return -1;
    }
    CHN_STORE(channel->state, CHN_STATE_ESTABLISHED);
    __atomic_fetch_add(&channel->memAccount.memQuota, amount, __ATOMIC_RELAXED);
    return 0;
}

/* ---- ownership ---- */

// Ownership is held briefly by the delivery thread for each inbound packet; a user thread that
// finds it held spins a little, then sleeps on the word until the owner's release wakes it
// (CHN_OWNED_WAITED marks that someone may sleep), instead of polling it with fixed sleeps.
static void chnOwnerWait(OxiChannel* channel)
{
    // The owner usually lets go quickly, so a short spin often saves the system call.
    for (CodUint32 i = 0; i < CHN_OWNER_SPINS; i++) {
        if (__atomic_load_n(&channel->owned, __ATOMIC_ACQUIRE) == 0) {
            return;
        }
        _mm_pause();
    }
    spinLock(&channel->lock, SPINLOCK_CHANNEL);
    // Checked again under the spin lock, which chnReleaseOwnerUnlock also holds while clearing the
    // word; otherwise the mark could land on a channel already free and leave it owned by nobody.
    if (CHN_LOAD(channel->owned) == 0) {
        spinUnlock(&channel->lock);
        return;
    }
    CHN_STORE(channel->owned, CHN_OWNED_WAITED);
    spinUnlock(&channel->lock);
    // The kernel sleeps only if the word still holds CHN_OWNED_WAITED, so a release that slips in
    // after the unlock makes this return at once and no wake is lost. It can also return early,
    // which is why chnLock tests again.
    syscall(SYS_futex, &channel->owned, FUTEX_WAIT_PRIVATE, CHN_OWNED_WAITED, nullptr, nullptr, 0);
}

// Returns with ownership taken and the spin lock free, so the owner may work long or sleep while
// others still use the spin lock briefly. chnUnlock must follow, as it also runs what was put off
// meanwhile.
void chnLock(OxiChannel* channel)
{
    bool waited = false;
    spinLock(&channel->lock, SPINLOCK_CHANNEL);
    while (CHN_LOAD(channel->owned)) {
        spinUnlock(&channel->lock);
        chnOwnerWait(channel);
        waited = true;
        spinLock(&channel->lock, SPINLOCK_CHANNEL);
    }
    // One that slept may not be the only one: its release wakes the others.
    __atomic_store_n(&channel->owned, waited ? CHN_OWNED_WAITED : 1u, __ATOMIC_RELEASE);
    spinUnlock(&channel->lock);
}

// Enter with the spin lock held; both it and ownership are gone on return. The wake comes after
// the unlock so that woken threads do not run straight into the held lock. All sleepers are woken,
// and those that lose the race mark the word again.
void chnReleaseOwnerUnlock(OxiChannel* channel)
{
    CodBool waited = __atomic_exchange_n(&channel->owned, 0u, __ATOMIC_RELEASE) == CHN_OWNED_WAITED;
    spinUnlock(&channel->lock);
    if (waited) {
        syscall(SYS_futex, &channel->owned, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
    }
}

// Called with the spin lock held; inbound buffers that came while the channel was owned are
// handed on in arrival order, without the lock.
static void chnProcessBacklog(OxiChannel* channel)
{
    ChnBuffBkgList* backlog = &channel->bkgRecvQueue;
    // Each round detaches the whole list before unlocking, so new arrivals start a fresh one and
    // are picked up by the next round.
    while (backlog->head != nullptr) {
        ChnBuff* buff = backlog->head;
        backlog->head = nullptr;
        backlog->tail = nullptr;
        __atomic_store_n(&backlog->count, 0, __ATOMIC_RELEASE);
        spinUnlock(&channel->lock);
        while (buff != nullptr) {
            // The link is read first because the handler takes over the buffer and may free or
            // requeue it.
            ChnBuff* next = buff->bkgNext;
            buff->bkgNext = nullptr;
            // Tested per buffer, since an earlier packet in the same batch may have closed the
            // channel; the rest are then freed instead of delivered.
            if (CHN_LOAD(channel->state) == CHN_STATE_ESTABLISHED && gChnRemoteHooks.recvEstablished != nullptr) {
                gChnRemoteHooks.recvEstablished(channel, buff);
            } else {
                chnFreeBuff(channel, &channel->mctx, buff);
            }
            buff = next;
        }
        spinLock(&channel->lock, SPINLOCK_CHANNEL);
    }
}

// Runs waiting packets without giving up ownership, so an owner can take in what has arrived in
// the middle of its work.
void chnDrainBacklog(OxiChannel* channel)
{
    spinLock(&channel->lock, SPINLOCK_CHANNEL);
    chnProcessBacklog(channel);
    spinUnlock(&channel->lock);
}

// Gives up ownership after running the backlog and the deferred tasks. Wakes raised meanwhile are
// held and sent last, so a woken thread does not find the channel still owned by this one.
void chnUnlock(OxiChannel* channel)
{
    CodBool held = chnHoldWakes();
    spinLock(&channel->lock, SPINLOCK_CHANNEL);
    COD_FATAL_ASSERT(channel->owned, "dump info: channel unlocked without its owner");
    for (;;) {
        chnProcessBacklog(channel);
        // Takes and clears all task bits in one step; a bit set after this stays for a later
        // exchange.
        CodUint8 tasks = __atomic_exchange_n(&channel->taskFlag, (CodUint8)0, __ATOMIC_ACQ_REL);
        if (tasks & CHN_TASK_ERROR_DEFERRED) {
            CHN_STORE(channel->state, CHN_STATE_CLOSED);
        }
        // Without retransmission work the loop ends with the spin lock still held, so nothing can
        // join the backlog between the last check and the release.
        if (!(tasks & CHN_TASK_RETRANS_DEFERRED) || gChnRemoteHooks.retransDeferred == nullptr) {
            break;
        }
        // Transmission takes the spin lock itself; ownership keeps the channel ours meanwhile,
        // and whatever arrived during it is run before ownership goes.
        spinUnlock(&channel->lock);
        gChnRemoteHooks.retransDeferred(channel);
        spinLock(&channel->lock, SPINLOCK_CHANNEL);
    }
    chnReleaseOwnerUnlock(channel);
    chnGiveWakes(held);
}

// For use inside waits: -1 means stop waiting. A closed channel raises its own error here, while a
// nonzero answer from checkAbort is passed on without adding one.
CodResult chnCheckAbnormalAbort(OxiChannel* channel)
{
    if (chnIsAbnormal(channel)) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "channel closed when wait remote finish");
        return -1;
    }
    if (channel->tabQueueCb.checkAbort != nullptr && channel->tabQueueCb.checkAbort(channel->tabQueueCb.ctx) != 0) {
        return -1;
    }
    return 0;
}

// Waits by trying to lock the event's mutex for a limited time and returns what is left: a wait of
// 1000 that ends after 300 returns 700. Expiry is visible through the timeouts counter, and the
// result is 0 once the time is used up.
CodUint64 chnWait(OxiEvent* event, CodUint64 us, CodUint32* timeouts)
{
    CodUint64 start = codGetMonotonicTime();
    if (!oxiMutexTimedLockUs(&event->mutex, us)) {
        (*timeouts)++;
    }
    CodUint64 spent = codGetMonotonicTime() - start;
    return spent >= us ? 0 : us - spent;
}

// Cuts a long wait into slices so that the caller can check the channel in between. Only time
// really spent is charged: with 1000 remaining, a slice of 400 and a signal after 100, 900 remain.
// Each slice that expires counts as a timeout, even if the whole wait goes on.
void chnWaitSlice(OxiEvent* event, CodUint64* remaining, CodUint32* timeouts)
{
    CodUint64 slice = *remaining < CHN_WAIT_SLICE_US ? *remaining : CHN_WAIT_SLICE_US;
    CodUint64 spent = slice - chnWait(event, slice, timeouts);
    *remaining = *remaining > spent ? *remaining - spent : 0;
}

namespace {

// The wakes a thread holds; when it is full, further wakes go at once.
struct ChnHeldWakes {
    static constexpr CodUint32 kEvents = 8;
    static constexpr CodUint32 kCallbacks = 4;
    OxiEvent* events[kEvents];
    OxiChannel* callbacks[kCallbacks];
    CodUint32 eventCount;
    CodUint32 callbackCount;
};

// Null means this thread is not holding wakes. Being per thread, the list needs no lock.
thread_local ChnHeldWakes* tHeldWakes = nullptr;

// Adds item to a held list unless it is there already; false when the list is full.
template <typename T, CodUint32 N>
bool holdOnce(T* (&items)[N], CodUint32* count, T* item)
{
    // A repeated wake counts as held, so several wakes of one event or channel become a single
    // one.
    for (CodUint32 i = 0; i < *count; i++) {
        if (items[i] == item) {
            return true;
        }
    }
    if (*count == N) {
        return false;
    }
    items[(*count)++] = item;
    return true;
}

// False means the caller must signal for itself, either because nothing is being held or because
// the list is full.
bool holdEvent(OxiEvent* event)
{
    ChnHeldWakes* held = tHeldWakes;
    return held != nullptr && holdOnce(held->events, &held->eventCount, event);
}

bool holdCallback(OxiChannel* channel)
{
    ChnHeldWakes* held = tHeldWakes;
    return held != nullptr && holdOnce(held->callbacks, &held->callbackCount, channel);
}

void wakeTabQueue(OxiChannel* channel)
{
    // Only channels with a wakeup callback get onto the held list, and chnGiveWakes relies on that
    // when it calls without a test.
    if (channel->tabQueueCb.wakeup != nullptr && !holdCallback(channel)) {
        channel->tabQueueCb.wakeup(channel);
    }
}

}  // namespace

// Starts holding and returns true only for the outermost caller. A nested call gets false, and
// passing that to chnGiveWakes leaves the wakes to the outer level.
CodBool chnHoldWakes(void)
{
    if (tHeldWakes != nullptr) {
        return COD_FALSE;
    }
    // One store per thread avoids an allocation at each unlock; the counts are reset because it is
    // reused.
    static thread_local ChnHeldWakes store;
    store.eventCount = 0;
    store.callbackCount = 0;
    tHeldWakes = &store;
    return COD_TRUE;
}

void chnGiveWakes(CodBool held)
{
    if (!held) {
        return;
    }
    // A copy: a wake-up callback may take and give up a channel, and hold wakes of its own.
    ChnHeldWakes wakes = *tHeldWakes;
    // Cleared before anything is sent, so wakes raised from here on go out directly unless a
    // callback starts holding again.
    tHeldWakes = nullptr;
    for (CodUint32 i = 0; i < wakes.eventCount; i++) {
        chnEventSignal(wakes.events[i]);
    }
    for (CodUint32 i = 0; i < wakes.callbackCount; i++) {
        wakes.callbacks[i]->tabQueueCb.wakeup(wakes.callbacks[i]);
    }
}

// Joins the thread's held wakes if it can, otherwise signals immediately; the caller cannot tell
// which, so it must not count on the waiter already running.
void chnEventSignalHeld(OxiEvent* event)
{
    if (!holdEvent(event)) {
        chnEventSignal(event);
    }
}

// Two kinds of waiter are served: a thread blocked on the send event and a table queue told
// through its callback.
void chnWakeWriter(OxiChannel* channel)
{
    chnEventSignalHeld(&channel->memAccount.sendEvent);
    wakeTabQueue(channel);
}

void chnWakeReader(OxiChannel* channel)
{
    // Cleared before the signal so that a woken reader does not find the old mark; this happens
    // now even when the wake itself is held back.
    CHN_STORE(channel->memAccount.hasNoData, COD_FALSE);
    chnEventSignalHeld(&channel->memAccount.recvEvent);
    wakeTabQueue(channel);
}
