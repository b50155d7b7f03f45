// Arbitrary text converted from VARCHAR and NVARCHAR to every target type in both dialects, in
// the value and the stored-bytes forms: no crash, nothing written past the caller's buffer, the
// work stack given back; and the ROWID, hexadecimal and fraction text helpers on the same bytes.
// Input: a flag byte (charset, empty-as-NULL, zero-date flags), a buffer-size byte, then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "utils/oxi_date_fmt.h"
#include "variant/var_conv_string.h"
#include "support/json_standin.h"
#include "variant/var_convert.h"

namespace {

struct Context {
    int dummy;
};

Context gContext;

CodResult createMexContext(CodPointer, MexContext** out)
{
    *out = reinterpret_cast<MexContext*>(&gContext);
    return 0;
}

// Texts past 3000 bytes would need a temporary LOB, which this host does not keep.
CodResult parseJson(ZoronParseInputContext* input, const CodText* text, Variant* out)
{
    if (text->len > 3000) {
        COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "not JSON");
        return -1;
    }
    return vartest::standInJsonParser(input, text, out);
}

VarCallbackSet gCallbacks = {nullptr, nullptr, nullptr, nullptr, parseJson, nullptr, nullptr, createMexContext};

std::string gFormats[4] = {"YYYY-MM-DD HH24:MI:SS", "HH24:MI:SS.FF", "YYYY-MM-DD HH24:MI:SS.FF",
                           "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM"};

void setFormats(VariantEnv* env)
{
    CodText* fmts[] = {&env->dateFormat, &env->shortTimeFormat, &env->timestampFormat, &env->timestampTzFormat};
    for (int i = 0; i < 4; i++) {
        fmts[i]->str = gFormats[i].data();
        fmts[i]->len = static_cast<CodUint32>(gFormats[i].size());
    }
    if (codTimeFmtValidVerify(&env->dateFormat, &env->dateElmtInfo, COD_TRUE, DTYPE_DATE, nullptr) != 0) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    codInitDateEnv();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1024) {
        return 0;
    }
    CodUint8 flags = data[0];
    CodUint32 bufSize = data[1] % 48;
    std::vector<CodChar> text(data + 2, data + size);
    CodUint32 len = static_cast<CodUint32>(text.size());

    static std::vector<CodChar> stackBuffer(1 << 18);
    CodStack stack;
    codInitStack(stackBuffer.data(), static_cast<CodUint32>(stackBuffer.size()), &stack);
    VariantEnv env{};
    env.stack = &stack;
    env.callbackSet = &gCallbacks;
    static const CodUint16 kCharsets[] = {UTF8, GBK, ASCII, ISO88591, GB18030};
    env.charset = kCharsets[flags % 5];
    env.nCharset = UTF16;
    env.emptyStringAsNull = (flags >> 3) & 1;
    env.enableZeroDate = (flags >> 4) & 1;
    env.enableZeroInDate = (flags >> 5) & 1;
    env.sessionTzBias = static_cast<CodInt16>((flags >> 6) * 60);
    setFormats(&env);

    std::vector<CodUint8> out(bufSize + 8);
    for (unsigned mode = 0; mode < __COMPAT_MODE_COUNT__; mode++) {
        env.compatMode = static_cast<CodUint8>(mode);
        for (unsigned source : {unsigned{DTYPE_VARCHAR}, unsigned{DTYPE_NVARCHAR}}) {
            for (unsigned target = 1; target < __DTYPE_COUNT__; target++) {
                Variant src{};
                src.type = static_cast<CodUint8>(source);
                src.vText.str = text.data();
                src.vText.len = len;
                Variant dst{};
                CodUint32 before = stack.pushOffset;
                (void)varConvert(&env, &src, &dst, static_cast<DataType>(target));
                if (stack.pushOffset != before) {
                    abort();  // the work stack was not given back
                }
                codCleanError();

                memset(out.data(), 0xA5, out.size());
                CodBytes in = {reinterpret_cast<CodUint8*>(text.data()), len, 0};
                CodBytes res = {out.data(), 0, 0};
                if (varConvertBytes(&env, &in, static_cast<DataType>(source), &res, static_cast<DataType>(target),
                                    bufSize) == 0 &&
                    res.size > bufSize) {
                    abort();  // a size past the caller's buffer
                }
                for (size_t i = bufSize; i < out.size(); i++) {
                    if (out[i] != 0xA5) {
                        abort();  // written past the caller's buffer
                    }
                }
                codCleanError();
            }
        }
    }

    // The helpers on the same bytes.
    CodBytes in = {reinterpret_cast<CodUint8*>(text.data()), len, 0};
    CodUint8 rowId[16];
    CodBytes rid = {rowId, 0, 0};
    (void)byteConvStringRowId(&env, &in, &rid, sizeof(rowId));
    codCleanError();
    std::vector<CodUint8> raw(len / 2 + 1);
    CodBytes hex = {raw.data(), static_cast<CodUint32>(raw.size()), 0};
    (void)byteConvHexStr2Bytes(&in, &hex);
    codCleanError();
    char frac[80];
    CodText ft = {frac, static_cast<CodUint32>(flags % 70), 0};
    CodUint32 fraction = 0;
    memcpy(&fraction, data, size >= 4 ? 4 : 0);
    (void)adjustMyFractionText(data[1] % 9, fraction % 1000000, &ft);
    if (ft.len > 64 && flags % 70 <= 64) {
        abort();
    }
    codCleanError();
    return 0;
}
