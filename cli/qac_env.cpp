/*
 * qac_env.cpp
 *    Environments: the process default environment and its one-time initialisation, the client
 *    settings file, environment attributes, the memory of the handles under an environment, and
 *    the argument checks of the entry points.
 */
#include "qac_env_internal.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "algorithm/oxi_algorithm.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "memory/oxi_allocator.h"
#include "oxi_inc.h"
#include "qac_lob_internal.h"
#include "param/oxi_inifile.h"
#include "security/oxi_engine.h"
#include "security/oxi_ukey.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_date_fmt.h"

// Holds the process default environment and builds caller environments from it. The first
// allocation fills gClientEnv once, from process variables and the settings file, and counts a
// user of the encryption engine. It then copies the default into a new record and gives that
// record its own heartbeat list and thread manager. Attribute setters change only the record they
// are handed, so the default stays a template. gClientEnv also carries the counts of environments
// and engine users, both changed under its spin lock, and the last user out closes the shared
// library. Freeing an environment takes its parts down first and the record after them.
QacEnv gClientEnv;
// The USB-key library's close comes with the key devices; until then there is nothing to close.
QacEngineOps gQacEngineOps = {oxiEncryptEngineInit, oxiEncryptEngineClose, oxiGetEngineTypeByName, oxiLibUKeyClose};

/* ---- argument checks ---- */

CodResult checkHandleNotNull(const void* pointer)
{
    if (pointer == nullptr) {
        COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        return -1;
    }
    return 0;
}

// Gives the same test and error as checkHandleNotNull; the separate name marks arguments that are
// values rather than handles.
CodResult checkValueNotNull(const void* pointer)
{
    return checkHandleNotNull(pointer);
}

