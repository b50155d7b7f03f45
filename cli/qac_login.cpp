/*
 * qac_login.cpp
 *    The greeting, the login (request, challenge, answer, USB-key signature, expired password),
 *    logout and disconnect.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_handle_internal.h"
#include "qac_request_internal.h"
#include "security/oxi_auth.h"
#include "security/oxi_engine.h"
#include "security/oxi_crypto.h"
#include "security/oxi_ukey.h"
#include "string/oxi_string.h"
#include "thread/oxi_thread.h"
#include "utils/oxi_safec.h"

// Constants the server shares with its clients.
const CodUint8 gQacServerIdentify[8] = {'Z', 'O', 'R', 'D', 'B', 'S', 'R', 'V'};
// makeSignBlock copies this text and the next one without their terminators, so neither may be
// longer than one 32-byte field. This one takes 11 bytes and leaves 21 zeros.
const CodChar gQacUKeySid[] = "ZORDB LOGIN";
const CodChar gQacUKeyServerId[] = "ZORDB SERVER";

namespace {

// The server's error code that turns a refused answer or signature into a password change through
// qacAlterDigest.
constexpr CodUint32 kErrPasswordExpired = 2239;
// Key material and salts beyond this are no challenge a server sends.
constexpr CodUint32 kMaxChallengeField = 512;
// Must hold the longest answer: without an engine, a challenge key of 511 bytes comes out as 512
// with its terminator.
constexpr CodUint32 kAnswerBufSize = 1024;

QacResult overflow()
{
    COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    return -1;
}

// The monotonic clock does not jump when the system time is set, so differences of two readings
// are usable as waiting times. 5 s and 250000000 ns give 5250.
CodUint64 monotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<CodUint64>(ts.tv_sec) * 1000U + static_cast<CodUint64>(ts.tv_nsec) / 1000000U;
}

// Converts a client text into the server's character set: at most 128 bytes.
QacResult toServerText(const QacConnection* conn, const CodText* text, CodChar* buf, CodUint32* len)
{
    // The size told to the converter is QAC_LOGIN_TEXT_MAX + 2, so the buffer of each caller has
    // to be at least that large.
    if (codTextConvert(text, conn->attr.serverCharset, buf, QAC_LOGIN_TEXT_MAX + 2, len,
                       static_cast<CodUint16>(conn->env->charset)) != 0) {
        return -1;
    }
    if (*len > QAC_LOGIN_TEXT_MAX) {
        return overflow();
    }
    return 0;
}

// A u8 length and the bytes; a text that does not fit is left out.
void putLenText(CsPacket* packet, const CodChar* text, CodUint32 len)
{
    // The length travels in one byte, hence the limit of 255, and the room needed is one byte more
    // than the text. "abc" goes out as 3, 'a', 'b', 'c', with no terminator.
    if (len > 255 || !csPacketFits(packet, len + 1)) {
        return;
    }
    CodUint8 n = static_cast<CodUint8>(len);
    csPutRaw(packet, &n, 1);
    csPutRaw(packet, text, len);
}

// The error number is a parameter because the callers get it from different places: errno for the
// host name, codGetSysErr for the program name.
QacResult envError(const CodChar* what, int err)
{
    COD_RAISE(ERR_CMM_ENV_ERROR, "failed to get current environment \"%s\", %s", what, codSysErrDesc(err));
    return -1;
}

// What readChallenge took from the login reply. The salt and the key are pointers handed out by
// csReadData, with no copy made here, so they have to be used up before the connection's packet is
// written again.
struct Challenge {
    CodUint32 encryVersion = 0;
    CodUint32 transVersion = 0;
    CodText salt = {nullptr, 0, 0};
    CodChar* secretKey = nullptr;
    CodUint32 secretKeyLen = 0;
};

// Reads a 16-bit length and then that many bytes. The length goes through csReadUint16, unlike the
// lengths this client sends, which are copied in as stored.
QacResult readLenBytes(CsPacket* packet, CodChar** data, CodUint32* len)
{
    CodUint16 n = 0;
    if (csReadUint16(packet, &n) != 0 || csReadData(packet, n, data) != 0) {
        return -1;
    }
    *len = n;
    return 0;
}

// The fields must be read in the order they are sent: the two version words, the salt, then the
// key.
QacResult readChallenge(CsPacket* packet, Challenge* c)
{
    if (csReadUint32(packet, &c->encryVersion) != 0 || csReadUint32(packet, &c->transVersion) != 0 ||
        readLenBytes(packet, &c->salt.str, &c->salt.len) != 0 ||
        readLenBytes(packet, &c->secretKey, &c->secretKeyLen) != 0) {
        return -1;
    }
    // Both fields are at most 511 bytes after this test. The fixed buffers in Secrets are sized on
    // that, so raising the limit means looking at them too.
    if (c->salt.len >= kMaxChallengeField || c->secretKeyLen >= kMaxChallengeField) {
        return qacProtocolError("invalid login challenge");
    }
    return 0;
}

// Wipes what a login held of the password on every path out.
struct Secrets {
    CodChar password[QAC_LOGIN_TEXT_MAX + 2] = {};
    CodChar digest[AUTH_DIGEST_BUF_SIZE] = {};
    // A key of 511 bytes copied as it is still leaves room for the terminator that qacAuthDigest
    // puts behind it.
    CodChar secret[kMaxChallengeField + 16] = {};
    CodUint8 answer[kAnswerBufSize] = {};
    ~Secrets()
    {
        // explicit_bzero is used since a plain memset on memory about to go out of scope may be
        // dropped by the compiler.
        explicit_bzero(password, sizeof(password));
        explicit_bzero(digest, sizeof(digest));
        explicit_bzero(secret, sizeof(secret));
        explicit_bzero(answer, sizeof(answer));
    }
};

// Writes a 16-bit length and the answer, and receives the reply into the same packet. On success
// conn->packet therefore holds what comes next: the login acknowledgement, or the server's random
// value when a USB key is needed.
QacResult sendAnswer(QacConnection* conn, const CodUint8* answer, CodUint32 size)
{
    CsPacket* packet = &conn->packet;
    csBeginWrite(packet);
    CodUint16 n = static_cast<CodUint16>(size);  // as stored, whatever the server's order
    // The size is tested before anything is written, because the cast above would have cut it:
    // 65537 would be announced as 1.
    if (size > 0xFFFF || !csWriteData(packet, &n, 2) || !csWriteData(packet, answer, size)) {
        return qacProtocolError("packet size too small");
    }
    csEndWrite(packet);
    return qacRequest(conn, conn->attr.csn, CMD_DIGEST, packet, packet, 0);
}

// The block of the USB-key signature: each field zero-padded to 32 bytes.
void makeSignBlock(const CodChar* clientRandom, const CodChar* serverRandom, CodUint32 serverLen, CodUint8* block)
{
    // The fields start at 0, 32, 64 and 96. Clearing the block first supplies the padding, so a
    // server value of 16 bytes leaves bytes 80 to 95 zero.
    memset(block, 0, QAC_UKEY_BLOCK_SIZE);
    memcpy(block, gQacUKeySid, strlen(gQacUKeySid));
    memcpy(block + QAC_UKEY_FIELD_SIZE, clientRandom, QAC_UKEY_FIELD_SIZE);
    // A server value longer than its field is cut to 32 bytes, which keeps it from running into
    // the server name behind it.
    memcpy(block + 2 * QAC_UKEY_FIELD_SIZE, serverRandom, serverLen < QAC_UKEY_FIELD_SIZE ? serverLen : QAC_UKEY_FIELD_SIZE);
    memcpy(block + 3 * QAC_UKEY_FIELD_SIZE, gQacUKeyServerId, strlen(gQacUKeyServerId));
}

// The USB-key library is loaded once per process and stays loaded.
QacResult loadUKeyLibrary()
{
    // The acquire load pairs with the release store below: a thread that sees the flag set also
    // sees the finished initialisation, and needs no lock.
    if (__atomic_load_n(&gClientEnv.uKeyInitialized, __ATOMIC_ACQUIRE)) {
        return 0;
    }
    spinLock(&gClientEnv.lock, SPINLOCK_OTHERS);
    // Another thread may have loaded the library while this one waited for the lock, so the flag
    // is tested again. After a failed load it stays unset and the next login tries once more.
    if (!gClientEnv.uKeyInitialized) {
        if (oxiLibUKeyInit() != 0) {
            spinUnlock(&gClientEnv.lock);
            return -1;
        }
        __atomic_store_n(&gClientEnv.uKeyInitialized, COD_TRUE, __ATOMIC_RELEASE);
    }
    spinUnlock(&gClientEnv.lock);
    return 0;
}

// Opens the key, signs the block, closes the key; a failed open or signature still closes it.
QacResult signWithKey(const CodChar* name, const CodChar* pin, const CodUint8* block, OxiECCSignature* signature)
{
    OxiUKeyHandle handle;
    memset(&handle, 0, sizeof(handle));
    if (oxiUKeyOpen(&handle, name, pin) != 0 ||
        oxiUKeyECCExternalSign(&handle, block, QAC_UKEY_BLOCK_SIZE, signature) != 0) {
        CodUint32 depth = codGetErrorStackDepth();
        CodError code = codGetErrorCode();
        CodTextPos pos = codGetErrorPos();
        (void)oxiUKeyClose(&handle);
        codRestoreError(code, depth, pos);  // the first failure is the one reported
        return -1;
    }
    // A signature counts only if the key also closes without an error.
    return oxiUKeyClose(&handle) == 0 ? 0 : -1;
}

// Second step of a login with a USB key. It starts from the reply to the password answer, still in
// conn->packet, signs a block made of both sides' random values and sends the client's value with
// the signature, so that the server can build the same block.
QacResult ukeyLogin(QacConnection* conn, CodText* password)
{
    CsPacket* packet = &conn->packet;
    if (packet->head->cmd != CMD_DIGEST) {
        return qacProtocolError("invalid digest packet");
    }
    CodChar* serverRandom = nullptr;
    CodUint32 serverLen = 0;
    // The random value must be the whole body; bytes left behind it fail the login.
    if (readLenBytes(packet, &serverRandom, &serverLen) != 0 || csReadEOF(packet) != 0) {
        return -1;
    }
    const QacConnectionInfo* info = &conn->connInfo;
    // Name and PIN are both required, and are checked before the library is loaded or the key is
    // opened.
    if (info->uKeyName[0] == '\0' || info->uKeyPin[0] == '\0') {
        COD_RAISE(ERR_QAC_AUTH_NEED_UKEY_INFO_ERROR,
                  "current user needs ukey to login, please input ukey information: %s", "UKEY_NAME UKEY_PIN");
        return -1;
    }
    if (loadUKeyLibrary() != 0) {
        return -1;
    }
    CodChar clientRandom[QAC_UKEY_FIELD_SIZE + 1];
    if (oxiAuthGetRandomKey(clientRandom, QAC_UKEY_FIELD_SIZE) != 0) {
        return -1;
    }
    CodUint8 block[QAC_UKEY_BLOCK_SIZE];
    // The block has to be complete before csBeginWrite below, as serverRandom was read from the
    // packet that is about to be reused.
    makeSignBlock(clientRandom, serverRandom, serverLen, block);
    OxiECCSignature signature;
    if (signWithKey(info->uKeyName, info->uKeyPin, block, &signature) != 0) {
        return -1;
    }
    csBeginWrite(packet);
    CodUint16 randomLen = QAC_UKEY_FIELD_SIZE;  // both lengths as stored
    CodUint16 sigLen = sizeof(signature);
    if (!csWriteData(packet, &randomLen, 2) || !csWriteData(packet, clientRandom, QAC_UKEY_FIELD_SIZE) ||
        !csWriteData(packet, &sigLen, 2) || !csWriteData(packet, &signature, sizeof(signature))) {
        return qacProtocolError("packet size too small");
    }
    csEndWrite(packet);
    if (qacRequest(conn, conn->attr.csn, CMD_SIGN, packet, packet, 0) != 0) {
        // With a USB key the server can report the expired password on the signature, so the
        // change is started from here as well as from qacAuthDigest.
        if (codGetErrorCode() == kErrPasswordExpired) {
            return qacAlterDigest(conn, password);
        }
        return -1;
    }
    return 0;
}

}  // namespace

/* ---- greeting ---- */

