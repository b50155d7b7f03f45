/*
 * A test stand-in of the PCIe card library (the GM/T 0018 SDF calls the card engine uses), over
 * OpenSSL 3 and the SM2 helpers of the GmSSL stand-in. Keys are plain bytes held by the session;
 * hash state is per session; SDF_HashInit with a public key and an id digests the SM2 Z value
 * first.
 *
 * ZOR_FAKE_SDF_FAIL naming an SDF entry makes every call of it fail; "SDF_Encrypt:short",
 * "SDF_Decrypt:short" and "SDF_HashFinal:short" make those succeed with a result one byte shorter
 * than it should be, as a card that stops early; ZOR_FAKE_SDF_RANDOM_BYTE (a decimal byte) makes
 * SDF_GenerateRandom give that byte only. zor_fake_sdf_sessions()
 * counts the sessions open, zor_fake_sdf_max_update() the largest hash update seen.
 */
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fake_sm2.h"
#include "security/oxi_pcie.h"

/* Runs a crypto card in software: the device handle is the address of a static variable, and a
   session is a heap object holding one running digest and the imported keys. A caller opens the
   device, then a session, imports a key and passes the returned handle to the CBC calls; hashing
   goes through init, update and final on the same session. The SM2 calls leave the session alone
   and take their keys from the caller in each call. Closing the session ends the life of its key
   handles and of an unfinished digest. */
#define SDR_OK 0
#define SDR_UNKNOWERR 0x01000001
#define SDR_VERIFYERR 0x0100000E
/* Slots are handed out once: SDF_ImportKey counts up and nothing gives a slot back, so the ninth
   import in one session is refused. */
#define MAX_KEYS 8

static atomic_int gSessions;
/* Only grows between resets, and is shared by all sessions, so a test that measures one operation
   resets it first. */
static atomic_uint gMaxUpdate;
/* Only the address matters, as the value that marks a genuine device handle; the content is not
   read. */
static int gDevice;

/* A key handle is the address of one of these inside its session, so it must not be used after
   SDF_CloseSession. len is checked against the algorithm only when the key is used. */
typedef struct {
    unsigned char bytes[32];
    unsigned int len;
} FakeKey;

/* All zero is the valid starting state: md is NULL while no hash is running, and keyCount is also
   the index of the next free slot. */
typedef struct {
    EVP_MD_CTX* md;
    FakeKey keys[MAX_KEYS];
    int keyCount;
} FakeSession;

/* Reads the environment on each call, so a test can switch a failure on and off between calls. The
   match is exact, so a value ending in ":short" does not fail the call here. */
static int failing(const char* name)
{
    const char* fail = getenv("ZOR_FAKE_SDF_FAIL");
    return fail != NULL && strcmp(fail, name) == 0;
}
/* Returns from the function it stands in, and #name turns the function's own name into the string
   compared. It stands ahead of any allocation or output, so a forced failure leaves nothing to
   undo. */
