// Password digests against the openssl tool: stored texts of every scheme, their validation and
// normalisation, verification and challenge answers, digests under a session key, and the audit
// event of each operation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audit/oxi_audit.h"
#include "error/oxi_error_base.h"
#include "infra/fake_home.h"
#include "infra/security/openssl_cli.h"
#include "security/oxi_auth.h"
#include "security/oxi_engine.h"

#include "infra/security/crypto_text.h"
namespace {

// Runs the password digest and session key functions and compares their results with what the
// openssl tool computes from the same bytes. AuthTest starts the SSL engine first,
// AuthPlainModeTest leaves that step out, and the AuthSyntaxTest cases look at texts alone without
// a fixture. The audit callbacks installed by the base fixture append one line per event to the
// log held here, which the tests then compare with the expected events. The log is a
// function-local static and outlives a single test, so it has to be emptied in SetUp and before
// any comparison that should cover only later calls.
std::vector<std::string>& auditLog()
{
    static std::vector<std::string> log;
    return log;
}

// Flattens an audit event into "action errCode object", so that a whole sequence can be compared
// as a vector of strings. The object text is built from pointer and length and need not be
// terminated.
void recordAudit(CodPointer, CodUint32 action, CodPointer ctxp)
{
    auto* ctx = static_cast<OxiAuditEncryptCtx*>(ctxp);
    auditLog().push_back(std::to_string(action) + " " + std::to_string(ctx->errCode) + " " +
                         std::string(ctx->objNameText.str, ctx->objNameText.len));
}
// Passes the action through unchanged, so the number in the log is the one the audited code used.
CodUint32 sameAction(OxiAuditAct action)
{
    return action;
}
CodBool auditOn(CodPointer)
{
    return COD_TRUE;
}
OxiAuditCbSet gAuditCbs = {recordAudit, sameAction, auditOn};
// Only its address matters: it serves as the non-null handler for the audit context.
int gHandler;

// Builds the line recordAudit is expected to log: event(0, "BASE_ENCRYPT", "SM3") gives "100 0
// (TYPE=(BASE_ENCRYPT));(ALGORITHM=(SM3))".
std::string event(int code, const char* type, const char* algorithm)
{
    return "100 " + std::to_string(code) + " (TYPE=(" + type + "));(ALGORITHM=(" + algorithm + "))";
}

// Installs the audit callbacks around each test but starts no crypto engine; a derived fixture
// that needs one does so in its own SetUp.
class AuthTestBase : public ExtLibTest {
protected:
    void SetUp() override
    {
        ExtLibTest::SetUp();
        auditLog().clear();
        oxiInitAuditThreadCtx(&gHandler, &gAuditCbs);
    }
    void TearDown() override
    {
        // Takes the callbacks out before the base class tears down, in the reverse order of SetUp.
        oxiInitAuditThreadCtx(nullptr, nullptr);
        ExtLibTest::TearDown();
    }
    // Hashes the data with the tool by way of in.bin and returns the raw digest bytes, not hex.
    // Nested calls work because the inner result is complete before the outer call overwrites
    // in.bin.
    std::string digestOf(const std::string& alg, const std::string& data) const
    {
        cli_.write("in.bin", data);
        return cli_.output("dgst -" + alg + " -binary -out out.bin in.bin");
    }
    std::string gen(const std::string& password, CodInt32 method)
    {
        CodChar out[AUTH_DIGEST_BUF_SIZE];
        // The buffer starts without any zero byte, so the returned string has the right length
        // only if the function writes the end itself.
        memset(out, '#', sizeof(out));
        CodText pw = textOf(password);
        EXPECT_EQ(authGenPasswdDigest(&pw, method, out), 0) << codGetLastErrorMsg();
        return out;
    }
    // Here version selects which scheme the stored text is checked under; the presented text goes
    // in with its length, so raw answers with zero bytes can be passed too.
    bool verify(const std::string& stored, const std::string& presented, CodInt32 version)
    {
        CodText p = textOf(presented);
        return authVerifyDigest(stored.c_str(), &p, version);
    }

