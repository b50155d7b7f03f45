// The set-up the operator tests share: hosts of both dialects, a sample value of every type that
// has operator cells, and a readable form of a result ("TYPE value").
#ifndef TESTS_INFRA_VARIANT_OPER_FIXTURE_H
#define TESTS_INFRA_VARIANT_OPER_FIXTURE_H

#include <cstdio>
#include <string>

#include "infra/number/number_util.h"
#include "infra/variant/civil_time.h"
#include "infra/variant/compare_fixture.h"
#include "variant/var_oper.h"

// An operator's entry or one of its exported evaluation procedures.
using Entry = CodResult (*)(VariantEnv*, Variant*, Variant*, Variant*);

class OperTest : public ValuesTest {
protected:
    // A value of the type that no cell's procedure refuses (2, "2", 2024-01-15 10:30:00, 2 hours).
    Variant sample(vartest::VarTestHost& host, unsigned type)
    {
        using cmpvals::Values;
        const CodInt64 day = civil::stamp(2024, 1, 15);
        const CodInt64 stamp = civil::stamp(2024, 1, 15, 10, 30);
        switch (type) {
            case DTYPE_FLOAT: return Values::flt(2);
            case DTYPE_DOUBLE: return Values::dbl(2);
            case DTYPE_NUMBER:
            case DTYPE_NUMERIC_FLOAT: return Values::number(2, 0, false, type);
            case DTYPE_DATE: return Values::stamp(DTYPE_DATE, day);
            case DTYPE_SHORTTIME: return Values::time(civil::stamp(1970, 1, 1, 10, 30));
            case DTYPE_TIMESTAMP:
            case DTYPE_TIMESTAMP_LTZ: return Values::stamp(type, stamp);
            case DTYPE_TIMESTAMP_TZ: return Values::zoned(stamp, 60);
            case DTYPE_YM_INTERVAL: return Values::ym(2);
            case DTYPE_DS_INTERVAL: return Values::dsi(2 * 3600 * civil::kUsPerSec);
            case DTYPE_CHAR:
            case DTYPE_VARCHAR:
            case DTYPE_NCHAR:
            case DTYPE_NVARCHAR: return v_.text(type, "2");
            case DTYPE_RAW: return v_.raw("2");
            case DTYPE_CLOB:
            case DTYPE_BLOB: return host.inRowLob(static_cast<CodUint8>(type), "2");
            case DTYPE_BIT: return v_.bits(2);
            default: return Values::integer(type, 2);
        }
    }

    // "TYPE value": integers in decimal, NUMBER canonical (1.5 is 15e-1), floating values with 17
    // digits, date-time values and intervals as their raw counts, NULL as "TYPE NULL".
    static std::string show(const Variant& v)
    {
        std::string out = getTypeName(static_cast<DataType>(v.type));
        if (v.isNull) {
            return out + " NULL";
        }
        char buf[64];
        switch (v.type) {
            case DTYPE_TINYINT: return out + " " + std::to_string(v.vInt8);
            case DTYPE_SMALLINT: return out + " " + std::to_string(v.vInt16);
            case DTYPE_INTEGER: return out + " " + std::to_string(v.vInt32);
            case DTYPE_BIGINT: return out + " " + std::to_string(v.vInt64);
            case DTYPE_UINTEGER: return out + " " + std::to_string(v.vUint32);
            case DTYPE_UBIGINT: return out + " " + std::to_string(v.vUint64);
            case DTYPE_NUMBER: return out + " " + valueText(0, v.vNumber);
            case DTYPE_FLOAT: snprintf(buf, sizeof buf, "%.9g", v.vFloat); return out + " " + buf;
            case DTYPE_DOUBLE: snprintf(buf, sizeof buf, "%.17g", v.vDouble); return out + " " + buf;
            case DTYPE_DATE: return out + " " + std::to_string(v.vDate);
            case DTYPE_SHORTTIME: return out + " " + std::to_string(v.vShortTime.stamp);
            case DTYPE_TIMESTAMP:
            case DTYPE_TIMESTAMP_LTZ:
                return out + " " + std::to_string(v.vTimestamp.stamp) + " p" + std::to_string(v.vTimestamp.precision);
            case DTYPE_TIMESTAMP_TZ:
                return out + " " + std::to_string(v.vTimestampZone.stamp) + " b" + std::to_string(v.vTimestampZone.bias);
            case DTYPE_YM_INTERVAL: return out + " " + std::to_string(v.vYMInterval);
            case DTYPE_DS_INTERVAL: return out + " " + std::to_string(v.vDSInterval);
            default: return out;
        }
    }

    // The result of an entry as show() gives it, or "E<code>" (the error record is cleared).
    static std::string run(Entry entry, VariantEnv* env, Variant a, Variant b)
    {
        Variant res;
        memset(&res, 0xA5, sizeof res);
        codCleanError();
        if (entry(env, &a, &b, &res) != 0) {
            const std::string e = "E" + std::to_string(codGetErrorCode());
            codCleanError();
            return e;
        }
        return show(res);
    }

    static std::string dateText(CodInt64 us) { return "DATE " + std::to_string(us); }
};

#endif  // TESTS_INFRA_VARIANT_OPER_FIXTURE_H
