// The export's options as the user gives them: the command line, the configuration file and the
// query file, each option's own check and the rules across options. Nothing here reaches a server.
#include <gtest/gtest.h>

#include <cctype>

#include "rowdump_support.h"

namespace {

using rdtest::DumpDir;
using rdtest::DumpRun;
using rdtest::Options;
using rdtest::runDump;

// Feeds option text to the export's decoder and compares either the refusal it prints or the value
// it stores. Refusals go through runDump, which returns the printed text and the result of a whole
// call; stored values go through Options, whose decode keeps the environment so that text(id) and
// params can be read afterwards. Decoding takes the words first, then a configuration file and a
// query file fill in what is still unset, then come each option's own check and the rules across
// options. A false second argument to decode lets text without a login pass. kLogin supplies user,
// password and format, so a test can reach the checks behind them.
const std::string kLogin = "-u a -p b -f csv ";

// Rows without a login fail while the words are still being decoded, so the missing user is not
// reported: "-U a" stops at the name. Rows that start with user, password and format get through
// decoding and fail in a later check.
TEST(RowDumpArgs, EveryFailureIsOneLineAndMinusOne)
{
    // The elements of args are joined and split again at blanks, so passing a query as one element
    // does not protect it: "x > -1 order" still ends the value at "-1", which is then taken for an
    // option name. output is the complete text, compared with its line end.
    struct Case {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{}, "ZOREXP-00004 --USER expected\n"},
        {{"-u", "a", "-p", "b", "-f", "csv"}, "ZOREXP-00004 --TABLES expected\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "-T", "t"}, "ZOREXP-00004 --OWNER expected\n"},
        {{"-U", "a"}, "ZOREXP-00001 unknown parameter name '-U'\n"},
        {{"--user"}, "ZOREXP-00004 the argument '--user' requires a value but none was supplied\n"},
        {{"--user", "-x"}, "ZOREXP-00004 the argument '--user' requires a value but none was supplied\n"},
        // a value ends at the next word that starts with "-": such a query goes in a query file
        {{"-q", "select", "a", "-", "b", "from", "t"}, "ZOREXP-00001 unknown parameter name '-'\n"},
        {{"-q", "select * from t where x > -1 order by x"}, "ZOREXP-00001 unknown parameter name '-1'\n"},
        {{"-u", "a", "-p", "b"}, "ZOREXP-00004 --FORMAT expected\n"},
        {{"-u", "a", "-p", "b", "-f", "xml"}, "ZOREXP-00004 invalid parameter value 'xml'\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--USE-THREADS", "65536"},
         "ZOREXP-00004 invalid parameter value '65536'\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--LOGLEVEL", "FATAL"}, "ZOREXP-00004 invalid parameter value 'FATAL'\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--LOGLEVEL", "all"}, "ZOREXP-00004 invalid parameter value 'all'\n"},
        {{"--FIELDS-TERMINATED-BY", "0x7F"}, "ZOREXP-00004 invalid hex parameter value 0x7F\n"},
        {{"--FIELDS-TERMINATED-BY", "0x00"}, "ZOREXP-00004 invalid hex parameter value 0x00\n"},
        {{"--FIELDS-ENCLOSED-BY", "0xFF"}, "ZOREXP-00004 invalid hex parameter value 0xFF\n"},
        // one-character values: two characters other than two quotes, or four and more that are
        // no hexadecimal byte, are refused at once; three are read like a SQL literal
        {{"--FIELDS-TERMINATED-BY", "ab"}, "ZOREXP-00004 invalid parameter value ab\n"},
        {{"--FIELDS-TERMINATED-BY", "'ab'"}, "ZOREXP-00004 invalid parameter value 'ab'\n"},
        {{"--FIELDS-ENCLOSED-BY", "''''"}, "ZOREXP-00004 invalid parameter value ''''\n"},
        {{"--FIELDS-TERMINATED-BY", "0x2C0"}, "ZOREXP-00004 invalid parameter value 0x2C0\n"},
        {{"--FIELDS-TERMINATED-BY", "0xZZ"}, "ZOREXP-00004 invalid parameter value 0xZZ\n"},
        {{"--FIELDS-TERMINATED-BY", "abc"}, "ZOREXP-00004 invalid csv parameter value, string expected\n"},
        {{"--FIELDS-ENCLOSED-BY", "(a)"}, "ZOREXP-00004 invalid csv parameter value, string expected\n"},
        {{"--FIELDS-TERMINATED-BY", "123"}, "ZOREXP-00004 invalid csv parameter value 123\n"},
        {{"--FIELDS-TERMINATED-BY", "1.5"}, "ZOREXP-00004 invalid csv parameter value 1.5\n"},
        {{"--FIELDS-TERMINATED-BY", "'''"}, "ZOREXP-00004 invalid csv parameter input format\n"},
        {{"--FIELDS-TERMINATED-BY", "1a#"}, "ZOREXP-00004 invalid csv parameter input format\n"},
        {{"--FIELDS-TERMINATED-BY", "''a"}, "ZOREXP-00004 invalid csv parameter value blank\n"},
        {{"--FIELDS-TERMINATED-BY", "X''"}, "ZOREXP-00004 invalid hex parameter value X''\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--FIELDS-TERMINATED-BY", "\t"},
         "ZOREXP-00004 invalid terminator parameter value \t\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--FIELDS-TERMINATED-BY", "0x0a"},
         "ZOREXP-00004 invalid terminator parameter value \\n\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--FIELDS-ENCLOSED-BY", "0xA"},
         "ZOREXP-00004 invalid enclose parameter value \\n\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--FIELDS-ENCLOSED-BY", "' '"},
         "ZOREXP-00004 invalid enclose parameter value space\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--LINES-TERMINATED-BY", "ab"},
         "ZOREXP-00004 invalid parameter value 'ab'\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--FIELDS-TERMINATED-BY", "\""},
         "ZOREXP-00004 the value of csv config must be different\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--LINES-TERMINATED-BY", "|"},
         "ZOREXP-00004 the value of csv config must be different\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--INLINE-BLOB-FORMAT", "string"},
         "ZOREXP-00004 the value of --LOB conflicts with --INLINE-BLOB-FORMAT\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--LOB", "inline"}, "ZOREXP-00004 invalid parameter value 'inline'\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "-T", "t", "-q", "select 1 from dual"},
         "ZOREXP-00004 the value of --tables conflicts with --query or --query-file\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "-O", "o", "-q", "select 1 from dual"},
         "ZOREXP-00004 the value of --owner conflicts with --query or --query-file\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "-ch", "UTF16"},
         "ZOREXP-00004 invalid charset, the value must be one of ASCII GBK UTF8 ISO88591 GB18030.\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--EMPTY-STRING-AS-NULL", "yes"},
         "ZOREXP-00004 invalid parameter value 'yes'\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "--BIT-FORMAT", "hex"}, "ZOREXP-00004 invalid parameter value 'hex'\n"},
        {{"-u", "a", "-p", "b", "-f", "csv", "-F", "''"}, "ZOREXP-00004 --FILE expected\n"},
    };
    for (const Case& c : cases) {
        DumpRun r = runDump(c.args);
        // The last word labels a failing row. back() on an empty vector is undefined, and the
        // first row has no arguments, hence the test for empty.
        EXPECT_EQ(r.output, c.output) << (c.args.empty() ? "(none)" : c.args.back());
        EXPECT_EQ(r.result, -1);
    }
}

