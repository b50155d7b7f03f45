/*
 * qxt_proc.cpp
 *    External procedure calls: the arguments go out as typed values in a CALL or FAST_CALL
 *    request, and the module's key, output arguments and return value come back through the
 *    server's procedure handler.
 */
#include <string.h>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "variant/var_defs.h"
#include "qxt_proc_internal.h"
#include "qxt_protocol_internal.h"

// Runs external procedure calls over a module connection, with the environment's procedure handler
// supplying the inputs and receiving the results. A full call sends the whole definition and a
// fast call only the key and name; both then append the inputs, make the exchange and decode the
// key before the outputs, because the reply is read with one moving offset. The handler must be
// set before a call, since its callbacks are used without a null check. Whoever obtains a
// connection here releases it exactly once, after the results are handed over, as strings and raw
// values point into its packet.
#define QXT_VAR_LEN 0xFFFFFFFFU
#define QXT_UNSUPPORTED 0U

/* Bytes of a fixed-size type on the wire, QXT_VAR_LEN for strings and raw, 0 when not carried. */
static CodUint32 qxtTypedSize(CodUint8 type)
{
    switch (type) {
        case DTYPE_BOOL:
        case DTYPE_TINYINT:
        case DTYPE_UTINYINT:
            return 1;
        case DTYPE_SMALLINT:
        case DTYPE_USMALLINT:
            return 2;
        case DTYPE_INTEGER:
        case DTYPE_UINTEGER:
        case DTYPE_YM_INTERVAL:
        case DTYPE_FLOAT:
            return 4;
        case DTYPE_BIGINT:
        case DTYPE_UBIGINT:
        case DTYPE_DATE:
        case DTYPE_DS_INTERVAL:
        case DTYPE_DOUBLE:
            return 8;
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            return sizeof(CodNumber);
        case DTYPE_TIMESTAMP:
            return sizeof(VarTimestamp);
        case DTYPE_CHAR:
        case DTYPE_NCHAR:
        case DTYPE_VARCHAR:
        case DTYPE_NVARCHAR:
        case DTYPE_RAW:
            return QXT_VAR_LEN;
        default:
            return QXT_UNSUPPORTED;
    }
}

// These structures travel as they lie in memory, so their sizes are part of the wire format and a
// change must stop the build.
static_assert(sizeof(CodNumber) == 20, "a number travels in 20 bytes");
static_assert(sizeof(VarTimestamp) == 12, "a time stamp travels in 12 bytes");

static CodResult qxtUnsupportedType(CodUint8 type)
{
    COD_RAISE(ERR_QXT_UNSUPPORTED_DATATYPE, "unsupported data type %s used by %s", getTypeName((DataType)type),
              "external procedure");
    return -1;
}

CodResult qxtStreamPut(CsPacket* packet, const Variant* value)
{
    // The type is judged before the null flag, so a NULL of an unsupported type is refused too.
    CodUint32 size = qxtTypedSize(value->type);
    if (size == QXT_UNSUPPORTED) {
        return qxtUnsupportedType(value->type);
    }
    const void* data = value->vArea;
    if (value->isNull) {
        size = 0;
    } else if (size == QXT_VAR_LEN) {
        CodBool isRaw = value->type == DTYPE_RAW;
        size = isRaw ? value->vBytes.size : value->vText.len;
        data = isRaw ? (const void*)value->vBytes.data : (const void*)value->vText.str;
        // Length 65535 is the NULL marker, so a string of that size would arrive as NULL; 65534 is
        // the longest that can be told apart.
        if (size > QXT_TYPED_MAX_LEN) {
            COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u",
                      isRaw ? "bytes value" : "string value", QXT_TYPED_MAX_LEN);
            return -1;
        }
    }
    // The cast to 16 bits loses nothing, as the size is at most 65534 by now. For NULL the data
    // pointer is set but qxtPutTypedValue copies no bytes from it.
    QxtTypedValue typed{value->type, value->isNull ? (CodUint16)QXT_TYPED_NULL : (CodUint16)size,
                        static_cast<const CodUint8*>(data)};
    return qxtPutTypedValue(packet, &typed);
}

