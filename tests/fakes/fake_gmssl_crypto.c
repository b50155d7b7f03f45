/*
 * The digest, cipher, random and SM2 entries of the GmSSL stand-in, over OpenSSL 3. They take
 * GmSSL 3.1's arguments (oxi_gmssl_internal.h) and keep OpenSSL's objects inside the caller's
 * records; points hold affine coordinates with Z = 1 (Z = 0 for infinity).
 *
 * ZOR_FAKE_GMSSL_FAIL naming one of these entries makes it fail where GmSSL can report failure.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "security/oxi_gmssl_internal.h"
#include "fake_sm2.h"

/* Adapts one crypto interface to another. Digest, CBC and HMAC contexts keep a single heap pointer
   in the caller's record through hold() and held(), so each successful init needs its finish,
   which frees the object. The CTR modes share ctrRun() and differ in the block function. SM2
   numbers are four 64-bit limbs, lowest first, turned into BIGNUMs around OpenSSL calls on a curve
   group built once on first use. Signing keeps a SignState in the record, released by finish or by
   a failed init. Failure injection reads the environment at each call, so it can change during a
   run. */
static int failing(const char* name)
{
    const char* fail = getenv("ZOR_FAKE_GMSSL_FAIL");
    return fail != NULL && strcmp(fail, name) == 0;
}

/* The caller's record holds one pointer to an OpenSSL object at its start. */
static void* held(const void* record)
{
    void* p;
    /* Copying the bytes makes no assumption about the record's alignment or declared type. */
    memcpy(&p, record, sizeof(p));
    return p;
}
static void hold(void* record, const void* p)
{
    memcpy(record, &p, sizeof(p));
}

/* Allocates a new context each time without looking at the record, so a record still in use must
   be finished before it is initialised again. */
static void mdInit(void* ctx, const EVP_MD* md)
{
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, md, NULL);
    hold(ctx, c);
}
static void mdUpdate(void* ctx, const uint8_t* data, size_t len)
{
    EVP_DigestUpdate(held(ctx), data, len);
}
static void mdFinish(void* ctx, uint8_t* out)
{
    EVP_MD_CTX* c = held(ctx);
    EVP_DigestFinal_ex(c, out, NULL);
    EVP_MD_CTX_free(c);
    /* Removes the freed pointer, leaving the record ready for a new init. */
    hold(ctx, NULL);
}

/* md is the name of an OpenSSL getter, called inside init; the prefix is pasted onto the three
   function names, so sha256 yields sha256_init, sha256_update and sha256_finish. */
#define FAKE_DIGEST(prefix, md)                                   \
    void prefix##_init(void* ctx)                                 \
    {                                                             \
        mdInit(ctx, md());                                        \
    }                                                             \
    void prefix##_update(void* ctx, const uint8_t* d, size_t n)   \
    {                                                             \
        mdUpdate(ctx, d, n);                                      \
    }                                                             \
    void prefix##_finish(void* ctx, uint8_t* out)                 \
    {                                                             \
        mdFinish(ctx, out);                                       \
    }
FAKE_DIGEST(sha256, EVP_sha256)
FAKE_DIGEST(sha1, EVP_sha1)
FAKE_DIGEST(md5, EVP_md5)
FAKE_DIGEST(sm3, EVP_sm3)

int rand_bytes(uint8_t* buf, size_t len)
{
    /* A forced failure is tested first, so the buffer is left unwritten in that case. */
    return !failing("rand_bytes") && RAND_bytes(buf, (int)len) == 1 ? 1 : -1;
}

int aes_set_encrypt_key(void* key, const uint8_t* raw, size_t rawLen)
{
    /* OpenSSL wants the key length in bits, so 16 bytes become 128, and it reports success as 0,
       which is mapped to 1 here. */
    return !failing("aes_set_encrypt_key") && AES_set_encrypt_key(raw, (int)rawLen * 8, key) == 0 ? 1 : -1;
}

int aes_set_decrypt_key(void* key, const uint8_t* raw, size_t rawLen)
{
    return AES_set_decrypt_key(raw, (int)rawLen * 8, key) == 0 ? 1 : -1;
}

