/*
 * oxi_trace_event.cpp
 *    The event-text parser and the event lines of a session trace.
 */
#include "adr/oxi_trace_event.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "adr/oxi_sql_mask.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "lexer/oxi_lexer.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"

namespace {

// The length is passed in, not measured, so a table entry is a constant expression. The const_cast
// is there only because CodText holds a non-const pointer.
constexpr LangToken opToken(const char* text, CodUint32 len, EnTraceEventOption id)
{
    return LangToken{CodText{const_cast<CodChar*>(text), len, 0}, 0, static_cast<CodUint32>(id), TOKEN_KEYWORD,
                     COD_TRUE};
}

// name must be a string literal: sizeof counts its NUL, hence the minus one, and on a pointer it
// would give the pointer's size.
#define TRACE_OP_TOKEN(name, id) opToken(name, sizeof(name) - 1, id)

// Sorted for the lexer's binary search; every word may still serve as a name.
const LangToken gTraceOpTokens[] = {
    TRACE_OP_TOKEN("CONTEXT", TRACE_EVENT_CONTEXT), TRACE_OP_TOKEN("FOREVER", TRACE_EVENT_FOREVER),
    TRACE_OP_TOKEN("LEVEL", TRACE_EVENT_LEVEL),     TRACE_OP_TOKEN("NAME", TRACE_EVENT_NAME),
    TRACE_OP_TOKEN("OFF", TRACE_EVENT_OFF),         TRACE_OP_TOKEN("TRACE", TRACE_EVENT_TRACE),
};

LangTokenSet gTraceOpTokenSet = {nullptr, const_cast<LangToken*>(gTraceOpTokens),
                                 sizeof(gTraceOpTokens) / sizeof(gTraceOpTokens[0])};

// Each row holds id, default, lowest and highest level. Event 10053 starts at level 1 and accepts
// 1 to 2; parseEvent rejects an id without a row.
const TraceEventConf gTraceEventConf[] = {{TRACE_EVENT_10053, TRACE_EVENT_LEVEL_1, TRACE_EVENT_LEVEL_1,
                                           TRACE_EVENT_LEVEL_2}};

constexpr int kWordQuoteMax = 67;

// Copies the word because the %s below needs a NUL, cutting it at kWordQuoteMax bytes. The result
// is always -1, so callers can return it directly.
CodResult invalidWord(const LangWord* word)
{
    const CodText& v = word->itext[0].value;
    size_t len = v.len > static_cast<CodUint32>(kWordQuoteMax) ? kWordQuoteMax : v.len;
    char quoted[kWordQuoteMax + 1];
    memcpy(quoted, v.str, len);
    quoted[len] = '\0';
    COD_RAISE(ERR_OXS_INVALID_EVENTS, "failed to process event statement, [%s] is not a valid argument", quoted);
    return -1;
}

// A number word strictly as a 16-bit value; 6028 naming the word otherwise.
CodResult readInt16(const LangWord* word, CodInt16* value)
{
    if (codText2Int16Strict(&word->itext[0].value, value, COD_TRUE, static_cast<CodUint16>(codGetLocalCharset())) !=
        0) {
        // Drops the conversion's own error so that the one raised by invalidWord, which quotes the
        // word, takes its place.
        codCleanCurError();
        return invalidWord(word);
    }
    return 0;
}

// Fills attr as it reads, so a failure can leave it half set. "10053" alone gives level 1, "10053
// TRACE NAME CONTEXT FOREVER, LEVEL 2" gives level 2, and ending in OFF gives id 0 and level 0.
CodResult parseEvent(Lexer* lexer, TraceEventAttr* attr)
{
    LangWord word;
    memset(&word, 0, sizeof(word));
    if (lexReadNumber(lexer, &word) != 0 || readInt16(&word, &attr->id) != 0) {
        return -1;
    }
    const TraceEventConf* conf = nullptr;
    for (const TraceEventConf& c : gTraceEventConf) {
        if (c.id == attr->id) {
            conf = &c;
        }
    }
    if (conf == nullptr) {
        return invalidWord(&word);
    }
    attr->level = conf->defaultLevel;
    // A bare number is a complete event text; anything other than TRACE after it fails the end
    // check.
    if (!lexTryRead(lexer, "TRACE")) {
        return lexReadEof(lexer);
    }
    if (lexReadExpected(lexer, "NAME") != 0 || lexReadExpected(lexer, "CONTEXT") != 0) {
        return -1;
    }
    CodUint32 option = 0;
    // option is the position in the list: 0 for FOREVER, 1 for OFF. With neither word the default
    // level stays.
    if (lexTryReadOptions(lexer, "FOREVER|OFF", &option)) {
        // The id was already looked up above, so OFF after an unknown event number still fails.
        if (option == 1) {
            attr->id = TRACE_EVENT_NO_EVENT;
            attr->level = TRACE_EVENT_LEVEL_OFF;
        } else if (lexTryRead(lexer, ",")) {
            if (lexReadExpected(lexer, "LEVEL") != 0 || lexReadNumber(lexer, &word) != 0 ||
                readInt16(&word, &attr->level) != 0) {
                return -1;
            }
            // word now holds the level, so the error quotes that and not the event number. For
            // 10053, levels 0 and 3 both end here.
            if (attr->level < conf->minLevel || attr->level > conf->maxLevel) {
                return invalidWord(&word);
            }
        }
    }
    return lexReadEof(lexer);
}

void traceText(TraceLogFile* traceLog, const char* text, size_t len)
{
    CodText t = {const_cast<CodChar*>(text), static_cast<CodUint32>(len), 0};
    oxiTraceLog(traceLog, &t);
}

}  // namespace

