/*
 * pump_handle.cpp
 *    Allocation and release of the pump handle and the setting of its parameters.
 */
#include "pump_internal.h"

#include <cstdlib>
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_env_internal.h"
#include "qac_handle_internal.h"

namespace {

// Manages the pump handle record and its parameter table, which the rest of the pump reads through
// the getters at the end. Handle-taking entry points have pumpCheckHandle confirm the record's
// type before they cast it. qacSetPumpParam uses the parameter id to choose between text and
// integer storage, and the type stored with the value tells the getters which union member is
// valid. Texts belong to the handle and are freed by pumpRelease, so they have to be set again
// before another run.
constexpr bool isTextParam(CodUint32 id)
{
    switch (id) {
        case QAC_EXP_FILE:
        case QAC_EXP_OWNER:
        case QAC_EXP_TABLES:
        case QAC_EXP_LOG_PATH:
        case QAC_EXP_LOG_LEVEL:
        case QAC_EXP_CHARACTER_SET:
        case QAC_IMP_FILE:
        case QAC_IMP_FROMUSER:
        case QAC_IMP_TABLES:
        case QAC_IMP_TOUSER:
        case QAC_IMP_LOG_PATH:
        case QAC_IMP_LOG_LEVEL:
            return true;
        default:
            return false;
    }
}

QacResult invalidParamValue()
{
    COD_RAISE(ERR_QAC_INVALID_PUMP_PARAM, "invalid pump parameter value");
    return -1;
}

QacResult setParamStr(PumpParam* param, const void* value, CodInt32 len, CodBool isUserSet)
{
    // The length is taken from the caller, so value needs no terminator. Null is accepted with
    // length 0 and stores an empty text.
    if (len < 0 || static_cast<CodUint32>(len) > PUMP_PARAM_STR_MAX || (len > 0 && value == nullptr)) {
        return invalidParamValue();
    }
    // An existing buffer is reused, as each has the full size. The type is tested first because
    // vStr means nothing while the union holds another kind of value.
    if (param->type != PUMP_PARAM_CHAR || param->value.vStr == nullptr) {
        auto* buf = static_cast<CodChar*>(std::malloc(PUMP_PARAM_STR_BUF));
        if (buf == nullptr) {
            COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(PUMP_PARAM_STR_BUF),
                      "pump parameter");
            return -1;
        }
        param->value.vStr = buf;
    }
    param->type = PUMP_PARAM_CHAR;
    param->bufLen = PUMP_PARAM_STR_BUF;
    // The flag is only raised, so a default stored later does not clear it.
    if (isUserSet) {
        param->isUserSet = COD_TRUE;
    }
    if (len > 0) {
        std::memcpy(param->value.vStr, value, static_cast<size_t>(len));
    }
    // At the longest length, 8192, this writes the last byte of the 8193-byte buffer.
    param->value.vStr[len] = '\0';
    return 0;
}

QacResult setParamI32(PumpParam* param, const void* value, CodInt32 len, CodBool isUserSet)
{
    if (value == nullptr) {
        return invalidParamValue();
    }
    CodInt32 v = 0;
    // One and two bytes are read as unsigned: a byte 0xFF becomes 255, not -1.
    switch (len) {
        case 1:
            v = *static_cast<const CodUint8*>(value);
            break;
        case 2: {
            CodUint16 w;
            std::memcpy(&w, value, sizeof(w));
            v = w;
            break;
        }
        case 4:
        case 8:
            // The first 32-bit word: the low half of a 64-bit value on this byte order.
            std::memcpy(&v, value, sizeof(v));
            break;
        default:
            return invalidParamValue();
    }
    // Clears all 64 bits before the lower member is set. No text can be lost here, since
    // qacSetPumpParam sends a given id to the same setter each time.
    param->value.vInt64 = 0;
    param->value.vInt32 = v;
    param->type = PUMP_PARAM_INTEGER;
    if (isUserSet) {
        param->isUserSet = COD_TRUE;
    }
    return 0;
}

}  // namespace