QacResult qacHandShake(CsLink* link, CodUint32* packetSize, QacConnection* conn)
{
    return qacHandShakeWithin(link, packetSize, conn, QAC_GREETING_WAIT_MS);
}

// Waits for the greeting, checks it and sets the link's byte order, which later packets depend on.
// With a connection it also stores the server's character set and starts encryption if the
// greeting asks for it.
QacResult qacHandShakeWithin(CsLink* link, CodUint32* packetSize, QacConnection* conn, CodUint32 waitMs)
{
    CodUint64 start = monotonicMs();
    for (;;) {
        CodBool ready = COD_FALSE;
        if (link->waitForRecv(link, static_cast<CodInt32>(waitMs), &ready) != 0) {
            return -1;
        }
        if (ready) {
            break;
        }
        // A wait that ends without data is repeated until waitMs has passed since the start; only
        // then is it reported as a time-out.
        if (monotonicMs() - start >= waitMs) {
            COD_RAISE(ERR_CMM_SOCKET_TIMEOUT, "%s timeout", "wait for receive");
            return -1;
        }
    }
    CodUint8 raw[QAC_GREETING_SIZE];
    if (link->recvBytes(link, raw, QAC_GREETING_SIZE) != 0) {
        return -1;
    }
    // The identification is compared as plain bytes, so it can be checked before the byte order is
    // known and before any other field is used.
    if (memcmp(raw + 8, gQacServerIdentify, sizeof(gQacServerIdentify)) != 0) {
        return qacProtocolError("mismatched server identify number");
    }
    AckConn greeting;
    greeting.isBigEndian = raw[0];
    greeting.encryMode = raw[1];
    memcpy(&greeting.charset, raw + 2, 2);
    memcpy(&greeting.packetSize, raw + 4, 4);
    // The mode is one byte and is compared as a number, so anything above the TLCP value is
    // refused here.
    if (greeting.encryMode > CS_ENCRYPTMODE_TLCP) {
        return qacProtocolError("unsupported encryption protocol");
    }
    link->diffEndian = greeting.isBigEndian != 0;  // the client's own order is little-endian
    // A big-endian server sends 16384 as the bytes 00 00 40 00. Read here they give 0x00400000,
    // and reversing them gives 0x00004000 again.
    CodUint32 size = link->diffEndian ? csReverseInt32(greeting.packetSize) : greeting.packetSize;
    // Every buffer of the connection takes this size: a value outside the attribute's range is
    // no packet size a server means.
    if (size < QAC_MIN_PACKET_SIZE || size > QAC_MAX_PACKET_SIZE) {
        return qacProtocolError("invalid packet size");
    }
    *packetSize = size;
    // Without a connection the caller gets the packet size and the link's byte order only; no
    // encryption is started, whatever the greeting says.
    if (conn == nullptr) {
        return 0;
    }
    CodUint16 charset = static_cast<CodUint16>(greeting.charset);
    conn->attr.serverCharset = link->diffEndian ? csReverseInt16(charset) : charset;
    // Encryption is set up right after the greeting, and qacDoConnect sends the login request only
    // once this has succeeded.
    if (greeting.encryMode == CS_ENCRYPTMODE_SSL || greeting.encryMode == CS_ENCRYPTMODE_TLCP) {
        return qacInitSSL(link, conn, &gClientEnv.sslInitAttr, greeting.encryMode);
    }
    return 0;
}

