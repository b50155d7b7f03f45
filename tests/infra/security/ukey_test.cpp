// USB keys over the SKF stand-in (keys kept in a state file): opening by label, PIN check,
// signing checked by the OpenSSL back end's USB-key verification, provisioning with its prompts,
// and every error text.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "infra/fake_home.h"
#include "infra/scoped_env.h"
#include "infra/temp_dir.h"
#include "security/oxi_crypto.h"
#include "security/oxi_ukey.h"
#include "support/scoped_locale.h"

namespace {

// The SM2 scalar of the keys that hold a pair at the start.
const char* const kPriv = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";

// The prompts in the order they were asked. Tests compare the whole vector, so a missing, extra or
// swapped question fails them. It outlives a single test, hence the clearing in SetUp and in the
// loops that compare it.
std::vector<std::string> gPrompts;
std::map<std::string, std::string> gAnswers;

// Plays the person at the keyboard when passed to oxiUKeyGetPublicKey. The prompt is recorded
// before the checks, so a refused question still shows in gPrompts. A prompt that gAnswers lacks
// gets -1, so an unexpected question is refused rather than given a default answer.
CodResult answerFromTable(const CodChar* prompt, CodChar* answer)
{
    gPrompts.push_back(prompt);
    for (int i = 0; i < OXI_UKEY_ANSWER_SIZE; i++) {
        if (answer[i] != '\0') {
            return -1;  // the buffer must come zeroed
        }
    }
    auto it = gAnswers.find(prompt);
    if (it == gAnswers.end()) {
        return -1;
    }
    // The size bounds the copy, terminator included, so a longer answer is cut to
    // OXI_UKEY_ANSWER_SIZE - 1 characters. An empty answer still returns 0, which differs from
    // having no answer at all.
    snprintf(answer, OXI_UKEY_ANSWER_SIZE, "%s", it->second.c_str());
    return 0;
}

// These texts are the keys of gAnswers, so they must equal the library's prompts to the byte,
// doubled spaces and closing newline included.
const std::string kUserPrompt = "Please input the  uKey user pin:\n";
const std::string kCertPrompt =
    "The ZorvelDB application does not exist and needs to be created, please input the  uKey device "
    "certification pin:\n";
const std::string kAdminPrompt = "Please input the  uKey admin pin:\n";
const std::string kAgainPrompt = "The public and private key pair already exists. Do you want to regenerate it(y/n)?\n";

class UKeyTest : public ExtLibTest {
protected:
    void SetUp() override
    {
        ExtLibTest::SetUp();
        home_.install("skf", "libgm3000.1.0.so");
        ASSERT_EQ(oxiLibCryptoInit(), 0);
        ASSERT_EQ(oxiLibUKeyInit(), 0) << codGetLastErrorMsg();
        ASSERT_TRUE(gUKeySet.loaded);
        gPrompts.clear();
        gAnswers.clear();
    }
    void keys(const std::string& lines) const { dir_.write("state.txt", lines); }
    std::string state() const { return readAll(dir_ / "state.txt"); }
    // Builds one device line: name, label, device certification PIN, application flag, admin PIN,
    // user PIN, container flag and private key. For example, key("a", "dba") gives
    // "a|dba|CERTPIN-0123456|1|admin|1234|1|" followed by kPriv and a newline. Lines are joined
    // with + to describe several devices.
    static std::string key(const std::string& name, const std::string& label, const std::string& priv = kPriv,
                           const std::string& userPin = "1234")
    {
        return name + "|" + label + "|CERTPIN-0123456|1|admin|" + userPin + "|1|" + priv + "\n";
    }
    // The signing public key of an open key, through the library table.
    static OxiECCrefPublicKey publicKeyOf(const OxiUKeyHandle& h)
    {
        OxiECCrefPublicKey pub{};
        uint32_t len = sizeof(pub);
        // The table's pointer is cast to the call's real signature before use, so this type must
        // match the SKF function. len carries the room of pub into the call.
        auto exportKey = reinterpret_cast<uint32_t (*)(void*, int, CodUint8*, uint32_t*)>(gUKeySet.SKF_ExportPublicKey);
        EXPECT_EQ(exportKey(h.hCont, 1, reinterpret_cast<CodUint8*>(&pub), &len), 0u);
        return pub;
    }
    // Compares the whole structure byte by byte, unused bytes included, so both sides should start
    // from a zeroed value, as the callers' pub{} does.
    static bool samePublicKey(const OxiECCrefPublicKey& a, const OxiECCrefPublicKey& b)
    {
        return memcmp(&a, &b, sizeof(a)) == 0;
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. The key is
    // exported while open, since closing clears hCont.
    OxiECCrefPublicKey openAndExport(const char* label, const char* pin)
    {
        OxiUKeyHandle h{};
        EXPECT_EQ(oxiUKeyOpen(&h, label, pin), 0) << codGetLastErrorMsg();
        OxiECCrefPublicKey pub = publicKeyOf(h);
        EXPECT_EQ(oxiUKeyClose(&h), 0);
        return pub;
    }

    FakeHome home_;
    TempDir dir_;
    // Must stay below dir_: members are initialised in order of declaration, and this one takes
    // its path from dir_.
    ScopedEnv state_{"ZOR_FAKE_SKF_STATE", (dir_ / "state.txt").c_str()};
};

TEST_F(UKeyTest, OpensByLabelAndSignsWhatTheServerVerifies)
{
    keys(key("dev1", "audit_admin") + key("dev2", "dba"));
    OxiUKeyHandle h{};
    // The first device has another label, so the search has to go past it, and "DBA" has to match
    // the stored "dba".
    ASSERT_EQ(oxiUKeyOpen(&h, "DBA", "1234"), 0) << codGetLastErrorMsg();
    EXPECT_NE(h.hDev, nullptr);
    EXPECT_NE(h.hApp, nullptr);
    EXPECT_NE(h.hCont, nullptr);
    OxiECCrefPublicKey pub = publicKeyOf(h);
    const std::string challenge = "the login challenge and the user's name";
    OxiECCSignature sig{};
    ASSERT_EQ(oxiUKeyECCExternalSign(&h, reinterpret_cast<const CodUint8*>(challenge.data()),
                                     static_cast<CodUint32>(challenge.size()), &sig),
              0)
        << codGetLastErrorMsg();
    EXPECT_EQ(oxiUKeyClose(&h), 0);
    EXPECT_EQ(h.hDev, nullptr);
    EXPECT_EQ(h.hApp, nullptr);
    EXPECT_EQ(h.hCont, nullptr);

    // The server's check: SM3 of the data under the registered public key.
    EXPECT_EQ(oxiCryptoVerifyForUkeySign(&pub, reinterpret_cast<const CodUint8*>(challenge.data()),
                                         static_cast<CodUint32>(challenge.size()), &sig),
              0)
        << codGetLastErrorMsg();
    // One added byte changes the digest, so the signature that passed for the challenge must now
    // be refused under the same public key.
    const std::string other = challenge + "!";
    EXPECT_EQ(oxiCryptoVerifyForUkeySign(&pub, reinterpret_cast<const CodUint8*>(other.data()),
                                         static_cast<CodUint32>(other.size()), &sig),
              -1);
    codCleanError();

    // The label matches in any ASCII case, under a host program's Turkish locale too ('I' and 'i').
    for (bool turkish : {false, true}) {
        // In a Turkish locale the lower case of 'I' is the dotless letter, not 'i', so a
        // comparison that follows the locale would fail to match "AUDIT_ADMIN" with "audit_admin".
        // The empty list is for the plain pass.
        ScopedLocale locale(turkish ? ScopedLocale::dotlessI() : std::vector<const char*>{});
        if (turkish && !locale.available()) {
            continue;
        }
        for (const char* name : {"AUDIT_ADMIN", "Audit_Admin", "audit_admin"}) {
            SCOPED_TRACE(std::string(name) + (turkish ? " under " + locale.name() : ""));
            OxiUKeyHandle opened{};
            EXPECT_EQ(oxiUKeyOpen(&opened, name, "1234"), 0) << codGetLastErrorMsg();
            EXPECT_EQ(oxiUKeyClose(&opened), 0);
        }
    }
}

TEST_F(UKeyTest, OpenAndSignErrors)
{
    // Each row gives the device lines, the label and PIN to open with, the call to fail and the
    // expected error. In the second row "dba" and "DBA" are one label, so two devices match; two
    // devices with different labels are fine here, as the test above shows. A failing
    // SKF_ConnectDev gives the same text as a label that is not found.
    struct Case {
        std::string keys, label, pin, fail;
        CodError code;
        std::string message;
    } cases[] = {
        {"", "dba", "1234", "", ERR_CMM_UKEY_NO_DEVICE, "no uKey device"},
        {key("a", "dba") + key("b", "DBA"), "dba", "1234", "", ERR_CMM_UKEY_TOO_MANY_DEVICES, "too many uKey devices"},
        {key("a", "audit_admin"), "dba", "1234", "", ERR_CMM_UKEY_FAILED, "uKey open device by  uKey name failed"},
        {key("a", "dba"), "dba", "4321", "", ERR_CMM_UKEY_FAILED, "uKey verify pin failed"},
        {key("a", "dba"), "dba", "1234", "SKF_EnumDev", ERR_CMM_UKEY_FAILED, "uKey load failed"},
        {key("a", "dba"), "dba", "1234", "SKF_OpenApplication", ERR_CMM_UKEY_FAILED, "uKey open application failed"},
        {key("a", "dba"), "dba", "1234", "SKF_OpenContainer", ERR_CMM_UKEY_FAILED, "uKey open container failed"},
        {key("a", "dba"), "dba", "1234", "SKF_ConnectDev", ERR_CMM_UKEY_FAILED, "uKey open device by  uKey name failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " " + c.fail);
        keys(c.keys);
        ScopedEnv fail("ZOR_FAKE_SKF_FAIL", c.fail.empty() ? nullptr : c.fail.c_str());
        OxiUKeyHandle h{};
        EXPECT_EQ(oxiUKeyOpen(&h, c.label.c_str(), c.pin.c_str()), -1);
        expectError(c.code, c.message.c_str());
        codCleanError();
        // Closing after a failed open must succeed, so a caller can clean up without knowing how
        // far the open got.
        EXPECT_EQ(oxiUKeyClose(&h), 0);
    }

    // A key opened, then each signing step failing.
    keys(key("a", "dba"));
    const CodUint8 data[] = {1, 2, 3};
    for (auto [fail, message] : {std::pair<const char*, const char*>{"SKF_DigestInit", "uKey digest init failed"},
                                 {"SKF_Digest", "uKey digest failed"},
                                 {"SKF_Digest:short", "uKey digest failed"},
                                 {"SKF_ECCSignData", "uKey ECC sign data failed"}}) {
        SCOPED_TRACE(fail);
        OxiUKeyHandle h{};
        ASSERT_EQ(oxiUKeyOpen(&h, "dba", "1234"), 0);
        // Set after the open, so the injected failure meets the signing steps alone. A digest that
        // comes back short must be reported like one that failed.
        ScopedEnv failing("ZOR_FAKE_SKF_FAIL", fail);
        OxiECCSignature sig{};
        EXPECT_EQ(oxiUKeyECCExternalSign(&h, data, sizeof(data), &sig), -1);
        expectError(ERR_CMM_UKEY_FAILED, message);
        codCleanError();
        EXPECT_EQ(oxiUKeyClose(&h), 0);
    }

    // A failing close step still lets every handle go.
    OxiUKeyHandle h{};
    ASSERT_EQ(oxiUKeyOpen(&h, "dba", "1234"), 0);
    {
        ScopedEnv failing("ZOR_FAKE_SKF_FAIL", "SKF_CloseContainer");
        EXPECT_EQ(oxiUKeyClose(&h), -1);
        expectError(ERR_CMM_UKEY_FAILED, "uKey close container failed");
        codCleanError();
    }
    EXPECT_EQ(h.hDev, nullptr);
    EXPECT_EQ(h.hApp, nullptr);
    EXPECT_EQ(h.hCont, nullptr);
}

TEST_F(UKeyTest, ProvisioningABlankKey)
{
    // Application flag 0, no PINs, container flag 0 and no private key: provisioning has to create
    // all of these.
    keys("blank|factory|CERTPIN-0123456|0|||0|\n");
    gAnswers = {{kCertPrompt, "CERTPIN-0123456"}, {kAdminPrompt, "admin-pin"}, {kUserPrompt, "user-pin"}};
    CodBool newCert = COD_FALSE;
    OxiECCrefPublicKey pub{};
    ASSERT_EQ(oxiUKeyGetPublicKey(UKEY_ROLE_SECURITY_ADMIN, &newCert, &pub, answerFromTable), 0)
        << codGetLastErrorMsg();
    EXPECT_EQ(gPrompts, (std::vector<std::string>{kCertPrompt, kAdminPrompt, kUserPrompt}));
    // Stays false although a pair was made: the flag reports that an existing pair was replaced,
    // and this key had none.
    EXPECT_FALSE(newCert);
    EXPECT_EQ(pub.bits, 256u);
    // rfind with position 0 matches at the start of the text alone, so this is a prefix test that
    // leaves out the generated private key at the end of the line.
    EXPECT_EQ(state().rfind("blank|security_admin|CERTPIN-0123456|1|admin-pin|user-pin|1|", 0), 0u) << state();
    // The key now opens by its role's label, and the returned key is the one it signs with.
    EXPECT_TRUE(samePublicKey(openAndExport("security_admin", "user-pin"), pub));

    // A wrong device certification PIN fails the device authentication: nothing is created.
    keys("blank|factory|CERTPIN-0123456|0|||0|\n");
    gAnswers[kCertPrompt] = "WRONG";
    EXPECT_EQ(oxiUKeyGetPublicKey(UKEY_ROLE_DBA, &newCert, &pub, answerFromTable), -1);
    expectError(ERR_CMM_UKEY_FAILED, "uKey device auth failed");
    codCleanError();
    // The label already reads "dba" because it is set before the device authentication and is not
    // put back. The application flag, PINs and container flag are still as they were.
    EXPECT_EQ(state(), "blank|dba|CERTPIN-0123456|0|||0|\n");

    // The new public key read back cut short is a failure, not a key with a stale last byte.
    keys("blank|factory|CERTPIN-0123456|0|||0|\n");
    gAnswers[kCertPrompt] = "CERTPIN-0123456";
    {
        ScopedEnv shortKey("ZOR_FAKE_SKF_FAIL", "SKF_ExportPublicKey:short");
        EXPECT_EQ(oxiUKeyGetPublicKey(UKEY_ROLE_DBA, &newCert, &pub, answerFromTable), -1);
        expectError(ERR_CMM_UKEY_FAILED, "uKey ECC sign data failed");
        codCleanError();
    }
}

TEST_F(UKeyTest, ProvisioningAKeyThatHasAPair)
{
    gAnswers = {{kUserPrompt, "1234"}};
    // The first character decides: "Y" and "yes" regenerate the pair, "n" and an empty answer keep
    // it.
    for (const char* answer : {"n", "", "Y", "yes"}) {
        SCOPED_TRACE(answer);
        keys(key("k", "old"));
        // Has to be read before provisioning, which changes the label from "old" to "audit_admin"
        // and may replace the pair.
        const OxiECCrefPublicKey before = openAndExport("old", "1234");
        gAnswers[kAgainPrompt] = answer;
        gPrompts.clear();
        CodBool newCert = COD_FALSE;
        OxiECCrefPublicKey pub{};
        ASSERT_EQ(oxiUKeyGetPublicKey(UKEY_ROLE_AUDIT_ADMIN, &newCert, &pub, answerFromTable), 0)
            << codGetLastErrorMsg();
        EXPECT_EQ(gPrompts, (std::vector<std::string>{kUserPrompt, kAgainPrompt}));
        bool regenerate = answer[0] == 'y' || answer[0] == 'Y';
        EXPECT_EQ(newCert, regenerate ? COD_TRUE : COD_FALSE);
        EXPECT_EQ(samePublicKey(pub, before), !regenerate);
        EXPECT_TRUE(samePublicKey(openAndExport("audit_admin", "1234"), pub));
    }

    // A key without a pair (or without a container) gets one without being asked.
    for (const char* line : {"k|x|CERTPIN-0123456|1|admin|1234|1|\n", "k|x|CERTPIN-0123456|1|admin|1234|0|\n"}) {
        SCOPED_TRACE(line);
        keys(line);
        gPrompts.clear();
        CodBool newCert = COD_FALSE;
        OxiECCrefPublicKey pub{};
        ASSERT_EQ(oxiUKeyGetPublicKey(UKEY_ROLE_DBA, &newCert, &pub, answerFromTable), 0) << codGetLastErrorMsg();
        EXPECT_EQ(gPrompts, std::vector<std::string>{kUserPrompt});
        EXPECT_FALSE(newCert);
        EXPECT_TRUE(samePublicKey(openAndExport("dba", "1234"), pub));
    }
}

TEST_F(UKeyTest, ProvisioningNeverReplacesAPairOnOtherFailures)
{
    // Unlike opening, provisioning takes no label to choose by, so two devices are refused even
    // when their labels differ. An empty message means that the error code alone is checked.
    struct Case {
        std::string keys, fail, userPin;
        CodError code;
        std::string message;
        bool unloadCrypto;
    } cases[] = {
        {key("k", "x"), "", "9999", ERR_CMM_UKEY_FAILED, "uKey verify pin failed", false},
        {key("k", "x"), "SKF_ECCSignData", "1234", ERR_CMM_UKEY_FAILED, "uKey ECC sign data failed", false},
        {key("k", "x"), "SKF_ExportPublicKey", "1234", ERR_CMM_UKEY_FAILED, "uKey export public key failed", false},
        // a public key that comes back cut short does not make the working pair look broken
        {key("k", "x"), "SKF_ExportPublicKey:short", "1234", ERR_CMM_UKEY_FAILED, "uKey export public key failed",
         false},
        {key("k", "x"), "", "1234", ERR_CMM_SECURITY_OPERATION, "", true},
        {key("k", "x") + key("k2", "y"), "", "1234", ERR_CMM_UKEY_TOO_MANY_DEVICES, "too many uKey devices", false},
        {key("k", "x"), "SKF_SetLabel", "1234", ERR_CMM_UKEY_FAILED, "uKey set label failed", false},
        // a device list that fills its room without a terminator is read to its end and no further
        {key("k", "x"), "SKF_EnumDev:full", "1234", ERR_CMM_UKEY_FAILED, "uKey connect failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " " + c.fail);
        keys(c.keys);
        if (c.unloadCrypto) {
            oxiCryptoClose();
        }
        // The regenerate question is answered "y" on purpose: if a failure wrongly led to that
        // question, the pair would be replaced and the search for kPriv below would notice.
        gAnswers = {{kUserPrompt, c.userPin}, {kAgainPrompt, "y"}};
        ScopedEnv fail("ZOR_FAKE_SKF_FAIL", c.fail.empty() ? nullptr : c.fail.c_str());
        CodBool newCert = COD_FALSE;
        OxiECCrefPublicKey pub{};
        EXPECT_EQ(oxiUKeyGetPublicKey(UKEY_ROLE_DBA, &newCert, &pub, answerFromTable), -1);
        EXPECT_EQ(codGetErrorCode(), c.code) << codGetLastErrorMsg();
        if (!c.message.empty()) {
            EXPECT_EQ(std::string(codGetLastErrorMsg()), c.message);
        }
        codCleanError();
        EXPECT_FALSE(newCert);
        EXPECT_NE(state().find(kPriv), std::string::npos) << "the pair was replaced";
        if (c.unloadCrypto) {
            // Loaded again for the rows that follow, which need the crypto library to get as far
            // as their own failure.
            ASSERT_EQ(oxiLibCryptoInit(), 0);
        }
    }
}

TEST_F(UKeyTest, LibraryLoadingAndClosing)
{
    oxiLibUKeyClose();
    EXPECT_FALSE(gUKeySet.loaded);
    EXPECT_EQ(gUKeySet.SKF_EnumDev, nullptr);
    OxiUKeyHandle h{};
    EXPECT_EQ(oxiUKeyOpen(&h, "dba", "1234"), -1);
    expectError(ERR_CMM_UKEY_FAILED, "uKey load failed");
    codCleanError();

    // This library goes under the same file name but lacks symbols, so it opens and then fails
    // with ERR_CMM_GET_SYMS_FAILED. The library is closed before each new attempt, so that the
    // init opens the file installed last and not one still held.
    home_.install("ukey_missing", "libgm3000.1.0.so");
    EXPECT_EQ(oxiCloseExtLib(EXT_LIB_UKEY), 0);
    EXPECT_EQ(oxiLibUKeyInit(), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_GET_SYMS_FAILED);
    EXPECT_FALSE(gUKeySet.loaded);
    codCleanError();
    EXPECT_EQ(oxiCloseExtLib(EXT_LIB_UKEY), 0);
    home_.install("skf", "libgm3000.1.0.so");
    EXPECT_EQ(oxiLibUKeyInit(), 0);
    EXPECT_TRUE(gUKeySet.loaded);
    oxiUKeySetCallback(nullptr);
}

}  // namespace
