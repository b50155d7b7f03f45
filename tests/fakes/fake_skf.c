/*
 * A stand-in for the SKF library of USB keys, for the tests only: the keys live in a state file
 * named by ZOR_FAKE_SKF_STATE, one key a line:
 *
 *   name|label|devAuthKeyHex|app|adminPin|userPin|container|privateKeyHex
 *
 * (app and container 0 or 1; the private key an SM2 scalar of 64 hex digits, or empty). SM3, SM4
 * and SM2 come from OpenSSL 3. ZOR_FAKE_SKF_FAIL names one function that then fails with
 * 0x0A000001; "SKF_Digest:short" and "SKF_ExportPublicKey:short" make those succeed with one byte
 * less than asked for, written and counted, as a key that stops early. Every call is appended to
 * the file named by ZOR_FAKE_SKF_LOG when it is set.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "security/oxi_ukey.h"

// Acts as a set of USB keys whose lasting content is a text file: calls that need a key read the
// whole file into a State on the stack, find the record by device name, and write the file back if
// they changed it. Handles are small heap objects that carry the device name and the login state,
// which is never saved. Setting up a key runs from SKF_GenRandom, SKF_SetSymmKey and SKF_Encrypt
// to SKF_DevAuth, then SKF_CreateApplication, SKF_VerifyPIN, SKF_CreateContainer and
// SKF_GenECCKeyPair. Signing later needs only connect, application, PIN and container, in that
// order.
typedef uint32_t ULONG;

#define SAR_OK 0u
#define SAR_FAIL 0x0A000001u
#define SAR_INVALIDPARAMERR 0x0A000006u
#define SAR_AUTH_FAILED 0x0A000020u
#define SAR_PIN_INCORRECT 0x0A000024u
#define SAR_USER_NOT_LOGGED_IN 0x0A00002Du
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002Eu
#define SAR_VERIFY_FAILED 0x0A000030u

// loadState reads no further than this many keys, and saveState writes only what was read.
#define MAX_KEYS 8

// One line of the state file. Sizes include the terminator, so a label has up to 32 characters and
// priv 64 hex digits. The file has no escaping, so no field may contain '|' or a newline.
typedef struct {
    char name[64];
    char label[33];
    char authKey[33];
    int app;
    char adminPin[68];
    char userPin[68];
    int container;
    char priv[65];
} Key;

typedef struct {
    Key keys[MAX_KEYS];
    int count;
} State;

// random is the last challenge given out by SKF_GenRandom, and authed is set once SKF_DevAuth has
// accepted the answer to it. Both are lost on disconnect.
typedef struct {
    char name[64];
    unsigned char random[16];
    int authed;
} Dev;

// pinOk belongs to this handle, not to the key: opening the application again starts logged out.
typedef struct {
    char devName[64];
    int pinOk;
} App;

// pinOk is a copy made when the container is opened or created, so a later SKF_VerifyPIN does not
// reach a container that is already open.
typedef struct {
    char devName[64];
    int pinOk;
} Cont;

typedef struct {
    unsigned char key[16];
} SymKey;

const char* zor_fake_library_name(void)
{
    return "skf";
}

// Opens and closes the file for each line, so the log is complete up to the last call even if the
// process then crashes. A log that cannot be opened is skipped quietly.
static void logCall(const char* name)
{
    const char* path = getenv("ZOR_FAKE_SKF_LOG");
    if (path == NULL) {
        return;
    }
    FILE* f = fopen(path, "a");
    if (f != NULL) {
        fprintf(f, "%s\n", name);
        fclose(f);
    }
}

// Logs as a side effect, before deciding, so calls made to fail are recorded too. An entry point
// should call it once and ahead of its other checks, or the log will miss or repeat calls.
static int failing(const char* name)
{
    const char* fail = getenv("ZOR_FAKE_SKF_FAIL");
    logCall(name);
    return fail != NULL && strcmp(fail, name) == 0;
}

// Does not log, since failing() has already done so for the same call. The name must be followed
// by exactly ":short", so a setting for SKF_Digest does not touch SKF_DigestInit.
static int cutShort(const char* name)
{
    const char* fail = getenv("ZOR_FAKE_SKF_FAIL");
    size_t n = strlen(name);
    return fail != NULL && strncmp(fail, name, n) == 0 && strcmp(fail + n, ":short") == 0;
}

// Copies the text up to the next '|' and moves *p past it; longer text is cut to fit. On
// "k1|Blue|" the first call yields "k1" and leaves *p at the B. At the end of the line *p stays on
// the terminator, so missing fields come out empty.
static void field(char** p, char* out, size_t size)
{
    char* end = strchr(*p, '|');
    // The last field has no separator after it, so it ends at the newline that fgets keeps.
    size_t len = end != NULL ? (size_t)(end - *p) : strcspn(*p, "\n");
    if (len >= size) {
        len = size - 1;
    }
    memcpy(out, *p, len);
    out[len] = '\0';
    *p = end != NULL ? end + 1 : *p + strlen(*p);
}

static int loadState(State* s)
{
    // Cleared first, so an unset variable or an unreadable file leaves count at 0, which looks
    // like no key plugged in.
    memset(s, 0, sizeof(*s));
    const char* path = getenv("ZOR_FAKE_SKF_STATE");
    FILE* f = path != NULL ? fopen(path, "r") : NULL;
    if (f == NULL) {
        return 0;
    }
    // The longest line saveState writes has 325 characters of text, two flag digits, seven
    // separators and a newline, 335 in all, so it fits.
    char line[512];
    while (s->count < MAX_KEYS && fgets(line, sizeof(line), f) != NULL) {
        if (line[0] == '\n' || line[0] == '\0') {
            continue;
        }
        Key* k = &s->keys[s->count++];
        char* p = line;
        char num[8];
        field(&p, k->name, sizeof(k->name));
        field(&p, k->label, sizeof(k->label));
        field(&p, k->authKey, sizeof(k->authKey));
        field(&p, num, sizeof(num));
        // An empty or missing flag converts to 0, which means no application.
        k->app = atoi(num);
        field(&p, k->adminPin, sizeof(k->adminPin));
        field(&p, k->userPin, sizeof(k->userPin));
        field(&p, num, sizeof(num));
        k->container = atoi(num);
        field(&p, k->priv, sizeof(k->priv));
    }
    fclose(f);
    return 0;
}

// Replaces the whole file, so s must come from loadState with just the wanted record changed;
// otherwise the other keys are lost.
static void saveState(const State* s)
{
    const char* path = getenv("ZOR_FAKE_SKF_STATE");
    FILE* f = path != NULL ? fopen(path, "w") : NULL;
    if (f == NULL) {
        return;
    }
    for (int i = 0; i < s->count; i++) {
        const Key* k = &s->keys[i];
        // The field order must stay the same as the sequence of field() calls in loadState.
        fprintf(f, "%s|%s|%s|%d|%s|%s|%d|%s\n", k->name, k->label, k->authKey, k->app, k->adminPin, k->userPin,
                k->container, k->priv);
    }
    fclose(f);
}

// The result points into s and is valid only as long as that State. With duplicate names the first
// line wins.
static Key* findKey(State* s, const char* name)
{
    for (int i = 0; i < s->count; i++) {
        if (strcmp(s->keys[i].name, name) == 0) {
            return &s->keys[i];
        }
    }
    return NULL;
}

/* The SM2 curve, a scalar from hex and its point. */
typedef struct {
    EC_GROUP* group;
    BN_CTX* bn;
    BIGNUM* order;
} Curve;

