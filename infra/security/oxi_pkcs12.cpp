/*
 * oxi_pkcs12.cpp
 *    The wallet: one secret in a password-protected PKCS#12 file on the local or the distributed
 *    file system, read and written by libcrypto's PKCS#12 coder through a channel whose callbacks
 *    go to the file's device.
 *
 * libcrypto is reached only through the bound table, so its records are read here as far as the
 * wallet needs them; their layout is the same in the 1.1.1 and 3.x series.
 */
#include "security/oxi_pkcs12.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <string>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"
#include "security/oxi_crypto.h"
#include "utils/oxi_lib_syms_internal.h"

// Fills one shared table of libcrypto entry points, through which a wallet is built, stored and
// read back. oxiLibPkcsGetSyms has to fill it first; until then walletReady turns wallet work
// away. Creating and saving assemble a record in memory, pack its contents and pass it to
// pkcs12FinishFile, which adds the MAC and encodes it to a file through a Channel. Loading runs
// the other way: a Channel feeds the decoder, the MAC is checked, and the caller gets the record
// to hand to later saves and secret reads. The channel callbacks keep the file position in the
// Channel's Pkcs12FileCtrl.
PkcsCallBackSet gPkcsCbSet;

// Indexed by DeviceType in Channel::start, so the order of both tables has to follow that enum. A
// type of 0 would give the channel a null callback.
CodInt32 (*const gPkcs12ReadCallback[DEVICE_COUNT])(CodPointer, CodChar*, CodInt32) = {
    nullptr, pkcs12ReadFsCallBack, pkcs12ReadQfsCallBack};
CodInt32 (*const gPkcs12WriteCallback[DEVICE_COUNT])(CodPointer, const CodChar*, CodInt32) = {
    nullptr, pkcs12WriteFsCallBack, pkcs12WriteQfsCallBack};

