// VM column sets: layout, appends, reads (copied and attached), growth of variable slices, truncation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cvm_doubles.h"
#include "memory/oxi_cvm_buffer.h"
#include "variant/var_defs.h"

namespace {

// Heap memory that counts what it hands out.
struct CountingMem {
    // Requested sizes in call order, so a test can check both how many blocks a read took and how
    // large they were.
    std::vector<CodUint32> sizes;
    int frees = 0;
    CodMemAllocator allocator{this, &CountingMem::alloc, &CountingMem::release};
    static CodResult alloc(CodPointer ctx, CodUint32 size, CodPointer* out)
    {
        static_cast<CountingMem*>(ctx)->sizes.push_back(size);
        *out = malloc(size);
        return 0;
    }
    static void release(CodPointer ctx, CodPointer p)
    {
        static_cast<CountingMem*>(ctx)->frees++;
        free(p);
    }
};

// A bump stack for attaching.
struct BumpStack {
    // 64 KiB in 64-bit words, which makes the start of the buffer suitably aligned for the columns
    // placed in it.
    std::vector<CodUint64> buf = std::vector<CodUint64>(8192);
    // Bytes taken so far. Tests read it directly: 0 means an attach copied nothing, and an
    // unchanged value after a failure means the stack was given back.
    CodUint32 used = 0;
    CodStackAllocator alloc{this, &BumpStack::take, nullptr, &BumpStack::save, &BumpStack::restore};
    static CodResult take(CodPointer ctx, CodUint32 size, CodChar** out)
    {
        auto* s = static_cast<BumpStack*>(ctx);
        *out = (CodChar*)s->buf.data() + s->used;
        // Rounds up to 8 so the next block starts aligned; a request of 33 bytes moves the offset
        // by 40.
        s->used += (size + 7) & ~7u;
        return 0;
    }
    static CodUint32 save(CodPointer ctx) { return static_cast<BumpStack*>(ctx)->used; }
    static void restore(CodPointer ctx, CodUint32 mark) { static_cast<BumpStack*>(ctx)->used = mark; }
};

// Gives each test its own allocator over fake heap, quota and disk, plus one column set. A test
// lays out the set first, through makeSet or by filling attrs, metaMem and meta itself, and then
// writes and reads through the helpers.
class CvmBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 2816 + 4096 + 264 = 7176 bytes, built from the same 64 and 4096 that go into the
        // configuration below; change them together.
        CodUint64 charge = 64 * 44 + 4096 + 264;
        // Leaves 16 MiB beyond that charge, enough that the small sets here are not evicted unless
        // a test asks for it.
        quota = std::make_unique<FakeQuota>(charge + (1u << 24), 4096);
        CVMAllocatorConfig cfg{"sets", 64, 4096, COD_FALSE, COD_FALSE};
        ASSERT_EQ(cvmInitAllocator(&heap.allocator, &quota->quotator, disk.source(), &cfg, &a), 0);
    }
    void TearDown() override
    {
        // The set is released before the allocator its slices came from. Tests that have already
        // released it come through here again, so a second release has to be harmless.
        vmColumnSetRelease(&set);
        cvmReleaseAllocator(a);
        codCleanError();
    }
    // One row of a set whose only column is variable-length.
    void putValue(const std::string& v)
    {
        CodUint16 len = (CodUint16)v.size();
        CodUint8* p = (CodUint8*)v.data();
        VMColumn c{};
        c.type = CVM_SRC_COL_DYN_VARLEN;
        // The column points at the two locals as arrays of one element, so the set must have
        // copied the bytes by the time the write returns.
        c.dynBytesPtr = {&len, &p};
        CodUint32 w = 0;
        ASSERT_EQ(vmColumnSetWriteColumns(&set, &c, 1, &w), 0);
        ASSERT_EQ(w, 1u);
    }
    // nullable INTEGER, BOOL, VARCHAR
    void makeSet(CodUint32 rows)
    {
        attrs = {columnAttr(DTYPE_INTEGER, 4, true), columnAttr(DTYPE_BOOL, 1, false), columnAttr(DTYPE_VARCHAR, 100, false)};
        // assign can move the storage, so meta has to be derived again after it, as the next line
        // does.
        metaMem.assign(VM_COLUMN_SET_META_SIZE(3) / 8 + 1, 0);
        meta = reinterpret_cast<VMColumnSetMeta*>(metaMem.data());
        vmColumnSetInitMeta(attrs.data(), 3, rows, meta);
        ASSERT_EQ(vmColumnSetInit(a, 1, meta, &set), 0);
    }
    // Appends rows with ints first.., bools alternating, strings "v<row>".
    CodUint32 append(CodUint32 first, CodUint32 n, const CodUint32* notNull = nullptr)
    {
        std::vector<CodInt32> ints(n);
        // One bit per row rounded up to whole words, plus a spare word so the array is not empty
        // when n is 0.
        std::vector<CodUint32> bools((n + 31) / 32 + 1, 0);
        std::string bytes;
        std::vector<CodUint32> offsets{0};
        for (CodUint32 i = 0; i < n; i++) {
            ints[i] = (CodInt32)(first + i);
            // The bit follows the row number in the set, not the position in the batch: with first
            // = 3, i = 0 gives row 3 and sets bit 0.
            if ((first + i) % 2) {
                bools[i / 32] |= 1u << (i % 32);
            }
            bytes += "v" + std::to_string(first + i);
            offsets.push_back((CodUint32)bytes.size());
        }
        VMColumn cols[3] = {};
        cols[0].type = CVM_SRC_COL_FIXED_LEN;
        cols[0].fixBytePtr = (CodUint8*)ints.data();
        // Bit 0 stands for the first row of this batch. A null pointer means each row has a value;
        // the cast drops const because the field is not const.
        cols[0].notNull = {(CodUint32*)notNull, 0};
        cols[1].type = CMV_SRC_COL_BITS;
        cols[1].bitPtr = {bools.data(), 0};
        cols[2].type = CVM_SRC_COL_VARLEN;
        cols[2].varBytesPtr = {(CodUint8*)bytes.data(), offsets.data(), (CodUint32)bytes.size()};
        CodUint32 written = 0;
        EXPECT_EQ(vmColumnSetWriteColumns(&set, cols, n, &written), 0);
        // May be less than n when the set reaches its row limit, so callers compare it with the
        // count they expect.
        return written;
    }
    std::vector<std::string> readStrings(CodUint32 begin, CodUint32 end)
    {
        // The result owns two malloc blocks, the bytes and the offsets. Offsets are used relative
        // to the returned bytes, and the strings are copied out before both blocks are freed.
        VMColumn out{};
        // The variable-length column is the last one.
        EXPECT_EQ(vmColumnSetReadColumn(&set, meta->columnNum - 1, &mem.allocator, begin, end, &out), 0)
            << codGetErrorMsg();
        std::vector<std::string> v;
        for (CodUint32 r = 0; r < end - begin; r++) {
            v.emplace_back((char*)out.varBytesPtr.data + out.varBytesPtr.offset[r],
                           out.varBytesPtr.offset[r + 1] - out.varBytesPtr.offset[r]);
        }
        free(out.varBytesPtr.data);
        free(out.varBytesPtr.offset);
        return v;
    }

    FakeHeap heap;
    FakeDisk disk;
    CountingMem mem;
    // Created in SetUp because its limit is worked out there.
    std::unique_ptr<FakeQuota> quota;
    CVMAllocator* a = nullptr;
    std::vector<ColumnAttr> attrs;
    // Backing storage for meta; it has to stay in place as long as meta is used.
    std::vector<CodUint64> metaMem;
    VMColumnSetMeta* meta = nullptr;
    VMColumnSet set{};
};