void aes_cbc_encrypt(const void* key, const uint8_t iv[16], const uint8_t* in, size_t nblocks, uint8_t* out)
{
    uint8_t chain[16];
    /* AES_cbc_encrypt advances the IV it is given, so it works on a copy and the caller's IV stays
       as it was. A caller that continues a chain must pass the last ciphertext block as the next
       IV. */
    memcpy(chain, iv, 16);
    AES_cbc_encrypt(in, out, nblocks * 16, key, chain, AES_ENCRYPT);
}

void aes_cbc_decrypt(const void* key, const uint8_t iv[16], const uint8_t* in, size_t nblocks, uint8_t* out)
{
    uint8_t chain[16];
    memcpy(chain, iv, 16);
    AES_cbc_encrypt(in, out, nblocks * 16, key, chain, AES_DECRYPT);
}

static void counterNext(uint8_t ctr[16])
{
    /* Big-endian increment: the loop moves to the next higher byte only when the current one wraps
       to 0, so an ending of 00 ff becomes 01 00 and sixteen ff bytes become all zeros. */
    for (int i = 15; i >= 0 && ++ctr[i] == 0; i--) {
    }
}

/* CTR over a block function; the counter moves on by one for every block, the last one too. */
static void ctrRun(void (*block)(const void*, const uint8_t*, uint8_t*), const void* key, uint8_t ctr[16],
                   const uint8_t* in, size_t len, uint8_t* out)
{
    uint8_t stream[16];
    while (len > 0) {
        block(key, ctr, stream);
        /* 20 bytes take 16 from one block and 4 from the next. The other 12 stream bytes are
           dropped, so data split over several calls must be cut at multiples of 16 to match a
           single call. */
        size_t n = len < 16 ? len : 16;
        for (size_t i = 0; i < n; i++) {
            out[i] = in[i] ^ stream[i];
        }
        counterNext(ctr);
        in += n;
        out += n;
        len -= n;
    }
}

/* Only reorders the arguments to fit ctrRun's callback. */
static void aesBlock(const void* key, const uint8_t* in, uint8_t* out)
{
    AES_encrypt(in, out, key);
}

void aes_ctr_encrypt(const void* key, uint8_t ctr[16], const uint8_t* in, size_t inLen, uint8_t* out)
{
    ctrRun(aesBlock, key, ctr, in, inLen, out);
}

int base64_encode_block(unsigned char* t, const unsigned char* f, int n)
{
    /* Also writes a terminating NUL that the result does not count: 3 bytes give 4 characters and
       need 5 bytes of room. */
    return EVP_EncodeBlock(t, f, n);
}

int base64_decode_block(unsigned char* t, const unsigned char* f, int n)
{
    /* Padding characters count as decoded zero bytes: "TQ==" returns 3, not 1, so the caller has
       to subtract the padding itself. */
    return EVP_DecodeBlock(t, f, n);
}

/* An SM4 key record: the raw key. */
void sm4_set_encrypt_key(void* key, const uint8_t raw[16])
{
    memcpy(key, raw, 16);
}

void sm4_set_decrypt_key(void* key, const uint8_t raw[16])
{
    /* Same content as an encryption record; the direction is chosen later by the function that
       uses the key. */
    memcpy(key, raw, 16);
}

/* One SM4 pass over whole buffers; padding only when asked. */
static int sm4Run(const EVP_CIPHER* cipher, int encrypt, const uint8_t* key, const uint8_t* iv, int padding,
                  const uint8_t* in, size_t len, uint8_t* out, size_t* outLen)
{
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0;
    int last = 0;
    /* The steps stop at the first failure. Without padding the final step fails unless len is a
       multiple of 16. */
    int ok = c != NULL && EVP_CipherInit_ex(c, cipher, NULL, key, iv, encrypt) == 1 &&
             EVP_CIPHER_CTX_set_padding(c, padding) == 1 && EVP_CipherUpdate(c, out, &n, in, (int)len) == 1 &&
             EVP_CipherFinal_ex(c, out + n, &last) == 1;
    EVP_CIPHER_CTX_free(c);
    if (outLen != NULL) {
        *outLen = ok ? (size_t)(n + last) : 0;
    }
    return ok ? 1 : -1;
}

static void sm4Block(const void* key, const uint8_t* in, uint8_t* out)
{
    /* With padding off, 16 bytes in give exactly 16 out, which is what ctrRun's stream buffer
       holds. */
    sm4Run(EVP_sm4_ecb(), 1, key, NULL, 0, in, 16, out, NULL);
}

