/*
 * imp_security.cpp
 *    The owner lists and rights of an import, the change-user request, the skip over an owner
 *    that is not imported, and who gives a replayed grant.
 */
#include "imp_security_internal.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_conn_internal.h"
#include "qac_request_internal.h"

namespace {

// The comma-separated items of a list, blanks before each skipped.
std::vector<std::string> splitList(const CodChar* list)
{
    std::vector<std::string> items;
    const CodChar* p = list;
    for (;;) {
        while (*p == ' ' || *p == '\t') {
            p++;
        }
        const CodChar* comma = std::strchr(p, ',');
        size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
        items.emplace_back(p, n);
        if (comma == nullptr) {
            return items;
        }
        p = comma + 1;
    }
}

void copyName(CodChar* dst, const std::string& src)
{
    size_t n = src.size() < DUMP_NAME_SIZE - 1 ? src.size() : DUMP_NAME_SIZE - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

CodResult otherUsers(const CodChar* what)
{
    COD_RAISE(ERR_QAC_INVALID_PUMP_PRIV, "%s may not %s other users", "non-dbas", what);
    return -1;
}

}  // namespace

CodResult importCheckPrivs(const CodChar* fromUser, const CodChar* toUser, const CodChar* loginUser,
                           CodBool hasDBAPriv, CodBool* importOther)
{
    *importOther = COD_FALSE;
    if (toUser != nullptr && !hasDBAPriv) {
        return otherUsers("import to");
    }
    if (fromUser == nullptr) {
        return 0;
    }
    for (const std::string& item : splitList(fromUser)) {
        if (strcasecmp(item.c_str(), loginUser) != 0) {
            *importOther = COD_TRUE;
            return hasDBAPriv ? 0 : otherUsers("import");
        }
    }
    return 0;
}

CodResult setUserList(const CodChar* fromUser, const CodChar* toUser, const CodChar* loginUser,
                      std::vector<ImpObjName>* users, std::vector<ImpTouserPair>* tousers)
{
    users->clear();
    tousers->clear();
    for (const std::string& item : splitList(fromUser != nullptr ? fromUser : loginUser)) {
        ImpObjName entry = {};
        copyName(entry.name, item);
        bool known = false;
        for (const ImpObjName& u : *users) {
            known = known || std::strcmp(u.name, entry.name) == 0;
        }
        if (!known) {
            users->push_back(entry);
        }
    }
    if (toUser == nullptr) {
        return 0;
    }
    std::vector<std::string> targets = splitList(toUser);
    if (targets.size() != users->size()) {
        COD_RAISE(ERR_QAC_INVALID_PUMP_PARAM_VALUE, "invalid value of parameter %s", "FROMUSER/TOUSER");
        return -1;
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        ImpTouserPair pair = {};
        std::memcpy(pair.fromUser, (*users)[i].name, DUMP_NAME_SIZE);
        copyName(pair.toUser, targets[i]);
        tousers->push_back(pair);
    }
    return 0;
}

ImpGrantAction impGrantAction(const ImpGrantScope* scope, const CodChar* grantor, const CodChar* grantee,
                              const CodChar** acting)
{
    *acting = grantor;
    if (std::strcmp(scope->currOwner, scope->currSchema) != 0) {
        // A mapped owner gives only its own grants, never to the user it is mapped to.
        if (std::strcmp(grantor, scope->currOwner) != 0 || std::strcmp(grantee, scope->currSchema) == 0) {
            return IMP_GRANT_DROP;
        }
        *acting = scope->currSchema;
    }
    if (std::strcmp(*acting, scope->loginUser) == 0) {
        return IMP_GRANT_RUN;
    }
    if (!scope->hasDBAPriv) {
        return IMP_GRANT_DROP;
    }
    // A dump names its grantors itself: it may act only as users it brings.
    return scope->mayActAs(scope->mayActAsCtx, *acting) ? IMP_GRANT_RUN_AS : IMP_GRANT_REFUSE;
}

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
            default:
                if (!dumpTagIsObject(tag)) {
                    COD_RAISE(ERR_QAC_INVALID_PUMP_FILE_FORMAT, "invalid file format, %s", "unexpected tag found");
                    return -1;
                }
                (*objectId)++;
                if (impSkipObject(stream, sizeArray, *objectId, impStreamPosition(stream)) != 0) {
                    return -1;
                }
                break;
        }
    }
}
