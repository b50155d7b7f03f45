// Outside bytes through the GBK, GB18030 and UTF-16 operations: every walk, cut, search, key and
// conversion must stay inside its text and its buffer, and the lengths must agree.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <cstdlib>

#include "codepage/oxi_codepage.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"

// With ZORDB_HOME set the code pages are loaded, and the table lookups are fuzzed as well.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (getenv("ZORDB_HOME") != nullptr && oxiCodepageInit() != 0) {
        abort();
    }
    return 0;
}

// Byte 0 picks the charset, byte 1 the needle length (0 to 7) and byte 2 the positions and sizes;
// the rest is the text. Results are mostly ignored, since an operation may refuse malformed text;
// a trap marks a broken bound or length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly 3 bytes go on, as an empty text. Returning here, before codSetIgnoreError, keeps
    // that call paired with the unset at the end.
    if (size < 3) {
        return 0;
    }
    static const CodUint16 kSets[] = {GBK, GB18030, UTF16};
    const CodUint16 charset = kSets[data[0] % 3];
    const CodUint32 subLen = data[1] % 8;
    const CodUint32 pos = data[2];
    const auto len = static_cast<CodUint32>(size - 3);
    CodChar* bytes = reinterpret_cast<CodChar*>(const_cast<uint8_t*>(data + 3));
    CodText text = {bytes, len, 0};
    codSetIgnoreError();

    CodUint64 chars = codTextLength(&text, charset);
    // The position after the last character may equal len but not pass it.
    if (codCharPos(&text, chars, charset) > len) {
        __builtin_trap();
    }
    CodText sub;
    codTextSubstr(&text, pos % 5, pos % 7, &sub, charset);
    if (sub.str != nullptr && (sub.str < bytes || sub.str + sub.len > bytes + len)) {
        __builtin_trap();
    }
    // Exactly sized buffers: a write past them is caught.
    std::vector<CodChar> cut(pos % 9);
    CodText dst = {cut.data(), 0, 0};
    // The start can lie past the text and the buffer can be empty: pos 20 gives start 9 and 2
    // bytes of room.
    if (codTextSubstrB(&text, pos % 11, cut.size(), &dst, charset) == 0 && dst.len > cut.size()) {
        __builtin_trap();
    }
    if (codTextTrimInvalidChar(bytes, charset, len) > len) {
        __builtin_trap();
    }
    std::vector<CodChar> dedup(len);
    CodUint32 dedupLen = len;
    if (codTextDeduplicate(&text, dedup.data(), &dedupLen, charset) == 0 && dedupLen > len) {
        __builtin_trap();
    }
    // Needle and haystack split the same bytes. Without this test len - subLen would wrap, as with
    // len 5 and subLen 7.
    if (subLen <= len) {
        CodText needle = {bytes, subLen, 0};
        CodText hay = {bytes + subLen, len - subLen, 0};
        // nth runs from 1 to 3, and the start position below from -2 to 1, so zero and negative
        // starts are covered.
        CodUint64 nth = 1 + pos % 3;
        (void)codTextInLongText(nullptr, &needle, &hay, static_cast<CodInt64>(pos % 4) - 2, &nth, charset);
        (void)codTextCompare(&needle, &hay, CASE_INS, charset);
        (void)codTextLike(nullptr, &hay, &needle, charset);
        std::vector<CodChar> translated(len);
        CodText out = {translated.data(), static_cast<CodUint32>(translated.size()), 0};
        CodText empty = {nullptr, 0, 0};
        (void)codTextTranslate(&hay, &needle, &empty, &out, charset);
    }
    std::vector<CodChar> wide(2 * static_cast<size_t>(len) + 8);
    CodText nt = {wide.data(), 0, 0};
    if (codText2DstCharsetText(&text, charset, &nt, UTF8, static_cast<CodUint32>(wide.size())) == 0 &&
        nt.len > wide.size()) {
        __builtin_trap();
    }
    std::vector<CodChar> key(6 * chars + 4);
    CodText k = {key.data(), 0, 0};
    (void)codTextNlssort(&text, static_cast<CodUint32>(key.size()), charset, CHINESE_PINYIN_CS, &k);
    // Moving a copy by the count codTextLength gave must use up the whole text, so both walks have
    // to split malformed bytes alike.
    CodTextPos tp = {1, 1, 0};
    CodText moving = text;
    codTextPosMove(&moving, &tp, static_cast<CodUint32>(chars), charset);
    if (moving.len != 0) {
        __builtin_trap();
    }
    codUnsetIgnoreError();
    return 0;
}
