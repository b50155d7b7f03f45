/*
 * zts_ddl.cpp
 *    The DDL front end: reads the definitions and grants of a dump, records them in the
 *    catalogue and creates what SQLite needs to store and check table rows.
 */
#include "zts_ddl.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>

#include "zts_auth.h"
#include "zts_sql.h"

namespace zts {

namespace {

// Codes that a DdlError carries. inSavepoint copies the code and the message to its caller's
// arguments, and ddlDropRefused sets its code directly without throwing.
constexpr uint32_t kErrUnexpectedWord = 4209;
constexpr uint32_t kErrObjectNotFound = 2012;
constexpr uint32_t kErrObjectExists = 2013;
constexpr uint32_t kErrInvalidStmt = 4440;
constexpr uint32_t kErrColumnNotFound = 2081;
constexpr uint32_t kErrNoPrivilege = 2213;
constexpr uint32_t kErrFkParentNotFound = 2033;
constexpr uint32_t kErrUsedByForeign = 2053;
constexpr uint32_t kErrCheckValidate = 2255;

// Thrown from wherever parsing or running stops. inSavepoint catches it and undoes the statement's
// changes; createView and addStorageClause catch it earlier, for clean-up of their own. A new
// entry point that parses or runs statements has to catch it too, since it derives from no
// standard exception.
struct DdlError {
    uint32_t code;
    std::string msg;
};

// Word and Name are kept apart so that a quoted name can never be read as a keyword: unquoted
// table gives the Word TABLE, while "Table" gives the Name Table, which at() does not match.
struct Tok {
    enum Kind { Word, Name, Str, Num, Punct, End } kind;
    std::string v;  // a word upper case, a quoted name or text as meant, a punctuation mark
    // Byte offsets, the end one past the last byte, quotes included. They can span more than v
    // holds: 'it''s' at the start of a text has b 0 and e 7, while v is the four characters it's.
    size_t b, e;    // its place in the text
};

bool identChar(char c)
{
    // Bytes from 0x80 up count as part of a name, so a UTF-8 name stays in one token. The cast
    // matters: isalnum is undefined for a negative char.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// A head (cut) is the start of a longer text: a quoted text it cuts short ends the tokens there.
std::vector<Tok> tokenize(std::string_view s, bool head = false)
{
    // The list ends with an End token even for an empty text, and Parser::peek relies on that.
    // Comments and white space leave no tokens, but the offsets still count them, so text cut from
    // the source by offset keeps them.
    std::vector<Tok> out;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            i++;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            // Stops at the newline itself, which the next round skips as white space.
            while (i < s.size() && s[i] != '\n') {
                i++;
            }
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else if (c == '"' || c == '\'') {
            std::string v;
            size_t j = i + 1;
            // Leaves the loop with j on the closing quote, or at the end of the text when a head
            // was cut inside the quotes.
            for (;;) {
                if (j >= s.size()) {
                    if (head) {
                        break;
                    }
                    throw DdlError{kErrUnexpectedWord, "unterminated quoted text"};
                }
                if (s[j] == c) {
                    // A doubled quote stands for one quote character and does not end the text.
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        v += c;
                        j += 2;
                        continue;
                    }
                    break;
                }
                v += s[j++];
            }
            // Reached only for a cut head: the half-read text gives no token, and the End token
            // follows the tokens found so far.
            if (j >= s.size()) {
                break;
            }
            // The limit counts bytes after doubled quotes are folded into one. Text literals have
            // no such limit.
            if (c == '"' && v.size() > 128) {
                throw DdlError{kErrUnexpectedWord, "invalid quoted name"};
            }
            out.push_back({c == '"' ? Tok::Name : Tok::Str, v, i, j + 1});
            i = j + 1;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            // Takes digits and dots only, so a sign is a separate mark and letters start a new
            // token: 0A1B becomes the number 0 and the word A1B. number() and numberText() put the
            // sign back, and bare() joins such pieces again.
            while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) {
                j++;
            }
            out.push_back({Tok::Num, std::string(s.substr(i, j - i)), i, j});
            i = j;
        } else if (identChar(c)) {
            size_t j = i;
            while (j < s.size() && identChar(s[j])) {
                j++;
            }
            std::string v(s.substr(i, j - i));
            // Upper case here lets keywords and unquoted names be compared by plain string
            // equality everywhere else. The written case is still in the source, and bare(),
            // rest(), rawUntil() and since() return it from there.
            for (char& ch : v) {
                ch = char(std::toupper(static_cast<unsigned char>(ch)));
            }
            out.push_back({Tok::Word, v, i, j});
            i = j;
        } else {
            // A mark is one character long, so an operator such as <= comes as two tokens. punct()
            // and acceptPunct() therefore compare with one-character strings.
            out.push_back({Tok::Punct, std::string(1, c), i, i + 1});
            i++;
        }
    }
    // Closing marks of a script are dropped in whatever mix they come, such as a semicolon
    // followed by a line with a slash. Without this the callers' checks for the end of a statement
    // would fail on them. Marks inside the statement stay.
    while (!out.empty() && out.back().kind == Tok::Punct && (out.back().v == ";" || out.back().v == "/")) {
        out.pop_back();
    }
    // An empty token placed at the end of the text, so cutting the source from its start gives an
    // empty string.
    out.push_back({Tok::End, "", s.size(), s.size()});
    return out;
}

using V = std::optional<std::string>;

// A cursor over the tokens of one statement. Its methods step forward as they match and there is
// no way back, so a choice between clauses has to be made with at() or peek() before anything is
// accepted. It keeps a view of the source, which must outlive it.
class Parser {
public:
    // The whole text is split here, so an unterminated quote throws before a handler has read its
    // first word.
    Parser(std::string_view src) : src_(src), t_(tokenize(src)) {}

    // Looking past the end gives the End token, so callers may look ahead without checking how
    // many tokens are left.
    const Tok& peek(size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
    bool at(const char* word, size_t ahead = 0) const
    {
        return peek(ahead).kind == Tok::Word && peek(ahead).v == word;
    }
    bool punct(const char* p) const { return peek().kind == Tok::Punct && peek().v == p; }
    bool end() const { return peek().kind == Tok::End; }
    bool accept(const char* word)
    {
        if (at(word)) {
            i_++;
            return true;
        }
        return false;
    }
    bool acceptPunct(const char* p)
    {
        if (punct(p)) {
            i_++;
            return true;
        }
        return false;
    }
    [[noreturn]] void fail() const
    {
        // Shows the word as the source has it, in its own case and with its quotes, cut to 64
        // bytes so that a long literal does not fill the message.
        const Tok& t = peek();
        throw DdlError{kErrUnexpectedWord,
                       t.kind == Tok::End ? "unexpected end of statement"
                                          : "unexpected word " + std::string(src_.substr(t.b, std::min<size_t>(t.e - t.b, 64)))};
    }
    void expect(const char* word)
    {
        if (!accept(word)) {
            fail();
        }
    }
    void expectPunct(const char* p)
    {
        if (!acceptPunct(p)) {
            fail();
        }
    }
    // A quoted name as written, an unquoted one upper case.
    std::string name()
    {
        // Keywords are accepted as names, which lets an unquoted column be called by a word the
        // grammar also uses. The caller must test for the keywords it cares about first. An empty
        // quoted name is refused.
        const Tok& t = peek();
        if ((t.kind != Tok::Name && t.kind != Tok::Word) || t.v.empty()) {
            fail();
        }
        i_++;
        return t.v;
    }
    // [owner.]name; owner empty when not given.
    void qname(std::string& owner, std::string& n)
    {
        // The first name is taken as the object's own and becomes the owner only when a dot
        // follows, so no look-ahead is needed.
        n = name();
        owner.clear();
        if (acceptPunct(".")) {
            owner = n;
            n = name();
        }
    }
    long long number()
    {
        bool neg = acceptPunct("-");
        const Tok& t = peek();
        if (t.kind != Tok::Num) {
            fail();
        }
        i_++;
        return (neg ? -1 : 1) * strtoll(t.v.c_str(), nullptr, 10);
    }
    std::string numberText()
    {
        // Keeps the digits as text, because some values do not fit a 64-bit integer: the default
        // MAXVALUE in createSequence is one.
        bool neg = acceptPunct("-");
        const Tok& t = peek();
        if (t.kind != Tok::Num) {
            fail();
        }
        i_++;
        return (neg ? "-" : "") + t.v;
    }
    std::string text()
    {
        const Tok& t = peek();
        if (t.kind != Tok::Str) {
            fail();
        }
        i_++;
        return t.v;
    }
    // Tokens written together with no space between, as their source text: a bare word such as
    // S:0A1B;G:2C3D that the tokenizer splits at its punctuation.
    std::string bare()
    {
        const Tok& first = peek();
        if (first.kind == Tok::End) {
            fail();
        }
        // Goes on while the next token starts exactly where the last one ended, so white space or
        // a comment ends the word. S:0A1B;G:2C3D is nine tokens and comes back as one text in its
        // written case, which name() would have changed to upper case.
        size_t end = first.e;
        i_++;
        // The local variable hides the method of the same name, hence this->.
        while (!this->end() && peek().b == end) {
            end = peek().e;
            i_++;
        }
        return std::string(src_.substr(first.b, end - first.b));
    }
    // Skips one token, or a bracketed group whole.
    void skip()
    {
        if (end()) {
            fail();
        }
        if (!punct("(")) {
            i_++;
            return;
        }
        // The cursor stands on the opening bracket, so depth goes to 1 in the first round and the
        // loop ends just after the matching close. Brackets inside quoted text are part of one
        // token and do not count. A group left open fails at the end of the text.
        int depth = 0;
        do {
            if (end()) {
                fail();
            }
            depth += punct("(") ? 1 : punct(")") ? -1 : 0;
            i_++;
        } while (depth > 0);
    }
    // The source text from here up to (not including) a top-level ",", ")" or one of the words.
    std::string rawUntil(std::initializer_list<const char*> words)
    {
        // Cuts the source from the first token taken to the end of the last, so inner spacing and
        // case stay and trailing space does not. From nvl(1, 2) NOT NULL with the stop word NOT it
        // returns nvl(1, 2). The result is empty when the first token already stops it.
        size_t from = peek().b, to = from;
        int depth = 0;
        while (!end()) {
            // Tested before the depth changes, so the bracket that closes the group around this
            // text is still at depth 0 and is left for the caller to expect.
            if (depth == 0 && (punct(",") || punct(")"))) {
                break;
            }
            bool stop = false;
            for (const char* w : words) {
                stop = stop || (depth == 0 && at(w));
            }
            if (stop) {
                break;
            }
            depth += punct("(") ? 1 : punct(")") ? -1 : 0;
            // Moves only with a token that was taken, which keeps the stopping word out of the
            // result.
            to = peek().e;
            i_++;
        }
        return std::string(src_.substr(from, to - from));
    }
    // The source from the current token to the end.
    std::string rest() const { return std::string(src_.substr(peek().b)); }
    // Steps over n tokens.
    void i(size_t n) { i_ = std::min(i_ + n, t_.size() - 1); }
    // Where the current token starts, and the source from such a place up to the current token.
    size_t pos() const { return peek().b; }
    std::string since(size_t from) const
    {
        // Ends where the last token taken ended, not where the current one begins. If nothing was
        // taken since the given place, that end lies before it and the result is empty, which
        // callers use for an optional clause that was absent.
        size_t to = i_ > 0 ? t_[i_ - 1].e : from;
        return to > from ? std::string(src_.substr(from, to - from)) : std::string();
    }

private:
    std::string_view src_;
    std::vector<Tok> t_;
    // Does not go past the End token: the methods that step forward check the kind of token first
    // or clamp the index.
    size_t i_ = 0;
};

// Names have to be pasted into a statement, since SQLite binds values but not identifiers.
// Doubling an inner quote keeps the name whole: a"b becomes "a""b".
std::string quoteId(const std::string& n)
{
    std::string q = "\"";
    for (char c : n) {
        q += c;
        if (c == '"') {
            q += '"';
        }
    }
    return q + "\"";
}

// Runs the statements of one DDL command on the context's connection and turns SQLite's failures
// into DdlError. Catalogue rows go through exec() and insert() as written here, with bound texts;
// definitions of real tables, indexes and views go through storage(), which rewrites them first.
// It opens no savepoint: inSavepoint does that around it.
class Runner {
public:
    explicit Runner(DdlContext& ctx) : c_(ctx) {}

