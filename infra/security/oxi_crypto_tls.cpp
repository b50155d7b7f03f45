/*
 * oxi_crypto_tls.cpp
 *    libcrypto services of TLS on links: DH parameters and named-curve keys for servers, the
 *    socket BIO that reads and writes through a link's own I/O, and RSA key files.
 */
#include <cstdlib>
#include <cstring>

#include "error/oxi_error_base.h"
#include "security/oxi_crypto.h"
#include "security/oxi_crypto_internal.h"

using namespace oxicrypto;

namespace {

// Supplies the libcrypto objects that TLS links and RSA decryption work with, and hands them out
// as untyped pointers that the caller releases through the matching free functions here. The
// functions that create an object or load a key test gCbSet.loaded before they reach the library.
// oxiCryptoSetFd yields two objects, a BIO and the method it runs on, and the method has to
// outlive the BIO. Bits in gCbSet.supportFlag choose between the library's accessor functions and
// direct use of the 1.0.x record layouts, and creation, access and release have to follow the same
// bits.
constexpr int kBioSetFilename = 108;
constexpr long kBioCloseRead = 3;
constexpr int kBioSetFd = 104;
constexpr int kDhCheckPNotPrime = 1;
constexpr int kDhCheckPNotSafePrime = 2;
constexpr int kRsaOaepPadding = 4;

// The record layouts of libcrypto 1.0.x, used only where it lacks the accessor functions.
struct OxiBio {
    void* method;
    void* callback;
    char* cb_arg;
    int init;
    int shutdown;
    int flags;
    int retry_reason;
    int num;
    // This is the one field the code here touches; the others only put it at its place. With
    // 8-byte pointers, three pointers and five ints take 44 bytes, and alignment moves ptr to
    // offset 48.
    void* ptr;
};

// The record is copied whole from the socket's method and then given new read and write entries,
// so the order and width of the fields must match the library's. The type takes 8 bytes with its
// padding and the nine pointers 72, which makes the 80 asserted below.
struct OxiBioMethod {
    int type;
    const char* name;
    void* bioWrite;
    void* bioRead;
    void* bioPuts;
    void* bioGets;
    void* bioCtrl;
    void* bioCreate;
    void* bioDestroy;
    void* bioCbkCtrl;
};
static_assert(sizeof(OxiBioMethod) == 80, "the 1.0.x BIO_METHOD record");

// A file BIO reading path, or null.
BIO* openFile(const CodChar* path)
{
    BIO* bio = OXI_CRYPTO_FN(BIO_new)(OXI_CRYPTO_FN(BIO_s_file)());
    // BIO_new gives a file BIO with no file behind it; this control call opens the path. The close
    // flag ties the file to the BIO, so callers only have to free the BIO.
    if (bio != nullptr && OXI_CRYPTO_FN(BIO_ctrl)(bio, kBioSetFilename, kBioCloseRead, const_cast<CodChar*>(path)) <= 0) {
        OXI_CRYPTO_FN(BIO_free)(bio);
        return nullptr;
    }
    return bio;
}

// Returns -1 itself, so that a failing step can raise the error and leave in one statement.
CodResult sslConnectFailed(const char* reason)
{
    COD_RAISE(ERR_CMM_SSL_CONNECTION_FAILED, "failed to connect ssl : %s", reason);
    return -1;
}

// The BIO method of libcrypto 1.1 and later: read and write replaced, the rest of the socket's.
CodResult newMethod(int index, const BIO_METHOD* socket, OxiBioReadFn read, OxiBioWriteFn write, BIO_METHOD** out)
{
    BIO_METHOD* method = OXI_CRYPTO_FN(BIO_meth_new)(index, "zordb sslSocket");
    if (method == nullptr) {
        return sslConnectFailed(oxiCryptoErrMessage());
    }
    struct Copy {
        CodPointer get;
        CodPointer set;
    };
    // Getters and setters are kept as untyped pairs so that one loop can carry each remaining
    // entry over from the socket's method.
    const Copy copies[] = {
        {gCbSet.BIO_meth_get_create, gCbSet.BIO_meth_set_create},
        {gCbSet.BIO_meth_get_destroy, gCbSet.BIO_meth_set_destroy},
        {gCbSet.BIO_meth_get_ctrl, gCbSet.BIO_meth_set_ctrl},
        {gCbSet.BIO_meth_get_callback_ctrl, gCbSet.BIO_meth_set_callback_ctrl},
        {gCbSet.BIO_meth_get_puts, gCbSet.BIO_meth_set_puts},
        {gCbSet.BIO_meth_get_gets, gCbSet.BIO_meth_set_gets},
    };
    // The first failure is kept here and stops the steps after it, so that a half-filled method is
    // freed in one place below.
    const char* reason = nullptr;
    if (gCbSet.BIO_meth_set_read == nullptr || gCbSet.BIO_meth_set_write == nullptr) {
        reason = "the minimum version of crypto required is 1.1.0";
    } else if (reinterpret_cast<BIO_meth_set_t>(gCbSet.BIO_meth_set_read)(method, reinterpret_cast<void*>(read)) != 1 ||
               reinterpret_cast<BIO_meth_set_t>(gCbSet.BIO_meth_set_write)(method, reinterpret_cast<void*>(write)) !=
                   1) {
        reason = oxiCryptoErrMessage();
    }
    for (const Copy& c : copies) {
        if (reason != nullptr) {
            break;
        }
        // A library without one of these functions is refused before the null pointer could be
        // called.
        if (c.get == nullptr || c.set == nullptr) {
            reason = "the minimum version of crypto required is 1.1.0";
        } else if (reinterpret_cast<BIO_meth_set_t>(c.set)(method, reinterpret_cast<BIO_meth_get_t>(c.get)(socket)) !=
                   1) {
            reason = oxiCryptoErrMessage();
        }
    }
    if (reason != nullptr) {
        OXI_CRYPTO_FN(BIO_meth_free)(method);
        return sslConnectFailed(reason);
    }
    *out = method;
    return 0;
}

}  // namespace

