/*
 * oxi_collation.cpp
 *    The collation objects, the registry by (charset, sort method, case mode), the tables by
 *    collation id, and the dispatching wrappers with the rules common to all sets: argument
 *    checks, the choice of KMP, the fallbacks without a code page, conversions through code
 *    points and UNISTR.
 */
#include "string/oxi_collation.h"

#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "codepage/oxi_codepage.h"
#include "number/oxi_digit_fmt.h"
#include "string/oxi_ascii_number.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_allocator.h"
#include "string/oxi_ascii.h"
#include "string/oxi_charset.h"
#include "string/oxi_cjk_internal.h"
#include "string/oxi_gb18030.h"
#include "string/oxi_gbk.h"
#include "string/oxi_iso88591.h"
#include "string/oxi_text_internal.h"
#include "string/oxi_utf16.h"
#include "string/oxi_utf8.h"

using namespace oxi::text;
namespace cjk = oxi::text::cjk;

namespace {

// ---- number services ----

struct NumberOps {
    CodFromIntFunc fromInt;
    CodFromUintFunc fromUint;
    CodToNumberByFormFunc toNumberByForm;
    CodToNumberFunc toNumber;
    CodToTruncNumberFunc toTruncNumber;
    CodToFloatFunc toFloat;
    CodToDoubleFunc toDouble;
    CodToUint64Func toUint64;
    CodToUint32Func toUint32;
    CodToUint16Func toUint16;
    CodToUint8Func toUint8;
    CodToBoolFunc toBool;
};

// The number-text services of every collation: the single-byte ones for every set but UTF16,
// which has its own.
constexpr NumberOps codCollationBindNumberOps(bool utf16)
{
    if (utf16) {
        return NumberOps{utf16FromInt,           utf16FromUint,      utf16NumberFromTextByFormat,
                         utf16NumberFromText,    utf16NumberFromTruncText, utf16FloatFromText,
                         utf16DoubleFromText,    utf16Text2Uint64,   utf16Text2Uint32,
                         utf16Text2Uint16,       utf16Text2Uint8,    utf16BoolFromBoolText};
    }
    return NumberOps{asciiFromInt,           asciiFromUint,      asciiNumberFromTextByFormat,
                     asciiNumberFromText,    asciiNumberFromTruncText, asciiFloatFromText,
                     asciiDoubleFromText,    asciiText2Uint64,   asciiText2Uint32,
                     asciiText2Uint16,       asciiText2Uint8,    asciiBoolFromBoolText};
}

constexpr CodCollation withNumbers(CodCollation c, bool utf16)
{
    NumberOps n = codCollationBindNumberOps(utf16);
    c.fromInt = n.fromInt;
    c.fromUint = n.fromUint;
    c.toNumberByForm = n.toNumberByForm;
    c.toNumber = n.toNumber;
    c.toTruncNumber = n.toTruncNumber;
    c.toFloat = n.toFloat;
    c.toDouble = n.toDouble;
    c.toUint64 = n.toUint64;
    c.toUint32 = n.toUint32;
    c.toUint16 = n.toUint16;
    c.toUint8 = n.toUint8;
    c.toBool = n.toBool;
    return c;
}

// ---- per-set bases ----

constexpr CodCollation asciiBase()
{
    CodCollation c{};
    c.trimLeft = asciiTrimLeft;
    c.trimRight = asciiTrimRight;
    c.trimCharLeft = asciiTrimCharLeft;
    c.trimCharRight = asciiTrimCharRight;
    c.upper = asciiTextUpper;
    c.lower = asciiTextLower;
    c.isCaseFoldWord = asciiIsCaseFoldWord;
    c.substr = asciiSubstr;
    c.substrb = asciiSubstrb;
    c.length = asciiLength;
    c.inLong = asciiTextInLongText;
    c.charPos = codSimpleCharPos;
    c.charPos2 = codSimpleCharPos2;
    c.deDuplicate = asciiDeduplicate;
    c.nextCharLengthB = codSimpleNextCharLengthb;
    c.getDisplayWidth = asciiGetDisplayWidth;
    c.posMove = asciiPosMove;
    c.translate = asciiTranslate;
    c.split = asciiSplit;
    c.charBoundary = asciiCharBoundary;
    c.trimInvalidChar = asciiTrimInvalidChar;
    c.toUni = asciiToUni;
    c.fromUni = asciiFromUni;
    return withNumbers(c, false);
}

constexpr CodCollation isoBase()
{
    CodCollation c{};
    c.trimLeft = iso88591TrimLeft;
    c.trimRight = iso88591TrimRight;
    c.trimCharLeft = iso88591TrimCharLeft;
    c.trimCharRight = iso88591TrimCharRight;
    c.upper = iso88591TextUpper;
    c.lower = iso88591TextLower;
    c.isCaseFoldWord = iso88591IsCaseFoldWord;
    c.substr = iso88591Substr;
    c.substrb = iso88591Substrb;
    c.length = iso88591Length;
    c.inLong = iso88591TextInLongText;
    c.charPos = codSimpleCharPos;
    c.charPos2 = codSimpleCharPos2;
    c.deDuplicate = iso88591Deduplicate;
    c.nextCharLengthB = codSimpleNextCharLengthb;
    c.getDisplayWidth = asciiGetDisplayWidth;
    c.posMove = asciiPosMove;
    c.translate = iso88591Translate;
    c.split = ios88591Split;
    c.charBoundary = asciiCharBoundary;
    c.trimInvalidChar = asciiTrimInvalidChar;
    c.toUni = iso88591ToUni;
    c.fromUni = iso88591FromUni;
    return withNumbers(c, false);
}

constexpr CodCollation utf8Base()
{
    CodCollation c{};
    c.trimLeft = utf8TrimLeft;
    c.trimRight = utf8TrimRight;
    c.trimCharLeft = utf8TrimCharLeft;
    c.trimCharRight = utf8TrimCharRight;
    c.upper = utf8TextUpper;
    c.lower = utf8TextLower;
    c.isCaseFoldWord = utf8IsCaseFoldWord;
    c.substr = utf8Substr;
    c.substrb = utf8Substrb;
    c.length = utf8Length;
    c.kmpIn = utf8TextInTextKmp;
    c.inLong = utf8TextInLongText;
    c.charPos = utf8CharPos;
    c.charPos2 = utf8CharPos2;
    c.deDuplicate = utf8Deduplicate;
    c.nextCharLengthB = utf8NextCharLengthb;
    c.getDisplayWidth = utf8GetDisplayWidth;
    c.posMove = utf8PosMove;
    c.translate = utf8Translate;
    c.split = utf8Split;
    c.charBoundary = utf8CharBoundary;
    c.trimInvalidChar = utf8TrimInvalidChar;
    c.backwardInLongFast = utf8TextBackInFast;
    c.toUni = utf8ToUni;
    c.fromUni = utf8FromUni;
    return withNumbers(c, false);
}

constexpr CodCollation gbkBase(bool asciiBoundary)
{
    CodCollation c{};
    c.trimLeft = gbkTrimLeft;
    c.trimRight = gbkTrimRight;
    c.trimCharLeft = gbkTrimCharLeft;
    c.trimCharRight = gbkTrimCharRight;
    c.upper = gbkTextUpper;
    c.lower = gbkTextLower;
    c.isCaseFoldWord = gbkIsCaseFoldWord;
    c.substr = gbkSubstr;
    c.substrb = gbkSubstrb;
    c.length = gbkLength;
    c.kmpIn = gbkTextInTextKmp;
    c.kmpGetFirstSubPos = gbkKmpGetFirstSubPos;
    c.inLong = gbkTextInLongText;
    c.charPos = gbkCharPos;
    c.charPos2 = gbkCharPos2;
    c.deDuplicate = gbkDeduplicate;
    c.nextCharLengthB = gbkNextCharLengthb;
    c.getDisplayWidth = gbkGetDisplayWidth;
    c.posMove = gbkPosMove;
    c.translate = gbkTranslate;
    c.split = gbkSplit;
    c.charBoundary = asciiBoundary ? asciiCharBoundary : gbkCharBoundary;
    c.trimInvalidChar = gbkTrimInvalidChar;
    c.setLikeSubInfo = gbkLikeSetSubInfo;
    c.backwardInLongFast = gbkTextBackInFast;
    c.toUni = gbkToUni;
    c.fromUni = gbkFromUni;
    return withNumbers(c, false);
}

// GB18030 takes the GBK trimming and split.
constexpr CodCollation gb18030Base()
{
    CodCollation c{};
    c.trimLeft = gbkTrimLeft;
    c.trimRight = gbkTrimRight;
    c.trimCharLeft = gbkTrimCharLeft;
    c.trimCharRight = gbkTrimCharRight;
    c.upper = gb18030TextUpper;
    c.lower = gb18030TextLower;
    c.isCaseFoldWord = gb18030IsCaseFoldWord;
    c.substr = gb18030Substr;
    c.substrb = gb18030Substrb;
    c.length = gb18030Length;
    c.kmpIn = gb18030TextInTextKmp;
    c.kmpGetFirstSubPos = gb18030KmpGetFirstSubPos;
    c.inLong = gb18030TextInLongText;
    c.charPos = gb18030CharPos;
    c.charPos2 = gb18030CharPos2;
    c.deDuplicate = gb18030Deduplicate;
    c.nextCharLengthB = gb18030NextCharLengthb;
    c.getDisplayWidth = gb18030GetDisplayWidth;
    c.posMove = gb18030PosMove;
    c.translate = gb18030Translate;
    c.split = gbkSplit;
    c.charBoundary = gb18030CharBoundary;
    c.trimInvalidChar = gb18030TrimInvalidChar;
    c.setLikeSubInfo = gb18030LikeSetSubInfo;
    c.backwardInLongFast = gb18030TextBackInFast;
    c.toUni = gb18030ToUni;
    c.fromUni = gb18030FromUni;
    return withNumbers(c, false);
}

// Only utf16_general_cs trims a given character.
constexpr CodCollation utf16Base(bool trimChars)
{
    CodCollation c{};
    c.trimLeft = utf16TrimLeft;
    c.trimRight = utf16TrimRight;
    if (trimChars) {
        c.trimCharLeft = utf16TrimCharLeft;
        c.trimCharRight = utf16TrimCharRight;
    }
    c.upper = utf16TextUpper;
    c.lower = utf16TextLower;
    c.isCaseFoldWord = utf16IsCaseFoldWord;
    c.substr = utf16Substr;
    c.substrb = utf16Substrb;
    c.length = utf16Length;
    c.kmpIn = utf16TextInTextKmp;
    c.inLong = utf16TextInLongText;
    c.charPos = utf16CharPos;
    c.charPos2 = utf16CharPos2;
    c.deDuplicate = utf16Deduplicate;
    c.nextCharLengthB = utf16NextCharLengthb;
    c.getDisplayWidth = utf16GetDisplayWidth;
    c.posMove = utf16PosMove;
    c.translate = utf16Translate;
    c.split = utf16Split;
    c.charBoundary = utf16CharBoundary;
    c.trimInvalidChar = utf16TrimInvalidChar;
    c.toUni = utf16ToUni;
    c.fromUni = utf16FromUni;
    return withNumbers(c, true);
}

struct Flavor {
    CodCompareFunc compare;
    CodEqualFunc equal;
    CodInFunc in;
    bool ciLong;  // the ASCII case-insensitive inLong instead of the base's
    CodSortKeyFunc nlsSort;
    CodSortKeyFunc mysqlSort;
    const CodChar* name;
    CodUint16 flag;
    CodUint16 id;
};

constexpr CodCollation make(CodCollation c, const Flavor& f)
{
    c.compare = f.compare;
    c.equal = f.equal;
    c.in = f.in;
    if (f.ciLong) {
        c.inLong = asciiTextInLongTextCi;
    }
    c.nlsSort = f.nlsSort;
    c.collationName = f.name;
    c.mysqlSort = f.mysqlSort;
    c.flag = f.flag;
    c.collationId = f.id;
    return c;
}

}  // namespace

