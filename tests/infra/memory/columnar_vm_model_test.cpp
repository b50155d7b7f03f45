// Columnar memory driven by long random runs against plain byte models, on the temporary-file
// source under a budget small enough that slices keep moving to disk and back: fixed slices
// written by bytes, bits and fills, grown, pinned, swapped; chains appended, truncated and read.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bitops/oxi_bitpointer.h"
#include "cvm_doubles.h"

namespace {

using Model = std::vector<CodUint8>;

struct Slice {
    CVMPtr ptr;
    Model bytes;
    // Whether an explicit swap-out is expected to move the slice while it is resident. Eviction
    // and swap-in leave the flag alone; pins, unpins and explicit swap-outs change it.
    bool canSwap;
};

struct Chain {
    CVMPtr ptr;
    Model bytes;
};

class CvmModel : public FileCvmTest {
protected:
    void SetUp() override { start("model", records, stackSize, budget, 256, false); }
    // Never an empty vector's null data: a copy of 0 bytes is still given a real buffer.
    Model randomBytes(CodUint32 n)
    {
        Model m(n);
        m.reserve(n + 1);
        for (auto& b : m) {
            b = (CodUint8)rng();
        }
        return m;
    }
    // Reads through the allocator, so the check is the same for a resident slice and one on disk.
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void expectSlice(const Slice& s, const char* what)
    {
        Model got(s.bytes.size());
        ASSERT_EQ(cvmRead(a, s.ptr, 0, got.data(), (CodUint32)got.size()), 0) << what << ": " << codGetErrorMsg();
        ASSERT_EQ(got, s.bytes) << what;
    }
    // Checks a chain in three ways: its length, a random part copied out, and the whole gathered
    // into one block. The part can cross segments or be empty.
    void expectChain(const Chain& c, const char* what)
    {
        CodUint32 len = 0;
        ASSERT_EQ(cvmAutoExtendPtrGetCurrOffset(a, c.ptr, &len), 0);
        ASSERT_EQ(len, c.bytes.size()) << what;
        // An empty chain has no position to draw: rng() % 0 is undefined.
        if (len == 0) {
            return;
        }
        CodUint32 begin = (CodUint32)(rng() % len);
        CodUint32 end = begin + (CodUint32)(rng() % (len - begin + 1));
        // One byte more than the range, set to 0xEE, shows a copy that runs past its end. It also
        // keeps the buffer from being empty when begin equals end.
        Model got(end - begin + 1, 0xEE);
        ASSERT_EQ(cvmCopyMemSlice(a, c.ptr, begin, end, got.data()), 0) << what;
        Model want(c.bytes.begin() + begin, c.bytes.begin() + end);
        ASSERT_EQ(Model(got.begin(), got.begin() + (end - begin)), want)
            << what << " [" << begin << ", " << end << ")";
        ASSERT_EQ(got.back(), 0xEE) << what << ": written past the slice asked for";
        CodStack* stack = nullptr;
        // Gathering may push a copy onto the work stack, so the mark is taken first and restored
        // only after the bytes have been compared.
        CodUint32 mark = cvmSaveStack(a, &stack);
        CodPointer p = nullptr;
        CodUint32 size = 0;
        ASSERT_EQ(cvmGetMemoryPtr(a, stack, c.ptr, &p, &size), 0) << what;
        ASSERT_EQ(size, len);
        ASSERT_EQ(Model((CodUint8*)p, (CodUint8*)p + size), c.bytes) << what;
        cvmRestoreStack(stack, mark);
    }

