// Outside format models through the date-time writer, the model checks and the zone-offset reader:
// every write stays inside its buffer, and a pre-parsed model writes exactly what its text writes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "error/oxi_error_base.h"
#include "utils/oxi_date.h"
#include "utils/oxi_date_fmt.h"
#include "variant/var_defs.h"

namespace {

// The outcome of one write, kept so that the text and pre-parsed forms of a model can be compared.
struct Written {
    CodResult rc;
    std::vector<CodChar> bytes;
};

Written write(CodDate value, CodInt16 bias, const CodText* model, const DateTimeElmtInfo* info, CodUint32 maxLen,
              bool allowT)
{
    // Exactly sized: a write past the buffer is caught.
    Written w{0, std::vector<CodChar>(maxLen)};
    CodText out = {w.bytes.data(), 0, 0};
    DateTimeElmtMember m{};
    m.fmt = model;
    m.bias = bias;
    m.isAllowFmtT = allowT ? COD_TRUE : COD_FALSE;
    // Without info the zeroed member carries no rows, leaving the model text as the only
    // description of the format.
    if (info != nullptr) {
        m.arrayElmtId = const_cast<CodUint8*>(info->arrayElmtId);
        m.elmtCount = info->elmtCount;
    }
    w.rc = codTimestampTz2Text(value, &m, &out, maxLen);
    // Checked before rc is looked at, so a failed write must keep its length in bounds too.
    if (out.len > maxLen) {
        __builtin_trap();
    }
    // A failed write keeps no bytes, so two failures are compared by rc alone, not by partial
    // output.
    w.bytes.resize(w.rc == 0 ? out.len : 0);
    codCleanError();
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Eight bytes give the value, two the bias, one the buffer size and one the flag; exactly 12
    // bytes leave an empty model.
    if (size < 12) {
        return 0;
    }
    codInitDateEnv();
    CodUint64 raw;
    memcpy(&raw, data, sizeof(raw));
    const CodDate value = COD_DATE_ZERO_VALUE + static_cast<CodDate>(raw % static_cast<CodUint64>(
                                                    COD_DATE_END_VALUE - COD_DATE_ZERO_VALUE));
    // The two bytes form an unsigned number, so the remainder is 0 to 959: 0xC0 0x03 reads as 960
    // and gives 0.
    const CodInt16 bias = static_cast<CodInt16>(static_cast<int>(data[8] | (data[9] << 8)) % 960);
    const CodUint32 maxLen = data[10];
    const bool allowT = (data[11] & 1) != 0;
    CodText model = {reinterpret_cast<CodChar*>(const_cast<uint8_t*>(data + 12)), static_cast<CodUint32>(size - 12),
                     0};
    codSetIgnoreError();

    Written plain = write(value, bias, &model, nullptr, maxLen, allowT);
    DateTimeElmtInfo info;
    // A model that is refused or yields no rows has nothing to compare, so it gets the text write
    // only.
    if (codTimeFmtValidVerify(&model, &info, COD_FALSE, DTYPE_TIMESTAMP_TZ, nullptr) == 0 && info.elmtCount > 0) {
        Written pre = write(value, bias, &model, &info, maxLen, allowT);
        if (pre.rc != plain.rc || pre.bytes != plain.bytes) {
            __builtin_trap();
        }
    }
    codCleanError();
    CodUint32 evalLen;
    (void)codTimeFmtEvalMaxLen(&model, &evalLen);
    (void)codTimeFmtCheckIsRepeat(&model);
    CodUint8 rows[16];
    CodUint8 count = 0;
    // The count matters only on success; above 16 it would claim more entries than rows can hold.
    if (codDateTimeConstFmtFetch(&model, rows, &count, sizeof(rows)) == 0 && count > sizeof(rows)) {
        __builtin_trap();
    }
    CodInt16 zone;
    if (codText2Timezone(&model, &zone) == 0 && (zone > 959 || zone < -959)) {
        __builtin_trap();
    }
    codCleanError();
    return 0;
}
