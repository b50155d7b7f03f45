/*
 * ldr_conn.h
 *    The loader's connections: each is a ZorLdrHandle (environment, connection and statement)
 *    used by one thread only, filled by ldrConnect and emptied by ldrDisconnect.
 */
#ifndef LDR_CONN_H
#define LDR_CONN_H

#include "oxi_types.h"
#include "csv/oxi_csv.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_allocator.h"
#include "qacli.h"
#include "variant/var_variant.h"
#include "ldr_params.h"

COD_EXTERN_C_BEGIN

typedef enum EnCommitStatus {
    COMMIT_NOT_READY = 0,
    COMMIT_READY = 1,     /* commit after the next execution */
    COMMIT_COMMITTED = 2, /* the last execution was committed */
    COMMIT_NEVER = 3,     /* bulk load: no commit per batch */
} CommitStatus;

/* The commit bookkeeping of one connection. */
typedef struct StZorLdrHandleStat {
    OxiCommStat commitStat;
    OxiCommStat rowTime;
    CodUint64 badRows;
    CodUint64 nextBadRows;
    CodUint64 nextCommitRows;
    CodUint64 committedRows;
    CodUint64 insertedRows;
    CodUint8 commitStatus; /* CommitStatus */
} ZorLdrHandleStat;

typedef struct StZorLdrHandle {
    SpinLock lock;
    QacHandle env;
    QacHandle conn;
    QacHandle stmt;
    ZorLdrHandleStat stat;
} ZorLdrHandle;

/* One connection per target: index = node id. */
typedef struct StZorLdrEnv {
    CodUint32 nodeCount;
    ZorLdrHandle* handles;
} ZorLdrEnv;

#define LDR_VAR_ENV_STACK_SIZE 131072u

struct StLdrLoadAttr;
struct StLdrInstanceInfo;
struct StLdrTableInfo;
struct StZorLdrDstbInfo;
struct StZorLdrReader;

/* Decodes one line into bind values and names the node it goes to. */
typedef CodResult (*LdrSetOneRowFunc)(struct StZorLdrDstbInfo* dstbInfo, struct StLdrTableInfo* tableInfo,
                                      CodPointer cursor, CodPointer meta, CodUint32* nodeId,
                                      struct StZorLdrReader* reader);
/* Opens the connections of one sender. */
typedef CodResult (*LdrInitConnEnvFunc)(const LdrParams* params, MemAllocator* ma,
                                        const struct StLdrLoadAttr* loadAttr,
                                        const struct StLdrInstanceInfo* instance, ZorLdrEnv* env);
typedef void (*LdrFreeConnFunc)(ZorLdrEnv* env, CodBool logout);

/* Standalone or distributed: the only place the two kinds of load differ. */
typedef struct StZorLdrCallback {
    LdrSetOneRowFunc ldrSetOneRow;
    LdrInitConnEnvFunc ldrInitConnEnv;
    LdrFreeConnFunc ldrFreeConn;
} ZorLdrCallback;

extern const ZorLdrCallback gLdrCallback; /* standalone */

void ldrGetSaCallBack(ZorLdrCallback* out);

/*
 * Allocates the environment (client driver "ZORLDR"), the connection (compatibility "ZORVEL"),
 * logs in and allocates a statement; -1 at the first failure, with what was allocated left in
 * the handle for ldrDisconnect.
 */
CodResult ldrConnect(ZorLdrHandle* handle, const CodText* url, const CodText* user, const CodText* password);
/* Frees what the handle holds, logging out first only when logout is set; null ignored. */
void ldrDisconnect(ZorLdrHandle* handle, CodBool logout);
/* Connects with the settings' URL, user and password; on failure disconnects without logout. */
CodResult ldrInitParamNodeConnect(const LdrParams* params, MemAllocator* ma, ZorLdrHandle* handle);

/* A 131072-byte downward work stack for varEnv; its date elements are marked not yet parsed. */
CodResult ldrInitVarEnvStack(VariantEnv* varEnv, MemAllocator* ma);
/* COMMIT_NEVER for a bulk load, COMMIT_NOT_READY otherwise. */
void ldrInitHandleCommitStatus(ZorLdrHandle* handle, CodBool isBulkLoad);
ZorLdrHandle* ldrGetNodeHandle(ZorLdrEnv* env, CodUint32 nodeId);
/* count zeroed handles; nodeCount := count. */
CodResult ldrCreateLdrEnvHandles(ZorLdrEnv* env, MemAllocator* ma, CodUint32 count);
/* Standalone: the instance's handles, handle 0 connected with the load's login. */
CodResult ldrInitConnEnv(const LdrParams* params, MemAllocator* ma, const struct StLdrLoadAttr* loadAttr,
                         const struct StLdrInstanceInfo* instance, ZorLdrEnv* env);
void ldrFreeConnect(ZorLdrEnv* env, CodBool logout);
/* Standalone row callback: node 0, the line decoded with the reader's conversion context. */
CodResult ldrSaSetOneRow(struct StZorLdrDstbInfo* dstbInfo, struct StLdrTableInfo* tableInfo, CodPointer cursor,
                         CodPointer meta, CodUint32* nodeId, struct StZorLdrReader* reader);

COD_EXTERN_C_END

#endif /* LDR_CONN_H */
