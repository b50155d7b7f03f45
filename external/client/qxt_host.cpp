/*
 * qxt_host.cpp
 *    The server's functions, found by name in the host process rather than linked, so that the
 *    library builds and loads without the server's libraries.
 */
#include <dlfcn.h>
#include <mutex>

#include "adr/oxi_log_base.h"
#include "qxt_host_internal.h"

// Looks up four server functions by name on first use and wraps each in a call that falls back
// when the function is absent. Each host wrapper goes through qxtLoadHost, so callers need no
// initialisation step. The table is filled once and only read afterwards, which lets threads share
// it without a lock. The profile helpers apply the same null check to callbacks in the caller's
// profile and do not use the table.
static QxtHost gQxtHost;
static std::once_flag gQxtHostOnce;

static void* qxtFindHostFunc(const char* name)
{
    // The result is cast without a check, so the function typedefs must match what the server
    // really exports.
    void* fn = dlsym(RTLD_DEFAULT, name);
    if (fn == NULL) {
        COD_LOG(COD_LOG_LEVEL_WARN, 0, "[QXT] the host process has no function %s", name);
    }
    return fn;
}

const QxtHost* qxtLoadHost(void)
{
    // Concurrent first callers wait here until all four pointers are stored. A lookup that failed
    // is not tried again.
    std::call_once(gQxtHostOnce, [] {
        gQxtHost.verifyCancel = (QxtVerifyCancelFunc)qxtFindHostFunc("oxkVerifyCancel");
        gQxtHost.datasetRelease = (QxtDatasetReleaseFunc)qxtFindHostFunc("datasetRelease");
        gQxtHost.sendNumber = (QxtSendValueFunc)qxtFindHostFunc("qlkSendNumber");
        gQxtHost.sendRowId = (QxtSendValueFunc)qxtFindHostFunc("qlkSendRowId");
    });
    return &gQxtHost;
}

CodInt32 qxtHostVerifyCancel(CodPointer handler)
{
    const QxtHost* host = qxtLoadHost();
    return host->verifyCancel != NULL ? host->verifyCancel(handler) : 0;
}

void qxtHostDatasetRelease(CodPointer dataset, CodPointer cursor, CodPointer handler)
{
    const QxtHost* host = qxtLoadHost();
    if (host->datasetRelease != NULL) {
        host->datasetRelease(dataset, cursor, handler);
    }
}

CodInt32 qxtHostSendNumber(CsPacket* packet, CodPointer value)
{
    const QxtHost* host = qxtLoadHost();
    return host->sendNumber != NULL ? host->sendNumber(packet, value) : 0;
}

CodInt32 qxtHostSendRowId(CsPacket* packet, CodPointer value)
{
    const QxtHost* host = qxtLoadHost();
    return host->sendRowId != NULL ? host->sendRowId(packet, value) : 0;
}

CodUint32 qxtProfileGetXid(const QxtProfile* profile, CodUint32 sid)
{
    return profile->dblinkGetXid != NULL ? profile->dblinkGetXid(profile->hInstance, sid) : 0xFFFFFFFFu;
}

void qxtProfileSetXid(const QxtProfile* profile, CodUint32 sid, CodUint32 xid)
{
    if (profile->dblinkSetXid != NULL) {
        profile->dblinkSetXid(profile->hInstance, sid, xid);
    }
}

CodBool qxtProfileGetXact(const QxtProfile* profile, CodUint32 sid)
{
    return profile->dblinkGetXact != NULL ? profile->dblinkGetXact(profile->hInstance, sid) : COD_TRUE;
}

void qxtProfileSetXact(const QxtProfile* profile, CodUint32 sid, CodBool flag)
{
    if (profile->dblinkSetXact != NULL) {
        profile->dblinkSetXact(profile->hInstance, sid, flag);
    }
}
