/*
 * oxi_param.h
 *    Named configuration parameters grouped by section and unit, and the sectioned parameter
 *    file that keeps their persistent values.
 *
 * The host registers its parameter tables, loads the file once, then reads and changes values by
 * name or by (section, unit, id). Section and parameter names match without regard to ASCII
 * case; values are compared exactly. Calling order: codCreateParamCtx, codRegParamSectionUnit
 * for every unit, codLoadParamFile, reads and changes, codDestroyParamCtx.
 */
#ifndef OXI_PARAM_H
#define OXI_PARAM_H

#include "oxi_types.h"
#include "collection/oxi_darray.h"
#include "io/oxi_file.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

/* What a change reaches: a bit set. CREATE_DB and CONVERT only pass through to setSysParam. */
typedef enum EnCodParamScopeMask {
    COD_PARAM_SCOPE_SPFILE = 1,    /* write the change into the parameter file */
    COD_PARAM_SCOPE_MEMORY = 2,    /* store it as the current value */
    COD_PARAM_SCOPE_INIT = 4,      /* during the start-up load */
    COD_PARAM_SCOPE_CREATE_DB = 8,
    COD_PARAM_SCOPE_CONVERT = 16,
} EnCodParamScopeMask;
typedef CodUint32 CodParamScope;

struct StCodParamItem;
/* Checks and applies a system-level change. */
typedef CodResult (*CodSetSysParam)(struct StCodParamItem* item, const CodText* value, CodParamScope scope);
/* Applies a session-level change. */
typedef CodResult (*CodSetSesParam)(CodPointer sessionCtx, const CodText* value);
typedef CodResult (*CodGetSesParam)(CodPointer sessionCtx, CodText* value, CodUint32 bufSize);

/* One parameter; the host supplies arrays of them, one array per (section, unit). */
typedef struct StCodParamItem {
    CodText section;
    CodText unit;
    CodText name;
    CodUint32 id;          /* index within its (section, unit) */
    CodText defaultValue;  /* used while value is empty */
    CodText value;         /* str: the host's buffer of bufSize bytes */
    CodUint32 bufSize;
    CodBool isVisible;
    CodBool isDeprecated;
    CodSetSysParam setSysParam; /* null: not changeable at system level */
    CodSetSesParam setSesParam; /* null: not changeable per session */
    CodGetSesParam getSesParam;
    CodPointer handler;
} CodParamItem;

typedef enum EnCodIniLineType {
    COD_INI_LINE_UNKNOWN = 0,
    COD_INI_LINE_ITEM = 1,
    COD_INI_LINE_COMMENT = 2,
    COD_INI_LINE_EMPTY = 3,
    COD_INI_LINE_SECTION = 4,
} CodIniLineType;

/* Views into the file's readBuf: the trimmed line, the section it belongs to (a section line:
 * its own name), and for items the trimmed name and value. */
typedef struct StCodIniLine {
    CodText text;
    CodText sectionName;
    CodText name;
    CodText value;
    CodIniLineType type;
} CodIniLine;

/*
 * A loaded parameter file. Invariants: buf holds 2 * bufSize bytes, readBuf its first half and
 * writeBuf its second; size < bufSize; every view of lines and sections points into readBuf;
 * sections starts with the unnamed section (empty) and names each section once.
 */
typedef struct StCodIniFile {
    FileName name;
    CodDArray lines;    /* of CodIniLine, in file order */
    CodDArray sections; /* of CodText */
    CodInt32 size;
    CodInt32 writeSize;
    CodUint32 bufSize;
    SpinLock lock;      /* SPINLOCK_INIFILE: every access to the text */
    CodChar* buf;
    CodChar* readBuf;
    CodChar* writeBuf;
} CodIniFile;

typedef struct StCodParamCtx {
    CodDArray paramItems; /* of CodParamItem copies; one unit's items lie together */
    CodIniFile* iniFile;  /* null until loaded */
    SpinLock lock;        /* the host's */
} CodParamCtx;

/* ---- registry ---- */

/* An empty registry without a file. */
OXI_EXPORT void codCreateParamCtx(CodParamCtx* ctx);
/* Frees the item copies and the loaded file. */
OXI_EXPORT void codDestroyParamCtx(CodParamCtx* ctx);
/* Registers one unit's items (same section and unit, ids 0..count-1, new names); clears their
 * value buffers. Errors 3, 16, 17, 18, 210. */
