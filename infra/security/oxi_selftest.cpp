/*
 * oxi_selftest.cpp
 *    The engine's self test, key derivation by HMAC-SM3, and the digest and SM2 signature of a
 *    set of files; all through the engine's wrappers, so they run on any back end.
 */
#include "security/oxi_selftest.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "io/oxi_file.h"
#include "security/oxi_encrypt.h"
#include "security/oxi_engine.h"
#include "security/oxi_hex.h"
#include "security/oxi_selftest_internal.h"

namespace {

using namespace oxi_selftest;

// The round count goes into each derived key, so another value gives other keys and data encrypted
// under the old ones no longer decrypts.
constexpr int kShuffleRounds = 50;
constexpr CodUint32 kRandomBytes = 512;
// A 32-byte MAC written as two hexadecimal characters per byte; buffers for it add one for the
// NUL.
constexpr CodUint32 kDigestHex = 64;

// Returns -1 itself so that a caller can record the error and leave in one return statement.
CodResult opFailed(const char* label, const char* detail)
{
    COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", label, detail);
    return -1;
}

CodResult testFailed(const char* detail)
{
    COD_RAISE(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: %s", detail);
    return -1;
}

// The file-signing key: the setting when it is given, else the built-in key.
const std::string& fileSignKeyText()
{
    // Filled once under call_once and never changed after, so a later change of the variable has
    // no effect and pointers into the string stay valid for the CodText values made from it.
    static std::string key;
    static std::once_flag once;
    std::call_once(once, [] {
        const char* set = getenv(OXI_FILE_SIGN_KEY_ENV);
        // A variable that is set but empty counts as not set. The text is copied, so nothing keeps
        // pointing into the environment.
        key = set != nullptr && *set != '\0' ? set : kBuiltInFileSignKey;
    });
    return key;
}

// Lends the key text without copying it: key->str points into the static string, so the receiver
// must neither write to it nor free it. The length is checked on each use, not when the variable
// is read: 64 bytes pass, 65 fail under the caller's label.
CodResult fileSignKey(const char* label, CodText* key)
{
    const std::string& text = fileSignKeyText();
    if (text.size() > OXI_FILE_SIGN_KEY_MAX) {
        return opFailed(label, "invalid file signing key");
    }
    *key = CodText{const_cast<CodChar*>(text.data()), static_cast<CodUint32>(text.size()), 0};
    return 0;
}

// An HMAC-SM3 context under the file-signing key, freed with its holder.
class Hmac {
public:
    Hmac() = default;
    // Copying is ruled out because both holders would free the same context.
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;
    ~Hmac()
    {
        if (ctx_ != nullptr) {
            oxiSm3HmacCtxFree(ctx_);
        }
    }
    // Call it once per object, before update and finishHex, which use ctx_ unchecked. The key is
    // fetched first, so a bad key creates no context.
    CodResult start(const char* label)
    {
        CodText key;
        if (fileSignKey(label, &key) != 0 || oxiSm3HmacCtxNew(&ctx_) != 0) {
            // Cleared so that the destructor does not free a context that was never made. When the
            // init below fails instead, ctx_ stays set and the destructor frees it.
            ctx_ = nullptr;
            return -1;
        }
        return oxiSm3HmacInitEx(ctx_, reinterpret_cast<const CodUint8*>(key.str), key.len);
    }
    CodResult update(const void* data, CodUint32 len)
    {
        return oxiSm3HmacUpdate(ctx_, static_cast<const CodUint8*>(data), len);
    }
    // Ends the MAC and writes it as text; out needs 65 bytes, 64 characters and the NUL.
    CodResult finishHex(CodChar* out)
    {
        CodUint8 mac[32];
        CodUint32 len = 0;
        if (oxiSm3HmacFinal(ctx_, mac, &len) != 0) {
            return -1;
        }
        oxiConvertHex(mac, out, sizeof(mac));
        return 0;
    }

private:
    OXI_HMAC_CTX ctx_ = nullptr;
};

// The common body of encryption and decryption: derives the key text from key, lends it to a
// manager on the stack, runs the cipher and cleans up. The cipher gets the hexadecimal text itself
// as its key, not the bytes that text stands for, and stored data depends on that.
CodResult shuffleAes(bool encrypt, const CodUint8* in, CodUint32 inLen, const CodChar* key, CodUint8* out,
                     CodUint32* outLen)
{
    CodChar derived[kDigestHex + 1];
    if (oxiShuffleEncryptKey(key, derived) != 0) {
        return -1;
    }
    EncryptManager manager = {};
    if (encrInit(&manager) != 0) {
        explicit_bzero(derived, sizeof(derived));
        return -1;
    }
    CodUint8 iv[16];
    memcpy(iv, kShuffleIv, sizeof(iv));
    // The manager holds pointers to derived and iv, so both must live until encrDestroy.
    manager.key = EncrKey{reinterpret_cast<CodUint8*>(derived), iv, 128, 0};
    // The wrappers order their arguments differently: encrEncrypt takes input before output,
    // encrDecrypt output before input, and the lengths follow the same order.
    CodResult rc = encrypt ? encrEncrypt(&manager, ENCRYPT_ALGO_AES_128, in, out, inLen, outLen)
                           : encrDecrypt(&manager, ENCRYPT_ALGO_AES_128, out, in, outLen, inLen);
    // The result is kept in rc so that the manager is released and the key text wiped after a
    // failed cipher call too.
    encrDestroy(&manager);
    explicit_bzero(derived, sizeof(derived));
    return rc;
}

// The random test: never fails on the bit balance, only when no random bytes come.
bool randomTest()
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SELF TEST] Testing random");
    CodUint8 bytes[kRandomBytes];
    if (oxiGenRandom(bytes, sizeof(bytes)) != 0) {
        return false;
    }
    // 512 bytes are 4096 bits, so an even split would log counts of 2048 and frequencies of 0.50.
    CodInt32 zeros = 0;
    CodInt32 ones = 0;
    CodFloat zeroFrequency = 0;
    CodFloat oneFrequency = 0;
    oxiGetRandomFrequency(bytes, sizeof(bytes), &zeros, &zeroFrequency, &ones, &oneFrequency);
    // With four-digit counts the text is 63 characters and a NUL, so it fits. A larger
    // kRandomBytes may need more room, as a truncated text fails the test.
    char result[68];
    int n = snprintf(result, sizeof(result), "0 Count: %d,  Frequency: %.2f 1 Count: %d,  Frequency: %.2f", zeros,
                     static_cast<double>(zeroFrequency), ones, static_cast<double>(oneFrequency));
    if (n < 0 || static_cast<size_t>(n) >= sizeof(result)) {
        return false;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SELF TEST] Testing random, result: %s", result);
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SELF TEST] Testing random %s", "OK");
    return true;
}