// Lengths count bytes and must be at least 1, so the attribute code behind this check can read or
// write one byte and cast the length to an unsigned type without wrapping.
CodResult checkAttrSetBufValid(CodInt32 len)
{
    if (len <= 0) {
        COD_RAISE(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of %s is illegal", "bufLen");
        return -1;
    }
    return 0;
}

// The pointer is tested first, so a null buffer with a bad length reports the null pointer, not
// the length.
CodResult checkAttrGetBufValid(const void* buf, CodInt32 len)
{
    if (checkValueNotNull(buf) != 0) {
        return -1;
    }
    return checkAttrSetBufValid(len);
}

// Reads the handle's first bytes as a QacHandleType, so a record passed here must begin with its
// type field. The null test has to come first because the type is read through the pointer. The
// expected text only fills the error message.
CodResult checkHandleOfType(const void* handle, QacHandleType type, const CodChar* expected)
{
    if (checkHandleNotNull(handle) != 0) {
        return -1;
    }
    if (*static_cast<const QacHandleType*>(handle) != type) {
        COD_RAISE(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected %s", expected);
        return -1;
    }
    return 0;
}

// Always returns -1, so a caller can raise the error and leave in one return statement.
QacResult qacBufferTooSmall(const CodChar* what)
{
    COD_RAISE(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of %s is too small", what);
    return -1;
}

/* ---- memory ---- */

QacResult qacAlloc(QacEnv* env, CodUint32 size, QacPointer* out)
{
    // A failing callback gives -1 with no error raised here, while codSysAlloc records its own.
    // Callers that need an error in both cases go through qacAllocFor.
    if (env->memCallbacks.malocFp != nullptr) {
        *out = env->memCallbacks.malocFp(env->memCallbacks.ctxp, size);
        return *out == nullptr ? -1 : 0;
    }
    return codSysAlloc(size, out);
}

void qacFree(QacEnv* env, QacPointer ptr)
{
    qacFreeCb(&env->memCallbacks, ptr);
}

// On success *ptr may have moved, so other copies of the old address must not be used afterwards.
// The callback gets only the new size, while the system path also needs the old one.
QacResult qacExtend(QacEnv* env, QacPointer* ptr, CodUint32 oldSize, CodUint32 newSize)
{
    if (env->memCallbacks.ralocFp != nullptr) {
        QacPointer grown = env->memCallbacks.ralocFp(env->memCallbacks.ctxp, *ptr, newSize);
        if (grown == nullptr) {
            return -1;  // the old block stays the caller's
        }
        *ptr = grown;
        return 0;
    }
    return codSysExtend(ptr, oldSize, newSize, COD_TRUE);
}

// Has the list allocator's signature: owner is a QacEnvMemCbs, not an environment. A null owner or
// an empty callback set falls back to the system allocator. qacFreeCb chooses the same way, so a
// block must be freed with the same set that allocated it.
CodResult qacAllocCb(CodPointer owner, CodUint32 size, CodPointer* out)
{
    const QacEnvMemCbs* cbs = static_cast<const QacEnvMemCbs*>(owner);
    if (cbs != nullptr && cbs->malocFp != nullptr) {
        *out = cbs->malocFp(cbs->ctxp, size);
        return *out == nullptr ? -1 : 0;
    }
    return codSysAlloc(size, out);
}

void qacFreeCb(CodPointer owner, CodPointer ptr)
{
    const QacEnvMemCbs* cbs = static_cast<const QacEnvMemCbs*>(owner);
    if (ptr == nullptr) {
        return;
    }
    if (cbs != nullptr && cbs->mfreeFp != nullptr) {
        cbs->mfreeFp(cbs->ctxp, ptr);
    } else {
        codSysFree(ptr);
    }
}

QacResult qacAllocFor(QacEnv* env, CodUint32 size, const CodChar* what, QacPointer* out)
{
    // Wraps qacAlloc so that either allocator ends in the same error, naming the size and the
    // purpose. With callbacks nothing was recorded by the allocator, so clearing there would drop
    // an earlier error that belongs to the caller.
    if (qacAlloc(env, size, out) == 0) {
        return 0;
    }
    // Only the system allocator records an error of its own; what the caller had stays beneath.
    if (env->memCallbacks.malocFp == nullptr) {
        codCleanCurError();
    }
    COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), what);
    return -1;
}

/* ---- the client settings file ---- */

namespace {

// A setter returns nothing: a value it cannot use leaves the setting as it was and does not stop
// the rest of the file from loading. Setters write gClientEnv without locking, because
// qacInitDefaultEnv already holds the lock while the file is read.
typedef void (*QacSetEnvValue)(const CodText* value);

typedef struct StQacEnvItem {
    CodText name;
    QacSetEnvValue setValue;
} QacEnvItem;

// The charset is stored twice, in the environment and as 16 bits in its varEnv. Every change goes
// through here so that the two agree.
void setEnvCharset(QacEnv* env, CodUint32 charset)
{
    env->charset = charset;
    env->varEnv.charset = static_cast<CodUint16>(charset);
}

// UTF16 is not accepted as a client charset, so a file asking for it gets UTF8 instead.
void qacSetCharset(const CodText* value)
{
    CodUint32 id = codGetCharsetId(value);
    setEnvCharset(&gClientEnv, id == UTF16 ? static_cast<CodUint32>(UTF8) : id);
}

// The value is a counted text, while the lookup takes a C string, so it is copied and terminated.
// At most 63 bytes are kept: a 70-byte name is looked up by its first 63. Only a positive type
// replaces the engine already chosen; otherwise the default set in qacLoadEnv stays.
void qacSetEncryptLib(const CodText* value)
{
    constexpr CodUint32 kNameMax = 63;
    CodChar name[kNameMax + 1];
    CodUint32 len = value->len < kNameMax ? value->len : kNameMax;
    memcpy(name, value->str, len);
    name[len] = '\0';
    if (gQacEngineOps.oxiGetEngineTypeByName == nullptr) {
        return;
    }
    CodInt32 type = gQacEngineOps.oxiGetEngineTypeByName(name);
    if (type > 0) {
        gClientEnv.encryptEngine = static_cast<CodUint8>(type);
    }
}

void qacSetOptimizedResultsets(const CodText*) {}

// A rejected path leaves the data path unchanged, and its error is cleared so that one bad line
// does not surface as a failure of the load.
void qacSetDataPath(const CodText* value)
{
    if (qacDoSetDataPath(&gClientEnv, value->str, static_cast<CodInt32>(value->len)) != 0) {
        codCleanCurError();
    }
}

#define QAC_ENV_ITEM(name, setter) {{const_cast<CodChar*>(name), sizeof(name) - 1, 0}, setter}

// Sorted by name: searched by bisection.
const QacEnvItem gEnvItems[] = {
    QAC_ENV_ITEM("CHARACTER_SET", qacSetCharset),
    QAC_ENV_ITEM("ENCRYPT_LIB", qacSetEncryptLib),
    QAC_ENV_ITEM("OPTIMIZED_RESULTSETS", qacSetOptimizedResultsets),
    QAC_ENV_ITEM("ZORDB_DATA", qacSetDataPath),
};
// The item count in gQacEnvItemSet is written by hand and bounds the search. A new setting must
// raise both numbers and keep the names in order.
static_assert(sizeof(gEnvItems) / sizeof(gEnvItems[0]) == 4, "four client settings");

const CodBsMemberSet gQacEnvItemSet = {nullptr, nullptr, 4};

// Ignores case, so a file may write character_set for CHARACTER_SET. The index goes straight into
// gEnvItems; the set argument is not needed.
CodInt32 qacEnvItemCompare(const CodBsMemberSet*, const void* target, CodUint32 index)
{
    return codTextCompare(static_cast<const CodText*>(target), &gEnvItems[index].name, CASE_INS, ASCII);
}

void unlockDefault()
{
    spinUnlock(&gClientEnv.lock);
}

void lockDefault()
{
    spinLock(&gClientEnv.lock, SPINLOCK_OTHERS);
}

}  // namespace

QacResult qacDoSetDataPath(QacEnv* env, const CodChar* value, CodInt32 len)
{
    // One byte is kept back for the terminator, so the longest path taken is QAC_ENV_TEXT_SIZE - 1
    // bytes. A length of 0 passes here but leaves path[0] as the terminator, which the
    // first-character test below rejects.
    if (len < 0 || len >= QAC_ENV_TEXT_SIZE) {
        COD_RAISE(ERR_QAC_DATA_INVALID, "invalid data path");
        return -1;
    }
    CodChar path[QAC_ENV_TEXT_SIZE];
    memcpy(path, value, static_cast<size_t>(len));
    path[len] = '\0';
    if (path[0] != '/' && path[0] != '+') {
        COD_RAISE(ERR_QAC_DATA_INVALID, "invalid data path");
        return -1;
    }
    // The path is standardized in the local copy, and env->data is written only after every check
    // has passed, so a failure keeps the old path. The helper's own error is replaced, so callers
    // see a single error for all bad paths.
    if (standardizeFilePath(path, QAC_ENV_TEXT_SIZE) != 0) {
        codCleanCurError();
        COD_RAISE(ERR_QAC_DATA_INVALID, "invalid data path");
        return -1;
    }
    memcpy(env->data, path, strlen(path) + 1);
    return 0;
}

// Later sources override earlier ones: the ZORDB_DATA process variable is stored first, and a
// valid ZORDB_DATA line in the file then replaces it. The fixed defaults are set before the first
// step that can fail, so a missing home directory or file still leaves a usable environment behind
// the -1.
QacResult qacLoadEnv(void)
{
    QacEnv* env = &gClientEnv;
    const CodChar* data = getenv("ZORDB_DATA");
    // A value too long for the buffer is ignored rather than failing the load: the defaults
    // below must be set whatever the environment variable holds.
    if (data != nullptr && strlen(data) < sizeof(env->data)) {
        memcpy(env->data, data, strlen(data) + 1);
    }
    env->optimizedResutsets = QAC_OPTIMIZED_RESULTSETS;
    setEnvCharset(env, codGetLocalCharset());
    env->varEnv.ncharset = UTF16;
    env->encryptEngine = 1;

    env->home = getenv("ZORDB_HOME");
    if (env->home == nullptr) {
        COD_RAISE(ERR_OXS_ENV_VARIABLE, "failed to get environment %s", "ZORDB_HOME");
        return -1;
    }
    FileName path;
    if (getFileRealName2(QAC_ENV_INI_NAME, env->home, path) != 0) {
        return -1;
    }
    IniFile ini;
    memset(&ini, 0, sizeof(ini));
    if (iniCreate(path, QAC_ENV_INI_BUF_SIZE, &ini) != 0) {
        return -1;
    }
    // Lines are applied in file order, so when a name appears twice the later usable value wins.
    // Lines that are not items are skipped, and so are names not found in the table.
    for (CodUint32 i = 0; i < ini.lines->count; i++) {
        const IniLine* line = static_cast<const IniLine*>(listGet(ini.lines, i));
        if (line->type != INI_LINE_ITEM) {
            continue;
        }
        CodUint32 row = codBinarySearch(&gQacEnvItemSet, &line->name, qacEnvItemCompare, nullptr);
        if (row != COD_INVALID_INDEX) {
            gEnvItems[row].setValue(&line->value);
        }
    }
    iniDestroy(&ini);
    return 0;
}

QacResult qacInitDefaultEnv(void)
{
    // The first check runs without the lock: the flag is published only after everything it covers.
    if (__atomic_load_n(&gClientEnv.initialized, __ATOMIC_ACQUIRE)) {
        return 0;
    }
    lockDefault();
    // Another thread may have finished the setup while this one waited for the lock, so the flag
    // is tested again before any work is done.
    if (gClientEnv.initialized) {
        unlockDefault();
        return 0;
    }
    // On failure the flag stays unset, so the next call tries the whole setup again.
    if (oxiInit(0) != 0) {
        unlockDefault();
        return -1;
    }
    if (qacLoadEnv() != 0) {
        codCleanCurError();  // the defaults set before the failure stay
    }
    codInitDateEnv();
    gClientEnv.type = QAC_HANDLE_ENV;
    gClientEnv.uKeyInitialized = COD_FALSE;
    (void)codStrCopy(qacGetSoftwareVersion(), gClientEnv.softwareVersion, QAC_ENV_TEXT_SIZE);
    (void)codStrCopy(qacGetClientDriver(), gClientEnv.clientDriver, QAC_ENV_TEXT_SIZE);
    __atomic_store_n(&gClientEnv.initialized, COD_TRUE, __ATOMIC_RELEASE);
    unlockDefault();
    return 0;
}

// Call after qacInitDefaultEnv, which settles the engine type used here. The first user starts the
// engine, and the lock keeps two threads from both being first. The count rises only on success:
// after -1 there is nothing to release, and after 0 exactly one releaseEncryptEngine is owed.
QacResult qacInitEncryptEngine(void)
{
    lockDefault();
    // Without an engine the environments work in plain mode; the users are counted all the same.
    if (gClientEnv.encEngineRefCount == 0 && gQacEngineOps.oxiEncryptEngineInit != nullptr &&
        gQacEngineOps.oxiEncryptEngineInit(gClientEnv.encryptEngine) != 0) {
        unlockDefault();
        return -1;
    }
    gClientEnv.encEngineRefCount++;
    unlockDefault();
    return 0;
}

/* ---- environments ---- */

namespace {

// A format text copied from another record must point at this record's own buffer.
void rebaseFormat(CodText* text, const CodChar* oldBuf, CodChar* newBuf)
{
    if (text->str == oldBuf) {
        text->str = newBuf;
    }
}

}  // namespace

// The copy is made byte by byte, so pointers in it still refer to the default's storage. What
// follows the copy resets or redirects those that must belong to the new record. The caller still
// has to replace the memory callbacks and the heartbeat list.
void qacCopyDefaultEnv(QacEnv* env)
{
    // Every field but the lock word, which other threads keep changing while it is held.
    constexpr size_t lockAt = offsetof(QacEnv, lock);
    constexpr size_t afterLock = lockAt + sizeof(SpinLock);
    lockDefault();
    memcpy(static_cast<void*>(env), &gClientEnv, lockAt);
    memcpy(reinterpret_cast<char*>(env) + afterLock, reinterpret_cast<const char*>(&gClientEnv) + afterLock,
           sizeof(QacEnv) - afterLock);
    unlockDefault();
    // The lock's bytes were skipped by the copy and hold whatever the allocator returned, so the
    // new lock must be set to free here. The locator list starts empty because no locator belongs
    // to the new environment yet.
    env->lock = 0;
    env->lobsLock = 0;
    env->lobs = nullptr;
    QacVarEnv* dst = &env->varEnv;
    const QacVarEnv* src = &gClientEnv.varEnv;
    // For example, a dateFormat whose text points at gClientEnv's dateFormatBuffer is moved to the
    // new record's dateFormatBuffer. Without this, setting the format on one environment would
    // write into the default's buffer. A null text stays null until a setter gives it storage.
    rebaseFormat(&dst->dateFormat, src->dateFormatBuffer, dst->dateFormatBuffer);
    rebaseFormat(&dst->shortTimeFormat, src->shortTimeFormatBuffer, dst->shortTimeFormatBuffer);
    rebaseFormat(&dst->timestampFormat, src->timestampFormatBuffer, dst->timestampFormatBuffer);
    rebaseFormat(&dst->timestampTzFormat, src->timestampTzFormatBuffer, dst->timestampTzFormatBuffer);
}

namespace {

void freeEnvRecord(QacEnv* env)
{
    // The callbacks are copied to the stack because the free function receives their context while
    // the record that held them is being released.
    QacEnvMemCbs cbs = env->memCallbacks;  // the record holds them: read before it goes
    qacFreeCb(&cbs, env);
}

// One engine user fewer; the last closes the engine.
void releaseEncryptEngine()
{
    lockDefault();
    // A count already at 0 is left alone, so it cannot wrap below zero and the engine is not
    // closed a second time.
    if (gClientEnv.encEngineRefCount > 0) {
        gClientEnv.encEngineRefCount--;
        if (gClientEnv.encEngineRefCount == 0 && gQacEngineOps.oxiEncryptEngineClose != nullptr) {
            gQacEngineOps.oxiEncryptEngineClose();
        }
    }
    unlockDefault();
}

}  // namespace

QacResult qacAllocEnvWithMemCb(QacHandle* env, QacPointer ctxp, QacMalocFunc malocFp, QacRalocFunc ralocFp,
                               QacMfreeFunc mfreeFp)
{
    if (checkHandleNotNull(env) != 0) {
        return -1;
    }
    // The three callbacks come as a full set or not at all; a mix would let one allocator free
    // another's block. For example, malocFp alone gives any true and all false and is refused.
    // ctxp does not count towards the set.
    CodBool any = malocFp != nullptr || ralocFp != nullptr || mfreeFp != nullptr;
    CodBool all = malocFp != nullptr && ralocFp != nullptr && mfreeFp != nullptr;
    if (any && !all) {
        COD_RAISE(ERR_QAC_INVALID_MEM_CALLBACK_SET, "invalid mem callback set");
        return -1;
    }
    // The engine user is counted before the record exists, so each failure from here on must give
    // it back with releaseEncryptEngine.
    if (qacInitDefaultEnv() != 0 || qacInitEncryptEngine() != 0) {
        return -1;
    }
    QacEnvMemCbs cbs = {ctxp, malocFp, ralocFp, mfreeFp};
    QacPointer mem = nullptr;
    if (qacAllocCb(&cbs, sizeof(QacEnv), &mem) != 0) {
        releaseEncryptEngine();  // a failed allocation keeps no engine user
        if (malocFp == nullptr) {
            codCleanCurError();  // the system allocator's own error
        }
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(sizeof(QacEnv)),
                  "allocating ENV handle");
        return -1;
    }
    QacEnv* record = static_cast<QacEnv*>(mem);
    qacCopyDefaultEnv(record);
    // The callbacks must be in the record before the list is created, because the list is handed
    // their address inside the record. For the same reason the record has to outlive the list:
    // each failure path, like qacFreeEnv, destroys the list before freeing the record.
    record->memCallbacks = cbs;
    record->heartBeats.heartBeatList = nullptr;
    record->heartBeats.heartBeatLock = 0;
    if (listCreateWithCb(qacAllocCb, qacFreeCb, &record->memCallbacks, sizeof(QacHeartBeat),
                         &record->heartBeats.heartBeatList) != 0) {
        freeEnvRecord(record);
        releaseEncryptEngine();
        return -1;
    }
    if (codInitThreadManager(&record->manager) != 0) {
        listDestroyWithCb(record->heartBeats.heartBeatList);
        freeEnvRecord(record);
        releaseEncryptEngine();
        return -1;
    }
    *env = record;
    // The environment is counted only once nothing can fail any more, so the failure paths above
    // have no count to take back. qacFreeEnv does the matching decrement.
    lockDefault();
    gClientEnv.envCount++;
    unlockDefault();
    return 0;
}