// ---- the objects ----

constinit CodCollation gBinaryCollation = make(asciiBase(), {asciiBinaryCsCmp, asciiBinaryCsEqual, asciiTextInText, false, asciiGeneralCsNlssort, nullptr, "binary", 3,
                                                             COLLATION_BINARY});
constinit CodCollation gAsciiBinaryCsCollation =
    make(asciiBase(), {asciiBinaryCsCmp, asciiBinaryCsEqual, asciiTextInText, false, asciiGeneralCsNlssort, nullptr,
                       "ascii_binary_cs", 3, ASCII_BINARY_CS});
constinit CodCollation gAsciiBinaryCiCollation =
    make(asciiBase(), {asciiBinaryCiCmp, asciiBinaryCiEqual, asciiTextInText, false, asciiGeneralCiNlssort, nullptr,
                       "ascii_binary_ci", 1, ASCII_BINARY_CI});
constinit CodCollation gAsciiGeneralCiCollation =
    make(asciiBase(), {asciiGeneralCiCmp, asciiGeneralCiEqual, asciiTextInTextCi, true,
                       asciiGeneralCiNlssort, asciiGeneralCiMySqlSort, "ascii_general_ci", 0, ASCII_GENERAL_CI});
constinit CodCollation gAsciiToLowerCiCollation =
    make(asciiBase(), {asciiGeneralCiCmp, asciiGeneralCiEqual, asciiTextInTextCi, true,
                       asciiGeneralCiNlssort, asciiToLowerMySqlSort, "ascii_tolower_ci", 0, ASCII_TOLOWER_CI});
constinit CodCollation gAsciiBinCollation = make(asciiBase(), {asciiBinCmp, asciiBinEqual, asciiTextInText, false,
                                                               asciiGeneralCsNlssort, asciiBinMySqlSort, "ascii_bin",
                                                               3, ASCII_BIN});

constinit CodCollation gGbkBinaryCsCollation =
    make(gbkBase(true), {gbkBinaryCsCmp, gbkBinaryCsEqual, gbkTextInText, false, gbkGeneralCsNlssort, nullptr,
                         "gbk_binary_cs", 2, GBK_BINARY_CS});
constinit CodCollation gGbkBinaryCiCollation =
    make(gbkBase(false), {gbkBinaryCiCmp, gbkBinaryCiEqual, gbkTextInText, false, gbkGeneralCiNlssort, nullptr,
                          "gbk_binary_ci", 0, GBK_BINARY_CI});
constinit CodCollation gGbkGeneralCiCollation =
    make(gbkBase(false), {gbkGeneralCiCmp, gbkGeneralCiEqual, gbkTextInTextCi, false, gbkGeneralCiNlssort,
                          gbkGeneralCiMySqlSort, "gbk_general_ci", 0, GBK_GENERAL_CI});
constinit CodCollation gGbkToLowerCiCollation =
    make(gbkBase(false), {gbkGeneralCiCmp, gbkGeneralCiEqual, gbkTextInText, false, gbkGeneralCiNlssort,
                          gbkToLowerCiMySqlSort, "gbk_tolower_ci", 0, GBK_TOLOWER_CI});
constinit CodCollation gGbkBinCollation = make(gbkBase(true), {asciiBinCmp, asciiBinEqual, gbkTextInText, false,
                                                               gbkGeneralCsNlssort, gbkBinMySqlSort, "gbk_bin", 3,
                                                               GBK_BIN});

constinit CodCollation gUtf8BinaryCsCollation =
    make(utf8Base(), {utf8BinaryCsCmp, utf8BinaryCsEqual, utf8TextInText, false, utf8GeneralCsNlssort, nullptr,
                      "utf8_binary_cs", 2, UTF8_BINARY_CS});
constinit CodCollation gUtf8BinaryCiCollation =
    make(utf8Base(), {utf8BinaryCiCmp, utf8BinaryCiEqual, utf8TextInText, false, utf8GeneralCiNlssort, nullptr,
                      "utf8_binary_ci", 0, UTF8_BINARY_CI});
