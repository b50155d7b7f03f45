/*
 * oxi_algorithm.cpp
 *    Binary searches, the dictionary quick sort, small arithmetic, random numbers and bit runs.
 */
#include "algorithm/oxi_algorithm.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "utils/oxi_timer.h"

namespace {

void swapElements(CodUint8* a, CodUint8* b, CodUint32 size)
{
    if (a != b) {
        std::swap_ranges(a, a + size, b);
    }
}

// First bit at or after begin whose word(i) bit is set, and the length of the set run from there.
// word(i) gives word i with the bits that count set; totalBits bounds the search.
template <typename Word>
CodUint32 leadingRun(Word word, CodUint64 totalBits, CodUint64 begin, CodUint32* leadingPos)
{
    if (begin >= totalBits) {
        return 0;
    }
    CodUint64 words = (totalBits + 63) / 64;
    CodUint64 i = begin / 64;
    CodUint64 w = word(i) & (~0ULL << (begin % 64));
    while (w == 0) {
        if (++i >= words) {
            return 0;
        }
        w = word(i);
    }
    CodUint64 first = i * 64 + static_cast<CodUint64>(std::countr_zero(w));
    if (first >= totalBits) {
        return 0;
    }
    unsigned shift = static_cast<unsigned>(first % 64);
    CodUint64 run = static_cast<CodUint64>(std::countr_one(w >> shift));
    if (run >= 64 - shift) {
        run = 64 - shift;  // the run reaches the end of the word: go on in the next ones
        while (++i < words) {
            CodUint64 next = word(i);
            unsigned ones = static_cast<unsigned>(std::countr_one(next));
            run += ones;
            if (ones < 64) {
                break;
            }
        }
    }
    run = std::min(run, totalBits - first);
    *leadingPos = static_cast<CodUint32>(first);
    return static_cast<CodUint32>(run);
}

}  // namespace

/* ---- searching ---- */

