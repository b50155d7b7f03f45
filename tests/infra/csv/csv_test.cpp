// The CSV reader: checking a source, cutting it into chunks, reading blocks and splitting lines.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "csv/oxi_csv.h"
#include "csv/oxi_csv_border_internal.h"
#include "csv/oxi_csv_index_internal.h"
#include "csv/oxi_csv_scan_internal.h"
#include "infra/csv/csv_harness.h"
#include "infra/error_fixture.h"
#include "infra/temp_dir.h"

namespace {

using Rows = std::vector<std::string>;

// Feeds hand-written and random CSV text through the reader and compares rows, offsets, error
// codes and statistics with what the text should give. Many tests write a file, open it as a
// source that plans chunks, and let a pipe join reader and cursor; others build block heads in
// memory and pass them through attach and detach callbacks. The block index, match kernel, prefix
// XOR form and border workers are switched by free functions and not per source, so a test that
// changes them has to set them back. Expected failures are cleared from the error state before the
// test goes on.
class CsvTest : public CleanErrorTest {
protected:
    // parse writes the same in.csv here on every call, so a test that keeps its own file open
    // needs another name for it.
    TempDir dir;

    // Reads a whole file as one chunk and shows its rows.
    Rows parse(const std::string& content, const CsvOptions& opt = {})
    {
        std::string path = dir.write("in.csv", content);
        CsvSource source(path, opt);
        EXPECT_EQ(source.open(1), 0) << codGetLastErrorMsg();
        ChunkPipe pipe(source);
        std::vector<CsvRow> rows = readAllChunks(source, pipe);
        // A malformed line comes back as a row marked bad and does not count here; fatal means
        // that the reader or the cursor gave up and the rest of the file was not read.
        EXPECT_FALSE(pipe.fatal) << pipe.fatalMessage;
        // showRows keeps only the text or the error code of a row, so the full rows are stored for
        // tests that look at status words, messages or offsets.
        last = rows;
        return showRows(rows);
    }

    // The rows of the latest parse. The next call replaces them, so a test that compares two runs
    // must copy them in between.
    std::vector<CsvRow> last;
};

// Code 0 marks a pair that is accepted; message is then null and is not read.
struct CheckCase {
    CodChar sep;
    CodChar encl;
    CodError code;
    const char* message;
};

TEST_F(CsvTest, ChecksTheSeparatorAndTheEnclosure)
{
    const CheckCase cases[] = {
        {',', '"', 0, nullptr},
        {'\t', '\'', 0, nullptr},
        {'a', '"', 4894, "csv column splits invalid a"},
        {'Z', '"', 4894, "csv column splits invalid Z"},
        {'7', '"', 4894, "csv column splits invalid 7"},
        {'\n', '"', 4894, "csv column splits invalid \\n"},
        {',', '\n', 4966, "csv column enclosure invalid \\n"},
        {',', ' ', 4966, "csv column enclosure invalid space"},
        {'|', '|', 4899, "csv column enclosure/terminator must be different"},
    };
    for (const CheckCase& c : cases) {
        // Only the two characters are set and the rest stays zero, so the check can depend on
        // nothing else in the control, and nothing carries over from the case before.
        CsvCtrl ctrl = {};
        ctrl.colSplitChar = c.sep;
        ctrl.colEncloseChar = c.encl;
        if (c.code == 0) {
            EXPECT_EQ(csvCtrlCheck(&ctrl), 0);
        } else {
            EXPECT_EQ(csvCtrlCheck(&ctrl), -1);
            expectError(c.code, c.message);
        }
    }
}

// The expected rows use the notation of showRow: "a|<n>|b" has a null in the middle, "a||b" an
// empty string, and "!4890" stands for a line refused with that code.
struct SplitCase {
    const char* name;
    std::string input;
    Rows expected;
    CsvOptions options;
};

// Sets the four options that decide how a line is split; line, chunk and block sizes keep their
// defaults.
CsvOptions with(CodChar sep, CodChar encl, CodBool embedded, CodUint8 trim)
{
    CsvOptions o;
    o.sep = sep;
    o.encl = encl;
    o.embedded = embedded;
    o.trim = trim;
    return o;
}

TEST_F(CsvTest, SplitsLinesIntoColumns)
{
    // The default trimming takes blanks off the front of an unquoted field only: "  a" gives "a",
    // while "a  " keeps its blanks. A field of nothing but blanks becomes null, and without
    // trimming it stays as text.
    const CsvOptions plain;
    const CsvOptions embedded = with(',', '"', COD_TRUE, LDRTRIM);
    const CsvOptions notrim = with(',', '"', COD_FALSE, NOTRIM);
    // Where reading resumes depends on the error. A lone carriage return fails everything up to
    // the line feed, so "a\rb,c\nd\n" gives one bad line and then d. A line feed in a quoted field
    // that may not hold one ends the bad line right there: "\"a\nb\",c\nd\n" gives 4892, then the
    // rest as a line of its own with the columns b" and c, then d.
    const SplitCase cases[] = {
        {"null middle", "a,,b\n", {"a|<n>|b"}, plain},
        {"quoted empty middle", "a,\"\",b\n", {"a||b"}, plain},
        {"doubled enclosure", "\"x\"\"y\",z\n", {"x\"y|z"}, plain},
        {"only doubled", "\"\"\"\"\n", {"\""}, plain},
        {"blanks around quotes", "  \"q\" \t ,b\n", {"q|b"}, plain},
        {"blanks inside quotes kept", "\" a \",b\n", {" a |b"}, plain},
        {"text after closing", "\"q\"x,b\nc\n", {"!4890", "c"}, plain},
        {"second quote after blank", "\"a\" \"b\"\nc\n", {"!4890", "c"}, plain},
        {"blank field trimmed", "a,   ,b\n", {"a|<n>|b"}, plain},
        {"blank field kept", "a,   ,b\n", {"a|   |b"}, notrim},
        {"leading blanks trimmed", "  a, \tb\n", {"a|b"}, plain},
        {"leading blanks kept", "  a, \tb\n", {"  a| \tb"}, notrim},
        {"blanks before quote dropped", "  \"a\",b\n", {"a|b"}, notrim},
        {"trailing blanks kept", "a  ,b\n", {"a  |b"}, plain},
        {"crlf", "a,b\r\nc\r\n", {"a|b", "c"}, plain},
        {"lone cr fails its whole line", "a\rb,c\nd\n", {"!4891", "d"}, plain},
        {"cr at the end", "a,b\r", {"!4891"}, plain},
        {"last line without lf", "a,b\nlast", {"a|b", "last"}, plain},
        {"trailing separator", "a,\n", {"a|<n>"}, plain},
        {"empty line", "\nx\n", {"<n>", "x"}, plain},
        {"enclosure inside a field", "a\"b,c\"\n", {"a\"b|c\""}, plain},
        {"embedded lf", "\"a\nb\",c\nd\n", {"a\nb|c", "d"}, embedded},
        {"embedded crlf", "\"a\r\nb\",c\r\n", {"a\r\nb|c"}, embedded},
        {"lf not allowed", "\"a\nb\",c\nd\n", {"!4892", "b\"|c", "d"}, plain},
        {"cr not allowed", "\"a\rb\",c\nd\n", {"!4891", "d"}, plain},
        {"unclosed at end", "x\n\"abc", {"x", "!4890"}, embedded},
        {"unclosed at end plain", "\"abc", {"!4890"}, plain},
        {"tab separator", "a\t\tb\n", {"a|<n>|b"}, with('\t', '"', COD_FALSE, LDRTRIM)},
        {"tab separator after quote", "\"a\"\t b\n", {"a|b"}, with('\t', '"', COD_FALSE, LDRTRIM)},
        {"other characters", "'x;y';z\n", {"x;y|z"}, with(';', '\'', COD_FALSE, LDRTRIM)},
        {"separator inside quotes", "\"a,b\",c\n", {"a,b|c"}, plain},
        {"enclosure after text is a byte", "a \"b\",c\n", {"a \"b\"|c"}, plain},
        {"quoted last field without lf", "a,\"b\"", {"a|b"}, plain},
        {"blanks after close at the end", "\"b\"  ", {"b"}, plain},
        {"blank last field trimmed", "a,  ", {"a|<n>"}, plain},
        {"blank last field kept", "a,  ", {"a|  "}, notrim},
        {"cr after close", "\"a\"\rb\nc\n", {"!4891", "c"}, plain},
        {"embedded lone cr", "\"a\rb\",c\n", {"a\rb|c"}, embedded},
        {"space separator", "a  b\n", {"a|<n>|b"}, with(' ', '"', COD_FALSE, LDRTRIM)},
        {"space separator after quote", "\"a\" b\n", {"a|b"}, with(' ', '"', COD_FALSE, LDRTRIM)},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.input, c.options), c.expected);
    }
}

