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

// Every allocation is charged to the PQ pool tag first, so the quota group sees it before the
// area hands it out; a refused charge or a failed allocation leaves nothing charged.
static CodChar* chnMemAlloc(ChnMemContext* mctx, CodUint64 size)
{
    if (!mTagAllocMem(mctx->quotaGroup, MEM_TAG_PQ_POOL, (CodInt64)size)) {
        return nullptr;
    }
    CodChar* p = mBaseAreaAlloc(mctx->area, size);
    if (p == nullptr) {
        mTagFreeMem(mctx->quotaGroup, MEM_TAG_PQ_POOL, (CodInt64)size);
    }
    return p;
}

static void chnMemFree(ChnMemContext* mctx, CodChar* p, CodUint64 size)
{
    mBaseAreaFree(mctx->area, p);
    mTagFreeMem(mctx->quotaGroup, MEM_TAG_PQ_POOL, (CodInt64)size);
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