// Text that is no number fails in the conversion, before the range check, and is reported under
// the "ZOR-" prefix instead of "ZOREXP-".
TEST(RowDumpArgs, NumberErrorOfUseThreadsIsTheErrorRecord)
{
    DumpRun r = runDump({"--USE-THREADS", "abc"});
    EXPECT_EQ(r.result, -1);
    // rfind with position 0 can match at the start alone, so this is a prefix test. "ZOREXP-" does
    // not pass it, since its fourth character is E and not a dash.
    EXPECT_EQ(r.output.rfind("ZOR-", 0), 0u) << r.output;
    // Exactly one line end means that no second message follows the number error, such as the one
    // for the missing user.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
}

TEST(RowDumpArgs, ArgumentsBeyondTheBufferAreRefused)
{
    // With one blank between the words this is 2 + 1 + 16380 + 1 + 2 = 16386 characters; the
    // second run below has 2 + 1 + 16378 = 16381. The two lengths lie on either side of the limit,
    // so a change of the buffer size has to move both.
    std::vector<std::string> args = {"-q", std::string(16380, 'x'), "yy"};
    DumpRun r = runDump(args);
    EXPECT_EQ(r.output, "ZOREXP-00002 too many arguments\n");
    EXPECT_EQ(r.result, -1);
    // just inside: the text is decoded (and fails for a missing user)
    r = runDump({"-q", std::string(16378, 'x')});
    EXPECT_EQ(r.output, "ZOREXP-00004 --USER expected\n");
}

