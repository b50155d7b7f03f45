/*
 * oxi_date_fmt_internal.h
 *    What the date-time writer and reader share beyond the public records; not exported.
 */
#ifndef OXI_DATE_FMT_INTERNAL_H
#define OXI_DATE_FMT_INTERNAL_H

#include "utils/oxi_date_fmt.h"

/* Work buffer of the national-text forms. */
#define COD_DATE_NTEXT_WORK_SIZE 65534u

/* A member without a model takes model; its pre-parsed rows belonged to no model and are dropped. */
static inline void codDateUseDefaultModel(DateTimeElmtMember* member, const CodText* model)
{
    if (member->fmt == nullptr || member->fmt->len == 0) {
        member->fmt = model;
        member->arrayElmtId = nullptr;
        member->elmtCount = 0;
    }
}

/* A work buffer of COD_DATE_NTEXT_WORK_SIZE bytes (free it with free), or null with error 101. */
CodChar* codDateAllocWorkBuffer(void);

/*
 * The text a writer left in text (in srcCharset), converted to UTF-16 through a work buffer and
 * copied back within maxLen: 101 when the buffer cannot be had, the conversion's own errors.
 */
CodResult codDateTextToNText(CodUint16 srcCharset, CodText* text, CodUint32 maxLen);

#endif /* OXI_DATE_FMT_INTERNAL_H */
