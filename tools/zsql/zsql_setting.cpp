/*
 * zsql_setting.cpp
 *    The shell's twelve system variables: SET, SHOW (with SHOW PARAMETER) and the settings file
 *    "zorsql.ini" read at start.
 */
#include <string.h>

#include "error/oxi_error_base.h"
#include "io/oxi_file.h"
#include "param/oxi_inifile.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "zsql_cmd_env.h"
#include "zsql_command_internal.h"
#include "zsql_setting_internal.h"
#include "zsql_error.h"
#include "zsql_exec.h"

namespace {

// Sets, shows and loads the shell's system variables through a table whose rows pair a name with
// one handler for SET, one for SHOW and one for a value given as text. SET and SHOW find their row
// by a leading part of the name, while zsqlSetSysVar, which the settings file goes through, wants
// the whole name. The SET and text handlers end in the same fields of gCmdEnv and gExecEnv or in
// the same print bits, and SHOW reads them back from there. Some SET handlers also pass the new
// value on as a connection attribute. A handler that fails prints its own message and returns -1.
const CodChar* const kSettingsFile = "?/client/zorsql.ini";
const CodChar* const kAutotraceUsage =
    "Usage: SET AUTOT[RACE] {OFF | ON | TRACE[ONLY]} [EXP[LAIN]] [STAT[ISTICS]]";
// The buffer in showParameter repeats this number as 2 * 67 + 1, because each byte of the name may
// be a quote that is doubled. Both must change together.
const CodUint32 kParamNameMax = 67;

PrintContext* print()
{
    return &gCmdEnv.print;
}

CodUint16 charset()
{
    return static_cast<CodUint16>(gCmdEnv.charset);
}

void setFlag(CodUint32 bit, CodBool on)
{
    if (on) {
        print()->oFlag |= bit;
    } else {
        print()->oFlag &= ~bit;
    }
}

CodBool flagOn(CodUint32 bit)
{
    return (print()->oFlag & bit) != 0;
}

const CodChar* onOff(CodBool on)
{
    return on ? "ON" : "OFF";
}

// A connection attribute sent while connected; the shell's switch is what counts, so a failure
// is cleared.
void sendConnAttr(CodInt32 attr, QacVoid* value, QacInt32 len)
{
    // Without a connection nothing is sent; the value then stands only in the shell's own state.
    if (gExecEnv.isConnected && qacSetConnAttr(gExecEnv.hConn, static_cast<QacConnAttr>(attr), value, len) != 0) {
        codCleanError();
    }
}

void sendConnInt(CodInt32 attr, CodUint32 value)
{
    if (gExecEnv.isConnected) {
        sendConnAttr(attr, &value, sizeof(value));
    }
}

// ---- the stores: what every way of setting a variable ends in ----

void storeAutocommit(CodBool on)
{
    gExecEnv.autoCommit = on ? 1 : 0;
}

// The state is held twice, as a field of gExecEnv and as a print bit, and must be changed through
// here to keep the two equal. SHOW reads the field.
void storeServerOutput(CodBool on)
{
    gExecEnv.serverOutputOn = on ? 1 : 0;
    setFlag(ZSQL_PRINT_SRVOUT, on);
}

// Keeps the low three bits, so 7 is the largest value stored, and sets the two autoTraceExec
// fields back to 0 so that nothing from an earlier setting outlasts the change.
void storeAutotrace(CodUint32 value)
{
    gExecEnv.autoTrace = value & 7u;
    gExecEnv.autoTraceExecExpl = 0;
    gExecEnv.autoTraceExecStat = 0;
}

// Finds the gCmdEnv switch behind an id. Null tells storeOnOff and currentOnOff to go to the print
// bits instead, so a new variable kept as a switch needs its case here.
CodBool* boolOf(CodUint16 id)
{
    switch (id) {
        case ZSQL_VAR_DEFINE:
            return &gCmdEnv.define;
        case ZSQL_VAR_DIRECTEXECUTE:
            return &gCmdEnv.directExecute;
        case ZSQL_VAR_LASTLOGININFO:
            return &gCmdEnv.lastlogininfo;
        case ZSQL_VAR_TIMING:
            return &gCmdEnv.timing;
        default:
            return nullptr;
    }
}

// Gives the print bit of an id, or 0 where there is none; with 0, setFlag changes nothing and
// flagOn answers false.
CodUint32 flagOf(CodUint16 id)
{
    switch (id) {
        case ZSQL_VAR_FEEDBACK:
            return ZSQL_PRINT_FEEDBACK;
        case ZSQL_VAR_HEADING:
            return ZSQL_PRINT_HEADING;
        case ZSQL_VAR_VERIFY:
            return ZSQL_PRINT_VERIFY;
        default:
            return 0;
    }
}

// The plain ON/OFF variables other than AUTOCOMMIT and SERVEROUTPUT.
void storeOnOff(CodUint16 id, CodBool on)
{
    if (CodBool* b = boolOf(id); b != nullptr) {
        *b = on;
    } else {
        setFlag(flagOf(id), on);
    }
}

CodBool currentOnOff(CodUint16 id)
{
    if (CodBool* b = boolOf(id); b != nullptr) {
        return *b;
    }
    return flagOn(flagOf(id));
}

// The name in lower case, as the ON/OFF messages start.
const CodChar* lowerName(CodUint16 id)
{
    switch (id) {
        case ZSQL_VAR_AUTOCOMMIT:
            return "auto commit";
        case ZSQL_VAR_DEFINE:
            return "define";
        case ZSQL_VAR_DIRECTEXECUTE:
            return "directexecute";
        case ZSQL_VAR_FEEDBACK:
            return "feedback";
        case ZSQL_VAR_HEADING:
            return "heading";
        case ZSQL_VAR_LASTLOGININFO:
            return "lastlogininfo";
        case ZSQL_VAR_SERVEROUTPUT:
            return "serveroutput";
        case ZSQL_VAR_TIMING:
            return "timing";
        default:
            return "verify";
    }
}

// ---- SET from the lexer ----

CodResult setupOnOff(const ZsqlSysVar* var, Lexer* lexer)
{
    CodUint32 id = 0;
    if (!lexTryReadOptions(lexer, "ON|OFF", &id)) {
        zsqlError(ZSQLE_SET_OPTION, "%s must be set ON or OFF", lowerName(var->id));
        return -1;
    }
    // The id is the position of the matched word in "ON|OFF", 0 for ON and 1 for OFF, so the order
    // of that list carries the meaning.
    CodBool on = id == 0;
    switch (var->id) {
        case ZSQL_VAR_AUTOCOMMIT:
            storeAutocommit(on);
            sendConnInt(QAC_ATTR_AUTOCOMMIT, on ? 1u : 0u);
            break;
        case ZSQL_VAR_SERVEROUTPUT: {
            storeServerOutput(on);
            if (gExecEnv.isConnected) {
                // ON passes the callback itself as the attribute's value, not the address of a
                // variable that holds it; OFF passes null in its place.
                QacVoid* cb = on ? reinterpret_cast<QacVoid*>(&zsqlProcessServerOutput) : nullptr;
                sendConnAttr(ZSQL_CONN_ATTR_SERVER_OUTPUT, cb, sizeof(QacVoid*));
            }
            break;
        }
        default:
            storeOnOff(var->id, on);
            break;
    }
    return 0;
}

// Parses a NUMWIDTH value; prints the message with the given error id.
CodResult parseNumwidth(const CodText* text, ZsqlErrorId err, CodUint32* value)
{
    // Zeros in front add nothing to the value: only the digits after them count toward the ten a
    // 32-bit number can have.
    CodUint32 first = 0;
    // The last digit is kept even when it is a zero: "00" leaves "0", which the range test then
    // refuses, and "0012" starts at the 1 and gives 12.
    while (first + 1 < text->len && text->str[first] == '0') {
        first++;
    }
    CodUint64 v = 0;
    // Ten digits are at most 9999999999, which fits in 64 bits, so v cannot wrap before it is
    // compared with the 32-bit limit. An empty text fails here as well.
    CodBool ok = text->len > 0 && text->len - first <= 10;
    for (CodUint32 i = first; ok && i < text->len; i++) {
        ok = text->str[i] >= '0' && text->str[i] <= '9';
        v = v * 10 + static_cast<CodUint64>(text->str[i] - '0');
    }
    if (!ok || v > 0xFFFFFFFFull) {
        zsqlError(err, "numwidth option not a valid number");
        return -1;
    }
    // A proper number outside 2 to 128 gets a message of its own: 129 comes as far as this test,
    // while 4294967296 has already failed the one above.
    if (v < ZSQL_NUMWIDTH_MIN || v > ZSQL_NUMWIDTH_MAX) {
        zsqlError(err, "numwidth must be between %d and %d", ZSQL_NUMWIDTH_MIN, ZSQL_NUMWIDTH_MAX);
        return -1;
    }
    *value = static_cast<CodUint32>(v);
    return 0;
}

// A missing or unreadable word leaves the text empty, which parseNumwidth reports as no valid
// number. The width is stored only after the value has passed, so a failed SET keeps the old one.
CodResult setupNumwidth(const ZsqlSysVar*, Lexer* lexer)
{
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);
    CodText text = {nullptr, 0, 0};
    if (lexRead(lexer, &word) == 0 && word.type != LWORD_EOF) {
        text = word.itext[0].value;
    }
    codCleanError();
    CodUint32 value = 0;
    if (parseNumwidth(&text, ZSQLE_SET_OPTION, &value) != 0) {
        return -1;
    }
    gExecEnv.numwidth = value;
    sendConnInt(ZSQL_CONN_ATTR_NUMWIDTH, value);
    return 0;
}

