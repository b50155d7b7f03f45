/*
 * oxi_zoron_check.h
 *    Deep validation of zoron documents that come from outside (the server, users' files) before
 *    anything reads them.
 *
 * A document passes when every length and offset lies inside it, every tag is valid, every key
 * table is strictly ascending, every string is valid text, every number has a stored form,
 * every date-time payload is in range, nesting stays within 100 levels and the root value fills
 * the document exactly. Values must not share bytes: the bytes the walk visits may not add up to
 * more than the document, so a small document whose offsets all point at one nested container
 * fails with 714 at once instead of costing exponential time. Single pass, no allocation.
 */
#ifndef OXI_ZORON_CHECK_H
#define OXI_ZORON_CHECK_H

#include "zoron/oxi_zoron.h"

COD_EXTERN_C_BEGIN

/*
 * 0 when the document is valid; else -1 with the first fault: 701 tag, 702 out of bounds, 703
 * array entry and value disagree, 707 varint, 710 nesting, 714 length, 716 date-time range
 * (code only), 717 number length, 718 text, 719 key order, 8 a number no stored form has.
 */
OXI_EXPORT CodResult zoronCheckData(const Zoron* doc);
/* The walk over one container or member view; depth is the caller's level (0 at the top). */
OXI_EXPORT CodResult zoronObjectCheck(const ZoronObject* object, CodUint32 depth);
OXI_EXPORT CodResult zoronArrayCheck(const ZoronArray* array, CodUint32 depth);
OXI_EXPORT CodResult zoronLazyValueCheck(const ZoronLazyValue* lazyValue, CodUint32 depth);

COD_EXTERN_C_END

#endif /* OXI_ZORON_CHECK_H */
