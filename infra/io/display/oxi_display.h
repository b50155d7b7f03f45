/*
 * oxi_display.h
 *    The process-wide switch that says whether text displays use colours.
 */
#ifndef OXI_DISPLAY_H
#define OXI_DISPLAY_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Sets the switch; written without a lock. */
OXI_EXPORT void setTDisplayColorize(CodBool colorize);
/* The switch; true until set. */
OXI_EXPORT CodBool getTDisplayColorize(void);

COD_EXTERN_C_END

#endif /* OXI_DISPLAY_H */
