/*
 * qac_lob_rw.cpp
 *    Reading and writing LOB data: sequential reads through the locator's cache with conversion
 *    to the client character set, reads from an offset, sequential and offset writes as single
 *    requests or chunk streams, trimming and appending one LOB to another.
 */
#include <algorithm>
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_lob_rw_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"

namespace {

// No character of any set takes more bytes, in or out of a conversion.
constexpr CodUint32 kWidestChar = 4;
// Floor for readChars's work buffer. At most 8 carried bytes may stay in front between rounds, so
// even with a tiny chunk size at least 8 bytes are free for new data and the loop keeps moving.
constexpr CodUint32 kMinWorkSize = 16;

// Raises the error and hands back -1, so that a caller can return the call itself; the other
// raising helpers below work the same way.
QacResult conversionFailed()
{
    COD_RAISE(ERR_CMM_CONVERT_STRING, "string conversion failed");
    return -1;
}

// 213 for a buffer of room bytes that cannot take the next character of text once converted.
QacResult roomTooSmall(const CodText& text, CodUint16 from, CodUint16 to, CodUint32 room)
{
    // Converts just the first character into a scratch buffer to learn its real size for the
    // message. If it cannot be measured or converted, the message names the widest size, 4.
    CodInt32 n = 0;
    CodUint32 needed = kWidestChar;
    if (codNextCharLengthB(&text, 0, &n, from) == 0 && n > 0) {
        CodText one = {text.str, static_cast<CodUint32>(n), 0};
        CodChar scratch[4 * kWidestChar];
        CodUint32 written = 0;
        CodUint32 used = 0;
        if (codTextStreamConvertWithTrunc(&one, to, scratch, sizeof(scratch), &written, &used, from) == 0 && written > 0) {
            needed = written;
        }
    }
    // The trial conversion may have left an error of its own; it is cleared so that the buffer
    // size error is the one the caller sees.
    codCleanError();
    COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", needed, room);
    return -1;
}

QacResult invalidParam(const CodChar* name)
{
    COD_RAISE(ERR_QAC_INVALID_PUMP_PARAM_VALUE, "invalid value of parameter %s", name);
    return -1;
}

// Raised before anything is sent, when byteSize exceeds the buffer or the buffer holds fewer whole
// characters than charSize asks for.
QacResult littleData()
{
    COD_RAISE(ERR_QAC_PROVIDE_LITTLE_DATA, "provide less data for writing than specified");
    return -1;
}

QacResult packetTooSmall()
{
    COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "writing bytes exceed the limit of packet size");
    return -1;
}

// The checks every public call makes before it touches the LOB.
QacResult enter(QacHandle hConn, QacLobLocator* loc, const void* buf, CodBool needsEditing, QacConnection** conn)
{
    // The buffer must not be null either. Calls without a data buffer pass some other pointer
    // here: qacLobTrim its newlen, qacLobAppend its source locator, qacLobReadIsEof a local byte.
    if (checkHandleNotNull(hConn) != 0 || checkHandleNotNull(loc) != 0 || checkValueNotNull(buf) != 0) {
        return -1;
    }
    // The type has to be known before the cast below, because connVer is read through the cast
    // pointer.
    if (checkHandleOfType(hConn, QAC_HANDLE_DBC, "QAC_HANDLE_DBC") != 0) {
        return -1;
    }
    QacConnection* c = static_cast<QacConnection*>(hConn);
    // Set by the calls that take an offset, append or trim; they need CONN_VER_5, while plain
    // sequential reads and writes do not.
    if (needsEditing && c->connVer < CONN_VER_5) {
        COD_RAISE(ERR_QAC_FEATURE_NOT_SUPPORT, "this feature is not supported in the current version");
        return -1;
    }
    if (qacLobCheckStatus(c, loc) != 0) {
        return -1;
    }
    *conn = c;
    return 0;
}

// The character set of the LOB's bytes on the server side: UTF16 for NCLOB, the server's set for
// the rest. Reads convert from it and writes convert to it.
CodUint16 sourceCharset(const QacConnection* conn, const QacLobLocator* loc)
{
    return loc->lobType == QAC_SQLT_NCLOB ? static_cast<CodUint16>(UTF16) : conn->attr.serverCharset;
}

// Wraps the bytes without copying them, so the text is good only as long as the buffer is. The
// const is cast away just to fit CodText; use the result as input only.
CodText textOf(const CodUint8* p, CodUint32 len)
{
    return CodText{reinterpret_cast<CodChar*>(const_cast<CodUint8*>(p)), len, 0};
}

// Whole characters at the start of [p, p + len), at most *chars of them: *chars and *bytes.
QacResult wholeChars(const CodUint8* p, CodUint32 len, CodUint16 charset, CodUint64* chars, CodUint32* bytes)
{
    CodText text = textOf(p, len);
    *bytes = 0;
    if (len == 0) {
        *chars = 0;
        return 0;
    }
    return codTextLengthUntil(&text, charset, chars, bytes);
}

/*
 * Reads the next piece into the cache, keeping the cache's last keep bytes (a character the
 * previous piece cut) in front of it; readOffset must stand at the first kept byte.
 */
