// The self test of the engine (OpenSSL, and the card through its stand-in), key derivation and
// the signature of a set of files; every known answer made with the openssl tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collection/oxi_array.h"
#include "infra/fake_home.h"
#include "infra/fresh_process.h"
#include "infra/scoped_env.h"
#include "infra/security/crypto_text.h"
#include "infra/security/log_lines.h"
#include "infra/security/openssl_cli.h"
#include "infra/temp_dir.h"
#include "security/oxi_selftest.h"
#include "security/oxi_selftest_internal.h"

namespace {

using namespace oxi_selftest;

// Captures the INFO lines while it lives.
class InfoLog : public LogLines {
public:
    // LogLines takes the level to capture, so each InfoLog sees the INFO lines written between its
    // construction and the end of its scope. It must therefore be declared before the call whose
    // lines are checked.
    InfoLog() : LogLines(COD_LOG_LEVEL_INFO) {}
};

class SelfTestTest : public ExtLibTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then the OpenSSL engine. The assertion is fatal, so a
        // test body does not run without an engine; tests that close the engine do so as their
        // last step.
        ExtLibTest::SetUp();
        ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    }
    // An array of the paths, owned by the test.
    struct Files {
        ObjectArray array{};
        std::vector<std::string> paths;
        // The loop adds pointers into the member paths, not into the argument p. Those strings
        // live as long as the object, and the destructor body destroys the array before the member
        // strings go away.
        explicit Files(const std::vector<std::string>& p) : paths(p)
        {
            objArrayInit(&array, codSysAllocCb, nullptr);
            for (std::string& path : paths) {
                EXPECT_EQ(objArrayAdd(&array, path.data()), 0);
            }
        }
        ~Files() { objArrayDestroy(&array); }
    };
    // The default work buffer of 7 bytes is smaller than most test contents, so a file has to be
    // taken in pieces: a 10-byte file needs 7 bytes and then 3. The returned string is built up to
    // the terminator, so the digest must be 64 characters followed by a null.
    std::string digestOf(Files& files, CodUint32 bufSize = 7)
    {
        std::vector<CodUint8> buf(bufSize);
        char out[80] = {};
        CodUint32 len = 0;
        EXPECT_EQ(oxiCalcFilesHmac(&files.array, buf.data(), bufSize, out, &len), 0);
        EXPECT_EQ(len, 64u);
        return out;
    }
    // HMAC-SM3 under the file-signing key, by the openssl tool.
    std::string hmacByTool(const std::string& bytes)
    {
        // The input goes through one fixed file name, so each call replaces the bytes of the call
        // before. The result is in the form of hex, ready to compare with the engine's digest
        // text.
        cli_.write("mac.in", bytes);
        return OpensslCli::hex(cli_.output("mac -digest SM3 -macopt key:" + std::string(kBuiltInFileSignKey) +
                                           " -binary -in mac.in -out out.bin HMAC"));
    }

    TempDir dir_;
    OpensslCli cli_;
};

// Eleven lines in the order of a passing run. Entry 2 is left empty because its bit counts differ
// from run to run; expectPassingLog parses that line instead. The other lines are compared
// exactly, spelling included.
const std::vector<std::string> kPassingLog = {
    "[SELT TEST] Self test Begin", "[SELF TEST] Testing random", "", "[SELF TEST] Testing random OK",
    "[SELF TEST] Testing SM2 encryption", "[SELF TEST] Testing SM2 OK", "[SELF TEST] Testing SM3",
    "[SELF TEST] Testing SM3 OK", "[SELF TEST] Testing SM4", "[SELF TEST] Testing SM4 OK",
    "[SELT TEST] Self test end, Test result: OK"};

void expectPassingLog()
{
    // A wrong number of lines ends the check here, before the loop and the parse below index into
    // the log.
    ASSERT_EQ(LogLines::lines().size(), kPassingLog.size());
    for (size_t i = 0; i < kPassingLog.size(); i++) {
        if (i != 2) {
            EXPECT_EQ(LogLines::lines()[i], kPassingLog[i]);
        }
    }
    int zeros = -1;
    int ones = -1;
    float zf = 0;
    float of = 0;
    // All four conversions must succeed for sscanf to return 4, which checks the fixed wording
    // between them as well. The split between zeros and ones is random, so only the sum is
    // checked: 4096 bits, the content of 512 bytes.
    ASSERT_EQ(sscanf(LogLines::lines()[2].c_str(),
                     "[SELF TEST] Testing random, result: 0 Count: %d,  Frequency: %f 1 Count: %d,  Frequency: %f",
                     &zeros, &zf, &ones, &of),
              4)
        << LogLines::lines()[2];
    EXPECT_EQ(zeros + ones, 4096);
}

