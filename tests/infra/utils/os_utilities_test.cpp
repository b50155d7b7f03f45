// Dynamic loading, bounded functions, machine facts, addresses and ports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "error/oxi_error_base.h"
#include "utils/oxi_dl.h"
#include "utils/oxi_os_stat.h"
#include "utils/oxi_os_stat_internal.h"
#include "utils/oxi_safec.h"
#include "utils/oxi_timer.h"
#include "utils/oxi_utilities.h"

namespace {

namespace fs = std::filesystem;

// Runs the cod helpers for libraries, bounded strings and memory, machine facts, addresses, ports,
// hex digits, sleeping and options against the real process and small made-up files. The fixture
// gives a test a scratch directory named after the process id, and clears the error state on both
// sides so that a check of the error code sees what that test raised. Tests of system readers
// write an imitation file with writeFile and pass its path in, then call the real counterpart with
// loose bounds. Tests that touch process-wide state, such as standard input or optind, put it back
// themselves. The port conversion test at the end stands outside the fixture and clears the error
// state itself.
class OsUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        codCleanError();
        dir_ = fs::temp_directory_path() / ("zor_os_util_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        codCleanError();
        // Tests in one process share the same directory name, so files left here would be seen by
        // the next test.
        fs::remove_all(dir_);
    }
    // The name may hold subdirectories, which are created first. The temporary stream closes at
    // the end of its statement, so the content is on disk before the path is returned.
    std::string writeFile(const std::string& name, const std::string& content)
    {
        fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << content;
        return p.string();
    }
    fs::path dir_;
};