    NoHome noHome_;
    OpensslCli cli_;
};

class AuthTest : public AuthTestBase {
protected:
    void SetUp() override
    {
        AuthTestBase::SetUp();
        ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    }
    // The 20-byte answer of the "H:" scheme, by the tool: SHA-1(salt || SHA-1(SHA-1(pw))) ^ mask.
    std::string sha1Answer(const std::string& password, const std::string& salt) const
    {
        // SHA-1 is applied twice to the raw bytes, which gives the same value the "H:" entry
        // stores in hex.
        std::string h2 = digestOf("sha1", digestOf("sha1", password));
        std::string r = digestOf("sha1", salt + h2);
        for (size_t i = 0; i < r.size(); i++) {
            // The mask has 20 characters, one for each byte of the SHA-1 result, so the index
            // stays inside the literal.
            r[i] = static_cast<char>(r[i] ^ "k7!Wq&z2#Lm9^pR4*Tv8"[i]);
        }
        return r;
    }
};

// Each entry is H(password || its salt's 20 characters), the salts differ, the texts validate.
TEST_F(AuthTest, GeneratedDigestsMatchTheTool)
{
    const std::string password = "Tiger#2026";
    std::string one = gen(password, ENCRY_VERSION_SHA256);
    // 86 is the two-character tag, 64 hex digits of the digest and 20 characters of salt, which
    // puts the salt at offset 66.
    ASSERT_EQ(one.size(), 86u);
    EXPECT_EQ(one.substr(0, 2), "S:");
    EXPECT_EQ(one.substr(2, 64), OpensslCli::hex(digestOf("sha256", password + one.substr(66, 20))));
    CodText oneText = textOf(one);
    EXPECT_TRUE(authIsValidDigest(&oneText, ENCRY_VERSION_SHA256));
    // A lone SHA-256 entry also counts as valid under the SM3 method, whereas the pair checked
    // further down is valid under SM3 only.
    EXPECT_TRUE(authIsValidDigest(&oneText, ENCRY_VERSION_SM3));

    std::string both = gen(password, ENCRY_VERSION_SM3);
    // Two entries of 86 characters and the ';' between them make 173. The second entry starts at
    // 87, its digest at 89 and its salt at 153.
    ASSERT_EQ(both.size(), 173u);
    EXPECT_EQ(both[86], ';');
    EXPECT_EQ(both.substr(87, 2), "G:");
    EXPECT_EQ(both.substr(2, 64), OpensslCli::hex(digestOf("sha256", password + both.substr(66, 20))));
    EXPECT_EQ(both.substr(89, 64), OpensslCli::hex(digestOf("sm3", password + both.substr(153, 20))));
    EXPECT_NE(both.substr(66, 20), both.substr(153, 20));
    CodText bothText = textOf(both);
    EXPECT_TRUE(authIsValidDigest(&bothText, ENCRY_VERSION_SM3));
    EXPECT_FALSE(authIsValidDigest(&bothText, ENCRY_VERSION_SHA256));

    // Any other method gives the SHA-256 entry alone.
    EXPECT_EQ(gen(password, 7).size(), 86u);
    // The three calls to gen leave four events, because the SM3 method makes both digests and
    // audits SHA256 before SM3.
    EXPECT_EQ(auditLog(), (std::vector<std::string>{
                              event(0, "BASE_ENCRYPT", "SHA256"), event(0, "BASE_ENCRYPT", "SHA256"),
                              event(0, "BASE_ENCRYPT", "SM3"), event(0, "BASE_ENCRYPT", "SHA256")}));
}

TEST_F(AuthTest, Sha1EntryAndAnswerMatchTheToolAndRoundTrip)
{
    const std::string password = "old scheme";
    CodChar stored[AUTH_DIGEST_BUF_SIZE];
    CodText pw = textOf(password);
    ASSERT_EQ(authEncryDigest(&pw, ENCRY_VERSION_SHA1, stored), 0);
    // The "H:" entry carries no salt: it is the tag and 40 hex digits, so equal passwords give
    // equal entries.
    EXPECT_EQ(std::string(stored), "H:" + OpensslCli::hex(digestOf("sha1", digestOf("sha1", password))));
    const std::string storedStr = stored;
    CodText storedText = textOf(storedStr);
    EXPECT_TRUE(isSha1Valid(&storedText));

    // The client answers the challenge whose salt is the scheme's mask; the holder checks it.
    CodChar answer[AUTH_DIGEST_BUF_SIZE];
    const std::string mask = gSha1Scramble;
    CodText salt = textOf(mask);
    ASSERT_EQ(authEncryDigestBySalt(&pw, &salt, ENCRY_VERSION_SHA1, answer), 0);
    // The answer is 20 raw bytes and may contain a zero byte, so its length is given rather than
    // found by strlen.
    std::string answerBytes(answer, AUTH_SHA1_LEN);
    EXPECT_EQ(OpensslCli::hex(answerBytes), OpensslCli::hex(sha1Answer(password, gSha1Scramble)));
    EXPECT_TRUE(verify(stored, answerBytes, ENCRY_VERSION_SHA1));

    // Any other salt gives the tool's answer too, and a different one.
    const std::string otherSaltStr = "0123456789ABCDEFGHIJ";
    CodText otherSalt = textOf(otherSaltStr);
    ASSERT_EQ(authEncryDigestBySalt(&pw, &otherSalt, ENCRY_VERSION_SHA1, answer), 0);
    EXPECT_EQ(OpensslCli::hex(std::string(answer, 20)), OpensslCli::hex(sha1Answer(password, "0123456789ABCDEFGHIJ")));
    // Verification takes no salt argument and accepts the answer made with the mask as salt, so a
    // correct answer for another salt must fail here.
    EXPECT_FALSE(verify(stored, std::string(answer, 20), ENCRY_VERSION_SHA1));

    // Exactly that answer: every flipped bit, a cut or a longer answer, the password itself fail.
    for (size_t bit = 0; bit < 160; bit += 7) {
        std::string wrong = answerBytes;
        // Bit 14, for example, is bit 6 of byte 1.
        wrong[bit / 8] = static_cast<char>(wrong[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(verify(stored, wrong, ENCRY_VERSION_SHA1)) << bit;
    }
    EXPECT_FALSE(verify(stored, answerBytes.substr(0, 19), ENCRY_VERSION_SHA1));
    EXPECT_FALSE(verify(stored, answerBytes + "x", ENCRY_VERSION_SHA1));
    EXPECT_FALSE(verify(stored, password, ENCRY_VERSION_SHA1));
    // Presenting the stored text itself must not pass either, so knowing the entry is not enough
    // to log in.
    EXPECT_FALSE(verify(stored, stored, ENCRY_VERSION_SHA1));

    // Behind a SHA-256 entry the "H:" entry is found too.
    std::string joined = gen(password, ENCRY_VERSION_SHA256) + ";" + stored;
    EXPECT_TRUE(verify(joined, answerBytes, ENCRY_VERSION_SHA1));
}

TEST_F(AuthTest, VerifyByVersion)
{
    const std::string password = "p@ss word";
    std::string both = gen(password, ENCRY_VERSION_SM3);
    // The first 86 characters are the complete SHA-256 entry, which gives a stored text without
    // SM3 for the same password.
    std::string sha = both.substr(0, 86);
    auditLog().clear();

    // The cases fix how the version steers the check. UNKNOWN takes the SM3 entry if there is one,
    // then the SHA-256 entry, and compares plainly only when the text is no digest. A given
    // version uses its own entry and does not fall back to another: sha under SM3 fails even with
    // the right password. PLAIN refuses texts that have the form of a digest.
    struct Case {
        std::string stored;
        std::string presented;
        CodInt32 version;
        bool valid;
        const char* auditedAs;  // null: no audit (the stored text has no entry of the version)
    } cases[] = {
        {sha, password, ENCRY_VERSION_SHA256, true, "SHA256"},
        {sha, "p@ss Word", ENCRY_VERSION_SHA256, false, "SHA256"},
        {sha, "", ENCRY_VERSION_SHA256, false, "SHA256"},
        {both, password, ENCRY_VERSION_SM3, true, "SM3"},
        {both, password + "x", ENCRY_VERSION_SM3, false, "SM3"},
        {sha, password, ENCRY_VERSION_SM3, false, nullptr},
        {both, password, ENCRY_VERSION_UNKNOWN, true, "SM3"},
        {sha, password, ENCRY_VERSION_UNKNOWN, true, "SHA256"},
        {"plain text", "plain text", ENCRY_VERSION_UNKNOWN, true, "PLAIN"},
        {"plain text", "Plain text", ENCRY_VERSION_UNKNOWN, false, "PLAIN"},
        {"plain text", "plain text", ENCRY_VERSION_PLAIN, true, "PLAIN"},
        {"", "", ENCRY_VERSION_PLAIN, true, "PLAIN"},
        {"S:short", "S:short", ENCRY_VERSION_SHA256, false, nullptr},
        // A stored digest never passes for the password that made it.
        {sha, sha, ENCRY_VERSION_PLAIN, false, nullptr},
        {both, both, ENCRY_VERSION_UNKNOWN, false, "SM3"},
        {both, both, ENCRY_VERSION_PLAIN, false, nullptr},
        {"H:" + std::string(40, 'A'), "H:" + std::string(40, 'A'), ENCRY_VERSION_UNKNOWN, false, nullptr},
        {"H:" + std::string(40, 'A'), "H:" + std::string(40, 'A'), ENCRY_VERSION_PLAIN, false, nullptr},
        {"G:" + both.substr(89), "G:" + both.substr(89), ENCRY_VERSION_PLAIN, false, nullptr},
        {sha, password, 9, false, nullptr},
        {sha, password, -1, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored + " / " + c.presented);
        // Each case is compared with its own events only, so what the case before logged has to
        // go.
        auditLog().clear();
        EXPECT_EQ(verify(c.stored, c.presented, c.version), c.valid);
        std::vector<std::string> expected;
        if (c.auditedAs != nullptr) {
            // A mismatch is audited with code 2143, while a match is audited with 0.
            expected.push_back(event(c.valid ? 0 : 2143, "BASE_DECRYPT", c.auditedAs));
        }
        EXPECT_EQ(auditLog(), expected);
    }
    // A failed verification is an ordinary false result: after all the refused cases no error is
    // left set.
    EXPECT_EQ(codGetErrorCode(), 0u);
}

// The client's answers for versions 1 and 2 equal the stored digest of the same salt.
TEST_F(AuthTest, ChallengeAnswersMatchTheTool)
{
    const std::string password = "answer me";
    const std::string salt = "0A1B2C3D4E5F60718293";
    CodText pw = textOf(password);
    CodText saltText = textOf(salt);
    struct Case {
        CodInt32 version;
        const char* alg;
    } cases[] = {{ENCRY_VERSION_SHA256, "sha256"}, {ENCRY_VERSION_SM3, "sm3"}};
    for (const Case& c : cases) {
        CodChar out[AUTH_DIGEST_BUF_SIZE];
        ASSERT_EQ(authEncryDigestBySalt(&pw, &saltText, c.version, out), 0);
        // The answer is the 64 hex digits alone, without tag or salt, since the salt came from the
        // other side.
        EXPECT_EQ(std::string(out), OpensslCli::hex(digestOf(c.alg, password + salt))) << c.alg;
    }
    CodChar out[AUTH_DIGEST_BUF_SIZE];
    ASSERT_EQ(authEncryDigestBySalt(&pw, &saltText, ENCRY_VERSION_PLAIN, out), 0);
    // Under PLAIN the answer is the password as it stands and the salt has no influence.
    EXPECT_EQ(std::string(out), password);
    EXPECT_EQ(authEncryDigestBySalt(&pw, &saltText, ENCRY_VERSION_UNKNOWN, out), -1);
    expectError(2729, "missing or invalid encryption algorithm");
    // The salted call accepts PLAIN, but this one refuses it, so the two do not share the same set
    // of versions.
    EXPECT_EQ(authEncryDigest(&pw, ENCRY_VERSION_PLAIN, out), -1);
    expectError(2729, "missing or invalid encryption algorithm");
}

TEST_F(AuthTest, GetDigestByType)
{
    std::string both = gen("x", ENCRY_VERSION_SM3);
    CodChar digest[AUTH_DIGEST_BUF_SIZE];
    CodChar salt[AUTH_SALT_BUF_SIZE];
    // Splits the matching entry into its digest and salt, each ended as a text of its own, and
    // leaves the tag out.
    ASSERT_TRUE(authGetDigestByType(both.c_str(), ENCRY_VERSION_SHA256, digest, salt));
    EXPECT_EQ(std::string(digest), both.substr(2, 64));
    EXPECT_EQ(std::string(salt), both.substr(66, 20));
    ASSERT_TRUE(authGetDigestByType(both.c_str(), ENCRY_VERSION_SM3, digest, salt));
    EXPECT_EQ(std::string(digest), both.substr(89, 64));
    EXPECT_EQ(std::string(salt), both.substr(153, 20));
    // The SM3 entry alone is found too; a SHA-256 entry alone holds none.
    ASSERT_TRUE(authGetDigestByType(both.c_str() + 87, ENCRY_VERSION_SM3, digest, salt));
    EXPECT_FALSE(authGetDigestByType(both.substr(0, 86).c_str(), ENCRY_VERSION_SM3, digest, salt));
    // Cut texts are refused rather than read past their end.
    EXPECT_FALSE(authGetDigestByType(both.substr(0, 85).c_str(), ENCRY_VERSION_SHA256, digest, salt));
    // 170 characters leave 83 of the second entry's 86, so the SM3 entry counts as absent although
    // its tag is there.
    EXPECT_FALSE(authGetDigestByType(both.substr(0, 170).c_str(), ENCRY_VERSION_SM3, digest, salt));
    EXPECT_FALSE(authGetDigestByType("H:ABC", ENCRY_VERSION_SHA1, digest, salt));
    // The length of 40 is right here, and only the last character is no hex digit.
    EXPECT_FALSE(authGetDigestByType(("H:" + std::string(39, 'A') + "g").c_str(), ENCRY_VERSION_SHA1, digest, salt));
    EXPECT_FALSE(authGetDigestByType(both.c_str(), 4, digest, salt));
    EXPECT_FALSE(authGetDigestByType(both.c_str(), -1, digest, salt));
}

// Makes an entry of the right length: 84 characters stand for the 64 digest digits and the 20 salt
// characters behind the tag.
std::string entry(char tag, char fill = 'A')
{
    return std::string(1, tag) + ":" + std::string(84, fill);
}

TEST(AuthSyntaxTest, IsValidDigest)
{
    const std::string s = entry('S');
    const std::string g = entry('G', '7');
    // The column method1 accepts an empty text or one "S:" entry. The column method2 also accepts
    // one "G:" entry, or one of each in either order, but no tag twice. Digits must be upper-case
    // hex, and nothing may precede, follow or be missing from the entries, not even a trailing
    // ';'.
    struct Case {
        std::string text;
        bool method1;
        bool method2;
    } cases[] = {
        {"", true, true},
        {s, true, true},
        {s + ";" + g, false, true},
        {g + ";" + s, false, true},
        {g, false, true},
        {s + ";" + s, false, false},
        {s + ";" + g + ";" + g, false, false},
        {"S:" + std::string(83, 'A') + "a", false, false},
        {"S:" + std::string(83, 'A') + "G", false, false},
        {s.substr(0, 85), false, false},
        {s + "0", false, false},
        {"H:" + std::string(40, 'A'), false, false},
        {"X:" + std::string(84, 'A'), false, false},
        {s + ";", false, false},
        {";" + s, false, false},
        {"password", false, false},
    };
    for (const Case& c : cases) {
        CodText t = textOf(c.text);
        EXPECT_EQ(authIsValidDigest(&t, 1), c.method1) << c.text;
        EXPECT_EQ(authIsValidDigest(&t, 2), c.method2) << c.text;
    }
}

TEST(AuthSyntaxTest, EntryValidity)
{
    struct Case {
        std::string text;
        bool sha256;
        bool sha1;
    } cases[] = {
        {entry('S'), true, false},
        {entry('?'), true, false},  // the tag is not examined
        {"H:" + std::string(40, 'F'), false, true},
        {"H:" + std::string(39, 'F') + "f", false, false},
        {std::string(20, 'A'), false, false},
        {"X:" + std::string(40, 'F'), false, false},
        {"H:" + std::string(41, 'F'), false, false},
    };
    for (const Case& c : cases) {
        CodText t = textOf(c.text);
        EXPECT_EQ(isSha256Valid(&t), c.sha256) << c.text;
        // The SM3 check shares the SHA-256 column because both look at the same layout: 86
        // characters with the tag left unread.
        EXPECT_EQ(isSm3Valid(&t), c.sha256) << c.text;
        EXPECT_EQ(isSha1Valid(&t), c.sha1) << c.text;
    }
}

TEST(AuthSyntaxTest, CopyDigestValueNormalises)
{
    const std::string s = entry('S', '1');
    const std::string s2 = entry('S', '2');
    const std::string g = entry('G', '3');
    // The expected texts show the normal form: the "S:" entry first, then ';' and the next one,
    // whatever the order or the junk around them in the input. With three entries the third begins
    // at offset 174, so only 81 of its 86 characters lie within the first 255 bytes.
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {s, s},
        {g + ";" + s, s + ";" + g},
        {s + ";" + g, s + ";" + g},
        {"junk" + g + "junk" + s, s + ";" + g},
        {s.substr(0, 85), ""},
        {"", ""},
        // Only the first 255 bytes are looked at: a third entry there is cut and left out.
        {s + ";" + s2 + ";" + g, s + ";" + s2},
        // Entries are taken whole and not examined further; the scan goes on behind each.
        {std::string(255, 'S').replace(1, 1, ":"), "S:" + std::string(84, 'S')},
    };
    for (const Case& c : cases) {
        CodChar out[AUTH_DIGEST_BUF_SIZE];
        CodText t = textOf(c.text);
        authCopyDigestValue(&t, out);
        EXPECT_EQ(std::string(out), c.expected) << c.text;
    }
    // Overlapping tags never overflow the 256-byte result.
    std::string colons;
    // Repeating four characters until 300 are reached offers a tag start at every second position,
    // well past the 255 bytes that are read.
    while (colons.size() < 300) {
        colons += "S:G:";
    }
    // The 64 spare bytes keep their '#' unless the function writes too far, so an overrun shows in
    // the check instead of damaging the stack.
    CodChar out[AUTH_DIGEST_BUF_SIZE + 64];
    memset(out, '#', sizeof(out));
    CodText t = textOf(colons);
    authCopyDigestValue(&t, out);
    EXPECT_LE(strlen(out), 255u);
    EXPECT_EQ(out[AUTH_DIGEST_BUF_SIZE], '#');
}

TEST(AuthSyntaxTest, CodesByName)
{
    // Lookup ignores case but does not trim: "SM3 " is unknown. Unknown names give 0 in both
    // functions, and so do names that belong to the other one, such as "AES" as a digest.
    struct Case {
        const char* name;
        int digest;
        int sym;
    } cases[] = {
        {"SM3", 2, 0},    {"sm3", 2, 0},  {"SHA256", 1, 0}, {"Sha256", 1, 0}, {"SHA1", 0, 0}, {"AES", 0, 1},
        {"aes", 0, 1},    {"SM4", 0, 3},  {"sm4", 0, 3},    {"PLAIN", 0, 0},  {"plain", 0, 0}, {"", 0, 0},
        {"SM3 ", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(authGetEncryptionCode(c.name), c.digest) << c.name;
        EXPECT_EQ(authGetSymEncryptCode(c.name), c.sym) << c.name;
    }
    // A null name is answered like an unknown one.
    EXPECT_EQ(authGetEncryptionCode(nullptr), 0);
    EXPECT_EQ(authGetSymEncryptCode(nullptr), 0);
}

// A digest under a session key: AES with a zero-filled last block, SM4 with PKCS#7, both with
// the fixed IV and the key text's first 16 bytes; the tool gives the same bytes.
TEST_F(AuthTest, SymmetricDigestEncryptionMatchesTheTool)
{
    const std::string key = "0123456789ABCDEF-ignored";
    // The tool needs exactly 16 key bytes for a 128-bit cipher, so the part from '-' on is cut off
    // here as the function does itself.
    const std::string keyHex = OpensslCli::hex(key.substr(0, 16));
    const std::string ivHex = OpensslCli::hex("7777777777777777");
    const std::string raw = OpensslCli::hex(digestOf("sha256", "session"));  // 64 characters
    // 37 characters do not fill whole blocks, unlike the 64 of raw, so the pair covers a full and
    // a partial last block.
    const std::string odd = raw.substr(0, 37);

    for (const std::string& data : {raw, odd}) {
        SCOPED_TRACE(data.size());
        // 32 spare bytes leave room for padding: PKCS#7 adds a full block to 64 bytes, which makes
        // 80.
        std::vector<CodUint8> out(data.size() + 32);
        CodUint32 outSize = 0;
        ASSERT_EQ(authSymEncryDigest(key.c_str(), reinterpret_cast<const CodUint8*>(data.data()),
                                     static_cast<CodUint32>(data.size()), out.data(), &outSize, SYM_ENCRY_VERSION_AES),
                  0);
        // The outer remainder turns a fill of 16 into 0 for whole blocks: 64 bytes get nothing, 37
        // get 11 and become 48. The tool runs with -nopad, so it would refuse an unfilled block.
        std::string filled = data + std::string((16 - data.size() % 16) % 16, '\0');
        cli_.write("in.bin", filled);
        std::string aes = cli_.output("enc -aes-128-cbc -nopad -K " + keyHex + " -iv " + ivHex + " -in in.bin -out out.bin");
        EXPECT_EQ(OpensslCli::hex(std::string(reinterpret_cast<char*>(out.data()), outSize)), OpensslCli::hex(aes));
        std::vector<CodUint8> back(outSize + 1);
        CodUint32 backSize = 0;
        ASSERT_EQ(authSymDecryDigest(key.c_str(), out.data(), outSize, back.data(), &backSize, SYM_ENCRY_VERSION_AES),
                  0);
        // The zero fill must be gone after decryption, so 48 decrypted bytes come back as 37.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), backSize), data);

        ASSERT_EQ(authSymEncryDigest(key.c_str(), reinterpret_cast<const CodUint8*>(data.data()),
                                     static_cast<CodUint32>(data.size()), out.data(), &outSize, SYM_ENCRY_VERSION_SM4),
                  0);
        // Here the data goes to the tool unfilled, because without -nopad it adds the PKCS#7
        // padding itself.
        cli_.write("in.bin", data);
        std::string sm4 = cli_.output("enc -sm4-cbc -K " + keyHex + " -iv " + ivHex + " -in in.bin -out out.bin");
        EXPECT_EQ(OpensslCli::hex(std::string(reinterpret_cast<char*>(out.data()), outSize)), OpensslCli::hex(sm4));
        ASSERT_EQ(authSymDecryDigest(key.c_str(), out.data(), outSize, back.data(), &backSize, SYM_ENCRY_VERSION_SM4),
                  0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), backSize), data);
    }

    // A corrupt SM4 padding is a failure, not a shorter digest.
    std::string garbage(32, 'x');
    std::vector<CodUint8> back(64);
    CodUint32 backSize = 0;
    EXPECT_EQ(authSymDecryDigest(key.c_str(), reinterpret_cast<const CodUint8*>(garbage.data()), 32, back.data(),
                                 &backSize, SYM_ENCRY_VERSION_SM4),
              -1);
    EXPECT_NE(codGetErrorCode(), 0u);
    codCleanError();
}

TEST_F(AuthTest, SessionKeyIsItsFirstSixteenBytesZeroBytesIncluded)
{
    // A raw digest used as a key (the 20 bytes of the SHA-1 answer) can hold zero bytes.
    const std::string key("ab\0cdefghijklmn\0pqrs", 21);
    std::string other = key;
    other[9] = 'X';  // differs only behind the zero byte
    // The first 16 bytes are indexes 0 to 15 and include both zero bytes, at 2 and 15; reading the
    // key as a C string would end it after "ab".
    const std::string keyHex = OpensslCli::hex(key.substr(0, 16));
    const std::string ivHex = OpensslCli::hex("7777777777777777");
    const std::string data = "0123456789ABCDEF0123";
    struct Case {
        CodInt32 version;
        std::string tool;
    } cases[] = {{SYM_ENCRY_VERSION_AES, "enc -aes-128-cbc -nopad"}, {SYM_ENCRY_VERSION_SM4, "enc -sm4-cbc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        std::vector<CodUint8> out(64);
        CodUint32 outSize = 0;
        ASSERT_EQ(authSymEncryDigest(key.data(), reinterpret_cast<const CodUint8*>(data.data()),
                                     static_cast<CodUint32>(data.size()), out.data(), &outSize, c.version),
                  0);
        // AES needs 12 zero bytes to bring the 20 up to 32; for SM4 the tool pads on its own.
        std::string in = c.version == SYM_ENCRY_VERSION_AES ? data + std::string(12, '\0') : data;
        cli_.write("in.bin", in);
        std::string expected = cli_.output(c.tool + " -K " + keyHex + " -iv " + ivHex + " -in in.bin -out out.bin");
        EXPECT_EQ(OpensslCli::hex(std::string(reinterpret_cast<char*>(out.data()), outSize)),
                  OpensslCli::hex(expected));
        std::vector<CodUint8> otherOut(64);
        CodUint32 otherSize = 0;
        ASSERT_EQ(authSymEncryDigest(other.data(), reinterpret_cast<const CodUint8*>(data.data()),
                                     static_cast<CodUint32>(data.size()), otherOut.data(), &otherSize, c.version),
                  0);
        // The keys are equal up to the first zero byte and differ at index 9. Equal ciphertexts
        // would mean that the key was cut at that zero.
        EXPECT_NE(memcmp(out.data(), otherOut.data(), outSize), 0);
        std::vector<CodUint8> back(outSize + 1);
        CodUint32 backSize = 0;
        ASSERT_EQ(authSymDecryDigest(key.data(), out.data(), outSize, back.data(), &backSize, c.version), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), backSize), data);
    }
}

