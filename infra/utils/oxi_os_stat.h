/*
 * oxi_os_stat.h
 *    Processor and memory facts of the machine, from /proc, /sys and the C library.
 *
 * The counts read from files give the all-ones value when the files cannot be read.
 */
#ifndef OXI_OS_STAT_H
#define OXI_OS_STAT_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define COD_OS_INFO_SIZE 256
#define COD_OS_STAT_UNKNOWN 0xFFFFFFFFu

/* Lines of "/proc/cpuinfo" that contain "processor". */
OXI_EXPORT CodUint32 getOsCpuNum(void);
/* Distinct core_siblings masks among the CPUs: the number of sockets. */
OXI_EXPORT CodUint32 getOsSocketNum(void);
/* Distinct thread_siblings masks among the CPUs: the number of cores. */
OXI_EXPORT CodUint32 getOsCoreNum(void);
/* "MemTotal" of "/proc/meminfo" in bytes; all ones when it cannot be read. */
OXI_EXPORT CodUint64 getOsMemory(void);
/* Online processors. */
OXI_EXPORT CodInt32 getAvailableCpuNum(void);
/* Configured processors. */
OXI_EXPORT CodInt32 getAllCpuNum(void);
/* The processor the caller runs on. */
OXI_EXPORT CodInt32 getCurrCpu(void);
/* "machine/system a.b.c" (the first three numbers of the kernel release) into 256 bytes; 506 on failure. */
OXI_EXPORT CodResult getOsArchitectureAndVersion(CodChar* osInfo);

COD_EXTERN_C_END

#endif /* OXI_OS_STAT_H */