// A round trip, not a known answer: SM2 encryption draws a random number, so the ciphertext
// differs from run to run. The two test keys must therefore stay a matching pair.
bool sm2Test()
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SELF TEST] Testing SM2 encryption");
    CodUint8 pub[64];
    CodUint8 priv[32];
    // Lengths are given in hexadecimal characters without the NUL: 128 of them fill the 64 bytes
    // of pub, 64 fill the 32 bytes of priv.
    oxiConvertBin(kTestSm2Public, pub, sizeof(kTestSm2Public) - 1);
    oxiConvertBin(kTestSm2Private, priv, sizeof(kTestSm2Private) - 1);
    CodUint8 enc[256];
    CodSize encSize = sizeof(enc);
    CodUint8 plain[16] = {};
    CodSize plainSize = sizeof(plain);
    // Each step runs only if the one before succeeded, so plain is compared only after a
    // decryption that returned exactly 2 bytes.
    bool ok = oxiSm2Encrypt(pub, reinterpret_cast<const CodUint8*>(kTestPlain), 2, enc, &encSize) == 0 &&
              oxiSm2Decrypt(priv, plain, &plainSize, enc, encSize) == 0 && plainSize == 2 &&
              strncasecmp(reinterpret_cast<char*>(plain), kTestPlain, 2) == 0;
    // Wiped before the result is looked at, which covers both ways out.
    explicit_bzero(priv, sizeof(priv));
    if (!ok) {
        testFailed("sm2 encrypt test failed");
        return false;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SELF TEST] Testing SM2 %s", "OK");
    return true;
}

// A known-answer test: a hash cannot be undone, so the digest is compared with a stored one. Text,
// salt and expected digest must be changed together; the comparison ignores the case of the
// hexadecimal digits.
bool sm3Test()
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SELF TEST] Testing SM3");
    CodChar digest[kDigestHex + 1] = {};
    bool ok = oxiSm3StrBySalt(kTestSm3Text, kTestSm3Salt, digest) == 0 && strcasecmp(digest, kTestSm3Digest) == 0;
    if (!ok) {
        testFailed("sm3 encrypt test failed");
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SELF TEST] Testing SM3 %s", ok ? "OK" : "Error");
    return ok;
}

