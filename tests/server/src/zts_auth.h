/*
 * zts_auth.h
 *    Users of the substitute server and the login crypto: the challenge a user gets and the check
 *    of the client's answer. OpenSSL is called directly here; the client's security engine is
 *    never used, so a fault in it cannot make both sides agree.
 */
#ifndef ZTS_AUTH_H
#define ZTS_AUTH_H

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zts {

// Digest schemes as the challenge names them.
enum class Scheme : uint32_t { Plain = 0, Sha256 = 1, Sm3 = 2, Sha1 = 3 };
// How the answer is enciphered.
enum class Sym : uint32_t { Aes = 1, Plain = 2, Sm4 = 3 };

struct User {
    std::string name;
    Scheme scheme = Scheme::Sha256;
    Sym sym = Sym::Aes;
    std::string stored;  // the stored digest text (the password itself for the plain scheme)
    bool expired = false;
    bool dba = false;        // may read the DBA views and change the acting user
    std::string ukeyPublic;  // registered SM2 public key, x and y (64 bytes); empty: no USB key
};

// The users file: one user a line, "name scheme sym digest [expired] [dba] [ukey=HEX]", the hex being
// the x and y of the user's SM2 public key; '#' starts a comment.
class Users {
public:
    bool load(const std::string& path, std::string& err);
    bool find(std::string_view name, User& out) const;
    // Replaces the password after the expired-password flow, as a fresh SHA-256 entry.
    bool setPassword(std::string_view name, std::string_view password);
    std::vector<std::string> names() const;
    // Registers a user created by a statement; false when the name is taken.
    bool add(const User& u);

private:
    mutable std::mutex mu_;
    std::vector<User> users_;
};

// One login's challenge and what the server needs to check the answer.
struct Challenge {
    uint32_t encryVersion = 0;
    uint32_t transVersion = 0;
    std::string salt;
    std::string secretKey;  // sent to the client
    std::string secret;     // AES and plain: the session secret the answer is enciphered under
    std::string key;        // the salted digest, the key text of the exchange
    std::string expected;   // SM4: the one answer that proves the digest
    User user;
    bool known = false;     // false: an unknown user gets a decoy challenge and fails at the answer
};

// Builds the challenge for user (null: unknown user). False when the crypto library fails.
bool makeChallenge(const User* user, Challenge& c);
// True when the answer proves the user's password.
bool checkAnswer(const Challenge& c, const uint8_t* answer, size_t n);

// The 128-byte block a USB key signs at login: the fixed login text, the client random, the first
// 32 bytes of the server random and the fixed server text, each zero-padded to 32 bytes.
std::string ukeySignedBlock(std::string_view clientRandom, std::string_view serverRandom);
// True when signature (r and s, 64 bytes each, right-aligned) is the SM2 signature of the SM3
// digest of block under the public key (x and y).
bool verifyUkeySignature(std::string_view publicKey, std::string_view block, const uint8_t* signature);

// Crypto helpers, exposed for the tests.
std::string hexDigest(const char* algorithm, std::string_view data);  // upper-case hex
bool aesCbcZero(bool encrypt, std::string_view key, std::string_view in, std::string& out);
bool sm4CbcPkcs7(bool encrypt, std::string_view key, std::string_view in, std::string& out);
std::string randomHex(size_t chars);
// The answer scheme's salted digest of a password, as the client computes it.
std::string saltedDigest(Scheme scheme, std::string_view password, std::string_view salt);
// A user made by CREATE USER from its stored verifier in the users file's forms (S: with an optional
// G: part after it, or H:); false for any other text.
bool createdUser(const std::string& name, const std::string& verifier, User& out);

}  // namespace zts

#endif
