/*
 * qac_conv_internal.h
 *    Server values into the caller's bound client types: the direct converters indexed by server
 *    type and bind type, the LOB converters indexed by the decoded locator's LOB type, the decoding
 *    of a LOB column value into a locator, and the fallback through the typed-value conversions for
 *    every pair the tables leave empty.
 *
 * A value points into a packet and is never read past its size: a fixed-size value of another size
 * than its type's is a protocol error (410). Converters answer 0, 1 (a LOB value was cut and the
 * environment asks to hear of it, 8065 recorded) or -1.
 */
#ifndef QAC_CONV_INTERNAL_H
#define QAC_CONV_INTERNAL_H

#include "qac_lob_internal.h"
#include "qac_stmt_internal.h"

COD_EXTERN_C_BEGIN

#define QAC_CONV_SERVER_TYPES 41U
#define QAC_CONV_CLIENT_TYPES 200U
/* Largest binary JSON value rendered as text. */
#define QAC_JSON_BINARY_LIMIT 33554432UL

/*
 * A direct converter: value (inside a packet) into dst of dstSize bytes; indicator may be null.
 */
typedef QacResult (*QacSetDataConv)(QacStatement* stmt, const CodBytes* value, CodPointer dst, CodUint32 dstSize,
                                    CodInt32* indicator);
/* A LOB converter: reads loc's content into dst; *len is the room on entry, the bytes produced after. */
typedef QacResult (*QacLobConv)(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len);

/* [server type][bind type]; null cells have no direct converter. */
extern const QacSetDataConv gQacSetDataConvs[QAC_CONV_SERVER_TYPES][QAC_CONV_CLIENT_TYPES];
/* [LOB type of the locator][bind type]. */
extern const QacLobConv gQacLobConvs[QAC_CONV_SERVER_TYPES][QAC_CONV_CLIENT_TYPES];

/* The direct converter of a pair, or null (also for types past the tables). */
QacSetDataConv qacGetSetDataConv(CodUint8 serverType, CodUint8 bindType);
/* The LOB converter of a pair, or null. */
QacLobConv qacGetLobConv(CodUint8 lobType, CodUint8 bindType);

/*
 * Converts one server value of serverType into slot dst (dstSize bytes) of bindType: a NULL, then
 * the direct cell, then the LOB table for LOB server types, then the typed-value conversions.
 * indicator and dataNoTotal (this row's entries) may be null.
 */
QacResult qacConvertValue(QacStatement* stmt, CodUint8 serverType, const CodBytes* value, CodBool isNull,
                          CodUint8 bindType, CodPointer dst, CodUint32 dstSize, CodInt32* indicator,
                          CodBool* dataNoTotal);
/* A NULL into a slot: indicator -1; a LOB slot's locator marked invalid, else the first byte 0. */
void qacSetNullBinding(CodUint8 bindType, CodPointer dst, CodInt32* indicator);

/* The column's current value into row slot `row` of its binding. */
OXI_EXPORT QacResult qacSetColumnBinding(QacStatement* stmt, QacColumn* column, CodUint32 row);

/* What qacFetchColumns answers for a value it cannot read: the packet's rows are broken. */
#define QAC_FETCH_BROKEN_ROW (-2)

/*
 * Reads the values of columns [first, end) of a row from packet and sets each bound one into row
 * slot `row`: 0, 1 when a value was cut with the environment asking to hear of it, -1 with the
 * conversion's error (the columns after it left unread), QAC_FETCH_BROKEN_ROW.
 */
QacResult qacFetchColumns(QacStatement* stmt, CsPacket* packet, CodUint32 row, CodUint16 first, CodUint16 end);

/*
 * Fills loc from a LOB column value (u16 prefetch length and u16 locator length in the client's
 * byte order, the prefetched bytes, the server locator) of lobType.
 */
QacResult qacDecodeLob(QacStatement* stmt, const CodBytes* value, CodUint8 lobType, QacLobLocator* loc);

/* The SQL name of a type id for messages ("RECORD" for 247, the invalid row's name past 40). */
const CodChar* qacTypeName(CodUint32 type);

/* ---- defined with execute ---- */

/* Opens the server cursor whose id the statement's serverId holds (CMD_FETCH_CURSOR). */
OXI_EXPORT QacResult qacFetchCursor(QacStatement* stmt);
/* Refuses result columns of user-defined types (4 "selection column of UDT"). */
QacResult qacCheckUdtColumn(QacStatement* stmt);

/*
 * The calls of the conversions and of the parameter encoders into the LOB, execute and cursor
 * code, through one table so that the pieces can be replaced together; every slot is filled with
 * the function of the same name.
 */
typedef struct StQacConvOps {
    QacResult (*qacLobDecodeColumn)(QacConnection* conn, const CodUint8* value, CodUint32 size, CodUint8 lobType,
                                    QacLobLocator* loc);
    QacResult (*qacLobRead)(QacHandle hConn, QacLobLocator* loc, CodUint64* bytes, QacPointer buf, CodUint64 bufLen);
    CodBool (*qacLobReadIsEof)(QacHandle hConn, QacLobLocator* loc);
    QacResult (*qacLobGetLength)(QacHandle hConn, QacLobLocator* lob, CodUint64* length);
    QacResult (*qacLobDoFreeTemporary)(QacConnection* conn, QacLobLocator* loc);
    void (*qacLobFreeCache)(QacEnv* env, QacCache* cache);
    QacResult (*qacLobImplicitUpload)(QacConnection* conn, CodUint8 lobType, const CodUint8* data, CodUint32 len,
                                      QacLobLocator** out);
    QacResult (*qacFetchCursor)(QacStatement* stmt);
    QacResult (*qacCheckUdtColumn)(QacStatement* stmt);
    QacResult (*qacRequestExecute)(QacStatement* stmt, CsPacket* req, CsPacket* ack, CodBool moreData,
                                   CodBool direct);
} QacConvOps;

extern QacConvOps gQacConvOps;

/* ---- LOB converters ---- */

QacResult qacClob2String(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len);
QacResult qacClob2ObjString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len);
QacResult qacClob2NString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len);
QacResult qacNClob2String(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len);
QacResult qacNClob2ObjString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len);
QacResult qacNClob2NString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len);
QacResult qacBlob2Binary(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len);
QacResult qacBlob2ObjString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len);
QacResult qacBlob2NString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len);
QacResult qacBlob2ObjRaw(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len);
QacResult qacJson2ObjString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len);
QacResult qacJson2NString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len);
/* Hexadecimal text of a BLOB, two upper-case digits a byte, terminated; buf holds *len + 1 bytes. */
OXI_EXPORT QacResult qacBlob2String(QacStatement* stmt, QacLobLocator* loc, CodPointer buf, CodUint32* len);
/* JSON text of a JSON LOB (validated first), terminated; buf holds *len + 1 bytes. */
OXI_EXPORT QacResult qacJson2String(QacStatement* stmt, QacLobLocator* loc, CodPointer buf, CodUint32* len);

COD_EXTERN_C_END

#endif /* QAC_CONV_INTERNAL_H */
