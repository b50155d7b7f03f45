/*
 * pump_conn.cpp
 *    The pump's own connection: opening it with its statements, checking the server's release,
 *    and releasing everything a run allocated.
 */
#include "pump_internal.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "export/exp_context_internal.h"
#include "import/imp_context_internal.h"
#include "qac_handle_internal.h"
#include "string/oxi_string.h"

namespace {

// Opens, checks and releases the connections a pump run works over. pumpInit makes the pump's own
// environment first, then logs in, compares the server's release with the tool's and allocates
// four statements; a parallel count above one adds a connection and a statement per handler. Steps
// report failure as -1 and leave the main handles opened so far in the pump record, where
// pumpRelease finds them. pumpRelease goes the other way, from statements to connections to the
// environment, because each was created inside the next.
QacResult openConn(QacEnv* env, const CodChar* url, const CodChar* user, const CodChar* password, QacHandle* conn)
{
    // A failed login does not free the handle here: it stays in *conn, and whoever owns conn has
    // to release it.
    if (qacAllocHandle(QAC_HANDLE_DBC, env, conn) != 0 || qacSetServerCompatVector(*conn, "ZORVEL") != 0) {
        guardErrorCode();
        return -1;
    }
    // strnlen stops at the limit, so an overlong text is cut rather than refused: a URL of 300
    // bytes is passed with length 256. The limits also keep the length within CodInt16.
    auto len = [](const CodChar* s, CodUint32 max) { return static_cast<CodInt16>(strnlen(s, max)); };
    if (qacConnect(*conn, url, len(url, PUMP_URL_MAX), user, len(user, PUMP_USER_MAX), password,
                   len(password, PUMP_PASSWORD_MAX)) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// The pump switches its connection's environment to the server's character set; the caller's
// environment keeps its own, so the pump runs in a copy of it.
QacResult openOwnEnv(QacPump* pump)
{
    if (qacAllocEnv(&pump->hOwnEnv) != 0) {
        guardErrorCode();
        return -1;
    }
    // Without a caller's environment the new one keeps the character set it was created with.
    if (pump->hEnv != nullptr) {
        CodUint32 charset = 0;
        if (qacGetEnvAttr(pump->hEnv, QAC_ATTR_CHARSET_CODE, &charset, sizeof(charset), nullptr) != 0 ||
            qacSetEnvAttr(pump->hOwnEnv, QAC_ATTR_CHARSET_CODE, &charset, sizeof(charset)) != 0) {
            guardErrorCode();
            return -1;
        }
    }
    return 0;
}

// Bytes from 0x80 up count as part of a word, so a multi-byte character touching "Release" makes a
// different word instead of a boundary. The unsigned parameter matters: isalnum is undefined for
// negative values other than EOF.
bool isWordByte(unsigned char c)
{
    return std::isalnum(c) != 0 || c == '_' || c == '$' || c == '#' || c >= 0x80;
}

bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The word is not terminated, so its length is compared first; "Released" has 8 bytes against 7
// and does not match "Release". Case is ignored.
bool wordIs(const CodChar* w, size_t n, const CodChar* kw)
{
    return std::strlen(kw) == n && strncasecmp(w, kw, n) == 0;
}

QacResult versionMismatch()
{
    COD_RAISE(ERR_QAC_VERSION_MISMATCH, "tool version mismatch");
    return -1;
}

}  // namespace

const CodChar* pumpToolRelease(void)
{
    return "1.0.0.0";
}

QacResult pumpCheckVersionText(const CodChar* logonInfo, const CodChar* toolRelease)
{
    const CodChar* p = logonInfo;
    while (*p != '\0') {
        if (!isWordByte(static_cast<unsigned char>(*p))) {
            ++p;
            continue;
        }
        const CodChar* w = p;
        while (isWordByte(static_cast<unsigned char>(*p))) {
            ++p;
        }
        // p already stands behind the word, so continuing resumes the scan there without another
        // step.
        if (!wordIs(w, static_cast<size_t>(p - w), "Release") && !wordIs(w, static_cast<size_t>(p - w), "Debug")) {
            continue;
        }
        while (isBlank(static_cast<unsigned char>(*p))) {
            ++p;
        }
        const CodChar* v = p;
        while (*p != '\0' && !isBlank(static_cast<unsigned char>(*p))) {
            ++p;
        }
        size_t vn = static_cast<size_t>(p - v);
        // The copy is cut to 67 bytes, which leaves room for the terminator in the 68-byte array.
        vn = vn > PUMP_VERSION_WORD_MAX ? PUMP_VERSION_WORD_MAX : vn;
        CodChar server[PUMP_VERSION_WORD_MAX + 1];
        std::memcpy(server, v, vn);
        server[vn] = '\0';
        // Byte by byte, as the release texts are compared everywhere else: a server whose
        // release sorts before the tool's (an empty word included) is refused.
        return codStrCompare(toolRelease, server, CASE_SENS) > 0 ? versionMismatch() : 0;
    }
    // Reached when neither keyword occurs, which includes the empty text pumpCheckVersion passes
    // for missing login information.
    return versionMismatch();
}

QacResult pumpCheckVersion(QacPump* pump)
{
    // The connection hands out a pointer to its login information.
    const CodChar* info = nullptr;
    if (qacGetConnAttr(pump->hConn, static_cast<QacConnAttr>(1), static_cast<QacVoid*>(&info), sizeof(info),
                       nullptr) != 0) {
        guardErrorCode();
        return -1;
    }
    return pumpCheckVersionText(info == nullptr ? "" : info, pumpToolRelease());
}

QacResult pumpInit(QacPump* pump, CodUint16 parallelCount, const CodChar* url, const CodChar* user,
                   const CodChar* password)
{
    // Checked ahead of the strlen below, which must not get a null pointer.
    if (url == nullptr || user == nullptr || password == nullptr) {
        COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        return -1;
    }
    // A longer password would be cut by the connection and fail the login for the wrong reason.
    if (std::strlen(password) > PUMP_PASSWORD_MAX) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    // The order is fixed by short-circuiting: the connection needs the environment, and the
    // release check reads an attribute of the connection.
    if (openOwnEnv(pump) != 0 || openConn(pump->hOwnEnv, url, user, password, &pump->hConn) != 0 ||
        pumpCheckVersion(pump) != 0) {
        return -1;
    }
    for (QacHandle* stmt : {&pump->hStmt1, &pump->hStmt2, &pump->hStmt3, &pump->hStmt4}) {
        if (qacAllocHandle(QAC_HANDLE_STMT, pump->hConn, stmt) != 0) {
            guardErrorCode();
            return -1;
        }
    }
    // Stored before the handler array exists; pumpRelease uses the count only once
    // parallelHandlers is set.
    pump->parallelCount = parallelCount;
    if (parallelCount <= 1) {
        return 0;
    }
    size_t size = sizeof(PumpParallelHandler) * parallelCount;
    // Zeroed memory keeps handles that were not opened yet null, which the cleanup below relies on
    // when it passes them on.
    auto* handlers = static_cast<PumpParallelHandler*>(std::calloc(parallelCount, sizeof(PumpParallelHandler)));
    if (handlers == nullptr) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size),
                  "creating parallel handlers");
        return -1;
    }
    for (CodUint16 i = 0; i < parallelCount; ++i) {
        if (openConn(pump->hOwnEnv, url, user, password, &handlers[i].hConn) != 0 ||
            qacAllocHandle(QAC_HANDLE_STMT, handlers[i].hConn, &handlers[i].hStmt) != 0) {
            guardErrorCode();
            // The bound includes i itself, whose connection may be open although its statement
            // failed. pumpRelease cannot reach this array, as the pump does not point to it yet.
            for (CodUint16 k = 0; k <= i; ++k) {
                (void)qacFreeHandle(QAC_HANDLE_STMT, handlers[k].hStmt);
                (void)qacFreeHandle(QAC_HANDLE_DBC, handlers[k].hConn);
            }
            std::free(handlers);
            return -1;
        }
    }
    // Ownership moves to the pump only after every handler is open.
    pump->parallelHandlers = handlers;
    return 0;
}