TEST_F(CsvTest, ViewsCarryTheStatusAndPointIntoTheBlock)
{
    // Four kinds of column in one line: a quoted one with a doubled enclosure, nothing at all, an
    // empty quoted one and a plain one. The third shows as an empty string and not as <n>, which
    // is the difference between empty and null.
    ASSERT_EQ(parse("\"x\"\"y\",,\"\",z\n"), (Rows{"x\"y|<n>||z"}));
    const CsvRow& row = last[0];
    // The low part of a status word is the column number, here 2 and 3 for the last two. Column 0
    // also has a bit in the top byte, which tells the user of the view to collapse doubled
    // enclosures. A null has 0xFFFF in place of its number.
    EXPECT_EQ(row.reserved, (std::vector<CodUint32>{0x01000000u, 0x0000FFFFu, 2u, 3u}));
    EXPECT_EQ(gCsvNullColBytes.data, nullptr);
    EXPECT_EQ(gCsvNullColBytes.size, 0u);
    EXPECT_EQ(gCsvNullColBytes.reserved, 0x0000FFFFu);
    // The table is indexed by byte value, so all 256 entries are checked: a second nonzero one
    // would split fields at another character.
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(gRFC4180CsvColumnSplits[i], i == ',' ? 1 : 0);
    }
}

TEST_F(CsvTest, BadLinesAreReportedAndTheNextLineIsRead)
{
    // The first line takes 5 bytes with its line feed, so the bad one starts at 5; that one takes
    // 9, so the third starts at 14. A bad line therefore moves the offsets on just as a good one
    // does.
    EXPECT_EQ(parse("ok,1\n\"bad\"x,2\nok,3\n"), (Rows{"ok|1", "!4890", "ok|3"}));
    EXPECT_EQ(last[1].message, "csv enclose incomplete");
    // The text runs from the line's start to where the cursor stands, and it includes the line
    // feed: the cursor has already moved past the bad line when it reports it.
    EXPECT_EQ(last[1].badLine, "\"bad\"x,2\n");
    EXPECT_EQ(last[1].offset, 5u);
    EXPECT_EQ(last[2].offset, 14u);

    parse("a\rb,c\n");
    EXPECT_EQ(last[0].message, "no line break found in csv block buffer");
    EXPECT_EQ(last[0].badLine, "a\rb,c\n");
    // Without embedded line ends the quoted field breaks off at the first line feed, so the first
    // row is the bad one and carries the message for a line end in quotes, not the one for a
    // missing close.
    parse("\"a\nb\n");
    EXPECT_EQ(last[0].message, "csv line terminates expect embedded");
}

TEST_F(CsvTest, ColumnsAreLimited)
{
    std::string wide;
    // One column more than the limit of 4096, which is also what the locator's default 64 groups
    // of 64 columns can hold.
    for (int i = 0; i < 4097; i++) {
        wide += (i == 0 ? "" : ",") + std::to_string(i % 10);
    }
    CsvOptions longLines;
    // The wide line has 4097 digits and 4096 commas, 8193 bytes. With the default limit of 1024 it
    // would be too long as a line, and the column limit would not be what is tested.
    longLines.maxLineSize = 16384;
    Rows rows = parse(wide + "\nnext,line\n", longLines);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "!4861");
    EXPECT_EQ(last[0].message, "the count of csv column exceeds limit 4096");
    EXPECT_EQ(rows[1], "next|line");

    // The cursor writes no column past the groups its owner allocated.
    CsvOptions oneGroup;
    // One group has room for 64 columns, so the limit now comes from the locator and lies far
    // below the general 4096.
    oneGroup.groups = 1;
    std::string line64;
    for (int i = 0; i < 64; i++) {
        line64 += (i == 0 ? "" : ",") + std::string("v");
    }
    // The first line fills the group to its last column and must pass; the second has a 65th
    // column and must fail without spoiling the line after it.
    rows = parse(line64 + "\n" + line64 + ",extra\nnext\n", oneGroup);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(last[0].cols.size(), 64u);
    EXPECT_EQ(rows[1], "!4861");
    EXPECT_EQ(last[1].message, "the count of csv column exceeds limit 64");
    EXPECT_EQ(rows[2], "next");
}

// Lines wider than a column group: every view lands in its own group and column, read through the
// block index and without it.
TEST_F(CsvTest, ColumnsPastTheFirstGroupKeepTheirValues)
{
    std::string line;
    std::vector<std::optional<std::string>> want;
    // 150 columns need three groups: 0 to 63, 64 to 127 and 128 to 149. The two conditions spread
    // the special columns over them: quoted ones at 5, 42, 79 and 116, nulls at 7, 48, 89 and 130.
    for (int i = 0; i < 150; i++) {
        line += i == 0 ? "" : ",";
        if (i % 37 == 5) {
            // The file holds the enclosure twice and the expected value once, because the harness
            // collapses the pair when the view's status word asks for it.
            line += "\"q" + std::to_string(i) + "\"\"x\"";
            want.emplace_back("q" + std::to_string(i) + "\"x");
        } else if (i % 41 == 7) {
            // Nothing is added to the line, so two separators stand side by side and the column
            // reads as null.
            want.emplace_back(std::nullopt);
        } else {
            line += "c" + std::to_string(i);
            want.emplace_back("c" + std::to_string(i));
        }
    }
    CsvOptions threeGroups;
    threeGroups.groups = 3;
    for (bool index : {true, false}) {
        SCOPED_TRACE(index ? "index" : "no index");
        csv::useBlockIndex(index);
        Rows rows = parse(line + "\n" + line + "\n", threeGroups);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(last[0].cols, want);
        EXPECT_EQ(last[1].cols, want);
    }
    // The switch outlives this test, so the index is turned on again for the tests that follow.
    csv::useBlockIndex(true);
}

// Lines of plain fields are split from the block index alone; every line near that path (an
// empty, blank-led or quoted field, a stray enclosure, a carriage return, the column and line
// limits, fields longer than an index word) reads the same, status words and errors included, as
// without the index.
TEST_F(CsvTest, PlainLinesReadTheSameFromTheIndex)
{
    // Exactly 64 fields of mixed width, the most that one group takes. The case that uses it also
    // appends a 65th field, so the path through the index has to meet the same column limit.
    std::string wide64;
    for (int i = 0; i < 64; i++) {
        wide64 += (i == 0 ? "" : ",") + std::string(i % 3 == 0 ? "vv" : "v");
    }
    // An index word covers 64 bytes, so a run of 150 bytes spans at least one whole word in which
    // no separator or line feed is marked.
    const std::string longField(150, 'x');
    CsvOptions oneGroup;
    oneGroup.groups = 1;
    CsvOptions small;
    // Ten bytes is a limit that the cases can sit on: "0123,45678" has exactly ten and passes,
    // "0123,456789" has eleven and fails.
    small.maxLineSize = 10;
    CsvOptions tabs = with('\t', '"', COD_FALSE, LDRTRIM);
    CsvOptions notrim = with(',', '"', COD_FALSE, NOTRIM);
    CsvOptions embedded = with(',', '"', COD_TRUE, LDRTRIM);
    CsvOptions blocks;
    blocks.blockSize = 100;
    const struct {
        const char* name;
        std::string input;
        CsvOptions options;
    } cases[] = {
        {"plain", "a,b,c\nde,f\ng\n", {}},
        {"empty last field", "a,b,\nc,\n", {}},
        {"empty middle field", "a,,b\n", {}},
        {"blank-led field", "a, b\na,\tb\n", {}},
        {"blank-led field kept", "a, b\n", notrim},
        {"trailing blanks", "a  ,b \n", {}},
        {"control byte first", "\x01a,b\na,\x02\n", {}},
        {"quoted field", "a,\"b\",c\n", {}},
        {"stray enclosure", "ab\"c,d\n", {}},
        {"crlf", "a,b\r\nc\r\n", {}},
        {"lone cr", "a,b\rc\nd\n", {}},
        {"empty line", "a\n\nb\n", {}},
        {"separator first", ",a\n", {}},
        {"last line without lf", "a,b\nc,d", {}},
        {"fields past an index word", "a," + longField + "," + longField + "\n" + longField + ",b\n", {}},
        {"a whole group", wide64 + "\n" + wide64 + ",x\nnext\n", oneGroup},
        {"line limit", "0123456789\n0123,45678\n0123,456789\nok\n", small},
        {"tab separator", "a\tb\t\nc\t\td\n", tabs},
        {"embedded source", "a,b\n\"x\ny\",z\nc,d\n", embedded},
        {"small blocks", "alpha,beta,gamma\ndelta,epsilon\nzeta,eta,theta,iota\nkappa,lambda\n", blocks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The run without the index gives the reference. It has to come first and be copied out,
        // since the second parse replaces last.
        csv::useBlockIndex(false);
        Rows want = parse(c.input, c.options);
        std::vector<CsvRow> wantRows = last;
        csv::useBlockIndex(true);
        EXPECT_EQ(parse(c.input, c.options), want);
        // The row counts must agree before the loop, which uses one index for both lists.
        ASSERT_EQ(last.size(), wantRows.size());
        for (size_t i = 0; i < last.size(); i++) {
            // Equal text is not enough: a missing doubled-enclosure mark, a wrong column number or
            // a shifted line start would not show in the printed rows.
            EXPECT_EQ(last[i].reserved, wantRows[i].reserved) << "line " << i;
            EXPECT_EQ(last[i].message, wantRows[i].message) << "line " << i;
            EXPECT_EQ(last[i].offset, wantRows[i].offset) << "line " << i;
        }
    }
    csv::useBlockIndex(true);
}

TEST_F(CsvTest, LinesAreLimited)
{
    CsvOptions small;
    small.maxLineSize = 10;
    // The line feed is not counted: the first line has exactly ten bytes and passes. The second
    // has twelve and fails, and the reader still finds the start of the third.
    EXPECT_EQ(parse("0123456789\n0123,456789A\nok\n", small), (Rows{"0123456789", "!4893", "ok"}));
    EXPECT_EQ(last[1].message, "csv line size exceeding limit 10");
}

TEST_F(CsvTest, RemovesDoubledEnclosures)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"a\"\"b\"\"", "a\"b\""}, {"\"\"", "\""}, {"plain", "plain"}, {"", ""}, {"x\"\"\"\"y", "x\"\"y"}};
    for (const auto& c : cases) {
        // The pairs are collapsed in the bytes the view points at and the view's size shrinks, so
        // each case works on a writable copy. The six bytes a""b"" become the four bytes a"b", and
        // four enclosures in a row become two.
        std::string s = c.in;
        CodBytes b = {(CodUint8*)s.data(), (CodUint32)s.size(), 0};
        csvRemoveEmbeddedQuote(&b, '"');
        EXPECT_EQ(std::string((char*)b.data, b.size), c.out);
    }
}