#define FAIL_IF(name)            \
    if (failing(#name)) {        \
        return SDR_UNKNOWERR;    \
    }

/* The variable must be the name followed by exactly ":short". With "SDF_Encrypt:short" and the
   name SDF_Encrypt, n is 11 and the rest compared is ":short". */
static int shortened(const char* name)
{
    const char* fail = getenv("ZOR_FAKE_SDF_FAIL");
    size_t n = strlen(name);
    return fail != NULL && strncmp(fail, name, n) == 0 && strcmp(fail + n, ":short") == 0;
}

int zor_fake_sdf_sessions(void)
{
    return atomic_load(&gSessions);
}
unsigned zor_fake_sdf_max_update(void)
{
    return atomic_load(&gMaxUpdate);
}
void zor_fake_sdf_reset_max_update(void)
{
    atomic_store(&gMaxUpdate, 0);
}

int SDF_OpenDevice(void** device)
{
    FAIL_IF(SDF_OpenDevice);
    *device = &gDevice;
    return SDR_OK;
}

int SDF_CloseDevice(void* device)
{
    FAIL_IF(SDF_CloseDevice);
    return device == &gDevice ? SDR_OK : SDR_UNKNOWERR;
}

int SDF_OpenSession(void* device, void** session)
{
    FAIL_IF(SDF_OpenSession);
    if (device != &gDevice) {
        return SDR_UNKNOWERR;
    }
    FakeSession* s = calloc(1, sizeof(*s));
    if (s == NULL) {
        return SDR_UNKNOWERR;
    }
    /* Counted only once the allocation has succeeded, so a refused open does not disturb the
       balance with SDF_CloseSession. */
    atomic_fetch_add(&gSessions, 1);
    *session = s;
    return SDR_OK;
}

int SDF_CloseSession(void* session)
{
    FakeSession* s = session;
    /* Frees a digest that was started but not finished; a NULL md is accepted by EVP_MD_CTX_free. */
    EVP_MD_CTX_free(s->md);
    /* Wipes the imported keys. A plain memset just before free could be dropped by the compiler,
       which OPENSSL_cleanse prevents. */
    OPENSSL_cleanse(s, sizeof(*s));
    free(s);
    atomic_fetch_sub(&gSessions, 1);
    return SDR_OK;
}

int SDF_GenerateRandom(void* session, unsigned int len, unsigned char* out)
{
    (void)session;
    FAIL_IF(SDF_GenerateRandom);
    const char* fixed = getenv("ZOR_FAKE_SDF_RANDOM_BYTE");
    if (fixed != NULL) {
        /* memset keeps the low eight bits of the number: "255" fills the buffer with 0xFF, and
           text that is no number gives zeros. */
        memset(out, atoi(fixed), len);
        return SDR_OK;
    }
    return RAND_bytes(out, (int)len) == 1 ? SDR_OK : SDR_UNKNOWERR;
}

int SDF_ImportKey(void* session, unsigned char* key, unsigned int len, void** keyHandle)
{
    FAIL_IF(SDF_ImportKey);
    FakeSession* s = session;
    /* Both limits are checked before keyCount moves, so a refused import uses up no slot. */
    if (len > sizeof(s->keys[0].bytes) || s->keyCount == MAX_KEYS) {
        return SDR_UNKNOWERR;
    }
    FakeKey* k = &s->keys[s->keyCount++];
    memcpy(k->bytes, key, len);
    k->len = len;
    *keyHandle = k;
    return SDR_OK;
}

/* Sessions may reach the DES case from several threads at once; this makes the provider load
   happen a single time. */
static pthread_once_t gLegacyOnce = PTHREAD_ONCE_INIT;
static OSSL_PROVIDER* gLegacy;
static void loadLegacy(void)
{
    /* The last argument keeps OpenSSL's fallback to the default provider. Without it, loading
       "legacy" explicitly would switch that fallback off, and the other algorithms might no longer
       be found. */
    gLegacy = OSSL_PROVIDER_try_load(NULL, "legacy", 1);
}
/* Runs when the library is unloaded or the process ends. gLegacy is still NULL if DES was never
   asked for or the load failed. */
__attribute__((destructor)) static void unloadLegacy(void)
{
    if (gLegacy != NULL) {
        OSSL_PROVIDER_unload(gLegacy);
    }
}

/* Returns NULL both for an unknown algorithm and for a key of the wrong length, for instance a
   24-byte key with AES, where only 16 is accepted. */
static const EVP_CIPHER* cbcCipher(unsigned int algo, unsigned int keyLen)
{
    switch (algo) {
        case OXI_PCIE_SM4_CBC:
            return keyLen == 16 ? EVP_sm4_cbc() : NULL;
        case OXI_PCIE_AES_CBC:
            return keyLen == 16 ? EVP_aes_128_cbc() : NULL;
        case OXI_PCIE_DES_CBC:
            /* OpenSSL 3 keeps single DES in its legacy provider. */
            pthread_once(&gLegacyOnce, loadLegacy);
            /* EVP_des_cbc merely names the algorithm. If the legacy provider could not be loaded,
               the failure appears later, in EVP_CipherInit_ex. */
            return keyLen == 8 ? EVP_des_cbc() : NULL;
        case OXI_PCIE_3DES_CBC:
            return keyLen == 24 ? EVP_des_ede3_cbc() : NULL;
        default:
            return NULL;
    }
}

/* CBC without padding over whole blocks; the chained IV is left in iv. */
static int cbc(int enc, void* keyHandle, unsigned int algo, unsigned char* iv, const unsigned char* in,
               unsigned int len, unsigned char* out, unsigned int* outLen)
{
    const FakeKey* k = keyHandle;
    const EVP_CIPHER* cipher = cbcCipher(algo, k->len);
    if (cipher == NULL) {
        return SDR_UNKNOWERR;
    }
    int block = EVP_CIPHER_get_block_size(cipher);
    /* With padding off there is no way to finish a partial block, so 20 bytes under a 16-byte
       block are refused. */
    if (len % (unsigned)block != 0) {
        return SDR_UNKNOWERR;
    }
    /* Large enough for the 16-byte blocks of SM4 and AES; the DES ciphers use the first 8 bytes. */
    unsigned char next[16];
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0;
    /* Padding is on by default and would make decryption hold back the last block. With it off,
       the update alone gives out all the bytes, so no final call is needed. */
    int ok = c != NULL && EVP_CipherInit_ex(c, cipher, NULL, k->bytes, iv, enc) == 1 &&
             EVP_CIPHER_CTX_set_padding(c, 0) == 1;
    /* Zero bytes succeed with an output length of 0 and leave the IV as it was; the copies below
       would otherwise read ahead of the buffer. */
    if (ok && len > 0) {
        if (!enc) {
            /* The next IV is the last ciphertext block, which is the input here. It is saved
               before the update because out may be the same buffer: for 48 bytes and 16-byte
               blocks, bytes 32 to 47. */
            memcpy(next, in + len - block, block);
        }
        ok = EVP_CipherUpdate(c, out, &n, in, (int)len) == 1;
        if (ok && enc) {
            memcpy(next, out + len - block, block);
        }
        if (ok) {
            /* Written only after success, so a failed call keeps the old IV. A long message can
               thus be sent in pieces by passing the same iv buffer again. */
            memcpy(iv, next, block);
        }
    }
    EVP_CIPHER_CTX_free(c);
    if (!ok) {
        return SDR_UNKNOWERR;
    }
    *outLen = (unsigned)n;
    return SDR_OK;
}

int SDF_Encrypt(void* session, void* keyHandle, unsigned int algo, unsigned char* iv, unsigned char* in,
                unsigned int len, unsigned char* out, unsigned int* outLen)
{
    (void)session;
    FAIL_IF(SDF_Encrypt);
    int rc = cbc(1, keyHandle, algo, iv, in, len, out, outLen);
    /* Only the count drops, for example from 16 to 15; the data and the IV are already complete.
       The test for zero keeps the unsigned count from wrapping. */
    if (rc == SDR_OK && *outLen > 0 && shortened("SDF_Encrypt")) {
        (*outLen)--;
    }
    return rc;
}

int SDF_Decrypt(void* session, void* keyHandle, unsigned int algo, unsigned char* iv, unsigned char* in,
                unsigned int len, unsigned char* out, unsigned int* outLen)
{
    (void)session;
    FAIL_IF(SDF_Decrypt);
    int rc = cbc(0, keyHandle, algo, iv, in, len, out, outLen);
    if (rc == SDR_OK && *outLen > 0 && shortened("SDF_Decrypt")) {
        (*outLen)--;
    }
    return rc;
}

/* The curve's a, b, Gx, Gy, digested into Z. */
static const unsigned char kCurve[128] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0,
};

