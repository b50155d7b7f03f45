/*
 * zsql_error.h
 *    The shell's messages ("ZORSQL-%05d" for its own, "ZOR-%05d" for the library's and the
 *    server's), the banner, the command-line usage text and the HELP command.
 */
#ifndef ZSQL_ERROR_H
#define ZSQL_ERROR_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef enum EnZsqlErrorId {
    ZSQLE_FROM_OXC = 0, /* the library's or server's error, read from the thread's record */
    ZSQLE_ALLOC_MEMORY = 1,
    ZSQLE_OPEN_FILE = 2,
    ZSQLE_SQLTEXT_TOO_LONG = 3,
    ZSQLE_TOO_MANY_ARGS = 4,
    ZSQLE_NOT_CONNECTED = 5,
    ZSQLE_BINDCOL = 6,
    ZSQLE_CONNECTION_ERROR = 7,
    ZSQLE_SET_OPTION = 8,
    ZSQLE_EXEC_SHELL = 9,
    ZSQLE_SHOW_OPTION = 10,
    ZSQLE_NOTHING = 11,
    ZSQLE_EXIT = 12,
    ZSQLE_PARSE_ERROR = 13,
    ZSQLE_HELP = 14,
    ZSQLE_NULL_PASSWD = 15,
    ZSQLE_INVALID_LIB = 16,
    ZSQLE_SET_ARG = 17,
    ZSQLE_SPOOL_ARG = 18,
    ZSQLE_SUBVAR_LEN = 19,
    ZSQLE_VAR_NOT_DECLARED = 20,
    ZSQLE_INPUT_LEN = 21,
    ZSQLE_INVALID_PARAM = 22,
    ZSQLE_WHENEVER_SQLEEROR = 23,
    ZSQLE_COL_UNDEFINED = 24,
    ZSQLE_COL_SINGLE_UNDEFINED = 25,
    ZSQLE_COL_OPTION = 26,
    ZSQLE_COL_FORMAT = 27,
    ZSQLE_CLEAR_OPTION = 28,
    ZSQLE_INVALID_INPUT_STRING = 29,
    ZSQLE_NESTED_DEPTH = 30,
} ZsqlErrorId;

/*
 * Prints one message and drops the newest entry of the thread's error record. id 0 prints the
 * thread's last library or server error (format unused) and keeps its code for EXIT sql.sqlcode.
 */
void zsqlError(ZsqlErrorId id, const CodChar* format, ...) __attribute__((format(printf, 2, 3)));
/* The banner, unless silent. */
void zsqlPrintVersion(void);
/* The banner (unless silent) and the usage text. */
void zsqlPrintCmdHelp(void);
/* The HELP (or "?") command; args is the text after the command word, untrimmed of ';'. */
void zsqlHelp(const CodText* args);
/* The release text after "ZorvelDB SQL ". */
const CodChar* zsqlReleaseText(void);

COD_EXTERN_C_END

#endif /* ZSQL_ERROR_H */
