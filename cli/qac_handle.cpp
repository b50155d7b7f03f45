/*
 * qac_handle.cpp
 *    The generic handle entry points, the version texts and the reading of the last error.
 */
#include "qac_handle_internal.h"

#include <cstring>

#include "error/oxi_qac_errors.h"
#include "oxi_inc.h"
#include "qac_conn_internal.h"
#include "qac_env_internal.h"
#include "qac_stmt_internal.h"
#include "pump/pump_internal.h"

// Routes the allocation and freeing of handles by kind. Environments and connections go straight
// to their own functions, while statements and pumps go through the table below, where a null slot
// ends in qacNotAvailable instead of a call. The remaining functions return fixed version texts or
// read the current error record, either as returned pointers or copied into the caller's buffers.
// qacSaveErrorState and qacRestoreErrorState work as a pair around a step whose own errors must
// not replace the record held before it.
QacHandleOps gQacHandleOps = {
    .qacAllocStmt = qacAllocStmt,
    .qacFreeStmt = qacFreeStmt,
    .qacSetStmtServerId = qacSetStmtServerId,
    .qacAllocPump = qacAllocPump,
    .qacFreePump = qacFreePump,
};

namespace {

// The architecture this library is compiled for, not one written in by hand.
#if defined(__x86_64__)
#define QAC_BUILD_ARCH "x86_64"
#elif defined(__aarch64__)
#define QAC_BUILD_ARCH "aarch64"
#elif defined(__loongarch64)
#define QAC_BUILD_ARCH "loongarch64"
#elif defined(__riscv) && __riscv_xlen == 64
#define QAC_BUILD_ARCH "riscv64"
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#define QAC_BUILD_ARCH "ppc64le"
#elif defined(__s390x__)
#define QAC_BUILD_ARCH "s390x"
#elif defined(__i386__)
#define QAC_BUILD_ARCH "i686"
#else
#error "name this architecture in the software version text"
#endif

// The release in four numbers, as the data pump checks it against the server's and as the loader
// prints it in its version line.
constexpr const CodChar* kSoftwareVersion = "ZorvelDB Standard Edition Release 1.0.0.0 " QAC_BUILD_ARCH;
constexpr const CodChar* kClientDriver = "QAC DRIVER";
// An SQLSTATE is five characters; the sixth byte is the terminating zero, so a caller's buffer of
// 5 is refused and one of 6 is filled exactly.
constexpr CodUint32 kSqlStateSize = 6;

}  // namespace

QacResult qacNotAvailable(const CodChar* feature)
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", feature);
    return -1;
}

void qacSaveErrorState(QacErrorState* state)
{
    state->code = codGetErrorCode();
    state->pos = codGetErrorPos();
    memcpy(&state->stack, &gErrorInfo.stack, sizeof(state->stack));
}

void qacRestoreErrorState(const QacErrorState* state)
{
    // The saved stack goes back first, then the code, depth and position that refer to it.
    // Restoring the code alone would leave it beside the texts of whatever was raised since the
    // save.
    memcpy(&gErrorInfo.stack, &state->stack, sizeof(state->stack));
    codRestoreError(state->code, state->stack.depth, state->pos);
}

QacResult qacAllocHandle(QacHandleType type, QacHandle input, QacHandle* output)
{
    if (output == nullptr) {
        COD_RAISE(ERR_QAC_ALLOC_HANDLE_INVALID, "allocate invalid handler");
        return -1;
    }
    // QAC_HANDLE_NONE and QAC_HANDLE_PUMP are macros with the values 4 and 5, so the switch works
    // on the number; a value with no case is raised as an unknown type.
    switch (static_cast<CodUint32>(type)) {
        case QAC_HANDLE_ENV:
            // An environment has no parent, so input is ignored for this kind. For a connection or
            // a pump the caller has to pass the environment there, as the casts below rely on it.
            return qacAllocEnv(reinterpret_cast<QacEnv**>(output));
        case QAC_HANDLE_DBC:
            return qacAllocConn(static_cast<QacEnv*>(input), reinterpret_cast<QacConnection**>(output));
        case QAC_HANDLE_STMT:
            return gQacHandleOps.qacAllocStmt == nullptr ? qacNotAvailable("statement handle")
                                                         : gQacHandleOps.qacAllocStmt(input, output);
        case QAC_HANDLE_NONE:
            *output = nullptr;
            return 0;
        case QAC_HANDLE_PUMP:
            return gQacHandleOps.qacAllocPump == nullptr
                       ? qacNotAvailable("data pump")
                       : gQacHandleOps.qacAllocPump(static_cast<QacEnv*>(input), output);
        default:
            COD_RAISE(ERR_QAC_UNKNOWN_HANDLE_TYPE, "failed to allocate handler, unknown type %u",
                      static_cast<CodUint32>(type));
            return -1;
    }
}

