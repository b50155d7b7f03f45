/*
 * oxi_trace_internal.h
 *    What the trace writer shares with the black box: a line builder that is safe inside a
 *    signal handler (no stdio, no allocation, raw writes), the local time without the C
 *    library's zone code, and the backtrace warm-up.
 */
#ifndef OXI_TRACE_INTERNAL_H
#define OXI_TRACE_INTERNAL_H

#include "adr/oxi_trace.h"
#include "utils/oxi_date.h"

/*
 * v in decimal into out (at least 21 bytes), padded on the left with pad to width (at most 20);
 * the number of bytes, no NUL.
 */
size_t trcFormatUint(CodChar* out, CodUint64 v, unsigned width, CodChar pad);
/* Writes all of size bytes to fd, retrying after interruptions; false when a write fails. */
bool trcWriteAll(CodInt32 fd, const CodChar* data, size_t size);

/*
 * A line built in place and written to fd; text that does not fit the 512 bytes is written as
 * it comes, so a line is never cut.
 */
struct TrcLine {
    CodInt32 fd;
    size_t len;
    bool failed;
    CodChar buf[512];

    explicit TrcLine(CodInt32 handle) : fd(handle), len(0), failed(false) {}
    TrcLine& str(const CodChar* s);
    TrcLine& mem(const CodChar* s, size_t n);
    TrcLine& ch(CodChar c);
    TrcLine& u64(CodUint64 v, unsigned width = 0, CodChar pad = ' ', bool left = false);
    TrcLine& i64(CodInt64 v);
    TrcLine& hex(CodUint64 v, unsigned width);
    TrcLine& repeat(CodChar c, unsigned count);
    /* "%4u-%02u-%02u %02u:%02u:%02u.%03u" */
    TrcLine& stamp(const CodDateStruct& ds);
    /* Writes what is held; false when any write of this line failed. */
    bool flush();
};

/* The local time now, from the zone offset taken at the last warm-up (no zone code run here). */
void trcLocalNow(CodDateStruct* ds);
/*
 * Takes the zone offset and loads the unwinder, so that neither happens first inside a signal
 * handler. Called whenever a repository, the trace or the black box is set up.
 */
void trcWarmUp(void);
/* The calling thread's kernel id. */
CodUint32 trcThreadId(void);

#endif /* OXI_TRACE_INTERNAL_H */
