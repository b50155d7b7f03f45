// Whole control texts through loadParseContext: each text with the description it gives (written
// out compactly by describe()) or the error it stops at, for the bulk loader and for the server.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "infra/loader/load_fixture.h"

namespace {

// Indexed by option id in describe(), so the order has to follow the LOP_ values. A name too many
// fails to compile, but a missing one leaves a null pointer at the end that describe() would turn
// into a std::string.
const char* const kOptionNames[__LOP_COUNT__] = {
    "COMMIT_ROWS", "DECODER_THREAD_TIMES", "DEGREE_OF_PARALLELISM", "ENABLE_BULK", "ENABLE_DEDUP",
    "ERRORS",      "LOB_PATH_RELATIVE",    "LOG",                   "NOLOGGING",   "NULL_LOB_FORMAT_SIZE",
    "RUN_LEVEL",   "SILENT",               "SINGLE_PART",           "STATS",       "TRIM",
};

// Decides which member of LoadOption holds the value: optionBool for these ids, optionNum for the
// rest. An on/off option left out here would be printed from optionNum. LOP_LOG needs no entry,
// because describe() takes its text on its own.
bool isBoolOption(CodUint32 id)
{
    return id == LOP_ENABLE_BULK || id == LOP_ENABLE_DEDUP || id == LOP_LOB_PATH || id == LOP_NOLOGGING ||
           id == LOP_SILENT || id == LOP_SINGLE_PART || id == LOP_STAT;
}

// Codes 33 to 126 appear as themselves, everything else as a backslash and the decimal code, so a
// tab reads \9 and a space \32. The cast keeps a byte such as 0xFF from coming out negative where
// the character type is signed.
std::string charOf(CodChar c)
{
    return c >= 33 && c < 127 ? std::string(1, c) : "\\" + std::to_string(static_cast<unsigned char>(c));
}

// LOAD_NO_LIMIT is a marker and not a count. Zero is a real limit and prints as 0, as the DISCARDS
// 0 case expects.
std::string limitOf(CodUint64 v)
{
    return v == LOAD_NO_LIMIT ? "-" : std::to_string(v);
}

// Shows only that a condition is there, not what it says. The leading space lets callers append
// the result without a separator of their own.
std::string filterOf(const LoadFilter* f)
{
    return f == nullptr ? "" : " filter";
}

// The parts come out in a fixed order, whatever the order in the control text: name, LOB kind,
// column number, filter, function. With COLUMN (3) and a NULLIF, column x reads "X col3 filter".
std::string columnOf(const LoadColumnDef* c)
{
    std::string out = loadtest::nameOf(c->name.value);
    // Indexed by lobFmt, so the entries must stay in the order of the LOAD_NOT_LOB, LOAD_FILLER,
    // LOAD_LLS and LOAD_LOBFILE values.
    static const char* const kLob[] = {"", ":filler", ":lls", ":lobfile"};
    out += kLob[c->lobFmt];
    if (c->lobFmt == LOAD_LOBFILE && c->fillerName != nullptr) {
        out += "(" + loadtest::nameOf(c->fillerName->value) + ")";
    }
    // The flag decides, not the number: csvOffset is plain 0 in a column without the clause.
    if (c->hasColClause) {
        out += " col" + std::to_string(c->csvOffset);
    }
    out += filterOf(c->filter);
    if (c->func != nullptr) {
        out += std::string(" func ") + c->func->name + "(";
        for (CodUint32 i = 0; i < c->func->args->count; i++) {
            auto* arg = static_cast<LoadFuncArg*>(objArrayGet(c->func->args, i));
            // A bind parameter prints as a bare question mark and a literal as its stored text,
            // quotes included. UPPER(?, 'k') therefore reads "UPPER(?,'k')", with the blank after
            // the comma gone. The data has to end in a NUL, as no length is passed.
            out += (i > 0 ? "," : "") + std::string(arg->type == LOAD_FUNC_ARG_BIND_PARAM ? "?" : arg->data);
        }
        out += ")";
    }
    return out;
}

// The description as one line: changed options, data definitions, the log name, the tables.
std::string describe(const LoadContext* ctx)
{
    std::string out;
    for (CodUint32 i = 0; i < __LOP_COUNT__; i++) {
        const LoadOption& op = ctx->option[i];
        // Options still at their default are left out, so an expected line names just what the
        // text changed. They appear by id, not as written: commit_rows, STATS, RUN_LEVEL comes out
        // as COMMIT_ROWS, RUN_LEVEL, STATS. The log is a path in optionText and is added after the
        // data files.
        if (op.isDefault || i == LOP_LOG) {
            continue;
        }
        out += std::string(kOptionNames[i]) + "=" +
               std::to_string(isBoolOption(i) ? static_cast<CodUint32>(op.optionBool) : op.optionNum) + " ";
    }
    for (CodUint32 i = 0; i < ctx->dataDefs->count; i++) {
        auto* d = static_cast<LoadDataDef*>(objArrayGet(ctx->dataDefs, i));
        out += "in " + loadtest::nameOf(d->inFile.value);
        // The name as written follows in brackets only when resolving changed it, as in
        // "<dir>/b.txt (./b.txt)".
        if (loadtest::nameOf(d->orgInFile) != loadtest::nameOf(d->inFile.value)) {
            out += " (" + loadtest::nameOf(d->orgInFile) + ")";
        }
        out += " [" + charOf(d->fieldAttr.colTerminator) + charOf(d->fieldAttr.colEnclosure) +
               (d->fieldAttr.withEmbedded ? " embedded" : "") + "]";
        out += " bad " + loadtest::nameOf(d->badFile.value);
        // A discard name can be filled in while hasDiscard stays unset. "(no flag)" keeps that
        // state apart from a real discard request; DISCARDMAX 9 on the server is such a case.
        if (d->dscFile.value.str != nullptr || d->hasDiscard) {
            out += " dsc " + loadtest::nameOf(d->dscFile.value) + (d->hasDiscard ? "" : " (no flag)");
        }
        if (d->dscMax != LOAD_NO_LIMIT) {
            out += " max " + limitOf(d->dscMax);
        }
        out += "; ";
    }
    out += "log " + loadtest::nameOf(ctx->option[LOP_LOG].optionText);
    for (CodUint32 i = 0; i < ctx->tableDefs->count; i++) {
        auto* t = static_cast<LoadTableDef*>(objArrayGet(ctx->tableDefs, i));
        // Indexed by the action value, so the order must match the LoadAction enum.
        static const char* const kAction[] = {"INSERT", "APPEND", "REPLACE", "UPDATE", "TRUNCATE"};
        out += std::string("; ") + kAction[t->action] + " ";
        // An unqualified table has a length of 0 here, and its user pointer may be null. Both
        // names are read by length rather than up to a NUL.
        if (t->userLen > 0) {
            out += std::string(t->user, t->userLen) + ".";
        }
        out += std::string(t->tabName, t->tabLen) + " user " + std::to_string(t->userId);
        out += t->isNullCols ? " nullcols" : "";
        out += filterOf(t->filter);
        out += " (";
        for (CodUint32 j = 0; j < t->columnDefs->count; j++) {
            out += (j > 0 ? ", " : "") + columnOf(static_cast<LoadColumnDef*>(objArrayGet(t->columnDefs, j)));
        }
        out += ")";
        if (t->splitDirPath.value.len > 0) {
            out += " dir " + loadtest::nameOf(t->splitDirPath.value);
        }
    }
    return out;
}

// Error positions count from the start of the whole text, including the five characters of "LOAD
// ", so a mistake in the first word of text is reported at column 6.
struct Case {
    std::string text;  // after "LOAD "
    bool server;
    std::string expected;  // the description, or the error as "ZOR-<code> [line:column] message"
};

}  // namespace

