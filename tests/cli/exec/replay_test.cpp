// The replayed result of zortestd fetched through the client: every row in order, each value as
// the server's own formula makes it, over packets that hold a whole cycle, part of one, or less.
#include <memory>
#include <string>
#include <vector>

#include "cli/session/session_fixture.h"
#include "qac_exec_internal.h"
#include "qac_handle_internal.h"
#include "utils/oxi_date.h"

namespace {

// Starts a server with a chosen number of generated rows, runs a select over them and walks the
// result in rowsets bound to native and text arrays. The row number expected next is the thread
// through the check: it must equal the id, and its remainder by 1000 gives the other values, by
// formula or from the rows written by hand. The statement functions have to be in gQacHandleOps
// before a statement is allocated, and the columns bound before the first fetch.
class ReplayTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        gQacHandleOps.qacAllocStmt = qacAllocStmt;
        gQacHandleOps.qacFreeStmt = qacFreeStmt;
        gQacHandleOps.qacSetStmtServerId = qacSetStmtServerId;
    }
    QacStatement* newStmt()
    {
        QacHandle stmt = nullptr;
        // An EXPECT, since a function that returns a value cannot use ASSERT.
        EXPECT_EQ(qacAllocHandle(QAC_HANDLE_STMT, conn_, &stmt), 0) << codGetLastErrorMsg();
        return static_cast<QacStatement*>(stmt);
    }
};

// 1000 is no multiple of 333, so full rowsets drift across the ends of the 1000-row cycles. 2500
// rows make seven full rowsets and one of 169.
constexpr CodUint32 kRowset = 333;

// One rowset of the ten columns: numbers and times native, the rest as text.
struct Rowset {
    // One array per column; the element size given in bind() is the distance between rows, so the
    // widths here and there have to change together.
    CodInt64 id[kRowset];
    CodInt32 qty[kRowset];
    char amount[kRowset][24];
    char name[kRowset][32];
    CodInt64 created[kRowset];
    QacTimestampInside updated[kRowset];
    CodDouble rate[kRowset];
    char code[kRowset][12];
    CodInt16 flag[kRowset];
    char note[kRowset][32];
    // Set to -1 for a NULL note. It is the one indicator array, because note is the one column the
    // test expects to be NULL.
    CodInt32 noteInd[kRowset];

    void bind(QacStatement* s)
    {
        // Tells the fetch how many rows the arrays hold; a larger number than kRowset would let it
        // write past their ends.
        s->attr.rowsetSize = kRowset;
        ASSERT_EQ(qacBindColumn(s, 0, QAC_SQLT_BIGINT, id, 8, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 1, QAC_SQLT_INTEGER, qty, 4, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 2, QAC_SQLT_VARCHAR, amount, 24, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 3, QAC_SQLT_VARCHAR, name, 32, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 4, QAC_SQLT_DATE, created, 8, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 5, QAC_SQLT_TIMESTAMP, updated, 12, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 6, QAC_SQLT_DOUBLE, rate, 8, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 7, QAC_SQLT_VARCHAR, code, 12, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 8, QAC_SQLT_SMALLINT, flag, 2, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 9, QAC_SQLT_VARCHAR, note, 32, noteInd), 0);
    }
};

std::string stampText(CodInt64 stamp)
{
    CodDateStruct ds{};
    codGetDateStruct(stamp, &ds);
    char buf[40];
    // Fixed widths and a six-digit fraction give the same form as the hand-written rows, so plain
    // string comparison works for dates as well, whose time part prints as zeros.
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%06u", ds.year, ds.month, ds.day, ds.hour, ds.minute,
             ds.second, ds.fraction);
    return buf;
}

// Rows whose every value is written out by hand, by k = id % 1000.
struct HandRow {
    unsigned k;
    const char* amount;
    const char* name;
    const char* created;
    const char* updated;
    const char* code;
};
// The values step evenly with k: the amount starts at -40000 and grows by 123.4567, created moves
// on by a day, and updated by 1:02:03.456789. The chosen rows fall on a leap day (k 59), a new
// year (k 366) and both ends of the cycle; k 0 belongs to ids 1000 and 2000.
const HandRow kHandRows[] = {
    {1, "-39876.5433", "customer name number 1", "2020-01-02 00:00:00.000000", "2020-01-01 01:02:03.456789",
     "K00001"},
    {59, "-32716.0547", "customer name number 59", "2020-02-29 00:00:00.000000", "2020-01-03 13:01:23.950551",
     "K00059"},
    {366, "5185.1522", "customer name number 366", "2021-01-01 00:00:00.000000", "2020-01-16 18:33:05.184774",
     "K00366"},
    {999, "83333.2433", "customer name number 999", "2022-09-26 00:00:00.000000", "2020-02-13 01:15:33.332211",
     "K00999"},
    {0, "-40000", "customer name number 0", "2020-01-01 00:00:00.000000", "2020-01-01 00:00:00.000000", "K00000"},
};

