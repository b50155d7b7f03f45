/*
 * oxi_digest_file.cpp
 *    The password file: head check, lookup by user name, login, digest read and in-place update.
 */
#include "security/oxi_digest_file.h"

#include <string.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "io/oxi_device.h"
#include "security/oxi_auth.h"
#include "security/oxi_engine.h"
#include "utils/oxi_crc32.h"
#include "utils/oxi_safec.h"

// Finds users in a password file of fixed-size blocks, checks their logins and rewrites their
// items in place. The operations on a user go through withFile, which takes the manager's busy
// flag, opens the file, has its mode and head checked, runs the work and closes again. The work
// calls lookup, which scans through the manager's one shared buffer, copies out the matching item
// with its offset and wipes the buffer. digFileInit must have succeeded before any of this.
// digFileOpen, digFileClose and digFileDestroy do not take the busy flag, so their caller has to
// keep other operations away.
static_assert(sizeof(DigestFileHead) == DIGEST_FILE_BLOCK_SIZE, "the head is one block");
static_assert(sizeof(DigestItem) == DIGEST_FILE_BLOCK_SIZE, "an item is one block");
// Items are read and written as raw memory, so a field that moved would misread every existing
// file.
static_assert(offsetof(DigestItem, digest) == 72 && offsetof(DigestItem, resource) == 328 &&
                  offsetof(DigestItem, ctime) == 336 && offsetof(DigestItem, lcount) == 368 &&
                  offsetof(DigestItem, status) == 372 && offsetof(DigestItem, failedLoginAttemps) == 376 &&
                  offsetof(DigestItem, failedLoginInterval) == 416,
              "item fields stand where the file puts them");
// 1048576 / 512 is exactly 2048, so no item straddles two reads and scan can match each one inside
// the buffer.
static_assert(DIGEST_FILE_BUF_SIZE % DIGEST_FILE_BLOCK_SIZE == 0, "the scan buffer holds whole items");

