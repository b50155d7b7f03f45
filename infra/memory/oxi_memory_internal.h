/*
 * oxi_memory_internal.h
 *    Seams of the memory routines for tests and for facilities that arrive later; not exported.
 */
#ifndef OXI_MEMORY_INTERNAL_H
#define OXI_MEMORY_INTERNAL_H

#include <stddef.h>

#include "oxi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Maps length bytes for a huge-page buffer; null on failure. */
typedef void* (*CodLargePageMapper)(size_t length);

/* Replaces the mapper (null: the huge-page mmap); returns the previous one. */
CodLargePageMapper codSetLargePageMapper(CodLargePageMapper mapper);

/*
 * The alert log's writer, in the shape of doAlert: event id, action (0 report, 1 clear), session,
 * object, format and arguments. Pools raise event 8 (a pool is exhausted) and clear it through
 * this hook; until the alert log installs its writer (null) no alert line is written.
 */
typedef void (*CodMpoolAlertHook)(CodInt32 alertEvent, CodUint8 action, CodUint16 sid, CodUint64 oid,
                                  const CodChar* fmt, ...);

/* Installs the alert writer of the pools; returns the previous one. */
CodMpoolAlertHook codSetMpoolAlertHook(CodMpoolAlertHook hook);

/* Wall-clock microseconds since 1970 (UTC), as the pools read it for the alert interval. */
typedef CodDate (*CodMpoolClock)(void);

/* Replaces the pools' clock (null: codNow); returns the previous one. */
CodMpoolClock codSetMpoolClock(CodMpoolClock clock);

#ifdef __cplusplus
}
#endif

#endif /* OXI_MEMORY_INTERNAL_H */
