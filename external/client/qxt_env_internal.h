/*
 * qxt_env_internal.h
 *    The environment the server creates once: its profile, the pools, the module's socket and the
 *    supervision thread with the module process it started.
 */
#ifndef QXT_ENV_INTERNAL_H
#define QXT_ENV_INTERNAL_H

#include <sys/types.h>

#include "thread/oxi_thread.h"
#include "qxt_conn_internal.h"

COD_EXTERN_C_BEGIN

#define QXT_IPC_URL_SIZE 512U
#define QXT_HEARTBEAT_INTERVAL_MS 100U
#define QXT_HEARTBEAT_TIMEOUT_MS 10000U
#define QXT_DAEMON_STACK_SIZE 262144U

/* The database-link data sets: count items of itemSize bytes in one block, a free list of ids. */
typedef struct StQlkDataSetPool {
    SpinLock lock;
    CodUint32 count;
    CodUint32 itemSize;
    IdList freeList;
    CodUint8* itemBuf;
} QlkDataSetPool;

struct StQxtEnv {
    QxtProfile profile;
    QxtProcHandler procHdlr;
    QxtConnMngr connMngr;
    QlkDataSetPool dataSetPool;
    CsPacket viewFetchPacket;
    CodChar ipcUrl[QXT_IPC_URL_SIZE];
    CodThread daemonThread;
    volatile CodInt32 serverAge;
    CodUint32 viewFetchRowCount;
    volatile CodBool isServerActive;
    CodUint8 tryTimes;
    CodBool fetchEof;
    CodUint8 spare;
    /* The profile's texts, owned. */
    CodChar* homePath;
    CodChar* dataPath;
    /* The module process the supervision thread started, 0 when none lives. */
    pid_t serverPid;
    /* The server's handler record given at creation. */
    CodPointer handler;
};

static inline CodUint32 qxtEnvServerAge(const QxtEnv* env)
{
    return (CodUint32)__atomic_load_n(&env->serverAge, __ATOMIC_ACQUIRE);
}

/* The link data-set pool: at least 32 sets of at least 524288 bytes (written back to the profile). */
CodResult qlkCreateDataSetPool(QxtEnv* env);
void qlkDestroyDataSetPool(QxtEnv* env);

/* The row count at offset 8 of a statistics reply, and the reply itself; 410 when it is too short. */
CodResult qxtSetViewFetchInfo(CsPacket* packet, CsPacket** viewPacket, CodUint32* rowCount);
CodUint32 qxtGetViewFetchRowCount(QxtEnv* env);
/* One row taken: the count goes down by one (never below 0). */
void qxtDeferFetchRowCount(QxtEnv* env);
CsPacket* qxtGetViewFetchPacket(QxtEnv* env);

COD_EXTERN_C_END

#endif /* QXT_ENV_INTERNAL_H */
