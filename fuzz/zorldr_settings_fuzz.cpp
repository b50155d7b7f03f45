// The loader's KEYWORD=value pairs: the input, cut at NUL bytes into arguments, goes through the
// pair parser; it ends with settings within their ranges or with an error, never a crash or a read
// outside the arguments.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "ldr_params.h"
#include "memory/oxi_memory.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

void noFree(CodPointer, CodPointer) {}

MemoryPool* pool()
{
    static MemoryPool p;
    // Blocks hold the 2 MiB joined text.
    static bool made = mpoolCreate(8, 4194304, MEM_RSRC_OTHERS, "zorldr settings fuzz", &p) == 0;
    check(made);
    return &p;
}

void checkText(const CodText& t)
{
    check(t.str != nullptr && t.str[t.len] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unsetenv("ZORDB_DATA");
    // Each argument in a buffer of its own exact size, so that any read past it is caught.
    std::vector<std::unique_ptr<char[]>> store;
    std::vector<CodChar*> args;
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i == size || data[i] == 0) {
            auto a = std::make_unique<char[]>(i - start + 1);
            memcpy(a.get(), data + start, i - start);
            a[i - start] = '\0';
            args.push_back(a.get());
            store.push_back(std::move(a));
            start = i + 1;
        }
    }
    MemoryContext* ctx = nullptr;
    check(mctxCreate(pool(), &ctx) == 0);
    MemAllocator ma = {ctx, mctxAllocCb, noFree};
    LdrParams params{};
    ldrSetDefaultParams(&params);
    codCleanError();
    if (ldrParseLoadParams(&params, static_cast<CodInt32>(args.size()), args.data(), &ma) == 0) {
        check(params.batchSize >= 1 && params.batchSize <= 65535);
        check(params.packetSize >= 65536 && params.packetSize <= 524288);
        check(params.connPoolSize <= 32 && params.senderCount <= 128);
        check(params.csvChunkSize >= 16u * 1048576 && params.csvChunkSize <= 4095u * 1048576);
        check(params.csvLineSize >= 1024 && params.csvLineSize <= 1073741824u);
        check(params.gisSrid <= 2147483647u && params.senderTimeout <= 86400);
        check(params.maxMemSize >= 1 && params.maxMemSize <= 1024);
        check(params.mode <= LDR_MODE_BATCH && params.progress <= LDR_PROGRESS_DETAIL);
        for (const CodText* t : {&params.logPath, &params.logLevel, &params.dateFormat, &params.timeFormat,
                                 &params.timestampFormat, &params.timestampTzFormat}) {
            checkText(*t);
        }
    } else {
        check(codGetErrorCode() != 0);
    }
    codCleanError();
    mctxDestroy(ctx);
    return 0;
}
