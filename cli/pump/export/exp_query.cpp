/*
 * exp_query.cpp
 *    The writers' dictionary queries, and quoted names and literals appended to the dump.
 */
#include "exp_query_internal.h"

#include <cctype>
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "exp_text_internal.h"

namespace {

CodResult failed()
{
    guardErrorCode();
    return -1;
}

// Sized for the worst case: every character a quote that gets doubled, two enclosing quotes and
// the NUL. A three-character name of quotes alone needs 2 * 3 + 3 = 9 bytes.
CodResult writeQuoted(ExpStream* stream, const CodChar* s, bool ident)
{
    size_t n = std::strlen(s);
    std::vector<CodChar> buf(n * 2 + 3);
    CodText t = {buf.data(), 0, 0};
    CodUint32 cap = static_cast<CodUint32>(buf.size());
    if ((ident ? quoteIdent(&t, cap, s) : quoteLiteral(&t, cap, s)) != 0) {
        return -1;
    }
    return expWriteBytes(stream, t.str, t.len);
}

}  // namespace

void ExpQuery::text(CodChar* buf, CodUint32 size, const CodChar* what)
{
    // The order of these calls is the order of the result columns: open binds the entry at index i
    // as column i. Only the pointer is kept, so the field must stay in place until the last fetch.
    columns_.push_back({TEXT, buf, size, what, 0, 0, 0});
}

void ExpQuery::integer(CodInt32* value, CodInt32 nullValue)
{
    columns_.push_back({INT32, value, sizeof(*value), nullptr, nullValue, 0, 0});
}

void ExpQuery::bigint(CodInt64* value, CodInt64 nullValue)
{
    columns_.push_back({INT64, value, sizeof(*value), nullptr, nullValue, 0, 0});
}

void ExpQuery::skip()
{
    // The entry still takes up an index, so the columns declared after it keep their positions in
    // the select list.
    columns_.push_back({SKIP, nullptr, 0, nullptr, 0, 0, 0});
}

void ExpQuery::lob(QacLobLocator** slot, QacUint32 type)
{
    columns_.push_back({LOB, slot, sizeof(*slot), nullptr, 0, type, 0});
}

// All columns must be declared before this call. The binds hand out addresses of ind inside
// columns_, and a later push_back could move the entries away from them.
CodResult ExpQuery::open(const CodChar* sql, std::initializer_list<const CodChar*> params)
{
    if (qacPrepare(stmt_, sql, -2) != 0) {
        return failed();
    }
    // Parameters are numbered from 1, while the columns below are bound from 0.
    QacUint16 id = 1;
    for (const CodChar* p : params) {
        // The bind takes the address of the length and the execute comes after the loop, so the
        // length lives in the object and not in a local. One slot per parameter: params may hold
        // at most eight texts.
        QacInt32* len = &paramLen_[id - 1];
        *len = static_cast<QacInt32>(std::strlen(p));
        // The buffer sizes count the NUL and the length behind len does not: "ABC" is bound with 4
        // and 3.
        if (qacBindParameter(stmt_, id, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, const_cast<CodChar*>(p), *len + 1, *len + 1,
                             len) != 0) {
            return failed();
        }
        id++;
    }
    if (qacExecute(stmt_) != 0) {
        return failed();
    }
    for (size_t i = 0; i < columns_.size(); ++i) {
        Column& c = columns_[i];
        if (c.kind == SKIP) {
            continue;
        }
        QacUint32 type = c.lobType;
        if (c.kind == TEXT) {
            type = QAC_SQLT_VARCHAR;
        } else if (c.kind == INT32) {
            type = QAC_SQLT_INTEGER;
        } else if (c.kind == INT64) {
            type = QAC_SQLT_BIGINT;
        }
        // A locator column gets no indicator, so its ind stays 0 and fetch never takes it for
        // null.
        if (qacBindColumn(stmt_, static_cast<QacUint16>(i), type, c.buf, static_cast<QacInt32>(c.size),
                          c.kind == LOB ? nullptr : &c.ind) != 0) {
            return failed();
        }
    }
    return 0;
}

