/*
 * oxi_error_base.cpp
 *    The per-thread error record: recording, popping, reading and building message chains; the
 *    infrastructure error table and the registered list of definitions.
 */
#include "error/oxi_error_base.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adr/oxi_log_base.h"
#include "collection/oxi_darray.h"
#include "memory/oxi_allocator.h"

// Keeps each thread's errors as a short stack of entries whose texts lie one behind another in a
// single message buffer. Setters take an entry, write the text at its offset and fix where the
// next text starts; the message builder joins the entries, newest first, in a second buffer. While
// the ignore flag is set, pushing, popping and cleaning do nothing. The diagnostic hooks and the
// list of error definitions are shared by the whole process; modules append their tables to that
// list, which is sorted by code after each registration.
__thread CodErrorInfo gErrorInfo;

namespace {

// An entry that starts at this index has room for the terminator alone, so its text is empty.
constexpr CodUint32 kLastMsgByte = COD_ERROR_MSG_BUF_SIZE - 1;

// One pointer for all threads. The hooks are not copied, so the structure must live as long as it
// is installed.
const CodDiagHooks* gDiagHooks = nullptr;

inline CodUint32 clampOffset(CodUint32 offset)
{
    return std::min(offset, kLastMsgByte);
}

/*
 * Takes the next entry: the first four errors fill entries 0 to 3, later ones replace entry 3.
 * Returns the entry and the previous depth.
 */
CodErrorMsg2* pushEntry(CodErrorInfo* info, CodError code, CodUint32* oldDepth)
{
    CodErrorStack* stack = &info->stack;
    *oldDepth = stack->depth;
    CodUint32 depth = std::min<CodUint32>(stack->depth + 1, COD_ERROR_STACK_SIZE);
    stack->depth = depth;
    CodErrorMsg2* entry = &stack->errors[depth - 1];
    entry->code = code;
    entry->soRaised = COD_FALSE;
    // A text that filled the buffer leaves the next offset at the buffer's size, one past the end.
    // Clamping keeps the room at one byte or more, so the terminator always fits.
    entry->offset = clampOffset(entry->offset);
    return entry;
}

/* Sets the room of the entry behind the one just written; the fourth entry moves nothing. */
void advanceOffset(CodErrorStack* stack, CodUint32 oldDepth, CodUint32 used)
{
    // With texts "abc" and "de", the first uses 4 bytes from 0, so entry 1 starts at 4 and entry 2
    // at 7. From a previous depth of 3 on, entry 3 was written and keeps its offset, so a later
    // error overwrites its text in place.
    if (oldDepth + 1 < COD_ERROR_STACK_SIZE) {
        CodErrorMsg2* written = &stack->errors[oldDepth];
        stack->errors[oldDepth + 1].offset = written->offset + used;
    }
}

CodChar* copyQuoted(CodChar* buf, const CodText* text, CodUint32 maxCopy)
{
    // A null text or null string counts as empty, and the zero length then skips the copy. The
    // caller's limit must leave one byte of the buffer for the terminator.
    CodUint32 len = (text == nullptr || text->str == nullptr) ? 0 : std::min(text->len, maxCopy);
    if (len > 0) {
        memcpy(buf, text->str, len);
    }
    buf[len] = '\0';
    return buf;
}

}  // namespace

void codSetError(const CodChar* file, CodUint32 line, const CodChar* funcName, CodError code,
                 const CodChar* format, ...)
{
    // Read before anything else, since the formatting and logging below may change errno.
    int sysErr = errno;
    CodErrorInfo* info = &gErrorInfo;
    if (info->ignoreError) {
        return;
    }
    CodUint32 oldDepth;
    CodErrorMsg2* entry = pushEntry(info, code, &oldDepth);
    entry->sysErr = static_cast<CodUint32>(sysErr);

    CodUint32 offset = entry->offset;
    CodUint32 room = COD_ERROR_MSG_BUF_SIZE - offset;
    CodChar* msg = info->stack.message + offset;
    va_list ap;
    va_start(ap, format);
    int written = vsnprintf(msg, room, format, ap);
    va_end(ap);
    CodUint32 used;
    if (written < 0) {
        msg[0] = '\0';
        used = 1;
    } else {
        // The formatter returns the full length without the terminator, even when it had to cut
        // the text. With a room of 10, a length of 4 uses 5 bytes and a length of 30 uses 10.
        used = std::min<CodUint32>(room, static_cast<CodUint32>(written) + 1);
    }
    advanceOffset(&info->stack, oldDepth, used);

    info->code = code;
    info->file = file;
    info->line = line;
    info->sysErr = static_cast<CodUint32>(sysErr);

    Logger* logger = codGetLogger();
    if (logger->level <= COD_LOG_LEVEL_DEBUG) {
        logger->log(COD_LOG_LEVEL_DEBUG, static_cast<CodInt32>(code), file, funcName,
                    static_cast<CodInt32>(line), "%s", msg);
    }
    // The caller can still test errno after recording the error.
    errno = sysErr;
}

