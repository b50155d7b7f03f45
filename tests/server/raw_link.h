// A bare TCP link to zortestd for the server's tests: bytes out, bytes and packets in, and the
// client side of a login computed with OpenSSL directly (never with the server's own code).
#ifndef TESTS_SERVER_RAW_LINK_H
#define TESTS_SERVER_RAW_LINK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Writes the low byte first, so 0x1234 with width 2 becomes 34 12. Bits above the width are
// dropped; width may be at most 8.
inline void appendLe(Bytes& b, uint64_t v, int width)
{
    for (int i = 0; i < width; i++) {
        b.push_back(uint8_t(v >> (8 * i)));
    }
}

inline void appendBe(Bytes& b, uint64_t v, int width)
{
    for (int i = width - 1; i >= 0; i--) {
        b.push_back(uint8_t(v >> (8 * i)));
    }
}

// The cast comes before the shift because a bare byte would be promoted to int, too narrow for
// shifts of 32 and more. The caller guarantees width readable bytes.
inline uint64_t readLe(const uint8_t* p, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; i++) {
        v |= uint64_t(p[i]) << (8 * i);
    }
    return v;
}

inline uint64_t readBe(const uint8_t* p, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; i++) {
        v = (v << 8) | p[i];
    }
    return v;
}

inline void appendText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

class RawLink {
public:
    ~RawLink() { close(); }

    bool connect(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        // Sends small packets at once instead of holding them back to merge with later ones.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A failed socket() is caught only here. After a failed connect the descriptor stays in
        // fd_ until close().
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }

    // Switches the link to TLS as the greeting's mode 2 asks; the test certificate is not verified.
    bool startTls()
    {
        // Call only after the plain greeting has been read. Both objects are stored before the
        // handshake, so close() frees them even when it fails.
        ctx_ = SSL_CTX_new(TLS_client_method());
        ssl_ = ctx_ ? SSL_new(ctx_) : nullptr;
        return ssl_ != nullptr && SSL_set_fd(ssl_, fd_) == 1 && SSL_connect(ssl_) == 1;
    }

