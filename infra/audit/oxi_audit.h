/*
 * oxi_audit.h
 *    The audit hook: the server's unified audit registers three callbacks per thread, and the
 *    library's encryption operations report each event through oxiAuditEncrypt.
 *
 * All state is thread-local; a thread that never registered reports nothing.
 */
#ifndef OXI_AUDIT_H
#define OXI_AUDIT_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef enum EnOxiAuditAct {
    OXI_UNIFIED_AUD_ACT_BASE_ENCRYPT = 100,
    OXI_UNIFIED_AUD_ACT_LINK_ENCRYPT = 101,
} OxiAuditAct;

/* What the server registers. ctx points to an OxiAuditEncryptCtx living only during the call. */
typedef struct StOxiAuditCbSet {
    void (*oxiAudit)(CodPointer handler, CodUint32 action, CodPointer ctx);
    CodUint32 (*oxiAuditActMap)(OxiAuditAct action);
    CodBool (*oxiIsAuditWork)(CodPointer handler);
} OxiAuditCbSet;

typedef struct StOxiAuditThreadCtx {
    CodBool curThreadNeedAudit;
    CodPointer handler;
    CodUint32 (*auditActMap)(OxiAuditAct action);
    void (*audit)(CodPointer handler, CodUint32 action, CodPointer ctx);
    CodBool (*isAuditWork)(CodPointer handler);
} OxiAuditThreadCtx;

/* One event: objNameText is "(TYPE=(%s));(ALGORITHM=(%s))", at most 255 bytes. */
typedef struct StOxiAuditEncryptCtx {
    CodError errCode;
    CodText objNameText;
    CodText sqlText; /* empty when there is none */
} OxiAuditEncryptCtx;

#define OXI_AUDIT_OBJ_NAME_SIZE 256

/* Sets the calling thread's context: auditing on, the handler and the three callbacks. */
OXI_EXPORT void oxiInitAuditThreadCtx(CodPointer handler, OxiAuditCbSet* infraAuditCbSet);
/* Fills ctx, formatting the object name into buf (OXI_AUDIT_OBJ_NAME_SIZE bytes); null texts are empty. */
OXI_EXPORT void oxiGenAuditEncryptCtx(CodChar* buf, CodUint32 errCode, const CodChar* typeStr,
                                      const CodChar* algorithmStr, const CodChar* sqlStr, OxiAuditEncryptCtx* ctx);
/* Reports one event when the calling thread registered and its isAuditWork says yes; else nothing. */
OXI_EXPORT void oxiAuditEncrypt(OxiAuditAct action, CodUint32 errCode, const CodChar* typeStr,
                                const CodChar* algorithmStr, const CodChar* sqlStr);

COD_EXTERN_C_END

#endif /* OXI_AUDIT_H */
