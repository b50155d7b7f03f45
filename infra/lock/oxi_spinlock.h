/*
 * oxi_spinlock.h
 *    Spin locks: one 32-bit word per lock, taken with an atomic exchange.
 *
 * Every call that may wait names a row of the lock attribute table; the row gives the class name,
 * how long to spin before sleeping, the sleep, and a count of sleeps that shows contention per
 * class. There is no owner and no re-entry: a thread that takes a lock it holds waits for ever.
 * Guard short sections only.
 */
#ifndef OXI_SPINLOCK_H
#define OXI_SPINLOCK_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* 0 free, 1 held; initialise by setting to 0. */
typedef volatile CodUint32 SpinLock;

typedef void (*SpinSleep)(void);

typedef struct StSpinLockAttr {
    const CodChar* name;
    CodUint32 spinCount;
    SpinSleep sleep;
    volatile CodInt64 sleepTimes; /* atomically incremented after every sleep of a waiter */
} SpinLockAttr;

typedef enum EnSpinLockAttrType {
    SPINLOCK_OTHERS = 0,
    SPINLOCK_DATABASE = 1,
    SPINLOCK_BPBUCKET = 2,
    SPINLOCK_BPPART = 3,
    SPINLOCK_BPPOOL = 4,
    SPINLOCK_DTYBLOCK = 5,
    SPINLOCK_MPOOL = 6,
    SPINLOCK_DICT = 7,
    SPINLOCK_DICT_MGR = 8,
    SPINLOCK_SCN = 9,
    SPINLOCK_CURSOR_POOL = 10,
    SPINLOCK_XACT = 11,
    SPINLOCK_XENTRY = 12,
    SPINLOCK_XMAP_ITEM = 13,
    SPINLOCK_XRM = 14,
    SPINLOCK_LOCKPOOL = 15,
    SPINLOCK_SPACE = 16,
    SPINLOCK_CKPT = 17,
    SPINLOCK_VM = 18,
    SPINLOCK_UNDO = 19,
    SPINLOCK_CTRL = 20,
    SPINLOCK_SQL_POOL = 21,
    SPINLOCK_XA = 22,
    SPINLOCK_XABUCKET = 23,
    SPINLOCK_XAENTRY = 24,
    SPINLOCK_HEAP = 25,
    SPINLOCK_LSC = 26,
    SPINLOCK_VGD = 27,
    SPINLOCK_AIM = 28,
    SPINLOCK_HOTCACHEPOOL = 29,
    SPINLOCK_BTREEDICTCACHE = 30,
    SPINLOCK_BAK = 31,
    SPINLOCK_LOGCOMMIT = 32,
    SPINLOCK_LOGCACHE = 33,
    SPINLOCK_LOGPART = 34,
    SPINLOCK_LOGPUSH = 35,
    SPINLOCK_LOGFLUSH = 36,
    SPINLOCK_REDO = 37,
    SPINLOCK_ARCHIVE = 38,
    SPINLOCK_USER = 39,
    SPINLOCK_ROLE = 40,
    SPINLOCK_STATS = 41,
    SPINLOCK_PL_POOL = 42,
    SPINLOCK_ALLOCATOR = 43,
    SPINLOCK_PRELOAD = 44,
    SPINLOCK_LSC_CACHE = 45,
    SPINLOCK_LSC_READER = 46,
    SPINLOCK_TRIGGER_SET = 47,
    SPINLOCK_LSC_SENDER = 48,
    SPINLOCK_LSC_SYNC_FILE = 49,
    SPINLOCK_WORKER_POOL = 50,
    SPINLOCK_HEALTH_MONITOR = 51,
    SPINLOCK_SHARE_POOL = 52,
    SPINLOCK_PACK_NAMESPACE = 53,
    SPINLOCK_MEM_FUNC = 54,
    SPINLOCK_LSC_BULKLOAD_BUFF = 55,
    SPINLOCK_LSC_BULKLOAD_XFMR = 56,
    SPINLOCK_COLUMNAR_MEMCTX = 57,
    SPINLOCK_TAC_MEMCTX = 58,
    SPINLOCK_TAC_MEMPOOL = 59,
    SPINLOCK_SPACE_MANAGER = 60,
    SPINLOCK_STMT = 61,
    SPINLOCK_HANDLER = 62,
    SPINLOCK_LARGE_POOL = 63,
    SPINLOCK_BR_RA = 64,
    SPINLOCK_DBWR = 65,
    SPINLOCK_REPLICA = 66,
    SPINLOCK_EXT_JAVA_VM = 67,
    SPINLOCK_EXT_JAVA_CLASS = 68,
    SPINLOCK_LSC_RECV = 69,
    SPINLOCK_LSC_MANAGER = 70,
    SPINLOCK_SESSION = 71,
    SPINLOCK_SESSION_POOL = 72,
    SPINLOCK_LOB_MANAGER = 73,
    SPINLOCK_SAVEPOINT_POOL = 74,
    SPINLOCK_INSTANCE_CMD = 75,
    SPINLOCK_CONVERT_PATH = 76,
    SPINLOCK_COS_HANDLER = 77,
    SPINLOCK_PLAN_STATS = 78,
    SPINLOCK_TAB_QUEUE = 79,
    SPINLOCK_UNIF_AUDIT = 80,
    SPINLOCK_SLICE_LOCK = 81,
    SPINLOCK_SLICE_LOCK_MANAGER = 82,
    SPINLOCK_SWF_BMC_CTRL = 83,
    SPINLOCK_AXC = 84,
    SPINLOCK_GLS = 85,
    SPINLOCK_GRM = 86,
    SPINLOCK_GRMBUCKET = 87,
    SPINLOCK_GRC = 88,
    SPINLOCK_GRC_CLOSE = 89,
    SPINLOCK_GXS = 90,
    SPINLOCK_BOC = 91,
    SPINLOCK_REFORM = 92,
    SPINLOCK_RECOVER = 93,
    SPINLOCK_AC_BUILDER = 94,
    SPINLOCK_OBJTYPE = 95,
    SPINLOCK_SLOWLOG = 96,
    SPINLOCK_MSG_QUEUE = 97,
    SPINLOCK_ICS_SEND = 98,
    SPINLOCK_ICS_POOL = 99,
    SPINLOCK_ICS_NODE_STATE = 100,
    SPINLOCK_ICS_ARRAY = 101,
    SPINLOCK_DSTB_SESSION_MANAGEER = 102,
    SPINLOCK_DSTB_SESSION = 103,
    SPINLOCK_DSTB_ERROR = 104,
    SPINLOCK_DSTB_GTS = 105,
    SPINLOCK_DSTB_GTS_SCN = 106,
    SPINLOCK_LAMPORT = 107,
    SPINLOCK_PROFILE = 108,
    SPINLOCK_AUDIT_QUEUE = 109,
    SPINLOCK_XFMR_RUNTIME = 110,
    SPINLOCK_XFMR_MANAGER = 111,
    SPINLOCK_XFMR = 112,
    SPINLOCK_INIFILE = 113,
    SPINLOCK_SESPARAM = 114,
    SPINLOCK_SYSPARAM = 115,
    SPINLOCK_LMM_HANDLER = 116,
    SPINLOCK_DSTB_CM_NOTIFY_HEAP = 117,
    SPINLOCK_COL_STMT = 118,
    SPINLOCK_DSTB_PUB = 119,
    SPINLOCK_DSTB_TM = 120,
    SPINLOCK_DSTB_CM_NODE_CACHE = 121,
    SPINLOCK_DSTB_ELECTION = 122,
    SPINLOCK_DSTB_CTRL = 123,
    SPINLOCK_DSTB_XA = 124,
    SPINLOCK_PARALLEL_READY_TASK = 125,
    SPINLOCK_PARALLEL_WAITING_TASK = 126,
    SPINLOCK_STAGE_RUNTIME = 127,
    SPINLOCK_EDS_INSERT = 128,
    SPINLOCK_EDS_CACHE = 129,
    SPINLOCK_OID_LOCK = 130,
    SPINLOCK_DATA_BUCKET = 131,
    SPINLOCK_OXLCONTEXT = 132,
    SPINLOCK_MEM_BUDDY = 133,
    SPINLOCK_MEM_CACHE = 134,
    SPINLOCK_HR_TIMER = 135,
    SPINLOCK_CHANNEL = 136,
    SPINLOCK_ICS_NODE = 137,
    SPINLOCK_SPACE_MSG = 138,
    SPINLOCK_PLUGIN_CACHE = 139,
    SPINLOCK_SQLMAP = 140,
    SPINLOCK_QFS_SHARED_AREA = 141,
    SPINLOCK_QFS_DISKGROUP = 142,
    SPINLOCK_QFS_BLOCK = 143,
    SPINLOCK_QFS_HANDLER = 144,
    SPINLOCK_QFS_CKPT = 145,
    SPINLOCK_QFS_REDO = 146,
    SPINLOCK_QFS_DIR = 147,
    SPINLOCK_QFS_INST = 148,
    SPINLOCK_QFS_TOPO = 149,
    SPINLOCK_QFS_REP = 150,
    SPINLOCK_SMART = 151,
    SPINLOCK_QFS_RECYCLE = 152,
    SPINLOCK_DSTB_MM = 153,
    SPINLOCK_COL_RTF_CTX_MGR = 154,
    SPINLOCK_SEGSTATS = 155,
    SPINLOCK_DISKCACHE = 156,
    SPINLOCK_DISKCACHE_INDEX = 157,
    SPINLOCK_DISKCACHE_WRITER = 158,
    SPINLOCK_DISKCACHE_EXTEND = 159,
    SPINLOCK_DISKCACHE_LRU = 160,
    SPINLOCK_DISKCACHE_RW = 161,
    SPINLOCK_AXC_MSG_POOL = 162,
    SPINLOCK_AXC_MSG_CELL = 163,
    SPINLOCK_AXC_MSG_TASK = 164,
    SPINLOCK_AXC_MSG_IDENT = 165,
    SPINLOCK_DPH = 166,
    SPINLOCK_DPH_REUSE = 167,
    SPINLOCK_RCYBP_POOL = 168,
    SPINLOCK_RCYBP_CTRL = 169,
    SPINLOCK_RSRC_QUEUE = 170,
    SPINLOCK_GRC_MIGRATION = 171,
    SPINLOCK_GLOBAL_DATAOID = 172,
    SPINLOCK_PX_RES_MGR = 173,
    SPINLOCK_RES_MGR = 174,
    SPINLOCK_PX_RANGE_SET = 175,
    SPINLOCK_QSTREAM = 176,
    SPINLOCK_DISK = 177,
    SPINLOCK_TRACE_FILE = 178,
    SPINLOCK_RES_MEM_MGR = 179,
    SPINLOCK_EXEC_QUOTA = 180,
    SPINLOCK_RSRC_MEM = 181,
    SPINLOCK_LOCK_CACHE = 182,
    SPINLOCK_KV = 183,
    SPINLOCK_LRU = 184,
    SPINLOCK_INST_LOCK = 185,
    SPINLOCK_META_AGENT = 186,
    SPINLOCK_META_DC = 187,
    SPINLOCK_METACACHE = 188,
    SPINLOCK_META_MANIFEST = 189,
    SPINLOCK_UNIF_AUDIT_CACHE = 190,
    SPINLOCK_RCY_BUDDY = 191,
    SPINLOCK_BO = 192,
    SPINLOCK_BOBUCKET = 193,
    SPINLOCK_QCS_ALERT = 194,
    SPINLOCK_QCS_DISK_HB = 195,
    SPINLOCK_QCS_MONITOR = 196,
    SPINLOCK_QCS_CM_BUFF = 197,
    SPINLOCK_QCS_IO_GUARD = 198,
    SPINLOCK_QCS_MNGR_MSG = 199,
    SPINLOCK_QCS_RESOURCE = 200,
    SPINLOCK_QCS_MONIT_MSG = 201,
    SPINLOCK_QCS_CM_MASTER = 202,
    SPINLOCK_QCS_TOPO_MNGR = 203,
    SPINLOCK_QCS_VOTE_TRIG = 204,
    SPINLOCK_QCS_EXCEPTION = 205,
    SPINLOCK_QCS_WAIT_ROOM = 206,
    SPINLOCK_QCS_RES_STATUS = 207,
    SPINLOCK_QCS_MONIT_THREAD = 208,
    SPINLOCK_QCS_MONIT_TOGGLE = 209,
    SPINLOCK_QCS_TOOL = 210,
    SPINLOCK_MEMORY_BALANCER = 211,
    SPINLOCK_MEX_BASE = 212,
    SPINLOCK_MEX_AREA = 213,
    SPINLOCK_MEX_BIN = 214,
    SPINLOCK_MEX_EHEAP = 215,
    SPINLOCK_MEX_PAGE_SET = 216,
    SPINLOCK_MEX_STATS = 217,
    SPINLOCK_DDL = 218,
    SPINLOCK_SO_PIPE = 219,
    SPINLOCK_KST = 220,
    SPINLOCK_DEK = 221,
    SPINLOCK_LOGIC_REP_XACT_LIST = 222,
    SPINLOCK_FLB_DB = 223,
    SPINLOCK_FLB_PUSHPART = 224,
    SPINLOCK_DC_NOT_READY = 225,
    SPINLOCK_BIP = 226,
    SPINLOCK_ATTR_COUNT = 227,
} SpinLockAttrType;