namespace {

// Pairs the offset of a table field with the library name to look up, so the resolver can fill the
// table without knowing its fields. The same list also declares the fields, which keeps the two in
// step.
#define OXI_PKCS_ROW(field, name) {offsetof(PkcsCallBackSet, field), name},
constexpr OxiSymRow kPkcsRows[] = {OXI_PKCS_SYMS(OXI_PKCS_ROW)};
// OPENSSL_sk_num, OPENSSL_sk_value and OPENSSL_sk_pop_free each fill two fields, one for PKCS7
// stacks and one for safe bag stacks, so 32 fields come from 29 names.
static_assert(std::size(kPkcsRows) == 32, "32 entries, 29 distinct names");

constexpr CodUint32 kVersion111 = 0x10101000u;
constexpr CodUint32 kVersion300 = 0x30000000u;
constexpr CodInt32 kNidData = 21;
constexpr CodInt32 kNidEncryptedData = 26;
constexpr CodInt32 kNidSecretBag = 154;
constexpr CodInt32 kNidAes256Cbc = 427;
constexpr CodInt32 kIterations = 2048;
constexpr CodInt32 kAsn1OctetString = 4;

// libcrypto's records, as far as the wallet reads them.
struct OxiAsn1String {
    // These records overlay memory that libcrypto allocates, so the order and types of the fields
    // must match the library's. They are reached through pointers from the library's own
    // constructors and decoders, not allocated here.
    int length;
    int type;
    unsigned char* data;
    long flags;
};
struct OxiAsn1Type {
    int type;
    // A union of pointers in libcrypto; which kind it holds depends on type, so type has to be
    // checked before the cast, as readSecretBag does for an OCTET STRING.
    void* value;
};
struct OxiP12Bag {
    void* type;
    OxiAsn1Type* value;
};
struct OxiP12Safebag {
    void* type;
    OxiP12Bag* value;
    void* attrib;
};
struct OxiPkcs7 {
    // Of this record the wallet reads type alone; the fields before it are declared so that type
    // falls at the right offset.
    unsigned char* asn1;
    long length;
    int state;
    int detached;
    void* type;
    void* d;
};

using FreeFn = void (*)(void*);
template <typename Fn>
Fn pkcsFn(CodPointer slot)
{
    // The table holds untyped pointers, so the signature named at the call is not checked against
    // the library. A wrong alias below would compile and then break the call at run time. A null
    // slot is not caught either, which is why entry points go through walletReady first.
    return reinterpret_cast<Fn>(slot);
}
#define P12(field, type) pkcsFn<type>(gPkcsCbSet.field)

using I2dBioFn = int (*)(void*, OxiPkcs12*);
using D2iBioFn = OxiPkcs12* (*)(void*, OxiPkcs12**);
using P12FreeFn = void (*)(OxiPkcs12*);
using P12InitFn = OxiPkcs12* (*)(int);
using SetMacFn = int (*)(OxiPkcs12*, const char*, int, unsigned char*, int, int, const void*);
using VerifyMacFn = int (*)(OxiPkcs12*, const char*, int);
using AddSafeFn = int (*)(void**, void*, int, int, const char*);
using PackAuthsafesFn = int (*)(OxiPkcs12*, void*);
using NewFn = void* (*)();
using Nid2ObjFn = void* (*)(int);
using Obj2NidFn = int (*)(const void*);
using OctetSetFn = int (*)(void*, const unsigned char*, int);
using TypeSetFn = void (*)(void*, int, void*);
using SafebagGetNidFn = int (*)(const void*);
using UnpackAuthsafesFn = void* (*)(const OxiPkcs12*);
using UnpackP7EncdataFn = void* (*)(void*, const char*, int);
using SkNumFn = int (*)(const void*);
using SkValueFn = void* (*)(const void*, int);
using SkPopFreeFn = void (*)(void*, FreeFn);
using SkPushFn = int (*)(void*, const void*);

const char* const kOldCrypto = "the minimum version of crypto required is 1.1.1";

// The wallet runs on the 1.1.1 series and later, once every name is bound.
bool walletReady(const char* step)
{
    // The version alone is not enough: a 3.x library that lacks a name keeps its version in the
    // table, while its pointers are cleared. With version 0x30000000 and a null i2d_PKCS12_bio,
    // the first test passes and the second refuses.
    if (gPkcsCbSet.cryptoVersion >= kVersion111 && gPkcsCbSet.i2d_PKCS12_bio != nullptr) {
        return true;
    }
    COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", step, kOldCrypto);
    return false;
}

CodResult writeFailed(const char* detail)
{
    // Raises and returns -1 in one step, so a caller can write return writeFailed(...) after
    // releasing what it holds. readFailed and notImplemented work the same way with their own
    // error codes.
    COD_RAISE(ERR_CMM_PKCS12_WRITE_FAILED, "failed to write pkcs12 file, %s", detail);
    return -1;
}

CodResult readFailed(const char* detail)
{
    COD_RAISE(ERR_CMM_PKCS12_READ_FAILED, "failed to read pkcs12, %s", detail);
    return -1;
}

CodResult notImplemented(const char* feature)
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", feature);
    return -1;
}

Pkcs12FileCtrl* ctrlOf(CodPointer bio)
{
    return static_cast<Pkcs12FileCtrl*>(oxiCryptoBioGetData(bio));
}

// The callbacks report failure by -1 alone: the coder gives the wallet's own error.
class QuietError {
public:
    // Takes a snapshot of the error state when constructed, so it must be declared before the call
    // whose error is to be dropped. Nothing is undone unless restore is called.
    QuietError() : code_(codGetErrorCode()), depth_(codGetErrorStackDepth()), pos_(codGetErrorPos()) {}
    void restore() const { codRestoreError(code_, depth_, pos_); }

private:
    CodError code_;
    CodUint32 depth_;
    CodTextPos pos_;
};

