/*
 * oxi_rsrc.h
 *    Resource-control modes and queue operations: their names and the texts that list them in
 *    parameter errors.
 */
#ifndef OXI_RSRC_H
#define OXI_RSRC_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Bit 0 set means CPU control is on. */
typedef enum EnRsrcMode {
    RSRC_MODE_NONE = 0,
    RSRC_MODE_CPU = 1,
    RSRC_MODE_MEM = 2,
    RSRC_MODE_ALL = 3,
} RsrcMode;

typedef enum EnRsrcQueueOpers {
    RSRC_QUEUE_OPERS_NONE = 0,
    RSRC_QUEUE_OPERS_COL_QUERY = 1,
    RSRC_QUEUE_OPERS_ALL = 1,
} RsrcQueueOpers;

/* "NONE", "CPU", "MEM", "ALL"; "UNKNOWN" for any other value. */
OXI_EXPORT const CodChar* oxiRsrcModeGetDesc(RsrcMode mode);
/* "must be one of [NONE, CPU, MEM, ALL]", cut to fit bufSize (nothing for a size of 0). */
OXI_EXPORT void oxiRsrcModeGetErrMsg(CodChar* msg, CodUint32 bufSize);
/* "must be one of [NONE, COL_QUERY, ALL]", cut to fit bufSize (nothing for a size of 0). */
OXI_EXPORT void oxiRsrcGetQueueOpersErrMsg(CodChar* msg, CodUint32 bufSize);
/* "NONE" gives 0, "COL_QUERY" and "ALL" give 1 (any case); false for any other text. */
OXI_EXPORT CodBool oxiRsrcGetSingleQueueOpers(const CodChar* param, RsrcQueueOpers* opers);

COD_EXTERN_C_END

#endif /* OXI_RSRC_H */
