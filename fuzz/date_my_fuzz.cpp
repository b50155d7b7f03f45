// Outside text read by percent-token formats (the str_to_date reading) and as dialect TIME and
// DATETIME literals, and values written back by the same formats: every read stays inside its
// text, successes give fields in their ranges, written text fits its buffer.
//
// Input: byte 0 flags (bit 0 zero date, bit 1 zero parts in dates), byte 1 the format's length,
// then the format, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "utils/oxi_date.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_date_my.h"

namespace {

constexpr CodInt64 kHour = COD_USECS_PER_HOUR;

void check(bool ok)
{
    if (!ok) {
        abort();
    }
}

// Writes v by the format into a buffer of exactly maxLen bytes, so ASan sees any write past it.
void writeBack(CodDate stamp, CodShortTime time, const CodText* fmt, CodUint32 maxLen)
{
    std::vector<CodChar> buf(maxLen == 0 ? 1 : maxLen);
    CodText out = {buf.data(), 0, 0};
    if (codTimestamp2TextByFmt(stamp, 0, fmt, &out, maxLen, COD_TRUE, COD_TRUE) == 0) {
        check(out.len <= maxLen);
    }
    codCleanError();
    out.len = 0;
    if (codMyTime2TextByFmt(time, fmt, &out, maxLen) == 0) {
        check(out.len <= maxLen);
    }
    codCleanError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    codInitDateEnv();
    const CodUint8 flags = data[0];
    size_t fmtLen = data[1];
    if (fmtLen > size - 2) {
        fmtLen = size - 2;
    }
    // Copies of exact size, so a read past either end is caught.
    std::vector<CodChar> fmtBytes(data + 2, data + 2 + fmtLen);
    std::vector<CodChar> textBytes(data + 2 + fmtLen, data + size);
    CodText fmt = {fmtBytes.data(), static_cast<CodUint32>(fmtBytes.size()), 0};
    CodText text = {textBytes.data(), static_cast<CodUint32>(textBytes.size()), 0};
    MyShortTimeElmt o{ASCII, (flags & 1) != 0 ? COD_TRUE : COD_FALSE, (flags & 2) != 0 ? COD_TRUE : COD_FALSE};

    CodDateStruct ds = {};
    if (convMyDateTextToDateWithFmt(&text, &fmt, &ds, &o) == 0) {
        check(ds.month <= 12 && ds.day <= 31 && ds.minute <= 99 && ds.second <= 99 && ds.fraction <= 1000000);
        check(ds.year <= 9999);
    } else {
        check(codGetErrorCode() != 0);
    }
    codCleanError();

    CodShortTime time = 0;
    if (codMyTextToShortTime(&text, &time, &o) == 0) {
        check(time < 839 * kHour && time > -(34 * 24 + 840) * kHour);
    }
    codCleanError();
    CodDate stamp = 0;
    if (codMyTextToTimestamp(&text, &stamp, &o) == 0) {
        check(stamp >= COD_DATE_ZERO_VALUE && stamp <= COD_DATE_END_VALUE);
    } else {
        stamp = 0;
    }
    codCleanError();
    writeBack(stamp, time, &fmt, static_cast<CodUint32>(flags >> 2) * 4);
    return 0;
}
