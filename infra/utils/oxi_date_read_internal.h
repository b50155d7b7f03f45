/*
 * oxi_date_read_internal.h
 *    The date-time reader without its short path, for tests and fuzz targets that check the
 *    short path over well-formed text reads what the full walk reads; not exported.
 */
#ifndef OXI_DATE_READ_INTERNAL_H
#define OXI_DATE_READ_INTERNAL_H

#include "utils/oxi_date_read.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum EnCodDateReadTarget {
    COD_DATE_READ_DATE = 0,
    COD_DATE_READ_STAMP = 1,
    COD_DATE_READ_STAMP_TZ = 2,
    COD_DATE_READ_TIME = 3,
} CodDateReadTarget;

/*
 * Reads as codText2Date, codText2Timestamp, codText2TimestampTz (*bias in and out) or
 * codText2ShortTime do, always by the full walk.
 */
CodResult codDateReadFullWalk(const CodText* text, DateTimeElmtMember* member, CodDateReadTarget target,
                              CodInt64* value, CodInt16* bias);

#ifdef __cplusplus
}
#endif

#endif /* OXI_DATE_READ_INTERNAL_H */
