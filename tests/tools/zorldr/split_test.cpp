// Split mode: target names, folders and files, the lines of each target written whole through the
// shared buffers, the key of a line read from its fields without changing it, and split runs of
// the real program against a standalone server and a coordinator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "error/oxi_error_base.h"
#include "io/oxi_file.h"
#include "dstb_server_fixture.h"
#include "ldr_split.h"
#include "ldr_split_loop.h"
#include "load_record_fixture.h"
#include "qac_batch_internal.h"
#include "row_decode_fixture.h"

namespace {

using namespace ldrtest;
namespace fs = std::filesystem;

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SplitNames, TargetNamesAndTheirLimit)
{
    ZorLdrDstbInfo dstb{};
    CodChar addrs[2 * LDR_DSTB_ADDR_SIZE] = {};
    strcpy(addrs, "127.0.0.1:5000");
    strcpy(addrs + LDR_DSTB_ADDR_SIZE, "10.0.0.2:6000");
    CodUint16 ids[2] = {7, 12};
    dstb.groupAddr = addrs;
    dstb.dnGroupIds = ids;
    dstb.dnGroupCount = 2;
    CodChar buf[LDR_SPLIT_NAME_SIZE];
    struct Case {
        std::string prefix;
        CodUint32 index;
        const char* suffix;
        bool byNode;
        std::string want;  // empty: 215
    } cases[] = {
        {"/d/", 0, ".csv", false, "/d/0.csv"},
        {"/d/", 31, "_lob_path.csv", false, "/d/31_lob_path.csv"},
        {"/d/", 1, ".csv", true, "/d/12_10.0.0.2:6000.csv"},
        {"", 0, ".csv", true, "7_127.0.0.1:5000.csv"},
        {std::string(250, 'x'), 0, ".csv", false, std::string(250, 'x') + "0.csv"},  // 255 bytes
        {std::string(250, 'x'), 10, ".csv", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        CodText name{buf, 0, 0};
        buf[0] = '\0';
        codCleanError();
        CodResult r = ldrGenTargetPartFileName(&dstb, c.prefix.c_str(), c.index, c.suffix, c.byNode, &name);
        if (c.want.empty()) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(codGetErrorCode(), 215);
            continue;
        }
        ASSERT_EQ(r, 0);
        EXPECT_EQ(std::string(name.str, name.len), c.want);
        EXPECT_EQ(buf[name.len], '\0');
    }
    for (const char* bad : {"", ".", "..", "a/b", "/x", "../x"}) {
        EXPECT_FALSE(ldrIsSafeGroupAddr(bad)) << bad;
    }
    for (const char* good : {"127.0.0.1:5000", "node..1", "[::1]:8"}) {
        EXPECT_TRUE(ldrIsSafeGroupAddr(good)) << good;
    }
}

