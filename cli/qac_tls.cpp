/*
 * qac_tls.cpp
 *    Client TLS and TLCP set-up: the certificate settings of the client settings file, the
 *    process-wide library initialisation, the connection's contexts and the handshake.
 *
 * The TLCP key password is taken only from a settings file that neither the group nor others may
 * read; in any other file the key is ignored and the password stays empty.
 */
#include "qac_tls_internal.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "algorithm/oxi_algorithm.h"
#include "cs/oxi_link.h"
#include "error/oxi_qac_errors.h"
#include "memory/oxi_allocator.h"
#include "oxi_inc.h"
#include "param/oxi_inifile.h"
#include "qac_conn_internal.h"
#include "qac_env_internal.h"
#include "qac_handle_internal.h"
#include "security/oxi_crypto.h"
#include "security/oxi_gmssl.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"

namespace {

// Stores only the pointer, so the config has to outlive the link's use of it; both handshakes pass
// a config that lives inside the shared init attributes.
void linkSetSSLConfig(CsLink* link, SSLConfig* config)
{
    link->tcps.sslConfig = config;
}

void linkSetTlcpConn(CsLink* link, OXI_TLS_CONNECT conn)
{
    link->tcps.tlcpConn = conn;
}

CodInt32 linkSocket(CsLink* link)
{
    return link->tcp.fd;
}

}  // namespace

// The set-up code calls the TLS and TLCP library through this table, and null entries are allowed
// for: the readiness checks turn them into a "not available" error. The initialiser is positional,
// so a new entry must stand at the same place here as in QacTlsOps.
QacTlsOps gQacTlsOps = {
    oxiSSLInit,
    oxiSSLNewCtx,
    oxiSSLLoadVerifyLocation,
    oxiSSLDestroyCtx,
    oxiSSLNewLink,
    oxiSSLConnect,
    oxiSSLDestroyLink,
    oxiSSLReleaseMethod,
    oxiLibGmsslInit,
    oxiGetTlcpCtxSize,
    oxiGetTlcpConnSize,
    oxiTlcpCtxInit,
    oxiTlcpSetCaCertFile,
    oxiTlcpSetCerAndKey,
    oxiTlcpInit,
    oxiTlcpSetSocket,
    oxiTlcpHandShake,
    oxiTlcpConnCleanUp,
    oxiTlcpCtxCleanUp,
    linkSetSSLConfig,
    linkSetTlcpConn,
    linkSocket,
};

