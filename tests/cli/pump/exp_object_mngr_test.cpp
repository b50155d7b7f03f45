// The export's object manager: what it keeps, the dependency order of objects and the order of
// grants along grant chains.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "infra/error_fixture.h"
#include "pump/export/exp_object_mngr_internal.h"

namespace {

class ObjectMngrTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        ASSERT_EQ(expCreateMemory(&mem_, EXP_MEMORY_BLOCK_SIZE), 0);
        ASSERT_EQ(expCreateObjectMngr(&mem_, &m_), 0);
    }
    void TearDown() override
    {
        expDestroyObjectMngr(&m_);
        expDestroyMemory(&mem_);
        CleanErrorTest::TearDown();
    }
    void owners(std::initializer_list<const char*> names)
    {
        for (const char* n : names) {
            ASSERT_EQ(expOwnerAdd(&m_, n), 0);
        }
        expInitOwnerSet(&m_);
    }
    void obj(const char* owner, const char* name, const char* type)
    {
        ExpObjectDesc d{};
        d.ownerLen = static_cast<CodInt32>(snprintf(d.owner, sizeof(d.owner), "%s", owner));
        d.nameLen = static_cast<CodInt32>(snprintf(d.name, sizeof(d.name), "%s", name));
        d.typeLen = static_cast<CodInt32>(snprintf(d.type, sizeof(d.type), "%s", type));
        ASSERT_EQ(expObjectAdd(&m_, &d), 0);
    }
    void dep(const char* owner, const char* name, const char* type, const char* refOwner, const char* refName,
             const char* refType)
    {
        ExpDependenceDesc d{};
        d.ownerLen = static_cast<CodInt32>(snprintf(d.owner, sizeof(d.owner), "%s", owner));
        d.nameLen = static_cast<CodInt32>(snprintf(d.name, sizeof(d.name), "%s", name));
        d.typeLen = static_cast<CodInt32>(snprintf(d.type, sizeof(d.type), "%s", type));
        d.refOwnerLen = static_cast<CodInt32>(snprintf(d.refOwner, sizeof(d.refOwner), "%s", refOwner));
        d.refNameLen = static_cast<CodInt32>(snprintf(d.refName, sizeof(d.refName), "%s", refName));
        d.refTypeLen = static_cast<CodInt32>(snprintf(d.refType, sizeof(d.refType), "%s", refType));
        ASSERT_EQ(expDependenceAdd(&m_, &d), 0);
    }
    std::vector<std::string> order()
    {
        EXPECT_EQ(expSortByDeps(&m_), 0);
        std::vector<std::string> out;
        for (CodUint32 i = 0; i < expObjectCount(&m_); ++i) {
            ExpObject* o = expObjectGet(&m_, i);
            out.push_back(std::string(o->owner) + "." + o->name);
        }
        return out;
    }
    ExpDependence* depAt(CodUint32 i) { return static_cast<ExpDependence*>(listGet(m_.deps, i)); }

    ExpMemory mem_{};
    ExpObjectManager m_{};
};

TEST_F(ObjectMngrTest, RowsOfUnknownOwnersAndOfTablesSequencesIndexesAreDropped)
{
    owners({"A", "B"});
    obj("A", "T", "TABLE");
    obj("A", "S", "SEQUENCE");
    obj("A", "I", "INDEX");
    obj("C", "V", "VIEW");
    obj("A", "X", "NO SUCH TYPE");
    obj("A", "F", "UDF");
    obj("B", "PB", "PACKAGE BODY");
    ASSERT_EQ(m_.objects->count, 2u);
    auto* f = static_cast<ExpObject*>(listGet(m_.objects, 0));
    EXPECT_STREQ(f->name, "F");
    EXPECT_STREQ(f->typeName, "UDF");
    EXPECT_EQ(f->type, PUMP_OBJECT_FUNCTION);
    EXPECT_EQ(f->owner, static_cast<CodChar*>(listGet(m_.owners, 0)));  // shares the owner's entry
    EXPECT_EQ(static_cast<ExpObject*>(listGet(m_.objects, 1))->type, PUMP_OBJECT_PACKAGE_BODY);
    dep("C", "V", "VIEW", "A", "F", "UDF");  // an owner not exported
    dep("A", "V", "VIEW", "C", "F", "UDF");
    EXPECT_EQ(m_.deps->count, 0u);
}

