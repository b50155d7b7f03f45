// Bound searches over a sorted 64 K-value plain block (an LB and an RB search per item) beside
// std::lower_bound and std::upper_bound on the same array, both in searches per second; and the
// scan-range work around them: narrowing a set over sorted zone maps, uniting two sets, and the
// zone-map bitmap of 4096 blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter/oxi_filter_range.h"
#include "support/filter_test_block.h"

namespace {

// Times the library's bound searches against the standard ones on equal seeded arrays, then three
// range operations on fixed inputs. The search benchmarks are templates over the value type,
// registered for six types by the initialiser of kRegistered; the range benchmarks register
// through the macro. Two of those share ZoneMaps for the block bounds and Section for the searched
// interval, built before the loop. Where a call changes its range set, the loop gives it a new one
// each time.
constexpr CodUint32 kValues = 64 * 1024;
// Enough probes that no cycle of them repeats within what a branch predictor can learn: with 1024,
// a processor that remembers long branch histories predicted every step of std::lower_bound and
// ran it five times faster than on probes it had not seen.
constexpr CodUint32 kProbes = 1024 * 1024;
constexpr CodUint32 kBlocks = 4096;

template <typename T>
std::vector<T> sortedValues()
{
    std::mt19937_64 rng(42);
    std::vector<T> v(kValues);
    for (auto& x : v) {
        // Draws 65536 values out of 262144 possible ones, so duplicates occur and the two bounds
        // of a probe can differ. All of them are below 2^24 and therefore exact in a float too.
        x = static_cast<T>(rng() % (kValues * 4));
    }
    std::sort(v.begin(), v.end());
    return v;
}

template <typename T>
std::vector<T> probes()
{
    std::mt19937_64 rng(7);
    std::vector<T> p(kProbes);
    for (auto& x : p) {
        x = static_cast<T>(rng() % (kValues * 4));
    }
    return p;
}

template <typename T>
void BM_PlainBS(benchmark::State& state, StorageDataType type)
{
    std::vector<T> values = sortedValues<T>();
    std::vector<T> scalars = probes<T>();
    TestBlock block(CODEC_PLAIN, type, values);
    CodFilterVector* vector = block.vector();
    // The searches are called straight from the table, so the decoded state is set by hand: the
    // data pointer goes to the sorted array, which must outlive the loop, and the flags declare it
    // decoded and ascending.
    vector->decodeResult.vector.data = reinterpret_cast<CodUint8*>(values.data());
    vector->decodeResultFlag = COD_FILTER_VECTOR_DECODED | COD_FILTER_VECTOR_ASC;
    const SpecVectorBSProc* table = gPlainSortBsProc[type];
    CodUint32 i = 0;
    for (auto _ : state) {
        // kProbes is a power of two, so the probe cycle stays unbroken even when the 32-bit
        // counter wraps.
        const auto* s = reinterpret_cast<const CodUint8*>(&scalars[i++ % kProbes]);
        benchmark::DoNotOptimize(table[BS_ASC_LB](vector, s, sizeof(T), 0, kValues));
        benchmark::DoNotOptimize(table[BS_ASC_RB](vector, s, sizeof(T), 0, kValues));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}

template <typename T>
void BM_StdLowerBound(benchmark::State& state)
{
    std::vector<T> values = sortedValues<T>();
    std::vector<T> scalars = probes<T>();
    CodUint32 i = 0;
    for (auto _ : state) {
        const T s = scalars[i++ % kProbes];
        benchmark::DoNotOptimize(std::lower_bound(values.begin(), values.end(), s));
        benchmark::DoNotOptimize(std::upper_bound(values.begin(), values.end(), s));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}

template <typename T>
void registerType(const char* name, StorageDataType type)
{
    benchmark::RegisterBenchmark((std::string("BM_PlainBS/") + name).c_str(), BM_PlainBS<T>, type);
    benchmark::RegisterBenchmark((std::string("BM_StdLowerBound/") + name).c_str(), BM_StdLowerBound<T>);
}

// The initialiser runs for its side effect, during static initialisation and so before main can
// start the benchmarks; the 0 only gives the constant a value.
const int kRegistered = [] {
    registerType<CodInt32>("I32", TYPE_INT32);
    registerType<CodUint32>("U32", TYPE_UINT32);
    registerType<CodInt64>("I64", TYPE_INT64);
    registerType<CodUint64>("U64", TYPE_UINT64);
    registerType<CodFloat>("F32", TYPE_FLOAT);
    registerType<CodDouble>("F64", TYPE_DOUBLE);
    return 0;
}();

// Sorted zone maps of 4096 blocks of 16 values: block b holds 16b to 16b + 15.
struct ZoneMaps {
    ZoneMaps()
        : mins(kBlocks), maxs(kBlocks)
    {
        for (CodUint32 b = 0; b < kBlocks; b++) {
            mins[b] = static_cast<CodInt32>(16 * b);
            maxs[b] = static_cast<CodInt32>(16 * b + 15);
        }
        // Only the ascending flag is set here; unlike in BM_PlainBS, the vectors are not marked as
        // decoded.
        for (TestBlock* t : {&min, &max}) {
            t->vector()->decodeResultFlag = COD_FILTER_VECTOR_ASC;
        }
    }
    // The vectors must stay declared ahead of min and max: members are initialised in declaration
    // order, and the blocks are constructed from them.
    std::vector<CodInt32> mins;
    std::vector<CodInt32> maxs;
    TestBlock min{CODEC_PLAIN, TYPE_INT32, mins};
    TestBlock max{CODEC_PLAIN, TYPE_INT32, maxs};
};

// Owns a range record with room for two bounds, whose value pointers lead back into this object's
// left and right. It must not be copied: the copy would point into the old object and free the
// same record again.
struct Section {
    Section(CodInt32 l, CodInt32 r)
        : left(l), right(r)
    {
        range = static_cast<CodFilterRange*>(std::calloc(1, sizeof(CodFilterRange) + 2 * sizeof(CodRangeValue)));
        range->type = COS_RANGE_SECTION;
        range->count = 2;
        range->values[0] = {reinterpret_cast<CodUint8*>(&left), sizeof(left), COD_TRUE, COD_FALSE, COD_FALSE, 0};
        range->values[1] = {reinterpret_cast<CodUint8*>(&right), sizeof(right), COD_FALSE, COD_FALSE, COD_FALSE, 0};
    }
    ~Section() { std::free(range); }
    CodInt32 left;
    CodInt32 right;
    CodFilterRange* range;
};

void BM_SortedBlocksNarrow(benchmark::State& state)
{
    ZoneMaps zm;
    Section section(1000, 50000);
    for (auto _ : state) {
        // Rebuilt each time because the call narrows the set in place. With 16 values per block,
        // 1000 lies in block 62 (992 to 1007) and 50000 is the minimum of block 3125, so the
        // section starts inside the first range and ends inside the second.
        CodFilterScanRangeSet set{};
        set.ranges[0] = {0, 2000};
        set.ranges[1] = {2500, kBlocks};
        set.rangeCount = 2;
        filterSortedBlocks(section.range, zm.min.vector(), zm.max.vector(), &set);
        benchmark::DoNotOptimize(set);
    }
}
BENCHMARK(BM_SortedBlocksNarrow);

void BM_ScanRangeOr(benchmark::State& state)
{
    CodFilterScanRangeSet a{};
    CodFilterScanRangeSet b{};
    for (CodUint32 i = 0; i < 4; i++) {
        // Each pair overlaps by 10 blocks: 0 to 30 and 20 to 50 unite to 0 to 50, the next pair to
        // 100 to 150, which leaves four separate ranges.
        a.ranges[i] = {100 * i, 100 * i + 30};
        b.ranges[i] = {100 * i + 20, 100 * i + 50};
    }
    a.rangeCount = b.rangeCount = 4;
    for (auto _ : state) {
        CodFilterScanRangeSet left = a;
        filterScanRangeOr(&left, &b);
        benchmark::DoNotOptimize(left);
    }
}
BENCHMARK(BM_ScanRangeOr);

void BM_ZoneMap(benchmark::State& state)
{
    ZoneMaps zm;
    Section section(1000, 50000);
    CodFilterOpProc ops{};
    filterInit(&ops);
    std::vector<CodUint64> bits(kBlocks / 64);
    std::vector<CodUint64> temp(kBlocks / 64 + 1);
    CodStackAllocator stack{};
    stack.ctx = temp.data();
    stack.pfnAllocAlign = [](CodPointer ctx, CodUint32, CodUint32, CodChar** out) -> CodResult {
        *out = static_cast<CodChar*>(ctx);
        return COD_SUCCESS;
    };
    stack.pfnSave = [](CodPointer) { return 0u; };
    stack.pfnRestore = [](CodPointer, CodUint32) {};
    BitmapParam bp{kBlocks / 64, bits.data()};
    for (auto _ : state) {
        filterZoneMap(&ops, &stack, section.range, zm.min.vector(), zm.max.vector(), &bp);
        benchmark::DoNotOptimize(bits.data());
    }
}
BENCHMARK(BM_ZoneMap);

}  // namespace
