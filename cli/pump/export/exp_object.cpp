/*
 * exp_object.cpp
 *    exportObject and doExportTypes: stored program units with their source head rewritten to a
 *    plain CREATE, triggers with their ALTER TRIGGER, and the loading of the object and
 *    dependency lists. A unit whose source row is missing writes no record and takes no number.
 */
#include "exp_object_internal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "exp_table_internal.h"
#include "exp_text_internal.h"

// Loads dictionary rows into the object manager, then turns objects into dump records.
// doGetObjectList and doGetDependencies fill the manager's lists; exportObject picks a writer for
// one object, while doExportTypes walks the manager's sorted index. Source text takes one path for
// units, types and triggers: doCheckStoredObjExist fetches a LOB locator, then doWriteStoredObjSql
// streams what it points to. All of them share the context's output stream, piece buffer and
// statement handles, so records are written strictly one after another. Kinds written elsewhere
// are reached through this table of function pointers.
ExpObjectWriterOps gExpObjectWriterOps = {exportView, doExportMView, doExportJob, exportObjectObjPrivs};

namespace {

constexpr CodUint32 kNameBuf = DUMP_NAME_SIZE;

// Exit for failed library calls. Places that raise their own error with COD_RAISE return -1
// directly instead.
CodResult failed()
{
    guardErrorCode();
    return -1;
}

// The length is bound by address, so callers hold it in a local that outlives qacExecute. The cast
// only satisfies the bind's signature: the parameter is input only.
CodResult bindText(QacHandle stmt, QacUint16 id, const CodChar* text, QacInt32* len)
{
    *len = static_cast<QacInt32>(std::strlen(text));
    return qacBindParameter(stmt, id, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, const_cast<CodChar*>(text), *len + 1, *len + 1,
                            len);
}

// A fetched name must fit its field and hold no NUL of its own: either would change the name.
CodResult checkName(const CodChar* buf, QacInt32 ind, const CodChar* what)
{
    // The buffer size includes the terminator, so a length equal to kNameBuf is already refused
    // and the longest accepted name has kNameBuf - 1 bytes.
    if (ind >= static_cast<QacInt32>(kNameBuf)) {
        COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u", what, kNameBuf - 1);
        return -1;
    }
    // strnlen stops at the first NUL: a 5-byte value with a NUL in third place measures 2, not 5,
    // and is refused. Zero and negative lengths skip this test.
    if (ind > 0 && strnlen(buf, static_cast<size_t>(ind)) != static_cast<size_t>(ind)) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "a dictionary name holds a NUL byte");
        return -1;
    }
    return 0;
}

CodResult bindNameColumn(QacHandle stmt, QacUint16 id, CodChar* buf, QacInt32* ind)
{
    return qacBindColumn(stmt, id, QAC_SQLT_VARCHAR, buf, static_cast<QacInt32>(kNameBuf), ind);
}

