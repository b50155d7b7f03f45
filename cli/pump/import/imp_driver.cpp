/*
 * imp_driver.cpp
 *    The import's parameter checks, in the order the caller learns of them.
 */
#include "imp_driver_internal.h"

#include "error/oxi_qac_errors.h"

namespace {

QacResult invalid(const CodChar* name)
{
    COD_RAISE(ERR_QAC_INVALID_PUMP_PARAM_VALUE, "invalid value of parameter %s", name);
    return -1;
}

bool isOne(const QacPump* pump, QacPumpParam id)
{
    return pumpParamInt(pump, id) == 1;
}

bool isSet(const QacPump* pump, QacPumpParam id)
{
    return pumpParamStr(pump, id) != nullptr;
}

}  // namespace

QacResult impCheckParams(const QacPump* pump)
{
    if (!isSet(pump, QAC_IMP_FILE)) {
        return invalid("FILE");
    }
    if (isOne(pump, QAC_IMP_FULL)) {
        if (isSet(pump, QAC_IMP_TABLES) || isSet(pump, QAC_IMP_FROMUSER)) {
            COD_RAISE(ERR_QAC_CONFLICT_PUMP_MODE, "conflicting modes specified");
            return -1;
        }
        if (isSet(pump, QAC_IMP_TOUSER)) {
            return invalid("FROMUSER/TOUSER");
        }
    } else if (isSet(pump, QAC_IMP_TOUSER) && !isSet(pump, QAC_IMP_FROMUSER)) {
        return invalid("FROMUSER/TOUSER");
    }
    if (!isOne(pump, QAC_IMP_ROWS) && isOne(pump, QAC_IMP_DATA_ONLY)) {
        return invalid("ROWS/DATA_ONLY");
    }
    const PumpParam& ignore = pump->params[QAC_IMP_IGNORE];
    bool ignoreSetToZero = ignore.isUserSet && ignore.type == PUMP_PARAM_INTEGER && ignore.value.vInt32 == 0;
    if (ignoreSetToZero && isOne(pump, QAC_IMP_TRUNCATE)) {
        return invalid("IGNORE/TRUNCATE");
    }
    return 0;
}

void adjustImpParams(QacPump* pump)
{
    if (isOne(pump, QAC_IMP_TRUNCATE)) {
        PumpParam& ignore = pump->params[QAC_IMP_IGNORE];
        ignore.type = PUMP_PARAM_INTEGER;
        ignore.value.vInt32 = 1;
    }
}
