// The load log, bad files and discard files: the log's text against golden files, rejected and
// discarded lines copied byte for byte, the bad-line and discard limits, shared bad files, files
// made only at their first line and never through a link, and eight writers at once.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "error/oxi_error_base.h"
#include "ldr_dstb.h"
#include "ldr_logger.h"
#include "ldr_stat.h"
#include "row_decode_fixture.h"

namespace {

using ldrtest::TableCol;

// Drives the load logger directly over real files in a temporary folder and compares what it
// writes byte for byte. A test calls load to write the inputs, open one source per INFILE clause
// and make a logger, then passes lines to reject, which takes the steps message, limit and copy.
// The logger buffers its text, so a test closes it before reading a file back. Counters and file
// records are in the logger, and the sources point to those records, so clauses can share a file.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder is found through the source path the compiler saw, so the source tree must still be
// there at run time. A missing golden file reads as empty text and shows up as a mismatch.
std::string golden(const std::string& name)
{
    return readAll((std::filesystem::path(__FILE__).parent_path() / "golden" / name).string());
}

// The search goes on after the inserted text, so a replacement that itself contains the searched
// text is not expanded again. The searched text must not be empty: it would match at every step
// and the loop would never end.
void replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
        s.replace(at, from.size(), to);
    }
}

// Holds the folder, the sources and the strings they point into. A test may call load several
// times; each call replaces the sources and the logger but keeps the folder, so files of an
// earlier call are still there unless removed.
class LoadLog : public ldrtest::RowDecodeTest {
protected:
    // Not in SetUp: a new load (reset) runs that again.
    LoadLog()
    {
        // mkdtemp writes the final name over the X characters in place, so dir_ is set from the
        // pattern only after the call.
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zorldr_log_XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    ~LoadLog() override
    {
        closeSources();
        // With an error code the removal reports failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Runs at each load and again in the destructor. The handle is set to -1 after closing, so a
    // later call cannot close the same number once the system has given it to another file.
    void closeSources()
    {
        for (CsvCtrl& s : sources_) {
            if (s.fileCtrl.handle >= 0) {
                close(s.fileCtrl.handle);
                s.fileCtrl.handle = -1;
            }
        }
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    // The load of control (with @ for the folder), its input files written first, a logger over
    // load.log and one CSV source per INFILE clause.
    void load(std::string control, const std::vector<std::pair<std::string, std::string>>& inputs)
    {
        for (const auto& in : inputs) {
            write(in.first, in.second);
        }
        // A control text is written with @ for the folder, so '@/a.csv' becomes a full path inside
        // dir_.
        replaceAll(control, "@", dir_);
        // Must come before sources_ is assigned anew, or the open handles of the last load would
        // be lost.
        closeSources();
        params().mode = LDR_MODE_BASIC;
        setLoad(control, {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}, {"G", DTYPE_VARCHAR}, {"X", DTYPE_DATE}});
        info_.tableName = CodText{const_cast<CodChar*>("T"), 1, 0};
        // This is a copy, so the table name has to be set in info_ first; later changes must be
        // made in loader_.execCtx itself.
        loader_.execCtx.tableInfo = info_;
        ObjectArray* defs = loader_.ldrCtx.context->dataDefs;
        sources_.assign(defs->count, CsvCtrl{});
        // Sized before the loop because each source keeps a pointer into its string; growing the
        // vector inside the loop could move the strings and leave those pointers dangling.
        names_.resize(defs->count);
        for (CodUint32 i = 0; i < defs->count; i++) {
            auto* def = static_cast<LoadDataDef*>(objArrayGet(defs, i));
            names_[i] = def->inFile.value.str;
            CsvCtrl& s = sources_[i];
            s.type = CSV_FILE;
            // The id is the place of the INFILE clause in the control text, counted from 0.
            s.id = static_cast<CodUint16>(i);
            s.fileCtrl.name = names_[i].data();
            s.fileCtrl.orgName = names_[i].data();
            s.fileCtrl.type = DEVICE_FS;
            // The handle stays open after load, since rejected lines are copied from the source by
            // offset and length.
            s.fileCtrl.handle = open(names_[i].c_str(), O_RDONLY);
            // A failed assertion here leaves load only; the calling test goes on with its next
            // statement.
            ASSERT_GE(s.fileCtrl.handle, 0) << names_[i];
        }
        // Kept in a member because the CodText below is only a pointer and a length, and tests use
        // the path again to read the log or make a second logger.
        logName_ = path("load.log");
        CodText name = {logName_.data(), static_cast<CodUint32>(logName_.size()), 0};
        ASSERT_EQ(zorLdrInitLoadLogger(&loader_, &name), 0) << error();
        // As the controller does: the exit chain closes the files before the memory goes.
        ASSERT_EQ(ldrRegisterExitProc(&loader_.exitCtx, zorLdrLoggerExit, loader_.logger), 0);
    }
    // Writes out what is buffered and closes the files, so their contents can be checked. Clearing
    // the pointer makes a second call do nothing, but the exit chain that load registered keeps
    // its own copy of it.
    void closeLogger()
    {
        if (loader_.logger != nullptr) {
            zorLdrLoggerExit(loader_.logger, 0);
            loader_.logger = nullptr;
        }
    }
    // One line of a source, as a reader handles it: the message, the limit, then the copy.
    CodResult reject(CodUint32 source, CodUint64 offset, CodUint32 length, LdrLineType type,
                     const char* reason = "bad value")
    {
        // The result tells the stage: -2 when the message failed, 1 when the limit was reached,
        // otherwise the result of the copy, 0 or an error.
        CsvCtrl* s = &sources_[source];
        // Messages count bytes from 1 while the copy counts from 0, so a line at offset 7 is
        // reported as offset 8.
        if (zorLdrLogErrorMsg(&loader_, msg_, s, offset + 1, type, reason) != 0) {
            return -2;
        }
        // The message is already logged at this point, so the line that meets the limit appears in
        // the load log but not in the bad or discard file.
        if (zorLdrCheckLineLimit(&loader_, s, type) != 0) {
            return 1;
        }
        // The message buffer serves again as the copy buffer, which overwrites the message; it has
        // been logged by now.
        return zorLdrLogLineFromFile(&loader_, s, msg_, sizeof(msg_), offset, length, type);
    }

    std::string dir_;
    std::string logName_;
    std::vector<CsvCtrl> sources_;
    // The sources' name pointers lead into these strings, so they must not change while a source
    // is in use.
    std::vector<std::string> names_;
    // One buffer for the whole fixture, so reject is for a single thread; the test with eight
    // writers gives each thread its own.
    CodChar msg_[LDR_MSG_BUF_SIZE];
};

// CR LF and plain LF alternate, so a copy that normalised line ends would show.
const char kLines[] = "1,one\r\n2,two\n3,three\r\n4,four\n";

// Offsets and lengths of the lines of kLines.
struct Line {
    CodUint64 offset;
    // Counts the line ending too: "1,one" is 5 bytes and CR LF makes it 7.
    CodUint32 length;
};
// Each offset is the sum of the lengths before it: 0, 7, 7 + 6 = 13, 13 + 9 = 22, and 22 + 7 = 29
// is the whole text.
const Line kLine1 = {0, 7};
const Line kLine2 = {7, 6};
const Line kLine3 = {13, 9};
const Line kLine4 = {22, 7};

// Three clauses cover the mixed cases: the first two share a bad file, and the second has no
// discard file, so its discarded line leaves a message but no copy.
TEST_F(LoadLog, HeaderMessagesAndSummaryAgainstGoldenFile)
{
    const char* oldTz = getenv("TZ");
    // Copied before setenv, which may overwrite the text getenv pointed to. Afterwards oldTz
    // serves only to tell whether the variable was set.
    std::string savedTz = oldTz != nullptr ? oldTz : "";
    // The golden text holds fixed clock times, so the zone must not come from the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    load("LOAD DATA INFILE '@/a.csv' BADFILE '@/a.bad' DISCARDFILE '@/a.dsc' DISCARDS 5 "
         "INFILE '@/b.csv' BADFILE '@/a.bad' DISCARDS 3 "
         "INFILE '@/c.csv' BADFILE '@/c.bad' DISCARDFILE '@/c.dsc' "
         "INTO TABLE t (b, a, g \"ST_GEOMFROMTEXT(?, 4326)\")",
         {{"a.csv", kLines}, {"b.csv", kLines}, {"c.csv", kLines}});
    // 2024-03-05 06:07:08.009 UTC
    const CodDate now = 1709618828009000LL;
    ASSERT_EQ(zorLdrLogHeader(&loader_, now), 0) << error();
    ASSERT_EQ(reject(0, kLine2.offset, kLine2.length, LDR_LINE_BAD, "ZOR-4859 table column mismatch csv column"), 0);
    ASSERT_EQ(reject(1, kLine3.offset, kLine3.length, LDR_LINE_DISCARD), 0);
    ASSERT_EQ(zorLdrLogDiscardLimit(loader_.logger, names_[1].c_str()), 0);
    // A reason that makes the message longer than 1022 bytes: cut there.
    std::string longReason(1100, 'r');
    ASSERT_EQ(reject(2, kLine1.offset, kLine1.length, LDR_LINE_BAD, longReason.c_str()), 0);
    LdrRowsCount rows = {10, 2, 1, 6};
    ASSERT_EQ(zorLdrLogSummary(&loader_, &rows), 0) << error();
    closeLogger();
    if (oldTz != nullptr) {
        setenv("TZ", savedTz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();

    // The named markers must be replaced before the bare @, which is part of them; otherwise the
    // folder would be put inside the markers and they would no longer be found.
    std::string expect = golden("load_log.txt");
    CodChar release[LDR_RELEASE_TEXT_SIZE];
    zorLdrReleaseText(release, sizeof(release));
    replaceAll(expect, "@RELEASE@", release);
    replaceAll(expect, "@LONG_REASON@", longReason);
    replaceAll(expect, "@", dir_);
    std::string lines;
    // The cut message: its first 1022 bytes, so the reason loses its end and the closing ".\n".
    std::string log = readAll(logName_);
    size_t cut = expect.find("infile " + dir_ + "/c.csv");
    ASSERT_NE(cut, std::string::npos);
    // The first ".\n" after the start ends the message, as the long reason is made of one letter
    // only. The two bytes are counted in, so the cut is measured on the whole message.
    size_t end = expect.find(".\n", cut);
    std::string whole = expect.substr(cut, end + 2 - cut);
    expect.replace(cut, whole.size(), whole.substr(0, LDR_LOG_LINE_MSG_MAX));
    EXPECT_EQ(log, expect);
}

// A rejected or discarded line's message reaches the load log whole up to 1022 bytes and is cut
// there beyond, either kind: the reason or the table name makes each message the length asked.
TEST_F(LoadLog, LineMessagesCutAt1022Bytes)
{
    // The offset is passed to the logger directly here, so 43 appears in the message as it stands,
    // without the 1 that reject adds.
    load("LOAD DATA INFILE '@/a.csv' BADFILE '@/a.bad' INTO TABLE t (a, b)", {{"a.csv", kLines}});
    const std::string offset = "43";
    const std::string head = "infile " + names_[0] + " offset " + offset + " is ";
    struct Case {
        LdrLineType type;
        size_t length;
    } cases[] = {
        {LDR_LINE_BAD, 1021},     {LDR_LINE_BAD, 1022},     {LDR_LINE_BAD, 1023},     {LDR_LINE_BAD, 1024},
        {LDR_LINE_DISCARD, 1021}, {LDR_LINE_DISCARD, 1022}, {LDR_LINE_DISCARD, 1023}, {LDR_LINE_DISCARD, 2000},
    };
    std::string expect;
    std::vector<std::string> tables;
    // Keeps the strings from moving as more are added, so a tableName that points into one stays
    // valid.
    tables.reserve(std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.length));
        std::string table = "T";
        std::string reason;
        std::string whole;
        if (c.type == LDR_LINE_BAD) {
            std::string frame = head + "rejected by table T because\n.\n";
            // The frame is the message with an empty reason. It must be shorter than the length
            // asked, or the unsigned subtraction below would wrap to a huge count.
            ASSERT_GT(c.length, frame.size());
            reason.assign(c.length - frame.size(), 'r');
            whole = head + "rejected by table T because\n" + reason + ".\n";
        } else {
            // The two spaces enclose the place of the table name, which is filled to reach the
            // length because a discard message shows no reason.
            std::string frame = head + "discarded by table  because\nall columns were null.\n";
            ASSERT_GT(c.length, frame.size());
            table.assign(c.length - frame.size(), 'N');
            whole = head + "discarded by table " + table + " because\nall columns were null.\n";
        }
        ASSERT_EQ(whole.size(), c.length);
        tables.push_back(table);
        loader_.execCtx.tableInfo.tableName =
            CodText{tables.back().data(), static_cast<CodUint32>(tables.back().size()), 0};
        ASSERT_EQ(zorLdrLogErrorMsg(&loader_, msg_, &sources_[0], 43, c.type, reason.c_str()), 0) << error();
        // At 1021 and 1022 bytes the message is whole; at 1023 it loses the newline and at 1024
        // another byte. The next message then follows on the same line.
        expect += whole.substr(0, 1022);
    }
    closeLogger();
    EXPECT_EQ(readAll(logName_), expect);
}

// Each file is made, or emptied, only by its own first write: an older load log, bad file or
// discard file stays as it was until then, then holds the new bytes only. The exit procedure
// writes out what is buffered whatever the result it is given.
TEST_F(LoadLog, EachFileEmptiedAtItsOwnFirstWriteOnly)
{
    const std::string older = "older content, longer than anything written below\n";
    // The values are also the indexes into files, so both must keep the same order.
    enum Kind { kLog, kBad, kDiscard };
    struct Case {
        Kind kind;
        std::string written;
    } cases[] = {{kLog, "new log line\n"}, {kBad, "2,two\n"}, {kDiscard, "3,three\r\n"}};
    const char* files[] = {"load.log", "a.bad", "a.dsc"};
    for (const Case& c : cases) {
        SCOPED_TRACE(files[c.kind]);
        // All three files get the old content again in each round, so a change to one that was not
        // written cannot go unnoticed.
        for (const char* f : files) {
            write(f, older);
        }
        load("LOAD DATA INFILE '@/a.csv' BADFILE '@/a.bad' DISCARDFILE '@/a.dsc' INTO TABLE t (a, b)",
             {{"a.csv", kLines}});
        switch (c.kind) {
        case kLog:
            ASSERT_EQ(zorLdrLogMsg(loader_.logger, c.written.data(), static_cast<CodUint32>(c.written.size())), 0);
            break;
        case kBad:
            // Called directly, not through reject, whose message would also be a first write to
            // the load log.
            ASSERT_EQ(zorLdrLogLineFromFile(&loader_, &sources_[0], msg_, sizeof(msg_), kLine2.offset, kLine2.length,
                                            LDR_LINE_BAD),
                      0)
                << error();
            break;
        case kDiscard:
            ASSERT_EQ(zorLdrLogLineFromFile(&loader_, &sources_[0], msg_, sizeof(msg_), kLine3.offset, kLine3.length,
                                            LDR_LINE_DISCARD),
                      0)
                << error();
            break;
        }
        // The result -1 stands for a failed load; the buffered bytes must be written all the same.
        zorLdrLoggerExit(loader_.logger, -1);
        loader_.logger = nullptr;
        for (int k = kLog; k <= kDiscard; k++) {
            EXPECT_EQ(readAll(path(files[k])), k == c.kind ? c.written : older) << files[k];
        }
    }
}

// The summary's discard line: the path or "not specified", the allowance as a number or "ALL".
TEST_F(LoadLog, SummaryDiscardLine)
{
    struct Case {
        std::string clause;
        std::string line;
    } cases[] = {
        {"", "Discard File:  not specified (Discards allow: ALL)\n"},
        {"DISCARDFILE '@/a.dsc'", "Discard File:  @/a.dsc (Discards allow: ALL)\n"},
        {"DISCARDFILE '@/a.dsc' DISCARDS 0", "Discard File:  @/a.dsc (Discards allow: 0)\n"},
        {"DISCARDFILE '@/a.dsc' DISCARDS 7", "Discard File:  @/a.dsc (Discards allow: 7)\n"},
    };
    // Not const, because the @ in the expected line is replaced in place.
    for (Case& c : cases) {
        SCOPED_TRACE(c.clause);
        load("LOAD DATA INFILE '@/a.csv' BADFILE '@/a.bad' " + c.clause + " INTO TABLE t (a, b)", {{"a.csv", kLines}});
        // The counts are read, bad, discarded and loaded, as the lines below show. Here 1 + 1 + 2
        // = 4 accounts for every row, which agrees with the 0 of the last line.
        LdrRowsCount rows = {4, 1, 1, 2};
        ASSERT_EQ(zorLdrLogSummary(&loader_, &rows), 0) << error();
        closeLogger();
        replaceAll(c.line, "@", dir_);
        std::string expect = "\nTotal 1 data files:\n\nData File:     " + dir_ + "/a.csv\nBad File:      " + dir_ +
                             "/a.bad\n" + c.line +
                             "\nTable T:\n  4 logical rows read.\n  2 rows successfully loaded.\n"
                             "  1 rows not loaded due to data errors.\n"
                             "  1 rows not loaded because all fields were null.\n"
                             "  0 rows not loaded because cached in memory or not committed yet.\n";
        EXPECT_EQ(readAll(logName_), expect);
    }
}

// The isSplit flag turns "loaded" into "split" in the table part, and no other line may still use
// the old word. The data-file part stays the same.
TEST_F(LoadLog, SplitSummary)
{
    load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", kLines}});
    loader_.execCtx.attr.isSplit = COD_TRUE;
    LdrRowsCount rows = {7, 2, 0, 5};
    ASSERT_EQ(zorLdrLogSummary(&loader_, &rows), 0) << error();
    closeLogger();
    std::string log = readAll(logName_);
    EXPECT_NE(log.find("\nTable T:\n  7 logical rows read.\n  5 rows successfully split.\n"
                       "  2 rows not split due to partition error.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("loaded"), std::string::npos);
    EXPECT_NE(log.find("Discard File:  not specified (Discards allow: ALL)\n"), std::string::npos) << log;
}

// Lines keep their bytes, CR LF included; long lines go through the caller's buffer in pieces.
TEST_F(LoadLog, LinesCopiedByteForByte)
{
    // The quoted field has a line break inside, so the copy must go by the length, 3000 + 7 + 2 =
    // 3009 bytes, and not stop at the first newline.
    std::string longLine = std::string(3000, 'x') + ",\"y\r\nz\"\r\n";
    std::string input = std::string(kLines) + longLine;
    load("LOAD DATA OPTIONS(ERRORS=100) INFILE '@/a.csv' BADFILE '@/a.bad' DISCARDFILE '@/a.dsc' "
         "INTO TABLE t (a, b)",
         {{"a.csv", input}});
    ASSERT_EQ(reject(0, kLine1.offset, kLine1.length, LDR_LINE_BAD), 0) << error();
    // One less than sizeof leaves out the NUL, so the long line starts at byte 29, right after the
    // four short ones.
    ASSERT_EQ(reject(0, sizeof(kLines) - 1, static_cast<CodUint32>(longLine.size()), LDR_LINE_BAD), 0) << error();
    ASSERT_EQ(reject(0, kLine3.offset, kLine3.length, LDR_LINE_BAD), 0) << error();
    ASSERT_EQ(reject(0, kLine2.offset, kLine2.length, LDR_LINE_DISCARD), 0) << error();
    // A line of length 0 succeeds and adds nothing to the discard file.
    ASSERT_EQ(reject(0, kLine4.offset, 0, LDR_LINE_DISCARD), 0) << error();
    closeLogger();
    EXPECT_EQ(readAll(path("a.bad")), "1,one\r\n" + longLine + "3,three\r\n");
    EXPECT_EQ(readAll(path("a.dsc")), "2,two\n");
}

// ERRORS=N: exactly N lines reach the bad file, line N + 1 finds the limit before any copy.
TEST_F(LoadLog, BadLineLimit)
{
    for (CodUint32 limit : {0u, 2u}) {
        SCOPED_TRACE(limit);
        load("LOAD DATA OPTIONS(ERRORS=" + std::to_string(limit) +
                 ") INFILE '@/a.csv' BADFILE '@/a.bad' INTO TABLE t (a, b)",
             {{"a.csv", kLines}});
        const Line lines[] = {kLine1, kLine2, kLine3};
        CodUint32 copied = 0;
        for (const Line& l : lines) {
            CodResult r = reject(0, l.offset, l.length, LDR_LINE_BAD);
            // A negative result is a real failure; 1 is the limit and ends the loop as expected.
            ASSERT_GE(r, 0) << error();
            if (r == 1) {
                break;
            }
            copied++;
        }
        EXPECT_EQ(copied, limit);
        closeLogger();
        // With a limit of 0 no line is ever copied, and so the file is not even made.
        if (limit == 0) {
            EXPECT_FALSE(std::filesystem::exists(path("a.bad")));
        } else {
            EXPECT_EQ(readAll(path("a.bad")), "1,one\r\n2,two\n");
        }
        std::filesystem::remove(path("a.bad"));
    }
}

// Two clauses share one bad file (one record, one file) but keep their own discard allowance;
// without a discard file, discards are neither copied nor limited.
TEST_F(LoadLog, SharedBadFileAndDiscardAllowances)
{
    load("LOAD DATA INFILE '@/a.csv' BADFILE '@/s.bad' DISCARDFILE '@/s.dsc' DISCARDS 1 "
         "INFILE '@/b.csv' BADFILE '@/s.bad' DISCARDFILE '@/s.dsc' DISCARDS 2 "
         "INFILE '@/c.csv' BADFILE '@/c.bad' INTO TABLE t (a, b)",
         {{"a.csv", kLines}, {"b.csv", "b1\nb2\nb3\n"}, {"c.csv", kLines}});
    // Lines of the two sources alternate, and the shared file must hold them in the order they
    // arrived.
    ASSERT_EQ(reject(0, kLine1.offset, kLine1.length, LDR_LINE_BAD), 0);
    ASSERT_EQ(reject(1, 0, 3, LDR_LINE_BAD), 0);
    ASSERT_EQ(reject(0, kLine2.offset, kLine2.length, LDR_LINE_BAD), 0);
    // The count is 1 although the control text names two bad files: c.bad gets no record, as none
    // of its lines is rejected.
    EXPECT_EQ(loader_.logger->badFiles->count, 1u);
    EXPECT_EQ(sources_[0].badFile, sources_[1].badFile);

    ASSERT_EQ(reject(0, kLine3.offset, kLine3.length, LDR_LINE_DISCARD), 0);
    // The first clause allows one discard, so its second is refused. The second clause still has
    // its own two, although both write to the same file.
    EXPECT_EQ(reject(0, kLine4.offset, kLine4.length, LDR_LINE_DISCARD), 1);
    ASSERT_EQ(reject(1, 3, 3, LDR_LINE_DISCARD), 0);
    ASSERT_EQ(reject(1, 6, 3, LDR_LINE_DISCARD), 0);
    EXPECT_EQ(reject(1, 0, 3, LDR_LINE_DISCARD), 1);
    EXPECT_EQ(loader_.logger->dscFiles->count, 1u);
    // All three pass, since a clause with no discard file has no limit to reach.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(reject(2, kLine1.offset, kLine1.length, LDR_LINE_DISCARD), 0);
    }
    EXPECT_EQ(sources_[2].dscFile, nullptr);
    closeLogger();
    EXPECT_EQ(readAll(path("s.bad")), "1,one\r\nb1\n2,two\n");
    EXPECT_EQ(readAll(path("s.dsc")), "3,three\r\nb2\nb3\n");
    EXPECT_FALSE(std::filesystem::exists(path("c.bad")));
}

// No discarded line at all with an allowance of none, and the allowance never wraps to no limit.
TEST_F(LoadLog, DiscardAllowanceOfNone)
{
    load("LOAD DATA INFILE '@/a.csv' BADFILE '@/a.bad' DISCARDFILE '@/a.dsc' DISCARDS 0 "
         "INFILE '@/b.csv' BADFILE '@/a.bad' DISCARDFILE '@/a.dsc' DISCARDS 1 INTO TABLE t (a, b)",
         {{"a.csv", kLines}, {"b.csv", kLines}});
    // The very first discard is refused, so the check must not treat 0 as "no limit".
    EXPECT_EQ(reject(0, kLine1.offset, kLine1.length, LDR_LINE_DISCARD), 1);
    ASSERT_EQ(reject(1, kLine2.offset, kLine2.length, LDR_LINE_DISCARD), 0);
    // The shared file exists now; the first clause's allowance is still none.
    for (const Line& l : {kLine3, kLine4}) {
        EXPECT_EQ(reject(0, l.offset, l.length, LDR_LINE_DISCARD), 1);
        EXPECT_EQ(reject(1, l.offset, l.length, LDR_LINE_DISCARD), 1);
    }
    closeLogger();
    EXPECT_EQ(readAll(path("a.dsc")), "2,two\n");
}

// A file is made or emptied at its first line only; a link at its path is refused and the file it
// points at is left alone.
TEST_F(LoadLog, FilesMadeAtTheirFirstLineNeverThroughALink)
{
    write("a.bad", "older bad lines\n");
    write("target", "keep me\n");
    // The link is at the path of the second bad file, so following it would empty the target.
    ASSERT_EQ(symlink(path("target").c_str(), path("b.bad").c_str()), 0);
    load("LOAD DATA INFILE '@/a.csv' BADFILE '@/a.bad' INFILE '@/b.csv' BADFILE '@/b.bad' INTO TABLE t (a, b)",
         {{"a.csv", kLines}, {"b.csv", kLines}});
    // Only the load log is written in this first load, so the old bad file has to survive the
    // close.
    ASSERT_EQ(zorLdrLogMsg(loader_.logger, "x\n", 2), 0);
    closeLogger();
    EXPECT_EQ(readAll(path("a.bad")), "older bad lines\n");

    load("LOAD DATA INFILE '@/a.csv' BADFILE '@/a.bad' INFILE '@/b.csv' BADFILE '@/b.bad' INTO TABLE t (a, b)",
         {{"a.csv", kLines}, {"b.csv", kLines}});
    ASSERT_EQ(reject(0, kLine2.offset, kLine2.length, LDR_LINE_BAD), 0) << error();
    // The result is -1 and not -2: the message was logged and the limit passed, and only opening
    // the bad file failed.
    EXPECT_EQ(reject(1, kLine2.offset, kLine2.length, LDR_LINE_BAD), -1);
    EXPECT_EQ(codGetErrorCode(), 313) << error();
    codCleanError();
    closeLogger();
    EXPECT_EQ(readAll(path("a.bad")), "2,two\n");
    EXPECT_EQ(readAll(path("target")), "keep me\n");

    // The load log too.
    std::filesystem::remove(logName_);
    // The logger is still made without error, because the log is opened at its first write; the
    // refusal comes with the first message.
    ASSERT_EQ(symlink(path("target").c_str(), logName_.c_str()), 0);
    CodText name = {logName_.data(), static_cast<CodUint32>(logName_.size()), 0};
    ASSERT_EQ(zorLdrInitLoadLogger(&loader_, &name), 0) << error();
    EXPECT_EQ(zorLdrLogFormatMsg(loader_.logger, "%s\n", "never"), -1);
    EXPECT_EQ(codGetErrorCode(), 313);
    codCleanError();
    closeLogger();
    EXPECT_EQ(readAll(path("target")), "keep me\n");
}

// A path of 255 bytes is accepted and one of 256 is refused with error 302, which must leave the
// logger pointer null. Nothing is logged under the long name, so no file of that name is made.
TEST_F(LoadLog, LongLogPathRefused)
{
    load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", kLines}});
    closeLogger();
    std::string name(255, 'l');
    CodText text = {name.data(), 255, 0};
    ASSERT_EQ(zorLdrInitLoadLogger(&loader_, &text), 0) << error();
    closeLogger();
    name += "l";
    text = {name.data(), 256, 0};
    EXPECT_EQ(zorLdrInitLoadLogger(&loader_, &text), -1);
    EXPECT_EQ(codGetErrorCode(), 302);
    EXPECT_EQ(loader_.logger, nullptr);
    codCleanError();
}

// Messages straddling the 8192-byte buffer come out whole and in order; one message is at most
// 8191 bytes.
TEST_F(LoadLog, FormattedMessagesAcrossBuffers)
{
    load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", kLines}});
    std::string expect;
    // The lengths run from 0 to 96 and start over, so the buffer fills up at varying points inside
    // messages. In all about 36,000 bytes are written, more than four buffers.
    for (int i = 0; i < 700; i++) {
        std::string piece(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26));
        ASSERT_EQ(zorLdrLogFormatMsg(loader_.logger, "%d:%s\n", i, piece.c_str()), 0);
        expect += std::to_string(i) + ":" + piece + "\n";
        if (i % 100 == 0) {
            // Raw and formatted messages share one buffer, so mixing them checks that their order
            // is kept. The first piece is empty and must add nothing.
            ASSERT_EQ(zorLdrLogMsg(loader_.logger, piece.data(), static_cast<CodUint32>(piece.size())), 0);
            expect += piece;
        }
    }
    std::string huge(9000, 'h');
    // The call still returns 0 when the text is cut: 8191 of the 9000 bytes are kept.
    ASSERT_EQ(zorLdrLogFormatMsg(loader_.logger, "%s", huge.c_str()), 0);
    expect += huge.substr(0, 8191);
    closeLogger();
    EXPECT_EQ(readAll(logName_), expect);
}

// A text the formatting cannot make (a wide character the C locale has no byte for) is the
// system-call error, and the log keeps what it had.
TEST_F(LoadLog, FormattingFailure)
{
    load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", kLines}});
    ASSERT_EQ(zorLdrLogFormatMsg(loader_.logger, "%s\n", "kept"), 0);
    const wchar_t euro[] = {0x20AC, 0};
    // The conversion fails after the "x" was already formatted, so the log must not receive even
    // that part.
    EXPECT_EQ(zorLdrLogFormatMsg(loader_.logger, "x%lsy", euro), -1);
    EXPECT_EQ(error(), "ZOR-506 system call vsnprintf error, errno = " + std::to_string(EILSEQ));
    codCleanError();
    closeLogger();
    EXPECT_EQ(readAll(logName_), "kept\n");
}

// Each question mark stands for a field and is shown as its number. Column a takes field 1, so g
// gets 2 and 3 and c gets 4, while b takes no field at all.
TEST_F(LoadLog, FunctionTexts)
{
    params().mode = LDR_MODE_BASIC;
    setTable("(a, g \"ST_GEOMFROMTEXT(?, ?)\", c \"ST_GEOMFROMTEXT(?, 4326)\", b \"ST_GEOMFROMTEXT('POINT(1 2)')\")",
             {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}, {"C", DTYPE_VARCHAR}, {"G", DTYPE_VARCHAR}});
    // The index follows the order of the control text, not that of the table, so 0 is a and 1 is
    // g.
    auto def = [&](CodUint32 i) { return static_cast<LoadColumnDef*>(objArrayGet(table()->columnDefs, i)); };
    CodChar text[LDR_FUNC_TEXT_SIZE];
    const char* expect[] = {"ST_GEOMFROMTEXT(2,3)", "ST_GEOMFROMTEXT(4,4326)", "ST_GEOMFROMTEXT('POINT(1 2)')"};
    for (CodUint32 i = 1; i <= 3; i++) {
        ASSERT_EQ(ldrGetColFuncText(def(i), text, sizeof(text)), 0) << error();
        EXPECT_STREQ(text, expect[i - 1]);
    }
    // 511 bytes fit the buffer with the NUL, 512 do not.
    setTable("(a, g \"ST_GEOMFROMTEXT(?, '" + std::string(490, 'p') + "')\")",
             {{"A", DTYPE_INTEGER}, {"G", DTYPE_VARCHAR}});
    ASSERT_EQ(ldrGetColFuncText(def(1), text, sizeof(text)), 0) << error();
    // The start up to the opening quote is 19 bytes, since the blank after the comma is dropped.
    // With 490 letters, the closing quote and the bracket that makes 19 + 490 + 2 = 511.
    EXPECT_EQ(strlen(text), 511u);
    setTable("(a, g \"ST_GEOMFROMTEXT(?, '" + std::string(491, 'p') + "')\")",
             {{"A", DTYPE_INTEGER}, {"G", DTYPE_VARCHAR}});
    EXPECT_EQ(ldrGetColFuncText(def(1), text, sizeof(text)), -1);
    EXPECT_EQ(error(), "ZOR-215 length of concat texts exceeds the buffer limit");
}

