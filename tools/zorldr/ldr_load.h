/*
 * ldr_load.h
 *    The load record of one zorldr run, owned by the main thread for the whole run.
 */
#ifndef LDR_LOAD_H
#define LDR_LOAD_H

#include "oxi_types.h"
#include "ldr_conn.h"
#include "ldr_entry.h"
#include "ldr_params.h"

COD_EXTERN_C_BEGIN

struct StLoadContext;

typedef struct StZorLdrCtx {
    struct StLoadContext* context; /* the parsed control text */
    LdrParams params;
} ZorLdrCtx;

/* What the load was stopped by: the first abort's code and message. */
typedef struct StZorLdrPxInfo {
    CodInt32 errorCode;
    const CodChar* errorMsg;
} ZorLdrPxInfo;

typedef struct StZorLdr {
    LdrOnExitCtx exitCtx;
    LdrMemCtx memCtx;
    ZorLdrCtx ldrCtx;
    ZorLdrHandle handle;     /* the controller's own connection */
    ZorLdrPxInfo pxInfo;
    CodUint64 succeedCnt;    /* rows loaded (or split) */
    const CodChar* loadLogName; /* the load log's path once it exists */
    CodBool isSplit;
    CodBool isBulkLoad;
    CodBool enableDedup;
} ZorLdr;

/*
 * The load itself over the controller's connection: 0 all loaded, 1 finished with lines not
 * loaded, -1 failed. Not built yet: it fails with "feature not implemented".
 */
CodResult ldrDoLoad(ZorLdr* loader);

COD_EXTERN_C_END

#endif /* LDR_LOAD_H */
