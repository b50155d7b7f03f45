// Bytes as the module sends and receives them, for golden requests and hand-made replies.
#ifndef TESTS_EXTERNAL_CLIENT_QXT_WIRE_H
#define TESTS_EXTERNAL_CLIENT_QXT_WIRE_H

#include <stdio.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "oxi_types.h"
#include "variant/var_defs.h"

using Bytes = std::vector<CodUint8>;

struct Wire {
    Bytes b;
    Wire& u8(CodUint8 v) { b.push_back(v); return *this; }
    Wire& u16(CodUint16 v) { return raw(&v, 2); }
    Wire& u32(CodUint32 v) { return raw(&v, 4); }
    Wire& u64(CodUint64 v) { return raw(&v, 8); }
    Wire& raw(const void* p, size_t n)
    {
        b.insert(b.end(), static_cast<const CodUint8*>(p), static_cast<const CodUint8*>(p) + n);
        return *this;
    }
    Wire& text2(const std::string& s)
    {
        u32((CodUint32)s.size() + 1);
        raw(s.data(), s.size());
        return u8(0);
    }
    // A typed value as the module reads it: type, u16 length, bytes.
    Wire& typed(CodUint8 type, const void* p, CodUint16 n) { return u8(type).u16(n).raw(p, n); }
    // The packet: head {size, cmd, 0, 0, 0} and this body.
    Bytes packet(CodUint8 cmd) const
    {
        Wire w;
        w.u32((CodUint32)b.size() + 8).u8(cmd).u8(0).u8(0).u8(0);
        w.b.insert(w.b.end(), b.begin(), b.end());
        return w.b;
    }
    std::string hex(CodUint8 cmd) const
    {
        std::string out;
        char two[3];
        for (CodUint8 c : packet(cmd)) {
            snprintf(two, sizeof(two), "%02x", c);
            out += two;
        }
        return out;
    }
};

inline CodText txt(const char* s)
{
    return CodText{const_cast<CodChar*>(s), (CodUint32)strlen(s), 0};
}

// A hand-made reply body and the error it must get.
struct ReplyCase {
    const char* what;
    Wire body;
    CodError code;
    std::string msg;
};

// Typed values for arguments and bind values.
inline Variant intValue(CodUint8 type, CodInt64 v)
{
    Variant x;
    memset(&x, 0, sizeof(x));
    x.type = type;
    x.vInt64 = v;
    return x;
}

// The bytes are kept for the whole run: a Variant owns nothing.
inline Variant textValue(CodUint8 type, const std::string& text)
{
    static std::deque<std::string> kept;
    const std::string& s = kept.emplace_back(text);
    Variant x;
    memset(&x, 0, sizeof(x));
    x.type = type;
    if (type == DTYPE_RAW) {
        x.vBytes.data = (CodUint8*)s.data();
        x.vBytes.size = (CodUint32)s.size();
    } else {
        // Field by field: the value area is only 4-aligned.
        x.vText.str = (CodChar*)s.data();
        x.vText.len = (CodUint32)s.size();
    }
    return x;
}

inline Variant nullValue(CodUint8 type)
{
    Variant x;
    memset(&x, 0, sizeof(x));
    x.type = type;
    x.isNull = COD_TRUE;
    return x;
}

#endif  // TESTS_EXTERNAL_CLIENT_QXT_WIRE_H
