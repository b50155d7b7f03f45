// Outside bytes as a CSV file: cut into chunks and read block by block, line by line. Checks that
// chunks cover the file and start after a line feed, that column views stay inside their block,
// that no column is written past the owner's groups (exactly sized, so ASan sees any overrun),
// that reading in many chunks (borders found in parallel) gives the lines of reading in one and
// reading without the block index the lines of reading with it, and that the walks, the windowed
// scans, the index-writing cut and the state machine of line ends agree.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "csv/oxi_csv.h"
#include "csv/oxi_csv_index_internal.h"
#include "csv/oxi_csv_scan_internal.h"
#include "error/oxi_error_base.h"
#include "support/csv_index_ref.h"
#include "support/csv_pipe.h"

namespace {

struct Params {
    CodChar sep;
    CodChar encl;
    CodBool embedded;
    CodUint8 trim;
    CodInt64 chunkSize;
    CodUint32 blockSize;
    CodUint32 maxLineSize;
    CodUint8 groups;
};

// Reads the file in chunks; the lines as text, or false when a block could not be read.
bool readLines(const std::string& path, const std::string& content, const Params& p, CodUint16 chunkCount,
               std::vector<std::string>* lines)
{
    CsvCtrl ctrl = {};
    std::string name = path;
    ctrl.type = CSV_FILE;
    ctrl.fileCtrl.name = name.data();
    ctrl.fileCtrl.orgName = name.data();
    ctrl.fileCtrl.chunkSize = p.chunkSize;
    ctrl.fileCtrl.type = DEVICE_FS;
    ctrl.fileCtrl.mode = IOM_READONLY;
    ctrl.fileCtrl.handle = -1;
    ctrl.maxLineSize = p.maxLineSize;
    ctrl.withEmbedded = p.embedded;
    ctrl.colSplitChar = p.sep;
    ctrl.colEncloseChar = p.encl;
    std::vector<CodChar> work(2 * p.maxLineSize);
    CsvBuffer buffer = {(CodUint32)work.size(), 0, nullptr, work.data()};
    MemAllocator ma = {nullptr, codSysAllocCb, codSysFreeCb};
    if (csvOpen(&ctrl, chunkCount, &buffer, &ma) != 0) {
        codCleanError();
        return false;
    }
    // Chunks are contiguous, cover the file and start after a line feed.
    for (CodUint16 i = 0; i < ctrl.chunkCount; i++) {
        const CsvChunk& c = ctrl.chunks[i];
        bool ok = c.readStart <= c.readEnd && c.readOffset == c.readStart &&
                  (i == 0 ? c.readStart == 0 : c.readStart == ctrl.chunks[i - 1].readEnd) &&
                  (i == 0 || content[c.readStart - 1] == '\n') &&
                  (i + 1 < ctrl.chunkCount || c.readEnd == (CodInt64)content.size());
        if (!ok) {
            __builtin_trap();
        }
    }

    std::vector<CodBytes> groups((size_t)p.groups * MAT_COLUMN_GROUP_SIZE);
    std::vector<CodBytes*> pointers(p.groups);
    for (CodUint8 g = 0; g < p.groups; g++) {
        pointers[g] = groups.data() + (size_t)g * MAT_COLUMN_GROUP_SIZE;
    }
    MatColumnLocator locator = {pointers.data(), 0, 0, p.groups, {0, 0, 0}, {}};
    CsvBlockPipe pipe(p.blockSize);
    pipe.connect(&ctrl, &locator, p.trim);
    bool complete = true;
    for (CodUint16 i = 0; i < ctrl.chunkCount && complete; i++) {
        pipe.startChunk(&ctrl.chunks[i]);
        for (;;) {
            CodBool end = COD_FALSE;
            CodBool bad = COD_FALSE;
            CodResult r = csvFetch(&pipe.cursor, &end, &bad);
            if (r == 0 && end) {
                break;
            }
            if (r != 0 && !bad) {
                complete = false;
                break;
            }
            const CsvCursor& cur = pipe.cursor;
            std::string line = std::to_string(csvGetCurLineOffset(&cur));
            if (r != 0) {
                line += " !" + std::to_string(codGetErrorCode());
            } else {
                const CodUint8* lo = (const CodUint8*)cur.buffer.data + cur.curBlock->dataOffset;
                const CodUint8* hi = (const CodUint8*)cur.buffer.data + cur.buffer.size;
                for (CodUint32 k = 0; k < cur.status.curColId; k++) {
                    const CodBytes& v = groups[k];
                    if (v.data == nullptr) {
                        line += "|<n>";
                        continue;
                    }
                    if (v.data < lo || v.data + v.size > hi || (v.reserved & 0xFFFF) != k) {
                        __builtin_trap();
                    }
                    line += "|" + std::string((const char*)v.data, v.size);
                }
            }
            codCleanError();
            lines->push_back(line);
        }
    }
    codCleanError();
    csvClose(&ctrl, &ma);
    if (pipe.malformedBlocks != 0) {
        __builtin_trap();
    }
    return complete;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) {
        return 0;
    }
    static const char seps[] = {',', '|', '\t', ';', ' ', '\r'};
    Params p;
    p.sep = seps[(data[0] & 7) % sizeof(seps)];
    p.encl = (data[0] & 8) != 0 ? '\'' : '"';
    p.embedded = (data[0] & 16) != 0;
    p.trim = (data[0] & 32) != 0 ? NOTRIM : LDRTRIM;
    p.groups = (data[0] & 64) != 0 ? 2 : 1;
    p.chunkSize = 1 + data[1];
    p.blockSize = 16 + data[2];
    p.maxLineSize = 8 + data[3];
    std::string content(reinterpret_cast<const char*>(data + 4), size - 4);

