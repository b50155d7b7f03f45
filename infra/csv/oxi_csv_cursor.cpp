/*
 * oxi_csv_cursor.cpp
 *    The CSV cursor: walks the blocks of its sources line by line and splits each line into column
 *    views into the block, resolving quoting by offsets and flags.
 */
#include <cstddef>
#include <cstring>

#include "csv/oxi_csv.h"
#include "csv/oxi_csv_index_internal.h"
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
    // The CsvLineStatus word, changed only as a whole: a store of one half followed by a load of
    // the word stalls the load.
    CodUint32 status;
    CodBool fieldBegin;
    CodUint32 maxLineSize;
    CodUint32 colLimit;  // the columns that may be written: 4096, or fewer groups' worth
    CodBytes* const* groups;

    explicit LineState(const CsvCursor* cursor)
        : data(cursor->buffer.data), lineStart(cursor->curLineStart), colStart(cursor->curColStart),
          discard(cursor->discardCount), status(cursor->status.value), fieldBegin(cursor->isFieldBegin),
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
        cursor->status.value = status;
        cursor->isFieldBegin = fieldBegin;
    }

    void setEmbedded(CodBool embedded)
    {
        CsvLineStatus s;
        s.value = status;
        s.hasEmbeddedQuote = embedded;
        status = s.value;
    }

    // Ends the field that stops at off (see csvMoveColumn).
    CodResult endField(CodUint32 off)
    {
        if (COD_UNLIKELY(off - lineStart > maxLineSize)) {
            COD_RAISE(ERR_OXL_SQLLDR_CSV_LINE_TOO_LONG, "csv line size exceeding limit %u", maxLineSize);
            return -1;
        }
        CodUint32 col = status & 0xFFFF;
        if (COD_UNLIKELY(col >= colLimit)) {
            return raiseColumnLimit(col >= CSV_MAX_COLUMN_COUNT ? CSV_MAX_COLUMN_COUNT : colLimit);
        }
        CodBytes* view = &groups[col / MAT_COLUMN_GROUP_SIZE][col % MAT_COLUMN_GROUP_SIZE];
        if (off > colStart) {
            CodUint32 len = off - colStart;
            *view = CodBytes{(CodUint8*)data + colStart, len > discard ? len - discard : 0, status};
        } else {
            *view = gCsvNullColBytes;
        }
        // The next column, both quote flags clear.
        status = col + 1;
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

namespace {

// Finds the bytes the splitter stops at by searching the data itself: for lines whose block has
// no index.
class ByteFinder {
public:
    static constexpr bool kIndexed = false;
    ByteFinder(const CodChar* data, CodUint32 size, CodChar sep, CodChar encl)
        : ends_(data, size, sep, '\n', '\r'), data_(data), size_(size), encl_(encl)
    {
    }
    // The first separator, line feed or carriage return at or after pos; size when none.
    CodUint32 fieldEnd(CodUint32 pos) { return ends_.next(pos); }
    // The first enclosure at or after pos; size when none.
    CodUint32 enclosure(CodUint32 pos) { return csv::findByte(data_, pos, size_, encl_); }
    // The first enclosure, line feed or carriage return at or after pos; size when none.
    CodUint32 enclosureOrLineEnd(CodUint32 pos) { return csv::findAny3(data_, pos, size_, encl_, '\n', '\r'); }

private:
    csv::ByteSetScanner ends_;
    const CodChar* data_;
    CodUint32 size_;
    CodChar encl_;
};

// The same answers from the block's index: only the bytes it marks are looked at. The marks are
// taken in order, so that the common search, from right after the last mark taken, is a bit
// clear and a bit count with no load in its way.
class MaskFinder {
public:
    static constexpr bool kIndexed = true;
    MaskFinder(const CodUint64* masks, const CodChar* data, CodUint32 size, CodChar sep, CodChar encl)
        : masks_(masks), data_(data), size_(size), sep_(sep), encl_(encl)
    {
    }

    CodUint32 fieldEnd(CodUint32 pos)
    {
        for (;;) {
            CodUint32 p = next(pos);
            if (COD_UNLIKELY(p >= size_)) {
                return size_;
            }
            CodChar c = data_[p];
            if (COD_LIKELY(c == sep_ || c == '\n' || c == '\r')) {
                return p;
            }
            pos = p + 1;
        }
    }
    CodUint32 enclosure(CodUint32 pos)
    {
        for (;;) {
            CodUint32 p = next(pos);
            if (p >= size_ || data_[p] == encl_) {
                return p >= size_ ? size_ : p;
            }
            pos = p + 1;
        }
    }
    CodUint32 enclosureOrLineEnd(CodUint32 pos)
    {
        for (;;) {
            CodUint32 p = next(pos);
            if (p >= size_) {
                return size_;
            }
            CodChar c = data_[p];
            if (c == encl_ || c == '\n' || c == '\r') {
                return p;
            }
            pos = p + 1;
        }
    }

    // The marks from a position on, taken one by one in order, held in registers by the caller.
    struct Marks {
        const CodUint64* masks;
        CodUint32 word;
        CodUint64 bits;
        CodUint32 after;  // the position after the last mark taken
        // The next marked position, or one past the data (the word after the last is all ones).
        CodUint32 take()
        {
            while (bits == 0) {
                bits = masks[++word];
            }
            CodUint32 p = word * 64 + csv::lowestBit(bits);
            bits &= bits - 1;
            after = p + 1;
            return p;
        }
    };

    // pos must lie within the data.
    Marks marksFrom(CodUint32 pos)
    {
        if (pos != after_) {
            word_ = pos / 64;
            bits_ = masks_[word_] & (~(CodUint64)0 << (pos % 64));
        }
        return Marks{masks_, word_, bits_, pos};
    }

    // Goes on after the marks taken.
    void keep(const Marks& marks)
    {
        word_ = marks.word;
        bits_ = marks.bits;
        after_ = marks.after;
    }

private:
    // The first marked byte at or after pos, or a position at or past size.
    CodUint32 next(CodUint32 pos)
    {
        if (COD_UNLIKELY(pos != after_ && pos >= size_)) {
            return size_;
        }
        Marks marks = marksFrom(pos);
        CodUint32 p = marks.take();
        keep(marks);
        return p;
    }

    const CodUint64* masks_;
    const CodChar* data_;
    CodUint32 size_;
    CodChar sep_;
    CodChar encl_;
    CodUint32 after_ = UINT32_MAX;  // bits_ holds the marks of word_ from here on
    CodUint32 word_ = 0;
    CodUint64 bits_ = 0;
};

// csvFindEnclose with the searches of finder.
template <class Finder>
CodResult findEnclose(CsvBuffer* buffer, CodChar enclosure, CodChar separator, CodBool allowLineEnd,
                      CodUint32* discardCount, CodBool* hasEmbeddedQuote, Finder& finder)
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
        close = allowLineEnd ? finder.enclosure(p) : finder.enclosureOrLineEnd(p);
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

static_assert(offsetof(CodBytes, reserved) == offsetof(CodBytes, size) + 4, "size and reserved share a word");

// The view with the status word, the size and reserved in one store.
inline void storeView(CodBytes* view, CodUint32 status, const CodChar* data, CodUint32 size)
{
    CodUint64 tail = (CodUint64)size | (CodUint64)status << 32;
    view->data = (CodUint8*)data;
    memcpy(&view->size, &tail, sizeof(tail));
}

/*
 * Splits fields from *off while each is plain (begins with an ordinary byte, no separator, line
 * end, enclosure or blank; or is a quoted field closed right before its end) and ends at a
 * separator, all in registers. True when the line ended at its line feed (*result set); false at
 * anything the general steps must take (a special first byte, a carriage return, the end of the
 * data, a line or column limit), with the state as those steps would have left it, so they take
 * over from there.
 */
__attribute__((noinline)) bool ordinaryFields(LineState& line, MaskFinder& finder, CodUint32* offIo, CodUint32 size,
                                              CodChar sep, CodChar encl, bool allowLineEnd, bool failed,
                                              CodResult* result)
{
    const CodChar* data = line.data;
    // The first field end the limits refuse: the last byte of the data (so that a field always
    // follows the one taken here), or past the longest line.
    CodUint64 lineLimit = (CodUint64)line.lineStart + line.maxLineSize + 1;
    const CodUint32 endLimit = lineLimit < size - 1 ? (CodUint32)lineLimit : size - 1;
    const CodUint32 colLimit = line.colLimit;
    CodBytes* const* groups = line.groups;
    CodUint32 col = line.status;
    CodUint32 off = *offIo;
    if (off >= size) {
        return false;
    }
    MaskFinder::Marks marks = finder.marksFrom(off);
    // The views go to one group at a time: the next column that needs a look at the limits.
    CodUint32 groupEnd = col;
    CodBytes* view = nullptr;
    const bool quotable = encl != sep && encl != '\n' && encl != '\r';
    bool ended = false;
    for (;;) {
        if (COD_UNLIKELY(col >= groupEnd)) {
            if (col >= colLimit) {
                break;
            }
            view = &groups[col / MAT_COLUMN_GROUP_SIZE][col % MAT_COLUMN_GROUP_SIZE];
            CodUint32 end = (col / MAT_COLUMN_GROUP_SIZE + 1) * MAT_COLUMN_GROUP_SIZE;
            groupEnd = end < colLimit ? end : colLimit;
        }
        CodUint32 e = marks.take();
        if (COD_UNLIKELY(e == off)) {
            // The field starts with a marked byte: a separator or line end (an empty field) is
            // left to the general steps, an enclosure opens a quoted field.
            if (data[off] != encl || !quotable) {
                break;
            }
            // A quoted field closed right before a separator or line feed; anything else (an
            // open end, blanks or text after the close, a line end the source does not allow in
            // quotes, a limit) is left to the general steps.
            CodUint32 status = col;
            CodUint32 close = 0;
            for (;;) {
                CodUint32 q = marks.take();
                if (q + 1 >= endLimit) {
                    break;
                }
                CodChar x = data[q];
                if (x != encl) {
                    if (allowLineEnd || (x != '\n' && x != '\r')) {
                        continue;
                    }
                    break;
                }
                if (data[q + 1] == encl) {
                    (void)marks.take();
                    status |= (CodUint32)COD_TRUE << 24;  // hasEmbeddedQuote
                    continue;
                }
                close = q;
                break;
            }
            CodChar d = close != 0 ? data[close + 1] : encl;
            if (d != sep && d != '\n') {
                break;
            }
            (void)marks.take();
            storeView(view++, status, data + off + 1, close - off - 1);
            col++;
            off = close + 2;
            if (d == '\n') {
                ended = true;
                break;
            }
            continue;
        }
        // Line ends and blanks are all at or below the space; the few other control bytes that
        // are take the general steps too, which treat them as the ordinary bytes they are.
        if (COD_UNLIKELY((CodUint8)data[off] <= ' ')) {
            break;
        }
        CodChar d;
        for (;;) {
            if (COD_UNLIKELY(e >= endLimit)) {
                break;
            }
            d = data[e];
            if (COD_LIKELY(d == sep || d == '\n' || d == '\r')) {
                break;
            }
            // A mark that is no field end is an enclosure inside the field.
            e = marks.take();
        }
        if (COD_UNLIKELY(e >= endLimit || d == '\r')) {
            break;
        }
        storeView(view++, col, data + off, e - off);
        col++;
        off = e + 1;
        if (d == '\n') {
            ended = true;
            break;
        }
    }
    finder.keep(marks);
    line.status = col;
    line.colStart = off;
    *offIo = off;
    if (ended) {
        *result = failed ? -1 : 0;
    }
    return ended;
}

// Whether a line may be plain by its first byte (see plainLine): checked before the call, so that
// a quoted line costs no more than this.
inline bool mayBePlain(const CsvCursor* cursor)
{
    const CsvBuffer* buffer = &cursor->buffer;
    const CodChar first = buffer->data[buffer->offset];
    return (CodUint8)first > ' ' && first != cursor->ctrl->colSplitChar && first != cursor->ctrl->colEncloseChar;
}

/*
 * A line of plain fields split from the index alone: the line starts with an ordinary byte and
 * its first break is its line feed, so every mark before that is a separator and every field
 * after one starts with an ordinary byte (the last may be empty). The views and the state are
 * those the general steps give; false, with the state untouched, for any other line (and for one
 * past the limits, whose errors the general steps raise) or for more columns than the first group.
 * The first byte is checked by mayBePlain.
 */
__attribute__((noinline)) bool plainLine(CsvCursor* cursor, const CodUint64* masks, const CodUint64* breaks)
{
    CsvBuffer* buffer = &cursor->buffer;
    const CodChar* data = buffer->data;
    const CodUint32 start = buffer->offset;
    const CsvCtrl* ctrl = cursor->ctrl;
    CodUint32 w = start / 64;
    CodUint64 bits = breaks[w] & (~(CodUint64)0 << (start % 64));
    while (bits == 0) {
        bits = breaks[++w];
    }
    const CodUint32 end = w * 64 + csv::lowestBit(bits);
    if (end >= buffer->size || data[end] != '\n' || end - start > ctrl->maxLineSize) {
        return false;
    }
    const MatColumnLocator* locator = cursor->locator;
    if (locator == nullptr || locator->groupCount == 0) {
        return false;
    }
    // Every mark up to the line feed ends a field; the views are written in order, the column
    // kept where the view's status word holds it.
    CodBytes* const views = locator->colGroups[0];
    CodBytes* const viewsEnd = views + MAT_COLUMN_GROUP_SIZE;
    CodBytes* view = views;
    const CodUint64* word = masks + start / 64;
    CodUint32 base = start / 64 * 64;
    bits = *word & (~(CodUint64)0 << (start % 64));
    CodUint64 status = 0;
    CodUint32 from = start;
    for (;;) {
        while (bits == 0) {
            bits = *++word;
            base += 64;
        }
        const CodUint32 sep = base + csv::lowestBit(bits);
        bits &= bits - 1;
        if (COD_UNLIKELY(view == viewsEnd)) {
            return false;
        }
        CodUint64 tail = status | (sep - from);
        view->data = (CodUint8*)data + from;
        memcpy(&view->size, &tail, sizeof(tail));
        view++;
        status += (CodUint64)1 << 32;
        from = sep + 1;
        if (sep == end) {
            break;
        }
    }
    const CodUint32 col = (CodUint32)(view - views) - 1;
    if (views[col].size == 0) {
        views[col] = gCsvNullColBytes;
    }
    cursor->curColStart = end + 1;
    cursor->status.value = col + 1;
    buffer->offset = end + 1;
    buffer->currStr = buffer->data + end + 1;
    return true;
}

template <class Finder>
CodResult splitLine(CsvCursor* cursor, Finder& finder)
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
    for (;;) {
        // The common fields first: each starts with an ordinary byte and so runs to the next
        // separator or line end. The same steps as the general ones below, in one go.
        if constexpr (Finder::kIndexed) {
            if (line.fieldBegin && off == line.colStart && line.discard == 0 && line.status <= 0xFFFF &&
                ordinaryFields(line, finder, &off, size, sep, encl, ctrl->withEmbedded, failed, &result)) {
                break;
            }
        }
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
                if (findEnclose(buffer, encl, sep, ctrl->withEmbedded, &discard, &embedded, finder) != 0) {
                    failed = true;
                } else if (discard == 0) {
                    dropLineError(failed);
                    COD_RAISE(ERR_OXL_SQLLDR_CSV_ENCLOSE_INCOMPLETE, "csv enclose incomplete");
                    failed = true;
                }
                line.colStart = off + 1;
                line.discard = discard;
                line.setEmbedded(embedded);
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
        off = finder.fieldEnd(off + 1);
    }
    line.store(cursor);
    buffer->offset = off;
    buffer->currStr = buffer->data + off;
    return result;
}

}  // namespace

