/*
 * oxi_lsnr_log.cpp
 *    The listener log: batches of length-prefixed records, one line each.
 */
#include "adr/oxi_lsnr_log.h"

#include <string.h>

#include "adr/oxi_log_file_internal.h"

namespace {

LogFile gLsnrLog = {-1, {PTHREAD_MUTEX_INITIALIZER}, COD_LSNR_LOG_NAME_FMT, nullptr, COD_FALSE, {}};

}  // namespace

CodResult oxiInitLsnrLog(CodChar* path, CodTimer* timer)
{
    (void)timer;
    return logFileOpen(&gLsnrLog, path, "listener log");
}

void lsnrLogWrite(CodChar* logBuffer, CodUint32 bufOffset)
{
    CodUint32 offset = 0;
    while (offset < bufOffset) {
        CodUint32 len = 0;
        CodUint32 left = bufOffset - offset;
        if (left >= sizeof(len)) {
            memcpy(&len, logBuffer + offset, sizeof(len));
        }
        // The batch comes from another thread's buffer: a length past its end is never followed.
        if (left < sizeof(len) || len > left - sizeof(len)) {
            COD_LOG(COD_LOG_LEVEL_WARN, 0, "listener log record at %u runs past the batch end %u, %u bytes dropped",
                    offset, bufOffset, left);
            return;
        }
        offset += sizeof(len);
        char line[COD_LOG_LINE_SIZE] = {};
        // A record of 2000 bytes or more keeps its first 1999.
        memcpy(line, logBuffer + offset, len < sizeof(line) - 1 ? len : sizeof(line) - 1);
        logFileWriteLine(&gLsnrLog, line, sizeof(line));
        offset += len;
    }
}

void oxiCloseLsnrLog(void)
{
    logFileClose(&gLsnrLog);
}
