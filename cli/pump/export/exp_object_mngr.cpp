/*
 * exp_object_mngr.cpp
 *    Owners, tablespaces, objects, dependencies and privileges of the export, and the orders in
 *    which objects and grants are written.
 */
#include "exp_object_mngr_internal.h"

#include <algorithm>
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

CodResult copyStr(ExpMemory* mem, std::string_view s, CodChar** out)
{
    CodPointer p = nullptr;
    if (expAllocMemory(mem, static_cast<CodUint32>(s.size() + 1), &p) != 0) {
        return -1;
    }
    auto* c = static_cast<CodChar*>(p);
    std::memcpy(c, s.data(), s.size());
    c[s.size()] = '\0';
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

// The members of the bisection views: plain pointer arrays while a sort runs.
ExpObject* setObject(ExpObjectManager* m, CodUint32 i)
{
    return static_cast<ExpObject*>(m->objSet.items[i]);
}

ExpDependence* setDep(ExpObjectManager* m, CodUint32 i)
{
    return static_cast<ExpDependence*>(m->depSet.items[i]);
}

void fillSet(CodBsMemberSet* set, ExpObjectManager* m, List* list, std::vector<CodPointer>* items)
{
    items->resize(list->count);
    for (CodUint32 i = 0; i < list->count; ++i) {
        (*items)[i] = listGet(list, i);
    }
    *set = {m, items->data(), list->count};
}

// The first 16 bytes of a name, big-endian and zero-padded, in an array beside the bisection view:
// a probe whose owner and name head settle the order reads neither the record nor its texts (two
// loads that miss the cache on long lists). The order is strcmp's, so every probe answers as a full
// comparison would and the searches visit the same positions.
struct KeyHead {
    const CodChar* owner;
    CodUint64 high;
    CodUint64 low;
};

KeyHead keyHead(const CodChar* owner, const CodChar* name)
{
    unsigned char b[16] = {0};
    for (size_t i = 0; i < sizeof(b) && name[i] != '\0'; ++i) {
        b[i] = static_cast<unsigned char>(name[i]);
    }
    CodUint64 high = 0;
    CodUint64 low = 0;
    for (size_t i = 0; i < 8; ++i) {
        high = high << 8 | b[i];
        low = low << 8 | b[i + 8];
    }
    return {owner, high, low};
}

// The sort's bisection views with their key heads, position for position.
struct SortViews {
    ExpObjectManager* m;
    std::vector<KeyHead> depKeys;
    std::vector<KeyHead> objKeys;
};

// The order of two keys as far as their heads settle it: -1 or 1; 0 when the owner and the head are
// the same, 2 when the owners differ (their texts decide).
int headOrder(const KeyHead& h1, const KeyHead& h2)
{
    if (h1.owner != h2.owner) {
        return 2;
    }
    if (h1.high != h2.high) {
        return h1.high < h2.high ? -1 : 1;
    }
    if (h1.low != h2.low) {
        return h1.low < h2.low ? -1 : 1;
    }
    return 0;
}

// Byte order of (owner, name, type) keys; strcmp keeps it to one pass over each text.
int cmpKey(const KeyHead& h1, const CodChar* n1, const CodChar* t1, const KeyHead& h2, const CodChar* n2,
           const CodChar* t2)
{
    int c = headOrder(h1, h2);
    if (c == 2) {
        c = std::strcmp(h1.owner, h2.owner);  // owners point into one list: equal pointers, equal names
        if (c == 0) {
            c = std::strcmp(n1, n2);
        }
    } else if (c != 0) {
        return c;
    } else if ((h1.low & 0xFF) != 0) {
        // Equal heads: a name that ends inside them ends there in both; else both go on past them.
        c = std::strcmp(n1 + 16, n2 + 16);
    }
    if (c == 0) {
        c = std::strcmp(t1, t2);
    }
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// First dependency of the object (its run starts at id 0), or COD_INVALID_INDEX.
CodUint32 findFirstDep(const SortViews& v, CodUint32 objectPos)
{
    ExpObjectManager* m = v.m;
    const ExpObject* o = setObject(m, objectPos);
    const KeyHead& target = v.objKeys[objectPos];
    CodUint32 lo = 0;
    CodUint32 hi = m->depSet.count;
    while (lo < hi) {
        CodUint32 mid = lo + (hi - lo) / 2;
        const KeyHead& h = v.depKeys[mid];
        int c = headOrder(h, target);
        if (c == 0 || c == 2) {
            const ExpDependence* d = setDep(m, mid);
            c = cmpKey(h, d->name, d->type, target, o->name, o->typeName);
            if (c == 0 && d->id > 0) {
                c = 1;
            }
        }
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo < m->depSet.count) {
        const ExpDependence* d = setDep(m, lo);
        if (d->id == 0 && cmpKey(v.depKeys[lo], d->name, d->type, target, o->name, o->typeName) == 0) {
            return lo;
        }
    }
    return COD_INVALID_INDEX;
}

CodUint32 findObject(const SortViews& v, const ExpDependence* d)
{
    ExpObjectManager* m = v.m;
    const KeyHead target = keyHead(d->refOwner, d->refName);
    CodUint32 lo = 0;
    CodUint32 hi = m->objSet.count;
    while (lo < hi) {
        CodUint32 mid = lo + (hi - lo) / 2;
        const KeyHead& h = v.objKeys[mid];
        int c = headOrder(h, target);
        if (c == 0 || c == 2) {
            const ExpObject* o = setObject(m, mid);
            c = cmpKey(h, o->name, o->typeName, target, d->refName, d->refType);
        }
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

// Depth first without recursion: chains of any length keep the stack small.
CodResult analyzeObject(const SortViews& v, CodUint32 start)
{
    ExpObjectManager* m = v.m;
    struct Frame {
        CodUint32 pos;
        CodUint32 firstDep;
        CodUint32 step;
    };
    std::vector<Frame> stack;
    setObject(m, start)->depAnalyzed = COD_TRUE;
    stack.push_back({start, findFirstDep(v, start), 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        bool descended = false;
        while (f.firstDep != COD_INVALID_INDEX && f.firstDep + f.step < m->depSet.count) {
            const ExpDependence* d = setDep(m, f.firstDep + f.step);
            if (d->id < f.step) {
                break;
            }
            f.step++;
            CodUint32 ref = findObject(v, d);
            if (ref != COD_INVALID_INDEX && !setObject(m, ref)->depAnalyzed) {
                setObject(m, ref)->depAnalyzed = COD_TRUE;
                stack.push_back({ref, findFirstDep(v, ref), 0});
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
        stack.pop_back();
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
    std::vector<CodPointer> deps;
    std::vector<CodPointer> objects;
    fillSet(&mngr->depSet, mngr, mngr->deps, &deps);
    fillSet(&mngr->objSet, mngr, mngr->objects, &objects);
    SortViews views{mngr, {}, {}};
    views.depKeys.reserve(mngr->depSet.count);
    for (CodUint32 i = 0; i < mngr->depSet.count; ++i) {
        const ExpDependence* d = setDep(mngr, i);
        views.depKeys.push_back(keyHead(d->owner, d->name));
    }
    views.objKeys.reserve(mngr->objSet.count);
    for (CodUint32 i = 0; i < mngr->objSet.count; ++i) {
        const ExpObject* o = setObject(mngr, i);
        views.objKeys.push_back(keyHead(o->owner, o->name));
    }
    CodResult rc = 0;
    for (CodUint32 i = 0; i < mngr->objSet.count && rc == 0; ++i) {
        if (!setObject(mngr, i)->depAnalyzed) {
            rc = analyzeObject(views, i);
        }
    }
    mngr->depSet.items = nullptr;
    mngr->objSet.items = nullptr;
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