// Shows what the setters make of a value before any check sees it. 0x2C is 2 * 16 + 12 = 44, a
// comma. A tab given as 0X9 is stored here, although the terminator check refuses a tab once the
// checks run.
TEST(RowDumpArgs, ValuesAsStored)
{
    // The same text may appear with two ids: the query row followed by -F proves both that the
    // query ends before -F and that -F gets its own value. An empty text reads a default. In "x
    // >-1" the word starts with ">", so the query goes on, and in "-O -" a lone dash right after
    // the name is the value.
    struct Case {
        std::string text;
        EnRowDumpParamNum id;
        std::string value;
    } cases[] = {
        {"--FIELDS-TERMINATED-BY 0x2C", EXP_FIELDS_TERMINATED, ","},
        {"--FIELDS-TERMINATED-BY 0X9", EXP_FIELDS_TERMINATED, "\t"},
        {"--FIELDS-TERMINATED-BY |", EXP_FIELDS_TERMINATED, "|"},
        {"--FIELDS-TERMINATED-BY '|'", EXP_FIELDS_TERMINATED, "|"},
        {"--FIELDS-TERMINATED-BY ' '", EXP_FIELDS_TERMINATED, " "},
        {"--FIELDS-ENCLOSED-BY '", EXP_FIELDS_ENCLOSED, "'"},
        {"--FIELDS-ENCLOSED-BY ''", EXP_FIELDS_ENCLOSED, "'"},
        {"--FIELDS-ENCLOSED-BY 0x27", EXP_FIELDS_ENCLOSED, "'"},
        {"--FIELDS-TERMINATED-BY 0x7e", EXP_FIELDS_TERMINATED, "~"},
        {"--FIELDS-TERMINATED-BY 0x1", EXP_FIELDS_TERMINATED, "\x01"},
        {"--FIELDS-TERMINATED-BY ;", EXP_FIELDS_TERMINATED, ";"},
        {"--FIELDS-TERMINATED-BY \\", EXP_FIELDS_TERMINATED, "\\"},
        {"--FIELDS-TERMINATED-BY '#'", EXP_FIELDS_TERMINATED, "#"},
        {"", EXP_FIELDS_ENCLOSED, "\""},
        {"", EXP_FIELDS_TERMINATED, "|"},
        {"", EXP_LINES_TERMINATED, "\n"},
        {"", EXP_HOST, "127.0.0.1:1688"},
        {"", EXP_LOB, "LLS"},
        {"", EXP_DATA_FORMAT, "YYYY-MM-DD"},
        {"", EXP_TIMESTAMP_TZ_FORMAT, "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM"},
        {"--LOB lls", EXP_LOB, "lls"},
        {"--user x --USER y --UsEr z", EXP_USER, "z"},
        {"-O 'abc'", EXP_OWNER, "abc"},
        {"-O -", EXP_OWNER, "-"},
        {"--QUERY select a from t -F out", EXP_QUERY, "select a from t"},
        {"--QUERY select a from t -F out", EXP_PATH, "out"},
        {"-q select a-b from t where x >-1 -F out", EXP_QUERY, "select a-b from t where x >-1"},
        {"--TABLES a, b,  c", EXP_TABLE, "a, b,  c"},
    };
    for (const Case& c : cases) {
        // A new Options for each row, so that a value set by one row cannot show up as the default
        // another row expects.
        Options o;
        // ASSERT ends the test here, because after a failed decode the stored value says nothing.
        ASSERT_EQ(o.decode(c.text, false), 0) << c.text;
        EXPECT_EQ(o.text(c.id), c.value) << c.text;
    }
}

// The value of --LOB is stored as typed, so whoever tests for LLS has to ignore case. The thread
// count is lowered in a step of its own after decoding.
TEST(RowDumpArgs, LobCaseAndQueryModeForcesOneThread)
{
    Options o;
    ASSERT_EQ(o.decode(kLogin + "--LOB lls -q select 1 from dual --USE-THREADS 8"), 0);
    EXPECT_TRUE(lobExportLls(o.env()->params));
    // Decoding alone leaves the 8 in place even with a query. This call is what brings it down to
    // 1, so a caller has to make it before using the thread count.
    rowDumpAdjustArgsText(o.env());
    EXPECT_EQ(o.env()->params[EXP_PARALLEL].num, 1u);

    // The counterpart with tables instead of a query: the same call leaves the 8 as given, so the
    // reduction depends on the query and not on the number.
    Options t;
    ASSERT_EQ(t.decode(kLogin + "-T a -O o --USE-THREADS 8"), 0);
    rowDumpAdjustArgsText(t.env());
    EXPECT_EQ(t.env()->params[EXP_PARALLEL].num, 8u);
}

