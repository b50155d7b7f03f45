/*
 * oxi_watch.h
 *    Watching files through inotify; failures are logged and raised as incidents.
 */
#ifndef OXI_WATCH_H
#define OXI_WATCH_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* A non-blocking inotify descriptor; -1 after reporting "failed to initialize inotify". */
OXI_EXPORT CodInt32 oxiInitWatcher(void);
/* Watches name for attribute changes, its deletion and its moves; -1 after reporting the failure. */
OXI_EXPORT CodInt32 oxiWatchFile(CodInt32 handle, const CodChar* name);
/* Removes a watch. */
OXI_EXPORT void oxiUnwatchFile(CodInt32 handle, CodInt32 wd);
/*
 * Reports a watcher failure of errno: logs it and raises an incident of the watcher fault, or of
 * the watch-limit fault for ENOSPC; EBADF and EINVAL are only logged. errno is kept.
 */
OXI_EXPORT void oxiDealWithWatchErr(const CodChar* errMsg);

COD_EXTERN_C_END

#endif /* OXI_WATCH_H */
