/*
 * imp_context_internal.h
 *    The state of one import and the walk over the records of its dump. The statements go
 *    through a table of callbacks: run on the server, or written to a SQL script.
 */
#ifndef IMP_CONTEXT_INTERNAL_H
#define IMP_CONTEXT_INTERNAL_H

#include <string>
#include <vector>

#include "imp_rows_internal.h"
#include "imp_security_internal.h"
#include "imp_stream_internal.h"
#include "pump/pump_dump_internal.h"
#include "pump/pump_internal.h"

typedef enum EnImportMode {
    IMP_MODE_FULL = 1,
    IMP_MODE_USERS = 2,
    IMP_MODE_TABLESPACES = 3,
    IMP_MODE_TABLES = 4,
    IMP_MODE_SQL = 5,
} ImportMode;

typedef struct StImpTableDesc {
    CodChar name[DUMP_NAME_SIZE];
    CodChar space[DUMP_NAME_SIZE];
    CodInt8 partitioned;
    CodInt8 sharded;
} ImpTableDesc;

/* An (owner, name) pair: a table whose creation failed, or a dependent type already created. */
typedef struct StImpOwnedName {
    CodChar owner[DUMP_NAME_SIZE];
    CodChar name[DUMP_NAME_SIZE];
} ImpOwnedName;
typedef ImpOwnedName IgnoreTableInfo;
typedef ImpOwnedName ImpTypeInfo;

typedef struct StImpContext ImpContext;

typedef struct StImpCallback {
    CodResult (*execSql)(ImpContext* ctx, const CodChar* sql);
    CodResult (*execTableDefSql)(ImpContext* ctx, const CodChar* sql, const ImpTableDesc* desc, CodBool* ignoreCurrObj);
    CodResult (*execPlsql)(ImpContext* ctx, const CodChar* sql);
    CodResult (*execSwitchOwner)(ImpContext* ctx);
    CodResult (*execGrant)(ImpContext* ctx, const CodChar* sql, const CodChar* grantor, const CodChar* grantee);
    void (*execRecord)(ImpContext* ctx, const CodChar* line);
    void (*execRecordWithConv)(ImpContext* ctx, const CodChar* line);
    CodResult (*execCheckSpace)(ImpContext* ctx);
    CodResult (*execCheckRole)(ImpContext* ctx, const CodChar* role, CodBool* found);
    CodResult (*execCheckUser)(ImpContext* ctx, const CodChar* user, CodBool* found);
    CodResult (*execHandleErr)(ImpContext* ctx, const CodChar* sql);
} ImpCallback;

typedef struct StImpSqlModeCtx {
    CodBool isSqlMode;
    CodInt64 sqlModeOffset;
    CodInt32 hd;
    CodBool convert;             /* the script's charset differs from the dump's */
    CodUint16 outCharset;
    std::vector<CodChar> outBuf; /* IMP_SQL_OUT_BUF_SIZE bytes while converting */
} ImpSqlModeCtx;

#define IMP_CONV_BUF_SIZE 8192u
#define IMP_SQL_OUT_BUF_SIZE 4194304u

struct StImpContext {
    QacPump* pump; /* may be null while no server is involved */
    CodChar loginUser[DUMP_NAME_SIZE];
    ExpSummary summary;
    CodChar currOwner[DUMP_NAME_SIZE];
    CodChar currSchema[DUMP_NAME_SIZE];
    ImpStream stream;
    ImportMode mode;
    CodBool importOther;
    CodBool hasDBAPriv;
    CodBool rows;     /* ROWS is 1 */
    CodBool dataOnly; /* DATA_ONLY is 1 */
    CodBool ignore;   /* IGNORE is 1 */
    CodBool runLogStarted;
    CodChar* sqlBuf;         /* IMP_SQL_BUF_SIZE bytes */
    CodChar* sqlConvertBuf;  /* IMP_CONV_BUF_SIZE bytes: messages converted for the caller */
    CodBool charsetSwitched;
    CodUint32 oriEnvCharset; /* the caller's character set, before the switch to the dump's */
    std::vector<ImpObjName> users;
    std::vector<ImpObjName> tables;
    std::vector<ImpTouserPair> tousers;
    std::vector<IgnoreTableInfo> ignoreTables;
    std::vector<ImpTypeInfo> impTabDepTypes;
    std::vector<std::string> actors; /* users the dump owns objects of or creates */
    /* rows of the table being imported */
    CodUint8* bindBuf;
    CodUint64 bindBufSize;
    std::vector<ImpBindingColumn> columns; /* IMP_MAX_COLUMNS */
    CodUint16 colCount;
    CodUint32 maxParamsetSize;
    CodUint32 batchRows;
    CodUint64 rowsCommitted; /* rows of the current table sent in committed batches */
    CodUint64 rowsRefused;   /* of those, rows the server refused one by one */
    QacBatchError* insertErr; /* IMP_MAX_BATCH_ERRORS records */
    CodUint32 objectId;
    CodInt64 objectOffset;
    CodInt64 sizeArray[DUMP_SIZE_INDEX_ENTRIES];
    ImpSqlModeCtx impSqlModeCtx;
    const ImpCallback* callback;
};