OXI_EXPORT CodResult codRegParamSectionUnit(CodParamCtx* ctx, const CodParamItem* items, CodUint32 count);
/* The registered copy of a parameter; error 21 when there is none. */
OXI_EXPORT CodResult codGetParamItemByName(CodParamCtx* ctx, const CodText* section, const CodText* name,
                                           CodParamItem** item);
OXI_EXPORT CodResult codGetParamIdByName(CodParamCtx* ctx, const CodText* section, const CodText* name,
                                         CodText* unit, CodUint32* id);
/* By (section, unit, id): error 22 when the unit has no such id. */
OXI_EXPORT CodResult codGetParamNameById(CodParamCtx* ctx, const CodText* section, const CodText* unit,
                                         CodUint32 id, CodText* name);
OXI_EXPORT CodResult codGetParamValueById(CodParamCtx* ctx, const CodText* section, const CodText* unit,
                                          CodUint32 id, CodText* value);
/* The value as a time-zone offset in minutes; an empty value is the process's local offset. */
OXI_EXPORT CodResult codGetParamTimezoneById(CodParamCtx* ctx, const CodText* section, const CodText* unit,
                                             CodUint32 id, CodInt16* bias);
/* The current value when not empty, else the default (a view, not a copy). */
OXI_EXPORT void codGetParamValue(const CodParamItem* item, CodText* value);
OXI_EXPORT CodResult codGetParamValueByName(CodParamCtx* ctx, const CodText* section, const CodText* name,
                                            CodText* value);
/* Changes a value through setSysParam (34 without one), then into the file (SPFILE) and the item
 * (MEMORY; 15 when longer than its buffer or holding CR, LF or NUL). */
OXI_EXPORT CodResult codSetParamValue(CodParamCtx* ctx, const CodText* section, CodParamItem* item,
                                      const CodText* value, CodParamScope scope);
OXI_EXPORT CodResult codSetParamValueById(CodParamCtx* ctx, const CodText* section, const CodText* unit,
                                          CodUint32 id, const CodText* value, CodParamScope scope);
/* During the load (MEMORY and INIT), a value already set is error 39. */
OXI_EXPORT CodResult codSetParamValueByName(CodParamCtx* ctx, const CodText* section, const CodText* name,
                                            const CodText* value, CodParamScope scope);
/* The item's setSesParam; error 32 when it has none. */
OXI_EXPORT CodResult codGetSesParamCb(CodParamCtx* ctx, const CodText* section, const CodText* name,
                                      CodSetSesParam* callback);
/* Loads the file once and applies every item line; error 307 when it cannot be loaded. */
OXI_EXPORT CodResult codLoadParamFile(CodParamCtx* ctx, const CodChar* fileName);
/* Writes the loaded file back; error 20 without one. */
OXI_EXPORT CodResult codSaveParamFile(CodParamCtx* ctx);

/* ---- parameter file ---- */

/* Loads a file (completing a save that left only "<file>.bak"); 308 for a bad line or a section
 * named twice, 105 when out of memory. */
OXI_EXPORT CodResult codIniCreate(const CodChar* fileName, CodIniFile** ini);
OXI_EXPORT void codIniDestroy(CodIniFile* ini);
/* Applies every item line of the loaded file, in file order; the first failure stops. */
OXI_EXPORT CodResult codIniSetParamValue(CodParamCtx* ctx);
/* Sets one value in the file text: in place when the item exists (an equal value changes
 * nothing), else after the section's last line, else at the end under a new "[section]". A name
 * holding "=", or a name or value holding CR, LF or NUL, is error 15; nothing changes then. */
OXI_EXPORT CodResult codIniUpdateFile(CodIniFile* ini, const CodText* section, const CodText* name,
                                      const CodText* value);
/* Copies the file's value of a parameter into value->str (bufSize bytes); false when the file
 * has no such item or the value does not fit. */
OXI_EXPORT CodBool codIniGetParamValueByName(CodParamCtx* ctx, const CodText* section, const CodText* name,
                                             CodText* value, CodUint32 bufSize);
/* Writes the whole text to a temporary file beside it, syncs it, renames it over the file and
 * syncs the folder; error 316 when the write fails. */
OXI_EXPORT CodResult codIniSaveFile(CodParamCtx* ctx);
/* The whole text as it would be saved, cut to bufSize bytes; *length is what was copied. */
OXI_EXPORT CodResult codReadIniFile(CodParamCtx* ctx, CodUint32 bufSize, CodUint32* length, CodChar* buffer);

COD_EXTERN_C_END

#endif /* OXI_PARAM_H */
