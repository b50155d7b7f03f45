/*
 * zsql_subvar.cpp
 *    Substitution variables: '&name' in a statement is replaced by a DEFINE'd value, or by a value
 *    typed at the terminal; DEFINE, UNDEFINE and ACCEPT.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "algorithm/oxi_hashfunc.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "zsql_cmd_env.h"
#include "zsql_command_internal.h"
#include "zsql_error.h"
#include "zsql_exec.h"

namespace {

// Replaces each '&name' in a statement and keeps the map of DEFINE'd values that the names are
// looked up in. zsqlSubVariables walks the text line by line, sends lines with an '&' through
// substituteLine, collects the result in gCmdEnv.subSqlBuf and at the end points the caller's text
// there. A name not in the map is asked for at the terminal in interactive use and is an error in
// a script. The map owns heap copies of its names and values, treats names without regard to case,
// and has to be set up by zsqlInitUdv before values are added.
constexpr CodUint32 kUdvBuckets = 32;
constexpr CodUint32 kInteractiveLineMax = 4000;
constexpr CodUint32 kScriptLineMax = 32000;
// Room for one line after substitution. A script line of the full 32000 bytes can therefore grow
// by 768 before append refuses it.
constexpr CodUint32 kNewLineMax = 32768;
// Counts the terminator, so one fgets call takes at most 31999 bytes of an answer.
constexpr CodUint32 kTypedValueMax = 32000;

CodUint16 charset()
{
    return static_cast<CodUint16>(gCmdEnv.charset);
}

PrintContext* print()
{
    return &gCmdEnv.print;
}

// The map expects 0 for equal keys, the reverse of what codTextEqual returns.
CodInt32 udvKeyCompare(const CodHashPointer* a, const CodHashPointer* b)
{
    const CodText* ta = static_cast<const CodText*>(a->ptrValue);
    const CodText* tb = static_cast<const CodText*>(b->ptrValue);
    return codTextEqual(ta, tb, CASE_INS, charset()) ? 0 : 1;
}

// Keys that udvKeyCompare calls equal must hash alike, so the name is raised to upper case first:
// "abc" and "ABC" give the same number. The folding is done on a copy because the key may belong
// to the caller.
CodUint64 udvHash(const CodHashPointer* key)
{
    const CodText* t = static_cast<const CodText*>(key->ptrValue);
    std::string folded(t->str, t->len);
    CodText f = {folded.data(), static_cast<CodUint32>(folded.size()), 0};
    codTextUpper(&f, charset());
    return codHashBytesRaw(f.str, f.len);
}

// Bytes that end a variable name after '&' (a ')' ends it too).
CodBool isNameEnd(CodUint8 c)
{
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '!': case '"': case '%': case '&':
        case '\'': case '(': case ')': case '*': case '+': case ',': case '-': case '.': case '/':
        case ':': case ';': case '<': case '=': case '>': case '?': case '@': case '\\': case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Byte length of the character at pos. Statement lines have been read whole before; a byte that
// still cannot be read is taken alone.
CodUint32 charLength(const CodText* text, CodUint32 pos)
{
    CodInt32 n = 0;
    if (codNextCharLengthB(text, pos, &n, charset()) != 0 || n <= 0) {
        codCleanError();
        // At least 1 is returned in each case, so the scan in nameEnd moves forward and comes to
        // an end.
        return 1;
    }
    return static_cast<CodUint32>(n);
}

// End of the name that starts at pos. The scan moves by characters: a trail byte of a GBK or GB18030
// character may equal '@', '^', '|' or a backslash and must not cut the name.
CodUint32 nameEnd(const CodText* text, CodUint32 pos)
{
    while (pos < text->len && !isNameEnd(static_cast<CodUint8>(text->str[pos]))) {
        pos += charLength(text, pos);
    }
    // A character cut off by the end of the text may carry pos past it; the result is held to len.
    // An '&' with no name behind it gives back the starting position.
    return pos < text->len ? pos : text->len;
}

// Appends bytes to a bounded buffer; false (215 recorded) when they do not fit.
CodBool append(CodChar* buf, CodUint32 cap, CodUint32* len, const CodChar* src, CodUint32 n)
{
    // Nothing is copied when the bytes do not fit, so buf and *len stay as they were. No
    // terminator is written; the length alone marks the end.
    if (*len + n > cap) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return false;
    }
    memmove(buf + *len, src, n);
    *len += n;
    return true;
}

void printDefine(const ZsqlUdvEntry* e)
{
    zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "DEFINE %.*s\t       = \"%.*s\" (CHAR)\n", static_cast<int>(e->key.len),
                 e->key.str, static_cast<int>(e->value.len), e->value.str);
}

// Asks at the terminal for the value of name; false at the end of input (the shell then ends).
CodBool askValue(const CodText* name, std::string* value)
{
    zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "Enter value for %.*s: ", static_cast<int>(name->len), name->str);
    // The prompt has no newline, so it is flushed before the shell waits for the answer.
    zsqlFlush(print());
    static CodChar buf[kTypedValueMax];
    if (fgets(buf, sizeof(buf), stdin) == nullptr) {
        gCmdEnv.isClosed = true;
        zsqlDisconnectWithEcho();
        return false;
    }
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') {
        // A full buffer without a newline means that more of the line is waiting. A shorter answer
        // without one was ended by the end of input, and there is nothing to skip.
        n--;
    } else if (n == sizeof(buf) - 1) {
        // The rest of an over-long answer must not become the next command.
        int c;
        while ((c = fgetc(stdin)) != EOF && c != '\n') {
        }
    }
    value->assign(buf, n);
    return true;
}

// Builds the substituted line into out; -1 when the statement must not run.
CodResult substituteLine(const CodText* line, CodChar* out, CodUint32* outLen)
{
    *outLen = 0;
    CodUint32 i = 0;
    CodUint32 copied = 0;
    while (i < line->len) {
        // Looking at single bytes is enough for '&': its code 0x26 lies below the trail bytes of
        // GBK and GB18030, which start at 0x30.
        if (line->str[i] != '&') {
            i++;
            continue;
        }
        // copied marks the first byte not yet written. For "id=&id;" with id defined as 7, "id="
        // goes out first, then "7", and the ";" follows after the loop, giving "id=7;".
        if (!append(out, kNewLineMax, outLen, line->str + copied, i - copied)) {
            return -1;
        }
        CodUint32 start = i + 1;
        CodUint32 end = nameEnd(line, start);
        CodText name = {line->str + start, end - start, 0};
        ZsqlUdvEntry* entry = zsqlFindUDV(&gCmdEnv.udv, &name);
        if (entry != nullptr) {
            if (!append(out, kNewLineMax, outLen, entry->value.str, entry->value.len)) {
                return -1;
            }
        } else if (print()->interactive) {
            // A typed value serves this one place and is not added to the map, so the same
            // undefined name later in the statement is asked for again.
            std::string value;
            if (!askValue(&name, &value)) {
                return -1;
            }
            if (!append(out, kNewLineMax, outLen, value.data(), static_cast<CodUint32>(value.size()))) {
                return -1;
            }
        } else {
            zsqlError(ZSQLE_VAR_NOT_DECLARED, "Bind variable \"%.*s\" not declared.", static_cast<int>(name.len),
                      name.str);
            return -1;
        }
        // The scan goes on behind the name in the original line, so an '&' inside an inserted
        // value is not replaced in turn.
        i = end;
        copied = end;
    }
    return append(out, kNewLineMax, outLen, line->str + copied, line->len - copied) ? 0 : -1;
}

void printVerify(const CodChar* which, CodUint32 lineNo, const CodChar* text, CodUint32 len)
{
    CodText t = {const_cast<CodChar*>(text), len, 0};
    codTextTrimRight(&t, charset());
    zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "%s\t%u: %.*s\n", which, lineNo, static_cast<int>(t.len), t.str);
}

CodResult reportFailure()
{
    if (codGetErrorCode() != 0) {
        zsqlError(ZSQLE_FROM_OXC, "%s", "");
    }
    return -1;
}

} // namespace

// Returns 0 with sql pointing at the result, or -1 with sql unchanged. The text passed in must not
// lie in subSqlBuf, since the result is written there while the input is still being read.
CodResult zsqlSubVariables(CodText* sql, CodUint32 execFlags)
{
    ZsqlCommandEnv* e = &gCmdEnv;
    CodUint32 resultLen = 0;
    // The prefix counts toward ZSQL_SQL_SIZE. With DEFINE off it stands in subSqlBuf alone, and
    // sql goes on pointing at its own text.
    if ((execFlags & ZSQL_SUB_AUTOTRACE) != 0) {
        memcpy(e->subSqlBuf, ZSQL_EXPLAIN_PREFIX, ZSQL_EXPLAIN_PREFIX_LEN);
        resultLen = ZSQL_EXPLAIN_PREFIX_LEN;
    }
    const CodBool define = e->define;
    const CodBool interactive = print()->interactive;
    static CodChar newLine[kNewLineMax];
    CodUint32 lineNo = 0;
    CodUint32 start = 0;
    CodUint32 pos = 0;
    while (start < sql->len) {
        // One line, its newline included, walked character by character.
        CodBool hasAmp = false;
        while (pos < sql->len) {
            CodInt32 n = 0;
            // A NUL byte is no character of a statement: the server would stop reading the text
            // there and run only the part before it, not what the script shows.
            if (sql->str[pos] == '\0' || codNextCharLengthB(sql, pos, &n, charset()) != 0 || n <= 0) {
                codCleanError();
                const CodText* csName = codGetCharsetName(charset());
                zsqlError(ZSQLE_INVALID_INPUT_STRING, "invalid input string, charset may not be %.*s",
                          csName == nullptr ? 0 : static_cast<int>(csName->len), csName == nullptr ? "" : csName->str);
                return -1;
            }
            CodChar c = sql->str[pos];
            pos += static_cast<CodUint32>(n);
            // Only the first byte of each character is looked at.
            hasAmp = hasAmp || c == '&';
            if (c == '\n') {
                break;
            }
        }
        lineNo++;
        CodText line = {sql->str + start, pos - start, 0};
        // A line is measured with its newline.
        if (interactive && line.len > kInteractiveLineMax) {
            zsqlError(ZSQLE_INPUT_LEN, "input line overflow (>%u byte at line %u)", kInteractiveLineMax, lineNo);
            return -1;
        }
        if (!interactive && line.len > kScriptLineMax) {
            zsqlError(ZSQLE_SUBVAR_LEN, "line overflow during variable substitution (>%u byte at line %u)",
                      kScriptLineMax, lineNo);
            return -1;
        }
        start = pos;
        // With DEFINE off the lines are still checked for charset, NUL bytes and length, but
        // nothing is built.
        if (!define) {
            continue;
        }
        if (!hasAmp) {
            if (!append(e->subSqlBuf, ZSQL_SQL_SIZE, &resultLen, line.str, line.len)) {
                return reportFailure();
            }
            continue;
        }
        CodUint32 newLen = 0;
        if (substituteLine(&line, newLine, &newLen) != 0) {
            // An overflow in append has only been recorded and needs printing here; the other
            // failures of substituteLine have dealt with their own output.
            return codGetErrorCode() == ERR_CMM_MEMORY_OVERFLOW ? reportFailure() : -1;
        }
        if (!append(e->subSqlBuf, ZSQL_SQL_SIZE, &resultLen, newLine, newLen)) {
            return reportFailure();
        }
        if ((print()->oFlag & ZSQL_PRINT_VERIFY) != 0) {
            printVerify("old", lineNo, line.str, line.len);
            printVerify("new", lineNo, newLine, newLen);
        }
    }
    if (define) {
        sql->str = e->subSqlBuf;
        sql->len = resultLen;
    }
    return 0;
}

// ---- the variable map ----

CodResult zsqlInitUdv(ZsqlUserDefVar* udv)
{
    HmapInitCallbackSet cb;
    memset(&cb, 0, sizeof(cb));
    cb.keyCompare = udvKeyCompare;
    cb.hashCalc = udvHash;
    cb.hashAlloc = hashMapMalloc;
    cb.hashFree = hashMapFree;
    memset(&udv->map, 0, sizeof(udv->map));
    if (codHMapInit(&udv->map, &cb, kUdvBuckets) != 0) {
        zsqlError(ZSQLE_FROM_OXC, "%s", "");
        return -1;
    }
    // Set last, after the map stands: lookup, deletion, release and listing treat a map without
    // this mark as empty.
    udv->isInit = true;
    return 0;
}

void zsqlReleaseUdv(ZsqlUserDefVar* udv)
{
    if (!udv->isInit) {
        return;
    }
    CodHashMapIterator it;
    codHMapInitIterator(&udv->map, &it);
    while (CodHashEntry* entry = codHMapGetNext(&it)) {
        // The entry leaves the map before it is freed, because its key lies inside the entry. The
        // iterator must already have moved past it, as the next step comes after the free.
        codHMapDelete(&udv->map, &entry->key);
        zsqlFreeUdvEntry(reinterpret_cast<ZsqlUdvEntry*>(entry));
    }
    // The entries are gone: the map frees only its bucket arrays now.
    codHMapRelease(&udv->map);
    udv->isInit = false;
}

// Frees the entry with both its strings, so it must no longer be in the map. Null is accepted,
// which lets zsqlDeleteUDV pass on the result for an unknown name.
void zsqlFreeUdvEntry(ZsqlUdvEntry* entry)
{
    if (entry == nullptr) {
        return;
    }
    free(entry->key.str);
    free(entry->value.str);
    free(entry);
}

ZsqlUdvEntry* zsqlFindUDV(ZsqlUserDefVar* udv, const CodText* key)
{
    if (!udv->isInit) {
        return nullptr;
    }
    CodHashPointer k;
    k.ptrValue = const_cast<CodText*>(key);
    // The cast holds only while the hash entry is the first member of ZsqlUdvEntry. The result
    // still belongs to the map: callers must not free it, and zsqlAddUDV may replace its value
    // string.
    return reinterpret_cast<ZsqlUdvEntry*>(codHMapFind(&udv->map, &k));
}

void zsqlDeleteUDV(ZsqlUserDefVar* udv, const CodText* key)
{
    if (!udv->isInit) {
        return;
    }
    CodHashPointer k;
    k.ptrValue = const_cast<CodText*>(key);
    zsqlFreeUdvEntry(reinterpret_cast<ZsqlUdvEntry*>(codHMapDelete(&udv->map, &k)));
}

CodResult zsqlAddUDV(const CodText* key, const CodText* value)
{
    ZsqlUserDefVar* udv = &gCmdEnv.udv;
    // A value is copied first: a failure leaves the old value in place.
    CodChar* copy = static_cast<CodChar*>(malloc(value->len + 1u));
    if (copy == nullptr) {
        // zsqlError clears the newest error entry: the library's record is raised after the shell's
        // own message so that it can still be printed.
        zsqlError(ZSQLE_ALLOC_MEMORY, "can't allocate %d bytes for substitution variables",
                  static_cast<int>(value->len + 1u));
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(value->len + 1u),
                  "substitution variables");
        zsqlError(ZSQLE_FROM_OXC, "%s", "");
        return -1;
    }
    memcpy(copy, value->str, value->len);
    copy[value->len] = '\0';
    ZsqlUdvEntry* found = zsqlFindUDV(udv, key);
    // The entry and its key stay, so a variable defined as "abc" and set again as "ABC" is still
    // listed as "abc".
    if (found != nullptr) {
        free(found->value.str);
        found->value = {copy, value->len, 0};
        return 0;
    }
    ZsqlUdvEntry* entry = static_cast<ZsqlUdvEntry*>(calloc(1, sizeof(ZsqlUdvEntry)));
    CodChar* keyCopy = static_cast<CodChar*>(malloc(key->len + 1u));
    // Either allocation may have failed; free accepts null, so one branch cleans up both cases
    // along with the value copy.
    if (entry == nullptr || keyCopy == nullptr) {
        free(entry);
        free(keyCopy);
        free(copy);
        zsqlError(ZSQLE_ALLOC_MEMORY, "can't allocate %lu bytes for  substitution variables",
                  static_cast<unsigned long>(sizeof(ZsqlUdvEntry)));
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(sizeof(ZsqlUdvEntry)),
                  "substitution variables");
        zsqlError(ZSQLE_FROM_OXC, "%s", "");
        return -1;
    }
    memcpy(keyCopy, key->str, key->len);
    keyCopy[key->len] = '\0';
    entry->key = {keyCopy, key->len, 0};
    entry->value = {copy, value->len, 0};
    // The map refers to the texts inside this same block, so an entry must stay at its address
    // while it is in the map.
    entry->entry.key.ptrValue = &entry->key;
    entry->entry.value.ptrValue = &entry->value;
    if (codHMapAdd(&udv->map, &entry->entry) != 0) {
        zsqlError(ZSQLE_FROM_OXC, "%s", "");
        zsqlFreeUdvEntry(entry);
        return -1;
    }
    return 0;
}

// The value points into the lexer's text and is not copied. A null str means that no value was
// there, while "" in quotes gives an empty value with a str that is not null.
CodResult zsqlReadValue(Lexer* lexer, CodText* value)
{
    lexTrim(lexer);
    CodText* cur = &lexCurrText(lexer)->value;
    value->str = nullptr;
    value->len = 0;
    if (cur->len == 0) {
        return 0;
    }
    if (cur->str[0] == '"') {
        const CodChar* close = static_cast<const CodChar*>(memchr(cur->str + 1, '"', cur->len - 1));
        if (close == nullptr) {
            zsqlError(ZSQLE_INVALID_PARAM, "string \"%.*s\" missing terminating quote (\")", static_cast<int>(cur->len),
                      cur->str);
            return -1;
        }
        CodUint32 n = static_cast<CodUint32>(close - cur->str - 1);
        *value = {cur->str + 1, n, 0};
        // lexMove is given characters, not bytes, hence codTextLength; the 2 covers the quotes. A
        // value of two characters moves the lexer by four.
        lexMove(lexer, static_cast<CodUint32>(codTextLength(value, static_cast<CodUint16>(lexer->charset))) + 2u);
        return 0;
    }
    CodUint32 n = 0;
    while (n < cur->len && cur->str[n] != ' ' && cur->str[n] != '\t' && cur->str[n] != '\n' && cur->str[n] != '\r' &&
           cur->str[n] != '\0') {
        n++;
    }
    *value = {cur->str, n, 0};
    lexMove(lexer, static_cast<CodUint32>(codTextLength(value, static_cast<CodUint16>(lexer->charset))));
    return 0;
}

// ---- the commands ----

void zsqlDefineUDV(void)
{
    Lexer* lexer = &gCmdEnv.lexer;
    // Dropped before anything is read, so that in "DEFINE a = 5;" the semicolon does not become
    // part of the value.
    lexRemoveRightChar(lexer, ';');
    if (lexTryReadEof(lexer)) {
        if (!gCmdEnv.udv.isInit) {
            return;
        }
        CodHashMapIterator it;
        codHMapInitIterator(&gCmdEnv.udv.map, &it);
        while (CodHashEntry* entry = codHMapGetNext(&it)) {
            printDefine(reinterpret_cast<ZsqlUdvEntry*>(entry));
        }
        return;
    }
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);
    if (lexRead(lexer, &word) != 0) {
        zsqlError(ZSQLE_FROM_OXC, "%s", "");
        return;
    }
    CodText name;
    lexGetWordOriginText(&word, &name);
    // A name holding a byte that ends names could not be reached by '&name', since the
    // substitution would stop before it.
    if (nameEnd(&name, 0) != name.len) {
        zsqlError(ZSQLE_EXIT, "Illegal variable name \"%.*s\"", static_cast<int>(name.len), name.str);
        return;
    }
    if (lexTryReadEof(lexer)) {
        ZsqlUdvEntry* entry = zsqlFindUDV(&gCmdEnv.udv, &name);
        if (entry == nullptr) {
            zsqlError(ZSQLE_EXIT, "symbol %.*s is UNDEFINED", static_cast<int>(name.len), name.str);
        } else {
            printDefine(entry);
        }
        return;
    }
    lexTrim(lexer);
    if (lexCurrText(lexer)->value.len == 0 || lexCurr(lexer) != '=') {
        zsqlError(ZSQLE_EXIT, "DEFINE requires an equal sign (=)");
        return;
    }
    lexMove(lexer, 1);
    CodText value;
    if (zsqlReadValue(lexer, &value) != 0) {
        return;
    }
    // Only a missing value is refused here; an empty one in quotes passes and makes the variable
    // stand for nothing.
    if (value.str == nullptr) {
        zsqlError(ZSQLE_EXIT, "DEFINE requires a value following equal sign");
        return;
    }
    (void)zsqlAddUDV(&name, &value);
}

void zsqlUndefineUDV(void)
{
    Lexer* lexer = &gCmdEnv.lexer;
    lexRemoveRightChar(lexer, ';');
    // Takes as many names as the line has. Names that are not defined are passed over, and an
    // unreadable word ends the command without a message.
    for (;;) {
        LangWord word;
        lexInitWordItems(nullptr, nullptr, &word);
        if (lexRead(lexer, &word) != 0) {
            codCleanError();
            return;
        }
        if (word.type == LWORD_EOF) {
            return;
        }
        CodText name;
        lexGetWordOriginText(&word, &name);
        zsqlDeleteUDV(&gCmdEnv.udv, &name);
    }
}

void zsqlAcceptUDV(void)
{
    Lexer* lexer = &gCmdEnv.lexer;
    for (;;) {
        LangWord word;
        lexInitWordItems(nullptr, nullptr, &word);
        if (lexRead(lexer, &word) != 0 || word.type == LWORD_EOF) {
            codCleanError();
            return;
        }
    }
}
