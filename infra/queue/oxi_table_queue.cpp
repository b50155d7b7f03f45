/*
 * oxi_table_queue.cpp
 *    Table queue set-up: writers, readers and their channels, activation, closing, freeing, and
 *    the statistics records filled from the channels.
 */
#include "queue/oxi_table_queue.h"

#include <cstring>

#include "channel/chn_internal.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"

namespace {

// The allocator takes a 32-bit size, so a larger request is refused here instead of being cut
// short by the cast. *out is null until the allocation succeeds and the memory is zeroed; the
// clean-up code relies on both, as it tells the parts that were built from those that were not by
// testing for null.
CodResult tqAlloc(MemAllocator* ma, CodUint64 size, CodPointer* out)
{
    *out = nullptr;
    if (size > 0xFFFFFFFFull) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "table queue too large");
        return -1;
    }
    if (ma->alloc(ma->owner, (CodUint32)size, out) != 0) {
        guardErrorCode();
        return -1;
    }
    memset(*out, 0, (size_t)size);
    return 0;
}

// The pointer is taken by reference and cleared, so a second release of the same field does
// nothing. This lets freeStat and tabQueueDestroy run over half-built or already released
// structures.
template <typename T> void tqFree(MemAllocator* ma, T*& p)
{
    if (p != nullptr) {
        ma->free(ma->owner, (CodPointer)p);
        p = nullptr;
    }
}

constexpr CodUint64 kLine = 64;

// Zeroed memory starting on a cache line, so that records a thread writes row by row share no line
// with another thread's: the allocator's block begins up to a line before it, its address kept in
// the word just below the result. Given back by tqFreeLines only.
CodResult tqAllocLines(MemAllocator* ma, CodUint64 size, CodPointer* out)
{
    *out = nullptr;
    CodPointer raw = nullptr;
    // With 8-byte pointers, a size of 100 is padded to 128 and 200 bytes are requested. A block at
    // 0x1010 gives the result 0x1040, with the block's address kept at 0x1038; the records end at
    // 0x10C0, inside the block's end at 0x10D8. Padding the size keeps the tail of the last line
    // from being shared too.
    CodUint64 padded = (size + kLine - 1) / kLine * kLine;
    if (tqAlloc(ma, padded + kLine + sizeof(CodPointer), &raw) != 0) {
        return -1;
    }
    uintptr_t at = ((uintptr_t)raw + sizeof(CodPointer) + kLine - 1) & ~(uintptr_t)(kLine - 1);
    reinterpret_cast<CodPointer*>(at)[-1] = raw;
    *out = reinterpret_cast<CodPointer>(at);
    return 0;
}

// The allocator's own address is read from the word below p, so p must be the exact pointer
// tqAllocLines returned. Memory from tqAlloc has no such word and goes back through tqFree.
template <typename T> void tqFreeLines(MemAllocator* ma, T*& p)
{
    if (p != nullptr) {
        ma->free(ma->owner, reinterpret_cast<CodPointer*>(p)[-1]);
        p = nullptr;
    }
}

// The bitmap follows the status record in the same block. Callers size it by the declared number
// of peers, so that any smaller active count fits later without a new allocation.
CodUint64 portStatusSize(CodUint32 peers)
{
    return sizeof(TabQueuePortStatus) + TAB_QUEUE_BITMAP_WORDS(peers) * sizeof(CodUint64);
}

// Unsignalled is word 1, as a waiter's futex sees it.
void eventReset(OxiEvent* event)
{
    __atomic_store_n(&event->mutex.status, 1u, __ATOMIC_RELEASE);
}
void eventSet(OxiEvent* event)
{
    oxiMutexUnlock(&event->mutex);
}

// Obtains count channels or none: a short supply is given back.
CodResult allocChannels(TabQueue* queue, MemAllocator* ma, MemBase* base, CodUint32 count, const CodChar* what,
                        OxiChannel*** out)
{
    if (tqAlloc(ma, (CodUint64)count * sizeof(OxiChannel*), (CodPointer*)out) != 0) {
        return -1;
    }
    // chnAlloc may deliver fewer channels than asked. After a shortage the array is released and
    // *out is null again, so a non-null channel array means a full one; tabQueueDestroy depends on
    // this when it gives back the declared count without knowing how many were obtained.
    CodUint32 got = count == 0 ? 0 : chnAlloc(queue->chnInst, base, count, *out);
    if (got < count) {
        if (got > 0) {
            chnFree(queue->chnInst, *out, got);
        }
        tqFree(ma, *out);
        COD_RAISE(ERR_OXS_EXEC_PARALLEL_LACK_RES, "parallel execution resource %s is busy", what);
        return -1;
    }
    return 0;
}

