// Views of test strings as the engine's counted texts and byte pointers.
#ifndef TESTS_INFRA_SECURITY_CRYPTO_TEXT_H
#define TESTS_INFRA_SECURITY_CRYPTO_TEXT_H

#include <cstring>
#include <string>

#include "oxi_types.h"

inline CodText textOf(const std::string& s)
{
    return CodText{const_cast<char*>(s.data()), static_cast<CodUint32>(s.size()), 0};
}

inline CodText textOf(const char* s)
{
    return CodText{const_cast<char*>(s), static_cast<CodUint32>(strlen(s)), 0};
}

inline const CodUint8* u8(const std::string& s)
{
    return reinterpret_cast<const CodUint8*>(s.data());
}

#endif /* TESTS_INFRA_SECURITY_CRYPTO_TEXT_H */
