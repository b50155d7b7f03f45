/*
 * imp_statement.cpp
 *    The kind check of a dump's statements. Only the head of a statement is compared: the rest is
 *    the server's to parse. Texts that are not program units are read through to their end, so
 *    that a second statement after a ";" is found.
 */
#include "imp_statement_internal.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "error/oxi_qac_errors.h"
#include "lexer/oxi_lexer.h"

namespace {

bool any(Lexer* lexer, std::initializer_list<const CodChar*> keywords)
{
    for (const CodChar* k : keywords) {
        if (lexTryRead(lexer, k)) {
            return true;
        }
    }
    return false;
}

// CREATE [OR REPLACE] [EDITIONABLE|NONEDITIONABLE], as stored sources begin.
bool unitHead(Lexer* lexer)
{
    if (!lexTryRead(lexer, "CREATE")) {
        return false;
    }
    if (lexTryRead(lexer, "OR") && !lexTryRead(lexer, "REPLACE")) {
        return false;
    }
    (void)any(lexer, {"EDITIONABLE", "NONEDITIONABLE"});
    return true;
}

// A name word of the expected text, dots included, compared without case.
bool nameIs(Lexer* lexer, LangWord* word, const CodChar* expected)
{
    if (lexReadInMode(lexer, word, LREAD_MODE_COMBINED) != 0) {
        return false;
    }
    CodText span = {};
    lexGetWordOriginText(word, &span);
    return word->type == LWORD_NAME && span.len == strlen(expected) && strncasecmp(span.str, expected, span.len) == 0;
}

bool lbacCall(Lexer* lexer, LangWord* word)
{
    if (!lexTryRead(lexer, "CALL") || lexReadInMode(lexer, word, LREAD_MODE_COMBINED) != 0 ||
        (word->type != LWORD_NAME && word->type != LWORD_FUNCTION)) {
        return false;
    }
    const LangText* first = lexWordItem(word, 0);
    return first->value.len > 3 && strncasecmp(first->value.str, "SA_", 3) == 0;
}

// Whether the head fits; isUnit for texts whose body holds ";" of its own.
bool headFits(ImpStmtKind kind, Lexer* lexer, LangWord* word, bool* isUnit)
{
    *isUnit = false;
    switch (kind) {
        case IMP_STMT_TABLE:
            if (!lexTryRead(lexer, "CREATE")) {
                return false;
            }
            (void)lexTryRead(lexer, "DUPLICATED");
            if (lexTryRead(lexer, "GLOBAL") && !lexTryRead(lexer, "TEMPORARY")) {
                return false;
            }
            return lexTryRead(lexer, "TABLE");
        case IMP_STMT_TYPE:
            *isUnit = true;
            return unitHead(lexer) && lexTryRead(lexer, "TYPE");
        case IMP_STMT_INDEX:
            if (!lexTryRead(lexer, "CREATE")) {
                return false;
            }
            (void)any(lexer, {"UNIQUE", "COLUMNAR", "RTREE"});
            return lexTryRead(lexer, "INDEX");
        case IMP_STMT_ALTER_TABLE:
            return lexTryRead(lexer, "ALTER") && lexTryRead(lexer, "TABLE");
        case IMP_STMT_TRIGGER:
            *isUnit = true;
            return unitHead(lexer) && lexTryRead(lexer, "TRIGGER");
        case IMP_STMT_ALTER_TRIGGER:
            return lexTryRead(lexer, "ALTER") && lexTryRead(lexer, "TRIGGER");
        case IMP_STMT_VIEW_SEQ_SYN:
            if (!lexTryRead(lexer, "CREATE")) {
                return false;
            }
            if (lexTryRead(lexer, "FORCE") || lexTryRead(lexer, "MATERIALIZED")) {
                return lexTryRead(lexer, "VIEW");
            }
            if (lexTryRead(lexer, "PUBLIC")) {
                return lexTryRead(lexer, "SYNONYM");
            }
            return any(lexer, {"VIEW", "SEQUENCE", "SYNONYM"});
        case IMP_STMT_USER:
            return lexTryRead(lexer, "CREATE") && lexTryRead(lexer, "USER");
        case IMP_STMT_ROLE:
            return lexTryRead(lexer, "CREATE") && lexTryRead(lexer, "ROLE");
        case IMP_STMT_GRANT:
            return lexTryRead(lexer, "GRANT");
        case IMP_STMT_AUDIT_POLICY:
            (void)lexTryRead(lexer, "CREATE");
            return lexTryRead(lexer, "AUDIT") && lexTryRead(lexer, "POLICY");
        case IMP_STMT_OUTLINE:
            return any(lexer, {"CREATE", "ALTER"}) && lexTryRead(lexer, "OUTLINE");
        case IMP_STMT_STORED_OBJECT:
            if (lexTryRead(lexer, "EXECUTE")) {
                return nameIs(lexer, word, "dbms_scheduler.create_job");
            }
            *isUnit = true;
            return unitHead(lexer) && any(lexer, {"PROCEDURE", "FUNCTION", "PACKAGE", "LIBRARY", "TYPE"});
        case IMP_STMT_SQL_MAP:
            return lexTryRead(lexer, "CREATE") && lexTryRead(lexer, "SQLMAP");
        case IMP_STMT_PROFILE:
            return lexTryRead(lexer, "CREATE") && lexTryRead(lexer, "PROFILE");
        case IMP_STMT_ALTER_USER:
            return lexTryRead(lexer, "ALTER") && lexTryRead(lexer, "USER");
        case IMP_STMT_PUBLIC_SYNONYM:
            return lexTryRead(lexer, "CREATE") && lexTryRead(lexer, "PUBLIC") && lexTryRead(lexer, "SYNONYM");
        case IMP_STMT_ACCESS_CONSTRAINT:
            return lexTryRead(lexer, "CREATE") && lexTryRead(lexer, "ACCESS") && lexTryRead(lexer, "CONSTRAINT");
        case IMP_STMT_DBLINK:
            if (!lexTryRead(lexer, "CREATE")) {
                return false;
            }
            (void)lexTryRead(lexer, "PUBLIC");
            return lexTryRead(lexer, "DATABASE") && lexTryRead(lexer, "LINK");
        case IMP_STMT_LBAC_CALL:
            return lbacCall(lexer, word);
        case IMP_STMT_RECORD_LEVEL:
            if (lexTryRead(lexer, "COMMENT")) {
                return lexTryRead(lexer, "ON");
            }
            return lexTryRead(lexer, "ALTER") && lexTryRead(lexer, "TRIGGER");
    }
    return false;
}

// Reads to the end: a ";" at the outer level ends the text's one statement and nothing follows.
bool oneStatement(Lexer* lexer, LangWord* word)
{
    for (;;) {
        // A remote object's "@link" is read as the link's name: the plain read takes "@" for no
        // word at all.
        if (lexTryRead(lexer, "@")) {
            if (lexReadDblinkName(lexer, word) != 0) {
                return false;
            }
            continue;
        }
        if (lexRead(lexer, word) != 0) {
            return false;
        }
        if (word->type == LWORD_EOF) {
            return !lexer->hasMoreSql;
        }
    }
}

}  // namespace

CodResult impCheckStatement(ImpStmtKind kind, const CodChar* sql, CodUint32 len, CodUint16 charset)
{
    CodText text = {const_cast<CodChar*>(sql), len, 0};
    Lexer lexer;
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);  // at most four parts: a longer name is refused
    lexInit(&lexer, &text, nullptr, charset, nullptr, COD_TRUE);
    bool isUnit = false;
    bool fits = headFits(kind, &lexer, &word, &isUnit) && (isUnit || oneStatement(&lexer, &word));
    if (!fits) {
        // A lexer error only says why the text is no statement of the kind.
        codCleanError();
        COD_RAISE(ERR_QAC_INVALID_PUMP_FILE_FORMAT, "invalid file format, %s", "statement does not match its record");
        return -1;
    }
    return 0;
}
