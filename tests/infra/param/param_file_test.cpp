// The sectioned parameter file: lines and sections, load errors, in-place updates, saving and
// the recovery of an interrupted save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "param/oxi_param.h"

namespace {

// A view of the string's memory, not a copy: the string has to live as long as the CodText is
// used.
CodText T(const std::string& s)
{
    return {const_cast<CodChar*>(s.data()), static_cast<CodUint32>(s.size()), 0};
}

// A line without a section, name or value may hold a null pointer there; it is read as an empty
// string.
std::string S(const CodText& t)
{
    return std::string(t.str != nullptr ? t.str : "", t.len);
}

// Reads in binary mode so that line ends show unchanged. A file that cannot be opened gives "",
// the same as an empty one.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fixture around one CodIniFile, held by ctx_ and destroyed at teardown. update() changes the
// lines in memory and leaves the disk alone until codIniSaveFile is called. text() therefore shows
// the state in memory, while readAll(path_) shows what was last saved.
class ParamFileTest : public CleanErrorTest {
protected:
    void TearDown() override
    {
        // Null in tests that load no file through the fixture.
        if (ctx_.iniFile != nullptr) {
            codIniDestroy(ctx_.iniFile);
        }
        CleanErrorTest::TearDown();
    }
    // Hands the new file to ctx_ without destroying an earlier one, so a test that loads twice
    // must destroy the first itself. The result is null when the load failed.
    CodIniFile* load(const std::string& text)
    {
        path_ = dir_.write("p.ini", text);
        CodIniFile* ini = nullptr;
        EXPECT_EQ(codIniCreate(path_.c_str(), &ini), 0) << codGetLastErrorMsg();
        ctx_.iniFile = ini;
        return ini;
    }
    // The text as it would be saved.
    std::string text()
    {
        // One megabyte, far above the texts used here. It matters because codReadIniFile cuts what
        // does not fit and still succeeds.
        std::vector<char> buf(1 << 20);
        CodUint32 len = 0;
        EXPECT_EQ(codReadIniFile(&ctx_, buf.size(), &len, buf.data()), 0);
        return std::string(buf.data(), len);
    }
    // Its ASSERT leaves this helper alone; the calling test goes on after a failure.
    void update(const std::string& section, const std::string& name, const std::string& value)
    {
        CodText s = T(section);
        CodText n = T(name);
        CodText v = T(value);
        ASSERT_EQ(codIniUpdateFile(ctx_.iniFile, &s, &n, &v), 0) << codGetLastErrorMsg();
    }