TEST(CvmBufferLayout, KindsOfDataTypes)
{
    struct {
        CodUint8 type;
        VMColType kind;
    } cases[] = {{DTYPE_VARCHAR, CVM_BUF_VARLEN}, {DTYPE_NVARCHAR, CVM_BUF_VARLEN}, {DTYPE_RAW, CVM_BUF_VARLEN},
                 {DTYPE_BOOL, CVM_BUF_BIT},       {DTYPE_BIT, CVM_BUF_BIT},           {DTYPE_CLOB, CVM_BUF_VARLEN},
                 {DTYPE_BLOB, CVM_BUF_VARLEN},    {DTYPE_INTEGER, CVM_BUF_FIXED_LEN}, {DTYPE_BIGINT, CVM_BUF_FIXED_LEN},
                 {42, CVM_BUF_FIXED_LEN},         {200, CVM_BUF_FIXED_LEN}};
    for (auto& c : cases) {
        // The cast makes a failure print the type as a number; an 8-bit value would be streamed as
        // a character.
        EXPECT_EQ(cvmBufColTypeFromDataType(c.type), c.kind) << (int)c.type;
    }
}

TEST_F(CvmBufferTest, LayoutOfThreeColumnsFor1000Rows)
{
    makeSet(1000);
    // 1000 not-null bits take 32 words, or 128 bytes, and the integers 4000, so the next column
    // starts at 4128. The BOOL column has no not-null bits and takes 128 bytes, giving 4256. The
    // VARCHAR column adds 1000 items of 8 bytes, which ends the buffer at 12256.
    EXPECT_EQ(meta->columnMeta[0].offset, 0u);
    EXPECT_EQ(meta->columnMeta[1].offset, 4128u);
    EXPECT_EQ(meta->columnMeta[2].offset, 4256u);
    EXPECT_EQ(meta->bufferSize, 12256u);
    EXPECT_EQ(meta->varColNum, 1u);
    EXPECT_EQ(meta->columnMeta[2].valueSize, 8u);
    EXPECT_EQ(meta->columnMeta[2].maxSize, 100u);
    // Bit 0 of the flag says the column is nullable; the column kind sits above it.
    EXPECT_EQ(meta->columnMeta[0].flag, 1u | (CVM_BUF_FIXED_LEN << 1));
    EXPECT_EQ(cvmBufGetDataOffset(meta, 0), 128u);
    EXPECT_EQ(vmColumnSetCalMaxRow(attrs.data(), 3), 165191040u);
    EXPECT_EQ(set.curVarSliceId, 0u);
    // The first variable slice gets 8 bytes per row, here 1000 * 8. The later tests choose their
    // row limits to get slices of 16 or 32 bytes from this.
    EXPECT_EQ(set.curVarSliceCapacity, 8000u);
}

