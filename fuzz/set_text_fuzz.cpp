// Outside bytes as a SET value's text over a small dictionary: an accepted text must write back
// within maxLen and read back to the same map; a rejected one must raise error 52. The first
// eight bytes also serve as a map that must write and read back the same way.
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <string>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "string/oxi_string_dictionary.h"

namespace {

const char* const kNames[] = {"red", "green", "blue", "r", "Red", "x-ray", "", "a b"};
constexpr CodUint32 kCount = sizeof(kNames) / sizeof(kNames[0]);

struct Dictionary {
    CodStrDictItem items[kCount];
    CodStrDictItem* buckets[5];
    CodStrDict dict;

    Dictionary()
    {
        for (CodUint32 i = 0; i < kCount; i++) {
            items[i].text = CodText{const_cast<CodChar*>(kNames[i]), static_cast<CodUint32>(strlen(kNames[i])), 0};
            items[i].itemId = static_cast<CodUint16>(i);
        }
        memset(&dict, 0, sizeof(dict));
        dict.charset = UTF8;
        if (codBuiltFixedStrDict(items, kCount, buckets, sizeof(buckets), STR_DICT_SET, "FUZZ.SET", &dict) != 0) {
            abort();
        }
    }
};

// The empty name alone writes the empty text, which reads back as the empty set; every other
// member round-trips ("a b" keeps its inner blank, trimming only touches the ends).
constexpr CodUint64 kRoundTripMembers = 0xBF;

void writeAndReadBack(const CodStrDict* dict, CodUint64 map)
{
    char buf[128];
    CodText out = {buf, 0, 0};
    if (codSetToText(map, dict, dict->maxLen, &out) != 0) {
        abort();  // every map fits in maxLen
    }
    CodUint64 back = ~0ull;
    CodUint64 known = map & ((1ull << kCount) - 1);
    if (codTextToSet(dict, &out, ',', &back) != 0) {
        abort();
    }
    if (back != known) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Dictionary d;
    std::string s(reinterpret_cast<const char*>(data), size);
    CodText text = {s.data(), static_cast<CodUint32>(s.size()), 0};
    CodUint64 map = 0;
    if (codTextToSet(&d.dict, &text, ',', &map) == 0) {
        if ((map & ~((1ull << kCount) - 1)) != 0) {
            abort();
        }
        if ((map & ~kRoundTripMembers) == 0) {
            writeAndReadBack(&d.dict, map);
        }
    } else if (codGetErrorCode() != ERR_CMM_INVALID_SET_VALUE) {
        abort();
    }
    codCleanError();
    if (size >= 8) {
        CodUint64 raw = 0;
        memcpy(&raw, data, 8);
        writeAndReadBack(&d.dict, raw & kRoundTripMembers);
    }
    return 0;
}