// Each case goes through run(), which parses the text and gives back one string for success and
// failure alike, so check() can compare both kinds in the same way. The parser, its description
// and the two folders come from LoadTest.
class LoadParseTest : public LoadTest {
protected:
    // The description or the error of a whole text, with the test's folder and home shown as <dir> and <home>.
    std::string run(const Case& c)
    {
        std::string got;
        if (parse("LOAD " + c.text, c.server) == 0) {
            got = describe(desc);
        } else {
            // Position, code and message have to be read before codCleanError() wipes them. The
            // wipe keeps one failing case from leaving its error behind for the next. An error
            // raised without a position shows as [0:0].
            CodTextPos pos = codGetErrorPos();
            got = "ZOR-" + std::to_string(codGetErrorCode()) + " [" + std::to_string(pos.line) + ":" +
                  std::to_string(pos.column) + "] " + codGetLastErrorMsg();
            codCleanError();
        }
        // The home path is replaced first: if it lies below the test folder, replacing the folder
        // first would break it up and <home> would never match.
        for (auto [value, key] : {std::pair<std::string, std::string>{home, "<home>"}, {dir, "<dir>"}}) {
            // Each search starts again at the front, which ends only because the keys don't
            // contain the paths. Both paths must be non-empty, since an empty one would match at 0
            // forever.
            for (size_t at = got.find(value); at != std::string::npos; at = got.find(value)) {
                got.replace(at, value.size(), key);
            }
        }
        return got;
    }

