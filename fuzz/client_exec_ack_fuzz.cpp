// Outside bytes as the execute acknowledgement and the result packets that follow it. Layout: a
// byte for the column count (1 to 6), one type byte per column, a flags byte (bit 0 the server's
// other byte order, bit 1 rows kept for get-data, bit 2 columns bound as text, bit 3 two out
// parameters), then packet bodies, each a little-endian u16 length and its bytes: the first is the
// execute acknowledgement, each further one the answer to a fetch. Checks that a fetch never
// places more rows than the rowset, that failures record an error, and that get-data on kept rows
// stays inside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "error/oxi_qac_errors.h"
#include "qac_exec_internal.h"
#include "variant/var_defs.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        abort();
    }
}

const CodUint8 kTypes[] = {DTYPE_BOOL,      DTYPE_TINYINT,     DTYPE_SMALLINT,    DTYPE_INTEGER,  DTYPE_BIGINT,
                           DTYPE_UTINYINT,  DTYPE_USMALLINT,   DTYPE_UINTEGER,    DTYPE_UBIGINT,  DTYPE_FLOAT,
                           DTYPE_DOUBLE,    DTYPE_NUMBER,      DTYPE_DATE,        DTYPE_SHORTTIME, DTYPE_TIMESTAMP,
                           DTYPE_TIMESTAMP_TZ, DTYPE_YM_INTERVAL, DTYPE_DS_INTERVAL, DTYPE_CHAR,   DTYPE_VARCHAR,
                           DTYPE_RAW,       DTYPE_ROWID,       DTYPE_CLOB,        DTYPE_BLOB};

constexpr CodUint32 kRowset = 3;
constexpr CodUint32 kWidth = 48;

struct Input {
    const uint8_t* p;
    size_t left;
    bool take(size_t n, const uint8_t** out)
    {
        if (n > left) {
            return false;
        }
        *out = p;
        p += n;
        left -= n;
        return true;
    }
};

Input gIn{nullptr, 0};
std::vector<char> gPacketBuf;

// Lays the next body into the connection's packet, where a statement without a result-set packet
// reads its rows; false when the input has none left.
bool nextBody(CsPacket* packet, CodBool diffEndian)
{
    const uint8_t* len = nullptr;
    const uint8_t* body = nullptr;
    if (!gIn.take(2, &len)) {
        return false;
    }
    size_t n = size_t(len[0]) | (size_t(len[1]) << 8);
    if (n > gPacketBuf.size() - CS_PACKET_HEAD_SIZE) {
        n = gPacketBuf.size() - CS_PACKET_HEAD_SIZE;
    }
    if (!gIn.take(n, &body)) {
        return false;
    }
    csInitPacket(packet, gPacketBuf.data(), CodUint32(gPacketBuf.size()), diffEndian);
    packet->head->value = 0;
    packet->head->size = CodUint32(CS_PACKET_HEAD_SIZE + n);
    memcpy(gPacketBuf.data() + CS_PACKET_HEAD_SIZE, body, n);
    return true;
}

QacResult fuzzNextPacket(QacStatement* stmt)
{
    CsPacket* packet = &stmt->conn->packet;
    if (!nextBody(packet, packet->diffEndian)) {
        COD_RAISE(ERR_QAC_FETCH_INVALID, "invalid fetch");
        return -1;
    }
    return qacProcessExecAck(stmt, packet);
}

