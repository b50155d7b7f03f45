/*
 * qac_env_internal.h
 *    The environment record, the process default environment gClientEnv, process
 *    initialisation, the memory every handle takes through its environment, and the argument
 *    checks of the qac entry points.
 */
#ifndef QAC_ENV_INTERNAL_H
#define QAC_ENV_INTERNAL_H

#include "qacli.h"
#include "qac_heartbeat_internal.h"
#include "qac_tls_internal.h"
#include "thread/oxi_thread.h"

COD_EXTERN_C_BEGIN

#define QAC_ENV_TEXT_SIZE 256
#define QAC_FORMAT_BUF_SIZE 65
#define QAC_FORMAT_MAX_LEN 64
#define QAC_OPTIMIZED_RESULTSETS 4
#define QAC_ENV_INI_NAME "?/client/zorc_env.ini"
#define QAC_ENV_INI_BUF_SIZE 131072u

/* Environment attributes without a symbolic name. */
#define QAC_ATTR_DATE_FORMAT 60
#define QAC_ATTR_CHARSET_NAME 61
#define QAC_ATTR_DATA_PATH 63

/* The caller's memory callbacks; also the owner handed to every collection under the environment. */
typedef struct StQacEnvMemCbs {
    QacPointer ctxp;
    QacMalocFunc malocFp;
    QacRalocFunc ralocFp;
    QacMfreeFunc mfreeFp;
} QacEnvMemCbs;

/*
 * The date-time formats and character set of the typed-value context that the client keeps.
 * Each format text points at its own buffer once set (never at another record's); charset equals
 * the environment's.
 */
typedef struct StQacVarEnv {
    CodChar dateFormatBuffer[QAC_FORMAT_BUF_SIZE];
    CodChar shortTimeFormatBuffer[QAC_FORMAT_BUF_SIZE];
    CodChar timestampFormatBuffer[QAC_FORMAT_BUF_SIZE];
    CodChar timestampTzFormatBuffer[QAC_FORMAT_BUF_SIZE];
    CodText dateFormat;
    CodText shortTimeFormat;
    CodText timestampFormat;
    CodText timestampTzFormat;
    CodUint16 charset;
    /* Session values the server sends after every login. */
    CodUint16 ncharset;        /* national charset */
    CodBool enableZeroDate;    /* dates of all zeros are allowed */
    CodBool enableZeroInDate;  /* zero months and days are allowed */
} QacVarEnv;

/*
 * An environment. Fields marked "default only" are used in gClientEnv alone, under its lock;
 * every other record is a copy of gClientEnv with its own memory callbacks, heartbeat list and
 * thread manager.
 */
struct StQacEnv {
    QacHandleType type;                 /* QAC_HANDLE_ENV once valid */
    volatile CodBool initialized;       /* default only: process initialisation done */
    CodBool returnSuccessWithInfo;      /* attribute 64 */
    volatile CodBool uKeyInitialized;   /* default only: a login opened the USB-key library */
    CodUint8 encryptEngine;             /* EncryptEngineType to start */
    CodUint32 envCount;                 /* default only: environments alive */
    CodUint32 optimizedResutsets;
    CodUint32 charset;                  /* CodCharsetId */
    const CodChar* home;                /* ZORDB_HOME as the process holds it */
    QacVarEnv varEnv;
    CodChar data[QAC_ENV_TEXT_SIZE];    /* data directory */
    QacSSLInitAttr sslInitAttr;         /* default only */
    QacHeartBeats heartBeats;
    CodThreadManager manager;
    QacEnvMemCbs memCallbacks;
    CodUint32 encEngineRefCount;        /* default only: security engine users */
    SpinLock lock;                      /* default only, and the session settings a connect writes */
    SpinLock lobsLock;                  /* guards lobs: connections on other threads share it */
    QacLobLocator* lobs;                /* the locators allocated under this environment */
    CodChar softwareVersion[QAC_ENV_TEXT_SIZE];
    CodChar clientDriver[QAC_ENV_TEXT_SIZE];
};

extern QacEnv gClientEnv;

/*
 * The security engine's start and stop, its name lookup and the USB-key library's close: the
 * engine's own functions, replaced by tests. A start that fails fails the environment (no
 * fall-back to clear-text login); a null slot skips that step.
 */
typedef struct StQacEngineOps {
    CodResult (*oxiEncryptEngineInit)(CodUint8 engineType);
    void (*oxiEncryptEngineClose)(void);
    CodInt32 (*oxiGetEngineTypeByName)(const CodChar* name);
    void (*oxiLibUKeyClose)(void);
} QacEngineOps;

extern QacEngineOps gQacEngineOps;

/* ---- argument checks (8045, 8027) ---- */

CodResult checkHandleNotNull(const void* pointer);
CodResult checkValueNotNull(const void* pointer);
CodResult checkAttrSetBufValid(CodInt32 len);
CodResult checkAttrGetBufValid(const void* buf, CodInt32 len);
/* Null: 8045; a record of another type: 8015 naming the expected one ("QAC_HANDLE_ENV", ...). */
CodResult checkHandleOfType(const void* handle, QacHandleType type, const CodChar* expected);
/* Records 8004 for the named buffer and returns -1. */
QacResult qacBufferTooSmall(const CodChar* what);

/* ---- process initialisation ---- */

/* Once per process: oxiInit(0), the client settings, the date-format index. */
QacResult qacInitDefaultEnv(void);
/* Fills gClientEnv from the environment variables and the settings file. */
QacResult qacLoadEnv(void);
/* Copies gClientEnv into env, all but its lock; the format texts point at env's own buffers. */
void qacCopyDefaultEnv(QacEnv* env);
/* Counts one more engine user; the first starts the engine. */
QacResult qacInitEncryptEngine(void);

/* "ZORDB_DATA" / attribute 63: an absolute or "+" path of at most 255 bytes, normalised (8047). */
QacResult qacDoSetDataPath(QacEnv* env, const CodChar* value, CodInt32 len);

/* ---- memory (a null result of a caller callback records nothing) ---- */

QacResult qacAlloc(QacEnv* env, CodUint32 size, QacPointer* out);
void qacFree(QacEnv* env, QacPointer ptr);
QacResult qacExtend(QacEnv* env, QacPointer* ptr, CodUint32 oldSize, CodUint32 newSize);
CodResult qacAllocCb(CodPointer owner, CodUint32 size, CodPointer* out);
void qacFreeCb(CodPointer owner, CodPointer ptr);
/* qacAlloc that replaces whatever went wrong by error 101 with the size and what. */
QacResult qacAllocFor(QacEnv* env, CodUint32 size, const CodChar* what, QacPointer* out);

COD_EXTERN_C_END

#endif /* QAC_ENV_INTERNAL_H */
