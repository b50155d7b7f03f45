// COLUMN formats, CLEAR, SPOOL, DESCRIBE's statement and type texts, and the masking of -c texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "variant/var_defs.h"
#include "zsql_cmd_fixture.h"

namespace {

using Column = ZsqlCmdTest;
using Spool = ZsqlCmdTest;
using Describe = ZsqlCmdTest;

TEST_F(Column, FormatsAreKeptListedAndCleared)
{
    // The cases run as one session and depend on their order, as each sees the columns left by
    // those before it. The listing puts the newest column first. Names match without regard to
    // case, even quoted ones: "job" removes Job, and the a7 given to Ename changes the entry in
    // place, which keeps its position and its first spelling.
    struct Case {
        std::string line;
        std::string printed;
    } cases[] = {
        {"column", "ZORSQL-00024 * COLUMN not defined\n"},
        {"column x clear", ""},
        {"column ename", "ZORSQL-00025 COLUMN 'ename' not defined\n"},
        {"column ename format 999", "ZORSQL-00027 illegal FORMAT string '999'\n"},
        {"column ename format a0", "ZORSQL-00027 illegal FORMAT string 'a0'\n"},
        {"column ename format a32001", "ZORSQL-00027 illegal FORMAT string 'a32001'\n"},
        {"column ename format", "ZORSQL-00027 illegal FORMAT string ''\n"},
        {"column ename size a5", "ZORSQL-00026 unknown COLUMN option\n"},
        {"column ename format a5 wrapped", "ZORSQL-00026 unknown COLUMN option\n"},
        {"column ename format A5", ""},
        {"col \"Job\" for 'a10' tru;", ""},
        {"column s.t.dept format a32000 truncated", ""},
        {"column " + std::string(65, 'n') + " format a5", "ZORSQL-00026 unknown COLUMN option\n"},
        {"column ENAME", "COLUMN  ename ON\nFORMAT  A5\n"},
        {"column", "COLUMN  s.t.dept ON\nFORMAT  a32000\n\nCOLUMN  Job ON\nFORMAT  a10\n\nCOLUMN  ename ON\nFORMAT  A5\n"},
        {"column Ename format a7", ""},
        {"column job clear", ""},
        {"column", "COLUMN  s.t.dept ON\nFORMAT  a32000\n\nCOLUMN  ename ON\nFORMAT  a7\n"},
        {"clear columns", "columns cleared\n"},
        {"column", "ZORSQL-00024 * COLUMN not defined\n"},
        {"clear col nonsense", "columns cleared\nZORSQL-00028 unknown CLEAR option\n"},
        {"clear", ""},
    };
    for (const auto& c : cases) {
        // CLEAR works through its words from left to right: in "clear col nonsense" the columns
        // are already gone when the unknown word is reported.
        feed(c.line);
        EXPECT_EQ(printed(), c.printed) << c.line;
    }
}

TEST_F(Column, TheResultPrinterFindsTheFormatByName)
{
    feed("column ename format a5");
    ASSERT_NE(gExecEnv.colPrintList, nullptr);
    // The count has to be exactly 1, so entry 0 below can only be the column just defined.
    ASSERT_EQ(gExecEnv.colPrintList->count, 1u);
    const ZsqlColumn* c = static_cast<const ZsqlColumn*>(listGet(gExecEnv.colPrintList, 0));
    EXPECT_STREQ(c->columnName, "ename");
    EXPECT_EQ(c->format.displaySize, 5);
    EXPECT_FALSE(c->format.isNumeric);
}

TEST_F(Column, FormatWidthsAndNames)
{
    // The column list lives on from case to case. A refused format must leave the previous one in
    // force, which is why the rows after "A7" still expect A7 and width 7.
    struct Case {
        std::string line;
        std::string printed;
        std::string name;  // the entry that must then exist, with its format and width
        std::string format;
        CodInt16 width;
    } cases[] = {
        {"column c format A1", "", "c", "A1", 1},
        {"column c format a05", "", "c", "a05", 5},
        {"column c format a0000000000032000", "", "c", "a0000000000032000", 32000},
        {"column c format \"A7\" tru", "", "c", "A7", 7},
        {"column c format a", "ZORSQL-00027 illegal FORMAT string 'a'\n", "c", "A7", 7},
        {"column c format b5", "ZORSQL-00027 illegal FORMAT string 'b5'\n", "c", "A7", 7},
        {"column c format a5x", "ZORSQL-00027 illegal FORMAT string 'a5x'\n", "c", "A7", 7},
        {"column c format a-5", "ZORSQL-00027 illegal FORMAT string 'a-5'\n", "c", "A7", 7},
        {"column c format a4294967301", "ZORSQL-00027 illegal FORMAT string 'a4294967301'\n", "c",
         "A7", 7},
        {"column 'Sal' format a3", "", "Sal", "a3", 3},
        {"column " + std::string(64, 'n') + " format a2", "", std::string(64, 'n'), "a2", 2},
        {"column " + std::string(31, 's') + "." + std::string(32, 't') + " format a4", "",
         std::string(31, 's') + "." + std::string(32, 't'), "a4", 4},
        {"column " + std::string(32, 's') + "." + std::string(32, 't') + " format a4",
         "ZORSQL-00026 unknown COLUMN option\n", "", "", 0},
    };
    // Three limits are probed. Leading zeros do not count, so a0000000000032000 means 32000. The
    // number 4294967301 is 2^32 + 5 and would turn into a valid 5 if it wrapped in 32 bits. A name
    // may have 64 characters with its dot: 31 + 1 + 32 passes, 32 + 1 + 32 is refused.
    for (const Case& c : cases) {
        feed(c.line);
        EXPECT_EQ(printed(), c.printed) << c.line;
        // The last case defines nothing that could be looked up; only its message counts.
        if (c.name.empty()) {
            continue;
        }
        ASSERT_NE(gExecEnv.colPrintList, nullptr) << c.line;
        const ZsqlColumn* found = nullptr;
        for (CodUint32 i = 0; i < gExecEnv.colPrintList->count; i++) {
            const ZsqlColumn* col = static_cast<const ZsqlColumn*>(listGet(gExecEnv.colPrintList, i));
            // Compared with case, unlike the COLUMN command's own lookup, so this also checks that
            // 'Sal' is stored as typed.
            if (c.name == col->columnName) {
                found = col;
            }
        }
        ASSERT_NE(found, nullptr) << c.line;
        // The format text is kept as typed, "a05" with its zero, while displaySize holds the
        // number read from it.
        EXPECT_STREQ(found->format.formatStr, c.format.c_str()) << c.line;
        EXPECT_EQ(found->format.displaySize, c.width) << c.line;
    }
}

// CLEAR SCREEN runs the system's "cls" command found on the search path, and says so when there
// is none to start.
TEST_F(Column, ClearScreenRunsTheClsCommand)
{
    const char* saved = getenv("PATH");
    // A copy, since the setenv calls below may invalidate the pointer that getenv returned.
    std::string oldPath = saved != nullptr ? saved : "";
    write("cls", "#!/bin/sh\necho cleared >> \"" + path("ran") + "\"\n");
    ASSERT_EQ(chmod(path("cls").c_str(), 0755), 0);
    setenv("PATH", dir_.c_str(), 1);
    feed("clear scr");
    std::string withCls = printed();
    // Both words take effect: the screen command runs a second time and the columns are cleared,
    // which is the part that prints.
    feed("clear screen columns");
    std::string twoWords = printed();
    // Points the search path at a folder that does not exist, so there is no cls to find.
    setenv("PATH", (dir_ + "/none").c_str(), 1);
    feed("clear screen");
    std::string withoutCls = printed();
    // PATH belongs to the whole process, so it is put back before the collected outputs are
    // checked.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(withCls, "");
    EXPECT_EQ(twoWords, "columns cleared\n");
    // Two lines for the first two commands; the third could not start anything.
    EXPECT_EQ(read(path("ran")), "cleared\ncleared\n");
    EXPECT_EQ(withoutCls, "cls failed\n");
}

TEST_F(Spool, ModesNamesAndErrors)
{
    // Relative spool names are resolved against the current folder, so the test moves into its
    // own.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    feed("spool");
    EXPECT_EQ(printed(), "not spooling currently\n");
    feed("spool off");
    EXPECT_EQ(printed(), "not spooling currently\n");
    feed("spool out");
    EXPECT_EQ(printed(), "ZORSQL-00018 Unsupported SPOOL command OUT\n");
    feed("spool \"\"");
    EXPECT_EQ(printed(), "ZORSQL-00002 can't create the spool file\n");
    feed("spool a b");
    EXPECT_EQ(printed(), "ZORSQL-00018 Illegal SPOOL command\n");
    // The name has no extension, so ".lst" would make it 256 characters. The message shows it as
    // typed.
    feed("spool " + std::string(252, 'n'));
    EXPECT_EQ(printed(), "ZORSQL-00002 invalid filename \"" + std::string(252, 'n') + "\"\n");

    // Without an extension the name gets ".lst"; success prints nothing.
    feed("spool result");
    EXPECT_EQ(printed(), "");
    feed("spool");
    EXPECT_EQ(printed(), "currently spooling to result.lst\n");
    feed("define s = 1");
    feed("define s");
    EXPECT_EQ(printed(), "DEFINE s\t       = \"1\" (CHAR)\n");
    // A refused SPOOL OFF leaves spooling on, which is why its own error message is found in the
    // file below.
    feed("spool off extra");
    EXPECT_EQ(printed(), "ZORSQL-00018 Illegal SPOOL command\n");
    feed("spool off;");
    // The file holds what was printed between opening and closing, errors included, but not the
    // command lines fed in.
    EXPECT_EQ(read(path("result.lst")), "currently spooling to result.lst\nDEFINE s\t       = \"1\" (CHAR)\n"
                                        "ZORSQL-00018 Illegal SPOOL command\n");

    write("result.txt", "before\n");
    feed("spool result.txt append");
    feed("define s");
    feed("spool off");
    // Takes away the output of DEFINE, so that the next check of printed() sees only what follows.
    printed();
    EXPECT_EQ(read(path("result.txt")), "before\nDEFINE s\t       = \"1\" (CHAR)\n");

    // REPLACE empties the file on opening, even though nothing is written before it is closed.
    feed("spool result.txt rep");
    feed("spool off");
    EXPECT_EQ(read(path("result.txt")), "");

    feed("spool result.txt create");
    EXPECT_EQ(printed(), "ZORSQL-00002 File \"result.txt\" already exists\n");
    EXPECT_EQ(gCmdEnv.print.spool, nullptr);
    feed("spool fresh.out cre");
    EXPECT_NE(gCmdEnv.print.spool, nullptr);

    // a new SPOOL closes the previous file; a name ending in '/' gets the extension behind it
    std::filesystem::create_directories(path("d"));
    feed("spool d/");
    EXPECT_STREQ(gCmdEnv.print.spoolFile, "d/.lst");
    // A leading dot already counts as an extension, so no ".lst" is added.
    feed("spool .hidden");
    EXPECT_STREQ(gCmdEnv.print.spoolFile, ".hidden");
    // The failed open still ends the previous spool: .hidden was open before, and no file is
    // afterwards.
    feed("spool nodir/x.lst");
    EXPECT_EQ(printed(), "ZORSQL-00002 can't open the spool file \"nodir/x.lst\"\n");
    EXPECT_EQ(gCmdEnv.print.spool, nullptr);
    // The current folder is shared by the whole process; later tests should not start inside this
    // one's folder.
    ASSERT_EQ(chdir("/"), 0);
}

// A spool file that refuses a write (here a device that is always full) is not left as a copy cut
// short without a word: spooling ends with an error and the session's exit status is a failure.
TEST_F(Spool, AFailedWriteEndsSpoolingWithAnError)
{
    // Linux's /dev/full can be opened for writing, but fails writes with ENOSPC, the "No space
    // left on device" expected below.
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    gCmdEnv.print.spool = full;
    // Set by hand along with the stream, because the error message quotes this name.
    strcpy(gCmdEnv.print.spoolFile, "full.lst");
    feed("define s = 1");
    feed("define s");
    // One short line would normally wait in stdio's buffer. The error directly behind it shows
    // that output is pushed to the file as it is printed, so the failure comes to light at once
    // and not at closing.
    EXPECT_EQ(printed(), "DEFINE s\t       = \"1\" (CHAR)\n"
                         "ZORSQL-00002 can't write the spool file \"full.lst\", No space left on device\n");
    EXPECT_EQ(gCmdEnv.print.spool, nullptr);
    EXPECT_EQ(gCmdEnv.exitCode, 1);
    feed("spool");
    EXPECT_EQ(printed(), "not spooling currently\n");
    // the error went out once: later output reaches the screen alone
    feed("define s");
    EXPECT_EQ(printed(), "DEFINE s\t       = \"1\" (CHAR)\n");
}

TEST_F(Spool, FileNamesAndModeWords)
{
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    std::filesystem::create_directories(path("a.b"));
    std::filesystem::create_directories(path("d"));
    write("old.lst", "kept\n");
    // The longest base name accepted: 251 plus the four characters of ".lst" or ".txt" make 255.
    // One more n is refused with either.
    const std::string n251(251, 'n');
    // Mode words may be cut down to three letters: "cre" and "app" pass, "cr" is too short and
    // "creates" too long. A dot counts as an extension only in the last part of the path, so a.b/c
    // becomes a.b/c.lst, while "a.b/c." stays as it is. CREATE also finds devices to exist, hence
    // the refusal of /dev/stderr.
    struct Case {
        std::string line;
        std::string printed;
        std::string spooling;  // the open spool file afterwards; empty: none
    } cases[] = {
        {"spool " + n251, "", n251 + ".lst"},
        {"spool " + n251 + ".txt", "", n251 + ".txt"},
        {"spool " + n251 + "n.txt", "ZORSQL-00002 invalid filename \"" + n251 + "n.txt\"\n", ""},
        {"spool " + n251 + "n", "ZORSQL-00002 invalid filename \"" + n251 + "n\"\n", ""},
        {"spool a.b/c", "", "a.b/c.lst"},
        {"spool a.b/c.", "", "a.b/c."},
        {"spool \"two words\" app", "", "two words.lst"},
        {"spool /dev/stderr cre", "ZORSQL-00002 File \"/dev/stderr\" already exists\n", ""},
        {"spool /dev/stderr/ cre", "ZORSQL-00002 can't create the spool file \"/dev/stderr/.lst\"\n", ""},
        {"spool nodir/x.lst cre", "ZORSQL-00002 can't create the spool file \"nodir/x.lst\"\n", ""},
        {"spool nodir/x.lst app", "ZORSQL-00002 can't open the spool file \"nodir/x.lst\"\n", ""},
        {"spool nodir/x.lst", "ZORSQL-00002 can't open the spool file \"nodir/x.lst\"\n", ""},
        {"spool old CREATE", "ZORSQL-00002 File \"old.lst\" already exists\n", ""},
        {"spool m1 CREAT", "", "m1.lst"},
        {"spool m2 crea", "", "m2.lst"},
        {"spool m1 Repla", "", "m1.lst"},
        {"spool m1 replac", "", "m1.lst"},
        {"spool m1 REPL", "", "m1.lst"},
        {"spool m1 appen", "", "m1.lst"},
        {"spool m1 APPE", "", "m1.lst"},
        {"spool m3 cr", "ZORSQL-00018 Illegal SPOOL command\n", ""},
        {"spool m3 creates", "ZORSQL-00018 Illegal SPOOL command\n", ""},
        {"spool m3 append now", "ZORSQL-00018 Illegal SPOOL command\n", ""},
        {"spool out now", "ZORSQL-00018 Unsupported SPOOL command OUT\n", ""},
        // a NUL inside a quoted name would leave the file system a shorter name
        {std::string("spool \"c\0d.txt\"", 15), "ZORSQL-00002 invalid filename \"c\"\n", ""},
    };
    for (const Case& c : cases) {
        // Each case starts with spooling off. If the case before left nothing open, this prints
        // "not spooling currently", which the next line throws away.
        feed("spool off");
        printed();
        feed(c.line);
        EXPECT_EQ(printed(), c.printed) << c.line;
        EXPECT_EQ(gCmdEnv.print.spool != nullptr, !c.spooling.empty()) << c.line;
        // The kept name must be empty whenever no file is open, so a refused command may not leave
        // its name behind.
        EXPECT_EQ(std::string(gCmdEnv.print.spoolFile), c.spooling) << c.line;
    }
    feed("spool off");
    // The refused CREATE must not have emptied the existing file.
    EXPECT_EQ(read(path("old.lst")), "kept\n");
    EXPECT_TRUE(std::filesystem::exists(path(n251 + ".lst")));
    EXPECT_TRUE(std::filesystem::exists(path("a.b/c.lst")));
    EXPECT_FALSE(std::filesystem::exists(path("m3.lst")));
    // The name with the NUL must not have created the file "c", which is what the file system
    // would make of it.
    EXPECT_FALSE(std::filesystem::exists(path("c")));

    // a name ending in '/' writes the file named by that folder plus the extension
    feed("spool d/");
    feed("define s = 2");
    feed("define s");
    feed("spool off");
    EXPECT_EQ(read(path("d/.lst")), "DEFINE s\t       = \"2\" (CHAR)\n");

    // CREATE of an existing file closes the file spooled to so far and leaves spooling off
    printed();
    feed("spool first.lst");
    feed("define s");
    feed("spool old.lst create");
    // The first line went to both screen and first.lst, the error to the screen alone. The second
    // DEFINE below prints after spooling has ended, so first.lst keeps a single line.
    EXPECT_EQ(printed(), "DEFINE s\t       = \"2\" (CHAR)\nZORSQL-00002 File \"old.lst\" already exists\n");
    EXPECT_EQ(gCmdEnv.print.spool, nullptr);
    feed("define s");
    feed("spool");
    EXPECT_EQ(printed(), "DEFINE s\t       = \"2\" (CHAR)\nnot spooling currently\n");
    EXPECT_EQ(read(path("first.lst")), "DEFINE s\t       = \"2\" (CHAR)\n");
    EXPECT_EQ(read(path("old.lst")), "kept\n");
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(Spool, DevicesKeepTheirNames)
{
    // Names under /dev/ get no ".lst"; with it, this would name a different file.
    feed("spool /dev/null");
    EXPECT_STREQ(gCmdEnv.print.spoolFile, "/dev/null");
    feed("spool off");
}

// ---- DESCRIBE ----

std::string descSql(const std::string& args, CodUint32 room = 1024)
{
    // The lexer works on the caller's characters, so args must stay alive until the statement is
    // built.
    CodText text = {const_cast<CodChar*>(args.data()), static_cast<CodUint32>(args.size()), 0};
    Lexer lexer;
    lexInit(&lexer, &text, nullptr, UTF8, nullptr, COD_FALSE);
    CodChar sql[1024];
    if (zsqlBuildDescSql(&lexer, sql, room) != 0) {
        return "<failed>";
    }
    return sql;
}

TEST_F(Describe, TheStatementNamesTheObjectAndItsLink)
{
    // The condition 1 = 2 is never true, so the query yields the columns' descriptions without any
    // rows. Names go in as typed, quotes included, while blanks around the @ are dropped.
    struct Case {
        std::string args;
        std::string sql;
        std::string printed;
    } cases[] = {
        {"emp", "select * from emp where 1 = 2", ""},
        {"scott.emp", "select * from scott.emp where 1 = 2", ""},
        {"\"Mixed\".emp@remote", "select * from \"Mixed\".emp@remote where 1 = 2", ""},
        {"emp @ lnk.dom", "select * from emp@lnk.dom where 1 = 2", ""},
        {"a.b.c", "<failed>", "ZORSQL-00013 Usage: DESCRIBE [schema.]object\n"},
        {"emp extra", "<failed>", "ZORSQL-00013 Usage: DESCRIBE [schema.]object\n"},
        {"", "<failed>", "ZORSQL-00013 illegal identifier\n"},
        {"123", "<failed>", "ZORSQL-00013 illegal identifier\n"},
        {"emp@", "<failed>", "ZORSQL-00013 illegal identifier\n"},
        {std::string(65, 'e'), "<failed>", "ZORSQL-00013 illegal identifier\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(descSql(c.args), c.sql) << c.args;
        EXPECT_EQ(printed(), c.printed) << c.args;
    }
    // the statement's buffer bounds what fits: exactly, with its NUL
    std::string fits = "select * from abc where 1 = 2";
    // The statement has 29 characters: a room of 30 holds it with its NUL, a room of 29 does not.
    EXPECT_EQ(descSql("abc", static_cast<CodUint32>(fits.size() + 1)), fits);
    EXPECT_EQ(descSql("abc", static_cast<CodUint32>(fits.size())), "<failed>");
    EXPECT_EQ(printed(), "ZORSQL-00003 the length of sql text exceed limit\n");
}

TEST_F(Describe, WithoutAConnectionNothingIsAsked)
{
    // The name itself is valid, so the missing connection is the only thing to complain about.
    feed("desc emp");
    EXPECT_EQ(printed(), "ZORSQL-00005 connection is not established\n");
}

TEST(DescribeType, TextsByServerType)
{
    // Rows that differ in one value show what decides the text. NUMBER leaves out a scale of 0.
    // VARCHAR takes the character count 20 when isChar is set and the byte size 80 otherwise.
    // NVARCHAR shows its character count even with isChar at 0.
    struct Case {
        CodUint8 type;
        CodUint32 size;
        CodUint8 precision;
        CodInt8 scale;
        CodUint8 isChar;
        CodUint32 charSize;
        const char* text;
    } cases[] = {
        {DTYPE_NUMBER, 22, 10, 2, 0, 0, "NUMBER(10,2)"},
        {DTYPE_NUMBER, 22, 10, 0, 0, 0, "NUMBER(10)"},
        {DTYPE_NUMBER, 22, 255, 0, 0, 0, "NUMBER"},
        {DTYPE_NUMBER, 22, 38, -128, 0, 0, "NUMBER"},
        {DTYPE_VARCHAR, 80, 0, 0, 1, 20, "VARCHAR(20 CHAR)"},
        {DTYPE_VARCHAR, 80, 0, 0, 0, 20, "VARCHAR(80)"},
        {DTYPE_CHAR, 4, 0, 0, 0, 4, "CHAR(4)"},
        {DTYPE_NVARCHAR, 40, 0, 0, 0, 10, "NVARCHAR(10)"},
        {DTYPE_UTINYINT, 1, 3, 0, 0, 0, "TINYINT(3) UNSIGNED"},
        {DTYPE_UBIGINT, 8, 20, 0, 0, 0, "BIGINT(20) UNSIGNED"},
        {DTYPE_SHORTTIME, 8, 3, 0, 0, 0, "TIME(3)"},
        {DTYPE_YM_INTERVAL, 4, 2, 0, 0, 0, "INTERVAL YEAR(2) TO MONTH"},
        {DTYPE_DS_INTERVAL, 8, 2, 6, 0, 0, "INTERVAL DAY(2) TO SECOND(6)"},
        {DTYPE_RAW, 16, 0, 0, 0, 0, "RAW(16)"},
        {DTYPE_UDT_TABLE, 0, 0, 0, 0, 0, "<UDT>"},
        {DTYPE_CURSOR, 0, 0, 0, 0, 0, "<UNKNOWN>"},
        {22, 0, 0, 0, 0, 0, "<UNKNOWN>"},
        {41, 0, 0, 0, 0, 0, "<UNKNOWN>"},
    };
    for (const Case& c : cases) {
        // The descriptor takes the size before the type, the other way round from Case.
        QacColumnDesc d = {"C", c.size, c.type, c.precision, c.scale, 1};
        QacColumnDescPlus plus = {&d, c.isChar, c.charSize};
        CodChar buf[33];
        zsqlDescTypeText(&plus, buf, sizeof(buf));
        std::string expected = c.text;
        // For this type the name comes from the server's type table and only "(3)" is fixed here;
        // the text in the row is not compared.
        if (c.type == DTYPE_SHORTTIME) {
            expected = std::string(gTypeDeclSet.attrs[DTYPE_SHORTTIME].name) + "(3)";
        }
        EXPECT_EQ(std::string(buf), expected) << int(c.type);
    }
    QacColumnDesc date = {"D", 8, DTYPE_DATE, 0, 0, 1};
    QacColumnDescPlus plus = {&date, 0, 0};
    CodChar buf[33];
    zsqlDescTypeText(&plus, buf, sizeof(buf));
    EXPECT_STREQ(buf, gTypeDeclSet.attrs[DTYPE_DATE].name);
}

// ---- masking the -c text ----

TEST(MaskArgs, PasswordsLeaveTheProcessListing)
{
    // Masking writes blanks over characters and keeps each argument's length. After IDENTIFIED, BY
    // and the rest go, later arguments included; IDENTIFIED without BY hides nothing. For CONN
    // what follows the slash goes: "DEMO/demo@h" keeps "DEMO/" and six blanks. CONNECT counts only
    // as the first word, so "a/b ... connect by" stays readable.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> masked;
    } cases[] = {
        {{" backup database identified by pw", "more"}, {" backup database identified      ", "    "}},
        {{" backup", "database", "identified", "by", "secret"}, {" backup", "database", "identified", "  ", "      "}},
        {{"backup", "database", "identified", "by", "secret"}, {"backup", "database", "identified", "  ", "      "}},
        {{" restore database decryption", "key"}, {" restore database decryption", "   "}},
        {{"create user u IDENTIFIED  By secret;"}, {"create user u IDENTIFIED " + std::string(11, ' ')}},
        {{"select 1 from dual"}, {"select 1 from dual"}},
        {{"select identified from t"}, {"select identified from t"}},
        {{"conn", "DEMO/demo@h"}, {"conn", "DEMO/      "}},
        {{" CONNECT u/p", "as", "sysdba"}, {" CONNECT u/ ", "  ", "      "}},
        {{"conn", "DEMO@h"}, {"conn", "DEMO@h"}},
        // A USB-key PIN is as secret as the password.
        {{"conn", "DEMO@h:1?UKEY_NAME=k&ukey_pin=8642", "as", "sysdba"},
         {"conn", "DEMO@h:1?UKEY_NAME=k&ukey_pin=    ", "  ", "      "}},
        {{"conn", "DEMO@h:1?UKEY_NAME=k"}, {"conn", "DEMO@h:1?UKEY_NAME=k"}},
        {{"select a/b from t connect by prior a = b"}, {"select a/b from t connect by prior a = b"}},
    };
    for (const Case& c : cases) {
        // The masking works in place, so it gets a writable copy. argv points into these strings,
        // and the vector must not change size until the check.
        std::vector<std::string> store = c.args;
        std::vector<char*> argv;
        std::string joined;
        for (std::string& a : store) {
            argv.push_back(a.data());
            // The same arguments as one text, with a blank behind each, the last one included.
            joined += a + " ";
        }
        zsqlMaskArgs(argv.data(), static_cast<int>(argv.size()), joined.data(), static_cast<CodUint32>(joined.size()));
        EXPECT_EQ(store, c.masked) << joined;
    }
}

TEST_F(Column, LogonAndCommandTextsAreBoundedByTheLineBuffer)
{
    // Starts with an empty line over the shared buffer, so the lengths below count from 0.
    gCmdEnv.line = {gCmdEnv.lineBuf, 0, 0};
    EXPECT_EQ(zsqlConcatArg("scott/tiger@host"), 0);
    EXPECT_EQ(zsqlConcatArg("AS"), 0);
    // Each argument is followed by a blank: 16 + 1 + 2 + 1 = 20 characters.
    EXPECT_EQ(std::string(gCmdEnv.line.str, gCmdEnv.line.len), "scott/tiger@host AS ");
    // Fills the rest of the buffer exactly, so the blank that follows would be one character too
    // many.
    std::string big(ZSQL_LINE_SIZE - gCmdEnv.line.len, 'x');
    EXPECT_EQ(zsqlConcatArg(big.c_str()), -1);
    EXPECT_EQ(printed(), "ZORSQL-00021 input too long, must be less than 32768 characters\n");
    // A refused argument leaves the line as it was, with no part of it copied.
    EXPECT_EQ(gCmdEnv.line.len, 20u);
    // One character less makes room for the blank, and the line ends exactly at ZSQL_LINE_SIZE.
    big.pop_back();
    EXPECT_EQ(zsqlConcatArg(big.c_str()), 0);
    EXPECT_EQ(gCmdEnv.line.len, ZSQL_LINE_SIZE);
}

} // namespace
