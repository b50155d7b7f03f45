// One INFILE clause: field format, bad and discard files, discard limit (client and server), and
// the CSV sources opened from parsed clauses.
#include <stdlib.h>

#include <string>
#include <vector>

#include "infra/loader/load_fixture.h"

// Checks how the clause after INFILE becomes a data definition, for the bulk loader and for the
// server, and how such definitions become open CSV sources. clause() builds a fresh description,
// sets the lexer over the text and calls the data reader of the chosen callback table; the
// definition comes back, or null with the error record left for the test to read and clear. The
// tests of the CSV sources use the fixture's parse() on a whole control text instead and pass desc
// to loadSetCsvCtrls, after which the test must close the opened controls and free their array.
class LoadInfileTest : public LoadTest {
protected:
    // Parses one clause (after INFILE) into a fresh description; the clause's data definition.
    LoadDataDef* clause(const std::string& text, bool server = false)
    {
        // A new description for each clause keeps dataDefs free of earlier definitions, so the
        // tests can expect a count of exactly 1.
        context = newContext();
        open(text, server);
        CodChar* buf = nullptr;
        EXPECT_EQ(mctxAlloc(ctx, sizeof(LoadDataDef), &buf), 0);
        auto* def = reinterpret_cast<LoadDataDef*>(buf);
        // Zeroed so that fields the reader doesn't set are null, zero or COD_FALSE, which the
        // checks on dscFile and hasDiscard count on.
        memset(def, 0, sizeof(*def));
        // open() has already picked the client or server table by the flag, so it must run before
        // this line.
        const LoadParseCallBack* table = parser.loadParseCallBack;
        if (table->loadParseData(&parser, context, &w, def) != 0) {
            return nullptr;
        }
        // Words left over mean the reader stopped early. This marks the test as failed but still
        // returns the definition, so the caller's checks run as well.
        EXPECT_TRUE(lexTryReadEof(&lx)) << text << ": clause left " << str(lexCurrText(&lx)->value);
        return def;
    }

    // The description of the latest clause() call; the next call replaces it.
    LoadContext* context = nullptr;
};

TEST_F(LoadInfileTest, FieldFormats)
{
    struct Case {
        std::string format;
        char terminator;
        char enclosure;
        bool embedded;
    };
    // Unquoted numbers are byte values, decimal or hexadecimal: 0X7e is 7 * 16 + 14 = 126, the
    // "~". Within quotes a doubled quote stands for one, so '''' is a single quote character.
    // Parts that are left out keep the comma, the double quote and no embedding.
    const Case cases[] = {
        {"", ',', '"', false},
        {"FIELDS TERMINATED BY '|' OPTIONALLY ENCLOSED BY '\"'", '|', '"', false},
        {"fields terminated by 9", '\t', '"', false},
        {"FIELDS TERMINATED BY 0x09", '\t', '"', false},
        {"FIELDS TERMINATED BY 0X7e", '~', '"', false},
        {"FIELDS TERMINATED BY 126", '~', '"', false},
        {"FIELDS TERMINATED BY 1", '\x01', '"', false},
        {"FIELDS TERMINATED BY ';' OPTIONALLY ENCLOSED BY ''''", ';', '\'', false},
        {"FIELDS CSV", ',', '"', false},
        {"FIELDS CSV WITH EMBEDDED", ',', '"', true},
        {"FIELDS CSV WITHOUT EMBEDDED FIELDS TERMINATED BY '#'", '#', '"', false},
        {"FIELDS CSV WITH EMBEDDED FIELDS TERMINATED BY '#' OPTIONALLY ENCLOSED BY '$'", '#', '$', true},
        {"WITH EMBEDDED OPTIONALLY ENCLOSED BY 0x27", ',', '\'', true},
        {"WITHOUT EMBEDDED", ',', '"', false},
        {"OPTIONALLY ENCLOSED BY '$'", ',', '$', false},
        // One hex digit after the prefix, a decimal with a leading zero, a quoted digit (the byte
        // itself, not its value) and a decimal enclosure.
        {"FIELDS TERMINATED BY 0x9", '\t', '"', false},
        {"FIELDS TERMINATED BY 09", '\t', '"', false},
        {"FIELDS TERMINATED BY '9'", '9', '"', false},
        {"OPTIONALLY ENCLOSED BY 39", ',', '\'', false},
        {"FIELDS CSV WITHOUT EMBEDDED", ',', '"', false},
        {"WITH EMBEDDED FIELDS TERMINATED BY '|'", '|', '"', true},
    };
    for (const Case& c : cases) {
        LoadDataDef* def = clause("'x.csv' " + c.format);
        ASSERT_NE(def, nullptr) << c.format << ": " << codGetLastErrorMsg();
        // Holds for the empty format as well: a clause without any FIELDS words is still read as
        // CSV.
        EXPECT_EQ(def->fieldAttr.isCsv, COD_TRUE) << c.format;
        EXPECT_EQ(def->fieldAttr.colTerminator, c.terminator) << c.format;
        EXPECT_EQ(def->fieldAttr.colEnclosure, c.enclosure) << c.format;
        EXPECT_EQ(def->fieldAttr.withEmbedded, c.embedded ? COD_TRUE : COD_FALSE) << c.format;
    }
}

