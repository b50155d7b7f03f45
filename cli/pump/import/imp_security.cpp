/*
 * imp_security.cpp
 *    The change-user request of the import.
 */
#include "imp_security_internal.h"

#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_conn_internal.h"
#include "qac_request_internal.h"

QacResult impChangeUser(QacHandle hConn, const CodChar* user)
{
    auto* conn = static_cast<QacConnection*>(hConn);
    if (conn == nullptr || !conn->attr.connected) {
        COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
        return -1;
    }
    size_t len = std::strlen(user);
    // The name's length travels in one byte.
    if (len == 0 || len > 255) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "a user name of 1 to 255 bytes");
        return -1;
    }
    CodUint8 size = static_cast<CodUint8>(len);
    CsPacket* packet = &conn->packet;
    csBeginWrite(packet);
    if (!csWriteData(packet, &size, 1) || !csWriteData(packet, user, size)) {
        return qacProtocolError("writing bytes exceed the limit of packet size");
    }
    csEndWrite(packet);
    return qacRequest(conn, conn->attr.csn, CMD_CHANGE_USER, packet, packet, 0) != 0 ? -1 : 0;
}
