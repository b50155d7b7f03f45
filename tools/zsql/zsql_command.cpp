/*
 * zsql_command.cpp
 *    The command loop: reads lines from the terminal or a script, joins them into statements and
 *    blocks, recognises the shell's own commands and dispatches them; '@' scripts, '!' lines,
 *    EXIT and WHENEVER SQLERROR.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "error/oxi_error_base.h"
#include "error/oxi_cmm_errors.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "string/oxi_utf8.h"
#include "zsql_cmd_env.h"
#include "zsql_command_internal.h"
#include "zsql_connect_internal.h"
#include "zsql_error.h"
#include "zsql_exec.h"

namespace {

// Turns input lines into commands. zsqlCommand reads the terminal and runScript a script, and both
// pass each line through zsqlProcessLine, which handles comments, '@', '!', "/" and ";" and hands
// the rest to assembleLine. There recognise looks up the first word: a shell command runs at once,
// other text is gathered in the SQL buffer until its terminator. The progress of a statement is
// kept in gCmdEnv between lines: cmdType says whether one is open, cmdSubId how far a CREATE has
// been read, and lineNum is 1 only at the start of a command.
#define ZSQL_TOKEN(str, id) {{(CodChar*)(str), sizeof(str) - 1, 0}, 0, (id), 0, true}

// Sorted as the lexer's binary search expects; abbreviations are rows of their own.
LangToken gCommands[] = {
    ZSQL_TOKEN("ACCEPT", ZSQL_CMD_ACCEPT),
    ZSQL_TOKEN("BEGIN", ZSQL_CMD_ANONYMOUS_BLOCK),
    ZSQL_TOKEN("CL", ZSQL_CMD_CLEAR),
    ZSQL_TOKEN("CLEAR", ZSQL_CMD_CLEAR),
    ZSQL_TOKEN("COL", ZSQL_CMD_COLUMN),
    ZSQL_TOKEN("COLUMN", ZSQL_CMD_COLUMN),
    ZSQL_TOKEN("CONN", ZSQL_CMD_CONNECT),
    ZSQL_TOKEN("CONNECT", ZSQL_CMD_CONNECT),
    ZSQL_TOKEN("CREATE", ZSQL_CMD_CREATE),
    ZSQL_TOKEN("DECLARE", ZSQL_CMD_ANONYMOUS_BLOCK),
    ZSQL_TOKEN("DEF", ZSQL_CMD_DEFINE),
    ZSQL_TOKEN("DEFI", ZSQL_CMD_DEFINE),
    ZSQL_TOKEN("DEFIN", ZSQL_CMD_DEFINE),
    ZSQL_TOKEN("DEFINE", ZSQL_CMD_DEFINE),
    ZSQL_TOKEN("DESC", ZSQL_CMD_DESCRIBE),
    ZSQL_TOKEN("DESCRIBE", ZSQL_CMD_DESCRIBE),
    ZSQL_TOKEN("DISC", ZSQL_CMD_DISCONNECT),
    ZSQL_TOKEN("DISCONNECT", ZSQL_CMD_DISCONNECT),
    ZSQL_TOKEN("EDITIONABLE", ZSQL_TOKEN_EDITIONABLE),
    ZSQL_TOKEN("EXIT", ZSQL_CMD_EXIT),
    ZSQL_TOKEN("FUNCTION", ZSQL_TOKEN_FUNCTION),
    ZSQL_TOKEN("HELP", ZSQL_CMD_HELP),
    ZSQL_TOKEN("LIBRARY", ZSQL_TOKEN_LIBRARY),
    ZSQL_TOKEN("NONEDITIONABLE", ZSQL_TOKEN_NONEDITIONABLE),
    ZSQL_TOKEN("OR", ZSQL_TOKEN_OR),
    ZSQL_TOKEN("PACKAGE", ZSQL_TOKEN_PACKAGE),
    ZSQL_TOKEN("PROCEDURE", ZSQL_TOKEN_PROCEDURE),
    ZSQL_TOKEN("PROMPT", ZSQL_CMD_PROMPT),
    ZSQL_TOKEN("REPLACE", ZSQL_TOKEN_REPLACE),
    ZSQL_TOKEN("SET", ZSQL_CMD_SET),
    ZSQL_TOKEN("SHOW", ZSQL_CMD_SHOW),
    ZSQL_TOKEN("SPO", ZSQL_CMD_SPOOL),
    ZSQL_TOKEN("SPOO", ZSQL_CMD_SPOOL),
    ZSQL_TOKEN("SPOOL", ZSQL_CMD_SPOOL),
    ZSQL_TOKEN("TRIGGER", ZSQL_TOKEN_TRIGGER),
    ZSQL_TOKEN("TYPE", ZSQL_TOKEN_TYPE),
    ZSQL_TOKEN("UNDEF", ZSQL_CMD_UNDEFINE),
    ZSQL_TOKEN("UNDEFI", ZSQL_CMD_UNDEFINE),
    ZSQL_TOKEN("UNDEFIN", ZSQL_CMD_UNDEFINE),
    ZSQL_TOKEN("UNDEFINE", ZSQL_CMD_UNDEFINE),
    ZSQL_TOKEN("WHENEVER", ZSQL_CMD_WHENEVER),
};
// Counts the rows only; it does not notice a row put in the wrong place. A new word has to go in
// at its sorted position, and the number here changes with it.
static_assert(sizeof(gCommands) / sizeof(gCommands[0]) == 41, "the command table has 41 rows");

#undef ZSQL_TOKEN

const CodChar* const kExitUsage = "Usage: EXIT [ SUCCESS | FAILURE | WARNING | n ]  [ COMMIT | ROLLBACK ]\n";
const CodChar* const kWheneverUsage =
    "Usage: WHENEVER SQLERROR\nEXIT [ SUCCESS | FAILURE | WARNING | n ]  [ COMMIT | ROLLBACK ]\n";

ZsqlCommandEnv* env()
{
    return &gCmdEnv;
}

CodUint16 charset()
{
    return static_cast<CodUint16>(gCmdEnv.charset);
}

CodBool msgOn()
{
    return (gCmdEnv.print.oFlag & ZSQL_PRINT_MSG) != 0;
}

// Closes the open statement but leaves the SQL buffer alone, since "/" and ";" work on the text
// kept there after the statement has ended.
void resetCommand()
{
    env()->cmdType = ZSQL_CMD_TYPE_NONE;
    env()->cmdSubId = ZSQL_SUBCMD_NONE;
}

void printPrompt()
{
    if (!env()->print.setSilent) {
        zsqlPrintfEcho(&env()->print, true, "%s", env()->promotStr);
    }
}

// Runs the assembled statement; sql keeps its text so that "/" can run it again.
void runSql()
{
    // The copy has its own pointer and length, so a change made to it during execution, such as
    // pointing it at the substituted text, does not reach the stored statement.
    CodText sql = env()->sql;
    zsqlExec(&sql);
}

CodBool textIs(const CodText* text, const CodChar* str)
{
    return text->len == strlen(str) && memcmp(text->str, str, text->len) == 0;
}

// Word of the block-detection table: a command-table id, or -1 for any other word.
CodInt32 blockWordId(const LangWord* word)
{
    if (word->tokenId >= 0) {
        return word->tokenId;
    }
    // OR may come back as an operator rather than a keyword.
    if (word->type == LWORD_OPERATOR && word->subType == LOPER_OR) {
        return ZSQL_TOKEN_OR;
    }
    return -1;
}

// One step of recognising CREATE statements that contain blocks. CREATE OR REPLACE EDITIONABLE
// PACKAGE passes through CREATE, OR, REPLACE and EDITIONABLE and ends in BLOCK at PACKAGE. CREATE
// TABLE falls to NONE at its second word and stays an ordinary statement ended by ';'.
ZsqlSubCmdId nextBlockState(ZsqlSubCmdId state, CodInt32 id)
{
    switch (id) {
        case ZSQL_TOKEN_OR:
            return state == ZSQL_SUBCMD_CREATE ? ZSQL_SUBCMD_OR : ZSQL_SUBCMD_NONE;
        case ZSQL_TOKEN_REPLACE:
            return state == ZSQL_SUBCMD_OR ? ZSQL_SUBCMD_REPLACE : ZSQL_SUBCMD_NONE;
        case ZSQL_TOKEN_EDITIONABLE:
        case ZSQL_TOKEN_NONEDITIONABLE:
            return (state == ZSQL_SUBCMD_CREATE || state == ZSQL_SUBCMD_REPLACE) ? ZSQL_SUBCMD_EDITIONABLE
                                                                                 : ZSQL_SUBCMD_BLOCK;
        case ZSQL_TOKEN_FUNCTION:
        case ZSQL_TOKEN_PROCEDURE:
        case ZSQL_TOKEN_TRIGGER:
        case ZSQL_TOKEN_PACKAGE:
        case ZSQL_TOKEN_LIBRARY:
        case ZSQL_TOKEN_TYPE:
            // OR has to be followed by REPLACE; an object word right after it ends the detection.
            return state == ZSQL_SUBCMD_OR ? ZSQL_SUBCMD_NONE : ZSQL_SUBCMD_BLOCK;
        default:
            return ZSQL_SUBCMD_NONE;
    }
}

// Reads the following words of the lexer's line; the state carries over to the next line.
void detectBlock(Lexer* lexer)
{
    while (env()->cmdSubId != ZSQL_SUBCMD_NONE) {
        LangWord word;
        lexInitWordItems(nullptr, nullptr, &word);
        if (lexRead(lexer, &word) != 0) {
            codCleanError();
            // A word the lexer cannot read ends the detection, and the statement keeps the type it
            // had.
            env()->cmdSubId = ZSQL_SUBCMD_NONE;
            return;
        }
        if (word.type == LWORD_EOF) {
            // The line is used up but the state is kept, so "CREATE OR" on one line and "REPLACE
            // FUNCTION" on the next are still recognised as a block.
            return;
        }
        ZsqlSubCmdId next = nextBlockState(env()->cmdSubId, blockWordId(&word));
        if (next == ZSQL_SUBCMD_BLOCK) {
            // BLOCK is never stored as a state. The result goes into cmdType, and setting cmdSubId
            // back to NONE ends the loop and keeps later lines from being examined.
            env()->cmdType = ZSQL_CMD_TYPE_BLOCK_SQL;
            next = ZSQL_SUBCMD_NONE;
        }
        env()->cmdSubId = next;
    }
}

void initLexer(Lexer* lexer, const CodText* text)
{
    lexInit(lexer, text, zsqlCommandSet(), charset(), nullptr, false);
}

// Runs one shell command. HELP, CONNECT and SHOW get the argument text as written, with a closing
// ';' if there was one; the others read on from the lexer, where it has already been removed.
void dispatchLocal(Lexer* lexer, const CodText* argsWithSemicolon)
{
    switch (env()->cmdId) {
        case ZSQL_CMD_HELP:
            zsqlHelp(argsWithSemicolon);
            break;
        case ZSQL_CMD_CONNECT:
            zsqlConnect(argsWithSemicolon, false, 1);
            env()->isClosed = false;
            break;
        case ZSQL_CMD_DISCONNECT:
            zsqlDisconnectWithEcho();
            break;
        case ZSQL_CMD_DESCRIBE:
            zsqlDescribe();
            break;
        case ZSQL_CMD_SET:
            zsqlSetup();
            break;
        case ZSQL_CMD_SHOW:
            zsqlShow(argsWithSemicolon);
            break;
        case ZSQL_CMD_EXIT:
            lexRemoveRightChar(lexer, ';');
            // Comes before the disconnect because the clause may ask for COMMIT or ROLLBACK, which
            // needs the connection.
            doZsqlExit(lexer);
            env()->isClosed = true;
            zsqlDisconnect();
            break;
        case ZSQL_CMD_CLEAR:
            zsqlClear();
            break;
        case ZSQL_CMD_SPOOL:
            zsqlSpool();
            break;
        case ZSQL_CMD_COLUMN:
            zsqlColumn();
            break;
        case ZSQL_CMD_DEFINE:
            zsqlDefineUDV();
            break;
        case ZSQL_CMD_UNDEFINE:
            zsqlUndefineUDV();
            break;
        case ZSQL_CMD_ACCEPT:
            zsqlAcceptUDV();
            break;
        case ZSQL_CMD_WHENEVER:
            zsqlWhenever(lexer);
            break;
        default:
            break; // PROMPT and the rest: the line is consumed
    }
}

// Done means that the line has been dealt with completely and nothing of it may reach the SQL
// buffer.
enum class Recognised { Sql, Done };

// Recognises the first line of a new command. Sql: the line goes on to be assembled.
Recognised recognise()
{
    ZsqlCommandEnv* e = env();
    if (e->line.len > 0 && e->line.str[0] == '?') {
        CodText args = {e->line.str + 1, e->line.len - 1, 0};
        codTextTrim(&args, charset());
        e->cmdType = ZSQL_CMD_TYPE_LOCAL;
        e->cmdId = ZSQL_CMD_HELP;
        zsqlHelp(&args);
        e->cmdType = ZSQL_CMD_TYPE_NONE;
        return Recognised::Done;
    }
    // A provisional choice that holds unless something below changes it. It has to be set before
    // detectBlock runs, which may turn it into a block.
    e->cmdType = ZSQL_CMD_TYPE_SINGLE_SQL;
    e->cmdId = ZSQL_CMD_SQL;
    if (e->line.len >= 2 && e->line.str[0] == '<' && e->line.str[1] == '<') {
        e->cmdType = ZSQL_CMD_TYPE_BLOCK_SQL;
        // The buffer is emptied where a new statement begins and not when a shell command is
        // dispatched, so "/" can still run the last statement after a SET or SHOW.
        e->sql.len = 0;
        return Recognised::Sql;
    }
    Lexer* lexer = &e->lexer;
    initLexer(lexer, &e->line);
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);
    // A first word the lexer cannot read does not reject the line; it is assembled as ordinary
    // SQL.
    if (lexRead(lexer, &word) != 0) {
        codCleanError();
        e->sql.len = 0;
        return Recognised::Sql;
    }
    if (word.type == LWORD_EOF) {
        resetCommand();
        e->sql.len = 0;
        return Recognised::Done;
    }
    CodInt32 id = word.tokenId;
    // Unknown words have a negative id, and the ids above ZSQL_CMD_COUNT belong to words that
    // matter only inside CREATE. A line starting with REPLACE (20) is therefore SQL and not a
    // shell command.
    if (id < 0 || id >= ZSQL_CMD_COUNT) {
        e->sql.len = 0;
        return Recognised::Sql;
    }
    if (id == ZSQL_CMD_CREATE) {
        e->cmdSubId = ZSQL_SUBCMD_CREATE;
        detectBlock(lexer);
        e->sql.len = 0;
        return Recognised::Sql;
    }
    if (id == ZSQL_CMD_ANONYMOUS_BLOCK) {
        e->cmdType = ZSQL_CMD_TYPE_BLOCK_SQL;
        e->sql.len = 0;
        return Recognised::Sql;
    }
    e->cmdType = ZSQL_CMD_TYPE_LOCAL;
    e->cmdId = id;
    // Taken before the ';' is removed, which is what gives dispatchLocal the arguments as written.
    CodText args = lexCurrText(lexer)->value;
    if (e->line.len > 0 && e->line.str[e->line.len - 1] == ';') {
        e->line.len--;
        lexRemoveRightChar(lexer, ';');
    }
    dispatchLocal(lexer, &args);
    // A command may have ended the shell or run SQL of its own; the next line starts afresh.
    e->cmdType = ZSQL_CMD_TYPE_NONE;
    e->cmdSubId = ZSQL_SUBCMD_NONE;
    return Recognised::Done;
}

// An editor may start a UTF-8 file with a byte-order mark. It is no text of the first line: left
// there it hides the first word, so a command on that line would go to the server as SQL and
// take the next statement with it. A script piped to standard input meets it as much as one
// named with '@' or -f.
void dropByteOrderMark()
{
    ZsqlCommandEnv* e = env();
    if (zsqlGetCharset() == UTF8) {
        CodUint32 mark = utf8ByteOrderMarkLength(e->line.str, e->line.len);
        e->line.str += mark;
        e->line.len -= mark;
    }
}

void runShellCommand(const CodText* text)
{
    // The command writes to the terminal by itself, so the shell's own output has to go out first
    // to keep the order.
    zsqlFlush(&env()->print);
    // system() needs a C string. A line may be longer than the echo buffer, and a command cut
    // short would run something other than what was typed, so a long one gets a copy of its own.
    CodChar* cmd = env()->fmtBuf;
    // 32767 bytes and the NUL just fill the echo buffer; from 32768 on the command is copied to
    // the heap.
    if (text->len >= ZSQL_FMT_BUF_SIZE) {
        cmd = static_cast<CodChar*>(malloc(static_cast<size_t>(text->len) + 1));
        if (cmd == nullptr) {
            zsqlError(ZSQLE_EXEC_SHELL, "failed to execute shell command");
            return;
        }
    }
    memcpy(cmd, text->str, text->len);
    cmd[text->len] = '\0';
    int rc = system(cmd);
    // Only the heap copy is freed; fmtBuf belongs to the environment and is used again.
    if (cmd != env()->fmtBuf) {
        free(cmd);
    }
    if (rc != 0) {
        zsqlError(ZSQLE_EXEC_SHELL, "failed to execute shell command");
    }
}

// A statement that outgrew the SQL buffer was dropped, yet the lines after it are still its own:
// taken as statements of their own they would send the server pieces nobody wrote as statements,
// a block's inner DELETE among them. It stays open with an empty buffer, every line of it
// swallowed, until its own end (';' or "/") closes it without running anything. An open
// statement otherwise always holds at least its first line.
CodBool droppingStatement()
{
    return (env()->cmdType == ZSQL_CMD_TYPE_SINGLE_SQL || env()->cmdType == ZSQL_CMD_TYPE_BLOCK_SQL) &&
           env()->sql.len == 0;
}

void continuationPrompt()
{
    ZsqlCommandEnv* e = env();
    // Counted in silent mode too, because lineNum also decides whether '@', '!' and a leading
    // comment are looked for: above 1 they are part of the statement.
    e->lineNum++;
    if (!e->print.setSilent) {
        zsqlPrintfEcho(&e->print, true, "%4u ", e->lineNum);
    }
}

// Steps after the first-character checks: assemble the line into the statement.
void assembleLine(CodBool needExec)
{
    ZsqlCommandEnv* e = env();
    // Removes the newline that the reader leaves on the line, so that a closing ';' is really the
    // last character when it is tested below.
    codTextTrimRight(&e->line, charset());
    // Continues the detection on a later line of a CREATE. It runs before the check for a dropped
    // statement because the type decides how that one ends: a block only at "/", other SQL at ';'.
    if (e->cmdSubId != ZSQL_SUBCMD_NONE && e->cmdType == ZSQL_CMD_TYPE_SINGLE_SQL) {
        initLexer(&e->lexer, &e->line);
        detectBlock(&e->lexer);
    }
    if (droppingStatement()) {
        if (e->cmdType == ZSQL_CMD_TYPE_SINGLE_SQL && e->line.len > 0 && e->line.str[e->line.len - 1] == ';') {
            resetCommand();
        } else {
            continuationPrompt();
        }
        return;
    }
    // No statement is open, so this is the first line of a command and its first word has to be
    // looked up.
    if (e->cmdType == ZSQL_CMD_TYPE_NONE || e->cmdType == ZSQL_CMD_TYPE_LOCAL) {
        if (recognise() == Recognised::Done) {
            return;
        }
    }
    // Only a ';' at the end of the line closes a statement, and it is cut off before the text is
    // run. Blocks do not come in here: their semicolons are part of the text.
    if (e->cmdType == ZSQL_CMD_TYPE_SINGLE_SQL && e->line.len > 0 && e->line.str[e->line.len - 1] == ';') {
        e->line.len--;
        // When the last line does not fit, the error has been printed and nothing runs. The
        // statement is closed all the same, as its terminator has been read.
        if (zsqlConcatLine() == 0) {
            runSql();
        }
        resetCommand();
        return;
    }
    CodResult appended = zsqlConcatLine();
    // The caller wants the line run now, with or without a terminator, so no statement is left
    // open even if appending failed.
    if (needExec) {
        if (appended == 0) {
            runSql();
        }
        resetCommand();
        return;
    }
    continuationPrompt();
}

// Steps 1 to 10 of one line; the WHENEVER check follows in zsqlProcessLine.
void processLineBody(CodBool needExec)
{
    ZsqlCommandEnv* e = env();
    // The checks work on a trimmed copy; e->line keeps its leading blanks, so the text of a
    // statement is stored as it was indented.
    CodText t = e->line;
    codTextTrim(&t, charset());
    // An empty line within an open statement is appended like any other, which keeps the line
    // count of the stored text in step with the input.
    if (t.len == 0) {
        assembleLine(needExec);
        return;
    }
    if (e->lineNum == 1) {
        CodBool removed = false;
        if (e->cmdType != ZSQL_CMD_TYPE_BLOCK_SQL && t.len >= 2 && t.str[0] == '/' && t.str[1] == '*') {
            e->multiComment = true;
            t.str += 2;
            t.len -= 2;
        }
        while (e->multiComment) {
            removed = true;
            const CodChar* end = nullptr;
            for (CodUint32 i = 0; i + 1 < t.len; i++) {
                if (t.str[i] == '*' && t.str[i + 1] == '/') {
                    end = t.str + i;
                    break;
                }
            }
            if (end == nullptr) {
                // multiComment stays set and lineNum stays 1, so the next line comes back into
                // this loop and the search for the end goes on.
                return; // the whole line lies inside the comment
            }
            t.len -= static_cast<CodUint32>(end + 2 - t.str);
            t.str = const_cast<CodChar*>(end + 2);
            e->multiComment = false;
        }
        if (removed) {
            // What follows the comment is treated as the whole line, so a command may stand behind
            // it. If nothing follows, the return below leaves the SQL buffer untouched.
            e->line = t;
            codTextTrim(&t, charset());
            if (t.len == 0) {
                return;
            }
        }
    }
    // Applies to the first line of a command only; a later line starting with '@' is statement
    // text. Of "@@name" one '@' is removed here, and zsqlExecLoadFile takes the second as the sign
    // of a relative script.
    if (t.str[0] == '@' && e->lineNum == 1) {
        CodText name = {t.str + 1, t.len - 1, 0};
        zsqlExecLoadFile(&name);
        return;
    }
    if (t.str[0] == '!' && e->lineNum == 1) {
        CodText cmd = {t.str + 1, t.len - 1, 0};
        runShellCommand(&cmd);
        return;
    }
    // Runs whatever the buffer holds: the statement or block still open, or the last one once
    // more. The "/" itself is not added to the text.
    if (textIs(&t, "/")) {
        if (droppingStatement()) {
            resetCommand(); // the overflow was reported; the dropped statement ends here
            return;
        }
        if (e->sql.len == 0) {
            zsqlError(ZSQLE_NOTHING, "Nothing in SQL buffer to run.");
        } else {
            runSql();
        }
        resetCommand();
        return;
    }
    if (textIs(&t, ";")) {
        // assembleLine knows how a dropped statement ends: this ';' closes an ordinary one, while
        // in a block it is swallowed like the other lines.
        if (droppingStatement()) {
            assembleLine(needExec);
            return;
        }
        if (e->sql.len == 0) {
            zsqlError(ZSQLE_NOTHING, "Nothing in SQL buffer to run.");
        }
        switch (e->cmdType) {
            case ZSQL_CMD_TYPE_SINGLE_SQL:
                if (e->sql.len != 0) {
                    runSql();
                }
                resetCommand();
                return;
            case ZSQL_CMD_TYPE_BLOCK_SQL:
                // A lone ';' is part of a block's text, so it is appended and the block stays
                // open.
                assembleLine(needExec);
                return;
            case ZSQL_CMD_TYPE_LOCAL:
                resetCommand();
                return;
            default: {
                // With no statement open, ';' lists the stored statement without running it, cut
                // to 32767 bytes for display; the buffer keeps the full length.
                codTextTrimRight(&e->sql, charset());
                if (msgOn()) {
                    CodUint32 len = e->sql.len < ZSQL_LINE_SIZE - 1 ? e->sql.len : ZSQL_LINE_SIZE - 1;
                    zsqlPrintf(&e->print, "%.*s\n", static_cast<int>(len), e->sql.str);
                }
                return;
            }
        }
    }
    assembleLine(needExec);
}

} // namespace

LangTokenSet* zsqlCommandSet(void)
{
    // One set shared by the lexers that initLexer prepares. The caller gets a pointer to static
    // data and must not free it.
    static LangTokenSet set = {nullptr, gCommands, sizeof(gCommands) / sizeof(gCommands[0])};
    return &set;
}

const LangToken* zsqlCommandTable(CodUint32* count)
{
    *count = sizeof(gCommands) / sizeof(gCommands[0]);
    return gCommands;
}

CodBool zsqlGetLine(FILE* file)
{
    return zsqlReadLine(file, &gCmdEnv.line);
}

void zsqlProcessLine(CodBool needExec)
{
    ZsqlCommandEnv* e = env();
    // Cleared for each line so that the WHENEVER check below reacts to a failure of this line and
    // not to an earlier one.
    e->whenError.sqlRet = 0;
    // The line is skipped even inside an open statement. The test looks at the first byte as read,
    // so a '#' behind blanks does not count.
    if (e->line.len > 0 && e->line.str[0] == '#') {
        return;
    }
    processLineBody(needExec);
    // A line that has already ended the shell is left out; running the stored clause as well would
    // replace the exit code that EXIT has just set.
    if (e->whenError.isSet && e->whenError.sqlRet == -1 && !e->isClosed) {
        doZsqlWhenErrorExit();
    }
}

void zsqlExecLine(void)
{
    zsqlProcessLine(true);
}

CodResult zsqlConcatLine(void)
{
    ZsqlCommandEnv* e = env();
    // A newline is put between lines but not before the first. With 2097150 bytes stored, a line
    // of 1 byte still fits and one of 2 does not. No NUL is added, so the buffer may be filled to
    // its last byte.
    CodUint32 need = e->line.len + (e->sql.len > 0 ? 1u : 0u);
    if (e->sql.len + need > ZSQL_SQL_SIZE) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        zsqlError(ZSQLE_SQLTEXT_TOO_LONG, "the length of sql text exceed limit");
        codCleanError();
        // The statement's state stays: its remaining lines are dropped with it (droppingStatement).
        e->sql.len = 0;
        return -1;
    }
    if (e->sql.len > 0) {
        e->sql.str[e->sql.len++] = '\n';
    }
    memmove(e->sql.str + e->sql.len, e->line.str, e->line.len);
    e->sql.len += e->line.len;
    return 0;
}

void doEchoSQLCmd(const CodText* text, CodBool promot)
{
    CodText t = *text;
    codTextTrimRight(&t, charset());
    // A password typed on the line reaches neither the screen nor a spool file.
    std::string shown = t.len > 0 ? zsqlHideSecrets(std::string(t.str, t.len)) : std::string();
    // Cut to the echo buffer only after the secrets have been hidden, so the masking sees the
    // whole line. The statement itself is not shortened, only what is shown.
    CodUint32 len = shown.size() < ZSQL_FMT_BUF_SIZE - 1 ? static_cast<CodUint32>(shown.size()) : ZSQL_FMT_BUF_SIZE - 1;
    memmove(env()->fmtBuf, shown.data(), len);
    env()->fmtBuf[len] = '\0';
    zsqlPrintfEcho(&env()->print, promot, "%s\n", env()->fmtBuf);
}

void zsqlCommand(void)
{
    ZsqlCommandEnv* e = env();
    e->lineNum = 1;
    printPrompt();
    for (CodBool first = true;; first = false) {
        // Cleared before each read, so a cancel that hit the previous line does not carry over to
        // the next.
        e->isCancel = false;
        if (!zsqlGetLine(stdin)) {
            // The end of input ends the shell like a disconnect, without running a statement that
            // is still open.
            zsqlDisconnectWithEcho();
            return;
        }
        // Done before the echo and the first look at the line, and for the first line only.
        if (first) {
            dropByteOrderMark();
        }
        codCleanError();
        doEchoSQLCmd(&e->line, false);
        zsqlProcessLine(false);
        if (e->isClosed) {
            return;
        }
        // The statement is still open and continuationPrompt has already printed its line number,
        // so the main prompt is left out.
        if (e->cmdType != ZSQL_CMD_TYPE_NONE) {
            continue;
        }
        // Makes the next line a first line again, on which '@', '!' and leading comments are
        // recognised.
        e->lineNum = 1;
        printPrompt();
    }
}

void zsqlDisconnectWithEcho(void)
{
    if (gExecEnv.isConnected) {
        // The attribute hands back the connection's own banner text.
        const CodChar* banner = nullptr;
        if (qacGetConnAttr(gExecEnv.hConn, static_cast<QacConnAttr>(ZSQL_CONN_ATTR_SERVER_BANNER), &banner,
                           sizeof(banner), nullptr) == 0 &&
            banner != nullptr) {
            zsqlPrintfIf(&env()->print, ZSQL_PRINT_MSG, "\nDisconnected from:\n%s\n\n", banner);
        } else {
            codCleanError();
            zsqlPrintfIf(&env()->print, ZSQL_PRINT_MSG, "Disconnected.\n");
        }
    }
    // Comes last because the banner belongs to the connection and has to be printed while that
    // exists. It runs also when nothing was connected.
    zsqlDisconnect();
}

// ---- WHENEVER and EXIT ----

void zsqlWhenever(Lexer* lexer)
{
    ZsqlCommandEnv* e = env();
    lexRemoveRightChar(lexer, ';');
    if (!lexTryRead(lexer, "SQLERROR")) {
        codCleanError();
        zsqlError(ZSQLE_WHENEVER_SQLEEROR, "unknown command");
        return;
    }
    if (!lexTryRead(lexer, "EXIT")) {
        codCleanError();
        if (msgOn()) {
            zsqlPrintf(&e->print, "%s", kWheneverUsage);
        }
        return;
    }
    // The clause is only stored here and is not parsed until an error triggers it, so a mistake in
    // it is reported at that time.
    CodText rest = lexCurrText(lexer)->value;
    codTextTrim(&rest, charset());
    CodUint32 len = rest.len < ZSQL_LINE_SIZE - 1 ? rest.len : ZSQL_LINE_SIZE - 1;
    // A copy is needed because the next input line overwrites the current one, while the clause
    // has to last until an error occurs.
    memmove(e->whenError.whenErrorBuf, rest.str, len);
    e->whenError.whenErrorBuf[len] = '\0';
    e->whenError.isSet = true;
}

// Runs the stored clause as if it had been typed after EXIT, with a lexer of its own so that the
// one in use for the current line is not disturbed. Setting isClosed makes each running script and
// then the command loop stop after its current line.
void doZsqlWhenErrorExit(void)
{
    ZsqlCommandEnv* e = env();
    CodText text = {e->whenError.whenErrorBuf, static_cast<CodUint32>(strlen(e->whenError.whenErrorBuf)), 0};
    Lexer lexer;
    initLexer(&lexer, &text);
    doZsqlExit(&lexer);
    e->isClosed = true;
    zsqlDisconnect();
}

namespace {

// A directory opens for reading but yields no line: taken as it is, a mistyped name would run
// nothing and say nothing, and a -f run would end as if its file had run.
FILE* openScript(const CodChar* path)
{
    FILE* file = fopen(path, "rb");
    struct stat st;
    if (file != nullptr && fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(file);
        // Set after fclose, which may change errno itself; runScript prints this value as the
        // reason.
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

// A 32-bit integer literal that converts without loss.
CodBool readExitNumber(Lexer* lexer, CodInt32* value)
{
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);
    if (!lexTryReadNumber(lexer, &word)) {
        codCleanError();
        return false;
    }
    const CodText* t = &word.itext[0].value;
    CodInt64 v = 0;
    for (CodUint32 i = 0; i < t->len; i++) {
        if (t->str[i] < '0' || t->str[i] > '9' || v > 2147483647LL) {
            // The number is put back so that the other forms of the clause can be tried on the
            // same text. A value such as 1.5 ends up here because of its dot.
            lexRestore(lexer, &word);
            return false;
        }
        // Cannot overflow: v is at most 2147483647 before the step, and ten times that fits easily
        // in 64 bits. 2147483648 passes the loop and is refused by the check behind it.
        v = v * 10 + (t->str[i] - '0');
    }
    if (t->len == 0 || v > 2147483647LL) {
        lexRestore(lexer, &word);
        return false;
    }
    *value = static_cast<CodInt32>(v);
    return true;
}

CodBool tryReadSqlCode(Lexer* lexer)
{
    lexTrim(lexer);
    CodText* cur = &lexCurrText(lexer)->value;
    static const CodChar kWord[] = "sql.sqlcode";
    const CodUint32 n = sizeof(kWord) - 1;
    if (cur->len < n || codTextCompareStrHead(cur, kWord, CASE_INS) != 0) {
        return false;
    }
    // The word has to end here: "sql.sqlcode;" matches and "sql.sqlcodes" does not. The lexer
    // moves on only after a full match, so a refused text can still be read in another way.
    if (cur->len > n && !oxiIsSplitChar(static_cast<CodUint8>(cur->str[n]))) {
        return false;
    }
    lexMove(lexer, n);
    return true;
}

CodBool nextIsTransactionEnd(Lexer* lexer)
{
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);
    if (lexRead(lexer, &word) != 0) {
        codCleanError();
        return false;
    }
    if (word.type == LWORD_EOF) {
        return false;
    }
    CodBool is = codTextCompareStr(&word.itext[0].value, "COMMIT", CASE_INS) == 0 ||
                 codTextCompareStr(&word.itext[0].value, "ROLLBACK", CASE_INS) == 0;
    // Only looks ahead: the word is put back for doZsqlExit, which reads it again when it ends the
    // transaction.
    lexRestore(lexer, &word);
    return is;
}

} // namespace

void doZsqlExit(Lexer* lexer)
{
    ZsqlCommandEnv* e = env();
    // Kept for the error message, as the lexer moves on while the alternatives are tried.
    CodText whole = lexCurrText(lexer)->value;
    codTextTrim(&whole, charset());
    // EXIT without arguments gives 0, and no COMMIT or ROLLBACK is sent from here.
    if (lexTryReadEof(lexer)) {
        e->exitCode = 0;
        return;
    }
    // Stays in force when the value turns out not to be numeric, so a mistyped EXIT does not
    // report success.
    e->exitCode = 1;
    lexTrim(lexer);
    CodBool negative = false;
    // The sign is read apart from the digits and applied afterwards, which makes -2147483647 the
    // lowest code that can be given.
    if (lexCurrText(lexer)->value.len > 0 && lexCurr(lexer) == '-') {
        negative = true;
        lexMove(lexer, 1);
    }
    CodInt32 value = 0;
    CodUint32 option = 0;
    CodBool valid = true;
    if (readExitNumber(lexer, &value)) {
        e->exitCode = negative ? -value : value;
    } else if (lexTryReadOptions(lexer, "SUCCESS|FAILURE|WARNING", &option)) {
        // The position in the list is the exit code: SUCCESS 0, FAILURE 1, WARNING 2. The order of
        // the words therefore matters.
        e->exitCode = static_cast<CodInt32>(option);
    } else if (tryReadSqlCode(lexer)) {
        e->exitCode = e->whenError.sqlErrorCode;
    } else if (!nextIsTransactionEnd(lexer)) {
        codCleanError();
        zsqlError(ZSQLE_EXIT, "EXIT variable \"%.*s\" was non-numeric", static_cast<int>(whole.len), whole.str);
        valid = false;
    }
    codCleanError();
    if (valid && lexTryReadOptions(lexer, "COMMIT|ROLLBACK", &option)) {
        if (gExecEnv.isConnected && zsqlEndTransaction(option == 0) != 0) {
            // The work was not kept: never report that as success.
            zsqlError(ZSQLE_FROM_OXC, "%s", "");
            // A code other than zero was chosen by the user and already tells of a failure, so it
            // is kept.
            if (e->exitCode == 0) {
                e->exitCode = 1;
            }
        }
    }
    codCleanError();
    // Text left over only brings up the usage; the exit code stands, and the callers close the
    // shell regardless.
    if (!lexTryReadEof(lexer) && msgOn()) {
        zsqlPrintf(&e->print, "%s", kExitUsage);
    }
    codCleanError();
}

// ---- scripts ----

namespace {

// The name between the quotes of a quoted script name, else the trimmed text.
CodResult unquoteScriptName(const CodText* text, CodText* name)
{
    *name = *text;
    codTextTrim(name, charset());
    if (name->len > 0 && name->str[0] == '"') {
        const CodChar* close = static_cast<const CodChar*>(memchr(name->str + 1, '"', name->len - 1));
        if (close == nullptr) {
            zsqlError(ZSQLE_OPEN_FILE, "string \"%.*s\" missing terminating quote (\").", static_cast<int>(name->len),
                      name->str);
            return -1;
        }
        // Measured before str steps over the opening quote. Text behind the closing quote is
        // ignored, so "a b.sql" followed by more words opens a b.sql.
        name->len = static_cast<CodUint32>(close - name->str - 1);
        name->str++;
    }
    return 0;
}

// A name the script buffer cannot hold whole is refused: cut short, it would open some other
// script, and one holding a NUL would too.
CodResult checkScriptName(const std::string& path)
{
    if (path.find('\0') != std::string::npos) {
        zsqlError(ZSQLE_OPEN_FILE, "can't open the file %s error: %d", path.c_str(), EINVAL);
        return -1;
    }
    if (path.size() > ZSQL_MAX_FILE_PATH - 1) {
        zsqlError(ZSQLE_OPEN_FILE, "can't open the file %s error: %d", path.c_str(), ENAMETOOLONG);
        return -1;
    }
    return 0;
}

// Declared ahead because scripts and the line handling call each other: a line read by runScript
// can start the next script through zsqlExecLoadFile.
CodResult runScript(const std::string& path);

} // namespace

void zsqlExecLoadFile(const CodText* text)
{
    ZsqlCommandEnv* e = env();
    CodText written = *text;
    std::string dir;
    CodBool relative = written.len > 0 && written.str[0] == '@' && e->lineNum == 1;
    if (relative) {
        written.str++;
        written.len--;
    }
    // Up to 20 scripts may be open inside one another. This also ends a script that calls itself,
    // before it uses up the open files or the stack.
    if (e->fileNested.nestedDepth + 1 > ZSQL_MAX_NESTED_DEPTH) {
        zsqlError(ZSQLE_NESTED_DEPTH, "ZORSQL command procedures may only be nested to a depth of %d.",
                  ZSQL_MAX_NESTED_DEPTH);
        return;
    }
    CodText name;
    if (unquoteScriptName(&written, &name) != 0) {
        return;
    }
    // A "@@" name without a slash is looked for beside the running script: in "/opt/jobs/main.sql"
    // the line "@@part" gives "/opt/jobs/part", to which runScript may add ".sql". A name with a
    // slash is used as written.
    if (relative && e->fileNested.nestedDepth >= 1 && memchr(name.str, '/', name.len) == nullptr &&
        e->fileNested.curFilePath != nullptr) {
        const CodChar* cur = e->fileNested.curFilePath;
        const CodChar* slash = strrchr(cur, '/');
        dir.assign(cur, slash == nullptr ? 0 : static_cast<size_t>(slash - cur + 1));
    }
    // An owned copy is required: the text given in may lie in the line buffer, which the first
    // line read from the script overwrites.
    std::string path = dir + std::string(name.str, name.len);
    if (checkScriptName(path) != 0) {
        return;
    }
    CodChar* previous = e->fileNested.curFilePath;
    e->fileNested.nestedDepth++;
    // Points into the local string, so it is valid only during this call. The previous pointer has
    // to be put back before the return, also when the script could not be opened.
    e->fileNested.curFilePath = path.data();
    (void)runScript(path);
    e->fileNested.nestedDepth--;
    e->fileNested.curFilePath = previous;
}

CodResult zsqlLoadFile(const CodText* text)
{
    CodText name;
    if (unquoteScriptName(text, &name) != 0) {
        return -1;
    }
    std::string path(name.str, name.len);
    if (checkScriptName(path) != 0) {
        return -1;
    }
    // Leaves nestedDepth and curFilePath as they are, so a script started this way at the top
    // counts as level 0 and not as a nested one.
    return runScript(path);
}

namespace {

CodResult runScript(const std::string& path)
{
    ZsqlCommandEnv* e = env();
    size_t len = path.size();
    FILE* file = openScript(path.c_str());
    // The second try adds ".sql" unless the name already ends in it. The limit of 252 keeps the
    // longer name within 255 bytes: 251 and 4. If both fail, errno is that of the second try.
    if (file == nullptr && len < 252 && !(len >= 4 && path.compare(len - 4, 4, ".sql") == 0)) {
        file = openScript((path + ".sql").c_str());
    }
    if (file == nullptr) {
        zsqlError(ZSQLE_OPEN_FILE, "can't open the file %s error: %d", path.c_str(), errno);
        return -1;
    }
    // Saved and not simply set to true at the end, because the caller may be a script itself and
    // must go on as non-interactive.
    CodBool interactive = e->print.interactive;
    e->print.interactive = false;
    e->lineNum = 1;
    printPrompt();
    CodBool first = true;
    while (zsqlGetLine(file)) {
        if (first) {
            dropByteOrderMark();
        }
        first = false;
        // The flag is not cleared here, so scripts further out stop at it too; zsqlCommand clears
        // it before its next read.
        if (e->isCancel) {
            break;
        }
        doEchoSQLCmd(&e->line, false);
        zsqlProcessLine(false);
        // Leaves the loop and not the function, so the file is still closed and the interactive
        // setting restored.
        if (e->isClosed) {
            break;
        }
        if (e->cmdType == ZSQL_CMD_TYPE_NONE) {
            e->lineNum = 1;
            printPrompt();
        }
    }
    e->print.interactive = interactive;
    fclose(file);
    // Scripts started with '@' run at depth 1 or more, so this blank line ends only one started
    // through zsqlLoadFile at the top.
    if (e->fileNested.nestedDepth == 0 && msgOn()) {
        zsqlPrintf(&e->print, "\n");
    }
    return 0;
}

} // namespace
