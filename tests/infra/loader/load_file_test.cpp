// File names of a control text: the four resolvers, default bad, discard and log names,
// wildcards, the server's access hook and the collision check.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "infra/loader/load_fixture.h"

namespace {

CodText textOr(const std::string* s)
{
    // A null string stands for "no target given", which becomes a text with a null pointer and not
    // merely an empty one.
    return s == nullptr ? CodText{nullptr, 0, 0} : textOf(*s);
}

}  // namespace

// The helpers turn a failure into "" and leave the raised error in place, so a test can compare
// names in a table and still look at the code, message and position afterwards.
class LoadFileTest : public LoadTest {
protected:
    // Reads the quoted name at the start of text by form; the resolved name, or "" on failure.
    std::string resolve(const std::string& text, LoadFileForm form, std::string* written = nullptr)
    {
        open(text);
        LangText name{};
        CodText org{};
        // Only the two input forms ask for the name as written. The other forms pass null for it,
        // so written stays untouched only on failure and otherwise receives an empty text for
        // them.
        bool input = form == LOAD_SERVER_DATA_FILE || form == LOAD_CLIENT_IN_FILE;
        if (loadParseFile(&parser, &w, &name, input ? &org : nullptr, form) != 0) {
            return "";
        }
        // The resolved name must be usable as a C string, so the byte just after its length is
        // tested as well.
        EXPECT_EQ(name.value.str[name.value.len], '\0');
        if (written != nullptr) {
            *written = loadtest::nameOf(org);
        }
        return loadtest::nameOf(name.value);
    }

    // loadGenFilePath of input and target (null: none) with suffix; "" on failure.
    std::string gen(const std::string& input, const std::string* target, const char* suffix)
    {
        // Only the parser is needed here, so there is no text to read.
        open("");
        CodText in = textOf(input);
        std::string copy = target != nullptr ? *target : "";
        // The text is both input and output: it goes in as the target name, or null for none, and
        // comes back as the finished path.
        CodText out = textOr(target != nullptr ? &copy : nullptr);
        CodText sfx = textOf(suffix);
        if (loadGenFilePath(&parser, in, &out, &sfx) != 0) {
            return "";
        }
        EXPECT_EQ(out.str[out.len], '\0');
        return std::string(out.str, out.len);
    }
};

TEST_F(LoadFileTest, ClientAndServerRules)
{
    // The normaliser takes paths shorter than 255 bytes: the longest name every rule keeps whole.
    const std::string longest(LOAD_MAX_FILE_NAME_LEN - 1, 'n');
    struct Case {
        std::string text;
        LoadFileForm form;
        std::string expected;  // with <dir> and <home> replaced
    };
    // The same text resolves differently by form: 'x.csv' stays as it is for a client but goes
    // under <home>/dbfiles for server data, while another server file keeps its bare name.
    // Repeated slashes collapse, and a name starting with "+" is left alone.
    const Case cases[] = {
        {"'/d//x.csv'", LOAD_CLIENT_IN_FILE, "/d/x.csv"},
        {"'x.csv'", LOAD_CLIENT_IN_FILE, "x.csv"},
        {"'./x.csv'", LOAD_CLIENT_IN_FILE, "<dir>/x.csv"},
        {"'?/x.csv'", LOAD_CLIENT_IN_FILE, "<home>/x.csv"},
        {"'sub/x.bad'", LOAD_CLIENT_OUT_FILE, "sub/x.bad"},
        {"'./x.bad'", LOAD_CLIENT_OUT_FILE, "<dir>/x.bad"},
        {"'x.csv'", LOAD_SERVER_DATA_FILE, "<home>/dbfiles/x.csv"},
        {"'?/in/x.csv'", LOAD_SERVER_DATA_FILE, "<home>/in/x.csv"},
        {"'/d/x.csv'", LOAD_SERVER_DATA_FILE, "/d/x.csv"},
        {"'+dfs/x.csv'", LOAD_SERVER_DATA_FILE, "+dfs/x.csv"},
        {"'?/x.bad'", LOAD_SERVER_NOT_DATA_FILE, "<home>/x.bad"},
        {"'b.bad'", LOAD_SERVER_NOT_DATA_FILE, "b.bad"},
        {"'/e//b.bad'", LOAD_SERVER_NOT_DATA_FILE, "/e/b.bad"},
        {"'" + longest + "'", LOAD_CLIENT_IN_FILE, longest},
        {"'" + longest + "'", LOAD_CLIENT_OUT_FILE, longest},
        {"'" + longest + "'", LOAD_SERVER_NOT_DATA_FILE, longest},
    };
    // The folders are known only at run time, so the table holds placeholders. Each is replaced
    // once, at its first occurrence, which is enough for these cases.
    auto expand = [&](std::string s) {
        for (auto [key, value] : {std::pair<std::string, std::string>{"<dir>", dir}, {"<home>", home}}) {
            size_t at = s.find(key);
            if (at != std::string::npos) {
                s.replace(at, key.size(), value);
            }
        }
        return s;
    };
    for (const Case& c : cases) {
        std::string written;
        EXPECT_EQ(resolve(c.text, c.form, &written), expand(c.expected)) << c.text << " " << codGetLastErrorMsg();
        if (c.form == LOAD_CLIENT_IN_FILE || c.form == LOAD_SERVER_DATA_FILE) {
            // The name as written is the text between the quotes, before any resolving:
            // '/d//x.csv' resolves to /d/x.csv but is kept here with both slashes.
            EXPECT_EQ(written, c.text.substr(1, c.text.size() - 2)) << c.text;
        }
    }
}

