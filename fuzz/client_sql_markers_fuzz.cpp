// Outside bytes as SQL text for the client's local readers (statement type, marker count and
// marker names), and as a prepare acknowledgement's column descriptions. The first byte chooses:
// even, the text readers; odd, the descriptions (the second byte is the column count). Checks
// that the name list agrees with the count, that every name stays terminated in its field, and
// that a description never reads past the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qac_stmt_internal.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        abort();
    }
}

struct Home {
    QacEnv* env = nullptr;
    QacConnection* conn = nullptr;
    Home()
    {
        if (qacAllocEnv(&env) != 0 || qacAllocConn(env, &conn) != 0) {
            abort();
        }
    }
};

void readText(Home& home, const uint8_t* data, size_t size)
{
    const CodChar* text = reinterpret_cast<const CodChar*>(data);
    CodUint16 count = 0;
    check(qacGetSqlParamCount(text, static_cast<QacInt32>(size), &count) == 0);
    CodUint16 type = 0;
    if (qacLocalGetSqlType(text, static_cast<CodUint32>(size), &type) == 0) {
        check(type < __QAC_LOCAL_SQLTYPE_COUNT__);
    }
    codCleanError();
    QacPointer list = nullptr;
    if (qacParseSqlParams(home.env, &list, text, static_cast<QacInt32>(size)) == 0) {
        CodUint32 names = 0;
        check(qacGetParamListCount(list, &names) == 0);
        check(names == count);
        for (CodUint32 i = 0; i < names; i++) {
            const QacParam* p = static_cast<const QacParam*>(listGet(static_cast<List*>(list), i));
            check(p->nameLen < QAC_NAME_BUF_SIZE && p->name[p->nameLen] == '\0');
        }
        check(qacFreeParamList(list) == 0);
    }
    codCleanError();
}

void readDescriptions(Home& home, const uint8_t* data, size_t size)
{
    if (size < 1) {
        return;
    }
    QacHandle handle = nullptr;
    check(qacAllocStmt(home.conn, &handle) == 0);
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    std::vector<CodChar> buf(CS_PACKET_HEAD_SIZE + size - 1 + 8);
    CsPacket packet;
    csInitPacket(&packet, buf.data(), static_cast<CodUint32>(buf.size()), data[0] & 1);
    memcpy(buf.data() + CS_PACKET_HEAD_SIZE, data + 1, size - 1);
    packet.head->size = static_cast<CodUint32>(CS_PACKET_HEAD_SIZE + size - 1);
    stmt->attr.columnCount = data[0] >> 1;
    if (qacGetPrepColumns(stmt, &packet) == 0 && stmt->columns != nullptr) {
        for (CodUint32 i = 0; i < stmt->columns->count; i++) {
            const QacColumn* c = static_cast<const QacColumn*>(listGet(stmt->columns, i));
            check(c->nameLen < QAC_NAME_BUF_SIZE && c->name[c->nameLen] == '\0');
        }
    }
    check(packet.offset <= packet.head->size);
    codCleanError();
    check(qacFreeStmt(stmt, COD_FALSE) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Home home;
    if (size < 1) {
        return 0;
    }
    if ((data[0] & 1) == 0) {
        readText(home, data + 1, size - 1);
    } else {
        readDescriptions(home, data + 1, size - 1);
    }
    return 0;
}