/* ---- login ---- */

QacResult qacInitConnection(QacConnection* conn, const CodText* user, CodText* password, CodUint8 method)
{
    // The packet size must already be the one from the greeting. A buffer of that size is kept and
    // used again; otherwise a new one replaces it.
    CodUint32 size = conn->attr.packetSize;
    if (conn->packet.buf == nullptr || conn->packet.bufSize != size) {
        // The old buffer goes only once the new one is there: a failed allocation leaves the
        // packet whole for whoever still holds the connection.
        QacPointer buf = nullptr;
        if (qacAllocFor(conn->env, size, "packet buffer", &buf) != 0) {
            return -1;
        }
        if (conn->packet.buf != nullptr) {
            qacFree(conn->env, conn->packet.buf);
        }
        conn->packet.buf = static_cast<CodChar*>(buf);
    }
    csInitPacket(&conn->packet, conn->packet.buf, size, conn->link.diffEndian);
    // The LOB packet is dropped with the old session, and the pointer is cleared so that nothing
    // uses the freed packet.
    qacFreePacket(conn, conn->lobPacket);
    conn->lobPacket = nullptr;
    // The order matters because everything passes through conn->packet: qacReqLogin leaves the
    // challenge there, qacAuthDigest reads it and leaves the login acknowledgement, and the lines
    // below read that.
    if (qacReqLogin(conn, user, method) != 0 || qacAuthDigest(conn, password) != 0) {
        return -1;
    }
    CsPacket* ack = &conn->packet;
    if (qacSetConnVer(conn, ack) != 0) {
        return -1;
    }
    CodUint16 sid = 0;
    CodUint16 reserved = 0;
    CodUint32 version = 0;
    CodUint32 key = 0;
    if (csReadUint16(ack, &sid) != 0 || csReadUint16(ack, &reserved) != 0 || csReadUint32(ack, &version) != 0 ||
        csReadUint32(ack, &key) != 0) {
        return -1;
    }
    CodUint32 end = csPacketEnd(ack);
    const CodChar* info = ack->buf + ack->offset;
    // The test keeps the unsigned subtraction from wrapping to a huge length if the offset lies
    // beyond the end.
    CodUint32 left = end > ack->offset ? end - ack->offset : 0;
    // codStrCopy takes no source length, so a terminator has to be found inside the packet first;
    // without one the copy could read beyond it.
    if (memchr(info, '\0', left) == nullptr) {
        return csReadPastEnd();
    }
    if (codStrCopy(info, conn->attr.logonInfo, QAC_LOGON_INFO_SIZE) != 0) {
        return -1;
    }
    // The session values are stored only after the whole acknowledgement has been read, so a short
    // one leaves the previous sid, version and key in place.
    conn->attr.sid = sid;
    conn->attr.serverVersion = version;
    conn->attr.sKey = key;
    return 0;
}