    static int fd = -1;
    static std::string path;
    if (fd < 0) {
        fd = memfd_create("csv_fuzz", 0);
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, content.data(), content.size(), 0) != (ssize_t)content.size()) {
        return 0;
    }
    // The quote-jumping border scan finds the line ends of the field-by-field scan.
    CodUint32 from = content.empty() ? 0 : data[1] % (content.size() + 1);
    CodUint32 expected = 0;
    CodUint32 got = 0;
    (void)csv::scanLineEnds<false>(content.data(), from, (CodUint32)content.size(), p.sep, p.encl, &expected);
    (void)csv::scanLineEndsLenient(content.data(), from, (CodUint32)content.size(), p.sep, p.encl, &got);
    if (got != expected) {
        __builtin_trap();
    }
    // The state machine behind the parallel chunk borders, cut anywhere with its state carried,
    // finds the same last line end.
    CodUint32 cut = from + (content.size() - from) / 2;
    CodUint32 pos = from;
    CodUint32 stepped = 0;
    csv::FieldState s = csv::walkFieldState(content.data(), &pos, cut, csv::FieldState::Begin, p.sep, p.encl,
                                            &stepped, false);
    (void)csv::walkFieldState(content.data(), &pos, (CodUint32)content.size(), s, p.sep, p.encl, &stepped, false);
    if (stepped != expected) {
        __builtin_trap();
    }
    // The windowed cut of a block stops where the strict walk stops, at the same line end.
    CodUint32 strictEnd = 0;
    CodUint32 blockEnd = 0;
    csv::LineScanStop strict =
        csv::scanLineEnds<true>(content.data(), from, (CodUint32)content.size(), p.sep, p.encl, &strictEnd);
    csv::LineScanStop block =
        csv::scanBlockLineEnds(content.data(), from, (CodUint32)content.size(), p.sep, p.encl, &blockEnd);
    if (strict != block || strictEnd != blockEnd) {
        __builtin_trap();
    }
    // The cut that writes the block index, with either prefix XOR form, stops there too, and its
    // index marks exactly the separators, line ends and enclosures, and the breaks among them.
    auto size32 = (CodUint32)content.size();
    std::vector<CodUint64> marks = csvExpectedIndex(content.data(), from, size32, p.sep, p.encl);
    for (csv::PrefixXorForm form : {csv::PrefixXorForm::Shift, csv::PrefixXorForm::Clmul}) {
        if (!csv::usePrefixXor(form)) {
            continue;
        }
        std::vector<CodUint64> index(marks.size(), 0);
        CodUint32 indexEnd = 0;
        csv::LineScanStop stop =
            csv::indexBlockLineEnds(content.data(), from, size32, p.sep, p.encl, index.data(), &indexEnd);
        if (stop != strict || indexEnd != strictEnd || index != marks) {
            __builtin_trap();
        }
    }
    std::vector<std::string> whole;
    std::vector<std::string> parts;
    bool wholeOk = readLines(path, content, p, 1, &whole);
    bool partsOk = readLines(path, content, p, 2, &parts);
    if (wholeOk && partsOk && whole != parts) {
        __builtin_trap();
    }
    // The cursor that searches the bytes itself splits the same lines as the one led by the index.
    std::vector<std::string> unindexed;
    csv::useBlockIndex(false);
    bool unindexedOk = readLines(path, content, p, 1, &unindexed);
    csv::useBlockIndex(true);
    if (wholeOk != unindexedOk || whole != unindexed || csv::blockIndexesInUse() != 0) {
        __builtin_trap();
    }
    return 0;
}
