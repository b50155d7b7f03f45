// The wallet on the local and the distributed file system: files that the openssl tool reads with the password and
// refuses without it, one secret saved and read back, every wrong password and every malformed
// file refused with the file and the in-memory wallet left as they were.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "infra/fake_home.h"
#include "infra/scoped_env.h"
#include "io/qfs/oxi_qfs_client.h"
#include "infra/security/log_lines.h"
#include "infra/security/openssl_cli.h"
#include "infra/temp_dir.h"
#include "security/oxi_crypto.h"
#include "security/oxi_pkcs12.h"

namespace {

// The helpers work on path_ and p12_, so a test can redirect them by changing path_, as the link
// test and the distributed file system tests do. A test that frees p12_ midway must set it to
// null, or TearDown would free it twice.
class WalletTest : public ExtLibTest {
protected:
    void SetUp() override
    {
        ExtLibTest::SetUp();
        ASSERT_EQ(oxiLibCryptoInit(), 0);
        ASSERT_TRUE(oxiCryptoIsLoaded());
        path_ = dir_ / "wallet.p12";
    }
    void TearDown() override
    {
        // Freed before the base class's TearDown, while the crypto library that made the wallet is
        // still bound. A null wallet is accepted, so tests that loaded nothing need no special
        // case.
        oxiP12FreePkcs12(p12_);
        p12_ = nullptr;
        ExtLibTest::TearDown();
    }
    CodResult create(const std::string& pass) { return oxiP12CreateNewFile(pass.data(), len(pass), path_.c_str()); }
    CodResult load(const std::string& pass) { return oxiP12LoadPkcs12(pass.data(), len(pass), path_.c_str(), &p12_); }
    // Takes the address of p12_ because saving works on the in-memory wallet as well as the file.
    // After a refused save the tests expect the same pointer as before.
    CodResult save(const std::string& pass, const std::string& secret, EncrAlgo algo = ENCRYPT_ALGO_AES_256)
    {
        return oxiP12SaveSecret(pass.data(), len(pass), path_.c_str(), reinterpret_cast<const CodUint8*>(secret.data()),
                                len(secret), algo, &p12_);
    }
    static CodUint32 len(const std::string& s) { return static_cast<CodUint32>(s.size()); }
    // Joins both output streams, since openssl prints the MAC and encryption details of -info on
    // stderr. A failed run gives an empty string, in which a check that some text is absent would
    // pass, so pair such a check with one for text that must be present.
    std::string info(const std::string& pass) const
    {
        return cli_.runQuiet("pkcs12 -info -nokeys -passin pass:" + pass + " -in '" + path_ + "'")
                   ? cli_.read("stdout.txt") + cli_.read("stderr.txt")
                   : std::string();
    }

