/*
 * oxi_csv_scan.cpp
 *    The 64-byte match and classify kernels of the CSV reader's byte searches: SSE2 on every x86-64
 *    processor, AVX2 and AVX-512 where the processor and the OS have them, chosen once.
 */
#include <immintrin.h>

#include "csv/oxi_csv_index_internal.h"
#include "csv/oxi_csv_scan_internal.h"
#include "utils/oxi_simd.h"
#include "utils/oxi_simd_internal.h"

namespace csv {

namespace {

// Bit 5 of EBX in CPUID leaf 7 reports AVX2, and bit 1 of ECX in leaf 1 reports PCLMULQDQ, the
// carry-less multiply that ClmulXor needs.
constexpr CodUint32 kLeaf7EbxAvx2 = 1u << 5;
constexpr CodUint32 kLeaf1EcxPclmul = 1u << 1;

// Bit i of the result answers for p[i], so the four 16-byte answers are shifted to bits 0, 16, 32
// and 48. Each is widened to 64 bits first, as a shift by 32 or 48 would not fit a 32-bit value.
CodUint64 match64Sse2(const CodChar* p, CodChar a, CodChar b, CodChar c)
{
    __m128i va = _mm_set1_epi8(a);
    __m128i vb = _mm_set1_epi8(b);
    __m128i vc = _mm_set1_epi8(c);
    return (CodUint64)match16(p, va, vb, vc) | (CodUint64)match16(p + 16, va, vb, vc) << 16 |
           (CodUint64)match16(p + 32, va, vb, vc) << 32 | (CodUint64)match16(p + 48, va, vb, vc) << 48;
}

__attribute__((target("avx2"))) inline CodUint32 match32Avx2(const CodChar* p, __m256i a, __m256i b, __m256i c)
{
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i hit =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, a), _mm256_cmpeq_epi8(v, b)), _mm256_cmpeq_epi8(v, c));
    // movemask returns an int, negative when byte 31 matches. Without the cast to unsigned,
    // widening it in match64Avx2 would copy that sign into bits 32 to 63 and report hits in the
    // upper half.
    return (CodUint32)_mm256_movemask_epi8(hit);
}

__attribute__((target("avx2"))) CodUint64 match64Avx2(const CodChar* p, CodChar a, CodChar b, CodChar c)
{
    __m256i va = _mm256_set1_epi8(a);
    __m256i vb = _mm256_set1_epi8(b);
    __m256i vc = _mm256_set1_epi8(c);
    return (CodUint64)match32Avx2(p, va, vb, vc) | (CodUint64)match32Avx2(p + 32, va, vb, vc) << 32;
}

// Comparing bytes straight into a 64-bit mask belongs to AVX-512BW, not to AVX-512F, hence the two
// targets. All 64 bytes at p must be readable.
__attribute__((target("avx512f,avx512bw"))) CodUint64 match64Avx512(const CodChar* p, CodChar a, CodChar b, CodChar c)
{
    __m512i v = _mm512_loadu_si512(p);
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(a)) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(b)) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c));
}

inline CodUint32 eq16(__m128i v, __m128i x)
{
    return (CodUint32)_mm_movemask_epi8(_mm_cmpeq_epi8(v, x));
}

void classify64Sse2(const CodChar* p, CodChar sep, CodChar encl, WindowClasses* out)
{
    __m128i q = _mm_set1_epi8(encl);
    __m128i lf = _mm_set1_epi8('\n');
    __m128i s = _mm_set1_epi8(sep);
    __m128i cr = _mm_set1_epi8('\r');
    __m128i space = _mm_set1_epi8(' ');
    *out = WindowClasses{0, 0, 0, 0, 0};
    for (int i = 0; i < 4; i++) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        out->quotes |= (CodUint64)eq16(v, q) << (16 * i);
        out->lineFeeds |= (CodUint64)eq16(v, lf) << (16 * i);
        out->seps |= (CodUint64)eq16(v, s) << (16 * i);
        out->crs |= (CodUint64)eq16(v, cr) << (16 * i);
        // SSE2 has no unsigned byte comparison, so a byte counts as low when the minimum of it and
        // the space is the byte itself: 0x09 stays 0x09 and matches, while 0xE9 becomes 0x20 and
        // does not. A signed comparison would take 0xE9 for a negative number and so for a low
        // byte.
        out->lows |= (CodUint64)eq16(_mm_min_epu8(v, space), v) << (16 * i);
    }
}