    // EXPECT rather than ASSERT, so one wrong case doesn't hide the others. The parser side and
    // the text are printed with a mismatch.
    void check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            EXPECT_EQ(run(c), c.expected) << (c.server ? "server: " : "client: ") << c.text;
        }
    }
};

TEST_F(LoadParseTest, ClientTexts)
{
    // The folder has to exist before the parse: LOG='./logs' is expected to give logs/a.log inside
    // it, whereas LOG='run.log', which is no folder, gives a file next to the data file.
    ASSERT_EQ(mkdir((dir + "/logs").c_str(), 0700), 0);
    // Bad and discard names follow their own data file, and the log follows the first one, so
    // in/a.csv with BADFILE 'a.err' gives in/a.err and in/a.log. Plain column names turn to upper
    // case while quoted ones keep theirs. An unqualified table gets user 7, and s.t gets 65535.
    check({
        {"DATA INFILE 'a.csv' INTO TABLE t (x, y)", false,
         "in a.csv [,\"] bad a.bad; log a.log; INSERT t user 7 (X, Y)"},
        {"data options() infile 'a.csv' into table t (x)", false, "in a.csv [,\"] bad a.bad; log a.log; INSERT t user 7 (X)"},
        // A comma after the last entry leads back to the end of the list.
        {"DATA OPTIONS(ERRORS=1, TRIM=NOTRIM,) INFILE 'a.csv' INTO TABLE t (x)", false,
         "ERRORS=1 TRIM=1 in a.csv [,\"] bad a.bad; log a.log; INSERT t user 7 (X)"},
        {"DATA OPTIONS(commit_rows=10, STATS = TRUE, RUN_LEVEL=SPLIT) INFILE '/d/a.csv' INTO TABLE t (x)", false,
         "COMMIT_ROWS=10 RUN_LEVEL=4 STATS=1 in /d/a.csv [,\"] bad /d/a.bad; log /d/a.log; INSERT t user 7 (X)"},
        {"DATA INFILE 'in/a.csv' FIELDS TERMINATED BY '|' OPTIONALLY ENCLOSED BY '\"' BADFILE 'a.err' DISCARDS 0\n"
         "INFILE './b.txt' FIELDS CSV WITH EMBEDDED DISCARDFILE 'b.out'\n"
         "APPEND INTO TABLE s.t TRAILING NULLCOLS (\"a\", b FILLER, c LOBFILE(b) TERMINATED BY EOF, d LLS)",
         false,
         "in in/a.csv [|\"] bad in/a.err dsc in/a.dsc max 0; "
         "in <dir>/b.txt (./b.txt) [,\" embedded] bad <dir>/b.bad dsc <dir>/b.out; log in/a.log; "
         "APPEND s.t user 65535 nullcols (a, B:filler, C:lobfile(B), D:lls)"},
        {"DATA INFILE 'a.csv' INTO TABLE t (x \"UPPER(?, 'k')\", y)", false,
         "in a.csv [,\"] bad a.bad; log a.log; INSERT t user 7 (X func UPPER(?,'k'), Y)"},
        {"DATA OPTIONS(LOG='./logs') INFILE '/d/a.csv' INTO TABLE t (x)", false,
         "in /d/a.csv [,\"] bad /d/a.bad; log <dir>/logs/a.log; INSERT t user 7 (X)"},
        {"DATA OPTIONS(LOG='run.log') INFILE '/d/a.csv' INTO TABLE t (x)", false,
         "in /d/a.csv [,\"] bad /d/a.bad; log /d/run.log; INSERT t user 7 (X)"},
        {"DATA OPTIONS(LOG='/l/run.log') INFILE 'a.csv' INTO TABLE t (x)", false,
         "in a.csv [,\"] bad a.bad; log /l/run.log; INSERT t user 7 (X)"},
        {"DATA -- a comment\nINFILE '?/a.csv' INTO TABLE t (x)", false,
         "in <home>/a.csv (?/a.csv) [,\"] bad <home>/a.bad; log <home>/a.log; INSERT t user 7 (X)"},
    });
}

