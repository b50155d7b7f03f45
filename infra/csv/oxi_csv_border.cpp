/*
 * oxi_csv_border.cpp
 *    Chunk borders of a source whose quoted fields may hold line ends, found segment by segment
 *    in parallel: the file is cut at fixed nominal borders, workers scan each segment between them
 *    once for each quote state it may start in, and a short serial pass settles which state each
 *    segment really starts in by walking only the end of the line before it.
 */
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "csv/oxi_csv_border_internal.h"
#include "csv/oxi_csv_scan_internal.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"

namespace csv {

namespace {

constexpr CodUint32 kMaxBorderWorkers = 8;
constexpr CodUint32 kHeadProbe = 4096;

std::atomic<CodUint32> gBorderWorkers{0};

// Reads the file in pieces of one work buffer and follows the lenient rule across them.
struct SegmentScanner {
    const CsvCtrl* ctrl;
    CodChar* buf;
    CodUint32 cap;

    CodResult read(CodInt64 offset, CodUint32 len) const
    {
        return csvReadFile(ctrl->fileCtrl.type, ctrl->fileCtrl.handle, offset, buf, len);
    }

    /*
     * Walks [start, end) from state s: *lastLineEnd becomes the file offset after the last line
     * feed outside quoted fields (untouched when there is none), *exit the state at end. Each
     * piece is scanned by windows from its first line end; only the line ends at either side of
     * it are walked byte by byte.
     */
    CodResult run(CodInt64 start, CodInt64 end, FieldState s, CodInt64* lastLineEnd, FieldState* exit) const
    {
        CodChar sep = ctrl->colSplitChar;
        CodChar encl = ctrl->colEncloseChar;
        for (CodInt64 pos = start; pos < end;) {
            CodUint32 len = end - pos < cap ? (CodUint32)(end - pos) : cap;
            if (read(pos, len) != 0) {
                return -1;
            }
            CodUint32 p = 0;
            CodUint32 le = 0;
            if (s != FieldState::Begin) {
                s = walkFieldState(buf, &p, len, s, sep, encl, &le, true);
            }
            if (p < len) {
                CodUint32 windowed = 0;
                (void)scanLineEndsLenient(buf, p, len, sep, encl, &windowed);
                if (windowed != 0) {
                    le = windowed;
                    p = windowed;
                }
                s = walkFieldState(buf, &p, len, FieldState::Begin, sep, encl, &le, false);
            }
            if (le != 0) {
                *lastLineEnd = pos + le;
            }
            pos += len;
        }
        *exit = s;
        return 0;
    }
};

// What one segment gives for the states it most often starts in.
struct SegmentSummary {
    bool done = false;
    CodInt64 fromBegin = 0;    // last line end when the segment starts at a field's start
    CodInt64 fromQuoted = 0;   // ... inside a quoted field
    bool unquotedAsBegin = false;  // inside an unquoted field gives the same line ends as at a start
    CodInt64 quotedJoins = -1;     // where the scan from inside a quoted field joins the one from a start
};

/*
 * Inside an unquoted field the first separator or line feed ends the field; when no enclosure
 * comes before it, the scan from a field's start is in the same state there, so the rest agrees.
 */
CodResult probeHead(const SegmentScanner& sc, CodInt64 start, CodInt64 end, SegmentSummary* sum)
{
    CodUint32 len = (CodUint32)std::min<CodInt64>({end - start, (CodInt64)sc.cap, (CodInt64)kHeadProbe});
    if (sc.read(start, len) != 0) {
        return -1;
    }
    CodChar encl = sc.ctrl->colEncloseChar;
    CodChar sep = sc.ctrl->colSplitChar;
    CodUint32 q = findAny3(sc.buf, 0, len, sep, '\n', '\n');
    sum->unquotedAsBegin = q < len && findByte(sc.buf, 0, q, encl) == q;
    // From inside a quoted field the first lone enclosure closes it; most often the scan from a
    // start reads that enclosure as a byte of an unquoted field or as a close too, and the two
    // scans agree from the next field end on.
    CodUint32 close = len;
    for (CodUint32 p = 0; p < len;) {
        CodUint32 e = findByte(sc.buf, p, len, encl);
        if (e + 1 >= len) {
            break;
        }
        if (sc.buf[e + 1] != encl) {
            close = e;
            break;
        }
        p = e + 2;
    }
    if (close == len) {
        return 0;
    }
    CodUint32 pos = 0;
    CodUint32 ignored = 0;
    FieldState s = walkFieldState(sc.buf, &pos, close + 1, FieldState::Begin, sep, encl, &ignored, false);
    if (s == FieldState::Unquoted) {
        CodUint32 end = findAny3(sc.buf, close + 1, len, sep, '\n', '\n');
        if (end == len || findByte(sc.buf, close + 1, end, encl) != end) {
            return 0;
        }
    } else if (s == FieldState::Quoted) {
        return 0;
    }
    sum->quotedJoins = start + close + 1;
    return 0;
}

CodResult summarize(const SegmentScanner& sc, CodInt64 start, CodInt64 end, bool withQuoted, SegmentSummary* sum)
{
    FieldState exit;
    if (sc.run(start, end, FieldState::Begin, &sum->fromBegin, &exit) != 0) {
        return -1;
    }
    if (withQuoted) {
        if (probeHead(sc, start, end, sum) != 0) {
            return -1;
        }
        if (sum->quotedJoins >= 0) {
            // Line ends the scan from a start found before the join lie inside the quoted field.
            sum->fromQuoted = sum->fromBegin > sum->quotedJoins ? sum->fromBegin : 0;
        } else if (sc.run(start, end, FieldState::Quoted, &sum->fromQuoted, &exit) != 0) {
            return -1;
        }
    }
    sum->done = true;
    return 0;
}

// The last line end of the segment for the state it starts in, from the summary when it has it.
CodResult segmentLineEnd(const SegmentScanner& sc, CodInt64 start, CodInt64 end, FieldState s,
                         const SegmentSummary& sum, CodInt64* lineEnd)
{
    if (sum.done) {
        // Right after an enclosure every byte reads as at a field's start: another enclosure
        // stays inside as a pair would open a field, anything else follows a close.
        if (s == FieldState::Begin || s == FieldState::QuoteSeen ||
            (s == FieldState::Unquoted && sum.unquotedAsBegin)) {
            *lineEnd = sum.fromBegin;
            return 0;
        }
        if (s == FieldState::Quoted) {
            *lineEnd = sum.fromQuoted;
            return 0;
        }
    }
    FieldState exit;
    return sc.run(start, end, s, lineEnd, &exit);
}

CodUint32 workerCount(const CsvCtrl* ctrl, CodUint32 segments)
{
    if (ctrl->fileCtrl.type != DEVICE_FS || segments < 2) {
        return 0;
    }
    CodUint32 wanted = gBorderWorkers.load(std::memory_order_relaxed);
    if (wanted == 0) {
        wanted = std::min(kMaxBorderWorkers, std::max(1u, std::thread::hardware_concurrency()));
    }
    return std::min(wanted, segments);
}

// Scans the segments on workers, each with a work buffer of the caller's size. A worker that
// fails leaves its segments to the serial pass, which meets the failure again and reports it.
CodResult summarizeInParallel(const CsvCtrl* ctrl, CodUint32 cap, const std::vector<CodInt64>& nominal,
                              std::vector<SegmentSummary>& sums, MemAllocator* ma, CodUint32 workers)
{
    std::vector<CodPointer> bufs(workers, nullptr);
    for (CodPointer& b : bufs) {
        if (ma->alloc(ma->owner, cap, &b) != 0) {
            codCleanError();
            b = nullptr;
        }
    }
    std::atomic<CodUint32> next{0};
    auto work = [&](CodChar* buf) {
        SegmentScanner sc{ctrl, buf, cap};
        for (CodUint32 k; (k = next.fetch_add(1)) < sums.size();) {
            if (summarize(sc, nominal[k], nominal[k + 1], k > 0, &sums[k]) != 0) {
                codCleanError();
            }
        }
    };
    std::vector<std::thread> pool;
    for (CodPointer b : bufs) {
        if (b != nullptr) {
            pool.emplace_back(work, static_cast<CodChar*>(b));
        }
    }
    for (std::thread& t : pool) {
        t.join();
    }
    for (CodPointer b : bufs) {
        if (b != nullptr && ma->free != nullptr) {
            ma->free(ma->owner, b);
        }
    }
    return 0;
}

}  // namespace

void useBorderWorkers(CodUint32 workers)
{
    gBorderWorkers.store(workers, std::memory_order_relaxed);
}

bool bordersBySegments(CodChar encl)
{
    return encl != '\r' && encl != '\n' && !isBlank(encl);
}

CodResult setUpEmbeddedChunks(CsvCtrl* ctrl, CsvBuffer* buffer, CodUint32 count, CodInt64 nominalSize,
                              MemAllocator* ma)
{
    CodInt64 fileSize = ctrl->fileCtrl.size;
    // Nominal borders at fixed offsets, so that segments do not wait on each other.
    std::vector<CodInt64> nominal{0};
    for (CodUint32 i = 1; i < count && (CodInt64)i * nominalSize < fileSize; i++) {
        nominal.push_back((CodInt64)i * nominalSize);
    }
    CodUint32 segments = (CodUint32)nominal.size() - 1;
    std::vector<SegmentSummary> sums(segments);
    CodUint32 workers = workerCount(ctrl, segments);
    if (workers > 0) {
        (void)summarizeInParallel(ctrl, buffer->size, nominal, sums, ma, workers);
    }
    SegmentScanner sc{ctrl, buffer->data, buffer->size};
    CodInt64 start = 0;
    CodUint32 n = 0;
    for (CodUint32 k = 0; k < segments; k++) {
        // The state at the segment's start: walk from the last border, a line start, to it.
        FieldState s = FieldState::Begin;
        CodInt64 none = 0;
        if (k > 0 && sc.run(start, nominal[k], FieldState::Begin, &none, &s) != 0) {
            return -1;
        }
        CodInt64 border = 0;
        if (segmentLineEnd(sc, nominal[k], nominal[k + 1], s, sums[k], &border) != 0) {
            return -1;
        }
        if (border == 0) {
            COD_RAISE(ERR_OXL_SQLLDR_CSV_LINE_TERM_EXPECTED, "no line break found in csv block buffer");
            return -1;
        }
        CsvChunk* chunk = &ctrl->chunks[n++];
        *chunk = CsvChunk{start, start, border};
        ctrl->chunkCount = (CodUint16)n;
        start = border;
    }
    ctrl->chunks[n++] = CsvChunk{start, start, fileSize};
    ctrl->chunkCount = (CodUint16)n;
    return 0;
}

}  // namespace csv