__attribute__((target("avx2"))) inline CodUint64 eq32Pair(__m256i lo, __m256i hi, __m256i x)
{
    // The low half must pass through CodUint32 before it is widened, or a match in byte 31 would
    // spread over the high half's bits.
    return (CodUint32)_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, x)) |
           (CodUint64)(CodUint32)_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, x)) << 32;
}

__attribute__((target("avx2"))) void classify64Avx2(const CodChar* p, CodChar sep, CodChar encl, WindowClasses* out)
{
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    out->quotes = eq32Pair(lo, hi, _mm256_set1_epi8(encl));
    out->lineFeeds = eq32Pair(lo, hi, _mm256_set1_epi8('\n'));
    out->seps = eq32Pair(lo, hi, _mm256_set1_epi8(sep));
    out->crs = eq32Pair(lo, hi, _mm256_set1_epi8('\r'));
    __m256i space = _mm256_set1_epi8(' ');
    out->lows = (CodUint32)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(lo, space), lo)) |
                (CodUint64)(CodUint32)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(hi, space), hi)) << 32;
}

__attribute__((target("avx512f,avx512bw"))) void classify64Avx512(const CodChar* p, CodChar sep, CodChar encl,
                                                                   WindowClasses* out)
{
    __m512i v = _mm512_loadu_si512(p);
    out->quotes = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(encl));
    out->lineFeeds = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
    out->seps = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(sep));
    out->crs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
    // AVX-512BW compares unsigned bytes directly, so the minimum used by the other two classifiers
    // is not needed here.
    out->lows = _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(' '));
}

// The classes of the n (< 64) bytes at p; bits from n on stay clear.
void classifyTail(const CodChar* p, CodUint32 n, CodChar sep, CodChar encl, WindowClasses* out)
{
    *out = WindowClasses{0, 0, 0, 0, 0};
    // Going byte by byte keeps the read within the n bytes, where a vector load would run past the
    // end of the data. With n of 0 every class stays empty.
    for (CodUint32 i = 0; i < n; i++) {
        CodUint64 bit = (CodUint64)1 << i;
        CodChar c = p[i];
        out->quotes |= c == encl ? bit : 0;
        out->lineFeeds |= c == '\n' ? bit : 0;
        out->seps |= c == sep ? bit : 0;
        out->crs |= c == '\r' ? bit : 0;
        // The cast keeps bytes from 0x80 up out of the lows where CodChar is signed.
        out->lows |= (CodUint8)c <= ' ' ? bit : 0;
    }
}

// Bit i of a prefix XOR is the XOR of bits 0 to i of x. Applied to quote bits it marks quoted
// stretches: quotes at bits 2 and 5 give bits 2, 3 and 4.
struct ShiftXor {
    static CodUint64 run(CodUint64 x) { return prefixXor(x); }
};

// The carry-less product with all ones is the prefix XOR in one instruction.
struct ClmulXor {
    __attribute__((target("pclmul"))) static CodUint64 run(CodUint64 x)
    {
        // The selector 0 multiplies the low halves of both operands. Of the 128-bit product only
        // the low 64 bits are the prefix XOR, so the upper half is dropped.
        __m128i r = _mm_clmulepi64_si128(_mm_cvtsi64_si128((long long)x), _mm_set1_epi8((char)0xFF), 0);
        return (CodUint64)_mm_cvtsi128_si64(r);
    }
};

