/*
 * exp_context_internal.h
 *    The export context shared by the driver and every object writer, the record framing with
 *    its size index, and the mode sequences the driver runs.
 */
#ifndef EXP_CONTEXT_INTERNAL_H
#define EXP_CONTEXT_INTERNAL_H

#include "exp_object_mngr_internal.h"
#include "exp_stream_internal.h"
#include "pump/pump_dump_internal.h"
#include "pump/pump_internal.h"

COD_EXTERN_C_BEGIN

#define EXP_SQL_BUF_SIZE 2097152u
#define EXP_ROW_BUF_SIZE 1048576u

typedef enum EnExportMode {
    EXP_MODE_FULL = 1,
    EXP_MODE_USERS = 2,
    EXP_MODE_TABLESPACE = 3,
    EXP_MODE_TABLES = 4,
    EXP_MODE_QUERY = 5,
} ExportMode;

typedef struct StExpTable {
    CodChar owner[DUMP_NAME_SIZE];
    CodChar table[DUMP_NAME_SIZE];
} ExpTable;

#define EXP_ROW_MAX_COLUMNS 4096u

/*
 * One allocation: the large-object read buffer (EXP_ROW_BUF_SIZE bytes, every large text is read
 * through it), the bind buffer of bindBudSize bytes, then the slot, indicator and type arrays of
 * EXP_ROW_MAX_COLUMNS entries. Slots are handed out from bindOffset for each table again.
 */
typedef struct StExpRowAssist {
    CodChar* buf;
    CodChar* lobBuf;
    CodChar* bindBuf;
    CodUint32 bindBudSize;
    CodChar** bindAddrs;
    QacInt32* indicators; /* -1 for NULL */
    CodUint8* columnTypes;
    CodUint32 bindOffset;
    CodUint16 bindId;
    CodUint16 columnCount;
} ExpRowAssist;

struct StExpContext {
    QacPump* pump;
    List* tables;
    List* auditPolicies;
    CodChar* sqlBuf;
    CodBool exportOther;
    CodBool hasDBAPriv;
    CodBool isSupportLbac;
    CodBool isDstb;
    CodUint32 oriEnvCharset;
    ExportMode mode;
    CodBool runLogStarted; /* the outcome lines go only into a run log this export started */
    ExpSummary summary;
    ExpRowAssist rowAssist;
    ExpStream stream;
    ExpObjectManager objMngr;
    ExpMemory memory;
    CodChar currOwner[DUMP_NAME_SIZE];
    CodChar loginUser[DUMP_NAME_SIZE];
    CodUint32 objectId;
    CodInt64 sizeArrayOffset;
    CodInt64 sizeArray[DUMP_SIZE_INDEX_ENTRIES];
    CodInt64 currObjectOffset;
};

/* The sequences of the three modes; a null slot fails the export with error 4. */
typedef struct StExpModeOps {
    CodResult (*exportFull)(ExpContext* ctx);
    CodResult (*exportUsers)(ExpContext* ctx);
    CodResult (*exportWithTables)(ExpContext* ctx);
} ExpModeOps;

extern ExpModeOps gExpModeOps;

/* 8025, 8032, 8042, 8041 for the parameters; 101 when memory runs out. */
QacResult createExportContext(QacPump* pump);
void destroyExportContext(QacPump* pump);
/* The mode the parameters ask for. */
ExportMode expChooseMode(const QacPump* pump);
/*
 * The login user's name, at most 67 bytes: the text between double quotes as it is, otherwise
 * the text upper-cased in charset (a multi-byte character keeps its trail bytes). user is not changed.
 */
void expLoginUserName(const CodChar* user, CodUint16 charset, CodChar out[DUMP_NAME_SIZE]);
/* Upper-cases a user text that is not in double quotes in place, in charset. */
void expUpperUserText(CodChar* user, CodUint16 charset);

/* Remembers the pump environment's charset and switches it to the server's, into the header. */
QacResult expSwitchCharsets(ExpContext* ctx);
/* What the login may read and what the server offers: DBA views, a distributed deployment, labels. */
QacResult expProbeServer(ExpContext* ctx);

/* Size index block when due, owner switch when the owner changes, then the tag byte. */
CodResult exportObjectBegin(ExpContext* ctx, CodUint8 tag, const CodChar* owner);
/* Stores the object's body size in the size index and numbers the next object. */
void exportObjectEnd(ExpContext* ctx);
/* Writes the last size index block and the complete header; the dump is then finished. */
CodResult expFinishFile(ExpContext* ctx);
/* Appends a str: the bytes and one zero byte. */
CodResult expWriteStr(ExpStream* stream, const CodChar* str);
/* Appends a statement: the byte 3, the text, one zero byte. */
CodResult expWriteStatement(ExpStream* stream, const CodChar* sql);
/* Appends one value of a row by its marker rules; null data is the NULL marker. */
CodResult expWriteValue(ExpStream* stream, const void* data, CodUint32 len);
/* Appends a large object's marker and length: u32, or the escape and a u64 (always for an NCLOB). */
CodResult expWriteLobHead(ExpStream* stream, CodUint64 len, CodBool forceU64);
/* Appends a large object value: its head, then the bytes. */
CodResult expWriteLobValue(ExpStream* stream, const void* data, CodUint64 len, CodBool forceU64);
/* Appends a column descriptor: type, u16 size (65535 and a u32 for larger sizes). */
CodResult expWriteColumnDesc(ExpStream* stream, CodUint8 type, CodUint32 size);
/* Marks the tablespace of an object written; names outside the list mark nothing. */
void expMarkUsedSpace(ExpContext* ctx, const CodChar* space);

COD_EXTERN_C_END

#endif /* EXP_CONTEXT_INTERNAL_H */
