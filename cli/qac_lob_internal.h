/*
 * qac_lob_internal.h
 *    The LOB locator record and its caches, the LOB request and acknowledgement, and the LOB
 *    operations other parts of the library call: the implicit upload of long parameters, the
 *    decoding of a LOB column value into a locator, and the changed-LOB list that commit and
 *    rollback walk.
 */
#ifndef QAC_LOB_INTERNAL_H
#define QAC_LOB_INTERNAL_H

#include "qac_request_internal.h"

COD_EXTERN_C_BEGIN

#define QAC_LOB_LOCATOR_SIZE 80U
/* The locator size of the first protocol version. */
#define QAC_LOB_LOCATOR_SIZE_INIT 72U
/* Bytes 72-79 of a server locator hold the LOB's byte length (from CONN_VER_2 on). */
#define QAC_LOB_LOCATOR_LENGTH_POS 72U
#define QAC_LOB_LOC_LEN_NONE 255U
#define QAC_LOB_TYPE_NONE 255U
#define QAC_LOB_INNER_UNKNOWN 255U
#define QAC_LOB_LENGTH_UNKNOWN 0xFFFFFFFFFFFFFFFFULL
#define QAC_LOB_CSN_NONE 0xFFFFFFFFU
/* A write offset of all ones is the end of the LOB. */
#define QAC_LOB_OFFSET_END 0xFFFFFFFFFFFFFFFFULL
/* Request body before the locator (StReqLob), and the acknowledgement's. */
#define QAC_LOB_REQ_HEAD_SIZE 16U
#define QAC_LOB_ACK_HEAD_SIZE 16U
/* The largest chunk of a LOB write stream. */
#define QAC_LOB_STREAM_PIECE 65534U

/* flag bits of a locator */
#define QAC_LOB_FLAG_TEMP 0x01U
#define QAC_LOB_FLAG_CACHED 0x02U
#define QAC_LOB_FLAG_LOCATOR 0x04U

/* bits of the full request form */
#define QAC_LOB_REQ_DATA_IS_LOB 0x01U
#define QAC_LOB_REQ_IS_STREAM 0x02U
#define QAC_LOB_REQ_IS_CHAR 0x04U

/* flag bits of the acknowledgement */
#define QAC_LOB_ACK_HAS_DATA 0x01U

typedef enum EnLobOpr {
    LOB_GET_LEN = 1,
    LOB_READ = 2,
    LOB_TRIM = 3,
    LOB_WRITE = 4,
    LOB_TMP_CREATE = 5,
    LOB_TMP_FREE = 6,
    LOB_OPEN = 7,
    LOB_CLOSE = 8,
    LOB_ISOPEN = 9,
    LOB_GET_CHUNK_SIZE = 10,
} LobOpr;

/* Bytes taken from the environment's allocator; len <= bufSize, readPos <= len. */
typedef struct StQacCache {
    CodUint32 bufSize;
    CodUint32 len;
    CodUint32 readPos;
    CodUint8* buf;
} QacCache;

typedef CodUint8 CsLobLocator[QAC_LOB_LOCATOR_SIZE];

/*
 * A LOB locator. It is usable while isValid is set and csn equals its connection's attr.csn;
 * locator holds locLen meaningful bytes (none while locLen is 255), the rest zero-filled.
 * readOffset + cache.readPos is the next byte of a sequential read.
 */
struct StQacLobLocator {
    CodUint16 chunkSize;  /* 65535: not known yet */
    CodUint8 flag;        /* QAC_LOB_FLAG_* */
    CodUint8 lobType;     /* QacExtType of a LOB, or 255 */
    CodUint8 innerType;   /* QacLobInnerType, or 255 */
    CodBool updated;
    CodBool isValid;
    CodBool lobCharLenValid;
    CodUint8 locLen;
    CodUint32 csn;
    CodUint64 lobCharLen;
    CodUint64 readOffset;
    CodUint64 writeOffset;
    CodUint64 length;     /* bytes; all ones: not known yet */
    QacCache cache;
    QacCache convCache;
    CsLobLocator locator;
    QacConnection* conn;
    QacEnv* env;
    /*
     * A record from qacLobDesc*Alloc is linked into its connection's and its environment's lists
     * of locators, so that freeing either can detach it; a locator on the stack is never linked.
     * The record keeps the allocator it came from: it may outlive its environment.
     */
    CodBool onHeap;
    QacLobLocator* prevOfConn;
    QacLobLocator* nextOfConn;
    QacLobLocator* prevOfEnv;
    QacLobLocator* nextOfEnv;
    QacEnvMemCbs recordCbs;
};

/* ---- requests ---- */

/* The locator must be valid under the connection's serial number (8051) and connected (8012). */
QacResult qacLobCheckStatus(QacConnection* conn, QacLobLocator* loc);
/* Builds a compact request in the connection's LOB packet (made on first use). 410 when too small. */
QacResult qacLobPacketPrepare(QacConnection* conn, QacLobLocator* lob, CodUint8 opr, CodUint64 offset,
                              CodUint32 reqLen, CodUint8 flag);
/* The full form: 80 locator bytes and the request bits. */
QacResult qacLobPacketPrepare2(QacConnection* conn, QacLobLocator* lob, CodUint8 opr, CodUint64 offset,
                               CodUint32 reqLen, CodBool dataIsLob, CodBool isStream, CodBool isCharReq);