// The window at word w of the index, with the bytes before from cleared in the first one.
template <Classify64Func Classify>
inline WindowClasses classifyWindow(const CodChar* data, CodUint32 w, CodUint32 first, CodUint32 from, CodUint32 size,
                                    CodChar sep, CodChar encl)
{
    WindowClasses wc;
    // Needs w below indexWords(size), or size - p would wrap around. For a size of 130 the windows
    // start at 0, 64 and 128, and the last has 2 bytes and goes to classifyTail.
    CodUint32 p = w * 64;
    if (size - p >= 64) {
        Classify(data + p, sep, encl, &wc);
    } else {
        classifyTail(data + p, size - p, sep, encl, &wc);
    }
    if (w == first) {
        // With from at 70 the first window is word 1 and bits 0 to 5 are cleared, so bytes 64 to
        // 69 leave no marks although they are read. A multiple of 64 clears nothing.
        CodUint64 keep = ~(CodUint64)0 << (from % 64);
        wc.quotes &= keep;
        wc.lineFeeds &= keep;
        wc.seps &= keep;
        wc.crs &= keep;
        wc.lows &= keep;
    }
    return wc;
}

// Writes an index (see oxi_csv_index_internal.h) window by window: the marks and the breaks of
// each, then the words of all ones after both arrays. The one place that lays the index out, for
// the plain and the quoted kernels alike.
class IndexWriter {
public:
    // masks needs room for indexAllocWords(size) words. The place of the breaks depends on size,
    // so whoever reads the index must compute it from this same size, not from a later, shorter
    // one.
    IndexWriter(CodUint64* masks, CodUint32 size) : masks_(masks), breaks_(indexBreaks(masks, size)) {}

    // Windows must come in ascending order without gaps, because sepsIn_ carries over from one
    // call to the next.
    void put(CodUint32 w, const WindowClasses& wc)
    {
        masks_[w] = wc.quotes | wc.lineFeeds | wc.seps | wc.crs;
        // A field starts at the byte after a separator. In "a,,b" the separators are bits 1 and 2,
        // so the starts are bits 2 and 3. Only bit 2 becomes a break, since it is itself a
        // separator while "b" is an ordinary byte.
        CodUint64 starts = wc.seps << 1 | sepsIn_;
        // A separator in byte 63 makes byte 0 of the next window a field start.
        sepsIn_ = wc.seps >> 63;
        breaks_[w] = wc.quotes | wc.lineFeeds | wc.crs | (starts & (wc.seps | wc.lows));
    }

    void finish(CodUint32 words)
    {
        // words must be indexWords(size). For 130 bytes that is 3: marks in words 0 to 2, all ones
        // in 3, breaks in 4 to 6, all ones in 7, which fills the 8 words of indexAllocWords.
        masks_[words] = ~(CodUint64)0;
        breaks_[words] = ~(CodUint64)0;
    }

private:
    CodUint64* masks_;
    CodUint64* breaks_;
    CodUint64 sepsIn_ = 0;  // bit 0: the window before ended in a separator
};

// Indexes data[from, size) and returns the offset just after the last line feed, or 0 when there
// is none. Quotes are not considered: a line feed inside an enclosure counts too.
template <Classify64Func Classify>
inline CodUint32 indexPlainBody(const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep, CodChar encl,
                                CodUint64* masks)
{
    CodUint32 lastEnd = 0;
    CodUint32 words = indexWords(size);
    CodUint32 first = from / 64;
    IndexWriter index(masks, size);
    // Words before the first window are not written in either array, so they hold whatever was
    // there and must not be searched.
    for (CodUint32 w = first; w < words; w++) {
        WindowClasses wc = classifyWindow<Classify>(data, w, first, from, size, sep, encl);
        index.put(w, wc);
        if (wc.lineFeeds != 0) {
            // Gives the offset after the highest line feed of the window. In word 1 with bit 5
            // highest, clz is 58 and the result is 64 + 64 - 58 = 70, one past byte 69. The test
            // for zero is needed because __builtin_clzll is undefined for it.
            lastEnd = w * 64 + 64 - (CodUint32)__builtin_clzll(wc.lineFeeds);
        }
    }
    index.finish(words);
    return lastEnd;
}

/*
 * The index of data[from, size) and, in the same pass, the window rule of scanLineEndsByWindows
 * (strict) with the quote state carried by Xor: returns the last line end before the first window
 * the rule cannot settle, from where the walk must go on.
 */