TEST_F(LoadFileTest, NameErrors)
{
    // One byte over the limit of 255. The message carries only the first 255 bytes of the name.
    std::string longName(256, 'n');
    struct Case {
        std::string text;
        LoadFileForm form;
        CodError code;
        std::string message;
        CodUint32 column;
    };
    // The column counts from 1 and points at the start of the name, so two leading blanks give 3.
    // The last two cases name folders, which get an error of their own, "invalid infile", because
    // a folder cannot be read as data.
    const std::vector<Case> cases = {
        {"x.csv", LOAD_CLIENT_IN_FILE, 4119, "string expected", 1},
        {"  ''", LOAD_CLIENT_IN_FILE, 4210, "invalid file name", 3},
        {"'" + longName + "'", LOAD_CLIENT_IN_FILE, 302,
         "file " + longName.substr(0, 255) + " is invalid because filename with home is too long", 1},
        {"'.x.bad'", LOAD_SERVER_NOT_DATA_FILE, 4210, "invalid file name", 1},
        {"'../x.bad'", LOAD_SERVER_NOT_DATA_FILE, 4210, "invalid file name", 1},
        // A distributed name is not normalised: its ".." is refused by the server rule itself.
        {"'+dfs/../x.csv'", LOAD_SERVER_DATA_FILE, 4210, "invalid file name", 1},
        {"'+dfs/..'", LOAD_SERVER_DATA_FILE, 4210, "invalid file name", 1},
        {"'.'", LOAD_CLIENT_IN_FILE, 4856, "invalid infile", 1},
        {"'/tmp'", LOAD_SERVER_DATA_FILE, 4856, "invalid infile", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve(c.text, c.form), "") << c.text;
        EXPECT_EQ(codGetErrorCode(), c.code) << c.text;
        EXPECT_EQ(std::string(codGetLastErrorMsg()), c.message) << c.text;
        EXPECT_EQ(codGetErrorPos().column, c.column) << c.text;
        // Clearing the error keeps a later case from matching one left over by this case.
        codCleanError();
    }
    // A client name that climbs out of the current folder is refused by the normalisation.
    EXPECT_EQ(resolve("'../x.csv'", LOAD_CLIENT_IN_FILE), "");
    EXPECT_EQ(codGetErrorCode(), 310u);
    codCleanError();
}

