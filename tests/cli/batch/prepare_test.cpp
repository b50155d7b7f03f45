// Preparing a batch insert: the request, the dictionary queries, and the partition description
// decoded from text and from binary bounds.
#include <gtest/gtest.h>

#include "batch_fixture.h"

namespace {

// The length is passed along, so the comparison covers exactly len bytes: it does not rely on a
// closing zero, and a stray extra byte in a stored bound shows up as a mismatch.
std::string textOf(const Variant& v)
{
    return std::string(v.vText.str, v.vText.len);
}

// Preparing must succeed for a table that has no partitions. The absence shows as PART_NONE, and
// the pointers that exist only for routing rows stay null, so code that uses them has to look at
// the type first.
TEST_P(BatchTest, TableWithoutPartitionsHasNoKeysOrWorkBuffer)
{
    QacStatement* s = prepared("pt_none");
    ASSERT_NE(s->batInsInfo, nullptr);
    EXPECT_EQ(s->attr.phase, QAC_STMT_PREPARED);
    EXPECT_EQ(top(s).type, PART_NONE);
    EXPECT_EQ(s->batInsInfo->workBuffer, nullptr);
    EXPECT_EQ(top(s).partKeyColIds, nullptr);
    EXPECT_EQ(s->batInsInfo->totalPartKeyColIds, nullptr);
    // The caller gave neither a schema nor capitals. The schema is filled in as DEMO and the
    // unquoted pt_none is stored as PT_NONE.
    EXPECT_STREQ(s->batInsInfo->schema, "DEMO");
    EXPECT_STREQ(s->batInsInfo->table, "PT_NONE");
    // One column and one empty parameter per column of the table.
    EXPECT_EQ(s->attr.columnCount, 2);
    EXPECT_EQ(s->attr.paramCount, 2);
    ASSERT_NE(s->params, nullptr);
    EXPECT_EQ(s->params->count, 2u);
    EXPECT_TRUE(qacParamIsBatchInsert(s));
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

// The bounds lie in one flat list of partCnt * partKeyCnt values, here 3 * 1 = 3. The bounds 10,
// 20 and MAXVALUE therefore sit at 0, 1 and 2.
TEST_P(BatchTest, RangeBoundsWithMaxvalue)
{
    QacStatement* s = prepared("DEMO.PT_RANGE");
    const QacBatchPartCtx& c = top(s);
    ASSERT_EQ(c.type, PART_RANGE);
    ASSERT_EQ(c.partCnt, 3u);
    ASSERT_EQ(c.partKeyCnt, 1u);
    EXPECT_EQ(c.partKeyColIds[0], 0u);
    // The counts are asserted rather than expected: a failed ASSERT leaves the test at once, so
    // the reads below cannot index past a list that is too short.
    ASSERT_EQ(c.boundValues->count, 3u);
    EXPECT_EQ(bound(c, 0).vInt32, 10);
    EXPECT_FALSE(bound(c, 0).isNull);
    EXPECT_EQ(bound(c, 1).vInt32, 20);
    EXPECT_TRUE(bound(c, 2).isNull);  // MAXVALUE
    EXPECT_NE(s->batInsInfo->workBuffer, nullptr);
    EXPECT_EQ(s->batInsInfo->totalPartKeyCnt, 1u);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

// With two key columns each partition takes two neighbouring places, so column k of partition p is
// at p * 2 + k. The first partition's bound (10, MAXVALUE) fills places 0 and 1, and the second's,
// MAXVALUE in both columns, fills 2 and 3.
TEST_P(BatchTest, TwoColumnRangeBoundStoresNumberAndMaxvalue)
{
    QacStatement* s = prepared("PT_RANGE2");
    const QacBatchPartCtx& c = top(s);
    ASSERT_EQ(c.boundValues->count, 4u);
    EXPECT_EQ(bound(c, 0).vInt32, 10);
    EXPECT_TRUE(bound(c, 1).isNull);
    EXPECT_TRUE(bound(c, 2).isNull);
    EXPECT_TRUE(bound(c, 3).isNull);
    EXPECT_EQ(c.partKeyColIds[1], 1u);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

// A LIST partition can have any number of values, so listBoundNum tells how many places of the
// flat list belong to each. Here 2 + 1 + 0 = 3: places 0 and 1 are the first partition's, place 2
// is the second's, and the default partition adds no value and only sets hasDefault.
TEST_P(BatchTest, ListBoundsAndDefault)
{
    QacStatement* s = prepared("PT_LIST");
    const QacBatchPartCtx& c = top(s);
    ASSERT_EQ(c.type, PART_LIST);
    EXPECT_TRUE(c.hasDefault);
    ASSERT_EQ(c.listBoundAllCnt, 3u);
    EXPECT_EQ(c.listBoundNum[0], 2u);
    EXPECT_EQ(c.listBoundNum[1], 1u);
    EXPECT_EQ(c.listBoundNum[2], 0u);
    EXPECT_EQ(textOf(bound(c, 0)), "a");
    EXPECT_EQ(textOf(bound(c, 1)), "b");
    EXPECT_EQ(textOf(bound(c, 2)), "c");
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);

    s = prepared("PT_LIST_NODEF");
    EXPECT_FALSE(top(s).hasDefault);
    ASSERT_EQ(top(s).listBoundAllCnt, 4u);
    // The same isNull mark means MAXVALUE in a RANGE bound and the value NULL in a LIST bound, so
    // a reader of the bounds must know the partition type to tell them apart.
    EXPECT_TRUE(bound(top(s), 3).isNull);  // the value NULL of the list
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

// The list counts are in single values, not in tuples. The first partition has the two tuples (1,
// x) and (2, y), which gives 4, and the second has (3, z), which gives 2. Dividing by the number
// of key columns yields the tuples.
TEST_P(BatchTest, TwoColumnListStoresTuplesInOrder)
{
    QacStatement* s = prepared("PT_LIST2");
    const QacBatchPartCtx& c = top(s);
    ASSERT_EQ(c.listBoundAllCnt, 6u);
    EXPECT_EQ(c.listBoundNum[0], 4u);
    EXPECT_EQ(c.listBoundNum[1], 2u);
    EXPECT_TRUE(c.hasDefault);  // "default" in lower case
    EXPECT_EQ(bound(c, 0).vInt32, 1);
    EXPECT_EQ(textOf(bound(c, 1)), "x");
    EXPECT_EQ(bound(c, 2).vInt32, 2);
    EXPECT_EQ(textOf(bound(c, 3)), "y");
    EXPECT_EQ(bound(c, 4).vInt32, 3);
    EXPECT_EQ(textOf(bound(c, 5)), "z");
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

// The subpartitions of all partitions are numbered through in one child description, and
// subPartStart and subPartEnd give each partition its stretch, both ends included. Partition 0
// owns 0 to 1 and partition 1 owns 2 to 4, which makes the 5 of the child's partCnt. An end read
// as exclusive would lose the last subpartition of each stretch.
TEST_P(BatchTest, SubpartitionBookkeeping)
{
    QacStatement* s = prepared("PT_RANGE_HASH");
    const QacBatchPartCtx& c = top(s);
    ASSERT_NE(c.childPart, nullptr);
    EXPECT_EQ(c.childPart->type, PART_HASH);
    EXPECT_EQ(c.childPart->partCnt, 5u);
    EXPECT_EQ(c.subPartStart[0], 0u);
    EXPECT_EQ(c.subPartEnd[0], 1u);
    EXPECT_EQ(c.subPartStart[1], 2u);
    EXPECT_EQ(c.subPartEnd[1], 4u);
    // The total list holds the partition key columns first and the subpartition key columns after
    // them: column 0, then column 1.
    EXPECT_EQ(s->batInsInfo->totalPartKeyCnt, 2u);
    EXPECT_EQ(s->batInsInfo->totalPartKeyColIds[0], 0u);
    EXPECT_EQ(s->batInsInfo->totalPartKeyColIds[1], 1u);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);

    // The statement that c was read from is freed, so the checks from here on use a new reference
    // taken from the new statement.
    s = prepared("PT_LIST_LIST");
    const QacBatchPartCtx& l = top(s);
    ASSERT_NE(l.childPart, nullptr);
    EXPECT_EQ(l.childPart->partCnt, 4u);
    EXPECT_EQ(l.subPartStart[1], 2u);
    EXPECT_EQ(l.subPartEnd[1], 3u);
    // listBoundStartPos is where a partition's values begin in the flat list. Partition 0 has
    // three values at 0 to 2, so partition 1 starts at 3.
    EXPECT_EQ(l.listBoundStartPos[0], 0u);
    EXPECT_EQ(l.listBoundStartPos[1], 3u);
    EXPECT_EQ(l.childPart->listBoundAllCnt, 4u);
    EXPECT_TRUE(l.childPart->hasDefault);
    EXPECT_EQ(l.childPart->listBoundNum[1], 2u);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

TEST_P(BatchTest, NamesSplitQuotedOrUpperCased)
{
    // The body runs once for each parameter and the names carry no suffix here, so the second run
    // may find both tables already there.
    run("CREATE TABLE IF NOT EXISTS pt_lower (ID INTEGER)");
    run("CREATE TABLE IF NOT EXISTS \"Pt_Lower\" (ID INTEGER)");
    // Quoted parts keep their letters, unquoted parts go to upper case, and blanks around a part
    // or the dot are dropped. A name without a schema gets DEMO. The quoted and unquoted spellings
    // must lead to different tables, which pt_lower and Pt_Lower show.
    struct Case {
        const char* name;
        const char* schema;
        const char* table;
    } cases[] = {
        {"\"DEMO\".\"pt_lower\"", "DEMO", "pt_lower"},
        {"demo . pt_range", "DEMO", "PT_RANGE"},
        {" pt_range ", "DEMO", "PT_RANGE"},
        {"\"pt_lower\"", "DEMO", "pt_lower"},
        {"\"DeMo\".\"Pt_Lower\"", "DeMo", "Pt_Lower"},
    };
    for (const Case& c : cases) {
        // This is a copy of the case's text, kept so that it can be compared with the untouched
        // original once the prepare is done.
        std::string name = c.name;
        QacStatement* s = prepared(name);
        ASSERT_NE(s->batInsInfo, nullptr) << c.name;
        EXPECT_STREQ(s->batInsInfo->schema, c.schema) << c.name;
        EXPECT_STREQ(s->batInsInfo->table, c.table) << c.name;
        EXPECT_EQ(name, c.name);  // the caller's text is left as it was
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    }
}

TEST_P(BatchTest, RefusalsKeepTheirCodes)
{
    struct Case {
        const char* table;
        CodError code;
        const char* text;
    } cases[] = {
        {"PT_INTERVAL", ERR_CMM_NOT_IMPLEMENTED, "batch mode interval"},
        {"NO_SUCH_TABLE", 2012, ""},
        // Only a name reaches the server's statements.
        {"PT_NONE; DROP TABLE PT_RANGE", 2011, "invalid table name"},
    };
    // Each refusal gets a statement of its own, so no case depends on what an earlier one left
    // behind. An empty expected text is found in any message, so for such a case only the code is
    // checked.
    for (const Case& c : cases) {
        QacStatement* s = newStmt();
        EXPECT_EQ(qacBatchInsertPrepare(s, c.table), -1) << c.table;
        EXPECT_EQ(codGetErrorCode(), c.code) << c.table << ": " << codGetLastErrorMsg();
        EXPECT_NE(std::string(codGetLastErrorMsg()).find(c.text), std::string::npos) << codGetLastErrorMsg();
        EXPECT_NE(s->attr.phase, QAC_STMT_PREPARED);
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    }
    std::string longName(300, 'T');
    // The remaining refusals share this one statement. A failed prepare must leave it fit for
    // another try and, at the end of the test, for being freed.
    QacStatement* s = newStmt();
    EXPECT_EQ(qacBatchInsertPrepare(s, longName.c_str()), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_INVALID_PARAMETER);
    EXPECT_NE(std::string(codGetLastErrorMsg()).find("table name"), std::string::npos);
    // The handle's kind is checked at run time: a connection passed in place of a statement is
    // refused, and the message names the kind that was wanted.
    EXPECT_EQ(qacBatchInsertPrepare(conn_, "PT_NONE"), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_INPUT_HANDLE_INVALID);
    EXPECT_NE(std::string(codGetLastErrorMsg()).find("QAC_HANDLE_STMT"), std::string::npos);
    EXPECT_EQ(qacBatchInsertPrepare(s, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_INVALID_NULL_PTR);
    // Only the flag is changed and the link itself stays up, so setting the flag back is enough
    // for the connection to serve again. It has to be restored before the prepare below, which
    // needs the connection.
    conn_->attr.connected = COD_FALSE;
    EXPECT_EQ(qacBatchInsertPrepare(s, "PT_NONE"), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_DISCONNECTION);
    EXPECT_STREQ(codGetLastErrorMsg(), "connection has been disconnected");
    conn_->attr.connected = COD_TRUE;
    // The connection still serves after every refusal.
    QacStatement* ok = prepared("PT_RANGE");
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, ok), 0);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

// Each case registers an answer that is unsupported or contradicts itself: a type that is not
// handled, a count of zero, two keys announced but one listed, position 5 for the only key, or
// subpartitioning announced with no subpartition rows. The error must come from the prepare,
// before any row is bound.
TEST_P(BatchTest, BadDictionaryAnswersGetTheirErrors)
{
    struct Case {
        const char* table;
        const char* partRow;  // PARTITIONING_TYPE, PARTITION_COUNT, PARTITIONING_KEY_COUNT, SUB..., SUB count
        const char* keyRows;
        CodError code;
        const char* text;
    } cases[] = {
        {"BD_REF", "'REFERENCE', 2, 1, 'NONE', 0", "('ID', 0)", ERR_QAC_PARTITION_TYPE_INVALID, "invalid partition type"},
        {"BD_SUBREF", "'RANGE', 2, 1, 'SYSTEM', 1", "('ID', 0)", ERR_QAC_PARTITION_TYPE_INVALID, ""},
        {"BD_ZERO", "'HASH', 0, 1, 'NONE', 0", "('ID', 0)", ERR_CMM_INTERNAL_ERROR, "part info get failed"},
        {"BD_NOKEYS", "'HASH', 4, 0, 'NONE', 0", "('ID', 0)", ERR_CMM_INTERNAL_ERROR, "part info get failed"},
        {"BD_KEYMISS", "'HASH', 4, 2, 'NONE', 0", "('ID', 0)", ERR_QAC_PARSE_PARTITION_INFO_ERROR,
         "partition key columns id get failed"},
        {"BD_KEYPOS", "'HASH', 4, 1, 'NONE', 0", "('ID', 5)", ERR_QAC_PARSE_PARTITION_INFO_ERROR,
         "partition key columns id get failed"},
        {"BD_SUBZERO", "'HASH', 4, 1, 'HASH', 1", "('ID', 0)", ERR_CMM_INTERNAL_ERROR, "child part info get failed"},
    };
    // The tables are created without IF NOT EXISTS and the test runs for both bound forms, so the
    // suffix keeps the runs apart: BD_ZERO becomes BD_ZEROT or BD_ZEROB.
    const std::string suffix = GetParam() ? "T" : "B";
    for (const Case& c : cases) {
        std::string table = c.table + suffix;
        run("CREATE TABLE " + table + " (ID INTEGER, TAG VARCHAR(20))");
        run(std::string("INSERT INTO ALL_PART_TABLES VALUES ('DEMO', '") + table + "', " + c.partRow + ", NULL)");
        std::string keys = c.keyRows;
        // The select puts the owner, the table and the object type in front of each pair, so
        // keyRows needs to state only column name and position. The names column1 and column2 are
        // the database's own for the columns of a VALUES list.
        run("INSERT INTO ALL_PART_KEY_COLUMNS SELECT 'DEMO', '" + table + "', 'TABLE', column1, column2 FROM (VALUES " +
            keys + ")");
        QacStatement* s = newStmt();
        EXPECT_EQ(qacBatchInsertPrepare(s, table.c_str()), -1) << table;
        EXPECT_EQ(codGetErrorCode(), c.code) << table << ": " << codGetLastErrorMsg();
        EXPECT_NE(std::string(codGetLastErrorMsg()).find(c.text), std::string::npos) << codGetLastErrorMsg();
        EXPECT_NE(s->attr.phase, QAC_STMT_PREPARED);
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    }
}

// Bounds are kept in partition order without an index of their own: a dictionary answer that
// misses a partition, skips a position or gives a bound of another width than the key would shift
// every later bound, and is refused rather than routing rows into the wrong partitions.
TEST_P(BatchTest, MalformedBoundsAreRefused)
{
    // The rows give the same broken description in text and in binary, because one run reads the
    // one and the other run the other. The key column ID at position 0 is added by the loop, so a
    // case lists only further keys, such as K at position 1.
    struct Case {
        const char* table;
        const char* columns;
        const char* partRow;  // as in ALL_PART_TABLES, after owner and name
        std::vector<const char*> rows;  // "$" stands for the table's name
        const char* text;
    } cases[] = {
        // A RANGE bound of one value on a two-column key.
        {"BM_NARROW", "ID INTEGER, K INTEGER, TAG VARCHAR(20)", "'RANGE', 2, 2, 'NONE', 0",
         {"INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', '$', 'TABLE', 'K', 1)",
          "INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', '$', 1, '10'), ('DEMO', '$', 2, 'MAXVALUE, MAXVALUE')",
          "INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', '$', 1, X'080001040A000000'), "
          "('DEMO', '$', 2, X'050002FFFF')"},
         "partition bound"},
        // A LIST tuple of one value on a two-column key.
        {"BM_TUPLE", "ID INTEGER, K VARCHAR(10), TAG VARCHAR(20)", "'LIST', 1, 2, 'NONE', 0",
         {"INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', '$', 'TABLE', 'K', 1)",
          "INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', '$', 1, '(1, ''x''), (2)')",
          "INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', '$', 1, X'0A0002040100000001780800010402000000')"},
         "partition bound"},
        // Position 2 of 3 missing.
        {"BM_GAP", "ID INTEGER, TAG VARCHAR(20)", "'RANGE', 3, 1, 'NONE', 0",
         {"INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', '$', 1, '10'), ('DEMO', '$', 3, 'MAXVALUE')",
          "INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', '$', 1, X'080001040A000000'), "
          "('DEMO', '$', 3, X'040001FF')"},
         "partition position"},
        // The last of two partitions missing.
        {"BM_SHORT", "ID INTEGER, TAG VARCHAR(20)", "'RANGE', 2, 1, 'NONE', 0",
         {"INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', '$', 1, '10')",
          "INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', '$', 1, X'080001040A000000')"},
         "partition position"},
        // Partition 2 without subpartitions: its rows would land in partition 1's.
        {"BM_NOSUB", "ID INTEGER, K INTEGER, TAG VARCHAR(20)", "'RANGE', 2, 1, 'HASH', 1",
         {"INSERT INTO ALL_SUBPART_KEY_COLUMNS VALUES ('DEMO', '$', 'TABLE', 'K', 0)",
          "INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', '$', 1, '100'), ('DEMO', '$', 2, 'MAXVALUE')",
          "INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', '$', 1, X'0800010464000000'), "
          "('DEMO', '$', 2, X'040001FF')",
          "INSERT INTO ALL_TAB_SUBPARTITIONS VALUES ('DEMO', '$', 1, 1, NULL), ('DEMO', '$', 1, 2, NULL)",
          "INSERT INTO IMU_ALL_TAB_SUBPARTITIONS VALUES ('DEMO', '$', 1, 1, NULL), ('DEMO', '$', 1, 2, NULL)"},
         "subpartition position"},
        // Subpartition positions 1 and 3 of partition 1: the second lands on partition 2's place.
        {"BM_SUBGAP", "ID INTEGER, K INTEGER, TAG VARCHAR(20)", "'RANGE', 2, 1, 'LIST', 1",
         {"INSERT INTO ALL_SUBPART_KEY_COLUMNS VALUES ('DEMO', '$', 'TABLE', 'K', 0)",
          "INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', '$', 1, '100'), ('DEMO', '$', 2, 'MAXVALUE')",
          "INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', '$', 1, X'0800010464000000'), "
          "('DEMO', '$', 2, X'040001FF')",
          "INSERT INTO ALL_TAB_SUBPARTITIONS VALUES ('DEMO', '$', 1, 1, '1'), ('DEMO', '$', 1, 3, '2'), "
          "('DEMO', '$', 2, 1, '3')",
          "INSERT INTO IMU_ALL_TAB_SUBPARTITIONS VALUES ('DEMO', '$', 1, 1, X'0800010401000000'), "
          "('DEMO', '$', 1, 3, X'0800010402000000'), ('DEMO', '$', 2, 1, X'0800010403000000')"},
         "subpartition position"},
    };
    const std::string suffix = GetParam() ? "T" : "B";
    for (const Case& c : cases) {
        std::string table = c.table + suffix;
        run("CREATE TABLE " + table + " (" + c.columns + ")");
        run(std::string("INSERT INTO ALL_PART_TABLES VALUES ('DEMO', '") + table + "', " + c.partRow + ", NULL)");
        run("INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', '" + table + "', 'TABLE', 'ID', 0)");
        // The statement is taken as a string of its own because the placeholder is replaced inside
        // it, while the case keeps its text.
        for (std::string sql : c.rows) {
            // The search resumes at the place where the name was just put in, so the table name
            // itself must not contain a "$", or the loop would not end.
            for (size_t at = sql.find('$'); at != std::string::npos; at = sql.find('$', at)) {
                sql.replace(at, 1, table);
            }
            run(sql);
        }
        QacStatement* s = newStmt();
        EXPECT_EQ(qacBatchInsertPrepare(s, table.c_str()), -1) << table;
        EXPECT_EQ(codGetErrorCode(), ERR_QAC_PARSE_PARTITION_INFO_ERROR) << table << ": " << codGetLastErrorMsg();
        // The whole message is compared, so a case refused for a different reason than its own
        // fails here even though the code is the same.
        EXPECT_EQ(std::string(codGetLastErrorMsg()), std::string("parse partition info error: ") + c.text) << table;
        EXPECT_NE(s->attr.phase, QAC_STMT_PREPARED);
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    }
}

// A quoted bound holding a quote: the dictionary's text doubles it inside the quotes, the stored
// value holds it once, as the binary form gives it, so that a row of that value matches it.
TEST_P(BatchTest, QuotesInsideAQuotedBoundAreStoredOnce)
{
    const std::string table = GetParam() ? "PT_QUOTE_T" : "PT_QUOTE_B";
    // A text as an SQL string literal.
    auto literal = [](const std::string& text) {
        // Each quote is doubled and the result is enclosed in quotes, so the bound text 'b'
        // becomes '''b'''. The dictionary's text already doubles quotes inside a value, so a quote
        // within a value is written four times in the final statement.
        std::string out = "'";
        for (char ch : text) {
            out += ch == '\'' ? std::string("''") : std::string(1, ch);
        }
        return out + "'";
    };
    run("CREATE TABLE " + table + " (K VARCHAR(10), TAG VARCHAR(20))");
    run("INSERT INTO ALL_PART_TABLES VALUES ('DEMO', '" + table + "', 'LIST', 2, 1, 'NONE', 0, NULL)");
    run("INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', '" + table + "', 'TABLE', 'K', 0)");
    // The values it's and b, then a''.
    run("INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', '" + table + "', 1, " + literal("'it''s', 'b'") +
        "), ('DEMO', '" + table + "', 2, " + literal("'a'''''") + ")");
    run("INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', '" + table +
        "', 1, X'08000104697427730500010162'), ('DEMO', '" + table + "', 2, X'07000103612727')");
    QacStatement* s = prepared(table);
    const QacBatchPartCtx& c = top(s);
    ASSERT_EQ(c.type, PART_LIST);
    // Two values come from the first partition and one from the second. The comma and the doubled
    // quotes must not be taken for further values, in either form of the bounds.
    ASSERT_EQ(c.listBoundAllCnt, 3u);
    EXPECT_EQ(textOf(bound(c, 0)), "it's");
    EXPECT_EQ(textOf(bound(c, 1)), "b");
    EXPECT_EQ(textOf(bound(c, 2)), "a''");
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

TEST_P(BatchTest, DictionaryQueriesGoOutAsWritten)
{
    QacStatement* s = prepared("pt_range");
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    std::string trace;
    // It starts as false, so the check below also fails when the query was not sent at all. If
    // several client packets carry the query, the last one decides.
    bool userDirect = false;
    for (const TracedPacket& p : readTrace(partServer(GetParam()))) {
        trace += p.hex;
        // The current user is asked in one direct execution.
        if (p.fromClient && p.hex.find(hexOf("SELECT USERNAME FROM USER_USERS")) != std::string::npos) {
            userDirect = p.cmd() == CMD_DIRECT_EXECUTE;
        }
    }
    EXPECT_TRUE(userDirect);
    EXPECT_NE(trace.find(hexOf("SELECT USERNAME FROM USER_USERS")), std::string::npos);
    // The table and the owner are placeholders in the statement, and their values travel apart
    // from its text.
    EXPECT_NE(trace.find(hexOf("SELECT INTERVAL FROM ALL_PART_TABLES WHERE TABLE_NAME = :1 AND OWNER = :2")),
              std::string::npos);
    const char* bounds = GetParam() ? "SELECT PARTITION_POSITION, HIGH_VALUE FROM ALL_TAB_PARTITIONS"
                                    : "SELECT PARTITION_POSITION, HIGH_VALUE_BIN FROM IMU_ALL_TAB_PARTITIONS";
    EXPECT_NE(trace.find(hexOf(bounds)), std::string::npos);
    // The table's name goes as the caller wrote it.
    EXPECT_NE(trace.find("0008" + hexOf("pt_range")), std::string::npos);
}

// The parameter picks the form in which the bounds are read: true for the text of HIGH_VALUE,
// false for HIGH_VALUE_BIN. Both runs share the same expectations, so the two decoders must agree
// on each stored value.
INSTANTIATE_TEST_SUITE_P(BoundForms, BatchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Text" : "Binary"; });

}  // namespace