// Nothing is undone on failure: what was built stays attached to the queue for tabQueueDestroy.
// That works because the writers' array is zeroed first, so members not yet reached are null and
// are skipped.
CodResult tabQueueInitWriters(TabQueue* queue, MemAllocator* ma, MemBase* base)
{
    CodUint16 local = queue->writerPorts->count;
    CodUint16 readers = queue->attr.readerCount;
    if (tqAllocLines(ma, (CodUint64)local * sizeof(TabQueueWriter), (CodPointer*)&queue->writers) != 0) {
        return -1;
    }
    for (CodUint16 i = 0; i < local; i++) {
        TabQueueWriter* w = &queue->writers[i];
        w->queue = queue;
        // Ports are numbered across the whole queue, while the array holds local writers only.
        // With start 4, writers[1] is port 5; tabQueueActiveReader subtracts start again to find
        // the writer.
        w->route.wPort = (CodUint16)(queue->writerPorts->start + i);
        if (tqAllocLines(ma, (CodUint64)readers * sizeof(ChnBuff*), (CodPointer*)&w->buffs) != 0 ||
            tqAlloc(ma, portStatusSize(readers), (CodPointer*)&w->portStatus) != 0 ||
            allocChannels(queue, ma, base, readers, "write channel", &w->channels) != 0) {
            return -1;
        }
    }
    return 0;
}

// The mirror of tabQueueInitWriters, with one channel and one sub-reader record for each declared
// writer, local or not. Failure likewise leaves the partly built readers for tabQueueDestroy.
CodResult tabQueueInitReaders(TabQueue* queue, MemAllocator* ma, MemBase* base)
{
    CodUint16 local = queue->readerPorts->count;
    CodUint16 writers = queue->attr.writerCount;
    const MatDecl* decl = queue->attr.valueMatDecl;
    if (tqAllocLines(ma, (CodUint64)local * sizeof(TabQueueReader), (CodPointer*)&queue->readers) != 0) {
        return -1;
    }
    for (CodUint16 i = 0; i < local; i++) {
        TabQueueReader* r = &queue->readers[i];
        r->queue = queue;
        r->route.rPort = (CodUint16)(queue->readerPorts->start + i);
        if (allocChannels(queue, ma, base, writers, "read channel", &r->channels) != 0 ||
            tqAllocLines(ma, (CodUint64)writers * sizeof(TabQueueSubReader), (CodPointer*)&r->currInfo) != 0) {
            return -1;
        }
        if (decl != nullptr && decl->colCount > 0) {
            // Rounded up, so one column more than a full group takes a second group. Without a
            // declaration, or with no columns, the locator stays zeroed and has no groups.
            CodUint32 groups = ((CodUint32)decl->colCount + MAT_COLUMN_GROUP_SIZE - 1) / MAT_COLUMN_GROUP_SIZE;
            MatColumnLocator* loc = &r->locator;
            if (tqAlloc(ma, (CodUint64)groups * sizeof(CodBytes*), (CodPointer*)&loc->colGroups) != 0) {
                return -1;
            }
            loc->colCount = decl->colCount;
            loc->keyCount = decl->keyCount;
            loc->colDef = decl->colDef;
            for (CodUint32 g = 0; g < groups; g++) {
                if (tqAlloc(ma, MAT_COLUMN_GROUP_SIZE * sizeof(CodBytes), (CodPointer*)&loc->colGroups[g]) != 0) {
                    return -1;
                }
                // Advanced only after the group is obtained: if a later one fails, tabQueueDestroy
                // walks exactly the groups that exist.
                loc->groupCount = (CodUint8)(g + 1);
            }
        }
        if (tqAlloc(ma, portStatusSize(writers), (CodPointer*)&r->portStatus) != 0 ||
            tqAlloc(ma, (CodUint64)writers * sizeof(CodUint32), (CodPointer*)&r->portAbortCount) != 0) {
            return -1;
        }
        // The zeroed record would leave the event's word at 0, whereas unsignalled is 1, so the
        // reader's event has to be reset explicitly.
        eventReset(&r->portStatus->event);
    }
    return 0;
}