// Sets all three members even when one allocation fails, so curveClose can and must be called
// after either outcome.
static int curveOpen(Curve* c)
{
    c->group = EC_GROUP_new_by_curve_name(NID_sm2);
    c->bn = BN_CTX_new();
    c->order = BN_new();
    return c->group != NULL && c->bn != NULL && c->order != NULL && EC_GROUP_get_order(c->group, c->order, c->bn);
}

static void curveClose(Curve* c)
{
    EC_GROUP_free(c->group);
    BN_CTX_free(c->bn);
    BN_free(c->order);
}

static void putCoordinate(const BIGNUM* v, unsigned char field64[64])
{
    memset(field64, 0, 64);
    // Padding to 32 bytes keeps small values aligned to the right: 5 becomes 63 zero bytes and
    // then 05.
    BN_bn2binpad(v, field64 + 32, 32);
}

static int publicOf(Curve* c, const char* privHex, OxiECCrefPublicKey* pub)
{
    BIGNUM* d = NULL;
    BN_hex2bn(&d, privHex);
    EC_POINT* p = EC_POINT_new(c->group);
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    // With no second point given, this is d times the curve's generator, the public key. pub is
    // written only if both steps succeed.
    int ok = d != NULL && p != NULL && EC_POINT_mul(c->group, p, d, NULL, NULL, c->bn) &&
             EC_POINT_get_affine_coordinates(c->group, p, x, y, c->bn);
    if (ok) {
        memset(pub, 0, sizeof(*pub));
        pub->bits = 256;
        putCoordinate(x, pub->x);
        putCoordinate(y, pub->y);
    }
    BN_free(d);
    BN_free(x);
    BN_free(y);
    EC_POINT_free(p);
    return ok;
}

