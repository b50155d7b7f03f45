/*
 * qac_lob.cpp
 *    LOB locators: allocation and release, the LOB request in its two forms and its
 *    acknowledgement, the status rules, lengths and chunk size, temporary LOBs, the decoding of
 *    a LOB column value and the connection's list of changed stored LOBs.
 */
#include "qac_lob_internal.h"

#include <cstring>

#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_lob_rw_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"

namespace {

// Headroom of a read or write piece in a packet: the head, the request or acknowledgement body
// and a full locator.
constexpr CodUint32 kPieceOverhead = CS_PACKET_HEAD_SIZE + QAC_LOB_REQ_HEAD_SIZE + QAC_LOB_LOCATOR_SIZE;

// Raises the error and returns -1, so that a caller can reject a locator with a single return; the
// small helpers below follow the same pattern.
QacResult lobInvalid()
{
    COD_RAISE(ERR_QAC_LOB_INVALID, "invalid lob");
    return -1;
}

QacResult unknownLobType(CodUint32 type)
{
    COD_RAISE(ERR_QAC_UNKNOWN_TYPE, "failed to allocate descript, unknown type %u", type);
    return -1;
}

QacResult packetTooSmall()
{
    COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "writing bytes exceed the limit of packet size");
    return -1;
}

// Locator bytes a request carries for a locator that never received one.
CodUint32 emptyLocatorLen(const QacConnection* conn)
{
    // The caller copies this many bytes out of the record, whose locator array is zeroed while it
    // has received none, so the server sees a locator of zeros.
    return conn->connVer == CONN_VER_INIT ? QAC_LOB_LOCATOR_SIZE_INIT : QAC_LOB_LOCATOR_SIZE;
}

// The packet is allocated at the connection's first LOB request and then kept. It carries the
// request and receives the answer too, so filling it again ends the life of an earlier answer.
QacResult ensureLobPacket(QacConnection* conn)
{
    if (conn->lobPacket != nullptr) {
        return 0;
    }
    return qacAllocPacket(conn, &conn->lobPacket);
}

// Common body of both request forms: a fixed head followed by locLen raw locator bytes. It only
// fills the connection's LOB packet; nothing is sent until qacRequestLob is called, and in between
// a writer may append data behind the locator.
QacResult writeRequest(QacConnection* conn, QacLobLocator* lob, CodUint8 opr, CodUint8 bits, CodUint8 locLen,
                       CodUint64 offset, CodUint32 reqLen)
{
    if (ensureLobPacket(conn) != 0) {
        return -1;
    }
    CsPacket* p = conn->lobPacket;
    csBeginWrite(p);
    // One check covers the head and the locator together, because the two puts below are not
    // checked one by one.
    if (!csPacketFits(p, QAC_LOB_REQ_HEAD_SIZE + locLen)) {
        return packetTooSmall();
    }
    // The request travels in the client's own order.
    CodUint8 head[QAC_LOB_REQ_HEAD_SIZE];
    // Head layout: operation, flag bits, LOB type and locator length take one byte each, then
    // reqLen lies in bytes 4 to 7 and offset in bytes 8 to 15.
    head[0] = opr;
    head[1] = bits;
    head[2] = lob->lobType;
    head[3] = locLen;
    memcpy(head + 4, &reqLen, 4);
    memcpy(head + 8, &offset, 8);
    csPutRaw(p, head, sizeof(head));
    csPutRaw(p, lob->locator, locLen);
    return 0;
}

QacResult connectionClosed()
{
    COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    return -1;
}

// A locator's place in one of the two lists that reach it: its connection's and its environment's.
template <QacLobLocator* QacLobLocator::*Prev, QacLobLocator* QacLobLocator::*Next>
struct Links {
    // The record must not be on the list already: both of its links are overwritten, which would
    // cut off its former neighbours.
    static void pushFront(QacLobLocator*& head, QacLobLocator* loc)
    {
        loc->*Prev = nullptr;
        loc->*Next = head;
        if (head != nullptr) {
            head->*Prev = loc;
        }
        head = loc;
    }
    // With A, B and C linked, removing B joins A and C, and removing A makes B the head. A record
    // that has no predecessor and is not the head leaves the head alone. The record's own links
    // stay as they were, so callers clear them afterwards.
    static void remove(QacLobLocator*& head, QacLobLocator* loc)
    {
        if (loc->*Prev != nullptr) {
            (loc->*Prev)->*Next = loc->*Next;
        } else if (head == loc) {
            head = loc->*Next;
        }
        if (loc->*Next != nullptr) {
            (loc->*Next)->*Prev = loc->*Prev;
        }
    }
    static void clear(QacLobLocator* loc)
    {
        loc->*Prev = nullptr;
        loc->*Next = nullptr;
    }
};
using ConnLinks = Links<&QacLobLocator::prevOfConn, &QacLobLocator::nextOfConn>;
using EnvLinks = Links<&QacLobLocator::prevOfEnv, &QacLobLocator::nextOfEnv>;

// Only records that outlive a call are linked: freeing the connection must reach each of them.
void linkToConnection(QacLobLocator* loc, QacConnection* conn)
{
    // Set for records outside the heap as well, since qacLobCheckStatus compares this pointer;
    // only the list membership is limited to heap records.
    loc->conn = conn;
    if (conn != nullptr && loc->onHeap) {
        ConnLinks::pushFront(conn->lobs, loc);
    }
}

// The list head is found through loc->conn, so this has to run before the record is given another
// connection.
void unlinkFromConnection(QacLobLocator* loc)
{
    if (loc->conn != nullptr && loc->onHeap) {
        ConnLinks::remove(loc->conn->lobs, loc);
    }
    ConnLinks::clear(loc);
    loc->conn = nullptr;
}

// Heap records only; a record whose environment was freed joins the next one that fills it. The
// environment's list is shared by its connections' threads.
void linkToEnv(QacLobLocator* loc, QacEnv* env)
{
    loc->env = env;
    if (env != nullptr && loc->onHeap) {
        spinLock(&env->lobsLock, SPINLOCK_OTHERS);
        EnvLinks::pushFront(env->lobs, loc);
        spinUnlock(&env->lobsLock);
    }
}

