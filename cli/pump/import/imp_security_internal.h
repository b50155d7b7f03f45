/*
 * imp_security_internal.h
 *    Whose authority the import acts under: the change of the connection's user, used to replay
 *    a grant as its grantor.
 */
#ifndef IMP_SECURITY_INTERNAL_H
#define IMP_SECURITY_INTERNAL_H

#include "imp_stream_internal.h"
#include "qacli.h"

COD_EXTERN_C_BEGIN

/*
 * Switches the connection's user to user (1 to 255 bytes) with the change-user request; 8012 when
 * the connection is not connected, the server's error when it refuses.
 */
QacResult impChangeUser(QacHandle hConn, const CodChar* user);

/*
 * Passes over the records of an owner that is not imported: objects by their size entries, size
 * index blocks read into sizeArray. Stops before the next record that may start another owner's
 * part (tags 3, 5, 19, 20, 23, 26, 31) or at the end of the file; any other record there fails
 * with 8023 "unexpected tag found".
 */
CodResult impSkipOwnerSection(ImpStream* stream, CodInt64* sizeArray, CodUint32* objectId);

COD_EXTERN_C_END

#endif /* IMP_SECURITY_INTERNAL_H */