// The split type and the targets by the running node and the table's partitions, with four
// 2 MiB buffers per target.
class SplitTargets : public LoadRecordTest {
protected:
    void SetUp() override
    {
        LoadRecordTest::SetUp();
        std::string pattern = fs::temp_directory_path().string() + "/zorldr_targets_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ + "/a.csv") << "1\n";
    }
    void TearDown() override
    {
        if (loader_.splitCtx != nullptr) {
            ldrCloseSplitFiles(loader_.splitCtx);
        }
        LoadRecordTest::TearDown();
        fs::remove_all(dir_);
    }
    // Sets up the targets of a load of the input (relative to the folder), with outline LOB
    // columns or without.
    CodResult setUpTargets(const std::string& runLevel, CodUint8 node, QacBatInsInfo* info,
                           const std::vector<std::string>& inputs = {"a.csv"}, bool lobs = false)
    {
        std::string infiles;
        for (const std::string& in : inputs) {
            infiles += " INFILE '" + dir_ + "/" + in + "'";
        }
        EXPECT_EQ(prepare("LOAD DATA OPTIONS(RUN_LEVEL=" + runLevel + ")" + infiles + " INTO TABLE t (x)"), 0)
            << error();
        table()->outLineLobCnt = lobs ? 1 : 0;
        loader_.execCtx.tableInfo.loadTable = table();
        loader_.execCtx.runningNode = node;
        loader_.instance.dstbInfo = &dstb_;
        split_ = std::make_unique<LdrSplitCtx>();
        loader_.splitCtx = split_.get();
        codCleanError();
        return ldrCreatePartFilesCtx(&loader_, info);
    }
    // Everything in the folder but the inputs, relative to it, sorted; folders end with '/'.
    std::vector<std::string> made()
    {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            std::string rel = e.path().string().substr(dir_.size() + 1);
            if (rel != "a.csv" && inputs_.count(rel) == 0) {
                names.push_back(e.is_directory() ? rel + "/" : rel);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Sets up the targets; the names of the files made, relative to the folder, sorted.
    std::vector<std::string> create(const std::string& runLevel, CodUint8 node, QacBatInsInfo* info)
    {
        EXPECT_EQ(setUpTargets(runLevel, node, info), 0) << error();
        std::vector<std::string> names;
        for (const std::string& n : made()) {
            if (n.back() != '/') {
                names.push_back(n);
            }
        }
        return names;
    }
    // Removes all but a.csv.
    void clear()
    {
        for (const auto& e : fs::directory_iterator(dir_)) {
            if (e.path().filename() != "a.csv") {
                fs::remove_all(e.path());
            }
        }
        inputs_.clear();
    }
    std::string input(const std::string& name)
    {
        fs::create_directories(fs::path(dir_ + "/" + name).parent_path());
        std::ofstream(dir_ + "/" + name) << "1\n";
        inputs_.insert(name);
        return name;
    }
    void setGroups(const std::vector<std::string>& addrs, const std::vector<CodUint16>& ids)
    {
        addrs_.assign(addrs.size() * LDR_DSTB_ADDR_SIZE, '\0');
        for (size_t g = 0; g < addrs.size(); g++) {
            strcpy(addrs_.data() + g * LDR_DSTB_ADDR_SIZE, addrs[g].c_str());
        }
        ids_ = ids;
        dstb_.groupAddr = addrs_.data();
        dstb_.dnGroupIds = ids_.data();
        dstb_.dnGroupCount = static_cast<CodUint32>(addrs.size());
    }
    void closeTargets()
    {
        ldrCloseSplitFiles(split_.get());
        loader_.splitCtx = nullptr;
    }

    std::set<std::string> inputs_;
    std::vector<CodChar> addrs_;
    std::vector<CodUint16> ids_;

    std::string dir_;
    ZorLdrDstbInfo dstb_{};
    std::unique_ptr<LdrSplitCtx> split_;
};

TEST_F(SplitTargets, TypeAndCountFollowTheNodeAndThePartitions)
{
    CodChar addrs[2 * LDR_DSTB_ADDR_SIZE] = {};
    strcpy(addrs, "h1:1");
    strcpy(addrs + LDR_DSTB_ADDR_SIZE, "h2:2");
    CodUint16 ids[2] = {4, 9};
    dstb_.groupAddr = addrs;
    dstb_.dnGroupIds = ids;
    dstb_.dnGroupCount = 2;
    QacBatInsInfo parts{};
    parts.partCtx.type = PART_RANGE;
    parts.partCtx.partCnt = 3;
    QacBatchPartCtx child{};
    child.type = PART_HASH;
    child.partCnt = 5;
    QacBatInsInfo sub{};
    sub.partCtx.type = PART_LIST;
    sub.partCtx.partCnt = 2;
    sub.partCtx.childPart = &child;
    struct Case {
        std::string what, runLevel;
        CodUint8 node;
        QacBatInsInfo* info;
        LoadSplitType type;
        std::vector<std::string> files;
    } cases[] = {
        {"standalone, not partitioned", "SPLIT", RUNNING_SA, nullptr, LOAD_SPLIT_NONE, {"0.csv"}},
        {"data node, partitions", "SPLIT", RUNNING_DN, &parts, LOAD_SPLIT_PART, {"0.csv", "1.csv", "2.csv"}},
        {"child level", "SPLIT_TO_PART", RUNNING_SA, &sub, LOAD_SPLIT_PART,
         {"0.csv", "1.csv", "2.csv", "3.csv", "4.csv"}},
        {"coordinator", "SPLIT", RUNNING_CN, &parts, LOAD_SPLIT_NODE, {"4_h1:1.csv", "9_h2:2.csv"}},
        {"coordinator, split to part", "SPLIT_TO_PART", RUNNING_CN, &parts, LOAD_SPLIT_NODE_PART,
         {"h1:1/.zorldr_split", "h1:1/0.csv", "h1:1/1.csv", "h1:1/2.csv", "h2:2/.zorldr_split", "h2:2/0.csv",
          "h2:2/1.csv", "h2:2/2.csv"}},
        {"coordinator, split to part, no partitions", "SPLIT_TO_PART", RUNNING_CN, nullptr, LOAD_SPLIT_NODE_PART,
         {"h1:1/.zorldr_split", "h1:1/0.csv", "h2:2/.zorldr_split", "h2:2/0.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        for (const auto& e : fs::directory_iterator(dir_)) {
            if (e.path().filename() != "a.csv") {
                fs::remove_all(e.path());
            }
        }
        EXPECT_EQ(create(c.runLevel, c.node, c.info), c.files);
        EXPECT_EQ(split_->splitType, c.type);
        CodUint32 targets = static_cast<CodUint32>(std::count_if(c.files.begin(), c.files.end(), [](const std::string& f) {
            return f.find(".csv") != std::string::npos;
        }));
        EXPECT_EQ(split_->partFileCnt, targets);
        EXPECT_EQ(split_->fbCount.load(), 4 * targets);
        for (LoadFileBuffer* b = split_->fbHead; b != nullptr; b = b->next) {
            EXPECT_EQ(b->size, 2097152u);
        }
        if (c.type == LOAD_SPLIT_NODE_PART) {
            EXPECT_EQ(split_->partFiles[targets - 1].partNum, targets / 2 - 1);
        }
        ldrCloseSplitFiles(split_.get());
        loader_.splitCtx = nullptr;
    }
}

// The coordinator's split to partitions with three groups and four partitions, and a LOB path
// file beside every data file whatever the split type.
TEST_F(SplitTargets, LobPathFileBesideEveryTarget)
{
    setGroups({"h1:1", "h2:2", "h3:3"}, {4, 9, 11});
    QacBatInsInfo two{};
    two.partCtx.type = PART_HASH;
    two.partCtx.partCnt = 2;
    QacBatInsInfo four{};
    four.partCtx.type = PART_RANGE;
    four.partCtx.partCnt = 4;
    std::vector<std::string> byGroupAndPart;
    for (const char* folder : {"h1:1/", "h2:2/", "h3:3/"}) {
        byGroupAndPart.push_back(folder);
        byGroupAndPart.push_back(std::string(folder) + LDR_SPLIT_MARKER);
        for (int p = 0; p < 4; p++) {
            byGroupAndPart.push_back(folder + std::to_string(p) + ".csv");
            byGroupAndPart.push_back(folder + std::to_string(p) + "_lob_path.csv");
        }
    }
    std::sort(byGroupAndPart.begin(), byGroupAndPart.end());
    struct Case {
        std::string what, runLevel;
        CodUint8 node;
        QacBatInsInfo* info;
        std::vector<std::string> made;
        std::vector<CodUint32> partNums;
    } cases[] = {
        {"standalone, not partitioned", "SPLIT", RUNNING_SA, nullptr, {"0.csv", "0_lob_path.csv"}, {0}},
        {"partitions", "SPLIT", RUNNING_SA, &two, {"0.csv", "0_lob_path.csv", "1.csv", "1_lob_path.csv"}, {0, 1}},
        {"coordinator", "SPLIT", RUNNING_CN, &four,
         {"11_h3:3.csv", "11_h3:3_lob_path.csv", "4_h1:1.csv", "4_h1:1_lob_path.csv", "9_h2:2.csv",
          "9_h2:2_lob_path.csv"},
         {0, 1, 2}},
        {"coordinator, split to part", "SPLIT_TO_PART", RUNNING_CN, &four, byGroupAndPart,
         {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        clear();
        // a folder of an earlier run goes with what it holds
        input("h2:2/" LDR_SPLIT_MARKER);
        input("h2:2/7.csv");
        inputs_.clear();
        ASSERT_EQ(setUpTargets(c.runLevel, c.node, c.info, {"a.csv"}, true), 0) << error();
        std::vector<std::string> want = c.made;
        if (c.runLevel == "SPLIT") {
            // left alone where no folder is made
            want.insert(want.end(), {"h2:2/", "h2:2/" LDR_SPLIT_MARKER, "h2:2/7.csv"});
            std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(made(), want);
        ASSERT_EQ(split_->partFileCnt, c.partNums.size());
        ASSERT_NE(split_->lobPartFiles, nullptr);
        EXPECT_EQ(split_->fbCount.load(), 4 * c.partNums.size()) << "LOB path files take no buffers of their own";
        for (CodUint32 i = 0; i < split_->partFileCnt; i++) {
            EXPECT_EQ(split_->partFiles[i].partNum, c.partNums[i]) << i;
            EXPECT_EQ(split_->lobPartFiles[i].partNum, c.partNums[i]) << i;
            EXPECT_NE(split_->partFiles[i].fileHandle, -1) << i;
            EXPECT_NE(split_->lobPartFiles[i].fileHandle, -1) << i;
        }
        closeTargets();
    }
}

// An input with a target's name fails with 4958 before any folder or file is made or emptied.
TEST_F(SplitTargets, AnInputWithATargetsNameStopsBeforeAnythingIsMade)
{
    setGroups({"h1:1", "h2:2"}, {4, 9});
    QacBatInsInfo three{};
    three.partCtx.type = PART_LIST;
    three.partCtx.partCnt = 3;
    struct Case {
        std::string what, runLevel;
        CodUint8 node;
        QacBatInsInfo* info;
        bool lobs;
        std::string clash;  // the input named like a target, after a.csv
    } cases[] = {
        {"the one file", "SPLIT", RUNNING_SA, nullptr, false, "0.csv"},
        {"a LOB path file", "SPLIT", RUNNING_SA, nullptr, true, "0_lob_path.csv"},
        {"the last partition's file", "SPLIT", RUNNING_DN, &three, false, "2.csv"},
        {"a group's file", "SPLIT", RUNNING_CN, &three, false, "9_h2:2.csv"},
        {"a file in a group's folder", "SPLIT_TO_PART", RUNNING_CN, &three, false, "h2:2/1.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        clear();
        input(c.clash);
        std::vector<std::string> before = made();
        EXPECT_EQ(setUpTargets(c.runLevel, c.node, c.info, {"a.csv", c.clash}, c.lobs), -1);
        EXPECT_EQ(error(),
                  "ZOR-4958 infile " + dir_ + "/" + c.clash + " runs the risk of generating files with same name");
        EXPECT_EQ(made(), before);
        EXPECT_EQ(readAll(dir_ + "/" + c.clash), "1\n");
        closeTargets();
    }
}

// No group or no partition leaves no target: the set-up fails instead of sharing none out.
TEST_F(SplitTargets, NoTargetAtAllIsRefused)
{
    QacBatInsInfo none{};
    none.partCtx.type = PART_RANGE;
    none.partCtx.partCnt = 0;
    struct Case {
        std::string what, runLevel;
        CodUint8 node;
        QacBatInsInfo* info;
    } cases[] = {
        {"coordinator without groups", "SPLIT", RUNNING_CN, nullptr},
        {"coordinator without groups, split to part", "SPLIT_TO_PART", RUNNING_CN, nullptr},
        {"partitioned without partitions", "SPLIT", RUNNING_SA, &none},
    };
    setGroups({}, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        clear();
        EXPECT_EQ(setUpTargets(c.runLevel, c.node, c.info), -1);
        EXPECT_EQ(codGetErrorCode(), 4883);
        EXPECT_TRUE(made().empty());
        closeTargets();
    }
}

class SplitWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = fs::temp_directory_path().string() + "/zorldr_split_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // files targets with 4 buffers each, as the set-up makes them.
    void make(CodUint32 files)
    {
        buffers_.assign(files * LDR_SPLIT_BUFFERS_PER_FILE, std::vector<CodChar>(LDR_SPLIT_BUFFER_SIZE));
        records_ = std::vector<LoadFileBuffer>(buffers_.size());
        for (size_t i = 0; i < buffers_.size(); i++) {
            records_[i].data = buffers_[i].data();
            records_[i].size = LDR_SPLIT_BUFFER_SIZE;
            records_[i].next = ctx_.fbHead;
            ctx_.fbHead = &records_[i];
            ctx_.fbCount.fetch_add(1);
        }
        files_ = std::vector<LoadTableFile>(files);
        for (CodUint32 i = 0; i < files; i++) {
            files_[i].fileHandle = -1;
            std::string name = dir_ + "/" + std::to_string(i) + ".csv";
            ASSERT_EQ(openFile(name.c_str(), O_RDWR | O_CREAT, &files_[i].fileHandle), 0);
        }
        ctx_.partFiles = files_.data();
        ctx_.partFileCnt = files;
    }
    std::string contents(CodUint32 i) { return readAll(dir_ + "/" + std::to_string(i) + ".csv"); }

    std::string dir_;
    std::vector<std::vector<CodChar>> buffers_;
    std::vector<LoadFileBuffer> records_;
    std::vector<LoadTableFile> files_;
    LdrSplitCtx ctx_{};
};

// Lines of every target from several threads all reach the target's file whole, whatever the
// order; the files are complete only once flushed.
TEST_F(SplitWriter, LinesFromManyThreadsReachTheirFilesWhole)
{
    make(3);
    const int kThreads = 6;
    const int kLines = 20000;
    std::vector<std::string> expected(3);
    auto line = [](int t, int i) {
        // lengths from 10 to about 300 bytes, so that buffers fill at odd places
        return "t" + std::to_string(t) + "-" + std::to_string(i) + "," + std::string(static_cast<size_t>(i % 291), 'v') + "\n";
    };
    for (int t = 0; t < kThreads; t++) {
        for (int i = 0; i < kLines; i++) {
            expected[static_cast<size_t>((t + i) % 3)] += line(t, i);
        }
    }
    std::vector<std::thread> threads;
    std::vector<CodResult> results(kThreads, 0);
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines && results[static_cast<size_t>(t)] == 0; i++) {
                std::string l = line(t, i);
                results[static_cast<size_t>(t)] = ldrWriteSplitLine(&ctx_, &files_[static_cast<size_t>((t + i) % 3)],
                                                                l.data(), static_cast<CodUint32>(l.size()));
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    for (CodResult r : results) {
        EXPECT_EQ(r, 0);
    }
    EXPECT_LT(contents(0).size(), expected[0].size()) << "the last buffers are not written before the flush";
    ASSERT_EQ(ldrCloseSplitFiles(&ctx_), 0);
    for (CodUint32 i = 0; i < 3; i++) {
        std::string got = contents(i);
        EXPECT_EQ(got.size(), expected[i].size());
        EXPECT_TRUE(sortedLines(got) == sortedLines(expected[i])) << i;
    }
    EXPECT_EQ(ctx_.fbCount.load(), 12u) << "every buffer is back in the pool";
}

// One thread's appends land in the order made, whatever path each takes: into the buffer being
// filled, with the buffer written once full, or on their own when larger than a buffer.
TEST_F(SplitWriter, OneThreadsAppendsKeepTheirOrder)
{
    struct Case {
        const char* what;
        std::vector<CodUint32> sizes;  // lengths of the appends, line feed included, in order
    };
    const CodUint32 kBuf = LDR_SPLIT_BUFFER_SIZE;
    const std::vector<Case> cases = {
        {"small lines past several full buffers", std::vector<CodUint32>(50000, 97)},
        {"appends that fill a buffer exactly", {kBuf / 2, kBuf / 2, 10, kBuf - 10, 33}},
        {"a buffer one byte short of full, then more", {kBuf - 1, 1, 1, 5000}},
        {"a line larger than a buffer between buffered ones", {4, kBuf + 17, 4}},
        {"a line larger than a buffer after a buffer found full", {kBuf - 3, 9, kBuf + 2, 6}},
        {"a line larger than a buffer first, with nothing buffered", {kBuf + 1, 300, kBuf * 2, 300}},
        {"a line of exactly a buffer", {50, kBuf, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir_ + "/0.csv");
        ctx_.fbHead = nullptr;
        ctx_.fbCount.store(0);
        make(1);
        std::string want;
        for (size_t i = 0; i < c.sizes.size(); i++) {
            // neighbours differ, so that any two appends out of order show
            std::string line = std::string(c.sizes[i] - 1, static_cast<char>('a' + i % 26)) + "\n";
            ASSERT_EQ(ldrWriteSplitLine(&ctx_, &files_[0], line.data(), static_cast<CodUint32>(line.size())), 0);
            want += line;
        }
        ASSERT_EQ(ldrCloseSplitFiles(&ctx_), 0);
        std::string got = contents(0);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        EXPECT_EQ(ctx_.fbCount.load(), LDR_SPLIT_BUFFERS_PER_FILE) << "every buffer is back in the pool";
    }
}

// A flush that cannot be written ends the flushing: the files after it get none of their
// buffered lines, every file is closed all the same, and every buffer is back in the pool.
TEST_F(SplitWriter, TheFirstFailedFlushEndsTheFlushingAndAllFilesClose)
{
    make(3);
    // The first target's file takes no writes.
    ASSERT_EQ(closeFile2(files_[0].fileHandle), 0);
    ASSERT_EQ(openFile((dir_ + "/0.csv").c_str(), O_RDONLY, &files_[0].fileHandle), 0);
    for (CodUint32 i = 0; i < 3; i++) {
        std::string line = "line of " + std::to_string(i) + "\n";
        ASSERT_EQ(ldrWriteSplitLine(&ctx_, &files_[i], line.data(), static_cast<CodUint32>(line.size())), 0);
    }
    codCleanError();
    EXPECT_EQ(ldrCloseSplitFiles(&ctx_), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
    for (CodUint32 i = 0; i < 3; i++) {
        EXPECT_EQ(files_[i].fileHandle, -1) << i;
        EXPECT_EQ(files_[i].fileBuffer, nullptr) << i;
        EXPECT_EQ(contents(i), "") << i;
    }
    EXPECT_EQ(ctx_.fbCount.load(), 3 * LDR_SPLIT_BUFFERS_PER_FILE) << "every buffer is back in the pool";
}

class SplitKeyValues : public RowDecodeTest {};

// The key columns' texts come from the fields; doubled enclosures are collapsed in a copy on the
// work stack, so the line written to the split file is the line read.
TEST_F(SplitKeyValues, KeyTextsLeaveTheLineAsItWas)
{
    setTable("(a, b, c)", {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}, {"C", DTYPE_VARCHAR}});
    std::string line = "7,\"say \"\"hi\"\"\",x\n";
    lines_.reset(line);
    CodBool end = COD_FALSE;
    CodBool bad = COD_FALSE;
    ASSERT_EQ(lines_.fetch(&end, &bad), 0);
    std::string before(lines_.cursor.buffer.data + lines_.cursor.curLineStart,
                       lines_.cursor.buffer.offset - lines_.cursor.curLineStart);
    Variant values[3] = {};
    CodUint32 cols[2] = {1, 0};
    CodUint32 saved = codStackSave(varEnv_.stack);
    ASSERT_EQ(ldrPrepareSplitColValues(table(), varEnv_.stack, &lines_.cursor, 2, cols, values), 0) << error();
    EXPECT_EQ(std::string(values[1].vText.str, values[1].vText.len), "say \"hi\"");
    EXPECT_EQ(std::string(values[0].vText.str, values[0].vText.len), "7");
    EXPECT_FALSE(values[0].isNull);
    EXPECT_NE(codStackSave(varEnv_.stack), saved) << "the collapsed copy is on the stack";
    EXPECT_EQ(std::string(lines_.cursor.buffer.data + lines_.cursor.curLineStart,
                          lines_.cursor.buffer.offset - lines_.cursor.curLineStart),
              before);
    EXPECT_EQ(before, line);
    codStackRestore(varEnv_.stack, saved);
    // no room on the work stack for the copy: 109
    CodUint32 full = varEnv_.stack->pushOffset;
    varEnv_.stack->pushOffset = 8;
    codCleanError();
    EXPECT_EQ(ldrPrepareSplitColValues(table(), varEnv_.stack, &lines_.cursor, 2, cols, values), -1);
    EXPECT_EQ(codGetErrorCode(), 109);
    varEnv_.stack->pushOffset = full;
}

TEST_F(SplitKeyValues, MissingEmptyAndUnloadedKeyFields)
{
    struct Case {
        std::string clause;
        std::string line;
        CodUint32 col;
        int result;  // 0, or the error code
        bool isNull;
    } cases[] = {
        {"(a, b)", "1,,x\n", 1, 0, true},                       // empty field
        {"(a, b)", "1\n", 1, 4859, false},                      // missing field
        {"TRAILING NULLCOLS (a, b)", "1\n", 1, 0, true},        // missing, allowed
        {"(a, b)", "1,2\n", 2, 0, true},                        // column c is not loaded
        {"(a, b)", "1,\"\"\n", 1, 0, true},                     // enclosed, nothing inside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clause + " " + c.line);
        setTable(c.clause, {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}, {"C", DTYPE_VARCHAR}});
        lines_.reset(c.line);
        CodBool end = COD_FALSE;
        CodBool bad = COD_FALSE;
        ASSERT_EQ(lines_.fetch(&end, &bad), 0);
        Variant values[3] = {};
        codCleanError();
        CodResult r = ldrPrepareSplitColValues(table(), varEnv_.stack, &lines_.cursor, 1, &c.col, values);
        if (c.result != 0) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(error(), "ZOR-4859 table column mismatch csv column");
            continue;
        }
        ASSERT_EQ(r, 0) << error();
        EXPECT_EQ(static_cast<bool>(values[c.col].isNull), c.isNull);
    }
}

// Split runs of zorldr against the standalone server: one file, "0.csv", in the split folder.
class SplitOnServer : public LoaderOnServer {
protected:
    std::string input(const std::string& name, int from, int to, const std::string& extra = "")
    {
        std::string text;
        for (int i = from; i < to; i++) {
            text += std::to_string(i) + ",name" + std::to_string(i % 97) + ",job\n";
        }
        text += extra;
        write(name, text);
        return text;
    }
};

TEST_F(SplitOnServer, LinesOfSeveralInputsLandWholeInOneFile)
{
    std::string all = input("in/a.csv", 0, 3000) + input("in/b.csv", 3000, 7000) + input("in/c.csv", 7000, 9000);
    LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/a.csv' INFILE '" + dir_ +
                       "/in/b.csv' INFILE '" + dir_ + "/in/c.csv' INTO TABLE emp (empno, ename, job)");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("9000 rows successfully split."), std::string::npos) << r.output;
    // the base folder is the first input's
    EXPECT_TRUE(sortedLines(read("in/0.csv")) == sortedLines(all));
    EXPECT_EQ(read("in/a.csv").size() + read("in/b.csv").size() + read("in/c.csv").size(), all.size());
}

// Inputs whose last line has no line feed: in the split file each such line still ends as a line
// of its own, and the line written after it does not run into it.
TEST_F(SplitOnServer, ALastLineWithoutItsLineFeedStaysALineOfItsOwn)
{
    std::string a = input("in/a.csv", 0, 100, "100,name100,job");
    std::string b = input("in/b.csv", 200, 300, "300,name300,job");
    LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/a.csv' INFILE '" + dir_ +
                       "/in/b.csv' INTO TABLE emp (empno, ename, job)");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("202 rows successfully split."), std::string::npos) << r.output;
    std::string split = read("in/0.csv");
    EXPECT_EQ(split.size(), a.size() + b.size() + 2);
    EXPECT_TRUE(sortedLines(split) == sortedLines(a + "\n" + b + "\n")) << split;
}

TEST_F(SplitOnServer, BadLinesGoToTheBadFileOnly)
{
    std::string good = input("in/a.csv", 0, 50);
    std::string badLine = "77,\"unclosed,job\n";
    write("in/a.csv", good + badLine + "50,name50,job\n");
    fs::create_directories(dir_ + "/out");
    LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/a.csv' BADFILE '" + dir_ +
                       "/in/a.bad' INTO TABLE emp (empno, ename, job) DIRECTORY '" + dir_ + "/out'");
    EXPECT_EQ(r.status, 1 << 0) << r.output;
    std::string split = read("out/0.csv");
    EXPECT_EQ(split.find("unclosed"), std::string::npos) << split;
    EXPECT_TRUE(sortedLines(split) == sortedLines(good + "50,name50,job\n"));
    EXPECT_NE(read("in/a.bad").find("unclosed"), std::string::npos);
    EXPECT_NE(r.output.find("51 rows successfully split."), std::string::npos) << r.output;
    std::string log = read("in/a.log");
    EXPECT_NE(log.find("  52 logical rows read.\n  51 rows successfully split.\n"
                       "  1 rows not split due to partition error.\n"),
              std::string::npos)
        << log;
}

