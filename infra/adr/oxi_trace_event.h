/*
 * oxi_trace_event.h
 *    Trace events: a numbered diagnostic switch that a session turns on with a text such as
 *    "10053 TRACE NAME CONTEXT FOREVER, LEVEL 2"; the parser of that text and the start, end and
 *    SQL lines written through the trace writer.
 */
#ifndef OXI_TRACE_EVENT_H
#define OXI_TRACE_EVENT_H

#include "oxi_types.h"
#include "adr/oxi_trace.h"

COD_EXTERN_C_BEGIN

typedef enum EnTraceEventId {
    TRACE_EVENT_NO_EVENT = 0,
    TRACE_EVENT_10053 = 10053,
} EnTraceEventId;

typedef enum EnTraceEventLevel {
    TRACE_EVENT_LEVEL_OFF = 0,
    TRACE_EVENT_LEVEL_1 = 1,
    TRACE_EVENT_LEVEL_2 = 2,
    TRACE_EVENT_LEVEL_MAX = 255,
} EnTraceEventLevel;

/* Keyword ids of the event text; TRACE_EVENT_ID is the event number itself. */
typedef enum EnTraceEventOption {
    TRACE_EVENT_ID = 0,
    TRACE_EVENT_TRACE = 1,
    TRACE_EVENT_NAME = 2,
    TRACE_EVENT_CONTEXT = 3,
    TRACE_EVENT_FOREVER = 4,
    TRACE_EVENT_LEVEL = 5,
    TRACE_EVENT_OFF = 6,
} EnTraceEventOption;

typedef struct StTraceEventAttr {
    CodInt16 id; /* 0: no event */
    CodInt16 level;
} TraceEventAttr;

typedef struct StTraceEvent {
    TraceEventAttr attr;
    TraceLogFile traceLog;
} TraceEvent;

typedef struct StTraceEventConf {
    CodInt16 id;
    CodInt16 defaultLevel;
    CodInt16 minLevel;
    CodInt16 maxLevel;
} TraceEventConf;

/*
 * event-text: number [ TRACE NAME CONTEXT [ FOREVER [ , LEVEL number ] | OFF ] ], keywords in
 * any case; an empty text is id 0. Error 6028 naming the word for an unknown event or level, the
 * lexer's errors otherwise. After a failure the attribute is not to be used.
 */
OXI_EXPORT CodResult oxiParseTraceEventAttr(CodText* eventStr, TraceEventAttr* eventAttr);
OXI_EXPORT void oxiTraceEventsStart(CodInt32 eventId, CodInt32 level, TraceLogFile* traceLog);
OXI_EXPORT void oxiTraceEventsEnd(CodInt32 eventId, CodInt32 level, TraceLogFile* traceLog);
/* "Current SQL statement:", the text, an empty piece. A null text is written as an empty one. */
OXI_EXPORT void oxiTraceLogSqlStmt(CodText* sql, TraceLogFile* traceLog);
/* Closes the event's writer when an event is set. */
OXI_EXPORT void oxiCloseTraceEventsFile(TraceEvent* traceEvent);

COD_EXTERN_C_END

#endif /* OXI_TRACE_EVENT_H */