// Lines of varying length: "id,name_id,...".
std::string makeLines(int count, std::mt19937& rng)
{
    // A line has at most 56 bytes while count stays below 10000: four digits, 39 letters, ten
    // digits, two commas and the line feed. Tests that set a small line limit rely on this. The
    // middle field may have no letters and then reads as null.
    std::string out;
    for (int i = 0; i < count; i++) {
        out += std::to_string(i) + "," + std::string(rng() % 40, 'a' + i % 26) + "," + std::to_string(rng()) + "\n";
    }
    return out;
}

// Both lists are copies, because the source and its chunk array are gone when the reading function
// returns.
struct ChunkRun {
    std::vector<CsvRow> rows;
    std::vector<CsvChunk> chunks;
};

// A nonzero chunk size in opt decides how many chunks there are; chunkCount is just the number
// asked for.
ChunkRun readInChunks(const std::string& path, const CsvOptions& opt, CodUint16 chunkCount)
{
    CsvSource source(path, opt);
    ChunkRun run;
    if (source.open(chunkCount) != 0) {
        // A source that does not open fails the test but returns an empty run, so the caller's own
        // checks still execute and fail in turn.
        ADD_FAILURE() << codGetErrorMsg2();
        codCleanError();
        return run;
    }
    // Taken before the source goes out of scope: its destructor closes it, and closing drops the
    // chunk array.
    run.chunks.assign(source.ctrl.chunks, source.ctrl.chunks + source.ctrl.chunkCount);
    ChunkPipe pipe(source);
    run.rows = readAllChunks(source, pipe);
    EXPECT_FALSE(pipe.fatal) << pipe.fatalMessage;
    return run;
}

// Chunks are contiguous, cover the file and start on line starts.
void expectChunksCover(const std::vector<CsvChunk>& chunks, const std::string& content)
{
    // The checks below use the first and the last chunk, so an empty list must stop here. The
    // assertion leaves this helper only; the calling test goes on.
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().readStart, 0);
    EXPECT_EQ(chunks.back().readEnd, (CodInt64)content.size());
    for (size_t i = 0; i < chunks.size(); i++) {
        EXPECT_LE(chunks[i].readStart, chunks[i].readEnd);
        if (i > 0) {
            EXPECT_EQ(chunks[i].readStart, chunks[i - 1].readEnd);
            // The byte before a border must be a line feed. One inside a quoted field would pass
            // as well, so with embedded line ends the rows have to be compared too.
            EXPECT_EQ(content[chunks[i].readStart - 1], '\n') << "chunk " << i;
        }
    }
}

TEST_F(CsvTest, ChunkBordersFallOnLineEnds)
{
    std::mt19937 rng(7);
    std::string content = makeLines(3000, rng);
    std::string path = dir.write("lines.csv", content);
    CsvOptions one;
    // The rows of a one-chunk read are the reference: it has no inner border that could lose or
    // repeat a line.
    Rows expected = showRows(readInChunks(path, one, 1).rows);
    ASSERT_EQ(expected.size(), 3000u);

    for (CodInt64 chunkSize : {(CodInt64)100, (CodInt64)997, (CodInt64)20000}) {
        for (CodUint32 blockSize : {0u, 333u, 4096u}) {
            SCOPED_TRACE(std::to_string(chunkSize) + " / " + std::to_string(blockSize));
            // Lines stay below 60 bytes, so the line limit of 128 fits them all, and the smaller
            // block size of 333 still holds several whole lines.
            CsvOptions opt;
            opt.maxLineSize = 128;
            opt.chunkSize = chunkSize;
            opt.blockSize = blockSize;
            ChunkRun run = readInChunks(path, opt, 2);
            // The count is the file size divided by the chunk size and rounded up: 250 bytes in
            // chunks of 100 would give (250 + 99) / 100 = 3.
            EXPECT_EQ(run.chunks.size(), (size_t)((content.size() + chunkSize - 1) / chunkSize));
            expectChunksCover(run.chunks, content);
            EXPECT_EQ(showRows(run.rows), expected);
            // Every line's offset is where it stands in the file.
            size_t pos = 0;
            // The next line starts just after the next line feed. This simple search is enough
            // because these lines have no quoted fields.
            for (const CsvRow& row : run.rows) {
                ASSERT_EQ(row.offset, pos);
                pos = content.find('\n', pos) + 1;
            }
        }
    }
}

TEST_F(CsvTest, TinyChunksStillReadEveryLineOnce)
{
    // 35000 lines of two bytes make 70000 bytes, more one-byte chunks than the 65535 that a 16-bit
    // count can hold.
    std::string content;
    for (int i = 0; i < 35000; i++) {
        content += "x\n";
    }
    std::string path = dir.write("tiny.csv", content);
    CsvOptions opt;
    opt.maxLineSize = 4;
    opt.chunkSize = 1;
    ChunkRun run = readInChunks(path, opt, 2);
    // 70000 chunks of one byte do not fit the 16-bit count: the chunks get bigger instead.
    EXPECT_EQ(run.chunks.size(), 35000u);
    expectChunksCover(run.chunks, content);
    // Chunks have grown to two bytes, so each holds one line. Borders and line ends then meet
    // everywhere, and a line read twice or skipped would change the total.
    EXPECT_EQ(run.rows.size(), 35000u);
}

TEST_F(CsvTest, AFileWithoutLineEndsCannotBeSplit)
{
    std::string path = dir.write("noline.csv", std::string(100, 'x'));
    CsvOptions opt;
    opt.maxLineSize = 10;
    // An inner border is needed near byte 30, and there is no line feed anywhere to put it on.
    opt.chunkSize = 30;
    CsvSource source(path, opt);
    EXPECT_EQ(source.open(2), -1);
    expectError(4891, "no line break found in csv block buffer");
    // A failed open has to undo its own work: the file is closed again and no chunk array stays
    // behind.
    EXPECT_EQ(source.ctrl.fileCtrl.handle, -1);
    EXPECT_EQ(source.ctrl.chunks, nullptr);
    EXPECT_EQ(source.ctrl.chunkCount, 0);

    // As one chunk the whole text is its last line.
    opt.chunkSize = 0;
    CsvSource whole(path, opt);
    // This succeeds although the text is ten times the line limit: a single chunk needs no inner
    // border, and opening does not measure lines.
    ASSERT_EQ(whole.open(1), 0);
    EXPECT_EQ(whole.ctrl.chunkCount, 1);

    CsvOptions smallWork;
    // Splitting needs a work buffer of two full lines, here 128 bytes, and gets 100. The harness
    // makes the buffer exactly twice the line size unless told otherwise.
    smallWork.workSize = 100;
    smallWork.maxLineSize = 64;
    CsvSource refused(path, smallWork);
    EXPECT_EQ(refused.open(2), -1);
    expectError(3, "invalid parameter, reason: the csv work buffer is smaller than twice the line size");
}