TEST_F(CvmBufferTest, AppendsStopAtMaxRowNumAndReadBack)
{
    makeSet(256);
    ASSERT_EQ(append(0, 100), 100u);
    // 100 rows are stored and the limit is 256, so just 156 of the 300 are accepted.
    EXPECT_EQ(append(100, 300), 156u);
    EXPECT_EQ(set.rowNum, 256u);
    VMColumn ints{};
    // Rows 90 to 109 lie on both sides of row 100, where the second append began.
    ASSERT_EQ(vmColumnSetReadColumn(&set, 0, &mem.allocator, 90, 110, &ints), 0);
    EXPECT_EQ(ints.type, CVM_SRC_COL_FIXED_LEN);
    for (int r = 0; r < 20; r++) {
        EXPECT_EQ(((CodInt32*)ints.fixBytePtr)[r], 90 + r);
    }
    // Written without a not-null pointer: every row has a value.
    ASSERT_NE(ints.notNull.data, nullptr);
    EXPECT_EQ(bitPtrPopCount(ints.notNull, 20), 20u);
    free(ints.fixBytePtr);
    free(ints.notNull.data);
    VMColumn bits{};
    // These 45 bits cross the word boundaries at 96 and 128, and the second append started in the
    // middle of a word, at bit 100.
    ASSERT_EQ(vmColumnSetReadColumn(&set, 1, &mem.allocator, 95, 140, &bits), 0);
    for (CodUint32 r = 0; r < 45; r++) {
        EXPECT_EQ(bitPtrGetBitVal(bits.bitPtr, r), (95 + r) % 2 == 1) << r;
    }
    EXPECT_EQ(bits.notNull.data, nullptr);
    free(bits.bitPtr.data);
    auto s = readStrings(98, 103);
    EXPECT_EQ(s, (std::vector<std::string>{"v98", "v99", "v100", "v101", "v102"}));
}

TEST_F(CvmBufferTest, NotNullBitsAreWrittenAtTheRowPosition)
{
    makeSet(256);
    CodUint32 none[2] = {0, 0};
    ASSERT_EQ(append(0, 3), 3u);
    CodUint32 some[1] = {0x5};  // rows 3 and 5 have values
    // The source bits start at 0 while the rows start at 3, so the bits have to be shifted into
    // place without disturbing those of rows 0 to 2.
    ASSERT_EQ(append(3, 4, some), 4u);
    ASSERT_EQ(append(7, 2, none), 2u);
    VMColumn ints{};
    ASSERT_EQ(vmColumnSetReadColumn(&set, 0, &mem.allocator, 0, 9, &ints), 0);
    // Rows 0 to 2 came without a not-null source, 3 to 6 follow the pattern 0x5, and 7 and 8 are
    // null.
    const bool want[9] = {true, true, true, true, false, true, false, false, false};
    for (int r = 0; r < 9; r++) {
        EXPECT_EQ(bitPtrGetBitVal(ints.notNull, r), want[r]) << r;
    }
    free(ints.fixBytePtr);
    free(ints.notNull.data);
}