CodResult ExpQuery::fetch(CodBool* got)
{
    QacUint32 rows = 0;
    if (qacFetch(stmt_, &rows) != 0) {
        return failed();
    }
    *got = rows > 0;
    // At the end of the rows the fields are left alone and still hold the values of the last row.
    if (rows == 0) {
        return 0;
    }
    for (Column& c : columns_) {
        bool null = c.ind == -1;
        switch (c.kind) {
            case TEXT: {
                auto* buf = static_cast<CodChar*>(c.buf);
                if (null) {
                    buf[0] = '\0';
                    break;
                }
                // The indicator holds the length of the value, and a length equal to size leaves
                // no room for the NUL. With a size of 64, 63 bytes pass and 64 fail, and the
                // message gives 63 as the limit. The test for negative values comes first because
                // the cast would turn them into large ones.
                if (c.ind < 0 || static_cast<CodUint32>(c.ind) >= c.size) {
                    COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u", c.what, c.size - 1);
                    return -1;
                }
                // The writers take these fields as NUL-terminated texts, so a NUL inside would
                // silently cut the value there.
                if (expCheckNoNul(buf, c.ind, "a dictionary value holds a NUL byte") != 0) {
                    return -1;
                }
                buf[c.ind] = '\0';
                break;
            }
            case INT32:
                // The narrowing loses nothing, since integer() took nullValue as a 32-bit number.
                if (null) {
                    *static_cast<CodInt32*>(c.buf) = static_cast<CodInt32>(c.nullValue);
                }
                break;
            case INT64:
                if (null) {
                    *static_cast<CodInt64*>(c.buf) = c.nullValue;
                }
                break;
            case LOB:
            case SKIP:
                break;
        }
    }
    return 0;
}

CodResult expWriteIdent(ExpStream* stream, const CodChar* name)
{
    return writeQuoted(stream, name, true);
}

// A name the server folds to upper case reads back as itself only when it is upper case already:
// one made in quotes (lower case, a blank) keeps its quotes, or the statement names another object.
CodResult expWriteName(ExpStream* stream, const CodChar* name)
{
    // The first character has the stricter rule: T_1$ goes out bare, while _T, 1T and Tab are
    // quoted. An empty name fails here and is quoted too.
    bool bare = std::isupper(static_cast<unsigned char>(name[0])) != 0;
    for (const CodChar* p = name; bare && *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bare = std::isupper(c) != 0 || std::isdigit(c) != 0 || std::strchr("_$#", c) != nullptr;
    }
    return bare ? expWriteString(stream, name) : expWriteIdent(stream, name);
}

CodResult expWriteLiteral(ExpStream* stream, const CodChar* value)
{
    return writeQuoted(stream, value, false);
}

// The fields are overwritten by the next fetch, so each must use or copy what it needs before it
// returns.
CodResult expFetchEach(ExpQuery& q, const std::function<CodResult()>& each)
{
    for (;;) {
        CodBool got = COD_FALSE;
        if (q.fetch(&got) != 0) {
            return -1;
        }
        if (!got) {
            return 0;
        }
        if (each() != 0) {
            return -1;
        }
    }
}

// column must be the buffer bound as a text column of q, as its content changes with every fetch
// while the pointer stays the same. Two rows give two names with one comma between them, no rows
// give "()".
CodResult expWriteIdentList(ExpStream* stream, ExpQuery& q, const CodChar* column)
{
    bool first = true;
    if (expWriteString(stream, "(") != 0 || expFetchEach(q, [&] {
            CodResult r = ((!first && expWriteString(stream, ",") != 0) || expWriteIdent(stream, column) != 0) ? -1 : 0;
            first = false;
            return r;
        }) != 0) {
        return -1;
    }
    return expWriteString(stream, ")");
}

CodResult expWriteU8(ExpStream* stream, CodUint8 value)
{
    return expWriteBytes(stream, &value, 1);
}

CodResult expCheckBare(const CodChar* value, const CodChar* allowed, bool alnum, const CodChar* what)
{
    // An empty value passes, as the loop never runs; expCheckKeyword adds that test.
    for (const CodChar* p = value; *p != '\0'; ++p) {
        bool ok = (alnum && std::isalnum(static_cast<unsigned char>(*p))) || std::strchr(allowed, *p) != nullptr;
        if (!ok) {
            COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", what);
            return -1;
        }
    }
    return 0;
}

