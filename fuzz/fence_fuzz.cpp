// Outside bytes as the answers a disk and the multipath tools give: the first byte picks the
// reader, the rest is a PERSISTENT RESERVE IN answer or tool output. Whatever comes in, the records
// stay within their bounds: at most 64 keys, no key twice from the tools, a type of four bits.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "error/oxi_error_base.h"
#include "io/fence/oxi_fence_internal.h"

namespace {

void parseOutput(const std::string& text, bool keysOutput)
{
    ScsiRegisterInfo keys;
    ScsiReservationInfo res;
    memset(&keys, 0, sizeof(keys));
    memset(&res, 0, sizeof(res));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        // Lines reach the readers in pieces of at most 511 characters.
        if (end - start > MPATH_LINE_SIZE - 1) {
            end = start + MPATH_LINE_SIZE - 1;
        }
        std::string line = text.substr(start, end - start);
        CodResult ret = keysOutput ? mpathParseKeysLine(line.c_str(), &keys)
                                   : mpathParseReservationLine(line.c_str(), &res);
        if (ret != 0) {
            codCleanError();
        }
        start = end;
    }
    if (keys.keyCount > SCSI_PR_MAX_KEYS) {
        abort();
    }
    for (CodUint32 i = 0; i < keys.keyCount; i++) {
        for (CodUint32 j = i + 1; j < keys.keyCount; j++) {
            if (keys.keys[i] == keys.keys[j]) {
                abort();
            }
        }
    }
    if (res.type > 8) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint8_t* body = data + 1;
    CodUint32 length = static_cast<CodUint32>(size - 1 > SCSI_PR_IN_ANSWER_SIZE ? SCSI_PR_IN_ANSWER_SIZE : size - 1);
    switch (data[0] % 5) {
        case 0: {
            ScsiRegisterInfo info;
            scsiDecodeReadKeys(body, length, &info);
            if (info.keyCount > SCSI_PR_MAX_KEYS || 8 + 8 * info.keyCount > (length < 8 ? 8 : length)) {
                abort();
            }
            break;
        }
        case 1: {
            ScsiReservationInfo info;
            scsiDecodeReadReservation(body, length, &info);
            if (info.type > 0x0F) {
                abort();
            }
            break;
        }
        case 2: {
            ScsiCapabilityInfo info;
            if (scsiDecodeCapabilities(body, length, &info) != 0) {
                codCleanError();
            } else if (!info.typeMaskValid && info.prTypeMask != 0) {
                abort();
            }
            break;
        }
        default:
            parseOutput(std::string(reinterpret_cast<const char*>(body), size - 1), data[0] % 5 == 3);
            break;
    }
    return 0;
}
