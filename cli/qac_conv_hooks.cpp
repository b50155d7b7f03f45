/*
 * qac_conv_hooks.cpp
 *    Weak stand-ins for the execute and cursor calls of the conversions and parameter encoders
 *    while their own files are not in the tree: each fails with error 4 naming what is missing,
 *    and the real definition replaces it. The whole file goes once those files are in.
 */
#include "error/oxi_cmm_errors.h"
#include "qac_conv_internal.h"
#include "qac_handle_internal.h"
#include "qac_param_internal.h"

#define QAC_WEAK __attribute__((weak))

extern "C" {

QAC_WEAK QacResult qacFetchCursor(QacStatement*)
{
    return qacNotAvailable("fetch cursor");
}

QAC_WEAK QacResult qacCheckUdtColumn(QacStatement*)
{
    return qacNotAvailable("udt column check");
}

QAC_WEAK QacResult qacRequestExecute(QacStatement*, CsPacket*, CsPacket*, CodBool, CodBool)
{
    return qacNotAvailable("execute request");
}

}  // extern "C"