    TempDir dir_;
    std::string path_;
    OxiPkcs12* p12_ = nullptr;
    OpensslCli cli_;
};

// The password goes unquoted into the openssl command lines, so it should stay free of spaces and
// of characters special to a shell.
const std::string kPass = "wallet-Pass_1";
const std::string kSecret(32, '\0');

// Gives 32 distinct bytes, so a shifted, swapped or truncated copy shows up. Byte 0 is 3 and byte
// 1 is 12; byte 28 is 255 and byte 29 wraps from 264 to 8, so values above 127 are covered too.
std::string secretBytes()
{
    std::string s(32, '\0');
    for (size_t i = 0; i < s.size(); i++) {
        s[i] = static_cast<char>(i * 9 + 3);
    }
    return s;
}

TEST_F(WalletTest, ANewWalletIsEmptyAndReadableWithItsPassword)
{
    ASSERT_EQ(create(kPass), 0);
    std::string text = info(kPass);
    EXPECT_NE(text.find("MAC:"), std::string::npos) << text;
    EXPECT_NE(text.find("Iteration 2048"), std::string::npos) << text;
    // A new wallet has a MAC but no encrypted part; that appears with the first saved secret.
    EXPECT_EQ(text.find("PKCS7 Encrypted data"), std::string::npos) << text;
    EXPECT_FALSE(cli_.runQuiet("pkcs12 -info -nokeys -passin pass:other -in '" + path_ + "'"));

    ASSERT_EQ(load(kPass), 0);
    EXPECT_EQ(oxiP12VerifyMac(p12_, kPass.data(), len(kPass)), 0);
    CodUint8 out[32];
    // Starts at 7 so that the 0 checked below must have been written by the call. An empty wallet
    // is a success with a count of 0, not an error.
    CodUint32 count = 7;
    ASSERT_EQ(oxiP12LoadSecret(p12_, kPass.data(), len(kPass), out, 32, &count), 0);
    EXPECT_EQ(count, 0u);

    // An existing wallet is never overwritten by a new one.
    std::string before = readAll(path_);
    // Uses a different password, so success here would also have changed the bytes compared below.
    EXPECT_EQ(create("another"), -1);
    EXPECT_EQ(readAll(path_), before);
    codCleanError();
}

TEST_F(WalletTest, ASavedSecretReadsBack)
{
    ASSERT_EQ(create(kPass), 0);
    ASSERT_EQ(load(kPass), 0);
    std::string secret = secretBytes();
    ASSERT_EQ(save(kPass, secret), 0);
    EXPECT_FALSE(std::filesystem::exists(path_ + ".new"));
    std::string text = info(kPass);
    EXPECT_NE(text.find("PKCS7 Encrypted data: PBES2, PBKDF2, AES-256-CBC, Iteration 2048"), std::string::npos)
        << text;
    EXPECT_NE(text.find("MAC:"), std::string::npos) << text;
    // Compares the places of two searches: the first "Iteration 2048, PRF" must be the one that
    // goes on with hmacWithSHA256. With another function there the places would differ. If the
    // tool prints no PRF at all, both are npos and the check passes.
    EXPECT_EQ(text.find("Iteration 2048, PRF hmacWithSHA256"), text.find("Iteration 2048, PRF")) << text;

    CodUint8 out[32] = {};
    CodUint32 count = 0;
    ASSERT_EQ(oxiP12LoadSecret(p12_, kPass.data(), len(kPass), out, 32, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32), secret);
    // A room of 16 bytes is too small for the 32-byte secret. The call must fail rather than
    // return half of it, and must leave count at the 1 from the read before.
    EXPECT_EQ(oxiP12LoadSecret(p12_, kPass.data(), len(kPass), out, 16, &count), -1);
    expectError(ERR_CMM_PKCS12_READ_FAILED, "failed to read pkcs12, secret buffer not match");
    EXPECT_EQ(count, 1u);

    // The file holds the same: read afresh, then replaced by a second secret.
    oxiP12FreePkcs12(p12_);
    // Cleared so that the next load starts from an empty pointer and TearDown cannot free the old
    // wallet again.
    p12_ = nullptr;
    ASSERT_EQ(load(kPass), 0);
    count = 0;
    ASSERT_EQ(oxiP12LoadSecret(p12_, kPass.data(), len(kPass), out, 32, &count), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32), secret);
    std::string second(32, 'S');
    // Saving over a secret replaces it: the fresh load below must return the second one.
    ASSERT_EQ(save(kPass, second), 0);
    oxiP12FreePkcs12(p12_);
    p12_ = nullptr;
    ASSERT_EQ(load(kPass), 0);
    ASSERT_EQ(oxiP12LoadSecret(p12_, kPass.data(), len(kPass), out, 32, &count), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32), second);
}