CodResult setupCompat(const ZsqlSysVar*, Lexer* lexer)
{
    // The order must match the option list given to the lexer below, since the matched position is
    // the index: 1 picks MYSQL.
    static const CodChar* const kValues[] = {"ZORVEL", "MYSQL", "DEFAULT"};
    CodUint32 id = 0;
    if (!lexTryReadOptions(lexer, "ZORVEL|MYSQL|DEFAULT", &id)) {
        zsqlError(ZSQLE_SET_OPTION, "verify must be set ZORVEL or MYSQL or DEFAULT");
        return -1;
    }
    // DEFAULT, the longest of the three, takes 8 bytes with its terminator; compatVector needs at
    // least that much room.
    strcpy(gExecEnv.compatVector, kValues[id]);
    return 0;
}

enum class TraceWord { Explain, Statistics, Other };

TraceWord traceWord(const CodText* w)
{
    if (codTextCompareStr(w, "EXP", CASE_INS) == 0 || codTextCompareStr(w, "EXPLAIN", CASE_INS) == 0) {
        return TraceWord::Explain;
    }
    if (codTextCompareStr(w, "STAT", CASE_INS) == 0 || codTextCompareStr(w, "STATISTICS", CASE_INS) == 0) {
        return TraceWord::Statistics;
    }
    return TraceWord::Other;
}

