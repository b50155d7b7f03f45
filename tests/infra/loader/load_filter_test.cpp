// WHEN and NULLIF conditions: the tree shapes, operands and positions, and every refusal.
#include "infra/loader/load_clause_fixture.h"
#include "variant/var_defs.h"

namespace {

// An operand as text: a column name as written into the record, #n for a field number, 'text'
// for a string constant. Anything else shows up as "?".
std::string operandOf(const LoadExpr* expr)
{
    // Only the root node of the operand's expression is looked at, which is enough for a bare
    // column name or a constant.
    const LoadExprNode* n = expr->root;
    if (n->type == LOAD_EXPR_COLUMN) {
        return str(n->nameExpr);
    }
    // A null constant falls through to "?" whatever its type, so it can't pass for a number or for
    // the empty string that "a = ''" must give.
    if (n->type == LOAD_EXPR_CONST && n->value.isNull == COD_FALSE && n->value.type == DTYPE_INTEGER) {
        return "#" + std::to_string(n->value.vInt32);
    }
    if (n->type == LOAD_EXPR_CONST && n->value.isNull == COD_FALSE && n->value.type == DTYPE_CHAR) {
        return "'" + str(n->value.vText) + "'";
    }
    return "?";
}

// Writes the tree in prefix form by recursion: AND nodes go down through oper, comparisons end it
// through cmp. The nesting shows the grouping, so a chain of three terms reads
// AND(AND(first,second),third) when AND groups from the left.
std::string treeOf(const LoadFilterNode* node)
{
    switch (node->type) {
        case LOAD_FILTER_AND:
            return "AND(" + treeOf(node->oper.left) + "," + treeOf(node->oper.right) + ")";
        case LOAD_FILTER_EQUAL:
            return "EQ(" + operandOf(node->cmp.left) + "," + operandOf(node->cmp.right) + ")";
        case LOAD_FILTER_NOT_EQUAL:
            return "NE(" + operandOf(node->cmp.left) + "," + operandOf(node->cmp.right) + ")";
        default:
            return "?";
    }
}

}  // namespace

// Calls the condition parser directly on the text, without WHEN or NULLIF in front, so columns in
// the expected errors count from the condition's own first character.
class LoadFilterTest : public LoadClauseTest {
protected:
    CodResult parse(const std::string& text)
    {
        open(text);
        // Cleared before each parse, so a tree left by an earlier case can't be taken for the new
        // result.
        filter = nullptr;
        return loadDoParseFilter(&parser, &w, &filter);
    }

    LoadFilter* filter = nullptr;
};

