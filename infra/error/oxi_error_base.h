/*
 * oxi_error_base.h
 *    The per-thread error record: how a failing function says why, and how callers read the chain.
 *
 * A function that fails records the reason with COD_RAISE (code, printf format, arguments) and
 * returns -1; a function that passes on a failure it got from a callee calls guardErrorCode().
 * Messages are shown as "ZOR-%05d %s". Everything here acts on the calling thread's own record,
 * takes no lock and never allocates.
 */
#ifndef OXI_ERROR_BASE_H
#define OXI_ERROR_BASE_H

#include "oxi_types.h"
#include "error/oxi_cmm_errors.h"

COD_EXTERN_C_BEGIN

#define COD_ERROR_STACK_SIZE 4
#define COD_ERROR_MSG_BUF_SIZE 8192
#define COD_ERROR_SAVED_MSG_SIZE 1024
#define COD_ERROR_T2S_BUF_SIZE 1024
#define COD_ERROR_SYSERR_BUF_SIZE 512

typedef enum EnCodOperErrorTag {
    OPER_ERROR_LEFT = 1,
    OPER_ERROR_MIDDLE = 2,
    OPER_ERROR_RIGHT = 3,
} CodOperErrorTag;

/* One stack entry. Its message lives in the stack's shared buffer at offset. */
typedef struct StCodErrorMsg2 {
    CodUint32 code;
    CodUint32 depth; /* carried for callers */
    union {
        CodUint64 extId;
        CodPointer entry;
    };
    CodUint32 sysErr;
    CodUint32 offset;
    CodBool soRaised;
} CodErrorMsg2;

/*
 * Invariants: depth <= 4; errors[0].offset == 0; writing entry i < 3 sets the offset of entry
 * i+1 just behind entry i's NUL, writing entry 3 moves no offset, so further errors reuse the
 * fourth entry's room. Offsets are clamped to 8191 before use: a message always has its NUL.
 */
typedef struct StCodErrorStack {
    CodErrorMsg2 errors[COD_ERROR_STACK_SIZE];
    CodChar message[COD_ERROR_MSG_BUF_SIZE];
    CodUint32 depth;
} CodErrorStack;

/* A detached error, handed back to codSetErrorMsg. */
typedef struct StCodErrorMsg {
    CodUint32 code;
    CodUint32 depth;
    union {
        CodUint64 extId;
        CodPointer entry;
    };
    CodUint32 sysErr;
    CodUint32 reserved;
    CodChar message[COD_ERROR_SAVED_MSG_SIZE];
} CodErrorMsg;

/* The per-thread record: zero at thread start, never freed. */
typedef struct StCodErrorInfo {
    CodBool ignoreError;
    CodError code;
    CodUint32 line;
    const CodChar* file;
    CodTextPos pos;
    CodErrorStack stack;
    CodUint32 sysErr;
    CodUint32 reserved;
    CodChar message[COD_ERROR_MSG_BUF_SIZE];
    CodChar t2sBuf1[COD_ERROR_T2S_BUF_SIZE];
    CodChar t2sBuf2[COD_ERROR_T2S_BUF_SIZE];
    CodChar sysErrBuf[COD_ERROR_SYSERR_BUF_SIZE];
    CodOperErrorTag operTag;
} CodErrorInfo;

OXI_EXPORT extern __thread CodErrorInfo gErrorInfo;

/* ---- writing ---- */

/* Records an error (code, printf message) with its source place; nothing while errors are ignored. */
OXI_EXPORT void codSetError(const CodChar* file, CodUint32 line, const CodChar* funcName, CodError code,
                            const CodChar* format, ...) __attribute__((format(printf, 5, 6)));
