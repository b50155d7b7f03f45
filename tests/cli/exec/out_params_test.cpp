// Values a block returns through output parameters, into buffers of the caller's size.
#include <cstring>
#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "error/oxi_cmm_errors.h"

namespace {

// A text bound to be measured at its terminator has no size of its own: what comes back is
// bounded by the buffer length of the binding, and one that does not fit is refused whole.
TEST_F(ExecTest, AMeasuredTextTakesBackOnlyWhatItsBufferHolds)
{
    struct Case {
        QacParamDirection direction;
        CodInt32 bufLength;
        QacResult result;
        const char* text;  // left in the buffer
        CodInt32 indicator;
        const char* error;
    };
    const Case cases[] = {
        {QAC_PARAM_OUTPUT, 8, 0, "abcdxyz", 7, ""},
        {QAC_PARAM_INOUT, 8, 0, "abcdxyz", 7, ""},
        {QAC_PARAM_OUTPUT, 7, -1, "ab", 99, "source string's length(7) must less than the buffer size(7)"},
        {QAC_PARAM_INOUT, 7, -1, "ab", 99, "source string's length(7) must less than the buffer size(7)"},
        {QAC_PARAM_OUTPUT, 0, -1, "ab", 99, "source string's length(7) must less than the buffer size(0)"},
        {QAC_PARAM_INOUT, -2, -1, "ab", 99, "source string's length(7) must less than the buffer size(0)"},
    };
    login(littleServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.direction) + " " + std::to_string(c.bufLength));
        QacStatement* s = newStmt();
        ASSERT_EQ(qacPrepare(s, "BEGIN :o := :i || 'xyz'; END", -2), 0) << codGetLastErrorMsg();
        // The buffer is exactly as long as the binding says, so a write past it is caught.
        std::vector<char> buffer(size_t(c.bufLength > 3 ? c.bufLength : 3), '\0');
        memcpy(buffer.data(), "ab", 2);
        char in[] = "abcd";
        CodInt32 inLen = 4;
        CodInt32 ind = 99;
        ASSERT_EQ(qacBindParameter(s, 1, c.direction, QAC_SQLT_VARCHAR, buffer.data(), -2, c.bufLength, &ind), 0);
        ASSERT_EQ(qacBindParameter(s, 2, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, in, 5, 5, &inLen), 0);
        EXPECT_EQ(qacExecute(s), c.result);
        EXPECT_STREQ(buffer.data(), c.text);
        EXPECT_EQ(ind, c.indicator);
        if (c.result < 0) {
            EXPECT_EQ(codGetErrorCode(), ERR_CMM_COPY_DATA);
            EXPECT_STREQ(codGetLastErrorMsg(), c.error);
            codCleanError();
        }
        ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    }
}

}  // namespace
