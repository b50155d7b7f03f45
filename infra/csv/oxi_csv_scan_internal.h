/*
 * oxi_csv_scan_internal.h
 *    Byte searches of the CSV reader, and the one rule that says where lines end when quoted
 *    fields may hold line ends. Internal to infra/csv.
 *
 * The searches find 64 bytes' matches at a time with a kernel chosen once at run time (SSE2,
 * which every x86-64 processor has, AVX2 or AVX-512); every kernel gives the same bits.
 */
#ifndef OXI_CSV_SCAN_INTERNAL_H
#define OXI_CSV_SCAN_INTERNAL_H

#include <emmintrin.h>

#include <atomic>
#include <cstring>

#include "oxi_types.h"

namespace csv {

inline bool isBlank(CodChar c)
{
    return c == ' ' || c == '\t';
}

inline CodUint32 lowestBit(CodUint64 mask)
{
    return (CodUint32)__builtin_ctzll(mask);
}

// Bit i is set when p[i] is a, b or c, for the 16 bytes at p.
inline CodUint32 match16(const CodChar* p, __m128i a, __m128i b, __m128i c)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)), _mm_cmpeq_epi8(v, c));
    return (CodUint32)_mm_movemask_epi8(hit);
}

// Bit i is set when p[i] is a, b or c, for the 64 bytes at p.
typedef CodUint64 (*Match64Func)(const CodChar* p, CodChar a, CodChar b, CodChar c);
extern std::atomic<Match64Func> gMatch64;

inline CodUint64 match64(const CodChar* p, CodChar a, CodChar b, CodChar c)
{
    return gMatch64.load(std::memory_order_relaxed)(p, a, b, c);
}

// The bytes of a 64-byte window that the line rule looks at, one bit per byte.
struct WindowClasses {
    CodUint64 quotes;
    CodUint64 lineFeeds;
    CodUint64 seps;
    CodUint64 crs;
    CodUint64 lows;  // bytes at or below the space
};

// All the classes of the 64 bytes at p from one load of each byte.
typedef void (*Classify64Func)(const CodChar* p, CodChar sep, CodChar encl, WindowClasses* out);
extern std::atomic<Classify64Func> gClassify64;

/*
 * The index of a block (see oxi_csv_index_internal.h): word w of masks gets the bytes of
 * data[64w, 64w + 64) that are the separator, a line feed, a carriage return or the enclosure,
 * and word w of the breaks the breaks among them, for the words that cover [from, size), bits
 * before from and from size on clear (no field start is a break at from itself). The plain form
 * returns the position after the last line feed, 0 when none.
 */
typedef CodUint32 (*IndexPlainFunc)(const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep, CodChar encl,
                                    CodUint64* masks);
// The quoted form also runs the strict window rule of scanLineEndsByWindows in the same pass and
// returns where the walk has to take over.
typedef CodUint32 (*IndexQuotedFunc)(const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep, CodChar encl,
                                     CodUint64* masks, CodUint32* lastLineEnd);
extern std::atomic<IndexPlainFunc> gIndexPlain;
extern std::atomic<IndexQuotedFunc> gIndexQuoted;

enum class ScanKernel { Sse2, Avx2, Avx512 };
// How the quoted index carries the quote state across a window: shifts and XORs, or one
// carry-less multiply.
enum class PrefixXorForm { Shift, Clmul };

// Whether this processor runs the form (the carry-less multiply needs PCLMULQDQ).
bool prefixXorAvailable(PrefixXorForm form);
// Makes every later quoted index use the form; false, changing nothing, when not available.
// For tests and benchmarks, like useScanKernel.
bool usePrefixXor(PrefixXorForm form);

// Whether quotes can be followed window by window: the enclosure is no line end and no blank.
inline bool windowsFollowTheRule(CodChar encl)
{
    return encl != '\r' && encl != '\n' && encl != ' ' && encl != '\t';
}

// Whether this processor (and its OS) runs the kernel.
bool scanKernelAvailable(ScanKernel kernel);
// Makes every later search use the kernel; false, changing nothing, when it is not available.
// For tests and benchmarks that compare the kernels; not while other threads search.
bool useScanKernel(ScanKernel kernel);

