/*
 * imp_security.cpp
 *    The change-user request of the import, and the skip over an owner that is not imported.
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

CodResult impSkipOwnerSection(ImpStream* stream, CodInt64* sizeArray, CodUint32* objectId)
{
    for (;;) {
        CodUint8 tag = 0;
        CodBool isEof = COD_FALSE;
        if (impTryReadUint8(stream, &tag, &isEof) != 0) {
            return -1;
        }
        if (isEof) {
            return 0;
        }
        switch (tag) {
            case DUMP_TAG_STATEMENT:
            case DUMP_TAG_OWNER:
            case DUMP_TAG_AUDIT_POLICY:
            case DUMP_TAG_OUTLINE:
            case DUMP_TAG_SQL_MAP:
            case DUMP_TAG_TYPE_SYNONYM:
            case DUMP_TAG_LBAC_CALL:
                stream->bufOffset--;  // the record walk reads it
                return 0;
            case DUMP_TAG_SIZE_INDEX: {
                CodUint8* block = nullptr;
                if (impReadData(stream, DUMP_SIZE_INDEX_BYTES, &block) != 0) {
                    return -1;
                }
                std::memcpy(sizeArray, block, DUMP_SIZE_INDEX_BYTES);
                *objectId = 0xFFFFFFFFu;
                break;
            }
            case DUMP_TAG_TABLE:
            case DUMP_TAG_INDEX:
            case DUMP_TAG_CONSTRAINT:
            case DUMP_TAG_TRIGGER:
            case DUMP_TAG_VIEW_SEQ_SYN:
            case DUMP_TAG_TABLE_PRIV:
            case DUMP_TAG_OBJECT_PRIV:
            case DUMP_TAG_STORED_OBJECT:
            case DUMP_TAG_ACCESS_CONSTRAINT:
            case DUMP_TAG_DBLINK:
            case DUMP_TAG_LBAC_TABLE_POLICY:
                (*objectId)++;
                if (impSkipObject(stream, sizeArray, *objectId, impStreamPosition(stream)) != 0) {
                    return -1;
                }
                break;
            default:
                COD_RAISE(ERR_QAC_INVALID_PUMP_FILE_FORMAT, "invalid file format, %s", "unexpected tag found");
                return -1;
        }
    }
}