// With no callbacks, the environment and everything under it come from the system allocator.
QacResult qacAllocEnv(QacEnv** env)
{
    return qacAllocEnvWithMemCb(reinterpret_cast<QacHandle*>(env), nullptr, nullptr, nullptr, nullptr);
}

// Undoes qacAllocEnvWithMemCb for a record that it returned; null is ignored. Heartbeat threads
// and connection lists go first, then the locators' links and the thread manager, and the record
// itself goes after them, since the earlier steps still use its callbacks. The engine user is
// given up last, which touches only gClientEnv.
void qacFreeEnv(QacEnv* env)
{
    if (env == nullptr) {
        return;
    }
    List* entries = env->heartBeats.heartBeatList;
    if (entries != nullptr) {
        for (CodUint32 i = 0; i < entries->count; i++) {
            QacHeartBeat* entry = static_cast<QacHeartBeat*>(listGet(entries, i));
            if (entry->isFree) {
                continue;
            }
            // The thread first: a heartbeat that has just failed destroys the same list.
            if (entry->threadCtx != nullptr) {
                codStopThread(&entry->threadCtx->thread);
                qacFree(env, entry->threadCtx);
                entry->threadCtx = nullptr;
            }
            if (entry->conns != nullptr) {
                listDestroyWithCb(entry->conns);
                entry->conns = nullptr;
            }
        }
        listDestroyWithCb(entries);
        env->heartBeats.heartBeatList = nullptr;
    }
    // Locators may outlive the environment; none may keep pointing at this record.
    qacLobDetachEnv(env);
    if (!env->manager.closed) {
        codCloseThreadManager(&env->manager);
        codDestroyThreadManager(&env->manager);
    }

    // The key library is shared by the process, so it is closed only when the last environment
    // goes. Clearing the flag under the same lock keeps it from being closed twice.
    lockDefault();
    gClientEnv.envCount--;
    if (gClientEnv.envCount == 0 && gClientEnv.uKeyInitialized) {
        if (gQacEngineOps.oxiLibUKeyClose != nullptr) {
            gQacEngineOps.oxiLibUKeyClose();
        }
        gClientEnv.uKeyInitialized = COD_FALSE;
    }
    unlockDefault();

    freeEnvRecord(env);
    releaseEncryptEngine();
}

