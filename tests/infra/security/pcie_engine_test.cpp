// The card engine over the card stand-in (its digests, ciphers and SM2 run on OpenSSL 3): what it
// computes equals the OpenSSL back end and the openssl tool for the same input, data enciphered by
// one back end deciphers under the other, every failure of the card carries its text, and no
// operation leaves a session open.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "infra/fake_home.h"
#include "infra/scoped_env.h"
#include "infra/security/crypto_text.h"
#include "infra/security/engine_checks.h"
#include "infra/security/openssl_cli.h"
#include "security/oxi_crypto.h"
#include "security/oxi_encrypt.h"
#include "security/oxi_engine.h"
#include "security/oxi_hex.h"
#include "security/oxi_pcie.h"
#include "security/oxi_sm2_der.h"

namespace {

// Drives the card engine through a library whose extra exports, found here by name, count open
// sessions and record the largest digest update. The fixture installs that library, starts the
// engine and, after the test body, checks that no session is left. Calls with the plain oxi prefix
// go to the chosen engine, those with oxiCrypto to OpenSSL, and the results are compared. A card
// failure is injected by naming the card function in the variable ZOR_FAKE_SDF_FAIL for one scope.
// The last test uses the base fixture alone and starts with no card.
template <typename Fn>
Fn standIn(const char* name)
{
    // The handle is read from the loader's table at each call, so the lookup follows an unload or
    // a reload; dlsym gives null for a name the library does not export.
    void* handle = gExtLibDef[EXT_LIB_PCIE].handle;
    return handle != nullptr ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
}

// Answers -1 without the library or its counter, so a comparison with 0 fails instead of passing
// because nothing was counted.
int openSessions()
{
    auto fn = standIn<int (*)()>("zor_fake_sdf_sessions");
    return fn != nullptr ? fn() : -1;
}

class PcieEngineTest : public ExtLibTest {
protected:
    void SetUp() override
    {
        ExtLibTest::SetUp();
        // The library has to be in the home before the engine starts, because the start is what
        // loads it.
        home_.install("sdf", "libdeviceapi.so");
        ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_PCIE), 0);
        ASSERT_TRUE(oxiPcieIsLoaded());
        // A clean start leaves the error stack empty, so an error that a test body finds comes
        // from its own calls.
        ASSERT_EQ(codGetErrorStackDepth(), 0u);
    }
    void TearDown() override
    {
        // Every operation closes the sessions it opened, success or not.
        if (oxiPcieIsLoaded()) {
            // Asked before the base class cleans up, and only while the card is loaded: a test
            // that closed the engine would read -1 here.
            EXPECT_EQ(openSessions(), 0);
        }
        ExtLibTest::TearDown();
    }

    // Destroyed with the test object, after TearDown, so the installed library file outlives the
    // cleanup of the base class.
    FakeHome home_;
    OpensslCli cli_;
};

// Covers the empty message, plain ASCII, bytes above 0x7F that a signed char would turn negative,
// and a text too long for one card update.
const std::vector<std::string> kTexts = {"", "abc", "\xE5\xAF\x86\xE7\xA0\x81", std::string(20000, 'q')};

TEST_F(PcieEngineTest, ChoosingTheCardFillsTheTable)
{
    EXPECT_TRUE(oxiEngineIsLoaded());
    EXPECT_EQ(oxiGetEngineType(), ENCRYPT_ENGINE_PCIE);
    EXPECT_EQ(oxiGetEncryptMode(), ENCRYPT_ENCRYPTION);
    EXPECT_EQ(oxiGetEncryptAlgoInfo(), OXI_PERSIST_SM3 | OXI_PERSIST_SM4 | OXI_USAGE_AES);
    // Reads the callback set as an array of pointers, which holds only while each member is
    // pointer-sized and the slot count matches the struct. A slot left empty is then named by its
    // index.
    auto* slots = reinterpret_cast<void* const*>(&gSecurityCbSet);
    for (int i = 0; i < OXI_SECURITY_SLOT_COUNT; i++) {
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
    EXPECT_EQ(gSecurityCbSet.sha1, oxiPcieSha1);
    // The card engine has no cipher for two-key triple DES and answers null, so a caller has to
    // check the cipher before using it; the three-key form exists.
    EXPECT_EQ(oxiEvpDesEdeCbc(), nullptr);
    EXPECT_NE(oxiEvpDesEde3Cbc(), nullptr);
    EXPECT_NE(oxiEvpAes128Ctr(), oxiEvpSm4Ctr());
    EXPECT_EQ(oxiErrMessage(), nullptr);
    EXPECT_NE(gPcieCbSet.deviceHandle, nullptr);
    // A second call for the loaded type changes nothing.
    ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_PCIE), 0);

    // Closing has to clear the callbacks, the device handle and the library handle together: a
    // callback left behind would point into a library that is no longer loaded.
    oxiEncryptEngineClose();
    EXPECT_FALSE(oxiPcieIsLoaded());
    EXPECT_EQ(gPcieCbSet.deviceHandle, nullptr);
    EXPECT_EQ(gPcieCbSet.openSession, nullptr);
    EXPECT_EQ(gSecurityCbSet.sha1, nullptr);
    EXPECT_EQ(gExtLibDef[EXT_LIB_PCIE].handle, nullptr);

    // Any id other than 1 and 2 chooses the card.
    for (CodUint8 type : {0, 9}) {
        // Without this close the start would find the card loaded and change nothing, and the
        // check would pass on the old table. In the first round the engine is already closed, so a
        // repeated close has to be harmless.
        oxiEncryptEngineClose();
        ASSERT_EQ(oxiEncryptEngineInit(type), 0);
        EXPECT_EQ(gSecurityCbSet.sha1, oxiPcieSha1);
    }
}

TEST_F(PcieEngineTest, DigestsMatchTheOpenSslBackEnd)
{
    auto resetMax = standIn<void (*)()>("zor_fake_sdf_reset_max_update");
    auto maxUpdate = standIn<unsigned (*)()>("zor_fake_sdf_max_update");
    ASSERT_NE(resetMax, nullptr);
    // Forgets the updates of earlier work, so the maximum read after the loop belongs to these
    // texts alone. The longest is cut as 8192 + 8192 + 3616 = 20000; sent whole, it would leave a
    // maximum of 20000.
    resetMax();
    for (const std::string& s : kTexts) {
        expectDigestsMatchOpenSsl(s);
    }
    // The 20000-byte text went to the card in pieces.
    EXPECT_EQ(maxUpdate(), 8192u);
}

