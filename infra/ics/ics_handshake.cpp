/*
 * ics_handshake.cpp
 *    Link handshake on both sides, and the listener that accepts and adopts links.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <strings.h>
#include <unistd.h>

#include <new>
#include <string>
#include <thread>

#include "cs/oxi_tcp.h"
#include "ics/ics_internal.h"

// The handshake structs are sent and received as raw memory, so their size is the wire format: a
// changed field or padding must stop the build here, not fail between two nodes.
static_assert(sizeof(IcsMsgHandshake) == ICS_HANDSHAKE_REQ_SIZE, "handshake request is 112 bytes");
static_assert(sizeof(IcsMsgHandshakeAck) == ICS_HANDSHAKE_ACK_SIZE, "handshake answer is 16 bytes");
// The size checks alone would pass if two fields of the same width changed places, so the offsets
// of two fields are pinned as well.
static_assert(offsetof(IcsMsgHandshake, srcAddr) == 48, "srcAddr at 48");
static_assert(offsetof(IcsMsgHandshake, srcNode) == 40, "srcNode at 40");

namespace {

// Indexed by the handshake result code, so the order of the texts must follow the codes.
const CodChar* const kResultTexts[] = {"success",       "cluster error",      "target node error", "link setting error",
                                       "address error", "magic number error", "ssl error"};

// Stands in for a link's own check while one handshake message is received. It keeps the check it
// replaces so that it can be called first and put back afterwards.
struct HandshakeDeadline {
    IcsManager* mgr;
    CodUint64 deadline; /* ms */
    CodPointer prevCtx;
    CsCheckFunc prevMethod;
};

// The link's former check runs first, so a shutdown still ends the wait before the deadline does.
// The deadline itself already counts as late: with a start at 1000 ms and a timeout of 5000 ms,
// the check passes at 5999 and fails at 6000.
CodResult checkDeadline(CodPointer ctx)
{
    HandshakeDeadline* d = static_cast<HandshakeDeadline*>(ctx);
    if (d->prevMethod != nullptr && d->prevMethod(d->prevCtx) != 0) {
        return -1;
    }

    if (icsNowMs(d->mgr) >= d->deadline) {
        COD_RAISE(ERR_CMM_RECV_FAIL, "failed to receive, %s", "recv handshake timeout");
        return -1;
    }
    return 0;
}

// The check of an accepted link while it is certified: a shutdown does not wait out a silent peer.
CodResult checkStarted(CodPointer ctx)
{
    if (!icsIsStarted(static_cast<IcsManager*>(ctx))) {
        COD_RAISE(ERR_CMM_ICS_NOT_STARTED, "ICS manager does not start");
        return -1;
    }
    return 0;
}

// The address text of a link, NUL-terminated even when the peer filled all 64 bytes.
void copyAddress(CodChar* out, const CodChar* in)
{
    memcpy(out, in, ICS_ADDRESS_SIZE);
    out[ICS_ADDRESS_SIZE - 1] = '\0';
}

// The host part of "host:port" or "[host]:port", without brackets and scope.
std::string hostOf(const CodChar* address)
{
    std::string s(address);
    if (!s.empty() && s[0] == '[') {
        size_t end = s.find(']');
        s = s.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        size_t pct = s.find('%');
        return pct == std::string::npos ? s : s.substr(0, pct);
    }
    size_t colon = s.rfind(':');
    return colon == std::string::npos ? s : s.substr(0, colon);
}

// Returns the first mismatch found. The magic number comes first because the other fields mean
// nothing in a message of another kind.
CodUint32 checkRequest(IcsManager* mgr, const IcsMsgHandshake* req)
{
    const IcsProfile* p = &mgr->profile;
    if (req->magicNumber != ICS_HANDSHAKE_REQ_MAGIC) {
        return ICS_HANDSHAKE_FAIL_MAGIC_NUMBER;
    }
    if (memcmp(req->clusterId, p->clusterId, ICS_CLUSTER_ID_SIZE) != 0) {
        return ICS_HANDSHAKE_FAIL_CLUSTER;
    }
    if (req->dstNode != p->localId) {
        return ICS_HANDSHAKE_FAIL_TARGET_NODE;
    }
    // This bound is what lets icsLsnrAccept index recvPool by the peer's level: with a
    // linkMaxLevel of 3, levels 0 to 2 pass and 3 is refused. The equal maximum also makes the
    // comparison of linkLevels below cover the same entries on both sides.
    if (req->linkLevel >= p->linkMaxLevel || req->linkMaxLevel != p->linkMaxLevel) {
        return ICS_HANDSHAKE_FAIL_LINK;
    }
    if (memcmp(req->linkLevels, p->linkLevels, p->linkMaxLevel) != 0) {
        return ICS_HANDSHAKE_FAIL_LINK;
    }
    // The masked bit is turned into COD_TRUE or COD_FALSE so that it can be compared with the
    // profile's flag, whatever bit ICS_HANDSHAKE_SSL_ON uses.
    CodBool sslOn = (req->bits & ICS_HANDSHAKE_SSL_ON) != 0 ? COD_TRUE : COD_FALSE;
    if (sslOn != (p->sslProfile.sslOn ? COD_TRUE : COD_FALSE)) {
        return ICS_HANDSHAKE_FAIL_SSL;
    }
    return ICS_HANDSHAKE_SUCCESS;
}