    void exec(const std::string& sql, const std::vector<V>& binds = {})
    {
        sqlite3_stmt* st = prepare(sql, binds);
        int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            throw DdlError{kErrInvalidStmt, sqlite3_errmsg(c_.db)};
        }
    }
    bool exists(const std::string& sql, const std::vector<V>& binds)
    {
        // Works because scalar() returns a space for an empty text. A null first column counts as
        // no row, so queries passed here should select a constant such as 1.
        return !scalar(sql, binds).empty();
    }
    // The first column of the first row as text; empty without a row.
    std::string scalar(const std::string& sql, const std::vector<V>& binds)
    {
        sqlite3_stmt* st = prepare(sql, binds);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
            // The text belongs to the statement and must be copied before finalize frees it.
            const unsigned char* t = sqlite3_column_text(st, 0);
            out = t != nullptr ? reinterpret_cast<const char*>(t) : "";
            // Keeps a row holding an empty text apart from no row at all. Callers that use the
            // value itself, such as createIndex with a tablespace, have to treat a single space as
            // empty.
            if (out.empty()) {
                out = " ";
            }
        }
        sqlite3_finalize(st);
        return out;
    }
    // The first column of every row as text.
    std::vector<std::string> column(const std::string& sql, const std::vector<V>& binds)
    {
        sqlite3_stmt* st = prepare(sql, binds);
        std::vector<std::string> out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // A null gives an empty string here, without the space that scalar() puts in its
            // place.
            const unsigned char* t = sqlite3_column_text(st, 0);
            out.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
        }
        sqlite3_finalize(st);
        return out;
    }
    void insert(const char* table, const std::vector<V>& vals)
    {
        // Names no columns, so the values must be as many as the catalogue table has and in its
        // order, with V() for a null. Adding a column to such a table means changing the calls
        // that fill it.
        std::string sql = std::string("INSERT INTO zts_cat_") + table + " VALUES (";
        for (size_t i = 0; i < vals.size(); i++) {
            sql += i == 0 ? "?" : ", ?";
        }
        exec(sql + ")", vals);
    }
    // Runs a definition through the same rewriting as a client's statement.
    void storage(const std::string& sql)
    {
        Rewritten rw = rewriteSql(sql, c_.schemas);
        if (!rw.error.empty()) {
            throw DdlError{kErrInvalidStmt, rw.error};
        }
        char* msg = nullptr;
        if (sqlite3_exec(c_.db, rw.sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            // The message is copied before it is freed. SQLite allocates it only on some failures,
            // hence the other source.
            std::string m = msg != nullptr ? msg : sqlite3_errmsg(c_.db);
            sqlite3_free(msg);
            // SQLite compares names without their case, so "MixT" also takes MIXT: refused as the
            // system refuses a name in use.
            if (m.find("already exists") != std::string::npos) {
                throw DdlError{kErrObjectExists, "name is already used by an existing object"};
            }
            throw DdlError{kErrInvalidStmt, m};
        }
    }
    void objectRow(const std::string& owner, const std::string& name, const char* type)
    {
        // Ids go up from 1001: with no rows, the 1000 of coalesce plus 1. The number is one past
        // the highest there, so it must be read again for each object.
        std::string id = scalar("SELECT coalesce(max(OBJECT_ID), 1000) + 1 FROM zts_cat_objects", {});
        insert("objects", {owner, name, std::string(type), id, std::string("N")});
    }
    // Numbered past every name of the form taken: a dump brings such names in as they were.
    std::string generatedName()
    {
        // The number starts at the sixth character, after the five of SYS_C. The search covers all
        // owners, so generated names differ across schemas too. It reads the rows already
        // inserted, so a name has to be recorded before the next one is asked for.
        std::string n = scalar("SELECT coalesce(max(CAST(substr(CONSTRAINT_NAME, 6) AS INTEGER)), 0) + 1"
                               " FROM zts_cat_constraints WHERE CONSTRAINT_NAME GLOB 'SYS_C[0-9]*'",
                               {});
        // Pads to six digits: 1 gives SYS_C000001. A number of seven digits or more keeps its full
        // length.
        return "SYS_C" + std::string(6 - std::min<size_t>(6, n.size()), '0') + n;
    }
    const std::string& owner() const { return c_.owner; }
    // Users, roles, system rights and other users' schemas are a DBA's.
    void needDba() const
    {
        if (!c_.dba) {
            throw DdlError{kErrNoPrivilege, "insufficient privileges"};
        }
    }
    // The owner named by a statement, the session's own when none is.
    std::string schemaOf(const std::string& named) const
    {
        // The test is against the acting user, not the default owner, so a session whose default
        // schema belongs to someone else needs DBA rights even when the statement names no owner.
        std::string owner = named.empty() ? c_.owner : named;
        if (owner != c_.acting) {
            needDba();
        }
        return owner;
    }
    const std::string& acting() const { return c_.acting; }
    DdlContext& ctx() { return c_; }

private:
    // The statement with its texts bound (a missing value binds null).
    sqlite3_stmt* prepare(const std::string& sql, const std::vector<V>& binds)
    {
        // The caller must finalize what this returns. A statement that fails to prepare leaves
        // nothing to finalize, so throwing here loses nothing.
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(c_.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            throw DdlError{kErrInvalidStmt, sqlite3_errmsg(c_.db)};
        }
        // SQLite numbers parameters from 1. A parameter that is not bound reads as null, so a
        // missing value needs no call. SQLITE_TRANSIENT makes SQLite copy the text, so temporaries
        // may be passed.
        for (size_t i = 0; i < binds.size(); i++) {
            if (binds[i]) {
                sqlite3_bind_text(st, int(i + 1), binds[i]->c_str(), int(binds[i]->size()), SQLITE_TRANSIENT);
            }
        }
        return st;
    }

    // A reference, so a handler's change of the context's owner is seen at once by owner() and
    // schemaOf(). inSavepoint puts the old owner back.
    DdlContext& c_;
};

// Names of a key or an index must be columns of the table: SQLite would take an unknown quoted
// name for a text.
void checkColumns(Runner& r, const std::string& owner, const std::string& table, const std::vector<std::string>& cols)
{
    // Looks in the catalogue and not in SQLite's table, so the column rows must be inserted before
    // this is called. createTable and createIndex both do so, the latter also for the hidden
    // columns of expressions.
    for (const std::string& c : cols) {
        if (!r.exists("SELECT 1 FROM zts_cat_tab_cols WHERE OWNER = ? AND TABLE_NAME = ? AND COLUMN_NAME = ?",
                      {owner, table, c})) {
            throw DdlError{kErrColumnNotFound, "column " + c + " of " + owner + "." + table + " not found"};
        }
    }
}

std::string joinQuoted(const std::vector<std::string>& cols)
{
    std::string s;
    for (const std::string& c : cols) {
        s += (s.empty() ? "" : ", ") + quoteId(c);
    }
    return s;
}

// Needs at least one name: an empty pair of brackets fails in name().
std::vector<std::string> nameList(Parser& p)
{
    std::vector<std::string> out;
    p.expectPunct("(");
    do {
        out.push_back(p.name());
    } while (p.acceptPunct(","));
    p.expectPunct(")");
    return out;
}

// The values that hold when a constraint names no state: enforced, and checked against the rows
// there.
struct State {
    std::string status = "ENABLED";
    std::string validated = "VALIDATED";
};

// Reads the words in any order and number, the last of each pair winning, and stops at the first
// other word. The two settings are independent: ENABLE NOVALIDATE gives ENABLED with NOT
// VALIDATED. Callers run it before and after the index clause because the words may stand on
// either side.
void constraintState(Parser& p, State& st)
{
    for (;;) {
        if (p.accept("ENABLE")) {
            st.status = "ENABLED";
        } else if (p.accept("DISABLE")) {
            st.status = "DISABLED";
        } else if (p.accept("VALIDATE")) {
            st.validated = "VALIDATED";
        } else if (p.accept("NOVALIDATE")) {
            st.validated = "NOT VALIDATED";
        } else {
            return;
        }
    }
}

// A constraint's states and its index clause, stepped over (read again with the constraint).
void constraintStateAndIndex(Parser& p)
{
    // The values read are dropped; what counts is that the cursor moves, so that since() can cut
    // out the clause's text.
    State st;
    constraintState(p, st);
    if (p.accept("USING")) {
        p.expect("INDEX");
        if (p.accept("TABLESPACE")) {
            p.name();
        }
    }
    constraintState(p, st);
}

// A name of the form the server gives a constraint it names itself: one written back by a dump
// stays the server's name, as it was where the dump came from.
bool generatedForm(const std::string& name)
{
    // Needs at least one digit after the prefix and nothing else: SYS_C0012 is of the form, SYS_C
    // and SYS_CAT are not.
    return name.size() > 5 && name.compare(0, 5, "SYS_C") == 0 &&
           name.find_first_not_of("0123456789", 5) == std::string::npos;
}

// What SQLite needs to keep a constraint: a clause of the table's definition (a check or a
// foreign key) and a statement to run once the table exists (a key's unique index).
struct ConstraintStorage {
    // Empty for keys and for disabled constraints, which then exist in the catalogue alone or, for
    // an enabled key, as the index below.
    std::string clause;
    std::string index;
    std::string check;  // a check's condition, for the rows there when it is added
    std::vector<std::string> keyColumns;  // an enabled primary key's
    bool validate = false;  // the rows there must keep it
};

