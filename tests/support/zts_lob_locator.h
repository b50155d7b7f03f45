// The LOB locator bytes zortestd hands out, written by hand from its documented layout, and a LOB
// column value as fetch hands it over; for tests that fill client locators without a fetch.
#ifndef TESTS_SUPPORT_ZTS_LOB_LOCATOR_H
#define TESTS_SUPPORT_ZTS_LOB_LOCATOR_H

#include <cstdint>
#include <string>
#include <vector>

// The server's locator: kind, type, "ZL", 4 zero bytes, id, zeros, and from byte 72 the length.
inline std::vector<uint8_t> serverLocator(uint8_t kind, uint8_t type, uint64_t id, uint64_t length,
                                          size_t size = 80)
{
    std::vector<uint8_t> loc(size, 0);
    loc[0] = kind;
    loc[1] = type;
    loc[2] = 'Z';
    loc[3] = 'L';
    for (int i = 0; i < 8; i++) {
        loc[8 + i] = uint8_t(id >> (8 * i));
        if (size >= 80) {
            loc[72 + i] = uint8_t(length >> (8 * i));
        }
    }
    return loc;
}

// A LOB column value as fetch hands it over: prefetch length, locator length (client order),
// the prefetched bytes, the locator.
inline std::vector<uint8_t> lobColumn(const std::string& prefetch, const std::vector<uint8_t>& locator)
{
    std::vector<uint8_t> v(4);
    v[0] = uint8_t(prefetch.size());
    v[1] = uint8_t(prefetch.size() >> 8);
    v[2] = uint8_t(locator.size());
    v[3] = uint8_t(locator.size() >> 8);
    v.insert(v.end(), prefetch.begin(), prefetch.end());
    v.insert(v.end(), locator.begin(), locator.end());
    return v;
}

#endif
