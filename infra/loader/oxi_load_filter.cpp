/*
 * oxi_load_filter.cpp
 *    The server's WHEN and NULLIF conditions of a LOAD DATA control text: a conjunction of terms,
 *    each comparing a CSV field (named by a column name or by a bracketed field number) with a
 *    string constant, parsed into a LoadFilter tree whose conjunctions lean to the left.
 *
 * A bracket inside a bracket must hold a field number. The marker of such a nested bracket
 * belongs to one term: a later bracketed name in the same condition is still accepted. A bracket
 * holds exactly one comparison or one nested bracket; anything behind it inside the bracket is
 * refused rather than skipped, so no part of a condition is silently ignored.
 */
#include <cstring>

#include "loader/oxi_load_clause_internal.h"
#include "string/oxi_collation.h"
#include "variant/var_defs.h"

using namespace oxi::loader;

namespace {

CodResult raiseAt(CodTextPos pos)
{
    codSetPos(pos);
    return -1;
}

CodResult unexpectedWord(const LangText* part)
{
    COD_RAISE(ERR_OXS_PARSER_UNEXPECTED_WORD, "unexpected word %s", codErrT2S(&part->value));
    return raiseAt(part->pos);
}

/* An operand: a LoadExpr with its one node, both zeroed, from the parser's memory. */
CodResult newOperand(LoadParser* parser, LoadExpr** expr)
{
    LoadExpr* e = nullptr;
    LoadExprNode* node = nullptr;
    if (allocZero(parser, &e) != 0 || allocZero(parser, &node) != 0) {
        return -1;
    }
    e->root = node;
    *expr = e;
    return 0;
}

CodResult newNode(LoadParser* parser, LoadFilterNode** node)
{
    return allocZero(parser, node);
}

/* The rest of a bracket must be empty: only then is the bracket left. */
CodResult leaveBracket(Lexer* lexer)
{
    if (lexReadEof(lexer) != 0) {
        guardErrorCode();
        return -1;
    }
    lexPop(lexer);
    return 0;
}

/* One term into node, starting from the word already read. */
CodResult parseTerm(LoadParser* parser, LangWord* word, LoadFilterNode* node)
{
    if (word->type == LWORD_BRACKETS) {
        CodBool nested = COD_FALSE;
        return loadParseBracketFilter(parser, word, node, &nested);
    }
    if (word->type == LWORD_NAME) {
        return loadParseNameCmp(parser, word, node);
    }
    return unexpectedWord(&word->itext[0]);
}

}  // namespace

CodResult loadServerParseWhen(LoadParser* parser, LangWord* word, LoadTableDef* tableDef)
{
    return loadDoParseFilter(parser, word, &tableDef->filter);
}

CodResult loadServerParseNullif(LoadParser* parser, LangWord* word, LoadColumnDef* column)
{
    return loadDoParseFilter(parser, word, &column->filter);
}

CodResult loadDoParseFilter(LoadParser* parser, LangWord* word, LoadFilter** filter)
{
    LoadFilter* result = nullptr;
    LoadFilterNode* node = nullptr;
    if (lexRead(parser->lexer, word) != 0) {
        guardErrorCode();
        return -1;
    }
    if (allocZero(parser, &result) != 0 || newNode(parser, &node) != 0) {
        return -1;
    }
    result->root = node;
    *filter = result;
    for (;;) {
        if (parseTerm(parser, word, node) != 0) {
            guardErrorCode();
            return -1;
        }
        if (!lexTryRead(parser->lexer, "AND")) {
            return 0;
        }
        LoadFilterNode* conj = nullptr;
        if (newNode(parser, &conj) != 0 || newNode(parser, &node) != 0) {
            return -1;
        }
        conj->type = LOAD_FILTER_AND;
        conj->oper.left = result->root;
        conj->oper.right = node;
        result->root = conj;
        if (lexRead(parser->lexer, word) != 0) {
            guardErrorCode();
            return -1;
        }
    }
}

