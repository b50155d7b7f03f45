/*
 * oxi_inc.cpp
 *    Process initialisation and the run-time library table.
 */
#include "oxi_inc.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "algorithm/oxi_compress.h"
#include "codepage/oxi_codepage.h"
#include "cs/oxi_tcp.h"
#include "error/oxi_error_base.h"
#include "io/oxi_file.h"
#include "oxi_jni.h"
#include "security/oxi_crypto.h"
#include "security/oxi_gmssl.h"
#include "security/oxi_pcie.h"
#include "security/oxi_ssl.h"
#include "security/oxi_ukey.h"
#include "utils/oxi_crc32.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_dl.h"
#include "variant/var_variant.h"

/*
 * The versioned names are those of a machine with the runtime packages only; the unversioned
 * development names come first, as they always did.
 */
ExtLibDef gExtLibDef[__EXT_LIB_COUNT__] = {
    {EXT_LIB_JNI, {}, "libjni.so", nullptr, nullptr, oxiJNIGetSyms, nullptr, nullptr},
    {EXT_LIB_SSL, {}, "libssl.so", nullptr, nullptr, oxiLibSSLGetSyms, nullptr, "libssl.so.3"},
    {EXT_LIB_ZSTD, {}, "libzstd.so", nullptr, nullptr, oxiLibZSTDGetSyms, nullptr, "libzstd.so.1"},
    {EXT_LIB_LZ4, {}, "liblz4.so", nullptr, nullptr, oxiLibLZ4GetSyms, nullptr, "liblz4.so.1"},
    {EXT_LIB_ZLIB, {}, "libz.so", nullptr, nullptr, oxiLibZLIBGetSyms, nullptr, "libz.so.1"},
    {EXT_LIB_CRYPTO, {}, "libcrypto.so.1.1", "libcrypto.so", nullptr, oxiLibCryptoGetSyms, oxiLibCryptoCheck,
     "libcrypto.so.3"},
    {EXT_LIB_BitShuffle, {}, "libzor_bitshuffle.so", nullptr, nullptr, oxiLibBitShuffleGetSyms, nullptr, nullptr},
    {EXT_LIB_UKEY, {}, "libgm3000.1.0.so", nullptr, nullptr, oxiLibUKeyGetSyms, nullptr, nullptr},
    {EXT_LIB_GMSSL, {}, "libgmssl.so.3.1", nullptr, nullptr, oxiLibGmsslGetSyms, nullptr, nullptr},
    {EXT_LIB_PCIE, {}, "libdeviceapi.so", nullptr, nullptr, oxiLibPcieGetSyms, nullptr, nullptr},
};

namespace {

constexpr OxiInitHooks kLibraryInitHooks = {varInit};

// Holds the steps oxiInit will run. It starts as the library's own set, so a process that never
// calls oxiSetInitHooks still gets varInit.
OxiInitHooks gInitHooks = kLibraryInitHooks;

// Under "$ZORDB_HOME/lib" first, then by the dynamic linker's search; 509 stays on failure.
CodResult doOpenExtLibByName(ExtLibDef* row, const CodChar* name)
{
    const char* home = getenv("ZORDB_HOME");
    if (home != nullptr && home[0] != '\0') {
        FileName dir;
        FileName path;
        // A path that does not fit the buffers ends the attempt for this name at once, without
        // going on to the linker's search.
        if (concatFilePath(home, "lib", dir, sizeof(dir)) != 0 || concatFilePath(dir, name, path, sizeof(path)) != 0) {
            guardErrorCode();
            return -1;
        }
        if (codDynamicLibOpen(path, &row->handle) == 0) {
            return 0;
        }
        // The failure under the home directory is not final, so its error is cleared before the
        // second attempt; otherwise a success below would leave a stale error behind.
        codCleanCurError();
    }
    return codDynamicLibOpen(name, &row->handle);
}

// Tries the row's names in order and stops at the first that opens. For EXT_LIB_CRYPTO that is
// libcrypto.so.1.1, libcrypto.so, then libcrypto.so.3, each looked for in both places before the
// next name. Only the last name's error remains when all fail.
CodResult openRowFile(ExtLibDef* row)
{
    const CodChar* names[] = {row->name, row->softLinkName, row->runtimeName};
    for (const CodChar* name : names) {
        if (name == nullptr) {
            continue;
        }
        if (name != row->name) {
            codCleanCurError();  // the previous name's failure
        }
        if (doOpenExtLibByName(row, name) == 0) {
            return 0;
        }
    }
    guardErrorCode();
    return -1;
}

}  // namespace

void oxiSetInitHooks(const OxiInitHooks* hooks)
{
    // The record is copied, so the caller's may go away after the call. It replaces the whole set:
    // a null varInit here turns that step off, while a null hooks restores the default.
    gInitHooks = hooks != nullptr ? *hooks : kLibraryInitHooks;
}

CodResult oxiOpenExtLib(CodUint32 id, CodPointer cbSet)
{
    if (id >= __EXT_LIB_COUNT__) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "unknown run-time library");
        return -1;
    }
    ExtLibDef* row = &gExtLibDef[id];
    if (openRowFile(row) != 0) {
        return -1;
    }
    // The check runs before binding, so a library it rejects never has its entry points written
    // into cbSet.
    if (row->check != nullptr && row->check(row->handle, cbSet) != 0) {
        return -1;
    }
    // A row without a loader counts as a failure, since nothing could fill cbSet.
    if (row->getSyms == nullptr || row->getSyms(row->handle, cbSet) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult oxiCloseExtLib(CodUint32 id)
{
    // An unknown id and a row that is not open both count as success, so callers may close without
    // tracking what was opened.
    if (id >= __EXT_LIB_COUNT__ || gExtLibDef[id].handle == nullptr) {
        return 0;
    }
    if (codDynamicLibClose(&gExtLibDef[id].handle) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

const CodChar* oxiGetVersion(void)
{
    return OXI_VERSION;
}

// Runs the steps in a fixed order and returns at the first failure; steps already done are not
// undone.
CodResult oxiInit(CodUint32 flag)
{
    crcInit();
    codInitDateEnv();
    if (tcpInit() != 0) {
        guardErrorCode();
        return -1;
    }
    if (gInitHooks.varInit != nullptr && gInitHooks.varInit() != 0) {
        guardErrorCode();
        return -1;
    }
    if (oxiLibCryptoInit() != 0) {
        guardErrorCode();
        return -1;
    }
    // No result is looked at here, so this step cannot make start-up fail.
    oxiInitCprsLib();
    if ((flag & OXI_INIT_LOAD_CODEPAGE) && oxiCodepageInit() != 0) {
        guardErrorCode();
        return -1;
    }
    // The C standard wants setvbuf called before any other operation on the stream, so nothing may
    // print to stdout before this point.
    if (setvbuf(stdout, nullptr, _IOLBF, 0) != 0) {
        COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "setvbuf", errno);
        return -1;
    }
    return 0;
}
