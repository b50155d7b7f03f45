// The load's preparation before the server is asked anything: the control text, the settings it
// must agree with, the column functions and the load attributes; then the table checks, the
// routing and the outline LOB list over a table description made by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "string/oxi_charset.h"
#include "ldr_load.h"
#include "ldr_insert.h"
#include "load_record_fixture.h"

namespace {

// Runs the preparation steps in the test's own process. Some tests parse a control text through
// prepare() and then read attr() or the error it left; the table checks and the routing skip the
// parsing and work on descriptions filled by hand. Settings must be in params() before prepare(),
// which turns them into attributes. A new record is needed wherever values set for one case must
// not reach the next.
class LoadPrep : public ldrtest::LoadRecordTest {
protected:
    // A new record with 16 MiB chunks, the mode, and lines of lineKiB (0: the default).
    void freshRun(LdrMode mode, CodUint32 lineKiB)
    {
        // The reset has to come first: it rebuilds the record and puts the default settings back,
        // so a value set before it would be lost.
        reset();
        params().mode = mode;
        params().csvChunkSize = 16u << 20;
        if (lineKiB != 0) {
            // Converts KiB to bytes. 16384 gives 16777216, exactly the chunk size and refused;
            // 16383 gives 16776192, 1024 bytes below it and accepted. The two tables of cases hold
            // both sides of this limit.
            params().csvLineSize = lineKiB << 10;
        }
    }
};

// Ends in a space so that a column list can be appended. Preparation is expected to succeed with
// this path, so it must not depend on the data file being there.
const std::string kHead = "LOAD DATA INFILE '/nonexistent-ldr/a.csv' INTO TABLE t ";

// The error is the whole text that error() builds, the "ZOR-" code included, so a change to either
// the code or the wording fails the case.
struct RefusedCase {
    const char* what;
    std::string text;
    LdrMode mode;
    CodUint32 lineKiB; // 0: the default
    std::string error;
};

TEST_F(LoadPrep, RefusedControlTextsAndSettings)
{
    // Most cases differ from an accepted load in one point. Dedup, for example, is refused in
    // BASIC here and accepted in BATCH further down, and ST_GEOMFROMTEXT fails with none or three
    // arguments but passes with one or two.
    const std::vector<RefusedCase> cases = {
        {"no control text", "", LDR_MODE_BASIC, 0, "ZOR-4874 control text not found"},
        {"line size equal to the chunk size", kHead + "(a)", LDR_MODE_BASIC, 16384,
         "ZOR-4967 invalid parameter: CSV_LINE_SIZE exceeds CSV_CHUNK_SIZE(Hint: decrease the CSV_LINE_SIZE or "
         "increase the CSV_CHUNK_SIZE, execute `zorldr --help` for more.)"},
        {"dedup in BASIC mode", "LOAD DATA OPTIONS(ENABLE_DEDUP=TRUE) INFILE '/n/a.csv' INTO TABLE t (a)",
         LDR_MODE_BASIC, 0,
         "ZOR-4967 invalid parameter: basic mode not support enable_dedup operation(Hint: set the param mode to "
         "batch or set the enable_dedup option to false.)"},
        {"another function", kHead + "(a \"upper(?)\")", LDR_MODE_BASIC, 0,
         "ZOR-4 feature \"function upper on column to A\" has not been implemented yet"},
        {"too many arguments", kHead + "(a \"st_geomfromtext(?, 4326, 1)\")", LDR_MODE_BASIC, 0,
         "ZOR-4970 params count of function ST_GEOMFROMTEXT should between [1, 2]"},
        {"no argument", kHead + "(a \"ST_GEOMETRYFROMTEXT()\")", LDR_MODE_BASIC, 0,
         "ZOR-4970 params count of function ST_GEOMFROMTEXT should between [1, 2]"},
        {"function in BATCH mode", kHead + "(a, b \"ST_GEOMFROMTEXT(?)\")", LDR_MODE_BATCH, 0,
         "ZOR-4 feature \"function on column in batch mode\" has not been implemented yet"},
        {"function in split mode",
         "LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '/n/a.csv' INTO TABLE t (b \"ST_GEOMFROMTEXT(?)\") DIRECTORY "
         "'/tmp'",
         LDR_MODE_BASIC, 0, "ZOR-4 feature \"function on column in split mode\" has not been implemented yet"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        freshRun(c.mode, c.lineKiB);
        EXPECT_EQ(prepare(c.text), -1);
        // The message belongs to this call because prepare() clears the last error before it
        // starts.
        EXPECT_EQ(error(), c.error);
    }
}

TEST_F(LoadPrep, TheTextMustStartWithLoadAndNameNoInputTwice)
{
    EXPECT_EQ(prepare("DATA INFILE '/n/a.csv' INTO TABLE t (a)"), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    // Runs on the same record without a reset. prepare() replaces the control text and clears the
    // error, so the code checked next cannot be left over from the first refusal.
    EXPECT_EQ(prepare("LOAD DATA INFILE '/n/a.csv' INFILE '/n/a.csv' INTO TABLE t (a)"), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_OXL_SQLLDR_DEF_INFILE_DUPLICATED);
}

// The mode after the call is read from the attributes, not from the settings, so it shows what the
// rest of the load would work with.
struct AcceptedCase {
    const char* what;
    std::string text;
    LdrMode mode;
    CodUint32 lineKiB;
    LdrMode modeAfter;
};

TEST_F(LoadPrep, AcceptedSettingsAndTheModeTheyLeave)
{
    const std::vector<AcceptedCase> cases = {
        {"line just under the chunk", kHead + "(a)", LDR_MODE_BATCH, 16383, LDR_MODE_BATCH},
        {"dedup in BATCH mode", "LOAD DATA OPTIONS(ENABLE_DEDUP=TRUE) INFILE '/n/a.csv' INTO TABLE t (a)",
         LDR_MODE_BATCH, 0, LDR_MODE_BATCH},
        {"geometry function, either name, any case", kHead + "(a \"St_GeomFromText(?, 4326)\", b "
                                                             "\"ST_GEOMETRYFROMTEXT(?)\")",
         LDR_MODE_BASIC, 0, LDR_MODE_BASIC},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.what);
        freshRun(c.mode, c.lineKiB);
        EXPECT_EQ(prepare(c.text), 0) << error();
        EXPECT_EQ(attr().mode, c.modeAfter);
    }
}

// The attributes come from two sources: the OPTIONS clause of the control text and the settings
// given to the program. Both are filled in here to show that neither hides the other.
TEST_F(LoadPrep, AttributesFromOptionsAndSettings)
{
    params().batchSize = 77;
    params().packetSize = 65536;
    params().gisSrid = 4326;
    params().emptyStringAsNull = COD_TRUE;
    ASSERT_EQ(prepare("LOAD DATA OPTIONS(ENABLE_BULK=TRUE, COMMIT_ROWS=10, NOLOGGING=TRUE, STATS=TRUE, "
                      "LOB_PATH_RELATIVE=TRUE) INFILE '/n/a.csv' INTO TABLE t (a)"),
              0)
        << error();
    EXPECT_TRUE(attr().isBulkLoad);
    EXPECT_TRUE(attr().noLogging);
    EXPECT_TRUE(attr().needStat);
    EXPECT_TRUE(attr().isPathRelative);
    EXPECT_TRUE(attr().isSinglePart);
    EXPECT_TRUE(attr().emptyStringAsNull);
    // Options that the text does not name must stay off, although several others are switched on
    // beside them.
    EXPECT_FALSE(attr().isSplit);
    EXPECT_FALSE(attr().enableDedup);
    EXPECT_EQ(attr().commitRows, 10u);
    EXPECT_EQ(attr().batchSize, 77u);
    EXPECT_EQ(attr().packetSize, 65536u);
    EXPECT_EQ(attr().gisSrid, 4326u);
    EXPECT_EQ(attr().dataCharset, UTF8);
    // Compares the two pointers, not the characters: without a conversion the attribute refers to
    // the setting's own buffer.
    EXPECT_EQ(attr().dateFormat.str, params().dateFormat.str);

    // Without a new record the options and sizes of the first half would still be in place when
    // the second text is parsed.
    reset();
    ASSERT_EQ(prepare("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT_TO_PART) INFILE '/n/a.csv' INTO TABLE t (a) DIRECTORY "
                      "'/tmp'"),
              0)
        << error();
    // Splitting to parts sets both flags, so code that asks only whether the load is split also
    // takes this case in.
    EXPECT_TRUE(attr().isSplit);
    EXPECT_TRUE(attr().isSplitToPart);
}

TEST_F(LoadPrep, FormatsFollowTheDataCharacterSet)
{
    // CodText holds only a pointer and a length, so this string must outlive both preparations and
    // must not be changed between them.
    std::string fmt = "YYYY-MM-DD";
    params().dateFormat = CodText{fmt.data(), static_cast<CodUint32>(fmt.size()), 0};
    params().charset = UTF16;
    ASSERT_EQ(prepare(kHead + "(a)"), 0) << error();
    EXPECT_EQ(attr().dataCharset, UTF16);
    // The 10 characters of the format become 20 bytes in UTF16.
    ASSERT_EQ(attr().dateFormat.len, fmt.size() * 2); // every byte became two, and the copy kept them all
    // The letter comes first and the zero byte after it, so the low byte of each unit is stored
    // first.
    EXPECT_EQ(attr().dateFormat.str[0], 'Y');
    EXPECT_EQ(attr().dateFormat.str[1], '\0');

    reset();
    // The reset brought the default formats back, so the format has to be set again.
    params().dateFormat = CodText{fmt.data(), static_cast<CodUint32>(fmt.size()), 0};
    params().charset = UTF8;
    ASSERT_EQ(prepare(kHead + "(a)"), 0) << error();
    EXPECT_EQ(attr().dateFormat.str, fmt.data()); // same set: the setting's own text
}

// A table description as ldrSetTableInfo leaves it, for the checks after it.
struct TableKind {
    // The cases fill these flags by position, so their order matters: {false, false, true, true,
    // false} is a partitioned table with a virtual column. An empty {} leaves all of them false, a
    // plain table.
    bool temp, dup, part, virtualCol, view;
};

LdrTableInfo tableOf(TableKind k)
{
    LdrTableInfo info{};
    info.isTempTable = k.temp;
    info.isDupTable = k.dup;
    info.isPartTable = k.part;
    info.isPartVirtualCol = k.virtualCol;
    info.isView = k.view;
    return info;
}

TEST_F(LoadPrep, TableChecks)
{
    struct Case {
        const char* what;
        TableKind kind;
        LdrMode mode;
        bool dedup;
        std::string error; // empty: accepted
    };
    // The pairs show what each check depends on: a temporary table is refused in both modes, a
    // view only in BATCH.
    const std::vector<Case> cases = {
        {"temporary, BASIC", {true, false, false, false, false}, LDR_MODE_BASIC, false,
         "ZOR-4884 invalid table type: can not load to temporary table"},
        {"temporary, BATCH", {true, false, false, false, false}, LDR_MODE_BATCH, false,
         "ZOR-4884 invalid table type: can not load to temporary table"},
        {"dedup on duplicated", {false, true, false, false, false}, LDR_MODE_BATCH, true,
         "ZOR-4 feature \"duplicated table support duplicate option\" has not been implemented yet"},
        {"BATCH on a view", {false, false, false, false, true}, LDR_MODE_BATCH, false,
         "ZOR-4 feature \"batch insert into view\" has not been implemented yet"},
        {"BASIC on a view", {false, false, false, false, true}, LDR_MODE_BASIC, false, ""},
        {"dedup on a plain table", {false, false, false, false, false}, LDR_MODE_BATCH, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LdrLoadAttr a{};
        a.mode = c.mode;
        a.enableDedup = c.dedup;
        LdrTableInfo info = tableOf(c.kind);
        // These calls do not go through prepare(), so the test itself must clear the error of the
        // case before.
        codCleanError();
        EXPECT_EQ(ldrCheckTable(&a, &info), c.error.empty() ? 0 : -1);
        if (!c.error.empty()) {
            EXPECT_EQ(error(), c.error);
        }
    }
}

// Routing takes the node type, the table and the attributes, and writes node, mode and the
// isDstbPart flag back into the same record. Each case sets the values before the call and
// compares what stands there afterwards.
TEST_F(LoadPrep, Routing)
{
    struct Case {
        const char* what;
        CodUint8 node;
        TableKind kind;
        LdrMode mode;
        bool split;
        std::string error;
        CodUint8 nodeAfter;
        LdrMode modeAfter;
        bool dstbPart;
    };
    // A duplicated table or a virtual partition key turns BATCH into BASIC, while a split turns
    // BASIC into BATCH. Where both apply the split decides: the duplicated table that is split
    // starts in BASIC and ends in BATCH.
    const std::vector<Case> cases = {
        {"standalone plain", RUNNING_SA, {}, LDR_MODE_BATCH, false, "", RUNNING_SA, LDR_MODE_BATCH, false},
        {"duplicated on a standalone server", RUNNING_SA, {false, true, false, false, false}, LDR_MODE_BATCH, false,
         "", RUNNING_DN, LDR_MODE_BASIC, true},
        {"duplicated, split", RUNNING_SA, {false, true, false, false, false}, LDR_MODE_BASIC, true, "", RUNNING_DN,
         LDR_MODE_BATCH, true},
        {"virtual partition key", RUNNING_SA, {false, false, true, true, false}, LDR_MODE_BATCH, false, "",
         RUNNING_DN, LDR_MODE_BASIC, true},
        {"partitioned without virtual key", RUNNING_DN, {false, false, true, false, false}, LDR_MODE_BATCH, false,
         "", RUNNING_DN, LDR_MODE_BATCH, true},
        {"split forces BATCH", RUNNING_SA, {}, LDR_MODE_BASIC, true, "", RUNNING_SA, LDR_MODE_BATCH, false},
        {"duplicated split on a coordinator", RUNNING_CN, {false, true, false, false, false}, LDR_MODE_BATCH, true,
         "ZOR-4962 infile can not be split according to duplicated table on cn node", 0, LDR_MODE_BATCH, false},
        {"view on a coordinator", RUNNING_CN, {false, false, false, false, true}, LDR_MODE_BASIC, false,
         "ZOR-4 feature \"insert into view on distribute database\" has not been implemented yet", 0,
         LDR_MODE_BASIC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A zeroed record of its own for each case, instead of the fixture's, keeps one case's
        // node, mode and callbacks out of the next. Its memory contexts are not set up, so routing
        // has to manage without them.
        ZorLdr loader{};
        loader.execCtx.runningNode = c.node;
        loader.execCtx.tableInfo = tableOf(c.kind);
        loader.execCtx.attr.mode = c.mode;
        loader.execCtx.attr.isSplit = c.split;
        codCleanError();
        EXPECT_EQ(ldrSetRouting(&loader), c.error.empty() ? 0 : -1);
        if (!c.error.empty()) {
            EXPECT_EQ(error(), c.error);
            // After a refusal the record is not compared, so the last three values of such a case
            // are only fillers.
            continue;
        }
        EXPECT_EQ(loader.execCtx.runningNode, c.nodeAfter);
        EXPECT_EQ(loader.execCtx.attr.mode, c.modeAfter);
        // The cast lets any nonzero flag count as set when compared with a bool.
        EXPECT_EQ(static_cast<bool>(loader.execCtx.attr.isDstbPart), c.dstbPart);
        EXPECT_EQ(loader.instance.nodeCount, 1u);
        EXPECT_EQ(loader.execCtx.callback.ldrInitConnEnv, &ldrInitConnEnv);
        EXPECT_EQ(loader.execCtx.callback.ldrFreeConn, &ldrFreeConnect);
        // The insertion follows the mode as it stands after the routing.
        bool batch = c.modeAfter == LDR_MODE_BATCH;
        // The three pointers must come from the same family, since they work as one sequence. A
        // duplicated table that is not split enters in BATCH and leaves in BASIC, so the basic
        // functions are expected for it.
        EXPECT_EQ(loader.execCtx.prepare, batch ? &ldrBatchPrepare : &ldrBasicPrepare);
        EXPECT_EQ(loader.execCtx.bindParameter, batch ? &ldrBatchBindParameter : &ldrBasicBindParameter);
        EXPECT_EQ(loader.execCtx.execute, batch ? &ldrBatchExecute : &ldrBasicExecute);
    }
}

}  // namespace
