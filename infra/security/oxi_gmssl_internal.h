/*
 * oxi_gmssl_internal.h
 *    The part of GmSSL's TLS connection record that the link code reads, the release whose layout
 *    it is, and the C signatures of the GmSSL 3.1 functions the engine calls. Shared with the test
 *    stand-in of GmSSL, which keeps its records in this form.
 */
#ifndef OXI_GMSSL_INTERNAL_H
#define OXI_GMSSL_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

/* GmSSL 3.1.x: gmssl_version_num() lies in [first, end). */
#define OXI_GMSSL_VERSION_FIRST 30100
#define OXI_GMSSL_VERSION_END 30200

#define OXI_GMSSL_TLS_MAX_CIPHER_SUITES 64
#define OXI_GMSSL_TLS_MAX_RECORD_SIZE 18437
#define OXI_GMSSL_TLS_MAX_PLAINTEXT_SIZE 16384

/* The head of GmSSL 3.1's TLS_CONNECT, up to the count of decrypted bytes it holds. */
typedef struct StOxiGmsslConnHead {
    int protocol;
    int isClient;
    int cipherSuites[OXI_GMSSL_TLS_MAX_CIPHER_SUITES];
    size_t cipherSuitesCount;
    int sock;
    uint8_t encedRecord[OXI_GMSSL_TLS_MAX_RECORD_SIZE];
    size_t encedRecordLen;
    uint8_t record[OXI_GMSSL_TLS_MAX_RECORD_SIZE];
    uint8_t databuf[OXI_GMSSL_TLS_MAX_PLAINTEXT_SIZE];
    uint8_t* data;
    size_t datalen;
} OxiGmsslConnHead;

/* 256-bit numbers of GmSSL's SM2 arithmetic: four 64-bit limbs, least significant first. */
typedef uint64_t OxiGmZ256[4];
typedef struct StOxiGmZ256Point {
    OxiGmZ256 X, Y, Z;
} OxiGmZ256Point;
/* GmSSL 3.1's SM2_KEY: the public point, then the private scalar. */
typedef struct StOxiGmSm2Key {
    OxiGmZ256Point publicKey;
    OxiGmZ256 privateKey;
} OxiGmSm2Key;

/* Room for a GmSSL record whose layout only GmSSL reads (digest, key schedule, cipher context). */
#define OXI_GMSSL_RECORD(name, size) \
    typedef union name {             \
        uint64_t align;              \
        uint8_t bytes[size];         \
    } name
OXI_GMSSL_RECORD(OxiGmDigestCtx, 256);
OXI_GMSSL_RECORD(OxiGmKeySchedule, 512);
OXI_GMSSL_RECORD(OxiGmSm4CbcCtx, 512);
OXI_GMSSL_RECORD(OxiGmSm3HmacCtx, 512);
OXI_GMSSL_RECORD(OxiGmSm2SignCtx, 4096);

typedef void (*OxiGmHashInitFn)(void* ctx);
typedef void (*OxiGmHashUpdateFn)(void* ctx, const uint8_t* data, size_t len);
typedef void (*OxiGmHashFinishFn)(void* ctx, uint8_t* digest);
typedef int (*OxiGmRandBytesFn)(uint8_t* buf, size_t len);
typedef int (*OxiGmAesSetKeyFn)(void* key, const uint8_t* raw, size_t rawLen);
typedef void (*OxiGmCbcBlocksFn)(const void* key, const uint8_t iv[16], const uint8_t* in, size_t nblocks,
                                 uint8_t* out);
typedef void (*OxiGmCtrFn)(const void* key, uint8_t ctr[16], const uint8_t* in, size_t inLen, uint8_t* out);
typedef int (*OxiGmBase64Fn)(unsigned char* t, const unsigned char* f, int n);
typedef void (*OxiGmSm4SetKeyFn)(void* key, const uint8_t raw[16]);
typedef int (*OxiGmSm4CbcInitFn)(void* ctx, const uint8_t key[16], const uint8_t iv[16]);
typedef int (*OxiGmSm4CbcUpdateFn)(void* ctx, const uint8_t* in, size_t inLen, uint8_t* out, size_t* outLen);
typedef int (*OxiGmSm4CbcFinishFn)(void* ctx, uint8_t* out, size_t* outLen);
typedef int (*OxiGmSm4CbcPaddingFn)(const void* key, const uint8_t iv[16], const uint8_t* in, size_t inLen,
                                    uint8_t* out, size_t* outLen);
typedef void (*OxiGmSm3HmacInitFn)(void* ctx, const uint8_t* key, size_t keyLen);
typedef void (*OxiGmSm3HmacUpdateFn)(void* ctx, const uint8_t* data, size_t len);
typedef void (*OxiGmSm3HmacFinishFn)(void* ctx, uint8_t mac[32]);
typedef int (*OxiGmZ256CmpFn)(const uint64_t a[4], const uint64_t b[4]);
typedef void (*OxiGmZ256ModnAddFn)(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]);
typedef uint64_t (*OxiGmZ256SubFn)(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]);
/* R = t*P + s*G */
typedef void (*OxiGmPointMulSumFn)(OxiGmZ256Point* r, const uint64_t t[4], const OxiGmZ256Point* p,
                                   const uint64_t s[4]);
typedef int (*OxiGmPointGetXyFn)(const OxiGmZ256Point* p, uint64_t x[4], uint64_t y[4]);
typedef int (*OxiGmSm2SignInitFn)(void* ctx, const OxiGmSm2Key* key, const char* id, size_t idLen);
typedef int (*OxiGmSm2UpdateFn)(void* ctx, const uint8_t* data, size_t len);
typedef int (*OxiGmSm2SignFinishFn)(void* ctx, uint8_t* sig, size_t* sigLen);
typedef int (*OxiGmSm2VerifyFinishFn)(void* ctx, const uint8_t* sig, size_t sigLen);
typedef int (*OxiGmSm2KeyGenerateFn)(OxiGmSm2Key* key);
typedef int (*OxiGmPointToBytesFn)(const OxiGmZ256Point* p, uint8_t out[64]);
typedef int (*OxiGmPointFromBytesFn)(OxiGmZ256Point* p, const uint8_t in[64]);
typedef void (*OxiGmZ256ToBytesFn)(const uint64_t a[4], uint8_t out[32]);
typedef void (*OxiGmZ256FromBytesFn)(uint64_t r[4], const uint8_t in[32]);
typedef int (*OxiGmSm2KeySetPublicFn)(OxiGmSm2Key* key, const OxiGmZ256Point* p);
typedef int (*OxiGmSm2KeySetPrivateFn)(OxiGmSm2Key* key, const uint64_t d[4]);
typedef const uint64_t* (*OxiGmZ256OrderFn)(void);
typedef int (*OxiGmZ256RandRangeFn)(uint64_t r[4], const uint64_t range[4]);
typedef int (*OxiGmZ256IsZeroFn)(const uint64_t a[4]);
typedef void (*OxiGmPointMulGeneratorFn)(OxiGmZ256Point* r, const uint64_t k[4]);
typedef void (*OxiGmPointMulFn)(OxiGmZ256Point* r, const uint64_t k[4], const OxiGmZ256Point* p);
typedef int (*OxiGmSm2KdfFn)(const uint8_t* in, size_t inLen, size_t outLen, uint8_t* out);
typedef void (*OxiGmMemxorFn)(void* r, const void* a, const void* b, size_t len);

#endif /* OXI_GMSSL_INTERNAL_H */
