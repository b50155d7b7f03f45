/*
 * oxi_shmpool.h
 *    System V shared-memory segments under random keys, created with mode 0600.
 *
 * A segment is attached by key only when it belongs to the calling user (owner and creator) and
 * grants nothing to group or others: memory another user can write is never taken as ours.
 */
#ifndef OXI_SHMPOOL_H
#define OXI_SHMPOOL_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef struct StCodShmHandle {
    CodInt32 shmId;
    CodUint32 shmKey;
} CodShmHandle;

/* A new attached segment of size bytes under a fresh random key (kept in handle); null on failure. */
OXI_EXPORT CodPointer codShmAlloc(CodShmHandle* handle, CodSize size);
/* Attaches the segment of handle->shmKey; null when it is missing or not the caller's own. */
OXI_EXPORT CodPointer codShmAttach(CodShmHandle* handle);
OXI_EXPORT void codShmDetach(CodShmHandle* handle, CodPointer buf);
/* Marks the segment for removal once the last process detaches. */
OXI_EXPORT void codShmDelete(CodShmHandle* handle);
/* Detaches buf and marks the segment for removal. */
OXI_EXPORT void codShmFree(CodShmHandle* handle, CodPointer buf);

COD_EXTERN_C_END

#endif /* OXI_SHMPOOL_H */
