// Outside text read as dates, time stamps, zoned stamps, times of day and intervals, by the default
// models and by models from the input: every read stays inside its text, a success lies in range,
// the short path reads what the full walk reads, a pre-parsed model reads what its text reads (but
// where its rows cut a fixed width at a separator), and an interval written back parses to itself.
//
// Input: byte 0 flags (bits 0-1 target, 2 'T' allowed, 3 and 4 the zero flags, 5-7 the interval
// shape), byte 1 the model's length (0: the default model), then the model, then the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "utils/oxi_date.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_date_read.h"
#include "utils/oxi_date_read_internal.h"
#include "utils/oxi_interval.h"
#include "variant/var_defs.h"

namespace {

struct Read {
    CodResult rc;
    CodInt64 value;
    CodInt16 bias;
    CodError code;
};

DateTimeElmtMember member(const CodText* model, const DateTimeElmtInfo* info, CodUint8 flags)
{
    DateTimeElmtMember m{};
    m.fmt = model;
    m.isAllowFmtT = (flags & 4) != 0 ? COD_TRUE : COD_FALSE;
    m.enableZeroDate = (flags & 8) != 0 ? COD_TRUE : COD_FALSE;
    m.enableZeroInDate = (flags & 16) != 0 ? COD_TRUE : COD_FALSE;
    if (info != nullptr) {
        m.arrayElmtId = const_cast<CodUint8*>(info->arrayElmtId);
        m.elmtCount = info->elmtCount;
    }
    return m;
}

Read read(int target, const CodText* text, const CodText* model, const DateTimeElmtInfo* info, CodUint8 flags)
{
    DateTimeElmtMember m = member(model, info, flags);
    Read r{-1, 0, 120, static_cast<CodError>(0)};
    switch (target) {
        case 0:
            r.rc = codText2Date(text, &m, &r.value);
            break;
        case 1:
            r.rc = codText2Timestamp(text, &m, &r.value);
            break;
        case 2:
            r.rc = codText2TimestampTz(text, &m, &r.value, &r.bias);
            break;
        default:
            r.rc = codText2ShortTime(text, &m, &r.value);
            break;
    }
    r.code = r.rc == 0 ? static_cast<CodError>(0) : codGetErrorCode();
    codCleanError();

    // The short path over well-formed text must read exactly what the full walk reads.
    DateTimeElmtMember f = member(model, info, flags);
    Read full{-1, 0, 120, static_cast<CodError>(0)};
    full.rc = codDateReadFullWalk(text, &f, static_cast<CodDateReadTarget>(target), &full.value, &full.bias);
    full.code = full.rc == 0 ? static_cast<CodError>(0) : codGetErrorCode();
    codCleanError();
    if (full.rc != r.rc || full.code != r.code || (r.rc == 0 && (full.value != r.value || full.bias != r.bias))) {
        __builtin_trap();
    }
    if (r.rc != 0) {
        return r;
    }
    if (target == 3 ? (r.value < 0 || r.value >= COD_USECS_PER_DAY)
                    : (r.value < COD_DATE_ZERO_VALUE || r.value >= COD_DATE_END_VALUE)) {
        __builtin_trap();
    }
    if (r.bias > 959 || r.bias < -959) {
        __builtin_trap();
    }
    return r;
}

void intervals(const CodText* text, CodUint8 flags)
{
    const CodUint8 s = static_cast<CodUint8>(flags >> 5);
    CodIntervalAssist ym = {static_cast<CodUint8>(s & 1), static_cast<CodUint8>((s >> 1) & 1), 9, 6};
    CodIntervalAssist ds = {static_cast<CodUint8>(s & 3), static_cast<CodUint8>(3 - ((s >> 1) & 3) / 2), 9,
                            static_cast<CodUint8>(s * 2)};
    const CodIntervalAssist widestYm = {YMI_YEAR, YMI_MONTH, 9, 6};
    const CodIntervalAssist widestDs = {DSI_DAY, DSI_SECOND, 9, 6};
    char buf[40];
    CodYMInterval m;
    if (codText2YMInterval(text, UTF8, &ym, &m) == 0) {
        if (m > COD_YM_INTERVAL_MAX || m < -COD_YM_INTERVAL_MAX) {
            __builtin_trap();
        }
        CodText out = {buf, 0, 0};
        CodYMInterval back;
        CodIntervalAssist a = widestYm;
        if (codYMInterval2Text(m, &out, sizeof(buf)) != 0 || codText2YMInterval(&out, UTF8, &a, &back) != 0 ||
            back != m) {
            __builtin_trap();
        }
    }
    codCleanError();
    CodDSInterval d;
    if (codText2DSInterval(text, UTF8, &ds, &d) == 0) {
        if (d > COD_DS_INTERVAL_MAX || d < -COD_DS_INTERVAL_MAX) {
            __builtin_trap();
        }
        CodText out = {buf, 0, 0};
        CodDSInterval back;
        CodIntervalAssist a = widestDs;
        if (codDSInterval2Text(d, &out, sizeof(buf)) != 0 || codText2DSInterval(&out, UTF8, &a, &back) != 0 ||
            back != d) {
            __builtin_trap();
        }
    }
    codCleanError();
}

// Pre-parsed rows cut the fixed width of an element directly followed by another at the input's
// first separator, where the model text takes the whole width: the two readings may then differ.
bool rowsMayCutAtSeparator(const DateTimeElmtInfo& info, const CodText* text)
{
    bool adjacent = false;
    for (CodUint32 i = 0; i + 1 < info.elmtCount && !adjacent; i++) {
        const DateElementId a = gDateElements[info.arrayElmtId[i]].id;
        const DateElementId b = gDateElements[info.arrayElmtId[i + 1]].id;
        adjacent = a > DATE_ELMT_RIGHT_SQR_BRACKET && b > DATE_ELMT_RIGHT_SQR_BRACKET && b != DATE_ELMT_DQUOTES;
    }
    if (!adjacent) {
        return false;
    }
    static const char kSeparators[] = " ,-\\/.;:_[]";
    for (CodUint32 i = 0; i < text->len; i++) {
        if (text->str[i] != 0 && strchr(kSeparators, text->str[i]) != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    codInitDateEnv();
    codSetIgnoreError();
    const CodUint8 flags = data[0];
    const size_t modelLen = data[1] < size - 2 ? data[1] : size - 2;
    // Exactly sized copies: a read past either end is caught.
    std::vector<CodChar> modelBytes(data + 2, data + 2 + modelLen);
    std::vector<CodChar> textBytes(data + 2 + modelLen, data + size);
    CodText model = {modelBytes.data(), static_cast<CodUint32>(modelLen), 0};
    CodText text = {textBytes.data(), static_cast<CodUint32>(textBytes.size()), 0};
    const int target = flags & 3;

    Read plain = read(target, &text, modelLen == 0 ? nullptr : &model, nullptr, flags);
    if (modelLen > 0) {
        DateTimeElmtInfo info;
        const CodUint32 type = target == 0 ? DTYPE_DATE : DTYPE_TIMESTAMP_TZ;
        if (codTimeFmtValidVerify(&model, &info, COD_TRUE, type, nullptr) == 0 && info.elmtCount > 0) {
            Read pre = read(target, &text, &model, &info, flags);
            if (plain.rc == 0 && !rowsMayCutAtSeparator(info, &text) &&
                (pre.rc != 0 || pre.value != plain.value || pre.bias != plain.bias)) {
                __builtin_trap();
            }
        }
        codCleanError();
    }
    intervals(&text, flags);
    return 0;
}