TEST_F(AuthTest, PlainSessionCipherAndKeys)
{
    const std::string data("ab\0cd", 5);
    CodUint8 out[16];
    memset(out, '#', sizeof(out));
    CodUint32 outSize = 0;
    ASSERT_EQ(authSymEncryDigest("k", reinterpret_cast<const CodUint8*>(data.data()), 5, out, &outSize,
                                 SYM_ENCRY_VERSION_PLAIN),
              0);
    EXPECT_EQ(outSize, 5u);
    // Six bytes are compared though the size is 5: the copy gets a zero byte behind it that the
    // size does not count, and the '#' fill would show if it were missing.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), data + '\0');
    CodUint8 back[16];
    ASSERT_EQ(authSymDecryDigest("k", out, 5, back, &outSize, SYM_ENCRY_VERSION_PLAIN), 0);
    // The zero byte inside the data survives because the copy goes by length, not by text end.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), outSize), data);

    struct Case {
        CodInt32 version;
        size_t length;
        const char* name;
    } cases[] = {{SYM_ENCRY_VERSION_AES, 16, "AES"}, {SYM_ENCRY_VERSION_PLAIN, 16, "PLAIN"},
                 {SYM_ENCRY_VERSION_SM4, 32, "SM4"}};
    for (const Case& c : cases) {
        auditLog().clear();
        CodChar key[64];
        ASSERT_EQ(authSymGenKey(key, c.version), 0);
        // The key is written as an ended text, so the 64-byte buffer has to hold one byte more
        // than the length listed.
        EXPECT_EQ(strlen(key), c.length) << c.name;
        EXPECT_EQ(auditLog(), std::vector<std::string>{event(0, "BASE_CREATE_KEY", c.name)});
    }
    // Versions outside the table do nothing but fail, unaudited.
    auditLog().clear();
    CodChar key[64];
    // 0 is also what the name lookup returns for unknown names and for "plain", so passing such a
    // result on is refused here.
    for (CodInt32 version : {0, 4, -1}) {
        EXPECT_EQ(authSymGenKey(key, version), -1);
        expectError(2729, "missing or invalid encryption algorithm");
        EXPECT_EQ(authSymEncryDigest("k", out, 1, back, &outSize, version), -1);
        expectError(2729, "missing or invalid encryption algorithm");
        EXPECT_EQ(authSymDecryDigest("k", out, 1, back, &outSize, version), -1);
        expectError(2729, "missing or invalid encryption algorithm");
    }
    EXPECT_TRUE(auditLog().empty());
    EXPECT_EQ(authGetSymEncryptCode("plain"), 0);
}

