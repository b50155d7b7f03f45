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

COD_EXTERN_C_END

#endif /* LDR_CONN_H */
