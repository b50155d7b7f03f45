// DELETE=TRUE: the input files go only after a load that ended with 0, each in turn; a file that
// cannot be removed is named and the others still go.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "error/oxi_error_base.h"
#include "ldr_load.h"
#include "ldr_lob.h"
#include "ldr_split.h"
#include "load_record_fixture.h"

namespace {

namespace fs = std::filesystem;

class DeleteCsvFiles : public ldrtest::LoadRecordTest {
protected:
    void SetUp() override
    {
        LoadRecordTest::SetUp();
        std::string pattern = fs::temp_directory_path().string() + "/zorldr_del_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        LoadRecordTest::TearDown();
        fs::remove_all(dir_);
    }
    std::string file(const std::string& name)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << "1,a\n";
        return path;
    }
    // Prepares a load of the two files and runs the exit chain with result; what it printed.
    std::string finish(CodBool deleteFile, CodResult result, bool dropSecondFirst = false)
    {
        params().deleteFile = deleteFile;
        EXPECT_EQ(prepare("LOAD DATA INFILE '" + a_ + "' INFILE '" + b_ + "' INTO TABLE t (x, y)"), 0) << error();
        if (dropSecondFirst) {
            fs::remove(a_);
        }
        testing::internal::CaptureStdout();
        ldrOnExitProc(&loader_.exitCtx, result);
        return testing::internal::GetCapturedStdout();
    }
    std::string dir_;
    std::string a_, b_;
};

TEST_F(DeleteCsvFiles, OnlyAFullySuccessfulLoadRemovesItsInput)
{
    struct Case {
        const char* what;
        CodBool deleteFile;
        CodResult result;
        bool kept;
    } cases[] = {
        {"success", COD_TRUE, 0, false},
        {"finished with rows not loaded", COD_TRUE, 1, true},
        {"failed", COD_TRUE, -1, true},
        {"DELETE=FALSE", COD_FALSE, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        a_ = file("a.csv");
        b_ = file("b.csv");
        EXPECT_EQ(finish(c.deleteFile, c.result), "");
        EXPECT_EQ(fs::exists(a_), c.kept);
        EXPECT_EQ(fs::exists(b_), c.kept);
    }
}

TEST_F(DeleteCsvFiles, AFileThatCannotBeRemovedIsNamedAndTheNextOneStillGoes)
{
    a_ = file("a.csv");
    b_ = file("b.csv");
    EXPECT_EQ(finish(COD_TRUE, 0, true), "file " + a_ + " delete failed\n");
    EXPECT_FALSE(fs::exists(b_));
    EXPECT_EQ(codGetErrorCode(), 0u);  // the result stays the load's own
}

// The LOB files the readers met go the same way, only after a load that ended with 0.
TEST_F(DeleteCsvFiles, OutlineLobFilesGoOnlyAfterAFullySuccessfulLoad)
{
    List* names = nullptr;
    ASSERT_EQ(listCreate(mctxAllocCb, loader_.memCtx.mCtx, LDR_LOB_FILE_NAME_SIZE, &names), 0);
    std::string lobs[3] = {file("x.lob"), dir_ + "/gone.lob", file("y.lob")};
    for (const std::string& n : lobs) {
        CodPointer item = nullptr;
        ASSERT_EQ(listNew(names, &item), 0);
        snprintf(static_cast<CodChar*>(item), LDR_LOB_FILE_NAME_SIZE, "%s", n.c_str());
    }
    for (CodResult result : {1, -1}) {
        testing::internal::CaptureStdout();
        ldrDeleteOutlineLobFiles(names, result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(fs::exists(lobs[0]));
        EXPECT_TRUE(fs::exists(lobs[2]));
    }
    testing::internal::CaptureStdout();
    ldrDeleteOutlineLobFiles(names, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "file " + lobs[1] + " delete failed\n");
    EXPECT_FALSE(fs::exists(lobs[0]));
    EXPECT_FALSE(fs::exists(lobs[2]));
}

}  // namespace