// On success the caller owns the parameters and releases them with oxiCryptoFreeDh; on failure *dh
// is left as it was.
CodResult oxiCryptoGetDh(const CodChar* path, CodPointer* dh)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("dh read file");
    }
    BIO* bio = openFile(path);
    if (bio == nullptr) {
        COD_RAISE(ERR_CMM_SSL_INIT, "failed to init ssl error: %s, %s", "dh read file", oxiCryptoErrMessage());
        return -1;
    }
    DH* params = OXI_CRYPTO_FN(PEM_read_bio_DHparams)(bio, nullptr, nullptr, nullptr);
    // The parsed parameters do not depend on the BIO, so it can go before the result is even
    // tested.
    OXI_CRYPTO_FN(BIO_free)(bio);
    if (params == nullptr) {
        COD_RAISE(ERR_CMM_SSL_INIT, "failed to init ssl error: %s, %s", "dh read params", oxiCryptoErrMessage());
        return -1;
    }
    int codes = 0;
    const char* reason = nullptr;
    // A return of 1 only says that the check ran; its findings are bits in codes. With codes 2,
    // the first mask gives 0 and the second gives 2, so the parameters are refused as not a safe
    // prime.
    if (OXI_CRYPTO_FN(DH_check)(params, &codes) != 1) {
        reason = oxiCryptoErrMessage();
    } else if (codes & kDhCheckPNotPrime) {
        reason = "p value is not prime";
    } else if (codes & kDhCheckPNotSafePrime) {
        reason = "p value is not a safe prime";
    }
    // The reason was fetched before this free, so it still describes the check that failed.
    if (reason != nullptr) {
        OXI_CRYPTO_FN(DH_free)(params);
        COD_RAISE(ERR_CMM_SSL_INIT, "failed to init ssl error: %s, %s", "dh read params", reason);
        return -1;
    }
    *dh = params;
    return 0;
}

void oxiCryptoFreeDh(CodPointer dh)
{
    if (gCbSet.loaded && dh != nullptr) {
        OXI_CRYPTO_FN(DH_free)(dh);
    }
}

