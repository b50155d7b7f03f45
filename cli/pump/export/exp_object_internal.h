/*
 * exp_object_internal.h
 *    The writers that go through one dispatch: stored program units, triggers, types and type
 *    bodies, and the loading of the object and dependency lists from the dictionary.
 */
#ifndef EXP_OBJECT_INTERNAL_H
#define EXP_OBJECT_INTERNAL_H

#include "exp_context_internal.h"

COD_EXTERN_C_BEGIN

/* The largest text the import's 4 MiB reader can hold with its NUL. */
#define EXP_MAX_TEXT_BYTES 4194303u

/*
 * Writers of other object kinds reached through exportObject. Each sets *written when it began a
 * record; a null slot writes nothing for that kind.
 */
typedef struct StExpObjectWriterOps {
    CodResult (*exportView)(ExpContext* ctx, ExpObject* object, CodBool* written);
    CodResult (*doExportMView)(ExpContext* ctx, ExpObject* object, CodBool* written);
    CodResult (*doExportJob)(ExpContext* ctx, ExpObject* object, CodBool* written);
    /* Object privileges of one object (types pass "TYPE"). */
    CodResult (*exportObjectObjPrivs)(ExpContext* ctx, ExpObject* object, const CodChar* typeText);
} ExpObjectWriterOps;

extern ExpObjectWriterOps gExpObjectWriterOps;

/* Writes the object by its kind, counts it and closes its size entry when a record was written. */
CodResult exportObject(ExpContext* ctx, ExpObject* object);
/* Writes every type and type body of the ordered object list. */
CodResult doExportTypes(ExpContext* ctx);
CodResult exportStoredObject(ExpContext* ctx, ExpObject* object, CodBool* written);
CodResult doExportStoredObject(ExpContext* ctx, ExpObject* object, QacLobLocator* locator, QacHandle stmt,
                               CodBool* written);
CodResult doCheckStoredObjExist(CodBool exportOther, ExpObject* object, QacLobLocator* locator, QacHandle stmt,
                                CodBool* exists);
CodResult doWriteStoredObjSql(ExpContext* ctx, ExpObject* object, QacLobLocator* locator);
/* Runs sql (columns owner, name, type) on hStmt1 and adds every row to the object list. */
CodResult doGetObjectList(ExpContext* ctx, const CodChar* sql);
/* Runs sql (owner, name, type, referenced owner, name, type) on hStmt1 and adds every row. */
CodResult doGetDependencies(ExpContext* ctx, const CodChar* sql);

COD_EXTERN_C_END

#endif /* EXP_OBJECT_INTERNAL_H */