TEST_F(CsvTest, ChoosesAChunkSizeAndHandlesEmptyFiles)
{
    std::string path = dir.write("small.csv", "a\nb\n");
    CsvOptions opt;
    CsvSource source(path, opt);
    // Four chunks are asked for, but the chunk size chosen is 64 MB, so a file of four bytes ends
    // up as one chunk.
    ASSERT_EQ(source.open(4), 0);
    EXPECT_EQ(source.ctrl.fileCtrl.chunkSize, 64 * 1024 * 1024);
    EXPECT_EQ(source.ctrl.fileCtrl.size, 4);
    ASSERT_EQ(source.ctrl.chunkCount, 1);
    EXPECT_EQ(source.ctrl.chunks[0].readEnd, 4);
    // Closing by hand is followed by a second close in the destructor, which then finds the handle
    // at -1 and no chunks.
    source.close();
    EXPECT_EQ(source.ctrl.fileCtrl.handle, -1);
    EXPECT_EQ(source.ctrl.chunks, nullptr);

    std::string empty = dir.write("empty.csv", "");
    CsvSource none(empty, opt);
    // An empty file is no error. It opens with no chunk and no array, but its handle is open, so
    // it needs closing like any other source.
    ASSERT_EQ(none.open(4), 0);
    EXPECT_EQ(none.ctrl.chunkCount, 0);
    EXPECT_EQ(none.ctrl.chunks, nullptr);
    EXPECT_NE(none.ctrl.fileCtrl.handle, -1);

    CsvSource missing(dir / "missing.csv", opt);
    EXPECT_EQ(missing.open(1), -1);
    EXPECT_EQ(codGetErrorCode(), 313u);
    codCleanError();
    EXPECT_EQ(missing.ctrl.fileCtrl.handle, -1);

    CsvOptions bad;
    bad.sep = 'x';
    // Opening runs the character check as well, so a letter as separator is refused although the
    // file itself is fine.
    CsvSource refused(path, bad);
    EXPECT_EQ(refused.open(1), -1);
    expectError(4894, "csv column splits invalid x");
}

TEST_F(CsvTest, StreamSourcesHaveOneOpenChunk)
{
    CsvCtrl ctrl = {};
    ctrl.type = CSV_STREAM;
    ctrl.colSplitChar = ',';
    ctrl.colEncloseChar = '"';
    MemAllocator ma = {nullptr, codSysAllocCb, codSysFreeCb};
    // A stream has no file to cut, so no work buffer is passed, and the eight chunks asked for
    // become one.
    ASSERT_EQ(csvOpen(&ctrl, 8, nullptr, &ma), 0);
    ASSERT_EQ(ctrl.chunkCount, 1);
    EXPECT_EQ(ctrl.chunks[0].readStart, 0);
    EXPECT_EQ(ctrl.chunks[0].readOffset, 0);
    // The end of a stream is not known in advance, so the chunk runs to the largest signed 64-bit
    // value.
    EXPECT_EQ(ctrl.chunks[0].readEnd, 0x7FFFFFFFFFFFFFFFLL);

    CsvReader reader = {};
    reader.ctrl = &ctrl;
    reader.chunk = &ctrl.chunks[0];
    CodBool aborted = COD_FALSE;
    // Reading blocks from a file makes no sense for this source, and the reader must say so
    // instead of using the control's empty file handle.
    EXPECT_EQ(csvReadBlock(&reader, 10, 10, &aborted), -1);
    expectError(3, "invalid parameter, reason: a csv stream source is not read from a file");
    csvClose(&ctrl, &ma);
    EXPECT_EQ(ctrl.chunks, nullptr);
    EXPECT_EQ(ctrl.chunkCount, 0);
}

TEST_F(CsvTest, ALineLongerThanABlockFailsTheRead)
{
    // The first line feed comes after a whole read block, so the first block holds no complete
    // line to hand on.
    std::string content = std::string(CSV_READ_BLOCK_SIZE + 10, 'x') + "\ny\n";
    std::string path = dir.write("long.csv", content);
    CsvOptions opt;
    // The line limit is raised so that the failure comes from the block without a line end and not
    // from the length check.
    opt.maxLineSize = 4 * 1024 * 1024;
    CsvSource source(path, opt);
    ASSERT_EQ(source.open(1), 0);
    ChunkPipe pipe(source);
    readAllChunks(source, pipe);
    ASSERT_TRUE(pipe.fatal);
    EXPECT_EQ(pipe.fatalCode, 4889u);
    // Two errors are chained: the outer one names the file and the offset where the block began,
    // the inner one gives the cause. The fatal path of the harness keeps the whole chain for this
    // comparison.
    EXPECT_EQ(pipe.fatalMessage, "ZOR-04889 infile " + path +
                                     " exists illegal data and offset is 0; ZOR-04891 no line break found in csv "
                                     "block buffer");
}

struct CutCase {
    const char* name;
    std::string content;
    CodError code;
};

TEST_F(CsvTest, BlockCutsWithEmbeddedLineEndsCheckTheLine)
{
    // The tail is 65 bytes, longer than the 48-byte block. In the first two cases the only line
    // feed in the block is therefore the one that ends the malformed line.
    const std::string tail = std::string(64, 'p') + "\n";
    const CutCase cases[] = {
        {"text after closing", "a,\"b\"x\n" + tail, 4890},
        {"lone cr", "a\rb\n" + tail, 4891},
        {"unclosed quote", "\"" + tail + tail, 4891},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write("cut.csv", c.content);
        CsvOptions opt;
        // With embedded line ends the reader has to follow the quotes to find its cut, so it meets
        // the bad line before any cursor does. The failure then stops the read. Without the option
        // the cut looks for the last line feed only, and the cursor reports such a line and
        // carries on.
        opt.embedded = COD_TRUE;
        opt.blockSize = 48;
        CsvSource source(path, opt);
        ASSERT_EQ(source.open(1), 0);
        ChunkPipe pipe(source);
        readAllChunks(source, pipe);
        ASSERT_TRUE(pipe.fatal);
        EXPECT_EQ(pipe.fatalCode, c.code);
    }
}

TEST_F(CsvTest, KeepsStatisticsWhenAsked)
{
    std::string content = "a,b\ncc,dd\neee\n";
    std::string path = dir.write("stat.csv", content);
    CsvOptions opt;
    // The lines have 4, 6 and 4 bytes. Eight bytes from the start reach into the second line and
    // are cut back to 4, the next eight are cut to 6, and 4 remain: three blocks of one line each.
    opt.blockSize = 8;
    CsvSource source(path, opt);
    ASSERT_EQ(source.open(1), 0);
    ChunkPipe pipe(source);
    // The large start value lets the first sample become the minimum. The four counters belong to
    // the test, which keeps them alive until reading is over.
    OxiCommStat readTime = {0, UINT64_MAX, 0, 0};
    OxiCommStat blockBytes = {0, UINT64_MAX, 0, 0};
    OxiCommStat lineTime = {0, UINT64_MAX, 0, 0};
    OxiCommStat lineBytes = {0, UINT64_MAX, 0, 0};
    pipe.reader.needStat = COD_TRUE;
    pipe.reader.timeStat = &readTime;
    pipe.reader.blockStat = &blockBytes;
    pipe.cursor.needStat = COD_TRUE;
    pipe.cursor.timeStat = &lineTime;
    pipe.cursor.fetchStat = &lineBytes;
    ASSERT_EQ(readAllChunks(source, pipe).size(), 3u);
    EXPECT_EQ(blockBytes.count, 3u);
    EXPECT_EQ(blockBytes.total, content.size());
    EXPECT_EQ(blockBytes.max, 6u);
    EXPECT_EQ(blockBytes.min, 4u);
    EXPECT_EQ(readTime.count, 3u);
    EXPECT_EQ(lineBytes.count, 3u);
    // The total equals the file size of 14 because each line is counted with its line feed.
    EXPECT_EQ(lineBytes.total, content.size());
    EXPECT_EQ(lineTime.count, 3u);
}

// Blocks from two sources handed to one cursor in turn.
struct TwoSourceFeed {
    // The feed does not own the blocks; their memory stays in the store that the test passes to
    // makeBlock.
    std::vector<CsvBlockHead*> blocks;
    size_t next = 0;
    // The source ids of the blocks the cursor gave back, in that order.
    std::vector<CodUint16> detached;

    static CodResult attach(CodPointer ctx, CsvBlockHead** block, CodBool* end)
    {
        TwoSourceFeed* f = static_cast<TwoSourceFeed*>(ctx);
        *end = f->next == f->blocks.size();
        // At the end only the flag is set and the block pointer is left as it was.
        if (!*end) {
            *block = f->blocks[f->next++];
        }
        return 0;
    }
    static CodResult detach(CodPointer ctx, CsvBlockHead* block)
    {
        // Giving a block back is only written down; nothing is freed or reused, so views into it
        // stay readable.
        static_cast<TwoSourceFeed*>(ctx)->detached.push_back(block->ctrlId);
        return 0;
    }
};

// A cursor over the sources ctrls, fed by feed through attach.
CsvCursor feedCursor(CsvCtrl* ctrls, Locator& locator, TwoSourceFeed* feed,
                     CodResult (*attach)(CodPointer, CsvBlockHead**, CodBool*) = TwoSourceFeed::attach)
{
    // The cursor finds a block's source by using the block's ctrlId as an index into ctrls, so a
    // test with several sources must place each at its own id. Locator, feed and controls are held
    // by pointer and have to outlive the cursor.
    CsvCursor cursor = {};
    cursor.ctrls = ctrls;
    cursor.attachBlock = attach;
    cursor.detachBlock = TwoSourceFeed::detach;
    cursor.locator = &locator.locator;
    cursor.ctx = feed;
    return cursor;
}

// Fetches every line, calling onLine after each; false when a fetch fails.
template <class F>
bool fetchEach(CsvCursor* cursor, F onLine)
{
    for (;;) {
        CodBool end = COD_FALSE;
        CodBool bad = COD_FALSE;
        // A malformed line returns a failure too, so this loop suits input in which every line is
        // good.
        if (csvFetch(cursor, &end, &bad) != 0) {
            return false;
        }
        // The call that reports the end delivers no line, so onLine must not run for it.
        if (end) {
            return true;
        }
        onLine();
    }
}

