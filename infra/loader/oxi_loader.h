/*
 * oxi_loader.h
 *    The LOAD DATA control-text parser: a control text becomes one load description (LoadContext)
 *    with its data definitions (one per input file), table and column definitions and the 15 load
 *    options.
 *
 * The parser reads through the caller's lexer, positioned just after the word LOAD. Everything it
 * builds, every record and every copied name, is allocated from the parser's memory context and
 * lives as long as that context; nothing points into the control text and nothing is freed
 * piecemeal. A failed parse leaves what it allocated in the context for the caller to discard.
 *
 * Clauses whose handling differs between the bulk loader and the database server go through a
 * table of nine callbacks (LoadParseCallBack): the client instance refuses WHEN, NULLIF,
 * COLUMN (n) and a second table; the server instance accepts them.
 *
 * The callback records, the option keyword table, the default options and the default field
 * attributes are constant; a parser and its description belong to one thread while parsing.
 */
#ifndef OXI_LOADER_H
#define OXI_LOADER_H

#include "oxi_types.h"
#include "algorithm/oxi_algorithm.h"
#include "collection/oxi_array.h"
#include "csv/oxi_csv.h"
#include "lexer/oxi_lexer.h"
#include "memory/oxi_allocator.h"
#include "memory/oxi_memory.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

/* Resolved file names are handled in buffers of this size, NUL included. */
#define LOAD_FILE_NAME_BUF_SIZE 256
#define LOAD_MAX_FILE_NAME_LEN 255
/* Table and user names. */
#define LOAD_MAX_OBJECT_NAME_LEN 65534
/* Column function names, NUL not counted. */
#define LOAD_MAX_FUNC_NAME_LEN 67
/* String constants of WHEN and NULLIF conditions. */
#define LOAD_MAX_CONST_STRING_LEN 16000
/* Input files of one load (both callback tables) and tables of one server load. */
#define LOAD_MAX_FILE_COUNT 250
#define LOAD_MAX_TABLE_COUNT 16
/* tabCol2LoadColMap entry of a table column that no load column fills. */
#define LOAD_NO_COLUMN 0xFFFF
/* userId of a table name written with its user. */
#define LOAD_QUALIFIED_USER_ID 0xFFFF
/* dscMax and allowDsc when no DISCARDS / DISCARDMAX was given; LoadLLS size "to the end". */
#define LOAD_NO_LIMIT 0xFFFFFFFFFFFFFFFFULL

typedef enum EnLoadAction {
    LOAD_INSERT = 0,
    LOAD_APPEND = 1,
    LOAD_REPLACE = 2,
    LOAD_UPDATE = 3,
    LOAD_TRUNCATE = 4,
    __LOAD_ACTION_COUNT__ = 5,
} LoadAction;

typedef enum EnLoadRunLevel {
    LOAD_RUN_READ = 0,
    LOAD_RUN_DECODE = 1,
    LOAD_RUN_BIND = 2,
    LOAD_RUN_INSERT = 3,
    LOAD_RUN_SPLIT = 4,
    LOAD_RUN_SPLIT_TO_PART = 5,
    __LOAD_RUN_LEVEL_COUNT__ = 6,
} LoadRunLevel;

/* LoadOpTrim (LDRTRIM, NOTRIM), the TRIM option's values, comes with the CSV reader. */

typedef enum EnLoadLobFmt {
    LOAD_NOT_LOB = 0,
    LOAD_FILLER = 1,
    LOAD_LLS = 2,
    LOAD_LOBFILE = 3,
} LoadLobFmt;

typedef enum EnLoadFileForm {
    LOAD_SERVER_DATA_FILE = 0,
    LOAD_SERVER_NOT_DATA_FILE = 1,
    LOAD_CLIENT_OUT_FILE = 2,
    LOAD_CLIENT_IN_FILE = 3,
} LoadFileForm;

