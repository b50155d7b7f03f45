/*
 * exp_other.cpp
 *    Sequences, synonyms, database links, scheduler jobs, materialized views and the object
 *    privileges of views and types. Values that the statements carry bare (numbers, link names,
 *    flags) are checked to be what they claim, the others are written quoted.
 */
#include <strings.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "exp_query_internal.h"
#include "exp_table_internal.h"
#include "exp_text_internal.h"

namespace {

// Turns dictionary rows into records of the dump, each holding a statement the import can run. A
// record starts with exportObjectBegin, goes on with DUMP_TAG_STATEMENT and the statement text,
// and closes with one zero byte. Sequences, synonyms and database links are fetched row by row
// with SQL from the caller, while jobs and materialized views are looked up one object at a time
// and report through written whether a record came out. Object privileges pass through the object
// manager first. The query functions share hStmt1, so two of them cannot have a query open at
// once.
constexpr CodUint32 kName = DUMP_NAME_SIZE;

// Looks at the text character by character and raises an error at the first one that is neither a
// digit nor one of + - . e E. So 9999 and 1E+27 pass, while a blank or a semicolon fails. The
// value stays text throughout, so a bound with more digits than a 64-bit integer holds reaches the
// dump unrounded.
CodResult checkNumber(const CodChar* value)
{
    for (const CodChar* p = value; *p != '\0'; ++p) {
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // above 127 may be.
        if (!std::isdigit(static_cast<unsigned char>(*p)) && std::strchr("+-.eE", *p) == nullptr) {
            COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "a sequence value is not a number");
            return -1;
        }
    }
    return 0;
}

}  // namespace