// Tells the peer why it is refused, then raises the same reason locally. The send is best effort:
// its error is cleared so that the refusal is what the caller sees. The result is -1 on every
// path, so callers can return it directly. Closing the link stays with the caller.
CodResult refuse(CsLink* cs, IcsMsgHandshakeAck* ack, CodUint32 result)
{
    ack->result = result;
    (void)cs->sendBytes(cs, ack, sizeof(*ack));
    codCleanError();
    COD_RAISE(ERR_CMM_HANDSHAKE_FAIL, "failed to handshake, %s", icsHandshakeResultText(result));
    return -1;
}

// Besides the address the peer claims, a TCP peer must come from the IP of the node's address.
CodBool peerIpMatches(const CsLink* cs, const CodChar* nodeAddress)
{
    // A local socket has no IP to compare, so the check passes when either the link or the node's
    // address is one. From here on, an address that cannot be read or resolved counts as no match.
    if (cs->type == CS_LINK_UDS || csGetLinkType(nodeAddress) == CS_LINK_UDS) {
        return COD_TRUE;
    }
    CodChar peer[ICS_ADDRESS_SIZE];
    if (icsGetAddr(cs, peer, COD_FALSE) != 0) {
        codCleanError();
        return COD_FALSE;
    }
    std::string want = hostOf(nodeAddress);
    SocketAddr wantAddr;
    if (sockHost2Addr(want.c_str(), 0, &wantAddr) != 0) {
        codCleanError();
        return COD_FALSE;
    }
    // The resolved address goes through icsGetAddr like the peer's, so both texts have the same
    // form: a host name becomes numeric, and two spellings of one IPv6 address become equal. The
    // port of 0 does not matter, since hostOf drops it.
    CodChar wantText[ICS_ADDRESS_SIZE];
    CsLink probe;
    memset(&probe, 0, sizeof(probe));
    probe.tcp.remote = wantAddr;
    if (icsGetAddr(&probe, wantText, COD_FALSE) != 0) {
        codCleanError();
        return COD_FALSE;
    }
    return hostOf(peer) == hostOf(wantText) ? COD_TRUE : COD_FALSE;
}

// The format must hold exactly one %s, which desc fills. While the node's accept log is suppressed
// the message drops to debug level; an accepted link clears the suppression in icsLsnrAccept.
void logAcceptRefusal(IcsNode* node, const CodChar* fmt, const CodChar* desc)
{
    CodLogLevel level = icsNodeIsLogSuppress(node, ICS_LOG_ACCEPT) ? COD_LOG_LEVEL_DEBUG : COD_LOG_LEVEL_ERROR;
    if (codGetLogger()->level <= level) {
        codGetLogger()->log(level, -1, __FILE__, __func__, __LINE__, fmt, desc);
    }
}

}  // namespace

const CodChar* icsHandshakeResultText(CodUint32 result)
{
    // The code may come straight from a peer's answer, so it is bounded before it is used as an
    // index: 6 gives "ssl error", 7 and above give "unknown".
    return result < sizeof(kResultTexts) / sizeof(kResultTexts[0]) ? kResultTexts[result] : "unknown";
}

