/*
 * oxi_tcp_io.cpp
 *    Timed I/O of links: polls, and the send and receive loops that move whole byte ranges,
 *    packets and byte vectors over a non-blocking socket or an encrypted session.
 */
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "cs/oxi_tcp.h"
#include "cs/oxi_tcp_internal.h"
#include "error/oxi_error_base.h"
#include "utils/oxi_timer.h"

namespace {

// A vector block is moved in pieces the byte operations can count.
constexpr CodUint64 kIovPiece = 1U << 30;

CodResult pollOnce(CodInt32 fd, short events, CodInt32 timeout, CodBool* ready, const char* what)
{
    struct pollfd p = {fd, events, 0};
    *ready = COD_FALSE;
    int rc = poll(&p, 1, timeout);
    if (rc < 0) {
        if (errno == EINTR) {
            return 0;
        }
        COD_RAISE(ERR_CMM_SOCKET_ERROR, "failed to %s, %s", what, codSysErrDesc(errno));
        return -1;
    }
    // Hang-ups and errors count as ready: the transfer that follows reports them.
    *ready = rc > 0 && p.revents != 0;
    return 0;
}

bool wouldBlock(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == EINPROGRESS;
}

CodResult transferFailed(int err)
{
    if (err == EPIPE) {
        COD_RAISE(ERR_CMM_CONNECT_CLOSED, "connection is closed");
    } else {
        COD_RAISE(ERR_CMM_SEND_FAIL, "failed to send, %s", codSysErrDesc(err));
    }
    return -1;
}

// One send: the bytes that went out (0 when the socket would block), or -1 with the error recorded.
CodInt64 sendOnce(CsLink* link, const CodUint8* buf, CodUint32 size)
{
    const CsTlsOps* session = csLinkSession(link);
    CodInt64 n = session != nullptr ? session->write(link, buf, size)
                                    : send(link->tcp.fd, buf, size, MSG_NOSIGNAL);
    if (n >= 0) {
        return n;
    }
    return wouldBlock(errno) ? 0 : transferFailed(errno);
}

// One receive, as sendOnce; a peer that closed is an error.
CodInt64 recvOnce(CsLink* link, CodUint8* buf, CodUint32 size)
{
    const CsTlsOps* session = csLinkSession(link);
    CodInt64 n = session != nullptr ? session->read(link, buf, size) : recv(link->tcp.fd, buf, size, 0);
    if (n > 0) {
        return n;
    }
    if (n == 0) {
        COD_RAISE(ERR_CMM_CONNECT_CLOSED, "connection is closed");
        return -1;
    }
    return wouldBlock(errno) ? 0 : transferFailed(errno);
}

/*
 * Between polls that found the socket not ready: the owner's check, the connected flag, then
 * the link's time-out, counted from the first quiet poll after the last progress.
 */
CodResult quietPoll(CsLink* link, CodUint64* deadline, const char* word)
{
    if (link->checkMethod != nullptr && link->checkMethod(link->checkCtx) != 0) {
        guardErrorCode();
        return -1;
    }
    if (!link->connected) {
        COD_RAISE(ERR_CMM_CONNECT_CLOSED, "connection is closed");
        return -1;
    }
    if (link->tcp.timeout <= 0) {
        return 0;
    }
    CodUint64 now = codGetMonotonicTime();
    if (*deadline == 0) {
        *deadline = now + (CodUint64)link->tcp.timeout * 1000000U;
    } else if (now >= *deadline) {
        COD_RAISE(ERR_CMM_SOCKET_TIMEOUT, "%s timeout", word);
        return -1;
    }
    return 0;
}

// Moves the rest of a range of which done bytes are already through, polling between tries, until
// at least least bytes are through (each try asks for the whole rest): the count through, or -1.
template <bool kSend>
CodInt64 moveRest(CsLink* link, CodUint8* buf, CodUint32 size, CodUint32 done, CodUint32 least)
{
    CodUint64 deadline = 0;
    // A TLS session may need the other direction first (a renegotiation wants the peer's records
    // before it writes): after a try that moved nothing the next wait is for what the session
    // blocked on, else the loop would spin on a ready socket past the time-out.
    bool waitRecv = !kSend;
    while (done < least) {
        CodBool ready = COD_FALSE;
        CodResult waited = waitRecv ? tcpWaitForRecv(link, TCP_POLL_STEP_MS, &ready)
                                    : tcpWaitForSend(link, TCP_POLL_STEP_MS, &ready);
        if (waited != 0) {
            return -1;
        }
        if (!ready) {
            if (quietPoll(link, &deadline, kSend ? "tcp send" : "recv packet") != 0) {
                return -1;
            }
            continue;
        }
        CodInt64 n = kSend ? sendOnce(link, buf + done, size - done) : recvOnce(link, buf + done, size - done);
        if (n < 0) {
            return -1;
        }
        if (n > 0) {
            done += (CodUint32)n;
            deadline = 0;
            waitRecv = !kSend;
        } else {
            const CsTlsOps* session = csLinkSession(link);
            if (session != nullptr && session->wantsRecv != nullptr) {
                waitRecv = session->wantsRecv(link) != COD_FALSE;
            }
        }
    }
    return done;
}

// The whole range, as the byte operations report it.
CodResult moveAll(CodInt64 moved)
{
    return moved < 0 ? -1 : 0;
}

CodResult badHeadSize()
{
    COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "incorrect packet head size");
    return -1;
}

}  // namespace

