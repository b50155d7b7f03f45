// Binary searches, the dictionary quick sort, small arithmetic, random numbers and bit runs.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "algorithm/oxi_algorithm.h"
#include "error/oxi_error_base.h"

namespace {

// Members are ints behind items; the target is an int.
CodInt32 compareInts(const CodBsMemberSet* set, const void* target, CodUint32 index)
{
    // The sign tells where the target lies relative to the member: target 4 against member 5 gives
    // -1. Comparing instead of subtracting keeps extreme ints from overflowing.
    int t = *static_cast<const int*>(target);
    int m = *static_cast<const int*>(set->items[index]);
    return t < m ? -1 : (t > m ? 1 : 0);
}

// items points into values and set points into items, so an IntSet must stay where it was built. A
// copy would still refer to the vectors of the original.
struct IntSet {
    std::vector<int> values;
    std::vector<CodPointer> items;
    CodBsMemberSet set{};
    explicit IntSet(std::vector<int> v) : values(std::move(v))
    {
        for (int& x : values) {
            items.push_back(&x);
        }
        // This has to follow the loop, since adding to items can move its storage.
        set = {nullptr, items.data(), static_cast<CodUint32>(values.size())};
    }
};

// The location is the number of members below the target. For {1, 3, 5}, target 4 gives 2 and
// target 9 gives 3, one past the last index, so it must not be used to read a member unless the
// search succeeded. On success it equals the index found.
TEST(BinarySearchTest, FoundIndexesAndInsertionPoints)
{
    struct Case {
        std::vector<int> members;
        int target;
        CodUint32 found;
        CodUint32 location;
    };
    const Case cases[] = {
        {{1, 3, 5}, 4, COD_INVALID_INDEX, 2}, {{1, 3, 5}, 5, 2, 2}, {{1, 3, 5}, 1, 0, 0},
        {{1, 3, 5}, 0, COD_INVALID_INDEX, 0}, {{1, 3, 5}, 9, COD_INVALID_INDEX, 3},
        {{}, 4, COD_INVALID_INDEX, 0},        {{7}, 8, COD_INVALID_INDEX, 1},
        {{7}, 6, COD_INVALID_INDEX, 0},
    };
    for (const Case& c : cases) {
        IntSet s(c.members);
        // The odd start value shows that the location is written in every case, even for an empty
        // set.
        CodUint32 location = 77;
        EXPECT_EQ(codBinarySearch(&s.set, &c.target, compareInts, &location), c.found) << c.target;
        EXPECT_EQ(location, c.location) << c.target;
        // A caller that needs no insertion point may pass null.
        EXPECT_EQ(codBinarySearch(&s.set, &c.target, compareInts, nullptr), c.found);
    }
}

// This returns the last member not greater than the target, unlike std::lower_bound, which gives
// the first one not less. In {1, 3, 5}, target 4 gives index 1 here and would give 2 there. A
// target below all members has no answer and gives COD_INVALID_INDEX.
TEST(BinarySearchTest, LowerBound)
{
    IntSet s({1, 3, 5});
    struct Case {
        int target;
        CodUint32 index;
    };
    const Case cases[] = {{4, 1}, {0, COD_INVALID_INDEX}, {9, 2}, {1, 0}, {3, 1}, {5, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(codBinarySearchLowerBound(&s.set, &c.target, compareInts), c.index) << c.target;
    }
    IntSet empty({});
    int t = 1;
    EXPECT_EQ(codBinarySearchLowerBound(&empty.set, &t, compareInts), COD_INVALID_INDEX);
}

// Only the key is ordered. The payload tells records with equal keys apart, so a lost or doubled
// record can be noticed.
struct Record {
    CodUint32 key;
    CodUint32 payload;
};

CodResult compareRecords(CodPointer aux, const void* element, const void* pivot, CodInt32* order)
{
    if (aux != nullptr) {
        int* budget = static_cast<int*>(aux);
        // The test reads the budget before lowering it, so a budget of 10 lets ten comparisons
        // through and fails the eleventh. The error is raised before the return, because the sort
        // passes on only the result code.
        if ((*budget)-- == 0) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "comparison failed");
            return -1;
        }
    }
    CodUint32 a = static_cast<const Record*>(element)->key;
    CodUint32 b = static_cast<const Record*>(pivot)->key;
    *order = a < b ? -1 : (a > b ? 1 : 0);
    return 0;
}

