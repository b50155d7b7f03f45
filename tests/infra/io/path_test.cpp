// Resolving configured file names, normalising paths and the pieces of a path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "infra/error_fixture.h"
#include "infra/text_util.h"
#include "io/oxi_file.h"

namespace {

class PathTest : public CleanErrorTest {};

// One row drives one call of getFileRealName. A failing row whose message is null makes the loop
// build the expected text itself, which only the longName row needs.
struct ResolveCase {
    const char* name;
    const char* home;
    const char* expected;  // null: fails with code and message
    CodError code;
    const char* message;
};

TEST_F(PathTest, ResolvesConfiguredNames)
{
    // Declared ahead of the table because its row keeps the pointer from c_str(), so the string
    // has to stay alive and unchanged while the loop runs.
    const std::string longName(256, 'x');
    // A plain relative name goes under the home and the default subpath, while "?/" and "./" lead
    // straight below the home, and names starting with "/" or "+" keep their root. The message for
    // "a/../b" quotes the joined path, so that refusal comes after the home was put in front.
    const ResolveCase cases[] = {
        {"?/client/zorc_env.ini", "/opt/h", "/opt/h/client/zorc_env.ini", 0, nullptr},
        {"a.dbf", "/opt/h", "/opt/h/dbfiles/a.dbf", 0, nullptr},
        {"/x/y", "/opt/h", "/x/y", 0, nullptr},
        {"+DG0/x", "/opt/h", "+DG0/x", 0, nullptr},
        {"  \ta.dbf \t", "/opt/h", "/opt/h/dbfiles/a.dbf", 0, nullptr},
        {"./a", "/opt/h", "/opt/h/a", 0, nullptr},
        {"?", "/opt/h", "/opt/h", 0, nullptr},
        {"/a//b/./c", "/opt/h", "/a/b/c", 0, nullptr},
        {"sub/b.dbf", "/opt/h/", "/opt/h/dbfiles/sub/b.dbf", 0, nullptr},
        // A marker without a slash is an ordinary relative name, never a sibling of the home.
        {"?x", "/opt/h", "/opt/h/dbfiles/?x", 0, nullptr},
        {".x", "/opt/h", "/opt/h/dbfiles/.x", 0, nullptr},
        // Without a home every name is taken as it is.
        {"a.dbf", nullptr, "a.dbf", 0, nullptr},
        {"?/a", "", "?/a", 0, nullptr},
        {"", "/opt/h", "", 0, nullptr},
        {"   ", "/opt/h", "", 0, nullptr},
        {"..a", "/opt/h", nullptr, 340, "the datafile name must not contain the string .."},
        {"../a", "/opt/h", nullptr, 340, "the datafile name must not contain the string .."},
        {"a/../b", "/opt/h", nullptr, 310, "invalid file path /opt/h/dbfiles/a/../b"},
        {"/a/..", "/opt/h", nullptr, 340, "the datafile name must not contain the string .."},
        {longName.c_str(), "/opt/h", nullptr, 302,
         nullptr},  // message checked below
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a non-empty text makes the rows that expect "" meaningful: they pass only
        // if the call really wrote an empty string.
        FileName out = "unset";
        CodText name = textOf(c.name);
        CodResult r = getFileRealName(&name, c.home, COD_DEFAULT_FILE_SUBPATH, out);
        if (c.expected != nullptr) {
            ASSERT_EQ(r, 0) << codGetLastErrorMsg();
            EXPECT_STREQ(out, c.expected);
        } else {
            ASSERT_EQ(r, -1);
            if (c.message != nullptr) {
                expectError(c.code, c.message);
            } else {
                expectError(c.code, ("file " + longName + " is invalid because filename is too long").c_str());
            }
        }
    }
}

TEST_F(PathTest, RefusesNamesThatDoNotFit)
{
    FileName out;
    CodText name = textOf("/abs/name/that/is/long");
    // An absolute name is never cut to the capacity.
    EXPECT_EQ(getFileRealNameWithCapacity(&name, "/h", "/dbfiles/", out, 10), -1);
    // The name has 22 characters against a capacity of 10, and the message still quotes it in
    // full.
    expectError(302, "file /abs/name/that/is/long is invalid because filename is too long");

    name = textOf("rel.dbf");
    // The home has 9 characters and the name 7, so these two alone make 16 and leave no room for
    // the terminator in a capacity of 16. The refusal therefore speaks of the home, not of the
    // default path.
    EXPECT_EQ(getFileRealNameWithCapacity(&name, "/home/dir", "/dbfiles/", out, 16), -1);
    expectError(302, "file rel.dbf is invalid because filename with home is too long");
    // 20 is enough for home and name, but "/dbfiles/" adds 9 more, giving 25 characters. With the
    // terminator that is 26, the smallest capacity that works, as the next call shows.
    EXPECT_EQ(getFileRealNameWithCapacity(&name, "/home/dir", "/dbfiles/", out, 20), -1);
    expectError(302, "file rel.dbf is invalid because filename with default path is too long");
    EXPECT_EQ(getFileRealNameWithCapacity(&name, "/home/dir", "/dbfiles/", out, 26), 0);
    EXPECT_STREQ(out, "/home/dir/dbfiles/rel.dbf");

    // The C-string form resolves under "/dbfiles/".
    ASSERT_EQ(getFileRealName2("data.csv", "/opt/h", out), 0);
    EXPECT_STREQ(out, "/opt/h/dbfiles/data.csv");
}

// The strip flag selects the function under test: standardizeFilePathStrip also drops trailing
// slashes, except that a path of nothing but slashes keeps one.
struct NormCase {
    const char* path;
    bool strip;
    const char* expected;  // null: fails
    CodError code;
    const char* message;
};

TEST_F(PathTest, NormalisesPaths)
{
    // A "." is removed only between slashes, so a leading "./" and a final "/." survive. A ".."
    // closed by slashes on both sides gives 310 and quotes the path as passed in, double slashes
    // included; at the end of the path or inside a longer name, as in "...b", it gives 340.
    const NormCase cases[] = {
        {"/a//b/./c", false, "/a/b/c", 0, nullptr},
        {"/a/b/", false, "/a/b/", 0, nullptr},
        {"/a/b/", true, "/a/b", 0, nullptr},
        {"/a/b///", true, "/a/b", 0, nullptr},
        {"/", false, "/", 0, nullptr},
        {"/", true, "/", 0, nullptr},
        {"///", true, "/", 0, nullptr},
        {"", true, "", 0, nullptr},
        {"/././a/.", false, "/a/.", 0, nullptr},
        {"./a", false, "./a", 0, nullptr},
        {"/a/...b", false, nullptr, 340, "the datafile name must not contain the string .."},
        {"/a/../b", false, nullptr, 310, "invalid file path /a/../b"},
        {"/a//../b", false, nullptr, 310, "invalid file path /a//../b"},
        {"/a/..", false, nullptr, 340, "the datafile name must not contain the string .."},
        {"/a/../", true, nullptr, 310, "invalid file path /a/../"},
    };
    for (const NormCase& c : cases) {
        SCOPED_TRACE(c.path);
        FileName buf;
        // Both functions rewrite the path in place, so the literal is copied into a writable
        // buffer first. A new row must fit in a FileName with its terminator.
        strcpy(buf, c.path);
        CodResult r = c.strip ? standardizeFilePathStrip(buf, sizeof(buf)) : standardizeFilePath(buf, sizeof(buf));
        if (c.expected != nullptr) {
            ASSERT_EQ(r, 0) << codGetLastErrorMsg();
            EXPECT_STREQ(buf, c.expected);
        } else {
            ASSERT_EQ(r, -1);
            expectError(c.code, c.message);
        }
    }
    // The array is larger than the limit on purpose. Although 300 is passed as the size, the error
    // names 255, so the caller's size does not raise the limit: 255 characters are refused and 254
    // accepted.
    char longPath[300];
    memset(longPath, 'a', 255);
    longPath[255] = '\0';
    EXPECT_EQ(standardizeFilePath(longPath, sizeof(longPath)), -1);
    expectError(213, "source string's length(255) must less than the buffer size(255)");
    longPath[254] = '\0';
    EXPECT_EQ(standardizeFilePath(longPath, sizeof(longPath)), 0);
}

// The config text is what the user wrote and resolved is its full path. getFileShareName receives
// the latter in the buffer that it overwrites with the shared name.
struct ShareCase {
    const char* config;
    const char* resolved;
    const char* expected;  // null: fails with 302 and reason
    const char* reason;
};

TEST_F(PathTest, NamesFilesOnSharedStorage)
{
    // A bare name such as "a.dbf" moves to "+DG0/dbfiles/" and loses its local directory. The two
    // rows that are too long end in components of 34 and 32 characters; in the last one resolved
    // is just "x", so it is the config text whose length counts.
    const ShareCase cases[] = {
        {"+DG1/dbfiles//t.dbf", "+DG1/dbfiles//t.dbf", "+DG1/dbfiles/t.dbf", nullptr},
        {"a.dbf", "/opt/h/dbfiles/a.dbf", "+DG0/dbfiles/a.dbf", nullptr},
        {"+", "+", nullptr, "filename is unclear"},
        {"+DG1/dir/", "+DG1/dir/", nullptr, "filename is unclear"},
        {"+DG1/0123456789012345678901234567890123", "+DG1/0123456789012345678901234567890123", nullptr,
         "filename is too long"},
        {"/x/a.dbf", "/x/a.dbf", nullptr, "database is in cluster mode"},
        {"?/a.dbf", "/opt/h/a.dbf", nullptr, "database is in cluster mode"},
        {".x", "/opt/h/dbfiles/.x", nullptr, "database is in cluster mode"},
        {"", "", nullptr, "filename is unclear"},
        {"a0123456789012345678901234567890", "x", nullptr, "filename is too long"},
    };
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.config);
        FileName name;
        strcpy(name, c.resolved);
        CodResult r = getFileShareName(c.config, name);
        if (c.expected != nullptr) {
            ASSERT_EQ(r, 0) << codGetLastErrorMsg();
            EXPECT_STREQ(name, c.expected);
        } else {
            ASSERT_EQ(r, -1);
            // The message quotes the configured name, not the resolved one: the "?/a.dbf" row
            // reports that text and not /opt/h/a.dbf.
            expectError(302, (std::string("file ") + c.config + " is invalid because " + c.reason).c_str());
        }
    }
}

