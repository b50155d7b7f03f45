/*
 * ics_handshake.h
 *    The link handshake: the 112-byte request a connecting node sends, the 16-byte answer, the
 *    accepting side's checks and the address texts of a socket link.
 *
 * Both forms travel in the sender's byte order and are read field by field from the received
 * bytes, so a request of any content is only ever compared, never trusted for a length.
 */
#ifndef ICS_HANDSHAKE_H
#define ICS_HANDSHAKE_H

#include "oxi_types.h"
#include "cs/oxi_link.h"
#include "ics/ics.h"

COD_EXTERN_C_BEGIN

#define ICS_HANDSHAKE_REQ_SIZE 112
#define ICS_HANDSHAKE_ACK_SIZE 16
#define ICS_HANDSHAKE_REQ_MAGIC 0x5A4F52494353484BULL
#define ICS_HANDSHAKE_ACK_MAGIC 0x5A4F524943534B41ULL
#define ICS_HANDSHAKE_SSL_ON 0x02u

typedef enum EnIcsHandshakeResult {
    ICS_HANDSHAKE_SUCCESS = 0,
    ICS_HANDSHAKE_FAIL_CLUSTER = 1,
    ICS_HANDSHAKE_FAIL_TARGET_NODE = 2,
    ICS_HANDSHAKE_FAIL_LINK = 3,
    ICS_HANDSHAKE_FAIL_ADDR = 4,
    ICS_HANDSHAKE_FAIL_MAGIC_NUMBER = 5,
    ICS_HANDSHAKE_FAIL_SSL = 6,
} IcsHandshakeResult;

typedef struct __attribute__((packed)) StIcsMsgHandshake {
    CodUint64 magicNumber;
    CodUint32 size;
    CodUint32 bits;                  /* bit 1: sslOn */
    CodUint8 clusterId[ICS_CLUSTER_ID_SIZE];
    CodUint16 linkLevel;
    CodUint16 linkMaxLevel;
    CodUint8 linkLevels[ICS_MAX_LINK_LEVEL];
    CodUint16 srcNode;
    CodUint16 dstNode;
    CodUint16 srcNodeVersion;
    CodUint8 srcConnVersion;
    CodUint8 reserved;
    CodChar srcAddr[ICS_ADDRESS_SIZE]; /* NUL-padded; not terminated when 64 bytes long */
} IcsMsgHandshake;

typedef struct __attribute__((packed)) StIcsMsgHandshakeAck {
    CodUint64 magicNumber;
    CodUint32 result;
    CodUint16 nodeVersion;
    CodUint8 connVersion;
    CodUint8 reserved;
} IcsMsgHandshakeAck;

/* "success" .. "ssl error", "unknown" for other values. */
OXI_EXPORT const CodChar* icsHandshakeResultText(CodUint32 result);
/* Connecting side on a connected link of a send slot: request out, answer in and checked (421). */
OXI_EXPORT CodResult icsHandshake(IcsManager* manager, IcsLink* link, CodUint16 level, IcsMsgHandshakeAck* ack);
/*
 * Accepting side's checks. Refusals with a result answer it and fail with 421; the node id and
 * level are those of the request once it passed.
 */
OXI_EXPORT CodResult icsLsnrCertify(IcsManager* manager, CsLink* cs, CodUint16* nodeId, CodUint16* level,
                                    IcsMsgHandshake* request);
/* Exactly size bytes within the profile's netTimeout; 408 "recv handshake timeout" after it. */
OXI_EXPORT CodResult icsRecvHandshake(IcsManager* manager, CsLink* cs, CodPointer buf, CodUint32 size);
/* "%s:%d" or "[%s]:%d" of the local or the peer end; 429 when it cannot be read. */
OXI_EXPORT CodResult icsGetAddr(const CsLink* cs, CodChar* address, CodBool local);

COD_EXTERN_C_END

#endif /* ICS_HANDSHAKE_H */