QacResult qacReqLogin(QacConnection* conn, const CodText* user, CodUint8 method)
{
    CodChar name[QAC_LOGIN_TEXT_MAX + 2];
    CodUint32 nameLen = 0;
    if (toServerText(conn, user, name, &nameLen) != 0) {
        return -1;
    }
    CodChar osUser[QAC_OS_USER_BUF_SIZE] = {};
    if (codGetOsUser(osUser, sizeof(osUser)) != 0) {
        osUser[0] = '\0';
        codCleanCurError();  // an unknown operating-system user is sent as an empty name
    }
    // The whole buffer is offered: a name of 255 characters needs the last byte for its end.
    CodChar host[QAC_HOST_BUF_SIZE] = {};
    if (gethostname(host, sizeof(host)) != 0) {
        return envError("hostname", errno);
    }
    host[sizeof(host) - 1] = '\0';
    // The server is told the program's file name: the folders it was started from are the
    // client machine's business, and a deep one would not fit the field.
    CodChar path[QAC_PROGRAM_PATH_SIZE] = {};
    if (codGetProgramName(path, sizeof(path)) != 0) {
        // The system error is fetched before the error state is cleared, so that the message can
        // still name the cause.
        int err = static_cast<int>(codGetSysErr());
        codCleanCurError();
        return envError("programname", err);
    }
    // /opt/app/tool is sent as "tool"; a path without a slash is sent whole.
    const CodChar* slash = strrchr(path, '/');
    const CodChar* program = slash != nullptr ? slash + 1 : path;
    CsPacket* packet = &conn->packet;
    csBeginWrite(packet);
    CodBool hb = conn->attr.isHbConn;
    (void)csPutInt32(packet, static_cast<CodInt32>(conn->connVer));
    (void)csPutInt8(packet, static_cast<CodInt8>(method));
    (void)csPutInt8(packet, 0);
    (void)csPutInt8(packet, static_cast<CodInt8>(hb ? DEDICATE_MODE : SHARED_MODE));
    (void)csPutInt8(packet, static_cast<CodInt8>(hb ? 1 : 0));
    // The texts follow the eight fixed bytes in this order: user, operating-system user, host,
    // program. An empty one is a single zero length byte.
    putLenText(packet, name, nameLen);
    putLenText(packet, osUser, static_cast<CodUint32>(strnlen(osUser, QAC_OS_USER_BUF_SIZE - 1)));
    putLenText(packet, host, static_cast<CodUint32>(strnlen(host, QAC_HOST_BUF_SIZE - 1)));
    putLenText(packet, program, static_cast<CodUint32>(strnlen(program, QAC_HOST_BUF_SIZE - 1)));
    csEndWrite(packet);
    return qacRequest(conn, conn->attr.csn, CMD_LOGIN, packet, packet, 0) < 0 ? -1 : 0;
}