TEST_F(LoadParseTest, ClientErrors)
{
    // Syntax errors carry a position, while the clauses the bulk loader refuses report [0:0]. In
    // LOAD DATA OPTIONS(FOO=1) the bracket is character 18, so FOO is at 19. A text that stops
    // after 'a.csv' is 24 characters long, and the missing INTO is reported at 25, just past the
    // end.
    check({
        {"INFILE 'a.csv' INTO TABLE t (x)", false, "ZOR-4115 [1:6] \"DATA\" expected but missing"},
        {"DATA 'a.csv' INTO TABLE t (x)", false, "ZOR-4115 [1:11] \"INFILE\" expected but missing"},
        {"DATA INFILE 'a.csv'", false, "ZOR-4115 [1:25] \"INTO\" expected but missing"},
        {"DATA INFILE 'a.csv' INTO TABLE t (x) junk", false, "ZOR-4115 [1:43] \"INTO\" expected but missing"},
        {"DATA OPTIONS COMMIT_ROWS=1 INFILE 'a.csv' INTO TABLE t (x)", false, "ZOR-4113 [1:30] bracket expected"},
        {"DATA OPTIONS(FOO=1) INFILE 'a.csv' INTO TABLE t (x)", false, "ZOR-4860 [1:19] unknown parameter name FOO"},
        {"DATA OPTIONS('LOG'='x') INFILE 'a.csv' INTO TABLE t (x)", false,
         "ZOR-4860 [1:19] unknown parameter name 'LOG'"},
        {"DATA OPTIONS(ERRORS=1, errors=2) INFILE 'a.csv' INTO TABLE t (x)", false,
         "ZOR-4867 [1:35] duplicate parameter errors"},
        {"DATA OPTIONS(COMMIT_ROWS=1 ERRORS=2) INFILE 'a.csv' INTO TABLE t (x)", false,
         "ZOR-4868 [1:39] invalid options parameter value"},
        {"DATA OPTIONS(COMMIT_ROWS=1; ERRORS=2) INFILE 'a.csv' INTO TABLE t (x)", false,
         "ZOR-4868 [1:33] invalid options parameter value"},
        {"DATA INFILE a.csv INTO TABLE t (x)", false, "ZOR-4119 [1:18] string expected"},
        {"DATA INFILE 'a.csv' FIELDS X INTO TABLE t (x)", false, "ZOR-4855 [1:33] invalid fields format"},
        {"DATA INFILE 'a.csv' INTO TABLE t WHEN (1) = 'x' (x)", false,
         "ZOR-4 [0:0] feature \"sql loader client when\" has not been implemented yet"},
        {"DATA INFILE 'a.csv' INTO TABLE t (x) INTO TABLE u (y)", false,
         "ZOR-4 [0:0] feature \"sql loader client multi tables\" has not been implemented yet"},
        {"DATA INFILE 'a.csv' INTO TABLE t (x NULLIF x = 'a')", false,
         "ZOR-4 [0:0] feature \"sql loader client nullif\" has not been implemented yet"},
        {"DATA INFILE 'a.csv' INTO TABLE t (x COLUMN (1))", false,
         "ZOR-4 [0:0] feature \"sql loader client column num\" has not been implemented yet"},
        {"DATA INFILE 'a.csv' REPLACE INTO TABLE t (x)", false,
         "ZOR-4 [0:0] feature \"replace load table\" has not been implemented yet"},
        {"DATA INFILE 'a.csv' INTO TABLE t (x,)", false, "ZOR-4267 [1:42] column name expected"},
    });
}

