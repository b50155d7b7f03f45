// Inputs for checking decimal-to-double conversions against the C library: random doubles at
// every printed precision, random digit strings, exact halfway points between neighbouring
// doubles and texts just above and below them, 800-digit texts, subnormals and range edges.
// Shared by the unit test and the benchmark; a fixed seed gives the same sequence everywhere.
#ifndef ZOR_TEST_STRTOD_CASES_H
#define ZOR_TEST_STRTOD_CASES_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace zor::test {

class StrtodCaseGen {
public:
    explicit StrtodCaseGen(uint64_t seed) : rng_(seed) {}

    /* The next input text. */
    void next(std::string& out)
    {
        unsigned kind = static_cast<unsigned>(rng_() % 100);
        if (kind < 30) {
            printDouble(out, randomFinite(), 17);
        } else if (kind < 45) {
            printDouble(out, randomFinite(), 1 + static_cast<int>(rng_() % 16));
        } else if (kind < 65) {
            randomDigits(out);
        } else if (kind < 82) {
            halfway(out);
        } else if (kind < 87) {
            longDigits(out);
        } else if (kind < 95) {
            printDouble(out, randomSubnormal(), 1 + static_cast<int>(rng_() % 17));
        } else {
            edge(out);
        }
    }

private:
    /* s with ins put at pos (built anew: GCC 12 misreads insert() on short strings, PR 105329). */
    static void splice(std::string& s, size_t pos, const std::string& ins) { s = s.substr(0, pos) + ins + s.substr(pos); }

    double fromBits(uint64_t b)
    {
        double d;
        memcpy(&d, &b, 8);
        return d;
    }

    double randomFinite()
    {
        uint64_t exp = 1 + rng_() % 2046;
        return fromBits((exp << 52) | (rng_() & ((1ull << 52) - 1)));
    }

    double randomSubnormal() { return fromBits(1 + rng_() % ((1ull << 52) - 1)); }

    void printDouble(std::string& out, double d, int precision)
    {
        char buf[64];
        int n = snprintf(buf, sizeof(buf), rng_() % 4 == 0 ? "%.*e" : "%.*g", precision - 1, d);
        out.assign(buf, static_cast<size_t>(n));
        if (rng_() % 8 == 0) {
            splice(out, 0, "-");
        }
    }

    void randomDigits(std::string& out)
    {
        out.clear();
        if (rng_() % 4 == 0) {
            out += rng_() % 2 ? '-' : '+';
        }
        int intDigits = static_cast<int>(rng_() % 26);
        int fracDigits = static_cast<int>(rng_() % 26);
        if (intDigits + fracDigits == 0) {
            intDigits = 1;
        }
        for (int i = 0; i < intDigits; i++) {
            out += static_cast<char>('0' + rng_() % 10);
        }
        if (fracDigits > 0 || rng_() % 8 == 0) {
            out += '.';
        }
        for (int i = 0; i < fracDigits; i++) {
            out += static_cast<char>('0' + rng_() % 10);
        }
        if (rng_() % 3 != 0) {
            out += rng_() % 2 ? 'e' : 'E';
            int e = static_cast<int>(rng_() % 701) - 350;
            if (e >= 0 && rng_() % 2) {
                out += '+';
            }
            out += std::to_string(e);
        }
    }

    /* The exact decimal text of a long double (glibc prints every digit when asked for enough). */
    void exactText(std::string& out, long double v)
    {
        static char buf[1000];
        int n = snprintf(buf, sizeof(buf), "%.800Le", v);
        std::string s(buf, static_cast<size_t>(n));
        size_t e = s.find('e');
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e);
        while (mant.back() == '0') {
            mant.pop_back();
        }
        if (mant.back() == '.') {
            mant.pop_back();
        }
        out = mant + exp;
    }

    /* A point halfway between two neighbouring doubles, exactly, or just above or below it. */
    void halfway(std::string& out)
    {
        double d = rng_() % 5 == 0 ? randomSubnormal() : randomFinite();
        double up = std::nextafter(d, INFINITY);
        long double mid = std::isinf(up) ? static_cast<long double>(d) -
                                               (static_cast<long double>(d) - std::nextafter(d, 0.0)) / 2
                                         : static_cast<long double>(d) + (static_cast<long double>(up) - d) / 2;
        exactText(out, mid);
        size_t e = out.find('e');
        switch (rng_() % 4) {
            case 0:
                break;  // exactly halfway: ties to even
            case 1:
                splice(out, e, std::string(static_cast<size_t>(rng_() % 40), '0') + "1");  // just above
                break;
            case 2: {
                // Just below: cut digits off the exact text (it has at least two after the point).
                size_t point = out.find('.');
                if (point != std::string::npos && e > point + 2) {
                    size_t keep = point + 1 + static_cast<size_t>(rng_() % (e - point - 2));
                    out = out.substr(0, keep + 1) + out.substr(e);
                }
                break;
            }
            default:
                splice(out, e, std::string(static_cast<size_t>(rng_() % 60), '0'));
                break;
        }
    }

    /* 800 significant digits: random, or a halfway point decided only past the 768th digit. */
    void longDigits(std::string& out)
    {
        if (rng_() % 2 == 0) {
            out = std::to_string(1 + rng_() % 9) + ".";
            for (int i = 1; i < 800; i++) {
                out += static_cast<char>('0' + rng_() % 10);
            }
            out += 'e';
            out += std::to_string(static_cast<int>(rng_() % 640) - 330);
            return;
        }
        double d = randomFinite();
        double up = std::nextafter(d, INFINITY);
        if (std::isinf(up)) {
            up = d;
            d = std::nextafter(d, 0.0);
        }
        exactText(out, static_cast<long double>(d) + (static_cast<long double>(up) - d) / 2);
        size_t e = out.find('e');
        size_t digits = e - 1;  // one before the point
        if (out.find('.') == std::string::npos) {
            splice(out, 1, ".");
            e++;
            digits = e - 1;
        }
        std::string pad = digits < 800 ? std::string(800 - digits, '0') : std::string();
        splice(out, e, pad + (rng_() % 2 ? "1" : "0"));
    }

    void edge(std::string& out)
    {
        static const char* const kEdges[] = {
            "2.2250738585072011e-308", "2.2250738585072014e-308", "2.2250738585072012e-308",
            "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
            "2.470328229206232720882538e-324", "1.7976931348623157e308", "1.7976931348623158e308",
            "1.797693134862315807937289714053e308", "1.7976931348623159e308", "9007199254740993",
            "0.1", "1e23", "8.589973e9", "7.0e-10", "4503599627370496.5", "4503599627370497.5",
            "0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
            "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587"
            "207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711"
            "531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093"
            "042880",
        };
        constexpr size_t kCount = sizeof(kEdges) / sizeof(kEdges[0]);
        unsigned pick = static_cast<unsigned>(rng_() % (kCount + 2));
        if (pick < kCount) {
            out = kEdges[pick];
        } else {
            out = "1e";
            out += std::to_string(static_cast<int>(rng_() % 660) - 345);
        }
    }

    std::mt19937_64 rng_;
};

}  // namespace zor::test

#endif  // ZOR_TEST_STRTOD_CASES_H
