// The distributed file-system client over the stand-in interface library (tests/fakes/fake_qfsi.c),
// which keeps its files in the "fs" folder of a home made for the test process.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "error/oxi_oxs_errors.h"
#include "infra/error_fixture.h"
#include "infra/fresh_process.h"
#include "infra/scoped_env.h"
#include "infra/temp_dir.h"
#include "io/oxi_device.h"
#include "io/qfs/oxi_qfs_client.h"
#include "thread/oxi_thread.h"

namespace {

namespace fs = std::filesystem;

const std::string kFakeDir = ZOR_FAKE_QFS_S3_DIR;

void recordError(int code, const char* message)
{
    COD_RAISE((CodUint32)code, "%s", message);
}

// Loads a stand-in by its full path, so that the client's load by file name finds it.
void* preload(const std::string& variant)
{
    // The handle is not closed anywhere here, so the library stays loaded for the rest of the
    // process and the function pointers taken from it remain valid.
    void* lib = dlopen((kFakeDir + "/" + variant + "/libqfsi.so").c_str(), RTLD_NOW);
    EXPECT_NE(lib, nullptr) << dlerror();
    // EXPECT_NE records the failure but carries on, so this check keeps the hook lookup from
    // running on a null handle.
    if (lib != nullptr) {
        auto set = reinterpret_cast<void (*)(void (*)(int, const char*))>(dlsym(lib, "fakeQfsiSetErrorHook"));
        set(recordError);
    }
    return lib;
}

// One home for the process: the client keeps the first socket address it was given.
struct Home {
    TempDir dir;
    Home()
    {
        fs::create_directories(dir / "instance");
        fs::create_directories(dir / "fs");
        // qfscInit refuses a home without instance/zorfs.ipc. An empty one is enough for it, as
        // the suite's own initialisation shows.
        dir.write("instance/zorfs.ipc", "");
    }
    // Maps a client path to its place on disk, taking the path without its leading plus: "+d/f" is
    // checked through local("d/f").
    std::string local(const std::string& rel) const { return dir / ("fs/" + rel); }
};

Home& home()
{
    // Built on first use and then shared, so the tests in one process see the same directory tree;
    // TearDown empties its "fs" folder between them.
    static Home h;
    return h;
}

class QfsClientTest : public CleanErrorTest {
protected:
    static void SetUpTestSuite()
    {
        lib_ = preload("qfsi");
        ScopedEnv env(QFS_HOME_ENV, home().dir.path().c_str());
        ASSERT_EQ(qfscInit(), 0) << codGetLastErrorMsg();
    }
    void TearDown() override
    {
        fs::remove_all(home().dir / "fs");
        fs::create_directories(home().dir / "fs");
        fakeFn<void (*)(int)>(lib_, "fakeQfsiFailConnect")(0);
        fakeFn<void (*)(int)>(lib_, "fakeQfsiFailFstat")(0);
        fakeFn<void (*)(CodUint32)>(lib_, "fakeQfsiExtraEntries")(0);
        CleanErrorTest::TearDown();
    }
    // These helpers are static so that code running in other threads can use them without a
    // fixture object, as the worker lambda in the last test does.
    static int openConnections() { return fakeFn<int (*)()>(lib_, "fakeQfsiOpenConnections")(); }
    static int connectCount() { return fakeFn<int (*)()>(lib_, "fakeQfsiConnectCount")(); }
    static void failConnect(int code) { fakeFn<void (*)(int)>(lib_, "fakeQfsiFailConnect")(code); }

    static void* lib_;
};

void* QfsClientTest::lib_ = nullptr;

// Needs a process of its own because a client once initialised by the other tests would no longer
// give this error. The second thread shows that the answer does not depend on which thread asks.
TEST(QfsClientFreshTest, EveryThreadGets5555BeforeInit)
{
    IN_FRESH_PROCESS({
        QfsStat st;
        EXPECT_EQ(qfscStat("+a", &st), -1);
        EXPECT_EQ(codGetErrorCode(), (CodError)ERR_QFS_NOT_INIT);
        EXPECT_STREQ(codGetLastErrorMsg(), "QFS is not initialized by current instance");
        std::thread other([] {
            CodInt32 handle = -1;
            EXPECT_EQ(qfscOpenFile("+a", &handle), -1);
            EXPECT_EQ(codGetErrorCode(), (CodError)ERR_QFS_NOT_INIT);
            // The two yes/no calls have no way to report a failure, so before initialisation they
            // simply answer false.
            EXPECT_FALSE(qfscExists("+a"));
            EXPECT_FALSE(qfscIsDirectory("+"));
        });
        other.join();
        // The device layer has no client either.
        CodInt32 handle = -1;
        EXPECT_EQ(openDevice(DEVICE_QFS, "+a", IOM_DEFAULT, &handle), -1);
        EXPECT_EQ(codGetErrorCode(), (CodError)ERR_QFS_NOT_INIT);
    });
}

TEST(QfsClientFreshTest, MissingLibraryIs509)
{
    // Nothing is preloaded here, so the load by file name fails. Just the start of the message is
    // compared, since the loader's own text follows it.
    IN_FRESH_PROCESS({
        EXPECT_EQ(qfscInit(), -1);
        EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_LOAD_LIB_FAILED);
        EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("failed to load dynamic library libqfsi.so, ", 0), 0u);
    });
}