// Writes "ip:port", or "[ip]:port" with the scope inside the brackets, into a buffer that must
// hold ICS_ADDRESS_SIZE bytes. An address of neither IP family leaves n at -1 and raises an error
// without touching the buffer.
CodResult icsGetAddr(const CsLink* cs, CodChar* address, CodBool local)
{
    const SocketAddr* sa = local ? &cs->tcp.local : &cs->tcp.remote;
    CodChar ip[INET6_ADDRSTRLEN];
    int n = -1;
    if (sa->in4.sin_family == AF_INET && inet_ntop(AF_INET, &sa->in4.sin_addr, ip, sizeof(ip)) != nullptr) {
        n = snprintf(address, ICS_ADDRESS_SIZE, "%s:%d", ip, ntohs(sa->in4.sin_port));
    } else if (sa->in6.sin6_family == AF_INET6 && inet_ntop(AF_INET6, &sa->in6.sin6_addr, ip, sizeof(ip)) != nullptr) {
        CodChar scope[IF_NAMESIZE + 2];
        tcpIdx2Interface(sa->in6.sin6_scope_id, scope, sizeof(scope));
        n = snprintf(address, ICS_ADDRESS_SIZE, "[%s%s]:%d", ip, scope, ntohs(sa->in6.sin6_port));
    }
    if (n < 0) {
        COD_RAISE(ERR_CMM_GET_ADDR_FAIL, "failed to get link address");
        return -1;
    }
    return 0;
}

// Receives one handshake message within netTimeout. The deadline is fixed once, before the first
// byte, so a peer that sends slowly does not extend it.
CodResult icsRecvHandshake(IcsManager* mgr, CsLink* cs, CodPointer buf, CodUint32 size)
{
    HandshakeDeadline d{mgr, icsNowMs(mgr) + icsLoad(mgr->profile.netTimeout), cs->checkCtx, cs->checkMethod};
    cs->checkCtx = &d;
    cs->checkMethod = checkDeadline;
    CodResult rc = cs->recvBytes(cs, buf, size);
    // The link points at a variable on this stack, so its former check must be put back on failure
    // too; otherwise a later check would read a dead frame.
    cs->checkCtx = d.prevCtx;
    cs->checkMethod = d.prevMethod;
    if (rc != 0) {
        guardErrorCode();
    }
    return rc;
}

// The connecting side. Request and answer travel in the clear, and TLS starts only after the peer
// has accepted, so both ends must switch at the same point. On success ack holds the peer's answer
// for the caller.
CodResult icsHandshake(IcsManager* mgr, IcsLink* link, CodUint16 level, IcsMsgHandshakeAck* ack)
{
    const IcsProfile* p = &mgr->profile;
    IcsNode* node = link->pool->node;
    IcsMsgHandshake req;
    // The whole struct goes on the wire, so unset bytes are sent as zeros and not as stack
    // contents.
    memset(&req, 0, sizeof(req));
    req.magicNumber = ICS_HANDSHAKE_REQ_MAGIC;
    req.bits = p->sslProfile.sslOn ? ICS_HANDSHAKE_SSL_ON : 0;
    memcpy(req.clusterId, p->clusterId, ICS_CLUSTER_ID_SIZE);
    req.linkLevel = level;
    req.linkMaxLevel = p->linkMaxLevel;
    memcpy(req.linkLevels, p->linkLevels, p->linkMaxLevel);
    req.srcNode = (CodUint16)p->localId;
    req.dstNode = node->id;
    req.srcNodeVersion = p->startupVersion;
    req.srcConnVersion = icsNodeConnVersion(node).localConnVersion;
    // The peer compares this text, port included, with the address it has registered for this
    // node. With a configured port of 0 it is therefore right only after icsStartLsnr has written
    // the real port into the profile.
    strncpy(req.srcAddr, p->address, ICS_ADDRESS_SIZE);
    CsLink* cs = &link->cs;
    if (cs->sendBytes(cs, &req, sizeof(req)) != 0 || icsRecvHandshake(mgr, cs, ack, sizeof(*ack)) != 0) {
        guardErrorCode();
        return -1;
    }
    if (ack->magicNumber != ICS_HANDSHAKE_ACK_MAGIC) {
        COD_RAISE(ERR_CMM_HANDSHAKE_FAIL, "failed to handshake, %s", "magic number error");
        return -1;
    }
    if (ack->result != ICS_HANDSHAKE_SUCCESS) {
        COD_RAISE(ERR_CMM_HANDSHAKE_FAIL, "failed to handshake, %s", icsHandshakeResultText(ack->result));
        return -1;
    }
    // Links other than TCP skip this step. The node id is passed on because the peer's certificate
    // must carry it as its common name.
    if (p->sslProfile.sslOn && cs->type == CS_LINK_TCP &&
        icsSSLConnect(cs, &mgr->profile.sslProfile.sslConfig, node->id) != 0) {
        return -1;
    }
    return 0;
}