/* ---- date-time formats ---- */

namespace {

// A format that has no storage yet is pointed at the record's own buffer before the copy, since
// codTextCopy needs a destination. QAC_FORMAT_MAX_LEN is passed as the limit of the copy.
QacResult setFormat(QacEnv* env, CodText* dst, CodChar* buffer, const CodText* format)
{
    if (checkHandleNotNull(env) != 0 || checkValueNotNull(format) != 0) {
        return -1;
    }
    if (dst->str == nullptr) {
        dst->str = buffer;
    }
    return codTextCopy(format, dst, QAC_FORMAT_MAX_LEN);
}

}  // namespace

// The null test comes before setFormat because the arguments take addresses inside env. For a null
// env, checkHandleNotNull raises the error and supplies the -1. The other three format setters
// work the same way.
QacResult qacSetDataFormat(QacEnv* env, CodText* format)
{
    return env == nullptr ? checkHandleNotNull(env)
                          : setFormat(env, &env->varEnv.dateFormat, env->varEnv.dateFormatBuffer, format);
}

QacResult qacSetShortTimeFormat(QacEnv* env, CodText* format)
{
    return env == nullptr ? checkHandleNotNull(env)
                          : setFormat(env, &env->varEnv.shortTimeFormat, env->varEnv.shortTimeFormatBuffer, format);
}

