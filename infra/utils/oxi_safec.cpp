/*
 * oxi_safec.cpp
 *    Bounded string and memory functions.
 */
#include "utils/oxi_safec.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "error/oxi_error_base.h"

namespace {

// The checks of the copy and move, then the copy itself by copy (memcpy or memmove).
CodInt32 boundedCopy(void* dest, CodSize dsize, const void* src, CodSize count,
                     void* (*copy)(void*, const void*, size_t))
{
    // A null destination is accepted only when both sizes are zero.
    if (dest == nullptr) {
        return dsize == 0 && count == 0 ? 0 : -1;
    }
    // The count is returned as a CodInt32, hence the second limit.
    if (count > dsize || count > INT32_MAX) {
        return -1;
    }
    // A null source counts as success with nothing copied, but only after the count has passed the
    // check above.
    if (dsize == 0 || src == nullptr || count == 0) {
        return 0;
    }
    copy(dest, src, count);
    return static_cast<CodInt32>(count);
}

// Copies src with its NUL to dest + start when it fits below dsize; its length, or 0 and nothing
// written.
CodSize copyStrAt(CodChar* dest, CodSize dsize, CodSize start, const CodChar* src)
{
    // start equals dsize when codSafeStrCat finds no NUL within dsize; stopping here also keeps
    // the unsigned subtraction below from wrapping.
    if (start >= dsize) {
        return 0;
    }
    CodSize len = strnlen(src, dsize - start);
    // With dsize 8 and start 5 there are 3 bytes left: "ab" fits with its NUL, "abc" is refused.
    if (len >= dsize - start) {
        return 0;
    }
    memcpy(dest + start, src, len + 1);
    return len;
}

}  // namespace

CodSize codSafeStrLen(const CodChar* str, CodSize maxLen)
{
    return str == nullptr ? 0 : strnlen(str, maxLen);
}

CodSize codSafeStrCpy(CodChar* dest, CodSize dsize, const CodChar* src)
{
    if (dest == nullptr || src == nullptr || dsize == 0) {
        return 0;
    }
    return copyStrAt(dest, dsize, 0, src);
}

CodSize codSafeStrCat(CodChar* dest, CodSize dsize, const CodChar* src)
{
    if (dest == nullptr || src == nullptr || dsize == 0) {
        return 0;
    }
    // The result is the length appended, not the total, and an empty src gives 0 just as a refusal
    // does.
    return copyStrAt(dest, dsize, strnlen(dest, dsize), src);
}

CodInt32 codSafeMemCpy(void* dest, CodSize dsize, const void* src, CodSize count)
{
    return boundedCopy(dest, dsize, src, count, memcpy);
}

CodInt32 codSafeMemMove(void* dest, CodSize dsize, const void* src, CodSize count)
{
    return boundedCopy(dest, dsize, src, count, memmove);
}

CodInt32 codSafeMemSet(void* dest, CodSize dsize, CodInt32 ch, CodSize count)
{
    // The count is checked before the pointer, so an oversized count gives -1 even for a null
    // destination.
    if (count > dsize || count > INT32_MAX) {
        return -1;
    }
    if (dest == nullptr || dsize == 0) {
        return 0;
    }
    memset(dest, ch, count);
    return static_cast<CodInt32>(count);
}

CodChar* codSafeStrGet(CodChar* str, CodSize size)
{
    if (str == nullptr || size == 0) {
        return nullptr;
    }
    int room = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
    if (fgets(str, room, stdin) == nullptr) {
        return nullptr;
    }
    // strcspn stops at the newline or, without one, at the NUL, so the store is harmless either
    // way.
    str[strcspn(str, "\n")] = '\0';
    return str;
}

CodResult codStrCopy(const CodChar* src, CodChar* dst, CodUint32 bufSize)
{
    size_t len = strlen(src);
    // Equal length is refused because the NUL needs a byte: a bufSize of 4 takes "abc" but not
    // "abcd".
    if (len >= bufSize) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)",
                  static_cast<CodUint32>(std::min<size_t>(len, UINT32_MAX)), bufSize);
        return -1;
    }
    memcpy(dst, src, len + 1);
    return 0;
}