// Builds a block as the reader would hand it over, with the head and its data in one allocation.
// The bytes start at zero, so offset and dataOffset are 0 until a test sets them.
CsvBlockHead* makeBlock(std::vector<std::vector<char>>& store, CodUint16 ctrlId, const std::string& data)
{
    // Adding to store can move the inner vectors, but a moved vector keeps its heap memory.
    // Pointers to blocks made earlier therefore stay valid.
    store.emplace_back(CSV_BLOCK_HEAD_SIZE + data.size());
    CsvBlockHead* block = reinterpret_cast<CsvBlockHead*>(store.back().data());
    block->ctrlId = ctrlId;
    block->size = (CodUint32)data.size();
    memcpy(csvBlockData(block), data.data(), data.size());
    return block;
}

TEST_F(CsvTest, BlocksOfAnAbortedSourceAreSkipped)
{
    CsvCtrl ctrls[2] = {};
    for (CodUint16 i = 0; i < 2; i++) {
        ctrls[i].id = i;
        ctrls[i].maxLineSize = 100;
        ctrls[i].colSplitChar = ',';
        ctrls[i].colEncloseChar = '"';
    }
    // Source 1 counts as aborted from the start, so its lines x and y must not appear.
    ctrls[1].isAborted = COD_TRUE;
    std::vector<std::vector<char>> store;
    TwoSourceFeed feed;
    // The order mixes both sources and adds two edge cases: a block with no data, and a last block
    // whose line has no line feed.
    feed.blocks = {makeBlock(store, 1, "x,1\n"), makeBlock(store, 0, "a,1\nb,2\n"), makeBlock(store, 1, "y,2\n"),
                   makeBlock(store, 0, ""), makeBlock(store, 0, "c,3")};
    Locator locator(64);
    CsvCursor cursor = feedCursor(ctrls, locator, &feed);
    std::vector<std::string> firsts;
    ASSERT_TRUE(fetchEach(&cursor, [&] {
        // For each line the cursor must point at the control of the source it came from, also
        // after a skipped block of the other one.
        EXPECT_EQ(cursor.ctrl, &ctrls[0]);
        CodBytes* first = matLocatorColumn(&locator.locator, 0);
        firsts.emplace_back((const char*)first->data, first->size);
    }));
    EXPECT_EQ(firsts, (std::vector<std::string>{"a", "b", "c"}));
    // All five blocks come back in the order they were handed out, the skipped and the empty ones
    // included. A cursor that kept one would starve a reader waiting for free blocks.
    EXPECT_EQ(feed.detached, (std::vector<CodUint16>{1, 0, 1, 0, 0}));
}

// The flag is set by another thread while the cursor runs: the cursor sees it on its next block
// and skips the rest. Nothing else orders the two threads (the handshake is relaxed), so under
// ThreadSanitizer a plain read of the flag is a data race.
TEST_F(CsvTest, AnAbortSetFromAnotherThreadIsSeenOnTheNextBlock)
{
    const size_t before = 20;
    CsvCtrl ctrl = {};
    ctrl.maxLineSize = 100;
    ctrl.colSplitChar = ',';
    ctrl.colEncloseChar = '"';
    std::vector<std::vector<char>> store;
    struct Feed : TwoSourceFeed {
        std::atomic<size_t> handed{0};
        std::atomic<bool> set{false};
        // The number of the block before which attach waits for the abort to be set.
        size_t stopAt = 0;
        static CodResult attach(CodPointer ctx, CsvBlockHead** block, CodBool* end)
        {
            Feed* f = static_cast<Feed*>(ctx);
            // This gives the test its upper bound. Without the wait the cursor could run through
            // all 50 blocks before the other thread is scheduled.
            if (f->next == f->stopAt) {
                while (!f->set.load(std::memory_order_relaxed)) {
                    std::this_thread::yield();
                }
            }
            // The count includes the block about to be handed over: when block 10 goes out it
            // becomes 11, the value that the setter waits for.
            f->handed.store(f->next + 1, std::memory_order_relaxed);
            return TwoSourceFeed::attach(ctx, block, end);
        }
    } feed;
    feed.stopAt = before;
    for (int i = 0; i < 50; i++) {
        feed.blocks.push_back(makeBlock(store, 0, "r" + std::to_string(i) + ",1\n"));
    }
    // Block k is handed while blocks 0 to k - 1 have been read: the abort waits for block
    // before / 2, so that at least before / 2 lines came first.
    std::thread setter([&] {
        while (feed.handed.load(std::memory_order_relaxed) < before / 2 + 1) {
            std::this_thread::yield();
        }
        // The flag is a plain field of the control and not a std::atomic, so the store uses the
        // compiler's atomic builtin.
        __atomic_store_n(&ctrl.isAborted, COD_TRUE, __ATOMIC_RELEASE);
        feed.set.store(true, std::memory_order_relaxed);
    });
    Locator locator(64);
    CsvCursor cursor = feedCursor(&ctrl, locator, &feed, Feed::attach);
    size_t lines = 0;
    EXPECT_TRUE(fetchEach(&cursor, [&] { lines++; }));
    setter.join();
    EXPECT_GE(lines, before / 2);
    // Block 20 is handed out only after the abort is set, so at most blocks 0 to 19 deliver their
    // one line.
    EXPECT_LE(lines, before);
    // The blocks after the abort are still taken and given back, only their lines are dropped.
    EXPECT_EQ(feed.detached.size(), feed.blocks.size());
}

// Records with every quoting corner, written out and read back in chunks of several sizes.
struct Generated {
    std::string content;
    // Put together beside the text in the notation of showRow, not by parsing it, so a wrong rule
    // in the reader cannot hide in the expectation.
    Rows rows;
};

Generated generate(int lines, std::mt19937& rng, bool embedded)
{
    static const char alphabet[] = "abcxyz019 \t,\"\r\n;";
    Generated g;
    for (int i = 0; i < lines; i++) {
        int fields = 1 + (int)(rng() % 6);
        std::string line;
        std::string shown;
        for (int f = 0; f < fields; f++) {
            line += f == 0 ? "" : ",";
            shown += f == 0 ? "" : "|";
            // One field in five is null, one is unquoted and three are quoted.
            int kind = (int)(rng() % 5);
            if (kind == 0) {  // null
                shown += "<n>";
                // Nothing is written for a null. If it is the record's single field, the line is
                // empty, and the reader gives that as one null column.
                continue;
            }
            std::string value;
            int len = (int)(rng() % 12);
            for (int k = 0; k < len; k++) {
                char c = alphabet[rng() % (sizeof(alphabet) - 1)];
                // Without embedded line ends a line end in quotes would make the record invalid,
                // and every generated record has to be readable.
                if (!embedded && (c == '\n' || c == '\r')) {
                    c = 'n';
                }
                value += c;
            }
            if (kind == 1) {  // unquoted: no specials; a stray enclosure may stand inside
                std::string plain;
                for (char c : value) {
                    // Separators and line ends would split the field, a blank in front would be
                    // trimmed, and an enclosure in front would open a quoted field. Replacing them
                    // keeps the printed value equal to the text in the file.
                    plain += (c == ',' || c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '"') ? 'q' : c;
                }
                if (plain.size() > 1 && rng() % 3 == 0) {
                    // The position runs from 1 to size - 1, so the stray enclosure comes neither
                    // first nor last. With four characters it goes to 1, 2 or 3.
                    plain.insert(1 + rng() % (plain.size() - 1), "\"");
                }
                // An unquoted field without text would read as null, not as an empty string, so it
                // gets a letter.
                if (plain.empty()) {
                    plain = "e";
                }
                line += plain;
                shown += plain;
                continue;
            }
            std::string quoted = "\"";
            for (char c : value) {
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            }
            quoted += "\"";
            // Blanks around the enclosures are dropped by the reader, so they go into the line but
            // not into the expected value.
            line += (rng() % 4 == 0 ? " " : "") + quoted + (rng() % 4 == 0 ? " \t" : "");
            // The value is added as generated, with single enclosures; an empty one adds nothing
            // and so stays different from the <n> of a null.
            shown += value;
        }
        g.content += line + (rng() % 3 == 0 ? "\r\n" : "\n");
        g.rows.push_back(shown);
    }
    return g;
}

TEST_F(CsvTest, RandomRecordsReadBackInAnyChunking)
{
    for (bool embedded : {false, true}) {
        std::mt19937 rng(embedded ? 11 : 5);
        Generated g = generate(1500, rng, embedded);
        std::string path = dir.write(embedded ? "emb.csv" : "plain.csv", g.content);
        // With embedded line ends a chunk must hold a whole record: the border scan starts at it.
        for (CodInt64 chunkSize : {(CodInt64)0, (CodInt64)(embedded ? 300 : 61), (CodInt64)1000}) {
            for (CodUint32 blockSize : {0u, 700u}) {
                SCOPED_TRACE(std::to_string(embedded) + " " + std::to_string(chunkSize) + " " +
                             std::to_string(blockSize));
                CsvOptions opt;
                opt.embedded = embedded;
                // The longest record has 169 bytes: six fields of at most 27, five commas and two
                // bytes of line end. It fits this limit and the 700-byte blocks.
                opt.maxLineSize = 256;
                opt.chunkSize = chunkSize;
                opt.blockSize = blockSize;
                ChunkRun run = readInChunks(path, opt, chunkSize == 0 ? 1 : 2);
                expectChunksCover(run.chunks, g.content);
                EXPECT_EQ(showRows(run.rows), g.rows);
            }
        }
    }
}

