// The statement tests' session: a client logged in to zortestd with the statement layer's hooks
// filled, and small drivers to run statements and read whole results.
#ifndef TESTS_CLI_EXEC_EXEC_FIXTURE_H
#define TESTS_CLI_EXEC_EXEC_FIXTURE_H

#include <string>
#include <vector>

#include "cli/session/session_fixture.h"
#include "qac_exec_internal.h"
#include "qac_handle_internal.h"

class ExecTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        useStatementHandles();
        gQacConnOps.qacAttachReturnResult = qacAttachReturnResult;
        gQacConnOps.qacDirectExecute = qacDirectExecute;
        gQacConnOps.qacCacheOutput = qacCacheOutput;
    }
    void login(const ZorTestServer& server)
    {
        ASSERT_EQ(connect(hostOf(server), "DEMO", "demo"), 0) << codGetLastErrorMsg();
        conn_->attr.autoCommit = COD_TRUE;
    }
    QacStatement* newStmt()
    {
        QacHandle stmt = nullptr;
        EXPECT_EQ(qacAllocHandle(QAC_HANDLE_STMT, conn_, &stmt), 0) << codGetLastErrorMsg();
        return static_cast<QacStatement*>(stmt);
    }
    // Runs a statement that returns no rows.
    void run(const std::string& sql)
    {
        QacStatement* s = newStmt();
        ASSERT_EQ(qacDirectExecute(s, sql.c_str(), -2), 0) << sql << ": " << codGetLastErrorMsg();
        ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    }
    // Every row of a result as texts, "NULL" for a NULL, fetched rowset rows at a time.
    // All rows of a query, each value as text.
    std::vector<std::vector<std::string>> select(const std::string& sql)
    {
        QacStatement* q = newStmt();
        EXPECT_EQ(qacDirectExecute(q, sql.c_str(), -2), 0) << sql << ": " << codGetLastErrorMsg();
        return fetchAll(q, 7, 512);
    }
    // A statement the server refuses with the error code and message.
    void refused(const std::string& sql, CodError code, const char* msg)
    {
        SCOPED_TRACE(sql);
        QacStatement* s = newStmt();
        EXPECT_EQ(qacDirectExecute(s, sql.c_str(), -2), -1);
        EXPECT_EQ(codGetErrorCode(), code);
        EXPECT_STREQ(codGetLastErrorMsg(), msg);
        codCleanError();
    }
    // Executes a prepared statement with id for its first marker and text, bound as a VARCHAR,
    // for each marker from the second to the last.
    QacResult executeWithText(QacStatement* s, CodInt32 id, std::string text, QacUint16 last)
    {
        CodInt32 len = CodInt32(text.size());
        EXPECT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &id, 4, 4, nullptr), 0);
        for (QacUint16 i = 2; i <= last; i++) {
            EXPECT_EQ(qacBindParameter(s, i, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, text.data(), len + 1, len + 1, &len),
                      0);
        }
        return qacExecute(s);
    }
    static std::vector<std::vector<std::string>> fetchAll(QacStatement* s, CodUint32 rowset = 7,
                                                          CodUint32 width = 64)
    {
        CodUint16 n = s->attr.columnCount;
        std::vector<std::vector<char>> bufs(n, std::vector<char>(size_t(rowset) * width));
        std::vector<std::vector<CodInt32>> inds(n, std::vector<CodInt32>(rowset));
        s->attr.rowsetSize = rowset;
        for (CodUint16 c = 0; c < n; c++) {
            EXPECT_EQ(qacBindColumn(s, c, QAC_SQLT_VARCHAR, bufs[c].data(), static_cast<CodInt32>(width),
                                    inds[c].data()),
                      0);
        }
        std::vector<std::vector<std::string>> rows;
        for (;;) {
            CodUint32 got = 0;
            QacResult r = qacFetch(s, &got);
            EXPECT_GE(r, 0) << codGetLastErrorMsg();
            if (r < 0 || got == 0) {
                break;
            }
            for (CodUint32 i = 0; i < got; i++) {
                std::vector<std::string> row;
                for (CodUint16 c = 0; c < n; c++) {
                    row.push_back(inds[c][i] == -1 ? "NULL" : std::string(&bufs[c][size_t(i) * width]));
                }
                rows.push_back(row);
            }
        }
        return rows;
    }
};

using Rows = std::vector<std::vector<std::string>>;

#endif  // TESTS_CLI_EXEC_EXEC_FIXTURE_H