// Sizes come from the counts inside stat and not from the queue's attributes, because this also
// cleans up after initStatBody stopped half-way. The arrays of pointers go after what they point
// to, and the final memset clears the counts, so calling it again from tabQueueDestroy after a
// failed initialisation is harmless.
void freeStat(TabQueue* queue, MemAllocator* ma)
{
    TabQueueStat* st = &queue->stat;
    CodUint32 total = st->totalCount;
    if (st->portStats != nullptr) {
        for (CodUint32 i = 0; i < total; i++) {
            tqFree(ma, st->portStats[i]);
        }
    }
    tqFree(ma, st->endPoints);
    if (st->channelStatExtents != nullptr) {
        for (CodUint32 e = 0; e < total; e++) {
            TabQueueIOStat** items = st->channelStatExtents[e].items;
            if (items == nullptr) {
                continue;
            }
            // Must match the layout made by initStatBody: the readers' extents come first and hold
            // one item per writer, then the writers' extents with one item per reader.
            CodUint32 n = e < st->readerCount ? st->writerCount : st->readerCount;
            for (CodUint32 k = 0; k < n; k++) {
                tqFree(ma, items[k]);
            }
            tqFree(ma, st->channelStatExtents[e].items);
        }
        tqFree(ma, st->channelStatExtents);
    }
    tqFree(ma, st->portStats);
    memset(st, 0, sizeof(*st));
}

CodResult initStatBody(TabQueue* queue, MemAllocator* ma)
{
    TabQueueStat* st = &queue->stat;
    CodUint16 R = queue->attr.readerCount;
    CodUint16 W = queue->attr.writerCount;
    CodUint32 total = (CodUint32)R + W;
    if (tqAlloc(ma, (CodUint64)total * sizeof(TabQueueIOStat*), (CodPointer*)&st->portStats) != 0) {
        return -1;
    }
    // The counts are stored as soon as portStats exists and before anything else is allocated,
    // since freeStat uses them to find the records of an incomplete set.
    st->totalCount = (CodUint16)total;
    st->readerCount = R;
    st->writerCount = W;
    for (CodUint32 i = 0; i < total; i++) {
        if (tqAlloc(ma, sizeof(TabQueueIOStat), (CodPointer*)&st->portStats[i]) != 0) {
            return -1;
        }
    }
    st->startTime = (CodUint32)codTimerMonoTime(queue->timer);
    if (tqAlloc(ma, (CodUint64)total * sizeof(TabQueueStatExtent), (CodPointer*)&st->channelStatExtents) != 0) {
        return -1;
    }
    for (CodUint32 e = 0; e < total; e++) {
        // With 2 readers and 3 writers there are 5 extents: 0 and 1 hold 3 items each, 2 to 4 hold
        // 2 each. Each pair of ports thus has two records, one seen from either end.
        CodUint32 n = e < R ? W : R;
        TabQueueStatExtent* ext = &st->channelStatExtents[e];
        if (tqAlloc(ma, (CodUint64)n * sizeof(TabQueueIOStat*), (CodPointer*)&ext->items) != 0) {
            return -1;
        }
        for (CodUint32 k = 0; k < n; k++) {
            if (tqAlloc(ma, sizeof(TabQueueIOStat), (CodPointer*)&ext->items[k]) != 0) {
                return -1;
            }
        }
    }
    if (tqAlloc(ma, (CodUint64)total * sizeof(CodUint16), (CodPointer*)&st->endPoints) != 0) {
        return -1;
    }
    for (CodUint16 g = 0; g < queue->attr.readerEndpointCount; g++) {
        const TabQueuePort* grp = &queue->attr.readerEndpoints[g];
        // A group that runs past the declared ports is clipped: with start 4, count 4 and 6
        // readers, only entries 4 and 5 are written. Unclipped, it would spill into the writers'
        // entries, which begin at index R, or past the array.
        for (CodUint32 k = 0; k < grp->count && (CodUint32)grp->start + k < R; k++) {
            st->endPoints[grp->start + k] = grp->endpoint;
        }
    }
    for (CodUint16 g = 0; g < queue->attr.writerEndpointCount; g++) {
        const TabQueuePort* grp = &queue->attr.writerEndpoints[g];
        for (CodUint32 k = 0; k < grp->count && (CodUint32)grp->start + k < W; k++) {
            st->endPoints[R + grp->start + k] = grp->endpoint;
        }
    }
    return 0;
}