/* SM2 signature of a 32-byte value e (no identity hashing: the caller's digest is signed). */
static int sm2Sign(const char* privHex, const unsigned char* e32, OxiECCSignature* sig)
{
    Curve c;
    int ok = curveOpen(&c);
    BIGNUM* d = NULL;
    BN_hex2bn(&d, privHex);
    BIGNUM* e = BN_bin2bn(e32, 32, NULL);
    BIGNUM* k = BN_new();
    BIGNUM* r = BN_new();
    BIGNUM* s = BN_new();
    BIGNUM* x1 = BN_new();
    BIGNUM* t = BN_new();
    EC_POINT* p = EC_POINT_new(c.group);
    // Ends on a usable signature or on the first error, which clears ok; a zero r or s only leads
    // to another round with a new k.
    while (ok) {
        // r = e + x1 mod n, where x1 is the x coordinate of k times the generator.
        ok = BN_rand_range(k, c.order) && EC_POINT_mul(c.group, p, k, NULL, NULL, c.bn) &&
             EC_POINT_get_affine_coordinates(c.group, p, x1, NULL, c.bn) && BN_mod_add(r, e, x1, c.order, c.bn);
        // continue tests ok again, so an error leaves the loop here while a zero r draws a new k.
        if (!ok || BN_is_zero(r)) {
            continue;
        }
        /* s = (1 + d)^-1 * (k - r*d) mod n */
        ok = BN_mod_mul(t, r, d, c.order, c.bn) && BN_mod_sub(s, k, t, c.order, c.bn) && BN_copy(t, d) &&
             BN_add_word(t, 1) && BN_mod_inverse(t, t, c.order, c.bn) != NULL &&
             BN_mod_mul(s, s, t, c.order, c.bn);
        // The arithmetic with toy numbers n = 11, d = 3, k = 5, r = 2: k - r*d is -1, or 10; the
        // inverse of 4 is 3; s = 30 mod 11 = 8.
        if (ok && !BN_is_zero(s)) {
            break;
        }
    }
    if (ok) {
        memset(sig, 0, sizeof(*sig));
        putCoordinate(r, sig->r);
        putCoordinate(s, sig->s);
    }
    BN_free(d);
    BN_free(e);
    BN_free(k);
    BN_free(r);
    BN_free(s);
    BN_free(x1);
    BN_free(t);
    EC_POINT_free(p);
    curveClose(&c);
    return ok;
}