extern const ImpCallback gSQLModeCallBack;
extern const ImpCallback gExecuteModeCallBack;

/* Reads an owner record: the connection's schema follows it, or the owner's part is skipped. */
CodResult trySwitchOwner(ImpContext* ctx);
/* Runs a grant as the user who may give it (see impGrantAction); others are dropped or shown. */
CodResult execGrant(ImpContext* ctx, const CodChar* sql, const CodChar* grantor, const CodChar* grantee);
CodResult checkUser(ImpContext* ctx, const CodChar* user, CodBool* found);
CodResult checkRole(ImpContext* ctx, const CodChar* role, CodBool* found);
/* Reads the used-tablespace record: 8024 for a tablespace the dump's objects use and the server lacks. */
CodResult checkUsedTablespaces(ImpContext* ctx);

/* ---- statements run on the server, on the pump's first statement handle ---- */

/* Runs sql; a failure goes through impHandleErr. */
CodResult execSQL(ImpContext* ctx, const CodChar* sql);
/* As execSQL; a unit created with compilation errors counts as created. */
CodResult execPLSQL(ImpContext* ctx, const CodChar* sql);
/*
 * Runs a CREATE TABLE. Under IGNORE an existing table is used as it is; any other failure but a
 * fatal one is shown and sets *ignoreCurrObj, so that the table's rows and objects are skipped.
 */
CodResult execTableDefSQL(ImpContext* ctx, const CodChar* sql, const ImpTableDesc* desc, CodBool* ignoreCurrObj);
/*
 * The failed statement's error: ignored under IGNORE when the object exists, shown as a warning,
 * or shown and turned into 8026 "importing broken" (-1) when nothing more can be imported.
 */
CodResult impHandleErr(ImpContext* ctx, const CodChar* sql);

/*
 * The rows section of table (after its DDL): TRUNCATE first when asked, then batched inserts on
 * the first statement handle, one commit per batch. Rows the server refuses inside a batch are
 * warnings; a refused batch is rolled back and fails the table with the INSERT in sqlBuf.
 */
CodResult importTableRows(ImpContext* ctx, const CodChar* table);

/* Replaces the binding buffer by one of size bytes; 101 "allocate binding buffer" when it cannot. */
CodResult impAllocBindBuffer(ImpContext* ctx, CodUint64 size);

/* Walks the records after the header to the end of the file. */
CodResult importFile(ImpContext* ctx);

/*
 * The SQL script of a dump: written to "<file>.sql.tmp" (created 0600, never through a link),
 * renamed to "<file>.sql" when the import succeeded, removed when it failed. The dump stays.
 */
CodResult impSqlModeOpen(ImpContext* ctx, const CodChar* dumpFile);
/*
 * The script's charset: the one named (a set that is not national, else 216), or callerCharset
 * when name is null. Call once the dump's charset is known.
 */
CodResult impSqlModeSetCharset(ImpContext* ctx, const CodChar* name, CodUint32 callerCharset);
CodResult dealOutFileWhenInSqlMode(ImpContext* ctx, CodResult result, const CodChar* dumpFile);

/* Context lifecycle: parameter checks, the input stream and the buffers; freed by pumpRelease. */
QacResult createImportContext(QacPump* pump);
void destroyImportContext(QacPump* pump);

/* A message of the dump's character set as the caller reads it; unchanged when that fails. */
void impConvToCaller(ImpContext* ctx, const CodChar* src, const CodChar** dest);

#endif /* IMP_CONTEXT_INTERNAL_H */