CodResult expCheckKeyword(const CodChar* value, const CodChar* allowed, const CodChar* what)
{
    if (value[0] == '\0') {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", what);
        return -1;
    }
    return expCheckBare(value, allowed, true, what);
}

CodResult expLoadPrivileges(ExpContext* ctx, const CodChar* sql, std::initializer_list<const CodChar*> params)
{
    ExpObjectManager* mngr = &ctx->objMngr;
    ExpObjPrivs priv = {};
    ExpQuery q(ctx->pump->hStmt2);
    q.text(priv.grantor, DUMP_NAME_SIZE, "grantor");
    q.text(priv.grantee, DUMP_NAME_SIZE, "grantee");
    q.text(priv.privilege, DUMP_NAME_SIZE, "privilege");
    q.text(priv.owner, DUMP_NAME_SIZE, "owner");
    q.text(priv.name, DUMP_NAME_SIZE, "object name");
    q.integer(&priv.grantOption, 0);
    // Rows of an earlier call are dropped first, and after a failure the list may hold only part
    // of the new ones.
    expObjectPrivTruncate(mngr);
    // The blank in the allowed set lets privileges of several words through, while a comma or a
    // quote fails before the row is added.
    if (q.open(sql, params) != 0 || expFetchEach(q, [&] {
            // Written bare into GRANT: it must be keywords.
            return (expCheckKeyword(priv.privilege, " _", "a privilege is not a keyword") != 0 ||
                    expObjectPrivAdd(mngr, &priv) != 0)
                       ? -1
                       : 0;
        }) != 0) {
        return -1;
    }
    return expSortPrivByDeps(mngr);
}

CodResult expLoginUserInDumpCharset(const ExpContext* ctx, std::string* out)
{
    // The converted text of a name list takes at most this much; the login user's name far less.
    std::vector<CodChar> buf(16384);
    CodChar* converted = buf.data();
    if (pumpConvArgs(ctx->loginUser, &converted, static_cast<CodUint32>(buf.size()),
                     static_cast<CodUint16>(ctx->oriEnvCharset), ctx->summary.charset) != 0) {
        return -1;
    }
    out->assign(converted);
    return 0;
}

CodResult expSplitNameList(const std::string& text, const CodChar* what, std::vector<CodText>* index)
{
    constexpr size_t kMaxNames = 1024;
    index->clear();
    index->reserve(kMaxNames + 1);
    // The bound includes text.size() so that an empty text, or the end after a last comma, still
    // yields an empty name: "A," gives "" and "A".
    for (size_t at = 0; at <= text.size();) {
        size_t comma = text.find(',', at);
        size_t end = comma == std::string::npos ? text.size() : comma;
        // The entry refers to the bytes of text without copying them, so text must outlive the
        // index and stay unchanged.
        CodText name = {const_cast<CodChar*>(text.data()) + at, static_cast<CodUint32>(end - at), 0};
        // Bisection for the name; a new one goes to its sorted place.
        CodBsMemberSet set = {index->data(), nullptr, static_cast<CodUint32>(index->size())};
        if (codBinarySearch(&set, &name, compareName, nullptr) == COD_INVALID_INDEX) {
            index->emplace_back();
            // The count passed leaves out the slot just appended. For "B,A,B" the index grows from
            // B to A, B, and the second B is found and skipped.
            expInsertNameIndex(index->data(), static_cast<CodUint32>(index->size() - 1), &name);
        }
        // Leaving before the limit test lets a list pass whose last name is the 1024th distinct
        // one.
        if (comma == std::string::npos) {
            break;
        }
        // A full index ends the list: whatever follows, a repeated name included, is refused.
        if (index->size() == kMaxNames) {
            COD_RAISE(ERR_QAC_TOO_MANY_PUMP_OBJ, "too many %s for %s", what, "export");
            return -1;
        }
        at = comma + 1;
    }
    return 0;
}
