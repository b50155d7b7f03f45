/*
 * The SM2 helpers of the GmSSL stand-in (fake_gmssl_crypto.c) that the card stand-in uses too.
 */
#ifndef TESTS_FAKES_FAKE_SM2_H
#define TESTS_FAKES_FAKE_SM2_H

#include <openssl/evp.h>

#include "security/oxi_gmssl_internal.h"

/* An OpenSSL SM2 key from a GmSSL one: the key pair when the private scalar is set. */
EVP_PKEY* fake_sm2_pkey(const OxiGmSm2Key* key);

const uint64_t* sm2_z256_order(void);
int sm2_z256_rand_range(uint64_t r[4], const uint64_t range[4]);
int sm2_z256_is_zero(const uint64_t a[4]);
void sm2_z256_from_bytes(uint64_t r[4], const uint8_t in[32]);
void sm2_z256_to_bytes(const uint64_t a[4], uint8_t out[32]);
int sm2_z256_point_from_bytes(OxiGmZ256Point* p, const uint8_t in[64]);
int sm2_z256_point_to_bytes(const OxiGmZ256Point* p, uint8_t out[64]);
void sm2_z256_point_mul_generator(OxiGmZ256Point* r, const uint64_t k[4]);
void sm2_z256_point_mul(OxiGmZ256Point* r, const uint64_t k[4], const OxiGmZ256Point* p);
int sm2_key_set_public_key(OxiGmSm2Key* key, const OxiGmZ256Point* p);
int sm2_key_set_private_key(OxiGmSm2Key* key, const uint64_t d[4]);
int sm2_key_generate(OxiGmSm2Key* key);
int sm2_kdf(const uint8_t* in, size_t inLen, size_t outLen, uint8_t* out);

#endif /* TESTS_FAKES_FAKE_SM2_H */
