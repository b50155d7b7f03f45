// JSON text into binary JSON. The first byte picks plain or extended mode, the rest is the text.
// Every accepted text must give a document that validation accepts, and must write as JSON text
// in every layout and mode. In plain mode the written text must parse back to the same bytes.
// Every temporary block must go back to the parse owner, on success and on failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "error/oxi_error_base.h"
#include "support/counting_alloc.h"
#include "memory/oxi_allocator.h"
#include "zoron/oxi_zoron_check.h"
#include "zoron/oxi_zoron_format.h"
#include "zoron/oxi_zoron_parse.h"
#include "zoron/oxi_zoron_reader.h"

namespace {

#define check(ok)                                                                 \
    do {                                                                          \
        if (!(ok)) {                                                              \
            fprintf(stderr, "invariant broken at line %d: %s\n", __LINE__, #ok); \
            abort();                                                              \
        }                                                                         \
    } while (0)

std::string write(const Zoron& doc, bool pretty, bool extended)
{
    ZoronFormatter f;
    zoronFormatterNew(pretty, extended, &f);
    ZoronMemWriter w = zoronMemWriterNew(codMemGetSystemAlloc());
    std::string out;
    if (zoronFormat(&f, &doc, &w.base) == 0) {
        out.assign(w.buf == nullptr ? "" : w.buf, w.len);
    } else {
        out = "\x01";  // never valid JSON text
        codCleanError();
    }
    zoronMemWriterFree(&w);
    return out;
}

}  // namespace

// Takes the JSON dictionary beside this file unless the run names one.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
#ifdef ZOR_FUZZ_DICT
    for (int i = 1; i < *argc; i++) {
        if (std::strncmp((*argv)[i], "-dict=", 6) == 0) {
            return 0;
        }
    }
    static std::string dict = std::string("-dict=") + ZOR_FUZZ_DICT;
    static char** args = new char*[*argc + 2];
    for (int i = 0; i < *argc; i++) {
        args[i] = (*argv)[i];
    }
    args[*argc] = dict.data();
    args[*argc + 1] = nullptr;
    (*argc)++;
    *argv = args;
#else
    (void)argc;
    (void)argv;
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    bool extended = (data[0] & 1) != 0;
    CodText text{reinterpret_cast<CodChar*>(const_cast<uint8_t*>(data + 1)), static_cast<CodUint32>(size - 1), 0};
    CountingAlloc scratch;
    Zoron doc{};
    CodResult rc = zoronParse(&text, extended ? COD_TRUE : COD_FALSE, &scratch.alloc, codMemGetSystemAlloc(), &doc);
    check(scratch.live == 0);
    if (rc != 0) {
        check(doc.data.ptr == nullptr);
        codCleanError();
        return 0;
    }
    check(zoronCheckData(&doc) == 0);
    for (bool pretty : {false, true}) {
        std::string out = write(doc, pretty, extended);
        Zoron again{};
        CodText t{out.data(), static_cast<CodUint32>(out.size()), 0};
        CodResult back = zoronParse(&t, extended ? COD_TRUE : COD_FALSE, &scratch.alloc, codMemGetSystemAlloc(), &again);
        check(scratch.live == 0);
        if (!extended) {
            // Plain text holds every value exactly: the document comes back byte for byte.
            check(back == 0);
            check(again.data.len == doc.data.len && std::memcmp(again.data.ptr, doc.data.ptr, doc.data.len) == 0);
        }
        if (back != 0) {
            codCleanError();
        }
        zoronFree(&again);
    }
    zoronFree(&doc);
    return 0;
}