TEST_F(CvmBufferTest, ReadingRowsFiveToNineOfABitColumnCopiesOneWord)
{
    makeSet(256);
    ASSERT_EQ(append(0, 64), 64u);
    mem.sizes.clear();
    VMColumn bits{};
    ASSERT_EQ(vmColumnSetReadColumn(&set, 1, &mem.allocator, 5, 10, &bits), 0);
    // Bits 5 to 9 lie in the first word, so one 4-byte block is enough. The column is not
    // nullable, so there is no second block for not-null bits.
    EXPECT_EQ(mem.sizes, std::vector<CodUint32>{4});
    // The word is copied as it is and the start row goes into the offset, instead of shifting the
    // bits down.
    EXPECT_EQ(bits.bitPtr.offset, 5u);
    for (CodUint32 r = 0; r < 5; r++) {
        EXPECT_EQ(bitPtrGetBitVal(bits.bitPtr, r), (5 + r) % 2 == 1);
    }
    free(bits.bitPtr.data);
}

TEST_F(CvmBufferTest, BackToBackValuesAreReadWithOneRead)
{
    makeSet(256);
    ASSERT_EQ(append(0, 50), 50u);
    CodUint64 swapped = 0;
    ASSERT_EQ(vmColumnSetEvict(&set, &swapped), 0);
    EXPECT_GT(swapped, 0u);
    EXPECT_EQ(vmColumnSetGetMemSize(&set), 0u);
    // Reset after the eviction so the count covers just the read that follows.
    disk.reads = 0;
    auto s = readStrings(10, 40);
    EXPECT_EQ(s.front(), "v10");
    EXPECT_EQ(s.back(), "v39");
    // The 30 values take 3 bytes each and lie next to each other, so 90 bytes come in at once; one
    // read per value would make 31 with the items.
    EXPECT_EQ(disk.reads, 2);  // the items, then the bytes
}

TEST_F(CvmBufferTest, FullVarSliceGivesWayToOneOfTwiceTheCapacity)
{
    attrs = {columnAttr(DTYPE_VARCHAR, 100, false)};
    metaMem.assign(VM_COLUMN_SET_META_SIZE(1) / 8 + 1, 0);
    meta = reinterpret_cast<VMColumnSetMeta*>(metaMem.data());
    vmColumnSetInitMeta(attrs.data(), 1, 2, meta);  // first var slice: 16 bytes
    ASSERT_EQ(vmColumnSetInit(a, 1, meta, &set), 0);
    putValue("0123456789");
    // The first value leaves 6 of 16 bytes, too few for 10. A value is not split between slices,
    // so those 6 stay unused and the new slice starts with this one.
    putValue("abcdefghij");  // does not fit 16: a 32-byte slice
    EXPECT_EQ(set.curVarSliceId, 1u);
    EXPECT_EQ(set.curVarSliceCapacity, 32u);
    EXPECT_EQ(set.curVarSliceUsed, 10u);
    // A slice that has been replaced moves to the low-priority list, while the one being filled
    // stays on the medium list.
    EXPECT_EQ(cvmGetListId(set.varValues[0]), (CodUint32)CVM_LIST_PRIORITY_LOW);
    EXPECT_EQ(cvmGetListId(set.varValues[1]), (CodUint32)CVM_LIST_PRIORITY_MEDIUM);
    // The two rows lie in different slices and still have to come back as one run of bytes.
    auto s = readStrings(0, 2);
    EXPECT_EQ(s, (std::vector<std::string>{"0123456789", "abcdefghij"}));
}