constinit CodCollation gUtf8GeneralCiCollation =
    make(utf8Base(), {utf8GeneralCiCmp, utf8GeneralCiEqual, utf8TextInTextCi, false, utf8GeneralCiNlssort,
                      utf8GeneralCiMySqlSort, "utf8mb4_general_ci", 0, UTF8_GENERAL_CI});
constinit CodCollation gUtf8PinyinCsCollation =
    make(utf8Base(), {utf8PinyinCsCmp, utf8PinyinCsEqual, utf8TextInText, false, utf8PinyinCsNlssort, nullptr,
                      "utf8_pinyin_cs", 2, UTF8_PINYIN_CS});
constinit CodCollation gUtf8PinyinCiCollation =
    make(utf8Base(), {utf8PinyinCiCmp, utf8PinyinCiEqual, utf8TextInText, false, utf8PinyinCiNlssort, nullptr,
                      "utf8_pinyin_ci", 0, UTF8_PINYIN_CI});
constinit CodCollation gUtf8ToLowerCiCollation =
    make(utf8Base(), {utf8GeneralCiCmp, utf8GeneralCiEqual, utf8TextInTextCi, false, utf8GeneralCiNlssort,
                      utf8ToLowerCiMySqlSort, "utf8_tolower_ci", 0, UTF8_TOLOWER_CI});
constinit CodCollation gUtf8BinCollation = make(utf8Base(), {asciiBinCmp, asciiBinEqual, utf8TextInText, false,
                                                             utf8GeneralCsNlssort, utf8BinMySqlSort, "utf8mb4_bin", 3,
                                                             UTF8_BIN});

constinit CodCollation gIso88591BinaryCsCollation =
    make(isoBase(), {iso88591BinaryCsCmp, iso88591BinaryCsEqual, iso88591TextInText, false,
                     iso88591GeneralCsNlssort, nullptr, "iso88591_binary_cs", 2, ISO88591_BINARY_CS});
constinit CodCollation gIso88591BinaryCiCollation =
    make(isoBase(), {iso88591BinaryCiCmp, iso88591BinaryCiEqual, iso88591TextInText, false,
                     iso88591GeneralCiNlssort, nullptr, "iso88591_general_ci", 0, ISO88591_BINARY_CI});
constinit CodCollation gIso88591GeneralCiCollation =
    make(isoBase(), {iso88591GeneralCiCmp, iso88591GeneralCiEqual, iso88591TextInText, false,
                     iso88591GeneralCiNlssort, iso88591GeneralCiMySqlSort, "iso88591_general_ci", 0,
                     ISO88591_GENERAL_CI});
constinit CodCollation gIso88591ToLowerCiCollation =
    make(isoBase(), {iso88591GeneralCiCmp, iso88591GeneralCiEqual, iso88591TextInText, false,
                     iso88591GeneralCiNlssort, iso88591ToLowerMySqlSort, "iso88591_tolower_ci", 0,
                     ISO88591_TOLOWER_CI});
constinit CodCollation gIso88591BinCollation =
    make(isoBase(), {asciiBinCmp, asciiBinEqual, iso88591TextInText, false, iso88591GeneralCsNlssort,
                     asciiBinMySqlSort, "iso88591_bin", 3, ISO88591_BIN});

constinit CodCollation gUtf16GeneralCsCollation =
    make(utf16Base(true), {utf16GeneralCsCmp, utf16GeneralCsEqual, utf16TextInText, false, utf16GeneralCsNlssort,
                           nullptr, "utf16_general_cs", 2, UTF16_BINARY_CS});
constinit CodCollation gUtf16GeneralCiCollation =
    make(utf16Base(false), {utf16GeneralCiCmp, utf16GeneralCiEqual, utf16TextInText, false, utf16GeneralCiNlssort,
                            nullptr, "utf16_general_ci", 0, UTF16_BINARY_CI});
constinit CodCollation gUtf16PinyinCsCollation =
    make(utf16Base(false), {utf16PinyinCsCmp, utf16PinyinCsEqual, utf16TextInText, false, utf16PinyinCsNlssort,
                            nullptr, "utf16_pinyin_cs", 2, UTF16_PINYIN_CS});
constinit CodCollation gUtf16PinyinCiCollation =
    make(utf16Base(false), {utf16PinyinCiCmp, utf16PinyinCiEqual, utf16TextInText, false, utf16PinyinCiNlssort,
                            nullptr, "utf16_pinyin_ci", 0, UTF16_PINYIN_CI});

constinit CodCollation gGb18030BinaryCsCollation =
    make(gb18030Base(), {gb18030BinaryCsCmp, gb18030BinaryCsEqual, gb18030TextInText, false, gb18030GeneralCsNlssort,
                         nullptr, "gb18030_general_cs", 2, GB18030_BINARY_CS});
constinit CodCollation gGb18030BinaryCiCollation =
    make(gb18030Base(), {gb18030BinaryCiCmp, gb18030BinaryCiEqual, gb18030TextInText, false, gb18030GeneralCiNlssort,
                         gb18030GeneralCiMySqlSort, "gb18030_general_ci", 0, GB18030_BINARY_CI});
constinit CodCollation gGb18030GeneralCiCollation =
    make(gb18030Base(), {gb18030GeneralCiCmp, gb18030GeneralCiEqual, gb18030TextInTextCi, false,
                         gb18030GeneralCiNlssort, gb18030GeneralCiMySqlSort, "gb18030_general_ci", 0,
                         GB18030_GENERAL_CI});
constinit CodCollation gGb18030PinyinCsCollation =
    make(gb18030Base(), {gb18030BinaryCsCmp, gb18030BinaryCsEqual, gb18030TextInText, false, gb18030PinyinCsNlssort,
                         nullptr, "gb18030_pinyin_cs", 0, GB18030_PINYIN_CS});
constinit CodCollation gGb18030PinyinCiCollation =
    make(gb18030Base(), {gb18030BinaryCsCmp, gb18030BinaryCsEqual, gb18030TextInText, false, gb18030PinyinCiNlssort,
                         nullptr, "gb18030_pinyin_ci", 0, GB18030_PINYIN_CI});
constinit CodCollation gGb18030ToLowerCiCollation =
    make(gb18030Base(), {gb18030BinaryCiCmp, gb18030BinaryCiEqual, gb18030TextInText, false, gb18030GeneralCiNlssort,
                         gb18030ToLowerCiMySqlSort, "gb18030_tolower_ci", 0, GB18030_TOLOWER_CI});
constinit CodCollation gGb18030BinCollation =
    make(gb18030Base(), {asciiBinCmp, asciiBinEqual, gb18030TextInText, false, gb18030GeneralCsNlssort,
                         gb18030BinMySqlSort, "gb18030_bin", 3, GB18030_BIN});

CodCollation* const gCollationMap[__COLLATION_COUNT__] = {
    nullptr,                      &gBinaryCollation,          &gAsciiBinaryCsCollation,
    &gAsciiBinaryCiCollation,     &gAsciiGeneralCiCollation,  &gAsciiToLowerCiCollation,
    &gAsciiBinCollation,          &gGbkBinaryCsCollation,     &gGbkBinaryCiCollation,
    &gGbkGeneralCiCollation,      &gGbkToLowerCiCollation,    &gGbkBinCollation,
    &gUtf8BinaryCsCollation,      &gUtf8BinaryCiCollation,    &gUtf8GeneralCiCollation,
    &gUtf8PinyinCsCollation,      &gUtf8PinyinCiCollation,    &gUtf8ToLowerCiCollation,
    &gUtf8BinCollation,           &gIso88591BinaryCsCollation, &gIso88591BinaryCiCollation,
    &gIso88591GeneralCiCollation, nullptr,                    &gIso88591ToLowerCiCollation,
    &gIso88591BinCollation,       &gUtf16GeneralCsCollation,  &gUtf16GeneralCiCollation,
    &gUtf16PinyinCsCollation,     &gUtf16PinyinCiCollation,   &gGb18030BinaryCsCollation,
    &gGb18030BinaryCiCollation,   &gGb18030GeneralCiCollation, &gGb18030PinyinCsCollation,
    &gGb18030PinyinCiCollation,   &gGb18030ToLowerCiCollation, &gGb18030BinCollation,
};
const CodUint16 gCollationMapCharset[__COLLATION_COUNT__] = {
    0,   BINARY_CS, ASCII,   ASCII,   ASCII,   ASCII,   ASCII,   GBK,   GBK,   GBK,     GBK,     GBK,
    UTF8, UTF8,     UTF8,    UTF8,    UTF8,    UTF8,    UTF8,    ISO88591, ISO88591, ISO88591, ISO88591, ISO88591,
    ISO88591, UTF16, UTF16,  UTF16,   UTF16,   GB18030, GB18030, GB18030, GB18030, GB18030, GB18030, GB18030,
};
const CodUint8 gCollationINS[__COLLATION_COUNT__] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0,
                                                     0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0};