CodResult csvFindEnclose(CsvBuffer* buffer, CodChar enclosure, CodChar separator, CodBool allowLineEnd,
                         CodUint32* discardCount, CodBool* hasEmbeddedQuote)
{
    ByteFinder finder(buffer->data, buffer->size, separator, enclosure);
    return findEnclose(buffer, enclosure, separator, allowLineEnd, discardCount, hasEmbeddedQuote, finder);
}

CodResult csvFetchLine(CsvCursor* cursor)
{
    const CsvCtrl* ctrl = cursor->ctrl;
    CsvBuffer* buffer = &cursor->buffer;
    const CsvBlockHead* block = cursor->curBlock;
    CodUint32 indexed = 0;
    const CodUint64* breaks = nullptr;
    const CodUint64* masks = block != nullptr ? csv::pinnedMasks(block, &indexed, &breaks) : nullptr;
    if (masks != nullptr && buffer->data == csvBlockData(const_cast<CsvBlockHead*>(block)) &&
        buffer->size <= indexed) {
        if (buffer->offset < buffer->size && buffer->offset == cursor->curLineStart &&
            buffer->offset == cursor->curColStart && cursor->status.value == 0 && cursor->discardCount == 0 &&
            cursor->isFieldBegin && mayBePlain(cursor) && plainLine(cursor, masks, breaks)) {
            return 0;
        }
        MaskFinder finder(masks, buffer->data, buffer->size, ctrl->colSplitChar, ctrl->colEncloseChar);
        return splitLine(cursor, finder);
    }
    ByteFinder finder(buffer->data, buffer->size, ctrl->colSplitChar, ctrl->colEncloseChar);
    return splitLine(cursor, finder);
}

