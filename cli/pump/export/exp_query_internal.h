/*
 * exp_query_internal.h
 *    One dictionary query of a writer: its texts bound as parameters, its columns bound into the
 *    writer's fields, and each fetched row checked, so that a value that does not fit its field
 *    or holds a NUL fails the export instead of reaching the dump cut or changed.
 */
#ifndef EXP_QUERY_INTERNAL_H
#define EXP_QUERY_INTERNAL_H

#include <functional>
#include <string>
#include <initializer_list>
#include <vector>

#include "exp_context_internal.h"

class ExpQuery {
public:
    explicit ExpQuery(QacHandle stmt) : stmt_(stmt) {}

    /* A text column of size bytes with its NUL; null gives the empty text. */
    void text(CodChar* buf, CodUint32 size, const CodChar* what);
    /* A 32-bit integer column; null gives nullValue. */
    void integer(CodInt32* value, CodInt32 nullValue);
    void bigint(CodInt64* value, CodInt64 nullValue);
    /* A column left unread. */
    void skip();
    /* A large-object column bound to the locator. */
    void lob(QacLobLocator** slot, QacUint32 type);
    /* Prepares sql, binds the parameters as texts in order, executes and binds the columns. */
    CodResult open(const CodChar* sql, std::initializer_list<const CodChar*> params);
    /* The next row into the fields; *got false at the end. */
    CodResult fetch(CodBool* got);

private:
    enum Kind { TEXT, INT32, INT64, LOB, SKIP };
    struct Column {
        Kind kind;
        void* buf;
        CodUint32 size;
        const CodChar* what;
        CodInt64 nullValue;
        QacUint32 lobType;
        QacInt32 ind;
    };
    QacHandle stmt_;
    std::vector<Column> columns_;
    QacInt32 paramLen_[8] = {};
};

/* Runs each after every fetched row; stops at the first failure. */
CodResult expFetchEach(ExpQuery& q, const std::function<CodResult()>& each);
/* Writes "(a,b,…)": the quoted name column holds at every row of the opened query. */
CodResult expWriteIdentList(ExpStream* stream, ExpQuery& q, const CodChar* column);
/* Appends one byte. */
CodResult expWriteU8(ExpStream* stream, CodUint8 value);
/*
 * A value a statement carries bare must consist of letters and digits (when alnum) and the
 * characters of allowed; otherwise 3 naming what it is.
 */
CodResult expCheckBare(const CodChar* value, const CodChar* allowed, bool alnum, const CodChar* what);
/* Like expCheckBare, and an empty value fails too. */
CodResult expCheckKeyword(const CodChar* value, const CodChar* allowed, const CodChar* what);
/*
 * Runs sql (grantor, grantee, privilege, owner, name, grantable) on hStmt2 with its parameters
 * and puts the rows into the object manager's privilege list in grant order.
 */
CodResult expLoadPrivileges(ExpContext* ctx, const CodChar* sql, std::initializer_list<const CodChar*> params);
/*
 * Splits text at commas into *index, sorted by bytes without duplicates (the names point into
 * text); past 1024 distinct names 8030 "too many <what> for export".
 */
CodResult expSplitNameList(const std::string& text, const CodChar* what, std::vector<CodText>* index);
/* The login user's name in the dump's character set, as the names of those lists are. */
CodResult expLoginUserInDumpCharset(const ExpContext* ctx, std::string* out);
/* Appends name as a quoted identifier. */
CodResult expWriteIdent(ExpStream* stream, const CodChar* name);
/*
 * Appends a name bare where the original text wrote it bare (an upper-case letter, then upper-case
 * letters, digits, '_', '$' and '#'), else as a quoted identifier. Empty names are the caller's.
 */
CodResult expWriteName(ExpStream* stream, const CodChar* name);
/* Appends value as a literal in single quotes, its quotes doubled. */
CodResult expWriteLiteral(ExpStream* stream, const CodChar* value);

#endif /* EXP_QUERY_INTERNAL_H */
