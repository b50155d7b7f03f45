/*
 * ics_msg_internal.h
 *    Raw byte moves of the message codecs: the TLV message instance and the acknowledgements.
 */
#ifndef ICS_MSG_INTERNAL_H
#define ICS_MSG_INTERNAL_H

#include "ics/ics_msg.h"

COD_EXTERN_C_BEGIN

/* Reserves size bytes, then writes them. */
CodResult icsMsgWriteRaw(IcsMsgBuilder* builder, const void* data, CodUint32 size);
/* Body bytes between the reader's offset and the end of the message. */
CodUint32 icsMsgReaderLeft(const IcsMsgReader* reader);

COD_EXTERN_C_END

#ifdef __cplusplus
/* One value of its own width, in the machine's byte order. */
template <typename T>
inline CodResult icsMsgWriteValue(IcsMsgBuilder* builder, T value)
{
    return icsMsgWriteRaw(builder, &value, sizeof(value));
}

template <typename T>
inline CodResult icsMsgReadValue(IcsMsgReader* reader, T* value)
{
    return reader->readData(reader, value, sizeof(*value));
}
#endif

#endif /* ICS_MSG_INTERNAL_H */
