/*
 * oxi_codepage.h
 *    Code pages: the case, Unicode and pinyin tables of the non-ASCII sets, read once from the
 *    files under "?/admin/codepage" of the installation home, and their lookups.
 *
 * A process that loads no code page (every client program) gets the key back unchanged from the
 * case and sort lookups and "no entry" from the Unicode lookups; the collations then fall back to
 * the C library and iconv. Records are written once at start-up and read without locks.
 *
 * File format (little-endian): a 128-byte header block whose first 92 bytes are CodepageHead,
 * then the six tables back to back in the order case-fold index, case-fold map, to-Unicode index,
 * to-Unicode map, from-Unicode index, from-Unicode map, each exactly its size (0: absent). The
 * loader checks every size, offset and position against the file before use and refuses a file
 * that does not hold up with error 224.
 */
#ifndef OXI_CODEPAGE_H
#define OXI_CODEPAGE_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef enum EnCodepageId {
    CODEPAGE_ISO88591 = 0,
    CODEPAGE_GBK = 1,
    CODEPAGE_UCS = 2,
    CODEPAGE_PINYIN_SORT = 3,
    CODEPAGE_GB18030 = 4,
    __CODEPAGE_COUNT__ = 5,
} CodepageId;

typedef enum EnCodepageType {
    CODEPAGE_TYPE_CHARSET = 0,
    CODEPAGE_TYPE_SORT = 1,
} CodepageType;

/* The first 92 bytes of a code-page file's 128-byte header block (little-endian). */
typedef struct StCodepageHead {
    CodUint8 type;
    CodUint8 version;
    CodUint8 isBigEnd;
    CodUint8 reserved1;
    CodChar name[60];
    CodUint16 id;
    CodUint8 dim;
    CodUint8 wordWidth;
    CodUint32 casefoldIndexSize;
    CodUint32 casefoldMapSize;
    CodUint32 toUnicodeIndexSize;
    CodUint32 toUnicodeMapSize;
    CodUint32 fromUnicodeIndexSize;
    CodUint32 fromUnicodeMapSize;
} CodepageHead;

/* One code page; the tables belong to the record. isInitalized is set once all were read. */
typedef struct StCodepage {
    CodepageHead head;
    CodUint8* casefoldMap;
    CodUint8* casefoldIndex;
    CodUint8* toUniMap;
    CodUint8* toUniIndex;
    CodUint8* fromUniMap;
    CodUint8* fromUniIndex;
    CodBool isInitalized;
} Codepage;

/* The file name of each code page, in id order. */
OXI_EXPORT extern const CodChar gCodepageNameArray[__CODEPAGE_COUNT__][256];
OXI_EXPORT extern Codepage gCodepageArray[__CODEPAGE_COUNT__];
/* The code page of each charset id: GBK 1, UTF8 and UTF16 2, GB18030 4, every other id 0. */
OXI_EXPORT extern const CodepageId gCharsetCodepageMap[256];

/*
 * Loads the code pages not loaded yet, in id order, from "?/admin/codepage" under ZORDB_HOME.
 * Errors: 505 without ZORDB_HOME, 224 for a file that is short, big-endian, of another version
 * or inconsistent, and those of opening and reading; the ones loaded before a failure stay.
 */
OXI_EXPORT CodResult oxiCodepageInit(void);
/* Frees every loaded table; afterwards no code page counts as loaded. */
OXI_EXPORT void oxiCodepageClose(void);
/* Whether that code page is loaded. */
OXI_EXPORT CodBool isCodepageInit(CodepageId id);
OXI_EXPORT CodepageId oxiGetCodepageIdByCharset(CodUint16 charset);

/*
 * Lookups (isNull may be null). Without the code page loaded: the case and sort lookups give the
 * key unchanged and leave isNull alone; the Unicode lookups give 0 and set isNull.
 */
OXI_EXPORT CodUint32 oxiCodepageGetElementToUpper(CodepageId id, CodUint32 key, CodBool* isNull);
OXI_EXPORT CodUint32 oxiCodepageGetElementToLower(CodepageId id, CodUint32 key, CodBool* isNull);
OXI_EXPORT CodUint32 oxiCodepageGetElementSort(CodepageId id, CodUint32 key, CodBool* isNull);
OXI_EXPORT CodUint32 oxiCodepageGetElementToUni(CodepageId id, CodUint32 key, CodBool* isNull);
OXI_EXPORT CodUint32 oxiCodepageGetElementFromUni(CodepageId id, CodUint32 key, CodBool* isNull);

/*
 * The GB18030 layout: case pairs of 32-bit values in blocks of 9216 code-page indexes, and one
 * 32-bit value (the GB18030 bytes as a big-endian number) per Unicode index. A value of 0, a key
 * outside the tables or a code page not loaded give isNull and 0.
 */
OXI_EXPORT CodUint32 gb18030CpGetElementUpper(const Codepage* codepage, CodUint32 key, CodBool* isNull);
OXI_EXPORT CodUint32 gb18030CpGetElementLower(const Codepage* codepage, CodUint32 key, CodBool* isNull);
OXI_EXPORT CodUint32 gb18030GetCpElementFromUni(const Codepage* codepage, CodUint32 key, CodBool* isNull);

COD_EXTERN_C_END

#endif /* OXI_CODEPAGE_H */