// The neighbours may be locators of other connections, hence the lock around the removal. The
// record's own links are cleared only once nothing on the list points to it.
void unlinkFromEnv(QacLobLocator* loc)
{
    QacEnv* env = loc->env;
    if (env != nullptr && loc->onHeap) {
        spinLock(&env->lobsLock, SPINLOCK_OTHERS);
        EnvLinks::remove(env->lobs, loc);
        spinUnlock(&env->lobsLock);
    }
    EnvLinks::clear(loc);
    loc->env = nullptr;
}

// Builds a record that is on its lists but not yet valid: it can be used only after a temporary
// was created in it or a column value was decoded into it. conn may be null. *desc is written on
// success only.
QacResult internalAlloc(QacEnv* env, QacConnection* conn, CodUint8 lobType, QacLobLocator** desc)
{
    QacPointer mem = nullptr;
    if (qacAllocFor(env, sizeof(QacLobLocator), "lob locator", &mem) != 0) {
        return -1;
    }
    QacLobLocator* loc = static_cast<QacLobLocator*>(mem);
    memset(static_cast<void*>(loc), 0, sizeof(QacLobLocator));
    // The zeroed memory is not enough for these fields: a length of 0, for instance, would be
    // taken for a known empty LOB instead of one still to be asked for.
    loc->chunkSize = QAC_CHUNK_SIZE_UNKNOWN;
    loc->lobType = lobType;
    loc->innerType = QAC_LOB_INNER_UNKNOWN;
    loc->locLen = QAC_LOB_LOC_LEN_NONE;
    loc->csn = QAC_LOB_CSN_NONE;
    loc->length = QAC_LOB_LENGTH_UNKNOWN;
    // The record keeps its own copy of the callbacks because it may outlive its environment:
    // qacLobDetachEnv clears env, and internalFree must still be able to release the memory.
    loc->recordCbs = env->memCallbacks;
    loc->onHeap = COD_TRUE;
    linkToEnv(loc, env);
    linkToConnection(loc, conn);
    *desc = loc;
    return 0;
}

// The order matters. The caches are released through loc->env and the changed-LOB entry is found
// through loc->conn, so both happen before the unlink calls clear those pointers. A remaining
// entry would point to freed memory at the end of the transaction. The LOB on the server is not
// closed here.
void internalFree(QacLobLocator* loc)
{
    qacLobFreeCache(loc->env, &loc->cache);
    qacLobFreeCache(loc->env, &loc->convCache);
    loc->isValid = COD_FALSE;
    (void)qacDeleteLobListItem(loc->conn, loc);
    unlinkFromConnection(loc);
    unlinkFromEnv(loc);
    // Copied out of the record, since the callbacks would otherwise lie inside the memory that is
    // being released.
    QacEnvMemCbs cbs = loc->recordCbs;
    qacFreeCb(&cbs, loc);
}

// A locator moving to another connection leaves the old one's changed-LOB list.
void moveToConnection(QacLobLocator* loc, QacConnection* conn)
{
    // A locator filled again on the same connection keeps its changed-LOB entry;
    // qacLobListEndTransaction passes over it while updated is false.
    if (loc->conn != conn) {
        (void)qacDeleteLobListItem(loc->conn, loc);
        unlinkFromConnection(loc);
        linkToConnection(loc, conn);
    }
}

// Asks the server for a new temporary LOB of loc->lobType, which must therefore be set beforehand,
// and turns the record into its empty locator. qacLobProcessAck stores the locator, its kind, the
// serial number and the valid mark; the rest is reset here. On failure the record is left to the
// caller.
QacResult createTemporary(QacConnection* conn, QacLobLocator* loc)
{
    // The connection's serial number is sent, not the record's, because the record may be new or
    // may have been filled by another connection.
    if (qacLobPacketPrepare(conn, loc, LOB_TMP_CREATE, loc->readOffset, 0, 0) != 0 ||
        qacRequestLob(conn, COD_FALSE, COD_TRUE, conn->attr.csn) != 0) {
        return -1;
    }
    CodUint64 amt = 0;
    if (qacLobProcessAck(conn, loc, nullptr, &amt, LOB_TMP_CREATE) != 0) {
        return -1;
    }
    loc->flag |= QAC_LOB_FLAG_TEMP | QAC_LOB_FLAG_LOCATOR;
    // The move waits for the server's answer, so a failed create leaves the locator with its
    // former connection and that connection's list.
    moveToConnection(loc, conn);
    loc->length = 0;
    loc->readOffset = 0;
    loc->writeOffset = 0;
    // The cache is only emptied; its buffer stays for later use.
    loc->cache.len = 0;
    loc->cache.readPos = 0;
    loc->updated = COD_FALSE;
    // A new CLOB or NCLOB is known to have 0 characters. For XML the count is left open, and
    // lobGetLength then derives 0 from the byte length of 0 without a request.
    if (loc->lobType == QAC_SQLT_CLOB || loc->lobType == QAC_SQLT_NCLOB) {
        loc->lobCharLen = 0;
        loc->lobCharLenValid = COD_TRUE;
    } else {
        loc->lobCharLenValid = COD_FALSE;
    }
    return 0;
}

// A temporary made for a change that failed goes again; the change's error is the one reported.
QacResult dropTemporary(QacConnection* conn, QacLobLocator* loc)
{
    // The error state is saved before the close request, whose own failure could otherwise replace
    // it.
    CodUint32 depth = codGetErrorStackDepth();
    CodError code = codGetErrorCode();
    CodTextPos pos = codGetErrorPos();
    (void)qacLobDoFreeTemporary(conn, loc);
    codRestoreError(code, depth, pos);
    internalFree(loc);
    return -1;
}

// Checks the handle's kind before the cast; *conn is written only when the handle passes.
QacResult connOf(QacHandle hConn, QacConnection** conn)
{
    if (checkHandleOfType(hConn, QAC_HANDLE_DBC, "QAC_HANDLE_DBC") != 0) {
        return -1;
    }
    *conn = static_cast<QacConnection*>(hConn);
    return 0;
}

QacResult requireConnected(QacConnection* conn)
{
    return conn->attr.connected ? 0 : connectionClosed();
}

QacResult locatorLengthError()
{
    return qacProtocolError("invalid lob locator length");
}

}  // namespace

/* ---- pieces, caches and types ---- */

