/*
 * ldr_part.cpp
 *    Partition buffer slots: claiming a row, copying it in, handing a full slot to a sender.
 */
#include "ldr_part.h"

#include <string.h>
#include <time.h>

#include <new>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "ldr_reader.h"
#include "ldr_sender.h"
#include "ldr_stat.h"

namespace {

// Gathers converted rows into slots of up to batchSize rows and hands full slots to the senders'
// queues. A row passes through the three functions of an LdrPartModeCallback: one claims a row
// position in a slot, one copies the values there, one dispatches the slot once it is full. A
// slot's status moves from EMPTY through FILLED and FULL to SENDING, and ldrEmptyPartData makes it
// EMPTY again; a contended slot is also FILLING while a reader claims it. In the dedicated mode a
// reader works in its own range of slots without locks, in the contended mode readers share slots
// and synchronize through the lock, the status and workingCount.
const CodUint32 kFirstDataSize = 64;
const CodUint32 kLinearGrowth = 1048576; /* below it buffers grow by four times what is needed */

CodResult raiseAborted()
{
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "aborted");
    return -1;
}

// nanos must stay below one second, since the seconds are fixed at 0. An early wake-up does no
// harm because the callers loop and test their condition again.
void sleepNanos(long nanos)
{
    timespec ts{0, nanos};
    nanosleep(&ts, nullptr);
}

// FILLED means partly filled, so such a slot still takes rows; FILLING, FULL and SENDING refuse
// them.
bool isOpen(CodUint32 status)
{
    return status == LDR_PART_EMPTY || status == LDR_PART_FILLED;
}

// A slot holds rows of one partition at a time: a free one fits any route, one in use only its own
// partition. The relaxed load relies on the caller having read the status with acquire first.
bool fitsRoute(const LdrPartData* slot, const LdrPartRoute* route)
{
    CodUint32 partId = slot->partId.load(std::memory_order_relaxed);
    return partId == route->partId || partId == LDR_FREE_PART_ID;
}

// The claimed slot takes the route and its next row position.
CodUint32 takeRow(LdrPartData* slot, const LdrPartRoute* route, CodUint32 batchSize)
{
    slot->nodeId = route->nodeId;
    slot->partId.store(route->partId, std::memory_order_relaxed);
    slot->partNum = route->partNum;
    CodUint32 index = slot->rowCount.load(std::memory_order_relaxed);
    slot->rowCount.store(index + 1, std::memory_order_relaxed);
    // The status is stored last, with release, so that a thread that sees it also sees the
    // partition and row count. With batchSize 3, indexes 0 and 1 leave the slot FILLED and index 2
    // makes it FULL. FULL thus means that the last row is claimed, not yet that its values are
    // copied.
    slot->status.store(index + 1 < batchSize ? LDR_PART_FILLED : LDR_PART_FULL, std::memory_order_release);
    return index;
}

CodResult reserve(LdrBindData* bind, CodUint32 size)
{
    // Added in 64 bits so that the sum cannot wrap: offset 60 plus size 8 against a buffer of 64
    // gives 68 and extends it. Extending can move the buffer, so callers form addresses from
    // bind->data only after this call.
    if (static_cast<CodUint64>(bind->offset) + size <= bind->size) {
        return 0;
    }
    return ldrExtendDataBuffer(bind, size);
}

// l counts outline LOB columns only, not columns or bind positions; callers advance it separately
// from b.
const CodChar* lobMetaAt(const ZorLdrMeta* meta, CodUint32 l)
{
    return reinterpret_cast<const CodChar*>(meta->lobMeta) + static_cast<CodSize>(l) * LDR_LOB_META_SIZE;
}

bool isOutlineLob(const LoadColumnDef* def)
{
    return def->lobFmt == LOAD_LLS || def->lobFmt == LOAD_LOBFILE;
}

LdrLineItem lineItemOf(const CsvCursor* cursor, CodUint32 rowIndex)
{
    LdrLineItem item{};
    item.csvCtrl = cursor->ctrl;
    item.offset = csvGetCurLineOffset(cursor);
    // Measured from the start of the line to where the cursor stands now, so the item has to be
    // taken before the cursor moves on to another line.
    item.size = cursor->buffer.offset - cursor->curLineStart;
    item.rowId = rowIndex;
    return item;
}

