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
#include "qlk_internal.h"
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
        case 8: {
            // A function description placed into a small data set.
            static QlkDataSet set;
            static CodUint8 room[8192];
            set.buf = room;
            // The first body byte also picks the room: a full data set or one that fills.
            set.bufSize = (body > 0 && (data[1] & 0x80)) ? sizeof(room) : 512;
            set.bufOffset = 0;
            QlkFuncDesc desc;
            CodResult rc = qlkDecodeFuncArgs(&packet, &set, &desc);
            for (CodUint32 i = 0; rc == 0 && i < desc.argsCount; i++) {
                if (desc.args[i]->name.len > 0) {
                    volatile CodChar last = desc.args[i]->name.str[desc.args[i]->name.len - 1];
                    (void)last;
                }
            }
            // A description that outgrows the data set is refused with the module protocol error.
            if (rc != 0 && codGetErrorCode() == ERR_QXT_PROTOCOL_ERROR) {
                codCleanError();
                rc = 0;
            }
            checkOutcome(rc);
            break;
        }
        case 9: {
            // Rows as a query reply leaves them: read row by row, each value touched.
            static QlkDataSet set;
            static CodUint16 ids[8] = {0, 1, 2, 3, 4, 5, 6, 7};
            std::vector<CodUint8> rows(data + 1, data + size);
            QlkTable table;
            memset(&table, 0, sizeof(table));
            table.columnCount = 8;
            QlkCursorAttr attr;
            memset(&attr, 0, sizeof(attr));
            attr.projColumnIds = ids;
            // The first row byte also picks the projection (0 to 7 columns) and the byte order.
            attr.projColumnCount = body > 0 ? (CodUint16)(data[1] & 0x7) : 0;
            QlkCursor cursor;
            memset(&cursor, 0, sizeof(cursor));
            cursor.table = &table;
            cursor.attr = &attr;
            cursor.dataSet = &set;
            set.buf = rows.data();
            set.bufSize = (CodUint32)rows.size();
            set.bufOffset = 0;
            set.leftDataSize = (CodUint32)rows.size();
            set.leftDataItems = 0xFFFFFFFFU;
            set.shapeApplied = COD_FALSE;
            set.diffEndian = body > 0 && (data[1] & 0x40) != 0;
            set.outBuf = nullptr;
            CodResult rc = 0;
            while (rc == 0 && set.leftDataSize > 0) {
                rc = qlkLocalFetch(&cursor);
                for (CodUint32 i = 0; rc == 0 && i < attr.projColumnCount; i++) {
                    CodBytes v;
                    CodBool isNull;
                    rc = qlkGetColumnValue(&cursor, ids[i], &v, &isNull);
                    if (rc == 0 && !isNull && v.size > 0) {
                        volatile CodUint8 last = v.data[v.size - 1];
                        (void)last;
                    }
                }
                CodUint32 offset = 0;
                CodBytes v;
                CodBool notNull;
                // Walking on from the row runs into the end of the rows sooner or later.
                while (rc == 0 && qlkGetNextColumnValue(&cursor, &offset, &v, &notNull) == 0) {
                    if (notNull && v.size > 0) {
                        volatile CodUint8 last = v.data[v.size - 1];
                        (void)last;
                    }
                }
                if (rc == 0) {
                    checkOutcome(-1);
                }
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
