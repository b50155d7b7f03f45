/*
 * oxi_auth.cpp
 *    Password digest methods, their tables and the audited entry points over them.
 */
#include "security/oxi_auth.h"

#include <string.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "audit/oxi_audit.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "security/oxi_engine.h"
#include "security/oxi_hex.h"

namespace {

// Makes, reads and checks password digests, and runs the symmetric ciphers, through two tables of
// functions indexed by version number. The audited entry points pick a row, call it and record the
// outcome; a version without a usable row fails before anything is audited. To check a login,
// authVerifyDigest lets the row's get function split the stored text into digest and salt, then
// hands both to its verify function with what was presented. Stored entries are joined by ";" with
// the SHA-256 one first, an order that the SM3 and SHA-1 readers depend on.
constexpr CodUint32 kMaxText = AUTH_DIGEST_BUF_SIZE - 1;
constexpr CodUint32 kSaltBytes = AUTH_SALT_HEX_LEN;
constexpr char kPlainKey[] = "PLAIN-MODE-NOKEY";
static_assert(sizeof(kPlainKey) == 17, "the plain method's placeholder key has 16 characters");

// Wraps the characters without copying them, so they must outlive the result. The cast only
// satisfies the field's type; the text must not be written through it.
CodText textOf(const CodChar* s, CodUint32 len)
{
    return CodText{const_cast<CodChar*>(s), len, 0};
}

bool isUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool allUpperHex(const CodChar* s, CodUint32 len)
{
    for (CodUint32 i = 0; i < len; i++) {
        if (!isUpperHex(s[i])) {
            return false;
        }
    }
    return true;
}

bool hasTag(const CodChar* s, CodUint32 len, char tag)
{
    // The length test comes first, so an empty or one-character piece is never read past its end.
    return len >= 2 && s[0] == tag && s[1] == ':';
}

// Compares without an early exit, so the time taken tells nothing about where texts differ.
bool sameBytes(const void* a, const void* b, CodUint32 len)
{
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    unsigned char diff = 0;
    for (CodUint32 i = 0; i < len; i++) {
        // A differing bit stays set in diff for the rest of the loop, so diff is 0 at the end only
        // when every byte matched.
        diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    }
    return diff == 0;
}

void audit(CodUint32 errCode, const char* type, const char* algorithm)
{
    oxiAuditEncrypt(OXI_UNIFIED_AUD_ACT_BASE_ENCRYPT, errCode, type, algorithm, nullptr);
}

CodResult badVersion()
{
    COD_RAISE(ERR_OXK_ENCRYPTION_ALGORITHM, "missing or invalid encryption algorithm");
    return -1;
}

// "S:" or "G:" entry of digest and salt into out.
CodResult encryTagged(char tag, CodResult (*digestOf)(const CodText*, CodChar*, CodChar*), const CodText* password,
                      CodChar* out)
{
    CodChar digest[AUTH_DIGEST_HEX_LEN + 1];
    CodChar salt[AUTH_SALT_HEX_LEN + 1];
    if (digestOf(password, digest, salt) != 0) {
        return -1;
    }
    // The entry is tag, colon, 64 digest and 20 salt characters, 86 in all, so out needs 87 bytes
    // with the terminator.
    out[0] = tag;
    out[1] = ':';
    memcpy(out + 2, digest, AUTH_DIGEST_HEX_LEN);
    memcpy(out + 2 + AUTH_DIGEST_HEX_LEN, salt, AUTH_SALT_HEX_LEN);
    out[AUTH_DIGEST_ENTRY_LEN] = '\0';
    return 0;
}

// Copies the 64 digest and 20 salt characters of an entry that stands whole in the text.
bool getTagged(const CodChar* entry, CodUint32 room, char tag, CodChar* digest, CodChar* salt)
{
    // room counts the characters left from entry onwards; checking it first keeps both copies
    // inside the stored text. Only the tag and the length are tested here, not whether the
    // characters are hexadecimal.
    if (room < AUTH_DIGEST_ENTRY_LEN || !hasTag(entry, room, tag)) {
        return false;
    }
    memcpy(digest, entry + 2, AUTH_DIGEST_HEX_LEN);
    digest[AUTH_DIGEST_HEX_LEN] = '\0';
    memcpy(salt, entry + 2 + AUTH_DIGEST_HEX_LEN, AUTH_SALT_HEX_LEN);
    salt[AUTH_SALT_HEX_LEN] = '\0';
    return true;
}

bool verifyHex(CodResult (*bySalt)(const CodText*, const CodText*, CodChar*), const CodText* presented,
               const CodChar* digest, const CodChar* salt)
{
    CodChar computed[AUTH_DIGEST_HEX_LEN + 1];
    CodText saltText = textOf(salt, static_cast<CodUint32>(strnlen(salt, AUTH_SALT_HEX_LEN)));
    // The order matters: computed is filled only when bySalt succeeds, and the digest must have
    // its full length before the fixed-length comparison reads it.
    bool valid = bySalt(presented, &saltText, computed) == 0 &&
                 strnlen(digest, AUTH_DIGEST_HEX_LEN + 1) == AUTH_DIGEST_HEX_LEN &&
                 sameBytes(computed, digest, AUTH_DIGEST_HEX_LEN);
    // The salted digest answers the login challenge: no copy may outlive the check.
    explicit_bzero(computed, sizeof(computed));
    return valid;
}

CodResult sha1Of(const void* data, CodSize len, CodUint8 out[AUTH_SHA1_LEN])
{
    return oxiSha1(static_cast<const CodUint8*>(data), len, out);
}

// SHA-1(salt || h2) XOR gSha1Scramble: the version-3 answer, a function of the stored h2 alone.
CodResult sha1Answer(const CodUint8* salt, CodUint32 saltLen, const CodUint8 h2[AUTH_SHA1_LEN],
                     CodUint8 out[AUTH_SHA1_LEN])
{
    std::string joined(reinterpret_cast<const char*>(salt), saltLen);
    joined.append(reinterpret_cast<const char*>(h2), AUTH_SHA1_LEN);
    // The result is held in rc so that the joined bytes are wiped on failure too.
    CodResult rc = sha1Of(joined.data(), joined.size(), out);
    // h2 is all the answer needs: it must not be left behind in freed memory.
    explicit_bzero(joined.data(), joined.size());
    if (rc != 0) {
        return -1;
    }
    for (CodUint32 i = 0; i < AUTH_SHA1_LEN; i++) {
        out[i] ^= static_cast<CodUint8>(gSha1Scramble[i]);
    }
    return 0;
}

bool isTaggedEntry(const CodChar* s, CodUint32 len)
{
    CodText entry = textOf(s, len);
    // The tag has to be tested here because isSha256Valid looks only at the length and the
    // characters after the first two. It serves "G:" entries as well, as both kinds have the same
    // layout.
    if (hasTag(s, len, 'S') || hasTag(s, len, 'G')) {
        return isSha256Valid(&entry);
    }
    return hasTag(s, len, 'H') && isSha1Valid(&entry);
}

// A stored text made only of digest entries is a digest, never a plain password.
bool isTaggedDigest(const CodChar* stored, CodUint32 len)
{
    if (len == 0) {
        return false;
    }
    CodUint32 start = 0;
    // Running to i == len closes the last entry, which has no ";" after it, and testing i == len
    // first avoids reading beyond the text. A trailing ";" leaves an empty last piece, so such a
    // text does not count as a digest.
    for (CodUint32 i = 0; i <= len; i++) {
        if (i == len || stored[i] == ';') {
            if (!isTaggedEntry(stored + start, i - start)) {
                return false;
            }
            start = i + 1;
        }
    }
    return true;
}

// Appends every entry with the tag that stands whole in text[0..len) and fits in out.
void copyEntries(const CodChar* text, CodUint32 len, char tag, CodChar* out, CodUint32* outLen)
{
    // Advances one character at a time until a tag with a whole entry's length behind it is found,
    // then jumps over that entry so that its own characters are not searched for tags.
    for (CodUint32 i = 0; i + AUTH_DIGEST_ENTRY_LEN <= len;) {
        if (!hasTag(text + i, len - i, tag)) {
            i++;
            continue;
        }
        CodUint32 sep = *outLen > 0 ? 1 : 0;
        // A first entry takes 86 characters and a second brings the total to 86 + 1 + 86 = 173.
        // Entries are all the same length, so once one does not fit no later one can, and the copy
        // stops.
        if (*outLen + sep + AUTH_DIGEST_ENTRY_LEN > kMaxText) {
            return;
        }
        if (sep != 0) {
            out[(*outLen)++] = ';';
        }
        memcpy(out + *outLen, text + i, AUTH_DIGEST_ENTRY_LEN);
        *outLen += AUTH_DIGEST_ENTRY_LEN;
        i += AUTH_DIGEST_ENTRY_LEN;
    }
}

const AuthDigestOperator* digestRow(CodInt32 version)
{
    // Versions come from callers, so both ends are checked before indexing; callers must handle
    // the null result.
    return version >= 0 && version < AUTH_DIGEST_VERSION_COUNT ? &gAuthDigest[version] : nullptr;
}

const AuthSymOperator* symRow(CodInt32 version)
{
    // The invalid version is excluded as well as out-of-range ones, because its row holds null
    // functions that would otherwise be called.
    return version > SYM_ENCRY_VERSION_INVALID && version < AUTH_SYM_VERSION_COUNT ? &gAuthSymDigest[version]
                                                                                    : nullptr;
}

}  // namespace