// The first index in [from, end) whose byte is a, b or c; end when there is none.
inline CodUint32 findAny3(const CodChar* data, CodUint32 from, CodUint32 end, CodChar a, CodChar b, CodChar c)
{
    CodUint32 p = from;
    if (end - from >= 64) {
        // Loaded each step: until the first search installs the kernels the pointer is the chooser,
        // which asks CPUID (slow under a hypervisor) and must not run for every window.
        for (; p + 64 <= end; p += 64) {
            CodUint64 m = gMatch64.load(std::memory_order_relaxed)(data + p, a, b, c);
            if (m != 0) {
                return p + lowestBit(m);
            }
        }
    }
    __m128i va = _mm_set1_epi8(a);
    __m128i vb = _mm_set1_epi8(b);
    __m128i vc = _mm_set1_epi8(c);
    for (; p + 16 <= end; p += 16) {
        CodUint32 m = match16(data + p, va, vb, vc);
        if (m != 0) {
            return p + lowestBit(m);
        }
    }
    for (; p < end; p++) {
        CodChar x = data[p];
        if (x == a || x == b || x == c) {
            return p;
        }
    }
    return end;
}

// The first index in [from, end) holding c; end when there is none.
inline CodUint32 findByte(const CodChar* data, CodUint32 from, CodUint32 end, CodChar c)
{
    if (from >= end) {
        return end;
    }
    const void* hit = memchr(data + from, c, end - from);
    return hit == nullptr ? end : (CodUint32)(static_cast<const CodChar*>(hit) - data);
}

/*
 * Finds the next byte of a set of three in one buffer, keeping the match bits of a 64-byte window
 * so that short fields cost a shift and a bit count instead of a new search.
 */
class ByteSetScanner {
public:
    ByteSetScanner(const CodChar* data, CodUint32 size, CodChar a, CodChar b, CodChar c)
        : data_(data), size_(size), a_(a), b_(b), c_(c), kernel_(gMatch64.load(std::memory_order_relaxed))
    {
    }

    // The first index at or after pos whose byte is in the set; the buffer's size when none.
    CodUint32 next(CodUint32 pos)
    {
        for (;;) {
            if (pos >= size_) {
                return size_;
            }
            if (!loaded_ || pos < base_ || pos - base_ >= 64) {
                load(pos);
            }
            CodUint64 m = mask_ >> (pos - base_);
            if (m != 0) {
                return pos + lowestBit(m);
            }
            if ((CodUint64)base_ + 64 >= size_) {
                return size_;
            }
            pos = base_ + 64;
        }
    }

private:
    void load(CodUint32 pos)
    {
        loaded_ = true;
        base_ = pos;
        if ((CodUint64)pos + 64 <= size_) {
            mask_ = kernel_(data_ + pos, a_, b_, c_);
            // The first search of the process replaces the chooser it may have been built with.
            kernel_ = gMatch64.load(std::memory_order_relaxed);
            return;
        }
        mask_ = 0;
        for (CodUint32 i = 0; pos + i < size_; i++) {
            CodChar x = data_[pos + i];
            if (x == a_ || x == b_ || x == c_) {
                mask_ |= (CodUint64)1 << i;
            }
        }
    }

    const CodChar* data_;
    CodUint32 size_;
    CodChar a_;
    CodChar b_;
    CodChar c_;
    Match64Func kernel_;
    bool loaded_ = false;
    CodUint32 base_ = 0;
    CodUint64 mask_ = 0;  // bit i: data_[base_ + i] is in the set
};

/*
 * The closing enclosure of the quoted field opened at data[open], passing over doubled ones; size
 * when the field is not closed within the data or its close is the last byte (which could still
 * be the first of a doubled pair).
 */
inline CodUint32 closingEnclosure(const CodChar* data, CodUint32 open, CodUint32 size, CodChar encl)
{
    for (CodUint32 q = open + 1;; q += 2) {
        q = findByte(data, q, size, encl);
        if (q + 1 >= size) {
            return size;
        }
        if (data[q + 1] != encl) {
            return q;
        }
    }
}

enum class LineScanStop {
    End,        // scanned to the end of the data
    OpenQuote,  // a quoted field is not closed within the data (or its close is the last byte)
    TrailingCR, // a carriage return is the last byte
    BadEnclose, // text after a closing enclosure (strict only)
    LoneCR,     // a carriage return not followed by a line feed (strict only)
};

/*
 * Scans data[from, size) from the start of a line for the line ends that lie outside quoted
 * fields, with the rule of the line splitter: an enclosure opens a quoted field only where only
 * blanks precede it in the field; a doubled enclosure stays inside. *lastLineEnd becomes the
 * position after the last such line feed (untouched when there is none). Strict scanning (the
 * cut of a block) stops at text after a closing enclosure and at a lone carriage return; lenient
 * scanning (chunk borders) passes over them as the splitter does, which goes on to the line feed.
 */
