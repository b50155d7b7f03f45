// The typed-value benchmarks' environment: a VariantEnv over a 64 KiB work stack of its own, in
// UTF-8 with UTF-16 as the national set; a benchmark adds its session formats in its own subclass.
#ifndef BENCH_VAR_BENCH_ENV_H
#define BENCH_VAR_BENCH_ENV_H

#include <vector>

#include "collection/oxi_stack.h"
#include "string/oxi_charset.h"
#include "variant/var_variant.h"

namespace varbench {

struct Env {
    std::vector<CodChar> buffer = std::vector<CodChar>(65536);
    CodStack stack{};
    VariantEnv env{};
    Env()
    {
        codInitStack(buffer.data(), static_cast<CodUint32>(buffer.size()), &stack);
        env.stack = &stack;
        env.charset = UTF8;
        env.nCharset = UTF16;
    }
};

}  // namespace varbench

#endif  // BENCH_VAR_BENCH_ENV_H
