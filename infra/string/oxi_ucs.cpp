/*
 * oxi_ucs.cpp
 *    Code-point operations over the UCS and pinyin code pages.
 */
#include "string/oxi_ucs.h"

#include "codepage/oxi_codepage.h"
#include "string/oxi_string.h"

namespace {

// The loaded UCS file has an entry for every code point up to 0xFFFF, so no isNull is needed.
inline CodWChar throughCodepage(CodepageId id, CodWChar wc, CodUint32 (*lookup)(CodepageId, CodUint32, CodBool*))
{
    if (wc > 0xFFFF || !isCodepageInit(id)) {
        return wc;
    }
    return lookup(id, wc, nullptr);
}

}  // namespace

CodWChar codWCharUpper(CodWChar wc)
{
    return throughCodepage(CODEPAGE_UCS, wc, oxiCodepageGetElementToUpper);
}

CodWChar codWCharLower(CodWChar wc)
{
    return throughCodepage(CODEPAGE_UCS, wc, oxiCodepageGetElementToLower);
}

CodWChar codWCharSort(CodWChar wc)
{
    return throughCodepage(CODEPAGE_PINYIN_SORT, wc, oxiCodepageGetElementSort);
}

CodUint8 codWCharMatchInteger(CodWChar wc)
{
    if (wc >= '0' && wc <= '9') {
        return static_cast<CodUint8>(wc - '0');
    }
    if (wc >= 0xFF10 && wc <= 0xFF19) {
        return static_cast<CodUint8>(wc - 0xFF10);
    }
    return 255;
}

CodResult codUniDec2Hex(CodUint32 number, CodChar* out)
{
    for (int i = 0; i < 4; i++) {
        out[i] = oxiDecimal2HexChar(static_cast<CodUint8>(number >> (12 - 4 * i)));
    }
    return 0;
}