template <Classify64Func Classify, class Xor>
inline CodUint32 indexQuotedBody(const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep, CodChar encl,
                                 CodUint64* masks, CodUint32* lastLineEnd)
{
    // from must be the start of a line outside quotes, as all carried state begins that way. When
    // no line end is settled, from itself is returned and *lastLineEnd is left untouched, so the
    // caller has to set it beforehand.
    CodUint32 lineStart = from;
    bool exact = sep != '\n' && sep != encl && windowsFollowTheRule(encl);
    CodUint64 inside = 0;
    // Lets a quote at from open a field. On a window's edge this carry does it; otherwise
    // startEdge does: with from at 70 it is bit 5, which shifted by one allows an opening quote at
    // bit 6.
    CodUint64 boundaryIn = from % 64 == 0 ? 1 : 0;
    CodUint64 closeIn = 0;
    CodUint64 crIn = 0;
    CodUint32 words = indexWords(size);
    CodUint32 first = from / 64;
    IndexWriter index(masks, size);
    for (CodUint32 w = first; w < words; w++) {
        WindowClasses wc = classifyWindow<Classify>(data, w, first, from, size, sep, encl);
        index.put(w, wc);
        // A short last window is never settled here. Once exact is false it stays so, because the
        // quote state is no longer carried, but the loop still runs on so that the index covers
        // every window.
        if (!exact || size - w * 64 < 64) {
            exact = false;
            continue;
        }
        // The byte before from counts as a field's end.
        CodUint64 startEdge = w == first && from % 64 != 0 ? (CodUint64)1 << (from % 64 - 1) : 0;
        CodUint64 quotes = wc.quotes;
        CodUint64 lineFeeds = wc.lineFeeds;
        CodUint64 boundaries = wc.seps | wc.lineFeeds;
        // A set bit means that the text is inside quotes after that byte. For "a,b" in quotes,
        // with quote bits 0 and 4, bits 0 to 3 are set: the opening quote counts as inside, the
        // closing one as outside.
        CodUint64 in = Xor::run(quotes) ^ inside;
        CodUint64 opens = quotes & in;
        CodUint64 closes = quotes & ~in;
        // An opening quote must follow a separator, a line feed, the start, or a closing quote.
        // The last case is a doubled quote, which is seen as a close and an immediate reopening. A
        // quote in the middle of a plain field, as in a"b, breaks the rule.
        CodUint64 broken = opens & ~((boundaries | startEdge) << 1 | boundaryIn | closes << 1 | closeIn);
        CodUint64 crs = wc.crs & ~in;
        // After a closing quote only a separator, a line feed, a carriage return or another quote
        // may come. closeIn extends the check to a quote in the last byte of the window before.
        broken |= (closes << 1 | closeIn) & ~(boundaries | quotes | wc.crs);
        // A carriage return outside quotes must be followed by a line feed. One in byte 63 is
        // checked against byte 0 of the next window.
        broken |= (crs << 1 | crIn) & ~lineFeeds;
        // Line ends found earlier in this same window are not used either: lineStart stays at the
        // last one from a settled window, and the caller's walk resumes there.
        if (broken != 0) {
            exact = false;
            continue;
        }
        // Line feeds inside quotes are data and end no line.
        CodUint64 ends = lineFeeds & ~in;
        if (ends != 0) {
            lineStart = w * 64 + 64 - (CodUint32)__builtin_clzll(ends);
            *lastLineEnd = lineStart;
        }
        // The arithmetic shift spreads bit 63 over the word: all ones when the window ends inside
        // quotes, which inverts the next prefix XOR, and zero otherwise.
        inside = (CodUint64)((CodInt64)in >> 63);
        boundaryIn = boundaries >> 63;
        closeIn = closes >> 63;
        crIn = crs >> 63;
    }
    index.finish(words);
    return lineStart;
}

