/*
 * oxi_inc.h
 *    Library initialisation, the build tag, and the table of libraries opened at run time.
 *
 * Optional capabilities (cryptography, TLS, compression, USB keys, GmSSL, a PCIe card, the Java
 * bridge) live in shared libraries that are opened by file name, never linked. Each row names
 * its file, the names tried after it, the routine that binds its entry points into a caller's
 * record, and an optional check. Files are looked for under "$ZORDB_HOME/lib" first, then by the
 * dynamic linker's search.
 */
#ifndef OXI_INC_H
#define OXI_INC_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define OXI_VERSION "r63ed2o4r6"
/* oxiInit flag bit 0: load the code pages (the server; clients pass 0). */
#define OXI_INIT_LOAD_CODEPAGE 1u

typedef enum EnExtLibId {
    EXT_LIB_JNI = 0,
    EXT_LIB_SSL = 1,
    EXT_LIB_ZSTD = 2,
    EXT_LIB_LZ4 = 3,
    EXT_LIB_ZLIB = 4,
    EXT_LIB_CRYPTO = 5,
    EXT_LIB_BitShuffle = 6,
    EXT_LIB_UKEY = 7,
    EXT_LIB_GMSSL = 8,
    EXT_LIB_PCIE = 9,
    __EXT_LIB_COUNT__ = 10,
} ExtLibId;

/* Bind a library's entry points into the caller's record, or check the library; 0 or -1. */
typedef CodResult (*ExtLibGetSyms)(CodPointer handle, CodPointer cbSet);
typedef CodResult (*ExtLibCheck)(CodPointer handle, CodPointer cbSet);

/*
 * One row. handle is process-wide; each caller passes its own entry-point record. Rows are
 * written while opening and closing and read without a lock afterwards.
 */
typedef struct StExtLibDef {
    CodUint32 id;
    CodUint8 reserved[4];
    const CodChar* name;
    const CodChar* softLinkName; /* second file name, or null */
    CodPointer handle;           /* the open library, or null */
    ExtLibGetSyms getSyms;
    ExtLibCheck check;           /* or null */
    const CodChar* runtimeName;  /* the versioned name a runtime-only install has, or null */
} ExtLibDef;

OXI_EXPORT extern ExtLibDef gExtLibDef[__EXT_LIB_COUNT__];

/*
 * Steps of oxiInit that other parts of the library supply: the typed-value attach procedures
 * (varInit by default). A null step is skipped.
 */
typedef struct StOxiInitHooks {
    CodResult (*varInit)(void);
} OxiInitHooks;

/* Installs the steps (null: the library's own). Called before oxiInit. */
OXI_EXPORT void oxiSetInitHooks(const OxiInitHooks* hooks);

/*
 * Prepares the process once: CRC-32C routine, the date-format element index, SIGPIPE ignored,
 * typed-value procedures, libcrypto (optional unless it fails its version check), the
 * compression libraries (optional), the code pages when flag bit 0 is set, line-buffered
 * standard output (error 506).
 */
OXI_EXPORT CodResult oxiInit(CodUint32 flag);
/* The build tag "r63ed2o4r6" that every tool compares with its own at start-up. */
OXI_EXPORT const CodChar* oxiGetVersion(void);
/*
 * Opens row id's library (each of its names in turn, under the home's lib first), runs its check
 * and binds its entry points into cbSet. Errors 509, 511, 519; a library that fails its check or
 * its symbols stays open.
 */
OXI_EXPORT CodResult oxiOpenExtLib(CodUint32 id, CodPointer cbSet);
/* Closes row id's library when open and clears its handle; 0 for a closed row; error 510. */
OXI_EXPORT CodResult oxiCloseExtLib(CodUint32 id);

COD_EXTERN_C_END

#endif /* OXI_INC_H */
