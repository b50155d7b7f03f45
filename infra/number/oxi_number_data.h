/*
 * oxi_number_data.h
 *    The byte forms of a decimal number: the stored (row) form held in rows, typed values and
 *    binary JSON documents, and the fixed-width column forms of columnar storage, with their
 *    conversions and the comparisons that work on the bytes directly.
 *
 * Stored form, told apart by its length (multi-byte quantities little-endian):
 *   1 or 2 bytes   a non-negative integer below 65536 (the single byte 00 is zero)
 *   3 to 18 bytes  flags (bit 0 sign, bit 1 exponent negative), |exponent|, then the coefficient
 *                  least significant byte first without high zero bytes
 *   20 bytes       the CodNumber record itself (read, never written)
 * One value may have several stored forms (100 is 64, or 00 02 01); all compare equal.
 */
#ifndef OXI_NUMBER_DATA_H
#define OXI_NUMBER_DATA_H

#include "oxi_types.h"
#include "number/oxi_number.h"

COD_EXTERN_C_BEGIN

/* Longest form the encoder writes, and the raw record form the decoder also reads. */
#define COD_NUMBER_DATA_MAX_SIZE 18
#define COD_NUMBER_RAW_DATA_SIZE 20

/* The general shape of the stored form (3 to 18 bytes). */
typedef struct StCodNumberData {
    CodUint8 sign : 1;
    CodUint8 expSign : 1; /* 1 when the exponent is negative */
    CodUint8 unused : 6;
    CodUint8 exp;         /* absolute value of the exponent */
    CodUint8 bytes[16];   /* coefficient, least significant byte first */
} CodNumberData;

/* Scale of a column without a fixed scale. */
#define COL_NUMBER_NO_SCALE (-128)

/*
 * A column's attributes in one 64-bit word, shared with the column layer. The number forms read
 * only precision (1..38) and scale (COL_NUMBER_NO_SCALE for none).
 */
typedef union UnColumnAttr {
    struct {
        CodUint8 type; /* a DataType */
        CodUint8 nullable : 1;
        CodUint8 invisible : 1;
        CodUint8 isChar : 1;
        CodUint8 storeAsLob : 1;
        CodUint8 isUnSigned : 1;
        CodUint8 flagsUnused : 3;
        CodUint16 id;
        CodUint16 size;
        union {
            struct {
                CodUint8 precision;
                CodInt8 scale;
            };
            CodUint16 charLen;
        };
    };
    CodUint64 value;
} ColumnAttr;

/*
 * The column form of a number without a fixed scale, and the form column filters compare.
 * 20 bytes. Value = (negative ? -1 : 1) * intVal * 10^-scale; a zero has negative 0.
 */
typedef struct StColPlainNumber {
    CodLargeInt intVal;
    CodInt16 scale;
    CodUint8 negative;
    CodUint8 reserve;
} ColPlainNumber;

/* ---- stored form ---- */

/* Writes the stored form into out->data (room for 18 bytes) and sets out->size. */
OXI_EXPORT void codEncodeNumber(const CodNumber* n, CodBytes* out);
/*
 * False when a stored form's coefficient runs past 38 digits: above 10^38, the one 39-digit
 * coefficient that rounding gives. No number is written so; such bytes come only from outside.
 */
OXI_EXPORT CodBool codNumberDataFits(const CodBytes* data);
/*
 * Reads any stored form. The bytes may come from outside: a length no form has (0, 19, above 20)
 * or a coefficient that codNumberDataFits refuses fails with 8 "type convert error : not a valid
 * number" and n is not written.
 */
OXI_EXPORT CodResult codDecodeNumber(const CodBytes* data, CodNumber* n);
/* Strips trailing zero digits of n in place (a zero becomes sign 0, exponent 0), then encodes. */
OXI_EXPORT void codNumberEncode(CodNumber* n, CodBytes* out);
/*
 * -1, 0 or 1 as the two numbers compare; exact for every form the decoder reads. A length no form
 * has orders below every number (two of them compare equal) and is never read.
 */
OXI_EXPORT CodInt32 codNumberDataCompare(const CodBytes* a, const CodBytes* b);
/* The same, meant for a small-integer s (1 or 2 bytes); any form is answered exactly. */
OXI_EXPORT CodInt32 cmpSimpleNumberData(const CodBytes* s, const CodBytes* b);
/* Drops high zero bytes of a general-shape value of *size bytes, keeping at least 3. */
OXI_EXPORT void codNumberCol2RowSize(const CodUint8* data, CodUint16* size);
/* Rewrites a general shape of 3 or 4 bytes with flags 0 and exponent 0 as the 1- or 2-byte shape. */
OXI_EXPORT void codNumberCol2RowHeader(CodUint8* data, CodUint16* size);

/* ---- column forms ----
 * Fixed-point form (scale other than COL_NUMBER_NO_SCALE): value * 10^scale as a signed
 * two's-complement integer in host order, 4 bytes for precision 1..9, 8 for 10..18, 16 for 19..38
 * (low 64-bit word first). Data pointers may be unaligned.
 * The writers fail with 25 "value is larger than specified precision allowed for this column"
 * when the value does not fit the column, and with 2 for a precision outside 1..38.
 */

/* src (rounded in place to the scale unless it is COL_NUMBER_NO_SCALE) as a ColPlainNumber, size 20. */
OXI_EXPORT CodResult codNumber2ColPlainNumber(CodNumber* src, CodInt8 scale, CodBytes* dest);
/* src (rounded in place to the attribute's scale) in the attribute's column form. */
OXI_EXPORT CodResult codNumber2ColNumber(CodNumber* src, const ColumnAttr* attr, CodBytes* dest);
/* A column value of the attribute's form as a number; a zero has sign 0 and exponent 0. */
OXI_EXPORT CodResult colNumber2CodNumber(const CodUint8* data, const ColumnAttr* attr, CodNumber* n);
/* A column value of the attribute's form in the stored form (trailing zeros stripped first). */
OXI_EXPORT CodResult codColNumber2Row(const CodUint8* data, const ColumnAttr* attr, CodBytes* out);
/* A ColPlainNumber in the stored form (trailing zeros stripped first). */
OXI_EXPORT CodResult codColPlainNumber2Row(const CodUint8* data, const ColumnAttr* attr, CodBytes* out);
/* A fixed-point value as a ColPlainNumber of the column's scale (a zero gets scale 0). */
OXI_EXPORT CodResult codColNumber2ColPlainNumber(const CodUint8* src, CodUint8 precision, CodInt8 scale,
                                                 ColPlainNumber* dst);
/* A ColPlainNumber already at the column's scale in the fixed-point form; size set. */
OXI_EXPORT CodResult codColPlainNumber2colNumber(const ColPlainNumber* src, CodUint8 precision, CodInt8 scale,
                                                 CodBytes* dest);
/* -1, 0 or 1 for two plain forms of the same scale. */
OXI_EXPORT CodInt32 codColPlainNumberCmp(const ColPlainNumber* a, const ColPlainNumber* b);
/* -1, 0 or 1 for two column values of width len (4, 8, 16, or 20 for ColPlainNumber); 0 otherwise. */
OXI_EXPORT CodInt32 codColNumberCmp(const CodUint8* left, const CodUint8* right, CodUint32 len);

COD_EXTERN_C_END

#endif /* OXI_NUMBER_DATA_H */
