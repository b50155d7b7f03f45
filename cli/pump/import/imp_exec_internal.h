/*
 * imp_exec_internal.h
 *    The outcome of a failed statement of an import (ignored, shown as a warning, or the end of
 *    the import), the message a warning shows, and the completions of DDL texts by the clauses
 *    their records carry.
 */
#ifndef IMP_EXEC_INTERNAL_H
#define IMP_EXEC_INTERNAL_H

#include "imp_stream_internal.h"
#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define IMP_SQL_BUF_SIZE 2097152u
#define IMP_WARN_MSG_SIZE 1024u

typedef enum EnImpErrStatus { IMP_ERR_IGNORE = 0, IMP_ERR_WARNING = 1, IMP_ERR_ABORT = 2 } ImpErrStatus;

/* Errors of an object that already exists: silent when IGNORE is 1. */
CodBool isImpIgnoreErr(CodError code);
/* Errors after which nothing more can be imported: lost connection, memory, read-only database. */
CodBool isImpFatalErr(CodError code);
/* A stored unit created with compilation errors: it exists, which is what the import wants. */
CodBool isImpCompileErr(CodError code);
ImpErrStatus impErrStatus(CodError code, CodBool ignore);

/*
 * The message a warning shows for an error: an unknown type (5) names the type from the digits
 * ending its message, "import %s has not been implemented yet"; others unchanged. out holds
 * IMP_WARN_MSG_SIZE bytes.
 */
void impWarnMessage(CodError code, const CodChar* message, CodChar* out);

/* Appends " TABLESPACE ", " SET " when isSet, and the quoted name, nothing for an empty name; 215 beyond capacity. */
CodResult getSpaceOfObject(CodText* sql, CodUint32 capacity, const CodChar* space, CodBool isSet);
/* When the next byte of the file is tag, consumes it and appends the text that follows; 215 beyond capacity. */
CodResult impAppendOptional(ImpStream* stream, CodUint8 tag, CodText* sql, CodUint32 capacity);

COD_EXTERN_C_END

#endif /* IMP_EXEC_INTERNAL_H */