// A device handle, the channel on it and the 1 MiB buffer, released together.
class Channel {
public:
    Channel() = default;
    // Copying is barred because the channel is given the address of ctrl_, and a copy would also
    // close the handle and free the buffer a second time.
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel()
    {
        // The channel is freed before its method table, and the buffer last, since the callbacks
        // work on it while the channel exists. Each part is tested, so a Channel whose start
        // failed halfway is released too.
        closeFile();
        if (bio_ != nullptr) {
            oxiCryptoBioFree(bio_);
        }
        if (method_ != nullptr) {
            oxiCryptoBioMethFree(method_);
        }
        if (ctrl_.buf != nullptr) {
            // The buffer may have held the wallet's encoded bytes on the distributed file system;
            // explicit_bzero is used because a plain memset just before a free may be optimized
            // away.
            explicit_bzero(ctrl_.buf, OXI_PKCS12_BUF_SIZE);
            codSysFree(ctrl_.buf);
        }
    }
    Pkcs12FileCtrl& ctrl() { return ctrl_; }
    CodResult start(bool write)
    {
        // Needs ctrl_.type and an open ctrl_.handle beforehand, as both are read here. On failure
        // nothing is released at once; the destructor does that.
        CodPointer buf = nullptr;
        if (codSysAllocAligned(OXI_PKCS12_BUF_SIZE, &buf, 512) != 0) {
            return -1;
        }
        ctrl_.buf = static_cast<CodUint8*>(buf);
        // One direction is set and the other left null, so a channel either reads or writes.
        return oxiCryptoSetFd(&ctrl_, ctrl_.handle, write ? nullptr : gPkcs12ReadCallback[ctrl_.type],
                              write ? gPkcs12WriteCallback[ctrl_.type] : nullptr, &bio_, &method_);
    }
    CodPointer bio() const { return bio_; }
    void closeFile()
    {
        // Setting the handle to -1 makes a second call harmless, so callers can close early and
        // the destructor will not close the same number again, which by then may belong to another
        // file.
        if (ctrl_.handle != -1) {
            closeDevice(ctrl_.type, ctrl_.handle);
            ctrl_.handle = -1;
        }
    }

private:
    Pkcs12FileCtrl ctrl_ = {DEVICE_FS, COD_FALSE, -1, 0, nullptr};
    CodPointer bio_ = nullptr;
    CodPointer method_ = nullptr;
};

CodResult verifyMac(OxiPkcs12* p12, const CodChar* pass, CodUint32 passLen)
{
    // A null record is reported like a wrong password, so callers may pass on whatever they hold.
    // The library returns 1 for a match; other results count as failure.
    if (p12 == nullptr || P12(PKCS12_verify_mac, VerifyMacFn)(p12, pass, static_cast<int>(passLen)) != 1) {
        return readFailed("verify p12 password failed");
    }
    return 0;
}

