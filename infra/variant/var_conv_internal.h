/*
 * var_conv_internal.h
 *    Error and work-stack helpers shared by the converter files.
 */
#ifndef VAR_CONV_INTERNAL_H
#define VAR_CONV_INTERNAL_H

#include "collection/oxi_stack.h"
#include "error/oxi_error_base.h"
#include "variant/var_variant.h"

namespace varconv {

// An error of a called procedure, already recorded, passed on.
inline CodResult passOn()
{
    guardErrorCode();
    return -1;
}

inline CodResult typeConvError(const char* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

inline CodResult bufferOverflow()
{
    return typeConvError("conversion buffer overflow");
}

inline CodResult notImplemented(const char* feature)
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", feature);
    return -1;
}

inline CodResult pushBlock(const VariantEnv* env, CodUint32 size, CodChar** out)
{
    if (env->stack == nullptr) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no work stack for a conversion");
        return -1;
    }
    CodPointer block = nullptr;
    if (codStackPush(env->stack, size, &block) != 0) {
        return -1;
    }
    *out = static_cast<CodChar*>(block);
    return 0;
}

}  // namespace varconv

#endif /* VAR_CONV_INTERNAL_H */
