/*
 * qac_lob_rw_internal.h
 *    What the locator code and the reading and writing code share besides the locator record:
 *    the LOB type tests, the piece size of a packet, the chunk size query without handle checks,
 *    the character count by reading, and the sequential write without handle checks.
 */
#ifndef QAC_LOB_RW_INTERNAL_H
#define QAC_LOB_RW_INTERNAL_H

#include "qac_lob_internal.h"

COD_EXTERN_C_BEGIN

/* CLOB, BLOB, NCLOB, JSON and XML. */
CodBool qacIsLobType(CodUint32 type);
/* CLOB, NCLOB and XML: lengths and offsets count characters. */
CodBool qacIsCharLob(CodUint8 type);
/* The bytes one read or write piece carries in a packet of the connection. */
CodUint32 qacLobPieceSize(const QacConnection* conn, CodUint16 chunkSize);
/* The locator's chunk size, asked of the server once a connection; 410 for a size it cannot use. */
QacResult qacLobChunkSize(QacConnection* conn, QacLobLocator* lob, CodUint16* chunkSize);
/* Characters of a CLOB or XML counted by reading it through the cache; the reading state is kept. */
QacResult qacLobCountChars(QacConnection* conn, QacLobLocator* lob, CodUint64* chars);
/* Appends len bytes of client data at the end (qacLobWrite after its checks). */
QacResult qacLobDoWrite(QacConnection* conn, QacLobLocator* loc, const CodUint8* buf, CodUint64 len);

COD_EXTERN_C_END

#endif /* QAC_LOB_RW_INTERNAL_H */
