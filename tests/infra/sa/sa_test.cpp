// Read and write checks of security labels.
#include <gtest/gtest.h>

#include <vector>

#include "sa/oxi_sa.h"

namespace {

// Decides read and write access between a user's label and an object's label, and checks the array
// search on its own. Label owns the vectors and fills an SaComponent with pointers into them, so a
// label has to stay alive and unchanged while its comp is in use.
struct Label {
    std::vector<CodUint16> cmprts;
    std::vector<CodUint16> groups;
    SaComponent comp{};
    Label(CodUint16 level, std::vector<CodUint16> c, std::vector<CodUint16> g) : cmprts(std::move(c)), groups(std::move(g))
    {
        comp.level = level;
        comp.cmprtCount = static_cast<CodUint16>(cmprts.size());
        comp.groupCount = static_cast<CodUint16>(groups.size());
        // These addresses belong to this object's own vectors, which is why the cases build their
        // labels in place.
        comp.cmprts = cmprts.data();
        comp.groups = groups.data();
    }
};

TEST(SaTest, ReadAccess)
{
    struct Case {
        Label user;
        Label object;
        bool read;
    };
    const Case cases[] = {
        {{3, {1, 2}, {}}, {2, {1}, {}}, true},
        {{1, {1, 2}, {}}, {2, {1}, {}}, false},          // level too low
        {{3, {1}, {}}, {2, {1, 2}, {}}, false},          // a compartment missing
        {{3, {}, {}}, {3, {}, {}}, true},
        {{3, {}, {7}}, {3, {}, {5, 7}}, true},           // one shared group is enough
        {{3, {}, {6}}, {3, {}, {5, 7}}, false},          // no shared group
        {{3, {}, {}}, {3, {}, {5}}, false},              // the object has groups, the user none
        {{3, {}, {9}}, {3, {}, {}}, true},               // an object without groups
    };
    for (const Case& c : cases) {
        // Read needs a level at least as high, all of the object's compartments, and one shared
        // group if the object has groups.
        EXPECT_EQ(saEvalAccessRead(&c.user.comp, &c.object.comp), c.read)
            << c.user.comp.level << " vs " << c.object.comp.level;
    }
}

TEST(SaTest, WriteAccessAndMembership)
{
    Label user(5, {1}, {2});
    Label object(3, {1}, {2});
    // The object's level 3 equals the minimum write level, so the bound is inclusive; a minimum of
    // 4 refuses it.
    EXPECT_TRUE(saEvalAccessWrite(&user.comp, 3, &object.comp));
    EXPECT_FALSE(saEvalAccessWrite(&user.comp, 4, &object.comp)) << "below the user's minimum write level";
    Label foreign(3, {1}, {8});
    EXPECT_FALSE(saEvalAccessWrite(&user.comp, 1, &foreign.comp)) << "write needs read";

    const CodUint16 values[] = {4, 9, 2};
    EXPECT_TRUE(saIsVarInUint16Array(values, 3, 2));
    // The value 2 sits at index 2, so a count of 2 must stop before it.
    EXPECT_FALSE(saIsVarInUint16Array(values, 2, 2));
    EXPECT_FALSE(saIsVarInUint16Array(nullptr, 0, 2));
}

}  // namespace