CodUint8 gCollationBIN[__COLLATION_COUNT__] = {};

namespace {

struct Registry {
    CodCollation* cell[256][__SORT_METHOD_COUNT__][2];
};

constexpr Registry buildRegistry()
{
    Registry r{};
    auto set = [&r](int cs, CodCollation* bs, CodCollation* bi, CodCollation* ps, CodCollation* pi, CodCollation* gs,
                    CodCollation* gi) {
        r.cell[cs][BINARY][CASE_SENS] = bs;
        r.cell[cs][BINARY][CASE_INS] = bi;
        r.cell[cs][CHINESE_PINYIN][CASE_SENS] = ps;
        r.cell[cs][CHINESE_PINYIN][CASE_INS] = pi;
        r.cell[cs][GENERAL][CASE_SENS] = gs;
        r.cell[cs][GENERAL][CASE_INS] = gi;
    };
    set(ASCII, &gAsciiBinaryCsCollation, &gAsciiBinaryCiCollation, &gAsciiBinaryCsCollation, &gAsciiBinaryCiCollation,
        &gAsciiBinCollation, &gAsciiGeneralCiCollation);
    set(GBK, &gGbkBinaryCsCollation, &gGbkBinaryCiCollation, &gGbkBinaryCsCollation, &gGbkBinaryCiCollation,
        &gGbkBinCollation, &gGbkGeneralCiCollation);
    set(UTF8, &gUtf8BinaryCsCollation, &gUtf8BinaryCiCollation, &gUtf8PinyinCsCollation, &gUtf8PinyinCiCollation,
        &gUtf8BinCollation, &gUtf8GeneralCiCollation);
    set(ISO88591, &gIso88591BinaryCsCollation, &gIso88591BinaryCiCollation, &gIso88591BinaryCsCollation,
        &gIso88591BinaryCiCollation, &gIso88591BinCollation, &gIso88591GeneralCiCollation);
    set(UTF16, &gUtf16GeneralCsCollation, &gUtf16GeneralCiCollation, &gUtf16PinyinCsCollation,
        &gUtf16PinyinCiCollation, nullptr, nullptr);
    set(GB18030, &gGb18030BinaryCsCollation, &gGb18030BinaryCiCollation, &gGb18030PinyinCsCollation,
        &gGb18030PinyinCiCollation, &gGb18030BinCollation, &gGb18030GeneralCiCollation);
    return r;
}

constinit const Registry gCollation = buildRegistry();

inline const CodCollation* cellOf(CodUint16 charset, CodCaseMode caseMode = CASE_SENS)
{
    return codGetCollation(charset, BINARY, caseMode);
}

// The slot of the (charset, BINARY, caseMode) cell, null when the cell or the slot is empty.
template <auto Member>
auto slotOf(CodUint16 charset, CodCaseMode caseMode = CASE_SENS)
{
    const CodCollation* c = cellOf(charset, caseMode);
    return c != nullptr ? c->*Member : nullptr;
}

CodResult slotMissing(const char* what, CodUint16 charset)
{
    char feature[96];
    snprintf(feature, sizeof(feature), "%s under charset %u", what, static_cast<unsigned>(charset));
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", feature);
    return -1;
}

CodResult passOn(CodResult r)
{
    if (r != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// ---- the C library's locale for case mapping without a code page ----

SpinLock gLocaleLock = 0;
std::atomic<CodBool> gIsLocaleSet{COD_FALSE};
locale_t gCaseLocale = nullptr;

// ---- conversion helpers ----

CodResult charsetMismatch()
{
    COD_RAISE(ERR_CMM_CHARSET_MISMATCH, "character set mismatch");
    return -1;
}

CodResult convertOverflow(CodUint32 maxLen)
{
    COD_RAISE(ERR_CMM_CHARSET_CONVERT, "character set conversion failed, exceeds the buffer size(%u)", maxLen);
    return -1;
}

// Width of a code point in a target set, by each set's own rule.
CodUint32 targetWidth(CodUint16 charset, CodWChar wc)
{
    switch (charset) {
        case ASCII:
        case ISO88591:
            return 1;
        case GBK:
            return static_cast<CodUint32>(gbkGetCharLen(wc));
        case UTF8:
            return static_cast<CodUint32>(utf8GetCharLen(wc));
        case UTF16:
            return static_cast<CodUint32>(utf16GetCharLen(wc));
        case GB18030:
            return static_cast<CodUint32>(gb18030GetCharLen(wc));
        default:
            return 4;
    }
}

inline void putUnit16(CodChar* out, CodUint16 u)
{
    out[0] = static_cast<CodChar>(u & 0xFF);
    out[1] = static_cast<CodChar>(u >> 8);
}

// The sets whose code points below 0x80 are their own single bytes, both ways.
bool asciiCompatible(CodToUniFunc toUni)
{
    return toUni == asciiToUni || toUni == iso88591ToUni || toUni == utf8ToUni || toUni == gbkToUni ||
           toUni == gb18030ToUni;
}

bool asciiCompatible(CodFromUniFunc fromUni)
{
    return fromUni == asciiFromUni || fromUni == iso88591FromUni || fromUni == utf8FromUni || fromUni == gbkFromUni ||
           fromUni == gb18030FromUni;
}

// Target of a conversion through a slot: the set's width rule decides the room, the character
// goes through a scratch buffer.
struct SlotEncoder {
    CodFromUniFunc fromUni;
    CodUint16 charset;
    CodUint32 width(CodWChar wc) const { return targetWidth(charset, wc); }
    CodInt32 put(CodWChar wc, CodChar* out, CodUint32 room) const
    {
        CodChar tmp[8];
        CodInt32 w = fromUni(wc, tmp);
        if (w > 0) {
            if (static_cast<CodUint32>(w) > room) {
                return -1;
            }
            memcpy(out, tmp, static_cast<size_t>(w));
        }
        return std::max(w, 0);
    }
};

// UTF-8 and UTF-16 targets write in place: their width is exactly what they write.
struct Utf8Encoder {
    CodUint32 width(CodWChar wc) const { return static_cast<CodUint32>(utf8GetCharLen(wc)); }
    CodInt32 put(CodWChar wc, CodChar* out, CodUint32) const
    {
        return utf8Encode(wc, reinterpret_cast<CodUint8*>(out));
    }
};

struct Utf16Encoder {
    CodUint32 width(CodWChar wc) const { return static_cast<CodUint32>(utf16GetCharLen(wc)); }
    CodInt32 put(CodWChar wc, CodChar* out, CodUint32) const { return utf16FromUni(wc, out); }
};

/*
 * Appends src to out through code points. Runs of ASCII bytes are copied whole when both sets
 * hold them as single bytes (asciiRuns); asciiUnits widens single bytes into UTF16 units.
 */
template <class Decode, class Encoder>
CodResult convertLoop(const CodText* src, CodText* out, CodUint32 maxLen, bool asciiUnits, bool asciiRuns,
                      Decode decode, const Encoder& enc)
{
    // The output goes through locals: writes through a character pointer could alias anything.
    const CodUint8* p = bytes(src);
    const CodUint8* end = p + src->len;
    CodChar* dst = out->str;
    CodUint32 o = 0;
    CodResult r = 0;
    while (p < end) {
        if (*p < 0x80 && asciiRuns) {
            const CodUint8* stop = p + std::min<ptrdiff_t>(end - p, maxLen - o);
            if (stop == p) {
                r = -1;
                break;
            }
            // Eight bytes at a time while they are all ASCII, then byte by byte: runs between
            // multi-byte characters are mostly short words.
            CodUint64 v;
            while (stop - p >= 8 && (memcpy(&v, p, 8), (v & 0x8080808080808080ULL) == 0)) {
                memcpy(dst + o, &v, 8);
                o += 8;
                p += 8;
            }
            while (p < stop && *p < 0x80) {
                dst[o++] = static_cast<CodChar>(*p++);
            }
            continue;
        }
        if (*p < 0x80 && asciiUnits) {
            if (maxLen - o < 2) {
                r = -1;
                break;
            }
            putUnit16(dst + o, *p);
            o += 2;
            p++;
            continue;
        }
        CodWChar wc;
        CodInt32 n = decode(p, end, &wc);
        if (n <= 0) {
            out->len = o;
            return charsetMismatch();
        }
        CodUint32 room = maxLen - o;
        CodInt32 w = enc.width(wc) > room ? -1 : enc.put(wc, dst + o, room);
        if (w < 0) {
            r = -1;
            break;
        }
        o += static_cast<CodUint32>(w);
        p += n;
    }
    out->len = o;
    return r == 0 ? 0 : convertOverflow(maxLen);
}

template <class Encoder>
CodResult convertWith(const CodText* src, CodToUniFunc toUni, CodText* out, CodUint32 maxLen, bool asciiUnits,
                      bool asciiRuns, const Encoder& enc)
{
    // The sets' own decoders inline where the slot is theirs; any other slot through its pointer.
    if (toUni == gbkToUni) {
        cjk::UniTable table(gCodepageArray[CODEPAGE_GBK]);
        auto decode = [table](const CodUint8* p, const CodUint8* e, CodWChar* wc) {
            return cjk::gbkDecode(table, p, e, wc);
        };
        return convertLoop(src, out, maxLen, asciiUnits, asciiRuns, decode, enc);
    }
    if (toUni == gb18030ToUni) {
        cjk::UniTable table(gCodepageArray[CODEPAGE_GB18030]);
        auto decode = [table](const CodUint8* p, const CodUint8* e, CodWChar* wc) {
            return cjk::gb18030Decode(table, p, e, wc);
        };
        return convertLoop(src, out, maxLen, asciiUnits, asciiRuns, decode, enc);
    }
    if (toUni == utf8ToUni) {
        return convertLoop(src, out, maxLen, asciiUnits, asciiRuns, utf8Decode, enc);
    }
    auto viaSlot = [toUni](const CodUint8* p, const CodUint8* e, CodWChar* wc) {
        return toUni(reinterpret_cast<const CodChar*>(p), reinterpret_cast<const CodChar*>(e), wc);
    };
    return convertLoop(src, out, maxLen, asciiUnits, asciiRuns, viaSlot, enc);
}

// Appends src to out through code points; asciiUnits takes the single-byte fast path into UTF16.
CodResult convertByCodePoints(const CodText* src, CodUint16 srcCharset, CodText* out, CodUint16 dstCharset,
                              CodUint32 maxLen, bool asciiUnits)
{
    out->len = 0;
    out->aux = 0;
    CodToUniFunc toUni = slotOf<&CodCollation::toUni>(srcCharset);
    CodFromUniFunc fromUni = slotOf<&CodCollation::fromUni>(dstCharset);
    if (toUni == nullptr) {
        return slotMissing("conversion to code points", srcCharset);
    }
    if (fromUni == nullptr) {
        return slotMissing("conversion from code points", dstCharset);
    }
    bool asciiRuns = !asciiUnits && asciiCompatible(toUni) && asciiCompatible(fromUni);
    if (fromUni == utf8FromUni) {
        return convertWith(src, toUni, out, maxLen, asciiUnits, asciiRuns, Utf8Encoder{});
    }
    if (fromUni == utf16FromUni) {
        return convertWith(src, toUni, out, maxLen, asciiUnits, asciiRuns, Utf16Encoder{});
    }
    return convertWith(src, toUni, out, maxLen, asciiUnits, asciiRuns, SlotEncoder{fromUni, dstCharset});
}

// Case mapping of text walked by toUni/fromUni; the C library maps code points below 0x10000.
void walkCaseMap(CodText* text, CodToUniFunc toUni, CodFromUniFunc fromUni, bool upper)
{
    locale_t loc = caseLocale();
    CodChar* p = text->str;
    const CodChar* end = text->str + text->len;
    CodUint32 i = 0;
    CodUint32 o = 0;
    while (i < text->len) {
        CodWChar wc;
        CodInt32 n = toUni(p + i, end, &wc);
        if (n <= 0) {
            p[o++] = p[i++];
            continue;
        }
        CodWChar mapped = wc;
        if (n == 1) {
            mapped = upper ? asciiToUpper(static_cast<CodUint8>(wc)) : asciiToLower(static_cast<CodUint8>(wc));
        } else if (wc < 0x10000 && loc != nullptr) {
            mapped = upper ? towupper_l(static_cast<wint_t>(wc), loc) : towlower_l(static_cast<wint_t>(wc), loc);
        }
        CodChar tmp[8];
        CodInt32 w = mapped == wc ? 0 : fromUni(mapped, tmp);
        if (w > 0 && w <= n) {
            memcpy(p + o, tmp, static_cast<size_t>(w));
            o += static_cast<CodUint32>(w);
        } else {
            memmove(p + o, p + i, static_cast<size_t>(n));
            o += static_cast<CodUint32>(n);
        }
        i += static_cast<CodUint32>(n);
    }
    text->len = o;
}

CodInt64 searchDispatch(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                        CodUint16 charset, bool useByte, bool isLong)
{
    if (sub->len == 0 || sub->len > text->len) {
        if (isLong) {
            *nth = 0;
        }
        return -1;
    }
    const CodCollation* c = cellOf(charset);
    if (c == nullptr) {
        return -1;
    }
    bool kmp = startPos >= 0 && text->len / sub->len > 5 && sub->len < 255 && charset != ASCII &&
               charset != ISO88591 && c->kmpIn != nullptr;
    if (kmp) {
        return c->kmpIn(sub, text, startPos, nth, useByte);
    }
    if (isLong) {
        return c->inLong != nullptr ? c->inLong(stack, sub, text, startPos, nth, useByte) : -1;
    }
    return c->in != nullptr ? c->in(stack, sub, text, startPos, *nth, useByte) : -1;
}

CodInt64 backwardDispatch(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                          CodUint64* nth, TextBackInFastAssist* assist, CodUint16 charset, bool useByte)
{
    const CodCollation* c = cellOf(charset);
    if (c == nullptr) {
        return -1;
    }
    if (assist == nullptr || c->backwardInLongFast == nullptr) {
        return c->inLong != nullptr ? c->inLong(stack, sub, text, startPos, nth, useByte) : -1;
    }
    if (sub->len == 0 || sub->len > text->len) {
        *nth = 0;
        return -1;
    }
    if (text->len == 0) {
        if (assist->bufSize > 0) {
            assist->buf[0] = 0;
        }
    } else {
        codFetchTextBackwardInfo(text, c->nextCharLengthB, assist);
    }
    return c->backwardInLongFast(sub, text, startPos, nth, assist, useByte);
}

}  // namespace

namespace oxi::text {

locale_t caseLocale()
{
    if (!gIsLocaleSet.load(std::memory_order_acquire)) {
        spinLock(&gLocaleLock, SPINLOCK_OTHERS);
        if (!gIsLocaleSet.load(std::memory_order_relaxed)) {
            // A locale object of our own: the process-wide locale is the application's.
            locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
            if (loc == static_cast<locale_t>(nullptr)) {
                loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
            }
            gCaseLocale = loc;
            gIsLocaleSet.store(COD_TRUE, std::memory_order_release);
        }
        spinUnlock(&gLocaleLock);
    }
    return gCaseLocale;
}

}  // namespace oxi::text

// ---- lookup ----

CodCollation* codGetCollation(CodUint16 charset, CodSortMethodId sort, CodCaseMode caseMode)
{
    if (charset > 255 || static_cast<unsigned>(sort) >= __SORT_METHOD_COUNT__ || static_cast<unsigned>(caseMode) > 1) {
        return nullptr;
    }
    return gCollation.cell[charset][sort][caseMode];
}

CodUint8 codDefaultCollation(CodUint16 charset)
{
    switch (charset) {
        case ASCII:
            return ASCII_BINARY_CS;
        case GBK:
            return GBK_BINARY_CS;
        case ISO88591:
            return ISO88591_BINARY_CS;
        case UTF16:
            return UTF16_BINARY_CS;
        case GB18030:
            return GB18030_BINARY_CS;
        default:
            return UTF8_BINARY_CS;
    }
}

// ---- wrappers ----

void codTextTrimLeft(CodText* text, CodUint16 charset)
{
    if (auto f = slotOf<&CodCollation::trimLeft>(charset)) {
        f(text);
    }
}

void codTextTrimRight(CodText* text, CodUint16 charset)
{
    if (auto f = slotOf<&CodCollation::trimRight>(charset)) {
        f(text);
    }
}

void codTextTrim(CodText* text, CodUint16 charset)
{
    codTextTrimLeft(text, charset);
    codTextTrimRight(text, charset);
}

void codTextTrimCharLeft(CodText* text, CodChar c, CodUint16 charset)
{
    if (auto f = slotOf<&CodCollation::trimCharLeft>(charset)) {
        f(text, c);
    }
}

void codTextTrimCharRight(CodText* text, CodChar c, CodUint16 charset)
{
    if (auto f = slotOf<&CodCollation::trimCharRight>(charset)) {
        f(text, c);
    }
}

void codTextTrimChar(CodText* text, CodChar c, CodUint16 charset)
{
    codTextTrimCharLeft(text, c, charset);
    codTextTrimCharRight(text, c, charset);
}

static void upperLower(CodText* text, CodUint16 charset, bool upper)
{
    if (isCodepageInit(oxiGetCodepageIdByCharset(charset))) {
        auto f = upper ? slotOf<&CodCollation::upper>(charset) : slotOf<&CodCollation::lower>(charset);
        if (f != nullptr) {
            f(text);
        }
        return;
    }
    codTextUpperLowerWithoutCodePage(text, charset, upper);
}

void codTextUpper(CodText* text, CodUint16 charset)
{
    upperLower(text, charset, true);
}

void codTextLower(CodText* text, CodUint16 charset)
{
    upperLower(text, charset, false);
}

void codTextUpperLowerWithoutCodePage(CodText* text, CodUint16 charset, CodBool isUpper)
{
    if (text->len == 0) {
        return;
    }
    switch (charset) {
        case ASCII:
            isUpper ? asciiTextUpper(text) : asciiTextLower(text);
            return;
        case UTF8:
            utf8CaseMapWithLocale(text, isUpper);
            return;
        case UTF16:
            walkCaseMap(text, utf16ToUni, utf16FromUni, isUpper);
            return;
        default:
            break;
    }
    if (!codTextWithoutCodePageNeedConvert(charset)) {
        return;
    }
    // Through UTF16 in a scratch buffer; any failure leaves the text as it was.
    CodUint8 minWidth = std::max<CodUint8>(gMinCharWidth[charset & 0xFF], 1);
    CodUint64 scratchSize = static_cast<CodUint64>(text->len) * 2 / minWidth + 2;
    CodPointer scratch = nullptr;
    if (codSysAlloc(scratchSize, &scratch) != 0) {
        codCleanCurError();
        return;
    }
    CodUint32 wideLen = 0;
    if (codTextConvert(text, UTF16, static_cast<CodChar*>(scratch), static_cast<CodUint32>(scratchSize), &wideLen,
                       charset) != 0) {
        codCleanCurError();
        codSysFree(scratch);
        return;
    }
    CodText wide = {static_cast<CodChar*>(scratch), wideLen, 0};
    walkCaseMap(&wide, utf16ToUni, utf16FromUni, isUpper);
    CodPointer back = nullptr;
    if (codSysAlloc(static_cast<CodUint64>(text->len) + 1, &back) != 0) {
        codCleanCurError();
        codSysFree(scratch);
        return;
    }
    CodUint32 backLen = 0;
    if (codTextConvert(&wide, charset, static_cast<CodChar*>(back), text->len + 1, &backLen, UTF16) == 0) {
        memcpy(text->str, back, backLen);
        text->len = backLen;
    } else {
        codCleanCurError();
    }
    codSysFree(back);
    codSysFree(scratch);
}

CodBool codIsCaseFoldWord(const CodText* text, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::isCaseFoldWord>(charset);
    return f != nullptr && f(text);
}

void codTextSubstr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub, CodUint16 charset)
{
    if (auto f = slotOf<&CodCollation::substr>(charset)) {
        f(text, pos, size, sub);
        return;
    }
    sub->str = nullptr;
    sub->len = 0;
}

CodResult codTextSubstrB(const CodText* text, CodUint64 pos, CodUint64 size, CodText* dst, CodUint16 charset)
{
    if (pos >= text->len) {
        dst->str = nullptr;
        dst->len = 0;
        return 0;
    }
    auto f = slotOf<&CodCollation::substrb>(charset);
    if (f == nullptr) {
        return slotMissing("byte substring", charset);
    }
    return passOn(f(text, pos, size, dst));
}

CodUint64 codTextLength(const CodText* text, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::length>(charset);
    return f != nullptr ? f(text) : 0;
}

static bool ciWithoutCodePage(CodCaseMode caseMode, CodUint16 charset)
{
    return caseMode == CASE_INS && charset != ASCII && charset != UTF16 &&
           !isCodepageInit(oxiGetCodepageIdByCharset(charset));
}

static CodInt32 ciCompareWithoutCodePage(const CodText* text1, const CodText* text2, CodUint16 charset)
{
    return charset == UTF8 ? utf8CaseInsCmpWithoutCodePage(text1, text2)
                           : codTextCompareByConvertUTF16(text1, text2, charset);
}

CodInt32 codTextCompare(const CodText* text1, const CodText* text2, CodCaseMode caseMode, CodUint16 charset)
{
    if (ciWithoutCodePage(caseMode, charset)) {
        return ciCompareWithoutCodePage(text1, text2, charset);
    }
    auto f = slotOf<&CodCollation::compare>(charset, caseMode);
    return f != nullptr ? f(text1, text2) : codStringUnknownCmp(text1, text2);
}

CodBool codTextEqual(const CodText* text1, const CodText* text2, CodCaseMode caseMode, CodUint16 charset)
{
    if (ciWithoutCodePage(caseMode, charset)) {
        return text1->len == text2->len && ciCompareWithoutCodePage(text1, text2, charset) == 0;
    }
    auto f = slotOf<&CodCollation::equal>(charset, caseMode);
    return f != nullptr ? f(text1, text2) : codStringUnknownCmp(text1, text2) == 0;
}

CodInt64 codTextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64 nth,
                       CodUint16 charset)
{
    return searchDispatch(stack, sub, text, startPos, &nth, charset, false, false);
}