CodBool qacIsLobType(CodUint32 type)
{
    return type == QAC_SQLT_CLOB || type == QAC_SQLT_BLOB || type == QAC_SQLT_NCLOB || type == QAC_SQLT_JSON ||
           type == QAC_SQLT_XML;
}

CodBool qacIsCharLob(CodUint8 type)
{
    // XML counts as characters while JSON, like BLOB, counts as bytes. lobGetLength relies on this
    // to choose between the two lengths.
    return type == QAC_SQLT_CLOB || type == QAC_SQLT_NCLOB || type == QAC_SQLT_XML;
}

// Chooses how many data bytes go into one packet, preferring whole chunks and giving up one
// chunk's room for the overhead. A packet of 32768 bytes and a chunk of 8000 hold 4 chunks, so the
// piece is 3 * 8000 = 24000 if that is within the limit. With a chunk of 20000 only one fits, and
// the limit is used instead. The result is at least 1, so a loop over pieces always advances.
CodUint32 qacLobPieceSize(const QacConnection* conn, CodUint16 chunkSize)
{
    CodUint32 packetSize = conn->attr.packetSize;
    // The comparison comes first because the unsigned subtraction would wrap to a huge limit when
    // the packet is no larger than the overhead.
    CodUint32 limit = packetSize > kPieceOverhead ? packetSize - kPieceOverhead : 1;
    CodUint32 chunks = chunkSize == 0 ? 0 : packetSize / chunkSize;
    CodUint32 piece = chunks < 2U ? 0 : chunkSize * (chunks - 1U);
    // A chunk above half the packet leaves no whole chunk; a tiny chunk would crowd out the body.
    if (piece == 0 || piece > limit) {
        piece = limit;
    }
    return piece;
}

// Resets the sizes together with the buffer, so a second call finds a null buffer and does
// nothing.
void qacLobFreeCache(QacEnv* env, QacCache* cache)
{
    if (cache->buf != nullptr) {
        qacFree(env, cache->buf);
    }
    cache->buf = nullptr;
    cache->bufSize = 0;
    cache->len = 0;
    cache->readPos = 0;
}

// Makes sure the buffer has at least needBufSize bytes. A buffer that is large enough is kept with
// its content, len and readPos; otherwise the content is dropped, not copied over, so a caller
// must not count on old bytes after growing.
QacResult adjustAssistLobCache(QacConnection* conn, QacCache* assistCache, CodUint32 needBufSize)
{
    if (assistCache->buf != nullptr && assistCache->bufSize >= needBufSize) {
        return 0;
    }
    qacLobFreeCache(conn->env, assistCache);
    QacPointer mem = nullptr;
    // A need of 0 still asks for one byte, while bufSize records 0. If the allocation fails the
    // cache stays empty, as the old buffer has already gone.
    if (qacAllocFor(conn->env, needBufSize == 0 ? 1 : needBufSize, "lob cache", &mem) != 0) {
        return -1;
    }
    assistCache->buf = static_cast<CodUint8*>(mem);
    assistCache->bufSize = needBufSize;
    assistCache->len = 0;
    assistCache->readPos = 0;
    return 0;
}

/* ---- requests ---- */

QacResult qacLobCheckStatus(QacConnection* conn, QacLobLocator* loc)
{
    if (loc == nullptr || !loc->isValid) {
        return lobInvalid();
    }
    // Every way a locator becomes valid names its connection: one without was let go when its
    // connection was freed.
    if (loc->conn == nullptr) {
        return connectionClosed();
    }
    // A locator belongs to the connection that filled it: serial numbers of two connections can
    // agree, and its changed-LOB entry must stay on one list.
    if (loc->csn != conn->attr.csn || loc->conn != conn) {
        return lobInvalid();
    }
    return requireConnected(conn);
}

// Short form: the locator travels with its own length, and flag goes into the request's flag byte
// unchanged.
QacResult qacLobPacketPrepare(QacConnection* conn, QacLobLocator* lob, CodUint8 opr, CodUint64 offset,
                              CodUint32 reqLen, CodUint8 flag)
{
    CodUint8 locLen = lob->locLen == QAC_LOB_LOC_LEN_NONE ? static_cast<CodUint8>(emptyLocatorLen(conn))
                                                          : lob->locLen;
    return writeRequest(conn, lob, opr, flag, locLen, offset, reqLen);
}

// Full form: QAC_LOB_LOCATOR_SIZE bytes are sent whatever locLen says. A shorter locator is
// followed by zeros, because the array is cleared whenever a new locator is copied into it.
QacResult qacLobPacketPrepare2(QacConnection* conn, QacLobLocator* lob, CodUint8 opr, CodUint64 offset,
                               CodUint32 reqLen, CodBool dataIsLob, CodBool isStream, CodBool isCharReq)
{
    CodUint8 bits = static_cast<CodUint8>((dataIsLob ? QAC_LOB_REQ_DATA_IS_LOB : 0U) |
                                          (isStream ? QAC_LOB_REQ_IS_STREAM : 0U) |
                                          (isCharReq ? QAC_LOB_REQ_IS_CHAR : 0U));
    return writeRequest(conn, lob, opr, bits, QAC_LOB_LOCATOR_SIZE, offset, reqLen);
}

// Sends the prepared packet and receives the answer into the same one. A change sent in several
// pieces starts with CMD_LOB and goes on with CMD_MORE_DATA; hasMoreData tells the server whether
// another piece follows.
QacResult qacRequestLob(QacConnection* conn, CodBool hasMoreData, CodBool firstPacket, CodUint32 locCsn)
{
    CsPacket* p = conn->lobPacket;
    csEndWrite(p);
    p->head->moreData = hasMoreData ? 1 : 0;
    if (qacRequest(conn, locCsn, firstPacket ? CMD_LOB : CMD_MORE_DATA, p, p, 0) < 0) {
        return -1;
    }
    // Between pieces the packet is made ready for writing again, which gives up the answer just
    // received. After the last piece it is left untouched for qacLobProcessAck.
    if (hasMoreData) {
        csBeginWrite(p);
    }
    return 0;
}