// Bytes a row takes in a contended row record: its values, with 272 per outline LOB value.
CodUint32 rowRecordSize(const ZorLdrMeta* meta)
{
    CodUint32 size = 0;
    CodUint32 b = 0;
    for (CodUint32 i = 0; i < meta->colCount; i++) {
        // This walk must match the one in ldrAttachContendPartMem, which fills a buffer of this
        // size without further bounds checks. A column without a definition takes a bind position
        // but no bytes.
        const LoadColumnDef* def = meta->loadColumns[i];
        if (def == nullptr) {
            b++;
        } else if (isOutlineLob(def)) {
            size += LDR_LOB_META_SIZE;
            b++;
        } else {
            for (CodUint32 j = 0; j < def->bindParamCnt; j++, b++) {
                size += ldrGetVarBindSize(&meta->rowValue[b]);
            }
        }
    }
    return size;
}

CodResult sysAlloc0(CodSize size, CodPointer* out)
{
    if (codSysAlloc(size, out) != 0) {
        guardErrorCode();
        return -1;
    }
    memset(*out, 0, size);
    return 0;
}

void freeRow(LdrRowData* row)
{
    if (row != nullptr) {
        codSysFree(row->buffer);
        codSysFree(row->indicator);
        codSysFree(row->bindLen);
        codSysFree(row);
    }
}

// The arrays get at least one element and the buffer at least one byte, so a row without
// parameters or bytes still has real allocations.
CodResult newRow(CodUint32 bindParamCnt, CodUint32 rowSize, LdrRowData** out)
{
    CodPointer row = nullptr;
    CodPointer indicator = nullptr;
    CodPointer lens = nullptr;
    CodPointer buffer = nullptr;
    CodUint32 params = bindParamCnt > 0 ? bindParamCnt : 1;
    if (sysAlloc0(sizeof(LdrRowData), &row) != 0) {
        return -1;
    }
    auto* r = static_cast<LdrRowData*>(row);
    // The comma expressions store each array in the row before the next allocation is tried, so
    // that on failure freeRow finds whatever was already obtained. What was not reached is still
    // null from the zeroed record.
    if (sysAlloc0(params * sizeof(CodInt32), &indicator) != 0 || (r->indicator = static_cast<CodInt32*>(indicator),
                                                                  sysAlloc0(params * sizeof(CodUint32), &lens) != 0) ||
        (r->bindLen = static_cast<CodUint32*>(lens), sysAlloc0(rowSize > 0 ? rowSize : 1, &buffer) != 0)) {
        freeRow(r);
        return -1;
    }
    r->buffer = static_cast<CodChar*>(buffer);
    r->rowSize = rowSize;
    *out = r;
    return 0;
}

// One value at `at` (size bytes of room): the bytes it binds, zeros after them; its indicator.
CodInt32 putValue(CodChar* at, const Variant* value, CodUint32 size)
{
    // A null value still fills its whole room with zeros, since the callers advance by size either
    // way; -1 is its indicator.
    if (value->isNull) {
        memset(at, 0, size);
        return -1;
    }
    CodUint32 copied = ldrCopyVarValue(at, value);
    // A text's terminator, else nothing: no call for one byte.
    if (size - copied == 1) {
        at[copied] = 0;
    } else if (size > copied) {
        // With size 8 and 5 bytes copied, the last 3 are zeroed, so nothing from an earlier batch
        // in a reused buffer shows through.
        memset(at + copied, 0, size - copied);
    }
    // The indicator is the copied length without the padding, while the caller advances by the
    // full size.
    return static_cast<CodInt32>(copied);
}