// A set pinned while it grows keeps its new variable slices from eviction too (another thread
// evicting them would free them under the owner's copies); an unpinned set's new slices can go.
TEST_F(CvmBufferTest, NewVarSlicesOfAPinnedSetArePinned)
{
    attrs = {columnAttr(DTYPE_VARCHAR, 100, false)};
    metaMem.assign(VM_COLUMN_SET_META_SIZE(1) / 8 + 1, 0);
    meta = reinterpret_cast<VMColumnSetMeta*>(metaMem.data());
    vmColumnSetInitMeta(attrs.data(), 1, 4, meta);  // var slices of 32, 64 and 128 bytes
    for (bool pinned : {true, false}) {
        SCOPED_TRACE(pinned);
        ASSERT_EQ(vmColumnSetInit(a, 1, meta, &set), 0);
        if (pinned) {
            vmColumnSetPin(&set);
        }
        // 40 bytes do not fit the first slice of 32. The first value goes to the 64-byte slice,
        // the second finds 24 bytes left there and opens the one of 128, and the third fits beside
        // it, so the current id ends at 2.
        std::string v(40, pinned ? 'p' : 'u');
        for (int i = 0; i < 3; i++) {
            putValue(v);
        }
        ASSERT_EQ(set.curVarSliceId, 2u);
        // Another allocation's eviction reaches every list.
        CodBool evicted = COD_FALSE;
        // Asks for 17 MiB, more than the 16 MiB the quota leaves beyond the allocator's charge, so
        // eviction cannot stop early with enough freed.
        ASSERT_EQ(cvmEvictQuota(a, (1u << 24) + (1u << 20), &evicted), 0);
        for (CodUint32 id = 0; id <= set.curVarSliceId; id++) {
            EXPECT_EQ(cvmInMemory(set.varValues[id]), pinned ? COD_TRUE : COD_FALSE) << "slice " << id;
        }
        // The values must read the same whether the slices stayed in memory or went to disk.
        EXPECT_EQ(readStrings(0, 3), std::vector<std::string>(3, v));
        vmColumnSetUnpin(&set);
        ASSERT_EQ(cvmEvictQuota(a, (1u << 24) + (1u << 20), &evicted), 0);
        for (CodUint32 id = 0; id <= set.curVarSliceId; id++) {
            EXPECT_FALSE(cvmInMemory(set.varValues[id])) << "slice " << id;
        }
        // The next pass initializes the same set again, so this pass has to hand back its slices
        // first.
        vmColumnSetRelease(&set);
    }
}

TEST_F(CvmBufferTest, ASeventeenthVarSliceIsRefused)
{
    attrs = {columnAttr(DTYPE_VARCHAR, 100, false)};
    metaMem.assign(VM_COLUMN_SET_META_SIZE(1) / 8 + 1, 0);
    meta = reinterpret_cast<VMColumnSetMeta*>(metaMem.data());
    vmColumnSetInitMeta(attrs.data(), 1, 2, meta);
    ASSERT_EQ(vmColumnSetInit(a, 1, meta, &set), 0);
    // The set as it stands once its sixteenth slice is being filled.
    set.varValues[15] = set.varValues[0];
    // The slice now sits in slot 15 alone; leaving it in slot 0 as well would have it released
    // twice at teardown.
    set.varValues[0] = nullptr;
    set.curVarSliceId = 15;
    // One byte more than the 16-byte slice holds, so the write needs another slice after id 15.
    std::string v(17, 'x');
    CodUint16 len = 17;
    CodUint8* p = (CodUint8*)v.data();
    VMColumn c{};
    c.type = CVM_SRC_COL_DYN_VARLEN;
    c.dynBytesPtr = {&len, &p};
    CodUint32 w = 0;
    // Counted before the write, so the last check can show that the refused write left no extra
    // slice on the list.
    CodUint32 used = a->lists[CVM_LIST_PRIORITY_MEDIUM].nodeCnt;
    EXPECT_NE(vmColumnSetWriteColumns(&set, &c, 1, &w), 0);
    EXPECT_STREQ(codGetErrorMsg(), "internal error: cvm column set needs more than 16 var slices");
    EXPECT_EQ(set.curVarSliceId, 15u);
    EXPECT_EQ(set.rowNum, 0u);
    EXPECT_EQ(a->lists[CVM_LIST_PRIORITY_MEDIUM].nodeCnt, used);
}