CodInt64 codTextInTextUseByte(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                              CodUint64 nth, CodUint16 charset)
{
    return searchDispatch(stack, sub, text, startPos, &nth, charset, true, false);
}

CodInt64 codTextInLongText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                           CodUint64* nth, CodUint16 charset)
{
    return searchDispatch(stack, sub, text, startPos, nth, charset, false, true);
}

CodInt64 codTextInLongTextUseByte(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                  CodUint64* nth, CodUint16 charset)
{
    return searchDispatch(stack, sub, text, startPos, nth, charset, true, true);
}

CodInt64 codTextBackwardInLongTextFast(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                       CodUint64* nth, TextBackInFastAssist* assist, CodUint16 charset)
{
    return backwardDispatch(stack, sub, text, startPos, nth, assist, charset, false);
}

CodInt64 codTextBackwardInLongTextFastUseByte(CodStack* stack, const CodText* sub, const CodText* text,
                                              CodInt64 startPos, CodUint64* nth, TextBackInFastAssist* assist,
                                              CodUint16 charset)
{
    return backwardDispatch(stack, sub, text, startPos, nth, assist, charset, true);
}

CodUint32 codCharPos(const CodText* text, CodUint64 n, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::charPos>(charset);
    return f != nullptr ? f(text, n) : static_cast<CodUint32>(std::min<CodUint64>(n, text->len));
}

