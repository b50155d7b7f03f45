/*
 * zsql_print.cpp
 *    The shell's output buffer, the echo path and the printers that pad by display width.
 */
#include "zsql_print.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "zsql_cmd_env.h"
#include "zsql_error.h"

namespace {

// Padding is built in pieces of this size on the stack, so a wide column needs no allocation.
constexpr CodUint32 kPadPiece = 127;

// Failures are handled differently per stream: errors on file are dropped, while the first spool
// failure is kept in spoolErrno and stops further spool writes. Nothing is reported here, because
// the buffer may still hold the bytes being written; callers run endFailedSpool once it is empty.
void writeOut(PrintContext* ctx, const CodChar* data, CodUint32 len, CodBool toFile, CodBool toSpool)
{
    if (len == 0) {
        return;
    }
    if (toFile && ctx->file != nullptr) {
        (void)fwrite(data, 1, len, ctx->file);
        (void)fflush(ctx->file);
    }
    if (toSpool && ctx->spool != nullptr && ctx->spoolErrno == 0) {
        // Cleared so that an old errno isn't taken for this failure; when the library sets none,
        // EIO stands in, since 0 would mean no failure. The fflush is checked too, as fwrite can
        // succeed merely by filling the stdio buffer.
        errno = 0;
        if (fwrite(data, 1, len, ctx->spool) != len || fflush(ctx->spool) != 0) {
            ctx->spoolErrno = errno != 0 ? errno : EIO;
        }
    }
}

// A spool file that stopped taking output (a full disk, a file size limit) would otherwise be
// left as a copy cut short without a word. Spooling ends at the first failed write; the message
// goes out once the buffer is empty, so that printing it cannot write the same bytes again.
void endFailedSpool(PrintContext* ctx)
{
    // This is also what ends the recursion: the message printed below can come back here through a
    // flush, and by then spool is null.
    if (ctx->spoolErrno == 0 || ctx->spool == nullptr) {
        return;
    }
    int err = ctx->spoolErrno;
    ctx->spoolErrno = 0;
    (void)fclose(ctx->spool);
    ctx->spool = nullptr;
    CodChar name[ZSQL_SPOOL_FILE_SIZE];
    // The name is copied before spoolFile is emptied, because the message still needs it.
    memcpy(name, ctx->spoolFile, sizeof(name));
    name[sizeof(name) - 1] = '\0';
    ctx->spoolFile[0] = '\0';
    // An exit code that is already nonzero is kept.
    if (gCmdEnv.exitCode == 0) {
        gCmdEnv.exitCode = 1;
    }
    // zsqlError drops the newest error entry: this one, not one a caller still reads.
    COD_RAISE(ERR_CMM_WRITE_FILE, "write file failed");
    zsqlError(ZSQLE_OPEN_FILE, "can't write the spool file \"%s\", %s", name, strerror(err));
}

// Appends raw bytes; a value larger than the room left goes out after what waits.
void append(PrintContext* ctx, const CodChar* data, CodUint32 len)
{
    // With 2097000 bytes waiting and 200 to add, the sum 2097200 exceeds 2097152, so the waiting
    // bytes go out first and the new ones start at offset 0.
    if (ctx->offset + len > ctx->bufSize) {
        zsqlFlush(ctx);
        // Writing directly keeps the output order, since the flush above has already sent
        // everything older.
        if (len > ctx->bufSize) {
            writeOut(ctx, data, len, true, true);
            endFailedSpool(ctx);
            return;
        }
    }
    memcpy(ctx->buf + ctx->offset, data, len);
    ctx->offset += len;
}

// A count of 300 is appended as 127, 127 and 46.
void appendPad(PrintContext* ctx, CodChar pad, CodUint32 count)
{
    CodChar piece[kPadPiece];
    memset(piece, pad, sizeof(piece));
    while (count > 0) {
        CodUint32 n = count < kPadPiece ? count : kPadPiece;
        append(ctx, piece, n);
        count -= n;
    }
}

// Charsets listed here take the byte-counting branch of zsqlGetDisplayWidth; any other is walked
// character by character.
CodBool widthIsBytes(CodUint32 charset)
{
    return charset == ASCII || charset == GBK || charset == ISO88591 || charset == UTF16;
}

}  // namespace

CodResult zsqlInitPrint(PrintContext* ctx)
{
    // Earlier pointers are overwritten without being freed, so a context in use must be released
    // before it is initialised again.
    memset(ctx, 0, sizeof(*ctx));
    ctx->bufSize = ZSQL_PRINT_BUF_SIZE;
    ctx->buf = static_cast<CodChar*>(calloc(1, ctx->bufSize));
    if (ctx->buf == nullptr) {
        // Plain printf, because zsqlvPrintf prints nothing while buf is null.
        printf("can't allocate %d bytes for print buffer", static_cast<int>(ctx->bufSize));
        fflush(stdout);
        return -1;
    }
    ctx->file = stdout;
    ctx->interactive = true;
    ctx->setSilent = false;
    ctx->oFlag = ZSQL_PRINT_FEEDBACK | ZSQL_PRINT_VERIFY | ZSQL_PRINT_HEADING | ZSQL_PRINT_MSG;
    return 0;
}