    TempDir dir_;
    std::string path_;
    CodParamCtx ctx_ = {};
};

TEST_F(ParamFileTest, LinesAndSections)
{
    CodIniFile* ini = load("  top = 1\n# note\n\n[ Db ]\n; other note\n  port =  5236 \n[LOG]\nlevel=\n");
    ASSERT_NE(ini, nullptr);
    // Outer blanks are dropped from a line while those around "=" stay, as in "port =  5236". A
    // section's name is trimmed inside its brackets. Each line carries the section of the last
    // header above it, comments included, and lines before the first header have the empty
    // section.
    struct Row {
        CodIniLineType type;
        const char* text;
        const char* section;
        const char* name;
        const char* value;
    } rows[] = {
        {COD_INI_LINE_ITEM, "top = 1", "", "top", "1"},
        {COD_INI_LINE_COMMENT, "# note", "", "", ""},
        {COD_INI_LINE_EMPTY, "", "", "", ""},
        {COD_INI_LINE_SECTION, "[ Db ]", "Db", "", ""},
        {COD_INI_LINE_COMMENT, "; other note", "Db", "", ""},
        {COD_INI_LINE_ITEM, "port =  5236", "Db", "port", "5236"},
        {COD_INI_LINE_SECTION, "[LOG]", "LOG", "", ""},
        {COD_INI_LINE_ITEM, "level=", "LOG", "level", ""},
    };
    ASSERT_EQ(codDArrayCount(&ini->lines), std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++) {
        auto* line = reinterpret_cast<CodIniLine*>(codDArrayAt(&ini->lines, i));
        EXPECT_EQ(line->type, rows[i].type) << i;
        EXPECT_EQ(S(line->text), rows[i].text) << i;
        EXPECT_EQ(S(line->sectionName), rows[i].section) << i;
        EXPECT_EQ(S(line->name), rows[i].name) << i;
        EXPECT_EQ(S(line->value), rows[i].value) << i;
    }
    std::vector<std::string> sections;
    for (CodUint32 i = 0; i < codDArrayCount(&ini->sections); i++) {
        sections.push_back(S(*reinterpret_cast<CodText*>(codDArrayAt(&ini->sections, i))));
    }
    // The unnamed section comes first in the list, and the others follow in file order.
    EXPECT_EQ(sections, (std::vector<std::string>{"", "Db", "LOG"}));
    EXPECT_EQ(text(), "top = 1\n# note\n\n[ Db ]\n; other note\nport =  5236\n[LOG]\nlevel=\n");
}

// Saved on Windows with a byte-order mark and CRLF: the same lines as on Linux, the first header
// included.
TEST_F(ParamFileTest, ByteOrderMarkIsNoText)
{
    CodIniFile* ini = load("\xEF\xBB\xBF[Db]\r\nport = 5236\r\n");
    ASSERT_NE(ini, nullptr);
    ASSERT_EQ(codDArrayCount(&ini->lines), 2u);
    auto* header = reinterpret_cast<CodIniLine*>(codDArrayAt(&ini->lines, 0));
    // With the mark left in, the line would not begin with "[" and could not be taken for a
    // header.
    EXPECT_EQ(header->type, COD_INI_LINE_SECTION);
    EXPECT_EQ(S(header->sectionName), "Db");
    update("db", "port", "1688");
    // Unlike the simple ini files, this one drops the byte-order mark, and its lines end in a
    // plain line feed.
    EXPECT_EQ(text(), "[Db]\nport = 1688\n");
}

TEST_F(ParamFileTest, BadFilesAreRefused)
{
    // Section names must be unique without regard to case, so "[a]" repeats "[A]". A header needs
    // a closing bracket and a name that is not blank, and any other text that is no comment needs
    // an "=".
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[A]\nx = 1\n[a]\n", "error inifile text [a]"},
        {"[]\n", "error inifile text []"},
        {"[   ]\n", "error inifile text [   ]"},
        {"[abc\n", "error inifile text [abc"},
        {"[A]\njust words\n", "error inifile text just words"},
    };
    for (const Case& k : cases) {
        std::string path = dir_.write("bad.ini", k.text);
        CodIniFile* ini = nullptr;
        EXPECT_EQ(codIniCreate(path.c_str(), &ini), -1) << k.text;
        expectError(ERR_CMM_INIFILE_LINE, k.message);
        // A refused file leaves the caller's pointer null, so there is nothing to destroy.
        EXPECT_EQ(ini, nullptr);
    }
    CodIniFile* ini = nullptr;
    EXPECT_EQ(codIniCreate((dir_ / "missing.ini").c_str(), &ini), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_OPEN_FILE);
    codCleanError();
    std::string longName = "/" + std::string(255, 'n');
    // 256 characters do not fit a name buffer of 256 that also needs its NUL.
    EXPECT_EQ(codIniCreate(longName.c_str(), &ini), -1);
    expectError(ERR_CMM_COPY_DATA, "source string's length(256) must less than the buffer size(256)");
    EXPECT_EQ(ini, nullptr);
}

