// Outside bytes as an external procedure's input buffer, read through every getter, and as a run
// of output calls into a small output buffer. Byte 0 sizes the output buffer, the rest is the
// input (held in an allocation of its exact size, so any read past it is caught). Checks that
// results stay within the buffers given and that the output count and offset agree with the calls
// that succeeded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "error/oxi_error_base.h"
#include "qacli.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        abort();
    }
}

void readAll(QepHandler* h, QacInt32 id)
{
    CodBool b;
    CodInt8 i8;
    CodInt16 i16;
    CodInt32 i32;
    CodInt64 i64;
    CodFloat f;
    CodDouble d;
    QacNumber n;
    QacDate dt;
    QacTimestamp ts;
    QacYMInterval ym;
    QacDSInterval ds;
    QacInt32 len = 0;
    (void)qepGetBool(h, id, &b, &len);
    (void)qepGetInt8(h, id, &i8, &len);
    (void)qepGetInt16(h, id, &i16, &len);
    (void)qepGetInt32(h, id, &i32, &len);
    (void)qepGetInt64(h, id, &i64, &len);
    (void)qepGetFloat(h, id, &f, &len);
    (void)qepGetDouble(h, id, &d, &len);
    (void)qepGetNumber(h, id, &n, &len);
    (void)qepGetDate(h, id, &dt, &len);
    (void)qepGetTimestamp(h, id, &ts, &len);
    (void)qepGetYMInterval(h, id, &ym, &len);
    (void)qepGetDSInterval(h, id, &ds, &len);
    for (QacUint32 size : {0U, 1U, 5U, 17U, 300U}) {
        std::unique_ptr<char[]> s(new char[size == 0 ? 1 : size]);
        len = -2;
        if (qepGetString(h, id, s.get(), size, &len) == 0 && len >= 0) {
            check(static_cast<QacUint32>(len) < size && s[len] == '\0');
        }
        std::unique_ptr<CodUint8[]> raw(new CodUint8[size == 0 ? 1 : size]);
        len = -2;
        if (qepGetBytes(h, id, raw.get(), size, &len) == 0 && len >= 0) {
            check(static_cast<QacUint32>(len) <= size);
        }
    }
    QepValue v;
    (void)qepGetArg(h, id, &v);
    codCleanError();
}

// Output calls taken from the input's bytes; returns how many succeeded.
CodUint32 writeAll(QepHandler* h, const uint8_t* ops, size_t size)
{
    static const char kText[] = "output text of some length";
    static const CodUint8 kBytes[40] = {1, 2, 3};
    QacTimestamp ts{};
    QacNumber num{};
    CodUint32 written = 0;
    for (size_t i = 0; i + 2 < size; i += 3) {
        QacInt32 id = static_cast<QacInt32>((ops[i + 1] << 9) | ops[i + 2]) - 16;
        QacUint32 len = ops[i + 2] % sizeof(kBytes);
        QacResult rc = 0;
        switch (ops[i] % 16) {
            case 0: rc = qepOutputNull(h, id); break;
            case 1: rc = qepOutputBool(h, id, 1); break;
            case 2: rc = qepOutputInt8(h, id, 1); break;
            case 3: rc = qepOutputInt16(h, id, 1); break;
            case 4: rc = qepOutputInt32(h, id, 1); break;
            case 5: rc = qepOutputInt64(h, id, 1); break;
            case 6: rc = qepOutputFloat(h, id, 1); break;
            case 7: rc = qepOutputDouble(h, id, 1); break;
            case 8: rc = qepOutputDate(h, id, 1); break;
            case 9: rc = qepOutputTimestamp(h, id, &ts); break;
            case 10: rc = qepOutputYMInterval(h, id, 1); break;
            case 11: rc = qepOutputDSInterval(h, id, 1); break;
            case 12: rc = qepOutputNumber(h, id, &num); break;
            case 13: rc = qepOutputString(h, id, kText + (len % sizeof(kText))); break;
            default: rc = qepOutputBytes(h, id, kBytes, len); break;
        }
        written += rc == 0 ? 1 : 0;
        check(h->outOffset <= h->outBufSize);
    }
    codCleanError();
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    QacUint32 outSize = data[0];
    std::unique_ptr<char[]> in(new char[size - 1 == 0 ? 1 : size - 1]);
    memcpy(in.get(), data + 1, size - 1);
    std::unique_ptr<char[]> out(new char[outSize == 0 ? 1 : outSize]);
    auto h = std::make_unique<QepHandler>();
    if (qepInitHandler(h.get(), in.get(), static_cast<QacUint32>(size - 1), out.get(), outSize) != 0) {
        codCleanError();
        return 0;
    }
    for (QacInt32 id = -1; id <= static_cast<QacInt32>(h->argCount); id++) {
        readAll(h.get(), id);
    }
    CodUint32 written = writeAll(h.get(), data + 1, size - 1);
    CodUint16 count;
    memcpy(&count, out.get(), 2);
    check(count == written);
    return 0;
}