// The new object carries the curve but no key pair yet. The caller owns it and releases it with
// oxiCryptoFreeEcKey.
CodResult oxiCryptoGetEcKey(const CodChar* curve, CodPointer* key)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("get ec key");
    }
    // The lookup takes libcrypto's short names, such as prime256v1, and 0 means that the name is
    // unknown.
    int nid = OXI_CRYPTO_FN(OBJ_sn2nid)(curve);
    if (nid == 0) {
        COD_RAISE(ERR_CMM_SSL_INVALID_ECDH, "invalid ecdh: %s", "unrecognized curve name");
        return -1;
    }
    EC_KEY* ec = OXI_CRYPTO_FN(EC_KEY_new_by_curve_name)(nid);
    if (ec == nullptr) {
        COD_RAISE(ERR_CMM_SSL_INVALID_ECDH, "invalid ecdh: %s", "create key failed");
        return -1;
    }
    *key = ec;
    return 0;
}

void oxiCryptoFreeEcKey(CodPointer key)
{
    if (gCbSet.loaded && key != nullptr) {
        OXI_CRYPTO_FN(EC_KEY_free)(key);
    }
}

// Both results are set only on success, and both then belong to the caller: oxiCryptoBioFree comes
// first and oxiCryptoBioMethFree second, because freeing a BIO still goes through its method.
CodResult oxiCryptoSetFd(CodPointer data, CodInt32 fd, OxiBioReadFn read, OxiBioWriteFn write, CodPointer* bio,
                         CodPointer* method)
{
    if (!gCbSet.loaded) {
        return sslConnectFailed("security lib not loaded");
    }
    const BIO_METHOD* socket = OXI_CRYPTO_FN(BIO_s_socket)();
    int index = 0;
    // Where the library has no such function the index stays 0; the copied record below does not
    // use it.
    if (gCbSet.BIO_get_new_index != nullptr && (index = OXI_CRYPTO_FN(BIO_get_new_index)()) == -1) {
        return sslConnectFailed(oxiCryptoErrMessage());
    }
    BIO_METHOD* meth = nullptr;
    bool copied = (gCbSet.supportFlag & OXI_CRYPTO_LACK_BIO_METH) != 0;
    if (copied) {
        auto* record = static_cast<OxiBioMethod*>(malloc(sizeof(OxiBioMethod)));
        if (record == nullptr) {
            return sslConnectFailed("cannot allocate the bio method");
        }
        // The socket's method belongs to the library and serves its other socket BIOs too, so the
        // callbacks go into a private copy.
        memcpy(record, socket, sizeof(OxiBioMethod));
        record->bioWrite = reinterpret_cast<void*>(write);
        record->bioRead = reinterpret_cast<void*>(read);
        meth = record;
    } else if (newMethod(index, socket, read, write, &meth) != 0) {
        return -1;
    }
    BIO* b = OXI_CRYPTO_FN(BIO_new)(meth);
    if (b == nullptr) {
        oxiCryptoBioMethFree(meth);
        return sslConnectFailed(oxiCryptoErrMessage());
    }
    // From 3.2 the socket method's create hands the new BIO data of its own.
    if (gCbSet.BIO_get_data != nullptr && gCbSet.cryptoVersion >= 0x30200000u) {
        // Once the data pointer is replaced below, nothing would refer to this block any more, so
        // it is freed first.
        void* own = OXI_CRYPTO_FN(BIO_get_data)(b);
        if (own != nullptr) {
            OXI_CRYPTO_FN(CRYPTO_free)(own, __FILE__, __LINE__);
        }
    }
    oxiCryptoBioSetData(b, data);
    // The 0 is the close flag: freeing the BIO leaves fd open for its owner.
    OXI_CRYPTO_FN(BIO_int_ctrl)(b, kBioSetFd, 0, fd);
    *bio = b;
    *method = meth;
    return 0;
}

// A read or write callback is handed the BIO, and finds through it the data that oxiCryptoSetFd
// stored.
CodPointer oxiCryptoBioGetData(CodPointer bio)
{
    if (gCbSet.supportFlag & OXI_CRYPTO_LACK_BIO_DATA) {
        return static_cast<OxiBio*>(bio)->ptr;
    }
    return OXI_CRYPTO_FN(BIO_get_data)(bio);
}

