/*
 * oxi_scsi.cpp
 *    Persistent reservations directly on a SCSI device through the generic pass-through (SG_IO).
 */
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "adr/oxi_log_base.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "io/fence/oxi_fence.h"
#include "io/fence/oxi_fence_internal.h"

namespace {

// The opcode goes into byte 0 of the command block and gives the direction, OUT to change
// reservations and IN to read them; the action in byte 1 picks the operation.
constexpr CodUint8 kPrOutOpcode = 0x5F;
constexpr CodUint8 kPrInOpcode = 0x5E;
constexpr CodUint32 kCdbSize = 10;
constexpr CodUint32 kParamListSize = 24;
constexpr CodUint32 kSenseSize = 64;
// Limit for a single command, in milliseconds, so 10 seconds.
constexpr CodUint32 kTimeoutMs = 10000;
constexpr CodUint8 kCheckCondition = 1;  // masked status
constexpr CodUint32 kCapabilityLength = 8;

int systemIoctl(int fd, unsigned long request, void* arg)
{
    return ioctl(fd, request, arg);
}

// Read at each request, so a function set through scsiSetIoctl serves from the next command on.
ScsiIoctlFunc gIoctl = systemIoctl;

// Highest byte first: 24 is stored as 00 18. Bits above the low 16 are lost.
void putBe16(CodUint8* p, CodUint32 v)
{
    p[0] = static_cast<CodUint8>(v >> 8);
    p[1] = static_cast<CodUint8>(v);
}

void putBe64(CodUint8* p, CodUint64 v)
{
    for (int i = 0; i < 8; i++) {
        // The shift falls from 56 for the first byte to 0 for the eighth, so the highest byte
        // comes first.
        p[i] = static_cast<CodUint8>(v >> (56 - 8 * i));
    }
}

// Big-endian field of size bytes at offset; bytes at or past length read as 0.
CodUint64 getBe(const CodUint8* answer, CodUint32 length, CodUint32 offset, CodUint32 size)
{
    CodUint64 v = 0;
    for (CodUint32 i = 0; i < size; i++) {
        CodUint32 at = offset + i;
        // With length 6, offset 4 and size 4, bytes 4 and 5 are real and the other two read as 0,
        // so a short answer is never read past its end.
        v = (v << 8) | (at < length ? answer[at] : 0u);
    }
    return v;
}

CodUint8 byteAt(const CodUint8* answer, CodUint32 length, CodUint32 offset)
{
    return offset < length ? answer[offset] : 0;
}

CodResult raiseIoctl(CodInt32 number)
{
    COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "scsi ioctl", number);
    return -1;
}

// Sense data has two layouts, told apart by the response code: the descriptor format keeps key and
// codes in bytes 1 to 3, the fixed format in bytes 2, 12 and 13. Other response codes log nothing.
void logSense(const CodUint8* sense, CodUint32 length)
{
    // The top bit is not part of the response code, so it is masked off.
    CodUint8 code = byteAt(sense, length, 0) & 0x7F;
    CodUint32 key;
    CodUint32 asc;
    CodUint32 ascq;
    if (code == 0x72 || code == 0x73) {
        key = byteAt(sense, length, 1) & 0x0F;
        asc = byteAt(sense, length, 2);
        ascq = byteAt(sense, length, 3);
    } else if (code == 0x70 || code == 0x71) {
        key = byteAt(sense, length, 2) & 0x0F;
        asc = byteAt(sense, length, 12);
        ascq = byteAt(sense, length, 13);
    } else {
        return;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0,
            "[SCSI] response code %d, sense key %d, additional sense code %d, additional sense code qualifier %d",
            static_cast<CodInt32>(code), static_cast<CodInt32>(key), static_cast<CodInt32>(asc),
            static_cast<CodInt32>(ascq));
}