void sm4_ctr_encrypt(const void* key, uint8_t ctr[16], const uint8_t* in, size_t inLen, uint8_t* out)
{
    ctrRun(sm4Block, key, ctr, in, inLen, out);
}

void sm4_cbc_encrypt_blocks(const void* key, const uint8_t iv[16], const uint8_t* in, size_t nblocks, uint8_t* out)
{
    sm4Run(EVP_sm4_cbc(), 1, key, iv, 0, in, nblocks * 16, out, NULL);
}

void sm4_cbc_decrypt_blocks(const void* key, const uint8_t iv[16], const uint8_t* in, size_t nblocks, uint8_t* out)
{
    sm4Run(EVP_sm4_cbc(), 0, key, iv, 0, in, nblocks * 16, out, NULL);
}

int sm4_cbc_padding_encrypt(const void* key, const uint8_t iv[16], const uint8_t* in, size_t inLen, uint8_t* out,
                            size_t* outLen)
{
    /* Padding adds 1 to 16 bytes, so both 16 and 20 input bytes give 32 and out must have that
       room. A forced failure leaves outLen unset. */
    return failing("sm4_cbc_padding_encrypt") ? -1 : sm4Run(EVP_sm4_cbc(), 1, key, iv, 1, in, inLen, out, outLen);
}

int sm4_cbc_padding_decrypt(const void* key, const uint8_t iv[16], const uint8_t* in, size_t inLen, uint8_t* out,
                            size_t* outLen)
{
    /* Bad padding shows up only in the final step, so out may already hold decrypted bytes when
       the result is -1 and the length 0. */
    return sm4Run(EVP_sm4_cbc(), 0, key, iv, 1, in, inLen, out, outLen);
}

/* SM4-CBC contexts hold an OpenSSL cipher context. */
static int cbcInit(void* ctx, const uint8_t key[16], const uint8_t iv[16], int encrypt)
{
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    /* On failure the record is not written, so there is nothing in it to finish. */
    if (c == NULL || EVP_CipherInit_ex(c, EVP_sm4_cbc(), NULL, key, iv, encrypt) != 1) {
        EVP_CIPHER_CTX_free(c);
        return -1;
    }
    hold(ctx, c);
    return 1;
}
/* Output can lag behind input: encrypting 20 bytes yields 16, and decrypting 32 yields 16 because
   the last block is held back until finish can check its padding. */
static int cbcUpdate(void* ctx, const uint8_t* in, size_t inLen, uint8_t* out, size_t* outLen)
{
    int n = 0;
    if (EVP_CipherUpdate(held(ctx), out, &n, in, (int)inLen) != 1) {
        return -1;
    }
    *outLen = (size_t)n;
    return 1;
}
static int cbcFinish(void* ctx, uint8_t* out, size_t* outLen)
{
    EVP_CIPHER_CTX* c = held(ctx);
    int n = 0;
    int ok = EVP_CipherFinal_ex(c, out, &n) == 1;
    /* Freed on failure as well, so a failed finish needs no further cleanup and cannot be
       repeated. */
    EVP_CIPHER_CTX_free(c);
    hold(ctx, NULL);
    *outLen = ok ? (size_t)n : 0;
    return ok ? 1 : -1;
}

int sm4_cbc_encrypt_init(void* ctx, const uint8_t key[16], const uint8_t iv[16])
{
    return failing("sm4_cbc_encrypt_init") ? -1 : cbcInit(ctx, key, iv, 1);
}
int sm4_cbc_decrypt_init(void* ctx, const uint8_t key[16], const uint8_t iv[16])
{
    return cbcInit(ctx, key, iv, 0);
}
int sm4_cbc_encrypt_update(void* ctx, const uint8_t* in, size_t inLen, uint8_t* out, size_t* outLen)
{
    return cbcUpdate(ctx, in, inLen, out, outLen);
}
int sm4_cbc_decrypt_update(void* ctx, const uint8_t* in, size_t inLen, uint8_t* out, size_t* outLen)
{
    return cbcUpdate(ctx, in, inLen, out, outLen);
}
int sm4_cbc_encrypt_finish(void* ctx, uint8_t* out, size_t* outLen)
{
    return cbcFinish(ctx, out, outLen);
}
int sm4_cbc_decrypt_finish(void* ctx, uint8_t* out, size_t* outLen)
{
    return cbcFinish(ctx, out, outLen);
}