// Encrypts data under key when the engine is loaded; otherwise the data is passed on unchanged
// with a terminator. The terminator is counted, so 12 bytes give an outSize of 13, and out needs
// size + 1 bytes.
QacResult qacAuthSymEncryDigest(const CodChar* key, const CodUint8* data, CodUint32 size, CodUint8* out,
                                CodUint32* outSize, CodInt32 version)
{
    if (oxiEngineIsLoaded()) {
        return authSymEncryDigest(key, data, size, out, outSize, version);
    }
    if (size > 0) {
        memcpy(out, data, size);
    }
    out[size] = '\0';
    *outSize = size + 1;
    return 0;
}

// Answers the challenge in conn->packet. The password is converted to the server's character set
// and made into a digest with the salt; the digest then serves as the key for the symmetric step.
// On success the login acknowledgement is in conn->packet.
QacResult qacAuthDigest(QacConnection* conn, CodText* password)
{
    Challenge c;
    if (readChallenge(&conn->packet, &c) != 0) {
        return -1;
    }
    Secrets s;
    CodUint32 pwdLen = 0;
    if (toServerText(conn, password, s.password, &pwdLen) != 0) {
        return -1;
    }
    CodText pwd = {s.password, pwdLen, 0};
    if (oxiEngineIsLoaded()) {
        if (authEncryDigestBySalt(&pwd, &c.salt, static_cast<CodInt32>(c.encryVersion), s.digest) != 0) {
            return -1;
        }
    } else {
        memcpy(s.digest, s.password, pwdLen);
        s.digest[pwdLen] = '\0';
    }
    // The low byte selects the symmetric algorithm and bit 0x100 asks for a USB key: 0x102 means
    // algorithm 2 with a key.
    CodInt32 sym = static_cast<CodInt32>(c.transVersion & 0xFFU);
    CodBool needUKey = (c.transVersion & 0x100U) != 0;
    CodUint32 answerLen = 0;
    // For SM4 the answer is the server's key material encrypted under the digest. For the others
    // the digest decrypts that material to a secret, and the password is encrypted under the
    // secret.
    if (sym == SYM_ENCRY_VERSION_SM4) {
        if (qacAuthSymEncryDigest(s.digest, reinterpret_cast<const CodUint8*>(c.secretKey), c.secretKeyLen, s.answer,
                                  &answerLen, sym) != 0) {
            return -1;
        }
    } else {
        CodUint32 secretLen = 0;
        if (oxiEngineIsLoaded()) {
            if (authSymDecryDigest(s.digest, reinterpret_cast<const CodUint8*>(c.secretKey), c.secretKeyLen,
                                   reinterpret_cast<CodUint8*>(s.secret), &secretLen, sym) != 0) {
                return -1;
            }
        } else {
            memcpy(s.secret, c.secretKey, c.secretKeyLen);
            secretLen = c.secretKeyLen;
        }
        s.secret[secretLen] = '\0';
        if (qacAuthSymEncryDigest(s.secret, reinterpret_cast<const CodUint8*>(s.password), pwdLen, s.answer,
                                  &answerLen, sym) != 0) {
            return -1;
        }
    }
    if (sendAnswer(conn, s.answer, answerLen) != 0) {
        // An expired password is handled here only for a login without a USB key; with one, a
        // failed answer simply ends the login.
        if (!needUKey && codGetErrorCode() == kErrPasswordExpired) {
            return qacAlterDigest(conn, password);
        }
        return -1;
    }
    if (!needUKey) {
        return 0;
    }
    return ukeyLogin(conn, password);
}