// Applies the option words after the base value; the base is stored before the first of them.
// next() yields the following word (false at the end).
template <typename Next>
CodResult applyTraceOptions(CodUint32 base, Next next, ZsqlErrorId err, const CodChar* message)
{
    storeAutotrace(base);
    CodUint32 value = base;
    CodUint32 seen = 0;
    CodText w;
    while (next(&w)) {
        TraceWord kind = traceWord(&w);
        if (kind == TraceWord::Other) {
            zsqlError(err, "%s", message);
            return -1;
        }
        // With a base of 0 the option words are still checked but do not count; subtracting from 0
        // below would wrap the unsigned value.
        if (base == 0) {
            continue;
        }
        if (seen == 0) {
            // One option narrows the base and a second brings it back: from a base b, "EXP" gives
            // b - 1, "STAT" gives b - 2 and "EXP STAT" gives b again. Further words change
            // nothing. The AUTOT_ values have to keep these distances.
            value = kind == TraceWord::Explain ? base - 1 : base - 2;
        } else if (seen == 1) {
            value = base;
        }
        seen++;
    }
    storeAutotrace(value);
    return 0;
}

CodResult traceBase(const CodText* w, CodUint32* base)
{
    static const struct {
        const CodChar* word;
        CodUint32 value;
    } kBases[] = {{"OFF", AUTOT_OFF}, {"ON", AUTOT_ON}, {"TRACEONLY", AUTOT_EXP_STAT}, {"TRACE", AUTOT_EXP_STAT}};
    for (const auto& b : kBases) {
        if (codTextCompareStr(w, b.word, CASE_INS) == 0) {
            *base = b.value;
            return 0;
        }
    }
    return -1;
}

// Reads the next word of the lexer as one name-like piece; false at the end.
CodBool lexNextWord(Lexer* lexer, CodText* w)
{
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);
    if (lexRead(lexer, &word) != 0) {
        codCleanError();
        // An unreadable word is still a word that is no option.
        *w = lexCurrText(lexer)->value;
        // Emptying the rest makes the next read find the end, so the same bytes are not met again.
        lexCurrText(lexer)->value.len = 0;
        return w->len > 0;
    }
    if (word.type == LWORD_EOF) {
        return false;
    }
    lexGetWordOriginText(&word, w);
    return true;
}

