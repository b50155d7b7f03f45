// The 15 load options (names, readers, ranges, defaults) and the two callback tables.
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "infra/loader/load_fixture.h"

namespace {

// Checks the load options at two levels, and then the callback tables. The table tests read the
// token and default tables directly, while the LoadTest cases put an OPTIONS list before this
// tail, run the whole control text through parse() and look at desc->option. kDefaults serves
// both, so the static table and a freshly parsed description are held to the same values. The
// callback tests compare the members of the client and server tables, then call the refusing and
// counting ones for their errors and limits.
const std::string kTail = " INFILE 'a.csv' INTO TABLE t (a, b)";

// One expected default. LOP_LOG has no entry in the list, because its value is a text and is
// checked on its own.
struct Default {
    LoadOptionId id;
    CodUint32 num;  // optionNum, or optionBool for the Boolean options
    bool isBool;
};

const Default kDefaults[] = {
    {LOP_COMMIT_ROWS, 4096, false},     {LOP_DECODER_THRD_TIMES, 7, false}, {LOP_DOP, 8, false},
    {LOP_ENABLE_BULK, 0, true},         {LOP_ENABLE_DEDUP, 0, true},        {LOP_ERRORS, 50, false},
    {LOP_LOB_PATH, 0, true},            {LOP_NOLOGGING, 0, true},           {LOP_NULL_FORMAT_SIZE, 0, false},
    {LOP_RUN_LEVEL, 6, false},          {LOP_SILENT, 0, true},              {LOP_SINGLE_PART, 0, true},
    {LOP_STAT, 0, true},                {LOP_TRIM, LDRTRIM, false},
};

}  // namespace

