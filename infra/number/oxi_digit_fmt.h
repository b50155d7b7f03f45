/*
 * oxi_digit_fmt.h
 *    Number format models of TO_CHAR and TO_NUMBER ('9,999.99', 'S0999D99'): reading, verifying
 *    and compiling a model, writing a number or a double by it, and reading text by it.
 *
 * The whole classic element set is recognised; only ',', '0', '9', 'G', '.', 'D', '$' and 'S' are
 * implemented, the others are refused when compiled with 4 feature "to_char/to_number format
 * digit element" has not been implemented yet. Model errors are 8 "type convert error : invalid
 * number format model"; texts that do not match are 8 "type convert error : not a valid number".
 * A model holds at most 255 characters and 64 digit and separator elements; longer ones are
 * refused before they are compiled. NLS numeric characters are a text of two characters: the
 * decimal character of 'D', then the group separator of 'G'. The ascii* members read single-byte
 * models and texts, the utf16* members UTF-16 ones (len counted in bytes); text written by a
 * model is single-byte.
 */
#ifndef OXI_DIGIT_FMT_H
#define OXI_DIGIT_FMT_H

#include "oxi_types.h"
#include "number/oxi_number.h"
#include "number/oxi_number_text.h"

COD_EXTERN_C_BEGIN

typedef enum EnDigitFmtElementId {
    DIGIT_ELMT_COMMA = 0,    /* ',' */
    DIGIT_ELMT_0 = 1,        /* '0' */
    DIGIT_ELMT_9 = 2,        /* '9' */
    DIGIT_ELMT_C = 3,        /* 'C' */
    DIGIT_ELMT_EEEE = 4,     /* 'EEEE' */
    DIGIT_ELMT_G = 5,        /* 'G' */
    DIGIT_ELMT_L = 6,        /* 'L' */
    DIGIT_ELMT_MI = 7,       /* 'MI' */
    DIGIT_ELMT_PL = 8,       /* 'PL' */
    DIGIT_ELMT_PR = 9,       /* 'PR' */
    DIGIT_ELMT_SG = 10,      /* 'SG' */
    DIGIT_ELMT_U = 11,       /* 'U' */
    DIGIT_ELMT_V = 12,       /* 'V' */
    DIGIT_ELMT_X = 13,       /* 'X' */
    DIGIT_ELMT_FM = 14,      /* 'FM' */
    DIGIT_ELMT_FX = 15,      /* 'FX' */
    DIGIT_ELMT_UPPER_TH = 16, /* 'TH' */
    DIGIT_ELMT_LOWER_TH = 17, /* 'th' */
    DIGIT_ELMT_PERIOD = 18,  /* '.' */
    DIGIT_ELMT_D = 19,       /* 'D' */
    DIGIT_ELMT_DOLLAR = 20,  /* '$' */
    DIGIT_ELMT_SIGN = 21,    /* 'S' */
    DIGIT_ELMT_UPPER_RN = 22, /* 'RN' */
    DIGIT_ELMT_LOWER_RN = 23, /* 'rn' */
    DIGIT_ELMT_TM = 24,      /* 'TM' */
    DIGIT_ELMT_B = 25,       /* 'B' */
    __DIGIT_ELMT_COUNT__ = 26,
} DigitFmtElementId;

/* One row of the element table: whether it is implemented, and the output characters it reserves. */
typedef struct StDigitFmtElement {
    DigitFmtElementId id;
    CodBool isImplemented;
    CodUint8 returnLength;
} DigitFmtElement;

/* Indexed by DigitFmtElementId. */
OXI_EXPORT extern const DigitFmtElement gDigitFmtElements[__DIGIT_ELMT_COUNT__];

/* Longest model and most digit and separator elements a model may have. */
#define DIGIT_FMT_MAX_LEN 255
#define DIGIT_FMT_MAX_POSITIONS 64
/* Characters of TO_CHAR's work buffer and of a text TO_NUMBER reads. */
#define DIGIT_FMT_TEXT_SIZE 64

/* A compiled model. */
typedef struct StDigitFmt {
    CodUint8 elmtsCount[__DIGIT_ELMT_COUNT__]; /* occurrences of each element */
    CodUint8 lengthOfNonZero;                 /* '9' elements before the decimal point */
    CodUint8 numDigitBeforePeriod;            /* '0' and '9' elements before it */
    CodUint8 numDigitAfterPeriod;             /* '0' and '9' elements after it */
    CodUint8 numOfLeadingZero;                /* zeros written before the digits (per value) */
    CodUint8 numOfTrailZero;                  /* zeros written after the fraction (per value) */
    CodBool signPosition;                     /* 'S' is the first element */
    CodBool periodFmtAppear;                  /* a '.' or 'D' is present */
    CodUint8 leadingZeroPosition;             /* 1-based among digit elements of the first '0'; 255 none */
    union {
        CodChar decimalCharacter;
        CodUint16 decimalCharacterUtf16;
    };
    union {
        CodChar groupSeparator;
        CodUint16 groupSeparatorUtf16;
    };
    /* One bit per digit or separator element in model order, the first element the most
     * significant bit: 1 a separator, 0 a digit. */
    CodUint64 groupSeparatorMap;
} DigitFmt;

typedef struct StFmtDataSet FmtDataSet;

