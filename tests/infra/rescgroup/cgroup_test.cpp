// Control groups on a temporary folder standing in for the control-group root: the file-system
// type and the processor count come from the test, the control files are made beforehand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "infra/error_fixture.h"
#include "infra/log_capture.h"
#include "rescgroup/oxi_cgroup.h"
#include "rescgroup/oxi_cgroup_internal.h"
#include "infra/temp_dir.h"

namespace {

// A file-system type that is neither control groups nor tmpfs, so the code under test has to
// reject it as a control-group root.
constexpr CodInt64 kExt4Magic = 0xEF53;

// These three values reach the fakes through globals because the hooks take plain functions with
// no context argument. SetUp puts them back before each test, so a test may change them freely.
CodInt64 gFsType = CGROUP2_FS_MAGIC;
bool gProbeFails = false;
CodInt32 gCpus = 8;

// The path is ignored, so even a root that does not exist gets a type. On failure the output is
// left unwritten, which means a caller cannot rely on it after -1.
CodInt32 fakeProbe(const CodChar*, CodInt64* fsType)
{
    if (gProbeFails) {
        return -1;
    }
    *fsType = gFsType;
    return 0;
}

CodInt32 fakeCpus()
{
    return gCpus;
}

// Folder names expected under SYS_GROUP. The tests use the list both to prepare the tree and to
// check what a start made, so a new background group must be added here or its folder goes
// unchecked.
const std::vector<std::string> kBackground = {
    "HEALTH_MONITOR", "ZORDB", "TIMER", "BUFFER_POOL", "PRELOADER", "SMON", "CKPT", "DBWR",
    "LISTENER_LOG", "TCP_LSNR", "HOT_CACHE_RECYCLE", "LOGW", "MMON", "JOB_QUEUE", "USER_SYS",
};

// The struct is zeroed first, so every result field starts as an empty string and a value that was
// not found can be told apart. The copies are unbounded: pass only short literals.
CpuStat statOf(const char* plan, const char* group)
{
    CpuStat stat = {};
    strcpy(stat.plan, plan);
    strcpy(stat.consumerGroup, group);
    return stat;
}

// True only for an existing folder; a missing path and a plain file both give false. Symbolic
// links are followed.
bool isDir(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Holds one temporary root per test and builds the same paths the code under test is expected to
// derive. The usual order is makeTree, then init, or ready for both; after that a test adds the
// control files it needs and calls the operations, which work on the global gCgroup.
class CgroupTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        // gCgroup is global and outlives a test, so it is cleared on both sides: a start in one
        // test must not leave paths or an enabled mode for the next.
        memset(&gCgroup, 0, sizeof(gCgroup));
        gFsType = CGROUP2_FS_MAGIC;
        gProbeFails = false;
        gCpus = 8;
        cgroupSetFsTypeProbe(fakeProbe);
        cgroupSetCpuCountSource(fakeCpus);
    }
    void TearDown() override
    {
        // A null probe puts the real file-system check back, so code running after this fixture
        // does not get the fake's answer.
        cgroupSetFsTypeProbe(nullptr);
        cgroupSetCpuCountSource(nullptr);
        memset(&gCgroup, 0, sizeof(gCgroup));
        CleanErrorTest::TearDown();
    }

    // Version 1 keeps the CPU controller in its own folder, version 2 has a single tree. The
    // node's folder is therefore cpu/ZORDB/CL/N1 under the root for version 1 and ZORDB/CL/N1 for
    // version 2.
    std::string base(int version) const { return dir_ / (version == 1 ? "cpu/ZORDB" : "ZORDB"); }
    std::string cluster(int version) const { return base(version) + "/CL"; }
    // CL and N1 must stay the same as the ids that init passes, or the tests would look in folders
    // the start never used.
    std::string node(int version) const { return cluster(version) + "/N1"; }

    void mkdirs(const std::string& p) const { std::filesystem::create_directories(p); }
    // Creates the file or replaces its whole content. The parent folder must exist: otherwise the
    // stream fails to open and nothing is made, without an error.
    void touch(const std::string& p, const std::string& content = "") const
    {
        std::ofstream(p, std::ios::binary) << content;
    }

    // The tree an administrator and the kernel would have made: under version 2 every folder of
    // the node already exists with its control files.
    void makeTree(int version, bool withNodeFolders) const
    {
        // A start with CPU control refuses a missing cluster folder, so this level is made even
        // when the node's folders are left out.
        mkdirs(cluster(version));
        if (version == 1) {
            mkdirs(dir_ / "cpu");
        } else {
            // A version 2 start writes the process id here, above the cluster. On an ordinary file
            // system nobody else would make the file.
            touch(base(2) + "/cgroup.procs");
        }
        // Stopping here leaves the node level to the start itself. That works for version 1; under
        // version 2 the start also needs control files inside the folders, which are made below.
        if (!withNodeFolders) {
            return;
        }
        std::vector<std::string> folders = {node(version), node(version) + "/SYS_GROUP",
                                            node(version) + "/DEFAULT_CONSUMER_GROUP"};
        for (const std::string& b : kBackground) {
            folders.push_back(node(version) + "/SYS_GROUP/" + b);
        }
        for (const std::string& f : folders) {
            mkdirs(f);
            if (version == 2) {
                touch(f + "/cgroup.type");
                touch(f + "/cgroup.subtree_control");
            }
        }
    }