// Used in two roles: getSha1 hands it out as the salt, and sha1Answer combines it with the hash.
// Changing a character changes every version-3 answer.
const CodChar gSha1Scramble[AUTH_SHA1_LEN + 1] = "k7!Wq&z2#Lm9^pR4*Tv8";

// Rows must stay in the order of the version numbers that index them. The plain row has no encry
// function, which makes authEncryDigest refuse it, and no isValid function, which
// authIsValidDigest never asks for since it uses the SHA-256 and SM3 rows only.
const AuthDigestOperator gAuthDigest[AUTH_DIGEST_VERSION_COUNT] = {
    {nullptr, getPlain, verifyPlain, encryPlainBySalt, nullptr, "PLAIN"},
    {encrySha256, getSha256, verifySha256, oxiSha256TextBySalt, isSha256Valid, "SHA256"},
    {encrySm3, getSm3, verifySm3, oxiSm3TextBySalt, isSm3Valid, "SM3"},
    {encrySha1, getSha1, verifySha1, encrySha1BySalt, isSha1Valid, "SHA1"},
};

const AuthSymOperator gAuthSymDigest[AUTH_SYM_VERSION_COUNT] = {
    {nullptr, nullptr, nullptr, nullptr},
    {oxiAesEncrypt, oxiAesDecrypt, oxiAesGenKey, "AES"},
    {oxiPlainEncrypt, oxiPlainDecrypt, oxiPlainGenKey, "PLAIN"},
    {oxiSM4CBCEncrypt, oxiSM4CBCDecrypt, oxiSM4GenKey, "SM4"},
};