// Changes the pump's own environment, not the caller's. *previous is written only on success, and
// passing it back as charset in a later call restores the old setting.
QacResult pumpSwitchCharset(QacPump* pump, CodUint32 charset, CodUint32* previous)
{
    CodUint32 was = 0;
    if (qacGetEnvAttr(pump->hOwnEnv, QAC_ATTR_CHARSET_CODE, &was, sizeof(was), nullptr) != 0 ||
        qacSetEnvAttr(pump->hOwnEnv, QAC_ATTR_CHARSET_CODE, &charset, sizeof(charset)) != 0) {
        guardErrorCode();
        return -1;
    }
    *previous = was;
    return 0;
}

void pumpRelease(QacPump* pump)
{
    if (pump == nullptr) {
        return;
    }
    if (pump->parallelHandlers != nullptr) {
        for (CodUint16 i = 0; i < pump->parallelCount; ++i) {
            (void)qacFreeHandle(QAC_HANDLE_STMT, pump->parallelHandlers[i].hStmt);
            (void)qacFreeHandle(QAC_HANDLE_DBC, pump->parallelHandlers[i].hConn);
        }
        std::free(pump->parallelHandlers);
        pump->parallelHandlers = nullptr;
    }
    for (QacHandle* stmt : {&pump->hStmt1, &pump->hStmt2, &pump->hStmt3, &pump->hStmt4}) {
        (void)qacFreeHandle(QAC_HANDLE_STMT, *stmt);
        *stmt = nullptr;
    }
    (void)qacFreeHandle(QAC_HANDLE_DBC, pump->hConn);
    pump->hConn = nullptr;
    if (pump->expContext != nullptr) {
        destroyExportContext(pump);
    }
    if (pump->impContext != nullptr) {
        destroyImportContext(pump);
    }
    // Freed after the connections made in it. hEnv belongs to the caller and is left alone.
    if (pump->hOwnEnv != nullptr) {
        qacFreeEnv(pump->hOwnEnv);
        pump->hOwnEnv = nullptr;
    }
    for (PumpParam& p : pump->params) {
        // The type is tested before the union is read, since an integer would otherwise be freed
        // as a pointer. The type stays PUMP_PARAM_CHAR with a null text, so pumpParamStr returns
        // null and the next setParamStr allocates again.
        if (p.type == PUMP_PARAM_CHAR && p.value.vStr != nullptr) {
            std::free(p.value.vStr);
            p.value.vStr = nullptr;
        }
    }
}
