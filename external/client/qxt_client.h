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
#include "memory/oxi_allocator.h"
#include "variant/var_variant.h"
#include "cs/oxi_protocol.h"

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

/* ---- database links: descriptions, cursors and queries ---- */

/* A remote column's attribute as it travels: 8 bytes. */
typedef struct StQlkColumnAttr {
    CodUint8 type;   /* data type id */
    CodUint8 flags;  /* bit 0 nullable, 1 invisible, 2 isChar, 3 storeAsLob, 4 isUnSigned */
    CodUint16 id;
    CodUint16 size;
    CodUint8 extra[2]; /* passed through */
} QlkColumnAttr;

typedef struct StQlkColumnDesc {
    QlkColumnAttr attr;
    CodText name;
} QlkColumnDesc;

/*
 * The columns of a table as they travel, in groups of at most 64: per column its attribute, the
 * length of its name and the name's offset in the one text that holds the group's names.
 */
typedef struct StQlkColumnGroup {
    QlkColumnAttr* attrs;
    CodUint16* nameOffsets;
    CodUint8* nameLens;
    CodText names;
    CodUint16 count;
} QlkColumnGroup;

/* The most columns a remote table or projection may have. */
#define QLK_MAX_COLUMNS 4096U
#define QLK_NO_COLUMN 0xFFFFFFFFU

typedef struct StQlkTable {
    QxtKey linkKey;
    CodUint32 serverAge;   /* the module process the description came from */
    CodUint16 columnCount;
    CodUint16* slots;      /* column ids sorted by the exact bytes of their names */
    CodPointer dblinkEntry;
    CodPointer dblinkEntity;
    QlkColumnGroup* columnGroups; /* columnCount divided by 64, rounded up */
    QlkColumnDesc* columns;
    CodText name;
    CodText alias;
} QlkTable;

/* Who describes: descriptions are allocated through mem and live as long as it does. */
typedef struct StQlkDescriber {
    QxtEnv* hEnv;
    MemAllocator mem;
    CodUint32 sid;
    CodUint32 uid;
    CodBool isDstbMode;
} QlkDescriber;

typedef enum EnQlkStmtType {
    QLK_STMT_UNKNOWN = 0,
    QLK_STMT_QUERY = 1,
    QLK_STMT_INSERT = 2,
    QLK_STMT_UPDATE = 3,
    QLK_STMT_DELETE = 4,
} EnQlkStmtType;

typedef struct StQlkCursorAttr {
    CodPointer stmt;
    CodPointer dataset; /* the server's row set, released with datasetRelease */
    CodUint16* projColumnMap;
    CodUint16* projColumnIds;
    CodUint32 bulkSize;
    CodUint16 projColumnCount;
} QlkCursorAttr;

/* The server's LOB append: one piece of a LOB column added to the target value. */
typedef CodResult (*QlkLobValueOpr)(CodPointer value, const CodUint8* data, CodUint32 size);

typedef struct StQlkDataSet QlkDataSet;

typedef struct StQlkCursor {
    QlkTable* table;
    CodText filter;
    QlkDataSet* dataSet;
    QlkLobValueOpr lobValueOpr;
    QlkCursorAttr* attr;
    CodUint32 sid;
    CodBool isEof;
    CodUint8 stmtType; /* an EnQlkStmtType */
    CodBool remoteEof;
} QlkCursor;

/* One argument of a remote function: 32 bytes, its name right behind it in the data set. */
typedef struct StQlkArg {
    CodText name;
    QlkColumnAttr attr;
    CodUint16 pos;
    CodUint8 direct;
    CodBool hasDefault;
} QlkArg;

typedef struct StQlkFuncDesc {
    CodUint8 objType;
    CodUint32 argsCount;
    QlkArg** args;
} QlkFuncDesc;

typedef struct StQlkFunc {
    CodUint64 remoteKey;
    CodUint32 serverAge;
    CodText name;
    CodPointer synDict;
} QlkFunc;

