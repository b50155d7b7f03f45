// Columnar memory shared by several threads against per-thread byte models: each worker owns its
// slices and pins them around every access while the others' allocations and an evicting thread
// push them to the temporary files and back; the budget's books are checked at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cvm_doubles.h"
#include "memory/oxi_cvm_buffer.h"
#include "variant/var_defs.h"

namespace {

using Model = std::vector<CodUint8>;

// One slice as its worker tracks it: the handle, and the content and length the slice must have.
// The model changes only after the matching call has succeeded, so a difference at the next read
// is a difference in the slice itself.
struct Owned {
    CVMPtr ptr;
    Model bytes;
    bool pinned;  // as its owner left it between accesses
};

// A budget kept too small on purpose: four workers may hold ten slices each, allocated with up to
// 5000 bytes, so up to 200000 bytes compete for 48 KiB and slices have to move to the temporary
// files and back. The 8 initial records are likewise fewer than the 40 slices, so record blocks
// are added during the run.
class CvmThreads : public FileCvmTest {
protected:
    void SetUp() override { start("threads", records, stackSize, budget, 512, true); }

    static constexpr CodUint32 records = 8;
    static constexpr CodUint32 stackSize = 64 * 1024;
    static constexpr CodUint64 budget = 48 * 1024;
};

// One worker: a failure is written to `fault` with the step and the worker stops.
void runWorker(CVMAllocator* a, int id, int steps, std::vector<Owned>& owned, std::string& fault)
{
    // Seeded by worker, so the random draws of a worker do not depend on what the other threads
    // do; only the interleaving changes between runs.
    std::mt19937 rng(1000 + id);
    auto bytes = [&](CodUint32 n) {
        // One byte too many is made and then popped, so the vector owns storage even for n = 0 and
        // its data pointer is not null.
        Model m(n + 1);
        for (auto& b : m) {
            b = (CodUint8)rng();
        }
        m.pop_back();
        return m;
    };
    auto fail = [&](int step, const std::string& what) {
        fault = "worker " + std::to_string(id) + " step " + std::to_string(step) + ": " + what + ": " +
                codGetErrorMsg();
    };
    // Puts the slice back into the state its owner left it in. Pinning is treated here as a state
    // and not as a count: a slice left pinned is pinned again by each access with no matching
    // unpin, and the single unpin of operation 6 ends it.
    auto release = [](Owned& o) {
        if (!o.pinned) {
            cvmUnpinMemory(o.ptr);
        }
    };
    for (int step = 0; step < steps; step++) {
        // Twelve operations are drawn but fewer have a case: 10, 11, and 0 when ten slices are
        // already held, go to the default and only perform the read-back below.
        CodUint32 op = rng() % 12;
        if (owned.empty() || (op == 0 && owned.size() < 10)) {
            // About one slice in eight is empty, to exercise zero-length handles; the others have
            // 1 to 5000 bytes.
            CodUint32 size = rng() % 8 == 0 ? 0 : 1 + rng() % 5000;
            CVMPtr p = nullptr;
            if (cvmAllocVM(a, size, (CVMPriority)(rng() % 3), 1 + rng() % 3, COD_FALSE, &p) != 0) {
                return fail(step, "alloc");
            }
            Owned o{p, bytes(size), false};
            // Pinned before the first write, because from the moment the slice exists another
            // thread's allocation or the evictor may pick it for eviction.
            cvmPinMemory(p);
            if (size > 0 && cvmWrite(a, p, 0, o.bytes.data(), size) != 0) {
                return fail(step, "first write");
            }
            release(o);
            owned.push_back(std::move(o));
            continue;
        }
        // The reference stays valid through the step because only this worker changes its vector,
        // and the one operation that shrinks it leaves the step at once.
        Owned& o = owned[rng() % owned.size()];
        CodUint32 size = (CodUint32)o.bytes.size();
        // The size is read without pinning: another thread's eviction may hold the record meanwhile.
        if (cvmGetPtrSize(o.ptr) != size) {
            return fail(step, "size " + std::to_string(cvmGetPtrSize(o.ptr)) + " for " + std::to_string(size));
        }
        switch (op) {
            case 1:
            case 2: {
                // An empty slice takes offset 0, which also avoids a remainder by zero. The length
                // then stays inside the slice: for size 10 and offset 7, n is 0 to 3, so a write
                // can end exactly at the last byte.
                CodUint32 off = size == 0 ? 0 : rng() % size;
                CodUint32 n = rng() % (size - off + 1);
                Model b = bytes(n);
                cvmPinMemory(o.ptr);
                if (n > 0 && cvmWrite(a, o.ptr, off, b.data(), n) != 0) {
                    return fail(step, "write");
                }
                release(o);
                std::copy(b.begin(), b.end(), o.bytes.begin() + off);
                break;
            }
            case 3: {
                CodUint32 off = size == 0 ? 0 : rng() % size;
                CodUint32 n = rng() % (size - off + 1);
                CodUint8 v = (CodUint8)rng();
                cvmPinMemory(o.ptr);
                // Unlike the write above, a length of zero is passed on, so cvmMemset has to
                // succeed for it too, even on an empty slice.
                if (cvmMemset(a, o.ptr, off, v, n) != 0) {
                    return fail(step, "memset");
                }
                release(o);
                std::fill(o.bytes.begin() + off, o.bytes.begin() + off + n, v);
                break;
            }
            case 4: {
                CodUint64 swapped = 0;
                if (cvmTrySwapOut(a, o.ptr, &swapped) != 0) {
                    return fail(step, "swap out");
                }
                // A swap-out is all or nothing: it reports either 0, when the slice was not moved,
                // or the full size. A partial count is a failure.
                if (swapped != 0 && swapped != size) {
                    return fail(step, "swapped " + std::to_string(swapped));
                }
                if (swapped != 0) {
                    // A slice that went to disk is left pinned, so the model records that and
                    // release() will not unpin it. The read-back at the end of the step then has
                    // to fetch the bytes from the file.
                    o.pinned = true;
                }
                break;
            }
            case 5:
                // Only the result code is checked: by the time of the read-back another thread may
                // have evicted the slice again.
                if (cvmTrySwapIn(a, o.ptr, (CVMPriority)(rng() % 3)) != 0) {
                    return fail(step, "swap in");
                }
                break;
            case 6:
                o.pinned = rng() % 2 == 0;
                if (o.pinned) {
                    cvmPinMemory(o.ptr);
                } else {
                    cvmUnpinMemory(o.ptr);
                }
                break;
            case 7: {
                // Grows by 0 to 2999 bytes, so an unchanged size and an empty slice that gains
                // bytes both occur. Repeated growth can take a slice past the 5000 bytes of a
                // first allocation.
                CodUint32 grow = size + rng() % 3000;
                if (cvmRealloc(a, o.ptr, grow) != 0) {
                    return fail(step, "realloc");
                }
                // The new tail is written before the comparison because its content after the
                // reallocation is not assumed. The old bytes are not rewritten, so the read-back
                // proves that the reallocation kept them.
                Model tail = bytes(grow - size);
                cvmPinMemory(o.ptr);
                if (!tail.empty() && cvmWrite(a, o.ptr, size, tail.data(), (CodUint32)tail.size()) != 0) {
                    return fail(step, "write after realloc");
                }
                release(o);
                o.bytes.insert(o.bytes.end(), tail.begin(), tail.end());
                break;
            }
            case 8:
                cvmSetPriority(a, o.ptr, (CVMPriority)(rng() % 3));
                break;
            case 9:
                cvmFreeVM(a, o.ptr);
                // The last entry fills the gap, so removal does not shift the others. The step
                // ends here because `o` now names another slice or a removed entry and must not be
                // read back.
                o = std::move(owned.back());
                owned.pop_back();
                continue;
            default:
                break;
        }
        // Every operation except allocation and free ends with a full read-back, so damage is
        // reported close to the step that caused it.
        cvmPinMemory(o.ptr);
        Model got(o.bytes.size() + 1, 0);
        if (!o.bytes.empty() && cvmRead(a, o.ptr, 0, got.data(), (CodUint32)o.bytes.size()) != 0) {
            return fail(step, "read");
        }
        release(o);
        got.pop_back();
        if (got != o.bytes) {
            return fail(step, "bytes differ");
        }
    }
}

TEST_F(CvmThreads, WorkersKeepTheirBytesWhileAnotherThreadEvicts)
{
    constexpr int workers = 4;
    std::vector<std::vector<Owned>> owned(workers);
    // One slot per worker and a last one for the evictor. Each thread writes only its own slot and
    // the vector is not resized, so no lock is needed; the slots are read after the joins.
    std::vector<std::string> faults(workers + 1);
    std::atomic<bool> done{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < workers; i++) {
        ts.emplace_back(runWorker, a, i, 1000, std::ref(owned[i]), std::ref(faults[i]));
    }
    // High-priority slices come and go while making room for the budget, evicting the others.
    std::thread evictor([&] {
        std::mt19937 rng(5);
        while (!done.load()) {
            CodBool evicted = COD_FALSE;
            // Whether anything was evicted does not matter here, since everything may be pinned or
            // on disk already; only an error counts.
            if (cvmEvictQuota(a, 1 + rng() % 16000, &evicted) != 0) {
                faults[workers] = std::string("evict quota: ") + codGetErrorMsg();
                return;
            }
            CVMPtr p = nullptr;
            if (cvmAllocVM(a, 1 + rng() % 8000, CVM_PROIRITY_HIGH, 2, COD_FALSE, &p) != 0) {
                faults[workers] = std::string("high alloc: ") + codGetErrorMsg();
                return;
            }
            cvmFreeVM(a, p);
        }
    });
    // The workers are joined before the flag is set, so the evictor presses on them for their
    // whole run. It is joined too before the books are read, as they must not move during the
    // checks.
    for (auto& t : ts) {
        t.join();
    }
    done = true;
    evictor.join();
    for (const std::string& f : faults) {
        EXPECT_EQ(f, "");
    }

    // The books: what is in use is the set-up charge, the record blocks made since and the
    // resident slices; capacity is what the budget granted and has not had back.
    CodQuotator& q = quota->quotator;
    CodUint64 resident = 0;
    for (auto& mine : owned) {
        for (Owned& o : mine) {
            if (cvmInMemory(o.ptr)) {
                resident += cvmGetAlignedAllocSize(o.bytes.size());
            }
        }
    }
    EXPECT_LE(q.usageSize, q.capacity);
    EXPECT_EQ(q.capacity, quota->granted);
    // This one stops the test because the sizes are unsigned: if usage were below the sum, the
    // subtraction in the next check would wrap and its remainder would mean nothing.
    ASSERT_GE(q.usageSize, charge + resident);
    // What remains after the set-up charge and the resident slices must be a whole number of
    // record blocks, each with 256 nodes and 16 more bytes, rounded as the allocator rounds. A
    // slice charged twice or never refunded would normally leave a remainder.
    EXPECT_EQ((q.usageSize - charge - resident) % cvmGetAlignedAllocSize(sizeof(CosVmNode) * 256 + 16), 0u);
    for (auto& mine : owned) {
        for (Owned& o : mine) {
            cvmFreeVM(a, o.ptr);
        }
    }
    for (CodUint32 l = 0; l <= CVM_LIST_SWAPOUT; l++) {
        EXPECT_EQ(a->lists[l].nodeCnt, 0u) << "list " << l;
    }
    EXPECT_EQ(stat.fileBytes, 0u);
    // Guards the test itself: without a good number of writes and reads the slices would have
    // stayed in memory and the comparisons would have proved nothing about swapping.
    EXPECT_GT(stat.writeCnt, 100u);
    EXPECT_GT(stat.readCnt, 100u);
}

// Pinned slices on disk read by several threads at once: each reader brings the slice back
// itself, so the swap-ins meet; the slice must come back once, with its bytes, and the budget
// must count it once.
TEST_F(CvmThreads, ReadersSwapInTheSameSlicesTogether)
{
    constexpr int readers = 4;
    constexpr int rounds = 60;
    std::vector<Owned> shared;
    std::mt19937 rng(9);
    // Four slices of at most 4000 bytes fit into the 48 KiB budget together, so all of them can be
    // resident at the end of a round.
    for (int i = 0; i < 4; i++) {
        CodUint32 size = 1 + rng() % 4000;
        CVMPtr p = nullptr;
        ASSERT_EQ(cvmAllocVM(a, size, CVM_PROIRITY_LOW, 1, COD_FALSE, &p), 0) << codGetErrorMsg();
        Model b(size);
        for (auto& x : b) {
            x = (CodUint8)rng();
        }
        ASSERT_EQ(cvmWrite(a, p, 0, b.data(), size), 0);
        shared.push_back(Owned{p, b, true});
    }
    std::vector<std::string> faults(readers);
    // The main thread is the extra participant. Each round passes the barrier twice: once to let
    // the readers start on slices that are all on disk, once to tell the main thread that they
    // have finished.
    std::barrier sync(readers + 1);
    std::vector<std::thread> ts;
    for (int r = 0; r < readers; r++) {
        ts.emplace_back([&, r] {
            for (int round = 0; round < rounds; round++) {
                sync.arrive_and_wait();
                for (const Owned& o : shared) {
                    Model got(o.bytes.size());
                    if (cvmTrySwapIn(a, o.ptr, CVM_PROIRITY_MEDIUM) != 0 ||
                        cvmRead(a, o.ptr, 0, got.data(), (CodUint32)got.size()) != 0) {
                        // The fault is noted but the reader goes on, because a thread that left
                        // the loop would no longer arrive at the barrier and the others would wait
                        // forever.
                        faults[r] = std::string("round ") + std::to_string(round) + ": " + codGetErrorMsg();
                    } else if (got != o.bytes) {
                        faults[r] = "round " + std::to_string(round) + ": bytes differ";
                    }
                }
                sync.arrive_and_wait();
            }
        });
    }
    for (int round = 0; round < rounds; round++) {
        // No reader is between the barriers: every slice goes to disk, left pinned.
        for (Owned& o : shared) {
            // The previous round left the slice pinned, so the pin is dropped before the swap-out
            // is asked to take it.
            cvmUnpinMemory(o.ptr);
            CodUint64 swapped = 0;
            ASSERT_EQ(cvmTrySwapOut(a, o.ptr, &swapped), 0);
            ASSERT_FALSE(cvmInMemory(o.ptr));
        }
        sync.arrive_and_wait();
        sync.arrive_and_wait();
    }
    for (auto& t : ts) {
        t.join();
    }
    for (const std::string& f : faults) {
        EXPECT_EQ(f, "");
    }
    CodUint64 resident = 0;
    for (const Owned& o : shared) {
        EXPECT_TRUE(cvmInMemory(o.ptr));
        // The slices were allocated with low priority, so finding them on the medium list shows
        // that the swap-in placed them there.
        EXPECT_EQ(cvmGetListId(o.ptr), (CodUint32)CVM_LIST_PRIORITY_MEDIUM);
        resident += cvmGetAlignedAllocSize(o.bytes.size());
    }
    // An exact sum is possible here: four slices fit into the 8 initial records, so no record
    // block is added. If two readers that met had both charged a swap-in, usage would exceed it.
    EXPECT_EQ(quota->quotator.usageSize, charge + resident);
    EXPECT_EQ(a->lists[CVM_LIST_PRIORITY_MEDIUM].nodeCnt, shared.size());
    for (const Owned& o : shared) {
        cvmFreeVM(a, o.ptr);
    }
    EXPECT_EQ(quota->quotator.usageSize, charge);
}

// Backs the arrays that column reads hand out. It uses malloc so that the test can return them
// with plain free().
CodResult heapAlloc(CodPointer, CodUint32 size, CodPointer* out)
{
    *out = malloc(size);
    return *out == NULL ? -1 : 0;
}
void heapFree(CodPointer, CodPointer p)
{
    free(p);
}

// One column set per worker on one allocator over a disk that fails now and then: a worker pins
// its set around every use (the variable slices an append starts are pinned with it), and a
// failed append, read, truncation or eviction leaves its rows as they were.
TEST(CvmSetThreads, SetsOfSeveralThreadsKeepTheirRowsThroughFailures)
{
    constexpr int workers = 4;
    constexpr CodUint32 maxRows = 3000;
    ColumnAttr attrs[] = {columnAttr(DTYPE_INTEGER, 4, true), columnAttr(DTYPE_VARCHAR, 200, false)};
    // Words of 64 bits give the metadata suitable alignment, and the added word covers the
    // division's remainder: 20 bytes would need 3 words, and 20 / 8 + 1 is 3.
    std::vector<CodUint64> metaMem(VM_COLUMN_SET_META_SIZE(2) / 8 + 1, 0);
    VMColumnSetMeta* meta = reinterpret_cast<VMColumnSetMeta*>(metaMem.data());
    vmColumnSetInitMeta(attrs, 2, maxRows, meta);
    FakeHeap heap;
    FakeDisk disk;
    // The total is 140232 bytes, with 16 and 8192 matching the configuration below. A full set of
    // 3000 rows with texts averaging about 75 bytes needs some 225000 bytes, so even one set can
    // outgrow the budget.
    FakeQuota quota((CodUint64)16 * 44 + 8192 + 264 + 128 * 1024, 1024);
    CVMAllocatorConfig cfg{"sets", 16, 8192, COD_FALSE, COD_TRUE};
    CVMAllocator* a = nullptr;
    ASSERT_EQ(cvmInitAllocator(&heap.allocator, &quota.quotator, disk.source(), &cfg, &a), 0);
    CodMemAllocator mem{nullptr, heapAlloc, heapFree};
    std::vector<std::string> faults(workers);
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    auto work = [&](int id) {
        std::mt19937 rng(300 + id);
        VMColumnSet set{};
        // A disk fault armed by another worker can hit this initialisation, so it is repeated
        // until it succeeds, with the error cleared each time.
        while (vmColumnSetInit(a, 1, meta, &set) != 0) {
            codCleanError();
        }
        std::vector<std::pair<bool, CodInt32>> ints;
        std::vector<std::string> texts;
        // Only records the fault. The loop then ends by its condition or a break, so the set is
        // still released and the checks on the lists stay meaningful.
        auto fail = [&](int step, const std::string& what) {
            faults[id] = "step " + std::to_string(step) + ": " + what;
        };
        for (int step = 0; step < 300 && faults[id].empty(); step++) {
            if (rng() % 16 == 0) {
                // The disk is shared, so its switches are set under its mutex. The fault may
                // strike another worker or the evictor instead of this one, which is why every
                // call below has to cope with failure. Writes are chosen half the time, reads and
                // allocations a quarter each.
                std::lock_guard<std::mutex> g(disk.mu);
                int* kind = rng() % 2 == 0 ? &disk.failWrite : rng() % 2 == 0 ? &disk.failRead : &disk.failAlloc;
                *kind = 1;
            }
            vmColumnSetPin(&set);
            CodUint32 op = rng() % 6;
            if (op < 2 && ints.size() < maxRows) {
                // The batch may exceed the room left: at 2950 rows a batch of 120 finds space for
                // only 50. The model therefore takes over just the `written` rows.
                CodUint32 n = 1 + rng() % 120;
                std::vector<CodInt32> v(n);
                std::vector<CodUint32> present((n + 31) / 32 + 1, 0);
                std::string data;
                // There is one offset more than there are rows, and text i lies between offsets i
                // and i + 1: the texts "ab", "" and "cde" give 0, 2, 2, 5.
                std::vector<CodUint32> offsets{0};
                std::vector<std::pair<bool, CodInt32>> newInts;
                std::vector<std::string> newTexts;
                for (CodUint32 i = 0; i < n; i++) {
                    v[i] = (CodInt32)rng();
                    bool has = rng() % 5 != 0;
                    if (has) {
                        // Row i is bit i % 32 of word i / 32, so row 37 is bit 5 of word 1.
                        present[i / 32] |= 1u << (i % 32);
                    }
                    std::string t(rng() % 4 == 0 ? 0 : rng() % 200, 'a' + id);
                    for (auto& ch : t) {
                        ch = (char)('a' + rng() % 26);
                    }
                    data += t;
                    offsets.push_back((CodUint32)data.size());
                    // The value is kept even for a row marked absent, because the comparison below
                    // expects the stored four bytes back in either case.
                    newInts.emplace_back(has, v[i]);
                    newTexts.push_back(t);
                }
                // Reserving may move the text, so it is done before the pointer is handed to the
                // column.
                data.reserve(data.size() + 1);
                VMColumn in[2]{};
                in[0].type = CVM_SRC_COL_FIXED_LEN;
                in[0].fixBytePtr = (CodUint8*)v.data();
                in[0].notNull = BitPtr{present.data(), 0};
                in[1].type = CVM_SRC_COL_VARLEN;
                in[1].varBytesPtr = {(CodUint8*)data.data(), offsets.data(), (CodUint32)data.size()};
                CodUint32 written = 0;
                CodUint32 before = set.rowNum;
                if (vmColumnSetWriteColumns(&set, in, n, &written) != 0) {
                    failures++;
                    codCleanError();
                    // A failed append must not show in the row count; that the older rows also
                    // kept their content is checked by the reads below.
                    if (set.rowNum != before) {
                        fail(step, "failed append moved the row count");
                    }
                } else {
                    ints.insert(ints.end(), newInts.begin(), newInts.begin() + written);
                    texts.insert(texts.end(), newTexts.begin(), newTexts.begin() + written);
                }
            } else if (op == 2 && !ints.empty()) {
                // At least one row is kept, and keeping all of them is possible, which makes the
                // truncation change nothing.
                CodUint32 keep = 1 + rng() % (CodUint32)ints.size();
                if (vmColumnSetTruncate(&set, keep) != 0) {
                    failures++;
                    codCleanError();
                } else {
                    ints.resize(keep);
                    texts.resize(keep);
                }
            } else if (op == 3) {
                // The pin is lifted only for the eviction and restored right after, even when it
                // failed, because the reads below rely on a pinned set.
                vmColumnSetUnpin(&set);
                CodUint64 swapped = 0;
                if (vmColumnSetEvict(&set, &swapped) != 0) {
                    failures++;
                    codCleanError();
                }
                vmColumnSetPin(&set);
            }
            if (set.rowNum != ints.size()) {
                fail(step, "row count " + std::to_string(set.rowNum) + " for " + std::to_string(ints.size()));
                // With the counts apart, the model's row numbers no longer fit the set, so reading
                // on would make no sense.
                break;
            }
            if (!ints.empty()) {
                CodUint32 begin = rng() % (CodUint32)ints.size();
                // A half-open range with at least one row: for 10 rows and begin 7, end is 8 to
                // 10.
                CodUint32 end = begin + 1 + rng() % ((CodUint32)ints.size() - begin);
                VMColumn n{}, t{};
                if (vmColumnSetReadColumn(&set, 0, &mem, begin, end, &n) != 0) {
                    failures++;
                    codCleanError();
                } else {
                    for (CodUint32 r = begin; r < end && faults[id].empty(); r++) {
                        bool has = bitPtrGetBitVal(n.notNull, r - begin) != 0;
                        CodInt32 got;
                        // Results are numbered from the start of the range, hence r - begin. The
                        // copy avoids reading an integer through a byte pointer.
                        memcpy(&got, n.fixBytePtr + (r - begin) * 4, 4);
                        if (has != ints[r].first || got != ints[r].second) {
                            fail(step, "int row " + std::to_string(r));
                        }
                    }
                    // After a successful read the arrays belong to the caller. They are freed even
                    // when a row differed, since a mismatch only ends the loop.
                    free(n.notNull.data);
                    free(n.fixBytePtr);
                }
                if (vmColumnSetReadColumn(&set, 1, &mem, begin, end, &t) != 0) {
                    failures++;
                    codCleanError();
                } else {
                    for (CodUint32 r = begin; r < end && faults[id].empty(); r++) {
                        const CodUint32* o = t.varBytesPtr.offset;
                        // The offsets returned also count from the first row of the range, with
                        // one extra entry that closes the last text.
                        std::string got((char*)t.varBytesPtr.data + o[r - begin], o[r - begin + 1] - o[r - begin]);
                        if (got != texts[r]) {
                            fail(step, "text row " + std::to_string(r));
                        }
                    }
                    free(t.varBytesPtr.data);
                    free(t.varBytesPtr.offset);
                }
            }
            vmColumnSetUnpin(&set);
        }
        vmColumnSetRelease(&set);
    };
    std::thread evictor([&] {
        std::mt19937 rng(77);
        while (!stop.load()) {
            CodBool evicted = COD_FALSE;
            if (cvmEvictQuota(a, 1 + rng() % 32000, &evicted) != 0) {
                // Injected faults reach this thread as well. They are cleared without being
                // counted, so `failures` covers only the workers' own calls.
                codCleanError();
            }
        }
    });
    std::vector<std::thread> ts;
    for (int i = 0; i < workers; i++) {
        ts.emplace_back(work, i);
    }
    for (auto& t : ts) {
        t.join();
    }
    stop = true;
    evictor.join();
    for (const std::string& f : faults) {
        EXPECT_EQ(f, "");
    }
    // Ensures the error paths were really taken; about 75 faults are armed over 4 × 300 steps at
    // one in 16.
    EXPECT_GT(failures.load(), 10);
    for (CodUint32 l = 0; l <= CVM_LIST_SWAPOUT; l++) {
        EXPECT_EQ(a->lists[l].nodeCnt, 0u) << "list " << l;
    }
    // Failed writes and evictions must not leave space behind on the disk once every set has been
    // released.
    EXPECT_TRUE(disk.spaces.empty());
    EXPECT_EQ(quota.quotator.capacity, quota.granted);
    cvmReleaseAllocator(a);
    // Checked after the allocator is released, because until then its set-up charge is still in
    // use.
    EXPECT_EQ(quota.quotator.usageSize, 0u);
    // Errors provoked on purpose should not remain set for whatever runs next on this thread.
    codCleanError();
}

}  // namespace
