/*
 * oxi_zoron_parse.h
 *    JSON text into one zoron document.
 *
 * RFC 8259 with these departures: the literals true, false and null match without case after
 * their lower-case first letter; a \u escape of a surrogate is refused ("invalid escape char
 * found"), so characters beyond the Basic Multilingual Plane come only as raw UTF-8; raw bytes
 * must be valid UTF-8 (no overlong forms, no encoded surrogates), else "invalid character" at
 * that byte. Duplicate keys: the last one wins. Extended mode reads the single-member "$" objects
 * ("$numberInt", "$binary", "$zorvelDate", ...) into typed scalars and stores plain numbers in the
 * smallest fitting type; otherwise every number is a NUMBER.
 *
 * Errors: 712 "JSON syntax error at line %d column %d: %s", 710 past 100 levels, 713 past 65535
 * children, and the builders' and number conversions' errors.
 */
#ifndef OXI_ZORON_PARSE_H
#define OXI_ZORON_PARSE_H

#include "zoron/oxi_zoron.h"

COD_EXTERN_C_BEGIN

/*
 * Parses the whole of json (counted, not NUL-terminated; it must stay unchanged until the call
 * returns). Temporary memory comes from parseOwner and is all released before returning; the
 * document's bytes come from zoronOwner. On failure *zoron is not written.
 */
OXI_EXPORT CodResult zoronParse(const CodText* json, CodBool extended, CodMemAlloc* parseOwner,
                                CodMemAlloc* zoronOwner, Zoron* zoron);

COD_EXTERN_C_END

#endif /* OXI_ZORON_PARSE_H */