QacResult fetchPiece(QacConnection* conn, QacLobLocator* lob, CodUint32 keep)
{
    // The tail is copied to the stack first, since the cache buffer it lies in may be freed and
    // replaced below.
    CodUint8 kept[kWidestChar * 2];
    // A cut character is at most a few bytes. A longer tail means that the bytes do not form
    // characters, so it is reported as a failed conversion instead of being carried on.
    if (keep > sizeof(kept) || keep > lob->cache.len) {
        return conversionFailed();
    }
    if (keep > 0) {
        memcpy(kept, lob->cache.buf + lob->cache.len - keep, keep);
    }
    CodUint64 length = 0;
    if (lobGetLengthb(conn, lob, &length) != 0) {
        return -1;
    }
    // The kept bytes are already here, so the request starts behind them: with readOffset 100 and
    // keep 2 it asks from byte 102, while the cache as a whole still stands for byte 100 onwards.
    CodUint64 from = lob->readOffset + keep;
    CodBytes data = {nullptr, 0, 0};
    // At the end of the LOB no request is made, and the cache ends up with the kept bytes alone.
    // qacLobCountChars recognises that case by cache.len being equal to what it asked to keep.
    if (from < length) {
        CodUint16 chunk = 0;
        if (qacLobChunkSize(conn, lob, &chunk) != 0) {
            return -1;
        }
        CodUint64 amt = 0;
        if (qacLobPacketPrepare(conn, lob, LOB_READ, from, qacLobPieceSize(conn, chunk), 0) != 0 ||
            qacRequestLob(conn, COD_FALSE, COD_TRUE, lob->csn) != 0 ||
            qacLobProcessAck(conn, lob, &data, &amt, LOB_READ) != 0) {
            return -1;
        }
    }
    CodUint32 need = keep + data.size;
    // The buffer is replaced only when it is too small. The new data still lies in the LOB packet
    // at this point, so freeing the old cache does not touch it.
    if (lob->cache.buf == nullptr || lob->cache.bufSize < need) {
        qacLobFreeCache(lob->env, &lob->cache);
        QacPointer mem = nullptr;
        if (qacAllocFor(lob->env, need == 0 ? 1 : need, "lob cache", &mem) != 0) {
            return -1;
        }
        lob->cache.buf = static_cast<CodUint8*>(mem);
        lob->cache.bufSize = need;
    }
    if (keep > 0) {
        memcpy(lob->cache.buf, kept, keep);
    }
    if (data.size != 0) {
        memcpy(lob->cache.buf + keep, data.data, data.size);
    }
    // readOffset is left alone: it already names the first kept byte, which is now byte 0 of the
    // cache.
    lob->cache.len = need;
    lob->cache.readPos = 0;
    return 0;
}

/*
 * The cache is used up: its bytes count as read and the next piece comes in; false at the end,
 * where the last piece stays in the cache (an inline value stays whole).
 */
QacResult advance(QacConnection* conn, QacLobLocator* loc, CodBool* more)
{
    *more = COD_FALSE;
    CodUint64 length = 0;
    if (lobGetLengthb(conn, loc, &length) != 0) {
        return -1;
    }
    // Nothing is changed at the end, so readOffset plus readPos stays equal to the length and
    // qacLobReadIsEof keeps answering true.
    if (loc->readOffset + loc->cache.len >= length) {
        return 0;
    }
    // The offset moves before len is cleared, as len is what it moves by. With a length of 10000
    // and a first piece of 8000, readOffset becomes 8000; after the next 2000 bytes the test above
    // ends the read. An empty cache adds 0, so the first read, or a retry after a failed fetch,
    // starts at the right byte.
    loc->readOffset += loc->cache.len;
    loc->cache.len = 0;
    loc->cache.readPos = 0;
    if (qacLobGetData(conn, loc) != 0) {
        return -1;
    }
    *more = loc->cache.len > 0;
    return 0;
}

// One chunk of a stream; the long form's length travels in the server's order, as in parameter rows.
void putChunk(CsPacket* p, const CodUint8* data, CodUint32 n)
{
    if (n <= CS_ROW_MAX_SHORT_LEN) {
        (void)csPutInt8(p, static_cast<CodInt8>(n));
    } else {
        (void)csPutInt8(p, static_cast<CodInt8>(CS_ROW_LONG));
        (void)csPutInt16(p, static_cast<CodInt16>(n));
    }
    csPutRaw(p, data, n);
}

// Sends the data as one streamed write at reqOffset: length-prefixed chunks spread over as many
// packets as needed, a zero byte to close, then a single acknowledgement that gives the LOB's new
// size.
QacResult sendStream(QacConnection* conn, QacLobLocator* loc, CodUint64 reqOffset, const CodUint8* data,
                     CodUint32 len, CodUint64* newSize)
{
    if (qacLobPacketPrepare2(conn, loc, LOB_WRITE, reqOffset, len, COD_FALSE, COD_TRUE, COD_FALSE) != 0) {
        return -1;
    }
    CsPacket* p = conn->lobPacket;
    CodBool first = COD_TRUE;
    CodUint32 sent = 0;
    while (sent < len) {
        // Capped so that the chunk length fits the 16 bits of the long form.
        CodUint32 pieceLeft = std::min<CodUint32>(QAC_LOB_STREAM_PIECE, len - sent);
        while (pieceLeft > 0) {
            CodUint32 room = p->bufSize - p->offset;
            // Three bytes or fewer cannot hold a long head and a byte of data. The full packet
            // goes out and the loop measures the room again, as the packet now restarts after its
            // head.
            if (room <= 3) {
                if (qacRequestLob(conn, COD_TRUE, first, loc->csn) != 0) {
                    return -1;
                }
                first = COD_FALSE;
                continue;
            }
            // Three bytes are set aside whichever form is used: with 8000 bytes of room the chunk
            // carries at most 7997 bytes of data.
            CodUint32 n = std::min(pieceLeft, room - 3);
            putChunk(p, data + sent, n);
            sent += n;
            pieceLeft -= n;
        }
    }
    // The closing zero byte needs a place too; if the last chunk filled the packet exactly, that
    // packet is sent first and the zero byte travels in a further one.
    if (p->offset >= p->bufSize) {
        if (qacRequestLob(conn, COD_TRUE, first, loc->csn) != 0) {
            return -1;
        }
        first = COD_FALSE;
    }
    (void)csPutInt8(p, 0);
    // Without more data to follow, this request waits for the acknowledgement that is read next.
    if (qacRequestLob(conn, COD_FALSE, first, loc->csn) != 0) {
        return -1;
    }
    return qacLobProcessAck(conn, loc, nullptr, newSize, LOB_WRITE);
}