// The long names and file keys ignore case; the short names keep it. Both tables are searched by
// halves, so a name out of order would be missed.
TEST(RowDumpArgs, EveryOptionName)
{
    // key is null for the short names, which have no file key. The ids are plain numbers and the
    // long names cover 0 to 25, so renumbering the options fails here. The rows stand in byte
    // order, where a dash comes before the letters: --USE-THREADS precedes --USER.
    struct Name {
        const char* longName;
        const char* key;
        CodUint32 id;
    } names[] = {
        {"--BIT-FORMAT", "BIT-FORMAT", 23},
        {"--CHARACTER-SET", "CHARACTER-SET", 24},
        {"--CONFIG-FILE", "CONFIG-FILE", 13},
        {"--DATE-FORMAT", "DATE-FORMAT", 9},
        {"--EMPTY-STRING-AS-NULL", "EMPTY-STRING-AS-NULL", 25},
        {"--FIELDS-ENCLOSED-BY", "FIELDS-ENCLOSED-BY", 6},
        {"--FIELDS-TERMINATED-BY", "FIELDS-TERMINATED-BY", 7},
        {"--FILE", "FILE", 5},
        {"--FORMAT", "FORMAT", 17},
        {"--INLINE-BLOB-FORMAT", "INLINE-BLOB-FORMAT", 19},
        {"--LINES-TERMINATED-BY", "LINES-TERMINATED-BY", 8},
        {"--LOB", "LOB", 14},
        {"--LOGFILE", "LOGFILE", 15},
        {"--LOGLEVEL", "LOGLEVEL", 16},
        {"--OWNER", "OWNER", 4},
        {"--PASSWORD", "PASSWORD", 1},
        {"--QUERY", "QUERY", 20},
        {"--QUERY-FILE", "QUERY-FILE", 22},
        {"--QUERY-OUT-FILE", "QUERY-OUT-FILE", 21},
        {"--SERVER-HOST", "SERVER-HOST", 2},
        {"--TABLES", "TABLES", 3},
        {"--TIME-FORMAT", "TIME-FORMAT", 10},
        {"--TIMESTAMP-FORMAT", "TIMESTAMP-FORMAT", 11},
        {"--TIMESTAMP-TZ-FORMAT", "TIMESTAMP-TZ-FORMAT", 12},
        {"--USE-THREADS", "USE-THREADS", 18},
        {"--USER", "USER", 0},
        {"-F", nullptr, 5},
        {"-L", nullptr, 15},
        {"-O", nullptr, 4},
        {"-T", nullptr, 3},
        {"-ch", nullptr, 24},
        {"-f", nullptr, 17},
        {"-p", nullptr, 1},
        {"-q", nullptr, 20},
        {"-qf", nullptr, 22},
        {"-qo", nullptr, 21},
        {"-u", nullptr, 0},
    };
    auto lower = [](std::string s) {
        for (char& c : s) {
            // tolower is undefined for a negative value other than EOF, and char may be signed,
            // hence the cast to unsigned char first.
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        return s;
    };
    for (const Name& n : names) {
        std::vector<std::string> spellings = {n.longName};
        // A short name is tried in its exact spelling alone, because case tells options apart
        // there: -F is id 5 and -f is id 17.
        if (n.key != nullptr) {
            spellings.push_back(lower(n.longName));
        }
        for (const std::string& name : spellings) {
            // Declared inside the loop, so an id found for the previous spelling cannot pass for
            // the result of a lookup that returns 0 without setting it.
            CodUint32 id = EXP_PARAM_COUNT;
            // The last argument picks the table: COD_FALSE looks among the command line names with
            // their dashes, COD_TRUE below among the keys of the configuration file.
            EXPECT_EQ(rowDumpGetParamId(name.c_str(), &id, COD_FALSE), 0) << name;
            EXPECT_EQ(id, n.id) << name;
        }
        if (n.key != nullptr) {
            for (const std::string& key : {std::string(n.key), lower(n.key)}) {
                CodUint32 id = EXP_PARAM_COUNT;
                EXPECT_EQ(rowDumpGetParamId(key.c_str(), &id, COD_TRUE), 0) << key;
                EXPECT_EQ(id, n.id) << key;
            }
        }
    }
}

TEST(RowDumpArgs, NamesOutsideTheTablesAreUnknown)
{
    // the command line: a file key, a short name in other case and the date option's message name
    for (const char* name : {"USER", "-CH", "-Qf", "-qF", "-t", "--USERS", "--DATA-FORMAT", "-user", "--u"}) {
        // A value follows the name, so a name accepted by mistake would not end in the message for
        // a missing value. The refusal quotes the name as it was typed, with its case unchanged.
        DumpRun r = runDump({name, "x"});
        EXPECT_EQ(r.output, std::string("ZOREXP-00001 unknown parameter name '") + name + "'\n");
        EXPECT_EQ(r.result, -1);
    }
}

// Once the login and the format pass, each given empty value is refused by its own check, under
// the option's message name.
TEST(RowDumpArgs, AGivenEmptyValueIsRefused)
{
    // Leaving out an option such as -L is accepted, while giving it '' is not, so the decoder has
    // to tell a given empty value from an absent one. For the line terminator the empty value is
    // refused as an invalid value and not as a missing one.
    struct Case {
        std::string text;
        std::string output;
    } cases[] = {
        {"-u '' -p b -f csv", "ZOREXP-00004 --USER expected\n"},
        {"-u a -p '' -f csv", "ZOREXP-00004 --PASSWORD expected\n"},
        {"-u a -p b -f ''", "ZOREXP-00004 --FORMAT expected\n"},
        {kLogin + "--SERVER-HOST ''", "ZOREXP-00004 --SERVER-HOST expected\n"},
        {kLogin + "--DATE-FORMAT ''", "ZOREXP-00004 --DATA-FORMAT expected\n"},
        {kLogin + "--TIME-FORMAT ''", "ZOREXP-00004 --TIME-FORMAT expected\n"},
        {kLogin + "--TIMESTAMP-FORMAT ''", "ZOREXP-00004 --TIMESTAMP-FORMAT expected\n"},
        {kLogin + "--TIMESTAMP-TZ-FORMAT ''", "ZOREXP-00004 --TIMESTAMP-TZ-FORMAT expected\n"},
        {kLogin + "--LOB ''", "ZOREXP-00004 --LOB expected\n"},
        {kLogin + "-L ''", "ZOREXP-00004 --LOGFILE expected\n"},
        {kLogin + "--LOGLEVEL ''", "ZOREXP-00004 --LOGLEVEL expected\n"},
        {kLogin + "--INLINE-BLOB-FORMAT ''", "ZOREXP-00004 --INLINE-BLOB-FORMAT expected\n"},
        {kLogin + "-q ''", "ZOREXP-00004 --QUERY expected\n"},
        {kLogin + "-qo ''", "ZOREXP-00004 --QUERY-OUT-FILE expected\n"},
        {kLogin + "--BIT-FORMAT ''", "ZOREXP-00004 --BIT-FORMAT expected\n"},
        {kLogin + "-ch ''", "ZOREXP-00004 --CHARACTER-SET expected\n"},
        {kLogin + "--EMPTY-STRING-AS-NULL ''", "ZOREXP-00004 --EMPTY-STRING-AS-NULL expected\n"},
        {kLogin + "--LINES-TERMINATED-BY ''", "ZOREXP-00004 invalid parameter value ''\n"},
        {kLogin + "-T '' -O o", "ZOREXP-00004 --TABLES expected\n"},
        {kLogin + "-T t -O ''", "ZOREXP-00004 --OWNER expected\n"},
    };
    for (const Case& c : cases) {
        // The whole text goes in as one argument. This gives the same result as separate words,
        // because the words are split at blanks inside an argument too.
        DumpRun r = runDump({c.text});
        EXPECT_EQ(r.output, c.output) << c.text;
        EXPECT_EQ(r.result, -1) << c.text;
    }
}

// Each option's own check runs in option order and the first failure ends it; the rules across
// options come after all of them, in their own order.
TEST(RowDumpArgs, ChecksRunInOrder)
{
    // The order is that of the option ids, not of the words: --LOB is given last in its row but
    // has id 14, so it is reported before --BIT-FORMAT (23) and --EMPTY-STRING-AS-NULL (25).
    // Across options the order is the CSV characters, then --LOB with --INLINE-BLOB-FORMAT, then
    // tables and owner against a query.
    struct Case {
        std::string text;
        std::string output;
    } cases[] = {
        {"-u a -p b --SERVER-HOST '' -F ''", "ZOREXP-00004 --SERVER-HOST expected\n"},
        {"-u a -p b -F '' --USE-THREADS 70000", "ZOREXP-00004 --FILE expected\n"},
        {kLogin + "--EMPTY-STRING-AS-NULL x --BIT-FORMAT y --LOB z", "ZOREXP-00004 invalid parameter value 'z'\n"},
        {"-u a -p b --FIELDS-TERMINATED-BY '\"' -T t -q select 1", "ZOREXP-00004 --FORMAT expected\n"},
        {kLogin + "--FIELDS-ENCLOSED-BY | --INLINE-BLOB-FORMAT string -T t -q select 1",
         "ZOREXP-00004 the value of csv config must be different\n"},
        {kLogin + "--INLINE-BLOB-FORMAT String -T t -q select 1",
         "ZOREXP-00004 the value of --LOB conflicts with --INLINE-BLOB-FORMAT\n"},
        {kLogin + "-T t -O o -q select 1", "ZOREXP-00004 the value of --tables conflicts with --query or --query-file\n"},
        {kLogin + "-O o", "ZOREXP-00004 --TABLES expected\n"},
        // decoding stops at the first bad word, before any check
        {"-u '' -X y", "ZOREXP-00001 unknown parameter name '-X'\n"},
    };
    for (const Case& c : cases) {
        DumpRun r = runDump({c.text});
        EXPECT_EQ(r.output, c.output) << c.text;
        EXPECT_EQ(r.result, -1) << c.text;
    }
}

TEST(RowDumpArgs, ValuesEachCheckRefuses)
{
    // Rows without kLogin are refused by the setter while decoding, the others by the later check.
    // In hexadecimal 0x1 and 0x7e are accepted, and 0x0 and 0x7F are not. The line terminator
    // \xc3\xa9 is one letter in UTF-8 but two bytes, so it is refused like "ab". The thread count
    // 4294967295 still converts as a number and fails the range check.
    struct Case {
        std::string text;
        std::string output;
    } cases[] = {
        {"--FIELDS-TERMINATED-BY 0x0", "ZOREXP-00004 invalid hex parameter value 0x0\n"},
        {"--FIELDS-TERMINATED-BY 0x80", "ZOREXP-00004 invalid hex parameter value 0x80\n"},
        {"--FIELDS-TERMINATED-BY 0x", "ZOREXP-00004 invalid parameter value 0x\n"},
        {kLogin + "--FIELDS-TERMINATED-BY ' '", "ZOREXP-00004 invalid terminator parameter value  \n"},
        {kLogin + "--FIELDS-TERMINATED-BY 0x0D", "ZOREXP-00004 invalid terminator parameter value \r\n"},
        {kLogin + "--FIELDS-ENCLOSED-BY 0x20", "ZOREXP-00004 invalid enclose parameter value space\n"},
        {kLogin + "--LINES-TERMINATED-BY 'ab'", "ZOREXP-00004 invalid parameter value 'ab'\n"},
        {kLogin + "--LINES-TERMINATED-BY \xc3\xa9", "ZOREXP-00004 invalid parameter value '\xc3\xa9'\n"},
        {kLogin + "--USE-THREADS 4294967295", "ZOREXP-00004 invalid parameter value '4294967295'\n"},
        {kLogin + "-ch NOSUCHSET",
         "ZOREXP-00004 invalid charset, the value must be one of ASCII GBK UTF8 ISO88591 GB18030.\n"},
        {kLogin + "-ch utf16",
         "ZOREXP-00004 invalid charset, the value must be one of ASCII GBK UTF8 ISO88591 GB18030.\n"},
        {kLogin + "--INLINE-BLOB-FORMAT hex", "ZOREXP-00004 invalid parameter value 'hex'\n"},
        {kLogin + "--EMPTY-STRING-AS-NULL 1", "ZOREXP-00004 invalid parameter value '1'\n"},
    };
    for (const Case& c : cases) {
        DumpRun r = runDump({c.text});
        EXPECT_EQ(r.output, c.output) << c.text;
        EXPECT_EQ(r.result, -1) << c.text;
    }
}

// Settings every check lets through, silently: keywords in any case, the limits themselves, and
// the three CSV characters compared with case.
TEST(RowDumpArgs, AcceptedSettings)
{
    // Two bases are needed because tables and a query exclude each other: a setting that belongs
    // to one mode can be tried in that mode alone.
    const std::string tables = kLogin + "-T t -O o ";
    const std::string query = kLogin + "-q select 1 from dual ";
    // 65535 is the highest thread count accepted, as 65536 is refused, and 0 passes as well. The
    // row with a and A has two CSV characters that differ in case alone and still count as
    // different. The byte 0x7f passes as a raw line terminator, although 0x7F in hexadecimal is
    // refused for the field terminator.
    const std::string cases[] = {
        tables,
        "-u a -p b -f CSV -T t -O o",
        tables + "--LOB csv --INLINE-BLOB-FORMAT STRING",
        tables + "--LOB Csv --INLINE-BLOB-FORMAT binary",
        tables + "--BIT-FORMAT decimal --EMPTY-STRING-AS-NULL false",
        tables + "--EMPTY-STRING-AS-NULL True",
        tables + "--LOGLEVEL debug",
        tables + "--USE-THREADS 65535",
        tables + "--USE-THREADS 0",
        tables + "-ch gbk",
        tables + "--CHARACTER-SET utf8",
        tables + "--FIELDS-ENCLOSED-BY a --FIELDS-TERMINATED-BY A --LINES-TERMINATED-BY b",
        tables + "--FIELDS-ENCLOSED-BY 0x09",
        tables + "--LINES-TERMINATED-BY \x7f",
        tables + "--LINES-TERMINATED-BY \x01",
        query,
        query + "-qo out.csv --USE-THREADS 4",
    };
    for (const std::string& text : cases) {
        Options o;
        // The capture has to be ended before anything is asserted: gtest prints its failures to
        // standard output, so a failure reported in between would land in the captured text. That
        // is why the result is kept in a variable first.
        testing::internal::CaptureStdout();
        int result = o.decode(text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << text;
        EXPECT_EQ(result, 0) << text;
    }
}

TEST(RowDumpArgs, UseThreadsTakesOnlyAPlainNumber)
{
    // 4294967296 is 2 to the 32nd, one more than 32 bits hold, and fails in the conversion. "8 9"
    // is refused as a whole, because a value runs on to the next word starting with a dash.
    // Hexadecimal is understood for the CSV characters but not here.
    for (const char* value : {"abc", "4294967296", "1x", "8 9", "0x10"}) {
        DumpRun r = runDump({"--USE-THREADS", value});
        EXPECT_EQ(r.result, -1) << value;
        EXPECT_EQ(r.output.rfind("ZOR-", 0), 0u) << value << ": " << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << value << ": " << r.output;
    }
    Options o;
    // Decoded without the login checks, since the point is the conversion: the number is kept in
    // num and not as text.
    ASSERT_EQ(o.decode("--USE-THREADS 65535", false), 0);
    EXPECT_EQ(o.env()->params[EXP_PARALLEL].num, 65535u);
}

// gtest does not allow TEST and TEST_F in one suite, so the tests that need files have a suite
// name apart from RowDumpArgs. The directory and the write helper come from DumpDir.
class RowDumpFiles : public DumpDir {};

TEST_F(RowDumpFiles, CommandLineWinsOverTheConfigurationFile)
{
    // The file mixes the forms a reader has to accept: a comment line, keys in either case, and
    // "=" with or without blanks around it. The hexadecimal terminator is converted as on the
    // command line.
    std::string conf = write("exp.conf",
                             "# a comment\nUSER = fileuser\nowner = fileowner\nTABLES=t1\n"
                             "fields-terminated-by = 0x2C\n");
    Options o;
    // The file is named after -u, so if it were applied at that place, the rule that the last
    // value wins would give fileuser. The result lineuser shows that the source decides and not
    // the position.
    ASSERT_EQ(o.decode("-u lineuser -p x -f csv --CONFIG-FILE " + conf), 0);
    EXPECT_EQ(o.text(EXP_USER), "lineuser");
    EXPECT_EQ(o.text(EXP_OWNER), "fileowner");
    EXPECT_EQ(o.text(EXP_TABLE), "t1");
    EXPECT_EQ(o.text(EXP_FIELDS_TERMINATED), ",");
    // The mask keeps the two source bits, and equality with one of them also proves the other is
    // clear: the USER line in the file left no mark on the option.
    EXPECT_EQ(o.env()->params[EXP_USER].type & (EXP_PARAM_SET_BY_LINE | EXP_PARAM_SET_BY_FILE), EXP_PARAM_SET_BY_LINE);
    EXPECT_EQ(o.env()->params[EXP_OWNER].type & (EXP_PARAM_SET_BY_LINE | EXP_PARAM_SET_BY_FILE), EXP_PARAM_SET_BY_FILE);
}

TEST_F(RowDumpFiles, ConfigurationFileErrors)
{
    std::string unknown = write("unknown.conf", "USER=a\nBOGUS=1\n");
    DumpRun r = runDump({"--CONFIG-FILE", unknown});
    EXPECT_EQ(r.output, "ZOREXP-00001 unknown parameter name 'BOGUS\n");
    EXPECT_EQ(r.result, -1);

    // a password in a file others may read is refused, and never printed
    for (mode_t mode : {0644, 0640, 0604}) {
        // Each mode lets someone besides the owner read: 0644 the group and others, 0640 the
        // group, 0604 others. A failure prints the mode in decimal, so 0640 shows as 416.
        std::string open = write("open.conf", "PASSWORD=secret\n", mode);
        r = runDump({"-u", "a", "--CONFIG-FILE", open});
        EXPECT_EQ(r.output, "ZOREXP-00004 configuration file " + open +
                                " holds a password and must be readable by its owner only\n")
            << mode;
        EXPECT_EQ(r.result, -1);
    }
    // without a password the same file may be read by all
    std::string shared = write("shared.conf", "USER=a\n", 0644);
    // No user is given on the command line, so getting as far as the password message proves that
    // USER was taken from the file.
    r = runDump({"--CONFIG-FILE", shared});
    EXPECT_EQ(r.output, "ZOREXP-00004 --PASSWORD expected\n");
    std::string closed = write("closed.conf", "PASSWORD=secret\n", 0600);
    r = runDump({"-u", "a", "--CONFIG-FILE", closed});
    // Stopping at the format means the password check was passed, so the password in the file was
    // accepted with mode 0600.
    EXPECT_EQ(r.output, "ZOREXP-00004 --FORMAT expected\n");
    EXPECT_EQ(r.output.find("secret"), std::string::npos);
}

TEST_F(RowDumpFiles, QueryFile)
{
    // The query is stored exactly as the file has it: the semicolon and the line end stay in the
    // text.
    std::string q = write("q.sql", "select * from emp;\n");
    Options o;
    ASSERT_EQ(o.decode(kLogin + "-qf " + q), 0);
    EXPECT_EQ(o.text(EXP_QUERY), "select * from emp;\n");

    // saved on Windows: the byte-order mark is no text of the query
    std::string win = write("win.sql", "\xEF\xBB\xBFselect * from emp;\r\n");
    Options w;
    ASSERT_EQ(w.decode(kLogin + "-qf " + win), 0);
    // Of the Windows file the three leading bytes are dropped and nothing else; the carriage
    // return stays.
    EXPECT_EQ(w.text(EXP_QUERY), "select * from emp;\r\n");

    // a query on the command line wins: the file is never opened
    Options both;
    // The file does not exist, and opening it would fail with ZOR-00313 as in the last case of
    // this test. A result of 0 is therefore the proof that it was not tried.
    ASSERT_EQ(both.decode(kLogin + "-q select 1 from dual -qf " + dir_ + "/missing.sql"), 0);
    EXPECT_EQ(both.text(EXP_QUERY), "select 1 from dual");

    // 2097152 is 2 * 1024 * 1024, the smallest size refused; one byte less is still read.
    std::string big = write("big.sql", std::string(2097152, ' '));
    DumpRun r = runDump({"-u", "a", "-p", "b", "-f", "csv", "-qf", big});
    EXPECT_EQ(r.output, "ZOREXP-00004 --query-file param over maxsize 2M\n");
    EXPECT_EQ(r.result, -1);

    r = runDump({"-u", "a", "-p", "b", "-f", "csv", "-qf", dir_ + "/missing.sql"});
    // Just the start is compared, up to the file name, so what the message says after it is left
    // open.
    EXPECT_EQ(r.output.rfind("ZOR-00313 failed to open file " + dir_ + "/missing.sql", 0), 0u) << r.output;
}

TEST_F(RowDumpFiles, ConfigurationFileKeysAndValues)
{
    // The three lines cover a key in lower case, a query that takes precedence over a query file,
    // and a value the command line overrides: LOB=csv loses to --LOB lls.
    std::string conf = write("exp.conf", "use-threads = 8\nQuery = select 2 from dual\nLOB=csv\n");
    Options o;
    // a query the file gives keeps the query file unread, as one on the command line does
    ASSERT_EQ(o.decode(kLogin + "--LOB lls -qf " + dir_ + "/missing.sql --CONFIG-FILE " + conf), 0);
    EXPECT_EQ(o.text(EXP_QUERY), "select 2 from dual");
    EXPECT_EQ(o.env()->params[EXP_QUERY].type & (EXP_PARAM_SET_BY_LINE | EXP_PARAM_SET_BY_FILE), EXP_PARAM_SET_BY_FILE);
    // Still 8 although a query is set, since rowDumpAdjustArgsText has not been called here.
    EXPECT_EQ(o.env()->params[EXP_PARALLEL].num, 8u);
    EXPECT_EQ(o.text(EXP_LOB), "lls");

    // text is the whole content of the configuration file. In the last row the owner comes from
    // the file and the query from the command line, so the rules across options have to hold
    // whatever the source of each value.
    struct Case {
        std::string text;
        std::string output;
    } cases[] = {
        // keys are the names without dashes; the long names and the short ones are unknown here
        {"--USER=a\n", "ZOREXP-00001 unknown parameter name '--USER\n"},
        {"u=a\n", "ZOREXP-00001 unknown parameter name 'u\n"},
        {"DATA-FORMAT=x\n", "ZOREXP-00001 unknown parameter name 'DATA-FORMAT\n"},
        // a value from the file goes through the option's own setter and check
        {"FIELDS-TERMINATED-BY=0x7F\n", "ZOREXP-00004 invalid hex parameter value 0x7F\n"},
        {"FORMAT=xml\n", "ZOREXP-00004 invalid parameter value 'xml'\n"},
        {"FORMAT=csv\nOWNER=o\n", "ZOREXP-00004 the value of --owner conflicts with --query or --query-file\n"},
    };
    for (const Case& c : cases) {
        std::string bad = write("bad.conf", c.text);
        // The format is left out on the command line on purpose: the FORMAT rows can then take
        // effect, as a value given there would win over the file. The query is passed as two
        // words, which are joined again into "select 1".
        DumpRun r = runDump({"-u", "a", "-p", "b", "-q", "select", "1", "--CONFIG-FILE", bad});
        EXPECT_EQ(r.output, c.output) << c.text;
        EXPECT_EQ(r.result, -1) << c.text;
    }
}

TEST_F(RowDumpFiles, QueryFileModes)
{
    std::string q = write("q.sql", "select 3 from dual");
    // named in the configuration file, the query file is read as well
    std::string conf = write("q.conf", "QUERY-FILE=" + q + "\n");
    Options o;
    ASSERT_EQ(o.decode(kLogin + "--USE-THREADS 8 --CONFIG-FILE " + conf), 0);
    EXPECT_EQ(o.text(EXP_QUERY), "select 3 from dual");
    // The query came from a file that another file named, and it still counts as a query here: the
    // thread count drops from 8 to 1.
    rowDumpAdjustArgsText(o.env());
    EXPECT_EQ(o.env()->params[EXP_PARALLEL].num, 1u);

    // the largest query file there may be
    std::string largest = write("largest.sql", "select" + std::string(2097151 - 6, ' '));
    Options l;
    ASSERT_EQ(l.decode(kLogin + "-qf " + largest), 0);
    EXPECT_EQ(l.text(EXP_QUERY).size(), 2097151u);

    // more holds the words added to a command line that already names a query file. The refusals
    // match those for -q, so a query read from a file excludes tables and owner in the same way.
    struct Case {
        std::vector<std::string> more;
        std::string output;
    } cases[] = {
        {{"-T", "t"}, "ZOREXP-00004 the value of --tables conflicts with --query or --query-file\n"},
        {{"-O", "o"}, "ZOREXP-00004 the value of --owner conflicts with --query or --query-file\n"},
    };
    for (const Case& c : cases) {
        // Built anew for each row, because the insert below changes it; otherwise -T would still
        // be there when the row for -O runs and its message would come first.
        std::vector<std::string> args = {"-u", "a", "-p", "b", "-f", "csv", "-qf", q};
        args.insert(args.end(), c.more.begin(), c.more.end());
        DumpRun r = runDump(args);
        EXPECT_EQ(r.output, c.output) << c.more[0];
        EXPECT_EQ(r.result, -1);
    }
}

}  // namespace