// A split stopped by the bad-line limit keeps, in input order, the lines read before the stop.
TEST_F(SplitOnServer, TheBadLineLimitKeepsTheLinesSplitBeforeIt)
{
    std::string before = input("in/a.csv", 0, 300);
    std::string after = input("in/b.csv", 300, 600);
    write("in/a.csv", before + "77,\"unclosed,job\n" + after);
    fs::create_directories(dir_ + "/out");
    LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT, ERRORS=0) INFILE '" + dir_ + "/in/a.csv' BADFILE '" +
                       dir_ + "/in/a.bad' INTO TABLE emp (empno, ename, job) DIRECTORY '" + dir_ + "/out'");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Split aborted"), std::string::npos) << r.output;
    EXPECT_EQ(read("out/0.csv"), before);
}

TEST_F(SplitOnServer, TargetFolderAndExistingFiles)
{
    std::string all = input("in/a.csv", 0, 20);
    fs::create_directories(dir_ + "/out");
    // an earlier, longer result is replaced whole
    write("out/0.csv", std::string(5000, 'z') + "\n");
    LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/a.csv' INTO TABLE emp "
                       "(empno, ename, job) DIRECTORY '" + dir_ + "/out/'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read("out/0.csv"), all);
    // a link in the target's place is not followed: the file it names stays as it was
    write("victim.txt", "keep me\n");
    fs::remove(dir_ + "/out/0.csv");
    fs::create_symlink(dir_ + "/victim.txt", dir_ + "/out/0.csv");
    r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/a.csv' INTO TABLE emp (empno, ename, job) "
             "DIRECTORY '" + dir_ + "/out'");
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find("ZOR-00313 failed to open file " + dir_ + "/out/0.csv"), std::string::npos) << r.output;
    EXPECT_EQ(read("victim.txt"), "keep me\n");
}