TEST_F(PathTest, TurnsNamesUnderHomeIntoTheMarkerForm)
{
    FileName out;
    // The home differs from this path in the case of one letter and still matches, unlike in
    // isParentPath, which treats "/A/b/c" as outside "/a/b". The result has 15 characters, which
    // with the terminator make the 16 passed.
    CodText name = textOf("/opt/H/dbfiles/a.dbf");
    ASSERT_EQ(getFileRelativeName(&name, "/opt/h", 16, out), 0);
    EXPECT_STREQ(out, "?/dbfiles/a.dbf");
    // A common prefix is not enough, because the home has to end at a slash in the path: "/opt/hx"
    // merely starts with the same letters, and "/opt/h" is the home itself with nothing below it.
    for (const char* outside : {"/opt/hx/a.dbf", "/opt/h", "/other/a.dbf"}) {
        name = textOf(outside);
        EXPECT_EQ(getFileRelativeName(&name, "/opt/h", 16, out), -1);
        expectError(302, (std::string("file ") + outside +
                          " is invalid because file path must be in the ZORDB_DATA when migration mode is on")
                             .c_str());
    }
}

TEST_F(PathTest, JoinsWithExactlyOneSlash)
{
    // An empty name still gets the slash, leaving "/a/", and an empty directory yields a path from
    // the root.
    const struct {
        const char* dir;
        const char* name;
        const char* expected;
    } cases[] = {
        {"/a/", "/b", "/a/b"}, {"/a", "b", "/a/b"}, {"/a", "", "/a/"}, {"/a/", "b/c", "/a/b/c"}, {"", "b", "/b"},
    };
    for (const auto& c : cases) {
        char out[16];
        ASSERT_EQ(concatFilePath(c.dir, c.name, out, sizeof(out)), 0);
        EXPECT_STREQ(out, c.expected);
    }
    // "/ab/c" needs 5 characters and a terminator, one byte more than there is. "/ab/" with its
    // terminator fills the 5 bytes exactly.
    char small[5];
    EXPECT_EQ(concatFilePath("/ab", "c", small, sizeof(small)), -1);
    expectError(215, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(concatFilePath("/ab", "", small, sizeof(small)), 0);
    EXPECT_STREQ(small, "/ab/");
}

TEST_F(PathTest, CutsPathsIntoPieces)
{
    FileName out;
    getFileLeafName("/a/b/c.txt", out);
    EXPECT_STREQ(out, "c.txt");
    getFileLeafName("/a/b/", out);
    EXPECT_STREQ(out, "");
    // The first character is never a separator.
    getFileLeafName("/a", out);
    EXPECT_STREQ(out, "/a");

    const char* p = "/a/b/c.txt";
    ASSERT_EQ(getFileLocateDir(p, (CodUint32)strlen(p), out, sizeof(out)), 0);
    EXPECT_STREQ(out, "/a/b");
    ASSERT_EQ(getFileLocateDir("/a/b/", 5, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "/a/b");
    // A name without a slash succeeds but leaves the output untouched, so a caller that wants an
    // empty directory in that case has to clear the buffer beforehand.
    strcpy(out, "kept");
    ASSERT_EQ(getFileLocateDir("name", 4, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "kept");
    // The directory "/a/b" takes 5 bytes with its terminator, one more than this buffer has.
    char tiny[4];
    ASSERT_EQ(getFileLocateDir(p, (CodUint32)strlen(p), tiny, sizeof(tiny)), -1);
    EXPECT_EQ(codGetErrorCode(), 106u);
    EXPECT_NE(strstr(codGetLastErrorMsg(), "failed to memory copy of get locate dir, src = "), nullptr);
    // The error was inspected by hand instead of through expectError, so it is cleared here before
    // the remaining calls.
    codCleanError();

    // The length runs up to and including the last slash, so "/a/b/" counts 5. A slash in first
    // position does not count, which is why "/a" gives 0.
    EXPECT_EQ(getFilePathLen(p, (CodUint32)strlen(p)), 5u);
    EXPECT_EQ(getFilePathLen("/a/b/", 5), 5u);
    EXPECT_EQ(getFilePathLen("/a", 2), 0u);
    EXPECT_EQ(getFilePathLen("ab", 2), 0u);

    // The level counts slashes from the end: level 1 stops after the slash at index 4, giving 5,
    // and level 2 after the one at index 2, giving 3. Level 3 would need the leading slash, and it
    // answers 65535 just as level 0 does.
    EXPECT_EQ(getFileRootLen(p, (CodUint32)strlen(p), 1), 5);
    EXPECT_EQ(getFileRootLen(p, (CodUint32)strlen(p), 2), 3);
    EXPECT_EQ(getFileRootLen(p, (CodUint32)strlen(p), 3), 65535);
    EXPECT_EQ(getFileRootLen(p, (CodUint32)strlen(p), 0), 65535);

    // The array needs room for as many entries as levels requested. Entries run from the nearest
    // directory outwards, and asking for more levels than exist yields an empty string, not an
    // error.
    FileName dirs[4];
    const char* deep = "/a/b/c/d.txt";
    ASSERT_EQ(fileGetUpperDirs(deep, (CodUint32)strlen(deep), 2, dirs), 0);
    EXPECT_STREQ(dirs[0], "/a/b/c");
    EXPECT_STREQ(dirs[1], "/a/b");
    ASSERT_EQ(fileGetUpperDirs(deep, (CodUint32)strlen(deep), 4, dirs), 0);
    EXPECT_STREQ(dirs[2], "/a");
    EXPECT_STREQ(dirs[3], "");

    // The parent may be written with or without a trailing slash, but the match has to end at a
    // component boundary, so "/a/b" is no parent of "/a/bc", nor of itself.
    const struct {
        const char* file;
        const char* path;
        bool expected;
    } parents[] = {
        {"/a/b/c", "/a/b", true}, {"/a/b/c", "/a/b/", true}, {"/a/bc", "/a/b", false},
        {"/a/b", "/a/b", false},  {"/A/b/c", "/a/b", false}, {"/a/b/c", "/a/x", false},
    };
    for (const auto& c : parents) {
        EXPECT_EQ(isParentPath(c.file, c.path), c.expected) << c.file << " " << c.path;
    }
}

}  // namespace