TEST_F(ObjectMngrTest, TypeTextsMapToTheirKinds)
{
    struct Case {
        const char* text;
        PumpObjectType type;
    };
    const Case cases[] = {
        {"JOB", PUMP_OBJECT_JOB},           {"LIBRARY", PUMP_OBJECT_LIBRARY},
        {"MATERIALIZED VIEW", PUMP_OBJECT_MATERIALIZED_VIEW},
        {"PACKAGE", PUMP_OBJECT_PACKAGE},   {"PACKAGE BODY", PUMP_OBJECT_PACKAGE_BODY},
        {"PROCEDURE", PUMP_OBJECT_PROCEDURE}, {"SYNONYM", PUMP_OBJECT_SYNONYM},
        {"TRIGGER", PUMP_OBJECT_TRIGGER},   {"TYPE", PUMP_OBJECT_TYPE},
        {"TYPE BODY", PUMP_OBJECT_TYPE_BODY}, {"UDF", PUMP_OBJECT_FUNCTION},
        {"VIEW", PUMP_OBJECT_VIEW},         {"view", PUMP_OBJECT_UNKNOWN},
        {"TABLE", PUMP_OBJECT_UNKNOWN},     {"", PUMP_OBJECT_UNKNOWN},
        {"FUNCTION", PUMP_OBJECT_UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expObjectTypeOf(c.text), c.type) << c.text;
    }
}

TEST_F(ObjectMngrTest, ObjectsFollowWhatTheyDependOnWhateverTheListOrder)
{
    owners({"A"});
    // Sorted by name as the query delivers them: P, V1, V2; V2 -> V1 -> P.
    obj("A", "P", "PROCEDURE");
    obj("A", "V1", "VIEW");
    obj("A", "V2", "VIEW");
    dep("A", "V1", "VIEW", "A", "P", "PROCEDURE");
    dep("A", "V2", "VIEW", "A", "V1", "VIEW");
    EXPECT_EQ(order(), (std::vector<std::string>{"A.P", "A.V1", "A.V2"}));
}

TEST_F(ObjectMngrTest, ADependencyMovesTheReferencedObjectAhead)
{
    owners({"A"});
    obj("A", "P", "VIEW");   // P -> Q -> R, listed P, Q, R
    obj("A", "Q", "VIEW");
    obj("A", "R", "PROCEDURE");
    obj("A", "S", "VIEW");   // no dependencies: stays in list order
    dep("A", "P", "VIEW", "A", "Q", "VIEW");
    dep("A", "P", "VIEW", "A", "T", "TABLE");  // not in the list: no effect
    dep("A", "Q", "VIEW", "A", "R", "PROCEDURE");
    EXPECT_EQ(depAt(0)->id, 0u);
    EXPECT_EQ(depAt(1)->id, 1u);
    EXPECT_EQ(depAt(2)->id, 0u);
    EXPECT_EQ(order(), (std::vector<std::string>{"A.R", "A.Q", "A.P", "A.S"}));
}

TEST_F(ObjectMngrTest, ACycleIsWrittenOnceCutWhereItIsEntered)
{
    owners({"A", "B"});
    obj("A", "X", "VIEW");
    obj("B", "Y", "VIEW");
    dep("A", "X", "VIEW", "B", "Y", "VIEW");
    dep("B", "Y", "VIEW", "A", "X", "VIEW");
    EXPECT_EQ(order(), (std::vector<std::string>{"B.Y", "A.X"}));
}

