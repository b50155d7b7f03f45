// Test stand-in for the number-text services that the collations' number slots will point at:
// plain decimal digits only. Installed into the single-byte and UTF-8 objects for one scope.
#ifndef TESTS_INFRA_NUMBER_SLOTS_FAKE_H
#define TESTS_INFRA_NUMBER_SLOTS_FAKE_H

#include <vector>

#include "string/oxi_collation.h"

namespace fake {

inline CodResult toUint64(const CodText* text, CodUint64* value, CodBool isStrict)
{
    (void)isStrict;
    CodUint64 v = 0;
    if (text->len == 0) {
        COD_RAISE(ERR_CMM_INVALID_NUMBER, "invalid string '%s', reason: %s", "", "empty");
        return -1;
    }
    for (CodUint32 i = 0; i < text->len; i++) {
        char c = text->str[i];
        if (c < '0' || c > '9') {
            COD_RAISE(ERR_CMM_INVALID_NUMBER, "invalid string '%s', reason: %s", codErrT2S(text), "not a digit");
            return -1;
        }
        CodUint64 d = static_cast<CodUint64>(c - '0');
        if (v > (UINT64_MAX - d) / 10) {
            COD_RAISE(ERR_CMM_NUMERIC_TOO_LARGE, "value is larger than %s allowed", "64-bit unsigned integer");
            return -1;
        }
        v = v * 10 + d;
    }
    *value = v;
    return 0;
}

inline CodResult toUint32(const CodText* text, CodUint32* value, CodBool isStrict)
{
    CodUint64 v;
    if (toUint64(text, &v, isStrict) != 0) {
        return -1;
    }
    if (v > UINT32_MAX) {
        COD_RAISE(ERR_CMM_NUMERIC_TOO_LARGE, "value is larger than %s allowed", "32-bit unsigned integer");
        return -1;
    }
    *value = static_cast<CodUint32>(v);
    return 0;
}

// Puts the fakes into every ASCII, ISO-8859-1 and UTF-8 object; restores the slots on exit.
class ScopedNumberSlots {
public:
    ScopedNumberSlots()
    {
        for (CodCollation* c : gCollationMap) {
            if (c == nullptr) {
                continue;
            }
            saved_.push_back({c, c->toUint64, c->toUint32});
            c->toUint64 = toUint64;
            c->toUint32 = toUint32;
        }
    }
    ~ScopedNumberSlots()
    {
        for (const auto& s : saved_) {
            s.c->toUint64 = s.u64;
            s.c->toUint32 = s.u32;
        }
    }

private:
    struct Saved {
        CodCollation* c;
        CodToUint64Func u64;
        CodToUint32Func u32;
    };
    std::vector<Saved> saved_;
};

}  // namespace fake

#endif  // TESTS_INFRA_NUMBER_SLOTS_FAKE_H
