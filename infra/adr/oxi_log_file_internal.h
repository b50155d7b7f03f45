/*
 * oxi_log_file_internal.h
 *    Writing one line to a log file record whose base path is kept in its logPath, shared by the
 *    alert and listener logs; not exported.
 */
#ifndef OXI_LOG_FILE_INTERNAL_H
#define OXI_LOG_FILE_INTERNAL_H

#include "adr/oxi_log.h"

/*
 * Copies path (at most 254 characters) into the record's logPath and opens the file under a
 * freshly initialised lock; -1 (with the file closed again) when it cannot.
 */
CodResult logFileOpen(LogFile* logFile, const CodChar* path, const CodChar* what);
/* Under the record's lock: makes the file ready and writes buf (size bytes) as one line. */
void logFileWriteLine(LogFile* logFile, CodChar* buf, CodUint32 size);
/* Closes the file and destroys the lock; the base path is forgotten, so later lines are dropped. */
void logFileClose(LogFile* logFile);

#endif /* OXI_LOG_FILE_INTERNAL_H */