CodResult sockWaitForSend(CodInt32 fd, CodInt32 timeout, CodBool* ready)
{
    return pollOnce(fd, POLLOUT, timeout, ready, "poll socket for send");
}

CodResult sockWaitForRecv(CodInt32 fd, CodInt32 timeout, CodBool* ready)
{
    return pollOnce(fd, POLLIN, timeout, ready, "poll socket for recv");
}

CodResult tcpWaitForSend(CsLink* link, CodInt32 timeout, CodBool* ready)
{
    return sockWaitForSend(link->tcp.fd, timeout, ready);
}

CodResult tcpWaitForRecv(CsLink* link, CodInt32 timeout, CodBool* ready)
{
    const CsTlsOps* session = csLinkSession(link);
    if (session != nullptr && session->pending != nullptr && session->pending(link)) {
        *ready = COD_TRUE;
        return 0;
    }
    return sockWaitForRecv(link->tcp.fd, timeout, ready);
}

CodResult tcpSendBytes(CsLink* link, const void* buf, CodUint32 size)
{
    // The bytes are only read; one loop serves both directions.
    CodUint8* bytes = static_cast<CodUint8*>(const_cast<void*>(buf));
    CodInt64 n = sendOnce(link, bytes, size);
    if (n < 0) {
        return -1;
    }
    return moveAll(moveRest<true>(link, bytes, size, (CodUint32)n, size));
}

CodResult tcpRecvBytes(CsLink* link, void* buf, CodUint32 size)
{
    CodUint8* bytes = static_cast<CodUint8*>(buf);
    if (size == 0) {
        return 0;
    }
    CodInt64 n = recvOnce(link, bytes, size);
    if (n < 0) {
        return -1;
    }
    return moveAll(moveRest<false>(link, bytes, size, (CodUint32)n, size));
}

CodInt64 tcpRecvAtLeast(CsLink* link, void* buf, CodUint32 least, CodUint32 size)
{
    CodUint8* bytes = static_cast<CodUint8*>(buf);
    least = least < size ? least : size;
    if (least == 0) {
        return 0;
    }
    CodInt64 n = recvOnce(link, bytes, size);
    if (n < 0) {
        return -1;
    }
    return moveRest<false>(link, bytes, size, (CodUint32)n, least);
}

CodInt64 tcpRecvSome(CsLink* link, void* buf, CodUint32 size)
{
    return size == 0 ? 0 : recvOnce(link, static_cast<CodUint8*>(buf), size);
}

CodResult tcpSendPacket(CsLink* link, CsPacket* packet)
{
    CodUint32 size = packet->head->size;
    if (packet->diffEndian) {
        size = csReverseInt32(size);
    }
    // A wrong size would send bytes from beyond the buffer.
    if (size < CS_PACKET_HEAD_SIZE || size > packet->bufSize) {
        return badHeadSize();
    }
    return tcpSendBytes(link, packet->buf, size);
}

CodResult tcpRecvPacket(CsLink* link, CsPacket* packet)
{
    if (packet->bufSize < CS_PACKET_HEAD_SIZE) {
        return badHeadSize();
    }
    CodUint8* buf = reinterpret_cast<CodUint8*>(packet->buf);
    if (tcpRecvBytes(link, buf, CS_PACKET_HEAD_SIZE) != 0) {
        return -1;
    }
    CodUint32 size;
    if (csTakePacketHead(packet, link->diffEndian, &size) != 0) {
        return -1;
    }
    if (size == CS_PACKET_HEAD_SIZE) {
        return 0;
    }
    CodInt64 n = recvOnce(link, buf + CS_PACKET_HEAD_SIZE, size - CS_PACKET_HEAD_SIZE);
    if (n < 0) {
        return -1;
    }
    return moveAll(moveRest<false>(link, buf + CS_PACKET_HEAD_SIZE, size - CS_PACKET_HEAD_SIZE, (CodUint32)n,
                                   size - CS_PACKET_HEAD_SIZE));
}

CodResult tcpSendIoVec(CsLink* link, CsIov* iov, CodUint32 count)
{
    for (CodUint32 i = 0; i < count; i++) {
        const CodUint8* buf = static_cast<const CodUint8*>(iov[i].buf);
        for (CodUint64 done = 0; done < iov[i].bufSize; done += kIovPiece) {
            CodUint64 piece = iov[i].bufSize - done < kIovPiece ? iov[i].bufSize - done : kIovPiece;
            if (tcpSendBytes(link, buf + done, (CodUint32)piece) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

CodResult tcpRecvIoVec(CsLink* link, CsIov* iov, CodUint32 count)
{
    for (CodUint32 i = 0; i < count; i++) {
        CodUint8* buf = static_cast<CodUint8*>(iov[i].buf);
        for (CodUint64 done = 0; done < iov[i].bufSize; done += kIovPiece) {
            CodUint64 piece = iov[i].bufSize - done < kIovPiece ? iov[i].bufSize - done : kIovPiece;
            if (tcpRecvBytes(link, buf + done, (CodUint32)piece) != 0) {
                return -1;
            }
        }
    }
    return 0;
}
