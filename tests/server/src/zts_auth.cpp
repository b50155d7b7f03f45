/*
 * zts_auth.cpp
 *    Users file, challenges and answer checks of the substitute server, on OpenSSL 3.
 */
#include "zts_auth.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <strings.h>

#include <fstream>
#include <sstream>

namespace zts {
namespace {

// The SHA-1 scheme's fixed challenge salt, mixed into its salted answer as well.
constexpr char kSha1Scramble[] = "k7!Wq&z2#Lm9^pR4*Tv8";
// The two fixed texts of the USB-key signed block, shared with the client.
constexpr char kUkeySid[] = "ZORDB LOGIN";
constexpr char kUkeyServerId[] = "ZORDB SERVER";
// The system's fixed IV of the CBC exchanges.
constexpr char kIv[] = "7777777777777777";

// Returns the digest as raw bytes, or an empty string when OpenSSL does not offer the algorithm or
// the hashing fails. A caller has to tell the two apart by length, as verifyUkeySignature does
// with its test for 32 bytes.
std::string rawDigest(const char* algorithm, std::string_view data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_MD* type = EVP_MD_fetch(nullptr, algorithm, nullptr);
    if (type == nullptr) {
        return {};
    }
    int ok = EVP_Digest(data.data(), data.size(), md, &n, type, nullptr);
    EVP_MD_free(type);
    return ok == 1 ? std::string(reinterpret_cast<char*>(md), n) : std::string();
}

// Cuts or zero-fills the key to the 16 bytes that AES-128 and SM4 take. The characters are used as
// they stand, not decoded from hex: a 64-character digest gives its first 16 characters.
std::string key16(std::string_view key)
{
    std::string k(key.substr(0, 16));
    k.resize(16, '\0');
    return k;
}

// Runs one whole CBC operation with the fixed IV. With pad false the input must be a multiple of
// 16 bytes, or the final step fails. A null cipher returns false before out is touched; a later
// failure leaves out empty.
bool runCipher(const EVP_CIPHER* cipher, bool encrypt, bool pad, std::string_view key, std::string_view in,
               std::string& out)
{
    if (cipher == nullptr) {
        return false;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string k = key16(key);
    // Padding adds at most one block of 16 bytes, so 32 spare bytes are enough for both the update
    // and the final step.
    out.assign(in.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    bool ok = ctx != nullptr &&
              EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(k.data()),
                                reinterpret_cast<const unsigned char*>(kIv), encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                               reinterpret_cast<const unsigned char*>(in.data()), int(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? size_t(n1 + n2) : 0);
    return ok;
}

// Turns each pair of digits into one byte; an odd last digit is dropped, so "4A6" gives the single
// byte 0x4A.
std::string fromHex(std::string_view hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The entry of the stored text that starts with tag ("S:", "G:", "H:"), or empty.
std::string_view entry(std::string_view stored, std::string_view tag)
{
    // Walks the entries between semicolons. The result still carries its two-character tag and
    // points into stored, so it must not outlive that string.
    size_t start = 0;
    while (start <= stored.size()) {
        size_t end = stored.find(';', start);
        std::string_view e = stored.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (e.substr(0, 2) == tag) {
            return e;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

// Accepts the two-character tag plus exactly the given number of digits. Lower case is refused
// because digests are compared as text with the upper case output of hexDigest.
bool hexEntry(std::string_view e, size_t digits)
{
    if (e.size() != 2 + digits) {
        return false;
    }
    for (char c : e.substr(2)) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// The digest and salt of the user's stored text for its scheme; false when the text lacks them.
bool storedParts(const User& u, std::string& digest, std::string& salt)
{
    switch (u.scheme) {
    case Scheme::Plain:
        digest = u.stored;
        salt.clear();
        return true;
    case Scheme::Sha256:
    case Scheme::Sm3: {
        std::string_view e = entry(u.stored, u.scheme == Scheme::Sha256 ? "S:" : "G:");
        // 84 digits are a 64-digit digest and a 20-digit salt. With the tag in front, the digest
        // starts at 2 and the salt at 66. The salt stays hex text, since it is those 20 characters
        // that get hashed, the same form setPassword writes.
        if (!hexEntry(e, 84)) {
            return false;
        }
        digest = std::string(e.substr(2, 64));
        salt = std::string(e.substr(66, 20));
        return true;
    }
    case Scheme::Sha1: {
        std::string_view e = entry(u.stored, "H:");
        if (!hexEntry(e, 40)) {
            return false;
        }
        digest = fromHex(e.substr(2));  // SHA-1(SHA-1(password))
        salt = std::string(kSha1Scramble, 20);
        return true;
    }
    }
    return false;
}

// Hashes the salt with the double hash h2, then XORs the result with the fixed scramble. Both
// makeChallenge and saltedDigest go through here, so the two sides of the scheme give the same
// bytes for the same password.
std::string sha1Answer(std::string_view salt, std::string_view h2)
{
    std::string r = rawDigest("SHA1", std::string(salt) + std::string(h2));
    for (size_t i = 0; i < r.size(); i++) {
        r[i] = char(r[i] ^ kSha1Scramble[i % 20]);
    }
    return r;
}

bool verifyPassword(const User& u, std::string_view password)
{
    std::string digest, salt;
    if (!storedParts(u, digest, salt)) {
        return false;
    }
    // For this scheme the stored value is the bare double hash in raw bytes. saltedDigest would
    // return the salted and XORed answer instead, which never has the stored form, so the double
    // hash is computed directly.
    if (u.scheme == Scheme::Sha1) {
        return rawDigest("SHA1", rawDigest("SHA1", password)) == digest;
    }
    return saltedDigest(u.scheme, password, salt) == digest;
}

}  // namespace

std::string hexDigest(const char* algorithm, std::string_view data)
{
    std::string raw = rawDigest(algorithm, data);
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : raw) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// AES-128-CBC with zero bytes as filling instead of a padding scheme. Decryption therefore ends
// the text at its first zero byte, and text that contains one does not survive the round trip.
bool aesCbcZero(bool encrypt, std::string_view key, std::string_view in, std::string& out)
{
    std::string data(in);
    if (encrypt) {
        // Rounds up to whole blocks: 17 bytes become 32, while 16 stay 16 and an empty input stays
        // empty.
        data.resize((data.size() + 15) / 16 * 16, '\0');
    } else if (data.size() % 16 != 0) {
        return false;
    }
    if (!runCipher(EVP_aes_128_cbc(), encrypt, false, key, data, out)) {
        return false;
    }
    if (!encrypt) {
        // Text that fills its last block has no zero byte to find and is kept whole.
        out.resize(out.find('\0') == std::string::npos ? out.size() : out.find('\0'));
    }
    return true;
}

// PKCS#7 always adds padding, so 32 bytes of input give 48 of output. If the cipher cannot be
// fetched, runCipher refuses the null pointer, and freeing null does nothing.
bool sm4CbcPkcs7(bool encrypt, std::string_view key, std::string_view in, std::string& out)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
    bool ok = runCipher(cipher, encrypt, true, key, in, out);
    EVP_CIPHER_free(cipher);
    return ok;
}

std::string randomHex(size_t chars)
{
    // An odd count is rounded up and cut at the end: 5 characters take 3 random bytes, giving 6
    // digits, of which 5 are kept. The result is empty if the random generator fails.
    std::string raw((chars + 1) / 2, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(raw.size())) != 1) {
        return {};
    }
    std::string hex;
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char c : raw) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    hex.resize(chars);
    return hex;
}

bool createdUser(const std::string& name, const std::string& verifier, User& out)
{
    // rfind with position 0 is a prefix test. Only the tag is looked at here; the digits are
    // checked by storedParts at login, and a malformed verifier then gets the same challenge as an
    // unknown user.
    if (verifier.rfind("H:", 0) != 0 && verifier.rfind("S:", 0) != 0) {
        return false;
    }
    out = User{};
    out.name = name;
    out.sym = Sym::Aes;
    out.scheme = verifier.rfind("H:", 0) == 0 ? Scheme::Sha1 : Scheme::Sha256;
    out.stored = verifier;
    return true;
}

// The form of the result depends on the scheme: the password itself, 64 upper case hex digits, or
// 20 raw bytes for SHA-1. The password comes before the salt in the two hex forms.
std::string saltedDigest(Scheme scheme, std::string_view password, std::string_view salt)
{
    switch (scheme) {
    case Scheme::Plain:
        return std::string(password);
    case Scheme::Sha256:
        return hexDigest("SHA256", std::string(password) + std::string(salt));
    case Scheme::Sm3:
        return hexDigest("SM3", std::string(password) + std::string(salt));
    case Scheme::Sha1:
        return sha1Answer(salt, rawDigest("SHA1", rawDigest("SHA1", password)));
    }
    return {};
}

// Prepares what checkAnswer later needs: the user's copy, the key made from the stored digest, and
// the secret or the expected answer. Returns false when random data or encryption fails, and c
// must not be used then.
bool makeChallenge(const User* user, Challenge& c)
{
    c = Challenge{};
    std::string digest;
    if (user != nullptr && storedParts(*user, digest, c.salt)) {
        c.user = *user;
        c.known = true;
        c.key = user->scheme == Scheme::Sha1 ? sha1Answer(c.salt, digest) : digest;
    } else {
        // Unknown users look like any other until their answer fails.
        c.user.scheme = Scheme::Sha256;
        c.user.sym = Sym::Aes;
        // These are the lengths of a real SHA-256 user's salt and digest, so the challenge has the
        // same shape. known stays false, which makes checkAnswer refuse whatever comes back.
        c.salt = randomHex(20);
        c.key = randomHex(64);
    }
    c.encryVersion = uint32_t(c.user.scheme);
    c.transVersion = uint32_t(c.user.sym) | (c.user.ukeyPublic.empty() ? 0 : 0x100);  // bit 8: needUKey
    switch (c.user.sym) {
    case Sym::Aes:
        // 16 characters fill exactly one AES block and one AES-128 key, so nothing is padded here
        // and key16 cuts nothing when the answer is decrypted with this secret.
        c.secret = randomHex(16);
        return !c.secret.empty() && aesCbcZero(true, c.key, c.secret, c.secretKey);
    case Sym::Plain:
        c.secret = randomHex(16);
        c.secretKey = c.secret;
        return !c.secret.empty();
    case Sym::Sm4:
        c.secretKey = randomHex(32);
        // The right answer is worked out in advance: the 32 characters encrypted under the stored
        // digest, 48 bytes with padding. The password itself is never recovered in this exchange.
        return !c.secretKey.empty() && sm4CbcPkcs7(true, c.key, c.secretKey, c.expected);
    }
    return false;
}

// For AES and PLAIN the answer carries the password, which is recovered and checked against the
// stored text. For SM4 it has to equal the expected bytes, length included.
bool checkAnswer(const Challenge& c, const uint8_t* answer, size_t n)
{
    if (!c.known) {
        return false;
    }
    std::string_view a(reinterpret_cast<const char*>(answer), n);
    switch (c.user.sym) {
    case Sym::Aes: {
        std::string password;
        // An answer that is not a whole number of blocks already fails in aesCbcZero.
        return aesCbcZero(false, c.secret, a, password) && verifyPassword(c.user, password);
    }
    case Sym::Plain: {
        size_t end = a.find('\0');
        // Without a zero byte, end is npos and the whole answer is taken as the password.
        return verifyPassword(c.user, a.substr(0, end));
    }
    case Sym::Sm4:
        return a == c.expected;
    }
    return false;
}

// Builds four slots of 32 bytes: fixed text, client random, server random, fixed text. Short
// values are followed by zero bytes and long ones are cut. The signer must lay out the same 128
// bytes, or the digest differs.
std::string ukeySignedBlock(std::string_view clientRandom, std::string_view serverRandom)
{
    std::string block(128, '\0');
    // Replaces exactly as many bytes as it inserts, so the block stays at 128 and the later
    // offsets remain right.
    auto place = [&](size_t at, std::string_view v) { block.replace(at, std::min<size_t>(v.size(), 32), v.substr(0, 32)); };
    place(0, kUkeySid);
    place(32, clientRandom);
    place(64, serverRandom);
    place(96, kUkeyServerId);
    return block;
}

// publicKey is the raw point, X then Y, 32 bytes each. signature carries no length, so the caller
// must provide 128 readable bytes: r and then s, each as a 64-byte big-endian number.
bool verifyUkeySignature(std::string_view publicKey, std::string_view block, const uint8_t* signature)
{
    if (publicKey.size() != 64) {
        return false;
    }
    std::string digest = rawDigest("SM3", block);
    // 0x04 marks an uncompressed point, giving the 65 bytes OpenSSL expects for the public key.
    std::string point = "\x04" + std::string(publicKey);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    bool ok = bld != nullptr && kctx != nullptr && digest.size() == 32 &&
              OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) == 1 &&
              OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1 &&
              (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr && EVP_PKEY_fromdata_init(kctx) == 1 &&
              EVP_PKEY_fromdata(kctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    // The key signs the digest itself (no identity hash): r and s become the DER form OpenSSL reads.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    unsigned char* der = nullptr;
    int derLen = 0;
    if (ok && sig != nullptr) {
        BIGNUM* r = BN_bin2bn(signature, 64, nullptr);
        BIGNUM* s = BN_bin2bn(signature + 64, 64, nullptr);
        ok = r != nullptr && s != nullptr && ECDSA_SIG_set0(sig, r, s) == 1;
        // ECDSA_SIG_set0 takes over r and s when it succeeds, and ECDSA_SIG_free releases them
        // later. They are freed here only on failure; doing it in both cases would free them
        // twice.
        if (!ok) {
            BN_free(r);
            BN_free(s);
        }
        // With der null, OpenSSL allocates the buffer itself, hence the OPENSSL_free below.
        derLen = ok ? i2d_ECDSA_SIG(sig, &der) : 0;
        ok = ok && derLen > 0;
    }
    EVP_PKEY_CTX* vctx = ok ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr;
    ok = ok && vctx != nullptr && EVP_PKEY_verify_init(vctx) == 1 &&
         EVP_PKEY_verify(vctx, der, size_t(derLen), reinterpret_cast<const unsigned char*>(digest.data()), 32) == 1;
    // Success and failure both end here. These free functions accept null, so objects that were
    // never created need no test.
    EVP_PKEY_CTX_free(vctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(kctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return ok;
}

// Reads the whole file into a local list and swaps it in only at the end. Any bad line returns
// false with its line number and leaves the current users as they were.
bool Users::load(const std::string& path, std::string& err)
{
    std::ifstream in(path);
    if (!in) {
        err = "cannot read users file " + path;
        return false;
    }
    std::vector<User> users;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        lineNo++;
        // A # starts a comment anywhere in the line, so no field can contain one.
        size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.resize(hash);
        }
        std::istringstream fields(line);
        std::string name, scheme, sym, stored, flag;
        if (!(fields >> name)) {
            continue;
        }
        User u;
        u.name = name;
        if (!(fields >> scheme >> sym >> stored)) {
            err = path + ":" + std::to_string(lineNo) + ": expected name, scheme, sym and digest";
            return false;
        }
        static const std::pair<const char*, Scheme> schemes[] = {
            {"PLAIN", Scheme::Plain}, {"SHA256", Scheme::Sha256}, {"SM3", Scheme::Sm3}, {"SHA1", Scheme::Sha1}};
        static const std::pair<const char*, Sym> syms[] = {{"AES", Sym::Aes}, {"PLAIN", Sym::Plain}, {"SM4", Sym::Sm4}};
        bool okScheme = false, okSym = false;
        for (auto& [n, v] : schemes) {
            if (strcasecmp(n, scheme.c_str()) == 0) {
                u.scheme = v;
                okScheme = true;
            }
        }
        for (auto& [n, v] : syms) {
            if (strcasecmp(n, sym.c_str()) == 0) {
                u.sym = v;
                okSym = true;
            }
        }
        if (!okScheme || !okSym) {
            err = path + ":" + std::to_string(lineNo) + ": unknown scheme or sym";
            return false;
        }
        // Fields are split at white space and cannot be empty, so "-" stands for an empty stored
        // text.
        u.stored = stored == "-" ? std::string() : stored;
        while (fields >> flag) {
            if (strcasecmp(flag.c_str(), "expired") == 0) {
                u.expired = true;
            } else if (strcasecmp(flag.c_str(), "dba") == 0) {
                u.dba = true;
            } else if (flag.rfind("ukey=", 0) == 0 && flag.size() == 5 + 128) {
                // The length test above lets in 128 digits only, which become the 64 bytes
                // verifyUkeySignature asks for.
                u.ukeyPublic = fromHex(flag.substr(5));
            } else {
                err = path + ":" + std::to_string(lineNo) + ": unknown flag " + flag;
                return false;
            }
        }
        users.push_back(u);
    }
    // The lock is taken after parsing, so logins do not wait for the file to be read.
    std::lock_guard<std::mutex> lock(mu_);
    users_ = std::move(users);
    return true;
}

bool Users::find(std::string_view name, User& out) const
{
    // A name in double quotes is meant with its case as written; the quotes are no part of it.
    bool quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
    if (quoted) {
        name = name.substr(1, name.size() - 2);
    }
    // The match is copied out under the lock, so the caller keeps a snapshot that later changes to
    // the list do not touch. If a name occurs twice, the earlier entry wins.
    std::lock_guard<std::mutex> lock(mu_);
    for (const User& u : users_) {
        // Sizes are compared first, since strncasecmp looks only at the given number of characters
        // and would take a longer name with the same start as equal.
        if (u.name.size() == name.size() &&
            (quoted ? u.name == name : strncasecmp(u.name.data(), name.data(), name.size()) == 0)) {
            out = u;
            return true;
        }
    }
    return false;
}

bool Users::add(const User& u)
{
    // The search and the insertion share one lock, so two sessions cannot both add the same name.
    // Names that differ only in case count as the same.
    std::lock_guard<std::mutex> lock(mu_);
    for (const User& x : users_) {
        if (x.name.size() == u.name.size() && strncasecmp(x.name.data(), u.name.data(), u.name.size()) == 0) {
            return false;
        }
    }
    users_.push_back(u);
    return true;
}

// Moves the user to the SHA-256 scheme whatever it was before, with a new salt, and clears the
// expired mark. sym is kept. Returns false for an unknown name or when no salt could be made.
bool Users::setPassword(std::string_view name, std::string_view password)
{
    std::string salt = randomHex(20);
    if (salt.empty()) {
        return false;
    }
    // Gives "S:", 64 digits of digest and 20 of salt, the 86 characters storedParts expects. It is
    // computed before locking to keep the lock short.
    std::string entryText = "S:" + saltedDigest(Scheme::Sha256, password, salt) + salt;
    std::lock_guard<std::mutex> lock(mu_);
    for (User& u : users_) {
        if (u.name.size() == name.size() && strncasecmp(u.name.data(), name.data(), name.size()) == 0) {
            u.scheme = Scheme::Sha256;
            u.stored = entryText;
            u.expired = false;
            return true;
        }
    }
    return false;
}

std::vector<std::string> Users::names() const
{
    // Returns copies in list order, so the caller can go through them without the lock.
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const User& u : users_) {
        out.push_back(u.name);
    }
    return out;
}

}  // namespace zts