// Sets the MAC and writes the wallet: a new file at path, or a replacement of it written beside
// it, synced and renamed over it, so that a failure never leaves a partly written wallet.
CodResult pkcs12FinishFile(OxiPkcs12* p12, const CodChar* pass, CodUint32 passLen, bool isCreate,
                           const CodChar* path)
{
    // The MAC is computed over the packed contents, so packing must be finished before this point.
    // With a null salt the library generates one, and with a null digest it uses its default.
    if (P12(PKCS12_set_mac, SetMacFn)(p12, pass, static_cast<int>(passLen), nullptr, 0, kIterations, nullptr) !=
        1) {
        return writeFailed("pkcs12 set mac failed");
    }
    DeviceType type = getDeviceType(path);
    // A local wallet is replaced where it really lies, and keeps the access its owner gave it:
    // the copy is renamed over it, so a link would be replaced instead of the wallet and the
    // copy's default mode would open the wallet wider than the owner had it.
    std::string dest(path);
    bool keepMode = false;
    struct stat old = {};
    if (!isCreate && type == DEVICE_FS) {
        if (char* real = realpath(path, nullptr); real != nullptr) {
            dest = real;
            free(real);
        }
        keepMode = stat(dest.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    }
    // The copy gets the resolved name plus a suffix, so it lies in the wallet's own directory and
    // the rename stays within one file system. A link /a/w that leads to /b/w.p12 gives
    // /b/w.p12.new.
    std::string target = isCreate ? dest : dest + ".new";
    Channel ch;
    ch.ctrl().type = type;
    if (!isCreate) {
        // A copy left by an earlier failure is no wallet.
        QuietError quiet;
        if (removeDevice(type, target.c_str()) != 0) {
            quiet.restore();
        }
    }
    // A failed creation returns before the cleanup further down, so a file that this call did not
    // make is not removed.
    if (createDevice(type, target.c_str(), 0, &ch.ctrl().handle) != 0) {
        ch.ctrl().handle = -1;
        return -1;
    }
    // The mode is set while the file is still empty, so the contents are not exposed under the
    // default mode. The mask drops the file type bits: 0100600 becomes 0600. The error is raised
    // before the handle is closed, because closing could change errno.
    if (keepMode && fchmod(ch.ctrl().handle, old.st_mode & 07777) != 0) {
        COD_RAISE(ERR_CMM_CREATE_FILE, "failed to create file %s, %s", target.c_str(), codSysErrDesc(errno));
        ch.closeFile();
        QuietError quiet;
        if (removeDevice(type, target.c_str()) != 0) {
            quiet.restore();
        }
        return -1;
    }
    bool written = false;
    // On the distributed file system the file is first extended to its full 1048576 bytes; a local
    // file grows as it is written. If either step fails, the encoder is not run and written stays
    // false.
    if ((type != DEVICE_QFS || extendDevice(type, ch.ctrl().handle, OXI_PKCS12_BUF_SIZE) == 0) && ch.start(true) == 0) {
        if (P12(i2d_PKCS12_bio, I2dBioFn)(ch.bio(), p12) == 1) {
            // The data must reach the device before the rename; otherwise a crash could leave the
            // wallet's name on a file whose contents were not yet stored.
            written = syncDevice(type, ch.ctrl().handle, COD_FALSE) == 0;
        } else {
            writeFailed("i2d_PKCS12_bio failed");
        }
    }
    // Closed before the rename or removal, so neither acts on a file still open here.
    ch.closeFile();
    if (written && !isCreate) {
        written = renameDevice(type, target.c_str(), dest.c_str()) == 0;
    }
    if (!written) {
        // Removes the unfinished file, and keeps the error of the step that failed as the one the
        // caller sees, even if the removal fails as well.
        QuietError quiet;
        if (removeDevice(type, target.c_str()) != 0) {
            quiet.restore();
        }
        return -1;
    }
    return 0;
}

// The secret bag of secret: a safe bag of type 154 holding a bag of type 154 whose value is an
// OCTET STRING.
CodResult makeSecretBag(void* bags, const CodUint8* secret, CodUint32 sLen)
{
    // Ownership moves step by step: octet is freed separately until ASN1_TYPE_set hands it to
    // value, and safebag belongs to this function until the push succeeds. After that the caller's
    // stack owns it, and freeing it here would release it twice.
    auto* safebag = static_cast<OxiP12Safebag*>(P12(PKCS12_SAFEBAG_new, NewFn)());
    if (safebag == nullptr) {
        return writeFailed("PKCS12_SAFEBAG_new failed");
    }
    auto freeSafebag = [&] { P12(PKCS12_SAFEBAG_free, FreeFn)(safebag); };
    auto* bag = static_cast<OxiP12Bag*>(P12(PKCS12_BAGS_new, NewFn)());
    if (bag == nullptr) {
        freeSafebag();
        return writeFailed("PKCS12_BAGS_new failed");
    }
    safebag->value = bag;
    bag->type = P12(OBJ_nid2obj, Nid2ObjFn)(kNidSecretBag);
    void* octet = P12(ASN1_OCTET_STRING_new, NewFn)();
    if (octet == nullptr) {
        freeSafebag();
        return writeFailed("ASN1_OCTET_STRING_new failed");
    }
    if (P12(ASN1_OCTET_STRING_set, OctetSetFn)(octet, secret, static_cast<int>(sLen)) != 1) {
        P12(ASN1_OCTET_STRING_free, FreeFn)(octet);
        freeSafebag();
        return writeFailed("ASN1_OCTET_STRING_set failed");
    }
    auto* value = static_cast<OxiAsn1Type*>(P12(ASN1_TYPE_new, NewFn)());
    if (value == nullptr) {
        P12(ASN1_OCTET_STRING_free, FreeFn)(octet);
        freeSafebag();
        return writeFailed("ASN1_TYPE_new failed");
    }
    P12(ASN1_TYPE_set, TypeSetFn)(value, kAsn1OctetString, octet);
    bag->value = value;
    safebag->type = P12(OBJ_nid2obj, Nid2ObjFn)(kNidSecretBag);
    // The push returns the new number of elements, so a first successful push gives 1 and 0 means
    // failure.
    if (P12(sk_PKCS12_SAFEBAG_push, SkPushFn)(bags, safebag) <= 0) {
        freeSafebag();
        return writeFailed("sk_PKCS12_SAFEBAG_push failed");
    }
    return 0;
}

// The one secret of the bags of an encrypted content info.
CodResult readSecretBag(void* bags, CodUint8* secret, CodUint32 sLen)
{
    // A null stack counts as -1 in the library, so it is refused together with an empty one.
    int count = P12(sk_PKCS12_SAFEBAG_num, SkNumFn)(bags);
    if (count <= 0) {
        return readFailed("no bags in PKCS7 encrypted data field");
    }
    if (count > 1) {
        return notImplemented("PKCS7 data num > 1");
    }
    auto* safebag = static_cast<OxiP12Safebag*>(P12(sk_PKCS12_SAFEBAG_value, SkValueFn)(bags, 0));
    int nid = P12(PKCS12_SAFEBAG_get_nid, SafebagGetNidFn)(safebag);
    char text[256];
    if (nid != kNidSecretBag) {
        snprintf(text, sizeof(text), "parse safebag type %u", static_cast<unsigned>(nid));
        return notImplemented(text);
    }
    OxiAsn1Type* value = safebag->value != nullptr ? safebag->value->value : nullptr;
    if (value == nullptr || value->type != kAsn1OctetString) {
        snprintf(text, sizeof(text), "invalid secret data type %u",
                 static_cast<unsigned>(value != nullptr ? value->type : 0));
        return readFailed(text);
    }
    auto* octet = static_cast<OxiAsn1String*>(value->value);
    // The length must match exactly; the secret is neither cut nor padded. A stored secret of 32
    // bytes read with sLen 48 is refused and the caller's buffer stays untouched.
    if (octet == nullptr || octet->length < 0 || static_cast<CodUint32>(octet->length) != sLen) {
        return readFailed("secret buffer not match");
    }
    memcpy(secret, octet->data, sLen);
    return 0;
}

}  // namespace

