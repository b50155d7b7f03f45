/*
 * qxt_client.h
 *    The external module client, as the database server calls it: the environment with its
 *    supervision of the module process, the back-off between retries, and the byte-string
 *    obfuscation shared with the module.
 *
 * The obfuscation only keeps bytes from being read at a glance: what keeps secrets from other
 * users is the module socket, which lies in a folder of the server's user and whose peer's user
 * is checked on both sides.
 */
#ifndef QXT_CLIENT_H
#define QXT_CLIENT_H

#include "oxi_types.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

/* A module-side key: 64 bits, or an id and its version. */
typedef union UnQxtKey {
    CodUint64 value;
    struct {
        CodUint32 id;
        CodUint32 version;
    };
} QxtKey;

/* The server's per-session link transaction state; any of them may be null. */
typedef void (*QxtSetXidFunc)(CodPointer hInstance, CodUint32 sid, CodUint32 xid);
typedef CodUint32 (*QxtGetXidFunc)(CodPointer hInstance, CodUint32 sid);
typedef void (*QxtSetXactFunc)(CodPointer hInstance, CodUint32 sid, CodBool flag);
typedef CodBool (*QxtGetXactFunc)(CodPointer hInstance, CodUint32 sid);

/* The server's settings, copied into the environment (the texts are copied too). */
typedef struct StQxtProfile {
    const CodChar* homePath;   /* the module program is bin/qxt_server under it */
    const CodChar* dataPath;   /* holds the socket instance/qxt.ipc */
    CodUint32 conns;           /* wanted connections; at least 16 are made */
    CodUint32 lnCursors;       /* database-link data sets */
    CodUint32 lnDataSetSize;   /* bytes per data set buffer */
    QxtSetXidFunc dblinkSetXid;
    QxtGetXidFunc dblinkGetXid;
    QxtSetXactFunc dblinkSetXact;
    QxtGetXactFunc dblinkGetXact;
    CodPointer hInstance;      /* first argument of the four callbacks */
} QxtProfile;

typedef struct StQxtEnv QxtEnv;

/* The server's handle record: the environment and the lock of its retry back-off. */
typedef struct StQxtEnvDef {
    QxtEnv* hQxtEnv;
    SpinLock lock;
} QxtEnvDef;

/*
 * Creates the environment, starts the module and its supervision thread "qxt daemon" and stores
 * the handle in *hEnv. handler is the server's handler record, kept for the calls. 0 or -1.
 */
OXI_EXPORT CodResult qxtCreateEnv(const QxtProfile* profile, CodPointer handler, QxtEnv** hEnv);
/* Stops supervision, disconnects every link and frees the environment; null is ignored. */
OXI_EXPORT void qxtDestroyEnv(QxtEnv* hEnv);
/* Asks the module to stop, without waiting; failures are ignored. */
OXI_EXPORT void qxtShutdown(QxtEnv* env);
/* Whether the last heartbeat was answered. */
OXI_EXPORT CodBool qxtCheckServerActive(QxtEnv* hEnv);
/*
 * Waits before the next retry while the module is unavailable: 10, 20, 40 .. 5120 ms; the call
 * after those ten fails at once with 7301 and starts the sequence again. 0 or -1.
 */
OXI_EXPORT CodResult qxtCheckAbortTimes(QxtEnvDef* ctx);

/*
 * Reversible obfuscation of a byte string: an 8-byte head, then 32 bytes per 16 input bytes.
 * bufSize is the room in out->data; out->size is set. 0 or -1 (45, 46).
 */
OXI_EXPORT CodResult qxtEncrypt(const CodBytes* in, CodBytes* out, CodUint32 bufSize);
OXI_EXPORT CodResult qxtDecrypt(const CodBytes* in, CodBytes* out, CodUint32 bufSize);

COD_EXTERN_C_END

#endif /* QXT_CLIENT_H */
