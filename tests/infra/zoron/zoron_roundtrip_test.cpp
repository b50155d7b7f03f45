// Round-trip properties over generated documents: JSON text parsed, written and parsed again
// gives the same bytes, in plain and extended mode, compact and pretty; every document the parser
// or the builders make passes validation; builder documents of every type read back as the same
// text once written.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <string>

#include "zoron/oxi_zoron_builder.h"
#include "zoron_text_fixture.h"

namespace {

// Builds random JSON text by recursive descent: value() picks a kind, containers call value()
// again one level deeper, and the leaves come from string() and number(). The helpers return text
// that is already legal JSON, so the pieces can be joined without further escaping.
class JsonGen {
public:
    explicit JsonGen(unsigned seed) : gen_(seed) {}

    std::string value(int depth)
    {
        // Beyond depth 4 only cases 0 to 4 can be drawn, and those are scalars, so recursion ends:
        // starting from value(0), at most five containers nest. Numbers own two cases and objects
        // two, which makes them likelier than the rest.
        int pick = static_cast<int>(gen_() % (depth > 4 ? 5 : 8));
        switch (pick) {
            case 0:
                return number();
            case 1:
                return "\"" + string() + "\"";
            case 2:
                return gen_() % 2 ? "true" : "false";
            case 3:
                return "null";
            case 4:
                return number();
            case 5:
            case 6: {
                std::string s = "{";
                int n = static_cast<int>(gen_() % 6);
                for (int i = 0; i < n; i++) {
                    // Few distinct keys, so duplicates are common.
                    s += (i ? "," : "") + std::string("\"") + key() + "\"" + ws() + ":" + ws() + value(depth + 1);
                }
                return s + "}";
            }
            default: {
                // The blank after the bracket is added before the count is drawn, so an empty
                // array may still hold whitespace, while an empty object is written as {}.
                std::string s = "[" + ws();
                int n = static_cast<int>(gen_() % 6);
                for (int i = 0; i < n; i++) {
                    s += (i ? "," : "") + ws() + value(depth + 1);
                }
                return s + "]";
            }
        }
    }

private:
    std::string ws()
    {
        // Two of the six entries are empty, so about a third of the calls add nothing. The others
        // use only space, tab, CR and LF, the blanks JSON allows between tokens.
        static const char* kBlanks[] = {"", "", " ", "\n", "\t ", "\r\n  "};
        return kBlanks[gen_() % 6];
    }

    std::string key()
    {
        // Keys go between the quotes unescaped, so each must already be valid inside a JSON
        // string: "k\\n" reaches the text as k, a backslash and n. The empty key is legal too. The
        // modulus below must match the number of entries.
        static const char* kKeys[] = {"a", "b", "aa", "id", "name", "\xc3\xa9t\xc3\xa9", "x y", "k\\n", ""};
        return kKeys[gen_() % 9];
    }

