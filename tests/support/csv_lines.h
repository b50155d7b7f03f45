// Lines held in memory, split by the CSV cursor as the loader's readers split them: the cursor
// gets one block holding exactly the text (no spare bytes, so ASan sees any read past it) and
// writes its field views into a locator of 4096 fields. Shared by the loader's tests, its decode
// fuzz target and its decode benchmark.
#ifndef TESTS_SUPPORT_CSV_LINES_H
#define TESTS_SUPPORT_CSV_LINES_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "csv/oxi_csv.h"

class CsvLines {
public:
    explicit CsvLines(CodChar sep = ',', CodChar encl = '"', CodUint32 maxLineSize = CSV_DEFAULT_LINE_SIZE,
                      CodUint8 trimType = LDRTRIM)
    {
        memset(&ctrl, 0, sizeof(ctrl));
        ctrl.type = CSV_FILE;
        ctrl.fileCtrl.handle = -1;
        ctrl.maxLineSize = maxLineSize;
        ctrl.colSplitChar = sep;
        ctrl.colEncloseChar = encl;
        for (CodUint32 g = 0; g < MAT_MAX_COLUMN_GROUPS; g++) {
            pointers_[g] = views_.data() + g * MAT_COLUMN_GROUP_SIZE;
        }
        locator = {pointers_.data(), MAT_MAX_COLUMN_COUNT, MAT_MAX_COLUMN_COUNT, MAT_MAX_COLUMN_GROUPS, {0, 0, 0}, {}};
        memset(&cursor, 0, sizeof(cursor));
        cursor.ctrls = &ctrl;
        cursor.trimType = trimType;
        cursor.attachBlock = attach;
        cursor.detachBlock = detach;
        cursor.locator = &locator;
        cursor.ctx = this;
    }
    ~CsvLines() { free(block_); }
    CsvLines(const CsvLines&) = delete;
    CsvLines& operator=(const CsvLines&) = delete;

    // The text becomes the one block of the cursor, read from its first line; fileOffset is the
    // file position of its first byte.
    void reset(const char* text, size_t size, CodUint64 fileOffset = 0)
    {
        free(block_);
        block_ = static_cast<CsvBlockHead*>(malloc(CSV_BLOCK_HEAD_SIZE + size));
        memset(block_, 0, CSV_BLOCK_HEAD_SIZE);
        block_->offset = fileOffset;
        block_->size = static_cast<CodUint32>(size);
        if (size > 0) {
            memcpy(csvBlockData(block_), text, size);
        }
        given_ = false;
        cursor.curBlock = nullptr;
        cursor.buffer = CsvBuffer{};
        cursor.curLineStart = 0;
        cursor.curColStart = 0;
        cursor.discardCount = 0;
        cursor.status.value = 0;
    }
    void reset(const std::string& text, CodUint64 fileOffset = 0) { reset(text.data(), text.size(), fileOffset); }

    // The next line's fields (csvFetch).
    CodResult fetch(CodBool* end, CodBool* bad)
    {
        *end = COD_FALSE;
        *bad = COD_FALSE;
        return csvFetch(&cursor, end, bad);
    }
    // Fields of the line just fetched.
    CodUint32 fieldCount() const { return cursor.status.curColId; }
    CodBytes& field(CodUint32 i) { return views_[i]; }
    // The block's data, where the field views point.
    const CodChar* data() const { return block_ != nullptr ? csvBlockData(block_) : nullptr; }
    CodUint32 size() const { return block_ != nullptr ? block_->size : 0; }

    CsvCtrl ctrl;
    MatColumnLocator locator;
    CsvCursor cursor;

private:
    static CodResult attach(CodPointer ctx, CsvBlockHead** block, CodBool* end)
    {
        CsvLines* self = static_cast<CsvLines*>(ctx);
        *end = self->given_ || self->block_ == nullptr || self->block_->size == 0;
        if (!*end) {
            self->given_ = true;
            *block = self->block_;
        }
        return 0;
    }
    static CodResult detach(CodPointer, CsvBlockHead*) { return 0; }

    std::vector<CodBytes> views_ = std::vector<CodBytes>(MAT_MAX_COLUMN_COUNT);
    std::vector<CodBytes*> pointers_ = std::vector<CodBytes*>(MAT_MAX_COLUMN_GROUPS);
    CsvBlockHead* block_ = nullptr;
    bool given_ = false;
};

#endif  // TESTS_SUPPORT_CSV_LINES_H
