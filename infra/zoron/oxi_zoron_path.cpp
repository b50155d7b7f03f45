/*
 * oxi_zoron_path.cpp
 *    JSON path expressions: the parser of the step chain and the query over a document.
 */
#include "zoron/oxi_zoron_path.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "error/oxi_error_base.h"
#include "zoron/oxi_zoron_builder.h"
#include "zoron/oxi_zoron_internal.h"
#include "zoron/oxi_zoron_reader.h"

namespace {

// Raises the shared error and returns -1, so a parsing method can refuse its input with a single
// return statement.
CodResult syntaxError()
{
    COD_RAISE(ERR_CMM_ZORON_PATH_EXPR_SYNTAX_ERROR, "path expression syntax error");
    return -1;
}

// Largest index a path may name. It also keeps backward indices sound in resolve: arrays have at
// most 65535 elements, so taking up to this much from n - 1 either stays in the array or wraps to
// a value of at least 2^31, never back to a valid position.
constexpr CodUint32 kMaxIndex = 2147483647u;

struct FnName {
    const char* name;
    CodUint32 len;
    ZoronPathFunc func;
};

/* In key order: shorter names first. */
constexpr FnName FN_MAP[] = {
    {"size", 4, ZORON_PATH_FUNC_SIZE},
    {"type", 4, ZORON_PATH_FUNC_TYPE},
    {"count", 5, ZORON_PATH_FUNC_COUNT},
};

// A zero byte counts as blank too, so one inside the counted text is skipped like a space.
inline bool isBlank(CodUint8 c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Setting bit 0x20 folds upper case onto lower case, and the unsigned subtraction turns bytes
// below 'a' into large values, so one comparison tests both ends. '_' gives 30 and bytes from 0x80
// up give 128 or more, so names holding them have to be quoted in a path.
inline bool isAlpha(CodUint8 c)
{
    return static_cast<CodUint8>((c | 0x20) - 'a') < 26;
}

// Bytes below '0' wrap to large values: '/' becomes 255 and fails the test.
inline bool isDigit(CodUint8 c)
{
    return static_cast<CodUint8>(c - '0') < 10;
}

// Releases a name only when its aux field marks it as an allocated copy; other names view the path
// text and belong to the caller. The text is reset either way, so a second call on the same name
// does nothing.
void freeOwned(CodMemAlloc* alloc, CodText* t)
{
    if (t->aux == ZORON_OWNED_TEXT_MARK && t->str != nullptr) {
        codMemFree(alloc, t->str);
    }
    *t = CodText{nullptr, 0, 0};
}

// Recursive-descent parser with one cursor, p_, that only moves forward. parse() reads '$' and
// then calls step() once per step; step() hands names to parseIdent or parseStringQuote and
// brackets to parseIndexAny. Methods return with blanks after their token mostly consumed, so the
// next one can look straight at a significant byte. Nothing is freed here when a step fails, apart
// from a half-built quoted name: the records stay linked from the root for zoronPathExprInit to
// release.
class PathParser {
public:
    // Keeps pointers into text rather than a copy, and unescaped names in the result point there
    // as well, so the bytes must outlive the parsed expression.
    PathParser(CodMemAlloc* alloc, const CodText* text)
        : alloc_(alloc), p_(reinterpret_cast<const CodUint8*>(text->str)), end_(p_ + text->len)
    {
    }

    CodResult parse(ZoronPathExpr* root);

private:
    bool atEnd() const { return p_ >= end_; }
    CodUint8 peek() const { return *p_; }
    // Compares the remaining length first, so a keyword cut off by the end of the text is a
    // mismatch and not a read past the end.
    bool startsWith(const char* s, size_t n) const
    {
        return static_cast<size_t>(end_ - p_) >= n && std::memcmp(p_, s, n) == 0;
    }
    void skipBlanks()
    {
        while (!atEnd() && isBlank(*p_)) {
            p_++;
        }
    }
    CodResult step(ZoronPathExpr* e);
    CodResult parseIdent(CodText* dest);
    CodResult parseStringQuote(CodText* dest);
    CodResult appendByte(CodText* dest, CodUint8 c, CodUint32* cap);
    CodResult parseIndexAny(ZoronPathIndices* inds, bool allowWildcard);
    CodResult parseIndex(ZoronPathIndex* index);

    CodMemAlloc* alloc_;
    const CodUint8* p_;
    const CodUint8* end_;
};

// Reads a bare name: an ASCII letter, then letters and digits. The result views the path text with
// aux 0, so freeOwned will not try to free it.
CodResult PathParser::parseIdent(CodText* dest)
{
    if (atEnd() || !isAlpha(peek())) {
        return syntaxError();
    }
    const CodUint8* start = p_;
    while (!atEnd() && (isAlpha(peek()) || isDigit(peek()))) {
        p_++;
    }
    *dest = CodText{reinterpret_cast<CodChar*>(const_cast<CodUint8*>(start)), static_cast<CodUint32>(p_ - start), 0};
    skipBlanks();
    return 0;
}

// Appends to an owned name, doubling the buffer when it is full, for instance from 32 to 64 bytes.
// dest->str may move, so callers must not hold on to the old pointer. If growing fails, dest keeps
// its old buffer and the caller still has to free it.
CodResult PathParser::appendByte(CodText* dest, CodUint8 c, CodUint32* cap)
{
    if (dest->len >= *cap) {
        CodPointer p = dest->str;
        CodUint32 newCap = *cap * 2;
        if (codMemExtend(alloc_, &p, *cap, newCap, COD_TRUE) != 0) {
            guardErrorCode();
            return -1;
        }
        dest->str = static_cast<CodChar*>(p);
        *cap = newCap;
    }
    dest->str[dest->len++] = static_cast<CodChar>(c);
    return 0;
}

/* After the opening quote; the name views the text until an escape makes it a copy. */
CodResult PathParser::parseStringQuote(CodText* dest)
{
    *dest = CodText{reinterpret_cast<CodChar*>(const_cast<CodUint8*>(p_)), 0, 0};
    const CodUint8* start = p_;
    CodUint32 cap = 0;
    bool owned = false;
    // Shared exit for errors after the copy was made: it frees the copy and clears dest, so that
    // the record's later cleanup finds nothing to free.
    auto fail = [&](CodResult rc) {
        if (owned) {
            freeOwned(alloc_, dest);
        }
        return rc;
    };
    while (!atEnd() && peek() != '"') {
        CodUint8 c = *p_++;
        if (c != '\\') {
            // While the name is still a view, plain bytes need no work because they already lie in
            // place. Once it is a copy, each one has to be appended.
            if (owned && appendByte(dest, c, &cap) != 0) {
                return fail(-1);
            }
            continue;
        }
        if (!owned) {
            // First escape: the name so far is what lies between the quote and the backslash,
            // which p_ has already passed. For ab\n the cursor is 3 past start, so len becomes 2
            // and those two bytes are what the copy starts with.
            dest->len = static_cast<CodUint32>(p_ - 1 - start);
            cap = 32;
            if (jsonStringToOwned(dest, alloc_, &cap) != 0) {
                *dest = CodText{nullptr, 0, 0};
                return -1;
            }
            owned = true;
        }
        if (atEnd()) {
            return fail(syntaxError());
        }
        CodUint8 e = *p_++;
        // A nonzero table entry is the byte that the escape stands for; zero means that e is not a
        // one-letter escape.
        if (zoron::kSingleEscape[e] != 0) {
            if (appendByte(dest, zoron::kSingleEscape[e], &cap) != 0) {
                return fail(-1);
            }
        } else if (e == 'u') {
            // The four digits are checked for as a block, so the loop below can advance without
            // testing for the end.
            if (end_ - p_ < 4) {
                return fail(syntaxError());
            }
            CodUint32 unit = 0;
            for (int k = 0; k < 4; k++) {
                CodUint8 h = *p_++;
                CodUint32 d;
                if (isDigit(h)) {
                    d = h - '0';
                } else if ((h | 0x20) >= 'a' && (h | 0x20) <= 'f') {
                    d = (h | 0x20) - 'a' + 10;
                } else {
                    return fail(syntaxError());
                }
                // Each digit shifts in four bits: the digits 0041 give 0, 0, 4 and then 0x41.
                unit = unit << 4 | d;
            }
            if (jsonStringPushUnicode(dest, alloc_, static_cast<CodUint16>(unit), &cap) != 0) {
                return fail(-1);
            }
        } else {
            return fail(syntaxError());
        }
    }
    if (atEnd()) {
        return fail(syntaxError());
    }
    // Without an escape the length was never set, so it is taken here while p_ still stands on the
    // closing quote. An owned name has kept its length up to date through the appends.
    if (!owned) {
        dest->len = static_cast<CodUint32>(p_ - start);
    }
    p_++;
    skipBlanks();
    return 0;
}

// Reads either a number, or "last" with an optional "- number". A backward index stores its
// distance from the final element: "last" gives 0 and "last - 2" gives 2. Whether the position
// exists is not known until resolve sees the array's size.
CodResult PathParser::parseIndex(ZoronPathIndex* index)
{
    if (!atEnd() && peek() == 'l') {
        if (!startsWith("last", 4)) {
            return syntaxError();
        }
        p_ += 4;
        skipBlanks();
        index->backward = 1;
        index->index = 0;
        if (atEnd()) {
            return syntaxError();
        }
        CodUint8 c = peek();
        // These bytes end the index: a separator, the closing bracket, or the start of "to". The
        // byte is left in place for parseIndexAny to judge.
        if (c == ',' || c == ']' || c == 't') {
            return 0;
        }
        if (c != '-') {
            return syntaxError();
        }
        p_++;
        skipBlanks();
    } else {
        index->backward = 0;
    }
    // Shared by both forms: a digit is needed at the start of a plain index and also after "last
    // -".
    if (atEnd() || !isDigit(peek())) {
        return syntaxError();
    }
    // In 64 bits: ten times a value just under the bound passes 2^32, and in 32 bits would wrap
    // back under it to a small index.
    CodUint64 v = 0;
    while (!atEnd() && isDigit(peek())) {
        v = v * 10 + static_cast<CodUint64>(*p_++ - '0');
        if (v > kMaxIndex) {
            return syntaxError();
        }
    }
    index->index = static_cast<CodUint32>(v);
    skipBlanks();
    return 0;
}

// Reads one item of a bracket list: '*', a single index, or "a to b". The memory of an item comes
// in uninitialized from step(), so every field that a later reader may look at is set here, next
// first so that the list is ended even if the item fails.
CodResult PathParser::parseIndexAny(ZoronPathIndices* inds, bool allowWildcard)
{
    inds->next = nullptr;
    if (!atEnd() && peek() == '*') {
        p_++;
        // Items after the first may not be '*', so a wildcard can only stand alone in its
        // brackets.
        if (!allowWildcard) {
            return syntaxError();
        }
        inds->ty = ZORON_PATH_INDEX_WILDCARD;
        inds->start = ZoronPathIndex{0, 0};
        inds->end = ZoronPathIndex{0, 0};
    } else {
        if (parseIndex(&inds->start) != 0) {
            return -1;
        }
        inds->end = ZoronPathIndex{0, 0};
        inds->ty = ZORON_PATH_INDEX_SINGLE;
        if (!atEnd() && peek() == 't') {
            if (!startsWith("to", 2)) {
                return syntaxError();
            }
            p_ += 2;
            skipBlanks();
            if (parseIndex(&inds->end) != 0) {
                return -1;
            }
            inds->ty = ZORON_PATH_INDEX_TO;
        }
    }
    // The item must be followed by ',' or ']'. The byte is not consumed, because step() uses it to
    // decide whether another item follows.
    if (atEnd() || (peek() != ',' && peek() != ']')) {
        return syntaxError();
    }
    return 0;
}

// Parses one step into e, whose record is zeroed and already linked into the chain. The caller
// guarantees at least one byte of input. The form is chosen by the first bytes: '[' for an array
// step, ".." for a descendent step and '.' for a member, a wildcard or a function.
CodResult PathParser::step(ZoronPathExpr* e)
{
    CodUint8 c = peek();
    if (c == '[') {
        p_++;
        skipBlanks();
        ZoronPathIndices* last = &e->inds;
        e->inds.next = nullptr;
        // The type is set before the items are read, since zoronPathExprFreeNode frees the index
        // list only for an array step. Set later, the items of a list that fails halfway would be
        // lost.
        e->ty = ZORON_PATH_ARRAY_STEP;
        if (parseIndexAny(last, true) != 0) {
            return -1;
        }
        while (!atEnd() && peek() == ',') {
            p_++;
            // A comma after '*' is refused, so [*, 1] is an error just as [1, *] is.
            if (last->ty == ZORON_PATH_INDEX_WILDCARD) {
                return syntaxError();
            }
            CodPointer mem = nullptr;
            if (codMemAlloc(alloc_, sizeof(ZoronPathIndices), &mem) != 0) {
                guardErrorCode();
                return -1;
            }
            ZoronPathIndices* item = static_cast<ZoronPathIndices*>(mem);
            // The item is ended and linked before it is parsed, so that a failure inside it still
            // leaves it reachable for cleanup.
            item->next = nullptr;
            last->next = item;
            last = item;
            skipBlanks();
            if (parseIndexAny(item, false) != 0) {
                return -1;
            }
        }
        if (atEnd() || peek() != ']') {
            return syntaxError();
        }
        p_++;
        skipBlanks();
        return 0;
    }
    // This must be tested before the single '.', which would otherwise take the first dot and then
    // fail on the second.
    if (startsWith("..", 2)) {
        p_ += 2;
        skipBlanks();
        if (!atEnd() && peek() == '*') {
            return syntaxError();
        }
        e->field = CodText{nullptr, 0, 0};
        if (!atEnd() && peek() == '"') {
            p_++;
            if (parseStringQuote(&e->field) != 0) {
                return -1;
            }
        } else if (parseIdent(&e->field) != 0) {
            return -1;
        }
        // Set after the name is parsed. Until then the record is still ZORON_PATH_UNMATCHABLE, a
        // type for which zoronPathExprFreeNode also releases the name.
        e->ty = ZORON_PATH_DESCENDENT_STEP;
        return 0;
    }
    if (c != '.') {
        return syntaxError();
    }
    p_++;
    skipBlanks();
    // A null name is what queryObject takes as the wildcard, so the '*' branch has nothing more to
    // store. An empty quoted name is different: its pointer is not null.
    e->field = CodText{nullptr, 0, 0};
    if (!atEnd() && peek() == '*') {
        p_++;
        e->ty = ZORON_PATH_OBJECT_STEP;
        skipBlanks();
        return 0;
    }
    if (!atEnd() && peek() == '"') {
        p_++;
        e->ty = ZORON_PATH_OBJECT_STEP;
        if (parseStringQuote(&e->field) != 0) {
            return -1;
        }
        // Functions are recognized by a bare name only, so a quoted name followed by '(' is
        // refused.
        if (!atEnd() && peek() == '(') {
            return syntaxError();
        }
        skipBlanks();
        return 0;
    }
    if (parseIdent(&e->field) != 0) {
        return -1;
    }
    e->ty = ZORON_PATH_OBJECT_STEP;
    // A '(' turns the bare name just read into a function call. Blanks may stand between the
    // brackets, but no arguments.
    if (!atEnd() && peek() == '(') {
        p_++;
        skipBlanks();
        if (atEnd() || peek() != ')') {
            return syntaxError();
        }
        p_++;
        const FnName* fn = nullptr;
        for (const FnName& f : FN_MAP) {
            // The whole name must match, with its length, so "sizes" is not taken for "size".
            if (zoron::compareKeys(reinterpret_cast<const CodUint8*>(e->field.str), e->field.len,
                                   reinterpret_cast<const CodUint8*>(f.name), f.len) == 0) {
                fn = &f;
            }
        }
        if (fn == nullptr) {
            return syntaxError();
        }
        // The name is cleared before func is written, since a function step is identified by func
        // alone.
        freeOwned(alloc_, &e->field);
        e->func = fn->func;
        e->ty = ZORON_PATH_FUNC_STEP;
    }
    skipBlanks();
    return 0;
}

// Builds the chain behind root, which is the record for '$' itself; a path of just "$" leaves
// root->next null. On failure the partial chain stays attached for the caller to free.
CodResult PathParser::parse(ZoronPathExpr* root)
{
    while (!atEnd() && peek() == ' ') {
        p_++;
    }
    if (atEnd() || peek() != '$') {
        return syntaxError();
    }
    p_++;
    while (!atEnd() && peek() == ' ') {
        p_++;
    }
    // Around '$' plain spaces are accepted; a tab, line break or zero byte straight after them is
    // refused here.
    if (!atEnd() && isBlank(peek())) {
        return syntaxError();
    }
    ZoronPathExpr* prev = root;
    while (!atEnd()) {
        CodPointer mem = nullptr;
        if (codMemAlloc(alloc_, sizeof(ZoronPathExpr), &mem) != 0) {
            guardErrorCode();
            return -1;
        }
        ZoronPathExpr* e = static_cast<ZoronPathExpr*>(mem);
        std::memset(e, 0, sizeof(*e));
        // A provisional type for the time before step() knows better. Linking the record before
        // parsing it lets a failed parse free it along with the rest of the chain.
        e->ty = ZORON_PATH_UNMATCHABLE;
        prev->next = e;
        prev = e;
        if (step(e) != 0) {
            return -1;
        }
        // A function yields a final value, so nothing may follow it. The query relies on this:
        // owned values are made only by functions, hence no later step has to read out of a value
        // that it has just freed.
        if (e->ty == ZORON_PATH_FUNC_STEP && !atEnd()) {
            return syntaxError();
        }
    }
    return 0;
}

/* ---- the query ---- */

inline bool hasValue(const ZoronPathResult* r)
{
    // A result node is in one of three states: it has a value, it is a group with children, or it
    // has neither and stands for no match. Empty data marks the last two.
    return r->zoron.data.len != 0;
}

// Empties the node but keeps it in its list, turning it into a group or a non-match. Bytes are
// freed only for values built by a function step; others are views of the queried document.
void freeValue(CodMemAlloc* alloc, ZoronPathResult* r)
{
    if (r->owned && r->zoron.data.ptr != nullptr) {
        codMemFree(alloc, const_cast<CodUint8*>(r->zoron.data.ptr));
    }
    r->owned = COD_FALSE;
    r->zoron = ZoronLazyValue{};
}

// Frees a list of nodes with everything below them. Recursion goes down through child, while
// siblings are handled by the loop, so a long list does not deepen the stack.
void freeList(CodMemAlloc* alloc, ZoronPathResult* r)
{
    while (r != nullptr) {
        ZoronPathResult* next = r->next;
        freeList(alloc, r->child);
        freeValue(alloc, r);
        codMemFree(alloc, r);
        r = next;
    }
}

/* Appends children to one group node. */
class Group {
public:
    Group(CodMemAlloc* alloc, ZoronPathResult* node) : alloc_(alloc), node_(node), last_(nullptr) {}

    // Links a new node behind the last one, which keeps results in document order without walking
    // the list. The value is stored as a view, with owned false.
    CodResult add(const ZoronLazyValue& v)
    {
        CodPointer mem = nullptr;
        if (codMemAlloc(alloc_, sizeof(ZoronPathResult), &mem) != 0) {
            guardErrorCode();
            return -1;
        }
        ZoronPathResult* r = static_cast<ZoronPathResult*>(mem);
        *r = ZoronPathResult{nullptr, nullptr, v, COD_FALSE};
        if (last_ == nullptr) {
            node_->child = r;
        } else {
            last_->next = r;
        }
        last_ = r;
        return 0;
    }

    /* Drops the children made so far (a failed step). */
    void discard()
    {
        freeList(alloc_, node_->child);
        node_->child = nullptr;
        last_ = nullptr;
    }

private:
    CodMemAlloc* alloc_;
    ZoronPathResult* node_;
    ZoronPathResult* last_;
};

/* The member named key of the object value v, appended to g when found. */
CodResult addMember(Group& g, const ZoronLazyValue& v, const CodText& key)
{
    ZoronObject o;
    CodBool found = COD_FALSE;
    ZoronLazyValue m;
    if (zoronLazyGetObject(&v, &o) != 0 || zoronObjectGetLazyValue(&o, &key, &found, &m) != 0) {
        return -1;
    }
    // A missing key is no error; it simply adds nothing.
    return found ? g.add(m) : 0;
}

// Appends the members in their stored order, which need not be the order they had in JSON text.
CodResult addAllMembers(Group& g, const ZoronLazyValue& v)
{
    ZoronObject o;
    if (zoronLazyGetObject(&v, &o) != 0) {
        return -1;
    }
    CodUint16 n = zoronObjectGetElementCount(&o);
    for (CodUint16 i = 0; i < n; i++) {
        ZoronLazyValue m;
        if (zoronObjectGetNthLazyValue(&o, i, &m) != 0 || g.add(m) != 0) {
            return -1;
        }
    }
    return 0;
}

// Runs steps over a tree of results. Each step replaces a node's value by what it selects: a keyed
// lookup in an object overwrites the value in place, while steps that can select several values
// turn the node into a group. The tree therefore gets deeper with the steps, and its leaves, read
// in order, are the current results.
class Query {
public:
    Query(CodMemAlloc* alloc, const ZoronPathQueryContext* ctx) : alloc_(alloc), ctx_(ctx) {}
    CodResult apply(const ZoronPathExpr* step, ZoronPathResult* list);
    CodResult function(ZoronPathFunc func, ZoronPathResult* root);

private:
    CodResult queryObject(const CodText& name, ZoronPathResult* node);
    CodResult queryArray(const ZoronPathIndices* inds, ZoronPathResult* node);
    CodResult queryDescendent(const CodText& name, ZoronPathResult* node);
    CodResult descendObject(Group& g, const ZoronLazyValue& v, const CodText& name);
    CodResult descendArray(Group& g, const ZoronLazyValue& v, const CodText& name);
    CodResult ownValue(ZoronPathResult* node, Zoron* doc);
    CodResult replaceValues(ZoronPathFunc func, ZoronPathResult* list);

    CodMemAlloc* alloc_;
    const ZoronPathQueryContext* ctx_;
};

// Applies .name or .* to one node. An object gives its member or all members; an array is looked
// into one level deep, at its object elements; a scalar matches nothing. For [{"a":1}, 5, {"a":2}]
// the step .a gives 1 and 2.
CodResult Query::queryObject(const CodText& name, ZoronPathResult* node)
{
    // A copy, because freeValue clears the node's own value before the members are read from it.
    ZoronLazyValue v = node->zoron;
    bool wildcard = name.str == nullptr;
    if (v.type == ZORON_TYPE_OBJECT && !wildcard) {
        ZoronObject o;
        CodBool found = COD_FALSE;
        ZoronLazyValue m;
        if (zoronLazyGetObject(&v, &o) != 0 || zoronObjectGetLazyValue(&o, &name, &found, &m) != 0) {
            return -1;
        }
        freeValue(alloc_, node);
        // When the key is absent the node stays empty, and later steps and counts pass over it.
        if (found) {
            node->zoron = m;
        }
        return 0;
    }
    freeValue(alloc_, node);
    Group g(alloc_, node);
    if (v.type == ZORON_TYPE_OBJECT) {
        return addAllMembers(g, v);
    }
    if (v.type != ZORON_TYPE_ARRAY) {
        return 0;
    }
    ZoronArray a;
    if (zoronLazyGetArray(&v, &a) != 0) {
        return -1;
    }
    CodUint16 n = zoronArrayGetElementCount(&a);
    for (CodUint16 i = 0; i < n; i++) {
        ZoronLazyValue el;
        if (zoronArrayGetLazyValue(&a, i, &el) != 0) {
            return -1;
        }
        if (el.type != ZORON_TYPE_OBJECT) {
            continue;
        }
        if (!wildcard) {
            if (addMember(g, el, name) != 0) {
                return -1;
            }
            continue;
        }
        // One child group per object element, holding its members.
        if (g.add(ZoronLazyValue{}) != 0) {
            return -1;
        }
        // Group does not expose its last node, so the one just added is found by walking from the
        // first child.
        ZoronPathResult* sub = node->child;
        while (sub->next != nullptr) {
            sub = sub->next;
        }
        Group inner(alloc_, sub);
        if (addAllMembers(inner, el) != 0) {
            return -1;
        }
    }
    return 0;
}

/* The position of an index in an array of n elements; backward ones wrap as unsigned. */
inline CodUint32 resolve(ZoronPathIndex i, CodUint32 n)
{
    return i.backward ? (n - 1) - i.index : i.index;
}

/* Whether an index item selects the only element of a value taken as a one-element array. */
bool matchesScalar(const ZoronPathIndices* it)
{
    switch (it->ty) {
        case ZORON_PATH_INDEX_WILDCARD:
            return true;
        case ZORON_PATH_INDEX_SINGLE:
            // Both [0] and [last] select the single element, as each stores index 0; [1] and [last
            // - 1] do not.
            return it->start.index == 0;
        default: {
            // A range covers position 0 if one end lies at or before it and the other at or after
            // it. So [0 to 5] and [1 to last] match, while [1 to 2] lies wholly behind the element
            // and [last - 2 to last - 1] wholly before it.
            bool oneEnd = it->start.backward || it->start.index == 0 || it->end.backward || it->end.index == 0;
            bool bothBack = it->start.backward && it->end.backward && it->start.index >= 1 && it->end.index >= 1;
            return oneEnd && !bothBack;
        }
    }
}

// Applies a bracket step to one node. Items are taken in the order written, and overlapping ones
// are not merged: [1, 0, 1] on [7, 8] gives 8, 7, 8.
CodResult Query::queryArray(const ZoronPathIndices* inds, ZoronPathResult* node)
{
    ZoronLazyValue v = node->zoron;
    if (v.type != ZORON_TYPE_ARRAY) {
        // A value that is no array is treated as an array holding just itself. One matching item
        // is enough to keep it, and it is kept once however many items match.
        for (const ZoronPathIndices* it = inds; it != nullptr; it = it->next) {
            if (matchesScalar(it)) {
                return 0;
            }
        }
        freeValue(alloc_, node);
        return 0;
    }
    ZoronArray a;
    if (zoronLazyGetArray(&v, &a) != 0) {
        return -1;
    }
    freeValue(alloc_, node);
    Group g(alloc_, node);
    CodUint32 n = zoronArrayGetElementCount(&a);
    auto addAt = [&](CodUint32 i) {
        ZoronLazyValue el;
        return zoronArrayGetLazyValue(&a, i, &el) != 0 ? -1 : g.add(el);
    };
    for (const ZoronPathIndices* it = inds; it != nullptr; it = it->next) {
        CodUint32 lo = 0;
        CodUint32 hi = 0;
        if (it->ty == ZORON_PATH_INDEX_WILDCARD) {
            // An empty array is skipped because n - 1 would wrap around.
            if (n == 0) {
                continue;
            }
            hi = n - 1;
        } else if (it->ty == ZORON_PATH_INDEX_SINGLE) {
            lo = hi = resolve(it->start, n);
        } else {
            CodUint32 s = resolve(it->start, n);
            CodUint32 e = resolve(it->end, n);
            // The ends may come in either order: with four elements, [last to 1] resolves to 3 and
            // 1 and selects positions 1 to 3 in ascending order.
            lo = std::min(s, e);
            hi = std::max(s, e);
        }
        // The test against n drops positions outside the array without an error, including
        // backward ones that wrapped. It also ends the loop when hi is the largest 32-bit value.
        for (CodUint32 i = lo; i < n && i <= hi; i++) {
            if (addAt(i) != 0) {
                g.discard();
                return -1;
            }
        }
    }
    return 0;
}

// Searches the object elements of an array. Elements that are arrays themselves, and scalars, are
// passed over.
CodResult Query::descendArray(Group& g, const ZoronLazyValue& v, const CodText& name)
{
    ZoronArray a;
    if (zoronLazyGetArray(&v, &a) != 0) {
        return -1;
    }
    CodUint16 n = zoronArrayGetElementCount(&a);
    for (CodUint16 i = 0; i < n; i++) {
        ZoronLazyValue el;
        if (zoronArrayGetLazyValue(&a, i, &el) != 0) {
            return -1;
        }
        if (el.type == ZORON_TYPE_OBJECT && descendObject(g, el, name) != 0) {
            return -1;
        }
    }
    return 0;
}

/* The member of that name, then, only when there is one, the same search in every member. */
CodResult Query::descendObject(Group& g, const ZoronLazyValue& v, const CodText& name)
{
    ZoronObject o;
    CodBool found = COD_FALSE;
    ZoronLazyValue m;
    if (zoronLazyGetObject(&v, &o) != 0 || zoronObjectGetLazyValue(&o, &name, &found, &m) != 0) {
        return -1;
    }
    if (!found) {
        return 0;
    }
    // The match goes in before the search continues below it, so outer matches come before inner
    // ones: ..a on {"a":{"a":1}} gives {"a":1} and then 1.
    if (g.add(m) != 0) {
        return -1;
    }
    CodUint16 n = zoronObjectGetElementCount(&o);
    for (CodUint16 i = 0; i < n; i++) {
        ZoronLazyValue c;
        if (zoronObjectGetNthLazyValue(&o, i, &c) != 0) {
            return -1;
        }
        if (c.type == ZORON_TYPE_OBJECT && descendObject(g, c, name) != 0) {
            return -1;
        }
        if (c.type == ZORON_TYPE_ARRAY && descendArray(g, c, name) != 0) {
            return -1;
        }
    }
    return 0;
}

// Collects all matches of one starting value into a single flat group, whatever depth they come
// from.
CodResult Query::queryDescendent(const CodText& name, ZoronPathResult* node)
{
    ZoronLazyValue v = node->zoron;
    freeValue(alloc_, node);
    Group g(alloc_, node);
    if (v.type == ZORON_TYPE_OBJECT) {
        return descendObject(g, v, name);
    }
    if (v.type == ZORON_TYPE_ARRAY) {
        return descendArray(g, v, name);
    }
    return 0;
}

// Applies one step to each leaf of the tree. Nodes created by the step hang below r, while the
// loop goes on to r->next, so they are not seen again until the next step.
CodResult Query::apply(const ZoronPathExpr* step, ZoronPathResult* list)
{
    for (ZoronPathResult* r = list; r != nullptr; r = r->next) {
        // A group passes the step down to its children; a node with neither value nor child is a
        // non-match and stays one.
        if (!hasValue(r)) {
            if (r->child != nullptr && apply(step, r->child) != 0) {
                return -1;
            }
            continue;
        }
        CodResult rc = 0;
        switch (step->ty) {
            case ZORON_PATH_OBJECT_STEP:
                rc = queryObject(step->field, r);
                break;
            case ZORON_PATH_ARRAY_STEP:
                rc = queryArray(&step->inds, r);
                break;
            case ZORON_PATH_DESCENDENT_STEP:
                rc = queryDescendent(step->field, r);
                break;
            default:
                break;
        }
        if (rc != 0) {
            return -1;
        }
    }
    return 0;
}

/* Calls visit on every result in order; stops early when visit returns false. */
template <typename Visit>
bool walk(const ZoronPathResult* r, Visit&& visit)
{
    // Visits the leaves depth first, which is the order of the results. A false from visit is
    // passed up through each level, so the whole walk ends at once.
    for (; r != nullptr; r = r->next) {
        if (hasValue(r)) {
            if (!visit(r)) {
                return false;
            }
        } else if (!walk(r->child, visit)) {
            return false;
        }
    }
    return true;
}

template <typename Visit>
bool walkMutable(ZoronPathResult* r, Visit&& visit)
{
    for (; r != nullptr; r = r->next) {
        if (hasValue(r)) {
            if (!visit(r)) {
                return false;
            }
        } else if (!walkMutable(r->child, visit)) {
            return false;
        }
    }
    return true;
}

// Counts leaves, but stops at limit, so asking for "none" or "exactly one" does not cost a full
// walk. Callers that need the true number pass UINT64_MAX.
CodUint64 countResults(const ZoronPathResult* r, CodUint64 limit)
{
    CodUint64 n = 0;
    walk(r, [&](const ZoronPathResult*) { return ++n < limit; });
    return n;
}

// Makes the node the owner of a freshly built document; from here freeValue releases its bytes. On
// failure the document is freed here, so the caller is rid of it in both cases.
CodResult Query::ownValue(ZoronPathResult* node, Zoron* doc)
{
    ZoronLazyValue v;
    if (zoronDataReadLazyValue(&doc->data, 0, &v) != 0) {
        zoronFree(doc);
        return -1;
    }
    // The old value goes only after the new one has been read successfully, so a failure leaves
    // the node as it was.
    freeValue(alloc_, node);
    node->zoron = v;
    node->owned = COD_TRUE;
    return 0;
}

/* A count that a smallint cannot hold is an integer rather than a wrapped smallint. */
CodResult buildCount(CodMemAlloc* alloc, CodUint64 n, Zoron* doc)
{
    if (n <= 32767) {
        return zoronBuildScalarSmallint(alloc, static_cast<CodInt16>(n), doc);
    }
    // The clamp keeps the cast to 32 bits in range for counts above INT32_MAX.
    return zoronBuildScalarInteger(alloc, static_cast<CodInt32>(std::min<CodUint64>(n, INT32_MAX)), doc);
}

// Replaces each result by its own type name or size, leaving the shape of the tree alone. The
// first error is kept in rc and ends the walk. With no results nothing is replaced, and that is
// not an error here.
CodResult Query::replaceValues(ZoronPathFunc func, ZoronPathResult* list)
{
    CodResult rc = 0;
    walkMutable(list, [&](ZoronPathResult* r) {
        Zoron doc{};
        if (func == ZORON_PATH_FUNC_TYPE) {
            rc = zoronBuildScalarString(alloc_, zoronTypeNameText(r->zoron.type), &doc);
        } else {
            // The size of a value that is not an array is 1, objects included: {"a":1,"b":2} gives
            // 1 and [4, 5, 6] gives 3.
            CodUint64 n = 1;
            if (r->zoron.type == ZORON_TYPE_ARRAY) {
                ZoronArray a;
                rc = zoronLazyGetArray(&r->zoron, &a);
                n = rc == 0 ? zoronArrayGetElementCount(&a) : 0;
            }
            rc = rc == 0 ? buildCount(alloc_, n, &doc) : rc;
        }
        rc = rc == 0 ? ownValue(r, &doc) : rc;
        return rc == 0;
    });
    return rc;
}

// Runs the final function step. count folds all results into one value on the root, while the
// others work on each result separately. On an error the whole result is emptied.
CodResult Query::function(ZoronPathFunc func, ZoronPathResult* root)
{
    if (ctx_->wrap != ZORON_PATH_WITH_WRAPPER) {
        COD_RAISE(ERR_CMM_ZORON_PATH_EXPR_FUNC_NEEDS_WRAP, "function step requires wrapping");
        return -1;
    }
    CodResult rc;
    if (func == ZORON_PATH_FUNC_COUNT) {
        CodUint64 n = countResults(root, UINT64_MAX);
        if (n == 0) {
            COD_RAISE(ERR_CMM_ZORON_PATH_EXPR_NO_RESULT, "found no result");
            rc = -1;
        } else {
            // The count is already taken, so the tree can go; this also leaves the root without
            // children, ready to hold the single value.
            zoronPathResultFree(alloc_, root);
            Zoron doc{};
            rc = buildCount(alloc_, n, &doc);
            rc = rc == 0 ? ownValue(root, &doc) : rc;
        }
    } else {
        rc = replaceValues(func, root);
    }
    if (rc != 0) {
        zoronPathResultFree(alloc_, root);
    }
    return rc;
}

/* The complete bytes of one result: tag and payload. */
CodResult resultBytes(const ZoronLazyValue& v, CodUint8* inlineBuf, const CodUint8** bytes, CodUint32* len)
{
    ZoronType type = v.type;
    CodUint32 width = zoron::fixedWidth(type);
    // For these types an array member carries its payload in valuePos itself and not a position,
    // so the bytes are put together in inlineBuf: the tag and then width bytes. The output points
    // into that buffer, which has to live as long as bytes is used.
    if (v.isArrayMember && (type == ZORON_TYPE_BOOL || type == ZORON_TYPE_NULL || type == ZORON_TYPE_TINYINT ||
                            type == ZORON_TYPE_SMALLINT || type == ZORON_TYPE_INTEGER || type == ZORON_TYPE_FLOAT)) {
        inlineBuf[0] = static_cast<CodUint8>(type);
        std::memcpy(inlineBuf + 1, &v.valuePos, width);
        *bytes = inlineBuf;
        *len = 1 + width;
        return 0;
    }
    // Other array members store an offset counted from behind the container's 5-byte header, one
    // tag byte and a 32-bit size. Offset 10 means byte 15 of the data. The sum is made in 64 bits
    // so that a large offset cannot wrap past the bounds check.
    CodUint64 pos = v.isArrayMember ? 5ULL + v.valuePos : 0;
    const ZoronData& d = v.data;
    if (pos >= d.len) {
        return zoron::raiseOutOfBounds(d.len, pos);
    }
    CodUint64 end = pos + 1;
    switch (type) {
        case ZORON_TYPE_OBJECT:
        case ZORON_TYPE_ARRAY:
            // The size field must lie within the data before it is loaded.
            if (pos + 5 > d.len) {
                return zoron::raiseOutOfBounds(d.len, pos + 5);
            }
            // The stored size does not count the header: at pos 0 with a size of 12 the container
            // ends at 17.
            end = pos + 5 + zoron::load32(d.ptr + pos + 1);
            break;
        case ZORON_TYPE_STRING:
        case ZORON_TYPE_BINARY: {
            const CodUint8* b = nullptr;
            CodUint32 size = 0;
            CodUint32 vl = 0;
            if (zoron::readCounted(d, pos + 1, &b, &size, &vl) != 0) {
                return -1;
            }
            // Tag, length prefix of vl bytes, then the content.
            end = pos + 1 + vl + size;
            break;
        }
        case ZORON_TYPE_NUMBER: {
            CodBytes nb;
            if (zoron::readNumberBytes(d, pos + 1, &nb) != 0) {
                return -1;
            }
            // Tag and one further byte come before the number's own bytes.
            end = pos + 2 + nb.size;
            break;
        }
        default:
            end = pos + 1 + width;
            break;
    }
    // One check for all the types above: the end comes from lengths stored in the data, so it is
    // compared with the real length before anything is copied.
    if (end > d.len) {
        return zoron::raiseOutOfBounds(d.len, end);
    }
    *bytes = d.ptr + pos;
    *len = static_cast<CodUint32>(end - pos);
    return 0;
}

/* Fails with 710 when the container v holds more than levels levels of containers (itself the
 * first); scalars pass. */
CodResult checkNesting(const ZoronLazyValue& v, CodUint32 levels)
{
    if (v.type != ZORON_TYPE_OBJECT && v.type != ZORON_TYPE_ARRAY) {
        return 0;
    }
    // With levels 1, [1] passes, but [[1]] fails when the inner array is reached with 0 left. An
    // empty container counts as a level like any other. The limit also bounds this function's own
    // recursion.
    if (levels == 0) {
        COD_RAISE(ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");
        return -1;
    }
    const bool isObject = v.type == ZORON_TYPE_OBJECT;
    ZoronObject o;
    ZoronArray a;
    if ((isObject ? zoronLazyGetObject(&v, &o) : zoronLazyGetArray(&v, &a)) != 0) {
        return -1;
    }
    CodUint16 n = isObject ? zoronObjectGetElementCount(&o) : zoronArrayGetElementCount(&a);
    for (CodUint16 i = 0; i < n; i++) {
        ZoronLazyValue m;
        if ((isObject ? zoronObjectGetNthLazyValue(&o, i, &m) : zoronArrayGetLazyValue(&a, i, &m)) != 0 ||
            checkNesting(m, levels - 1) != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

// Parses peText into out, whose previous content is overwritten and not freed. After a failure out
// is a bare root with nothing to release. On success the caller frees the chain with
// zoronPathExprFree and the same allocator, and keeps peText alive until then, as names may point
// into it.
CodResult zoronPathExprInit(CodMemAlloc* alloc, const CodText* peText, ZoronPathExpr* out)
{
    std::memset(out, 0, sizeof(*out));
    out->ty = ZORON_PATH_ROOT;
    PathParser parser(alloc, peText);
    if (parser.parse(out) != 0) {
        zoronPathExprFree(alloc, out);
        std::memset(out, 0, sizeof(*out));
        out->ty = ZORON_PATH_ROOT;
        return -1;
    }
    return 0;
}

// Releases what a record refers to but not the record itself, which stays with the caller.
// Function and root records hold nothing to free.
void zoronPathExprFreeNode(CodMemAlloc* alloc, ZoronPathExpr* node)
{
    if (node->ty == ZORON_PATH_ARRAY_STEP || node->ty == ZORON_PATH_UNMATCHABLE) {
        // A record still being parsed may hold a partial index list or a name: the array step
        // keeps its first item inline, so only a list in an array-step record is walked.
        if (node->ty == ZORON_PATH_ARRAY_STEP) {
            ZoronPathIndices* it = node->inds.next;
            while (it != nullptr) {
                ZoronPathIndices* next = it->next;
                codMemFree(alloc, it);
                it = next;
            }
            node->inds.next = nullptr;
        } else {
            freeOwned(alloc, &node->field);
        }
        return;
    }
    if (node->ty == ZORON_PATH_OBJECT_STEP || node->ty == ZORON_PATH_DESCENDENT_STEP) {
        freeOwned(alloc, &node->field);
    }
}

// Frees the steps behind the root but not the root record, which the caller provided. The next
// pointer is read before the record holding it is freed.
void zoronPathExprFree(CodMemAlloc* alloc, ZoronPathExpr* expr)
{
    ZoronPathExpr* e = expr->next;
    while (e != nullptr) {
        ZoronPathExpr* next = e->next;
        zoronPathExprFreeNode(alloc, e);
        codMemFree(alloc, e);
        e = next;
    }
    expr->next = nullptr;
}

// Starts with the whole document as the single result and lets each step rewrite the result in
// place. The results view the document's bytes, so zoron has to outlive them, except for the
// values that a function step has built.
CodResult zoronPathQuery(CodMemAlloc* alloc, const ZoronPathExpr* expr, const ZoronPathQueryContext* ctx,
                         const Zoron* zoron, ZoronPathResult* result)
{
    *result = ZoronPathResult{};
    if (zoronDataReadLazyValue(&zoron->data, 0, &result->zoron) != 0) {
        result->zoron = ZoronLazyValue{};
        return -1;
    }
    Query q(alloc, ctx);
    for (const ZoronPathExpr* step = expr; step != nullptr; step = step->next) {
        switch (step->ty) {
            case ZORON_PATH_ROOT:
                break;
            case ZORON_PATH_FUNC_STEP:
                if (q.function(step->func, result) != 0) {
                    return -1;
                }
                break;
            // A step that cannot match gives an empty result and success, and the steps behind it
            // need not run.
            case ZORON_PATH_UNMATCHABLE:
                zoronPathResultFree(alloc, result);
                return 0;
            default:
                if (q.apply(step, result) != 0) {
                    return -1;
                }
                break;
        }
    }
    return 0;
}

CodBool zoronPathResultIsEmpty(const ZoronPathResult* result)
{
    // The count stops at the first result found, which is enough to tell.
    return countResults(result, 1) == 0 ? COD_TRUE : COD_FALSE;
}

CodBool zoronPathResultIsSingle(const ZoronPathResult* result)
{
    // A limit of 2 tells one result from several without counting the rest.
    return countResults(result, 2) == 1 ? COD_TRUE : COD_FALSE;
}

// Writes the results as one document: without the wrapper the single result itself, with it an
// array of all results in order, even when there is just one. No result is an error in both modes.
CodResult zoronPathResultOutputZoron(const ZoronPathResult* result, const ZoronPathQueryContext* ctx,
                                     CodMemAlloc* zoronAlloc, Zoron* zoron)
{
    CodUint64 n = countResults(result, UINT64_MAX);
    if (n == 0) {
        COD_RAISE(ERR_CMM_ZORON_PATH_EXPR_NO_RESULT, "found no result");
        return -1;
    }
    if (ctx->wrap != ZORON_PATH_WITH_WRAPPER) {
        if (n > 1) {
            COD_RAISE(ERR_CMM_ZORON_PATH_EXPR_MANY_RESULTS, "found multiple results");
            return -1;
        }
        // The count was exactly 1 here, so the walk is sure to set only; returning false ends it
        // there.
        const ZoronPathResult* only = nullptr;
        walk(result, [&](const ZoronPathResult* r) {
            only = r;
            return false;
        });
        // Must stay in scope until the copy below, since bytes may point into it.
        CodUint8 inlineBuf[8];
        const CodUint8* bytes = nullptr;
        CodUint32 len = 0;
        if (resultBytes(only->zoron, inlineBuf, &bytes, &len) != 0) {
            return -1;
        }
        ZoronBuf buf = zoronBufNew(zoronAlloc);
        if (zoronBufReserve(&buf, len) != 0) {
            return -1;
        }
        std::memcpy(buf.ptr, bytes, len);
        buf.len = len;
        zoronBufMoveToZoron(&buf, zoron);
        return 0;
    }
    ZoronArrayBuilder b{};
    // More than 65535 results: the builder refuses the push past its count with 708.
    if (zoronArrayBuilderCreate(zoronAlloc, static_cast<CodUint16>(std::min<CodUint64>(n, ZORON_MAX_CHILDREN)), 64,
                                &b) != 0) {
        return -1;
    }
    CodResult rc = 0;
    // A copied container is not seen by the builder's nesting count: a result as deep as a whole
    // document would make the wrapper one level deeper than any document may be.
    walk(result, [&](const ZoronPathResult* r) {
        rc = checkNesting(r->zoron, ZORON_MAX_DEPTH - 1);
        rc = rc == 0 ? zoronArrayBuilderPushLazyValue(&b, &r->zoron) : rc;
        return rc == 0;
    });
    if (rc == 0) {
        rc = zoronArrayBuilderFinish(&b, zoron);
    }
    // Covers a failed check, push or finish alike. After success the builder is not freed here, as
    // its content has gone into zoron.
    if (rc != 0) {
        zoronArrayBuilderFree(&b);
    }
    return rc;
}

// Empties a result but does not free the result record itself, which belongs to the caller. Links
// and value are reset, so the record can be reused, as the count function does, or freed a second
// time without effect.
void zoronPathResultFree(CodMemAlloc* alloc, ZoronPathResult* result)
{
    freeList(alloc, result->child);
    freeList(alloc, result->next);
    result->child = nullptr;
    result->next = nullptr;
    freeValue(alloc, result);
}