bool sm4Test()
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SELF TEST] Testing SM4");
    CodUint8 key[16];
    CodUint8 iv[16];
    oxiConvertBin(kTestSm4Key, key, sizeof(kTestSm4Key) - 1);
    memcpy(iv, key, sizeof(iv));
    EncryptManager manager = {};
    bool ok = encrInit(&manager) == 0;
    if (ok) {
        manager.key = EncrKey{key, iv, 128, 0};
        // CBC works on 16-byte blocks, so the 2-byte text grows when encrypted. The check of
        // plainLen against 2 shows that decryption took the padding off again.
        CodUint8 enc[32];
        CodUint8 plain[32] = {};
        CodUint32 encLen = 0;
        CodUint32 plainLen = 0;
        ok = encrEncrypt(&manager, ENCRYPT_ALGO_SM4_CBC, reinterpret_cast<const CodUint8*>(kTestPlain), enc, 2,
                         &encLen) == 0 &&
             encrDecrypt(&manager, ENCRYPT_ALGO_SM4_CBC, plain, enc, &plainLen, encLen) == 0 && plainLen == 2 &&
             strncasecmp(reinterpret_cast<char*>(plain), kTestPlain, 2) == 0;
        // Reached only when encrInit succeeded; a manager that failed to start is not destroyed.
        encrDestroy(&manager);
    }
    if (!ok) {
        testFailed("sm4 encrypt test failed");
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SELF TEST] Testing SM4 %s", ok ? "OK" : "Error");
    return ok;
}

// The digest text of the files and the signer id, after the checks common to signing and
// verifying: the engine loaded ("<label> digest") and the key text not too long.
struct FilesDigest {
    CodChar hex[kDigestHex + 1];
    // Points into hex of this same object, so a copied FilesDigest would still refer to the
    // original's buffer. Fill it in place and use it there.
    CodText data;
    // Borrows the static file-signing key text and owns nothing.
    CodText id;
};

// Does the work common to both directions, with label and badKey supplying the words of the error.
// The cheap checks come first, so a missing engine or an overlong key is reported before a file is
// opened.
CodResult filesDigest(const char* label, const CodText* key, CodUint32 keyMax, const char* badKey,
                      ObjectArray* files, CodUint8* workBuf, CodUint32 bufSize, FilesDigest* out)
{
    if (!oxiEngineIsLoaded()) {
        std::string step = std::string(label) + " digest";
        return opFailed(step.c_str(), "security engine not loaded");
    }
    // Only the upper limit is checked here, 64 characters for a private key and 128 for a public
    // one; a shorter key goes on to the engine.
    if (key == nullptr || key->len > keyMax) {
        return opFailed(label, badKey);
    }
    CodUint32 len = 0;
    if (oxiCalcFilesHmac(files, workBuf, bufSize, out->hex, &len) != 0 || fileSignKey(label, &out->id) != 0) {
        return -1;
    }
    // What gets signed is the 64-character text of the digest, not its 32 raw bytes, so the case
    // of the letters matters too.
    out->data = CodText{out->hex, len, 0};
    return 0;
}

}  // namespace

CodResult oxiSecurityLoadPostCheck(void)
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SELT TEST] Self test Begin");
    bool ok = randomTest() && sm2Test() && sm3Test() && sm4Test();
    // Logged for either outcome; an error raised by the failing test is left for the caller to
    // read.
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SELT TEST] Self test end, Test result: %s", ok ? "OK" : "Error");
    return ok ? 0 : -1;
}

// Counts the ones and takes the zeros as the rest: the bytes FF 01 hold 9 ones and 7 zeros of 16
// bits, frequencies 0.5625 and 0.4375. With len 0 all four results are 0, which avoids a division
// by zero.
void oxiGetRandomFrequency(const CodUint8* bytes, CodUint32 len, CodInt32* zeroCount, CodFloat* zeroFrequency,
                           CodInt32* oneCount, CodFloat* oneFrequency)
{
    CodInt32 ones = 0;
    for (CodUint32 i = 0; i < len; i++) {
        ones += __builtin_popcount(bytes[i]);
    }
    // The bit count must fit a CodInt32, so len has to stay below 2^28 bytes.
    CodInt32 total = static_cast<CodInt32>(len * 8);
    *oneCount = ones;
    *zeroCount = total - ones;
    *oneFrequency = total > 0 ? static_cast<CodFloat>(ones) / static_cast<CodFloat>(total) : 0;
    *zeroFrequency = total > 0 ? static_cast<CodFloat>(total - ones) / static_cast<CodFloat>(total) : 0;
}

