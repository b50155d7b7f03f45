// The control text's columns tied to a table description made by hand: the CSV field each
// definition reads, its bind parameters, the table-to-definition map, the row's parameter count
// and bind positions, the types that can be loaded; and the names the table is asked for by.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "ldr_table.h"
#include "load_record_fixture.h"

namespace {

// One hand-made table column. Its place in the vector given to bind() becomes the column id, and
// udt stays empty for columns that are not of a user-defined type.
struct Col {
    std::string name;
    CodUint8 type;
    std::string udt;
};

// Joins the parser's output with a made-up table description, so that binding can be tested
// without a server's catalog. One test may call bind() several times; each call rebuilds info_ and
// cols_, so pointers into cols_ taken before a call must not be used after it.
class TableInfo : public ldrtest::LoadRecordTest {
protected:
    // Parses the column list against table columns cols (ids in table order) and binds them.
    CodResult bind(const std::string& columns, const std::vector<Col>& cols)
    {
        reset();
        params().mode = LDR_MODE_BASIC; // column functions load only in BASIC mode
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // function returns a CodResult. A text that does not parse is therefore reported while
        // binding still runs.
        EXPECT_EQ(prepare("LOAD DATA INFILE '/n/a.csv' INTO TABLE t " + columns), 0) << error();
        info_ = LdrTableInfo{};
        // Value-initialized elements leave zero bytes behind the names copied in below. The vector
        // gets its final size here, before info_.columns takes its address; growing it later would
        // leave that pointer dangling.
        cols_.assign(cols.size(), LdrColumn{});
        for (size_t i = 0; i < cols.size(); i++) {
            LdrColumn& c = cols_[i];
            // Copies the bytes without a terminating NUL; nameLen carries the length. Names used
            // in a test have to fit LdrColumn's arrays.
            memcpy(c.name, cols[i].name.data(), cols[i].name.size());
            c.nameLen = static_cast<CodUint8>(cols[i].name.size());
            memcpy(c.udtName, cols[i].udt.data(), cols[i].udt.size());
            c.udtNameLen = static_cast<CodUint8>(cols[i].udt.size());
            c.attr.type = cols[i].type;
            // Id and index in cols_ are the same number, which the expected maps and LOB ids in
            // the tests rely on.
            c.attr.id = static_cast<CodUint16>(i);
        }
        info_.columns = cols_.data();
        info_.colCnt = static_cast<CodUint32>(cols_.size());
        info_.loadTable = table();
        // Drops what parsing may have left, so that error() afterwards tells of the binding alone.
        codCleanError();
        return ldrSetColumnBinds(&info_, ma());
    }
    // Counts definitions in the order of the control text, FILLERs included, and not in table
    // order.
    LoadColumnDef* def(CodUint32 i) { return static_cast<LoadColumnDef*>(objArrayGet(table()->columnDefs, i)); }

