/*
 * oxi_fault_point.cpp
 *    The inert fault-injection interface.
 */
#include "param/oxi_fault_point.h"

// The calls read none of their arguments and keep no state between them, so code with fault points
// in it links and runs with every check answering no.
CodResult oxiCreateFaultPoint(OxiFaultPoints* /*points*/, CodUint32 /*firstId*/, CodUint32 /*count*/)
{
    return 0;
}

void oxiSetFaultPoint(CodUint64 /*id*/) {}

void oxiUnsetFaultPoint(CodUint64 /*id*/) {}

void oxiCleanFaultPoint(OxiFaultPoints* /*points*/) {}

void oxiDestroyFaultPoint(OxiFaultPoints* /*points*/) {}

void oxiCleanAllStaticFaultPoint(void) {}

CodBool oxiIsSetFaultPoint(CodUint64 /*id*/)
{
    return false;
}

CodBool oxiIsHitFaultPoint(CodUint64 /*id*/)
{
    return false;
}

FaultPointType oxiGetPointTypeByName(const CodText* /*name*/)
{
    return FAULT_POINT_INVALID;
}

FaultPointInfo* oxiGetFaultPointByName(const CodText* /*name*/)
{
    return nullptr;
}

FaultPointInfo* oxiGetFaultPointByType(FaultPointType /*type*/)
{
    return nullptr;
}

FaultPointInfo* oxiGetPointInfoById(CodUint64 /*id*/)
{
    return nullptr;
}

void oxiHitFaultPoint(CodUint64 id)
{
    // The look-up returns null for every id here, so the null test is what keeps the flag write
    // from dereferencing null; oxiUnHitFaultPoint relies on the same test.
    FaultPointInfo* info = oxiGetPointInfoById(id);
    if (info != nullptr) {
        info->isHit = 1;
    }
}

void oxiUnHitFaultPoint(CodUint64 id)
{
    FaultPointInfo* info = oxiGetPointInfoById(id);
    if (info != nullptr) {
        info->isHit = 0;
    }
}
