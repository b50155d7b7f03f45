/*
 * ldr_load.cpp
 *    The load over the controller's connection.
 */
#include "ldr_load.h"

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"

CodResult ldrDoLoad(ZorLdr*)
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "zorldr load");
    return -1;
}
