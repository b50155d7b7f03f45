// VM column sets driven by long random runs against a plain model of their rows: batches of every
// source kind appended at odd bit offsets, ranges read copied or attached, truncation and refills,
// under a budget small enough that the slices move to disk and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bitops/oxi_bitpointer.h"
#include "cvm_doubles.h"
#include "memory/oxi_cvm_buffer.h"
#include "variant/var_defs.h"

namespace {

// Runs 400 steps drawn from a fixed seed, each applying one operation to a column set and the same
// change to a vector of rows. Writes build a batch in source buffers and in row form side by side,
// then add to the vector just the rows the set accepted. Reads rebuild each value from the
// returned column and compare it with the vector, using malloc memory for copies and the bump
// stack for attached ranges. Evicting, pinning and unpinning leave the vector alone, so a later
// read shows whether stored data survived them.
CodResult heapAlloc(CodPointer, CodUint32 size, CodPointer* out)
{
    *out = malloc(size);
    return *out == NULL ? -1 : 0;
}
void heapFree(CodPointer, CodPointer p)
{
    free(p);
}
CodMemAllocator gHeap = {nullptr, heapAlloc, heapFree};

// Hands out 1 MiB by moving one offset forward; restoring an earlier offset gives back what was
// taken since. The allocator table holds this object's address, so a copied BumpStack would still
// allocate from the old one.
struct BumpStack {
    std::vector<CodUint64> buf = std::vector<CodUint64>(1 << 17);
    CodUint32 used = 0;
    CodStackAllocator alloc{this, &BumpStack::take, nullptr, &BumpStack::save, &BumpStack::restore};
    static CodResult take(CodPointer ctx, CodUint32 size, CodChar** out)
    {
        auto* s = static_cast<BumpStack*>(ctx);
        if (s->used + size > s->buf.size() * 8) {
            return -1;
        }
        *out = (CodChar*)s->buf.data() + s->used;
        // Keeps the offset a multiple of 8 so the next block is aligned for 64-bit data: a request
        // of 5 bytes advances it by 8. The buffer's size is a multiple of 8 too, so rounding
        // cannot carry the offset past its end.
        s->used += (size + 7) & ~7u;
        return 0;
    }
    static CodUint32 save(CodPointer ctx) { return static_cast<BumpStack*>(ctx)->used; }
    static void restore(CodPointer ctx, CodUint32 mark) { static_cast<BumpStack*>(ctx)->used = mark; }
};

// One row of the model: for each column its not-null bit and its value as bytes (a bit value as
// one byte of its size in bits).
struct Row {
    std::vector<bool> present;
    std::vector<std::string> values;
};

// Pairs a column's declared type with the form its batches are supplied in. The two VARCHAR
// columns differ here: one gives offsets into joined bytes, the other a length and a pointer per
// value.
struct Col {
    ColumnAttr attr;
    VMColSrcType src;
};

// Writes value from its lowest bit up, one position at a time, so it may cross a word: value 5 in
// 3 bits at position 31 sets bit 31, clears bit 32 and sets bit 33. The caller sizes words
// beforehand.
void setBits(std::vector<CodUint32>& words, CodUint32 at, CodUint32 value, CodUint32 bits)
{
    BitPtr p{words.data(), 0};
    for (CodUint32 i = 0; i < bits; i++) {
        bitPtrFillValue(p, at + i, ((value >> i) & 1) != 0 ? COD_TRUE : COD_FALSE);
    }
}

TEST(CvmBufferModel, AppendsReadsAndTruncationsThroughSwap)
{
    const std::vector<Col> cols = {
        {columnAttr(DTYPE_INTEGER, 4, true), CVM_SRC_COL_FIXED_LEN},
        {columnAttr(DTYPE_BOOL, 1, true), CMV_SRC_COL_BITS},
        {columnAttr(DTYPE_VARCHAR, 300, true), CVM_SRC_COL_VARLEN},
        {columnAttr(DTYPE_BIT, 3, false), CMV_SRC_COL_BITS},
        {columnAttr(DTYPE_VARCHAR, 300, false), CVM_SRC_COL_DYN_VARLEN},
        {columnAttr(DTYPE_BIGINT, 8, false), CVM_SRC_COL_FIXED_LEN},
    };
    const CodUint32 colNum = (CodUint32)cols.size();
    const CodUint32 maxRows = 1000;
    std::vector<ColumnAttr> attrs;
    for (const Col& c : cols) {
        attrs.push_back(c.attr);
    }
    // Words of 64 bits give the metadata 8-byte alignment, and the extra one covers the remainder
    // of the division.
    std::vector<CodUint64> metaMem(VM_COLUMN_SET_META_SIZE(colNum) / 8 + 1, 0);
    VMColumnSetMeta* meta = reinterpret_cast<VMColumnSetMeta*>(metaMem.data());
    vmColumnSetInitMeta(attrs.data(), colNum, maxRows, meta);

    FakeHeap heap;
    FakeDisk disk;
    const CodUint32 records = 64;
    const CodUint32 stackSize = 8192;
    // The first three terms, 2816 + 8192 + 264 = 11272 bytes, follow the allocator's
    // configuration; 96 KiB remain for slices. A full set averages about 240 KB of variable-length
    // bytes, so it cannot stay in memory whole.
    FakeQuota quota((CodUint64)records * 44 + stackSize + 264 + 96 * 1024, 1024);
    CVMAllocatorConfig cfg{"sets", records, stackSize, COD_FALSE, COD_FALSE};
    CVMAllocator* a = nullptr;
    ASSERT_EQ(cvmInitAllocator(&heap.allocator, &quota.quotator, disk.source(), &cfg, &a), 0);
    VMColumnSet set{};
    ASSERT_EQ(vmColumnSetInit(a, 1, meta, &set), 0);

    // The fixed seed makes a failing step repeatable. Adding or removing a draw shifts the ones
    // after it, and with them the slice and disk counts checked at the end.
    std::mt19937 rng(4242);
    CodUint32 mostVarSlices = 0;
    std::vector<Row> rows;
    BumpStack stack;
    for (int step = 0; step < 400; step++) {
        std::string what = "step " + std::to_string(step);
        // 0 to 2 write, 3 to 5 read, 6 truncates, 7 evicts, pins or unpins. While there are no
        // rows, 3 to 6 end up in the last branch as well.
        CodUint32 op = rng() % 8;
        if (op < 3) {
            // A batch; each bit source and not-null source starts at its own bit offset.
            CodUint32 n = rng() % 4 == 0 ? rng() % 400 : rng() % 40;
            std::vector<Row> batch(n);
            std::vector<VMColumn> in(colNum);
            std::vector<std::vector<CodUint32>> bitWords(colNum), nullWords(colNum);
            std::vector<std::string> fixed(colNum);
            std::vector<std::string> varData(colNum);
            std::vector<std::vector<CodUint32>> varOffsets(colNum);
            std::vector<std::vector<CodUint16>> dynLen(colNum);
            std::vector<std::vector<CodUint8*>> dynPtr(colNum);
            std::vector<std::string> dynStore;
            // dynPtr keeps addresses into these strings. Without the reservation a growing vector
            // would move them, and short strings that hold their bytes inline would leave dangling
            // pointers.
            dynStore.reserve(n * colNum);
            for (Row& r : batch) {
                r.present.resize(colNum);
                r.values.resize(colNum);
            }
            for (CodUint32 c = 0; c < colNum; c++) {
                const Col& col = cols[c];
                CodUint32 nullOffset = rng() % 32;
                // A nullable column sometimes comes without a not-null source, which has to count
                // as a value in each row of the batch.
                bool giveNulls = col.attr.nullable && rng() % 3 != 0;
                nullWords[c].assign((nullOffset + n) / 32 + 2, 0);
                for (CodUint32 i = 0; i < n; i++) {
                    bool present = !giveNulls || rng() % 4 != 0;
                    batch[i].present[c] = present;
                    setBits(nullWords[c], nullOffset + i, present ? 1 : 0, 1);
                }
                in[c].type = col.src;
                in[c].notNull = giveNulls ? BitPtr{nullWords[c].data(), 0} : BitPtr{nullptr, 0};
                if (giveNulls) {
                    bitPtrNext(&in[c].notNull, nullOffset);
                }
                if (col.src == CMV_SRC_COL_BITS) {
                    CodUint32 size = col.attr.size;
                    CodUint32 off = rng() % 32;
                    bitWords[c].assign((off + n * size) / 32 + 2, 0);
                    for (CodUint32 i = 0; i < n; i++) {
                        CodUint32 v = rng() & ((1u << size) - 1);
                        setBits(bitWords[c], off + i * size, v, size);
                        // A row marked null still gets a value here and in the other branches; the
                        // set has to return those bytes too, since the comparison below does not
                        // skip nulls.
                        batch[i].values[c] = std::string(1, (char)v);
                    }
                    in[c].bitPtr = BitPtr{bitWords[c].data(), 0};
                    bitPtrNext(&in[c].bitPtr, off);
                } else if (col.src == CVM_SRC_COL_FIXED_LEN) {
                    for (CodUint32 i = 0; i < n; i++) {
                        std::string v(col.attr.size, '\0');
                        for (auto& ch : v) {
                            ch = (char)rng();
                        }
                        fixed[c] += v;
                        batch[i].values[c] = v;
                    }
                    fixed[c].reserve(fixed[c].size() + 1);
                    in[c].fixBytePtr = (CodUint8*)fixed[c].data();
                } else {
                    // n rows need n + 1 offsets: row i occupies the bytes from offset i up to
                    // offset i + 1, so an empty value repeats the offset before it.
                    varOffsets[c].push_back(0);
                    for (CodUint32 i = 0; i < n; i++) {
                        CodUint32 len = rng() % 5 == 0 ? 0 : rng() % 300;
                        std::string v(len, '\0');
                        for (auto& ch : v) {
                            ch = (char)('a' + rng() % 26);
                        }
                        batch[i].values[c] = v;
                        if (col.src == CVM_SRC_COL_VARLEN) {
                            varData[c] += v;
                            varOffsets[c].push_back((CodUint32)varData[c].size());
                        } else {
                            dynStore.push_back(v);
                            dynLen[c].push_back((CodUint16)len);
                            dynPtr[c].push_back((CodUint8*)dynStore.back().data());
                        }
                    }
                    if (col.src == CVM_SRC_COL_VARLEN) {
                        // The addresses are taken after the loop because appending can move both
                        // the bytes and the offsets.
                        in[c].varBytesPtr = {(CodUint8*)varData[c].data(), varOffsets[c].data(),
                                             (CodUint32)varData[c].size()};
                    } else {
                        in[c].dynBytesPtr = {dynLen[c].data(), dynPtr[c].data()};
                    }
                }
            }
            CodUint32 written = 0;
            ASSERT_EQ(vmColumnSetWriteColumns(&set, in.data(), n, &written), 0) << what << ": " << codGetErrorMsg();
            // Taken before the model grows. With 950 rows stored and a batch of 120, room is 50,
            // so the set must accept 50 and the model keeps the first 50 of the batch.
            CodUint32 room = maxRows - (CodUint32)rows.size();
            ASSERT_EQ(written, n < room ? n : room) << what;
            rows.insert(rows.end(), batch.begin(), batch.begin() + written);
            ASSERT_EQ(set.rowNum, rows.size()) << what;
            // Slice ids start at 0, hence the + 1. The maximum is tracked because truncation can
            // bring the current id down again.
            mostVarSlices = std::max(mostVarSlices, set.curVarSliceId + 1);
        } else if (op < 6 && !rows.empty()) {
            CodUint32 c = rng() % colNum;
            CodUint32 begin = rng() % (CodUint32)rows.size();
            // The range is never empty and never passes the last row: with 10 rows and begin 7,
            // end falls between 8 and 10.
            CodUint32 end = begin + 1 + rng() % ((CodUint32)rows.size() - begin);
            bool attach = rng() % 2 == 0;
            CodUint32 mark = stack.used;
            VMColumn out{};
            if (attach) {
                ASSERT_EQ(vmColumnSetAttachColumn(&set, c, &stack.alloc, begin, end, &out), 0) << what;
            } else {
                ASSERT_EQ(vmColumnSetReadColumn(&set, c, &gHeap, begin, end, &out), 0) << what;
            }
            const Col& col = cols[c];
            for (CodUint32 r = begin; r < end; r++) {
                CodUint32 i = r - begin;
                std::string where = what + " column " + std::to_string(c) + " row " + std::to_string(r);
                if (col.attr.nullable) {
                    ASSERT_EQ(bitPtrGetBitVal(out.notNull, i) != 0, (bool)rows[r].present[c]) << where;
                } else {
                    ASSERT_EQ(out.notNull.data, nullptr) << where;
                }
                std::string got;
                if (out.type == CMV_SRC_COL_BITS) {
                    CodUint32 v = 0;
                    // Puts the bits together lowest first, the same order setBits used to store
                    // them.
                    for (CodUint32 b = 0; b < col.attr.size; b++) {
                        v |= (CodUint32)bitPtrGetBitVal(out.bitPtr, i * col.attr.size + b) << b;
                    }
                    got = std::string(1, (char)v);
                } else if (out.type == CVM_SRC_COL_FIXED_LEN) {
                    got.assign((char*)out.fixBytePtr + i * col.attr.size, col.attr.size);
                } else {
                    // Both VARCHAR columns come back as offsets and bytes, including the one that
                    // was written from separate pointers.
                    ASSERT_EQ(out.type, CVM_SRC_COL_VARLEN) << where;
                    got.assign((char*)out.varBytesPtr.data + out.varBytesPtr.offset[i],
                               out.varBytesPtr.offset[i + 1] - out.varBytesPtr.offset[i]);
                }
                ASSERT_EQ(got, rows[r].values[c]) << where;
            }
            if (attach) {
                // Whatever the attach took from the stack is given back at once; the column must
                // not be used after this.
                stack.used = mark;
            } else {
                // A copied column owns separate blocks for its not-null bits, its data and its
                // offsets, and gHeap got them from malloc, so each is freed here.
                if (col.attr.nullable) {
                    free(out.notNull.data);
                }
                if (out.type == CMV_SRC_COL_BITS) {
                    free(out.bitPtr.data);
                } else if (out.type == CVM_SRC_COL_FIXED_LEN) {
                    free(out.fixBytePtr);
                } else {
                    free(out.varBytesPtr.data);
                    free(out.varBytesPtr.offset);
                }
            }
        } else if (op == 6 && !rows.empty()) {
            // Keeps at least one row, so after the first accepted row the model is never empty
            // again.
            CodUint32 keep = 1 + rng() % (CodUint32)rows.size();
            ASSERT_EQ(vmColumnSetTruncate(&set, keep), 0) << what << ": " << codGetErrorMsg();
            rows.resize(keep);
            ASSERT_EQ(set.rowNum, keep) << what;
        } else {
            // The pin state carries over into later steps, so writes, reads and truncations run
            // against pinned and unpinned sets alike.
            switch (rng() % 3) {
                case 0: {
                    CodUint64 swapped = 0;
                    ASSERT_EQ(vmColumnSetEvict(&set, &swapped), 0) << what;
                    break;
                }
                case 1:
                    vmColumnSetPin(&set);
                    break;
                default:
                    vmColumnSetUnpin(&set);
                    break;
            }
        }
    }
    // The run did grow the variable slices and move slices to disk and back.
    EXPECT_GT(mostVarSlices, 2u);
    EXPECT_GT(disk.writes, 10);
    EXPECT_GT(disk.reads, 10);
    // The set's slices belong to the allocator, so the set goes first.
    vmColumnSetRelease(&set);
    cvmReleaseAllocator(a);
    codCleanError();
}

}  // namespace
