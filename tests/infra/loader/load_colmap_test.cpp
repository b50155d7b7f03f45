// The column map with its LOBFILE links, and the three readers of a LOB location specifier.
#include <cstdint>
#include <vector>

#include "infra/loader/load_clause_fixture.h"

namespace {

// Used as the table column of a load column that the table does not have. It is far above the
// column counts the tests pass, so such a column must get no slot in the map.
constexpr CodUint32 kNotInTable = 0xFFFFFFFFu;

// The tests keep the table column number of a load column in its ref.
CodUint32 columnIdOf(LoadColumnDef* column)
{
    // The ref is a number in pointer form, so it must not be dereferenced. add() widens the number
    // through uintptr_t and this cast narrows it back, which keeps the full 32 bits.
    return static_cast<CodUint32>(reinterpret_cast<std::uintptr_t>(column->ref));
}

// Ignores its arguments and leaves the output pointer unset, so a caller must test the result
// before using the memory. The raised text is what AllocatorFailurePassesOn looks for.
CodResult failingAlloc(CodPointer, CodUint32, CodPointer*)
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "test allocator");
    return -1;
}

}  // namespace

class LoadColMapTest : public LoadClauseTest {
protected:
    void SetUp() override
    {
        // The base part comes first because the lines below already use the inherited ctx.
        LoadClauseTest::SetUp();
        ASSERT_EQ(objArrayCreate(clausetest::contextAlloc, ctx, &table.columnDefs), 0);
        // The cast only fits the field's type: the literal must not be written to. The name turns
        // up in the messages as "in table T".
        table.tabName = const_cast<CodChar*>("T");
        table.tabLen = 1;
        ma = MemAllocator{ctx, clausetest::contextAlloc, nullptr};
    }

    // A load column named name (NUL-terminated copy), filling table column tableCol.
    LoadColumnDef* add(const char* name, CodUint32 tableCol, CodUint8 lobFmt = LOAD_NOT_LOB, CodUint16 csvOffset = 0,
                       const char* filler = nullptr)
    {
        auto* col = static_cast<LoadColumnDef*>(alloc(sizeof(LoadColumnDef)));
        *col = LoadColumnDef{};
        col->name.value = copy(name);
        col->name.pos = CodTextPos{2, static_cast<CodUint32>(table.columnDefs->count + 1), 0};
        col->ref = reinterpret_cast<CodPointer>(static_cast<std::uintptr_t>(tableCol));
        col->lobFmt = lobFmt;
        col->csvOffset = csvOffset;
        // Without a filler name the pointer stays null from the clearing above.
        if (filler != nullptr) {
            col->fillerName = static_cast<LangText*>(alloc(sizeof(LangText)));
            *col->fillerName = LangText{};
            col->fillerName->value = copy(filler);
        }
        EXPECT_EQ(objArrayAdd(table.columnDefs, col), 0);
        return col;
    }

    // Copies the map so that it can be compared as a whole. Call it only after loadSetColMap
    // succeeded, with a colCnt no larger than the one given there, since the array does not carry
    // its own length.
    std::vector<CodUint16> map(CodUint32 colCnt) const
    {
        return std::vector<CodUint16>(table.tabCol2LoadColMap, table.tabCol2LoadColMap + colCnt);
    }

    LoadTableDef table{};
    MemAllocator ma{};

private:
    void* alloc(CodUint32 size)
    {
        CodChar* p = nullptr;
        EXPECT_EQ(mctxAlloc(ctx, size, &p), 0);
        return p;
    }

    CodText copy(const char* s)
    {
        CodUint32 len = static_cast<CodUint32>(strlen(s));
        // One byte more than len takes the terminating NUL, which the text's own length leaves
        // out.
        auto* p = static_cast<CodChar*>(alloc(len + 1));
        memcpy(p, s, len + 1);
        CodText t{};
        t.str = p;
        t.len = len;
        return t;
    }
};

TEST_F(LoadColMapTest, MapsTableColumnsToLoadColumns)
{
    add("A", 2);
    add("B", 0);
    ASSERT_EQ(loadSetColMap(&table, 4, &ma, columnIdOf), 0) << codGetLastErrorMsg();
    // The map is indexed by table column and holds load column indexes. A is load column 0 and
    // fills table column 2, B is load column 1 and fills table column 0, so the slots read 1,
    // none, 0, none.
    EXPECT_EQ(map(4), (std::vector<CodUint16>{1, LOAD_NO_COLUMN, 0, LOAD_NO_COLUMN}));
}