// The node table of the statistics report: a coordinator's rows name its data-node groups, any
// other load's row the server of the login.
TEST_F(LoadLog, NodeStatisticsNameTheGroupOrTheLoginServer)
{
    load("LOAD DATA INFILE '@/a.csv' INTO TABLE t (a, b)", {{"a.csv", kLines}});
    std::string url = "127.0.0.1:1688";
    params().url = CodText{url.data(), static_cast<CodUint32>(url.size()), 0};
    // One slot of fixed size for each group, filled with NUL so that each address copied in is
    // terminated.
    std::vector<CodChar> addrs(2 * LDR_DSTB_ADDR_SIZE, '\0');
    memcpy(addrs.data(), "10.0.0.1:5000", 13);
    memcpy(addrs.data() + LDR_DSTB_ADDR_SIZE, "10.0.0.2:5001", 13);
    ZorLdrDstbInfo dstb{};
    dstb.dnGroupCount = 2;
    dstb.groupAddr = addrs.data();
    // Six counters, each right-aligned in 12 places. The address after them is right-aligned in
    // 30: 17 blanks and 13 characters for a group, 16 and 14 for the login server.
    const std::string zeros = "           0           0           0           0           0           0";
    struct Case {
        CodUint8 node;
        CodUint32 nodeCount;
        std::string rows;
    } cases[] = {
        {RUNNING_CN, 2,
         "    0" + zeros + std::string(17, ' ') + "10.0.0.1:5000\n    1" + zeros + std::string(17, ' ') +
             "10.0.0.2:5001\n"},
        {RUNNING_DN, 1, "    0" + zeros + std::string(16, ' ') + url + "\n"},
        {RUNNING_SA, 1, "    0" + zeros + std::string(16, ' ') + url + "\n"},
    };
    for (const Case& c : cases) {
        closeLogger();
        CodText name = {logName_.data(), static_cast<CodUint32>(logName_.size()), 0};
        ASSERT_EQ(zorLdrInitLoadLogger(&loader_, &name), 0) << error();
        loader_.execCtx.runningNode = c.node;
        loader_.instance.nodeCount = c.nodeCount;
        // Set in all three cases, so the rows of the last two show that the running node decides
        // which address is printed, not the presence of group data.
        loader_.instance.dstbInfo = &dstb;
        ASSERT_EQ(zorLdrLogExecStat(&loader_), 0) << error();
        closeLogger();
        std::string log = readAll(logName_);
        size_t at = log.find("address\n");
        ASSERT_NE(at, std::string::npos) << log;
        // "address\n" ends the heading and is 8 bytes long. All the rest of the log is compared,
        // so an extra row fails too.
        EXPECT_EQ(log.substr(at + 8), c.rows) << static_cast<int>(c.node);
    }
    // The structure is a local of this test, so the loader must not keep a pointer to it for the
    // teardown.
    loader_.instance.dstbInfo = nullptr;
}