// Borders found segment by segment, on any number of workers, fall where one scan of the whole
// file from its start puts them: the last line end outside quoted fields at or before each nominal
// border. The records have long quoted fields full of line ends, so that borders land inside them,
// just after an enclosure, inside unquoted fields with stray enclosures and at field starts.
TEST_F(CsvTest, ChunkBordersWithQuotedLineEndsAreFoundInParallel)
{
    std::mt19937 rng(23);
    std::string content;
    for (int i = 0; i < 400; i++) {
        switch (rng() % 4) {
            case 0:
                // Up to 299 line feeds inside one quoted field, followed by a doubled enclosure
                // and another line feed. A border landing here must move back to the record's
                // start.
                content += std::to_string(i) + ",\"" + std::string(rng() % 300, '\n') + "x\"\"\n\"\n";
                break;
            case 1:
                // The enclosure in the unquoted field leaves the record with seven in all, an odd
                // number. Merely counting enclosures to tell inside from outside would be wrong
                // from here on.
                content += "a\"b" + std::string(rng() % 40, 'c') + ",\"\"\"\"\"\n,\"  ,d\r\n";
                break;
            case 2:
                content += "\"\"\",\n\"\"" + std::string(rng() % 90, ',') + "\"\n";
                break;
            default:
                // The number of inner enclosures is even, so they form pairs and the one after
                // them closes the field. With none of them the field is empty.
                content += " \"q\n\" \t,\"" + std::string(2 * (rng() % 10), '"') + "\"\n";
                break;
        }
    }
    std::string path = dir.write("borders.csv", content);
    CsvOptions opt;
    opt.embedded = COD_TRUE;
    opt.maxLineSize = 4096;
    Rows expected = showRows(readInChunks(path, opt, 1).rows);
    auto size = (CodInt64)content.size();
    std::vector<CodInt64> wholeCounts;
    for (CodInt64 n : {1, 2, 3, 4}) {
        // Rounding up gives the chunk size that cuts the file into exactly n chunks.
        wholeCounts.push_back((size + n - 1) / n);
    }
    // Many small chunks as well, so that every state meets some nominal border.
    std::vector<CodInt64> manyBorders;
    // The longest record has 310 bytes, so a stretch of about 700 always contains the end of one
    // and each border finds a place. The odd step shifts the borders to different bytes for each
    // size.
    for (CodInt64 c = 700; c < 9000; c += 211) {
        manyBorders.push_back(c);
    }
    for (CodUint32 workers : {1u, 2u, 3u, 4u, 0u}) {
        csv::useBorderWorkers(workers);
        // The even worker settings, 0 among them, run the 40 small sizes, and 1 and 3 run the four
        // sizes for one to four chunks.
        for (CodInt64 chunkSize : workers % 2 == 0 ? manyBorders : wholeCounts) {
            SCOPED_TRACE(std::to_string(workers) + " workers, chunk size " + std::to_string(chunkSize));
            opt.chunkSize = chunkSize;
            ChunkRun run = readInChunks(path, opt, 2);
            expectChunksCover(run.chunks, content);
            EXPECT_EQ(showRows(run.rows), expected);
            CodInt64 count = (size + chunkSize - 1) / chunkSize;
            // Borders are spaced evenly and not at multiples of the chunk size. For 1000 bytes and
            // a chunk size of 300 the count is 4 and the spacing 250, so they are looked for at
            // 250, 500 and 750.
            CodInt64 nominal = (size + count - 1) / count;
            for (size_t i = 1; i < run.chunks.size(); i++) {
                // One lenient scan from byte 0 to the nominal border gives the reference. It
                // returns the position after the last line feed outside quotes, which is where the
                // chunk has to start.
                CodUint32 lastEnd = 0;
                (void)csv::scanLineEnds<false>(content.data(), 0, (CodUint32)(i * nominal), ',', '"', &lastEnd);
                EXPECT_EQ(run.chunks[i].readStart, (CodInt64)lastEnd) << "border " << i;
            }
        }
    }
    csv::useBorderWorkers(0);

    // A nominal border with no line end before it since the last one cannot be placed.
    std::string longLine = "\"" + std::string(3000, '\n') + "\"\na\n";
    // The text has 3005 bytes, which gives four chunks with the first border at 752. That lies in
    // the quoted field, and all line feeds before it are quoted.
    opt.chunkSize = 1000;
    CsvSource source(dir.write("long.csv", longLine), opt);
    EXPECT_EQ(source.open(2), -1);
    expectError(4891, "no line break found in csv block buffer");
    EXPECT_EQ(source.ctrl.chunkCount, 0);
}

// The whole reader, in one chunk and in several, reads the same rows whichever match kernel and
// prefix XOR form runs, with the block index and without it.
TEST_F(CsvTest, EveryScanKernelReadsTheSameRows)
{
    // Repeated characters are drawn more often, so separators, enclosures and line feeds are
    // frequent among the special bytes.
    static const char alphabet[] = "abc  ,,\"\"\"\t\r\n\n\n";
    std::mt19937 rng(5);
    struct Way {
        csv::ScanKernel kernel;
        csv::PrefixXorForm form;
        bool index;
    };
    // Combinations that the processor cannot run are left out. The order puts the widest available
    // kernel, with its last available form and the index on, at the end, and the test restores
    // that one when it is done.
    std::vector<Way> ways;
    for (csv::ScanKernel k : {csv::ScanKernel::Sse2, csv::ScanKernel::Avx2, csv::ScanKernel::Avx512}) {
        for (csv::PrefixXorForm f : {csv::PrefixXorForm::Shift, csv::PrefixXorForm::Clmul}) {
            for (bool index : {false, true}) {
                if (csv::scanKernelAvailable(k) && csv::prefixXorAvailable(f)) {
                    ways.push_back({k, f, index});
                }
            }
        }
    }
    for (CodBool embedded : {COD_TRUE, COD_FALSE}) {
        CsvOptions opt;
        opt.embedded = embedded;
        // The content has at most 3200 bytes, so no line can reach this limit, even if a stray
        // enclosure turns everything into one field.
        opt.maxLineSize = 8192;
        for (int round = 0; round < 40; round++) {
            std::string content;
            int len = 200 + (int)(rng() % 3000);
            for (int i = 0; i < len; i++) {
                // Three bytes in four are letters. The rest is random, so many lines are
                // malformed, and the ways have to agree on the errors as well as on the values.
                content += rng() % 4 != 0 ? (char)('a' + rng() % 26) : alphabet[rng() % (sizeof(alphabet) - 1)];
            }
            content += "\n";
            std::string path = dir.write("k.csv", content);
            std::vector<std::string> expected;
            for (const Way& way : ways) {
                // Kernel, form and index are chosen before the file is opened, so that planning
                // the chunks and reading them both run the way under test.
                ASSERT_TRUE(csv::useScanKernel(way.kernel));
                ASSERT_TRUE(csv::usePrefixXor(way.form));
                csv::useBlockIndex(way.index);
                std::vector<std::string> got = showRows(readInChunks(path, opt, 3).rows);
                // Small blocks as well: lines longer than a block fail alike on every way.
                opt.blockSize = 300;
                CsvSource source(path, opt);
                ASSERT_EQ(source.open(1), 0);
                ChunkPipe pipe(source);
                Rows small = showRows(readAllChunks(source, pipe));
                // The failure text, or an empty string, is added as a last row, so two ways must
                // stop for the same reason and not just after the same rows.
                small.push_back(pipe.fatal ? pipe.fatalMessage : "");
                codCleanError();
                // opt is shared by all ways and rounds, so the small block size must not reach the
                // next read.
                opt.blockSize = 0;
                Rows whole = parse(content, opt);
                got.insert(got.end(), small.begin(), small.end());
                got.insert(got.end(), whole.begin(), whole.end());
                // got has at least the failure row, so an empty expected can only mean that this
                // is the first way of the round.
                if (expected.empty()) {
                    expected = got;
                } else {
                    ASSERT_EQ(got, expected) << "kernel " << (int)way.kernel << " form " << (int)way.form
                                             << " index " << way.index << " on [" << content << "]";
                }
            }
        }
    }
    csv::useBlockIndex(true);
    (void)csv::useScanKernel(ways.back().kernel);
    (void)csv::usePrefixXor(ways.back().form);
    // Every read is over, those that stopped early included, so all indexes have to be back in the
    // pool.
    EXPECT_EQ(csv::blockIndexesInUse(), 0u);
}