static int sm2Verify(const OxiECCrefPublicKey* pub, const unsigned char* e32, const OxiECCSignature* sig)
{
    Curve c;
    int ok = curveOpen(&c);
    // Only the last 32 bytes of each field are read, where putCoordinate places the value.
    BIGNUM* x = BN_bin2bn(pub->x + 32, 32, NULL);
    BIGNUM* y = BN_bin2bn(pub->y + 32, 32, NULL);
    BIGNUM* r = BN_bin2bn(sig->r + 32, 32, NULL);
    BIGNUM* s = BN_bin2bn(sig->s + 32, 32, NULL);
    BIGNUM* e = BN_bin2bn(e32, 32, NULL);
    BIGNUM* t = BN_new();
    BIGNUM* x1 = BN_new();
    EC_POINT* p = EC_POINT_new(c.group);
    EC_POINT* q = EC_POINT_new(c.group);
    // With t = r + s, the point s*G + t*P equals k*G for a genuine signature, so e + x1 gives r
    // again. In the toy numbers of sm2Sign, t = 10 and 8 + 10*3 = 38, which is 5 mod 11, the k
    // used there. t is then reused for e + x1; being reduced, it cannot match an r of n or more.
    ok = ok && EC_POINT_set_affine_coordinates(c.group, p, x, y, c.bn) && BN_mod_add(t, r, s, c.order, c.bn) &&
         !BN_is_zero(t) && EC_POINT_mul(c.group, q, s, p, t, c.bn) &&
         EC_POINT_get_affine_coordinates(c.group, q, x1, NULL, c.bn) && BN_mod_add(t, e, x1, c.order, c.bn) &&
         BN_cmp(t, r) == 0;
    BN_free(x);
    BN_free(y);
    BN_free(r);
    BN_free(s);
    BN_free(e);
    BN_free(t);
    BN_free(x1);
    EC_POINT_free(p);
    EC_POINT_free(q);
    curveClose(&c);
    return ok;
}

// Returns the number of bytes written, or -1 on error. Without padding or a final call only whole
// blocks come out: 20 bytes in give 16.
static int sm4Ecb(const unsigned char key[16], const unsigned char* in, int len, unsigned char* out)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(NULL, "SM4-ECB", NULL);
    int outl = 0;
    int ok = ctx != NULL && cipher != NULL && EVP_EncryptInit_ex(ctx, cipher, NULL, key, NULL) &&
             EVP_CIPHER_CTX_set_padding(ctx, 0) && EVP_EncryptUpdate(ctx, out, &outl, in, len);
    EVP_CIPHER_free(cipher);
    EVP_CIPHER_CTX_free(ctx);
    return ok ? outl : -1;
}

static int sm3(const unsigned char* data, size_t len, unsigned char out[32])
{
    EVP_MD* md = EVP_MD_fetch(NULL, "SM3", NULL);
    unsigned int n = 0;
    int ok = md != NULL && EVP_Digest(data, len, out, &n, md, NULL);
    EVP_MD_free(md);
    return ok;
}

// Called twice by a caller that does not know the size: first with a NULL list to learn it, then
// with a buffer. The names follow each other, each with its terminator, and one more zero byte
// ends the list.
ULONG SKF_EnumDev(int present, char* list, ULONG* size)
{
    (void)present;
    if (failing("SKF_EnumDev")) {
        return SAR_FAIL;
    }
    // A library that fills all of the caller's room and leaves no terminator.
    const char* fail = getenv("ZOR_FAKE_SKF_FAIL");
    // Applies only when a list is passed, so the sizing call before it still answers from the
    // state file.
    if (fail != NULL && strcmp(fail, "SKF_EnumDev:full") == 0 && list != NULL) {
        memset(list, 'k', *size);
        return SAR_OK;
    }
    State s;
    loadState(&s);
    if (s.count == 0) {
        return OXI_UKEY_ERR_NO_DEVICE;
    }
    // Starts at 1 for the closing zero byte: keys "k1" and "k2" need 1 + 3 + 3 = 7.
    ULONG need = 1;
    for (int i = 0; i < s.count; i++) {
        need += (ULONG)strlen(s.keys[i].name) + 1;
    }
    if (list == NULL) {
        *size = need;
        return SAR_OK;
    }
    if (*size < need) {
        return SAR_INVALIDPARAMERR;
    }
    char* p = list;
    for (int i = 0; i < s.count; i++) {
        strcpy(p, s.keys[i].name);
        p += strlen(p) + 1;
    }
    *p = '\0';
    *size = need;
    return SAR_OK;
}