static const EVP_MD* hashOf(unsigned int algo)
{
    switch (algo) {
        case OXI_PCIE_SM3:
            return EVP_sm3();
        case OXI_PCIE_SHA1:
            return EVP_sha1();
        case OXI_PCIE_SHA256:
            return EVP_sha256();
        case OXI_PCIE_MD5:
            return EVP_md5();
        default:
            return NULL;
    }
}

int SDF_HashInit(void* session, unsigned int algo, OxiECCrefPublicKey* key, unsigned char* id, unsigned int idLen)
{
    FAIL_IF(SDF_HashInit);
    FakeSession* s = session;
    const EVP_MD* md = hashOf(algo);
    if (md == NULL) {
        return SDR_UNKNOWERR;
    }
    /* Starting a hash replaces one still running in the session. An unknown algorithm has been
       refused above, so it leaves the running one in place. */
    EVP_MD_CTX_free(s->md);
    s->md = EVP_MD_CTX_new();
    if (s->md == NULL || EVP_DigestInit_ex(s->md, md, NULL) != 1) {
        return SDR_UNKNOWERR;
    }
    /* Z is added only for SM3 with both a key and an id; in other cases they are ignored and the
       digest starts empty. */
    if (key != NULL && id != NULL && algo == OXI_PCIE_SM3) {
        unsigned char z[32];
        /* The id length in bits, as two bytes, high one first: 16 bytes are 128 bits, giving 00
           80, and 300 bytes are 2400 bits, giving 09 60. Ids up to 8191 bytes fit. */
        unsigned char entl[2] = {(unsigned char)(idLen * 8 >> 8), (unsigned char)(idLen * 8)};
        EVP_MD_CTX* c = EVP_MD_CTX_new();
        int ok = c != NULL && EVP_DigestInit_ex(c, EVP_sm3(), NULL) == 1 && EVP_DigestUpdate(c, entl, 2) == 1 &&
                 EVP_DigestUpdate(c, id, idLen) == 1 && EVP_DigestUpdate(c, kCurve, sizeof(kCurve)) == 1 &&
                 EVP_DigestUpdate(c, key->x + 32, 32) == 1 && EVP_DigestUpdate(c, key->y + 32, 32) == 1 &&
                 EVP_DigestFinal_ex(c, z, NULL) == 1;
        EVP_MD_CTX_free(c);
        /* Z enters the session's digest ahead of any update, so the final result is SM3(Z ||
           message). */
        if (!ok || EVP_DigestUpdate(s->md, z, sizeof(z)) != 1) {
            return SDR_UNKNOWERR;
        }
    }
    return SDR_OK;
}

