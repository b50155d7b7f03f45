// Binary JSON documents from arbitrary bytes. Validation decides; a document it accepts is walked
// whole through every reader family (document, object by key and by iterator, array by index and
// by iterator, lazy values), and every read must succeed: validation has to refuse whatever a
// reader would. A refused document is still walked, ignoring errors and with a bounded number of
// visits, since the readers alone must never read outside the bytes either (ASan decides).
// Every document is also rendered as JSON text in each mode: an accepted one must render (or
// only run out of room), a refused one must fail or succeed without reading outside its bytes.
// The first bytes also drive the readings of numbers as dates, times and time stamps.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "error/oxi_error_base.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_zoron_decode.h"
#include "variant/var_convert.h"
#include "variant/var_num_datetime.h"
#include "zoron/oxi_zoron.h"
#include "zoron/oxi_zoron_check.h"
#include "zoron/oxi_zoron_reader.h"

namespace {

#define check(ok)                                                                          \
    do {                                                                                   \
        if (!(ok)) {                                                                       \
            fprintf(stderr, "invariant broken at line %d: %s\n", __LINE__, #ok);          \
            abort();                                                                       \
        }                                                                                  \
    } while (0)

struct Walk {
    bool trusted;     // validation accepted the document: every read must succeed
    int visitsLeft;   // bounds the walk of refused documents, whose values may share bytes
    const uint8_t* begin;
    const uint8_t* end;
};

// A read on an accepted document must succeed; on a refused one a failure ends that branch.
bool ok(Walk& w, CodResult rc)
{
    if (rc == 0) {
        return true;
    }
    check(!w.trusted);
    codCleanError();
    return false;
}

void inside(const Walk& w, const void* p, size_t len)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    check(len == 0 || (b >= w.begin && b + len <= w.end));
}

void walkLazy(Walk& w, const ZoronLazyValue& lazy, int depth);

// A scalar read through its lazy getter.
template <typename T>
void scalar(Walk& w, CodResult (*get)(const ZoronLazyValue*, T*), const ZoronLazyValue& lazy)
{
    T v{};
    ok(w, get(&lazy, &v));
}

void walkObject(Walk& w, const ZoronObject& o, int depth)
{
    inside(w, o.data.ptr, o.data.len);
    ZoronObjectIter iter = zoronObjectIterNew(&o);
    CodText prev{nullptr, 0, 0};
    for (CodUint32 i = 0; zoronObjectIterHasNext(&iter); i++) {
        CodBool has = COD_FALSE;
        CodText key{};
        ZoronLazyValue lazy{};
        if (!ok(w, zoronObjectIterNextKeyAndLazyValue(&iter, &has, &key, &lazy))) {
            return;
        }
        check(has);
        inside(w, key.str, key.len);
        if (w.trusted) {
            check(i == 0 || zoronCompareKey(&prev, &key) < 0);
            // The binary search finds every key the iterator shows, at the same member.
            CodBool found = COD_FALSE;
            ZoronLazyValue byKey{};
            check(zoronObjectGetLazyValue(&o, &key, &found, &byKey) == 0 && found);
            check(byKey.data.ptr == lazy.data.ptr && byKey.type == lazy.type);
            ZoronValue v{};
            check(zoronObjectGetValue(&o, &key, &found, &v) == 0 && found && v.type == lazy.type);
        }
        prev = key;
        walkLazy(w, lazy, depth + 1);
    }
}

void walkArray(Walk& w, const ZoronArray& a, int depth)
{
    inside(w, a.data.ptr, a.data.len);
    ZoronArrayIter iter = zoronArrayIterNew(&a);
    for (CodInt32 i = 0; zoronArrayIterHasNext(&iter); i++) {
        CodBool has = COD_FALSE;
        ZoronLazyValue lazy{};
        if (!ok(w, zoronArrayIterNextLazyValue(&iter, &has, &lazy))) {
            return;
        }
        ZoronValue v{};
        if (ok(w, zoronArrayGetValue(&a, i, &v))) {
            check(!w.trusted || v.type == lazy.type);
        }
        walkLazy(w, lazy, depth + 1);
    }
}

void walkLazy(Walk& w, const ZoronLazyValue& lazy, int depth)
{
    if (--w.visitsLeft < 0 || depth > 200) {
        check(!w.trusted);
        return;
    }
    switch (lazy.type) {
        case ZORON_TYPE_OBJECT: {
            ZoronObject o{};
            if (ok(w, zoronLazyGetObject(&lazy, &o))) {
                walkObject(w, o, depth);
            }
            break;
        }
        case ZORON_TYPE_ARRAY: {
            ZoronArray a{};
            if (ok(w, zoronLazyGetArray(&lazy, &a))) {
                walkArray(w, a, depth);
            }
            break;
        }
        case ZORON_TYPE_STRING: {
            CodText s{};
            if (ok(w, zoronLazyGetString(&lazy, &s))) {
                inside(w, s.str, s.len);
                check(!w.trusted || zoronCheckValidUTF8(reinterpret_cast<const CodUint8*>(s.str), s.len) == 0);
            }
            break;
        }
        case ZORON_TYPE_BINARY: {
            CodBytes b{};
            if (ok(w, zoronLazyGetBinary(&lazy, &b))) {
                inside(w, b.data, b.size);
            }
            break;
        }
        case ZORON_TYPE_NUMBER:
            scalar(w, zoronLazyGetNumber, lazy);
            break;
        case ZORON_TYPE_BOOL:
            scalar(w, zoronLazyGetBool, lazy);
            break;
        case ZORON_TYPE_TINYINT:
            scalar(w, zoronLazyGetTinyint, lazy);
            break;
        case ZORON_TYPE_SMALLINT:
            scalar(w, zoronLazyGetSmallint, lazy);
            break;
        case ZORON_TYPE_INTEGER:
            scalar(w, zoronLazyGetInteger, lazy);
            break;
        case ZORON_TYPE_BIGINT:
            scalar(w, zoronLazyGetBigint, lazy);
            break;
        case ZORON_TYPE_FLOAT:
            scalar(w, zoronLazyGetFloat, lazy);
            break;
        case ZORON_TYPE_DOUBLE:
            scalar(w, zoronLazyGetDouble, lazy);
            break;
        case ZORON_TYPE_TIMESTAMP:
        case ZORON_TYPE_DATE: {
            CodDate v;
            if (ok(w, lazy.type == ZORON_TYPE_DATE ? zoronLazyGetDate(&lazy, &v) : zoronLazyGetTimestamp(&lazy, &v))) {
                check(!w.trusted || (v >= COD_DATE_MIN_VALUE && v <= COD_DATE_MAX_VALUE));
            }
            break;
        }
        case ZORON_TYPE_TIME: {
            CodShortTime v;
            if (ok(w, zoronLazyGetTime(&lazy, &v))) {
                check(!w.trusted || (v >= 0 && v < 86400000000LL));
            }
            break;
        }
        case ZORON_TYPE_NULL:
            break;
        default:
            check(!w.trusted);
            break;
    }
}

// Renders in all eight mode combinations into a buffer sized to the input, then into a tight one.
void render(const uint8_t* data, size_t size, bool valid)
{
    static std::vector<char> buf(1 << 22);
    CodBytes bytes{const_cast<uint8_t*>(data), static_cast<CodUint32>(size), 0};
    for (int mode = 0; mode < 8; mode++) {
        Variant src{};
        src.type = DTYPE_JSON;
        src.vBytes.data = bytes.data;
        src.vBytes.size = bytes.size;
        Variant dst{};
        dst.vText.str = buf.data();
        CodUint32 limit = static_cast<CodUint32>(buf.size());
        CodResult rc = zoronDecode2String(&src, &dst, mode & 1, (mode >> 1) & 1, (mode >> 2) & 1, limit);
        check(dst.vText.len <= limit);
        // An accepted document fails only on room or on a value the number and date-time text
        // writers refuse (a 39-digit coefficient passes validation but cannot be rounded).
        const CodError code = codGetErrorCode();
        if (rc != 0 && valid && code != ERR_CMM_MEMORY_OVERFLOW && code != ERR_CMM_TYPECONV_ERROR &&
            code != ERR_CMM_DATE_OVERFLOW && code != ERR_CMM_NUMERIC_PREC_TOO_LARGE && code != ERR_CMM_NUMERIC_OVERFLOW) {
            fprintf(stderr, "render mode %d: %d %s\n", mode, code, codGetLastErrorMsg());
            check(rc == 0);
        }
        codCleanError();
    }
    CodUint32 len = 0;
    CodUint32 tight = static_cast<CodUint32>(size % 64);
    if (size > 0) {
        CodResult rc = zoronBinaryDecode(&bytes, buf.data(), tight, &len);
        check(len <= tight);
        (void)rc;
        codCleanError();
    }
}

// The first 9 bytes as a type and a value, read as each date-time type in both dialects.
void numbersToDates(const uint8_t* data, size_t size)
{
    if (size < 9) {
        return;
    }
    static const DataType kSources[] = {DTYPE_BOOL,     DTYPE_TINYINT,  DTYPE_SMALLINT, DTYPE_INTEGER,
                                        DTYPE_BIGINT,   DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER,
                                        DTYPE_UBIGINT,  DTYPE_FLOAT,    DTYPE_DOUBLE,   DTYPE_NUMBER};
    DataType type = kSources[data[0] % (sizeof(kSources) / sizeof(kSources[0]))];
    CodUint8 stored[20] = {};
    memcpy(stored, data + 1, size - 1 < sizeof(stored) ? size - 1 : sizeof(stored));
    CodUint32 storedSize = type == DTYPE_NUMBER ? static_cast<CodUint32>(size - 1 < 20 ? size - 1 : 20)
                                                : gTypeDeclSet.attrs[type].size;
    VariantEnv env{};
    env.enableZeroDate = data[0] & 0x40;
    env.enableZeroInDate = data[0] & 0x80;
    for (CodUint8 mode = 0; mode < 2; mode++) {
        env.compatMode = mode;
        for (DataType dst : {DTYPE_DATE, DTYPE_SHORTTIME, DTYPE_TIMESTAMP}) {
            CodBytes in{stored, storedSize, 0};
            CodUint8 out[8];
            CodBytes res{out, 0, 0};
            CodResult rcBytes = varConvertBytes(&env, &in, type, &res, dst, sizeof(out));
            check(rcBytes != 0 || res.size == 8);
            codCleanError();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20) {
        return 0;
    }
    static const bool dateEnv = (codInitDateEnv(), true);
    (void)dateEnv;
    codCleanError();
    Zoron doc = zoronNew(nullptr, zoronDataNew(data, static_cast<CodUint32>(size), 0));
    bool valid = zoronCheckData(&doc) == 0;
    codCleanError();
    Walk w{valid, valid ? 1 << 30 : 20000, data, data + size};
    ZoronValue root{};
    if (ok(w, zoronGetValue(&doc, &root))) {
        ZoronData all = zoronDataNew(data, static_cast<CodUint32>(size), 0);
        ZoronLazyValue lazy{};
        if (ok(w, zoronDataReadLazyValue(&all, 0, &lazy))) {
            walkLazy(w, lazy, 0);
        }
    }
    codCleanError();
    render(data, size, valid);
    numbersToDates(data, size);
    return 0;
}
