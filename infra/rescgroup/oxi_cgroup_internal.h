/*
 * oxi_cgroup_internal.h
 *    Inside the control groups: where the file-system type and the processor count come from, so
 *    that a test can stand a plain folder in for the control-group root.
 */
#ifndef OXI_CGROUP_INTERNAL_H
#define OXI_CGROUP_INTERNAL_H

#include "oxi_types.h"

#define CGROUP2_FS_MAGIC 0x63677270LL
#define CGROUP1_FS_MAGIC 0x0027E0EBLL
#define CGROUP_TMPFS_MAGIC 0x01021994LL

/* The file-system type (statfs f_type) of path into *fsType; 0, or -1 without recording an error. */
typedef CodInt32 (*CgroupFsTypeProbe)(const CodChar* path, CodInt64* fsType);
/* The number of processors. */
typedef CodInt32 (*CgroupCpuCountSource)(void);

/* Sets the probe of getCgroupVersion (null: statfs). */
void cgroupSetFsTypeProbe(CgroupFsTypeProbe probe);
/* Sets the processor count of quotas and weights (null: the online processors). */
void cgroupSetCpuCountSource(CgroupCpuCountSource source);

#endif /* OXI_CGROUP_INTERNAL_H */
