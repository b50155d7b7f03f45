/*
 * oxi_safec.cpp
 *    Bounded string and memory functions.
 */
#include "utils/oxi_safec.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The checks of the copy and move: -1, 0, or 1 to go on and copy.
int memCopyCheck(const void* dest, CodSize dsize, const void* src, CodSize count)
{
    if (dest == nullptr) {
        return dsize == 0 && count == 0 ? 0 : -1;
    }
    if (count > dsize || count > INT32_MAX) {
        return -1;
    }
    if (dsize == 0 || src == nullptr || count == 0) {
        return 0;
    }
    return 1;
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
    CodSize len = strnlen(src, dsize);
    if (len >= dsize) {
        return 0;
    }
    memcpy(dest, src, len + 1);
    return len;
}

CodSize codSafeStrCat(CodChar* dest, CodSize dsize, const CodChar* src)
{
    if (dest == nullptr || src == nullptr || dsize == 0) {
        return 0;
    }
    CodSize start = strnlen(dest, dsize);
    if (start >= dsize) {
        return 0;
    }
    CodSize len = strnlen(src, dsize - start);
    if (len >= dsize - start) {
        return 0;
    }
    memcpy(dest + start, src, len + 1);
    return len;
}

CodInt32 codSafeMemCpy(void* dest, CodSize dsize, const void* src, CodSize count)
{
    int check = memCopyCheck(dest, dsize, src, count);
    if (check <= 0) {
        return check;
    }
    memcpy(dest, src, count);
    return static_cast<CodInt32>(count);
}

CodInt32 codSafeMemMove(void* dest, CodSize dsize, const void* src, CodSize count)
{
    int check = memCopyCheck(dest, dsize, src, count);
    if (check <= 0) {
        return check;
    }
    memmove(dest, src, count);
    return static_cast<CodInt32>(count);
}

CodInt32 codSafeMemSet(void* dest, CodSize dsize, CodInt32 ch, CodSize count)
{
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
    str[strcspn(str, "\n")] = '\0';
    return str;
}
