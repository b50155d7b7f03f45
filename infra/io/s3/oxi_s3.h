/*
 * oxi_s3.h
 *    Object storage over an S3 client library opened at run time ("libaws-s3-c.so"): the
 *    object-storage operation table and its S3 implementation, with the library's environment
 *    wired to this system's logger, allocator and error record.
 *
 * Request failures come back as -1 with error 338 recorded by the library through s3SetError.
 * The access and secret keys are never logged; the copies this wrapper makes of them to open a
 * handle are zeroed as soon as the handle is open. A handle opened without HTTPS logs one WARN.
 */
#ifndef OXI_S3_H
#define OXI_S3_H

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#include "adr/oxi_log_base.h"
#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define S3_LIB_NAME "libaws-s3-c.so"

/* ---- the object-storage interface ---- */

typedef enum EnBucketType {
    BUCKET_LOCAL_FS = 0,
    BUCKET_AWS_S3 = 1,
} BucketType;

typedef struct StS3BucketLoc {
    CodChar endpoint[512];
    CodChar region[128];
    CodChar name[128];
    CodChar spaceName[68];
} S3BucketLoc;

typedef struct StS3BucketOptions {
    S3BucketLoc loc;
    CodChar accessKey[128];
    CodChar secretKey[128];
} S3BucketOptions;

typedef struct StLocalFsOptions {
    CodChar path[256];
} LocalFsOptions;

typedef struct StBucketOption {
    BucketType type;
    union {
        S3BucketOptions s3Option;
        LocalFsOptions localFsOption;
    };
} BucketOptions;

typedef struct StObsHandleOptions {
    CodBool useHttps;
    CodBool useSSL;
} ObsHandleOptions;

typedef struct StObsCallbackSet {
    CodPointer (*pfnOpen)(CodPointer env, BucketOptions* bucket, ObsHandleOptions* options);
    void (*pfnClose)(CodPointer handle);
    CodResult (*pfnCreateDir)(CodPointer handle, const CodChar* dir);
    CodResult (*pfnDeleteDir)(CodPointer handle, const CodChar* dir);
    CodResult (*pfnIsDirEmpty)(CodPointer handle, const CodChar* dir, CodBool* isEmpty);
    CodResult (*pfnPut)(CodPointer handle, const CodChar* object, const CodUint8* bytes, CodUint64 size);
    CodResult (*pfnGet)(CodPointer handle, const CodChar* object, CodUint64 offset, CodUint8* buffer,
                        CodUint64 length, CodUint32* readSize);
    CodResult (*pfnDelete)(CodPointer handle, const CodChar* object);
    CodResult (*pfnHead)(CodPointer handle, const CodChar* object, CodUint64* size);
    CodPointer (*pfnOpenWriteStream)(CodPointer handle, const CodChar* object);
    void (*pfnCloseWriteStream)(CodPointer writer);
    CodResult (*pfnWriteStream)(CodPointer writer, const CodUint8* bytes, CodUint64 size);
    CodResult (*pfnFlushStream)(CodPointer writer);
} ObsCallbackSet;

/* ---- the client library's interface ---- */

typedef enum EnAwsS3Result {
    S3_SUCCESS = 0,
    S3_SUCCESS_WITH_INFO = 1,
    S3_ERROR = -1,
} AwsS3Result;

typedef enum EnAwsS3LogLevel {
    S3_LOG_ALL = 0,
    S3_LOG_LEVEL_TRACE = 1,
    S3_LOG_LEVEL_DEBUG = 2,
    S3_LOG_LEVEL_INFO = 3,
    S3_LOG_LEVEL_WARN = 4,
    S3_LOG_LEVEL_ERROR = 5,
    S3_LOG_LEVEL_FATAL = 6,
    S3_LOG_OFF = 7,
} AwsS3LogLevel;

typedef struct StAwsS3Allocator {
    void* ctx;
    void* (*malloc)(void* ctx, size_t size, uint32_t alignment);
    void (*free)(void* ctx, void* mem);
} AwsS3Allocator;

typedef struct StAwsS3Loger {
    void* ctx;
    void (*logFunc)(void* ctx, AwsS3LogLevel level, const char* format, va_list values);
} AwsS3Loger;

typedef struct StAwsS3ErrorSetter {
    void* ctx;
    void (*setFunc)(void* ctx, const char* uri, uint32_t errorNo, const char* message);
} AwsS3ErrorSetter;

typedef struct StAwsS3EnvOptions {
    AwsS3LogLevel logLevel;
    bool withAllocator;
    AwsS3Allocator allocator;
    AwsS3Loger logger;
    AwsS3ErrorSetter errorSetter;
} AwsS3EnvOptions;

typedef struct StAwsS3BucketConf {
    const char* endpoint;
    const char* region;
    const char* ak;
    const char* sk;
    const char* name;
} AwsS3BucketConf;

typedef struct StAwsS3HandleOptions {
    bool useHttps;
    bool useSSL;
} AwsS3HandleOptions;

/* The library's entry points: X(slot, symbol, result, arguments), in the order of the record's
 * slots (openS3Lib probes awsS3Get before awsS3Delete). */