template <bool Strict>
LineScanStop scanLineEnds(const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep, CodChar encl,
                          CodUint32* lastLineEnd)
{
    bool fieldBegin = true;
    CodUint32 p = from;
    ByteSetScanner fieldEnds(data, size, sep, '\n', '\r');
    while (p < size) {
        CodChar c = data[p];
        if (c == '\n') {
            *lastLineEnd = p + 1;
            fieldBegin = true;
            p++;
            continue;
        }
        if (c == sep) {
            fieldBegin = true;
            p++;
            continue;
        }
        if (c == '\r') {
            if (Strict) {
                if (p + 1 == size) {
                    return LineScanStop::TrailingCR;
                }
                if (data[p + 1] != '\n') {
                    return LineScanStop::LoneCR;
                }
            }
            p++;
            continue;
        }
        if (fieldBegin) {
            if (c == encl) {
                CodUint32 q = closingEnclosure(data, p, size, encl);
                if (q == size) {
                    return LineScanStop::OpenQuote;
                }
                p = q + 1;
                while (p < size && isBlank(data[p]) && data[p] != sep) {
                    p++;
                }
                if (Strict && p < size && data[p] != '\n' && data[p] != '\r' && data[p] != sep) {
                    return LineScanStop::BadEnclose;
                }
                continue;
            }
            if (isBlank(c)) {
                p++;
                continue;
            }
        }
        fieldBegin = false;
        p = fieldEnds.next(p + 1);
    }
    return LineScanStop::End;
}

/*
 * The lenient scan of scanLineEnds, stopping only at enclosures and line feeds: an enclosure
 * opens a quoted field when the bytes before it, passing over blanks and carriage returns (which
 * leave the field's state alone), lead to a separator, a line feed, the start of the scan or the
 * close of the quoted field before it. The same line ends, with a third of the stops.
 */
inline LineScanStop walkLineEndsLenient(const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep,
                                        CodChar encl, CodUint32* lastLineEnd)
{
    const CodUint32 noClose = UINT32_MAX;
    CodUint32 lastClose = noClose;
    auto opensField = [&](CodUint32 quote) {
        for (CodUint32 i = quote; i > from; i--) {
            CodChar before = data[i - 1];
            if (i - 1 == lastClose || before == sep || before == '\n') {
                return true;
            }
            if (!isBlank(before) && before != '\r') {
                return false;
            }
        }
        return true;
    };
    ByteSetScanner stops(data, size, encl, '\n', '\n');
    CodUint32 p = from;
    for (;;) {
        CodUint32 q = stops.next(p);
        if (q >= size) {
            return LineScanStop::End;
        }
        if (data[q] == '\n') {
            *lastLineEnd = q + 1;
            p = q + 1;
            continue;
        }
        if (!opensField(q)) {
            p = q + 1;
            continue;
        }
        CodUint32 close = closingEnclosure(data, q, size, encl);
        if (close == size) {
            return LineScanStop::OpenQuote;
        }
        lastClose = close;
        p = close + 1;
    }
}