/* ---- method operations ---- */

CodResult encrySha256(const CodText* password, CodChar* out)
{
    return encryTagged('S', oxiSha256Text, password, out);
}

CodResult encrySm3(const CodText* password, CodChar* out)
{
    return encryTagged('G', oxiSm3Text, password, out);
}

CodResult encrySha1(const CodText* password, CodChar* out)
{
    CodUint8 h1[AUTH_SHA1_LEN];
    CodUint8 h2[AUTH_SHA1_LEN];
    // The second hash runs only if the first succeeded. What is stored is the hash of the hash,
    // written as "H:" and 40 hexadecimal characters.
    CodResult rc = sha1Of(password->str, password->len, h1) != 0 || sha1Of(h1, sizeof(h1), h2) != 0 ? -1 : 0;
    if (rc == 0) {
        out[0] = 'H';
        out[1] = ':';
        oxiConvertHex(h2, out + 2, AUTH_SHA1_LEN);
    }
    // h1 is the value from which the stored h2 is computed, so it is wiped on both outcomes.
    explicit_bzero(h1, sizeof(h1));
    explicit_bzero(h2, sizeof(h2));
    return rc;
}

CodBool getPlain(const CodChar* stored, CodChar* digest, CodChar* /*salt*/)
{
    CodUint32 len = static_cast<CodUint32>(strnlen(stored, AUTH_DIGEST_BUF_SIZE));
    // A stored digest presented back must not pass for the password.
    if (len > kMaxText || isTaggedDigest(stored, len)) {
        return COD_FALSE;
    }
    memcpy(digest, stored, len);
    digest[len] = '\0';
    return COD_TRUE;
}

