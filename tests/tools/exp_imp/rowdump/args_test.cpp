// The export's options as the user gives them: the command line, the configuration file and the
// query file, each option's own check and the rules across options. Nothing here reaches a server.
#include <gtest/gtest.h>

#include "rowdump_support.h"

namespace {

using rdtest::DumpDir;
using rdtest::DumpRun;
using rdtest::Options;
using rdtest::runDump;

const std::string kLogin = "-u a -p b -f csv ";

TEST(RowDumpArgs, EveryFailureIsOneLineAndMinusOne)
{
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
        EXPECT_EQ(r.output, c.output) << (c.args.empty() ? "(none)" : c.args.back());
        EXPECT_EQ(r.result, -1);
    }
}

TEST(RowDumpArgs, NumberErrorOfUseThreadsIsTheErrorRecord)
{
    DumpRun r = runDump({"--USE-THREADS", "abc"});
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.output.rfind("ZOR-", 0), 0u) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
}

TEST(RowDumpArgs, ArgumentsBeyondTheBufferAreRefused)
{
    std::vector<std::string> args = {"-q", std::string(16380, 'x'), "yy"};
    DumpRun r = runDump(args);
    EXPECT_EQ(r.output, "ZOREXP-00002 too many arguments\n");
    EXPECT_EQ(r.result, -1);
    // just inside: the text is decoded (and fails for a missing user)
    r = runDump({"-q", std::string(16378, 'x')});
    EXPECT_EQ(r.output, "ZOREXP-00004 --USER expected\n");
}

TEST(RowDumpArgs, ValuesAsStored)
{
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
        Options o;
        ASSERT_EQ(o.decode(c.text, false), 0) << c.text;
        EXPECT_EQ(o.text(c.id), c.value) << c.text;
    }
}

TEST(RowDumpArgs, LobCaseAndQueryModeForcesOneThread)
{
    Options o;
    ASSERT_EQ(o.decode(kLogin + "--LOB lls -q select 1 from dual --USE-THREADS 8"), 0);
    EXPECT_TRUE(lobExportLls(o.env()->params));
    rowDumpAdjustArgsText(o.env());
    EXPECT_EQ(o.env()->params[EXP_PARALLEL].num, 1u);

    Options t;
    ASSERT_EQ(t.decode(kLogin + "-T a -O o --USE-THREADS 8"), 0);
    rowDumpAdjustArgsText(t.env());
    EXPECT_EQ(t.env()->params[EXP_PARALLEL].num, 8u);
}

class RowDumpFiles : public DumpDir {};

TEST_F(RowDumpFiles, CommandLineWinsOverTheConfigurationFile)
{
    std::string conf = write("exp.conf",
                             "# a comment\nUSER = fileuser\nowner = fileowner\nTABLES=t1\n"
                             "fields-terminated-by = 0x2C\n");
    Options o;
    ASSERT_EQ(o.decode("-u lineuser -p x -f csv --CONFIG-FILE " + conf), 0);
    EXPECT_EQ(o.text(EXP_USER), "lineuser");
    EXPECT_EQ(o.text(EXP_OWNER), "fileowner");
    EXPECT_EQ(o.text(EXP_TABLE), "t1");
    EXPECT_EQ(o.text(EXP_FIELDS_TERMINATED), ",");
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
        std::string open = write("open.conf", "PASSWORD=secret\n", mode);
        r = runDump({"-u", "a", "--CONFIG-FILE", open});
        EXPECT_EQ(r.output, "ZOREXP-00004 configuration file " + open +
                                " holds a password and must be readable by its owner only\n")
            << mode;
        EXPECT_EQ(r.result, -1);
    }
    // without a password the same file may be read by all
    std::string shared = write("shared.conf", "USER=a\n", 0644);
    r = runDump({"--CONFIG-FILE", shared});
    EXPECT_EQ(r.output, "ZOREXP-00004 --PASSWORD expected\n");
    std::string closed = write("closed.conf", "PASSWORD=secret\n", 0600);
    r = runDump({"-u", "a", "--CONFIG-FILE", closed});
    EXPECT_EQ(r.output, "ZOREXP-00004 --FORMAT expected\n");
    EXPECT_EQ(r.output.find("secret"), std::string::npos);
}

TEST_F(RowDumpFiles, QueryFile)
{
    std::string q = write("q.sql", "select * from emp;\n");
    Options o;
    ASSERT_EQ(o.decode(kLogin + "-qf " + q), 0);
    EXPECT_EQ(o.text(EXP_QUERY), "select * from emp;\n");

    // a query on the command line wins: the file is never opened
    Options both;
    ASSERT_EQ(both.decode(kLogin + "-q select 1 from dual -qf " + dir_ + "/missing.sql"), 0);
    EXPECT_EQ(both.text(EXP_QUERY), "select 1 from dual");

    std::string big = write("big.sql", std::string(2097152, ' '));
    DumpRun r = runDump({"-u", "a", "-p", "b", "-f", "csv", "-qf", big});
    EXPECT_EQ(r.output, "ZOREXP-00004 --query-file param over maxsize 2M\n");
    EXPECT_EQ(r.result, -1);

    r = runDump({"-u", "a", "-p", "b", "-f", "csv", "-qf", dir_ + "/missing.sql"});
    EXPECT_EQ(r.output.rfind("ZOR-00313 failed to open file " + dir_ + "/missing.sql", 0), 0u) << r.output;
}

}  // namespace