    // Returns the result instead of asserting, so that tests of failing starts can use it too. It
    // sets the faked file-system type itself, overriding an earlier value of gFsType.
    CodResult init(int version, RsrcMode mode = RSRC_MODE_CPU)
    {
        gFsType = version == 1 ? CGROUP1_FS_MAGIC : CGROUP2_FS_MAGIC;
        // cgroupInit takes non-const character pointers, so the texts are held in local strings
        // that offer writable buffers.
        std::string root = dir_.path();
        std::string cl = "CL";
        std::string nd = "N1";
        return cgroupInit(root.data(), mode, cl.data(), nd.data());
    }

    // Initialised on a prepared tree; the node's folders exist.
    void ready(int version)
    {
        makeTree(version, true);
        // A fatal assertion leaves only this helper, not the test that called it: after a failed
        // start the test body still runs on, with the failure recorded.
        ASSERT_EQ(init(version), 0) << codGetLastErrorMsg();
    }

    TempDir dir_;
};

// An accepted type decides the version, and tmpfs counts as version 1 whether or not a cpu folder
// exists. An unaccepted type and a probe that fails are separate errors, and both set the version
// to invalid.
TEST_F(CgroupTest, VersionFollowsTheFileSystemType)
{
    struct Case {
        CodInt64 type;
        bool cpuFolder;
        CgroupVersion version;
        CodError error;
    };
    const Case cases[] = {
        {CGROUP2_FS_MAGIC, false, CGROUP_V2, 0},
        {CGROUP1_FS_MAGIC, false, CGROUP_V1, 0},
        {CGROUP_TMPFS_MAGIC, true, CGROUP_V1, 0},
        {CGROUP_TMPFS_MAGIC, false, CGROUP_V1, 0},
        {kExt4Magic, true, CGROUP_INVALID_VERSION, ERR_RES_CGROUP_NO_MOUNT},
    };
    for (const Case& c : cases) {
        // A fresh root for each case, so a cpu folder made for one case cannot be seen by the
        // next.
        TempDir root;
        if (c.cpuFolder) {
            mkdirs(root / "cpu");
        }
        gFsType = c.type;
        // Preset to version 2, so the cases expecting version 1 or the invalid version also show
        // that the output was written.
        CgroupVersion version = CGROUP_V2;
        CodResult ret = getCgroupVersion(root.path().c_str(), &version);
        EXPECT_EQ(version, c.version) << std::hex << c.type;
        if (c.error == 0) {
            EXPECT_EQ(ret, 0);
        } else {
            EXPECT_EQ(ret, -1);
            expectError(c.error, "resource control is not mounted");
        }
    }
    // From here the type is not known at all, so the error names the root folder instead of a
    // missing mount.
    gProbeFails = true;
    CgroupVersion version = CGROUP_V1;
    EXPECT_EQ(getCgroupVersion("/no/such/root", &version), -1);
    EXPECT_EQ(version, CGROUP_INVALID_VERSION);
    expectError(ERR_RES_CGROUP_ROOT_DIR_HANDLE, "resource control root dir /no/such/root is invalid");

    // The real probe: a missing root cannot be probed.
    cgroupSetFsTypeProbe(nullptr);
    EXPECT_EQ(getCgroupVersion((dir_ / "missing").c_str(), &version), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_RES_CGROUP_ROOT_DIR_HANDLE);
}

TEST_F(CgroupTest, TmpfsRootWithoutTheCpuControllerIsVersion1)
{
    // Without CPU control the start succeeds; with it, the missing cluster folder is the error.
    gFsType = CGROUP_TMPFS_MAGIC;
    std::string root = dir_.path();
    std::string cl = "CL";
    std::string nd = "N1";
    // With no CPU control the start does not look for the cluster folder, yet it still fills in
    // the version and the node's path, as the next checks show.
    ASSERT_EQ(cgroupInit(root.data(), RSRC_MODE_NONE, cl.data(), nd.data()), 0) << codGetLastErrorMsg();
    EXPECT_EQ(gCgroup.version, CGROUP_V1);
    EXPECT_EQ(std::string(gCgroup.cpuNodePath), root + "/cpu/ZORDB/CL/N1");
    EXPECT_TRUE(cgroupIsClose());
    EXPECT_EQ(cgroupInit(root.data(), RSRC_MODE_CPU, cl.data(), nd.data()), -1);
    expectError(ERR_RES_CGROUP_CLUSTER_DIR_NOT_EXISTING,
                ("cgroup directory " + root + "/cpu/ZORDB/CL is not existed, please create cgroup directory first")
                    .c_str());
    // Neither start may create the controller's folder: a failed start with CPU control must not
    // make up the tree it found missing.
    EXPECT_FALSE(isDir(root + "/cpu"));
}

TEST_F(CgroupTest, InitVersion1BuildsPathsAndFolders)
{
    // Only the cluster folder exists, so the folders checked below can only come from the start.
    makeTree(1, false);
    ASSERT_EQ(init(1), 0) << codGetLastErrorMsg();
    EXPECT_EQ(gCgroup.version, CGROUP_V1);
    EXPECT_EQ(std::string(gCgroup.hostPath), dir_.path());
    EXPECT_EQ(std::string(gCgroup.cpuClusterPath), dir_.path() + "/cpu/ZORDB/CL");
    EXPECT_EQ(std::string(gCgroup.cpuNodePath), dir_.path() + "/cpu/ZORDB/CL/N1");
    EXPECT_TRUE(cgroupIsOpen());
    EXPECT_FALSE(cgroupIsClose());
    EXPECT_TRUE(isDir(node(1) + "/SYS_GROUP"));
    EXPECT_TRUE(isDir(node(1) + "/DEFAULT_CONSUMER_GROUP"));
    for (const std::string& b : kBackground) {
        EXPECT_TRUE(isDir(node(1) + "/SYS_GROUP/" + b)) << b;
    }
    // A second start finds every folder in place.
    EXPECT_EQ(init(1), 0);
}

