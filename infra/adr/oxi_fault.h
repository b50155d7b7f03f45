/*
 * oxi_fault.h
 *    Fault codes: the faults the diagnostic repository records (system faults 101 to 112,
 *    database faults 201 to 213), their definition table and its registration.
 */
#ifndef OXI_FAULT_H
#define OXI_FAULT_H

#include "oxi_types.h"
#include "error/oxi_error_base.h"

COD_EXTERN_C_BEGIN

typedef enum EnFaultCode {
#define COD_ERR_ROW(code, name, fmt) name = code,
#include "adr/oxi_fault_rows.h"
#undef COD_ERR_ROW
} FaultCode;

/* The 25 fault rows, in code order. */
OXI_EXPORT extern const CodErrDef gFaultErrDef[];

/* Registers the rows of gFaultErrDef with codRegErrorDef. */
OXI_EXPORT CodResult codRegErrModFault(void);
/* 25. */
OXI_EXPORT CodUint32 getAdrFaultCount(void);
/* The table gFaultErrDef. */
OXI_EXPORT const CodErrDef* getAdrFaultInfo(void);

COD_EXTERN_C_END

#endif /* OXI_FAULT_H */