ULONG SKF_ConnectDev(const char* name, void** dev)
{
    if (failing("SKF_ConnectDev")) {
        return SAR_FAIL;
    }
    State s;
    loadState(&s);
    if (findKey(&s, name) == NULL) {
        return SAR_INVALIDPARAMERR;
    }
    // The handle keeps only the name; each later call looks the record up again, so it sees
    // changes made through other handles. SKF_DisConnectDev frees it.
    Dev* d = calloc(1, sizeof(Dev));
    snprintf(d->name, sizeof(d->name), "%s", name);
    *dev = d;
    return SAR_OK;
}

ULONG SKF_GetDevInfo(void* dev, OxiUKeyDevInfo* info)
{
    if (failing("SKF_GetDevInfo")) {
        return SAR_FAIL;
    }
    State s;
    loadState(&s);
    Key* k = findKey(&s, ((Dev*)dev)->name);
    if (k == NULL) {
        return SAR_FAIL;
    }
    memset(info, 0, sizeof(*info));
    info->version.major = 1;
    snprintf(info->manufacturer, sizeof(info->manufacturer), "zor test keys");
    // Copied without a terminator: shorter labels are followed by the zeros of the memset, but one
    // of 32 characters fills all the bytes copied here.
    memcpy(info->label, k->label, strlen(k->label) < 32 ? strlen(k->label) : 32);
    memcpy(info->serialNumber, k->name, strlen(k->name) < 32 ? strlen(k->name) : 32);
    return SAR_OK;
}

ULONG SKF_DisConnectDev(void* dev)
{
    // Freed before the forced failure is looked at, so the handle is gone even when an error comes
    // back and must not be closed again. The other close calls for applications and containers
    // work the same way.
    free(dev);
    return failing("SKF_DisConnectDev") ? SAR_FAIL : SAR_OK;
}

ULONG SKF_SetLabel(void* dev, const char* label)
{
    if (failing("SKF_SetLabel")) {
        return SAR_FAIL;
    }
    State s;
    loadState(&s);
    Key* k = findKey(&s, ((Dev*)dev)->name);
    // Cut to 32 characters, the most that the record holds. Neither device authentication nor a
    // PIN is asked for.
    snprintf(k->label, sizeof(k->label), "%s", label);
    saveState(&s);
    return SAR_OK;
}

ULONG SKF_OpenApplication(void* dev, const char* name, void** app)
{
    if (failing("SKF_OpenApplication")) {
        return SAR_FAIL;
    }
    State s;
    loadState(&s);
    Key* k = findKey(&s, ((Dev*)dev)->name);
    // A key has a single application, known by its flag and this one fixed name.
    if (!k->app || strcmp(name, OXI_UKEY_APP_NAME) != 0) {
        return SAR_APPLICATION_NOT_EXISTS;
    }
    App* a = calloc(1, sizeof(App));
    snprintf(a->devName, sizeof(a->devName), "%s", k->name);
    *app = a;
    return SAR_OK;
}

ULONG SKF_CloseApplication(void* app)
{
    free(app);
    return failing("SKF_CloseApplication") ? SAR_FAIL : SAR_OK;
}