TEST_F(CgroupTest, InitVersion2MovesTheProcessAndMakesThreadedGroups)
{
    makeTree(2, true);
    // Started from a thread other than the main one, the process file still gets the process id:
    // a thread id there would move the whole process while naming one thread.
    CodResult ret = -1;
    std::string msg;
    // The message is copied inside the thread that ran the start, so the assertion below can print
    // it after that thread has ended.
    std::thread starter([&] {
        ret = init(2);
        msg = codGetLastErrorMsg();
    });
    // The join must come before ret and msg are read: they are shared without a lock, and the join
    // makes the thread's writes visible.
    starter.join();
    ASSERT_EQ(ret, 0) << msg;
    EXPECT_EQ(std::string(gCgroup.cpuClusterPath), dir_.path() + "/ZORDB/CL");
    // An exact comparison: the file holds the decimal process id with no line end.
    EXPECT_EQ(readAll(base(2) + "/cgroup.procs"), std::to_string(getpid()));
    std::vector<std::string> folders = {node(2), node(2) + "/SYS_GROUP", node(2) + "/DEFAULT_CONSUMER_GROUP"};
    for (const std::string& b : kBackground) {
        folders.push_back(node(2) + "/SYS_GROUP/" + b);
    }
    // The node, both groups below it and every background folder must all be switched to threaded
    // mode and pass the cpu controller on.
    for (const std::string& f : folders) {
        EXPECT_EQ(readAll(f + "/cgroup.type"), "threaded") << f;
        EXPECT_EQ(readAll(f + "/cgroup.subtree_control"), "+cpu") << f;
    }
}

