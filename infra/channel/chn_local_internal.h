/*
 * chn_local_internal.h
 *    The operations of local channels (rows "LOCAL WRITER" and "LOCAL READER" of gChnOps).
 */
#ifndef CHN_LOCAL_INTERNAL_H
#define CHN_LOCAL_INTERNAL_H

#include "channel/chn_def.h"

/* Declares the operations a local channel offers: whole messages sent or received through a
   caller's buffer, or single ChnBuff objects taken with an attach call and given back with the
   matching detach call. Wait, finish, abort and close then end the channel's stream. */
COD_EXTERN_C_BEGIN

CodResult chnSendMsgLocal(OxiChannel* writer, const CodChar* data, CodUint32 size, ChnSendFlag flag);
CodResult chnRecvMsgLocal(OxiChannel* reader, CodChar* buf, CodUint32 bufSize, CodUint32* readSize);
CodResult chnAttachSendBuffLocal(OxiChannel* writer, ChnSendFlag flag, ChnBuff** outBuff);
CodResult chnDetachSendBuffLocal(OxiChannel* writer, ChnBuff* buff);
ChnBuff* chnAttachRecvBuffLocal(OxiChannel* reader);
CodResult chnDetachRecvBuffLocal(OxiChannel* reader, ChnBuff* buff);
CodResult chnWaitFinishLocal(OxiChannel* channel);
CodResult chnFinishLocal(OxiChannel* writer);
CodResult chnAbortLocal(OxiChannel* channel);
void chnCloseLocal(OxiChannel* channel);

COD_EXTERN_C_END

#endif /* CHN_LOCAL_INTERNAL_H */
