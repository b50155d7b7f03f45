// Simple ini files: the line format, loading limits, updates in place and by appending, saving
// through a temporary, and the refused names and values.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "param/oxi_inifile.h"

namespace {

// Copies by length, because the texts of a line are slices of the read buffer and need not end in
// a NUL.
std::string str(const CodText& t)
{
    return std::string(t.str, t.len);
}

// Borrows the string's memory without copying, so the string must outlive the CodText. The
// const_cast only satisfies the field's type.
CodText text(const std::string& s)
{
    return {const_cast<char*>(s.data()), static_cast<CodUint32>(s.size()), 0};
}

// Fixture around one IniFile record and one file in a temporary folder. load() writes the file and
// reads it into ini_; set() changes the record and saves the file in the same call, so tests can
// compare readAll(path_) right after it. A test that loads again after a successful load calls
// iniDestroy first.
class IniFileTest : public CleanErrorTest {
protected:
    void TearDown() override
    {
        // Also runs after a refused iniCreate or an earlier iniDestroy, so iniDestroy has to
        // accept a record whose pointers are already null.
        iniDestroy(&ini_);
        CleanErrorTest::TearDown();
    }
    // Loads content as a file; the result of iniCreate.
    CodResult load(const std::string& content, CodUint32 bufSize = INI_FILE_BUF_SIZE)
    {
        path_ = dir_.write("settings.ini", content);
        return iniCreate(path_.c_str(), bufSize, &ini_);
    }
    IniLine* line(CodUint32 i) { return static_cast<IniLine*>(listGet(ini_.lines, i)); }
    CodResult set(const std::string& name, const std::string& value)
    {
        CodText n = text(name);
        CodText v = text(value);
        return iniSetValue(&ini_, &n, &v);
    }
    // State required after iniDestroy and after a failed load: no list and no buffers left to
    // free.
    void expectEmptyRecord() const
    {
        EXPECT_EQ(ini_.lines, nullptr);
        EXPECT_EQ(ini_.readBuf, nullptr);
        EXPECT_EQ(ini_.writeBuf, nullptr);
    }