void codSetErrorCode(CodError code)
{
    CodErrorInfo* info = &gErrorInfo;
    if (info->ignoreError) {
        return;
    }
    CodUint32 oldDepth;
    CodErrorMsg2* entry = pushEntry(info, code, &oldDepth);
    // The entry gets an empty text of one byte, so it never shows what an earlier error left at
    // this offset.
    info->stack.message[entry->offset] = '\0';
    advanceOffset(&info->stack, oldDepth, 1);
    info->code = code;
}

void codSetErrorMsg(CodErrorMsg* msg)
{
    if (msg == nullptr) {
        return;
    }
    // The saved text may come without a terminator, so the last byte is forced to zero in the
    // caller's structure before it is read as a string.
    msg->message[COD_ERROR_SAVED_MSG_SIZE - 1] = '\0';
    CodErrorInfo* info = &gErrorInfo;
    if (info->ignoreError) {
        return;
    }
    CodUint32 oldDepth;
    CodErrorMsg2* entry = pushEntry(info, msg->code, &oldDepth);
    entry->sysErr = msg->sysErr;
    CodUint32 room = COD_ERROR_MSG_BUF_SIZE - entry->offset;
    // The saved text is passed as an argument, not as the format, so percent signs in it are
    // copied as they are.
    int written = snprintf(info->stack.message + entry->offset, room, "%s", msg->message);
    advanceOffset(&info->stack, oldDepth, std::min<CodUint32>(room, static_cast<CodUint32>(written) + 1));
    info->code = msg->code;
}

void codSetErrorSoRaised(void)
{
    CodErrorStack* stack = &gErrorInfo.stack;
    if (stack->depth > 0) {
        stack->errors[stack->depth - 1].soRaised = COD_TRUE;
    }
}

void codSetPos(CodTextPos pos)
{
    gErrorInfo.pos = pos;
}

void codSetOperTag(CodOperErrorTag tag)
{
    gErrorInfo.operTag = tag;
}

void codSetOperPos(CodTextPos leftPos, CodTextPos oprPos, CodTextPos rightPos)
{
    switch (gErrorInfo.operTag) {
        case OPER_ERROR_LEFT:
            codSetPos(leftPos);
            break;
        case OPER_ERROR_MIDDLE:
            codSetPos(oprPos);
            break;
        // The right operand's position also serves for each tag that is neither left nor middle.
        default:
            codSetPos(rightPos);
            break;
    }
}

void codRestoreError(CodError errCode, CodUint32 depth, CodTextPos pos)
{
    gErrorInfo.code = errCode;
    // Only the depth comes back here; the entries and their texts must still be in place from when
    // the depth was taken. The limit keeps later reads inside the entry array.
    gErrorInfo.stack.depth = std::min<CodUint32>(depth, COD_ERROR_STACK_SIZE);
    gErrorInfo.pos = pos;
}

void codSetOriginErrMsg(const CodChar* errMsg)
{
    // Copies the full buffer size whatever the text's length, so the source must be a whole
    // message buffer, such as a copy of what codGetOriginErrMsg returns.
    memcpy(gErrorInfo.stack.message, errMsg, COD_ERROR_MSG_BUF_SIZE);
}

CodChar* codGetOriginErrMsg(void)
{
    return gErrorInfo.stack.message;
}

void codSetIgnoreError(void)
{
    gErrorInfo.ignoreError = COD_TRUE;
}