TEST_F(LoadInfileTest, FieldFormatErrors)
{
    struct Case {
        std::string format;  // after "'x.csv' " (8 bytes)
        CodError code;
        std::string message;
        CodUint32 column;
    };
    // A refused value is reported where the lexer stands after it, a missing word or string where
    // it was expected. The 8 bytes of the name and "FIELDS TERMINATED BY " (21) put the value at
    // column 30, so "0" is reported at 31 and "127" at 33. The quoted line end restarts the count:
    // its closing quote is column 1 of the next line, hence 2.
    const Case cases[] = {
        {"FIELDS TERMINATED BY 0", 4851, "invalid column terminator 0", 31},
        {"FIELDS TERMINATED BY 127", 4851, "invalid column terminator 127", 33},
        {"FIELDS TERMINATED BY 0x7F", 4851, "invalid column terminator 0x7F", 34},
        {"FIELDS TERMINATED BY 0x100", 4851, "invalid column terminator 0x100", 35},
        {"FIELDS TERMINATED BY 0009", 4851, "invalid column terminator 0009", 34},
        {"FIELDS TERMINATED BY 1.5", 4851, "invalid column terminator 1.5", 33},
        {"FIELDS TERMINATED BY '||'", 4851, "invalid column terminator '||'", 34},
        {"FIELDS TERMINATED BY ''", 4119, "string expected", 30},
        {"FIELDS TERMINATED BY bar", 4119, "string expected", 30},
        {"OPTIONALLY ENCLOSED BY 'ab'", 4852, "invalid column enclosure 'ab'", 36},
        // Line ends end records: never a terminator or an enclosure.
        {"FIELDS TERMINATED BY 10", 4851, "invalid column terminator 10", 32},
        {"FIELDS TERMINATED BY 0x0D", 4851, "invalid column terminator 0x0D", 34},
        {"OPTIONALLY ENCLOSED BY '\n'", 4852, "invalid column enclosure '\n'", 2},
        // The terminator and the enclosure must differ.
        {"FIELDS TERMINATED BY '\"'", 4899, "csv column enclosure/terminator must be different", 33},
        {"FIELDS TERMINATED BY '$' OPTIONALLY ENCLOSED BY '$'", 4899,
         "csv column enclosure/terminator must be different", 60},
        // A number that does not fit a byte is the terminator's error, not the conversion's.
        {"FIELDS TERMINATED BY 300", 4851, "invalid column terminator 300", 33},
        {"FIELDS TERMINATED BY 0x0", 4851, "invalid column terminator 0x0", 33},
        {"OPTIONALLY ENCLOSED BY 0", 4852, "invalid column enclosure 0", 33},
        {"OPTIONALLY ENCLOSED BY 0x80", 4852, "invalid column enclosure 0x80", 36},
        {"OPTIONALLY ENCLOSED BY 1e2", 4852, "invalid column enclosure 1e2", 35},
        {"FIELDS TERMINATED BY", 4119, "string expected", 29},
        {"FIELDS", 4855, "invalid fields format", 15},
        {"FIELDS ENCLOSED BY 'x'", 4855, "invalid fields format", 16},
        {"FIELDS TERMINATED '|'", 4115, "\"BY\" expected but missing", 27},
        {"OPTIONALLY BY '|'", 4115, "\"ENCLOSED\" expected but missing", 20},
        {"WITH FIELDS", 4115, "\"EMBEDDED\" expected but missing", 14},
        {"WITH EMBEDDED FIELDS BY '|'", 4115, "\"TERMINATED\" expected but missing", 30},
        {"FIELDS CSV WITH", 4115, "\"EMBEDDED\" expected but missing", 24},
        {"FIELDS TERMINATED BY '|' OPTIONALLY BY '$'", 4115, "\"ENCLOSED\" expected but missing", 45},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clause("'x.csv' " + c.format), nullptr) << c.format;
        EXPECT_EQ(codGetErrorCode(), c.code) << c.format;
        EXPECT_EQ(std::string(codGetLastErrorMsg()), c.message) << c.format;
        EXPECT_EQ(codGetErrorPos().column, c.column) << c.format;
        // The record is cleared last, since the checks above read code, message and position from
        // it, and the next case needs an empty one.
        codCleanError();
    }
}