TEST_F(LoadFileTest, ServerHookSeesAbsoluteNamesFirst)
{
    struct Seen {
        std::vector<std::pair<std::string, LoadFileForm>> names;
        std::string refused;
    };
    // A lambda converts to the plain function pointer of checkFile only without captures. It can
    // still reach a static local, which is why the record is static.
    static Seen seen;
    // The static outlives the test body, so it is emptied first. Otherwise a repeated run would
    // start with the old names and the old refusal.
    seen = Seen{};
    auto hook = [](LoadParser*, const CodChar* name, LoadFileForm form) -> CodResult {
        seen.names.emplace_back(name, form);
        if (seen.refused == name) {
            // The hook raises its own error before it returns -1, so a refusal carries the hook's
            // message and not one from the resolver.
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "access");
            return -1;
        }
        return 0;
    };
    open("'/srv/in.csv'", true);
    parser.checkFile = hook;
    LangText name{};
    CodText org{};
    ASSERT_EQ(loadParseFile(&parser, &w, &name, &org, LOAD_SERVER_DATA_FILE), 0);
    ASSERT_EQ(seen.names.size(), 1u);
    EXPECT_EQ(seen.names[0].first, "/srv/in.csv");
    EXPECT_EQ(seen.names[0].second, LOAD_SERVER_DATA_FILE);

    // A relative other name is checked only once completed beside the input (by the driver).
    open("'b.bad'", true);
    parser.checkFile = hook;
    ASSERT_EQ(loadParseFile(&parser, &w, &name, nullptr, LOAD_SERVER_NOT_DATA_FILE), 0);
    // The count is still 1 from the data file above, which shows that the hook was not called for
    // 'b.bad'.
    EXPECT_EQ(seen.names.size(), 1u);

    // A refusal is the host's error at the name, and no folder test runs before it.
    seen.refused = "/tmp";
    open("  '/tmp'", true);
    parser.checkFile = hook;
    EXPECT_EQ(loadParseFile(&parser, &w, &name, &org, LOAD_SERVER_DATA_FILE), -1);
    // Without the hook, '/tmp' as server data fails with "invalid infile" because it is a folder.
    // Getting the hook's error instead proves that the hook runs first. The column is 3 because of
    // the two blanks.
    expectErrorAt(4, "feature \"access\" has not been implemented yet", 3);
}

TEST_F(LoadFileTest, DefaultAndCompletedNames)
{
    // A target without a trailing slash is taken as a folder only if it exists as one, so this one
    // has to be on disk. "/new/" needs no such folder, since its slash settles it.
    ASSERT_EQ(mkdir((dir + "/e").c_str(), 0700), 0);
    const std::string folder = dir + "/e";
    const std::string folderSlash = "/new/";
    const std::string rel = "b.bad";
    const std::string abs = "/f/b.bad";
    const std::string relNoFolder = "q.bad";
    struct Case {
        std::string input;
        // Null means that no target was given, and the name is then derived from the input alone.
        const std::string* target;
        const char* suffix;
        std::string expected;
    };
    // The suffix replaces what follows the last dot of the base name: "/d/x.tar.gz" gives
    // "/d/x.tar.dsc", while the dot in "/d.v/x" belongs to the folder and stays. A folder target
    // receives the input's base name, a relative file target goes into the input's folder, and an
    // absolute one is kept with its own ending.
    const Case cases[] = {
        {"/d/x.csv", nullptr, ".bad", "/d/x.bad"},
        {"/d/x.csv", nullptr, ".log", "/d/x.log"},
        {"/d/x", nullptr, ".bad", "/d/x.bad"},
        {"/d.v/x", nullptr, ".bad", "/d.v/x.bad"},
        {"/d/x.tar.gz", nullptr, ".dsc", "/d/x.tar.dsc"},
        {"x.csv", nullptr, ".bad", "x.bad"},
        {"/x.csv", nullptr, ".bad", "/x.bad"},
        {"/x.csv", &rel, ".bad", "/b.bad"},
        {"/d/x.csv", &folder, ".bad", dir + "/e/x.bad"},
        {"/d/x.csv", &folderSlash, ".bad", "/new/x.bad"},
        {"/d/x.csv", &rel, ".bad", "/d/b.bad"},
        {"x.csv", &relNoFolder, ".bad", "q.bad"},
        {"/d/x.csv", &abs, ".bad", "/f/b.bad"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gen(c.input, c.target, c.suffix), c.expected) << c.input << " " << codGetLastErrorMsg();
    }
}