QacResult qacFreeHandle(QacHandleType type, QacHandle handle)
{
    // Tested before the type is looked at, so freeing a null handle succeeds even with an unknown
    // type.
    if (handle == nullptr) {
        return 0;
    }
    switch (static_cast<CodUint32>(type)) {
        case QAC_HANDLE_ENV:
            // Freeing a record as another kind would corrupt memory: the type is checked first.
            if (checkHandleOfType(handle, QAC_HANDLE_ENV, "QAC_HANDLE_ENV") != 0) {
                return -1;
            }
            qacFreeEnv(static_cast<QacEnv*>(handle));
            return 0;
        case QAC_HANDLE_DBC:
            if (checkHandleOfType(handle, QAC_HANDLE_DBC, "QAC_HANDLE_DBC") != 0) {
                return -1;
            }
            qacFreeConn(static_cast<QacConnection*>(handle));
            return 0;
        case QAC_HANDLE_STMT:
            // COD_TRUE asks for a free request to the server when the statement has an id there,
            // so this path may use the link and can fail with it; runProbe checks the link after
            // such a failure.
            return gQacHandleOps.qacFreeStmt == nullptr ? qacNotAvailable("statement handle")
                                                        : gQacHandleOps.qacFreeStmt(handle, COD_TRUE);
        case QAC_HANDLE_NONE:
            return 0;
        case QAC_HANDLE_PUMP:
            return gQacHandleOps.qacFreePump == nullptr ? qacNotAvailable("data pump")
                                                        : gQacHandleOps.qacFreePump(handle);
        default:
            COD_RAISE(ERR_QAC_FREE_UNKNOWN_HANDLE, "failed to free handler, unknown type %u",
                      static_cast<CodUint32>(type));
            return -1;
    }
}

const QacChar* qacGetVersion(void)
{
    return OXI_VERSION;
}

const QacChar* qacGetSoftwareVersion(void)
{
    return kSoftwareVersion;
}

const QacChar* qacGetClientDriver(void)
{
    return kClientDriver;
}

// Each output is optional. Unlike qacGetDiagRec, message receives the pointer from
// codGetLastErrorMsg rather than a copy.
void qacGetLastError(QacInt32* errCode, QacChar** message, const QacChar** sqlState, QacTextPos* pos)
{
    if (errCode != nullptr) {
        *errCode = static_cast<QacInt32>(codGetErrorCode());
    }
    if (message != nullptr) {
        *message = codGetLastErrorMsg();
    }
    if (sqlState != nullptr) {
        *sqlState = oxeGetSqlState(codGetErrorCode());
    }
    if (pos != nullptr) {
        CodTextPos where = codGetErrorPos();
        pos->line = static_cast<QacInt32>(where.line);
        pos->column = static_cast<QacInt32>(where.column);
    }
}

QacResult qacGetDiagRec(QacInt32* errCode, QacChar* message, QacInt32 bufLen, QacInt32* indicator,
                        QacChar* sqlState, QacInt32 sqlStateBufLen, QacTextPos* pos)
{
    // Read once at the start, so that the SQLSTATE copied below belongs to the same error as
    // errCode.
    CodError code = codGetErrorCode();
    if (errCode != nullptr) {
        *errCode = static_cast<QacInt32>(code);
    }
    if (message != nullptr) {
        const CodChar* text = codGetLastErrorMsg();
        // The length goes to the indicator before the size test, so a caller whose buffer is
        // refused still learns it. It excludes the terminator: a text of 20 characters needs a
        // bufLen of at least 21.
        CodUint32 len = static_cast<CodUint32>(strnlen(text, COD_ERROR_MSG_BUF_SIZE));
        if (indicator != nullptr) {
            *indicator = static_cast<QacInt32>(len);
        }
        // A negative length is no room at all: taken as unsigned it would pass as a huge buffer and
        // the message would be copied past the caller's.
        if (bufLen < 0 || static_cast<CodUint32>(bufLen) <= len) {
            // This raises a new error over the one being read; errCode and indicator have already
            // been filled from the earlier one.
            COD_RAISE(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of %s is too small", "error message");
            return -1;
        }
        memcpy(message, text, len);
        message[len] = '\0';
    }
    if (sqlState != nullptr) {
        // As with the message, a negative length is caught before the cast. The message has
        // already been copied when this fails.
        if (sqlStateBufLen < 0 || static_cast<CodUint32>(sqlStateBufLen) < kSqlStateSize) {
            COD_RAISE(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of %s is too small", "sql state");
            return -1;
        }
        memcpy(sqlState, oxeGetSqlState(code), kSqlStateSize);
    }
    if (pos != nullptr) {
        CodTextPos where = codGetErrorPos();
        pos->line = static_cast<QacInt32>(where.line);
        pos->column = static_cast<QacInt32>(where.column);
    }
    return 0;
}