/* Takes a data set from the pool (7315 when all are in use) and gives it back. */
OXI_EXPORT CodResult qlkAllocDataSet(QxtEnv* hEnv, QlkDataSet** dataSet);
OXI_EXPORT CodResult qlkReleaseDataSet(QxtEnv* hEnv, QlkDataSet* dataSet);
/* A new table description in the describer's memory; name and alias are copied. */
OXI_EXPORT CodResult qlkAllocTable(QlkDescriber* dscr, const CodText* name, const CodText* alias, QlkTable** table);
/* Describes the remote table: its columns in the describer's memory. */
OXI_EXPORT CodResult qlkDescribeTable2(QlkDescriber* dscr, QlkTable* table, CodPointer handler);
/* The column of that id, or null. */
OXI_EXPORT const QlkColumnDesc* qlkGetColumnDesc(const QlkTable* table, CodUint32 id);
/* The id of the column of exactly that name, or QLK_NO_COLUMN; *desc set when found. */
OXI_EXPORT CodUint32 qlkFindColumn(const QlkTable* table, const CodText* name, const QlkColumnDesc** desc);
/* Describes a remote function; the arguments are placed in the cursor's data set. */
OXI_EXPORT CodResult qlkDescribeFunc(QlkDescriber* dscr, QlkCursor* cursor, const CodText* funcName,
                                     CodUint16 callArgsCount, QlkFuncDesc* funcDesc, CodPointer handler);
OXI_EXPORT CodUint32 calcQlkFuncHash(const QlkFunc* fn);
OXI_EXPORT CodBool isSameQlkFunc(const QlkFunc* f1, const QlkFunc* f2);
/* Opens a cursor on a data set of its own; nothing projected yet. */
OXI_EXPORT CodResult qlkOpenCursor(QxtEnv* hEnv, CodUint32 sid, QlkTable* table, QlkCursor* cursor);
/* Projects every column of the table in order, allocated through allocator. */
OXI_EXPORT CodResult qlkInitCursorWithWholeColumn(const MemAllocator* allocator, QlkCursor* cursor);
/* Sends the remote query of the projected columns; filter may be null. */
OXI_EXPORT CodResult qlkQuery(QxtEnv* hEnv, QlkCursor* cursor, const CodText* filter, CodPointer handler);
/* Moves to the next row; isEof tells the end. */
OXI_EXPORT CodResult qlkFetch(QxtEnv* hEnv, QlkCursor* cursor, CodPointer handler);
/* A value of the current row; the bytes point into the data set. */
OXI_EXPORT CodResult qlkGetColumnValue(QlkCursor* cursor, CodUint32 id, CodBytes* bytes, CodBool* isNull);
/* Reads one LOB column of the current row, piece by piece, through the cursor's lobValueOpr. */
OXI_EXPORT CodResult qlkGetLobValue(QxtEnv* hEnv, QlkCursor* cursor, CodPointer handler, CodUint16 columnId,
                                    CodPointer value);
/* Ends the remote query while the module still holds rows of it. */
OXI_EXPORT CodResult qlkCloseRemoteQuery(QxtEnv* hEnv, QlkCursor* cursor, CodPointer handler);
/* Releases the server's row set, ends the remote query and returns the data set. */
OXI_EXPORT void qlkCloseCursor(QxtEnv* hEnv, QlkCursor* cursor, CodPointer handler);

/* ---- database links: execution, transactions, keys and statistics ---- */

/* Flags of QlkExecInfo. */
#define QLK_INFO_AUTO_COMMIT 0x01U
#define QLK_INFO_REUSE_CONN 0x02U
#define QLK_INFO_FIRST_BATCH 0x04U
#define QLK_INFO_SAVEPOINT 0x08U
#define QLK_INFO_ROLLBACK_SAVEPOINT 0x10U