void sm3_hmac_init(void* ctx, const uint8_t* key, size_t keyLen)
{
    HMAC_CTX* c = HMAC_CTX_new();
    HMAC_Init_ex(c, key, (int)keyLen, EVP_sm3(), NULL);
    hold(ctx, c);
}
void sm3_hmac_update(void* ctx, const uint8_t* data, size_t len)
{
    HMAC_Update(held(ctx), data, len);
}
/* Ends the context: the MAC is written, the object freed and the pointer cleared. */
void sm3_hmac_finish(void* ctx, uint8_t mac[32])
{
    HMAC_CTX* c = held(ctx);
    unsigned int n = 0;
    HMAC_Final(c, mac, &n);
    HMAC_CTX_free(c);
    hold(ctx, NULL);
}

/* ---- SM2 ---- */

static pthread_once_t gOnce = PTHREAD_ONCE_INIT;
/* Read through group(), which makes sure that it and gOrder have been filled. */
static EC_GROUP* gGroup;
static OxiGmZ256 gOrder;

void sm2_z256_from_bytes(uint64_t r[4], const uint8_t in[32])
{
    for (int i = 0; i < 4; i++) {
        uint64_t v = 0;
        for (int j = 0; j < 8; j++) {
            /* The bytes are big-endian while limb 0 is the lowest, so in[24] to in[31] form r[0].
               The number 1 arrives as in[31] = 1 and gives r[0] = 1. */
            v = (v << 8) | in[(3 - i) * 8 + j];
        }
        r[i] = v;
    }
}

void sm2_z256_to_bytes(const uint64_t a[4], uint8_t out[32])
{
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 8; j++) {
            out[(3 - i) * 8 + j] = (uint8_t)(a[i] >> (56 - 8 * j));
        }
    }
}

/* The caller owns the returned number and frees it. */
static BIGNUM* toBn(const uint64_t a[4])
{
    uint8_t b[32];
    sm2_z256_to_bytes(a, b);
    return BN_bin2bn(b, 32, NULL);
}

static void fromBn(const BIGNUM* bn, uint64_t r[4])
{
    uint8_t b[32];
    /* Pads on the left to 32 bytes, so small values keep their place: 5 becomes 31 zero bytes and
       then 05. */
    BN_bn2binpad(bn, b, 32);
    sm2_z256_from_bytes(r, b);
}

static void groupInit(void)
{
    gGroup = EC_GROUP_new_by_curve_name(NID_sm2);
    fromBn(EC_GROUP_get0_order(gGroup), gOrder);
}

/* The library is opened and closed many times in one test process. */
__attribute__((destructor)) static void groupFree(void)
{
    /* Without this, each unload would leak the group. A library loaded again starts with fresh
       static data, so its once-control builds a new one. */
    EC_GROUP_free(gGroup);
    gGroup = NULL;
}

static const EC_GROUP* group(void)
{
    pthread_once(&gOnce, groupInit);
    return gGroup;
}

static int isInfinity(const OxiGmZ256Point* p)
{
    return p->Z[0] == 0 && p->Z[1] == 0 && p->Z[2] == 0 && p->Z[3] == 0;
}

/* X and Y are taken as affine coordinates without dividing by Z, so any finite point must come
   with Z = 1. The caller frees the result. */
static EC_POINT* toEc(const OxiGmZ256Point* p)
{
    EC_POINT* pt = EC_POINT_new(group());
    if (isInfinity(p)) {
        EC_POINT_set_to_infinity(group(), pt);
        return pt;
    }
    BIGNUM* x = toBn(p->X);
    BIGNUM* y = toBn(p->Y);
    EC_POINT_set_affine_coordinates(group(), pt, x, y, NULL);
    BN_free(x);
    BN_free(y);
    return pt;
}

static void fromEc(const EC_POINT* pt, OxiGmZ256Point* p)
{
    /* Clearing the record already makes it infinity, since Z is then 0, so the early return needs
       nothing more. */
    memset(p, 0, sizeof(*p));
    if (EC_POINT_is_at_infinity(group(), pt)) {
        return;
    }
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    EC_POINT_get_affine_coordinates(group(), pt, x, y, NULL);
    fromBn(x, p->X);
    fromBn(y, p->Y);
    p->Z[0] = 1;
    BN_free(x);
    BN_free(y);
}

