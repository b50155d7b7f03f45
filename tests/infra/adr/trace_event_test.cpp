// Trace events: the event text and what it turns on, its refusals, and the event lines.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "infra/adr/diag_fixture.h"
#include "adr/oxi_trace_event.h"
#include "error/oxi_oxs_errors.h"

namespace {

TEST(TraceEventTest, EventTexts)
{
    struct Case {
        const char* text;
        CodError code;  // 0: accepted
        CodInt16 id;
        CodInt16 level;
        const char* message;  // checked when not null
    };
    // A bare event number means level 1, while blank text and OFF both give id 0 and level 0.
    // Levels 1 and 2 are accepted; 0 and 3 are refused. 40000 and 70000 do not fit the 16-bit
    // fields, where 40000 would turn into -25536, so they have to be refused before narrowing, and
    // the message quotes the number as typed. The comma before LEVEL is required, and after a
    // comma LEVEL must follow.
    const Case cases[] = {
        {"", 0, 0, 0, nullptr},
        {"10053", 0, 10053, 1, nullptr},
        {"  10053  ", 0, 10053, 1, nullptr},
        {"10053 trace name context forever, level 2", 0, 10053, 2, nullptr},
        {"10053 TRACE NAME CONTEXT FOREVER , LEVEL 1", 0, 10053, 1, nullptr},
        {"10053 Trace Name Context Forever", 0, 10053, 1, nullptr},
        {"10053 TRACE NAME CONTEXT", 0, 10053, 1, nullptr},
        {"10053 TRACE NAME CONTEXT OFF", 0, 0, 0, nullptr},
        {"10053 trace name context forever, level 3", ERR_OXS_INVALID_EVENTS, 0, 0,
         "failed to process event statement, [3] is not a valid argument"},
        {"10053 trace name context forever, level 0", ERR_OXS_INVALID_EVENTS, 0, 0,
         "failed to process event statement, [0] is not a valid argument"},
        {"10053 trace name context forever, level 70000", ERR_OXS_INVALID_EVENTS, 0, 0,
         "failed to process event statement, [70000] is not a valid argument"},
        {"10053 trace name context forever, level x", ERR_OXS_LEXER_NUMBER_EXPECTED, 0, 0, nullptr},
        {"40000", ERR_OXS_INVALID_EVENTS, 0, 0, "failed to process event statement, [40000] is not a valid argument"},
        {"10054", ERR_OXS_INVALID_EVENTS, 0, 0, "failed to process event statement, [10054] is not a valid argument"},
        {"1.5", ERR_OXS_INVALID_EVENTS, 0, 0, "failed to process event statement, [1.5] is not a valid argument"},
        {"10053 TRACE NAME", ERR_OXS_LEXER_WORD_EXPECTED, 0, 0, "\"CONTEXT\" expected but missing"},
        {"10053 TRACE CONTEXT", ERR_OXS_LEXER_WORD_EXPECTED, 0, 0, "\"NAME\" expected but missing"},
        {"10053 TRACE NAME CONTEXT FOREVER LEVEL 2", ERR_CMM_PARSER_ERROR, 0, 0, nullptr},
        {"10053 TRACE NAME CONTEXT FOREVER,", ERR_OXS_LEXER_WORD_EXPECTED, 0, 0, "\"LEVEL\" expected but missing"},
        {"10053 more", ERR_CMM_PARSER_ERROR, 0, 0, nullptr},
        {"TRACE", ERR_OXS_LEXER_NUMBER_EXPECTED, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Without this a refused text could pass on the error code left by the case before it.
        codCleanError();
        CodText text = {const_cast<CodChar*>(c.text), static_cast<CodUint32>(strlen(c.text)), 0};
        // Starts from values that no accepted text yields. The zeros expected for the empty text
        // and for OFF then prove that the parser wrote both fields instead of leaving them alone.
        TraceEventAttr attr = {-1, -1};
        CodResult rc = oxiParseTraceEventAttr(&text, &attr);
        if (c.code == 0) {
            ASSERT_EQ(rc, 0) << c.text << ": " << codGetLastErrorMsg();
            EXPECT_EQ(attr.id, c.id) << c.text;
            EXPECT_EQ(attr.level, c.level) << c.text;
            continue;
        }
        ASSERT_EQ(rc, -1) << c.text;
        EXPECT_EQ(codGetErrorCode(), c.code) << c.text << ": " << codGetLastErrorMsg();
        if (c.message != nullptr) {
            EXPECT_EQ(std::string(codGetLastErrorMsg()), c.message) << c.text;
        }
    }
}

TEST(TraceEventTest, LongWordIsQuotedToItsLimit)
{
    // Of the 80 digits the message quotes 67 and still closes its bracket, so an overlong word
    // shortens the quotation and not the sentence around it.
    std::string digits(80, '9');
    CodText text = {digits.data(), static_cast<CodUint32>(digits.size()), 0};
    TraceEventAttr attr;
    codCleanError();
    ASSERT_EQ(oxiParseTraceEventAttr(&text, &attr), -1);
    EXPECT_EQ(std::string(codGetLastErrorMsg()),
              "failed to process event statement, [" + std::string(67, '9') + "] is not a valid argument");
}

using TraceEventLinesTest = DiagTest;

TEST_F(TraceEventLinesTest, StartEndAndSqlLines)
{
    TraceEvent ev = {};
    // The writer is reset before it is opened. A handle of -1 means closed, which the checks
    // further down rely on.
    oxiTraceLogFileReset(&ev.traceLog);
    // The first argument ends up in the file name: 4 gives zorveldb_20240305_4.trc, which is read
    // back at the end.
    ASSERT_EQ(oxiInitTraceEventsFile(4, nullptr, 0, 0, &ev.traceLog), 0);
    std::string sql = "select * from dual";
    CodText t = {sql.data(), static_cast<CodUint32>(sql.size()), 0};
    oxiTraceEventsStart(10053, 2, &ev.traceLog);
    oxiTraceLogSqlStmt(&t, &ev.traceLog);
    // A null statement is no error: the heading is written all the same, followed by an empty line
    // where the SQL would be and the usual blank line.
    oxiTraceLogSqlStmt(nullptr, &ev.traceLog);
    oxiTraceEventsEnd(10053, 2, &ev.traceLog);
    // Without an event the writer stays open.
    oxiCloseTraceEventsFile(&ev);
    EXPECT_NE(ev.traceLog.file.handle, -1);
    // The start and end lines take the event number as an argument and leave ev.attr alone, so its
    // id is still 0 here. oxiCloseTraceEventsFile goes by that id and closes the file once it is
    // set.
    ev.attr.id = TRACE_EVENT_10053;
    oxiCloseTraceEventsFile(&ev);
    EXPECT_EQ(ev.traceLog.file.handle, -1);
    // The end line has one more star on each side than the start line, which makes up for its
    // title being two letters shorter and keeps both equally wide.
    EXPECT_EQ(readAll(trace("zorveldb_20240305_4.trc")),
              "**************** Trace Start [Event: 10053  Level: 2] ****************\n"
              "Current SQL statement:\n"
              "select * from dual\n"
              "\n"
              "Current SQL statement:\n"
              "\n"
              "\n"
              "***************** Trace End [Event: 10053  Level: 2] *****************\n"
              "\n");
}

// A trace goes to support people: the password a traced statement sets is not written.
TEST_F(TraceEventLinesTest, PasswordsOfTracedStatementsAreMasked)
{
    TraceEvent ev = {};
    oxiTraceLogFileReset(&ev.traceLog);
    ASSERT_EQ(oxiInitTraceEventsFile(5, nullptr, 0, 0, &ev.traceLog), 0);
    // The quoted password contains a space, so masking has to run to the closing quote. Stopping
    // at the space would leave the second half readable; PROFILE P after it must survive.
    std::string sql = "ALTER USER U IDENTIFIED BY \"Pa ss\" PROFILE P";
    CodText t = {sql.data(), static_cast<CodUint32>(sql.size()), 0};
    oxiTraceLogSqlStmt(&t, &ev.traceLog);
    // No event text was parsed here, so the id is set by hand; with id 0 the close would leave the
    // writer open.
    ev.attr.id = TRACE_EVENT_10053;
    oxiCloseTraceEventsFile(&ev);
    EXPECT_EQ(readAll(trace("zorveldb_20240305_5.trc")),
              "Current SQL statement:\n"
              "ALTER USER U IDENTIFIED BY *** PROFILE P\n"
              "\n");
}

// Sessions turn their events on and trace from their own threads at once: each file holds its own
// lines whole, and nothing the threads share is written unguarded (run under ThreadSanitizer).
TEST_F(TraceEventLinesTest, SessionsTraceSideBySide)
{
    // One text per session, so kSessions must not exceed the number of entries. Only the second
    // asks for level 2; the others get level 1, by default or by name.
    const char* const texts[] = {"10053", "10053 trace name context forever, level 2",
                                 "10053 TRACE NAME CONTEXT FOREVER", "10053 trace name context forever , level 1"};
    constexpr int kSessions = 4;
    constexpr int kRounds = 20;
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; i++) {
        // The index is captured by value because the loop changes it while the threads run. The
        // texts can be shared by reference, since they are only read and the threads are joined
        // before the array goes out of scope.
        threads.emplace_back([i, &texts] {
            TraceEvent ev = {};
            oxiTraceLogFileReset(&ev.traceLog);
            CodText text = {const_cast<CodChar*>(texts[i]), static_cast<CodUint32>(strlen(texts[i])), 0};
            // A failed ASSERT inside the lambda ends this thread's work and not the test. The
            // other sessions run on, and the file comparison at the end then reports the missing
            // lines as well.
            ASSERT_EQ(oxiParseTraceEventAttr(&text, &ev.attr), 0) << codGetLastErrorMsg();
            for (int r = 0; r < kRounds; r++) {
                // Opens the same file again in each round. The comparison expects all 20 rounds in
                // it, so opening must add to the file and not empty it.
                ASSERT_EQ(oxiInitTraceEventsFile(static_cast<CodUint16>(i + 1), nullptr, 0, 0, &ev.traceLog), 0);
                // The line feed inside the statement is written as it is: a trace shows the SQL
                // over two lines, where the slow log would escape the break.
                std::string sql = "select " + std::to_string(r) + "\nfrom dual";
                CodText t = {sql.data(), static_cast<CodUint32>(sql.size()), 0};
                oxiTraceEventsStart(ev.attr.id, ev.attr.level, &ev.traceLog);
                trcWriteDumpInfo(&ev.traceLog, DUMP_SQL_CONTEXT, TRACE_NO_SIZE);
                oxiTraceLogSqlStmt(&t, &ev.traceLog);
                oxiTraceEventsEnd(ev.attr.id, ev.attr.level, &ev.traceLog);
                // The parser has set ev.attr.id, so this really closes the file, and the next
                // round starts with a closed writer.
                oxiCloseTraceEventsFile(&ev);
            }
        });
    }
    // All sessions must have finished before their files are read, or the comparison could see a
    // file still being written.
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < kSessions; i++) {
        // Matches the texts above: index 1 is the session that asked for level 2.
        int level = i == 1 ? 2 : 1;
        std::string expected;
        for (int r = 0; r < kRounds; r++) {
            expected += "**************** Trace Start [Event: 10053  Level: " + std::to_string(level) +
                        "] ****************\n"
                        "*** 2024-03-05 14:07:09.123\n\n"
                        "dump type : sql context\n\n"
                        "\n\n"
                        "Current SQL statement:\n"
                        "select " + std::to_string(r) + "\nfrom dual\n"
                        "\n"
                        "***************** Trace End [Event: 10053  Level: " + std::to_string(level) +
                        "] *****************\n"
                        "\n";
        }
        // Session i opened its file with i + 1, so the names run from 1 to 4. A line that strayed
        // into another session's file would break the comparison for both.
        EXPECT_EQ(readAll(trace("zorveldb_20240305_" + std::to_string(i + 1) + ".trc")), expected) << i;
    }
}

}  // namespace
