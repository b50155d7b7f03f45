// Persistent reservations through stand-in multipath tools: shell scripts in a temporary tools'
// folder that record their argument vector, print a prepared output and end as told.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "infra/error_fixture.h"
#include "infra/log_capture.h"
#include "infra/temp_dir.h"
#include "io/fence/oxi_fence.h"
#include "io/fence/oxi_fence_internal.h"

namespace {

// Each call appends one line: its own path, then its arguments, separated by single spaces.
const char* kToolScript = R"SH(#!/bin/sh
d="${0%/*}"
n="${0##*/}"
{ printf '%s' "$0"; for a in "$@"; do printf ' %s' "$a"; done; printf '\n'; } >> "$d/argv.log"
if [ -f "$d/$n.out" ]; then cat "$d/$n.out"; fi
if [ -f "$d/$n.signal" ]; then kill -"$(cat "$d/$n.signal")" $$; fi
if [ -f "$d/$n.status" ]; then exit "$(cat "$d/$n.status")"; fi
exit 0
)SH";

// Fixture that swaps both multipath tools for the script above. A test steers a script by writing
// "<tool>.out", "<tool>.signal" or "<tool>.status" beside it, and reads the recorded invocations
// back through calls(). The script logs first, then prints, then kills itself, then exits, so a
// signal wins over a status and the output is already written when the script dies. Control files
// stay in force until removed or overwritten.
class MpathTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        for (const char* tool : {"mpathpersist", "multipathd"}) {
            std::string p = dir_.write(tool, kToolScript);
            // The scripts are started by path, so they need the owner's execute bit.
            chmod(p.c_str(), 0700);
        }
        mpathSetToolDir(dir_.path().c_str());
    }
    void TearDown() override
    {
        // The setting lives outside the fixture, so this test's folder must not stay in it for
        // later tests. The folder still exists here, because members are destroyed only after
        // TearDown.
        mpathSetToolDir(nullptr);
        CleanErrorTest::TearDown();
    }

    // The recorded calls with the tools' folder written as "@", and the record emptied.
    std::vector<std::string> calls()
    {
        // When nothing was recorded the result has to be an empty vector; the test of refused
        // device paths relies on that.
        std::vector<std::string> out;
        std::istringstream in(readAll(dir_ / "argv.log"));
        std::string line;
        while (std::getline(in, line)) {
            // rfind with position 0 is a starts-with test, so only the tool's own path is
            // rewritten and the arguments stay as recorded. With the folder /tmp/t,
            // "/tmp/t/multipathd map dm-3" becomes "@/multipathd map dm-3"; the extra 1 skips the
            // slash.
            if (line.rfind(dir_.path() + "/", 0) == 0) {
                line = "@/" + line.substr(dir_.path().size() + 1);
            }
            out.push_back(line);
        }
        // Makes the next call return only what ran since this one. Removing a log that does not
        // exist returns false and does not throw.
        std::filesystem::remove(dir_ / "argv.log");
        return out;
    }

    TempDir dir_;
};

