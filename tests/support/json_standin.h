// A stand-in for the host's JSON text parser: a text starting with '{' becomes a "document" of its
// own bytes (kept in a per-thread buffer until the next call); any other text is refused with
// error 8 "not JSON". For tests and fuzz targets of the conversions that hand text to the host.
#ifndef TESTS_SUPPORT_JSON_STANDIN_H
#define TESTS_SUPPORT_JSON_STANDIN_H

#include <string>

#include "error/oxi_error_base.h"
#include "variant/var_defs.h"
#include "variant/var_variant.h"

namespace vartest {

inline CodResult standInJsonParser(ZoronParseInputContext* input, const CodText* text, Variant* out)
{
    thread_local std::string parsed;
    if (input == nullptr || input->mexContext == nullptr || input->extended || text->len == 0 ||
        text->str[0] != '{') {
        COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "not JSON");
        return -1;
    }
    parsed.assign(text->str, text->len);
    out->type = DTYPE_JSON;
    out->isNull = COD_FALSE;
    out->vBytes.data = reinterpret_cast<CodUint8*>(parsed.data());
    out->vBytes.size = text->len;
    return 0;
}

}  // namespace vartest

#endif  // TESTS_SUPPORT_JSON_STANDIN_H