ULONG SKF_VerifyPIN(void* app, ULONG type, const char* pin, ULONG* retries)
{
    if (failing("SKF_VerifyPIN")) {
        return SAR_FAIL;
    }
    State s;
    loadState(&s);
    App* a = app;
    Key* k = findKey(&s, a->devName);
    *retries = 10;
    // Only the user PIN can log in; another type is answered like a wrong PIN. The retry count
    // reported is a constant 10, so wrong attempts never lock the key.
    if (type != OXI_UKEY_USER_PIN || strcmp(pin, k->userPin) != 0) {
        return SAR_PIN_INCORRECT;
    }
    // Holds until the application handle is closed; a wrong PIN afterwards does not take it back.
    a->pinOk = 1;
    return SAR_OK;
}

ULONG SKF_OpenContainer(void* app, const char* name, void** cont)
{
    if (failing("SKF_OpenContainer")) {
        return SAR_FAIL;
    }
    State s;
    loadState(&s);
    App* a = app;
    Key* k = findKey(&s, a->devName);
    if (!k->container || strcmp(name, OXI_UKEY_CONTAINER_NAME) != 0) {
        return OXI_UKEY_ERR_NO_CONTAINER;
    }
    Cont* c = calloc(1, sizeof(Cont));
    snprintf(c->devName, sizeof(c->devName), "%s", a->devName);
    // Opening works without a login, which is enough for exporting the public key; signing and
    // generating a key check this copy.
    c->pinOk = a->pinOk;
    *cont = c;
    return SAR_OK;
}

ULONG SKF_CloseContainer(void* cont)
{
    free(cont);
    return failing("SKF_CloseContainer") ? SAR_FAIL : SAR_OK;
}

ULONG SKF_CreateContainer(void* app, const char* name, void** cont)
{
    if (failing("SKF_CreateContainer")) {
        return SAR_FAIL;
    }
    App* a = app;
    if (!a->pinOk) {
        return SAR_USER_NOT_LOGGED_IN;
    }
    State s;
    loadState(&s);
    Key* k = findKey(&s, a->devName);
    // Only the flag is changed. A private key already in the record stays, and an empty one stays
    // empty until SKF_GenECCKeyPair fills it.
    k->container = strcmp(name, OXI_UKEY_CONTAINER_NAME) == 0;
    saveState(&s);
    Cont* c = calloc(1, sizeof(Cont));
    snprintf(c->devName, sizeof(c->devName), "%s", a->devName);
    c->pinOk = 1;
    *cont = c;
    return SAR_OK;
}

ULONG SKF_CreateApplication(void* dev, const char* name, const char* adminPin, ULONG adminRetries,
                            const char* userPin, ULONG userRetries, ULONG rights, void** app)
{
    (void)adminRetries;
    (void)userRetries;
    (void)rights;
    if (failing("SKF_CreateApplication")) {
        return SAR_FAIL;
    }
    Dev* d = dev;
    // The authentication must have been done on this same device handle, as the flag is not stored
    // in the state file.
    if (!d->authed) {
        return SAR_AUTH_FAILED;
    }
    State s;
    loadState(&s);
    Key* k = findKey(&s, d->name);
    k->app = strcmp(name, OXI_UKEY_APP_NAME) == 0;
    // Creating replaces both PINs and leaves the container and private key of the record alone.
    // The admin PIN is stored but not compared by any call here.
    snprintf(k->adminPin, sizeof(k->adminPin), "%s", adminPin);
    snprintf(k->userPin, sizeof(k->userPin), "%s", userPin);
    saveState(&s);
    // Starts with pinOk at 0, so SKF_VerifyPIN is still needed before a container can be created.
    App* a = calloc(1, sizeof(App));
    snprintf(a->devName, sizeof(a->devName), "%s", d->name);
    *app = a;
    return SAR_OK;
}

ULONG SKF_GenRandom(void* dev, unsigned char* buf, ULONG len)
{
    if (failing("SKF_GenRandom")) {
        return SAR_FAIL;
    }
    Dev* d = dev;
    RAND_bytes(buf, (int)len);
    // Each draw also becomes the challenge for SKF_DevAuth, so drawing again in between makes an
    // answer to the earlier one wrong. A draw of 8 bytes replaces only the first 8 of the 16.
    memcpy(d->random, buf, len < 16 ? len : 16);
    return SAR_OK;
}

