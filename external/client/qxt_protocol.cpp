/*
 * qxt_protocol.cpp
 *    Encoding the module requests and decoding its replies.
 */
#include "qxt_protocol_internal.h"

void qxtEncodeEmpty(CsPacket* packet, CodUint8 cmd)
{
    qxtBeginRequest(packet);
    qxtEndRequest(packet, cmd);
}
