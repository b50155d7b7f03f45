/*
 * imp_security.cpp
 *    The owner lists and rights of an import, the change-user request, the skip over an owner
 *    that is not imported, and who gives a replayed grant.
 */
#include "imp_security_internal.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_conn_internal.h"
#include "qac_request_internal.h"
#include "imp_context_internal.h"
#include "imp_exec_internal.h"
#include "pump/export/exp_text_internal.h"
#include "string/oxi_string.h"

// Decides whose objects and grants an import replays, and moves the session between users and
// schemas to match. The parameter lists are split, checked against the login's rights and turned
// into selected owners and FROMUSER/TOUSER pairs. For each owner record, trySwitchOwner sets
// currOwner and currSchema, then either changes the session's schema or skips the owner's records
// through ignoreCurrentOwner. execGrant depends on that state, so the owner record must be handled
// before its grants. The dictionary lookups and the schema change share hStmt1, so a result still
// pending there does not survive them.
std::vector<std::string> impSplitList(const CodChar* list)
{
    std::vector<std::string> items;
    const CodChar* p = list;
    for (;;) {
        // Blanks are dropped before an item but kept after it: "A, B ,C" gives "A", "B " and "C".
        while (*p == ' ' || *p == '\t') {
            p++;
        }
        const CodChar* comma = std::strchr(p, ',');
        size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
        // Empty items are kept, so positions stay meaningful: "A,,B" gives three items and an
        // empty list gives one empty item. checkUsedTablespaces and the TOUSER pairing both match
        // items by index.
        items.emplace_back(p, n);
        if (comma == nullptr) {
            return items;
        }
        p = comma + 1;
    }
}

namespace {

// Cuts the name to DUMP_NAME_SIZE - 1 bytes and terminates it. Bytes after the terminator are left
// as they were, so the callers pass zeroed fields.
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

// Sets importOther at the first FROMUSER name that differs from the login, ignoring case, even
// when the call then fails for want of the DBA right. A TOUSER list needs that right whatever it
// names, the login itself included. Without FROMUSER the import is the login's own and importOther
// stays false. An empty item counts as another user, so "A," sets the flag for login A.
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
    for (const std::string& item : impSplitList(fromUser)) {
        if (strcasecmp(item.c_str(), loginUser) != 0) {
            *importOther = COD_TRUE;
            return hasDBAPriv ? 0 : otherUsers("import");
        }
    }
    return 0;
}

// Builds the selected owners, with the login as the one owner when FROMUSER is absent, and pairs
// them with TOUSER by position. On a count mismatch users is already filled and tousers is empty.
CodResult setUserList(const CodChar* fromUser, const CodChar* toUser, const CodChar* loginUser,
                      std::vector<ImpObjName>* users, std::vector<ImpTouserPair>* tousers)
{
    users->clear();
    tousers->clear();
    for (const std::string& item : impSplitList(fromUser != nullptr ? fromUser : loginUser)) {
        ImpObjName entry = {};
        copyName(entry.name, item);
        bool known = false;
        // Names are compared after copyName has cut them, and case matters here, unlike in
        // importCheckPrivs.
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
    std::vector<std::string> targets = impSplitList(toUser);
    // The count is taken after duplicates are dropped from FROMUSER but not from TOUSER: "A,A,B"
    // leaves two owners, so "X,Y" is accepted and "X,X,Y" is refused.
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

// Chooses how a grant is replayed and returns in acting the user who must give it. Take owner A
// mapped to B: a grant by A to C is given by B, while a grant by D, or by A to B, is dropped. When
// B is also the login, it runs without a change of user. Otherwise the DBA right is needed, and
// mayActAs has the last word. Differing currOwner and currSchema are what marks an owner as
// mapped.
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

// Sends the user name as one length byte followed by the name without its terminator. The
// connection stays under the new user until another call changes it, so the caller has to switch
// back itself.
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

// Reads past the current owner's objects until a record that belongs to the outer walk, or the end
// of the file, which is a normal end here. sizeArray and objectId are kept up to date on the way,
// because impSkipObject finds an object's size through them and the walk goes on with the same
// values afterwards.
CodResult ignoreCurrentOwner(ImpStream* stream, CodInt64* sizeArray, CodUint32* objectId)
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
            case DUMP_TAG_STATEMENT: {
                // A statement between records is a view's comment or a trigger's alteration, both
                // the skipped owner's: ending the skip there would take the owner's next objects
                // into the schema of the one before.
                CodText text = {};
                if (impReadString2(stream, &text) != 0) {
                    return -1;
                }
                break;
            }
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
                // A new index replaces the sizes, and the object number is set to the largest
                // 32-bit value so that the increment before the next object wraps it to 0, the
                // first entry.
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
                // The position is taken after the tag byte has been read, so it is that of the
                // object's content, not of its tag.
                if (impSkipObject(stream, sizeArray, *objectId, impStreamPosition(stream)) != 0) {
                    return -1;
                }
                break;
        }
    }
}

