/*
 * ldr_reader.cpp
 *    A reader's conversion context.
 */
#include "ldr_reader.h"

#include "utils/oxi_timer.h"
#include "variant/var_defs.h"

CodResult ldrInitVarEnv(VariantEnv* varEnv, MemAllocator* ma, const LdrExecCtx* execCtx, CodBool useDataCharset)
{
    if (ldrInitVarEnvStack(varEnv, ma) != 0) {
        return -1;
    }
    const LdrLoadAttr* attr = &execCtx->attr;
    varEnv->dateFormat = attr->dateFormat;
    varEnv->shortTimeFormat = attr->timeFormat;
    varEnv->timestampFormat = attr->timestampFormat;
    varEnv->timestampTzFormat = attr->timestampTzFormat;
    varEnv->sessionTzBias = codGetTimeZoneBias();
    if (useDataCharset) {
        varEnv->charset = attr->dataCharset;
    }
    // Empty texts convert by the rules of the dialect the setting stands for.
    varEnv->compatMode = static_cast<CodUint8>(attr->emptyStringAsNull ? COMPAT_MODE_ZORVEL : COMPAT_MODE_MYSQL);
    return 0;
}
