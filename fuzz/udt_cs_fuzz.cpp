// Outside bytes as a client-server stream of a user-defined-type value, read through the test
// host from memory and from a LOB. The first input byte picks four member types (two bits each)
// that every type id in the stream is given, and whether an object or a collection is read; the
// rest is the stream. Every read ends with a value or an error, never a read outside the input,
// and every dictionary opened is closed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/udt_cs_host.h"
#include "variant/var_variant.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = varInit() == 0;
    check(ready);
    if (size < 1) {
        return 0;
    }
    static const CodUint8 kTypes[] = {DTYPE_VARCHAR, DTYPE_UDT_OBJECT, DTYPE_UDT_ARRAY, DTYPE_NUMBER};
    udtcs::DictEntry entry;
    for (int bit = 0; bit < 8; bit += 2) {
        entry.types.push_back(kTypes[(data[0] >> bit) & 3]);
    }
    const bool array = (data[0] & 1) != 0;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    for (bool asLob : {false, true}) {
        udtcs::Host host;
        host.checking();
        // Every type id the stream could name, at each place properties may start.
        for (size_t i = 0; i + 8 <= stream.size(); i++) {
            CodUint64 toid;
            memcpy(&toid, stream.data() + i, sizeof(toid));
            host.dict[toid] = entry;
        }
        codCleanError();
        Variant dst{};
        if (host.read(stream, array, &dst, asLob) != 0) {
            check(codGetErrorCode() != 0);
        }
        check(host.opens == host.closes);
        codCleanError();
    }
    return 0;
}
