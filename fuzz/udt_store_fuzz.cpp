// Outside bytes as a stored user-defined-type value, read through the test host. The first input
// byte picks four member types (two bits each) that every type id in the image is given; the rest
// is the image. Every read ends with a value or an error, never a read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/udt_store_host.h"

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
    if (size < 1) {
        return 0;
    }
    static const CodUint8 kTypes[] = {DTYPE_VARCHAR, DTYPE_UDT_OBJECT, DTYPE_UDT_TABLE, DTYPE_INTEGER};
    udtstore::Host host;
    std::vector<CodUint8>& types = host.dict[0];
    for (int bit = 0; bit < 8; bit += 2) {
        types.push_back(kTypes[(data[0] >> bit) & 3]);
    }
    // Every type id the image names reads with the same member types.
    std::vector<CodUint8> image(data + 1, data + size);
    codCleanError();
    Variant v{};
    for (size_t i = 0; i + 9 <= image.size(); i++) {
        if (image[i] == 0x08) {
            CodUint64 toid;
            memcpy(&toid, &image[i + 1], sizeof(toid));
            host.dict[toid] = types;
        }
    }
    if (host.read(image, &v) != 0) {
        check(codGetErrorCode() != 0);
    }
    codCleanError();
    return 0;
}