// Rewinds sequential reading to the start for an offset read.
QacResult rewind(QacConnection* conn, QacLobLocator* loc)
{
    CodBool inRow = loc->innerType == QAC_LOB_LOCATOR_KNL_IN_ROW || loc->innerType == QAC_LOB_LOCATOR_TEMP_IN_ROW;
    if (loc->locLen == QAC_LOB_LOC_LEN_NONE || inRow) {
        // For a value without a locator, or one held in the row, the cache is of use only while it
        // holds the whole value from its first byte; a partial one is dropped.
        if (loc->cache.len != loc->length || loc->readOffset != 0) {
            loc->cache.len = 0;
        }
        if (checkAndReplaceTempLobInRow(conn, loc) != 0) {
            return -1;
        }
    } else if (loc->readOffset != 0) {
        // The cached piece belongs to a later part of the LOB and would be taken for its beginning
        // once readOffset is 0.
        loc->cache.len = 0;
    }
    loc->readOffset = 0;
    loc->cache.readPos = 0;
    return 0;
}

/*
 * Delivers up to *bytes (at most bufLen) from the cache through take, which moves cache bytes
 * into the caller's buffer and answers 1 to go on, 0 to stop and -1 on failure; a used-up cache
 * is refilled. *bytes returns what was delivered.
 */
template <typename Take>
QacResult deliver(QacConnection* conn, QacLobLocator* loc, CodUint64* bytes, CodUint64 bufLen, Take take)
{
    CodUint64 want = std::min(*bytes, bufLen);
    CodUint64 done = 0;
    QacResult rc = 0;
    while (done < want) {
        if (loc->cache.readPos < loc->cache.len) {
            int step = take(want, done);
            if (step <= 0) {
                rc = step;
                break;
            }
            // The cache is looked at again, because take may have used it up or, in the converting
            // read, replaced it.
            continue;
        }
        CodBool more = COD_FALSE;
        if (advance(conn, loc, &more) != 0) {
            rc = -1;
            break;
        }
        // The end of the LOB is not an error: the call succeeds with a smaller *bytes, possibly 0.
        // On a failure *bytes likewise tells how much had arrived before it.
        if (!more) {
            break;
        }
    }
    *bytes = done;
    return rc;
}

// Frees the work buffer on each of readChars's many ways out. It must name the environment whose
// allocator supplied the buffer.
struct WorkBuf {
    QacEnv* env;
    CodUint8* buf = nullptr;
    ~WorkBuf()
    {
        if (buf != nullptr) {
            qacFree(env, buf);
        }
    }
};

// Offset read of a character LOB: skip offset - 1 characters, then deliver characters.
QacResult readChars(QacConnection* conn, QacLobLocator* loc, CodUint64* byteSize, CodUint64* charSize,
                    CodUint64 offset, CodUint8* out, CodUint64 bufLen)
{
    CodUint16 src = sourceCharset(conn, loc);
    CodUint16 dst = static_cast<CodUint16>(conn->env->charset);
    CodUint16 chunk = 0;
    if (qacLobChunkSize(conn, loc, &chunk) != 0) {
        return -1;
    }
    CodUint32 workSize = std::max<CodUint32>(chunk, kMinWorkSize);
    WorkBuf work{conn->env};
    QacPointer mem = nullptr;
    if (qacAllocFor(conn->env, workSize, "lob cache", &mem) != 0) {
        return -1;
    }
    work.buf = static_cast<CodUint8*>(mem);
    // Offsets count from 1, so offset 5 skips 4 characters. They have to be read and counted, as
    // characters may differ in width and the byte position is not known beforehand.
    CodUint64 skip = offset - 1;
    CodUint64 wantChars = *charSize;
    // A charSize above 0 takes precedence, and then only the buffer limits the bytes; byteSize
    // counts just when charSize is 0.
    CodUint64 budget = wantChars > 0 ? bufLen : std::min(*byteSize, bufLen);
    CodUint64 outLen = 0;
    CodUint64 chars = 0;
    CodUint32 carry = 0;
    CodBool stop = budget == 0;
    while (!stop) {
        // Only the space behind the carried bytes is filled, so that a character cut by the
        // previous round becomes whole again.
        CodUint64 got = workSize - carry;
        if (qacLobGetDataWithCopy(conn, loc, &got, work.buf + carry, got) != 0) {
            return -1;
        }
        // The end of the LOB; bytes still carried do not make a whole character and are not
        // delivered.
        if (got == 0) {
            break;
        }
        CodUint32 n = carry + static_cast<CodUint32>(got);
        CodUint32 pos = 0;
        if (skip > 0) {
            CodUint64 cnt = skip;
            // cnt goes in as the number still to skip and comes back as the number found. With 4
            // to skip and 3 whole characters in the buffer, 1 remains for the next round and pos
            // stands behind the third.
            if (wholeChars(work.buf, n, src, &cnt, &pos) != 0) {
                return -1;
            }
            skip -= cnt;
        }
        if (skip == 0 && pos < n) {
            CodUint64 cnt = wantChars > 0 ? wantChars - chars : UINT64_MAX;
            CodUint32 b = 0;
            if (wholeChars(work.buf + pos, n - pos, src, &cnt, &b) != 0) {
                return -1;
            }
            CodUint64 room = budget - outLen;
            if (src == dst) {
                // Counts again within the room left, so that the caller's buffer ends on a whole
                // character. With 5 bytes of room and three-byte characters, one character is
                // copied and the read stops.
                if (b > room) {
                    CodUint64 fit = cnt;
                    CodUint32 fitBytes = 0;
                    if (wholeChars(work.buf + pos, static_cast<CodUint32>(room), src, &fit, &fitBytes) != 0) {
                        return -1;
                    }
                    cnt = fit;
                    b = fitBytes;
                    stop = COD_TRUE;
                }
                memcpy(out + outLen, work.buf + pos, b);
                outLen += b;
                chars += cnt;
            } else if (wantChars > 0) {
                CodText text = textOf(work.buf + pos, b);
                CodUint32 written = 0;
                CodUint32 used = 0;
                CodUint32 limit = static_cast<CodUint32>(std::min<CodUint64>(room, UINT32_MAX));
                // Converts straight into the caller's buffer, which may take less than was
                // offered; used tells how far the source got.
                if (codTextStreamConvertWithTrunc(&text, dst, reinterpret_cast<CodChar*>(out + outLen), limit,
                                                  &written, &used, src) != 0) {
                    return -1;
                }
                CodText done = textOf(work.buf + pos, used);
                // Characters are counted on the source bytes actually consumed, not on those
                // offered, so charSize matches what was delivered.
                chars += codTextLength(&done, src);
                outLen += written;
                // Part of the source was left over, which is taken to mean that the output has no
                // room for the next character.
                if (used < b) {
                    stop = COD_TRUE;
                }
                b = used;
            } else {
                // Here the text is converted aside first, since the limit is in converted bytes
                // and their number is known only afterwards. The buffer is sized at twice the
                // source plus 2.
                if (adjustAssistLobCache(conn, &loc->convCache, b * 2U + 2U) != 0) {
                    return -1;
                }
                CodText text = textOf(work.buf + pos, b);
                CodUint32 convLen = 0;
                if (codTextConvert(&text, dst, reinterpret_cast<CodChar*>(loc->convCache.buf), loc->convCache.bufSize,
                                   &convLen, src) != 0) {
                    return -1;
                }
                if (convLen > room) {
                    // The cut is made in the converted text, so the characters are measured in the
                    // client's set, unlike the other counts in this loop.
                    CodUint64 fit = UINT64_MAX;
                    CodUint32 fitBytes = 0;
                    if (wholeChars(loc->convCache.buf, static_cast<CodUint32>(room), dst, &fit, &fitBytes) != 0) {
                        return -1;
                    }
                    memcpy(out + outLen, loc->convCache.buf, fitBytes);
                    outLen += fitBytes;
                    chars += fit;
                    stop = COD_TRUE;
                } else {
                    memcpy(out + outLen, loc->convCache.buf, convLen);
                    outLen += convLen;
                    chars += cnt;
                }
            }
            pos += b;
            if ((wantChars > 0 && chars >= wantChars) || outLen >= budget) {
                stop = COD_TRUE;
            }
        }
        carry = n - pos;
        // While the loop goes on, the tail should be no more than a cut character. A longer one
        // means that no characters can be formed, and carrying it on would fill the work buffer
        // without progress. After a stop the tail may have any length.
        if (!stop && (carry >= workSize || carry > kWidestChar * 2)) {
            return conversionFailed();
        }
        // Source and target can overlap, hence memmove.
        memmove(work.buf, work.buf + pos, carry);
    }
    *charSize = chars;
    *byteSize = outLen;
    return 0;
}

}  // namespace

