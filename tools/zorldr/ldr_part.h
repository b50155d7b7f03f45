/*
 * ldr_part.h
 *    Partition buffer slots: where readers gather decoded rows per target (table, partition or
 *    data node) until a batch is full, and where senders take them from. Dedicated slots belong
 *    to one reader and hold column-wise buffers; contended slots are shared by readers and hold
 *    row records that the sender turns into columns.
 */
#ifndef LDR_PART_H
#define LDR_PART_H

#include <atomic>

#include "oxi_types.h"
#include "collection/oxi_link_list.h"
#include "csv/oxi_csv.h"
#include "lock/oxi_spinlock.h"
#include "ldr_load.h"
#include "ldr_row.h"

COD_EXTERN_C_BEGIN

#define LDR_FREE_PART_ID 0xFFFFFFFFu
#define LDR_LOB_META_SIZE 272u /* an outline LOB value in a slot: its file name and byte range */
#define LDR_LOB_INDICATOR 8

typedef enum EnLdrPartStatus {
    LDR_PART_EMPTY = 0,
    LDR_PART_FILLED = 1,  /* holds rows, room left */
    LDR_PART_FILLING = 2, /* being claimed (contended slots) */
    LDR_PART_FULL = 3,    /* batch size reached */
    LDR_PART_SENDING = 4, /* in a queue or being sent */
} EnLdrPartStatus;

/* One bind parameter's values of a slot, back to back; indicator -1 = null, else the byte count. */
typedef struct StLdrBindData {
    CodUint32 maxLen; /* largest value size seen */
    CodUint32 size;   /* bytes allocated */
    CodUint32 offset; /* bytes used */
    CodInt32* indicator;
    CodChar* data;
} LdrBindData;

/* Where a row's line is in the input, so that a refused row can be copied to the bad file. */
typedef struct StLdrLineItem {
    CsvCtrl* csvCtrl;
    CodUint64 offset; /* file offset of the line start */
    CodUint32 size;
    CodUint32 rowId; /* row position in the batch */
} LdrLineItem;

/* One row of a contended slot. */
typedef struct StLdrRowData {
    CodUint32 rowSize; /* bytes of buffer */
    CodChar* buffer;
    CodInt32* indicator; /* per bind parameter */
    CodUint32* bindLen;  /* per bind parameter: bytes the value takes in buffer */
    LdrLineItem lineItem;
} LdrRowData;

/*
 * One slot. Its target (partId) changes only while it is free; a slot is written by readers until
 * it is SENDING, then read by one sender, which makes it EMPTY again. Contended slots are claimed
 * under lock through FILLING; workingCount counts rows claimed but not yet copied.
 */
typedef struct StLdrPartData {
    LinkListNode listNode; /* in a sender's task queue */
    SpinLock lock;
    std::atomic<CodUint32> partId;
    std::atomic<CodUint32> rowCount;
    std::atomic<CodUint32> workingCount;
    std::atomic<CodUint32> status; /* EnLdrPartStatus */
    CodUint32 maxCount;            /* rows the column buffers are sized for (contended, sender side) */
    CodUint32 nodeId;
    CodUint64 partNum;
    LdrBindData* colData;  /* per bind parameter */
    LdrLineItem* lineItems; /* per row */
    LdrRowData** tmpRows;  /* contended: per row position */
} LdrPartData;

typedef struct StLdrPartRoute {
    CodUint32 nodeId;
    CodUint32 partId;
    CodUint64 partNum;
} LdrPartRoute;

struct StLdrSenderCtx;
struct StLdrReaderStat;

typedef CodResult (*LdrAllocPartRowFunc)(ZorLdrPxInfo* pxInfo, const LdrPartRoute* route, CodUint32 readerId,
                                         CodUint32 batchSize, LdrPartData** outPartData, CodUint32* outRowIndex);
typedef CodResult (*LdrAttachPartMemFunc)(const ZorLdrMeta* meta, const LdrTableInfo* tableInfo,
                                          const CsvCursor* cursor, LdrPartData* partData, CodUint32 rowIndex);
typedef void (*LdrCheckDispatchFunc)(struct StLdrSenderCtx* senderCtx, LdrPartData* partData,
                                     struct StLdrReaderStat* readerStat, const LdrLoadAttr* loadAttr);

typedef struct StLdrPartModeCallback {
    LdrAllocPartRowFunc allocPartRow;
    LdrAttachPartMemFunc attachPartMem;
    LdrCheckDispatchFunc checkDispatch;
} LdrPartModeCallback;

extern const LdrPartModeCallback gDedicatedPartCallback;
extern const LdrPartModeCallback gContendPartCallback;

/* Slot counts and mode for readers over partCount targets; partitioned picks the partitioned rows. */
void ldrSetPartSlotLayout(ZorLdrPxInfo* pxInfo, CodUint32 partCount, CodUint32 readers, CodBool partitioned);
/* The slot array of totalSlotCount free slots from the system allocator; -1 when out of memory. */
CodResult ldrCreatePartData(ZorLdrPxInfo* pxInfo);
/* Frees the slot array and every buffer of its slots. */
void ldrDestroyPartData(ZorLdrPxInfo* pxInfo, CodUint32 bindParamCnt, CodUint32 batchSize);

CodResult ldrAllocDedicatedPartRow(ZorLdrPxInfo* pxInfo, const LdrPartRoute* route, CodUint32 readerId,
                                   CodUint32 batchSize, LdrPartData** outPartData, CodUint32* outRowIndex);
CodResult ldrAttachDedicatedPartMem(const ZorLdrMeta* meta, const LdrTableInfo* tableInfo, const CsvCursor* cursor,
                                    LdrPartData* partData, CodUint32 rowIndex);
void ldrCheckDedicatedPartDispatch(struct StLdrSenderCtx* senderCtx, LdrPartData* partData,
                                   struct StLdrReaderStat* readerStat, const LdrLoadAttr* loadAttr);
CodResult ldrAllocContendPartRow(ZorLdrPxInfo* pxInfo, const LdrPartRoute* route, CodUint32 readerId,
                                 CodUint32 batchSize, LdrPartData** outPartData, CodUint32* outRowIndex);
CodResult ldrAttachContendPartMem(const ZorLdrMeta* meta, const LdrTableInfo* tableInfo, const CsvCursor* cursor,
                                  LdrPartData* partData, CodUint32 rowIndex);
void ldrCheckContendPartDispatch(struct StLdrSenderCtx* senderCtx, LdrPartData* partData,
                                 struct StLdrReaderStat* readerStat, const LdrLoadAttr* loadAttr);

/* rowCount zeroed line items and bindParamCnt column buffers of 64 bytes with zeroed indicators. */
CodResult ldrInitPartColData(LdrPartData* partData, CodUint32 bindParamCnt, CodUint32 rowCount);
/* Frees a slot's column buffers and line items. */
void ldrFreePartColData(LdrPartData* partData, CodUint32 bindParamCnt);
/* Room for needed more bytes in the buffer; 4970 when it would pass 4 GiB. */
CodResult ldrExtendDataBuffer(LdrBindData* bindData, CodUint32 needed);
/* After a send: the slot free for any target, its memory kept. */
void ldrEmptyPartData(LdrPartData* partData, CodUint32 bindParamCnt);
/* Hands a slot to the next sender in turn, once no row copy into it is running. */
void ldrDispatchPartData(struct StLdrSenderCtx* senderCtx, LdrPartData* partData, struct StLdrReaderStat* readerStat);

COD_EXTERN_C_END

#endif /* LDR_PART_H */