// Reads the answer lying in the LOB packet: locator length, flags, two skipped bytes, a 4-byte
// data size and an 8-byte amount, then the locator and, if flagged, the data. What happens to the
// locator depends on opr. *amt and bytes are set only on success, and the data is not copied, so
// the caller has to use it before the next LOB request refills the packet.
QacResult qacLobProcessAck(QacConnection* conn, QacLobLocator* loc, CodBytes* bytes, CodUint64* amt, CodUint8 opr)
{
    CsPacket* ack = conn->lobPacket;
    if (ack->head->cmd != CMD_LOB) {
        return qacProtocolError("invalid lob packet");
    }
    CodUint8 locLen = 0;
    CodUint8 flags = 0;
    CodChar* skipped = nullptr;
    CodUint32 dataSize = 0;
    CodUint64 amount = 0;
    CodChar* locator = nullptr;
    if (csReadUint8(ack, &locLen) != 0 || csReadUint8(ack, &flags) != 0 || csReadData(ack, 2, &skipped) != 0 ||
        csReadUint32(ack, &dataSize) != 0 || csReadUint64(ack, &amount) != 0) {
        return -1;
    }
    // Checked before the locator is read, since up to locLen bytes are later copied into or
    // compared with the record's fixed array.
    if (locLen > QAC_LOB_LOCATOR_SIZE) {
        return locatorLengthError();
    }
    if (csReadData(ack, locLen, &locator) != 0) {
        return -1;
    }
    CodChar* data = nullptr;
    if ((flags & QAC_LOB_ACK_HAS_DATA) != 0 && csReadData(ack, dataSize, &data) != 0) {
        return -1;
    }
    if (opr == LOB_TMP_CREATE) {
        // A temporary LOB can be reached only by its locator, so an answer to a create that brings
        // none is an error.
        if (locLen == 0) {
            return locatorLengthError();
        }
        // Cleared first so that a shorter locator leaves no bytes of the previous one behind it.
        memset(loc->locator, 0, QAC_LOB_LOCATOR_SIZE);
        memcpy(loc->locator, locator, locLen);
        loc->locLen = locLen;
        loc->isValid = COD_TRUE;
        // The first locator byte tells the kind of LOB; freeing, the temporary test and the
        // changed-LOB list all go by it.
        loc->innerType = loc->locator[0];
        loc->csn = conn->attr.csn;
    } else if (opr == LOB_TRIM || opr == LOB_WRITE) {
        // A trim or write may hand back a changed locator, which replaces the held one; an answer
        // without a locator leaves it as it is.
        if (locLen > 0) {
            memset(loc->locator, 0, QAC_LOB_LOCATOR_SIZE);
            memcpy(loc->locator, locator, locLen);
            loc->locLen = locLen;
            loc->innerType = loc->locator[0];
        }
    } else if (locLen > 0 && memcmp(loc->locator, locator, locLen) != 0) {
        // The other operations do not change the locator, so one that comes back must match the
        // held bytes. An empty one is accepted.
        COD_RAISE(ERR_OXK_INVALID_LOBLOCATOR, "invalid lob locator");
        return -1;
    }
    *amt = amount;
    if (bytes != nullptr) {
        bytes->data = reinterpret_cast<CodUint8*>(data);
        bytes->size = data == nullptr ? 0 : dataSize;
        bytes->reserved = 0;
    }
    return 0;
}

/* ---- lengths ---- */

QacResult lobGetLengthb(QacConnection* conn, QacLobLocator* lob, CodUint64* length)
{
    // A remembered length is returned without a request and without a status check, so entry
    // points check the locator themselves first.
    if (lob->length != QAC_LOB_LENGTH_UNKNOWN) {
        *length = lob->length;
        return 0;
    }
    if (qacLobCheckStatus(conn, lob) != 0 || qacLobPacketPrepare(conn, lob, LOB_GET_LEN, 0, 0, 0) != 0 ||
        qacRequestLob(conn, COD_FALSE, COD_TRUE, lob->csn) != 0) {
        return -1;
    }
    CodUint64 amt = 0;
    if (qacLobProcessAck(conn, lob, nullptr, &amt, LOB_GET_LEN) != 0) {
        return -1;
    }
    lob->length = amt;
    *length = amt;
    return 0;
}

// Tries the cheapest source first: a remembered character count, then the byte length, then the
// cache, and only then the server. Types that are not character LOBs get their byte length.
QacResult lobGetLength(QacConnection* conn, QacLobLocator* lob, CodUint64* length)
{
    if (!qacIsCharLob(lob->lobType)) {
        return lobGetLengthb(conn, lob, length);
    }
    if (lob->lobCharLenValid) {
        *length = lob->lobCharLen;
        return 0;
    }
    CodUint64 bytes = 0;
    if (lobGetLengthb(conn, lob, &bytes) != 0) {
        return -1;
    }
    CodUint64 chars = 0;
    if (bytes == 0) {
        chars = 0;
    } else if (lob->lobType == QAC_SQLT_NCLOB) {
        // Counts 16-bit units: 10 bytes give 5, and a surrogate pair counts as two.
        chars = bytes / 2;
    } else if (lob->cache.len == bytes && lob->readOffset == 0) {
        // The cache can be counted only when it holds the whole value from its start, in the
        // server's character set. A prefetched part, say 60 bytes of 100, fails the comparison
        // with the byte length.
        CodText text = {reinterpret_cast<CodChar*>(lob->cache.buf), lob->cache.len, 0};
        chars = codTextLength(&text, conn->attr.serverCharset);
    } else if (conn->connVer > CONN_VER_4) {
        // Connections above CONN_VER_4 let the server count, using the same operation as for bytes
        // but with the character flag set. Older ones fall through to qacLobCountChars.
        if (qacLobPacketPrepare2(conn, lob, LOB_GET_LEN, 0, 0, COD_FALSE, COD_FALSE, COD_TRUE) != 0 ||
            qacRequestLob(conn, COD_FALSE, COD_TRUE, lob->csn) != 0 ||
            qacLobProcessAck(conn, lob, nullptr, &chars, LOB_GET_LEN) != 0) {
            return -1;
        }
    } else if (qacLobCountChars(conn, lob, &chars) != 0) {
        return -1;
    }
    // Remembered so that the next call needs no request; a change to the LOB renews it through
    // qacLobSetUpdateFlag.
    lob->lobCharLen = chars;
    lob->lobCharLenValid = COD_TRUE;
    *length = chars;
    return 0;
}

