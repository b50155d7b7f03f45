// Small helpers for tests that handle counted texts.
#ifndef TESTS_INFRA_TEXT_UTIL_H
#define TESTS_INFRA_TEXT_UTIL_H

#include <cstring>
#include <string>

#include "oxi_types.h"

// A text over a C string (not copied).
inline CodText textOf(const char* s)
{
    CodText t{};
    t.str = const_cast<CodChar*>(s);
    t.len = static_cast<CodUint32>(strlen(s));
    return t;
}

// A text over a std::string's bytes, NULs included.
inline CodText textOf(const std::string& s)
{
    CodText t{};
    t.str = const_cast<CodChar*>(s.data());
    t.len = static_cast<CodUint32>(s.size());
    return t;
}

inline std::string str(const CodText& t)
{
    return t.len == 0 ? std::string() : std::string(t.str, t.len);
}

// Little-endian UTF-16 units of a byte string, each byte one unit.
inline std::string utf16Of(const std::string& s)
{
    std::string w;
    for (unsigned char c : s) {
        w += static_cast<char>(c);
        w += '\0';
    }
    return w;
}

#endif  // TESTS_INFRA_TEXT_UTIL_H