// A function with a target attribute can be inlined only into a caller that has the same features,
// so each loop is compiled with its classifier's target. The quoted loop exists twice because
// pclmul is detected separately from the vector width.
#define CSV_INDEX_KERNELS(NAME, TARGET, CLASSIFY)                                                                    \
    __attribute__((target(TARGET), flatten)) CodUint32 indexPlain##NAME(const CodChar* data, CodUint32 from, CodUint32 size, \
                                                               CodChar sep, CodChar encl, CodUint64* masks)         \
    {                                                                                                                \
        return indexPlainBody<CLASSIFY>(data, from, size, sep, encl, masks);                                        \
    }                                                                                                                \
    __attribute__((target(TARGET), flatten)) CodUint32 indexQuoted##NAME(const CodChar* data, CodUint32 from,                \
                                                                CodUint32 size, CodChar sep, CodChar encl,          \
                                                                CodUint64* masks, CodUint32* lastLineEnd)           \
    {                                                                                                                \
        return indexQuotedBody<CLASSIFY, ShiftXor>(data, from, size, sep, encl, masks, lastLineEnd);                \
    }                                                                                                                \
    __attribute__((target(TARGET ",pclmul"), flatten)) CodUint32 indexQuotedClmul##NAME(                             \
        const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep, CodChar encl, CodUint64* masks,            \
        CodUint32* lastLineEnd)                                                                                      \
    {                                                                                                                \
        return indexQuotedBody<CLASSIFY, ClmulXor>(data, from, size, sep, encl, masks, lastLineEnd);                \
    }

// One whole block loop per instruction set, so that the classifier and the prefix XOR are inlined.
CSV_INDEX_KERNELS(Sse2, "sse2", classify64Sse2)
CSV_INDEX_KERNELS(Avx2, "avx2", classify64Avx2)
CSV_INDEX_KERNELS(Avx512, "avx512f,avx512bw", classify64Avx512)

#undef CSV_INDEX_KERNELS

// The kernels of each instruction set, in the order of ScanKernel.
struct KernelSet {
    Match64Func match;
    Classify64Func classify;
    IndexPlainFunc indexPlain;
    IndexQuotedFunc indexQuoted[2];  // by PrefixXorForm
};
constexpr KernelSet kKernelSets[] = {
    {match64Sse2, classify64Sse2, indexPlainSse2, {indexQuotedSse2, indexQuotedClmulSse2}},
    {match64Avx2, classify64Avx2, indexPlainAvx2, {indexQuotedAvx2, indexQuotedClmulAvx2}},
    {match64Avx512, classify64Avx512, indexPlainAvx512, {indexQuotedAvx512, indexQuotedClmulAvx512}},
};
// This checks the number of rows, not their order. installKernels uses the enum value as the row
// number, so a new kernel needs its row at the matching place.
static_assert(sizeof(kKernelSets) / sizeof(kKernelSets[0]) == (size_t)ScanKernel::Avx512 + 1, "one set per kernel");

ScanKernel chooseKernel()
{
    // Widest first, so the first kernel available is the one taken.
    for (ScanKernel k : {ScanKernel::Avx512, ScanKernel::Avx2}) {
        if (scanKernelAvailable(k)) {
            return k;
        }
    }
    return ScanKernel::Sse2;
}

PrefixXorForm chooseXorForm()
{
    return prefixXorAvailable(PrefixXorForm::Clmul) ? PrefixXorForm::Clmul : PrefixXorForm::Shift;
}

// These starting values do not mean that a choice was made; switchKernels tells that from
// gIndexQuoted.
std::atomic<ScanKernel> gKernel{ScanKernel::Sse2};
std::atomic<PrefixXorForm> gXorForm{PrefixXorForm::Shift};

// Declared ahead because the First functions call it, while its body needs the function pointers,
// which in turn start out at the First functions.
void installKernels(ScanKernel kernel, PrefixXorForm form);

// The first search chooses the kernel for every later one.
CodUint64 match64First(const CodChar* p, CodChar a, CodChar b, CodChar c)
{
    // Threads that arrive here together each make the choice and store it; no lock is taken. The
    // pointer is then read again, so that the call goes to the installed kernel and not back here.
    installKernels(chooseKernel(), chooseXorForm());
    return gMatch64.load(std::memory_order_relaxed)(p, a, b, c);
}

void classify64First(const CodChar* p, CodChar sep, CodChar encl, WindowClasses* out)
{
    installKernels(chooseKernel(), chooseXorForm());
    gClassify64.load(std::memory_order_relaxed)(p, sep, encl, out);
}

CodUint32 indexPlainFirst(const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep, CodChar encl,
                          CodUint64* masks)
{
    installKernels(chooseKernel(), chooseXorForm());
    return gIndexPlain.load(std::memory_order_relaxed)(data, from, size, sep, encl, masks);
}