// Blocks passed from a reader thread to a cursor thread through a ring of three, each refilled
// as soon as the cursor hands it back: every block's index is the one of its own bytes.
class BlockRing {
public:
    // blockSize counts data bytes, and the head is added to it. All three blocks start out free.
    explicit BlockRing(CodUint32 blockSize)
    {
        for (int i = 0; i < 3; i++) {
            store_.emplace_back(CSV_BLOCK_HEAD_SIZE + blockSize);
            free_.push_back(reinterpret_cast<CsvBlockHead*>(store_.back().data()));
        }
    }

    // The reader takes free blocks and hands back filled ones; the cursor the other way round.
    template <std::deque<CsvBlockHead*> BlockRing::*From>
    static CodResult attach(CodPointer ctx, CsvBlockHead** block, CodBool* flag)
    {
        // A null block sets the flag, by which the cursor learns that nothing more will come.
        BlockRing* ring = static_cast<BlockRing*>(ctx);
        *block = ring->take(ring->*From);
        *flag = *block == nullptr;
        return 0;
    }
    template <std::deque<CsvBlockHead*> BlockRing::*To>
    static CodResult detach(CodPointer ctx, CsvBlockHead* block)
    {
        // The block changes hands here: once it is in the other queue, the other thread may
        // overwrite it at any time, so its data must not be used afterwards.
        BlockRing* ring = static_cast<BlockRing*>(ctx);
        ring->put(ring->*To, block);
        return 0;
    }
    static CodResult readerAttach(CodPointer c, CsvBlockHead** b, CodBool* f) { return attach<&BlockRing::free_>(c, b, f); }
    static CodResult readerDetach(CodPointer c, CsvBlockHead* b) { return detach<&BlockRing::filled_>(c, b); }
    static CodResult cursorAttach(CodPointer c, CsvBlockHead** b, CodBool* f) { return attach<&BlockRing::filled_>(c, b, f); }
    static CodResult cursorDetach(CodPointer c, CsvBlockHead* b) { return detach<&BlockRing::free_>(c, b); }
    // Must be called when the reader stops, after a failure too. Otherwise a cursor that finds no
    // filled block would wait forever.
    void finish()
    {
        std::lock_guard<std::mutex> lock(mu_);
        done_ = true;
        cv_.notify_all();
    }

private:
    // The next block of the queue, waiting for one; nullptr once the reader is done and none is left.
    CsvBlockHead* take(std::deque<CsvBlockHead*>& queue)
    {
        std::unique_lock<std::mutex> lock(mu_);
        // The condition is tested again after each wake-up, because both threads wait on the same
        // variable and a signal may concern the other queue.
        cv_.wait(lock, [&] { return !queue.empty() || done_; });
        // done_ ends the wait, but a queue that still holds blocks is emptied first, so blocks
        // filled before finish are not lost.
        if (queue.empty()) {
            return nullptr;
        }
        CsvBlockHead* block = queue.front();
        queue.pop_front();
        return block;
    }
    void put(std::deque<CsvBlockHead*>& queue, CsvBlockHead* block)
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Blocks join at the back and leave at the front, so the cursor sees them in file order.
        queue.push_back(block);
        // Wakes all waiters, as the notifier cannot tell which of the two queues a waiting thread
        // needs.
        cv_.notify_all();
    }

    // Guards both queues and done_. The bytes of a block are not locked; they belong to whichever
    // thread took the block last.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::vector<char>> store_;
    std::deque<CsvBlockHead*> free_;
    std::deque<CsvBlockHead*> filled_;
    bool done_ = false;
};

TEST_F(CsvTest, BlockIndexesFollowTheirBlocksAcrossThreads)
{
    // Large enough for several records, the longest having 169 bytes. A block without a whole
    // record would make the read fail.
    const CodUint32 blockSize = 700;
    for (bool embedded : {false, true}) {
        std::mt19937 rng(embedded ? 41 : 43);
        Generated g = generate(1500, rng, embedded);
        std::string path = dir.write("ring.csv", g.content);
        CsvOptions opt;
        opt.embedded = embedded;
        opt.maxLineSize = 256;
        CsvSource source(path, opt);
        ASSERT_EQ(source.open(1), 0);
        BlockRing ring(blockSize);
        CsvReader reader = {};
        reader.ctrl = &source.ctrl;
        reader.chunk = &source.ctrl.chunks[0];
        reader.attachBlock = BlockRing::readerAttach;
        reader.detachBlock = BlockRing::readerDetach;
        reader.ctx = &ring;
        bool readFailed = false;
        std::thread readerThread([&] {
            // The loop has no step of its own: csvReadBlock moves readOffset past the lines it
            // kept, and the part cut off is read again with the next block.
            for (CsvChunk* chunk = reader.chunk; chunk->readOffset < chunk->readEnd;) {
                CodInt64 left = chunk->readEnd - chunk->readOffset;
                CodBool aborted = COD_FALSE;
                // The last read asks only for what is left: with 250 bytes to go it requests 250
                // and not 700.
                if (csvReadBlock(&reader, left < blockSize ? (CodUint32)left : blockSize, blockSize, &aborted) != 0) {
                    // Kept in a variable and checked after the join, so that the thread goes on to
                    // finish and releases the cursor.
                    readFailed = true;
                    codCleanError();
                    break;
                }
            }
            ring.finish();
        });
        Rows rows;
        std::thread cursorThread([&] {
            Locator locator(64);
            CsvCursor cursor = {};
            cursor.ctrls = &source.ctrl;
            cursor.attachBlock = BlockRing::cursorAttach;
            cursor.detachBlock = BlockRing::cursorDetach;
            cursor.locator = &locator.locator;
            cursor.ctx = &ring;
            for (;;) {
                CodBool end = COD_FALSE;
                CodBool bad = COD_FALSE;
                // The generated records are all valid, so a failure here is unexpected. It ends
                // the loop early and shows up as missing rows.
                if (csvFetch(&cursor, &end, &bad) != 0 || end) {
                    break;
                }
                std::string shown;
                for (CodUint32 k = 0; k < cursor.status.curColId; k++) {
                    CodBytes view = *matLocatorColumn(&locator.locator, k);
                    std::string text = view.data != nullptr ? std::string((const char*)view.data, view.size) : "<n>";
                    // The status word of a null has nothing in its top byte, so the <n> put in its
                    // place is left alone. The pairs are collapsed in the copied text, not in the
                    // block, which returns to the reader.
                    if ((view.reserved >> 24) != 0) {
                        CodBytes copy = {(CodUint8*)text.data(), (CodUint32)text.size(), view.reserved};
                        csvRemoveEmbeddedQuote(&copy, '"');
                        text.resize(copy.size);
                    }
                    shown += (k == 0 ? "" : "|") + text;
                }
                rows.push_back(shown);
            }
        });
        // Both threads must be finished before rows and readFailed are read, since nothing else
        // orders those accesses.
        readerThread.join();
        cursorThread.join();
        EXPECT_FALSE(readFailed);
        EXPECT_EQ(rows, g.rows) << "embedded " << embedded;
    }
    EXPECT_EQ(csv::blockIndexesInUse(), 0u);
}

// A block the reader cut and indexed, then filled again by the host with other lines of the same
// size before any cursor saw it: the cursor reads the new lines, not the old index.
TEST_F(CsvTest, ARefilledBlockIsNotReadThroughItsOldIndex)
{
    CsvCtrl ctrl = {};
    ctrl.type = CSV_STREAM;
    ctrl.maxLineSize = 100;
    ctrl.colSplitChar = ',';
    ctrl.colEncloseChar = '"';
    // Both texts have 18 bytes, so the block's size does not reveal the change. The first line
    // feed stands at 12 in the old text and at 13 in the new, so the old index would cut the first
    // line too early.
    const std::string before = "aaaa,bbbb,cc\ndd,e\n";
    const std::string after = "a,b,c,d,e,f,g\nhij\n";
    ASSERT_EQ(before.size(), after.size());
    std::vector<std::vector<char>> store;
    TwoSourceFeed feed;
    feed.blocks = {makeBlock(store, 0, before)};
    CsvReader reader = {};
    reader.ctrl = &ctrl;
    // Does the reader's part by hand: cuts the block after its last line and leaves an index for
    // it, which the next check counts.
    ASSERT_EQ(csvFindLastLineTerm(&reader, feed.blocks[0]), 0);
    EXPECT_EQ(csv::blockIndexesInUse(), 1u);
    // Same block and same head with new bytes, and the reader is not told.
    memcpy(csvBlockData(feed.blocks[0]), after.data(), after.size());
    Locator locator(64);
    CsvCursor cursor = feedCursor(&ctrl, locator, &feed);
    std::vector<CodUint32> counts;
    for (;;) {
        CodBool end = COD_FALSE;
        CodBool bad = COD_FALSE;
        ASSERT_EQ(csvFetch(&cursor, &end, &bad), 0);
        if (end) {
            break;
        }
        counts.push_back(cursor.status.curColId);
    }
    // Seven columns and one are the new lines; the old ones would have given three and two.
    EXPECT_EQ(counts, (std::vector<CodUint32>{7, 1}));
    // The stale index went back to the pool when the cursor refused it.
    EXPECT_EQ(csv::blockIndexesInUse(), 0u);
}

}  // namespace

