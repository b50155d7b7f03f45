/*
 * oxi_hex.cpp
 *    Hexadecimal conversion and byte helpers.
 */
#include "security/oxi_hex.h"

#include <fcntl.h>

#include <vector>

#include "error/oxi_error_base.h"
#include "io/oxi_file.h"
#include "string/oxi_string.h"

// Turns bytes into hexadecimal text and back, and holds small checks for security code: an
// all-zero test, the split of a length into whole blocks and a rest, and a test for hexadecimal
// digits. The conversions report no errors, so doubtful text goes through oxiIsHexText first, as
// oxiReadHexKeyFile does between reading and converting. Results go to the caller's buffers, and
// no state is kept between calls.
void oxiConvertHex(const CodUint8* bytes, CodChar* out, CodUint32 count)
{
    for (CodUint32 i = 0; i < count; i++) {
        out[2 * i] = oxiDecimal2HexChar(bytes[i] >> 4);
        out[2 * i + 1] = oxiDecimal2HexChar(bytes[i]);
    }
    out[2 * static_cast<CodSize>(count)] = '\0';
}

void oxiConvertBin(const CodChar* hex, CodUint8* out, CodUint32 count)
{
    // The test is i + 1 < count because count - 1 would wrap for a count of 0. A count of 5 gives
    // 2 bytes.
    for (CodUint32 i = 0; i + 1 < count; i += 2) {
        out[i / 2] = static_cast<CodUint8>(oxiHexChar2Decimal(static_cast<CodUint8>(hex[i])) << 4 |
                                           oxiHexChar2Decimal(static_cast<CodUint8>(hex[i + 1])));
    }
}

CodBool oxiIsBufferAllZero(const CodUint8* bytes, CodSize len)
{
    for (CodSize i = 0; i < len; i++) {
        if (bytes[i] != 0) {
            return COD_FALSE;
        }
    }
    return COD_TRUE;
}

CodUint32 oxiGetSecurityValidInputSize(CodUint32 len, CodUint32* remainder, CodUint32 blockSize)
{
    if (blockSize == 0) {
        *remainder = len;
        return 0;
    }
    *remainder = len % blockSize;
    return len - *remainder;
}

CodBool oxiIsHexText(const CodChar* text, CodSize len)
{
    for (CodSize i = 0; i < len; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return COD_FALSE;
        }
    }
    return COD_TRUE;
}

CodResult oxiReadHexKeyFile(const CodChar* path, CodUint8* out, CodUint32 hexChars)
{
    CodInt32 handle = -1;
    if (openFile(path, O_RDONLY, &handle) != 0) {
        return -1;
    }
    std::vector<CodChar> hex(hexChars);
    CodUint32 got = 0;
    CodResult rc = readFile(handle, 0, hex.data(), hexChars, &got);
    closeFile(handle);
    if (rc != 0) {
        return -1;
    }
    // Length is tested first: the vector starts zeroed and NUL is no hexadecimal digit, so a short
    // file would otherwise be reported as a format error.
    const char* problem = got < hexChars ? "not enough data in the file"
                          : !oxiIsHexText(hex.data(), hexChars) ? "invalid hex format"
                                                                 : nullptr;
    if (problem != nullptr) {
        COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "read public key", problem);
        return -1;
    }
    oxiConvertBin(hex.data(), out, hexChars);
    return 0;
}