// Unlike the writers and readers, a failed set of statistics is released on the spot, which leaves
// stat zeroed. The copy functions take its null channelStatExtents as a sign that there is nothing
// to fill.
CodResult tabQueueInitStat(TabQueue* queue, MemAllocator* ma)
{
    queue->startTime = codTimerNow(queue->timer);
    if (initStatBody(queue, ma) != 0) {
        freeStat(queue, ma);
        return -1;
    }
    return 0;
}

// Groups of unequal size would map ports to the wrong endpoint: the endpoint of port p is taken
// from group p / (first group's count).
CodBool endpointGroupsEven(const TabQueuePort* groups, CodUint16 count)
{
    // Starting at 1 lets an empty list or a single group pass, and an empty list is not read at
    // all, so its pointer may be null.
    for (CodUint16 g = 1; g < count; g++) {
        if (groups[g].count != groups[0].count) {
            return COD_FALSE;
        }
    }
    return COD_TRUE;
}

// A record fresh from the pool is marked closed as well: what tells an initialised channel is its
// attributes, which only chnInit sets. A channel that a background failure closed still holds its
// buffers and quota, so it is closed here like an established one.
CodBool tqChannelInitialised(const OxiChannel* ch)
{
    return ch->attr != nullptr;
}

CodBool isLocalPort(const TabQueuePort* ports, CodUint32 p)
{
    // A half-open range: start 4 and count 2 cover ports 4 and 5. Null ports mean that this node
    // hosts none on that side, which makes each peer remote.
    return ports != nullptr && p >= ports->start && p < (CodUint32)ports->start + ports->count;
}

// Initialises the channel to peer port p (local when this node hosts p) with the remote address.
CodResult initPeerChannel(TabQueue* queue, OxiChannel* ch, CodPointer ctx, CodBool isWriter, CodUint32 p,
                          CodBool* local)
{
    const TabQueuePort* peerPorts = isWriter ? queue->readerPorts : queue->writerPorts;
    const TabQueuePort* groups = isWriter ? queue->attr.readerEndpoints : queue->attr.writerEndpoints;
    CodUint16 groupCount = isWriter ? queue->attr.readerEndpointCount : queue->attr.writerEndpointCount;
    *local = isLocalPort(peerPorts, p);
    // The server declares remote nodes whenever it places a port elsewhere: a program error.
    COD_FATAL_ASSERT(*local || queue->attr.hasRemoteNode, "dump info: table queue peer port is remote without remote nodes");
    // Only a remote peer needs an endpoint. The tests run in this order so that an empty list is
    // not read and a group of size 0 does not divide. With two groups of 4, port 5 falls in group
    // 1, while port 8 would give group 2 and is refused.
    if (!*local && (groupCount == 0 || groups[0].count == 0 || p / groups[0].count >= groupCount)) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "table queue port has no endpoint");
        return -1;
    }
    ChnOpType op = isWriter ? (*local ? CHN_OP_LOCAL_WRITER : CHN_OP_REMOTE_WRITER)
                            : (*local ? CHN_OP_LOCAL_READER : CHN_OP_REMOTE_READER);
    if (chnInit(ch, queue->chnAttr, (MemTagQuotaGroup*)ctx, op) != 0) {
        guardErrorCode();
        return -1;
    }
    if (!*local) {
        ch->remoteCtx.qid = queue->attr.id;
        ch->remoteCtx.remoteEndpoint = groups[p / groups[0].count].endpoint;
    }
    return 0;
}

void clearBitmapWords(TabQueuePortStatus* status, CodUint32 activePorts)
{
    // The bitmap was sized for the declared peers, so activePorts must not exceed that number.
    // Whole words are cleared, and words beyond the active ports keep their content.
    memset(status->isEofBitmap, 0, TAB_QUEUE_BITMAP_WORDS(activePorts) * sizeof(CodUint64));
}

