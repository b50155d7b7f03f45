/*
 * exp_object_mngr_internal.h
 *    What the export learns from the dictionary before writing it: owners, tablespaces, program
 *    objects with their dependencies, the privileges of one object, and the orders in which
 *    objects and grants must be written so that the import can recreate them one by one.
 *
 * owners and spaces are sorted by bytes, objects by owner, name and type text, deps by the
 * dependent's owner, name and type: every lookup is a bisection over the lists as they stand.
 */
#ifndef EXP_OBJECT_MNGR_INTERNAL_H
#define EXP_OBJECT_MNGR_INTERNAL_H

#include "algorithm/oxi_algorithm.h"
#include "collection/oxi_list.h"
#include "exp_stream_internal.h"
#include "pump/pump_dump_internal.h"

COD_EXTERN_C_BEGIN

#define EXP_INDEX_GROUP_ENTRIES 2048u
#define EXP_SPACE_ID_INVALID 0xFFFFFFFFu

typedef enum EnPumpObjectType {
    PUMP_OBJECT_UNKNOWN = 0,
    PUMP_OBJECT_TABLE = 1,
    PUMP_OBJECT_VIEW = 2,
    PUMP_OBJECT_PROCEDURE = 3,
    PUMP_OBJECT_FUNCTION = 4,
    PUMP_OBJECT_PACKAGE = 5,
    PUMP_OBJECT_PACKAGE_BODY = 6,
    PUMP_OBJECT_SEQUENCE = 7,
    PUMP_OBJECT_SYNONYM = 8,
    PUMP_OBJECT_INDEX = 9,
    PUMP_OBJECT_TRIGGER = 10,
    PUMP_OBJECT_JOB = 11,
    PUMP_OBJECT_LIBRARY = 12,
    PUMP_OBJECT_TYPE = 13,
    PUMP_OBJECT_TYPE_BODY = 14,
    PUMP_OBJECT_MATERIALIZED_VIEW = 15,
} PumpObjectType;

/* Entry i lies in group i / 2048 at slot i % 2048 and holds a position in the indexed list. */
typedef struct StExpObjectIndex {
    CodUint32 count;
    CodUint32 capacity;
    List* groups;
    CodUint32* lastGroup;
} ExpObjectIndex;

typedef struct StExpObject {
    CodChar* name;
    CodChar* owner; /* points into owners */
    CodChar* typeName;
    PumpObjectType type;
    CodBool depAnalyzed;
} ExpObject;

typedef struct StExpObjectDesc {
    CodChar owner[DUMP_NAME_SIZE];
    CodChar name[DUMP_NAME_SIZE];
    CodChar type[DUMP_NAME_SIZE];
    CodInt32 ownerLen;
    CodInt32 nameLen;
    CodInt32 typeLen;
} ExpObjectDesc;

typedef struct StExpDependenceDesc {
    CodChar owner[DUMP_NAME_SIZE];
    CodChar name[DUMP_NAME_SIZE];
    CodChar type[DUMP_NAME_SIZE];
    CodChar refOwner[DUMP_NAME_SIZE];
    CodChar refName[DUMP_NAME_SIZE];
    CodChar refType[DUMP_NAME_SIZE];
    CodInt32 ownerLen;
    CodInt32 nameLen;
    CodInt32 typeLen;
    CodInt32 refOwnerLen;
    CodInt32 refNameLen;
    CodInt32 refTypeLen;
} ExpDependenceDesc;

/* id: position within the run of consecutive dependencies of one dependent object, from 0. */
typedef struct StExpDependence {
    CodChar* name;
    CodChar* owner;
    CodChar* type;
    CodChar* refName;
    CodChar* refOwner;
    CodChar* refType;
    CodUint32 id;
} ExpDependence;

typedef struct StExpObjPrivs {
    CodChar grantor[DUMP_NAME_SIZE];
    CodChar grantee[DUMP_NAME_SIZE];
    CodChar privilege[DUMP_NAME_SIZE];
    CodChar owner[DUMP_NAME_SIZE];
    CodChar name[DUMP_NAME_SIZE];
    CodInt32 grantOption;
    CodBool depAnalyzed;
} ExpObjPrivs;

typedef struct StExpObjectManager {
    ExpMemory* mem;
    List* objects;
    List* owners;
    List* deps;
    List* spaces;
    List* objectPriv;
    ExpObjectIndex index;
    ExpObjectIndex privIndex;
    CodChar* prevOwner;
    CodChar* prevName;
    CodChar* prevType;
    CodUint32 prevId;
    CodBsMemberSet depSet;
    CodBsMemberSet objSet;
    CodBsMemberSet ownerSet;
    CodBsMemberSet spaceSet;
    CodBsMemberSet objPrivSet;
} ExpObjectManager;

CodResult expCreateObjectMngr(ExpMemory* mem, ExpObjectManager* mngr);
void expDestroyObjectMngr(ExpObjectManager* mngr);
/* 101 for a name of more than 67 bytes. */
CodResult expOwnerAdd(ExpObjectManager* mngr, const CodChar* owner);
void expInitOwnerSet(ExpObjectManager* mngr);
CodResult expSpaceAdd(ExpObjectManager* mngr, const CodChar* name);
void expInitSpaceSet(ExpObjectManager* mngr);
/* Position of the tablespace, EXP_SPACE_ID_INVALID when it is not in the list. */
CodUint32 expGetSpaceId(ExpObjectManager* mngr, const CodChar* name);
/* Rows of owners not exported or of types not kept are dropped without an error. */
CodResult expObjectAdd(ExpObjectManager* mngr, const ExpObjectDesc* desc);
CodResult expDependenceAdd(ExpObjectManager* mngr, const ExpDependenceDesc* desc);
/* Orders the objects so that each follows those it depends on; a cycle is cut where entered. */
CodResult expSortByDeps(ExpObjectManager* mngr);
CodUint32 expObjectCount(const ExpObjectManager* mngr);
/* The i-th object of the order; i below expObjectCount. */
ExpObject* expObjectGet(ExpObjectManager* mngr, CodUint32 i);
void expObjectTruncate(ExpObjectManager* mngr);
void expObjectTruncateAll(ExpObjectManager* mngr);
CodResult expObjectPrivAdd(ExpObjectManager* mngr, const ExpObjPrivs* priv);
/* Orders the grants so that a grantor receives a privilege before passing it on. */
CodResult expSortPrivByDeps(ExpObjectManager* mngr);
CodUint32 expObjectPrivCount(const ExpObjectManager* mngr);
ExpObjPrivs* expObjectPrivGet(ExpObjectManager* mngr, CodUint32 i);
void expObjectPrivTruncate(ExpObjectManager* mngr);
/* Kind of a dictionary type text, PUMP_OBJECT_UNKNOWN for one the manager does not keep. */
PumpObjectType expObjectTypeOf(const CodChar* typeName);

COD_EXTERN_C_END

#endif /* EXP_OBJECT_MNGR_INTERNAL_H */