TEST_F(WalletTest, AWrongPasswordChangesNothing)
{
    ASSERT_EQ(create(kPass), 0);
    ASSERT_EQ(load(kPass), 0);
    ASSERT_EQ(save(kPass, secretBytes()), 0);
    std::string before = readAll(path_);
    // Kept to show that a refused save neither frees nor swaps the in-memory wallet.
    OxiPkcs12* held = p12_;
    OxiPkcs12* other = nullptr;
    // One password has the right length but a different last character, one is empty, and one is
    // the right password with a byte more. The last would pass if the comparison stopped at the
    // length of the real one.
    for (const std::string& wrong : {std::string("wallet-Pass_2"), std::string(), kPass + "x"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(oxiP12LoadPkcs12(wrong.data(), len(wrong), path_.c_str(), &other), -1);
        expectError(ERR_CMM_PKCS12_READ_FAILED, "failed to read pkcs12, verify p12 password failed");
        EXPECT_EQ(other, nullptr);
        EXPECT_EQ(save(wrong, std::string(32, 'X')), -1);
        expectError(ERR_CMM_PKCS12_READ_FAILED, "failed to read pkcs12, verify p12 password failed");
        EXPECT_EQ(p12_, held);
        CodUint8 out[32];
        CodUint32 count = 0;
        EXPECT_EQ(oxiP12LoadSecret(p12_, wrong.data(), len(wrong), out, 32, &count), -1);
        expectError(ERR_CMM_PKCS12_READ_FAILED, "failed to read pkcs12, verify p12 password failed");
        EXPECT_EQ(oxiP12VerifyMac(p12_, wrong.data(), len(wrong)), -1);
        expectError(ERR_CMM_PKCS12_READ_FAILED, "failed to read pkcs12, verify p12 password failed");
        EXPECT_EQ(readAll(path_), before);
    }
    // Only AES-256 enciphers the secret; the file stays as it was.
    EXPECT_EQ(save(kPass, std::string(32, 'Y'), ENCRYPT_ALGO_SM4), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"pkcs12 encrypt secret without AES_256\" has not been implemented yet");
    EXPECT_EQ(readAll(path_), before);
    EXPECT_EQ(p12_, held);
    EXPECT_FALSE(std::filesystem::exists(path_ + ".new"));
}

// The password is its passLen bytes in every part of the file: the secret saved under it reads
// back with it, here and with the openssl tool, even when the bytes after it are not a NUL.
TEST_F(WalletTest, ThePasswordIsItsLengthsBytes)
{
    // The byte after the first passLen bytes is '-', so code that looked for a terminator would
    // take the longer text as the password. Reading back with kPass alone would then fail.
    const std::string buffer = kPass + "-and-more";
    const CodUint32 passLen = len(kPass);
    ASSERT_EQ(oxiP12CreateNewFile(buffer.data(), passLen, path_.c_str()), 0);
    ASSERT_EQ(oxiP12LoadPkcs12(buffer.data(), passLen, path_.c_str(), &p12_), 0);
    const std::string secret = secretBytes();
    ASSERT_EQ(oxiP12SaveSecret(buffer.data(), passLen, path_.c_str(), reinterpret_cast<const CodUint8*>(secret.data()),
                               len(secret), ENCRYPT_ALGO_AES_256, &p12_),
              0);
    CodUint8 out[32] = {};
    CodUint32 count = 0;
    ASSERT_EQ(oxiP12LoadSecret(p12_, kPass.data(), passLen, out, 32, &count), 0) << codGetLastErrorMsg();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32), secret);
    EXPECT_NE(info(kPass).find("PKCS7 Encrypted data"), std::string::npos);

    // A NUL inside the password cannot reach the contents: refused, nothing changed.
    const std::string withNul("wallet\0Pass", 11);
    const std::string nulPath = dir_ / "nul.p12";
    // The password has 11 bytes: six of "wallet", the NUL and four of "Pass". Creating and loading
    // take them by length and succeed; the save below is the step that refuses.
    ASSERT_EQ(oxiP12CreateNewFile(withNul.data(), len(withNul), nulPath.c_str()), 0);
    OxiPkcs12* nulWallet = nullptr;
    ASSERT_EQ(oxiP12LoadPkcs12(withNul.data(), len(withNul), nulPath.c_str(), &nulWallet), 0);
    const std::string before = readAll(nulPath);
    OxiPkcs12* held = nulWallet;
    EXPECT_EQ(oxiP12SaveSecret(withNul.data(), len(withNul), nulPath.c_str(),
                               reinterpret_cast<const CodUint8*>(secret.data()), len(secret), ENCRYPT_ALGO_AES_256,
                               &nulWallet),
              -1);
    expectError(ERR_CMM_PKCS12_WRITE_FAILED, "failed to write pkcs12 file, PKCS12_add_safe failed");
    EXPECT_EQ(nulWallet, held);
    EXPECT_EQ(readAll(nulPath), before);
    count = 0;
    // The refused save must leave a wallet that still opens with its password and holds no secret.
    EXPECT_EQ(oxiP12LoadSecret(nulWallet, withNul.data(), len(withNul), out, 32, &count), 0);
    EXPECT_EQ(count, 0u);
    // Freed by hand because TearDown frees p12_ alone.
    oxiP12FreePkcs12(nulWallet);
}