// The accepting side's checks. Only a failed request check and an address mismatch are answered
// through refuse; the other failures just return -1, and the caller drops the link. On success
// nodeId and level are set, but no answer has been sent yet.
CodResult icsLsnrCertify(IcsManager* mgr, CsLink* cs, CodUint16* nodeId, CodUint16* level, IcsMsgHandshake* req)
{
    if (icsRecvHandshake(mgr, cs, req, sizeof(*req)) != 0) {
        return -1;
    }
    IcsMsgHandshakeAck ack;
    memset(&ack, 0, sizeof(ack));
    ack.magicNumber = ICS_HANDSHAKE_ACK_MAGIC;
    CodUint32 result = checkRequest(mgr, req);
    if (result != ICS_HANDSHAKE_SUCCESS) {
        return refuse(cs, &ack, result);
    }
    CodChar srcAddr[ICS_ADDRESS_SIZE];
    copyAddress(srcAddr, req->srcAddr);
    IcsNode* node = icsExtArrayObjTryGet(&mgr->nodes, req->srcNode);
    if (node == nullptr) {
        // A stranger never takes a slot of the registry on its own word.
        if (mgr->profile.approveNode == nullptr ||
            !mgr->profile.approveNode(mgr->profile.instance, req->srcNode, srcAddr)) {
            COD_RAISE(ERR_CMM_INVALID_DESTINATION, "invalid destination %u", (CodUint32)req->srcNode);
            return -1;
        }
        if (icsAddNode(mgr, req->srcNode, ~0ULL, srcAddr) != 0 ||
            icsExtArrayObjGet(&mgr->nodes, req->srcNode, &node) != 0) {
            return -1;
        }
    }
    if (icsNodeIsStopping(node)) {
        COD_RAISE(ERR_CMM_ICS_NODE_STOPPING, "ICS node(%u) is stopping", (CodUint32)node->id);
        return -1;
    }
    // The shared lock keeps the node from being removed while its version and address are read.
    // Both ways out below must release it.
    if (!icsNodeShareLockAndExcludeRemoveState(node)) {
        COD_RAISE(ERR_CMM_NODE_REMOVED, "node(%u) has been removed", (CodUint32)node->id);
        return -1;
    }
    icsNodeActive(node);
    ack.nodeVersion = mgr->profile.startupVersion;
    ack.connVersion = icsNodeConnVersion(node).localConnVersion;
    CodChar known[ICS_ADDRESS_SIZE];
    icsNodeCopyAddress(node, known);
    // Both tests must pass: the claimed address has to be the registered one, ignoring case, and
    // the connection has to come from that address's IP. The lock is released before the refusal
    // so that it is not held during a send.
    if (strcasecmp(srcAddr, known) != 0 || !peerIpMatches(cs, known)) {
        icsNodeUnlock(node);
        return refuse(cs, &ack, ICS_HANDSHAKE_FAIL_ADDR);
    }
    icsNodeUnlock(node);
    *nodeId = req->srcNode;
    *level = req->linkLevel;
    return 0;
}

CodResult icsLsnrProc(CsLink* cs, CodPointer data)
{
    // A peer that connects and stays silent must not hold the listener for its deadline.
    IcsManager* mgr = static_cast<IcsManager*>(data);
    // The accept runs on its own thread after this callback has returned, so it works on a heap
    // copy and not on the listener's object.
    CsLink* copy = new (std::nothrow) CsLink(*cs);
    if (copy == nullptr) {
        csDisconnect(cs);
        return -1;
    }
    {
        // Counted before the thread exists, so icsLsnrWaitCertified cannot see zero while an
        // accept is about to start. Both the thread's end and the catch block take the count back.
        std::lock_guard<std::mutex> g(mgr->certifyLock);
        mgr->certifying++;
    }
    try {
        std::thread([mgr, copy] {
            (void)icsLsnrAccept(mgr, copy);
            codCleanError();
            // The copy is freed whether or not the link was adopted, so a pool must not keep this
            // pointer. The count drops last, and the waiter is notified under the lock, because
            // the manager may be torn down once the waiter sees zero.
            delete copy;
            std::lock_guard<std::mutex> g(mgr->certifyLock);
            mgr->certifying--;
            mgr->certifyDone.notify_all();
        }).detach();
    } catch (...) {
        csDisconnect(copy);
        delete copy;
        std::lock_guard<std::mutex> g(mgr->certifyLock);
        mgr->certifying--;
        mgr->certifyDone.notify_all();
        return -1;
    }
    return 0;
}

