/*
 * oxi_ukey.cpp
 *    USB keys: binding the SKF library, opening a key by label for a login, signing, and
 *    provisioning a key for an administrator role.
 */
#include "security/oxi_ukey.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "error/oxi_error_base.h"
#include "oxi_inc.h"
#include "security/oxi_crypto.h"
#include "string/oxi_string.h"
#include "utils/oxi_lib_syms_internal.h"

// Drives USB keys through the function pointers in gUKeySet, which oxiLibUKeyInit fills and the
// SKF macro calls with their C signatures. A login goes through oxiUKeyOpen,
// oxiUKeyECCExternalSign and oxiUKeyClose, with device, application and container collected in one
// handle in that order. oxiUKeyGetPublicKey uses a handle of its own: provision() labels the key,
// creates what it lacks, settles the signing pair and exports the public key, and the handle is
// closed on success and failure alike. Failed steps record an error and return -1, leaving opened
// handles to oxiUKeyClose.
UKeyCallBackSet gUKeySet;
// Indexed by UKeyRolePermission, so the order must follow that enum. oxiUKeyOpen finds a key by
// its label, so changing a string here stops keys labelled earlier from matching it.
const CodChar* const gUKeyRole[OXI_UKEY_ROLE_COUNT] = {"dba", "security_admin", "audit_admin"};