    std::string string()
    {
        static const char* kPieces[] = {"abc",       " ",         "\\\"",       "\\\\",     "\\/",
                                        "\\n",       "\\t",       "\\u0001",    "\\u00e9",  "\\u20ac",
                                        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x7f", "0123456789"};
        std::string s;
        int n = static_cast<int>(gen_() % 6);
        for (int i = 0; i < n; i++) {
            s += kPieces[gen_() % 15];
        }
        return s;
    }

    std::string number()
    {
        switch (gen_() % 7) {
            case 0:
                // The cast comes before the subtraction so that the arithmetic is signed: a draw
                // of 0 gives -150 and 299 gives 149.
                return std::to_string(static_cast<int>(gen_() % 300) - 150);
            case 1:
                return std::to_string(static_cast<long long>(gen_()) * (gen_() % 2 ? 1 : -1));
            case 2:
                // A 32-bit draw shifted by 31 stays below 2^63, so this covers large 64-bit
                // integers without overflow.
                return std::to_string(static_cast<long long>(gen_()) << 31);
            case 3:
                // Thirty digits, more than any 64-bit integer can hold.
                return "123456789012345678901234567890";
            case 4: {
                // Fractions short enough to survive as doubles in extended mode.
                std::string s = std::to_string(gen_() % 100000) + "." + std::to_string(1 + gen_() % 999);
                return gen_() % 2 ? "-" + s : s;
            }
            case 5:
                return std::to_string(1 + gen_() % 9) + "." + std::to_string(gen_() % 10) + "e-" + std::to_string(1 + gen_() % 20);
            default:
                // Integers written with an exponent: one value, one stored form.
                return std::string(gen_() % 2 ? "-" : "") + std::to_string(1 + gen_() % 99) + "e" + std::to_string(gen_() % 30);
        }
    }

    // One stream feeds every helper, so adding or removing a single draw changes all later
    // documents for the same seed.
    std::mt19937 gen_;
};

class ZoronRoundTripTest : public ZoronTextTest {};

TEST_F(ZoronRoundTripTest, ParseFormatParseKeepsTheBytes)
{
    JsonGen g(2024);
    for (int i = 0; i < 400; i++) {
        std::string text = g.value(0);
        // The same mode is used for the first parse, the writing and the second parse.
        for (bool extended : {false, true}) {
            OwnedDoc first;
            ASSERT_EQ(parse(text, extended, &first), 0) << text << ": " << codGetLastErrorMsg();
            ASSERT_EQ(zoronCheckData(&first.doc), 0) << text << ": " << codGetLastErrorMsg();
            for (bool pretty : {false, true}) {
                std::string written = format(first.doc, pretty, extended);
                OwnedDoc second;
                ASSERT_EQ(parse(written, extended, &second), 0) << written << ": " << codGetLastErrorMsg();
                // Binary forms are compared, not texts, because the input's blanks and escape
                // spellings need not match what the writer produces.
                EXPECT_EQ(second.bytes(), first.bytes()) << text << "\nwritten as\n" << written;
            }
        }
    }
}

TEST_F(ZoronRoundTripTest, BuilderDocumentsOfEveryTypeValidateAndReadBack)
{
    std::mt19937 gen(7);
    for (int round = 0; round < 50; round++) {
        ZoronObjectBuilder o;
        // The 14 equals the number of pushes below, one for each entry in names; a new type needs
        // all of these changed together.
        ASSERT_EQ(zoronObjectBuilderCreate(sys(), 14, COD_FALSE, 0, &o), 0);
        // The result points at the caller's characters and copies nothing, so the string passed in
        // must outlive it. That is why s is a named variable.
        auto k = [](const char* s) { return CodText{const_cast<CodChar*>(s), static_cast<CodUint32>(std::strlen(s)), 0}; };
        CodText keys[14];
        const char* names[14] = {"str", "bin", "num", "bool", "i8", "i16", "i32", "i64", "f32", "f64", "ts", "date", "time", "arr"};
        for (int i = 0; i < 14; i++) {
            keys[i] = k(names[i]);
        }
        std::string s = "t\xc3\xa9xt " + std::to_string(gen());
        CodText st = k(s.c_str());
        // A zero byte in the middle and 0xff at the end, which is never valid in UTF-8, make sure
        // the value is handled by its length and not as text.
        CodUint8 raw[3] = {static_cast<CodUint8>(gen()), 0, 0xff};
        CodBytes bin{raw, 3, 0};
        // Kept alive for the rest of the round, so num remains usable even if it refers to this
        // document's bytes.
        OwnedDoc numDoc;
        ASSERT_EQ(parse(std::to_string(gen()) + ".25", false, &numDoc), 0);
        CodNumber num;
        ASSERT_EQ(zoronGetNumber(&numDoc.doc, &num), 0);
        // A whole number of days, so the date has no remainder; the timestamp pushed later adds
        // less than one day to the same value.
        CodDate day = static_cast<CodDate>(gen() % 20000) * 86400000000LL;
        ASSERT_EQ(zoronObjectBuilderPushString(&o, &keys[0], &st), 0);
        ASSERT_EQ(zoronObjectBuilderPushBinary(&o, &keys[1], &bin), 0);
        ASSERT_EQ(zoronObjectBuilderPushNumber(&o, &keys[2], &num), 0);
        ASSERT_EQ(zoronObjectBuilderPushBool(&o, &keys[3], gen() % 2), 0);
        ASSERT_EQ(zoronObjectBuilderPushTinyint(&o, &keys[4], static_cast<CodInt8>(gen())), 0);
        ASSERT_EQ(zoronObjectBuilderPushSmallint(&o, &keys[5], static_cast<CodInt16>(gen())), 0);
        ASSERT_EQ(zoronObjectBuilderPushInteger(&o, &keys[6], static_cast<CodInt32>(gen())), 0);
        ASSERT_EQ(zoronObjectBuilderPushBigint(&o, &keys[7], static_cast<CodInt64>(gen()) << 40), 0);
        // Eighths up to 124.875 are exact in a float, whereas the thirds pushed next mostly have
        // no exact double and test how the digits are written.
        ASSERT_EQ(zoronObjectBuilderPushFloat(&o, &keys[8], static_cast<CodFloat>(gen() % 1000) / 8.0f), 0);
        ASSERT_EQ(zoronObjectBuilderPushDouble(&o, &keys[9], static_cast<CodDouble>(gen() % 100000) / 3.0), 0);
        ASSERT_EQ(zoronObjectBuilderPushTimestamp(&o, &keys[10], day + static_cast<CodDate>(gen() % 86400000000ULL)), 0);
        ASSERT_EQ(zoronObjectBuilderPushDate(&o, &keys[11], day), 0);
        ASSERT_EQ(zoronObjectBuilderPushTime(&o, &keys[12], static_cast<CodShortTime>(gen() % 86400) * 1000000), 0);
        ZoronArrayBuilder a;
        // The array is opened inside the object under the last key, gets exactly three elements,
        // and is finished before the object is.
        ASSERT_EQ(zoronObjectBuilderPushArray(&o, &keys[13], 3, &a), 0);
        ASSERT_EQ(zoronArrayBuilderPushNull(&a), 0);
        ASSERT_EQ(zoronArrayBuilderPushDouble(&a, 0.5), 0);
        ASSERT_EQ(zoronArrayBuilderPushString(&a, &st), 0);
        Zoron inner{};
        ASSERT_EQ(zoronArrayBuilderFinish(&a, &inner), 0);
        OwnedDoc built;
        ASSERT_EQ(zoronObjectBuilderFinish(&o, &built.doc), 0);
        ASSERT_EQ(zoronCheckData(&built.doc), 0) << codGetLastErrorMsg();

        // Extended mode is needed on both the write and the parse for dates, binary and similar
        // types to keep their type.
        std::string text = format(built.doc, false, true);
        OwnedDoc back;
        ASSERT_EQ(parse(text, true, &back), 0) << text << ": " << codGetLastErrorMsg();
        ASSERT_EQ(zoronCheckData(&back.doc), 0);
        // Text is compared here rather than bytes, since integers and doubles return as numbers
        // and their stored form can differ.
        EXPECT_EQ(format(back.doc, false, true), text);
        // Types JSON text lacks come back as themselves; integers and doubles as numbers.
        ZoronObject obj;
        ASSERT_EQ(zoronGetObject(&back.doc, &obj), 0);
        // The index selects from both keys and names. Entries 4 to 7 and 9, the integers and the
        // double, are left out because they come back as numbers.
        const std::pair<int, ZoronType> kept[] = {{0, ZORON_TYPE_STRING},     {1, ZORON_TYPE_BINARY},
                                                  {2, ZORON_TYPE_NUMBER},     {3, ZORON_TYPE_BOOL},
                                                  {8, ZORON_TYPE_FLOAT},      {10, ZORON_TYPE_TIMESTAMP},
                                                  {11, ZORON_TYPE_DATE},      {12, ZORON_TYPE_TIME},
                                                  {13, ZORON_TYPE_ARRAY}};
        for (const auto& [i, type] : kept) {
            // Starting from invalid and not found means a lookup that sets neither output cannot
            // pass the checks.
            ZoronType t = ZORON_TYPE_INVALID;
            CodBool found = COD_FALSE;
            ASSERT_EQ(zoronObjectGetType(&obj, &keys[i], &found, &t), 0);
            EXPECT_TRUE(found) << names[i];
            EXPECT_EQ(t, type) << names[i] << " in " << text;
        }
    }
}

}  // namespace
