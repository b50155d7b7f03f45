// The fault table: its rows, enumerators and registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adr/oxi_fault.h"

namespace {

// Pins the fault table row by row and then checks that registering it yields the same 25
// definitions. The registration test empties the shared list of error definitions first, so that
// the count covers this module alone, and empties it again for the tests that follow.
TEST(FaultTableTest, RowsAndEnumerators)
{
    ASSERT_EQ(getAdrFaultCount(), 25u);
    EXPECT_EQ(getAdrFaultInfo(), gFaultErrDef);
    std::vector<CodUint32> codes;
    for (CodUint32 i = 0; i < getAdrFaultCount(); i++) {
        codes.push_back(gFaultErrDef[i].code);
        EXPECT_EQ(std::string(gFaultErrDef[i].name).rfind("FAULT_", 0), 0u);
        EXPECT_NE(gFaultErrDef[i].fmt[0], '\0');
    }
    std::vector<CodUint32> expect;
    for (CodUint32 c = 101; c <= 112; c++) {
        expect.push_back(c);
    }
    for (CodUint32 c = 201; c <= 213; c++) {
        expect.push_back(c);
    }
    // The codes are 12 from 101 and 13 from 201, 25 in all; comparing vectors checks their order
    // too, so index 12 is code 201.
    EXPECT_EQ(codes, expect);
    EXPECT_EQ(FAULT_SYS_ALLOC_MEMORY, 101);
    EXPECT_EQ(FAULT_LOGICAL_APPLY_ABNORMAL, 213);
    EXPECT_STREQ(gFaultErrDef[6].fmt,
                 "file metadata changed, for example, permissions, timestamps, extended attributes, and user/group "
                 "ID, etc");
    EXPECT_STREQ(gFaultErrDef[12].name, "FAULT_DATA_FILE_CURRUPTION");
}

TEST(FaultTableTest, Registration)
{
    codUnRegErrorDef();
    ASSERT_EQ(codRegErrModFault(), 0);
    CodErrDef* defs = nullptr;
    CodUint32 count = 0;
    codGetErrorDefList(&defs, &count);
    ASSERT_EQ(count, 25u);
    EXPECT_EQ(defs[0].code, 101u);
    EXPECT_EQ(defs[24].code, 213u);
    codUnRegErrorDef();
}

}  // namespace