TEST_F(LoadFileTest, CompletedNameTooLong)
{
    // The folder is 251 bytes long. With "x" and ".bad" that makes 256, one over the limit, so the
    // name is refused before it is joined, and the message shows the folder and not the file.
    std::string folder = "/" + std::string(250, 'd');
    EXPECT_EQ(gen(folder + "/x.csv", nullptr, ".bad"), "");
    expectError(302, ("file " + folder + " is invalid because filename will be too long").c_str());
    // The suffix plays no part here: 251 bytes of folder and 10 of the given name are already too
    // long.
    std::string rel(10, 'b');
    EXPECT_EQ(gen(folder + "/x.csv", &rel, ".bad"), "");
    expectError(302, ("file " + folder + " is invalid because filename will be too long").c_str());
    // 255 bytes without the joining "/": the 256-byte name is then refused by the normalisation.
    std::string edge = "/" + std::string(249, 'd');
    EXPECT_EQ(gen(edge + "/x.csv", nullptr, ".bad"), "");
    EXPECT_EQ(codGetErrorCode(), 213u);
    codCleanError();
    // The folder, the base name and the suffix fit in 255 bytes: accepted.
    std::string fits = "/" + std::string(240, 'd');
    EXPECT_EQ(gen(fits + "/x.csv", nullptr, ".bad"), fits + "/x.bad");
}

TEST_F(LoadFileTest, GenFileNameWithPath)
{
    open("");
    CodText in = textOf("/d/x.csv");
    // This function takes the target as a folder and adds the input's base name with the new
    // suffix. The doubled and the trailing slash must not show up in the result.
    CodText out = textOf("/e//f/");
    CodText sfx = textOf(".dsc");
    ASSERT_EQ(loadGenFileNameWithPath(&parser, in, &out, &sfx), 0);
    EXPECT_EQ(std::string(out.str, out.len), "/e/f/x.dsc");

    // The buffer holds the folder without a trailing slash, and len is its length. Both work as
    // input, and len comes back as the length of the whole name: "/g/x.dsc" has 8 bytes.
    char path[LOAD_FILE_NAME_BUF_SIZE] = "/g";
    CodUint32 len = 2;
    CodText file{};
    ASSERT_EQ(loadGenFileName(&parser, in, &file, &sfx, path, &len), 0);
    EXPECT_EQ(std::string(file.str, file.len), "/g/x.dsc");
    EXPECT_EQ(len, 8u);
}

class LoadWildcardTest : public LoadFileTest {
protected:
    void SetUp() override
    {
        LoadFileTest::SetUp();
        data = dir + "/d";
        ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
        // A folder whose name matches *.csv, with a matching file inside. Neither may appear in a
        // listing: folders are no input files, and the search does not go down into them.
        ASSERT_EQ(mkdir((data + "/s.csv").c_str(), 0700), 0);
        // a_b1.csv and axb1.csv differ only at the underscore, so a pattern that treated "_" as a
        // wildcard would find both. p%q.csv does the same job for "%".
        for (const char* name : {"a.csv", "b.csv", "c.txt", "a_b1.csv", "axb1.csv", "p%q.csv", "s.csv/in.csv"}) {
            tmp.write(std::string("d/") + name, "1,2\n");
        }
    }

    // The input names one INFILE clause expands to, in order (sorted: the listing order is the system's).
    std::vector<std::string> expand(const std::string& clause, LoadContext** out = nullptr)
    {
        // A fresh context for each call, so that its list holds only what this one clause
        // produced.
        LoadContext* c = newContext();
        open(clause);
        LoadDataDef* def = nullptr;
        CodChar* buf = nullptr;
        EXPECT_EQ(mctxAlloc(ctx, sizeof(LoadDataDef), &buf), 0);
        def = reinterpret_cast<LoadDataDef*>(buf);
        // The allocated memory is cleared by hand, so fields that the clause does not set read as
        // zero or null.
        memset(def, 0, sizeof(*def));
        std::vector<std::string> names;
        if (loadClientParseData(&parser, c, &w, def) != 0) {
            // The code is returned as the only element, so a failed comparison prints it. In this
            // case out is not set, and a caller must not use the context.
            return {"error " + std::to_string(codGetErrorCode())};
        }
        for (CodUint32 i = 0; i < c->dataDefs->count; i++) {
            names.push_back(loadtest::nameOf(dataDef(c, i)->inFile.value));
        }
        // Only this copy is sorted. The definitions in the context keep the order of the listing,
        // so a test that reads them by index must not expect a particular file first.
        std::sort(names.begin(), names.end());
        if (out != nullptr) {
            *out = c;
        }
        return names;
    }

