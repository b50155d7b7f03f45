/*
 * exp_run.cpp
 *    One export run: execution environments and their connections, the session formats, the query
 *    or the tables on one thread or on a pool of consumers, the run's total time.
 */
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <new>
#include <string>

#include "adr/oxi_log.h"
#include "adr/oxi_log_base.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "io/oxi_file.h"
#include "string/oxi_string.h"
#include "rowdump_internal.h"

namespace {

constexpr CodUint32 kConsumerStack = 262144;
// Counted in bytes. initZuvEnv cuts a longer session format to this length and sizes its
// conversion buffer from it.
constexpr CodUint32 kFormatMax = 136;
// A table name holds up to 67 bytes, as the threaded path's tasks do; a longer one is refused.
constexpr CodUint32 kTableNameMax = EXP_NAME_SIZE - 1;
// Room for the statement exportTable builds: with an owner and a table of 67 bytes each it takes
// 14 + 67 + 1 + 67 = 149 bytes.
constexpr CodUint32 kSqlMax = 255;
constexpr QacEnvAttr kAttrCharsetName = static_cast<QacEnvAttr>(61);
constexpr const CodChar kClientDriver[] = "EXP_IMP";

// The next name of a comma list, trimmed and whole; false at the end.
CodBool nextListName(const CodChar** cursor, std::string* out)
{
    const CodChar* p = *cursor;
    // A null cursor means that the list was not given or that its last piece has been handed out,
    // so a null list gives no names at all.
    if (p == nullptr) {
        return COD_FALSE;
    }
    const CodChar* comma = strchr(p, ',');
    // Without a further comma the piece runs to the end of the text, and the cursor then becomes
    // null. The list " a ,b" gives "a", then "b", then false.
    const CodChar* end = comma == nullptr ? p + strlen(p) : comma;
    while (p < end && oxiIsTrimChar(static_cast<CodUint8>(*p))) {
        p++;
    }
    while (end > p && oxiIsTrimChar(static_cast<CodUint8>(end[-1]))) {
        end--;
    }
    // An empty piece is still returned as a name: "a,,b" gives "a", "" and "b", and an empty list
    // gives one empty name. exportTable refuses such a name through tableFileNameValid.
    out->assign(p, static_cast<size_t>(end - p));
    *cursor = comma == nullptr ? nullptr : comma + 1;
    return COD_TRUE;
}

// A name longer than a table name can be fails by itself: cut, it would name another table and
// replace, then remove, the file of that other name.
CodBool tableNameFits(const CodChar* owner, const std::string& name)
{
    if (name.size() <= kTableNameMax) {
        return COD_TRUE;
    }
    rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid parameter value '%s'", name.c_str());
    expReportTable(owner, name.c_str(), COD_FALSE);
    return COD_FALSE;
}

// Null when no path was given; getFileName then uses the file name alone, without a directory in
// front.
const CodChar* pathParam(const RowDumpParam* params)
{
    return expParamGiven(params, EXP_PATH) ? expParamText(params, EXP_PATH) : nullptr;
}

// Records the error itself, unlike connectExecEnv. A handle allocated before the failure stays in
// execEnv, so the caller passes it to freeConnection.
CodResult allocEnvHandle(RowDumpExecEnv* execEnv)
{
    if (qacAllocHandle(QAC_HANDLE_ENV, nullptr, &execEnv->hEnv) != 0 ||
        qacSetEnvAttr(execEnv->hEnv, QAC_ATTR_CLIENT_DRIVER, const_cast<CodChar*>(kClientDriver),
                      static_cast<QacInt32>(strlen(kClientDriver))) != 0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
        return -1;
    }
    return 0;
}

// From the connection handle up to the statement handle.
CodResult connectExecEnv(RowDumpExecEnv* execEnv)
{
    const RowDumpParam* params = execEnv->params;
    const CodChar* host = expParamText(params, EXP_HOST);
    const CodChar* user = expParamText(params, EXP_USER);
    const CodChar* password = expParamText(params, EXP_PASSWORD);
    // The chain stops at the first failure and leaves the handles made so far in execEnv for
    // freeConnection. Nothing is reported here because the callers differ: runSingle fails the
    // run, while runThreaded can go on with the workers that did connect.
    if (qacAllocHandle(QAC_HANDLE_DBC, execEnv->hEnv, &execEnv->hConn) != 0 ||
        qacSetServerCompatVector(execEnv->hConn, "ZORVEL") != 0 ||
        qacConnect(execEnv->hConn, host, static_cast<CodInt16>(strlen(host)), user,
                   static_cast<CodInt16>(strlen(user)), password, static_cast<CodInt16>(strlen(password))) != 0 ||
        qacAllocHandle(QAC_HANDLE_STMT, execEnv->hConn, &execEnv->hStmt) != 0) {
        return -1;
    }
    return 0;
}

// Frees in the reverse order of creation: statement, connection, environment. Each handle is set
// to null once freed, so releaseExecEnv can call this again after an error path already has, and a
// half-made set of handles is accepted too.
void freeConnection(RowDumpExecEnv* execEnv)
{
    if (execEnv->hStmt != nullptr) {
        qacFreeHandle(QAC_HANDLE_STMT, execEnv->hStmt);
        execEnv->hStmt = nullptr;
    }
    if (execEnv->hConn != nullptr) {
        qacDisconnect(execEnv->hConn);
        qacFreeHandle(QAC_HANDLE_DBC, execEnv->hConn);
        execEnv->hConn = nullptr;
    }
    if (execEnv->hEnv != nullptr) {
        qacFreeHandle(QAC_HANDLE_ENV, execEnv->hEnv);
        execEnv->hEnv = nullptr;
    }
}

// On failure *out may already point to a partly built environment, which rowDumpExcute releases at
// the end. The task manager pointer is copied here, so runThreaded has to set up the manager
// before it calls this.
CodResult makeExecEnv(RowDumpEnv* env, RowDumpExecEnv** out)
{
    if (expCreateSingleExecEnv(out, env->mem) != 0) {
        return -1;
    }
    (*out)->expEnv = env;
    (*out)->params = env->params;
    (*out)->taskManager = env->taskManager;
    return 0;
}

// Runs everything on the calling thread, with one connection and one writer thread. The early
// returns leave the environment as it is, since rowDumpExcute releases env->execEnv whatever the
// result.
CodResult runSingle(RowDumpEnv* env)
{
    if (makeExecEnv(env, &env->execEnv) != 0) {
        return -1;
    }
    RowDumpExecEnv* execEnv = env->execEnv;
    if (allocEnvHandle(execEnv) != 0) {
        freeConnection(execEnv);
        return -1;
    }
    if (initRunlog(env) != 0) {
        return -1;
    }
    if (connectExecEnv(execEnv) != 0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
        freeConnection(execEnv);
        return -1;
    }
    if (initZuvEnv(execEnv) != 0) {
        return -1;
    }
    ExpStream* stream = &execEnv->expContext->stream;
    // The writer has to run before the export starts: once a stream part is full,
    // rowDumpStreamAppend waits for the writer to switch parts. The call returns with the stream
    // already in EXP_WORKING.
    if (rowDumpStreamFlushStart(&env->threadManager, stream) != 0) {
        return -1;
    }
    CodResult r = execExport(execEnv);
    rowDumpStreamFlushStop(stream);
    return r;
}

// Turns the table list into tasks. It runs before any consumer starts, so the duplicate check sees
// every name queued so far; with consumers already popping, a repeated name could have left the
// queue and be exported twice.
CodResult queueTables(RowDumpEnv* env)
{
    const CodChar* owner = expParamText(env->params, EXP_OWNER);
    // Checked before the strcpy into probe.owner below. One owner serves all tables, so a bad one
    // fails the whole run, whereas a bad table name fails only that table.
    if (strlen(owner) >= EXP_NAME_SIZE) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "the owner name is too long");
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    const CodChar* cursor = expParamText(env->params, EXP_TABLE);
    RowDumpTask probe;
    std::string name;
    while (nextListName(&cursor, &name)) {
        if (!tableNameFits(owner, name)) {
            env->anyTableFailed.store(COD_TRUE);
            continue;
        }
        // The copy includes the terminator: tableNameFits has limited the name to EXP_NAME_SIZE -
        // 1 bytes, so it fills the field at most.
        memcpy(probe.table, name.c_str(), name.size() + 1);
        strcpy(probe.owner, owner);
        RowDumpTaskQueue* queue = &env->taskManager->expQueue;
        // The task is built on the stack first, so a repeated name costs no allocation from
        // env->mem.
        if (expFindTaskQueue(queue, &probe)) {
            continue;
        }
        CodPointer p = nullptr;
        if (rowDumpAllocMem(env->mem, sizeof(RowDumpTask), &p) != 0) {
            return -1;
        }
        auto* task = static_cast<RowDumpTask*>(p);
        *task = probe;
        rowDumpTaskQueuePush(queue, task);
    }
    return 0;
}