CodResult setupAutotrace(const ZsqlSysVar*, Lexer* lexer)
{
    CodText w;
    CodUint32 base = 0;
    if (!lexNextWord(lexer, &w) || traceBase(&w, &base) != 0) {
        zsqlError(ZSQLE_SET_OPTION, "%s", kAutotraceUsage);
        return -1;
    }
    CodResult r = applyTraceOptions(base, [&](CodText* next) { return lexNextWord(lexer, next); }, ZSQLE_SET_OPTION,
                                    kAutotraceUsage);
    // Sent even when r is -1: the base has been stored by then, and the connection must hear of
    // the value the shell now holds.
    sendConnInt(ZSQL_CONN_ATTR_AUTOTRACE, gExecEnv.autoTrace);
    return r;
}

// ---- SHOW ----

void showOnOff(const ZsqlSysVar* var)
{
    CodBool on;
    switch (var->id) {
        case ZSQL_VAR_AUTOCOMMIT:
            on = gExecEnv.autoCommit != 0;
            break;
        case ZSQL_VAR_SERVEROUTPUT:
            on = gExecEnv.serverOutputOn != 0;
            break;
        default:
            on = currentOnOff(var->id);
            break;
    }
    CodChar name[32];
    CodUint32 i = 0;
    // Lowers A to Z only and stops at 31 bytes to leave room for the terminator. AUTOCOMMIT comes
    // out as "autocommit" here, not as the "auto commit" of the SET message.
    for (; i < var->name.len && i < sizeof(name) - 1; i++) {
        CodChar c = var->name.str[i];
        name[i] = (c >= 'A' && c <= 'Z') ? static_cast<CodChar>(c - 'A' + 'a') : c;
    }
    name[i] = '\0';
    zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "%s %s\n", name, onOff(on));
}

void showAutotrace(const ZsqlSysVar*)
{
    zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "autotrace %s\n", onOff(gExecEnv.autoTrace != 0));
}

void showCompat(const ZsqlSysVar*)
{
    zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "compat_vector %s\n", gExecEnv.compatVector);
}

void showNumwidth(const ZsqlSysVar*)
{
    zsqlPrintfIf(print(), ZSQL_PRINT_MSG, "numwidth %u\n", gExecEnv.numwidth);
}

// ---- values from a text (settings file, -compat) ----

CodResult valueOnOff(const ZsqlSysVar* var, const CodText* value)
{
    CodBool on;
    if (codTextCompareStr(value, "ON", CASE_INS) == 0) {
        on = true;
    } else if (codTextCompareStr(value, "OFF", CASE_INS) == 0) {
        on = false;
    } else {
        zsqlError(ZSQLE_INVALID_PARAM, "%s must be ON or OFF", lowerName(var->id));
        return -1;
    }
    // Unlike setupOnOff, this path only stores; it sends no connection attribute.
    switch (var->id) {
        case ZSQL_VAR_AUTOCOMMIT:
            storeAutocommit(on);
            break;
        case ZSQL_VAR_SERVEROUTPUT:
            storeServerOutput(on);
            break;
        default:
            storeOnOff(var->id, on);
            break;
    }
    return 0;
}

CodResult valueCompat(const ZsqlSysVar*, const CodText* value)
{
    static const CodChar* const kValues[] = {"ZORVEL", "MYSQL", "DEFAULT"};
    for (const CodChar* v : kValues) {
        if (codTextCompareStr(value, v, CASE_INS) == 0) {
            strcpy(gExecEnv.compatVector, v);
            return 0;
        }
    }
    zsqlError(ZSQLE_SET_OPTION, "verify must be set ZORVEL or MYSQL or DEFAULT");
    return -1;
}

CodResult valueNumwidth(const ZsqlSysVar*, const CodText* value)
{
    CodUint32 v = 0;
    if (parseNumwidth(value, ZSQLE_INVALID_PARAM, &v) != 0) {
        return -1;
    }
    gExecEnv.numwidth = v;
    return 0;
}

