/*
 * oxi_csv_cursor.cpp
 *    The CSV cursor: walks the blocks of its sources line by line and splits each line into column
 *    views into the block, resolving quoting by offsets and flags.
 */
#include "csv/oxi_csv.h"
#include "csv/oxi_csv_scan_internal.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "time/oxi_instant.h"

namespace {

CodUint64 nowMicros()
{
    return codInstantNow().timestamp / 1000;
}

CodResult raiseColumnLimit(CodUint32 limit)
{
    COD_RAISE(ERR_OXL_SQLLDR_EXCEED_CSV_COL_LIMIT, "the count of csv column exceeds limit %u", limit);
    return -1;
}

/*
 * The state of the line being split, held apart from the cursor so that it stays in registers:
 * the views written through the locator could otherwise alias the cursor's fields.
 */
struct LineState {
    const CodChar* data;
    CodUint32 lineStart;
    CodUint32 colStart;
    CodUint32 discard;
    CsvLineStatus status;
    CodBool fieldBegin;
    CodUint32 maxLineSize;
    CodUint32 colLimit;  // the columns that may be written: 4096, or fewer groups' worth
    CodBytes* const* groups;

    explicit LineState(const CsvCursor* cursor)
        : data(cursor->buffer.data), lineStart(cursor->curLineStart), colStart(cursor->curColStart),
          discard(cursor->discardCount), status(cursor->status), fieldBegin(cursor->isFieldBegin),
          maxLineSize(cursor->ctrl->maxLineSize)
    {
        // Only the groups the owner allocated may be written.
        const MatColumnLocator* locator = cursor->locator;
        CodUint32 room = locator != nullptr ? (CodUint32)locator->groupCount * MAT_COLUMN_GROUP_SIZE : 0;
        colLimit = room < CSV_MAX_COLUMN_COUNT ? room : CSV_MAX_COLUMN_COUNT;
        groups = locator != nullptr ? locator->colGroups : nullptr;
    }

    void store(CsvCursor* cursor) const
    {
        cursor->curColStart = colStart;
        cursor->discardCount = discard;
        cursor->status = status;
        cursor->isFieldBegin = fieldBegin;
    }

    // Ends the field that stops at off (see csvMoveColumn).
    CodResult endField(CodUint32 off)
    {
        if (COD_UNLIKELY(off - lineStart > maxLineSize)) {
            COD_RAISE(ERR_OXL_SQLLDR_CSV_LINE_TOO_LONG, "csv line size exceeding limit %u", maxLineSize);
            return -1;
        }
        CodUint32 col = status.curColId;
        if (COD_UNLIKELY(col >= colLimit)) {
            return raiseColumnLimit(col >= CSV_MAX_COLUMN_COUNT ? CSV_MAX_COLUMN_COUNT : colLimit);
        }
        CodBytes* view = &groups[col / MAT_COLUMN_GROUP_SIZE][col % MAT_COLUMN_GROUP_SIZE];
        if (off > colStart) {
            CodUint32 len = off - colStart;
            *view = CodBytes{(CodUint8*)data + colStart, len > discard ? len - discard : 0, status.value};
        } else {
            *view = gCsvNullColBytes;
        }
        status.curColId++;
        status.quoteStatus = 0;
        discard = 0;
        colStart = off + 1;
        return 0;
    }
};

// Drops the error this line recorded last, so that the next one takes its place.
void dropLineError(bool lineFailed)
{
    if (lineFailed) {
        codCleanCurError();
    }
}

}  // namespace

CodResult csvMoveColumn(CsvCursor* cursor)
{
    LineState line(cursor);
    CodResult result = line.endField(cursor->buffer.offset);
    line.store(cursor);
    return result;
}

CodResult csvFindEnclose(CsvBuffer* buffer, CodChar enclosure, CodChar separator, CodBool allowLineEnd,
                         CodUint32* discardCount, CodBool* hasEmbeddedQuote)
{
    const CodChar* data = buffer->data;
    CodUint32 size = buffer->size;
    CodUint32 p = buffer->offset + 1;
    CodUint32 close;
    *discardCount = 0;
    *hasEmbeddedQuote = COD_FALSE;
    auto stopAt = [buffer](CodUint32 pos) {
        buffer->offset = pos;
        buffer->currStr = buffer->data + pos;
    };
    for (;;) {
        close = allowLineEnd ? csv::findByte(data, p, size, enclosure)
                             : csv::findAny3(data, p, size, enclosure, '\n', '\r');
        if (close >= size) {
            stopAt(size);
            return 0;
        }
        if (data[close] != enclosure) {
            stopAt(close);
            COD_RAISE(ERR_OXL_SQLLDR_CSV_LINE_TERM_EMBEDDED, "csv line terminates expect embedded");
            return -1;
        }
        if (close + 1 == size) {
            stopAt(size);
            *discardCount = 1;
            return 0;
        }
        if (data[close + 1] != enclosure) {
            break;
        }
        *hasEmbeddedQuote = COD_TRUE;
        p = close + 2;
    }
    CodUint32 discard = 1;
    p = close + 1;
    while (p < size && csv::isBlank(data[p]) && data[p] != separator) {
        discard++;
        p++;
    }
    *discardCount = discard;
    stopAt(p);
    if (p == size || data[p] == '\n' || data[p] == '\r' || data[p] == separator) {
        return 0;
    }
    COD_RAISE(ERR_OXL_SQLLDR_CSV_ENCLOSE_INCOMPLETE, "csv enclose incomplete");
    return -1;
}