// Returns at once when no accept is running. The count can rise again while the listener still
// takes connections, so the answer lasts only once the listener has been stopped.
void icsLsnrWaitCertified(IcsManager* mgr)
{
    std::unique_lock<std::mutex> g(mgr->certifyLock);
    mgr->certifyDone.wait(g, [mgr] { return mgr->certifying == 0; });
}

// Takes one accepted link from certification to its node's receive pool. On every failure the link
// is disconnected here; on success it belongs to the pool.
CodResult icsLsnrAccept(IcsManager* mgr, CsLink* cs)
{
    cs->checkCtx = mgr;
    cs->checkMethod = checkStarted;
    if (codGetLogger()->level <= COD_LOG_LEVEL_TRACE) {
        CodChar peer[ICS_ADDRESS_SIZE] = "";
        CodChar local[ICS_ADDRESS_SIZE] = "";
        (void)icsGetAddr(cs, peer, COD_FALSE);
        (void)icsGetAddr(cs, local, COD_TRUE);
        codCleanError();
        COD_LOG(COD_LOG_LEVEL_TRACE, 0, ICS_LOG_PREFIX "new accept %s -> %s", peer, local);
    }
    if (!icsIsStarted(mgr)) {
        COD_LOG(COD_LOG_LEVEL_DEBUG, -1, ICS_LOG_PREFIX "handshake verify failed because of ics shutdown");
        csDisconnect(cs);
        return -1;
    }
    CodUint16 nodeId = 0;
    CodUint16 level = 0;
    IcsMsgHandshake req;
    if (icsLsnrCertify(mgr, cs, &nodeId, &level, &req) != 0) {
        COD_LOG(COD_LOG_LEVEL_DEBUG, codGetErrorCode(), ICS_LOG_PREFIX "handshake verify failed: %s",
                codGetLastErrorMsg());
        codCleanError();
        csDisconnect(cs);
        return -1;
    }
    IcsNode* node = nullptr;
    // Certification released its lock on the node, so the node may have been removed since. It is
    // looked up and locked again, and this lock is held until the pool has the link.
    if (icsExtArrayObjGet(&mgr->nodes, nodeId, &node) != 0) {
        COD_LOG(COD_LOG_LEVEL_DEBUG, codGetErrorCode(), ICS_LOG_PREFIX "node %u handshake for get node failed: %s",
                (CodUint32)nodeId, codGetLastErrorMsg());
        codCleanError();
        csDisconnect(cs);
        return -1;
    }
    if (!icsNodeShareLockAndExcludeRemoveState(node)) {
        COD_LOG(COD_LOG_LEVEL_DEBUG, -1,
                ICS_LOG_PREFIX "node handshake for check node state failed when it get share lock");
        csDisconnect(cs);
        return -1;
    }
    IcsNodeDesc desc;
    icsNodeGetNodeDesc(node, &desc);
    IcsLinkPool* pool = &node->recvPool[level];
    if (icsLinkIsUpperLimit(pool)) {
        const CodChar* refusal = nullptr;
        // When the pool is full, the node ids decide. With local id 5, node 3 is refused at once,
        // while node 8 gets about 500 ms, polled every 10 ms, for a slot to come free.
        if (icsIsLowerPriority(mgr, node)) {
            refusal = ICS_LOG_PREFIX "link num has reached the upper limit, node: %s";
        } else {
            CodUint64 start = icsNowMs(mgr);
            while (icsLinkIsUpperLimit(pool)) {
                if (icsNowMs(mgr) - start > 500) {
                    refusal = ICS_LOG_PREFIX "local link num has reached the upper limit, node: %s";
                    break;
                }
                usleep(10000);
            }
        }
        if (refusal != nullptr) {
            icsNodeUnlock(node);
            logAcceptRefusal(node, refusal, desc.desc);
            csDisconnect(cs);
            return -1;
        }
    }
    if (icsLinkPoolRecvAdd(pool, cs, &req) != 0) {
        icsNodeUnlock(node);
        CodLogLevel lvl = icsNodeIsLogSuppress(node, ICS_LOG_ACCEPT) ? COD_LOG_LEVEL_DEBUG : COD_LOG_LEVEL_ERROR;
        COD_LOG(lvl, codGetErrorCode(), ICS_LOG_PREFIX "node %u add link failed: %s", (CodUint32)nodeId,
                codGetLastErrorMsg());
        codCleanError();
        csDisconnect(cs);
        return -1;
    }
    icsNodeClearLogSuppress(node, ICS_LOG_ACCEPT);
    icsNodeUnlock(node);
    return 0;
}