// A load that fails halfway must leave the client uninitialised: the qfscStat afterwards still
// reports ERR_QFS_NOT_INIT and does not call into a partly resolved library.
TEST(QfsClientFreshTest, FirstMissingSymbolInResolutionOrderIs511)
{
    // The variant lacks qfsiReadSysFile and qfsiFetchSysDiskInfo; the latter is resolved first.
    IN_FRESH_PROCESS({
        preload("qfsi_missing");
        ScopedEnv env(QFS_HOME_ENV, home().dir.path().c_str());
        EXPECT_EQ(qfscInit(), -1);
        EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_GET_SYMS_FAILED);
        EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("failed to get symbol qfsiFetchSysDiskInfo, ", 0), 0u);
        QfsStat st;
        EXPECT_EQ(qfscStat("+", &st), -1);
        EXPECT_EQ(codGetErrorCode(), (CodError)ERR_QFS_NOT_INIT);
    });
}

TEST_F(QfsClientTest, HomeIsChecked)
{
    // An existing absolute directory without the ipc entry, so it gets past the length and
    // absolute path checks and fails at the last one.
    TempDir noIpc;
    struct Case {
        const char* value;  // null: unset
        CodError code;
        std::string message;
    } cases[] = {
        {nullptr, ERR_CMM_ENV_ERROR, "failed to get current environment \"ZORCS_HOME\", environment not found"},
        {"", (CodError)ERR_QFS_INVALID_HOME, "invalid QFS home: too short"},
        {"relative/home", (CodError)ERR_QFS_INVALID_HOME, "invalid QFS home: not an absolute path"},
        {noIpc.path().c_str(), (CodError)ERR_QFS_INVALID_HOME,
         "invalid QFS home: cannot access 'zorfs.ipc' in QFS home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        ScopedEnv env(QFS_HOME_ENV, c.value);
        // The suite has already initialised the client, yet the home is checked again on this
        // call. Other tests go on using that client, so a refused home must not undo the first
        // initialisation.
        EXPECT_EQ(qfscInit(), -1);
        expectError(c.code, c.message.c_str());
    }
}

TEST_F(QfsClientTest, FileOperationsRoundTrip)
{
    ASSERT_EQ(qfscMakeDir("+d"), 0);
    CodInt32 h = -1;
    ASSERT_EQ(qfscCreateFile("+d/f", 0, &h), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qfscWriteFile(h, 0, "hello world", 11), 0);
    // Offset 11 is directly behind "hello world", so the two bytes extend the content to 13.
    ASSERT_EQ(qfscWriteFileCopy(h, 11, "!!", 2, 1), 0);
    CodUint64 size = 0;
    ASSERT_EQ(qfscGetSize(h, &size), 0);
    EXPECT_EQ(size, 13u);

    char buf[32] = {};
    CodUint32 count = 0;
    // The buffer asks for 32 bytes, but only 13 - 6 = 7 remain after offset 6. A short read is a
    // success, and count tells how much of the buffer is valid.
    ASSERT_EQ(qfscReadFile(h, 6, buf, sizeof(buf), &count), 0);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(std::string(buf, count), "world!!");
    char a[5], b[6];
    // The two pieces add up to the 11 bytes requested, and the read fills them in order. Neither
    // has a terminator, hence the strings built with explicit lengths.
    struct iovec v[2] = {{a, 5}, {b, 6}};
    ASSERT_EQ(qfscReadvFile(h, 0, v, 2, 11), 0);
    EXPECT_EQ(std::string(a, 5) + std::string(b, 6), "hello world");
    ASSERT_EQ(qfscReadFileCopy(h, 0, buf, 5, 0), 0);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // Overwrites the first two bytes in place, so "hello" becomes "HEllo" and the 4 bytes read
    // back are "HEll".
    ASSERT_EQ(qfscWriteSysFile(h, 0, "HE", 2), 0);
    CodUint64 value = 0;
    ASSERT_EQ(qfscReadSysFile(h, 0, buf, 4, &value), 0);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(std::string(buf, 4), "HEll");

    // The argument is the new total size, not an increment: the 13 bytes grow to 100, not 113.
    ASSERT_EQ(qfscExtendFile(h, 100), 0);
    ASSERT_EQ(qfscGetSize(h, &size), 0);
    EXPECT_EQ(size, 100u);
    // A connection closed under the size request reads as a closed service.
    fakeFn<void (*)(int)>(lib_, "fakeQfsiFailFstat")(ERR_CMM_CONNECT_CLOSED);
    EXPECT_EQ(qfscGetSize(h, &size), -1);
    expectError((CodError)ERR_QFS_IS_CLOSED, "QFS is already closed");
    // An injected failure stays in force until it is set back to 0.
    fakeFn<void (*)(int)>(lib_, "fakeQfsiFailFstat")(0);
    ASSERT_EQ(qfscTruncateFile(h, 5), 0);
    QfsStat st = {};
    ASSERT_EQ(qfscStat("+d/f", &st), 0);
    EXPECT_EQ(st.qfsMode, (CodUint32)E_QFS_FILE_OBJ);
    EXPECT_EQ(st.fileSize, 5u);
    EXPECT_EQ(qfscCloseFile(h), 0);

    ASSERT_EQ(qfscRename("+d/f", "+d/g"), 0);
    EXPECT_FALSE(fs::exists(home().local("d/f")));
    EXPECT_TRUE(fs::exists(home().local("d/g")));
    ASSERT_EQ(qfscOpenFile("+d/g", &h), 0);
    EXPECT_EQ(qfscCloseFile(h), 0);
    // A failed close is dropped.
    EXPECT_EQ(qfscCloseFile(h), 0);
    EXPECT_EQ(codGetErrorCode(), 0u);

    // The library's own failure passes through unchanged.
    EXPECT_EQ(qfscOpenFile("+d/none", &h), -1);
    EXPECT_EQ(codGetErrorCode(), 313u);
    codCleanError();
}

// The device type selects the client, so the handle from createDevice has to be passed back with
// the same DEVICE_QFS. No registration is needed beyond the qfscInit done for the suite.
TEST_F(QfsClientTest, DeviceLayerReachesTheClient)
{
    CodInt32 h = -1;
    ASSERT_EQ(createDevice(DEVICE_QFS, "+dev", 0, &h), 0) << codGetLastErrorMsg();
    ASSERT_EQ(writeDevice(DEVICE_QFS, h, 0, "abc", 3), 0);
    char buf[3];
    ASSERT_EQ(readDevice(DEVICE_QFS, h, 0, buf, 3), 0);
    EXPECT_EQ(std::string(buf, 3), "abc");
    CodUint64 size = 0;
    ASSERT_EQ(getDeviceSize(DEVICE_QFS, h, &size), 0);
    EXPECT_EQ(size, 3u);
    closeDevice(DEVICE_QFS, h);
    EXPECT_TRUE(deviceExists(DEVICE_QFS, "+dev", nullptr));
    ASSERT_EQ(createDeviceDir(DEVICE_QFS, "+dir"), 0);
    EXPECT_TRUE(deviceIsDirectory(DEVICE_QFS, "+dir"));
    ASSERT_EQ(removeDevice(DEVICE_QFS, "+dev"), 0);
    EXPECT_FALSE(fs::exists(home().local("dev")));
}

TEST_F(QfsClientTest, ExistsAndIsDirectoryNeverFail)
{
    ASSERT_EQ(qfscMakeDir("+dir"), 0);
    home().dir.write("fs/file", "x");
    struct Case {
        const char* path;
        bool exists;
        bool isDir;
    } cases[] = {{"+dir", false, true}, {"+file", true, false}, {"+missing", false, false}, {"bad", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(qfscExists(c.path) != COD_FALSE, c.exists);
        EXPECT_EQ(qfscIsDirectory(c.path) != COD_FALSE, c.isDir);
        // A lookup that finds nothing must not leave its error behind, or a caller could later
        // mistake it for the failure of another call.
        EXPECT_EQ(codGetErrorCode(), 0u);
    }
}

TEST_F(QfsClientTest, RemoveTakesFilesAndEmptyDirectories)
{
    ASSERT_EQ(qfscMakeDir("+empty"), 0);
    ASSERT_EQ(qfscMakeDir("+full"), 0);
    home().dir.write("fs/full/x", "x");
    home().dir.write("fs/file", "x");
    EXPECT_EQ(qfscRemove("+file"), 0);
    EXPECT_EQ(qfscRemove("+empty"), 0);
    EXPECT_EQ(qfscRemove("+full"), -1);  // removeDir takes only an empty directory
    EXPECT_EQ(codGetErrorCode(), 321u);
    codCleanError();
    EXPECT_FALSE(fs::exists(home().local("file")));
    EXPECT_FALSE(fs::exists(home().local("empty")));
    EXPECT_TRUE(fs::exists(home().local("full/x")));
}

TEST_F(QfsClientTest, RemoveDirTakesAWholeTreeButNeverTheRoot)
{
    // Files on several levels plus an empty folder force the removal to work from the bottom up,
    // since the library deletes a directory only once it is empty. The file "keep" lies beside the
    // tree and shows that the removal stays inside it.
    fs::create_directories(home().local("t/a/b"));
    fs::create_directories(home().local("t/empty"));
    home().dir.write("fs/t/a/b/f1", "1");
    home().dir.write("fs/t/a/f2", "2");
    home().dir.write("fs/t/f3", "3");
    home().dir.write("fs/keep", "k");
    ASSERT_EQ(qfscRemoveDir("+t"), 0) << codGetLastErrorMsg();
    EXPECT_FALSE(fs::exists(home().local("t")));
    EXPECT_TRUE(fs::exists(home().local("keep")));

    // A single file is removed as well.
    EXPECT_EQ(qfscRemoveDir("+keep"), 0);
    EXPECT_FALSE(fs::exists(home().local("keep")));

    home().dir.write("fs/stays", "s");
    // Asking to remove the root reports success although nothing is deleted, so a caller can't
    // conclude from 0 that the content is gone.
    EXPECT_EQ(qfscRemoveDir("+"), 0);
    EXPECT_TRUE(fs::exists(home().local("stays")));

    EXPECT_EQ(qfscRemoveDir("+gone"), -1);
    expectError(ERR_CMM_REMOVE_DIRECTORY, "failed to remove directory +gone, directory does not exist");
}

TEST_F(QfsClientTest, TheRootWrittenWithSlashesIsNeverRemovedEither)
{
    home().dir.write("fs/stays", "s");
    fs::create_directories(home().local("dir"));
    home().dir.write("fs/dir/f", "f");
    // The root must be recognised in each of these spellings; a comparison with "+" alone would
    // let "+/" through as an ordinary directory and empty the whole storage. The device layer is
    // checked as a second way in.
    for (const char* root : {"+", "+/", "+//"}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(qfscRemoveDir(root), 0);
        EXPECT_EQ(removeDeviceDir(DEVICE_QFS, root), 0);
        EXPECT_TRUE(fs::exists(home().local("stays")));
        EXPECT_TRUE(fs::exists(home().local("dir/f")));
    }
}

TEST_F(QfsClientTest, EntriesCountedBeyondTheListingAreNotRead)
{
    // The subfolder has a file of its own, so the excess count also has to be handled when the
    // removal descends a level.
    fs::create_directories(home().local("t/sub"));
    home().dir.write("fs/t/a", "a");
    home().dir.write("fs/t/sub/b", "b");
    // Each listing counts more entries than the array sized by the directory's count holds: only
    // those filled are taken.
    fakeFn<void (*)(CodUint32)>(lib_, "fakeQfsiExtraEntries")(3);
    ASSERT_EQ(qfscRemoveDir("+t"), 0) << codGetLastErrorMsg();
    EXPECT_FALSE(fs::exists(home().local("t")));
}

TEST_F(QfsClientTest, StatisticsAskForTheirKind)
{
    struct Case {
        CodResult (*call)(CodUint32, CodPointer);
        CodUint32 kind;
    } cases[] = {
        {qfscGetDgStats, QFS_FETCH_DG_INFO},          {qfscGetFgStats, QFS_FETCH_FG_INFO},
        {qfscGetDiskStats, QFS_FETCH_DISK_INFO},      {qfscGetFileStats, QFS_FETCH_FILE_INFO},
        {qfscFetchDataDiskInfo, QFS_FETCH_DATA_DISK}, {qfscFetchSysDiskInfo, 1000},
    };
    for (const Case& c : cases) {
        CodUint32 record[2] = {};
        ASSERT_EQ(c.call(42, record), 0);
        EXPECT_EQ(record[0], c.kind);
        EXPECT_EQ(record[1], 42u);
    }
    struct Pool {
        CodUint32 type;
        bool unsupported;
        CodUint32 kind;
    } pools[] = {{QFS_SYSTEM_AREA, false, QFS_FETCH_MEM_INFO},
                 {QFS_SHARED_POOL, false, QFS_FETCH_SHM_INFO},
                 {7, true, 0xFFFFFFFF}};
    for (const Pool& p : pools) {
        // An unsupported pool type is not an error: the call returns 0, sets the flag and leaves
        // the record alone, which the preset 0xFFFFFFFF proves for type 7.
        CodUint32 record[2] = {0xFFFFFFFF, 0};
        // Starting with a nonzero value means the supported rows pass only if the call actually
        // clears the flag.
        CodBool unsupported = 9;
        ASSERT_EQ(qfscGetMemoryPoolStats(p.type, record, &unsupported), 0);
        EXPECT_EQ(unsupported != COD_FALSE, p.unsupported);
        EXPECT_EQ(record[0], p.kind);
    }
    CodBool previous = 9;
    ASSERT_EQ(qfscDisableVerify(COD_TRUE, &previous), 0);
    EXPECT_EQ(previous, COD_FALSE);
    // The second call reads back the setting made by the first and also restores the initial one
    // for the tests that follow.
    ASSERT_EQ(qfscDisableVerify(COD_FALSE, &previous), 0);
    EXPECT_EQ(previous, COD_TRUE);

    int x = 0, y = 0, z = 0;
    qfscInitWriteCb(&x, &y, &z);
    qfscInitIVerifyCbs(&z, 7, &x);
    auto cb = fakeFn<CodPointer (*)(int)>(lib_, "fakeQfsiCallback");
    EXPECT_EQ(cb(0), &x);
    EXPECT_EQ(cb(2), &z);
    EXPECT_EQ(cb(3), &z);
    EXPECT_EQ(cb(4), reinterpret_cast<CodPointer>(7));
    EXPECT_EQ(cb(5), &x);
}

// The argument points to a result variable on the starter's stack, so the starter has to stop the
// thread before that variable goes out of scope.
void statRoot(CodThread* thread)
{
    QfsStat st;
    *static_cast<CodResult*>(thread->arg) = qfscStat("+", &st);
}

TEST_F(QfsClientTest, EachThreadHasItsOwnConnectionClosedWhenItEnds)
{
    QfsStat st;
    // Makes sure this thread already has its connection before the counts are taken, so base
    // includes it even when the test runs alone.
    ASSERT_EQ(qfscStat("+", &st), 0);
    int base = openConnections();
    int connects = connectCount();
    ASSERT_EQ(qfscStat("+", &st), 0);
    EXPECT_EQ(connectCount(), connects);  // the thread keeps its connection

    // Two rounds show that a new thread opens a new connection instead of reusing an old one: the
    // total of connects rises by one per round while the number open falls back to base.
    for (int i = 0; i < 2; ++i) {
        CodResult result = -1;
        CodThread t;
        codInitThread(nullptr, &t, statRoot, COD_THREAD_STACK_SIZE, &result, "QFS_USER");
        ASSERT_EQ(codStartThread(&t), 0);
        codStopThread(&t);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(openConnections(), base);  // closed by the thread starter at its end
        EXPECT_EQ(connectCount(), connects + i + 1);
    }
    // Closes just the calling thread's connection, so the count drops by one.
    qfscClean();
    EXPECT_EQ(openConnections(), base - 1);
    qfscClean();  // nothing left: nothing done
    EXPECT_EQ(openConnections(), base - 1);
}

TEST_F(QfsClientTest, AClosedServiceIs5564AndTheNextCallRetries)
{
    // A new thread has no connection yet, so its first call must connect and meets the injected
    // failure. The main thread may still hold an open connection and would not notice it.
    std::thread worker([] {
        QfsStat st;
        int base = openConnections();
        failConnect(ERR_CMM_CONNECT_CLOSED);
        EXPECT_EQ(qfscStat("+", &st), -1);
        expectError((CodError)ERR_QFS_IS_CLOSED, "QFS is already closed");
        failConnect(5513);
        EXPECT_EQ(qfscStat("+", &st), -1);
        EXPECT_EQ(codGetErrorCode(), 5513u);  // other codes pass unchanged
        codCleanError();
        // Neither failed attempt may leave a connection behind; the next successful call then adds
        // exactly one.
        EXPECT_EQ(openConnections(), base);
        failConnect(0);
        EXPECT_EQ(qfscStat("+", &st), 0);
        EXPECT_EQ(openConnections(), base + 1);
        // A plain std::thread does not go through the starter that closes the connection at a
        // thread's end, so the worker has to do it itself.
        qfscClean();
    });
    worker.join();
}

}  // namespace
