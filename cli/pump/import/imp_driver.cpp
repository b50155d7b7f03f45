/*
 * imp_driver.cpp
 *    The import's parameter checks, in the order the caller learns of them, and the walk over the
 *    records of a dump: each record read as its tag lays it out, each statement checked against
 *    its record's kind before it reaches a callback, objects that are not imported skipped by the
 *    size index.
 */
#include "imp_driver_internal.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "imp_context_internal.h"
#include "imp_exec_internal.h"
#include "imp_statement_internal.h"
#include "pump/export/exp_text_internal.h"
#include "string/oxi_string.h"

namespace {

QacResult invalid(const CodChar* name)
{
    COD_RAISE(ERR_QAC_INVALID_PUMP_PARAM_VALUE, "invalid value of parameter %s", name);
    return -1;
}

bool isOne(const QacPump* pump, QacPumpParam id)
{
    return pumpParamInt(pump, id) == 1;
}

bool isSet(const QacPump* pump, QacPumpParam id)
{
    return pumpParamStr(pump, id) != nullptr;
}

}  // namespace

QacResult impCheckParams(const QacPump* pump)
{
    if (!isSet(pump, QAC_IMP_FILE)) {
        return invalid("FILE");
    }
    if (isOne(pump, QAC_IMP_FULL)) {
        if (isSet(pump, QAC_IMP_TABLES) || isSet(pump, QAC_IMP_FROMUSER)) {
            COD_RAISE(ERR_QAC_CONFLICT_PUMP_MODE, "conflicting modes specified");
            return -1;
        }
        if (isSet(pump, QAC_IMP_TOUSER)) {
            return invalid("FROMUSER/TOUSER");
        }
    } else if (isSet(pump, QAC_IMP_TOUSER) && !isSet(pump, QAC_IMP_FROMUSER)) {
        return invalid("FROMUSER/TOUSER");
    }
    if (!isOne(pump, QAC_IMP_ROWS) && isOne(pump, QAC_IMP_DATA_ONLY)) {
        return invalid("ROWS/DATA_ONLY");
    }
    const PumpParam& ignore = pump->params[QAC_IMP_IGNORE];
    bool ignoreSetToZero = ignore.isUserSet && ignore.type == PUMP_PARAM_INTEGER && ignore.value.vInt32 == 0;
    if (ignoreSetToZero && isOne(pump, QAC_IMP_TRUNCATE)) {
        return invalid("IGNORE/TRUNCATE");
    }
    return 0;
}

void adjustImpParams(QacPump* pump)
{
    if (isOne(pump, QAC_IMP_TRUNCATE)) {
        PumpParam& ignore = pump->params[QAC_IMP_IGNORE];
        ignore.type = PUMP_PARAM_INTEGER;
        ignore.value.vInt32 = 1;
    }
}

