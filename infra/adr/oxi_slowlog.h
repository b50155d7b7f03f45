/*
 * oxi_slowlog.h
 *    The slow log: one eight-line record per statement that ran longer than the server's
 *    threshold, in the text file named at start.
 *
 * Carriage returns and line feeds inside the SQL text, the user name and the database name are
 * written as the two characters "\r" and "\n", so a statement cannot forge a record.
 */
#ifndef OXI_SLOWLOG_H
#define OXI_SLOWLOG_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* The client address of the transport (IPv4, IPv6 or local socket; family and saLen after it). */
struct StSocketAddr;
typedef struct StSocketAddr SocketAddr;

/* Filled by the server; read once, field by field. */
typedef struct StSlowLogInfo {
    CodUint64 executeRowsCount;
    CodDate optimizeTime; /* microseconds */
    CodDate executeTime;  /* microseconds */
    CodDate startTime;
    CodUint32 sqlValuelen;
    CodBool hasInit;
    CodChar* databaseName; /* may be null */
    CodChar* sqlValue;
    CodChar* sqlId;        /* 13 characters */
    CodText userName;
    SocketAddr* remote;
} SlowLogInfo;

/* Opens path itself (at most 254 characters) as the log; -1 when it cannot. */
OXI_EXPORT CodResult oxiInitSlowLog(CodChar* path);
/*
 * Formats and writes one record, the SQL text cut to maxSqlLen bytes of whole UTF-8 characters.
 * Error 215 (nothing written) when the lines before the SQL text do not fit 2200 bytes.
 */
OXI_EXPORT CodResult doSlowLog(volatile SlowLogInfo* slowLogCtxt, CodUint32 maxSqlLen);
/* Removes leading line feeds. */
OXI_EXPORT void trimLineBreak(CodText* text);
OXI_EXPORT void oxiCloseSlowLog(void);

COD_EXTERN_C_END

#endif /* OXI_SLOWLOG_H */