typedef enum EnLoadOptionId {
    LOP_COMMIT_ROWS = 0,
    LOP_DECODER_THRD_TIMES = 1,
    LOP_DOP = 2,
    LOP_ENABLE_BULK = 3,
    LOP_ENABLE_DEDUP = 4,
    LOP_ERRORS = 5,
    LOP_LOB_PATH = 6,
    LOP_LOG = 7,
    LOP_NOLOGGING = 8,
    LOP_NULL_FORMAT_SIZE = 9,
    LOP_RUN_LEVEL = 10,
    LOP_SILENT = 11,
    LOP_SINGLE_PART = 12,
    LOP_STAT = 13,
    LOP_TRIM = 14,
    __LOP_COUNT__ = 15,
} LoadOptionId;

typedef enum EnLoadFilterType {
    LOAD_FILTER_AND = 1,
    LOAD_FILTER_EQUAL = 2,
    LOAD_FILTER_NOT_EQUAL = 3,
    LOAD_FILTER_FALSE = 4,
    LOAD_FILTER_TRUE = 5,
    __LOAD_FILTER_COUNT__ = 6,
} LoadFilterType;

typedef enum EnLoadExprNodeType {
    LOAD_EXPR_COLUMN = 1,
    LOAD_EXPR_CONST = 2,
} LoadExprNodeType;

typedef enum EnLoadFuncArgType {
    LOAD_FUNC_ARG_BIND_PARAM = 0,
    LOAD_FUNC_ARG_LITERAL = 1,
} LoadFuncAragType;

struct StLoadParser;
struct StLoadContext;
struct StLoadTableDef;
struct StLoadColumnDef;
struct StLoadDataDef;
struct StLoadParseCallBack;

/* ---- conditions (server only) ---- */

typedef struct StLoadExprNode {
    LoadExprNodeType type;
    CodUint16 evalSize;
    CodUint8 dataType;
    CodUint8 reserved;
    Variant value;      /* LOAD_EXPR_CONST: INTEGER field number or CHAR text, never null */
    CodText nameExpr;   /* LOAD_EXPR_COLUMN: the column name, not NUL-terminated */
    CodTextPos pos;
} LoadExprNode;

typedef struct StLoadExpr {
    LoadExprNode* root;
} LoadExpr;

struct StLoadFilterNode;

typedef struct StLoadFilterOperator {
    struct StLoadFilterNode* left;
    struct StLoadFilterNode* right;
} LoadFilterOperator;

typedef struct StLoadFilterComparison {
    LoadExpr* left;
    LoadExpr* right;
} LoadFilterComparison;

/* AND nodes use oper (conjunctions lean left); EQUAL and NOT_EQUAL nodes use cmp. */
typedef struct StLoadFilterNode {
    LoadFilterType type;
    CodTextPos pos; /* of the comparison operator; not set on AND nodes */
    union {
        LoadFilterOperator oper;
        LoadFilterComparison cmp;
    };
} LoadFilterNode;

typedef struct StLoadFilter {
    LoadFilterNode* root;
} LoadFilter;

/* ---- the description ---- */

/* A LOB location specifier: size LOAD_NO_LIMIT means to the end of the file. */
typedef struct StLoadLLS {
    CodUint64 offset;
    CodUint64 size;
} LoadLLS;

typedef struct StLoadFuncArg {
    LoadFuncAragType type;
    CodUint32 len;
    CodChar data[]; /* len bytes and a NUL */
} LoadFuncArg;

typedef struct StLoadColumnFunc {
    CodChar name[LOAD_MAX_FUNC_NAME_LEN + 1];
    ObjectArray* args; /* LoadFuncArg* */
} LoadColumnFunc;

typedef struct StLoadFieldAttr {
    CodBool isCsv;
    CodBool withEmbedded; /* quoted fields may hold line ends */
    CodChar colTerminator;
    CodChar colEnclosure;
} LoadFieldAttr;