CodResult oxiLibPkcsGetSyms(CodPointer handle, CodUint32 cryptoVersion)
{
    // Cleared first so that no pointer from a previously loaded library survives when this one is
    // too old or lacks a name.
    gPkcsCbSet = PkcsCallBackSet{};
    gPkcsCbSet.cryptoVersion = cryptoVersion;
    if (oxiCryptoIsV111(cryptoVersion)) {
        return oxiResolveSyms(handle, &gPkcsCbSet, kPkcsRows);
    }
    // The calls are the same in the 3.x series; a library without them only has no wallet.
    if (cryptoVersion >= kVersion300) {
        QuietError quiet;
        // A partly filled table is cleared again, so that a non-null i2d_PKCS12_bio means the
        // whole 3.x set was bound. The version is put back, and 0 is returned so that the library
        // can still serve other uses.
        if (oxiResolveSyms(handle, &gPkcsCbSet, kPkcsRows) != 0) {
            gPkcsCbSet = PkcsCallBackSet{};
            gPkcsCbSet.cryptoVersion = cryptoVersion;
            quiet.restore();
        }
    }
    return 0;
}

CodInt32 pkcs12ReadFsCallBack(CodPointer bio, CodChar* buf, CodInt32 size)
{
    Pkcs12FileCtrl* ctrl = ctrlOf(bio);
    QuietError quiet;
    if (size < 0 || readDevice(ctrl->type, ctrl->handle, ctrl->currOffset, buf, static_cast<CodUint32>(size)) != 0) {
        quiet.restore();
        return -1;
    }
    // The offset moves only after a successful read, and is what makes successive calls continue
    // through the file, since each device read names its position.
    ctrl->currOffset += static_cast<CodUint32>(size);
    return size;
}

CodInt32 pkcs12WriteFsCallBack(CodPointer bio, const CodChar* buf, CodInt32 size)
{
    Pkcs12FileCtrl* ctrl = ctrlOf(bio);
    QuietError quiet;
    if (size < 0 ||
        writeDevice(ctrl->type, ctrl->handle, ctrl->currOffset, buf, static_cast<CodUint32>(size)) != 0) {
        quiet.restore();
        return -1;
    }
    ctrl->currOffset += static_cast<CodUint32>(size);
    return size;
}

