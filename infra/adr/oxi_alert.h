/*
 * oxi_alert.h
 *    The alert log "<base>/log/alert/alert.log": one line per alert, a named event reported or
 *    cleared with its session, object and text.
 *
 * Writing never fails the caller: a line that cannot be written is reported on standard output
 * and lost. Only opening the log returns a failure.
 */
#ifndef OXI_ALERT_H
#define OXI_ALERT_H

#include "oxi_types.h"
#include "utils/oxi_timer.h"

COD_EXTERN_C_BEGIN

#define COD_ALERT_LOG_NAME_FMT "%s/log/alert/alert.log"

typedef enum EnAlertEventID {
    ALERT_EVENT_DEAD_LOCK = 0,
    ALERT_EVENT_SPACE_FULL = 1,
    ALERT_EVENT_STANDBY_DISCONNECT = 2,
    ALERT_EVENT_VGD_FULL = 3,
    ALERT_EVENT_INCIDENT_FLOODCONTRLLED = 4,
    ALERT_EVENT_CURSOR_EXHAUSTED = 5,
    ALERT_EVENT_LOCK_EXHAUSTED = 6,
    ALERT_EVENT_SESSION_EXHAUSTED = 7,
    ALERT_EVENT_MEMPOOL_EXHAUSTED = 8,
    ALERT_EVENT_BUCKET_EXHAUSTED = 9,
    ALERT_EVENT_ALLOCATOR_EXHAUSTED = 10,
    ALERT_EVENT_DSTB_NODE_DISCONNECT = 11,
    ALERT_EVENT_DB_IS_ABNORMAL = 12,
    ALERT_EVENT_FORCE_SHUTDOWN = 13,
    ALERT_EVENT_ANALYZE_DATA_FORWARD = 14,
    ALERT_EVENT_QCS_DB_FENCED = 15,
    ALERT_EVENT_EXCEED_IDLE_TIME = 16,
    ALTER_EVENT_RSRC_PLAN_NOT_EXISTS = 17,
    ALTER_EVENT_RSRC_DROP_ACTIVE_PLAN = 18,
    ALERT_EVENT_COND_FAILOVER = 19,
    ALERT_EVENT_COUNT = 20,
} EnAlertEventID;

typedef enum EnAlertAction {
    ALERT_REPORT = 0,
    ALERT_CLEAR = 1,
} EnAlertAction;

typedef struct StAlertDef {
    CodUint32 id;
    const CodChar* name;
    const CodChar* contentFmt;
} AlertDef;

/* The built-in event table, indexed by EnAlertEventID. */
OXI_EXPORT extern AlertDef gAlertDBEvent[ALERT_EVENT_COUNT];
/* The table in use: gAlertDBEvent unless the host passed its own. */
OXI_EXPORT extern AlertDef* gAlertEvent;

/*
 * A non-null alertDef becomes the event table (rows indexed by id). Keeps the base path (at most
 * 254 characters) and the clock, opens the log and installs doAlert as the memory pools' alert
 * writer; -1 when the log cannot be opened.
 */
OXI_EXPORT CodResult oxiInitAlert(CodChar* path, CodTimer* timer, AlertDef* alertDef);
OXI_EXPORT void alterSetTimer(CodTimer* timer);
/* The row of the table in use; null for an id outside the built-in table while it is in use. */
OXI_EXPORT AlertDef* oxiGetAlertDef(CodUint32 alertType);
/* Writes one alert line: the head, then fmt with its arguments, cut to 1999 bytes. */
OXI_EXPORT void doAlert(CodInt32 alertEvent, CodUint8 action, CodUint16 sid, CodUint64 oid, const CodChar* fmt, ...)
    __attribute__((format(printf, 5, 6)));
/* True when alerted and at least 30 per cent of totalCount is free; false for a totalCount of 0. */
OXI_EXPORT CodBool alertCleanable(CodBool alerted, CodUint32 totalCount, CodUint32 freeCount);
/* Closes the log, destroys its lock and takes doAlert back from the memory pools. */
OXI_EXPORT void oxiCloseAlert(void);

COD_EXTERN_C_END

#endif /* OXI_ALERT_H */