CodBool getSha256(const CodChar* stored, CodChar* digest, CodChar* salt)
{
    CodUint32 len = static_cast<CodUint32>(strnlen(stored, AUTH_DIGEST_BUF_SIZE));
    return getTagged(stored, len, 'S', digest, salt) ? COD_TRUE : COD_FALSE;
}

CodBool getSm3(const CodChar* stored, CodChar* digest, CodChar* salt)
{
    CodUint32 len = static_cast<CodUint32>(strnlen(stored, AUTH_DIGEST_BUF_SIZE));
    // With an "S:" entry in front, the "G:" entry starts at 86 + 1 = 87, past the separator. The
    // separator itself is not checked.
    CodUint32 at = hasTag(stored, len, 'S') ? AUTH_DIGEST_ENTRY_LEN + 1 : 0;
    // For a lone "S:" entry at is 87 and len is 86; without this test the unsigned len - at would
    // wrap round to a huge room.
    if (at > len) {
        return COD_FALSE;
    }
    return getTagged(stored + at, len - at, 'G', digest, salt) ? COD_TRUE : COD_FALSE;
}

CodBool getSha1(const CodChar* stored, CodChar* digest, CodChar* salt)
{
    CodUint32 len = static_cast<CodUint32>(strnlen(stored, AUTH_DIGEST_BUF_SIZE));
    CodUint32 at = hasTag(stored, len, 'S') ? AUTH_DIGEST_ENTRY_LEN + 1 : 0;
    // The length test has to come first: it makes len - at and the reads behind the tag valid.
    if (at + AUTH_SHA1_ENTRY_LEN > len || !hasTag(stored + at, len - at, 'H') ||
        !allUpperHex(stored + at + 2, 2 * AUTH_SHA1_LEN)) {
        return COD_FALSE;
    }
    // digest receives 20 raw bytes, not text. They may include zeros, so verifySha1 uses a fixed
    // length and never measures this value as a string.
    oxiConvertBin(stored + at + 2, reinterpret_cast<CodUint8*>(digest), 2 * AUTH_SHA1_LEN);
    digest[AUTH_SHA1_LEN] = '\0';
    memcpy(salt, gSha1Scramble, AUTH_SHA1_LEN);
    salt[AUTH_SHA1_LEN] = '\0';
    return COD_TRUE;
}

CodBool verifyPlain(const CodText* presented, const CodChar* digest, const CodChar* /*salt*/)
{
    CodUint32 len = static_cast<CodUint32>(strnlen(digest, AUTH_DIGEST_BUF_SIZE));
    // Lengths are compared first, so sameBytes never reads beyond the shorter text.
    return presented->len == len && sameBytes(presented->str, digest, len) ? COD_TRUE : COD_FALSE;
}

CodBool verifySha256(const CodText* presented, const CodChar* digest, const CodChar* salt)
{
    return verifyHex(oxiSha256TextBySalt, presented, digest, salt) ? COD_TRUE : COD_FALSE;
}

CodBool verifySm3(const CodText* presented, const CodChar* digest, const CodChar* salt)
{
    return verifyHex(oxiSm3TextBySalt, presented, digest, salt) ? COD_TRUE : COD_FALSE;
}

CodBool verifySha1(const CodText* presented, const CodChar* digest, const CodChar* salt)
{
    CodUint8 expected[AUTH_SHA1_LEN];
    // What is presented here is the 20-byte answer computed from the password, not the password
    // itself. The expected answer is rebuilt from the stored h2 and the salt that getSha1
    // supplied.
    bool valid = presented->len == AUTH_SHA1_LEN &&
                 sha1Answer(reinterpret_cast<const CodUint8*>(salt), kSaltBytes,
                            reinterpret_cast<const CodUint8*>(digest), expected) == 0 &&
                 sameBytes(expected, presented->str, AUTH_SHA1_LEN);
    explicit_bzero(expected, sizeof(expected));
    return valid ? COD_TRUE : COD_FALSE;
}

