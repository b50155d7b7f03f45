/*
 * oxi_auth.h
 *    Password digests: the stored digest texts, their generation, validation, normalisation and
 *    verification, the salted answer to a login challenge, and the enciphering of a digest
 *    under a session key. Every generation, encryption and verification is audited.
 *
 * Stored digest texts (what the server keeps per user):
 *   "S:" + 64 hex of SHA-256(password || salt) + 20 hex salt characters     (86, version 1)
 *   "G:" + 64 hex of SM3(password || salt)     + 20 hex salt characters     (86, version 2)
 *   a SHA-256 entry, ";" and an SM3 entry, each with its own salt           (173)
 *   "H:" + 40 hex of SHA-1(SHA-1(password)), no salt                        (42, version 3)
 *   the password itself, in plain mode (no crypto library loaded)           (version 0)
 * The salt enters the digest as its 20 ASCII characters. Hexadecimal is upper case.
 *
 * Who computes what in a login:
 *   - the client answers a challenge with authEncryDigestBySalt(password, salt, version): the
 *     64 hex characters of H(password || salt) for versions 1 and 2 (the salt being the one of
 *     the stored entry, so the answer equals the stored digest), 20 raw bytes for version 3,
 *     the password itself for version 0; then enciphers or deciphers with authSymEncryDigest
 *     and authSymDecryDigest under the session key;
 *   - whoever holds the stored text (the server, the password file) checks a presented
 *     password, or a version-3 answer, with authVerifyDigest(stored, presented, version).
 * The tables are constant; every function works on caller buffers and may run in any thread.
 */
#ifndef OXI_AUTH_H
#define OXI_AUTH_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Room for any digest text, its NUL included: the out buffers of authGen / authEncry / authCopy. */
#define AUTH_DIGEST_BUF_SIZE 256
#define AUTH_DIGEST_ENTRY_LEN 86  /* "S:" or "G:", 64 digest and 20 salt characters */
#define AUTH_DIGEST_HEX_LEN 64
#define AUTH_SALT_HEX_LEN 20
#define AUTH_DIGEST_BOTH_LEN 173  /* SHA-256 entry, ";" and SM3 entry */
#define AUTH_SHA1_ENTRY_LEN 42    /* "H:" and 40 hex characters */
#define AUTH_SHA1_LEN 20          /* raw SHA-1 and the version-3 answer */
/* Room for the salt out of a GetDigest: 20 characters (or bytes) and a NUL. */
#define AUTH_SALT_BUF_SIZE 21

typedef enum EnEncryptVersion {
    ENCRY_VERSION_PLAIN = 0,
    ENCRY_VERSION_SHA256 = 1,
    ENCRY_VERSION_SM3 = 2,
    ENCRY_VERSION_SHA1 = 3,
    ENCRY_VERSION_UNKNOWN = 4, /* verification tries SM3, SHA-256, then PLAIN */
} EncryptVersion;

typedef enum EnSymEncryptVersion {
    SYM_ENCRY_VERSION_INVALID = 0,
    SYM_ENCRY_VERSION_AES = 1,   /* AES-128-CBC, last block zero-filled, fixed IV */
    SYM_ENCRY_VERSION_PLAIN = 2, /* bytes copied */
    SYM_ENCRY_VERSION_SM4 = 3,   /* SM4-CBC, PKCS#7, fixed IV */
} SymEncryptVersion;

#define AUTH_DIGEST_VERSION_COUNT 4
#define AUTH_SYM_VERSION_COUNT 4

/* A new stored entry of the method into out (AUTH_DIGEST_BUF_SIZE bytes). */
typedef CodResult (*EncryDigest)(const CodText* password, CodChar* out);
/*
 * Extracts the method's digest and salt from a stored text: digest out of AUTH_DIGEST_BUF_SIZE
 * bytes, salt out of AUTH_SALT_BUF_SIZE; false when the text holds no entry of the method.
 */
