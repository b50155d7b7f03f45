/*
 * oxi_zoron_format.h
 *    zoron documents written as JSON text: compact or pretty, plain or extended (the single-member
 *    "$" objects that zoronParse reads back into typed scalars), to a fixed buffer or to growing
 *    memory.
 *
 * A writer is a record whose first member is ZoronWriter; zoronFormat hands it the text piece by
 * piece. The fixed writer never cuts a piece: one that does not fit fails with 219 and leaves the
 * pieces before it. On failure the writer holds what was appended before it; nothing is undone.
 */
#ifndef OXI_ZORON_FORMAT_H
#define OXI_ZORON_FORMAT_H

#include "zoron/oxi_zoron.h"

COD_EXTERN_C_BEGIN

typedef struct StZoronFormatter {
    CodBool pretty;
    CodBool extended;
    CodBool newlineInEmpty;  /* pretty: an empty container closes on its own line */
    CodBool newlineInNested; /* pretty: a nested container opens on its own line */
    CodUint32 indent;        /* spaces per level */
    CodText kvDelimiter;     /* between a key and its value */
    CodUint16 currentIndentLevel;
    CodBool hasValue;
} ZoronFormatter;

typedef struct StZoronWriter ZoronWriter;
struct StZoronWriter {
    CodResult (*writeStr)(ZoronWriter* writer, const CodChar* str, CodUint32 len);
};

/* Appends into buf.str; buf.len counts the bytes written, capacity is the limit. */
typedef struct StZoronFixedLenWriter {
    ZoronWriter base;
    CodText buf;
    CodUint32 capacity;
} ZoronFixedLenWriter;

/* Text in buf[0 .. len), not NUL-terminated; released by zoronMemWriterFree. */
typedef struct StZoronMemWriter {
    ZoronWriter base;
    CodMemAlloc* owner;
    CodChar* buf;
    CodUint32 capacity;
    CodUint32 len;
} ZoronMemWriter;

/* indent 2, both newline flags set, kvDelimiter " : " when pretty, else ":". */
OXI_EXPORT void zoronFormatterNew(CodBool pretty, CodBool extended, ZoronFormatter* formatter);
/* Writes the document's root value. */
OXI_EXPORT CodResult zoronFormat(ZoronFormatter* fmt, const Zoron* zoron, ZoronWriter* writer);

/* A writer into buf.str from position 0, limited to buf.aux bytes (so at most 255). */
OXI_EXPORT ZoronFixedLenWriter zoronFixedLenWriterNew(CodText buf);
/* The same over a buffer of capacity bytes. */
OXI_EXPORT ZoronFixedLenWriter zoronFixedLenWriterWithCapacity(CodChar* str, CodUint32 capacity);
OXI_EXPORT CodResult zoronFixedLenWriteStr(ZoronWriter* writer, const CodChar* str, CodUint32 len);

OXI_EXPORT ZoronMemWriter zoronMemWriterNew(CodMemAlloc* owner);
/* Grows to the largest of len + n rounded up to 8, twice the capacity and 128. */
OXI_EXPORT CodResult zoronMemWriteStr(ZoronWriter* writer, const CodChar* str, CodUint32 len);
OXI_EXPORT void zoronMemWriterFree(ZoronMemWriter* writer);

COD_EXTERN_C_END

#endif /* OXI_ZORON_FORMAT_H */