CodResult encryPlainBySalt(const CodText* password, const CodText* /*salt*/, CodChar* out)
{
    // A longer password is cut to kMaxText characters without an error. The salt is not used, so
    // authGenPasswdDigest can pass null for it.
    CodUint32 len = password->len < kMaxText ? password->len : kMaxText;
    memcpy(out, password->str, len);
    out[len] = '\0';
    return 0;
}

CodResult encrySha1BySalt(const CodText* password, const CodText* salt, CodChar* out)
{
    CodUint8 h1[AUTH_SHA1_LEN];
    CodUint8 h2[AUTH_SHA1_LEN];
    // Gives the 20 raw bytes that verifySha1 expects, without a terminator. The two agree only if
    // salt holds the same bytes as the salt passed there.
    CodResult rc = sha1Of(password->str, password->len, h1) != 0 || sha1Of(h1, sizeof(h1), h2) != 0
                       ? -1
                       : sha1Answer(reinterpret_cast<const CodUint8*>(salt->str), salt->len, h2,
                                    reinterpret_cast<CodUint8*>(out));
    explicit_bzero(h1, sizeof(h1));
    explicit_bzero(h2, sizeof(h2));
    return rc;
}

CodBool isSha256Valid(const CodText* entry)
{
    // Lower-case hexadecimal is refused. The length is tested before the characters, so a short
    // entry is not read beyond its end.
    return entry->len == AUTH_DIGEST_ENTRY_LEN && allUpperHex(entry->str + 2, AUTH_DIGEST_ENTRY_LEN - 2) ? COD_TRUE
                                                                                                         : COD_FALSE;
}

CodBool isSm3Valid(const CodText* entry)
{
    return isSha256Valid(entry);
}

CodBool isSha1Valid(const CodText* entry)
{
    return entry->len == AUTH_SHA1_ENTRY_LEN && hasTag(entry->str, entry->len, 'H') &&
                   allUpperHex(entry->str + 2, 2 * AUTH_SHA1_LEN)
               ? COD_TRUE
               : COD_FALSE;
}

CodResult oxiPlainEncrypt(const CodChar* /*key*/, const CodUint8* raw, CodUint32 size, CodUint8* out,
                          CodUint32* outSize)
{
    // memmove allows out and raw to overlap. The zero written after the data is not counted in
    // *outSize, so out needs size + 1 bytes.
    memmove(out, raw, size);
    out[size] = 0;
    *outSize = size;
    return 0;
}

CodResult oxiPlainDecrypt(const CodChar* /*key*/, const CodUint8* enc, CodUint32 size, CodUint8* out,
                          CodUint32* outSize)
{
    // Unlike oxiPlainEncrypt, no zero is added: exactly size bytes are written.
    memmove(out, enc, size);
    *outSize = size;
    return 0;
}

CodResult oxiPlainGenKey(CodChar* key)
{
    // Copies 17 bytes, the 16 characters and their terminator; both plain cipher functions ignore
    // the key.
    memcpy(key, kPlainKey, sizeof(kPlainKey));
    return 0;
}

/* ---- entry points ---- */

CodResult authGenPasswdDigest(const CodText* password, CodInt32 method, CodChar* out)
{
    // Without a loaded engine no digest is made: out receives the password text itself, cut to
    // kMaxText, whatever the method.
    if (!oxiEngineIsLoaded()) {
        return encryPlainBySalt(password, nullptr, out);
    }
    // The SHA-256 entry is written for every method and always comes first; SM3 adds a second
    // entry behind it, for 86 + 1 + 86 = 173 characters. A caller asking for SM3 must provide room
    // for both and a terminator.
    if (authEncryDigest(password, ENCRY_VERSION_SHA256, out) != 0) {
        return -1;
    }
    if (method == ENCRY_VERSION_SM3) {
        out[AUTH_DIGEST_ENTRY_LEN] = ';';
        if (authEncryDigest(password, ENCRY_VERSION_SM3, out + AUTH_DIGEST_ENTRY_LEN + 1) != 0) {
            // The ";" replaced the first entry's terminator; putting it back leaves out as a
            // complete SHA-256 entry although the call fails.
            out[AUTH_DIGEST_ENTRY_LEN] = '\0';
            return -1;
        }
    }
    return 0;
}

