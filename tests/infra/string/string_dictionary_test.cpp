// SET and ENUM dictionaries: building over caller memory and its refusals, lookup with case,
// SET text to bit map and back, maxLen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collection/oxi_array.h"
#include "string/oxi_charset.h"
#include "string/oxi_string_dictionary.h"
#include "../error_fixture.h"

namespace {

// A fixed dictionary over its own items and bucket buffer.
struct Dict {
    // Items point into these strings and the bucket chains point at the items, so neither vector
    // may be resized after the build, and a copied Dict would still refer to the original's items.
    std::vector<std::string> names;
    std::vector<CodStrDictItem> items;
    std::vector<CodStrDictItem*> buckets;
    CodStrDict dict{};

    // The initialisers rely on the declaration order: names takes over the members first, and only
    // then is names.size() used to size items.
    Dict(std::vector<std::string> members, CodUint8 type = STR_DICT_SET, const char* name = "COLORS",
         size_t bucketCount = 7)
        : names(std::move(members)), items(names.size()), buckets(bucketCount)
    {
        for (size_t i = 0; i < names.size(); i++) {
            items[i].text = CodText{names[i].data(), static_cast<CodUint32>(names[i].size()), 0};
            // The position becomes the member number, which for a SET is also its bit: the third
            // name has number 2 and map value 4.
            items[i].itemId = static_cast<CodUint16>(i);
        }
        dict.charset = UTF8;
        // The bucket buffer is measured in bytes, not entries. The outcome is kept instead of
        // asserted, so that refusal tests can look at it.
        result = codBuiltFixedStrDict(items.data(), static_cast<CodUint32>(items.size()), buckets.data(),
                                      static_cast<CodUint32>(buckets.size() * sizeof(CodStrDictItem*)), type,
                                      name, &dict);
    }
    CodResult result;
};

CodText textOf(const std::string& s)
{
    // The result is only a view, so the string must outlive it; callers keep a named string for
    // that reason.
    return CodText{const_cast<CodChar*>(s.data()), static_cast<CodUint32>(s.size()), 0};
}

class StrDictTest : public CleanErrorTest {};

TEST_F(StrDictTest, BuildFillsTheBucketsAndMaxLen)
{
    Dict d({"a", "bb", "ccc"});
    ASSERT_EQ(d.result, 0);
    EXPECT_TRUE(d.dict.isFixed);
    EXPECT_EQ(d.dict.type, STR_DICT_SET);
    EXPECT_EQ(d.dict.itemCount, 3u);
    EXPECT_EQ(d.dict.hashBucketCount, 7u);
    // A SET must have room for all its members joined: 1 + 2 + 3 bytes and two commas make 8.
    EXPECT_EQ(d.dict.maxLen, 8u);
    EXPECT_STREQ(d.dict.dictName, "COLORS");
    EXPECT_EQ(d.dict.charset, UTF8);  // left as the owner set it
    // Names may share a bucket, so the chains are walked and their items counted; counting the
    // used buckets could give fewer than 3.
    size_t chained = 0;
    for (CodStrDictItem* head : d.buckets) {
        for (CodStrDictItem* i = head; i != nullptr; i = i->next) {
            chained++;
        }
    }
    EXPECT_EQ(chained, 3u);
    Dict e({"a", "bb", "ccc"}, STR_DICT_ENUM);
    // An ENUM value is one member, so the same names need only the longest, 3 bytes.
    EXPECT_EQ(e.dict.maxLen, 3u);
    // A dictionary without members is accepted, and its longest text is empty.
    Dict empty({});
    ASSERT_EQ(empty.result, 0);
    EXPECT_EQ(empty.dict.maxLen, 0u);
}

TEST_F(StrDictTest, NamesAreCutTo67Bytes)
{
    std::string longName(80, 'n');
    Dict d({"a"}, STR_DICT_SET, longName.c_str());
    EXPECT_EQ(std::string(d.dict.dictName), std::string(67, 'n'));
    Dict e({"a"}, STR_DICT_SET, "");
    EXPECT_STREQ(e.dict.dictName, "");
}

TEST_F(StrDictTest, BuildRefusals)
{
    // 65 members are numbered 0 to 64, one more than the bits of a 64-bit map.
    std::vector<std::string> many;
    for (int i = 0; i < 65; i++) {
        many.push_back("m" + std::to_string(i));
    }
    {
        Dict d(many);
        EXPECT_EQ(d.result, -1);
        expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: a SET has at most 64 members");
    }
    {
        Dict d(many, STR_DICT_ENUM);  // an ENUM has no such bound
        EXPECT_EQ(d.result, 0);
    }
    // With 64 members the numbers run from 0 to 63, which is the largest SET accepted.
    many.pop_back();
    {
        Dict d(many);
        EXPECT_EQ(d.result, 0);
    }
    {
        // Dict numbers members by position, so these items are made by hand: two members pass the
        // count check while the number 64 still has to be refused.
        std::vector<std::string> names = {"x", "y"};
        std::vector<CodStrDictItem> items(2);
        for (size_t i = 0; i < 2; i++) {
            items[i].text = textOf(names[i]);
            items[i].itemId = static_cast<CodUint16>(i == 1 ? 64 : 0);
        }
        CodStrDictItem* buckets[4];
        CodStrDict dict{};
        EXPECT_EQ(codBuiltFixedStrDict(items.data(), 2, buckets, sizeof(buckets), STR_DICT_SET, "S", &dict), -1);
        expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: a SET member number must be below 64");
        // As an ENUM the member number 64 is no obstacle, which leaves the 7-byte buffer, too
        // short for one pointer, as the reason for the refusal.
        EXPECT_EQ(codBuiltFixedStrDict(items.data(), 2, buckets, 7, STR_DICT_ENUM, "S", &dict), -1);
        expectError(ERR_CMM_INVALID_PARAMETER,
                    "invalid parameter, reason: a dictionary needs a bucket buffer of at least 8 bytes");
    }
}

TEST_F(StrDictTest, LookupIsCaseSensitive)
{
    Dict d({"red", "Green", "blue"}, STR_DICT_ENUM);
    struct Case {
        const char* text;
        CodUint32 index;
    };
    // A name must match byte for byte: another case, a trailing blank or an empty text gives
    // STR_DICT_NOT_FOUND.
    for (const Case& c : {Case{"red", 0}, Case{"Green", 1}, Case{"blue", 2}, Case{"RED", STR_DICT_NOT_FOUND},
                          Case{"green", STR_DICT_NOT_FOUND}, Case{"", STR_DICT_NOT_FOUND},
                          Case{"blue ", STR_DICT_NOT_FOUND}}) {
        std::string s = c.text;
        CodText t = textOf(s);
        EXPECT_EQ(codGetIndexInStrDict(&d.dict, &t), c.index) << c.text;
    }
    // A single bucket chains every member.
    Dict one({"red", "Green", "blue"}, STR_DICT_ENUM, "E", 1);
    std::string s = "blue";
    CodText t = textOf(s);
    EXPECT_EQ(codGetIndexInStrDict(&one.dict, &t), 2u);
}

TEST_F(StrDictTest, TextToSet)
{
    Dict d({"a", "b", "c"}, STR_DICT_SET, "T1.C1");
    struct Case {
        const char* text;
        CodUint64 map;
    };
    // Members a, b and c stand for 1, 2 and 4, so "a,c" is 5. One pair of matching quotes and the
    // outer blanks are dropped, and a repeated member sets its bit only once.
    for (const Case& c : {Case{"a,c", 5}, Case{"\"a,c\"", 5}, Case{"'a,c'", 5}, Case{"`b`", 2}, Case{"", 0},
                          Case{"  ", 0}, Case{"''", 0}, Case{" a,b,c\t", 7}, Case{"c,a,c", 5}, Case{"'b", 0}}) {
        std::string s = c.text;
        CodText t = textOf(s);
        // Starting from 99 shows that the map is cleared by the call: an empty text must give 0.
        CodUint64 map = 99;
        CodResult r = codTextToSet(&d.dict, &t, ',', &map);
        if (std::string(c.text) == "'b") {
            // An unpaired quote stays and is part of the name.
            EXPECT_EQ(r, -1);
            expectError(ERR_CMM_INVALID_SET_VALUE, "invalid set value 'b for T1.C1");
            continue;
        }
        EXPECT_EQ(r, 0) << c.text;
        EXPECT_EQ(map, c.map) << c.text;
    }
}

TEST_F(StrDictTest, TextToSetErrorsKeepWhatWasBuilt)
{
    Dict d({"a", "b", "c"}, STR_DICT_SET, "T1.C1");
    struct Case {
        const char* text;
        const char* message;
        CodUint64 mapSoFar;
    };
    // Members are taken from left to right until the first unknown one, and the bits set so far
    // stay in the map. In "c,,a" the c gives 4, the empty piece fails and a is never reached.
    // Blanks after a comma belong to the name, and a trailing comma leaves an empty last piece.
    for (const Case& c : {Case{"a, b", "invalid set value  b for T1.C1", 1},
                          Case{"a,B", "invalid set value B for T1.C1", 1},
                          Case{"c,,a", "invalid set value  for T1.C1", 4},
                          Case{"b,", "invalid set value  for T1.C1", 2},
                          Case{"\"a,c'", "invalid set value \"a for T1.C1", 0}}) {
        std::string s = c.text;
        CodText t = textOf(s);
        CodUint64 map = 0;
        EXPECT_EQ(codTextToSet(&d.dict, &t, ',', &map), -1) << c.text;
        expectError(ERR_CMM_INVALID_SET_VALUE, c.message);
        EXPECT_EQ(map, c.mapSoFar) << c.text;
    }
    // Another split character.
    std::string s = "a;c";
    CodText t = textOf(s);
    CodUint64 map = 0;
    EXPECT_EQ(codTextToSet(&d.dict, &t, ';', &map), 0);
    EXPECT_EQ(map, 5u);
}

// In GBK and GB18030 the second byte of a two-byte character may equal an ASCII split character
// ("\x81|" and "\x81\\" are characters): only a split character that stands alone splits.
TEST_F(StrDictTest, TextToSetSplitsAtWholeCharactersOnly)
{
    struct Case {
        CodUint16 charset;
        char split;
        const char* text;
        CodResult result;
        CodUint64 map;
    };
    const Case cases[] = {
        {GBK, '|', "\x81|", 0, 1},
        {GBK, '|', "\x81||b", 0, 3},
        {GBK, '|', "b|\x81|", 0, 3},
        {GBK, '|', "'\x81|'", 0, 1},
        {GBK, '|', "\x81\\|b", 0, 6},
        {GB18030, '|', "\x81||\x81\\", 0, 5},
        {GB18030, '\\', "\x81\\\\b", 0, 6},
        {GB18030, '\\', "b\\\x81\\", 0, 6},
        {GBK, '|', "\x81", -1, 0},    // a lead byte alone names nothing
        {GBK, '|', "b|\x81", -1, 2},  // nor at the end of the text
        {UTF8, '|', "\x81|", -1, 0},  // no UTF-8 character holds an ASCII byte: every split byte splits
    };
    for (const Case& c : cases) {
        // The members have the values 1, 2 and 4. The bytes "\x81||b" therefore read in GBK as the
        // first member, a split and b, giving 1 + 2 = 3.
        Dict d({"\x81|", "b", "\x81\\"}, STR_DICT_SET, "GB.C1");
        // The charset is replaced after the build, since the split reads it from the dictionary at
        // each call.
        d.dict.charset = c.charset;
        std::string s = c.text;
        CodText t = textOf(s);
        // Rows that fail on their first piece expect 0 and not 99, so the map is cleared before
        // any lookup.
        CodUint64 map = 99;
        EXPECT_EQ(codTextToSet(&d.dict, &t, c.split, &map), c.result) << c.charset << " " << c.text;
        EXPECT_EQ(map, c.map) << c.charset << " " << c.text;
        if (c.result != 0) {
            EXPECT_EQ(codGetErrorCode(), ERR_CMM_INVALID_SET_VALUE) << c.text;
        }
        // A row that fails leaves its error recorded, so it is cleared before the next row.
        codCleanError();
    }
}

TEST_F(StrDictTest, SetToText)
{
    Dict d({"a", "bb", "ccc"});
    struct Case {
        CodUint64 map;
        const char* text;
    };
    for (const Case& c : {Case{5, "a,ccc"}, Case{0, ""}, Case{7, "a,bb,ccc"}, Case{2, "bb"},
                          Case{0xF0 | 2, "bb"}}) {  // bits past the members are ignored
        char buf[16];
        // The length 77 is deliberate rubbish: the call must start the text anew and not append to
        // it.
        CodText out = {buf, 77, 0};
        // maxLen is the capacity here, and map 7 fills all 8 bytes of it with "a,bb,ccc".
        ASSERT_EQ(codSetToText(c.map, &d.dict, d.dict.maxLen, &out), 0) << c.map;
        EXPECT_EQ(std::string(buf, out.len), c.text);
    }
    char buf[16];
    CodText out = {buf, 0, 0};
    // After "a,bb" the last member needs 4 more bytes with its comma, 8 in all against 7. The text
    // built so far stays, without a dangling comma.
    EXPECT_EQ(codSetToText(7, &d.dict, 7, &out), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(std::string(buf, out.len), "a,bb");
    // With no capacity even the first member fails, and the length is reset from the earlier 4 to
    // 0.
    EXPECT_EQ(codSetToText(1, &d.dict, 0, &out), -1);
    codCleanError();
    EXPECT_EQ(out.len, 0u);
    EXPECT_EQ(codSetToText(1, &d.dict, 1, &out), 0);
    EXPECT_EQ(std::string(buf, out.len), "a");
}

TEST_F(StrDictTest, SetToTextFromAnObjectArray)
{
    std::vector<std::string> names = {"x", "yy", "z"};
    std::vector<CodStrDictItem> items(3);
    ObjectArray array{};
    objArrayInit(&array, codSysAllocCb, nullptr);
    for (size_t i = 0; i < 3; i++) {
        items[i].text = textOf(names[i]);
        items[i].itemId = static_cast<CodUint16>(i);
        ASSERT_EQ(objArrayAdd(&array, &items[i]), 0);
    }
    CodStrDict dict{};
    // With isFixed false, items refers to an ObjectArray of item pointers instead of a plain run
    // of items. Only the fields needed for writing text are filled in.
    dict.items = &array;
    dict.itemCount = 3;
    dict.isFixed = COD_FALSE;
    char buf[16];
    CodText out = {buf, 0, 0};
    // Map 6 is 2 + 4, the second and third members.
    ASSERT_EQ(codSetToText(6, &dict, sizeof(buf), &out), 0);
    EXPECT_EQ(std::string(buf, out.len), "yy,z");
    // The dictionary still points at the array, so it is released only after the last use.
    objArrayDestroy(&array);
}

TEST_F(StrDictTest, EveryMapRoundTrips)
{
    Dict d({"one", "two", "three", "four", "five"});
    // Five members give 2^5 = 32 maps. The longest text has 19 letters and 4 commas, 23 bytes,
    // well within the buffer; map 0 passes through the empty text.
    for (CodUint64 map = 0; map < 32; map++) {
        char buf[64];
        CodText out = {buf, 0, 0};
        ASSERT_EQ(codSetToText(map, &d.dict, d.dict.maxLen, &out), 0);
        CodUint64 back = 0;
        ASSERT_EQ(codTextToSet(&d.dict, &out, ',', &back), 0);
        EXPECT_EQ(back, map);
    }
}

}  // namespace
