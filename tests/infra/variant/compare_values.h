// Builders of typed values for the ordering and equality tests: every value's text or bytes live
// in the builder, so the Variants stay valid for the builder's lifetime.
#ifndef TESTS_INFRA_VARIANT_COMPARE_VALUES_H
#define TESTS_INFRA_VARIANT_COMPARE_VALUES_H

#include <cstring>
#include <deque>
#include <string>

#include "number/oxi_number.h"
#include "variant/var_defs.h"
#include "variant/var_variant.h"

namespace cmpvals {

// Hands out ready-made Variants, one builder per value family, for tests to pass to the code they
// compare. Each builder gets a zeroed Variant with its type tag from typed(), then fills the value
// member which that type uses. Builders of self-contained values are static, while text(),
// bytesText(), raw() and bits() need an instance because they put their bytes in store_ and point
// the Variant there. Nothing is range-checked or normalised, so a test gets the fields exactly as
// it asked for them.
class Values {
public:
    // Zeroing the whole object, padding and unused value bytes included, leaves isNull at zero and
    // makes two Variants built alike identical byte for byte.
    static Variant typed(unsigned type)
    {
        Variant v;
        memset(&v, 0, sizeof(v));
        v.type = static_cast<CodUint8>(type);
        return v;
    }

    // The value bytes stay zero; a null differs from a zero of the same type in isNull alone.
    static Variant null(unsigned type)
    {
        Variant v = typed(type);
        v.isNull = COD_TRUE;
        return v;
    }

    // BOOL or any integer type.
    static Variant integer(unsigned type, long long x)
    {
        // The casts keep the low bits of x, so 300 as UTINYINT is stored as 44. The default branch
        // serves UBIGINT and any type not listed, and there -1 becomes 18446744073709551615.
        Variant v = typed(type);
        switch (type) {
            case DTYPE_BOOL: v.vBool = x != 0; break;
            case DTYPE_TINYINT: v.vInt8 = static_cast<CodInt8>(x); break;
            case DTYPE_SMALLINT: v.vInt16 = static_cast<CodInt16>(x); break;
            case DTYPE_INTEGER: v.vInt32 = static_cast<CodInt32>(x); break;
            case DTYPE_BIGINT: v.vInt64 = x; break;
            case DTYPE_UTINYINT: v.vUint8 = static_cast<CodUint8>(x); break;
            case DTYPE_USMALLINT: v.vUint16 = static_cast<CodUint16>(x); break;
            case DTYPE_UINTEGER: v.vUint32 = static_cast<CodUint32>(x); break;
            default: v.vUint64 = static_cast<CodUint64>(x); break;
        }
        return v;
    }

    // Reaches values above the signed 64-bit maximum, such as 18446744073709551615, which the long
    // long parameter of integer() cannot carry directly.
    static Variant ubig(unsigned long long x)
    {
        Variant v = typed(DTYPE_UBIGINT);
        v.vUint64 = x;
        return v;
    }

    static Variant flt(float x)
    {
        Variant v = typed(DTYPE_FLOAT);
        v.vFloat = x;
        return v;
    }

    static Variant dbl(double x)
    {
        Variant v = typed(DTYPE_DOUBLE);
        v.vDouble = x;
        return v;
    }

    // (negative ? -1 : 1) * coefficient * 10^exp.
    static Variant number(unsigned long long coefficient, int exp = 0, bool negative = false,
                          unsigned type = DTYPE_NUMBER)
    {
        Variant v = typed(type);
        // The coefficient fits in the first 64-bit word, so the second is zero. number(125, -2) is
        // 1.25, and number(10) and number(1, 1) are the same value held in different fields, which
        // equality tests can use.
        v.vNumber.value.item64[0] = coefficient;
        v.vNumber.value.item64[1] = 0;
        v.vNumber.sign = negative ? 1 : 0;
        v.vNumber.exp = static_cast<CodInt16>(exp);
        return v;
    }

