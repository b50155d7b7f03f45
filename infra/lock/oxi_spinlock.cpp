/*
 * oxi_spinlock.cpp
 *    The lock attribute table and the waiting side of spin locks.
 */
#include "lock/oxi_spinlock.h"

#include <immintrin.h>
#include <time.h>

// Holds the table of lock classes and the slow path of spin locks. A waiter alternates attempts,
// rounds of growing pauses and sleeps, with the spin length and the sleep function taken from the
// row its attribute id selects. spinLockWait goes on until it has the lock, while spinTryLockTimes
// stops after a given number of sleeps. Sleeps are counted twice for different readers: per class
// in the row, shared by all threads, and per thread in this counter, which the latch time-outs
// measure against.
__thread CodUint64 gTlsSpinSleeps;

namespace {

// The starting spinCount of every row, and so the longest single back-off pass.
constexpr CodUint32 kDefaultSpinCount = 128;

/*
 * Exponential back-off: passes of 1, 2, 4, ... pauses while the pass is at most spinCount, each
 * followed by one attempt. True when the lock was taken.
 */
bool backOff(SpinLock* lock, CodUint32 spinCount)
{
    // A spinCount of 128 gives 8 passes with 255 pauses in all; 100 stops after the pass of 64,
    // with 127 pauses and 7 attempts. The n != 0 test matters for a spinCount of 2^31 or more: the
    // shift then drops the top bit, and n would stay 0 and loop for ever.
    for (CodUint32 n = 1; n != 0 && n <= spinCount; n <<= 1) {
        for (CodUint32 i = 0; i < n; i++) {
            _mm_pause();
        }
        // Trying only between passes keeps a waiter off the lock word for longer the longer it has
        // waited.
        if (spinTryLock(lock)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Rows carry no id and are found by position alone, so their order must follow SpinLockAttrType:
// "DIRTY BLOCK ENQUE", the sixth row, serves SPINLOCK_DTYBLOCK = 5. A row put in the middle
// without its enumerator shifts every class after it.
#define SPIN_ROW(name) {name, kDefaultSpinCount, spinSleepDefault, 0}

// Constant-initialised: every row is ready before any constructor runs.
SpinLockAttr g_SpinLockAttrs[SPINLOCK_ATTR_COUNT] = {
    SPIN_ROW("OTHERS"),
    SPIN_ROW("DATABASE"),
    SPIN_ROW("BUFFER POOL BUCKET"),
    SPIN_ROW("BUFFER POOL PARTITION"),
    SPIN_ROW("BUFFER POOL"),
    SPIN_ROW("DIRTY BLOCK ENQUE"),
    SPIN_ROW("MEMORY POOL"),
    SPIN_ROW("DICTIONARY CACHE"),
    SPIN_ROW("SMART DC MANAGER"),
    SPIN_ROW("SCN GENERATOR"),
    SPIN_ROW("CURSOR POOL"),
    SPIN_ROW("XACT LIST"),
    SPIN_ROW("XACT ENTRY"),
    SPIN_ROW("XACT XAMP ITEM"),
    SPIN_ROW("XRM"),
    SPIN_ROW("LOCK POOL"),
    SPIN_ROW("TABLESPACE"),
    SPIN_ROW("CKPT MANAGER"),
    SPIN_ROW("VM"),
    SPIN_ROW("UNDO SEGMENT"),
    SPIN_ROW("CTRL"),
    SPIN_ROW("SQL POOL"),
    SPIN_ROW("XA"),
    SPIN_ROW("XA BUCKET"),
    SPIN_ROW("XA ENTRY"),
    SPIN_ROW("HEAP DICT"),
    SPIN_ROW("LSC DICT"),
    SPIN_ROW("LSC MCOL"),
    SPIN_ROW("AIM BLOCK"),
    SPIN_ROW("HOT CACHE POOL"),
    SPIN_ROW("BTREE DICT CACHE"),
    SPIN_ROW("BACKUP"),
    SPIN_ROW("LOG COMMIT"),
    SPIN_ROW("LOG CACHE"),
    SPIN_ROW("LOG PART"),
    SPIN_ROW("LOG PUSH"),
    SPIN_ROW("LOG FLUSH"),
    SPIN_ROW("REDO"),
    SPIN_ROW("ARCHIVE"),
    SPIN_ROW("USER"),
    SPIN_ROW("ROLE"),
    SPIN_ROW("STATISTICS"),
    SPIN_ROW("PL POOL"),
    SPIN_ROW("ALLOCATOR"),
    SPIN_ROW("PRELOAD"),
    SPIN_ROW("LSC CACHE"),
    SPIN_ROW("LSC READER"),
    SPIN_ROW("TRIGGER SET"),
    SPIN_ROW("LSC SENDER"),
    SPIN_ROW("LSC SYNC"),
    SPIN_ROW("WORKER POOL"),
    SPIN_ROW("HEALTH MONITOR"),
    SPIN_ROW("SHARE POOL"),
    SPIN_ROW("PACKAGE NAMESPACE"),
    SPIN_ROW("MEMORY FUNC"),
    SPIN_ROW("LSC BULKLOAD BUFF"),
    SPIN_ROW("LSC BULKLOAD XFMR"),
    SPIN_ROW("COLUMNAR MEMCTX"),
    SPIN_ROW("TAC MEMCTX"),
    SPIN_ROW("TAC MEMPOOL"),
    SPIN_ROW("TABLESPACE MANAGER"),
    SPIN_ROW("STMT"),
    SPIN_ROW("HANDLER"),
    SPIN_ROW("LARGE POOL"),
    SPIN_ROW("BUFFER READ AHEAD"),
    SPIN_ROW("DBWR"),
    SPIN_ROW("REPLICATION"),
    SPIN_ROW("JAVA VM"),
    SPIN_ROW("JAVA CLASS"),
    SPIN_ROW("LSC RECEIVER"),
    SPIN_ROW("LSC MANAGER"),
    SPIN_ROW("SESSION"),
    SPIN_ROW("SESSION POOL"),
    SPIN_ROW("LOB MANAGER"),
    SPIN_ROW("SAVEPOINT POOL"),
    SPIN_ROW("INSTANCE CMD"),
    SPIN_ROW("CONVERT PATH"),
    SPIN_ROW("COS HANDLER"),
    SPIN_ROW("PLAN STATS"),
    SPIN_ROW("TABLE QUEUE"),
    SPIN_ROW("UNIF AUDIT"),
    SPIN_ROW("LSC SLICE LOCK"),
    SPIN_ROW("LSC SLICE LOCK MANAGER"),
    SPIN_ROW("MCOL DICT CACHE"),
    SPIN_ROW("CLUSTER"),
    SPIN_ROW("GLS"),
    SPIN_ROW("GC RESOURCE"),
    SPIN_ROW("GC RESOURCE BUCKET"),
    SPIN_ROW("GRC"),
    SPIN_ROW("GRC CLOSE"),
    SPIN_ROW("LAMPORT SCN"),
    SPIN_ROW("SCN BOC"),
    SPIN_ROW("CLUSTER REFORM"),
    SPIN_ROW("CLUSTER RECOVER"),
    SPIN_ROW("AC BUILDER"),
    SPIN_ROW("UDT"),
    SPIN_ROW("SLOW LOG"),
    SPIN_ROW("MESSAGE QUEUE"),
    SPIN_ROW("ICS SEND"),
    SPIN_ROW("ICS POOL"),
    SPIN_ROW("ICS NODE STATE"),
    SPIN_ROW("ICS ARRAY"),
    SPIN_ROW("DSTB SESSION MANAGER"),
    SPIN_ROW("DSTB SESSION"),
    SPIN_ROW("DSTB ERROR"),
    SPIN_ROW("DSTB GTS"),
    SPIN_ROW("DSTB GTS SCN"),
    SPIN_ROW("XA LAMPORT"),
    SPIN_ROW("PROFILE"),
    SPIN_ROW("AUDIT QUEUE"),
    SPIN_ROW("XFMR RUNTIME"),
    SPIN_ROW("XFMR MANAGER"),
    SPIN_ROW("XFMR"),
    SPIN_ROW("INIFILE"),
    SPIN_ROW("SESPARAM"),
    SPIN_ROW("SYSPARAM"),
    SPIN_ROW("LMM HANDLER"),
    SPIN_ROW("CM NOTIFY HEAP"),
    SPIN_ROW("COLUMN STATEMENT"),
    SPIN_ROW("DSTB PUB"),
    SPIN_ROW("DSTB TM"),
    SPIN_ROW("CM NODE CACHE"),
    SPIN_ROW("ELECTION"),
    SPIN_ROW("DSTB CTRL"),
    SPIN_ROW("DSTB XA"),
    SPIN_ROW("PARALLEL READY TASK"),
    SPIN_ROW("PARALLEL WAITING TASK"),
    SPIN_ROW("STAGE RUNTIME"),
    SPIN_ROW("EDS INSERT"),
    SPIN_ROW("MCOL EDS CACHE"),
    SPIN_ROW("OID LOCK"),
    SPIN_ROW("DATA BUCKET"),
    SPIN_ROW("OXLCONTEXT"),
    SPIN_ROW("MEM BUDDY"),
    SPIN_ROW("MEM CACHE"),
    SPIN_ROW("HR TIMER"),
    SPIN_ROW("CHANNEL"),
    SPIN_ROW("ICS NODE"),
    SPIN_ROW("TABLESPACE MSG"),
    SPIN_ROW("PLUGIN CACHE"),
    SPIN_ROW("SQL MAP"),
    SPIN_ROW("QFS SHARED AREA"),
    SPIN_ROW("QFS DISKGROUP"),
    SPIN_ROW("QFS BLOCK"),
    SPIN_ROW("QFS HANDLER POOL"),
    SPIN_ROW("QFS CKPT"),
    SPIN_ROW("QFS REDO"),
    SPIN_ROW("QFS DIR"),
    SPIN_ROW("QFS INSTANCE"),
    SPIN_ROW("QFS TOPO"),
    SPIN_ROW("QFS REPLICATION"),
    SPIN_ROW("DBLINK"),
    SPIN_ROW("QFS RECYCLE"),
    SPIN_ROW("DSTB MM"),
    SPIN_ROW("COL RUNTIME FILTER CTX MGR"),
    SPIN_ROW("SEGSTATS"),
    SPIN_ROW("DISKCACHE"),
    SPIN_ROW("DISKCACHE INDEX"),
    SPIN_ROW("DISKCACHE WRITER"),
    SPIN_ROW("DISKCACHE EXTEND"),
    SPIN_ROW("DISKCACHE LRU"),
    SPIN_ROW("DISKCACHE RW"),
    SPIN_ROW("AXC MSG POOL"),
    SPIN_ROW("AXC MSG CELL"),
    SPIN_ROW("AXC MSG TASK"),
    SPIN_ROW("AXC MSG IDENT"),
    SPIN_ROW("CROSS EXEC"),
    SPIN_ROW("DPH REUSE"),
    SPIN_ROW("RCY BUFFER POOL"),
    SPIN_ROW("RCY BUFFER CTRL"),
    SPIN_ROW("RSRC QUEUE"),
    SPIN_ROW("GRC MIGRATE"),
    SPIN_ROW("GLOBAL DATA OID"),
    SPIN_ROW("PX RES MGR"),
    SPIN_ROW("RES MGR"),
    SPIN_ROW("PX RANGE SET"),
    SPIN_ROW("QSTREAM"),
    SPIN_ROW("DISK"),
    SPIN_ROW("TRACE_FILE"),
    SPIN_ROW("RES MEM MGR"),
    SPIN_ROW("EXEC QUOTA"),
    SPIN_ROW("RSRC MEM"),
    SPIN_ROW("READ CACHE"),
    SPIN_ROW("KV HASH"),
    SPIN_ROW("LRU"),
    SPIN_ROW("INST LOCK"),
    SPIN_ROW("META AGENT"),
    SPIN_ROW("META DC"),
    SPIN_ROW("META CACHE"),
    SPIN_ROW("META MANIFEST"),
    SPIN_ROW("UNIF AUDIT CACHE"),
    SPIN_ROW("RECOVERY BUDDY"),
    SPIN_ROW("BUFFER OBJECT"),
    SPIN_ROW("BUFFER OBJECT BUCKET"),
    SPIN_ROW("QCS ALERT"),
    SPIN_ROW("QCS DISK HEARTBEAT"),
    SPIN_ROW("QCS INSTANCE MONITOR"),
    SPIN_ROW("QCS CLUSTER MANAGER BUFFER"),
    SPIN_ROW("QCS IO SAFEGUARD"),
    SPIN_ROW("QCS MANAGER MESSAGE"),
    SPIN_ROW("QCS RESOURCE"),
    SPIN_ROW("QCS MONITOR MESSAGE"),
    SPIN_ROW("QCS CLUSTER MANAGER MASTER"),
    SPIN_ROW("QCS TOPO MANAGER"),
    SPIN_ROW("QCS VOTE TRIGGER"),
    SPIN_ROW("QCS EXCEPTION"),
    SPIN_ROW("QCS WAIT ROOM"),
    SPIN_ROW("QCS RESOURCE STATUS"),
    SPIN_ROW("QCS MONITOR THREAD"),
    SPIN_ROW("QCS MONITOR TOGGLE"),
    SPIN_ROW("QCS TOOL"),
    SPIN_ROW("MEMORY BALANCER"),
    SPIN_ROW("MEX BASE"),
    SPIN_ROW("MEX AREA"),
    SPIN_ROW("MEX BIN"),
    SPIN_ROW("MEX EHEAP"),
    SPIN_ROW("MEX PAGE SET"),
    SPIN_ROW("MEX STATS"),
    SPIN_ROW("DDL SUSPEND"),
    SPIN_ROW("PIPELINED FUNCTION"),
    SPIN_ROW("KST"),
    SPIN_ROW("DEK"),
    SPIN_ROW("LOGIC REP XACT LIST"),
    SPIN_ROW("FLASHBACK DATABASE"),
    SPIN_ROW("FLASHBACK PUSH"),
    SPIN_ROW("DC NOT READY"),
    SPIN_ROW("BUILTIN PACK"),
};

#undef SPIN_ROW

// The result is never null and points into the shared table, so a change made through it affects
// every user of that class.
SpinLockAttr* getSpinLockAttr(CodUint32 attrId)
{
    // An id of 226 gives the last row and 227 gives row 0. The id is unsigned, so the one
    // comparison also covers a negative value converted by the caller.
    return &g_SpinLockAttrs[attrId < SPINLOCK_ATTR_COUNT ? attrId : 0u];
}

// The latch time-outs see only sleeps that add to gTlsSpinSleeps. A row given another sleep
// function must count there as well, or waits on that row may never use up their budget.
void spinSleepDefault(void)
{
    struct timespec ts = {0, 100000};
    // A signal can end the sleep early; the rest is not slept, yet it counts as a full sleep, so
    // budgets count sleeps and not elapsed time.
    nanosleep(&ts, nullptr);
    // Needs no atomic step, as each thread has its own counter.
    gTlsSpinSleeps++;
}

void spinSleep(CodUint32 attrId)
{
    SpinLockAttr* attr = getSpinLockAttr(attrId);
    attr->sleep();
    // Atomic because waiters of the same class on different locks update one row; relaxed because
    // the count orders no other data.
    __atomic_add_fetch(&attr->sleepTimes, 1, __ATOMIC_RELAXED);
}

// The total since the thread began and never reset here, so callers keep a starting value and
// compare the difference.
CodUint64 spinGetTlsSleeps(void)
{
    return gTlsSpinSleeps;
}

// Has no limit and reports no failure: it returns only with the lock held. The caller must not
// hold the lock already.
void spinLockWait(SpinLock* lock, CodUint32 attrId)
{
    SpinLockAttr* attr = getSpinLockAttr(attrId);
    for (;;) {
        // Tried first in each round, as the holder may have let go since the caller's failed
        // attempt or during the sleep.
        if (spinTryLock(lock)) {
            return;
        }
        // A spinCount of 0 turns spinning off for the class, leaving one attempt between sleeps.
        if (attr->spinCount != 0 && backOff(lock, attr->spinCount)) {
            return;
        }
        // Gives up the processor, so that a holder that is not running can get on and release the
        // lock.
        spinSleep(attrId);
    }
}

// On true the caller owns the lock and must release it with spinUnlock; on false it holds nothing.
CodBool spinTryLockTimes(SpinLock* lock, CodUint32 attrId, CodUint32 times)
{
    SpinLockAttr* attr = getSpinLockAttr(attrId);
    // Counts this call's own sleeps, unlike the latch budget, which measures all default sleeps of
    // the thread.
    for (CodUint32 sleeps = 0;; sleeps++) {
        if (spinTryLock(lock)) {
            return COD_TRUE;
        }
        // Tested after the attempt and before the back-off: times 0 means one attempt with no
        // spinning, and times 2 means two rounds of back-off and sleep, then a last attempt.
        if (sleeps >= times) {
            return COD_FALSE;
        }
        if (attr->spinCount != 0 && backOff(lock, attr->spinCount)) {
            return COD_TRUE;
        }
        spinSleep(attrId);
    }
}
