/*
 * rowdump_internal.h
 *    The export library's records: the call's environment and options, the block memory, the
 *    table queue and consumers, the double-buffered output stream, the fetch area and the
 *    per-thread execution environment.
 */
#ifndef ROWDUMP_INTERNAL_H
#define ROWDUMP_INTERNAL_H

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "oxi_types.h"
#include "adr/oxi_log_base.h"
#include "lock/oxi_spinlock.h"
#include "qacli.h"
#include "thread/oxi_thread.h"
#include "utils/oxi_timer.h"

/* ---- errors ---- */

typedef enum EnExpErrorId {
    EXP_FROM_ERROR_INFO = 0,
    EXP_UNKNOWN_PARAM = 1,
    EXP_TOO_MANY_ARGS = 2,
    EXP_INVALID_PARAM = 3,
    EXP_INVALID_PARAM_VALUE = 4,
    EXP_ALLOC_MEMORY = 5,
    EXP_INVALID_FILENAME = 6,
    EXP_INVALID_FILEMOD = 7,
    EXP_INIT_RUNLOG = 8,
    EXP_INIT_CONNECTION = 9,
    EXP_INVALID_LIB = 10,
    EXP_FROM_LOCAL_ERROR_INFO = 11,
    EXP_JSON_TOO_LONG = 12,
} EnExpErrorId;

/* Prints one error line on standard output (and at ERROR in the run log); clears the newest error. */
void rowDumpError(EnExpErrorId id, const CodChar* format, ...) __attribute__((format(printf, 2, 3)));
/* The log callback of a run without a log directory: writes nothing. */
void rowDumpLog2Stdout(CodLogLevel level, CodInt32 errcode, const CodChar* fileName, const CodChar* funcName,
                       CodInt32 lineNo, const CodChar* fmt, ...) __attribute__((format(printf, 6, 7)));

/* ---- block memory ---- */

#define EXP_MEM_BLOCK_SIZE 8192u

/* Head of a block; the bytes follow. A block of the list holds 8192 bytes, a large one its request. */
typedef struct StExpBlockCtrl {
    CodUint32 offset;
    CodUint32 bufSize;
    struct StExpBlockCtrl* next;
} ExpBlockCtrl;

/* Every record of one call (or of one thread) comes from here and goes back as a whole. */
typedef struct StExpMemContext {
    ExpBlockCtrl* blocks; /* newest first */
    ExpBlockCtrl* currBlock;
} ExpMemContext;

CodResult rowDumpCreateMem(ExpMemContext* mem);
/* size bytes (rounded up to 8), zeroed; -1 with error 11 printed when memory runs out. */
CodResult rowDumpAllocMem(ExpMemContext* mem, CodUint64 size, CodPointer* out);
/* The same on a 64-byte boundary, for records whose members keep to cache lines of their own. */
CodResult rowDumpAllocMemAligned(ExpMemContext* mem, CodUint64 size, CodPointer* out);
void rowDumpDestroyMem(ExpMemContext* mem);

/* ---- options ---- */

#define EXP_PARAM_SET_BY_LINE 1u
#define EXP_PARAM_SET_BY_FILE 2u
#define EXP_PARAM_STRING 4u
#define EXP_PARAM_UNIT32 8u

typedef enum EnRowDumpParamNum {
    EXP_USER = 0,
    EXP_PASSWORD = 1,
    EXP_HOST = 2,
    EXP_TABLE = 3,
    EXP_OWNER = 4,
    EXP_PATH = 5,
    EXP_FIELDS_ENCLOSED = 6,
    EXP_FIELDS_TERMINATED = 7,
    EXP_LINES_TERMINATED = 8,
    EXP_DATA_FORMAT = 9,
    EXP_TIME_FORMAT = 10,
    EXP_TIMESTAMP_FORMAT = 11,
    EXP_TIMESTAMP_TZ_FORMAT = 12,
    EXP_CONFIG_FILE = 13,
    EXP_LOB = 14,
    EXP_LOGFILE = 15,
    EXP_LOGLEVEL = 16,
    EXP_FORMAT = 17,
    EXP_PARALLEL = 18,
    EXP_INLINE_LOB_FORMAT = 19,
    EXP_QUERY = 20,
    EXP_QUERY_OUT_FILE = 21,
    EXP_QUERY_FILE = 22,
    EXP_BIT_FORMAT = 23,
    EXP_CHARACTER_SET = 24,
    EXP_EMPTY_STRING_AS_NULL = 25,
    EXP_PARAM_COUNT = 26,
} EnRowDumpParamNum;

