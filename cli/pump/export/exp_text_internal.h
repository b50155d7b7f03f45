/*
 * exp_text_internal.h
 *    Texts the export composes: quoted identifiers and literals for every SQL text and DDL
 *    template of the pump, concatenations into the 2 MiB SQL buffer, progress lines, the sorted
 *    name index, and the rewriting of a stored unit's source head into a plain CREATE.
 */
#ifndef EXP_TEXT_INTERNAL_H
#define EXP_TEXT_INTERNAL_H

#include "exp_context_internal.h"

COD_EXTERN_C_BEGIN

/* Appends name between double quotes; a name holding a double quote fails (3), 215 beyond capacity. */
CodResult quoteIdent(CodText* text, CodUint32 capacity, const CodChar* name);
/* Appends value between single quotes, a single quote inside doubled; 215 beyond capacity. */
CodResult quoteLiteral(CodText* text, CodUint32 capacity, const CodChar* value);
/* A string between single quotes into the SQL text (capacity EXP_SQL_BUF_SIZE); 215 when full. */
CodResult exportConcatStr(CodText* text, const CodChar* str);
/* "(", each name as a literal separated by ",", ")"; an empty list gives "()". */
CodResult exportConcatUsers(const CodChar* const* users, CodUint32 count, CodText* text);
/* A dictionary value must not hold a NUL: it would be cut. fieldLen is the fetched length. */
CodResult expCheckNoNul(const CodChar* value, CodInt32 fieldLen, const CodChar* what);
/* Formats a progress line (at most 4095 bytes) and records it; logged when a log path is set. */
void exportRecordProgress(ExpContext* ctx, const CodChar* fmt, ...) __attribute__((format(printf, 2, 3)));
void exportRecordProgressWithConv(ExpContext* ctx, const CodChar* fmt, ...) __attribute__((format(printf, 2, 3)));
/*
 * Order of the name key (a CodText) against entry index of a name index, by bytes, a shorter name
 * first; memberSet->owner is the CodText array of the index.
 */
CodInt32 compareName(const CodBsMemberSet* memberSet, const void* key, CodUint32 index);
/* Inserts name at its sorted place (byte order) of names[0, count); the array has room for one more. */
void expInsertNameIndex(CodText* names, CodUint32 count, const CodText* name);

/*
 * Rewrites the head of a stored unit's first source piece in place: OR and REPLACE after CREATE
 * become blanks, the schema qualifier of the unit's name becomes blanks. *needCreate is set when
 * the source does not start with CREATE and "CREATE " must go before it. Fails when the name
 * cannot be read.
 */
CodResult expRewriteSourceHead(CodChar* piece, CodUint32 len, PumpObjectType type, CodUint16 charset,
                               CodBool* needCreate);

COD_EXTERN_C_END

#endif /* EXP_TEXT_INTERNAL_H */