QacResult qacSetTimeStampFormat(QacEnv* env, CodText* format)
{
    return env == nullptr ? checkHandleNotNull(env)
                          : setFormat(env, &env->varEnv.timestampFormat, env->varEnv.timestampFormatBuffer, format);
}

QacResult qacSetTimeStampTzFormat(QacEnv* env, CodText* format)
{
    return env == nullptr
               ? checkHandleNotNull(env)
               : setFormat(env, &env->varEnv.timestampTzFormat, env->varEnv.timestampTzFormatBuffer, format);
}

/* ---- environment attributes ---- */

namespace {

QacResult checkEnvHandle(QacHandle handle)
{
    return checkHandleOfType(handle, QAC_HANDLE_ENV, "QAC_HANDLE_ENV");
}

// Copies a counted value and terminates it. One byte is reserved for the NUL, so a length equal to
// QAC_ENV_TEXT_SIZE is already refused. The value need not be terminated, which is why the error
// text is built from a CodText with its length. len must not be negative; qacSetEnvAttr has
// checked that.
QacResult setEnvText(CodChar* dst, const QacVoid* value, QacInt32 len)
{
    if (len >= QAC_ENV_TEXT_SIZE) {
        CodText text = {static_cast<CodChar*>(const_cast<QacVoid*>(value)), static_cast<CodUint32>(len), 0};
        COD_RAISE(ERR_QAC_BOUND_TOO_LARGE,
                  "partition bound value '%s' is invalid, expected size not more than %u, actual size is %u",
                  codErrT2S(&text), QAC_ENV_TEXT_SIZE, static_cast<CodUint32>(len));
        return -1;
    }
    memcpy(dst, value, static_cast<size_t>(len));
    dst[len] = '\0';
    return 0;
}

// Copies len bytes and a NUL when they fit in bufLen, else 8004 naming what.
QacResult getEnvText(const CodChar* src, CodUint32 len, QacVoid* value, QacInt32 bufLen, const CodChar* what)
{
    // The buffer must hold the text and its NUL: a 4-byte text needs bufLen of at least 5, as 4 >=
    // 4 fails. Nothing is written to value on failure.
    if (len >= static_cast<CodUint32>(bufLen)) {
        return qacBufferTooSmall(what);
    }
    // A format never set has no storage yet: its text is empty.
    if (len > 0) {
        memcpy(value, src, len);
    }
    static_cast<CodChar*>(value)[len] = '\0';
    return 0;
}

}  // namespace

