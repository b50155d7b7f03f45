/*
 * oxi_signal.h
 *    Installing and resetting signal handlers.
 */
#ifndef OXI_SIGNAL_H
#define OXI_SIGNAL_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef void (*CodSignalCallback)(CodInt32 sigNum);

/* Installs callback for sigNum; error 506 when the system refuses. */
OXI_EXPORT CodResult codRegisterSignal(CodInt32 sigNum, CodSignalCallback callback);
/* Restores the default action of sigNum; error 506 when the system refuses. */
OXI_EXPORT CodResult codResetSignal(CodInt32 sigNum);

COD_EXTERN_C_END

#endif /* OXI_SIGNAL_H */
