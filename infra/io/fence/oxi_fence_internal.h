/*
 * oxi_fence_internal.h
 *    Inside disk fencing: the pass-through call and the tools' folder, which tests replace with a
 *    stand-in target and stand-in tools, and the answer readers that the fuzz target drives.
 */
#ifndef OXI_FENCE_INTERNAL_H
#define OXI_FENCE_INTERNAL_H

#include "io/fence/oxi_fence.h"

#define SCSI_PR_IN_ANSWER_SIZE 520
#define MPATH_LINE_SIZE 512

/* Shaped like ioctl(2); called with SG_IO and a struct sg_io_hdr. */
typedef int (*ScsiIoctlFunc)(int fd, unsigned long request, void* arg);

/* Sets the pass-through call (null: ioctl). */
void scsiSetIoctl(ScsiIoctlFunc func);
/* Sets the folder of "mpathpersist" and "multipathd" (null: "/usr/sbin"); kept by reference. */
void mpathSetToolDir(const CodChar* dir);

/* Readers of a PERSISTENT RESERVE IN answer of length bytes; bytes past length read as 0. */
void scsiDecodeReadKeys(const CodUint8* answer, CodUint32 length, ScsiRegisterInfo* info);
void scsiDecodeReadReservation(const CodUint8* answer, CodUint32 length, ScsiReservationInfo* info);
/* Error 301 when the length field is not 8. */
CodResult scsiDecodeCapabilities(const CodUint8* answer, CodUint32 length, ScsiCapabilityInfo* info);

/* Readers of one output line of "mpathpersist -i -k" / "-i -r"; error 3 for a malformed number. */
CodResult mpathParseKeysLine(const CodChar* line, ScsiRegisterInfo* info);
CodResult mpathParseReservationLine(const CodChar* line, ScsiReservationInfo* info);

#endif /* OXI_FENCE_INTERNAL_H */
