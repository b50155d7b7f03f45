/*
 * oxi_crypto_internal.h
 *    What the files of the OpenSSL back end share: the C signatures of the libcrypto functions
 *    they call through gCbSet, the fixed IV and the error helpers.
 *
 * libcrypto's records are opaque here; its headers are never included, so the library is
 * neither a build nor a link dependency.
 */
#ifndef OXI_CRYPTO_INTERNAL_H
#define OXI_CRYPTO_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "security/oxi_crypto.h"

namespace oxicrypto {

using BIGNUM = void;
using BN_CTX = void;
using EC_KEY = void;
using EC_GROUP = void;
using EC_POINT = void;
using EVP_PKEY = void;
using EVP_PKEY_CTX = void;
using EVP_MD_CTX = void;
using EVP_MD = void;
using EVP_CIPHER = void;
using EVP_CIPHER_CTX = void;
using ECDSA_SIG = void;
using BIO = void;
using BIO_METHOD = void;
using HMAC_CTX = void;
using DH = void;
using RSA = void;

// The signature of each libcrypto function called, named <function>_t.
using RAND_bytes_t = int (*)(unsigned char*, int);
using AES_set_key_t = int (*)(const unsigned char*, int, void*);
using AES_set_encrypt_key_t = AES_set_key_t;
using AES_set_decrypt_key_t = AES_set_key_t;
using AES_cbc_encrypt_t = void (*)(const unsigned char*, unsigned char*, size_t, const void*, unsigned char*, int);
using HashInit_t = int (*)(void*);
using HashUpdate_t = int (*)(void*, const void*, size_t);
using HashFinal_t = int (*)(unsigned char*, void*);
using SHA256_Init_t = HashInit_t;
using SHA256_Update_t = HashUpdate_t;
using SHA256_Final_t = HashFinal_t;
using SHA1_Init_t = HashInit_t;
using SHA1_Update_t = HashUpdate_t;
using SHA1_Final_t = HashFinal_t;
using MD5_Init_t = HashInit_t;
using MD5_Update_t = HashUpdate_t;
using MD5_Final_t = HashFinal_t;
using SHA1_t = unsigned char* (*)(const unsigned char*, size_t, unsigned char*);
using ERR_get_error_t = unsigned long (*)(void);
using ERR_reason_error_string_t = const char* (*)(unsigned long);
using BIO_new_t = BIO* (*)(const BIO_METHOD*);
using BIO_free_t = int (*)(BIO*);
using BIO_s_file_t = const BIO_METHOD* (*)(void);
using BIO_s_socket_t = BIO_s_file_t;
using BIO_ctrl_t = long (*)(BIO*, int, long, void*);
using BIO_int_ctrl_t = long (*)(BIO*, int, long, int);
using BIO_read_t = int (*)(BIO*, void*, int);
using BIO_flags_t = void (*)(BIO*, int);
using BIO_set_flags_t = BIO_flags_t;
using BIO_clear_flags_t = BIO_flags_t;
using BIO_set_data_t = void (*)(BIO*, void*);
using BIO_get_data_t = void* (*)(BIO*);
using BIO_get_new_index_t = int (*)(void);
using BIO_meth_new_t = BIO_METHOD* (*)(int, const char*);
using BIO_meth_free_t = void (*)(BIO_METHOD*);
using BIO_meth_get_t = void* (*)(const BIO_METHOD*);
using BIO_meth_set_t = int (*)(BIO_METHOD*, void*);
using DH_check_t = int (*)(const DH*, int*);
using DH_free_t = void (*)(DH*);
using PEM_read_bio_t = void* (*)(BIO*, void**, void*, void*);
using PEM_read_bio_DHparams_t = PEM_read_bio_t;
using PEM_read_bio_RSAPrivateKey_t = PEM_read_bio_t;
using PEM_read_bio_RSA_PUBKEY_t = PEM_read_bio_t;
using RSA_private_decrypt_t = int (*)(int, const unsigned char*, unsigned char*, RSA*, int);
using RSA_free_t = void (*)(RSA*);
using OBJ_sn2nid_t = int (*)(const char*);
using EC_KEY_new_by_curve_name_t = EC_KEY* (*)(int);
using EC_KEY_new_t = EC_KEY* (*)(void);
using EC_KEY_free_t = void (*)(EC_KEY*);
using EC_GROUP_new_by_curve_name_t = EC_GROUP* (*)(int);
using EC_GROUP_free_t = void (*)(EC_GROUP*);
using EC_GROUP_get_degree_t = int (*)(const EC_GROUP*);
using EC_GROUP_get0_order_t = const BIGNUM* (*)(const EC_GROUP*);
using EC_KEY_set_group_t = int (*)(EC_KEY*, const EC_GROUP*);
using EC_KEY_generate_key_t = int (*)(EC_KEY*);
using EC_KEY_get0_private_key_t = const BIGNUM* (*)(const EC_KEY*);
using EC_KEY_get0_public_key_t = const EC_POINT* (*)(const EC_KEY*);
using EC_KEY_get0_group_t = const EC_GROUP* (*)(const EC_KEY*);
using EC_KEY_get_conv_form_t = int (*)(const EC_KEY*);
using EC_KEY_set_conv_form_t = void (*)(EC_KEY*, int);
using EC_KEY_set_private_key_t = int (*)(EC_KEY*, const BIGNUM*);
using EC_KEY_set_public_key_t = int (*)(EC_KEY*, const EC_POINT*);
using EC_POINT_new_t = EC_POINT* (*)(const EC_GROUP*);
using EC_POINT_free_t = void (*)(EC_POINT*);
using EC_POINT_point2hex_t = char* (*)(const EC_GROUP*, const EC_POINT*, int, BN_CTX*);
using EC_POINT_hex2point_t = EC_POINT* (*)(const EC_GROUP*, const char*, EC_POINT*, BN_CTX*);
using EC_POINT_mul_t = int (*)(const EC_GROUP*, EC_POINT*, const BIGNUM*, const EC_POINT*, const BIGNUM*, BN_CTX*);
using EC_POINT_set_affine_coordinates_GFp_t = int (*)(const EC_GROUP*, EC_POINT*, const BIGNUM*, const BIGNUM*,
                                                      BN_CTX*);
using EC_POINT_get_affine_coordinates_GFp_t = int (*)(const EC_GROUP*, const EC_POINT*, BIGNUM*, BIGNUM*, BN_CTX*);
using BN_bn2hex_t = char* (*)(const BIGNUM*);
using BN_bin2bn_t = BIGNUM* (*)(const unsigned char*, int, BIGNUM*);
using BN_CTX_new_t = BN_CTX* (*)(void);
using BN_CTX_free_t = void (*)(BN_CTX*);
using BN_CTX_start_t = void (*)(BN_CTX*);
using BN_CTX_get_t = BIGNUM* (*)(BN_CTX*);
using BN_cmp_t = int (*)(const BIGNUM*, const BIGNUM*);
using BN_value_one_t = const BIGNUM* (*)(void);
using BN_mod_add_t = int (*)(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*);
using BN_free_t = void (*)(BIGNUM*);
using BN_is_zero_t = int (*)(const BIGNUM*);
using ECDSA_SIG_new_t = ECDSA_SIG* (*)(void);
using ECDSA_SIG_free_t = void (*)(ECDSA_SIG*);
using ECDSA_SIG_get0_t = void (*)(const ECDSA_SIG*, const BIGNUM**, const BIGNUM**);
using ECDSA_SIG_set0_t = int (*)(ECDSA_SIG*, BIGNUM*, BIGNUM*);
using CRYPTO_free_t = void (*)(void*, const char*, int);
using EVP_CIPHER_CTX_new_t = EVP_CIPHER_CTX* (*)(void);
using EVP_CIPHER_CTX_free_t = void (*)(EVP_CIPHER_CTX*);
using EVP_CIPHER_CTX_reset_t = int (*)(EVP_CIPHER_CTX*);
using EVP_CIPHER_CTX_cleanup_t = EVP_CIPHER_CTX_reset_t;
using EVP_CipherInit_t = int (*)(EVP_CIPHER_CTX*, const EVP_CIPHER*, void*, const unsigned char*,
                                 const unsigned char*);
using EVP_EncryptInit_ex_t = EVP_CipherInit_t;
using EVP_DecryptInit_ex_t = EVP_CipherInit_t;
using EVP_CIPHER_CTX_set_padding_t = int (*)(EVP_CIPHER_CTX*, int);
using EVP_CipherUpdate_t = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
using EVP_EncryptUpdate_t = EVP_CipherUpdate_t;
using EVP_DecryptUpdate_t = EVP_CipherUpdate_t;
using EVP_CipherFinal_t = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*);
using EVP_EncryptFinal_ex_t = EVP_CipherFinal_t;
using EVP_DecryptFinal_ex_t = EVP_CipherFinal_t;
using EVP_cipher_t = const EVP_CIPHER* (*)(void);
using EVP_sm4_cbc_t = EVP_cipher_t;
using EVP_sm3_t = const EVP_MD* (*)(void);
using EVP_EncodeBlock_t = int (*)(unsigned char*, const unsigned char*, int);
using EVP_DecodeBlock_t = EVP_EncodeBlock_t;
using EVP_MD_CTX_new_t = EVP_MD_CTX* (*)(void);
using EVP_MD_CTX_free_t = void (*)(EVP_MD_CTX*);
using EVP_MD_CTX_reset_t = int (*)(EVP_MD_CTX*);
using EVP_MD_CTX_set_pkey_ctx_t = void (*)(EVP_MD_CTX*, EVP_PKEY_CTX*);
using EVP_DigestInit_ex_t = int (*)(EVP_MD_CTX*, const EVP_MD*, void*);
using EVP_DigestUpdate_t = int (*)(EVP_MD_CTX*, const void*, size_t);
using EVP_DigestFinal_ex_t = int (*)(EVP_MD_CTX*, unsigned char*, unsigned int*);
using EVP_DigestSignInit_t = int (*)(EVP_MD_CTX*, EVP_PKEY_CTX**, const EVP_MD*, void*, EVP_PKEY*);
using EVP_DigestVerifyInit_t = EVP_DigestSignInit_t;
using EVP_DigestSign_t = int (*)(EVP_MD_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);
using EVP_DigestVerify_t = int (*)(EVP_MD_CTX*, const unsigned char*, size_t, const unsigned char*, size_t);
using EVP_DigestVerifyFinal_t = int (*)(EVP_MD_CTX*, const unsigned char*, size_t);
using EVP_PKEY_new_t = EVP_PKEY* (*)(void);
using EVP_PKEY_free_t = void (*)(EVP_PKEY*);
using EVP_PKEY_set1_EC_KEY_t = int (*)(EVP_PKEY*, EC_KEY*);
using EVP_PKEY_assign_t = int (*)(EVP_PKEY*, int, void*);
using EVP_PKEY_set_alias_type_t = int (*)(EVP_PKEY*, int);
using EVP_PKEY_CTX_new_t = EVP_PKEY_CTX* (*)(EVP_PKEY*, void*);
using EVP_PKEY_CTX_free_t = void (*)(EVP_PKEY_CTX*);
using EVP_PKEY_CTX_ctrl_t = int (*)(EVP_PKEY_CTX*, int, int, int, int, void*);
using EVP_PKEY_op_init_t = int (*)(EVP_PKEY_CTX*);
using EVP_PKEY_encrypt_init_t = EVP_PKEY_op_init_t;
using EVP_PKEY_decrypt_init_t = EVP_PKEY_op_init_t;
using EVP_PKEY_crypt_t = int (*)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);
using EVP_PKEY_encrypt_t = EVP_PKEY_crypt_t;
using EVP_PKEY_decrypt_t = EVP_PKEY_crypt_t;
using HMAC_CTX_new_t = HMAC_CTX* (*)(void);
using HMAC_CTX_free_t = void (*)(HMAC_CTX*);
using HMAC_Init_ex_t = int (*)(HMAC_CTX*, const void*, int, const EVP_MD*, void*);
using HMAC_Update_t = int (*)(HMAC_CTX*, const unsigned char*, size_t);
using HMAC_Final_t = int (*)(HMAC_CTX*, unsigned char*, unsigned int*);
using OPENSSL_init_crypto_t = int (*)(uint64_t, const void*);
using OPENSSL_cleanup_t = void (*)(void);
using OPENSSL_add_all_algorithms_noconf_t = void (*)(void);