// Channels to all declared readers are initialised, although only activeReaderCount of them are
// counted as working. isActive is set last, so a writer whose channels failed half-way is not
// marked active by this call; its initialised channels are left for tabQueueCloseWriter.
CodResult tabQueueActiveWriter(TabQueue* queue, TabQueueWriter* w, CodPointer ctx, CodUint16 activeReaderCount)
{
    w->workingReaderCount = activeReaderCount;
    w->activeReaderCount = activeReaderCount;
    for (CodUint32 r = 0; r < queue->attr.readerCount; r++) {
        OxiChannel* ch = w->channels[r];
        CodBool local;
        if (initPeerChannel(queue, ch, ctx, COD_TRUE, r, &local) != 0) {
            return -1;
        }
        ch->tabQueueCb.owner = w;
        ch->tabQueueCb.ctx = w->ctx;
        ch->tabQueueCb.wakeup = tabQueueWakeupWriter;
        ch->tabQueueCb.notifyReaderEof = nullptr;
        ch->tabQueueCb.notifyWriterAbort = tabQueueNotifyWriterAbort;
        // The hook is optional: without attach operations the channel carries a null checkAbort.
        // The end-of-file callback stays null on this side and the abort callback on the reader's
        // side, as each end is told only of what its peer does.
        ch->tabQueueCb.checkAbort = queue->wAttachOp != nullptr ? queue->wAttachOp->checkAbort : nullptr;
        ch->remoteCtx.peerId.wPort = w->route.wPort;
        ch->remoteCtx.peerId.rPort = (CodUint16)r;
    }
    clearBitmapWords(w->portStatus, activeReaderCount);
    w->isActive = 1;
    return 0;
}

CodResult tabQueueActiveReader(TabQueue* queue, TabQueueReader* rd, CodPointer ctx, CodUint16 activeWriterCount)
{
    rd->workingWriterCount = activeWriterCount;
    rd->activeWriterCount = activeWriterCount;
    for (CodUint32 w = 0; w < queue->attr.writerCount; w++) {
        OxiChannel* ch = rd->channels[w];
        CodBool local;
        if (initPeerChannel(queue, ch, ctx, COD_FALSE, w, &local) != 0) {
            return -1;
        }
        if (local) {
            // Both indexes lead to the same pair seen from the writer's end: the writer's array is
            // indexed from the first local port, its channels by the reader's queue-wide port.
            // With local writers starting at 4, w = 5 and rPort = 2, channel 2 of writers[1] is
            // bound to this reader's channel 5.
            TabQueueWriter* peer = &queue->writers[w - queue->writerPorts->start];
            chnBindLocal(peer->channels[rd->route.rPort], ch);
        }
        ch->tabQueueCb.owner = rd;
        ch->tabQueueCb.ctx = rd->ctx;
        ch->tabQueueCb.wakeup = tabQueueWakeupReader;
        ch->tabQueueCb.notifyReaderEof = tabQueueNotifyReaderEof;
        ch->tabQueueCb.notifyWriterAbort = nullptr;
        ch->tabQueueCb.checkAbort = queue->rAttachOp != nullptr ? queue->rAttachOp->checkAbort : nullptr;
        ch->remoteCtx.peerId.wPort = (CodUint16)w;
        ch->remoteCtx.peerId.rPort = rd->route.rPort;
    }
    clearBitmapWords(rd->portStatus, activeWriterCount);
    rd->isEof = 0;
    rd->isActive = 1;
    return 0;
}

}  // namespace

// Single-target queues get 10 blocks for each port on the counted side, so 3 writers to one reader
// give 30. Types that fall to the default get one block per pair: 3 writers and 4 readers give 12.
// The cast makes that product unsigned, as 60000 by 60000 fits in 32 unsigned bits but not in a
// signed int.
void tabQueueAttrSetRW(TabQueueAttr* attr, CodUint16 readerCount, CodUint16 writerCount, TabQueueType type)
{
    attr->readerCount = readerCount;
    attr->writerCount = writerCount;
    attr->type = type;
    switch (type) {
        case TAB_QUEUE_SINGLE_2_SINGLE:
        case TAB_QUEUE_MULTI_2_SINGLE:
            attr->maxBlocks = (CodUint32)writerCount * 10;
            break;
        case TAB_QUEUE_SINGLE_2_MULTI:
            attr->maxBlocks = (CodUint32)readerCount * 10;
            break;
        default:
            attr->maxBlocks = (CodUint32)writerCount * readerCount;
            break;
    }
}