// One HMAC over the text repeated, not 50 nested ones: "ab" is authenticated as a 100-byte
// message. source must be a NUL-terminated text and result must hold 65 bytes.
CodResult oxiShuffleEncryptKey(const CodChar* source, CodChar* result)
{
    if (!oxiEngineIsLoaded()) {
        return opFailed("sm3 hash", "security engine not loaded");
    }
    Hmac hmac;
    if (hmac.start("sm3 hash") != 0) {
        return -1;
    }
    CodUint32 len = static_cast<CodUint32>(strlen(source));
    for (int i = 0; i < kShuffleRounds; i++) {
        if (hmac.update(source, len) != 0) {
            return -1;
        }
    }
    return hmac.finishHex(result);
}

CodResult oxiEncryptAes128WithShuffleKey(const CodUint8* plain, CodUint32 plainLen, const CodChar* key, CodUint8* out,
                                         CodUint32* outLen)
{
    return shuffleAes(true, plain, plainLen, key, out, outLen);
}

CodResult oxiDecryptAes128WithShuffleKey(const CodUint8* cipher, CodUint32 cipherLen, const CodChar* key,
                                         CodUint8* plain, CodUint32* plainLen)
{
    return shuffleAes(false, cipher, cipherLen, key, plain, plainLen);
}

CodResult oxiCalcFilesHmac(ObjectArray* files, CodUint8* workBuf, CodUint32 bufSize, CodChar* result,
                           CodUint32* resultLen)
{
    // With an empty buffer each read would ask for 0 bytes and the loop below would never advance.
    if (bufSize == 0) {
        return opFailed("files update content", "invalid work buffer");
    }
    Hmac hmac;
    if (hmac.start("files update content") != 0) {
        return -1;
    }
    // Only contents enter the MAC, not paths: renaming a file keeps the digest, while another
    // order of files with different contents changes it. An empty file adds nothing.
    for (CodUint32 i = 0; i < files->count; i++) {
        const auto* path = static_cast<const CodChar*>(objArrayGet(files, i));
        CodInt32 handle = -1;
        if (openFile(path, O_RDONLY, &handle) != 0) {
            return -1;
        }
        // A size that cannot be taken is a failure with its reason, not a bare -1.
        CodInt64 size = 0;
        // Seeking to the end yields the size. No seek back is needed, since readFile is given its
        // offset.
        CodResult rc = seekFile2(handle, 0, SEEK_END, &size);
        for (CodInt64 offset = 0; rc == 0 && offset < size;) {
            // The last piece is cut to what is left: a 10-byte file with a 4-byte buffer is read
            // as 4, 4 and 2.
            CodUint32 want = size - offset < bufSize ? static_cast<CodUint32>(size - offset) : bufSize;
            CodUint32 got = 0;
            if (readFile(handle, offset, reinterpret_cast<CodChar*>(workBuf), want, &got) != 0) {
                rc = -1;
            } else if (got < want) {
                // Fewer bytes than asked for means that the file shrank after its size was taken.
                // Bytes appended after that moment are not read.
                rc = opFailed("files update content", "read file error");
            } else {
                rc = hmac.update(workBuf, got);
                offset += got;
            }
        }
        // Closed before rc is examined, so a failed read does not leak the handle.
        closeFile(handle);
        if (rc != 0) {
            return -1;
        }
    }
    if (hmac.finishHex(result) != 0) {
        return -1;
    }
    *resultLen = kDigestHex;
    return 0;
}

// The file-signing key serves as signer id besides keying the digest, so the verifying side needs
// the same key setting and the same order of files.
CodResult oxiSignFilesSm2(ObjectArray* files, CodUint8* workBuf, CodUint32 bufSize, const CodText* privateKey,
                          CodChar* signature, CodUint32* sigLen)
{
    FilesDigest d;
    if (filesDigest("sign files", privateKey, 64, "invalid private key", files, workBuf, bufSize, &d) != 0) {
        return -1;
    }
    return oxiSm2SignDigest(&d.data, privateKey, nullptr, &d.id, signature, sigLen);
}

// Recomputes the digest from the files as they are now, then has the engine check the signature
// against it.
CodResult oxiVerifyFilesSm2(ObjectArray* files, CodUint8* workBuf, CodUint32 bufSize, const CodText* pubKey,
                            const CodText* signature)
{
    FilesDigest d;
    if (filesDigest("verify files", pubKey, 128, "invalid public key", files, workBuf, bufSize, &d) != 0) {
        return -1;
    }
    return oxiSm2VerifyDigest(&d.data, pubKey, signature, &d.id);
}
