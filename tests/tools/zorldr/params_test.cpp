// The loader's settings in the process: the login argument's parts, the values each keyword
// stores, the keyword table's look-up, the joined text's limit, the control file and the
// overwriting of passwords in the argument list; and the exit chain.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "ldr_entry.h"
#include "ldr_load.h"
#include "ldr_params.h"

namespace {

// The length decides where the text ends, not a NUL, so a stray NUL inside a stored value would
// show up in a comparison. A text whose pointer is null reads as empty, which lets a test compare
// a setting that was never filled in.
std::string str(const CodText& t)
{
    return t.str == nullptr ? std::string() : std::string(t.str, t.len);
}

// Arguments the parser may overwrite, as the process's own would be.
struct Args {
    // The pointers are taken from the strings once they sit in store, because a short string may
    // keep its characters inside the object itself. For the same reason store must not grow or be
    // reassigned afterwards, and a copied Args would still point at the buffers of the one it was
    // copied from.
    explicit Args(std::vector<std::string> a) : store(std::move(a))
    {
        for (std::string& s : store) {
            ptrs.push_back(s.data());
        }
    }
    // Only the arguments after the program name are held and counted, so the login argument is the
    // first.
    CodInt32 count() const { return static_cast<CodInt32>(ptrs.size()); }
    std::vector<std::string> store;
    std::vector<CodChar*> ptrs;
};

// Every parse in a test draws on the one allocator in loader_, which is set up before the body and
// given up through the exit chain after it. Results land in params_, and a second parse replaces
// them, so they have to be checked before the next call.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        codCleanError();
        // A fatal failure here makes GoogleTest skip the test body, so nothing is parsed with an
        // allocator that was not set up. TearDown still runs.
        ASSERT_EQ(zorLdrInitMemCtx(&loader_), 0);
    }
    void TearDown() override
    {
        ldrOnExitProc(&loader_.exitCtx, 0);
        codCleanError();
    }
    // The whole command line after the program name; 0 or -1.
    CodResult parse(Args& args)
    {
        // Settings and error are both cleared first, so a row in a table of cases cannot pass on a
        // value or an error left by the row before it.
        params_ = {};
        codCleanError();
        return zorParseLoadParams(&params_, &loader_.memCtx.memAlloc, args.count(), args.ptrs.data());
    }
    CodResult parsePairs(const std::vector<std::string>& pairs)
    {
        // The parser expects a login first, so a fixed one goes before the pairs. It also gives
        // USER, PASSWORD and URL pairs something to override.
        std::vector<std::string> all = {"u/p"};
        all.insert(all.end(), pairs.begin(), pairs.end());
        // These arguments are gone when the call returns, while the tests go on reading params_.
        // The texts the parser stores must therefore not point into the argument strings.
        Args args(all);
        return parse(args);
    }
    // Code and message are joined so that one comparison checks both. It reads the current error,
    // so it must be called before the next parse clears it. The code is not padded here, unlike
    // the five digits in the final lines of a run.
    static std::string error() { return "ZOR-" + std::to_string(codGetErrorCode()) + " " + codGetLastErrorMsg(); }

    ZorLdr loader_{};
    LdrParams params_{};
};