// Looks in the locator, then in the connection, then asks the server. The answer is stored in
// both, so the connection's other locators need no request of their own.
QacResult qacLobChunkSize(QacConnection* conn, QacLobLocator* lob, CodUint16* chunkSize)
{
    if (lob->chunkSize != QAC_CHUNK_SIZE_UNKNOWN) {
        *chunkSize = lob->chunkSize;
        return 0;
    }
    if (conn->chunkSize != QAC_CHUNK_SIZE_UNKNOWN) {
        lob->chunkSize = conn->chunkSize;
        *chunkSize = lob->chunkSize;
        return 0;
    }
    CodUint64 amt = 0;
    if (qacLobPacketPrepare(conn, lob, LOB_GET_CHUNK_SIZE, 0, 0, 0) != 0 ||
        qacRequestLob(conn, COD_FALSE, COD_TRUE, lob->csn) != 0 ||
        qacLobProcessAck(conn, lob, nullptr, &amt, LOB_GET_CHUNK_SIZE) != 0) {
        return -1;
    }
    // 65535 is the unknown marker and 0 would leave no read piece.
    if (amt == 0 || amt >= QAC_CHUNK_SIZE_UNKNOWN) {
        return qacProtocolError("invalid lob chunk size");
    }
    // The range check above guarantees that the value fits into 16 bits.
    lob->chunkSize = static_cast<CodUint16>(amt);
    conn->chunkSize = lob->chunkSize;
    *chunkSize = lob->chunkSize;
    return 0;
}

// An unfilled locator has length 0 here and the call succeeds, whereas qacLobGetLength rejects it
// as invalid. The null check on lob must come first because isValid is read before
// qacLobCheckStatus runs.
QacResult qacLobGetLengthb(QacHandle hConn, QacLobLocator* lob, CodUint64* length)
{
    QacConnection* conn = nullptr;
    if (connOf(hConn, &conn) != 0 || checkHandleNotNull(lob) != 0 || checkValueNotNull(length) != 0) {
        return -1;
    }
    if (!lob->isValid) {
        *length = 0;
        return 0;
    }
    if (qacLobCheckStatus(conn, lob) != 0) {
        return -1;
    }
    return lobGetLengthb(conn, lob, length);
}

QacResult qacLobGetLength(QacHandle hConn, QacLobLocator* lob, CodUint64* length)
{
    QacConnection* conn = nullptr;
    if (connOf(hConn, &conn) != 0 || checkValueNotNull(length) != 0 || qacLobCheckStatus(conn, lob) != 0) {
        return -1;
    }
    return lobGetLength(conn, lob, length);
}

QacResult qacLobGetChunkSize(QacHandle hConn, QacLobLocator* lob, QacUint16* chunkSize)
{
    QacConnection* conn = nullptr;
    if (connOf(hConn, &conn) != 0 || checkValueNotNull(chunkSize) != 0 || qacLobCheckStatus(conn, lob) != 0) {
        return -1;
    }
    return qacLobChunkSize(conn, lob, chunkSize);
}

// Changes only what the client remembers; nothing is sent. For BLOB and JSON charLength is
// ignored.
QacResult qacLobSetLength(QacLobLocator* lob, CodUint64 length, CodUint64 charLength)
{
    if (checkHandleNotNull(lob) != 0) {
        return -1;
    }
    lob->length = length;
    if (lob->lobType != QAC_SQLT_BLOB && lob->lobType != QAC_SQLT_JSON) {
        lob->lobCharLen = charLength;
        lob->lobCharLenValid = COD_TRUE;
    }
    return 0;
}

/* ---- temporaries ---- */

QacResult qacLobCreateTemporary(QacHandle hConn, QacLobLocator* loc)
{
    if (checkHandleNotNull(hConn) != 0 || checkHandleNotNull(loc) != 0) {
        return -1;
    }
    if (!qacIsLobType(loc->lobType)) {
        return unknownLobType(loc->lobType);
    }
    QacConnection* conn = nullptr;
    if (connOf(hConn, &conn) != 0 || requireConnected(conn) != 0) {
        return -1;
    }
    return createTemporary(conn, loc);
}

QacResult qacLobCreateTemporary2(QacHandle hConn, QacLobLocator* loc, QacTempLobType tempLobType)
{
    if (checkHandleNotNull(hConn) != 0 || checkHandleNotNull(loc) != 0) {
        return -1;
    }
    CodUint8 type = 0;
    switch (tempLobType) {
        case QAC_TEMP_BLOB:
            type = QAC_SQLT_BLOB;
            break;
        case QAC_TEMP_CLOB:
            type = QAC_SQLT_CLOB;
            break;
        default:
            return unknownLobType(static_cast<CodUint32>(tempLobType));
    }
    QacConnection* conn = nullptr;
    if (connOf(hConn, &conn) != 0 || requireConnected(conn) != 0) {
        return -1;
    }
    // The new type has to be in the record before the request, which carries it to the server; a
    // failed create puts the former type back.
    CodUint8 before = loc->lobType;
    loc->lobType = type;
    if (createTemporary(conn, loc) != 0) {
        loc->lobType = before;
        return -1;
    }
    return 0;
}

// Closes the server's LOB where the locator's kind calls for it, and marks the locator invalid
// only after the server has agreed. A value without a locator is just marked invalid. Other kinds,
// QAC_LOB_LOCATOR_TEMP_IN_ROW for one, stay valid and the call still returns 0. The record itself
// is not released.
QacResult qacLobDoFreeTemporary(QacConnection* conn, QacLobLocator* loc)
{
    CodUint8 kind = loc->innerType;
    // A value that came whole with its row has nothing on the server to free.
    if (loc->locLen != QAC_LOB_LOC_LEN_NONE &&
        (kind == QAC_LOB_LOCATOR_TEMP || kind == QAC_LOB_LOCATOR_MEM || kind > QAC_LOB_LOCATOR_TEMP_IN_ROW)) {
        CodUint64 amt = 0;
        if (qacLobPacketPrepare(conn, loc, LOB_CLOSE, loc->readOffset, 0, 0) != 0 ||
            qacRequestLob(conn, COD_FALSE, COD_TRUE, loc->csn) != 0 ||
            qacLobProcessAck(conn, loc, nullptr, &amt, LOB_CLOSE) != 0) {
            return -1;
        }
        loc->isValid = COD_FALSE;
    } else if (loc->locLen == QAC_LOB_LOC_LEN_NONE) {
        loc->isValid = COD_FALSE;
    }
    return 0;
}

