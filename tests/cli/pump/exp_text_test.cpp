// Texts the export composes: quoting, the SQL buffer's limit, user lists, the name index,
// progress lines and the rewriting of stored source heads.
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "infra/error_fixture.h"
#include "pump/export/exp_text_internal.h"
#include "support/scoped_locale.h"

namespace {

// Exercises the export's text helpers on buffers in memory, without a server or a dump file. The
// fixture supplies a CodText over a buffer of EXP_SQL_BUF_SIZE bytes; the quoting and list calls
// append at its len, so a test starts afresh by setting len to 0 and got() reads just the first
// len bytes. A refused call must leave len and the text before it unchanged. The tests outside the
// fixture bring their own data, and source heads are rewritten in place in a copy of the input.
class ExpTextTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        buf_.assign(EXP_SQL_BUF_SIZE, '\0');
        // text_ borrows the storage of buf_, so buf_ gets its full size first and must not be
        // resized while text_ is in use.
        text_ = {buf_.data(), 0, 0};
    }
    std::string got() const { return std::string(text_.str, text_.len); }
    std::string buf_;
    CodText text_{};
};

TEST_F(ExpTextTest, QuotingDoublesTheQuoteOfLiteralsAndRefusesItInNames)
{
    ASSERT_EQ(quoteIdent(&text_, 100, "a b"), 0);
    ASSERT_EQ(quoteLiteral(&text_, 100, "it's"), 0);
    EXPECT_EQ(got(), "\"a b\"'it''s'");
    // The lexer has no escape inside a quoted name: "a""b" reads as two words.
    EXPECT_EQ(quoteIdent(&text_, 100, "a\"b"), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: a name holds a double quote");
    EXPECT_EQ(got(), "\"a b\"'it''s'");
    // Does not fit: the text stays as it was.
    text_.len = 0;
    // With its quotes and the doubled inner one the literal takes 1 + 3 + 2 + 1 = 7 bytes, over
    // the limit of 5.
    EXPECT_EQ(quoteLiteral(&text_, 5, "abc'"), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(text_.len, 0u);
    // Three letters and two quotes make exactly 5 bytes: the limit is inclusive and keeps no room
    // for a terminator.
    ASSERT_EQ(quoteLiteral(&text_, 5, "abc"), 0);
    EXPECT_EQ(got(), "'abc'");
}

TEST_F(ExpTextTest, UserListsAndTheTwoMebibyteLimit)
{
    ASSERT_EQ(exportConcatUsers(nullptr, 0, &text_), 0);
    EXPECT_EQ(got(), "()");
    text_.len = 0;
    const CodChar* users[] = {"A", "O'B", "C"};
    ASSERT_EQ(exportConcatUsers(users, 3, &text_), 0);
    EXPECT_EQ(got(), "('A','O''B','C')");

    // The 4 bytes left free are what the next two calls add beyond their text, two quotes each:
    // the first ends at EXP_SQL_BUF_SIZE - 2, the empty literal fills the rest.
    std::string big(EXP_SQL_BUF_SIZE - 4, 'x');
    text_.len = 0;
    ASSERT_EQ(exportConcatStr(&text_, big.c_str()), 0);
    ASSERT_EQ(exportConcatStr(&text_, ""), 0);  // exactly the capacity
    EXPECT_EQ(text_.len, EXP_SQL_BUF_SIZE);
    // Even an empty literal needs two bytes for its quotes, so a full buffer refuses it.
    EXPECT_EQ(exportConcatStr(&text_, ""), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(exportConcatUsers(users, 3, &text_), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(text_.len, EXP_SQL_BUF_SIZE);
}

TEST(ExpNameIndex, NamesStaySortedByBytes)
{
    std::vector<std::string> in = {"b", "B", "a", "ab", "", "a"};
    // Sized for all names up front, because each insertion needs a free slot at the end to shift
    // later entries into.
    std::vector<CodText> names(in.size());
    // i is both the next name's position in the input and the number of entries already sorted in
    // names.
    for (CodUint32 i = 0; i < in.size(); ++i) {
        CodText t = {in[i].data(), static_cast<CodUint32>(in[i].size()), 0};
        expInsertNameIndex(names.data(), i, &t);
    }
    std::vector<std::string> out;
    for (const CodText& t : names) {
        out.emplace_back(t.str, t.len);
    }
    // Bytes decide, not the alphabet: 'B' (0x42) comes before 'a' (0x61), a prefix comes before
    // the longer name, and a duplicate is kept.
    EXPECT_EQ(out, (std::vector<std::string>{"", "B", "a", "a", "ab", "b"}));
}

TEST(ExpNoNul, ADictionaryValueWithANulIsRefused)
{
    codCleanError();
    // There is no terminator, so the check has to go by the length 3; stopping at the first NUL
    // would see only "a".
    const char value[] = {'a', '\0', 'b'};
    EXPECT_EQ(expCheckNoNul("ab", 2, "name"), 0);
    EXPECT_EQ(expCheckNoNul(value, 3, "a name holds a NUL byte"), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid parameter, reason: a name holds a NUL byte");
    codCleanError();
}

TEST(ExpSourceHead, StoredSourceBecomesAPlainCreate)
{
    struct Case {
        PumpObjectType type;
        std::string in;
        std::string out;
        bool needCreate;
    };
    // Removed words become blanks, so the length never changes: "OR REPLACE" leaves 10 blanks plus
    // the one on either side, 12 in all, and "S." leaves 2. The library keeps its owner, while the
    // other types lose it. needCreate is true where the input does not begin with CREATE.
    const Case cases[] = {
        {PUMP_OBJECT_PROCEDURE, "CREATE OR REPLACE EDITIONABLE PROCEDURE S.P IS BEGIN NULL; END;",
         "CREATE            EDITIONABLE PROCEDURE   P IS BEGIN NULL; END;", false},
        {PUMP_OBJECT_FUNCTION, "FUNCTION F RETURN INT IS BEGIN RETURN 1; END;",
         "FUNCTION F RETURN INT IS BEGIN RETURN 1; END;", true},
        {PUMP_OBJECT_PACKAGE_BODY, "create or replace package body \"S\".\"PK\" as end;",
         "create            package body     \"PK\" as end;", false},
        {PUMP_OBJECT_TYPE_BODY, "TYPE BODY S.T AS END;", "TYPE BODY   T AS END;", true},
        {PUMP_OBJECT_PROCEDURE, "CREATE NONEDITIONABLE PROCEDURE P\nIS BEGIN NULL; END;",
         "CREATE NONEDITIONABLE PROCEDURE P\nIS BEGIN NULL; END;", false},
        {PUMP_OBJECT_LIBRARY, "CREATE OR REPLACE LIBRARY S.L AS 'x.so';", "CREATE            LIBRARY S.L AS 'x.so';",
         false},
        {PUMP_OBJECT_TRIGGER, "CREATE OR REPLACE TRIGGER S.TR BEFORE INSERT ON T BEGIN NULL; END;",
         "CREATE            TRIGGER   TR BEFORE INSERT ON T BEGIN NULL; END;", false},
        {PUMP_OBJECT_PROCEDURE, "CREATE OR PROCEDURE S . P IS", "CREATE    PROCEDURE     P IS", false},
        // REPLACE goes whether or not OR stood before it.
        {PUMP_OBJECT_PROCEDURE, "CREATE REPLACE PROCEDURE S.P IS", "CREATE         PROCEDURE   P IS", false},
        {PUMP_OBJECT_PACKAGE, "PACKAGE S.PK AS END;", "PACKAGE   PK AS END;", true},
    };
    for (const Case& c : cases) {
        std::string piece = c.in;
        CodBool needCreate = COD_FALSE;
        ASSERT_EQ(expRewriteSourceHead(piece.data(), static_cast<CodUint32>(piece.size()), c.type, 0, &needCreate), 0)
            << c.in << ": " << codGetLastErrorMsg();
        EXPECT_EQ(piece, c.out) << c.in;
        EXPECT_EQ(piece.size(), c.in.size());
        EXPECT_EQ(static_cast<bool>(needCreate), c.needCreate) << c.in;
    }
}

// Under a host program's Turkish locale the lower-case words are still the keywords.
TEST(ExpSourceHead, LowerCaseKeywordsUnderTheHostsLocale)
{
    // In such a locale toupper('i') does not give 'I', so a comparison through the locale would
    // miss "editionable" and "is".
    ScopedLocale turkish(ScopedLocale::dotlessI());
    if (!turkish.available()) {
        GTEST_SKIP() << "no locale with a dotless i on this system";
    }
    std::string piece = "create or replace editionable procedure s.p is begin null; end;";
    // Starts true, unlike in the table above, so the final check shows that the call itself writes
    // false.
    CodBool needCreate = COD_TRUE;
    ASSERT_EQ(expRewriteSourceHead(piece.data(), static_cast<CodUint32>(piece.size()), PUMP_OBJECT_PROCEDURE, 0,
                                   &needCreate),
              0)
        << codGetLastErrorMsg();
    EXPECT_EQ(piece, "create            editionable procedure   p is begin null; end;");
    EXPECT_FALSE(needCreate);
}

TEST(ExpSourceHead, ANameThatCannotBeReadFailsTheWriter)
{
    codCleanError();
    // The quote is never closed, so no name can be read after PROCEDURE.
    std::string piece = "CREATE PROCEDURE 'x";
    CodBool needCreate = COD_FALSE;
    EXPECT_EQ(expRewriteSourceHead(piece.data(), static_cast<CodUint32>(piece.size()), PUMP_OBJECT_PROCEDURE, 0,
                                   &needCreate),
              -1);
    EXPECT_NE(codGetErrorCode(), 0u);
    codCleanError();
}

}  // namespace