TEST_F(LoadInfileTest, ClientBadAndDiscardNames)
{
    struct Case {
        std::string rest;
        std::string bad;
        std::string dsc;  // "<null>" when none
        bool hasDiscard;
        CodUint64 limit;
    };
    // A name without a folder lands beside the input, an absolute one stays as written, and one
    // ending in "/" takes the input's base name: '/e/' gives /e/x.bad. A limit alone also turns
    // discarding on, with the derived name /d/x.dsc. DISCARDS 0 is a real limit of zero, not the
    // absence of one.
    const Case cases[] = {
        {"", "/d/x.bad", "<null>", false, LOAD_NO_LIMIT},
        {"BADFILE 'b.bad'", "/d/b.bad", "<null>", false, LOAD_NO_LIMIT},
        {"BADFILE '/e/b.bad'", "/e/b.bad", "<null>", false, LOAD_NO_LIMIT},
        {"DISCARDFILE 'x.out'", "/d/x.bad", "/d/x.out", true, LOAD_NO_LIMIT},
        {"DISCARDS 0", "/d/x.bad", "/d/x.dsc", true, 0},
        {"DISCARDMAX 18446744073709551615", "/d/x.bad", "/d/x.dsc", true, 18446744073709551615ull},
        {"BADFILE '/e/' DISCARDFILE '/f/' DISCARDS 3", "/e/x.bad", "/f/x.dsc", true, 3},
        {"badfile 'b.bad' discardfile 'x.out' discardmax 5", "/d/b.bad", "/d/x.out", true, 5},
    };
    for (const Case& c : cases) {
        LoadDataDef* def = clause("'/d/x.csv' " + c.rest);
        ASSERT_NE(def, nullptr) << c.rest << ": " << codGetLastErrorMsg();
        EXPECT_EQ(loadtest::nameOf(def->inFile.value), "/d/x.csv");
        EXPECT_EQ(loadtest::nameOf(def->orgInFile), "/d/x.csv");
        EXPECT_EQ(loadtest::nameOf(def->badFile.value), c.bad) << c.rest;
        EXPECT_EQ(loadtest::nameOf(def->dscFile.value), c.dsc) << c.rest;
        EXPECT_EQ(def->hasDiscard, c.hasDiscard ? COD_TRUE : COD_FALSE) << c.rest;
        // Both fields start from the same limit, whether it was given or is LOAD_NO_LIMIT.
        EXPECT_EQ(def->allowDsc, c.limit) << c.rest;
        EXPECT_EQ(def->dscMax, c.limit) << c.rest;
        EXPECT_EQ(def->inFileDir.str, nullptr);
        ASSERT_EQ(context->dataDefs->count, 1u);
        // The array must hold the very definition passed in, not a copy, so later changes through
        // either pointer are seen by both.
        EXPECT_EQ(dataDef(context, 0), def);
    }
}