QacResult qacLobFreeTemporary(QacHandle hConn, QacLobLocator* loc)
{
    QacConnection* conn = nullptr;
    if (checkHandleNotNull(hConn) != 0 || checkHandleNotNull(loc) != 0 || connOf(hConn, &conn) != 0 ||
        requireConnected(conn) != 0) {
        return -1;
    }
    // Freeing an unfilled or already freed locator succeeds without a request, so the call can be
    // repeated.
    if (!loc->isValid) {
        return 0;
    }
    if (loc->conn == nullptr) {
        return connectionClosed();
    }
    // The close names the server LOB by its locator alone: sent on another connection it would
    // reach another session's LOB of the same number.
    if (loc->conn != conn) {
        return lobInvalid();
    }
    return qacLobDoFreeTemporary(conn, loc);
}

// Decided from the record alone, by exclusion: a null or invalid locator is not temporary, and a
// valid one is unless its kind is one of the two KNL kinds.
QacResult qacLobIsTemporary(QacHandle hConn, QacLobLocator* loc, CodBool* isTemporary)
{
    QacConnection* conn = nullptr;
    if (connOf(hConn, &conn) != 0 || checkValueNotNull(isTemporary) != 0) {
        return -1;
    }
    *isTemporary = loc != nullptr && loc->isValid && loc->innerType != QAC_LOB_LOCATOR_KNL &&
                   loc->innerType != QAC_LOB_LOCATOR_KNL_IN_ROW;
    return 0;
}

/* ---- changes ---- */

QacResult qacLobSetUpdateFlag(QacConnection* conn, QacLobLocator* loc, CodBool isUpdate, CodUint64 lobSize,
                              CodUint64 lobCharSize)
{
    loc->updated = isUpdate;
    qacLobFreeCache(loc->env, &loc->cache);
    // The server has the change already: its lengths hold even when the list cannot grow.
    loc->length = lobSize;
    if (loc->lobType != QAC_SQLT_BLOB && loc->lobType != QAC_SQLT_JSON) {
        loc->lobCharLen = lobCharSize;
        loc->lobCharLenValid = COD_TRUE;
    }
    if (loc->innerType == QAC_LOB_LOCATOR_KNL || loc->innerType == QAC_LOB_LOCATOR_KNL_IN_ROW) {
        List* list = conn->updateKnlLobList;
        CodBool listed = COD_FALSE;
        // A locator is listed at most once. qacDeleteLobListItem removes only the first match, so
        // a second entry would survive the locator and point to freed memory.
        for (CodUint32 i = 0; list != nullptr && i < list->count && !listed; i++) {
            listed = *static_cast<QacLobLocator**>(listGet(list, i)) == loc;
        }
        if (list != nullptr && !listed) {
            CodPointer item = nullptr;
            if (listNewWithCb(list, &item) != 0) {
                return -1;
            }
            *static_cast<QacLobLocator**>(item) = loc;
        }
    }
    return 0;
}

// Lets go of the locators when their connection is freed. The records stay allocated, still marked
// valid, and on their environment's list; the null connection is what makes later calls report a
// disconnection.
void qacLobDetachAll(QacConnection* conn)
{
    QacLobLocator* loc = conn->lobs;
    while (loc != nullptr) {
        // Read before the links are cleared, or the walk would end after the first record.
        QacLobLocator* next = loc->nextOfConn;
        ConnLinks::clear(loc);
        loc->conn = nullptr;
        loc = next;
    }
    conn->lobs = nullptr;
}

// Releases what the locators hold from the environment while it still exists; the records stay and
// are freed later through their own callbacks. A locator's connection must either still exist or
// have been detached already, since its lists are used here. The walk does not take lobsLock, so
// no thread may be linking or unlinking locators of this environment meanwhile.
void qacLobDetachEnv(QacEnv* env)
{
    QacLobLocator* loc = env->lobs;
    while (loc != nullptr) {
        QacLobLocator* next = loc->nextOfEnv;
        qacLobFreeCache(env, &loc->cache);
        qacLobFreeCache(env, &loc->convCache);
        (void)qacDeleteLobListItem(loc->conn, loc);
        unlinkFromConnection(loc);
        EnvLinks::clear(loc);
        loc->env = nullptr;
        loc = next;
    }
    env->lobs = nullptr;
}

// Returns 0 whether or not the locator was listed, and accepts a null connection, so callers need
// not test first. Only the list's entry is released, never the locator.
QacResult qacDeleteLobListItem(QacConnection* conn, QacLobLocator* loc)
{
    if (conn == nullptr || conn->updateKnlLobList == nullptr) {
        return 0;
    }
    List* list = conn->updateKnlLobList;
    for (CodUint32 i = 0; i < list->count; i++) {
        // Fetched before the removal, because the entry's memory is released separately and can no
        // longer be found by index afterwards.
        CodPointer item = listGet(list, i);
        if (*static_cast<QacLobLocator**>(item) == loc) {
            listDelete(list, i);
            qacFree(conn->env, item);
            break;
        }
    }
    return 0;
}

// A commit makes the changes final, so the locators stay usable and only lose their mark. A
// rollback undoes them on the server, so the changed locators become invalid and must be fetched
// again. The entries stay on the list.
void qacLobListEndTransaction(QacConnection* conn, CodBool commit)
{
    List* list = conn->updateKnlLobList;
    for (CodUint32 i = 0; list != nullptr && i < list->count; i++) {
        QacLobLocator* loc = *static_cast<QacLobLocator**>(listGet(list, i));
        // Entries left from an earlier transaction have updated cleared or are invalid already,
        // and a later rollback must not touch them.
        if (!loc->updated || !loc->isValid) {
            continue;
        }
        if (commit) {
            loc->updated = COD_FALSE;
        } else {
            loc->isValid = COD_FALSE;
        }
    }
}

