/*
 * oxi_param_internal.h
 *    What the registry and the parameter file share.
 */
#ifndef OXI_PARAM_INTERNAL_H
#define OXI_PARAM_INTERNAL_H

#include "param/oxi_param.h"

/* Section and parameter names match without regard to ASCII case. */
CodBool paramNameEqual(const CodText* a, const CodText* b);
/* A value holding CR, LF or NUL, or a name holding those or "=", would change the file's lines:
 * error 15 with the name and the value. */
CodResult paramCheckSetting(const CodText* name, const CodText* value);
/* Bytes of a UTF-8 byte-order mark at the start of a file's text: 3, or 0 without one. */
CodUint32 paramByteOrderMarkLength(const CodChar* text, CodUint32 size);

#endif /* OXI_PARAM_INTERNAL_H */
