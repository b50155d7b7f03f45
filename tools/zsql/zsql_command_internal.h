/*
 * zsql_command_internal.h
 *    Pieces of the command loop shared by the shell's own files and its tests.
 */
#ifndef ZSQL_COMMAND_INTERNAL_H
#define ZSQL_COMMAND_INTERNAL_H

#include <stdio.h>

#include "lexer/oxi_lexer.h"
#include "oxi_types.h"
#include "zsql_cmd_env.h"
#include "zsql_exec.h"

COD_EXTERN_C_BEGIN

/* Connection attribute: the server's banner text. */
#define ZSQL_CONN_ATTR_SERVER_BANNER 1
/* Connection attributes the settings send while connected. */
#define ZSQL_CONN_ATTR_SERVER_OUTPUT 8
#define ZSQL_CONN_ATTR_NUMWIDTH 9
#define ZSQL_CONN_ATTR_AUTOTRACE 10

/* The command words, as the lexer searches them. */
LangTokenSet* zsqlCommandSet(void);
const LangToken* zsqlCommandTable(CodUint32* count);

/*
 * Reads one whole line, newline included, into line: into the line buffer when it fits, else
 * into a buffer that grows for it. False at the end of input. A long line is never split: its
 * pieces would join the statement with a line break inside a literal or a name, and a piece that
 * happened to end in ';' or to read "/" would run half a statement.
 */
CodBool zsqlReadLine(FILE* file, CodText* line);
void zsqlReleaseLongLine(void);

/* WHENEVER on the lexer after its command word. */
void zsqlWhenever(Lexer* lexer);

/* COMMIT (true) or ROLLBACK on the connection; -1 with the library's error recorded. */
CodResult zsqlEndTransaction(CodBool commit);

/* Frees every variable and the map. */
void zsqlReleaseUdv(ZsqlUserDefVar* udv);

/* Drops every COLUMN entry and the list. */
void zsqlColumnClearAll(void);
/* Closes the spool file, if one is open. */
void zsqlSpoolClose(void);

/* What DESCRIBE's fill callbacks read of one described column. */
typedef struct StQacColumnDescPlus {
    const QacColumnDesc* desc;
    CodUint8 isChar;
    CodUint32 charSize;
} QacColumnDescPlus;

/* The DATATYPE text of a described column into buf (size bytes, NUL-terminated). */
void zsqlDescTypeText(const QacColumnDescPlus* column, CodChar* buf, CodUint32 size);
/* "select * from <object>[@<link>] where 1 = 2" from the lexer; -1 with the message printed. */
CodResult zsqlBuildDescSql(Lexer* lexer, CodChar* sql, CodUint32 size);

/* Blanks the password of a -c text in its arguments (count of them, joined as in joined). */
void zsqlMaskArgs(char** args, int count, const CodChar* joined, CodUint32 joinedLen);

COD_EXTERN_C_END

#endif /* ZSQL_COMMAND_INTERNAL_H */
