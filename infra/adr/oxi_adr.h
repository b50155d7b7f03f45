/*
 * oxi_adr.h
 *    The diagnostic repository: a directory owned by one process (the lock file "adr.pid"), with
 *    its incidents, their problems, and the runs and findings of the health monitor kept in four
 *    metadata files of fixed-size, checksummed records.
 *
 * A metadata file is a sequence of R-byte slots: the header at offset 0, data slot i at
 * (i + 1) * R. Slots 0 to 1000000 form a ring in which the slot at next is always empty. Every
 * record begins with the CRC-32C of its bytes 4 to R - 1; a stored checksum with all bits set is
 * accepted unchecked. Integers are little-endian.
 */
#ifndef OXI_ADR_H
#define OXI_ADR_H

#include "oxi_types.h"
#include "io/oxi_file.h"
#include "lock/oxi_lock.h"
#include "utils/oxi_timer.h"

COD_EXTERN_C_BEGIN

#define ADR_FILE_BUFFER_SIZE 1048576u
#define ADR_MAX_RECORD_COUNT 1000000u
#define ADR_PATH_SIZE 256
#define ADR_HM_NAME_SIZE 33
#define ADR_REPORT_MAX_SIZE 8320u

typedef enum EnHmRunMode {
    HM_RUN_MANUAL = 0,
    HM_RUN_REACTIVE = 1,
    HN_RUN_AUTO = 2,
} HmRunMode;

typedef enum EnHmRunStatus {
    HM_RUN_INITIAL = 0,
    HM_RUN_EXECUTING = 1,
    HM_RUN_INTERRUPTED = 2,
    HM_RUN_TIMEDOUT = 3,
    HM_RUN_CANCELLED = 4,
    HM_RUN_COMPLETED = 5,
    HM_RUN_ERROR = 6,
} HmRunStatus;

typedef struct StAdrFileHead {
    CodUint32 checkSum;
    CodUint32 next;   /* the data slot the next record goes to */
    CodUint32 nextId; /* from 1, never wraps */
    CodUint32 padding;
    CodUint64 count;  /* records held, at most 1000000 */
} AdrFileHead;

/* Incident record, 1024 bytes. */
typedef struct StAdrIncident {
    CodUint32 checkSum;
    CodUint32 ignoreCount; /* incidents of the same kind dropped by flood control after this one */
    CodUint64 id;
    CodUint32 sessionId;
    CodUint32 problemId;
    CodUint32 problemCode;
    CodUint32 padding;
    CodDate createTime; /* local */
    CodChar errorArg[128];
    CodChar errorMsg[512];
    CodChar errorComment[256];
    CodChar reserved[88];
} AdrIncident;

/* Problem record, 512 bytes; problem id lies in slot id - 1. */
typedef struct StAdrProblem {
    CodUint32 checkSum;
    CodUint32 id;
    CodUint64 firstIncident;
    CodUint64 lastIncident;
    CodUint64 count;
    CodDate firstTime;
    CodDate lastTime;
    CodChar key[256]; /* "ZORF %d [%s]" or "ZORF %d" */
    CodChar reserved[208];
} AdrProblem;

typedef struct StAdrHmParam {
    CodUint8 isSet;
    CodUint8 padding[3];
    CodUint32 id;
    CodUint32 value;
} AdrHmParam;

/* Health-monitor run record, 512 bytes. */
typedef struct StAdrHmRun {
    CodUint32 checkSum;
    CodUint32 id;
    CodUint32 checkId;
    CodUint32 incidentNum;
    CodUint32 errorCode;
    CodUint32 problemId;
    CodUint32 mode;   /* HmRunMode */
    CodUint32 status; /* HmRunStatus */
    CodUint64 srcIncident;
    CodDate startTime;
    CodDate endTime;
    CodDate modifiedTime;
    CodChar name[ADR_HM_NAME_SIZE];
    CodChar padding[3];
    CodUint32 paramCount;
    AdrHmParam paramList[4];
    CodChar reserved[360];
} AdrHmRun;

/* Health-monitor finding record, 2048 bytes. */
typedef struct StAdrHmFinding {
    CodUint32 checkSum;
    CodUint32 id;
    CodUint64 runId;
    CodDate detectedTime;
    CodChar name[ADR_HM_NAME_SIZE];
    CodChar description[1024];
    CodChar damageDecription[512];
    CodChar reserved[455];
} AdrHmFinding;