TEST_F(OsUtilTest, DynamicLibraries)
{
    CodPointer handle = nullptr;
    ASSERT_EQ(codDynamicLibOpen("libm.so.6", &handle), 0);
    ASSERT_NE(handle, nullptr);
    CodPointer same = handle;
    // A non-null handle makes the open succeed without loading anything, so even a library that
    // does not exist gives 0. A handle must therefore be null for a load to be attempted.
    EXPECT_EQ(codDynamicLibOpen("libnothing.so", &handle), 0) << "an open handle is kept";
    EXPECT_EQ(handle, same);

    CodPointer sym = nullptr;
    EXPECT_EQ(codDynamicLibGetSym(handle, "cos", &sym), 0);
    EXPECT_NE(sym, nullptr);
    // The Try variant reports a missing symbol through a null result alone; the error code is
    // still 0 after both lookups. codDynamicLibGetSym below raises 511 for the same name.
    EXPECT_EQ(codDynamicLibTryGetSym(handle, "cos"), sym);
    EXPECT_EQ(codDynamicLibTryGetSym(handle, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(codGetErrorCode(), 0u);

    EXPECT_EQ(codDynamicLibGetSym(handle, "no_such_symbol_here", &sym), -1);
    EXPECT_EQ(codGetErrorCode(), 511u);
    // rfind with position 0 is a starts-with test. The text after the comma is left unchecked.
    EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("failed to get symbol no_such_symbol_here, ", 0), 0u);
    codCleanError();

    EXPECT_EQ(codDynamicLibClose(&handle), 0);
    EXPECT_EQ(handle, nullptr);
    // Closing sets the handle to null, and closing a null handle succeeds, so a repeated close
    // does no harm.
    EXPECT_EQ(codDynamicLibClose(&handle), 0);

    EXPECT_EQ(codDynamicLibOpen("libzor_missing_lib.so", &handle), -1);
    EXPECT_EQ(codGetErrorCode(), 509u);
    EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("failed to load dynamic library libzor_missing_lib.so, ", 0), 0u);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(OsUtilTest, BoundedStrings)
{
    char dest[16] = "keep";
    // The size counts the terminator: ten characters need 11 bytes. With 10 the copy is refused
    // whole, returning 0 and leaving "keep", rather than truncating.
    EXPECT_EQ(codSafeStrCpy(dest, 10, "0123456789"), 0u);
    EXPECT_STREQ(dest, "keep");
    EXPECT_EQ(codSafeStrCpy(dest, 11, "0123456789"), 10u);
    EXPECT_STREQ(dest, "0123456789");
    EXPECT_EQ(codSafeStrCpy(nullptr, 11, "x"), 0u);
    EXPECT_EQ(codSafeStrCpy(dest, 0, "x"), 0u);

    strcpy(dest, "ab");
    // The size is that of the whole buffer, not the room left: "ab" plus "cd" plus the terminator
    // fills exactly 5. The result counts the appended characters, here 2.
    EXPECT_EQ(codSafeStrCat(dest, 5, "cd"), 2u);
    EXPECT_STREQ(dest, "abcd");
    EXPECT_EQ(codSafeStrCat(dest, 5, "e"), 0u);
    EXPECT_STREQ(dest, "abcd");

    // The scan stops at the bound, so a string longer than the limit reports the limit.
    EXPECT_EQ(codSafeStrLen("hello", 3), 3u);
    EXPECT_EQ(codSafeStrLen("hi", 10), 2u);
    EXPECT_EQ(codSafeStrLen(nullptr, 10), 0u);
    EXPECT_EQ(codSafeStrLen("hi", 0), 0u);
}

TEST_F(OsUtilTest, BoundedMemory)
{
    char dest[8] = "1234567";
    const char src[] = "abcdefgh";
    struct Case {
        void* dest;
        CodSize dsize;
        const void* src;
        CodSize count;
        CodInt32 result;
    };
    // A count above the size fails with -1, as does a null destination with a non-zero size, even
    // when nothing is to be copied. A zero size with a zero count, a null source or a zero count
    // gives 0. The last row is the one that writes, and returns its count, 3.
    const Case cases[] = {
        {dest, 4, src, 5, -1}, {nullptr, 4, src, 0, -1}, {nullptr, 0, src, 0, 0}, {dest, 0, src, 0, 0},
        {dest, 4, nullptr, 2, 0}, {dest, 4, src, 0, 0}, {dest, 8, src, 3, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codSafeMemCpy(c.dest, c.dsize, c.src, c.count), c.result) << c.dsize << "/" << c.count;
        EXPECT_EQ(codSafeMemMove(c.dest, c.dsize, c.src, c.count), c.result) << c.dsize << "/" << c.count;
    }
    EXPECT_STREQ(dest, "abc4567") << "only the successful copies wrote";

    char overlap[] = "abcdef";
    // Source and destination overlap by three bytes. Moving "abcd" one place right keeps the first
    // 'a' and the final 'f', giving "aabcdf"; a naive forward copy would smear 'a' over the range.
    EXPECT_EQ(codSafeMemMove(overlap + 1, 5, overlap, 4), 4);
    EXPECT_STREQ(overlap, "aabcdf");

    EXPECT_EQ(codSafeMemSet(dest, 4, 'z', 5), -1);
    // A null destination gives 0 here, unlike the copy functions, which return -1 for a null
    // destination of size 4.
    EXPECT_EQ(codSafeMemSet(nullptr, 4, 'z', 2), 0);
    EXPECT_EQ(codSafeMemSet(dest, 4, 'z', 2), 2);
    EXPECT_EQ(std::string(dest, 3), "zzc");
}

TEST_F(OsUtilTest, LineFromStandardInput)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The original standard input is kept in a spare descriptor so it can be put back for later
    // tests.
    int saved = dup(STDIN_FILENO);
    ASSERT_EQ(::write(pipeFds[1], "first line\nsecond\n", 18), 18);
    // With the write end closed, a read past the 18 bytes meets end of file instead of blocking.
    close(pipeFds[1]);
    dup2(pipeFds[0], STDIN_FILENO);
    close(pipeFds[0]);
    // End-of-file and error flags on stdin outlive the descriptor swap, so they are cleared here
    // and again after the restore.
    clearerr(stdin);

    char buf[32];
    EXPECT_EQ(codSafeStrGet(buf, sizeof(buf)), buf);
    EXPECT_STREQ(buf, "first line");
    char small[4];
    // Four bytes hold three characters and the terminator, so "second" is cut to "sec". The
    // newline was dropped from the first line, which did fit.
    EXPECT_EQ(codSafeStrGet(small, sizeof(small)), small);
    EXPECT_STREQ(small, "sec");
    EXPECT_EQ(codSafeStrGet(nullptr, 4), nullptr);
    EXPECT_EQ(codSafeStrGet(buf, 0), nullptr);

    dup2(saved, STDIN_FILENO);
    close(saved);
    clearerr(stdin);
}