/* Indexed by SpinLockAttrType; read without a lock. */
OXI_EXPORT extern SpinLockAttr g_SpinLockAttrs[SPINLOCK_ATTR_COUNT];
/* Default sleeps the calling thread has taken. */
OXI_EXPORT extern __thread CodUint64 gTlsSpinSleeps;

/* Waits for a held lock: back-off, then the row's sleep, until taken. Used by spinLock. */
OXI_EXPORT void spinLockWait(SpinLock* lock, CodUint32 attrId);
/* Like spinLock, but false when the lock is still held after times sleeps; true when taken. */
OXI_EXPORT CodBool spinTryLockTimes(SpinLock* lock, CodUint32 attrId, CodUint32 times);
/* The row of attrId; ids above 226 give row 0 ("OTHERS"). */
OXI_EXPORT SpinLockAttr* getSpinLockAttr(CodUint32 attrId);
/* The row's sleep, then one more in its sleepTimes. */
OXI_EXPORT void spinSleep(CodUint32 attrId);
/* Sleeps 100 microseconds and counts it in the thread's gTlsSpinSleeps. */
OXI_EXPORT void spinSleepDefault(void);
OXI_EXPORT CodUint64 spinGetTlsSleeps(void);

/* One attempt: reads first so that waiters do not write the line while it is held. */
static inline CodBool spinTryLock(SpinLock* lock)
{
    /* Relaxed: the exchange decides and gives the ordering. */
    return __atomic_load_n(lock, __ATOMIC_RELAXED) == 0 && __atomic_exchange_n(lock, 1u, __ATOMIC_ACQUIRE) == 0;
}

/* Takes the lock; the uncontended path is one read and one exchange, with no call. */
static inline void spinLock(SpinLock* lock, CodUint32 attrId)
{
    if (COD_LIKELY(spinTryLock(lock))) {
        return;
    }
    spinLockWait(lock, attrId);
}

/* Releases the lock; a null lock is ignored. */
static inline void spinUnlock(SpinLock* lock)
{
    if (lock != NULL) {
        __atomic_store_n(lock, 0u, __ATOMIC_RELEASE);
    }
}

COD_EXTERN_C_END

#endif /* OXI_SPINLOCK_H */
