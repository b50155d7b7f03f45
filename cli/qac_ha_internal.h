/*
 * qac_ha_internal.h
 *    Connect strings naming several servers: the first connect by database role or by load, and
 *    the transparent failover of a connection whose link broke.
 */
#ifndef QAC_HA_INTERNAL_H
#define QAC_HA_INTERNAL_H

#include "qac_request_internal.h"

COD_EXTERN_C_BEGIN

/* The random source of the load-balancing walks; tests may fix it. */
extern CodUint32 (*gQacHaRandom)(void);

/* Whether the logged-in server has the role (ROLE_STANDBY: is not a primary); true when it cannot tell. */
CodBool qacCheckConnDatabaseRole(QacConnection* conn, QacDatabaseRole role);
/* The server's number of user sessions; 0xFFFFFFFF when it cannot tell. */
CodUint32 qacGetNodeConnCount(QacConnection* conn);

/* First connects; the host list is freed on failure. */
QacResult qacHaConnect(QacConnection* conn, QacConnectionInfo* info, const CodText* user, CodText* password,
                       QacDatabaseRole role);
QacResult qacLoadBalanceConnect(QacConnection* conn, QacConnectionInfo* info, const CodText* user,
                                CodText* password, QacDatabaseRole role);

/* Reconnections of a lost connection; *tcpConnIdOut the host index chosen. */
QacResult qacTafHaConnect(QacConnection* conn, CodUint32* tcpConnIdOut, const CodText* user, CodText* password,
                          QacDatabaseRole role);
QacResult qacTafLoadBalanceConnect(QacConnection* conn, CodUint32* tcpConnIdOut, const CodText* user,
                                   CodText* password, QacDatabaseRole role);
QacResult doTafConnect(QacConnection* conn, CodUint32* tcpConnIdOut);

/* Always -1: 8060 or 8061 when reconnected (*tafSucceed set), else 8059. */
QacResult qacDoTaf(QacConnection* conn, CodBool* tafSucceed);
/* Closes the link and fails over; a failed failover closes the connection (8012). */
QacResult qacProcessTaf(QacConnection* conn);
QacTafResult qacCallTafCallback(QacConnection* conn, QacTafCallbackStruct* cb, QacTafEvent event,
                                QacTafResult* sumCbRes);

/* The request loop's hooks: a send or read failed, a heartbeat flagged the link, a request is to go. */
QacResult qacProcessNetIoErrorBySelf(QacConnection* conn, CodUint8 cmd);
QacResult qacProcessNetIoErrorByHeartBeat(QacConnection* conn, CodUint8 cmd);
QacResult qacTafSucceedCheckReq(QacConnection* conn, CodUint8 cmd);

COD_EXTERN_C_END

#endif /* QAC_HA_INTERNAL_H */