namespace {

// name is a whole 68-byte name field: the parameter's buffer is the field.
CodResult exists(ImpContext* ctx, const CodChar* sql, const CodChar name[DUMP_NAME_SIZE], CodBool* found)
{
    QacHandle stmt = ctx->pump->hStmt1;
    QacInt32 len = static_cast<QacInt32>(strnlen(name, DUMP_NAME_SIZE - 1));
    CodInt32 one = 0;
    QacInt32 ind = 0;
    QacUint32 rows = 0;
    // Preparing here replaces whatever hStmt1 held. No row is an ordinary answer that leaves found
    // false; a return of -1 means that the query itself failed.
    if (qacPrepare(stmt, sql, -2) != 0 ||
        qacBindParameter(stmt, 1, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, const_cast<CodChar*>(name), DUMP_NAME_SIZE,
                         DUMP_NAME_SIZE, &len) != 0 ||
        qacExecute(stmt) != 0 || qacBindColumn(stmt, 0, QAC_SQLT_INTEGER, &one, sizeof(one), &ind) != 0 ||
        qacFetch(stmt, &rows) != 0) {
        guardErrorCode();
        return -1;
    }
    *found = rows > 0 ? COD_TRUE : COD_FALSE;
    return 0;
}

bool inUsers(const std::vector<ImpObjName>& users, const CodChar* name)
{
    for (const ImpObjName& u : users) {
        if (std::strcmp(u.name, name) == 0) {
            return true;
        }
    }
    return false;
}

// Answers impGrantAction's question whether the import may become this user. A TOUSER target
// passes at once; any other name must be among the actors gathered from the dump.
CodBool mayActAs(void* p, const CodChar* user)
{
    auto* ctx = static_cast<ImpContext*>(p);
    // A TOUSER target is named by the caller, not by the dump: the mapped owner's grants are
    // given as it, though the dump neither owns objects of it nor creates it.
    for (const ImpTouserPair& pair : ctx->tousers) {
        if (std::strcmp(pair.toUser, user) == 0) {
            return COD_TRUE;
        }
    }
    bool brought = false;
    for (const std::string& a : ctx->actors) {
        brought = brought || a == user;
    }
    if (!brought) {
        return COD_FALSE;
    }
    // trySwitchOwner adds an owner to actors before it knows whether the owner is selected, so in
    // these two modes the list also holds skipped owners. The check against users keeps the import
    // from acting as them.
    if (ctx->mode != IMP_MODE_USERS && ctx->mode != IMP_MODE_TABLES) {
        return COD_TRUE;
    }
    return inUsers(ctx->users, user) ? COD_TRUE : COD_FALSE;
}

// fmt must hold exactly one %s, for arg; a longer line is cut to the buffer.
void progress(ImpContext* ctx, const CodChar* fmt, const CodChar* arg)
{
    CodChar line[PUMP_MSG_BUF_SIZE];
    std::snprintf(line, sizeof(line), fmt, arg);
    ctx->callback->execRecordWithConv(ctx, line);
}

// Makes currSchema the session's schema. The text is built in sqlBuf, over what was there, and
// callers pass sqlBuf to execHandleErr when the statement fails.
CodResult impSwitchOwner(ImpContext* ctx)
{
    CodText sql = {ctx->sqlBuf, 0, 0};
    if (codTextConcatStr(&sql, IMP_SQL_BUF_SIZE - 1, "ALTER SESSION SET CURRENT_SCHEMA = ") != 0 ||
        quoteIdent(&sql, IMP_SQL_BUF_SIZE - 1, ctx->currSchema) != 0) {
        return -1;
    }
    sql.str[sql.len] = '\0';
    return qacDirectExecute(ctx->pump->hStmt1, sql.str, -2);
}

}  // namespace

// user must point to a whole name field of DUMP_NAME_SIZE bytes, as exists binds that many, not
// merely to a terminated string. The same holds for checkRole.
CodResult checkUser(ImpContext* ctx, const CodChar* user, CodBool* found)
{
    return exists(ctx, "select 1 from dba_users where username = :1", user, found);
}

CodResult checkRole(ImpContext* ctx, const CodChar* role, CodBool* found)
{
    return exists(ctx, "select 1 from dba_roles where ROLE = :1", role, found);
}