TEST_F(WalletTest, SavingKeepsTheWalletsAccessAndPlace)
{
    namespace fs = std::filesystem;
    ASSERT_EQ(create(kPass), 0);
    // The mode is set explicitly so that a save which puts a new file in place of the old one has
    // to carry it over, whatever the umask.
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    // The wallet is reached through a link, as a site keeps it on another volume.
    std::string real = path_;
    // From here load and save go through the link, while real keeps the target's path for the
    // checks.
    path_ = dir_ / "link.p12";
    fs::create_symlink(real, path_);
    ASSERT_EQ(load(kPass), 0);
    std::string secret = secretBytes();
    ASSERT_EQ(save(kPass, secret), 0);

    // A rename onto the link's own path would replace the link with a regular file and leave the
    // target with the old contents.
    ASSERT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(fs::read_symlink(path_), fs::path(real));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Looked for beside the target and beside the link, since a temporary file could have been
    // made in either place.
    EXPECT_FALSE(fs::exists(real + ".new"));
    EXPECT_FALSE(fs::exists(path_ + ".new"));

    oxiP12FreePkcs12(p12_);
    p12_ = nullptr;
    // Reading by the real path shows that the secret reached the target and not a separate file
    // behind the link's name.
    path_ = real;
    ASSERT_EQ(load(kPass), 0);
    CodUint8 out[32] = {};
    CodUint32 count = 0;
    ASSERT_EQ(oxiP12LoadSecret(p12_, kPass.data(), len(kPass), out, 32, &count), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32), secret);
}

TEST_F(WalletTest, MalformedFilesAreRefused)
{
    ASSERT_EQ(create(kPass), 0);
    ASSERT_EQ(load(kPass), 0);
    ASSERT_EQ(save(kPass, secretBytes()), 0);
    std::string good = readAll(path_);
    std::string flipped = good;
    // Flips one bit in the middle and keeps the length, so the damage cannot be noticed from the
    // file's size.
    flipped[good.size() / 2] ^= 0x40;
    // From empty to one byte short of complete. In the run of 0x30 each byte can be read as a DER
    // SEQUENCE tag or as a length of 48, so it starts like a wallet but does not decode as one.
    const std::string cases[] = {"", good.substr(0, 5), good.substr(0, good.size() - 1), std::string(4096, '\x30'),
                                 "not a wallet at all"};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        dir_.write("bad.p12", bytes);
        OxiPkcs12* bad = nullptr;
        std::string badPath = dir_ / "bad.p12";
        EXPECT_EQ(oxiP12LoadPkcs12(kPass.data(), len(kPass), badPath.c_str(), &bad), -1);
        expectError(ERR_CMM_PKCS12_READ_FAILED, "failed to read pkcs12, d2i_PKCS12_fp failed");
        EXPECT_EQ(bad, nullptr);
    }
    // A changed byte inside breaks the MAC or the coding.
    dir_.write("bad.p12", flipped);
    OxiPkcs12* bad = nullptr;
    std::string badPath = dir_ / "bad.p12";
    EXPECT_EQ(oxiP12LoadPkcs12(kPass.data(), len(kPass), badPath.c_str(), &bad), -1);
    // The code alone is compared, because the message depends on whether the flipped bit breaks
    // the coding or the MAC.
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_PKCS12_READ_FAILED);
    codCleanError();
    EXPECT_EQ(bad, nullptr);
    std::string missing = dir_ / "none.p12";
    EXPECT_EQ(oxiP12LoadPkcs12(kPass.data(), len(kPass), missing.c_str(), &bad), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
    oxiP12FreePkcs12(nullptr);
}

TEST_F(WalletTest, OtherPkcs12ContentIsRefused)
{
    // PKCS#12 files the openssl tool makes around a certificate, under the wallet's password.
    ASSERT_TRUE(cli_.run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=x "
                         "-keyout k.pem -out c.pem -days 1"));
    // The files differ in how openssl packs the certificate: in an encrypted part, in a plain
    // part, or with a private key beside it, which gives more than one part. Each must be refused
    // by name rather than read as a secret.
    struct Case {
        const char* options;
        CodError code;
        const char* message;
    } cases[] = {
        {"-nokeys -certpbe AES-256-CBC", ERR_CMM_NOT_IMPLEMENTED,
         "feature \"parse safebag type 152\" has not been implemented yet"},
        {"-nokeys -certpbe NONE", ERR_CMM_NOT_IMPLEMENTED,
         "feature \"parse PKCS7 plain Data\" has not been implemented yet"},
        {"-inkey k.pem", ERR_CMM_NOT_IMPLEMENTED, "feature \"PKCS7 data num > 1 or < 0\" has not been implemented yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_TRUE(cli_.run(std::string("pkcs12 -export -in c.pem -passout pass:") + kPass + " " + c.options +
                             " -out other.p12"));
        std::string other = cli_.path("other.p12");
        OxiPkcs12* p12 = nullptr;
        // Loading succeeds because the file is well formed and its MAC matches the password. The
        // contents are first examined when the secret is read.
        ASSERT_EQ(oxiP12LoadPkcs12(kPass.data(), len(kPass), other.c_str(), &p12), 0);
        CodUint8 out[32];
        CodUint32 count = 0;
        EXPECT_EQ(oxiP12LoadSecret(p12, kPass.data(), len(kPass), out, 32, &count), -1);
        expectError(c.code, c.message);
        EXPECT_EQ(count, 0u);
        oxiP12FreePkcs12(p12);
    }
}