// Replaces an expired password during the login: the getDigest callback supplies a statement text,
// which is executed on this connection, and the server's login acknowledgement is then read. A
// return of 0 leaves conn->packet as a normal login does, so qacInitConnection can go on reading.
QacResult qacAlterDigest(QacConnection* conn, CodText* password)
{
    if (conn->getDigest == nullptr) {
        return -1;  // the server's 2239 stands
    }
    CodChar text[QAC_PWD_SIZE];
    memset(text, 0, sizeof(text));
    if (conn->getDigest(text, sizeof(text)) != 0) {
        explicit_bzero(text, sizeof(text));
        return -1;
    }
    QacHandle stmt = nullptr;
    if (gQacHandleOps.qacAllocStmt == nullptr) {
        explicit_bzero(text, sizeof(text));
        return qacNotAvailable("statement handle");
    }
    if (gQacHandleOps.qacAllocStmt(conn, &stmt) != 0) {
        explicit_bzero(text, sizeof(text));
        return -1;
    }
    // The statement layer is given the text without its real length, so a callback that filled the
    // buffer with no terminator is refused first.
    size_t len = strnlen(text, sizeof(text));
    QacResult result = 0;
    if (len >= sizeof(text)) {
        result = overflow();
    } else if (gQacConnOps.qacDirectExecute == nullptr) {
        result = qacNotAvailable("direct execution");
    } else {
        // The statement layer runs only on a connected handle; the login is not over yet.
        conn->attr.connected = COD_TRUE;
        result = gQacConnOps.qacDirectExecute(stmt, text, -2) < 0 ? -1 : 0;
        conn->attr.connected = COD_FALSE;
    }
    if (gQacHandleOps.qacFreeStmt != nullptr) {
        // Freeing the statement may change the error state; saving and restoring it keeps the
        // error of the execution for the caller.
        CodUint32 depth = codGetErrorStackDepth();
        CodError code = codGetErrorCode();
        CodTextPos pos = codGetErrorPos();
        (void)gQacHandleOps.qacFreeStmt(stmt, COD_FALSE);
        codRestoreError(code, depth, pos);
    }
    // The login acknowledgement: waited for in the login's bounds like every other answer.
    if (result == 0 && qacReadAckPacket(conn, &conn->packet) != 0) {
        result = -1;
    }
    if (result == 0) {
        // A refused login is no login acknowledgement.
        if (conn->packet.head->result == CS_RESULT_ERROR) {
            result = qacProcessErrorInfo(conn, &conn->packet);
        } else {
            // The caller's password text is overwritten in place. Its buffer must have room for
            // len + 1 bytes, which can be as many as QAC_PWD_SIZE.
            memcpy(password->str, text, len);
            password->str[len] = '\0';
            password->len = static_cast<CodUint32>(len);
        }
    }
    explicit_bzero(text, sizeof(text));
    return result;
}

