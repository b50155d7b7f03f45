/*
 * ldr_conn.cpp
 *    The loader's connections to the server.
 */
#include "ldr_conn.h"

#include <string.h>

#include "collection/oxi_stack.h"
#include "ldr_load.h"
#include "ldr_reader.h"
#include "ldr_row.h"

#include "error/oxi_error_base.h"
#include "qac_request_internal.h"

namespace {

// Opens and closes the loader's server connections and supplies the standalone set of load
// callbacks. ldrInitConnEnv allocates the zeroed handle array, connects handle 0 through
// ldrConnect and sets its commit status; ldrSaSetOneRow then decodes each line for node 0, and
// ldrFreeConnect closes that one handle. A handle may be partly filled after a failed login, and
// ldrDisconnect copes with that by testing each member.
const CodChar kClientDriver[] = "ZORLDR";

// The texts are bounded by the settings (a raw word is at most 32000 bytes), so they fit 16 bits.
CodInt16 len16(const CodText* t)
{
    return static_cast<CodInt16>(t->len);
}

}  // namespace

// The chain stops at its first failure and its order matters: the connection is allocated from the
// environment and the statement from the connection, while driver name and compatibility are set
// before the login. Only a negative result of qacConnect counts as failure, whereas the other
// calls must return 0.
CodResult ldrConnect(ZorLdrHandle* handle, const CodText* url, const CodText* user, const CodText* password)
{
    if (qacAllocHandle(QAC_HANDLE_ENV, nullptr, &handle->env) != 0 ||
        qacSetEnvAttr(handle->env, QAC_ATTR_CLIENT_DRIVER, const_cast<CodChar*>(kClientDriver),
                      static_cast<QacInt32>(sizeof(kClientDriver) - 1)) != 0 ||
        qacAllocHandle(QAC_HANDLE_DBC, handle->env, &handle->conn) != 0 ||
        qacSetServerCompatVector(handle->conn, "ZORVEL") != 0 ||
        qacConnect(handle->conn, url->str, len16(url), user->str, len16(user), password->str, len16(password)) < 0 ||
        qacAllocHandle(QAC_HANDLE_STMT, handle->conn, &handle->stmt) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Releases in the reverse order of ldrConnect, children before parents. Each member is set to null
// once freed, so a second call on the same handle does nothing.
void ldrDisconnect(ZorLdrHandle* handle, CodBool logout)
{
    if (handle == nullptr) {
        return;
    }
    if (handle->stmt != nullptr) {
        (void)qacFreeHandle(QAC_HANDLE_STMT, handle->stmt);
        handle->stmt = nullptr;
    }
    if (handle->conn != nullptr) {
        // Freeing a connection that is still open logs out: close it first when no logout is wanted.
        qacDisconnectWithLogout(static_cast<QacConnection*>(handle->conn), logout);
        (void)qacFreeHandle(QAC_HANDLE_DBC, handle->conn);
        handle->conn = nullptr;
    }
    if (handle->env != nullptr) {
        (void)qacFreeHandle(QAC_HANDLE_ENV, handle->env);
        handle->env = nullptr;
    }
}

CodResult ldrInitParamNodeConnect(const LdrParams* params, MemAllocator*, ZorLdrHandle* handle)
{
    if (ldrConnect(handle, &params->url, &params->user, &params->passwd) != 0) {
        ldrDisconnect(handle, COD_FALSE);
        return -1;
    }
    return 0;
}

const ZorLdrCallback gLdrCallback = {ldrSaSetOneRow, ldrInitConnEnv, ldrFreeConnect};

void ldrGetSaCallBack(ZorLdrCallback* out)
{
    *out = gLdrCallback;
}

CodResult ldrInitVarEnvStack(VariantEnv* varEnv, MemAllocator* ma)
{
    CodPointer stack = nullptr;
    CodPointer buffer = nullptr;
    if (ldrMemAlloc(ma, sizeof(CodStack), &stack, "con env stack") != 0 ||
        ldrMemAlloc(ma, LDR_VAR_ENV_STACK_SIZE, &buffer, "con env stack") != 0) {
        return -1;
    }
    varEnv->stack = static_cast<CodStack*>(stack);
    codInitStack(static_cast<CodChar*>(buffer), LDR_VAR_ENV_STACK_SIZE, varEnv->stack);
    // Not parsed yet in the form the conversions test: no elements, the list ended at once.
    memset(&varEnv->dateElmtInfo, 0, sizeof(varEnv->dateElmtInfo));
    varEnv->dateElmtInfo.arrayElmtId[0] = 0xFF;
    return 0;
}

void ldrInitHandleCommitStatus(ZorLdrHandle* handle, CodBool isBulkLoad)
{
    handle->stat.commitStatus = static_cast<CodUint8>(isBulkLoad ? COMMIT_NEVER : COMMIT_NOT_READY);
}

ZorLdrHandle* ldrGetNodeHandle(ZorLdrEnv* env, CodUint32 nodeId)
{
    return &env->handles[nodeId];
}

CodResult ldrCreateLdrEnvHandles(ZorLdrEnv* env, MemAllocator* ma, CodUint32 count)
{
    CodPointer p = nullptr;
    if (ldrMemAlloc0(ma, count * static_cast<CodUint32>(sizeof(ZorLdrHandle)), &p, "ldr env handle") != 0) {
        return -1;
    }
    // The count is stored before the pointer's release store, so a thread that reads the pointer
    // with acquire and finds it set also sees the right count and the zeroed handles.
    env->nodeCount = count;
    // Published last: the progress display reads the handles' counters while the sender runs.
    __atomic_store_n(&env->handles, static_cast<ZorLdrHandle*>(p), __ATOMIC_RELEASE);
    return 0;
}

CodResult ldrInitConnEnv(const LdrParams* params, MemAllocator* ma, const LdrLoadAttr* loadAttr,
                         const LdrInstanceInfo* instance, ZorLdrEnv* env)
{
    if (ldrCreateLdrEnvHandles(env, ma, instance->nodeCount) != 0) {
        return -1;
    }
    // However many handles the instance asks for, only handle 0 is connected here, which matches
    // ldrSaSetOneRow naming node 0 for its rows.
    ZorLdrHandle* handle = ldrGetNodeHandle(env, 0);
    if (ldrInitParamNodeConnect(params, ma, handle) != 0) {
        return -1;
    }
    ldrInitHandleCommitStatus(handle, loadAttr->isBulkLoad);
    return 0;
}

void ldrFreeConnect(ZorLdrEnv* env, CodBool logout)
{
    // A null array means there is no handle to close. After a failed login handle 0 has already
    // been emptied, and disconnecting it again has no effect.
    if (env->handles != nullptr) {
        ldrDisconnect(ldrGetNodeHandle(env, 0), logout);
    }
}

CodResult ldrSaSetOneRow(StZorLdrDstbInfo*, LdrTableInfo* tableInfo, CodPointer cursor, CodPointer meta, CodUint32* nodeId,
                         ZorLdrReader* reader)
{
    *nodeId = 0;
    return ldrSetOneRow(&reader->varEnv, tableInfo, static_cast<ZorLdrMeta*>(meta), static_cast<CsvCursor*>(cursor));
}