#define S3_LIB_FUNCS(X)                                                                                     \
    X(pfnInitEnv, awsS3InitEnv, void*, (AwsS3EnvOptions))                                                   \
    X(pfnReleaseEnv, aswS3ReleaseEnv, void, (void*))                                                        \
    X(pfnS3Open, awsS3OpenHandle, void*, (AwsS3BucketConf*, AwsS3HandleOptions*))                           \
    X(pfnS3Close, awsS3CloseHandle, void, (void*))                                                          \
    X(pfnS3CreateDir, awsS3CreateDir, AwsS3Result, (void*, const char*))                                    \
    X(pfnS3DeleteDir, awsS3DeleteDir, AwsS3Result, (void*, const char*))                                    \
    X(pfnS3IsDirEmpty, awsS3IsDirEmpty, AwsS3Result, (void*, const char*, bool*))                           \
    X(pfnS3Put, awsS3Put, AwsS3Result, (void*, const char*, const uint8_t*, uint64_t))                      \
    X(pfnS3Delete, awsS3Delete, AwsS3Result, (void*, const char*))                                          \
    X(pfnS3Get, awsS3Get, AwsS3Result, (void*, const char*, uint64_t, uint8_t*, uint64_t, uint64_t*))       \
    X(pfnS3Head, awsS3Head, AwsS3Result, (void*, const char*, uint64_t*))                                   \
    X(pfnS3OpenWriteStream, awsS3OpenStreamWriter, void*, (void*, const char*))                             \
    X(pfnS3CloseWriteStream, awsS3CloseStreamWriter, void, (void*))                                         \
    X(pfnS3WriteStream, awsS3WriteStream, AwsS3Result, (void*, const uint8_t*, uint64_t))                   \
    X(pfnS3FlushStream, awsS3FlushStream, AwsS3Result, (void*))

typedef struct StS3CallbackSet {
#define S3_LIB_SLOT(slot, sym, ret, args) ret(*slot) args;
    S3_LIB_FUNCS(S3_LIB_SLOT)
#undef S3_LIB_SLOT
} S3CallbackSet;

/* ---- the S3 implementation ---- */

typedef struct StS3MemAllocator {
    void* ctx;
    void* (*malloc)(void* ctx, size_t size, uint32_t alignment);
    void (*free)(void* ctx, void* mem);
} S3MemAllocator;

typedef struct StS3EnvOptions {
    CodLogLevel logLevel;
    CodBool withAllocator;
    S3MemAllocator allocator;
} S3EnvOptions;

typedef struct StS3Library {
    CodPointer handler;
    S3CallbackSet callbackSet;
    ObsCallbackSet obsCallbackSet;
} S3Library;

typedef struct StOxiS3Env {
    CodPointer awsS3Env;
    S3Library library;
} S3Env;

typedef struct StOxiS3Handle {
    S3Env* env;
    CodPointer awsS3Handle;
} S3Handle;

/* Loads the library and creates its environment; errors 509, 511, 339. */
OXI_EXPORT CodResult s3InitEnv(S3EnvOptions options, S3Env** env);
/* Releases the library's environment, closes the library and frees the record (null: nothing). */
OXI_EXPORT void s3ReleaseEnv(S3Env* env);
OXI_EXPORT ObsCallbackSet* s3GetObsCallbackSet(S3Env* env);
OXI_EXPORT S3Env* s3GetEnv(S3Handle* handle);
/* Null only when the record cannot be allocated; a failed open leaves awsS3Handle null. */
OXI_EXPORT S3Handle* s3OpenHandle(S3Env* env, BucketOptions* bucket, ObsHandleOptions* options);
OXI_EXPORT void s3CloseHandle(S3Handle* handle);
OXI_EXPORT CodResult s3CreateDir(S3Handle* handle, const CodChar* dir);
OXI_EXPORT CodResult s3DeleteDir(S3Handle* handle, const CodChar* dir);
OXI_EXPORT CodResult s3IsDirEmpty(S3Handle* handle, const CodChar* dir, CodBool* isEmpty);
OXI_EXPORT CodResult s3Put(S3Handle* handle, const CodChar* object, const CodUint8* bytes, CodUint64 size);
/* A count above 4294967295 is error 338 (it cannot be reported in 32 bits). */
OXI_EXPORT CodResult s3Get(S3Handle* handle, const CodChar* object, CodUint64 offset, CodUint8* buffer,
                           CodUint64 length, CodUint32* readSize);
OXI_EXPORT CodResult s3Delete(S3Handle* handle, const CodChar* object);
OXI_EXPORT CodResult s3Head(S3Handle* handle, const CodChar* object, CodUint64* size);
OXI_EXPORT CodPointer s3OpenStreamWriter(S3Handle* handle, const CodChar* object);
/* The library's error hook: error 338. */
OXI_EXPORT void s3SetError(void* ctx, const char* uri, uint32_t errorNo, const char* message);
/* The library's log hook. */
OXI_EXPORT void s3Log(void* ctx, AwsS3LogLevel level, const char* format, va_list values);
/* Loads the library into lib and fills both tables; errors 509, 511 (the library is closed). */
OXI_EXPORT CodResult openS3Lib(S3Library* lib);
OXI_EXPORT void closeS3Lib(S3Library* lib);
/* setenv, replacing a present value; the system's result. */
OXI_EXPORT CodInt32 oxiSetEnv(const CodChar* name, const CodChar* value);

COD_EXTERN_C_END

#endif /* OXI_S3_H */
