// The typed-value benchmarks' environment: a VariantEnv over a 64 KiB work stack of its own, in
// UTF-8 with UTF-16 as the national set; a benchmark adds its session formats in its own subclass.
#ifndef BENCH_VAR_BENCH_ENV_H
#define BENCH_VAR_BENCH_ENV_H

#include <vector>

#include "collection/oxi_stack.h"
#include "string/oxi_charset.h"
#include "variant/var_variant.h"

namespace varbench {

// A value of a fixed-size benchmark type from r (INTEGER r, DATE r/16 days, NUMBER |r|.00567 with r's
// sign); false for the text types, which each benchmark writes in its own shape.
inline bool fillFixed(Variant& v, DataType type, CodInt32 r)
{
    v = Variant{};
    v.type = static_cast<CodUint8>(type);
    switch (type) {
        case DTYPE_INTEGER:
            v.vInt32 = r;
            return true;
        case DTYPE_DATE:
            v.vDate = static_cast<CodDate>(r) * 86400000000LL / 16;
            return true;
        case DTYPE_NUMBER:
            v.vNumber.value.item64[0] = static_cast<CodUint64>(r < 0 ? -r : r) * 1000 + 567;
            v.vNumber.sign = r < 0 ? 1 : 0;
            v.vNumber.exp = -5;
            return true;
        default:
            return false;
    }
}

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