// Reads the trigger's table and status on hStmt1, then its source on hStmt2, and writes table
// owner, table name, source and ALTER TRIGGER in that order. With no row in the trigger view it
// writes nothing and leaves *written as the caller set it.
CodResult writeTriggerRecord(ExpContext* ctx, ExpObject* object, CodBool* written)
{
    QacPump* pump = ctx->pump;
    QacHandle stmt = pump->hStmt1;
    static const CodChar kOther[] =
        "select table_owner, table_name, decode(status, 'DISABLED', 0, 1) from dba_triggers where trigger_name = :1 "
        "and owner = :2";
    static const CodChar kOwn[] =
        "select table_owner, table_name, decode(status, 'DISABLED', 0, 1) from user_triggers where trigger_name = :1";
    QacInt32 nameLen = 0;
    QacInt32 ownerLen = 0;
    // Only the query on dba_triggers has a second placeholder, so the owner is bound only when
    // exportOther is set.
    if (qacPrepare(stmt, ctx->exportOther ? kOther : kOwn, -2) != 0 || bindText(stmt, 1, object->name, &nameLen) != 0 ||
        (ctx->exportOther && bindText(stmt, 2, object->owner, &ownerLen) != 0) || qacExecute(stmt) != 0) {
        return failed();
    }
    CodChar tableOwner[kNameBuf] = {0};
    CodChar tableName[kNameBuf] = {0};
    CodInt32 enabled = 1;
    QacInt32 ind[3] = {0, 0, 0};
    QacUint32 rows = 0;
    if (bindNameColumn(stmt, 0, tableOwner, &ind[0]) != 0 || bindNameColumn(stmt, 1, tableName, &ind[1]) != 0 ||
        qacBindColumn(stmt, 2, QAC_SQLT_INTEGER, &enabled, sizeof(enabled), &ind[2]) != 0 ||
        qacFetch(stmt, &rows) != 0) {
        return failed();
    }
    if (rows == 0) {
        return 0;
    }
    if (checkName(tableOwner, ind[0], "table owner") != 0 || checkName(tableName, ind[1], "table name") != 0) {
        return -1;
    }
    QacLobLocator* locator = nullptr;
    if (qacLobDescAlloc(pump->hConn, QAC_SQLT_CLOB, &locator) != 0) {
        return failed();
    }
    CodBool exists = COD_FALSE;
    // A second statement handle is used here, leaving the trigger query's cursor on hStmt1 alone.
    CodResult rc = doCheckStoredObjExist(ctx->exportOther, object, locator, pump->hStmt2, &exists);
    if (rc == 0 && exists) {
        rc = exportObjectBegin(ctx, DUMP_TAG_TRIGGER, object->owner);
        if (rc == 0) {
            rc = (expWriteStr(&ctx->stream, tableOwner) != 0 || expWriteStr(&ctx->stream, tableName) != 0 ||
                  doWriteStoredObjSql(ctx, object, locator) != 0)
                     ? -1
                     : 0;
        }
        *written = rc == 0;
    }
    (void)qacLobDescFree(locator, QAC_SQLT_CLOB);
    if (rc != 0) {
        return -1;
    }
    // Written also when the source is missing: it then stands as a record of its own.
    std::string alter = "ALTER TRIGGER ";
    // Room for every byte of the name doubled, two enclosing quotes and the terminator: a 3-byte
    // name gets 9 bytes.
    std::vector<CodChar> quoted(std::strlen(object->name) * 2 + 3);
    CodText q = {quoted.data(), 0, 0};
    if (quoteIdent(&q, static_cast<CodUint32>(quoted.size()), object->name) != 0) {
        return -1;
    }
    // The query maps DISABLED to 0 and every other status to 1, so DISABLE needs a non-null 0 and
    // anything else becomes ENABLE.
    alter.append(q.str, q.len).append(ind[2] != -1 && enabled == 0 ? " DISABLE" : " ENABLE");
    return expWriteStatement(&ctx->stream, alter.c_str());
}

}  // namespace

// Finds the source row by owner, name and type text. On success with *exists set, the locator
// refers to the source and is ready for doWriteStoredObjSql; no row is a normal result, not an
// error.
CodResult doCheckStoredObjExist(CodBool exportOther, ExpObject* object, QacLobLocator* locator, QacHandle stmt,
                                CodBool* exists)
{
    static const CodChar kOther[] = "select text from dba_source where owner = :1 and name = :2 and type = :3";
    static const CodChar kOwn[] = "select text from all_source where owner = :1 and name = :2 and type = :3";
    *exists = COD_FALSE;
    QacInt32 len[3] = {0, 0, 0};
    if (qacPrepare(stmt, exportOther ? kOther : kOwn, -2) != 0 || bindText(stmt, 1, object->owner, &len[0]) != 0 ||
        bindText(stmt, 2, object->name, &len[1]) != 0 || bindText(stmt, 3, object->typeName, &len[2]) != 0 ||
        qacExecute(stmt) != 0) {
        return failed();
    }
    // The CLOB column is bound as an array of locator pointers, here with one element, so the
    // fetch fills the caller's locator.
    QacLobLocator* slot[1] = {locator};
    QacUint32 rows = 0;
    if (qacBindColumn(stmt, 0, QAC_SQLT_CLOB, slot, sizeof(slot), nullptr) != 0 || qacFetch(stmt, &rows) != 0) {
        return failed();
    }
    *exists = rows > 0;
    return 0;
}

