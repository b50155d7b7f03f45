// Messages of the shell and of the server, the banner, the usage text and HELP.
#include "error/oxi_qac_errors.h"
#include "zsql_fixture.h"

namespace {

class MessageTest : public ZsqlTest {};

// BannerAndUsage compares this text whole for the version and again as the start of the usage
// text, so a change of the banner shows up in both checks.
const char* const kBanner = "ZorvelDB SQL Standard Edition Release 1.0.0.0 x86_64\n";

// Each call of printed() gives only what came out since the call before, so every expectation here
// covers just the message above it.
TEST_F(MessageTest, ShellMessages)
{
    zsqlError(ZSQLE_NOT_CONNECTED, "connection is not established");
    EXPECT_EQ(printed(), "ZORSQL-00005 connection is not established\n");
    // The code is filled with zeros to five digits, 30 becoming 00030, and the shell ends the line
    // itself: the format carries no newline.
    zsqlError(ZSQLE_NESTED_DEPTH, "ZORSQL command procedures may only be nested to a depth of %d.", 20);
    EXPECT_EQ(printed(), "ZORSQL-00030 ZORSQL command procedures may only be nested to a depth of 20.\n");
    // With messages off only the formatted text itself shows.
    ctx()->oFlag &= ~ZSQL_PRINT_MSG;
    zsqlError(ZSQLE_HELP, "this topic was not found.");
    // The code prefix and the closing newline both go with the flag; HelpPages shows the same
    // message with them, under ZORSQL-00014.
    EXPECT_EQ(printed(), "this topic was not found.");
}

TEST_F(MessageTest, ServerErrorWithAndWithoutPosition)
{
    // The printed text comes from the error raised here. The empty string given to zsqlError below
    // adds nothing to it.
    COD_RAISE(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: %s", "syntax");
    codSetPos(CodTextPos{2, 5, 0});
    zsqlError(ZSQLE_FROM_OXC, "%s", "");
    EXPECT_EQ(printed(), "\n[2:5]ZOR-08064 invalid parameter, reason: syntax\n\n");
    EXPECT_EQ(gCmdEnv.whenError.sqlErrorCode, 8064);
    EXPECT_EQ(codGetErrorCode(), 0);  // the message was taken off the record

    COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    zsqlError(ZSQLE_FROM_OXC, "%s", "");
    EXPECT_EQ(printed(), "\nZOR-08045 invalid null pointer\n\n");
    EXPECT_EQ(gCmdEnv.whenError.sqlErrorCode, 8045);
}

// Two errors are on record, 8045 below 8064. Reporting takes off 8064, and codGetErrorCode() then
// gives 8045 again.
TEST_F(MessageTest, EachMessageTakesOnlyTheNewestErrorOffTheRecord)
{
    // The error under the newest one stays for the caller; messages off still keep the code.
    COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    COD_RAISE(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: %s", "syntax");
    ctx()->oFlag &= ~ZSQL_PRINT_MSG;
    zsqlError(ZSQLE_FROM_OXC, "%s", "");
    // Unlike a shell message, which keeps its bare text with messages off, a server error prints
    // nothing at all.
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(gCmdEnv.whenError.sqlErrorCode, 8064);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_INVALID_NULL_PTR);
    ctx()->oFlag |= ZSQL_PRINT_MSG;

    // This goes on top of the 8045 still on record. The shell message that follows removes it
    // without showing its text.
    COD_RAISE(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: %s", "syntax");
    zsqlError(ZSQLE_NOTHING, "nothing");
    EXPECT_EQ(printed(), "ZORSQL-00011 nothing\n");
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_INVALID_NULL_PTR);
    EXPECT_EQ(gCmdEnv.whenError.sqlErrorCode, 8064);  // only the library's messages set it
}

TEST_F(MessageTest, BannerAndUsage)
{
    zsqlPrintVersion();
    EXPECT_EQ(printed(), kBanner);
    zsqlPrintCmdHelp();
    EXPECT_EQ(printed(), std::string(kBanner) +
                             "Usage 1: zorsql -H | -V\n"
                             "\n"
                             "    -H\t\t  show version and help\n"
                             "    -V\t\t  show version\n"
                             "\n"
                             "Usage 2: zorsql [ [-S] [{logon | /nolog}] [<option> | <start>] ]\n"
                             "\n"
                             "  -S\t\t  set silent mode\n"
                             "\n"
                             "  <logon> is: {<username>[/<password>][@<connect_identifier>] | / }\n"
                             "\t      [AS {SYSDBA | SYSOPER | SYSBACKUP}]\n"
                             "\n"
                             "    /nolog\t  start zorsql console only\n"
                             "\n"
                             "  <option> is [ -c \"SQL\" | -f [-e] filename]\n"
                             "    -c\t\t  run only single command and exit\n"
                             "    -f\t\t  execute commands from file, then exit\n"
                             "    -e\t\t  echo commands sent to server\n"
                             "\n"
                             "  <start> is @filename[.ext]\n"
                             "\n"
                             "    Runs the specified SQL script from the local file system (filename.ext)\n"
                             "\n");
    ctx()->setSilent = COD_TRUE;
    zsqlPrintVersion();
    EXPECT_EQ(printed(), "");
    zsqlPrintCmdHelp();
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // usage text comes first with no banner before it.
    EXPECT_EQ(printed().rfind("Usage 1: zorsql -H | -V\n", 0), 0u);  // silent drops only the banner
}

TEST_F(MessageTest, HelpPages)
{
    // The text is passed with its length and its const cast away, so zsqlHelp must not write to
    // it: the arguments are string literals.
    auto help = [&](const char* args) {
        CodText t = {const_cast<CodChar*>(args), static_cast<CodUint32>(strlen(args)), 0};
        zsqlHelp(&t);
        return printed();
    };
    EXPECT_EQ(help(""), " HELP\n ---\n HELP|? [topic]\n");
    const std::string setPage =
        " SET\n ---\n\n SET a system variable to alter current environment for current session\n\n"
        " SET system_variable value\n\n"
        "  AUTOCOMMIT\n  AUTOTRACE\n  COMPAT_VECTOR\n  DEFINE\n  DIRECTEXECUTE\n  FEEDBACK\n  HEADING\n"
        "  LASTLOGININFO\n  NUMWIDTH\n  SERVEROUTPUT\n  TIMING\n  VERIFY\n\n";
    // The leading blank is skipped and letter case is ignored, so " set" and "SET" lead to the
    // same page.
    EXPECT_EQ(help(" set"), setPage);
    EXPECT_EQ(help("SET"), setPage);
    EXPECT_EQ(help(" ShOw "),
              " SHOW\n ----\n\n Show the value of system variable, or the environment\n\n SHO[W] option\n\n"
              "  system_variable\n\n");
    // The semicolon counts as part of the topic, so "SET;" matches no page.
    EXPECT_EQ(help(" SET;"), "ZORSQL-00014 this topic was not found.\n");
    EXPECT_EQ(help(" foo"), "ZORSQL-00014 this topic was not found.\n");
    // A null pointer with length 0 is taken like an empty topic and gives the general page.
    CodText none = {nullptr, 0, 0};
    zsqlHelp(&none);
    EXPECT_EQ(printed(), " HELP\n ---\n HELP|? [topic]\n");
    // With messages off the pages are not shown; an unknown topic still shows its text.
    ctx()->oFlag &= ~ZSQL_PRINT_MSG;
    for (const char* topic : {"", "set", "show"}) {
        EXPECT_EQ(help(topic), "") << topic;
    }
    EXPECT_EQ(help("foo"), "this topic was not found.");
}

}  // namespace
