/*
 * exp_object_mngr.cpp
 *    Owners, tablespaces, objects, dependencies and privileges of the export, and the orders in
 *    which objects and grants are written.
 */
#include "exp_object_mngr_internal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "error/oxi_cmm_errors.h"

namespace {

struct TypeEntry {
    const CodChar* text;
    PumpObjectType type;
};

// Sorted by text: looked up by bisection.
TypeEntry gObjectTypes[] = {
    {"JOB", PUMP_OBJECT_JOB},
    {"LIBRARY", PUMP_OBJECT_LIBRARY},
    {"MATERIALIZED VIEW", PUMP_OBJECT_MATERIALIZED_VIEW},
    {"PACKAGE", PUMP_OBJECT_PACKAGE},
    {"PACKAGE BODY", PUMP_OBJECT_PACKAGE_BODY},
    {"PROCEDURE", PUMP_OBJECT_PROCEDURE},
    {"SYNONYM", PUMP_OBJECT_SYNONYM},
    {"TRIGGER", PUMP_OBJECT_TRIGGER},
    {"TYPE", PUMP_OBJECT_TYPE},
    {"TYPE BODY", PUMP_OBJECT_TYPE_BODY},
    {"UDF", PUMP_OBJECT_FUNCTION},
    {"VIEW", PUMP_OBJECT_VIEW},
};
static_assert(std::size(gObjectTypes) == 12, "object types");

CodPointer gObjectTypeItems[] = {
    &gObjectTypes[0], &gObjectTypes[1], &gObjectTypes[2], &gObjectTypes[3], &gObjectTypes[4], &gObjectTypes[5],
    &gObjectTypes[6], &gObjectTypes[7], &gObjectTypes[8], &gObjectTypes[9], &gObjectTypes[10], &gObjectTypes[11],
};
static_assert(std::size(gObjectTypeItems) == std::size(gObjectTypes), "one item per type text");
// The bisection view of the type texts.
const CodBsMemberSet gObjectTypeSet = {nullptr, gObjectTypeItems, std::size(gObjectTypes)};

CodInt32 compareTypeText(const CodBsMemberSet* memberSet, const void* target, CodUint32 index)
{
    int c = std::strcmp(static_cast<const CodChar*>(target), static_cast<const TypeEntry*>(memberSet->items[index])->text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

constexpr CodUint32 kExtent = 1024;
constexpr CodUint32 kGroupBytes = EXP_INDEX_GROUP_ENTRIES * sizeof(CodUint32);

std::string_view field(const CodChar* buf, CodInt32 len)
{
    size_t n = len < 0 ? strnlen(buf, DUMP_NAME_SIZE) : static_cast<size_t>(len);
    return {buf, std::min<size_t>(n, DUMP_NAME_SIZE)};
}

int cmp(std::string_view a, std::string_view b)
{
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

CodResult nameTooLong(size_t len)
{
    COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(len + 1), "exporting object");
    return -1;
}

// Copies take a multiple of 8 bytes, the rest zero-filled: the sort reads them a word at a time
// (textOrder, keyHead), never past the copy.
constexpr CodUint32 kTextWord = 8;

CodResult copyStr(ExpMemory* mem, std::string_view s, CodChar** out)
{
    CodUint32 size = static_cast<CodUint32>((s.size() + kTextWord) / kTextWord * kTextWord);
    CodPointer p = nullptr;
    if (expAllocMemory(mem, size, &p) != 0) {
        return -1;
    }
    auto* c = static_cast<CodChar*>(p);
    std::memcpy(c, s.data(), s.size());
    std::memset(c + s.size(), 0, size - s.size());
    *out = c;
    return 0;
}

CodResult addName(List* list, const CodChar* name)
{
    size_t n = std::strlen(name);
    if (n >= DUMP_NAME_SIZE) {
        return nameTooLong(n);
    }
    CodPointer item = nullptr;
    if (listNew(list, &item) != 0) {
        guardErrorCode();
        return -1;
    }
    std::memset(item, 0, DUMP_NAME_SIZE);
    std::memcpy(item, name, n);
    return 0;
}

// Position of name in a byte-sorted list of names, or COD_INVALID_INDEX.
CodUint32 findName(List* list, CodUint32 count, std::string_view name)
{
    CodUint32 lo = 0;
    CodUint32 hi = count;
    while (lo < hi) {
        CodUint32 mid = lo + (hi - lo) / 2;
        int c = cmp(static_cast<const CodChar*>(listGet(list, mid)), name);
        if (c == 0) {
            return mid;
        }
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return COD_INVALID_INDEX;
}

CodResult createList(ExpMemory* mem, CodUint32 itemSize, List** list)
{
    if (listCreate2(expAllocMemory, mem, kExtent, itemSize, list) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

void resetIndex(ExpObjectIndex* index)
{
    if (index->groups != nullptr) {
        listTruncate(index->groups);
    }
    index->count = 0;
    index->capacity = 0;
    index->lastGroup = nullptr;
}

CodResult indexAdd(ExpMemory* mem, ExpObjectIndex* index, CodUint32 value)
{
    if (index->count == index->capacity) {
        CodPointer group = nullptr;
        if (index->groups == nullptr && createList(mem, kGroupBytes, &index->groups) != 0) {
            return -1;
        }
        if (listNew(index->groups, &group) != 0) {
            guardErrorCode();
            return -1;
        }
        index->lastGroup = static_cast<CodUint32*>(group);
        index->capacity += EXP_INDEX_GROUP_ENTRIES;
    }
    index->lastGroup[index->count % EXP_INDEX_GROUP_ENTRIES] = value;
    index->count++;
    return 0;
}

CodUint32 indexGet(ExpObjectIndex* index, CodUint32 i)
{
    auto* group = static_cast<CodUint32*>(listGet(index->groups, i / EXP_INDEX_GROUP_ENTRIES));
    return group[i % EXP_INDEX_GROUP_ENTRIES];
}

ExpObject* objectAt(ExpObjectManager* m, CodUint32 i)
{
    return static_cast<ExpObject*>(listGet(m->objects, i));
}

// A list's members by position while a sort runs. The slots of a list never move and lie in runs
// of half an extent that start at multiples of it (collection/oxi_array.h); the address of each
// run's first slot is taken once, so a member is two loads away without listGet's layout dispatch
// and division, and nothing is copied out of the list.
class ListSlots {
public:
    explicit ListSlots(List* list)
    {
        COD_FATAL_ASSERT(list->array.extentSize == kExtent, "export list extent unexpected");
        for (CodUint32 i = 0; i < list->count; i += kRun) {
            runs_.push_back(objArrayItemAddr(&list->array, i));
        }
    }
    CodPointer operator[](CodUint32 i) const { return runs_[i / kRun][i % kRun]; }

private:
    static constexpr CodUint32 kRun = kExtent / 2;
    std::vector<CodPointer*> runs_;
};

// The high bit of each zero byte of x, exactly: no carry crosses a byte.
CodUint64 zeroBytes(CodUint64 x)
{
    constexpr CodUint64 kLow7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// strcmp's order of two texts copied by copyStr, eight bytes at a time. A word is read only while
// no terminator came before it in either text, and each copy is readable up to the end of the word
// holding its terminator. In a word the first byte that is a's terminator or differs from b's
// settles the order as strcmp does; what follows a terminator is never looked at.
int textOrder(const CodChar* a, const CodChar* b)
{
    for (size_t i = 0;; i += kTextWord) {
        CodUint64 x = 0;
        CodUint64 y = 0;
        std::memcpy(&x, a + i, kTextWord);
        std::memcpy(&y, b + i, kTextWord);
        CodUint64 stops = zeroBytes(x) | (x ^ y);
        if (stops != 0) {
            int bit = std::endian::native == std::endian::little ? std::countr_zero(stops) : std::countl_zero(stops);
            size_t at = i + static_cast<size_t>(bit) / 8;
            auto ca = static_cast<unsigned char>(a[at]);
            auto cb = static_cast<unsigned char>(b[at]);
            return ca == cb ? 0 : (ca < cb ? -1 : 1);
        }
    }
}

// Byte order of (owner, name, type) keys; owners point into one list: equal pointers, equal names.
int cmpKey(const CodChar* o1, const CodChar* n1, const CodChar* t1, const CodChar* o2, const CodChar* n2,
           const CodChar* t2)
{
    if (o1 != o2) {
        int c = std::strcmp(o1, o2);
        if (c != 0) {
            return c;
        }
    }
    int c = textOrder(n1, n2);
    return c != 0 ? c : textOrder(t1, t2);
}

// The first 16 bytes of a name, big-endian and zero-padded: as far as they go, two integer
// comparisons order two names as strcmp does.
struct KeyHead {
    const CodChar* owner;
    CodUint64 high;
    CodUint64 low;
};

// One word of a copied text in text order, the bytes from its terminator on cleared; sets ended
// when the word holds the terminator.
CodUint64 textWord(const CodChar* text, bool* ended)
{
    CodUint64 x = 0;
    std::memcpy(&x, text, kTextWord);
    CodUint64 zeros = zeroBytes(x);
    if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        zeros = __builtin_bswap64(zeros);
    }
    *ended = zeros != 0;
    if (zeros == 0) {
        return x;
    }
    // The terminator's high bit is the highest one set: keep the bytes before it, a whole byte count
    // below 64 bits.
    int keep = std::countl_zero(zeros);
    return x & ~(~CodUint64{0} >> keep);
}

// The name is a text copied by copyStr: words are read only up to the one holding its terminator.
KeyHead keyHead(const CodChar* owner, const CodChar* name)
{
    bool ended = false;
    CodUint64 high = textWord(name, &ended);
    CodUint64 low = ended ? 0 : textWord(name + kTextWord, &ended);
    return {owner, high, low};
}

// -1 or 1 where the owners and heads settle the order of two keys; 0 where only the texts can.
int headOrder(const KeyHead& h1, const KeyHead& h2)
{
    if (h1.owner != h2.owner || (h1.high == h2.high && h1.low == h2.low)) {
        return 0;
    }
    bool less = h1.high != h2.high ? h1.high < h2.high : h1.low < h2.low;
    return less ? -1 : 1;
}

// The key heads of the members that every bisection of a list probes first. A bisection over count
// members walks down one fixed tree of positions (root 1, children 2k and 2k + 1, the midpoints of
// the halves); its upper levels are kept here, small whatever the list's length, so that the probes
// there read neither the slots nor the records and their names, which on long lists miss the cache.
// The searches probe the same positions in the same order and get the answers full comparisons give.
class ProbeTree {
public:
    template <typename HeadAt>
    ProbeTree(CodUint32 count, HeadAt headAt)
    {
        while (size_ < kNodes && size_ <= count) {
            size_ *= 2;
        }
        nodes_.resize(size_);
        fill(1, 0, count, headAt);
    }

    // The head at the node, or null below the kept levels.
    const KeyHead* at(CodUint32 node) const { return node < size_ ? &nodes_[node] : nullptr; }
    // The node probed next, or one below the kept levels once past them.
    CodUint32 next(CodUint32 node, int order) const { return node < size_ ? 2 * node + (order < 0 ? 1 : 0) : node; }

private:
    static constexpr CodUint32 kNodes = 4096;

    template <typename HeadAt>
    void fill(CodUint32 node, CodUint32 lo, CodUint32 hi, HeadAt& headAt)
    {
        if (node >= size_ || lo >= hi) {
            return;
        }
        CodUint32 mid = lo + (hi - lo) / 2;
        nodes_[node] = headAt(mid);
        fill(2 * node, lo, mid, headAt);
        fill(2 * node + 1, mid + 1, hi, headAt);
    }

    CodUint32 size_ = 1;
    std::vector<KeyHead> nodes_;
};

// The sort's views of the two lists.
struct SortViews {
    ExpObjectManager* m;
    ListSlots deps;
    ListSlots objects;
    ProbeTree depTree;
    ProbeTree objTree;

    explicit SortViews(ExpObjectManager* mngr)
        : m(mngr),
          deps(mngr->deps),
          objects(mngr->objects),
          depTree(mngr->deps->count,
                  [this](CodUint32 i) {
                      const ExpDependence* d = dep(i);
                      return keyHead(d->owner, d->name);
                  }),
          objTree(mngr->objects->count, [this](CodUint32 i) {
              const ExpObject* o = object(i);
              return keyHead(o->owner, o->name);
          })
    {
    }
    ExpObject* object(CodUint32 i) const { return static_cast<ExpObject*>(objects[i]); }
    ExpDependence* dep(CodUint32 i) const { return static_cast<ExpDependence*>(deps[i]); }
};

// First dependency of the object (its run starts at id 0), or COD_INVALID_INDEX.
CodUint32 findFirstDep(const SortViews& v, CodUint32 objectPos)
{
    const CodUint32 count = v.m->depSet.count;
    const ExpObject* o = v.object(objectPos);
    const KeyHead target = keyHead(o->owner, o->name);
    CodUint32 lo = 0;
    CodUint32 hi = count;
    CodUint32 node = 1;
    while (lo < hi) {
        CodUint32 mid = lo + (hi - lo) / 2;
        const KeyHead* h = v.depTree.at(node);
        int c = h != nullptr ? headOrder(*h, target) : 0;
        if (c == 0) {
            const ExpDependence* d = v.dep(mid);
            c = cmpKey(d->owner, d->name, d->type, o->owner, o->name, o->typeName);
            if (c == 0 && d->id > 0) {
                c = 1;
            }
        }
        node = v.depTree.next(node, c);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo < count) {
        const ExpDependence* d = v.dep(lo);
        if (d->id == 0 && cmpKey(d->owner, d->name, d->type, o->owner, o->name, o->typeName) == 0) {
            return lo;
        }
    }
    return COD_INVALID_INDEX;
}

CodUint32 findObject(const SortViews& v, const ExpDependence* d)
{
    const KeyHead target = keyHead(d->refOwner, d->refName);
    CodUint32 lo = 0;
    CodUint32 hi = v.m->objSet.count;
    CodUint32 node = 1;
    while (lo < hi) {
        CodUint32 mid = lo + (hi - lo) / 2;
        const KeyHead* h = v.objTree.at(node);
        int c = h != nullptr ? headOrder(*h, target) : 0;
        if (c == 0) {
            const ExpObject* o = v.object(mid);
            c = cmpKey(o->owner, o->name, o->typeName, d->refOwner, d->refName, d->refType);
            if (c == 0) {
                return mid;
            }
        }
        node = v.objTree.next(node, c);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return COD_INVALID_INDEX;
}

struct Frame {
    CodUint32 pos;
    CodUint32 firstDep;
    CodUint32 step;
};

// Depth first without recursion: chains of any length keep the stack small. The stack is the
// caller's, kept from one start to the next.
CodResult analyzeObject(const SortViews& v, CodUint32 start, std::vector<Frame>* stack)
{
    ExpObjectManager* m = v.m;
    const CodUint32 depCount = m->depSet.count;
    stack->clear();
    v.object(start)->depAnalyzed = COD_TRUE;
    stack->push_back({start, findFirstDep(v, start), 0});
    while (!stack->empty()) {
        Frame& f = stack->back();
        bool descended = false;
        while (f.firstDep != COD_INVALID_INDEX && f.firstDep + f.step < depCount) {
            const ExpDependence* d = v.dep(f.firstDep + f.step);
            if (d->id < f.step) {
                break;
            }
            f.step++;
            CodUint32 ref = findObject(v, d);
            if (ref != COD_INVALID_INDEX && !v.object(ref)->depAnalyzed) {
                v.object(ref)->depAnalyzed = COD_TRUE;
                stack->push_back({ref, findFirstDep(v, ref), 0});
                descended = true;
                break;
            }
        }
        if (descended) {
            continue;
        }
        if (indexAdd(m->mem, &m->index, f.pos) != 0) {
            return -1;
        }
        stack->pop_back();
    }
    return 0;
}

ExpObjPrivs* privAt(ExpObjectManager* m, CodUint32 i)
{
    return static_cast<ExpObjPrivs*>(listGet(m->objectPriv, i));
}

// The grant through which p's grantor holds the privilege, or COD_INVALID_INDEX.
CodUint32 findGrantorGrant(ExpObjectManager* m, const ExpObjPrivs* p)
{
    for (CodUint32 i = 0; i < m->objectPriv->count; ++i) {
        const ExpObjPrivs* q = privAt(m, i);
        if (std::strcmp(q->owner, p->owner) == 0 && std::strcmp(q->name, p->name) == 0 &&
            std::strcmp(q->privilege, p->privilege) == 0 && std::strcmp(q->grantee, p->grantor) == 0) {
            return i;
        }
    }
    return COD_INVALID_INDEX;
}

}  // namespace

PumpObjectType expObjectTypeOf(const CodChar* typeName)
{
    CodUint32 at = codBinarySearch(&gObjectTypeSet, typeName, compareTypeText, nullptr);
    return at == COD_INVALID_INDEX ? PUMP_OBJECT_UNKNOWN : gObjectTypes[at].type;
}

CodResult expCreateObjectMngr(ExpMemory* mem, ExpObjectManager* mngr)
{
    std::memset(mngr, 0, sizeof(*mngr));
    mngr->mem = mem;
    if (createList(mem, sizeof(ExpObject), &mngr->objects) != 0 ||
        createList(mem, sizeof(ExpDependence), &mngr->deps) != 0 ||
        createList(mem, sizeof(ExpObjPrivs), &mngr->objectPriv) != 0 ||
        createList(mem, DUMP_NAME_SIZE, &mngr->owners) != 0 || createList(mem, DUMP_NAME_SIZE, &mngr->spaces) != 0 ||
        createList(mem, kGroupBytes, &mngr->index.groups) != 0 ||
        createList(mem, kGroupBytes, &mngr->privIndex.groups) != 0) {
        return -1;
    }
    return 0;
}

void expDestroyObjectMngr(ExpObjectManager* mngr)
{
    // Every byte belongs to the block memory, released as a whole by its owner.
    std::memset(mngr, 0, sizeof(*mngr));
}

CodResult expOwnerAdd(ExpObjectManager* mngr, const CodChar* owner)
{
    return addName(mngr->owners, owner);
}

void expInitOwnerSet(ExpObjectManager* mngr)
{
    mngr->ownerSet.owner = mngr;
    mngr->ownerSet.items = nullptr;  // names are bisected in the list itself
    mngr->ownerSet.count = mngr->owners->count;
}

CodResult expSpaceAdd(ExpObjectManager* mngr, const CodChar* name)
{
    return addName(mngr->spaces, name);
}

void expInitSpaceSet(ExpObjectManager* mngr)
{
    mngr->spaceSet.owner = mngr;
    mngr->spaceSet.items = nullptr;
    mngr->spaceSet.count = mngr->spaces->count;
}

CodUint32 expGetSpaceId(ExpObjectManager* mngr, const CodChar* name)
{
    CodUint32 pos = findName(mngr->spaces, mngr->spaceSet.count, name);
    return pos == COD_INVALID_INDEX ? EXP_SPACE_ID_INVALID : pos;
}

CodResult expObjectAdd(ExpObjectManager* mngr, const ExpObjectDesc* desc)
{
    CodUint32 owner = findName(mngr->owners, mngr->ownerSet.count, field(desc->owner, desc->ownerLen));
    std::string typeText(field(desc->type, desc->typeLen));
    PumpObjectType type = expObjectTypeOf(typeText.c_str());
    if (owner == COD_INVALID_INDEX || type == PUMP_OBJECT_UNKNOWN) {
        return 0;
    }
    CodPointer item = nullptr;
    if (listNew(mngr->objects, &item) != 0) {
        guardErrorCode();
        return -1;
    }
    auto* o = static_cast<ExpObject*>(item);
    std::memset(o, 0, sizeof(*o));
    if (copyStr(mngr->mem, field(desc->name, desc->nameLen), &o->name) != 0 ||
        copyStr(mngr->mem, typeText, &o->typeName) != 0) {
        return -1;
    }
    o->type = type;
    o->owner = static_cast<CodChar*>(listGet(mngr->owners, owner));
    return 0;
}

CodResult expDependenceAdd(ExpObjectManager* mngr, const ExpDependenceDesc* desc)
{
    CodUint32 owner = findName(mngr->owners, mngr->ownerSet.count, field(desc->owner, desc->ownerLen));
    CodUint32 refOwner = findName(mngr->owners, mngr->ownerSet.count, field(desc->refOwner, desc->refOwnerLen));
    if (owner == COD_INVALID_INDEX || refOwner == COD_INVALID_INDEX) {
        return 0;
    }
    CodPointer item = nullptr;
    if (listNew(mngr->deps, &item) != 0) {
        guardErrorCode();
        return -1;
    }
    auto* d = static_cast<ExpDependence*>(item);
    std::memset(d, 0, sizeof(*d));
    if (copyStr(mngr->mem, field(desc->name, desc->nameLen), &d->name) != 0 ||
        copyStr(mngr->mem, field(desc->type, desc->typeLen), &d->type) != 0 ||
        copyStr(mngr->mem, field(desc->refName, desc->refNameLen), &d->refName) != 0 ||
        copyStr(mngr->mem, field(desc->refType, desc->refTypeLen), &d->refType) != 0) {
        return -1;
    }
    d->owner = static_cast<CodChar*>(listGet(mngr->owners, owner));
    d->refOwner = static_cast<CodChar*>(listGet(mngr->owners, refOwner));
    bool sameRun = mngr->prevOwner != nullptr && std::strcmp(mngr->prevOwner, d->owner) == 0 &&
                   std::strcmp(mngr->prevName, d->name) == 0 && std::strcmp(mngr->prevType, d->type) == 0;
    d->id = sameRun ? mngr->prevId + 1 : 0;
    mngr->prevId = d->id;
    mngr->prevOwner = d->owner;
    mngr->prevName = d->name;
    mngr->prevType = d->type;
    return 0;
}

CodResult expSortByDeps(ExpObjectManager* mngr)
{
    // The sets are the lists themselves, searched in place.
    mngr->depSet = {mngr, nullptr, mngr->deps->count};
    mngr->objSet = {mngr, nullptr, mngr->objects->count};
    SortViews views(mngr);
    std::vector<Frame> stack;
    CodResult rc = 0;
    for (CodUint32 i = 0; i < mngr->objSet.count && rc == 0; ++i) {
        if (!views.object(i)->depAnalyzed) {
            rc = analyzeObject(views, i, &stack);
        }
    }
    return rc;
}

CodUint32 expObjectCount(const ExpObjectManager* mngr)
{
    return mngr->index.count;
}

ExpObject* expObjectGet(ExpObjectManager* mngr, CodUint32 i)
{
    return objectAt(mngr, indexGet(&mngr->index, i));
}

void expObjectTruncate(ExpObjectManager* mngr)
{
    listTruncate(mngr->objects);
}

void expObjectTruncateAll(ExpObjectManager* mngr)
{
    listTruncate(mngr->objects);
    listTruncate(mngr->deps);
    resetIndex(&mngr->index);
    mngr->prevOwner = nullptr;
    mngr->prevName = nullptr;
    mngr->prevType = nullptr;
    mngr->prevId = 0;
}

CodResult expObjectPrivAdd(ExpObjectManager* mngr, const ExpObjPrivs* priv)
{
    CodPointer item = nullptr;
    if (listNew(mngr->objectPriv, &item) != 0) {
        guardErrorCode();
        return -1;
    }
    auto* p = static_cast<ExpObjPrivs*>(item);
    std::memset(p, 0, sizeof(*p));
    auto copy = [](CodChar* dst, const CodChar* src) { std::memcpy(dst, src, strnlen(src, DUMP_NAME_SIZE - 1)); };
    copy(p->grantor, priv->grantor);
    copy(p->grantee, priv->grantee);
    copy(p->privilege, priv->privilege);
    copy(p->owner, priv->owner);
    copy(p->name, priv->name);
    p->grantOption = priv->grantOption;
    return 0;
}

CodResult expSortPrivByDeps(ExpObjectManager* mngr)
{
    mngr->objPrivSet = {mngr, nullptr, mngr->objectPriv->count};
    resetIndex(&mngr->privIndex);
    std::vector<CodUint32> chain;
    for (CodUint32 i = 0; i < mngr->objectPriv->count; ++i) {
        if (privAt(mngr, i)->depAnalyzed) {
            continue;
        }
        // Walk up the grantors first; a record being analyzed counts as analyzed, so a cycle ends.
        chain.clear();
        for (CodUint32 k = i; k != COD_INVALID_INDEX && !privAt(mngr, k)->depAnalyzed;
             k = findGrantorGrant(mngr, privAt(mngr, k))) {
            privAt(mngr, k)->depAnalyzed = COD_TRUE;
            chain.push_back(k);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (indexAdd(mngr->mem, &mngr->privIndex, *it) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

CodUint32 expObjectPrivCount(const ExpObjectManager* mngr)
{
    return mngr->privIndex.count;
}

ExpObjPrivs* expObjectPrivGet(ExpObjectManager* mngr, CodUint32 i)
{
    return privAt(mngr, indexGet(&mngr->privIndex, i));
}

void expObjectPrivTruncate(ExpObjectManager* mngr)
{
    listTruncate(mngr->objectPriv);
}