/* Pushes an entry with an empty message; file, line, sysErr and the log are not touched. */
OXI_EXPORT void codSetErrorCode(CodError code);
/* Pushes a saved error (null ignored); forces msg->message[1023] to NUL first. */
OXI_EXPORT void codSetErrorMsg(CodErrorMsg* msg);
/* Marks the newest entry as raised; nothing when the stack is empty. */
OXI_EXPORT void codSetErrorSoRaised(void);
OXI_EXPORT void codSetPos(CodTextPos pos);
OXI_EXPORT void codSetOperTag(CodOperErrorTag tag);
/* Sets the position of the operand that operTag names (right for 0 and any other value). */
OXI_EXPORT void codSetOperPos(CodTextPos leftPos, CodTextPos oprPos, CodTextPos rightPos);
/* Puts back a saved code, stack depth and position; messages are not touched. */
OXI_EXPORT void codRestoreError(CodError errCode, CodUint32 depth, CodTextPos pos);
/* Copies 8192 bytes over the stack's shared message buffer. */
OXI_EXPORT void codSetOriginErrMsg(const CodChar* errMsg);
/* The stack's shared message buffer (8192 bytes). */
OXI_EXPORT CodChar* codGetOriginErrMsg(void);
OXI_EXPORT void codSetIgnoreError(void);
OXI_EXPORT void codUnsetIgnoreError(void);

/* ---- clearing ---- */

/* Clears code, position, depth and the built message; file, line and entries stay. */
OXI_EXPORT void codCleanError(void);
/* Drops the newest entry (all of them when the depth is below 2). */
OXI_EXPORT void codCleanCurError(void);

/* ---- reading ---- */

OXI_EXPORT CodError codGetErrorCode(void);
/* Code of the oldest entry of the chain. */
OXI_EXPORT CodError codGetBottomError(void);
OXI_EXPORT CodUint32 codGetSysErr(void);
OXI_EXPORT CodUint32 codGetErrorLine(void);
OXI_EXPORT CodTextPos codGetErrorPos(void);
OXI_EXPORT CodUint32 codGetErrorStackDepth(void);
/* Entry depth (0 is the oldest), null when depth is not below the stack depth. */
OXI_EXPORT CodErrorMsg2* codGetSpecifiedError(CodUint32 depth);
/* Base name of the newest error's source file ("" when there is none). */
OXI_EXPORT const CodChar* codGetErrorFile(void);
/* Message of the newest entry; the (possibly empty) built message when the stack is empty. */
OXI_EXPORT CodChar* codGetLastErrorMsg(void);
/* Room a message of a new entry would get. */
OXI_EXPORT CodUint32 codGetCurErrMsgBufSize(void);
/* The chain newest first, newest without its code, separated by line feeds. */
OXI_EXPORT CodChar* codGetErrorMsg(void);
/* The chain newest first, every entry with its code, separated by "; ". */
OXI_EXPORT CodChar* codGetErrorMsg2(void);
/* The chain newest first; older entries always carry "ZOR-%05d ". */
OXI_EXPORT CodChar* codGetErrorMsg3(CodBool hasErrorPrefix, const CodChar* endStr);

/* ---- quoting (thread-local buffers, valid until the next call of the same function) ---- */

/* At most 1023 bytes of text, NUL-terminated. */
OXI_EXPORT CodChar* codErrT2S(const CodText* text);
/* The same into the second buffer, so that two texts can be quoted in one message. */
OXI_EXPORT CodChar* codErrT2SEx(const CodText* text);
/* A double quote, at most 1021 bytes, a double quote; "" for an empty text. */
OXI_EXPORT CodChar* codErrT2SWithDoubleQuotes(const CodText* text);
OXI_EXPORT CodChar* codGetErrT2SBuf(void);
OXI_EXPORT CodChar* codGetErrT2SExBuf(void);
/* "errno %d, error message \"...\"" for a system error number. */
OXI_EXPORT const CodChar* codSysErrDesc(CodInt32 err);

/* ---- passing a failure on ---- */

/* Records internal error 2 when the failing callee recorded nothing; otherwise does nothing. */
OXI_EXPORT void guardErrorCode(void);
/* Writes the error chain to the black box's dump file. */
OXI_EXPORT void panicDumpErrorcode(void);

/*
 * Diagnostic hooks. The trace facility and the black box install these when a process opens its
 * diagnostic repository; until then (and in every client program) internal errors leave no dump.
 */
typedef struct StCodDiagHooks {
    /* Dumps the SQL context of the current session into its trace; -1 on failure. */
    CodResult (*traceDumpSqlContext)(void);
    /* True when internal errors must end the process with a crash folder. */
    CodBool (*interErrorNeedCoredump)(void);
    /* Fatal assertion: prepares the crash folder, writes dumpInfo, records the place; never returns. */
    void (*panic)(const CodChar* file, CodInt32 line, const CodChar* dumpInfo);
    /* 0 when an internal-error dump can be written now (flood control). */
    CodResult (*interErrorPrepare)(void);
    /* Writes the "dump info" line and the internal-error dump. */
    void (*interError)(const CodChar* file, CodInt32 line, const CodChar* dumpInfo);
    /* Appends text to the black box's dump file. */
    void (*writeDump)(const CodChar* text);
    /* Records an incident in the diagnostic repository (message already formatted). */
    void (*throwIncident)(CodUint32 sessionId, CodError code, const CodChar* arg, const CodChar* message);
} CodDiagHooks;