// Waiting bytes are discarded, not written, so flush first if they matter. The spool file is not
// closed here.
void zsqlReleasePrint(PrintContext* ctx)
{
    free(ctx->buf);
    ctx->buf = nullptr;
    ctx->offset = 0;
}

void zsqlFlush(PrintContext* ctx)
{
    writeOut(ctx, ctx->buf, ctx->offset, true, true);
    // The offset must be reset before endFailedSpool, whose message goes through this same buffer.
    ctx->offset = 0;
    endFailedSpool(ctx);
}

CodInt32 zsqlvPrintf(PrintContext* ctx, const CodChar* fmt, va_list args)
{
    if (ctx->buf == nullptr) {
        return 0;
    }
    // vsnprintf is given a fixed limit of 1 MiB, so that much room must be free. At offset 1048577
    // only 1048575 bytes remain, and the buffer is flushed.
    if (ctx->bufSize - ctx->offset < ZSQL_PRINT_MSG_MAX) {
        zsqlFlush(ctx);
    }
    int n = vsnprintf(ctx->buf + ctx->offset, ZSQL_PRINT_MSG_MAX, fmt, args);
    if (n < 0) {
        return 0;
    }
    // A message longer than the limit is cut to what the buffer took.
    CodUint32 taken = static_cast<CodUint32>(n) < ZSQL_PRINT_MSG_MAX ? static_cast<CodUint32>(n) : ZSQL_PRINT_MSG_MAX - 1;
    // For a formatted length of 2000000, vsnprintf stored 1048575 bytes and a terminator; only the
    // stored text is counted, yet the return value is still 2000000.
    ctx->offset += taken;
    zsqlFlush(ctx);
    return n;
}

CodInt32 zsqlPrintf(PrintContext* ctx, const CodChar* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    CodInt32 n = zsqlvPrintf(ctx, fmt, args);
    va_end(args);
    return n;
}

CodInt32 zsqlPrintfIf(PrintContext* ctx, CodUint32 flags, const CodChar* fmt, ...)
{
    // Every requested bit must be on: with the default oFlag 0x1D, flags 0x03 leaves 0x01 and
    // prints nothing.
    if ((ctx->oFlag & flags) != flags) {
        return 0;
    }
    va_list args;
    va_start(args, fmt);
    CodInt32 n = zsqlvPrintf(ctx, fmt, args);
    va_end(args);
    return n;
}

void zsqlPrintfEcho(PrintContext* ctx, CodBool promot, const CodChar* fmt, ...)
{
    if (ctx->buf == nullptr) {
        return;
    }
    // The text is formatted at the start of the buffer, so waiting output would be overwritten if
    // it weren't sent first.
    if (ctx->offset > 0) {
        zsqlFlush(ctx);
    }
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(ctx->buf, ZSQL_PRINT_MSG_MAX, fmt, args);
    va_end(args);
    if (n > 0) {
        CodUint32 len = static_cast<CodUint32>(n) < ZSQL_PRINT_MSG_MAX ? static_cast<CodUint32>(n) : ZSQL_PRINT_MSG_MAX - 1;
        if (ctx->interactive) {
            writeOut(ctx, ctx->buf, len, promot, true);
        } else if ((ctx->oFlag & ZSQL_PRINT_ECHO) != 0) {
            writeOut(ctx, ctx->buf, len, true, true);
        }
    }
    ctx->offset = 0;
    endFailedSpool(ctx);
}