ULONG SKF_SetSymmKey(void* dev, const unsigned char* key, ULONG alg, void** handle)
{
    (void)dev;
    if (failing("SKF_SetSymmKey") || alg != OXI_UKEY_ALG_SM4_ECB) {
        return SAR_FAIL;
    }
    SymKey* k = calloc(1, sizeof(SymKey));
    // Reads exactly 16 bytes, so key must have that many; no length is passed in.
    memcpy(k->key, key, 16);
    *handle = k;
    return SAR_OK;
}

ULONG SKF_EncryptInit(void* key, OxiUKeyCipherParam param)
{
    (void)key;
    // Nothing is kept from param, as ECB uses no IV; only its stated IV length is checked.
    return failing("SKF_EncryptInit") || param.IVLen > sizeof(param.IV) ? SAR_FAIL : SAR_OK;
}

ULONG SKF_Encrypt(void* key, const unsigned char* in, ULONG len, unsigned char* out, ULONG* outLen)
{
    if (failing("SKF_Encrypt")) {
        return SAR_FAIL;
    }
    int n = sm4Ecb(((SymKey*)key)->key, in, (int)len, out);
    if (n < 0) {
        return SAR_FAIL;
    }
    *outLen = (ULONG)n;
    return SAR_OK;
}

ULONG SKF_DevAuth(void* dev, const unsigned char* data, ULONG len)
{
    if (failing("SKF_DevAuth")) {
        return SAR_FAIL;
    }
    Dev* d = dev;
    State s;
    loadState(&s);
    Key* k = findKey(&s, d->name);
    unsigned char key[16] = {0};
    // The characters themselves are the key, not a decoded form: the first 16 are used and a
    // shorter text is filled up with zeros. "12345678" gives the bytes 31 to 38 and eight zero
    // bytes.
    memcpy(key, k->authKey, strlen(k->authKey) < 16 ? strlen(k->authKey) : 16);
    unsigned char expect[16];
    // The expected answer is the stored challenge encrypted with SM4-ECB under that key, which the
    // caller computes through SKF_SetSymmKey and SKF_Encrypt.
    if (len != 16 || sm4Ecb(key, d->random, 16, expect) != 16 || memcmp(expect, data, 16) != 0) {
        return SAR_AUTH_FAILED;
    }
    d->authed = 1;
    return SAR_OK;
}

ULONG SKF_CloseHandle(void* handle)
{
    // Serves both symmetric key and digest handles, since each is a single heap block with nothing
    // else attached.
    free(handle);
    return SAR_OK;
}

ULONG SKF_DigestInit(void* dev, ULONG alg, OxiECCrefPublicKey* pub, const unsigned char* id, ULONG idLen,
                     void** hash)
{
    (void)dev;
    // Only a plain SM3 is offered: a caller that needs the SM2 identity digest must build it and
    // pass it in as data.
    if (failing("SKF_DigestInit") || alg != OXI_UKEY_ALG_SM3 || pub != NULL || id != NULL || idLen != 0) {
        return SAR_FAIL;
    }
    *hash = calloc(1, 8);
    return SAR_OK;
}

ULONG SKF_Digest(void* hash, const unsigned char* data, ULONG len, unsigned char* out, ULONG* outLen)
{
    (void)hash;
    unsigned char md[32];
    // Digests this call's data alone, with no state kept in the handle. On entry *outLen is the
    // room available, and less than 32 is refused.
    if (failing("SKF_Digest") || *outLen < 32 || !sm3(data, len, md)) {
        return SAR_FAIL;
    }
    *outLen = cutShort("SKF_Digest") ? 31 : 32;
    // Uses the length just set, so in the shortened case the 32nd byte of out is left untouched.
    memcpy(out, md, *outLen);
    return SAR_OK;
}

