/*
 * qac_sql_parse.cpp
 *    Local readers of SQL text: the statement type by its first keyword, and the parameter
 *    markers (their count and their names) as the server will see them.
 */
#include <cstring>

#include "error/oxi_qac_errors.h"
#include "lexer/oxi_lexer.h"
#include "qac_stmt_internal.h"

namespace {

// The length comes from sizeof, which counts the closing NUL: "ALTER" gives 6 - 1 = 5. The word
// must therefore be a string literal, since a pointer would give the size of the pointer.
#define QAC_TOKEN(word, id, namable) \
    {{const_cast<CodChar*>(word), sizeof(word) - 1, 0}, 0, (id), TOKEN_KEYWORD, (namable)}

// The id of the matched entry is what qacLocalGetSqlType hands out as the statement type, so an id
// here must fit in 16 bits.
LangToken gQacSqlTypeTokens[] = {
    QAC_TOKEN("ALTER", QAC_LOCAL_SQLTYPE_ALTER, COD_FALSE),
    QAC_TOKEN("BEGIN", QAC_LOCAL_SQLTYPE_BEGIN, COD_FALSE),
    QAC_TOKEN("CALL", QAC_LOCAL_SQLTYPE_CALL, COD_FALSE),
    QAC_TOKEN("COMMIT", QAC_LOCAL_SQLTYPE_COMMIT, COD_FALSE),
    QAC_TOKEN("CREATE", QAC_LOCAL_SQLTYPE_CREATE, COD_FALSE),
    QAC_TOKEN("DECLARE", QAC_LOCAL_SQLTYPE_DECLARE, COD_FALSE),
    QAC_TOKEN("DELETE", QAC_LOCAL_SQLTYPE_DELETE, COD_FALSE),
    QAC_TOKEN("DROP", QAC_LOCAL_SQLTYPE_DROP, COD_FALSE),
    QAC_TOKEN("INSERT", QAC_LOCAL_SQLTYPE_INSERT, COD_FALSE),
    QAC_TOKEN("MERGE", QAC_LOCAL_SQLTYPE_MERGE, COD_FALSE),
    QAC_TOKEN("ROLLBACK", QAC_LOCAL_SQLTYPE_ROLLBACK, COD_FALSE),
    QAC_TOKEN("SELECT", QAC_LOCAL_SQLTYPE_SELECT, COD_FALSE),
    QAC_TOKEN("UPDATE", QAC_LOCAL_SQLTYPE_UPDATE, COD_FALSE),
    QAC_TOKEN("WITH", QAC_LOCAL_SQLTYPE_WITH, COD_FALSE),
};
// The entry count follows from the array's size, so a new keyword needs a new row only.
LangTokenSet gQacSqlTypeTokenSet = {nullptr, gQacSqlTypeTokens, sizeof(gQacSqlTypeTokens) / sizeof(LangToken)};

// A text whose first word is one of these has no parameter markers.
LangToken gQacTokens[] = {
    QAC_TOKEN("ALTER", 0, COD_FALSE),  QAC_TOKEN("BUILD", 1, COD_TRUE),   QAC_TOKEN("CREATE", 2, COD_FALSE),
    QAC_TOKEN("DUPLICATE", 3, COD_TRUE), QAC_TOKEN("EXPLAIN", 4, COD_TRUE),
};
LangTokenSet gQacTokenSet = {nullptr, gQacTokens, sizeof(gQacTokens) / sizeof(LangToken)};
// The highest id in gQacTokens. walkMarkers tests the range 0 to this value, so a token added
// there with id 5 is ignored until this number is raised.
constexpr CodInt16 kLastNoMarkerToken = 4;

// Returns -1 itself, so that a caller can record the error and leave in one statement.
QacResult nullPointer()
{
    COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    return -1;
}

// Past the first word names are read part by part, and a member such as ".deptno" would scan as
// a number with a D suffix and fail the walk, leaving every marker of the text uncounted. A dot
// holds no marker: it is stepped over so that the member reads as a name. A dot before a digit
// stays, as the start of a number.
void skipMemberDot(Lexer* lexer)
{
    // The text still unread at the current bracket level, which is where the next lexRead goes on.
    const CodText& rest = lexer->stack.texts[lexer->stack.depth].value;
    auto isBlank = [](CodChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    CodUint32 i = 0;
    while (i < rest.len && isBlank(rest.str[i])) {
        i++;
    }
    // For " .deptno" i stops at 1 and the lexer moves 2 bytes, so the next word starts at
    // "deptno". Two dots in a row stay, and so does a dot that ends the text, because i + 1 must
    // be inside it before the next byte is looked at.
    if (i + 1 < rest.len && rest.str[i] == '.' && rest.str[i + 1] != '.' &&
        !(rest.str[i + 1] >= '0' && rest.str[i + 1] <= '9')) {
        lexMove(lexer, i + 1);
    }
}

// Walks the markers of text; each counted one goes to onMarker. Fails only when a read fails.
template <typename OnMarker>
QacResult walkMarkers(const CodText* text, OnMarker onMarker, CodBool* skipped)
{
    Lexer lexer;
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);  // at most four parts: no allocator
    lexInit(&lexer, text, &gQacTokenSet, 0, nullptr, COD_FALSE);
    *skipped = COD_FALSE;
    // A first word that cannot be read is no failure of the walk: the error is cleared and the
    // text is reported as skipped, with no marker handed on.
    if (lexReadInMode(&lexer, &word, LREAD_MODE_COMBINED) != 0) {
        codCleanCurError();
        *skipped = COD_TRUE;
        return 0;
    }
    // A negative id means that the first word matched none of the tokens, and the walk goes on
    // with that same word.
    if (word.tokenId >= 0 && word.tokenId <= kLastNoMarkerToken) {
        *skipped = COD_TRUE;
        return 0;
    }
    // The end of the whole text, not of the current bracket level. It bounds the look at the byte
    // behind a marker, so a marker that closes the text causes no read past it.
    const CodChar* end = lexer.orignalText.str + lexer.orignalText.len;
    for (;;) {
        // The end of a bracket level only returns to the text around it; the walk is over at depth
        // 0. In "f(?) + ?" the brackets are pushed, the first marker is counted, the end inside
        // them pops the level, and the second marker is found outside.
        if (word.type == LWORD_EOF) {
            if (lexer.stack.depth == 0) {
                return 0;
            }
            lexPop(&lexer);
        } else if (word.type == LWORD_BRACKETS) {
            if (lexPushWord(&lexer, &word) != 0) {
                return -1;
            }
        } else if (word.type == LWORD_PARAM) {
            const CodText* marker = &word.itext[0].value;
            const CodChar* behind = marker->str + marker->len;
            CodBool assignment = marker->str[0] == ':' && behind < end && *behind == '=';
            if (!assignment && onMarker(marker) != 0) {
                return -1;
            }
        }
        // Must follow the push or pop above, so that it looks at the level the next read will use.
        skipMemberDot(&lexer);
        if (lexRead(&lexer, &word) != 0) {
            return -1;
        }
    }
}

}  // namespace

