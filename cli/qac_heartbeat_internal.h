/*
 * qac_heartbeat_internal.h
 *    The heartbeat records an environment owns: one entry per server among its connections that
 *    asked for a heartbeat, each with the thread that pings that server.
 */
#ifndef QAC_HEARTBEAT_INTERNAL_H
#define QAC_HEARTBEAT_INTERNAL_H

#include "qacli.h"
#include "collection/oxi_list.h"
#include "lock/oxi_spinlock.h"
#include "thread/oxi_thread.h"

COD_EXTERN_C_BEGIN

#define QAC_HB_IP_PORT_SIZE 256

typedef struct StQacHeartBeatThreadCtx {
    QacEnv* heartBeatEnv;          /* the thread's private environment */
    QacConnection* heartBeatConn;  /* the thread's own connection */
    SpinLock* heartBeatLockPtr;    /* the owning environment's heartBeatLock */
    CodThread thread;
} QacHeartBeatThreadCtx;

/* One server. conns holds one connection pointer per slot; an emptied slot holds null. */
typedef struct StQacHeartBeat {
    CodChar ipPort[QAC_HB_IP_PORT_SIZE];
    List* conns;
    CodBool isFree;
    QacHeartBeatThreadCtx* threadCtx;
} QacHeartBeat;

/* heartBeatList is created with an environment; the process default environment has none. */
typedef struct StQacHeartBeats {
    List* heartBeatList;
    SpinLock heartBeatLock;
} QacHeartBeats;

COD_EXTERN_C_END

#endif /* QAC_HEARTBEAT_INTERNAL_H */
