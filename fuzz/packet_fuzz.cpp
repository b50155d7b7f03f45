// Outside bytes as a received packet, read by a sequence of readers the input chooses. The packet
// lies in a buffer of exactly its size, so ASan sees any read past it. Checks that every reader
// either moves offset by what it read and stays inside the received bytes, or fails with 410 and
// leaves offset alone; that every row value read writes back and reads back the same; and that
// a head whose size lies (below 8, beyond the buffer) changes none of that.
//
// Input: a flag byte (bit 0 the peer's order differs, bit 1 keep the head's own size), a count n
// of program bytes, n program bytes, then the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cs/oxi_protocol.h"
#include "error/oxi_error_base.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

// A failed read: 410 recorded and offset where it was.
void checkRefused(const CsPacket& p, CodUint32 before)
{
    check(codGetErrorCode() == ERR_CMM_UNKNOWN_PROTOCOL);
    check(p.offset == before);
    codCleanError();
}

// A successful read of width bytes.
void checkRead(const CsPacket& p, CodUint32 before, CodUint32 width)
{
    check(codGetErrorCode() == 0);
    check(p.offset == before + width);
    check(p.offset <= csPacketEnd(&p));
}

// Writes a value read from the packet into a packet of its own and reads it back. Row values
// travel in the reader's order, so the copy is written for a reader of the local order.
void roundTrip(const CodBytes& value, CodBool isNull, CodBool isStream)
{
    alignas(8) CodChar buf[8 + 3 + 65535];
    CsPacket out;
    csInitPacket(&out, buf, sizeof(buf), COD_FALSE);
    csBeginWrite(&out);
    bool written = isNull ? csRowPutNull(&out) : csRowPutBytes(&out, &value);
    check(written);
    csEndWrite(&out);
    out.head->size = out.offset;
    csBeginRead(&out);
    CodBytes back;
    CodBool backNull = COD_FALSE;
    check(csRowGetData(&out, &back, &backNull));
    check(backNull == isNull);
    if (!isNull) {
        check(back.size == value.size);
        check(value.size == 0 || memcmp(back.data, value.data, value.size) == 0);
    }
    check(!isStream || value.size == 0);
    check(csReadEOF(&out) == 0);
}

void readRowValue(CsPacket* p, bool withStream)
{
    CodUint32 before = p->offset;
    CodUint32 end = csPacketEnd(p);
    CodBytes value = {};
    CodBool isNull = COD_FALSE;
    CodBool isStream = COD_FALSE;
    bool got = withStream ? csRowGetDataWithStream(p, &value, &isNull, &isStream) : csRowGetData(p, &value, &isNull);
    if (!got) {
        if (before >= end) {
            check(codGetErrorCode() == 0 && p->offset == before);
        } else {
            checkRefused(*p, before);
        }
        return;
    }
    check(codGetErrorCode() == 0);
    check(p->offset > before && p->offset <= end);
    if (!isNull) {
        const CodChar* lo = p->buf + before;
        const CodChar* hi = p->buf + p->offset;
        check((const CodChar*)value.data >= lo && (const CodChar*)value.data + value.size == hi);
    }
    roundTrip(value, isNull, isStream);
}

template <typename T, CodResult (*Read)(CsPacket*, T*)>
void readPlain(CsPacket* p)
{
    CodUint32 before = p->offset;
    T value;
    if (Read(p, &value) == 0) {
        checkRead(*p, before, sizeof(T));
    } else {
        checkRefused(*p, before);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    CodUint8 flags = data[0];
    size_t programSize = data[1] % 65;
    if (size < 2 + programSize + CS_PACKET_HEAD_SIZE) {
        return 0;
    }
    const uint8_t* program = data + 2;
    size_t packetSize = size - 2 - programSize;
    // Exactly the packet's bytes (malloc aligns to 16), so that ASan sees a byte too far.
    CodChar* buf = static_cast<CodChar*>(malloc(packetSize));
    memcpy(buf, program + programSize, packetSize);
    CsPacket p;
    csInitPacket(&p, buf, (CodUint32)packetSize, (flags & 1) != 0);
    buf[7] = (CodChar)program[programSize + 7];  // csInitPacket cleared the command version
    if ((flags & 2) == 0) {
        p.head->size = (CodUint32)packetSize;
    }
    codCleanError();

    for (size_t pc = 0; pc < programSize; pc++) {
        CodUint8 op = program[pc];
        CodUint32 before = p.offset;
        switch (op % 14) {
            case 0: readPlain<CodInt8, csReadInt8>(&p); break;
            case 1: readPlain<CodUint8, csReadUint8>(&p); break;
            case 2: readPlain<CodInt16, csReadInt16>(&p); break;
            case 3: readPlain<CodUint16, csReadUint16>(&p); break;
            case 4: readPlain<CodInt32, csReadInt32>(&p); break;
            case 5: readPlain<CodUint32, csReadUint32>(&p); break;
            case 6: readPlain<CodInt64, csReadInt64>(&p); break;
            case 7: readPlain<CodUint64, csReadUint64>(&p); break;
            case 8: {
                // The high bits choose how much: small sizes, or sizes near the 32-bit limit.
                CodUint32 want = (op & 0x80) != 0 ? 0xFFFFFFFFU - (op >> 4) : (CodUint32)(op >> 4) * 3U;
                CodChar* at = nullptr;
                if (csReadData(&p, want, &at) == 0) {
                    checkRead(p, before, want);
                    check(at == p.buf + before);
                    volatile CodChar sink = 0;
                    for (CodUint32 i = 0; i < want; i++) {
                        sink = sink + at[i];
                    }
                } else {
                    checkRefused(p, before);
                }
                break;
            }
            case 9: readRowValue(&p, false); break;
            case 10: readRowValue(&p, true); break;
            case 11:
                if (csReadEOF(&p) != 0) {
                    checkRefused(p, before);
                } else {
                    check(p.offset == p.head->size);
                }
                break;
            case 12:
                if (csSkipInfo(&p) != 0) {
                    checkRefused(p, before);
                } else {
                    check(p.head->result == CS_RESULT_WARNING ? p.offset <= csPacketEnd(&p)
                                                              : p.offset == CS_PACKET_HEAD_SIZE);
                }
                break;
            default: csBeginRead(&p); break;
        }
    }
    // Then every row value of the body, in order.
    csBeginRead(&p);
    for (CodUint32 n = 0; n < packetSize && p.offset < csPacketEnd(&p); n++) {
        CodUint32 before = p.offset;
        readRowValue(&p, true);
        if (p.offset == before) {
            break;
        }
    }
    codCleanError();
    free(buf);
    return 0;
}