    // Fewer records than the 12 slices and 6 chains the run can hold, so more record blocks have
    // to be made on the way.
    static constexpr CodUint32 records = 8;
    static constexpr CodUint32 stackSize = 64 * 1024;
    // Twelve slices of up to 6000 bytes come to 72000 before any growth, which is more than these
    // 65536.
    static constexpr CodUint64 budget = 64 * 1024;
    // The fixed seed lets a failing step be met again by running the same build.
    std::mt19937 rng{77};
};

// Bits written at a bit position; bits of the last byte after the run come from the source
// when the write is a byte copy (both positions byte-aligned), and stay otherwise.
void modelWriteBits(Model& m, CodUint32 byteOffset, CodUint32 bitsOffset, const std::vector<CodUint32>& srcWords,
                    CodUint32 srcOffset, CodUint32 bitsNum)
{
    BitPtr s{const_cast<CodUint32*>(srcWords.data()), 0};
    // Bit 0 is the lowest bit of byte 0: position 10 is bit 2 of byte 1.
    auto setBit = [&](CodUint64 pos, bool v) {
        if (v) {
            m[pos / 8] |= (CodUint8)(1u << (pos % 8));
        } else {
            m[pos / 8] &= (CodUint8)~(1u << (pos % 8));
        }
    };
    CodUint32 count = bitsNum;
    if (bitsOffset == 0 && srcOffset % 8 == 0) {
        // Rounds up to whole bytes: 13 bits become 16, so bits 13 to 15 are taken from the source
        // too.
        count = (bitsNum + 7) / 8 * 8;
    }
    for (CodUint32 i = 0; i < count; i++) {
        setBit((CodUint64)byteOffset * 8 + bitsOffset + i, bitPtrGetBitVal(s, srcOffset + i));
    }
}

TEST_F(CvmModel, FixedSlicesAndChainsThroughEvictionAndSwap)
{
    std::vector<Slice> slices;
    std::vector<Chain> chains;
    for (int step = 0; step < 3000; step++) {
        std::string what = "step " + std::to_string(step);
        // Op 0 makes a slice and op 1 a chain while there is room for one. Once the limit is
        // reached these values fall to the default case below, which now and then frees something.
        CodUint32 op = rng() % 16;
        if (slices.empty() || (op == 0 && slices.size() < 12)) {
            CodUint32 size = 1 + rng() % 6000;
            CVMPtr p = nullptr;
            ASSERT_EQ(cvmAllocVM(a, size, (CVMPriority)(rng() % 3), 1 + rng() % 3, COD_FALSE, &p), 0)
                << what << ": " << codGetErrorMsg();
            Slice s{p, randomBytes(size), true};
            ASSERT_EQ(cvmWrite(a, p, 0, s.bytes.data(), size), 0) << what;
            // A slice that found no memory starts on disk, and the model does not count it as
            // movable until an unpin.
            s.canSwap = cvmInMemory(p) != 0;
            slices.push_back(s);
            continue;
        }
        if (chains.empty() || (op == 1 && chains.size() < 6)) {
            CVMPtr p = nullptr;
            ASSERT_EQ(cvmAllocVM(a, 16 + rng() % 200, (CVMPriority)(rng() % 3), 1, COD_TRUE, &p), 0) << what;
            chains.push_back(Chain{p, {}});
            continue;
        }
        Slice& s = slices[rng() % slices.size()];
        Chain& c = chains[rng() % chains.size()];
        CodUint32 size = (CodUint32)s.bytes.size();
        switch (op) {
            case 2:
            case 3: {
                CodUint32 off = rng() % size;
                // off is below size, so n runs from 0 up to all that is left: at offset 90 of 100
                // it is 0 to 10.
                CodUint32 n = rng() % (size - off + 1);
                Model b = randomBytes(n);
                ASSERT_EQ(cvmWrite(a, s.ptr, off, b.data(), n), 0) << what;
                std::copy(b.begin(), b.end(), s.bytes.begin() + off);
                break;
            }
            case 4:
            case 5: {
                CodUint32 byteOffset = rng() % size;
                CodUint32 bitsOffset = rng() % 4 == 0 ? 0 : rng() % 8;
                // Bits from the start position to the end of the slice: size 10, byte 8, bit 3
                // gives 2 * 8 - 3 = 13. A third of the writes use them all, to hit the last byte.
                CodUint32 room = (size - byteOffset) * 8 - bitsOffset;
                CodUint32 bitsNum = rng() % 3 == 0 ? room : rng() % (room + 1);
                CodUint32 srcOffset = rng() % 4 == 0 ? (rng() % 4) * 8 : rng() % 32;
                // A byte copy reads whole source bytes: the source holds them.
                std::vector<CodUint32> words((srcOffset + bitsNum + 7) / 32 + 2);
                for (auto& w : words) {
                    w = rng();
                }
                BitPtr from{words.data(), 0};
                bitPtrNext(&from, srcOffset);
                if (bitsOffset == 0 && srcOffset % 8 == 0 && (bitsNum + 7) / 8 > size - byteOffset) {
                    break;
                }
                ASSERT_EQ(cvmWriteBits(a, s.ptr, byteOffset, bitsOffset, from, bitsNum), 0)
                    << what << ": " << codGetErrorMsg();
                modelWriteBits(s.bytes, byteOffset, bitsOffset, words, srcOffset, bitsNum);
                break;
            }
            case 6: {
                CodUint32 off = rng() % size;
                CodUint32 n = rng() % (size - off + 1);
                CodUint8 v = (CodUint8)rng();
                ASSERT_EQ(cvmMemset(a, s.ptr, off, v, n), 0) << what << ": " << codGetErrorMsg();
                std::fill(s.bytes.begin() + off, s.bytes.begin() + off + n, v);
                break;
            }
            case 7: {
                CodUint64 swapped = 0;
                // Taken before the call, which changes residency. A pinned slice or one already on
                // disk gives success with 0 bytes swapped.
                bool wasMovable = s.canSwap && cvmInMemory(s.ptr);
                ASSERT_EQ(cvmTrySwapOut(a, s.ptr, &swapped), 0) << what;
                EXPECT_EQ(swapped, wasMovable ? size : 0u) << what;
                if (wasMovable) {
                    EXPECT_FALSE(cvmInMemory(s.ptr)) << what;
                    // An explicit swap-out leaves the slice unmovable even after it is brought
                    // back; only an unpin raises the flag again.
                    s.canSwap = false;
                }
                break;
            }
            case 8:
                // Success does not promise a resident slice. The model expects the same bytes
                // wherever they ended up.
                ASSERT_EQ(cvmTrySwapIn(a, s.ptr, (CVMPriority)(rng() % 3)), 0) << what << ": " << codGetErrorMsg();
                break;
            case 9:
                // The model keeps a pin as a flag, not a count: one unpin undoes several pins.
                if (rng() % 2 == 0) {
                    cvmPinMemory(s.ptr);
                    s.canSwap = false;
                } else {
                    cvmUnpinMemory(s.ptr);
                    s.canSwap = true;
                }
                break;
            case 10: {
                CodUint32 grow = size + rng() % 3000;
                ASSERT_EQ(cvmRealloc(a, s.ptr, grow), 0) << what << ": " << codGetErrorMsg();
                ASSERT_EQ(cvmGetPtrSize(s.ptr), grow) << what;
                // The grown part has no defined content, so it is written at once and the model
                // stays exact.
                Model tail = randomBytes(grow - size);
                if (!tail.empty()) {
                    ASSERT_EQ(cvmWrite(a, s.ptr, size, tail.data(), (CodUint32)tail.size()), 0) << what;
                }
                s.bytes.insert(s.bytes.end(), tail.begin(), tail.end());
                break;
            }
            case 11: {
                CodStack* stack = nullptr;
                CodUint32 mark = cvmSaveStack(a, &stack);
                CodUint32 off = rng() % size;
                CodUint32 n = rng() % (size - off + 1);
                CodPointer p = nullptr;
                ASSERT_EQ(cvmGetMemorySlicePtr(a, stack, s.ptr, &p, off, n), 0) << what;
                Model want(s.bytes.begin() + off, s.bytes.begin() + off + n);
                ASSERT_EQ(Model((CodUint8*)p, (CodUint8*)p + n), want) << what;
                cvmRestoreStack(stack, mark);
                break;
            }
            case 12: {
                CodUint32 n = rng() % 3 == 0 ? rng() % 2000 : rng() % 100;
                Model b = randomBytes(n);
                CVMPtr out = nullptr;
                ASSERT_EQ(cvmAppend(a, c.ptr, b.data(), n, &out), 0) << what << ": " << codGetErrorMsg();
                // A chain is reached from its newest segment. An append that opens a segment
                // returns that one, and the old pointer would miss the new bytes.
                c.ptr = out;
                c.bytes.insert(c.bytes.end(), b.begin(), b.end());
                break;
            }
            case 13: {
                CodUint32 len = (CodUint32)(rng() % (c.bytes.size() + 1));
                // Takes the pointer's address because cutting can free the newest segments and
                // step back to an older one.
                ASSERT_EQ(cvmTruncate(a, &c.ptr, len), 0) << what;
                c.bytes.resize(len);
                break;
            }
            case 14: {
                CodBool evicted = COD_FALSE;
                ASSERT_EQ(cvmEvictQuota(a, 1 + rng() % 8000, &evicted), 0) << what;
                break;
            }
            default: {
                if (rng() % 4 == 0) {
                    cvmFreeVM(a, s.ptr);
                    // The last entry fills the hole. If this empties the list, the next step makes
                    // a new slice before anything is drawn from it.
                    s = slices.back();
                    slices.pop_back();
                } else if (rng() % 8 == 0) {
                    cvmFreeVM(a, c.ptr);
                    c = chains.back();
                    chains.pop_back();
                }
                break;
            }
        }
        // Every slice and chain is checked, not just the one touched, because making room for one
        // can move the others.
        for (const Slice& each : slices) {
            expectSlice(each, what.c_str());
        }
        for (const Chain& each : chains) {
            expectChain(each, what.c_str());
        }
        ASSERT_LE(quota->quotator.usageSize, quota->quotator.capacity) << what;
    }
    for (const Slice& s : slices) {
        cvmFreeVM(a, s.ptr);
    }
    for (const Chain& c : chains) {
        cvmFreeVM(a, c.ptr);
    }
    // Everything given back: the budget holds the set-up charge and the record blocks made since,
    // the files are empty; the run did move slices to disk and back.
    EXPECT_EQ((quota->quotator.usageSize - charge) % cvmGetAlignedAllocSize(256 * 44), 0u);
    // Without these two counts the run could pass while everything stayed in memory.
    EXPECT_GT(stat.writeCnt, 100u);
    EXPECT_GT(stat.readCnt, 100u);
    EXPECT_EQ(stat.fileBytes, 0u);
}

}  // namespace
