/*
 * ics_tls.cpp
 *    TLS set-up of the service's listener.
 *
 * Encrypted links between nodes are not available yet: a profile that turns TLS on is refused at
 * start-up, so no link ever runs in clear while its owner believes it encrypted.
 */
#include "ics/ics_internal.h"

CodResult icsSSLInit(IcsManager* mgr, SSLConfig* config)
{
    (void)config;
    const IcsSSLProfile* ssl = &mgr->profile.sslProfile;
    if (!ssl->sslOn) {
        return 0;
    }
    if (ssl->icsLoadSSLConfig == nullptr || ssl->sslCallBackSet == nullptr) {
        COD_RAISE(ERR_CMM_SSL_INIT, "failed to init ssl error: %s, %s", "ics init ssl", "callback is null pointer");
        return -1;
    }
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "ics tls");
    return -1;
}

void icsSSLDestroy(IcsManager* mgr)
{
    (void)mgr;
}