TEST_F(OsUtilTest, ProcessorsFromCpuInfo)
{
    // The "Some Processor" line must not count, and the 300-character line must not hide the
    // processor entry after it.
    std::string path = writeFile("cpuinfo", "processor\t: 0\nmodel name\t: Some Processor\n\nprocessor\t: 1\n" +
                                             std::string(300, 'x') + "\nprocessor\t: 2\n");
    EXPECT_EQ(codCountCpuInfoLines(path.c_str()), 3u);
    EXPECT_EQ(codCountCpuInfoLines((dir_ / "missing").c_str()), COD_OS_STAT_UNKNOWN);
    CodUint32 real = getOsCpuNum();
    EXPECT_NE(real, COD_OS_STAT_UNKNOWN);
    EXPECT_GE(real, 1u);
}

TEST_F(OsUtilTest, DistinctTopologyMasks)
{
    const std::string cpu = (dir_ / "cpu").string();
    writeFile("cpu/cpu0/topology/core_siblings", "0f\n");
    writeFile("cpu/cpu1/topology/core_siblings", "0F\n");
    writeFile("cpu/cpu2/topology/core_siblings", "f0\n");
    EXPECT_EQ(codCountDistinctTopology(cpu.c_str(), 3, "core_siblings"), 2u) << "case does not count";
    // There is no cpu3 yet, and one unreadable processor makes the whole count unknown instead of
    // a partial 2. An empty file has the same effect below.
    EXPECT_EQ(codCountDistinctTopology(cpu.c_str(), 4, "core_siblings"), COD_OS_STAT_UNKNOWN);
    writeFile("cpu/cpu3/topology/core_siblings", "");
    EXPECT_EQ(codCountDistinctTopology(cpu.c_str(), 4, "core_siblings"), COD_OS_STAT_UNKNOWN);
    EXPECT_EQ(codCountDistinctTopology(cpu.c_str(), COD_OS_STAT_UNKNOWN, "core_siblings"), COD_OS_STAT_UNKNOWN);
}

TEST_F(OsUtilTest, MemoryAndSystemNames)
{
    std::string path = writeFile("meminfo", "MemTotal:       16384 kB\nMemFree: 1 kB\n");
    // The file gives kilobytes and the result is in bytes: 16384 * 1024 = 16777216.
    EXPECT_EQ(codReadMemTotal(path.c_str()), 16384u * 1024);
    std::string bad = writeFile("meminfo2", "Nothing: 1 kB\n");
    EXPECT_EQ(codReadMemTotal(bad.c_str()), UINT64_MAX);
    EXPECT_NE(getOsMemory(), UINT64_MAX);

    EXPECT_GE(getAvailableCpuNum(), 1);
    EXPECT_GE(getAllCpuNum(), getAvailableCpuNum());
    EXPECT_GE(getCurrCpu(), 0);

    char info[COD_OS_INFO_SIZE];
    ASSERT_EQ(getOsArchitectureAndVersion(info), 0);
    unsigned a;
    unsigned b;
    unsigned c;
    char machine[64];
    char system[64];
    // The expected shape is machine/system a.b.c, five conversions. The width 63 leaves room for
    // the terminator in the 64-byte arrays.
    ASSERT_EQ(sscanf(info, "%63[^/]/%63s %u.%u.%u", machine, system, &a, &b, &c), 5) << info;
    EXPECT_STREQ(system, "Linux");
}

TEST_F(OsUtilTest, Ipv4Addresses)
{
    const char* valid[] = {"0.0.0.0", "10.0.0.1", "255.255.255.255", "192.168.1.10"};
    // Leading zeros, signs, surrounding spaces, empty parts and a wrong number of parts are
    // refused, as is a part above 255.
    const char* invalid[] = {"192.168.001.1", "10.0.0.256", "1.2.3",       "1.2.3.4.5", "1.2.3.4 ", " 1.2.3.4",
                             "+1.2.3.4",      "1..3.4",     "a.b.c.d",     "",          "1.2.3.4.", "01.2.3.4"};
    for (const char* ip : valid) {
        EXPECT_TRUE(codIsValidIPV4(ip)) << ip;
    }
    for (const char* ip : invalid) {
        EXPECT_FALSE(codIsValidIPV4(ip)) << ip;
    }
}