CodResult codTextDeduplicate(const CodText* text, CodChar* buf, CodUint32* buflen, CodUint16 charset)
{
    if (text->len > *buflen) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", text->len,
                  *buflen);
        return -1;
    }
    auto f = slotOf<&CodCollation::deDuplicate>(charset);
    if (f == nullptr) {
        return slotMissing("de-duplication", charset);
    }
    return passOn(f(text, buf, buflen));
}

CodResult codNextCharLengthB(const CodText* text, CodUint32 pos, CodInt32* length, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::nextCharLengthB>(charset);
    if (f == nullptr) {
        return slotMissing("character length", charset);
    }
    return passOn(f(text, pos, length));
}

CodResult codGetDisplayWidth(const CodText* text, CodUint32 pos, CodUint32* width, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::getDisplayWidth>(charset);
    if (f != nullptr) {
        f(text, pos, width);
    } else {
        *width = 1;
    }
    return 0;
}

void codTextPosMove(CodText* text, CodTextPos* pos, CodUint32 n, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::posMove>(charset);
    // A set without its own walk still advances, byte by byte, so that no parser stalls.
    (f != nullptr ? f : asciiPosMove)(text, pos, n);
}

CodResult codTextNlssort(const CodText* src, CodUint32 bufLen, CodUint16 charset, CodNlssortId nlssortId,
                         CodText* key)
{
    if (!isCodepageInit(oxiGetCodepageIdByCharset(charset))) {
        return -1;
    }
    CodUint64 needed = codTextLength(src, charset) * 6 + 4;
    if (needed > bufLen) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)",
                  static_cast<CodUint32>(std::min<CodUint64>(needed, 0xFFFFFFFF)), bufLen);
        return -1;
    }
    const CodCollation* c;
    switch (nlssortId) {
        case GENERAL_CI:
            c = codGetCollation(charset, BINARY, CASE_INS);
            break;
        case CHINESE_PINYIN_CS:
            c = codGetCollation(charset, CHINESE_PINYIN, CASE_SENS);
            break;
        case CHINESE_PINYIN_CI:
            c = codGetCollation(charset, CHINESE_PINYIN, CASE_INS);
            break;
        default:
            c = codGetCollation(charset, BINARY, CASE_SENS);
            break;
    }
    if (c == nullptr || c->nlsSort == nullptr) {
        return slotMissing("nlssort", charset);
    }
    return passOn(c->nlsSort(src, key, bufLen));
}