typedef struct StRowDumpChar {
    CodChar* str;        /* the given text, or null */
    CodChar* defaultStr; /* the default text, or null */
    CodUint32 strCap;    /* bytes allocated for str */
} RowDumpChar;

typedef struct StRowDumpParam {
    CodUint32 type; /* EXP_PARAM_* flags */
    RowDumpChar value;
    CodUint32 num;
} RowDumpParam;

typedef CodResult (*ExpParamSet)(RowDumpParam* param, ExpMemContext* mem, const CodText* name, const CodChar* value);
typedef CodResult (*ExpParamCheck)(const CodText* name, RowDumpParam* param);

typedef struct StExpParamItem {
    ExpParamSet set;
    ExpParamSet setDefault;
    ExpParamCheck check;
    CodText name;         /* the long name, as messages give it */
    CodText defaultValue; /* empty for none */
} ExpParamItem;

extern const ExpParamItem gExpParamItems[EXP_PARAM_COUNT];

/* The text of an option: the given value, else the default, else null. */
const CodChar* expParamText(const RowDumpParam* params, EnRowDumpParamNum id);
CodBool expParamGiven(const RowDumpParam* params, EnRowDumpParamNum id);
/* Whether LOB is "LLS" (given or default, case ignored). */
CodBool lobExportLls(const RowDumpParam* params);

/* ---- table queue and consumers ---- */

#define EXP_NAME_SIZE 68

typedef struct StRowDumpTask {
    CodChar owner[EXP_NAME_SIZE];
    CodChar table[EXP_NAME_SIZE];
    struct StRowDumpTask* next;
} RowDumpTask;

typedef struct StRowDumpTaskList {
    RowDumpTask* head;
    RowDumpTask* tail;
    CodUint64 count;
} RowDumpTaskList;

typedef struct StRowDumpTaskQueue {
    SpinLock lock;
    RowDumpTaskList list;
} RowDumpTaskQueue;

typedef struct StRowDumpTaskManager {
    RowDumpTaskQueue expQueue;
} RowDumpTaskManager;

typedef enum EnExpThreadStatus {
    EXP_STARTED = 1,
    EXP_WORKING = 2,
    EXP_FINISHED = 3,
    EXP_ERROR = 4,
} EnExpThreadStatus;

struct StRowDumpExecEnv;
struct StRowDumpEnv;

typedef struct StRowDumpWorker {
    CodThread thread;
    struct StRowDumpExecEnv* execEnv;
    std::atomic<CodInt32> status;
} RowDumpWorker;

CodResult rowDumpTaskManagerInit(RowDumpTaskManager** outManager, ExpMemContext* mem);
void rowDumpTaskQueuePush(RowDumpTaskQueue* queue, RowDumpTask* task);
RowDumpTask* rowDumpTaskQueuePop(RowDumpTaskQueue* queue);
// The table's result line, on standard output and in the run log.
void expReportTable(const char* owner, const char* table, CodBool ok);
/* Whether an equal task (owner and table, case ignored) is queued; no lock, before the consumers run. */
CodBool expFindTaskQueue(RowDumpTaskQueue* queue, const RowDumpTask* task);
void expTablesConsumerProc(CodThread* thread);
CodBool expCheckComplete(struct StRowDumpEnv* env);
void expWaitComplete(struct StRowDumpEnv* env);