TEST_F(LoadColMapTest, FillersAndUnknownColumnsStayOut)
{
    // The fillers carry table column numbers 0 and 1 on purpose: if they were mapped, F would
    // clash with A on slot 0 and G would take slot 1. They still count as load columns, which is
    // why A has index 1.
    add("F", 0, LOAD_FILLER, 1);
    add("A", 0);
    add("X", kNotInTable);
    add("G", 1, LOAD_FILLER, 2);
    ASSERT_EQ(loadSetColMap(&table, 2, &ma, columnIdOf), 0) << codGetLastErrorMsg();
    EXPECT_EQ(map(2), (std::vector<CodUint16>{1, LOAD_NO_COLUMN}));
}

TEST_F(LoadColMapTest, TwoLoadColumnsForOneTableColumn)
{
    add("A", 1);
    add("B", 0);
    add("C", 1);
    EXPECT_EQ(loadSetColMap(&table, 2, &ma, columnIdOf), -1);
    // A and C both fill table column 1. The error names the later one, C, and not the column that
    // took the slot first.
    expectError(ERR_OXL_SQLLDR_DEF_COL_DUPLICATED, "column C duplicated");
}

TEST_F(LoadColMapTest, LobFileTakesItsFillersField)
{
    add("A", 0);
    add("F", 0, LOAD_FILLER, 3);
    // The LOB column starts with field 0, so the 3 expected below can only come from its filler F.
    LoadColumnDef* lob = add("L", 1, LOAD_LOBFILE, 0, "F");
    table.outLineLobCnt = 1;
    ASSERT_EQ(loadSetColMap(&table, 2, &ma, columnIdOf), 0) << codGetLastErrorMsg();
    // F is the second load column, hence index 1. The link changes where L reads from but not its
    // place in the map: table column 1 still leads to load column 2, which is L itself.
    EXPECT_EQ(lob->fillerNum, 1);
    EXPECT_EQ(lob->csvOffset, 3);
    EXPECT_EQ(map(2), (std::vector<CodUint16>{0, 2}));
}

TEST_F(LoadColMapTest, LobFileLinkErrors)
{
    // Names compare with case: the parser upper-cased both unless they were quoted.
    add("f", 5, LOAD_FILLER, 3);
    add("L", 1, LOAD_LOBFILE, 0, "F");
    table.outLineLobCnt = 1;
    // The only filler is "f", so the link to "F" finds nothing. The error is placed at L, the
    // column that holds the reference.
    EXPECT_EQ(loadSetColMap(&table, 2, &ma, columnIdOf), -1);
    expectErrorAt(ERR_OXL_SQLLDR2_FILLER_NOT_EXISTS, "column L in table T references a non-existent field", 2, 2);

    // The earlier columns are still in the table, so the order is now f, L, F, F. The link has a
    // match this time but an ambiguous one, and the second F, at column 4, is reported.
    add("F", 5, LOAD_FILLER, 3);
    add("F", 6, LOAD_FILLER, 4);
    EXPECT_EQ(loadSetColMap(&table, 2, &ma, columnIdOf), -1);
    expectErrorAt(ERR_OXL_SQLLDR_DEF_COL_DUPLICATED, "column F duplicated", 2, 4);
}

TEST_F(LoadColMapTest, UnlinkedLobFileIsRefused)
{
    // Without out-of-line LOB columns the link is not made; the column must not read field 0.
    add("F", 0, LOAD_FILLER, 3);
    add("L", 1, LOAD_LOBFILE, 0, "F");
    // The filler F does exist here. With the count at zero the refusal comes from the link that
    // was not made, although the message is the same as for an unknown name.
    table.outLineLobCnt = 0;
    EXPECT_EQ(loadSetColMap(&table, 2, &ma, columnIdOf), -1);
    expectErrorAt(ERR_OXL_SQLLDR2_FILLER_NOT_EXISTS, "column L in table T references a non-existent field", 2, 2);
}

TEST_F(LoadColMapTest, AllocatorFailurePassesOn)
{
    add("A", 0);
    MemAllocator failing{nullptr, failingAlloc, nullptr};
    EXPECT_EQ(loadSetColMap(&table, 1, &failing, columnIdOf), -1);
    // The allocator's own error must come through unchanged, so loadSetColMap may not replace it
    // with another one.
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"test allocator\" has not been implemented yet");
}

/* ---- LOB location specifiers ---- */

class LoadLlsTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        // The name is needed for the messages: kInvalid expects DOC in them.
        column.name.value = textOf("DOC");
    }

    // Reads a part of field from beginPos to its end.
    CodResult offsetOf(const std::string& field, CodUint32 beginPos = 0)
    {
        // The argument may be a temporary, and the byte view built next points into the string.
        // The copy in the member keeps those bytes alive beyond the call.
        field_ = field;
        CodBytes bytes{reinterpret_cast<CodUint8*>(field_.data()), static_cast<CodUint32>(field_.size()), 0};
        // The end position is the full size, so a non-zero beginPos picks the tail of the field:
        // "a.lob.25" read from 6 gives "25".
        return loadGetLLSOffset(&column, &lls, &bytes, bytes.size, beginPos, UTF8);
    }

    CodResult sizeOf(const std::string& field, CodUint32 beginPos = 0)
    {
        field_ = field;
        CodBytes bytes{reinterpret_cast<CodUint8*>(field_.data()), static_cast<CodUint32>(field_.size()), 0};
        return loadGetLLSSize(&column, &lls, &bytes, bytes.size, beginPos, UTF8);
    }

    // The path of the field's first index bytes (all of them by default).
    CodResult pathOf(const std::string& field, const std::string& dir, bool allowAbs, CodUint32 index = 0xFFFFFFFFu)
    {
        field_ = field;
        CodBytes bytes{reinterpret_cast<CodUint8*>(field_.data()), static_cast<CodUint32>(field_.size()), 0};
        // A known filling lets a test see that a refused name left the buffer untouched.
        memset(path, 'z', sizeof(path));
        return loadGetLLSPath(&bytes, path, dir.c_str(), index == 0xFFFFFFFFu ? bytes.size : index,
                              allowAbs ? COD_TRUE : COD_FALSE);
    }

    // The offset and the size reader share this one message, which does not tell which of the two
    // numbers was wrong.
    static constexpr const char* kInvalid = "lob location specifier for column DOC invalid offset or length";

    LoadColumnDef column{};
    LoadLLS lls{};
    CodChar path[LOAD_FILE_NAME_BUF_SIZE];

private:
    std::string field_;
};

TEST_F(LoadLlsTest, Offsets)
{
    struct Case {
        const char* text;
        CodUint64 offset;
    };
    // Offsets are written from 1 and stored from 0: "10" becomes 9 and "007" becomes 6. Empty and
    // "0" both give 0 instead of wrapping below it. The largest 64-bit number is still accepted.
    const Case cases[] = {{"1", 0}, {"10", 9}, {"", 0}, {"0", 0}, {"007", 6}, {"18446744073709551615", 18446744073709551614ULL}};
    for (const Case& c : cases) {
        // A value no case expects, so that a reader which leaves the field alone on empty input is
        // caught.
        lls.offset = 12345;
        ASSERT_EQ(offsetOf(c.text), 0) << c.text << ": " << codGetLastErrorMsg();
        EXPECT_EQ(lls.offset, c.offset) << c.text;
    }
    ASSERT_EQ(offsetOf("a.lob.25", 6), 0);
    EXPECT_EQ(lls.offset, 24u);
}

TEST_F(LoadLlsTest, Sizes)
{
    struct Case {
        const char* text;
        CodUint64 size;
    };
    // Sizes are stored as written, without the step down by one that offsets get. Minus one means
    // no limit, also with zeros between the sign and the 1.
    const Case cases[] = {
        {"007", 7},         {"0", 0},           {"000", 0},           {"", 0},
        {"-1", LOAD_NO_LIMIT}, {"-01", LOAD_NO_LIMIT}, {"-0001", LOAD_NO_LIMIT}, {"4096", 4096},
    };
    for (const Case& c : cases) {
        lls.size = 12345;
        ASSERT_EQ(sizeOf(c.text), 0) << c.text << ": " << codGetLastErrorMsg();
        EXPECT_EQ(lls.size, c.size) << c.text;
    }
}

TEST_F(LoadLlsTest, InvalidNumbersStandAlone)
{
    // The last text is 2 to the power of 64, one more than the field can hold, and must fail
    // instead of wrapping to 0.
    const char* offsets[] = {"x", "-1", "1.5", " 1", "18446744073709551616"};
    for (const char* text : offsets) {
        EXPECT_EQ(offsetOf(text), -1) << text;
        // A depth of 1 means that an error from the number conversion does not remain on the stack
        // below this one.
        EXPECT_EQ(codGetErrorStackDepth(), 1u) << text;
        expectError(ERR_OXL_SQLLDR2_LLS_INVALID_OFFSET_SIZE, kInvalid);
    }
    // Only minus one may be negative. "-0" fails although "0" is valid, and "0-1" fails although
    // "-01" is valid, because zeros may follow the sign but not precede it.
    const char* sizes[] = {"-2", "-0", "-", "--1", "00-1", "0-1", "abc", "1e3"};
    for (const char* text : sizes) {
        EXPECT_EQ(sizeOf(text), -1) << text;
        EXPECT_EQ(codGetErrorStackDepth(), 1u) << text;
        expectError(ERR_OXL_SQLLDR2_LLS_INVALID_OFFSET_SIZE, kInvalid);
    }
}

