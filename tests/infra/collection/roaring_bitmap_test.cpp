// The row-id bitmap: stored forms checked against bytes written out from the layout, reads of
// ranges, pending rows, and refusal of damaged forms.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "collection/oxi_roaring_bitmap.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"

namespace {

/* The process heap. */
CodMemAllocator gHeap = {nullptr, codSysAllocCb, codSysFreeCb};

using Bytes = std::vector<CodUint8>;

void put32(Bytes& b, CodUint32 v)
{
    for (int i = 0; i < 4; i++) {
        b.push_back((CodUint8)(v >> (8 * i)));
    }
}

// A form from its parts: head fields, then per chunk {type, offset, size, count}, then data.
struct Chunk {
    CodUint32 type, offset, size, count;
};
Bytes form(CodUint32 chunkNum, CodUint32 vpc, CodUint32 valueCount, CodUint32 deleteCount, CodUint32 flag,
           const std::vector<Chunk>& chunks, const Bytes& data)
{
    Bytes b;
    put32(b, 0);
    put32(b, chunkNum);
    put32(b, vpc);
    put32(b, valueCount);
    put32(b, deleteCount);
    put32(b, flag);
    b.resize(40, 0);
    for (const Chunk& c : chunks) {
        put32(b, c.type);
        put32(b, c.offset);
        put32(b, c.size);
        put32(b, c.count);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

class RbmTest : public ::testing::Test {
protected:
    void make(bool base) { ASSERT_EQ(rbmCreate(&gHeap, base ? COD_TRUE : COD_FALSE, &rbm), 0); }
    void TearDown() override
    {
        rbmDestroy(rbm);
        codCleanError();
    }
    Bytes save()
    {
        CodBytes out{};
        EXPECT_EQ(rbmSave(rbm, &out), 0);
        return Bytes(out.data, out.data + out.size);
    }
    // Loads bytes kept by the test (the form is used in place).
    void load(const Bytes& b)
    {
        kept = b;
        CodBytes in{kept.data(), (CodUint32)kept.size(), 0};
        ASSERT_EQ(rbmLoad(rbm, 0, 0, &in), 0) << codGetErrorMsg();
    }
    void mark(std::vector<CodUint32> rows) { ASSERT_EQ(rbmSetRows(rbm, rows.data(), (CodUint32)rows.size()), 0); }
    std::vector<bool> range(CodUint32 offset, CodUint32 count)
    {
        std::vector<CodUint32> words(count / 32 + 2, 0xA5A5A5A5u);
        rbmGetRange(rbm, offset, count, BitPtr{words.data(), 3});
        std::vector<bool> v;
        BitPtr p{words.data(), 3};
        for (CodUint32 i = 0; i < count; i++) {
            v.push_back(bitPtrGetBitVal(p, i));
        }
        // Bits around the run are the caller's and stay.
        EXPECT_EQ(words[0] & 7u, 0x5u);
        return v;
    }

    RoaringBitmap* rbm = nullptr;
    Bytes kept;
};

TEST_F(RbmTest, EmptyFormOf1000RowsIn128RowChunks)
{
    make(false);
    ASSERT_EQ(rbmLoad(rbm, 1000, 100, nullptr), 0);
    Bytes want = form(8, 128, 1000, 0, 0, std::vector<Chunk>(8, Chunk{0, 0, 0, 0}), {});
    EXPECT_EQ(want.size(), 168u);
    EXPECT_EQ(save(), want);
    CodUint32 total = 0, changed = 1;
    rbmGetRowCount(rbm, &total, &changed);
    EXPECT_EQ(total, 1000u);
    EXPECT_EQ(changed, 0u);
}

TEST_F(RbmTest, MarksSavedAsPositionsAndRuns)
{
    make(false);
    ASSERT_EQ(rbmLoad(rbm, 1000, 100, nullptr), 0);
    mark({5, 6, 7, 200});
    EXPECT_TRUE(rbmIsDirty(rbm));
    EXPECT_FALSE(rbmGetValue(rbm, 5));  // pending rows are not visible
    std::vector<Chunk> chunks(8, Chunk{0, 6, 0, 0});
    chunks[0] = {0, 0, 4, 3};
    chunks[1] = {0, 4, 2, 1};
    Bytes want = form(8, 128, 1000, 4, 0, chunks, {0x05, 0x00, 0x02, 0x80, 0x48, 0x00});
    Bytes got = save();
    EXPECT_EQ(got.size(), 174u);
    EXPECT_EQ(got, want);
    EXPECT_EQ(save(), got);  // saving again gives the same bytes
    load(got);
    EXPECT_FALSE(rbmIsDirty(rbm));
    auto v = range(0, 1000);
    for (CodUint32 r = 0; r < 1000; r++) {
        EXPECT_EQ(v[r], r == 5 || r == 6 || r == 7 || r == 200) << r;
    }
    CodUint32 changed = 0;
    rbmGetRowCount(rbm, nullptr, &changed);
    EXPECT_EQ(changed, 4u);
}

TEST_F(RbmTest, DefaultTrueReadsMarkedRowsAsZero)
{
    make(true);
    ASSERT_EQ(rbmLoad(rbm, 1000, 128, nullptr), 0);
    mark({5, 6, 7, 200});
    Bytes got = save();
    EXPECT_EQ(got[20], 1u);  // flag bit 0
    load(got);
    auto v = range(0, 1000);
    for (CodUint32 r = 0; r < 1000; r++) {
        EXPECT_EQ(v[r], !(r == 5 || r == 6 || r == 7 || r == 200)) << r;
    }
}

TEST_F(RbmTest, EveryOtherPositionBecomesABitmapThatStaysOne)
{
    // A bitmap chunk holds the values themselves: with the default true the marked rows are its zeros.
    for (bool base : {false, true}) {
        SCOPED_TRACE(base ? "default true" : "default false");
        rbmDestroy(rbm);
        rbm = nullptr;
        make(base);
        CodUint32 flag = base ? 1 : 0;
        ASSERT_EQ(rbmLoad(rbm, 256, 128, nullptr), 0);
        std::vector<CodUint32> rows;
        for (CodUint32 r = 0; r < 128; r += 2) {
            rows.push_back(r);
        }
        mark(rows);
        std::vector<Chunk> chunks = {{1, 0, 16, 64}, {0, 16, 0, 0}};
        Bytes data(16, base ? 0xAA : 0x55);
        Bytes got = save();
        EXPECT_EQ(got, form(2, 128, 256, 64, flag, chunks, data));
        load(got);
        mark({1, 130});
        chunks = {{1, 0, 16, 65}, {0, 16, 2, 1}};
        data[0] = base ? 0xA8 : 0x57;
        data.push_back(2);
        data.push_back(0);
        Bytes again = save();
        EXPECT_EQ(again, form(2, 128, 256, 66, flag, chunks, data));
        load(again);
        auto v = range(0, 256);
        for (CodUint32 r = 0; r < 256; r++) {
            bool marked = (r < 128 && r % 2 == 0) || r == 1 || r == 130;
            EXPECT_EQ(v[r], marked != base) << r;
        }
    }
}

TEST_F(RbmTest, EightEntriesStayAnArrayANinthMakesABitmap)
{
    make(false);
    ASSERT_EQ(rbmLoad(rbm, 128, 128, nullptr), 0);
    mark({0, 10, 20, 30, 40, 50, 60, 70});
    Bytes got = save();
    EXPECT_EQ(got[40], 0u);  // array
    EXPECT_EQ(got.size(), 40u + 16u + 16u);
    load(got);
    mark({80, 80});  // the same row twice counts twice
    got = save();
    EXPECT_EQ(got[40], 1u);
    EXPECT_EQ(got[40 + 12], 10u);
    EXPECT_EQ(got[16], 10u);  // deleteCount
    load(got);
    mark({10});  // already marked: counted again, the bitmap unchanged
    Bytes before = got;
    got = save();
    EXPECT_EQ(got[16], 11u);
    EXPECT_EQ(got[40 + 12], 11u);
    EXPECT_TRUE(std::equal(got.begin() + 56, got.end(), before.begin() + 56));
}

TEST_F(RbmTest, RangesAcrossChunksRunsAndBitmaps)
{
    make(false);
    ASSERT_EQ(rbmLoad(rbm, 1000, 64, nullptr), 0);
    std::set<CodUint32> marked;
    std::vector<CodUint32> rows;
    for (CodUint32 r = 60; r < 200; r++) {  // a run over chunk borders
        rows.push_back(r);
    }
    for (CodUint32 r = 300; r < 364; r += 3) {  // a bitmap chunk
        rows.push_back(r);
    }
    rows.insert(rows.end(), {500, 502, 503, 999});
    marked.insert(rows.begin(), rows.end());
    mark(rows);
    load(save());
    for (CodUint32 off : {0u, 1u, 59u, 63u, 64u, 100u, 199u, 290u, 301u, 499u, 501u, 990u}) {
        for (CodUint32 count : {1u, 2u, 5u, 33u, 70u, 300u}) {
            if (off + count > 1000) {
                continue;
            }
            auto v = range(off, count);
            for (CodUint32 i = 0; i < count; i++) {
                ASSERT_EQ(v[i], marked.count(off + i) == 1) << off << "+" << i;
            }
        }
    }
    // Rows past the last chunk read as the default.
    auto past = range(1000, 100);
    EXPECT_EQ(std::count(past.begin(), past.end(), true), 0);
}

TEST_F(RbmTest, NothingLoadedReadsTheDefault)
{
    make(true);
    auto v = range(0, 77);
    EXPECT_EQ(std::count(v.begin(), v.end(), true), 77);
    EXPECT_TRUE(rbmGetValue(rbm, 123456));
    CodUint32 rows[1] = {1};
    EXPECT_NE(rbmSetRows(rbm, rows, 1), 0);
}

TEST_F(RbmTest, LoadingOrClearingDropsPendingRows)
{
    make(false);
    ASSERT_EQ(rbmLoad(rbm, 256, 128, nullptr), 0);
    for (int i = 0; i < 300; i++) {
        mark({(CodUint32)(i % 256)});  // more than one node per chunk
    }
    ASSERT_EQ(rbmLoad(rbm, 256, 128, nullptr), 0);
    EXPECT_FALSE(rbmIsDirty(rbm));
    mark({3});
    Bytes got = save();
    EXPECT_EQ(got[16], 1u);
    rbmClear(rbm);
    EXPECT_FALSE(rbmIsDirty(rbm));
    EXPECT_FALSE(rbmGetValue(rbm, 3));
    CodUint32 total = 9;
    rbmGetRowCount(rbm, &total, nullptr);
    EXPECT_EQ(total, 0u);
}

TEST_F(RbmTest, FormReadIntoTheBitmapsOwnBuffer)
{
    make(false);
    Bytes f = form(1, 64, 64, 1, 0, {{0, 0, 2, 1}}, {0x3F, 0x00});
    CodUint8* buf = nullptr;
    ASSERT_EQ(rbmGetBuffer(rbm, (CodUint32)f.size(), &buf), 0);
    memcpy(buf, f.data(), f.size());
    CodBytes in{buf, (CodUint32)f.size(), 0};
    ASSERT_EQ(rbmLoad(rbm, 0, 0, &in), 0);
    EXPECT_TRUE(rbmGetValue(rbm, 63));
    EXPECT_FALSE(rbmGetValue(rbm, 62));
}

// A fresh form lives in the bitmap's own buffer: asking for that buffer to read a form into
// unloads it (with its pending rows) instead of leaving the form in use in memory about to be
// overwritten or freed.
TEST_F(RbmTest, TakingTheOwnBufferUnloadsTheFormLivingThere)
{
    make(false);
    ASSERT_EQ(rbmLoad(rbm, 1000, 128, nullptr), 0);
    mark({7});
    CodUint8* buf = nullptr;
    ASSERT_EQ(rbmGetBuffer(rbm, 1 << 16, &buf), 0);  // larger than the fresh form: made again
    ASSERT_NE(buf, nullptr);
    EXPECT_FALSE(rbmIsDirty(rbm));
    EXPECT_FALSE(rbmGetValue(rbm, 7));
    CodUint32 total = 9;
    rbmGetRowCount(rbm, &total, nullptr);
    EXPECT_EQ(total, 0u);
    memset(buf, 0xEE, 1 << 16);
    Bytes f = form(1, 64, 64, 1, 0, {{0, 0, 2, 1}}, {0x05, 0x00});
    memcpy(buf, f.data(), f.size());
    CodBytes in{buf, (CodUint32)f.size(), 0};
    ASSERT_EQ(rbmLoad(rbm, 0, 0, &in), 0) << codGetErrorMsg();
    EXPECT_TRUE(rbmGetValue(rbm, 5));
}

// Breaches of the caller's contract that would divide by zero or write outside the pending-row
// arrays are refused with an internal error, and change nothing.
TEST_F(RbmTest, ContractBreachesAreRefused)
{
    make(false);
    CodBytes out{};
    EXPECT_NE(rbmSave(rbm, &out), 0);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR);
    for (CodUint32 vpc : {0u, RBM_MAX_VALUE_PER_CHUNK + 1}) {
        codCleanError();
        EXPECT_NE(rbmLoad(rbm, 1000, vpc, nullptr), 0) << vpc;
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR) << vpc;
    }
    codCleanError();
    ASSERT_EQ(rbmLoad(rbm, 1000, RBM_MAX_VALUE_PER_CHUNK, nullptr), 0);  // the largest chunk is accepted
    ASSERT_EQ(rbmLoad(rbm, 1000, 128, nullptr), 0);
    CodUint32 past[2] = {3, 1024};  // 8 chunks of 128 rows: row 1024 lies past the form
    EXPECT_NE(rbmSetRows(rbm, past, 2), 0);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR);
    EXPECT_STREQ(codGetErrorMsg(), "internal error: row-id bitmap row 1024 out of range");
}