TEST(QuickSortTest, SortsRecordsOfAnySize)
{
    // The fixed seed repeats the same input on each run. Keys are below 50, so 1000 records
    // contain many equal ones.
    std::mt19937 rng(7);
    for (CodUint32 n : {0u, 1u, 2u, 3u, 17u, 1000u}) {
        std::vector<Record> records(n);
        for (CodUint32 i = 0; i < n; i++) {
            records[i] = {static_cast<CodUint32>(rng() % 50), i};
        }
        // The caller supplies the sort's stack of pending ranges, n / 2 + 1 entries. The extra
        // entry keeps it from being empty for zero and one record.
        std::vector<SortRange> stack(n / 2 + 1);
        // A null partition function selects the built-in one, and a null context gives the
        // comparison no budget, so it cannot fail.
        ASSERT_EQ(codDictionaryQuickSort(records.data(), sizeof(Record), stack.data(), n, nullptr, nullptr,
                                         compareRecords),
                  0);
        EXPECT_TRUE(std::is_sorted(records.begin(), records.end(),
                                   [](const Record& a, const Record& b) { return a.key < b.key; }));
        std::set<CodUint32> payloads;
        for (const Record& r : records) {
            payloads.insert(r.payload);
        }
        EXPECT_EQ(payloads.size(), n) << "a permutation: nothing lost or duplicated";
    }
}

// By the rule tested in PartitionPlacesThePivot, elements left of the pivot are strictly smaller.
// With equal keys none can go left, so a partition takes off only the pivot: 300, 299 and so on.
// The sort must still end, within a stack of 151 entries.
TEST(QuickSortTest, EqualElementsTerminate)
{
    std::vector<Record> records(300, Record{5, 1});
    std::vector<SortRange> stack(151);
    ASSERT_EQ(codDictionaryQuickSort(records.data(), sizeof(Record), stack.data(), 300, codSortDictPartition, nullptr,
                                     compareRecords),
              0);
    for (const Record& r : records) {
        EXPECT_EQ(r.key, 5u);
    }
}

TEST(QuickSortTest, FailingComparisonFailsTheSort)
{
    codCleanError();
    std::vector<Record> records;
    for (CodUint32 i = 0; i < 100; i++) {
        records.push_back({100 - i, i});
    }
    std::vector<SortRange> stack(51);
    // Ten comparisons are far too few for 100 records in reverse order, so the failure surely
    // comes in the middle of the work.
    int budget = 10;
    EXPECT_EQ(codDictionaryQuickSort(records.data(), sizeof(Record), stack.data(), 100, nullptr, &budget,
                                     compareRecords),
              -1);
    EXPECT_EQ(codGetErrorCode(), 2u);
    codCleanError();
}

// Both bounds are inclusive, hence 0 and 4 for five records. Smaller keys end left of the pivot,
// equal or larger ones right. The test does not say which record is picked as the pivot.
TEST(QuickSortTest, PartitionPlacesThePivot)
{
    std::vector<Record> records = {{9, 0}, {3, 1}, {7, 2}, {1, 3}, {8, 4}};
    CodUint32 p = 99;
    ASSERT_EQ(codSortDictPartition(records.data(), sizeof(Record), 0, 4, nullptr, compareRecords, &p), 0);
    // This stops the test before p is used as an index below.
    ASSERT_LE(p, 4u);
    for (CodUint32 i = 0; i < 5; i++) {
        if (i < p) {
            EXPECT_LT(records[i].key, records[p].key);
        } else if (i > p) {
            EXPECT_GE(records[i].key, records[p].key);
        }
    }
}

TEST(QuickSortTest, LibraryQsort)
{
    std::vector<int> v = {5, 2, 9, 1};
    int calls = 0;
    codQsort(v.data(), v.size(), sizeof(int),
             [](const void* a, const void* b, void* arg) {
                 // A lambda without captures becomes a plain function pointer, so the counter can
                 // reach it only through the argument that codQsort passes along.
                 ++*static_cast<int*>(arg);
                 return *static_cast<const int*>(a) - *static_cast<const int*>(b);
             },
             &calls);
    EXPECT_EQ(v, (std::vector<int>{1, 2, 5, 9}));
    EXPECT_GT(calls, 0);
}