TEST_F(LoadLlsTest, Paths)
{
    // The index 5 cuts the field after "a.lob", so the offset and size parts do not reach the
    // path. The folder is put in front as it stands, which means it must bring its own slash.
    ASSERT_EQ(pathOf("a.lob.1.20", "/data/in/", false, 5), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(path, "/data/in/a.lob");
    ASSERT_EQ(pathOf("sub/b.lob", "", false), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(path, "sub/b.lob");
    // Only a segment that is exactly ".." is refused. "..a" and ".b" are ordinary names, and the
    // single "." is kept as written.
    ASSERT_EQ(pathOf("./..a/.b", "d/", false), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(path, "d/./..a/.b");
    // With absolute names allowed, a leading "/" or "+" makes the folder drop out altogether.
    ASSERT_EQ(pathOf("/abs/c.lob", "/data/in/", true), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(path, "/abs/c.lob");
    ASSERT_EQ(pathOf("+dg/c.lob", "/data/in/", true), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(path, "+dg/c.lob");
}

TEST_F(LoadLlsTest, PathLengths)
{
    // The folder is 250 bytes with its slash, so a five-byte name reaches the limit of 255 exactly
    // and a six-byte name passes it. The message shows the field's name, not the joined path.
    std::string dir(250, 'd');
    dir.back() = '/';
    ASSERT_EQ(pathOf("12345", dir, false), 0) << codGetLastErrorMsg();
    EXPECT_EQ(strlen(path), 255u);
    EXPECT_EQ(pathOf("123456", dir, false), -1);
    expectError(ERR_CMM_INVALID_FILENAME, "file 123456 is invalid because filename path is too long");

    // One slash and 254 letters make 255 bytes. The folder does not count towards the limit,
    // because an absolute name does not use it.
    std::string longest = "/" + std::string(254, 'a');
    ASSERT_EQ(pathOf(longest, "/ignored/", true), 0) << codGetLastErrorMsg();
    EXPECT_EQ(std::string(path), longest);
    EXPECT_EQ(pathOf(longest + "a", "/ignored/", true), -1);
    expectError(ERR_CMM_INVALID_FILENAME,
                ("file " + longest + "a is invalid because filename path is too long").c_str());
}

TEST_F(LoadLlsTest, AbsolutePathsNeedTheirMode)
{
    for (const char* name : {"/etc/passwd", "+dg/x"}) {
        EXPECT_EQ(pathOf(name, "/data/in/", false), -1) << name;
        expectError(ERR_OXL_SQLLDR2_LOB_PATH_RELATIVE, "the mode of lob path relative does not allow absolute lob path");
    }
}

TEST_F(LoadLlsTest, PathsFromDataCannotLeaveTheirFolder)
{
    struct Case {
        std::string name;
        bool allowAbs;
        const char* reason;
    };
    // The two absolute names are allowed their mode, so that it is the segment test that stops
    // them. The last name needs its explicit length of 10: built from the literal alone it would
    // end at the NUL and be just "a".
    const Case cases[] = {
        {"../x.lob", false, "lob path has a \"..\" segment"},
        {"a/../../x.lob", false, "lob path has a \"..\" segment"},
        {"a/..", false, "lob path has a \"..\" segment"},
        {"..", false, "lob path has a \"..\" segment"},
        {"/data/../etc/x", true, "lob path has a \"..\" segment"},
        {"a//b", false, "lob path has an empty segment"},
        {"a/", false, "lob path has an empty segment"},
        {"", false, "lob path has an empty segment"},
        {"//x", true, "lob path has an empty segment"},
        {std::string("a\0/../../x", 10), false, "lob path holds a NUL byte"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathOf(c.name, "/data/in/", c.allowAbs), -1) << c.name;
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_INVALID_FILENAME) << c.name;
        // The message prints the name as a C string, so it stops at the NUL: that case reads "file
        // a is invalid". A name without a NUL is kept whole, since find then returns npos.
        std::string expected = "file " + c.name.substr(0, c.name.find('\0')) + " is invalid because " + c.reason;
        expectError(ERR_CMM_INVALID_FILENAME, expected.c_str());
        EXPECT_EQ(path[0], 'z') << c.name; // nothing written
    }
}
