/*
 * qxt_host_internal.h
 *    What the client takes from the database server that loads it: four functions found by name
 *    in the host process, and the profile's per-session link transaction callbacks.
 */
#ifndef QXT_HOST_INTERNAL_H
#define QXT_HOST_INTERNAL_H

#include "qxt_client.h"
#include "cs/oxi_protocol.h"

COD_EXTERN_C_BEGIN

typedef CodInt32 (*QxtVerifyCancelFunc)(CodPointer handler);
typedef void (*QxtDatasetReleaseFunc)(CodPointer dataset, CodPointer cursor, CodPointer handler);
typedef CodInt32 (*QxtSendValueFunc)(CsPacket* packet, CodPointer value);

typedef struct StQxtHost {
    QxtVerifyCancelFunc verifyCancel;      /* oxkVerifyCancel */
    QxtDatasetReleaseFunc datasetRelease;  /* datasetRelease */
    QxtSendValueFunc sendNumber;           /* qlkSendNumber */
    QxtSendValueFunc sendRowId;            /* qlkSendRowId */
} QxtHost;

/* Looks the four functions up in the process (once); a missing one is logged and stays null. */
const QxtHost* qxtLoadHost(void);

/* Nonzero when the caller's session was cancelled (the reason recorded); 0 without the host's function. */
CodInt32 qxtHostVerifyCancel(CodPointer handler);
void qxtHostDatasetRelease(CodPointer dataset, CodPointer cursor, CodPointer handler);
/* 1 when the value was appended, 0 when it did not fit or the host has no such function. */
CodInt32 qxtHostSendNumber(CsPacket* packet, CodPointer value);
CodInt32 qxtHostSendRowId(CsPacket* packet, CodPointer value);

/* The profile callbacks: a missing getter reads as 0xFFFFFFFF or true, a missing setter is skipped. */
CodUint32 qxtProfileGetXid(const QxtProfile* profile, CodUint32 sid);
void qxtProfileSetXid(const QxtProfile* profile, CodUint32 sid, CodUint32 xid);
CodBool qxtProfileGetXact(const QxtProfile* profile, CodUint32 sid);
void qxtProfileSetXact(const QxtProfile* profile, CodUint32 sid, CodBool flag);

COD_EXTERN_C_END

#endif /* QXT_HOST_INTERNAL_H */
