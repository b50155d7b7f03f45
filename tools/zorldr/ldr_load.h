/*
 * ldr_load.h
 *    The load record of one zorldr run, owned by the main thread for the whole run, and the
 *    preparation of a load: control text, load attributes, table checks, node kind and routing.
 */
#ifndef LDR_LOAD_H
#define LDR_LOAD_H

#include <atomic>

#include "oxi_types.h"
#include "lexer/oxi_lexer.h"
#include "csv/oxi_csv.h"
#include "lock/oxi_spinlock.h"
#include "loader/oxi_loader.h"
#include "ldr_conn.h"
#include "ldr_entry.h"
#include "ldr_params.h"
#include "ldr_table.h"

COD_EXTERN_C_BEGIN

/*
 * A counter with one writing thread that the progress display reads while it runs: plain moves,
 * but each seen whole.
 */
static inline void ldrCounterAdd(CodUint64* counter, CodUint64 n)
{
    __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + n, __ATOMIC_RELAXED);
}
static inline CodUint64 ldrCounterGet(const CodUint64* counter)
{
    return __atomic_load_n(counter, __ATOMIC_RELAXED);
}

typedef struct StZorLdrCtx {
    struct StLoadContext* context; /* the parsed control text */
    LdrParams params;
} ZorLdrCtx;

#define LDR_ABORT_MSG_SIZE 8192u

struct StLdrReaderCtx;
struct StLdrSenderCtx;
struct StLdrPartData;

/*
 * What the reader and sender threads share: the abort record (the first failing thread's code
 * and message, under lock), their contexts, and the partition slots with their layout.
 */
typedef struct StZorLdrPxInfo {
    SpinLock lock;
    CodUint32 errorCode;
    struct StLdrReaderCtx* readerCtx;
    struct StLdrSenderCtx* senderCtx;
    std::atomic<bool> isAborted;
    CodBool isDedicatedPart;
    CodUint32 partCount;
    CodUint32 extendFactor;
    CodUint32 threadSlotCount;
    CodUint32 totalSlotCount;
    struct StLdrPartData* partData;
    CodChar errMsg[LDR_ABORT_MSG_SIZE];
} ZorLdrPxInfo;

/* One chunk of one input file, as a reader takes it. */
typedef struct StLoadSlice {
    CodUint16 ctrlId;  /* the input file */
    CodUint16 chunkId; /* the chunk in that file */
    CodUint32 reserved;
} LoadSlice;

#define LDR_NO_SLICE 0xFFFFFFFFu

struct StLdrSliceCtx;
/* The next slice to read, or LDR_NO_SLICE once every slice has been handed out. */
typedef CodUint32 (*LdrSliceAllocFunc)(struct StLdrSliceCtx* sliceCtx);

typedef struct StLdrSliceAllocCtx {
    CodPointer data; /* the allocator's state */
    LdrSliceAllocFunc allocFunc;
} LdrSliceAllocCtx;

/* The input cut into slices before the readers start; only the allocator state changes later. */
typedef struct StLdrSliceCtx {
    SpinLock lock;
    CodUint32 sliceCnt;
    LoadSlice* slices;
    CsvCtrl* inFileCtrls;
    CodUint64 csvSize;
    LdrSliceAllocCtx allocCtx;
} LdrSliceCtx;

typedef struct StLdrCtrlStat {
    CodDate startTime;   /* clock reading when the load starts */
    CodUint64 parseTime; /* microseconds to the end of parsing and table analysis */
    CodUint64 prepTime;  /* microseconds from there to the start of the threads */
    CodUint64 succeedCnt;
} LdrCtrlStat;

typedef enum EnLdrNodeType {
    RUNNING_CN = 0, /* coordinator of a distributed database */
    RUNNING_DN = 1, /* data node */
    RUNNING_SA = 2, /* standalone server */
} LdrNodeType;

typedef struct StLdrLoadAttr {
    CodBool isBulkLoad;
    CodBool isSilent;
    CodBool isDstbPart;
    CodBool needStat;
    CodBool isSinglePart;
    CodBool isSplit;
    CodBool isSplitToPart;
    CodBool noLogging;
    CodBool isPathRelative;
    CodBool enableDedup;
    CodBool emptyStringAsNull;
    CodUint8 inlineBlobFmt;
    CodUint8 nullLobFormat;
    CodUint8 trimType;
    CodUint8 bitColFmt;
    CodUint32 commitRows;
    CodUint32 batchSize;
    CodUint32 packetSize;
    CodUint32 csvChunkSize;
    CodUint32 csvLineSize;
    CodUint32 progressMode;
    CodUint16 dataCharset;
    CodUint16 serverCharset;
    CodUint32 gisSrid;
    LdrMode mode;
    CodText dateFormat;
    CodText timeFormat;
    CodText timestampFormat;
    CodText timestampTzFormat;
    CodUint32 maxMemSize;    /* GiB */
    CodUint32 senderTimeout; /* seconds */
} LdrLoadAttr;