TEST_F(OsUtilTest, Ipv6Addresses)
{
    const char* valid[] = {"fe80::1%eth0", "::1",      "::",          "1:2:3:4:5:6:7:8", "2001:db8::8a2e:370:7334",
                           "::ffff:1.2.3.4", "1::",    "FE80::a%1",   "abcd:ef01::"};
    // The zone rule works both ways: the link-local fe80::1 is refused without a zone, and ::1 is
    // refused with one. An empty zone after the percent sign also fails.
    const char* invalid[] = {"fe80::1",   "1::2::3",    "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1:::2",
                             "12345::1",  "g::1",       "fe80::1%",      "1:2:3:4:5:6:7:8:",  "::1%eth0",
                             "1.2.3.4",   "0000:0000:0000:0000:0000:0000:0000:0000:0000:1"};
    for (const char* ip : valid) {
        EXPECT_TRUE(codIsValidIPv6(ip)) << ip;
    }
    for (const char* ip : invalid) {
        EXPECT_FALSE(codIsValidIPv6(ip)) << ip;
    }
}

TEST_F(OsUtilTest, AddressesWithPorts)
{
    EXPECT_TRUE(codIsValidIPV4Port("10.0.0.1:5432"));
    EXPECT_TRUE(codIsValidIPV4Port("10.0.0.1:65535"));
    EXPECT_FALSE(codIsValidIPV4Port("10.0.0.1:65536"));
    EXPECT_FALSE(codIsValidIPV4Port("10.0.0.1:"));
    // 54321 would be in range, but the leading zero makes it invalid.
    EXPECT_FALSE(codIsValidIPV4Port("10.0.0.1:054321"));
    EXPECT_FALSE(codIsValidIPV4Port("10.0.0.1"));
    EXPECT_FALSE(codIsValidIPV4Port("10.0.0.1:12a"));
    EXPECT_FALSE(codIsValidIPV4Port("010.0.0.1:1"));

    EXPECT_TRUE(codIsValidIPV6Port("[::1]:5432"));
    EXPECT_TRUE(codIsValidIPV6Port("[fe80::1%eth0]:1"));
    // Brackets are required, since the last colon of a bare address could belong to the address or
    // to the port.
    EXPECT_FALSE(codIsValidIPV6Port("::1:5432"));
    EXPECT_FALSE(codIsValidIPV6Port("[::1]5432"));
    EXPECT_FALSE(codIsValidIPV6Port("[::1]:65536"));
    EXPECT_FALSE(codIsValidIPV6Port("[1::2::3]:1"));
}

TEST_F(OsUtilTest, HexDigitsSleepAndOptions)
{
    char hi;
    char lo;
    // The high half of the byte comes first, in lower case: 0xAF gives 'a' then 'f'.
    codUint8ToHexStr(0xAF, &hi, &lo);
    EXPECT_EQ(hi, 'a');
    EXPECT_EQ(lo, 'f');
    codUint8ToHexStr(0x07, &hi, &lo);
    EXPECT_EQ(hi, '0');
    EXPECT_EQ(lo, '7');

    CodDate before = codNow();
    codSleep(20);
    // The sleep is in milliseconds and the clock in microseconds, so 20 means 20000; 1000 is
    // allowed as slack.
    EXPECT_GE(codNow() - before, 19000);

    const CodOption longOpts[] = {{"name", required_argument, nullptr, 'n'}, {nullptr, 0, nullptr, 0}};
    char arg0[] = "prog";
    char arg1[] = "--name=zor";
    char* argv[] = {arg0, arg1, nullptr};
    // optind is global to the process and marks where scanning starts, so it is set to the first
    // argument before parsing and again afterwards.
    optind = 1;
    int index = -1;
    EXPECT_EQ(codGetOptLong(2, argv, "n:", longOpts, &index), 'n');
    EXPECT_STREQ(codGetOptArg(), "zor");
    EXPECT_EQ(index, 0);
    EXPECT_EQ(codGetOptLong(2, argv, "n:", longOpts, &index), -1);
    optind = 1;
}

}  // namespace

#include "infra/number_slots_fake.h"
#include "utils/oxi_utilities.h"

// Trailing text and an empty string are both refused. The false result is the sole sign of
// failure, because the error code is back to 0 and the error stack is empty afterwards.
TEST(PortStr2Uint32, WholeStringOrFalseWithTheErrorPopped)
{
    fake::ScopedNumberSlots numbers;
    codCleanError();
    CodUint32 port = 0;
    EXPECT_TRUE(CodPortStr2Uint32("5432", &port));
    EXPECT_EQ(port, 5432u);
    EXPECT_FALSE(CodPortStr2Uint32("54x", &port));
    EXPECT_EQ(codGetErrorCode(), 0u);
    EXPECT_FALSE(CodPortStr2Uint32("", &port));
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
}