// Works in phases: build all environments, connect the workers one by one, fill the queue, start
// the threads, let them go together, wait, stop. A return of 0 means that the run took place;
// failed tables show only in anyTableFailed.
CodResult runThreaded(RowDumpEnv* env, CodUint32 count)
{
    if (rowDumpTaskManagerInit(&env->taskManager, env->mem) != 0) {
        return -1;
    }
    CodPointer p = nullptr;
    if (rowDumpAllocMem(env->mem, sizeof(RowDumpWorker) * count, &p) != 0) {
        return -1;
    }
    env->workers = static_cast<RowDumpWorker*>(p);
    for (CodUint32 i = 0; i < count; i++) {
        // The memory comes raw from the allocator, so each worker is constructed in place before
        // its thread and status are used.
        new (&env->workers[i]) RowDumpWorker();
        codInitThread(&env->threadManager, &env->workers[i].thread, expTablesConsumerProc, kConsumerStack,
                      &env->workers[i], "EXPORT CONSUMER");
        if (makeExecEnv(env, &env->workers[i].execEnv) != 0) {
            return -1;
        }
    }
    if (initRunlog(env) != 0) {
        return -1;
    }
    CodUint32 connected = 0;
    for (; connected < count; connected++) {
        RowDumpExecEnv* execEnv = env->workers[connected].execEnv;
        env->workerCount = static_cast<CodUint16>(connected + 1);
        if (allocEnvHandle(execEnv) != 0) {
            freeConnection(execEnv);
            return -1;
        }
        if (connectExecEnv(execEnv) != 0) {
            // The first connection is essential: without it there is nobody to export, so the run
            // fails. The error left by the attempt is cleared and replaced by one plain message.
            if (connected == 0) {
                codCleanCurError();
                rowDumpError(EXP_INIT_CONNECTION, "failed to connect to server");
                freeConnection(execEnv);
                return -1;
            }
            // Later workers are a bonus: the ones connected so far export every table.
            codCleanCurError();
            freeConnection(execEnv);
            break;
        }
        if (initZuvEnv(execEnv) != 0) {
            return -1;
        }
    }
    // From here only connected workers count. If 8 were asked for and the third could not connect,
    // connected is 2 and two consumers share the queue.
    env->workerCount = static_cast<CodUint16>(connected);
    if (queueTables(env) != 0) {
        return -1;
    }
    CodUint32 started = 0;
    for (; started < connected; started++) {
        RowDumpWorker* worker = &env->workers[started];
        if (codStartThread(&worker->thread) != 0) {
            rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
            break;
        }
        // Each consumer has its own stream and so its own writer. If the writer cannot start, the
        // consumer just started is stopped again and not counted in started, and the run goes on
        // with the earlier pairs.
        if (rowDumpStreamFlushStart(&env->threadManager, &worker->execEnv->expContext->stream) != 0) {
            codStopThread(&worker->thread);
            break;
        }
    }
    env->workerCount = static_cast<CodUint16>(started);
    if (started == 0) {
        return -1;
    }
    struct timespec ms = {0, 1000000};
    for (CodUint32 i = 0; i < started; i++) {
        // Waits, looking every 1 ms, until all started consumers have reported EXP_STARTED.
        // Storing EXP_WORKING before that could be overwritten by a consumer that reports its
        // start late.
        while (env->workers[i].status.load(std::memory_order_acquire) != EXP_STARTED) {
            nanosleep(&ms, nullptr);
        }
    }
    for (CodUint32 i = 0; i < started; i++) {
        env->workers[i].status.store(EXP_WORKING, std::memory_order_release);
    }
    expWaitComplete(env);
    for (CodUint32 i = 0; i < started; i++) {
        // The consumer is stopped before its writer. In the other order, a consumer waiting in
        // rowDumpStreamAppend for a full part to be emptied would have nobody left to empty it.
        codStopThread(&env->workers[i].thread);
        rowDumpStreamFlushStop(&env->workers[i].execEnv->expContext->stream);
    }
    // When every consumer stopped on a failed table, the tables still queued were never exported:
    // each is named as failed, so that no table asked for passes without a line.
    for (RowDumpTask* task = rowDumpTaskQueuePop(&env->taskManager->expQueue); task != nullptr;
         task = rowDumpTaskQueuePop(&env->taskManager->expQueue)) {
        expReportTable(task->owner, task->table, COD_FALSE);
        env->anyTableFailed.store(COD_TRUE);
    }
    return 0;
}

