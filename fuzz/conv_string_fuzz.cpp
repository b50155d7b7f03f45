// Arbitrary bytes converted from VARCHAR, NVARCHAR, RAW, ROWID, CLOB, NCLOB and BLOB to every target
// type in both dialects, in the value and the stored-bytes forms, the LOBs kept by the typed-value
// test host: no crash, nothing written past the caller's buffer, the work stack given back, every
// memory context destroyed; and the ROWID, hexadecimal and fraction text helpers on the same bytes.
// Input: a flag byte (charset, empty-as-NULL, zero-date flags), a buffer-size byte, then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "support/json_standin.h"
#include "support/var_test_host.h"
#include "utils/oxi_date_fmt.h"
#include "variant/var_conv_string.h"
#include "variant/var_convert.h"

namespace {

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

vartest::VarTestHost* gHost = nullptr;

// The sources: texts and RAW over the bytes, LOBs of them in row and kept, a ROWID of the first 16.
std::vector<Variant> sources(std::vector<CodChar>& text)
{
    std::vector<Variant> out;
    CodUint32 len = static_cast<CodUint32>(text.size());
    for (unsigned type : {unsigned{DTYPE_VARCHAR}, unsigned{DTYPE_NVARCHAR}, unsigned{DTYPE_RAW}}) {
        Variant v{};
        v.type = static_cast<CodUint8>(type);
        v.vText.str = text.data();
        v.vText.len = len;
        out.push_back(v);
    }
    std::string bytes(text.begin(), text.end());
    for (unsigned type : {unsigned{DTYPE_CLOB}, unsigned{DTYPE_NCLOB}, unsigned{DTYPE_BLOB}}) {
        out.push_back(gHost->inRowLob(static_cast<CodUint8>(type), bytes));
        out.push_back(gHost->keptLob(static_cast<CodUint8>(type), bytes));
    }
    if (len >= 16) {
        Variant v{};
        v.type = DTYPE_ROWID;
        memcpy(&v.vRowId, text.data(), sizeof(VarRowId));
        out.push_back(v);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    codInitDateEnv();
    gHost = new vartest::VarTestHost(1 << 20);
    gHost->setJsonParser(vartest::standInJsonParser);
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

    gHost->clearLobs();
    VariantEnv& env = *gHost->env();
    CodStack& stack = *env.stack;
    static const CodUint16 kCharsets[] = {UTF8, GBK, ASCII, ISO88591, GB18030};
    env.charset = kCharsets[flags % 5];
    env.nCharset = UTF16;
    env.emptyStringAsNull = (flags >> 3) & 1;
    env.enableZeroDate = (flags >> 4) & 1;
    env.enableZeroInDate = (flags >> 5) & 1;
    env.sessionTzBias = static_cast<CodInt16>((flags >> 6) * 60);
    setFormats(&env);

    std::vector<CodUint8> out(bufSize + 8);
    std::vector<Variant> srcs = sources(text);
    for (unsigned mode = 0; mode < __COMPAT_MODE_COUNT__; mode++) {
        env.compatMode = static_cast<CodUint8>(mode);
        for (const Variant& src : srcs) {
            for (unsigned target = 1; target < __DTYPE_COUNT__; target++) {
                Variant dst{};
                CodUint32 before = stack.pushOffset;
                (void)varConvert(&env, &src, &dst, static_cast<DataType>(target));
                if (stack.pushOffset != before || gHost->liveContexts() != 0) {
                    abort();  // the work stack or a memory context was not given back
                }
                codCleanError();

                // Stored bytes: the text itself as the source's stored form (a LOB record for LOBs).
                memset(out.data(), 0xA5, out.size());
                CodBytes in = {reinterpret_cast<CodUint8*>(text.data()), len, 0};
                CodBytes res = {out.data(), 0, 0};
                if (varConvertBytes(&env, &in, static_cast<DataType>(src.type), &res, static_cast<DataType>(target),
                                    bufSize) == 0 &&
                    res.size > bufSize && target != DTYPE_XML) {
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