// A first word outside the table gives the unknown type and still succeeds. When the word cannot
// be read, the lexer's error stays for the caller and type is not written.
QacResult qacLocalGetSqlType(const CodChar* text, CodUint32 len, CodUint16* type)
{
    if (text == nullptr || type == nullptr) {
        return nullPointer();
    }
    Lexer lexer;
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);  // at most four parts: no allocator
    // len is taken as it is; no value of it stands for a NUL-terminated text here.
    CodText sql = {const_cast<CodChar*>(text), len, 0};
    lexInit(&lexer, &sql, &gQacSqlTypeTokenSet, 0, nullptr, COD_FALSE);
    if (lexReadInMode(&lexer, &word, LREAD_MODE_COMBINED) != 0) {
        return -1;
    }
    *type = word.tokenId < 0 ? static_cast<CodUint16>(QAC_LOCAL_SQLTYPE_UNKNOWN) : static_cast<CodUint16>(word.tokenId);
    return 0;
}

// Adds to count instead of setting it, so the caller starts it at a known value: with 2 in it and
// three markers found it ends at 5. A skipped text leaves it alone, and the result is 0 in each
// case.
QacResult qacParseParamCount(const CodText* text, CodUint16* count)
{
    CodUint16 found = 0;
    CodBool skipped = COD_FALSE;
    if (walkMarkers(
            text,
            [&](const CodText*) {
                found++;
                return 0;
            },
            &skipped) != 0) {
        // The call succeeds, so the lexer's error must not stay behind as the current one.
        codCleanCurError();
        *count = 0;  // a text the lexer cannot read is left to the server to judge
        return 0;
    }
    if (!skipped) {
        *count = static_cast<CodUint16>(*count + found);
    }
    return 0;
}