TEST_F(ParamFileTest, InPlaceUpdates)
{
    const std::string start = "[A]\nx = 1\ny = 2\n# end of A\n[B]\nz = 3\n";
    CodIniFile* ini = load(start);
    // Address of the buffer, compared below to show that setting an equal value does not rebuild
    // it.
    const CodChar* before = ini->readBuf;
    update("a", "X", "1");  // the same value changes nothing
    EXPECT_EQ(ini->readBuf, before);
    EXPECT_EQ(text(), start);

    update("A", "x", "a much longer value than before");
    update("A", "new", "v");            // after the section's last line, its comment included
    update("C", "w", "9");              // a new section at the end
    update("", "top", "t");             // the unnamed section has no lines: it starts the file
    update("B", "z", "");  // the line is trimmed again: the next value follows "=" directly
    EXPECT_EQ(text(), "top = t\n[A]\nx = a much longer value than before\ny = 2\n# end of A\nnew = v\n[B]\nz =\n"
                      "[C]\nw = 9\n");
    std::vector<std::string> sections;
    for (CodUint32 i = 0; i < codDArrayCount(&ini->sections); i++) {
        sections.push_back(S(*reinterpret_cast<CodText*>(codDArrayAt(&ini->sections, i))));
    }
    // A new section joins the list once, at the end, and adding an item to the unnamed section
    // creates no second "" entry.
    EXPECT_EQ(sections, (std::vector<std::string>{"", "A", "B", "C"}));

    // Growing far past the buffer keeps every line.
    std::string big(3 * ini->bufSize, 'q');
    update("B", "z", big);
    EXPECT_EQ(text(), "top = t\n[A]\nx = a much longer value than before\ny = 2\n# end of A\nnew = v\n[B]\nz =" +
                          big + "\n[C]\nw = 9\n");
}