// Writes a statement marker byte, the source in pieces, then a NUL that ends the text. A NUL
// inside the source would end it early, so the piece reader is given an error text for that case.
CodResult doWriteStoredObjSql(ExpContext* ctx, ExpObject* object, QacLobLocator* locator)
{
    ExpStream* stream = &ctx->stream;
    CodChar marker = static_cast<CodChar>(DUMP_TAG_STATEMENT);
    if (expWriteBytes(stream, &marker, 1) != 0) {
        return -1;
    }
    CodUint64 total = 0;
    bool first = true;
    for (;;) {
        CodUint64 bytes = 0;
        if (expReadTextPiece(ctx, locator, &bytes, "a stored source holds a NUL byte") != 0) {
            return -1;
        }
        if (bytes == 0) {
            break;
        }
        // The head of the source lies in the first piece, so only that one is offered for
        // rewriting. The rewrite works in the piece buffer and cannot change the byte count, which
        // is why a missing CREATE is written separately ahead of the piece.
        if (first) {
            first = false;
            CodBool needCreate = COD_FALSE;
            if (expRewriteSourceHead(ctx->rowAssist.lobBuf, static_cast<CodUint32>(bytes), object->type,
                                     ctx->summary.charset, &needCreate) != 0) {
                return failed();
            }
            if (needCreate) {
                // The 7 bytes of "CREATE " count towards the limit: a source of 4194296 bytes then
                // totals 4194303 and passes, one byte more is refused.
                total += 7;
                if (expWriteString(stream, "CREATE ") != 0) {
                    return -1;
                }
            }
        }
        total += bytes;
        // Tested before the piece is written, though earlier pieces may already be in the stream;
        // the caller must treat the failure as ending the export of this record.
        if (total > EXP_MAX_TEXT_BYTES) {
            // The import could not read it back: the dump would be useless.
            COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u", object->name, EXP_MAX_TEXT_BYTES);
            return -1;
        }
        if (expWriteBytes(stream, ctx->rowAssist.lobBuf, bytes) != 0) {
            return -1;
        }
    }
    return expWriteBytes(stream, "", 1);
}

// Takes the locator and statement from its caller so that doExportTypes can reuse one locator for
// the whole list. *written becomes true only after the complete body is out.
CodResult doExportStoredObject(ExpContext* ctx, ExpObject* object, QacLobLocator* locator, QacHandle stmt,
                               CodBool* written)
{
    *written = COD_FALSE;
    CodBool exists = COD_FALSE;
    if (doCheckStoredObjExist(ctx->exportOther, object, locator, stmt, &exists) != 0) {
        return -1;
    }
    if (!exists) {
        return 0;
    }
    if (exportObjectBegin(ctx, DUMP_TAG_STORED_OBJECT, object->owner) != 0 ||
        doWriteStoredObjSql(ctx, object, locator) != 0) {
        return -1;
    }
    *written = COD_TRUE;
    return 0;
}

CodResult exportStoredObject(ExpContext* ctx, ExpObject* object, CodBool* written)
{
    QacLobLocator* locator = nullptr;
    if (qacLobDescAlloc(ctx->pump->hConn, QAC_SQLT_CLOB, &locator) != 0) {
        return failed();
    }
    CodResult rc = doExportStoredObject(ctx, object, locator, ctx->pump->hStmt1, written);
    (void)qacLobDescFree(locator, QAC_SQLT_CLOB);
    return rc;
}