CodInt32 pkcs12ReadQfsCallBack(CodPointer bio, CodChar* buf, CodInt32 size)
{
    Pkcs12FileCtrl* ctrl = ctrlOf(bio);
    // The sum is taken in 64 bits so that it cannot wrap. At offset 1048570 a read of 6 bytes just
    // fits, and one of 8 is refused.
    if (size < 0 || static_cast<CodUint64>(ctrl->currOffset) + static_cast<CodUint64>(size) > OXI_PKCS12_BUF_SIZE) {
        return -1;
    }
    // The first call brings the whole file into the buffer, and later calls are served from
    // memory. The decoder asks for small pieces, which then cost no further device reads.
    if (!ctrl->isCached) {
        QuietError quiet;
        CodUint64 fileSize = 0;
        if (getDeviceSize(ctrl->type, ctrl->handle, &fileSize) != 0) {
            quiet.restore();
            return -1;
        }
        if (fileSize > OXI_PKCS12_BUF_SIZE) {
            COD_LOG(COD_LOG_LEVEL_DEBUG, 0, "[PKCS] file size %li overflow, max buffer size is %lu",
                    static_cast<long>(fileSize), static_cast<unsigned long>(OXI_PKCS12_BUF_SIZE));
            return -1;
        }
        // Zeroed first, so that a read beyond the end of a shorter file yields zeros instead of
        // leftover memory.
        memset(ctrl->buf, 0, OXI_PKCS12_BUF_SIZE);
        CodUint32 got = 0;
        if (readDeviceWithSize(ctrl->type, ctrl->handle, 0, reinterpret_cast<CodChar*>(ctrl->buf),
                               static_cast<CodUint32>(fileSize), &got) != 0) {
            quiet.restore();
            return -1;
        }
        COD_LOG(COD_LOG_LEVEL_DEBUG, 0, "[PKCS] read %li bytes for wallet file from QFS", static_cast<long>(got));
        ctrl->isCached = COD_TRUE;
    }
    memcpy(buf, ctrl->buf + ctrl->currOffset, static_cast<size_t>(size));
    ctrl->currOffset += static_cast<CodUint32>(size);
    return size;
}

CodInt32 pkcs12WriteQfsCallBack(CodPointer bio, const CodChar* buf, CodInt32 size)
{
    Pkcs12FileCtrl* ctrl = ctrlOf(bio);
    if (size < 0 || static_cast<CodUint32>(size) > OXI_PKCS12_BUF_SIZE) {
        return -1;
    }
    // Each call writes a full block of OXI_PKCS12_BUF_SIZE, so the encoding has to arrive in one
    // call, which holds because the library encodes into memory first. An encoding of 3000 bytes
    // is followed by 1045576 zeros. The decoder ignores them, as the length in the outer header
    // tells it where to stop.
    memcpy(ctrl->buf, buf, static_cast<size_t>(size));
    memset(ctrl->buf + size, 0, OXI_PKCS12_BUF_SIZE - static_cast<CodUint32>(size));
    QuietError quiet;
    if (writeDevice(ctrl->type, ctrl->handle, ctrl->currOffset, reinterpret_cast<const CodChar*>(ctrl->buf),
                    OXI_PKCS12_BUF_SIZE) != 0) {
        quiet.restore();
        return -1;
    }
    ctrl->currOffset += OXI_PKCS12_BUF_SIZE;
    // Reports the bytes taken from the encoder, not the padded block; a larger number than was
    // offered would break the library's count.
    return size;
}

CodResult pkcs12GetEncrAlgNid(EncrAlgo algo, CodInt32* nid)
{
    if (algo != ENCRYPT_ALGO_AES_256) {
        return -1;
    }
    *nid = kNidAes256Cbc;
    return 0;
}

