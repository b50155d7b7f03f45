// The set-up the operator tests share: hosts of both dialects, a sample value of every type that
// has operator cells, and a readable form of a result ("TYPE value").
#ifndef TESTS_INFRA_VARIANT_OPER_FIXTURE_H
#define TESTS_INFRA_VARIANT_OPER_FIXTURE_H

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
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

    // The entry fails on each pair with an error recorded and, where tagged, the right operand's
    // tag (a text that is not a number is blamed on the right whichever side it stood on).
    void expectFailures(Entry entry, std::initializer_list<std::pair<Variant*, Variant*>> pairs, bool tagged)
    {
        for (auto [l, r] : pairs) {
            gErrorInfo.operTag = static_cast<CodOperErrorTag>(0);
            Variant res;
            EXPECT_EQ(entry(env(), l, r, &res), -1);
            EXPECT_NE(codGetErrorCode(), 0);
            EXPECT_EQ(static_cast<int>(gErrorInfo.operTag), tagged ? static_cast<int>(OPER_ERROR_RIGHT) : 0);
            codCleanError();
        }
    }

    // A decimal text ([-]digits[.digits][e[-]exp]) as a NUMBER record, parsed here rather than by
    // the library.
    static Variant decimal(const std::string& text)
    {
        const bool negative = text[0] == '-';
        const auto e = text.find('e');
        int exp = e == std::string::npos ? 0 : std::stoi(text.substr(e + 1));
        unsigned __int128 c = 0;
        bool frac = false;
        for (char ch : text.substr(negative ? 1 : 0, e == std::string::npos ? std::string::npos : e - negative)) {
            if (ch == '.') {
                frac = true;
            } else {
                c = c * 10 + static_cast<unsigned>(ch - '0');
                exp -= frac ? 1 : 0;
            }
        }
        Variant v = cmpvals::Values::typed(DTYPE_NUMBER);
        v.vNumber = numberOf(c, exp, negative);
        return v;
    }

    // Every line "<type> <value> <type> <value> <NUMBER result>" of data/oper_<op>.txt
    // (gen_oper_div.py) through the entry; the number of lines read.
    int checkOracle(const std::string& op, Entry entry)
    {
        static const std::map<std::string, unsigned> kTypeWords = {
            {"TINYINT", DTYPE_TINYINT},   {"SMALLINT", DTYPE_SMALLINT}, {"INTEGER", DTYPE_INTEGER},
            {"BIGINT", DTYPE_BIGINT},     {"UTINYINT", DTYPE_UTINYINT}, {"UINTEGER", DTYPE_UINTEGER},
            {"UBIGINT", DTYPE_UBIGINT},   {"NUMBER", DTYPE_NUMBER},     {"VARCHAR", DTYPE_VARCHAR},
        };
        const std::string path = std::string(ZOR_OPER_DATA_DIR) + "/oper_" + op + ".txt";
        std::ifstream in(path);
        EXPECT_TRUE(in.good()) << path;
        std::string line;
        int lines = 0;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string lt, lv, rt, rv, expected;
            words >> lt >> lv >> rt >> rv >> expected;
            auto make = [this](const std::string& type, const std::string& text) {
                const unsigned t = kTypeWords.at(type);
                if (t == DTYPE_NUMBER) {
                    return decimal(text);
                }
                if (t == DTYPE_VARCHAR) {
                    return v_.text(t, text);
                }
                if (t == DTYPE_UBIGINT) {
                    return cmpvals::Values::ubig(std::stoull(text));
                }
                return cmpvals::Values::integer(t, std::stoll(text));
            };
            Variant a = make(lt, lv);
            Variant b = make(rt, rv);
            Variant res;
            codCleanError();
            const CodResult ret = entry(env(), &a, &b, &res);
            if (ret == 0) {
                EXPECT_EQ(res.type, DTYPE_NUMBER) << line;
            }
            EXPECT_EQ(valueText(ret, res.vNumber), expected) << line;
            codCleanError();
            lines++;
        }
        return lines;
    }
};

#endif  // TESTS_INFRA_VARIANT_OPER_FIXTURE_H