/* ---- output stream ---- */

#define EXP_STREAM_PART_SIZE 1048576u
#define EXP_FILE_NAME_SIZE 256

typedef enum EnExpCacheStatus {
    EXP_CACHE_AVAILABLE = 0,
    EXP_CACHE_FULL = 1,
} EnExpCacheStatus;

/*
 * The words the writer polls live on cache lines of their own, apart from the fill level the
 * producer moves on every append: sharing a line would bounce it between the two on each append.
 */
typedef struct StExpCachePart {
    CodChar* buf;
    CodUint32 bufOffset;
    alignas(64) std::atomic<CodUint8> status;
} ExpCachePart;

typedef struct StExpCache {
    alignas(64) std::atomic<CodUint32> currId;
    CodUint32 bufSize;
    alignas(64) ExpCachePart parts[2];
} ExpCache;

typedef struct StExpFile {
    CodUint64 fileOffset;
    CodInt32 hFile;                      /* -1 when closed */
    CodChar fileName[EXP_FILE_NAME_SIZE]; /* the path as opened */
} ExpFile;

typedef struct StExpStream {
    ExpCache cache;
    ExpMemContext* mem;
    alignas(64) std::atomic<CodInt32> status; /* EnExpThreadStatus of the writer */
    std::atomic<CodBool> flushAll;
    /* Wake-ups instead of spinning: the writer when a part is FULL or a flush is asked, the
     * producer when the current part changes or a flush ends; each wait still ends within 1 ms. */
    alignas(64) std::mutex wakeLock;
    std::condition_variable writerWake;
    std::condition_variable producerWake;
    alignas(64) CodThread thread;
    ExpFile file;
} ExpStream;

/* Two parts of the larger of size and 1 MiB from the stream's mem, which the caller sets. */
CodResult rowDumpCreateStream(ExpStream* stream, CodUint32 size);
/* Creates fileName anew (0640, links not followed; an old file of that name is replaced). */
CodResult rowDumpOpenStream(ExpStream* stream, const CodChar* fileName);
/* Creates a LOB side file (0640, links not followed); an existing file of that name is kept and
 * the call fails: it belongs to an earlier export. */
CodResult rowDumpOpenLobFile(ExpFile* file, const CodChar* fileName);
void rowDumpCloseStream(ExpStream* stream);
void rowDumpCloseFile(ExpFile* file);
CodResult rowDumpRemoveFile(const CodChar* fileName);
CodResult rowDumpStreamFlushStart(CodThreadManager* threadManager, ExpStream* stream);
void rowDumpStreamFlushStop(ExpStream* stream);
CodResult rowDumpFlushStream(ExpStream* stream);
CodResult rowDumpSetStream(ExpStream* stream, const ExpFile* file);
CodResult rowDumpFlushCache(ExpStream* stream, CodUint32 partId);
/* Appends size bytes (at most one part); -1 once the stream is in ERROR. */
CodResult rowDumpStreamAppend(ExpStream* stream, const CodChar* bytes, CodUint32 size);
void expWriterProc(CodThread* thread);

/* ---- CSV formatting ---- */

#define EXP_LOB_BUF_SIZE 65536u
#define EXP_CONV_BUF_SIZE 131072u
#define EXP_FETCH_AREA_SIZE 1048576u

typedef struct StRowDumpLob {
    QacLobLocator* locator;
    ExpFile file; /* fileName: the side file's path; fileOffset: its length */
} RowDumpLob;

typedef struct StRowDumpRowAssist {
    CodUint64 bufSize;
    CodUint64 bufOffset;
    CodInt32* indicators;
    CodChar* bindAddrs;  /* pointers, 8 bytes a column at 4n: unaligned, read and written by memcpy */
    CodUint8* columnTypes;
    CodChar* lobLocators; /* pointers, 8 bytes a column at 13n: unaligned, like bindAddrs */
    CodChar* buf;
    CodChar* lobBuf;
    CodChar* convBuf;    /* grows beyond its 131072 bytes for long texts full of enclosures */
    CodUint64 convSize;
    CodChar* grownConv;  /* the largest grown convBuf, kept for the environment's later queries */
    CodUint64 grownConvSize;
    ExpMemContext* mem;
    CodUint64 rowBound;  /* the most bytes a row of plain columns takes, slack included; 0 when the
                          * query has other columns: its rows go field by field */
    CodUint32 columnCount;
    CodBool needTempBuf;
} RowDumpRowAssist;