CodResult loadParseBracketFilter(LoadParser* parser, LangWord* word, LoadFilterNode* node, CodBool* hasBracket)
{
    Lexer* lexer = parser->lexer;
    if (lexPushWord(lexer, word) != 0 || lexRead(lexer, word) != 0) {
        guardErrorCode();
        return -1;
    }
    switch (word->type) {
        case LWORD_BRACKETS:
        case LWORD_NAME:
            if (*hasBracket) {
                COD_RAISE(ERR_OXS_LEXER_NUMBER_EXPECTED, "number expected");
                return raiseAt(word->itext[0].pos);
            }
            if (word->type == LWORD_BRACKETS) {
                *hasBracket = COD_TRUE;
                if (loadParseBracketFilter(parser, word, node, hasBracket) != 0) {
                    guardErrorCode();
                    return -1;
                }
            } else if (loadParseNameCmp(parser, word, node) != 0) {
                guardErrorCode();
                return -1;
            }
            return leaveBracket(lexer);
        case LWORD_NUMBER:
            // The field number closes its bracket: the operator and string follow it.
            return loadParseColumnIdCmp(parser, word, node);
        default:
            return unexpectedWord(&word->itext[0]);
    }
}

CodResult loadParseNameCmp(LoadParser* parser, LangWord* word, LoadFilterNode* node)
{
    LoadExpr* left = nullptr;
    if (newOperand(parser, &left) != 0) {
        return -1;
    }
    LoadExprNode* operand = left->root;
    operand->type = LOAD_EXPR_COLUMN;
    operand->pos = word->itext[0].pos;
    if (loadCopyColumnName(parser, &word->itext[0].value, &operand->nameExpr) != 0) {
        return -1;
    }
    node->cmp.left = left;
    return loadParseComparison(parser, word, node);
}

CodResult loadParseColumnIdCmp(LoadParser* parser, LangWord* word, LoadFilterNode* node)
{
    LoadExpr* left = nullptr;
    if (newOperand(parser, &left) != 0) {
        return -1;
    }
    LoadExprNode* operand = left->root;
    operand->type = LOAD_EXPR_CONST;
    operand->pos = word->itext[0].pos;
    operand->value.type = DTYPE_INTEGER;
    operand->value.isNull = COD_FALSE;
    CodUint16 fieldNo = 0;
    if (codText2Uint16(&word->itext[0].value, &fieldNo, COD_FALSE, parser->charset) != 0) {
        guardErrorCode();
        return raiseAt(operand->pos);
    }
    if (fieldNo == 0) {
        COD_RAISE(ERR_OXL_SQLLDR_CSV_COLUMN_BEYOND, "beyond csv file column range");
        return raiseAt(operand->pos);
    }
    operand->value.vInt32 = fieldNo;
    node->cmp.left = left;
    if (leaveBracket(parser->lexer) != 0) {
        return -1;
    }
    return loadParseComparison(parser, word, node);
}

CodResult loadParseComparison(LoadParser* parser, LangWord* word, LoadFilterNode* node)
{
    Lexer* lexer = parser->lexer;
    if (lexRead(lexer, word) != 0) {
        guardErrorCode();
        return -1;
    }
    if (word->type != LWORD_COMPARISON) {
        COD_RAISE(ERR_OXS_PARSER_COMPARISON_EXPECTED, "comparison expected");
        return raiseAt(word->itext[0].pos);
    }
    if (word->subType == LCMP_EQUAL) {
        node->type = LOAD_FILTER_EQUAL;
    } else if (word->subType == LCMP_NOT_EQUAL) {
        node->type = LOAD_FILTER_NOT_EQUAL;
    } else {
        return unexpectedWord(&word->itext[0]);
    }
    node->pos = word->itext[0].pos;
    if (lexReadString(lexer, word) != 0) {
        guardErrorCode();
        return -1;
    }
    LangText string = word->itext[0];
    lexRemoveWrapper(&string);
    CodTextPos stringPos = word->itext[0].pos;
    if (string.value.len > LOAD_MAX_CONST_STRING_LEN) {
        COD_RAISE(ERR_CMM_CONST_STRING_LIMIT, "const string length exceeds %u",
                  static_cast<CodUint32>(LOAD_MAX_CONST_STRING_LEN));
        return raiseAt(stringPos);
    }
    LoadExpr* right = nullptr;
    if (newOperand(parser, &right) != 0) {
        return -1;
    }
    LoadExprNode* operand = right->root;
    operand->type = LOAD_EXPR_CONST;
    operand->pos = stringPos;
    operand->value.type = DTYPE_CHAR;
    operand->value.isNull = COD_FALSE;
    if (string.value.len > 0 && loadParseCopyText(parser->memory, &string.value, &operand->value.vText) != 0) {
        guardErrorCode();
        return -1;
    }
    node->cmp.right = right;
    return 0;
}
