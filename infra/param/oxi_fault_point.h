/*
 * oxi_fault_point.h
 *    The fault-injection interface the parameter registry carries. This build defines no fault
 *    points: the interface is inert, so code that asks for a point always runs its normal path.
 */
#ifndef OXI_FAULT_POINT_H
#define OXI_FAULT_POINT_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef enum EnFaultPointType {
    FAULT_POINT_INVALID = 0,
} FaultPointType;

typedef CodUint32 FaultPointModType;

typedef struct StFaultPointInfo {
    CodUint64 id;
    CodText pointName;
    CodText location;
    CodText explain;
    FaultPointModType modType;
    CodUint32 isHit;
} FaultPointInfo;

typedef struct StOxiFaultPoints {
    FaultPointInfo* points;
    CodText modName;
    CodUint32 firstId;
    CodUint32 count;
    CodUint32 mapCount;
} OxiFaultPoints;

/* Returns 0; nothing is registered. */
OXI_EXPORT CodResult oxiCreateFaultPoint(OxiFaultPoints* points, CodUint32 firstId, CodUint32 count);
/* These do nothing. */
OXI_EXPORT void oxiSetFaultPoint(CodUint64 id);
OXI_EXPORT void oxiUnsetFaultPoint(CodUint64 id);
OXI_EXPORT void oxiCleanFaultPoint(OxiFaultPoints* points);
OXI_EXPORT void oxiDestroyFaultPoint(OxiFaultPoints* points);
OXI_EXPORT void oxiCleanAllStaticFaultPoint(void);
/* Always false. */
OXI_EXPORT CodBool oxiIsSetFaultPoint(CodUint64 id);
OXI_EXPORT CodBool oxiIsHitFaultPoint(CodUint64 id);
/* FAULT_POINT_INVALID. */
OXI_EXPORT FaultPointType oxiGetPointTypeByName(const CodText* name);
/* Null: there are no points. */
OXI_EXPORT FaultPointInfo* oxiGetFaultPointByName(const CodText* name);
OXI_EXPORT FaultPointInfo* oxiGetFaultPointByType(FaultPointType type);
OXI_EXPORT FaultPointInfo* oxiGetPointInfoById(CodUint64 id);
/* Set or clear the hit flag of the point's information when there is one. */
OXI_EXPORT void oxiHitFaultPoint(CodUint64 id);
OXI_EXPORT void oxiUnHitFaultPoint(CodUint64 id);

COD_EXTERN_C_END

#endif /* OXI_FAULT_POINT_H */