// The caller must already have set the port ranges, the channel instance and the timer, which are
// read here. The attributes are copied shallowly, so the endpoint groups and the column
// declaration they point to must outlive their use by the queue. After a failure the caller still
// has to call tabQueueDestroy with the same allocators, since writers and readers built so far are
// kept.
CodResult tabQueueInit(TabQueue* queue, TabQueueAttr* attr, MemAllocator* rwMa, MemAllocator* statMa, MemBase* base)
{
    queue->attr = *attr;
    if (!endpointGroupsEven(attr->readerEndpoints, attr->readerEndpointCount) ||
        !endpointGroupsEven(attr->writerEndpoints, attr->writerEndpointCount)) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s",
                  "table queue endpoint groups differ in size");
        return -1;
    }
    if (queue->writerPorts != nullptr && tabQueueInitWriters(queue, rwMa, base) != 0) {
        return -1;
    }
    if (queue->readerPorts != nullptr && tabQueueInitReaders(queue, rwMa, base) != 0) {
        return -1;
    }
    if (queue->writerPorts != nullptr) {
        for (CodUint16 i = 0; i < queue->writerPorts->count; i++) {
            // Writers start signalled, in contrast to readers. This is done once both sides have
            // been built, so a failure above leaves the events untouched.
            eventSet(&queue->writers[i].portStatus->event);
        }
    }
    return tabQueueInitStat(queue, statMa);
}