/* Installs the hooks (null: none). Called by start-up code before other threads run. */
OXI_EXPORT void codSetDiagHooks(const CodDiagHooks* hooks);
OXI_EXPORT const CodDiagHooks* codGetDiagHooks(void);
/*
 * The internal-error idiom: a fatal assertion when the black box demands a core dump for internal
 * errors, else an internal-error dump when one can be prepared. Without hooks it does nothing.
 */
OXI_EXPORT void codReportInternalError(const CodChar* file, CodInt32 line, const CodChar* dumpInfo);
/*
 * Fatal assertion: a state that must not occur (a corrupt block head, a broken tree node). The
 * black box's panic hook writes the crash folder when one is installed; without it the place and
 * dumpInfo go to standard error and the process aborts. Never returns.
 */
OXI_EXPORT void codFatalAssert(const CodChar* file, CodInt32 line, const CodChar* dumpInfo)
    __attribute__((noreturn));

/* ---- error-code tables ---- */

/* One definition row: name is the enumerator's text, fmt the printf message ("" for a band opener). */
typedef struct StCodErrDef {
    CodUint32 code;
    const CodChar* name;
    const CodChar* fmt;
} CodErrDef;

/* The infrastructure table, in table order (not sorted: 620 stands behind 621 and 622). */
OXI_EXPORT extern const CodErrDef gCMMErrDef[];
/* The server and SQL table in table order: groups in stretches, not sorted; 2397, 2535, 2671 twice. */
OXI_EXPORT extern const CodErrDef gOXSErrDef[];

/* Appends count rows to the registered list, then sorts it by code; -1 when the list cannot grow. */
OXI_EXPORT CodResult codRegErrorDef(const CodErrDef* defs, CodUint32 count);
/* Registers every row of gCMMErrDef. */
OXI_EXPORT CodResult codRegErrModCMM(void);
/* Registers every row of gOXSErrDef (the doubled codes twice). */
OXI_EXPORT CodResult codRegErrModOXS(void);
/* Releases the registered list and starts it again empty. */
OXI_EXPORT void codUnRegErrorDef(void);
/* The registered rows (sorted by code) and their count. */
OXI_EXPORT void codGetErrorDefList(CodErrDef** def, CodUint32* count);
/* Orders two rows by code: the difference of the codes as a signed 32-bit number. */
OXI_EXPORT CodInt32 codErrDefCmp(const void* a, const void* b);
/* Rows of gCMMErrDef. */
OXI_EXPORT CodUint32 codGetErrCount(void);
/* Row pos of gCMMErrDef (position, not code); null past the last row. */
OXI_EXPORT const CodErrDef* codGetErrDef(CodUint32 pos);
/* Rows of gOXSErrDef. */
OXI_EXPORT CodUint32 oxiGetErrCount(void);
/* Row pos of gOXSErrDef (position, not code); null past the last row. */
OXI_EXPORT const CodErrDef* oxiGetErrDef(CodUint32 pos);
/* Five-character SQLSTATE of a code; "HY000" for every code without a rule of its own. */
OXI_EXPORT const CodChar* oxeGetSqlState(CodError code);

COD_EXTERN_C_END

/* Ends the process through codFatalAssert when cond does not hold. */
#define COD_FATAL_ASSERT(cond, dumpInfo)                        \
    do {                                                        \
        if (COD_UNLIKELY(!(cond)))                              \
            codFatalAssert(__FILE__, __LINE__, (dumpInfo));     \
    } while (0)

/* Records an error at the caller's source place. */
#define COD_RAISE(code, ...) codSetError(__FILE__, __LINE__, __func__, (code), __VA_ARGS__)
/* The same, naming the function that reaches the debug log. */
#define COD_RAISE_IN(funcName, code, ...) codSetError(__FILE__, __LINE__, (funcName), (code), __VA_ARGS__)

#endif /* OXI_ERROR_BASE_H */
