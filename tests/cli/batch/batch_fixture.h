// Batch insert tests: zortestd with the partitioned tables of partitions.sql, once at the newest
// protocol version (binary bounds) and once at version 7 (text bounds), and a session on either.
#ifndef TESTS_CLI_BATCH_BATCH_FIXTURE_H
#define TESTS_CLI_BATCH_BATCH_FIXTURE_H

#include <cstring>
#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "qac_batch_internal.h"

struct BinaryBoundsTag;
struct TextBoundsTag;

inline ZorTestServer& partServer(bool textBounds)
{
    const std::string fixture = std::string(ZTS_FIXTURE_DIR) + "/partitions.sql";
    return textBounds ? optionTestServer<TextBoundsTag>({"--fixture", fixture, "--max-version", "0x1000007"})
                      : optionTestServer<BinaryBoundsTag>({"--fixture", fixture});
}

// The bound forms a test runs over: false the binary form, true the text form.
class BatchTest : public ExecTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        login(partServer(GetParam()));
    }
    QacStatement* prepared(const std::string& table)
    {
        QacStatement* s = newStmt();
        EXPECT_EQ(qacBatchInsertPrepare(s, table.c_str()), 0) << table << ": " << codGetLastErrorMsg();
        return s;
    }
    static const QacBatchPartCtx& top(QacStatement* s) { return s->batInsInfo->partCtx; }
    static Variant bound(const QacBatchPartCtx& c, CodUint32 i)
    {
        return *static_cast<Variant*>(listGet(c.boundValues, i));
    }
};

#endif  // TESTS_CLI_BATCH_BATCH_FIXTURE_H