    // DATE, TIMESTAMP or TIMESTAMP_LTZ.
    static Variant stamp(unsigned type, CodInt64 us)
    {
        Variant v = typed(type);
        // A DATE is a bare count, while the two timestamp types hold a stamp with a precision
        // beside it, so each needs its own member.
        if (type == DTYPE_DATE) {
            v.vDate = us;
        } else {
            v.vTimestamp.stamp = us;
            v.vTimestamp.precision = 6;
        }
        return v;
    }

    // The stamp is stored as given; the bias is set beside it and does not shift it.
    static Variant zoned(CodInt64 us, CodInt16 bias)
    {
        Variant v = typed(DTYPE_TIMESTAMP_TZ);
        v.vTimestampZone.stamp = us;
        v.vTimestampZone.bias = bias;
        return v;
    }

    static Variant time(CodInt64 us)
    {
        Variant v = typed(DTYPE_SHORTTIME);
        v.vShortTime.stamp = us;
        v.vShortTime.precision = 6;
        return v;
    }

    // Years are folded into months, so 14 stands for one year and two months.
    static Variant ym(CodInt32 months)
    {
        Variant v = typed(DTYPE_YM_INTERVAL);
        v.vYMInterval = months;
        return v;
    }

    static Variant dsi(CodInt64 us)
    {
        Variant v = typed(DTYPE_DS_INTERVAL);
        v.vDSInterval = us;
        return v;
    }

    // CHAR or VARCHAR (the bytes as given), or NCHAR, NVARCHAR of ASCII text widened to UTF-16LE.
    Variant text(unsigned type, const std::string& s)
    {
        // Each character gains a zero high byte: "ab" becomes 61 00 62 00, with a length of 4.
        if (type == DTYPE_NCHAR || type == DTYPE_NVARCHAR) {
            std::string wide;
            for (unsigned char c : s) {
                wide.push_back(static_cast<char>(c));
                wide.push_back('\0');
            }
            return bytesText(type, wide);
        }
        return bytesText(type, s);
    }

    // A text value of exactly these bytes (national texts: UTF-16LE units).
    Variant bytesText(unsigned type, const std::string& bytes)
    {
        // The bytes are copied into the store first and the pointer is taken from the stored copy,
        // as the caller's string may be a temporary. The length counts bytes, not characters, and
        // zero bytes inside the text are part of it.
        store_.push_back(bytes);
        Variant v = typed(type);
        v.vText.str = const_cast<CodChar*>(store_.back().data());
        v.vText.len = static_cast<CodUint32>(store_.back().size());
        return v;
    }

    Variant raw(const std::string& bytes)
    {
        store_.push_back(bytes);
        Variant v = typed(DTYPE_RAW);
        v.vBytes.data = reinterpret_cast<CodUint8*>(const_cast<char*>(store_.back().data()));
        v.vBytes.size = static_cast<CodUint32>(store_.back().size());
        return v;
    }

    // BIT of the 64-bit value, little-endian.
    Variant bits(CodUint64 x)
    {
        // The width is fixed at 8 bytes however small x is: 0x0102 gives 02 01 and then six zero
        // bytes.
        std::string b(8, '\0');
        for (int i = 0; i < 8; i++) {
            b[i] = static_cast<char>(x >> (8 * i));
        }
        store_.push_back(b);
        Variant v = typed(DTYPE_BIT);
        v.vBits.data = reinterpret_cast<CodUint8*>(const_cast<char*>(store_.back().data()));
        v.vBits.size = 8;
        return v;
    }

    static Variant rowId(CodUint64 object, CodUint16 space, unsigned file, unsigned block, CodUint16 dir)
    {
        Variant v = typed(DTYPE_ROWID);
        v.vRowId.dataObjectId = object;
        v.vRowId.space = space;
        v.vRowId.file = file;
        v.vRowId.block = block;
        v.vRowId.dir = dir;
        return v;
    }

private:
    // A deque, because push_back leaves references to its earlier elements valid. In a vector,
    // growth could move short strings, whose bytes may lie inside the string object, and leave
    // earlier Variants pointing at freed memory. A copy of Values has its own strings, while
    // Variants already built still point into the original.
    std::deque<std::string> store_;
};

}  // namespace cmpvals

#endif  // TESTS_INFRA_VARIANT_COMPARE_VALUES_H