// Objects of every exported owner take part; one that several depend on is written once, before the
// first of them.
TEST_F(ObjectMngrTest, SharedAndCrossOwnerDependenciesKeepEachObjectOnce)
{
    struct Obj {
        const char* owner;
        const char* name;
        const char* type;
    };
    struct Dep {
        const char* owner;
        const char* name;
        const char* type;
        const char* refOwner;
        const char* refName;
        const char* refType;
    };
    struct Case {
        const char* what;
        std::vector<Obj> objects;
        std::vector<Dep> deps;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"two views on one procedure",
         {{"A", "P1", "VIEW"}, {"A", "P2", "VIEW"}, {"A", "Z", "PROCEDURE"}},
         {{"A", "P1", "VIEW", "A", "Z", "PROCEDURE"}, {"A", "P2", "VIEW", "A", "Z", "PROCEDURE"}},
         {"A.Z", "A.P1", "A.P2"}},
        {"a view on another owner's function",
         {{"A", "V", "VIEW"}, {"B", "F", "UDF"}, {"B", "W", "VIEW"}},
         {{"A", "V", "VIEW", "B", "F", "UDF"}},
         {"B.F", "A.V", "B.W"}},
        // Same name under another owner or with another type: not the object the dependency names.
        {"a name held by another owner or type",
         {{"A", "V", "VIEW"}, {"A", "X", "TYPE BODY"}, {"B", "X", "TYPE"}},
         {{"A", "V", "VIEW", "A", "X", "TYPE"}},
         {"A.V", "A.X", "B.X"}},
        // The package body's run follows the package's: each walk stops at the end of its own run.
        {"runs side by side",
         {{"A", "K", "PACKAGE"}, {"A", "K", "PACKAGE BODY"}, {"A", "M", "VIEW"}, {"A", "N", "VIEW"}},
         {{"A", "K", "PACKAGE", "A", "N", "VIEW"}, {"A", "K", "PACKAGE BODY", "A", "K", "PACKAGE"},
          {"A", "K", "PACKAGE BODY", "A", "M", "VIEW"}},
         {"A.N", "A.K", "A.M", "A.K"}},
    };
    owners({"A", "B"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expObjectTruncateAll(&m_);
        for (const Obj& o : c.objects) {
            obj(o.owner, o.name, o.type);
        }
        for (const Dep& d : c.deps) {
            dep(d.owner, d.name, d.type, d.refOwner, d.refName, d.refType);
        }
        EXPECT_EQ(order(), c.order);
    }
}

TEST_F(ObjectMngrTest, SameNameWithAnotherTypeIsAnotherObject)
{
    owners({"A"});
    obj("A", "T", "TYPE");
    obj("A", "T", "TYPE BODY");
    obj("A", "U", "TYPE");
    dep("A", "T", "TYPE", "A", "U", "TYPE");
    dep("A", "T", "TYPE BODY", "A", "T", "TYPE");
    EXPECT_EQ(order(), (std::vector<std::string>{"A.U", "A.T", "A.T"}));
    EXPECT_EQ(expObjectGet(&m_, 1)->type, PUMP_OBJECT_TYPE);
    EXPECT_EQ(expObjectGet(&m_, 2)->type, PUMP_OBJECT_TYPE_BODY);
}

