// Decimal text to double on arbitrary bytes: no crash in any format; the 8-bit and UTF-16 readers
// agree; whatever is read as a number is read by glibc's strtod, whole, to the same bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset/oxi_strtod.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) {
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* first = text.data();
    const char* last = first + size;
    double ours = 0;
    strtodResult r = codStrtoDouble(first, last, &ours, FORMAT_GENERAL);

    std::vector<CodChar16> wide(size);
    for (size_t i = 0; i < size; i++) {
        wide[i] = static_cast<unsigned char>(text[i]);
    }
    double w = 0;
    utf16StrtodResult wr = utf16StrtoDouble(wide.data(), wide.data() + size, &w, FORMAT_GENERAL);
    if (wr.ec != r.ec || (r.ec == 0 && memcmp(&w, &ours, 8) != 0)) {
        abort();
    }

    double other;
    codStrtoDouble(first, last, &other, FORMAT_FIXED);
    codStrtoDouble(first, last, &other, FORMAT_SCIENTIFIC);

    // A number (not a special value, which leaves ptr at the start) must read the same in glibc.
    if (r.ec == 0 && r.ptr == last && size > 0 && memchr(first, '\0', size) == nullptr) {
        char* end = nullptr;
        double theirs = strtod(text.c_str(), &end);
        bool special = r.ptr == first;
        if (!special && (end != text.c_str() + size || memcmp(&theirs, &ours, 8) != 0)) {
            abort();
        }
    }
    return 0;
}
