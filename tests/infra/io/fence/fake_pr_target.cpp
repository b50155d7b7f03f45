// The stand-in persistent-reservation disk: a simplified SCSI Primary Commands target in which a
// caller is known by the reservation key it sends.
#include "fake_pr_target.h"

#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/fence/oxi_fence_internal.h"

namespace {

constexpr uint8_t kGood = 0x00;
constexpr uint8_t kCheckCondition = 0x02;
constexpr uint8_t kReservationConflict = 0x18;

// The pass-through hook is a plain function without a context argument, so the target is found
// through this pointer. Only one target may live at a time.
FakePrTarget* gCurrent = nullptr;

// Appends the most significant byte first, as SCSI data requires: 16 becomes 00 00 00 10.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 3; i >= 0; i--) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void put64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 7; i >= 0; i--) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// The inverse of put64: each step shifts the value up by one byte and adds the next.
uint64_t get64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) {
        v = (v << 8) | p[i];
    }
    return v;
}

}  // namespace

FakePrTarget::FakePrTarget()
{
    gCurrent = this;
    // The pointer is set before the hook, so a request arriving through it finds its target.
    scsiSetIoctl(ioctlEntry);
}

FakePrTarget::~FakePrTarget()
{
    scsiSetIoctl(nullptr);
    gCurrent = nullptr;
}

// The file descriptor is ignored, so any open file can play the disk. Requests other than SG_IO
// fail with ENOTTY, as on a device that does not know them.
int FakePrTarget::ioctlEntry(int, unsigned long request, void* arg)
{
    if (request != SG_IO || gCurrent == nullptr) {
        errno = ENOTTY;
        return -1;
    }
    return gCurrent->handle(arg);
}

// Key 0 stands for "no key" and never counts as registered. The erasing and replacing code in
// prOut depends on this check, because it uses the result of find without testing for the end.
bool FakePrTarget::registered(uint64_t key) const
{
    return key != 0 && std::find(keys.begin(), keys.end(), key) != keys.end();
}

// rk identifies the caller and sark is the key acted on. The generation rises for register, clear
// and preempt, but not for reserve and release, and a refused command changes nothing.
uint8_t FakePrTarget::prOut(uint8_t action, uint8_t prType, uint64_t rk, uint64_t sark)
{
    switch (action) {
        case 0:  // register, unregister or change a key
            // With rk 0 the caller has no key yet and sark is added. A key already present is not
            // added twice, yet the command succeeds and the generation still rises.
            if (rk == 0) {
                if (!registered(sark) && sark != 0) {
                    keys.push_back(sark);
                }
            } else if (!registered(rk)) {
                return kReservationConflict;
            } else if (sark == 0) {
                keys.erase(std::find(keys.begin(), keys.end(), rk));
                // A reservation cannot outlive its holder's registration, so it goes with the key.
                if (reserved && holder == rk) {
                    reserved = false;
                    holder = 0;
                    type = 0;
                }
            } else {
                *std::find(keys.begin(), keys.end(), rk) = sark;
                // The reservation follows a changed key: with holder 5, rk 5 and sark 9, key 9 is
                // registered and holds it afterwards.
                if (reserved && holder == rk) {
                    holder = sark;
                }
            }
            generation++;
            return kGood;
        case 1:  // reserve
            if (!registered(rk)) {
                return kReservationConflict;
            }
            if (!reserved) {
                reserved = true;
                holder = rk;
                type = prType;
                return kGood;
            }
            // Repeating the holder's own reservation with the same type succeeds; another type or
            // another caller gets a conflict.
            return holder == rk && type == prType ? kGood : kReservationConflict;
        case 2:  // release
            if (!registered(rk)) {
                return kReservationConflict;
            }
            // A registered caller that does not hold the reservation gets a good status and
            // nothing changes.
            if (reserved && holder == rk) {
                if (type != prType) {
                    return kCheckCondition;
                }
                reserved = false;
                holder = 0;
                type = 0;
            }
            return kGood;
        case 3:  // clear
            if (!registered(rk)) {
                return kReservationConflict;
            }
            keys.clear();
            reserved = false;
            holder = 0;
            type = 0;
            generation++;
            return kGood;
        case 4:
        case 5:  // preempt, preempt and abort
            if (!registered(rk) || !registered(sark)) {
                return kReservationConflict;
            }
            keys.erase(std::find(keys.begin(), keys.end(), sark));
            // The caller takes the reservation over, with the type it sent, only if the removed
            // key held it. Otherwise an existing reservation stays as it is.
            if (reserved && holder == sark) {
                holder = rk;
                type = prType;
            }
            generation++;
            return kGood;
        default:
            return kCheckCondition;
    }
}

// The length field counts the bytes of the key list without the 8-byte header: two keys give 16,
// and the answer has 24 bytes.
std::vector<uint8_t> FakePrTarget::readKeysAnswer() const
{
    std::vector<uint8_t> out;
    put32(out, generation);
    put32(out, static_cast<uint32_t>(keys.size() * 8));
    for (uint64_t k : keys) {
        put64(out, k);
    }
    return out;
}