QacEnv* env()
{
    static QacEnv* e = [] {
        QacEnv* made = nullptr;
        if (qacAllocEnv(&made) != 0) {
            abort();
        }
        return made;
    }();
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    gIn = Input{data, size};
    gPacketBuf.assign(4096, 0);
    const uint8_t* head = nullptr;
    (void)gIn.take(1, &head);
    CodUint16 columns = CodUint16(1 + head[0] % 6);
    const uint8_t* types = nullptr;
    const uint8_t* flags = nullptr;
    if (!gIn.take(columns, &types) || !gIn.take(1, &flags)) {
        return 0;
    }
    static QacConnection* conn = [] {
        QacConnection* made = nullptr;
        if (qacAllocConn(env(), &made) != 0) {
            abort();
        }
        return made;
    }();
    conn->attr.connected = COD_TRUE;  // no link: a refused packet only marks it lost
    QacHandle handle = nullptr;
    if (qacAllocStmt(conn, &handle) != 0) {
        abort();
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    CodBool diffEndian = (*flags & 1) != 0;
    stmt->attr.getDataSupport = (*flags & 2) != 0;
    stmt->attr.columnCount = columns;
    stmt->attr.rowsetSize = kRowset;
    stmt->attr.phase = QAC_STMT_EXCEUTED;
    std::vector<char> bufs(size_t(columns) * kRowset * kWidth);
    std::vector<CodInt32> inds(size_t(columns) * kRowset);
    QacRowStatus status[kRowset];
    stmt->attr.rowStatus = status;
    check(listCreateWithCb(qacAllocCb, qacFreeCb, &env()->memCallbacks, sizeof(QacColumn), &stmt->columns) == 0);
    for (CodUint16 c = 0; c < columns; c++) {
        CodPointer item = nullptr;
        check(listNewWithCb(stmt->columns, &item) == 0);
        QacColumn* column = static_cast<QacColumn*>(item);
        memset(column, 0, sizeof *column);
        column->attr.type = kTypes[types[c] % sizeof kTypes];
        CodUint8 bindType = (*flags & 4) != 0 || column->attr.type == DTYPE_CLOB || column->attr.type == DTYPE_BLOB
                                ? CodUint8(QAC_SQLT_VARCHAR)
                                : column->attr.type;
        column->bindType = bindType;
        column->bindSize = qacGetBindingTypeLen(bindType, kWidth);
        if (column->bindSize > kWidth) {
            column->bindSize = kWidth;
        }
        column->bindPtr = &bufs[size_t(c) * kRowset * kWidth];
        column->indicator = &inds[size_t(c) * kRowset];
    }
    CodInt32 outInt = 0;
    char outText[16];
    CodInt32 outInd[2] = {0, 0};
    if ((*flags & 8) != 0) {
        check(qacBindParameter(stmt, 1, QAC_PARAM_OUTPUT, QAC_SQLT_INTEGER, &outInt, 4, 4, &outInd[0]) == 0);
        check(qacBindParameter(stmt, 2, QAC_PARAM_INOUT, QAC_SQLT_VARCHAR, outText, 16, 16, &outInd[1]) == 0);
        stmt->attr.paramCount = 2;
    }
    if (nextBody(&conn->packet, diffEndian)) {
        codCleanError();
        if (qacProcessExecAck(stmt, &conn->packet) == 0) {
            for (int call = 0; call < 8 && !stmt->attr.isEof; call++) {
                CodUint32 rows = 0;
                QacResult r = doFetchRows(stmt, &rows, fuzzNextPacket);
                check(rows <= kRowset);
                if (r < 0) {
                    check(codGetErrorCode() != 0);
                    break;
                }
                List* kept = stmt->fetchedRows.rowsCachedList;
                for (CodUint32 row = 1; kept != nullptr && row <= kept->count; row++) {
                    char buf[kWidth];
                    CodInt32 ind = 0;
                    for (CodUint16 c = 0; c < columns; c++) {
                        (void)qacGetData(stmt, c, row, QAC_SQLT_VARCHAR, buf, kWidth, &ind);
                    }
                }
                qacFreeFetchedRowsPacket(stmt);
                conn->attr.connected = COD_TRUE;
            }
        } else {
            check(codGetErrorCode() != 0);
        }
    }
    (void)qacFreeStmt(stmt, COD_FALSE);
    codCleanError();
    return 0;
}