TEST_F(SelfTestTest, TheBuiltInAnswersAreTheToolsAnswers)
{
    // The tool hashes the text with the salt straight behind it. The order matters, since the
    // built-in digest is the one for this exact concatenation.
    cli_.write("sm3.in", std::string(kTestSm3Text) + kTestSm3Salt);
    EXPECT_EQ(OpensslCli::hex(cli_.output("dgst -sm3 -binary -out out.bin sm3.in")), kTestSm3Digest);
    // The public key is the private key's.
    cli_.write("key.der", OpensslCli::unhex(std::string("30310201010420") + kTestSm2Private + "a00a06082a811ccf5501822d"));
    // The fixed bytes around the private key make it a DER key structure the tool can read. From
    // it the tool derives the public key, which checks that the two built-in halves belong
    // together.
    std::string spki = cli_.output("pkey -inform DER -in key.der -pubout -outform DER -out out.bin");
    // Without 64 bytes the subtraction below would wrap around, and substr would throw instead of
    // reporting a test failure.
    ASSERT_GE(spki.size(), 64u);
    // The DER public key ends with the curve point, so its last 64 bytes are the two 32-byte
    // coordinates, without the marker byte in front of them.
    EXPECT_EQ(OpensslCli::hex(spki.substr(spki.size() - 64)), kTestSm2Public);
}

TEST_F(SelfTestTest, ThePassingSelfTestLogsEveryStep)
{
    InfoLog log;
    EXPECT_EQ(oxiSecurityLoadPostCheck(), 0);
    // A passing run must also leave no entry on the error stack, which a return value of 0 alone
    // would not show.
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    expectPassingLog();

    // Zero bits per byte are 8, 0, 4 and 7, which makes 19; one bits are 0, 8, 4 and 1, which
    // makes 13. The frequencies are shares of the 32 bits, not percentages.
    CodUint8 bytes[] = {0x00, 0xFF, 0x0F, 0x01};
    CodInt32 zeros = 0;
    CodInt32 ones = 0;
    CodFloat zf = 0;
    CodFloat of = 0;
    oxiGetRandomFrequency(bytes, 4, &zeros, &zf, &ones, &of);
    EXPECT_EQ(zeros, 19);
    EXPECT_EQ(ones, 13);
    EXPECT_FLOAT_EQ(zf, 19.0f / 32);
    EXPECT_FLOAT_EQ(of, 13.0f / 32);
}