// Next blank-separated word of rest; false at the end.
CodBool nextBlankWord(CodText* rest, CodText* w)
{
    // Trimming first lets several blanks count as one separator. For "ON  EXP" the first call
    // gives "ON", the second "EXP", and the third finds nothing left.
    codTextTrim(rest, 0);
    if (rest->len == 0) {
        return false;
    }
    CodUint32 n = 0;
    while (n < rest->len && rest->str[n] != ' ' && rest->str[n] != '\t') {
        n++;
    }
    *w = {rest->str, n, 0};
    rest->str += n;
    rest->len -= n;
    return true;
}

CodResult valueAutotrace(const ZsqlSysVar*, const CodText* value)
{
    CodText rest = *value;
    CodText w;
    CodUint32 base = 0;
    if (!nextBlankWord(&rest, &w) || traceBase(&w, &base) != 0) {
        zsqlError(ZSQLE_INVALID_PARAM, "autotrace must be OFF | ON | TRACE[ONLY]");
        return -1;
    }
    // A base of 0 is final here and the words after it are not read, whereas SET reads and checks
    // them in applyTraceOptions.
    if (base == 0) {
        storeAutotrace(0);
        return 0;
    }
    return applyTraceOptions(base, [&](CodText* next) { return nextBlankWord(&rest, next); }, ZSQLE_INVALID_PARAM,
                             "autotrace must be EXPLAIN|EXP|STATISTICS|STAT");
}

// The name must be a string literal: sizeof counts its bytes with the terminator, so "TIMING"
// gives 7 - 1 = 6, while a pointer would give its own size. The cast drops const, so the names
// must not be written to.
#define SYSVAR(name, id, sLen, setup, show, value) {{(CodChar*)(name), sizeof(name) - 1, 0}, (id), (sLen), setup, show, value}

// Sorted by name: the settings file looks names up by binary search.
const ZsqlSysVar gZsqlSysVars[] = {
    SYSVAR("AUTOCOMMIT", ZSQL_VAR_AUTOCOMMIT, 4, setupOnOff, showOnOff, valueOnOff),
    SYSVAR("AUTOTRACE", ZSQL_VAR_AUTOTRACE, 5, setupAutotrace, showAutotrace, valueAutotrace),
    SYSVAR("COMPAT_VECTOR", ZSQL_VAR_COMPAT_VECTOR, 6, setupCompat, showCompat, valueCompat),
    SYSVAR("DEFINE", ZSQL_VAR_DEFINE, 3, setupOnOff, showOnOff, valueOnOff),
    SYSVAR("DIRECTEXECUTE", ZSQL_VAR_DIRECTEXECUTE, 4, setupOnOff, showOnOff, valueOnOff),
    SYSVAR("FEEDBACK", ZSQL_VAR_FEEDBACK, 4, setupOnOff, showOnOff, valueOnOff),
    SYSVAR("HEADING", ZSQL_VAR_HEADING, 3, setupOnOff, showOnOff, valueOnOff),
    SYSVAR("LASTLOGININFO", ZSQL_VAR_LASTLOGININFO, 7, setupOnOff, showOnOff, valueOnOff),
    SYSVAR("NUMWIDTH", ZSQL_VAR_NUMWIDTH, 3, setupNumwidth, showNumwidth, valueNumwidth),
    SYSVAR("SERVEROUTPUT", ZSQL_VAR_SERVEROUTPUT, 9, setupOnOff, showOnOff, valueOnOff),
    SYSVAR("TIMING", ZSQL_VAR_TIMING, 4, setupOnOff, showOnOff, valueOnOff),
    SYSVAR("VERIFY", ZSQL_VAR_VERIFY, 3, setupOnOff, showOnOff, valueOnOff),
};
#undef SYSVAR
constexpr CodUint32 kSysVarCount = sizeof(gZsqlSysVars) / sizeof(gZsqlSysVars[0]);
// A new row has to go in its sorted place and raise this number. If it is an ON/OFF variable, it
// also needs a case in boolOf or flagOf and one in lowerName, whose default answer is "verify".
static_assert(kSysVarCount == 12, "twelve system variables");

// Accepts a word from sLen letters up to the full name, in either case, and takes the first row
// that fits. "AUTO" is AUTOCOMMIT, because AUTOTRACE asks for five letters; "AUTOT" is AUTOTRACE;
// "TIM" is one letter too short for TIMING.
CodInt32 matchPrefix(const CodText* w)
{
    for (CodUint32 i = 0; i < kSysVarCount; i++) {
        const ZsqlSysVar* var = &gZsqlSysVars[i];
        if (w->len >= var->sLen && w->len <= var->name.len) {
            CodText head = {var->name.str, w->len, 0};
            if (codTextCompare(&head, w, CASE_INS, 0) == 0) {
                return static_cast<CodInt32>(i);
            }
        }
    }
    return -1;
}