// A contended claim: the slot becomes FILLING under its lock when it is still open to the route.
bool tryClaim(LdrPartData* slot, const LdrPartRoute* route, bool checkRoute)
{
    // A first look without the lock, so that scanning past closed slots costs no locking.
    if (!isOpen(slot->status.load(std::memory_order_acquire))) {
        return false;
    }
    spinLock(&slot->lock, SPINLOCK_TAB_QUEUE);
    // Tested again under the lock, because another reader may have claimed the slot or given it to
    // another partition since the first look.
    bool claimed = isOpen(slot->status.load(std::memory_order_acquire)) && (!checkRoute || fitsRoute(slot, route));
    if (claimed) {
        // FILLING keeps other readers out after the lock is released, until takeRow stores FILLED
        // or FULL.
        slot->status.store(LDR_PART_FILLING, std::memory_order_relaxed);
    }
    spinUnlock(&slot->lock);
    return claimed;
}

}  // namespace

const LdrPartModeCallback gDedicatedPartCallback = {ldrAllocDedicatedPartRow, ldrAttachDedicatedPartMem,
                                                    ldrCheckDedicatedPartDispatch};
const LdrPartModeCallback gContendPartCallback = {ldrAllocContendPartRow, ldrAttachContendPartMem,
                                                  ldrCheckContendPartDispatch};

// Chooses the mode and the slot counts. With 4 readers, one unpartitioned target gives 32 slots
// per reader and 128 in total; 20 partitions give 320 per reader and 1280 in total. Above 32
// partitions slots are no longer multiplied by both counts: 100 partitions give 800 slots owned by
// partitions and 64 shared ones, 864 in total.
void ldrSetPartSlotLayout(ZorLdrPxInfo* pxInfo, CodUint32 partCount, CodUint32 readers, CodBool partitioned)
{
    CodUint32 parts = partCount > 0 ? partCount : 1;
    pxInfo->partCount = parts;
    if (!partitioned) {
        pxInfo->extendFactor = 32;
        pxInfo->threadSlotCount = parts * 32;
        pxInfo->totalSlotCount = parts * 32 * readers;
        pxInfo->isDedicatedPart = COD_TRUE;
    } else if (parts > 32) {
        pxInfo->extendFactor = 8;
        pxInfo->threadSlotCount = readers * 16;
        // The partitions' own slots come first in the array and the shared pool follows;
        // ldrAllocContendPartRow derives the size of the pool from this total.
        pxInfo->totalSlotCount = readers * 16 + parts * 8;
        pxInfo->isDedicatedPart = COD_FALSE;
    } else {
        pxInfo->extendFactor = 16;
        pxInfo->threadSlotCount = parts * 16;
        pxInfo->totalSlotCount = parts * 16 * readers;
        pxInfo->isDedicatedPart = COD_TRUE;
    }
}

// Builds the slots without their row buffers, which are allocated when a slot is first used, so
// slots that are never claimed stay small.
CodResult ldrCreatePartData(ZorLdrPxInfo* pxInfo)
{
    CodSize count = pxInfo->totalSlotCount > 0 ? pxInfo->totalSlotCount : 1;
    CodPointer p = nullptr;
    if (codSysAlloc(count * sizeof(LdrPartData), &p) != 0) {
        guardErrorCode();
        return -1;
    }
    auto* slots = static_cast<LdrPartData*>(p);
    for (CodSize i = 0; i < count; i++) {
        LdrPartData* slot = new (&slots[i]) LdrPartData{};
        // This id marks a slot that a route of any partition may claim, see fitsRoute.
        slot->partId.store(LDR_FREE_PART_ID, std::memory_order_relaxed);
    }
    pxInfo->partData = slots;
    return 0;
}

// Takes no locks, so no reader or sender may still use the slots. bindParamCnt and batchSize must
// be those the slots were filled with, because they bound the arrays freed here. A second call
// returns at once, as partData is null by then.
void ldrDestroyPartData(ZorLdrPxInfo* pxInfo, CodUint32 bindParamCnt, CodUint32 batchSize)
{
    LdrPartData* slots = pxInfo->partData;
    if (slots == nullptr) {
        return;
    }
    for (CodUint32 i = 0; i < pxInfo->totalSlotCount; i++) {
        LdrPartData* slot = &slots[i];
        ldrFreePartColData(slot, bindParamCnt);
        if (slot->tmpRows != nullptr) {
            for (CodUint32 r = 0; r < batchSize; r++) {
                freeRow(slot->tmpRows[r]);
            }
            codSysFree(slot->tmpRows);
        }
        // The slots were built by placement new in raw memory, so their destructors have to be
        // called by hand before the array is freed.
        slot->~LdrPartData();
    }
    codSysFree(slots);
    pxInfo->partData = nullptr;
}