void codUnsetIgnoreError(void)
{
    gErrorInfo.ignoreError = COD_FALSE;
}

void codCleanError(void)
{
    CodErrorInfo* info = &gErrorInfo;
    if (info->ignoreError) {
        return;
    }
    info->code = 0;
    info->pos = CodTextPos{0, 0, 0};
    info->stack.depth = 0;
    info->message[0] = '\0';
}

void codCleanCurError(void)
{
    CodErrorInfo* info = &gErrorInfo;
    if (info->ignoreError) {
        return;
    }
    // With one entry or none, nothing would remain, so the whole record is cleaned, position
    // included.
    if (info->stack.depth < 2) {
        codCleanError();
        return;
    }
    // The popped entry keeps its offset, so the next error reuses the same room behind the texts
    // that remain.
    info->stack.depth--;
    info->code = info->stack.errors[info->stack.depth - 1].code;
}

CodError codGetErrorCode(void)
{
    return gErrorInfo.code;
}

CodError codGetBottomError(void)
{
    // Meaningful only while the depth is above 0, because cleaning resets the depth and not the
    // entries.
    return gErrorInfo.stack.errors[0].code;
}

CodUint32 codGetSysErr(void)
{
    return gErrorInfo.sysErr;
}

CodUint32 codGetErrorLine(void)
{
    return gErrorInfo.line;
}

CodTextPos codGetErrorPos(void)
{
    return gErrorInfo.pos;
}

CodUint32 codGetErrorStackDepth(void)
{
    return gErrorInfo.stack.depth;
}

CodErrorMsg2* codGetSpecifiedError(CodUint32 depth)
{
    if (depth >= gErrorInfo.stack.depth) {
        return nullptr;
    }
    return &gErrorInfo.stack.errors[depth];
}

const CodChar* codGetErrorFile(void)
{
    const CodChar* file = gErrorInfo.file;
    if (file == nullptr) {
        return "";
    }
    // Returns a pointer into the recorded path, so "a/b/c.cpp" gives "c.cpp" without a copy.
    const CodChar* slash = strrchr(file, '/');
    return slash == nullptr ? file : slash + 1;
}

CodChar* codGetLastErrorMsg(void)
{
    CodErrorStack* stack = &gErrorInfo.stack;
    if (stack->depth == 0) {
        return gErrorInfo.message;
    }
    return stack->message + clampOffset(stack->errors[stack->depth - 1].offset);
}

CodUint32 codGetCurErrMsgBufSize(void)
{
    CodErrorStack* stack = &gErrorInfo.stack;
    if (stack->depth < 2) {
        return COD_ERROR_MSG_BUF_SIZE;
    }
    // The room runs from the newest text's start to the buffer's end, the space that may be
    // written through codGetLastErrorMsg. With fewer than two entries the text starts at 0 and has
    // the whole buffer.
    return COD_ERROR_MSG_BUF_SIZE - clampOffset(stack->errors[stack->depth - 1].offset);
}

CodChar* codGetErrorMsg3(CodBool hasErrorPrefix, const CodChar* endStr)
{
    CodErrorInfo* info = &gErrorInfo;
    CodErrorStack* stack = &info->stack;
    if (stack->depth == 0) {
        return info->message;
    }
    CodChar* out = info->message;
    CodUint32 pos = 0;
    // Counts down from the newest entry to the oldest. For "a" with code 7 followed by "b" with
    // code 12, the prefix and "; " give "ZOR-00012 b; ZOR-00007 a". Without the prefix only the
    // newest entry loses its code; older ones keep theirs.
    for (CodUint32 i = stack->depth; i-- > 0;) {
        const CodErrorMsg2* e = &stack->errors[i];
        const CodChar* text = stack->message + clampOffset(e->offset);
        CodUint32 room = COD_ERROR_MSG_BUF_SIZE - pos;
        int n;
        if (i == stack->depth - 1) {
            n = hasErrorPrefix ? snprintf(out + pos, room, "ZOR-%05d %s", e->code, text)
                               : snprintf(out + pos, room, "%s", text);
        } else {
            n = snprintf(out + pos, room, "%sZOR-%05d %s", endStr, e->code, text);
        }
        if (n < 0) {
            // Drops the failed piece and ends the string where the last good one stopped.
            out[pos] = '\0';
            continue;
        }
        if (static_cast<CodUint32>(n) >= room) {
            break;  // the piece filled the buffer; the chain ends truncated
        }
        pos += static_cast<CodUint32>(n);
    }
    return out;
}