typedef CodBool (*GetDigest)(const CodChar* stored, CodChar* digest, CodChar* salt);
/* True when presented matches what GetDigest extracted (password; 20-byte answer for SHA-1). */
typedef CodBool (*VerifyDigest)(const CodText* presented, const CodChar* digest, const CodChar* salt);
/* The salted answer to a challenge into out (AUTH_DIGEST_BUF_SIZE bytes). */
typedef CodResult (*EncryDigestBySalt)(const CodText* password, const CodText* salt, CodChar* out);
/* Syntax of one stored entry. */
typedef CodBool (*IsValidDigest)(const CodText* entry);

typedef struct StAuthDigestOperator {
    EncryDigest encry;             /* null for PLAIN */
    GetDigest get;
    VerifyDigest verify;
    EncryDigestBySalt encryBySalt;
    IsValidDigest isValid;         /* null for PLAIN */
    const CodChar* algorithmName;
} AuthDigestOperator;

/* key: NUL-terminated key text (its first 16 bytes are used); *outSize receives the length. */
typedef CodResult (*EncrySymDigest)(const CodChar* key, const CodUint8* in, CodUint32 inSize, CodUint8* out,
                                    CodUint32* outSize);
typedef CodResult (*DecrySymDigest)(const CodChar* key, const CodUint8* in, CodUint32 inSize, CodUint8* out,
                                    CodUint32* outSize);
typedef CodResult (*GenKey)(CodChar* key);

typedef struct StAuthSymOperator {
    EncrySymDigest encry;
    DecrySymDigest decry;
    GenKey genKey;
    const CodChar* algorithmName;
} AuthSymOperator;

/* Indexed by EncryptVersion 0 to 3 and by SymEncryptVersion 0 to 3 (row 0 empty). */
OXI_EXPORT extern const AuthDigestOperator gAuthDigest[AUTH_DIGEST_VERSION_COUNT];
OXI_EXPORT extern const AuthSymOperator gAuthSymDigest[AUTH_SYM_VERSION_COUNT];
/* The SHA-1 scheme's fixed 20-byte mask: its challenge salt, mixed into its answer. */
OXI_EXPORT extern const CodChar gSha1Scramble[AUTH_SHA1_LEN + 1];

/* ---- generating and checking stored texts ---- */

/*
 * A new stored digest text of password into out (AUTH_DIGEST_BUF_SIZE bytes): the SHA-256 entry,
 * and with method 2 ";" and an SM3 entry. Without an engine, the password itself (at most 255
 * bytes). -1 with the engine's error.
 */
OXI_EXPORT CodResult authGenPasswdDigest(const CodText* password, CodInt32 method, CodChar* out);
/* The version's new stored entry into out; audited "BASE_ENCRYPT". -1 (2729) when it has none. */
OXI_EXPORT CodResult authEncryDigest(const CodText* password, CodInt32 version, CodChar* out);
/*
 * True when text is a well-formed digest text for method: empty, or ";"-separated "S:" and "G:"
 * entries, at most one of each, and "G:" only with method 2.
 */
OXI_EXPORT CodBool authIsValidDigest(const CodText* text, CodInt32 method);
/*
 * Normalises a text holding digest entries into out (AUTH_DIGEST_BUF_SIZE bytes): its "S:"
 * entries, then its "G:" entries, joined by ";". Looks at the first 255 bytes only; entries that
 * do not stand whole there, or would not fit in out, are left out.
 */
OXI_EXPORT void authCopyDigestValue(const CodText* text, CodChar* out);
/* The version's GetDigest on a stored text; false when the version has none. */
OXI_EXPORT CodBool authGetDigestByType(const CodChar* stored, CodInt32 version, CodChar* digest, CodChar* salt);

/* ---- a login: the client's answer, the holder's check ---- */

/*
 * The client's answer to a challenge: the version's salted digest of password into out
 * (AUTH_DIGEST_BUF_SIZE bytes); audited "BASE_ENCRYPT". Version 1, 2: 64 hex characters and a
 * NUL. Version 3: 20 raw bytes (SHA-1(salt || SHA-1(SHA-1(password))) XOR gSha1Scramble), no
 * NUL. Version 0: the password and a NUL. -1 with the engine's error, or 2729 for a bad version.
 */
OXI_EXPORT CodResult authEncryDigestBySalt(const CodText* password, const CodText* salt, CodInt32 version,
                                           CodChar* out);
