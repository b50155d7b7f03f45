/*
 * oxi_blackbox_internal.h
 *    The black box's side of the diagnostic hooks, and its backtrace filter; not exported.
 */
#ifndef OXI_BLACKBOX_INTERNAL_H
#define OXI_BLACKBOX_INTERNAL_H

#include "adr/oxi_blackbox.h"
#include "error/oxi_error_base.h"

/* Fills (on) or clears the trace and black-box slots of hooks; readies the handler when on. */
void bbxFillDiagHooks(CodDiagHooks* hooks, bool on);
/*
 * Copies the symbolised frames of inFd (one per line) to outFd as "  <n> <line>": the frames
 * after the first line holding marker (and one more when skipOne), all of them when no line
 * holds it; the truncation warning when none is left. Async-signal-safe.
 */
void bbxWriteFrames(CodInt32 inFd, CodInt32 outFd, const CodChar* marker, bool skipOne);
/* True while the calling thread runs the fatal-signal handler: it may take no lock and log nothing. */
bool bbxInSignalHandler(void);

#endif /* OXI_BLACKBOX_INTERNAL_H */