TEST_F(CvmBufferTest, TruncationIntoSliceZeroFreesTheLaterSlices)
{
    attrs = {columnAttr(DTYPE_VARCHAR, 100, false)};
    metaMem.assign(VM_COLUMN_SET_META_SIZE(1) / 8 + 1, 0);
    meta = reinterpret_cast<VMColumnSetMeta*>(metaMem.data());
    vmColumnSetInitMeta(attrs.data(), 1, 4, meta);  // 32-byte first slice
    ASSERT_EQ(vmColumnSetInit(a, 1, meta, &set), 0);
    std::string bytes = "aaaaaaaaaabbbbbbbbbbccccccccccdddddddddd";
    CodUint32 offs[5] = {0, 10, 20, 30, 40};
    VMColumn c{};
    c.type = CVM_SRC_COL_VARLEN;
    c.varBytesPtr = {(CodUint8*)bytes.data(), offs, 40};
    CodUint32 w = 0;
    ASSERT_EQ(vmColumnSetWriteColumns(&set, &c, 4, &w), 0);
    // The first three values fill 30 of 32 bytes, so the fourth opened slice 1 within a single
    // write.
    ASSERT_EQ(set.curVarSliceId, 1u);
    CodUint32 medium = a->lists[CVM_LIST_PRIORITY_MEDIUM].nodeCnt;
    ASSERT_EQ(vmColumnSetTruncate(&set, 2), 0);
    EXPECT_EQ(set.rowNum, 2u);
    EXPECT_EQ(set.curVarSliceId, 0u);
    // Row 1 ends at byte 20 of slice 0, so filling resumes there and the bytes of the dropped row
    // 2 are overwritten.
    EXPECT_EQ(set.curVarSliceUsed, 20u);
    EXPECT_EQ(set.curVarSliceCapacity, 32u);
    // Slice 1 is gone, and slice 0 is not put back on the medium list when it becomes current
    // again, or the count would be unchanged.
    EXPECT_EQ(a->lists[CVM_LIST_PRIORITY_MEDIUM].nodeCnt, medium - 1);
    std::string more = "zz";
    CodUint32 offs2[2] = {0, 2};
    c.varBytesPtr = {(CodUint8*)more.data(), offs2, 2};
    ASSERT_EQ(vmColumnSetWriteColumns(&set, &c, 1, &w), 0);
    EXPECT_EQ(set.curVarSliceUsed, 22u);
    auto s = readStrings(0, 3);
    EXPECT_EQ(s, (std::vector<std::string>{"aaaaaaaaaa", "bbbbbbbbbb", "zz"}));
}

// Truncation only cuts back: a count at or above the rows stored changes nothing (rows that were
// never written do not appear), and a value longer than an item's 16-bit length is refused
// rather than stored cut short.
TEST_F(CvmBufferTest, TruncationNeverAddsRowsAndOverlongValuesAreRefused)
{
    makeSet(256);
    ASSERT_EQ(append(0, 10), 10u);
    CodUint32 used = set.curVarSliceUsed;
    // The exact row count, one above it, and the set's row limit.
    for (CodUint32 rows : {10u, 11u, 256u}) {
        ASSERT_EQ(vmColumnSetTruncate(&set, rows), 0) << rows;
        EXPECT_EQ(set.rowNum, 10u) << rows;
        EXPECT_EQ(set.curVarSliceUsed, used) << rows;
    }
    // One byte past what 16 bits can express; cut down to them, 65536 would become a length of 0.
    std::string big(65536, 'q');
    CodUint32 offs[2] = {0, 65536};
    VMColumn cols[3] = {};
    CodInt32 one = 1;
    CodUint32 oneBit = 1;
    cols[0].type = CVM_SRC_COL_FIXED_LEN;
    cols[0].fixBytePtr = (CodUint8*)&one;
    cols[1].type = CMV_SRC_COL_BITS;
    cols[1].bitPtr = {&oneBit, 0};
    cols[2].type = CVM_SRC_COL_VARLEN;
    cols[2].varBytesPtr = {(CodUint8*)big.data(), offs, 65536};
    CodUint32 w = 0;
    EXPECT_NE(vmColumnSetWriteColumns(&set, cols, 1, &w), 0);
    EXPECT_STREQ(codGetErrorMsg(), "internal error: cvm column set value longer than 65535 bytes");
    // The integer and the bit before it are valid, but the row count must not move when a later
    // column is refused, so no partly written row shows up.
    EXPECT_EQ(set.rowNum, 10u);
    EXPECT_EQ(set.curVarSliceUsed, used);
}

