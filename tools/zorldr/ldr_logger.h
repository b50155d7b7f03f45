/*
 * ldr_logger.h
 *    The load log, and the bad and discard files that receive rejected and discarded input lines
 *    byte for byte. Readers and senders write through the logger concurrently; the controller
 *    writes the header and the summary. Every file is written through an 8192-byte buffer with
 *    positioned writes, and is created (or emptied) only at its first write.
 */
#ifndef LDR_LOGGER_H
#define LDR_LOGGER_H

#include "oxi_types.h"
#include "collection/oxi_array.h"
#include "csv/oxi_csv.h"
#include "io/oxi_file.h"
#include "lock/oxi_spinlock.h"
#include "ldr_load.h"
#include "ldr_reader.h"

COD_EXTERN_C_BEGIN

#define LDR_LOG_BUF_SIZE 8192u
/* Longest message of one rejected or discarded line in the load log. */
#define LDR_LOG_LINE_MSG_MAX 1022u
#define LDR_FUNC_TEXT_SIZE 512u

typedef enum EnLdrLineType {
    LDR_LINE_LOG = 0,
    LDR_LINE_BAD = 1,
    LDR_LINE_DISCARD = 2,
} LdrLineType;

/* One distinct bad or discard path; INFILE clauses naming the same path share it. */
typedef struct StLoadLogFile {
    LoadFile* loadFile;
    CodText* fileName;
} LoadLogFile;

typedef struct StZorLdrLogger {
    FileName fileName; /* the load log's path */
    LoadFile logFile;
    CodUint32 maxErrors;  /* bad lines allowed */
    CodUint32 currErrors; /* bad lines copied */
    SpinLock lock;        /* the counters, the registries and the files' attachment to sources */
    ObjectArray* badFiles; /* LoadLogFile* */
    ObjectArray* dscFiles;
} ZorLdrLogger;

/* The logger of the load (loader->logger); a path of 256 bytes or more is refused with 302. */
CodResult zorLdrInitLoadLogger(ZorLdr* loader, CodText* logFileName);
/* Formatted text into the load log; one message is at most 8191 bytes. */
CodResult zorLdrLogFormatMsg(ZorLdrLogger* logger, const CodChar* format, ...)
    __attribute__((format(printf, 2, 3)));
CodResult zorLdrLogMsg(ZorLdrLogger* logger, const CodChar* text, CodUint32 length);
/* The message of one rejected (LDR_LINE_BAD) or discarded line, formatted in buffer (1024 bytes). */
CodResult zorLdrLogErrorMsg(ZorLdr* loader, CodChar* buffer, CsvCtrl* source, CodUint64 offset, LdrLineType type,
                            const CodChar* reason);
/* 0 while lines of the type may still be copied, -1 once the limit is reached. */
CodResult zorLdrCheckLineLimit(ZorLdr* loader, CsvCtrl* source, LdrLineType type);
/* Copies length bytes of the input at offset to the source's bad or discard file, through buffer. */
CodResult zorLdrLogLineFromFile(ZorLdr* loader, CsvCtrl* source, CodChar* buffer, CodUint32 bufferSize,
                                CodUint64 offset, CodUint32 length, LdrLineType type);
/* The note that a source's discard allowance is used up. */
CodResult zorLdrLogDiscardLimit(ZorLdrLogger* logger, const CodChar* fileName);
/* Exit procedure (argument the logger, or null): flushes and closes every file. */
void zorLdrLoggerExit(CodPointer logger, CodResult result);

/* Buffered output files. */
CodResult ldrNewFile(CodInt32* handle, const CodChar* path);
CodResult ldrWriteLine(LoadFile* file, const CodChar* bytes, CodUint32 length);
CodResult ldrCloseLoadFile(LoadFile* file);

/* The load log's header, with the clock reading now (microseconds, UTC) shown in local time. */
CodResult zorLdrLogHeader(ZorLdr* loader, CodDate now);
/* The function text of a column loaded through a function, e.g. "ST_GEOMFROMTEXT(3,4326)". */
CodResult ldrGetColFuncText(const LoadColumnDef* def, CodChar* buffer, CodUint32 size);
/* The same with each bound argument as "?" when bindAsMarker (the INSERT's form); 215 when too long. */
CodResult ldrFormatColFunc(const LoadColumnDef* def, CodChar* buffer, CodUint32 size, CodBool bindAsMarker);
/* The files and counts of the load: rows has the totals of all readers (bad with sender rejects). */
CodResult zorLdrLogSummary(ZorLdr* loader, const LdrRowsCount* rows);

COD_EXTERN_C_END

#endif /* LDR_LOGGER_H */