// One pass-through request; *returned gets the bytes the device sent (IN) or 0.
CodResult scsiIoctl(const CodChar* device, CodUint8* cdb, CodInt32 direction, CodUint8* data, CodUint32 size,
                    CodUint32* returned)
{
    *returned = 0;
    // Each request opens and closes its own descriptor, so nothing carries over between commands.
    int fd = open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        CodInt32 err = errno;
        COD_RAISE(ERR_QFS_OPEN_DISK, "failed to open device %s, error message %s", device, strerror(err));
        return -1;
    }
    CodUint8 sense[kSenseSize] = {};
    sg_io_hdr_t hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.interface_id = 'S';
    hdr.dxfer_direction = direction;
    hdr.cmd_len = kCdbSize;
    hdr.mx_sb_len = kSenseSize;
    hdr.dxfer_len = size;
    hdr.dxferp = data;
    hdr.cmdp = cdb;
    hdr.sbp = sense;
    hdr.timeout = kTimeoutMs;
    int rc = gIoctl(fd, SG_IO, &hdr);
    // Saved before close, which may change errno.
    CodInt32 err = errno;
    close(fd);
    if (rc < 0) {
        return raiseIoctl(err);
    }
    if (hdr.masked_status != 0) {
        if (hdr.masked_status == kCheckCondition) {
            logSense(sense, hdr.sb_len_wr < kSenseSize ? hdr.sb_len_wr : kSenseSize);
        }
        // The number raised here is the SCSI status shifted right by one, not an errno: a
        // reservation conflict, status 0x18, shows up as 12.
        return raiseIoctl(hdr.masked_status);
    }
    // A command the transport or the driver lost has a good SCSI status but never reached the
    // disk: a fence that did not happen must not count as done.
    if (hdr.host_status != 0 || (hdr.driver_status & ~0x08u) != 0) {
        return raiseIoctl(hdr.host_status != 0 ? hdr.host_status : hdr.driver_status);
    }
    if (direction == SG_DXFER_FROM_DEV) {
        // resid counts the bytes that were asked for but not transferred: a size of 512 with a
        // resid of 480 leaves 32 valid bytes. A negative resid counts as 0, and one as large as
        // size gives 0 bytes.
        CodUint32 resid = hdr.resid <= 0 ? 0 : static_cast<CodUint32>(hdr.resid);
        *returned = resid >= size ? 0 : size - resid;
    }
    return 0;
}

// Builds the command shared by all changing operations. The low nibble of byte 2 is the type, and
// the scope above it stays 0, the whole logical unit. In the parameter list rk fills bytes 0 to 7
// and sark bytes 8 to 15; the last 8 bytes stay 0.
CodResult prOut(const CodChar* device, CodUint8 action, CodInt32 type, CodUint64 rk, CodUint64 sark)
{
    CodUint8 cdb[kCdbSize] = {};
    cdb[0] = kPrOutOpcode;
    cdb[1] = action;
    cdb[2] = static_cast<CodUint8>(type) & 0x0F;
    putBe16(&cdb[7], kParamListSize);
    CodUint8 params[kParamListSize] = {};
    putBe64(&params[0], rk);
    putBe64(&params[8], sark);
    CodUint32 returned = 0;
    return scsiIoctl(device, cdb, SG_DXFER_TO_DEV, params, kParamListSize, &returned);
}

// answer must have room for SCSI_PR_IN_ANSWER_SIZE bytes. It is cleared first, but only the first
// *returned bytes come from the device, so decoders must take that as their length.
CodResult prIn(const CodChar* device, CodUint8 action, CodUint8* answer, CodUint32* returned)
{
    CodUint8 cdb[kCdbSize] = {};
    cdb[0] = kPrInOpcode;
    cdb[1] = action & 0x1F;
    putBe16(&cdb[7], SCSI_PR_IN_ANSWER_SIZE);
    memset(answer, 0, SCSI_PR_IN_ANSWER_SIZE);
    return scsiIoctl(device, cdb, SG_DXFER_FROM_DEV, answer, SCSI_PR_IN_ANSWER_SIZE, returned);
}

}  // namespace

