// Outside bytes as the batch insert reads them from the server: a partition bound in the text form
// (through the SQL lexer), a bound in the binary form (consecutive encoded records of any bytes),
// or a batch-execute acknowledgement. Layout: a mode byte (mod 3: text, binary, acknowledgement),
// a level byte (bit 0 LIST instead of RANGE, bits 1-2 the key count less one), one byte per key
// choosing its column, then the payload. Each ends with a result or a recorded error, and never
// reads outside its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qac_batch_internal.h"
#include "string/oxi_charset.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        abort();
    }
}

struct ColumnDecl {
    CodUint8 type;
    CodUint16 size;
    CodUint8 precision;
    CodInt8 scale;
};

const ColumnDecl kColumns[] = {
    {DTYPE_INTEGER, 4, 0, 0},   {DTYPE_VARCHAR, 10, 0, 0}, {DTYPE_CHAR, 4, 0, 0},     {DTYPE_NUMBER, 18, 10, 2},
    {DTYPE_RAW, 8, 0, 0},       {DTYPE_DATE, 8, 0, 0},     {DTYPE_BIGINT, 8, 0, 0},   {DTYPE_DOUBLE, 8, 0, 0},
    {DTYPE_TIMESTAMP, 8, 0, 6}, {DTYPE_NVARCHAR, 10, 0, 0}, {DTYPE_BOOL, 1, 0, 0},    {DTYPE_BIT, 8, 0, 0},
};
constexpr CodUint32 kColumnCount = sizeof kColumns / sizeof kColumns[0];

QacEnv* env()
{
    static QacEnv* e = [] {
        QacEnv* made = nullptr;
        check(qacAllocEnv(&made) == 0);
        return made;
    }();
    return e;
}

QacConnection* conn()
{
    static QacConnection* c = [] {
        QacConnection* made = nullptr;
        check(qacAllocConn(env(), &made) == 0);
        made->attr.serverCharset = UTF8;
        made->connVer = CONN_VER_9;
        return made;
    }();
    return c;
}

std::vector<char> gStackBuf(QAC_BATCH_STACK_SIZE);
CodStack gStack;
QacBatInsInfo gInfo;

void fuzzBound(QacStatement* stmt, const uint8_t* level, const uint8_t* keys, const uint8_t* data, size_t size,
               bool binary)
{
    QacBatchPartCtx ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.type = (*level & 1) != 0 ? PART_LIST : PART_RANGE;
    ctx.partKeyCnt = 1 + ((*level >> 1) & 3) % 3;
    ctx.partCnt = 2;
    check(qacAlloc(env(), ctx.partKeyCnt * 4, reinterpret_cast<QacPointer*>(&ctx.partKeyColIds)) == 0);
    for (CodUint32 k = 0; k < ctx.partKeyCnt; k++) {
        ctx.partKeyColIds[k] = keys[k] % kColumnCount;
    }
    check(qacAlloc(env(), ctx.partCnt * 8, reinterpret_cast<QacPointer*>(&ctx.listBoundNum)) == 0);
    memset(ctx.listBoundNum, 0, ctx.partCnt * 8);
    check(listCreate2WithCb(qacAllocCb, qacFreeCb, &env()->memCallbacks, 1024, sizeof(Variant), &ctx.boundValues) ==
          0);
    // Bytes of their own, so that a read past them is caught.
    std::vector<CodUint8> copy(data, data + size);
    QacResult r = 0;
    if (binary) {
        CodBytes bytes = {copy.empty() ? nullptr : copy.data(), CodUint32(copy.size()), 0};
        r = qacParsePartBoundValue2(stmt, &bytes, COD_FALSE, 1, &ctx);
    } else {
        CodText text = {reinterpret_cast<CodChar*>(copy.data()), CodUint32(copy.size()), 0};
        r = ctx.type == PART_LIST ? qacParseListBound(stmt, &ctx, &text, 2) : qacParsePartBoundValue(stmt, &ctx, &text, 1);
    }
    if (r != 0) {
        check(codGetErrorCode() != 0);
    } else {
        // What was stored is what the counts say.
        check(ctx.type != PART_LIST || ctx.listBoundAllCnt == ctx.boundValues->count);
        check(ctx.type != PART_LIST || ctx.listBoundNum[1] == ctx.listBoundAllCnt);
    }
    check(codStackSave(&gStack) == gStack.size);
    qacBatchFreePartCtx(env(), &ctx, COD_FALSE);
}

void fuzzAck(QacStatement* stmt, const uint8_t* data, size_t size)
{
    std::vector<char> buf(CS_PACKET_HEAD_SIZE + size + 1);
    CsPacket* packet = &stmt->conn->packet;
    CsPacket saved = *packet;
    csInitPacket(packet, buf.data(), CodUint32(buf.size()), COD_FALSE);
    packet->head->value = 0;
    packet->head->size = CodUint32(CS_PACKET_HEAD_SIZE + size);
    memcpy(buf.data() + CS_PACKET_HEAD_SIZE, data, size);
    if (qacBatchProcessExecAck(stmt, packet) != 0) {
        check(codGetErrorCode() != 0);
    }
    for (CodUint32 i = 0; i < stmt->ackBatch.errorsSize; i++) {
        const QacBatchError& e = stmt->ackBatch.batchErrors[i];
        check(e.msgLen <= 255 && e.msg[e.msgLen] == '\0');
    }
    *packet = saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) {
        return 0;
    }
    QacConnection* c = conn();
    c->attr.connected = COD_TRUE;
    QacHandle handle = nullptr;
    check(qacAllocStmt(c, &handle) == 0);
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    check(listCreateWithCb(qacAllocCb, qacFreeCb, &env()->memCallbacks, sizeof(QacColumn), &stmt->columns) == 0);
    for (CodUint32 i = 0; i < kColumnCount; i++) {
        CodPointer item = nullptr;
        check(listNewWithCb(stmt->columns, &item) == 0);
        QacColumn* col = static_cast<QacColumn*>(item);
        memset(col, 0, sizeof *col);
        col->attr.id = CodUint16(i);
        col->attr.type = kColumns[i].type;
        col->attr.size = kColumns[i].size;
        col->attr.precision = kColumns[i].precision;
        col->attr.scale = kColumns[i].scale;
    }
    stmt->attr.columnCount = CodUint16(kColumnCount);
    memset(&gInfo, 0, sizeof gInfo);
    codInitStack(gStackBuf.data(), CodUint32(gStackBuf.size()), &gStack);
    gInfo.varEnv.stack = &gStack;
    gInfo.varEnv.charset = UTF8;
    gInfo.varEnv.nCharset = UTF16;
    stmt->batInsInfo = &gInfo;
    codCleanError();
    switch (data[0] % 3) {
        case 0:
            fuzzBound(stmt, data + 1, data + 2, data + 5, size - 5, false);
            break;
        case 1:
            fuzzBound(stmt, data + 1, data + 2, data + 5, size - 5, true);
            break;
        default:
            fuzzAck(stmt, data + 1, size - 1);
            break;
    }
    stmt->batInsInfo = nullptr;  // the harness's own
    (void)qacFreeStmt(stmt, COD_FALSE);
    codCleanError();
    return 0;
}
