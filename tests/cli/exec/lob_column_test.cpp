// LOB columns end to end: the server hands out locators (nothing prefetched), the client reads the
// content through LOB requests into text buffers or bound locators, in either byte order; a bound
// temporary LOB stores its bytes.
#include <gtest/gtest.h>

#include "cli/exec/exec_fixture.h"
#include "cli/lob/lob_fixture.h"
#include "variant/var_defs.h"

namespace {

// Drives LOB values in both directions over one connection: small values written as literals are
// fetched as text, and larger ones go in through temporary LOBs and come back through locators
// bound to columns. A temporary LOB has to be created, then written, then bound before the INSERT
// executes; a fetched locator must be filled by qacFetch before qacLobRead can use it. The fixture
// keeps the descriptors in lobs_ and frees them before the base fixture is torn down, since they
// were allocated on its connection.
class LobColumnTest : public ExecTest {
protected:
    void TearDown() override
    {
        lobs_.freeAll();
        ExecTest::TearDown();
    }
    QacLobLocator* lob(CodUint32 type) { return lobs_.alloc(conn_, type); }
    LobDescs lobs_;
};

// Counts the packets from the client whose command is CMD_LOB, whatever LOB operation they ask
// for. The number means something only as a difference between two moments, since the trace also
// holds what earlier steps sent.
size_t lobReads(const ZorTestServer& server)
{
    size_t n = 0;
    for (const TracedPacket& t : readTrace(server)) {
        n += t.fromClient && t.cmd() == CMD_LOB ? 1 : 0;
    }
    return n;
}

TEST_F(LobColumnTest, ContentArrivesThroughLocatorsInEitherByteOrder)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        SCOPED_TRACE(server == &littleServer() ? "little" : "big");
        login(*server);
        run("DROP TABLE IF EXISTS lob_column");
        run("CREATE TABLE lob_column (id INTEGER, c CLOB, b BLOB, n NCLOB, x XMLTYPE)");
        run("INSERT INTO lob_column VALUES (1, 'text 文字', X'0A0B', 'national', '<r/>')");
        // A row of NULLs checks that a missing LOB shows as NULL in each of the four types rather
        // than as empty text.
        run("INSERT INTO lob_column VALUES (2, NULL, NULL, NULL, NULL)");

        // A temporary CLOB and BLOB bound as parameters store their bytes.
        std::string text(70000, 'x');
        // A different last character makes a result that lost or repeated its tail differ from the
        // original in content.
        text.back() = 'y';
        QacLobLocator* clob = lob(QAC_SQLT_CLOB);
        ASSERT_EQ(qacLobCreateTemporary(conn_, clob), 0) << codGetLastErrorMsg();
        // The count is passed by pointer, so it is set again before the next write, there to the 3
        // bytes of the BLOB. The text is plain ASCII, so characters and bytes are the same number.
        CodUint64 n = text.size();
        ASSERT_EQ(qacLobWrite(conn_, clob, &n, text.data(), text.size()), 0) << codGetLastErrorMsg();
        QacLobLocator* blob = lob(QAC_SQLT_BLOB);
        ASSERT_EQ(qacLobCreateTemporary(conn_, blob), 0) << codGetLastErrorMsg();
        n = 3;
        ASSERT_EQ(qacLobWrite(conn_, blob, &n, "\x01\x02\x03", 3), 0) << codGetLastErrorMsg();
        QacStatement* ins = newStmt();
        ASSERT_EQ(qacPrepare(ins, "INSERT INTO lob_column (id, c, b) VALUES (3, ?, ?)", -2), 0) << codGetLastErrorMsg();
        // A binding takes an array of locator pointers, one element per row, which is why the
        // element size given below is 8, the size of a pointer.
        QacLobLocator* clobs[1] = {clob};
        QacLobLocator* blobs[1] = {blob};
        ASSERT_EQ(qacBindParameter(ins, 1, QAC_PARAM_INPUT, QAC_SQLT_CLOB, clobs, 8, 8, nullptr), 0);
        ASSERT_EQ(qacBindParameter(ins, 2, QAC_PARAM_INPUT, QAC_SQLT_BLOB, blobs, 8, 8, nullptr), 0);
        ASSERT_EQ(qacExecute(ins), 0) << codGetLastErrorMsg();