TEST_F(WalletTest, AnOldCryptoLibraryFailsEveryStep)
{
    ASSERT_EQ(create(kPass), 0);
    ASSERT_EQ(load(kPass), 0);
    // A 3.x library is bound when it has the PKCS#12 calls; one without them (here the maths
    // library stands in for it) leaves the wallet unavailable, as an old library does.
    void* noPkcs12 = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(noPkcs12, nullptr);
    // The first row pairs the real library with an old version number, so the version alone must
    // switch the calls off. The second has a new enough version but a library without the symbols.
    struct Library {
        const char* what;
        CodPointer handle;
        CodUint32 version;
    } libraries[] = {
        // What the loader records for a 1.0.2 library: its version and no names.
        {"1.0.2", gExtLibDef[EXT_LIB_CRYPTO].handle, 0x1000207fU},
        {"3.0 without PKCS#12", noPkcs12, 0x30000000U},
    };
    CodUint8 out[32];
    CodUint32 count = 0;
    OxiPkcs12* other = nullptr;
    // The lambdas capture by reference and run inside the loop below, so each one meets the
    // library bound at that moment.
    struct Case {
        std::function<CodResult()> op;
        const char* step;
    } cases[] = {
        {[&] { return create("x"); }, "create pkcs12 file"},
        {[&] { return oxiP12VerifyMac(p12_, kPass.data(), len(kPass)); }, "verify pkcs12 password"},
        {[&] { return oxiP12LoadPkcs12(kPass.data(), len(kPass), path_.c_str(), &other); }, "load pkcs12 file"},
        {[&] { return save(kPass, secretBytes()); }, "save pkcs12 file"},
        {[&] { return oxiP12LoadSecret(p12_, kPass.data(), len(kPass), out, 32, &count); },
         "load pkcs12 file secret"},
    };
    for (const Library& lib : libraries) {
        SCOPED_TRACE(lib.what);
        // Binding an unsuitable library is not an error: it returns 0, records nothing and leaves
        // null pointers in the table. The failure is reported when an operation is tried.
        ASSERT_EQ(oxiLibPkcsGetSyms(lib.handle, lib.version), 0);
        EXPECT_EQ(codGetErrorStackDepth(), 0u);
        EXPECT_EQ(gPkcsCbSet.i2d_PKCS12_bio, nullptr);
        EXPECT_EQ(gPkcsCbSet.cryptoVersion, lib.version);
        for (const Case& c : cases) {
            EXPECT_EQ(c.op(), -1);
            expectError(ERR_CMM_SECURITY_OPERATION,
                        (std::string("failed to ") + c.step + ", error: the minimum version of crypto required is 1.1.1")
                            .c_str());
        }
    }
    dlclose(noPkcs12);
    // The in-memory wallet is freed with the library that made it.
    ASSERT_EQ(oxiLibPkcsGetSyms(gExtLibDef[EXT_LIB_CRYPTO].handle, gCbSet.cryptoVersion), 0);
}

// The distributed file system's stand-in keeps "+name" as the file fs/name of a home made once
// for the test process.
struct QfsHome {
    TempDir dir;
    QfsHome()
    {
        std::filesystem::create_directories(dir / "instance");
        std::filesystem::create_directories(dir / "fs");
        dir.write("instance/zorfs.ipc", "");
    }
    // Takes the name without its "+": the wallet at "+wallet.p12" is the file local("wallet.p12"),
    // which the tests read and write directly.
    std::string local(const std::string& name) const { return dir / ("fs/" + name); }
};

// A single home for the process, because the client is started once against this directory and
// must keep finding it there. It is made at the first call.
QfsHome& qfsHome()
{
    static QfsHome home;
    return home;
}

