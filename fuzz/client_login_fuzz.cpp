// Outside bytes as what the client reads before a session exists; the first byte chooses where
// they go. 0: a connect string (prefix, hosts, "?" parameters). 1: the service file, then a look-up.
// 2: the server's side of a whole login, fed through a link whose operations read the input: the
// greeting, the challenge, the login acknowledgement (or a USB-key random, an error, output),
// the session parameters and the client information's answer. Checks that every text kept stays
// terminated inside its field, that failures record an error and leave no host list behind, and
// that a login that passes has a protocol version.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qac_request_internal.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        abort();
    }
}

// Looks only inside the field's own size, so a field that lost its terminator gives false instead
// of a read that runs on past it.
bool terminated(const CodChar* field, size_t size)
{
    return memchr(field, '\0', size) != nullptr;
}

// Built once and shared by all runs. The variable naming the home directory is set before
// qacAllocEnv, so whatever that call reads from it already points into the temporary tree.
struct Home {
    std::string dir;
    std::string services;
    QacEnv* env = nullptr;

    Home()
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zor_login_fuzz_XXXXXX";
        dir = mkdtemp(pattern);
        std::string client = dir + "/client";
        mkdir(client.c_str(), 0700);
        services = client + "/zorc_service.ini";
        setenv("ZORDB_HOME", dir.c_str(), 1);
        if (qacAllocEnv(&env) != 0) {
            abort();
        }
    }
};

// The server's bytes, read in order by the fake link.
const uint8_t* gIn = nullptr;
size_t gLeft = 0;

// Never blocks and ignores the timeout: input left means ready, and the end of the input is
// reported as a closed connection, so a client waiting for more gets an error instead of hanging.
CodResult fakeWait(CsLink*, CodInt32, CodBool* ready)
{
    *ready = gLeft > 0;
    if (gLeft == 0) {
        COD_RAISE(ERR_CMM_CONNECT_CLOSED, "connection is closed");
        return -1;
    }
    return 0;
}

// All or nothing: a request for more than is left fails and consumes no bytes, while a successful
// one moves gIn and gLeft together.
CodResult fakeRecvBytes(CsLink*, void* buf, CodUint32 size)
{
    if (size > gLeft) {
        COD_RAISE(ERR_CMM_CONNECT_CLOSED, "connection is closed");
        return -1;
    }
    memcpy(buf, gIn, size);
    gIn += size;
    gLeft -= size;
    return 0;
}

CodResult fakeRecvPacket(CsLink* link, CsPacket* packet)
{
    if (fakeRecvBytes(link, packet->buf, CS_PACKET_HEAD_SIZE) != 0) {
        return -1;
    }
    CodUint32 size = packet->head->size;
    // The swapped size is stored back because the client reads the head after this returns; the
    // other head fields stay as they arrived.
    if (link->diffEndian) {
        size = csReverseInt32(size);
        packet->head->size = size;
    }
    // The lower bound keeps the unsigned subtraction below from wrapping to a huge length, and the
    // upper one keeps the body within the packet's buffer.
    if (size < CS_PACKET_HEAD_SIZE || size > packet->bufSize) {
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "incorrect packet head size");
        return -1;
    }
    return fakeRecvBytes(link, packet->buf + CS_PACKET_HEAD_SIZE, size - CS_PACKET_HEAD_SIZE);
}

// Drops the packet after checking its size. The head is already in the packet's byte order, so the
// size is swapped into a local copy and the head is left untouched.
CodResult fakeSendPacket(CsLink*, CsPacket* packet)
{
    CodUint32 size = packet->diffEndian ? csReverseInt32(packet->head->size) : packet->head->size;
    check(size >= CS_PACKET_HEAD_SIZE && size <= packet->bufSize);
    return 0;
}