CodResult codTextTranslate(const CodText* src, const CodText* pattern, const CodText* translation, CodText* out,
                           CodUint16 charset)
{
    if (src->len > out->len) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", src->len,
                  out->len);
        return -1;
    }
    auto f = slotOf<&CodCollation::translate>(charset);
    if (f == nullptr) {
        return slotMissing("translate", charset);
    }
    return passOn(f(src, pattern, translation, out));
}

CodResult codTextFromInt(CodInt64 value, CodText* text, CodChar* buf, CodUint32 bufLen, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::fromInt>(charset);
    return f != nullptr ? passOn(f(value, text, buf, bufLen)) : slotMissing("integer to text", charset);
}

CodResult codTextFromUint(CodUint64 value, CodText* text, CodChar* buf, CodUint32 bufLen, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::fromUint>(charset);
    return f != nullptr ? passOn(f(value, text, buf, bufLen)) : slotMissing("integer to text", charset);
}

CodBool codTextSplit(const CodText* text, CodChar c, CodText* sub1, CodText* sub2, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::split>(charset);
    return f != nullptr && f(text, c, sub1, sub2);
}

CodUint32 codTextTrimInvalidChar(const CodChar* str, CodUint16 charset, CodUint32 size)
{
    auto f = slotOf<&CodCollation::trimInvalidChar>(charset);
    return f != nullptr ? f(str, size) : size;
}

CodResult codNumberFromText(const CodText* text, const CodText* format, const CodText* nlsParam, CodNumber* number,
                            CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toNumberByForm>(charset);
    return f != nullptr ? passOn(f(text, format, nlsParam, number)) : slotMissing("text to number", charset);
}

CodResult codUseNumFromTextMethod(const CodText* text, CodNumber* number, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toNumber>(charset);
    return f != nullptr ? passOn(f(text, number)) : slotMissing("text to number", charset);
}

CodResult numberFromTruncText(const CodText* text, CodNumber* number, CodUint16 charset, CodBool allowScientific)
{
    auto f = slotOf<&CodCollation::toTruncNumber>(charset);
    return f != nullptr ? passOn(f(text, number, allowScientific)) : slotMissing("text to number", charset);
}

CodResult codFloatFromText(const CodText* text, CodFloat* value, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toFloat>(charset);
    return f != nullptr ? passOn(f(text, value)) : slotMissing("text to float", charset);
}

CodResult codDoubleFromText(const CodText* text, CodDouble* value, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toDouble>(charset);
    return f != nullptr ? passOn(f(text, value)) : slotMissing("text to double", charset);
}

CodResult codText2Uint64(const CodText* text, CodUint64* value, CodBool isStrict, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toUint64>(charset);
    return f != nullptr ? passOn(f(text, value, isStrict)) : slotMissing("text to integer", charset);
}

CodResult codText2Uint32(const CodText* text, CodUint32* value, CodBool isStrict, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toUint32>(charset);
    return f != nullptr ? passOn(f(text, value, isStrict)) : slotMissing("text to integer", charset);
}

CodResult codText2Uint16(const CodText* text, CodUint16* value, CodBool isStrict, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toUint16>(charset);
    return f != nullptr ? passOn(f(text, value, isStrict)) : slotMissing("text to integer", charset);
}

CodResult codText2Uint8(const CodText* text, CodUint8* value, CodBool isStrict, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toUint8>(charset);
    return f != nullptr ? passOn(f(text, value, isStrict)) : slotMissing("text to integer", charset);
}

CodResult codBoolFromBoolText(const CodText* text, CodBool* value, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toBool>(charset, CASE_INS);
    return f != nullptr ? passOn(f(text, value)) : slotMissing("text to boolean", charset);
}

CodInt32 codCharfromUni(CodWChar wc, CodChar* out, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::fromUni>(charset, CASE_INS);
    return f != nullptr ? f(wc, out) : 0;
}

CodResult codAdjustCharBoundary(const CodText* text, CodUint16 charset, CodUint32* size)
{
    if (charset != UTF16) {
        *size = codTextTrimInvalidChar(text->str, charset, text->len);
        return 0;
    }
    auto boundary = slotOf<&CodCollation::charBoundary>(charset);
    for (CodUint32 w = 2; w <= 4 && w <= text->len && boundary != nullptr; w += 2) {
        CodUint8 b = boundary(text->str, text->len - w);
        if (b == w) {
            *size = text->len;
            return 0;
        }
        if (b > w) {
            *size = text->len - w;
            return 0;
        }
    }
    return charsetMismatch();
}

CodUint64 codNTextRealLength(const CodText* text)
{
    return utf16RealLength(text);
}

// ---- conversions and other operations ----

void codCharacterStr2Text(const CodChar* str, CodText* text, CodUint16 charset)
{
    text->str = const_cast<CodChar*>(str);
    if (charset != UTF16) {
        text->len = static_cast<CodUint32>(strlen(str));
        return;
    }
    CodUint32 n = 0;
    while (str[n] != 0 || str[n + 1] != 0) {
        n += 2;
    }
    text->len = n;
}