// An empty container hands over a null data pointer, which the C library's sort must never see.
TEST(QuickSortTest, LibraryQsortOfNoOrOneElement)
{
    for (const std::vector<int>& input : {std::vector<int>{}, std::vector<int>{4}}) {
        std::vector<int> v = input;
        int calls = 0;
        // With fewer than two elements there is nothing to compare, so the count has to stay 0.
        codQsort(v.data(), v.size(), sizeof(int),
                 [](const void*, const void*, void* arg) {
                     ++*static_cast<int*>(arg);
                     return 0;
                 },
                 &calls);
        EXPECT_EQ(v, input);
        EXPECT_EQ(calls, 0);
    }
}

TEST(ArithmeticTest, PowersOfTwoAndRounding)
{
    // Zero needs its own check, because the usual test x & (x - 1) gives 0 for it as well.
    EXPECT_FALSE(codIsPowerOf2(0));
    EXPECT_TRUE(codIsPowerOf2(1));
    EXPECT_TRUE(codIsPowerOf2(1ull << 63));
    EXPECT_FALSE(codIsPowerOf2(12));

    EXPECT_EQ(codMaxPowerOf2(100), 64u);
    EXPECT_EQ(codMaxPowerOf2(64), 64u);
    // The largest power not above a 32-bit value always fits. The smallest one not below it may
    // not, and beyond 2^31 the answer is 0.
    EXPECT_EQ(codMaxPowerOf2(UINT32_MAX), 1u << 31);
    EXPECT_EQ(codMinPowerOf2(100), 128u);
    EXPECT_EQ(codMinPowerOf2(64), 64u);
    EXPECT_EQ(codMinPowerOf2(0), 0u);
    EXPECT_EQ(codMinPowerOf2(1u << 31), 1u << 31);
    EXPECT_EQ(codMinPowerOf2((1u << 31) + 1), 0u) << "no 32-bit power of two is that large";

    EXPECT_EQ(codRoundDiv(7, 2), 4u);
    EXPECT_EQ(codRoundDiv(8, 2), 4u);
    // The exact quotient is 2147483647.5. Adding 1 to the dividend before dividing would wrap to
    // 0, so the rounding has to be done another way.
    EXPECT_EQ(codRoundDiv(UINT32_MAX, 2), 2147483648u) << "no wrap near the top";
    // A zero divisor gives 0 instead of stopping the process.
    EXPECT_EQ(codRoundDiv(5, 0), 0u);
    EXPECT_EQ(codRoundDivUint64(UINT64_MAX, 4), (UINT64_MAX >> 2) + 1);

    EXPECT_EQ(codRoundUpToPowerOf2(13, 8), 16u);
    EXPECT_EQ(codRoundUpToPowerOf2(16, 8), 16u);
    EXPECT_EQ(codRoundUpToPowerOf2(0, 8), 0u);
    // Rounding up would add 7 and wrap past 64 bits. A result of 0 therefore means either that the
    // input was 0 or that the request was refused, and a caller who cares must tell them apart.
    EXPECT_EQ(codRoundUpToPowerOf2(UINT64_MAX - 3, 8), 0u) << "a result beyond 64 bits is refused";
    EXPECT_EQ(codRoundUpToPowerOf2(5, 0), 0u);
}

TEST(RandomTest, CongruentialStepsAndKernelBits)
{
    CodUint32 seed = 1;
    // One step is seed * 134775813 + 1 modulo 2^32, stored back and also returned. Starting from 1
    // gives 134775814, so the same seed always leads to the same sequence.
    EXPECT_EQ(codRandom(&seed), 134775814u);
    EXPECT_EQ(seed, 134775814u);
    seed = 0xFFFFFFFFu;
    EXPECT_EQ(codRandom(&seed), static_cast<CodUint32>(0xFFFFFFFFu * 134775813u + 1u));

    double d = codRandDouble();
    EXPECT_GE(d, 0.0);
    // Both ends are allowed here, so a caller that scales the value to an index must expect
    // exactly 1.0.
    EXPECT_LE(d, 1.0);

    // 64 draws of 32 bits from the kernel are never all equal.
    std::set<CodUint32> seen;
    for (int i = 0; i < 64; i++) {
        seen.insert(codRandomGetUint32());
    }
    EXPECT_GT(seen.size(), 1u);
}

