// Columnar memory and the row-id bitmap. A 1 MiB slice swapped out to a temporary file and read
// back (bytes per second of slice bytes written and read) beside pwrite and pread of the same
// bytes, on tmpfs (/dev/shm) and on the disk of the build folder; reading 1 M rows of a row-id
// bitmap with 1, 10 and 50 per cent of the rows marked, or in runs, beside CRoaring deserialising
// the same marks and iterating them into a plain bitset, and beside copying a plain bitset.
// Goals: swap >= 0.8x pwrite/pread; rbmGetRange >= 1.0x CRoaring; >= 0.5x the bitset copy; the
// stored form at most 1.5x CRoaring's run-optimised portable size (counters form_bytes and
// roaring_bytes).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <roaring/roaring.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "collection/oxi_roaring_bitmap.h"
#include "memory/oxi_columnar_vm.h"

namespace {

// Slice size in bytes; kRows has the same value but counts rows, so the two can be changed
// separately.
constexpr CodUint32 kSlice = 1u << 20;
constexpr CodUint32 kRows = 1u << 20;

/* The process heap. */
CodMemAllocator gHeap = {nullptr, codSysAllocCb, codSysFreeCb};

// Quota callback that grants every request, so the quota never limits the benchmark. Nothing is
// counted, which is why giveBack has nothing to do.
CodBool grantAll(CodPointer, CodUint64)
{
    return COD_TRUE;
}
void giveBack(CodPointer, CodUint64) {}

// Medium 0 is tmpfs; any other value means the current folder, so the disk figures depend on where
// the program is started.
std::string folderOf(int64_t medium)
{
    if (medium == 0) {
        return "/dev/shm";
    }
    char cwd[4096];
    return getcwd(cwd, sizeof(cwd)) != nullptr ? std::string(cwd) : std::string(".");
}

void BM_SwapOutIn(benchmark::State& state, int64_t medium)
{
    // The file source is built inside this buffer, so the buffer must outlive cvmFileRelease.
    // Elements of 64 bits give it 8-byte alignment, and the extra one covers the remainder of the
    // division: 100 bytes would need 13 words, not 12.
    std::vector<CodUint64> mem(CVM_FILE_SOURCE_SIZE(1) / 8 + 1);
    auto* src = reinterpret_cast<CVMFileSource*>(mem.data());
    CVMStatTracker tracker{};
    FileName base = {0};
    snprintf(base, sizeof(base), "%s/bench_cvm", folderOf(medium).c_str());
    if (cvmFileInit(src, &tracker, 1, &base) != 0) {
        state.SkipWithError("file source");
        return;
    }
    CodQuotator quota{};
    quota.allocQuota = grantAll;
    quota.freeQuota = giveBack;
    quota.extendSize = 1u << 20;
    CVMAllocatorConfig cfg{"bench", 16, 4096, COD_FALSE, COD_FALSE};
    CVMAllocator* a = nullptr;
    CVMPtr p = nullptr;
    // The steps depend on each other and stop at the first failure: allocator, then slice, then a
    // fill that gives the slice known contents before the first swap.
    if (cvmInitAllocator(&gHeap, &quota, cvmFileDiskSource(src), &cfg, &a) != 0 ||
        cvmAllocVM(a, kSlice, CVM_PROIRITY_MEDIUM, 0, COD_FALSE, &p) != 0 || cvmMemset(a, p, 0, 0x5A, kSlice) != 0) {
        state.SkipWithError("allocator");
        return;
    }
    for (auto _ : state) {
        CodUint8 b = 1;
        cvmWrite(a, p, 0, &b, 1);  // dirty: the swap-out writes
        CodUint64 swapped = 0;
        // The order matters: out, in, then a check. A zero return from cvmTrySwapIn is not taken
        // as proof that the slice is back, so cvmInMemory is asked as well.
        if (cvmTrySwapOut(a, p, &swapped) != 0 || cvmTrySwapIn(a, p, CVM_PROIRITY_MEDIUM) != 0 || !cvmInMemory(p)) {
            state.SkipWithError("swap");
            break;
        }
        // The pin is given up in each round, before the next round swaps the slice out again.
        cvmUnpinMemory(p);
    }
    // Each round writes the slice and reads it back, so 1 MiB counts as 2 MiB. BM_PwritePread
    // counts the same way.
    state.SetBytesProcessed((int64_t)state.iterations() * kSlice * 2);
    // The allocator goes first, because it was set up on the disk source that src provides.
    cvmReleaseAllocator(a);
    cvmFileRelease(src);
}

void BM_PwritePread(benchmark::State& state, int64_t medium)
{
    std::string path = folderOf(medium) + "/bench_cvm_plain_" + std::to_string(getpid());
    // With O_EXCL the open fails if the file is already there, so an existing file is never
    // overwritten. The process id in the name keeps parallel runs apart.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0640);
    if (fd < 0) {
        state.SkipWithError("open");
        return;
    }
    std::vector<char> buf(kSlice, 0x5A);
    for (auto _ : state) {
        // A short count is treated as a failure, since the rate assumes whole slices. Offset 0
        // each time means that the first round extends the file and later ones overwrite it.
        if (pwrite(fd, buf.data(), kSlice, 0) != (ssize_t)kSlice ||
            pread(fd, buf.data(), kSlice, 0) != (ssize_t)kSlice) {
            state.SkipWithError("io");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kSlice * 2);
    // The break on an I/O error also ends up here, so the file is closed and removed in both
    // cases.
    close(fd);
    unlink(path.c_str());
}

// Marked rows: per cent 1, 10 or 50 at random, or (0) runs of 1000 rows every 10000.
std::vector<CodUint32> marks(int64_t kind)
{
    std::vector<CodUint32> rows;
    std::mt19937 rng(42);
    for (CodUint32 r = 0; r < kRows; r++) {
        // For kind 10 the remainders 0 to 9 out of 100 mark a row. For kind 0 rows 0 to 999, 10000
        // to 10999 and so on are marked: 105 runs, 105000 rows, about a tenth of the total.
        bool m = kind == 0 ? (r % 10000) < 1000 : (int64_t)(rng() % 100) < kind;
        if (m) {
            rows.push_back(r);
        }
    }
    return rows;
}

// Holds one set of marks in three forms, so that the three read benchmarks work on the same rows:
// a RoaringBitmap, CRoaring's portable bytes and a plain bitset. It owns rbm and frees it in the
// destructor, so it must not be copied.
struct Fixture {
    RoaringBitmap* rbm = nullptr;
    std::vector<CodUint8> form;
    std::vector<char> roaring;
    CodUint64 roaringBytes = 0;
    std::vector<CodUint64> bitset = std::vector<CodUint64>(kRows / 64);

    explicit Fixture(int64_t kind)
    {
        std::vector<CodUint32> rows = marks(kind);
        rbmCreate(&gHeap, COD_FALSE, &rbm);
        rbmLoad(rbm, kRows, RBM_MAX_VALUE_PER_CHUNK, nullptr);
        rbmSetRows(rbm, rows.data(), (CodUint32)rows.size());
        CodBytes saved{};
        rbmSave(rbm, &saved);
        form.assign(saved.data, saved.data + saved.size);
        CodBytes in{form.data(), (CodUint32)form.size(), 0};
        // The bitmap is loaded again from its saved bytes, so the timed reads start from the
        // stored form and not from the state left by rbmSetRows. form is a member and lives as
        // long as rbm.
        rbmLoad(rbm, 0, 0, &in);
        roaring_bitmap_t* r = roaring_bitmap_of_ptr(rows.size(), rows.data());
        // Must come before the size is taken, so that runs of rows are stored as runs where that
        // is smaller.
        roaring_bitmap_run_optimize(r);
        roaringBytes = roaring_bitmap_portable_size_in_bytes(r);
        roaring.resize(roaringBytes);
        roaring_bitmap_portable_serialize(r, roaring.data());
        roaring_bitmap_free(r);
        for (CodUint32 row : rows) {
            // Row 130 sets bit 2 of word 2.
            bitset[row / 64] |= 1ull << (row % 64);
        }
    }
    ~Fixture() { rbmDestroy(rbm); }
};

void BM_RbmGetRange(benchmark::State& state, int64_t kind)
{
    Fixture f(kind);
    std::vector<CodUint32> out(kRows / 32);
    for (auto _ : state) {
        // Reads all rows in one call into 32768 words of 32 bits, starting at bit 0.
        rbmGetRange(f.rbm, 0, kRows, BitPtr{out.data(), 0});
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kRows);
    state.counters["form_bytes"] = (double)f.form.size();
    state.counters["roaring_bytes"] = (double)f.roaringBytes;
}

// Callback for roaring_iterate, called once per marked row; param is the word array. Returning
// true keeps the iteration going.
bool setBit(uint32_t value, void* param)
{
    auto* words = static_cast<CodUint64*>(param);
    words[value / 64] |= 1ull << (value % 64);
    return true;
}

void BM_RoaringToBitset(benchmark::State& state, int64_t kind)
{
    Fixture f(kind);
    std::vector<CodUint64> out(kRows / 64);
    for (auto _ : state) {
        roaring_bitmap_t* r = roaring_bitmap_portable_deserialize(f.roaring.data());
        // setBit only sets bits, so the previous round's marks have to be cleared first.
        std::memset(out.data(), 0, out.size() * 8);
        roaring_iterate(r, setBit, out.data());
        roaring_bitmap_free(r);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kRows);
}

void BM_BitsetRead(benchmark::State& state, int64_t kind)
{
    Fixture f(kind);
    std::vector<CodUint64> out(kRows / 64);
    for (auto _ : state) {
        // Copies 16384 words, 128 KiB, whatever the marks are.
        std::memcpy(out.data(), f.bitset.data(), out.size() * 8);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kRows);
}

// The initialiser runs before main, so the benchmarks are registered by the time they are run. The
// returned 0 only gives the constant a value.
const int gRegistered = [] {
    const std::pair<const char*, int64_t> media[] = {{"tmpfs", 0}, {"disk", 1}};
    for (const auto& m : media) {
        benchmark::RegisterBenchmark((std::string("BM_SwapOutIn/") + m.first).c_str(), BM_SwapOutIn, m.second);
        benchmark::RegisterBenchmark((std::string("BM_PwritePread/") + m.first).c_str(), BM_PwritePread, m.second);
    }
    // The second value is the kind passed to marks, where 0 selects the runs.
    const std::pair<const char*, int64_t> kinds[] = {{"1", 1}, {"10", 10}, {"50", 50}, {"runs", 0}};
    for (const auto& k : kinds) {
        benchmark::RegisterBenchmark((std::string("BM_RbmGetRange/") + k.first).c_str(), BM_RbmGetRange, k.second);
        benchmark::RegisterBenchmark((std::string("BM_RoaringToBitset/") + k.first).c_str(), BM_RoaringToBitset,
                                     k.second);
        benchmark::RegisterBenchmark((std::string("BM_BitsetRead/") + k.first).c_str(), BM_BitsetRead, k.second);
    }
    return 0;
}();

}  // namespace
