/*
 * oxi_display.cpp
 *    The colour switch of text displays.
 */
#include "io/display/oxi_display.h"

namespace {

CodBool gDisplayColorize = COD_TRUE;

}  // namespace

void setTDisplayColorize(CodBool colorize)
{
    __atomic_store_n(&gDisplayColorize, colorize, __ATOMIC_RELAXED);
}

CodBool getTDisplayColorize(void)
{
    return __atomic_load_n(&gDisplayColorize, __ATOMIC_RELAXED);
}
