// The two scans for line ends outside quoted fields give the same answer on any bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "csv/oxi_csv_scan_internal.h"

namespace {

TEST(CsvScanTest, TheQuoteJumpingScanMatchesTheFieldScan)
{
    static const char alphabet[] = "ab  ,;\"'\t\r\n\n";
    std::mt19937 rng(3);
    for (int round = 0; round < 20000; round++) {
        std::string data;
        int len = (int)(rng() % 200);
        for (int i = 0; i < len; i++) {
            data += alphabet[rng() % (sizeof(alphabet) - 1)];
        }
        for (auto [sep, encl] : {std::pair{',', '"'}, {';', '\''}, {'\t', '"'}, {' ', '"'}, {'\r', '\''}}) {
            CodUint32 from = data.empty() ? 0 : (CodUint32)(rng() % (data.size() + 1));
            CodUint32 expected = 0;
            CodUint32 got = 0;
            csv::LineScanStop a =
                csv::scanLineEnds<false>(data.data(), from, (CodUint32)data.size(), sep, encl, &expected);
            csv::LineScanStop b =
                csv::scanLineEndsLenient(data.data(), from, (CodUint32)data.size(), sep, encl, &got);
            ASSERT_EQ(got, expected) << "from " << from << " in [" << data << "]";
            ASSERT_EQ(a == csv::LineScanStop::OpenQuote, b == csv::LineScanStop::OpenQuote);
        }
    }
}

}  // namespace