// Leaves both pointers null, so that the slot counts as having no buffers and
// ldrAttachDedicatedPartMem would build them anew.
void ldrFreePartColData(LdrPartData* partData, CodUint32 bindParamCnt)
{
    if (partData->colData != nullptr) {
        for (CodUint32 b = 0; b < bindParamCnt; b++) {
            codSysFree(partData->colData[b].indicator);
            codSysFree(partData->colData[b].data);
        }
        codSysFree(partData->colData);
    }
    codSysFree(partData->lineItems);
    partData->colData = nullptr;
    partData->lineItems = nullptr;
}

// Indicators and line items are sized for the whole batch at once, while value buffers start small
// and grow through ldrExtendDataBuffer.
CodResult ldrInitPartColData(LdrPartData* partData, CodUint32 bindParamCnt, CodUint32 rowCount)
{
    CodPointer items = nullptr;
    CodPointer cols = nullptr;
    CodUint32 rows = rowCount > 0 ? rowCount : 1;
    if (sysAlloc0(static_cast<CodSize>(rows) * sizeof(LdrLineItem), &items) != 0) {
        return -1;
    }
    if (sysAlloc0(static_cast<CodSize>(bindParamCnt > 0 ? bindParamCnt : 1) * sizeof(LdrBindData), &cols) != 0) {
        codSysFree(items);
        return -1;
    }
    auto* binds = static_cast<LdrBindData*>(cols);
    // Published only when whole, so that a failure leaves the slot without buffers to retry later.
    for (CodUint32 b = 0; b < bindParamCnt; b++) {
        CodPointer indicator = nullptr;
        CodPointer data = nullptr;
        if (sysAlloc0(static_cast<CodSize>(rows) * sizeof(CodInt32), &indicator) != 0 ||
            sysAlloc0(kFirstDataSize, &data) != 0) {
            // This column's indicator is not yet stored in binds, so it is freed here, and the
            // loop below frees the columns completed before it.
            codSysFree(indicator);
            for (CodUint32 k = 0; k < b; k++) {
                codSysFree(binds[k].indicator);
                codSysFree(binds[k].data);
            }
            codSysFree(cols);
            codSysFree(items);
            return -1;
        }
        binds[b].indicator = static_cast<CodInt32*>(indicator);
        binds[b].data = static_cast<CodChar*>(data);
        binds[b].size = kFirstDataSize;
    }
    partData->lineItems = static_cast<LdrLineItem*>(items);
    partData->colData = binds;
    return 0;
}

// Adds room for at least needed more bytes. Size 64 with needed 8 has growth 32, less than the
// size, so it doubles to 128; with needed 100 the growth of 400 exceeds the size and the result is
// 464. Since offset never passes size, the new size always holds the value that asked for it.
CodResult ldrExtendDataBuffer(LdrBindData* bindData, CodUint32 needed)
{
    CodUint64 growth = needed < kLinearGrowth ? static_cast<CodUint64>(needed) * 4 : needed;
    CodUint64 newSize = static_cast<CodUint64>(bindData->size) + growth;
    // At least doubled while that fits: growing by a few values at a time copied the buffer over
    // and over while a batch filled.
    if (bindData->size > growth && static_cast<CodUint64>(bindData->size) * 2 <= 0xFFFFFFFFull) {
        newSize = static_cast<CodUint64>(bindData->size) * 2;
    }
    // Sizes are kept in 32 bits. A buffer too big to double still grows by the smaller step above,
    // and the load fails only when that does not fit either; the old buffer is then unchanged.
    if (newSize > 0xFFFFFFFFull) {
        COD_RAISE(ERR_OXL_SQLLDR2_CLI_RUN_ERROR, "%s",
                  "col cache size exceed 4G, try decrease the batch_size parameter");
        return -1;
    }
    CodPointer data = bindData->data;
    if (codSysExtend(&data, bindData->size, static_cast<CodUint32>(newSize), COD_TRUE) != 0) {
        guardErrorCode();
        return -1;
    }
    bindData->data = static_cast<CodChar*>(data);
    bindData->size = static_cast<CodUint32>(newSize);
    return 0;
}