/* ---- reading ---- */

QacResult qacLobGetData(QacConnection* conn, QacLobLocator* lob)
{
    if (qacLobCheckStatus(conn, lob) != 0) {
        return -1;
    }
    CodUint64 length = 0;
    if (lobGetLengthb(conn, lob, &length) != 0) {
        return -1;
    }
    // At the end the cache is emptied and the call succeeds; callers tell the end from a failure
    // by cache.len being 0.
    if (lob->readOffset >= length) {
        lob->cache.len = 0;
        lob->cache.readPos = 0;
        return 0;
    }
    // Cleared before the request, so that a failed fetch does not leave the old piece looking like
    // the new one.
    lob->cache.len = 0;
    return fetchPiece(conn, lob, 0);
}

// Delivers the LOB's bytes unconverted, and may therefore end inside a character; the next call
// goes on at the following byte. Each step moves at least one byte, as deliver calls it only with
// bytes in the cache and room left.
QacResult qacLobGetDataWithCopy(QacConnection* conn, QacLobLocator* loc, CodUint64* bytes, CodUint8* buf,
                                CodUint64 bufLen)
{
    return deliver(conn, loc, bytes, bufLen, [&](CodUint64 want, CodUint64& done) {
        QacCache* c = &loc->cache;
        CodUint64 n = std::min<CodUint64>(c->len - c->readPos, want - done);
        memcpy(buf + done, c->buf + c->readPos, n);
        c->readPos += static_cast<CodUint32>(n);
        done += n;
        return 1;
    });
}