int SDF_HashUpdate(void* session, unsigned char* data, unsigned int len)
{
    FAIL_IF(SDF_HashUpdate);
    FakeSession* s = session;
    unsigned seen = atomic_load(&gMaxUpdate);
    /* A failed exchange reloads seen with the current maximum, so the loop ends as soon as another
       thread has stored a value at least as large. With 512 stored and len 1024, it stores 1024. */
    while (len > seen && !atomic_compare_exchange_weak(&gMaxUpdate, &seen, len)) {
    }
    return s->md != NULL && EVP_DigestUpdate(s->md, data, len) == 1 ? SDR_OK : SDR_UNKNOWERR;
}

int SDF_HashFinal(void* session, unsigned char* hash, unsigned int* hashLen)
{
    FAIL_IF(SDF_HashFinal);
    FakeSession* s = session;
    int ok = s->md != NULL && EVP_DigestFinal_ex(s->md, hash, hashLen) == 1;
    /* The context goes even when finishing failed, so each hash needs its own SDF_HashInit, and an
       update after this point is refused. */
    EVP_MD_CTX_free(s->md);
    s->md = NULL;
    if (ok && shortened("SDF_HashFinal")) {
        (*hashLen)--;
    }
    return ok ? SDR_OK : SDR_UNKNOWERR;
}

/* The card's fields are 64 bytes wide; a 256-bit value sits in the last 32 with zeros in front,
   hence the offset of 32 used throughout. */
static void fieldFrom(const uint64_t a[4], unsigned char field[64])
{
    memset(field, 0, 32);
    sm2_z256_to_bytes(a, field + 32);
}

static int pointOf(const OxiECCrefPublicKey* key, OxiGmZ256Point* p)
{
    unsigned char xy[64];
    memcpy(xy, key->x + 32, 32);
    memcpy(xy + 32, key->y + 32, 32);
    return sm2_z256_point_from_bytes(p, xy) == 1;
}

int SDF_GenerateKeyPair_ECC(void* session, unsigned int algo, unsigned int bits, OxiECCrefPublicKey* pub,
                            OxiECCrefPrivateKey* priv)
{
    (void)session;
    FAIL_IF(SDF_GenerateKeyPair_ECC);
    OxiGmSm2Key key;
    unsigned char xy[64];
    /* The arguments are tested first, so no key is generated for a request that will be refused. */
    if (algo != OXI_PCIE_SM2_KEYPAIR || bits != 256 || sm2_key_generate(&key) != 1 ||
        sm2_z256_point_to_bytes(&key.publicKey, xy) != 1) {
        return SDR_UNKNOWERR;
    }
    memset(pub, 0, sizeof(*pub));
    pub->bits = 256;
    memcpy(pub->x + 32, xy, 32);
    memcpy(pub->y + 32, xy + 32, 32);
    priv->bits = 256;
    fieldFrom(key.privateKey, priv->K);
    OPENSSL_cleanse(&key, sizeof(key));
    return SDR_OK;
}

