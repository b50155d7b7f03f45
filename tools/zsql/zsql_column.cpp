/*
 * zsql_column.cpp
 *    COLUMN display formats, CLEAR and SPOOL.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "collection/oxi_list.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "zsql_cmd_env.h"
#include "zsql_command_internal.h"
#include "zsql_error.h"
#include "zsql_exec.h"

namespace {

// Carries out the COLUMN, CLEAR and SPOOL commands, reading their arguments from the lexer that
// the command loop left just behind the command word. Column formats live in a list in the
// execution environment that is created by the first FORMAT and dropped whole by CLEAR COLUMNS.
// Spooling is one open file and its name in the print context. Arguments are checked to the end of
// the line before a format or the spool file is changed, so a mistyped command leaves the earlier
// state as it was.
const CodChar* const kDefSpoolExt = "lst";
// The screen is cleared by the system's own command, run through the shell as '!' lines are.
const CodChar* const kClearScreen = "cls";
// Longest joined name, dots included; with its NUL it takes 65 of the 68 bytes of columnName.
constexpr CodUint32 kColumnNameMax = 64;

PrintContext* print()
{
    return &gCmdEnv.print;
}

Lexer* lexer()
{
    return &gCmdEnv.lexer;
}

List* columns()
{
    return gExecEnv.colPrintList;
}

void printColumn(const ZsqlColumn* col)
{
    zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "COLUMN  %s ON\n", col->columnName);
    zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "FORMAT  %s\n", col->format.formatStr);
}

// Linear search without regard to case. columnFormat looks a name up here before it adds one, so a
// name has one entry at most and "Id" and "ID" share it.
CodInt32 findColumn(const CodChar* name)
{
    List* list = columns();
    if (list == nullptr) {
        return -1;
    }
    for (CodUint32 i = 0; i < list->count; i++) {
        const ZsqlColumn* col = static_cast<const ZsqlColumn*>(listGet(list, i));
        if (codStrCompare(col->columnName, name, CASE_INS) == 0) {
            return static_cast<CodInt32>(i);
        }
    }
    return -1;
}

// The column set up under name; null when there is none.
ZsqlColumn* columnNamed(const CodChar* name)
{
    CodInt32 at = findColumn(name);
    return at < 0 ? nullptr : static_cast<ZsqlColumn*>(listGet(columns(), static_cast<CodUint32>(at)));
}

// Drops the quotes of a word in single or double quotes.
CodText unquote(CodText t)
{
    if (t.len >= 2 && (t.str[0] == '"' || t.str[0] == '\'') && t.str[t.len - 1] == t.str[0]) {
        t.str++;
        t.len -= 2;
    }
    return t;
}

// Joins the parts of a dotted name after unquoting each, so "a"."b" becomes a.b. On failure name
// is left unwritten and the caller prints the message.
CodResult readColumnName(CodChar* name)
{
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);
    if (lexReadInMode(lexer(), &word, LREAD_MODE_COMBINED) != 0 || word.type == LWORD_EOF) {
        codCleanError();
        return -1;
    }
    CodChar joined[ZSQL_COL_NAME_SIZE];
    CodUint32 len = 0;
    for (CodUint32 i = 0; i < lexWordCount(&word); i++) {
        CodText part = unquote(lexWordItem(&word, i)->value);
        // The dot before a later part counts too: parts of 32 and 31 bytes make 64 and pass, two
        // parts of 32 make 65 and are refused.
        if (len + part.len + (i > 0 ? 1u : 0u) > kColumnNameMax) {
            return -1;
        }
        if (i > 0) {
            joined[len++] = '.';
        }
        memcpy(joined + len, part.str, part.len);
        len += part.len;
    }
    memcpy(name, joined, len);
    name[len] = '\0';
    return 0;
}

// A character format "An" with n from 1 to 32000 (leading zeros allowed); its size into *size.
CodBool parseFormat(const CodText* f, CodInt16* size)
{
    if (f->len < 2 || (f->str[0] != 'A' && f->str[0] != 'a')) {
        return false;
    }
    CodUint32 v = 0;
    for (CodUint32 i = 1; i < f->len; i++) {
        if (f->str[i] < '0' || f->str[i] > '9') {
            return false;
        }
        v = v * 10 + static_cast<CodUint32>(f->str[i] - '0');
        // Past the limit the value can only grow: stop before it can wrap.
        if (v > ZSQL_COL_FORMAT_MAX) {
            return false;
        }
    }
    // Zero is what is left to refuse here, as in "A0" or "A000"; "A010" gives 10.
    if (v < 1 || v > ZSQL_COL_FORMAT_MAX) {
        return false;
    }
    *size = static_cast<CodInt16>(v);
    return true;
}

void columnFormat(const CodChar* name)
{
    CodText value;
    if (zsqlReadValue(lexer(), &value) != 0) {
        return;
    }
    // No value at all arrives as a null str. It is turned into an empty text, which parseFormat
    // refuses, so FORMAT without an argument gets the same message as a bad one.
    CodText f = unquote(value.str == nullptr ? CodText{const_cast<CodChar*>(""), 0, 0} : value);
    CodInt16 size = 0;
    // Leading zeros can make a valid format long: "A" with seventy zeros and a 5 has the value 5
    // but would not fit formatStr, so the length is checked as well as the value.
    if (!parseFormat(&f, &size) || f.len >= ZSQL_COL_NAME_SIZE) {
        zsqlError(ZSQLE_COL_FORMAT, "illegal FORMAT string '%.*s'", static_cast<int>(f.len), f.str);
        return;
    }
    CodUint32 id = 0;
    if (lexTryReadOptions(lexer(), "TRUNCATED|TRU", &id)) {
        // accepted; values are always cut to the width
    }
    if (!lexTryReadEof(lexer())) {
        codCleanError();
        zsqlError(ZSQLE_COL_OPTION, "unknown COLUMN option");
        return;
    }
    // A column that already has a format is overwritten in place and keeps its position in the
    // list; a new one goes through the allocation below.
    ZsqlColumn* col = columnNamed(name);
    if (col == nullptr) {
        if (gExecEnv.colPrintList == nullptr &&
            listCreate(codSysAllocCb, nullptr, sizeof(ZsqlColumn), &gExecEnv.colPrintList) != 0) {
            zsqlError(ZSQLE_FROM_OXC, "%s", "");
            return;
        }
        CodPointer item = nullptr;
        if (listNewWithCb(columns(), &item) != 0) {
            zsqlError(ZSQLE_FROM_OXC, "%s", "");
            return;
        }
        col = static_cast<ZsqlColumn*>(item);
        // Clears the new entry before its name goes in; readColumnName has already limited that
        // name to 64 bytes, so the copy fits.
        memset(col, 0, sizeof(*col));
        strcpy(col->columnName, name);
    }
    memcpy(col->format.formatStr, f.str, f.len);
    col->format.formatStr[f.len] = '\0';
    col->format.displaySize = size;
    col->format.isNumeric = false;
}

void columnClear(const CodChar* name)
{
    CodInt32 at = findColumn(name);
    if (at < 0) {
        return;
    }
    // The item is fetched before the list entry goes: afterwards the same index would name another
    // column or none, and the memory could no longer be freed.
    CodPointer item = listGet(columns(), static_cast<CodUint32>(at));
    listDelete(columns(), static_cast<CodUint32>(at));
    codSysFree(item);
}

CodBool endsWith(const CodChar* s, CodUint32 len, CodChar c)
{
    return len > 0 && s[len - 1] == c;
}

// The spool file's name: the name as given when its last component has a '.', else with ".lst".
CodResult spoolFileName(const CodText* name, CodChar* out)
{
    // The file system would see the name only up to a NUL, and spool into some other file.
    if (memchr(name->str, '\0', name->len) != nullptr) {
        zsqlError(ZSQLE_OPEN_FILE, "invalid filename \"%.*s\"", static_cast<int>(strnlen(name->str, name->len)),
                  name->str);
        return -1;
    }
    const CodChar* lastSlash = nullptr;
    for (CodUint32 i = 0; i < name->len; i++) {
        if (name->str[i] == '/') {
            lastSlash = name->str + i;
        }
    }
    // Only the last component decides about the extension: "/tmp/a.b/out" has its dot in a
    // directory and becomes "/tmp/a.b/out.lst", while "run.log" is kept as written.
    const CodChar* leaf = lastSlash == nullptr ? name->str : lastSlash + 1;
    CodUint32 leafLen = static_cast<CodUint32>(name->str + name->len - leaf);
    CodBool hasDot = !endsWith(name->str, name->len, '/') && memchr(leaf, '.', leafLen) != nullptr;
    CodUint32 len = name->len;
    // Device names are kept as written; with ".lst" added they would name ordinary files under
    // /dev.
    CodBool keep = hasDot || codTextCompareStr(name, "/dev/stderr", CASE_SENS) == 0 ||
                   codTextCompareStr(name, "/dev/null", CASE_SENS) == 0;
    CodUint32 total = keep ? len : len + 1 + static_cast<CodUint32>(strlen(kDefSpoolExt));
    // total leaves out the NUL, hence the minus one. The check precedes the copy because out is a
    // fixed buffer of ZSQL_SPOOL_FILE_SIZE bytes; a name without a dot needs 4 bytes more than its
    // own length.
    if (total > ZSQL_SPOOL_FILE_SIZE - 1) {
        zsqlError(ZSQLE_OPEN_FILE, "invalid filename \"%.*s\"", static_cast<int>(name->len), name->str);
        return -1;
    }
    memcpy(out, name->str, len);
    out[len] = '\0';
    if (!keep) {
        out[len] = '.';
        strcpy(out + len + 1, kDefSpoolExt);
    }
    return 0;
}

void closeSpool()
{
    if (print()->spool != nullptr) {
        // Flushed while the file is still open, so that output printed so far can still reach it.
        // The pointer is then set to null, which is how the other code sees that nothing is being
        // spooled.
        zsqlFlush(print());
        fclose(print()->spool);
        print()->spool = nullptr;
        print()->spoolFile[0] = '\0';
    }
}

} // namespace

void zsqlColumnClearAll(void)
{
    if (gExecEnv.colPrintList != nullptr) {
        listDestroy(gExecEnv.colPrintList);
        gExecEnv.colPrintList = nullptr;
    }
}

void zsqlSpoolClose(void)
{
    closeSpool();
}

void zsqlColumn(void)
{
    lexRemoveRightChar(lexer(), ';');
    if (lexTryReadEof(lexer())) {
        List* list = columns();
        if (list == nullptr) {
            zsqlError(ZSQLE_COL_UNDEFINED, "* COLUMN not defined");
            return;
        }
        // Lists from the newest entry to the oldest. The counter runs from count down to 1 and is
        // used less one, because an unsigned index could not go below zero to end the loop.
        for (CodUint32 i = list->count; i > 0; i--) {
            if (i != list->count) {
                zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "\n");
            }
            printColumn(static_cast<const ZsqlColumn*>(listGet(list, i - 1)));
        }
        return;
    }
    CodChar name[ZSQL_COL_NAME_SIZE];
    if (readColumnName(name) != 0) {
        zsqlError(ZSQLE_COL_OPTION, "unknown COLUMN option");
        return;
    }
    // A name with nothing after it shows that column's format and changes nothing.
    if (lexTryReadEof(lexer())) {
        CodInt32 at = findColumn(name);
        if (at < 0) {
            zsqlError(ZSQLE_COL_SINGLE_UNDEFINED, "COLUMN '%s' not defined", name);
        } else {
            printColumn(static_cast<const ZsqlColumn*>(listGet(columns(), static_cast<CodUint32>(at))));
        }
        return;
    }
    CodUint32 id = 0;
    if (!lexTryReadOptions(lexer(), "FORMAT|FOR|CLEAR|CLE", &id)) {
        codCleanError();
        zsqlError(ZSQLE_COL_OPTION, "unknown COLUMN option");
        return;
    }
    // The id is the position in the option list: 0 and 1 are the spellings of FORMAT, 2 and 3
    // those of CLEAR. A word added to the list shifts these numbers.
    if (id <= 1) {
        columnFormat(name);
    } else {
        columnClear(name);
    }
}

void zsqlClear(void)
{
    lexRemoveRightChar(lexer(), ';');
    // Takes several options on one line, as in "CLEAR SCREEN COLUMNS", and carries out each as it
    // is read. An unknown word stops the loop, but what came before it has been done.
    for (;;) {
        if (lexTryReadEof(lexer())) {
            return;
        }
        CodUint32 id = 0;
        if (!lexTryReadOptions(lexer(), "SCREEN|SCR|COLUMNS|COLUMN|COL", &id)) {
            codCleanError();
            zsqlError(ZSQLE_CLEAR_OPTION, "unknown CLEAR option");
            return;
        }
        if (id <= 1) {
            // Output still waiting in the shell has to appear before the screen is cleared, not
            // after it.
            zsqlFlush(print());
            // 127 is the shell's word that the command itself could not be started.
            int rc = system(kClearScreen);
            if (rc == -1 || (WIFEXITED(rc) && WEXITSTATUS(rc) == 127)) {
                zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "cls failed\n");
            }
        } else {
            zsqlColumnClearAll();
            zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "columns cleared\n");
        }
    }
}

void zsqlSpool(void)
{
    lexRemoveRightChar(lexer(), ';');
    CodText name;
    if (zsqlReadValue(lexer(), &name) != 0) {
        return;
    }
    // A null str means that no argument was given, which asks for the state; an argument of length
    // zero is a separate case, refused further down.
    if (name.str == nullptr) {
        if (print()->spool != nullptr) {
            zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "currently spooling to %s\n", print()->spoolFile);
        } else {
            zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "not spooling currently\n");
        }
        return;
    }
    // The whole word is compared, in any case, before it can be taken as a file name. A file of
    // that name needs its extension written out: "off.lst" passes this test.
    if (codTextCompareStr(&name, "OFF", CASE_INS) == 0) {
        if (!lexTryReadEof(lexer())) {
            codCleanError();
            zsqlError(ZSQLE_SPOOL_ARG, "Illegal SPOOL command");
            return;
        }
        if (print()->spool == nullptr) {
            zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "not spooling currently\n");
        } else {
            closeSpool();
        }
        return;
    }
    if (codTextCompareStr(&name, "OUT", CASE_INS) == 0) {
        zsqlError(ZSQLE_SPOOL_ARG, "Unsupported SPOOL command OUT");
        return;
    }
    if (name.len == 0) {
        zsqlError(ZSQLE_OPEN_FILE, "can't create the spool file");
        return;
    }
    // Without a mode word an existing file is overwritten, the same as with REPLACE.
    ZsqlSpoolOper mode = ZSQL_SPOOL_REPLACE;
    CodUint32 id = 0;
    if (lexTryReadOptions(lexer(), "CREATE|CREAT|CREA|CRE", &id)) {
        mode = ZSQL_SPOOL_CREATE;
    } else if (lexTryReadOptions(lexer(), "REPLACE|REPLAC|REPLA|REPL|REP", &id)) {
        mode = ZSQL_SPOOL_REPLACE;
    } else if (lexTryReadOptions(lexer(), "APPEND|APPEN|APPE|APP", &id)) {
        mode = ZSQL_SPOOL_APPEND;
    }
    if (!lexTryReadEof(lexer())) {
        codCleanError();
        zsqlError(ZSQLE_SPOOL_ARG, "Illegal SPOOL command");
        return;
    }
    CodChar path[ZSQL_SPOOL_FILE_SIZE];
    if (spoolFileName(&name, path) != 0) {
        return;
    }
    // The running spool is closed only once the new command has proved well formed, yet before the
    // new file is opened. Reopening the same file with APPEND therefore continues after everything
    // already written, and a failed open leaves nothing being spooled.
    closeSpool();
    FILE* file = nullptr;
    switch (mode) {
        case ZSQL_SPOOL_CREATE:
            // "x": the check for an existing file and the creation are one step.
            file = fopen(path, "wx");
            if (file == nullptr) {
                if (errno == EEXIST) {
                    zsqlError(ZSQLE_OPEN_FILE, "File \"%s\" already exists", path);
                } else {
                    zsqlError(ZSQLE_OPEN_FILE, "can't create the spool file \"%s\"", path);
                }
                return;
            }
            break;
        case ZSQL_SPOOL_REPLACE:
            file = fopen(path, "w+");
            break;
        default:
            file = fopen(path, "a");
            break;
    }
    if (file == nullptr) {
        zsqlError(ZSQLE_OPEN_FILE, "can't open the spool file \"%s\"", path);
        return;
    }
    // Set only after a successful open, so spool and spoolFile always change together here.
    print()->spool = file;
    strcpy(print()->spoolFile, path);
}