// Converts directly from the cache into the caller's buffer. *bytes limits and reports converted
// bytes, while readPos moves by source bytes, so the two advance at different rates.
QacResult qacLobGetDataWithConv(QacConnection* conn, QacLobLocator* loc, CodUint64* bytes, CodUint8* buf,
                                CodUint64 bufLen, CodUint16 serverCharset, CodUint16 clientCharset)
{
    return deliver(conn, loc, bytes, bufLen, [&](CodUint64 want, CodUint64& done) {
        QacCache* c = &loc->cache;
        CodText text = textOf(c->buf + c->readPos, c->len - c->readPos);
        CodUint32 written = 0;
        CodUint32 used = 0;
        CodUint32 room = static_cast<CodUint32>(std::min<CodUint64>(want - done, UINT32_MAX));
        if (codTextStreamConvertWithTrunc(&text, clientCharset, reinterpret_cast<CodChar*>(buf + done), room,
                                          &written, &used, serverCharset) != 0) {
            return -1;
        }
        c->readPos += used;
        done += written;
        // Any progress is enough to go on; the cases below deal with a step that neither consumed
        // nor produced anything.
        if (c->readPos == c->len || used > 0 || written > 0) {
            return 1;
        }
        // Nothing moved: the buffer is full, the piece ends inside a character, or bad data.
        CodUint32 rest = c->len - c->readPos;
        // Fewer than 4 bytes are left in this piece and the LOB goes on behind it, so these bytes
        // may be the start of a character that continues in the next piece.
        CodBool cutAhead = rest < kWidestChar && loc->readOffset + c->len < loc->length;
        // With less than 4 bytes of room the next character may simply not fit. Say 10 bytes are
        // wanted, 8 are delivered and the next character takes 3: the read ends successfully with
        // 8, and the character stays in the cache for the next call.
        if (want - done < kWidestChar && (done > 0 || !cutAhead)) {
            // A read that can deliver nothing at all would return 0 bytes before the end for ever:
            // a loop reading to the end would never get there, one reading to 0 would stop short.
            return done > 0 ? 0 : roomTooSmall(text, serverCharset, clientCharset, room);
        }
        if (cutAhead) {
            // The cut character goes ahead of the next piece, so that it is delivered whole.
            CodUint64 cacheStart = loc->readOffset;
            // fetchPiece expects readOffset at the first kept byte, so it moves past what was
            // already converted: a piece from 8000 with readPos 7998 gives 15998.
            loc->readOffset += c->readPos;
            if (fetchPiece(conn, loc, rest) != 0) {
                // A refused request leaves the old piece in the cache, which starts where it did.
                if (c->len != 0) {
                    loc->readOffset = cacheStart;
                }
                return -1;
            }
            return 1;
        }
        // There was room and the character is not cut, so the data is bad. Text delivered so far
        // is returned first; the next call then starts at the same byte with done 0 and raises the
        // error.
        return done > 0 ? 0 : conversionFailed();
    });
}

// Walks the LOB from byte 0, counting characters piece by piece, and puts the sequential reading
// position back afterwards, so a read in progress is not disturbed.
QacResult qacLobCountChars(QacConnection* conn, QacLobLocator* lob, CodUint64* chars)
{
    // The reading state is parked in convCache while the cache walks the whole LOB.
    QacCache saved = lob->cache;
    CodUint64 savedOffset = lob->readOffset;
    // The walk borrows convCache's buffer, and fetchPiece may free or replace it; the buffer with
    // the reader's unread bytes is held in saved and stays untouched.
    lob->cache = lob->convCache;
    lob->cache.len = 0;
    lob->cache.readPos = 0;
    lob->readOffset = 0;
    CodUint16 charset = conn->attr.serverCharset;
    CodUint64 count = 0;
    QacResult rc = qacLobGetData(conn, lob);
    while (rc == 0 && lob->cache.len > 0) {
        CodUint64 n = UINT64_MAX;
        CodUint32 whole = 0;
        if (wholeChars(lob->cache.buf, lob->cache.len, charset, &n, &whole) != 0) {
            rc = -1;
            break;
        }
        count += n;
        // Bytes of a character cut by the piece's end. For a piece of 8001 bytes of two-byte
        // characters, 4000 are counted, readOffset moves on by 8000 and the last byte is put in
        // front of the next piece.
        CodUint32 rest = lob->cache.len - whole;
        if (lob->readOffset + lob->cache.len >= lob->length) {
            count += rest > 0 ? 1 : 0;  // a cut last character counts once
            break;
        }
        if (rest > 0) {
            lob->readOffset += whole;
            rc = fetchPiece(conn, lob, rest);
            // Nothing was added to the kept bytes, so another round would see the same bytes
            // again.
            if (rc == 0 && lob->cache.len == rest) {
                break;
            }
        } else {
            lob->readOffset += lob->cache.len;
            rc = qacLobGetData(conn, lob);
        }
    }
    // Done on failure as well: the borrowed buffer may have been replaced, so convCache has to
    // take over the current pointer and size, not the ones it had before the walk.
    lob->convCache = lob->cache;
    lob->convCache.len = 0;
    lob->convCache.readPos = 0;
    lob->cache = saved;
    lob->readOffset = savedOffset;
    if (rc == 0) {
        *chars = count;
    }
    return rc;
}

QacResult qacLobRead(QacHandle hConn, QacLobLocator* loc, CodUint64* bytes, QacPointer buf, CodUint64 bufLen)
{
    // A request for 0 bytes succeeds before any handle is looked at.
    if (bytes != nullptr && *bytes == 0) {
        return 0;
    }
    QacConnection* conn = nullptr;
    if (checkValueNotNull(bytes) != 0 || enter(hConn, loc, buf, COD_FALSE, &conn) != 0) {
        return -1;
    }
    CodUint64 length = 0;
    if (lobGetLengthb(conn, loc, &length) != 0) {
        return -1;
    }
    if (length == 0) {
        *bytes = 0;
        return 0;
    }
    CodUint16 client = static_cast<CodUint16>(conn->env->charset);
    CodUint8* out = static_cast<CodUint8*>(buf);
    // Picks the way to read: CLOB and XML are converted when the server's set differs from the
    // client's, NCLOB when the client is not UTF16, and the rest is copied as it is. All three go
    // on from where the last sequential read ended.
    if ((loc->lobType == QAC_SQLT_CLOB || loc->lobType == QAC_SQLT_XML) && conn->attr.serverCharset != client) {
        return qacLobGetDataWithConv(conn, loc, bytes, out, bufLen, conn->attr.serverCharset, client);
    }
    if (loc->lobType == QAC_SQLT_NCLOB && client != UTF16) {
        return qacLobGetDataWithConv(conn, loc, bytes, out, bufLen, UTF16, client);
    }
    return qacLobGetDataWithCopy(conn, loc, bytes, out, bufLen);
}