// Returns 0 for a written object, for one with nothing to write and for a kind it does not handle.
// View and trigger counters move before the writer runs, the others only after it succeeds.
CodResult exportObject(ExpContext* ctx, ExpObject* object)
{
    CodBool written = COD_FALSE;
    CodResult rc = 0;
    ExpSummary* sum = &ctx->summary;
    // A null slot leaves written false, so no record is closed for it below.
    auto viaOps = [&](CodResult (*writer)(ExpContext*, ExpObject*, CodBool*)) {
        return writer == nullptr ? 0 : writer(ctx, object, &written);
    };
    CodUint32* afterSuccess = nullptr;
    switch (object->type) {
        case PUMP_OBJECT_VIEW:
            sum->viewCount++;
            rc = viaOps(gExpObjectWriterOps.exportView);
            break;
        case PUMP_OBJECT_MATERIALIZED_VIEW:
            sum->viewCount++;
            rc = viaOps(gExpObjectWriterOps.doExportMView);
            break;
        case PUMP_OBJECT_TRIGGER:
            sum->triggerCount++;
            rc = writeTriggerRecord(ctx, object, &written);
            break;
        case PUMP_OBJECT_JOB:
            rc = viaOps(gExpObjectWriterOps.doExportJob);
            afterSuccess = &sum->jobCount;
            break;
        case PUMP_OBJECT_PROCEDURE:
        case PUMP_OBJECT_FUNCTION:
        case PUMP_OBJECT_PACKAGE:
        case PUMP_OBJECT_PACKAGE_BODY:
        case PUMP_OBJECT_LIBRARY:
            rc = exportStoredObject(ctx, object, &written);
            afterSuccess = object->type == PUMP_OBJECT_PROCEDURE      ? &sum->procedureCount
                           : object->type == PUMP_OBJECT_FUNCTION     ? &sum->functionCount
                           : object->type == PUMP_OBJECT_PACKAGE      ? &sum->packageCount
                           : object->type == PUMP_OBJECT_PACKAGE_BODY ? &sum->packageBodyCount
                                                                      : &sum->libraryCount;
            break;
        // Types and type bodies also end up here, as doExportTypes writes them.
        default:
            return 0;
    }
    if (rc != 0) {
        return failed();
    }
    if (afterSuccess != nullptr) {
        (*afterSuccess)++;
    }
    // A trigger's ALTER TRIGGER statement ends its record's body.
    if (written) {
        exportObjectEnd(ctx);
    }
    return 0;
}

// Follows the index built by expSortByDeps, so referenced types come before their dependents
// except within a cycle. Without that sort the count is 0 and nothing is written.
CodResult doExportTypes(ExpContext* ctx)
{
    exportRecordProgress(ctx, "  Exporting %s...", "types");
    QacLobLocator* locator = nullptr;
    if (qacLobDescAlloc(ctx->pump->hConn, QAC_SQLT_CLOB, &locator) != 0) {
        return failed();
    }
    CodResult rc = 0;
    for (CodUint32 i = 0; i < expObjectCount(&ctx->objMngr) && rc == 0; ++i) {
        ExpObject* object = expObjectGet(&ctx->objMngr, i);
        // Everything that is not a TYPE is counted as a type body, so the loaded list must hold
        // just these two kinds.
        if (object->type == PUMP_OBJECT_TYPE) {
            ctx->summary.typeCount++;
        } else {
            ctx->summary.typeBodyCount++;
        }
        CodBool written = COD_FALSE;
        rc = doExportStoredObject(ctx, object, locator, ctx->pump->hStmt1, &written);
        if (rc == 0 && written) {
            exportObjectEnd(ctx);
        }
        // Privileges follow once the type's own record is closed, and only for the type itself,
        // never for its body.
        if (rc == 0 && object->type == PUMP_OBJECT_TYPE && gExpObjectWriterOps.exportObjectObjPrivs != nullptr) {
            rc = gExpObjectWriterOps.exportObjectObjPrivs(ctx, object, "TYPE");
        }
    }
    (void)qacLobDescFree(locator, QAC_SQLT_CLOB);
    return rc == 0 ? 0 : failed();
}