// Runs handshake, login and session parameters in that order, each only when the one before
// succeeded, since all three draw on the same run of input bytes.
void conversation(QacEnv* env, const uint8_t* data, size_t size)
{
    QacConnection* conn = nullptr;
    if (qacAllocConn(env, &conn) != 0) {
        abort();
    }
    CsLink* link = &conn->link;
    link->type = CS_LINK_TCP;
    // No socket exists; the four replaced operations below carry the traffic, and the link is
    // marked connected by hand because no connect call was made.
    link->tcp.fd = -1;
    link->connected = COD_TRUE;
    link->waitForRecv = fakeWait;
    link->recvBytes = fakeRecvBytes;
    link->recvPacket = fakeRecvPacket;
    link->sendPacket = fakeSendPacket;
    strcpy(conn->connInfo.uKeyName, "key");
    strcpy(conn->connInfo.uKeyPin, "pin");
    gIn = data;
    gLeft = size;
    conn->connVer = CONN_VER_9;
    CodChar user[] = "DEMO";
    CodChar pwd[QAC_PWD_SIZE] = "demo";
    CodText userText = {user, 4, 0};
    CodText pwdText = {pwd, 4, 0};
    if (qacHandShake(link, &conn->attr.packetSize, conn) == 0) {
        check(conn->attr.packetSize >= QAC_MIN_PACKET_SIZE && conn->attr.packetSize <= QAC_MAX_PACKET_SIZE);
        if (qacInitConnection(conn, &userText, &pwdText, CS_LOGIN_DIGEST) == 0) {
            check(conn->connVer >= CONN_VER_INIT);
            check(terminated(conn->attr.logonInfo, sizeof(conn->attr.logonInfo)));
            if (qacInitConnAttrs(conn) == 0) {
                // These formats belong to the environment, which outlives this connection, so
                // values set by one input are still there for the next.
                const QacVarEnv* v = &env->varEnv;
                check(v->dateFormat.len < QAC_FORMAT_BUF_SIZE && v->timestampFormat.len < QAC_FORMAT_BUF_SIZE &&
                      v->timestampTzFormat.len < QAC_FORMAT_BUF_SIZE);
                check(conn->attr.isoLevel <= QAC_TXN_SERIALIZABLE);
                check(terminated(conn->attr.serverCompatVector, sizeof(conn->attr.serverCompatVector)));
            } else {
                check(codGetErrorCode() != 0);
            }
        } else {
            check(codGetErrorCode() != 0);
        }
    } else {
        check(codGetErrorCode() != 0);
    }
    // Cleared before the free, so qacFreeConn meets a connection already marked as closed.
    conn->attr.connected = COD_FALSE;
    qacFreeConn(conn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Home home;
    if (size == 0) {
        return 0;
    }
    // The checks below read the error code, so nothing from an earlier step may remain in it.
    codCleanError();
    // The input has no terminator of its own, so the scan is bounded by size - 1. Bytes 00 61 62
    // 00 63 give "ab", and a lone first byte gives an empty string.
    std::string text(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
    if (data[0] == 0) {
        QacConnection* conn = nullptr;
        if (qacAllocConn(home.env, &conn) != 0) {
            abort();
        }
        QacConnectionInfo* info = &conn->connInfo;
        if (qacParseConnString(conn, text.c_str(), info) == 0) {
            check(info->tcpIpPorts != nullptr && info->tcpIpPorts->count > 0);
            for (CodUint32 i = 0; i < info->tcpIpPorts->count; i++) {
                check(terminated(static_cast<const CodChar*>(listGet(info->tcpIpPorts, i)), QAC_HOST_ITEM_SIZE));
            }
            check(info->connMode >= QAC_STAND_ALONE_CONN_MODE && info->connMode <= QAC_STANDBY_LOAD_BALANCE_CONN_MODE);
            check(terminated(info->uKeyName, sizeof(info->uKeyName)) &&
                  terminated(info->uKeyPin, sizeof(info->uKeyPin)));
        } else {
            check(codGetErrorCode() != 0 && info->tcpIpPorts == nullptr);
        }
        qacFreeConn(conn);
    } else if (data[0] == 1) {
        // Opening with "wb" discards the previous run's content, and closing before the look-up
        // flushes the buffered bytes to the file.
        FILE* f = fopen(home.services.c_str(), "wb");
        if (f == nullptr) {
            return 0;
        }
        fwrite(data + 1, 1, size - 1, f);
        fclose(f);
        CodChar out[QAC_CONN_STRING_MAX + 1];
        // Filled with a nonzero byte so that the check passes only if the look-up itself wrote a
        // terminator.
        memset(out, 0x7E, sizeof(out));
        if (qacLookupService("mydb", out, sizeof(out))) {
            check(terminated(out, sizeof(out)));
        }
        // Applies whether or not the name was found: a look-up that finds nothing must not record
        // an error.
        check(codGetErrorCode() == 0);
    } else if (data[0] == 2) {
        conversation(home.env, data + 1, size - 1);
    }
    codCleanError();
    return 0;
}