QacResult qacLobReadUtf16(QacHandle hConn, QacLobLocator* loc, CodUint64* bytes, QacPointer buf, CodUint64 bufLen)
{
    // Checked here and not left to qacLobRead, because the environment is fetched through the
    // handle first.
    if (checkHandleOfType(hConn, QAC_HANDLE_DBC, "QAC_HANDLE_DBC") != 0) {
        return -1;
    }
    QacEnv* env = static_cast<QacConnection*>(hConn)->env;
    CodUint32 charset = env->charset;
    CodUint16 varCharset = env->varEnv.charset;
    CodUint16 varNcharset = env->varEnv.ncharset;
    // qacLobRead takes its target character set from the environment, so that is switched for the
    // length of the call. Its result is held in rc so that the settings are restored after a
    // failure too.
    env->charset = UTF16;
    QacResult rc = qacLobRead(hConn, loc, bytes, buf, bufLen);
    env->charset = charset;
    env->varEnv.charset = varCharset;
    env->varEnv.ncharset = varNcharset;
    return rc;
}

// Answers true on a failure as well, so that a loop reading until the end stops instead of running
// on with a dead locator.
CodBool qacLobReadIsEof(QacHandle hConn, QacLobLocator* loc)
{
    QacConnection* conn = nullptr;
    CodUint8 any = 0;
    if (enter(hConn, loc, &any, COD_FALSE, &conn) != 0) {
        return COD_TRUE;
    }
    CodUint64 length = 0;
    if (lobGetLengthb(conn, loc, &length) != 0) {
        return COD_TRUE;
    }
    // The position counts what was delivered, not what was fetched: with readOffset 8000 and 500
    // of 2000 cached bytes read it is 8500, not yet the end of a LOB of 10000. An empty LOB is at
    // its end at once.
    return loc->readOffset + loc->cache.readPos >= length;
}

QacResult qacLobRead2(QacHandle hConn, QacLobLocator* loc, CodUint64* byteSize, CodUint64* charSize,
                      CodUint64 offset, QacPointer buf, CodUint64 bufLen)
{
    QacConnection* conn = nullptr;
    if (checkValueNotNull(byteSize) != 0 || checkValueNotNull(charSize) != 0 ||
        enter(hConn, loc, buf, COD_TRUE, &conn) != 0) {
        return -1;
    }
    CodUint64 length = 0;
    if (lobGetLength(conn, loc, &length) != 0) {
        return -1;
    }
    if (offset == 0) {
        return invalidParam("offset");
    }
    // An offset behind the end is a successful read of nothing. The offset directly after the last
    // unit passes this test and delivers nothing further down.
    if (offset > length + 1) {
        *byteSize = 0;
        *charSize = 0;
        return 0;
    }
    CodUint64 bytesLength = 0;
    if (lobGetLengthb(conn, loc, &bytesLength) != 0 || rewind(conn, loc) != 0) {
        return -1;
    }
    CodUint8* out = static_cast<CodUint8*>(buf);
    if (!qacIsCharLob(loc->lobType)) {
        // With the whole value cached, moving readPos is enough and no request is needed.
        // Otherwise the cache is dropped and the first fetch starts at the wanted byte; offset 1
        // is byte 0 in both cases.
        if (loc->cache.len == bytesLength) {
            loc->cache.readPos = static_cast<CodUint32>(offset - 1);
        } else {
            loc->cache.len = 0;
            loc->readOffset = offset - 1;
        }
        *byteSize = std::min(*byteSize, bufLen);
        return qacLobGetDataWithCopy(conn, loc, byteSize, out, bufLen);
    }
    return readChars(conn, loc, byteSize, charSize, offset, out, bufLen);
}

/* ---- writing ---- */

QacResult qacLobSendByBytes(QacConnection* conn, QacLobLocator* loc, CodUint32 reqLen, CodUint64 reqOffset,
                            const CodUint8* buf, CodUint64* newLobSize)
{
    if (qacLobPacketPrepare(conn, loc, LOB_WRITE, reqOffset, reqLen, 0) != 0) {
        return -1;
    }
    if (!csWriteData(conn->lobPacket, buf, reqLen)) {
        return packetTooSmall();
    }
    if (qacRequestLob(conn, COD_FALSE, COD_TRUE, loc->csn) != 0) {
        return -1;
    }
    return qacLobProcessAck(conn, loc, nullptr, newLobSize, LOB_WRITE);
}

// Appends the buffer to the LOB in pieces, each a request with its own acknowledgement. If one
// fails, the earlier pieces are already written, and writeOffset and length account for them.
QacResult qacLobDoWrite(QacConnection* conn, QacLobLocator* loc, const CodUint8* buf, CodUint64 len)
{
    CodUint16 chunk = 0;
    if (qacLobChunkSize(conn, loc, &chunk) != 0) {
        return -1;
    }
    const CodUint8* data = buf;
    CodUint64 size = len;
    if (qacIsCharLob(loc->lobType) && len > 0) {
        // Keeps twice the length plus 2 within 32 bits: the largest length let through,
        // 2147483646, gives 4294967294.
        if (len > (UINT32_MAX - 2U) / 2U) {
            COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(len * 2 + 2),
                      "lob cache");
            return -1;
        }
        CodUint16 client = static_cast<CodUint16>(conn->env->charset);
        CodUint16 target = sourceCharset(conn, loc);
        CodUint64 chars = UINT64_MAX;
        CodUint32 whole = 0;
        // Only the verdict matters here: text that cannot be measured in the client's set fails
        // before anything is sent. The counts are not used.
        if (wholeChars(buf, static_cast<CodUint32>(len), client, &chars, &whole) != 0) {
            return -1;
        }
        if (client != target) {
            CodUint32 cap = static_cast<CodUint32>(len) * 2U + 2U;
            if (adjustAssistLobCache(conn, &loc->convCache, cap) != 0) {
                return -1;
            }
            CodText text = textOf(buf, static_cast<CodUint32>(len));
            CodUint32 outLen = 0;
            if (codTextConvert(&text, target, reinterpret_cast<CodChar*>(loc->convCache.buf), loc->convCache.bufSize,
                               &outLen, client) != 0) {
                return -1;
            }
            data = loc->convCache.buf;
            size = outLen;
        }
    }
    CodUint32 piece = qacLobPieceSize(conn, chunk);
    CodUint64 sent = 0;
    while (sent < size) {
        CodUint32 n = static_cast<CodUint32>(std::min<CodUint64>(piece, size - sent));
        CodUint64 newLength = 0;
        // Each piece goes to the end of the LOB as it then stands, so the pieces line up without
        // an offset being tracked, and a character split between two of them is whole again on the
        // server.
        if (qacLobSendByBytes(conn, loc, n, QAC_LOB_OFFSET_END, data + sent, &newLength) != 0) {
            return -1;
        }
        sent += n;
        loc->writeOffset += n;
        loc->length = newLength;
    }
    // The number of characters is not worked out here, so the remembered one is marked as out of
    // date.
    loc->lobCharLenValid = COD_FALSE;
    return 0;
}