CodResult oxiP12CreateNewFile(const CodChar* pass, CodUint32 passLen, const CodChar* filePath)
{
    if (!walletReady("create pkcs12 file")) {
        return -1;
    }
    OxiPkcs12* p12 = P12(PKCS12_init, P12InitFn)(kNidData);
    if (p12 == nullptr) {
        return writeFailed("pkcs12 init failed");
    }
    // No safe contents, written as an empty sequence of them so that every PKCS#12 reader takes
    // the file; a bare empty content reads as empty too.
    void* none = P12(sk_PKCS12_SAFEBAG_new_null, NewFn)();
    // The stack is empty, so its element type does not matter to the packing call. Packing encodes
    // it into p12 and does not keep it, so it is freed here on success and failure alike.
    bool packed = none != nullptr && P12(PKCS12_pack_authsafes, PackAuthsafesFn)(p12, none) == 1;
    if (none != nullptr) {
        P12(sk_PKCS12_SAFEBAG_free, FreeFn)(none);
    }
    if (!packed) {
        P12(PKCS12_free, P12FreeFn)(p12);
        return writeFailed("pkcs12 init failed");
    }
    CodResult rc = pkcs12FinishFile(p12, pass, passLen, true, filePath);
    P12(PKCS12_free, P12FreeFn)(p12);
    return rc;
}

CodResult oxiP12LoadPkcs12(const CodChar* pass, CodUint32 passLen, const CodChar* path, OxiPkcs12** p12)
{
    if (!walletReady("load pkcs12 file")) {
        return -1;
    }
    Channel ch;
    ch.ctrl().type = getDeviceType(path);
    if (openDevice(ch.ctrl().type, path, IOM_READONLY, &ch.ctrl().handle) != 0) {
        // Marks the handle as not open whatever the failed call left there, so the destructor does
        // not try to close it.
        ch.ctrl().handle = -1;
        return -1;
    }
    if (ch.start(false) != 0) {
        return -1;
    }
    OxiPkcs12* loaded = P12(d2i_PKCS12_bio, D2iBioFn)(ch.bio(), nullptr);
    // The record is fully in memory after decoding, so the file is not held open during the slower
    // password check.
    ch.closeFile();
    if (loaded == nullptr) {
        return readFailed("d2i_PKCS12_fp failed");
    }
    // The caller's pointer is set only after this check, so a wrong password leaves *p12 unchanged
    // and the decoded record is freed here.
    if (verifyMac(loaded, pass, passLen) != 0) {
        P12(PKCS12_free, P12FreeFn)(loaded);
        return -1;
    }
    *p12 = loaded;
    return 0;
}

CodResult oxiP12VerifyMac(OxiPkcs12* p12, const CodChar* pass, CodUint32 passLen)
{
    if (!walletReady("verify pkcs12 password")) {
        return -1;
    }
    return verifyMac(p12, pass, passLen);
}

CodResult oxiP12SaveSecret(const CodChar* pass, CodUint32 passLen, const CodChar* path, const CodUint8* secret,
                           CodUint32 sLen, EncrAlgo algo, OxiPkcs12** p12)
{
    if (!walletReady("save pkcs12 file")) {
        return -1;
    }
    // Checked against the record in memory before anything is built, so a wrong password cannot
    // replace the wallet. The same password then protects the new contents.
    if (verifyMac(*p12, pass, passLen) != 0) {
        return -1;
    }
    OxiPkcs12* fresh = P12(PKCS12_init, P12InitFn)(kNidData);
    if (fresh == nullptr) {
        return writeFailed("pkcs12 init failed");
    }
    void* bags = P12(sk_PKCS12_SAFEBAG_new_null, NewFn)();
    void* safes = nullptr;
    CodInt32 nid = 0;
    CodResult rc = 0;
    // The contents take the password as a C string, the MAC as passLen bytes: both must read the
    // same bytes, or the secret is enciphered under a password nobody holds and is lost. A
    // password with a NUL of its own cannot be given to the contents at all.
    std::string passText = passLen != 0 ? std::string(pass, passLen) : std::string();
    // With the five bytes "ab", NUL, "cd", the MAC would cover all five while the contents would
    // be enciphered under "ab"; such a password is refused before PKCS12_add_safe is called.
    bool passFits = passText.find('\0') == std::string::npos;
    if (bags == nullptr) {
        rc = writeFailed("sk_PKCS12_SAFEBAG_new_null failed");
    } else if (makeSecretBag(bags, secret, sLen) != 0) {
        rc = -1;
    } else if (pkcs12GetEncrAlgNid(algo, &nid) != 0) {
        rc = notImplemented("pkcs12 encrypt secret without AES_256");
    } else if (!passFits || P12(PKCS12_add_safe, AddSafeFn)(&safes, bags, nid, kIterations, passText.c_str()) != 1 ||
               P12(PKCS12_pack_authsafes, PackAuthsafesFn)(fresh, safes) != 1) {
        rc = writeFailed("PKCS12_add_safe failed");
    } else {
        rc = pkcs12FinishFile(fresh, pass, passLen, false, path);
    }
    // Wipes the local copy of the password on every outcome, as the branches above set rc instead
    // of returning.
    explicit_bzero(passText.data(), passText.size());
    if (bags != nullptr) {
        // The library encoded the bags into safes, and safes into fresh, without keeping either,
        // so both stacks are freed with their elements whether or not the save succeeded.
        P12(sk_PKCS12_SAFEBAG_pop_free, SkPopFreeFn)(bags, P12(PKCS12_SAFEBAG_free, FreeFn));
    }
    if (safes != nullptr) {
        P12(sk_PKCS7_pop_free, SkPopFreeFn)(safes, P12(PKCS7_free, FreeFn));
    }
    if (rc != 0) {
        P12(PKCS12_free, P12FreeFn)(fresh);
        return -1;
    }
    // The old record is given up only once the file has been replaced, so after a failure the
    // caller still holds one that matches the file.
    P12(PKCS12_free, P12FreeFn)(*p12);
    *p12 = fresh;
    return 0;
}

