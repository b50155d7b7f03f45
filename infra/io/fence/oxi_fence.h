/*
 * oxi_fence.h
 *    Disk fencing with persistent reservations: directly on a SCSI device through the generic
 *    pass-through, or on a multipath device through the multipath tools. Both forms have the same
 *    operations and records.
 *
 * Every operation records its error and returns -1 on failure; the answer records are cleared
 * before each read, so a failed read leaves zeros.
 */
#ifndef OXI_FENCE_H
#define OXI_FENCE_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define SCSI_PR_MAX_KEYS 64

/* type is 0 when no reservation is held. */
typedef struct StScsiReservationInfo {
    CodUint32 prGeneration;
    CodUint8 type;
    CodUint8 unused[3];
    CodUint64 reservationKey;
} ScsiReservationInfo;

/* keyCount is at most SCSI_PR_MAX_KEYS. */
typedef struct StScsiRegisterInfo {
    CodUint32 prGeneration;
    CodUint32 keyCount;
    CodUint64 keys[SCSI_PR_MAX_KEYS];
} ScsiRegisterInfo;

/* prTypeMask is meaningful only when typeMaskValid. */
typedef struct StScsiCapabilityInfo {
    CodBool typeMaskValid;
    CodBool weroEnabled;
    CodUint16 prTypeMask;
    CodUint8 unused[4];
} ScsiCapabilityInfo;

typedef enum EnScsiPrType {
    SCSI_PR_TYPE_WE = 1,
    SCSI_PR_TYPE_EA = 3,
    SCSI_PR_TYPE_WERO = 5,
    SCSI_PR_TYPE_EARO = 6,
    SCSI_PR_TYPE_WEAR = 7,
    SCSI_PR_TYPE_EAAR = 8,
} ScsiPrType;

typedef enum EnScsiPRoutSrvAction {
    SCSI_PROUT_ACT_REGISTER = 0,
    SCSI_PROUT_ACT_RESERVE = 1,
    SCSI_PROUT_ACT_RELEASE = 2,
    SCSI_PROUT_ACT_CLEAR = 3,
    SCSI_PROUT_ACT_PREEMPT = 4,
    SCSI_PROUT_ACT_PREEMPT_ABORT = 5,
    SCSI_PROUT_ACT_REGISTER_IGNORE_KEY = 6,
    SCSI_PROUT_ACT_REGISTER_MOVE = 7,
    SCSI_PROUT_ACT_REPLACE_LOST_RESERVE = 8,
} ScsiPRoutSrvAction;

typedef enum EnScsiPRinSrvAction {
    SCSI_PRIN_ACT_READ_KEYS = 0,
    SCSI_PRIN_ACT_READ_RESERVATION = 1,
    SCSI_PRIN_ACT_READ_CAPABILITIES = 2,
    SCSI_PRIN_ACT_READ_FULL_STATUS = 3,
} ScsiPRinSrvAction;

/* ---- directly on a SCSI device: errors 5513 (open), 506 (request or status), 301 ---- */

/* Registers the key sark. */
OXI_EXPORT CodResult oxiScsiRegister(const CodChar* device, CodUint64 sark);
/* Removes the registration of rk. */
OXI_EXPORT CodResult oxiScsiUnregister(const CodChar* device, CodUint64 rk);
OXI_EXPORT CodResult oxiScsiReserve(const CodChar* device, CodUint64 rk, CodInt32 type);
OXI_EXPORT CodResult oxiScsiRelease(const CodChar* device, CodUint64 rk, CodInt32 type);
/* Removes every registration and the reservation. */
OXI_EXPORT CodResult oxiScsiClear(const CodChar* device, CodUint64 rk);
/* Removes the registration of sark (and takes its reservation with type). */
OXI_EXPORT CodResult oxiScsiPreempt(const CodChar* device, CodUint64 rk, CodUint64 sark, CodInt32 type);
/* As oxiScsiPreempt, also aborting the tasks of sark. */
OXI_EXPORT CodResult oxiScsiPreemptAbort(const CodChar* device, CodUint64 rk, CodUint64 sark, CodInt32 type);
OXI_EXPORT CodResult oxiScsiReadKeys(const CodChar* device, ScsiRegisterInfo* info);
OXI_EXPORT CodResult oxiScsiReadReserve(const CodChar* device, ScsiReservationInfo* info);
/* Error 301 when the device does not answer with the 8-byte capability block. */
OXI_EXPORT CodResult oxiScsiReportCapability(const CodChar* device, ScsiCapabilityInfo* info);

/*
 * ---- through the multipath tools: error 3 for a device path outside /dev/[A-Za-z0-9/_.:-]+,
 *      506 when a tool cannot run, exits non-zero or is ended by a signal ----
 */

OXI_EXPORT CodResult oxiMpathRegister(const CodChar* device, CodUint64 sark);
OXI_EXPORT CodResult oxiMpathUnregister(const CodChar* device, CodUint64 rk);
OXI_EXPORT CodResult oxiMpathReserve(const CodChar* device, CodUint64 rk, CodInt32 type);
OXI_EXPORT CodResult oxiMpathRelease(const CodChar* device, CodUint64 rk, CodInt32 type);
OXI_EXPORT CodResult oxiMpathClear(const CodChar* device, CodUint64 rk);
OXI_EXPORT CodResult oxiMpathPreempt(const CodChar* device, CodUint64 rk, CodUint64 sark, CodInt32 type);
OXI_EXPORT CodResult oxiMpathPreemptAbort(const CodChar* device, CodUint64 rk, CodUint64 sark, CodInt32 type);
OXI_EXPORT CodResult oxiMpathReadKeys(const CodChar* device, ScsiRegisterInfo* info);
OXI_EXPORT CodResult oxiMpathReadReserve(const CodChar* device, ScsiReservationInfo* info);
/* oxiScsiReportCapability on the device. */
OXI_EXPORT CodResult oxiMpathReportCapability(const CodChar* device, ScsiCapabilityInfo* info);

/*
 * Hexadecimal text without prefix, the last digit lowest; an empty text is 0. More than 8 (16)
 * characters or a character that is not a hexadecimal digit is error 3.
 */
OXI_EXPORT CodResult hexStrToU32(const CodChar* text, CodUint32* value);
OXI_EXPORT CodResult hexStrToU64(const CodChar* text, CodUint64* value);

COD_EXTERN_C_END

#endif /* OXI_FENCE_H */