        QacStatement* q = newStmt();
        ASSERT_EQ(qacDirectExecute(q, "SELECT id, c, b, n, x FROM lob_column WHERE id < 3 ORDER BY id", -2), 0)
            << codGetLastErrorMsg();
        const CodUint8 types[] = {DTYPE_CLOB, DTYPE_BLOB, DTYPE_NCLOB, DTYPE_XML};
        // Starts at 1 because column 0 is the id; types[c - 1] lines the expected types up with
        // the LOB columns.
        for (CodUint16 c = 1; c < 5; c++) {
            EXPECT_EQ(static_cast<QacColumn*>(listGet(q->columns, c))->attr.type, types[c - 1]);
        }
        // Taken after the query has executed, so the LOB writes above don't count and the later
        // comparison sees only what the fetch caused.
        size_t before = lobReads(*server);
        EXPECT_EQ(fetchAll(q), (Rows{{"1", "text 文字", "0A0B", "national", "<r/>"}, {"2", "NULL", "NULL", "NULL", "NULL"}}));
        EXPECT_GT(lobReads(*server), before);  // nothing came inline

        // Into a bound locator: the long value read back in pieces.
        QacStatement* big = newStmt();
        ASSERT_EQ(qacDirectExecute(big, "SELECT c, b FROM lob_column WHERE id = 3", -2), 0) << codGetLastErrorMsg();
        QacLobLocator* gotC = lob(QAC_SQLT_CLOB);
        QacLobLocator* gotB = lob(QAC_SQLT_BLOB);
        QacLobLocator* slotC[1] = {gotC};
        QacLobLocator* slotB[1] = {gotB};
        // Columns are numbered from 0 here, while the parameters above are numbered from 1.
        ASSERT_EQ(qacBindColumn(big, 0, QAC_SQLT_CLOB, slotC, 8, nullptr), 0);
        ASSERT_EQ(qacBindColumn(big, 1, QAC_SQLT_BLOB, slotB, 8, nullptr), 0);
        CodUint32 rows = 0;
        ASSERT_EQ(qacFetch(big, &rows), 0) << codGetLastErrorMsg();
        ASSERT_EQ(rows, 1u);
        // The length is known from the fetched locator, before any content has been read.
        EXPECT_EQ(gotC->length, text.size());
        std::string back;
        std::vector<char> buf(8192);
        // With full pieces of 8192 bytes the 70000 take nine reads, eight full and one of 4464,
        // and a tenth returns 0. The bound of 100 keeps a read that never reports the end from
        // hanging the test; the comparison below then fails.
        for (int guard = 0; guard < 100; guard++) {
            // Carries the wanted size in and the size read out, so it must be reset each round;
            // otherwise a short piece would shrink the next request.
            CodUint64 got = buf.size();
            ASSERT_EQ(qacLobRead(conn_, gotC, &got, buf.data(), buf.size()), 0) << codGetLastErrorMsg();
            if (got == 0) {
                break;
            }
            back.append(buf.data(), got);
        }
        EXPECT_EQ(back, text);
        char bytes[8] = {0};
        CodUint64 got = sizeof bytes;
        ASSERT_EQ(qacLobRead(conn_, gotB, &got, bytes, sizeof bytes), 0) << codGetLastErrorMsg();
        // Built with the returned count, so both a wrong length and wrong bytes fail. The expected
        // literal works as a C string because none of its bytes is zero.
        EXPECT_EQ(std::string(bytes, got), "\x01\x02\x03");
        qacDisconnect(conn_);
    }
}

}  // namespace
