/*
 * oxi_audit.cpp
 *    The per-thread audit hook of the encryption operations.
 */
#include "audit/oxi_audit.h"

#include <cstdio>
#include <cstring>

namespace {

// Zero-initialised in each thread, so the flag is off and the callbacks are null until
// oxiInitAuditThreadCtx runs on that same thread; oxiAuditEncrypt then reads it without a lock.
thread_local OxiAuditThreadCtx gAuditThreadCtx = {};

// Both "%s" in snprintf and strlen need a non-null string.
const CodChar* orEmpty(const CodChar* text)
{
    return text != nullptr ? text : "";
}

}  // namespace

void oxiInitAuditThreadCtx(CodPointer handler, OxiAuditCbSet* infraAuditCbSet)
{
    gAuditThreadCtx.curThreadNeedAudit = COD_TRUE;
    gAuditThreadCtx.handler = handler;
    // The callbacks are copied out one by one, so the set itself may go away after this call. A
    // null set leaves them null, and the missing isAuditWork then keeps the thread silent although
    // the flag is on.
    gAuditThreadCtx.auditActMap = infraAuditCbSet != nullptr ? infraAuditCbSet->oxiAuditActMap : nullptr;
    gAuditThreadCtx.audit = infraAuditCbSet != nullptr ? infraAuditCbSet->oxiAudit : nullptr;
    gAuditThreadCtx.isAuditWork = infraAuditCbSet != nullptr ? infraAuditCbSet->oxiIsAuditWork : nullptr;
}

void oxiGenAuditEncryptCtx(CodChar* buf, CodUint32 errCode, const CodChar* typeStr, const CodChar* algorithmStr,
                           const CodChar* sqlStr, OxiAuditEncryptCtx* ctx)
{
    // snprintf returns the length the whole text needs: a result of 300 becomes a len of 255, the
    // terminator taking the last byte.
    int n = snprintf(buf, OXI_AUDIT_OBJ_NAME_SIZE, "(TYPE=(%s));(ALGORITHM=(%s))", orEmpty(typeStr),
                     orEmpty(algorithmStr));
    // A cut name keeps what fitted.
    CodUint32 len = n < 0 ? 0 : (n >= OXI_AUDIT_OBJ_NAME_SIZE ? OXI_AUDIT_OBJ_NAME_SIZE - 1 : (CodUint32)n);
    ctx->errCode = (CodError)errCode;
    // Points into buf without copying, so buf must outlive every use of ctx.
    ctx->objNameText.str = buf;
    ctx->objNameText.len = len;
    ctx->objNameText.aux = 0;
    ctx->sqlText.str = const_cast<CodChar*>(orEmpty(sqlStr));
    ctx->sqlText.len = (CodUint32)strlen(ctx->sqlText.str);
    ctx->sqlText.aux = 0;
}

void oxiAuditEncrypt(OxiAuditAct action, CodUint32 errCode, const CodChar* typeStr, const CodChar* algorithmStr,
                     const CodChar* sqlStr)
{
    const OxiAuditThreadCtx& t = gAuditThreadCtx;
    // Tested before any formatting, so an unaudited operation costs only these checks.
    if (!t.curThreadNeedAudit || t.handler == nullptr || t.isAuditWork == nullptr || !t.isAuditWork(t.handler)) {
        return;
    }
    CodChar buf[OXI_AUDIT_OBJ_NAME_SIZE];
    OxiAuditEncryptCtx ctx;
    oxiGenAuditEncryptCtx(buf, errCode, typeStr, algorithmStr, sqlStr, &ctx);
    if (t.audit != nullptr && t.auditActMap != nullptr) {
        t.audit(t.handler, t.auditActMap(action), &ctx);
    }
}
