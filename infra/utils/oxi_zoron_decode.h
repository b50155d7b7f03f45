/*
 * oxi_zoron_decode.h
 *    Binary JSON values as JSON text within a fixed maximum length (compact or pretty, plain or
 *    with extended "$" objects), and binary JSON moved into a JSON LOB value.
 *
 * The text is appended to the caller's buffer and never cut: a piece that would pass the limit is
 * error 215 and the text keeps what was appended before it. Every read of the document is bounded
 * by its length, so damaged bytes (a document fetched from a server) give an error, never a read
 * outside them.
 */
#ifndef OXI_ZORON_DECODE_H
#define OXI_ZORON_DECODE_H

#include "oxi_types.h"
#include "variant/var_variant.h"
#include "zoron/oxi_zoron.h"

COD_EXTERN_C_BEGIN

/* The single-character escapes of JSON. */
typedef enum EnZoronSingleEscape {
    ESCAPE_BACKSPACE = 0,
    ESCAPE_HORIZONTAL_TABULATION = 1,
    ESCAPE_NEW_LINE = 2,
    ESCAPE_FORM_FEED = 3,
    ESCAPE_CARRAGE_RETURN = 4,
    ESCAPE_SOLIDUS = 5,
    ESCAPE_QUOTATION_MARK = 6,
    ESCAPE_REVERSE_SOLIDUS = 7,
    ESCAPE_COUNT = 8,
} ZoronSingleEscape;

/* A buffer taken from a MexContext. */
typedef struct StMemBuffer {
    CodChar* buffer;
    CodUint32 size;
    CodUint32 offset;
} MemBuffer;

/* One rendering, on the caller's stack. */
typedef struct StZoronReadContext {
    CodText* dstText;     /* str is the caller's buffer; len grows as text is appended */
    CodUint8* zoronHead;  /* start of the document */
    CodUint32 strMaxLen;  /* most bytes dstText may reach */
    CodUint32 currOffset; /* the read position's offset from zoronHead */
    CodBool isPretty;     /* line breaks and two-space indentation */
    CodUint8 depth;       /* objects and arrays open */
    CodBool extended;     /* "$" objects for the types JSON text lacks */
    CodBool noNeedDquotes; /* string values without their quotation marks */
    CodUint32 zoronLen;   /* bytes of the document: no read passes zoronHead + zoronLen */
} ZoronReadContext;

/*
 * Appends the text of the value at zoronBuf (its tag), or with isObjMember of the object member
 * there (16-bit key length, key, value: the key is written first). zoronBuf lies inside the
 * context's document. Errors: 215 past strMaxLen, 4477 for an unknown tag, 702/703/710/717 for
 * damaged bytes, and those of the number and date-time texts.
 */
OXI_EXPORT CodResult zoronReadBinaryAsText(ZoronReadContext* rCtx, CodUint8* zoronBuf, CodBool isObjMember);
/*
 * The whole binary JSON value of srcVar (vBytes) as text into dstVar->vText.str, at most
 * maxLength bytes; a NULL source gives a NULL VARCHAR. dstVar's length is set, also on failure.
 */
OXI_EXPORT CodResult zoronDecode2String(const Variant* srcVar, Variant* dstVar, CodBool pretty, CodBool extended,
                                        CodBool isNoNeedDquotes, CodUint32 maxLength);
/*
 * A document as compact plain text into buf (maxLen bytes, not terminated); *realLen gets the
 * length reached, also on failure. An empty document writes one zero byte, leaves *realLen alone
 * and succeeds.
 */
OXI_EXPORT CodResult zoronBinaryDecode(CodBytes* codBytes, CodChar* buf, CodUint32 maxLen, CodUint32* realLen);
/*
 * The binary JSON bytes of src as a LOB value of src's type on the work stack: in row when they
 * and the 12-byte head fit 4000 bytes, else a temporary LOB of the host. Error 109 when the stack
 * is full, the host's errors, 2 without host callbacks; the push offset is restored.
 */
OXI_EXPORT CodResult moveBinJson2LobJson(const VariantEnv* env, const Variant* src, Variant* dst);
/* A non-null JSON value viewing the document's bytes (nothing copied). */
OXI_EXPORT void oxiZoron2Variant(ZoronData* zoronData, Variant* retValue);

/* Gives a set buffer back to context (mexFree) and clears the record; an empty record is left alone. */
OXI_EXPORT void zoronReleaseMemBuffer(MexContext* context, MemBuffer* memBuffer);

/* The "$" key of each zoron type (17 entries, null where there is none). */
OXI_EXPORT const CodChar* const* zoronGetJsonExtendKeys(void);
/* The character a single escape stands for; 0 for ESCAPE_COUNT and above. */
OXI_EXPORT CodChar oxiGetZoronEscapeAscii(ZoronSingleEscape escape);
/* The escape a letter after a backslash names; ESCAPE_COUNT for any other character. */
OXI_EXPORT ZoronSingleEscape zoronGetEscapeOrder(CodChar c);
/*
 * The length of a string or binary payload at buf (7-bit groups, low first, at most 4 bytes);
 * *lenSize gets the bytes it took. Unbounded: the caller knows at least 4 bytes (or the whole
 * length) are there.
 */
OXI_EXPORT CodUint32 zoronDecodeStrLen(const CodUint8* buf, CodUint32* lenSize);
/* Bytes the length takes: 1 below 128, 2 below 16384, 3 below 2097152, 4 below 268435455, else 255. */
OXI_EXPORT CodUint8 zoronGetSizeOfStringLen(CodUint32 len);

COD_EXTERN_C_END

#endif /* OXI_ZORON_DECODE_H */