namespace {

#define OXI_UKEY_ROW(name) {offsetof(UKeyCallBackSet, name), #name},
constexpr OxiSymRow kUKeyRows[] = {OXI_UKEY_SYMS(OXI_UKEY_ROW)};
static_assert(std::size(kUKeyRows) == 24, "24 SKF functions");
// The library writes this record straight into the struct, so the packing must hold: 2 + 64 + 64 +
// 32 + 32 bytes up to the serial number, 4 for two versions, 32 for eight counts and 64 reserved
// make 294. Padding would shift the fields behind it.
static_assert(sizeof(OxiUKeyDevInfo) == 294, "the SKF device information record");
static_assert(sizeof(OxiECCrefPublicKey) == 132, "the SKF public key record");

// The SKF calls, by their C signatures; 32-bit counts and results as the interface has them.
using ULONG = uint32_t;
using SKF_EnumDev_t = ULONG (*)(int, char*, ULONG*);
using SKF_ConnectDev_t = ULONG (*)(const char*, void**);
using SKF_GetDevInfo_t = ULONG (*)(void*, OxiUKeyDevInfo*);
using SKF_Close_t = ULONG (*)(void*);
using SKF_DisConnectDev_t = SKF_Close_t;
using SKF_CloseContainer_t = SKF_Close_t;
using SKF_CloseApplication_t = SKF_Close_t;
using SKF_CloseHandle_t = SKF_Close_t;
using SKF_OpenApplication_t = ULONG (*)(void*, const char*, void**);
using SKF_VerifyPIN_t = ULONG (*)(void*, ULONG, const char*, ULONG*);
using SKF_OpenContainer_t = ULONG (*)(void*, const char*, void**);
using SKF_DigestInit_t = ULONG (*)(void*, ULONG, OxiECCrefPublicKey*, const unsigned char*, ULONG, void**);
using SKF_Digest_t = ULONG (*)(void*, const CodUint8*, ULONG, CodUint8*, ULONG*);
using SKF_ECCSignData_t = ULONG (*)(void*, const CodUint8*, ULONG, OxiECCSignature*);
using SKF_SetLabel_t = ULONG (*)(void*, const char*);
using SKF_CreateApplication_t = ULONG (*)(void*, const char*, const char*, ULONG, const char*, ULONG, ULONG, void**);
using SKF_CreateContainer_t = ULONG (*)(void*, const char*, void**);
using SKF_ExportPublicKey_t = ULONG (*)(void*, int, CodUint8*, ULONG*);
using SKF_ECCVerify_t = ULONG (*)(void*, OxiECCrefPublicKey*, const CodUint8*, ULONG, OxiECCSignature*);
using SKF_GenECCKeyPair_t = ULONG (*)(void*, ULONG, OxiECCrefPublicKey*);
using SKF_GenRandom_t = ULONG (*)(void*, CodUint8*, ULONG);
using SKF_SetSymmKey_t = ULONG (*)(void*, const CodUint8*, ULONG, void**);
using SKF_EncryptInit_t = ULONG (*)(void*, OxiUKeyCipherParam);
using SKF_Encrypt_t = ULONG (*)(void*, const CodUint8*, ULONG, CodUint8*, ULONG*);
using SKF_DevAuth_t = ULONG (*)(void*, const CodUint8*, ULONG);

#define SKF(name) (reinterpret_cast<name##_t>(gUKeySet.name))

constexpr ULONG kListSize = 512;
// A vendor library may fill all of its room: two zeros past it end the last name and the list.
constexpr ULONG kListRoom = kListSize + 2;
// Wider than the 32 bytes of an SM3 digest; the signing call compares the returned length with
// kDigestLen.
constexpr ULONG kDigestRoom = 256;
constexpr ULONG kCipherRoom = 512;
constexpr ULONG kPinRetries = 10;
constexpr ULONG kCreateFileRight = 0x10;
constexpr ULONG kDevAuthRandom = 16;
constexpr CodUint32 kCheckTextLen = 32;
constexpr CodUint32 kDigestLen = 32;

const CodChar* const kUserPinPrompt = "Please input the  uKey user pin:\n";
const CodChar* const kCertPinPrompt =
    "The ZorvelDB application does not exist and needs to be created, please input the  uKey device "
    "certification pin:\n";
const CodChar* const kAdminPinPrompt = "Please input the  uKey admin pin:\n";
const CodChar* const kRegeneratePrompt =
    "The public and private key pair already exists. Do you want to regenerate it(y/n)?\n";

// Returns -1 in all cases, so a caller can record the step and fail in one return statement.
CodResult stepFailed(const char* step)
{
    COD_RAISE(ERR_CMM_UKEY_FAILED, "uKey %s failed", step);
    return -1;
}

CodResult notLoaded()
{
    return stepFailed("load");
}

// The error state on entry, put back to drop what a walk or a clean-up recorded.
struct SavedError {
    // Takes its snapshot when constructed, so it must be declared after the errors to keep and
    // before the calls whose errors may be dropped.
    SavedError() : code(codGetErrorCode()), depth(codGetErrorStackDepth()), pos(codGetErrorPos()) {}
    void restore() const { codRestoreError(code, depth, pos); }
    CodError code;
    CodUint32 depth;
    CodTextPos pos;
};

// Names of the present devices into list; 616 when there is none.
CodResult enumDevices(char* list)
{
    // Goes in as the room offered to the library, two bytes less than the buffer really has.
    ULONG size = kListSize;
    // Clears the two spare bytes as well. The names come back one after another, each ended by a
    // zero, with an empty name closing the list: "K1", 0, "K2", 0, 0.
    memset(list, 0, kListRoom);
    // The first argument asks for devices that are plugged in, not for every device the library
    // knows.
    ULONG rc = SKF(SKF_EnumDev)(1, list, &size);
    if (rc == OXI_UKEY_ERR_NO_DEVICE) {
        COD_RAISE(ERR_CMM_UKEY_NO_DEVICE, "no uKey device");
        return -1;
    }
    if (rc != 0) {
        return stepFailed("load");
    }
    return 0;
}

bool labelMatches(const OxiUKeyDevInfo& info, const CodChar* name)
{
    // A label of the full 32 characters has no terminator in the record, so it is copied into 33
    // bytes and ended here before the comparison.
    char label[sizeof(info.label) + 1];
    memcpy(label, info.label, sizeof(info.label));
    label[sizeof(info.label)] = '\0';
    // ASCII letters only: strcasecmp would follow the host program's locale ("ADMIN" is not
    // "admin" under a Turkish one).
    return codStrCompare(label, name, CASE_INS) == 0;
}

CodResult verifyPin(void* app, const CodChar* pin)
{
    // The library needs a place for its retry count; the value is not handed on to the caller.
    ULONG retries = 0;
    return SKF(SKF_VerifyPIN)(app, OXI_UKEY_USER_PIN, pin, &retries) == 0 ? 0 : stepFailed("verify pin");
}

// Asks through the callback into a zeroed answer buffer.
CodResult ask(OxiUkeyConsoleCallback callback, const CodChar* prompt, CodChar* answer)
{
    // Zeroing first means that an answer shorter than the buffer is followed by zeros.
    memset(answer, 0, OXI_UKEY_ANSWER_SIZE);
    if (callback == nullptr || callback(prompt, answer) != 0) {
        return stepFailed("read console input");
    }
    // Ends the text even if the callback filled the whole buffer, so an answer has at most 67
    // characters.
    answer[OXI_UKEY_ANSWER_SIZE - 1] = '\0';
    return 0;
}

// Device authentication before an application is created.
CodResult devAuth(void* dev, const CodChar* certPin, const CodChar* userPin)
{
    // The device hands out 16 random bytes, which go back to it encrypted under the certification
    // PIN; the device then decides whether the answer is right.
    CodUint8 random[kDevAuthRandom];
    if (SKF(SKF_GenRandom)(dev, random, kDevAuthRandom) != 0) {
        return stepFailed("genRandom");
    }
    void* key = nullptr;
    // The library gets an address and no key length. An SM4 key is 16 bytes, and the 68-byte
    // answer buffer behind certPin always has that many to read, even for a shorter PIN.
    if (SKF(SKF_SetSymmKey)(dev, reinterpret_cast<const CodUint8*>(certPin), OXI_UKEY_ALG_SM4_ECB, &key) != 0) {
        return stepFailed("set symmKey");
    }
    OxiUKeyCipherParam param;
    memset(&param, 0, sizeof(param));
    // The IV field holds 32 bytes and needs no terminator: a PIN of 6 characters gives IVLen 6
    // with zeros behind it, one of 40 is cut to its first 32.
    size_t pinLen = strnlen(userPin, sizeof(param.IV));
    memcpy(param.IV, userPin, pinLen);
    param.IVLen = static_cast<CodUint32>(pinLen);
    CodResult result = 0;
    CodUint8 out[kCipherRoom];
    ULONG outLen = kCipherRoom;
    // The steps form one chain instead of returning early, so that the key handle is closed below
    // whichever of them fails.
    if (SKF(SKF_EncryptInit)(key, param) != 0) {
        result = stepFailed("encrypt init");
    } else if (SKF(SKF_Encrypt)(key, random, kDevAuthRandom, out, &outLen) != 0) {
        result = stepFailed("encrypt");
    } else if (SKF(SKF_DevAuth)(dev, out, outLen) != 0) {
        result = stepFailed("device auth");
    }
    SKF(SKF_CloseHandle)(key);
    return result;
}

// A PIN's buffer is cleared on every way out, early failures included; explicit_bzero is not
// dropped as a store nobody reads.
struct PinBuffer {
    CodChar text[OXI_UKEY_ANSWER_SIZE];
    // Leaves the text unset; ask() zeroes it before use. The destructor clears it whether or not
    // it was ever filled.
    PinBuffer() = default;
    // Not copyable, so a PIN is not duplicated by passing the buffer by value.
    PinBuffer(const PinBuffer&) = delete;
    PinBuffer& operator=(const PinBuffer&) = delete;
    ~PinBuffer() { explicit_bzero(text, sizeof(text)); }
};

// Opens the application, creating it (with the PINs asked for) when it does not open.
CodResult openOrCreateApp(OxiUKeyHandle* handle, OxiUkeyConsoleCallback callback)
{
    // Declared ahead of the branch because both ways need the user PIN: to log in to an existing
    // application or to create a new one.
    PinBuffer userPin;
    // Whatever non-zero result comes back leads to the creation path; openOrCreateContainer, in
    // contrast, creates on one result code only.
    if (SKF(SKF_OpenApplication)(handle->hDev, OXI_UKEY_APP_NAME, &handle->hApp) == 0) {
        if (ask(callback, kUserPinPrompt, userPin.text) != 0) {
            return -1;
        }
        return verifyPin(handle->hApp, userPin.text);
    }
    // Drops whatever the failed call may have left there, so that oxiUKeyClose does not try to
    // close it.
    handle->hApp = nullptr;
    PinBuffer certPin;
    PinBuffer adminPin;
    // The questions are put in this order, and the first one that fails ends the dialogue before
    // the device is touched.
    if (ask(callback, kCertPinPrompt, certPin.text) != 0 || ask(callback, kAdminPinPrompt, adminPin.text) != 0 ||
        ask(callback, kUserPinPrompt, userPin.text) != 0) {
        return -1;
    }
    // The device must accept the authentication first; when it fails, the creation is skipped and
    // its error is the one returned.
    CodResult result = devAuth(handle->hDev, certPin.text, userPin.text);
    void* created = nullptr;
    // The same limit of 10 tries is given for the administrator PIN and for the user PIN.
    if (result == 0 && SKF(SKF_CreateApplication)(handle->hDev, OXI_UKEY_APP_NAME, adminPin.text, kPinRetries,
                                                   userPin.text, kPinRetries, kCreateFileRight, &created) != 0) {
        result = stepFailed("create application");
    }
    if (result == 0) {
        // The new application is opened afresh like any other.
        SKF(SKF_CloseApplication)(created);
        if (SKF(SKF_OpenApplication)(handle->hDev, OXI_UKEY_APP_NAME, &handle->hApp) != 0) {
            handle->hApp = nullptr;
            result = stepFailed("open application");
        } else {
            // The PIN is checked on the reopened handle, since that is the one the container is
            // opened through and the signing depends on.
            result = verifyPin(handle->hApp, userPin.text);
        }
    }
    return result;
}

// Opens the container and creates it only when the library says it is absent. Another failure,
// such as a refused call, is reported as it is, so that it does not end in an attempt to create a
// container that already exists.
CodResult openOrCreateContainer(OxiUKeyHandle* handle)
{
    ULONG rc = SKF(SKF_OpenContainer)(handle->hApp, OXI_UKEY_CONTAINER_NAME, &handle->hCont);
    if (rc == 0) {
        return 0;
    }
    handle->hCont = nullptr;
    if (rc != OXI_UKEY_ERR_NO_CONTAINER) {
        return stepFailed("open container");
    }
    void* created = nullptr;
    if (SKF(SKF_CreateContainer)(handle->hApp, OXI_UKEY_CONTAINER_NAME, &created) != 0) {
        return stepFailed("createContainer");
    }
    // The handle from the creation is closed and the container opened by name, so new and old
    // containers reach the caller by the same call.
    SKF(SKF_CloseContainer)(created);
    if (SKF(SKF_OpenContainer)(handle->hApp, OXI_UKEY_CONTAINER_NAME, &handle->hCont) != 0) {
        handle->hCont = nullptr;
        return stepFailed("open container");
    }
    return 0;
}

// Missing and Broken both make provision() generate a pair without asking; Works makes it ask
// before replacing one.
enum class PairState { Works, Missing, Broken };

/*
 * Whether the container's signing pair works: a random text signed on the key and verified on
 * the key with the exported public key. Only a missing or broken pair is a reason to make a new
 * one; any other failure (no random source, a refused call) fails the provisioning instead.
 */
CodResult checkPair(OxiUKeyHandle* handle, PairState* state)
{
    // The text is 32 bytes, the length of an SM3 digest, and is signed directly in place of one;
    // no hashing is needed for the check.
    CodChar text[kCheckTextLen + 1];
    if (oxiAuthGetRandomKey(text, kCheckTextLen) != 0) {
        guardErrorCode();
        return -1;
    }
    OxiECCrefPublicKey pub;
    // Goes in as the room for the record and comes back as the length written, which is compared
    // below.
    ULONG len = sizeof(pub);
    // The argument 1 selects the signing pair of the container, not the encryption pair.
    ULONG rc = SKF(SKF_ExportPublicKey)(handle->hCont, 1, reinterpret_cast<CodUint8*>(&pub), &len);
    if (rc == OXI_UKEY_ERR_KEY_NOT_FOUND) {
        *state = PairState::Missing;
        return 0;
    }
    // A key record cut short would make a working pair look broken and have it replaced.
    if (rc != 0 || len != sizeof(pub)) {
        return stepFailed("export public key");
    }
    OxiECCSignature sig;
    rc = SKF(SKF_ECCSignData)(handle->hCont, reinterpret_cast<const CodUint8*>(text), kCheckTextLen, &sig);
    // The private half can be reported absent even after an export that succeeded, and this too
    // counts as a missing pair rather than a failure.
    if (rc == OXI_UKEY_ERR_KEY_NOT_FOUND) {
        *state = PairState::Missing;
        return 0;
    }
    if (rc != 0) {
        return stepFailed("ECC sign data");
    }
    // Signing names the container because the private key stays there; verifying needs just the
    // device, as the public key is passed in.
    bool verified =
        SKF(SKF_ECCVerify)(handle->hDev, &pub, reinterpret_cast<const CodUint8*>(text), kCheckTextLen, &sig) == 0;
    *state = verified ? PairState::Works : PairState::Broken;
    return 0;
}

CodResult generatePair(OxiUKeyHandle* handle)
{
    // The call must have somewhere to write the new public key. The copy is dropped, because
    // provision() exports the key again at its end.
    OxiECCrefPublicKey pub;
    if (SKF(SKF_GenECCKeyPair)(handle->hCont, OXI_UKEY_ALG_SM2_1, &pub) != 0) {
        return stepFailed("generate ECCKeyPair in container");
    }
    return 0;
}

CodResult provision(OxiUKeyHandle* handle, CodUint8 role, CodBool* newCert, OxiECCrefPublicKey* publicKey,
                    OxiUkeyConsoleCallback callback)
{
    char list[kListRoom];
    if (enumDevices(list) != 0) {
        return -1;
    }
    // Exactly one key may be plugged in.
    if (list[strlen(list) + 1] != '\0') {
        // With "K1" alone, index 3 is the zero that ends the list; with "K1" and "K2" it is the
        // second 'K' and the call fails. A single name filling all 512 bytes is still covered:
        // index 513 is the last zero of the list's room.
        COD_RAISE(ERR_CMM_UKEY_TOO_MANY_DEVICES, "too many uKey devices");
        return -1;
    }
    if (SKF(SKF_ConnectDev)(list, &handle->hDev) != 0) {
        handle->hDev = nullptr;
        return stepFailed("connect");
    }
    // The role was checked by oxiUKeyGetPublicKey before it is used as an index here. The label is
    // written before the later steps, so it stays on the key even if one of them fails.
    if (SKF(SKF_SetLabel)(handle->hDev, gUKeyRole[role]) != 0) {
        return stepFailed("set label");
    }
    if (openOrCreateApp(handle, callback) != 0 || openOrCreateContainer(handle) != 0) {
        return -1;
    }
    PairState state = PairState::Missing;
    if (checkPair(handle, &state) != 0) {
        return -1;
    }
    // A container that has just been created arrives here too: with no key in it, checkPair()
    // reports Missing and a pair is generated.
    if (state != PairState::Works) {
        if (generatePair(handle) != 0) {
            return -1;
        }
    } else {
        CodChar answer[OXI_UKEY_ANSWER_SIZE];
        if (ask(callback, kRegeneratePrompt, answer) != 0) {
            return -1;
        }
        // Only the first character counts, so "yes" also agrees; any other answer, an empty one
        // included, keeps the pair. This branch is the sole place that writes newCert, so the
        // caller must set it to false beforehand.
        if (answer[0] == 'y' || answer[0] == 'Y') {
            if (generatePair(handle) != 0) {
                return -1;
            }
            *newCert = COD_TRUE;
        }
    }
    // Exported after the pair is settled, so the caller gets the key now on the device, whether it
    // was kept or just generated. A record of another length is refused.
    ULONG len = sizeof(*publicKey);
    if (SKF(SKF_ExportPublicKey)(handle->hCont, 1, reinterpret_cast<CodUint8*>(publicKey), &len) != 0 ||
        len != sizeof(*publicKey)) {
        return stepFailed("ECC sign data");
    }
    return 0;
}

}  // namespace

