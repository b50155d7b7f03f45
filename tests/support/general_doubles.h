// Doubles and floats whose "%.17g" and "%.9g" text the JSON writers must match byte for byte, and
// that reference text from the C library's printf. The values cover every branch of an exact
// digit generator: random bit patterns over the whole range (subnormals, huge, tiny), values near
// powers of ten where the rounding carries into a new digit, integers around 2^53, and short
// decimals as JSON documents hold them.
#ifndef TESTS_SUPPORT_GENERAL_DOUBLES_H
#define TESTS_SUPPORT_GENERAL_DOUBLES_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/zoron_layout.h"

namespace generaldoubles {

inline std::string printfGeneral(double v, int precision)
{
    char buf[64];
    int n = std::snprintf(buf, sizeof(buf), "%.*g", precision, v);
    return std::string(buf, static_cast<size_t>(n));
}

// Finite values only: the writers spell infinities and NaN their own way.
inline std::vector<double> doubles()
{
    std::mt19937_64 gen(20261215);
    std::vector<double> v = {0.1, -0.1, 0.5, 1.0, 1e-5, 1e-4, 9.99999999999999999e-5, 1e16, 1e17, 9.9999999999999999e16,
                             123456789012345678.0, 9007199254740992.0, 9007199254740993.0, 4503599627370497.5,
                             1.7976931348623157e308, 2.2250738585072014e-308, 4.9e-324, 5e-324, 1e22, 1e23, 1e-22,
                             0.30000000000000004, 2.5, -65.613616999999977, 0.000123, 1e38, 1e39, 3.4028234663852886e38};
    for (int i = 0; i < 4000; i++) {
        uint64_t bits = gen();
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        if (std::isfinite(d)) {
            v.push_back(d);
        }
    }
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 4000; i++) {
        int scale = static_cast<int>(gen() % 60) - 30;
        v.push_back(unit(gen) * std::pow(10.0, scale));
    }
    for (int p = -30; p <= 40; p++) {
        double t = std::pow(10.0, p);
        v.push_back(t);
        v.push_back(std::nextafter(t, 0.0));
        v.push_back(std::nextafter(t, INFINITY));
        v.push_back(-t);
    }
    for (int i = 0; i < 2000; i++) {
        char buf[40];
        std::snprintf(buf, sizeof(buf), "%d.%0*d", static_cast<int>(gen() % 200000) - 100000, static_cast<int>(1 + gen() % 15),
                      static_cast<int>(gen() % 1000000));
        v.push_back(std::strtod(buf, nullptr));
    }
    for (int64_t k = -5; k <= 5; k++) {
        v.push_back(static_cast<double>((int64_t{1} << 53) + k * 7));
    }
    return v;
}

// The values in binary JSON arrays of at most 1000, as doubles and as floats, with the text each
// array must be written as.
struct Batch {
    zorontest::Bytes doubles;
    zorontest::Bytes floats;
    std::string doublesText;
    std::string floatsText;
};

inline std::vector<Batch> batches()
{
    std::vector<double> all = doubles();
    std::vector<Batch> out;
    for (size_t at = 0; at < all.size(); at += 1000) {
        std::vector<zorontest::Bytes> d;
        std::vector<zorontest::Bytes> f;
        Batch b{{}, {}, "[", "["};
        for (size_t i = at; i < all.size() && i < at + 1000; i++) {
            float v = static_cast<float>(all[i]);
            if (!std::isfinite(v)) {
                v = 1.5f;
            }
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof(bits));
            d.push_back(zorontest::dbl(all[i]));
            f.push_back(zorontest::fixed(11, bits, 4));
            b.doublesText += (i > at ? "," : "") + printfGeneral(all[i], 17);
            b.floatsText += (i > at ? "," : "") + printfGeneral(v, 9);
        }
        b.doubles = zorontest::array(d);
        b.floats = zorontest::array(f);
        b.doublesText += "]";
        b.floatsText += "]";
        out.push_back(std::move(b));
    }
    return out;
}

}  // namespace generaldoubles

#endif  // TESTS_SUPPORT_GENERAL_DOUBLES_H
