// Directories: recursive creation and removal, walks and the size cap.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "io/oxi_file.h"

namespace {

namespace fs = std::filesystem;

// Every test gets its own temporary directory, and the static helpers below match the callback
// signatures of the walk functions. They reach their Walk through the context pointer, so nothing
// is shared between tests or between two walks in one test.
class DirTest : public CleanErrorTest {
protected:
    TempDir dir;

    // A tree: top/f1, top/sub/f2, top/sub/deep/f3, and top/empty/.
    std::string makeTree()
    {
        std::string top = dir / "top";
        fs::create_directories(top + "/sub/deep");
        fs::create_directories(top + "/empty");
        dir.write("top/f1", "1");
        dir.write("top/sub/f2", "22");
        dir.write("top/sub/deep/f3", "333");
        return top;
    }

    // One object can serve as context for both the procedure and the filter of the same walk. The
    // three suffixes are compared with the end of the path, and an empty one switches its rule
    // off.
    struct Walk {
        std::vector<std::string> files;
        std::vector<std::string> filtered;
        std::string skip;     // entries whose name ends with this are passed over
        std::string failAt;   // the filter fails on this entry
        std::string procFail; // the procedure fails on this file
    };

    // The name is recorded before the failure check, so a file that makes the walk fail is still
    // listed. The raised error has to reach the caller of the walk unchanged.
    static CodResult collect(CodChar* fileName, CodPointer ctx)
    {
        Walk* w = static_cast<Walk*>(ctx);
        w->files.emplace_back(fileName);
        // The empty check is needed because every string ends with the empty string; without it
        // the first file would already fail.
        if (!w->procFail.empty() && w->files.back().ends_with(w->procFail)) {
            COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "proc");
            return -1;
        }
        return 0;
    }

    // Each entry offered is recorded first, then either the error is raised or the skip answer is
    // written. On failure the skip flag is left untouched.
    static CodResult filter(CodPointer ctx, CodChar* path, CodBool* skip)
    {
        Walk* w = static_cast<Walk*>(ctx);
        std::string p(path);
        w->filtered.push_back(p);
        if (!w->failAt.empty() && p.ends_with(w->failAt)) {
            COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "filter");
            return -1;
        }
        *skip = !w->skip.empty() && p.ends_with(w->skip);
        return 0;
    }

    // Directory entries come back in no promised order, so lists are compared sorted. The argument
    // is taken by value, which leaves the recorded walk order as it was.
    static std::vector<std::string> sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
};

// The part after the last slash is taken as a file name and not created: "a/b/c" makes a and a/b,
// while "a/b/c/d/" makes d as well.
TEST_F(DirTest, CreatesEveryDirectoryUpToTheLastSlash)
{
    std::string path = dir / "a/b/c";
    ASSERT_EQ(createDirRecursive(path.c_str(), (CodUint32)path.size()), 0);
    EXPECT_TRUE(isDirectory((dir / "a/b").c_str()));
    EXPECT_FALSE(fileExists(path.c_str()));
    std::string withSlash = dir / "a/b/c/d/";
    ASSERT_EQ(createDirRecursive(withSlash.c_str(), (CodUint32)withSlash.size()), 0);
    EXPECT_TRUE(isDirectory((dir / "a/b/c/d").c_str()));
    // Only the given length counts.
    std::string cut = dir / "x/y/z";
    // Taking two characters off "x/y/z" leaves "x/y", whose last slash follows x, so x is the only
    // directory made.
    ASSERT_EQ(createDirRecursive(cut.c_str(), (CodUint32)(cut.size() - 2)), 0);
    EXPECT_TRUE(isDirectory((dir / "x").c_str()));
    EXPECT_FALSE(fileExists((dir / "x/y").c_str()));

    dir.write("file", "");
    // A regular file stands where a directory is needed, so the path cannot be continued below it.
    std::string blocked = dir / "file/inner/x";
    EXPECT_EQ(createDirRecursive(blocked.c_str(), (CodUint32)blocked.size()), -1);
    EXPECT_EQ(codGetErrorCode(), 318u);
}

