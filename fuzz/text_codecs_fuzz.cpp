// Outside text through the decoders and the replacer: base64 into an exactly sized buffer, hex
// digits into exactly their room, and a replacement whose output must stay within its capacity.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "string/oxi_string.h"
#include "utils/oxi_base64.h"
#include "variant/var_conv_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const CodUint32 cap = data[0];
    const CodBool strict = (data[1] & 1) != 0;
    const CodChar* text = reinterpret_cast<const CodChar*>(data + 2);
    const auto len = static_cast<CodUint32>(size - 2);
    codSetIgnoreError();

    // The buffer is exactly cap bytes: any write past it is caught.
    std::vector<CodUint8> out(cap);
    CodText in = {const_cast<CodChar*>(text), len, 0};
    CodText decoded = {reinterpret_cast<CodChar*>(out.data()), 0, 0};
    const char skip[] = " \n";
    Base64IgnoredChar ignored = {2, skip};
    if (codBase64DecodeToTextStrict(&in, &decoded, cap, (data[1] & 2) != 0 ? &ignored : nullptr, strict) == 0 &&
        decoded.len > cap) {
        __builtin_trap();
    }

    std::vector<CodUint8> bytes(len / 2 + len % 2);
    CodBytes src = {reinterpret_cast<CodUint8*>(const_cast<CodChar*>(text)), len, 0};
    CodBytes dst = {bytes.data(), static_cast<CodUint32>(bytes.size()), 0};
    (void)byteConvHexStr2Bytes(&src, &dst);

    // Pattern and replacement from the head of the text, the rest is the source.
    CodUint32 oriLen = len > 0 ? data[1] % 4 : 0;
    CodUint32 repLen = len > oriLen ? (data[1] >> 2) % 8 : 0;
    if (oriLen + repLen <= len) {
        CodText ori = {const_cast<CodChar*>(text), oriLen, 0};
        CodText rep = {const_cast<CodChar*>(text + oriLen), repLen, 0};
        CodText rest = {const_cast<CodChar*>(text + oriLen + repLen), len - oriLen - repLen, 0};
        std::vector<CodChar> room(cap == 0 ? 1 : cap);
        CodText result = {room.data(), cap, 0};
        if (codTextReplace(&result, &rest, &ori, &rep) == 0 && result.len > cap) {
            __builtin_trap();
        }
    }
    codUnsetIgnoreError();
    return 0;
}