const uint64_t* sm2_z256_order(void)
{
    /* Called for its side effect: the first use fills gOrder. */
    group();
    return gOrder;
}

int sm2_z256_cmp(const uint64_t a[4], const uint64_t b[4])
{
    /* Starts at the highest limb, so the first difference decides. */
    for (int i = 3; i >= 0; i--) {
        if (a[i] != b[i]) {
            return a[i] > b[i] ? 1 : -1;
        }
    }
    return 0;
}

int sm2_z256_is_zero(const uint64_t a[4])
{
    return (a[0] | a[1] | a[2] | a[3]) == 0;
}

uint64_t sm2_z256_sub(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    uint64_t borrow = 0;
    for (int i = 0; i < 4; i++) {
        uint64_t d = a[i] - b[i] - borrow;
        /* Computed before r[i] is stored, so r may be the same array as a or b. For {0,1,0,0}
           minus {1,0,0,0}, limb 0 wraps to all ones and borrows, and limb 1 becomes 1 - 0 - 1 = 0. */
        borrow = (a[i] < b[i] || (a[i] == b[i] && borrow)) ? 1 : 0;
        r[i] = d;
    }
    /* 1 means a was smaller than b and the result wrapped modulo 2^256. */
    return borrow;
}

void sm2_z256_modn_add(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* x = toBn(a);
    BIGNUM* y = toBn(b);
    BIGNUM* n = toBn(sm2_z256_order());
    BIGNUM* s = BN_new();
    /* Both inputs are already converted and r is written last, so r may overlap them. The sum is
       reduced to below the order. */
    BN_mod_add(s, x, y, n, ctx);
    fromBn(s, r);
    BN_free(x);
    BN_free(y);
    BN_free(n);
    BN_free(s);
    BN_CTX_free(ctx);
}

int sm2_z256_rand_range(uint64_t r[4], const uint64_t range[4])
{
    if (failing("sm2_z256_rand_range")) {
        return -1;
    }
    BIGNUM* n = toBn(range);
    BIGNUM* k = BN_new();
    /* Draws from 0 up to range - 1. Zero is possible, so a caller that needs a nonzero scalar must
       test for it. */
    int ok = BN_rand_range(k, n) == 1;
    if (ok) {
        fromBn(k, r);
    }
    BN_free(n);
    BN_free(k);
    return ok ? 1 : -1;
}

int sm2_z256_point_from_bytes(OxiGmZ256Point* p, const uint8_t in[64])
{
    /* The input is X then Y, 32 bytes each, without a leading format byte. A point off the curve
       gives -1 and leaves p unchanged. */
    BIGNUM* x = BN_bin2bn(in, 32, NULL);
    BIGNUM* y = BN_bin2bn(in + 32, 32, NULL);
    EC_POINT* pt = EC_POINT_new(group());
    int ok = EC_POINT_set_affine_coordinates(group(), pt, x, y, NULL) == 1 &&
             EC_POINT_is_on_curve(group(), pt, NULL) == 1;
    if (ok) {
        fromEc(pt, p);
    }
    EC_POINT_free(pt);
    BN_free(x);
    BN_free(y);
    return ok ? 1 : -1;
}

int sm2_z256_point_to_bytes(const OxiGmZ256Point* p, uint8_t out[64])
{
    /* Infinity has no affine coordinates to write. */
    if (isInfinity(p)) {
        return -1;
    }
    sm2_z256_to_bytes(p->X, out);
    sm2_z256_to_bytes(p->Y, out + 32);
    return 1;
}

int sm2_z256_point_get_xy(const OxiGmZ256Point* p, uint64_t x[4], uint64_t y[4])
{
    if (isInfinity(p)) {
        return -1;
    }
    memcpy(x, p->X, sizeof(p->X));
    memcpy(y, p->Y, sizeof(p->Y));
    return 1;
}

/* R = g*G + m*Q, either part optional. */
static void ecMul(OxiGmZ256Point* r, const uint64_t* g, const OxiGmZ256Point* q, const uint64_t* m)
{
    BIGNUM* gBn = g != NULL ? toBn(g) : NULL;
    BIGNUM* mBn = m != NULL ? toBn(m) : NULL;
    EC_POINT* qPt = q != NULL ? toEc(q) : NULL;
    EC_POINT* out = EC_POINT_new(group());
    /* A NULL g leaves out the generator term, and a NULL q with its NULL m leaves out the other;
       the frees below accept NULL too. */
    EC_POINT_mul(group(), out, gBn, qPt, mBn, NULL);
    fromEc(out, r);
    EC_POINT_free(out);
    EC_POINT_free(qPt);
    BN_free(gBn);
    BN_free(mBn);
}