// A table's name is also its file's name: it must stay inside the FILE directory.
CodBool tableFileNameValid(const CodChar* table)
{
    // Refusing a leading dot rules out "." and ".." as well as names such as ".x"; a dot further
    // on, as in "a.b", is accepted.
    return table[0] != '\0' && table[0] != '.' && strchr(table, '/') == nullptr;
}

}  // namespace

// Joins dir and name into out, which must hold EXP_FILE_NAME_SIZE bytes. The length is checked
// before anything is copied, so out is not written when a name is too long.
CodResult getFileName(const CodChar* dir, const CodChar* name, CodChar* out)
{
    size_t n = strlen(name);
    if (n >= EXP_FILE_NAME_SIZE - 1) {
        rowDumpError(EXP_INVALID_FILENAME, "file %s is invalid because %s", name, "filename is too long");
        return -1;
    }
    if (dir == nullptr) {
        memcpy(out, name, n + 1);
        return 0;
    }
    size_t d = strlen(dir);
    // Counts the directory, the slash and the name. The sum may be at most EXP_FILE_NAME_SIZE - 2,
    // which leaves room for the terminator.
    if (d + 1 + n >= EXP_FILE_NAME_SIZE - 1) {
        rowDumpError(EXP_INVALID_FILENAME, "file %s is invalid because %s", name, "filename with home is too long");
        return -1;
    }
    memcpy(out, dir, d);
    out[d] = '/';
    memcpy(out + d + 1, name, n + 1);
    if (standardizeFilePath(out, EXP_FILE_NAME_SIZE) != 0) {
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    return 0;
}

// The structure itself comes from mem, but everything it uses comes from its own execEnv->mem, so
// releaseExecEnv can drop all of that with one rowDumpDestroyMem.
CodResult expCreateSingleExecEnv(RowDumpExecEnv** outExecEnv, ExpMemContext* mem)
{
    CodPointer p = nullptr;
    if (rowDumpAllocMem(mem, sizeof(RowDumpExecEnv), &p) != 0) {
        return -1;
    }
    // The zeroes matter for cleanup: null handles and a null expContext tell freeConnection and
    // releaseExecEnv what was never made.
    memset(p, 0, sizeof(RowDumpExecEnv));
    auto* execEnv = static_cast<RowDumpExecEnv*>(p);
    if (rowDumpCreateMem(&execEnv->mem) != 0) {
        return -1;
    }
    // Made at once so that a later failure finds the memory to release.
    *outExecEnv = execEnv;
    if (rowDumpAllocMemAligned(&execEnv->mem, sizeof(RowDumpContext), &p) != 0) {
        return -1;
    }
    memset(p, 0, sizeof(RowDumpContext));
    // Constructed in place, so no delete will run its destructor; releaseExecEnv calls it
    // explicitly.
    execEnv->expContext = new (p) RowDumpContext();
    RowDumpRowAssist* ra = &execEnv->expContext->rowAssist;
    ra->mem = &execEnv->mem;
    // Must be set before rowDumpCreateStream, which takes the memory for both stream parts from
    // stream->mem.
    execEnv->expContext->stream.mem = &execEnv->mem;
    if (rowDumpCreateStream(&execEnv->expContext->stream, EXP_STREAM_PART_SIZE) != 0 ||
        rowDumpAllocMem(&execEnv->mem, EXP_FETCH_AREA_SIZE, &p) != 0) {
        return -1;
    }
    ra->buf = static_cast<CodChar*>(p);
    ra->bufSize = EXP_FETCH_AREA_SIZE;
    return 0;
}

CodResult initZuvEnv(RowDumpExecEnv* execEnv)
{
    const RowDumpParam* params = execEnv->params;
    // Remembers the character set in force before any change. The format texts are taken to be in
    // it, and the conversion below needs it as the source.
    if (qacGetEnvAttr(execEnv->hEnv, QAC_ATTR_CHARSET_CODE, &execEnv->oriEnvCharset, sizeof(CodUint32), nullptr) !=
        0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
        return -1;
    }
    if (expParamGiven(params, EXP_CHARACTER_SET)) {
        CodChar* name = const_cast<CodChar*>(expParamText(params, EXP_CHARACTER_SET));
        if (qacSetEnvAttr(execEnv->hEnv, kAttrCharsetName, name, static_cast<QacInt32>(strlen(name))) != 0) {
            rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
            return -1;
        }
    }
    CodUint32 now = 0;
    // Read again because setting the character set by name may have changed the code; comparing
    // the two codes decides whether the formats need converting.
    if (qacGetEnvAttr(execEnv->hEnv, QAC_ATTR_CHARSET_CODE, &now, sizeof(now), nullptr) != 0) {
        rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
        return -1;
    }
    struct {
        EnRowDumpParamNum id;
        QacResult (*set)(QacEnv*, CodText*);
    } formats[] = {
        {EXP_DATA_FORMAT, qacSetDataFormat},
        {EXP_TIME_FORMAT, qacSetShortTimeFormat},
        {EXP_TIMESTAMP_FORMAT, qacSetTimeStampFormat},
        {EXP_TIMESTAMP_TZ_FORMAT, qacSetTimeStampTzFormat},
    };
    for (const auto& f : formats) {
        const CodChar* value = expParamText(params, f.id);
        // Allows four output bytes for each input byte: 136 * 4 + 1 = 545.
        CodChar buf[kFormatMax * 4 + 1];
        size_t n = strlen(value);
        // Every format needs a text, since strlen reads it unconditionally. A format of 200 bytes
        // is passed on as its first 136.
        CodText text = {const_cast<CodChar*>(value), static_cast<CodUint32>(n > kFormatMax ? kFormatMax : n), 0};
        if (now != execEnv->oriEnvCharset) {
            CodUint32 len = 0;
            if (codTextConvert(&text, static_cast<CodUint16>(now), buf, sizeof(buf), &len,
                               static_cast<CodUint16>(execEnv->oriEnvCharset)) != 0) {
                rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
                return -1;
            }
            text.str = buf;
            text.len = len;
        }
        if (f.set(static_cast<QacEnv*>(execEnv->hEnv), &text) != 0) {
            rowDumpError(EXP_FROM_ERROR_INFO, nullptr);
            return -1;
        }
    }
    return 0;
}

// Writes one table to a file of the same name. It reports no result line itself; execExport does
// that from the return value.
CodResult exportTable(RowDumpExecEnv* execEnv, const CodChar* owner, const CodChar* table)
{
    // Comes before any path is built or file opened, because rowDumpOpenStream removes an existing
    // file of that name.
    if (!tableFileNameValid(table)) {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid parameter value '%s'", table);
        return -1;
    }
    CodChar sql[kSqlMax + 1];
    snprintf(sql, sizeof(sql), "select * from %s.%s", owner, table);
    CodChar path[EXP_FILE_NAME_SIZE];
    if (getFileName(pathParam(execEnv->params), table, path) != 0) {
        return -1;
    }
    ExpStream* stream = &execEnv->expContext->stream;
    if (rowDumpOpenStream(stream, path) != 0) {
        return -1;
    }
    // Sets the writer going again after the previous table left the stream FINISHED or ERROR. It
    // must follow rowDumpOpenStream, which clears the leftovers of a failed write only while the
    // status is still EXP_ERROR, and which sets the file the writer will write to.
    stream->status.store(EXP_WORKING, std::memory_order_release);
    // A partly written file is removed, so a failed table leaves no file that could pass for a
    // complete one.
    if (doExport(execEnv, sql) != 0) {
        (void)rowDumpRemoveFile(path);
        return -1;
    }
    return 0;
}

// A query takes precedence over the table list, and its failure is the return value. For tables
// the result is 0 even when some fail: the loop carries on with the next name, and anyTableFailed
// brings the failure to rowDumpExcute.
CodResult execExport(RowDumpExecEnv* execEnv)
{
    const RowDumpParam* params = execEnv->params;
    const CodChar* query = expParamText(params, EXP_QUERY);
    if (query != nullptr) {
        size_t n = strlen(query);
        CodPointer p = nullptr;
        if (rowDumpAllocMem(&execEnv->mem, n + 1, &p) != 0) {
            return -1;
        }
        auto* sql = static_cast<CodChar*>(p);
        const CodChar* start = query;
        while (*start == ' ' || *start == '\t' || *start == '\n' || *start == '\r') {
            start++;
        }
        size_t len = strlen(start);
        while (len > 0 && (start[len - 1] == ' ' || start[len - 1] == '\t' || start[len - 1] == '\n' ||
                           start[len - 1] == '\r')) {
            len--;
        }
        // Drops one semicolon only, after the blanks behind it: " select 1; " becomes "select 1",
        // while "select 1;;" keeps its first semicolon.
        if (len > 0 && start[len - 1] == ';') {
            len--;
        }
        memcpy(sql, start, len);
        sql[len] = '\0';
        const CodChar* outName =
            expParamGiven(params, EXP_QUERY_OUT_FILE) ? expParamText(params, EXP_QUERY_OUT_FILE) : "outfile";
        CodChar path[EXP_FILE_NAME_SIZE];
        ExpStream* stream = &execEnv->expContext->stream;
        CodResult r = getFileName(pathParam(params), outName, path);
        CodBool opened = COD_FALSE;
        if (r == 0) {
            r = rowDumpOpenStream(stream, path);
            opened = r == 0;
        }
        if (r == 0) {
            stream->status.store(EXP_WORKING, std::memory_order_release);
            r = doExport(execEnv, sql);
        }
        if (r == 0) {
            printf("[EXPORT] export query sql succeeded\n");
            fflush(stdout);
            COD_LOG(COD_LOG_LEVEL_INFO, 0, "[EXPORT] export query sql succeeded");
            return 0;
        }
        rowDumpCloseStream(stream);
        // Without a successful open, path may be unset or name a file this run did not create, so
        // only an opened file is removed.
        if (opened) {
            (void)rowDumpRemoveFile(path);
        }
        printf("[EXPORT] export query sql failed\n");
        fflush(stdout);
        COD_LOG(COD_LOG_LEVEL_INFO, 0, "[EXPORT] export query sql failed");
        return -1;
    }
    const CodChar* owner = expParamText(params, EXP_OWNER);
    const CodChar* tables = expParamText(params, EXP_TABLE);
    const CodChar* cursor = tables;
    std::string name;
    CodUint32 index = 0;
    while (nextListName(&cursor, &name)) {
        // A name met earlier in the list (case ignored) is exported once.
        const CodChar* before = tables;
        std::string seen;
        CodBool duplicate = COD_FALSE;
        // Walks the list again from its start over the index names already read. For "T1,t1,T2",
        // t1 is compared with T1 and skipped, and T2 is compared with both.
        for (CodUint32 k = 0; k < index && nextListName(&before, &seen); k++) {
            duplicate = duplicate || strcasecmp(seen.c_str(), name.c_str()) == 0;
        }
        // Duplicates are counted too, because index is a position in the list and not a number of
        // exported tables.
        index++;
        if (duplicate) {
            continue;
        }
        if (!tableNameFits(owner, name)) {
            execEnv->expEnv->anyTableFailed.store(COD_TRUE);
            continue;
        }
        CodBool ok = exportTable(execEnv, owner, name.c_str()) == 0;
        expReportTable(owner, name.c_str(), ok);
        if (!ok) {
            execEnv->expEnv->anyTableFailed.store(COD_TRUE);
        }
    }
    return 0;
}

// Accepts null and half-built environments. The context is destroyed before execEnv->mem, because
// it lives in that memory.
void releaseExecEnv(RowDumpExecEnv* execEnv)
{
    if (execEnv == nullptr) {
        return;
    }
    freeConnection(execEnv);
    if (execEnv->expContext != nullptr) {
        execEnv->expContext->~RowDumpContext();
        execEnv->expContext = nullptr;
    }
    rowDumpDestroyMem(&execEnv->mem);
}

// Entry point of a run. After the thread manager is up, both paths come back here whatever their
// result, and the log, environments and threads are released in this one place.
CodInt32 rowDumpExcute(RowDumpEnv* env)
{
    CodUint64 start = codGetNowMicroSecs();
    if (codInitThreadManager(&env->threadManager) != 0) {
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    const RowDumpParam* threads = &env->params[EXP_PARALLEL];
    // Without a numeric value the count is 0. Both 0 and 1 lead to runSingle; a pool is built from
    // 2 upwards.
    CodUint32 count = (threads->type & EXP_PARAM_UNIT32) != 0 ? threads->num : 0;
    CodResult r = count < 2 ? runSingle(env) : runThreaded(env, count);
    // Logged before the run log is closed below, and for failed runs as well.
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "export total cost: %.03f s",
            static_cast<double>(codGetNowMicroSecs() - start) / 1000000.0);
    codStopTimer(&env->timer);
    if (env->runLogOpen) {
        oxiCloseRunLog();
        env->runLogOpen = COD_FALSE;
    }
    releaseExecEnv(env->execEnv);
    // Goes by count and not by workerCount: runThreaded builds an environment for each worker
    // asked for, then lowers workerCount to those that connected and started. After a single run
    // there are no workers to release.
    for (CodUint32 i = 0; env->workers != nullptr && i < count; i++) {
        releaseExecEnv(env->workers[i].execEnv);
    }
    codCloseThreadManager(&env->threadManager);
    codDestroyThreadManager(&env->threadManager);
    if (r != 0) {
        return -1;
    }
    // A table that was asked for and not written is a failure of the call, not only a line on
    // standard output: a caller that checks the result alone must not take the export as whole.
    return env->anyTableFailed.load() ? -1 : 0;
}
