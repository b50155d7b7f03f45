// A stand-in SCSI disk with persistent reservations behind the pass-through seam: it keeps the
// registered keys and the reservation, answers PERSISTENT RESERVE IN byte for byte, and records
// the last request so that tests can compare the command blocks with their layouts.
#ifndef TESTS_INFRA_IO_FENCE_FAKE_PR_TARGET_H
#define TESTS_INFRA_IO_FENCE_FAKE_PR_TARGET_H

#include <cstdint>
#include <optional>
#include <vector>

class FakePrTarget {
public:
    // Installs itself as the pass-through call while it lives.
    FakePrTarget();
    ~FakePrTarget();
    FakePrTarget(const FakePrTarget&) = delete;
    FakePrTarget& operator=(const FakePrTarget&) = delete;

    // Kept state.
    uint32_t generation = 0;
    std::vector<uint64_t> keys;
    bool reserved = false;
    uint64_t holder = 0;
    uint8_t type = 0;

    // Capabilities it reports.
    uint16_t capabilityLength = 8;
    bool typeMaskValid = true;
    uint16_t typeMask = 0xEA01;

    // Faults: the call fails with this errno; the command ends in CHECK CONDITION with this sense
    // data; the transport reports this host status; at most this many answer bytes are sent; this
    // answer replaces the one built from the state.
    int failErrno = 0;
    std::vector<uint8_t> sense;
    uint16_t hostStatus = 0;
    std::optional<uint32_t> answerLimit;
    std::optional<std::vector<uint8_t>> cannedAnswer;

    // The last request as it reached the device.
    int calls = 0;
    char interfaceId = 0;
    int direction = 0;
    unsigned cmdLen = 0;
    unsigned maxSense = 0;
    unsigned timeout = 0;
    unsigned dxferLen = 0;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> params;

    // The answers built from the state, whole (before the allocation length cuts them).
    std::vector<uint8_t> readKeysAnswer() const;
    std::vector<uint8_t> readReservationAnswer() const;
    std::vector<uint8_t> capabilitiesAnswer() const;

private:
    static int ioctlEntry(int fd, unsigned long request, void* arg);
    int handle(void* hdr);
    // SCSI status of a PERSISTENT RESERVE OUT.
    uint8_t prOut(uint8_t action, uint8_t prType, uint64_t rk, uint64_t sark);
    bool registered(uint64_t key) const;
};

#endif  // TESTS_INFRA_IO_FENCE_FAKE_PR_TARGET_H