// libcrypto's constants used here.
constexpr int kNidSm2 = 1172;
constexpr int kEvpPkeyEc = 408;
// Point form with a leading byte 04 followed by the whole of x and the whole of y. On the SM2
// curve that is 1 + 32 + 32 = 65 bytes, or 130 hex characters. The public keys exchanged as text
// leave the 04 out and have 128 characters, so code that parses one must put "04" in front and
// code that prints one must skip the first two characters.
constexpr int kPointUncompressed = 4;
// Last argument of AES_cbc_encrypt, which serves both directions. It has to agree with the key
// record: this value goes with a record filled by AES_set_encrypt_key. The function returns void,
// so a wrong pairing gives wrong bytes and no error that a caller could test.
constexpr int kAesEncrypt = 1;
// Goes with a record filled by AES_set_decrypt_key, whose round keys are not those of the
// encrypting record even for the same key. In either direction the library overwrites the IV
// argument with the last ciphertext block as it works, which is why that parameter is not const. A
// caller therefore passes a writable copy of kFixedIv; a second message started from the used copy
// would not begin at the fixed IV.
constexpr int kAesDecrypt = 0;
// Raw bytes, not characters. A buffer that receives the digest through toHex needs two characters
// for each byte and one for the NUL, here 2 * 32 + 1 = 65.
constexpr int kSha256Size = 32;
// Also the length that the EVP digest call has to report before an SM3 result is accepted, and the
// number of bytes read when the digest is turned into a big number for verification. It equals
// kSha256Size in value, but the two belong to different algorithms and neither stands in for the
// other.
constexpr int kSm3Size = 32;
// Shorter than the other two digests: as hex it takes 40 characters and a NUL, 41 in all. A buffer
// sized for this digest is too small for SHA-256 or SM3, and toHex is given no output size with
// which to notice.
constexpr int kSha1Size = 20;