CodUint32 codBinarySearch(const CodBsMemberSet* memberSet, const void* target, CodBsCompare compare,
                          CodUint32* location)
{
    CodInt64 lo = 0;
    CodInt64 hi = static_cast<CodInt64>(memberSet->count) - 1;
    while (lo <= hi) {
        CodInt64 mid = lo + (hi - lo) / 2;
        CodInt32 order = compare(memberSet, target, static_cast<CodUint32>(mid));
        if (order == 0) {
            if (location != nullptr) {
                *location = static_cast<CodUint32>(mid);
            }
            return static_cast<CodUint32>(mid);
        }
        if (order < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    // lo is the last member looked at, plus one when the target sorts after it.
    if (location != nullptr) {
        *location = static_cast<CodUint32>(lo);
    }
    return COD_INVALID_INDEX;
}

CodUint32 codBinarySearchLowerBound(const CodBsMemberSet* memberSet, const void* target, CodBsCompare compare)
{
    if (memberSet->count == 0) {
        return COD_INVALID_INDEX;
    }
    CodUint32 last = memberSet->count - 1;
    if (compare(memberSet, target, last) >= 0) {
        return last;
    }
    CodUint32 found = COD_INVALID_INDEX;
    CodInt64 lo = 0;
    CodInt64 hi = static_cast<CodInt64>(last) - 1;
    while (lo <= hi) {
        CodInt64 mid = lo + (hi - lo) / 2;
        if (compare(memberSet, target, static_cast<CodUint32>(mid)) >= 0) {
            found = static_cast<CodUint32>(mid);
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return found;
}

/* ---- sorting ---- */

CodResult codSortDictPartition(CodPointer array, CodUint32 size, CodUint32 left, CodUint32 right, CodPointer aux,
                               DictValueCmp cmpProc, CodUint32* partitionIndex)
{
    auto* base = static_cast<CodUint8*>(array);
    auto elem = [base, size](CodUint32 i) { return base + static_cast<CodSize>(i) * size; };
    CodUint64 span = static_cast<CodUint64>(right) - left + 1;
    auto pivot = static_cast<CodUint32>(codRandUint32() % span + left);
    swapElements(elem(pivot), elem(left), size);
    CodUint32 store = left;
    for (CodUint64 i = static_cast<CodUint64>(left) + 1; i <= right; i++) {
        CodInt32 order;
        if (cmpProc(aux, elem(static_cast<CodUint32>(i)), elem(left), &order) != 0) {
            guardErrorCode();
            return -1;
        }
        if (order < 0) {
            store++;
            swapElements(elem(static_cast<CodUint32>(i)), elem(store), size);
        }
    }
    swapElements(elem(left), elem(store), size);
    *partitionIndex = store;
    return 0;
}

CodResult codDictionaryQuickSort(CodPointer array, CodUint32 size, SortRange* rangeStack, CodUint32 valueCount,
                                 CodSortDictPart sortPartProc, CodPointer aux, DictValueCmp cmpProc)
{
    if (valueCount < 2) {
        return 0;
    }
    CodSortDictPart partition = sortPartProc != nullptr ? sortPartProc : codSortDictPartition;
    // Only ranges of two or more elements are kept; they are disjoint, so the stack never holds
    // more than valueCount / 2 of them.
    CodUint32 top = 0;
    rangeStack[top++] = {0, valueCount - 1};
    while (top > 0) {
        SortRange range = rangeStack[--top];
        if (range.end <= range.start) {
            continue;
        }
        CodUint32 p;
        if (partition(array, size, range.start, range.end, aux, cmpProc, &p) != 0) {
            guardErrorCode();
            return -1;
        }
        if (p > range.start + 1) {
            rangeStack[top++] = {range.start, p - 1};
        }
        if (p < range.end - 1) {
            rangeStack[top++] = {p + 1, range.end};
        }
    }
    return 0;
}

void codQsort(CodPointer array, CodSize count, CodSize size, CodQsortCompare compareFunc, CodPointer arg)
{
    // An empty caller array may come as a null pointer, which qsort_r must not be given.
    if (count < 2) {
        return;
    }
    qsort_r(array, count, size, compareFunc, arg);
}

/* ---- arithmetic ---- */

CodBool codIsPowerOf2(CodUint64 number)
{
    return std::has_single_bit(number) ? COD_TRUE : COD_FALSE;
}

CodUint32 codMinPowerOf2(CodUint32 n)
{
    if (n == 0 || n > (1u << 31)) {
        return 0;
    }
    return std::bit_ceil(n);
}

CodUint32 codMaxPowerOf2(CodUint32 upperLimit)
{
    return codMinPowerOf2(upperLimit / 2 + 1);
}

CodUint64 codRoundUpToPowerOf2(CodUint64 num, CodUint64 factor)
{
    if (factor == 0) {
        return 0;
    }
    CodUint64 rest = num % factor;
    if (rest == 0) {
        return num;
    }
    CodUint64 add = factor - rest;
    return num > UINT64_MAX - add ? 0 : num + add;
}

CodUint32 codRoundDiv(CodUint32 num, CodUint32 factor)
{
    return factor == 0 ? 0 : num / factor + (num % factor != 0 ? 1 : 0);
}

CodUint64 codRoundDivUint64(CodUint64 num, CodUint64 factor)
{
    return factor == 0 ? 0 : num / factor + (num % factor != 0 ? 1 : 0);
}

/* ---- random numbers ---- */

void codRandomize(CodUint32* seedPtr)
{
    *seedPtr = static_cast<CodUint32>(codNow());
}

CodUint32 codRandom(CodUint32* seedPtr)
{
    *seedPtr = *seedPtr * 134775813u + 1u;
    return *seedPtr;
}

CodUint32 codRandUint32(void)
{
    CodUint32 seed;
    codRandomize(&seed);
    return codRandom(&seed);
}

CodDouble codRandDouble(void)
{
    return codRandUint32() / 4294967295.0;
}

namespace {

// The device read the way the kernel's call cannot be: where a sandbox refuses getrandom, the
// device may still be open to us. A short read continues at most ten more times.
bool readUrandom(CodUint8* out, size_t len)
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t got = 0;
    for (int tries = 0; got < len && tries <= 10; tries++) {
        ssize_t n = read(fd, out + got, len - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
    return got == len;
}

}  // namespace

CodUint32 codRandomGetUint32(void)
{
    CodUint32 value;
    auto* out = reinterpret_cast<CodUint8*>(&value);
    size_t got = 0;
    while (got < sizeof(value)) {
        ssize_t n = getrandom(out + got, sizeof(value) - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            int err = errno;
            if ((err == ENOSYS || err == EPERM) && readUrandom(out, sizeof(value))) {
                return value;
            }
            // Without the kernel's source there is nothing fit to hand out; a guessable number
            // would be worse than stopping.
            COD_LOG(COD_LOG_LEVEL_FATAL, ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "getrandom", err);
            abort();
        }
    }
    return value;
}

/* ---- bit runs ---- */

CodUint32 codGetLeadingOne(const CodUint64* bitmap, CodUint32 qwordNum, CodUint32 begin, CodUint32* leadingPos)
{
    CodUint64 bits = std::min<CodUint64>(static_cast<CodUint64>(qwordNum) * 64, UINT32_MAX);
    return leadingRun([bitmap](CodUint64 i) { return bitmap[i]; }, bits, begin, leadingPos);
}

CodUint32 codGetLeadingZero(const CodUint64* bitmap, CodUint32 qwordNum, CodUint32 begin, CodUint32* leadingPos)
{
    CodUint64 bits = std::min<CodUint64>(static_cast<CodUint64>(qwordNum) * 64, UINT32_MAX);
    return leadingRun([bitmap](CodUint64 i) { return ~bitmap[i]; }, bits, begin, leadingPos);
}

CodUint32 codGetLeadingOneUnaligned(const CodUint8* bitmap, CodUint32 valueCount, CodUint32 beginPos,
                                    CodUint32* firstPos)
{
    CodUint64 wholeWords = valueCount / 64;
    unsigned tailBits = valueCount % 64;
    // The partial last word is read byte by byte into a zeroed word, and every bit from
    // valueCount on is cleared so that it neither starts nor extends a run.
    auto word = [=](CodUint64 i) -> CodUint64 {
        CodUint64 w = 0;
        if (i < wholeWords) {
            memcpy(&w, bitmap + i * 8, 8);
            return w;
        }
        memcpy(&w, bitmap + i * 8, (tailBits + 7) / 8);
        return w & ((CodUint64{1} << tailBits) - 1);
    };
    CodUint32 length = leadingRun(word, valueCount, beginPos, firstPos);
    if (length == 0) {
        *firstPos = valueCount;
    }
    return length;
}