// The amount written comes from bufLen alone; *bytes is neither read nor set.
QacResult qacLobWrite(QacHandle hConn, QacLobLocator* loc, CodUint64* bytes, const QacVoid* buf, CodUint64 bufLen)
{
    (void)bytes;
    QacConnection* conn = nullptr;
    if (enter(hConn, loc, buf, COD_FALSE, &conn) != 0) {
        return -1;
    }
    return qacLobDoWrite(conn, loc, static_cast<const CodUint8*>(buf), bufLen);
}

// Works out how much of the buffer to take, converts it if needed, and only then contacts the
// server to write. reqOffset counts from 0, or is all ones for the end. byteSize and charSize
// return what was taken from the caller's buffer, not the converted size.
QacResult qacCommonLobWrite(QacConnection* conn, QacLobLocator* loc, CodUint64* byteSize, CodUint64* charSize,
                            CodUint64 reqOffset, const CodUint8* buf, CodUint64 bufLen)
{
    CodUint64 current = 0;
    if (lobGetLength(conn, loc, &current) != 0) {
        return -1;
    }
    const CodUint8* data = buf;
    CodUint64 dataLen = 0;
    CodUint64 taken = 0;
    CodUint64 takenChars = *charSize;
    CodUint64 newChars = 0;
    // BLOB and XML are taken as plain bytes. Their text is not converted, and charSize is handed
    // back as it came.
    if (loc->lobType != QAC_SQLT_CLOB && loc->lobType != QAC_SQLT_NCLOB) {
        if (*byteSize > bufLen) {
            return littleData();
        }
        dataLen = *byteSize;
        taken = dataLen;
        // With 100 present, writing 20 at offset 90 gives 110, while writing 20 at offset 10
        // leaves 100.
        newChars = reqOffset == QAC_LOB_OFFSET_END ? current + dataLen : std::max(current, reqOffset + dataLen);
    } else {
        CodUint16 client = static_cast<CodUint16>(conn->env->charset);
        CodUint16 target = sourceCharset(conn, loc);
        CodUint64 chars = 0;
        CodUint32 bytes = 0;
        // A charSize above 0 decides the amount, and byteSize is then just an output.
        if (*charSize > 0) {
            chars = *charSize;
            if (wholeChars(buf, static_cast<CodUint32>(std::min<CodUint64>(bufLen, UINT32_MAX)), client, &chars,
                           &bytes) != 0) {
                return -1;
            }
            if (chars < *charSize) {
                return littleData();
            }
        } else {
            if (*byteSize > bufLen) {
                return littleData();
            }
            // Without a character limit, all whole characters within byteSize are taken. A cut one
            // at the end stays out, and *byteSize returns smaller so that the caller can send it
            // again with the rest.
            chars = UINT64_MAX;
            if (wholeChars(buf, static_cast<CodUint32>(std::min<CodUint64>(*byteSize, UINT32_MAX)), client, &chars,
                           &bytes) != 0) {
                return -1;
            }
        }
        // Two sizes from here on: taken is in the client's bytes for the caller, dataLen in the
        // server's bytes for the request.
        taken = bytes;
        dataLen = bytes;
        if (client != target && bytes > 0) {
            if (bytes > (UINT32_MAX - 2U) / 2U) {
                return littleData();
            }
            if (adjustAssistLobCache(conn, &loc->convCache, bytes * 2U + 2U) != 0) {
                return -1;
            }
            CodText text = textOf(buf, bytes);
            CodUint32 outLen = 0;
            if (codTextConvert(&text, target, reinterpret_cast<CodChar*>(loc->convCache.buf), loc->convCache.bufSize,
                               &outLen, client) != 0) {
                return -1;
            }
            data = loc->convCache.buf;
            dataLen = outLen;
        }
        // A write inside the LOB overwrites; it never makes the LOB shorter.
        newChars = reqOffset == QAC_LOB_OFFSET_END ? current + chars : std::max(current, reqOffset + chars);
        takenChars = chars;
    }
    // The request length has 32 bits. Only the byte branch can get here with more, as the
    // character branch already counts in 32 bits.
    if (dataLen > UINT32_MAX) {
        return invalidParam("byteSize");
    }
    // Follows the checks on the arguments, so a rejected call leaves an in-row temporary as it
    // was. It must come before the request, which addresses the LOB by its locator.
    if (checkAndReplaceTempLobInRow(conn, loc) != 0) {
        return -1;
    }
    *byteSize = taken;
    *charSize = takenChars;
    CodUint16 chunk = 0;
    if (qacLobChunkSize(conn, loc, &chunk) != 0) {
        return -1;
    }
    CodUint64 newSize = 0;
    // Data shorter than a chunk goes as a single request; from a full chunk upwards it is
    // streamed, as it may not fit one packet.
    QacResult rc = dataLen < chunk
                       ? qacLobSendByBytes(conn, loc, static_cast<CodUint32>(dataLen), reqOffset, data, &newSize)
                       : sendStream(conn, loc, reqOffset, data, static_cast<CodUint32>(dataLen), &newSize);
    if (rc != 0) {
        return -1;
    }
    if (qacLobSetUpdateFlag(conn, loc, COD_TRUE, newSize, newChars) != 0) {
        return -1;
    }
    // XML goes as bytes: how many characters they make is asked for when it is next wanted.
    if (loc->lobType == QAC_SQLT_XML) {
        loc->lobCharLenValid = COD_FALSE;
    }
    return 0;
}

