/*
 * ldr_reader.cpp
 *    A reader's conversion context.
 */
#include "ldr_reader.h"

#include <string.h>

#include "error/oxi_error_base.h"
#include "utils/oxi_date_fmt.h"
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
    // The date model split into its elements once, not at every field it reads; a model the split
    // cannot take (a quoted literal) is read from its text each time.
    DateTimeElmtInfo* rows = &varEnv->dateElmtInfo;
    CodUint8 count = 0;
    if (varEnv->dateFormat.len > 0 &&
        codDateTimeConstFmtFetch(&varEnv->dateFormat, rows->arrayElmtId, &count, DATE_ELMT_INFO_MAX - 1) == 0) {
        rows->elmtCount = count;
        rows->arrayElmtId[count] = DATE_ELEMENT_ROW_NONE;
    } else {
        codCleanError();
        rows->elmtCount = 0;
        rows->arrayElmtId[0] = DATE_ELEMENT_ROW_NONE;
    }
    varEnv->sessionTzBias = codGetTimeZoneBias();
    if (useDataCharset) {
        varEnv->charset = attr->dataCharset;
    }
    // Empty texts convert by the rules of the dialect the setting stands for.
    varEnv->compatMode = static_cast<CodUint8>(attr->emptyStringAsNull ? COMPAT_MODE_ZORVEL : COMPAT_MODE_MYSQL);
    return 0;
}

void ldrRaiseAbort(ZorLdrPxInfo* pxInfo)
{
    spinLock(&pxInfo->lock, 0);
    if (!pxInfo->isAborted.load(std::memory_order_relaxed)) {
        pxInfo->errorCode = codGetErrorCode();
        memset(pxInfo->errMsg, 0, sizeof(pxInfo->errMsg));
        const CodChar* msg = codGetLastErrorMsg();
        if (msg != nullptr) {
            strncpy(pxInfo->errMsg, msg, sizeof(pxInfo->errMsg) - 1);
        }
        pxInfo->errorMsg = pxInfo->errMsg;
        // Released after the record is written: a thread that sees the flag reads a whole message.
        pxInfo->isAborted.store(true, std::memory_order_release);
    }
    spinUnlock(&pxInfo->lock);
    codCleanError();
}