TEST_F(RbmTest, DamagedFormsAreRefused)
{
    make(false);
    Bytes good = form(2, 64, 100, 2, 0, {{0, 0, 4, 2}, {1, 4, 8, 0}}, {1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    load(good);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    auto with = [&](size_t at, CodUint8 v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    Bytes cut = good;
    cut.resize(good.size() - 1);
    std::vector<Case> cases = {
        {"short head", Bytes(good.begin(), good.begin() + 39)},
        {"version", with(0, 1)},
        {"rows per chunk not a multiple of 64", with(8, 65)},
        {"rows per chunk 0", with(8, 0)},
        {"chunk count", with(4, 3)},
        {"data cut", cut},
        {"chunk type", with(40, 2)},
        {"offset outside", with(44 + 16, 200)},
        {"bitmap size", with(48 + 16, 4)},
        {"odd array size", with(48, 3)},
        {"descending entries", with(72, 5)},
        {"run first", with(73, 0x80)},
        {"run past the chunk", [&] {
             Bytes b = good;
             b[74] = 0x7F;
             b[75] = 0x80;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        codCleanError();
        Bytes b = c.bytes;
        CodBytes in{b.data(), (CodUint32)b.size(), 0};
        EXPECT_NE(rbmLoad(rbm, 0, 0, &in), 0) << c.name;
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR) << c.name;
        EXPECT_EQ(std::string(codGetErrorMsg()).rfind("internal error: data corrupted", 0), 0u) << c.name;
        // Left unloaded: reads give the default.
        EXPECT_FALSE(rbmGetValue(rbm, 0)) << c.name;
    }
}

TEST_F(RbmTest, SavedFormLoadedInPlaceThenMarkedAndSavedAgain)
{
    make(false);
    ASSERT_EQ(rbmLoad(rbm, 1000, 128, nullptr), 0);
    mark({5, 200, 400, 600, 999});
    CodBytes first{};
    ASSERT_EQ(rbmSave(rbm, &first), 0);
    // The bitmap's own output buffer becomes the form in use.
    ASSERT_EQ(rbmLoad(rbm, 0, 0, &first), 0);
    std::vector<CodUint32> many;
    for (CodUint32 r = 0; r < 1000; r += 3) {
        many.push_back(r);
    }
    mark(many);
    Bytes second = save();
    load(second);
    for (CodUint32 r = 0; r < 1000; r++) {
        ASSERT_EQ(rbmGetValue(rbm, r), r == 5 || r == 200 || r == 400 || r == 600 || r == 999 || r % 3 == 0) << r;
    }
    // The stored counts are the sum of the batches: 600 and 999, marked in both, count twice.
    CodUint32 changed = 0;
    rbmGetRowCount(rbm, nullptr, &changed);
    EXPECT_EQ(changed, 5u + 334u);
    CodUint32 chunk7Count = 0;  // rows 896..999: 999 from the first batch, 35 multiples of 3 (999 among them)
    memcpy(&chunk7Count, second.data() + 40 + 7 * 16 + 12, 4);
    EXPECT_EQ(chunk7Count, 1u + 35u);
}

TEST_F(RbmTest, RowsGivenTwiceCountTwiceInBothCounts)
{
    make(true);
    ASSERT_EQ(rbmLoad(rbm, 128, 128, nullptr), 0);
    mark({9, 9, 10});
    Bytes b = save();
    // Head deleteCount and the chunk's valueCount are the rows given; the entries list 9 and 10 once.
    Bytes want = form(1, 128, 128, 3, 1, {{0, 0, 4, 3}}, {9, 0, 0x01, 0x80});
    EXPECT_EQ(b, want);
}

TEST_F(RbmTest, PendingRowsOfAFormWithMoreChunksThanBefore)
{
    make(false);
    ASSERT_EQ(rbmLoad(rbm, 64, 64, nullptr), 0);
    mark({1});
    ASSERT_EQ(rbmLoad(rbm, 64 * 100, 64, nullptr), 0);  // 100 chunks: the pending buffer is made again
    mark({64 * 99 + 7, 3});
    load(save());
    EXPECT_TRUE(rbmGetValue(rbm, 64 * 99 + 7));
    EXPECT_TRUE(rbmGetValue(rbm, 3));
    EXPECT_FALSE(rbmGetValue(rbm, 1));
}

}  // namespace