namespace {

// Holds a whole item, digest included, so whoever fills one has to call forget before it goes out
// of scope.
struct Found {
    DigestItem item;
    // Counted from the start of the file with the head included, so an update can write straight
    // to it; item 0 has offset 512.
    CodInt64 offset;
};

// A missing file, a refused mode and a bad head share this one error.
CodResult raiseFileInvalid()
{
    COD_RAISE(ERR_OXK_DIGEST_FILE_INVALID, "password file missing or disabled");
    return -1;
}

CodResult raiseUserNotFound(const CodText* user)
{
    COD_RAISE(ERR_OXK_USER_NOT_FOUND, "user '%s' does not exist", codErrT2S(user));
    return -1;
}

// An item as it stands in the scan buffer: valid and named user, whole name, case-sensitive.
bool nameMatches(const CodChar* item, const CodText* user)
{
    const CodChar* name = item + offsetof(DigestItem, name);
    // The length test has to come before the comparison: it keeps both memcmp and name[user->len]
    // inside the field. The final NUL test rejects prefixes: "bob" equals the first three bytes of
    // "bobby", but name[3] is 'b'.
    return item[offsetof(DigestItem, userValid)] != 0 && user->len < DIGEST_USER_NAME_SIZE &&
           memcmp(name, user->str, user->len) == 0 && name[user->len] == '\0';
}

CodResult scan(DigestManager* manager, const CodText* user, Found* found, CodInt64 total)
{
    // With hwm 2999 there are 3000 items, or 1536000 bytes, read as one piece of 1048576 and one
    // of 487424.
    for (CodInt64 done = 0; done < total;) {
        CodUint32 piece = static_cast<CodUint32>(total - done < DIGEST_FILE_BUF_SIZE ? total - done
                                                                                      : DIGEST_FILE_BUF_SIZE);
        if (readDevice(static_cast<DeviceType>(manager->devType), manager->fd, DIGEST_FILE_BLOCK_SIZE + done,
                       manager->buf, piece) != 0) {
            return -1;
        }
        // Items are matched where they stand: no stray copy of anyone's digest is made.
        for (CodUint32 at = 0; at < piece; at += DIGEST_FILE_BLOCK_SIZE) {
            if (nameMatches(manager->buf + at, user)) {
                memcpy(&found->item, manager->buf + at, sizeof(found->item));
                // The first item of the second piece has done 1048576 and at 0, which gives
                // 1049088, the place of item 2048.
                found->offset = DIGEST_FILE_BLOCK_SIZE + done + at;
                return 0;
            }
        }
        done += piece;
    }
    return raiseUserNotFound(user);
}

// The first valid item named user, and its byte offset; 2010 when there is none.
CodResult lookup(DigestManager* manager, const CodText* user, Found* found)
{
    // hwm is the number of the last item, not a count, so 0 still means one item of 512 bytes. The
    // largest value, 65535, gives 32 MiB.
    CodInt64 total = (static_cast<CodInt64>(manager->head.hwm) + 1) * DIGEST_FILE_BLOCK_SIZE;
    // The result is held back so that the wipe below runs on a match, a miss and a read error
    // alike. No piece is longer than the first, so wiping the first one's length covers whatever
    // was read.
    CodResult r = scan(manager, user, found, total);
    // The buffer held every user's digest (in plain mode, every password): none stays between
    // operations.
    explicit_bzero(manager->buf, static_cast<size_t>(total < DIGEST_FILE_BUF_SIZE ? total : DIGEST_FILE_BUF_SIZE));
    return r;
}

void forget(Found* found)
{
    // A plain memset on an object about to go out of scope may be optimised away; explicit_bzero
    // may not.
    explicit_bzero(found, sizeof(*found));
}

// Busy flag under the spin lock: one operation at a time uses the handle, head and buffer.
void acquire(DigestManager* manager)
{
    // The spin lock is held only to test and set the flag, never during file work. The flag is not
    // recursive: work that started another operation on the same manager would wait here forever.
    for (;;) {
        spinLock(&manager->lock, SPINLOCK_USER);
        if (!__atomic_load_n(&manager->locking, __ATOMIC_ACQUIRE)) {
            break;
        }
        spinUnlock(&manager->lock);
        spinSleep(SPINLOCK_USER);
    }
    __atomic_store_n(&manager->locking, COD_TRUE, __ATOMIC_RELAXED);
    spinUnlock(&manager->lock);
}

void release(DigestManager* manager)
{
    // Only the holder clears the flag, so the spin lock is not needed. The release order makes the
    // holder's changes to the manager visible to the next acquire.
    __atomic_store_n(&manager->locking, COD_FALSE, __ATOMIC_RELEASE);
}

CodResult openFile(DigestManager* manager, DeviceIOMode mode)
{
    if (openDevice(static_cast<DeviceType>(manager->devType), manager->name, mode, &manager->fd) != 0) {
        // Marks the manager as closed, so that a later close or destroy does not act on a handle
        // that was never opened.
        manager->fd = -1;
        return raiseFileInvalid();
    }
    struct stat st;
    // The mode is taken from the open descriptor rather than the path, so it belongs to the very
    // file that is read. Mode 0600 passes, while 0640 is refused for its group read bit.
    bool ok = fstat(manager->fd, &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) == 0 &&
              readDevice(static_cast<DeviceType>(manager->devType), manager->fd, 0,
                         reinterpret_cast<CodChar*>(&manager->head), sizeof(manager->head)) == 0;
    if (ok && manager->head.checkSum != DIGEST_FILE_NO_CHECKSUM) {
        const CodUint8* bytes = reinterpret_cast<const CodUint8*>(&manager->head);
        // The sum cannot cover itself, so it starts after its own 4 bytes and runs over the
        // remaining 508.
        ok = manager->head.checkSum == codCrc32(bytes + 4, sizeof(manager->head) - 4);
    }
    if (!ok) {
        digFileClose(manager);
        return raiseFileInvalid();
    }
    return 0;
}

/*
 * Opens, runs work, closes and frees the manager for the next operation. Only an update opens
 * the file for writing: a file its owner keeps read-only still serves lookups and logins.
 */
template <typename Work>
CodResult withFile(DigestManager* manager, DeviceIOMode mode, Work work)
{
    acquire(manager);
    if (openFile(manager, mode) != 0) {
        release(manager);
        return -1;
    }
    CodResult r = work();
    // The close has to precede the release: the next operation uses the same handle and head
    // fields.
    digFileClose(manager);
    release(manager);
    return r;
}

// Serves logins when no engine is loaded. If get refuses the item, verify is not run, so the
// unfilled buffer is not read as a password.
bool checkPlain(const DigestItem* item, const CodText* presented)
{
    CodChar stored[DIGEST_TEXT_SIZE];
    // getPlain refuses a stored digest, which must never pass as a password.
    bool valid = gAuthDigest[ENCRY_VERSION_PLAIN].get(item->digest, stored, nullptr) &&
                 gAuthDigest[ENCRY_VERSION_PLAIN].verify(presented, stored, nullptr);
    explicit_bzero(stored, sizeof(stored));
    return valid;
}

}  // namespace

