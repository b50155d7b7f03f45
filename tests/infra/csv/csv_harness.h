// Drives the CSV reader the way the loader does: a source opened into chunks, and per chunk a
// reader that fills one block and a cursor that takes its lines, joined by the callbacks.
#ifndef TESTS_INFRA_CSV_CSV_HARNESS_H
#define TESTS_INFRA_CSV_CSV_HARNESS_H

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "csv/oxi_csv.h"
#include "error/oxi_error_base.h"
#include "support/csv_pipe.h"

struct CsvOptions {
    CodChar sep = ',';
    CodChar encl = '"';
    CodBool embedded = COD_FALSE;
    CodUint8 trim = LDRTRIM;
    CodUint32 maxLineSize = 1024;
    CodInt64 chunkSize = 0;
    CodUint32 workSize = 0;   // 0: twice maxLineSize
    CodUint32 blockSize = 0;  // 0: csvRead's blocks
    CodUint8 groups = 64;     // column groups of the locator
};

// One line as the cursor gave it.
struct CsvRow {
    std::vector<std::optional<std::string>> cols;  // doubled enclosures collapsed
    std::vector<CodUint32> reserved;
    bool bad = false;
    CodError code = 0;
    std::string message;
    std::string badLine;
    CodUint64 offset = 0;
};

// The column locator with its own groups.
struct Locator {
    explicit Locator(CodUint8 groupCount) : groups(groupCount), pointers(groupCount)
    {
        for (CodUint8 g = 0; g < groupCount; g++) {
            pointers[g] = groups[g].data();
        }
        locator.colGroups = pointers.data();
        locator.colCount = (CodUint16)(groupCount * MAT_COLUMN_GROUP_SIZE);
        locator.keyCount = locator.colCount;
        locator.groupCount = groupCount;
    }
    std::vector<std::array<CodBytes, MAT_COLUMN_GROUP_SIZE>> groups;
    std::vector<CodBytes*> pointers;
    MatColumnLocator locator = {};
};

class CsvSource {
public:
    CsvSource(const std::string& path, const CsvOptions& opt, CodUint16 id = 0) : path_(path), options_(opt)
    {
        memset(&ctrl, 0, sizeof(ctrl));
        ctrl.type = CSV_FILE;
        ctrl.fileCtrl.name = path_.data();
        ctrl.fileCtrl.orgName = path_.data();
        ctrl.fileCtrl.chunkSize = opt.chunkSize;
        ctrl.fileCtrl.type = DEVICE_FS;
        ctrl.fileCtrl.mode = IOM_READONLY;
        ctrl.fileCtrl.handle = -1;
        ctrl.maxLineSize = opt.maxLineSize;
        ctrl.id = id;
        ctrl.withEmbedded = opt.embedded;
        ctrl.colSplitChar = opt.sep;
        ctrl.colEncloseChar = opt.encl;
        work_.resize(opt.workSize != 0 ? opt.workSize : 2 * opt.maxLineSize);
        buffer_.size = (CodUint32)work_.size();
        buffer_.data = work_.data();
    }
    ~CsvSource() { close(); }

    CodResult open(CodUint16 chunkCount) { return csvOpen(&ctrl, chunkCount, &buffer_, &ma_); }
    void close() { csvClose(&ctrl, &ma_); }
    const CsvOptions& options() const { return options_; }

    CsvCtrl ctrl;

private:
    std::string path_;
    CsvOptions options_;
    std::vector<CodChar> work_;
    CsvBuffer buffer_ = {};
    MemAllocator ma_ = {nullptr, codSysAllocCb, codSysFreeCb};
};

// A reader and a cursor over one chunk of one source; the cursor's attach reads the next block.
class ChunkPipe : public CsvBlockPipe {
public:
    explicit ChunkPipe(CsvSource& source)
        : CsvBlockPipe(source.options().blockSize), source_(source), locator_(source.options().groups)
    {
        connect(&source.ctrl, &locator_.locator, source.options().trim);
    }

    // Reads every line of a chunk; stops early on a failure that is not a bad line.
    std::vector<CsvRow> readChunk(CodUint32 chunkIndex)
    {
        startChunk(&source_.ctrl.chunks[chunkIndex]);
        reader.sliceId = chunkIndex;
        std::vector<CsvRow> rows;
        for (;;) {
            CodBool end = COD_FALSE;
            CodBool bad = COD_FALSE;
            CodResult r = csvFetch(&cursor, &end, &bad);
            if (r == 0 && end) {
                break;
            }
            CsvRow row;
            if (r != 0 && !bad) {
                fatal = true;
                fatalCode = codGetErrorCode();
                fatalMessage = codGetErrorMsg2();
                codCleanError();
                break;
            }
            row.offset = csvGetCurLineOffset(&cursor);
            if (r != 0) {
                row.bad = true;
                row.code = codGetErrorCode();
                row.message = codGetLastErrorMsg();
                row.badLine.assign(cursor.buffer.data + cursor.curLineStart,
                                   cursor.buffer.offset - cursor.curLineStart);
                codCleanError();
            } else {
                for (CodUint32 k = 0; k < cursor.status.curColId; k++) {
                    CodBytes view = *matLocatorColumn(&locator_.locator, k);
                    row.reserved.push_back(view.reserved);
                    if (view.data == nullptr) {
                        row.cols.emplace_back(std::nullopt);
                        continue;
                    }
                    std::string text((const char*)view.data, view.size);
                    if ((view.reserved >> 24) != 0) {
                        CodBytes copy = {(CodUint8*)text.data(), (CodUint32)text.size(), view.reserved};
                        csvRemoveEmbeddedQuote(&copy, source_.ctrl.colEncloseChar);
                        text.resize(copy.size);
                    }
                    row.cols.emplace_back(std::move(text));
                }
            }
            rows.push_back(std::move(row));
        }
        // The last block goes back before the next chunk.
        cursor.buffer = CsvBuffer{};
        cursor.curBlock = nullptr;
        return rows;
    }

    bool fatal = false;
    CodError fatalCode = 0;
    std::string fatalMessage;

private:
    CsvSource& source_;
    Locator locator_;
};

// Every line of every chunk of a source, chunk after chunk.
inline std::vector<CsvRow> readAllChunks(CsvSource& source, ChunkPipe& pipe)
{
    std::vector<CsvRow> rows;
    for (CodUint32 i = 0; i < source.ctrl.chunkCount && !pipe.fatal; i++) {
        std::vector<CsvRow> part = pipe.readChunk(i);
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

// "a|<n>|b" for the columns of a good row, "!code" for a bad one.
inline std::string showRow(const CsvRow& row)
{
    if (row.bad) {
        return "!" + std::to_string(row.code);
    }
    std::string out;
    for (size_t i = 0; i < row.cols.size(); i++) {
        out += i == 0 ? "" : "|";
        out += row.cols[i] ? *row.cols[i] : "<n>";
    }
    return out;
}

inline std::vector<std::string> showRows(const std::vector<CsvRow>& rows)
{
    std::vector<std::string> out;
    for (const CsvRow& row : rows) {
        out.push_back(showRow(row));
    }
    return out;
}

#endif  // TESTS_INFRA_CSV_CSV_HARNESS_H
