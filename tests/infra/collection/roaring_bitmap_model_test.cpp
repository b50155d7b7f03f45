// The row-id bitmap driven by long random runs against a plain model: a set of marked rows and,
// per chunk, the form the layout gives it. Every save is compared byte for byte with a form
// written from the model, and every read with the model's values.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "collection/oxi_roaring_bitmap.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"

namespace {

CodMemAllocator gHeap = {nullptr, codSysAllocCb, codSysFreeCb};

using Bytes = std::vector<CodUint8>;

void put16(Bytes& b, CodUint32 v)
{
    b.push_back((CodUint8)v);
    b.push_back((CodUint8)(v >> 8));
}

void put32(Bytes& b, CodUint32 v)
{
    for (int i = 0; i < 4; i++) {
        b.push_back((CodUint8)(v >> (8 * i)));
    }
}

// What the stored form should hold: the saved marks, each chunk's kind and counts.
struct Model {
    CodUint32 rows = 0;
    CodUint32 vpc = 0;
    bool base = false;
    std::set<CodUint32> marked;
    std::vector<bool> isBitmap;
    std::vector<CodUint32> chunkCount;
    CodUint32 deleteCount = 0;

    CodUint32 chunks() const { return (CodUint32)isBitmap.size(); }
    bool value(CodUint32 r) const { return marked.count(r) != 0 ? !base : base; }

    // Applies one saved batch: chunks with rows in it are re-encoded, a bitmap stays a bitmap.
    void save(const std::vector<CodUint32>& pending)
    {
        std::vector<bool> touched(chunks(), false);
        for (CodUint32 r : pending) {
            marked.insert(r);
            touched[r / vpc] = true;
            chunkCount[r / vpc]++;
            deleteCount++;
        }
        for (CodUint32 c = 0; c < chunks(); c++) {
            if (touched[c] && !isBitmap[c] && entries(c).size() > vpc / 16) {
                isBitmap[c] = true;
            }
        }
    }

    // The array entries of chunk c: a position, and a run entry when the run is longer than 1.
    std::vector<CodUint32> entries(CodUint32 c) const
    {
        std::vector<CodUint32> e;
        auto it = marked.lower_bound(c * vpc);
        while (it != marked.end() && *it < (c + 1) * vpc) {
            CodUint32 start = *it;
            CodUint32 len = 1;
            for (++it; it != marked.end() && *it == start + len && *it < (c + 1) * vpc; ++it) {
                len++;
            }
            e.push_back(start - c * vpc);
            if (len > 1) {
                e.push_back((len - 1) | 0x8000u);
            }
        }
        return e;
    }

