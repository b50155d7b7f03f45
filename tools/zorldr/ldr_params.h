/*
 * ldr_params.h
 *    The loader's settings: the login argument and the KEYWORD=value pairs of the command line.
 *
 * Every text the settings keep lives in the load's memory (the allocator handed in) and goes
 * with it. Every failure records its error and returns -1; values set before it stay in the
 * record but are not used.
 */
#ifndef LDR_PARAMS_H
#define LDR_PARAMS_H

#include "oxi_types.h"
#include "lexer/oxi_lexer.h"
#include "memory/oxi_allocator.h"

COD_EXTERN_C_BEGIN

#define LDR_CHARSET_NOT_GIVEN 65535u
#define LDR_MAX_USER_LEN 67u
#define LDR_MAX_PASSWD_LEN 255u
#define LDR_MAX_URL_LEN 256u           /* a server text must be shorter */
#define LDR_MAX_CTRL_FILE_NAME 256u    /* a control file name must be shorter */
#define LDR_ARGS_BUF_SIZE 2097152u     /* the joined pairs take at most this less one byte */

typedef enum EnLdrMode {
    LDR_MODE_BASIC = 0,
    LDR_MODE_BATCH = 1,
} LdrMode;

typedef enum EnLdrProgress {
    LDR_PROGRESS_NULL = 0,
    LDR_PROGRESS_DETAIL = 1,
} LdrProgress;

typedef enum EnLdrInlineBlobFmt {
    LDR_INLINE_BLOB_BINARY = 0,
    LDR_INLINE_BLOB_STRING = 1,
} LdrInlineBlobFmt;

typedef enum EnLdrSlicePolicy {
    LDR_ALLOC_SLICE_SEQUENCE = 0,
    LDR_ALLOC_SLICE_RANDOM = 1,
} LdrSlicePolicy;

typedef enum EnLdrBitColFmt {
    LDR_BIT_COL_BINARY = 0,
    LDR_BIT_COL_DECIMAL = 1,
} LdrBitColFmt;

typedef enum EnLdrEmptyStringAsNullParam {
    LDR_EMPTY_STRING_AS_NULL_FALSE = 0,
    LDR_EMPTY_STRING_AS_NULL_TRUE = 1,
} LdrEmptyStringAsNullParam;

typedef enum EnZorLdrParamId {
    LDR_BATCH_SIZE = 0,
    LDR_CHARACTER_SET = 1,
    LDR_CTRL_FILE = 2,
    LDR_CTRL_TEXT = 3,
    LDR_MODE = 4,
    LDR_NULL = 5,
    LDR_PACKET_SIZE = 6,
    LDR_CONN_POOL_SIZE = 7,
    LDR_PASSWORD = 8,
    LDR_URL = 9,
    LDR_USER = 10,
    LDR_CSV_CHUNK_SIZE = 11,
    LDR_SENDER_COUNT = 12,
    LDR_INLINE_BLOB_FORMAT = 13,
    LDR_PROGRESS = 14,
    LDR_LOG_PATH = 15,
    LDR_LOG_LEVEL = 16,
    LDR_SLICE_POLICY = 17,
    LDR_CSV_LINE_SIZE = 18,
    LDR_GIS_SRID = 19,
    LDR_DATE_FORMAT = 20,
    LDR_TIME_FORMAT = 21,
    LDR_TIMESTAMP_FORMAT = 22,
    LDR_MAX_MEM_SIZE = 23,
    LDR_BIT_FORMAT = 24,
    LDR_DELETE = 25,
    LDR_EMPTY_STRING_AS_NULL = 26,
    LDR_TIMESTAMP_TZ_FORMAT = 27,
    LDR_SENDER_TIMEOUT = 28,
    __LDR_PARAM_COUNT__ = 29,
} ZorLdrParamId;

/* The settings; sizes are stored in bytes, after the scaling of their keywords. */
typedef struct StLdrParams {
    CodUint32 batchSize;
    CodUint16 charset;      /* LDR_CHARSET_NOT_GIVEN: the client's character set */
    CodUint32 packetSize;
    CodUint32 connPoolSize; /* checked and kept, read by nothing else */
    CodUint32 senderCount;  /* 0: computed by the controller */
    CodUint32 csvChunkSize;
    CodUint32 csvLineSize;
    CodUint32 gisSrid;
    CodText user;
    CodText passwd;
    CodText url;
    CodText ctrlFile;       /* the control file's text, not its name */
    CodText ctrlText;
    CodText logPath;
    CodText logLevel;
    CodText dateFormat;
    CodText timeFormat;
    CodText timestampFormat;
    CodText timestampTzFormat;
    LdrMode mode;
    LdrProgress progress;
    LdrInlineBlobFmt inlineBlobFmt;
    LdrSlicePolicy slicePolicy;
    CodBool isNullLobEmpty; /* never set */
    CodUint32 maxMemSize;   /* GiB */
    LdrBitColFmt bitColFmt;
    CodBool deleteFile;
    CodBool emptyStringAsNull;
    CodUint32 senderTimeout; /* seconds */
} LdrParams;

typedef CodResult (*LdrSetParamValue)(LdrParams* params, MemAllocator* ma, CodText value);

/* The keywords sorted by text (searched by bisection), and their setters by keyword id. */
extern LangTokenSet gLdrTokenSet;
extern const LdrSetParamValue gLdrSetParamValues[__LDR_PARAM_COUNT__];

/*
 * Sets the defaults, splits the login argument args[0] (user/password@server) and parses the
 * pairs args[1..argCount-1]. The login argument and every PASSWORD value are overwritten with
 * zeros in args once copied, so that no password stays in the process's argument list.
 */
CodResult zorParseLoadParams(LdrParams* params, MemAllocator* ma, CodInt32 argCount, CodChar** args);
/* The KEYWORD=value pairs of args[0..argCount-1]; the last of a repeated keyword wins. */
CodResult ldrParseLoadParams(LdrParams* params, CodInt32 argCount, CodChar** args, MemAllocator* ma);
/* The defaults of every setting. */
void ldrSetDefaultParams(LdrParams* params);
/* Stores value (without its enclosing quotes when it begins with one) with a NUL into *field. */
CodResult ldrSetParamString(CodText* field, MemAllocator* ma, CodText value);

CodResult ldrSetBatchSize(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetParamCharset(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetCtrlFile(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetCtrlText(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetLoadMode(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetPacketSize(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetConnPoolSize(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetPasswd(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetUrl(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetUser(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetCsvChunkSize(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetSenderCount(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetInlineBlobFmt(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetProgressMode(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetRunLogPath(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetRunLogLevel(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetSlicePolicy(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetCsvLineSize(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetGisSrid(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetDateFormat(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetTimeFormat(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetTimestampFormat(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetMaxMemSize(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetBitColFormat(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetDelete(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetEmptyStringAsNull(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetTimestampTzFormat(LdrParams* params, MemAllocator* ma, CodText value);
CodResult ldrSetSenderTimeout(LdrParams* params, MemAllocator* ma, CodText value);

COD_EXTERN_C_END

#endif /* LDR_PARAMS_H */