void sm2_z256_point_mul_generator(OxiGmZ256Point* r, const uint64_t k[4])
{
    ecMul(r, k, NULL, NULL);
}

void sm2_z256_point_mul(OxiGmZ256Point* r, const uint64_t k[4], const OxiGmZ256Point* p)
{
    ecMul(r, NULL, p, k);
}

void sm2_z256_point_mul_sum(OxiGmZ256Point* r, const uint64_t t[4], const OxiGmZ256Point* p, const uint64_t s[4])
{
    /* The scalars change places: s multiplies the generator and t multiplies p. */
    ecMul(r, s, p, t);
}

int sm2_key_set_public_key(OxiGmSm2Key* key, const OxiGmZ256Point* p)
{
    /* Clears the private scalar as well, which makes fake_sm2_pkey treat the key as public only. */
    memset(key, 0, sizeof(*key));
    key->publicKey = *p;
    return 1;
}

/* 0 < d < n - 1, as GmSSL asks of a private key. */
int sm2_key_set_private_key(OxiGmSm2Key* key, const uint64_t d[4])
{
    OxiGmZ256 top;
    OxiGmZ256 one = {1, 0, 0, 0};
    /* top is n - 1 and is itself refused, so the largest accepted scalar is n - 2. A refused
       scalar leaves the key unchanged. */
    sm2_z256_sub(top, sm2_z256_order(), one);
    if (sm2_z256_is_zero(d) || sm2_z256_cmp(d, top) >= 0) {
        return -1;
    }
    memcpy(key->privateKey, d, sizeof(key->privateKey));
    /* The public point is derived here, so the two halves of the key match. */
    sm2_z256_point_mul_generator(&key->publicKey, d);
    return 1;
}

int sm2_key_generate(OxiGmSm2Key* key)
{
    if (failing("sm2_key_generate")) {
        return -1;
    }
    OxiGmZ256 d;
    /* Draws again when the scalar is 0 or n - 1. A failing generator ends the loop, so forcing
       sm2_z256_rand_range to fail makes this function fail as well. */
    do {
        if (sm2_z256_rand_range(d, sm2_z256_order()) != 1) {
            return -1;
        }
    } while (sm2_key_set_private_key(key, d) != 1);
    return 1;
}

int sm2_kdf(const uint8_t* in, size_t inLen, size_t outLen, uint8_t* out)
{
    uint32_t counter = 1;
    uint8_t block[32];
    while (outLen > 0) {
        /* The counter is hashed after the input as four big-endian bytes, starting at 1. For 40
           output bytes, two digests are made: all 32 bytes of the first and 8 of the second. */
        uint8_t ct[4] = {(uint8_t)(counter >> 24), (uint8_t)(counter >> 16), (uint8_t)(counter >> 8),
                         (uint8_t)counter};
        EVP_MD_CTX* c = EVP_MD_CTX_new();
        EVP_DigestInit_ex(c, EVP_sm3(), NULL);
        EVP_DigestUpdate(c, in, inLen);
        EVP_DigestUpdate(c, ct, 4);
        EVP_DigestFinal_ex(c, block, NULL);
        EVP_MD_CTX_free(c);
        size_t n = outLen < 32 ? outLen : 32;
        memcpy(out, block, n);
        out += n;
        outLen -= n;
        counter++;
    }
    return 1;
}

void gmssl_memxor(void* r, const void* a, const void* b, size_t len)
{
    uint8_t* out = r;
    const uint8_t* x = a;
    const uint8_t* y = b;
    for (size_t i = 0; i < len; i++) {
        out[i] = x[i] ^ y[i];
    }
}

