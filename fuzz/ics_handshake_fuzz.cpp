// Outside bytes as what a peer sends while a link is made and used: a handshake request to the
// accepting side's checks, a handshake answer to the connecting side, or message heads and bodies
// to the link's receive step, each over a local socket pair whose far end closes after the input.
// Every input must end in a result or an error, with the process up and no read past the input.
//
// Input: a mode byte (mod 3), then the peer's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "error/oxi_error_base.h"
#include "ics/ics_handshake.h"
#include "ics/ics_internal.h"
#include "support/ics_test_link.h"

namespace {

constexpr size_t kMaxInput = 100000;  // stays within the socket pair's buffer

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

CodResult readSome(CodPointer, IcsMsgHead*, IcsLinkReader* reader)
{
    // Reads half the body and leaves the rest to the drain.
    std::vector<uint8_t> body(reader->remain / 2);
    return icsLinkRead(reader, body.data(), (CodUint32)body.size());
}

void noEvent(CodPointer, const IcsEvent*) {}

CodBool approveNine(CodPointer, CodUint16 id, const CodChar*)
{
    return id == 9 ? COD_TRUE : COD_FALSE;
}

IcsManager* manager()
{
    static IcsManager* mgr = [] {
        IcsProfile p;
        memset(&p, 0, sizeof(p));
        p.localId = 8;
        p.startupVersion = 3;
        memcpy(p.clusterId, "cluster-one-0001", ICS_CLUSTER_ID_SIZE);
        strcpy(p.address, "127.0.0.1:7008");
        p.netTimeout = 1000;
        p.heartbeatTimes = 3;
        p.linkMaxLevel = 2;
        p.linkLevels[0] = 2;
        p.linkLevels[1] = 1;
        p.readMsg = readSome;
        p.reportEvent = noEvent;
        p.approveNode = approveNine;
        IcsManager* m = nullptr;
        check(icsCreate(&p, &m) == 0);
        check(icsAddNode(m, 7, 7, "127.0.0.1:7001") == 0);
        return m;
    }();
    return mgr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > kMaxInput) {
        return 0;
    }
    IcsManager* mgr = manager();
    IcsNode* node = icsExtArrayObjTryGet(&mgr->nodes, 7);
    SocketPairLink pair;
    check(pair.ok());
    check(pair.feed(data + 1, size - 1));
    pair.endFeed();
    switch (data[0] % 3) {
        case 0: {
            CodUint16 id = 0;
            CodUint16 level = 0;
            IcsMsgHandshake req;
            if (icsLsnrCertify(mgr, &pair.slot.cs, &id, &level, &req) == 0) {
                check(level < mgr->profile.linkMaxLevel);
                check(id == 7 || id == 9);
            } else {
                check(codGetErrorCode() != 0);
            }
            break;
        }
        case 1: {
            IcsLink* link = &node->sendPool[0].icsLinks[0];
            link->cs = pair.slot.cs;
            IcsMsgHandshakeAck ack;
            if (icsHandshake(mgr, link, 0, &ack) == 0) {
                check(ack.magicNumber == ICS_HANDSHAKE_ACK_MAGIC && ack.result == 0);
            } else {
                check(codGetErrorCode() != 0);
            }
            break;
        }
        default: {
            IcsLink* link = &node->recvPool[0].icsLinks[0];
            link->cs = pair.slot.cs;
            icsStore(link->ctrl, 0);
            // The stream ends in an error: the far end closed after the input.
            for (int i = 0; i < 1000 && icsRecvMsg(link) == 0; i++) {
            }
            check(codGetErrorCode() != 0);
            break;
        }
    }
    codCleanError();
    return 0;
}
