// Outside bytes as the export's argument text and configuration file: the text up to the first NUL
// is decoded as the command line, the bytes after it are a configuration file named to it. Every
// input must end as options that pass the checks or as one error; decoding reads nothing but the
// input (texts naming other files are left out).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "rowdump_internal.h"

namespace {

std::string gConfigPath;

bool writeFile(const std::string& path, const char* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok && chmod(path.c_str(), 0600) == 0;
}

// Whether the text names a file of its own to read: such inputs would read outside the input.
bool namesFiles(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return upper.find("CONFIG-FILE") != std::string::npos || upper.find("QUERY-FILE") != std::string::npos ||
           text.find("-qf") != std::string::npos;
}

void setUp()
{
    char dir[] = "/tmp/rowdump_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        abort();
    }
    gConfigPath = std::string(dir) + "/exp.conf";
    // The error lines are the library's answer, not the fuzzer's.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        abort();
    }
    codSetLogCallback(rowDumpLog2Stdout);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (setUp(), true);
    (void)ready;
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(memchr(bytes, 0, size));
    std::string text(bytes, nul == nullptr ? size : static_cast<size_t>(nul - bytes));
    std::string config = nul == nullptr ? std::string() : std::string(nul + 1, bytes + size);
    if (namesFiles(text) || namesFiles(config)) {
        return 0;
    }
    if (nul != nullptr) {
        if (!writeFile(gConfigPath, config.data(), config.size())) {
            abort();
        }
        text += " --CONFIG-FILE " + gConfigPath;
    }
    if (text.size() >= EXP_CMD_BUF_SIZE) {
        return 0;
    }
    ExpMemContext mem{};
    if (rowDumpCreateMem(&mem) != 0) {
        abort();
    }
    RowDumpEnv* env = nullptr;
    if (rowDumpAllocExecEnv(&env, &mem) != 0) {
        abort();
    }
    std::string buf = text;
    if (rowDumpDecodeArgsText(env, buf.data()) == 0 && rowDumpVerifyArgsText(env) == 0) {
        rowDumpAdjustArgsText(env);
        // What passed is usable: the texts the run reads exist and the separators differ.
        const char* e = expParamText(env->params, EXP_FIELDS_ENCLOSED);
        const char* s = expParamText(env->params, EXP_FIELDS_TERMINATED);
        const char* t = expParamText(env->params, EXP_LINES_TERMINATED);
        if (e == nullptr || s == nullptr || t == nullptr || strlen(e) != 1 || strlen(s) != 1 || strlen(t) != 1 ||
            *e == *s || *e == *t || *s == *t || expParamText(env->params, EXP_USER) == nullptr ||
            expParamText(env->params, EXP_PASSWORD) == nullptr) {
            abort();
        }
        if (expParamText(env->params, EXP_QUERY) != nullptr && env->params[EXP_PARALLEL].num != 1) {
            abort();
        }
    }
    rowDumpDestroyMem(&mem);
    return 0;
}