// Eight readers reject lines of one source at once: the shared bad file holds every line whole,
// the load log every message whole.
TEST_F(LoadLog, EightWritersNeverInterleave)
{
    constexpr int kWriters = 8;
    constexpr int kLinesEach = 200;
    std::string input;
    std::vector<Line> lines;
    // Makes 40 different lines with 0 to 39 * 61 = 2379 letters, every third ending in CR LF.
    // Their number and letters set them apart, so a mix of two lines would match none of them.
    for (int i = 0; i < 40; i++) {
        std::string text = std::to_string(i) + "," + std::string(static_cast<size_t>(i * 61 % 2500), 'a' + i % 26) +
                           (i % 3 == 0 ? "\r\n" : "\n");
        lines.push_back({input.size(), static_cast<CodUint32>(text.size())});
        input += text;
    }
    load("LOAD DATA OPTIONS(ERRORS=100000) INFILE '@/a.csv' BADFILE '@/a.bad' INTO TABLE t (a, b)",
         {{"a.csv", input}});
    std::vector<std::thread> writers;
    // Each thread counts in its own element, so no lock is needed; the counts are read only after
    // the joins.
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; w++) {
        // The writer's number is captured by value because the loop changes it while the threads
        // run; the rest is shared by reference.
        writers.emplace_back([&, w] {
            CodChar buffer[LDR_MSG_BUF_SIZE];
            for (int n = 0; n < kLinesEach; n++) {
                // Writers start 7 lines apart and go round the 40 lines five times each, so the
                // same line is often copied by several threads.
                const Line& l = lines[static_cast<size_t>((w * 7 + n) % 40)];
                CsvCtrl* s = &sources_[0];
                if (zorLdrLogErrorMsg(&loader_, buffer, s, l.offset + 1, LDR_LINE_BAD, "bad") != 0 ||
                    zorLdrCheckLineLimit(&loader_, s, LDR_LINE_BAD) != 0 ||
                    zorLdrLogLineFromFile(&loader_, s, buffer, sizeof(buffer), l.offset, l.length, LDR_LINE_BAD) != 0) {
                    failures[static_cast<size_t>(w)]++;
                }
            }
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    for (int f : failures) {
        EXPECT_EQ(f, 0);
    }
    // 8 * 200 = 1600 errors; an increment lost between threads would make the count smaller.
    EXPECT_EQ(loader_.logger->currErrors, static_cast<CodUint32>(kWriters * kLinesEach));
    closeLogger();

    // Cut the bad file back into lines: each must be one of the input's, as often as written.
    std::string bad = readAll(path("a.bad"));
    std::map<std::string, int> seen;
    for (size_t at = 0; at < bad.size();) {
        // Cutting at LF works because each input line has exactly one, at its end.
        size_t nl = bad.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        seen[bad.substr(at, nl + 1 - at)]++;
        at = nl + 1;
    }
    std::map<std::string, int> want;
    for (int w = 0; w < kWriters; w++) {
        for (int n = 0; n < kLinesEach; n++) {
            const Line& l = lines[static_cast<size_t>((w * 7 + n) % 40)];
            want[input.substr(l.offset, l.length)]++;
        }
    }
    EXPECT_EQ(seen, want);
    std::string log = readAll(logName_);
    std::istringstream in(log);
    std::string first;
    std::string second;
    int messages = 0;
    // Each message takes two lines of the log, so they are read in pairs; a message split by
    // another writer would break the pattern at once.
    while (std::getline(in, first)) {
        ASSERT_TRUE(std::getline(in, second));
        EXPECT_EQ(first.rfind("infile " + names_[0] + " offset ", 0), 0u) << first;
        EXPECT_NE(first.find(" is rejected by table T because"), std::string::npos) << first;
        EXPECT_EQ(second, "bad.");
        messages++;
    }
    EXPECT_EQ(messages, kWriters * kLinesEach);
}

}  // namespace