// Gives a temporary LOB that came inside a row a LOB of its own on the server: a new temporary is
// created, the cached bytes are sent to it, and lob takes over its locator. Locators of other
// kinds are left alone. Until the upload has succeeded lob is unchanged.
QacResult checkAndReplaceTempLobInRow(QacConnection* conn, QacLobLocator* lob)
{
    if (lob->innerType != QAC_LOB_LOCATOR_TEMP_IN_ROW) {
        return 0;
    }
    QacLobLocator* fresh = nullptr;
    if (internalAlloc(conn->env, conn, lob->lobType, &fresh) != 0) {
        return -1;
    }
    CodUint32 size = lob->length == QAC_LOB_LENGTH_UNKNOWN ? lob->cache.len
                                                          : static_cast<CodUint32>(lob->length);
    // Never send more than the cache holds: a length of 100 with 60 cached bytes sends 60.
    if (size > lob->cache.len) {
        size = lob->cache.len;
    }
    CodUint64 newSize = 0;
    if (createTemporary(conn, fresh) != 0) {
        internalFree(fresh);
        return -1;
    }
    if (qacLobSendByBytes(conn, fresh, size, QAC_LOB_OFFSET_END, lob->cache.buf, &newSize) != 0) {
        return dropTemporary(conn, fresh);
    }
    // Only the fields naming the server's LOB are copied. Links, caches and callbacks belong to
    // each record, and copying the whole structure would corrupt both lists.
    lob->flag = fresh->flag;
    memcpy(lob->locator, fresh->locator, QAC_LOB_LOCATOR_SIZE);
    lob->locLen = fresh->locLen;
    lob->innerType = fresh->innerType;
    lob->csn = fresh->csn;
    // Releases just the client's record. Closing the temporary as well would destroy the LOB that
    // lob now names.
    internalFree(fresh);
    return 0;
}

/* ---- descriptors ---- */

QacResult qacLobDescAlloc(QacHandle hConn, QacUint32 type, QacLobLocator** desc)
{
    if (checkHandleNotNull(hConn) != 0 || checkValueNotNull(desc) != 0) {
        return -1;
    }
    if (!qacIsLobType(type)) {
        return unknownLobType(type);
    }
    QacConnection* conn = nullptr;
    if (connOf(hConn, &conn) != 0) {
        return -1;
    }
    return internalAlloc(conn->env, conn, static_cast<CodUint8>(type), desc);
}

// Leaves the type open: decoding a column or qacLobCreateTemporary2 sets it later.
QacResult qacLobDescAlloc2(QacHandle hConn, QacLobLocator** desc)
{
    QacConnection* conn = nullptr;
    if (connOf(hConn, &conn) != 0 || checkValueNotNull(desc) != 0) {
        return -1;
    }
    return internalAlloc(conn->env, conn, QAC_LOB_TYPE_NONE, desc);
}

// For a locator that is not tied to a connection yet; the first fill attaches it through
// moveToConnection.
QacResult qacLobDescAllocWithEnv(QacHandle hEnv, QacLobLocator** desc)
{
    if (checkHandleOfType(hEnv, QAC_HANDLE_ENV, "QAC_HANDLE_ENV") != 0 || checkValueNotNull(desc) != 0) {
        return -1;
    }
    QacLobLocator* loc = nullptr;
    if (internalAlloc(static_cast<QacEnv*>(hEnv), nullptr, QAC_LOB_TYPE_NONE, &loc) != 0) {
        return -1;
    }
    // Neither a type nor a connection: the fields the connection's allocation fills stay zero.
    loc->lobType = 0;
    loc->innerType = 0;
    loc->locLen = 0;
    loc->csn = 0;
    *desc = loc;
    return 0;
}

// The type is only checked to be some LOB type, not compared with the record's. With an unknown
// type the descriptor is not released.
QacResult qacLobDescFree(QacLobLocator* desc, QacUint32 type)
{
    if (desc == nullptr) {
        return 0;
    }
    if (!qacIsLobType(type)) {
        return unknownLobType(type);
    }
    internalFree(desc);
    return 0;
}

QacResult qacLobDescFree2(QacLobLocator* desc)
{
    if (desc != nullptr) {
        internalFree(desc);
    }
    return 0;
}

// A null hConn returns 0 and leaves *desc untouched, before the type is looked at.
QacResult qacDescAlloc(QacHandle hConn, QacPointer* desc, QacAllocType type)
{
    if (hConn == nullptr) {
        return 0;
    }
    if (type != QAC_ALLOC_LOB) {
        COD_RAISE(ERR_QAC_UNKNOWN_DESCRIPTOR_TYPE, "failed to allocate descriptor, unknown type %u",
                  static_cast<CodUint32>(type));
        return -1;
    }
    if (checkValueNotNull(desc) != 0) {
        return -1;
    }
    return qacLobDescAlloc2(hConn, reinterpret_cast<QacLobLocator**>(desc));
}

// A null hConn returns 0 without releasing desc, so the connection handle has to be passed for the
// free to happen.
QacResult qacDescFree(QacHandle hConn, QacPointer desc, QacAllocType type)
{
    if (hConn == nullptr) {
        return 0;
    }
    if (type != QAC_ALLOC_LOB) {
        COD_RAISE(ERR_QAC_FREE_UNKNOWN_DESCRIPTOR_TYPE, "failed to free descriptor, unknown type %u",
                  static_cast<CodUint32>(type));
        return -1;
    }
    return qacLobDescFree2(static_cast<QacLobLocator*>(desc));
}

/* ---- metadata ---- */

QacResult qacLobCharSetId(QacHandle hEnv, QacLobLocator* loc, QacUint16* csid)
{
    if (checkHandleNotNull(hEnv) != 0 || checkValueNotNull(csid) != 0) {
        return -1;
    }
    if (loc == nullptr || !loc->isValid) {
        return lobInvalid();
    }
    if (loc->lobType == QAC_SQLT_CLOB) {
        if (loc->conn == nullptr) {
            return connectionClosed();
        }
        *csid = loc->conn->attr.serverCharset;
    } else if (loc->lobType == QAC_SQLT_NCLOB) {
        *csid = UTF16;
    } else {
        *csid = 255;
    }
    return 0;
}