TEST_F(PcieEngineTest, KnownAnswersOfTheOpensslTool)
{
    std::string message = "the card digests this text";
    cli_.write("m.txt", message);
    CodText text = textOf(message);
    // An SM3 digest is 32 bytes, so its hex text takes 64 characters and a terminator, 65 of the
    // 80.
    char out[80];
    // The tool writes the raw digest bytes, while the engine writes upper-case hex text;
    // OpensslCli::hex brings the tool's answer to the engine's form.
    ASSERT_TRUE(cli_.run("dgst -sm3 -binary -out d.bin m.txt"));
    ASSERT_EQ(oxiGenSm3Hash(&text, out), 0);
    EXPECT_EQ(out, OpensslCli::hex(cli_.read("d.bin")));

    // A key longer than the block counts as its SM3 digest.
    std::string longKey(65, '\0');
    for (size_t i = 0; i < longKey.size(); i++) {
        // 65 bytes is one more than the 64-byte SM3 block. The values run from 1 to 64 * 3 + 1 =
        // 193 without a repeat, so a key cut to 64 bytes or with its bytes swapped gives another
        // HMAC.
        longKey[i] = static_cast<char>(i * 3 + 1);
    }
    ASSERT_TRUE(cli_.run("mac -digest SM3 -macopt hexkey:" + OpensslCli::hex(longKey) + " -binary -in m.txt -out h.bin HMAC"));
    std::string expected = OpensslCli::hex(cli_.read("h.bin"));
    CodText key = textOf(longKey);
    ASSERT_EQ(oxiGenSm3Hmac(&text, &key, out), 0);
    EXPECT_EQ(out, expected);
    CodUint8 keyDigest[32];
    cli_.write("k.bin", longKey);
    // The digest of the long key comes from the tool, not from the engine. Both keys must then
    // lead to the same expected HMAC, which shows that the shortening is the standard one.
    ASSERT_TRUE(cli_.run("dgst -sm3 -binary -out kd.bin k.bin"));
    memcpy(keyDigest, cli_.read("kd.bin").data(), 32);
    std::string digestKey(reinterpret_cast<char*>(keyDigest), 32);
    CodText shortKey = textOf(digestKey);
    ASSERT_EQ(oxiGenSm3Hmac(&text, &shortKey, out), 0);
    EXPECT_EQ(out, expected);

    // SM4-CBC under the fixed IV: 16 bytes take a whole padding block.
    std::string sm4Key = "0123456789abcdef";
    std::string plain = "exactly16bytes!!";
    cli_.write("p.bin", plain);
    // The tool pads with PKCS#7 unless told otherwise, and its IV is the byte 0x37 sixteen times,
    // the character '7'.
    std::string theirs = cli_.output("enc -sm4-cbc -K " + OpensslCli::hex(sm4Key) +
                                     " -iv 37373737373737373737373737373737 -in p.bin -out out.bin");
    CodUint8 enc[48];
    CodUint32 n = 0;
    ASSERT_EQ(oxiSM4CBCEncrypt(sm4Key.c_str(), u8(plain), 16, enc, &n), 0);
    ASSERT_EQ(n, 32u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(enc), n), theirs);
    CodUint8 back[48];
    CodUint32 m = 0;
    ASSERT_EQ(oxiSM4CBCDecrypt(sm4Key.c_str(), enc, n, back, &m), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), m), plain);
}

TEST_F(PcieEngineTest, SaltsAndKeysAreFreshUpperCaseHex)
{
    CodText abc = textOf("abc");
    char digest[80];
    char salt[32];
    char again[80];
    ASSERT_EQ(oxiSha256Text(&abc, digest, salt), 0);
    EXPECT_EQ(strlen(salt), 20u);
    EXPECT_EQ(strspn(salt, "0123456789ABCDEF"), 20u);
    CodText saltText = textOf(salt);
    // OpenSSL hashes again under the salt that the card engine returned. The digests must agree,
    // or a digest stored under one engine could not be checked under the other.
    ASSERT_EQ(oxiCryptoSha256TextBySalt(&abc, &saltText, again), 0);
    EXPECT_STREQ(digest, again);
    ASSERT_EQ(oxiSm3Text(&abc, digest, salt), 0);
    // The salt buffer now holds the salt of the second call, so its text is taken anew.
    saltText = textOf(salt);
    ASSERT_EQ(oxiCryptoSm3TextBySalt(&abc, &saltText, again), 0);
    EXPECT_STREQ(digest, again);

    char key[40];
    ASSERT_EQ(oxiAesGenKey(key), 0);
    EXPECT_EQ(strlen(key), 16u);
    ASSERT_EQ(oxiSM4GenKey(key), 0);
    EXPECT_EQ(strlen(key), 32u);
    EXPECT_EQ(strspn(key, "0123456789ABCDEF"), 32u);
    CodUint8 bytes[64] = {};
    ASSERT_EQ(oxiGenRandom(bytes, sizeof(bytes)), 0);
    // 64 random bytes are all zero with a chance of 1 in 2^512, so a failure here means that the
    // buffer was not filled.
    EXPECT_FALSE(oxiIsBufferAllZero(bytes, sizeof(bytes)));
}

