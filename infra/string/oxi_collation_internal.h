/*
 * oxi_collation_internal.h
 *    The lookups that the dispatching wrappers and the conversions share: the collation of a
 *    character set's BINARY cell and its slots, and their shared failures. Internal to infra/string.
 */
#ifndef OXI_COLLATION_INTERNAL_H
#define OXI_COLLATION_INTERNAL_H

#include <cstdio>

#include "error/oxi_error_base.h"
#include "string/oxi_collation.h"

namespace oxi::text {

inline const CodCollation* cellOf(CodUint16 charset, CodCaseMode caseMode = CASE_SENS)
{
    return codGetCollation(charset, BINARY, caseMode);
}

// The slot of the (charset, BINARY, caseMode) cell, null when the cell or the slot is empty.
template <auto Member>
auto slotOf(CodUint16 charset, CodCaseMode caseMode = CASE_SENS)
{
    const CodCollation* c = cellOf(charset, caseMode);
    return c != nullptr ? c->*Member : nullptr;
}

inline CodResult slotMissing(const char* what, CodUint16 charset)
{
    char feature[96];
    snprintf(feature, sizeof(feature), "%s under charset %u", what, static_cast<unsigned>(charset));
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", feature);
    return -1;
}

inline CodResult passOn(CodResult r)
{
    if (r != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

inline CodResult charsetMismatch()
{
    COD_RAISE(ERR_CMM_CHARSET_MISMATCH, "character set mismatch");
    return -1;
}

}  // namespace oxi::text

#endif /* OXI_COLLATION_INTERNAL_H */
