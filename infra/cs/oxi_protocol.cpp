/*
 * oxi_protocol.cpp
 *    The exported row-value writers, for callers outside the library that cannot use the inline ones.
 */
#include "cs/oxi_protocol.h"

// Gives the header's static inline row writers linkable symbols, each call passing its packet,
// value and result straight through.
CodBool oxiRowPutNull(CsPacket* packet)
{
    return csRowPutNull(packet);
}

CodBool oxiRowPutInt8(CsPacket* packet, CodInt8 value)
{
    return csRowPutInt8(packet, value);
}

CodBool oxiRowPutInt16(CsPacket* packet, CodInt16 value)
{
    return csRowPutInt16(packet, value);
}

CodBool oxiRowPutInt32(CsPacket* packet, CodInt32 value)
{
    return csRowPutInt32(packet, value);
}

CodBool oxiRowPutInt64(CsPacket* packet, CodInt64 value)
{
    return csRowPutInt64(packet, value);
}

CodBool oxiRowPutFloat(CsPacket* packet, CodFloat value)
{
    return csRowPutFloat(packet, value);
}

CodBool oxiRowPutDouble(CsPacket* packet, CodDouble value)
{
    return csRowPutDouble(packet, value);
}

// The room needed depends on the length: 252 bytes take 253 in the packet, while 253 bytes take
// 256 because of the longer lead.
CodBool oxiRowPutBytes(CsPacket* packet, const CodBytes* bytes)
{
    return csRowPutBytes(packet, bytes);
}
