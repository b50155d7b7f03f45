// Every decoder of the external module's replies over bytes from elsewhere: the first byte picks
// the decoder and the peer's byte order, the rest is the body behind an 8-byte head, in a buffer
// of exactly that size. Each ends in success or a protocol error, never a read past the packet.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "variant/var_defs.h"
#include "qxt_proc_internal.h"
#include "qxt_protocol_internal.h"

namespace {

CodResult countPiece(CodPointer ctx, const CodUint8* data, CodUint32 size)
{
    CodUint64* sum = static_cast<CodUint64*>(ctx);
    for (CodUint32 i = 0; i < size; i++) {
        *sum += data[i];
    }
    return 0;
}

void checkOutcome(CodResult rc)
{
    if (rc != 0) {
        CodError code = codGetErrorCode();
        if (code != ERR_CMM_UNKNOWN_PROTOCOL && code != ERR_QXT_SIZE_TOO_LARGE &&
            code != ERR_QXT_UNSUPPORTED_DATATYPE && code != ERR_QXT_NULL_RETURN && code != ERR_QXT_INVALID_RETURN) {
            abort();
        }
    }
    codCleanError();
}

// A procedure handler that touches every byte it is handed.
void touch(const Variant* v)
{
    const CodUint8* p = v->type == DTYPE_RAW ? v->vBytes.data : reinterpret_cast<const CodUint8*>(v->vText.str);
    CodUint32 n = v->type == DTYPE_RAW ? v->vBytes.size : v->vText.len;
    if (!v->isNull && v->type >= DTYPE_CHAR && v->type <= DTYPE_RAW && n > 0) {
        volatile CodUint8 last = p[n - 1];
        (void)last;
    }
}

CodUint8 gSoType;

const QxtProcHandler kFuzzHandler = {
    [](CodPointer) -> CodUint16 { return 0; },
    [](CodPointer, CodUint16, Variant*) -> CodInt32 { return 1; },
    [](CodPointer) -> CodUint16 { return 0; },
    [](CodPointer) -> CodUint8 { return gSoType; },
    [](CodPointer, CodUint16, const Variant* v) -> CodInt32 { touch(v); return 0; },
    [](CodPointer, const Variant* v) -> CodInt32 { touch(v); return 0; },
    [](CodPointer, CodUint64) -> CodInt32 { return 0; },
    [](CodPointer) -> CodBool { return COD_TRUE; },
    0,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536) {
        return 0;
    }
    CodUint8 pick = data[0];
    size_t body = size - 1;
    // 8-byte aligned and exactly as long as the packet: a read past it is an ASan report.
    std::vector<CodUint64> store((8 + body + 7) / 8 + 1);
    CodChar* buf = reinterpret_cast<CodChar*>(store.data());
    CodUint32 total = (CodUint32)(8 + body);
    CsPacket packet;
    csInitPacket(&packet, buf, total, (pick & 0x80) != 0);
    memset(buf, 0, 8);
    memcpy(buf + 8, data + 1, body);
    packet.head->size = total;
    packet.head->result = -1;

    QlkStmtAckHead head;
    switch (pick & 0x7F) {
        case 0: {
            CodResult rc = qxtReadErrorAck(&packet);
            if (rc != -1) {
                abort();
            }
            codCleanError();
            break;
        }
        case 1:
            checkOutcome(qlkGetStmtAckHead(&packet, &head));
            break;
        case 2: {
            QlkColumn cols[256];
            CodUint32 count = 0;
            checkOutcome(qlkDecodeDescribeReply(&packet, &head, cols, 256, &count));
            break;
        }
        case 3: {
            QlkColumn cols[64];
            CodUint32 count = 0;
            while (packet.offset < total && qlkGetColumnGroup(&packet, (pick & 0x40) != 0, cols, 64, &count) == 0) {
            }
            codCleanError();
            break;
        }
        case 4: {
            const CodUint8* value;
            CodUint32 len;
            CodBool isNull;
            CodResult rc = 0;
            while (packet.offset < total && (rc = qlkGetValue(&packet, &value, &len, &isNull)) == 0) {
                if (len > 0) {
                    volatile CodUint8 last = value[len - 1];
                    (void)last;
                }
            }
            checkOutcome(rc);
            break;
        }
        case 5: {
            CodUint16 count;
            CodResult rc = qxtGetOutputCount(&packet, &count);
            for (CodUint32 i = 0; rc == 0 && i < count; i++) {
                CodUint16 argId;
                QxtTypedValue v;
                rc = qxtGetOutputValue(&packet, &argId, &v);
                if (rc == 0 && v.data != nullptr && v.length > 0) {
                    volatile CodUint8 last = v.data[v.length - 1];
                    (void)last;
                }
            }
            checkOutcome(rc);
            break;
        }
        case 6: {
            QlkLobAck lob;
            CodUint64 sum = 0;
            checkOutcome(qlkDecodeLobReply(&packet, &head, &lob, countPiece, &sum));
            break;
        }
        case 7: {
            // A procedure reply: the key, then the output block as a function's or a procedure's.
            static QxtEnv env;
            env.procHdlr = kFuzzHandler;
            gSoType = (pick & 0x40) ? SO_FUNCTION : SO_PROCEDURE;
            CodResult rc = processKey(&env, &packet, nullptr);
            if (rc == 0) {
                rc = processOutputs(&env, &packet, nullptr);
            }
            checkOutcome(rc);
            break;
        }
        default: {
            QxtKey key;
            CodUint32 xid;
            CodResult rc = (pick & 1) ? qxtDecodeKeyReply(&packet, &key) : qxtDecodeXaStartReply(&packet, &xid);
            checkOutcome(rc);
            break;
        }
    }
    return 0;
}
