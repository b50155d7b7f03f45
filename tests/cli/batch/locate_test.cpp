// Partition location for the loader: the same partitions as the execution path, the refusals,
// the character-set conversion on the work stack, and many threads over one description.
#include <gtest/gtest.h>

#include <thread>

#include "batch_rows.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"

namespace {

// One reader thread's own context over a prepared statement's description.
struct Locator {
    std::vector<char> stackBuf;
    CodStack stack;
    std::vector<char> work = std::vector<char>(QAC_BATCH_WORK_BUF_SIZE);
    QacIconvContext iconv = {UTF8, UTF8, nullptr};
    QacBatchLocatePartCtx ctx;

    explicit Locator(QacStatement* s, CodUint32 stackSize = QAC_BATCH_STACK_SIZE) : stackBuf(stackSize)
    {
        memset(&ctx, 0, sizeof ctx);
        codInitStack(stackBuf.data(), stackSize, &stack);
        ctx.isDstbPart = s->attr.isDstbPart;
        ctx.connVersion = s->conn->connVer;
        ctx.partCtx = &s->batInsInfo->partCtx;
        ctx.columns = s->columns;
        ctx.varEnv = s->batInsInfo->varEnv;
        ctx.varEnv.stack = &stack;
        ctx.totalPartKeyCnt = s->batInsInfo->totalPartKeyCnt;
        ctx.totalPartKeyColIds = s->batInsInfo->totalPartKeyColIds;
        ctx.workBuffer = work.data();
        ctx.iconvCtx = &iconv;
    }
    // The packet id a row would go with, as the loader forms it.
    QacResult packetId(std::vector<Variant>& row, uint64_t* id)
    {
        CodUint64 parent = 0;
        CodUint64 child = 0xABCDEFull;
        if (qacBatchLocatePart(&ctx, row.data(), &parent, &child) != 0) {
            return -1;
        }
        const QacBatchPartCtx* top = ctx.partCtx;
        if (top->childPart == nullptr) {
            EXPECT_EQ(child, 0xABCDEFull);  // untouched without subpartitions
            *id = partIdOf(parent);
        } else {
            *id = partIdOf(parent, child - top->subPartStart[parent]);
        }
        return 0;
    }
};

Variant intValue(std::optional<int32_t> v)
{
    Variant out;
    memset(&out, 0, sizeof out);
    out.type = DTYPE_INTEGER;
    out.isNull = !v;
    out.vInt32 = v.value_or(0);
    return out;
}

// Points at the caller's text, which must outlive the value.
Variant textValue(const std::optional<std::string>* v)
{
    Variant out;
    memset(&out, 0, sizeof out);
    out.type = DTYPE_VARCHAR;
    out.isNull = !*v;
    if (*v) {
        out.vText.str = const_cast<char*>((*v)->data());
        out.vText.len = CodUint32((*v)->size());
    }
    return out;
}

Variant textValue(const std::string& v)
{
    Variant out;
    memset(&out, 0, sizeof out);
    out.type = DTYPE_VARCHAR;
    out.vText.str = const_cast<char*>(v.data());
    out.vText.len = CodUint32(v.size());
    return out;
}

class LocateTest : public BatchTest {};

TEST_P(LocateTest, SamePartitionsAsTheExecution)
{
    struct Case {
        const char* table;
        std::vector<BatchColumn> keys;
    };
    std::vector<Case> cases;
    cases.push_back({"PT_RANGE", {BatchColumn::of({9, 10, 25, std::nullopt, -3})}});
    cases.push_back({"PT_LIST", {BatchColumn::text({"a", "b", "c", "x", std::nullopt})}});
    cases.push_back({"PT_LIST2", {BatchColumn::of({1, 2, 1, 3}), BatchColumn::text({"x", "y", "y", "z"})}});
    cases.push_back({"PT_HASH", {BatchColumn::of({0, 1, 2, 3, 4, 5, 6, 7, 99, std::nullopt})}});
    cases.push_back({"PT_HASH_CHAR", {BatchColumn::text({"a", "bb", "ccc", "12345678", std::nullopt})}});
    cases.push_back({"PT_RANGE_HASH", {BatchColumn::of({5, 5, 500, 500, 500, 500}), BatchColumn::of({1, 2, 1, 2, 3, 4})}});
    cases.push_back({"PT_LIST_LIST", {BatchColumn::text({"N", "N", "N", "S", "S"}), BatchColumn::of({1, 2, 3, 1, 7})}});
    static int run = 0;
    for (Case& c : cases) {
        size_t rows = c.keys[0].rows();
        std::vector<std::string> tags;
        std::vector<std::optional<std::string>> tagCol;
        for (size_t i = 0; i < rows; i++) {
            tags.push_back("loc" + std::to_string(run++) + (GetParam() ? "t" : "b"));
            tagCol.push_back(tags.back());
        }
        std::vector<BatchColumn> cols = c.keys;
        cols.push_back(BatchColumn::text(tagCol));
        QacStatement* s = prepared(c.table);
        ASSERT_EQ(runBatch(s, cols), 0) << c.table << ": " << codGetLastErrorMsg();
        auto sent = partitionsOfTags(partServer(GetParam()), tags);
        Locator loc(s);
        for (size_t r = 0; r < rows; r++) {
            std::vector<Variant> row;
            for (BatchColumn& k : c.keys) {
                row.push_back(k.isText ? textValue(&k.texts[r]) : intValue(k.ints[r]));
            }
            CodUint32 before = codStackSave(&loc.stack);
            uint64_t id = 0;
            ASSERT_EQ(loc.packetId(row, &id), 0) << c.table << " row " << r << ": " << codGetLastErrorMsg();
            EXPECT_EQ(id, sent[tags[r]]) << c.table << " row " << r;
            EXPECT_EQ(codStackSave(&loc.stack), before);
        }
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    }
}

// A DEFAULT subpartition takes only the rows of its own partition: a subkey in no list of a
// partition without one is refused, in the execution and in the loader's location alike.
TEST_P(LocateTest, SubpartitionDefaultServesOnlyItsOwnPartition)
{
    // PT_LIST_LIST: LIST(REGION) 'N', 'S'; LIST(CODE): N: 1 | 2, 3; S: 1 | DEFAULT.
    // PT_RANGE_LIST: RANGE(ID) 100, MAXVALUE; LIST(CODE): 1 | DEFAULT; 1 | 2, 3.
    constexpr uint64_t kRefused = ~0ull;
    struct Case {
        const char* table;
        std::optional<std::string> region;  // the text key of PT_LIST_LIST
        std::optional<int32_t> id;          // the integer key of PT_RANGE_LIST
        int32_t code;
        uint64_t expected;
    } cases[] = {
        {"PT_LIST_LIST", "N", std::nullopt, 1, partIdOf(0, 0)},
        {"PT_LIST_LIST", "N", std::nullopt, 3, partIdOf(0, 1)},
        {"PT_LIST_LIST", "S", std::nullopt, 1, partIdOf(1, 0)},
        {"PT_LIST_LIST", "S", std::nullopt, 0, partIdOf(1, 1)},
        {"PT_LIST_LIST", "N", std::nullopt, 0, kRefused},
        {"PT_LIST_LIST", "N", std::nullopt, 9, kRefused},
        {"PT_RANGE_LIST", std::nullopt, 5, 1, partIdOf(0, 0)},
        {"PT_RANGE_LIST", std::nullopt, 5, 9, partIdOf(0, 1)},
        {"PT_RANGE_LIST", std::nullopt, 500, 2, partIdOf(1, 1)},
        {"PT_RANGE_LIST", std::nullopt, 500, 1, partIdOf(1, 0)},
        {"PT_RANGE_LIST", std::nullopt, 500, 9, kRefused},
    };
    static int run = 0;
    for (const Case& c : cases) {
        std::string what = std::string(c.table) + " (" + c.region.value_or(std::to_string(c.id.value_or(0))) + ", " +
                           std::to_string(c.code) + ")";
        std::string tag = "sdef" + std::to_string(run++) + (GetParam() ? "t" : "b");
        QacStatement* s = prepared(c.table);
        std::vector<BatchColumn> cols = {c.region ? BatchColumn::text({c.region}) : BatchColumn::of({c.id}),
                                         BatchColumn::of({c.code}), BatchColumn::text({tag})};
        std::vector<Variant> row = {c.region ? textValue(&c.region) : intValue(c.id), intValue(c.code)};
        Locator loc(s);
        uint64_t id = 0;
        if (c.expected == kRefused) {
            EXPECT_EQ(runBatch(s, cols), -1) << what;
            EXPECT_EQ(codGetErrorCode(), ERR_QAC_PARTITION_ID_INVALID) << what << ": " << codGetLastErrorMsg();
            EXPECT_STREQ(codGetLastErrorMsg(), "partition key does not map to any partition") << what;
            EXPECT_EQ(s->attr.phase, QAC_STMT_PREPARED) << what;
            EXPECT_EQ(partitionsOfTags(partServer(GetParam()), {tag}).count(tag), 0u) << what;
            EXPECT_EQ(loc.packetId(row, &id), -1) << what;
            EXPECT_EQ(codGetErrorCode(), ERR_QAC_PARTITION_ID_INVALID) << what;
        } else {
            EXPECT_EQ(runBatch(s, cols), 0) << what << ": " << codGetLastErrorMsg();
            EXPECT_EQ(partitionsOfTags(partServer(GetParam()), {tag})[tag], c.expected) << what;
            ASSERT_EQ(loc.packetId(row, &id), 0) << what << ": " << codGetLastErrorMsg();
            EXPECT_EQ(id, c.expected) << what;
        }
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    }
}

TEST_P(LocateTest, RefusalsLeaveTheStackWhereItWas)
{
    QacStatement* nomax = prepared("PT_RANGE_NOMAX");
    Locator a(nomax);
    std::vector<Variant> row = {intValue(25)};
    CodUint64 parent = 77;
    CodUint32 before = codStackSave(&a.stack);
    EXPECT_EQ(qacBatchLocatePart(&a.ctx, row.data(), &parent, &parent), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_PARTITION_ID_INVALID);
    EXPECT_EQ(codStackSave(&a.stack), before);

    QacStatement* hashChar = prepared("PT_HASH_CHAR");
    Locator b(hashChar);
    std::string tooLong = "abcdefghijklmnopqrstuvwxyz";
    row = {textValue(tooLong)};
    before = codStackSave(&b.stack);
    EXPECT_EQ(qacBatchLocatePart(&b.ctx, row.data(), &parent, &parent), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_BOUND_TOO_LARGE);
    EXPECT_STREQ(codGetLastErrorMsg(), "partition bound value 'abcdefghijklmnopqrst...' is invalid, expected size not "
                                       "more than 8, actual size is 26");
    EXPECT_EQ(codStackSave(&b.stack), before);

    // A text converted from GBK that cannot fit the work stack.
    Locator c(hashChar, 64);
    ASSERT_EQ(codOpenIconvHandle(GBK, UTF8, &c.iconv.handle), 0);
    c.iconv.srcCharset = GBK;
    std::string wide(40, 'x');
    row = {textValue(wide)};
    before = codStackSave(&c.stack);
    EXPECT_EQ(qacBatchLocatePart(&c.ctx, row.data(), &parent, &parent), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_WORKSTACK_OVERFLOW);
    EXPECT_EQ(codStackSave(&c.stack), before);
    codCloseIconvHandle(c.iconv.handle);

    QacBatchPartCtx bad = *a.ctx.partCtx;
    bad.type = PART_REF;
    a.ctx.partCtx = &bad;
    EXPECT_EQ(qacBatchLocatePart(&a.ctx, row.data(), &parent, &parent), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_PARTITION_TYPE_INVALID);
    EXPECT_EQ(parent, 77u);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, nomax), 0);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, hashChar), 0);
}