void zsqlGetDisplayWidth(const CodText* text, CodUint32 charset, CodUint32 tarDisplaySize, CodUint32* pos,
                         CodUint32* actualDisplayWidth)
{
    if (widthIsBytes(charset)) {
        // The byte count is limited first: 30 bytes with a target of 10 leave 10 to measure. If
        // measuring fails, the error is cleared and the whole cut counts.
        CodText cut = {text->str, text->len < tarDisplaySize ? text->len : tarDisplaySize, 0};
        CodUint64 length = cut.len;
        CodUint32 end = 0;
        if (codTextLengthUntil(&cut, static_cast<CodUint16>(charset), &length, &end) != 0) {
            codCleanCurError();
            end = cut.len;
        }
        *pos = end;
        *actualDisplayWidth = end;
        return;
    }
    const CodUint8* p = reinterpret_cast<const CodUint8*>(text->str);
    CodUint32 at = 0;
    CodUint32 actual = 0;
    // In UTF8, three two-column characters of 3 bytes each with a target of 5 stop after two: the
    // third would make 6 columns, so pos is 6 and the width 4. The caller pads the missing column.
    while (at < text->len && actual < tarDisplaySize) {
        CodUint32 width;
        CodInt32 clen;
        if (p[at] >= 0x20 && p[at] < 0x7F) {
            // Printable ASCII is one byte and one column in both multibyte sets.
            width = 1;
            clen = 1;
        } else {
            // A character whose width or length cannot be read, or that the end of the value cuts,
            // counts as one byte and one column.
            CodBool unreadable = codGetDisplayWidth(text, at, &width, static_cast<CodUint16>(charset)) != 0;
            if (unreadable || codNextCharLengthB(text, at, &clen, static_cast<CodUint16>(charset)) != 0 ||
                clen <= 0 || static_cast<CodUint32>(clen) > text->len - at) {
                // The error is cleared because the bad byte is simply counted, and a length of 1
                // makes sure the loop advances.
                codCleanCurError();
                clen = 1;
                width = 1;
            }
        }
        if (actual + width > tarDisplaySize) {
            break;
        }
        at += static_cast<CodUint32>(clen);
        actual += width;
    }
    *pos = at;
    *actualDisplayWidth = actual;
}

void zsqlOutString(PrintContext* ctx, const CodChar* str, CodUint32 len, CodUint32 width,
                   CodUint32* actualDisplayWidth, CodBool widthTrimed)
{
    CodText text = {const_cast<CodChar*>(str), len, 0};
    CodUint32 pos = 0;
    // Without trimming, the limit is the largest 32-bit value, so the width is measured but the
    // value isn't cut to the column.
    zsqlGetDisplayWidth(&text, gCmdEnv.charset, widthTrimed ? width : 0xFFFFFFFFu, &pos, actualDisplayWidth);
    append(ctx, str, pos);
    if (ctx->offset > ZSQL_PRINT_MSG_MAX - 1) {
        zsqlFlush(ctx);
    }
}

void zsqlPrintPadded(PrintContext* ctx, const CodChar* str, CodUint32 len, CodChar padChar, CodInt32 width,
                     CodBool widthTrimed)
{
    CodUint32 actual = 0;
    if (width < 0) {
        // Widened to 64 bits first, since negating the smallest 32-bit value would overflow.
        CodUint32 w = static_cast<CodUint32>(-static_cast<CodInt64>(width));
        // Padding has to go out before the value, so it is taken from the byte length: "42" at
        // width -10 gets 8 pad characters.
        if (w > len) {
            appendPad(ctx, padChar, w - len);
        }
        zsqlOutString(ctx, str, len, w, &actual, widthTrimed);
        return;
    }
    zsqlOutString(ctx, str, len, static_cast<CodUint32>(width), &actual, widthTrimed);
    // "abc" at width 10 gets 7 pad characters. An untrimmed value wider than the column gets none,
    // and the test keeps the unsigned subtraction from wrapping.
    if (static_cast<CodUint32>(width) > actual) {
        appendPad(ctx, padChar, static_cast<CodUint32>(width) - actual);
    }
}

void zsqlPrintCell(PrintContext* ctx, const CodChar* str, CodUint32 len, CodInt32 width, CodUint32 column,
                   CodUint32 columnCount, CodBool widthTrimed)
{
    const CodChar* value = str;
    CodChar* copy = nullptr;
    if (len > 0 && memchr(str, '\0', len) != nullptr) {
        // A NUL would end the line on a terminal: it is shown as a blank.
        copy = static_cast<CodChar*>(malloc(len));
        // If the copy can't be allocated, the value is printed with its NUL bytes. Replacement is
        // byte for byte, so len stays valid.
        if (copy != nullptr) {
            for (CodUint32 i = 0; i < len; i++) {
                copy[i] = str[i] == '\0' ? ' ' : str[i];
            }
            value = copy;
        }
    }
    zsqlPrintPadded(ctx, value, len, ' ', width, widthTrimed);
    free(copy);
    // column counts from 0: of three columns, 0 and 1 are followed by a blank and 2 is not.
    if (column + 1 < columnCount) {
        append(ctx, " ", 1);
        if (ctx->offset >= ZSQL_PRINT_MSG_MAX) {
            zsqlFlush(ctx);
        }
    }
}

void zsqlPrintLine(PrintContext* ctx, const CodChar* str, CodUint32 len, CodInt32 width, CodUint32 column,
                   CodUint32 columnCount, CodBool widthTrimed)
{
    zsqlPrintCell(ctx, str, len, width, column, columnCount, widthTrimed);
    if (column + 1 >= columnCount) {
        zsqlFlush(ctx);
    }
}

// Unlike the cell printers, this doesn't flush at the 1 MiB fill level; bytes go out early only
// when the buffer lacks room for them.
void zsqlAppend(PrintContext* ctx, const CodChar* data, CodUint32 len)
{
    append(ctx, data, len);
}