typedef struct StParamList {
    CodBool isSet;
    CodUint32 id;
    CodUint32 value;
} ParamList;

/* What the host passes to start a run. */
typedef struct StHmRunCheckDef {
    CodUint32 paramCount;
    CodUint32 checkId;
    CodText inputParam;
    CodText runName; /* empty: "hm_run_%d" from the run file's next id */
    CodText checkName;
    ParamList paramList[4];
    HmRunMode mode;
} HmRunCheckDef;

typedef struct StAdrFile {
    CodThreadLock lock;
    CodInt32 handle; /* -1 when closed */
    CodUint32 recordSize;
    CodUint64 size;  /* bytes */
    FileName name;
    AdrFileHead head;
    CodChar* buffer; /* 1 MiB: one record is read into its start and built there */
} AdrFile;

typedef struct StAdrManager {
    CodBool enable;
    CodChar adrPath[ADR_PATH_SIZE];
    CodTimer* adrTimer;
    FileLock fileLock;
    AdrFile incident;
    AdrFile problem;
    AdrFile hmRun;
    AdrFile hmFinding;
} AdrManager;

/*
 * Opens the repository in path: the lock file (2381 when another process holds it), the folders
 * "metadata", "hm" and "trace", and the four metadata files; repairs a problem whose incident was
 * never written. With isPn the directory is only named. -1 with nothing left open on failure.
 */
OXI_EXPORT CodResult oxiInitAdr(CodChar* path, CodTimer* timer, CodBool isEnable, CodBool isPn);
OXI_EXPORT void adrDestory(void);
OXI_EXPORT CodChar* oxiGetAdrPath(void);
OXI_EXPORT AdrManager* oxiGetAdrManager(void);
/* 207. */
OXI_EXPORT CodUint32 adrPathMaxLen(void);
/*
 * Records an incident with its problem, unless flood control drops it (more than 4 of the same
 * code and argument in the last hour or 24 in the last day). True only when the incident is on
 * disk.
 */
OXI_EXPORT CodBool oxiThrowIncident(CodUint32 sessionId, CodError code, CodChar* errorArg, CodChar* fmt, ...)
    __attribute__((format(printf, 4, 5)));
/* Finds a run by name without regard to case: *isExist and the slot in *id. */
OXI_EXPORT CodResult adrReadHmRun(CodText* runName, CodUint32* id, CodBool* isExist);
/*
 * Writes a new run record: the run id into *runId, its slot into *id. Error 2242 for a name that
 * exists in any case, is longer than 32 characters, holds a character outside [0-9A-Za-z_.-] or "..".
 */
OXI_EXPORT CodResult adrInitHmRunRecord(HmRunCheckDef* def, CodUint32* runId, CodUint32* id);
OXI_EXPORT CodResult adrUpdateHmRunRecord(CodUint32 id, CodError code, HmRunStatus status);
/*
 * The next finding of runId from slot *id on: left in the finding file's buffer, *id its slot + 1;
 * *id 0 when none is left.
 */
OXI_EXPORT CodResult adrReadHmFinding(CodUint32 runId, CodUint32* id);
/* Records a finding; failures are logged and dropped. */
OXI_EXPORT void oxiAddHmFinding(CodUint32 runId, CodChar* name, CodChar* damage, CodChar* fmt, ...)
    __attribute__((format(printf, 4, 5)));
/*
 * Writes buf (at most 8320 bytes) to "<dir>/hm/hmreport_<runName>.hm" and leaves it open in
 * *handle; 0 without writing when the report exists. The name is checked as for a run.
 */
OXI_EXPORT CodResult adrCreateRunReport(CodChar* buf, CodChar* runName, CodInt32* handle);
/* "<dir>/trace/<homeName>_zor_<sid>.trc", normalised, into fileName (256 bytes); null on failure. */
OXI_EXPORT CodChar* oxiGenDeadLockTracePath(CodChar* fileName, CodChar* homeName, CodUint16 sid);

COD_EXTERN_C_END

#endif /* OXI_ADR_H */
