/*
 * oxi_inifile.h
 *    Simple ini files: lines of "name = value", comment lines starting with "#" and empty lines,
 *    loaded whole into memory, walked by their callers, updated one value at a time and written
 *    back whole.
 *
 * Calling order: iniCreate; reads of lines; optionally iniSetValue, or iniWriteLine,
 * iniWriteLineStr and iniWriteEmptyLine calls followed by iniSave; iniDestroy. One thread owns
 * a record while it loads and saves it; only iniSetValue takes the record's lock.
 */
#ifndef OXI_INIFILE_H
#define OXI_INIFILE_H

#include "oxi_types.h"
#include "collection/oxi_list.h"
#include "io/oxi_file.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

/* The buffer size the system's callers pass. */
#define INI_FILE_BUF_SIZE 0x20000u

typedef enum EnIniLineType {
    INI_LINE_UNKNOWN = 0, /* loaded, not yet parsed */
    INI_LINE_ITEM = 1,
    INI_LINE_COMMENT = 2,
    INI_LINE_EMPTY = 3,
} IniLineType;

/* text, name and value are views into the file's readBuf, not NUL-terminated. */
typedef struct StIniLine {
    CodText text;      /* the whole line as read, without its line feed, untrimmed */
    CodText name;      /* items: the trimmed text before the first "=" */
    CodText value;     /* items: the trimmed text after the first "=" */
    IniLineType type;
    CodUint32 paramId; /* the caller's; never set here */
} IniLine;

/*
 * Invariants: size <= bufSize; both buffers hold bufSize bytes from the system allocator; line
 * texts lie in readBuf in list order.
 */
typedef struct StIniFile {
    FileName name;
    List* lines;        /* of IniLine, in file order */
    CodInt32 size;      /* bytes of file text held in readBuf */
    CodInt32 writeSize; /* bytes assembled in writeBuf for the next save */
    CodUint32 bufSize;  /* capacity of each buffer; also the largest file that loads */
    SpinLock lock;      /* attribute 0, taken by iniSetValue */
    CodChar* readBuf;
    CodChar* writeBuf;
} IniFile;

/*
 * Loads and parses the file into ini. A file that can be read but not written loads. On any
 * failure the error is passed on and the record is left empty.
 */
OXI_EXPORT CodResult iniCreate(const CodChar* fileName, CodUint32 bufSize, IniFile* ini);
/* Step of iniCreate: reads the file into readBuf and appends one unparsed line per line. */
OXI_EXPORT CodResult iniLoadFile(IniFile* ini, const CodChar* fileName);
/* Classifies one line, and for an item sets name and value; error 308 for text without "=". */
OXI_EXPORT CodResult iniParseLine(IniLine* line);
/* Frees the lines and buffers; safe on a record iniCreate left empty. */
OXI_EXPORT void iniDestroy(IniFile* ini);
/*
 * Sets the first item named name (ASCII case ignored), or appends "name = value", and saves the
 * whole file. A name holding "=", CR, LF or NUL, or a value holding CR, LF or NUL, is refused
 * (error 209). Error 303 when the text would outgrow the buffer.
 */
OXI_EXPORT CodResult iniSetValue(IniFile* ini, const CodText* name, const CodText* value);
/* Appends line and a line feed to writeBuf; error 215 when it is full. */
OXI_EXPORT CodResult iniWriteLine(IniFile* ini, const CodText* line);
OXI_EXPORT CodResult iniWriteLineStr(IniFile* ini, const CodChar* str);
/* Appends a lone line feed; error 303 when writeBuf is full. */
OXI_EXPORT CodResult iniWriteEmptyLine(IniFile* ini);
/*
 * Replaces the file's content with writeBuf: written to name + ".bak" (created exclusively, so a
 * left-over one fails with 311), synchronised, then renamed over the file. writeSize becomes 0.
 */
OXI_EXPORT CodResult iniSave(IniFile* ini);

COD_EXTERN_C_END

#endif /* OXI_INIFILE_H */