// Bit i becomes the XOR of bits 0..i: the quote state after each byte when every quote toggles it.
inline CodUint64 prefixXor(CodUint64 x)
{
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

/*
 * scanLineEnds (Strict) or the lenient walk, 64 bytes a step, each byte classified once, with the
 * quote state carried by prefix XOR. That is exact while every quote that opens a field follows a separator, a line feed,
 * the start or the quote that closed the field before (a doubled enclosure); strict scanning also
 * needs a field end or a quote right after each closing quote and a line feed after each carriage
 * return outside quoted fields. A window that breaks this, and the tail, go to the walk from the
 * last line end found, where the state is known to be outside any field.
 */
template <bool Strict>
LineScanStop scanLineEndsByWindows(const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep, CodChar encl,
                                   CodUint32* lastLineEnd)
{
    CodUint32 lineStart = from;
    if (sep != '\n' && sep != encl) {
        CodUint64 inside = 0;      // all ones when the window before ended inside a quoted field
        CodUint64 boundaryIn = 1;  // bit 0: the byte before is a separator or line feed, or the start
        CodUint64 closeIn = 0;     // bit 0: the byte before closed a quoted field
        CodUint64 crIn = 0;        // bit 0: the byte before is a carriage return outside quoted fields
        for (CodUint32 p = from; size - p >= 64; p += 64) {
            WindowClasses wc;
            // Loaded each window, like findAny3: the first one may still hold the chooser.
            gClassify64.load(std::memory_order_relaxed)(data + p, sep, encl, &wc);
            CodUint64 quotes = wc.quotes;
            CodUint64 lineFeeds = wc.lineFeeds;
            CodUint64 boundaries = wc.seps | wc.lineFeeds;
            CodUint64 in = prefixXor(quotes) ^ inside;
            CodUint64 opens = quotes & in;
            CodUint64 closes = quotes & ~in;
            CodUint64 broken = opens & ~(boundaries << 1 | boundaryIn | closes << 1 | closeIn);
            CodUint64 crs = 0;
            if (Strict) {
                CodUint64 allCrs = wc.crs;
                crs = allCrs & ~in;
                broken |= (closes << 1 | closeIn) & ~(boundaries | quotes | allCrs);
                broken |= (crs << 1 | crIn) & ~lineFeeds;
            }
            if (broken != 0) {
                break;
            }
            CodUint64 ends = lineFeeds & ~in;
            if (ends != 0) {
                lineStart = p + 64 - (CodUint32)__builtin_clzll(ends);
                *lastLineEnd = lineStart;
            }
            inside = (CodUint64)((CodInt64)in >> 63);
            boundaryIn = boundaries >> 63;
            closeIn = closes >> 63;
            crIn = crs >> 63;
        }
    }
    if (Strict) {
        return scanLineEnds<true>(data, lineStart, size, sep, encl, lastLineEnd);
    }
    return walkLineEndsLenient(data, lineStart, size, sep, encl, lastLineEnd);
}

inline LineScanStop scanLineEndsLenient(const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep,
                                        CodChar encl, CodUint32* lastLineEnd)
{
    if (encl == '\r' || encl == '\n' || isBlank(encl)) {
        return scanLineEnds<false>(data, from, size, sep, encl, lastLineEnd);
    }
    return scanLineEndsByWindows<false>(data, from, size, sep, encl, lastLineEnd);
}

// The strict scan of a block's cut, by windows where the enclosure allows it.
inline LineScanStop scanBlockLineEnds(const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep, CodChar encl,
                                      CodUint32* lastLineEnd)
{
    if (encl == '\r' || encl == '\n' || isBlank(encl)) {
        return scanLineEnds<true>(data, from, size, sep, encl, lastLineEnd);
    }
    return scanLineEndsByWindows<true>(data, from, size, sep, encl, lastLineEnd);
}

// scanBlockLineEnds that writes the block's index in the same pass.
inline LineScanStop indexBlockLineEnds(const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep, CodChar encl,
                                       CodUint64* masks, CodUint32* lastLineEnd)
{
    CodUint32 start = gIndexQuoted.load(std::memory_order_relaxed)(data, from, size, sep, encl, masks, lastLineEnd);
    return scanLineEnds<true>(data, start, size, sep, encl, lastLineEnd);
}

// Where the lenient rule stands after a byte: at a field's start (only blanks and carriage returns
// since a separator, a line feed, the start or the close of a quoted field), inside an unquoted
// field, inside a quoted field, or inside one right after an enclosure (a close or half a pair).
enum class FieldState : CodUint8 { Begin, Unquoted, Quoted, QuoteSeen };

/*
 * The lenient rule of walkLineEndsLenient as a state machine, so that a scan can start and stop
 * anywhere: walks data[*pos, to) from state s, keeps the position after each line feed outside
 * quoted fields in *lastLineEnd and, with stopAtLineEnd, stops right after the first one. *pos
 * becomes where it stopped; the state there is returned. Only for enclosures that are not a line
 * feed, a carriage return or a blank.
 */
inline FieldState walkFieldState(const CodChar* data, CodUint32* pos, CodUint32 to, FieldState s, CodChar sep,
                                 CodChar encl, CodUint32* lastLineEnd, bool stopAtLineEnd)
{
    CodUint32 p = *pos;
    while (p < to) {
        CodChar c = data[p];
        if (s == FieldState::Quoted) {
            CodUint32 q = findByte(data, p, to, encl);
            p = q == to ? to : q + 1;
            s = q == to ? s : FieldState::QuoteSeen;
            continue;
        }
        if (s == FieldState::Unquoted) {
            CodUint32 q = findAny3(data, p, to, sep, '\n', '\n');
            if (q == to) {
                p = to;
                continue;
            }
            p = q + 1;
            s = FieldState::Begin;
            if (data[q] == '\n') {
                *lastLineEnd = p;
                if (stopAtLineEnd) {
                    break;
                }
            }
            continue;
        }
        p++;
        if (c == encl) {
            // A second enclosure right after one stays inside; otherwise one opens a field at its start.
            s = FieldState::Quoted;
        } else if (c == '\n') {
            s = FieldState::Begin;
            *lastLineEnd = p;
            if (stopAtLineEnd) {
                break;
            }
        } else if (c == sep || isBlank(c) || c == '\r') {
            s = FieldState::Begin;
        } else {
            s = FieldState::Unquoted;
        }
    }
    *pos = p;
    return s;
}

}  // namespace csv

#endif /* OXI_CSV_SCAN_INTERNAL_H */