CodBool icsIsLowerPriority(IcsManager* mgr, IcsNode* node)
{
    return node->id < mgr->profile.localId ? COD_TRUE : COD_FALSE;
}

// Prepares the listener in a fixed order: address, TLS, real port, and the accepting thread last,
// so that no connection arrives before the configuration is complete. An address type not handled
// here returns 0 with no listener, and lsnrStarted stays false.
CodResult icsStartLsnr(IcsManager* mgr, const CodChar* address)
{
    IcsLsnr* lsnr = &mgr->lsnr;
    lsnr->type = csGetLinkType(address);
    tcpInitLsnr(&lsnr->tcpLsnr);
    if (lsnr->type == CS_LINK_UDS) {
        if (mgr->profile.sslProfile.sslOn) {
            // Only TCP links carry TLS: a local-socket node must not believe its links encrypted.
            COD_RAISE(ERR_CMM_SSL_INIT, "failed to init ssl error: %s, %s", "ics init ssl",
                      "tls needs a TCP address");
            return -1;
        }
        if (udsLsnrAdd(&lsnr->tcpLsnr, csGetUdsFileName(address), icsLsnrProc, mgr) != 0 ||
            tcpStartLsnr(&lsnr->tcpLsnr, mgr->profile.threadM, "ICS_UDS_LSNR") != 0) {
            guardErrorCode();
            return -1;
        }
        mgr->lsnrStarted = COD_TRUE;
        return 0;
    }
    if (lsnr->type == CS_LINK_RDMA) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "startRdmaLsnr");
        return -1;
    }
    if (lsnr->type != CS_LINK_TCP) {
        return 0;
    }
    if (tcpLsnrAdd2(&lsnr->tcpLsnr, address, icsLsnrProc, mgr) != 0) {
        guardErrorCode();
        return -1;
    }
    TcpLsnrItem* item = &lsnr->tcpLsnr.items[lsnr->tcpLsnr.count - 1];
    // icsSSLInit is called with TLS on or off, the client side only with TLS on. If either fails,
    // the listener's socket and whatever TLS state was set up are released again.
    if (icsSSLInit(mgr, &item->sslConfig) != 0 ||
        (mgr->profile.sslProfile.sslOn && icsSSLInitClient(mgr, &item->sslConfig) != 0)) {
        guardErrorCode();
        tcpStopLsnr(&lsnr->tcpLsnr);
        icsSSLDestroy(mgr);
        return -1;
    }
    // Port 0 asks the system for one; peers must learn the real one from the address.
    CodChar host[TCP_HOST_SIZE];
    CodUint16 port = 0;
    if (tcpDecodeUrl(address, host, &port) == 0 && port == 0) {
        CsLink probe;
        memset(&probe, 0, sizeof(probe));
        // The IPv6 form is the larger of the two, so the buffer length fits either family.
        socklen_t len = sizeof(probe.tcp.local.in6);
        if (getsockname(item->fd, reinterpret_cast<struct sockaddr*>(&probe.tcp.local), &len) == 0) {
            (void)icsGetAddr(&probe, mgr->profile.address, COD_TRUE);
        }
    }
    // Failing to learn the port does not stop the start: the configured address is kept and the
    // error is dropped here.
    codCleanError();
    if (tcpStartLsnr(&lsnr->tcpLsnr, mgr->profile.threadM, "ICS_TCP_LSNR") != 0) {
        guardErrorCode();
        tcpStopLsnr(&lsnr->tcpLsnr);
        return -1;
    }
    // Set only once the thread runs, since icsStopLsnr acts on this flag alone. Clearing it there
    // makes a second stop do nothing.
    mgr->lsnrStarted = COD_TRUE;
    return 0;
}

void icsStopLsnr(IcsManager* mgr)
{
    // The local-socket listener is stopped too: its thread must not outlive the manager.
    if (mgr->lsnrStarted) {
        tcpStopLsnr(&mgr->lsnr.tcpLsnr);
        mgr->lsnrStarted = COD_FALSE;
    }
}