    std::string data;
};

TEST_F(LoadWildcardTest, MatchesFilesOnlyWithLiteralUnderscoreAndPercent)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(expand("'d/*.csv'"), (V{"d/a.csv", "d/a_b1.csv", "d/axb1.csv", "d/b.csv", "d/p%q.csv"}));
    EXPECT_EQ(expand("'d/a_b*.csv'"), (V{"d/a_b1.csv"}));
    // The "?" stands for exactly one character, so a.csv and b.csv match but a_b1.csv does not.
    EXPECT_EQ(expand("'d/?.csv'"), (V{"d/a.csv", "d/b.csv"}));
    EXPECT_EQ(expand("'d/p%q.*'"), (V{"d/p%q.csv"}));
    EXPECT_EQ(expand("'d/*.t?t'"), (V{"d/c.txt"}));
}

TEST_F(LoadWildcardTest, EachMatchGetsItsOwnNames)
{
    LoadContext* c = nullptr;
    ASSERT_EQ(expand("'" + data + "/?.csv' DISCARDMAX 5", &c).size(), 2u);
    for (CodUint32 i = 0; i < 2; i++) {
        LoadDataDef* def = dataDef(c, i);
        std::string in = loadtest::nameOf(def->inFile.value);
        // Cutting four characters removes ".csv" and leaves the stem that the derived names are
        // built on.
        std::string stem = in.substr(0, in.size() - 4);
        // Every match keeps the pattern as the name written in the clause, not the file it was
        // expanded to.
        EXPECT_EQ(loadtest::nameOf(def->orgInFile), data + "/?.csv");
        EXPECT_EQ(loadtest::nameOf(def->badFile.value), stem + ".bad");
        EXPECT_EQ(loadtest::nameOf(def->dscFile.value), stem + ".dsc");
        EXPECT_EQ(def->dscMax, 5u);
        // DISCARDMAX alone turns discarding on, although no discard file is named. That is also
        // why a default .dsc name was derived above.
        EXPECT_EQ(def->hasDiscard, COD_TRUE);
    }

    // A BADFILE folder gets each file's base name; a plain BADFILE is shared as written.
    ASSERT_EQ(mkdir((dir + "/bad").c_str(), 0700), 0);
    ASSERT_EQ(expand("'d/?.csv' BADFILE './bad'", &c).size(), 2u);
    std::vector<std::string> bads = {loadtest::nameOf(dataDef(c, 0)->badFile.value),
                                     loadtest::nameOf(dataDef(c, 1)->badFile.value)};
    // The two files may be listed in either order, so the names are sorted before comparing.
    std::sort(bads.begin(), bads.end());
    EXPECT_EQ(bads, (std::vector<std::string>{dir + "/bad/a.bad", dir + "/bad/b.bad"}));
    ASSERT_EQ(expand("'d/?.csv' BADFILE 'all.bad'", &c).size(), 2u);
    EXPECT_EQ(loadtest::nameOf(dataDef(c, 0)->badFile.value), "all.bad");
    EXPECT_EQ(loadtest::nameOf(dataDef(c, 1)->badFile.value), "all.bad");
    // Neither a discard file nor a limit is given in this clause, so no default discard name is
    // made.
    EXPECT_EQ(dataDef(c, 0)->dscFile.value.str, nullptr);
}

