/*
 * oxi_oid_lock.cpp
 *    The object-id lock table.
 *
 * Each kind's list is searched through a small hash index of object id to item and list position
 * kept beside it under the same spin lock, so a request costs the same with ten held objects or ten
 * thousand. Removing an item moves the list's last item into its place and updates its position.
 */
#include "mm/oxi_oid_lock.h"

#include <stdio.h>
#include <string.h>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "memory/oxi_allocator.h"
#include "string/oxi_ascii_number.h"
#include "utils/oxi_utilities.h"

namespace {

// Grants, waits for and releases counted locks on object ids, and installs or releases whole sets
// of them from text. A request takes the spin lock of the object's kind, looks the id up through
// the index, then counts itself into the item found, appends a new item, or drops the spin lock
// and sleeps before another attempt. A release removes an item whose count reaches 0, unless a
// force-exclusive waiter has marked it as intent. List and index change together under that spin
// lock, with index room reserved before the list grows. Text is parsed in full before the table is
// touched.
constexpr CodUint32 kItemSize = 24;
constexpr CodUint32 kAttemptMs = 100;
constexpr CodUint32 kNoPos = 0xFFFFFFFFu;
static_assert(sizeof(OidLockItem) <= kItemSize, "list items hold an OidLockItem");

/* ---- index: open addressing, linear probing, deletion by backward shift ---- */

struct Slot {
    // oid and item mean something only while pos is not kNoPos: newIndex sets pos alone, so a
    // reader tests pos before it compares oid.
    CodUint64 oid;
    OidLockItem* item;
    CodUint32 pos; /* kNoPos: empty */
};

// A block of mask + 1 slots: newIndex allocates the others behind the one declared. mask + 1 is a
// power of two, since indexReserve starts at 16 and doubles, which lets & mask wrap a probe.
struct OidIndex {
    CodUint32 mask;
    CodUint32 count;
    Slot slots[1];
};

// Takes the upper half of the 64-bit product, so consecutive ids do not simply fill neighbouring
// slots: with 16 slots, ids 1 and 2 go to slots 9 and 2.
CodUint32 slotOf(const OidIndex* ix, CodUint64 oid)
{
    return static_cast<CodUint32>((oid * 0x9E3779B97F4A7C15ull) >> 32) & ix->mask;
}

OidIndex* newIndex(CodUint32 capacity)
{
    CodPointer p = nullptr;
    if (codSysAlloc(sizeof(OidIndex) + sizeof(Slot) * (capacity - 1), &p) != 0) {
        codCleanCurError();
        return nullptr;
    }
    auto* ix = static_cast<OidIndex*>(p);
    ix->mask = capacity - 1;
    ix->count = 0;
    for (CodUint32 i = 0; i < capacity; i++) {
        ix->slots[i].pos = kNoPos;
    }
    return ix;
}

// The object's slot, or the empty slot where it would go.
const Slot* indexFind(const OidIndex* ix, CodUint64 oid)
{
    // The probe has no bound of its own: it ends because indexReserve keeps at least half of the
    // slots empty.
    for (CodUint32 i = slotOf(ix, oid);; i = (i + 1) & ix->mask) {
        const Slot& s = ix->slots[i];
        if (s.pos == kNoPos || s.oid == oid) {
            return &s;
        }
    }
}

// Adds oid or, when it is present, replaces its item and position; removeItem uses the second case
// for the item it moves. Room is not checked here, so a new id needs indexReserve first.
void indexPut(OidIndex* ix, CodUint64 oid, OidLockItem* item, CodUint32 pos)
{
    for (CodUint32 i = slotOf(ix, oid);; i = (i + 1) & ix->mask) {
        Slot& s = ix->slots[i];
        if (s.pos == kNoPos) {
            s = {oid, item, pos};
            ix->count++;
            return;
        }
        if (s.oid == oid) {
            s.item = item;
            s.pos = pos;
            return;
        }
    }
}

void indexErase(OidIndex* ix, CodUint64 oid)
{
    CodUint32 i = slotOf(ix, oid);
    while (ix->slots[i].pos != kNoPos && ix->slots[i].oid != oid) {
        i = (i + 1) & ix->mask;
    }
    if (ix->slots[i].pos == kNoPos) {
        return;
    }
    // Pull later members of the probe run back so that no search stops early at the hole.
    for (CodUint32 j = (i + 1) & ix->mask; ix->slots[j].pos != kNoPos; j = (j + 1) & ix->mask) {
        CodUint32 home = slotOf(ix, ix->slots[j].oid);
        // An entry at j may move to the hole at i unless its home lies after i and up to j, going
        // round the end. With i = 3 and j = 5, home 4 stays and home 2 moves; with i = 14 and j =
        // 1 of 16 slots, homes 15, 0 and 1 stay and home 13 moves.
        bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (movable) {
            ix->slots[i] = ix->slots[j];
            i = j;
        }
    }
    ix->slots[i].pos = kNoPos;
    ix->count--;
}

// Room for one more object id; false when the index cannot grow.
bool indexReserve(OidLockArray* array, CodUint32 kind)
{
    auto* ix = static_cast<OidIndex*>(array->index[kind]);
    // The index may become half full at most: with 16 slots the eighth id fits (8 * 2 = 16) and
    // the ninth makes it grow to 32.
    if (ix != nullptr && (ix->count + 1) * 2 <= ix->mask + 1) {
        return true;
    }
    CodUint32 capacity = ix == nullptr ? 16 : (ix->mask + 1) * 2;
    if (capacity == 0) {
        return false;
    }
    OidIndex* bigger = newIndex(capacity);
    if (bigger == nullptr) {
        return false;
    }
    if (ix != nullptr) {
        // The new mask changes the home slots, so entries are put again one by one. The old index
        // is freed only afterwards; a failed allocation above leaves it in use.
        for (CodUint32 i = 0; i <= ix->mask; i++) {
            if (ix->slots[i].pos != kNoPos) {
                indexPut(bigger, ix->slots[i].oid, ix->slots[i].item, ix->slots[i].pos);
            }
        }
        codSysFree(ix);
    }
    array->index[kind] = bigger;
    return true;
}

/* ---- the kind's list and its index, under the kind's lock ---- */

OidLockItem* findItem(OidLockArray* array, CodUint32 kind, CodUint64 oid)
{
    auto* ix = static_cast<OidIndex*>(array->index[kind]);
    if (ix == nullptr) {
        return nullptr;
    }
    const Slot* s = indexFind(ix, oid);
    return s->pos == kNoPos ? nullptr : s->item;
}

// Appends {oid, 1, type}; false when the list is missing or memory runs out.
bool appendItem(OidLockArray* array, CodUint32 kind, CodUint64 oid, ObjLockType type)
{
    List* list = array->locksList[kind];
    // Index room comes first: if the list then fails to add an item, the index is only larger than
    // needed and nothing has to be undone.
    if (list == nullptr || !indexReserve(array, kind)) {
        return false;
    }
    CodPointer p = nullptr;
    if (listNewWithCb(list, &p) != 0) {
        codCleanCurError();
        return false;
    }
    auto* item = static_cast<OidLockItem*>(p);
    memset(item, 0, kItemSize);
    item->oid = oid;
    item->refCount = 1;
    item->type = static_cast<CodUint8>(type);
    indexPut(static_cast<OidIndex*>(array->index[kind]), oid, item, list->count - 1);
    return true;
}

// oid must be present, as oxiUnLockOid ensures. Position and item are copied out of the slot
// first, because indexErase may overwrite it.
void removeItem(OidLockArray* array, CodUint32 kind, CodUint64 oid)
{
    List* list = array->locksList[kind];
    auto* ix = static_cast<OidIndex*>(array->index[kind]);
    const Slot* s = indexFind(ix, oid);
    CodUint32 pos = s->pos;
    OidLockItem* item = s->item;
    CodUint32 last = list->count - 1;
    // The last item gets its new position in the index before the list moves it. For A, B, C with
    // A removed, C is recorded at 0, A leaves the index, then the list puts C at 0.
    if (pos != last) {
        auto* moved = static_cast<OidLockItem*>(listGet(list, last));
        indexPut(ix, moved->oid, moved, pos);
    }
    indexErase(ix, oid);
    objArrayFastDelete(&list->array, pos);
    list->count--;
    codSysFree(item);
}

// Under the kind's lock; atomic only because a force-exclusive request polls the count unlocked.
void addHolder(OidLockItem* item)
{
    __atomic_store_n(&item->refCount, __atomic_load_n(&item->refCount, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

// The flag is set by another thread (a session's cancel) while this one waits: read atomically,
// so that a caller that sets it with an atomic store has no race with the wait.
bool interrupted(volatile CodUint8* interrupt)
{
    return interrupt != nullptr && __atomic_load_n(interrupt, __ATOMIC_RELAXED) != 0;
}

// One attempt of a timed request; true when the lock was taken.
bool tryLock(OidLockArray* array, CodUint32 kind, CodUint64 oid, bool shared)
{
    spinLock(&array->lock[kind], SPINLOCK_OID_LOCK);
    OidLockItem* item = findItem(array, kind, oid);
    bool taken;
    // An existing item refuses an exclusive request whatever its type, and an intent item refuses
    // a shared one too. Lack of memory in appendItem looks the same as a conflict, so lockTimeout
    // retries it.
    if (item != nullptr) {
        taken = shared && item->type == OID_LOCK_SHARED;
        if (taken) {
            addHolder(item);
        }
    } else {
        taken = appendItem(array, kind, oid, shared ? OID_LOCK_SHARED : OID_LOCK_EXCLUSIVE);
    }
    spinUnlock(&array->lock[kind]);
    return taken;
}

// The spin lock is held only inside an attempt, not across the sleep. The interrupt flag is read
// before each attempt, so a flag already set refuses the request before it touches the table.
CodBool lockTimeout(OidLockArray* array, CodUint64 oid, ObjType objType, CodUint32 waitTimes,
                    volatile CodUint8* interrupt, bool shared)
{
    if (static_cast<CodUint32>(objType) >= OID_LOCK_TYPE_COUNT) {
        return false;
    }
    CodUint64 waited = 0;
    for (;;) {
        if (interrupted(interrupt)) {
            return false;
        }
        if (tryLock(array, objType, oid, shared)) {
            return true;
        }
        waited += kAttemptMs;
        if (waitTimes < waited) {
            return false;
        }
        codSleep(kAttemptMs);
    }
}

/* ---- text form ---- */

CodResult parseEntry(const CodText* entry, OidLockEntry* out)
{
    // Cuts at the first two commas and leaves the remainder as the third part: "42,1,5" gives
    // object 42, exclusive, kind 5.
    CodText parts[3];
    CodText rest = *entry;
    for (int i = 0; i < 2; i++) {
        const CodChar* comma = static_cast<const CodChar*>(memchr(rest.str, ',', rest.len));
        if (comma == nullptr) {
            COD_RAISE(ERR_CMM_INIFILE_LINE, "error inifile text %s", codErrT2S(entry));
            return -1;
        }
        CodUint32 len = static_cast<CodUint32>(comma - rest.str);
        parts[i] = {rest.str, len, 0};
        rest = {rest.str + len + 1, rest.len - len - 1, 0};
    }
    parts[2] = rest;
    CodUint32 lockType = 0;
    CodUint32 objType = 0;
    if (asciiText2Uint64(&parts[0], &out->oid, true) != 0 || asciiText2Uint32(&parts[1], &lockType, true) != 0 ||
        asciiText2Uint32(&parts[2], &objType, true) != 0) {
        guardErrorCode();
        return -1;
    }
    // Values outside the two enumerations name no list and no lock: refused before either is used.
    if (objType >= OID_LOCK_TYPE_COUNT || lockType > OID_LOCK_INTENT_EXCLUSIVE) {
        COD_RAISE(ERR_OXS_DSRLZ_BROKEN, "deserialize %s broken", "oid lock entry");
        return -1;
    }
    out->lockType = static_cast<ObjLockType>(lockType);
    out->objType = static_cast<ObjType>(objType);
    return 0;
}

// Every entry of a text, each ended by "|"; *count entries written to a buffer the caller frees.
CodResult parseEntries(const CodText* text, OidLockEntry** entries, CodUint32* count)
{
    // The loop below consumes one "|" per entry, so this count sizes the buffer exactly. Empty
    // text succeeds with no entries and a null buffer.
    CodUint32 n = 0;
    for (CodUint32 i = 0; i < text->len; i++) {
        n += text->str[i] == '|';
    }
    *entries = nullptr;
    *count = 0;
    CodText rest = *text;
    if (n > 0) {
        CodPointer p = nullptr;
        if (codSysAlloc(sizeof(OidLockEntry) * n, &p) != 0) {
            guardErrorCode();
            return -1;
        }
        *entries = static_cast<OidLockEntry*>(p);
    }
    // Without a "|" in the text the buffer is null, but the first pass then fails before an entry
    // is written. After an error the buffer stays in *entries, and both callers free it whatever
    // the result.
    while (rest.len > 0) {
        const CodChar* bar = static_cast<const CodChar*>(memchr(rest.str, '|', rest.len));
        if (bar == nullptr) {
            // An entry without its "|" would be dropped unseen: refused instead.
            COD_RAISE(ERR_CMM_INIFILE_LINE, "error inifile text %s", codErrT2S(&rest));
            return -1;
        }
        CodUint32 len = static_cast<CodUint32>(bar - rest.str);
        CodText entry = {rest.str, len, 0};
        if (parseEntry(&entry, &(*entries)[*count]) != 0) {
            return -1;
        }
        (*count)++;
        rest = {rest.str + len + 1, rest.len - len - 1, 0};
    }
    return 0;
}

// One attempt with no waiting. A shared entry joins a shared item or creates one; the other lock
// types, intent included, are installed as exclusive and need the object to be free.
bool installEntry(OidLockArray* array, const OidLockEntry* e)
{
    spinLock(&array->lock[e->objType], SPINLOCK_OID_LOCK);
    OidLockItem* item = findItem(array, e->objType, e->oid);
    bool ok;
    if (e->lockType == OID_LOCK_SHARED) {
        ok = item != nullptr ? item->type == OID_LOCK_SHARED : appendItem(array, e->objType, e->oid, OID_LOCK_SHARED);
        if (ok && item != nullptr) {
            addHolder(item);
        }
    } else {
        ok = item == nullptr && appendItem(array, e->objType, e->oid, OID_LOCK_EXCLUSIVE);
    }
    spinUnlock(&array->lock[e->objType]);
    return ok;
}

}  // namespace

// Zeroing comes first so that, if a list cannot be created, oxiDestroyOidLocks finds null for the
// lists not yet made.
CodResult oxiCreateOidLocks(OidLockArray* array)
{
    memset(array, 0, sizeof(*array));
    for (CodUint32 k = 0; k < OID_LOCK_TYPE_COUNT; k++) {
        if (listCreate(codSysAllocCb, nullptr, kItemSize, &array->locksList[k]) != 0) {
            guardErrorCode();
            oxiDestroyOidLocks(array);
            return -1;
        }
    }
    return 0;
}

// List and index become null under the lock, so a later request finds no list and is refused, and
// a later release finds no item.
CodResult oxiDestroyOidLocks(OidLockArray* array)
{
    for (CodUint32 k = 0; k < OID_LOCK_TYPE_COUNT; k++) {
        spinLock(&array->lock[k], SPINLOCK_OID_LOCK);
        if (array->locksList[k] != nullptr) {
            listDestroy(array->locksList[k]);
            array->locksList[k] = nullptr;
        }
        codSysFree(array->index[k]);
        array->index[k] = nullptr;
        spinUnlock(&array->lock[k]);
    }
    return 0;
}

void oxiSetOidLockEntry(OidLockEntry* entry, CodUint64 oid, ObjLockType lockType, ObjType objType)
{
    entry->oid = oid;
    entry->lockType = lockType;
    entry->objType = objType;
}

// Appends without a terminating zero and leaves text as it was on failure. Object 42, exclusive,
// kind 5 adds "42,1,5|". The longest entry has 20 + 10 + 10 digits and 3 separators, which fits
// buf.
CodResult oxiSrlzOidLockEntry(OidLockEntry* entry, CodText* text, CodUint32 maxLen)
{
    char buf[64];
    int n = snprintf(buf, sizeof(buf), "%lu,%u,%u|", static_cast<unsigned long>(entry->oid),
                     static_cast<unsigned>(entry->lockType), static_cast<unsigned>(entry->objType));
    if (n < 0 || static_cast<CodUint64>(text->len) + static_cast<CodUint32>(n) > maxLen) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    memcpy(text->str + text->len, buf, static_cast<size_t>(n));
    text->len += static_cast<CodUint32>(n);
    return 0;
}

CodBool oxiLockOidSharedTimeout(OidLockArray* array, CodUint64 oid, ObjType objType, CodUint32 waitTimes,
                                volatile CodUint8* interrupt)
{
    return lockTimeout(array, oid, objType, waitTimes, interrupt, true);
}

CodBool oxiLockOidExclusiveTimeout(OidLockArray* array, CodUint64 oid, ObjType objType, CodUint32 waitTimes,
                                   volatile CodUint8* interrupt)
{
    return lockTimeout(array, oid, objType, waitTimes, interrupt, false);
}

// Each round takes a free object at once, sleeps on an exclusive or intent item, or marks a shared
// item as intent and waits for its holders. The limit is 10 sleeps per millisecond, so waitTimes
// 50 allows 500; waitTimes 0 still makes a first round.
CodBool oxiLockOidForceExclusiveTimeout(OidLockArray* array, CodUint64 oid, ObjType objType, CodUint32 waitTimes,
                                        volatile CodUint8* interrupt)
{
    if (static_cast<CodUint32>(objType) >= OID_LOCK_TYPE_COUNT || interrupted(interrupt)) {
        return false;
    }
    SpinLock* lock = &array->lock[objType];
    // The deadline counts this thread's spin-lock sleeps of 100 microseconds.
    CodUint64 deadline = spinGetTlsSleeps() + static_cast<CodUint64>(waitTimes) * 1000 / 100;
    while (spinGetTlsSleeps() <= deadline) {
        spinLock(lock, SPINLOCK_OID_LOCK);
        OidLockItem* item = findItem(array, objType, oid);
        if (item == nullptr) {
            bool taken = appendItem(array, objType, oid, OID_LOCK_EXCLUSIVE);
            spinUnlock(lock);
            if (taken) {
                return true;
            }
        } else if (item->type != OID_LOCK_SHARED) {
            spinUnlock(lock);
        } else {
            // From here tryLock and installEntry refuse the object, so the count can only fall.
            // Other force-exclusive requests leave a non-shared item alone, so the mark has one
            // owner.
            item->type = OID_LOCK_INTENT_EXCLUSIVE;
            spinUnlock(lock);
            // The item cannot go away while it is an intent item: an unlock to 0 keeps it.
            while (__atomic_load_n(&item->refCount, __ATOMIC_ACQUIRE) > 0 && spinGetTlsSleeps() <= deadline &&
                   !interrupted(interrupt)) {
                spinSleepDefault();
            }
            // The count is read again under the lock. At 0 the lock is taken even if the deadline
            // has passed or the interrupt was set, since otherwise an item with no holder would
            // stay in the list.
            spinLock(lock, SPINLOCK_OID_LOCK);
            if (item->refCount == 0) {
                item->type = OID_LOCK_EXCLUSIVE;
                item->refCount = 1;
                spinUnlock(lock);
                return true;
            }
            // Holders remain, so this is an ordinary shared lock again: new holders may join, and
            // the last release removes it.
            item->type = OID_LOCK_SHARED;
            spinUnlock(lock);
        }
        spinSleepDefault();
        if (interrupted(interrupt)) {
            return false;
        }
    }
    return false;
}

void oxiUnLockOid(OidLockArray* array, CodUint64 oid, ObjType objType)
{
    if (static_cast<CodUint32>(objType) >= OID_LOCK_TYPE_COUNT) {
        return;
    }
    spinLock(&array->lock[objType], SPINLOCK_OID_LOCK);
    OidLockItem* item = findItem(array, objType, oid);
    if (item != nullptr && item->refCount > 0) {
        // Pairs with the acquire load in oxiLockOidForceExclusiveTimeout, which polls without the
        // spin lock: what the holder wrote before unlocking is visible to the waiter.
        __atomic_store_n(&item->refCount, item->refCount - 1, __ATOMIC_RELEASE);
        if (item->refCount == 0 && item->type != OID_LOCK_INTENT_EXCLUSIVE) {
            removeItem(array, objType, oid);
        }
    }
    spinUnlock(&array->lock[objType]);
}

CodResult oxiLockOids(OidLockArray* array, CodText* text)
{
    OidLockEntry* entries = nullptr;
    CodUint32 count = 0;
    CodResult rc = parseEntries(text, &entries, &count);
    for (CodUint32 i = 0; rc == 0 && i < count; i++) {
        // An entry can also conflict with an earlier one of the same text. If entry 2 fails,
        // entries 1 and 0 are released; the inner loop leaves i wrapped past 0, so it is rc = -1
        // that ends the outer loop.
        if (!installEntry(array, &entries[i])) {
            // Release what this call installed, newest first, so the table is as it was.
            while (i-- > 0) {
                oxiUnLockOid(array, entries[i].oid, entries[i].objType);
            }
            COD_RAISE(ERR_OXS_DSRLZ_BROKEN, "deserialize %s broken", "oid lock entry");
            rc = -1;
        }
    }
    codSysFree(entries);
    return rc;
}

// The lock type of an entry is parsed but plays no part in the release, and an entry whose object
// is not locked is passed over.
CodResult oxiUnlockOids(OidLockArray* array, CodText* text)
{
    OidLockEntry* entries = nullptr;
    CodUint32 count = 0;
    CodResult rc = parseEntries(text, &entries, &count);
    for (CodUint32 i = 0; rc == 0 && i < count; i++) {
        oxiUnLockOid(array, entries[i].oid, entries[i].objType);
    }
    codSysFree(entries);
    return rc;
}