// The login limit in milliseconds for a link that has no time-out of its own.
CodUint32 gQacLoginWaitMs = QAC_LOGIN_WAIT_MS;

// Returns the link's previous time-out, which the caller must hand to qacEndLoginWait.
CodInt32 qacBeginLoginWait(QacConnection* conn)
{
    // A server that stops answering, or stops in the middle of a packet, ends the login with a
    // time-out instead of holding the program for ever: a login has no cancel of its own.
    CodInt32 saved = conn->link.tcp.timeout;
    // A positive link time-out is taken over; otherwise the default is rounded up to whole
    // seconds, so 1500 ms becomes 2 s.
    CodUint32 seconds = saved > 0 ? static_cast<CodUint32>(saved) : (gQacLoginWaitMs + 999U) / 1000U;
    constexpr CodUint32 kMaxSeconds = 0x7FFFFFFF / 1000;
    // At least 1 s, since zero would not set a limit, and at most 2147483 s, whose value in
    // milliseconds still fits a signed 32-bit number.
    seconds = seconds == 0 ? 1 : (seconds < kMaxSeconds ? seconds : kMaxSeconds);
    conn->link.tcp.timeout = static_cast<CodInt32>(seconds);
    conn->ackWaitMs = seconds * 1000U;
    conn->ackWaitWord = "login";
    return saved;
}