CodChar* codGetErrorMsg(void)
{
    return codGetErrorMsg3(COD_FALSE, "\n");
}

CodChar* codGetErrorMsg2(void)
{
    return codGetErrorMsg3(COD_TRUE, "; ");
}

CodChar* codErrT2S(const CodText* text)
{
    // The result lies in the thread's first text buffer and lasts until the next call that uses
    // it. A message quoting two texts needs codErrT2SEx for the other one.
    return copyQuoted(gErrorInfo.t2sBuf1, text, COD_ERROR_T2S_BUF_SIZE - 1);
}

CodChar* codErrT2SEx(const CodText* text)
{
    return copyQuoted(gErrorInfo.t2sBuf2, text, COD_ERROR_T2S_BUF_SIZE - 1);
}

CodChar* codErrT2SWithDoubleQuotes(const CodText* text)
{
    CodChar* buf = gErrorInfo.t2sBuf1;
    if (text == nullptr || text->str == nullptr || text->len == 0) {
        buf[0] = '\0';
        return buf;
    }
    buf[0] = '"';
    // Three bytes are held back for the two quotes and the terminator. An empty text returned
    // earlier, without quotes.
    CodUint32 len = std::min<CodUint32>(text->len, COD_ERROR_T2S_BUF_SIZE - 3);
    memcpy(buf + 1, text->str, len);
    buf[len + 1] = '"';
    buf[len + 2] = '\0';
    return buf;
}

CodChar* codGetErrT2SBuf(void)
{
    return gErrorInfo.t2sBuf1;
}

CodChar* codGetErrT2SExBuf(void)
{
    return gErrorInfo.t2sBuf2;
}

const CodChar* codSysErrDesc(CodInt32 err)
{
    char text[256];
    // GNU strerror_r may return a static string instead of filling text.
    const char* desc = strerror_r(err, text, sizeof(text));
    int n = snprintf(gErrorInfo.sysErrBuf, sizeof(gErrorInfo.sysErrBuf), "errno %d, error message \"%s\"", err,
                     desc);
    if (n < 0) {
        return "print error desc failed!";
    }
    return gErrorInfo.sysErrBuf;
}

void codSetDiagHooks(const CodDiagHooks* hooks)
{
    gDiagHooks = hooks;
}

const CodDiagHooks* codGetDiagHooks(void)
{
    return gDiagHooks;
}

void codReportInternalError(const CodChar* file, CodInt32 line, const CodChar* dumpInfo)
{
    const CodDiagHooks* hooks = gDiagHooks;
    if (hooks == nullptr) {
        return;
    }
    // The panic hook is preferred when a core dump is wanted. If it is not installed, control
    // falls through to the ordinary report, which runs only when its prepare hook returns 0.
    if (hooks->interErrorNeedCoredump != nullptr && hooks->interErrorNeedCoredump() && hooks->panic != nullptr) {
        hooks->panic(file, line, dumpInfo);
        return;
    }
    if (hooks->interErrorPrepare != nullptr && hooks->interError != nullptr && hooks->interErrorPrepare() == 0) {
        hooks->interError(file, line, dumpInfo);
    }
}

void codFatalAssert(const CodChar* file, CodInt32 line, const CodChar* dumpInfo)
{
    const CodDiagHooks* hooks = gDiagHooks;
    // If the panic hook returns, the message is still printed and the process still aborts.
    if (hooks != nullptr && hooks->panic != nullptr) {
        hooks->panic(file, line, dumpInfo);
    }
    // Without a black box (every client program) the place is all that can be left behind.
    const CodChar* slash = file == nullptr ? nullptr : strrchr(file, '/');
    fprintf(stderr, "fatal assertion at %s:%d: %s\n", slash == nullptr ? (file == nullptr ? "" : file) : slash + 1,
            line, dumpInfo == nullptr ? "" : dumpInfo);
    fflush(stderr);
    abort();
}