// A table constraint: after [CONSTRAINT name], PRIMARY KEY, UNIQUE, CHECK or FOREIGN KEY.
ConstraintStorage tableConstraint(Runner& r, Parser& p, const std::string& table, std::string name,
                                  std::string tableSpace)
{
    // Reads the constraint, records its catalogue rows and returns what SQLite still has to be
    // told. Nothing of the table's storage changes here: createTable puts the clause into a new
    // definition and alterTable adds it to one that exists. The table's columns must be in the
    // catalogue already, and the context's owner must be the table's.
    const std::string& owner = r.owner();
    // Worked out before the name is filled in, since a missing name is one of the two cases.
    bool generated = name.empty() || generatedForm(name);
    if (name.empty()) {
        name = r.generatedName();
    }
    std::string type;
    std::vector<std::string> cols;
    V cond, rOwner, rName, delRule, updRule;
    std::string references;  // the storage's REFERENCES clause of a foreign key
    if (p.accept("PRIMARY")) {
        p.expect("KEY");
        type = "P";
        cols = nameList(p);
    } else if (p.accept("UNIQUE")) {
        type = "U";
        cols = nameList(p);
    } else if (p.accept("CHECK")) {
        type = "C";
        p.expectPunct("(");
        // Kept as source text: the catalogue shows it, the storage clause repeats it, and
        // addStorageClause tests the rows there with it.
        cond = p.rawUntil({});
        p.expectPunct(")");
    } else if (p.accept("FOREIGN")) {
        p.expect("KEY");
        type = "R";
        cols = nameList(p);
        p.expect("REFERENCES");
        std::string ro, rt;
        p.qname(ro, rt);
        if (ro.empty()) {
            ro = owner;
        }
        std::vector<std::string> rcols = p.punct("(") ? nameList(p) : std::vector<std::string>{};
        // The referenced key: the primary or unique key of those columns (the primary key when none named).
        std::string key = r.scalar(
            "SELECT c.CONSTRAINT_NAME FROM zts_cat_constraints c WHERE c.OWNER = ? AND c.TABLE_NAME = ? AND"
            " c.CONSTRAINT_TYPE IN ('P', 'U') AND (? = '' OR (SELECT group_concat(COLUMN_NAME, ',') FROM (SELECT"
            " COLUMN_NAME FROM zts_cat_cons_columns k WHERE k.OWNER = c.OWNER AND k.CONSTRAINT_NAME ="
            " c.CONSTRAINT_NAME ORDER BY POSITION)) = ?) ORDER BY c.CONSTRAINT_TYPE",
            {ro, rt, std::string(rcols.empty() ? "" : "x"), [&] {
                 std::string s;
                 for (const std::string& c : rcols) {
                     s += (s.empty() ? "" : ",") + c;
                 }
                 return s;
             }()});
        // The referenced key has to be recorded first. A table that refers to itself works when
        // its key comes before the foreign key in the statement, because createTable handles the
        // constraints in order.
        if (key.empty()) {
            throw DdlError{kErrObjectNotFound, "no primary or unique key of " + ro + "." + rt + " to refer to"};
        }
        // The columns are filled in because the storage clause has to name them: keys are kept as
        // unique indexes, so SQLite knows no primary key that a bare REFERENCES could mean.
        if (rcols.empty()) {
            for (const std::string& c : r.column("SELECT COLUMN_NAME FROM zts_cat_cons_columns WHERE OWNER = ? AND"
                                                 " CONSTRAINT_NAME = ? ORDER BY POSITION",
                                                 {ro, key})) {
                rcols.push_back(c);
            }
        }
        rOwner = ro;
        rName = key;
        delRule = std::string("NO ACTION");
        updRule = std::string("NO ACTION");
        std::string rules;
        while (p.accept("ON")) {
            bool del = p.accept("DELETE");
            if (!del) {
                p.expect("UPDATE");
            }
            std::string rule = p.name();
            // SET NULL and NO ACTION are two words and are joined into one rule before the check
            // below, which refuses others such as SET DEFAULT.
            if (rule == "SET" || rule == "NO") {
                rule += " " + p.name();
            }
            if (rule != "NO ACTION" && rule != "RESTRICT" && rule != "CASCADE" && rule != "SET NULL") {
                throw DdlError{kErrUnexpectedWord, "unexpected word " + rule};
            }
            // The storage clause gets the rule as written, RESTRICT included, while the catalogue
            // gets its renamed form.
            rules += std::string(del ? " ON DELETE " : " ON UPDATE ") + rule;
            // A referenced key's update is refused either way: a dump writes the rule NO ACTION
            // as RESTRICT, and the dictionary knows it by its one name.
            (del ? delRule : updRule) = rule == "RESTRICT" ? std::string("NO ACTION") : rule;
        }
        // Storage tables are named without an owner, so the referenced owner goes into the
        // catalogue only.
        references = "REFERENCES " + quoteId(rt) + " (" + joinQuoted(rcols) + ")" + rules;
    } else {
        p.fail();
    }
    // A check has no column list, so nothing is looked up for it here.
    checkColumns(r, owner, table, cols);
    State st;
    constraintState(p, st);
    if (p.accept("USING")) {
        p.expect("INDEX");
        if (p.accept("TABLESPACE")) {
            // Replaces the table's tablespace that was passed in; it is used only for the index
            // row of a key.
            tableSpace = p.name();
        }
    }
    constraintState(p, st);
    // A name of the server's own form that this server has since given to another constraint (a
    // dump's foreign key meeting a key the import named first) is the server's to choose again:
    // the constraint is kept under a fresh name rather than lost.
    if (generated && r.exists("SELECT 1 FROM zts_cat_constraints WHERE OWNER = ? AND CONSTRAINT_NAME = ? AND"
                              " GENERATED = 'GENERATED NAME'",
                              {owner, name})) {
        name = r.generatedName();
    }
    // Reached with a user's name, or with a generated one that was free or has just been replaced,
    // so a clash here is a real one and is refused.
    if (r.exists("SELECT 1 FROM zts_cat_constraints WHERE OWNER = ? AND CONSTRAINT_NAME = ?", {owner, name})) {
        throw DdlError{kErrObjectExists, "constraint " + owner + "." + name + " already exists"};
    }
    ConstraintStorage keep;
    V indexName;
    if (type == "P" || type == "U") {
        // The key's index is listed under the constraint's own name, and the constraint row points
        // to it.
        indexName = name;
        r.insert("indexes", {owner, name, tableSpace, owner, table, std::string("NORMAL"), std::string("Y"),
                             std::string("N"), std::string("Y"), std::string("10"), std::string("2"),
                             std::string("255"), std::string("VISIBLE"), std::string("VALID"), std::string("N")});
        for (size_t i = 0; i < cols.size(); i++) {
            r.insert("ind_columns", {owner, name, owner, table, cols[i], std::to_string(i + 1), std::string("ASC")});
        }
        if (st.status == "ENABLED") {
            // Unique keys leave keyColumns empty, as their columns may hold nulls; createTable
            // adds NOT NULL for a primary key's columns only.
            if (type == "P") {
                keep.keyColumns = cols;
            }
            // Enforced: a duplicate row fails as the system's key would.
            keep.index = "CREATE UNIQUE INDEX " + quoteId("zts_key:" + owner + "." + name) + " ON " + quoteId(table) +
                         " (" + joinQuoted(cols) + ")";
        }
    } else if (st.status == "ENABLED") {
        // Checks and foreign keys. A disabled one gets neither clause nor index, so it is listed
        // in the catalogue and not enforced.
        keep.validate = st.validated == "VALIDATED";
        // Stays empty for a foreign key, which is how addStorageClause tells the two apart when it
        // validates.
        keep.check = type == "C" ? *cond : "";
        keep.clause = "CONSTRAINT " + quoteId(name) + " " +
                      (type == "C" ? "CHECK (" + *cond + ")" : "FOREIGN KEY (" + joinQuoted(cols) + ") " + references);
    }
    // The index's owner and name are null unless this is a key, and the referenced owner, name and
    // rules are null unless it is a foreign key.
    r.insert("constraints", {owner, name, type, table, cond, std::string(generated ? "GENERATED NAME" : "USER NAME"),
                             st.status, st.validated, indexName ? V(owner) : V(), indexName, std::string("1"),
                             std::string("N"), rOwner, rName, delRule, updRule});
    // Positions count from 1, and the lookup of a referenced key sorts by them. A check records no
    // columns, since none were read for it.
    for (size_t i = 0; i < cols.size(); i++) {
        r.insert("cons_columns", {owner, name, table, cols[i], std::to_string(i + 1)});
    }
    return keep;
}

// One declared type in two forms: the parts that the catalogue's column row lists, and the text
// that goes into SQLite's CREATE TABLE.
struct ColumnType {
    std::string name;      // as the dictionary shows it
    std::string sqlite;    // as the table's storage declares it
    // Kept as text because they are bound as text. An unset one is stored as null, which says that
    // the declaration gave no such number.
    V owner, length, precision, scale, charLength;
    // B for a length in bytes, C for one in characters, empty for types without such a length;
    // callers store the empty one as null.
    std::string charUsed;
};

