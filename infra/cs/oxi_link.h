/*
 * oxi_link.h
 *    Links: one connected stream socket to a peer (TCP, a local socket, or TCP under an encrypted
 *    session) with the table of operations that move packets, bytes and byte vectors over it.
 *
 * The protocol layers above only call the operation slots, never the socket. URLs are
 * "host:port", "[ipv6]:port" (an IPv6 link-local address with "%interface"), or "UDS/" and the
 * path of a local socket; "RDMA/" is recognised and refused. A link is used by one thread at a
 * time; a second thread (a cancel) talks to the peer over a duplicate made by csDupLink.
 */
#ifndef OXI_LINK_H
#define OXI_LINK_H

#include <netinet/in.h>
#include <sys/un.h>

#include "oxi_types.h"
#include "cs/oxi_protocol.h"

COD_EXTERN_C_BEGIN

typedef enum EnLinkType {
    CS_LINK_TCP = 1,
    CS_LINK_UDS = 2,  /* local socket */
    CS_LINK_RDMA = 3, /* recognised in URLs, refused everywhere */
    CS_LINK_TCPS = 4, /* TLS or TLCP over TCP */
} LinkType;

/* An IPv4, IPv6 (with scope id) or local-socket address; saLen 16, 28 or 110. */
typedef struct StSocketAddr {
    union {
        struct sockaddr_in in4;
        struct sockaddr_in6 in6;
        struct sockaddr_un un;
    };
    CodInt32 family;
    CodUint32 saLen;
} SocketAddr;

/* Socket settings; gDefaultSocketAttr wherever a caller passes none. */
typedef struct StSocketAttr {
    CodInt32 keepIdle;       /* seconds idle before the first keep-alive probe */
    CodInt32 keepIntvl;      /* seconds between probes */
    CodInt32 keepCount;      /* unanswered probes before the connection is dropped */
    CodInt32 sendBufferSize;
    CodInt32 recvBufferSize;
    CodInt32 lingerOn;
    CodInt32 lingerTime;     /* seconds */
    CodInt32 nodelay;
    CodInt32 defaultTimeout; /* seconds of silence the send and receive loops bear; 0: no limit */
    const CodChar* bindAddr; /* local address to bind before connecting, or null */
} SocketAttr;

/* 120, 10, 3, 2 MiB, 2 MiB, linger 3 s, no-delay, no time-out, no bind address. */
OXI_EXPORT extern const SocketAttr gDefaultSocketAttr;

/* The part every kind of link has. fd is -1 when closed. */
typedef struct StTcpLink {
    SocketAddr local;
    SocketAddr remote;
    CodInt32 fd;
    CodInt32 timeout; /* seconds, from the settings' defaultTimeout */
    SocketAttr attr;  /* the settings in force */
} TcpLink;

struct StSSLConfig;

/* The encrypted session on a TCP link; everything after link belongs to the TLS code. */
typedef struct StTcpsLink {
    TcpLink link;
    CodPointer sslLink;               /* the TLS session */
    CodPointer bioMethod;             /* the session's socket I/O method */
    struct StSSLConfig* sslConfig;    /* the TLS or TLCP settings in force */
    CodPointer tlcpConn;              /* the TLCP connection */
    CodPointer mctx;                  /* memory context of the session */
    CodChar peerName[256];            /* the host a client connected to; its certificate must name it */
    CodBool blockedOnRecv;            /* the session's last socket call that would block was a receive */
} TcpsLink;

/* One block of a byte vector. */
typedef struct StCsIov {
    CodPointer buf;
    CodUint64 bufSize;
} CsIov;

typedef struct StCsLink CsLink;

typedef CodResult (*CsWaitFunc)(CsLink* link, CodInt32 timeout, CodBool* ready);
typedef CodResult (*CsPacketFunc)(CsLink* link, CsPacket* packet);
typedef CodResult (*CsSendBytesFunc)(CsLink* link, const void* buf, CodUint32 size);
typedef CodResult (*CsRecvBytesFunc)(CsLink* link, void* buf, CodUint32 size);
typedef CodResult (*CsIoVecFunc)(CsLink* link, CsIov* iov, CodUint32 count);
typedef CodResult (*CsCheckFunc)(CodPointer ctx);

struct StCsLink {
    union {
        TcpLink tcp;
        TcpsLink tcps;
    };
    LinkType type;
    CodBool connected;   /* set by csConnect, cleared by csDisconnect; the loops stop when false */
    CodBool diffEndian;  /* the peer's byte order differs; copied into the link's packets */
    CodBool fastConnect; /* the short connect wait (500 ms instead of 5000 ms) */
    /* Operations; time-outs in milliseconds. Every transfer moves all bytes or fails. */
    CsWaitFunc waitForRecv;
    CsWaitFunc waitForSend;
    CsPacketFunc sendPacket;
    CsPacketFunc recvPacket;
    CsSendBytesFunc sendBytes;
    CsRecvBytesFunc recvBytes;
    CsIoVecFunc sendIoVec;
    CsIoVecFunc recvIoVec;
    /* The owner's check, run whenever a loop finds the socket not ready; its failure ends the loop. */
    CodPointer checkCtx;
    CsCheckFunc checkMethod;
};

/*
 * The encrypted-session operations of kind-4 links, filled by the TLS code when it starts; until
 * then (or with a slot left null) every link moves plain bytes over its socket.
 */
typedef struct StCsTlsOps {
    /* True when the link has a TLS session or its settings say TLCP. */
    CodBool (*hasSession)(const CsLink* link);
    /* One write or read through the session: the bytes moved, or -1 with errno (EAGAIN: retry). */
    CodInt32 (*write)(CsLink* link, const void* buf, CodUint32 size);
    CodInt32 (*read)(CsLink* link, void* buf, CodUint32 size);
    /* True when decrypted bytes wait in the session. */
    CodBool (*pending)(CsLink* link);
    /* Ends the session before the socket is closed. */
    void (*disconnect)(CsLink* link);
    /* True when the session's last would-block was on receiving: a write may need the peer's bytes. */
    CodBool (*wantsRecv)(const CsLink* link);
} CsTlsOps;

/*
 * Installs the session operations (null: none). Called before links of kind 4 are in use;
 * installing the table already in force changes nothing.
 */
OXI_EXPORT void csSetTlsOps(const CsTlsOps* ops);

/* Kind of a URL, blanks around it ignored: "UDS/" and "RDMA/" in any case, else TCP. */
OXI_EXPORT LinkType csGetLinkType(const CodChar* url);
/* The path after the "UDS/" of a local-socket URL (a pointer into url). */
OXI_EXPORT const CodChar* csGetUdsFileName(const CodChar* url);
/*
 * Connects by the URL's kind with the default settings; 412 for other kinds. On success the link
 * is connected and its check cleared; on failure its fd is -1.
 */
OXI_EXPORT CodResult csConnect(const CodChar* url, CsLink* link);
/* Ends an encrypted session, closes the socket and clears connected. */
OXI_EXPORT void csDisconnect(CsLink* link);
/*
 * Copies source into target and opens a new blocking socket to the same peer; an encrypted
 * link's copy is plain TCP. The copy is not marked connected: its owner does that after its own
 * greeting. 412 for other kinds.
 */
OXI_EXPORT CodResult csDupLink(const CsLink* source, CsLink* target);

COD_EXTERN_C_END

#endif /* OXI_LINK_H */
