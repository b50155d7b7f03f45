// Outside bytes as the texts the value helpers read: row ids, intervals, dates and numbers by a
// format model. The first byte chooses the reader; for the model readers the rest is split at its
// first zero byte into text and model. Checks that a row id read from text prints back to the text
// that reads as the same row id, and that an interval read from text rebuilds from its parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qacli.h"
#include "error/oxi_error_base.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        abort();
    }
}

QacEnv* home()
{
    static QacEnv* env = [] {
        QacEnv* e = nullptr;
        if (qacAllocEnv(&e) != 0) {
            abort();
        }
        return e;
    }();
    return env;
}

void rowId(const std::string& text)
{
    QacRowId id;
    if (qacTextToRowId(text.data(), static_cast<QacInt32>(text.size()), &id) != 0) {
        return;
    }
    char buf[64];
    QacInt32 len = 0;
    check(qacRowIdToText(&id, buf, sizeof(buf), &len) == 0);
    check(len > 0 && static_cast<size_t>(len) < sizeof(buf) && buf[len] == '\0');
    QacRowId again;
    check(qacTextToRowId(buf, len, &again) == 0);
    check(memcmp(&id, &again, sizeof(id)) == 0);
}

void dsInterval(const std::string& text)
{
    QacDSInterval v = 0;
    if (qacDSIntervalFromText(home(), &v, text.data(), static_cast<QacUint32>(text.size())) != 0) {
        return;
    }
    QacInt32 p[5];
    check(qacDSIntervalGetDaySecond(v, &p[0], &p[1], &p[2], &p[3], &p[4]) == 0);
    QacDSInterval back = 1;
    check(qacDSIntervalSetDaySecond(&back, p[0], p[1], p[2], p[3], p[4]) == 0);
    check(back == v);
}

void ymInterval(const std::string& text)
{
    QacYMInterval v = 0;
    if (qacYMIntervalFromText(home(), &v, text.data(), static_cast<QacUint32>(text.size())) != 0) {
        return;
    }
    QacInt32 y = 0, m = 0;
    check(qacYMIntervalGetYearMonth(v, &y, &m) == 0);
    QacYMInterval back = 1;
    check(qacYMIntervalSetYearMonth(&back, y, m) == 0);
    check(back == v);
}

void byModel(uint8_t which, const std::string& rest)
{
    size_t cut = rest.find('\0');
    std::string text = rest.substr(0, cut);
    std::string model = cut == std::string::npos ? std::string() : rest.substr(cut + 1, 64);
    if (which == 3) {
        QacDate date = 0;
        if (qacDateFromText(text.data(), static_cast<QacUint32>(text.size()), model.data(),
                            static_cast<CodUint8>(model.size()), nullptr, 0, &date) == 0) {
            char buf[128];
            QacUint32 len = 0;
            if (qacDateToText(date, model.data(), static_cast<CodUint8>(model.size()), nullptr, 0, buf, sizeof(buf),
                              &len) == 0) {
                check(len < sizeof(buf) && buf[len] == '\0');
            }
        }
        return;
    }
    QacNumber n;
    if (qacNumberFromText(text.data(), static_cast<QacUint32>(text.size()), model.data(),
                          static_cast<QacUint32>(model.size()), nullptr, 0, &n) == 0) {
        char buf[96];
        QacInt32 len = -1;
        if (qacNumberToText(&n, "", 0, nullptr, 0, buf, sizeof(buf), &len) == 0) {
            check(len >= 0 && static_cast<size_t>(len) < sizeof(buf));
        }
        CodInt64 i = 0;
        (void)qacNumberToInt(&n, 8, 2, &i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096) {
        return 0;
    }
    home();
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            rowId(rest);
            break;
        case 1:
            dsInterval(rest);
            break;
        case 2:
            ymInterval(rest);
            break;
        default:
            byModel(data[0] % 5, rest);
            break;
    }
    codCleanError();
    return 0;
}