// Searches the half-open range from lo to hi, so a row out of order could be missed. "TIMING" is
// compared with rows 6 (HEADING), 9 (SERVEROUTPUT) and 11 (VERIFY) before it is found at row 10.
CodInt32 findWhole(const CodText* name)
{
    CodUint32 lo = 0;
    CodUint32 hi = kSysVarCount;
    while (lo < hi) {
        CodUint32 mid = (lo + hi) / 2;
        CodInt32 c = codTextCompare(&gZsqlSysVars[mid].name, name, CASE_INS, 0);
        if (c == 0) {
            return static_cast<CodInt32>(mid);
        }
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return -1;
}

// Runs a statement the shell builds itself, with the echo bit off for the run.
void runOwnSql(const CodChar* text, CodUint32 len)
{
    ZsqlCommandEnv* e = &gCmdEnv;
    // memmove stays correct even when the text overlaps sqlBuf. The length is not checked here, so
    // callers must pass a text that fits.
    memmove(e->sqlBuf, text, len);
    e->sql = {e->sqlBuf, len, 0};
    CodUint32 saved = print()->oFlag;
    print()->oFlag &= ~ZSQL_PRINT_ECHO;
    CodText sql = e->sql;
    zsqlExec(&sql);
    // Only the echo bit returns to its saved state; other print bits changed during the run keep
    // their new value.
    print()->oFlag = (print()->oFlag & ~ZSQL_PRINT_ECHO) | (saved & ZSQL_PRINT_ECHO);
    e->cmdType = ZSQL_CMD_TYPE_NONE;
    e->cmdSubId = ZSQL_SUBCMD_NONE;
}

void showParameter(const CodText* afterWord)
{
    CodText name = *afterWord;
    const CodChar* semi = static_cast<const CodChar*>(memchr(name.str, ';', name.len));
    if (semi != nullptr) {
        name.len = static_cast<CodUint32>(semi - name.str);
    }
    codTextTrim(&name, charset());
    if (name.len > kParamNameMax) {
        zsqlError(ZSQLE_SQLTEXT_TOO_LONG, "the length of param name exceed limit");
        return;
    }
    // Quotes are doubled so that the name stays inside its literal.
    CodChar upper[2 * 67 + 1];
    CodUint32 n = 0;
    for (CodUint32 i = 0; i < name.len; i++) {
        upper[n++] = name.str[i];
        if (name.str[i] == '\'') {
            upper[n++] = '\'';
        }
    }
    CodText u = {upper, n, 0};
    codTextUpper(&u, charset());
    CodChar sql[256];
    // The fixed text takes 57 bytes and the doubled name at most 134, so 191 bytes and the
    // terminator fit in 256 and len is the full length.
    int len = snprintf(sql, sizeof(sql), "\nselect name, value from v$parameter where name like '%%%.*s%%'",
                       static_cast<int>(u.len), u.str);
    runOwnSql(sql, static_cast<CodUint32>(len));
}

} // namespace

const ZsqlSysVar* zsqlSysVarTable(void)
{
    return gZsqlSysVars;
}

CodUint32 zsqlSysVarCount(void)
{
    return kSysVarCount;
}

const CodChar* zsqlSysVarName(CodUint32 i)
{
    return i < kSysVarCount ? gZsqlSysVars[i].name.str : "";
}

// Returns -1 without a message for the end of the text, an unreadable word, a word of more than
// one piece or an unknown name. SET and SHOW each print their own, and SHOW may still find
// "parameter" there.
CodInt32 zsqlMatchSysVar(Lexer* lexer, LangWord* option)
{
    lexInitWordItems(nullptr, nullptr, option);
    if (lexRead(lexer, option) != 0) {
        codCleanError();
        return -1;
    }
    if (option->type == LWORD_EOF || lexWordCount(option) != 1) {
        return -1;
    }
    return matchPrefix(&option->itext[0].value);
}

