/*
 * oxi_interval.h
 *    The two interval types: INTERVAL YEAR TO MONTH as a signed count of months, INTERVAL DAY TO
 *    SECOND as a signed count of microseconds.
 */
#ifndef OXI_INTERVAL_H
#define OXI_INTERVAL_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef CodInt32 CodYMInterval;
typedef CodInt64 CodDSInterval;

/* Parsing and arithmetic keep |months| within this (178000000 years). */
#define COD_YM_INTERVAL_MAX_MONTHS 2136000000
/* Parsing and arithmetic keep |microseconds| within 100000000 days. */
#define COD_DS_INTERVAL_MAX_USECS 8640000000000000000LL

COD_EXTERN_C_END

#endif /* OXI_INTERVAL_H */
