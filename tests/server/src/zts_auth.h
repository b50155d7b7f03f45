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
};

// The users file: one user a line, "name scheme sym digest [expired]"; '#' starts a comment.
class Users {
public:
    bool load(const std::string& path, std::string& err);
    bool find(std::string_view name, User& out) const;
    // Replaces the password after the expired-password flow, as a fresh SHA-256 entry.
    bool setPassword(std::string_view name, std::string_view password);
    std::vector<std::string> names() const;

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

// Crypto helpers, exposed for the tests.
std::string hexDigest(const char* algorithm, std::string_view data);  // upper-case hex
bool aesCbcZero(bool encrypt, std::string_view key, std::string_view in, std::string& out);
bool sm4CbcPkcs7(bool encrypt, std::string_view key, std::string_view in, std::string& out);
std::string randomHex(size_t chars);
// The answer scheme's salted digest of a password, as the client computes it.
std::string saltedDigest(Scheme scheme, std::string_view password, std::string_view salt);

}  // namespace zts

#endif