TEST_F(LoadParseTest, ServerTexts)
{
    // The server takes what the client refuses, namely WHEN, COLUMN, NULLIF and a second table,
    // but stops at a column function, here at the opening quote in column 58. Relative file names
    // are placed below dbfiles in the home folder.
    check({
        {"DATA INFILE 'a.csv' BADFILE 'a.err' INTO TABLE t WHEN (2) = 'y' (x COLUMN (3) NULLIF x = 'n', y)\n"
         "INTO TABLE u (z)",
         true,
         "in <home>/dbfiles/a.csv (a.csv) [,\"] bad <home>/dbfiles/a.err; log <home>/dbfiles/a.log; "
         "INSERT t user 7 filter (X col3 filter, Y); INSERT u user 7 (Z)"},
        {"DATA INFILE '/d/a.csv' DISCARDMAX 9 INTO TABLE t (x \"F(?)\")", true, "ZOR-207 [1:58] end of text expected but \"F(?)\" found"},
        {"DATA INFILE '/d/a.csv' DISCARDMAX 9 INTO TABLE t (x)", true,
         "in /d/a.csv [,\"] bad /d/a.bad dsc /d/a.dsc (no flag) max 9; log /d/a.log; INSERT t user 7 (X)"},
        {"DATA INFILE '/d/a.csv' BADFILE '.x' INTO TABLE t (x)", true, "ZOR-4210 [1:37] invalid file name"},
        {"DATA INFILE '+q/../a.csv' INTO TABLE t (x)", true, "ZOR-4210 [1:18] invalid file name"},
    });
}

TEST_F(LoadParseTest, FileAndTableLimits)
{
    // Builds exactly 250 INFILE clauses, f0.csv to f249.csv, the largest number accepted.
    std::string text = "DATA";
    for (int i = 0; i < 250; i++) {
        text += " INFILE 'f" + std::to_string(i) + ".csv'";
    }
    std::string tail = " INTO TABLE t (x)";
    std::string got = run({text + tail, false, ""});
    const std::string end = "bad f249.bad; log f0.log; INSERT t user 7 (X)";
    // The line is too long to spell out, so only its tail is compared: the last bad file and the
    // log named after the first data file. Without this check, a short result would make the
    // subtraction wrap around and substr throw.
    ASSERT_GE(got.size(), end.size()) << got;
    EXPECT_EQ(got.substr(got.size() - end.size()), end);
    EXPECT_EQ(run({text + " INFILE 'g.csv'" + tail, false, ""}),
              "ZOR-4863 [0:0] the count of input file exceeds limit 250");

    std::string tables = "DATA INFILE 'a.csv'";
    // Sixteen tables, t0 to t15, parsed as the server because the client already refuses a second
    // one. Success is judged by the absence of an error code.
    for (int i = 0; i < 16; i++) {
        tables += " INTO TABLE t" + std::to_string(i) + " (x)";
    }
    EXPECT_EQ(run({tables, true, ""}).find("ZOR-"), std::string::npos);
    EXPECT_EQ(run({tables + " INTO TABLE t16 (x)", true, ""}), "ZOR-4862 [0:0] the count of table exceeds limit 16");
}

