/*
 * qac_param_internal.h
 *    Parameter values on their way to the server: the parameter attribute list of an execute
 *    request, one encoder per bind type writing a row's values in the row-value form, long values
 *    as chunk streams after the row, rows continued across packets, the implicit upload of long
 *    character and binary values as temporary LOBs, and the connection's character-set converter.
 *
 * Encoders write nothing and set *isFull when a value does not fit into the packet's room; they
 * fail only for bad input data. A value of 65535 bytes or more never goes out with a 16-bit length:
 * it is streamed where the statement allows, otherwise refused.
 */
#ifndef QAC_PARAM_INTERNAL_H
#define QAC_PARAM_INTERNAL_H

#include "qac_stmt_internal.h"

COD_EXTERN_C_BEGIN

/* Bind type slots of gParamPutProcs. */
#define QAC_EXT_TYPE_SLOTS 200U
/* Most value bytes one short-form, long-form or chunk value carries. */
#define QAC_PARAM_MAX_SHORT_LEN 252U
#define QAC_PARAM_MAX_LONG_LEN 65534U
/* Stream marker in a row, and the empty chunk that ends a stream. */
#define QAC_PARAM_STREAM_MARKER 0xFEU
#define QAC_PARAM_STREAM_END 0x00U
/* Server locator bytes the implicit upload needs room for (first version, later versions). */
#define QAC_IMPLICIT_LOC_LEN_INIT 72U
#define QAC_IMPLICIT_LOC_LEN 80U
/* Indicator values. */
#define QAC_IND_NULL (-1)
#define QAC_IND_NTS (-2)
/* A bind size that means "up to the terminator" for CHAR and VARCHAR. */
#define QAC_BIND_SIZE_NTS 0xFFFFFFFEU

/*
 * One encoder: writes row `row` of param into req, or sets *isFull and writes nothing.
 * isBatch: the statement is a batch insert (long values go in the long form, never streamed).
 */
typedef QacResult (*QacParamPutProc)(QacStatement* stmt, CsPacket* req, QacParam* param, CodUint32 row,
                                     CodBool isBatch, CodBool* isFull);

/* Indexed by bind type; a null slot is a type that cannot be bound. */
extern const QacParamPutProc gParamPutProcs[QAC_EXT_TYPE_SLOTS];

/* ---- parameter attribute list ---- */

/* The server type a bind type travels as (0 for types with none); implicit LOBs go as CLOB or BLOB. */
CodUint8 qacParamServerType(CodUint8 bindType, CodBool isImplicitLob);
/* paramCount two-byte records (server type, direction); 410 when they do not fit. */
QacResult qacPutParamAttrs(QacStatement* stmt, CsPacket* packet);

/* ---- parameter rows ---- */

/*
 * Whether the statement is a batch insert. The batch insert marks its statements when it is
 * built; until then no statement is one.
 */
CodBool qacParamIsBatchInsert(const QacStatement* stmt);

/*
 * Appends row `offset` of the parameter set from parameter *id on. *id is 0 on return when the
 * row is complete; with *isFull set the caller sends the packet (more data follows) and calls
 * again: an ordinary statement resumes at *id, a batch insert restarts the whole row.
 */
QacResult qacPutParamRow(QacStatement* stmt, CsPacket* req, CodUint32 offset, CodUint16* id, CodBool* isFull);
/* qacPutParamRow with the batch-insert rules chosen by the caller. */
QacResult qacPutParamRowEx(QacStatement* stmt, CsPacket* req, CodUint32 offset, CodUint16* id, CodBool* isFull,
                           CodBool isBatch);
/*
 * Writes the streams of row `offset` (values the row marked with 0xFE), in parameter order,
 * sending each full packet with qacRequestExecute (more data follows).
 */
QacResult qacPutParamStreams(QacStatement* stmt, CsPacket* reqPacket, CsPacket* ackPacket, CodUint32 offset,
                             CodBool isDirectexecute);

/*
 * Sends one packet of an execute request (built with execute): EXECUTE or DIRECT_EXECUTE for
 * the first packet of an execution, MORE_DATA after; with moreData the packet waits for nothing
 * and is started again after its head.
 */
QacResult qacRequestExecute(QacStatement* stmt, CsPacket* req, CsPacket* ack, CodBool moreData, CodBool direct);

/* ---- the connection's character-set converter ---- */

/* Whether the open handle converts another pair than src to dst (or none is open). */
CodBool qacIconvCharsetChanged(QacConnection* conn, CodUint16 src, CodUint16 dst);
/* Keeps the open handle for an unchanged pair, else opens one for src to dst (218). */
QacResult qacIconvHandleInit(QacConnection* conn, CodUint16 src, CodUint16 dst);
/* Closes the open handle, if any. */
void qacIconvHandleClose(QacConnection* conn);
/*
 * Converts as much of text as fits into buf (bufSize bytes, no terminator), moves text past what
 * was consumed and sets *dstSize to the bytes written.
 */
QacResult qacTextCharsetStreamConvert(QacConnection* conn, CodText* text, CodChar* buf, CodUint32 bufSize,
                                      CodUint32* dstSize, CodUint16 src, CodUint16 dst);
/* Converts the whole text with its terminator; 213 or 218 when it does not fit. */
QacResult qacTextCharsetConvert(QacConnection* conn, const CodText* text, CodChar* buf, CodUint32 bufSize,
                                CodUint32* dstSize, CodUint16 src, CodUint16 dst);

COD_EXTERN_C_END

#endif /* QAC_PARAM_INTERNAL_H */
