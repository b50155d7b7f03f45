// Persistent reservations through the pass-through seam, against the stand-in target. The device
// path is a plain file: only its opening is real.
#include <gtest/gtest.h>
#include <scsi/sg.h>

#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "fake_pr_target.h"
#include "infra/error_fixture.h"
#include "infra/log_capture.h"
#include "infra/temp_dir.h"
#include "io/fence/oxi_fence.h"
#include "io/fence/oxi_fence_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture that joins an openable but empty file with a simulated SCSI target. Tests set the
// target's registrants and reservation, or override its answer, transfer length, sense data or
// failure, then call the library and inspect both the result and the last command the target
// recorded.
class ScsiTest : public CleanErrorTest {
protected:
    TempDir dir_;
    // Created through dir_, which therefore has to be declared first: members are initialized in
    // declaration order.
    std::string device_ = dir_.write("sdb", "");
    FakePrTarget target_;
};

// Checks the exact bytes of each reserve-out command. Byte 1 of the command selects the action,
// byte 2 carries the type, and 0x18 is the parameter length of 24. The parameters start with the
// caller's key in bytes 0 to 7, followed by the service action key in bytes 8 to 15, both
// big-endian.
TEST_F(ScsiTest, ReserveOutCommandBlocksAndParameterLists)
{
    // Register puts its key in the second slot with the first one zero, and unregister does the
    // opposite, though both use action 0. The preempt row passes type 0x17 and expects 0x07,
    // because only the low four bits may reach the command.
    struct Case {
        const char* name;
        CodResult (*run)(const char* device);
        Bytes cdb;
        Bytes params;
    };
    // Keys of the stand-in's registrants: 0x0102030405060708 and 0xA1A2A3A4A5A6A7A8.
    const Case cases[] = {
        {"register", [](const char* d) { return oxiScsiRegister(d, 0x0102030405060708ull); },
         {0x5F, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0x18, 0},
         {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"reserve", [](const char* d) { return oxiScsiReserve(d, 0x0102030405060708ull, SCSI_PR_TYPE_WERO); },
         {0x5F, 0x01, 0x05, 0, 0, 0, 0, 0x00, 0x18, 0},
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"release", [](const char* d) { return oxiScsiRelease(d, 0x0102030405060708ull, SCSI_PR_TYPE_WERO); },
         {0x5F, 0x02, 0x05, 0, 0, 0, 0, 0x00, 0x18, 0},
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"preempt",
         [](const char* d) { return oxiScsiPreempt(d, 0x0102030405060708ull, 0xA1A2A3A4A5A6A7A8ull, 0x17); },
         {0x5F, 0x04, 0x07, 0, 0, 0, 0, 0x00, 0x18, 0},
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
          0, 0, 0, 0, 0, 0, 0, 0}},
        {"preempt and abort",
         [](const char* d) { return oxiScsiPreemptAbort(d, 0x0102030405060708ull, 0xA1A2A3A4A5A6A7A8ull, 3); },
         {0x5F, 0x05, 0x03, 0, 0, 0, 0, 0x00, 0x18, 0},
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
          0, 0, 0, 0, 0, 0, 0, 0}},
        {"unregister", [](const char* d) { return oxiScsiUnregister(d, 0x0102030405060708ull); },
         {0x5F, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0x18, 0},
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"clear", [](const char* d) { return oxiScsiClear(d, 0xA1A2A3A4A5A6A7A8ull); },
         {0x5F, 0x03, 0x00, 0, 0, 0, 0, 0x00, 0x18, 0},
         {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Each row starts from the same two registrants and no reservation. Without this the rows
        // would depend on each other, as preempt, unregister and clear take keys away.
        target_.keys = {0x0102030405060708ull, 0xA1A2A3A4A5A6A7A8ull};
        target_.reserved = false;
        EXPECT_EQ(c.run(device_.c_str()), 0) << c.name << ": " << codGetLastErrorMsg();
        EXPECT_EQ(target_.cdb, c.cdb) << c.name;
        EXPECT_EQ(target_.params, c.params) << c.name;
        EXPECT_EQ(target_.interfaceId, 'S');
        EXPECT_EQ(target_.direction, SG_DXFER_TO_DEV);
        EXPECT_EQ(target_.cmdLen, 10u);
        EXPECT_EQ(target_.maxSense, 64u);
        // The SCSI generic interface counts its timeout in milliseconds, so this is ten seconds.
        EXPECT_EQ(target_.timeout, 10000u);
        EXPECT_EQ(target_.dxferLen, 24u);
    }
}

// The three reads differ only in byte 1 of the command: 0 for keys, 1 for the reservation, 2 for
// capabilities.
TEST_F(ScsiTest, ReserveInCommandBlocks)
{
    ScsiRegisterInfo keys;
    ScsiReservationInfo res;
    ScsiCapabilityInfo caps;
    ASSERT_EQ(oxiScsiReadKeys(device_.c_str(), &keys), 0);
    EXPECT_EQ(target_.cdb, (Bytes{0x5E, 0x00, 0, 0, 0, 0, 0, 0x02, 0x08, 0}));
    EXPECT_EQ(target_.direction, SG_DXFER_FROM_DEV);
    // An eight-byte header plus 64 keys of 8 bytes make 520, which is the 0x02, 0x08 in bytes 7
    // and 8 of the command.
    EXPECT_EQ(target_.dxferLen, 520u);
    EXPECT_EQ(target_.maxSense, 64u);
    EXPECT_EQ(target_.timeout, 10000u);
    ASSERT_EQ(oxiScsiReadReserve(device_.c_str(), &res), 0);
    EXPECT_EQ(target_.cdb, (Bytes{0x5E, 0x01, 0, 0, 0, 0, 0, 0x02, 0x08, 0}));
    ASSERT_EQ(oxiScsiReportCapability(device_.c_str(), &caps), 0);
    EXPECT_EQ(target_.cdb, (Bytes{0x5E, 0x02, 0, 0, 0, 0, 0, 0x02, 0x08, 0}));
}

// Tests the simulated target itself, since other tests here decode answers it builds and a wrong
// layout would mislead them.
TEST_F(ScsiTest, TheStandInBuildsItsAnswersByTheLayouts)
{
    target_.generation = 0x01020304;
    target_.keys = {0xA, 0x1122334455667788ull};
    target_.reserved = true;
    target_.holder = 0x1122334455667788ull;
    target_.type = 5;
    // The generation comes first, then the length of what follows: 0x10 is 16 bytes, two keys of
    // 8.
    EXPECT_EQ(target_.readKeysAnswer(), (Bytes{0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0x10,
                                               0, 0, 0, 0, 0, 0, 0, 0x0A,
                                               0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    // The holder's key starts at byte 8, and the type sits in the low half of byte 21.
    EXPECT_EQ(target_.readReservationAnswer(), (Bytes{0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0x10,
                                                      0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                                      0, 0, 0, 0, 0, 0x05, 0, 0}));
    EXPECT_EQ(target_.capabilitiesAnswer(), (Bytes{0x00, 0x08, 0x0D, 0x81, 0xEA, 0x01, 0x00, 0x00}));
}

// Decodes prepared answers, including ones where the announced length disagrees with the number of
// bytes that arrived. The number of keys is bounded by the length field, the bytes received and
// the 64 slots.
TEST_F(ScsiTest, ReadKeysAnswers)
{
    // limit caps how many bytes the target transfers; when empty, the target applies no such cap.
    // With 24 the decoder gets the header and two keys, although the length field announces three.
    // With 6 the generation is complete but the length field is not, so there are no keys.
    struct Case {
        const char* name;
        Bytes answer;
        std::optional<uint32_t> limit;
        uint32_t generation;
        std::vector<uint64_t> keys;
    };
    // 0x0320 is 800 bytes, that is 100 keys of 8 bytes. Only 64 of them fit the 520-byte transfer,
    // which is why first64 is the expected result.
    Bytes many = {0, 0, 0, 0x07, 0x00, 0x00, 0x03, 0x20};  // claims 100 keys
    for (int i = 0; i < 100; i++) {
        Bytes k = {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(i + 1)};
        many.insert(many.end(), k.begin(), k.end());
    }
    std::vector<uint64_t> first64;
    for (uint64_t i = 1; i <= 64; i++) {
        first64.push_back(i);
    }
    const Case cases[] = {
        {"none", {0, 0, 0, 0x2A, 0, 0, 0, 0}, {}, 42, {}},
        {"two", {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0x0A, 0xBC,
                 0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF},
         {}, 0xDEADBEEF, {0xABC, 0x1234567890ABCDEFull}},
        {"more than the answer holds", many, {}, 7, first64},
        // The device claims three keys but sent only two.
        {"short transfer", {0, 0, 0, 1, 0, 0, 0, 0x18, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2,
                            0, 0, 0, 0, 0, 0, 0, 3},
         24u, 1, {1, 2}},
        {"header cut", {0, 0, 0, 1, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 1}, 6u, 1, {}},
    };
    for (const Case& c : cases) {
        target_.cannedAnswer = c.answer;
        // Assigned for every row, so a cap from an earlier row does not carry over.
        target_.answerLimit = c.limit;
        ScsiRegisterInfo info;
        // Filled with ones so that the zeros expected in the unused key slots below must come from
        // the call.
        memset(&info, 0xFF, sizeof(info));
        ASSERT_EQ(oxiScsiReadKeys(device_.c_str(), &info), 0) << c.name;
        EXPECT_EQ(info.prGeneration, c.generation) << c.name;
        ASSERT_EQ(info.keyCount, c.keys.size()) << c.name;
        for (size_t i = 0; i < c.keys.size(); i++) {
            EXPECT_EQ(info.keys[i], c.keys[i]) << c.name << " " << i;
        }
        for (size_t i = c.keys.size(); i < SCSI_PR_MAX_KEYS; i++) {
            EXPECT_EQ(info.keys[i], 0u) << c.name << " " << i;
        }
    }
}

// Checks that the length field decides whether there is a reservation, and that only the low half
// of byte 21 is taken as the type: 0xF8 gives 8.
TEST_F(ScsiTest, ReadReservationAnswers)
{
    struct Case {
        const char* name;
        Bytes answer;
        uint32_t generation;
        uint64_t key;
        uint8_t type;
    };
    const Case cases[] = {
        // Additional length 0: whatever follows is not a reservation.
        {"none", {0, 0, 0, 9, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0, 0, 5, 0, 0},
         9, 0, 0},
        {"held", {0, 0, 1, 0, 0, 0, 0, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0, 0, 0x05, 0, 0},
         0x100, 0x1122334455667788ull, 5},
        // The scope in the high four bits is not part of the type.
        {"scoped", {0, 0, 0, 2, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x0B, 0, 0, 0, 0, 0, 0xF8, 0, 0}, 2, 0x0B, 8},
    };
    for (const Case& c : cases) {
        target_.cannedAnswer = c.answer;
        ScsiReservationInfo info;
        // In the row without a reservation, key and type must turn from all ones into 0, so the
        // call has to write them even when it finds nothing.
        memset(&info, 0xFF, sizeof(info));
        ASSERT_EQ(oxiScsiReadReserve(device_.c_str(), &info), 0) << c.name;
        EXPECT_EQ(info.prGeneration, c.generation) << c.name;
        EXPECT_EQ(info.reservationKey, c.key) << c.name;
        EXPECT_EQ(info.type, c.type) << c.name;
    }
}

TEST_F(ScsiTest, CapabilityAnswers)
{
    LogCapture log(COD_LOG_LEVEL_DEBUG);
    ScsiCapabilityInfo info;
    target_.cannedAnswer = Bytes{0x00, 0x08, 0x0D, 0x81, 0xEA, 0x01, 0x00, 0x00};
    ASSERT_EQ(oxiScsiReportCapability(device_.c_str(), &info), 0);
    EXPECT_TRUE(info.typeMaskValid);
    // The mask is put together from bytes 4 and 5, the first one high: 0xEA and 0x01 give 0xEA01.
    EXPECT_EQ(info.prTypeMask, 0xEA01);
    EXPECT_TRUE(info.weroEnabled);
    // Bytes are logged in hexadecimal and padded to two places with a blank, not a zero.
    EXPECT_TRUE(log.contains("[SCSI] capability block: [ 0  8  d 81 ea  1  0  0]"));

    // Type 5 missing from the mask.
    target_.cannedAnswer = Bytes{0x00, 0x08, 0x0D, 0x81, 0xCA, 0x01, 0x00, 0x00};
    ASSERT_EQ(oxiScsiReportCapability(device_.c_str(), &info), 0);
    EXPECT_FALSE(info.weroEnabled);
    // A mask that is not valid is not read.
    target_.cannedAnswer = Bytes{0x00, 0x08, 0x0D, 0x01, 0xEA, 0x01, 0x00, 0x00};
    ASSERT_EQ(oxiScsiReportCapability(device_.c_str(), &info), 0);
    EXPECT_FALSE(info.typeMaskValid);
    EXPECT_EQ(info.prTypeMask, 0);
    EXPECT_FALSE(info.weroEnabled);

    // The length field says 10 where the accepted answers say 8. That is reported as an
    // unsupported command, and the result is zeroed over the ones filled in below.
    target_.cannedAnswer = Bytes{0x00, 0x0A, 0x0D, 0x81, 0xEA, 0x01, 0x00, 0x00, 0, 0};
    memset(&info, 0xFF, sizeof(info));
    EXPECT_EQ(oxiScsiReportCapability(device_.c_str(), &info), -1);
    expectError(ERR_CMM_FILE_OPER, "file operation \"PR in (Report capabilities)\" failed, command not supported");
    EXPECT_EQ(info.typeMaskValid, 0);
    EXPECT_EQ(info.prTypeMask, 0);

    // Through multipath the same call on the device.
    target_.cannedAnswer.reset();
    ASSERT_EQ(oxiMpathReportCapability(device_.c_str(), &info), 0);
    EXPECT_TRUE(info.weroEnabled);
}

// Follows a failure through its layers in turn: the device does not open, the ioctl itself fails,
// the target returns sense data, and the transport loses the command.
TEST_F(ScsiTest, FailuresAndSense)
{
    ScsiRegisterInfo keys;
    EXPECT_EQ(oxiScsiRegister((dir_ / "missing").c_str(), 1), -1);
    expectError(ERR_QFS_OPEN_DISK,
                ("failed to open device " + (dir_ / "missing") + ", error message No such file or directory").c_str());
    // The open failed, so no command may have reached the target.
    EXPECT_EQ(target_.calls, 0);

    target_.failErrno = EIO;
    memset(&keys, 0xFF, sizeof(keys));
    EXPECT_EQ(oxiScsiReadKeys(device_.c_str(), &keys), -1);
    expectError(ERR_CMM_SYSTEM_CALL, "system call scsi ioctl error, errno = 5");
    EXPECT_EQ(keys.keyCount, 0u);
    EXPECT_EQ(keys.keys[0], 0u);
    // Has to be reset, or every later command in this test would fail with the same errno.
    target_.failErrno = 0;

    struct Case {
        Bytes sense;
        const char* line;  // null: not decoded
    };
    // In this fixed layout the sense key is in byte 2 and the two additional codes are in bytes 12
    // and 13. The top bit of byte 0 is not part of the response code: 0xF0 reads as 0x70, logged
    // as 112.
    Bytes fixed(18, 0);
    fixed[0] = 0xF0;  // valid bit with response code 0x70
    fixed[2] = 0x05;
    fixed[12] = 0x24;
    fixed[13] = 0x01;
    // Codes 0x70 and 0x71 use the fixed layout. 0x72 and 0x73 use the descriptor layout, with key
    // and additional codes in bytes 1 to 3. The last row has another code and must produce no
    // decoded line, though the command still fails.
    const Case cases[] = {
        {fixed, "[SCSI] response code 112, sense key 5, additional sense code 36, additional sense code qualifier 1"},
        {{0x71, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00}, "[SCSI] response code 113, sense key 6, additional "
                                                                  "sense code 41, additional sense code qualifier 0"},
        {{0x72, 0x02, 0x04, 0x01, 0, 0, 0, 0},
         "[SCSI] response code 114, sense key 2, additional sense code 4, additional sense code qualifier 1"},
        {{0x73, 0x0B, 0x47, 0x03}, "[SCSI] response code 115, sense key 11, additional sense code 71, additional "
                                   "sense code qualifier 3"},
        {{0x7F, 0x05, 0x24, 0x00}, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        target_.sense = c.sense;
        EXPECT_EQ(oxiScsiReserve(device_.c_str(), 1, 1), -1);
        expectError(ERR_CMM_SYSTEM_CALL, "system call scsi ioctl error, errno = 1");
        bool decoded = false;
        for (const LogCapture::Line& l : log.lines()) {
            if (l.text.rfind("[SCSI] response code", 0) == 0) {
                decoded = true;
                EXPECT_EQ(l.level, COD_LOG_LEVEL_INFO);
                // Where no line is expected, the comparison with empty text fails and prints the
                // unexpected line; comparing a string with a null pointer is not allowed.
                EXPECT_EQ(l.text, c.line == nullptr ? "" : c.line);
            }
        }
        EXPECT_EQ(decoded, c.line != nullptr);
    }
    target_.sense.clear();

    // A command the transport lost is not done, whatever the SCSI status says.
    target_.keys = {7};
    target_.hostStatus = 0x01;
    EXPECT_EQ(oxiScsiPreempt(device_.c_str(), 1, 7, 5), -1);
    expectError(ERR_CMM_SYSTEM_CALL, "system call scsi ioctl error, errno = 1");
    // Key 7, which the preempt was meant to remove, is still registered, so the failure reported
    // matches the target's state.
    EXPECT_EQ(target_.keys, std::vector<uint64_t>{7});
}

// Plays the takeover between two nodes: a and b register, a reserves, b preempts a, and then b
// releases and clears. The steps share the target's state, so their order matters and the setup
// uses ASSERT to stop at the first failure.
TEST_F(ScsiTest, FencingAFailedNode)
{
    LogCapture log;
    const uint64_t a = 0xA;
    const uint64_t b = 0xB;
    ASSERT_EQ(oxiScsiRegister(device_.c_str(), a), 0);
    ASSERT_EQ(oxiScsiRegister(device_.c_str(), b), 0);
    ASSERT_EQ(oxiScsiReserve(device_.c_str(), a, SCSI_PR_TYPE_WERO), 0);

    // The reservation is held by the other node: a conflict (status 0x18, masked 12).
    EXPECT_EQ(oxiScsiReserve(device_.c_str(), b, SCSI_PR_TYPE_WE), -1);
    // The masked status is the SCSI status shifted right by one bit: 0x18 becomes 12.
    expectError(ERR_CMM_SYSTEM_CALL, "system call scsi ioctl error, errno = 12");

    ASSERT_EQ(oxiScsiPreempt(device_.c_str(), b, a, SCSI_PR_TYPE_WERO), 0);
    EXPECT_TRUE(log.contains("[SCSI] Preempt, rk: b, sark: a, type: 5, device: " + device_));

    ScsiRegisterInfo keys;
    ASSERT_EQ(oxiScsiReadKeys(device_.c_str(), &keys), 0);
    // Two registrations and one preempt make 3. Neither the successful nor the refused reserve
    // raises the generation.
    EXPECT_EQ(keys.prGeneration, 3u);
    ASSERT_EQ(keys.keyCount, 1u);
    EXPECT_EQ(keys.keys[0], b);
    ScsiReservationInfo res;
    ASSERT_EQ(oxiScsiReadReserve(device_.c_str(), &res), 0);
    // The preempt removed a's key and handed the reservation to b in one command, so b does not
    // have to reserve separately.
    EXPECT_EQ(res.reservationKey, b);
    EXPECT_EQ(res.type, SCSI_PR_TYPE_WERO);

    // The fenced node can no longer act on the disk.
    EXPECT_EQ(oxiScsiUnregister(device_.c_str(), a), -1);
    expectError(ERR_CMM_SYSTEM_CALL, "system call scsi ioctl error, errno = 12");

    ASSERT_EQ(oxiScsiRelease(device_.c_str(), b, SCSI_PR_TYPE_WERO), 0);
    ASSERT_EQ(oxiScsiReadReserve(device_.c_str(), &res), 0);
    EXPECT_EQ(res.type, 0);
    EXPECT_EQ(res.reservationKey, 0u);
    // Release ended the reservation but left b registered; clear is what removes the last key.
    ASSERT_EQ(oxiScsiClear(device_.c_str(), b), 0);
    ASSERT_EQ(oxiScsiReadKeys(device_.c_str(), &keys), 0);
    EXPECT_EQ(keys.keyCount, 0u);
    // Each piece ends just before the device path, which is appended in the loop. The unregister
    // line is expected although that call failed.
    for (const char* line : {"[SCSI] Register, sark: a, device: ", "[SCSI] Reserve, rk: a, type: 5, device: ",
                             "[SCSI] Unregister, rk: a, device: ", "[SCSI] Release, rk: b, type: 5, device: ",
                             "[SCSI] Clear, rk: b, device: ", "[SCSI] Read Keys, device: ",
                             "[SCSI] Read Reservation Info, device: "}) {
        EXPECT_TRUE(log.contains(line + device_)) << line;
    }
}

// Calls the decoders directly with answers that end early. The length field announces 16 more
// bytes, but only two arrive: they become the high end of the key, the missing six read as zeros,
// and so does the type at byte 21.
TEST(ScsiDecode, ShortAnswersReadAsZeros)
{
    const uint8_t answer[] = {0, 0, 0, 5, 0, 0, 0, 0x10, 0x11, 0x22};
    ScsiReservationInfo res;
    scsiDecodeReadReservation(answer, sizeof(answer), &res);
    EXPECT_EQ(res.prGeneration, 5u);
    EXPECT_EQ(res.reservationKey, 0x1122000000000000ull);
    EXPECT_EQ(res.type, 0);
    ScsiCapabilityInfo caps;
    // With one byte the length field cannot read as 8, so this decoder reports an error where the
    // reservation decoder accepts a short answer.
    EXPECT_EQ(scsiDecodeCapabilities(answer, 1, &caps), -1);
    codCleanError();
}

}  // namespace