TEST_F(LoadFilterTest, TreeShapes)
{
    struct Case {
        const char* text;
        const char* tree;
    };
    // Unquoted names come out in upper case while "Ab" keeps its case. A number counts as a field
    // only inside brackets, and a second pair may enclose the whole comparison, as in ((3) = 'x').
    const Case cases[] = {
        {"a = 'x'", "EQ(A,'x')"},
        {"a != 'x'", "NE(A,'x')"},
        {"a <> 'x'", "NE(A,'x')"},
        {"\"Ab\" = 'x'", "EQ(Ab,'x')"},
        {"a = ''", "EQ(A,'')"},
        {"a='1' AND b='2' and c='3'", "AND(AND(EQ(A,'1'),EQ(B,'2')),EQ(C,'3'))"},
        {"(3) = 'x'", "EQ(#3,'x')"},
        {"( 65535 ) = 'x'", "EQ(#65535,'x')"},
        {"((3) = 'x')", "EQ(#3,'x')"},
        {"(a = 'x')", "EQ(A,'x')"},
        {"(a = 'x') AND (2) <> 'y'", "AND(EQ(A,'x'),NE(#2,'y'))"},
        // The nested-bracket marker belongs to its term: a later bracketed name is still a name.
        {"((1) = 'x') AND (b = 'y')", "AND(EQ(#1,'x'),EQ(B,'y'))"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(parse(c.text), 0) << c.text << ": " << codGetLastErrorMsg();
        ASSERT_NE(filter, nullptr) << c.text;
        EXPECT_EQ(treeOf(filter->root), c.tree) << c.text;
    }
}

TEST_F(LoadFilterTest, ConditionEndsBeforeTheNextClause)
{
    ASSERT_EQ(parse("a = 'x' TRAILING NULLCOLS"), 0) << codGetLastErrorMsg();
    // Reading TRAILING succeeds only if the condition parser left that word in the lexer for the
    // next clause.
    EXPECT_TRUE(lexTryRead(&lx, "TRAILING"));
}

TEST_F(LoadFilterTest, Positions)
{
    ASSERT_EQ(parse("a = 'x' AND\n  (12) <> 'yy'"), 0) << codGetLastErrorMsg();
    const LoadFilterNode* first = filter->root->oper.left;
    const LoadFilterNode* second = filter->root->oper.right;
    // A comparison's position is that of its operator: "=" stands in column 3, after "a" and a
    // blank.
    EXPECT_EQ(first->pos.column, 3u);
    EXPECT_EQ(first->cmp.left->root->pos.column, 1u);
    EXPECT_EQ(first->cmp.right->root->pos.column, 5u);
    EXPECT_EQ(second->pos.line, 2u);
    EXPECT_EQ(second->pos.column, 8u);
    // In the second line two blanks and the bracket fill columns 1 to 3, so the field number is
    // placed at its digits in column 4, not at the bracket.
    EXPECT_EQ(second->cmp.left->root->pos.column, 4u);
    EXPECT_EQ(second->cmp.right->root->pos.column, 11u);
}

TEST_F(LoadFilterTest, Errors)
{
    struct Case {
        const char* text;
        CodError code;
        const char* message;
        CodUint32 column;
    };
    // Columns point at the refused word. In "((a = 'x'))" the second bracket must hold a field
    // number, so the error is at "a" in column 3. Field numbers start at 1, which makes (0) a
    // range error.
    const Case cases[] = {
        {"a < 'x'", ERR_OXS_PARSER_UNEXPECTED_WORD, "unexpected word <", 3},
        {"a >= 'x'", ERR_OXS_PARSER_UNEXPECTED_WORD, "unexpected word >=", 3},
        {"'x' = a", ERR_OXS_PARSER_UNEXPECTED_WORD, "unexpected word 'x'", 1},
        {"a = 'x' AND 3 = 'y'", ERR_OXS_PARSER_UNEXPECTED_WORD, "unexpected word 3", 13},
        {"('x' = a)", ERR_OXS_PARSER_UNEXPECTED_WORD, "unexpected word 'x'", 2},
        {"a 'x'", ERR_OXS_PARSER_COMPARISON_EXPECTED, "comparison expected", 3},
        {"(3) 'x'", ERR_OXS_PARSER_COMPARISON_EXPECTED, "comparison expected", 5},
        {"(0) = 'x'", ERR_OXL_SQLLDR_CSV_COLUMN_BEYOND, "beyond csv file column range", 2},
        {"((a = 'x'))", ERR_OXS_LEXER_NUMBER_EXPECTED, "number expected", 3},
        {"(((3)) = 'x')", ERR_OXS_LEXER_NUMBER_EXPECTED, "number expected", 3},
        // A bracket holds one comparison: what stands behind it is refused, not skipped.
        {"(a = 'x' b)", ERR_CMM_PARSER_ERROR, "end of text expected but b found", 10},
        {"(3 4) = 'x'", ERR_CMM_PARSER_ERROR, "end of text expected but 4 found", 4},
        {"((3) = 'x' AND b = 'y')", ERR_CMM_PARSER_ERROR, "end of text expected but A found", 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.text), -1) << c.text;
        expectErrorAt(c.code, c.message, 1, c.column);
    }
}

TEST_F(LoadFilterTest, LexerErrorsPassOn)
{
    // The right side must be a string constant; a column name there gets the lexer's own error,
    // unchanged.
    EXPECT_EQ(parse("a = b"), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_OXS_LEXER_STRING_EXPECTED);
    codCleanError();
    // An AND with nothing behind it is refused too, rather than ending the condition.
    EXPECT_EQ(parse("a = 'x' AND"), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_OXS_PARSER_UNEXPECTED_WORD);
}

TEST_F(LoadFilterTest, StringConstantLimit)
{
    // The longest accepted constant must come back whole; one byte more is refused, with the error
    // at the constant's start in column 5.
    std::string longest(LOAD_MAX_CONST_STRING_LEN, 'v');
    ASSERT_EQ(parse("a = '" + longest + "'"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(str(filter->root->cmp.right->root->value.vText), longest);

    EXPECT_EQ(parse("a = '" + longest + "v'"), -1);
    expectErrorAt(ERR_CMM_CONST_STRING_LIMIT, "const string length exceeds 16000", 1, 5);
}

TEST_F(LoadFilterTest, ServerHooksFillTheRecords)
{
    open("a = 'x'");
    // Starts zeroed, so a filter that is set afterwards must come from the hook.
    LoadTableDef table{};
    ASSERT_EQ(loadServerParseWhen(&parser, &w, &table), 0) << codGetLastErrorMsg();
    ASSERT_NE(table.filter, nullptr);
    EXPECT_EQ(treeOf(table.filter->root), "EQ(A,'x')");

    open("b <> 'y'");
    LoadColumnDef col{};
    ASSERT_EQ(loadServerParseNullif(&parser, &w, &col), 0) << codGetLastErrorMsg();
    ASSERT_NE(col.filter, nullptr);
    EXPECT_EQ(treeOf(col.filter->root), "NE(B,'y')");
}
