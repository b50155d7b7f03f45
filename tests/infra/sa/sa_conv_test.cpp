// Label texts converted into numbers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "infra/error_fixture.h"
#include "infra/text_util.h"
#include "sa/oxi_sa.h"

namespace {

// Converts label texts such as "L3:C1,C2,C1:G7" into a level and two number arrays, with nameToNum
// standing in as the lookup for all three kinds of name. The caller lends the arrays and puts
// their capacity into the count fields, which the conversion overwrites with the number of items
// stored. The counts therefore have to be set again before the next call that needs room.
class SaConvTest : public CleanErrorTest {};

// Names are "C1", "G2"...: the number is what follows the letter; anything else fails.
CodResult nameToNum(CodPointer ctx, const CodText* name, CodUint16* num)
{
    (void)ctx;
    std::string s = str(*name);
    // The search starts at index 1, so any first character passes: "Cx" fails on its 'x', "C" on
    // its length. It also keeps std::stoi from meeting text without digits.
    if (s.size() < 2 || s.find_first_not_of("0123456789", 1) != std::string::npos) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "unknown label name");
        return -1;
    }
    *num = static_cast<CodUint16>(std::stoi(s.substr(1)));
    return 0;
}

SaConverter converter()
{
    SaConverter c{};
    c.interval = {SA_SLABEL_TO_SACOMPONENT, ':', ','};
    c.levelOp = nameToNum;
    c.cmprtOp = nameToNum;
    c.groupOp = nameToNum;
    return c;
}

TEST_F(SaConvTest, LevelCompartmentsAndGroups)
{
    SaConverter conv = converter();
    CodUint16 cmprts[4];
    CodUint16 groups[4];
    SaComponent comp{};
    comp.cmprts = cmprts;
    comp.groups = groups;
    comp.cmprtCount = 4;
    comp.groupCount = 4;
    CodText label = textOf("L3:C1,C2,C1:G7");
    ASSERT_EQ(saConvNameToComp(&conv, &label, &comp), 0);
    EXPECT_EQ(comp.level, 3);
    // C1 occurs twice in the label but is stored once, so three items become two.
    ASSERT_EQ(comp.cmprtCount, 2);
    EXPECT_EQ(cmprts[0], 1);
    EXPECT_EQ(cmprts[1], 2);
    ASSERT_EQ(comp.groupCount, 1);
    EXPECT_EQ(groups[0], 7);

    comp.cmprtCount = 4;
    comp.groupCount = 4;
    CodText levelOnly = textOf("  L9 ");
    ASSERT_EQ(saConvNameToComp(&conv, &levelOnly, &comp), 0);
    EXPECT_EQ(comp.level, 9);
    EXPECT_EQ(comp.cmprtCount, 0);
    EXPECT_EQ(comp.groupCount, 0);

    // Only the compartments get their capacity back; the group count is still 0 from the call
    // before, enough for a label without groups.
    comp.cmprtCount = 4;
    CodText noGroups = textOf("L1:C5");
    ASSERT_EQ(saConvNameToComp(&conv, &noGroups, &comp), 0);
    EXPECT_EQ(comp.cmprtCount, 1);
    EXPECT_EQ(comp.groupCount, 0);

    comp.cmprtCount = 4;
    CodText bad = textOf("L1:Cx");
    EXPECT_EQ(saConvNameToComp(&conv, &bad, &comp), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: unknown label name");
}

TEST_F(SaConvTest, ListsStayWithinTheirArray)
{
    CodUint16 data[2];
    CodUint16 count = 2;
    CodText list = textOf("C1,C2,C3");
    // Three different items meet two slots, which must fail rather than write data[2].
    EXPECT_EQ(saConvArray(nameToNum, nullptr, &list, data, &count, ','), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: too many items in the label list");
    count = 2;
    CodText repeats = textOf("C1%C1");
    ASSERT_EQ(saConvArray(nameToNum, nullptr, &repeats, data, &count, '%'), 0);
    EXPECT_EQ(count, 2);  // "%" keeps repeats
    count = 2;
    CodText empties = textOf(",C4,,");
    ASSERT_EQ(saConvArray(nameToNum, nullptr, &empties, data, &count, ','), 0);
    // The empty items around the commas are skipped and take up no slot.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(data[0], 4);
}

}  // namespace