typedef struct StLoadDataDef {
    LoadFieldAttr fieldAttr;
    CodBool hasDiscard;
    CodUint8 reserved[3];
    LangText inFile;    /* resolved, NUL-terminated */
    LangText badFile;   /* value.str null when none */
    LangText dscFile;   /* value.str null when none */
    CodText orgInFile;  /* as written (the wildcard for expanded files), NUL-terminated */
    CodText inFileDir;  /* filled by the loader: the input's folder with a trailing "/" */
    CodUint64 dscMax;   /* LOAD_NO_LIMIT when not given */
    CodUint64 allowDsc;
} LoadDataDef;

typedef struct StLoadColumnDef {
    CodUint16 id;
    CodUint16 csvOffset;   /* 1-based CSV field number, 0 when not set */
    CodUint16 bindParamCnt;
    CodUint16 fillerNum;   /* LOBFILE: index in columnDefs of its FILLER column */
    CodBool hasColClause;
    CodUint8 lobFmt;       /* LoadLobFmt */
    CodUint8 dataType;
    CodUint8 reserved;
    LangText name;         /* upper-cased unless written in double quotes, NUL-terminated */
    CodPointer ref;
    LoadFilter* filter;    /* NULLIF (server) */
    LangText* fillerName;  /* LOBFILE: the FILLER field naming the LOB files */
    LoadColumnFunc* func;  /* column function (client), null when none */
} LoadColumnDef;

typedef struct StLoadTableDef {
    LoadAction action;
    CodUint16 userId;       /* the parser's for an unqualified name, LOAD_QUALIFIED_USER_ID else */
    CodBool isColTable;
    CodBool isNullCols;     /* TRAILING NULLCOLS */
    CodUint32 userLen;
    CodUint32 tabLen;
    CodUint16 defaultSeqCnt;
    CodUint16 outLineLobCnt;
    CodBool modifyLogging;
    CodBool isTempTable;
    CodUint8 reserved[2];
    CodPointer table;
    CodPointer td;
    LoadFilter* filter;            /* WHEN (server) */
    ObjectArray* columnDefs;       /* LoadColumnDef*, in text order */
    CodUint16* tabCol2LoadColMap;  /* per table column; LOAD_NO_COLUMN for none */
    ObjectArray* defaultExprs;
    CodChar* user;                 /* not NUL-terminated: userLen bytes */
    CodChar* tabName;              /* not NUL-terminated: tabLen bytes */
    LangText splitDirPath;         /* DIRECTORY of a split load; empty when not given */
} LoadTableDef;

/* Reads an option's value after its name; clears isDefault. */
typedef CodResult (*LoadGetOp)(struct StLoadParser* parser, struct StLoadContext* context, LangWord* word);

typedef struct StLoadOption {
    CodBool isDefault; /* 1 until the control text sets the option */
    CodUint8 reserved[7];
    LoadGetOp getOp;
    union {
        CodText optionText;
        CodUint32 optionNum;
        CodBool optionBool;
    };
} LoadOption;

typedef struct StLoadContext {
    ObjectArray* dataDefs;   /* LoadDataDef*, in INFILE order (wildcards expanded) */
    ObjectArray* tableDefs;  /* LoadTableDef*, in text order */
    LoadFile* logFile;       /* the loader's */
    CsvCtrl* inFileCtrls;    /* one CSV source per data definition (loadSetCsvCtrls) */
    CodUint64 tabErrorRows;
    CodUint64 tabDscRows;
    CodUint64 readRows;
    CodUint32 inFileCtrlCnt;
    CodBool isColTable;
    CodUint8 reserved[3];
    LoadOption option[__LOP_COUNT__];
} LoadContext;

/* Takes over the table name of a table clause (the server's hook; null in the bulk loader). */
typedef CodResult (*LoadAddTab)(struct StLoadParser* parser, LangWord* word, LoadTableDef* def);

/*
 * The host's access check of a resolved file name (form: the name's resolver; bad, discard and log
 * names completed beside the input are checked as LOAD_SERVER_NOT_DATA_FILE). Called before the
 * parser touches the file system for a name that is already absolute, and again for every final
 * name once the text is parsed, so a name may be checked twice; -1 refuses it.
 */
