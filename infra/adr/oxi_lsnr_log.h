/*
 * oxi_lsnr_log.h
 *    The listener log "<base>/log/listener/listener.log": lines handed over in batches.
 *
 * A batch is a byte buffer of records, each a 4-byte length in host byte order followed by that
 * many bytes of text. Writing never fails the caller.
 */
#ifndef OXI_LSNR_LOG_H
#define OXI_LSNR_LOG_H

#include "oxi_types.h"
#include "utils/oxi_timer.h"

COD_EXTERN_C_BEGIN

#define COD_LSNR_LOG_NAME_FMT "%s/log/listener/listener.log"

/* Keeps the base path (at most 254 characters) and opens the log; the clock is not used. */
OXI_EXPORT CodResult oxiInitLsnrLog(CodChar* path, CodTimer* timer);
/*
 * Writes every record of the batch of bufOffset bytes as one line (cut to 1999 bytes). A record
 * whose length runs past the batch's end ends the batch with a WARN line.
 */
OXI_EXPORT void lsnrLogWrite(CodChar* logBuffer, CodUint32 bufOffset);
OXI_EXPORT void oxiCloseLsnrLog(void);

COD_EXTERN_C_END

#endif /* OXI_LSNR_LOG_H */
