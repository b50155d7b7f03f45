/*
 * oxi_sql_mask.h
 *    Statements as logs, traces and messages show them: with the secret of every IDENTIFIED BY
 *    [VALUES] clause (a user's or a link's password, or its verifier) replaced by "***".
 */
#ifndef OXI_SQL_MASK_H
#define OXI_SQL_MASK_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/*
 * Writes the first len bytes of sql (up to a zero byte) into buf, the secrets masked, and ends it
 * with a zero byte; what does not fit bufSize is left out. Returns the bytes written, the zero
 * not counted. The secret is a quoted text (doubled quotes inside) or a word; keywords are
 * matched in ASCII, so a host locale cannot hide them. A buffer of 2 * len + 4 bytes always fits.
 */
OXI_EXPORT CodUint32 oxiMaskSqlSecrets(const CodChar* sql, CodUint32 len, CodChar* buf, CodUint32 bufSize);

COD_EXTERN_C_END

#endif /* OXI_SQL_MASK_H */