// A single absent name fails the whole binding, which is why the calls in this code test the
// loaded flag and not each pointer.
CodResult oxiLibUKeyGetSyms(CodPointer handle, CodPointer table)
{
    return oxiResolveSyms(handle, table, kUKeyRows);
}

CodResult oxiLibUKeyInit(void)
{
    // Makes repeated calls cheap: the library is opened once until oxiLibUKeyClose clears the
    // flag.
    if (gUKeySet.loaded) {
        return 0;
    }
    if (oxiOpenExtLib(EXT_LIB_UKEY, &gUKeySet) != 0) {
        // A failed binding may have filled some slots already; they are wiped so that none points
        // into a library that is not in use.
        memset(&gUKeySet, 0, sizeof(gUKeySet));
        return -1;
    }
    // Set last, after every slot is bound, because the other calls take it as leave to use the
    // pointers.
    gUKeySet.loaded = COD_TRUE;
    return 0;
}

void oxiLibUKeyClose(void)
{
    if (!gUKeySet.loaded) {
        return;
    }
    // Taken before closing, so a failure to close leaves an earlier error of the caller in place.
    SavedError saved;
    if (oxiCloseExtLib(EXT_LIB_UKEY) != 0) {
        saved.restore();
    }
    // Also clears the loaded flag, so later calls report a load failure until oxiLibUKeyInit runs
    // again.
    memset(&gUKeySet, 0, sizeof(gUKeySet));
}

