// The libcrypto services of TLS on links: DH parameter files, named-curve keys, the socket BIO
// over a link's own I/O and RSA key files; keys and parameters made by the openssl tool.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "infra/fake_home.h"
#include "infra/security/openssl_cli.h"
#include "oxi_inc.h"
#include "security/oxi_crypto.h"
#include "utils/oxi_dl.h"

namespace {

// Runs the engine's libcrypto wrappers for TLS links against files that the openssl tool has just
// made. SetUp loads libcrypto first, because every wrapper and the raw symbol lookup in crypto
// depend on its handle. The file tests write PEM files through cli_, pass their paths to a loader
// and compare return value, error code and message. The BIO test works from the other side: it
// calls libcrypto's own BIO functions on a BIO made by the engine and watches linkRead and
// linkWrite being reached, both finding their LinkIo through the BIO's data pointer.
class CryptoTlsServicesTest : public ExtLibTest {
protected:
    void SetUp() override
    {
        ExtLibTest::SetUp();
        ASSERT_EQ(oxiLibCryptoInit(), 0);
        ASSERT_TRUE(oxiCryptoIsLoaded());
    }
    // The cast is unchecked, so Fn must match the C signature of the symbol exactly.
    template <typename Fn>
    static Fn crypto(const char* name)
    {
        return reinterpret_cast<Fn>(codDynamicLibTryGetSym(gExtLibDef[EXT_LIB_CRYPTO].handle, name));
    }

    NoHome noHome_;
    OpensslCli cli_;
};

TEST_F(CryptoTlsServicesTest, DhParameterFiles)
{
    // A named group spares the tool the slow search for a prime.
    ASSERT_TRUE(cli_.run("genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.pem"));
    CodPointer dh = nullptr;
    ASSERT_EQ(oxiCryptoGetDh(cli_.path("dh.pem").c_str(), &dh), 0);
    EXPECT_NE(dh, nullptr);
    oxiCryptoFreeDh(dh);

    // The PEM frame is well formed but its body is too short for DH parameters, so the failure
    // comes from the parsing step and not from opening the file.
    cli_.write("not_dh.pem", "-----BEGIN DH PARAMETERS-----\nAAAA\n-----END DH PARAMETERS-----\n");
    EXPECT_EQ(oxiCryptoGetDh(cli_.path("not_dh.pem").c_str(), &dh), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_SSL_INIT);
    // A result of 0 from rfind with start 0 means the message begins with this prefix; the reason
    // after the comma is left unchecked.
    EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("failed to init ssl error: dh read params, ", 0), 0u);
    codCleanError();
    EXPECT_EQ(oxiCryptoGetDh(cli_.path("absent.pem").c_str(), &dh), -1);
    EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("failed to init ssl error: dh read file, ", 0), 0u);
}

TEST_F(CryptoTlsServicesTest, NamedCurveKeys)
{
    for (const char* curve : {"prime256v1", "secp384r1", "SM2"}) {
        CodPointer key = nullptr;
        ASSERT_EQ(oxiCryptoGetEcKey(curve, &key), 0) << curve;
        oxiCryptoFreeEcKey(key);
    }
    CodPointer key = nullptr;
    EXPECT_EQ(oxiCryptoGetEcKey("no-such-curve", &key), -1);
    expectError(ERR_CMM_SSL_INVALID_ECDH, "invalid ecdh: unrecognized curve name");
}

// What the BIO's callbacks saw.
struct LinkIo {
    int fd = -1;
    std::string written;
    int reads = 0;
};

CodInt32 linkRead(CodPointer bio, CodChar* buf, CodInt32 len)
{
    auto* io = static_cast<LinkIo*>(oxiCryptoBioGetData(bio));
    io->reads++;
    // The result of read is passed on as it is, so a short count or -1 reaches the BIO unchanged.
    return static_cast<CodInt32>(read(io->fd, buf, static_cast<size_t>(len)));
}

CodInt32 linkWrite(CodPointer bio, const CodChar* buf, CodInt32 len)
{
    auto* io = static_cast<LinkIo*>(oxiCryptoBioGetData(bio));
    // Nothing is sent to the socket; keeping the bytes here shows that BIO_write came through this
    // callback.
    io->written.append(buf, static_cast<size_t>(len));
    return len;
}

