/*
 * oxi_collation.cpp
 *    The collation objects, the registry by (charset, sort method, case mode), the tables by
 *    collation id, and their lookup.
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
    // The braced initializers in codCollationBindNumberOps fill these members by position, so
    // their order has to match both lists there. The slots have different signatures, so most
    // swaps fail to compile.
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
    // The split follows the width of a code unit. In GBK, GB18030, UTF-8 and ISO 8859-1 the digit
    // 7 is the single byte 0x37, so one byte-wise parser serves them all. In UTF-16 it takes two
    // bytes, so those texts need routines of their own.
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

// Works on its own copy of c and returns it, overwriting just the twelve number slots. The per-set
// bases call it last, on their return line, so each collation built from them has its number slots
// filled before make runs. The remaining from... slots, fromDouble to fromNumberBySciForm, stay
// null.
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
    // Value initialization sets every slot to null, so whatever is not assigned below is an empty
    // slot that callers must test for. Here these are kmpIn, kmpGetFirstSubPos, setLikeSubInfo and
    // backwardInLongFast. The comparison, in and sort key slots are also null at this point and
    // come from make.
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
    // One character is one byte in this set, so the position slots can use the plain byte-counting
    // helpers shared with isoBase.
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

// Leaves the same four search slots empty as asciiBase. Case mapping, trimming, searching and code
// point conversion have their own functions, since the upper half of the byte range holds
// characters here.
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
    // Display width, position moves, character boundary and invalid-tail trimming are borrowed
    // from the ASCII set: with one byte per character, the same routines fit both.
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

// Fills kmpIn and backwardInLongFast, which the single-byte bases leave null, but not
// kmpGetFirstSubPos or setLikeSubInfo. Code that wants those two must check for null even though
// the set is multi-byte.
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

// Fills every search slot, including the two LIKE helpers that UTF-8 and UTF-16 leave empty. The
// flag picks only the charBoundary slot; everything else is the same for all GBK collations.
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
    // The binary_cs and bin collations pass true and get the ASCII routine; the three ci
    // collations pass false and get the GBK one. Two GBK collations can therefore answer a
    // boundary query through different functions.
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
    // Besides trimming and split, no GBK function is reused: GB18030 also has four-byte
    // characters, so stepping, counting and searching need routines that know that length.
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
    // With trimChars false both slots stay null from the initialization above, so a caller going
    // through one of the other three UTF-16 collations must handle the empty slot.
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
    // The only base that passes true, which selects the utf16 number parsers and formatters in
    // place of the byte-wise ones.
    return withNumbers(c, true);
}

// The part of a collation that varies within one character set. It is filled by position in the
// object definitions below, and some neighbours share a type: nlsSort with mysqlSort, and flag
// with id. Swapping such a pair compiles silently, so check the order when adding an object.
struct Flavor {
    CodCompareFunc compare;
    CodEqualFunc equal;
    CodInFunc in;
    bool ciLong;  // the ASCII case-insensitive inLong instead of the base's
    CodSortKeyFunc nlsSort;
    // Null for collations that have no MySQL sort key; a user of the slot must test it first.
    CodSortKeyFunc mysqlSort;
    const CodChar* name;
    CodUint16 flag;
    CodUint16 id;
};

// Lays a flavor over a base. Both the parameter and the result are values, so each object owns a
// full table and changing one never affects another built from the same base. The slots assigned
// here replace whatever the base held, while the rest pass through unchanged.
constexpr CodCollation make(CodCollation c, const Flavor& f)
{
    c.compare = f.compare;
    c.equal = f.equal;
    c.in = f.in;
    // Only the ASCII general_ci and tolower_ci flavors set this. For every other collation inLong
    // stays the base's function, independently of which function is chosen for in.
    if (f.ciLong) {
        c.inLong = asciiTextInLongTextCi;
    }
    c.nlsSort = f.nlsSort;
    // Only the pointer is kept. The names passed below are string literals, which live as long as
    // the program.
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
// Has the same slots and flag as gBinaryCollation and differs only in name and id. This is the
// object the registry returns for ASCII, while gBinaryCollation is reachable only through
// gCollationMap.
constinit CodCollation gAsciiBinaryCsCollation =
    make(asciiBase(), {asciiBinaryCsCmp, asciiBinaryCsEqual, asciiTextInText, false, asciiGeneralCsNlssort, nullptr,
                       "ascii_binary_cs", 3, ASCII_BINARY_CS});
// Comparison, equality and NLS sort key take the ci functions, but in stays asciiTextInText, the
// same search function as in the cs object.
constinit CodCollation gAsciiBinaryCiCollation =
    make(asciiBase(), {asciiBinaryCiCmp, asciiBinaryCiEqual, asciiTextInText, false, asciiGeneralCiNlssort, nullptr,
                       "ascii_binary_ci", 1, ASCII_BINARY_CI});
constinit CodCollation gAsciiGeneralCiCollation =
    make(asciiBase(), {asciiGeneralCiCmp, asciiGeneralCiEqual, asciiTextInTextCi, true,
                       asciiGeneralCiNlssort, asciiGeneralCiMySqlSort, "ascii_general_ci", 0, ASCII_GENERAL_CI});
// Differs from gAsciiGeneralCiCollation only in its MySQL sort key, name and id. The tolower
// objects are absent from the registry, so they are found by collation id and not by sort method.
constinit CodCollation gAsciiToLowerCiCollation =
    make(asciiBase(), {asciiGeneralCiCmp, asciiGeneralCiEqual, asciiTextInTextCi, true,
                       asciiGeneralCiNlssort, asciiToLowerMySqlSort, "ascii_tolower_ci", 0, ASCII_TOLOWER_CI});
// The asciiBinCmp and asciiBinEqual pair is shared by the bin collations of all five sets that
// have one, so a change to either function reaches GBK, UTF-8, ISO 8859-1 and GB18030 as well.
constinit CodCollation gAsciiBinCollation = make(asciiBase(), {asciiBinCmp, asciiBinEqual, asciiTextInText, false,
                                                               asciiGeneralCsNlssort, asciiBinMySqlSort, "ascii_bin",
                                                               3, ASCII_BIN});

constinit CodCollation gGbkBinaryCsCollation =
    make(gbkBase(true), {gbkBinaryCsCmp, gbkBinaryCsEqual, gbkTextInText, false, gbkGeneralCsNlssort, nullptr,
                         "gbk_binary_cs", 2, GBK_BINARY_CS});
constinit CodCollation gGbkBinaryCiCollation =
    make(gbkBase(false), {gbkBinaryCiCmp, gbkBinaryCiEqual, gbkTextInText, false, gbkGeneralCiNlssort, nullptr,
                          "gbk_binary_ci", 0, GBK_BINARY_CI});
// Uses gbkTextInTextCi for in, whereas gGbkToLowerCiCollation keeps gbkTextInText. Together with
// the MySQL sort key, that is how the two behave differently.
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
// The stored name starts with utf8mb4, unlike the binary, pinyin and tolower objects of this set.
// Anything matching on collationName has to use that spelling; the same goes for utf8mb4_bin.
constinit CodCollation gUtf8GeneralCiCollation =
    make(utf8Base(), {utf8GeneralCiCmp, utf8GeneralCiEqual, utf8TextInTextCi, false, utf8GeneralCiNlssort,
                      utf8GeneralCiMySqlSort, "utf8mb4_general_ci", 0, UTF8_GENERAL_CI});
// Pinyin order is present both in compare and in the NLS sort key, so direct comparison and key
// comparison each have a pinyin function. The other slots come unchanged from the UTF-8 base.
constinit CodCollation gUtf8PinyinCsCollation =
    make(utf8Base(), {utf8PinyinCsCmp, utf8PinyinCsEqual, utf8TextInText, false, utf8PinyinCsNlssort, nullptr,
                      "utf8_pinyin_cs", 2, UTF8_PINYIN_CS});
constinit CodCollation gUtf8PinyinCiCollation =
    make(utf8Base(), {utf8PinyinCiCmp, utf8PinyinCiEqual, utf8TextInText, false, utf8PinyinCiNlssort, nullptr,
                      "utf8_pinyin_ci", 0, UTF8_PINYIN_CI});
// Shares comparison, search and NLS sort key with gUtf8GeneralCiCollation; only the MySQL sort
// key, name and id differ.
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
// Carries the same collationName as gIso88591BinaryCiCollation, so a name does not identify one
// object. Use collationId, which is unique, when telling collations apart.
constinit CodCollation gIso88591GeneralCiCollation =
    make(isoBase(), {iso88591GeneralCiCmp, iso88591GeneralCiEqual, iso88591TextInText, false,
                     iso88591GeneralCiNlssort, iso88591GeneralCiMySqlSort, "iso88591_general_ci", 0,
                     ISO88591_GENERAL_CI});
constinit CodCollation gIso88591ToLowerCiCollation =
    make(isoBase(), {iso88591GeneralCiCmp, iso88591GeneralCiEqual, iso88591TextInText, false,
                     iso88591GeneralCiNlssort, iso88591ToLowerMySqlSort, "iso88591_tolower_ci", 0,
                     ISO88591_TOLOWER_CI});
// Takes asciiBinMySqlSort, the same key function as ascii_bin, where the multi-byte sets have bin
// key functions of their own.
constinit CodCollation gIso88591BinCollation =
    make(isoBase(), {asciiBinCmp, asciiBinEqual, iso88591TextInText, false, iso88591GeneralCsNlssort,
                     asciiBinMySqlSort, "iso88591_bin", 3, ISO88591_BIN});

// Named general_cs, but its id is UTF16_BINARY_CS and the registry files it under BINARY, not
// GENERAL. All four UTF-16 collations have a null mysqlSort.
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
// Unlike the binary_ci objects of the other sets, this one has a MySQL sort key, the same one as
// gGb18030GeneralCiCollation.
constinit CodCollation gGb18030BinaryCiCollation =
    make(gb18030Base(), {gb18030BinaryCiCmp, gb18030BinaryCiEqual, gb18030TextInText, false, gb18030GeneralCiNlssort,
                         gb18030GeneralCiMySqlSort, "gb18030_general_ci", 0, GB18030_BINARY_CI});
constinit CodCollation gGb18030GeneralCiCollation =
    make(gb18030Base(), {gb18030GeneralCiCmp, gb18030GeneralCiEqual, gb18030TextInTextCi, false,
                         gb18030GeneralCiNlssort, gb18030GeneralCiMySqlSort, "gb18030_general_ci", 0,
                         GB18030_GENERAL_CI});
// Pinyin enters only through nlsSort here: compare and equal are those of
// gGb18030BinaryCsCollation. For pinyin order, compare the generated keys rather than the texts.
constinit CodCollation gGb18030PinyinCsCollation =
    make(gb18030Base(), {gb18030BinaryCsCmp, gb18030BinaryCsEqual, gb18030TextInText, false, gb18030PinyinCsNlssort,
                         nullptr, "gb18030_pinyin_cs", 0, GB18030_PINYIN_CS});
constinit CodCollation gGb18030PinyinCiCollation =
    make(gb18030Base(), {gb18030BinaryCsCmp, gb18030BinaryCsEqual, gb18030TextInText, false, gb18030PinyinCiNlssort,
                         nullptr, "gb18030_pinyin_ci", 0, GB18030_PINYIN_CI});
// Built on the binary_ci comparison functions, not the general_ci ones, so it matches
// gGb18030BinaryCiCollation except for the MySQL sort key, name and id.
constinit CodCollation gGb18030ToLowerCiCollation =
    make(gb18030Base(), {gb18030BinaryCiCmp, gb18030BinaryCiEqual, gb18030TextInText, false, gb18030GeneralCiNlssort,
                         gb18030ToLowerCiMySqlSort, "gb18030_tolower_ci", 0, GB18030_TOLOWER_CI});
constinit CodCollation gGb18030BinCollation =
    make(gb18030Base(), {asciiBinCmp, asciiBinEqual, gb18030TextInText, false, gb18030GeneralCsNlssort,
                         gb18030BinMySqlSort, "gb18030_bin", 3, GB18030_BIN});

// Positional, so entry i must be the object whose collationId is i; for example, entry 18 is
// gUtf8BinCollation with UTF8_BIN. A new id must be added at the same place in the enum and in
// each by-id table. Ids 0 and 22 yield null, and the caller must check the index range itself.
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
// Row 22 names ISO88591 although gCollationMap holds null there, so a known charset does not prove
// that an object exists.
const CodUint16 gCollationMapCharset[__COLLATION_COUNT__] = {
    0,   BINARY_CS, ASCII,   ASCII,   ASCII,   ASCII,   ASCII,   GBK,   GBK,   GBK,     GBK,     GBK,
    UTF8, UTF8,     UTF8,    UTF8,    UTF8,    UTF8,    UTF8,    ISO88591, ISO88591, ISO88591, ISO88591, ISO88591,
    ISO88591, UTF16, UTF16,  UTF16,   UTF16,   GB18030, GB18030, GB18030, GB18030, GB18030, GB18030, GB18030,
};
// The rows holding 1 are 4, 9, 14, 16, 21, 22, 28, 31 and 33. The binary_ci and tolower_ci rows
// hold 0, so read this table for its own flag and do not derive it from the ci ending of a name.
const CodUint8 gCollationINS[__COLLATION_COUNT__] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0,
                                                     0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0};
// Starts with every row zero and, unlike the other by-id tables, is not const.
CodUint8 gCollationBIN[__COLLATION_COUNT__] = {};

namespace {

struct Registry {
    // Indexed by charset id, sort method and case mode. The full 256 charset rows trade space for
    // a lookup without searching: 256 x 3 x 2 gives 1536 pointers, and rows of unregistered
    // charsets are null.
    CodCollation* cell[256][__SORT_METHOD_COUNT__][2];
};

// Runs at compile time, since its result initializes a constinit object. An index outside the
// array, such as a charset id above 255, would therefore stop the build instead of corrupting
// memory.
constexpr Registry buildRegistry()
{
    // Value initialization makes every cell null first, so only the six charsets passed to set
    // below have entries.
    Registry r{};
    // Takes the objects in pairs, sensitive before insensitive, for binary, pinyin and general
    // order. ASCII, GBK and ISO88591 pass their binary pair again for pinyin, so (GBK,
    // CHINESE_PINYIN, CASE_INS) gives gGbkBinaryCiCollation. UTF16 passes null for the general
    // pair. All parameters have one type, so a wrong order is not caught by the compiler.
    auto set = [&r](int cs, CodCollation* bs, CodCollation* bi, CodCollation* ps, CodCollation* pi, CodCollation* gs,
                    CodCollation* gi) {
        r.cell[cs][BINARY][CASE_SENS] = bs;
        r.cell[cs][BINARY][CASE_INS] = bi;
        r.cell[cs][CHINESE_PINYIN][CASE_SENS] = ps;
        r.cell[cs][CHINESE_PINYIN][CASE_INS] = pi;
        // The sensitive general cell receives the set's bin collation: (UTF8, GENERAL, CASE_SENS)
        // gives gUtf8BinCollation, id 18.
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

// Constant initialization means the table is complete before any dynamic initializer runs, so
// lookups from static constructors work. The table is const but the collations it points to are
// not, and every caller shares them.
constinit const Registry gCollation = buildRegistry();

}  // namespace

// ---- lookup ----

CodCollation* codGetCollation(CodUint16 charset, CodSortMethodId sort, CodCaseMode caseMode)
{
    // Keeps all three indexes inside the cell array. The casts to unsigned turn a negative enum
    // value into a huge one, so a single upper-bound test rejects both ends.
    if (charset > 255 || static_cast<unsigned>(sort) >= __SORT_METHOD_COUNT__ || static_cast<unsigned>(caseMode) > 1) {
        return nullptr;
    }
    // Arguments in range can still yield null, as with an unregistered charset or (UTF16, GENERAL,
    // CASE_SENS), so callers must check the result.
    return gCollation.cell[charset][sort][caseMode];
}

// For each of the six registered charsets the id returned equals the collationId of the object in
// the registry's (charset, BINARY, CASE_SENS) cell. Keep the two in step when changing either. The
// ids end at 35, so they fit the 8-bit result.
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
        // UTF8 has no case of its own and is answered here, together with unknown charsets, 0 and
        // BINARY_CS. A result of 12 therefore does not show that the charset was recognized.
        default:
            return UTF8_BINARY_CS;
    }
}