typedef struct StRowDumpContext {
    RowDumpRowAssist rowAssist;
    ExpStream stream;
} RowDumpContext;

/* ---- environments ---- */

typedef struct StRowDumpExecEnv {
    QacHandle hEnv;
    QacHandle hConn;
    QacHandle hStmt;
    RowDumpContext* expContext;
    RowDumpParam* params;
    RowDumpTaskManager* taskManager;
    struct StRowDumpEnv* expEnv;
    ExpMemContext mem;
    CodUint32 oriEnvCharset;
} RowDumpExecEnv;

typedef struct StRowDumpEnv {
    RowDumpExecEnv* execEnv;
    ExpMemContext* mem;
    RowDumpWorker* workers;
    CodUint16 workerCount;
    RowDumpTaskManager* taskManager;
    RowDumpParam params[EXP_PARAM_COUNT];
    CodTimer timer;
    CodUint32 lobFileNum; /* next free LOB file number of the call */
    SpinLock spinLock;    /* guards lobFileNum */
    CodThreadManager threadManager;
    CodBool runLogOpen;
    std::atomic<CodBool> anyTableFailed;
} RowDumpEnv;

/* ---- entry and arguments ---- */

#define EXP_CMD_BUF_SIZE 16384u
#define EXP_QUERY_MAX_SIZE 2097151u
#define EXP_CONFIG_BUF_SIZE 131072u

CodResult rowDumpAllocExecEnv(RowDumpEnv** outEnv, ExpMemContext* mem);
CodResult rowDumpDecodeArgsText(RowDumpEnv* env, CodChar* text);
CodResult rowDumpGetParamId(const CodChar* name, CodUint32* outId, CodBool byFile);
CodResult rowDumpVerifyArgsText(RowDumpEnv* env);
void rowDumpAdjustArgsText(RowDumpEnv* env);

/* ---- run ---- */

CodResult initRunlog(RowDumpEnv* env);
CodInt32 rowDumpExcute(RowDumpEnv* env);
CodResult expCreateSingleExecEnv(RowDumpExecEnv** outExecEnv, ExpMemContext* mem);
CodResult initZuvEnv(RowDumpExecEnv* execEnv);
CodResult execExport(RowDumpExecEnv* execEnv);
CodResult exportTable(RowDumpExecEnv* execEnv, const CodChar* owner, const CodChar* table);
void releaseExecEnv(RowDumpExecEnv* execEnv);
/* FILE directory + name into out (256 bytes); error 6 or 11 printed on failure. */
CodResult getFileName(const CodChar* dir, const CodChar* name, CodChar* out);

CodResult doExport(RowDumpExecEnv* execEnv, const CodChar* sql);
CodResult exportLobRow(RowDumpExecEnv* execEnv, CodUint32 column, CodBool isNull);
CodResult expLobWrite(RowDumpExecEnv* execEnv, QacLobLocator* locator, CodUint64* outLength, CodChar enclosure,
                      CodBool toSideFile);
/* Copies text doubling every enclosure; *inOutLength in: text bytes, out: result bytes. */
CodResult expAddDoubleEnclose(CodChar* out, CodUint64 outSize, const CodChar* text, CodUint64* inOutLength,
                              CodChar enclosure, CodBool isJson);
CodUint32 getColumnBindSize(const QacColumnDesc* desc, CodBool lobToLls);
CodBool expNeedEnclose(CodUint8 type);

#endif /* ROWDUMP_INTERNAL_H */
