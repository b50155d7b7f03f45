// JSON path expressions from arbitrary text, queried against a few fixed documents with and
// without a wrapper. A parse that fails leaves nothing allocated; a query's output is a document
// that validation accepts; every node and owned value goes back when the tree is freed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "error/oxi_error_base.h"
#include "support/counting_alloc.h"
#include "memory/oxi_allocator.h"
#include "zoron/oxi_zoron_check.h"
#include "zoron/oxi_zoron_parse.h"
#include "zoron/oxi_zoron_path.h"
#include "zoron/oxi_zoron_reader.h"

namespace {

// Each input is parsed once into a path expression, which is then run against three documents,
// twice each, once per wrapper setting. Parsing and querying draw on a counting allocator local to
// the call, while the fixed documents and the output documents come from the system allocator and
// stay out of that count.
#define check(ok)                                                                 \
    do {                                                                          \
        if (!(ok)) {                                                              \
            fprintf(stderr, "invariant broken at line %d: %s\n", __LINE__, #ok); \
            abort();                                                              \
        }                                                                         \
    } while (0)

const char* const kDocs[] = {
    R"({"a":{"a":1,"b":[1,{"a":2},[{"a":3}]]},"b":"x","c y":[true,null,1.5,{"a":{"a":[]}}],"aa":{}})",
    R"([10,[20,30],{"k":"v"},"s",-1,null,[],{"a":[0,1,2,3,4,5,6,7]}])",
    R"(7)",
};

// Parses the documents in extended mode on the first call and keeps them for the life of the
// process, so the returned pointer stays valid across inputs. The array length and the loop bound
// must both match the number of entries in kDocs.
Zoron* docs()
{
    static Zoron parsed[3];
    static bool ready = false;
    if (!ready) {
        for (int i = 0; i < 3; i++) {
            CodText t{const_cast<CodChar*>(kDocs[i]), static_cast<CodUint32>(std::strlen(kDocs[i])), 0};
            check(zoronParse(&t, COD_TRUE, codMemGetSystemAlloc(), codMemGetSystemAlloc(), &parsed[i]) == 0);
        }
        ready = true;
    }
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CountingAlloc alloc;
    CodText text{reinterpret_cast<CodChar*>(const_cast<uint8_t*>(data)), static_cast<CodUint32>(size), 0};
    ZoronPathExpr expr;
    if (zoronPathExprInit(&alloc.alloc, &text, &expr) != 0) {
        check(alloc.live == 0);
        // This path returns without freeing the expression, so a failed parse must leave no node
        // chained to its head.
        check(expr.next == nullptr);
        codCleanError();
        return 0;
    }
    for (int d = 0; d < 3; d++) {
        for (ZoronPathQueryWrap wrap : {ZORON_PATH_WITHOUT_WRAPPER, ZORON_PATH_WITH_WRAPPER}) {
            ZoronPathQueryContext ctx{wrap};
            ZoronPathResult result;
            if (zoronPathQuery(&alloc.alloc, &expr, &ctx, &docs()[d], &result) == 0) {
                bool empty = zoronPathResultIsEmpty(&result) != 0;
                bool single = zoronPathResultIsSingle(&result) != 0;
                // Both may be false, which means several matches, but both can't be true.
                check(!(empty && single));
                Zoron out{};
                if (zoronPathResultOutputZoron(&result, &ctx, codMemGetSystemAlloc(), &out) == 0) {
                    check(!empty);
                    // Without the wrapper, output may succeed only for exactly one match; several
                    // matches must end in the error branch.
                    check(wrap == ZORON_PATH_WITH_WRAPPER || single);
                    check(zoronCheckData(&out) == 0);
                    zoronFree(&out);
                } else {
                    codCleanError();
                }
            } else {
                codCleanError();
            }
            // Runs after a failed query too, so the query must leave the result in a state that
            // can be freed.
            zoronPathResultFree(&alloc.alloc, &result);
        }
    }
    zoronPathExprFree(&alloc.alloc, &expr);
    // The results were freed inside the loop, so a block lost by one of the six queries shows up
    // here as well.
    check(alloc.live == 0);
    return 0;
}
