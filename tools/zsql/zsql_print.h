/*
 * zsql_print.h
 *    The shell's one output path: a large buffer written to standard output and, while SPOOL is
 *    on, to the spool file; printers that pad and cut column values by display width.
 *
 * Display width: in UTF8 and GB18030 a character takes the columns the terminal gives it (CJK
 * two); in the single-width sets a byte is a column. Write errors on standard output are ignored;
 * the first failed write of the spool file ends spooling with an error (see zsqlFlush).
 */
#ifndef ZSQL_PRINT_H
#define ZSQL_PRINT_H

#include <stdarg.h>
#include <stdio.h>

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define ZSQL_PRINT_BUF_SIZE 2097152u
/* The most one formatted message may take, and the fill level that forces a flush. */
#define ZSQL_PRINT_MSG_MAX 1048576u
#define ZSQL_SPOOL_FILE_SIZE 256u

/* Bits of oFlag. */
#define ZSQL_PRINT_FEEDBACK 0x01u
#define ZSQL_PRINT_ECHO 0x02u
#define ZSQL_PRINT_VERIFY 0x04u
#define ZSQL_PRINT_HEADING 0x08u
#define ZSQL_PRINT_MSG 0x10u
#define ZSQL_PRINT_SRVOUT 0x20u

typedef struct StPrintContext {
    CodChar* buf;  /* bufSize bytes; offset of them wait to be written */
    FILE* file;    /* standard output */
    FILE* spool;   /* the spool file, or null */
    CodChar spoolFile[ZSQL_SPOOL_FILE_SIZE];
    CodInt32 spoolErrno; /* the system error of a failed spool write not yet reported, else 0 */
    CodUint32 offset;
    CodUint32 bufSize;
    CodUint32 oFlag;
    CodBool interactive; /* false while a script runs */
    CodBool setSilent;   /* -S: no banner, no prompts */
} PrintContext;

/* Allocates the zeroed buffer and sets the defaults; -1 (message on stdout) when it cannot. */
CodResult zsqlInitPrint(PrintContext* ctx);
void zsqlReleasePrint(PrintContext* ctx);
/*
 * Writes the waiting bytes to file and to the spool file, flushing both. A spool file that refused
 * a write is closed, reported as ZORSQL error 2 and makes the exit status a failure.
 */
void zsqlFlush(PrintContext* ctx);
/* Formats (at most 1 MiB) and writes at once; the formatted length. */
CodInt32 zsqlvPrintf(PrintContext* ctx, const CodChar* fmt, va_list args);
CodInt32 zsqlPrintf(PrintContext* ctx, const CodChar* fmt, ...) __attribute__((format(printf, 2, 3)));
/* zsqlPrintf only while every bit of flags is set in oFlag; 0 otherwise. */
CodInt32 zsqlPrintfIf(PrintContext* ctx, CodUint32 flags, const CodChar* fmt, ...)
    __attribute__((format(printf, 3, 4)));
/*
 * Prompts (promot true) and echoed input lines: at the terminal a prompt goes to both streams and
 * an echoed line to the spool file only; in a script both go to both streams with echo on.
 */
void zsqlPrintfEcho(PrintContext* ctx, CodBool promot, const CodChar* fmt, ...) __attribute__((format(printf, 3, 4)));
/* Appends str, cut to width columns when widthTrimed; *actualDisplayWidth gets its columns. */
void zsqlOutString(PrintContext* ctx, const CodChar* str, CodUint32 len, CodUint32 width,
                   CodUint32* actualDisplayWidth, CodBool widthTrimed);
/* str padded with padChar to width columns; a negative width pads on the left. */
void zsqlPrintPadded(PrintContext* ctx, const CodChar* str, CodUint32 len, CodChar padChar, CodInt32 width,
                     CodBool widthTrimed);
/* One cell of a result line: NUL bytes shown as blanks, a blank between cells, flushed at the end. */
void zsqlPrintLine(PrintContext* ctx, const CodChar* str, CodUint32 len, CodInt32 width, CodUint32 column,
                   CodUint32 columnCount, CodBool widthTrimed);
/* zsqlPrintLine without the flush after the last cell: the caller ends the line and flushes once. */
void zsqlPrintCell(PrintContext* ctx, const CodChar* str, CodUint32 len, CodInt32 width, CodUint32 column,
                   CodUint32 columnCount, CodBool widthTrimed);
/* Appends raw bytes to the buffer (written at the next flush). */
void zsqlAppend(PrintContext* ctx, const CodChar* data, CodUint32 len);
/* How many bytes of text fit in tarDisplaySize columns: *pos bytes taking *actualDisplayWidth. */
void zsqlGetDisplayWidth(const CodText* text, CodUint32 charset, CodUint32 tarDisplaySize, CodUint32* pos,
                         CodUint32* actualDisplayWidth);

COD_EXTERN_C_END

#endif /* ZSQL_PRINT_H */