TEST_F(Settings, LoginArgumentParts)
{
    // The first slash outside quotes ends the user, so u/p/q@h:1 gives the password p/q, and a
    // slash or @ inside quotes separates nothing. Blanks around the whole argument are dropped.
    // The long rows sit exactly on the limits: 67 bytes for the user, 255 for the password and 255
    // for the URL.
    struct Case {
        std::string login;
        std::string user, passwd, url;
    } cases[] = {
        {"scott/tiger@127.0.0.1:1688", "scott", "tiger", "127.0.0.1:1688"},
        {"scott/tiger", "scott", "tiger", ""},
        {"  scott/tiger@h:1  ", "scott", "tiger", "h:1"},
        {"\"a/b\"/pw@h:1", "\"a/b\"", "pw", "h:1"},          // the quoted user keeps its quotes
        {"u/\"p@w/x\"@h:1", "u", "p@w/x", "h:1"},            // the quoted password loses them
        {"u/p/q@h:1", "u", "p/q", "h:1"},
        {std::string(67, 'u') + "/p", std::string(67, 'u'), "p", ""},
        {"u/" + std::string(255, 'p'), "u", std::string(255, 'p'), ""},
        {"u/p@" + std::string(255, 'h'), "u", "p", std::string(255, 'h')},
        // only the password as given must not be empty: its quotes may leave nothing
        {"u/\"\"@h:1", "u", "", "h:1"},
        {"u/\"", "u", "", ""},
    };
    for (const Case& c : cases) {
        // The parser overwrites what it is given, so each row gets its own copy and c.login stays
        // readable for the messages.
        Args args({c.login});
        ASSERT_EQ(parse(args), 0) << c.login << ": " << error();
        EXPECT_EQ(str(params_.user), c.user) << c.login;
        EXPECT_EQ(str(params_.passwd), c.passwd) << c.login;
        EXPECT_EQ(str(params_.url), c.url) << c.login;
        // each part ends with a NUL for the client library
        EXPECT_EQ(params_.user.str[params_.user.len], '\0');
        EXPECT_EQ(params_.passwd.str[params_.passwd.len], '\0');
        EXPECT_EQ(params_.url.str[params_.url.len], '\0');
        // The whole argument is blanked, not just the password: scott/tiger becomes 11 NULs. The
        // std::string keeps its size, so the comparison covers every byte.
        EXPECT_EQ(args.store[0], std::string(c.login.size(), '\0')) << c.login;
    }
}

TEST_F(Settings, BadLoginArgumentsKeepTheirError)
{
    // The lengths are one past the limits accepted above: 68, 256 and 256. A user that is too long
    // gets the general format error, while the password and the URL have errors of their own. An
    // unquoted empty password, as in u/@h, is refused although u/""@h:1 is accepted.
    struct Case {
        std::string login;
        std::string error;
    } cases[] = {
        {"", "ZOR-4869 invalid user/password format"},
        {"u", "ZOR-4869 invalid user/password format"},
        {"/u/p", "ZOR-4869 invalid user/password format"},
        {"u/", "ZOR-4869 invalid user/password format"},
        {"\"u/p\"", "ZOR-4869 invalid user/password format"},
        {"@u/p", "ZOR-4869 invalid user/password format"},
        {"u/@h", "ZOR-4869 invalid user/password format"},
        {std::string(68, 'u') + "/p", "ZOR-4869 invalid user/password format"},
        {"u/" + std::string(256, 'p'), "ZOR-4870 the password length is too long"},
        {"u/p@" + std::string(256, 'h'), "ZOR-4871 invalid server URL"},
    };
    for (const Case& c : cases) {
        Args args({c.login});
        EXPECT_EQ(parse(args), -1) << c.login;
        EXPECT_EQ(error(), c.error) << c.login;
    }
}

TEST_F(Settings, DefaultsWithoutPairs)
{
    ASSERT_EQ(parsePairs({}), 0) << error();
    EXPECT_EQ(params_.batchSize, 4032u);
    EXPECT_EQ(params_.charset, LDR_CHARSET_NOT_GIVEN);
    EXPECT_EQ(params_.packetSize, 131072u);
    // For the pool size and the sender count, 0 can only mean that the keyword was not given,
    // since both keywords refuse 0 as a value. That does not hold for GIS_SRID and SENDER_TIMEOUT,
    // which accept it.
    EXPECT_EQ(params_.connPoolSize, 0u);
    EXPECT_EQ(params_.senderCount, 0u);
    // The stored sizes are in bytes, while the keywords take larger units. The chunk default is
    // 128 * 1048576 and the line default is 126 * 1024.
    EXPECT_EQ(params_.csvChunkSize, 134217728u);
    EXPECT_EQ(params_.csvLineSize, 129024u);
    EXPECT_EQ(params_.gisSrid, 0u);
    EXPECT_EQ(str(params_.dateFormat), "yyyy-mm-dd hh24:mi:ss");
    EXPECT_EQ(str(params_.timeFormat), "hh24:mi:ss.ff");
    EXPECT_EQ(str(params_.timestampFormat), "yyyy-mm-dd hh24:mi:ss.ff");
    EXPECT_EQ(str(params_.timestampTzFormat), "yyyy-mm-dd hh24:mi:ss.ff tzh:tzm");
    EXPECT_EQ(str(params_.logPath), "./");
    EXPECT_EQ(str(params_.logLevel), "INFO");
    EXPECT_EQ(str(params_.ctrlFile), "");
    EXPECT_EQ(str(params_.ctrlText), "");
    EXPECT_EQ(params_.mode, LDR_MODE_BATCH);
    EXPECT_EQ(params_.progress, LDR_PROGRESS_NULL);
    EXPECT_EQ(params_.inlineBlobFmt, LDR_INLINE_BLOB_BINARY);
    EXPECT_EQ(params_.slicePolicy, LDR_ALLOC_SLICE_SEQUENCE);
    EXPECT_FALSE(params_.isNullLobEmpty);
    EXPECT_EQ(params_.maxMemSize, 40u);
    EXPECT_EQ(params_.bitColFmt, LDR_BIT_COL_BINARY);
    EXPECT_FALSE(params_.deleteFile);
    EXPECT_TRUE(params_.emptyStringAsNull);
    EXPECT_EQ(params_.senderTimeout, 30u);
}