// The lookups are bisections over the lists as they stand. Lists in query order are what the
// manager is built for; lists out of it must still give what the bisections find there, which
// hides some dependencies.
TEST_F(ObjectMngrTest, LookupsFindWhatBisectionsFindInTheListsAsTheyStand)
{
    struct Obj {
        const char* name;
        const char* type;
    };
    struct Dep {
        const char* name;
        const char* type;
        const char* refName;
        const char* refType;
    };
    struct Case {
        const char* what;
        std::vector<Obj> objects;
        std::vector<Dep> deps;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        // Y's search in the dependencies passes X's row; X's search finds it, and the search for Z
        // in [Y, X, Z] finds Z: Z moves ahead of X.
        {"objects out of order",
         {{"Y", "VIEW"}, {"X", "VIEW"}, {"Z", "VIEW"}},
         {{"X", "VIEW", "Z", "VIEW"}},
         {"A.Y", "A.Z", "A.X"}},
        // The searches for P and for Q in [Q->R, P->Q] both miss: nothing moves.
        {"dependencies out of order",
         {{"P", "VIEW"}, {"Q", "VIEW"}, {"R", "VIEW"}},
         {{"Q", "VIEW", "R", "VIEW"}, {"P", "VIEW", "Q", "VIEW"}},
         {"A.P", "A.Q", "A.R"}},
        // Both copies of V find the same run; the second finds W analyzed already.
        {"an object listed twice",
         {{"V", "VIEW"}, {"V", "VIEW"}, {"W", "VIEW"}},
         {{"V", "VIEW", "W", "VIEW"}},
         {"A.W", "A.V", "A.V"}},
        // Runs of several dependencies next to objects without any.
        {"runs in query order",
         {{"A1", "VIEW"}, {"B1", "VIEW"}, {"B2", "UDF"}, {"C1", "VIEW"}, {"D1", "PROCEDURE"}},
         {{"B1", "VIEW", "D1", "PROCEDURE"}, {"B1", "VIEW", "B2", "UDF"}, {"C1", "VIEW", "A1", "VIEW"},
          {"E1", "VIEW", "A1", "VIEW"}},
         {"A.A1", "A.D1", "A.B2", "A.B1", "A.C1"}},
        // Names alike in their first 16 bytes or more, names that begin others (15, 16 and 17
        // bytes), and bytes above 0x7F, which strcmp orders last.
        {"names alike at their start",
         {{"LONG_NAME_SHARED_A", "VIEW"},
          {"LONG_NAME_SHARED_B", "VIEW"},
          {"PREFIX_FIFTEEN_", "VIEW"},
          {"PREFIX_FIFTEEN_X", "VIEW"},
          {"PREFIX_FIFTEEN_XY", "VIEW"},
          {"\xC3\x89TUDE", "VIEW"}},
         {{"LONG_NAME_SHARED_A", "VIEW", "LONG_NAME_SHARED_B", "VIEW"},
          {"LONG_NAME_SHARED_B", "VIEW", "PREFIX_FIFTEEN_XY", "VIEW"},
          {"PREFIX_FIFTEEN_", "VIEW", "\xC3\x89TUDE", "VIEW"},
          {"PREFIX_FIFTEEN_X", "VIEW", "PREFIX_FIFTEEN_", "VIEW"}},
         {"A.PREFIX_FIFTEEN_XY", "A.LONG_NAME_SHARED_B", "A.LONG_NAME_SHARED_A", "A.\xC3\x89TUDE",
          "A.PREFIX_FIFTEEN_", "A.PREFIX_FIFTEEN_X"}},
    };
    owners({"A"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expObjectTruncateAll(&m_);
        for (const Obj& o : c.objects) {
            obj("A", o.name, o.type);
        }
        for (const Dep& d : c.deps) {
            dep("A", d.name, d.type, "A", d.refName, d.refType);
        }
        EXPECT_EQ(order(), c.order);
    }
}

// Long lists, partly out of query order: the searches go past the levels the sort keeps beside
// the lists and read the records there. The order must be the one plain bisections with strcmp
// give over the lists as they stand, modelled here.
TEST_F(ObjectMngrTest, LongListsOutOfOrderFindWhatPlainBisectionsFind)
{
    owners({"A", "B"});
    CodUint32 seed = 12345;
    auto next = [&seed](CodUint32 below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    struct Key {
        std::string owner;
        std::string name;
        std::string type;
    };
    auto less = [](const Key& x, const Key& y) {
        int c = std::strcmp(x.owner.c_str(), y.owner.c_str());
        c = c != 0 ? c : std::strcmp(x.name.c_str(), y.name.c_str());
        return (c != 0 ? c : std::strcmp(x.type.c_str(), y.type.c_str())) < 0;
    };
    // Names of many lengths: shared heads of 16 bytes and more, names that begin others, bytes
    // above 0x7F; a type and its body under one name.
    std::vector<Key> keys;
    const int n = 12000;
    for (int i = 0; i < n; ++i) {
        char b[64];
        switch (i % 5) {
            case 0:
                snprintf(b, sizeof(b), "V%05d", i);
                break;
            case 1:
                snprintf(b, sizeof(b), "LONG_SHARED_HEAD_%d", i);
                break;
            case 2:
                snprintf(b, sizeof(b), "P%d", i / 7);
                break;
            case 3:
                snprintf(b, sizeof(b), "\xC3\x89%07d_%s", i, i % 2 ? "X" : "XY");
                break;
            default:
                snprintf(b, sizeof(b), "%s", std::string(static_cast<size_t>(1 + i % 60), 'N').c_str());
                break;
        }
        const char* type = i % 5 == 2 ? (i % 2 ? "TYPE" : "TYPE BODY") : (i % 3 ? "VIEW" : "UDF");
        keys.push_back({i % 4 ? "A" : "B", b, type});
    }
    std::sort(keys.begin(), keys.end(), less);
    auto disorder = [&next](auto& list, int swaps) {
        for (int k = 0; k < swaps; ++k) {
            size_t i = next(static_cast<CodUint32>(list.size()));
            size_t j = k % 2 ? next(static_cast<CodUint32>(list.size())) : std::min(i + 1, list.size() - 1);
            std::swap(list[i], list[j]);
        }
    };
    std::vector<std::pair<Key, Key>> deps;
    for (const Key& k : keys) {
        for (CodUint32 d = next(4); d > 0; --d) {
            Key ref = keys[next(static_cast<CodUint32>(keys.size()))];
            if (next(10) == 0) {
                ref.name += "_MISSING";
            }
            deps.push_back({k, ref});
        }
    }
    disorder(keys, 40);
    disorder(deps, 40);
    for (const Key& k : keys) {
        obj(k.owner.c_str(), k.name.c_str(), k.type.c_str());
    }
    for (const auto& [k, r] : deps) {
        dep(k.owner.c_str(), k.name.c_str(), k.type.c_str(), r.owner.c_str(), r.name.c_str(), r.type.c_str());
    }
    ASSERT_EQ(m_.objects->count, static_cast<CodUint32>(n));
    ASSERT_GT(m_.deps->count, 16000u);

    // The model: the same walks over the same records, every comparison a strcmp.
    auto objAt = [&](CodUint32 i) { return static_cast<ExpObject*>(listGet(m_.objects, i)); };
    auto order3 = [](const CodChar* o1, const CodChar* n1, const CodChar* t1, const CodChar* o2,
                     const CodChar* n2, const CodChar* t2) {
        int c = std::strcmp(o1, o2);
        c = c != 0 ? c : std::strcmp(n1, n2);
        return c != 0 ? c : std::strcmp(t1, t2);
    };
    const CodUint32 depCount = m_.deps->count;
    auto firstDep = [&](const ExpObject* o) -> CodUint32 {
        CodUint32 lo = 0;
        CodUint32 hi = depCount;
        while (lo < hi) {
            CodUint32 mid = lo + (hi - lo) / 2;
            const ExpDependence* d = depAt(mid);
            int c = order3(d->owner, d->name, d->type, o->owner, o->name, o->typeName);
            if (c == 0 && d->id > 0) {
                c = 1;
            }
            if (c < 0) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (lo < depCount) {
            const ExpDependence* d = depAt(lo);
            if (d->id == 0 && order3(d->owner, d->name, d->type, o->owner, o->name, o->typeName) == 0) {
                return lo;
            }
        }
        return COD_INVALID_INDEX;
    };
    auto findObj = [&](const ExpDependence* d) -> CodUint32 {
        CodUint32 lo = 0;
        CodUint32 hi = static_cast<CodUint32>(n);
        while (lo < hi) {
            CodUint32 mid = lo + (hi - lo) / 2;
            const ExpObject* o = objAt(mid);
            int c = order3(o->owner, o->name, o->typeName, d->refOwner, d->refName, d->refType);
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
    };
    std::vector<bool> seen(static_cast<size_t>(n), false);
    std::vector<const ExpObject*> want;
    std::vector<std::pair<CodUint32, CodUint32>> stack;  // position, next step of its run
    for (CodUint32 i = 0; i < static_cast<CodUint32>(n); ++i) {
        if (seen[i]) {
            continue;
        }
        seen[i] = true;
        stack.push_back({i, 0});
        while (!stack.empty()) {
            auto& [pos, step] = stack.back();
            CodUint32 first = firstDep(objAt(pos));
            bool descended = false;
            while (first != COD_INVALID_INDEX && first + step < depCount && depAt(first + step)->id >= step) {
                CodUint32 ref = findObj(depAt(first + step));
                ++step;
                if (ref != COD_INVALID_INDEX && !seen[ref]) {
                    seen[ref] = true;
                    stack.push_back({ref, 0});
                    descended = true;
                    break;
                }
            }
            if (!descended) {
                want.push_back(objAt(pos));
                stack.pop_back();
            }
        }
    }

    ASSERT_EQ(expSortByDeps(&m_), 0);
    ASSERT_EQ(expObjectCount(&m_), static_cast<CodUint32>(n));
    size_t moved = 0;
    for (CodUint32 i = 0; i < static_cast<CodUint32>(n); ++i) {
        ASSERT_EQ(expObjectGet(&m_, i), want[i]) << i;
        moved += expObjectGet(&m_, i) != objAt(i) ? 1 : 0;
    }
    EXPECT_GT(moved, 0u);
}

// A row's name or type length may reach past a terminator in its buffer: the text ends at the
// terminator for every comparison, whatever bytes follow it.
TEST_F(ObjectMngrTest, ANameEndsAtItsTerminatorWhateverTheRowLength)
{
    owners({"A"});
    // The text and its terminator, then filler up to the length given with the row.
    auto put = [](CodChar* buf, const char* text, char filler) {
        std::memset(buf, filler, 24);
        std::memcpy(buf, text, std::strlen(text) + 1);
        return 24;
    };
    for (const char* name : {"V", "W"}) {
        ExpObjectDesc o{};
        o.ownerLen = static_cast<CodInt32>(snprintf(o.owner, sizeof(o.owner), "A"));
        o.nameLen = put(o.name, name, 'Q');
        o.typeLen = put(o.type, "VIEW", 'Q');
        ASSERT_EQ(expObjectAdd(&m_, &o), 0);
    }
    ExpDependenceDesc d{};
    d.ownerLen = static_cast<CodInt32>(snprintf(d.owner, sizeof(d.owner), "A"));
    d.nameLen = put(d.name, "V", 'R');
    d.typeLen = put(d.type, "VIEW", 'R');
    d.refOwnerLen = static_cast<CodInt32>(snprintf(d.refOwner, sizeof(d.refOwner), "A"));
    d.refNameLen = put(d.refName, "W", 'S');
    d.refTypeLen = put(d.refType, "VIEW", 'S');
    ASSERT_EQ(expDependenceAdd(&m_, &d), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"A.W", "A.V"}));
}

TEST_F(ObjectMngrTest, TruncateAllRestartsIdsAndOrder)
{
    owners({"A"});
    obj("A", "V", "VIEW");
    dep("A", "V", "VIEW", "A", "W", "VIEW");
    EXPECT_EQ(order().size(), 1u);
    expObjectTruncateAll(&m_);
    EXPECT_EQ(expObjectCount(&m_), 0u);
    EXPECT_EQ(m_.objects->count, 0u);
    // Same dependent object as the last row before the truncation: still id 0.
    dep("A", "V", "VIEW", "A", "X", "VIEW");
    EXPECT_EQ(depAt(0)->id, 0u);
    obj("A", "V", "VIEW");
    obj("A", "X", "VIEW");
    EXPECT_EQ(order(), (std::vector<std::string>{"A.X", "A.V"}));
}

TEST_F(ObjectMngrTest, LongChainsNeedNoDeepStackAndIndexGrowsInGroups)
{
    owners({"A"});
    // 5000 views listed by name, each depending on the next: the last comes first.
    const int n = 5000;
    auto name = [](int i) {
        char b[16];
        snprintf(b, sizeof(b), "V%05d", i);
        return std::string(b);
    };
    for (int i = 0; i < n; ++i) {
        obj("A", name(i).c_str(), "VIEW");
    }
    for (int i = 0; i + 1 < n; ++i) {
        dep("A", name(i).c_str(), "VIEW", "A", name(i + 1).c_str(), "VIEW");
    }
    std::vector<std::string> got = order();
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(got[static_cast<size_t>(i)], "A." + name(n - 1 - i)) << i;
    }
    EXPECT_EQ(m_.index.capacity, 3u * EXP_INDEX_GROUP_ENTRIES);
}

TEST_F(ObjectMngrTest, TablespaceIdsAndUnknownNames)
{
    for (const char* s : {"DATA", "TEMP", "USERS"}) {
        ASSERT_EQ(expSpaceAdd(&m_, s), 0);
    }
    expInitSpaceSet(&m_);
    EXPECT_EQ(expGetSpaceId(&m_, "DATA"), 0u);
    EXPECT_EQ(expGetSpaceId(&m_, "USERS"), 2u);
    EXPECT_EQ(expGetSpaceId(&m_, "users"), EXP_SPACE_ID_INVALID);
    EXPECT_EQ(expGetSpaceId(&m_, ""), EXP_SPACE_ID_INVALID);
    EXPECT_EQ(expOwnerAdd(&m_, std::string(68, 'N').c_str()), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_ALLOC_MEMORY));
}