CodResult oxiUKeyOpen(OxiUKeyHandle* handle, const CodChar* name, const CodChar* userPin)
{
    if (!gUKeySet.loaded) {
        return notLoaded();
    }
    // Cleared ahead of the other checks, so that after a failure below oxiUKeyClose sees only
    // handles that were really opened.
    handle->hDev = handle->hApp = handle->hCont = nullptr;
    if (name == nullptr || userPin == nullptr) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "uKey name or pin");
        return -1;
    }
    char list[kListRoom];
    if (enumDevices(list) != 0) {
        return -1;
    }
    // Recorded once the list has been read: errors of single devices during the walk can be
    // dropped, while a failed listing has already returned.
    SavedError saved;
    void* chosen = nullptr;
    // Steps from name to name: with "K1" and "K2", dev stands at offsets 0, 3 and then 6, where
    // the empty name ends the walk. It goes on after a match, because a second key with the same
    // label has to be noticed.
    for (const char* dev = list; *dev != '\0' && dev < list + kListSize; dev += strlen(dev) + 1) {
        void* h = nullptr;
        if (SKF(SKF_ConnectDev)(dev, &h) != 0) {
            // A device that cannot be used is recorded and passed over, so it does not hide the
            // wanted key further on. If no key matches, these errors stay on record below the
            // final one.
            stepFailed("connect");
            continue;
        }
        OxiUKeyDevInfo info;
        memset(&info, 0, sizeof(info));
        if (SKF(SKF_GetDevInfo)(h, &info) != 0) {
            stepFailed("get device info");
            SKF(SKF_DisConnectDev)(h);
            continue;
        }
        if (!labelMatches(info, name)) {
            SKF(SKF_DisConnectDev)(h);
            continue;
        }
        // Two keys with one label leave no way to tell which is meant, so both connections are
        // given up. The handle does not hold either of them yet, hence the closing here.
        if (chosen != nullptr) {
            SKF(SKF_DisConnectDev)(chosen);
            SKF(SKF_DisConnectDev)(h);
            COD_RAISE(ERR_CMM_UKEY_TOO_MANY_DEVICES, "too many uKey devices");
            return -1;
        }
        chosen = h;
    }
    if (chosen == nullptr) {
        return stepFailed("open device by  uKey name");
    }
    // The wanted key was found, so failures of other devices met on the way no longer matter.
    saved.restore();
    handle->hDev = chosen;
    // A login creates nothing: a key without the application is refused here, unlike in
    // provisioning.
    if (SKF(SKF_OpenApplication)(handle->hDev, OXI_UKEY_APP_NAME, &handle->hApp) != 0) {
        handle->hApp = nullptr;
        return stepFailed("open application");
    }
    // The PIN is checked before the container is opened, since signing with its private key needs
    // the logged-in application.
    if (verifyPin(handle->hApp, userPin) != 0) {
        return -1;
    }
    if (SKF(SKF_OpenContainer)(handle->hApp, OXI_UKEY_CONTAINER_NAME, &handle->hCont) != 0) {
        handle->hCont = nullptr;
        return stepFailed("open container");
    }
    return 0;
}