// Compares types and locator bytes, not contents, and sends nothing. A null locator equals
// nothing, not even another null, while two invalid locators of the same type are equal.
QacResult qacLobIsEqual(QacHandle hEnv, QacLobLocator* loc1, QacLobLocator* loc2, CodBool* isEqual)
{
    if (checkHandleNotNull(hEnv) != 0 || checkValueNotNull(isEqual) != 0) {
        return -1;
    }
    if (loc1 == nullptr || loc2 == nullptr || loc1->lobType != loc2->lobType) {
        *isEqual = COD_FALSE;
    } else if (loc1->isValid) {
        // The marker for a missing locator is not a byte count and must not reach memcmp as one.
        CodUint32 len = loc1->locLen == QAC_LOB_LOC_LEN_NONE ? 0 : loc1->locLen;
        *isEqual = loc2->isValid && memcmp(loc1->locator, loc2->locator, len) == 0;
    } else {
        *isEqual = !loc2->isValid;
    }
    return 0;
}

/* ---- for the other parts of the library ---- */

QacResult qacLobImplicitUpload(QacConnection* conn, CodUint8 lobType, const CodUint8* data, CodUint32 len,
                               QacLobLocator** out)
{
    if (lobType != QAC_SQLT_CLOB && lobType != QAC_SQLT_BLOB) {
        return unknownLobType(lobType);
    }
    if (requireConnected(conn) != 0) {
        return -1;
    }
    QacLobLocator* loc = nullptr;
    if (internalAlloc(conn->env, conn, lobType, &loc) != 0) {
        return -1;
    }
    // Until the create succeeds there is only the client's record to release. Once it has, a
    // failed write goes through dropTemporary, which closes the server's LOB too.
    if (createTemporary(conn, loc) != 0) {
        internalFree(loc);
        return -1;
    }
    if (qacLobDoWrite(conn, loc, data, len) != 0) {
        return dropTemporary(conn, loc);
    }
    *out = loc;
    return 0;
}

// Fills a locator from a column value: two 2-byte lengths, the prefetched data, then the locator.
// With 20 prefetched bytes and an 80-byte locator the value needs 4 + 20 + 80 = 104 bytes. The
// checks and the allocation come before the first change, so a failure leaves the record as it
// was.
QacResult qacLobDecodeColumn(QacConnection* conn, const CodUint8* value, CodUint32 size, CodUint8 lobType,
                             QacLobLocator* loc)
{
    if (size < 4) {
        return qacProtocolError("reading bytes exceed the packet actual size");
    }
    CodUint16 prefetchLen = 0;
    CodUint16 locatorLen = 0;
    // Copied bytewise because the value need not be aligned.
    memcpy(&prefetchLen, value, 2);
    memcpy(&locatorLen, value + 2, 2);
    // The sum is formed in 32 bits, so two large 16-bit lengths cannot wrap, and the check above
    // keeps size - 4 from wrapping.
    if (static_cast<CodUint32>(prefetchLen) + locatorLen > size - 4) {
        return qacProtocolError("reading bytes exceed the packet actual size");
    }
    // The record holds 80 locator bytes, and from CONN_VER_2 on the length lies in bytes 72-79.
    if (locatorLen > QAC_LOB_LOCATOR_SIZE ||
        (conn->connVer >= CONN_VER_2 && locatorLen != 0 && locatorLen < QAC_LOB_LOCATOR_SIZE)) {
        return locatorLengthError();
    }
    const CodUint8* prefetch = value + 4;
    const CodUint8* locator = prefetch + prefetchLen;
    // The buffer has one byte more than the data, so 20 prefetched bytes need 21. A buffer that is
    // large enough is used again; otherwise the new one is obtained before the old one is
    // released.
    if (prefetchLen != 0 && (loc->cache.buf == nullptr || loc->cache.bufSize < prefetchLen + 1U)) {
        CodUint32 need = prefetchLen + 1U;
        QacPointer mem = nullptr;
        if (qacAllocFor(conn->env, need, lobType == QAC_SQLT_JSON ? "Json" : "Lob", &mem) != 0) {
            return -1;
        }
        if (loc->cache.buf != nullptr) {
            qacFree(loc->env != nullptr ? loc->env : conn->env, loc->cache.buf);
        }
        loc->cache.buf = static_cast<CodUint8*>(mem);
        loc->cache.bufSize = need;
    }
    // Must precede the cache release below, which goes through loc->env.
    if (loc->env == nullptr) {
        linkToEnv(loc, conn->env);
    }
    moveToConnection(loc, conn);
    loc->lobType = lobType;
    loc->readOffset = 0;
    loc->writeOffset = 0;
    loc->flag = 0;
    loc->chunkSize = QAC_CHUNK_SIZE_UNKNOWN;
    loc->cache.readPos = 0;
    loc->lobCharLenValid = COD_FALSE;
    loc->updated = COD_FALSE;
    loc->isValid = COD_TRUE;
    loc->csn = conn->attr.csn;
    if (prefetchLen != 0) {
        loc->flag = QAC_LOB_FLAG_CACHED;
        memcpy(loc->cache.buf, prefetch, prefetchLen);
        loc->cache.len = prefetchLen;
    } else {
        // With nothing prefetched the previous value's bytes must go, or they would pass for the
        // new content. This also sets cache.len to 0, which the length below may rely on.
        qacLobFreeCache(loc->env, &loc->cache);
    }
    memset(loc->locator, 0, QAC_LOB_LOCATOR_SIZE);
    // Without a locator the row carried the whole value, so the cached bytes are its full length
    // and there is nothing on the server to close.
    if (locatorLen == 0) {
        loc->locLen = QAC_LOB_LOC_LEN_NONE;
        loc->innerType = QAC_LOB_INNER_UNKNOWN;
        loc->length = loc->cache.len;
        return 0;
    }
    loc->flag |= QAC_LOB_FLAG_LOCATOR;
    memcpy(loc->locator, locator, locatorLen);
    loc->locLen = static_cast<CodUint8>(locatorLen);
    loc->innerType = loc->locator[0];
    // The locator's length can exceed cache.len, since the prefetched data may be just the
    // beginning. Older connections carry no length: the two in-row kinds came complete, and for
    // the rest lobGetLengthb asks the server when needed.
    if (conn->connVer >= CONN_VER_2) {
        memcpy(&loc->length, loc->locator + QAC_LOB_LOCATOR_LENGTH_POS, 8);
    } else if (loc->innerType == QAC_LOB_LOCATOR_KNL_IN_ROW || loc->innerType == QAC_LOB_LOCATOR_TEMP_IN_ROW) {
        loc->length = loc->cache.len;
    } else {
        loc->length = QAC_LOB_LENGTH_UNKNOWN;
    }
    return 0;
}
