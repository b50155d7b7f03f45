// Raise sites for the format check of tools/err_table/gen_err_table.py (not built).
#include "error/oxi_oxs_errors.h"

// Lists error raises in the shapes a source scan has to tell apart: direct macro calls, a wrapper
// macro and calls with a bare numeric code, their messages often differing only in small details.
// This wrapper shifts the code to second place, behind pos.
#define SITE_RAISE_AT(pos, code, ...)   \
    do {                                \
        COD_RAISE((code), __VA_ARGS__); \
        codSetPos(pos);                 \
    } while (0)

void sites(int n, const char* fmt)
{
    COD_RAISE(ERR_OXS_LEXER_NUMBER_EXPECTED, "number expected");
    COD_RAISE(ERR_OXS_LEXER_NUMBER_EXPECTED, "a number expected");
    // Adjacent literals join at compile time, so this format reads "%s" expected but missing, with
    // the quotes; the next call has the same words without them.
    SITE_RAISE_AT(pos, ERR_OXS_LEXER_WORD_EXPECTED, "\"%s\" expected " "but missing", "x");
    SITE_RAISE_AT(pos, ERR_OXS_LEXER_WORD_EXPECTED, "%s expected but missing", "x");
    // The code is a plain number in fourth place here, and in second place in the call below.
    codSetError(__FILE__, __LINE__, "sites", 4893, "csv line size exceeding limit %u", n);
    COD_RAISE_IN("sites", 7320, "[QXT] failed to run qxt_server, error no: %d", n);
    COD_RAISE(ERR_OXS_LEXER_NUMBER_EXPECTED, fmt);  // not a literal: not checked
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "anything");  // not a code of the oxs table
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "x");
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: cvm file level %u out of range", n);
    COD_RAISE(ERR_CMM_INVALID_PARAMETER, "buffer too small for the allocator");
    // Same wording as the next call, but the size is %lld here and %s there.
    COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %lld bytes for %s", 1LL, "x");
    COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %s bytes for %s", "1", "x");
    COD_RAISE(ERR_CMM_OUT_OF_INDEX, "index 0 is out of [%u, %u]", 1, 2);
    COD_RAISE(ERR_CMM_OUT_OF_INDEX, "index %d is out of [%u, %u]", n, 1, 2);
    // %.*s consumes two arguments, the precision 2 and then the pointer.
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%.*s\" has not been implemented yet", 2, "ab");
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature %s has not been implemented yet", "ab");
    // COD_RAISE(ERR_OXS_LEXER_NUMBER_EXPECTED, "in a comment");
    /* COD_RAISE(ERR_OXS_LEXER_NUMBER_EXPECTED, "in a block comment"); */
    const char* text = "COD_RAISE(ERR_OXS_LEXER_NUMBER_EXPECTED, \"in a string\")";
    (void)text;
}
