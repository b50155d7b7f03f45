/*
 * oxi_md5.cpp
 *    MD5 of texts through the security engine.
 */
#include "utils/oxi_md5.h"

#include <cstring>

#include "security/oxi_engine.h"

// Digests a text through one init, update and final sequence, where the first step not returning 1
// skips the rest.
CodResult codGetMd5FromText(const CodText* text, CodUint8* md5Value, CodBool strTerminate)
{
    OxiMd5Ctx ctx;
    const CodUint8 terminator = 0;
    if (oxiMd5Init(&ctx) != 1 || oxiMd5Update(&ctx, text->str, text->len) != 1 ||
        (strTerminate && oxiMd5Update(&ctx, &terminator, 1) != 1) || oxiMd5Final(md5Value, &ctx) != 1) {
        return -1;
    }
    return 0;
}

CodResult codGetMd5FromString(const CodChar* src, CodUint8* md5Value, CodBool strTerminate)
{
    // The text borrows src, and its length leaves out the NUL, which is digested only with
    // strTerminate.
    CodText text = {const_cast<CodChar*>(src), static_cast<CodUint32>(strlen(src)), 0};
    return codGetMd5FromText(&text, md5Value, strTerminate);
}
