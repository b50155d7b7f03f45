/*
 * zsql_cmd_env.h
 *    The shell's command environment: input lines, the SQL buffer being assembled, the command
 *    table, scripts, settings, COLUMN and SPOOL, substitution variables and DESCRIBE.
 *
 * One record, gCmdEnv, lives for the whole run; it is used by the shell's one thread only (the
 * SIGINT handler touches nothing but isCancel). Buffers are allocated once by zsqlInitCmdEnv and
 * freed by zsqlReleaseCmdEnv. Every function that fails prints its message through zsqlError
 * and returns -1 (or false).
 */
#ifndef ZSQL_CMD_ENV_H
#define ZSQL_CMD_ENV_H

#include <stdio.h>

#include "oxi_types.h"
#include "collection/oxi_hashmap.h"
#include "lexer/oxi_lexer.h"
#include "zsql_print.h"

COD_EXTERN_C_BEGIN

#define ZSQL_LINE_SIZE 32768u              /* one input line, and one half of lineBuf */
#define ZSQL_LINE_BUF_SIZE 65536u          /* line + whenErrorBuf */
#define ZSQL_FMT_BUF_SIZE 32768u           /* echo copy of a line */
#define ZSQL_SQL_SIZE 2097152u             /* the SQL buffer, and the substitution buffer */
#define ZSQL_SQL_BUF_SIZE 4194304u         /* sql + subSqlBuf */
#define ZSQL_MAX_NESTED_DEPTH 20
#define ZSQL_MAX_FILE_PATH 256u
#define ZSQL_PROMPT "SQL> "

typedef enum EnZsqlCommandType {
    ZSQL_CMD_TYPE_NONE = 0,
    ZSQL_CMD_TYPE_LOCAL = 1,
    ZSQL_CMD_TYPE_SINGLE_SQL = 2,
    ZSQL_CMD_TYPE_BLOCK_SQL = 3,
} ZsqlCommandType;

typedef enum EnZsqlCommandId {
    ZSQL_CMD_SQL = -1,
    ZSQL_CMD_HELP = 1,
    ZSQL_CMD_CONNECT = 2,
    ZSQL_CMD_DISCONNECT = 3,
    ZSQL_CMD_DESCRIBE = 4,
    ZSQL_CMD_SET = 5,
    ZSQL_CMD_SHOW = 6,
    ZSQL_CMD_EXIT = 7,
    ZSQL_CMD_ANONYMOUS_BLOCK = 8,
    ZSQL_CMD_CREATE = 9,
    ZSQL_CMD_CLEAR = 10,
    ZSQL_CMD_SPOOL = 11,
    ZSQL_CMD_DEFINE = 12,
    ZSQL_CMD_UNDEFINE = 13,
    ZSQL_CMD_COLUMN = 14,
    ZSQL_CMD_PROMPT = 15,
    ZSQL_CMD_ACCEPT = 16,
    ZSQL_CMD_WHENEVER = 17,
    ZSQL_CMD_COUNT = 18,
} ZsqlCommandId;

/* Words only block detection looks at. */
typedef enum EnZsqlTokenId {
    ZSQL_TOKEN_OR = 19,
    ZSQL_TOKEN_REPLACE = 20,
    ZSQL_TOKEN_FUNCTION = 21,
    ZSQL_TOKEN_PROCEDURE = 22,
    ZSQL_TOKEN_TRIGGER = 23,
    ZSQL_TOKEN_PACKAGE = 24,
    ZSQL_TOKEN_EDITIONABLE = 25,
    ZSQL_TOKEN_NONEDITIONABLE = 26,
    ZSQL_TOKEN_LIBRARY = 27,
    ZSQL_TOKEN_TYPE = 28,
    ZSQL_TOKEN_COUNT = 29,
} ZsqlTokenId;

typedef enum EnZsqlSubCmdId {
    ZSQL_SUBCMD_NONE = 0,
    ZSQL_SUBCMD_CREATE = 1,
    ZSQL_SUBCMD_OR = 2,
    ZSQL_SUBCMD_REPLACE = 3,
    ZSQL_SUBCMD_EDITIONABLE = 4,
    ZSQL_SUBCMD_BLOCK = 5,
} ZsqlSubCmdId;

typedef struct StZsqlWhenError {
    CodChar* whenErrorBuf; /* lineBuf + ZSQL_LINE_SIZE: the EXIT clause of WHENEVER SQLERROR */
    CodInt32 sqlErrorCode; /* code of the last server error printed */
    CodInt32 sqlRet;       /* result of the last server call of the current line: 0 or -1 */
    CodBool isSet;
} ZsqlWhenError;

typedef struct StZsqlNested {
    CodChar* curFilePath; /* the running '@' script, null at the terminal */
    CodInt32 nestedDepth;
} ZsqlNested;

/* Substitution variables: names match without case; keys and values are owned copies. */
typedef struct StZsqlUserDefVar {
    CodHashMap map;
    CodBool isInit;
} ZsqlUserDefVar;