TEST_F(LoadInfileTest, ServerNames)
{
    // A relative input name is placed below dbfiles in the parser's home, and the bad file follows
    // it into the subfolder in/. orgInFile keeps the name as the clause wrote it. The folder isn't
    // created here, so parsing can't depend on its existence.
    LoadDataDef* def = clause("'in/x.csv' BADFILE 'b.bad'", true);
    ASSERT_NE(def, nullptr) << codGetLastErrorMsg();
    EXPECT_EQ(loadtest::nameOf(def->inFile.value), home + "/dbfiles/in/x.csv");
    EXPECT_EQ(loadtest::nameOf(def->orgInFile), "in/x.csv");
    EXPECT_EQ(loadtest::nameOf(def->badFile.value), home + "/dbfiles/in/b.bad");
    EXPECT_EQ(def->dscFile.value.str, nullptr);
    EXPECT_EQ(def->hasDiscard, COD_FALSE);

    def = clause("'/d/x.csv' DISCARDS 4", true);
    ASSERT_NE(def, nullptr) << codGetLastErrorMsg();
    EXPECT_EQ(loadtest::nameOf(def->dscFile.value), "/d/x.dsc");
    EXPECT_EQ(def->hasDiscard, COD_FALSE);  // only the bulk loader keeps the flag
    // The limit is stored even though the flag stays off.
    EXPECT_EQ(def->dscMax, 4u);

    // A discard file alone gets its name completed beside the input, still without the flag.
    def = clause("'/d/x.csv' DISCARDFILE 'x.out'", true);
    ASSERT_NE(def, nullptr) << codGetLastErrorMsg();
    EXPECT_EQ(loadtest::nameOf(def->dscFile.value), "/d/x.out");
    EXPECT_EQ(loadtest::nameOf(def->badFile.value), "/d/x.bad");
    EXPECT_EQ(def->hasDiscard, COD_FALSE);
    EXPECT_EQ(def->dscMax, LOAD_NO_LIMIT);

    // The server has no wildcards: the name is a file like any other.
    def = clause("'/d/*.csv'", true);
    ASSERT_NE(def, nullptr) << codGetLastErrorMsg();
    EXPECT_EQ(loadtest::nameOf(def->badFile.value), "/d/*.bad");
    EXPECT_EQ(context->dataDefs->count, 1u);
}

TEST_F(LoadInfileTest, DiscardLimitErrors)
{
    struct Case {
        std::string rest;
        CodError code;
        CodUint32 column;
    };
    // A code of 0 asks only for some error, and a column of 0 leaves the position unchecked.
    // Twenty bytes and "DISCARDS " come before the value, which therefore starts at column 30.
    // 18446744073709551616 is one more than 64 bits can hold.
    const Case cases[] = {
        {"DISCARDS -1", 4116, 31},
        {"DISCARDS 1.5", 0, 30},  // the strict conversion's own error
        {"DISCARDS 18446744073709551616", 0, 30},
        {"DISCARDMAX", 4116, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clause("'x.csv' BADFILE 'b' " + c.rest), nullptr) << c.rest;
        EXPECT_NE(codGetErrorCode(), 0u) << c.rest;
        if (c.code != 0) {
            EXPECT_EQ(codGetErrorCode(), c.code) << c.rest;
        }
        if (c.column != 0) {
            EXPECT_EQ(codGetErrorPos().column, c.column) << c.rest << ": " << codGetLastErrorMsg();
        }
        codCleanError();
    }
}

namespace {

// Allocator callbacks over the C heap, which lets the tests release the control array with plain
// free(). No error is recorded on failure, only -1 returned.
CodResult mallocAlloc(CodPointer, CodUint32 size, CodPointer* out)
{
    *out = malloc(size);
    return *out == nullptr ? -1 : 0;
}

// The partner of mallocAlloc; it may only get pointers that came from malloc, or null.
void mallocFree(CodPointer, CodPointer p)
{
    free(p);
}

}  // namespace