    TempDir dir_;
    std::string path_;
    IniFile ini_ = {};
};

TEST_F(IniFileTest, LineFormat)
{
    struct Expected {
        IniLineType type;
        const char* name;
        const char* value;
    };
    // A line is split at its first "=" and both sides are trimmed while inner blanks stay: "\t
    // Name Here \t=  some value \t" gives "Name Here" and "some value", and "a=b=c" gives "a" and
    // "b=c". A "#" opens a comment only at the start of a line, after any blanks. Names that
    // repeat are kept as separate lines.
    struct Case {
        const char* content;
        std::vector<Expected> lines;
    } cases[] = {
        {"", {}},
        {"\n", {{INI_LINE_EMPTY, "", ""}}},
        {"a=1\n", {{INI_LINE_ITEM, "a", "1"}}},
        {"a=1\nb=2", {{INI_LINE_ITEM, "a", "1"}, {INI_LINE_ITEM, "b", "2"}}},
        {"a=b=c", {{INI_LINE_ITEM, "a", "b=c"}}},
        {"=x", {{INI_LINE_ITEM, "", "x"}}},
        {"k=", {{INI_LINE_ITEM, "k", ""}}},
        {"\t Name Here \t=  some value \t", {{INI_LINE_ITEM, "Name Here", "some value"}}},
        {"  # comment = not an item\nx = y # not a comment",
         {{INI_LINE_COMMENT, "", ""}, {INI_LINE_ITEM, "x", "y # not a comment"}}},
        {"a=1\r\n\r\n# c\r\nb = 2\r\n",
         {{INI_LINE_ITEM, "a", "1"}, {INI_LINE_EMPTY, "", ""}, {INI_LINE_COMMENT, "", ""}, {INI_LINE_ITEM, "b", "2"}}},
        {"dup=1\nDUP=2\n", {{INI_LINE_ITEM, "dup", "1"}, {INI_LINE_ITEM, "DUP", "2"}}},
        // Saved on Windows: a byte-order mark, CRLF and no final line feed read as on Linux.
        {"\xEF\xBB\xBF" "CHARACTER_SET=GBK\r\nb = 2", {{INI_LINE_ITEM, "CHARACTER_SET", "GBK"}, {INI_LINE_ITEM, "b", "2"}}},
        {"\xEF\xBB\xBF# c\r\n", {{INI_LINE_COMMENT, "", ""}}},
        {"\xEF\xBB\xBF", {}},
        // Only a mark at the very start is one.
        {"a=\xEF\xBB\xBF", {{INI_LINE_ITEM, "a", "\xEF\xBB\xBF"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_EQ(load(c.content), 0);
        ASSERT_EQ(ini_.lines->count, c.lines.size());
        // The size counts raw bytes, line ends and byte-order mark included: a file holding just
        // the mark has size 3 and no lines.
        EXPECT_EQ(ini_.size, static_cast<CodInt32>(strlen(c.content)));
        EXPECT_STREQ(ini_.name, path_.c_str());
        for (CodUint32 i = 0; i < c.lines.size(); i++) {
            EXPECT_EQ(line(i)->type, c.lines[i].type) << i;
            // Name and value are compared for items alone; the empty strings given for other line
            // types are not checked.
            if (c.lines[i].type == INI_LINE_ITEM) {
                EXPECT_EQ(str(line(i)->name), c.lines[i].name);
                EXPECT_EQ(str(line(i)->value), c.lines[i].value);
            }
            EXPECT_EQ(line(i)->paramId, 0u);
        }
        iniDestroy(&ini_);
        expectEmptyRecord();
    }
}

TEST_F(IniFileTest, LineWithoutEqualsFails)
{
    // One bad line refuses the whole file, the good line before it included. The message quotes
    // the line trimmed, and a "#" further inside does not turn it into a comment.
    EXPECT_EQ(load("a=1\n  text with # inside  \n"), -1);
    expectError(ERR_CMM_INIFILE_LINE, "error inifile text text with # inside");
    expectEmptyRecord();
}

TEST_F(IniFileTest, SizeLimit)
{
    std::string content = "a=" + std::string(98, 'x');  // 100 bytes
    // The limit is inclusive: 2 + 98 = 100 bytes load with a buffer of 100, and one more byte is
    // refused.
    ASSERT_EQ(load(content, 100), 0);
    EXPECT_EQ(ini_.size, 100);
    iniDestroy(&ini_);
    EXPECT_EQ(load(content + "y", 100), -1);
    expectError(ERR_CMM_INIFILE_ERROR, ("ini file " + path_ + " error, file size is 101, limitation is 100").c_str());
    expectEmptyRecord();
    // No buffers at all: only an empty file loads.
    ASSERT_EQ(load("", 0), 0);
    EXPECT_EQ(ini_.lines->count, 0u);
}

TEST_F(IniFileTest, OpenFailuresAndLongNames)
{
    std::string missing = dir_ / "missing.ini";
    EXPECT_EQ(iniCreate(missing.c_str(), INI_FILE_BUF_SIZE, &ini_), -1);
    expectError(ERR_CMM_OPEN_FILE, ("failed to open file " + missing + ", " + codSysErrDesc(ENOENT)).c_str());
    expectEmptyRecord();
    // 1 + 255 = 256 characters leave no room for the closing NUL in a name buffer of 256. The
    // error is about the copy and not the open, so the length is checked first.
    std::string longName = "/" + std::string(255, 'n');
    EXPECT_EQ(iniCreate(longName.c_str(), INI_FILE_BUF_SIZE, &ini_), -1);
    expectError(ERR_CMM_COPY_DATA, "source string's length(256) must less than the buffer size(256)");
    // a folder in the file's place is named as such, not given a size it does not have
    std::string folder = dir_ / "folder.ini";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(iniCreate(folder.c_str(), INI_FILE_BUF_SIZE, &ini_), -1);
    expectError(ERR_CMM_OPEN_FILE, ("failed to open file " + folder + ", " + codSysErrDesc(EISDIR)).c_str());
    expectEmptyRecord();
}

TEST_F(IniFileTest, ReadOnlyFileLoads)
{
    path_ = dir_.write("readonly.ini", "a = 1\n");
    // Loading must ask for read access only; write access is first needed when a value is set.
    chmod(path_.c_str(), 0444);
    ASSERT_EQ(iniCreate(path_.c_str(), INI_FILE_BUF_SIZE, &ini_), 0);
    EXPECT_EQ(str(line(0)->value), "1");
}

TEST_F(IniFileTest, GrowingAValueInTheMiddleKeepsLaterLines)
{
    ASSERT_EQ(load("# settings\nA = 1\n\nB = 2\nC=3\n"), 0);
    // "a" finds the line "A", whose name and spacing are kept; only the value is replaced.
    ASSERT_EQ(set("a", "1234"), 0);
    EXPECT_EQ(readAll(path_), "# settings\nA = 1234\n\nB = 2\nC=3\n");
    EXPECT_EQ(str(line(1)->value), "1234");
    // Index 3 because the comment and the empty line count as lines. The texts of B and C must
    // follow their bytes when these move.
    EXPECT_EQ(str(line(3)->name), "B");
    EXPECT_EQ(str(line(3)->value), "2");
    EXPECT_EQ(str(line(4)->text), "C=3");
    // 28 bytes were loaded and the value grew from one character to four: 28 + 3 = 31.
    EXPECT_EQ(ini_.size, 31);
    EXPECT_FALSE(std::filesystem::exists(path_ + ".bak"));
    // The record reads the same as a fresh load of what was saved.
    ASSERT_EQ(set("c", "three"), 0);
    EXPECT_EQ(readAll(path_), "# settings\nA = 1234\n\nB = 2\nC=three\n");
}

TEST_F(IniFileTest, ShrinkThenGrowReusesTheGap)
{
    ASSERT_EQ(load("x = 12345\ny = 2\n"), 0);
    // Address of the second line's text, used below to tell whether the buffer's later part was
    // moved.
    CodChar* yText = line(1)->text.str;
    ASSERT_EQ(set("x", "1"), 0);
    EXPECT_EQ(readAll(path_), "x = 1\ny = 2\n");
    // Loaded as 10 + 6 = 16 bytes. The saved text is now 12 bytes long, but the record keeps the
    // four freed bytes behind x for later growth.
    EXPECT_EQ(ini_.size, 16);  // the gap stays in the buffer
    ASSERT_EQ(set("x", "123"), 0);
    EXPECT_EQ(line(1)->text.str, yText);  // nothing moved
    EXPECT_EQ(ini_.size, 16);
    // The room behind "x = " is five characters, as first loaded; nine do not fit, so y has to
    // move.
    ASSERT_EQ(set("x", "123456789"), 0);  // past the gap: the later line moves
    EXPECT_NE(line(1)->text.str, yText);
    EXPECT_EQ(readAll(path_), "x = 123456789\ny = 2\n");
    EXPECT_EQ(str(line(1)->value), "2");
}

TEST_F(IniFileTest, AppendAndCaseInsensitiveFirstMatch)
{
    ASSERT_EQ(load("Key=1\nkey=2\nlast=3"), 0);
    // Names match without regard to case and the first match wins, so "Key" changes, keeps its
    // spelling, and "key" stays at 2.
    ASSERT_EQ(set("KEY", "x"), 0);
    // An unknown name is appended as "name = value", after the line feed that "last=3" lacked.
    ASSERT_EQ(set("new", "v"), 0);
    EXPECT_EQ(readAll(path_), "Key=x\nkey=2\nlast=3\nnew = v\n");
    ASSERT_EQ(ini_.lines->count, 4u);
    EXPECT_EQ(line(3)->type, INI_LINE_ITEM);
    EXPECT_EQ(str(line(3)->text), "new = v");
    // The line before the appended one may still grow.
    ASSERT_EQ(set("last", "3333"), 0);
    ASSERT_EQ(set("NEW", "vv"), 0);
    EXPECT_EQ(readAll(path_), "Key=x\nkey=2\nlast=3333\nnew = vv\n");
    iniDestroy(&ini_);
    ASSERT_EQ(iniCreate(path_.c_str(), INI_FILE_BUF_SIZE, &ini_), 0);
    EXPECT_EQ(str(line(3)->value), "vv");
}

// A file whose last line has no line feed gets a line appended behind it; later updates of any
// line before the appended one must leave every line intact.
TEST_F(IniFileTest, UpdatesAfterAppendingToAFileWithoutFinalLineFeed)
{
    // In the last case "x=1\n\t" first becomes "x=1\n\t\nnew = v\n"; setting x to 123456 then
    // shifts both later lines by five bytes, and the line holding just a tab must survive that.
    struct Case {
        const char* content;
        const char* name;
        const char* value;
        const char* saved;
    } cases[] = {
        {"last=3", "last", "4", "last=4\nnew = v\n"},         // same length
        {"last=3", "last", "", "last=\nnew = v\n"},           // shorter
        {"last=3", "last", "3333", "last=3333\nnew = v\n"},   // longer
        {"x=1\n# tail", "x", "12", "x=12\n# tail\nnew = v\n"},  // a line before the unended one
        {"x=1\n# tail", "x", "1", "x=1\n# tail\nnew = v\n"},
        {"x=1\n\t", "x", "123456", "x=123456\n\t\nnew = v\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.content) + " / " + c.value);
        ASSERT_EQ(load(c.content), 0);
        ASSERT_EQ(set("new", "v"), 0);
        ASSERT_EQ(set(c.name, c.value), 0);
        EXPECT_EQ(readAll(path_), c.saved);
        // The record holds the same lines as a fresh load of what was saved.
        std::string saved = c.saved;
        // Takes one line at a time off the expected text and compares it with the record. Anything
        // left in saved afterwards would be a line the record has lost.
        for (CodUint32 i = 0; i < ini_.lines->count; i++) {
            size_t end = saved.find('\n');
            EXPECT_EQ(str(line(i)->text), saved.substr(0, end)) << i;
            saved.erase(0, end + 1);
        }
        EXPECT_EQ(saved, "");
        iniDestroy(&ini_);
    }
}

TEST_F(IniFileTest, ValueEndsItsLine)
{
    ASSERT_EQ(load("a = 1   \r\nb = 2\r\n"), 0);
    // Setting a value rewrites the line from the value to its end: the blanks and the carriage
    // return behind it go, and a single line feed closes it.
    ASSERT_EQ(set("a", "22"), 0);
    ASSERT_EQ(set("b", "3"), 0);
    EXPECT_EQ(readAll(path_), "a = 22\nb = 3\n");
}

TEST_F(IniFileTest, UpdatesKeepAByteOrderMark)
{
    ASSERT_EQ(load("\xEF\xBB\xBF" "a = 1\r\nb = 2"), 0);
    // Finding "a" shows that the mark is not part of the first name. The value grows by six bytes,
    // yet the mark must stay in front.
    ASSERT_EQ(set("A", "1234567"), 0);
    ASSERT_EQ(set("c", "3"), 0);
    EXPECT_EQ(readAll(path_), "\xEF\xBB\xBF" "a = 1234567\nb = 2\nc = 3\n");
    iniDestroy(&ini_);
    ASSERT_EQ(iniCreate(path_.c_str(), INI_FILE_BUF_SIZE, &ini_), 0);
    ASSERT_EQ(ini_.lines->count, 3u);
    EXPECT_EQ(str(line(0)->name), "a");
}

TEST_F(IniFileTest, UpdatesBeyondTheBuffer)
{
    ASSERT_EQ(load("a=1\nb=2\n", 12), 0);
    // The line grows by four bytes and the check asks for one more, so 8 + 4 + 1 = 13 is refused
    // although the text itself would be 12 bytes long.
    EXPECT_EQ(set("a", "12345"), -1);  // 8 + 4 + 1
    expectError(ERR_CMM_INIFILE_ERROR, ("ini file " + path_ + " error, file size is 13, limitation is 12").c_str());
    // An appended line needs its name, its value, the three characters of " = " and a line feed.
    EXPECT_EQ(set("c", "9"), -1);  // 8 + 1 + 1 + 4
    expectError(ERR_CMM_INIFILE_ERROR, ("ini file " + path_ + " error, file size is 14, limitation is 12").c_str());
    // The limit is checked before anything is saved, so both refusals leave the file as it was.
    EXPECT_EQ(readAll(path_), "a=1\nb=2\n");
    // The file becomes 4 + 7 = 11 bytes, which fits the limit of 12.
    ASSERT_EQ(set("b", "1234"), 0);  // the last line grows into the room left
    EXPECT_EQ(readAll(path_), "a=1\nb=1234\n");
}

TEST_F(IniFileTest, RefusedNamesAndValues)
{
    ASSERT_EQ(load("a = 1\n"), 0);
    // Each entry would otherwise be read back differently: "1\n[x]" would spill into a second line
    // and "b=c" would split at its own "=". The NUL case passes a length so that the string really
    // holds the NUL; its message stops there and shows just 1.
    struct Case {
        std::string name;
        std::string value;
        const char* message;
    } cases[] = {
        {"a", "1\n[x]", "invalid string '1\n[x]', reason: an ini value must not hold a line break or a NUL"},
        {"a", "1\r", "invalid string '1\r', reason: an ini value must not hold a line break or a NUL"},
        {"a", std::string("1\0", 2), "invalid string '1', reason: an ini value must not hold a line break or a NUL"},
        {"b=c", "1", "invalid string 'b=c', reason: an ini name must not hold \"=\", a line break or a NUL"},
        {"b\nc", "1", "invalid string 'b\nc', reason: an ini name must not hold \"=\", a line break or a NUL"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(c.name, c.value), -1);
        expectError(ERR_CMM_INVALID_NUMBER, c.message);
    }
    EXPECT_EQ(readAll(path_), "a = 1\n");
    EXPECT_EQ(ini_.lines->count, 1u);
}

TEST_F(IniFileTest, SaveGoesThroughATemporary)
{
    ASSERT_EQ(load("a = 1\n"), 0);
    std::string temp = path_ + ".bak";
    dir_.write("settings.ini.bak", "left by an interrupted save");
    // The temporary is created exclusively, so a leftover ".bak" blocks the save with EEXIST and
    // the settings file stays untouched. The leftover has to be removed before the next save
    // succeeds.
    EXPECT_EQ(set("a", "2"), -1);
    expectError(ERR_CMM_CREATE_FILE, ("failed to create file " + temp + ", " + codSysErrDesc(EEXIST)).c_str());
    EXPECT_EQ(readAll(path_), "a = 1\n");
    std::filesystem::remove(temp);
    ASSERT_EQ(set("a", "2"), 0);
    EXPECT_EQ(readAll(path_), "a = 2\n");
    EXPECT_FALSE(std::filesystem::exists(temp));
    // The file that replaces the old one grants other users no access at all.
    EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
}

TEST_F(IniFileTest, WritingAFileOfOnesOwn)
{
    // The 16 bytes limit the write buffer as well, which the steps below fill to its last byte.
    ASSERT_EQ(load("old = 1\n", 16), 0);
    // Kept in a variable because first merely points into it.
    std::string firstLine = "x = 1";
    CodText first = text(firstLine);
    ASSERT_EQ(iniWriteLine(&ini_, &first), 0);
    ASSERT_EQ(iniWriteEmptyLine(&ini_), 0);
    ASSERT_EQ(iniWriteLineStr(&ini_, "# end"), 0);
    // Each line carries its line feed: 6 + 1 + 6 = 13.
    EXPECT_EQ(ini_.writeSize, 13);
    EXPECT_EQ(iniWriteLineStr(&ini_, "yyy"), -1);  // 13 + 4 > 16
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    // 13 + 2 = 15, and the empty line after it makes 16, which is exactly the limit. The refused
    // "yyy" has added nothing.
    ASSERT_EQ(iniWriteLineStr(&ini_, "y"), 0);
    ASSERT_EQ(iniWriteEmptyLine(&ini_), 0);
    // A 17th byte. An empty line reports the file's size limit, while a line with text reports the
    // concatenation error seen above.
    EXPECT_EQ(iniWriteEmptyLine(&ini_), -1);
    expectError(ERR_CMM_INIFILE_ERROR, ("ini file " + path_ + " error, file size is 17, limitation is 16").c_str());
    // Saves the write buffer as the whole file, so the loaded "old = 1" is gone. The buffer is
    // then empty for the next file.
    ASSERT_EQ(iniSave(&ini_), 0);
    EXPECT_EQ(ini_.writeSize, 0);
    EXPECT_EQ(readAll(path_), "x = 1\n\n# end\ny\n\n");
}

TEST_F(IniFileTest, ThreadsSetValuesOneAfterAnother)
{
    ASSERT_EQ(load("# shared\n"), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // All threads share ini_ without a lock of their own, so iniSetValue must serialise the
        // change together with its save; two saves at once would also collide on the same
        // temporary. t is captured by value because the loop changes it.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 3; i++) {
                std::string name = "t" + std::to_string(t);
                EXPECT_EQ(set(name, std::string(static_cast<size_t>(i + 1), 'v')), 0);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // Reads the file again, so the checks cover what was saved and not just the shared record.
    iniDestroy(&ini_);
    ASSERT_EQ(iniCreate(path_.c_str(), INI_FILE_BUF_SIZE, &ini_), 0);
    // The comment plus one line per thread. Each thread has its own name and ends with three
    // characters, so the values are the same in whatever order the threads ran; the order of the
    // lines is not fixed and is not checked.
    ASSERT_EQ(ini_.lines->count, 5u);
    for (CodUint32 i = 1; i < 5; i++) {
        EXPECT_EQ(str(line(i)->value), "vvv");
    }
}

}  // namespace