// Compares the complete, ordered list of tool calls, so an extra, missing or swapped step fails.
// On a /dev/dm-N path, register, both preempts and clear set the key through multipathd before
// mpathpersist runs, while unregister and clear unset it afterwards. Reserve, release and the
// reads have no such step, and neither do the /dev/mapper and /dev/sdb rows.
TEST_F(MpathTest, CommandsAndKeyFileSteps)
{
    using Calls = std::vector<std::string>;
    // The lambdas capture nothing and so convert to plain function pointers; each row fixes its
    // keys and type inside the lambda and receives only the device.
    struct Case {
        const char* name;
        CodResult (*run)(const char* device);
        const char* device;
        Calls calls;
    };
    // Keys are expected as lower-case hexadecimal without "0x" or leading zeros (0xABC gives
    // "abc"), types as decimal numbers, and the multipathd map name is the device path without
    // "/dev/".
    const Case cases[] = {
        {"register dm", [](const char* d) { return oxiMpathRegister(d, 0xABCull); }, "/dev/dm-3",
         {"@/multipathd map dm-3 setprkey key abc", "@/mpathpersist -o -G -S abc /dev/dm-3"}},
        {"register mapper", [](const char* d) { return oxiMpathRegister(d, 0xABCull); }, "/dev/mapper/x",
         {"@/mpathpersist -o -G -S abc /dev/mapper/x"}},
        {"unregister", [](const char* d) { return oxiMpathUnregister(d, 0x1234567890ABCDEFull); }, "/dev/dm-3",
         {"@/mpathpersist -o -G -K 1234567890abcdef /dev/dm-3", "@/multipathd map dm-3 unsetprkey"}},
        {"reserve", [](const char* d) { return oxiMpathReserve(d, 0xAull, SCSI_PR_TYPE_WERO); }, "/dev/dm-3",
         {"@/mpathpersist -o -R -T 5 -K a /dev/dm-3"}},
        {"release", [](const char* d) { return oxiMpathRelease(d, 0xAull, SCSI_PR_TYPE_WERO); }, "/dev/dm-3",
         {"@/mpathpersist -o -L -T 5 -K a /dev/dm-3"}},
        {"preempt", [](const char* d) { return oxiMpathPreempt(d, 0xBull, 0xAull, SCSI_PR_TYPE_WE); }, "/dev/dm-12",
         {"@/multipathd map dm-12 setprkey key b", "@/mpathpersist -o -P -T 1 -K b -S a /dev/dm-12"}},
        {"preempt and abort", [](const char* d) { return oxiMpathPreemptAbort(d, 0xBull, 0xAull, 3); }, "/dev/dm-12",
         {"@/multipathd map dm-12 setprkey key b", "@/mpathpersist -o -A -T 3 -K b -S a /dev/dm-12"}},
        {"clear", [](const char* d) { return oxiMpathClear(d, 0xBull); }, "/dev/dm-0",
         {"@/multipathd map dm-0 setprkey key b", "@/mpathpersist -o -C -K b /dev/dm-0",
          "@/multipathd map dm-0 unsetprkey"}},
        {"clear sd", [](const char* d) { return oxiMpathClear(d, 0xBull); }, "/dev/sdb",
         {"@/mpathpersist -o -C -K b /dev/sdb"}},
        {"read keys", [](const char* d) { ScsiRegisterInfo i; return oxiMpathReadKeys(d, &i); }, "/dev/dm-3",
         {"@/mpathpersist -i -k /dev/dm-3"}},
        {"read reservation", [](const char* d) { ScsiReservationInfo i; return oxiMpathReadReserve(d, &i); },
         "/dev/dm-3", {"@/mpathpersist -i -r /dev/dm-3"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(c.device), 0) << c.name << ": " << codGetLastErrorMsg();
        // Reading the record also empties it, so each row is compared with its own calls alone.
        EXPECT_EQ(calls(), c.calls) << c.name;
    }
}

// Runs each operation once with tools that succeed, then looks for the line each one logs. Keys
// appear there in hexadecimal without a prefix, as on the command line.
TEST_F(MpathTest, LogLines)
{
    LogCapture log;
    ScsiRegisterInfo keys;
    ScsiReservationInfo res;
    // Only multipathd prints something. mpathpersist stays silent, so the two reads below also
    // show that empty output counts as a successful read.
    dir_.write("multipathd.out", "ok\n");
    ASSERT_EQ(oxiMpathRegister("/dev/dm-3", 0xABC), 0);
    ASSERT_EQ(oxiMpathUnregister("/dev/dm-3", 0xABC), 0);
    ASSERT_EQ(oxiMpathReserve("/dev/dm-3", 0xA, 5), 0);
    ASSERT_EQ(oxiMpathRelease("/dev/dm-3", 0xA, 5), 0);
    ASSERT_EQ(oxiMpathClear("/dev/dm-3", 0xA), 0);
    ASSERT_EQ(oxiMpathPreempt("/dev/dm-3", 0xB, 0xA, 5), 0);
    ASSERT_EQ(oxiMpathPreemptAbort("/dev/dm-3", 0xB, 0xA, 5), 0);
    ASSERT_EQ(oxiMpathReadKeys("/dev/dm-3", &keys), 0);
    ASSERT_EQ(oxiMpathReadReserve("/dev/dm-3", &res), 0);
    for (const char* line : {
             "[MPATH] Register, sark: abc, device: /dev/dm-3",
             "[MPATH] Unregister, rk: abc, device: /dev/dm-3",
             "[MPATH] Reserve, rk: a, type: 5, device: /dev/dm-3",
             "[MPATH] Release, rk: a, type: 5, device: /dev/dm-3",
             "[MPATH] Clear, rk: a, device: /dev/dm-3",
             "[MPATH] Preempt, rk: b, sark: a, type: 5, device: /dev/dm-3",
             "[MPATH] Preempt and Abort, rk: b, sark: a, type: 5, device: /dev/dm-3",
             "[MPATH] Read Keys, device: /dev/dm-3",
             "[MPATH] Read Reservation Info, device: /dev/dm-3",
         }) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    // Output that no reader takes goes to the log.
    bool traced = false;
    // Level and text must match on the same line, so a message "ok" logged at another level does
    // not count. The tool's newline is not part of the logged text.
    for (const LogCapture::Line& l : log.lines()) {
        traced = traced || (l.level == COD_LOG_LEVEL_TRACE && l.text == "[MPATH] ok");
    }
    EXPECT_TRUE(traced);
}

// Goes through the ways a tool can fail: a non-zero exit, death by signal, and not being there at
// all. Each block removes its control file before the next one, since a leftover would decide the
// later results.
TEST_F(MpathTest, ToolFailures)
{
    dir_.write("mpathpersist.status", "1");
    EXPECT_EQ(oxiMpathReserve("/dev/sdb", 1, 5), -1);
    // The number after "errno" is the tool's exit status here, not a system error code.
    expectError(ERR_CMM_SYSTEM_CALL, "system call mpath popen error, errno = 1");
    std::filesystem::remove(dir_ / "mpathpersist.status");

    // Ended by a signal: never a success.
    dir_.write("mpathpersist.signal", "9");
    EXPECT_EQ(oxiMpathPreempt("/dev/sdb", 2, 1, 5), -1);
    // The script dies before it reaches its exit lines, so there is no exit status and the message
    // carries the signal number instead.
    expectError(ERR_CMM_SYSTEM_CALL, "system call mpath popen error, errno = 9");
    // The signal file is still in place, so the script prints this well-formed list and is then
    // killed. The read must fail and leave count and generation at 0, although the text alone
    // would give one key and generation 4.
    dir_.write("mpathpersist.out", "  PR generation=0x4, 1 registered reservation keys follow:\n    0xabc\n");
    ScsiRegisterInfo keys;
    EXPECT_EQ(oxiMpathReadKeys("/dev/sdb", &keys), -1);
    expectError(ERR_CMM_SYSTEM_CALL, "system call mpath popen error, errno = 9");
    EXPECT_EQ(keys.keyCount, 0u);
    EXPECT_EQ(keys.prGeneration, 0u);
    std::filesystem::remove(dir_ / "mpathpersist.signal");

    // The key-file step failing does not fail the fence and leaves no error behind.
    dir_.write("multipathd.status", "3");
    EXPECT_EQ(oxiMpathRegister("/dev/dm-1", 1), 0);
    EXPECT_EQ(codGetErrorCode(), 0);
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    // Now the tool cannot even be started. Clear on a dm device uses it both before and after the
    // mpathpersist call, and neither failure may show in the result.
    std::filesystem::remove(dir_ / "multipathd");
    EXPECT_EQ(oxiMpathClear("/dev/dm-1", 1), 0);
    EXPECT_EQ(codGetErrorCode(), 0);

    std::filesystem::remove(dir_ / "mpathpersist");
    EXPECT_EQ(oxiMpathRegister("/dev/sdb", 1), -1);
    // A missing tool gives a different message from a failing one, and here 2 is the real errno,
    // ENOENT. The device is an sd path, so no multipathd step is involved.
    expectError(ERR_CMM_SYSTEM_CALL, "system call popen error, errno = 2");
}

// The device path becomes part of a tool's arguments, so it must start with "/dev/", have a name
// after that, and contain no blanks, newlines or shell characters.
TEST_F(MpathTest, DevicePathsThatAreNotPlainDeviceNamesAreRefused)
{
    const char* refused[] = {"", "/dev/", "dev/sdb", "/tmp/x", "/dev/sdb; touch /tmp/owned", "/dev/$(id)",
                             "/dev/a b", "/dev/sd`b`", "/dev/sdb\n", "/dev/sdb|x", "/devx/sdb"};
    for (const char* device : refused) {
        ScsiRegisterInfo keys;
        EXPECT_EQ(oxiMpathRegister(device, 1), -1) << device;
        expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: device path is invalid");
        EXPECT_EQ(oxiMpathReadKeys(device, &keys), -1) << device;
        expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: device path is invalid");
    }
    // A null path gets the same error as a malformed one.
    EXPECT_EQ(oxiMpathClear(nullptr, 1), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: device path is invalid");
    // The empty record shows that a refused path is rejected before any tool starts.
    EXPECT_TRUE(calls().empty());
    for (const char* device : {"/dev/sdb", "/dev/mapper/mpath-a_1.2:3", "/dev/disk/by-id/wwn-0x5000"}) {
        EXPECT_EQ(oxiMpathRegister(device, 1), 0) << device;
    }
    // None of the accepted paths has the /dev/dm-N form, so each registration makes one
    // mpathpersist call without a multipathd step.
    EXPECT_EQ(calls().size(), 3u);
}

TEST_F(MpathTest, ReadKeysOutput)
{
    // Each path of the device lists the same keys.
    dir_.write("mpathpersist.out",
               "  PR generation=0x1f, \t4 registered reservation keys follow:\n"
               "    0xabc\n"
               "    0x1234567890abcdef\n"
               "    0xabc\n"
               "    0x1234567890ABCDEF,\n");
    // The header announces 4 keys, but keyCount holds the distinct ones: repeats are dropped,
    // first appearance sets the order, letter case does not matter, and a trailing comma is
    // ignored.
    ScsiRegisterInfo keys;
    ASSERT_EQ(oxiMpathReadKeys("/dev/dm-3", &keys), 0) << codGetLastErrorMsg();
    EXPECT_EQ(keys.prGeneration, 0x1Fu);
    ASSERT_EQ(keys.keyCount, 2u);
    EXPECT_EQ(keys.keys[0], 0xABCu);
    EXPECT_EQ(keys.keys[1], 0x1234567890ABCDEFull);

    // Seventy distinct keys exceed the 64 slots of the result. The read still succeeds and keeps
    // the first 64, so the last slot holds key 64 and keys 65 to 70 are left out.
    std::string many = "  PR generation=0x2, 70 registered reservation keys follow:\n";
    for (int i = 1; i <= 70; i++) {
        char line[32];
        snprintf(line, sizeof(line), "    0x%x\n", i);
        many += line;
    }
    dir_.write("mpathpersist.out", many);
    ASSERT_EQ(oxiMpathReadKeys("/dev/dm-3", &keys), 0);
    ASSERT_EQ(keys.keyCount, 64u);
    EXPECT_EQ(keys.keys[63], 64u);

    dir_.write("mpathpersist.out", "  PR generation=0x0, there are NO registered reservation keys\n");
    ASSERT_EQ(oxiMpathReadKeys("/dev/dm-3", &keys), 0);
    // The struct still held 64 keys from the read before, so the count has to be reset by the
    // call.
    EXPECT_EQ(keys.keyCount, 0u);

    // A key that is not a number fails the read rather than dropping it unseen.
    dir_.write("mpathpersist.out", "  PR generation=0x3, 1 registered reservation keys follow:\n    0xzz12\n");
    EXPECT_EQ(oxiMpathReadKeys("/dev/dm-3", &keys), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: hexadecimal text is invalid");
    // The header with generation 3 comes before the bad key, yet the result reads 0: a failed read
    // hands back no half-filled answer.
    EXPECT_EQ(keys.prGeneration, 0u);
    EXPECT_EQ(keys.keyCount, 0u);
    // Seventeen hexadecimal digits do not fit in 64 bits, so this has to fail and not wrap or be
    // cut.
    dir_.write("mpathpersist.out", "    0x1234567890abcdef0\n");
    EXPECT_EQ(oxiMpathReadKeys("/dev/dm-3", &keys), -1);
    codCleanError();
}

// Checks how the type text maps to the numeric type. Some texts begin with another one: "Write
// Exclusive" (1) is also the start of "Write Exclusive, registrants only" (5), so a match on the
// shorter text alone would give the wrong type. An unknown text gives type 0 without failing the
// read.
TEST_F(MpathTest, ReadReservationOutput)
{
    struct Case {
        const char* typeText;
        uint8_t type;
    };
    const Case cases[] = {
        {"Write Exclusive", 1},
        {"Exclusive Access", 3},
        {"Write Exclusive, registrants only", 5},
        {"Exclusive Access, registrants only", 6},
        {"Write Exclusive, all registrants", 7},
        {"Exclusive Access, all registrants", 8},
        {"Obsolete", 0},
    };
    for (const Case& c : cases) {
        dir_.write("mpathpersist.out", std::string("  PR generation=0x9, Reservation follows:\n"
                                                   "   Key = 0x123abc\n"
                                                   "  scope = LU_SCOPE, type = ") +
                                           c.typeText + "\n");
        ScsiReservationInfo res;
        // Filled with ones so that a field the call does not set shows up, for example as type 255
        // where 0 is expected.
        memset(&res, 0xFF, sizeof(res));
        ASSERT_EQ(oxiMpathReadReserve("/dev/dm-3", &res), 0) << c.typeText;
        EXPECT_EQ(res.prGeneration, 9u);
        EXPECT_EQ(res.reservationKey, 0x123ABCu);
        EXPECT_EQ(res.type, c.type) << c.typeText;
    }
    dir_.write("mpathpersist.out", "  PR generation=0xa, there is NO reservation held\n");
    ScsiReservationInfo res;
    ASSERT_EQ(oxiMpathReadReserve("/dev/dm-3", &res), 0);
    // The generation is reported even when nothing is reserved; key 0 with type 0 stands for no
    // reservation.
    EXPECT_EQ(res.prGeneration, 10u);
    EXPECT_EQ(res.reservationKey, 0u);
    EXPECT_EQ(res.type, 0);
}

// Both readers take bare hexadecimal digits of either case. A "0x" prefix, a sign or a trailing
// blank is refused.
TEST(HexText, Readers)
{
    struct Case {
        const char* text;
        bool ok32;
        CodUint32 v32;
        bool ok64;
        CodUint64 v64;
    };
    // The width limits lie between the rows: eight digits still fit 32 bits, nine fit only 64, and
    // seventeen fit neither. Empty text counts as a successful 0.
    const Case cases[] = {
        {"", true, 0, true, 0},
        {"0", true, 0, true, 0},
        {"ff", true, 255, true, 255},
        {"FFFFFFFF", true, 0xFFFFFFFFu, true, 0xFFFFFFFFull},
        {"123456789", false, 0, true, 0x123456789ull},
        {"ffffffffffffffff", false, 0, true, 0xFFFFFFFFFFFFFFFFull},
        {"1ffffffffffffffff", false, 0, false, 0},
        {"0x1", false, 0, false, 0},
        {"1 ", false, 0, false, 0},
        {"-1", false, 0, false, 0},
        {"g", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        // 77 is a marker that no row expects as a value; finding it afterwards shows that a failed
        // conversion leaves the output untouched.
        CodUint32 v32 = 77;
        CodUint64 v64 = 77;
        EXPECT_EQ(hexStrToU32(c.text, &v32) == 0, c.ok32) << c.text;
        EXPECT_EQ(v32, c.ok32 ? c.v32 : 77u) << c.text;
        EXPECT_EQ(hexStrToU64(c.text, &v64) == 0, c.ok64) << c.text;
        EXPECT_EQ(v64, c.ok64 ? c.v64 : 77u) << c.text;
        // This test has no fixture, so the error from a refused row is cleared by hand.
        codCleanError();
    }
}

}  // namespace