CodResult checkUsedTablespaces(ImpContext* ctx)
{
    ctx->callback->execRecord(ctx, "  Checking tablespace...");
    CodText list = {};
    // The list is read before the dataOnly test because the stream has to move past it even when
    // nothing is checked.
    if (impReadString2(&ctx->stream, &list) != 0) {
        return -1;
    }
    if (ctx->dataOnly) {
        return 0;
    }
    // The names stay in the stream's buffer: the queries below read nothing from the file.
    std::string names(list.str, list.len);
    std::vector<std::string> items = impSplitList(names.c_str());
    for (size_t i = 0; i < items.size() && i < DUMP_USED_SPACES; ++i) {
        // Item i of the list belongs to usedSpaces[i], and a zero there means that the name is not
        // looked up. The first marked tablespace that is absent fails the check.
        if (ctx->summary.usedSpaces[i] == 0) {
            continue;
        }
        CodChar name[DUMP_NAME_SIZE] = {};
        copyName(name, items[i]);
        CodBool found = COD_FALSE;
        if (exists(ctx,
                   ctx->importOther ? "select 1 from dba_tablespaces where tablespace_name = :1"
                                    : "select 1 from user_tablespaces where tablespace_name = :1",
                   name, &found) != 0) {
            return -1;
        }
        if (!found) {
            COD_RAISE(ERR_QAC_TABLESPACE_NOT_FOUND, "the tablespace '%s' is not found", name);
            return -1;
        }
    }
    return 0;
}

// Reads an owner record and makes that owner current. currOwner keeps the name from the dump,
// while currSchema becomes the TOUSER target if there is one.
CodResult trySwitchOwner(ImpContext* ctx)
{
    if (impReadName(&ctx->stream, ctx->currOwner) != 0) {
        return -1;
    }
    std::memcpy(ctx->currSchema, ctx->currOwner, DUMP_NAME_SIZE);
    ctx->actors.emplace_back(ctx->currOwner);
    if ((ctx->mode == IMP_MODE_USERS || ctx->mode == IMP_MODE_TABLES)) {
        bool selected = false;
        for (ImpObjName& u : ctx->users) {
            if (std::strcmp(u.name, ctx->currOwner) == 0) {
                u.existInFile = COD_TRUE;
                selected = true;
            }
        }
        if (!selected) {
            return ignoreCurrentOwner(&ctx->stream, ctx->sizeArray, &ctx->objectId);
        }
    }
    // PUBLIC, and an import with neither other owners nor a mapping, leave the session's schema as
    // it is.
    if (strcasecmp(ctx->currOwner, "PUBLIC") == 0 || (!ctx->importOther && ctx->tousers.empty())) {
        return 0;
    }
    for (const ImpTouserPair& pair : ctx->tousers) {
        if (std::strcmp(pair.fromUser, ctx->currSchema) == 0) {
            std::memcpy(ctx->currSchema, pair.toUser, DUMP_NAME_SIZE);
            break;
        }
    }
    CodResult rc = 0;
    if (impSwitchOwner(ctx) != 0) {
        // If the handler lets the import go on, the owner's objects are skipped, since they would
        // otherwise be created in whatever schema the session still has.
        if (ctx->callback->execHandleErr(ctx, ctx->sqlBuf) != 0) {
            return -1;
        }
        rc = ignoreCurrentOwner(&ctx->stream, ctx->sizeArray, &ctx->objectId);
    }
    progress(ctx, "Switch to owner %s", ctx->currSchema);
    return rc;
}

// Replays one grant as the user impGrantAction names. A dropped grant is silent, a refused one
// shows a warning, and both return 0 so that the import continues.
CodResult execGrant(ImpContext* ctx, const CodChar* sql, const CodChar* grantor, const CodChar* grantee)
{
    ImpGrantScope scope = {ctx->loginUser, ctx->currOwner, ctx->currSchema, ctx->hasDBAPriv, mayActAs, ctx};
    const CodChar* acting = nullptr;
    switch (impGrantAction(&scope, grantor, grantee, &acting)) {
        case IMP_GRANT_DROP:
            return 0;
        case IMP_GRANT_RUN:
            return execSQL(ctx, sql);
        case IMP_GRANT_REFUSE:
            ctx->pump->termWithWarning = COD_TRUE;
            pumpShowWarning(ctx->pump, ERR_QAC_INVALID_PUMP_PRIV, "the dump may not act as other users", sql);
            return 0;
        case IMP_GRANT_RUN_AS:
        default:
            break;
    }
    CodChar actor[DUMP_NAME_SIZE];
    std::snprintf(actor, sizeof(actor), "%s", acting);
    if (impChangeUser(ctx->pump->hConn, actor) != 0) {
        return -1;
    }
    CodResult rc = execSQL(ctx, sql);
    // The login is restored whether or not the grant succeeded. If that fails the import stops,
    // because later statements would run as the wrong user.
    if (impChangeUser(ctx->pump->hConn, ctx->loginUser) != 0) {
        return -1;
    }
    // After the two user changes CURRENT_SCHEMA is set again, so that the owner's following
    // objects go to currSchema. This is not needed when that is the login's own schema.
    if (rc == 0 && std::strcmp(ctx->loginUser, ctx->currSchema) != 0 && impSwitchOwner(ctx) != 0) {
        return ctx->callback->execHandleErr(ctx, ctx->sqlBuf);
    }
    return rc;
}