TEST_F(SelfTestTest, ShuffledKeysAreStableAndTheToolsHmac)
{
    char first[80];
    char again[80];
    // Two derivations from the same text must agree, so nothing random enters the key. The result
    // is 64 uppercase hex characters plus the terminator.
    ASSERT_EQ(oxiShuffleEncryptKey("abc", first), 0);
    ASSERT_EQ(oxiShuffleEncryptKey("abc", again), 0);
    EXPECT_STREQ(first, again);
    EXPECT_EQ(strlen(first), 64u);
    EXPECT_EQ(strspn(first, "0123456789ABCDEF"), 64u);
    // The derived key is the HMAC-SM3, under the file-signing key, of the text repeated 50 times.
    // For "abc" that is a message of 150 bytes.
    std::string fifty;
    for (int i = 0; i < 50; i++) {
        fifty += "abc";
    }
    EXPECT_EQ(first, hmacByTool(fifty));
    // Fifty copies of an empty text are still empty, so the derivation accepts it and gives the
    // HMAC of an empty message.
    ASSERT_EQ(oxiShuffleEncryptKey("", again), 0);
    EXPECT_EQ(again, hmacByTool(""));

    // AES-128-CTR under the first 16 characters of the derived key and the fixed IV.
    std::string plain = "12345";
    CodUint8 enc[16];
    CodUint32 n = 0;
    // Counter mode needs no padding, so 5 bytes of plain text give exactly 5 bytes of cipher text.
    ASSERT_EQ(oxiEncryptAes128WithShuffleKey(u8(plain), 5, "abc", enc, &n), 0);
    ASSERT_EQ(n, 5u);
    cli_.write("p.bin", plain);
    // The AES key is the first 16 hex characters taken as text, not the 8 bytes they stand for.
    // They are converted to hex once more because the tool expects its 16-byte key as 32 digits.
    std::string tool = cli_.output("enc -aes-128-ctr -K " + OpensslCli::hex(std::string(first, 16)) + " -iv " +
                                   OpensslCli::hex(reinterpret_cast<const char*>(kShuffleIv)) +
                                   " -in p.bin -out out.bin");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(enc), n), tool);
    CodUint8 back[16];
    CodUint32 m = 0;
    ASSERT_EQ(oxiDecryptAes128WithShuffleKey(enc, n, "abc", back, &m), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), m), plain);

    // Encryption derives its key before anything else, so with the engine closed both calls report
    // the same SM3 error.
    oxiEncryptEngineClose();
    EXPECT_EQ(oxiShuffleEncryptKey("abc", first), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to sm3 hash, error: security engine not loaded");
    EXPECT_EQ(oxiEncryptAes128WithShuffleKey(u8(plain), 5, "abc", enc, &n), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to sm3 hash, error: security engine not loaded");
}

TEST_F(SelfTestTest, FilesAreSignedAsAWholeInOrder)
{
    // The three contents cover a file a little longer than the 7-byte buffer, one that needs many
    // rounds (142 full buffers and 6 bytes) and one with nothing to read.
    std::vector<std::string> contents = {"first file", std::string(1000, 'x'), ""};
    std::vector<std::string> paths;
    for (size_t i = 0; i < contents.size(); i++) {
        paths.push_back(dir_.write("f" + std::to_string(i), contents[i]));
    }
    Files files(paths);
    std::string digest = digestOf(files);
    EXPECT_EQ(digest, hmacByTool(contents[0] + contents[1] + contents[2]));
    // The buffer size decides only how the bytes are split up. A buffer larger than any of the
    // files must give the same digest.
    EXPECT_EQ(digestOf(files, 4096), digest);
    // An empty list is no error: its digest is the HMAC of an empty message.
    Files none({});
    EXPECT_EQ(digestOf(none), hmacByTool(""));

    char pub[160] = {};
    char priv[80] = {};
    ASSERT_EQ(oxiGenSm2Key(pub, priv), 0);
    CodText privText = textOf(priv);
    CodText pubText = textOf(pub);
    std::vector<CodUint8> buf(64);
    char sig[300];
    // The length works in both directions: it holds the room in sig before the call and the length
    // of the signature text afterwards. That is why it is set again before each later signing
    // call.
    CodUint32 sigLen = sizeof(sig);
    ASSERT_EQ(oxiSignFilesSm2(&files.array, buf.data(), 64, &privText, sig, &sigLen), 0);
    EXPECT_EQ(strlen(sig), sigLen);
    // The later signing calls are handed sig as their output buffer, so the good signature is kept
    // in a string of its own.
    std::string sigCopy(sig, sigLen);
    CodText sigText = textOf(sigCopy);
    EXPECT_EQ(oxiVerifyFilesSm2(&files.array, buf.data(), 64, &pubText, &sigText), 0);
    // The tool verifies the signature over the digest text with the signer id.
    cli_.write("key.der", OpensslCli::unhex(std::string("30310201010420") + priv + "a00a06082a811ccf5501822d"));
    ASSERT_TRUE(cli_.run("pkey -inform DER -in key.der -pubout -out pub.pem"));
    cli_.write("d.txt", digest);
    cli_.write("s.der", OpensslCli::unhex(sigCopy));
    // What is signed is the 64-character digest text, not the contents of the files. The built-in
    // file-signing key has two roles here: it keys the HMAC and is also the signer id.
    EXPECT_TRUE(cli_.run("dgst -sm3 -verify pub.pem -sigopt distid:" + std::string(kBuiltInFileSignKey) +
                         " -signature s.der d.txt"));

    // A changed byte in any file, or another order, fails.
    for (size_t i = 0; i < 2; i++) {
        std::string changed = contents[i];
        // One bit in the middle changes and the size stays the same: "first file" becomes
        // "first!file", and one x becomes a y. The loop leaves out the third file, which has no
        // byte to change.
        changed[changed.size() / 2] ^= 1;
        dir_.write("f" + std::to_string(i), changed);
        EXPECT_EQ(oxiVerifyFilesSm2(&files.array, buf.data(), 64, &pubText, &sigText), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_SECURITY_OPERATION);
        codCleanError();
        // The content is put back so that the next round tests a single change.
        dir_.write("f" + std::to_string(i), contents[i]);
    }
    // The empty file counts too: one byte added to it must break the signature.
    dir_.write("f2", "z");
    EXPECT_EQ(oxiVerifyFilesSm2(&files.array, buf.data(), 64, &pubText, &sigText), -1);
    codCleanError();
    dir_.write("f2", "");
    Files swapped({paths[1], paths[0], paths[2]});
    EXPECT_EQ(oxiVerifyFilesSm2(&swapped.array, buf.data(), 64, &pubText, &sigText), -1);
    codCleanError();
    // With the contents and the order restored the same signature verifies again, so the failures
    // above came from the changes and not from some lasting state.
    EXPECT_EQ(oxiVerifyFilesSm2(&files.array, buf.data(), 64, &pubText, &sigText), 0);
    // A digit added to the signature text, or dropped from the key's, is no signature of theirs.
    std::string longer = sigCopy + "0";
    // The added digit makes the number of hex digits odd. A conversion that skips a lone last
    // digit would take this text for the valid signature, so the length itself has to be refused.
    CodText longerText = textOf(longer);
    EXPECT_EQ(oxiVerifyFilesSm2(&files.array, buf.data(), 64, &pubText, &longerText), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to verify digest, error: invalid signature");
    // A key one digit short is refused by the SM2 signing step, while the key of 65 digits below
    // is refused earlier by the file signing itself, as the two messages show.
    std::string shorter(priv, 63);
    CodText shorterText = textOf(shorter);
    sigLen = sizeof(sig);
    EXPECT_EQ(oxiSignFilesSm2(&files.array, buf.data(), 64, &shorterText, sig, &sigLen), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to sign sm2, error: invalid private key");

    std::string longKey(65, 'A');
    CodText longText = textOf(longKey);
    sigLen = sizeof(sig);
    EXPECT_EQ(oxiSignFilesSm2(&files.array, buf.data(), 64, &longText, sig, &sigLen), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to sign files, error: invalid private key");
    // One digit more than the 128 that hold the two coordinates of a public key.
    std::string longPub(129, 'A');
    CodText longPubText = textOf(longPub);
    EXPECT_EQ(oxiVerifyFilesSm2(&files.array, buf.data(), 64, &longPubText, &sigText), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to verify files, error: invalid public key");
    // No work buffer would read nothing forever.
    char out[80];
    CodUint32 outLen = 0;
    EXPECT_EQ(oxiCalcFilesHmac(&files.array, buf.data(), 0, out, &outLen), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to files update content, error: invalid work buffer");
    Files missing({dir_ / "none"});
    // Only the presence of an error is checked here, not which one.
    EXPECT_EQ(oxiVerifyFilesSm2(&missing.array, buf.data(), 64, &pubText, &sigText), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();

    oxiEncryptEngineClose();
    sigLen = sizeof(sig);
    EXPECT_EQ(oxiSignFilesSm2(&files.array, buf.data(), 64, &privText, sig, &sigLen), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to sign files digest, error: security engine not loaded");
    EXPECT_EQ(oxiVerifyFilesSm2(&files.array, buf.data(), 64, &pubText, &sigText), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to verify files digest, error: security engine not loaded");
}

TEST_F(SelfTestTest, AFileShorterThanItsSizeFailsTheDigest)
{
    // A kernel attribute file reports a page as its size but reads as a few bytes.
    const char* path = "/sys/kernel/uevent_seqnum";
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path;
    }
    // The ordinary file comes first and can be read, so the failure belongs to the second one.
    Files files({dir_.write("a", "abc"), path});
    // The buffer is larger than the usual page of 4096 bytes, so a single read could take the
    // whole reported size and yet comes back with less.
    std::vector<CodUint8> buf(8192);
    char out[80];
    CodUint32 len = 0;
    EXPECT_EQ(oxiCalcFilesHmac(&files.array, buf.data(), 8192, out, &len), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to files update content, error: read file error");
}

// A file whose size cannot be taken (a kernel status file, a pipe) fails the digest with the
// reason, never with a bare -1 that a caller would find no error for.
TEST_F(SelfTestTest, AFileWithoutASizeFailsTheDigestWithItsError)
{
    Files files({dir_.write("a", "abc"), "/proc/self/status"});
    std::vector<CodUint8> buf(64);
    char out[80];
    CodUint32 len = 0;
    EXPECT_EQ(oxiCalcFilesHmac(&files.array, buf.data(), 64, out, &len), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INVALID_OFFSET);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The rest of the message is left open.
    EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("the specified search offset is invalid, ", 0), 0u)
        << codGetLastErrorMsg();
    codCleanError();
}

// Each block sets the variable before it starts the engine in a process of its own, so neither the
// setting nor the engine state reaches other tests. In the second block the file digest and the
// key derivation both fail, which shows that they share the configured key.
TEST_F(SelfTestTest, ASiteSignsWithItsOwnKey)
{
    std::string path = dir_.write("f", "content");
    IN_FRESH_PROCESS({
        ScopedEnv key(OXI_FILE_SIGN_KEY_ENV, "site key");
        ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
        Files files({path});
        std::vector<CodUint8> buf(16);
        char out[80];
        CodUint32 len = 0;
        ASSERT_EQ(oxiCalcFilesHmac(&files.array, buf.data(), 16, out, &len), 0);
        cli_.write("mac.in", "content");
        EXPECT_EQ(out, OpensslCli::hex(cli_.output("mac -digest SM3 -macopt key:'site key' -binary -in mac.in "
                                                   "-out out.bin HMAC")));
    });
    // A setting longer than a key text can be is refused, never cut.
    IN_FRESH_PROCESS({
        ScopedEnv key(OXI_FILE_SIGN_KEY_ENV, std::string(OXI_FILE_SIGN_KEY_MAX + 1, 'k').c_str());
        ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
        Files files({path});
        std::vector<CodUint8> buf(16);
        char out[80];
        CodUint32 len = 0;
        EXPECT_EQ(oxiCalcFilesHmac(&files.array, buf.data(), 16, out, &len), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, "failed to files update content, error: invalid file signing key");
        EXPECT_EQ(oxiShuffleEncryptKey("abc", out), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, "failed to sm3 hash, error: invalid file signing key");
    });
}

class PcieSelfTestTest : public ExtLibTest {
protected:
    void SetUp() override
    {
        ExtLibTest::SetUp();
        home_.install("sdf", "libdeviceapi.so");
        ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_PCIE), 0);
    }
    FakeHome home_;
};

TEST_F(PcieSelfTestTest, TheCardPassesAndEachFailureStopsTheTest)
{
    {
        // The inner scope ends this capture before the cases below start their own.
        InfoLog log;
        EXPECT_EQ(oxiSecurityLoadPostCheck(), 0);
        expectPassingLog();
    }
    // No threshold: random bytes of one value only still pass, and the line shows the counts.
    for (const char* byte : {"0", "255"}) {
        SCOPED_TRACE(byte);
        ScopedEnv fixed("ZOR_FAKE_SDF_RANDOM_BYTE", byte);
        InfoLog log;
        EXPECT_EQ(oxiSecurityLoadPostCheck(), 0);
        ASSERT_EQ(LogLines::lines().size(), kPassingLog.size());
        // The first character tells "0" from "255". Bytes of 0 give 4096 zero bits and bytes of
        // 255 give 4096 one bits; the frequencies are printed with two decimals.
        EXPECT_EQ(LogLines::lines()[2], *byte == '0' ? "[SELF TEST] Testing random, result: 0 Count: 4096,  "
                                                       "Frequency: 1.00 1 Count: 0,  Frequency: 0.00"
                                                     : "[SELF TEST] Testing random, result: 0 Count: 0,  "
                                                       "Frequency: 0.00 1 Count: 4096,  Frequency: 1.00");
        EXPECT_EQ(LogLines::lines().back(), "[SELT TEST] Self test end, Test result: OK");
    }
    struct Case {
        const char* fail;
        CodError code;
        const char* message;
        // For a failing SDF_ExternalEncrypt_ECC this is 5: the begin line, three lines on random
        // numbers and the line that starts SM2. The end line makes it 6 in all.
        size_t lines;  // written before the end line
    } cases[] = {
        // No random bytes: only the end line follows the test's first line.
        {"SDF_GenerateRandom", ERR_CMM_PCIE_ERROR, "pcie internal failed: generate random error", 2},
        {"SDF_ExternalEncrypt_ECC", ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: sm2 encrypt test failed", 5},
        {"SDF_HashInit", ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: sm3 encrypt test failed", 8},
        {"SDF_Encrypt", ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: sm4 encrypt test failed", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        // The variable names the one card function that fails. It lasts for this round only, so
        // every case starts with a card that otherwise works.
        ScopedEnv fail("ZOR_FAKE_SDF_FAIL", c.fail);
        InfoLog log;
        EXPECT_EQ(oxiSecurityLoadPostCheck(), -1);
        expectError(c.code, c.message);
        ASSERT_EQ(LogLines::lines().size(), c.lines + 1);
        for (size_t i = 0; i < c.lines; i++) {
            // Entry 2 holds the random counts, and the last line before the end line is not
            // compared. With SDF_HashInit entries 0, 1 and 3 to 6 are checked, but not entry 7,
            // where a passing run reports SM3 as OK.
            if (i != 2 && i + 1 < c.lines) {
                EXPECT_EQ(LogLines::lines()[i], kPassingLog[i]);
            }
        }
        EXPECT_EQ(LogLines::lines().back(), "[SELT TEST] Self test end, Test result: Error");
    }
}

}  // namespace
