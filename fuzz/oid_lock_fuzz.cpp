// Outside bytes as an object-id lock text, installed and then released: a text that installs must
// release to an empty table, and one that fails must leave the table empty.
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "error/oxi_error_base.h"
#include "mm/oxi_oid_lock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static OidLockArray locks;
    static bool made = oxiCreateOidLocks(&locks) == 0;
    if (!made) {
        abort();
    }
    std::string s(reinterpret_cast<const char*>(data), size);
    CodText text = {s.data(), static_cast<CodUint32>(s.size()), 0};
    if (oxiLockOids(&locks, &text) == 0) {
        if (oxiUnlockOids(&locks, &text) != 0) {
            abort();
        }
    }
    codCleanError();
    for (CodUint32 k = 0; k < OID_LOCK_TYPE_COUNT; k++) {
        if (locks.locksList[k]->count != 0) {
            abort();
        }
    }
    return 0;
}