TEST_F(ObjectMngrTest, GrantsFollowTheGrantChain)
{
    auto add = [&](const char* grantor, const char* grantee, const char* priv) {
        ExpObjPrivs p{};
        snprintf(p.grantor, sizeof(p.grantor), "%s", grantor);
        snprintf(p.grantee, sizeof(p.grantee), "%s", grantee);
        snprintf(p.privilege, sizeof(p.privilege), "%s", priv);
        snprintf(p.owner, sizeof(p.owner), "%s", "O");
        snprintf(p.name, sizeof(p.name), "%s", "T");
        p.grantOption = 1;
        p.depAnalyzed = COD_TRUE;  // the copy starts clear whatever the caller passes
        ASSERT_EQ(expObjectPrivAdd(&m_, &p), 0);
    };
    add("C", "D", "SELECT");  // C got it from B, B from A: listed last to first
    add("B", "C", "SELECT");
    add("B", "X", "UPDATE");  // another privilege: B did not get UPDATE through this list
    add("A", "B", "SELECT");
    add("D", "C", "INSERT");  // a cycle of INSERT grants ends
    add("C", "D", "INSERT");
    ASSERT_EQ(expSortPrivByDeps(&m_), 0);
    std::vector<std::string> got;
    for (CodUint32 i = 0; i < expObjectPrivCount(&m_); ++i) {
        ExpObjPrivs* p = expObjectPrivGet(&m_, i);
        got.push_back(std::string(p->grantor) + ">" + p->grantee + ":" + p->privilege);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"A>B:SELECT", "B>C:SELECT", "C>D:SELECT", "B>X:UPDATE", "C>D:INSERT",
                                              "D>C:INSERT"}));
    // Refilled per object: the second sort starts a fresh order.
    expObjectPrivTruncate(&m_);
    add("A", "B", "SELECT");
    ASSERT_EQ(expSortPrivByDeps(&m_), 0);
    EXPECT_EQ(expObjectPrivCount(&m_), 1u);
}