typedef struct StZsqlUdvEntry {
    CodHashEntry entry; /* key.ptrValue points at key, value.ptrValue at value */
    CodText key;
    CodText value;
} ZsqlUdvEntry;

typedef struct StZsqlCommandEnv {
    CodChar* lineBuf;
    CodChar* fmtBuf;
    CodChar* sqlBuf;
    CodChar* subSqlBuf;
    const CodChar* home;
    CodChar* promotStr;
    CodText sql;
    CodText line;
    Lexer lexer;
    ZsqlCommandType cmdType;
    CodInt32 cmdId; /* ZsqlCommandId */
    ZsqlSubCmdId cmdSubId;
    CodUint32 lineNum;
    CodInt32 exitCode;
    CodBool isClosed;
    CodBool timing;
    CodBool nolog;
    volatile CodBool isCancel;
    volatile CodBool isExecuting;
    CodBool directExecute;
    CodBool multiComment;
    CodBool define;
    CodUint32 charset;
    PrintContext print;
    ZsqlUserDefVar udv;
    ZsqlWhenError whenError;
    ZsqlNested fileNested;
    CodBool lastlogininfo;
} ZsqlCommandEnv;

extern ZsqlCommandEnv gCmdEnv;

/* ---- COLUMN entries (kept in colPrintList of the execution environment) ---- */

#define ZSQL_COL_NAME_SIZE 68u
#define ZSQL_COL_FORMAT_MAX 32000u

typedef struct StZsqlFormat {
    CodChar formatStr[ZSQL_COL_NAME_SIZE];
    CodInt16 displaySize;
    CodBool isNumeric; /* only character formats exist: always false */
} ZsqlFormat;

typedef struct StZsqlColumn {
    CodChar columnName[ZSQL_COL_NAME_SIZE];
    ZsqlFormat format;
} ZsqlColumn;

typedef enum EnZsqlSpoolOper {
    ZSQL_SPOOL_CREATE = 0,
    ZSQL_SPOOL_REPLACE = 1,
    ZSQL_SPOOL_APPEND = 2,
} ZsqlSpoolOper;

/* ---- environment ---- */

/* Allocates the buffers, sets the defaults, applies zorsql.ini, creates the variable map. */
CodResult zsqlInitCmdEnv(void);
void zsqlReleaseCmdEnv(void);
/* The client character set id the shell reads and prints in. */
CodUint32 zsqlGetCharset(void);

/* ---- entry and command line ---- */

int zsqlMain(int argc, char** argv);
/* Appends str and a blank to line; error 21 when it does not fit. */
CodResult zsqlConcatArg(const CodChar* str);
void zsqlHandleSigint(int signum);
void zsqlHandleSigterm(int signum);

/* ---- command loop and scripts ---- */

void zsqlCommand(void);
/* One line (newline included) into line; false at the end of input. */
CodBool zsqlGetLine(FILE* file);
void zsqlProcessLine(CodBool needExec);
void zsqlExecLine(void);
void zsqlExecLoadFile(const CodText* text);
CodResult zsqlLoadFile(const CodText* text);
/* Appends line to sql; error 3 and the statement dropped when it does not fit. */
CodResult zsqlConcatLine(void);
void doEchoSQLCmd(const CodText* text, CodBool promot);
void doZsqlExit(Lexer* lexer);
void doZsqlWhenErrorExit(void);
void zsqlDisconnectWithEcho(void);

/* ---- settings ---- */

void zsqlSetup(void);
void zsqlShow(const CodText* args);
/* Row index of the variable the next word names, or -1. */
CodInt32 zsqlMatchSysVar(Lexer* lexer, LangWord* option);
CodResult zsqlSetSysVar(const CodText* name, const CodText* value);
CodUint32 zsqlSysVarCount(void);
/* Name of row i of the variable table, for HELP SET. */
const CodChar* zsqlSysVarName(CodUint32 i);

/* ---- COLUMN, CLEAR, SPOOL ---- */

void zsqlColumn(void);
void zsqlClear(void);
void zsqlSpool(void);
CodResult zsqlReadValue(Lexer* lexer, CodText* value);

/* ---- substitution variables ---- */

#define ZSQL_SUB_AUTOTRACE 1u
/* Rewrites sql in place (into subSqlBuf); -1 when the statement must not run. */
CodResult zsqlSubVariables(CodText* sql, CodUint32 execFlags);
void zsqlDefineUDV(void);
void zsqlUndefineUDV(void);
void zsqlAcceptUDV(void);
CodResult zsqlAddUDV(const CodText* key, const CodText* value);
void zsqlDeleteUDV(ZsqlUserDefVar* udv, const CodText* key);
ZsqlUdvEntry* zsqlFindUDV(ZsqlUserDefVar* udv, const CodText* key);
CodResult zsqlInitUdv(ZsqlUserDefVar* udv);
void zsqlFreeUdvEntry(ZsqlUdvEntry* entry);

/* ---- DESCRIBE ---- */

void zsqlDescribe(void);

COD_EXTERN_C_END

#endif /* ZSQL_CMD_ENV_H */