// Null restores the real ioctl. The device is still opened and closed for real around a
// replacement.
void scsiSetIoctl(ScsiIoctlFunc func)
{
    gIoctl = func != nullptr ? func : systemIoctl;
}

void scsiDecodeReadKeys(const CodUint8* answer, CodUint32 length, ScsiRegisterInfo* info)
{
    memset(info, 0, sizeof(*info));
    info->prGeneration = static_cast<CodUint32>(getBe(answer, length, 0, 4));
    // The device states the list length in bytes, 8 per key, and may state more than fitted into
    // the answer. With a stated 80 and a length of 24, count is 10, sent is (24 - 8) / 8 = 2, and
    // two keys are taken.
    CodUint64 count = getBe(answer, length, 4, 4) / 8;
    // Only keys the device actually sent are taken, and no more than the record holds.
    CodUint64 sent = length > 8 ? (length - 8) / 8 : 0;
    if (count > sent) {
        count = sent;
    }
    if (count > SCSI_PR_MAX_KEYS) {
        count = SCSI_PR_MAX_KEYS;
    }
    info->keyCount = static_cast<CodUint32>(count);
    for (CodUint32 i = 0; i < info->keyCount; i++) {
        info->keys[i] = getBe(answer, length, 8 + 8 * i, 8);
    }
}

void scsiDecodeReadReservation(const CodUint8* answer, CodUint32 length, ScsiReservationInfo* info)
{
    memset(info, 0, sizeof(*info));
    info->prGeneration = static_cast<CodUint32>(getBe(answer, length, 0, 4));
    // A stated length of 0 means that nobody holds a reservation; key and type then stay 0 and
    // only the generation is set.
    if (getBe(answer, length, 4, 4) != 0) {
        info->reservationKey = getBe(answer, length, 8, 8);
        info->type = byteAt(answer, length, 21) & 0x0F;
    }
}

// Fails unless the answer states its own length as 8. An empty answer reads as 0 here and so fails
// as well.
CodResult scsiDecodeCapabilities(const CodUint8* answer, CodUint32 length, ScsiCapabilityInfo* info)
{
    memset(info, 0, sizeof(*info));
    if (getBe(answer, length, 0, 2) != kCapabilityLength) {
        COD_RAISE(ERR_CMM_FILE_OPER, "file operation \"%s\" failed, %s", "PR in (Report capabilities)",
                  "command not supported");
        return -1;
    }
    COD_LOG(COD_LOG_LEVEL_DEBUG, 0, "[SCSI] capability block: [%2x %2x %2x %2x %2x %2x %2x %2x]",
            byteAt(answer, length, 0), byteAt(answer, length, 1), byteAt(answer, length, 2),
            byteAt(answer, length, 3), byteAt(answer, length, 4), byteAt(answer, length, 5),
            byteAt(answer, length, 6), byteAt(answer, length, 7));
    // The top bit of byte 3 says whether the type mask means anything. Without it the call still
    // succeeds, with the mask 0 and weroEnabled false.
    info->typeMaskValid = (byteAt(answer, length, 3) & 0x80) != 0 ? COD_TRUE : COD_FALSE;
    if (info->typeMaskValid) {
        info->prTypeMask = static_cast<CodUint16>(getBe(answer, length, 4, 2));
        // Byte 4 is the high half of the mask, so bit 13 is its bit 5: bytes 20 00 give 0x2000 and
        // turn weroEnabled on.
        info->weroEnabled = (info->prTypeMask & (1u << 13)) != 0 ? COD_TRUE : COD_FALSE;
    }
    return 0;
}

// Register and unregister are the same action and differ in the keys: here the current key is 0
// and sark is the new one.
CodResult oxiScsiRegister(const CodChar* device, CodUint64 sark)
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SCSI] Register, sark: %lx, device: %s", sark, device);
    return prOut(device, SCSI_PROUT_ACT_REGISTER, 0, 0, sark);
}