// Refuses getrandom with the given errno for the rest of this process, as a sandbox would.
bool refuseGetrandom(int err)
{
    // The filter loads the call number. On getrandom it goes on to the line that returns the
    // errno; otherwise it skips that line and allows the call. The mask keeps the errno inside the
    // bits the kernel reserves for it.
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
    // The first call must come first: without the privilege to administer the system, a process
    // may install a filter only after giving up new privileges.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST(RandomDeathTest, DeviceServesWhereTheKernelCallIsRefused)
{
    // The filter cannot be removed again, so it has to live in a child process. The threadsafe
    // style starts the test binary anew for that child and leaves this process as it was.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // ENOSYS is what a kernel without the call answers and EPERM what a sandbox may answer. Both
    // have to lead to the other source of random numbers.
    for (int err : {ENOSYS, EPERM}) {
        EXPECT_EXIT(
            {
                if (!refuseGetrandom(err)) {
                    // Exit code 2 means the filter could not be installed and 3 means all draws
                    // were equal, so a failure shows which step broke.
                    _exit(2);
                }
                std::set<CodUint32> seen;
                for (int i = 0; i < 16; i++) {
                    seen.insert(codRandomGetUint32());
                }
                _exit(seen.size() > 1 ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << "errno " << err;
    }
}

TEST(BitRunTest, RunsOfSetAndClearBits)
{
    std::vector<CodUint64> bitmap(3, 0);
    // The run crosses from the first word into the second: bits 62 and 63 lie in word 0, and 64 to
    // 66 in word 1.
    for (int bit = 62; bit <= 66; bit++) {
        bitmap[bit / 64] |= CodUint64{1} << (bit % 64);
    }
    CodUint32 pos = 999;
    EXPECT_EQ(codGetLeadingOne(bitmap.data(), 3, 60, &pos), 5u);
    EXPECT_EQ(pos, 62u);
    // A start inside a run counts from the start and not from where the run began: bits 64, 65 and
    // 66 make 3.
    EXPECT_EQ(codGetLeadingOne(bitmap.data(), 3, 64, &pos), 3u);
    EXPECT_EQ(pos, 64u);
    pos = 999;
    EXPECT_EQ(codGetLeadingOne(bitmap.data(), 3, 67, &pos), 0u);
    EXPECT_EQ(pos, 999u) << "untouched when nothing follows";
    // A start beyond the 192 bits finds nothing instead of reading past the words.
    EXPECT_EQ(codGetLeadingOne(bitmap.data(), 3, 500, &pos), 0u);

    EXPECT_EQ(codGetLeadingZero(bitmap.data(), 3, 0, &pos), 62u);
    EXPECT_EQ(pos, 0u);
    // Bit 63 is set, so the search moves on to the first clear bit, 67, and counts to the end of
    // the three words: 125.
    EXPECT_EQ(codGetLeadingZero(bitmap.data(), 3, 63, &pos), 192u - 67u);
    EXPECT_EQ(pos, 67u);

    std::vector<CodUint64> full(2, ~CodUint64{0});
    EXPECT_EQ(codGetLeadingOne(full.data(), 2, 5, &pos), 123u) << "a run ends at the end of the words";
}

TEST(BitRunTest, UnalignedBitmapsStopAtTheirLength)
{
    // 70 bits: bits 60 to 69 set, and the bits beyond the length set too.
    std::vector<CodUint8> bytes(9, 0);
    for (int bit = 60; bit < 72; bit++) {
        bytes[bit / 8] |= static_cast<CodUint8>(1u << (bit % 8));
    }
    CodUint32 pos = 0;
    // Nine bytes hold 72 bits, but the run must stop at the given length of 70: bits 60 to 69 make
    // 10.
    EXPECT_EQ(codGetLeadingOneUnaligned(bytes.data(), 70, 0, &pos), 10u);
    EXPECT_EQ(pos, 60u);
    EXPECT_EQ(codGetLeadingOneUnaligned(bytes.data(), 70, 66, &pos), 4u);
    EXPECT_EQ(pos, 66u);

    std::vector<CodUint8> tail(2, 0);
    tail[1] = 0x80;  // bit 15, beyond a length of 12
    pos = 0;
    EXPECT_EQ(codGetLeadingOneUnaligned(tail.data(), 12, 0, &pos), 0u);
    // When nothing is found, the position becomes the length. The word version leaves it
    // untouched, so a caller cannot swap one for the other without looking at this.
    EXPECT_EQ(pos, 12u);

    std::vector<CodUint8> whole(16, 0xFF);
    EXPECT_EQ(codGetLeadingOneUnaligned(whole.data(), 128, 3, &pos), 125u);
    EXPECT_EQ(pos, 3u);
}

}  // namespace
