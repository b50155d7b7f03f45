/*
 * oxi_cgroup.h
 *    CPU control through the control-group file system (version 1 or 2): the cluster, node,
 *    system, default and background folders, consumer-group folders with their quota and share,
 *    thread moves and CPU statistics.
 *
 * Until cgroupInit has run, and whenever bit 0 of the mode is clear, every group operation
 * succeeds without touching the file system. Failures record their error and return -1.
 */
#ifndef OXI_CGROUP_H
#define OXI_CGROUP_H

#include "oxi_types.h"
#include "rescgroup/oxi_rsrc.h"

COD_EXTERN_C_BEGIN

#define CGROUP_HOST_PATH_SIZE 64
#define CGROUP_CPU_PATH_SIZE 128
#define CGROUP_NAME_SIZE 68
#define CGROUP_STAT_SIZE 256
/* The longest folder name a consumer group may have. */
#define CGROUP_FOLDER_NAME_MAX 66

typedef enum EnCgroupVersion {
    CGROUP_INVALID_VERSION = 0,
    CGROUP_V1 = 1,
    CGROUP_V2 = 2,
} CgroupVersion;

/* The one process-wide record. The paths hold at most their size less one characters. */
typedef struct StCgroup {
    RsrcMode mode;
    CgroupVersion version;
    CodChar hostPath[CGROUP_HOST_PATH_SIZE];
    CodChar cpuClusterPath[CGROUP_CPU_PATH_SIZE];
    CodChar cpuNodePath[CGROUP_CPU_PATH_SIZE];
} Cgroup;

OXI_EXPORT extern Cgroup gCgroup;

/* The control files of one version. */
typedef struct StCgroupCpuFile {
    const CodChar* basePath;
    const CodChar* sharesFile;
    const CodChar* cfsQuotaFile;
    const CodChar* taskFile;
} CgroupCpuFile;

/* Indexed by CgroupVersion; row 0 is empty. */
OXI_EXPORT extern const CgroupCpuFile gCpuFiles[3];

typedef enum EnCgroupResSysThreadName {
    HEALTH_MONITOR = 0,
    ZORDB = 1,
    TIMER = 2,
    BUFFER_POOL = 3,
    PRELOADER = 4,
    SMON = 5,
    CKPT = 6,
    DBWR = 7,
    LISTENER_LOG = 8,
    TCP_LSNR = 9,
    HOT_CACHE_RECYCLE = 10,
    LOGW = 11,
    MMON = 12,
    JOB_QUEUE = 13,
    USER_SYS = 14,
    CGROUP_SYS_THREAD_COUNT = 15,
} CgroupResSysThreadName;

/* A consumer group to create; cpuShare and cpuLimit outside 0 to 100 leave their file untouched. */
typedef struct StCgroupCtx {
    CodChar plan[CGROUP_NAME_SIZE];
    CodChar consumerGroup[CGROUP_NAME_SIZE];
    CodUint64 consumerGroupId;
    CodInt32 cpuShare;
    CodInt32 cpuLimit;
} CgroupCtx;

/* Statistics of one group: plan and consumerGroup in, the rest out as the control files' text. */
typedef struct StCpuStat {
    CodChar plan[CGROUP_NAME_SIZE];
    CodChar consumerGroup[CGROUP_NAME_SIZE];
    CodChar user[CGROUP_STAT_SIZE];
    CodChar system[CGROUP_STAT_SIZE];
    CodChar nrPeriods[CGROUP_STAT_SIZE];
    CodChar nrThrottled[CGROUP_STAT_SIZE];
    CodChar throttledTime[CGROUP_STAT_SIZE];
} CpuStat;

/*
 * Records the mode, finds the version and builds the paths; with CPU control also the node,
 * system, default and background folders. Errors 8401, 8402, 2, 8410, 8404. A start that fails
 * before the paths are built leaves the version unknown: group operations then fail with 8403.
 */
OXI_EXPORT CodResult cgroupInit(CodChar* hostPath, RsrcMode mode, CodChar* clusterId, CodChar* nodeId);
/* The version from the file-system type of the root; 8402 when it cannot be probed, 8403 otherwise. */
OXI_EXPORT CodResult getCgroupVersion(const CodChar* cgroupRootDir, CgroupVersion* version);
OXI_EXPORT CodBool cgroupIsOpen(void);
OXI_EXPORT CodBool cgroupIsClose(void);
/* Creates the group's folder and writes its quota and share; errors 3, 8403, 8404, 8412. */
OXI_EXPORT CodResult cgroupCreateConsumerGroup(CgroupCtx* ctx);
/* Writes the share of the system folder; errors 8403, 8412. */
OXI_EXPORT CodResult cgroupUpdateSysGroup(CodInt32 value);
/* Moves a session thread into its consumer group, or into the default group when that fails (-1). */
OXI_EXPORT CodResult cgroupMatchUserWriteTid(const CodUint32 threadId, const CodChar* consumerGroup,
                                             const CodUint64 oid);
/* Moves a background thread into the background folder of sysName; errors 3, 8403. */
OXI_EXPORT CodResult cgroupWriteSysThreadId(CodUint32 threadId, CodChar* sysName);
/* Reads a consumer group's statistics (folder from plan, consumerGroup and oid); errors 3, 8403. */
OXI_EXPORT CodResult cgroupGetCpuStat(CpuStat* cpuStat, CodUint64 oid);
/* Reads a background group's statistics; oid is its CgroupResSysThreadName (error 3 past the last). */
OXI_EXPORT CodResult cgroupGetBackgroundCpuStat(CpuStat* cpuStat, CodUint64 oid);
/* The folder name of a background group; null past the last. */
OXI_EXPORT CodChar* cgroupGetSysThreadName(CgroupResSysThreadName resSysThreadName);

COD_EXTERN_C_END

#endif /* OXI_CGROUP_H */