// Only a grant of the same privilege on the same object to the grantor holds a grant back.
TEST_F(ObjectMngrTest, AGrantWaitsOnlyForTheGrantorsGrantOfTheSamePrivilegeOnTheSameObject)
{
    struct Grant {
        const char* grantor;
        const char* grantee;
        const char* privilege;
        const char* owner;
        const char* name;
    };
    struct Case {
        const char* what;
        std::vector<Grant> grants;        // in list order
        std::vector<std::string> order;  // grantor>grantee
    };
    const Case cases[] = {
        {"same object and privilege", {{"B", "C", "SELECT", "O", "T"}, {"A", "B", "SELECT", "O", "T"}}, {"A>B", "B>C"}},
        {"another object", {{"B", "C", "SELECT", "O", "T"}, {"A", "B", "SELECT", "O", "U"}}, {"B>C", "A>B"}},
        {"another owner", {{"B", "C", "SELECT", "O", "T"}, {"A", "B", "SELECT", "P", "T"}}, {"B>C", "A>B"}},
        {"another privilege", {{"B", "C", "SELECT", "O", "T"}, {"A", "B", "INSERT", "O", "T"}}, {"B>C", "A>B"}},
        {"grantee differs in case", {{"B", "C", "SELECT", "O", "T"}, {"A", "b", "SELECT", "O", "T"}}, {"B>C", "A>b"}},
        {"a chain listed backwards",
         {{"C", "D", "SELECT", "O", "T"}, {"B", "C", "SELECT", "O", "T"}, {"A", "B", "SELECT", "O", "T"}},
         {"A>B", "B>C", "C>D"}},
        {"a grant to its own grantor", {{"A", "A", "SELECT", "O", "T"}, {"Z", "Y", "SELECT", "O", "T"}}, {"A>A", "Z>Y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expObjectPrivTruncate(&m_);
        for (const Grant& g : c.grants) {
            ExpObjPrivs p{};
            snprintf(p.grantor, sizeof(p.grantor), "%s", g.grantor);
            snprintf(p.grantee, sizeof(p.grantee), "%s", g.grantee);
            snprintf(p.privilege, sizeof(p.privilege), "%s", g.privilege);
            snprintf(p.owner, sizeof(p.owner), "%s", g.owner);
            snprintf(p.name, sizeof(p.name), "%s", g.name);
            ASSERT_EQ(expObjectPrivAdd(&m_, &p), 0);
        }
        ASSERT_EQ(expSortPrivByDeps(&m_), 0);
        std::vector<std::string> got;
        for (CodUint32 i = 0; i < expObjectPrivCount(&m_); ++i) {
            ExpObjPrivs* p = expObjectPrivGet(&m_, i);
            got.push_back(std::string(p->grantor) + ">" + p->grantee);
        }
        EXPECT_EQ(got, c.order);
    }
}

TEST_F(ObjectMngrTest, NamesKeepUpTo67BytesAndAPrivilegeCopyIsCutThere)
{
    // An owner of 67 bytes fits its 68-byte entry with the terminator.
    const std::string longest(67, 'O');
    ASSERT_EQ(expOwnerAdd(&m_, longest.c_str()), 0);
    expInitOwnerSet(&m_);
    obj(longest.c_str(), "V", "VIEW");
    ASSERT_EQ(m_.objects->count, 1u);
    EXPECT_EQ(std::string(static_cast<ExpObject*>(listGet(m_.objects, 0))->owner), longest);
    // A privilege row whose names fill their 68 bytes without a terminator.
    ExpObjPrivs p;
    std::memset(&p, 'N', sizeof(p));
    p.grantOption = 0;
    ASSERT_EQ(expObjectPrivAdd(&m_, &p), 0);
    ASSERT_EQ(expSortPrivByDeps(&m_), 0);
    ASSERT_EQ(expObjectPrivCount(&m_), 1u);
    ExpObjPrivs* got = expObjectPrivGet(&m_, 0);
    for (const CodChar* name : {got->grantor, got->grantee, got->privilege, got->owner, got->name}) {
        EXPECT_EQ(std::string(name), std::string(67, 'N'));
    }
}

}  // namespace
