/*
 * imp_security_internal.h
 *    Whose authority the import acts under: the change of the connection's user, used to replay
 *    a grant as its grantor.
 */
#ifndef IMP_SECURITY_INTERNAL_H
#define IMP_SECURITY_INTERNAL_H

#include "qacli.h"

COD_EXTERN_C_BEGIN

/*
 * Switches the connection's user to user (1 to 255 bytes) with the change-user request; 8012 when
 * the connection is not connected, the server's error when it refuses.
 */
QacResult impChangeUser(QacHandle hConn, const CodChar* user);

COD_EXTERN_C_END

#endif /* IMP_SECURITY_INTERNAL_H */