ColumnType columnType(Parser& p)
{
    ColumnType t;
    // A quoted name followed by a dot is a type with an owner. Built-in types are read below as
    // unquoted words.
    if (p.peek().kind == Tok::Name && p.peek(1).kind == Tok::Punct && p.peek(1).v == ".") {
        std::string o, n;
        p.qname(o, n);
        t.owner = o;
        t.name = n;
        // The prefix keeps a user's type apart from a built-in one of the same name: a type ADDR
        // is declared as UDT_ADDR.
        t.sqlite = n == "ST_GEOMETRY" ? "ST_GEOMETRY" : "UDT_" + n;
        t.length = std::string("8000");
        if (p.punct("(")) {
            p.skip();  // a geometry's subtype and reference system
        }
        return t;
    }
    // Words that start a column's options. A type's name may be several words long, so it is read
    // up to one of these; an option that can directly follow a type and is missing here would be
    // read as part of the type's name.
    static const char* const stops[] = {"DEFAULT", "GENERATED", "AS", "CONSTRAINT", "NOT", "NULL", "ENABLE", "DISABLE", "COMPRESSION",
                                        "ENCODING", "ENCRYPT", "PRIMARY", "UNIQUE", "CHECK", "REFERENCES",
                                        "INVISIBLE", "VISIBLE", "VALIDATE", "NOVALIDATE"};
    std::vector<std::string> args;
    auto isStop = [&] {
        for (const char* s : stops) {
            if (p.at(s)) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> inner;  // numbers of a bracket inside the name (TIMESTAMP(6) WITH ...)
    while (p.peek().kind == Tok::Word && !isStop()) {
        if (!t.name.empty()) {
            t.name += ' ';
        }
        t.name += p.name();
        if (p.acceptPunct("(")) {
            // The first bracket's numbers go to args and a second bracket's to inner, while the
            // words around them join into one name. INTERVAL DAY(3) TO SECOND(2) gives the name
            // INTERVAL DAY TO SECOND, args {3} and inner {2}.
            std::vector<std::string> nums;
            do {
                // Numbers stay text with their sign, so a negative scale as in NUMBER(5, -2) is
                // kept.
                nums.push_back(p.numberText());
                if (p.accept("CHAR")) {
                    t.charUsed.assign(1, 'C');
                } else if (p.accept("BYTE")) {
                    t.charUsed.assign(1, 'B');
                }
            } while (p.acceptPunct(","));
            p.expectPunct(")");
            (args.empty() ? args : inner) = nums;
            if (args != nums) {
                inner = nums;
            }
        }
    }
    if (t.name.empty()) {
        p.fail();
    }
    const std::string& n = t.name;
    bool interval = n.rfind("INTERVAL", 0) == 0;
    // For DAY(3) TO SECOND(2) the catalogue gets precision 3 and scale 2, and storage declares
    // INTERVAL DAY(3, 2). With no numbers storage gets the defaults 2 and 6, while the catalogue's
    // two fields stay null.
    if (interval) {
        // INTERVAL DAY(p) TO SECOND(s): the leading and the fractional precision.
        t.precision = args.empty() ? V() : V(args[0]);
        t.scale = inner.empty() || inner == args ? V() : V(inner[0]);
        // SQLite reads no word after a type's numbers: the precisions go into one pair of them.
        std::string lead = args.empty() ? "2" : args[0];
        t.sqlite = n.find("YEAR") != std::string::npos ? "INTERVAL YEAR(" + lead + ")"
                                                       : "INTERVAL DAY(" + lead + ", " + (t.scale ? *t.scale : "6") + ")";
        return t;
    }
    // A prefix test, so the forms with a time zone come here too. TIMESTAMP(3) WITH TIME ZONE has
    // precision 3 and is declared in storage as TIMESTAMP WITH TIME ZONE(3).
    if (n.rfind("TIMESTAMP", 0) == 0) {
        // The fractional seconds' precision, 6 when not declared.
        t.precision = args.empty() ? V("6") : V(args[0]);
        // Storage keeps the digits last, where SQLite reads a type's numbers, for the column's
        // description and the triggers that round what is stored.
        t.sqlite = args.empty() ? n : n + "(" + args[0] + ")";
        return t;
    }
    if (n == "NUMBER" || n == "DECIMAL" || n == "NUMERIC") {
        t.length = std::string("22");
        // A plain NUMBER leaves both fields null, while NUMBER(10) has precision 10 and scale 0.
        if (!args.empty()) {
            t.precision = args[0];
            t.scale = args.size() > 1 ? args[1] : std::string("0");
        }
    } else if (n == "VARCHAR" || n == "VARCHAR2" || n == "CHAR" || n == "NCHAR" || n == "NVARCHAR" ||
               n == "NVARCHAR2") {
        // charLength is the declared number and length the bytes it may take, counted as four for
        // a character: VARCHAR(10 CHAR) gives 10 and 40, VARCHAR(10) gives 10 and 10. A missing
        // length means 1.
        std::string len = args.empty() ? "1" : args[0];
        t.charLength = len;
        if (t.charUsed.empty()) {
            t.charUsed = "B";
        }
        t.length = t.charUsed == "C" ? std::to_string(strtoll(len.c_str(), nullptr, 10) * 4) : len;
    } else if (n == "DOUBLE" || n == "FLOAT") {
        t.precision = args.empty() ? V() : V(args[0]);
        t.scale = args.size() > 1 ? V(args[1]) : V();
    } else if (!args.empty()) {
        // For the integer types the number is a precision; for the others that come here, such as
        // RAW(16), it is a length.
        bool integer = n == "INTEGER" || n == "BIGINT" || n == "SMALLINT" || n == "TINYINT" ||
                       n.rfind("BINARY_", 0) == 0;
        (integer ? t.precision : t.length) = args[0];
        if (args.size() > 1) {
            t.scale = args[1];
        }
    }
    // Storage keeps the numbers as declared, so NUMBER(10, 2) stays that and NUMBER(10) does not
    // show the scale of 0 that the catalogue gets. DOUBLE is declared without its numbers.
    t.sqlite = n;
    if (!args.empty() && n != "DOUBLE") {
        t.sqlite += "(" + args[0] + (t.charUsed == "C" ? " CHAR" : "") + (args.size() > 1 ? ", " + args[1] : "") + ")";
    }
    return t;
}

// Table options after the column list: the tablespace and block numbers, partitions; the rest
// (storage, LOB and organization clauses) is accepted as it stands.
struct TableOptions {
    // The values used when the statement names none. Numbers are text because they go straight
    // into catalogue rows.
    std::string tablespace = "USERS";
    std::string iniTrans = "2", maxTrans = "255", pctFree = "10";
    std::string partType, subpartType;
    std::vector<std::string> partKeys, subpartKeys;
    struct Part {
        // The bound is the source text between the brackets; an empty one is stored as null.
        std::string name, bound, tablespace;
    };
    // Their order gives the partitions' positions.
    std::vector<Part> parts;
    // PARTITIONS n without a list: the server names the n partitions itself.
    long long systemParts = 0;
    bool logging = true;
    // LOB columns' storage as declared; others keep the table's tablespace, in row.
    struct LobStore {
        // An empty tablespace means the table's, which createTable fills in when it writes the
        // row.
        std::string tablespace, inRow = "Y";
    };
    // By column name. createTable looks up each LOB column here and uses a default LobStore for
    // one not found.
    std::map<std::string, LobStore> lobs;
};

// Reads a bracketed list of partitions for a table, and for a local index too, which passes
// options of its own.
void partitionList(Parser& p, TableOptions& o)
{
    p.expectPunct("(");
    do {
        TableOptions::Part part;
        p.expect("PARTITION");
        part.name = p.name();
        // Starts with the tablespace known at this point, so a TABLESPACE clause counts for the
        // partitions when it comes before the list. A partition's own clause replaces it.
        part.tablespace = o.tablespace;
        if (p.accept("VALUES")) {
            // Range partitions are written VALUES LESS THAN (...), list partitions VALUES (...).
            if (p.accept("LESS")) {
                p.expect("THAN");
            }
            p.expectPunct("(");
            // rawUntil stops at a top-level comma, so a bound of several values is put together
            // again: (1,2) is recorded as 1, 2.
            part.bound = p.rawUntil({});
            while (p.acceptPunct(",")) {
                part.bound += ", " + p.rawUntil({});
            }
            p.expectPunct(")");
        }
        // skip() takes a bracketed group whole, so commas inside a list of subpartitions do not
        // end this partition. A missing close bracket fails there at the end of the text.
        while (!p.punct(",") && !p.punct(")")) {
            if (p.accept("TABLESPACE")) {
                part.tablespace = p.name();
            } else {
                p.skip();
            }
        }
        o.parts.push_back(part);
    } while (p.acceptPunct(","));
    p.expectPunct(")");
}

// Limits PARTITIONS n, since createTable inserts a row for each and a short statement could
// otherwise ask for billions.
constexpr long long kMaxSystemParts = 1024;

void tableOptions(Parser& p, TableOptions& o)
{
    // Reads to the end of the statement. Words it does not know are stepped over one at a time, so
    // the options may come in any order and an unknown one raises no error.
    while (!p.end()) {
        if (p.accept("TABLESPACE")) {
            o.tablespace = p.name();
        } else if (p.accept("INITRANS")) {
            o.iniTrans = std::to_string(p.number());
        } else if (p.accept("MAXTRANS")) {
            o.maxTrans = std::to_string(p.number());
        } else if (p.accept("PCTFREE")) {
            o.pctFree = std::to_string(p.number());
        } else if (p.accept("NOLOGGING")) {
            o.logging = false;
        } else if (p.accept("LOB")) {
            // LOB (column, ...) STORE AS ([TABLESPACE name] ENABLE|DISABLE STORAGE IN ROW ...)
            std::vector<std::string> cols = nameList(p);
            p.expect("STORE");
            p.expect("AS");
            // One set of options for the columns in the list. Inside the brackets, options other
            // than these two are stepped over.
            TableOptions::LobStore store;
            p.expectPunct("(");
            while (!p.end() && !p.punct(")")) {
                if (p.accept("TABLESPACE")) {
                    store.tablespace = p.name();
                } else if (p.at("ENABLE") || p.at("DISABLE")) {
                    // The comma expression steps over DISABLE and then gives N.
                    store.inRow = p.accept("ENABLE") ? "Y" : (p.expect("DISABLE"), "N");
                    p.expect("STORAGE");
                    p.expect("IN");
                    p.expect("ROW");
                } else {
                    p.skip();
                }
            }
            p.expectPunct(")");
            // A later LOB clause for the same column replaces the earlier one.
            for (const std::string& c : cols) {
                o.lobs[c] = store;
            }
        } else if (p.at("PARTITION") && p.at("BY", 1)) {
            // Both words were looked at before either is taken, so a PARTITION without BY falls to
            // the skip at the end of the chain.
            p.expect("PARTITION");
            p.expect("BY");
            o.partType = p.name();
            o.partKeys = nameList(p);
            // The bracket after INTERVAL is stepped over whole; the step is not recorded.
            if (p.accept("INTERVAL")) {
                p.skip();
            }
            if (p.accept("SUBPARTITION")) {
                p.expect("BY");
                o.subpartType = p.name();
                o.subpartKeys = nameList(p);
                if (p.accept("SUBPARTITION")) {
                    p.expect("TEMPLATE");
                    p.skip();
                }
            }
            if (p.punct("(")) {
                partitionList(p, o);
            } else if (p.accept("PARTITIONS")) {
                o.systemParts = p.number();
                if (o.systemParts < 1 || o.systemParts > kMaxSystemParts) {
                    p.fail();
                }
            }
        } else {
            p.skip();
        }
    }
}

// Works in a fixed order: reads the columns and writes their rows, reads the options, writes the
// rows of the table, LOBs, NOT NULL constraints and partitions, then the other constraints, and
// creates the storage last. A failure near the end leaves rows behind, which the caller's
// savepoint removes.
void createTable(Runner& r, Parser& p)
{
    std::string schema, table;
    p.qname(schema, table);
    const std::string owner = r.schemaOf(schema);
    // tableConstraint takes the owner from the context, so a table created in another schema needs
    // it set before the constraints are read. inSavepoint restores it.
    r.ctx().owner = owner;
    p.expectPunct("(");
    std::vector<std::pair<std::string, std::string>> storageCols;  // each column's name and storage
    // Column ids count from 0. The hidden columns of expression indexes get ids from 20000 up,
    // which keeps the two ranges apart.
    int id = 0;
    // The same cursor as p, by another name: stepping one steps both.
    Parser& q = p;
    TableOptions o;
    struct NotNull {
        std::string column, name;
        State st;
    };
    std::vector<NotNull> notNulls;
    // Each table constraint's own text, parsed once the table and its columns exist.
    std::vector<std::string> consTexts;
    std::vector<std::string> lobColumns;  // each has a LOB segment
    do {
        // Unquoted words only, so a column with the quoted name "CHECK" is still read as a column.
        if (q.at("CONSTRAINT") || q.at("PRIMARY") || q.at("UNIQUE") || q.at("CHECK") || q.at("FOREIGN")) {
            consTexts.push_back(q.rawUntil({}));
            // In a do loop, continue goes to the condition, so the comma after the constraint is
            // still taken there.
            continue;
        }
        std::string col = q.name();
        ColumnType t = columnType(q);
        V dflt;
        bool nullable = true;
        std::string compression, level, encoding, encrypt;
        std::string storageCol = quoteId(col) + " " + t.sqlite;
        // Marks where the type ends in storageCol, since INVISIBLE has to go there even when other
        // options have been added behind it.
        size_t typeEnd = storageCol.size();
        for (;;) {
            if (q.accept("DEFAULT")) {
                // A stop word counts only outside brackets, so DEFAULT (a) NOT NULL leaves (a) as
                // the expression. The text goes into the catalogue and into storage unchanged.
                dflt = q.rawUntil({"CONSTRAINT", "NOT", "NULL", "ENABLE", "DISABLE", "COMPRESSION", "ENCODING",
                                   "ENCRYPT", "PRIMARY", "UNIQUE", "CHECK", "REFERENCES"});
                storageCol += " DEFAULT " + *dflt;
            } else if (q.at("CONSTRAINT") || q.at("NOT") || q.at("NULL") || q.at("PRIMARY") || q.at("UNIQUE") ||
                       q.at("CHECK") || q.at("REFERENCES")) {
                std::string cname;
                if (q.accept("CONSTRAINT")) {
                    cname = q.name();
                }
                // A column's own key, check or reference: a table constraint of this column.
                std::string named = cname.empty() ? "" : "CONSTRAINT " + quoteId(cname) + " ";
                if (q.at("PRIMARY") || q.at("UNIQUE")) {
                    bool pk = q.accept("PRIMARY");
                    q.expect(pk ? "KEY" : "UNIQUE");
                    // What follows the key words, states and index clause, is cut out as text and
                    // put behind a rebuilt key. ID NUMBER CONSTRAINT PK PRIMARY KEY USING INDEX
                    // becomes CONSTRAINT "PK" PRIMARY KEY ("ID") USING INDEX, which
                    // tableConstraint then reads like any other.
                    size_t from = q.pos();
                    constraintStateAndIndex(q);
                    consTexts.push_back(named + (pk ? "PRIMARY KEY (" : "UNIQUE (") + quoteId(col) + ") " +
                                        q.since(from));
                    continue;
                }
                if (q.at("CHECK") || q.at("REFERENCES")) {
                    bool check = q.at("CHECK");
                    // Taken before the word itself is stepped over, so the text cut below starts
                    // with CHECK or REFERENCES.
                    size_t from = q.pos();
                    q.i(1);
                    if (check) {
                        q.skip();
                    } else {
                        std::string ro, rt;
                        q.qname(ro, rt);
                        if (q.punct("(")) {
                            q.skip();
                        }
                        // The steps here only find the end of the clause; tableConstraint reads
                        // the rules from the text later.
                        while (q.at("ON") && (q.at("DELETE", 1) || q.at("UPDATE", 1))) {
                            q.i(2);
                            // Takes the first of two words, and the step below takes the second.
                            // For a rule of one word such as CASCADE, only the step below moves.
                            if (q.accept("SET") || q.accept("NO")) {
                                // SET NULL, NO ACTION: two words
                            }
                            q.i(1);
                        }
                    }
                    constraintStateAndIndex(q);
                    // A check already has its condition and needs no column. A reference gets its
                    // column in front: on DEPT, REFERENCES D (ID) becomes FOREIGN KEY ("DEPT")
                    // REFERENCES D (ID).
                    consTexts.push_back(named + (check ? "" : "FOREIGN KEY (" + quoteId(col) + ") ") + q.since(from));
                    continue;
                }
                if (q.accept("NULL")) {
                    continue;
                }
                q.expect("NOT");
                q.expect("NULL");
                // An empty name is filled in when the constraint's row is written, after the
                // options have been read.
                NotNull nn{col, cname, {}};
                constraintState(q, nn.st);
                nullable = false;
                // A disabled NOT NULL is recorded but not enforced, so the storage column goes
                // without it.
                if (nn.st.status == "ENABLED") {
                    storageCol += " NOT NULL";
                }
                notNulls.push_back(nn);
            } else if (q.accept("COMPRESSION")) {
                compression = q.name();
                if (q.peek().kind == Tok::Word && !q.at("ENCODING") && !q.at("ENCRYPT")) {
                    level = q.name();
                }
            } else if (q.accept("ENCODING")) {
                encoding = q.name();
            } else if (q.accept("ENCRYPT")) {
                q.expect("USING");
                encrypt = q.text();
            } else if (q.accept("VISIBLE")) {
            } else if (q.accept("INVISIBLE")) {
                // A word of the declared type, which the column's description reads.
                storageCol.insert(typeEnd, " INVISIBLE");
                // The inserted text is ten characters, the space included. A second INVISIBLE
                // would go behind the first.
                typeEnd += 10;
            } else if (q.at("GENERATED") || q.at("AS")) {
                // A virtual column: its value computed from the others'.
                if (q.accept("GENERATED")) {
                    q.expect("ALWAYS");
                }
                q.expect("AS");
                size_t from = q.pos();
                // Takes the bracketed expression whole, so since() returns it with the brackets
                // that SQLite's GENERATED ALWAYS AS needs.
                q.skip();
                std::string expr = q.since(from);
                bool stored = q.accept("STORED");
                // With neither word the column is virtual.
                if (!stored) {
                    q.accept("VIRTUAL");
                }
                storageCol += " GENERATED ALWAYS AS " + expr + (stored ? " STORED" : " VIRTUAL");
            } else {
                // Whatever is not an option ends the column. If it is neither a comma nor the
                // closing bracket, the expectPunct after the loop refuses it.
                break;
            }
        }
        // Written while the columns are read, because checkColumns looks here when the constraints
        // are handled further down.
        r.insert("tab_cols", {owner, table, col, std::to_string(id++), t.owner, t.name, t.length, t.precision, t.scale,
                              dflt, std::string(nullable ? "Y" : "N"), t.charUsed.empty() ? V() : V(t.charUsed),
                              compression.empty() ? V() : V(compression), level.empty() ? V() : V(level),
                              encoding.empty() ? V() : V(encoding),
                              t.charLength ? t.charLength : V(std::string("0")), std::string("Y")});
        if (!encrypt.empty()) {
            r.insert("encrypted_columns", {owner, table, col, encrypt});
        }
        storageCols.emplace_back(col, storageCol);
        if (t.name == "CLOB" || t.name == "NCLOB" || t.name == "BLOB") {
            // Only noted here: where the LOB is stored depends on the options, which come after
            // the column list.
            lobColumns.push_back(col);
        }
    } while (q.acceptPunct(","));
    q.expectPunct(")");
    tableOptions(q, o);
    // alterTable, createIndex and ddlRecordAddedColumn look a table up by this row; the last one
    // ignores a table that has none.
    r.insert("tables", {owner, table, o.tablespace, o.iniTrans, o.maxTrans, o.pctFree, std::string("0"),
                        std::string(o.partType.empty() ? "N" : "Y"), std::string("HEAP"), std::string("N"),
                        std::string(o.logging ? "Y" : "N"), std::string("NONE"), V(), V(), std::string("N"), V(),
                        std::string("N"), std::string("N"), std::string("DISABLE"), std::string("DISABLE"),
                        std::string("DISABLE"), std::string("DISABLE"), std::string("1"), std::string("N"),
                        std::string("N")});
    r.objectRow(owner, table, "TABLE");
    for (const std::string& col : lobColumns) {
        auto declared = o.lobs.find(col);
        TableOptions::LobStore store = declared != o.lobs.end() ? declared->second : TableOptions::LobStore{};
        r.insert("lobs", {owner, table, col, store.tablespace.empty() ? o.tablespace : store.tablespace, store.inRow});
    }
    for (const NotNull& nn : notNulls) {
        // generatedName() counts from the rows there, so each row must go in before the next name
        // is made.
        std::string cname = nn.name.empty() ? r.generatedName() : nn.name;
        // Listed as a check constraint with the condition "COL" IS NOT NULL. Storage enforces it
        // by the column's own NOT NULL, so no clause is made for it.
        r.insert("constraints", {owner, cname, std::string("C"), table, quoteId(nn.column) + " IS NOT NULL",
                                 std::string(nn.name.empty() ? "GENERATED NAME" : "USER NAME"), nn.st.status,
                                 nn.st.validated, V(), V(), std::string("4"), std::string("N"), V(), V(), V(), V()});
        r.insert("cons_columns", {owner, cname, table, nn.column, std::string("1")});
    }
    if (!o.partType.empty()) {
        if (o.systemParts > 0) {
            // Numbered past every name of this form, so a replayed list naming them cannot clash.
            long long next = std::stoll(
                r.scalar("SELECT coalesce(max(CAST(substr(PARTITION_NAME, 6) AS INTEGER)), 0) + 1 FROM "
                         "zts_cat_tab_partitions WHERE PARTITION_NAME GLOB 'SYS_P[0-9]*'",
                         {}));
            // The number is read once and counted up here: if SYS_P41 is the highest taken,
            // PARTITIONS 3 makes SYS_P42, SYS_P43 and SYS_P44. They carry no bound.
            for (long long i = 0; i < o.systemParts; i++) {
                o.parts.push_back({"SYS_P" + std::to_string(next + i), "", o.tablespace});
            }
        }
        r.insert("part_tables", {owner, table, o.partType, o.subpartType.empty() ? std::string("NONE") : o.subpartType,
                                 V()});
        for (size_t i = 0; i < o.partKeys.size(); i++) {
            r.insert("part_key_columns", {owner, table, std::string("TABLE"), o.partKeys[i], std::to_string(i + 1)});
        }
        for (size_t i = 0; i < o.subpartKeys.size(); i++) {
            r.insert("subpart_key_columns",
                     {owner, table, std::string("TABLE"), o.subpartKeys[i], std::to_string(i + 1)});
        }
        for (size_t i = 0; i < o.parts.size(); i++) {
            // Positions count from 1 in the order of the list. A partition without a bound gets a
            // null.
            const TableOptions::Part& pt = o.parts[i];
            r.insert("tab_partitions", {owner, table, pt.name, std::to_string(i + 1),
                                        pt.bound.empty() ? V() : V(pt.bound), pt.tablespace, o.pctFree, o.maxTrans,
                                        o.iniTrans, std::string("N"), std::string("N")});
        }
    }
    // The constraints are recorded first: the checks and references are clauses of the storage.
    std::vector<std::string> indexes;
    std::string clauses;
    for (const std::string& text : consTexts) {
        // The text is parsed again on its own, so tableConstraint sees the same grammar here as
        // after ALTER TABLE ADD. The Parser points into consTexts, which does not change during
        // the loop.
        Parser cp(text);
        std::string cname;
        if (cp.accept("CONSTRAINT")) {
            cname = cp.name();
        }
        ConstraintStorage keep = tableConstraint(r, cp, table, cname, o.tablespace);
        // Anything left after a constraint is refused, since ignoring it could drop a rule the
        // statement asked for.
        if (!cp.end()) {
            cp.fail();
        }
        if (!keep.clause.empty()) {
            clauses += ", " + keep.clause;
        }
        // A primary key's columns are never null, as the system's.
        for (auto& [col, storage] : storageCols) {
            // A column that already declares NOT NULL gets the words twice, which SQLite accepts.
            if (std::find(keep.keyColumns.begin(), keep.keyColumns.end(), col) != keep.keyColumns.end()) {
                storage += " NOT NULL";
            }
        }
        if (!keep.index.empty()) {
            indexes.push_back(keep.index);
        }
    }
    std::string columns;
    for (const auto& [col, storage] : storageCols) {
        columns += (columns.empty() ? "" : ", ") + storage;
    }
    // SQLite wants the columns before the table's constraints, so the two are gathered apart and
    // joined here.
    r.storage("CREATE TABLE " + quoteId(table) + " (" + columns + clauses + ")");
    // An index can be created only once its table exists.
    for (const std::string& index : indexes) {
        r.storage(index);
    }
}

void createIndex(Runner& r, Parser& p, bool unique)
{
    std::string schema, index, tschema, table;
    p.qname(schema, index);
    const std::string owner = r.schemaOf(schema);
    p.expect("ON");
    p.qname(tschema, table);
    // Without an owner of its own the table is looked for in the index's schema, which may differ
    // from the session's.
    const std::string towner = tschema.empty() ? owner : tschema;
    p.expectPunct("(");
    std::vector<std::pair<std::string, bool>> cols;  // column (or hidden column) and descending
    bool plain = true;
    do {
        std::string item;
        // A column is a name directly followed by a comma, a closing bracket, a sort direction or
        // the end. UPPER(NAME) has a bracket after its first word and is read as an expression.
        bool column = (p.peek().kind == Tok::Name || p.peek().kind == Tok::Word) &&
                      (p.peek(1).kind == Tok::End || p.peek(1).v == "," || p.peek(1).v == ")" ||
                       p.peek(1).v == "DESC" || p.peek(1).v == "ASC");
        if (column) {
            item = p.name();
        } else {
            std::string expr = p.rawUntil({"ASC", "DESC"});
            if (expr.empty()) {
                p.fail();
            }
            // A function column: a hidden column of the table whose default is the expression.
            item = "SYS_NC" + r.scalar("SELECT printf('%05d', count(*) + 1) FROM zts_cat_tab_cols WHERE OWNER = ? AND"
                                       " TABLE_NAME = ?",
                                       {towner, table}) +
                   "$";
            // The number comes from the columns counted before this row goes in. In a table of
            // three columns the first expression becomes SYS_NC00004$ with id 20003, and the next
            // one, counting four, SYS_NC00005$ with id 20004.
            r.insert("tab_cols", {towner, table, item,
                                  r.scalar("SELECT 20000 + count(*) FROM zts_cat_tab_cols WHERE OWNER = ? AND"
                                           " TABLE_NAME = ?",
                                           {towner, table}),
                                  V(), std::string("VARCHAR"), std::string("4000"), V(), V(), expr, std::string("Y"),
                                  V(), V(), V(), V(), std::string("0"), std::string("N")});
            // One expression is enough to keep the index out of SQLite: the hidden column does not
            // exist in the stored table, so the index is listed in the catalogue alone.
            plain = false;
        }
        bool desc = p.accept("DESC");
        if (!desc) {
            p.accept("ASC");
        }
        cols.emplace_back(item, desc);
    } while (p.acceptPunct(","));
    p.expectPunct(")");
    // The table's tablespace is the default, which a TABLESPACE clause below replaces.
    std::string space = r.scalar("SELECT TABLESPACE_NAME FROM zts_cat_tables WHERE OWNER = ? AND TABLE_NAME = ?",
                                 {towner, table});
    std::string iniTrans = "2", maxTrans = "255", pctFree = "10";
    bool local = false;
    TableOptions parts;
    bool invisible = false, unusable = false;
    while (!p.end()) {
        if (p.accept("TABLESPACE")) {
            space = p.name();
        } else if (p.accept("INITRANS")) {
            iniTrans = std::to_string(p.number());
        } else if (p.accept("MAXTRANS")) {
            maxTrans = std::to_string(p.number());
        } else if (p.accept("PCTFREE")) {
            pctFree = std::to_string(p.number());
        } else if (p.accept("INVISIBLE")) {
            invisible = true;
        } else if (p.accept("UNUSABLE")) {
            unusable = true;
        } else if (p.accept("LOCAL")) {
            local = true;
            if (p.punct("(")) {
                // The index's partitions start from the index's tablespace as read so far, not
                // from the USERS default of TableOptions.
                parts.tablespace = space;
                partitionList(p, parts);
            }
        } else {
            p.skip();
        }
    }
    // An unknown table gives an empty text, and a row with an empty value gives the space that
    // scalar() puts there.
    if (space.empty() || space == " ") {
        space = "USERS";
    }
    r.insert("indexes", {owner, index, space, towner, table,
                         std::string(plain ? "NORMAL" : "FUNCTION-BASED NORMAL"), std::string(unique ? "Y" : "N"),
                         std::string(local ? "Y" : "N"), std::string("N"), pctFree, iniTrans, maxTrans,
                         std::string(invisible ? "INVISIBLE" : "VISIBLE"),
                         std::string(unusable ? "UNUSABLE" : "VALID"), std::string("N")});
    std::vector<std::string> names;
    for (size_t i = 0; i < cols.size(); i++) {
        r.insert("ind_columns", {owner, index, towner, table, cols[i].first, std::to_string(i + 1),
                                 std::string(cols[i].second ? "DESC" : "ASC")});
        names.push_back(cols[i].first);
    }
    if (local) {
        r.insert("part_indexes", {owner, index, table, space, std::string("LOCAL")});
        for (size_t i = 0; i < parts.parts.size(); i++) {
            // Listed as given in the LOCAL clause. With LOCAL and no list the index is marked
            // partitioned but gets no partition rows.
            r.insert("ind_partitions", {owner, index, parts.parts[i].name, std::to_string(i + 1),
                                        parts.parts[i].tablespace, pctFree, iniTrans, maxTrans,
                                        std::string("USABLE"), std::string("N")});
        }
    }
    std::vector<std::string> plainCols;
    for (const auto& [col, desc] : cols) {
        plainCols.push_back(col);
    }
    // Comes after the rows are written, so that hidden columns are found too. An unknown column
    // throws, and the savepoint takes the rows away again.
    checkColumns(r, towner, table, plainCols);
    if (plain) {
        std::string cl;
        for (const auto& [c, desc] : cols) {
            cl += (cl.empty() ? "" : ", ") + quoteId(c) + (desc ? " DESC" : "");
        }
        // The direction is repeated in storage. The index, like the tables, is named without its
        // owner.
        r.storage(std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + quoteId(index) + " ON " +
                  quoteId(table) + " (" + cl + ")");
    }
}

void createUser(Runner& r, Parser& p)
{
    r.needDba();
    std::string user = p.name();
    // Without IDENTIFIED BY (a dump's user whose verifier the dictionary did not give) the user is
    // recorded but has no password to log in with.
    bool identified = p.accept("IDENTIFIED");
    if (identified) {
        p.expect("BY");
    }
    std::string verifier;
    if (identified && p.accept("VALUES")) {
        // Quoted, or bare as a dictionary's verifier is written back.
        verifier = p.peek().kind == Tok::Str ? p.text() : p.bare();
    } else if (identified) {
        // A password keeps its case, quoted or not: logins compare it byte for byte.
        Tok::Kind kind = p.peek().kind;
        // An unquoted password is read with bare(), since name() would return it in upper case and
        // a word with punctuation would be split.
        std::string password = kind == Tok::Str ? p.text() : kind == Tok::Name ? p.name() : p.bare();
        std::string salt = randomHex(20);
        // Without a salt the user is refused rather than given a digest of the password alone.
        if (salt.empty()) {
            throw DdlError{kErrInvalidStmt, "cannot make a salt"};
        }
        // The salt is written behind the digest because a login needs it to compute the digest
        // again.
        verifier = "S:" + saltedDigest(Scheme::Sha256, password, salt) + salt;
    }
    User u;
    // Checked before any row is written. createdUser also fills u, which is added to the users'
    // list at the end.
    if (identified && !createdUser(user, verifier, u)) {
        throw DdlError{kErrInvalidStmt, "invalid password verifier"};
    }
    std::string space = "USERS", temp = "TEMP", profile = "DEFAULT", status = "OPEN";
    std::vector<std::pair<std::string, std::string>> quotas;
    while (!p.end()) {
        if (p.accept("DEFAULT")) {
            p.expect("TABLESPACE");
            space = p.name();
        } else if (p.accept("TEMPORARY")) {
            p.expect("TABLESPACE");
            temp = p.name();
        } else if (p.accept("PROFILE")) {
            profile = p.name();
        } else if (p.accept("ACCOUNT")) {
            // OPEN needs the word UNLOCK; anything other than the two words is refused.
            status = p.accept("LOCK") ? "LOCKED" : (p.expect("UNLOCK"), "OPEN");
        } else if (p.accept("QUOTA")) {
            // -1 stands for UNLIMITED, here and for the FLOOR value.
            std::string max = p.accept("UNLIMITED") ? "-1" : p.numberText();
            std::string min = "0";
            if (p.accept("FLOOR")) {
                min = p.accept("UNLIMITED") ? "-1" : p.numberText();
            }
            p.expect("ON");
            std::string ts = p.name();
            // Written before the user is known to be new. If the name turns out to be taken, the
            // savepoint removes these rows.
            r.insert("ts_quotas", {user, ts, max, min});
        } else {
            p.skip();
        }
    }
    if (r.exists("SELECT 1 FROM zts_cat_users WHERE USERNAME = ?", {user})) {
        throw DdlError{kErrObjectExists, "user " + user + " already exists"};
    }
    User known;
    // A user without a password is not added to the list, so a clash with a name there has to be
    // looked for. For one with a password, add() below reports it.
    if (!identified && r.ctx().users != nullptr && r.ctx().users->find(user, known)) {
        throw DdlError{kErrObjectExists, "user " + user + " already exists"};
    }
    r.insert("users", {user, identified ? V(verifier) : V(), space, std::string("N"), profile, temp, V(), status, V(),
                       std::string("DEFAULT")});
    // Comes after the other steps that can throw, so a statement refused earlier does not reach
    // the list.
    if (identified && r.ctx().users != nullptr && !r.ctx().users->add(u)) {
        throw DdlError{kErrObjectExists, "user " + user + " already exists"};
    }
}

void grant(Runner& r, Parser& p)
{
    std::vector<std::string> privs;
    // Collects the words of one privilege up to a comma, ON or TO, so CREATE SESSION, SELECT gives
    // the two entries CREATE SESSION and SELECT.
    std::string cur;
    while (!p.at("ON") && !p.at("TO")) {
        if (p.acceptPunct(",")) {
            privs.push_back(cur);
            cur.clear();
            continue;
        }
        if (p.end()) {
            p.fail();
        }
        cur += (cur.empty() ? "" : " ") + p.name();
    }
    // Catches a grant without a privilege and one that ends in a comma.
    if (cur.empty()) {
        p.fail();
    }
    privs.push_back(cur);
    std::string objOwner, obj;
    bool onObject = p.accept("ON");
    if (onObject) {
        p.qname(objOwner, obj);
        if (objOwner.empty()) {
            objOwner = r.owner();
        }
    }
    p.expect("TO");
    std::vector<std::string> grantees;
    do {
        grantees.push_back(p.name());
    } while (p.acceptPunct(","));
    bool option = false;
    // ADMIN and GRANT set the same flag. Which column it goes into depends on whether an object is
    // named, not on the word used.
    if (p.accept("WITH")) {
        if (!p.accept("ADMIN") && !p.accept("GRANT")) {
            p.fail();
        }
        p.expect("OPTION");
        option = true;
    }
    if (!p.end()) {
        p.fail();
    }
    // System rights and roles need DBA rights. Privileges on one's own objects need none.
    if (!onObject) {
        r.needDba();
    } else if (objOwner != r.acting()) {
        // A grantee holding the grant option passes the privilege on; anyone else needs DBA rights.
        for (const std::string& priv : privs) {
            // Every privilege of the list is tested by itself; one that the acting user may not
            // pass on is enough to require DBA rights.
            if (!r.exists("SELECT 1 FROM zts_cat_tab_privs WHERE GRANTEE = ? AND OWNER = ? AND TABLE_NAME = ? AND "
                          "PRIVILEGE = ? AND GRANTABLE = 'Y'",
                          {r.acting(), objOwner, obj, priv})) {
                r.needDba();
            }
        }
    }
    std::string type;
    if (onObject) {
        // A package and its body share a name, so the body's row is left out to find PACKAGE. An
        // object not recorded counts as a TABLE.
        type = r.scalar("SELECT OBJECT_TYPE FROM zts_cat_objects WHERE OWNER = ? AND OBJECT_NAME = ? AND OBJECT_TYPE NOT"
                        " LIKE '% BODY'",
                        {objOwner, obj});
        if (type.empty() || type == " ") {
            type = "TABLE";
        }
    }
    for (const std::string& g : grantees) {
        for (const std::string& priv : privs) {
            // A privilege held already is granted once: a repeated grant only adds the option.
            if (onObject) {
                // The grantor is part of the key, so the same privilege given by two users makes
                // two rows.
                if (r.exists("SELECT 1 FROM zts_cat_tab_privs WHERE GRANTOR = ? AND GRANTEE = ? AND PRIVILEGE = ? AND "
                             "OWNER = ? AND TABLE_NAME = ?",
                             {r.acting(), g, priv, objOwner, obj})) {
                    if (option) {
                        r.exec("UPDATE zts_cat_tab_privs SET GRANTABLE = 'Y' WHERE GRANTOR = ? AND GRANTEE = ? AND "
                               "PRIVILEGE = ? AND OWNER = ? AND TABLE_NAME = ?",
                               {r.acting(), g, priv, objOwner, obj});
                    }
                } else {
                    r.insert("tab_privs", {r.acting(), g, priv, objOwner, obj, std::string(option ? "Y" : "N"), type});
                }
            } else {
                // DBA is a role even without a row in the roles table. Any other word that is not
                // a recorded role is taken as a system privilege, so a role must be created before
                // it is granted.
                bool isRole = priv == "DBA" || r.exists("SELECT 1 FROM zts_cat_roles WHERE ROLE = ?", {priv});
                std::string table = isRole ? "zts_cat_role_privs" : "zts_cat_sys_privs";
                std::string column = isRole ? "GRANTED_ROLE" : "PRIVILEGE";
                if (!r.exists("SELECT 1 FROM " + table + " WHERE GRANTEE = ? AND " + column + " = ?", {g, priv})) {
                    r.insert(isRole ? "role_privs" : "sys_privs", {g, priv, std::string(option ? "Y" : "N")});
                } else if (option) {
                    r.exec("UPDATE " + table + " SET ADMIN_OPTION = 'Y' WHERE GRANTEE = ? AND " + column + " = ?",
                           {g, priv});
                }
            }
        }
    }
}

void comment(Runner& r, Parser& p)
{
    p.expect("ON");
    bool column = p.accept("COLUMN");
    if (!column) {
        p.expect("TABLE");
    }
    // Up to three parts, told apart by their number. COLUMN T.C is table and column, COLUMN S.T.C
    // has the owner first, and TABLE S.T is owner and table, so there the names move up one place.
    std::string a = p.name(), b;
    std::string owner = r.owner();
    if (p.acceptPunct(".")) {
        b = p.name();
        if (p.acceptPunct(".")) {
            owner = a;
            a = b;
            b = p.name();
        } else if (!column) {
            owner = a;
            a = b;
            b.clear();
        }
    }
    // A column needs its table's name in front.
    if (column && b.empty()) {
        p.fail();
    }
    p.expect("IS");
    std::string text = p.text();
    if (!p.end()) {
        p.fail();
    }
    if (column) {
        // Deleting first lets a new comment replace the old one instead of adding a second row.
        r.exec("DELETE FROM zts_cat_col_comments WHERE OWNER = ? AND TABLE_NAME = ? AND COLUMN_NAME = ?", {owner, a, b});
        r.insert("col_comments", {owner, a, b, text});
    } else {
        std::string type =
            r.exists("SELECT 1 FROM zts_cat_views WHERE OWNER = ? AND VIEW_NAME = ?", {owner, a}) ? "VIEW" : "TABLE";
        r.exec("DELETE FROM zts_cat_tab_comments WHERE OWNER = ? AND TABLE_NAME = ?", {owner, a});
        r.insert("tab_comments", {owner, a, text, type});
    }
}

// SQLite adds no constraint to a table that exists: the clause goes into the table's definition
// itself, once the rows there keep it. The schema's version changes with it, so that every
// connection reads the definition again.
thread_local bool tAddingConstraint = false;

// Edits the table's text in sqlite_master, which needs three protections lifted for the time:
// defensive mode, the schema's write lock, and whatever consults ddlAddingConstraint. All are put
// back on both ways out. The caller's savepoint undoes the edit when validation fails.
void addStorageClause(Runner& r, const std::string& table, const ConstraintStorage& keep)
{
    const std::string& clause = keep.clause;
    // Done before the definition is touched. NOT of an unknown result is unknown, so rows whose
    // condition is null pass, as they do for a check constraint.
    if (keep.validate && !keep.check.empty()) {
        Rewritten cond = rewriteSql(keep.check, r.ctx().schemas);
        if (r.exists("SELECT 1 FROM " + quoteId(table) + " WHERE NOT (" + cond.sql + ")", {})) {
            throw DdlError{kErrCheckValidate, "check constraint validate"};
        }
    }
    std::string sql = r.scalar("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table});
    // The last closing bracket ends the column list. CREATE TABLE "T" ("A" INT) becomes CREATE
    // TABLE "T" ("A" INT, CONSTRAINT ...), and words behind the bracket, if there are any, stay
    // behind it. No definition found means no bracket and the error below.
    size_t close = sql.rfind(')');
    if (close == std::string::npos) {
        throw DdlError{kErrObjectNotFound, "table " + r.owner() + "." + table + " does not exist"};
    }
    Rewritten rw = rewriteSql(clause, r.ctx().schemas);
    sql = sql.substr(0, close) + ", " + rw.sql + sql.substr(close);
    sqlite3* db = r.ctx().db;
    int defensive = 1;
    // The -1 changes nothing and only reads the setting into the variable. It is then turned off,
    // because defensive mode refuses writes to sqlite_master.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    tAddingConstraint = true;
    try {
        std::string version = r.scalar("PRAGMA schema_version", {});
        r.exec("PRAGMA writable_schema = ON");
        r.exec("UPDATE sqlite_master SET sql = ? WHERE type = 'table' AND name = ?", {sql, table});
        r.exec("PRAGMA schema_version = " + std::to_string(strtoll(version.c_str(), nullptr, 10) + 1));
        r.exec("PRAGMA writable_schema = OFF");
        if (keep.validate && keep.check.empty() &&
            r.exists("SELECT 1 FROM pragma_foreign_key_check(?)", {table})) {
            throw DdlError{kErrFkParentNotFound, "fk parent not found"};
        }
    } catch (const DdlError&) {
        // Uses plain sqlite3_exec, not r.exec, so that a failure here cannot throw and replace the
        // error on its way out.
        sqlite3_exec(db, "PRAGMA writable_schema = OFF", nullptr, nullptr, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, defensive, nullptr);
        tAddingConstraint = false;
        throw;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, defensive, nullptr);
    tAddingConstraint = false;
}

void alterTable(Runner& r, Parser& p)
{
    std::string schema, table;
    p.qname(schema, table);
    // tableConstraint and addStorageClause take the owner from the context, so it is set before
    // they run.
    r.ctx().owner = r.schemaOf(schema);
    if (!p.accept("ADD")) {
        return;  // other changes of a table are accepted as they stand
    }
    // Serves two ends: an empty result says that the table is not recorded, and otherwise it is
    // the default tablespace for a key's index.
    std::string space = r.scalar("SELECT TABLESPACE_NAME FROM zts_cat_tables WHERE OWNER = ? AND TABLE_NAME = ?",
                                 {r.owner(), table});
    if (space.empty()) {
        throw DdlError{kErrObjectNotFound, "table " + r.owner() + "." + table + " does not exist"};
    }
    std::string cname;
    if (p.accept("CONSTRAINT")) {
        cname = p.name();
    }
    ConstraintStorage keep = tableConstraint(r, p, table, cname, space);
    if (!p.end()) {
        p.fail();
    }
    // Creating the unique index also tests the rows there: duplicates make it fail, and the
    // savepoint removes the catalogue rows written above.
    if (!keep.index.empty()) {
        r.storage(keep.index);
    }
    if (!keep.clause.empty()) {
        addStorageClause(r, table, keep);
    }
}

void createSequence(Runner& r, Parser& p)
{
    std::string schema, name;
    p.qname(schema, name);
    std::string owner = r.schemaOf(schema);
    // Defaults for clauses the statement leaves out. They are text because the largest value does
    // not fit a 64-bit integer.
    std::string inc = "1", start = "1", min = "1", max = "9999999999999999999999999999", cache = "20";
    std::string cycle = "N", order = "N";
    while (!p.end()) {
        if (p.accept("INCREMENT")) {
            p.expect("BY");
            inc = p.numberText();
        } else if (p.accept("START")) {
            p.expect("WITH");
            start = p.numberText();
        } else if (p.accept("MINVALUE")) {
            min = p.numberText();
        } else if (p.accept("MAXVALUE")) {
            max = p.numberText();
        } else if (p.accept("CACHE")) {
            cache = p.numberText();
        } else if (p.accept("NOCACHE")) {
            // NOCACHE is recorded as a cache of 0.
            cache = "0";
        } else if (p.accept("CYCLE")) {
            cycle = "Y";
        } else if (p.accept("ORDER")) {
            order = "Y";
        } else {
            p.skip();
        }
    }
    if (r.exists("SELECT 1 FROM zts_cat_sequences WHERE SEQUENCE_OWNER = ? AND SEQUENCE_NAME = ?", {owner, name})) {
        throw DdlError{kErrObjectExists, "sequence " + owner + "." + name + " already exists"};
    }
    r.insert("sequences", {owner, name, min, max, inc, cycle, order, cache, start, std::string("N")});
    r.objectRow(owner, name, "SEQUENCE");
}

void createSynonym(Runner& r, Parser& p, bool isPublic)
{
    std::string schema, name, towner, tname;
    p.qname(schema, name);
    if (isPublic) {
        r.needDba();
    }
    // A public synonym belongs to PUBLIC whatever schema the statement names.
    std::string owner = isPublic ? "PUBLIC" : r.schemaOf(schema);
    p.expect("FOR");
    p.qname(towner, tname);
    V link;
    if (p.acceptPunct("@")) {
        link = p.name();
    }
    if (!p.end()) {
        p.fail();
    }
    // An old synonym of the same name is replaced, whether or not the statement said OR REPLACE.
    r.exec("DELETE FROM zts_cat_synonyms WHERE OWNER = ? AND SYNONYM_NAME = ?", {owner, name});
    // A target without an owner is taken from the session's schema. Nothing checks that it exists.
    r.insert("synonyms", {owner, name, towner.empty() ? r.owner() : towner, tname, link, std::string("N")});
}

void createLink(Runner& r, Parser& p, bool isPublic)
{
    // run() has already taken the word DATABASE.
    p.expect("LINK");
    std::string name = p.name();
    V user, password, host;
    while (!p.end()) {
        if (p.accept("CONNECT")) {
            p.expect("TO");
            user = p.name();
        } else if (p.accept("IDENTIFIED")) {
            p.expect("BY");
            password = p.peek().kind == Tok::Str ? p.text() : p.name();
        } else if (p.accept("USING")) {
            host = p.text();
        } else {
            p.skip();
        }
    }
    // What the statement leaves out is stored as null. A public link belongs to PUBLIC.
    r.insert("db_links", {isPublic ? std::string("PUBLIC") : r.owner(), name, user, password, host});
}

// A view created again replaces the old one and keeps one catalogue row.
void createView(Runner& r, Parser& p)
{
    std::string schema, name;
    p.qname(schema, name);
    std::string owner = r.schemaOf(schema);
    if (p.punct("(")) {
        nameList(p);
    }
    p.expect("AS");
    std::string text = p.rest();
    r.exec("DELETE FROM zts_cat_views WHERE OWNER = ? AND VIEW_NAME = ?", {owner, name});
    r.exec("DELETE FROM zts_cat_objects WHERE OWNER = ? AND OBJECT_NAME = ? AND OBJECT_TYPE = 'VIEW'", {owner, name});
    r.insert("views", {owner, name, text});
    r.objectRow(owner, name, "VIEW");
    // Storage when SQLite reads the text; a view it cannot read is kept in the catalogue only.
    r.exec("SAVEPOINT zts_view");
    try {
        // SQLite does not replace a view, so the old one is dropped first, inside the same
        // savepoint.
        r.storage("DROP VIEW IF EXISTS " + quoteId(name));
        r.storage("CREATE VIEW " + quoteId(name) + " AS " + text);
        r.exec("RELEASE zts_view");
    } catch (const DdlError&) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, so it still has to be
        // released. The catalogue rows were written before it began and stay.
        r.exec("ROLLBACK TO zts_view");
        r.exec("RELEASE zts_view");
    }
}

// PROCEDURE, FUNCTION, PACKAGE [BODY], TYPE [BODY], TRIGGER and LIBRARY: the source kept whole.
void createUnit(Runner& r, Parser& p, size_t sourceStart, std::string_view src)
{
    std::string kind = p.name();
    if ((kind == "PACKAGE" || kind == "TYPE") && p.accept("BODY")) {
        kind += " BODY";
    }
    std::string schema, name;
    p.qname(schema, name);
    std::string owner = r.schemaOf(schema);
    // Functions are recorded under the type UDF, both for their source and as objects.
    std::string type = kind == "FUNCTION" ? "UDF" : kind;
    std::string text(src.substr(sourceStart));
    // Strips the script's closing marks and white space. A source ending in END; with a slash on
    // the next line is cut back to END here and gets its semicolon again below.
    while (!text.empty() && (text.back() == ';' || text.back() == '/' || std::isspace(static_cast<unsigned char>(text.back())))) {
        text.pop_back();
    }
    // One semicolon is put back only if something was stripped and the source holds the word END,
    // so a unit without a body stays without one.
    if (text.size() < src.size() - sourceStart && src.substr(sourceStart).find("END") != std::string_view::npos) {
        text += ";";  // a unit's body ends with its END;
    }
    r.exec("DELETE FROM zts_cat_source WHERE OWNER = ? AND NAME = ? AND TYPE = ?", {owner, name, type});
    // The type is part of the key, so a package and its body are replaced separately.
    r.exec("DELETE FROM zts_cat_objects WHERE OWNER = ? AND OBJECT_NAME = ? AND OBJECT_TYPE = ?", {owner, name, type});
    r.exec("INSERT INTO zts_cat_source (OWNER, NAME, TYPE, TEXT) VALUES (?, ?, ?, ?)", {owner, name, type, text});
    r.objectRow(owner, name, type.c_str());
    if (kind == "TRIGGER") {
        // Looks for the table behind ON. skip() takes bracketed groups whole, so an ON inside
        // brackets is passed over.
        while (!p.end() && !p.at("ON")) {
            p.skip();
        }
        if (p.accept("ON")) {
            std::string towner, table;
            p.qname(towner, table);
            r.exec("DELETE FROM zts_cat_triggers WHERE OWNER = ? AND TRIGGER_NAME = ?", {owner, name});
            r.insert("triggers", {owner, name, towner.empty() ? owner : towner, table, std::string("ENABLED")});
        }
    }
}

// Picks the handler by the statement's first words. Each handler gets the cursor just behind the
// words read here and must leave the transaction alone, since inSavepoint wraps the whole call. A
// statement that matches nothing succeeds without a change.
void run(Runner& r, std::string_view sql)
{
    Parser p(sql);
    if (p.accept("GRANT")) {
        grant(r, p);
    } else if (p.accept("COMMENT")) {
        comment(r, p);
    } else if (p.accept("TRUNCATE")) {
        p.expect("TABLE");
        std::string schema, table;
        p.qname(schema, table);
        p.accept("PURGE");
        p.accept("DROP");
        p.accept("REUSE");
        p.accept("STORAGE");
        if (!p.end()) {
            p.fail();
        }
        // SQLite has no TRUNCATE, so the rows are deleted.
        r.storage("DELETE FROM " + quoteId(table));
    } else if (p.accept("ALTER")) {
        if (p.accept("TABLE")) {
            alterTable(r, p);
        } else if (p.accept("TRIGGER")) {
            std::string schema, name;
            p.qname(schema, name);
            std::string state = p.accept("ENABLE") ? "ENABLED" : p.accept("DISABLE") ? "DISABLED" : "";
            if (state.empty() || !p.end()) {
                p.fail();
            }
            r.exec("UPDATE zts_cat_triggers SET STATUS = ? WHERE OWNER = ? AND TRIGGER_NAME = ?",
                   {state, r.schemaOf(schema), name});
        } else if (p.accept("USER")) {
            r.needDba();
            std::string user = p.name();
            while (!p.end()) {
                if (p.accept("ACCOUNT")) {
                    std::string status = p.accept("LOCK") ? "LOCKED" : "OPEN";
                    r.exec("UPDATE zts_cat_users SET ACCOUNT_STATUS = ? WHERE USERNAME = ?", {status, user});
                } else {
                    p.skip();
                }
            }
        }
    } else if (p.accept("CREATE")) {
        // Where a unit's source begins: behind CREATE and, when given, OR REPLACE. It is an offset
        // into sql, which createUnit gets along with it.
        size_t unitStart = p.peek().b;
        if (p.accept("OR")) {
            p.expect("REPLACE");
            unitStart = p.peek().b;
        }
        p.accept("EDITIONABLE");
        bool isPublic = p.accept("PUBLIC");
        p.accept("FORCE");
        bool unique = p.accept("UNIQUE");
        if (p.accept("USER")) {
            createUser(r, p);
        } else if (p.accept("ROLE")) {
            r.needDba();
            std::string role = p.name();
            if (r.exists("SELECT 1 FROM zts_cat_roles WHERE ROLE = ?", {role})) {
                throw DdlError{kErrObjectExists, "role " + role + " already exists"};
            }
            r.insert("roles", {role, std::string("NO")});
        } else if (p.accept("TABLE")) {
            createTable(r, p);
        } else if (p.accept("INDEX")) {
            createIndex(r, p, unique);
        } else if (p.accept("SEQUENCE")) {
            createSequence(r, p);
        } else if (p.accept("SYNONYM")) {
            createSynonym(r, p, isPublic);
        } else if (p.accept("DATABASE")) {
            createLink(r, p, isPublic);
        } else if (p.accept("VIEW")) {
            createView(r, p);
        } else if (p.at("PROCEDURE") || p.at("FUNCTION") || p.at("PACKAGE") || p.at("TYPE") || p.at("TRIGGER") ||
                   p.at("LIBRARY")) {
            createUnit(r, p, unitStart, sql);
        }
        // Profiles, audit policies, outlines, SQL maps, materialized views and access constraints:
        // accepted; their dictionary rows are the fixture's.
    }
    // CALL, EXECUTE, AUDIT and NOAUDIT: accepted as they stand.
}

}  // namespace

// Decides from the first words whether ddlRun takes a statement; false leaves it to SQLite. It
// runs no SQL and throws no DdlError, so it can be asked about any text. A new kind of statement
// in run() also has to be claimed here.
bool ddlClaims(std::string_view sql)
{
    std::vector<Tok> t;
    try {
        // The kind of statement is in its first words; a long one (an INSERT of large texts) is
        // read no further than its head.
        t = sql.size() > 512 ? tokenize(sql.substr(0, 512), true) : tokenize(sql);
    } catch (const DdlError&) {
        return false;
    }
    // Gives an empty text past the end or for a token that is not a word, so the tests below need
    // not check how many tokens there are.
    auto word = [&](size_t i) { return i < t.size() && t[i].kind == Tok::Word ? t[i].v : std::string(); };
    auto quoted = [&](size_t i) { return i < t.size() && t[i].kind == Tok::Name; };
    std::string w0 = word(0);
    if (w0 == "GRANT" || w0 == "COMMENT" || w0 == "CALL" || w0 == "AUDIT" || w0 == "NOAUDIT" || w0 == "EXECUTE" ||
        w0 == "EXEC") {
        return true;
    }
    if (w0 == "TRUNCATE") {
        return word(1) == "TABLE";
    }
    if (w0 == "ALTER") {
        std::string w1 = word(1);
        // A quoted table name claims the whole ALTER TABLE, whatever the change is. An unquoted
        // one is claimed only for an added constraint, as tested below.
        if (w1 == "USER" || (w1 == "TRIGGER" && (quoted(2) || !word(2).empty())) || (w1 == "TABLE" && quoted(2))) {
            return true;
        }
        // An unquoted table's other changes are SQLite's to make; its constraints are the catalogue's.
        size_t add = t.size() > 3 && t[3].kind == Tok::Punct && t[3].v == "." ? 5 : 3;
        // In ALTER TABLE T ADD the word ADD is token 3 and the deciding word token 4. With an
        // owner, S.T takes two tokens more and they are 5 and 6.
        std::string w = word(add + 1);
        return w1 == "TABLE" && word(add) == "ADD" &&
               (w == "CONSTRAINT" || w == "PRIMARY" || w == "UNIQUE" || w == "CHECK" || w == "FOREIGN");
    }
    if (w0 != "CREATE") {
        return false;
    }
    size_t i = 1;
    if (word(i) == "OR" && word(i + 1) == "REPLACE") {
        i += 2;
    }
    // Steps over the words that may stand before the kind of object, in any order.
    while (word(i) == "PUBLIC" || word(i) == "FORCE" || word(i) == "UNIQUE" || word(i) == "EDITIONABLE") {
        i++;
    }
    std::string kind = word(i);
    static const char* const always[] = {"USER",    "ROLE",         "SEQUENCE", "SYNONYM", "DATABASE",
                                         "PROFILE", "OUTLINE",      "SQLMAP",   "ACCESS",  "MATERIALIZED",
                                         "AUDIT"};
    for (const char* a : always) {
        if (kind == a) {
            return true;
        }
    }
    // Tables, indexes, views and units, quoted or not. SQLite's own forms keep SQLite's way:
    // IF NOT EXISTS, and a table made from a query.
    size_t at = i + 1;
    if ((kind == "PACKAGE" || kind == "TYPE") && word(at) == "BODY") {
        at++;
    }
    static const char* const named[] = {"TABLE", "INDEX",   "VIEW",    "PROCEDURE", "FUNCTION",
                                        "PACKAGE", "TYPE", "TRIGGER", "LIBRARY"};
    auto isName = [&](size_t k) { return quoted(k) || (k < t.size() && t[k].kind == Tok::Word); };
    auto punctAt = [&](size_t k, const char* p) { return k < t.size() && t[k].kind == Tok::Punct && t[k].v == p; };
    for (const char* n : named) {
        if (kind != n) {
            continue;
        }
        // Without a name in its place the statement is left for SQLite to judge. A quoted "IF" is
        // a name and does not count as the word.
        if (!isName(at) || (word(at) == "IF" && word(at + 1) == "NOT")) {
            return false;
        }
        // The token behind the name: one further for T, three for S.T.
        size_t after = punctAt(at + 1, ".") ? at + 3 : at + 1;
        return !(kind == "TABLE" && word(after) == "AS");
    }
    return false;
}

namespace {

// What a dropped table takes with it: its columns, keys, indexes, comments, partitions, triggers
// and grants.
void forgetTable(Runner& r, const std::string& owner, const std::string& table)
{
    // The owner and the name are bound in the same order in the statements below. The catalogue
    // tables call these columns by different names, which is why they are deleted in groups.
    const std::vector<V> ot = {owner, table};
    const std::string ofTable = " WHERE OWNER = ? AND TABLE_NAME = ?";
    for (const char* t : {"tab_cols", "tab_encrypted", "encrypted_columns", "tab_comments", "col_comments", "lobs",
                          "sort_tables", "sort_key_columns", "dist_tables", "part_tables", "part_store",
                          "constraints", "cons_columns", "tab_privs", "tables"}) {
        r.exec(std::string("DELETE FROM zts_cat_") + t + ofTable, ot);
    }
    for (const char* t : {"part_key_columns", "subpart_key_columns"}) {
        r.exec(std::string("DELETE FROM zts_cat_") + t + " WHERE OWNER = ? AND NAME = ? AND OBJECT_TYPE = 'TABLE'",
               ot);
    }
    r.exec("DELETE FROM zts_cat_dist_key_columns WHERE OWNER = ? AND NAME = ?", ot);
    r.exec("DELETE FROM zts_cat_subpartition_templates WHERE USER_NAME = ? AND TABLE_NAME = ?", ot);
    r.exec("DELETE FROM zts_cat_tab_partitions WHERE TABLE_OWNER = ? AND TABLE_NAME = ?", ot);
    r.exec("DELETE FROM zts_cat_tab_subpartitions WHERE TABLE_OWNER = ? AND TABLE_NAME = ?", ot);
    // Finds the table's indexes through zts_cat_indexes, so what depends on an index must be
    // deleted before the index rows themselves. The match is by the table's owner, so indexes kept
    // in another schema go too.
    const std::string indexes = " IN (SELECT OWNER, INDEX_NAME FROM zts_cat_indexes WHERE TABLE_OWNER = ? AND TABLE_NAME = ?)";
    r.exec("DELETE FROM zts_cat_part_indexes WHERE (OWNER, INDEX_NAME)" + indexes, ot);
    for (const char* t : {"ind_columns", "ind_partitions", "ind_subpartitions"}) {
        r.exec(std::string("DELETE FROM zts_cat_") + t + " WHERE (INDEX_OWNER, INDEX_NAME)" + indexes, ot);
    }
    r.exec("DELETE FROM zts_cat_indexes WHERE TABLE_OWNER = ? AND TABLE_NAME = ?", ot);
    // The same order holds for triggers: their source and object rows are found through
    // zts_cat_triggers, whose own rows go last.
    const std::string triggers = " IN (SELECT OWNER, TRIGGER_NAME FROM zts_cat_triggers WHERE TABLE_OWNER = ? AND TABLE_NAME = ?)";
    r.exec("DELETE FROM zts_cat_source WHERE TYPE = 'TRIGGER' AND (OWNER, NAME)" + triggers, ot);
    r.exec("DELETE FROM zts_cat_objects WHERE OBJECT_TYPE = 'TRIGGER' AND (OWNER, OBJECT_NAME)" + triggers, ot);
    r.exec("DELETE FROM zts_cat_triggers WHERE TABLE_OWNER = ? AND TABLE_NAME = ?", ot);
    r.exec("DELETE FROM zts_cat_objects WHERE OWNER = ? AND OBJECT_NAME = ? AND OBJECT_TYPE = 'TABLE'", ot);
}

// Runs f in a savepoint: all its changes or none. False with the error's code and message.
template <typename F>
bool inSavepoint(DdlContext& ctx, uint32_t& code, std::string& msg, F f)
{
    Runner r(ctx);
    // Handlers may point the context at another owner while they work, so the old one is kept here
    // and put back on success and on failure.
    std::string owner = ctx.owner;
    if (sqlite3_exec(ctx.db, "SAVEPOINT zts_ddl", nullptr, nullptr, nullptr) != SQLITE_OK) {
        code = kErrInvalidStmt;
        msg = sqlite3_errmsg(ctx.db);
        return false;
    }
    try {
        // Only a DdlError is caught, so code run in here has to report its failures that way to be
        // rolled back.
        f(r);
    } catch (const DdlError& e) {
        ctx.owner = owner;
        code = e.code;
        msg = e.msg;
        // Going back to the savepoint does not end it, so it is released as well. An outer
        // transaction stays open with its earlier work.
        sqlite3_exec(ctx.db, "ROLLBACK TO zts_ddl", nullptr, nullptr, nullptr);
        sqlite3_exec(ctx.db, "RELEASE zts_ddl", nullptr, nullptr, nullptr);
        return false;
    }
    ctx.owner = owner;
    sqlite3_exec(ctx.db, "RELEASE zts_ddl", nullptr, nullptr, nullptr);
    return true;
}

}  // namespace

// Removes only catalogue rows; the table or view itself is not dropped here. Matches the names as
// the tokenizer gives them: quoted as written, unquoted in upper case.
bool ddlForgetDropped(DdlContext& ctx, std::string_view sql, uint32_t& code, std::string& msg)
{
    return inSavepoint(ctx, code, msg, [&](Runner& r) {
        Parser p(sql);
        p.expect("DROP");
        bool view = p.accept("VIEW");
        if (!view) {
            p.expect("TABLE");
        }
        if (p.accept("IF")) {
            p.expect("EXISTS");
        }
        std::string schema, name;
        p.qname(schema, name);
        std::string owner = schema.empty() ? ctx.owner : schema;
        if (!view) {
            forgetTable(r, owner, name);
            return;
        }
        // An export after the drop must not write the view back.
        r.exec("DELETE FROM zts_cat_views WHERE OWNER = ? AND VIEW_NAME = ?", {owner, name});
        r.exec("DELETE FROM zts_cat_tab_comments WHERE OWNER = ? AND TABLE_NAME = ?", {owner, name});
        r.exec("DELETE FROM zts_cat_col_comments WHERE OWNER = ? AND TABLE_NAME = ?", {owner, name});
        r.exec("DELETE FROM zts_cat_objects WHERE OWNER = ? AND OBJECT_NAME = ? AND OBJECT_TYPE = 'VIEW'",
               {owner, name});
    });
}

// True only on the thread that is inside addStorageClause, while it edits a table's definition.
bool ddlAddingConstraint()
{
    return tAddingConstraint;
}

// Asked before a table is dropped: true means that the drop must not happen, with the code and
// message set. It changes nothing, so it needs no savepoint.
bool ddlDropRefused(DdlContext& ctx, std::string_view sql, uint32_t& code, std::string& msg)
{
    std::string owner, table;
    try {
        Parser p(sql);
        p.expect("DROP");
        p.expect("TABLE");
        if (p.accept("IF")) {
            p.expect("EXISTS");
        }
        p.qname(owner, table);
    } catch (const DdlError&) {
        return false;  // SQLite's to refuse
    }
    if (owner.empty()) {
        owner = ctx.owner;
    }
    Runner r(ctx);
    try {
        // A key of another table refers to it: by the catalogue, or by SQLite's own definition.
        bool referenced =
            r.exists("SELECT 1 FROM zts_cat_constraints f JOIN zts_cat_constraints k ON k.OWNER = f.R_OWNER AND"
                     " k.CONSTRAINT_NAME = f.R_CONSTRAINT_NAME WHERE f.CONSTRAINT_TYPE = 'R' AND k.OWNER = ? AND"
                     " upper(k.TABLE_NAME) = upper(?) AND NOT (f.OWNER = k.OWNER AND f.TABLE_NAME = k.TABLE_NAME)",
                     {owner, table}) ||
            r.exists("SELECT 1 FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table'"
                     " AND upper(f.\"table\") = upper(?) AND upper(m.name) <> upper(?)",
                     {table, table});
        if (referenced) {
            code = kErrUsedByForeign;
            msg = "used by foreign";
            return true;
        }
    } catch (const DdlError&) {
    }
    return false;
}

// Records the column in the catalogue only; the stored table is not changed here. The clauses are
// read like those in createTable, but only the default and NOT NULL are kept.
bool ddlRecordAddedColumn(DdlContext& ctx, std::string_view sql, uint32_t& code, std::string& msg)
{
    return inSavepoint(ctx, code, msg, [&](Runner& r) {
        Parser p(sql);
        std::string schema, table;
        // Its own try, because a failure here means another kind of statement and has to end as a
        // success. Errors further down, in the column itself, still go to inSavepoint.
        try {
            p.expect("ALTER");
            p.expect("TABLE");
            p.qname(schema, table);
            p.expect("ADD");
            p.accept("COLUMN");
        } catch (const DdlError&) {
            return;  // not an added column: nothing of the catalogue changes
        }
        std::string owner = schema.empty() ? ctx.owner : schema;
        if (!r.exists("SELECT 1 FROM zts_cat_tables WHERE OWNER = ? AND TABLE_NAME = ?", {owner, table})) {
            return;  // a table of storage only
        }
        std::string col = p.name();
        ColumnType t = columnType(p);
        V dflt;
        bool nullable = true;
        while (!p.end()) {
            if (p.accept("DEFAULT")) {
                dflt = p.rawUntil({"CONSTRAINT", "NOT", "NULL", "CHECK", "REFERENCES", "PRIMARY", "UNIQUE"});
            } else if (p.accept("NOT")) {
                p.expect("NULL");
                nullable = false;
            } else {
                // Steps over what the column row does not hold, bracketed groups whole.
                p.skip();
            }
        }
        // Hidden columns of indexes have ids from 20000 up and are left out, so the new column
        // follows the visible ones: after 0 to 3 comes 4, and without any the result is 0.
        std::string id = r.scalar("SELECT coalesce(max(COLUMN_ID), -1) + 1 FROM zts_cat_tab_cols WHERE OWNER = ? AND"
                                  " TABLE_NAME = ? AND COLUMN_ID < 20000",
                                  {owner, table});
        r.insert("tab_cols", {owner, table, col, id, t.owner, t.name, t.length, t.precision, t.scale, dflt,
                              std::string(nullable ? "Y" : "N"), t.charUsed.empty() ? V() : V(t.charUsed), V(), V(),
                              V(), t.charLength ? t.charLength : V(std::string("0")), std::string("Y")});
        if (t.name == "CLOB" || t.name == "NCLOB" || t.name == "BLOB") {
            // An added LOB column takes the table's tablespace and is stored in row, as one
            // without a LOB clause does in createTable.
            std::string space = r.scalar("SELECT TABLESPACE_NAME FROM zts_cat_tables WHERE OWNER = ? AND TABLE_NAME = ?",
                                         {owner, table});
            r.insert("lobs", {owner, table, col, space, std::string("Y")});
        }
    });
}

// Runs one claimed statement. On false, code and msg say why and the statement's changes to the
// database are undone.
bool ddlRun(DdlContext& ctx, std::string_view sql, uint32_t& code, std::string& msg)
{
    return inSavepoint(ctx, code, msg, [&](Runner& r) { run(r, sql); });
}

}  // namespace zts