namespace {

CodResult readName(ImpContext* ctx, CodChar out[DUMP_NAME_SIZE])
{
    return impReadName(&ctx->stream, out);
}

CodResult readU8(ImpContext* ctx, CodInt8* v)
{
    CodUint8 b = 0;
    if (impReadUint8(&ctx->stream, &b) != 0) {
        return -1;
    }
    *v = static_cast<CodInt8>(b);
    return 0;
}

// A statement text of the record, pointing into the stream's buffer until the next read.
CodResult readText(ImpContext* ctx, ImpStmtKind kind, CodText* text)
{
    return impReadString2(&ctx->stream, text) != 0
               ? -1
               : impCheckStatement(kind, text->str, text->len, ctx->summary.charset);
}

CodResult readStatement(ImpContext* ctx, ImpStmtKind kind, CodText* text)
{
    return impReadUint8Specified(&ctx->stream, DUMP_TAG_STATEMENT) != 0 ? -1 : readText(ctx, kind, text);
}

// The statement copied into sqlBuf, so that clauses read after it can be appended.
CodResult readStatementToBuf(ImpContext* ctx, ImpStmtKind kind, CodText* sql)
{
    CodText text = {};
    if (readStatement(ctx, kind, &text) != 0) {
        return -1;
    }
    sql->str = ctx->sqlBuf;
    sql->len = 0;
    return codTextConcat(sql, IMP_SQL_BUF_SIZE - 1, &text);
}

// The partition clause that may follow a table's or an index's DDL.
CodResult getPartDefs(ImpContext* ctx, CodText* sql)
{
    return impAppendOptional(&ctx->stream, DUMP_TAG_PARTITION, sql, IMP_SQL_BUF_SIZE - 1);
}

// The statement with the clauses its record appended: those come from the file too, and must not
// end the statement and start another.
CodResult checkAssembled(ImpContext* ctx, ImpStmtKind kind, const CodText* sql)
{
    return impCheckStatement(kind, sql->str, sql->len, ctx->summary.charset);
}

CodResult runBuf(ImpContext* ctx, CodText* sql)
{
    sql->str[sql->len] = '\0';
    return ctx->callback->execSql(ctx, sql->str);
}

CodResult skipObject(ImpContext* ctx)
{
    return impSkipObject(&ctx->stream, ctx->sizeArray, ctx->objectId, ctx->objectOffset);
}

bool findObjNameInList(std::vector<ImpObjName>& list, const CodChar* name)
{
    for (ImpObjName& entry : list) {
        if (std::strcmp(entry.name, name) == 0) {
            entry.existInFile = COD_TRUE;
            return true;
        }
    }
    return false;
}

bool findObjNameInErrTbList(const std::vector<ImpOwnedName>& list, const CodChar* owner, const CodChar* name)
{
    for (const ImpOwnedName& entry : list) {
        if (std::strcmp(entry.owner, owner) == 0 && std::strcmp(entry.name, name) == 0) {
            return true;
        }
    }
    return false;
}

void addPair(std::vector<ImpOwnedName>* list, const CodChar* owner, const CodChar* name)
{
    ImpOwnedName entry = {};
    std::memcpy(entry.owner, owner, DUMP_NAME_SIZE);
    std::memcpy(entry.name, name, DUMP_NAME_SIZE);
    list->push_back(entry);
}

bool isIgnoredTable(ImpContext* ctx, const CodChar* table)
{
    if (ctx->mode == IMP_MODE_USERS) {
        return !findObjNameInList(ctx->users, ctx->currOwner);
    }
    if (ctx->mode == IMP_MODE_TABLES) {
        return !findObjNameInList(ctx->tables, table);
    }
    return false;
}

// Records of a table whose creation failed are skipped unless IGNORE lets its objects through.
bool skipsTableObject(ImpContext* ctx, const CodChar* table)
{
    return isIgnoredTable(ctx, table) || ctx->dataOnly ||
           (!ctx->ignore && findObjNameInErrTbList(ctx->ignoreTables, ctx->currOwner, table));
}

bool fullOrSql(const ImpContext* ctx)
{
    return ctx->mode == IMP_MODE_FULL || ctx->mode == IMP_MODE_SQL;
}

CodResult importSQL(ImpContext* ctx, bool run = true)
{
    CodText text = {};
    if (readText(ctx, IMP_STMT_RECORD_LEVEL, &text) != 0) {
        return -1;
    }
    return ctx->dataOnly || !run ? 0 : ctx->callback->execSql(ctx, text.str);
}

CodResult tryImportSQL(ImpContext* ctx)
{
    for (;;) {
        CodBool found = COD_FALSE;
        if (impTryReadUint8Specified(&ctx->stream, DUMP_TAG_STATEMENT, &found) != 0) {
            return -1;
        }
        if (!found) {
            return 0;
        }
        if (importSQL(ctx) != 0) {
            return -1;
        }
    }
}

void progressTable(ImpContext* ctx, const CodChar* table)
{
    CodChar line[PUMP_MSG_BUF_SIZE];
    std::snprintf(line, sizeof(line), "  Importing table %s...", table);
    ctx->callback->execRecordWithConv(ctx, line);
}

// An import that ends inside a table's rows leaves the batches sent before committed: the error
// names the table and their count, so that the half-filled table is known.
CodResult rowsStopped(ImpContext* ctx, const CodChar* table)
{
    CodError code = codGetErrorCode();
    std::string message = codGetLastErrorMsg();
    codCleanCurError();
    COD_RAISE(code, "%s (table %s: %lu rows committed, the rest not imported)", message.c_str(), table,
              static_cast<unsigned long>(ctx->rowsCommitted - ctx->rowsRefused));
    return -1;
}

CodResult importTable(ImpContext* ctx)
{
    ImpTableDesc desc = {};
    if (readName(ctx, desc.name) != 0 || readName(ctx, desc.space) != 0 || readU8(ctx, &desc.partitioned) != 0 ||
        readU8(ctx, &desc.sharded) != 0) {
        return -1;
    }
    if (isIgnoredTable(ctx, desc.name)) {
        return skipObject(ctx);
    }
    for (;;) {
        CodBool found = COD_FALSE;
        if (impTryReadUint8Specified(&ctx->stream, DUMP_TAG_TYPE_ITEM, &found) != 0) {
            return -1;
        }
        if (!found) {
            break;
        }
        CodUint32 writerMode = 0;
        CodChar type[DUMP_NAME_SIZE];
        CodText text = {};
        if (impReadUint32(&ctx->stream, &writerMode) != 0 || readName(ctx, type) != 0 ||
            readStatement(ctx, IMP_STMT_TYPE, &text) != 0) {
            return -1;
        }
        // A type several tables use is created once per owner.
        if ((writerMode == 4 || ctx->mode == IMP_MODE_TABLES) && !findObjNameInErrTbList(ctx->impTabDepTypes, ctx->currOwner, type)) {
            if (ctx->callback->execPlsql(ctx, text.str) != 0) {
                return -1;
            }
            addPair(&ctx->impTabDepTypes, ctx->currOwner, type);
        }
    }
    CodText sql = {};
    if (readStatementToBuf(ctx, IMP_STMT_TABLE, &sql) != 0 ||
        getSpaceOfObject(&sql, IMP_SQL_BUF_SIZE - 1, desc.space, desc.sharded != 0) != 0 ||
        impAppendOptional(&ctx->stream, DUMP_TAG_LOB_STORAGE, &sql, IMP_SQL_BUF_SIZE - 1) != 0 ||
        (desc.sharded != 0 && impAppendOptional(&ctx->stream, DUMP_TAG_DISTRIBUTION, &sql, IMP_SQL_BUF_SIZE - 1) != 0) ||
        (desc.partitioned != 0 && getPartDefs(ctx, &sql) != 0) || checkAssembled(ctx, IMP_STMT_TABLE, &sql) != 0) {
        return -1;
    }
    sql.str[sql.len] = '\0';
    if (!ctx->dataOnly) {
        CodBool ignoreCurrObj = COD_FALSE;
        if (ctx->callback->execTableDefSql(ctx, sql.str, &desc, &ignoreCurrObj) != 0) {
            return -1;
        }
        if (ignoreCurrObj) {
            addPair(&ctx->ignoreTables, ctx->currOwner, desc.name);
            return skipObject(ctx);
        }
    }
    if (tryImportSQL(ctx) != 0) {
        return -1;
    }
    // A script holds no rows: they would go to the server the script is not yet run on.
    if (!ctx->rows || ctx->mode == IMP_MODE_SQL) {
        progressTable(ctx, desc.name);
        return skipObject(ctx);
    }
    if (importTableRows(ctx, desc.name) == 0) {
        // The rows' end marker is the record's last byte: a record that goes on behind it had a
        // marker spoilt into the end, and the rows after it would be lost without a word.
        if (ctx->objectId < DUMP_SIZE_INDEX_ENTRIES &&
            impStreamPosition(&ctx->stream) < ctx->objectOffset + ctx->sizeArray[ctx->objectId]) {
            COD_RAISE(ERR_QAC_INVALID_PUMP_FILE_FORMAT, "invalid file format, %s", "invalid size index entry");
            return rowsStopped(ctx, desc.name);
        }
    } else {
        // A broken file or a full error buffer ends the import; a refused batch fails the table only.
        CodError code = codGetErrorCode();
        if (code == ERR_QAC_INVALID_PUMP_FILE_FORMAT || code == ERR_CMM_OUT_OF_MEMORY) {
            return rowsStopped(ctx, desc.name);
        }
        // The TRUNCATE went through the error rules already: a break there was shown and ends
        // the import, it is no warning about the rows.
        if (code == ERR_QAC_IMPORTING_BROKEN) {
            return -1;
        }
        if (ctx->callback->execHandleErr(ctx, ctx->sqlBuf) != 0) {
            return -1;
        }
    }
    return skipObject(ctx);
}

CodResult importIndex(ImpContext* ctx)
{
    CodChar table[DUMP_NAME_SIZE];
    CodChar space[DUMP_NAME_SIZE];
    CodInt8 partitioned = 0;
    CodInt8 sharded = 0;
    if (readName(ctx, table) != 0 || readName(ctx, space) != 0 || readU8(ctx, &partitioned) != 0 ||
        readU8(ctx, &sharded) != 0) {
        return -1;
    }
    if (skipsTableObject(ctx, table)) {
        return skipObject(ctx);
    }
    CodText sql = {};
    if (readStatementToBuf(ctx, IMP_STMT_INDEX, &sql) != 0 ||
        (sharded == 0 && space[0] != '\0' && getSpaceOfObject(&sql, IMP_SQL_BUF_SIZE - 1, space, COD_FALSE) != 0) ||
        (partitioned != 0 && getPartDefs(ctx, &sql) != 0) || checkAssembled(ctx, IMP_STMT_INDEX, &sql) != 0) {
        return -1;
    }
    return runBuf(ctx, &sql);
}

CodResult importConstraint(ImpContext* ctx)
{
    CodChar table[DUMP_NAME_SIZE];
    CodChar space[DUMP_NAME_SIZE];
    CodText text = {};
    if (readName(ctx, table) != 0 || readName(ctx, space) != 0) {
        return -1;
    }
    if (skipsTableObject(ctx, table)) {
        return skipObject(ctx);
    }
    return readStatement(ctx, IMP_STMT_ALTER_TABLE, &text) != 0 ? -1 : ctx->callback->execSql(ctx, text.str);
}

CodResult importTrigger(ImpContext* ctx)
{
    if (ctx->mode == IMP_MODE_TABLES || ctx->dataOnly) {
        return skipObject(ctx);
    }
    CodChar owner[DUMP_NAME_SIZE];
    CodChar table[DUMP_NAME_SIZE];
    if (readName(ctx, owner) != 0 || readName(ctx, table) != 0) {
        return -1;
    }
    if (!ctx->ignore && findObjNameInErrTbList(ctx->ignoreTables, owner, table)) {
        return skipObject(ctx);
    }
    CodText text = {};
    if (readStatement(ctx, IMP_STMT_TRIGGER, &text) != 0 || ctx->callback->execPlsql(ctx, text.str) != 0) {
        return -1;
    }
    return readStatement(ctx, IMP_STMT_ALTER_TRIGGER, &text) != 0 ? -1 : ctx->callback->execSql(ctx, text.str);
}

// A statement the record may carry, run in the modes given.
CodResult importOne(ImpContext* ctx, ImpStmtKind kind, bool run)
{
    CodText text = {};
    if (readStatement(ctx, kind, &text) != 0) {
        return -1;
    }
    return run ? ctx->callback->execSql(ctx, text.str) : 0;
}

CodResult importUserOrRole(ImpContext* ctx, bool isUser)
{
    CodChar name[DUMP_NAME_SIZE];
    CodChar space[DUMP_NAME_SIZE] = {};
    CodText sql = {};
    if (readName(ctx, name) != 0 || (isUser && readName(ctx, space) != 0) ||
        readStatementToBuf(ctx, isUser ? IMP_STMT_USER : IMP_STMT_ROLE, &sql) != 0) {
        return -1;
    }
    if (isUser) {
        ctx->actors.emplace_back(name);
    }
    if (!fullOrSql(ctx) || ctx->dataOnly) {
        return 0;
    }
    CodBool found = COD_FALSE;
    if ((isUser ? ctx->callback->execCheckUser(ctx, name, &found) : ctx->callback->execCheckRole(ctx, name, &found)) !=
        0) {
        return -1;
    }
    if (found) {
        return 0;
    }
    if (isUser && space[0] != '\0') {
        if (codTextConcatStr(&sql, IMP_SQL_BUF_SIZE - 1, " DEFAULT TABLESPACE ") != 0 ||
            quoteIdent(&sql, IMP_SQL_BUF_SIZE - 1, space) != 0) {
            return -1;
        }
    }
    return runBuf(ctx, &sql);
}

CodResult importGrantRecord(ImpContext* ctx)
{
    CodChar grantor[DUMP_NAME_SIZE];
    CodChar grantee[DUMP_NAME_SIZE];
    CodText text = {};
    if (readName(ctx, grantor) != 0 || readName(ctx, grantee) != 0 || readStatement(ctx, IMP_STMT_GRANT, &text) != 0) {
        return -1;
    }
    return ctx->callback->execGrant(ctx, text.str, grantor, grantee);
}

CodResult importTablePrivs(ImpContext* ctx)
{
    CodChar table[DUMP_NAME_SIZE];
    CodChar second[DUMP_NAME_SIZE];
    if (readName(ctx, table) != 0 || readName(ctx, second) != 0) {
        return -1;
    }
    if (isIgnoredTable(ctx, table) || ctx->dataOnly) {
        return skipObject(ctx);
    }
    return importGrantRecord(ctx);
}

// An owner record the file cuts or spoils, a broken import and a script that cannot be written
// leave nothing the outlines could be shown against: they end the import instead of becoming
// warnings, else a dump cut after its last owner would import as a success.
bool switchFailureEndsImport(const ImpContext* ctx)
{
    CodError code = codGetErrorCode();
    return ctx->impSqlModeCtx.isSqlMode || code == ERR_QAC_INVALID_PUMP_FILE_FORMAT || code == ERR_CMM_COPY_DATA ||
           code == ERR_QAC_IMPORTING_BROKEN;
}

CodResult importOutlines(ImpContext* ctx)
{
    bool run = fullOrSql(ctx) && !ctx->dataOnly;
    CodChar savedOwner[DUMP_NAME_SIZE];
    std::memcpy(savedOwner, ctx->currOwner, DUMP_NAME_SIZE);
    if (impReadUint8Specified(&ctx->stream, DUMP_TAG_OWNER) != 0) {
        return -1;
    }
    CodResult switched = 0;
    if (run) {
        switched = ctx->callback->execSwitchOwner(ctx);
        if (switched != 0 && switchFailureEndsImport(ctx)) {
            return -1;
        }
    } else {
        CodChar owner[DUMP_NAME_SIZE];
        if (readName(ctx, owner) != 0) {
            return -1;
        }
    }
    CodResult rc = 0;
    for (;;) {
        CodBool found = COD_FALSE;
        CodText text = {};
        if (impTryReadUint8Specified(&ctx->stream, DUMP_TAG_STATEMENT, &found) != 0) {
            rc = -1;
            break;
        }
        if (!found) {
            break;
        }
        if (readText(ctx, IMP_STMT_OUTLINE, &text) != 0) {
            rc = -1;
            break;
        }
        if (!run) {
            continue;
        }
        if (switched != 0) {
            // The group's owner could not be switched to: its outlines are shown, never run.
            if (ctx->pump != nullptr) {
                ctx->pump->termWithWarning = COD_TRUE;
                pumpShowWarning(ctx->pump, static_cast<CodUint32>(codGetErrorCode()), codGetLastErrorMsg(), text.str);
            }
        } else if (ctx->callback->execSql(ctx, text.str) != 0) {
            rc = -1;
            break;
        }
    }
    if (switched != 0 && rc == 0) {
        codCleanError();
    }
    std::memcpy(ctx->currOwner, savedOwner, DUMP_NAME_SIZE);
    return rc;
}

CodResult importTypeSynonym(ImpContext* ctx)
{
    CodUint32 writerMode = 0;
    if (impReadUint32(&ctx->stream, &writerMode) != 0) {
        return -1;
    }
    bool run = ctx->mode != IMP_MODE_TABLES && ctx->mode != IMP_MODE_SQL &&
               !(writerMode == 1 && ctx->mode == IMP_MODE_FULL) && !ctx->dataOnly;
    return importOne(ctx, IMP_STMT_PUBLIC_SYNONYM, run);
}

CodResult importAccessConstraint(ImpContext* ctx)
{
    CodChar table[DUMP_NAME_SIZE];
    CodChar space[DUMP_NAME_SIZE];
    CodChar name[DUMP_NAME_SIZE];
    CodUint8 flag = 0;
    if (readName(ctx, table) != 0 || readName(ctx, space) != 0 || readName(ctx, name) != 0 ||
        impReadUint8(&ctx->stream, &flag) != 0) {
        return -1;
    }
    if (skipsTableObject(ctx, table)) {
        return skipObject(ctx);
    }
    CodText sql = {};
    if (readStatementToBuf(ctx, IMP_STMT_ACCESS_CONSTRAINT, &sql) != 0 ||
        (flag == 0 && getSpaceOfObject(&sql, IMP_SQL_BUF_SIZE - 1, space, COD_FALSE) != 0)) {
        return -1;
    }
    return runBuf(ctx, &sql);
}

CodResult importLbacTablePolicy(ImpContext* ctx)
{
    CodChar table[DUMP_NAME_SIZE];
    if (readName(ctx, table) != 0) {
        return -1;
    }
    if (isIgnoredTable(ctx, table) || ctx->dataOnly) {
        return skipObject(ctx);
    }
    return importOne(ctx, IMP_STMT_LBAC_CALL, true);
}

// The size entries of the next objects: the first of them gets id 0.
CodResult importSizeArray(ImpContext* ctx)
{
    CodUint8* block = nullptr;
    if (impReadData(&ctx->stream, DUMP_SIZE_INDEX_BYTES, &block) != 0) {
        return -1;
    }
    std::memcpy(ctx->sizeArray, block, DUMP_SIZE_INDEX_BYTES);
    ctx->objectId = 0xFFFFFFFFu;
    return 0;
}

// Grants of system privileges and roles, audit policies, SQL maps, profiles, changes of the
// database's own users and label-security calls: a whole file's, never a user's or a table's.
CodResult importPolicy(ImpContext* ctx, ImpStmtKind kind)
{
    bool run = ctx->mode != IMP_MODE_USERS && ctx->mode != IMP_MODE_TABLES && !ctx->dataOnly;
    return importOne(ctx, kind, run);
}

CodResult importRecord(ImpContext* ctx, CodUint8 tag)
{
    bool notTables = ctx->mode != IMP_MODE_TABLES && !ctx->dataOnly;
    switch (tag) {
        case DUMP_TAG_SIZE_INDEX:
            return importSizeArray(ctx);
        case DUMP_TAG_TABLE:
            return importTable(ctx);
        case DUMP_TAG_STATEMENT:
            // Between records stand only views' comments and triggers' alterations: the table
            // mode takes neither the views nor the triggers, so their statements would fail or
            // change a same-named object of the schema.
            return importSQL(ctx, ctx->mode != IMP_MODE_TABLES);
        case DUMP_TAG_OWNER:
            return ctx->callback->execSwitchOwner(ctx);
        case DUMP_TAG_TABLESPACES:
            return ctx->callback->execCheckSpace(ctx);
        case DUMP_TAG_INDEX:
            return importIndex(ctx);
        case DUMP_TAG_CONSTRAINT:
            return importConstraint(ctx);
        case DUMP_TAG_TRIGGER:
            return importTrigger(ctx);
        case DUMP_TAG_VIEW_SEQ_SYN:
            if (!notTables) {
                return skipObject(ctx);
            }
            return importOne(ctx, IMP_STMT_VIEW_SEQ_SYN, true) != 0 ? -1 : tryImportSQL(ctx);
        case DUMP_TAG_USER:
            return importUserOrRole(ctx, true);
        case DUMP_TAG_ROLE:
            return importUserOrRole(ctx, false);
        case DUMP_TAG_SYS_PRIV:
        case DUMP_TAG_ROLE_GRANT:
            return importPolicy(ctx, IMP_STMT_GRANT);
        case DUMP_TAG_AUDIT_POLICY:
            return importPolicy(ctx, IMP_STMT_AUDIT_POLICY);
        case DUMP_TAG_SQL_MAP:
            return importPolicy(ctx, IMP_STMT_SQL_MAP);
        case DUMP_TAG_PROFILE:
            return importPolicy(ctx, IMP_STMT_PROFILE);
        case DUMP_TAG_ALTER_SYS_USER:
            return importPolicy(ctx, IMP_STMT_ALTER_USER);
        case DUMP_TAG_LBAC_CALL:
            return importPolicy(ctx, IMP_STMT_LBAC_CALL);
        case DUMP_TAG_TABLE_PRIV:
            return importTablePrivs(ctx);
        case DUMP_TAG_OBJECT_PRIV:
            return notTables ? importGrantRecord(ctx) : skipObject(ctx);
        case DUMP_TAG_OUTLINE:
            return importOutlines(ctx);
        case DUMP_TAG_STORED_OBJECT: {
            if (!notTables) {
                return skipObject(ctx);
            }
            CodText text = {};
            return readStatement(ctx, IMP_STMT_STORED_OBJECT, &text) != 0 ? -1 : ctx->callback->execPlsql(ctx, text.str);
        }
        case DUMP_TAG_TYPE_SYNONYM:
            return importTypeSynonym(ctx);
        case DUMP_TAG_ACCESS_CONSTRAINT:
            return importAccessConstraint(ctx);
        case DUMP_TAG_DBLINK: {
            bool run = fullOrSql(ctx) || (ctx->mode == IMP_MODE_USERS && findObjNameInList(ctx->users, ctx->currOwner));
            return importOne(ctx, IMP_STMT_DBLINK, run);
        }
        case DUMP_TAG_LBAC_TABLE_POLICY:
            return importLbacTablePolicy(ctx);
        default:
            COD_RAISE(ERR_QAC_INVALID_PUMP_FILE_FORMAT, "invalid file format, %s", "unknown section tag");
            return -1;
    }
}

}  // namespace

CodResult importFile(ImpContext* ctx)
{
    for (;;) {
        CodUint8 tag = 0;
        CodBool isEof = COD_FALSE;
        if (impTryReadUint8(&ctx->stream, &tag, &isEof) != 0) {
            return -1;
        }
        if (isEof) {
            return 0;
        }
        if (dumpTagIsObject(tag)) {
            ctx->objectId++;
            ctx->objectOffset = impStreamPosition(&ctx->stream);
        }
        if (importRecord(ctx, tag) != 0) {
            return -1;
        }
    }
}