CodResult oxiParseTraceEventAttr(CodText* eventStr, TraceEventAttr* eventAttr)
{
    if (eventStr == nullptr || eventStr->len == 0) {
        eventAttr->id = TRACE_EVENT_NO_EVENT;
        eventAttr->level = TRACE_EVENT_LEVEL_OFF;
        return 0;
    }
    Lexer lexer;
    lexInit(&lexer, eventStr, &gTraceOpTokenSet, static_cast<CodUint16>(codGetLocalCharset()), nullptr, COD_FALSE);
    if (parseEvent(&lexer, eventAttr) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

void oxiTraceEventsStart(CodInt32 eventId, CodInt32 level, TraceLogFile* traceLog)
{
    char line[128];
    // n can serve as the length unchecked: the fixed text is 64 characters and two 32-bit numbers
    // add at most 22, well below 128. A longer format must keep that margin.
    int n = snprintf(line, sizeof(line), "**************** Trace Start [Event: %d  Level: %d] ****************", eventId,
                     level);
    traceText(traceLog, line, static_cast<size_t>(n));
}

void oxiTraceEventsEnd(CodInt32 eventId, CodInt32 level, TraceLogFile* traceLog)
{
    char line[128];
    int n = snprintf(line, sizeof(line), "***************** Trace End [Event: %d  Level: %d] *****************", eventId,
                     level);
    traceText(traceLog, line, static_cast<size_t>(n));
    traceText(traceLog, "", 0);
}

void oxiTraceLogSqlStmt(CodText* sql, TraceLogFile* traceLog)
{
    static const char kHead[] = "Current SQL statement:";
    traceText(traceLog, kHead, sizeof(kHead) - 1);
    if (sql != nullptr && sql->str != nullptr) {
        // The trace goes to support people: a password the statement sets is not theirs to read.
        std::string masked(2 * static_cast<size_t>(sql->len) + 4, '\0');
        // Shrinks the string from its working size to the length the masking returned, so the
        // unused NULs stay out of the trace. shown borrows this memory and must be built after the
        // resize.
        masked.resize(oxiMaskSqlSecrets(sql->str, sql->len, masked.data(), static_cast<CodUint32>(masked.size())));
        CodText shown = {masked.data(), static_cast<CodUint32>(masked.size()), 0};
        oxiTraceLog(traceLog, &shown);
    } else {
        traceText(traceLog, "", 0);
    }
    traceText(traceLog, "", 0);
}

void oxiCloseTraceEventsFile(TraceEvent* traceEvent)
{
    // The id decides whether the writer is closed, so call this before the attribute is reset or
    // an OFF text is parsed into it; with id 0 the writer is left untouched.
    if (traceEvent->attr.id != TRACE_EVENT_NO_EVENT) {
        oxiTraceCloseLog(&traceEvent->traceLog);
    }
}