std::vector<uint8_t> FakePrTarget::readReservationAnswer() const
{
    std::vector<uint8_t> out;
    put32(out, generation);
    // The 16 covers exactly what is appended below: 8 for the key, 4, 1, 1 and 2. Without a
    // reservation the answer ends after these 8 header bytes.
    put32(out, reserved ? 16 : 0);
    if (reserved) {
        put64(out, holder);
        put32(out, 0);                                   // obsolete
        out.push_back(0);                                // reserved
        out.push_back(static_cast<uint8_t>(type & 0x0F));  // scope 0 (logical unit), type
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

std::vector<uint8_t> FakePrTarget::capabilitiesAnswer() const
{
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(capabilityLength >> 8));
    out.push_back(static_cast<uint8_t>(capabilityLength));
    out.push_back(0x0D);                                      // CRH, SIP_C, PTPL_C
    out.push_back(static_cast<uint8_t>((typeMaskValid ? 0x80 : 0x00) | 0x01));  // TMV, PTPL_A
    out.push_back(static_cast<uint8_t>(typeMask >> 8));
    out.push_back(static_cast<uint8_t>(typeMask));
    out.push_back(0);
    out.push_back(0);
    return out;
}

// The request is recorded before any fault applies, so tests can inspect failed calls too. Faults
// are then tried in a fixed order: errno, sense data, host status. Each ends the call before the
// command can change the kept state.
int FakePrTarget::handle(void* arg)
{
    sg_io_hdr_t* hdr = static_cast<sg_io_hdr_t*>(arg);
    calls++;
    interfaceId = static_cast<char>(hdr->interface_id);
    direction = hdr->dxfer_direction;
    cmdLen = hdr->cmd_len;
    maxSense = hdr->mx_sb_len;
    timeout = hdr->timeout;
    dxferLen = hdr->dxfer_len;
    cdb.assign(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
    // Cleared for each request, so a read command does not show the parameters of an earlier
    // write.
    params.clear();
    if (failErrno != 0) {
        errno = failErrno;
        return -1;
    }
    // The caller may reuse its header, so every result field is reset before a fault or a command
    // fills it.
    hdr->status = kGood;
    hdr->masked_status = 0;
    hdr->host_status = hostStatus;
    hdr->driver_status = 0;
    hdr->sb_len_wr = 0;
    hdr->resid = 0;
    // The call itself succeeds here; the failure is visible only in the header. The sense bytes
    // are cut to the room the caller offered.
    if (!sense.empty()) {
        hdr->status = kCheckCondition;
        hdr->masked_status = kCheckCondition >> 1;
        hdr->driver_status = 0x08;
        size_t n = std::min<size_t>(sense.size(), hdr->mx_sb_len);
        memcpy(hdr->sbp, sense.data(), n);
        hdr->sb_len_wr = static_cast<unsigned char>(n);
        return 0;
    }
    if (hostStatus != 0) {
        return 0;
    }
    const uint8_t* c = hdr->cmdp;
    // 0x5F is PERSISTENT RESERVE OUT. The low five bits of byte 1 give the action, the low four of
    // byte 2 the type, and the parameter list starts with two keys of 8 bytes each.
    if (c[0] == 0x5F) {
        const uint8_t* p = static_cast<const uint8_t*>(hdr->dxferp);
        params.assign(p, p + hdr->dxfer_len);
        uint8_t status = hdr->dxfer_len >= 24 ? prOut(c[1] & 0x1F, c[2] & 0x0F, get64(p), get64(p + 8))
                                              : kCheckCondition;
        hdr->status = status;
        // The masked status is the SCSI status shifted right by one bit, so a conflict, 0x18,
        // shows up as 0x0C.
        hdr->masked_status = static_cast<unsigned char>(status >> 1);
        return 0;
    }
    if (c[0] != 0x5E) {
        hdr->status = kCheckCondition;
        hdr->masked_status = kCheckCondition >> 1;
        return 0;
    }
    std::vector<uint8_t> answer;
    // An empty canned answer still replaces the built one, because the test is whether a value is
    // set and not whether it has bytes.
    if (cannedAnswer.has_value()) {
        answer = *cannedAnswer;
    } else if ((c[1] & 0x1F) == 0) {
        answer = readKeysAnswer();
    } else if ((c[1] & 0x1F) == 1) {
        answer = readReservationAnswer();
    } else {
        answer = capabilitiesAnswer();
    }
    // The allocation length is stored high byte first: 01 and 00 in bytes 7 and 8 mean 256.
    uint32_t allocation = (static_cast<uint32_t>(c[7]) << 8) | c[8];
    // Taking the smallest of the three keeps the copy inside both the answer and the caller's
    // buffer.
    size_t n = std::min<size_t>({answer.size(), allocation, hdr->dxfer_len});
    if (answerLimit.has_value()) {
        n = std::min<size_t>(n, *answerLimit);
    }
    memcpy(hdr->dxferp, answer.data(), n);
    // The residue tells the caller how much of its buffer was not filled: 24 bytes sent into 256
    // leave 232.
    hdr->resid = static_cast<int>(hdr->dxfer_len - n);
    return 0;
}