QacResult qacSetEnvAttr(QacHandle handle, QacEnvAttr attr, QacVoid* value, QacInt32 len)
{
    // Order matters: the handle type is confirmed before the cast to QacEnv, and the length is at
    // least 1 before any case uses it.
    if (checkEnvHandle(handle) != 0 || checkAttrSetBufValid(len) != 0 || checkValueNotNull(value) != 0) {
        return -1;
    }
    QacEnv* env = static_cast<QacEnv*>(handle);
    switch (static_cast<CodInt32>(attr)) {
        case QAC_ATTR_DATE_FORMAT: {
            // A format of exactly QAC_FORMAT_MAX_LEN bytes is accepted. No NUL is written after
            // it, because the text carries its own length; readers must use fmt->len.
            if (len > QAC_FORMAT_MAX_LEN) {
                COD_RAISE(ERR_QAC_DATE_FORMAT_INVALID, "invalid value for date format");
                return -1;
            }
            CodText* fmt = &env->varEnv.dateFormat;
            if (fmt->str == nullptr) {
                fmt->str = env->varEnv.dateFormatBuffer;
            }
            memcpy(fmt->str, value, static_cast<size_t>(len));
            fmt->len = static_cast<CodUint32>(len);
            return 0;
        }
        case QAC_ATTR_CHARSET_NAME: {
            CodText name = {static_cast<CodChar*>(value), static_cast<CodUint32>(len), 0};
            CodUint16 id = 0;
            // The lookup's own error is replaced with one that lists the accepted names. The
            // environment's charset changes only after the name has been resolved.
            if (codGetValidCharsetId(&name, &id) != 0) {
                codCleanCurError();
                COD_RAISE(ERR_QAC_CHARSET_INVALID,
                          "invalid charset,the value must be one of ASCII GBK UTF8 ISO88591 GB18030.");
                return -1;
            }
            setEnvCharset(env, id);
            return 0;
        }
        case QAC_ATTR_CHARSET_CODE: {
            if (len < static_cast<QacInt32>(sizeof(CodUint32))) {
                return qacBufferTooSmall("attribute CHARSET CODE");
            }
            // Copied with memcpy because the caller's buffer need not be aligned for a 32-bit
            // read. Bytes beyond the first four are ignored.
            CodUint32 code;
            memcpy(&code, value, sizeof(code));
            if (code > GB18030 || code == UTF16) {
                COD_RAISE(ERR_QAC_CHARSET_CODE_INVALID,
                          "invalid charset code,the value must be one of ASCII GBK UTF8 ISO88591 GB18030.");
                return -1;
            }
            setEnvCharset(env, code);
            return 0;
        }
        case QAC_ATTR_DATA_PATH:
            return qacDoSetDataPath(env, static_cast<const CodChar*>(value), len);
        case QAC_ATTR_RETURN_SUCCESS_WITH_INFO:
            // Only the first byte of the value is read, whatever length was given.
            env->returnSuccessWithInfo = *static_cast<const CodUint8*>(value);
            return 0;
        case QAC_ATTR_SOFTWARE_VERSION:
            return setEnvText(env->softwareVersion, value, len);
        case QAC_ATTR_CLIENT_DRIVER:
            return setEnvText(env->clientDriver, value, len);
        default:
            COD_RAISE(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
            return -1;
    }
}

QacResult qacGetEnvAttr(QacHandle handle, QacEnvAttr attr, QacVoid* value, QacInt32 bufLen, QacInt32* stringLength)
{
    if (checkEnvHandle(handle) != 0 || checkAttrGetBufValid(value, bufLen) != 0) {
        return -1;
    }
    QacEnv* env = static_cast<QacEnv*>(handle);
    switch (static_cast<CodInt32>(attr)) {
        case QAC_ATTR_DATE_FORMAT: {
            // A date format never set has a null text, so its length is passed as 0 and the caller
            // gets an empty string instead of a read through null.
            const CodText* fmt = &env->varEnv.dateFormat;
            return getEnvText(fmt->str, fmt->str == nullptr ? 0 : fmt->len, value, bufLen, "attribute DATE_FORMAT");
        }
        case QAC_ATTR_CHARSET_NAME: {
            const CodText* name = codGetCharsetName(env->charset);
            return getEnvText(name->str, name->len, value, bufLen, "attribute CHARSET");
        }
        case QAC_ATTR_CHARSET_CODE: {
            if (bufLen < static_cast<QacInt32>(sizeof(CodUint32))) {
                return qacBufferTooSmall("attribute CHARSET CODE");
            }
            CodUint32 code = env->charset;
            memcpy(value, &code, sizeof(code));
            return 0;
        }
        case QAC_ATTR_DATA_PATH: {
            // The length reported through stringLength leaves out the NUL: a path of 10 bytes
            // needs a buffer of 11 and reports 10. The caller may pass null when it does not want
            // the length.
            CodUint32 len = static_cast<CodUint32>(strlen(env->data));
            if (getEnvText(env->data, len, value, bufLen, "attribute DATA PATH") != 0) {
                return -1;
            }
            if (stringLength != nullptr) {
                *stringLength = static_cast<QacInt32>(len);
            }
            return 0;
        }
        case QAC_ATTR_RETURN_SUCCESS_WITH_INFO:
            *static_cast<CodUint8*>(value) = env->returnSuccessWithInfo;
            return 0;
        default:
            COD_RAISE(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
            return -1;
    }
}