TEST_F(LoadParseTest, WildcardsAndEmptyInput)
{
    ASSERT_EQ(mkdir((dir + "/d").c_str(), 0700), 0);
    tmp.write("d/a.csv", "1\n");
    // The warning for an empty wildcard goes to standard output, and GoogleTest allows one capture
    // at a time, so each capture must be ended before the next begins.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run({"DATA INFILE 'd/*.xml' INTO TABLE t (x)", false, ""}),
              "ZOR-4898 [0:0] no files found for any INFILE specification");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: no files found for INFILE wildcard specification (d/*.xml).\n");

    // An empty wildcard next to a plain clause: the log name follows the first file that is there.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run({"DATA INFILE 'd/*.xml' INFILE 'd/*.csv' DISCARDS 2 INTO TABLE t (x)", false, ""}),
              "in d/a.csv (d/*.csv) [,\"] bad d/a.bad dsc d/a.dsc max 2; log d/a.log; INSERT t user 7 (X)");
    // Ends the second capture; its text isn't compared here.
    testing::internal::GetCapturedStdout();
}

TEST_F(LoadParseTest, ServerHookSeesEveryFinalName)
{
    // Static, because a lambda without captures can still reach it. It is cleared first so that a
    // repeated run in the same process doesn't add to the old list.
    static std::vector<std::string> seen;
    seen.clear();
    std::string text = "LOAD DATA OPTIONS(LOG='?/log') INFILE '/d/a.csv' BADFILE 'b.bad' DISCARDS 1 INTO TABLE t (x)";
    open(text, true);
    parser.checkFile = [](LoadParser*, const CodChar* name, LoadFileForm form) -> CodResult {
        seen.push_back(std::to_string(form) + " " + name);
        return 0;
    };
    // The test reads LOAD itself, since loadParseContext() starts at the word after it.
    ASSERT_EQ(lexReadExpected(&lx, "LOAD"), 0);
    ASSERT_EQ(loadParseContext(&parser, &w, &desc), 0) << codGetLastErrorMsg();
    // The hook sees the log and data names twice, as read and again in final form, but the bad
    // file only once it has become /d/b.bad. DISCARDS 1 alone is enough to produce the /d/a.dsc
    // entry.
    const std::vector<std::string> expected = {
        "1 " + home + "/log",      // as read: already absolute
        "0 /d/a.csv",              // as read
        "0 /d/a.csv",              // the final names
        "1 /d/b.bad",
        "1 /d/a.dsc",
        "1 " + home + "/log",
    };
    EXPECT_EQ(seen, expected);

    // A refused final name fails the parse at the name.
    open(text, true);
    parser.checkFile = [](LoadParser*, const CodChar* name, LoadFileForm) -> CodResult {
        if (strcmp(name, "/d/b.bad") == 0) {
            COD_RAISE(ERR_OXS_PARSER_INVALID_FILE_NAME, "invalid file name");
            return -1;
        }
        return 0;
    };
    ASSERT_EQ(lexReadExpected(&lx, "LOAD"), 0);
    EXPECT_EQ(loadParseContext(&parser, &w, &desc), -1);
    // Column 58 is the opening quote of 'b.bad' in the text, although the name refused is the
    // completed /d/b.bad.
    expectErrorAt(4210, "invalid file name", 58);
}