void guardErrorCode(void)
{
    // Called on failure paths: a code already recorded is kept, and only a failure that left none
    // is turned into an internal error.
    if (gErrorInfo.code != 0) {
        return;
    }
    const CodDiagHooks* hooks = gDiagHooks;
    if (hooks != nullptr && hooks->traceDumpSqlContext != nullptr && hooks->traceDumpSqlContext() != 0) {
        codCleanError();  // drop the dump's own error: the failure being guarded had none
    }
    codReportInternalError(__FILE__, __LINE__, "error code unset");
    COD_RAISE_IN("guardErrorCode", ERR_CMM_INTERNAL_ERROR, "internal error: error code unset");
}

void panicDumpErrorcode(void)
{
    const CodDiagHooks* hooks = gDiagHooks;
    if (hooks == nullptr || hooks->writeDump == nullptr) {
        return;
    }
    // Per thread and static, so the large buffer stays off the stack. The 16 extra bytes cover the
    // 10 of "error msg ", the line feed and the terminator, so a full message is not cut.
    static __thread char line[COD_ERROR_MSG_BUF_SIZE + 16];
    snprintf(line, sizeof(line), "error msg %s\n", codGetErrorMsg2());
    hooks->writeDump(line);
}

/* ---- error-code tables ---- */

static_assert(sizeof(CodErrDef) == 24, "registered rows are 24 bytes");

#define COD_ERR_ROW(code, name, fmt) {name, #name, fmt},
const CodErrDef gCMMErrDef[] = {
#include "error/oxi_cmm_err_rows_internal.h"
};
#undef COD_ERR_ROW

namespace {

// Every row's number is its enumerator's value, so a name and its code cannot drift apart.
#define COD_ERR_ROW(code, name, fmt) static_assert((name) == (code), #name);
#include "error/oxi_cmm_err_rows_internal.h"
#undef COD_ERR_ROW

constexpr CodUint32 kCMMErrCount = sizeof(gCMMErrDef) / sizeof(gCMMErrDef[0]);
static_assert(kCMMErrCount == 238, "the infrastructure table has 238 rows");

constexpr CodUint32 kErrDefListInitCapacity = 256;

// The list's own allocator: the system heap without an extend operation.
CodMemAlloc gMemAlloc = {codSysAllocCb, nullptr, codSysFreeCb};

}  // namespace

CodDArray gErrorDefinitions = {&gMemAlloc, nullptr, sizeof(CodErrDef), kErrDefListInitCapacity, 0, 0};

CodInt32 codErrDefCmp(const void* a, const void* b)
{
    // Negative, zero or positive as the first code is lower, equal or higher; the difference of
    // two codes must fit in CodInt32.
    return static_cast<CodInt32>(static_cast<const CodErrDef*>(a)->code - static_cast<const CodErrDef*>(b)->code);
}

CodResult codRegErrorDef(const CodErrDef* defs, CodUint32 count)
{
    for (CodUint32 i = 0; i < count; i++) {
        if (codDArrayPushBackItem(&gErrorDefinitions, &defs[i]) != 0) {
            guardErrorCode();
            return -1;
        }
    }
    // Sorts the whole list, rows of earlier registrations included, so modules can register in any
    // order.
    codDArrayQuickSort(&gErrorDefinitions, codErrDefCmp);
    return 0;
}

CodResult codRegErrModCMM(void)
{
    return codRegErrorDef(gCMMErrDef, kCMMErrCount);
}

void codUnRegErrorDef(void)
{
    codDArrayRelease(&gErrorDefinitions);
    // Leaves an empty list that can be registered into again, now on the system allocator instead
    // of the list's own.
    codDArrayInit(&gErrorDefinitions, sizeof(CodErrDef), codMemGetSystemAlloc(), 0);
}

void codGetErrorDefList(CodErrDef** def, CodUint32* count)
{
    *def = reinterpret_cast<CodErrDef*>(gErrorDefinitions.ptr);
    *count = gErrorDefinitions.count;
}

CodUint32 codGetErrCount(void)
{
    return kCMMErrCount;
}

const CodErrDef* codGetErrDef(CodUint32 pos)
{
    return pos < kCMMErrCount ? &gCMMErrDef[pos] : nullptr;
}