// Makes a slot claimable again but keeps its allocated buffers and row records for the next batch;
// only the write offsets are rewound.
void ldrEmptyPartData(LdrPartData* partData, CodUint32 bindParamCnt)
{
    if (partData->colData != nullptr) {
        for (CodUint32 b = 0; b < bindParamCnt; b++) {
            partData->colData[b].offset = 0;
        }
    }
    partData->partId.store(LDR_FREE_PART_ID, std::memory_order_relaxed);
    partData->rowCount.store(0, std::memory_order_relaxed);
    // Last, with release: a reader that sees EMPTY sees the slot free and its buffers reset.
    partData->status.store(LDR_PART_EMPTY, std::memory_order_release);
}

CodResult ldrAllocDedicatedPartRow(ZorLdrPxInfo* pxInfo, const LdrPartRoute* route, CodUint32 readerId,
                                   CodUint32 batchSize, LdrPartData** outPartData, CodUint32* outRowIndex)
{
    // Only this reader claims rows in this range, so no lock is needed; the status is what it
    // shares with the senders.
    LdrPartData* own = pxInfo->partData + static_cast<CodSize>(readerId) * pxInfo->threadSlotCount;
    for (;;) {
        // Checked on every pass, so that a reader waiting for a slot gives up once the load is
        // aborted.
        if (ldrIsAborted(pxInfo)) {
            return raiseAborted();
        }
        for (CodUint32 i = 0; i < pxInfo->threadSlotCount; i++) {
            LdrPartData* slot = &own[i];
            // The acquire pairs with the release in ldrEmptyPartData, so that a slot seen as EMPTY
            // also shows its reset offsets and row count.
            if (isOpen(slot->status.load(std::memory_order_acquire)) && fitsRoute(slot, route)) {
                *outRowIndex = takeRow(slot, route, batchSize);
                *outPartData = slot;
                return 0;
            }
        }
        // No slot can take the row: they are full, being sent or held by other partitions. The
        // reader pauses a microsecond and scans again.
        sleepNanos(1000);
    }
}

// Appends the row's values directly to the column buffers, one buffer per bind position. b counts
// bind positions and l outline LOBs, because a column may bind several parameters.
CodResult ldrAttachDedicatedPartMem(const ZorLdrMeta* meta, const LdrTableInfo* tableInfo, const CsvCursor* cursor,
                                    LdrPartData* partData, CodUint32 rowIndex)
{
    if (partData->colData == nullptr &&
        ldrInitPartColData(partData, tableInfo->bindParamCnt, meta->loadAttr.batchSize) != 0) {
        return -1;
    }
    CodUint32 b = 0;
    CodUint32 l = 0;
    for (CodUint32 i = 0; i < meta->colCount; i++) {
        const LoadColumnDef* def = meta->loadColumns[i];
        if (def == nullptr) {
            partData->colData[b++].indicator[rowIndex] = -1;
            continue;
        }
        if (isOutlineLob(def)) {
            LdrBindData* bind = &partData->colData[b];
            if (reserve(bind, LDR_LOB_META_SIZE) != 0) {
                return -1;
            }
            // The record is copied even for a null value, so that this column's buffer advances by
            // the same amount for every row; the indicator alone tells null.
            memcpy(bind->data + bind->offset, lobMetaAt(meta, l), LDR_LOB_META_SIZE);
            bind->offset += LDR_LOB_META_SIZE;
            bind->indicator[rowIndex] = meta->rowValue[b].isNull ? -1 : LDR_LOB_INDICATOR;
            b++;
            l++;
            continue;
        }
        for (CodUint32 j = 0; j < def->bindParamCnt; j++, b++) {
            const Variant* value = &meta->rowValue[b];
            LdrBindData* bind = &partData->colData[b];
            CodUint32 size = ldrGetVarBindSize(value);
            if (reserve(bind, size) != 0) {
                return -1;
            }
            bind->indicator[rowIndex] = putValue(bind->data + bind->offset, value, size);
            bind->offset += size;
            // Keeps the widest room a value of this bind position has taken.
            if (size > bind->maxLen) {
                bind->maxLen = size;
            }
        }
    }
    partData->lineItems[rowIndex] = lineItemOf(cursor, rowIndex);
    return 0;
}