typedef CodResult (*LoadCheckFile)(struct StLoadParser* parser, const CodChar* fileName, LoadFileForm form);

/* Filled by the caller before loadParseContext. */
typedef struct StLoadParser {
    CodUint16 charset;  /* of the control text: upper-casing and number conversion */
    CodUint16 userId;   /* copied into unqualified table definitions */
    CodUint8 reversed[4];
    LoadAddTab loadAddTab;
    const struct StLoadParseCallBack* loadParseCallBack;
    CodPointer stmt;
    CodPointer context;
    Lexer* lexer;           /* positioned just after LOAD */
    MemoryContext* memory;  /* every record and copied name */
    CodText* user;
    CodChar* home;          /* base folder of "?" names */
    LoadCheckFile checkFile; /* null: no check (the bulk loader); the server sets its own */
} LoadParser;

/* ---- the callback table ---- */

typedef CodResult (*LoadParseData)(LoadParser* parser, LoadContext* context, LangWord* word, LoadDataDef* dataDef);
typedef CodResult (*LoadParseWhen)(LoadParser* parser, LangWord* word, LoadTableDef* tableDef);
typedef CodResult (*LoadParseTrailing)(LoadTableDef* tableDef);
typedef CodResult (*LoadParseColNum)(LoadParser* parser, LangWord* word, LoadColumnDef* column);
typedef CodResult (*LoadParseNullif)(LoadParser* parser, LangWord* word, LoadColumnDef* column);
typedef CodResult (*LoadParseFileCnt)(CodUint32 count);
typedef CodResult (*LoadParseTabCnt)(CodUint32 count);
typedef CodResult (*LoadParseLogFile)(LoadParser* parser, LangText* fileName, LangWord* word);
typedef CodResult (*LoadParseColOpers)(LoadParser* parser, LangWord* word, LoadColumnDef* column);

typedef struct StLoadParseCallBack {
    LoadParseData loadParseData;
    LoadParseWhen loadParseWhen;
    LoadParseTrailing loadParseTrailing;
    LoadParseColNum loadParseColNum;
    LoadParseNullif loadParseNullif;
    LoadParseFileCnt loadParseFileCnt;
    LoadParseTabCnt loadParseTabCnt;
    LoadParseLogFile loadParseLogFile;
    LoadParseColOpers loadParseColDecorator;
} LoadParseCallBack;

/* State of one wildcard expansion. */
typedef struct StLoadDataRegexpCtx {
    LoadParser* parser;
    ObjectArray* dataDefs;
    LoadDataDef* inputData;
    CodInt32 starNum;
    CodInt32 matchNum;
    CodInt32 basePathLen;
    CodInt32 regexpLen;
    CodChar* newRegexp; /* the pattern in LIKE form */
} LoadDataRegexpCtx;

/* Resolves a name in place in its 256-byte buffer; orgInFile receives the written name or is null. */
typedef CodResult (*LoadParseFileName)(LoadParser* parser, LangText* fileName, CodText* orgInFile, CodChar* name);

/* ---- constant tables ---- */

OXI_EXPORT extern const LoadParseCallBack gClientLoadParseCallBack;
OXI_EXPORT extern const LoadParseCallBack gServerLoadParseCallBack;
/* The 15 option names sorted by name, id = LoadOptionId. */
OXI_EXPORT extern const LangToken gLoadOpTokens[__LOP_COUNT__];
OXI_EXPORT extern const LangTokenSet gLoadOpTokenSet;
/* Every option with isDefault 1, its default value and its reader. */
OXI_EXPORT extern const LoadOption gDefaultLoadOps[__LOP_COUNT__];
/* CSV, no embedded line ends, ',' and '"'. */
OXI_EXPORT extern const LoadFieldAttr gDefaultLoadCsvAttr;
/* The four resolvers, indexed by LoadFileForm. */
OXI_EXPORT extern const LoadParseFileName gLoadParseFileName[4];