namespace {

struct EncloseCase {
    const char* name;
    std::string data;
    CodChar sep;
    CodBool allowLineEnd;
    CodError code;  // 0: success
    // Where the buffer stands afterwards, checked for failures too: there it is the byte that
    // broke the rule.
    CodUint32 offset;
    // Counts the closing enclosure and the blanks after it. It is compared only when the read
    // succeeds.
    CodUint32 discard;
    CodBool embedded;
};

// A quoted field read on its own: where the buffer stops, what the field drops at its end, and
// whether it held a doubled enclosure.
TEST_F(CsvTest, ReadsAQuotedField)
{
    // In the second case the buffer stops at the comma at byte 8 and 3 bytes are dropped: the
    // close, a tab and a space. The value runs from byte 1 to 5, a""b. An unclosed field also
    // succeeds but drops 0, and that is how the caller can tell.
    const EncloseCase cases[] = {
        {"closed before separator", "\"ab\",x", ',', COD_FALSE, 0, 4, 1, COD_FALSE},
        {"blanks after close", "\"a\"\"b\"\t ,x", ',', COD_FALSE, 0, 8, 3, COD_TRUE},
        {"blanks then line feed", "\"ab\" \n", ',', COD_FALSE, 0, 5, 2, COD_FALSE},
        {"close then carriage return", "\"ab\"\r\n", ',', COD_FALSE, 0, 4, 1, COD_FALSE},
        {"blanks to the end", "\"ab\"  ", ',', COD_FALSE, 0, 6, 3, COD_FALSE},
        {"close is the last byte", "\"ab\"", ',', COD_FALSE, 0, 4, 1, COD_FALSE},
        {"not closed", "\"ab", ',', COD_FALSE, 0, 3, 0, COD_FALSE},
        {"pair at the end is no close", "\"ab\"\"", ',', COD_FALSE, 0, 5, 0, COD_TRUE},
        {"blank separator stops the blanks", "\"ab\"\tx", '\t', COD_FALSE, 0, 4, 1, COD_FALSE},
        {"line feed allowed", "\"a\nb\",", ',', COD_TRUE, 0, 5, 1, COD_FALSE},
        {"carriage return allowed", "\"a\r\nb\",", ',', COD_TRUE, 0, 6, 1, COD_FALSE},
        {"line feed not allowed", "\"a\nb\",", ',', COD_FALSE, 4892, 2, 0, COD_FALSE},
        {"carriage return not allowed", "\"a\rb\",", ',', COD_FALSE, 4892, 2, 0, COD_FALSE},
        {"text after close", "\"ab\"x,", ',', COD_FALSE, 4890, 4, 1, COD_FALSE},
        {"text after blanks", "\"ab\" x", ',', COD_FALSE, 4890, 5, 2, COD_FALSE},
    };
    for (const EncloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = c.data;
        // The buffer starts on the opening enclosure, which the call steps over itself.
        CsvBuffer buffer = {(CodUint32)data.size(), 0, data.data(), data.data()};
        // No case expects 99, so a successful call that forgets to set the value is noticed.
        CodUint32 discard = 99;
        CodBool embedded = COD_FALSE;
        CodResult r = csvFindEnclose(&buffer, '"', c.sep, c.allowLineEnd, &discard, &embedded);
        if (c.code == 0) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(discard, c.discard);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(codGetErrorCode(), c.code);
            codCleanError();
        }
        EXPECT_EQ(buffer.offset, c.offset);
        // Offset and pointer name the same place and have to move together, on failure as well.
        EXPECT_EQ(buffer.currStr, buffer.data + buffer.offset);
        EXPECT_EQ(embedded, c.embedded);
    }
}

struct LastLineCase {
    const char* name;
    std::string data;
    CodBool embedded;
    CodUint32 dataOffset;
    // True if the file ends with this block, which makes a last line without a line feed
    // acceptable.
    bool atFileEnd;
    CodError code;  // 0: success
    CodUint32 size;  // the block's size after the cut
};

// A block is cut after its last complete line; with embedded line ends only line feeds outside
// quoted fields count.
TEST_F(CsvTest, CutsABlockAfterItsLastLine)
{
    // In the first case with embedded line ends, line feeds stand at 4, 9 and 14. Those at 4 and
    // 14 are inside quotes, so the block is cut to 10 bytes. A line feed before the data offset
    // does not count either: "abc\ndef" with offset 4 has none and fails.
    const LastLineCase cases[] = {
        {"plain", "a,b\nc,d\nef", COD_FALSE, 0, false, 0, 8},
        {"plain ignores quotes", "\"x\ny\"\nz", COD_FALSE, 0, false, 0, 6},
        {"plain without line feed", "abc", COD_FALSE, 0, false, 4891, 0},
        {"plain line end at the data offset", "abc\ndef", COD_FALSE, 4, false, 4891, 0},
        {"plain line end after the data offset", "abc\nde\nf", COD_FALSE, 4, false, 0, 7},
        {"quoted field open at the end", "a,\"x\ny\",b\nc,\"d\ne", COD_TRUE, 0, false, 0, 10},
        {"blanks before a quoted field", "  \"x\ny\"\nz", COD_TRUE, 0, false, 0, 8},
        {"doubled enclosure inside", "\"a\"\"\nb\"\nc", COD_TRUE, 0, false, 0, 8},
        {"enclosure inside a field", "a\"b\nc\"d", COD_TRUE, 0, false, 0, 4},
        {"blanks after close", "\"a\" ,b\nc", COD_TRUE, 0, false, 0, 7},
        {"crlf", "a,b\r\nc,d", COD_TRUE, 0, false, 0, 5},
        {"carriage return as last byte", "a,b\r\nc\r", COD_TRUE, 0, false, 0, 5},
        {"no line end", "abc", COD_TRUE, 0, false, 4891, 0},
        {"no line end at the file end", "abc", COD_TRUE, 0, true, 0, 3},
        {"only a quoted line end", "\"a\nb", COD_TRUE, 0, false, 4891, 0},
        {"embedded: no line end after the data offset", "ab\ncd", COD_TRUE, 3, false, 4891, 0},
    };
    for (const LastLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        CsvCtrl ctrl = {};
        ctrl.type = CSV_FILE;
        ctrl.maxLineSize = 100;
        ctrl.colSplitChar = ',';
        ctrl.colEncloseChar = '"';
        ctrl.withEmbedded = c.embedded;
        ctrl.fileCtrl.handle = -1;
        // The file size alone tells the reader whether more data follows. It either equals the
        // block's data or is set to 1 MB, far beyond it.
        ctrl.fileCtrl.size = c.atFileEnd ? (CodInt64)(c.data.size() - c.dataOffset) : 1 << 20;
        std::vector<std::vector<char>> store;
        CsvBlockHead* block = makeBlock(store, 0, c.data);
        block->dataOffset = c.dataOffset;
        CsvReader reader = {};
        reader.ctrl = &ctrl;
        if (c.code == 0) {
            ASSERT_EQ(csvFindLastLineTerm(&reader, block), 0) << codGetLastErrorMsg();
            EXPECT_EQ(block->size, c.size);
        } else {
            EXPECT_EQ(csvFindLastLineTerm(&reader, block), -1);
            EXPECT_EQ(codGetErrorCode(), c.code);
            codCleanError();
        }
        // A cut may leave an index attached to the block. No cursor comes to take it, so it is
        // given back here, before the block's memory is freed.
        csv::releaseBlockIndex(block);
    }
    EXPECT_EQ(csv::blockIndexesInUse(), 0u);
}

// A block read from an aligned start: its lines begin at dataOffset, and a line's file offset
// counts from the block's offset.
TEST_F(CsvTest, LinesOfAnAlignedBlockStartAtItsDataOffset)
{
    CsvCtrl ctrl = {};
    ctrl.type = CSV_STREAM;
    ctrl.maxLineSize = 100;
    ctrl.colSplitChar = ',';
    ctrl.colEncloseChar = '"';
    std::vector<std::vector<char>> store;
    TwoSourceFeed feed;
    feed.blocks = {makeBlock(store, 0, "xx\nyy,zz\na,b\nc\n")};
    feed.blocks[0]->offset = 1000;
    // "xx\n" and "yy,zz\n" take 3 and 6 bytes, so the first line to deliver starts at 9. Nothing
    // before that may show up as a line.
    feed.blocks[0]->dataOffset = 9;
    Locator locator(64);
    CsvCursor cursor = feedCursor(&ctrl, locator, &feed);
    std::vector<std::string> firsts;
    std::vector<CodUint64> offsets;
    ASSERT_TRUE(fetchEach(&cursor, [&] {
        const CodBytes& col = locator.groups[0][0];
        firsts.emplace_back((const char*)col.data, col.size);
        offsets.push_back(csvGetCurLineOffset(&cursor));
    }));
    EXPECT_EQ(firsts, (std::vector<std::string>{"a", "c"}));
    // The block's offset belongs to the byte at dataOffset, not to the first byte. The line c
    // starts at byte 13, so its place in the file is 1000 + 13 - 9 = 1004.
    EXPECT_EQ(offsets, (std::vector<CodUint64>{1000, 1004}));
}

}  // namespace
