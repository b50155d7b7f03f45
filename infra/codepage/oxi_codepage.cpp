/*
 * oxi_codepage.cpp
 *    The code-page records and their lookups.
 *
 * The file loader and the reading of loaded tables arrive with the code-page files themselves;
 * until then no record is ever marked loaded and every lookup answers as for a missing code page.
 * codepageTablesHook() is the one place where a loaded table will be read.
 */
#include "codepage/oxi_codepage.h"

#include "string/oxi_charset.h"
#include "utils/oxi_byte_table.h"

namespace {

constexpr CodUint8 codepageOf(int charset)
{
    switch (charset) {
        case GBK:
            return CODEPAGE_GBK;
        case UTF8:
        case UTF16:
            return CODEPAGE_UCS;
        case GB18030:
            return CODEPAGE_GB18030;
        default:
            return CODEPAGE_ISO88591;
    }
}

// Hook for the table reader: answers "no entry" until the loaded tables can be read.
bool codepageTablesHook(CodepageId id, CodUint32 key, CodUint32* value)
{
    (void)id;
    (void)key;
    (void)value;
    return false;
}

CodUint32 caseLookup(CodepageId id, CodUint32 key, CodBool* isNull)
{
    if (!isCodepageInit(id)) {
        return key;
    }
    CodUint32 value;
    if (codepageTablesHook(id, key, &value)) {
        if (isNull != nullptr) {
            *isNull = COD_FALSE;
        }
        return value;
    }
    return key;
}

CodUint32 uniLookup(CodepageId id, CodUint32 key, CodBool* isNull)
{
    CodUint32 value;
    if (isCodepageInit(id) && codepageTablesHook(id, key, &value)) {
        if (isNull != nullptr) {
            *isNull = COD_FALSE;
        }
        return value;
    }
    if (isNull != nullptr) {
        *isNull = COD_TRUE;
    }
    return 0;
}

}  // namespace

extern "C" {
Codepage gCodepageArray[__CODEPAGE_COUNT__] = {};
const CodUint8 gCharsetCodepageMap[256] = {COD_BYTE_TABLE(codepageOf)};
}

CodBool isCodepageInit(CodepageId id)
{
    return static_cast<unsigned>(id) < __CODEPAGE_COUNT__ && gCodepageArray[id].isInitalized;
}

CodepageId oxiGetCodepageIdByCharset(CodUint16 charset)
{
    return static_cast<CodepageId>(gCharsetCodepageMap[charset & 0xFF]);
}

CodUint32 oxiCodepageGetElementToUpper(CodepageId id, CodUint32 key, CodBool* isNull)
{
    return caseLookup(id, key, isNull);
}

CodUint32 oxiCodepageGetElementToLower(CodepageId id, CodUint32 key, CodBool* isNull)
{
    return caseLookup(id, key, isNull);
}

CodUint32 oxiCodepageGetElementSort(CodepageId id, CodUint32 key, CodBool* isNull)
{
    return caseLookup(id, key, isNull);
}

CodUint32 oxiCodepageGetElementToUni(CodepageId id, CodUint32 key, CodBool* isNull)
{
    return uniLookup(id, key, isNull);
}

CodUint32 oxiCodepageGetElementFromUni(CodepageId id, CodUint32 key, CodBool* isNull)
{
    return uniLookup(id, key, isNull);
}