/*
 * The holder's check: true when presented (a password; for version 3 the 20-byte answer of
 * authEncryDigestBySalt with salt gSha1Scramble) verifies against the stored text. Version 4
 * tries SM3, SHA-256, then PLAIN. A tagged digest text is never compared as a plain password.
 * Audited "BASE_DECRYPT" with 0 or 2143; nothing is recorded as an error.
 */
OXI_EXPORT CodBool authVerifyDigest(const CodChar* stored, const CodText* presented, CodInt32 version);

/* 2 for "SM3", 1 for "SHA256", else 0 (case ignored). */
OXI_EXPORT CodUint8 authGetEncryptionCode(const CodChar* name);
/* 1 for "AES", 3 for "SM4", else 0 (case ignored; "PLAIN" too). */
OXI_EXPORT CodUint8 authGetSymEncryptCode(const CodChar* name);

/* ---- a digest under a session key ---- */

/* A new session key into key (33 bytes: 16 hex for AES, 32 for SM4); audited "BASE_CREATE_KEY". */
OXI_EXPORT CodResult authSymGenKey(CodChar* key, CodInt32 version);
/*
 * Enciphers size bytes under key into out (size rounded up to 16 for AES, plus one block for
 * SM4, size + 1 for PLAIN); audited "BASE_ENCRYPT". -1 with the engine's error, 2729 for version 0.
 */
OXI_EXPORT CodResult authSymEncryDigest(const CodChar* key, const CodUint8* raw, CodUint32 size, CodUint8* out,
                                        CodUint32* outSize, CodInt32 version);
/*
 * The inverse; audited "BASE_DECRYPT". AES gives the text before its first zero byte; SM4 fails
 * on malformed padding.
 */
OXI_EXPORT CodResult authSymDecryDigest(const CodChar* key, const CodUint8* enc, CodUint32 size, CodUint8* out,
                                        CodUint32* outSize, CodInt32 version);

/* ---- the method operations, as the tables hold them ---- */

OXI_EXPORT CodResult encrySha256(const CodText* password, CodChar* out);
OXI_EXPORT CodResult encrySm3(const CodText* password, CodChar* out);
OXI_EXPORT CodResult encrySha1(const CodText* password, CodChar* out);
OXI_EXPORT CodBool getPlain(const CodChar* stored, CodChar* digest, CodChar* salt);
OXI_EXPORT CodBool getSha256(const CodChar* stored, CodChar* digest, CodChar* salt);
OXI_EXPORT CodBool getSm3(const CodChar* stored, CodChar* digest, CodChar* salt);
/* digest out: the 20 bytes of SHA-1(SHA-1(password)); salt out: gSha1Scramble. */
OXI_EXPORT CodBool getSha1(const CodChar* stored, CodChar* digest, CodChar* salt);
OXI_EXPORT CodBool verifyPlain(const CodText* presented, const CodChar* digest, const CodChar* salt);
OXI_EXPORT CodBool verifySha256(const CodText* presented, const CodChar* digest, const CodChar* salt);
OXI_EXPORT CodBool verifySm3(const CodText* presented, const CodChar* digest, const CodChar* salt);
/* True when presented is exactly SHA-1(salt || digest) XOR gSha1Scramble (20 bytes each). */
OXI_EXPORT CodBool verifySha1(const CodText* presented, const CodChar* digest, const CodChar* salt);
OXI_EXPORT CodResult encryPlainBySalt(const CodText* password, const CodText* salt, CodChar* out);
OXI_EXPORT CodResult encrySha1BySalt(const CodText* password, const CodText* salt, CodChar* out);
OXI_EXPORT CodBool isSha256Valid(const CodText* entry);
OXI_EXPORT CodBool isSm3Valid(const CodText* entry);
OXI_EXPORT CodBool isSha1Valid(const CodText* entry);
/* The PLAIN session "cipher": bytes copied (a NUL appended when enciphering); the key is ignored. */
OXI_EXPORT CodResult oxiPlainEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 size, CodUint8* out,
                                     CodUint32* outSize);
OXI_EXPORT CodResult oxiPlainDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 size, CodUint8* out,
                                     CodUint32* outSize);
OXI_EXPORT CodResult oxiPlainGenKey(CodChar* key);

COD_EXTERN_C_END

#endif /* OXI_AUTH_H */