/* Fills baseStr and numberInfo of ds from the value (a CodNumber or a double). */
typedef CodResult (*FmtConvertNumberInfo)(FmtDataSet* ds, const void* value, CodUint32 numWidth);

/* Working record of number to text by a model. */
struct StFmtDataSet {
    CodChar tempStr[DIGIT_FMT_TEXT_SIZE]; /* the text as it is written */
    CodChar baseStr[48];                  /* the value's significant digits */
    CodUint32 baseStartPos;               /* the next digit of baseStr to write */
    CodUint32 baseLen;                    /* digits in baseStr */
    CodUint32 offset;                     /* characters written to tempStr */
    NumberForSciInfo numberInfo;          /* integerLen, decimalLen and the sign of the value */
    DigitFmt digitFmt;
    FmtConvertNumberInfo convertNumberInfo;
};

/* Whether the element is implemented. */
OXI_EXPORT CodBool oxiDigitFmtIsImplemented(DigitFmtElementId id);

/*
 * Reads the element at *pos and advances *pos past it; *done is set once the model is used up.
 * 8 "invalid number format model" for a character that starts no element.
 */
OXI_EXPORT CodResult asciiFetchDigitElmt(const CodText* format, DigitFmtElementId* element, CodUint8* pos,
                                         CodBool* done);
OXI_EXPORT CodResult utf16FetchDigitElmt(const CodText* format, DigitFmtElementId* element, CodUint8* pos,
                                         CodBool* done);
/* Compiles a model; an empty or missing model gives an empty one. 4 for an unimplemented element. */
OXI_EXPORT CodResult asciiGenerateDigitFmt(const CodText* format, DigitFmt* fmt);
OXI_EXPORT CodResult utf16GenerateDigitFmt(const CodText* format, DigitFmt* fmt);
/* Checks a model's structure (not whether its elements are implemented) and gives its output size. */
OXI_EXPORT CodResult asciiVerifyDigitTypeFmt(const CodText* format, CodUint32* evalSize);
OXI_EXPORT CodResult utf16VerifyDigitTypeFmt(const CodText* format, CodUint32* evalSize);
/* Output size of a model with these element counts: 15 with RN, 64 with TM, else reserved + 1. */
OXI_EXPORT void codCalDigitFmtReturnLength(const CodUint8* elmtsCount, CodUint32* evalSize);

/*
 * TO_CHAR: value (read by ds->convertNumberInfo) written by the model into out->str, right-aligned
 * in the model's output size, at most maxLen characters; '#' characters when the value has more
 * integer digits than the model. A missing or empty model writes nothing.
 */
OXI_EXPORT CodResult asciiNumericAsTextByFormat(const void* value, FmtDataSet* ds, const CodText* format,
                                                const CodText* nlsParam, CodText* out, CodUint32 maxLen);
/* TO_CHAR of a double; its digits come from its scientific text (var_sci_format.h). */
OXI_EXPORT CodResult doubleAsTextByFormat(const CodDouble* value, const CodText* format, const CodText* nlsParam,
                                          CodText* out, CodUint32 numWidth);
/* The digits of a CodNumber, rounded half up to the model's fraction digits. */
OXI_EXPORT CodResult fmtConvFuncNumber(FmtDataSet* ds, const void* value, CodUint32 numWidth);
/* The digits of a double; 8 "type convert error : invalid double" for NaN and the infinities. */
OXI_EXPORT CodResult fmtConvFuncDouble(FmtDataSet* ds, const void* value, CodUint32 numWidth);
/* The model's output size in '#' characters into out->str (nothing without a model). */
OXI_EXPORT CodResult asciiFillTextForInvalidValue(const CodText* format, CodText* out, CodUint32 maxLen);
/* Sets the leading and trailing zero counts and trims the separator map for one value. */
OXI_EXPORT void codAdjustDigitFmtByNumberInfo(DigitFmt* fmt, const NumberForSciInfo* info);
/* Writes count integer digits ('0' when zeroFill) with the separators of the map. */
OXI_EXPORT CodResult asciiTryGenerateTextWithComma(FmtDataSet* ds, CodUint32 count, CodBool zeroFill);
/* Writes the value's sign, '+' or '-'. */
OXI_EXPORT CodResult asciiTryGenerateTextSign(FmtDataSet* ds);

/*
 * TO_NUMBER (collation slot toNumberByForm): text read by the model; without a model (null or
 * empty) the strict reader with underflow to zero.
 */
OXI_EXPORT CodResult asciiNumberFromTextByFormat(const CodText* text, const CodText* format, const CodText* nlsParam,
                                                 CodNumber* n);
OXI_EXPORT CodResult utf16NumberFromTextByFormat(const CodText* text, const CodText* format,
                                                 const CodText* nlsParam, CodNumber* n);
/*
 * Checks a UTF-16 text (leading blanks trimmed) against a compiled model and writes the plain
 * number text it stands for (at most 63 characters and a sign) into plain.
 */
OXI_EXPORT CodResult utf16TryVerifyTextByFormat(const CodText* text, const DigitFmt* fmt, CodChar* plain,
                                                CodUint32* plainLen);
/* Copies src to dst when it fits a digits-only model ('0', '9', '.', 'D', 'S'); else 8 "not a valid number". */
OXI_EXPORT CodResult codNumberAdjustByFormat(const CodText* format, const CodNumber* src, CodNumber* dst);

COD_EXTERN_C_END

#endif /* OXI_DIGIT_FMT_H */
