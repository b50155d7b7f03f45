/*
 * ldr_split.h
 *    Split mode's target files: the split type and target count, the shared 2 MiB write buffers,
 *    the target folder and file names, their creation; and what happens to the input files after
 *    a fully successful load when DELETE=TRUE.
 */
#ifndef LDR_SPLIT_H
#define LDR_SPLIT_H

#include <atomic>

#include "oxi_types.h"
#include "collection/oxi_array.h"
#include "collection/oxi_list.h"
#include "lock/oxi_spinlock.h"
#include "string/oxi_string.h"

COD_EXTERN_C_BEGIN

#define LDR_SPLIT_BUFFER_SIZE 2097152u
#define LDR_SPLIT_BUFFERS_PER_FILE 4u
#define LDR_SPLIT_NAME_SIZE 256u
#define LDR_SPLIT_DIR_MAX 254u
/* Left in every group folder the loader makes: only such a folder is ever removed. */
#define LDR_SPLIT_MARKER ".zorldr_split"

typedef enum EnLoadSplitType {
    LOAD_SPLIT_NONE = 0,      /* one file */
    LOAD_SPLIT_PART = 1,      /* one file per partition */
    LOAD_SPLIT_NODE = 2,      /* one file per data-node group */
    LOAD_SPLIT_NODE_PART = 3, /* one folder per data-node group, one file per partition in it */
    __LOAD_SPLIT_TYPE__ = 4,
} LoadSplitType;

typedef struct StLoadFileBuffer {
    CodChar* data;
    CodUint32 offset; /* bytes reserved */
    CodUint32 size;
    std::atomic<CodUint32> writingCount; /* copies into the buffer still running */
    struct StLoadFileBuffer* next;
} LoadFileBuffer;

typedef struct StLoadTableFile {
    CodUint64 fileOffset; /* where the next detached buffer goes */
    CodInt32 fileHandle;  /* -1 when not open */
    CodUint32 partNum;
    SpinLock lock;
    LoadFileBuffer* fileBuffer;
} LoadTableFile;

typedef struct StLdrSplitCtx {
    LoadSplitType splitType;
    CodUint32 partFileCnt;
    LoadTableFile* partFiles;
    LoadTableFile* lobPartFiles; /* only with outline LOB columns */
    LoadFileBuffer* fbHead;
    SpinLock fbLock;
    std::atomic<CodUint32> fbCount;
} LdrSplitCtx;

struct StZorLdr;
struct StQacBatInsInfo;
struct StZorLdrDstbInfo;

/*
 * Split type, target count, buffers, base folder and every target file, created (or truncated)
 * before any reader starts. info is the prepared statement's partition information, or null.
 * Nothing is created when a target name clashes with an input file or with a bad, discard or log
 * file of the load, or when an input lies in a group folder that would be emptied (4958).
 */
CodResult ldrCreatePartFilesCtx(struct StZorLdr* loader, struct StQacBatInsInfo* info);
/*
 * Appends prefix (may be null), the target part (byNode: group id, '_' and the group's address;
 * else index) and suffix to name (LDR_SPLIT_NAME_SIZE bytes, NUL-ended); 215 beyond 255 bytes.
 */
CodResult ldrGenTargetPartFileName(const struct StZorLdrDstbInfo* dstb, const CodChar* prefix, CodUint32 index,
                                   const CodChar* suffix, CodBool byNode, CodText* name);
/*
 * Opens the target without following a link, creating it or emptying it; 4958 when an input file
 * of dataDefs is that file (by name, or by being the same file).
 */
CodResult ldrCreateSplitPartFile(ObjectArray* dataDefs, LoadTableFile* file, CodText* name, CodUint16 charset);
/* Whether addr can stand as one folder or file name: not empty, no '/', not "." or "..". */
CodBool ldrIsSafeGroupAddr(const CodChar* addr);

/*
 * Exit procedure (argument: the LoadContext): only when result is 0, removes the INFILE of every
 * data definition in order; a file that cannot be removed is named on standard output and the
 * next one is tried.
 */
void ldrDeleteCsvFiles(CodPointer context, CodResult result);
/* Exit procedure (argument: a List of LOB file names): the same for the LOB files read. */
void ldrDeleteOutlineLobFiles(CodPointer lobFileNames, CodResult result);

COD_EXTERN_C_END

#endif /* LDR_SPLIT_H */
