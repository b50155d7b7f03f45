/*
 * ldr_sender.h
 *    Sender threads: each takes full partition slots from its own task queue and inserts them
 *    over its own connections; readers push slots round robin over all senders.
 */
#ifndef LDR_SENDER_H
#define LDR_SENDER_H

#include <atomic>

#include "oxi_types.h"
#include "collection/oxi_link_list.h"
#include "csv/oxi_csv.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_allocator.h"
#include "thread/oxi_thread.h"
#include "ldr_conn.h"
#include "ldr_insert.h"
#include "ldr_load.h"

COD_EXTERN_C_BEGIN

struct StLdrPartData;
struct StLdrLobAssist;

/* Slots waiting for one sender; unbounded, as the fixed slot array bounds what all queues hold. */
typedef struct StLdrQueue {
    SpinLock lock;
    std::atomic<CodInt32> count;
    LinkList list;
} LdrQueue;

typedef struct StLdrSenderStat {
    OxiCommStat useConnStat; /* sending one slot */
    OxiCommStat rowToCol;    /* contended rows turned into columns */
    OxiCommStat dequeStat;   /* waiting for a slot */
} LdrSenderStat;

typedef struct StZorLdrSender {
    CodThread thread;
    CodUint32 id;
    struct StZorLdr* loader;
    CodChar* msgBuf;
    MemoryContext* mCtx;
    MemAllocator chunkMa;
    LdrSenderStat* stat; /* only with statistics on */
    CodDate elapsedTime;
    LdrQueue taskQueue;
    ZorLdrEnv ldrEnv;
    struct StLdrLobAssist* lobAssist;
    LdrServerOutCtx serverOutCtx; /* refusals of servers of version 0x1000006 and older */
} ZorLdrSender;

typedef struct StLdrSenderCtx {
    SpinLock lock;
    std::atomic<CodUint32> runningCount;
    std::atomic<CodInt32> nextSenderId; /* the readers' round robin */
    CodUint32 count;
    ZorLdrSender* senders;
    std::atomic<bool> allExited;
} LdrSenderCtx;

void ldrInitSenderTaskQueue(ZorLdrSender* sender);
void ldrTaskQueuePush(LdrQueue* queue, struct StLdrPartData* slot);
/* The first slot, or null; an empty queue is seen without taking its lock. */
struct StLdrPartData* ldrTaskQueuePop(LdrQueue* queue);

/* Thread entry; the argument is the ZorLdrSender. */
void ldrSenderThreadProc(CodThread* thread);
/* Sends what every sender's queue holds over this sender's connections; -1 at the first failure. */
CodResult ldrScanSend(ZorLdrPxInfo* pxInfo, ZorLdrSender* sender, const struct StLdrExecCtx* execCtx);
/* One sender fewer running, under the sender context's lock. */
void ldrDecreaseRunningCount(ZorLdrPxInfo* pxInfo);

COD_EXTERN_C_END

#endif /* LDR_SENDER_H */