QacResult qacGetSqlParamCount(const QacChar* text, QacInt32 len, QacUint16* count)
{
    if (text == nullptr || count == nullptr) {
        return nullPointer();
    }
    *count = 0;
    // A len of -2 means that the text ends at its NUL; another negative length is read as an empty
    // text.
    CodText sql = {const_cast<CodChar*>(text), len == -2 ? static_cast<CodUint32>(strlen(text))
                                                         : static_cast<CodUint32>(len < 0 ? 0 : len), 0};
    return qacParseParamCount(&sql, count);
}

// On success the caller owns the list and gives it back with qacFreeParamList. Unlike the count, a
// walk that fails midway is an error here, while a skipped text gives an empty list. A marker used
// twice gets two entries, in the order of the text.
QacResult qacParseSqlParams(QacEnv* env, QacPointer* paramList, const QacChar* text, QacInt32 len)
{
    if (env == nullptr || paramList == nullptr || text == nullptr) {
        return nullPointer();
    }
    List* list = nullptr;
    if (listCreateWithCb(qacAllocCb, qacFreeCb, &env->memCallbacks, sizeof(QacParam), &list) != 0) {
        return -1;
    }
    *paramList = list;
    CodText sql = {const_cast<CodChar*>(text), len == -2 ? static_cast<CodUint32>(strlen(text))
                                                         : static_cast<CodUint32>(len < 0 ? 0 : len), 0};
    CodBool skipped = COD_FALSE;
    QacResult result = walkMarkers(
        &sql,
        [&](const CodText* marker) -> QacResult {
            CodPointer item = nullptr;
            if (listNewWithCb(list, &item) != 0) {
                return -1;
            }
            QacParam* param = static_cast<QacParam*>(item);
            memset(param, 0, sizeof(QacParam));
            // A longer name is cut to leave one byte, which the memset above has already made the
            // closing NUL. The marker is copied from its first byte, so a leading colon is part of
            // the name.
            CodUint32 n = marker->len < QAC_NAME_BUF_SIZE - 1 ? marker->len : QAC_NAME_BUF_SIZE - 1;
            memcpy(param->name, marker->str, n);
            param->nameLen = static_cast<CodUint8>(n);
            return 0;
        },
        &skipped);
    if (result != 0) {
        // Frees the entries gathered so far; paramList is cleared afterwards so the caller keeps
        // no pointer to the freed list.
        listDestroyWithCb(list);
        *paramList = nullptr;
        return -1;
    }
    return 0;
}

QacResult qacGetParamListCount(QacPointer paramList, QacUint32* count)
{
    if (paramList == nullptr || count == nullptr) {
        return nullPointer();
    }
    *count = static_cast<List*>(paramList)->count;
    return 0;
}

// index counts from 0, and nameLen may be null when the caller needs only the text.
QacResult qacGetParamName(QacPointer paramList, QacUint16 index, QacChar* buf, QacInt32 bufLen, QacInt32* nameLen)
{
    if (paramList == nullptr || buf == nullptr) {
        return nullPointer();
    }
    List* list = static_cast<List*>(paramList);
    if (index >= list->count) {
        COD_RAISE(ERR_QAC_BOUND_TOO_LARGE,
                  "partition bound value '%s' is invalid, expected size not more than %u, actual size is %u", "index",
                  list->count, static_cast<CodUint32>(index));
        return -1;
    }
    QacParam* param = static_cast<QacParam*>(listGet(list, index));
    // The buffer must also hold the NUL: a name of 4 bytes fails with bufLen 4 and fits with 5. A
    // negative bufLen is refused and reported as 0.
    if (bufLen < 0 || static_cast<CodInt32>(param->nameLen) >= bufLen) {
        COD_RAISE(ERR_QAC_BOUND_TOO_LARGE,
                  "partition bound value '%s' is invalid, expected size not more than %u, actual size is %u",
                  param->name, static_cast<CodUint32>(bufLen < 0 ? 0 : bufLen), static_cast<CodUint32>(param->nameLen));
        return -1;
    }
    memcpy(buf, param->name, param->nameLen);
    buf[param->nameLen] = '\0';
    if (nameLen != nullptr) {
        *nameLen = param->nameLen;
    }
    return 0;
}

// A null list is accepted, so a caller may pass on what a failed qacParseSqlParams walk left.
QacResult qacFreeParamList(QacPointer paramList)
{
    if (paramList != nullptr) {
        listDestroyWithCb(static_cast<List*>(paramList));
    }
    return 0;
}