// A new key of 0 is what tells the device to drop the registration held under rk.
CodResult oxiScsiUnregister(const CodChar* device, CodUint64 rk)
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SCSI] Unregister, rk: %lx, device: %s", rk, device);
    return prOut(device, SCSI_PROUT_ACT_REGISTER, 0, rk, 0);
}

CodResult oxiScsiReserve(const CodChar* device, CodUint64 rk, CodInt32 type)
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SCSI] Reserve, rk: %lx, type: %d, device: %s", rk, type, device);
    return prOut(device, SCSI_PROUT_ACT_RESERVE, type, rk, 0);
}

// The device expects the type the reservation was made with, so pass the one given to
// oxiScsiReserve.
CodResult oxiScsiRelease(const CodChar* device, CodUint64 rk, CodInt32 type)
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SCSI] Release, rk: %lx, type: %d, device: %s", rk, type, device);
    return prOut(device, SCSI_PROUT_ACT_RELEASE, type, rk, 0);
}

CodResult oxiScsiClear(const CodChar* device, CodUint64 rk)
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SCSI] Clear, rk: %lx, device: %s", rk, device);
    return prOut(device, SCSI_PROUT_ACT_CLEAR, 0, rk, 0);
}

// rk must be the caller's own registered key; sark names the registrations to remove. If their
// holder has the reservation, the caller takes it over with the given type.
CodResult oxiScsiPreempt(const CodChar* device, CodUint64 rk, CodUint64 sark, CodInt32 type)
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SCSI] Preempt, rk: %lx, sark: %lx, type: %d, device: %s", rk, sark, type,
            device);
    return prOut(device, SCSI_PROUT_ACT_PREEMPT, type, rk, sark);
}

// Differs from oxiScsiPreempt only in the action, which also aborts the commands of the displaced
// holder.
CodResult oxiScsiPreemptAbort(const CodChar* device, CodUint64 rk, CodUint64 sark, CodInt32 type)
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SCSI] Preempt and Abort, rk: %lx, sark: %lx, type: %d, device: %s", rk, sark,
            type, device);
    return prOut(device, SCSI_PROUT_ACT_PREEMPT_ABORT, type, rk, sark);
}

// The record is zeroed before the request, so after a failure it holds no keys. Decoding uses the
// count of bytes received, not the buffer size.
CodResult oxiScsiReadKeys(const CodChar* device, ScsiRegisterInfo* info)
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SCSI] Read Keys, device: %s", device);
    memset(info, 0, sizeof(*info));
    CodUint8 answer[SCSI_PR_IN_ANSWER_SIZE];
    CodUint32 returned = 0;
    if (prIn(device, SCSI_PRIN_ACT_READ_KEYS, answer, &returned) != 0) {
        return -1;
    }
    scsiDecodeReadKeys(answer, returned, info);
    return 0;
}

CodResult oxiScsiReadReserve(const CodChar* device, ScsiReservationInfo* info)
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SCSI] Read Reservation Info, device: %s", device);
    memset(info, 0, sizeof(*info));
    CodUint8 answer[SCSI_PR_IN_ANSWER_SIZE];
    CodUint32 returned = 0;
    if (prIn(device, SCSI_PRIN_ACT_READ_RESERVATION, answer, &returned) != 0) {
        return -1;
    }
    scsiDecodeReadReservation(answer, returned, info);
    return 0;
}

// Can fail after a good command too, when scsiDecodeCapabilities finds an answer of the wrong
// length.
CodResult oxiScsiReportCapability(const CodChar* device, ScsiCapabilityInfo* info)
{
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SCSI] Report Capabilities, device: %s", device);
    memset(info, 0, sizeof(*info));
    CodUint8 answer[SCSI_PR_IN_ANSWER_SIZE];
    CodUint32 returned = 0;
    if (prIn(device, SCSI_PRIN_ACT_READ_CAPABILITIES, answer, &returned) != 0) {
        return -1;
    }
    return scsiDecodeCapabilities(answer, returned, info);
}
