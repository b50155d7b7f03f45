/*
 * oxi_bstring.h
 *    Bounded strings: a NUL-terminated string kept in a caller's buffer behind a small header
 *    holding its capacity and length.
 *
 * The header record is chosen by the buffer size when the string is built, and its first byte
 * (type) tells which:
 *   type 0  CodBString8   text at 4   buffer 5 to 260 bytes            capacity size - 5
 *   type 1  CodBString16  text at 8   buffer 261 to 65544 bytes        capacity size - 9
 *   type 2  CodBString32  text at 16  buffer 65545 to 4294967312 bytes capacity size - 17
 *   type 3  CodBString64  text at 32  larger buffers                   capacity size - 33
 * The capacity (alloc) leaves one byte for the NUL, so len never exceeds alloc and the text is
 * always terminated. A buffer whose first byte is not 0 to 3 is not a bounded string. The
 * buffer need not be aligned. No function records an error; no shared state.
 */
#ifndef OXI_BSTRING_H
#define OXI_BSTRING_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* The start of the buffer, that is, of the header. */
typedef CodChar* CodBString;

/* buf marks the end of each header and is not used for the text. */
typedef struct StCodBString8 {
    CodUint8 type;
    CodUint8 alloc;
    CodUint8 len;
    CodChar buf[1];
} CodBString8;

typedef struct StCodBString16 {
    CodUint8 type;
    CodUint16 alloc;
    CodUint16 len;
    CodChar buf[1];
} CodBString16;

typedef struct StCodBString32 {
    CodUint8 type;
    CodUint32 alloc;
    CodUint32 len;
    CodChar buf[1];
} CodBString32;

typedef struct StCodBString64 {
    CodUint8 type;
    CodUint64 alloc;
    CodUint64 len;
    CodChar buf[1];
} CodBString64;

/* Makes the buffer an empty bounded string and returns ptr; null for a null ptr or len <= 4. */
OXI_EXPORT CodBString codBstringBuild(const void* ptr, CodSize len);
/*
 * Appends len bytes of t and a NUL. 0 without change for a null s or t or len 0; -1 without
 * change for a type not 0 to 3 or len above the free room.
 */
OXI_EXPORT int codBstringCatLen(CodBString s, const CodChar* t, CodSize len);
/* codBstringCatLen with the C-string length of t. */
OXI_EXPORT int codBstringCat(CodBString s, const CodChar* t);
/*
 * Replaces the text by len bytes of t and a NUL. 0 without change for a null s or t or len 0
 * (the old text stays); -1 without change for a type not 0 to 3 or len above alloc.
 */
OXI_EXPORT int codBstringCpyLen(CodBString s, const CodChar* t, CodSize len);
/* codBstringCpyLen with the C-string length of t. */
OXI_EXPORT int codBstringCpy(CodBString s, const CodChar* t);
/* The same with another bounded string's text; a null t or one not 0 to 3 counts as empty. */
OXI_EXPORT int codBstringCat2(CodBString s, const CodBString t);
OXI_EXPORT int codBstringCpy2(CodBString s, const CodBString t);
/* Empties the text; nothing for a null s or a type not 0 to 3. */
OXI_EXPORT void codBstringClear(CodBString s);
/* The address of the text; null for a null s, s itself for a type not 0 to 3. */
OXI_EXPORT const CodChar* codBstringToString(CodBString s);
/*
 * memcmp over the shorter length when not 0, else 1, -1 or 0 by length. A null string or one
 * not 0 to 3 counts as empty.
 */
OXI_EXPORT int codBstringCmp(const CodBString s1, const CodBString s2);
/*
 * Takes both as C strings (the pointers themselves) and returns the first place in s where t
 * occurs, letters compared after tolower of the current locale; s for an empty t; null when
 * there is none or either is null.
 */
OXI_EXPORT const CodChar* codFindCaseInsensibleSubstring(const CodBString s, const CodBString t);

COD_EXTERN_C_END

#endif /* OXI_BSTRING_H */