/* ---- descriptions and options ---- */

/* The bulk loader's callback table. */
OXI_EXPORT const LoadParseCallBack* oxiGetClientLoadParseCallBack(void);
/* The database server's callback table. */
OXI_EXPORT const LoadParseCallBack* oxiGetServerLoadParseCallBack(void);

/* Option readers: "=" and the value; -1 on a lexer error or a value out of range (4854, 4). */
OXI_EXPORT CodResult loadGetOpCommit(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetOpDecoder(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetOpDop(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetOpEnableBcp(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetOpDedup(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetOpErrors(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetOpLobPath(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetOpLog(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetOpEnableNologging(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetNullLobFormatSize(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetOpRunLevel(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetOpSilent(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetOpSinglePart(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetOpStat(LoadParser* parser, LoadContext* context, LangWord* word);
OXI_EXPORT CodResult loadGetOpTrim(LoadParser* parser, LoadContext* context, LangWord* word);

/* Callback-table members shared by both tables or the client's own. */
OXI_EXPORT CodResult loadParseTrailingNullCols(LoadTableDef* tableDef);
OXI_EXPORT CodResult loadParseCheckFileCnt(CodUint32 count);
OXI_EXPORT CodResult loadParseClientLogFile(LoadParser* parser, LangText* fileName, LangWord* word);
OXI_EXPORT CodResult loadParseServerLogFile(LoadParser* parser, LangText* fileName, LangWord* word);

/* ---- the parse driver ---- */

/*
 * Parses the control text after LOAD into a new description in parser->memory. On failure -1
 * with the first error (and its text position) recorded; *context is not set.
 */
OXI_EXPORT CodResult loadParseContext(LoadParser* parser, LangWord* word, LoadContext** context);
/* codBinarySearch order of an option name (CodText*) against token id of the set, without case. */
OXI_EXPORT CodInt32 loadCompToken(const CodBsMemberSet* set, const void* target, CodUint32 id);

/* ---- INFILE clause, field format, CSV sources ---- */

/* The loadParseData slots: one INFILE clause into dataDef, added to context->dataDefs. */
OXI_EXPORT CodResult loadClientParseData(LoadParser* parser, LoadContext* context, LangWord* word, LoadDataDef* dataDef);
OXI_EXPORT CodResult loadServerParseData(LoadParser* parser, LoadContext* context, LangWord* word, LoadDataDef* dataDef);
/* Sets the default field attributes, then parses an optional field format; equal terminator and enclosure: 4899. */
OXI_EXPORT CodResult loadTryParseFields(LoadParser* parser, LangWord* word, LoadDataDef* dataDef);
/* After WITH or WITHOUT: EMBEDDED [FIELDS TERMINATED BY c] [OPTIONALLY ENCLOSED BY c]. */
OXI_EXPORT CodResult loadParseWithClause(LoadParser* parser, LangWord* word, LoadDataDef* dataDef);
/* After TERMINATED: BY c into colTerminator. */
OXI_EXPORT CodResult loadParseTerminated(LoadParser* parser, LangWord* word, LoadDataDef* dataDef);
/* After OPTIONALLY: ENCLOSED BY c into colEnclosure. */
OXI_EXPORT CodResult loadParseEnclosed(LoadParser* parser, LangWord* word, LoadDataDef* dataDef);
/* The word just read as one character, never CR or LF; parseType 1 terminator (4851), 2 enclosure (4852). */
OXI_EXPORT CodResult loadParseByCommandChar(LangWord* word, LoadParser* parser, CodChar* parseChar, CodUint8 parseType);
/* Records the terminator (parseType 1) or enclosure error for text at the lexer's position. */
OXI_EXPORT void loadParseSetErr(CodUint8 parseType, LoadParser* parser, const LangText* text);
/* Builds and opens one CSV source per data definition; adds their chunk counts to *totalSlices. */
OXI_EXPORT CodResult loadSetCsvCtrls(LoadContext* context, CsvBuffer* buffer, MemAllocator* ma, CodUint32 csvChunkSize,
                                     CodUint32 csvLineSize, CodUint32* totalSlices);

/* ---- file names ---- */

/*
 * Reads a quoted file name and resolves it by form into fileName (orgInFile: input forms only). A
 * server name with a ".." segment is refused (4210).
 */
OXI_EXPORT CodResult loadParseFile(LoadParser* parser, LangWord* word, LangText* fileName, CodText* orgInFile,
                                   LoadFileForm form);
/* Copies the NUL-terminated originName into orgInFile, in the parser's memory. */
OXI_EXPORT CodResult loadSetOriginalName(LoadParser* parser, const LangText* fileName, CodText* orgInFile,
                                         CodChar* originName);
/* The client rule, in place in the 256-byte buffer. */
OXI_EXPORT CodResult loadParseRelativeFileName(LoadParser* parser, CodChar* originName);
OXI_EXPORT CodResult loadParseServerInFile(LoadParser* parser, LangText* fileName, CodText* orgInFile, CodChar* name);
OXI_EXPORT CodResult loadParseNonInFileName(LoadParser* parser, LangText* fileName, CodText* orgInFile, CodChar* name);
OXI_EXPORT CodResult loadParseClientOutFile(LoadParser* parser, LangText* fileName, CodText* orgInFile, CodChar* name);
OXI_EXPORT CodResult loadParseClientInFile(LoadParser* parser, LangText* fileName, CodText* orgInFile, CodChar* name);
/* Completes a bad, discard or log name from the input name (the default beside the input). */
OXI_EXPORT CodResult loadGenFilePath(LoadParser* parser, CodText inFile, CodText* file, CodText* suffix);
/* path (length *len, updated) + "/" + base name of inFile + suffix into file. */
OXI_EXPORT CodResult loadGenFileName(LoadParser* parser, CodText inFile, CodText* file, CodText* suffix, CodChar* path,
                                     CodUint32* len);
/* The same with the folder taken from outFile itself, then normalised. */
OXI_EXPORT CodResult loadGenFileNameWithPath(LoadParser* parser, CodText inFile, CodText* outFile, CodText* suffix);
/* Expands a wildcard input name into one data definition per matching file. */
OXI_EXPORT CodResult loadProcRegexpInputFiles(LoadParser* parser, ObjectArray* dataDefs, LoadDataDef* inputData);
OXI_EXPORT CodResult loadIsFileNameFiltered(CodPointer ctx, CodChar* path, CodBool* isFiltered);
OXI_EXPORT CodResult loadProcMatchedFiles(CodChar* fileName, CodPointer ctx);
/*
 * No two of the load's files may be the same file (equal canonical absolute paths, or one device
 * and inode for files that exist): 4866, 4958.
 */
OXI_EXPORT CodResult loadCheckDuplicateFileName(LoadContext* context, CodUint16 charset, CodBool isServerLoad);
OXI_EXPORT CodResult loadCheckDuplicateDataFileName(LoadContext* context, CodUint16 charset);
OXI_EXPORT CodResult loadCheckInFileBadDiscLogName(LoadContext* context, CodUint16 charset);
OXI_EXPORT CodResult loadCrossCheckInFileBadDiscName(LoadContext* context, CodUint16 charset, CodBool isServerLoad);

/* ---- table and column clauses ---- */

/* The action and every INTO TABLE clause up to the end of the text. */
OXI_EXPORT CodResult loadTryParseTables(LoadParser* parser, LangWord* word, LoadContext* ctx);
OXI_EXPORT CodResult loadTryParseAction(LoadParser* parser, LoadAction* action);
OXI_EXPORT CodResult loadParseTable(LoadParser* parser, LangWord* word, LoadTableDef* def, CodBool isSplit);
OXI_EXPORT CodResult loadParseTableName(LoadParser* parser, LangWord* word, LoadTableDef* def);
OXI_EXPORT CodResult loadParseColumns(LoadParser* parser, LangWord* word, LoadTableDef* def);
OXI_EXPORT CodResult loadParseColumnName(LoadParser* parser, LangWord* word, LoadColumnDef** column);
OXI_EXPORT CodResult loadParseColumnClause(LoadParser* parser, LangWord* word, LoadColumnDef* column);
OXI_EXPORT CodResult loadParseLobFile(LoadParser* parser, LangWord* word, LoadColumnDef* column);
/* The client's loadParseColDecorator: an optional "FUNC(args)" after the column name. */
OXI_EXPORT CodResult loadParseColFunction(LoadParser* parser, LangWord* word, LoadColumnDef* column);
OXI_EXPORT CodResult loadTryParseNullif(LoadParser* parser, LangWord* word, LoadColumnDef* column);
/* The server's loadParseColNum: "(n)" into csvOffset. */
OXI_EXPORT CodResult loadServerParseColNum(LoadParser* parser, LangWord* word, LoadColumnDef* column);
/* 4357 when a table or user name passes 65534 bytes. */
OXI_EXPORT CodResult loadParseCheckTextLen(CodUint32 length, const CodChar* name);
/* Copies src into a new allocation of its length, no terminator. */
OXI_EXPORT CodResult loadParseCopyText(MemoryContext* mctx, CodText* src, CodText* dst);

/* ---- conditions ---- */

OXI_EXPORT CodResult loadServerParseWhen(LoadParser* parser, LangWord* word, LoadTableDef* tableDef);
OXI_EXPORT CodResult loadServerParseNullif(LoadParser* parser, LangWord* word, LoadColumnDef* column);
/* One condition: term { AND term }, conjunctions leaning left. */
OXI_EXPORT CodResult loadDoParseFilter(LoadParser* parser, LangWord* word, LoadFilter** filter);
OXI_EXPORT CodResult loadParseBracketFilter(LoadParser* parser, LangWord* word, LoadFilterNode* node, CodBool* hasBracket);
OXI_EXPORT CodResult loadParseNameCmp(LoadParser* parser, LangWord* word, LoadFilterNode* node);
OXI_EXPORT CodResult loadParseColumnIdCmp(LoadParser* parser, LangWord* word, LoadFilterNode* node);
OXI_EXPORT CodResult loadParseComparison(LoadParser* parser, LangWord* word, LoadFilterNode* node);

/* ---- column map and LOB location specifiers ---- */

/* The table column number of a load column (the loader's lookup). */
typedef CodUint32 (*LdrGetKnlColId)(LoadColumnDef* column);

/* Maps each table column to the load column that fills it; links LOBFILE columns to FILLERs. */
OXI_EXPORT CodResult loadSetColMap(LoadTableDef* tableDef, CodUint32 colCnt, MemAllocator* ma,
                                   LdrGetKnlColId ldrGetKnlColId);
OXI_EXPORT CodResult loadResetColUseFiller(LoadTableDef* tableDef, LoadColumnDef* loadColumn);
/* The LOB file's path from the field's first index bytes into path (256 bytes of room). */
OXI_EXPORT CodResult loadGetLLSPath(CodBytes* fieldBytes, CodChar* path, const CodChar* inFileDir, CodUint32 index,
                                    CodBool allowAbsPath);
/* Offset (written 1-based, stored 0-based) from the bytes beginPos..index. */
OXI_EXPORT CodResult loadGetLLSOffset(const LoadColumnDef* columnDef, LoadLLS* loadLls, CodBytes* fieldBytes,
                                      CodUint32 index, CodUint32 beginPos, CodUint16 charsetId);
/* Length from the bytes beginPos..index; -1 gives all bits set, which the bulk loader takes as a null value. */
OXI_EXPORT CodResult loadGetLLSSize(const LoadColumnDef* columnDef, LoadLLS* loadLls, CodBytes* fieldBytes,
                                    CodUint32 index, CodUint32 beginPos, CodUint16 charsetId);

COD_EXTERN_C_END

#endif /* OXI_LOADER_H */
