// Arbitrary bytes as a wallet file: loaded with a fixed password and, when that succeeds, its
// secret read. Only the wallet's own errors come back; never a crash or a read past the file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "error/oxi_error_base.h"
#include "security/oxi_crypto.h"
#include "security/oxi_pkcs12.h"

namespace {

const char kPass[] = "fuzz-pass";

bool expected(CodError code)
{
    return code == ERR_CMM_PKCS12_READ_FAILED || code == ERR_CMM_NOT_IMPLEMENTED;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        if (oxiLibCryptoInit() != 0 || !oxiCryptoIsLoaded()) {
            abort();
        }
        char dir[] = "/tmp/wallet_fuzz_XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            abort();
        }
        return std::string(dir) + "/wallet.p12";
    }();
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
        abort();
    }
    OxiPkcs12* p12 = nullptr;
    if (oxiP12LoadPkcs12(kPass, sizeof(kPass) - 1, path.c_str(), &p12) != 0) {
        if (!expected(codGetErrorCode()) || p12 != nullptr) {
            abort();
        }
        codCleanError();
        return 0;
    }
    CodUint8 secret[32];
    CodUint32 count = 0;
    if (oxiP12LoadSecret(p12, kPass, sizeof(kPass) - 1, secret, sizeof(secret), &count) != 0) {
        if (!expected(codGetErrorCode())) {
            abort();
        }
        codCleanError();
    } else if (count > 1) {
        abort();
    }
    oxiP12FreePkcs12(p12);
    return 0;
}
