/*
 * ics_tls.cpp
 *    TLS between nodes: the listener's server context, the manager's client context, and the
 *    session on one link.
 *
 * Both ends verify the other against the cluster CA and require the certificate to name the
 * peer's node id, so a node certificate of the cluster cannot stand in for another node.
 */
#include <string>

#include "ics/ics_internal.h"

namespace {

using SetVerifyFunc = void (*)(void*, int, void*);
using SetHostFunc = int (*)(void*, const char*);
using CtxCtrlFunc = long (*)(void*, int, long, void*);
constexpr int kCtrlMaxProto = 124; /* SSL_CTRL_SET_MAX_PROTO_VERSION */
constexpr long kTls12 = 0x0303;
constexpr int kVerifyPeerAndRequire = 0x01 | 0x02; /* SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT */

CodResult initFailed(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_SSL_INIT, "failed to init ssl error: %s, %s", "ics init ssl", reason);
    return -1;
}

// The verify settings of a session: the peer's certificate is required and must name the node.
CodResult bindPeer(OXI_SSL ssl, SSLCallBackSet* table, CodUint16 nodeId)
{
    if ((table->supportFlag & OXI_SSL_LACK_SET_HOST) || table->SSL_set1_host == nullptr) {
        COD_RAISE(ERR_CMM_SSL_CONNECTION_FAILED, "failed to connect ssl : %s",
                  "the tls library cannot check the peer's name");
        return -1;
    }
    std::string name = std::to_string(nodeId);
    reinterpret_cast<SetVerifyFunc>(table->SSL_set_verify)(ssl, kVerifyPeerAndRequire, nullptr);
    if (reinterpret_cast<SetHostFunc>(table->SSL_set1_host)(ssl, name.c_str()) != 1) {
        COD_RAISE(ERR_CMM_SSL_CONNECTION_FAILED, "failed to connect ssl : %s", "no peer name to check");
        return -1;
    }
    return 0;
}

// A failed session leaves the link as plain as it was.
void dropSession(CsLink* cs, OXI_SSL ssl, SSLCallBackSet* table)
{
    oxiSSLDestroyLink(ssl, table);
    oxiSSLReleaseMethod(cs);
    cs->type = CS_LINK_TCP;
    cs->tcps.sslLink = nullptr;
}

}  // namespace

CodResult icsSSLInit(IcsManager* mgr, SSLConfig* config)
{
    const IcsSSLProfile* ssl = &mgr->profile.sslProfile;
    if (!ssl->sslOn) {
        return 0;
    }
    if (ssl->icsLoadSSLConfig == nullptr || ssl->sslCallBackSet == nullptr) {
        return initFailed("callback is null pointer");
    }
    if (ssl->caFile[0] == '\0') {
        return initFailed("no CA file to verify peers");
    }
    if (ssl->icsLoadSSLConfig(config) != 0) {
        CodChar reason[512];
        snprintf(reason, sizeof(reason), "%s", codGetLastErrorMsg());
        codCleanError();
        return initFailed(reason);
    }
    config->sslOn = COD_TRUE;
    config->encrptType = ENC_TLS;
    config->sslCallBackSet = ssl->sslCallBackSet;
    OXI_SSL_CTX ctx = nullptr;
    if (oxiSSLNewCtx(&ctx, COD_TRUE, ssl->sslCallBackSet) != 0) {
        return -1;
    }
    if (oxiSSLLoadCtx(config, ctx) != 0 || oxiSSLLoadVerifyLocation(ctx, ssl->caFile, ssl->sslCallBackSet) != 0) {
        guardErrorCode();
        oxiSSLDestroyCtx(ctx, ssl->sslCallBackSet);
        config->sslCtx = nullptr;
        return -1;
    }
    config->sslCtx = ctx;
    mgr->serverSslCtx = ctx;
    return 0;
}

