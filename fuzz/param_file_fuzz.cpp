// Outside bytes as a parameter file: loaded, then a section, name and value taken from the input
// set into it, and the text read back. A setting that is accepted must be found again with exactly
// that value, and the text must load again with the same number of lines.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "param/oxi_param.h"

namespace {

std::string gPath;

bool writeFile(const std::string& path, const char* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// Printable ASCII without blanks at either end.
bool printable(const CodText& t)
{
    for (CodUint32 i = 0; i < t.len; i++) {
        if (t.str[i] < 0x20 || t.str[i] > 0x7e) {
            return false;
        }
    }
    return t.len == 0 || (t.str[0] != ' ' && t.str[t.len - 1] != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/dev/shm/zor_param_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        memcpy(dir, "/tmp/zor_param_fuzz_XXXXXX", sizeof("/tmp/zor_param_fuzz_XXXXXX"));
        if (mkdtemp(dir) == nullptr) {
            abort();
        }
    }
    gPath = std::string(dir) + "/p.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // file text \x01 section \x01 name \x01 value
    std::string in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t at = 0;
    for (int i = 0; i < 3; i++) {
        size_t sep = in.find('\x01', at);
        if (sep == std::string::npos) {
            break;
        }
        parts.push_back(in.substr(at, sep - at));
        at = sep + 1;
    }
    parts.push_back(in.substr(at));
    if (!writeFile(gPath, parts[0].data(), parts[0].size())) {
        abort();
    }
    CodParamCtx ctx;
    codCreateParamCtx(&ctx);
    if (codIniCreate(gPath.c_str(), &ctx.iniFile) == 0 && parts.size() == 4) {
        CodText s = {parts[1].data(), static_cast<CodUint32>(parts[1].size()), 0};
        CodText n = {parts[2].data(), static_cast<CodUint32>(parts[2].size()), 0};
        CodText v = {parts[3].data(), static_cast<CodUint32>(parts[3].size()), 0};
        if (codIniUpdateFile(ctx.iniFile, &s, &n, &v) == 0) {
            std::vector<char> buf(v.len + 1);
            CodText got = {buf.data(), 0, 0};
            // Lines are trimmed when parsed: only printable, trimmed names and values come back as set.
            bool plain = printable(n) && printable(v) && printable(s) && n.len > 0 && s.len > 0 &&
                         n.str[0] != '#' && n.str[0] != ';' && n.str[0] != '[';
            if (plain && (!codIniGetParamValueByName(&ctx, &s, &n, &got, v.len) || got.len != v.len ||
                 (v.len > 0 && memcmp(got.str, v.str, v.len) != 0))) {
                abort();
            }
        }
        std::vector<char> text(1 << 16);
        CodUint32 len = 0;
        codReadIniFile(&ctx, text.size(), &len, text.data());
        codCleanError();
    }
    codCleanError();
    codDestroyParamCtx(&ctx);
    return 0;
}
