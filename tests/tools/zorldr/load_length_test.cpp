// Values longer than their column, in bytes or in characters (multibyte UTF-8 text), are refused
// row by row in both insertion modes, also by a server that stores no rows: the line goes to the
// bad file with the server's error and the other lines of the batch load.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "loader_server_fixture.h"
#include "loader_support.h"

namespace {

using ldrtest::LoaderRun;
using ldrtest::sortedLines;

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

// A server that checks every row and stores none.
struct DiscardTag {};
ZorTestServer& discardServer()
{
    return optionTestServer<DiscardTag>({"--discard-rows"});
}

class LoadLength : public ldrtest::LoaderOnServer {
protected:
    void SetUp() override
    {
        LoaderOnServer::SetUp();
        for (ZorTestServer* server : {&sharedTestServer(), &discardServer()}) {
            sql({"CREATE TABLE IF NOT EXISTS ldr_len (id INTEGER, vb VARCHAR(5), vc VARCHAR(3 CHAR), cb CHAR(4), "
                 "cc CHAR(2 CHAR))",
                 "DELETE FROM ldr_len"},
                *server);
        }
    }
    void TearDown() override
    {
        sql({"DELETE FROM ldr_len"});
        LoaderOnServer::TearDown();
    }
};

TEST_F(LoadLength, OverLongValuesGoToTheBadFileInEitherMode)
{
    // \u00e9 and \u00e4 take two bytes in UTF-8, \u20ac three.
    const std::vector<std::string> good = {
        "1,abcde,xyz,abcd,ab",
        "2,ab\u20ac,\u00e9\u00e9\u00e9,ab,\u00e4\u00e4",   // 5 bytes; 3 characters in 6 bytes
        "3,,,,",
        "4,a,b,c,d",
    };
    const std::vector<std::string> bad = {
        "11,abcdef,x,x,x",                       // 6 bytes in 5
        "12,\u00e9\u00e9\u00e9,x,x,x",           // 3 characters, 6 bytes in 5
        "13,x,abcd,x,x",                         // 4 characters in 3
        "14,x,\u00e9\u00e9\u00e9\u00e9,x,x",     // 4 characters in 3
        "15,x,x,abcde,x",                        // 5 bytes in 4
        "16,x,x,\u20ac\u20ac,x",                 // 6 bytes in 4
        "17,x,x,x,\u00e4\u00e4\u00e4",           // 3 characters in 2
        "18,x,x,x,abc",                          // 3 characters in 2
    };
    std::string text;
    for (size_t i = 0; i < std::max(good.size(), bad.size()); i++) {
        text += i < good.size() ? good[i] + "\n" : "";
        text += i < bad.size() ? bad[i] + "\n" : "";
    }
    write("l.csv", text);
    struct Case {
        const char* mode;
        bool discarding;
    };
    for (const Case& c : {Case{"MODE=BASIC", false}, Case{"MODE=BATCH", false}, Case{"MODE=BASIC", true},
                          Case{"MODE=BATCH", true}}) {
        std::string what = std::string(c.mode) + (c.discarding ? " discarding" : "");
        LoaderRun r = load("LOAD DATA INFILE 'l.csv' BADFILE 'l.bad' INTO TABLE ldr_len (id, vb, vc, cb, cc)",
                           {c.mode, "CHARACTER_SET=UTF8"}, c.discarding ? discardServer() : sharedTestServer());
        EXPECT_EQ(r.status, 1) << what << ": " << r.output;
        std::vector<std::string> expected = bad;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sortedLines(read("l.bad")), expected) << what;
        std::string log = read("l.log");
        EXPECT_EQ(occurrences(log, "column value too big"), bad.size()) << what << log;
        EXPECT_NE(log.find("\n  " + std::to_string(good.size()) + " rows successfully loaded.\n"), std::string::npos)
            << what << log;
        if (c.discarding) {
            continue;
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM ldr_len"), CodInt32(good.size())) << what;
        EXPECT_EQ(count("SELECT COUNT(*) FROM ldr_len WHERE id > 10"), 0) << what;
        EXPECT_EQ(count("SELECT COUNT(*) FROM ldr_len WHERE id = 2 AND vc = '\u00e9\u00e9\u00e9' AND "
                        "cc LIKE '\u00e4\u00e4%'"),
                  1)
            << what;
        sql({"DELETE FROM ldr_len"});
    }
}

// A silent load has no load log and no bad file: the rows the server refuses (too long, BASIC) and
// those the client library refuses before sending (a text that does not convert to the server's
// character set, BATCH) are only counted, and never held against the bad-line limit, which ends
// the same load when it is not silent.
TEST_F(LoadLength, SilentLoadsOnlyCountRefusedRows)
{
    struct Case {
        const char* mode;
        const char* charset;
        std::string lines;
    };
    // 0xFF starts no GBK character.
    const Case cases[] = {
        {"MODE=BASIC", "CHARACTER_SET=UTF8", "1,abc,x,x,x\n11,abcdef,x,x,x\n2,ab,x,x,x\n12,x,abcd,x,x\n"},
        {"MODE=BATCH", "CHARACTER_SET=GBK", "1,abc,x,x,x\n21,a\xff\xff,x,x,x\n2,ab,x,x,x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        write("l.csv", c.lines);
        for (bool silent : {true, false}) {
            std::filesystem::remove(dir_ + "/l.bad");
            std::filesystem::remove(dir_ + "/l.log");
            LoaderRun r = load(std::string("LOAD DATA OPTIONS(") + (silent ? "SILENT=TRUE, " : "") +
                                   "ERRORS=0) INFILE 'l.csv' BADFILE 'l.bad' INTO TABLE ldr_len (id, vb, vc, cb, cc)",
                               {c.mode, c.charset});
            // the client library's refusals are given back to its allocator
            EXPECT_EQ(r.output.find("LeakSanitizer"), std::string::npos) << r.output;
            if (silent) {
                EXPECT_EQ(r.status, 1) << r.output;
                EXPECT_EQ(count("SELECT COUNT(*) FROM ldr_len"), 2);
                EXPECT_FALSE(std::filesystem::exists(dir_ + "/l.bad"));
                EXPECT_FALSE(std::filesystem::exists(dir_ + "/l.log"));
            } else {
                EXPECT_EQ(r.status, 255) << r.output;
                EXPECT_NE(r.output.find("bad rows number exceed limit"), std::string::npos) << r.output;
            }
            sql({"DELETE FROM ldr_len"});
        }
    }
}

}  // namespace