// The unnamed section is the lines before the first header: an item added to it must still be
// there, and nowhere else, when the saved file is read again.
TEST_F(ParamFileTest, UnnamedSectionItemsStayBeforeTheFirstHeader)
{
    struct Case {
        const char* start;
        const char* saved;
    } cases[] = {
        {"[A]\nx = 1\n", "top = t\n[A]\nx = 1\n"},
        {"# head\n\n[A]\nx = 1\n", "# head\n\ntop = t\n[A]\nx = 1\n"},
        {"a = 1\n[A]\nx = 1\n", "a = 1\ntop = t\n[A]\nx = 1\n"},
        {"a = 1", "a = 1\ntop = t\n"},
        {"", "top = t\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.start);
        // The file of the previous case is released before load() overwrites the pointer, and the
        // pointer is cleared so that teardown cannot destroy it twice.
        if (ctx_.iniFile != nullptr) {
            codIniDestroy(ctx_.iniFile);
            ctx_.iniFile = nullptr;
        }
        load(k.start);
        update("", "top", "t");
        ASSERT_EQ(codIniSaveFile(&ctx_), 0) << codGetLastErrorMsg();
        EXPECT_EQ(readAll(path_), k.saved);
        CodIniFile* again = nullptr;
        // A fresh load from disk assigns sections purely by position, which tells where the saved
        // item really ended up.
        ASSERT_EQ(codIniCreate(path_.c_str(), &again), 0) << codGetLastErrorMsg();
        std::vector<std::string> found;
        for (CodUint32 i = 0; i < codDArrayCount(&again->lines); i++) {
            auto* line = reinterpret_cast<CodIniLine*>(codDArrayAt(&again->lines, i));
            if (line->type == COD_INI_LINE_ITEM && S(line->name) == "top") {
                // Section and value are joined, so the expected "[]t" stands for the unnamed
                // section; an item written below the header would show as "[A]t".
                found.push_back("[" + S(line->sectionName) + "]" + S(line->value));
            }
        }
        EXPECT_EQ(found, std::vector<std::string>{"[]t"});
        codIniDestroy(again);
    }
}

TEST_F(ParamFileTest, RefusedSettingsChangeNothing)
{
    const std::string start = "[A]\nx = 1\n";
    load(start);
    // Line breaks and NULs in a value, "=" in a name and "]" with a line break in a section would
    // all change the file's structure: "A]\n[B" would be written as two headers. Lengths are given
    // so that the NUL stays part of the string.
    struct Case {
        std::string section, name, value;
        CodError code;
    } cases[] = {
        {"A", "x", "2\n[B]", ERR_CMM_PARAMETER_INVALID_VALUE},
        {"A", "x", std::string("2\r", 2), ERR_CMM_PARAMETER_INVALID_VALUE},
        {"A", "x", std::string("2\0", 2), ERR_CMM_PARAMETER_INVALID_VALUE},
        {"A", "x=y", "2", ERR_CMM_PARAMETER_INVALID_VALUE},
        {"A]\n[B", "x", "2", ERR_CMM_PARAMETER_INVALID_SECTION},
    };
    for (const Case& k : cases) {
        CodText s = T(k.section);
        CodText n = T(k.name);
        CodText v = T(k.value);
        // Called directly, because update() asserts success.
        EXPECT_EQ(codIniUpdateFile(ctx_.iniFile, &s, &n, &v), -1);
        EXPECT_EQ(codGetErrorCode(), k.code);
        codCleanError();
    }
    // Checked once after all the refusals, so none of them may have left a trace in the lines.
    EXPECT_EQ(text(), start);
}

TEST_F(ParamFileTest, SaveReplacesTheFileWhole)
{
    load("[A]\n  x = 1  \n");
    update("A", "x", "2");
    ASSERT_EQ(codIniSaveFile(&ctx_), 0);
    EXPECT_EQ(readAll(path_), "[A]\nx = 2\n");
    struct stat st = {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // 0640: the owner reads and writes, the group reads, others have no access.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(std::ifstream(path_ + ".bak").good());

    // A backup left by an old save is replaced, not an obstacle.
    dir_.write("p.ini.bak", "stale");
    update("A", "x", "3");
    // Here a stale ".bak" does not block the save, in contrast to the simple ini files, where it
    // fails with EEXIST.
    ASSERT_EQ(codIniSaveFile(&ctx_), 0);
    EXPECT_EQ(readAll(path_), "[A]\nx = 3\n");
    EXPECT_FALSE(std::ifstream(path_ + ".bak").good());

    // Reading it back gives the same lines.
    CodIniFile* again = nullptr;
    ASSERT_EQ(codIniCreate(path_.c_str(), &again), 0);
    EXPECT_EQ(codDArrayCount(&again->lines), 2u);
    codIniDestroy(again);
}

TEST_F(ParamFileTest, InterruptedSaveIsCompleted)
{
    std::string path = dir_.write("p.ini.bak", "[A]\nx = 7\n");
    // Only the path is formed and p.ini does not exist yet, which is the state of a save stopped
    // before its ".bak" took the file's place.
    std::string file = dir_ / "p.ini";
    CodIniFile* ini = nullptr;
    // With the file absent and its ".bak" present, loading completes the save: the content appears
    // under the proper name and the ".bak" is gone. With neither of them, codIniCreate fails with
    // ERR_CMM_OPEN_FILE, as BadFilesAreRefused shows.
    ASSERT_EQ(codIniCreate(file.c_str(), &ini), 0);
    ctx_.iniFile = ini;
    EXPECT_EQ(text(), "[A]\nx = 7\n");
    EXPECT_EQ(readAll(file), "[A]\nx = 7\n");
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(ParamFileTest, EmptyFileAndShortReads)
{
    CodIniFile* ini = load("");
    // Even an empty file gets a buffer of 4096 bytes, so the first update has room to write into.
    EXPECT_EQ(ini->bufSize, 4096u);
    EXPECT_EQ(codDArrayCount(&ini->lines), 0u);
    update("S", "a", "1");
    EXPECT_EQ(text(), "[S]\na = 1\n");
    char buf[6];
    CodUint32 len = 0;
    // The full text has 10 bytes and the buffer holds 6: the call succeeds, sets len to 6 and
    // leaves no room for a NUL, so the caller must go by len.
    ASSERT_EQ(codReadIniFile(&ctx_, sizeof(buf), &len, buf), 0);
    EXPECT_EQ(std::string(buf, len), "[S]\na ");
}

}  // namespace
