/*
 * ics_link_thread.cpp
 *    Body reads of a received message.
 */
#include "ics/ics_link_thread.h"

#include "error/oxi_error_base.h"
#include "utils/oxi_timer.h"

CodResult icsLinkRead(IcsLinkReader* reader, CodPointer buf, CodUint32 size)
{
    if (size == 0) {
        return 0;
    }
    // Reading past the body would eat the next message's head.
    if (size > reader->remain) {
        COD_RAISE(ERR_CMM_INVALID_MSG_SIZE, "invalid message size %u", size);
        return -1;
    }
    CsLink* cs = &reader->link->cs;
    CodUint64 start = codGetMonotonicTime();
    if (cs->recvBytes(cs, buf, size) != 0) {
        guardErrorCode();
        return -1;
    }
    reader->readTimes++;
    reader->readSize += size;
    reader->readCost += (CodUint32)((codGetMonotonicTime() - start) / 1000);
    reader->remain -= size;
    return 0;
}