// Without a crypto library: digests are the password, verification compares texts.
class AuthPlainModeTest : public AuthTestBase {};

// No engine has been started in this fixture, so the methods asked for make no difference to the
// stored text and no audit event is written.
TEST_F(AuthPlainModeTest, PasswordsStandAsTheirText)
{
    EXPECT_EQ(gen("secret", ENCRY_VERSION_SM3), "secret");
    EXPECT_EQ(gen("", ENCRY_VERSION_SHA256), "");
    // The result buffer holds 255 characters and the end, so a password of 300 characters is cut
    // rather than refused.
    EXPECT_EQ(gen(std::string(300, 'p'), ENCRY_VERSION_SHA256), std::string(255, 'p'));
    EXPECT_TRUE(auditLog().empty());

    EXPECT_TRUE(verify("secret", "secret", ENCRY_VERSION_UNKNOWN));
    // The comparison of plain texts is case-sensitive.
    EXPECT_FALSE(verify("secret", "Secret", ENCRY_VERSION_UNKNOWN));
    // With a stored digest and no engine, nothing verifies, the digest itself least of all.
    const std::string s = "S:" + std::string(84, 'A');
    // The stored text looks like a digest, so it is not compared as plain text even when both
    // sides are equal.
    EXPECT_FALSE(verify(s, s, ENCRY_VERSION_UNKNOWN));
    EXPECT_FALSE(verify(s, "anything", ENCRY_VERSION_SHA256));
    codCleanError();
}

}  // namespace