// The caller must have moved the slot to SENDING first, so that no reader can claim another row in
// it.
void ldrDispatchPartData(LdrSenderCtx* senderCtx, LdrPartData* partData, LdrReaderStat* readerStat)
{
    CodDate start = readerStat != nullptr ? ldrClockNow() : 0;
    // Readers still copying into a contended slot finish before a sender may read it.
    while (partData->workingCount.load(std::memory_order_acquire) != 0) {
    }
    // Senders take turns across all readers: with 3 senders, the numbers 0, 1, 2, 3 go to senders
    // 0, 1, 2, 0. count must not be 0.
    CodUint32 next = static_cast<CodUint32>(senderCtx->nextSenderId.fetch_add(1, std::memory_order_relaxed));
    ldrTaskQueuePush(&senderCtx->senders[next % senderCtx->count].taskQueue, partData);
    if (readerStat != nullptr) {
        ldrStatAddSince(&readerStat->enqueue, start);
    }
}

void ldrCheckDedicatedPartDispatch(LdrSenderCtx* senderCtx, LdrPartData* partData, LdrReaderStat* readerStat,
                                   const LdrLoadAttr*)
{
    if (partData->status.load(std::memory_order_acquire) != LDR_PART_FULL) {
        return;
    }
    // Set before the push, because a sender may empty the slot as soon as it is queued and a later
    // store would overwrite EMPTY. A plain store is enough, as only the owning reader moves its
    // slot on from FULL.
    partData->status.store(LDR_PART_SENDING, std::memory_order_relaxed);
    ldrDispatchPartData(senderCtx, partData, readerStat);
}

CodResult ldrAllocContendPartRow(ZorLdrPxInfo* pxInfo, const LdrPartRoute* route, CodUint32, CodUint32 batchSize,
                                 LdrPartData** outPartData, CodUint32* outRowIndex)
{
    CodUint32 factor = pxInfo->extendFactor;
    // A target outside the layout has no slots of its own and shares the pool.
    CodUint32 ownCount = route->partId < pxInfo->partCount ? factor : 0;
    // With 100 partitions and factor 8, partition 5 owns slots 40 to 47, and the shared pool
    // starts at slot 800.
    LdrPartData* own = pxInfo->partData + static_cast<CodSize>(ownCount != 0 ? route->partId : 0) * factor;
    LdrPartData* shared = pxInfo->partData + static_cast<CodSize>(pxInfo->partCount) * factor;
    CodUint32 sharedCount = pxInfo->totalSlotCount - pxInfo->partCount * factor;
    for (;;) {
        if (ldrIsAborted(pxInfo)) {
            return raiseAborted();
        }
        LdrPartData* slot = nullptr;
        for (CodUint32 i = 0; slot == nullptr && i < ownCount; i++) {
            // No route check here: only rows of this partition reach these slots. The shared ones
            // below may hold rows of another partition.
            slot = tryClaim(&own[i], route, false) ? &own[i] : nullptr;
        }
        for (CodUint32 i = 0; slot == nullptr && i < sharedCount; i++) {
            slot = tryClaim(&shared[i], route, true) ? &shared[i] : nullptr;
        }
        if (slot == nullptr) {
            sleepNanos(10000);
            continue;
        }
        // The slot is FILLING at this point, so no other reader can create the array at the same
        // time.
        if (slot->tmpRows == nullptr) {
            CodPointer rows = nullptr;
            if (sysAlloc0(static_cast<CodSize>(batchSize > 0 ? batchSize : 1) * sizeof(LdrRowData*), &rows) != 0) {
                // Given back as it was, so that the slot stays usable.
                slot->status.store(slot->rowCount.load(std::memory_order_relaxed) == 0 ? LDR_PART_EMPTY
                                                                                       : LDR_PART_FILLED,
                                   std::memory_order_release);
                return -1;
            }
            slot->tmpRows = static_cast<LdrRowData**>(rows);
        }
        // Counted before takeRow publishes the slot. Otherwise a reader that finished an earlier
        // row could see FULL, find the count at 0 and dispatch the slot without this row's values.
        slot->workingCount.fetch_add(1, std::memory_order_relaxed);
        *outRowIndex = takeRow(slot, route, batchSize);
        *outPartData = slot;
        return 0;
    }
}