typedef struct StQlkExecInfo {
    CodUint16 paramCount;
    CodUint16 flags;     /* QLK_INFO_* */
    CodUint32 sqlBufLen; /* room for the SQL text, below 262144 */
} QlkExecInfo;

typedef enum StQdbcDirection {
    QDBC_PARAM_INPUT = 1,
    QDBC_PARAM_OUTPUT = 2,
    QDBC_PARAM_INOUT = 3,
} QdbcDirection;

/* A parameter descriptor as it travels: 8 bytes. */
typedef struct StQlkParamCtrl {
    CodUint16 size;
    CodUint8 type;
    CodUint8 direction;
    CodUint8 reserved[4];
} QlkParamCtrl;

typedef struct StQlkParamMeta {
    CodUint8 paramDir;       /* a QdbcDirection */
    CodUint32 paramId;
    CodUint8 nullAdjustType; /* the type recorded for a NULL value */
} QlkParamMeta;

typedef struct StQlkLinkDef {
    CodUint32 uid;
    CodText name;
    CodText user;
    CodBytes pwd;
    CodText authUser;
    CodBytes authPwd;
    CodText connString;
} QlkLinkDef;

typedef struct StQlkInvalidateMeta {
    CodUint32 uid;
    CodUint32 xid;
} QlkInvalidateMeta;

typedef enum EnQdbcDriverType {
    DRIVER_ZORVEL = 0,
    DRIVER_ORACLE = 1,
    DRIVER_MYSQL = 2,
    DRIVER_ODBC = 3,
} EnQdbcDriverType;

typedef struct StQlkSequence {
    CodText owner;
    CodText user;
    CodText name;
    CodText remoteLink;
    QxtKey linkKey;
    CodUint32 sid;
    CodUint32 serverAge;
    CodInt32 extendLen;
    CodUint32 preProjId;
    CodBool isSameUser;
    CodBool hasRemoteLink;
    CodUint8 dbType; /* an EnQdbcDriverType */
} QlkSequence;

/* Starts an execution on the cursor's data set; the SQL text goes to qlkConfirmSql. */
OXI_EXPORT CodResult qlkExecBegin(QxtEnv* hEnv, QlkCursor* cursor, const QlkExecInfo* info);
/* The SQL text, copied into the SQL area unless it already lies there. */
OXI_EXPORT CodResult qlkConfirmSql(QlkCursor* cursor, const CodText* sql);
OXI_EXPORT void qlkParamsetBegin(QlkCursor* cursor);
/* Adds one bind value to the current parameter set, sending the complete sets when it is full. */
OXI_EXPORT CodResult qlkSendParamValue(QxtEnv* hEnv, const VariantEnv* varEnv, QlkCursor* cursor,
                                       const QlkParamMeta* paramMeta, const Variant* value, CodPointer handler);
OXI_EXPORT void qlkParamsetEnd(QlkCursor* cursor);
/* Sends what is left as the statement's end. */
OXI_EXPORT CodResult qlkExecEnd(QxtEnv* hEnv, QlkCursor* cursor, CodPointer handler);
/* Encodes one value behind the packet's offset; *isSent false (nothing written) when it does not fit. */
OXI_EXPORT CodResult qlkTrySendValue(CsPacket* packet, const Variant* value, CodBool* isSent);
/* Prepares a query text of columnCount columns on the data set, run with qlkExecSeqEnd. */
OXI_EXPORT CodResult qlkExecQueryBegin(QlkDataSet* dataSet, const QlkExecInfo* info, CodUint16 columnCount);
OXI_EXPORT CodResult qlkExecSeqEnd(QxtEnv* hEnv, QlkCursor* cursor, CodPointer handler);
/* The next value of the current row or output block at *offset; NULL for 255 or a length above 65534. */
OXI_EXPORT CodResult qlkGetNextColumnValue(QlkCursor* cursor, CodUint32* offset, CodBytes* value, CodBool* notNull);
/* Consumes rowNum rows of offset bytes read by the caller. */
OXI_EXPORT void qlkUpdateDataset(QlkCursor* cursor, CodUint32 rowNum, CodUint32 offset, CodUint16 projCount);

