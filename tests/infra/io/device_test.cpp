// The device layer: dispatch by device type, the distributed file-system registration, the local
// operations with their own errors, and asynchronous vector reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "adr/oxi_log_base.h"
#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "io/oxi_device.h"
#include "io/oxi_file.h"

namespace {

// Drives the device calls over real files in a temporary directory, over a fake distributed client
// and with device types that do not exist. The type passed to a call decides where it goes:
// DEVICE_FS reaches the local file system, DEVICE_QFS the operations table last registered. That
// table is state shared by the whole process, so the fixture takes it out after each test.
// Failures are checked twice, by the returned -1 or false and by the recorded error code or text.
// Calls that must swallow their failure are checked by an error code of 0 afterwards.
class DeviceTest : public CleanErrorTest {
protected:
    // Drops the client before the base class finishes, so DistributedNamesNeedARegisteredClient
    // finds none whatever test ran earlier in the process.
    void TearDown() override
    {
        deviceRegisterQfsOps(nullptr);
        CleanErrorTest::TearDown();
    }
    TempDir dir;
};

TEST_F(DeviceTest, NamesStartingWithPlusAreDistributed)
{
    EXPECT_EQ(getDeviceType("+DG0/a"), DEVICE_QFS);
    EXPECT_EQ(getDeviceType("/a"), DEVICE_FS);
    // Only the first character counts: a plus further on leaves the name local.
    EXPECT_EQ(getDeviceType("a+b"), DEVICE_FS);
    EXPECT_EQ(getDeviceType(""), DEVICE_FS);
}

// Opens one file in seven modes and asks the kernel for the flags of the descriptor, which shows
// what the mode really became and not just that the open worked.
TEST_F(DeviceTest, OpensLocalFilesByMode)
{
    std::string path = dir.write("f", std::string(8192, 'a'));
    for (DeviceIOMode mode : {IOM_DEFAULT, IOM_SYNC, IOM_DSYNC, IOM_DIRECT, IOM_ASYNC, IOM_READONLY, IOM_LOGFILE}) {
        SCOPED_TRACE(mode);
        CodInt32 fd = -1;
        ASSERT_EQ(openDevice(DEVICE_FS, path.c_str(), mode, &fd), 0) << codGetLastErrorMsg();
        CodInt32 flags = fcntl(fd, F_GETFL);
        // O_RDONLY is 0 on Linux and cannot be tested as a bit, so the access mode is masked out
        // and compared whole.
        EXPECT_EQ(flags & O_ACCMODE, mode == IOM_READONLY ? O_RDONLY : O_RDWR);
        // IOM_ASYNC bypasses the page cache just as IOM_DIRECT does; a caller using either must
        // respect the alignment rules of O_DIRECT.
        EXPECT_EQ((flags & O_DIRECT) != 0, mode == IOM_DIRECT || mode == IOM_ASYNC);
        EXPECT_EQ((flags & O_APPEND) != 0, mode == IOM_LOGFILE);
        closeDevice(DEVICE_FS, fd);
    }
    // A handle that is already open is left alone.
    CodInt32 fd = 77;
    // The path does not exist, so success here proves that no open was attempted.
    ASSERT_EQ(openDevice(DEVICE_FS, "/no/such/file", IOM_DEFAULT, &fd), 0);
    EXPECT_EQ(fd, 77);
    // Back to -1, or the two failing opens below would also be skipped as already open and return
    // 0.
    fd = -1;
    EXPECT_EQ(openDevice(DEVICE_FS, path.c_str(), (DeviceIOMode)9, &fd), -1);
    expectError(5, "invalid device io mode type: 9");
    EXPECT_EQ(openDevice(DEVICE_FS, (dir / "none").c_str(), IOM_READONLY, &fd), -1);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(codGetErrorCode(), 313u);
}

// The steps build on one ten-byte file and depend on their order: the size checks and the copies
// rely on what earlier steps left in it.
TEST_F(DeviceTest, ReadsWritesAndCopiesLocalFiles)
{
    std::string path = dir / "d";
    CodInt32 fd = -1;
    ASSERT_EQ(createDevice(DEVICE_FS, path.c_str(), 0xFFu, &fd), 0);
    ASSERT_EQ(writeDevice(DEVICE_FS, fd, 0, "0123456789", 10), 0);
    ASSERT_EQ(syncDevice(DEVICE_FS, fd, COD_TRUE), 0);
    ASSERT_EQ(syncDevice(DEVICE_FS, fd, COD_FALSE), 0);
    char buf[16] = {};
    // Offset 2 plus 8 bytes ends exactly at the end of the ten-byte file, the longest read from
    // there that still succeeds.
    ASSERT_EQ(readDevice(DEVICE_FS, fd, 2, buf, 8), 0);
    EXPECT_EQ(std::string(buf, 8), "23456789");
    CodUint32 count = 0;
    // From offset 6 only 4 of the 8 bytes exist. This call reports the short count as success,
    // while readDevice treats the same range as an error.
    ASSERT_EQ(readDeviceWithSize(DEVICE_FS, fd, 6, buf, 8, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(readDevice(DEVICE_FS, fd, 6, buf, 8), -1);
    expectError(304, "It is an invalid disk device/file, reason: read size is less than expected");
    char a[3];
    char b[3];
    struct iovec vec[2] = {{a, 3}, {b, 3}};
    // The last argument is the total over both buffers, 3 + 3 = 6; the first is filled with 123
    // before the second gets 456.
    ASSERT_EQ(readvDevice(DEVICE_FS, fd, 1, vec, 2, 6), 0);
    EXPECT_EQ(std::string(a, 3) + std::string(b, 3), "123456");

    CodUint64 size = 0;
    // The argument is the new total size, not an increment: the ten-byte file becomes 100 bytes
    // long, not 110.
    ASSERT_EQ(extendDevice(DEVICE_FS, fd, 100), 0);
    ASSERT_EQ(getDeviceSize(DEVICE_FS, fd, &size), 0);
    EXPECT_EQ(size, 100u);
    // Cuts the extension off again, so that the copy below finds the ten digits and nothing after
    // them.
    ASSERT_EQ(truncateDevice(DEVICE_FS, fd, 10), 0);
    ASSERT_EQ(getDeviceSize(DEVICE_FS, fd, &size), 0);
    EXPECT_EQ(size, 10u);
    closeDevice(DEVICE_FS, fd);
    EXPECT_EQ(getDeviceSize(DEVICE_FS, -1, &size), -1);
    EXPECT_EQ(codGetErrorCode(), 329u);
    codCleanError();

    // Copies go through the caller's buffer in pieces; an empty source gives an empty target.
    char piece[3];
    std::string copy = dir / "copy";
    // Ten bytes through a buffer of 3 take pieces of 3, 3, 3 and 1, so the last, partly filled
    // piece is covered too.
    ASSERT_EQ(copyDevice(DEVICE_FS, path.c_str(), copy.c_str(), piece, sizeof(piece)), 0);
    EXPECT_EQ(readAll(copy), "0123456789");
    std::string empty = dir.write("empty", "");
    std::string emptyCopy = dir / "empty_copy";
    ASSERT_EQ(copyDevice(DEVICE_FS, empty.c_str(), emptyCopy.c_str(), piece, sizeof(piece)), 0);
    EXPECT_TRUE(fileExists(emptyCopy.c_str()));
    EXPECT_EQ(readAll(emptyCopy), "");
    // The target is still there from the first copy; an existing file is refused, not overwritten.
    EXPECT_EQ(copyDevice(DEVICE_FS, path.c_str(), copy.c_str(), piece, sizeof(piece)), -1);
    EXPECT_EQ(codGetErrorCode(), 311u);
    codCleanError();
    // A buffer of 0 bytes cannot move anything: refused before the target exists, never a hang.
    std::string neverMade = dir / "never_made";
    EXPECT_EQ(copyDevice(DEVICE_FS, path.c_str(), neverMade.c_str(), piece, 0), -1);
    expectError(3, "invalid parameter, reason: copy buffer size is 0");
    EXPECT_FALSE(fileExists(neverMade.c_str()));
    // With an empty source there is nothing to move, so the same zero-sized buffer is accepted.
    // The target name is still free because the refused copy created nothing.
    ASSERT_EQ(copyDevice(DEVICE_FS, empty.c_str(), neverMade.c_str(), piece, 0), 0);
    EXPECT_EQ(readAll(neverMade), "");

    std::string moved = dir / "moved";
    ASSERT_EQ(renameDevice(DEVICE_FS, copy.c_str(), moved.c_str()), 0);
    ASSERT_EQ(removeDevice(DEVICE_FS, moved.c_str()), 0);
    // The file went with the previous call, and removing a missing file is an error that names the
    // path.
    EXPECT_EQ(removeDevice(DEVICE_FS, moved.c_str()), -1);
    expectError(304, (moved + " is an invalid disk device/file, reason: removing file").c_str());
}

TEST_F(DeviceTest, ResolvesAndTestsNames)
{
    FileName real;
    // A plain local name is placed in the dbfiles directory under the given home.
    ASSERT_EQ(getDeviceRealName(DEVICE_FS, "a.dbf", "/opt/h", real), 0);
    EXPECT_STREQ(real, "/opt/h/dbfiles/a.dbf");
    // A distributed name comes back untouched: the home is not prepended and the double slash
    // stays.
    ASSERT_EQ(getDeviceRealName(DEVICE_QFS, "+DG0//x", "/opt/h", real), 0);
    EXPECT_STREQ(real, "+DG0//x");
    // One plus sign and 254 letters make 255 characters, which is already over the limit for a
    // resolved name.
    std::string tooLong = "+" + std::string(254, 'q');
    EXPECT_EQ(getDeviceRealName(DEVICE_QFS, tooLong.c_str(), nullptr, real), -1);
    expectError(302, ("file " + tooLong + " is invalid because filename is too long").c_str());
    // Two dots are refused even as part of a longer name, where they would not mean the parent
    // directory.
    EXPECT_EQ(getDeviceRealName(DEVICE_FS, "..x", "/opt/h", real), -1);
    expectError(340, "the datafile name must not contain the string ..");

    dir.write("dbfiles/x.dbf", "x");
    EXPECT_FALSE(deviceExists(DEVICE_FS, "x.dbf", dir.path().c_str()));
    // The short name resolves to a file below dbfiles, so this directory has to exist before the
    // second write can turn the answer to true.
    std::filesystem::create_directories(dir / "dbfiles");
    dir.write("dbfiles/x.dbf", "x");
    EXPECT_TRUE(deviceExists(DEVICE_FS, "x.dbf", dir.path().c_str()));
    // A leading question mark stands for the home, so this spelling leads to the same file as the
    // short name.
    EXPECT_TRUE(deviceExists(DEVICE_FS, "?/dbfiles/x.dbf", dir.path().c_str()));
    // Failures to resolve answer false and leave no error behind.
    EXPECT_FALSE(deviceExists(DEVICE_FS, "..x", dir.path().c_str()));
    EXPECT_FALSE(deviceExists((DeviceType)0, "x", nullptr));
    EXPECT_EQ(codGetErrorCode(), 0u);

    EXPECT_TRUE(deviceIsDirectory(DEVICE_FS, dir.path().c_str()));
    std::string sub = dir / "sub";
    ASSERT_EQ(createDeviceDir(DEVICE_FS, sub.c_str()), 0);
    dir.write("sub/f", "abc");
    EXPECT_GT(getDeviceDiskSize(DEVICE_FS, (sub + "/f").c_str()), 0);
    // No client is registered, yet there is an answer: INT64_MAX is returned for types whose size
    // is not measured, as it is for the unknown type in UnknownTypesAreRefused.
    EXPECT_EQ(getDeviceDiskSize(DEVICE_QFS, "+x"), INT64_MAX);
    // The directory still holds the file f, so the removal has to take the contents along; a bare
    // rmdir would fail.
    ASSERT_EQ(removeDeviceDir(DEVICE_FS, sub.c_str()), 0);
    EXPECT_FALSE(fileExists(sub.c_str()));

    CodUint64 avail = 0;
    ASSERT_EQ(getDeviceAvlSpace(DEVICE_FS, dir.path().c_str(), &avail), 0);
    EXPECT_GT(avail, 0u);
    EXPECT_EQ(getDeviceAvlSpace(DEVICE_FS, (dir / "none").c_str(), &avail), -1);
    expectError(304, (dir / "none" + " is an invalid disk device/file, reason: getting device avl space").c_str());
    EXPECT_EQ(getDeviceAvlSpace(DEVICE_QFS, "+x", &avail), -1);
    expectError(4, "feature \"getting device avl space except fs device type\" has not been implemented yet");
}

TEST_F(DeviceTest, PunchesHolesKeepingTheSize)
{
    std::string path = dir.write("holes", std::string(65536, 'h'));
    CodInt32 fd = -1;
    ASSERT_EQ(openDevice(DEVICE_FS, path.c_str(), IOM_DEFAULT, &fd), 0);
    // Punches out the first half of the file. The reported size must stay 65536, and offset 100,
    // inside the hole, must then read as zero bytes instead of the letter h.
    ASSERT_EQ(devicePunchHole(DEVICE_FS, fd, 0, 32768), 0);
    CodUint64 size = 0;
    ASSERT_EQ(getDeviceSize(DEVICE_FS, fd, &size), 0);
    EXPECT_EQ(size, 65536u);
    char buf[4];
    ASSERT_EQ(readDevice(DEVICE_FS, fd, 100, buf, 4), 0);
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
    closeDevice(DEVICE_FS, fd);

    // A failure clears what the system call recorded and says only that holes are not supported.
    int pipeFds[2];
    // A pipe has no blocks on disk, so punching a hole in it is bound to fail in the system call.
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_EQ(devicePunchHole(DEVICE_FS, pipeFds[0], 0, 4096), -1);
    EXPECT_EQ(codGetErrorStackDepth(), 1u);
    expectError(323, "the file system does not support punch hole");
    close(pipeFds[0]);
    close(pipeFds[1]);
    // The distributed type gets the same answer with no client registered, so the refusal does not
    // depend on one.
    EXPECT_EQ(devicePunchHole(DEVICE_QFS, 3, 0, 4096), -1);
    expectError(323, "the file system does not support punch hole");
}

// The call is a plain function pointer, so a lambda stored here must not capture anything; the
// device type is its only input.
struct UnknownCase {
    const char* what;
    CodResult (*call)(DeviceType);
    const char* message;
};

// Runs the table of calls with types that have no implementation. The message differs by
// operation, so a wrong text shows which dispatcher answered.
TEST_F(DeviceTest, UnknownTypesAreRefused)
{
    // Static storage lets the read lambda use the buffer without capturing it, which the function
    // pointer in UnknownCase requires.
    static char buf[8];
    const UnknownCase cases[] = {
        {"open",
         [](DeviceType t) {
             CodInt32 h = -1;
             return openDevice(t, "n", IOM_DEFAULT, &h);
         },
         "n is an invalid disk device/file, reason: opening device"},
        {"create",
         [](DeviceType t) {
             CodInt32 h = -1;
             return createDevice(t, "n", 0, &h);
         },
         "n is an invalid disk device/file, reason: creating"},
        {"write", [](DeviceType t) { return writeDevice(t, 3, 0, "x", 1); },
         "It is an invalid disk device/file, reason: writing"},
        {"sync", [](DeviceType t) { return syncDevice(t, 3, COD_FALSE); },
         "It is an invalid disk device/file, reason: synchronizing"},
        {"readv", [](DeviceType t) { return readvDevice(t, 3, 0, nullptr, 0, 0); },
         "It is an invalid disk device/file, reason: read vector"},
        {"read", [](DeviceType t) { return readDevice(t, 3, 0, buf, 1); },
         "It is an invalid disk device/file, reason: reading"},
        {"truncate", [](DeviceType t) { return truncateDevice(t, 3, 0); },
         "It is an invalid disk device/file, reason: truncate"},
        {"extend", [](DeviceType t) { return extendDevice(t, 3, 0); },
         "It is an invalid disk device/file, reason: extend"},
        {"size",
         [](DeviceType t) {
             CodUint64 s;
             return getDeviceSize(t, 3, &s);
         },
         "It is an invalid disk device/file, reason: getDeviceSize"},
        {"remove", [](DeviceType t) { return removeDevice(t, "n"); },
         "n is an invalid disk device/file, reason: removing file"},
        {"rename", [](DeviceType t) { return renameDevice(t, "n", "m"); },
         "n is an invalid disk device/file, reason: renaming"},
        {"realname",
         [](DeviceType t) {
             FileName out;
             return getDeviceRealName(t, "n", "/h", out);
         },
         "n is an invalid disk device/file, reason: getting device real name"},
        {"mkdir", [](DeviceType t) { return createDeviceDir(t, "n"); },
         "n is an invalid disk device/file, reason: make dir"},
        {"rmdir", [](DeviceType t) { return removeDeviceDir(t, "n"); },
         "n is an invalid disk device/file, reason: removedir"},
        {"punch", [](DeviceType t) { return devicePunchHole(t, 3, 0, 1); },
         "It is an invalid disk device/file, reason: punch hole"},
        {"aio prep",
         [](DeviceType t) {
             AioCB cb;
             return prepDeviceAioReadv(t, &cb, 3, nullptr, 0, 0);
         },
         "It is an invalid disk device/file, reason: AIO request"},
        {"aio submit", [](DeviceType t) { return submitDeviceAio(t, 0, 0, nullptr); },
         "It is an invalid disk device/file, reason: AIO request"},
    };
    for (const UnknownCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Zero and DEVICE_COUNT are both outside the valid types, so each call is tried with both.
        for (DeviceType t : {(DeviceType)0, DEVICE_COUNT}) {
            EXPECT_EQ(c.call(t), -1);
            expectError(304, c.message);
        }
    }
    // These two have no failure code to return, so an unknown type yields a neutral value: false,
    // and INT64_MAX.
    EXPECT_FALSE(deviceIsDirectory((DeviceType)0, "/"));
    EXPECT_EQ(getDeviceDiskSize((DeviceType)0, "/"), INT64_MAX);
    closeDevice((DeviceType)0, 3);
}

// Without a client, calls that must deliver something fail with one common error, while sync, the
// yes-or-no questions and close pass quietly.
TEST_F(DeviceTest, DistributedNamesNeedARegisteredClient)
{
    CodInt32 h = -1;
    char buf[4];
    EXPECT_EQ(openDevice(DEVICE_QFS, "+DG0/a", IOM_DEFAULT, &h), -1);
    EXPECT_EQ(h, -1);
    expectError(5555, "QFS is not initialized by current instance");
    EXPECT_EQ(createDevice(DEVICE_QFS, "+DG0/a", 0, &h), -1);
    expectError(5555, "QFS is not initialized by current instance");
    EXPECT_EQ(readDevice(DEVICE_QFS, 5, 0, buf, 4), -1);
    expectError(5555, "QFS is not initialized by current instance");
    EXPECT_EQ(removeDevice(DEVICE_QFS, "+DG0/a"), -1);
    expectError(5555, "QFS is not initialized by current instance");
    // Sync reports success although no client is there, unlike the read on the same handle.
    EXPECT_EQ(syncDevice(DEVICE_QFS, 5, COD_TRUE), 0);
    EXPECT_FALSE(deviceExists(DEVICE_QFS, "+DG0/a", nullptr));
    EXPECT_FALSE(deviceIsDirectory(DEVICE_QFS, "+DG0"));
    closeDevice(DEVICE_QFS, 5);
    EXPECT_EQ(codGetErrorCode(), 0u);
}

// A stand-in client that records what reaches it.
struct FakeQfs {
    // Static because the registered operations are plain function pointers with no context
    // argument. The list outlives a test, so its user clears it first.
    static inline std::vector<std::string> calls;
    static CodResult open(const CodChar* path, CodInt32* handle)
    {
        calls.push_back(std::string("open ") + path);
        *handle = 42;
        return 0;
    }
    // Fails on purpose after recording the call, to show that closeDevice leaves no error behind.
    static CodResult close(CodInt32 handle)
    {
        calls.push_back("close " + std::to_string(handle));
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "close");
        return -1;
    }
    // Reports half of the bytes asked for, 4 of 8 in the test, with a successful result.
    // readDevice must notice the short count by itself.
    static CodResult read(CodInt32, CodInt64 offset, CodChar* buffer, CodUint32 size, CodUint32* readSize)
    {
        calls.push_back("read " + std::to_string(offset));
        memset(buffer, 'q', size);
        *readSize = size / 2;
        return 0;
    }
    // The flags arrive as 8 bits: the 0x1FF passed by the test is cut to 0xFF and recorded as 255.
    static CodResult create(const CodChar* path, CodUint8 flags, CodInt32* handle)
    {
        calls.push_back(std::string("create ") + path + " " + std::to_string(flags));
        *handle = 43;
        return 0;
    }
    static CodResult fail(const CodChar*)
    {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "client");
        return -1;
    }
    // Serves both exists and isDirectory. It records nothing, which is why neither question
    // appears in the expected list of calls.
    static CodBool yes(const CodChar*) { return COD_TRUE; }
};

TEST_F(DeviceTest, DistributedNamesGoToTheRegisteredClient)
{
    DeviceQfsOps ops = {};
    ops.openFile = FakeQfs::open;
    ops.closeFile = FakeQfs::close;
    ops.readFile = FakeQfs::read;
    ops.createFile = FakeQfs::create;
    ops.remove = FakeQfs::fail;
    ops.exists = FakeQfs::yes;
    ops.isDirectory = FakeQfs::yes;
    // Only seven operations are filled in and the rest stay null, so the test keeps to calls that
    // these seven serve.
    deviceRegisterQfsOps(&ops);
    FakeQfs::calls.clear();

    CodInt32 h = -1;
    ASSERT_EQ(openDevice(DEVICE_QFS, "+DG0/a", IOM_READONLY, &h), 0);
    EXPECT_EQ(h, 42);
    ASSERT_EQ(createDevice(DEVICE_QFS, "+DG0/b", 0x1FF, &h), 0);
    char buf[8];
    EXPECT_EQ(readDevice(DEVICE_QFS, 42, 512, buf, 8), -1);
    expectError(304, "It is an invalid disk device/file, reason: read size is less than expected");
    // The client's own error comes through as raised, not replaced by the 304 of the device layer.
    EXPECT_EQ(removeDevice(DEVICE_QFS, "+DG0/a"), -1);
    expectError(3, "invalid parameter, reason: client");
    closeDevice(DEVICE_QFS, 42);
    EXPECT_EQ(codGetErrorCode(), 0u);
    EXPECT_TRUE(deviceExists(DEVICE_QFS, "+DG0/a", "/h"));
    EXPECT_TRUE(deviceIsDirectory(DEVICE_QFS, "+DG0"));
    EXPECT_EQ(FakeQfs::calls,
              (std::vector<std::string>{"open +DG0/a", "create +DG0/b 255", "read 512", "close 42"}));
}

// Global because the log callback has no parameter through which a test could pass its own list.
std::vector<std::string> gLogLines;

// Stores a log entry as the error code, a space and the formatted text. Text beyond 511 characters
// is cut by vsnprintf.
void captureLog(CodLogLevel, CodInt32 errcode, const CodChar*, const CodChar*, CodInt32, const CodChar* fmt, ...)
{
    char line[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof(line), fmt, args);
    va_end(args);
    gLogLines.push_back(std::to_string(errcode) + " " + line);
}

TEST_F(DeviceTest, CleaningLogsAndDropsItsFailure)
{
    std::string path = dir.write("c", "x");
    cleanDevice(DEVICE_FS, path.c_str());
    EXPECT_FALSE(fileExists(path.c_str()));

    gLogLines.clear();
    // Callback and level belong to the whole process. They are put back right after the call under
    // test, before ASSERT_EQ can leave the function early.
    CodLogCallback oldCallback = codGetLogCallback();
    CodLogLevel oldLevel = codGetLogLevel();
    codSetLogCallback(captureLog);
    codSetLogLevel(COD_LOG_LEVEL_WARN);
    cleanDevice(DEVICE_FS, path.c_str());
    codSetLogCallback(oldCallback);
    codSetLogLevel(oldLevel);
    EXPECT_EQ(codGetErrorCode(), 0u);
    ASSERT_EQ(gLogLines.size(), 1u);
    // The path appears twice: once from the log text and once from the error message quoted inside
    // it.
    EXPECT_EQ(gLogLines[0], "304 failed to clean file " + path + ", errmsg " + path +
                                " is an invalid disk device/file, reason: removing file");
}

TEST_F(DeviceTest, ReadsVectorsAsynchronously)
{
    std::string data;
    for (int i = 0; i < 4096; i++) {
        data.push_back((char)('a' + i % 26));
    }
    std::string path = dir.write("aio", data);
    CodInt32 fd = -1;
    // This mode opens without O_DIRECT, so the odd buffer sizes and the offset 1000 below need no
    // alignment.
    ASSERT_EQ(openDevice(DEVICE_FS, path.c_str(), IOM_READONLY, &fd), 0);

    // The kernel accepts only a zeroed context for io_setup and fills it in.
    AioCtx ctx = 0;
    ASSERT_EQ(setupDeviceAio(&ctx, 8), 0);
    char a[100];
    char b[28];
    char c[64];
    struct iovec first[2] = {{a, sizeof(a)}, {b, sizeof(b)}};
    struct iovec second[1] = {{c, sizeof(c)}};
    AioCB cbs[2];
    ASSERT_EQ(prepDeviceAioReadv(DEVICE_FS, &cbs[0], fd, first, 2, 0), 0);
    EXPECT_EQ(cbs[0].aio_lio_opcode, 7);
    // For a vector read this field holds the number of buffers, 2, not the 128 bytes they add up
    // to.
    EXPECT_EQ(cbs[0].aio_nbytes, 2u);
    ASSERT_EQ(prepDeviceAioReadv(DEVICE_FS, &cbs[1], fd, second, 1, 1000), 0);
    // The kernel hands this value back in the event, which is how the loop below tells the second
    // request from the first.
    cbs[1].aio_data = 1;
    AioCB* list[2] = {&cbs[0], &cbs[1]};
    ASSERT_EQ(submitDeviceAio(DEVICE_FS, ctx, 2, list), 0);

    AioEvent events[2];
    CodInt32 done = 0;
    // Completions may come one at a time and in either order. Each round asks for at least one and
    // at most the number still missing, and appends after those received; a round without events
    // ends the test instead of spinning.
    while (done < 2) {
        CodInt32 n = getDeviceAioEvents(ctx, 1, 2 - done, events + done, 1000);
        ASSERT_GT(n, 0);
        done += n;
    }
    for (const AioEvent& e : events) {
        // The result is the byte count: 64 for the tagged request, 100 + 28 = 128 for the other.
        EXPECT_EQ(e.res, e.data == 1 ? 64 : 128);
    }
    EXPECT_EQ(std::string(a, 100) + std::string(b, 28), data.substr(0, 128));
    EXPECT_EQ(std::string(c, 64), data.substr(1000, 64));
    ASSERT_EQ(destroyDeviceAio(ctx), 0);
    closeDevice(DEVICE_FS, fd);

    // The context was passed to destroy by value, so the variable still holds the old id; the
    // kernel rejects it with EINVAL, 22.
    EXPECT_EQ(aioSubmit(ctx, 1, list), -1);
    expectError(506, "system call io_submit error, errno = 22");
    // Room for zero events is invalid as well and gives the same errno, but the message names
    // io_setup.
    EXPECT_EQ(aioSetup(&ctx, 0), -1);
    expectError(506, "system call io_setup error, errno = 22");
}

}  // namespace
