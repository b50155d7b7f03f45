/*
 * oxi_dl.h
 *    Opening libraries at run time, with the loader's reasons recorded as errors.
 */
#ifndef OXI_DL_H
#define OXI_DL_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/*
 * Opens filename into *handle (0 at once when *handle is set), every function bound at once; error
 * 509, which a library needing a function that none defines also gets.
 */
OXI_EXPORT CodResult codDynamicLibOpen(const CodChar* filename, CodPointer* handle);
/* Closes *handle and clears it (0 for a null handle); error 510 keeps the handle. */
OXI_EXPORT CodResult codDynamicLibClose(CodPointer* handle);
/* The address of symbol into *out; error 511 when it is missing. */
OXI_EXPORT CodResult codDynamicLibGetSym(CodPointer handle, const CodChar* symbol, CodPointer* out);
/* The address of symbol, or null; records nothing. */
OXI_EXPORT CodPointer codDynamicLibTryGetSym(CodPointer handle, const CodChar* symbol);

COD_EXTERN_C_END

#endif /* OXI_DL_H */