CodResult codNText2Text(const CodText* ntext, CodUint16 ncharset, CodText* text, CodUint16 charset, CodUint32 maxLen)
{
    return passOn(convertByCodePoints(ntext, ncharset, text, charset, maxLen, false));
}

CodResult codText2DstCharsetText(const CodText* src, CodUint16 srcCharset, CodText* dst, CodUint16 dstCharset,
                                 CodUint32 maxLen)
{
    return passOn(
        convertByCodePoints(src, srcCharset, dst, dstCharset, maxLen, dstCharset == UTF16 && srcCharset != UTF16));
}

CodResult codText2NText(const CodText* text, CodUint16 charset, CodText* ntext, CodUint16 ncharset, CodUint32 maxLen)
{
    if (codTextWithoutCodePageNeedConvert(charset) && !isCodepageInit(oxiGetCodepageIdByCharset(charset))) {
        return passOn(codText2NTextWithoutCodepage(text, charset, ntext, maxLen));
    }
    return passOn(convertByCodePoints(text, charset, ntext, ncharset, maxLen, true));
}

CodResult codText2NTextWithoutCodepage(const CodText* text, CodUint16 charset, CodText* ntext, CodUint32 maxLen)
{
    CodUint32 len = 0;
    if (codTextConvert(text, UTF16, ntext->str, maxLen, &len, charset) != 0) {
        guardErrorCode();
        return -1;
    }
    ntext->len = len;
    return 0;
}

CodBool codTextWithoutCodePageNeedConvert(CodUint16 charset)
{
    return charset == GBK || charset == ISO88591 || charset == GB18030;
}

CodResult codGetUnistr(const CodText* text, CodUint16 charset, CodText* ntext, CodUint16 ncharset, CodUint32 maxLen)
{
    ntext->len = 0;
    CodToUniFunc toUni = slotOf<&CodCollation::toUni>(charset);
    CodFromUniFunc fromUni = slotOf<&CodCollation::fromUni>(ncharset, CASE_INS);
    if (toUni == nullptr || fromUni == nullptr) {
        return slotMissing("UNISTR", toUni == nullptr ? charset : ncharset);
    }
    const CodUint8* p = bytes(text);
    const CodUint8* end = p + text->len;
    auto put = [&](CodWChar wc) -> CodResult {
        CodChar tmp[8];
        CodInt32 w = fromUni(wc, tmp);
        if (w <= 0 || static_cast<CodUint32>(w) > maxLen - ntext->len) {
            return convertOverflow(maxLen);
        }
        memcpy(ntext->str + ntext->len, tmp, static_cast<size_t>(w));
        ntext->len += static_cast<CodUint32>(w);
        return 0;
    };
    while (p < end) {
        CodWChar wc;
        if (*p == '\\') {
            if (end - p >= 2 && p[1] == '\\') {
                wc = '\\';
                p += 2;
            } else {
                if (end - p < 5 || !isxdigit(p[1]) || !isxdigit(p[2]) || !isxdigit(p[3]) || !isxdigit(p[4])) {
                    COD_RAISE(ERR_CMM_UNI_PARAM_INVALID,
                              "'\\' must be followed by four hexdecimal characters or another '\\'");
                    return -1;
                }
                wc = static_cast<CodWChar>((oxiHexChar2Decimal(p[1]) << 12) | (oxiHexChar2Decimal(p[2]) << 8) |
                                           (oxiHexChar2Decimal(p[3]) << 4) | oxiHexChar2Decimal(p[4]));
                p += 5;
            }
        } else if (*p < 0x80) {
            wc = *p++;
        } else {
            CodInt32 n = toUni(reinterpret_cast<const CodChar*>(p), reinterpret_cast<const CodChar*>(end), &wc);
            if (n <= 0) {
                if (end - p >= 2 && p[0] < 0x80 && p[1] < 0x80) {
                    return charsetMismatch();
                }
                wc = 0xFFFD;
                n = 1;
            }
            p += n;
        }
        if (put(wc) != 0) {
            return -1;
        }
    }
    return 0;
}

CodResult codTextLengthUntil(const CodText* text, CodUint16 charset, CodUint64* length, CodUint32* pos)
{
    CodUint64 want = *length;
    CodUint64 count = 0;
    CodUint32 at = 0;
    auto f = slotOf<&CodCollation::nextCharLengthB>(charset);
    if (text->len == 0 || want == 0 || f == nullptr) {
        *length = 0;
        *pos = 0;
        return f == nullptr && text->len > 0 && want > 0 ? slotMissing("character length", charset) : 0;
    }
    while (at < text->len && count < want) {
        if (charset == UTF8) {
            // ASCII runs and well-formed stretches need no per-character call; the latter only when
            // they cannot hold more characters than are still wanted.
            const CodUint8* p = bytes(text);
            CodUint32 left = text->len - at;
            CodUint32 a = asciiPrefixLen(p + at, static_cast<CodUint32>(std::min<CodUint64>(left, want - count)));
            at += a;
            count += a;
            left -= a;
            if (left >= 64 && want - count >= left) {
                CodUint64 c = 0;
                at += utf8ValidRun(p + at, left, &c);
                count += c;
            }
            if (at >= text->len || count >= want) {
                break;
            }
        }
        CodInt32 n = 0;
        if (f(text, at, &n) != 0) {
            if (n == -1) {
                guardErrorCode();
                return -1;
            }
            codCleanError();
            break;
        }
        if (n <= 0) {
            break;
        }
        at += static_cast<CodUint32>(n);
        count++;
    }
    *length = count;
    *pos = std::min(at, text->len);
    return 0;
}

CodResult codTextSubStrbRaw(CodUint32 pos, CodUint32 size, CodText* sub, CodUint32 strLen)
{
    pos = std::min(pos, strLen);
    sub->str += pos;
    if (size == 0 || static_cast<CodUint64>(pos) + size >= strLen) {
        sub->len = strLen - pos;
    } else {
        sub->len = size;
    }
    return 0;
}

void codNTextTrimCharRight(Utf16Text* text, CodChar16 unit)
{
    if (unit == 0) {
        return;
    }
    while (text->len > 0 && text->str[text->len - 1] == unit) {
        text->len--;
    }
}

void codFetchCharInfo2(const CodText* pattern, TextCharInfo* info, CodNextCharLengthFunc nextCharLengthB)
{
    info->count = 0;
    info->isAllSingleByte = COD_TRUE;
    CodUint32 at = 0;
    while (at < pattern->len && at <= 255 && info->count < info->arrayBufSize && info->count < 255) {
        CodUint8 b = bytes(pattern)[at];
        if (b == '%' || b == '_') {
            break;
        }
        CodInt32 n = 1;
        if (nextCharLengthB(pattern, at, &n) != 0 || n <= 0) {
            codCleanError();
            n = 1;
        }
        if (at + static_cast<CodUint32>(n) > 255) {
            break;
        }
        info->array[info->count].offset = static_cast<CodUint8>(at);
        info->array[info->count].len = static_cast<CodUint8>(n);
        info->isAllSingleByte = info->isAllSingleByte && n == 1;
        info->count++;
        at += static_cast<CodUint32>(n);
    }
}

CodInt32 codTextCompareByConvertUTF16(const CodText* text1, const CodText* text2, CodUint16 charset)
{
    CodInt32 r = 0;
    if (codTextCompareWithIconv(text1, text2, charset, &r) != 0) {
        codCleanCurError();
        return asciiBinaryCsCmp(text1, text2);
    }
    return r;
}

CodUint32 codSimpleCharPos(const CodText* text, CodUint64 n)
{
    return static_cast<CodUint32>(std::min<CodUint64>(n, text->len));
}

CodUint32 codSimpleCharPos2(const CodText* text, CodUint64 n)
{
    return n > text->len ? 0xFFFFFFFF : static_cast<CodUint32>(n);
}

CodResult codSimpleNextCharLengthb(const CodText* text, CodUint32 pos, CodInt32* length)
{
    (void)text;
    (void)pos;
    *length = 1;
    return 0;
}