// The caller's query must return its columns in the order of the bindings below, since text() and
// integer() take no position. The callback then reads the current row straight from these local
// buffers, which the next fetch overwrites.
CodResult doExportSequences(ExpContext* ctx, const CodChar* sql)
{
    exportRecordProgress(ctx, "  Exporting %s...", "sequences");
    CodChar owner[kName] = {0};
    CodChar name[kName] = {0};
    CodChar minValue[40] = {0};
    CodChar maxValue[40] = {0};
    CodChar incrementBy[40] = {0};
    CodInt32 isCycle = 0;
    CodInt32 isOrder = 0;
    CodChar cacheSize[40] = {0};
    CodChar lastNumber[40] = {0};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(owner, kName, "owner");
    q.text(name, kName, "sequence name");
    q.text(minValue, sizeof(minValue), "min value");
    q.text(maxValue, sizeof(maxValue), "max value");
    q.text(incrementBy, sizeof(incrementBy), "increment");
    q.integer(&isCycle, 0);
    q.integer(&isOrder, 0);
    q.text(cacheSize, sizeof(cacheSize), "cache size");
    q.text(lastNumber, sizeof(lastNumber), "last number");
    if (q.open(sql, {}) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    return expFetchEach(q, [&] {
        // All five values are checked before exportObjectBegin, so a rejected one leaves no
        // half-written record in the stream. They go into the statement without quotes, which is
        // why the check is on them and not on the name.
        for (const CodChar* v : {static_cast<const CodChar*>(minValue), static_cast<const CodChar*>(maxValue),
                                 static_cast<const CodChar*>(incrementBy), static_cast<const CodChar*>(cacheSize),
                                 static_cast<const CodChar*>(lastNumber)}) {
            if (checkNumber(v) != 0) {
                return -1;
            }
        }
        // START WITH takes the last number, not the minimum, so the new sequence goes on from
        // where the dictionary says the old one stands. With minimum 1, maximum 9999, last number
        // 21, increment 1 and cache 20 the text reads MINVALUE 1 MAXVALUE 9999 START WITH 21
        // INCREMENT BY 1 CACHE 20. A cache size of 0 has to become NOCACHE, as the CACHE clause
        // wants a real size. CYCLE and ORDER appear only when their flags are set.
        if (exportObjectBegin(ctx, DUMP_TAG_VIEW_SEQ_SYN, owner) != 0 || expWriteU8(s, DUMP_TAG_STATEMENT) != 0 ||
            expWriteString(s, "CREATE SEQUENCE ") != 0 || expWriteIdent(s, name) != 0 ||
            expWriteFormat(s, " MINVALUE %s MAXVALUE %s START WITH %s INCREMENT BY %s ", minValue, maxValue,
                           lastNumber, incrementBy) != 0 ||
            (std::strcmp(cacheSize, "0") == 0 ? expWriteString(s, "NOCACHE ")
                                               : expWriteFormat(s, "CACHE %s ", cacheSize)) != 0 ||
            (isCycle != 0 && expWriteString(s, "CYCLE ") != 0) || (isOrder != 0 && expWriteString(s, "ORDER ") != 0) ||
            expWriteBytes(s, "", 1) != 0) {
            return -1;
        }
        // The record is ended and counted only after its zero byte is written, so a failed row
        // does not show up in the summary.
        exportObjectEnd(ctx);
        ctx->summary.sequenceCount++;
        return 0;
    });
}

// Serves two passes with one query shape: typeDependencies selects the record tag, the progress
// text and whether the mode is stored. Both passes add to the same synonymCount.
CodResult doExportSynonyms(ExpContext* ctx, const CodChar* sql, CodBool typeDependencies)
{
    exportRecordProgress(ctx, "  Exporting %s...", typeDependencies ? "type dependencies synonyms" : "object synonyms");
    CodChar owner[kName] = {0};
    CodChar name[kName] = {0};
    CodChar tableOwner[kName] = {0};
    CodChar tableName[kName] = {0};
    CodChar dbLink[kName] = {0};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(owner, kName, "owner");
    q.text(name, kName, "synonym name");
    q.text(tableOwner, kName, "table owner");
    q.text(tableName, kName, "table name");
    q.text(dbLink, kName, "database link");
    if (q.open(sql, {}) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    return expFetchEach(q, [&] {
        // The link name follows the @ without quotes, so it may hold only what expCheckBare lets
        // through. An empty one means a local target and is not checked.
        if (dbLink[0] != '\0' && expCheckBare(dbLink, "_$#.@", true, "a database link name is not a name") != 0) {
            return -1;
        }
        // The mode the export runs in, as the import reads it from the record.
        auto mode = static_cast<CodUint32>(expChooseMode(ctx->pump));
        // Only the type synonym record carries the mode, as the raw bytes of a 32-bit integer
        // between the record start and the statement tag. Reader and writer must agree on that
        // place. The owner PUBLIC is no schema to create in, so it changes the verb to CREATE
        // PUBLIC SYNONYM.
        if (exportObjectBegin(ctx, typeDependencies ? DUMP_TAG_TYPE_SYNONYM : DUMP_TAG_VIEW_SEQ_SYN, owner) != 0 ||
            (typeDependencies && expWriteBytes(s, &mode, sizeof(mode)) != 0) || expWriteU8(s, DUMP_TAG_STATEMENT) != 0 ||
            expWriteString(s, std::strcmp(owner, "PUBLIC") == 0 ? "CREATE PUBLIC SYNONYM " : "CREATE SYNONYM ") != 0 ||
            expWriteIdent(s, name) != 0 || expWriteString(s, " FOR ") != 0) {
            return -1;
        }
        // Without a link the owner is written only when it differs from the synonym's: a synonym
        // of A for A.T ends in FOR "T", one for B.T in FOR "B"."T". A public synonym therefore
        // names the owner of its target. With a link the name is resolved in the remote database,
        // so a known owner is written even when it equals the local one.
        bool qualified = dbLink[0] != '\0' ? tableOwner[0] != '\0' : std::strcmp(tableOwner, owner) != 0;
        if ((qualified && (expWriteIdent(s, tableOwner) != 0 || expWriteString(s, ".") != 0)) ||
            expWriteIdent(s, tableName) != 0 || (dbLink[0] != '\0' && expWriteFormat(s, "@%s", dbLink) != 0) ||
            expWriteBytes(s, "", 1) != 0) {
            return -1;
        }
        exportObjectEnd(ctx);
        ctx->summary.synonymCount++;
        return 0;
    });
}

// Builds the statement from optional clauses: CONNECT TO, IDENTIFIED BY VALUES and USING are each
// left out when their column is empty. A link with only a host thus comes out as its name followed
// by USING and the quoted host.
CodResult doExportDblinks(ExpContext* ctx, const CodChar* sql)
{
    exportRecordProgress(ctx, "  Exporting %s...", "database links");
    CodChar owner[kName] = {0};
    CodChar name[kName] = {0};
    CodChar user[kName] = {0};
    CodChar password[264] = {0};
    CodChar host[256] = {0};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(owner, kName, "owner");
    q.text(name, kName, "database link name");
    q.text(user, kName, "user name");
    q.text(password, sizeof(password), "password");
    q.text(host, sizeof(host), "host");
    if (q.open(sql, {}) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    return expFetchEach(q, [&] {
        // Each optional part ends with its own blank, so any combination of them joins up without
        // a separator rule. The host is a string literal, whereas the user name is an identifier.
        if (exportObjectBegin(ctx, DUMP_TAG_DBLINK, owner) != 0 || expWriteU8(s, DUMP_TAG_STATEMENT) != 0 ||
            expWriteString(s, std::strcmp(owner, "PUBLIC") == 0 ? "CREATE PUBLIC DATABASE LINK "
                                                                 : "CREATE DATABASE LINK ") != 0 ||
            expWriteIdent(s, name) != 0 || expWriteString(s, " ") != 0 ||
            (user[0] != '\0' &&
             (expWriteString(s, "CONNECT TO ") != 0 || expWriteIdent(s, user) != 0 || expWriteString(s, " ") != 0)) ||
            (password[0] != '\0' && (expWriteString(s, "IDENTIFIED BY VALUES ") != 0 ||
                                     expWriteIdent(s, password) != 0 || expWriteString(s, " ") != 0)) ||
            (host[0] != '\0' &&
             (expWriteString(s, "USING ") != 0 || expWriteLiteral(s, host) != 0 || expWriteString(s, " ") != 0)) ||
            expWriteBytes(s, "", 1) != 0) {
            return -1;
        }
        exportObjectEnd(ctx);
        ctx->summary.dblinkCount++;
        return 0;
    });
}

// Looks the job up again by name and writes it as a call of dbms_scheduler.create_job. It does not
// call exportObjectEnd itself; written tells the caller whether a complete record is in the
// stream.
CodResult doExportJob(ExpContext* ctx, ExpObject* job, CodBool* written)
{
    *written = COD_FALSE;
    CodChar jobName[kName] = {0};
    CodChar jobType[kName] = {0};
    // The long texts live on the heap, which keeps about 12 KB off the stack. The sizes given to
    // text() below must stay equal to these.
    std::vector<CodChar> action(4000);
    CodInt32 numArgs = 0;
    CodChar startTime[64] = {0};
    std::vector<CodChar> repeat(4000);
    CodChar endTime[64] = {0};
    CodChar enable[8] = {0};
    CodChar autoDrop[8] = {0};
    std::vector<CodChar> comments(4096);
    ExpQuery q(ctx->pump->hStmt1);
    q.text(jobName, kName, "job name");
    q.text(jobType, kName, "job type");
    q.text(action.data(), 4000, "job action");
    q.integer(&numArgs, 0);
    q.text(startTime, sizeof(startTime), "start date");
    q.text(repeat.data(), 4000, "repeat interval");
    q.text(endTime, sizeof(endTime), "end date");
    q.text(enable, sizeof(enable), "enabled");
    q.text(autoDrop, sizeof(autoDrop), "auto drop");
    q.text(comments.data(), 4096, "comments");
    // The column order is that of the bindings above. Both dates are cast to text so that they fit
    // the character buffers.
    static const CodChar kCols[] = "select job_name, job_type, job_action, number_of_arguments, cast(start_date as "
                                   "varchar(64)), repeat_interval,cast(end_date as varchar(64)), enabled, auto_drop, "
                                   "comments from ";
    std::string sql = kCols;
    CodBool got = COD_FALSE;
    // The user view covers only the connected user's jobs and so needs no owner, while the dba
    // view must bind it to tell equal names apart. Both leave out jobs with MVIEW_CREATE set.
    CodResult rc = ctx->exportOther
                       ? q.open((sql + "dba_scheduler_jobs where job_name = :1 and owner = :2 and MVIEW_CREATE = false")
                                    .c_str(),
                                {job->name, job->owner})
                       : q.open((sql + "user_scheduler_jobs where job_name = :1 and MVIEW_CREATE = false").c_str(),
                                {job->name});
    if (rc != 0 || q.fetch(&got) != 0) {
        return -1;
    }
    // No matching row is not an error: the function succeeds with written still false and nothing
    // in the stream.
    if (!got) {
        return 0;
    }
    // Both flags become bare arguments of the call, so each must be a plain word such as TRUE.
    if (expCheckBare(enable, "", true, "a job flag is not a word") != 0 ||
        expCheckBare(autoDrop, "", true, "a job flag is not a word") != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    // The arguments are positional, so their order is fixed: name, type, action, number of
    // arguments, start, repeat interval, end, job class, enabled, auto drop, comments. The class
    // is always DEFAULT_JOB_CLASS, whatever class the job had.
    if (exportObjectBegin(ctx, DUMP_TAG_STORED_OBJECT, job->owner) != 0 || expWriteU8(s, DUMP_TAG_STATEMENT) != 0 ||
        expWriteString(s, "execute dbms_scheduler.create_job(") != 0 || expWriteLiteral(s, jobName) != 0 ||
        expWriteString(s, ", ") != 0 || expWriteLiteral(s, jobType) != 0 || expWriteString(s, ", ") != 0 ||
        expWriteLiteral(s, action.data()) != 0 || expWriteFormat(s, ", %d, ", numArgs) != 0 ||
        expWriteLiteral(s, startTime) != 0 || expWriteString(s, ", ") != 0 || expWriteLiteral(s, repeat.data()) != 0 ||
        expWriteString(s, ", ") != 0 || expWriteLiteral(s, endTime) != 0 ||
        expWriteFormat(s, ", 'DEFAULT_JOB_CLASS', %s, %s, ", enable, autoDrop) != 0 ||
        expWriteLiteral(s, comments.data()) != 0 || expWriteString(s, ")") != 0 || expWriteBytes(s, "", 1) != 0) {
        return -1;
    }
    *written = COD_TRUE;
    return 0;
}

// Reads one view's definition and writes the CREATE statement clause by clause, with the query
// text coming last from a CLOB. Once the locator is allocated, failures are carried in rc instead
// of returned, so that each path reaches the single qacLobDescFree at the end.
CodResult doExportMView(ExpContext* ctx, ExpObject* view, CodBool* written)
{
    *written = COD_FALSE;
    QacLobLocator* locator = nullptr;
    if (qacLobDescAlloc(ctx->pump->hConn, QAC_SQLT_CLOB, &locator) != 0) {
        guardErrorCode();
        return -1;
    }
    CodInt32 refreshMode = 0;
    CodInt32 refreshMethod = 0;
    std::vector<CodChar> start(4000);
    std::vector<CodChar> next(4000);
    CodInt32 buildMode = 0;
    CodChar space[kName] = {0};
    CodInt32 rewrite = 0;
    ExpQuery q(ctx->pump->hStmt1);
    q.lob(&locator, QAC_SQLT_CLOB);
    q.integer(&refreshMode, 0);
    q.integer(&refreshMethod, 0);
    q.text(start.data(), 4000, "refresh start");
    q.text(next.data(), 4000, "refresh next");
    q.integer(&buildMode, 0);
    q.text(space, kName, "tablespace name");
    q.integer(&rewrite, 0);
    CodBool got = COD_FALSE;
    // The decodes turn keywords into small codes that are read below: refresh mode 0 to 3 for
    // DEMAND, COMMIT, STATEMENT, NEVER, and method 0 to 2 for FORCE, FAST, COMPLETE. Changing a
    // code here means changing the tests there.
    CodResult rc =
        ctx->exportOther
            ? q.open("select query, decode(refresh_mode, 'DEMAND', 0, 'COMMIT', 1, 'STATEMENT', 2, 'NEVER', 3), "
                     "decode(refresh_method, 'FORCE', 0, 'FAST', 1, 'COMPLETE', 2), refresh_start_date, "
                     "refresh_next_date, decode(build_mode, 'DEFERRED', 0, 'IMMEDIATE', 1), tablespace_name, "
                     "decode(REWRITE_ENABLED, 'Y', 1, 0) from dba_mviews, dba_tables where dba_mviews.owner = :1 and "
                     "MVIEW_NAME = :2 and MVIEW_NAME = TABLE_NAME",
                     {view->owner, view->name})
            : q.open("select query, decode(refresh_mode, 'DEMAND', 0, 'COMMIT', 1, 'STATEMENT', 2, 'NEVER', 3), "
                     "decode(refresh_method, 'FORCE', 0, 'FAST', 1, 'COMPLETE', 2), cast(refresh_start_date as "
                     "varchar(32)), refresh_next_date, decode(build_mode, 'DEFERRED', 0, 'IMMEDIATE', 1), "
                     "tablespace_name, decode(REWRITE_ENABLED, 'Y', 1, 0) from user_mviews, user_tables where "
                     "MVIEW_NAME = :1 and MVIEW_NAME = TABLE_NAME",
                     {view->name});
    if (rc == 0) {
        rc = q.fetch(&got);
    }
    if (rc == 0 && got) {
        ExpStream* s = &ctx->stream;
        // Codes 1 and 2 are tested by name and everything else falls to the default, FORCE here
        // and ON DEMAND on the next line. Mode 3 also lands on ON DEMAND, but that text is not
        // used for it.
        const CodChar* method = refreshMethod == 1 ? " FAST " : refreshMethod == 2 ? " COMPLETE " : " FORCE ";
        const CodChar* on = refreshMode == 1 ? " ON COMMIT " : refreshMode == 2 ? " ON STATEMENT " : " ON DEMAND ";
        rc = (exportObjectBegin(ctx, DUMP_TAG_VIEW_SEQ_SYN, view->owner) != 0 || expWriteU8(s, DUMP_TAG_STATEMENT) != 0)
                 ? -1
                 : 0;
        // A statement the import cannot read back whole would make it refuse the entire dump.
        const CodInt64 statement = expStreamPosition(s);
        // The position was taken after the tag, so the size check covers the statement text alone
        // and not the record's header.
        rc = (rc != 0 || expWriteString(s, "CREATE MATERIALIZED VIEW ") != 0 || expWriteIdent(s, view->name) != 0 ||
              exportViewColumns(ctx, view, view->owner) != 0 ||
              // As for tables: no tablespace name, no clause (TABLESPACE "" would be refused).
              (space[0] != '\0' && (expWriteString(s, " TABLESPACE  ") != 0 || expWriteIdent(s, space) != 0)) ||
              expWriteString(s, buildMode == 1 ? " BUILD IMMEDIATE " : " BUILD DEFERRED ") != 0)
                 ? -1
                 : 0;
        // NEVER REFRESH stands alone: mode, method, START WITH and NEXT apply only to a view that
        // is refreshed.
        if (rc == 0 && refreshMode == 3) {
            rc = expWriteString(s, " NEVER REFRESH ");
        } else if (rc == 0) {
            rc = (expWriteString(s, " REFRESH ") != 0 || expWriteString(s, on) != 0 || expWriteString(s, method) != 0 ||
                  (start[0] != '\0' && expWriteFormat(s, " START WITH %s", start.data()) != 0) ||
                  (next[0] != '\0' && expWriteFormat(s, " NEXT %s", next.data()) != 0))
                     ? -1
                     : 0;
        }
        if (rc == 0) {
            // The size can be checked only once the query has been copied from the CLOB, as its
            // length is part of the statement. The zero byte follows the check, so a statement
            // that fails it is never closed.
            rc = (expWriteString(s, rewrite != 0 ? " ENABLE " : " DISABLE ") != 0 ||
                  expWriteString(s, " QUERY REWRITE  AS ") != 0 || exportLobString(ctx, locator) != 0 ||
                  expCheckStatementSize(ctx, statement, view->name) != 0 || expWriteBytes(s, "", 1) != 0)
                     ? -1
                     : 0;
        }
        *written = rc == 0;
    }
    (void)qacLobDescFree(locator, QAC_SQLT_CLOB);
    return rc;
}

// Loads the grants on one object into the manager and writes one GRANT record for each. typeText
// must be the type as the privilege view spells it, since it is compared with the type column.
CodResult exportObjectObjPrivs(ExpContext* ctx, ExpObject* object, const CodChar* typeText)
{
    ExpObjectManager* mngr = &ctx->objMngr;
    std::string sql = std::string("select grantor, grantee, privilege, owner, table_name, decode(grantable, 'Y', 1, 0) "
                                  "from ") +
                      (ctx->exportOther ? "dba_tab_privs" : "all_tab_privs") +
                      " where owner = :1 and table_name = :2 and type = :3 order by grantee, owner, table_name, "
                      "privilege";
    if (expLoadPrivileges(ctx, sql.c_str(), {object->owner, object->name, typeText}) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    // The grants are written in the order the manager hands them out, which matters because a
    // grantor must hold a privilege before passing it on.
    for (CodUint32 i = 0; i < expObjectPrivCount(mngr); ++i) {
        ExpObjPrivs* p = expObjectPrivGet(mngr, i);
        // Grantor and grantee stand as separate strings ahead of the statement tag, because the
        // GRANT text itself does not say who grants. WITH GRANT OPTION is added when the decoded
        // grantable flag is 1.
        if (exportObjectBegin(ctx, DUMP_TAG_OBJECT_PRIV, object->owner) != 0 || expWriteStr(s, p->grantor) != 0 ||
            expWriteStr(s, p->grantee) != 0 || expWriteU8(s, DUMP_TAG_STATEMENT) != 0 ||
            expWriteFormat(s, "GRANT %s ON ", p->privilege) != 0 || expWriteIdent(s, object->owner) != 0 ||
            expWriteString(s, ".") != 0 || expWriteIdent(s, object->name) != 0 || expWriteString(s, " TO ") != 0 ||
            expWriteIdent(s, p->grantee) != 0 || (p->grantOption != 0 && expWriteString(s, " WITH GRANT OPTION") != 0) ||
            expWriteBytes(s, "", 1) != 0) {
            return -1;
        }
        exportObjectEnd(ctx);
    }
    return 0;
}