ULONG SKF_ECCSignData(void* cont, const unsigned char* data, ULONG len, OxiECCSignature* sig)
{
    if (failing("SKF_ECCSignData")) {
        return SAR_FAIL;
    }
    Cont* c = cont;
    if (!c->pinOk) {
        return SAR_USER_NOT_LOGGED_IN;
    }
    State s;
    loadState(&s);
    Key* k = findKey(&s, c->devName);
    if (k->priv[0] == '\0') {
        return OXI_UKEY_ERR_KEY_NOT_FOUND;
    }
    // data must be the finished 32-byte digest, because sm2Sign does no hashing of its own.
    if (len != 32 || !sm2Sign(k->priv, data, sig)) {
        return SAR_FAIL;
    }
    return SAR_OK;
}

ULONG SKF_ECCVerify(void* dev, OxiECCrefPublicKey* pub, const unsigned char* data, ULONG len, OxiECCSignature* sig)
{
    (void)dev;
    if (failing("SKF_ECCVerify")) {
        return SAR_FAIL;
    }
    // A wrong length, a point off the curve and a wrong signature all give the same code.
    return len == 32 && sm2Verify(pub, data, sig) ? SAR_OK : SAR_VERIFY_FAILED;
}

ULONG SKF_ExportPublicKey(void* cont, int signFlag, unsigned char* blob, ULONG* len)
{
    if (failing("SKF_ExportPublicKey")) {
        return SAR_FAIL;
    }
    State s;
    loadState(&s);
    Key* k = findKey(&s, ((Cont*)cont)->devName);
    // Only a signing key is held, so a request with signFlag 0 is answered as if no key existed.
    if (!signFlag || k->priv[0] == '\0') {
        return OXI_UKEY_ERR_KEY_NOT_FOUND;
    }
    if (*len < sizeof(OxiECCrefPublicKey)) {
        return SAR_INVALIDPARAMERR;
    }
    Curve c;
    OxiECCrefPublicKey pub;
    int ok = curveOpen(&c) && publicOf(&c, k->priv, &pub);
    // Runs even if curveOpen failed, to release whatever it did allocate.
    curveClose(&c);
    *len = cutShort("SKF_ExportPublicKey") ? sizeof(pub) - 1 : sizeof(pub);
    memcpy(blob, &pub, *len);
    return ok ? SAR_OK : SAR_FAIL;
}

ULONG SKF_GenECCKeyPair(void* cont, ULONG alg, OxiECCrefPublicKey* pub)
{
    if (failing("SKF_GenECCKeyPair") || alg != OXI_UKEY_ALG_SM2_1) {
        return SAR_FAIL;
    }
    Cont* ct = cont;
    if (!ct->pinOk) {
        return SAR_USER_NOT_LOGGED_IN;
    }
    State s;
    loadState(&s);
    Key* k = findKey(&s, ct->devName);
    Curve c;
    int ok = curveOpen(&c);
    BIGNUM* d = BN_new();
    // The range includes 0, which is no valid private key; that draw makes the call fail instead
    // of trying again.
    ok = ok && BN_rand_range(d, c.order) && !BN_is_zero(d);
    if (ok) {
        unsigned char bytes[32];
        BN_bn2binpad(d, bytes, 32);
        for (int i = 0; i < 32; i++) {
            // Each write adds two digits and a terminator that the next one overwrites; the last,
            // for i = 31, fills 62 and 63 and ends the text at 64. The padding to 32 bytes above
            // keeps the length at 64 digits.
            snprintf(k->priv + 2 * i, 3, "%02X", bytes[i]);
        }
        ok = publicOf(&c, k->priv, pub);
    }
    BN_free(d);
    curveClose(&c);
    // Saved only after the public key was derived, so a failure keeps the previous key in the file
    // and a success replaces it.
    if (ok) {
        saveState(&s);
    }
    return ok ? SAR_OK : SAR_FAIL;
}
