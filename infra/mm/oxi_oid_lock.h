/*
 * oxi_oid_lock.h
 *    Short-term locks on dictionary objects named by a 64-bit object id, one list per object
 *    kind, each under its own spin lock.
 *
 * A lock is shared (holders counted) or exclusive (one holder); a force-exclusive request turns a
 * shared lock into an intent lock that keeps new shared holders out until the present ones leave.
 * Holders are counted, not identified: each caller releases exactly what it took. A set of locks
 * travels as text: "oid,lockType,objType|" per entry, every entry ended by "|".
 */
#ifndef OXI_OID_LOCK_H
#define OXI_OID_LOCK_H

#include "oxi_types.h"
#include "collection/oxi_list.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

typedef enum EnObjLockType {
    OID_LOCK_SHARED = 0,
    OID_LOCK_EXCLUSIVE = 1,
    OID_LOCK_INTENT_EXCLUSIVE = 2,
} ObjLockType;

typedef enum EnObjType {
    OID_LOCK_TABLE = 0,
    OID_LOCK_USER = 1,
    OID_LOCK_TABLESPACE_SET = 2,
    OID_LOCK_DATASPACE = 3,
    OID_LOCK_OUTLINE = 4,
    OID_LOCK_TABLESPACE = 5,
    OID_LOCK_TABLESPACE_NAME = 6,
    OID_LOCK_AUDIT = 7,
    OID_LOCK_CONSUMER_GROUP = 8,
    OID_LOCK_GROUP_MAPPING = 9,
    OID_LOCK_PLAN = 10,
    OID_LOCK_PLAN_DIRECTIVE = 11,
    OID_LOCK_DSTB_DDL_GLOBAL = 12,
    OID_LOCK_PROFILE = 13,
    OID_LOCK_DBLINK = 14,
    OID_LOCK_DBLINK_NAME = 15,
    OID_LOCK_DIRECTORY = 16,
    OID_LOCK_PARTITION = 17,
    OID_LOCK_TYPE_COUNT = 18,
} ObjType;

/*
 * Owned by the caller. Invariant: an object id occurs at most once per list; an exclusive item
 * has refCount 1, a shared one a count per holder, an intent one is a shared item whose holders
 * are being waited out. index[k] finds an object id's position in locksList[k] without a walk.
 */
typedef struct StOidLockArray {
    List* locksList[OID_LOCK_TYPE_COUNT];
    SpinLock lock[OID_LOCK_TYPE_COUNT];
    CodPointer index[OID_LOCK_TYPE_COUNT];
} OidLockArray;

typedef struct StOidLockItem {
    CodUint64 oid;
    CodUint32 refCount;
    CodUint8 type; /* ObjLockType */
    CodUint8 reserved[3];
} OidLockItem;

typedef struct StOidLockEntry {
    CodUint64 oid;
    ObjLockType lockType;
    ObjType objType;
} OidLockEntry;

/* Clears the record and creates the 18 empty lists; on failure undoes what it made, -1. */
OXI_EXPORT CodResult oxiCreateOidLocks(OidLockArray* array);
/* Destroys every list under its lock; returns 0. */
OXI_EXPORT CodResult oxiDestroyOidLocks(OidLockArray* array);
OXI_EXPORT void oxiSetOidLockEntry(OidLockEntry* entry, CodUint64 oid, ObjLockType lockType, ObjType objType);
/* Appends "oid,lockType,objType|" to text within maxLen bytes; error 215 when it does not fit. */
OXI_EXPORT CodResult oxiSrlzOidLockEntry(OidLockEntry* entry, CodText* text, CodUint32 maxLen);
/*
 * Takes a lock, trying every 100 ms while waitTimes (milliseconds) covers the time waited (0: one
 * attempt, 250: three); false when it could not, or when *interrupt is set at a check.
 */
OXI_EXPORT CodBool oxiLockOidSharedTimeout(OidLockArray* array, CodUint64 oid, ObjType objType, CodUint32 waitTimes,
                                           volatile CodUint8* interrupt);
OXI_EXPORT CodBool oxiLockOidExclusiveTimeout(OidLockArray* array, CodUint64 oid, ObjType objType,
                                              CodUint32 waitTimes, volatile CodUint8* interrupt);
/* Waits out the shared holders (as an intent lock) for up to waitTimes ms of spin-lock sleeps. */
OXI_EXPORT CodBool oxiLockOidForceExclusiveTimeout(OidLockArray* array, CodUint64 oid, ObjType objType,
                                                   CodUint32 waitTimes, volatile CodUint8* interrupt);
/* Releases one hold; nothing when the object holds no lock. */
OXI_EXPORT void oxiUnLockOid(OidLockArray* array, CodUint64 oid, ObjType objType);
/*
 * Installs every entry of a text without waiting. A text that does not parse (308, the number
 * reader's error, 4406 for an object kind or lock type outside its enumeration) installs nothing;
 * a conflict is 4406 and the entries this call installed are released again, so a failure leaves
 * the table as it was.
 */
OXI_EXPORT CodResult oxiLockOids(OidLockArray* array, CodText* text);
/* Releases every entry of a text; a text that does not parse releases nothing. */
OXI_EXPORT CodResult oxiUnlockOids(OidLockArray* array, CodText* text);

COD_EXTERN_C_END

#endif /* OXI_OID_LOCK_H */