CodResult authEncryDigest(const CodText* password, CodInt32 version, CodChar* out)
{
    const AuthDigestOperator* row = digestRow(version);
    if (row == nullptr || row->encry == nullptr) {
        return badVersion();
    }
    CodResult r = row->encry(password, out);
    // The error code is fetched before the audit call, as an argument to it, so the audit records
    // the failure of the digest itself.
    audit(r == 0 ? 0 : codGetErrorCode(), "BASE_ENCRYPT", row->algorithmName);
    return r;
}

CodResult authEncryDigestBySalt(const CodText* password, const CodText* salt, CodInt32 version, CodChar* out)
{
    const AuthDigestOperator* row = digestRow(version);
    if (row == nullptr || row->encryBySalt == nullptr) {
        return badVersion();
    }
    CodResult r = row->encryBySalt(password, salt, out);
    audit(r == 0 ? 0 : codGetErrorCode(), "BASE_ENCRYPT", row->algorithmName);
    return r;
}

CodBool authIsValidDigest(const CodText* text, CodInt32 method)
{
    CodUint32 sha256Count = 0;
    CodUint32 sm3Count = 0;
    CodUint32 start = 0;
    // i runs to text->len so that the last piece is checked too. An empty text skips the loop and
    // is accepted with both counts at 0.
    for (CodUint32 i = 0; i <= text->len && text->len > 0; i++) {
        if (i < text->len && text->str[i] != ';') {
            continue;
        }
        CodText piece = textOf(text->str + start, i - start);
        start = i + 1;
        const AuthDigestOperator* row;
        if (hasTag(piece.str, piece.len, 'S')) {
            row = &gAuthDigest[ENCRY_VERSION_SHA256];
            sha256Count++;
        } else if (hasTag(piece.str, piece.len, 'G')) {
            row = &gAuthDigest[ENCRY_VERSION_SM3];
            sm3Count++;
        } else {
            // Any other piece ends the check, including "H:" entries and the empty piece left by a
            // trailing ";".
            return COD_FALSE;
        }
        if (!row->isValid(&piece)) {
            return COD_FALSE;
        }
    }
    // "S:...;G:..." passes for SM3 but not for any other method, which allows no SM3 entry. The
    // order of the two entries is not checked here.
    if (method == ENCRY_VERSION_SM3) {
        return sm3Count <= 1 && sha256Count <= 1 ? COD_TRUE : COD_FALSE;
    }
    return sm3Count == 0 && sha256Count <= 1 ? COD_TRUE : COD_FALSE;
}

void authCopyDigestValue(const CodText* text, CodChar* out)
{
    CodUint32 len = text->len < kMaxText ? text->len : kMaxText;
    CodUint32 outLen = 0;
    // Two passes put all "S:" entries ahead of the "G:" ones, whatever their order in the text,
    // which is the order getSm3 reads. Text between entries is dropped, and a text with no entries
    // gives an empty string.
    copyEntries(text->str, len, 'S', out, &outLen);
    copyEntries(text->str, len, 'G', out, &outLen);
    out[outLen] = '\0';
}

CodBool authGetDigestByType(const CodChar* stored, CodInt32 version, CodChar* digest, CodChar* salt)
{
    const AuthDigestOperator* row = digestRow(version);
    // Only splits the stored text: nothing is compared or audited, and the caller receives the
    // digest and salt buffers to look after.
    return row != nullptr && row->get != nullptr ? row->get(stored, digest, salt) : COD_FALSE;
}

