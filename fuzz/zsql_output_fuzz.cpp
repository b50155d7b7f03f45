// The shell's readers of outside text: column values measured and padded by display width in
// each character set, and logon texts split into user, password, address and role.
#include <stdio.h>
#include <string.h>

#include <string>

#include "string/oxi_charset.h"
#include "zsql_cmd_env.h"
#include "zsql_connect_internal.h"
#include "zsql_print.h"

namespace {

// One input drives both the column printing and the logon parser. Its first byte picks the
// character set, its second gives a signed width and the print flags, and the rest is the text.
// The print context is built once, writes to /dev/null and is shared by all inputs.
PrintContext* printContext()
{
    static PrintContext* ctx = [] {
        if (zsqlInitPrint(&gCmdEnv.print) != 0) {
            abort();
        }
        gCmdEnv.print.file = fopen("/dev/null", "w");
        return &gCmdEnv.print;
    }();
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    static const CodUint32 kCharsets[] = {ASCII, GBK, UTF8, ISO88591, GB18030};
    PrintContext* ctx = printContext();
    CodUint32 charset = kCharsets[data[0] % 5];
    // The byte is read as signed: 0xFB gives -5, so the target is 5 and the two print calls get -5
    // and 5. Widening to 32 bits first lets -128 be negated.
    CodInt32 width = static_cast<CodInt8>(data[1]);
    std::string value(reinterpret_cast<const char*>(data + 2), size - 2);
    gCmdEnv.charset = charset;

    CodText text = {value.data(), static_cast<CodUint32>(value.size()), 0};
    CodUint32 target = static_cast<CodUint32>(width < 0 ? -width : width);
    CodUint32 pos = 0;
    CodUint32 actual = 0;
    zsqlGetDisplayWidth(&text, charset, target, &pos, &actual);
    if (pos > text.len || actual > target) {
        abort();
    }
    zsqlPrintLine(ctx, value.data(), static_cast<CodUint32>(value.size()), width, 0, 2, (data[1] & 1) != 0);
    zsqlPrintLine(ctx, value.data(), static_cast<CodUint32>(value.size()), -width, 1, 2, (data[1] & 2) != 0);

    ZsqlLogon logon;
    if (zsqlParseLogon(value, logon) &&
        logon.user.size() + logon.password.size() + logon.url.size() > value.size()) {
        abort();
    }
    // The context outlives this call, so the offset is reset for the next input.
    ctx->offset = 0;
    return 0;
}