CodResult csvFetch(CsvCursor* cursor, CodBool* isEnd, CodBool* isBadData)
{
    *isBadData = COD_FALSE;
    *isEnd = COD_FALSE;
    CsvBuffer* buffer = &cursor->buffer;
    while (buffer->offset >= buffer->size) {
        if (cursor->curBlock != nullptr) {
            csv::releaseBlockIndex(cursor->curBlock);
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
            if (!__atomic_load_n(&cursor->ctrls[block->ctrlId].isAborted, __ATOMIC_ACQUIRE)) {
                break;
            }
            csv::releaseBlockIndex(block);
            if (cursor->detachBlock(cursor->ctx, block) != 0) {
                guardErrorCode();
                return -1;
            }
        }
        cursor->curBlock = block;
        cursor->ctrl = &cursor->ctrls[block->ctrlId];
        // A block that came without an index (a stream's, or one whose index was reclaimed)
        // is indexed here, once.
        if (!csv::pinBlockIndex(block) &&
            csv::indexWholeBlock(block, cursor->ctrl->colSplitChar, cursor->ctrl->colEncloseChar)) {
            (void)csv::pinBlockIndex(block);
        }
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
    if (buffer->offset >= buffer->size) {
        // The index goes back at once: a caller may drop the used block without a further fetch.
        csv::releaseBlockIndex(cursor->curBlock);
    }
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