TEST_F(SplitOnServer, AnInputNamedLikeATargetStopsBeforeAnythingIsWritten)
{
    std::string all = input("in/0.csv", 0, 20);
    LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/0.csv' INTO TABLE emp "
                       "(empno, ename, job)");
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find("ZOR-04958 infile " + dir_ + "/in/0.csv runs the risk of generating files with same name"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(read("in/0.csv"), all);
    // the same file under another name is the same risk
    fs::create_directories(dir_ + "/out");
    fs::create_symlink(dir_ + "/in/0.csv", dir_ + "/out/0.csv");
    r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/0.csv' INTO TABLE emp (empno, ename, job) "
             "DIRECTORY '" + dir_ + "/out'");
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find("ZOR-04958"), std::string::npos) << r.output;
    EXPECT_EQ(read("in/0.csv"), all);
}

// A bad, discard or load log file that is a target, by its name or through a link, would be written
// over the split lines: the split stops before anything is made, the earlier target kept as it was.
TEST_F(SplitOnServer, AnOutputFileThatIsATargetStopsBeforeAnythingIsWritten)
{
    std::string in = input("in/a.csv", 0, 20, "77,\"unclosed,job\n");
    fs::create_directories(dir_ + "/out");
    fs::create_symlink(dir_ + "/out/0.csv", dir_ + "/link.bad");
    std::string target = dir_ + "/out/0.csv";
    struct Case {
        std::string options, files, named;
    } cases[] = {
        {"", "BADFILE '" + target + "'", target},
        {"", "DISCARDFILE '" + target + "'", target},
        {", LOG='" + target + "'", "", target},
        {"", "BADFILE '" + dir_ + "/link.bad'", dir_ + "/link.bad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files + c.options);
        write("out/0.csv", "old\n");
        LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT" + c.options + ") INFILE '" + dir_ + "/in/a.csv' " +
                           c.files + " INTO TABLE emp (empno, ename, job) DIRECTORY '" + dir_ + "/out'");
        EXPECT_EQ(r.output, banner() + "ZOR-04958 infile " + c.named +
                                " runs the risk of generating files with same name\n0 rows successfully split.\n"
                                "[ZORLDR] execute failed\n");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(read("out/0.csv"), "old\n");
        EXPECT_EQ(read("in/a.csv"), in);
    }
}