CodResult oxiUKeyECCExternalSign(OxiUKeyHandle* handle, const CodUint8* data, CodUint32 len,
                                 OxiECCSignature* signature)
{
    if (!gUKeySet.loaded) {
        return notLoaded();
    }
    void* hash = nullptr;
    // No public key and no signer id are given, so the digest is plain SM3 over the data, without
    // the SM2 identity prefix. Whoever verifies must hash in the same way.
    if (SKF(SKF_DigestInit)(handle->hDev, OXI_UKEY_ALG_SM3, nullptr, nullptr, 0, &hash) != 0) {
        return stepFailed("digest init");
    }
    CodUint8 digest[kDigestRoom];
    ULONG digestLen = kDigestRoom;
    // Signed into a local record first, so the caller's signature is left untouched unless every
    // step succeeds.
    OxiECCSignature sig;
    CodResult result = 0;
    // Only a whole SM3 digest is signed: a shorter one would be signed with stale bytes behind it.
    if (SKF(SKF_Digest)(hash, data, len, digest, &digestLen) != 0 || digestLen != kDigestLen) {
        result = stepFailed("digest");
    } else if (SKF(SKF_ECCSignData)(handle->hCont, digest, kDigestLen, &sig) != 0) {
        result = stepFailed("ECC sign data");
    } else {
        memcpy(signature, &sig, sizeof(sig));
    }
    // Reached after success and after a failed step alike, so the hash object is not left open on
    // the device.
    SKF(SKF_CloseHandle)(hash);
    return result;
}