TEST_P(LocateTest, ManyThreadsAgreeWithOne)
{
    QacStatement* s = prepared("PT_RANGE_HASH");
    constexpr int kRows = 1000000;
    constexpr int kThreads = 8;
    auto keyOf = [](int i) { return std::pair<int32_t, int32_t>{int32_t((int64_t(i) * 7919) % 1000), i}; };
    std::vector<uint64_t> expected(kRows);
    {
        Locator one(s);
        for (int i = 0; i < kRows; i++) {
            std::vector<Variant> row = {intValue(keyOf(i).first), intValue(keyOf(i).second)};
            ASSERT_EQ(one.packetId(row, &expected[i]), 0) << codGetLastErrorMsg();
        }
    }
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            Locator mine(s);
            for (int i = t; i < kRows; i += kThreads) {
                std::vector<Variant> row = {intValue(keyOf(i).first), intValue(keyOf(i).second)};
                uint64_t id = 0;
                if (mine.packetId(row, &id) != 0 || id != expected[i]) {
                    mismatches[t]++;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

TEST(BatchConvertCharset, ConvertsOnlyCharacterValuesAndKeepsThemReserved)
{
    std::vector<char> buf(256);
    CodStack stack;
    codInitStack(buf.data(), CodUint32(buf.size()), &stack);
    QacIconvContext same = {UTF8, UTF8, nullptr};
    std::string text = "abc";
    Variant v = textValue(text);
    EXPECT_EQ(qacBatchConvertCharset(&same, &v, &stack), 0);
    EXPECT_EQ(v.vText.str, text.data());
    QacIconvContext gbk = {GBK, UTF8, nullptr};
    ASSERT_EQ(codOpenIconvHandle(GBK, UTF8, &gbk.handle), 0);
    Variant n = intValue(5);
    std::optional<std::string> none;
    Variant null = textValue(&none);
    EXPECT_EQ(qacBatchConvertCharset(&gbk, &n, &stack), 0);
    EXPECT_EQ(qacBatchConvertCharset(&gbk, &null, &stack), 0);
    EXPECT_EQ(codStackSave(&stack), 256u);
    std::string gbkText = "\xC4\xE3";  // one GBK character, three bytes in UTF8
    Variant g = textValue(gbkText);
    ASSERT_EQ(qacBatchConvertCharset(&gbk, &g, &stack), 0) << codGetLastErrorMsg();
    EXPECT_EQ(std::string(g.vText.str, g.vText.len), "\xE4\xBD\xA0");
    EXPECT_LE(codStackSave(&stack), CodUint32(g.vText.str - buf.data()));
    // The next push lands below the converted bytes.
    CodPointer block = nullptr;
    ASSERT_EQ(codStackPush(&stack, 16, &block), 0);
    memset(block, 0, 16);
    EXPECT_EQ(std::string(g.vText.str, g.vText.len), "\xE4\xBD\xA0");
    codCloseIconvHandle(gbk.handle);
}

INSTANTIATE_TEST_SUITE_P(BoundForms, LocateTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Text" : "Binary"; });

}  // namespace