OXI_EXPORT CodResult qlkCommit(QxtEnv* hEnv, CodUint32 sid, CodUint32 xid, CodPointer handler, CodBool isLogOut);
OXI_EXPORT CodResult qlkRollback(QxtEnv* hEnv, CodUint32 sid, CodUint32 xid, CodPointer handler, CodBool isLogOut);
OXI_EXPORT CodResult qlkXaPrepare(QxtEnv* hEnv, CodUint32 sid, CodUint32 xid, CodPointer handler, CodBool isLogOut);
OXI_EXPORT CodResult qlkRelease(QxtEnv* hEnv, CodUint32 sid, CodUint32 xid, CodPointer handler);
OXI_EXPORT CodResult qlkXaStart(QxtEnv* hEnv, CodUint32 sid, CodPointer handler);
/* The module's key of the link; *age is the module process it came from. */
OXI_EXPORT CodResult qlkGetLinkKey(QxtEnv* hEnv, CodUint32 sid, const QlkLinkDef* link, QxtKey* key,
                                   CodUint32* age, CodPointer handler);
/* False for the all-ones key and for keys from an earlier module process. */
OXI_EXPORT CodBool qlkIsValidLinkKey(QxtEnv* hEnv, QxtKey key, CodUint32 age);
OXI_EXPORT CodResult qlkInvalidateDblink(QxtEnv* hEnv, CodUint32 sid, const CodText* name, CodUint64 remoteKey,
                                         const QlkInvalidateMeta* meta, CodPointer handler);
/*
 * The statistics views: the reply is copied into the caller's packet (its own buffer of bufSize
 * bytes; 7309 when the reply does not fit) and the row count read from it.
 */
OXI_EXPORT CodResult qlkGetObjStatInfo(QxtEnv* hEnv, CodUint32 sid, CodPointer handler, CsPacket* viewPacket,
                                       CodUint32* rowCount);
OXI_EXPORT CodResult qlkGetMemStatInfo(QxtEnv* hEnv, CodUint32 sid, CodPointer handler, CsPacket* viewPacket,
                                       CodUint32* rowCount);
OXI_EXPORT CodResult qlkGetXactStatInfo(QxtEnv* hEnv, CodUint32 sid, CodPointer handler, CsPacket* viewPacket,
                                        CodUint32* rowCount);

/* The allocator free that does nothing: the sequence look-ups' projections die with their memory. */
OXI_EXPORT void memDummyFree(CodPointer owner, CodPointer ptr);
/* Whether the sequence exists on the remote side (*isFound). */
OXI_EXPORT CodResult qlkDescribeSeq(QlkDescriber* dscr, QlkSequence* sequence, CodPointer handler,
                                    const VariantEnv* varEnv, CodBool* isFound);
/*
 * Resolves the sequence name as a synonym of the user or of PUBLIC: the first row found, or the
 * row after it when the first is not PUBLIC's and another came with it.
 */
OXI_EXPORT CodResult qlkDescribeSeqAsSyn(QlkDescriber* dscr, QlkSequence* sequence, CodPointer handler,
                                         const VariantEnv* varEnv, CodBool* isFound);

/*
 * Reversible obfuscation of a byte string: an 8-byte head, then 32 bytes per 16 input bytes.
 * bufSize is the room in out->data; out->size is set. 0 or -1 (45, 46).
 */
OXI_EXPORT CodResult qxtEncrypt(const CodBytes* in, CodBytes* out, CodUint32 bufSize);
OXI_EXPORT CodResult qxtDecrypt(const CodBytes* in, CodBytes* out, CodUint32 bufSize);

COD_EXTERN_C_END

#endif /* QXT_CLIENT_H */
