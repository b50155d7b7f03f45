/*
 * zsql_setting_internal.h
 *    The table of the shell's system variables, for its own files and its tests.
 */
#ifndef ZSQL_SETTING_INTERNAL_H
#define ZSQL_SETTING_INTERNAL_H

#include "lexer/oxi_lexer.h"
#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef enum EnZsqlSysVarId {
    ZSQL_VAR_TIMING = 0,
    ZSQL_VAR_AUTOCOMMIT = 1,
    ZSQL_VAR_SERVEROUTPUT = 2,
    ZSQL_VAR_DIRECTEXECUTE = 3,
    ZSQL_VAR_NUMWIDTH = 4,
    ZSQL_VAR_FEEDBACK = 5,
    ZSQL_VAR_HEADING = 6,
    ZSQL_VAR_AUTOTRACE = 7,
    ZSQL_VAR_VERIFY = 8,
    ZSQL_VAR_DEFINE = 9,
    ZSQL_VAR_LASTLOGININFO = 10,
    ZSQL_VAR_COMPAT_VECTOR = 11,
} ZsqlSysVarId;

#define ZSQL_NUMWIDTH_MIN 2
#define ZSQL_NUMWIDTH_MAX 128

struct StZsqlSysVar;
/* SET: reads the value from the lexer; -1 with the message printed. */
typedef CodResult (*ZsqlSysVarSetup)(const struct StZsqlSysVar* var, Lexer* lexer);
typedef void (*ZsqlSysVarShow)(const struct StZsqlSysVar* var);
/* The settings file and -compat: the value as a text. */
typedef CodResult (*ZsqlSysVarSetText)(const struct StZsqlSysVar* var, const CodText* value);

typedef struct StZsqlSysVar {
    CodText name;
    CodUint16 id;  /* ZsqlSysVarId */
    CodUint8 sLen; /* the shortest abbreviation SET and SHOW accept */
    ZsqlSysVarSetup setup;
    ZsqlSysVarShow show;
    ZsqlSysVarSetText setSysVar;
} ZsqlSysVar;

/* The twelve rows, sorted by name. */
const ZsqlSysVar* zsqlSysVarTable(void);
/* Applies "?/client/zorsql.ini" under ZORDB_HOME; -1 (message printed) ends the start. */
CodResult zsqlLoadSettingsFile(void);

COD_EXTERN_C_END

#endif /* ZSQL_SETTING_INTERNAL_H */
