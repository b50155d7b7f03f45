/*
 * oxi_os_stat_internal.h
 *    The file readers behind the machine facts, with their paths given; internal, for tests.
 */
#ifndef OXI_OS_STAT_INTERNAL_H
#define OXI_OS_STAT_INTERNAL_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Lines of the file that contain "processor", read 128 bytes at a time. */
CodUint32 codCountCpuInfoLines(const CodChar* path);
/* Distinct first lines (case ignored) of "<cpuDir>/cpu%d/topology/<item>" for CPUs 0 to cpuNum - 1. */
CodUint32 codCountDistinctTopology(const CodChar* cpuDir, CodUint32 cpuNum, const CodChar* item);
/* "MemTotal:%lu kB" of the file, times 1024. */
CodUint64 codReadMemTotal(const CodChar* path);

COD_EXTERN_C_END

#endif /* OXI_OS_STAT_INTERNAL_H */
