// Bounded strings: the header chosen by buffer size, appends and copies against the capacity,
// comparison and case-blind search.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "string/oxi_bstring.h"

namespace {

// The capacity field of a built string, read at the offset its type gives.
CodUint64 allocOf(const CodChar* s)
{
    // The type in byte 0 decides where the capacity lies and how wide it is: one byte at offset 1,
    // two at 2, four at 4, eight at 8.
    switch (s[0]) {
        case 0:
            return static_cast<CodUint8>(s[1]);
        case 1: {
            CodUint16 v;
            // The buffer need not be aligned for a wider integer, so the field is copied out and
            // not read through a wider pointer.
            memcpy(&v, s + 2, 2);
            return v;
        }
        case 2: {
            CodUint32 v;
            memcpy(&v, s + 4, 4);
            return v;
        }
        default: {
            CodUint64 v;
            memcpy(&v, s + 8, 8);
            return v;
        }
    }
}

// Reads up to the first zero byte, so s must be a built, non-null string.
std::string text(CodBString s)
{
    return codBstringToString(s);
}

TEST(BStringTest, TheHeaderFollowsTheBufferSize)
{
    struct Case {
        size_t size;
        int type;
        CodUint64 alloc;
        size_t textAt;
    };
    // The capacity is the size less the text offset and one terminator. The sizes lie on both
    // sides of the header borders: 260 gives 260 - 4 - 1 = 255, the most one byte holds, and 261
    // moves to the wider header, where 261 - 8 - 1 leaves only 252.
    for (const Case& c : {Case{5, 0, 0, 4}, Case{6, 0, 1, 4}, Case{260, 0, 255, 4}, Case{261, 1, 252, 8},
                          Case{65544, 1, 65535, 8}, Case{65545, 2, 65528, 16}}) {
        // The fill of 'x' gives the terminator check below its force: the zero must have been
        // written by the build.
        std::vector<char> buf(c.size, 'x');
        CodBString s = codBstringBuild(buf.data(), buf.size());
        ASSERT_EQ(s, buf.data()) << c.size;
        EXPECT_EQ(s[0], c.type) << c.size;
        EXPECT_EQ(allocOf(s), c.alloc) << c.size;
        EXPECT_EQ(codBstringToString(s), s + c.textAt);
        EXPECT_EQ(s[c.textAt], '\0');
    }
    char small[4] = {};
    // Four bytes hold the smallest header but no terminator, so five is the least that works.
    EXPECT_EQ(codBstringBuild(small, 4), nullptr);
    EXPECT_EQ(codBstringBuild(nullptr, 100), nullptr);
}

TEST(BStringTest, TheWidestHeadersOverLargeBuffers)
{
    // Only the first page is touched: the rest of the mapping is never backed.
    const size_t sizes[] = {4294967312ull, 4294967313ull};
    // By the same sum 4294967312 - 16 - 1 is 4294967295, the largest 32-bit value. One byte more
    // needs the 64-bit field, with 32 bytes before the text.
    const int types[] = {2, 3};
    const CodUint64 allocs[] = {4294967295ull, 4294967280ull};
    for (int i = 0; i < 2; i++) {
        void* p = mmap(nullptr, sizes[i], PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        CodBString s = codBstringBuild(p, sizes[i]);
        EXPECT_EQ(s[0], types[i]);
        EXPECT_EQ(allocOf(s), allocs[i]);
        EXPECT_EQ(codBstringCpy(s, "big"), 0);
        EXPECT_EQ(text(s), "big");
        EXPECT_EQ(codBstringToString(s), s + (i == 0 ? 16 : 32));
        munmap(p, sizes[i]);
    }
}

TEST(BStringTest, AppendWithinTheCapacity)
{
    char buf[10] = {};  // capacity 5
    CodBString s = codBstringBuild(buf, sizeof(buf));
    // The length bounds the source, not its terminator, so "XX" stays out.
    EXPECT_EQ(codBstringCatLen(s, "abcXX", 3), 0);
    EXPECT_EQ(codBstringCat(s, "de"), 0);
    EXPECT_EQ(text(s), "abcde");
    // One byte too many is refused as a whole, leaving the text and its length as they were.
    EXPECT_EQ(codBstringCat(s, "f"), -1);
    EXPECT_EQ(text(s), "abcde");
    // Adding nothing succeeds even on a full string, and a null on either side counts as nothing
    // to do.
    EXPECT_EQ(codBstringCatLen(s, "f", 0), 0);
    EXPECT_EQ(codBstringCat(s, nullptr), 0);
    EXPECT_EQ(codBstringCat(nullptr, "x"), 0);
    EXPECT_EQ(text(s), "abcde");
    // Byte 2 of the narrowest header is the current length.
    EXPECT_EQ(s[2], 5);

    char tiny[5] = {};  // capacity 0
    CodBString t = codBstringBuild(tiny, sizeof(tiny));
    EXPECT_EQ(codBstringCat(t, "a"), -1);
    EXPECT_EQ(codBstringCat(t, ""), 0);
    EXPECT_EQ(text(t), "");
}

TEST(BStringTest, CopyReplacesButLengthZeroLeavesTheText)
{
    char buf[300] = {};  // a 16-bit header, capacity 291
    CodBString s = codBstringBuild(buf, sizeof(buf));
    EXPECT_EQ(codBstringCpy(s, "hello"), 0);
    // The shorter text must bring its own terminator, or the tail of "hello" would still show.
    EXPECT_EQ(codBstringCpy(s, "hi"), 0);
    EXPECT_EQ(text(s), "hi");
    EXPECT_EQ(codBstringCpy(s, ""), 0);
    EXPECT_EQ(text(s), "hi");
    EXPECT_EQ(codBstringCpyLen(s, "xyz", 0), 0);
    EXPECT_EQ(text(s), "hi");
    std::string tooLong(292, 'z');
    EXPECT_EQ(codBstringCpy(s, tooLong.c_str()), -1);
    EXPECT_EQ(text(s), "hi");
    std::string fits(291, 'z');
    EXPECT_EQ(codBstringCpy(s, fits.c_str()), 0);
    EXPECT_EQ(text(s), fits);
    codBstringClear(s);
    EXPECT_EQ(text(s), "");
    codBstringClear(nullptr);
}

TEST(BStringTest, AnUnknownTypeIsNotABoundedString)
{
    char buf[20] = {7, 'q', 0};
    EXPECT_EQ(codBstringCat(buf, "a"), -1);
    EXPECT_EQ(codBstringCpy(buf, "a"), -1);
    EXPECT_EQ(codBstringToString(buf), buf);
    EXPECT_EQ(codBstringToString(nullptr), nullptr);
    codBstringClear(buf);
    EXPECT_EQ(buf[1], 'q');
    char ok[20] = {};
    CodBString s = codBstringBuild(ok, sizeof(ok));
    codBstringCpy(s, "keep");
    // As a destination the unknown type is an error, but as a source it is merely empty, so the
    // call succeeds.
    EXPECT_EQ(codBstringCat2(s, buf), 0);  // counts as empty
    EXPECT_EQ(codBstringCpy2(s, buf), 0);
    EXPECT_EQ(codBstringCpy2(s, nullptr), 0);
    EXPECT_EQ(text(s), "keep");
}

TEST(BStringTest, CatAndCopyFromAnotherBoundedString)
{
    // The capacities are 15 and 391, under headers of type 0 and type 1, so the calls below read
    // one kind and write the other.
    char a[20] = {};
    char b[400] = {};
    CodBString s = codBstringBuild(a, sizeof(a));
    CodBString t = codBstringBuild(b, sizeof(b));
    codBstringCpy(s, "ab");
    codBstringCpy(t, "cde");
    EXPECT_EQ(codBstringCat2(s, t), 0);
    EXPECT_EQ(text(s), "abcde");
    EXPECT_EQ(codBstringCpy2(t, s), 0);
    EXPECT_EQ(text(t), "abcde");
    std::string big(20, 'w');
    codBstringCpy(t, big.c_str());
    EXPECT_EQ(codBstringCpy2(s, t), -1);  // 20 bytes into a capacity of 15
    EXPECT_EQ(text(s), "abcde");
}

TEST(BStringTest, Compare)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    for (const Case& c : {Case{"ab", "abc", -1}, Case{"abc", "ab", 1}, Case{"b", "abc", 1}, Case{"abc", "abd", -1},
                          Case{"same", "same", 0}, Case{"", "", 0}, Case{"", "a", -1}}) {
        char x[300] = {};
        char y[30] = {};
        CodBString s1 = codBstringBuild(x, sizeof(x));  // headers of different widths
        CodBString s2 = codBstringBuild(y, sizeof(y));
        // Copying "" changes nothing, so the empty cases rely on the strings being newly built in
        // this pass.
        codBstringCpy(s1, c.a);
        codBstringCpy(s2, c.b);
        int r = codBstringCmp(s1, s2);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
    char x[30] = {};
    CodBString s = codBstringBuild(x, sizeof(x));
    // Null ranks as an empty string: equal to the new s, and below it once it holds "a".
    EXPECT_EQ(codBstringCmp(s, nullptr), 0);
    codBstringCpy(s, "a");
    EXPECT_EQ(codBstringCmp(s, nullptr), 1);
    EXPECT_EQ(codBstringCmp(nullptr, s), -1);
    EXPECT_EQ(codBstringCmp(nullptr, nullptr), 0);
    char shorter[] = "ab";
    char longer[] = "abc";
    CodBString sa = codBstringBuild(x, sizeof(x));
    codBstringCpy(sa, shorter);
    char y[30] = {};
    CodBString sb = codBstringBuild(y, sizeof(y));
    codBstringCpy(sb, longer);
    EXPECT_EQ(codBstringCmp(sa, sb), -1);
}

TEST(BStringTest, CaseBlindSearch)
{
    char hello[] = "Hello World";
    char world[] = "WORLD";
    EXPECT_EQ(codFindCaseInsensibleSubstring(hello, world), hello + 6);
    // The try at the first 'a' fails on its second byte, and the search has to resume one byte on,
    // not after the part already compared.
    char aab[] = "aab";
    char ab[] = "ab";
    EXPECT_EQ(codFindCaseInsensibleSubstring(aab, ab), aab + 1);
    char empty[] = "";
    EXPECT_EQ(codFindCaseInsensibleSubstring(hello, empty), hello);
    char none[] = "xyz";
    EXPECT_EQ(codFindCaseInsensibleSubstring(hello, none), nullptr);
    // "ld" matches at the very end, but then the needle has a byte left and the text has none.
    char tail[] = "LDX";
    EXPECT_EQ(codFindCaseInsensibleSubstring(hello, tail), nullptr);
    EXPECT_EQ(codFindCaseInsensibleSubstring(empty, ab), nullptr);
    EXPECT_EQ(codFindCaseInsensibleSubstring(nullptr, ab), nullptr);
}

}  // namespace
