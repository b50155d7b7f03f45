/*
 * oxi_base.cpp
 *    Base-32 identifiers.
 */
#include "utils/oxi_base.h"

#include <cstring>

#include "error/oxi_error_base.h"
#include "utils/oxi_byte_table_internal.h"

namespace {

// Renders 8 digest bytes as 13 base-32 digits and checks text for those digits through a table
// filled at compile time from kDigits. gBase32Value repeats the same alphabet, so the two strings
// must change together.
constexpr char kDigits[] = "0123456789abcdfghjkmnpqrstuvwxyz";
static_assert(sizeof(kDigits) - 1 == 32);
constexpr int kIdDigits = 13;  // 65 bits: the first digit holds the top 4

constexpr CodUint8 isDigit(int c)
{
    for (char d : kDigits) {
        // The loop also visits the terminating NUL, which would otherwise count byte 0 as a digit.
        if (d != '\0' && d == c) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

const CodChar gBase32Value[33] = "0123456789abcdfghjkmnpqrstuvwxyz";
const CodUint8 gBase32ValueChars[256] = {COD_BYTE_TABLE(isDigit)};

}  // extern "C"

CodResult codMd5Base32(const CodUint8* md5, CodUint32 len, CodChar* baseVal)
{
    if (len != 8) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "the digest length must be 8");
        return -1;
    }
    CodUint32 w0;
    CodUint32 w1;
    memcpy(&w0, md5, 4);
    memcpy(&w1, md5 + 4, 4);
    CodUint64 value = (static_cast<CodUint64>(w0) << 32) | w1;
    // Filled from the lowest digit back, so leading zeros stay: 33 gives eleven '0' digits and
    // then 11.
    for (int i = kIdDigits - 1; i >= 0; i--) {
        baseVal[i] = gBase32Value[value & 31];
        value >>= 5;
    }
    return 0;
}

CodBool codBase32CharValid(const CodChar* baseVal, CodUint32 len)
{
    for (CodUint32 i = 0; i < len; i++) {
        if (!gBase32ValueChars[static_cast<CodUint8>(baseVal[i])]) {
            return COD_FALSE;
        }
    }
    return COD_TRUE;
}