    void close()
    {
        // SSL_free leaves the descriptor open, since SSL_set_fd does not hand over its ownership;
        // it is closed separately below. Resetting each member makes a second call, such as the
        // destructor's, do nothing.
        if (ssl_ != nullptr) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (ctx_ != nullptr) {
            SSL_CTX_free(ctx_);
            ctx_ = nullptr;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    bool send(const Bytes& b)
    {
        if (ssl_ != nullptr) {
            return SSL_write(ssl_, b.data(), int(b.size())) == int(b.size());
        }
        // MSG_NOSIGNAL turns a write to a closed link into a false result instead of a SIGPIPE
        // that would end the test process. A short write also counts as failure.
        return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
    }

    // Exactly n bytes within the time limit.
    bool read(size_t n, Bytes& out, int timeoutMs = 10000)
    {
        // After a false return, out still has n bytes, of which only the first part may have been
        // received. With n of 0 the loop is skipped and the result is true.
        out.resize(n);
        size_t got = 0;
        while (got < n) {
            pollfd p{fd_, POLLIN, 0};
            // Bytes OpenSSL has already decrypted are invisible to poll, which could time out
            // although data is ready. The time limit starts anew at each wait.
            if ((ssl_ == nullptr || SSL_pending(ssl_) == 0) && poll(&p, 1, timeoutMs) <= 0) {
                return false;
            }
            ssize_t r = ssl_ != nullptr ? SSL_read(ssl_, out.data() + got, int(n - got))
                                        : ::recv(fd_, out.data() + got, n - got, 0);
            if (r <= 0) {
                return false;
            }
            got += size_t(r);
        }
        return true;
    }

    // One whole packet, head included; its size is read in the given order.
    bool packet(Bytes& out, bool big = false, int timeoutMs = 10000)
    {
        Bytes head;
        if (!read(8, head, timeoutMs)) {
            return false;
        }
        uint32_t size = uint32_t(big ? readBe(head.data(), 4) : readLe(head.data(), 4));
        // The size includes the 8-byte head, so a smaller value would make size - 8 wrap around.
        // Exactly 8 is a valid packet with no body; the upper bound of 64 MiB limits the
        // allocation.
        if (size < 8 || size > (64u << 20)) {
            return false;
        }
        Bytes body;
        if (!read(size - 8, body, timeoutMs)) {
            return false;
        }
        // out is touched only once both reads have succeeded, so a failed call leaves the caller's
        // bytes as they were.
        out = head;
        out.insert(out.end(), body.begin(), body.end());
        return true;
    }

    // True when the peer closes the link within the time limit.
    bool closedByPeer(int timeoutMs = 10000)
    {
        char c;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            return false;
        }
        // A readable socket means either data or an end: 0 is an orderly close and a negative
        // result an error such as a reset. A waiting byte is consumed and gives false.
        return ::recv(fd_, &c, 1, 0) <= 0;
    }

private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    // Non-null switches send() and read() from the bare socket to TLS.
    SSL* ssl_ = nullptr;
};

// A request packet: head (size in the given order, command, flags) and body.
inline Bytes request(uint8_t cmd, const Bytes& body, bool big = false, uint8_t flags = 0)
{
    Bytes b;
    // The size counts the head too: a 13-byte body gives 21, or 15 00 00 00 in little-endian
    // order.
    uint32_t size = uint32_t(8 + body.size());
    big ? appendBe(b, size, 4) : appendLe(b, size, 4);
    b.push_back(cmd);
    b.push_back(0);
    b.push_back(flags);
    b.push_back(0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

namespace rawcrypto {

// Returns the raw digest bytes, which may include zeros, not hex text: 32 for SHA256, 20 for SHA1.
inline std::string digest(const char* name, const std::string& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_MD* md_type = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_Digest(data.data(), data.size(), md, &n, md_type, nullptr);
    EVP_MD_free(md_type);
    return std::string(reinterpret_cast<char*>(md), n);
}

inline std::string hexUpper(const std::string& raw)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    // The unsigned type matters: a negative char shifted right would index before the table.
    for (unsigned char c : raw) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

// CBC with the fixed IV and the first 16 bytes of key (zero-filled); pad selects PKCS#7.
inline std::string cbc(const char* cipherName, bool enc, bool pad, const std::string& key, std::string in)
{
    std::string k = key.substr(0, 16);
    k.resize(16, '\0');
    // Without padding the cipher accepts only whole 16-byte blocks, so 11 bytes are zero-filled to
    // 16, while 16 stay 16 and empty input stays empty.
    if (!pad && enc) {
        in.resize((in.size() + 15) / 16 * 16, '\0');
    }
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, cipherName, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(in.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    EVP_CipherInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(k.data()),
                      reinterpret_cast<const unsigned char*>("7777777777777777"), enc);
    EVP_CIPHER_CTX_set_padding(ctx, pad);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                     reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    out.resize(size_t(n1 + n2));
    return out;
}

// The answer to a challenge, as the client computes it with a loaded security engine.
inline std::string answer(uint32_t scheme, uint32_t sym, const std::string& salt, const std::string& secretKey,
                          const std::string& password)
{
    std::string key;
    switch (scheme) {
    case 0:
        key = password;
        break;
    case 1:
        key = hexUpper(digest("SHA256", password + salt));
        break;
    case 2:
        key = hexUpper(digest("SM3", password + salt));
        break;
    default: {
        std::string r = digest("SHA1", salt + digest("SHA1", digest("SHA1", password)));
        // The loop covers the 20 digest bytes, so the salt must be at least that long.
        for (size_t i = 0; i < r.size(); i++) {
            r[i] = char(r[i] ^ salt[i]);
        }
        key = r;
        break;
    }
    }
    // Here the key material itself is encrypted, and the password counts only through the derived
    // key. For sym 2 the derived key is unused.
    if (sym == 3) {
        return cbc("SM4-CBC", true, true, key, secretKey);
    }
    if (sym == 2) {
        return password;
    }
    std::string secret = cbc("AES-128-CBC", false, false, key, secretKey);
    // Cuts the decrypted secret at its first zero byte, dropping any zero fill; without a zero it
    // stays whole. The result then serves as the key that encrypts the password.
    secret.resize(secret.find('\0') == std::string::npos ? secret.size() : secret.find('\0'));
    return cbc("AES-128-CBC", true, false, secret, password);
}

}  // namespace rawcrypto

// The greeting, login request, answer and login acknowledgement; the acknowledgement of the
// answer goes to ack. False when a step fails at the socket.
inline bool rawLogin(RawLink& link, const std::string& user, const std::string& password, Bytes& ack,
                     bool big = false, uint32_t version = 0x1000009)
{
    Bytes greeting;
    // The greeting has no size head, hence read() and not packet(). TLS must start before the
    // login request goes out.
    if (!link.read(16, greeting) || (greeting[1] == 2 && !link.startTls())) {
        return false;
    }
    Bytes body;
    big ? appendBe(body, version, 4) : appendLe(body, version, 4);
    body.insert(body.end(), {1, 0, 0, 0});
    for (const std::string& s : {user, std::string("tester"), std::string("localhost"), std::string("rawtest")}) {
        body.push_back(uint8_t(s.size()));
        appendText(body, s);
    }
    Bytes challenge;
    if (!link.send(request(1, body, big)) || !link.packet(challenge, big)) {
        return false;
    }
    // A non-zero status ends the login early, yet the result is true: callers must check ack[5] to
    // learn whether the login succeeded.
    if (int8_t(challenge[5]) != 0) {
        ack = challenge;
        return true;
    }
    auto u32 = [&](size_t at) { return uint32_t(big ? readBe(&challenge[at], 4) : readLe(&challenge[at], 4)); };
    auto u16 = [&](size_t at) { return uint16_t(big ? readBe(&challenge[at], 2) : readLe(&challenge[at], 2)); };
    uint32_t scheme = u32(8);
    uint32_t sym = u32(12) & 0xFF;
    uint16_t saltLen = u16(16);
    // Offsets count from the packet's start. With an empty salt the key length sits at 18 and the
    // key at 20, so a 16-byte key makes a 36-byte packet.
    std::string salt(challenge.begin() + 18, challenge.begin() + 18 + saltLen);
    uint16_t keyLen = u16(18 + saltLen);
    std::string key(challenge.begin() + 20 + saltLen, challenge.begin() + 20 + saltLen + keyLen);
    std::string a = rawcrypto::answer(scheme, sym, salt, key, password);
    Bytes digestBody;
    appendLe(digestBody, a.size(), 2);  // as stored: the client's own order
    appendText(digestBody, a);
    return link.send(request(16, digestBody, big)) && link.packet(ack, big);
}

#endif