TEST_F(LoadInfileTest, CsvSourcesFollowTheDefinitions)
{
    // 2000 lines make 19301 bytes, enough for many chunks of 1024.
    std::string rows;
    for (int i = 0; i < 2000; i++) {
        rows += std::to_string(i) + "|" + std::to_string(i * 7) + "\n";
    }
    tmp.write("a.csv", rows);
    tmp.write("b.csv", rows);
    MemAllocator ma{nullptr, mallocAlloc, mallocFree};
    std::vector<CodChar> work(1 << 16);
    // One work buffer serves both sources. It points into work, so the vector must not be resized
    // or destroyed while the buffer is in use.
    CsvBuffer buffer{static_cast<CodUint32>(work.size()), 0, work.data(), work.data()};

    for (CodUint32 dop : {2u, 8u}) {
        ASSERT_EQ(parse("LOAD DATA OPTIONS(DEGREE_OF_PARALLELISM=" + std::to_string(dop) +
                        ") INFILE 'a.csv' FIELDS TERMINATED BY '|' INFILE 'b.csv' WITH EMBEDDED INTO TABLE t (a, b)"),
                  0)
            << codGetLastErrorMsg();
        // Starts above zero to show that the chunk counts are added to the caller's value rather
        // than replacing it.
        CodUint32 slices = 5;
        ASSERT_EQ(loadSetCsvCtrls(desc, &buffer, &ma, 1024, 1024, &slices), 0) << codGetLastErrorMsg();
        ASSERT_EQ(desc->inFileCtrlCnt, 2u);
        CodUint32 expected = 5;
        for (CodUint32 i = 0; i < 2; i++) {
            CsvCtrl* ctrl = &desc->inFileCtrls[i];
            EXPECT_EQ(ctrl->id, i);
            EXPECT_EQ(ctrl->type, CSV_FILE);
            // The names stay relative as written; they can be opened because the fixture made the
            // temporary folder the current one.
            EXPECT_STREQ(ctrl->fileCtrl.name, i == 0 ? "a.csv" : "b.csv");
            EXPECT_STREQ(ctrl->fileCtrl.orgName, i == 0 ? "a.csv" : "b.csv");
            EXPECT_EQ(ctrl->fileCtrl.mode, IOM_READONLY);
            EXPECT_EQ(ctrl->maxLineSize, 1024u);
            EXPECT_EQ(ctrl->colSplitChar, i == 0 ? '|' : ',');
            EXPECT_EQ(ctrl->colEncloseChar, '"');
            EXPECT_EQ(ctrl->withEmbedded, i == 0 ? COD_FALSE : COD_TRUE);
            // Two threads read each file whole; more cut it into chunks of the given size.
            if (dop == 2) {
                EXPECT_EQ(ctrl->chunkCount, 1u);
            } else {
                // Rounded up, so a partly filled last chunk counts: (19301 + 1023) / 1024 = 19.
                // With 8 threads slices thus ends at 5 + 19 + 19 = 43, with 2 threads at 5 + 1 + 1
                // = 7.
                EXPECT_EQ(ctrl->chunkCount, (rows.size() + 1023) / 1024);
            }
            expected += ctrl->chunkCount;
        }
        EXPECT_EQ(slices, expected);
        // Each control is closed before the array that holds it is freed.
        for (CodUint32 i = 0; i < desc->inFileCtrlCnt; i++) {
            csvClose(&desc->inFileCtrls[i], &ma);
        }
        free(desc->inFileCtrls);
    }
}

TEST_F(LoadInfileTest, CsvSourceFailureStopsAtTheFirst)
{
    tmp.write("a.csv", "1,2\n");
    MemAllocator ma{nullptr, mallocAlloc, mallocFree};
    std::vector<CodChar> work(1 << 16);
    CsvBuffer buffer{static_cast<CodUint32>(work.size()), 0, work.data(), work.data()};
    // Parsing succeeds although missing.csv doesn't exist; the missing file is noticed only when
    // the sources are opened.
    ASSERT_EQ(parse("LOAD DATA INFILE 'a.csv' INFILE 'missing.csv' INTO TABLE t (a)"), 0) << codGetLastErrorMsg();
    CodUint32 slices = 0;
    EXPECT_EQ(loadSetCsvCtrls(desc, &buffer, &ma, 0, 1024, &slices), -1);
    EXPECT_NE(codGetErrorCode(), 0u);
    codCleanError();
    EXPECT_EQ(desc->inFileCtrlCnt, 1u);  // the first stays open for the caller to close
    csvClose(&desc->inFileCtrls[0], &ma);
    free(desc->inFileCtrls);

    // The allocator's failure is passed on before any source is opened.
    MemAllocator refusing{nullptr, [](CodPointer, CodUint32, CodPointer* out) -> CodResult {
                              *out = nullptr;
                              return -1;
                          },
                          mallocFree};
    // The old array has just been freed, so pointer and count are reset before the description is
    // used again.
    desc->inFileCtrls = nullptr;
    desc->inFileCtrlCnt = 0;
    slices = 3;
    EXPECT_EQ(loadSetCsvCtrls(desc, &buffer, &refusing, 0, 1024, &slices), -1);
    // The record was cleared and the refusing allocator sets nothing itself, so this error must
    // come from the code under test.
    EXPECT_NE(codGetErrorCode(), 0u);
    codCleanError();
    EXPECT_EQ(desc->inFileCtrlCnt, 0u);
    // With no source opened, the caller's slice count stays as it was.
    EXPECT_EQ(slices, 3u);
}