void oxiCryptoBioSetData(CodPointer bio, CodPointer data)
{
    // The test must stay the same as in oxiCryptoBioGetData, or a pointer stored one way would be
    // looked for in another place.
    if (gCbSet.supportFlag & OXI_CRYPTO_LACK_BIO_DATA) {
        static_cast<OxiBio*>(bio)->ptr = data;
        return;
    }
    OXI_CRYPTO_FN(BIO_set_data)(bio, data);
}

void oxiCryptoBioClearRetryFlags(CodPointer bio)
{
    // The mask 15 covers every bit the two setters below raise (9 and 10), so an earlier retry
    // state does not leak into the next read or write.
    OXI_CRYPTO_FN(BIO_clear_flags)(bio, 15);
}

void oxiCryptoBioSetRetryRead(CodPointer bio)
{
    OXI_CRYPTO_FN(BIO_set_flags)(bio, 9);
}

void oxiCryptoBioSetRetryWrite(CodPointer bio)
{
    OXI_CRYPTO_FN(BIO_set_flags)(bio, 10);
}

void oxiCryptoBioMethFree(CodPointer method)
{
    if (method == nullptr) {
        return;
    }
    // The test mirrors the choice in oxiCryptoSetFd: a copied record came from malloc and goes
    // back through free, while a method built by the library goes back to the library.
    if (gCbSet.BIO_meth_free != nullptr && !(gCbSet.supportFlag & OXI_CRYPTO_LACK_BIO_METH)) {
        OXI_CRYPTO_FN(BIO_meth_free)(method);
    } else {
        free(method);
    }
}

void oxiCryptoBioFree(CodPointer bio)
{
    if (bio != nullptr) {
        OXI_CRYPTO_FN(BIO_free)(bio);
    }
}

namespace {

CodResult rsaKeyFromFile(const CodChar* path, CodPointer* rsa, PEM_read_bio_t read)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("get rsa key");
    }
    BIO* bio = openFile(path);
    // A file that cannot be opened and one that does not parse both end with a null key, and so
    // with the same error.
    RSA* key = bio != nullptr ? read(bio, nullptr, nullptr, nullptr) : nullptr;
    if (bio != nullptr) {
        OXI_CRYPTO_FN(BIO_free)(bio);
    }
    if (key == nullptr) {
        COD_RAISE(ERR_CMM_DATA_ENCRYPTION_KEY, "failed to check encryption key : %s", "invalid rsa key file");
        return -1;
    }
    *rsa = key;
    return 0;
}

}  // namespace

CodResult oxiGetRsaPriviteKeyFromFile(const CodChar* path, CodPointer* rsa)
{
    return rsaKeyFromFile(path, rsa, OXI_CRYPTO_FN(PEM_read_bio_RSAPrivateKey));
}

CodResult oxiGetRsaPublicKeyFromFile(const CodChar* path, CodPointer* rsa)
{
    // This reader expects the "PUBLIC KEY" PEM form, not the "RSA PUBLIC KEY" one.
    return rsaKeyFromFile(path, rsa, OXI_CRYPTO_FN(PEM_read_bio_RSA_PUBKEY));
}

// The result is the plaintext length, and out must have room for the longest plaintext the key
// allows. OAEP takes 42 bytes, so a 2048-bit key yields at most 256 - 42 = 214.
CodInt32 oxiRsaPrivateDecrypt(CodInt32 len, const CodUint8* in, CodUint8* out, CodPointer rsa)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("rsa decrypt");
    }
    // A failed decryption is reported, never taken for an empty plaintext.
    int n = OXI_CRYPTO_FN(RSA_private_decrypt)(len, in, out, rsa, kRsaOaepPadding);
    if (n < 0) {
        COD_RAISE(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: %s", oxiCryptoErrMessage());
        return -1;
    }
    return n;
}

void oxiReleaseRsa(CodPointer rsa)
{
    if (gCbSet.loaded && rsa != nullptr) {
        OXI_CRYPTO_FN(RSA_free)(rsa);
    }
}