TEST_F(DirTest, RemovesTreesWithoutFollowingLinks)
{
    std::string top = makeTree();
    // Links inside the tree lead outside it: removal drops the links and leaves the targets.
    std::string outside = dir / "outside";
    fs::create_directories(outside);
    std::string precious = dir.write("outside/precious", "keep");
    ASSERT_EQ(symlink(outside.c_str(), (top + "/sub/to_dir").c_str()), 0);
    ASSERT_EQ(symlink(precious.c_str(), (top + "/to_file").c_str()), 0);

    ASSERT_EQ(removeDir(top.c_str()), 0);
    // symlink_status looks at the entry itself, so even a leftover link with a lost target would
    // count as existing here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    EXPECT_EQ(readAll(precious), "keep");

    // A link given as the path (even with a trailing slash) is removed as a link.
    std::string link = dir / "link";
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    // To the system, "link/" names the directory behind the link. The checks that follow make sure
    // the link went away and the file in the target directory did not.
    ASSERT_EQ(removeDir((link + "/").c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(readAll(precious), "keep");

    // A plain file is removed as a file; a missing path is an error of the file removal.
    ASSERT_EQ(removeDir(precious.c_str()), 0);
    // The call before has just removed this file, so the same path now serves as the missing one.
    EXPECT_EQ(removeDir(precious.c_str()), -1);
    expectError(314, ("failed to remove file " + precious + ", " + codSysErrDesc(ENOENT)).c_str());
}

TEST_F(DirTest, RemovalFailsWhenAPathWouldNotFitTheBuffer)
{
    std::string top = dir / "t";
    fs::create_directories(top);
    // The full path is top, one slash and the name: with a top of 20 characters the name gets 238,
    // and 20 + 1 + 238 = 259 characters, or 260 with the closing null.
    std::string name(258 - top.size(), 'n');
    dir.write("t/" + name, "");
    EXPECT_EQ(removeDir(top.c_str()), -1);
    EXPECT_EQ(codGetErrorCode(), 302u);
    EXPECT_NE(std::string(codGetLastErrorMsg()).find("is invalid because filename is too long"), std::string::npos);
    codCleanError();
    // The removal has to give up on the long path, not cut it short and delete something else, so
    // the file is still there.
    EXPECT_TRUE(fs::exists(top + "/" + name));
}

TEST_F(DirTest, WalksFilesDepthFirstWithAFilter)
{
    std::string top = makeTree();
    // The link points back into the tree, so a walk that followed it would report f2 and f3 a
    // second time.
    ASSERT_EQ(symlink((top + "/sub").c_str(), (top + "/loop").c_str()), 0);

    Walk all;
    ASSERT_EQ(processDir(top.c_str(), collect, &all, nullptr, nullptr), 0);
    // The link is handed on as a file and never walked into.
    EXPECT_EQ(sorted(all.files),
              (std::vector<std::string>{top + "/f1", top + "/loop", top + "/sub/deep/f3", top + "/sub/f2"}));

    Walk filtered;
    filtered.skip = "/sub";
    ASSERT_EQ(processDir(top.c_str(), collect, &filtered, filter, &filtered), 0);
    EXPECT_EQ(sorted(filtered.files), (std::vector<std::string>{top + "/f1", top + "/loop"}));
    // The top directory itself is not offered to the filter, and neither is anything below a
    // skipped directory. The empty directory passes the filter but adds no file.
    EXPECT_EQ(filtered.filtered.size(), 4u);  // f1, loop, sub, empty

    Walk failing;
    failing.failAt = "/f3";
    // A filter failure ends the whole walk with -1 and keeps the filter's own error.
    EXPECT_EQ(processDir(top.c_str(), collect, &failing, filter, &failing), -1);
    expectError(3, "invalid parameter, reason: filter");
    // Which files came before f3 depends on the directory order, so the test checks just that the
    // procedure never got the refused file.
    EXPECT_TRUE(std::find(failing.files.begin(), failing.files.end(), top + "/sub/deep/f3") == failing.files.end());

    Walk procFailing;
    procFailing.procFail = "/f2";
    EXPECT_EQ(processDir(top.c_str(), collect, &procFailing, nullptr, nullptr), -1);
    expectError(3, "invalid parameter, reason: proc");

    Walk single;
    // A path that names a file counts as a walk over that one file.
    ASSERT_EQ(processDir((top + "/f1").c_str(), collect, &single, nullptr, nullptr), 0);
    EXPECT_EQ(single.files, (std::vector<std::string>{top + "/f1"}));

    std::string missing = dir / "missing";
    EXPECT_EQ(processDir(missing.c_str(), collect, &single, nullptr, nullptr), -1);
    expectError(319, ("failed to open directory " + missing + ", " + codSysErrDesc(ENOENT)).c_str());
}

TEST_F(DirTest, ListsSubdirectoriesAndEmptiness)
{
    std::string top = makeTree();
    ASSERT_EQ(symlink((top + "/sub").c_str(), (top + "/linked").c_str()), 0);
    Walk names;
    // This variant hands on bare names instead of full paths, stays on one level, and leaves out
    // f1 and the link although the link leads to a directory.
    ASSERT_EQ(processCurrentDir(top.c_str(), collect, &names), 0);
    EXPECT_EQ(sorted(names.files), (std::vector<std::string>{"empty", "sub"}));
    EXPECT_EQ(processCurrentDir((top + "/f1").c_str(), collect, &names), -1);
    expectError(319, ("failed to open directory " + top + "/f1, the specified path is not a directory").c_str());

    CodBool empty = COD_FALSE;
    ASSERT_EQ(isDirectoryEmpty((top + "/empty").c_str(), &empty), 0);
    EXPECT_TRUE(empty);
    ASSERT_EQ(isDirectoryEmpty((top + "/sub/deep").c_str(), &empty), 0);
    EXPECT_FALSE(empty);
    EXPECT_EQ(isDirectoryEmpty((top + "/none").c_str(), &empty), -1);
    EXPECT_EQ(codGetErrorCode(), 319u);
}

TEST_F(DirTest, KeepsATreeUnderASizeCap)
{
    std::string top = makeTree();
    dir.write("top/sub/big", std::string(20000, 'b'));
    CodInt64 total = 0;
    ASSERT_EQ(getDirTotalSize(top.c_str(), &total), 0);
    CodInt64 expected = 0;
    // The expected total is summed from disk sizes and not from content lengths, since a file of 3
    // bytes can occupy a whole block.
    for (const char* f : {"/f1", "/sub/f2", "/sub/deep/f3", "/sub/big"}) {
        expected += getFileDiskSize((top + f).c_str());
    }
    EXPECT_EQ(total, expected);

    // A negative cap means no limit, so nothing may be removed.
    ASSERT_EQ(ensureDirSizeLimit(top.c_str(), -1), 0);
    ASSERT_EQ(getDirTotalSize(top.c_str(), &total), 0);
    EXPECT_EQ(total, expected);

    // One file less is enough to get under total - 1.
    ASSERT_EQ(ensureDirSizeLimit(top.c_str(), expected - 1), 0);
    Walk left;
    ASSERT_EQ(processDir(top.c_str(), collect, &left, nullptr, nullptr), 0);
    // The files are created almost together, so the test pins how many remain and not which one
    // was removed.
    EXPECT_EQ(left.files.size(), 3u);

    // A cap of 0 removes every file and keeps the directories.
    ASSERT_EQ(ensureDirSizeLimit(top.c_str(), 0), 0);
    // A fresh Walk is needed because collect appends, and the three names from before would still
    // be in the old one.
    Walk none;
    ASSERT_EQ(processDir(top.c_str(), collect, &none, nullptr, nullptr), 0);
    EXPECT_TRUE(none.files.empty());
    EXPECT_TRUE(isDirectory((top + "/sub/deep").c_str()));
}

TEST_F(DirTest, PrefersTheOlderThenTheBiggerFile)
{
    std::string small = dir.write("small", "s");
    std::string big = dir.write("big", std::string(50000, 'b'));
    struct stat st;
    ASSERT_EQ(stat(small.c_str(), &st), 0);

    // A zeroed attribute stands for "nothing chosen yet". The first file has to replace it,
    // although its time of 0 would otherwise count as older than any real file.
    FileAttribute best = {};
    ASSERT_EQ(getOlderBiggerFile(small.data(), &best), 0);
    EXPECT_EQ(std::string(best.name), small);

    // Same age: the bigger one wins; a younger one never does.
    best.ctime = st.st_ctim.tv_sec;
    ASSERT_EQ(getOlderBiggerFile(big.data(), &best), 0);
    EXPECT_EQ(std::string(best.name), big);
    // Moving the kept entry 100 seconds into the past makes small the younger file, so the name
    // must stay big.
    best.ctime = st.st_ctim.tv_sec - 100;
    ASSERT_EQ(getOlderBiggerFile(small.data(), &best), 0);
    EXPECT_EQ(std::string(best.name), big);

    // A file whose status cannot be read counts as the oldest.
    std::string gone = dir / "gone";
    ASSERT_EQ(getOlderBiggerFile(gone.data(), &best), 0);
    EXPECT_EQ(std::string(best.name), gone);
    // Time 0 together with the largest possible size keeps such an entry ahead of real files in
    // both comparisons, and the call still returns 0.
    EXPECT_EQ(best.ctime, 0);
    EXPECT_EQ(best.diskSize, INT64_MAX);
}

}  // namespace