TEST_F(PcieEngineTest, FixedIvCiphersMatchTheOpenSslBackEnd)
{
    expectFixedIvCiphersMatchOpenSsl();
    // SM4 takes a 128-bit key, so the first 16 characters are the key and the rest must have no
    // effect.
    const char* key = "0123456789abcdefIGNORED";
    // A text result ends where its padding began: the first padding byte becomes its terminator,
    // by slot 39 and by a cipher context with PKCS#7 alike.
    {
        const CodUint8 text[5] = {'a', 'b', 'c', 'd', 'e'};
        CodUint8 enc[16];
        CodUint32 encLen = 0;
        ASSERT_EQ(oxiSM4CBCEncrypt(key, text, 5, enc, &encLen), 0);
        ASSERT_EQ(encLen, 16u);
        CodUint8 back[16];
        // The fill byte 0xEE is neither the terminator 0 nor the padding value 11, so a byte that
        // was not written stands out. Five bytes of text need 16 - 5 = 11 bytes of padding, each
        // of value 11.
        memset(back, 0xEE, sizeof(back));
        CodUint32 backLen = 0;
        ASSERT_EQ(oxiSM4CBCDecrypt(key, enc, encLen, back, &backLen), 0);
        EXPECT_EQ(backLen, 5u);
        // Six bytes are compared: the five letters and the terminator that replaced the first
        // padding byte at back[5].
        EXPECT_EQ(memcmp(back, "abcde", 6), 0);
        EXPECT_EQ(back[6], 11) << "only the first padding byte changes";

        OXI_EVP_CIPHER_CTX ctx = oxiEvpCipherCtxNew();
        memset(back, 0xEE, sizeof(back));
        CodInt32 n = 0;
        ASSERT_EQ(oxiEvpDecryptInitEx(ctx, oxiEvpSm4Cbc(), nullptr, reinterpret_cast<const CodUint8*>(key),
                                      reinterpret_cast<const CodUint8*>("7777777777777777")),
                  1);
        ASSERT_EQ(oxiEvpCipherCtxSetPadding(ctx, 1), 1);
        // The update itself strips the padding and reports 5 bytes. OpenSSL's own
        // EVP_DecryptUpdate would hold this last block back until the final call.
        ASSERT_EQ(oxiEvpDecryptUpdate(ctx, back, &n, enc, 16), 1);
        EXPECT_EQ(n, 5);
        EXPECT_EQ(memcmp(back, "abcde", 6), 0);
        oxiEvpCipherCtxFree(ctx);
    }
    // An empty text with no buffer behind it enciphers to one padding block, as under OpenSSL.
    {
        CodUint8 ours[16];
        CodUint8 theirs[16];
        CodUint32 n = 0;
        CodUint32 m = 0;
        ASSERT_EQ(oxiSM4CBCEncrypt(key, nullptr, 0, ours, &n), 0);
        ASSERT_EQ(oxiCryptoSM4CBCEncrypt(key, nullptr, 0, theirs, &m), 0);
        ASSERT_EQ(n, 16u);
        ASSERT_EQ(m, 16u);
        EXPECT_EQ(memcmp(ours, theirs, 16), 0);
    }
    // Malformed padding is a failure, never a shorter text.
    CodUint8 enc[32];
    CodUint32 n = 0;
    // Fifteen characters and the string's terminator make one full 16-byte block.
    const CodUint8 plain[16] = "fifteen bytes..";
    ASSERT_EQ(oxiCryptoAesEncrypt(key, plain, 16, enc, &n), 0);
    CodUint8 out[48];
    // An AES block deciphered as SM4 gives bytes without a valid padding. The key and text are
    // constants, so the outcome does not vary from run to run.
    EXPECT_EQ(oxiSM4CBCDecrypt(key, enc, 16, out, &n), -1);
    expectError(ERR_CMM_PCIE_ERROR, "pcie internal failed: sm4 decrypt error");
    // 15 bytes is no multiple of the 16-byte block; it fails under the same text as a wrong
    // padding, so a caller cannot tell the two apart.
    EXPECT_EQ(oxiSM4CBCDecrypt(key, enc, 15, out, &n), -1);
    expectError(ERR_CMM_PCIE_ERROR, "pcie internal failed: sm4 decrypt error");
}

// One message through a cipher context of the given engine functions.
std::vector<CodUint8> runContext(bool card, OXI_EVP_CIPHER cipher, bool encrypt, const CodUint8* key,
                                 const CodUint8* iv, const std::vector<CodUint8>& in, bool padding,
                                 OXI_EVP_CIPHER_CTX reuse = nullptr)
{
    OXI_EVP_CIPHER_CTX ctx = reuse != nullptr ? reuse : card ? oxiEvpCipherCtxNew() : oxiCryptoEvpCipherCtxNew();
    // The 64 spare bytes hold the padding, which adds at most one block of 16.
    std::vector<CodUint8> out(in.size() + 64, 0);
    CodInt32 n = 0;
    CodInt32 last = 0;
    // The functions of both back ends have the same signatures, so two flags choose the whole set
    // and the steps below stay identical for card and OpenSSL.
    auto init = card ? (encrypt ? oxiEvpEncryptInitEx : oxiEvpDecryptInitEx)
                     : (encrypt ? oxiCryptoEvpEncryptInitEx : oxiCryptoEvpDecryptInitEx);
    auto update = card ? (encrypt ? oxiEvpEncryptUpdate : oxiEvpDecryptUpdate)
                       : (encrypt ? oxiCryptoEvpEncryptUpdate : oxiCryptoEvpDecryptUpdate);
    auto final = card ? (encrypt ? oxiEvpEncryptFinalEx : oxiEvpDecryptFinalEx)
                      : (encrypt ? oxiCryptoEvpEncryptFinalEx : oxiCryptoEvpDecryptFinalEx);
    // Reset comes first so that a reused context drops the cipher of the previous message. The
    // return codes differ by call: reset and final answer 0 on success, but init, padding and
    // update answer 1.
    EXPECT_EQ((card ? oxiEvpCipherCtxReset : oxiCryptoEvpCipherCtxReset)(ctx), 0);
    EXPECT_EQ(init(ctx, cipher, nullptr, key, iv), 1);
    // OpenSSL pads by default, so the choice is made explicitly for both directions, after init
    // and before the first data.
    EXPECT_EQ((card ? oxiEvpCipherCtxSetPadding : oxiCryptoEvpCipherCtxSetPadding)(ctx, padding ? 1 : 0), 1);
    EXPECT_EQ(update(ctx, out.data(), &n, in.data(), static_cast<CodInt32>(in.size())), 1);
    // Final writes behind what update wrote. The back ends may split the output differently
    // between the two calls, so only the joined n + last bytes are returned for comparison.
    EXPECT_EQ(final(ctx, out.data() + n, &last), 0);
    // A context passed in belongs to the caller and stays open for its next message.
    if (reuse == nullptr) {
        (card ? oxiEvpCipherCtxFree : oxiCryptoEvpCipherCtxFree)(ctx);
    }
    out.resize(static_cast<size_t>(n + last));
    return out;
}

