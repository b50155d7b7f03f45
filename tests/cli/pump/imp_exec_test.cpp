// The error rules of an import's statements and the clauses its DDL texts are completed with.
#include <string>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "pump/import/imp_exec_internal.h"
#include "string/oxi_string.h"

namespace {

// Checks the pure rules an import applies around its SQL: how an error code is classed, how a
// warning's text is made, and how optional clauses are joined to a DDL text. No server takes part.
// The clause tests carry one text through several calls, so each step depends on the length the
// step before it left. The stream part reads a small dump from disk and checks both the text
// gained and the byte left unread.
class ImpExecTest : public CleanErrorTest {};

TEST_F(ImpExecTest, FailedStatementsAreIgnoredWarnedOrEndTheImport)
{
    struct Case {
        CodUint32 code;
        ImpErrStatus withIgnore;
        // Only the first four codes differ between the columns: the ignore flag turns a warning
        // into silence, but it never softens an abort.
        ImpErrStatus withoutIgnore;
    } cases[] = {
        {210, IMP_ERR_IGNORE, IMP_ERR_WARNING},  {2013, IMP_ERR_IGNORE, IMP_ERR_WARNING},
        {2306, IMP_ERR_IGNORE, IMP_ERR_WARNING}, {4398, IMP_ERR_IGNORE, IMP_ERR_WARNING},
        {101, IMP_ERR_ABORT, IMP_ERR_ABORT},     {103, IMP_ERR_ABORT, IMP_ERR_ABORT},
        {109, IMP_ERR_ABORT, IMP_ERR_ABORT},     {406, IMP_ERR_ABORT, IMP_ERR_ABORT},
        {2011, IMP_ERR_ABORT, IMP_ERR_ABORT},    {2025, IMP_ERR_ABORT, IMP_ERR_ABORT},
        {2199, IMP_ERR_ABORT, IMP_ERR_ABORT},    {6023, IMP_ERR_ABORT, IMP_ERR_ABORT},
        {8012, IMP_ERR_ABORT, IMP_ERR_ABORT},    {4253, IMP_ERR_WARNING, IMP_ERR_WARNING},
        {8023, IMP_ERR_WARNING, IMP_ERR_WARNING}, {1, IMP_ERR_WARNING, IMP_ERR_WARNING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(impErrStatus(static_cast<CodError>(c.code), COD_TRUE), c.withIgnore);
        EXPECT_EQ(impErrStatus(static_cast<CodError>(c.code), COD_FALSE), c.withoutIgnore);
    }
    // Code 4253 is also in the table above, where it stays a warning even with ignore on; 2013 is
    // the contrast, an error that ignore does silence.
    EXPECT_TRUE(isImpCompileErr(static_cast<CodError>(4253)));
    EXPECT_TRUE(isImpCompileErr(static_cast<CodError>(5282)));
    EXPECT_FALSE(isImpCompileErr(static_cast<CodError>(2013)));
}

TEST_F(ImpExecTest, UnknownTypesAreNamedInTheWarning)
{
    struct Case {
        CodUint32 code;
        const char* message;
        const char* shown;
    } cases[] = {
        {5, "invalid bind type: 247", "import RECORD has not been implemented yet"},
        {5, "invalid bind type: 99", "import DTYPE_INVALID has not been implemented yet"},
        {5, "invalid bind type: 99999999999999999999999", "import DTYPE_INVALID has not been implemented yet"},
        {2013, "name is already used by an existing object", "name is already used by an existing object"},
    };
    for (const Case& c : cases) {
        // The call takes no size, so the array has to be declared with IMP_WARN_MSG_SIZE.
        CodChar out[IMP_WARN_MSG_SIZE];
        impWarnMessage(static_cast<CodError>(c.code), c.message, out);
        EXPECT_STREQ(out, c.shown);
    }
}

TEST_F(ImpExecTest, ClausesAreAppendedQuotedAndWithinTheBuffer)
{
    CodChar buf[64];
    CodText sql = {buf, 0, 0};
    ASSERT_EQ(codTextConcatStr(&sql, sizeof(buf), "CREATE TABLE \"T\"(A INT)"), 0);
    ASSERT_EQ(getSpaceOfObject(&sql, sizeof(buf), "USERS", COD_TRUE), 0);
    // The statement is 23 bytes and the clause 24, so 47 of the 64 are used and 17 remain for the
    // next calls.
    EXPECT_EQ(std::string(sql.str, sql.len), "CREATE TABLE \"T\"(A INT) TABLESPACE  SET \"USERS\"");
    CodUint32 before = sql.len;
    // The quoted name alone is 24 bytes, more than the 17 left. The length must not move, or half
    // a clause would stay in the statement.
    EXPECT_EQ(getSpaceOfObject(&sql, sizeof(buf), "A_LONG_TABLESPACE_NAME", COD_FALSE), -1);
    expectError(static_cast<CodError>(ERR_CMM_MEMORY_OVERFLOW), "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(sql.len, before);
    // No name, no clause: the object takes the default tablespace.
    EXPECT_EQ(getSpaceOfObject(&sql, sizeof(buf), "", COD_TRUE), 0);
    EXPECT_EQ(sql.len, before);
    // A name cannot close its quotes early.
    EXPECT_EQ(getSpaceOfObject(&sql, sizeof(buf), "X\" DATAFILE", COD_FALSE), -1);
    // This clause would not fit in the 17 bytes either, so the code proves that the quote is
    // checked before the length.
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_INVALID_PARAMETER));
    codCleanError();

    TempDir dir;
    ImpStream stream{};
    ASSERT_EQ(impCreateStream(&stream), 0);
    // One tag byte (10), 20 of text, its zero and a 3 make 23. The length is given because the
    // string would otherwise end at the zero and lose the 3.
    ASSERT_EQ(impOpenStream(&stream, dir.write("p.dmp", std::string("\x0aPARTITION BY HASH(A)\0\x03", 23)).c_str()), 0);
    CodChar big[128];
    CodText ddl = {big, 0, 0};
    ASSERT_EQ(impAppendOptional(&stream, 10, &ddl, 16), -1);  // the clause does not fit
    expectError(static_cast<CodError>(ERR_CMM_MEMORY_OVERFLOW), "length of concat texts exceeds the buffer limit");
    impCloseStream(&stream);
    // Reopening starts again at the tag, whatever the failed call had read.
    ASSERT_EQ(impOpenStream(&stream, dir.write("p.dmp", std::string("\x0aPARTITION BY HASH(A)\0\x03", 23)).c_str()), 0);
    ASSERT_EQ(impAppendOptional(&stream, 10, &ddl, sizeof(big)), 0);
    ASSERT_EQ(impAppendOptional(&stream, 10, &ddl, sizeof(big)), 0);  // no second clause: the 3 stays
    // One clause exactly: the refused attempt left nothing in front of it.
    EXPECT_EQ(std::string(ddl.str, ddl.len), "PARTITION BY HASH(A)");
    CodUint8 next = 0;
    ASSERT_EQ(impReadUint8(&stream, &next), 0);
    EXPECT_EQ(next, 3);
    impDestroyStream(&stream);
}

}  // namespace