    Bytes form() const
    {
        Bytes head;
        put32(head, 0);
        put32(head, chunks());
        put32(head, vpc);
        put32(head, rows);
        put32(head, deleteCount);
        put32(head, base ? 1 : 0);
        head.resize(40, 0);
        Bytes data;
        for (CodUint32 c = 0; c < chunks(); c++) {
            CodUint32 at = (CodUint32)data.size();
            if (isBitmap[c]) {
                for (CodUint32 byte = 0; byte < vpc / 8; byte++) {
                    CodUint8 v = 0;
                    for (CodUint32 bit = 0; bit < 8; bit++) {
                        v |= (CodUint8)((value(c * vpc + byte * 8 + bit) ? 1 : 0) << bit);
                    }
                    data.push_back(v);
                }
            } else {
                for (CodUint32 e : entries(c)) {
                    put16(data, e);
                }
            }
            put32(head, isBitmap[c] ? RBM_BITMAP : RBM_ARRAY_RANGE);
            put32(head, at);
            put32(head, (CodUint32)data.size() - at);
            put32(head, chunkCount[c]);
        }
        head.insert(head.end(), data.begin(), data.end());
        return head;
    }
};

std::vector<bool> readRange(RoaringBitmap* rbm, CodUint32 offset, CodUint32 count, CodUint32 destOffset)
{
    std::vector<CodUint32> words(count / 32 + 3, 0x5A5A5A5Au);
    std::vector<CodUint32> before = words;
    rbmGetRange(rbm, offset, count, BitPtr{words.data(), destOffset});
    std::vector<bool> v;
    BitPtr p{words.data(), destOffset};
    for (CodUint32 i = 0; i < count; i++) {
        v.push_back(bitPtrGetBitVal(p, i));
    }
    // The caller's bits on either side of the run stay.
    BitPtr w{words.data(), 0};
    BitPtr o{before.data(), 0};
    for (CodUint32 i = 0; i < words.size() * 32; i++) {
        if (i < destOffset || i >= destOffset + count) {
            EXPECT_EQ(bitPtrGetBitVal(w, i), bitPtrGetBitVal(o, i)) << "bit " << i << " outside the run";
        }
    }
    return v;
}

struct Shape {
    CodUint32 rows, vpcAsked;
    bool base;
};

// Rows near the edges that matter: chunk starts and ends, word edges, the last row.
CodUint32 pickRow(std::mt19937& rng, const Model& m)
{
    CodUint32 span = m.chunks() * m.vpc;
    switch (rng() % 4) {
        case 0: {
            CodUint32 c = rng() % m.chunks();
            CodUint32 edges[] = {0, 1, 31, 32, 63, 64, m.vpc - 1, m.vpc - 2};
            CodUint32 r = c * m.vpc + edges[rng() % 8];
            return r < span ? r : span - 1;
        }
        case 1:
            return span - 1 - rng() % 3;
        default:
            return rng() % span;
    }
}

TEST(RbmModel, RandomMarksSavesLoadsAndReads)
{
    const Shape shapes[] = {{1000, 100, false}, {1000, 100, true}, {64 * 5 + 17, 64, false}, {70000, 32768, true},
                            {5000, 1000, false}, {129, 128, true}};
    std::mt19937 rng(2024);
    for (const Shape& s : shapes) {
        SCOPED_TRACE("rows " + std::to_string(s.rows) + " vpc " + std::to_string(s.vpcAsked) +
                     (s.base ? " base true" : " base false"));
        RoaringBitmap* rbm = nullptr;
        ASSERT_EQ(rbmCreate(&gHeap, s.base ? COD_TRUE : COD_FALSE, &rbm), 0);
        ASSERT_EQ(rbmLoad(rbm, s.rows, s.vpcAsked, nullptr), 0);
        Model m;
        m.rows = s.rows;
        m.vpc = (s.vpcAsked + 63) / 64 * 64;
        m.base = s.base;
        CodUint32 chunks = (s.rows + m.vpc - 1) / m.vpc;
        m.isBitmap.assign(chunks, false);
        m.chunkCount.assign(chunks, 0);
        Bytes kept;
        std::vector<CodUint32> pending;
        for (int step = 0; step < 300; step++) {
            CodUint32 op = rng() % 10;
            if (op < 4) {
                // A batch, sometimes a dense run so that chunks turn into bitmaps, with repeats.
                std::vector<CodUint32> batch;
                CodUint32 n = 1 + rng() % 40;
                CodUint32 r = pickRow(rng, m);
                bool dense = rng() % 3 == 0;
                for (CodUint32 i = 0; i < n; i++) {
                    batch.push_back(dense ? (r + i * (1 + rng() % 2)) % (m.chunks() * m.vpc) : pickRow(rng, m));
                }
                ASSERT_EQ(rbmSetRows(rbm, batch.data(), (CodUint32)batch.size()), 0) << codGetErrorMsg();
                pending.insert(pending.end(), batch.begin(), batch.end());
                EXPECT_TRUE(rbmIsDirty(rbm));
            } else if (op < 6) {
                CodBytes out{};
                ASSERT_EQ(rbmSave(rbm, &out), 0) << codGetErrorMsg();
                Model next = m;
                next.save(pending);
                Bytes got(out.data, out.data + out.size);
                ASSERT_EQ(got, next.form()) << "step " << step;
                // Loading the result makes it the form in use; pending rows are dropped with it.
                if (rng() % 2 == 0) {
                    ASSERT_EQ(rbmLoad(rbm, 0, 0, &out), 0) << codGetErrorMsg();
                } else if (rng() % 2 == 0) {
                    CodUint8* buf = nullptr;
                    ASSERT_EQ(rbmGetBuffer(rbm, (CodUint32)got.size(), &buf), 0);
                    memcpy(buf, got.data(), got.size());
                    CodBytes in{buf, (CodUint32)got.size(), 0};
                    ASSERT_EQ(rbmLoad(rbm, 0, 0, &in), 0) << codGetErrorMsg();
                } else {
                    kept = got;
                    CodBytes in{kept.data(), (CodUint32)kept.size(), 0};
                    ASSERT_EQ(rbmLoad(rbm, 0, 0, &in), 0) << codGetErrorMsg();
                }
                m = next;
                pending.clear();
                EXPECT_FALSE(rbmIsDirty(rbm));
            } else {
                CodUint32 span = m.chunks() * m.vpc;
                CodUint32 offset = rng() % 3 == 0 ? (rng() % m.chunks()) * m.vpc + (rng() % 2) : rng() % span;
                CodUint32 count = rng() % 3 == 0 ? span - offset : rng() % (span - offset + 1);
                CodUint32 destOffset = rng() % 32;
                std::vector<bool> got = readRange(rbm, offset, count, destOffset);
                for (CodUint32 i = 0; i < count; i++) {
                    ASSERT_EQ(got[i], m.value(offset + i)) << "row " << offset + i << " step " << step;
                }
                CodUint32 r = pickRow(rng, m);
                ASSERT_EQ(rbmGetValue(rbm, r) != 0, m.value(r)) << "row " << r;
            }
            CodUint32 total = 0;
            CodUint32 changed = 0;
            rbmGetRowCount(rbm, &total, &changed);
            ASSERT_EQ(total, m.rows);
            ASSERT_EQ(changed, m.deleteCount);
        }
        rbmDestroy(rbm);
    }
}

// The largest row ids: a form of 2^32 - 1 rows in chunks of 32768 reaches the last row of its
// last chunk, and ranges that end at row 2^32 - 1 read through it.
TEST(RbmModel, LargestRowIds)
{
    RoaringBitmap* rbm = nullptr;
    ASSERT_EQ(rbmCreate(&gHeap, COD_TRUE, &rbm), 0);
    ASSERT_EQ(rbmLoad(rbm, 0xFFFFFFFFu, 32768, nullptr), 0);
    std::vector<CodUint32> rows = {0, 32767, 32768, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    ASSERT_EQ(rbmSetRows(rbm, rows.data(), (CodUint32)rows.size()), 0) << codGetErrorMsg();
    CodBytes out{};
    ASSERT_EQ(rbmSave(rbm, &out), 0);
    EXPECT_EQ(out.size, 40u + 131072u * 16 + 4 + 2 + 2 + 2 + 4);  // 0 and 32767; 32768; 2^31 - 1; 2^31; one run
    Bytes kept(out.data, out.data + out.size);
    CodBytes in{kept.data(), (CodUint32)kept.size(), 0};
    ASSERT_EQ(rbmLoad(rbm, 0, 0, &in), 0) << codGetErrorMsg();
    std::set<CodUint32> marked(rows.begin(), rows.end());
    for (CodUint32 r : rows) {
        for (CodUint32 d = 0; d < 3; d++) {
            CodUint32 at = r - d;
            EXPECT_EQ(rbmGetValue(rbm, at) != 0, marked.count(at) == 0) << at;
        }
    }
    std::vector<bool> tail = readRange(rbm, 0xFFFFFFFFu - 99, 100, 7);
    for (CodUint32 i = 0; i < 100; i++) {
        EXPECT_EQ(tail[i], marked.count(0xFFFFFFFFu - 99 + i) == 0) << i;
    }
    CodUint32 total = 0;
    CodUint32 changed = 0;
    rbmGetRowCount(rbm, &total, &changed);
    EXPECT_EQ(total, 0xFFFFFFFFu);
    EXPECT_EQ(changed, rows.size());
    rbmDestroy(rbm);
}

// Chunk data lies back to back in chunk order. A form whose chunks share their bytes names more
// data than it holds, and a save of a change into it wrote past its output; such forms, and ones
// with gaps, are refused as damaged when loaded.
TEST(RbmModel, ChunkDataNotBackToBackIsRefused)
{
    const CodUint32 vpc = 32768;
    const CodUint32 chunks = 8;
    struct Case {
        const char* name;
        CodUint32 offsetStep;  // chunk c's data at c x offsetStep
        CodUint32 dataBytes;
    } cases[] = {
        {"every chunk at the same bytes", 0, vpc / 8},
        {"a gap between chunks", vpc / 8 + 2, chunks * (vpc / 8 + 2)},
    };
    for (const Case& k : cases) {
        Bytes f;
        put32(f, 0);
        put32(f, chunks);
        put32(f, vpc);
        put32(f, chunks * vpc);
        put32(f, 0);
        put32(f, 0);
        f.resize(40, 0);
        for (CodUint32 c = 0; c < chunks; c++) {
            put32(f, RBM_BITMAP);
            put32(f, c * k.offsetStep);
            put32(f, vpc / 8);
            put32(f, 0);
        }
        f.resize(f.size() + k.dataBytes, 0);
        RoaringBitmap* rbm = nullptr;
        ASSERT_EQ(rbmCreate(&gHeap, COD_FALSE, &rbm), 0);
        CodBytes in{f.data(), (CodUint32)f.size(), 0};
        EXPECT_NE(rbmLoad(rbm, 0, 0, &in), 0) << k.name;
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR) << k.name;
        EXPECT_STREQ(codGetErrorMsg(), "internal error: data corrupted, row-id bitmap chunk data not back to back")
            << k.name;
        EXPECT_FALSE(rbmGetValue(rbm, 3)) << k.name;
        codCleanError();
        rbmDestroy(rbm);
    }
}

}  // namespace
