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
    CodChar threadName[COD_THREAD_NAME_SIZE]; /* the thread reads it as it starts */
} QacHeartBeatThreadCtx;

/* One server. conns holds one connection pointer per slot; an emptied slot holds null. */
typedef struct StQacHeartBeat {
    CodChar ipPort[QAC_HB_IP_PORT_SIZE];
    List* conns;
    CodBool isFree;
    QacHeartBeatThreadCtx* threadCtx;
    CodBool isStarting; /* its thread is being started: only the starter may retire it */
} QacHeartBeat;

/* heartBeatList is created with an environment; the process default environment has none. */
typedef struct StQacHeartBeats {
    List* heartBeatList;
    SpinLock heartBeatLock;
} QacHeartBeats;

/* How qacDeleteHeartBeat treats the entry of the connection's server. */
typedef enum EnQacHbChainRemoveMode {
    QAC_HB_CHAIN_NO_REMOVE = 0,              /* only given-up entries are retired */
    QAC_HB_CHAIN_REMOVE_SELF = 1,            /* the last connection to leave retires the entry */
    QAC_HB_CHAIN_DESTORY_WITH_IOERROR = 2,   /* the others are flagged as lost */
    QAC_HB_CHAIN_DESTORY_WITHOUT_IOERROR = 3 /* nobody is flagged (a shutdown) */
} QacHbChainRemoveMode;

/* The heartbeat thread's waits in milliseconds; only tests shorten them. */
typedef struct StQacHbWaits {
    CodUint32 firstPingMs;   /* 2000: before the first ping */
    CodUint32 intervalMs;    /* 20000: between pings */
    CodUint32 pingAnswerMs;  /* 60000: for a ping's answer */
} QacHbWaits;
extern QacHbWaits gQacHbWaits;

/*
 * Joins the heartbeat of the server named by ipPortItem, starting its thread with a connection
 * of its own logged in as user; 0 also when the connection is not to be watched.
 */
QacResult qacAddHeartBeat(QacConnection* conn, const QacChar* ipPortItem, const CodText* user,
                          const CodText* password);
/* mode is a QacHbChainRemoveMode; the connection's server is the host at curTcpConnId. */
void qacDeleteHeartBeat(QacConnection* conn, CodUint32 mode);
/* As qacDeleteHeartBeat for the server named by ipPortItem. */
void qacDeleteHeartBeatOf(QacConnection* conn, const CodChar* ipPortItem, CodUint32 mode);
void qacHeartBeatProc(CodThread* thread);
/* Appends ctx to a list of thread contexts to stop once the lock is released. */
QacResult qacCacheHbThreadCtx(List* list, QacHeartBeatThreadCtx* ctx);

COD_EXTERN_C_END

#endif /* QAC_HEARTBEAT_INTERNAL_H */