TEST_F(PcieEngineTest, CipherContextsMatchTheOpenSslBackEnd)
{
    // 32 bytes are enough for AES-256, the longest key here; ciphers with shorter keys use the
    // front of it. DES likewise takes the first 8 bytes of the IV, which still include the zero
    // byte.
    CodUint8 key[32];
    for (size_t i = 0; i < sizeof(key); i++) {
        key[i] = static_cast<CodUint8>(0x30 + i * 5);
    }
    // A binary IV with a zero byte inside: all its bytes count.
    const CodUint8 iv[16] = {0xF0, 0x01, 0x00, 0x7F, 0x10, 0x20, 0x30, 0x40,
                             0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xFF};
    // One row runs the same message through both back ends. Counter modes get 37 bytes, so the
    // last block is partial, and the IV ends in 0xFF, so the second block's counter carries into
    // the next byte. CBC without padding accepts whole blocks only: 32 bytes for AES, 24 for DES
    // with its 8-byte block.
    struct Case {
        const char* name;
        OXI_EVP_CIPHER (*card)();
        OXI_EVP_CIPHER (*ssl)();
        bool padding;
        size_t size;
    } cases[] = {
        {"aes-128-ctr", oxiEvpAes128Ctr, oxiCryptoEvpAes128Ctr, false, 37},
        {"aes-192-ctr", oxiEvpAes192Ctr, oxiCryptoEvpAes192Ctr, false, 37},
        {"aes-256-ctr", oxiEvpAes256Ctr, oxiCryptoEvpAes256Ctr, false, 37},
        {"sm4-ctr", oxiEvpSm4Ctr, oxiCryptoEvpSm4Ctr, false, 37},
        {"sm4-cbc", oxiEvpSm4Cbc, oxiCryptoEvpSm4Cbc, true, 37},
        {"sm4-cbc whole blocks", oxiEvpSm4Cbc, oxiCryptoEvpSm4Cbc, true, 32},
        {"aes-128-cbc", oxiEvpAes128Cbc, oxiCryptoEvpAes128Cbc, false, 32},
        {"aes-128-cbc pkcs7", oxiEvpAes128Cbc, oxiCryptoEvpAes128Cbc, true, 37},
        {"des-cbc", oxiEvpDesCbc, oxiCryptoEvpDesCbc, false, 24},
        {"des-cbc pkcs7", oxiEvpDesCbc, oxiCryptoEvpDesCbc, true, 21},
        {"des-ede3-cbc", oxiEvpDesEde3Cbc, oxiCryptoEvpDesEde3Cbc, true, 30},
        // An empty message (no buffer at all) still gets its whole padding block.
        {"sm4-cbc empty", oxiEvpSm4Cbc, oxiCryptoEvpSm4Cbc, true, 0},
        {"aes-128-cbc pkcs7 empty", oxiEvpAes128Cbc, oxiCryptoEvpAes128Cbc, true, 0},
        {"des-cbc pkcs7 empty", oxiEvpDesCbc, oxiCryptoEvpDesCbc, true, 0},
        {"aes-128-ctr empty", oxiEvpAes128Ctr, oxiCryptoEvpAes128Ctr, false, 0},
    };
    // One context for all rows, so the key, IV or padding of one cipher would spoil the next row
    // if it survived the reset.
    OXI_EVP_CIPHER_CTX shared = oxiEvpCipherCtxNew();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CodUint8> in(c.size);
        for (size_t i = 0; i < c.size; i++) {
            // The bytes run 1, 8, 15 and on to 253 at index 36, with no zero and no repeat, so a
            // shifted or swapped block cannot go unnoticed.
            in[i] = static_cast<CodUint8>(i * 7 + 1);
        }
        // A cipher that OpenSSL cannot supply ends the test here, before its absence shows up as a
        // mismatch with the card.
        ASSERT_NE(c.ssl(), nullptr);
        std::vector<CodUint8> ours = runContext(true, c.card(), true, key, iv, in, c.padding);
        std::vector<CodUint8> theirs = runContext(false, c.ssl(), true, key, iv, in, c.padding);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(runContext(true, c.card(), false, key, iv, theirs, c.padding), in);
        EXPECT_EQ(runContext(false, c.ssl(), false, key, iv, ours, c.padding), in);
        // One context through every type in turn, as the encryption manager uses it.
        EXPECT_EQ(runContext(true, c.card(), true, key, iv, in, c.padding, shared), theirs);
    }
    oxiEvpCipherCtxFree(shared);

    // A wrong padding is refused rather than cut.
    std::vector<CodUint8> junk(32, 0x5A);
    OXI_EVP_CIPHER_CTX ctx = oxiEvpCipherCtxNew();
    CodUint8 out[64];
    CodInt32 n = 0;
    ASSERT_EQ(oxiEvpDecryptInitEx(ctx, oxiEvpSm4Cbc(), nullptr, key, iv), 1);
    ASSERT_EQ(oxiEvpCipherCtxSetPadding(ctx, 1), 1);
    // Padding is checked within the update, so the refusal already comes here and not at final.
    EXPECT_EQ(oxiEvpDecryptUpdate(ctx, out, &n, junk.data(), 32), 0);
    // A context without a cipher does nothing.
    OXI_EVP_CIPHER_CTX empty = oxiEvpCipherCtxNew();
    // The 0 here is a failure, since update answers 1 on success, while the 0 of the reset below
    // is success: an unused context may be reset and freed.
    EXPECT_EQ(oxiEvpEncryptUpdate(empty, out, &n, junk.data(), 16), 0);
    EXPECT_EQ(oxiEvpCipherCtxReset(empty), 0);
    oxiEvpCipherCtxFree(empty);
    oxiEvpCipherCtxFree(ctx);
}

TEST_F(PcieEngineTest, TheEncryptionManagerRunsOnTheCard)
{
    std::vector<CodUint8> key(32, 0x42);
    // Every second byte is zero, so an IV handled as text would end after its first byte.
    CodUint8 iv[16] = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0};
    for (CodUint8 algo : {ENCRYPT_ALGO_AES_128, ENCRYPT_ALGO_SM4, ENCRYPT_ALGO_SM4_CBC, ENCRYPT_ALGO_AES_128_CBC,
                          ENCRYPT_ALGO_AES_128_CBC_PKCS7, ENCRYPT_ALGO_3DES_CBC_PKCS7}) {
        SCOPED_TRACE(static_cast<int>(algo));
        EncryptManager manager;
        ASSERT_EQ(encrInit(&manager), 0);
        // The key length follows the algorithm of the round; the buffer is long enough for each of
        // them.
        manager.key = {key.data(), iv, encrGetKeySize(algo), 1};
        // 48 is a multiple of both 16 and 8, so the types without padding accept it too. With
        // PKCS#7 it grows to 64 bytes, or to 56 for 3DES, within the 80 provided.
        std::vector<CodUint8> plain(48, 0x61);
        std::vector<CodUint8> enc(80);
        std::vector<CodUint8> back(80);
        CodUint32 encLen = 0;
        CodUint32 backLen = 0;
        ASSERT_EQ(encrEncrypt(&manager, algo, plain.data(), enc.data(), 48, &encLen), 0);
        // The arguments are not in the order of encrEncrypt: the output buffer comes before the
        // input, and the result length before the input length.
        ASSERT_EQ(encrDecrypt(&manager, algo, back.data(), enc.data(), &backLen, encLen), 0);
        EXPECT_EQ(backLen, 48u);
        EXPECT_EQ(memcmp(back.data(), plain.data(), 48), 0);
        encrDestroy(&manager);
    }
}

TEST_F(PcieEngineTest, Base64IsOpenSsls)
{
    const std::string s = "any bytes \x01\x02";
    CodUint8 ours[64];
    CodUint8 theirs[64];
    CodInt32 n = oxiEvpEncodeBlock(ours, u8(s), static_cast<CodInt32>(s.size()));
    ASSERT_EQ(n, oxiCryptoEvpEncodeBlock(theirs, u8(s), static_cast<CodInt32>(s.size())));
    EXPECT_EQ(memcmp(ours, theirs, static_cast<size_t>(n)), 0);
    CodUint8 back[64];
    // 12 bytes become 16 characters. 12 divides by 3, so no '=' is added; with one, OpenSSL's
    // block decoder would count the filler as data.
    EXPECT_EQ(oxiEvpDecodeBlock(back, ours, n), 12);
}