// The folder must be shorter than 254 bytes; every target name must still fit 255 bytes.
TEST_F(SplitOnServer, SplitFolderPathLimit)
{
    input("a.csv", 0, 5);
    struct Case {
        size_t len;
        std::string error;  // empty: split
    } cases[] = {
        {249, ""},  // "/0.csv" makes 255 bytes
        {253, "ZOR-00215 length of concat texts exceeds the buffer limit"},
        {254, "ZOR-04882 directory path is too long, must less than 254"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        std::string folder = dir_ + "/";
        folder += std::string(c.len - folder.size(), 'd');
        ASSERT_EQ(folder.size(), c.len);
        fs::create_directories(folder);
        LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/a.csv' INTO TABLE emp "
                           "(empno, ename, job) DIRECTORY '" + folder + "'");
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(fs::exists(folder + "/0.csv"));
        } else {
            EXPECT_EQ(r.output, banner() + c.error + "\n0 rows successfully split.\n[ZORLDR] execute failed\n");
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
        }
        fs::remove_all(folder);
    }
}

TEST_F(SplitOnServer, DeleteTrueRemovesTheInputOnlyAfterAFullSplit)
{
    input("in/a.csv", 0, 10);
    input("in/b.csv", 10, 20);
    std::string control = "LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/a.csv' INFILE '" + dir_ +
                          "/in/b.csv' INTO TABLE emp (empno, ename, job) DIRECTORY '" + dir_ + "/in'";
    LoaderRun r = load(control, {"DELETE=TRUE"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(fs::exists(dir_ + "/in/a.csv"));
    EXPECT_FALSE(fs::exists(dir_ + "/in/b.csv"));
    EXPECT_EQ(sortedLines(read("in/0.csv")).size(), 20u);
    // a run with a bad line ends with 1 and removes nothing
    input("in/a.csv", 0, 10, "5,\"unclosed\n");
    input("in/b.csv", 10, 20);
    r = load(control, {"DELETE=TRUE"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(fs::exists(dir_ + "/in/a.csv"));
    EXPECT_TRUE(fs::exists(dir_ + "/in/b.csv"));
}

// Outline LOB columns: each line written to a data file has its LOB files' paths (without offset
// and length) in the target's "_lob_path.csv", in column order; a line that fails at any LOB
// column leaves no path behind and goes to the bad file.
TEST_F(SplitOnServer, LobPathFilesHoldThePathsOfTheLinesWritten)
{
    sql({"CREATE TABLE IF NOT EXISTS split_lob (id INTEGER, doc CLOB, pic BLOB)"});
    write("in/lob/a.txt", "alpha");
    write("in/lob/b.bin", "0123456789");
    write("in/lob/q\"x.txt", "quoted");
    std::string good = "1,lob/a.txt,lob/b.bin.0.3/\n"
                       "3,\"lob/q\"\"x.txt\",lob/b.bin.2.4/\n";
    std::string badLines = "4,lob/a.txt,\n"        // empty location specifier: 4956
                           "5,,lob/b.bin.0.1/\n"    // empty LOB file name: 4952
                           "6,lob/a.txt\n";         // the specifier's field is missing
    write("in/l.csv", good + badLines);
    std::string control = "LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/l.csv' BADFILE '" + dir_ +
                          "/in/l.bad' INTO TABLE split_lob (id, f FILLER, doc LOBFILE(f), pic LLS) DIRECTORY '" +
                          dir_ + "/out'";
    fs::create_directories(dir_ + "/out");
    LoaderRun r = load(control, {"DELETE=TRUE"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(read("out/0.csv"), good);
    std::string in = dir_ + "/in/";
    // A bad line refused at its second LOB column (lines 4 and 6) keeps the path its first one
    // wrote; line 5 is refused at its first and leaves none.
    EXPECT_EQ(read("out/0_lob_path.csv"), in + "lob/a.txt\n" + in + "lob/b.bin\n" + in + "lob/q\"x.txt\n" + in +
                                              "lob/b.bin\n" + in + "lob/a.txt\n" + in + "lob/a.txt\n");
    EXPECT_EQ(sortedLines(read("in/l.bad")), sortedLines(badLines));
    // not fully successful: nothing is removed
    EXPECT_TRUE(fs::exists(in + "l.csv"));
    EXPECT_TRUE(fs::exists(in + "lob/a.txt"));
    // a fully successful split removes the input and the LOB files it read, and only those
    write("in/l.csv", good);
    write("in/lob/other.txt", "not read");
    r = load(control, {"DELETE=TRUE"});
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* gone : {"l.csv", "lob/a.txt", "lob/b.bin", "lob/q\"x.txt"}) {
        EXPECT_FALSE(fs::exists(in + gone)) << gone;
    }
    EXPECT_TRUE(fs::exists(in + "lob/other.txt"));
    EXPECT_EQ(read("out/0.csv"), good);
}

class SplitOnCoordinator : public DstbOnServer {
protected:
    // 200 lines of dist_t and, per group number, the lines whose key hashes to it.
    std::string lines(std::map<CodUint16, std::vector<std::string>>* byGroup)
    {
        const CodUint16 groupOfChunk[3] = {3, 1, 2};
        std::string csv;
        for (CodInt32 id = 1; id <= 200; id++) {
            std::string name = id % 13 == 0 ? "" : "k" + std::to_string(id * 31 % 500);
            std::string text = std::to_string(id) + "," + name + ",note " + std::to_string(id) + "\n";
            csv += text;
            CodUint32 chunk = chunkOf({name.empty() ? kNullHash : textHash(DTYPE_VARCHAR, name), intHash(id)}, 16);
            (*byGroup)[groupOfChunk[chunk % 3]].push_back(text.substr(0, text.size() - 1));
        }
        return csv;
    }
};

// Each group's file holds exactly the lines whose key hashes to one of its chunks.
TEST_F(SplitOnCoordinator, OneFilePerGroupNamedByItsIdAndAddress)
{
    ZorLdrDstbInfo info{};
    ASSERT_EQ(readInfo("DIST_T", &info), 0) << lastError_;
    std::map<CodUint16, std::vector<std::string>> byGroup;
    write("in/d.csv", lines(&byGroup));
    LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/d.csv' INTO TABLE dist_t "
                       "(id, name, note)",
                       {}, multiNode());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("200 rows successfully split."), std::string::npos) << r.output;
    for (CodUint32 g = 0; g < info.dnGroupCount; g++) {
        std::string file = "in/" + std::to_string(info.dnGroupIds[g]) + "_" + ldrDstbGroupAddr(&info, g) + ".csv";
        // One reader (one slice): the lines keep the input's order in every file.
        std::string want;
        for (const std::string& line : byGroup[info.dnGroupIds[g]]) {
            want += line + "\n";
        }
        EXPECT_EQ(read(file), want) << file;
    }
}

TEST_F(SplitOnCoordinator, SplitToPartMakesOneFolderPerGroupAddress)
{
    ZorLdrDstbInfo info{};
    ASSERT_EQ(readInfo("DIST_T", &info), 0) << lastError_;
    std::map<CodUint16, std::vector<std::string>> byGroup;
    write("in/d.csv", lines(&byGroup));
    fs::create_directories(dir_ + "/out");
    std::string control = "LOAD DATA OPTIONS(RUN_LEVEL=SPLIT_TO_PART) INFILE '" + dir_ +
                          "/in/d.csv' INTO TABLE dist_t (id, name, note) DIRECTORY '" + dir_ + "/out'";
    // a folder of an earlier run: removed with what it holds
    std::string first = std::string("out/") + ldrDstbGroupAddr(&info, 0);
    fs::create_directories(dir_ + "/" + first);
    write(first + "/" + LDR_SPLIT_MARKER, "");
    write(first + "/7.csv", "old\n");
    LoaderRun r = load(control, {}, multiNode());
    EXPECT_EQ(r.status, 0) << r.output;
    for (CodUint32 g = 0; g < info.dnGroupCount; g++) {
        std::string folder = std::string("out/") + ldrDstbGroupAddr(&info, g);
        std::vector<std::string> want = byGroup[info.dnGroupIds[g]];
        std::sort(want.begin(), want.end());
        EXPECT_TRUE(sortedLines(read(folder + "/0.csv")) == want) << folder;
        EXPECT_TRUE(fs::exists(dir_ + "/" + folder + "/" + LDR_SPLIT_MARKER));
    }
    EXPECT_FALSE(fs::exists(dir_ + "/" + first + "/7.csv"));
    // a folder the loader did not make stops the split and is left as it was
    std::string second = std::string("out/") + ldrDstbGroupAddr(&info, 1);
    fs::remove(dir_ + "/" + second + "/" + LDR_SPLIT_MARKER);
    write(second + "/mine.txt", "mine\n");
    r = load(control, {}, multiNode());
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find("ZOR-00318 failed to create directory " + dir_ + "/" + second +
                            "/, it exists and was not made by zorldr"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(read(second + "/mine.txt"), "mine\n");
}

// The group folder of an earlier split goes with all it holds: an input inside it stops the split
// instead of being removed with it.
TEST_F(SplitOnCoordinator, AnInputInsideAnEarlierGroupFolderIsKept)
{
    ZorLdrDstbInfo info{};
    ASSERT_EQ(readInfo("DIST_T", &info), 0) << lastError_;
    std::string folder = std::string("out/") + ldrDstbGroupAddr(&info, 0);
    fs::create_directories(dir_ + "/" + folder + "/sub");
    write(folder + "/" + LDR_SPLIT_MARKER, "");
    write(folder + "/0.csv", "old\n");
    for (const std::string& name : {folder + "/mine.csv", folder + "/sub/mine.csv"}) {
        SCOPED_TRACE(name);
        write(name, "1,a,b\n2,c,d\n");
        LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT_TO_PART) INFILE '" + dir_ + "/" + name +
                               "' INTO TABLE dist_t (id, name, note) DIRECTORY '" + dir_ + "/out'",
                           {}, multiNode());
        EXPECT_EQ(r.status, 255) << r.output;
        EXPECT_NE(r.output.find("ZOR-04958 infile " + dir_ + "/" + name +
                                " runs the risk of generating files with same name"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(read(name), "1,a,b\n2,c,d\n");
        EXPECT_EQ(read(folder + "/0.csv"), "old\n");
        fs::remove(dir_ + "/" + name);
    }
}

// A group address the dictionary gives that is not one plain name never becomes a path.
TEST_F(SplitOnCoordinator, AnAddressThatIsNoPlainNameStopsTheSplit)
{
    write("in/d.csv", "1,a,b\n");
    ZorLdrDstbInfo info{};
    ASSERT_EQ(readInfo("DIST_T", &info), 0) << lastError_;
    std::string addr = ldrDstbGroupAddr(&info, 0);
    run(coordinator(), {"UPDATE SYS.NODE_INFO$ SET LISTEN_ADDR = '../../escape' WHERE LISTEN_ADDR = '" + addr + "'"});
    LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/d.csv' INTO TABLE dist_t "
                       "(id, name, note)",
                       {}, multiNode());
    run(coordinator(), {"UPDATE SYS.NODE_INFO$ SET LISTEN_ADDR = '" + addr + "' WHERE LISTEN_ADDR = '../../escape'"});
    EXPECT_EQ(r.status, 255) << r.output;
    EXPECT_NE(r.output.find("ZOR-00318 failed to create directory ../../escape, the group address is not a plain name"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/in"), fs::directory_iterator()), 1);
}

}  // namespace