/*
 * Sends the LOB packet: the first packet of a request as CMD_LOB, later ones as CMD_MORE_DATA;
 * with hasMoreData no acknowledgement is awaited and the packet restarts after its head.
 */
QacResult qacRequestLob(QacConnection* conn, CodBool hasMoreData, CodBool firstPacket, CodUint32 locCsn);
/*
 * Reads the acknowledgement in the LOB packet: the amount into *amt and, when bytes is given,
 * the data (pointing into the packet; size 0 when none). 410 and 2211 as the reply demands.
 */
QacResult qacLobProcessAck(QacConnection* conn, QacLobLocator* loc, CodBytes* bytes, CodUint64* amt,
                           CodUint8 opr);
/* Byte length, asked of the server once. */
QacResult lobGetLengthb(QacConnection* conn, QacLobLocator* lob, CodUint64* length);
/* Characters for CLOB, NCLOB and XML, bytes otherwise. */
QacResult lobGetLength(QacConnection* conn, QacLobLocator* lob, CodUint64* length);
/* After a change: updated, cache dropped, stored LOBs listed once, lengths recorded. */
QacResult qacLobSetUpdateFlag(QacConnection* conn, QacLobLocator* loc, CodBool isUpdate, CodUint64 lobSize,
                              CodUint64 lobCharSize);
/* Keeps a cache of at least need bytes (101 "lob cache"); a new buffer starts empty. */
QacResult adjustAssistLobCache(QacConnection* conn, QacCache* assistCache, CodUint32 needBufSize);
/* An in-row temporary becomes a temporary LOB on the server before it is changed. */
QacResult checkAndReplaceTempLobInRow(QacConnection* conn, QacLobLocator* lob);
/* Frees a temporary LOB on the server without the handle checks. */
QacResult qacLobDoFreeTemporary(QacConnection* conn, QacLobLocator* loc);
/* Releases a cache's buffer. */
void qacLobFreeCache(QacEnv* env, QacCache* cache);

/* ---- reading and writing ---- */

QacResult qacLobGetData(QacConnection* conn, QacLobLocator* lob);
QacResult qacLobGetDataWithCopy(QacConnection* conn, QacLobLocator* loc, CodUint64* bytes, CodUint8* buf,
                                CodUint64 bufLen);
QacResult qacLobGetDataWithConv(QacConnection* conn, QacLobLocator* loc, CodUint64* bytes, CodUint8* buf,
                                CodUint64 bufLen, CodUint16 serverCharset, CodUint16 clientCharset);
QacResult qacCommonLobWrite(QacConnection* conn, QacLobLocator* loc, CodUint64* byteSize, CodUint64* charSize,
                            CodUint64 reqOffset, const CodUint8* buf, CodUint64 bufLen);
QacResult qacLobSendByBytes(QacConnection* conn, QacLobLocator* loc, CodUint32 reqLen, CodUint64 reqOffset,
                            const CodUint8* buf, CodUint64* newLobSize);

/* ---- for the other parts of the library ---- */

/*
 * Implicit upload of a long parameter: a new locator of lobType (QAC_SQLT_CLOB or QAC_SQLT_BLOB)
 * on conn, a temporary LOB created for it and len bytes of data written into it (client text is
 * converted to the server's character set on the way). On failure nothing is left behind.
 * The caller sends the locator's locLen bytes of locator and later frees it with
 * qacLobDoFreeTemporary and qacLobDescFree.
 */
QacResult qacLobImplicitUpload(QacConnection* conn, CodUint8 lobType, const CodUint8* data, CodUint32 len,
                               QacLobLocator** out);

/*
 * Fills loc from a LOB column value: a CsLobColumn head (u16 prefetchLen, u16 locatorLen, in the
 * client's byte order), prefetchLen bytes of data, locatorLen bytes of server locator. 410 when
 * the value is shorter than its head says, when the locator is longer than 80 bytes, or, from
 * CONN_VER_2 on, shorter than 80 bytes; 101 ("Json" or "Lob") when the cache cannot grow.
 */
QacResult qacLobDecodeColumn(QacConnection* conn, const CodUint8* value, CodUint32 size, CodUint8 lobType,
                             QacLobLocator* loc);

/*
 * A connection being freed lets go of its locators: each keeps its record and caches but no
 * longer names the connection, and its calls then fail as on a closed connection (8012).
 */
void qacLobDetachAll(QacConnection* conn);
/*
 * An environment being freed lets go of its locators the same way: each leaves its connection,
 * drops its caches (made by the environment's allocator) and keeps only its record, which
 * qacLobDescFree still frees.
 */
void qacLobDetachEnv(QacEnv* env);

/*
 * Removes the locator's entry from the changed-LOB list, whatever its flag says: a listed locator
 * of a stored LOB that later became a temporary stays listed and must not be left there freed.
 * Always 0.
 */
QacResult qacDeleteLobListItem(QacConnection* conn, QacLobLocator* loc);
/*
 * The end of a transaction: every listed locator that is updated and valid loses updated on
 * commit and isValid on rollback. The locators stay listed.
 */
void qacLobListEndTransaction(QacConnection* conn, CodBool commit);

COD_EXTERN_C_END

#endif /* QAC_LOB_INTERNAL_H */