// Copies the row into a record of its own instead of the column buffers, because several readers
// may fill one slot at once; their row indexes differ, so the copying needs no lock. Records stay
// in tmpRows for later batches and get a new buffer only when the row is larger than any before
// it.
CodResult ldrAttachContendPartMem(const ZorLdrMeta* meta, const LdrTableInfo* tableInfo, const CsvCursor* cursor,
                                  LdrPartData* partData, CodUint32 rowIndex)
{
    CodUint32 rowSize = rowRecordSize(meta);
    LdrRowData* row = partData->tmpRows[rowIndex];
    CodResult result = 0;
    if (row == nullptr) {
        result = newRow(tableInfo->bindParamCnt, rowSize, &row);
        partData->tmpRows[rowIndex] = result == 0 ? row : nullptr;
    } else if (row->rowSize < rowSize) {
        CodPointer buffer = nullptr;
        // The new buffer is obtained before the old one is freed, so a failure leaves the record
        // whole. The old bytes are not carried over, as the row is written anew.
        result = sysAlloc0(rowSize, &buffer);
        if (result == 0) {
            codSysFree(row->buffer);
            row->buffer = static_cast<CodChar*>(buffer);
            row->rowSize = rowSize;
        }
    }
    if (result == 0) {
        CodUint32 b = 0;
        CodUint32 l = 0;
        CodUint32 pos = 0;
        for (CodUint32 i = 0; i < meta->colCount; i++) {
            const LoadColumnDef* def = meta->loadColumns[i];
            if (def == nullptr) {
                row->indicator[b] = -1;
                row->bindLen[b++] = 0;
                continue;
            }
            if (isOutlineLob(def)) {
                memcpy(row->buffer + pos, lobMetaAt(meta, l++), LDR_LOB_META_SIZE);
                row->bindLen[b] = LDR_LOB_META_SIZE;
                row->indicator[b] = meta->rowValue[b].isNull ? -1 : LDR_LOB_INDICATOR;
                pos += LDR_LOB_META_SIZE;
                b++;
                continue;
            }
            for (CodUint32 j = 0; j < def->bindParamCnt; j++, b++) {
                const Variant* value = &meta->rowValue[b];
                CodUint32 size = ldrGetVarBindSize(value);
                row->indicator[b] = putValue(row->buffer + pos, value, size);
                // The full room including padding, by which the values are laid end to end: sizes
                // 8 and 4 put the third value at position 12. The indicator holds the copied
                // length or -1.
                row->bindLen[b] = size;
                pos += size;
            }
        }
        row->lineItem = lineItemOf(cursor, rowIndex);
    }
    // Counted down also on failure, so that the dispatch of the slot never waits for this row.
    partData->workingCount.fetch_sub(1, std::memory_order_release);
    return result;
}

// Several readers may find the same slot FULL. The exchange lets one of them move it to SENDING
// and queue it; for the others it fails and they return. The winner need not be the reader of the
// last row, so it waits in ldrDispatchPartData for rows still being copied.
void ldrCheckContendPartDispatch(LdrSenderCtx* senderCtx, LdrPartData* partData, LdrReaderStat* readerStat,
                                 const LdrLoadAttr*)
{
    CodUint32 expected = LDR_PART_FULL;
    if (!partData->status.compare_exchange_strong(expected, LDR_PART_SENDING, std::memory_order_acq_rel)) {
        return;
    }
    ldrDispatchPartData(senderCtx, partData, readerStat);
}