// Readers go first, so a local pair is bound before the writer's own channel goes through chnInit;
// keep that order, as both steps work on the writer's channel. A failure returns at once with the
// earlier ports still active, and tabQueueClose has to close them.
CodResult tabQueueActive(TabQueue* queue, CodPointer ctx, CodUint16 activeReaderCount, CodUint16 activeWriterCount)
{
    if (queue->readerPorts != nullptr) {
        for (CodUint16 i = 0; i < queue->readerPorts->count; i++) {
            if (tabQueueActiveReader(queue, &queue->readers[i], ctx, activeWriterCount) != 0) {
                return -1;
            }
        }
    }
    if (queue->writerPorts != nullptr) {
        // The smaller count keeps the loop inside the local array and leaves surplus writers
        // inactive: with 4 local writers and 2 active, only the first 2 are activated. The
        // channels of the others never reach chnInit here, which is why closing tests each
        // channel.
        CodUint16 n = queue->writerPorts->count < activeWriterCount ? queue->writerPorts->count : activeWriterCount;
        for (CodUint16 i = 0; i < n; i++) {
            if (tabQueueActiveWriter(queue, &queue->writers[i], ctx, activeReaderCount) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

void tabQueueCloseWriter(TabQueueWriter* writer, CodPointer ctx, MemTagQuotaGroup* quotaGroup)
{
    TabQueue* queue = writer->queue;
    // A writer whose set-up stopped early may lack any of these arrays, and without all of them it
    // cannot have been activated, so there is nothing to close.
    if (writer->buffs == nullptr || writer->channels == nullptr || writer->portStatus == nullptr) {
        return;
    }
    for (CodUint32 r = 0; r < queue->attr.readerCount; r++) {
        OxiChannel* ch = writer->channels[r];
        // The link thread may still free this channel's buffers: see the channel's memory context.
        __atomic_store_n(&ch->mctx.quotaGroup, quotaGroup, __ATOMIC_RELEASE);
        ChnBuff* buff = writer->buffs[r];
        if (buff != nullptr) {
            // The unsent buffer goes back before chnClose because its release uses the channel's
            // memory context. Clearing the slot afterwards keeps a repeated close from freeing it
            // twice.
            tabQueueFreeBuffVm(queue, ctx, buff);
            chnFreeBuff(ch, &ch->mctx, buff);
            writer->buffs[r] = nullptr;
        }
        if (tqChannelInitialised(ch)) {
            chnClose(ch);
        }
    }
}

void tabQueueCloseReader(TabQueueReader* reader, CodPointer ctx, MemTagQuotaGroup* quotaGroup)
{
    TabQueue* queue = reader->queue;
    if (reader->channels == nullptr || reader->currInfo == nullptr || reader->portStatus == nullptr) {
        return;
    }
    if (reader->buff != nullptr) {
        OxiChannel* ch = reader->channels[reader->route.wPort];
        // A local reader works on a buffer that belongs to its peer writer's channel, so it must
        // be returned to that channel's memory context. A remote reader's buffer belongs to its
        // own channel. This comes before the loop below, while the peer link has not yet been
        // touched by closing.
        OxiChannel* owner = ch->opType == CHN_OP_LOCAL_READER && ch->peerChannel != nullptr ? ch->peerChannel : ch;
        tabQueueFreeBuffVm(queue, ctx, reader->buff);
        chnFreeBuff(owner, &owner->mctx, reader->buff);
        reader->buff = nullptr;
    }
    for (CodUint32 w = 0; w < queue->attr.writerCount; w++) {
        OxiChannel* ch = reader->channels[w];
        // The link thread may still free this channel's buffers: see the channel's memory context.
        __atomic_store_n(&ch->mctx.quotaGroup, quotaGroup, __ATOMIC_RELEASE);
        TabQueueSubReader* sub = &reader->currInfo[w];
        // These buffers are detached from the channel rather than freed directly, unlike
        // reader->buff above. The whole sub-reader record is then zeroed, so no position inside
        // the old buffer survives.
        if (sub->buff != nullptr) {
            (void)chnDetachRecvBuff(ch, sub->buff);
            memset(sub, 0, sizeof(*sub));
        }
        if (tqChannelInitialised(ch)) {
            chnClose(ch);
        }
    }
}

// Readers are closed before writers because a local reader gives its current buffer back to the
// writer's channel, which therefore must still be open.
void tabQueueClose(TabQueue* queue, CodPointer ctx, MemTagQuotaGroup* quotaGroup)
{
    if (queue->readers != nullptr) {
        for (CodUint16 i = 0; i < queue->readerPorts->count; i++) {
            tabQueueCloseReader(&queue->readers[i], ctx, quotaGroup);
        }
    }
    if (queue->writers != nullptr) {
        for (CodUint16 i = 0; i < queue->writerPorts->count; i++) {
            tabQueueCloseWriter(&queue->writers[i], ctx, quotaGroup);
        }
    }
}

// Releases memory only and closes no channel, so tabQueueClose has to run first while the channel
// arrays still exist. rwMa and statMa must be the allocators given to tabQueueInit. Members are
// released before the array that holds them, and cleared pointers make a second call find nothing.
void tabQueueDestroy(TabQueue* queue, MemAllocator* rwMa, MemAllocator* statMa)
{
    if (queue->writers != nullptr) {
        for (CodUint16 i = 0; i < queue->writerPorts->count; i++) {
            TabQueueWriter* w = &queue->writers[i];
            tqFreeLines(rwMa, w->buffs);
            if (w->channels != nullptr) {
                chnFree(queue->chnInst, w->channels, queue->attr.readerCount);
                tqFree(rwMa, w->channels);
            }
            tqFree(rwMa, w->portStatus);
        }
        tqFreeLines(rwMa, queue->writers);
    }
    if (queue->readers != nullptr) {
        for (CodUint16 i = 0; i < queue->readerPorts->count; i++) {
            TabQueueReader* r = &queue->readers[i];
            if (r->channels != nullptr) {
                chnFree(queue->chnInst, r->channels, queue->attr.writerCount);
                tqFree(rwMa, r->channels);
            }
            tqFreeLines(rwMa, r->currInfo);
            if (r->locator.colGroups != nullptr) {
                // groupCount is the number of groups really obtained, which may be less than the
                // column count calls for when set-up failed.
                for (CodUint32 g = 0; g < r->locator.groupCount; g++) {
                    tqFree(rwMa, r->locator.colGroups[g]);
                }
                tqFree(rwMa, r->locator.colGroups);
            }
            tqFree(rwMa, r->portStatus);
            tqFree(rwMa, r->portAbortCount);
        }
        tqFreeLines(rwMa, queue->readers);
    }
    freeStat(queue, statMa);
}

// Takes no lock itself: for a remote channel the caller must own the channel, as copyChannelStat
// does, or counters may be caught in the middle of an update.
void tabQueueCopyStat(const OxiChannel* channel, TabQueueIOStat* stat)
{
    const ChnSender* s = &channel->sender;
    const ChnReceiver* r = &channel->receiver;
    stat->activeTime = (CodUint32)channel->mostRecentTimestamp;
    stat->sendBytes = s->sendDataBytes;
    stat->sendBlocks = s->dataSegsOut;
    stat->sendAcks = s->segsOut;
    stat->sendBuffSize = channel->memAccount.sendBuffSize;
    stat->sendWin = s->maxSendWindow;
    stat->congWin = s->ca.congWindow;
    stat->slowStarts = s->ca.ssTimes;
    stat->sendWinLimited = s->totalRwndLimited;
    stat->congWinLimited = s->ca.totalCwndLimited;
    stat->waits = s->waits;
    stat->timeouts = s->timeouts;
    stat->rtt = channel->rtoSample.rto;
    CodUint32 mss = channel->attr != nullptr ? channel->attr->mss : 0;
    CodUint32 rto = channel->rtoSample.rto;
    // One segment per rto, taken as microseconds and scaled to units of 1024 * 1024 bytes a
    // second: an mss of 8192 and an rto of 1000 give 7.8125. An rto of 0 gives 0 instead of a
    // division by zero, and a channel without attributes has mss 0 and so also gives 0.
    stat->bandWidth = rto == 0 ? 0.0f : (CodFloat)((double)mss * 1000000.0 / 1024.0 / 1024.0 / (double)rto);
    // A local reader's peer writer counts these from its own thread.
    stat->recvBytes = __atomic_load_n(&r->recvDataBytes, __ATOMIC_RELAXED);
    stat->recvBlocks = __atomic_load_n(&r->dataPacketsIn, __ATOMIC_RELAXED);
    stat->recvAcks = __atomic_load_n(&r->packetsIn, __ATOMIC_RELAXED);
    stat->recvWin = r->recvWindow;
    stat->recvBuffSize = channel->memAccount.rBuffSize;
    stat->dataWaits = r->waits;
    stat->dataTimeouts = r->timeouts;
}

namespace {

// The link thread, the timer and the background receive path update a remote channel's counters
// while they own it: the copy takes ownership too, so it reads no counter half-way through an update.
void copyChannelStat(OxiChannel* ch, TabQueueIOStat* stat)
{
    // A channel that is not established leaves the record as it was, so figures copied earlier
    // survive its closing.
    if (CHN_LOAD(ch->state) != CHN_STATE_ESTABLISHED) {
        return;
    }
    // Local channels are copied without taking ownership; the receive counters that the peer's
    // thread advances are read atomically in tabQueueCopyStat instead.
    if (ch->opType == CHN_OP_LOCAL_WRITER || ch->opType == CHN_OP_LOCAL_READER) {
        tabQueueCopyStat(ch, stat);
        return;
    }
    chnLock(ch);
    tabQueueCopyStat(ch, stat);
    chnUnlock(ch);
}

}  // namespace

// Refreshes the writer's end of each pair, one record per declared reader. The lookup uses the
// queue-wide port and not the local index, because the extents cover the ports of all nodes. It
// does nothing before the statistics exist or after they are freed.
void tabQueueCopyWriterStat(TabQueueWriter* writer)
{
    TabQueue* queue = writer->queue;
    if (queue->stat.channelStatExtents == nullptr || writer->channels == nullptr) {
        return;
    }
    for (CodUint16 r = 0; r < queue->attr.readerCount; r++) {
        copyChannelStat(writer->channels[r], tabQueueStatGetW(queue, writer->route.wPort, r));
    }
}

void tabQueueCopyReaderStat(TabQueueReader* reader)
{
    TabQueue* queue = reader->queue;
    if (queue->stat.channelStatExtents == nullptr || reader->channels == nullptr) {
        return;
    }
    for (CodUint16 w = 0; w < queue->attr.writerCount; w++) {
        copyChannelStat(reader->channels[w], tabQueueStatGetR(queue, reader->route.rPort, w));
    }
}

CodBool isSameStagePipe(const StagePipe* a, const StagePipe* b)
{
    if (a->type != b->type || a->groupId != b->groupId) {
        return COD_FALSE;
    }
    // The node id counts only for node pipes: two pipes of another type with equal type and group
    // match even when their groupNodeId differs.
    return a->type != STAGE_PIPE_NODE || a->groupNodeId == b->groupNodeId;
}

// The first match wins, and its index in the array is returned along with a copy of the
// descriptor. Null entries are skipped but still count towards the index. Without a match *dst is
// left untouched, so the caller must test for TAB_QUEUE_GROUP_NONE before reading it.
CodUint32 getGroupFromPipe(ObjectArray* groupMaps, const StagePipe* pipe, GroupDesc* dst)
{
    for (CodUint32 i = 0; i < groupMaps->count; i++) {
        const GroupDesc* desc = (const GroupDesc*)objArrayGet(groupMaps, i);
        if (desc != nullptr && isSameStagePipe(&desc->pipe, pipe)) {
            *dst = *desc;
            return i;
        }
    }
    return TAB_QUEUE_GROUP_NONE;
}