CodResult csvFetchLine(CsvCursor* cursor)
{
    const CsvCtrl* ctrl = cursor->ctrl;
    const CodChar sep = ctrl->colSplitChar;
    const CodChar encl = ctrl->colEncloseChar;
    CsvBuffer* buffer = &cursor->buffer;
    const CodChar* data = buffer->data;
    const CodUint32 size = buffer->size;
    CodUint32 off = buffer->offset;
    LineState line(cursor);
    bool failed = false;
    CodResult result;
    csv::ByteSetScanner fieldEnds(data, size, sep, '\n', '\r');
    for (;;) {
        if (off >= size) {
            // The last line of the data may end without a line feed.
            result = failed ? -1 : line.endField(off);
            break;
        }
        CodChar c = data[off];
        if (c == '\n') {
            CodResult r = line.endField(off);
            off++;
            result = r != 0 || failed ? -1 : 0;
            break;
        }
        if (c == sep) {
            line.fieldBegin = COD_TRUE;
            failed |= line.endField(off) != 0;
            off++;
            continue;
        }
        if (c == '\r') {
            CodResult r = line.endField(off);
            off++;
            if (off < size && data[off] == '\n') {
                off++;
                result = r != 0 || failed ? -1 : 0;
                break;
            }
            // A lone carriage return fails the line, which still runs to its line feed: what
            // follows the return is not a line of its own.
            dropLineError(r != 0 || failed);
            COD_RAISE(ERR_OXL_SQLLDR_CSV_LINE_TERM_EXPECTED, "no line break found in csv block buffer");
            failed = true;
            continue;
        }
        if (line.fieldBegin) {
            if (c == encl) {
                CodUint32 discard = 0;
                CodBool embedded = COD_FALSE;
                buffer->offset = off;
                if (csvFindEnclose(buffer, encl, sep, ctrl->withEmbedded, &discard, &embedded) != 0) {
                    failed = true;
                } else if (discard == 0) {
                    dropLineError(failed);
                    COD_RAISE(ERR_OXL_SQLLDR_CSV_ENCLOSE_INCOMPLETE, "csv enclose incomplete");
                    failed = true;
                }
                line.colStart = off + 1;
                line.discard = discard;
                line.status.hasEmbeddedQuote = embedded;
                off = buffer->offset;
                continue;
            }
            if (csv::isBlank(c)) {
                CodUint32 p = off + 1;
                while (p < size && csv::isBlank(data[p]) && data[p] != sep) {
                    p++;
                }
                // Blanks before a quoted field are always dropped.
                if (cursor->trimType != NOTRIM || (p < size && data[p] == encl)) {
                    line.colStart = p;
                }
                off = p;
                continue;
            }
            line.fieldBegin = COD_FALSE;
        }
        off = fieldEnds.next(off + 1);
    }
    line.store(cursor);
    buffer->offset = off;
    buffer->currStr = buffer->data + off;
    return result;
}

CodResult csvFetch(CsvCursor* cursor, CodBool* isEnd, CodBool* isBadData)
{
    *isBadData = COD_FALSE;
    *isEnd = COD_FALSE;
    CsvBuffer* buffer = &cursor->buffer;
    while (buffer->offset >= buffer->size) {
        if (cursor->curBlock != nullptr) {
            (void)cursor->detachBlock(cursor->ctx, cursor->curBlock);
            cursor->curBlock = nullptr;
        }
        *buffer = CsvBuffer{};
        CsvBlockHead* block = nullptr;
        CodBool end = COD_FALSE;
        for (;;) {
            if (cursor->attachBlock(cursor->ctx, &block, &end) != 0) {
                guardErrorCode();
                return -1;
            }
            if (end) {
                *isEnd = COD_TRUE;
                return 0;
            }
            if (!cursor->ctrls[block->ctrlId].isAborted) {
                break;
            }
            if (cursor->detachBlock(cursor->ctx, block) != 0) {
                guardErrorCode();
                return -1;
            }
        }
        cursor->curBlock = block;
        cursor->ctrl = &cursor->ctrls[block->ctrlId];
        buffer->data = csvBlockData(block);
        buffer->size = block->size;
        buffer->offset = block->dataOffset;
        buffer->currStr = buffer->data + buffer->offset;
    }
    cursor->curLineStart = buffer->offset;
    cursor->curColStart = buffer->offset;
    cursor->discardCount = 0;
    cursor->status.value = 0;
    cursor->isFieldBegin = COD_TRUE;
    CodUint64 start = cursor->needStat ? nowMicros() : 0;
    CodResult result = csvFetchLine(cursor);
    if (cursor->needStat) {
        oxiCommStatAdd(cursor->timeStat, nowMicros() - start);
        oxiCommStatAdd(cursor->fetchStat, buffer->offset - cursor->curLineStart);
    }
    if (result != 0) {
        *isBadData = COD_TRUE;
        return -1;
    }
    return 0;
}

CodUint64 csvGetCurLineOffset(const CsvCursor* cursor)
{
    const CsvBlockHead* block = cursor->curBlock;
    return block->offset + cursor->curLineStart - block->dataOffset;
}

void csvRemoveEmbeddedQuote(CodBytes* column, CodChar enclosure)
{
    CodUint8* data = column->data;
    CodUint32 out = 0;
    for (CodUint32 in = 0; in < column->size; in++) {
        data[out++] = data[in];
        if (data[in] == (CodUint8)enclosure) {
            in++;
        }
    }
    column->size = out;
}
