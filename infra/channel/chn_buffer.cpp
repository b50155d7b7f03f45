/*
 * chn_buffer.cpp
 *    Channel buffers and data blocks: allocation from the channel's memory context, references and
 *    release.
 */
#include <cstring>

#include "channel/chn_internal.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"

#define CHN_REF_MAX 2147483647

// A closing table-queue writer hands its channels to the closer's quota group while the link
// thread may still free their buffers: the group is read and written as one atomic word.
static MemTagQuotaGroup* chnQuotaGroup(const ChnMemContext* mctx)
{
    return __atomic_load_n(&mctx->quotaGroup, __ATOMIC_ACQUIRE);
}

// Every allocation is charged to the PQ pool tag first, so the quota group sees it before the
// area hands it out; a refused charge or a failed allocation leaves nothing charged.
static CodChar* chnMemAlloc(ChnMemContext* mctx, CodUint64 size)
{
    MemTagQuotaGroup* group = chnQuotaGroup(mctx);
    if (!mTagAllocMem(group, MEM_TAG_PQ_POOL, (CodInt64)size)) {
        return nullptr;
    }
    CodChar* p = mBaseAreaAlloc(mctx->area, size);
    if (p == nullptr) {
        mTagFreeMem(group, MEM_TAG_PQ_POOL, (CodInt64)size);
    }
    return p;
}

static void chnMemFree(ChnMemContext* mctx, CodChar* p, CodUint64 size)
{
    mBaseAreaFree(mctx->area, p);
    mTagFreeMem(chnQuotaGroup(mctx), MEM_TAG_PQ_POOL, (CodInt64)size);
}

void chnBuffGet(ChnBuff* buff)
{
    CodInt32 old = __atomic_fetch_add(&buff->refCount, 1, __ATOMIC_ACQ_REL);
    COD_FATAL_ASSERT(old >= 0 && old < CHN_REF_MAX - 1, "dump info: channel buffer reference overflow");
}

CodResult chnAllocPureBuff(ChnInstance* instance, ChnMemContext* mctx, ChnBuff** out)
{
    ChnBuff* buff = (ChnBuff*)chnMemAlloc(mctx, sizeof(ChnBuff));
    if (buff == nullptr) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)sizeof(ChnBuff), "channel buffer");
        return -1;
    }
    memset((void*)buff, 0, sizeof(ChnBuff));
    buff->refCount = 1;
    buff->len = CHN_PACKET_HEAD_SIZE;
    buff->trueLen = sizeof(ChnBuff);
    buff->head = (CodChar*)&buff->packetHead;
    chnStatInc(instance, CHN_STAT_BUFF_ALLOC);
    *out = buff;
    return 0;
}

