// Names of the resource-control modes and queue operations, and the texts that list them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rescgroup/oxi_rsrc.h"

namespace {

// Checks the texts given for resource-control modes, the messages listing the allowed names, and
// the reading of a single queue operation from its name. Two of the tests walk a table of cases;
// the message test reuses one stack buffer and varies the size it passes in.
TEST(Rsrc, ModeNames)
{
    struct Case {
        CodInt32 mode;
        const char* name;
    };
    // The values 4 and -1 lie just outside the named range 0 to 3 on either side, and both must
    // still give a text.
    const Case cases[] = {{0, "NONE"}, {1, "CPU"}, {2, "MEM"}, {3, "ALL"}, {4, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(oxiRsrcModeGetDesc(static_cast<RsrcMode>(c.mode)), c.name) << c.mode;
    }
}

TEST(Rsrc, ChoiceMessagesStayWithinTheBuffer)
{
    char buf[64];
    oxiRsrcModeGetErrMsg(buf, sizeof(buf));
    EXPECT_STREQ(buf, "must be one of [NONE, CPU, MEM, ALL]");
    oxiRsrcGetQueueOpersErrMsg(buf, sizeof(buf));
    EXPECT_STREQ(buf, "must be one of [NONE, COL_QUERY, ALL]");

    // The fill makes stray writes visible: size 10 allows nine characters and the end in buf[9],
    // so buf[10] must stay 'x'.
    memset(buf, 'x', sizeof(buf));
    oxiRsrcModeGetErrMsg(buf, 10);
    EXPECT_STREQ(buf, "must be o");
    EXPECT_EQ(buf[10], 'x');
    oxiRsrcGetQueueOpersErrMsg(buf, 1);
    EXPECT_STREQ(buf, "");
    memset(buf, 'x', sizeof(buf));
    // With size 0 there is no room even for the end, so the first byte must stay untouched.
    oxiRsrcModeGetErrMsg(buf, 0);
    EXPECT_EQ(buf[0], 'x');
    // Exactly the text's length plus its end.
    std::string full = "must be one of [NONE, CPU, MEM, ALL]";
    oxiRsrcModeGetErrMsg(buf, static_cast<CodUint32>(full.size() + 1));
    EXPECT_EQ(std::string(buf), full);
}

TEST(Rsrc, SingleQueueOperation)
{
    struct Case {
        const char* text;
        bool ok;
        RsrcQueueOpers opers;
    };
    const Case cases[] = {
        {"NONE", true, RSRC_QUEUE_OPERS_NONE}, {"none", true, RSRC_QUEUE_OPERS_NONE},
        {"COL_QUERY", true, RSRC_QUEUE_OPERS_COL_QUERY}, {"col_Query", true, RSRC_QUEUE_OPERS_COL_QUERY},
        {"All", true, RSRC_QUEUE_OPERS_ALL}, {"", false, RSRC_QUEUE_OPERS_NONE},
        {"ALL ", false, RSRC_QUEUE_OPERS_NONE}, {"COL", false, RSRC_QUEUE_OPERS_NONE},
    };
    for (const Case& c : cases) {
        // Starts on the other value, so that a change (or none) shows.
        RsrcQueueOpers opers =
            c.ok && c.opers != RSRC_QUEUE_OPERS_NONE ? RSRC_QUEUE_OPERS_NONE : RSRC_QUEUE_OPERS_COL_QUERY;
        EXPECT_EQ(oxiRsrcGetSingleQueueOpers(c.text, &opers) != 0, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(opers, c.opers) << c.text;
        } else {
            // A refused text must leave the output alone; refused cases start on COL_QUERY.
            EXPECT_EQ(opers, RSRC_QUEUE_OPERS_COL_QUERY) << c.text;
        }
    }
}

}  // namespace