CodResult oxiUKeyClose(OxiUKeyHandle* handle)
{
    // Without the library there is nothing to call, so the handles are just forgotten and the call
    // counts as a success.
    if (!gUKeySet.loaded) {
        handle->hDev = handle->hApp = handle->hCont = nullptr;
        return 0;
    }
    CodResult result = 0;
    // Closes from the inside out, container, application, then device, as each was opened through
    // the next. A failed step does not stop the rest, and null handles are skipped, so a partly
    // opened handle can be closed too.
    if (handle->hCont != nullptr && SKF(SKF_CloseContainer)(handle->hCont) != 0) {
        result = stepFailed("close container");
    }
    // Cleared even when the close failed, so a second oxiUKeyClose does nothing with it.
    handle->hCont = nullptr;
    if (handle->hApp != nullptr && SKF(SKF_CloseApplication)(handle->hApp) != 0) {
        result = stepFailed("close application");
    }
    handle->hApp = nullptr;
    if (handle->hDev != nullptr && SKF(SKF_DisConnectDev)(handle->hDev) != 0) {
        result = stepFailed("dis Connect device");
    }
    handle->hDev = nullptr;
    return result;
}

CodResult oxiUkeyGetDevInfo(CodPointer device, OxiUKeyDevInfo* info)
{
    if (!gUKeySet.loaded) {
        return notLoaded();
    }
    return SKF(SKF_GetDevInfo)(device, info) == 0 ? 0 : stepFailed("get device info");
}

CodResult oxiUKeyGetPublicKey(CodUint8 rolePermission, CodBool* newCert, OxiECCrefPublicKey* publicKey,
                              OxiUkeyConsoleCallback callback)
{
    // Must come before provision(), which uses the role as an index into gUKeyRole. The type is
    // unsigned, so the upper bound is enough.
    if (rolePermission >= OXI_UKEY_ROLE_COUNT) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "uKey role");
        return -1;
    }
    if (!gUKeySet.loaded) {
        return notLoaded();
    }
    // Starts out all null, so that closing after an early failure touches just what provision()
    // managed to open.
    OxiUKeyHandle handle = {nullptr, nullptr, nullptr};
    if (provision(&handle, rolePermission, newCert, publicKey, callback) != 0) {
        // The key is let go; the failure that stopped the provisioning is the one reported.
        SavedError saved;
        (void)oxiUKeyClose(&handle);
        saved.restore();
        return -1;
    }
    // A failure to close turns the whole call into -1, although the public key has already been
    // written by then.
    return oxiUKeyClose(&handle);
}

void oxiUKeySetCallback(CodPointer callback)
{
    (void)callback;
}