CodResult qxtStreamGet(CsPacket* packet, Variant* value)
{
    CodUint32 saved = packet->offset;
    QxtTypedValue typed;
    if (qxtGetTypedValue(packet, &typed) != 0) {
        return -1;
    }
    CodUint32 size = qxtTypedSize(typed.type);
    if (size == QXT_UNSUPPORTED) {
        // qxtGetTypedValue has already moved past the value, so the offset is put back to its type
        // byte.
        packet->offset = saved;
        return qxtUnsupportedType(typed.type);
    }
    memset(value, 0, sizeof(*value));
    value->type = typed.type;
    // Only the marker means NULL; a string of length 0 stays a non-null empty value.
    if (typed.length == QXT_TYPED_NULL) {
        value->isNull = COD_TRUE;
        return 0;
    }
    if (size == QXT_VAR_LEN) {
        if (typed.type == DTYPE_RAW) {
            value->vBytes.data = const_cast<CodUint8*>(typed.data);
            value->vBytes.size = typed.length;
        } else {
            // The text is a view into the packet and no NUL is checked or added, so users must go
            // by its length.
            value->vText.str = reinterpret_cast<CodChar*>(const_cast<CodUint8*>(typed.data));
            value->vText.len = typed.length;
        }
        return 0;
    }
    /* Copying a fixed width from a shorter value would read bytes that are not the value's. */
    if (typed.length != size) {
        packet->offset = saved;
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "invalid typed value length");
        return -1;
    }
    memcpy(value->vArea, typed.data, size);
    return 0;
}

CodResult qxtStreamPutCharsetId(CsPacket* packet, CodUint16 id)
{
    return qxtPutInt16(packet, (CodInt16)id);
}

void qxtSetProcHandler(QxtEnv* hEnv, const QxtProcHandler* handler)
{
    // The record is copied, so the caller need not keep its own; later calls use this copy's
    // callbacks and time-out.
    hEnv->procHdlr = *handler;
}

CodResult processInputs(QxtEnv* env, CsPacket* req, CodPointer cb)
{
    const QxtProcHandler* hdlr = &env->procHdlr;
    CodUint16 count = hdlr->getInputCount(cb);
    // The block is the argument count, the character set id and then the values in argument order.
    if (qxtPutInt16(req, (CodInt16)count) != 0 || qxtStreamPutCharsetId(req, hdlr->getCharsetId(cb)) != 0) {
        return -1;
    }
    for (CodUint16 i = 0; i < count; i++) {
        Variant value;
        // A cleared value for each argument keeps fields that getInput leaves unset from carrying
        // over from the previous one.
        memset(&value, 0, sizeof(value));
        if (hdlr->getInput(cb, i, &value) != 0 || qxtStreamPut(req, &value) != 0) {
            return -1;
        }
    }
    return 0;
}

CodResult processKey(QxtEnv* env, CsPacket* ack, CodPointer cb)
{
    QxtKey key;
    // Receiving may leave the offset anywhere, so it is set to the key; processOutputs then
    // continues right behind the key's 8 bytes.
    ack->offset = CS_PACKET_HEAD_SIZE;
    if (qxtGetKey(ack, &key) != 0) {
        return -1;
    }
    return env->procHdlr.setKey(cb, key.value) != 0 ? -1 : 0;
}

CodResult processOutputs(QxtEnv* env, CsPacket* ack, CodPointer cb)
{
    const QxtProcHandler* hdlr = &env->procHdlr;
    CodUint16 count;
    if (qxtGetOutputCount(ack, &count) != 0) {
        return -1;
    }
    CodBool isFunction = hdlr->getSoType(cb) == SO_FUNCTION;
    // If the handler rejects the key, the outputs stay unread and the call still succeeds, even
    // for a function whose return value was never delivered.
    if (!hdlr->checkKey(cb)) {
        return 0;
    }
    CodBool returnSet = COD_FALSE;
    for (CodUint32 i = 0; i < count; i++) {
        CodUint16 argId;
        Variant value;
        if (qxtGetInt16(ack, (CodInt16*)&argId) != 0) {
            return -1;
        }
        // The id must be in host order before it is compared with QXT_RETURN_ARG_ID or given to
        // the handler.
        argId = ack->diffEndian ? csReverseInt16(argId) : argId;
        if (qxtStreamGet(ack, &value) != 0) {
            return -1;
        }
        if (argId != QXT_RETURN_ARG_ID) {
            if (hdlr->setOutput(cb, argId, &value) != 0) {
                return -1;
            }
            continue;
        }
        // A return value is an error for anything but a function. Outputs from earlier turns have
        // already reached the handler by then.
        if (!isFunction) {
            COD_RAISE(ERR_QXT_INVALID_RETURN, "external procedure invalid return");
            return -1;
        }
        if (hdlr->setReturn(cb, &value) != 0) {
            return -1;
        }
        returnSet = COD_TRUE;
    }
    // Two ordinary outputs and no return entry are fine for a procedure but fail here for a
    // function. A return value that is NULL still counts as set.
    if (isFunction && !returnSet) {
        COD_RAISE(ERR_QXT_NULL_RETURN, "external function must set return value");
        return -1;
    }
    return 0;
}