int SDF_ExternalSign_ECC(void* session, unsigned int algo, OxiECCrefPrivateKey* priv, unsigned char* data,
                         unsigned int len, OxiECCSignature* sig)
{
    (void)session;
    FAIL_IF(SDF_ExternalSign_ECC);
    OxiGmSm2Key key;
    OxiGmZ256 d;
    memset(&key, 0, sizeof(key));
    sm2_z256_from_bytes(d, priv->K + 32);
    if (algo != OXI_PCIE_SM2_SIGN || sm2_key_set_private_key(&key, d) != 1) {
        return SDR_UNKNOWERR;
    }
    EVP_PKEY* pkey = fake_sm2_pkey(&key);
    OPENSSL_cleanse(&key, sizeof(key));
    EVP_PKEY_CTX* ctx = pkey != NULL ? EVP_PKEY_CTX_new(pkey, NULL) : NULL;
    /* Two 256-bit integers in DER take at most 2 + 2 * (2 + 33) = 72 bytes, so 80 is enough. */
    unsigned char der[80];
    size_t derLen = sizeof(der);
    /* data is signed as a finished digest; Z and the message hash must already be in it, as
       SDF_HashInit with key and id provides. */
    int ok = ctx != NULL && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, der, &derLen, data, len) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    const unsigned char* p = der;
    ECDSA_SIG* es = ok ? d2i_ECDSA_SIG(NULL, &p, (long)derLen) : NULL;
    if (es == NULL) {
        return SDR_UNKNOWERR;
    }
    memset(sig, 0, sizeof(*sig));
    /* Padding to 32 bytes keeps a value with leading zero bytes aligned to the right of its field. */
    BN_bn2binpad(ECDSA_SIG_get0_r(es), sig->r + 32, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(es), sig->s + 32, 32);
    ECDSA_SIG_free(es);
    return SDR_OK;
}

int SDF_ExternalVerify_ECC(void* session, unsigned int algo, OxiECCrefPublicKey* pub, unsigned char* data,
                           unsigned int len, OxiECCSignature* sig)
{
    (void)session;
    FAIL_IF(SDF_ExternalVerify_ECC);
    OxiGmSm2Key key;
    OxiGmZ256Point point;
    if (algo != OXI_PCIE_SM2_SIGN || !pointOf(pub, &point)) {
        return SDR_UNKNOWERR;
    }
    sm2_key_set_public_key(&key, &point);
    EVP_PKEY* pkey = fake_sm2_pkey(&key);
    EVP_PKEY_CTX* ctx = pkey != NULL ? EVP_PKEY_CTX_new(pkey, NULL) : NULL;
    ECDSA_SIG* es = ECDSA_SIG_new();
    unsigned char* der = NULL;
    int derLen = -1;
    /* On success es owns both numbers, and ECDSA_SIG_free releases them. The whole 64-byte fields
       are read, so nonzero bytes in the front half change the value, unlike in pointOf, which
       skips them. */
    if (es != NULL && ECDSA_SIG_set0(es, BN_bin2bn(sig->r, 64, NULL), BN_bin2bn(sig->s, 64, NULL)) == 1) {
        derLen = i2d_ECDSA_SIG(es, &der);
    }
    int rc = SDR_UNKNOWERR;
    if (ctx != NULL && derLen > 0 && EVP_PKEY_verify_init(ctx) == 1) {
        /* Setup problems keep SDR_UNKNOWERR; once the check itself runs, a result other than 1
           becomes SDR_VERIFYERR. */
        rc = EVP_PKEY_verify(ctx, der, (size_t)derLen, data, len) == 1 ? SDR_OK : SDR_VERIFYERR;
    }
    OPENSSL_free(der);
    ECDSA_SIG_free(es);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return rc;
}

/* t = KDF(x2 || y2), C3 = SM3(x2 || M || y2) of the shared point. */
static int shared(const OxiGmZ256Point* kp, const unsigned char* msg, unsigned int len, unsigned char* t,
                  unsigned char c3[32])
{
    unsigned char xy[64];
    if (sm2_z256_point_to_bytes(kp, xy) != 1) {
        return 0;
    }
    sm2_kdf(xy, sizeof(xy), len, t);
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    int ok = c != NULL && EVP_DigestInit_ex(c, EVP_sm3(), NULL) == 1 && EVP_DigestUpdate(c, xy, 32) == 1 &&
             EVP_DigestUpdate(c, msg, len) == 1 && EVP_DigestUpdate(c, xy + 32, 32) == 1 &&
             EVP_DigestFinal_ex(c, c3, NULL) == 1;
    EVP_MD_CTX_free(c);
    OPENSSL_cleanse(xy, sizeof(xy));
    return ok;
}