    LdrTableInfo info_{};
    // Owns the storage behind info_.columns. The definitions' ref pointers lead into it too, so it
    // has to outlive their use.
    std::vector<LdrColumn> cols_;
};

TEST_F(TableInfo, FieldsParametersAndTheColumnMap)
{
    // Table order differs from the text's, and F is loaded by no definition.
    const std::vector<Col> cols = {{"F", DTYPE_INTEGER, ""},
                                   {"E", DTYPE_INTEGER, ""},
                                   {"D", DTYPE_CLOB, ""},
                                   {"C", DTYPE_UDT_OBJECT, "st_geometry"},
                                   {"B", DTYPE_VARCHAR, ""}};
    ASSERT_EQ(bind("(a FILLER, b, c \"ST_GEOMFROMTEXT(?, ?)\", d LOBFILE(a), e)", cols), 0) << error();
    // Expected values in text order. The FILLER a reads field 1 and binds nothing; b reads field
    // 2; c has two question marks and so takes fields 3 and 4 with two parameters; e therefore
    // starts at field 5.
    struct Expect {
        CodUint16 csvOffset, bindParamCnt;
        const LdrColumn* ref;
    } expect[] = {{1, 0, nullptr}, {2, 1, &cols_[4]}, {3, 2, &cols_[3]}, {1, 1, &cols_[2]}, {5, 1, &cols_[1]}};
    // d takes no field of its own: it reads the file name from its FILLER's field.
    for (CodUint32 i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(def(i)->csvOffset, expect[i].csvOffset);
        EXPECT_EQ(def(i)->bindParamCnt, expect[i].bindParamCnt);
        EXPECT_EQ(def(i)->ref, expect[i].ref);
        // A FILLER belongs to no table column, so there is no type to compare.
        if (expect[i].ref != nullptr) {
            EXPECT_EQ(def(i)->dataType, expect[i].ref->attr.type);
        }
    }
    EXPECT_EQ(table()->outLineLobCnt, 1u);
    // Indexed by table column id, with the definition's index as value: E has id 1 and is
    // definition 4, B has id 4 and is definition 1. F is loaded by none and gets LOAD_NO_COLUMN.
    const CodUint16 map[] = {LOAD_NO_COLUMN, 4, 3, 2, 1};
    for (CodUint32 i = 0; i < 5; i++) {
        EXPECT_EQ(table()->tabCol2LoadColMap[i], map[i]) << i;
    }
    // F 1 + E 1 + D 1 + C 2 + B 1
    EXPECT_EQ(info_.bindParamCnt, 6u);
    // First bind position of each column, in table order. C has id 3 and occupies positions 3 and
    // 4, which moves B from 4 to 5.
    const CodUint32 bindIndex[] = {0, 1, 2, 3, 5};
    for (CodUint32 i = 0; i < 5; i++) {
        EXPECT_EQ(ldrColIndexToBindIndex(i, table()), bindIndex[i]) << i;
        // The batch id ignores the second parameter of C: B stays at 4 here while its bind index
        // is 5.
        EXPECT_EQ(ldrBatchColIdToBindId(i, table()), i);
    }
}

TEST_F(TableInfo, LiteralArgumentsAndLocationSpecifiersTakeTheirFields)
{
    const std::vector<Col> cols = {{"A", DTYPE_UDT_OBJECT, "ST_GEOMETRY"}, {"B", DTYPE_BLOB, ""}, {"C", DTYPE_CHAR, ""}};
    // Were 4326 counted as an argument with a field, b would read field 3 and c field 4; the
    // checks below expect 2 and 3.
    ASSERT_EQ(bind("(a \"ST_GEOMETRYFROMTEXT(?, 4326)\", b LLS, c)", cols), 0) << error();
    EXPECT_EQ(def(0)->csvOffset, 1u);
    EXPECT_EQ(def(0)->bindParamCnt, 1u); // the literal takes no field and no parameter
    EXPECT_EQ(def(1)->csvOffset, 2u);    // the specifier is read from a field
    EXPECT_EQ(def(1)->bindParamCnt, 1u);
    EXPECT_EQ(def(2)->csvOffset, 3u);
    // A column loaded by LLS counts as an outline LOB, just as one loaded by LOBFILE does.
    EXPECT_EQ(table()->outLineLobCnt, 1u);
    EXPECT_EQ(info_.bindParamCnt, 3u);
}

TEST_F(TableInfo, RefusedColumns)
{
    struct Case {
        const char* what;
        std::string columns;
        std::vector<Col> cols;
        std::string error;
    };
    // An unquoted name is folded before the lookup, so x is reported as X, while the quoted "a"
    // keeps its case and misses column A. POINT_T shows that an object type is judged by its name,
    // since ST_GEOMETRY binds in the tests above.
    const std::vector<Case> cases = {
        {"unknown column", "(a, x)", {{"A", DTYPE_INTEGER, ""}}, "ZOR-4243 invalid identifier X"},
        {"quoted name compared exactly", "(\"a\")", {{"A", DTYPE_INTEGER, ""}}, "ZOR-4243 invalid identifier a"},
        {"object of another type", "(a)", {{"A", DTYPE_UDT_OBJECT, "POINT_T"}},
         "ZOR-4873 datatype UDT_OBJECT of column A is unsupported yet"},
        {"record", "(a)", {{"A", LDR_TYPE_RECORD, ""}}, "ZOR-4873 datatype RECORD of column A is unsupported yet"},
        {"cursor", "(a)", {{"A", DTYPE_CURSOR, ""}}, "ZOR-4873 datatype CURSOR of column A is unsupported yet"},
        {"array", "(a)", {{"A", DTYPE_UDT_ARRAY, ""}}, "ZOR-4873 datatype UDT_ARRAY of column A is unsupported yet"},
        {"LOBFILE on VARCHAR", "(f FILLER, a LOBFILE(f))", {{"A", DTYPE_VARCHAR, ""}}, "ZOR-4322 invalid datatype"},
        {"LLS on INTEGER", "(a LLS)", {{"A", DTYPE_INTEGER, ""}}, "ZOR-4322 invalid datatype"},
        {"JSON by LOBFILE", "(f FILLER, a LOBFILE(f))", {{"A", DTYPE_JSON, ""}},
         "ZOR-4 feature \"zorldr loading json column by lob clause\" has not been implemented yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bind(c.columns, c.cols), -1);
        EXPECT_EQ(error(), c.error);
    }
}

TEST_F(TableInfo, OutlineLobColumnsAndInputFolders)
{
    const std::vector<Col> cols = {{"A", DTYPE_INTEGER, ""}, {"B", DTYPE_BLOB, ""}, {"C", DTYPE_CLOB, ""},
                                   {"D", DTYPE_VARCHAR, ""}};
    ASSERT_EQ(bind("(d, f FILLER, c LOBFILE(f), a, b LLS)", cols), 0) << error();
    // A shallow copy: its columns pointer still leads to cols_, so bind() must not run again while
    // this copy is in use.
    loader_.execCtx.tableInfo = info_;
    auto* data = static_cast<LoadDataDef*>(objArrayGet(loader_.ldrCtx.context->dataDefs, 0));
    ASSERT_EQ(ldrSetOutLineLobInfo(&loader_), 0) << error();
    EXPECT_EQ(std::string(data->inFileDir.str, data->inFileDir.len), "/n/");
    const LdrTableInfo& info = loader_.execCtx.tableInfo;
    ASSERT_EQ(table()->outLineLobCnt, 2u);
    // The text names c before b, yet the ids come out ascending: B has id 1 and C has id 2.
    EXPECT_EQ(info.knlLobIds[0], 1u); // table order: B before C
    EXPECT_EQ(info.knlLobIds[1], 2u);

    // A name without a folder is taken from the current folder.
    char cwd[256];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    char bare[] = "a.csv";
    // Replaces the parsed path in place, 5 being the length of "a.csv". The second call then has
    // to overwrite the "/n/" found by the first.
    data->inFile.value = CodText{bare, 5, 0};
    ASSERT_EQ(ldrSetOutLineLobInfo(&loader_), 0) << error();
    EXPECT_EQ(std::string(data->inFileDir.str, data->inFileDir.len), std::string(cwd) + "/");

    // Without outline LOB columns nothing is set.
    ASSERT_EQ(bind("(a, b)", cols), 0) << error();
    // The fresh description replaces the one holding the earlier ids, so the null below is the
    // outcome of this binding and no leftover.
    loader_.execCtx.tableInfo = info_;
    ASSERT_EQ(ldrSetOutLineLobInfo(&loader_), 0);
    EXPECT_EQ(loader_.execCtx.tableInfo.knlLobIds, nullptr);
}

TEST_F(TableInfo, EveryLoadableTypeIsAccepted)
{
    for (CodUint8 t = 0; t < __DTYPE_COUNT__; t++) {
        // The ranges include both ends and depend on the order of the DTYPE constants: a new
        // constant placed inside one is expected to be loadable.
        bool expected = (t >= DTYPE_BOOL && t <= DTYPE_DS_INTERVAL) || (t >= DTYPE_CHAR && t <= DTYPE_NCLOB) ||
                        t == DTYPE_JSON || t == DTYPE_XML || t == DTYPE_NUMERIC_FLOAT;
        EXPECT_EQ(static_cast<bool>(gLoadSupportType[t]), expected) << static_cast<int>(t);
    }
}

TEST_F(TableInfo, NamesAsWrittenAndAsLookedUp)
{
    // userTable is the qualified name as written, with its quotes; userName and tableName are the
    // forms for lookup, upper-cased unless quoted.
    struct Case {
        std::string table;
        std::string login;
        std::string userTable, userName, tableName;
        std::string error;
    };
    // A table without a schema gets the login user in front, as in demo.t. A written schema wins:
    // "Sch".tab yields Sch, and demo appears nowhere.
    const std::vector<Case> cases = {
        {"t", "demo", "demo.t", "DEMO", "T", ""},
        {"\"t\"", "demo", "demo.\"t\"", "DEMO", "t", ""},
        {"\"Sch\".tab", "demo", "\"Sch\".tab", "Sch", "TAB", ""},
        {"\"a b\"", "demo", "demo.\"a b\"", "DEMO", "a b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table + " as " + c.login);
        reset();
        ASSERT_EQ(prepare("LOAD DATA INFILE '/n/a.csv' INTO TABLE " + c.table + " (a)"), 0) << error();
        CodText login{const_cast<CodChar*>(c.login.data()), static_cast<CodUint32>(c.login.size()), 0};
        LdrTableInfo info{};
        codCleanError();
        CodResult r = ldrSetTableNames(table(), &login, UTF8, ma(), &info);
        if (!c.error.empty()) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(error(), c.error);
            continue;
        }
        ASSERT_EQ(r, 0) << error();
        // Read by its length, unlike the two names below, which are read up to their NUL.
        EXPECT_EQ(std::string(info.userTable.str, info.userTable.len), c.userTable);
        EXPECT_EQ(std::string(info.userName.str), c.userName); // ended with a NUL for binding
        EXPECT_EQ(std::string(info.tableName.str), c.tableName);
        EXPECT_EQ(info.tableName.len, c.tableName.size());
    }
}

// The lexer keeps names of control texts short, but the login user and any other caller's table
// clause are checked here on their own.
TEST_F(TableInfo, NamesTooLongForTheBuffersAreRefused)
{
    // Lengths on both sides of the limit: 67 characters and a NUL fill a buffer of 68, and 68
    // characters no longer fit. A userLen of 0 means that no schema was written and the login user
    // stands in.
    struct Case {
        size_t tableLen, userLen, loginLen;
        bool ok;
    } cases[] = {{67, 0, 4, true}, {68, 0, 4, false}, {4, 67, 4, true}, {4, 68, 4, false},
                 {4, 0, 67, true}, {4, 0, 68, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tableLen) + " " + std::to_string(c.userLen) + " " + std::to_string(c.loginLen));
        // The definition and the login text point into these strings, so they have to live until
        // the call returns.
        std::string tab(c.tableLen, 't'), user(c.userLen, 'u'), login(c.loginLen, 'l');
        LoadTableDef def{};
        def.tabName = tab.data();
        def.tabLen = static_cast<CodUint32>(tab.size());
        def.user = c.userLen > 0 ? user.data() : nullptr;
        def.userLen = static_cast<CodUint32>(c.userLen);
        CodText loginText{login.data(), static_cast<CodUint32>(login.size()), 0};
        LdrTableInfo info{};
        codCleanError();
        CodResult r = ldrSetTableNames(&def, &loginText, UTF8, ma(), &info);
        if (c.ok) {
            ASSERT_EQ(r, 0) << error();
            // Owner, dot and table: 4 + 1 + 67 = 72 in the first case, so the 68-byte limit holds
            // for each name and not for the qualified one.
            EXPECT_EQ(info.userTable.len, (c.userLen > 0 ? c.userLen : c.loginLen) + 1 + c.tableLen);
            EXPECT_EQ(info.tableName.len, c.tableLen);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(error(), "ZOR-213 source string's length(68) must less than the buffer size(68)");
        }
    }
}

}  // namespace