/* Sends the request built so far with its input block and takes the reply in. */
static CodResult qxtRunCall(QxtEnv* env, CodPointer cb, QxtConn* conn, CodUint8 cmd, CodPointer handler)
{
    // This is the packet the caller has begun, so the inputs land right after the definition or
    // key. Releasing the connection stays with the caller on success and failure alike.
    CsPacket* req = qxtGetSendPacket(conn);
    if (processInputs(env, req, cb) != 0) {
        return -1;
    }
    qxtEndRequest(req, cmd);
    if (qxtCall(handler, conn, env->procHdlr.timeout) != 0) {
        return -1;
    }
    CsPacket* ack = qxtGetRecvPacket(conn);
    if (processKey(env, ack, cb) != 0) {
        return -1;
    }
    return processOutputs(env, ack, cb);
}

/* A connection within the handler's time-out, its request begun. */
static CodResult qxtBeginProcRequest(QxtEnv* env, CodUint32 sid, QxtConn** conn, CsPacket** req)
{
    // On failure no connection is held, so callers return without releasing one.
    if (qxtGetConn(env, sid, env->procHdlr.timeout, conn) != 0) {
        return -1;
    }
    *req = qxtGetSendPacket(*conn);
    qxtBeginRequest(*req);
    return 0;
}

CodResult qxtCallProc(QxtEnv* hEnv, CodPointer cb, CodUint32 sid, const ExtProcDef* def, CodPointer handler)
{
    QxtConn* conn;
    CsPacket* req;
    if (qxtBeginProcRequest(hEnv, sid, &conn, &req) != 0) {
        return -1;
    }
    // The order of these puts is the wire layout. The first one that fails stops the chain and the
    // unfinished request is never sent.
    if (qxtPutInt32(req, (CodInt32)def->uid) != 0 || qxtPutText2(req, &def->libName) != 0 ||
        qxtPutText2(req, &def->libFile) != 0 || qxtPutText2(req, &def->name) != 0 ||
        qxtPutText2(req, &def->func) != 0 || qxtPutInt32(req, (CodInt32)def->lang) != 0 ||
        qxtPutInt8(req, (CodInt8)def->soType) != 0) {
        qxtReleaseConn(conn);
        return -1;
    }
    // These fields exist only for Java; the language code sent before them tells the module to
    // expect them.
    if (def->lang == EXTPROC_LANG_JAVA) {
        const ExtProcJavaDef* java = &def->javaExDef;
        if (qxtPutText2(req, &java->className) != 0 || qxtPutText2(req, &java->signature) != 0 ||
            qxtPutInt64(req, (CodInt64)java->jvmXms) != 0 || qxtPutInt64(req, (CodInt64)java->jvmXmx) != 0) {
            qxtReleaseConn(conn);
            return -1;
        }
    }
    CodResult rc = qxtRunCall(hEnv, cb, conn, EXTPROC_CMD_CALL, handler);
    qxtReleaseConn(conn);
    return rc;
}

CodResult qxtFastCallProc(QxtEnv* hEnv, CodPointer cb, CodUint32 sid, const ExtProcDef* def, CodPointer handler)
{
    QxtConn* conn;
    CsPacket* req;
    if (qxtBeginProcRequest(hEnv, sid, &conn, &req) != 0) {
        return -1;
    }
    // Starting from failure lets a put that does not fit fall through to the single release below.
    CodResult rc = -1;
    if (qxtPutInt64(req, (CodInt64)def->key) == 0 && qxtPutText2(req, &def->name) == 0) {
        rc = qxtRunCall(hEnv, cb, conn, EXTPROC_CMD_FAST_CALL, handler);
    }
    qxtReleaseConn(conn);
    return rc;
}

CodResult qxtDropExtObj(QxtEnv* hEnv, CodUint32 sid, const ExtDropObjDef* def, CodPointer handler)
{
    QxtConn* conn;
    if (qxtGetConn(hEnv, sid, hEnv->procHdlr.timeout, &conn) != 0) {
        return -1;
    }
    // Only a library has its own command; every other object type goes out as a procedure drop.
    CodUint8 cmd = def->type == OBJECT_TYPE_LIBRARY ? EXTPROC_CMD_DROP_LIBRARY : EXTPROC_CMD_DROP_PROC;
    // qxtEncodeDrop begins and ends the request itself, so qxtBeginProcRequest is not used here.
    CodResult rc = qxtEncodeDrop(qxtGetSendPacket(conn), cmd, def->uid, &def->name);
    if (rc == 0) {
        // The reply's content is not read; the result of the exchange alone decides.
        rc = qxtDirectCall(handler, conn, hEnv->procHdlr.timeout);
    }
    qxtReleaseConn(conn);
    return rc;
}