void chnBuffDestruct(OxiChannel* channel, ChnBuff* buff)
{
    ChnBuffDestructor fn = __atomic_load_n(&buff->destructor, __ATOMIC_ACQUIRE);
    while (fn != nullptr) {
        if (__atomic_compare_exchange_n(&buff->destructor, &fn, (ChnBuffDestructor) nullptr, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            fn(channel, buff);
            return;
        }
    }
}

static void chnFreeBlock(ChnInstance* instance, ChnMemContext* mctx, ChnDataBuf* block)
{
    CodInt32 old = __atomic_fetch_sub(&block->refCount, 1, __ATOMIC_ACQ_REL);
    COD_FATAL_ASSERT(old >= 1, "dump info: channel block reference underflow");
    if (old == 1) {
        chnMemFree(mctx, block->data, block->size);
        chnMemFree(mctx, (CodChar*)block, sizeof(ChnDataBuf));
        chnStatInc(instance, CHN_STAT_BLOCK_FREE);
    }
}

void chnPutBuff(ChnInstance* instance, ChnMemContext* mctx, ChnBuff* buff)
{
    CodInt32 old = __atomic_fetch_sub(&buff->refCount, 1, __ATOMIC_ACQ_REL);
    COD_FATAL_ASSERT(old >= 1, "dump info: channel buffer reference underflow");
    if (old != 1) {
        return;
    }
    if (buff->ctrl.flag.isSysAlloc && buff->frag.data != nullptr) {
        chnFreeBlock(instance, mctx, buff->frag.data);
    }
    chnMemFree(mctx, (CodChar*)buff, sizeof(ChnBuff));
    chnStatInc(instance, CHN_STAT_BUFF_FREE);
}

void chnFreeBuff(OxiChannel* channel, ChnMemContext* mctx, ChnBuff* buff)
{
    chnBuffDestruct(channel, buff);
    chnPutBuff(channel->instance, mctx, buff);
}

/* ---- channel buffers ---- */

#include "channel/oxi_channel.h"
#include "utils/oxi_timer.h"

CodResult chnAllocBuff(OxiChannel* channel, ChnBuff** out)
{
    return chnAllocPureBuff(channel->instance, &channel->mctx, out);
}

static ChnDataBuf* chnAllocDataBuf(OxiChannel* channel)
{
    CodUint32 mss = channel->attr->mss;
    if (mss == 0) {
        return nullptr;
    }
    ChnDataBuf* block = (ChnDataBuf*)chnMemAlloc(&channel->mctx, sizeof(ChnDataBuf));
    if (block == nullptr) {
        return nullptr;
    }
    block->data = chnMemAlloc(&channel->mctx, mss);
    if (block->data == nullptr) {
        chnMemFree(&channel->mctx, (CodChar*)block, sizeof(ChnDataBuf));
        return nullptr;
    }
    block->refCount = 1;
    block->size = mss;
    block->reserved = 0;
    chnStatInc(channel->instance, CHN_STAT_BLOCK_ALLOC);
    return block;
}

static void chnFreeQueueBuff(OxiChannel* channel, ChnBuff* buff)
{
    __atomic_fetch_sub(&channel->memAccount.qMemAlloc, buff->trueLen, __ATOMIC_RELAXED);
}

static void chnFreeSenderFreeMem(OxiChannel* channel, ChnBuff*)
{
    __atomic_fetch_sub(&channel->memAccount.freeListMem, channel->attr->mss + (CodUint32)sizeof(ChnBuff),
                       __ATOMIC_RELAXED);
}

void chnMarkMemLow(ChnInstance* instance)
{
    CodUint64 expected = 0;
    if (__atomic_compare_exchange_n(&instance->memLowStartTime, &expected, codGetMonotonicTime(), false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        chnStatInc(instance, CHN_STAT_MEMORY_PRESURES);
    }
}

CodBool chnUpdateMemLow(OxiChannel* channel)
{
    ChnInstance* instance = channel->instance;
    MemTagQuotaGroup* group = chnQuotaGroup(&channel->mctx);
    if (group->parent != nullptr) {
        group = group->parent;
    }
    const MemTagQuota* q = &group->quotas[MEM_TAG_PQ_POOL];
    if (__atomic_load_n(&q->quota, __ATOMIC_RELAXED) < __atomic_load_n(&q->maxQuota, __ATOMIC_RELAXED) / 4) {
        chnMarkMemLow(instance);
        return COD_TRUE;
    }
    if (__atomic_load_n(&instance->memLowStartTime, __ATOMIC_ACQUIRE) != 0) {
        CodUint64 since = __atomic_exchange_n(&instance->memLowStartTime, 0, __ATOMIC_ACQ_REL);
        if (since != 0) {
            CodUint64 now = codGetMonotonicTime();
            chnStatAdd(instance, CHN_STAT_MEMORY_PRESURES_CHRONO, now > since ? now - since : 0);
        }
    }
    return COD_FALSE;
}

CodResult chnQuotaTake(OxiChannel* channel, CodUint64 size)
{
    MemRsrc* rsrc = channel->attr->memRsrc;
    if (rsrc == nullptr || size == 0) {
        return 0;
    }
    return oxiMemRsrcAllocSpaQuota(rsrc, MEM_RSRC_PQ_POOL, size);
}

void chnQuotaGive(OxiChannel* channel, CodUint64 size)
{
    MemRsrc* rsrc = channel->attr->memRsrc;
    if (rsrc != nullptr && size != 0) {
        oxiMemRsrcFreeSpaQuota(rsrc, MEM_RSRC_PQ_POOL, size);
    }
}

CodResult chnQuotaTopUp(OxiChannel* channel, CodUint64 need)
{
    ChnMemAccount* acc = &channel->memAccount;
    if (need <= CHN_LOAD(acc->memQuota)) {
        return 0;
    }
    CodUint64 missing = need - CHN_LOAD(acc->memQuota);
    MemRsrc* rsrc = channel->attr->memRsrc;
    if (rsrc == nullptr) {
        __atomic_fetch_add(&acc->memQuota, missing, __ATOMIC_RELAXED);
        return 0;
    }
    CodUint64 granted = 0;
    if (oxiMemRsrcAllocSpaQuotaEx(rsrc, MEM_RSRC_PQ_POOL, missing, missing, &granted) != 0) {
        guardErrorCode();
        return -1;
    }
    __atomic_fetch_add(&acc->memQuota, granted, __ATOMIC_RELAXED);
    return 0;
}

void chnShrinkSendBuff(OxiChannel* channel)
{
    ChnMemAccount* acc = &channel->memAccount;
    CodUint32 floor = channel->attr->mss * channel->attr->initCwnd;
    CodUint32 half = (CodUint32)(((CodUint64)CHN_LOAD(acc->qMemAlloc) + CHN_LOAD(acc->freeListMem)) / 2);
    CodUint32 limit = CHN_LOAD(acc->sendBuffSize) < half ? CHN_LOAD(acc->sendBuffSize) : half;
    CHN_STORE(acc->sendBuffSize, limit > floor ? limit : floor);
}

ChnBuff* chnAllocSendBuff(OxiChannel* channel)
{
    ChnBuff* buff = nullptr;
    if (chnAllocBuff(channel, &buff) != 0) {
        chnMarkMemLow(channel->instance);
        channel->sender.ooms++;
        codCleanError();
        return nullptr;
    }
    buff->ctrl.headFlag.value = channel->opType == CHN_OP_REMOTE_WRITER ? (CodUint8)(gChnAckPktFlag | 0x20)
                                                                       : gChnAckPktFlag;
    buff->ctrl.srcNode = channel->node;
    // A remote peer is bound by a link thread under the spin lock.
    spinLock(&channel->lock, SPINLOCK_CHANNEL);
    buff->ctrl.dstNode = channel->peer.node;
    spinUnlock(&channel->lock);
    __atomic_fetch_add(&channel->memAccount.qMemAlloc, (CodUint32)sizeof(ChnBuff), __ATOMIC_RELAXED);
    buff->destructor = chnFreeQueueBuff;
    return buff;
}

static void chnParkSpare(OxiChannel* channel, ChnBuff* buff, ChnDataBuf* block)
{
    block->refCount = 1;
    buff->ctrl.flag.isSysAlloc = 1;
    buff->frag.data = block;
    buff->frag.offset = 0;
    buff->frag.size = channel->attr->mss;
    buff->data = block->data;
    buff->destructor = chnFreeSenderFreeMem;
    __atomic_fetch_add(&channel->memAccount.freeListMem, channel->attr->mss + (CodUint32)sizeof(ChnBuff),
                       __ATOMIC_RELAXED);
    ChnBuffList* spares = &channel->sender.freeList;
    spinLock(&spares->lock, SPINLOCK_CHANNEL);
    chnListAppend(spares, buff);
    spinUnlock(&spares->lock);
}

CodBool chnAddSpareBlock(OxiChannel* channel)
{
    ChnBuff* buff = nullptr;
    if (chnAllocBuff(channel, &buff) != 0) {
        return COD_FALSE;
    }
    ChnDataBuf* block = chnAllocDataBuf(channel);
    if (block == nullptr) {
        chnPutBuff(channel->instance, &channel->mctx, buff);
        return COD_FALSE;
    }
    chnParkSpare(channel, buff, block);
    return COD_TRUE;
}

void chnWriterDropBlock(OxiChannel* channel)
{
    ChnFrag* frag = &channel->sender.frag;
    if (frag->data != nullptr) {
        chnFreeBlock(channel->instance, &channel->mctx, frag->data);
    }
    frag->data = nullptr;
    frag->offset = 0;
    frag->size = 0;
}

// The writer's current block comes from the spares first; the spare's block reference moves to
// the writer and its record goes.
static CodBool chnWriterTakeBlock(OxiChannel* channel)
{
    ChnBuffList* spares = &channel->sender.freeList;
    spinLock(&spares->lock, SPINLOCK_CHANNEL);
    ChnBuff* spare = chnListFirst(spares);
    if (spare != nullptr) {
        chnListUnlink(spares, spare);
    }
    spinUnlock(&spares->lock);
    ChnDataBuf* block;
    if (spare != nullptr) {
        block = spare->frag.data;
        spare->frag.data = nullptr;
        chnFreeBuff(channel, &channel->mctx, spare);
    } else {
        block = chnAllocDataBuf(channel);
        if (block == nullptr) {
            return COD_FALSE;
        }
    }
    channel->sender.frag.data = block;
    channel->sender.frag.offset = 0;
    channel->sender.frag.size = channel->attr->mss;
    return COD_TRUE;
}

CodBool chnBuffFragBind(OxiChannel* channel, ChnBuff* buff)
{
    ChnFrag* cur = &channel->sender.frag;
    if (buff->frag.data == nullptr) {
        if (cur->data == nullptr && !chnWriterTakeBlock(channel)) {
            return COD_FALSE;
        }
        buff->frag.data = cur->data;
        buff->frag.offset = cur->offset;
        buff->frag.size = 0;
        buff->ctrl.flag.isSysAlloc = 1;
        buff->data = cur->data->data + cur->offset;
        CodInt32 old = __atomic_fetch_add(&cur->data->refCount, 1, __ATOMIC_ACQ_REL);
        COD_FATAL_ASSERT(old >= 1 && old < CHN_REF_MAX - 1, "dump info: channel block reference overflow");
    }
    COD_FATAL_ASSERT(!buff->ctrl.flag.isReadOnly && buff->frag.data == cur->data &&
                         buff->frag.offset + buff->frag.size == cur->offset && cur->offset < channel->attr->mss,
                     "dump info: channel buffer is not the tail of its block");
    return COD_TRUE;
}

void chnFreeSendBuff(OxiChannel* channel, ChnMemContext* mctx, ChnBuff* buff)
{
    chnBuffDestruct(channel, buff);
    if (CHN_LOAD(channel->state) != CHN_STATE_ESTABLISHED) {
        chnPutBuff(channel->instance, mctx, buff);
        return;
    }
    CodInt32 old = __atomic_fetch_sub(&buff->refCount, 1, __ATOMIC_ACQ_REL);
    COD_FATAL_ASSERT(old >= 1, "dump info: channel buffer reference underflow");
    if (old != 1) {
        return;
    }
    buff->refCount = 1;
    ChnDataBuf* block = buff->ctrl.flag.isSysAlloc ? buff->frag.data : nullptr;
    buff->frag.data = nullptr;
    if (block != nullptr) {
        CodInt32 users = __atomic_fetch_sub(&block->refCount, 1, __ATOMIC_ACQ_REL);
        COD_FATAL_ASSERT(users >= 1, "dump info: channel block reference underflow");
        if (users == 1) {
            memset((void*)&buff->ctrl, 0, sizeof(buff->ctrl));
            buff->len = CHN_PACKET_HEAD_SIZE;
            buff->dataLen = 0;
            buff->trueLen = sizeof(ChnBuff);
            chnParkSpare(channel, buff, block);
            return;
        }
    }
    chnPutBuff(channel->instance, mctx, buff);
}

void chnAdjustSendBuff(OxiChannel* channel)
{
    ChnMemAccount* acc = &channel->memAccount;
    CodUint32 mss = channel->attr->mss;
    CodUint32 limit = CHN_LOAD(acc->sendBuffSize);
    CodUint32 used = CHN_LOAD(acc->qMemAlloc);
    CodUint32 room = limit > used ? (limit - used) / mss : 0;
    CodUint32 keep = (room > 2 ? room : 2) - 1;
    // Each spare also holds a record: counted by blocks alone, enough spares could fill the whole
    // limit once everything is acknowledged, and the writer would never have room again.
    CodUint32 record = (CodUint32)sizeof(ChnBuff);
    CodUint32 fit = limit > used + record ? (limit - used - record) / (mss + record) : 0;
    if (fit < keep) {
        keep = fit > 1 ? fit : 1;
    }
    ChnBuffList* spares = &channel->sender.freeList;
    spinLock(&spares->lock, SPINLOCK_CHANNEL);
    while (spares->count > keep) {
        ChnBuff* spare = chnListFirst(spares);
        chnListUnlink(spares, spare);
        chnFreeBuff(channel, &channel->mctx, spare);
    }
    spinUnlock(&spares->lock);
}

void chnExpandRecvBuff(OxiChannel* channel, CodUint32 newCount)
{
    ChnMemAccount* acc = &channel->memAccount;
    ChnBuffList made;
    chnListInit(&made);
    for (CodUint32 n = CHN_LOAD(acc->rBuffCount); n < newCount; n++) {
        ChnBuff* buff = nullptr;
        ChnDataBuf* block = nullptr;
        if (chnAllocBuff(channel, &buff) == 0) {
            block = chnAllocDataBuf(channel);
            if (block == nullptr) {
                chnPutBuff(channel->instance, &channel->mctx, buff);
            }
        }
        if (block == nullptr) {
            codCleanError();
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "alloc recv buff fail");
            channel->receiver.ooms++;
            codCleanError();
            break;
        }
        buff->ctrl.flag.isSysAlloc = 1;
        buff->ctrl.flag.isHeadInline = 0;
        buff->data = block->data;
        buff->frag.data = block;
        buff->frag.offset = 0;
        buff->frag.size = channel->attr->mss;
        chnStatInc(channel->instance, CHN_STAT_RECV_MEM_ALLOC);
        chnListAppend(&made, buff);
    }
    CodUint32 count = made.count;
    if (count == 0) {
        return;
    }
    spinLock(&channel->freeList.lock, SPINLOCK_CHANNEL);
    while (ChnBuff* buff = chnListFirst(&made)) {
        chnListUnlink(&made, buff);
        chnListAppend(&channel->freeList, buff);
    }
    spinUnlock(&channel->freeList.lock);
    __atomic_fetch_add(&acc->rBuffCount, count, __ATOMIC_RELAXED);
    CHN_STORE(acc->rBuffSize, CHN_LOAD(acc->rBuffCount) * channel->attr->mss);
}

void chnFreeRecvBuff(OxiChannel* channel, ChnBuff* buff)
{
    COD_FATAL_ASSERT(buff->refCount >= 1, "dump info: channel receive buffer without a reference");
    ChnMemAccount* acc = &channel->memAccount;
    if (chnUpdateMemLow(channel) && CHN_LOAD(acc->rBuffCount) > channel->receiver.ssThresh) {
        __atomic_fetch_sub(&acc->rBuffCount, 1, __ATOMIC_RELAXED);
        CHN_STORE(acc->rBuffSize, CHN_LOAD(acc->rBuffCount) * channel->attr->mss);
        chnQuotaGive(channel, channel->attr->mss);
        __atomic_fetch_sub(&acc->memQuota, (CodUint64)channel->attr->mss, __ATOMIC_RELAXED);
        __atomic_fetch_sub(&acc->rMemAlloc, buff->trueLen, __ATOMIC_RELAXED);
        return;
    }
    chnBuffGet(buff);
    spinLock(&channel->freeList.lock, SPINLOCK_CHANNEL);
    chnListAppend(&channel->freeList, buff);
    spinUnlock(&channel->freeList.lock);
    __atomic_fetch_sub(&acc->rMemAlloc, buff->trueLen, __ATOMIC_RELAXED);
}

static void chnReleaseList(OxiChannel* channel, ChnBuffList* list)
{
    spinLock(&list->lock, SPINLOCK_CHANNEL);
    while (ChnBuff* buff = chnListFirst(list)) {
        chnListUnlink(list, buff);
        chnFreeBuff(channel, &channel->mctx, buff);
    }
    spinUnlock(&list->lock);
}

void chnReleaseFreeLists(OxiChannel* channel)
{
    CodUint32 recvCount = channel->freeList.count;
    chnReleaseList(channel, &channel->freeList);
    __atomic_fetch_sub(&channel->memAccount.rBuffCount, recvCount, __ATOMIC_RELAXED);
    CHN_STORE(channel->memAccount.rBuffSize, CHN_LOAD(channel->memAccount.rBuffCount) * channel->attr->mss);
    chnReleaseList(channel, &channel->sender.freeList);
}

CodBool chnStreamFree(const OxiChannel* writer, CodUint32 shift)
{
    CodUint64 notSent = (CodUint64)(CodUint32)(writer->sender.writeSeq - writer->sender.nextSeq) << shift;
    return notSent < writer->attr->notSentLowAt;
}

void chnCheckSpace(OxiChannel* channel)
{
    ChnSender* s = &channel->sender;
    ChnMemAccount* acc = &channel->memAccount;
    const OxiChannelAttr* attr = channel->attr;
    if (s->packetsOut < s->ca.congWindow) {
        CodUint32 window = attr->initCwnd > s->ca.congWindow ? attr->initCwnd : s->ca.congWindow;
        CodUint64 target = (CodUint64)window * attr->mss * 2;
        if (target > CHN_LOAD(acc->sendBuffSize)) {
            CodUint64 limit = target < attr->maxSendMem ? target : attr->maxSendMem;
            CodUint64 held = CHN_LOAD(acc->memQuota);
            if (limit > held) {
                CodUint64 granted = limit - held;
                if (attr->memRsrc != nullptr &&
                    oxiMemRsrcAllocSpaQuotaEx(attr->memRsrc, MEM_RSRC_PQ_POOL, 0, limit - held, &granted) != 0) {
                    granted = 0;
                    codCleanError();
                }
                __atomic_fetch_add(&acc->memQuota, granted, __ATOMIC_RELAXED);
                held += granted;
                limit = limit < held ? limit : held;
            }
            CHN_STORE(acc->sendBuffSize, (CodUint32)limit);
        }
    }
    CodUint32 limit = CHN_LOAD(acc->sendBuffSize);
    CodUint32 used = CHN_LOAD(acc->qMemAlloc);
    CodBool woken = COD_FALSE;
    if (used < limit && limit - used >= used / 2 && chnStreamFree(channel, 1)) {
        CHN_STORE(acc->hasNoSpace, COD_FALSE);
        chnWakeWriter(channel);
        woken = COD_TRUE;
    }
    if (woken && channel->latencyType == CHN_LATENCY_SNDBUFF_LIMITED) {
        chnLatencySwitch(channel, CHN_LATENCY_BUSY);
    } else if (!woken && CHN_LOAD(acc->hasNoSpace) && s->writeSeq == s->nextSeq &&
               channel->latencyType < CHN_LATENCY_SNDBUFF_LIMITED) {
        chnLatencySwitch(channel, CHN_LATENCY_SNDBUFF_LIMITED);
    }
}

CodUint64 chnWriterUsed(const OxiChannel* writer)
{
    return (CodUint64)CHN_LOAD(writer->memAccount.qMemAlloc) + CHN_LOAD(writer->memAccount.freeListMem) +
           sizeof(ChnBuff);
}

CodResult chnWriterPrepare(OxiChannel* writer)
{
    ChnMemAccount* acc = &writer->memAccount;
    if (chnQuotaTopUp(writer, chnWriterUsed(writer)) != 0) {
        return -1;
    }
    if (chnUpdateMemLow(writer)) {
        chnShrinkSendBuff(writer);
    }
    if (chnWriterUsed(writer) >= CHN_LOAD(acc->sendBuffSize)) {
        chnAdjustSendBuff(writer);
    }
    return 0;
}

CodBool chnBuffBindWholeBlock(OxiChannel* writer, ChnBuff* buff)
{
    ChnFrag saved = writer->sender.frag;
    writer->sender.frag.data = nullptr;
    writer->sender.frag.offset = 0;
    CodBool bound = chnBuffFragBind(writer, buff);
    ChnDataBuf* block = writer->sender.frag.data;
    writer->sender.frag = saved;
    if (!bound) {
        return COD_FALSE;
    }
    // The bind left the block with the writer's reference and the buffer's: only the buffer keeps it.
    __atomic_fetch_sub(&block->refCount, 1, __ATOMIC_ACQ_REL);
    CodUint32 mss = writer->attr->mss;
    buff->frag.size = mss;
    __atomic_fetch_add(&writer->memAccount.qMemAlloc, mss, __ATOMIC_RELAXED);
    buff->trueLen += mss;
    return COD_TRUE;
}

CodBool chnWriterHasRoom(OxiChannel* writer)
{
    ChnMemAccount* acc = &writer->memAccount;
    if (CHN_LOAD(acc->qMemAlloc) >= CHN_LOAD(acc->sendBuffSize) || !chnStreamFree(writer, 0)) {
        return COD_FALSE;
    }
    // Spares may still fill the room a returned buffer left: trim them first.
    chnAdjustSendBuff(writer);
    return chnWriterUsed(writer) <= CHN_LOAD(acc->sendBuffSize);
}

CodInt32 chnWriterSpaceTurn(OxiChannel* writer, CodUint64 remaining)
{
    if (CHN_LOAD(writer->isAbort) || chnWriterHasRoom(writer)) {
        return 0;
    }
    if (remaining == 0) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "channel wait write memory failed");
        return -1;
    }
    CHN_STORE(writer->memAccount.hasNoSpace, COD_TRUE);
    return 1;
}

void chnBuffAppend(OxiChannel* writer, ChnBuff* buff, const CodChar* data, CodUint32 n)
{
    ChnSender* s = &writer->sender;
    memcpy(buff->data + buff->frag.size, data, n);
    buff->frag.size += n;
    buff->trueLen += n;
    buff->len += n;
    buff->dataLen += n;
    buff->ctrl.endSeq += n;
    s->writeSeq += n;
    s->frag.offset += n;
    __atomic_fetch_add(&writer->memAccount.qMemAlloc, n, __ATOMIC_RELAXED);
    if (s->frag.offset == writer->attr->mss) {
        chnWriterDropBlock(writer);
    }
}