void zsqlSetup(void)
{
    ZsqlCommandEnv* e = &gCmdEnv;
    Lexer* lexer = &e->lexer;
    lexRemoveRightChar(lexer, ';');
    if (lexTryReadEof(lexer)) {
        zsqlError(ZSQLE_SET_ARG, "SET command requires an argument.");
        return;
    }
    CodUint32 id = 0;
    if (lexTryReadOptions(lexer, "ROLE|TRANSACTION", &id)) {
        // The line's ';' was dropped with the command word's.
        runOwnSql(e->line.str, e->line.len);
        return;
    }
    LangWord option;
    CodInt32 row = zsqlMatchSysVar(lexer, &option);
    if (row < 0) {
        zsqlError(ZSQLE_SET_OPTION, "unknown SET option");
        return;
    }
    if (gZsqlSysVars[row].setup(&gZsqlSysVars[row], lexer) != 0) {
        return;
    }
    // The row's handler has stored its value by now, so words left over bring a message but do not
    // undo the setting.
    if (!lexTryReadEof(lexer)) {
        codCleanError();
        zsqlError(ZSQLE_SET_OPTION, "unknown SET option");
    }
}

void zsqlShow(const CodText* args)
{
    CodText text = *args;
    codTextTrimRight(&text, charset());
    if (text.len > 0 && text.str[text.len - 1] == ';') {
        text.len--;
    }
    Lexer lexer;
    lexInit(&lexer, &text, nullptr, charset(), nullptr, false);
    for (;;) {
        lexTrim(&lexer);
        // Kept before the match, which moves the lexer past the word; the test for "parameter"
        // needs the text from that word on.
        CodText rest = lexCurrText(&lexer)->value;
        LangWord word;
        CodInt32 row = zsqlMatchSysVar(&lexer, &word);
        if (row >= 0) {
            // Going round again lets one command show several variables: "SHOW TIMING VERIFY"
            // prints two lines.
            gZsqlSysVars[row].show(&gZsqlSysVars[row]);
            continue;
        }
        codTextTrimLeft(&rest, charset());
        if (rest.len == 0) {
            return;
        }
        static const CodChar kParameter[] = "parameter";
        const CodUint32 n = sizeof(kParameter) - 1;
        // The word must be whole: "parameter" followed by a blank, a line end, ';' or nothing is
        // accepted, "parameters" is not.
        CodBool isParameter = rest.len >= n && codTextCompareStrHead(&rest, kParameter, CASE_INS) == 0 &&
                              (rest.len == n || rest.str[n] == ';' || rest.str[n] == ' ' || rest.str[n] == '\t' ||
                               rest.str[n] == '\n' || rest.str[n] == '\r');
        if (!isParameter) {
            zsqlError(ZSQLE_SHOW_OPTION, "unknown SHOW option");
            return;
        }
        CodText after = {rest.str + n, rest.len - n, 0};
        showParameter(&after);
        return;
    }
}

// Takes whole names only, so "TIMI" works with SET but is refused here. The trimming is done on
// local copies and leaves the caller's texts alone.
CodResult zsqlSetSysVar(const CodText* name, const CodText* value)
{
    CodText n = *name;
    codTextTrim(&n, charset());
    CodInt32 row = findWhole(&n);
    if (row < 0) {
        zsqlError(ZSQLE_INVALID_PARAM, "invalid parameter %.*s", static_cast<int>(n.len), n.str);
        return -1;
    }
    CodText v = *value;
    codTextTrim(&v, charset());
    return gZsqlSysVars[row].setSysVar(&gZsqlSysVars[row], &v);
}

CodResult zsqlLoadSettingsFile(void)
{
    const CodChar* home = gCmdEnv.home;
    if (home == nullptr) {
        return 0;
    }
    FileName path;
    if (getFileRealName2(kSettingsFile, home, path) != 0) {
        zsqlError(ZSQLE_FROM_OXC, "%s", "");
        return -1;
    }
    IniFile ini;
    memset(&ini, 0, sizeof(ini));
    // A file that cannot be opened or read as settings is no failure: the error is dropped and the
    // start goes on with the values already set.
    if (iniCreate(path, INI_FILE_BUF_SIZE, &ini) != 0) {
        codCleanError();
        return 0;
    }
    CodResult result = 0;
    // The first item that is refused ends the loop and makes the result -1; the items before it
    // stay applied. Lines of other kinds are passed over.
    for (CodUint32 i = 0; i < ini.lines->count && result == 0; i++) {
        const IniLine* line = static_cast<const IniLine*>(listGet(ini.lines, i));
        if (line->type == INI_LINE_ITEM) {
            result = zsqlSetSysVar(&line->name, &line->value);
        }
    }
    iniDestroy(&ini);
    return result;
}