TEST_F(CryptoTlsServicesTest, SocketBioGoesThroughTheLinksIo)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    LinkIo io;
    io.fd = fds[0];
    CodPointer bio = nullptr;
    CodPointer method = nullptr;
    // The BIO keeps the address of io, so io has to outlive it.
    ASSERT_EQ(oxiCryptoSetFd(&io, fds[0], linkRead, linkWrite, &bio, &method), 0);
    EXPECT_EQ(oxiCryptoBioGetData(bio), &io);

    auto bioWrite = crypto<int (*)(void*, const void*, int)>("BIO_write");
    auto bioRead = crypto<int (*)(void*, void*, int)>("BIO_read");
    auto bioTestFlags = crypto<int (*)(const void*, int)>("BIO_test_flags");
    auto bioCtrl = crypto<long (*)(void*, int, long, void*)>("BIO_ctrl");
    ASSERT_NE(bioWrite, nullptr);
    EXPECT_EQ(bioWrite(bio, "hello", 5), 5);
    EXPECT_EQ(io.written, "hello");
    // The peer's bytes are queued before bioRead, because the socket blocks and the read would
    // otherwise hang.
    ASSERT_EQ(write(fds[1], "world", 5), 5);
    char buf[8] = {};
    EXPECT_EQ(bioRead(bio, buf, 5), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(io.reads, 1);
    int fd = -1;
    EXPECT_EQ(bioCtrl(bio, 105, 0, &fd), fds[0]);  // the descriptor it was given

    oxiCryptoBioSetRetryRead(bio);
    // The mask 15 keeps four bits: 9 is binary 1001 for a read retry and 10 is 1010 for a write
    // retry, so the two share the top bit and differ below it. The flags are cleared in between so
    // that the second check sees the write bits alone.
    EXPECT_EQ(bioTestFlags(bio, 15), 9);
    oxiCryptoBioClearRetryFlags(bio);
    oxiCryptoBioSetRetryWrite(bio);
    EXPECT_EQ(bioTestFlags(bio, 15), 10);
    oxiCryptoBioClearRetryFlags(bio);
    EXPECT_EQ(bioTestFlags(bio, 15), 0);

    // The BIO goes first, since freeing it still uses the callbacks of its method.
    oxiCryptoBioFree(bio);
    oxiCryptoBioMethFree(method);
    // The BIO does not own the descriptor.
    EXPECT_EQ(write(fds[0], "x", 1), 1);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(CryptoTlsServicesTest, RsaKeyFiles)
{
    ASSERT_TRUE(cli_.run("genrsa -out rsa.pem 1024"));
    ASSERT_TRUE(cli_.run("rsa -in rsa.pem -pubout -out rsapub.pem"));
    std::string plain = "the session secret";
    cli_.write("p.bin", plain);
    ASSERT_TRUE(cli_.run("pkeyutl -encrypt -pubin -inkey rsapub.pem -pkeyopt rsa_padding_mode:oaep -in p.bin "
                         "-out c.bin"));
    std::string cipher = cli_.read("c.bin");

    CodPointer priv = nullptr;
    ASSERT_EQ(oxiGetRsaPriviteKeyFromFile(cli_.path("rsa.pem").c_str(), &priv), 0);
    CodUint8 out[256];
    // A 1024-bit key gives a 128-byte cipher text, and the result is the 18 bytes of plain, so out
    // has ample room.
    CodInt32 n = oxiRsaPrivateDecrypt(static_cast<CodInt32>(cipher.size()),
                                      reinterpret_cast<const CodUint8*>(cipher.data()), out, priv);
    ASSERT_EQ(n, static_cast<CodInt32>(plain.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), plain);
    // One flipped bit breaks the OAEP check, so decryption has to report -1 and not return altered
    // text.
    cipher[3] ^= 1;
    EXPECT_EQ(oxiRsaPrivateDecrypt(static_cast<CodInt32>(cipher.size()),
                                   reinterpret_cast<const CodUint8*>(cipher.data()), out, priv),
              -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_DATA_ENCRYPTION);
    codCleanError();
    oxiReleaseRsa(priv);

    CodPointer pub = nullptr;
    ASSERT_EQ(oxiGetRsaPublicKeyFromFile(cli_.path("rsapub.pem").c_str(), &pub), 0);
    oxiReleaseRsa(pub);
    // This file is readable and valid PEM but has no private part; it gets the same error as a
    // missing file.
    EXPECT_EQ(oxiGetRsaPriviteKeyFromFile(cli_.path("rsapub.pem").c_str(), &priv), -1);
    expectError(ERR_CMM_DATA_ENCRYPTION_KEY, "failed to check encryption key : invalid rsa key file");
    EXPECT_EQ(oxiGetRsaPublicKeyFromFile(cli_.path("absent.pem").c_str(), &pub), -1);
    expectError(ERR_CMM_DATA_ENCRYPTION_KEY, "failed to check encryption key : invalid rsa key file");
}

}  // namespace