CodResult icsSSLInitClient(IcsManager* mgr, const SSLConfig* server)
{
    IcsSSLProfile* ssl = &mgr->profile.sslProfile;
    SSLConfig* config = &ssl->sslConfig;
    config->sslOn = COD_TRUE;
    config->encrptType = ENC_TLS;
    config->sslCallBackSet = ssl->sslCallBackSet;
    if (config->sslCtx != nullptr) {
        return 0;
    }
    // One identity per node: the listener's certificate unless the host named another.
    if (config->certFile[0] == '\0') {
        memcpy(config->certFile, server->certFile, sizeof(config->certFile));
        memcpy(config->keyFile, server->keyFile, sizeof(config->keyFile));
    }
    SSLCallBackSet* table = ssl->sslCallBackSet;
    OXI_SSL_CTX ctx = nullptr;
    if (oxiSSLNewCtx(&ctx, COD_FALSE, table) != 0) {
        return -1;
    }
    // Under TLS 1.3 a client finishes before the server has judged its certificate, so a refused
    // node would believe its link up; under 1.2 the server's Finished carries that verdict.
    if (reinterpret_cast<CtxCtrlFunc>(table->SSL_CTX_ctrl)(ctx, kCtrlMaxProto, kTls12, nullptr) != 1) {
        oxiSSLDestroyCtx(ctx, table);
        return initFailed("set max protocol version");
    }
    if (oxiSSLUseCertChain(ctx, config->certFile, table) != 0 ||
        oxiSSLLoadPrivateKeyFile(ctx, config->keyFile, table) != 0 ||
        oxiSSLLoadVerifyLocation(ctx, ssl->caFile, table) != 0) {
        guardErrorCode();
        oxiSSLDestroyCtx(ctx, table);
        return -1;
    }
    config->sslCtx = ctx;
    mgr->clientSslCtx = ctx;
    return 0;
}

void icsSSLDestroy(IcsManager* mgr)
{
    if (mgr->serverSslCtx != nullptr) {
        oxiSSLDestroyCtx(mgr->serverSslCtx, mgr->profile.sslProfile.sslCallBackSet);
        mgr->serverSslCtx = nullptr;
    }
}

void icsSSLDestroyClient(IcsManager* mgr)
{
    if (mgr->clientSslCtx != nullptr) {
        oxiSSLDestroyCtx(mgr->clientSslCtx, mgr->profile.sslProfile.sslCallBackSet);
        mgr->clientSslCtx = nullptr;
        mgr->profile.sslProfile.sslConfig.sslCtx = nullptr;
    }
}

CodResult icsSSLConnect(CsLink* cs, SSLConfig* config, CodUint16 nodeId)
{
    SSLCallBackSet* table = config->sslCallBackSet;
    if (config->sslCtx == nullptr || table == nullptr) {
        COD_RAISE(ERR_CMM_SSL_CONNECTION_FAILED, "failed to connect ssl : %s", "no client context");
        return -1;
    }
    cs->tcps.sslConfig = config;
    // The name the peer's certificate must carry is its node id, not the host it listens on.
    snprintf(cs->tcps.peerName, sizeof(cs->tcps.peerName), "%u", (CodUint32)nodeId);
    OXI_SSL ssl = nullptr;
    if (oxiSSLNewLink(config->sslCtx, &ssl, table, COD_FALSE, COD_TRUE) != 0) {
        cs->tcps.sslConfig = nullptr;
        return -1;
    }
    if (bindPeer(ssl, table, nodeId) != 0 || oxiSSLConnect(ssl, cs, table) != 0) {
        guardErrorCode();
        dropSession(cs, ssl, table);
        cs->tcps.sslConfig = nullptr;
        return -1;
    }
    return 0;
}

CodResult icsSSLAccept(IcsManager* mgr, CsLink* cs, CodUint16 nodeId)
{
    IcsSSLProfile* profile = &mgr->profile.sslProfile;
    if (!profile->sslOn || cs->type != CS_LINK_TCP) {
        return 0;
    }
    // The listener's entry is cleared when it stops; the link keeps to the manager's settings.
    SSLCallBackSet* table = profile->sslCallBackSet;
    cs->tcps.sslConfig = &profile->sslConfig;
    OXI_SSL ssl = nullptr;
    if (oxiSSLNewLink(mgr->serverSslCtx, &ssl, table, COD_TRUE, COD_FALSE) != 0) {
        return -1;
    }
    if (bindPeer(ssl, table, nodeId) != 0 || oxiSSLAccept(ssl, cs, table) != 0) {
        guardErrorCode();
        dropSession(cs, ssl, table);
        return -1;
    }
    return 0;
}