CodResult oxiP12LoadSecret(OxiPkcs12* p12, const CodChar* pass, CodUint32 passLen, CodUint8* secret, CodUint32 sLen,
                           CodUint32* loadCnt)
{
    if (!walletReady("load pkcs12 file secret")) {
        return -1;
    }
    if (verifyMac(p12, pass, passLen) != 0) {
        return -1;
    }
    void* safes = P12(PKCS12_unpack_authsafes, UnpackAuthsafesFn)(p12);
    // A null list counts as no contents, which together with an empty list is reported as an empty
    // wallet: success, *loadCnt 0, secret untouched.
    int count = safes != nullptr ? P12(sk_PKCS7_num, SkNumFn)(safes) : 0;
    auto freeSafes = [&] {
        if (safes != nullptr) {
            P12(sk_PKCS7_pop_free, SkPopFreeFn)(safes, P12(PKCS7_free, FreeFn));
        }
    };
    if (count <= 0) {
        freeSafes();
        *loadCnt = 0;
        return 0;
    }
    if (count > 1) {
        freeSafes();
        return notImplemented("PKCS7 data num > 1 or < 0");
    }
    auto* p7 = static_cast<OxiPkcs7*>(P12(sk_PKCS7_value, SkValueFn)(safes, 0));
    int nid = P12(OBJ_obj2nid, Obj2NidFn)(p7->type);
    CodResult rc;
    if (nid == kNidEncryptedData) {
        // Deciphers the contents with the password given by length. The returned stack is separate
        // from safes and belongs to this function, so it is freed once the secret has been copied
        // out.
        void* bags = P12(PKCS12_unpack_p7encdata, UnpackP7EncdataFn)(p7, pass, static_cast<int>(passLen));
        if (bags == nullptr) {
            rc = readFailed("empty secret bag");
        } else {
            rc = readSecretBag(bags, secret, sLen);
            P12(sk_PKCS12_SAFEBAG_pop_free, SkPopFreeFn)(bags, P12(PKCS12_SAFEBAG_free, FreeFn));
        }
    } else if (nid == kNidData) {
        rc = notImplemented("parse PKCS7 plain Data");
    } else {
        char text[256];
        snprintf(text, sizeof(text), "parse bag type %u", static_cast<unsigned>(nid));
        rc = notImplemented(text);
    }
    freeSafes();
    if (rc != 0) {
        return -1;
    }
    (*loadCnt)++;
    return 0;
}

void oxiP12FreePkcs12(OxiPkcs12* p12)
{
    // Tests the slot directly instead of calling walletReady, so freeing raises no error when no
    // library is bound.
    if (p12 != nullptr && gPkcsCbSet.PKCS12_free != nullptr) {
        P12(PKCS12_free, P12FreeFn)(p12);
    }
}