QacResult qacLobWrite2(QacHandle hConn, QacLobLocator* loc, CodUint64* byteSize, CodUint64* charSize,
                       CodUint64 offset, const QacVoid* buf, CodUint64 bufLen)
{
    QacConnection* conn = nullptr;
    if (checkValueNotNull(byteSize) != 0 || checkValueNotNull(charSize) != 0 ||
        enter(hConn, loc, buf, COD_TRUE, &conn) != 0) {
        return -1;
    }
    CodUint64 current = 0;
    if (lobGetLength(conn, loc, &current) != 0) {
        return -1;
    }
    // Offsets run from 1 to one past the end, so a write cannot leave a gap. With 10 characters
    // present, 11 is allowed and becomes 10 when counted from 0, directly behind the last one.
    if (offset == 0 || offset > current + 1) {
        return invalidParam("offset");
    }
    return qacCommonLobWrite(conn, loc, byteSize, charSize, offset - 1, static_cast<const CodUint8*>(buf), bufLen);
}

// Needs no offset check: the end marker lets the server place the data, and the new character
// count is the current one plus what was taken.
QacResult qacLobWriteAppend(QacHandle hConn, QacLobLocator* loc, CodUint64* byteSize, CodUint64* charSize,
                            const QacVoid* buf, CodUint64 bufLen)
{
    QacConnection* conn = nullptr;
    if (checkValueNotNull(byteSize) != 0 || checkValueNotNull(charSize) != 0 ||
        enter(hConn, loc, buf, COD_TRUE, &conn) != 0) {
        return -1;
    }
    return qacCommonLobWrite(conn, loc, byteSize, charSize, QAC_LOB_OFFSET_END, static_cast<const CodUint8*>(buf),
                             bufLen);
}

QacResult qacLobTrim(QacHandle hConn, QacLobLocator* loc, CodUint64* newlen)
{
    QacConnection* conn = nullptr;
    // newlen stands in for the buffer, which gets it checked for null before it is read below.
    if (enter(hConn, loc, newlen, COD_TRUE, &conn) != 0 || checkAndReplaceTempLobInRow(conn, loc) != 0) {
        return -1;
    }
    CodUint64 current = 0;
    if (lobGetLength(conn, loc, &current) != 0) {
        return -1;
    }
    // Trimming can shorten or keep the length, not extend it. For character LOBs both values count
    // characters.
    if (*newlen > current) {
        return invalidParam("newlen");
    }
    CodUint64 amt = 0;
    // The new length travels in the offset field, and the request length is 0 as no data follows.
    if (qacLobPacketPrepare(conn, loc, LOB_TRIM, *newlen, 0, 0) != 0 ||
        qacRequestLob(conn, COD_FALSE, COD_TRUE, loc->csn) != 0 ||
        qacLobProcessAck(conn, loc, nullptr, &amt, LOB_TRIM) != 0) {
        return -1;
    }
    // amt is the new size in bytes from the acknowledgement, *newlen the new length in the LOB's
    // own units; both are recorded.
    return qacLobSetUpdateFlag(conn, loc, COD_TRUE, amt, *newlen);
}

QacResult qacLobAppend(QacHandle hConn, QacLobLocator* dstLob, QacLobLocator* srcLob)
{
    QacConnection* conn = nullptr;
    // Both locators are checked against the same connection, since the server must be able to
    // resolve both within one request.
    if (checkHandleNotNull(srcLob) != 0 || enter(hConn, dstLob, srcLob, COD_TRUE, &conn) != 0 ||
        qacLobCheckStatus(conn, srcLob) != 0) {
        return -1;
    }
    // Only the source's locator is sent, not its content, so both LOBs must exist on the server
    // first.
    if (checkAndReplaceTempLobInRow(conn, dstLob) != 0 || checkAndReplaceTempLobInRow(conn, srcLob) != 0) {
        return -1;
    }
    if (dstLob->lobType != srcLob->lobType) {
        COD_RAISE(ERR_QAC_FEATURE_NOT_SUPPORT, "this feature is not supported in the current version");
        return -1;
    }
    CodUint64 dstLen = 0;
    CodUint64 srcLen = 0;
    // Taken before the append changes the target. A LOB of 10 appended to itself thus gives 10 +
    // 10 = 20.
    if (lobGetLength(conn, dstLob, &dstLen) != 0 || lobGetLength(conn, srcLob, &srcLen) != 0) {
        return -1;
    }
    // The request data is the source's locator, hence a request length of 80 and the data-is-LOB
    // bit.
    if (qacLobPacketPrepare2(conn, dstLob, LOB_WRITE, QAC_LOB_OFFSET_END, QAC_LOB_LOCATOR_SIZE, COD_TRUE,
                             COD_FALSE, COD_FALSE) != 0) {
        return -1;
    }
    // Sends the full 80 bytes even for a shorter locator; the unused rest is zero-filled.
    if (!csWriteData(conn->lobPacket, srcLob->locator, QAC_LOB_LOCATOR_SIZE)) {
        return packetTooSmall();
    }
    CodUint64 amt = 0;
    if (qacRequestLob(conn, COD_FALSE, COD_TRUE, dstLob->csn) != 0 ||
        qacLobProcessAck(conn, dstLob, nullptr, &amt, LOB_WRITE) != 0) {
        return -1;
    }
    return qacLobSetUpdateFlag(conn, dstLob, COD_TRUE, amt, dstLen + srcLen);
}