int SDF_ExternalEncrypt_ECC(void* session, unsigned int algo, OxiECCrefPublicKey* pub, unsigned char* data,
                            unsigned int len, OxiPcieECCCipher* out)
{
    (void)session;
    FAIL_IF(SDF_ExternalEncrypt_ECC);
    OxiGmZ256Point point;
    OxiGmZ256Point c1;
    OxiGmZ256Point kp;
    OxiGmZ256 k;
    unsigned char c1Bytes[64];
    /* An empty text must be refused: its key stream has no nonzero byte, so the loop below would
       never end. */
    if (algo != OXI_PCIE_SM2_ENCRYPT || len == 0 || !pointOf(pub, &point)) {
        return SDR_UNKNOWERR;
    }
    unsigned char* t = malloc(len);
    if (t == NULL) {
        return SDR_UNKNOWERR;
    }
    /* As a card does: a key stream of zeros only, which a short text meets now and then, takes
     * another k. */
    for (;;) {
        if (sm2_z256_rand_range(k, sm2_z256_order()) != 1 || sm2_z256_is_zero(k)) {
            free(t);
            return SDR_UNKNOWERR;
        }
        sm2_z256_point_mul_generator(&c1, k);
        /* k times the public key is the same point as the private scalar times C1, which is how
           SDF_ExternalDecrypt_ECC arrives at the same key stream. */
        sm2_z256_point_mul(&kp, k, &point);
        if (sm2_z256_point_to_bytes(&c1, c1Bytes) != 1 || !shared(&kp, data, len, t, out->M)) {
            free(t);
            return SDR_UNKNOWERR;
        }
        unsigned int nonZero = 0;
        for (unsigned int i = 0; i < len; i++) {
            nonZero |= t[i];
        }
        if (nonZero != 0) {
            break;
        }
    }
    memset(out->x, 0, 64);
    memset(out->y, 0, 64);
    memcpy(out->x + 32, c1Bytes, 32);
    memcpy(out->y + 32, c1Bytes + 32, 32);
    for (unsigned int i = 0; i < len; i++) {
        out->C[i] = data[i] ^ t[i];
    }
    /* C is written for len bytes above, so the caller must have allocated the structure with that
       much room behind it. */
    out->L = len;
    OPENSSL_cleanse(t, len);
    free(t);
    return SDR_OK;
}

int SDF_ExternalDecrypt_ECC(void* session, unsigned int algo, OxiECCrefPrivateKey* priv, OxiPcieECCCipher* in,
                            unsigned char* data, unsigned int* len)
{
    (void)session;
    FAIL_IF(SDF_ExternalDecrypt_ECC);
    OxiGmZ256Point c1;
    OxiGmZ256Point kp;
    OxiGmZ256 d;
    unsigned char c1Bytes[64];
    memcpy(c1Bytes, in->x + 32, 32);
    memcpy(c1Bytes + 32, in->y + 32, 32);
    sm2_z256_from_bytes(d, priv->K + 32);
    if (algo != OXI_PCIE_SM2_ENCRYPT || in->L == 0 || sm2_z256_is_zero(d) ||
        sm2_z256_point_from_bytes(&c1, c1Bytes) != 1) {
        return SDR_UNKNOWERR;
    }
    sm2_z256_point_mul(&kp, d, &c1);
    unsigned char* t = malloc(in->L);
    unsigned char c3[32];
    int ok = t != NULL;
    if (ok) {
        unsigned char xy[64];
        ok = sm2_z256_point_to_bytes(&kp, xy) == 1;
        if (ok) {
            /* The key stream is needed here first, because C3 covers the plaintext. shared() then
               derives the same stream into t again and digests the recovered text. */
            sm2_kdf(xy, sizeof(xy), in->L, t);
            for (unsigned int i = 0; i < in->L; i++) {
                data[i] = in->C[i] ^ t[i];
            }
            /* data is already filled when C3 turns out not to match; the caller may use it only
               after SDR_OK, and *len is set only then. */
            ok = shared(&kp, data, in->L, t, c3) && memcmp(c3, in->M, 32) == 0;
        }
    }
    free(t);
    if (!ok) {
        return SDR_UNKNOWERR;
    }
    *len = in->L;
    return SDR_OK;
}