TEST_F(CvmBufferTest, AttachIsInPlaceWhenResidentAndACopyOtherwise)
{
    makeSet(256);
    ASSERT_EQ(append(0, 40), 40u);
    BumpStack stack;
    // An attached range may point straight into the slice, so the set stays pinned while those
    // pointers are in use.
    vmColumnSetPin(&set);
    VMColumn ints{};
    ASSERT_EQ(vmColumnSetAttachColumn(&set, 0, &stack.alloc, 8, 16, &ints), 0);
    CodUint8* base = (CodUint8*)cvmTryGetMemPtr(set.fixedValues);
    // 256 rows need 256 not-null bits, or 32 bytes; row 8 then lies 8 * 4 bytes further, at byte
    // 64.
    EXPECT_EQ(ints.fixBytePtr, base + 32 + 8 * 4);  // after the 32-byte not-null bitmap
    EXPECT_EQ(ints.notNull.data, (CodUint32*)base);
    // The bitmap pointer stays at its start and the row goes into the offset, since row 8 need not
    // fall on a word boundary.
    EXPECT_EQ(ints.notNull.offset, 8u);
    EXPECT_EQ(stack.used, 0u);
    CodUint64 swapped = 0;
    ASSERT_EQ(vmColumnSetEvict(&set, &swapped), 0);
    EXPECT_EQ(swapped, 0u);  // pinned: nothing goes
    vmColumnSetUnpin(&set);
    ASSERT_EQ(vmColumnSetEvict(&set, &swapped), 0);
    ASSERT_FALSE(cvmInMemory(set.fixedValues));
    // The slice is on disk now, so this attach has to take stack memory and read into it.
    ASSERT_EQ(vmColumnSetAttachColumn(&set, 0, &stack.alloc, 8, 16, &ints), 0);
    EXPECT_GT(stack.used, 0u);
    for (int r = 0; r < 8; r++) {
        EXPECT_EQ(((CodInt32*)ints.fixBytePtr)[r], 8 + r);
    }
    // A failed read gives the stack back to its mark.
    CodUint32 mark = stack.used;
    // Makes the disk read fail after the attach has begun, while the slice is still out of memory.
    disk.failRead = 1;
    EXPECT_NE(vmColumnSetAttachColumn(&set, 0, &stack.alloc, 8, 16, &ints), 0);
    EXPECT_EQ(stack.used, mark);
}

// A range past the rows stored would hand out rows never written, other columns' bytes or memory
// past the fixed slice: it is refused before anything is taken or read.
TEST_F(CvmBufferTest, RangesOutsideTheStoredRowsAreRefused)
{
    makeSet(256);
    ASSERT_EQ(append(0, 100), 100u);
    // Covers an end one past the last row, a start at the row count, an empty range beyond it, a
    // reversed range, and 0 to 256, which fits the row limit but not the 100 rows stored. The
    // largest end would overflow a size computed from it.
    struct {
        CodUint32 begin, end;
    } ranges[] = {{90, 101}, {100, 101}, {101, 101}, {50, 40}, {0, 256}, {200, 300}, {0, 0xFFFFFFFFu}};
    BumpStack stack;
    for (auto& r : ranges) {
        // The three columns are fixed-length, bits and variable-length, so the check has to hold
        // for each kind of read.
        for (CodUint32 c = 0; c < 3; c++) {
            SCOPED_TRACE(std::to_string(r.begin) + ".." + std::to_string(r.end) + " column " + std::to_string(c));
            VMColumn out{};
            EXPECT_NE(vmColumnSetReadColumn(&set, c, &mem.allocator, r.begin, r.end, &out), 0);
            EXPECT_STREQ(codGetErrorMsg(), "internal error: cvm column rows out of range");
            // Clears the message so that the next check cannot pass on an old one.
            codCleanError();
            EXPECT_NE(vmColumnSetAttachColumn(&set, c, &stack.alloc, r.begin, r.end, &out), 0);
            codCleanError();
        }
    }
    // Checked before the last read, which takes blocks from the same allocator.
    EXPECT_TRUE(mem.sizes.empty());
    EXPECT_EQ(stack.used, 0u);
    // A range ending exactly at the row count is still accepted.
    EXPECT_EQ(readStrings(95, 100), (std::vector<std::string>{"v95", "v96", "v97", "v98", "v99"}));
}

TEST_F(CvmBufferTest, UnknownSourceKindIsRefused)
{
    makeSet(16);
    VMColumn cols[3] = {};
    // A value outside the source kinds used elsewhere here; it must be refused without counting a
    // row.
    cols[0].type = (VMColSrcType)7;
    CodUint32 w = 0;
    EXPECT_NE(vmColumnSetWriteColumns(&set, cols, 1, &w), 0);
    EXPECT_EQ(set.rowNum, 0u);
}

}  // namespace