namespace {

// The two encrypt modes qacInitSSL accepts; it rejects other values as an invalid parameter.
constexpr CodUint8 kModeTls = 2;
constexpr CodUint8 kModeTlcp = 3;

// The TLS setter hands its value to the library and can fail, while the TLCP setter just copies
// text into the config and has no result.
typedef CodResult (*QacSetConfigValue)(OXI_SSL_CTX ctx, SSLCallBackSet* table, const CodText* value);
typedef void (*QacSetTlcpValue)(SSLConfig* config, const CodText* value);

// One known setting. Each row fills exactly one of the two setters, and readSettings calls
// setTlcpValue whenever setValue is null, so a row with neither would crash there.
typedef struct StQacConfigItem {
    CodText name;
    QacSetConfigValue setValue;
    QacSetTlcpValue setTlcpValue;
    CodBool secret; /* taken only from a private file */
} QacConfigItem;

// value cut to size - 1 bytes, NUL-terminated.
void copyCut(CodChar* dst, CodUint32 size, const CodText* value)
{
    // A value that is too long is shortened without an error: with size 8 and a 10-byte value, 7
    // bytes are copied and dst[7] gets the terminator. The size must be at least 1, because size -
    // 1 is unsigned and would wrap at 0.
    CodUint32 len = value->len < size - 1 ? value->len : size - 1;
    memcpy(dst, value->str, len);
    dst[len] = '\0';
}

CodResult setConfigValue(OXI_SSL_CTX ctx, SSLCallBackSet* table, const CodText* value)
{
    FileName rootFile;
    copyCut(rootFile, sizeof(rootFile), value);
    // Tested again although initTls has already checked it, because qacLoadSSLConfig can also be
    // called from outside this file.
    if (gQacTlsOps.oxiSSLLoadVerifyLocation == nullptr) {
        return qacNotAvailable("TLS on links");
    }
    return gQacTlsOps.oxiSSLLoadVerifyLocation(ctx, rootFile, table);
}

void setTlcpCaCertValue(SSLConfig* config, const CodText* value)
{
    copyCut(config->tlcpCaCertFile, sizeof(config->tlcpCaCertFile), value);
}

void setTlcpCertValue(SSLConfig* config, const CodText* value)
{
    copyCut(config->tlcpCertFile, sizeof(config->tlcpCertFile), value);
}

void setTlcpEncKeyValue(SSLConfig* config, const CodText* value)
{
    copyCut(config->tlcpEncKeyFile, sizeof(config->tlcpEncKeyFile), value);
}

void setTlcpEncPassValue(SSLConfig* config, const CodText* value)
{
    copyCut(config->tlcpEncPass, sizeof(config->tlcpEncPass), value);
}

// sizeof counts the terminator, hence the minus 1: "SSL_ROOT_CER" gets length 12. The argument
// must be a string literal, since sizeof of a pointer would give the pointer's size.
#define QAC_CONFIG_NAME(name) {const_cast<CodChar*>(name), sizeof(name) - 1, 0}

// Both tables sorted by name: searched by bisection.
const QacConfigItem gSslConfigItems[] = {
    {QAC_CONFIG_NAME("SSL_ROOT_CER"), setConfigValue, nullptr, COD_FALSE},
};

// A new row must go in at its sorted place, or the bisection can miss it and its neighbours:
// CACERT comes before CERT, then CLIENT_KEY_FILE before CLIENT_KEY_PASS.
const QacConfigItem gTlcpConfigItems[] = {
    {QAC_CONFIG_NAME("TLCP_CACERT_FILE"), nullptr, setTlcpCaCertValue, COD_FALSE},
    {QAC_CONFIG_NAME("TLCP_CERT_FILE"), nullptr, setTlcpCertValue, COD_FALSE},
    {QAC_CONFIG_NAME("TLCP_CLIENT_KEY_FILE"), nullptr, setTlcpEncKeyValue, COD_FALSE},
    {QAC_CONFIG_NAME("TLCP_CLIENT_KEY_PASS"), nullptr, setTlcpEncPassValue, COD_TRUE},
};

// Compares without regard to case, so a setting may be written in any case in the file. The
// tables' sort order has to hold under this same comparison.
CodInt32 configItemCompare(const CodBsMemberSet* set, const void* target, CodUint32 index)
{
    const QacConfigItem* rows = static_cast<const QacConfigItem*>(set->owner);
    return codTextCompare(static_cast<const CodText*>(target), &rows[index].name, CASE_INS, ASCII);
}

// Tests the read bits of group and others: mode 0600 passes, 0640 does not because 0640 & 0044
// leaves 0040. A file that cannot be examined counts as not private.
bool filePrivate(const CodChar* path)
{
    struct stat st;
    return stat(path, &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) == 0;
}

/*
 * Walks the items of the settings file through one table: TLS rows with (ctx, table), TLCP rows
 * with config. No home or no file: nothing read, success. A failing TLS setter ends the walk.
 */
CodResult readSettings(const QacConfigItem* rows, CodUint32 count, OXI_SSL_CTX ctx, SSLCallBackSet* table,
                       SSLConfig* config)
{
    const CodChar* home = getenv("ZORDB_HOME");
    if (home == nullptr) {
        return 0;
    }
    FileName path;
    if (getFileRealName2(QAC_ENV_INI_NAME, home, path) != 0) {
        return -1;
    }
    if (!fileExists(path)) {
        return 0;
    }
    IniFile ini;
    memset(&ini, 0, sizeof(ini));
    if (iniCreate(path, INI_FILE_BUF_SIZE, &ini) != 0) {
        return -1;
    }
    // Decided once for the whole file, before any line is looked at.
    bool secretsAllowed = filePrivate(path);
    CodBsMemberSet set = {const_cast<QacConfigItem*>(rows), nullptr, count};
    CodResult result = 0;
    // The loop stops at the first failing setter but still falls through to iniDestroy, so the
    // parsed file is released on success and failure alike. When a TLCP name is repeated, the
    // later line overwrites the earlier one.
    for (CodUint32 i = 0; i < ini.lines->count && result == 0; i++) {
        const IniLine* line = static_cast<const IniLine*>(listGet(ini.lines, i));
        if (line->type != INI_LINE_ITEM) {
            continue;
        }
        CodUint32 row = codBinarySearch(&set, &line->name, configItemCompare, nullptr);
        // The index test must come first, as rows[row] is out of bounds for a name that was not
        // found. Unknown names and withheld secrets are skipped without an error.
        if (row == COD_INVALID_INDEX || (rows[row].secret && !secretsAllowed)) {
            continue;
        }
        if (rows[row].setValue != nullptr) {
            result = rows[row].setValue(ctx, table, &line->value);
        } else {
            rows[row].setTlcpValue(config, &line->value);
        }
    }
    iniDestroy(&ini);
    return result;
}

// Covers the entries initTls and its settings loader call, so they can use them without further
// null tests. An entry newly used there belongs in this list too.
bool tlsOpsReady()
{
    const QacTlsOps& o = gQacTlsOps;
    return o.oxiSSLInit != nullptr && o.oxiSSLNewCtx != nullptr && o.oxiSSLLoadVerifyLocation != nullptr &&
           o.oxiSSLDestroyCtx != nullptr && o.oxiSSLNewLink != nullptr && o.oxiSSLConnect != nullptr &&
           o.oxiSSLDestroyLink != nullptr && o.oxiSSLReleaseMethod != nullptr && o.linkSetSSLConfig != nullptr;
}

// Independent of the TLS entries, so TLCP can be available where TLS is not; linkSetSSLConfig is
// needed by both.
bool tlcpOpsReady()
{
    const QacTlsOps& o = gQacTlsOps;
    return o.oxiLibGmsslInit != nullptr && o.oxiGetTlcpCtxSize != nullptr && o.oxiGetTlcpConnSize != nullptr &&
           o.oxiTlcpCtxInit != nullptr && o.oxiTlcpSetCaCertFile != nullptr && o.oxiTlcpSetCerAndKey != nullptr &&
           o.oxiTlcpInit != nullptr && o.oxiTlcpSetSocket != nullptr && o.oxiTlcpHandShake != nullptr &&
           o.oxiTlcpConnCleanUp != nullptr && o.oxiTlcpCtxCleanUp != nullptr && o.linkSetSSLConfig != nullptr &&
           o.linkSetTlcpConn != nullptr && o.linkSocket != nullptr;
}

// The system heap block of the size the library asks for; 619 when there is none.
CodResult allocTlcp(CodResult (*getSize)(CodInt32*), CodPointer* out)
{
    CodInt32 size = 0;
    if (getSize(&size) != 0) {
        return -1;
    }
    // A size of zero or less is refused before the cast, which would turn a negative number into a
    // huge unsigned one.
    if (size <= 0 || codSysAlloc(static_cast<CodSize>(size), out) != 0) {
        // Drops the error left by a failed allocation so that the TLCP error raised next is the
        // one reported.
        codCleanCurError();
        // Clearing the output matters because initTlcp takes a non-null conn->tlcpCtx to mean a
        // context that is already set up.
        COD_RAISE(ERR_CMM_TLCP_INIT, "failed to init tlcp error: %s", "alloc tlcp ctx");
        *out = nullptr;
        return -1;
    }
    return 0;
}

QacResult initTls(CsLink* link, QacConnection* conn, QacSSLInitAttr* attr)
{
    const QacTlsOps& o = gQacTlsOps;
    o.linkSetSSLConfig(link, &attr->sslConfig);
    // Acquire pairs with the release below: a thread that sees the flag also sees the table.
    if (!__atomic_load_n(&attr->sslInitialized, __ATOMIC_ACQUIRE)) {
        spinLock(&attr->lock, SPINLOCK_OTHERS);
        // Second look under the lock: a thread that waited while another did the initialisation
        // finds the flag set and skips the work.
        if (!attr->sslInitialized) {
            if (oxiOpenExtLib(EXT_LIB_SSL, &attr->callbackSet) != 0) {
                // Each failure path must release the lock itself. The flag stays unset, so the
                // next connection tries the initialisation again.
                spinUnlock(&attr->lock);
                return -1;
            }
            attr->sslConfig.sslCallBackSet = &attr->callbackSet;
            if (o.oxiSSLInit(&attr->callbackSet) != 0) {
                spinUnlock(&attr->lock);
                return -1;
            }
            attr->sslConfig.encrptType = ENC_TLS;
            // Must stay the last step, since other threads skip the lock and use the table and
            // config as soon as they see the flag.
            __atomic_store_n(&attr->sslInitialized, COD_TRUE, __ATOMIC_RELEASE);
        }
        spinUnlock(&attr->lock);
    }
    SSLCallBackSet* table = &attr->callbackSet;
    // The context belongs to the connection and is reused by later calls, so the root certificate
    // setting is read when the context is created, not at each handshake.
    if (conn->sslCtx == nullptr) {
        if (o.oxiSSLNewCtx(&conn->sslCtx, COD_FALSE, table) != 0) {
            conn->sslCtx = nullptr;
            return -1;
        }
        if (qacLoadSSLConfig(conn->sslCtx, table) != 0) {
            // A context whose settings failed to load is thrown away, otherwise the next attempt
            // would find it non-null and skip loading the roots.
            o.oxiSSLDestroyCtx(conn->sslCtx, table);
            conn->sslCtx = nullptr;
            return -1;
        }
    }
    OXI_SSL session = nullptr;
    // The server's certificate must verify against the loaded roots.
    if (o.oxiSSLNewLink(conn->sslCtx, &session, table, COD_FALSE, COD_TRUE) != 0) {
        return -1;
    }
    if (o.oxiSSLConnect(session, link, table) != 0) {
        // Undoes only this attempt's session and link state; the connection keeps its context for
        // another try or for qacReleaseSSLCtx.
        o.oxiSSLDestroyLink(session, table);
        o.oxiSSLReleaseMethod(link);
        return -1;
    }
    return 0;
}

QacResult initTlcp(CsLink* link, QacConnection* conn, QacSSLInitAttr* attr)
{
    const QacTlsOps& o = gQacTlsOps;
    SSLConfig* config = &attr->tlcpConfig;
    o.linkSetSSLConfig(link, config);
    if (!__atomic_load_n(&attr->tlcpInitialized, __ATOMIC_ACQUIRE)) {
        spinLock(&attr->lock, SPINLOCK_OTHERS);
        if (!attr->tlcpInitialized) {
            (void)o.oxiLibGmsslInit();
            // The loaded flag, not the ignored return value, decides whether the library can be
            // used.
            if (!gGmCbSet.loaded) {
                spinUnlock(&attr->lock);
                COD_RAISE(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library %s", "gmssl");
                return -1;
            }
            // Read once per init attributes, under the lock, and then shared by the connections
            // that use them. Later edits of the settings file are not picked up, unlike the TLS
            // root, which is read for each new context.
            if (qacLoadTlcpConfig(config) != 0) {
                codCleanCurError();  // the handshake goes on with what was read
            }
            config->encrptType = ENC_TLCP;
            __atomic_store_n(&attr->tlcpInitialized, COD_TRUE, __ATOMIC_RELEASE);
        }
        spinUnlock(&attr->lock);
    }
    if (conn->tlcpCtx == nullptr) {
        if (allocTlcp(o.oxiGetTlcpCtxSize, &conn->tlcpCtx) != 0) {
            return -1;
        }
        // The steps run left to right and stop at the first failure: protocol, then CA file, then
        // certificate with key and password. Any failure cleans up the whole context, so a
        // half-configured one is not kept.
        if (o.oxiTlcpCtxInit(conn->tlcpCtx, QAC_TLCP_PROTOCOL, 1) != 0 ||
            o.oxiTlcpSetCaCertFile(conn->tlcpCtx, config->tlcpCaCertFile, QAC_TLCP_CA_DEPTH) != 0 ||
            o.oxiTlcpSetCerAndKey(conn->tlcpCtx, config->tlcpCertFile, config->tlcpEncKeyFile,
                                  config->tlcpEncPass) != 0) {
            o.oxiTlcpCtxCleanUp(&conn->tlcpCtx);
            return -1;
        }
    }
    OXI_TLS_CONNECT tlcpConn = nullptr;
    if (allocTlcp(o.oxiGetTlcpConnSize, &tlcpConn) != 0) {
        return -1;
    }
    // The connection object must be attached before the steps below, because the handshake and the
    // clean-up are given only the link and reach the object through it.
    o.linkSetTlcpConn(link, tlcpConn);
    config->tlcpConnNeedFree = COD_TRUE;
    if (o.oxiTlcpInit(tlcpConn, conn->tlcpCtx) != 0 || o.oxiTlcpSetSocket(tlcpConn, o.linkSocket(link)) != 0 ||
        o.oxiTlcpHandShake(link) != 0) {
        o.oxiTlcpConnCleanUp(link);
        return -1;
    }
    return 0;
}

}  // namespace

// Passes a null config, which is fine because the TLS rows have no TLCP setter.
CodResult qacLoadSSLConfig(OXI_SSL_CTX ctx, SSLCallBackSet* table)
{
    return readSettings(gSslConfigItems, sizeof(gSslConfigItems) / sizeof(gSslConfigItems[0]), ctx, table, nullptr);
}

CodResult qacLoadTlcpConfig(SSLConfig* config)
{
    return readSettings(gTlcpConfigItems, sizeof(gTlcpConfigItems) / sizeof(gTlcpConfigItems[0]), nullptr,
                        nullptr, config);
}

QacResult qacInitSSL(CsLink* link, QacConnection* conn, QacSSLInitAttr* initAttr, CodUint8 encryptMode)
{
    // The crypto library is required for TLS only; TLCP goes on without this test. A null
    // connection or null attributes are reported as a lost connection.
    if (conn == nullptr || initAttr == nullptr || (encryptMode == kModeTls && !oxiCryptoIsLoaded())) {
        COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
        return -1;
    }
    if (encryptMode == kModeTls) {
        // Readiness is checked before any state is touched, so an unavailable library leaves the
        // link and the connection unchanged.
        return tlsOpsReady() ? initTls(link, conn, initAttr) : qacNotAvailable("TLS on links");
    }
    if (encryptMode == kModeTlcp) {
        return tlcpOpsReady() ? initTlcp(link, conn, initAttr) : qacNotAvailable("TLCP on links");
    }
    COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "encrypt mode");
    return -1;
}

// Releases whichever contexts the connection holds. The table should be the callback set the TLS
// context was created with, as the destroy call works through it.
void qacReleaseSSLCtx(QacConnection* conn, SSLCallBackSet* table)
{
    if (conn == nullptr) {
        return;
    }
    if (conn->sslCtx != nullptr && gQacTlsOps.oxiSSLDestroyCtx != nullptr) {
        gQacTlsOps.oxiSSLDestroyCtx(conn->sslCtx, table);
        // Cleared by hand because the destroy call gets the pointer by value; this makes a second
        // release skip it and lets initTls build a new context.
        conn->sslCtx = nullptr;
    }
    if (conn->tlcpCtx != nullptr && gQacTlsOps.oxiTlcpCtxCleanUp != nullptr) {
        gQacTlsOps.oxiTlcpCtxCleanUp(&conn->tlcpCtx);
    }
}