// Each fetch overwrites the same descriptor, which works because expObjectAdd copies the name and
// type. The owner set must be initialised first: rows whose owner is not in it, or whose type text
// is unknown, are dropped without an error.
CodResult doGetObjectList(ExpContext* ctx, const CodChar* sql)
{
    QacHandle stmt = ctx->pump->hStmt1;
    ExpObjectDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    if (qacDirectExecute(stmt, sql, -2) != 0 || bindNameColumn(stmt, 0, desc.owner, &desc.ownerLen) != 0 ||
        bindNameColumn(stmt, 1, desc.name, &desc.nameLen) != 0 || bindNameColumn(stmt, 2, desc.type, &desc.typeLen) != 0) {
        return failed();
    }
    for (;;) {
        QacUint32 rows = 0;
        if (qacFetch(stmt, &rows) != 0) {
            return failed();
        }
        if (rows == 0) {
            return 0;
        }
        if (checkName(desc.owner, desc.ownerLen, "owner") != 0 || checkName(desc.name, desc.nameLen, "name") != 0 ||
            checkName(desc.type, desc.typeLen, "type") != 0 || expObjectAdd(&ctx->objMngr, &desc) != 0) {
            return -1;
        }
    }
}

CodResult doGetDependencies(ExpContext* ctx, const CodChar* sql)
{
    QacHandle stmt = ctx->pump->hStmt1;
    ExpDependenceDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    // Both arrays follow the column order of the query, so index c means the same column in
    // binding and checking.
    CodChar* bufs[6] = {desc.owner, desc.name, desc.type, desc.refOwner, desc.refName, desc.refType};
    CodInt32* lens[6] = {&desc.ownerLen, &desc.nameLen, &desc.typeLen, &desc.refOwnerLen, &desc.refNameLen,
                         &desc.refTypeLen};
    if (qacDirectExecute(stmt, sql, -2) != 0) {
        return failed();
    }
    for (CodUint16 c = 0; c < 6; ++c) {
        if (bindNameColumn(stmt, c, bufs[c], lens[c]) != 0) {
            return failed();
        }
    }
    // Rows are collected before any is added, because expDependenceAdd numbers each one by
    // comparing it with the row added just before.
    std::vector<ExpDependenceDesc> rows;
    for (;;) {
        QacUint32 got = 0;
        if (qacFetch(stmt, &got) != 0) {
            return failed();
        }
        if (got == 0) {
            break;
        }
        for (CodUint16 c = 0; c < 6; ++c) {
            if (checkName(bufs[c], *lens[c], "dependency name") != 0) {
                return -1;
            }
        }
        rows.push_back(desc);
    }
    // The bisections need the rows of one dependent object together and in key order, whatever
    // order the server returned them in.
    std::stable_sort(rows.begin(), rows.end(), [](const ExpDependenceDesc& a, const ExpDependenceDesc& b) {
        // Byte order, as in the key comparisons of the later searches. Rows with equal keys keep
        // the order they were fetched in, since the sort is stable.
        int c = std::strcmp(a.owner, b.owner);
        if (c == 0) {
            c = std::strcmp(a.name, b.name);
        }
        if (c == 0) {
            c = std::strcmp(a.type, b.type);
        }
        return c < 0;
    });
    // For dependents V1, V2, V1 as fetched, the ids would be 0, 0, 0 and the run of V1 would be
    // split; sorted to V1, V1, V2 they become 0, 1, 0.
    for (const ExpDependenceDesc& row : rows) {
        if (expDependenceAdd(&ctx->objMngr, &row) != 0) {
            return -1;
        }
    }
    return 0;
}
