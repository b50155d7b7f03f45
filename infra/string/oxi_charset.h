/*
 * oxi_charset.h
 *    Character-set ids, their names and iconv names, and the narrowest and widest character of
 *    each set.
 *
 * A text never carries its character set: the id travels beside it as an unsigned 16-bit value
 * (some interfaces take 32 bits; only the low 16 count). Every table indexed by an id has 256
 * rows; rows without a name are empty. All tables are constant.
 */
#ifndef OXI_CHARSET_H
#define OXI_CHARSET_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef enum EnCodCharsetId {
    ASCII = 0,
    GBK = 1,
    UTF8 = 2,
    ISO88591 = 3,
    UTF16 = 4, /* the national set, little-endian */
    GB18030 = 5,
    BINARY_CS = 255,
    __CHARSET_COUNT__ = 256,
} CodCharsetId;

typedef struct StCharsetAttr {
    CodText name;
    CodBool isNational;
} CharsetAttr;

/* Widest and narrowest character of each set in bytes; 0 for unnamed ids. UTF16 counts 2 wide. */
OXI_EXPORT extern const CodUint8 gMaxCharWidth[__CHARSET_COUNT__];
OXI_EXPORT extern const CodUint8 gMinCharWidth[__CHARSET_COUNT__];

/* Id of the named set (ASCII case ignored, national sets included); UTF8 when none matches. */
OXI_EXPORT CodUint32 codGetCharsetId(const CodText* name);
/* The same search; error 216 and -1 when none matches (*id untouched). */
OXI_EXPORT CodResult codGetCharsetIdWithError(const CodText* name, CodUint16* id);
/* The search over the sets that are not national; error 216 and -1 otherwise. */
OXI_EXPORT CodResult codGetValidCharsetId(const CodText* name, CodUint16* id);
/* The search over the national sets; error 227 and -1 otherwise. */
OXI_EXPORT CodResult codGetValidNationalCharsetId(const CodText* name, CodUint16* id);
/* The set of the local process (terminal, files, configuration): always UTF8. */
OXI_EXPORT CodUint32 codGetLocalCharset(void);
/* False for GBK, UTF8 and GB18030; true for every other id (UTF16 included). */
OXI_EXPORT CodBool isCharsetFixedLen(CodUint32 charset);
/* The name of the id, an empty text for unnamed ids; owned by the table, not to be changed. */
OXI_EXPORT CodText* codGetCharsetName(CodUint32 charset);
/* The iconv encoding name used as a conversion source; null for unnamed ids and BINARY. */
OXI_EXPORT const CodChar* codGetCharsetSrcName(CodUint32 charset);
/* The iconv encoding name used as a conversion target (transliterating); null for unnamed ids. */
OXI_EXPORT const CodChar* codGetCharsetDstName(CodUint32 charset);

COD_EXTERN_C_END

#endif /* OXI_CHARSET_H */