/* An OpenSSL SM2 key from a GmSSL one: the key pair when the private scalar is set. */
EVP_PKEY* fake_sm2_pkey(const OxiGmSm2Key* key)
{
    /* 4 is the prefix of an uncompressed point; the 64 coordinate bytes follow it. */
    uint8_t pub[65] = {4};
    if (sm2_z256_point_to_bytes(&key->publicKey, pub + 1) != 1) {
        return NULL;
    }
    /* A zero scalar stands for "no private key", as sm2_key_set_public_key leaves it. */
    int pair = !sm2_z256_is_zero(key->privateKey);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* d = pair ? toBn(key->privateKey) : NULL;
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof(pub));
    if (pair) {
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(NULL, "SM2", NULL);
    EVP_PKEY* pkey = NULL;
    if (ctx == NULL || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &pkey, pair ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1) {
        pkey = NULL;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    /* Freed only now because the builder refers to the number until the parameters are made. It is
       wiped first, and NULL is accepted for a public key. */
    BN_clear_free(d);
    return pkey;
}

/* A sign or verify context holds the digest context, its key context and the key. */
typedef struct {
    EVP_MD_CTX* md;
    /* Attached to md without passing ownership, so signFree has to release it separately. */
    EVP_PKEY_CTX* pctx;
    EVP_PKEY* pkey;
} SignState;

static void signFree(SignState* s)
{
    EVP_MD_CTX_free(s->md);
    EVP_PKEY_CTX_free(s->pctx);
    EVP_PKEY_free(s->pkey);
    /* Cleared pointers make a later update or finish return -1 instead of using freed objects. */
    memset(s, 0, sizeof(*s));
}

static int signInit(void* ctx, const OxiGmSm2Key* key, const char* id, size_t idLen, int sign)
{
    SignState* s = ctx;
    /* Overwrites whatever the record held without freeing it, so a running context must be
       finished before it is used again. */
    memset(s, 0, sizeof(*s));
    s->pkey = fake_sm2_pkey(key);
    s->pctx = s->pkey != NULL ? EVP_PKEY_CTX_new(s->pkey, NULL) : NULL;
    s->md = EVP_MD_CTX_new();
    /* The signer's id goes into the hash ahead of the message, so it must be set before the digest
       operation starts. */
    int ok = s->pctx != NULL && s->md != NULL && EVP_PKEY_CTX_set1_id(s->pctx, id, idLen) == 1;
    if (ok) {
        EVP_MD_CTX_set_pkey_ctx(s->md, s->pctx);
        ok = (sign ? EVP_DigestSignInit(s->md, NULL, EVP_sm3(), NULL, s->pkey)
                   : EVP_DigestVerifyInit(s->md, NULL, EVP_sm3(), NULL, s->pkey)) == 1;
    }
    if (!ok) {
        signFree(s);
        return -1;
    }
    return 1;
}

int sm2_sign_init(void* ctx, const OxiGmSm2Key* key, const char* id, size_t idLen)
{
    return signInit(ctx, key, id, idLen, 1);
}

int sm2_sign_update(void* ctx, const uint8_t* data, size_t len)
{
    SignState* s = ctx;
    return s->md != NULL && EVP_DigestSignUpdate(s->md, data, len) == 1 ? 1 : -1;
}

int sm2_sign_finish(void* ctx, uint8_t* sig, size_t* sigLen)
{
    SignState* s = ctx;
    size_t room = 72; /* GmSSL's largest DER signature */
    /* room goes in as the capacity of sig and comes back as the actual length, which varies with
       the DER encoding. */
    int ok = s->md != NULL && !failing("sm2_sign_finish") && EVP_DigestSignFinal(s->md, sig, &room) == 1;
    signFree(s);
    *sigLen = ok ? room : 0;
    return ok ? 1 : -1;
}

int sm2_verify_init(void* ctx, const OxiGmSm2Key* key, const char* id, size_t idLen)
{
    return signInit(ctx, key, id, idLen, 0);
}

int sm2_verify_update(void* ctx, const uint8_t* data, size_t len)
{
    SignState* s = ctx;
    return s->md != NULL && EVP_DigestVerifyUpdate(s->md, data, len) == 1 ? 1 : -1;
}

int sm2_verify_finish(void* ctx, const uint8_t* sig, size_t sigLen)
{
    SignState* s = ctx;
    int r = s->md != NULL ? EVP_DigestVerifyFinal(s->md, sig, sigLen) : -1;
    signFree(s);
    /* 1 is a matching signature and 0 a mismatch; other results, including a context that was
       never set up properly, become -1. */
    return r == 1 ? 1 : (r == 0 ? 0 : -1);
}
