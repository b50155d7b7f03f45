// File operations, path tests, lock files, the file writer and reader and the display switch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "io/display/oxi_display.h"
#include "io/oxi_file.h"

namespace {

// Gives each test its own temporary folder and builds the expected system error texts.
class FileTest : public CleanErrorTest {
protected:
    TempDir dir;

    // Taking the text from the library's own lookup keeps the expected messages free of fixed
    // system wording.
    static std::string sysErr(int err) { return codSysErrDesc(err); }
};

// Takes one file through its life: create, write, read, seek, resize and close, then the failures
// on existing, missing and wrongly opened files. The steps share fd and the file's size, so later
// numbers depend on earlier writes.
TEST_F(FileTest, CreatesWritesAndReadsFiles)
{
    std::string path = dir / "f.dat";
    CodInt32 fd = -1;
    ASSERT_EQ(createFile(path.c_str(), &fd), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    ASSERT_EQ(writeFile(fd, 0, "hello world", 11), 0);
    // Writing at 20 leaves a gap after the first 11 bytes; the file system fills it with zeros,
    // and the size becomes 20 + 4 = 24.
    ASSERT_EQ(writeFile(fd, 20, "tail", 4), 0);
    EXPECT_EQ(getFileSize(fd), 24);
    ASSERT_EQ(syncFile(fd), 0);
    ASSERT_EQ(syncFileData(fd), 0);

    // A read past the end returns what is there.
    char buf[64] = {};
    CodUint32 count = 0;
    ASSERT_EQ(readFile(fd, 6, buf, sizeof(buf), &count), 0);
    // From offset 6 to the end at 24 there are 18 bytes, fewer than the 64 asked for, and this is
    // not an error.
    EXPECT_EQ(count, 18u);
    EXPECT_EQ(std::string(buf, 5), "world");
    // The count may be left out by passing null.
    ASSERT_EQ(readFile(fd, 0, buf, 5, nullptr), 0);

    char a[5];
    char b[6];
    struct iovec vec[2] = {{a, sizeof(a)}, {b, sizeof(b)}};
    ASSERT_EQ(readvFile(fd, 0, vec, 2, 11), 0);
    EXPECT_EQ(std::string(a, 5) + std::string(b, 6), "hello world");
    // Only 4 of the 11 bytes exist from offset 20. Unlike readFile, the vectored read treats a
    // short result as an error.
    EXPECT_EQ(readvFile(fd, 20, vec, 2, 11), -1);
    expectError(304, "It is an invalid disk device/file, reason: reading size is less than expected");

    CodInt64 pos = -1;
    ASSERT_EQ(seekFile2(fd, 3, SEEK_SET, &pos), 0);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(seekFile(fd, 0, SEEK_END), 24);
    EXPECT_EQ(seekFile2(fd, -100, SEEK_SET, &pos), -1);
    expectError(329, ("the specified search offset is invalid, " + sysErr(EINVAL)).c_str());

    ASSERT_EQ(truncFile(fd, 8), 0);
    EXPECT_EQ(getFileSize(fd), 8);
    ASSERT_EQ(fallocateFile(fd, 0, 0, 8192), 0);
    // Allocating with mode 0 extends the file to the end of the range, from the 8 bytes left by
    // the truncation to 8192.
    EXPECT_EQ(getFileSize(fd), 8192);
    EXPECT_EQ(fallocateFile(fd, 0, 0, -1), -1);
    expectError(301, ("file operation \"fallocate file\" failed, " + sysErr(EINVAL)).c_str());
    ASSERT_EQ(closeFile2(fd), 0);

    // An existing file cannot be created again; opening takes the caller's flags.
    EXPECT_EQ(createTextFile(path.c_str(), &fd), -1);
    expectError(311, ("failed to create file " + path + ", " + sysErr(EEXIST)).c_str());
    ASSERT_EQ(openFile(path.c_str(), O_RDONLY, &fd), 0);
    EXPECT_EQ(writeFile(fd, 0, "x", 1), -1);
    // The descriptor is valid but open for reading only: writing then gives EBADF, while
    // truncating gives EINVAL.
    expectError(301, ("file operation \"write file\" failed, " + sysErr(EBADF)).c_str());
    EXPECT_EQ(truncFile(fd, 0), -1);
    expectError(301, ("file operation \"truncate file\" failed, " + sysErr(EINVAL)).c_str());
    closeFile(fd);
    closeFile(-1);
    closeFile(0);

    std::string missing = dir / "missing";
    EXPECT_EQ(openFile(missing.c_str(), O_RDONLY, &fd), -1);
    // fd still held the number of the closed file, so a failed open must overwrite it with -1.
    EXPECT_EQ(fd, -1);
    expectError(313, ("failed to open file " + missing + ", " + sysErr(ENOENT)).c_str());
    EXPECT_EQ(closeFile2(-1), -1);
    expectError(301, ("file operation \"close file \" failed, " + sysErr(EBADF)).c_str());
    EXPECT_EQ(syncFile(-1), -1);
    expectError(301, ("file operation \"synchronize file\" failed, " + sysErr(EBADF)).c_str());
    EXPECT_EQ(readFile(-1, 0, buf, 4, &count), -1);
    expectError(301, ("file operation \"read file\" failed, " + sysErr(EBADF)).c_str());
    EXPECT_LT(getFileSize(-1), 0);
}

// Each operation is done once and then repeated, so that the second attempt fails on the state
// left by the first: the source is gone, or the name already exists.
TEST_F(FileTest, RenamesRemovesAndMakesDirectories)
{
    std::string a = dir.write("a", "1");
    std::string b = dir / "b";
    ASSERT_EQ(renameFile(a.c_str(), b.c_str()), 0);
    EXPECT_FALSE(fileExists(a.c_str()));
    EXPECT_TRUE(fileExists(b.c_str()));
    EXPECT_EQ(renameFile(a.c_str(), b.c_str()), -1);
    expectError(315, ("failed to rename file " + a + " to " + b + ", " + sysErr(ENOENT)).c_str());
    ASSERT_EQ(removeFile(b.c_str()), 0);
    EXPECT_EQ(removeFile(b.c_str()), -1);
    expectError(314, ("failed to remove file " + b + ", " + sysErr(ENOENT)).c_str());

    std::string d = dir / "d";
    ASSERT_EQ(createDir(d.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(createDir(d.c_str()), -1);
    expectError(318, ("failed to create directory " + d + ", " + sysErr(EEXIST)).c_str());

    char cwd[PATH_MAX];
    ASSERT_EQ(getCwd(cwd, sizeof(cwd)), 0);
    EXPECT_EQ(cwd[0], '/');
    // Even the root path needs two bytes with its terminator, so getcwd fails with ERANGE, which
    // is 34.
    char small[1];
    EXPECT_EQ(getCwd(small, sizeof(small)), -1);
    expectError(506, "system call getcwd error, errno = 34");
}

// These queries answer with a value and do not report errors: the last check expects no error
// code, although several of them were asked about a missing path.
TEST_F(FileTest, AnswersQuestionsAboutPaths)
{
    std::string f = dir.write("f", std::string(10000, 'x'));
    std::string link = dir / "link";
    ASSERT_EQ(symlink(f.c_str(), link.c_str()), 0);
    std::string missing = dir / "missing";

    EXPECT_TRUE(fileExists(f.c_str()));
    EXPECT_FALSE(fileExists(missing.c_str()));
    EXPECT_TRUE(isDirectory(dir.path().c_str()));
    EXPECT_FALSE(isDirectory(f.c_str()));
    EXPECT_TRUE(isLink(link.c_str()));
    EXPECT_FALSE(isLink(f.c_str()));
    EXPECT_TRUE(checkDirAuthority(dir.path().c_str()));
    EXPECT_FALSE(checkDirAuthority(f.c_str()));
    EXPECT_TRUE(verifyDevicePermission(f.c_str()));
    EXPECT_TRUE(verifyDeviceReadable(f.c_str()));
    EXPECT_FALSE(verifyDeviceExecutable(f.c_str()));
    EXPECT_TRUE(checkDirReadWrite(dir.path().c_str()));
    // No such file exists here; a path that starts with "+" like this one is accepted without it.
    EXPECT_TRUE(checkDirReadWrite("+DG0/any"));
    EXPECT_FALSE(checkDirReadWrite(missing.c_str()));
    // Taking the write permission away is enough to turn the answer to false, as both reading and
    // writing are required.
    ASSERT_EQ(chmod(f.c_str(), 0400), 0);
    EXPECT_FALSE(checkDirReadWrite(f.c_str()));

    // Disk size counts 512-byte blocks of the path itself, not of a link's target.
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(getFileDiskSize(f.c_str()), (CodInt64)st.st_blocks * 512);
    EXPECT_GE(getFileDiskSize(f.c_str()), 10000);
    // The link takes up far less than its 10000-byte target, so a small result shows that the link
    // was not followed.
    EXPECT_LT(getFileDiskSize(link.c_str()), 10000);
    // For a path that cannot be examined, the disk size is the largest 64-bit value and the page
    // size falls back to 4096.
    EXPECT_EQ(getFileDiskSize(missing.c_str()), INT64_MAX);
    EXPECT_EQ(getFilePageSize(f.c_str()), (CodUint32)st.st_blksize);
    EXPECT_EQ(getFilePageSize(missing.c_str()), 4096u);
    EXPECT_EQ(codGetErrorCode(), 0u);
}

TEST_F(FileTest, LockFileIsExclusiveAndHoldsTheProcessId)
{
    std::string path = dir / "lock.pid";
    FileLock first = {-1};
    CodBool locked = COD_FALSE;
    ASSERT_EQ(lockFile(path.c_str(), &locked, &first), 0);
    EXPECT_TRUE(locked);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string content = readAll(path);
    // The process id is stored as four raw bytes, not as decimal text.
    ASSERT_EQ(content.size(), 4u);
    CodInt32 pid = 0;
    memcpy(&pid, content.data(), 4);
    EXPECT_EQ(pid, (CodInt32)getpid());

    // A second holder (another open of the file) finds it taken: success, not locked.
    FileLock second = {-1};
    ASSERT_EQ(lockFile(path.c_str(), &locked, &second), 0);
    EXPECT_FALSE(locked);
    // Even without the lock the call leaves the file open, so the caller still has to call
    // unlockFile to close it and set the descriptor to -1.
    EXPECT_GT(second.lockFd, 0);
    unlockFile(&second);
    EXPECT_EQ(second.lockFd, -1);

    // Once the first holder lets go, the same path can be locked again through the second
    // structure.
    unlockFile(&first);
    ASSERT_EQ(lockFile(path.c_str(), &locked, &second), 0);
    EXPECT_TRUE(locked);
    unlockFile(&second);

    std::string bad = dir / "no/such/dir/lock";
    EXPECT_EQ(lockFile(bad.c_str(), &locked, &second), -1);
    expectError(312, ("failed to lock file " + bad + ", " + sysErr(ENOENT)).c_str());
}

// Drives the file writer and reader through the stream callbacks they are bound to. The writer
// keeps its own offset, so successive writes append, while each read names its position.
TEST_F(FileTest, WriterAndReaderBackTheStreams)
{
    std::string path = dir / "stream";
    FileWriter writer = {-1, 0};
    ASSERT_EQ(createFile(path.c_str(), &writer.handle), 0);
    CodStreamWriter out;
    codBindLocalStreamWriter(&out, &writer);
    EXPECT_EQ(out.ctx, &writer);
    ASSERT_EQ(out.pfnWriteStream(out.ctx, (const CodUint8*)"abc", 3), 0);
    ASSERT_EQ(out.pfnWriteStream(out.ctx, (const CodUint8*)"defg", 4), 0);
    EXPECT_EQ(writer.offset, 7u);
    ASSERT_EQ(out.pfnFlushStream(out.ctx), 0);
    // The buffer holds far less than the size given, so the length must be refused before any data
    // is touched. The offset then stays at 3 + 4 = 7.
    EXPECT_EQ(writerWriteFile(&writer, (const CodUint8*)"x", (CodUint64)INT32_MAX + 1), -1);
    expectError(301, "file operation \"write file\" failed, exceed 2147483647 size");
    EXPECT_EQ(writer.offset, 7u);

    // Uses the writer's descriptor, which therefore stays open until both are done.
    FileReader reader = {writer.handle};
    CodStreamReader in;
    codBindLocalStreamReader(&in, &reader);
    CodUint64 size = 0;
    ASSERT_EQ(in.pfnGetSteamSize(in.ctx, &size), 0);
    EXPECT_EQ(size, 7u);
    CodUint8 buf[16];
    CodUint64 got = 0;
    ASSERT_EQ(in.pfnReadStream(in.ctx, 2, sizeof(buf), buf, &got), 0);
    // From offset 2 of 7 bytes, 5 remain; a short read succeeds and reports the real count.
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::string((char*)buf, 5), "cdefg");
    EXPECT_EQ(readerReadFile(&reader, 0, (CodUint64)INT32_MAX + 1, buf, &got), -1);
    expectError(2, "internal error: read file size length 2147483648 over max size");
    closeFile(writer.handle);

    FileReader closed = {-1};
    EXPECT_EQ(readerGetFileSize(&closed, &size), -1);
    expectError(301, "file operation \"get file size\" failed, invalid temporary swap file size");
}

TEST(DisplayTest, ColourSwitchStartsOn)
{
    EXPECT_TRUE(getTDisplayColorize());
    setTDisplayColorize(COD_FALSE);
    EXPECT_FALSE(getTDisplayColorize());
    // The switch outlives this test, so it is put back to its starting value.
    setTDisplayColorize(COD_TRUE);
    EXPECT_TRUE(getTDisplayColorize());
}

}  // namespace