class QfsWalletTest : public WalletTest {
protected:
    static void SetUpTestSuite()
    {
        // The static makes this run once, even if gtest repeats the suite, and a failure is
        // remembered for each later run. The environment variable is set just while the lambda
        // runs, so the client has to take its home during qfscInit. The library handle is not
        // closed, since the client goes on using it.
        static bool started = [] {
            void* lib = dlopen((std::string(ZOR_FAKE_QFS_S3_DIR) + "/qfsi/libqfsi.so").c_str(), RTLD_NOW);
            EXPECT_NE(lib, nullptr) << dlerror();
            ScopedEnv env(QFS_HOME_ENV, qfsHome().dir.path().c_str());
            return lib != nullptr && qfscInit() == 0;
        }();
        ASSERT_TRUE(started) << codGetLastErrorMsg();
    }
    void SetUp() override
    {
        WalletTest::SetUp();
        // Has to follow WalletTest::SetUp, which sets a local path. The "+" sends the same helpers
        // to the distributed file system.
        path_ = "+wallet.p12";
        log_ = std::make_unique<LogLines>(COD_LOG_LEVEL_DEBUG);
    }
    void TearDown() override
    {
        log_.reset();
        // The home is shared between tests, so the files are cleared here: a wallet left behind
        // would make the next create fail, as an existing one is not overwritten. The directory
        // itself is made again for the next test.
        std::filesystem::remove_all(qfsHome().dir / "fs");
        std::filesystem::create_directories(qfsHome().dir / "fs");
        WalletTest::TearDown();
    }
    std::unique_ptr<LogLines> log_;
};

TEST_F(QfsWalletTest, TheWalletIsOneMegabyteBlock)
{
    ASSERT_EQ(create(kPass), 0);
    std::string file = readAll(qfsHome().local("wallet.p12"));
    ASSERT_EQ(file.size(), 1048576u);
    EXPECT_EQ(file[0], '\x30');
    // The encoded wallet fits in the first 4096 bytes; from there to the end the block must be
    // zeros.
    EXPECT_EQ(file.find_first_not_of('\0', 4096), std::string::npos);
    ASSERT_EQ(load(kPass), 0);
    // The load reads the whole block, padding included, and the decoder must stop at the end of
    // the encoded wallet.
    EXPECT_TRUE(log_->has("[PKCS] read 1048576 bytes for wallet file from QFS"));
    std::string secret = secretBytes();
    ASSERT_EQ(save(kPass, secret), 0);
    // The second version must be padded to the full block as well, though its encoding is longer
    // by the secret.
    EXPECT_EQ(std::filesystem::file_size(qfsHome().local("wallet.p12")), 1048576u);
    EXPECT_FALSE(std::filesystem::exists(qfsHome().local("wallet.p12.new")));
    // The openssl tool reads the encoded wallet in front of the zero bytes.
    std::string copy = dir_.write("copy.p12", readAll(qfsHome().local("wallet.p12")));
    EXPECT_TRUE(cli_.run("pkcs12 -info -nokeys -passin pass:" + kPass + " -in '" + copy + "'"));

    oxiP12FreePkcs12(p12_);
    p12_ = nullptr;
    ASSERT_EQ(load(kPass), 0);
    CodUint8 out[32];
    CodUint32 count = 0;
    ASSERT_EQ(oxiP12LoadSecret(p12_, kPass.data(), len(kPass), out, 32, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32), secret);

    std::string before = readAll(qfsHome().local("wallet.p12"));
    EXPECT_EQ(save("wrong", secret), -1);
    expectError(ERR_CMM_PKCS12_READ_FAILED, "failed to read pkcs12, verify p12 password failed");
    EXPECT_EQ(readAll(qfsHome().local("wallet.p12")), before);
}

TEST_F(QfsWalletTest, AFileLargerThanTheBufferIsRefused)
{
    ASSERT_EQ(create(kPass), 0);
    std::string big = readAll(qfsHome().local("wallet.p12")) + "x";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded. It has 1048576 + 1 = 1048577 bytes, one more than the buffer holds.
    std::ofstream(qfsHome().local("big.p12"), std::ios::binary) << big;
    OxiPkcs12* bad = nullptr;
    EXPECT_EQ(oxiP12LoadPkcs12(kPass.data(), len(kPass), "+big.p12", &bad), -1);
    // The caller gets the general read error; the size that caused it appears in the log line
    // checked below.
    expectError(ERR_CMM_PKCS12_READ_FAILED, "failed to read pkcs12, d2i_PKCS12_fp failed");
    EXPECT_EQ(bad, nullptr);
    EXPECT_TRUE(log_->has("[PKCS] file size 1048577 overflow, max buffer size is 1048576"));
}

}  // namespace
