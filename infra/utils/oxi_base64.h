/*
 * oxi_base64.h
 *    Base64 (RFC 4648, standard alphabet, "=" padding) into and out of caller buffers.
 *
 * Encoders and decoders append to the caller's text or bytes and never write past the capacity
 * given: a result that would not fit is error 215 and leaves the length unchanged.
 */
#ifndef OXI_BASE64_H
#define OXI_BASE64_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Characters the decoder passes over. */
typedef struct StBase64IgnoredChar {
    CodUint32 count;
    const CodChar* ignoredChar;
} Base64IgnoredChar;

/* 4 x ceil(binSize / 3). */
OXI_EXPORT CodUint64 codBase64EncodeExpectSize(CodUint64 binSize);
/* Appends the encoding of bin to base64; error 215 when it would pass base64Cap bytes. */
OXI_EXPORT CodResult codBase64EncodeFromBytes(const CodBytes* bin, CodText* base64, CodUint32 base64Cap);
/* The same for a text's bytes. */
OXI_EXPORT CodResult codBase64EncodeFromText(const CodText* text, CodText* base64, CodUint32 base64Cap);
/* Bytes the text decodes to, trailing "=" not counted. */
OXI_EXPORT CodUint64 codBase64DecodeExpectSize(const CodText* base64);
/*
 * Appends the decoded bytes to text, at most cap bytes in all. ignoredChar (or null) names
 * characters to pass over. Errors: 209 for a bad character or, in strict mode, a last block of
 * one character; 215 when the bytes would pass cap.
 */
OXI_EXPORT CodResult codBase64DecodeToTextStrict(const CodText* base64, CodText* text, CodUint32 cap,
                                                 const Base64IgnoredChar* ignoredChar, CodBool strict);
/* The same into bin, whose reserved word holds its capacity; bytes are appended behind its size. */
OXI_EXPORT CodResult codBase64DecodeToBytesStrict(const CodText* base64, CodBytes* bin, CodBool strict);

/*
 * Through the security engine's block encoder: the base64 text of src into dst->str, which must
 * hold codBase64EncodeExpectSize(src->len) + 1 bytes (a NUL follows the text); dst->len is set.
 * Error 512 when no engine is initialised.
 */
OXI_EXPORT CodResult codEncodeBase64FromText(const CodText* src, CodText* dst);
/*
 * Through the security engine's block decoder: src (at least 4 characters, whole groups of 4)
 * into dst->str, which holds dstCap bytes; dst->len is the decoded length without the padding.
 * Errors: 209 for input that is too short or malformed, 215 when the decoded groups would not
 * fit dstCap (3 bytes per 4 characters, padding included), 512 when no engine is initialised.
 */
OXI_EXPORT CodResult codDecodeBase64FromText(const CodText* src, CodText* dst, CodUint32 dstCap);

COD_EXTERN_C_END

#endif /* OXI_BASE64_H */