CodUint32 indexQuotedFirst(const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep, CodChar encl,
                           CodUint64* masks, CodUint32* lastLineEnd)
{
    installKernels(chooseKernel(), chooseXorForm());
    return gIndexQuoted.load(std::memory_order_relaxed)(data, from, size, sep, encl, masks, lastLineEnd);
}

}  // namespace

// Each pointer starts at a function that installs the real kernels and passes the call on.
// Initialized with constants, they can already be used by static initializers in other files.
std::atomic<Match64Func> gMatch64{match64First};
std::atomic<Classify64Func> gClassify64{classify64First};
std::atomic<IndexPlainFunc> gIndexPlain{indexPlainFirst};
std::atomic<IndexQuotedFunc> gIndexQuoted{indexQuotedFirst};

namespace {

void installKernels(ScanKernel kernel, PrefixXorForm form)
{
    gKernel.store(kernel, std::memory_order_relaxed);
    gXorForm.store(form, std::memory_order_relaxed);
    const KernelSet& set = kKernelSets[(size_t)kernel];
    // The pointers are stored one by one, so another thread may briefly see kernels of two sets.
    // The kernels share the same signatures and index layout, and relaxed order is enough as no
    // other data is published through them.
    gMatch64.store(set.match, std::memory_order_relaxed);
    gClassify64.store(set.classify, std::memory_order_relaxed);
    gIndexPlain.store(set.indexPlain, std::memory_order_relaxed);
    // The table lists the shift form first and the carry-less one second, so PrefixXorForm must
    // number them that way.
    gIndexQuoted.store(set.indexQuoted[(size_t)form], std::memory_order_relaxed);
}

}  // namespace

bool scanKernelAvailable(ScanKernel kernel)
{
    if (kernel == ScanKernel::Sse2) {
        return true;
    }
    if (kernel == ScanKernel::Avx2) {
        X86AVXType level = getX86MachineSimdType();
        CodCpuIdRegs r7;
        codCpuId(7, 0, &r7);
        // An AVX-512 machine counts as well, so that useScanKernel can select the AVX2 kernels
        // there for comparison.
        return (level == COD_AVX2 || level == COD_AVX512) && (r7.ebx & kLeaf7EbxAvx2) != 0;
    }
    return codCpuHasAvx512bw() != COD_FALSE;
}

namespace {

// Installs the kernel and the form given, keeping the other as chosen (or choosing it now).
void switchKernels(const ScanKernel* kernel, const PrefixXorForm* form)
{
    // gIndexQuoted leaves indexQuotedFirst only through installKernels, so any other value means
    // that gKernel and gXorForm hold a real choice. Without this test, a useScanKernel before the
    // first search would keep the starting Shift form even where Clmul is available.
    bool chosen = gIndexQuoted.load(std::memory_order_relaxed) != indexQuotedFirst;
    ScanKernel k = kernel != nullptr ? *kernel : chosen ? gKernel.load(std::memory_order_relaxed) : chooseKernel();
    PrefixXorForm f = form != nullptr ? *form : chosen ? gXorForm.load(std::memory_order_relaxed) : chooseXorForm();
    installKernels(k, f);
}

}  // namespace

bool useScanKernel(ScanKernel kernel)
{
    // A refused kernel leaves the installed ones as they are, since running it would hit
    // instructions the machine cannot execute.
    if (!scanKernelAvailable(kernel)) {
        return false;
    }
    switchKernels(&kernel, nullptr);
    return true;
}

bool prefixXorAvailable(PrefixXorForm form)
{
    if (form == PrefixXorForm::Shift) {
        return true;
    }
    CodCpuIdRegs r1;
    codCpuId(1, 0, &r1);
    return (r1.ecx & kLeaf1EcxPclmul) != 0;
}

bool usePrefixXor(PrefixXorForm form)
{
    if (!prefixXorAvailable(form)) {
        return false;
    }
    // The form matters only to the quoted index loop; the other kernels are stored again with the
    // set already chosen.
    switchKernels(nullptr, &form);
    return true;
}

}  // namespace csv