CodResult digFileInit(const CodChar* path, DigestManager* manager)
{
    // The fields are set before the first step that can fail, so digFileDestroy finds a closed
    // handle and a null buffer even after a failed start.
    manager->devType = DEVICE_FS;
    manager->locking = COD_FALSE;
    manager->lock = 0;
    manager->fd = -1;
    manager->buf = nullptr;
    memset(&manager->head, 0, sizeof(manager->head));
    if (codStrCopy(path, manager->name, DIGEST_FILE_NAME_SIZE) != 0) {
        return -1;
    }
    manager->buf = static_cast<CodChar*>(calloc(1, DIGEST_FILE_BUF_SIZE));
    if (manager->buf == nullptr) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(DIGEST_FILE_BUF_SIZE),
                  path);
        return -1;
    }
    return 0;
}

void digFileDestroy(DigestManager* manager)
{
    if (manager->fd != -1) {
        closeDevice(static_cast<DeviceType>(manager->devType), manager->fd);
        manager->fd = -1;
    }
    free(manager->buf);
    manager->buf = nullptr;
}

// The handle lands in the manager's own field, and an operation run before digFileClose would
// replace it.
CodResult digFileOpen(DigestManager* manager)
{
    return openFile(manager, IOM_SYNC);
}

void digFileClose(DigestManager* manager)
{
    // The test makes a second close harmless.
    if (manager->fd != -1) {
        closeDevice(static_cast<DeviceType>(manager->devType), manager->fd);
    }
    manager->fd = -1;
    memset(&manager->head, 0, sizeof(manager->head));
}

CodResult digFileLogin(DigestManager* manager, const CodText* user, const CodText* presented, CodUint8 version)
{
    return withFile(manager, IOM_READONLY, [&]() -> CodResult {
        Found found;
        if (lookup(manager, user, &found) != 0) {
            // Unknown user and wrong password must read the same to the caller.
            if (codGetErrorCode() == ERR_OXK_USER_NOT_FOUND) {
                codCleanCurError();
            }
            COD_RAISE(ERR_OXK_USER_LOGIN_DENIED, "invalid username/password, login denied");
            return -1;
        }
        // The stored text is taken as a digest when an engine is loaded and as the password itself
        // otherwise.
        bool valid = oxiEngineIsLoaded()
                         ? authVerifyDigest(found.item.digest, presented, version)
                         : checkPlain(&found.item, presented);
        forget(&found);
        if (!valid) {
            COD_RAISE(ERR_OXK_USER_LOGIN_DENIED, "invalid username/password, login denied");
            return -1;
        }
        return 0;
    });
}

CodResult digFileGetUserDigest(DigestManager* manager, const CodText* user, CodChar* out)
{
    return withFile(manager, IOM_READONLY, [&]() -> CodResult {
        Found found;
        if (lookup(manager, user, &found) != 0) {
            return codGetErrorCode() == ERR_OXK_USER_NOT_FOUND ? raiseUserNotFound(user) : -1;
        }
        // A digest text that fills all 256 bytes would have no terminator, so the last byte is
        // given up and out always holds a string.
        found.item.digest[DIGEST_TEXT_SIZE - 1] = '\0';
        memcpy(out, found.item.digest, DIGEST_TEXT_SIZE);
        forget(&found);
        return 0;
    });
}

// The copy includes the digest, so the caller has to wipe it. Unlike digFileGetUserDigest, it
// passes the digest field on exactly as stored.
CodResult digFileGetItemByName(DigestManager* manager, const CodText* user, DigestItem* item)
{
    return withFile(manager, IOM_READONLY, [&]() -> CodResult {
        Found found;
        if (lookup(manager, user, &found) != 0) {
            return -1;
        }
        *item = found.item;
        forget(&found);
        return 0;
    });
}

CodResult digFileUpdateUserItem(DigestManager* manager, const DigestItem* item)
{
    // A name without a NUL gets length 68, which nameMatches refuses, so the update ends as an
    // unknown user.
    CodText user = {const_cast<CodChar*>(item->name),
                    static_cast<CodUint32>(strnlen(item->name, DIGEST_USER_NAME_SIZE)), 0};
    return withFile(manager, IOM_SYNC, [&]() -> CodResult {
        Found found;
        if (lookup(manager, &user, &found) != 0) {
            return -1;
        }
        // Only the place is needed from the old item, so its digest is wiped before the write.
        CodInt64 offset = found.offset;
        forget(&found);
        // All 512 bytes are replaced, reserved ones included, so the item should start from one
        // read with digFileGetItemByName. The name is the search key and cannot be changed this
        // way. The head's checksum covers only the head and stays valid.
        return writeDevice(static_cast<DeviceType>(manager->devType), manager->fd, offset,
                           reinterpret_cast<const CodChar*>(item), sizeof(*item));
    });
}