QacResult qacAllocPump(QacEnv* hEnv, QacHandle* hPump)
{
    // Zeroed memory is a valid start: parameters are PUMP_PARAM_UNSET and handles, contexts and
    // the callback are null.
    auto* pump = static_cast<QacPump*>(std::calloc(1, sizeof(QacPump)));
    if (pump == nullptr) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(sizeof(QacPump)),
                  "creating pump");
        return -1;
    }
    pump->type = static_cast<QacHandleType>(QAC_HANDLE_PUMP);
    pump->params[QAC_EXP_FULL].type = PUMP_PARAM_INTEGER;
    pump->params[QAC_IMP_FULL].type = PUMP_PARAM_INTEGER;
    // Borrowed from the caller; pumpRelease does not free it.
    pump->hEnv = hEnv;
    *hPump = pump;
    return 0;
}

QacResult qacFreePump(QacHandle hPump)
{
    if (hPump == nullptr) {
        return 0;
    }
    // Freeing another record as a pump would corrupt memory: the type is checked first.
    if (pumpCheckHandle(hPump) != 0) {
        return -1;
    }
    auto* pump = static_cast<QacPump*>(hPump);
    // Frees what the record points to, not the record, so the handle itself still has to be freed
    // below.
    pumpRelease(pump);
    pump->type = QAC_HANDLE_UNKNOWN;
    std::free(pump);
    return 0;
}

QacResult qacSetPumpParam(QacHandle hPump, QacPumpParam paramId, QacVoid* value, QacInt32 len, CodBool isUserSet)
{
    if (pumpCheckHandle(hPump) != 0) {
        return -1;
    }
    auto id = static_cast<CodUint32>(paramId);
    // An id outside the table is ignored and reported as success. The unsigned cast turns a
    // negative id into a large one, so one comparison covers both ends.
    if (id >= __QAC_PUMP_PARAM_COUNT__) {
        return 0;
    }
    PumpParam* param = &static_cast<QacPump*>(hPump)->params[id];
    return isTextParam(id) ? setParamStr(param, value, len, isUserSet) : setParamI32(param, value, len, isUserSet);
}

void qacSetMessageCallback(QacHandle hPump, QacPumpMessageCB cb, void* context)
{
    // With no result to return, a bad handle shows only in the error that pumpCheckHandle raises.
    if (pumpCheckHandle(hPump) != 0) {
        return;
    }
    auto* pump = static_cast<QacPump*>(hPump);
    pump->msgCb = cb;
    pump->msgCbContext = context;
}

CodBool qacIsPumpWithWarning(QacHandle hPump)
{
    if (pumpCheckHandle(hPump) != 0) {
        // The caller gets a plain flag, so the error raised by the check is cleared instead of
        // being left behind.
        codCleanCurError();
        return COD_FALSE;
    }
    return static_cast<QacPump*>(hPump)->termWithWarning;
}

CodResult pumpCheckHandle(QacHandle hPump)
{
    return checkHandleOfType(hPump, static_cast<QacHandleType>(QAC_HANDLE_PUMP), "QAC_HANDLE_PUMP");
}

const CodChar* pumpParamStr(const QacPump* pump, QacPumpParam id)
{
    const PumpParam& p = pump->params[id];
    // Null also comes back after a release, when the type still says text but the buffer is gone.
    return p.type == PUMP_PARAM_CHAR ? p.value.vStr : nullptr;
}

CodInt32 pumpParamInt(const QacPump* pump, QacPumpParam id)
{
    const PumpParam& p = pump->params[id];
    return p.type == PUMP_PARAM_INTEGER ? p.value.vInt32 : 0;
}

CodBool isSqlMode(const QacPump* pump)
{
    const PumpParam& p = pump->params[QAC_EXP_SQL];
    // A value of 1 set as a default, without isUserSet, does not turn the mode on.
    return p.isUserSet && p.type == PUMP_PARAM_INTEGER && p.value.vInt32 == 1;
}