TEST_F(ReplayTest, EveryRowArrivesInOrderWithItsValues)
{
    struct Case {
        CodUint64 rows;
        // Kept as text because it is handed on as a command-line option.
        const char* packetSize;
        bool big;
        // Chooses between prepare with execute and direct execution, so that both ways of running
        // the query are covered.
        bool prepared;
    };
    const Case cases[] = {
        {2500, "131072", false, false},  // a cycle a packet, the last one cut
        {2345, "65536", true, true},     // two packets a cycle, server order big-endian
        {0, "131072", false, true},      // no rows at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        // Row count, packet size and byte order are fixed when the server starts, so each case
        // needs its own.
        ZorTestServer server;
        std::vector<std::string> opts = {"--replay-rows", std::to_string(c.rows), "--packet-size", c.packetSize};
        if (c.big) {
            opts.push_back("--big-endian");
        }
        ASSERT_TRUE(server.start(opts));
        ASSERT_EQ(connect(hostOf(server), "DEMO", "demo"), 0) << codGetLastErrorMsg();
        QacStatement* s = newStmt();
        // The line break, the mixed case and the trailing space are deliberate parts of the input:
        // the server has to find the table in spite of them.
        const char* sql = "select *\n  from Zts_Replay ";
        if (c.prepared) {
            ASSERT_EQ(qacPrepare(s, sql, -2), 0) << codGetLastErrorMsg();
            ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
        } else {
            ASSERT_EQ(qacDirectExecute(s, sql, -2), 0) << codGetLastErrorMsg();
        }
        // Checked before binding, since bind() addresses columns 0 to 9.
        ASSERT_EQ(s->attr.columnCount, 10);
        auto rs = std::make_unique<Rowset>();
        rs->bind(s);
        // Runs on across rowsets, so a row that is lost, repeated or out of order fails at the id
        // comparison.
        CodUint64 next = 1;
        size_t handSeen = 0;
        for (;;) {
            CodUint32 got = 0;
            ASSERT_EQ(qacFetch(s, &got), 0) << codGetLastErrorMsg();
            // The end of the result is a successful fetch of no rows, not an error. With no rows
            // at all the first fetch ends the loop.
            if (got == 0) {
                break;
            }
            for (CodUint32 r = 0; r < got; r++, next++) {
                unsigned k = unsigned(next % 1000);
                ASSERT_EQ(rs->id[r], CodInt64(next));
                // For k = 59 this is 59 * 37 - 5000 = -2817.
                ASSERT_EQ(rs->qty[r], CodInt32(k) * 37 - 5000);
                ASSERT_EQ(std::string(rs->name[r]), "customer name number " + std::to_string(k));
                // Eighths have an exact binary form, so comparing doubles for equality is sound
                // here.
                ASSERT_EQ(rs->rate[r], k / 8.0);
                ASSERT_EQ(rs->flag[r], CodInt16(k % 100) - 50);
                if (k % 10 == 0) {
                    // Ids divisible by ten have no note; the indicator is checked instead of the
                    // buffer, whose content means nothing for a NULL.
                    ASSERT_EQ(rs->noteInd[r], -1) << next;
                } else {
                    ASSERT_EQ(std::string(rs->note[r]), "note " + std::to_string(k));
                }
                for (const HandRow& h : kHandRows) {
                    if (h.k == k) {
                        EXPECT_STREQ(rs->amount[r], h.amount) << next;
                        EXPECT_EQ(stampText(rs->created[r]), h.created) << next;
                        EXPECT_EQ(stampText(rs->updated[r].timestamp), h.updated) << next;
                        EXPECT_STREQ(rs->code[r], h.code) << next;
                        handSeen++;
                    }
                }
            }
        }
        EXPECT_EQ(next - 1, c.rows);
        EXPECT_EQ(s->attr.totalRows, c.rows);
        // Works out how often the hand-written rows had to turn up, so that their comparisons
        // can't be skipped unnoticed. 2500 rows give 13: three each for k 1, 59 and 366, two each
        // for 999 and 0.
        size_t handRows = 0;
        for (CodUint64 i = 1; i <= c.rows; i++) {
            for (const HandRow& h : kHandRows) {
                handRows += h.k == i % 1000 ? 1 : 0;
            }
        }
        EXPECT_EQ(handSeen, handRows);
        qacDisconnect(conn_);
    }
}

TEST_F(ReplayTest, WithoutTheOptionTheTableDoesNotExist)
{
    // The shared server was started without replay rows, so the same table name must fail like any
    // unknown table, with error 2012.
    ASSERT_EQ(connect(hostOf(sharedTestServer()), "DEMO", "demo"), 0) << codGetLastErrorMsg();
    QacStatement* s = newStmt();
    EXPECT_NE(qacDirectExecute(s, "SELECT * FROM zts_replay", -2), 0);
    EXPECT_EQ(codGetErrorCode(), 2012u);
}

}  // namespace