struct StLdrBindData;

/* The insertion of a mode: BASIC sends an INSERT text, BATCH the client's batch insert of a table. */
typedef QacResult (*LdrPrepareFunc)(QacHandle stmt, const CodChar* sql, QacInt32 length);
typedef CodResult (*LdrBindParamFunc)(QacHandle stmt, const LdrTableInfo* tableInfo, const struct StLdrLoadAttr* loadAttr,
                                      struct StLdrBindData* colData);
typedef QacResult (*LdrExecuteFunc)(QacHandle stmt);

typedef struct StLdrExecCtx {
    LdrLoadAttr attr;
    CodUint8 runningNode; /* LdrNodeType */
    LdrPrepareFunc prepare;
    LdrBindParamFunc bindParameter;
    LdrExecuteFunc execute;
    ZorLdrCallback callback;
    LdrSliceCtx sliceCtx;
    LdrTableInfo tableInfo;
} LdrExecCtx;

typedef struct StLdrInstanceInfo {
    CodUint32 nodeCount; /* 1 but on a coordinator: its data-node groups */
    struct StZorLdrDstbInfo* dstbInfo;
} LdrInstanceInfo;

typedef struct StZorLdr {
    LdrCtrlStat ctrlStat;
    LdrExecCtx execCtx;
    LdrInstanceInfo instance;
    ZorLdrPxInfo pxInfo;
    LdrMemCtx memCtx;
    struct StLdrSplitCtx* splitCtx; /* split mode's target files; none outside split mode */
    ZorLdrCtx ldrCtx;
    struct StZorLdrLogger* logger; /* the load log; none when silent */
    LdrOnExitCtx exitCtx;
    ZorLdrHandle handle;        /* the controller's own connection */
    const CodChar* loadLogName; /* the load log's path once it exists */
} ZorLdr;

/* A thread's own memory context on the load's pool, and an allocator over it that frees nothing. */
CodResult ldrCreateThreadMemCtx(ZorLdr* loader, MemoryContext** mCtx, MemAllocator* chunkMa);

/* A size of 0 fails with 4883 naming name; ldrMemAlloc0 also fills the memory with zeros. */
CodResult ldrMemAlloc(MemAllocator* ma, CodUint32 size, CodPointer* out, const CodChar* name);
CodResult ldrMemAlloc0(MemAllocator* ma, CodUint32 size, CodPointer* out, const CodChar* name);
CodResult ldrMemAllocCb(CodPointer ma, CodUint32 size, CodPointer* out);

/* The lexer over the control text (file contents, else CONTROL_TEXT), past its first word LOAD. */
CodResult ldrInitLexerParser(MemAllocator* ma, LdrParams* params, Lexer* lexer, LoadParser** parser,
                             CodUint16 charset);
/* Parsing and the load attributes, before anything is asked of the server. */
CodResult ldrPrepareControl(ZorLdr* loader, CodUint16 clientCharset);
/* The table's kind against the load: temporary tables, dedup on duplicated tables, BATCH on views. */
CodResult ldrCheckTable(const LdrLoadAttr* attr, const LdrTableInfo* info);
/* Input folders and the outline LOB columns' table indexes, when the table clause has any. */
CodResult ldrSetOutLineLobInfo(ZorLdr* loader);
/* Node kind and table kind to routing, mode and callbacks. */
CodResult ldrSetRouting(ZorLdr* loader);

/*
 * The load over the controller's connection: 0 all loaded, 1 finished with lines not loaded, -1
 * failed. After the preparation it goes on in ldrExecuteLoad.
 */
CodResult ldrDoLoad(ZorLdr* loader, ZorLdrHandle* handle);
/* Slices, threads and summary of a prepared load (ldr_exec.cpp). */
CodResult ldrExecuteLoad(ZorLdr* loader, ZorLdrHandle* handle);

COD_EXTERN_C_END

#endif /* LDR_LOAD_H */