TEST_F(CgroupTest, InitFailures)
{
    // A background folder whose control files cannot be written is named in the error.
    makeTree(2, true);
    // Removing the folder takes its control files along. The start can make the folder again, but
    // on an ordinary file system it comes back empty and the control writes fail.
    std::filesystem::remove_all(node(2) + "/SYS_GROUP/TIMER");
    EXPECT_EQ(init(2), -1);
    expectError(ERR_RES_CGROUP_CREATE_FAIL, "resource control cgroup name TIMER is failed to be created");

    // The process cannot be moved: CPU control is turned off.
    std::filesystem::remove(base(2) + "/cgroup.procs");
    EXPECT_EQ(init(2), -1);
    // Although the start was asked for CPU control, this failure switches it off. A start that
    // fails on the version leaves it on, see UnknownVersionIsNotMounted.
    EXPECT_FALSE(cgroupIsOpen());
    codCleanError();

    TempDir empty;
    std::string root = empty.path();
    std::string cl = "CL";
    std::string nd = "N1";
    // An empty id is reported with the same wording as a null one; the cluster is tested with the
    // empty text and the node with a null pointer.
    std::string none;
    gFsType = CGROUP1_FS_MAGIC;
    EXPECT_EQ(cgroupInit(root.data(), RSRC_MODE_CPU, cl.data(), nd.data()), -1);
    expectError(ERR_RES_CGROUP_CLUSTER_DIR_NOT_EXISTING,
                ("cgroup directory " + root +
                 "/cpu/ZORDB/CL is not existed, please create cgroup directory first")
                    .c_str());
    EXPECT_EQ(cgroupInit(root.data(), RSRC_MODE_CPU, none.data(), nd.data()), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: cluster id is null");
    EXPECT_EQ(cgroupInit(root.data(), RSRC_MODE_CPU, cl.data(), nullptr), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: node id is null");

    // At start an unaccepted file-system type is reported as an invalid root folder, whereas
    // getCgroupVersion called directly reports that resource control is not mounted.
    gFsType = kExt4Magic;
    EXPECT_EQ(cgroupInit(root.data(), RSRC_MODE_CPU, cl.data(), nd.data()), -1);
    expectError(ERR_RES_CGROUP_ROOT_DIR_HANDLE, ("resource control root dir " + root + " is invalid").c_str());

    // A root of 64 characters is already too long. The faked type is still the unaccepted one
    // here, yet the length is reported, so the length is judged first.
    std::string longRoot(64, 'r');
    EXPECT_EQ(cgroupInit(longRoot.data(), RSRC_MODE_CPU, cl.data(), nd.data()), -1);
    expectError(ERR_RES_CGROUP_ROOT_DIR_LENGTH_TOO_LONG,
                ("resource control root dir " + longRoot + " is too long").c_str());

    gFsType = CGROUP1_FS_MAGIC;
    // The node's path gets 14 characters from /cpu/ZORDB/CL/ and 127 from the id, 141 on top of
    // the root, which no longer fits its buffer. The cluster folder is made beforehand so that its
    // absence is not the error instead.
    std::string longNode(127, 'n');
    makeTree(1, false);
    root = dir_.path();
    EXPECT_EQ(cgroupInit(root.data(), RSRC_MODE_CPU, cl.data(), longNode.data()), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_FORMAT_STR_OVERFLOW);
}

// A mode without CPU control makes each operation succeed without doing anything, even with
// arguments that would be refused or would fail when control is on.
TEST_F(CgroupTest, WithoutCpuControlNothingIsTouched)
{
    makeTree(1, false);
    ASSERT_EQ(init(1, RSRC_MODE_MEM), 0);
    EXPECT_TRUE(cgroupIsClose());
    EXPECT_FALSE(isDir(node(1)));
    // The last two numbers are the CPU share and then the CPU limit: here a share of 10 and a
    // limit of 50.
    CgroupCtx ctx = {"NIGHT", "REPORTS", 77, 10, 50};
    EXPECT_EQ(cgroupCreateConsumerGroup(&ctx), 0);
    EXPECT_EQ(cgroupMatchUserWriteTid(1234, "REPORTS", 77), 0);
    // A null name passes only because control is off; ThreadMoves shows the same call refused when
    // it is on.
    EXPECT_EQ(cgroupWriteSysThreadId(1234, nullptr), 0);
    EXPECT_EQ(cgroupUpdateSysGroup(10), 0);
    CpuStat stat = {};
    EXPECT_EQ(cgroupGetCpuStat(&stat, 77), 0);
    EXPECT_TRUE(std::filesystem::is_empty(cluster(1)));

    // Before any start every operation is a no-op as well.
    memset(&gCgroup, 0, sizeof(gCgroup));
    EXPECT_EQ(cgroupMatchUserWriteTid(1234, nullptr, 0), 0);
    EXPECT_EQ(codGetErrorCode(), 0);
}

// The quota is the limit's percentage of all processors over a period of 100000: 8 processors at
// 50 percent give 8 * 100000 * 50 / 100 = 400000. A limit of 0 means unlimited, written as -1 or
// max. Version 1 shares are the share times 1024, so 10 gives 10240. The version 2 weights fit
// share times processors held within 1 to 10000: 10 * 8 = 80, 0 becomes 1, and 100 * 200 = 20000
// becomes 10000.
TEST_F(CgroupTest, QuotaAndShareTexts)
{
    struct Case {
        int version;
        CodInt32 cpus;
        CodInt32 limit;
        CodInt32 share;
        const char* quota;   // null: left as it was
        const char* shares;  // null: left as it was
    };
    const Case cases[] = {
        {1, 8, 50, 10, "400000", "10240"},
        {1, 8, 0, 0, "-1", "0"},
        {1, 8, 100, 100, "800000", "102400"},
        {1, 8, 101, -1, nullptr, nullptr},
        {2, 8, 50, 10, "400000 100000", "80"},
        {2, 8, 0, 0, "max 100000", "1"},
        {2, 200, 100, 100, "20000000 100000", "10000"},
        {2, 8, -1, 101, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        TempDir root;
        // Each case starts anew with its own root and version, so nothing from the previous case's
        // start may remain.
        memset(&gCgroup, 0, sizeof(gCgroup));
        gCpus = c.cpus;
        gFsType = c.version == 1 ? CGROUP1_FS_MAGIC : CGROUP2_FS_MAGIC;
        std::string r = root.path();
        std::string cl = "CL";
        std::string nd = "N1";
        std::string n = r + (c.version == 1 ? "/cpu/ZORDB/CL/N1" : "/ZORDB/CL/N1");
        // The group's folder is made ahead so that its control files can be put in place before
        // the call; the call accepts a folder that already exists.
        mkdirs(n + "/USER_GROUP_77");
        mkdirs(r + "/cpu");
        // Matters for version 2 only. In a version 1 case the parent folder does not exist and
        // this call makes nothing.
        touch(r + "/ZORDB/cgroup.procs");
        for (const char* f : {"cgroup.type", "cgroup.subtree_control"}) {
            touch(n + "/" + f);
            mkdirs(n + "/SYS_GROUP");
            mkdirs(n + "/DEFAULT_CONSUMER_GROUP");
            touch(n + "/SYS_GROUP/" + f);
            touch(n + "/DEFAULT_CONSUMER_GROUP/" + f);
            for (const std::string& b : kBackground) {
                mkdirs(n + "/SYS_GROUP/" + b);
                touch(n + "/SYS_GROUP/" + b + "/" + f);
            }
        }
        ASSERT_EQ(cgroupInit(r.data(), RSRC_MODE_ALL, cl.data(), nd.data()), 0) << codGetLastErrorMsg();
        std::string quotaFile = n + "/USER_GROUP_77/" + (c.version == 1 ? "cpu.cfs_quota_us" : "cpu.max");
        std::string shareFile = n + "/USER_GROUP_77/" + (c.version == 1 ? "cpu.shares" : "cpu.weight");
        // A limit or share outside 0 to 100 is skipped without an error, so its file must keep
        // this text. Where a value is expected the file starts empty.
        touch(quotaFile, c.quota == nullptr ? "kept" : "");
        touch(shareFile, c.shares == nullptr ? "kept" : "");
        CgroupCtx ctx = {"NIGHT", "REPORTS", 77, c.share, c.limit};
        EXPECT_EQ(cgroupCreateConsumerGroup(&ctx), 0) << codGetLastErrorMsg();
        EXPECT_EQ(readAll(quotaFile), c.quota == nullptr ? "kept" : c.quota) << c.version << " " << c.limit;
        EXPECT_EQ(readAll(shareFile), c.shares == nullptr ? "kept" : c.shares) << c.version << " " << c.share;
    }
}

// The plan chooses the folder: SYS_GROUP puts the group's name below SYS_GROUP, TOALL puts it
// directly below the node, and other plans use USER_GROUP_ with the id. Plan names match in either
// case, while the group's name keeps its own. For an ordinary plan the name never enters the path,
// so ../../escape does no harm there, and the largest 64-bit id is printed unsigned.
TEST_F(CgroupTest, ConsumerGroupFolders)
{
    ready(1);
    struct Case {
        const char* plan;
        const char* group;
        CodUint64 id;
        std::string folder;
    };
    const Case cases[] = {
        {"NIGHT", "REPORTS", 77, "USER_GROUP_77"},
        {"SYS_GROUP", "REPORTS", 77, "SYS_GROUP/REPORTS"},
        {"sys_group", "Batch$#_1", 5, "SYS_GROUP/Batch$#_1"},
        {"toall", "REPORTS", 77, "REPORTS"},
        {"NIGHT", "../../escape", 18446744073709551615ull, "USER_GROUP_18446744073709551615"},
    };
    for (const Case& c : cases) {
        CgroupCtx ctx = {};
        strcpy(ctx.plan, c.plan);
        strcpy(ctx.consumerGroup, c.group);
        ctx.consumerGroupId = c.id;
        // Out-of-range values mean that no control file is written. Otherwise the call would fail,
        // as a new folder on an ordinary file system has no such files.
        ctx.cpuLimit = -1;
        ctx.cpuShare = -1;
        EXPECT_EQ(cgroupCreateConsumerGroup(&ctx), 0) << codGetLastErrorMsg();
        EXPECT_TRUE(isDir(node(1) + "/" + c.folder)) << c.folder;
    }
}

// Sessions switching to a new consumer group at once each ask for its folder: every one of them
// finds it made, none is told it failed.
TEST_F(CgroupTest, GroupMadeByManyThreadsAtOnce)
{
    ready(1);
    constexpr int kThreads = 6;
    std::atomic<int> failures{0};
    std::string firstError;
    for (int round = 0; round < 100; round++) {
        // The folder is removed before each round, so all threads again compete to be the one that
        // creates it.
        std::filesystem::remove_all(node(1) + "/USER_GROUP_5");
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&] {
                started++;
                // A simple barrier: no thread goes on until all six have started, which makes the
                // calls overlap as closely as possible. The counter is local to the round, and the
                // joins below keep it alive long enough.
                while (started.load() < kThreads) {
                    std::this_thread::yield();
                }
                CgroupCtx ctx = {"NIGHT", "REPORTS", 5, -1, -1};
                if (cgroupCreateConsumerGroup(&ctx) != 0) {
                    // Only the thread that raises the count from 0 stores its message, so
                    // firstError has a single writer and needs no lock. It is read after all
                    // threads are joined.
                    if (failures++ == 0) {
                        firstError = codGetLastErrorMsg();
                    }
                    codCleanError();
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        ASSERT_TRUE(isDir(node(1) + "/USER_GROUP_5"));
    }
    EXPECT_EQ(failures.load(), 0) << firstError;
}

TEST_F(CgroupTest, GroupNamesThatCannotBeFoldersAreRefused)
{
    ready(1);
    // The refused kinds are an empty name, one character more than the 66 allowed, a leading dot,
    // a slash, a space, a line end and bytes outside ASCII.
    const std::string names[] = {"", std::string(67, 'a'), ".hidden", "..", "a/b", "a b", "x\n", "na\xC3\xAFve"};
    for (const char* plan : {"SYS_GROUP", "TOALL"}) {
        for (const std::string& name : names) {
            CgroupCtx ctx = {};
            strcpy(ctx.plan, plan);
            // The struct was zeroed and at most its size less one is copied, so the name always
            // ends with a zero byte.
            memcpy(ctx.consumerGroup, name.data(), std::min<size_t>(name.size(), sizeof(ctx.consumerGroup) - 1));
            // Limit and share are valid, so the name alone can be the reason for the refusal.
            ctx.cpuLimit = 50;
            ctx.cpuShare = 10;
            EXPECT_EQ(cgroupCreateConsumerGroup(&ctx), -1) << name;
            expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: cgroup name is invalid");
        }
    }
    CpuStat stat = {};
    strcpy(stat.plan, "SYS_GROUP");
    // Reading statistics and moving a system thread build paths from names too, so the same check
    // has to guard them.
    strcpy(stat.consumerGroup, "../..");
    EXPECT_EQ(cgroupGetCpuStat(&stat, 0), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: cgroup name is invalid");
    std::string sysName = "../DEFAULT_CONSUMER_GROUP";
    EXPECT_EQ(cgroupWriteSysThreadId(1, sysName.data()), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: cgroup name is invalid");
    // Only the folders made by the start are there.
    size_t count = 0;
    // Counts the direct children of the node only. The two are SYS_GROUP and
    // DEFAULT_CONSUMER_GROUP; a refused name that still became a folder would raise the count.
    for (auto& e : std::filesystem::directory_iterator(node(1))) {
        (void)e;
        count++;
    }
    EXPECT_EQ(count, 2u);

    // The longest name allowed is a folder.
    CgroupCtx ctx = {};
    strcpy(ctx.plan, "TOALL");
    std::string longest(66, 'g');
    strcpy(ctx.consumerGroup, longest.c_str());
    ctx.cpuLimit = -1;
    ctx.cpuShare = -1;
    EXPECT_EQ(cgroupCreateConsumerGroup(&ctx), 0);
    EXPECT_TRUE(isDir(node(1) + "/" + longest));
}

TEST_F(CgroupTest, WriteFailuresAreReportedAndLogged)
{
    ready(1);
    LogCapture log;
    // The new folder has no control files: the kernel would have made them.
    CgroupCtx ctx = {"NIGHT", "REPORTS", 77, 10, 50};
    EXPECT_EQ(cgroupCreateConsumerGroup(&ctx), -1);
    expectError(ERR_RES_CGROUP_WRITE_FAIL, "unable to write cgroup file of consumer group REPORTS");
    EXPECT_TRUE(log.contains("[RSRC] fail to write cpu.cfs_quota_us, invalid parameter 50"));

    // The folder from the first call is still there. With the quota file present the call gets one
    // step further and now fails on the shares, which shows that the quota is written first.
    touch(node(1) + "/USER_GROUP_77/cpu.cfs_quota_us");
    EXPECT_EQ(cgroupCreateConsumerGroup(&ctx), -1);
    expectError(ERR_RES_CGROUP_WRITE_FAIL, "unable to write cgroup file of consumer group REPORTS");
    EXPECT_TRUE(log.contains("[RSRC] fail to write cpu.shares, invalid parameter 10"));

    // A folder that cannot be made.
    std::filesystem::remove_all(node(1));
    // With a plain file in the place of the node's folder, no folder can be created below it.
    touch(node(1));
    EXPECT_EQ(cgroupCreateConsumerGroup(&ctx), -1);
    expectError(ERR_RES_CGROUP_CREATE_FAIL, "resource control cgroup name REPORTS is failed to be created");
}

TEST_F(CgroupTest, SystemGroupShare)
{
    ready(1);
    EXPECT_EQ(cgroupUpdateSysGroup(30), -1);
    expectError(ERR_RES_CGROUP_WRITE_FAIL, "unable to write cgroup file of consumer group SYS_GROUP");
    touch(node(1) + "/SYS_GROUP/cpu.shares");
    EXPECT_EQ(cgroupUpdateSysGroup(30), 0);
    // The share is scaled as for consumer groups: 30 * 1024 = 30720.
    EXPECT_EQ(readAll(node(1) + "/SYS_GROUP/cpu.shares"), "30720");
}

// With no group name a thread goes to the default group, the name sys_group in either case leads
// to SYS_GROUP/USER_SYS, and an ordinary name is found by its id. Version 2 moves single threads
// through cgroup.threads.
TEST_F(CgroupTest, ThreadMoves)
{
    ready(2);
    std::string def = node(2) + "/DEFAULT_CONSUMER_GROUP/cgroup.threads";
    std::string userSys = node(2) + "/SYS_GROUP/USER_SYS/cgroup.threads";
    std::string timer = node(2) + "/SYS_GROUP/TIMER/cgroup.threads";
    std::string user = node(2) + "/USER_GROUP_77/cgroup.threads";
    // The start makes no user groups, so this folder has to be added before its thread file.
    mkdirs(node(2) + "/USER_GROUP_77");
    for (const std::string& f : {def, userSys, timer, user}) {
        touch(f);
    }
    EXPECT_EQ(cgroupMatchUserWriteTid(101, nullptr, 0), 0);
    EXPECT_EQ(readAll(def), "101");
    EXPECT_EQ(cgroupMatchUserWriteTid(102, "sys_group", 0), 0);
    EXPECT_EQ(readAll(userSys), "102");
    EXPECT_EQ(cgroupMatchUserWriteTid(103, "DEFAULT_CONSUMER_GROUP", 0), 0);
    EXPECT_EQ(readAll(def), "103");
    EXPECT_EQ(cgroupMatchUserWriteTid(104, "REPORTS", 77), 0);
    EXPECT_EQ(readAll(user), "104");
    std::string sysName = "TIMER";
    // 4000000000 is above 2147483647, so the id must be formatted as unsigned or it would come out
    // negative.
    EXPECT_EQ(cgroupWriteSysThreadId(4000000000u, sysName.data()), 0);
    EXPECT_EQ(readAll(timer), "4000000000");
    EXPECT_EQ(cgroupWriteSysThreadId(1, nullptr), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason:  sysName is null");
}

TEST_F(CgroupTest, FailedMoveFallsBackToTheDefaultGroup)
{
    ready(1);
    std::string def = node(1) + "/DEFAULT_CONSUMER_GROUP/tasks";
    touch(def);
    LogCapture log;
    // USER_GROUP_77 was never made, so the first write fails. The call still returns -1 although
    // the fallback put the thread in the default group: the caller learns that the requested group
    // was not used.
    EXPECT_EQ(cgroupMatchUserWriteTid(1234, "REPORTS", 77), -1);
    EXPECT_EQ(readAll(def), "1234");
    EXPECT_TRUE(log.contains("[RSRC] fail to write thread id 1234 into group REPORTS, rewrite to DEFAULT_GROUP"));
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();

    // The fallback failing as well still reports the first failure only.
    std::filesystem::remove(def);
    EXPECT_EQ(cgroupMatchUserWriteTid(1234, "REPORTS", 77), -1);
    // The earlier error was cleared above, so a depth of 1 counts this call alone: the failed
    // fallback adds no second entry.
    EXPECT_EQ(codGetErrorStackDepth(), 1u);
}

TEST_F(CgroupTest, UnknownVersionIsNotMounted)
{
    // A start that failed on the version leaves no paths: nothing may be made or written.
    gFsType = kExt4Magic;
    std::string root = dir_.path();
    std::string cl = "CL";
    std::string nd = "N1";
    EXPECT_EQ(cgroupInit(root.data(), RSRC_MODE_CPU, cl.data(), nd.data()), -1);
    codCleanError();
    // Control counts as on because the mode was asked for, so the operations do not take the no-op
    // way and must notice the unknown version themselves.
    ASSERT_TRUE(cgroupIsOpen());
    CgroupCtx ctx = {"NIGHT", "REPORTS", 77, 10, 50};
    EXPECT_EQ(cgroupCreateConsumerGroup(&ctx), -1);
    expectError(ERR_RES_CGROUP_NO_MOUNT, "resource control is not mounted");
    EXPECT_EQ(cgroupUpdateSysGroup(10), -1);
    expectError(ERR_RES_CGROUP_NO_MOUNT, "resource control is not mounted");
    EXPECT_EQ(cgroupMatchUserWriteTid(1, "REPORTS", 77), -1);
    expectError(ERR_RES_CGROUP_NO_MOUNT, "resource control is not mounted");
    std::string sysName = "TIMER";
    EXPECT_EQ(cgroupWriteSysThreadId(1, sysName.data()), -1);
    expectError(ERR_RES_CGROUP_NO_MOUNT, "resource control is not mounted");
    CpuStat stat = statOf("NIGHT", "REPORTS");
    EXPECT_EQ(cgroupGetCpuStat(&stat, 77), -1);
    expectError(ERR_RES_CGROUP_NO_MOUNT, "resource control is not mounted");
    // With an empty node path the group's folder would have ended up here, at the top of the file
    // system.
    EXPECT_FALSE(isDir("/USER_GROUP_77"));
}

// A start that found the version but could not build the node's path (an id missing or too long)
// must not leave the groups to be made from an empty path, at the top of the file system, nor in
// the folders of an earlier start.
TEST_F(CgroupTest, StartWithoutNodePathIsNotMounted)
{
    // A good start comes first, so valid paths from it could be reused by mistake when the later
    // starts fail.
    ready(1);
    // An unusual id, so that a folder of this name at the top of the file system can hardly be
    // there for another reason.
    const std::string marker = "USER_GROUP_9137402";
    std::string cl = "CL";
    std::string nd = "N1";
    std::string none;
    std::string longNode(127, 'n');
    struct Case {
        CodChar* cluster;
        CodChar* node;
    } cases[] = {{none.data(), nd.data()}, {cl.data(), nullptr}, {cl.data(), longNode.data()}};
    std::string root = dir_.path();
    for (const Case& c : cases) {
        EXPECT_EQ(cgroupInit(root.data(), RSRC_MODE_CPU, c.cluster, c.node), -1);
        codCleanError();
        // Limit and share are out of range, so creating the folder is all the call would do, and a
        // wrong path could not hide behind a failed control write.
        CgroupCtx ctx = {"NIGHT", "REPORTS", 9137402, -1, -1};
        EXPECT_EQ(cgroupCreateConsumerGroup(&ctx), -1);
        expectError(ERR_RES_CGROUP_NO_MOUNT, "resource control is not mounted");
        EXPECT_EQ(cgroupMatchUserWriteTid(1, nullptr, 0), -1);
        expectError(ERR_RES_CGROUP_NO_MOUNT, "resource control is not mounted");
        // The result is kept before the stray folder is removed, so the test cleans up after
        // itself and still fails.
        bool atTop = isDir("/" + marker);
        if (atTop) {
            rmdir(("/" + marker).c_str());
        }
        EXPECT_FALSE(atTop);
        EXPECT_FALSE(isDir(node(1) + "/" + marker));
    }
}

TEST_F(CgroupTest, CpuStatisticsVersion1)
{
    ready(1);
    std::string g = node(1) + "/USER_GROUP_77";
    mkdirs(g);
    // Version 1 splits the values over two files: user and system time come from cpuacct.stat, the
    // periods and throttling from cpu.stat. The blank line in the text must be skipped.
    touch(g + "/cpuacct.stat", "user 4711\n\nsystem 815\n");
    touch(g + "/cpu.stat", "nr_periods 12\nnr_throttled 3\nthrottled_time 99000\n");
    CpuStat stat = statOf("NIGHT", "REPORTS");
    strcpy(stat.user, "stale");
    ASSERT_EQ(cgroupGetCpuStat(&stat, 77), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(stat.user, "4711");
    EXPECT_STREQ(stat.system, "815");
    EXPECT_STREQ(stat.nrPeriods, "12");
    EXPECT_STREQ(stat.nrThrottled, "3");
    EXPECT_STREQ(stat.throttledTime, "99000");

    // A missing file fails and leaves the outputs empty.
    std::filesystem::remove(g + "/cpuacct.stat");
    EXPECT_EQ(cgroupGetCpuStat(&stat, 77), -1);
    // The struct still held 4711 from the first call. It must be cleared, so that an old value is
    // not taken for a new one.
    EXPECT_STREQ(stat.user, "");
    codCleanError();
}

TEST_F(CgroupTest, CpuStatisticsVersion2AndBackgroundGroups)
{
    ready(2);
    std::string text = "usage_usec 1000\nuser_usec 600\nsystem_usec 400\nnr_periods 7\nnr_throttled 2\n"
                       "throttled_usec 5000\n";
    touch(node(2) + "/SYS_GROUP/TIMER/cpu.stat", text);
    CpuStat stat = {};
    // The caller passes only the background group's number; the call fills in the plan and group
    // name itself. Under version 2 all five values come from the one cpu.stat file.
    ASSERT_EQ(cgroupGetBackgroundCpuStat(&stat, TIMER), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(stat.plan, "SYS_GROUP");
    EXPECT_STREQ(stat.consumerGroup, "TIMER");
    EXPECT_STREQ(stat.user, "600");
    EXPECT_STREQ(stat.system, "400");
    EXPECT_STREQ(stat.nrPeriods, "7");
    EXPECT_STREQ(stat.nrThrottled, "2");
    EXPECT_STREQ(stat.throttledTime, "5000");

    // A file without some of the known lines is no error: the fields concerned stay empty and the
    // call succeeds.
    touch(node(2) + "/DEFAULT_CONSUMER_GROUP/cpu.stat", "usage_usec 1\nuser_usec 2\n");
    CpuStat def = statOf("TOALL", "DEFAULT_CONSUMER_GROUP");
    ASSERT_EQ(cgroupGetCpuStat(&def, 0), 0);
    EXPECT_STREQ(def.user, "2");
    EXPECT_STREQ(def.system, "");

    // The enumerator that counts the groups is not itself a group, so it is refused.
    EXPECT_EQ(cgroupGetBackgroundCpuStat(&stat, CGROUP_SYS_THREAD_COUNT), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INVALID_PARAMETER);
    codCleanError();
}

// Kernels add lines to the statistics files and put some between the known ones; every value is
// found by its name.
TEST_F(CgroupTest, CpuStatisticsAreReadByName)
{
    struct Case {
        int version;
        std::string acct;
        std::string cpu;
        std::vector<std::string> want;  // user, system, periods, throttled, throttled time
    };
    // A line of more than 500 characters follows a known one. It must neither make the call fail
    // nor disturb the value already found.
    const std::string cut = "nr_periods 8\n" + std::string(520, 'x') + " 1\n";
    const std::vector<Case> cases = {
        {2, "",
         "usage_usec 1000\nuser_usec 600\nsystem_usec 400\ncore_sched.force_idle_usec 0\nnr_periods 7\n"
         "nr_throttled 2\nthrottled_usec 5000\nnr_bursts 0\nburst_usec 0\n",
         {"600", "400", "7", "2", "5000"}},
        {2, "", "nr_throttled 2\nthrottled_usec 5000\nuser_usec 600\nusage_usec 1000\nsystem_usec 400\n",
         {"600", "400", "", "2", "5000"}},
        {2, "", cut, {"", "", "8", "", ""}},
        {1, "system 815\nuser 4711\n",
         "nr_periods 12\nnr_throttled 3\nnr_bursts 0\nburst_time 0\nthrottled_time 99000\nwait_sum 7\n",
         {"4711", "815", "12", "3", "99000"}},
        {1, "user 4711\n", "throttled_time 99000\n", {"4711", "", "", "", "99000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpu);
        // The cases share one folder and switch versions, so the earlier tree and its statistics
        // files are cleared before the next one is made.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            std::filesystem::remove_all(entry.path());
        }
        memset(&gCgroup, 0, sizeof(gCgroup));
        ready(c.version);
        std::string g = node(c.version) + "/USER_GROUP_77";
        mkdirs(g);
        touch(g + "/cpu.stat", c.cpu);
        if (c.version == 1) {
            touch(g + "/cpuacct.stat", c.acct);
        }
        CpuStat stat = statOf("NIGHT", "REPORTS");
        // Some cases have no nr_periods line and expect an empty text, so this old value shows
        // that the fields are reset before reading.
        strcpy(stat.nrPeriods, "stale");
        ASSERT_EQ(cgroupGetCpuStat(&stat, 77), 0) << codGetLastErrorMsg();
        EXPECT_EQ(std::vector<std::string>({stat.user, stat.system, stat.nrPeriods, stat.nrThrottled,
                                            stat.throttledTime}),
                  c.want);
    }
}

// Needs no fixture, as it reads only fixed tables. The names must match the folder names used
// under SYS_GROUP, and a number past the last group gives null.
TEST(CgroupNames, BackgroundGroupNames)
{
    EXPECT_STREQ(cgroupGetSysThreadName(HEALTH_MONITOR), "HEALTH_MONITOR");
    EXPECT_STREQ(cgroupGetSysThreadName(HOT_CACHE_RECYCLE), "HOT_CACHE_RECYCLE");
    EXPECT_STREQ(cgroupGetSysThreadName(USER_SYS), "USER_SYS");
    EXPECT_EQ(cgroupGetSysThreadName(CGROUP_SYS_THREAD_COUNT), nullptr);
    EXPECT_STREQ(gCpuFiles[CGROUP_V1].basePath, "cpu/ZORDB");
    EXPECT_STREQ(gCpuFiles[CGROUP_V2].taskFile, "cgroup.threads");
}

}  // namespace
