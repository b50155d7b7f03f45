// Outside SQL text through the statement masker of the logs and traces: whatever the text, the
// output stays inside its buffer and ends with a zero, a buffer of twice the text and four bytes
// always holds it whole, and a text without the keyword comes out as it went in.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adr/oxi_sql_mask.h"

namespace {

bool mentionsKeyword(const std::string& text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper.find("IDENTIFIED") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const CodUint32 small = data[0] % 24;
    const auto* sql = reinterpret_cast<const CodChar*>(data + 1);
    const auto len = static_cast<CodUint32>(size - 1);
    const std::string text(sql, strnlen(sql, len));

    std::vector<CodChar> whole(2 * static_cast<size_t>(len) + 4, 'x');
    CodUint32 n = oxiMaskSqlSecrets(sql, len, whole.data(), static_cast<CodUint32>(whole.size()));
    if (whole[n] != '\0' || strlen(whole.data()) != n) {
        abort();
    }
    if (n + 1 == whole.size()) {
        abort();  // the bound of the header was reached: the text may have been cut
    }
    if (!mentionsKeyword(text) && std::string(whole.data(), n) != text) {
        abort();
    }

    // A short buffer: never a byte past it, always a zero inside it.
    std::vector<CodChar> cut(small + 8, 'y');
    CodUint32 m = oxiMaskSqlSecrets(sql, len, cut.data(), small);
    if (small == 0 ? m != 0 : (m >= small || cut[m] != '\0')) {
        abort();
    }
    for (size_t i = small; i < cut.size(); i++) {
        if (cut[i] != 'y') {
            abort();
        }
    }
    return 0;
}