TEST_F(LoadWildcardTest, MissingFolderAndNoMatch)
{
    // A missing folder is an error, while an existing folder without a match, tested further down,
    // only prints a warning and leaves the list empty.
    EXPECT_EQ(expand("'nowhere/*.csv'"), (std::vector<std::string>{"error 302"}));
    EXPECT_STREQ(codGetLastErrorMsg(), "file nowhere/*.csv is invalid because no such path");
    codCleanError();
    // A pattern with no folder part at all is refused with the same code.
    EXPECT_EQ(expand("'*.csv'"), (std::vector<std::string>{"error 302"}));
    codCleanError();
    // A folder part naming a plain file: that file is no match of the pattern under it.
    EXPECT_EQ(expand("'d/a.csv/*.csv'"), (std::vector<std::string>{"error 302"}));
    EXPECT_STREQ(codGetLastErrorMsg(), "file d/a.csv/*.csv is invalid because no such path");
    codCleanError();

    testing::internal::CaptureStdout();
    EXPECT_EQ(expand("'d/*.xml'"), (std::vector<std::string>{}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: no files found for INFILE wildcard specification (d/*.xml).\n");

    // Under the root the folder is "/" itself and the pattern starts right after it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(expand("'/*.no-such-extension'"), (std::vector<std::string>{}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: no files found for INFILE wildcard specification (/*.no-such-extension).\n");
}

TEST_F(LoadWildcardTest, WildcardCannotPassTheFileLimit)
{
    LoadContext* c = newContext();
    for (CodUint32 i = 0; i < 249; i++) {
        // The entries are the context pointer itself, so nothing may read them as definitions.
        // Together with the two matches below, a.csv and b.csv, the 249 entries would make 251,
        // one above the limit.
        ASSERT_EQ(objArrayAdd(c->dataDefs, c), 0);  // stand-ins: only the count matters
    }
    open("'d/?.csv'");
    LoadDataDef def{};
    EXPECT_EQ(loadClientParseData(&parser, c, &w, &def), -1);
    expectError(4863, "the count of input file exceeds limit 250");
}

class LoadCollisionTest : public LoadTest {
protected:
    struct Def {
        std::string in;
        std::string bad;
        std::string dsc;  // "" for none
    };

    // Builds the context without the parser, so the names reach the collision check exactly as the
    // table spells them, with no resolving in between.
    LoadContext* make(const std::vector<Def>& defs, const std::string& log)
    {
        LoadContext* c = newContext();
        for (const Def& d : defs) {
            CodChar* buf = nullptr;
            EXPECT_EQ(mctxAlloc(ctx, sizeof(LoadDataDef), &buf), 0);
            auto* def = reinterpret_cast<LoadDataDef*>(buf);
            memset(def, 0, sizeof(*def));
            def->inFile.value = keep(d.in);
            def->badFile.value = keep(d.bad);
            def->dscFile.value = keep(d.dsc);
            EXPECT_EQ(objArrayAdd(c->dataDefs, def), 0);
        }
        c->option[LOP_LOG].optionText = keep(log);
        return c;
    }

    CodText keep(const std::string& s)
    {
        if (s.empty()) {
            // An empty string means that there is no such file, and it becomes a null text, as for
            // a discard file that was not asked for.
            return CodText{nullptr, 0, 0};
        }
        // Each string has a heap block of its own. When kept_ grows it moves only the pointers, so
        // the characters keep their address even for short strings.
        kept_.push_back(std::make_unique<std::string>(s));
        return textOf(*kept_.back());
    }

    std::vector<std::unique_ptr<std::string>> kept_;
};

TEST_F(LoadCollisionTest, Table)
{
    tmp.write("x.csv", "1\n");
    tmp.write("y.csv", "1\n");
    // The symbolic link and the hard link give two inputs a second name each. The check has to
    // recognise them as the same file although the spellings have nothing in common.
    ASSERT_EQ(symlink((dir + "/x.csv").c_str(), (dir + "/link.csv").c_str()), 0);
    ASSERT_EQ(link((dir + "/y.csv").c_str(), (dir + "/hard.csv").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    // A second way into the same folder, for output files that do not exist yet and so can be
    // matched only through their folder.
    ASSERT_EQ(symlink((dir + "/sub").c_str(), (dir + "/sublink").c_str()), 0);
    struct Case {
        const char* what;
        std::vector<Def> defs;
        std::string log;
        CodBool server;
        CodError code;
        std::string first;  // the name in the message
    };
    const std::string d = dir;
    // Two equal inputs give 4866; a clash that involves a bad, discard or log file gives 4958. Of
    // two spellings the message shows the first one: x.csv and then link.csv reports x.csv.
    // Several inputs may share a bad file on the client, but on the server a shared bad or discard
    // file is refused.
    const std::vector<Case> cases = {
        {"distinct", {{"x.csv", "x.bad", ""}, {"y.csv", "y.bad", "y.dsc"}}, "x.log", COD_FALSE, 0, ""},
        {"same input", {{"x.csv", "x.bad", ""}, {"x.csv", "z.bad", ""}}, "x.log", COD_FALSE, 4866, "x.csv"},
        {"input spelled two ways", {{"x.csv", "x.bad", ""}, {d + "/./x.csv", "z.bad", ""}}, "x.log", COD_FALSE, 4866,
         "x.csv"},
        {"input through a link", {{"x.csv", "x.bad", ""}, {"link.csv", "z.bad", ""}}, "x.log", COD_FALSE, 4866,
         "x.csv"},
        {"input through a hard link", {{"y.csv", "x.bad", ""}, {"hard.csv", "z.bad", ""}}, "x.log", COD_FALSE, 4866,
         "y.csv"},
        {"input as log", {{"x.csv", "x.bad", ""}}, "x.csv", COD_FALSE, 4958, "x.csv"},
        {"bad as log", {{"x.csv", "x.bad", ""}}, "x.bad", COD_FALSE, 4958, "x.bad"},
        {"bad as the input, other spelling", {{"x.csv", d + "/x.csv", ""}}, "x.log", COD_FALSE, 4958, "x.csv"},
        {"bad and discard", {{"x.csv", "o.out", "o.out"}}, "x.log", COD_FALSE, 4958, "o.out"},
        {"new file through a linked folder", {{"x.csv", "sub/o.bad", "sublink/o.bad"}}, "x.log", COD_FALSE, 4958,
         "sub/o.bad"},
        {"input of one is bad of other", {{"x.csv", "x.bad", ""}, {"y.csv", "x.csv", ""}}, "l.log", COD_FALSE, 4958,
         "x.csv"},
        {"discard of one is bad of other", {{"x.csv", "x.bad", "k.dsc"}, {"y.csv", "k.dsc", ""}}, "l.log", COD_FALSE,
         4958, "k.dsc"},
        {"shared bad, client", {{"x.csv", "all.bad", ""}, {"y.csv", "all.bad", ""}}, "l.log", COD_FALSE, 0, ""},
        {"shared bad, server", {{"x.csv", "all.bad", ""}, {"y.csv", "all.bad", ""}}, "l.log", COD_TRUE, 4958,
         "all.bad"},
        {"shared discard, server", {{"x.csv", "x.bad", "d.dsc"}, {"y.csv", "y.bad", "d.dsc"}}, "l.log", COD_TRUE,
         4958, "d.dsc"},
    };
    for (const Case& c : cases) {
        LoadContext* context = make(c.defs, c.log);
        CodResult r = loadCheckDuplicateFileName(context, UTF8, c.server);
        if (c.code == 0) {
            EXPECT_EQ(r, 0) << c.what << ": " << codGetLastErrorMsg();
            // An accepted case has no error to compare, so the checks below are skipped.
            continue;
        }
        EXPECT_EQ(r, -1) << c.what;
        EXPECT_EQ(codGetErrorCode(), c.code) << c.what;
        std::string message = c.code == 4866 ? "input file " + c.first + " duplicated"
                                             : "infile " + c.first + " runs the risk of generating files with same name";
        EXPECT_EQ(std::string(codGetLastErrorMsg()), message) << c.what;
        codCleanError();
    }
}

TEST_F(LoadCollisionTest, BadFileSpelledAsCurrentFolderCollidesWithInput)
{
    tmp.write("x.csv", "1\n");
    // Here the names come through the parser. The input stays x.csv, while ./x.csv is completed
    // with the current folder, so the two texts differ and only a comparison of the files
    // themselves finds the clash.
    ASSERT_EQ(parse("LOAD DATA INFILE 'x.csv' BADFILE './x.csv' INTO TABLE t (a)"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(loadtest::nameOf(dataDef(desc, 0)->badFile.value), dir + "/x.csv");
    EXPECT_EQ(loadCheckDuplicateFileName(desc, UTF8, COD_FALSE), -1);
    expectError(4958, "infile x.csv runs the risk of generating files with same name");
}
