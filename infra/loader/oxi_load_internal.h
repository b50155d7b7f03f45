/*
 * oxi_load_internal.h
 *    Small helpers shared by the control-text parser's files: allocation from the parser's memory
 *    context and NUL-terminated copies of names. Not exported.
 */
#ifndef OXI_LOAD_INTERNAL_H
#define OXI_LOAD_INTERNAL_H

#include <string.h>

#include "loader/oxi_loader.h"

namespace oxi::loader {

/* The AllocMem form of mctxAlloc, for object arrays owned by the parser's memory. */
inline CodResult contextAlloc(CodPointer owner, CodUint32 size, CodPointer* out)
{
    return mctxAlloc(static_cast<MemoryContext*>(owner), size, reinterpret_cast<CodChar**>(out));
}

/* A zeroed record of T from the parser's memory. */
template <typename T>
inline CodResult allocZero(LoadParser* parser, T** out)
{
    CodChar* buf = nullptr;
    if (mctxAlloc(parser->memory, static_cast<CodUint32>(sizeof(T)), &buf) != 0) {
        guardErrorCode();
        return -1;
    }
    memset(buf, 0, sizeof(T));
    *out = reinterpret_cast<T*>(buf);
    return 0;
}

/* len bytes of src and a NUL into the parser's memory; dst->len is len. */
inline CodResult copyName(LoadParser* parser, const CodChar* src, CodUint32 len, CodText* dst)
{
    CodChar* buf = nullptr;
    if (mctxAlloc(parser->memory, len + 1, &buf) != 0) {
        guardErrorCode();
        return -1;
    }
    memcpy(buf, src, len);
    buf[len] = '\0';
    dst->str = buf;
    dst->len = len;
    dst->aux = 0;
    return 0;
}

inline CodResult copyName(LoadParser* parser, const CodChar* src, CodText* dst)
{
    return copyName(parser, src, static_cast<CodUint32>(strlen(src)), dst);
}

}  // namespace oxi::loader

#endif /* OXI_LOAD_INTERNAL_H */