CodBool authVerifyDigest(const CodChar* stored, const CodText* presented, CodInt32 version)
{
    CodChar digest[AUTH_DIGEST_BUF_SIZE];
    CodChar salt[AUTH_SALT_BUF_SIZE];
    const AuthDigestOperator* row = nullptr;
    if (version == ENCRY_VERSION_UNKNOWN) {
        // The first reader that accepts the stored text decides the method. "S:...;G:..." is
        // therefore checked as SM3, while a lone "S:" entry fails getSm3 and falls to SHA-256.
        // Plain comes last and refuses tagged digests. SHA-1 is not tried, so it must be asked for
        // by version.
        for (CodInt32 v : {ENCRY_VERSION_SM3, ENCRY_VERSION_SHA256, ENCRY_VERSION_PLAIN}) {
            if (gAuthDigest[v].get(stored, digest, salt)) {
                row = &gAuthDigest[v];
                break;
            }
        }
    } else {
        row = digestRow(version);
        if (row != nullptr && !row->get(stored, digest, salt)) {
            row = nullptr;
        }
    }
    // Reached for an unknown version or a stored text that the method cannot read; the result is a
    // plain false, with no audit record.
    if (row == nullptr) {
        explicit_bzero(digest, sizeof(digest));
        return COD_FALSE;
    }
    CodBool valid = row->verify(presented, digest, salt);
    // The stored digest answers a challenge as well as the password does.
    explicit_bzero(digest, sizeof(digest));
    explicit_bzero(salt, sizeof(salt));
    audit(valid ? 0 : ERR_OXK_USER_LOGIN_DENIED, "BASE_DECRYPT", row->algorithmName);
    return valid;
}

CodUint8 authGetEncryptionCode(const CodChar* name)
{
    if (name == nullptr) {
        return 0;
    }
    // Names match in any case. Null and every other name give 0, including "SHA1" and "PLAIN",
    // although the digest table has rows for them.
    if (strcasecmp(name, "SM3") == 0) {
        return ENCRY_VERSION_SM3;
    }
    return strcasecmp(name, "SHA256") == 0 ? ENCRY_VERSION_SHA256 : 0;
}

CodUint8 authGetSymEncryptCode(const CodChar* name)
{
    if (name == nullptr) {
        return 0;
    }
    if (strcasecmp(name, "AES") == 0) {
        return SYM_ENCRY_VERSION_AES;
    }
    // "PLAIN" gives 0 like an unknown name, so the plain cipher can be selected only by its
    // version number.
    return strcasecmp(name, "SM4") == 0 ? SYM_ENCRY_VERSION_SM4 : 0;
}

CodResult authSymGenKey(CodChar* key, CodInt32 version)
{
    const AuthSymOperator* row = symRow(version);
    if (row == nullptr) {
        return badVersion();
    }
    // The size of key depends on the row: the plain method writes 17 bytes.
    CodResult r = row->genKey(key);
    audit(r == 0 ? 0 : codGetErrorCode(), "BASE_CREATE_KEY", row->algorithmName);
    return r;
}

CodResult authSymEncryDigest(const CodChar* key, const CodUint8* raw, CodUint32 size, CodUint8* out,
                             CodUint32* outSize, CodInt32 version)
{
    const AuthSymOperator* row = symRow(version);
    if (row == nullptr) {
        return badVersion();
    }
    // The meaning of key, and the room needed in out beyond size, are the chosen method's; nothing
    // is checked here.
    CodResult r = row->encry(key, raw, size, out, outSize);
    audit(r == 0 ? 0 : codGetErrorCode(), "BASE_ENCRYPT", row->algorithmName);
    return r;
}

CodResult authSymDecryDigest(const CodChar* key, const CodUint8* enc, CodUint32 size, CodUint8* out,
                             CodUint32* outSize, CodInt32 version)
{
    const AuthSymOperator* row = symRow(version);
    if (row == nullptr) {
        return badVersion();
    }
    // The version must be the one used to encrypt, since the data is passed to the row as it is
    // and no method is read from it.
    CodResult r = row->decry(key, enc, size, out, outSize);
    audit(r == 0 ? 0 : codGetErrorCode(), "BASE_DECRYPT", row->algorithmName);
    return r;
}