// Has to run after success and failure alike, or later requests would keep the login's limit and
// its word in their time-out message.
void qacEndLoginWait(QacConnection* conn, CodInt32 saved)
{
    conn->link.tcp.timeout = saved;
    conn->ackWaitMs = 0;
    conn->ackWaitWord = nullptr;
}

// Connects, then does greeting and login under one login wait. A failure after the connect
// restores the time-out and closes the link again, so the caller has no link to clean up.
QacResult qacDoConnect(QacConnection* conn, const CodChar* url, const CodText* user, CodText* password)
{
    if (csConnect(url, &conn->link) != 0) {
        return -1;
    }
    CodInt32 saved = qacBeginLoginWait(conn);
    if (qacHandShake(&conn->link, &conn->attr.packetSize, conn) != 0 ||
        qacInitConnection(conn, user, password, CS_LOGIN_DIGEST) != 0) {
        qacEndLoginWait(conn, saved);
        csDisconnect(&conn->link);
        return -1;
    }
    qacEndLoginWait(conn, saved);
    return 0;
}

/* ---- logout ---- */

QacResult qacLogout(QacConnection* conn)
{
    CsPacket* packet = &conn->packet;
    csBeginWrite(packet);
    csEndWrite(packet);
    // The link's own time-out bounds the wait for the answer; without one, a fixed limit does.
    CodInt32 linkSeconds = conn->link.tcp.timeout;
    constexpr CodInt32 kMaxSeconds = 0x7FFFFFFF / 1000;
    // Limits the seconds so that the multiplication by 1000 cannot overflow. A time-out of 5 gives
    // 5000 ms, zero or less gives QAC_LOGOUT_WAIT_MS.
    CodInt32 seconds = linkSeconds < kMaxSeconds ? linkSeconds : kMaxSeconds;
    conn->ackWaitMs = seconds <= 0 ? QAC_LOGOUT_WAIT_MS : static_cast<CodUint32>(seconds) * 1000U;
    conn->ackWaitWord = "logout";
    QacResult result = qacRequest(conn, conn->attr.csn, CMD_LOGOUT, packet, packet, 0);
    conn->ackWaitMs = 0;
    conn->ackWaitWord = nullptr;
    return result < 0 ? -1 : 0;
}

void qacDisconnectWithLogout(QacConnection* conn, CodBool logout)
{
    // Does nothing on a handle that is not connected, so a second call is harmless, nor while
    // inTafProcess is set.
    if (!conn->attr.connected || conn->attr.inTafProcess) {
        return;
    }
    conn->attr.connected = COD_FALSE;
    // If the link is already down, there is nobody to log out from; the connection's resources are
    // released below all the same.
    if (conn->link.connected) {
        // The result of the logout is ignored: the link is closed even if the server refuses or
        // does not answer in time.
        if (logout) {
            (void)qacLogout(conn);
        }
        csDisconnect(&conn->link);
        qacSetStmtInvalid(conn);
    }
    conn->attr.serverOutput = nullptr;
    qacReleaseConnResource(conn);
}

void qacDisconnect(QacHandle handle)
{
    // The handle is untyped, so its type field is checked before it is treated as a connection;
    // null or another kind of handle is ignored.
    if (handle == nullptr || static_cast<QacConnection*>(handle)->type != QAC_HANDLE_DBC) {
        return;
    }
    qacDisconnectWithLogout(static_cast<QacConnection*>(handle), COD_TRUE);
}
