/*
 * ics_link_thread.h
 *    The link reader through which the host pulls a received message's body off its link.
 *
 * The link thread reads the 28-byte head and hands the host a reader whose remain is the body
 * length; every body read goes through icsLinkRead, so no read passes the message's end and the
 * stream stays in step for the next head.
 */
#ifndef ICS_LINK_THREAD_H
#define ICS_LINK_THREAD_H

#include "oxi_types.h"
#include "ics/ics.h"

COD_EXTERN_C_BEGIN

typedef struct StIcsLinkReader {
    struct StIcsManager* mgr;
    IcsLink* link;
    CodUint32 remain;    /* body bytes still unread on the link */
    CodUint32 readTimes; /* reads of the body */
    CodUint32 readSize;  /* bytes read */
    CodUint32 readCost;  /* milliseconds spent reading */
} IcsLinkReader;

/*
 * Receives exactly size body bytes from the reader's link into buf; size 0 succeeds at once,
 * size above remain fails with 417 without reading. Error of the link when the receive fails.
 */
OXI_EXPORT CodResult icsLinkRead(IcsLinkReader* reader, CodPointer buf, CodUint32 size);
/* The connection version of the link the message came on. */
OXI_EXPORT IcsConnVersion icsLinkVersion(const IcsLinkReader* reader);
/*
 * Receives one message on the link: inner commands are answered here, host commands go to the
 * profile's readMsg, and unread body bytes are drained. A head of impossible size closes the link.
 */
OXI_EXPORT CodResult icsRecvMsg(IcsLink* link);

COD_EXTERN_C_END

#endif /* ICS_LINK_THREAD_H */
