// Digest texts and password files from arbitrary bytes. The first byte chooses: even, the rest is a
// digest text to validate, normalise, take apart and verify; odd, the rest is a password file to
// look users up in, log into and update. No read past the input, and a text found valid for a
// method stays valid, and unchanged, through normalisation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "security/oxi_auth.h"
#include "security/oxi_digest_file.h"

namespace {

std::string normalise(const std::string& text)
{
    CodChar out[AUTH_DIGEST_BUF_SIZE + 1];
    out[AUTH_DIGEST_BUF_SIZE] = 'X';
    CodText t = {const_cast<CodChar*>(text.data()), static_cast<CodUint32>(text.size()), 0};
    authCopyDigestValue(&t, out);
    if (out[AUTH_DIGEST_BUF_SIZE] != 'X' || strlen(out) > AUTH_DIGEST_BUF_SIZE - 1) {
        abort();
    }
    return out;
}

void digestText(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    CodText t = {text.data(), static_cast<CodUint32>(text.size()), 0};
    for (CodInt32 method : {ENCRY_VERSION_SHA256, ENCRY_VERSION_SM3}) {
        if (!authIsValidDigest(&t, method) || size > AUTH_DIGEST_BUF_SIZE - 1) {
            continue;
        }
        std::string once = normalise(text);
        CodText n = {once.data(), static_cast<CodUint32>(once.size()), 0};
        if (!authIsValidDigest(&n, method) || normalise(once) != once || once.size() != text.size()) {
            abort();
        }
    }
    normalise(text);

    // The readers see the text as the NUL-terminated string it is up to its first zero byte, in a
    // buffer of exactly that size so that any over-read is caught.
    std::vector<CodChar> stored(data, data + strnlen(reinterpret_cast<const char*>(data), size));
    stored.push_back('\0');
    for (CodInt32 version = ENCRY_VERSION_PLAIN; version <= ENCRY_VERSION_SHA1; version++) {
        CodChar digest[AUTH_DIGEST_BUF_SIZE];
        CodChar salt[AUTH_SALT_BUF_SIZE];
        authGetDigestByType(stored.data(), version, digest, salt);
    }
    // No engine is loaded: only the plain comparison can succeed, and never against a digest.
    for (CodInt32 version : {ENCRY_VERSION_PLAIN, ENCRY_VERSION_UNKNOWN, ENCRY_VERSION_SHA1}) {
        CodText presented = {stored.data(), static_cast<CodUint32>(stored.size() - 1), 0};
        CodText whole = {stored.data(), static_cast<CodUint32>(stored.size() - 1), 0};
        bool valid = authVerifyDigest(stored.data(), &presented, version);
        if (valid && whole.len > 0 && authIsValidDigest(&whole, ENCRY_VERSION_SM3)) {
            abort();
        }
    }
    codCleanError();
}

struct FileFixture {
    std::string path;
    DigestManager manager{};
    FileFixture()
    {
        char name[] = "/tmp/zor_password_fuzz_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) {
            abort();
        }
        close(fd);
        path = name;
        if (digFileInit(path.c_str(), &manager) != 0) {
            abort();
        }
    }
    ~FileFixture()
    {
        digFileDestroy(&manager);
        unlink(path.c_str());
    }
};

void passwordFile(const uint8_t* data, size_t size)
{
    static FileFixture fixture;
    int fd = open(fixture.path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || fchmod(fd, 0600) != 0) {
        abort();
    }
    close(fd);
    DigestManager* m = &fixture.manager;
    for (const char* name : {"alice", "", "SYSDBA"}) {
        CodText user = {const_cast<CodChar*>(name), static_cast<CodUint32>(strlen(name)), 0};
        CodChar digest[DIGEST_TEXT_SIZE];
        if (digFileGetUserDigest(m, &user, digest) == 0 && strnlen(digest, DIGEST_TEXT_SIZE) == DIGEST_TEXT_SIZE) {
            abort();
        }
        CodText presented = {const_cast<CodChar*>("secret"), 6, 0};
        digFileLogin(m, &user, &presented, ENCRY_VERSION_UNKNOWN);
        DigestItem item;
        if (digFileGetItemByName(m, &user, &item) == 0) {
            if (digFileUpdateUserItem(m, &item) != 0) {
                abort();  // a user just found is found again
            }
        }
        if (m->fd != -1 || m->locking) {
            abort();
        }
    }
    codCleanError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    if (data[0] % 2 == 0) {
        digestText(data + 1, size - 1);
    } else {
        passwordFile(data + 1, size - 1);
    }
    return 0;
}