TEST(LoadOptionTable, NamesAreSortedAndFoundWithoutCase)
{
    CodBsMemberSet set{gLoadOpTokenSet.owner, reinterpret_cast<CodPointer*>(gLoadOpTokenSet.items),
                       gLoadOpTokenSet.count};
    // Ties the token table to the option enumeration: an option added to one but not to the other
    // fails here.
    ASSERT_EQ(gLoadOpTokenSet.count, static_cast<CodUint32>(__LOP_COUNT__));
    for (CodUint32 i = 0; i < __LOP_COUNT__; i++) {
        // The index found by a search can be used directly as the option id only while ids and
        // positions agree.
        EXPECT_EQ(gLoadOpTokens[i].id, i) << "token ids follow the option ids";
        std::string lower(gLoadOpTokens[i].text.str, gLoadOpTokens[i].text.len);
        for (char& c : lower) {
            // The cast matters because tolower is undefined for negative values other than EOF,
            // which a plain char may hold.
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        CodText key = textOf(lower);
        // A binary search finds each name only if the table is sorted in the order loadCompToken
        // uses, so this checks the sorting as well as the disregard of case.
        EXPECT_EQ(codBinarySearch(&set, &key, loadCompToken, nullptr), i) << lower;
    }
    // The beginning of COMMIT_ROWS, but not a whole name: a prefix must not match.
    CodText unknown = textOf("COMMIT");
    EXPECT_EQ(codBinarySearch(&set, &unknown, loadCompToken, nullptr), COD_INVALID_INDEX);
}

TEST(LoadOptionTable, DefaultsAndReaders)
{
    // Listed in the order of the option ids, since entry i is compared with slot i. A new option
    // needs its reader at the matching place.
    const LoadGetOp readers[__LOP_COUNT__] = {
        loadGetOpCommit,   loadGetOpDecoder,         loadGetOpDop,        loadGetOpEnableBcp,
        loadGetOpDedup,    loadGetOpErrors,          loadGetOpLobPath,    loadGetOpLog,
        loadGetOpEnableNologging, loadGetNullLobFormatSize, loadGetOpRunLevel, loadGetOpSilent,
        loadGetOpSinglePart, loadGetOpStat,          loadGetOpTrim,
    };
    for (CodUint32 i = 0; i < __LOP_COUNT__; i++) {
        EXPECT_EQ(gDefaultLoadOps[i].isDefault, COD_TRUE) << i;
        EXPECT_EQ(gDefaultLoadOps[i].getOp, readers[i]) << i;
    }
    for (const Default& d : kDefaults) {
        CodUint32 value = d.isBool ? gDefaultLoadOps[d.id].optionBool : gDefaultLoadOps[d.id].optionNum;
        EXPECT_EQ(value, d.num) << d.id;
    }
    // No fixed log name exists, as the name is derived from the first input during parsing.
    EXPECT_EQ(gDefaultLoadOps[LOP_LOG].optionText.str, nullptr);
    EXPECT_EQ(gDefaultLoadCsvAttr.isCsv, COD_TRUE);
    EXPECT_EQ(gDefaultLoadCsvAttr.withEmbedded, COD_FALSE);
    EXPECT_EQ(gDefaultLoadCsvAttr.colTerminator, ',');
    EXPECT_EQ(gDefaultLoadCsvAttr.colEnclosure, '"');
}

TEST_F(LoadTest, NoOptionsLeavesEveryDefault)
{
    ASSERT_EQ(parse("LOAD DATA" + kTail), 0) << codGetLastErrorMsg();
    for (CodUint32 i = 0; i < __LOP_COUNT__; i++) {
        // Checked for LOG too: filling in the derived name must not make it look like an option
        // the user gave.
        EXPECT_EQ(desc->option[i].isDefault, COD_TRUE) << i;
    }
    for (const Default& d : kDefaults) {
        CodUint32 value = d.isBool ? desc->option[d.id].optionBool : desc->option[d.id].optionNum;
        EXPECT_EQ(value, d.num) << d.id;
    }
    // The log name is derived beside the first input even though LOG stays a default.
    EXPECT_EQ(loadtest::nameOf(desc->option[LOP_LOG].optionText), "a.log");
}

TEST_F(LoadTest, OptionValuesAndRanges)
{
    struct Case {
        std::string options;
        LoadOptionId id;
        CodUint32 value;  // optionNum or optionBool
        CodError code;    // 0: accepted
        std::string message;
    };
    // Both sides of each limit are tried: COMMIT_ROWS starts at 1, DECODER_THREAD_TIMES runs from
    // 1 to 255 and DEGREE_OF_PARALLELISM from 2 to 256, while ERRORS takes the full 32-bit range
    // including 0. For refused cases id and value aren't looked at.
    const Case cases[] = {
        {"commit_rows = 10", LOP_COMMIT_ROWS, 10, 0, ""},
        {"COMMIT_ROWS=1", LOP_COMMIT_ROWS, 1, 0, ""},
        {"COMMIT_ROWS=0", LOP_COMMIT_ROWS, 0, 4854, "parameter COMMIT_ROWS is out of range"},
        {"DECODER_THREAD_TIMES=1", LOP_DECODER_THRD_TIMES, 1, 0, ""},
        {"DECODER_THREAD_TIMES=255", LOP_DECODER_THRD_TIMES, 255, 0, ""},
        {"DECODER_THREAD_TIMES=0", LOP_DECODER_THRD_TIMES, 0, 4854, "parameter DECODER_THREAD_TIMES is out of range"},
        {"DECODER_THREAD_TIMES=256", LOP_DECODER_THRD_TIMES, 0, 4854,
         "parameter DECODER_THREAD_TIMES is out of range"},
        {"DEGREE_OF_PARALLELISM=2", LOP_DOP, 2, 0, ""},
        {"DEGREE_OF_PARALLELISM=256", LOP_DOP, 256, 0, ""},
        {"DEGREE_OF_PARALLELISM=1", LOP_DOP, 0, 4854, "parameter DEGREE_OF_PARALLELISM is out of range"},
        {"DEGREE_OF_PARALLELISM=257", LOP_DOP, 0, 4854, "parameter DEGREE_OF_PARALLELISM is out of range"},
        {"ERRORS=0", LOP_ERRORS, 0, 0, ""},
        {"ERRORS=4294967295", LOP_ERRORS, 4294967295u, 0, ""},
        {"ENABLE_BULK=TRUE", LOP_ENABLE_BULK, 1, 0, ""},
        {"enable_dedup=true", LOP_ENABLE_DEDUP, 1, 0, ""},
        {"LOB_PATH_RELATIVE=FALSE", LOP_LOB_PATH, 0, 0, ""},
        {"NOLOGGING=TRUE", LOP_NOLOGGING, 1, 0, ""},
        {"SILENT=TRUE", LOP_SILENT, 1, 0, ""},
        {"SINGLE_PART=TRUE", LOP_SINGLE_PART, 1, 0, ""},
        {"STATS=TRUE", LOP_STAT, 1, 0, ""},
        {"STATS=YES", LOP_STAT, 0, 4115, "\"FALSE|TRUE\" expected but missing"},
        {"NULL_LOB_FORMAT_SIZE=1", LOP_NULL_FORMAT_SIZE, 1, 0, ""},
        {"NULL_LOB_FORMAT_SIZE=2", LOP_NULL_FORMAT_SIZE, 0, 4115, "\"0|1\" expected but missing"},
        {"TRIM=NOTRIM", LOP_TRIM, NOTRIM, 0, ""},
        {"TRIM=LDRTRIM", LOP_TRIM, LDRTRIM, 0, ""},
        {"RUN_LEVEL=SPLIT", LOP_RUN_LEVEL, LOAD_RUN_SPLIT, 0, ""},
        {"RUN_LEVEL=split_to_part", LOP_RUN_LEVEL, LOAD_RUN_SPLIT_TO_PART, 0, ""},
        {"RUN_LEVEL=INSERT", LOP_RUN_LEVEL, 0, 4,
         "feature \"run_level READ|DECODE|BIND|INSERT\" has not been implemented yet"},
        {"RUN_LEVEL=READ", LOP_RUN_LEVEL, 0, 4,
         "feature \"run_level READ|DECODE|BIND|INSERT\" has not been implemented yet"},
        {"COMMIT_ROWS 10", LOP_COMMIT_ROWS, 0, 4115, "\"=\" expected but missing"},
        {"COMMIT_ROWS='x'", LOP_COMMIT_ROWS, 0, 4116, "number expected"},
    };
    for (const Case& c : cases) {
        CodResult r = parse("LOAD DATA OPTIONS(" + c.options + ")" + kTail);
        if (c.code == 0) {
            ASSERT_EQ(r, 0) << c.options << ": " << codGetLastErrorMsg();
            const LoadOption& op = desc->option[c.id];
            // Giving an option clears the flag even if the value equals the default, as with
            // TRIM=LDRTRIM or LOB_PATH_RELATIVE=FALSE.
            EXPECT_EQ(op.isDefault, COD_FALSE) << c.options;
            // The reader stored in the option tells which member holds the value. A new Boolean
            // option has to be added here, or its case would be compared with optionNum.
            bool isBool = op.getOp == loadGetOpEnableBcp || op.getOp == loadGetOpDedup ||
                          op.getOp == loadGetOpLobPath || op.getOp == loadGetOpEnableNologging ||
                          op.getOp == loadGetOpSilent || op.getOp == loadGetOpSinglePart || op.getOp == loadGetOpStat;
            EXPECT_EQ(isBool ? op.optionBool : op.optionNum, c.value) << c.options;
            for (CodUint32 i = 0; i < __LOP_COUNT__; i++) {
                if (i != static_cast<CodUint32>(c.id) && i != LOP_LOG) {
                    // Catches a reader that writes to a slot other than its own.
                    EXPECT_EQ(desc->option[i].isDefault, COD_TRUE) << c.options << " touched option " << i;
                }
            }
        } else {
            EXPECT_EQ(r, -1) << c.options;
            EXPECT_EQ(codGetErrorCode(), c.code) << c.options;
            EXPECT_STREQ(codGetLastErrorMsg(), c.message.c_str()) << c.options;
            // Cleared so that the next case starts without this error.
            codCleanError();
        }
    }
}

TEST_F(LoadTest, OutOfRangeIsReportedAfterTheValue)
{
    // "LOAD DATA OPTIONS(DEGREE_OF_PARALLELISM=1)": the lexer stands after "1", column 42.
    ASSERT_EQ(parse("LOAD DATA OPTIONS(DEGREE_OF_PARALLELISM=1)" + kTail), -1);
    expectErrorAt(4854, "parameter DEGREE_OF_PARALLELISM is out of range", 42);
}

TEST_F(LoadTest, LogOptionResolvesByTheTablesRule)
{
    // ERRORS follows the log name to show that the list goes on after a text value.
    ASSERT_EQ(parse("LOAD DATA OPTIONS(LOG='./run.log', ERRORS=3)" + kTail), 0) << codGetLastErrorMsg();
    EXPECT_EQ(desc->option[LOP_LOG].isDefault, COD_FALSE);
    EXPECT_EQ(loadtest::nameOf(desc->option[LOP_LOG].optionText), dir + "/run.log");
    EXPECT_EQ(desc->option[LOP_ERRORS].optionNum, 3u);

    // The server refuses a log name that starts with ".".
    ASSERT_EQ(parse("LOAD DATA OPTIONS(LOG='./run.log')" + kTail, true), -1);
    // The position is the start of the refused name: "LOAD DATA OPTIONS(" takes 18 columns and
    // "LOG=" four more, so the string begins at 23.
    expectErrorAt(4210, "invalid file name", 23);
}

TEST(LoadCallBacks, TablesHoldTheirMembers)
{
    const LoadParseCallBack* client = oxiGetClientLoadParseCallBack();
    const LoadParseCallBack* server = oxiGetServerLoadParseCallBack();
    // The getters must return the global tables themselves, not copies.
    EXPECT_EQ(client, &gClientLoadParseCallBack);
    EXPECT_EQ(server, &gServerLoadParseCallBack);
    EXPECT_EQ(client->loadParseData, loadClientParseData);
    EXPECT_EQ(server->loadParseData, loadServerParseData);
    EXPECT_EQ(server->loadParseWhen, loadServerParseWhen);
    EXPECT_EQ(server->loadParseNullif, loadServerParseNullif);
    EXPECT_EQ(server->loadParseColNum, loadServerParseColNum);
    EXPECT_EQ(client->loadParseColDecorator, loadParseColFunction);
    EXPECT_EQ(client->loadParseTrailing, loadParseTrailingNullCols);
    EXPECT_EQ(server->loadParseTrailing, loadParseTrailingNullCols);
    EXPECT_EQ(client->loadParseFileCnt, loadParseCheckFileCnt);
    EXPECT_EQ(server->loadParseFileCnt, loadParseCheckFileCnt);
    EXPECT_EQ(client->loadParseLogFile, loadParseClientLogFile);
    EXPECT_EQ(server->loadParseLogFile, loadParseServerLogFile);
    // On the server this member accepts a column without reading its arguments, so null pointers
    // will do.
    EXPECT_EQ(server->loadParseColDecorator(nullptr, nullptr, nullptr), 0);

    // Zeroed first, so that isNullCols can only have been set by the call.
    LoadTableDef table{};
    EXPECT_EQ(client->loadParseTrailing(&table), 0);
    EXPECT_EQ(table.isNullCols, COD_TRUE);
}

// Needs no lexer, parser or memory context, because the callbacks are called with null pointers or
// plain counts.
class LoadCallBackErrors : public CleanErrorTest {};

TEST_F(LoadCallBackErrors, ClientRefusalsAndLimits)
{
    const LoadParseCallBack* client = oxiGetClientLoadParseCallBack();
    const LoadParseCallBack* server = oxiGetServerLoadParseCallBack();
    // The client's refusals must come before any use of the arguments, as all three are null here.
    EXPECT_EQ(client->loadParseWhen(nullptr, nullptr, nullptr), -1);
    expectError(4, "feature \"sql loader client when\" has not been implemented yet");
    EXPECT_EQ(client->loadParseColNum(nullptr, nullptr, nullptr), -1);
    expectError(4, "feature \"sql loader client column num\" has not been implemented yet");
    EXPECT_EQ(client->loadParseNullif(nullptr, nullptr, nullptr), -1);
    expectError(4, "feature \"sql loader client nullif\" has not been implemented yet");

    // The argument counts the tables already present: with 0 the client may add its only one, with
    // 1 a second is refused. The server likewise accepts a sixteenth table at 15 and refuses the
    // next at 16.
    EXPECT_EQ(client->loadParseTabCnt(0), 0);
    EXPECT_EQ(client->loadParseTabCnt(1), -1);
    expectError(4, "feature \"sql loader client multi tables\" has not been implemented yet");
    EXPECT_EQ(server->loadParseTabCnt(15), 0);
    EXPECT_EQ(server->loadParseTabCnt(16), -1);
    expectError(4862, "the count of table exceeds limit 16");

    // The file limit is the same for both tables: with 249 files present the 250th is accepted,
    // and at 250 another one is refused.
    for (const LoadParseCallBack* table : {client, server}) {
        EXPECT_EQ(table->loadParseFileCnt(249), 0);
        EXPECT_EQ(table->loadParseFileCnt(250), -1);
        expectError(4863, "the count of input file exceeds limit 250");
    }
}