TEST_F(Settings, StoredValues)
{
    // Each row carries its own check because the fields differ in type. When a keyword is repeated
    // the last pair wins, and a pair may be spread over several arguments. CSV_CHUNK_SIZE is
    // multiplied by 1048576, so 4095 gives 4293918720, which still fits 32 bits where 4096 would
    // not. CSV_LINE_SIZE is multiplied by 1024. Only the outer quotes of a text are removed:
    // doubled quotes inside CONTROL_TEXT stay doubled.
    struct Case {
        std::vector<std::string> pairs;
        std::function<bool(const LdrParams&)> holds;
    } cases[] = {
        {{"BATCH_SIZE=65535"}, [](const LdrParams& p) { return p.batchSize == 65535; }},
        {{"batch_size=1"}, [](const LdrParams& p) { return p.batchSize == 1; }},
        {{"BATCH_SIZE=5", "BATCH_SIZE=7"}, [](const LdrParams& p) { return p.batchSize == 7; }},
        {{"BATCH_SIZE", "=", "9"}, [](const LdrParams& p) { return p.batchSize == 9; }},
        {{"CSV_CHUNK_SIZE=16"}, [](const LdrParams& p) { return p.csvChunkSize == 16u * 1048576; }},
        {{"CSV_CHUNK_SIZE=4095"}, [](const LdrParams& p) { return p.csvChunkSize == 4095u * 1048576; }},
        {{"CSV_LINE_SIZE=1048576"}, [](const LdrParams& p) { return p.csvLineSize == 1073741824u; }},
        {{"PACKET_SIZE=524288"}, [](const LdrParams& p) { return p.packetSize == 524288; }},
        {{"CONN_POOL_SIZE=32"}, [](const LdrParams& p) { return p.connPoolSize == 32; }},
        {{"SENDERS=128"}, [](const LdrParams& p) { return p.senderCount == 128; }},
        {{"GIS_SRID=2147483647"}, [](const LdrParams& p) { return p.gisSrid == 2147483647u; }},
        {{"SENDER_TIMEOUT=0"}, [](const LdrParams& p) { return p.senderTimeout == 0; }},
        {{"MAX_MEM_SIZE=1"}, [](const LdrParams& p) { return p.maxMemSize == 1; }},
        {{"MODE=basic"}, [](const LdrParams& p) { return p.mode == LDR_MODE_BASIC; }},
        {{"MODE=Batch"}, [](const LdrParams& p) { return p.mode == LDR_MODE_BATCH; }},
        {{"PROGRESS=detail"}, [](const LdrParams& p) { return p.progress == LDR_PROGRESS_DETAIL; }},
        {{"INLINE_BLOB_FORMAT=string"}, [](const LdrParams& p) { return p.inlineBlobFmt == LDR_INLINE_BLOB_STRING; }},
        {{"SLICE_POLICY=random"}, [](const LdrParams& p) { return p.slicePolicy == LDR_ALLOC_SLICE_RANDOM; }},
        {{"BIT_FORMAT=decimal"}, [](const LdrParams& p) { return p.bitColFmt == LDR_BIT_COL_DECIMAL; }},
        {{"DELETE=true"}, [](const LdrParams& p) { return p.deleteFile == COD_TRUE; }},
        {{"EMPTY_STRING_AS_NULL=false"}, [](const LdrParams& p) { return p.emptyStringAsNull == COD_FALSE; }},
        {{"CHARACTER_SET='gbk'"}, [](const LdrParams& p) { return p.charset == 1; }},
        {{"CHARACTER_SET=gb18030"}, [](const LdrParams& p) { return p.charset == 5; }},
        {{"CHARACTER_SET=\"binary\""}, [](const LdrParams& p) { return p.charset == 255; }},
        {{"CONTROL_TEXT='LOAD DATA INFILE ''a.csv'' INTO TABLE t'"},
         [](const LdrParams& p) { return str(p.ctrlText) == "LOAD DATA INFILE ''a.csv'' INTO TABLE t"; }},
        {{"DATE_FORMAT='yyyy/mm/dd'"}, [](const LdrParams& p) { return str(p.dateFormat) == "yyyy/mm/dd"; }},
        {{"TIMESTAMP_TZ_FORMAT='yyyy-mm-dd hh24:mi:ss tzh:tzm'"},
         [](const LdrParams& p) { return str(p.timestampTzFormat) == "yyyy-mm-dd hh24:mi:ss tzh:tzm"; }},
        {{"LOG_LEVEL=debug"}, [](const LdrParams& p) { return str(p.logLevel) == "debug"; }},
        {{"LOG_PATH=/tmp"}, [](const LdrParams& p) { return str(p.logPath) == "/tmp"; }},
        {{"USER=\"Mixed\""}, [](const LdrParams& p) { return str(p.user) == "Mixed"; }},
        {{"URL=h:2"}, [](const LdrParams& p) { return str(p.url) == "h:2"; }},
        {{"PASSWORD='"}, [](const LdrParams& p) { return str(p.passwd).empty(); }},  // a lone quote leaves nothing
        {{"batch_size=100"}, [](const LdrParams& p) { return p.batchSize == 100; }},
        {{"MODE=batch", "MODE=basic", "MODE=batch"}, [](const LdrParams& p) { return p.mode == LDR_MODE_BATCH; }},
        {{"PACKET_SIZE=65536"}, [](const LdrParams& p) { return p.packetSize == 65536; }},
        {{"CSV_LINE_SIZE=1"}, [](const LdrParams& p) { return p.csvLineSize == 1024; }},
        {{"SENDER_TIMEOUT=86400"}, [](const LdrParams& p) { return p.senderTimeout == 86400; }},
        {{"CHARACTER_SET=ascii"}, [](const LdrParams& p) { return p.charset == 0; }},
        {{"CHARACTER_SET=Utf8"}, [](const LdrParams& p) { return p.charset == 2; }},
        {{"CHARACTER_SET='iso88591'"}, [](const LdrParams& p) { return p.charset == 3; }},
        {{"DELETE=FALSE", "EMPTY_STRING_AS_NULL=TRUE", "PROGRESS=NULL", "SLICE_POLICY=sequence",
          "INLINE_BLOB_FORMAT=binary", "BIT_FORMAT=Binary"},
         [](const LdrParams& p) {
             // These values equal the defaults, so this row is about the words being accepted, in
             // upper, lower and mixed case.
             return !p.deleteFile && p.emptyStringAsNull && p.progress == LDR_PROGRESS_NULL &&
                    p.slicePolicy == LDR_ALLOC_SLICE_SEQUENCE && p.inlineBlobFmt == LDR_INLINE_BLOB_BINARY &&
                    p.bitColFmt == LDR_BIT_COL_BINARY;
         }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(parsePairs(c.pairs), 0) << c.pairs[0] << ": " << error();
        EXPECT_TRUE(c.holds(params_)) << c.pairs[0];
    }
}

TEST_F(Settings, EveryKeywordIsFoundInEitherCase)
{
    // One acceptable value for each keyword that can be parsed without further setup. CONTROL_FILE
    // and NULL are missing because the loop handles them apart. A keyword added to the table needs
    // an entry here too.
    const std::map<std::string, std::string> values = {
        {"BATCH_SIZE", "1"},         {"BIT_FORMAT", "BINARY"},          {"CHARACTER_SET", "UTF8"},
        {"CONN_POOL_SIZE", "1"},     {"CONTROL_TEXT", "x"},             {"CSV_CHUNK_SIZE", "16"},
        {"CSV_LINE_SIZE", "1"},      {"DATE_FORMAT", "yyyy"},           {"DELETE", "FALSE"},
        {"EMPTY_STRING_AS_NULL", "TRUE"}, {"GIS_SRID", "0"},            {"INLINE_BLOB_FORMAT", "BINARY"},
        {"LOG_LEVEL", "INFO"},       {"LOG_PATH", "/"},                 {"MAX_MEM_SIZE", "1"},
        {"MODE", "BATCH"},           {"PACKET_SIZE", "65536"},          {"PASSWORD", "x"},
        {"PROGRESS", "NULL"},        {"SENDERS", "1"},                  {"SENDER_TIMEOUT", "0"},
        {"SLICE_POLICY", "SEQUENCE"}, {"TIMESTAMP_FORMAT", "yyyy"},     {"TIMESTAMP_TZ_FORMAT", "yyyy"},
        {"TIME_FORMAT", "hh24"},     {"URL", "x"},                      {"USER", "x"},
    };
    for (CodUint32 i = 0; i < gLdrTokenSet.count; i++) {
        std::string upper = str(gLdrTokenSet.items[i].text);
        std::string lower = upper;
        // The cast to unsigned char matters because tolower is undefined for negative values other
        // than EOF.
        for (char& ch : lower) {
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        }
        // Comparing neighbours is enough to prove the whole order, and the strict comparison also
        // rules out duplicates. The order is by byte, and the underscore comes after the capital
        // letters, so SENDERS stands before SENDER_TIMEOUT and TIMESTAMP_FORMAT before
        // TIME_FORMAT.
        if (i > 0) {
            EXPECT_LT(str(gLdrTokenSet.items[i - 1].text), upper) << "the table must be sorted";
        }
        for (const std::string& kw : {upper, lower}) {
            if (upper == "CONTROL_FILE") {
                // found: the name is looked up as a file, which is not there
                EXPECT_EQ(parsePairs({kw + "=/nonexistent/x"}), -1);
                EXPECT_EQ(codGetErrorCode(), 313) << kw;
            } else if (upper == "NULL") {
                // NULL is in the table as a word, as in PROGRESS=NULL, but it is no setting of its
                // own. The error repeats the keyword as typed, so the lower-case round expects
                // 'null'.
                EXPECT_EQ(parsePairs({kw + "=x"}), -1);
                EXPECT_EQ(error(), "ZOR-4872 unrecognized keyword '" + kw + "'");
            } else {
                // This has to stop the test, because values.at below throws for a keyword without
                // an entry.
                ASSERT_EQ(values.count(upper), 1u) << upper;
                EXPECT_EQ(parsePairs({kw + "=" + values.at(upper)}), 0) << kw << ": " << error();
            }
        }
    }
    // Ties the table to the declared count, so changing one without the other fails here.
    EXPECT_EQ(gLdrTokenSet.count, static_cast<CodUint32>(__LDR_PARAM_COUNT__));
}

// Each range is closed at both ends: the first value outside either end fails with the
// keyword's own error; a number beyond 32 bits fails in the conversion before any range.
// Word settings take no quotes, unlike the texts.
TEST_F(Settings, ValuesJustOutsideTheirRange)
{
    // Some keywords have an error code of their own, while others share 4963 and are told apart by
    // the name in the message. The limits are in the keyword's unit, not in bytes. 4294967296 is
    // 2^32, the first number that 32 bits cannot hold, hence the conversion error. An invalid MODE
    // is echoed in upper case with its quotes, and BATCH_SIZEX shows that a keyword must match in
    // full.
    struct Case {
        std::string pair;
        std::string error;
    } cases[] = {
        {"BATCH_SIZE=0", "ZOR-4877 batch size is out of range"},
        {"BATCH_SIZE=65536", "ZOR-4877 batch size is out of range"},
        {"PACKET_SIZE=65535", "ZOR-4876 packet size is out of range"},
        {"PACKET_SIZE=524289", "ZOR-4876 packet size is out of range"},
        {"CONN_POOL_SIZE=0", "ZOR-4896 connection pool size is out of range"},
        {"CONN_POOL_SIZE=33", "ZOR-4896 connection pool size is out of range"},
        {"CSV_CHUNK_SIZE=15", "ZOR-4963 CSV_CHUNK_SIZE is out of range"},
        {"CSV_CHUNK_SIZE=4096", "ZOR-4963 CSV_CHUNK_SIZE is out of range"},
        {"CSV_LINE_SIZE=0", "ZOR-4963 CSV_LINE_SIZE is out of range"},
        {"CSV_LINE_SIZE=1048577", "ZOR-4963 CSV_LINE_SIZE is out of range"},
        {"SENDERS=0", "ZOR-4963 SENDERS is out of range"},
        {"SENDERS=129", "ZOR-4963 SENDERS is out of range"},
        {"GIS_SRID=2147483648", "ZOR-4963 GIS_SRID is out of range"},
        {"SENDER_TIMEOUT=86401", "ZOR-4963 SENDER_TIMEOUT is out of range"},
        {"MAX_MEM_SIZE=0", "ZOR-4963 MAX_MEM_SIZE is out of range"},
        {"MAX_MEM_SIZE=1025", "ZOR-4963 MAX_MEM_SIZE is out of range"},
        {"SENDER_TIMEOUT=4294967296", "ZOR-13 value is larger than 32 bits unsigned integer allowed"},
        {"MODE='batch'", "ZOR-4875 invalid mode 'BATCH'"},
        {"MODE=\"basic\"", "ZOR-4875 invalid mode \"BASIC\""},
        {"DELETE='true'", "ZOR-4965 invalid parameter DELETE, expect [TRUE,FALSE]"},
        {"PROGRESS=\"DETAIL\"", "ZOR-4965 invalid parameter PROGRESS, expect [NULL,DETAIL]"},
        {"BIT_FORMAT='DECIMAL'", "ZOR-4965 invalid parameter BIT_FORMAT, expect [DECIMAL,BINARY]"},
        {"EMPTY_STRING_AS_NULL='FALSE'", "ZOR-4963 EMPTY_STRING_AS_NULL is out of range"},
        {"CHARACTER_SET=utf16", "ZOR-8042 invalid charset,the value must be one of ASCII GBK UTF8 ISO88591 GB18030."},
        {"CHARACTER_SET=''", "ZOR-8042 invalid charset,the value must be one of ASCII GBK UTF8 ISO88591 GB18030."},
        {"FOO=1", "ZOR-4872 unrecognized keyword 'FOO'"},
        {"BATCH_SIZEX=1", "ZOR-4872 unrecognized keyword 'BATCH_SIZEX'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsePairs({c.pair}), -1) << c.pair;
        EXPECT_EQ(error(), c.error) << c.pair;
    }
}

TEST_F(Settings, JoinedTextLimit)
{
    // "BATCH_SIZE=7" and blanks: with the blank after it the text fills the buffer but its last byte
    std::string fits = "BATCH_SIZE=7" + std::string(LDR_ARGS_BUF_SIZE - 2 - 12, ' ');
    // The pair is 12 bytes and the padding brings it to LDR_ARGS_BUF_SIZE - 2; the blank added
    // after each argument makes it one less than the buffer. That this fits also shows that the
    // login argument takes no room in the joined text.
    ASSERT_EQ(parsePairs({fits}), 0) << error();
    EXPECT_EQ(params_.batchSize, 7u);
    // One blank more would take the buffer's last byte, so the text is refused even though the
    // excess is only blanks.
    EXPECT_EQ(parsePairs({fits + " "}), -1);
    EXPECT_EQ(error(), "ZOR-215 length of concat texts exceeds the buffer limit");
    // The limit applies to the sum of the arguments: the second one passed when it was alone.
    EXPECT_EQ(parsePairs({"BATCH_SIZE=1", fits}), -1);
    EXPECT_EQ(error(), "ZOR-215 length of concat texts exceeds the buffer limit");
    // a value longer than the lexer's raw word
    EXPECT_EQ(parsePairs({"CONTROL_TEXT=" + std::string(32001, 'x')}), -1);
    EXPECT_EQ(codGetErrorCode(), 4107);
}

TEST_F(Settings, PasswordPairsLeaveTheArguments)
{
    // The first password is spread over three arguments and has quotes and a blank, the second is
    // joined to its keyword in lower case. Together with the login that makes three passwords, of
    // which the last one counts.
    Args args({"u/login", "PASSWORD", "=", "'a b'", "USER=x", "password=second", "BATCH_SIZE=3"});
    ASSERT_EQ(parse(args), 0) << error();
    EXPECT_EQ(str(params_.passwd), "second");
    EXPECT_EQ(str(params_.user), "x");
    EXPECT_EQ(params_.batchSize, 3u);
    // Passwords that were overridden are blanked as well. 'a b' turns into 5 NULs because its
    // quotes go too, and in the joined pair only the 6 bytes of the value are cleared, leaving the
    // keyword and the equals sign. USER and BATCH_SIZE are left alone.
    EXPECT_EQ(args.store, (std::vector<std::string>{std::string(7, '\0'), "PASSWORD", "=", std::string(5, '\0'),
                                                    "USER=x", "password=" + std::string(6, '\0'), "BATCH_SIZE=3"}));
}

TEST_F(Settings, ControlFileUnderTheDataFolder)
{
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zorldr_data_XXXXXX";
    // mkdtemp replaces the six X in place, so it needs the writable buffer, and the real folder
    // name can be read from pattern only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::string base = pattern;
    // The folder layout mirrors how names are completed: a bare name is looked for in dbfiles, a
    // name starting with ./ or ?/ in the data folder itself, and an absolute path is taken as it
    // stands.
    std::filesystem::create_directories(base + "/dbfiles");
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before the parser opens it.
    std::ofstream(base + "/dbfiles/a.ctl", std::ios::binary) << "LOAD DATA INFILE 'a.csv'";
    // The explicit length of 12 keeps the NUL and the five letters after it; built from the
    // literal alone, the string would stop after "before".
    std::ofstream(base + "/top.ctl", std::ios::binary) << std::string("before\0after", 12);
    std::ofstream(base + "/empty.ctl", std::ios::binary) << "";
    std::ofstream(base + "/dbfiles/'q.ctl'", std::ios::binary) << "quoted";
    std::ofstream(base + "/dbfiles/win.ctl", std::ios::binary) << "\xEF\xBB\xBFLOAD DATA\r\nINFILE 'a.csv'";
    // This must be set before the first parse below, since relative names are completed from it.
    // It applies to the whole process, which is why it is removed again at the end.
    setenv("ZORDB_DATA", base.c_str(), 1);
    struct Case {
        std::string name;
        std::string text;
    } cases[] = {
        {"a.ctl", "LOAD DATA INFILE 'a.csv'"},
        {"./top.ctl", "before"},  // the text ends at the first NUL
        {"?/top.ctl", "before"},
        {base + "/empty.ctl", ""},
        {"'q.ctl'", "quoted"},  // a file name keeps its quotes
        {"win.ctl", "LOAD DATA\r\nINFILE 'a.csv'"},  // a byte-order mark is no text; CR is a blank to the parser
    };
    for (const Case& c : cases) {
        ASSERT_EQ(parsePairs({"CONTROL_FILE=" + c.name}), 0) << c.name << ": " << error();
        EXPECT_EQ(str(params_.ctrlFile), c.text) << c.name;
    }
    EXPECT_EQ(parsePairs({"CONTROL_FILE=../a.ctl"}), -1);
    EXPECT_EQ(error(), "ZOR-340 the datafile name must not contain the string ..");
    // a name that fits but whose completed path does not
    EXPECT_EQ(parsePairs({"CONTROL_FILE=" + std::string(250, 'n')}), -1);
    EXPECT_EQ(codGetErrorCode(), 302);
    unsetenv("ZORDB_DATA");
    // With an error code passed in, a failed removal does not throw and so cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

// Exit procedures are plain functions that receive one pointer and the result, so the order of
// calls is collected in a global. It has to be cleared before each run that is checked.
std::vector<int> gExitOrder;

void remember(CodPointer arg, CodResult result)
{
    // Packs both arguments into one number: the pointer's value times ten, plus the result shifted
    // from -1..1 to 0..2. Procedure 10 called with result 1 is recorded as 102. The pointer only
    // carries a small number and is never dereferenced.
    gExitOrder.push_back(static_cast<int>(reinterpret_cast<intptr_t>(arg)) * 10 + result + 1);
}

TEST(ExitChain, RunsBackwardsWithTheResultAndHoldsTen)
{
    LdrOnExitCtx ctx{};
    for (intptr_t i = 1; i <= LDR_EXIT_PROC_COUNT; i++) {
        ASSERT_EQ(ldrRegisterExitProc(&ctx, remember, reinterpret_cast<CodPointer>(i)), 0);
    }
    codCleanError();
    // The chain is full at this point, so one more registration is refused with an error. The run
    // below shows that the refused entry was not added, as it would have been recorded as 2.
    EXPECT_EQ(ldrRegisterExitProc(&ctx, remember, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), 2);
    codCleanError();
    gExitOrder.clear();
    ldrOnExitProc(&ctx, 1);
    EXPECT_EQ(gExitOrder, (std::vector<int>{102, 92, 82, 72, 62, 52, 42, 32, 22, 12}));
    // Running the chain also empties it, so the second run calls nothing and no procedure is
    // executed twice.
    EXPECT_EQ(ctx.exitIndex, 0);
    gExitOrder.clear();
    ldrOnExitProc(&ctx, -1);
    EXPECT_TRUE(gExitOrder.empty());
}

}  // namespace

namespace {

// The final lines of a run as the exit chain prints them, for results the load step will give.
TEST(FinalLines, ErrorCountNoticesAndResult)
{
    // The rows line is always printed, while the others depend on the case. The dedup notice
    // appears for a successful load but not for a split or an aborted load. An abort code adds the
    // "aborted" line, worded for load or split, and the "Check" line needs a log name. Result 1
    // counts as finished with warnings.
    struct Case {
        CodResult result;
        bool split, dedup;
        CodUint32 abortCode;
        const char* loadLog;
        std::string output;
    } cases[] = {
        {0, false, false, 0, nullptr, "12 rows successfully loaded.\n[ZORLDR] execute succeeded\n"},
        {1, false, false, 0, "/d/t.log",
         "12 rows successfully loaded.\nCheck /d/t.log for more info.\n[ZORLDR] execute finished with warnings\n"},
        {0, true, true, 0, nullptr, "12 rows successfully split.\n[ZORLDR] execute succeeded\n"},
        {0, false, true, 0, nullptr,
         "12 rows successfully loaded.\nNotice: due to enable_dedup option turned on, the actual inserted rows may "
         "be smaller than the number shown above.\n[ZORLDR] execute succeeded\n"},
        {-1, false, true, 4897, "/d/t.log",
         "ZOR-04897 bad rows number exceed limit\n12 rows successfully loaded.\nLoad aborted due to bad rows number "
         "exceed limit.\nCheck /d/t.log for more info.\n[ZORLDR] execute failed\n"},
        {-1, true, false, 4897, nullptr,
         "ZOR-04897 bad rows number exceed limit\n12 rows successfully split.\nSplit aborted due to bad rows number "
         "exceed limit.\n[ZORLDR] execute failed\n"},
    };
    for (const Case& c : cases) {
        ZorLdr loader{};
        loader.ctrlStat.succeedCnt = 12;
        loader.execCtx.attr.isSplit = c.split;
        loader.execCtx.attr.enableDedup = c.dedup;
        loader.pxInfo.errorCode = c.abortCode;
        snprintf(loader.pxInfo.errMsg, sizeof(loader.pxInfo.errMsg), "%s", "bad rows number exceed limit");
        loader.loadLogName = c.loadLog;
        codCleanError();
        // Only a failed run has a current error, and it becomes the first line of the output, with
        // its code padded to five digits.
        if (c.result == -1) {
            COD_RAISE(ERR_OXL_SQLLDR_CLI_EXCEED_ERROR_LIMIT, "%s rows number exceed limit", "bad");
        }
        // The chain runs backwards, so the procedure registered second prints first. It is given
        // the loader, which holds the row count and the log name, and the closing line with the
        // result comes after it. Swapping the two registrations would change the order of the
        // output.
        ASSERT_EQ(ldrRegisterExitProc(&loader.exitCtx, ldrShowLoadResultMsg, nullptr), 0);
        ASSERT_EQ(ldrRegisterExitProc(&loader.exitCtx, ldrShowCmdLineMsg, &loader), 0);
        testing::internal::CaptureStdout();
        ldrOnExitProc(&loader.exitCtx, c.result);
        // stdout may still hold the lines in its buffer, and they have to be written out before
        // the captured text is read.
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.result;
        // the error shown is dropped
        EXPECT_EQ(codGetErrorCode(), 0);
    }
}

}  // namespace
