/*
 * qxt_proc_internal.h
 *    External procedure calls: typed values as they travel, and the input block, key and output
 *    block of a call.
 */
#ifndef QXT_PROC_INTERNAL_H
#define QXT_PROC_INTERNAL_H

#include "qxt_env_internal.h"

COD_EXTERN_C_BEGIN

/* The longest string or raw value a typed value carries. */
#define QXT_TYPED_MAX_LEN 65534U

/*
 * A typed value: type, u16 length (65535 NULL), the bytes. 4008 for a string or raw value over
 * 65534 bytes and 7310 for a type procedures cannot take, both before anything is written; 410
 * when the packet is full.
 */
CodResult qxtStreamPut(CsPacket* packet, const Variant* value);
/*
 * A typed value at the offset; 7309 when its bytes run past the packet, 7310 for an unsupported
 * type, 410 when a fixed-size type arrives with another length. Strings and raw values point
 * into the packet.
 */
CodResult qxtStreamGet(CsPacket* packet, Variant* value);
CodResult qxtStreamPutCharsetId(CsPacket* packet, CodUint16 id);

/* The input block of a call, asked from the procedure handler. */
CodResult processInputs(QxtEnv* env, CsPacket* req, CodPointer cb);
/* The procedure key at offset 8 of a reply, handed to setKey. */
CodResult processKey(QxtEnv* env, CsPacket* ack, CodPointer cb);
/* The output block after the key: outputs and the return value handed to the handler. */
CodResult processOutputs(QxtEnv* env, CsPacket* ack, CodPointer cb);

COD_EXTERN_C_END

#endif /* QXT_PROC_INTERNAL_H */
