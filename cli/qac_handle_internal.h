/*
 * qac_handle_internal.h
 *    The statement and data pump operations that the generic handle entry points and the
 *    connection reach. Their own files fill gQacHandleOps; a null slot means that kind of handle
 *    is not available and its allocation fails with error 4.
 */
#ifndef QAC_HANDLE_INTERNAL_H
#define QAC_HANDLE_INTERNAL_H

#include "error/oxi_error_base.h"
#include "qacli.h"

COD_EXTERN_C_BEGIN

#define QAC_HANDLE_NONE 4
#define QAC_HANDLE_PUMP 5
/* The server id of a statement that is not prepared on the server. */
#define QAC_STMT_ID_INVALID 0xFFFF

typedef struct StQacHandleOps {
    QacResult (*qacAllocStmt)(QacHandle conn, QacHandle* stmt);
    /* freeOnServer: send the server a free request when the statement has a server id. */
    QacResult (*qacFreeStmt)(QacHandle stmt, CodBool freeOnServer);
    /* Sets the statement's server id (QAC_STMT_ID_INVALID: prepare again). */
    void (*qacSetStmtServerId)(QacHandle stmt, CodUint16 serverId);
    QacResult (*qacAllocPump)(QacEnv* env, QacHandle* pump);
    QacResult (*qacFreePump)(QacHandle pump);
} QacHandleOps;

extern QacHandleOps gQacHandleOps;

/* Records error 4 for an operation of a part of the library that is not there. */
QacResult qacNotAvailable(const CodChar* feature);

/*
 * The calling thread's error record, kept whole around a step whose failure is not reported. The
 * code, depth and position alone do not do: once four errors are held a new one overwrites the
 * fourth entry's text, and the old code would come back with the new message.
 */
typedef struct StQacErrorState {
    CodError code;
    CodTextPos pos;
    CodErrorStack stack;
} QacErrorState;

void qacSaveErrorState(QacErrorState* state);
/* Puts the record back as saved. */
void qacRestoreErrorState(const QacErrorState* state);

COD_EXTERN_C_END

#endif /* QAC_HANDLE_INTERNAL_H */
