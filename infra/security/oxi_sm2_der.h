/*
 * oxi_sm2_der.h
 *    SM2 ciphertexts and signatures between their raw fixed-size fields and their DER form, with
 *    the few ASN.1 writers and readers that need.
 *
 * Writers take an output cursor (a null cursor, or a cursor holding null, only counts) and a
 * running length they add to; readers take an input cursor and the bytes left and advance both,
 * and only when they succeed. The ASN.1 functions report by their result; the SM2 converters
 * record error 618.
 */
#ifndef OXI_SM2_DER_H
#define OXI_SM2_DER_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Universal tags; only INTEGER, OCTET STRING and SEQUENCE are used here. */
typedef enum enOxiAsn1Tag {
    OXI_ASN1_TAG_BOOLEAN = 1,
    OXI_ASN1_TAG_INTEGER = 2,
    OXI_ASN1_TAG_BIT_STRING = 3,
    OXI_ASN1_TAG_OCTET_STRING = 4,
    OXI_ASN1_TAG_NULL = 5,
    OXI_ASN1_TAG_OBJECT = 6,
    OXI_ASN1_TAG_OBJECT_DESCRIPTOR = 7,
    OXI_ASN1_TAG_EXTERNAL = 8,
    OXI_ASN1_TAG_REAL = 9,
    OXI_ASN1_TAG_ENUMERATED = 10,
    OXI_ASN1_TAG_EMBEDDED = 11,
    OXI_ASN1_TAG_UTF8_STRING = 12,
    OXI_ASN1_TAG_RELATIVE_OID = 13,
    OXI_ASN1_TAG_NUMERIC_STRING = 18,
    OXI_ASN1_TAG_PRINTABLE_STRING = 19,
    OXI_ASN1_TAG_TELETEX_STRING = 20,
    OXI_ASN1_TAG_VIDEOTEX_STRING = 21,
    OXI_ASN1_TAG_IA5_STRING = 22,
    OXI_ASN1_TAG_UTC_TIME = 23,
    OXI_ASN1_TAG_GENERALIZED_TIME = 24,
    OXI_ASN1_TAG_GRAPHIC_STRING = 25,
    OXI_ASN1_TAG_VISIBLE_STRING = 26,
    OXI_ASN1_TAG_GENERAL_STRING = 27,
    OXI_ASN1_TAG_UNIVERSAL_STRING = 28,
    OXI_ASN1_TAG_CHARACTER_STRING = 29,
    OXI_ASN1_TAG_BMP_STRING = 30,
    OXI_ASN1_TAG_SEQUENCE = 0x30,
    OXI_ASN1_TAG_SET = 0x31,
    OXI_ASN1_TAG_EXPLICIT = 0xA0,
} OxiAsn1Tag;

/* Big-endian coordinates of C1. */
typedef struct StOxiSm2Point {
    CodUint8 x[32];
    CodUint8 y[32];
} OxiSm2Point;

/* Raw SM2 ciphertext: C1, C3 (the SM3 hash), then C2 of ciphertextSize bytes right behind. */
typedef struct StOxiSm2Ciphertext {
    OxiSm2Point point;
    CodUint8 hash[32];
    CodUint32 ciphertextSize;
    CodUint8 ciphertext[];
} OxiSm2Ciphertext;

/* Raw SM2 signature, big-endian. */
typedef struct StOxiSm2Signature {
    CodUint8 r[32];
    CodUint8 s[32];
} OxiSm2Signature;

/* Tag and length; 1, or -1 for a null running length or a length above 32 bits. */
OXI_EXPORT CodInt32 oxiAsn1HeaderToDer(CodInt32 tag, CodSize len, CodUint8** out, CodSize* outlen);
/* Tag, length and the content; 1 or -1 as above. */
OXI_EXPORT CodInt32 oxiAsn1TypeToDer(CodInt32 tag, const CodUint8* d, CodSize dlen, CodUint8** out,
                                     CodSize* outlen);
/*
 * The big-endian magnitude a of alen bytes as a positive INTEGER in its shortest form; 1, or -1
 * for a null running length or alen outside 1 to 0x7FFFFFFF.
 */
OXI_EXPORT CodInt32 oxiAsn1Int32ToDerEx(CodInt32 tag, const CodUint8* a, CodSize alen, CodUint8** out,
                                        CodSize* outlen);
/* A length; 1, or -1 when it is malformed or longer than the bytes left after it. */
OXI_EXPORT CodInt32 oxiAsn1LengthFromDer(CodSize* len, const CodUint8** in, CodSize* inlen);
/*
 * The content of the next element when it has the tag: 1; 0 when the next byte is another tag or
 * nothing is left (d null, dlen 0); -1 for null arguments or a bad length.
 */
OXI_EXPORT CodInt32 oxiAsn1TypeFromDer(CodInt32 tag, const CodUint8** d, CodSize* dlen, const CodUint8** in,
                                       CodSize* inlen);
/*
 * A positive INTEGER's magnitude (without its sign byte): 1, 0 when absent, -1 also for an empty,
 * negative or not minimally encoded value.
 */
OXI_EXPORT CodInt32 oxiAsn1Int32FromDerEx(CodInt32 tag, const CodUint8** a, CodSize* alen, const CodUint8** in,
                                          CodSize* inlen);

/* SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING ciphertext }; error 618. */
OXI_EXPORT CodResult oxiSm2CiphertextToDer(const OxiSm2Ciphertext* cipher, CodUint8** out, CodSize* outlen);
/*
 * The raw form of a DER ciphertext, which must be the whole input; cipher must have room for the
 * ciphertext behind it. Error 618.
 */
OXI_EXPORT CodResult oxiSm2CiphertextFromDer(OxiSm2Ciphertext* cipher, const CodUint8** in, CodSize* inlen);
/* The length of C2 (the plaintext's length) of a DER ciphertext; error 618. */
OXI_EXPORT CodResult oxiSm2GetPlainTextSizeFromDer(const CodUint8** in, CodSize* inlen, CodSize* size);
/* SEQUENCE { INTEGER r, INTEGER s }; error 618. */
OXI_EXPORT CodResult oxiSm2SignatureToDer(const OxiSm2Signature* sig, CodUint8** out, CodSize* outlen);
/* The raw form of a DER signature, which must be the whole input; error 618. */
OXI_EXPORT CodResult oxiSm2SignatureFromDer(OxiSm2Signature* sig, const CodUint8** in, CodSize* inlen);

COD_EXTERN_C_END

#endif /* OXI_SM2_DER_H */