TEST_F(PcieEngineTest, Sm2SignaturesCrossBetweenBackEnds)
{
    Sm2Signed s;
    sm2SignAndCrossVerify(s);
    // A fatal failure inside the helper ends only the helper. Without this return the test would
    // go on with keys and a signature that were never filled in.
    if (HasFatalFailure()) {
        return;
    }
    // Reads the error that the helper's last check left behind, so no other engine call may come
    // between them.
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to pcie sm2 verify, error: signature not matched");
    expectOpenSslSm2SignatureVerifies(s);
    const char* pub = s.pub;
    const char* priv = s.priv;
    CodText& dataText = s.dataText;
    CodText& pubText = s.pubText;
    CodText& privText = s.privText;
    CodText& idText = s.idText;
    CodText& sigText = s.sigText;
    const std::string& sigCopy = s.sig;
    char sig[300];
    CodUint32 sigLen = sizeof(sig);

    // Each row spoils one key and keeps the other valid, so the message has a single cause: a
    // missing key, one digit too few (127 of 128), two too few (62 of 64), or full length with a
    // last character that is no hex digit.
    struct Bad {
        std::string privateKey;
        std::string publicKey;
        const char* message;
    } bads[] = {
        {priv, "", "failed to pcie sm2 sign, error: public key is missing"},
        {priv, std::string(pub, 127), "failed to parse public key, error: invalid hex format"},
        {priv, std::string(127, '1') + "G", "failed to parse public key, error: invalid hex format"},
        {std::string(priv, 62), pub, "failed to parse private key, error: invalid hex format"},
        {std::string(63, '0') + "x", pub, "failed to parse private key, error: invalid hex format"},
    };
    for (const Bad& b : bads) {
        CodText p = textOf(b.privateKey);
        CodText q = textOf(b.publicKey);
        // sigLen carries the room in and the length out, so it is set back before each call; a
        // leftover value could fail as too small a buffer and hide the key error.
        sigLen = sizeof(sig);
        EXPECT_EQ(oxiSm2SignDigest(&dataText, &p, &q, &idText, sig, &sigLen), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, b.message);
    }
    sigLen = sizeof(sig);
    EXPECT_EQ(oxiSm2SignDigest(&dataText, &privText, nullptr, &idText, sig, &sigLen), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to pcie sm2 sign, error: public key is missing");
    sigLen = 10;
    EXPECT_EQ(oxiSm2SignDigest(&dataText, &privText, &pubText, &idText, sig, &sigLen), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to pcie sm2 sign, error: signature buffer too small");

    // 126 digits are valid hex of even length, so the length alone is wrong here: 63 bytes instead
    // of 64.
    std::string shortPub(pub, 126);
    CodText shortPubText = textOf(shortPub);
    EXPECT_EQ(oxiSm2VerifyDigest(&dataText, &shortPubText, &sigText, &idText), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to parse public key, error: invalid hex format");
    // More than the 128-byte room, or no hex: refused before anything is copied.
    for (const std::string& bad : {std::string(258, 'A'), std::string(sigCopy).replace(4, 1, "Z")}) {
        // 258 digits stand for 129 bytes, one past the room. The other text keeps the length of a
        // valid signature and has one character replaced, so it fails on content alone.
        CodText badText = textOf(bad);
        EXPECT_EQ(oxiSm2VerifyDigest(&dataText, &pubText, &badText, &idText), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, "failed to pcie sm2 verify, error: invalid hex format");
    }
}

TEST_F(PcieEngineTest, Sm2CiphertextsCrossBetweenBackEnds)
{
    char pubHex[160];
    char privHex[80];
    ASSERT_EQ(oxiGenSm2Key(pubHex, privHex), 0);
    // Key generation writes hex text, but encryption and decryption take raw bytes: 64 for the
    // public point and 32 for the private key.
    std::string pub = OpensslCli::unhex(pubHex);
    std::string priv = OpensslCli::unhex(privHex);
    // SM2 derives its key stream in SM3 blocks of 32 bytes: 1 uses part of a block, 32 exactly
    // one, and 100 three blocks and 4 bytes of a fourth.
    for (size_t size : {1u, 32u, 100u}) {
        SCOPED_TRACE(size);
        std::vector<CodUint8> enc;
        expectSm2CiphertextsCross(pub, priv, size, &enc);
        // Another key cannot decipher it.
        std::vector<CodUint8> raw(size + 16);
        CodSize rawSize = raw.size();
        std::string wrong = priv;
        // Flips the lowest bit of the last byte, which gives a well-formed key next to the right
        // one. The SM3 check value inside an SM2 ciphertext then exposes the wrong result.
        wrong[31] ^= 1;
        EXPECT_EQ(oxiSm2Decrypt(u8(wrong), raw.data(), &rawSize, enc.data(), enc.size()), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, "failed to pcie sm2 decrypt, error: external decrypt failed");
    }
    // Serves as both point and plaintext. Two equal coordinates of 0x11 bytes do not satisfy the
    // curve equation, so the encryption has to refuse the point.
    std::string offCurve(64, '\x11');
    CodSize room = 200;
    CodUint8 out[200];
    EXPECT_EQ(oxiSm2Encrypt(u8(offCurve), u8(offCurve), 4, out, &room), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to pcie sm2 encrypt, error: external encrypt failed");
}

TEST_F(PcieEngineTest, UsbKeySignatureCheck)
{
    std::string message(10000, '\x42');
    UkeySignature signed_ = ukeySignature(cli_, message);
    OxiECCrefPublicKey key = signed_.key;
    OxiECCSignature sig = signed_.sig;
    CodUint32 len = static_cast<CodUint32>(message.size());
    EXPECT_EQ(oxiVerifyForUkeySign(&key, u8(message), len, &sig), 0);

    std::string other = message;
    other[5] ^= 1;
    EXPECT_EQ(oxiVerifyForUkeySign(&key, u8(other), len, &sig), -1);
    expectError(ERR_CMM_PCIE_ERROR, "pcie internal failed: sm2 verify error");
    OxiECCrefPublicKey noBits = key;
    // A bit length of zero counts as no key, although the coordinates are still filled in.
    noBits.bits = 0;
    EXPECT_EQ(oxiVerifyForUkeySign(&noBits, u8(message), len, &sig), -1);
    expectError(ERR_CMM_PCIE_ERROR, "pcie internal failed: sm2 verify need pub key");
    {
        // The arguments are those that verified above, so the session is the only thing that can
        // fail; the block's end lifts the failure again.
        ScopedEnv fail("ZOR_FAKE_SDF_FAIL", "SDF_OpenSession");
        EXPECT_EQ(oxiVerifyForUkeySign(&key, u8(message), len, &sig), -1);
        expectError(ERR_CMM_PCIE_ERROR, "pcie internal failed: open session error");
    }

    // Two digits for each byte of a 132-byte key and a terminator: 132 * 2 + 1 = 265.
    char text[265];
    oxiConvertHex(reinterpret_cast<const CodUint8*>(&key), text, sizeof(key));
    cli_.write("ukey.pub", std::string(text) + "trailing text is ignored");
    OxiECCrefPublicKey loaded;
    ASSERT_EQ(oxiLoadPublicKeyFile(cli_.path("ukey.pub").c_str(), &loaded), 0);
    EXPECT_EQ(memcmp(&loaded, &key, sizeof(key)), 0);
    cli_.write("short.pub", std::string(text, 200));
    EXPECT_EQ(oxiLoadPublicKeyFile(cli_.path("short.pub").c_str(), &loaded), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to read public key, error: not enough data in the file");
    std::string notHex(text);
    // The length stays complete, so the file passes the length check and fails on its content.
    notHex[100] = 'q';
    cli_.write("bad.pub", notHex);
    EXPECT_EQ(oxiLoadPublicKeyFile(cli_.path("bad.pub").c_str(), &loaded), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to read public key, error: invalid hex format");
}

TEST_F(PcieEngineTest, CardFailuresAreReported)
{
    char out[200];
    CodUint32 n = 0;
    CodUint8 bytes[48] = {};
    std::string textBytes(100, 'x');
    CodText t = textOf(textBytes);
    // These 11 bytes serve directly as an HMAC key, while the 100-byte text used as a key exceeds
    // the 64-byte block and is digested first. That is why a short digest is reported as a failed
    // final for k but as a failed init for t.
    std::string keyBytes = "a short key";
    CodText k = textOf(keyBytes);
    char pub[160];
    char priv[80];
    ASSERT_EQ(oxiGenSm2Key(pub, priv), 0);
    CodText pubText = textOf(pub);
    CodText privText = textOf(priv);
    CodUint32 sigLen = sizeof(out);
    // The keys, signature and ciphertexts are made while the card still works, so a later failure
    // can only come from the injected one.
    ASSERT_EQ(oxiSm2SignDigest(&t, &privText, &pubText, &t, out, &sigLen), 0);
    // Copied because many of the cases below overwrite out, and the verification cases still need
    // this signature.
    std::string sig(out, sigLen);
    CodText sigText = textOf(sig);
    std::string pubBytes = OpensslCli::unhex(pub);
    CodSize room = sizeof(out);
    // Cipher texts to decipher, and the encryption manager on a card cipher.
    const char* cardKey = "0123456789abcdef";
    CodUint8 sm4Enc[48];
    CodUint32 sm4Len = 0;
    ASSERT_EQ(oxiSM4CBCEncrypt(cardKey, bytes, 16, sm4Enc, &sm4Len), 0);
    CodUint8 aesEnc[32];
    CodUint32 aesLen = 0;
    ASSERT_EQ(oxiAesEncrypt(cardKey, bytes, 32, aesEnc, &aesLen), 0);
    CodUint8 sink[64];
    std::vector<CodUint8> managerKey(16, 0x42);
    CodUint8 iv[16] = {1, 2, 3};
    // The length is local, so each signing starts with the full room whatever an earlier one left
    // behind.
    auto sign = [&] {
        CodUint32 len = sizeof(out);
        return oxiSm2SignDigest(&t, &privText, &pubText, &t, out, &len);
    };
    // Uses the type without PKCS#7: there is no padding to check, so the wrong key for aesEnc
    // cannot itself cause an error and only the shortened card answer can.
    auto manager = [&](bool encrypt, const CodUint8* in, CodUint32 inLen) {
        EncryptManager m;
        CodUint8 text[64];
        CodUint32 textLen = 0;
        if (encrInit(&m) != 0) {
            return -1;
        }
        m.key = {managerKey.data(), iv, 128, 1};
        CodResult rc = encrypt ? encrEncrypt(&m, ENCRYPT_ALGO_AES_128_CBC, in, text, inLen, &textLen)
                               : encrDecrypt(&m, ENCRYPT_ALGO_AES_128_CBC, text, in, &textLen, inLen);
        encrDestroy(&m);
        return rc;
    };
    // fail names the card function that is to fail, and the suffix ":short" makes it report too
    // few bytes instead. op must answer -1 and leave exactly the given code and message. One card
    // function can appear with several messages, since each operation reports in its own words.
    struct Case {
        const char* fail;
        std::function<CodResult()> op;
        CodError code;
        const char* message;
    } cases[] = {
        {"SDF_HashInit", [&] { return oxiGenSm3Hash(&t, out); }, ERR_CMM_SECURITY_OPERATION,
         "failed to pcie sm3 hash, error: hash init failed"},
        {"SDF_HashUpdate", [&] { return oxiGenSm3Hash(&t, out); }, ERR_CMM_SECURITY_OPERATION,
         "failed to pcie sm3 hash, error: hash update failed"},
        {"SDF_HashFinal", [&] { return oxiGenSm3Hash(&t, out); }, ERR_CMM_SECURITY_OPERATION,
         "failed to pcie sm3 hash, error: hash final failed"},
        {"SDF_OpenSession", [&] { return oxiGenSm3Hash(&t, out); }, ERR_CMM_SECURITY_OPERATION,
         "failed to pcie sm3 hash, error: open session failed"},
        {"SDF_OpenSession", [&] { return oxiGenSm2Key(out, out + 150); }, ERR_CMM_SECURITY_OPERATION,
         "failed to pcie gen sm2 key, error: open session failed"},
        {"SDF_GenerateKeyPair_ECC", [&] { return oxiGenSm2Key(out, out + 150); }, ERR_CMM_SECURITY_OPERATION,
         "failed to pcie gen sm2 key, error: generate key pair failed"},
        {"SDF_OpenSession", [&] { return oxiGenSm3Hmac(&t, &k, out); }, ERR_CMM_SECURITY_OPERATION,
         "failed to pcie sm3 hmac, error: open session failed"},
        {"SDF_HashInit", [&] { return oxiGenSm3Hmac(&t, &k, out); }, ERR_CMM_SECURITY_OPERATION,
         "failed to pcie sm3 hmac, error: hmac init failed"},
        {"SDF_HashFinal", [&] { return oxiGenSm3Hmac(&t, &k, out); }, ERR_CMM_SECURITY_OPERATION,
         "failed to pcie sm3 hmac, error: hmac final failed"},
        {"SDF_ExternalSign_ECC", sign, ERR_CMM_SECURITY_OPERATION,
         "failed to pcie sm2 sign, error: external ecc sign failed"},
        {"SDF_OpenSession", sign, ERR_CMM_SECURITY_OPERATION, "failed to pcie sm2 sign, error: open session failed"},
        {"SDF_HashUpdate", [&] { return oxiSm2VerifyDigest(&t, &pubText, &sigText, &t); },
         ERR_CMM_SECURITY_OPERATION, "failed to pcie sm3 hash, error: hash update failed"},
        {"SDF_ExternalVerify_ECC", [&] { return oxiSm2VerifyDigest(&t, &pubText, &sigText, &t); },
         ERR_CMM_SECURITY_OPERATION, "failed to pcie sm2 verify, error: signature not matched"},
        {"SDF_OpenSession", [&] { return oxiSm2VerifyDigest(&t, &pubText, &sigText, &t); },
         ERR_CMM_SECURITY_OPERATION, "failed to pcie sm2 verify, error: open session failed"},
        {"SDF_ExternalEncrypt_ECC", [&] { return oxiSm2Encrypt(u8(pubBytes), bytes, 4, bytes, &room); },
         ERR_CMM_SECURITY_OPERATION, "failed to pcie sm2 encrypt, error: external encrypt failed"},
        {"SDF_OpenSession", [&] { return oxiSm2Encrypt(u8(pubBytes), bytes, 4, bytes, &room); },
         ERR_CMM_SECURITY_OPERATION, "failed to pcie sm2 encrypt, error: open session failed"},
        {"SDF_Encrypt", [&] { return oxiSM4CBCEncrypt("0123456789abcdef", bytes, 16, bytes, &n); },
         ERR_CMM_PCIE_ERROR, "pcie internal failed: sm4 encrypt error"},
        {"SDF_Decrypt", [&] { return oxiSM4CBCDecrypt("0123456789abcdef", bytes, 16, bytes, &n); },
         ERR_CMM_PCIE_ERROR, "pcie internal failed: sm4 decrypt error"},
        {"SDF_ImportKey", [&] { return oxiSM4CBCEncrypt("0123456789abcdef", bytes, 16, bytes, &n); },
         ERR_CMM_PCIE_ERROR, "pcie internal failed: import key error"},
        {"SDF_Encrypt", [&] { return oxiAesEncrypt("0123456789abcdef", bytes, 20, bytes, &n); }, ERR_CMM_PCIE_ERROR,
         "pcie internal failed: aes encrypt error"},
        {"SDF_GenerateRandom", [&] { return oxiAesGenKey(out); }, ERR_CMM_PCIE_ERROR,
         "pcie internal failed: generate random error"},
        {"SDF_GenerateRandom", [&] { return oxiGenRandom(bytes, 8); }, ERR_CMM_PCIE_ERROR,
         "pcie internal failed: generate random error"},
        {"SDF_HashFinal", [&] { return oxiSha256StrBySalt("a", "b", out); }, ERR_CMM_PCIE_ERROR,
         "pcie internal failed: hash final failed"},
        // A card that reports fewer bytes than the cipher or digest makes has failed: a cipher text
        // cut short could never be deciphered again, a digest cut short is not the digest.
        {"SDF_Encrypt:short", [&] { return oxiSM4CBCEncrypt(cardKey, bytes, 32, sink, &n); }, ERR_CMM_PCIE_ERROR,
         "pcie internal failed: sm4 encrypt error"},
        {"SDF_Encrypt:short", [&] { return oxiAesEncrypt(cardKey, bytes, 20, sink, &n); }, ERR_CMM_PCIE_ERROR,
         "pcie internal failed: aes encrypt error"},
        {"SDF_Encrypt:short", [&] { return manager(true, bytes, 32); }, ERR_CMM_DATA_ENCRYPTION,
         "failed to encryption error: encrypt"},
        {"SDF_Decrypt:short", [&] { return oxiSM4CBCDecrypt(cardKey, sm4Enc, sm4Len, sink, &n); },
         ERR_CMM_PCIE_ERROR, "pcie internal failed: sm4 decrypt error"},
        {"SDF_Decrypt:short", [&] { return oxiAesDecrypt(cardKey, aesEnc, aesLen, sink, &n); }, ERR_CMM_PCIE_ERROR,
         "pcie internal failed: aes decrypt error"},
        {"SDF_Decrypt:short", [&] { return manager(false, aesEnc, aesLen); }, ERR_CMM_DATA_ENCRYPTION,
         "failed to encryption error: decrypt"},
        {"SDF_HashFinal:short", [&] { return oxiGenSm3Hash(&t, out); }, ERR_CMM_SECURITY_OPERATION,
         "failed to pcie sm3 hash, error: hash final failed"},
        {"SDF_HashFinal:short", [&] { return oxiSha256StrBySalt("a", "b", out); }, ERR_CMM_PCIE_ERROR,
         "pcie internal failed: hash final failed"},
        {"SDF_HashFinal:short", [&] { return oxiSha1(bytes, 32, bytes); }, ERR_CMM_PCIE_ERROR,
         "pcie internal failed: hash final failed"},
        {"SDF_HashFinal:short", [&] { return oxiGenSm3Hmac(&t, &k, out); }, ERR_CMM_SECURITY_OPERATION,
         "failed to pcie sm3 hmac, error: hmac final failed"},
        {"SDF_HashFinal:short", [&] { return oxiGenSm3Hmac(&t, &t, out); }, ERR_CMM_SECURITY_OPERATION,
         "failed to pcie sm3 hmac, error: hmac init failed"},
        {"SDF_HashFinal:short", sign, ERR_CMM_SECURITY_OPERATION, "failed to pcie sm3 hash, error: hash final failed"},
        {"SDF_HashFinal:short",
         [&] {
             OxiMd5Ctx ctx;
             // The MD5 calls answer 1 for success, so the result is turned into the 0 or -1 that
             // the loop expects.
             return oxiMd5Init(&ctx) == 1 && oxiMd5Update(&ctx, "abc", 3) == 1 && oxiMd5Final(bytes, &ctx) == 1 ? 0
                                                                                                              : -1;
         },
         ERR_CMM_MD5_FAILED, "failed to calculate md5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The library is already loaded, so the variable works only because it is read at the time
        // of the card call. It is lifted at the end of each round.
        ScopedEnv fail("ZOR_FAKE_SDF_FAIL", c.fail);
        EXPECT_EQ(c.op(), -1);
        expectError(c.code, c.message);
        // Checked in each round, so a leaked session is reported with the case that caused it and
        // not at the end of the test.
        EXPECT_EQ(openSessions(), 0);
    }
    // MD5 holds one session from init to final and closes it on any failure.
    OxiMd5Ctx ctx;
    {
        ScopedEnv fail("ZOR_FAKE_SDF_FAIL", "SDF_HashInit");
        EXPECT_EQ(oxiMd5Init(&ctx), 0);
        expectError(ERR_CMM_MD5_FAILED, "failed to calculate md5");
        EXPECT_EQ(openSessions(), 0);
    }
    ASSERT_EQ(oxiMd5Init(&ctx), 1);
    EXPECT_EQ(openSessions(), 1);
    {
        ScopedEnv fail("ZOR_FAKE_SDF_FAIL", "SDF_HashUpdate");
        // The failed update has already given the session back, so the context needs a new init
        // before it can be used again, as below.
        EXPECT_EQ(oxiMd5Update(&ctx, "abc", 3), 0);
        expectError(ERR_CMM_MD5_FAILED, "failed to calculate md5");
        EXPECT_EQ(openSessions(), 0);
    }
    ASSERT_EQ(oxiMd5Init(&ctx), 1);
    {
        ScopedEnv fail("ZOR_FAKE_SDF_FAIL", "SDF_HashFinal");
        EXPECT_EQ(oxiMd5Final(bytes, &ctx), 0);
        expectError(ERR_CMM_MD5_FAILED, "failed to calculate md5");
        EXPECT_EQ(openSessions(), 0);
    }
    // An HMAC context freed before its final gives its session back.
    OXI_HMAC_CTX h = nullptr;
    ASSERT_EQ(oxiSm3HmacCtxNew(&h), 0);
    // This init answers 0 for success, unlike the MD5 one, and opens the session that the free
    // below must return, since no final follows.
    ASSERT_EQ(oxiSm3HmacInitEx(h, bytes, 16), 0);
    EXPECT_EQ(openSessions(), 1);
    oxiSm3HmacCtxFree(h);
    EXPECT_EQ(openSessions(), 0);
}

TEST_F(PcieEngineTest, ThreadsShareNoCardState)
{
    // Every operation on a session of its own: threads in parallel get what one thread gets.
    std::string text(20000, 't');
    // At this length every digest takes several card updates, which lets the threads interleave in
    // the middle of a digest.
    CodText t = textOf(text);
    char expected[80];
    // The reference comes from OpenSSL, before a thread starts, and is only read afterwards.
    ASSERT_EQ(oxiCryptoGenSm3Hash(&t, expected), 0);
    // Each thread's own encryption manager, on a type that OpenSSL does for the card and on one
    // the card does itself, as server threads encipher pages side by side.
    std::vector<CodUint8> managerKey(16, 0x42);
    CodUint8 iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    std::vector<CodUint8> page(64, 0x61);
    std::vector<CodUint8> expectedPage[2];
    const CodUint8 algos[2] = {ENCRYPT_ALGO_AES_128, ENCRYPT_ALGO_SM4_CBC};
    // Shared by the threads, but it only reads the page, key and IV; the manager and the output
    // belong to each call.
    auto encipherPage = [&](CodUint8 algo, std::vector<CodUint8>* out) {
        EncryptManager manager;
        // Leaves 16 bytes beyond the 64-byte page for the most that PKCS#7 can add.
        out->assign(page.size() + 16, 0);
        CodUint32 len = 0;
        bool ok = encrInit(&manager) == 0;
        manager.key = {managerKey.data(), iv, 128, 1};
        ok = ok && encrEncrypt(&manager, algo, page.data(), out->data(), 64, &len) == 0;
        encrDestroy(&manager);
        // Cut to the real length, so comparing two vectors checks the length as well as the bytes.
        out->resize(len);
        return ok;
    };
    for (int a = 0; a < 2; a++) {
        // Made by one thread before the others start, as the sequential answer that the parallel
        // ones must equal.
        ASSERT_TRUE(encipherPage(algos[a], &expectedPage[a]));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) {
        // The thread number is captured by value because the loop goes on changing i; everything
        // else is a reference and stays valid because the threads are joined before it goes out of
        // scope.
        threads.emplace_back([&, i] {
            const char* key = "0123456789abcdef";
            // Filled with the thread's own number, so data that slips from one session into
            // another shows. Padding makes the 100 bytes 112, within the 128 of the buffers.
            std::vector<CodUint8> plain(100, static_cast<CodUint8>(i));
            for (int round = 0; round < 50; round++) {
                char digest[80];
                CodUint8 enc[128];
                CodUint8 back[128];
                CodUint32 n = 0;
                CodUint32 m = 0;
                std::vector<CodUint8> enciphered;
                // Evaluation stops at the first failure, so n and m are used only after the call
                // that set them succeeded. The rounds alternate between the two page ciphers.
                if (oxiGenSm3Hash(&t, digest) != 0 || strcmp(digest, expected) != 0 ||
                    oxiSM4CBCEncrypt(key, plain.data(), 100, enc, &n) != 0 ||
                    oxiSM4CBCDecrypt(key, enc, n, back, &m) != 0 || m != 100 ||
                    memcmp(back, plain.data(), 100) != 0 || !encipherPage(algos[round % 2], &enciphered) ||
                    enciphered != expectedPage[round % 2]) {
                    wrong++;
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

using PcieUnloadedTest = ExtLibTest;

TEST_F(PcieUnloadedTest, WithoutTheCardTheEngineFailsClosed)
{
    for (const char* variant : {"", "pcie_missing"}) {
        SCOPED_TRACE(variant);
        FakeHome home;
        if (*variant != '\0') {
            home.install(variant, "libdeviceapi.so");
        }
        ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
        // A failed switch to the card must leave the working OpenSSL table untouched, byte for
        // byte, so the process keeps an engine.
        SecurityCallBackSet before = gSecurityCbSet;
        EXPECT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_PCIE), -1);
        expectError(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library pcie");
        EXPECT_EQ(memcmp(&before, &gSecurityCbSet, sizeof(before)), 0);
        // At this level a missing card is no error: the answer is 0 and the error stack stays
        // empty. Callers have to ask oxiPcieIsLoaded; only the engine start turns the absence into
        // -1.
        EXPECT_EQ(oxiLibPcieInit(), 0);
        EXPECT_FALSE(oxiPcieIsLoaded());
        EXPECT_EQ(codGetErrorStackDepth(), 0u);
        EXPECT_EQ(gExtLibDef[EXT_LIB_PCIE].handle, nullptr);
        oxiEncryptEngineClose();
    }
    // A device that does not open counts as no card.
    FakeHome home;
    home.install("sdf", "libdeviceapi.so");
    ScopedEnv fail("ZOR_FAKE_SDF_FAIL", "SDF_OpenDevice");
    EXPECT_EQ(oxiLibPcieInit(), 0);
    EXPECT_FALSE(oxiPcieIsLoaded());
    // The library itself was found, so a device that fails to open must also lead to its
    // unloading.
    EXPECT_EQ(gExtLibDef[EXT_LIB_PCIE].handle, nullptr);
    // With no card loaded the call answers -1 instead of going through an empty function pointer.
    EXPECT_EQ(oxiPcieOpenSession(nullptr, nullptr), -1);
}

}  // namespace