// The system's fixed IV of AES-CBC and SM4-CBC; every back end uses it, so each deciphers the others.
inline constexpr unsigned char kFixedIv[17] = "7777777777777777";

// Room enough for libcrypto's SHA-1, SHA-256 and AES key records, whatever their exact layout.
struct alignas(16) OpaqueRecord {
    // The low-level hash and AES functions fill a record that the caller provides and take it as
    // void*, so the compiler cannot check its size. The largest of them, the AES key, holds 60
    // round-key words and a round count, 244 bytes, which leaves more than half of the space
    // unused. As 512 is a multiple of the alignment of 16, the struct gets no padding. The content
    // is undefined until the matching init or set-key function has run, and each record serves one
    // algorithm at a time.
    unsigned char bytes[512];
};

// 618 "failed to <label>, error: security lib not loaded".
CodResult raiseNotLoaded(const char* label);
// 618 with the library's most recent error text.
CodResult raiseLibError(const char* label);
// 618 for a function that this library version lacks.
CodResult raiseLacking(const char* label);
// Hex of a digest into out, NUL-terminated.
void toHex(const unsigned char* bytes, size_t n, CodChar* out);
// libcrypto's random bytes; error 618 "generate random".
CodResult randomBytes(unsigned char* out, int count);

}  // namespace oxicrypto

// Unloads the providers that the DES ciphers loaded; called before the library is closed.
void oxiCryptoUnloadProviders();

// The libcrypto function of that name, with its C signature.
#define OXI_CRYPTO_FN(name) (reinterpret_cast<oxicrypto::name##_t>(gCbSet.name))

#endif /* OXI_CRYPTO_INTERNAL_H */
