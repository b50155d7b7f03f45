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
#include "variant/var_variant.h"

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

/* Subprogram types of an external procedure. */
typedef enum EnSoType {
    SO_FUNCTION = 0,
    SO_PROCEDURE = 1,
    SO_PACKAGE = 2,
    SO_TRIGGER = 3,
    SO_ANONYMOUS_BLOCK = 4,
    SO_PACKAGE_BODY = 5,
    SO_PACKAGE_BODY_INIT = 6,
    SO_OBJECT_TYPE = 7,
    SO_OBJECT_TYPE_BODY = 8,
} EnSoType;

typedef enum EnExtProcLang {
    EXTPROC_LANG_C = 0,
    EXTPROC_LANG_JAVA = 1,
} EnExtProcLang;

/* The object type whose drop removes a library; any other drops a procedure. */
#define OBJECT_TYPE_LIBRARY 22U

/*
 * The server's side of a procedure call; every operation takes the caller's callback context
 * first. The values handed to setOutput and setReturn point into the reply and are valid only
 * during the call.
 */
typedef struct StQxtProcHandler {
    CodUint16 (*getInputCount)(CodPointer cb);
    CodInt32 (*getInput)(CodPointer cb, CodUint16 index, Variant* value); /* nonzero: failure */
    CodUint16 (*getCharsetId)(CodPointer cb);
    CodUint8 (*getSoType)(CodPointer cb);
    CodInt32 (*setOutput)(CodPointer cb, CodUint16 argId, const Variant* value);
    CodInt32 (*setReturn)(CodPointer cb, const Variant* value);
    CodInt32 (*setKey)(CodPointer cb, CodUint64 key);
    CodBool (*checkKey)(CodPointer cb); /* whether this reply's outputs are to be taken */
    CodUint32 timeout;                  /* ms, for getting a connection and for the call */
} QxtProcHandler;

typedef struct StExtProcJavaDef {
    CodText className;
    CodText signature;
    CodUint64 jvmXms;
    CodUint64 jvmXmx;
} ExtProcJavaDef;

typedef struct StExtProcDef {
    CodUint32 uid;
    CodText name;
    CodText libName;
    CodText libFile;
    CodText func;
    CodUint32 lang;   /* EXTPROC_LANG_C or EXTPROC_LANG_JAVA */
    CodUint8 soType;  /* an EnSoType */
    CodUint64 key;    /* from an earlier call; FAST_CALL sends it */
    ExtProcJavaDef javaExDef;
} ExtProcDef;

typedef struct StExtDropObjDef {
    CodText name;
    CodUint32 uid;
    CodUint8 type; /* OBJECT_TYPE_LIBRARY drops a library */
} ExtDropObjDef;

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

/* Copies the eight operations and the time-out into the environment. */
OXI_EXPORT void qxtSetProcHandler(QxtEnv* hEnv, const QxtProcHandler* handler);
/*
 * Calls an external procedure through the module (CALL, or FAST_CALL with the definition's key);
 * the key and the outputs go back through the procedure handler. handler is the server's cancel
 * context. 0 or -1; the connection is back in the pool either way.
 */
OXI_EXPORT CodResult qxtCallProc(QxtEnv* hEnv, CodPointer cb, CodUint32 sid, const ExtProcDef* def,
                                 CodPointer handler);
OXI_EXPORT CodResult qxtFastCallProc(QxtEnv* hEnv, CodPointer cb, CodUint32 sid, const ExtProcDef* def,
                                     CodPointer handler);
/* Drops a library or a procedure in the module; the module's errors come back unwrapped. */
OXI_EXPORT CodResult qxtDropExtObj(QxtEnv* hEnv, CodUint32 sid, const ExtDropObjDef* def, CodPointer handler);

/*
 * Reversible obfuscation of a byte string: an 8-byte head, then 32 bytes per 16 input bytes.
 * bufSize is the room in out->data; out->size is set. 0 or -1 (45, 46).
 */
OXI_EXPORT CodResult qxtEncrypt(const CodBytes* in, CodBytes* out, CodUint32 bufSize);
OXI_EXPORT CodResult qxtDecrypt(const CodBytes* in, CodBytes* out, CodUint32 bufSize);

COD_EXTERN_C_END

#endif /* QXT_CLIENT_H */
