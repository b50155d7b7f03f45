// Stored values of every type attached, detached, sized and hashed; converted as stored bytes to
// every target (numbers, date-times and intervals through the value form too); texts cut and
// padded by the CHAR and VARCHAR appliers in the multi-byte sets.
// Input: a type byte, a target byte, a flag byte, a size byte, then the stored value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "variant/var_attach.h"
#include "variant/var_convert.h"

namespace {

bool isComposite(unsigned type)
{
    return type == DTYPE_UDT_OBJECT || type == DTYPE_UDT_ARRAY || type == DTYPE_UDT_TABLE;
}

// Numbers, BOOL, BIT, date-times and intervals: their value forms need no host.
bool isScalarSource(unsigned type)
{
    return (type >= DTYPE_BOOL && type <= DTYPE_DS_INTERVAL) || type == DTYPE_BIT || type == DTYPE_NUMERIC_FLOAT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 4096) {
        return 0;
    }
    unsigned type = data[0] % __DTYPE_COUNT__;
    unsigned target = data[1] % __DTYPE_COUNT__;
    CodUint8 flags = data[2];
    CodUint8 width = data[3];
    std::vector<CodUint8> stored(data + 4, data + size);
    CodBytes bytes = {stored.data(), static_cast<CodUint32>(stored.size()), 0};

    std::vector<CodChar> stackBuffer(16384);
    CodStack stack;
    codInitStack(stackBuffer.data(), static_cast<CodUint32>(stackBuffer.size()), &stack);
    VariantEnv env{};
    env.stack = &stack;
    static const CodUint16 kCharsets[] = {ASCII, GBK, UTF8, ISO88591, GB18030};
    env.charset = kCharsets[flags % 5];
    env.nCharset = UTF16;
    env.compatMode = (flags >> 3) & 1;

    auto attach = reinterpret_cast<VarAttach>(gAttachArray.procs[type]);
    if (attach != nullptr) {
        Variant v{};
        v.type = static_cast<CodUint8>(type);
        if (attach(&bytes, &v) == 0 && !isComposite(type)) {
            CodBytes detached;
            varDetach(&v, &detached);
            (void)varGetSize(&v);
            (void)varHash(&v);
            (void)varIsNegative(&v);
            (void)varValueHasNull(&v);
            if (isScalarSource(type)) {
                // The value form of the same conversion; its results stay on the work stack.
                Variant out{};
                bool textual = target >= DTYPE_CHAR && target <= DTYPE_RAW;
                if (varConvert(&env, &v, &out, static_cast<DataType>(target)) == 0 && textual && !out.isNull) {
                    volatile CodChar sink = 0;
                    for (CodUint32 i = 0; i < out.vText.len; i++) {
                        sink = sink + out.vText.str[i];
                    }
                }
            }
        }
        codCleanError();
    }

    std::vector<CodUint8> out(width + 1u);
    CodBytes dst = {out.data(), 0, 0};
    if (varConvertBytes(&env, &bytes, static_cast<DataType>(type), &dst, static_cast<DataType>(target),
                        static_cast<CodUint32>(out.size())) == 0 &&
        dst.data == out.data() && dst.size != 65535 && dst.size > out.size()) {
        abort();  // a converter wrote past the caller's buffer (CLOB to XML hands on the source's bytes)
    }
    codCleanError();

    // The character appliers on the bytes as a text of the session's set.
    static const CodUint8 kTextTypes[] = {DTYPE_CHAR, DTYPE_VARCHAR, DTYPE_RAW};
    Variant text{};
    text.type = kTextTypes[(flags >> 4) % 3];
    text.vText.str = reinterpret_cast<CodChar*>(stored.data());
    text.vText.len = static_cast<CodUint32>(stored.size());
    ConvDesc desc{};
    desc.typeDesc.type = text.type;
    desc.typeDesc.size = width;
    desc.typeDesc.isChar = (flags >> 6) & 1;
    desc.typeDesc.extraVals.charLen = width / 2;
    desc.srcType = DTYPE_VARCHAR;
    desc.ignoreFill = (flags >> 7) & 1;
    if (varApplyConvDesc(&env, &text, &desc) == 0 && !text.isNull) {
        // The result is readable whole and, unless kept, lies in the input or the stack.
        volatile CodChar sink = 0;
        for (CodUint32 i = 0; i < text.vText.len; i++) {
            sink = sink + text.vText.str[i];
        }
        bool bytesCounted = env.compatMode == COMPAT_MODE_ZORVEL && text.type != DTYPE_RAW && !desc.typeDesc.isChar;
        if (bytesCounted && !desc.ignoreFill && text.vText.len > width) {
            abort();  // a counted-in-bytes CHAR or VARCHAR longer than its size
        }
    }
    codCleanError();
    return 0;
}
