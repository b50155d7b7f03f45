/*
 * oxi_s3.cpp
 *    The S3 implementation of the object-storage table over the run-time S3 client library.
 */
#include "io/s3/oxi_s3.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"
#include "utils/oxi_dl.h"

namespace {

// Setting this variable to "true" makes the AWS SDK skip the EC2 instance metadata service.
constexpr const char* kMetadataEnv = "AWS_EC2_METADATA_DISABLED";
// Includes the terminator, so a longer library message is cut to 1999 characters.
constexpr CodUint32 kLogLineSize = 2000;

// Positions of the slots in S3CallbackSet.
enum S3Slot : CodUint32 {
// The enumeration and kSymbols expand the same list, so a slot's number is also the index of its
// symbol name, and kSlotCount, being last, equals the number of entries.
#define S3_SLOT_ID(slot, sym, ret, args) kSlot_##slot,
    S3_LIB_FUNCS(S3_SLOT_ID)
#undef S3_SLOT_ID
    kSlotCount
};

constexpr const char* kSymbols[kSlotCount] = {
#define S3_SYMBOL(slot, sym, ret, args) #sym,
    S3_LIB_FUNCS(S3_SYMBOL)
#undef S3_SYMBOL
};

// The order the entry points are looked up in, which decides the one a library missing several
// of them is refused for; it takes awsS3Get before awsS3Delete, unlike the record.
constexpr S3Slot kProbeOrder[] = {
    kSlot_pfnInitEnv,       kSlot_pfnReleaseEnv,        kSlot_pfnS3Open,
    kSlot_pfnS3Close,       kSlot_pfnS3CreateDir,       kSlot_pfnS3DeleteDir,
    kSlot_pfnS3IsDirEmpty,  kSlot_pfnS3Put,             kSlot_pfnS3Get,
    kSlot_pfnS3Delete,      kSlot_pfnS3Head,            kSlot_pfnS3OpenWriteStream,
    kSlot_pfnS3CloseWriteStream, kSlot_pfnS3WriteStream, kSlot_pfnS3FlushStream,
};
// This compares lengths only: a new entry point must be added to kProbeOrder exactly once, since a
// slot listed twice in place of another would still pass.
static_assert(sizeof(kProbeOrder) / sizeof(kProbeOrder[0]) == kSlotCount, "every entry point is looked up once");

// Results other than S3_ERROR go through with their numeric value unchanged, so callers can still
// tell them apart.
CodResult passOn(AwsS3Result result)
{
    if (result == S3_ERROR) {
        guardErrorCode();
    }
    return (CodResult)result;
}

// Answers operations on a handle whose library handle is null, which is how s3OpenHandle reports a
// failed open. No request was made, so the URI is empty and the error number 0.
CodResult raiseNoHandle()
{
    COD_RAISE(ERR_CMM_S3_REQUEST, "s3 request failed, uri %s, error no %u, message %s", "", 0U,
              "the handle is not open");
    return -1;
}

// The table's slots take untyped environments and handles; these pass them to the typed wrappers.
CodPointer obsOpen(CodPointer env, BucketOptions* bucket, ObsHandleOptions* options)
{
    return s3OpenHandle(static_cast<S3Env*>(env), bucket, options);
}

void obsClose(CodPointer handle)
{
    s3CloseHandle(static_cast<S3Handle*>(handle));
}

CodResult obsCreateDir(CodPointer handle, const CodChar* dir)
{
    return s3CreateDir(static_cast<S3Handle*>(handle), dir);
}

CodResult obsDeleteDir(CodPointer handle, const CodChar* dir)
{
    return s3DeleteDir(static_cast<S3Handle*>(handle), dir);
}

CodResult obsIsDirEmpty(CodPointer handle, const CodChar* dir, CodBool* isEmpty)
{
    return s3IsDirEmpty(static_cast<S3Handle*>(handle), dir, isEmpty);
}

CodResult obsPut(CodPointer handle, const CodChar* object, const CodUint8* bytes, CodUint64 size)
{
    return s3Put(static_cast<S3Handle*>(handle), object, bytes, size);
}

CodResult obsGet(CodPointer handle, const CodChar* object, CodUint64 offset, CodUint8* buffer, CodUint64 length,
                 CodUint32* readSize)
{
    return s3Get(static_cast<S3Handle*>(handle), object, offset, buffer, length, readSize);
}

CodResult obsDelete(CodPointer handle, const CodChar* object)
{
    return s3Delete(static_cast<S3Handle*>(handle), object);
}

CodResult obsHead(CodPointer handle, const CodChar* object, CodUint64* size)
{
    return s3Head(static_cast<S3Handle*>(handle), object, size);
}

CodPointer obsOpenWriteStream(CodPointer handle, const CodChar* object)
{
    return s3OpenStreamWriter(static_cast<S3Handle*>(handle), object);
}

// A bounded copy of a fixed-size option field, always terminated.
template <size_t N>
void copyField(char (&out)[N], const CodChar (&in)[N])
{
    // The source may fill its field without a terminator, so at most N - 1 characters are taken: a
    // 4-byte field holding "abcd" yields "abc". Both arrays must have the same size for N to be
    // deduced.
    size_t len = strnlen(in, N - 1);
    memcpy(out, in, len);
    out[len] = '\0';
}

}  // namespace

CodInt32 oxiSetEnv(const CodChar* name, const CodChar* value)
{
    // The last argument makes setenv replace an existing value.
    return setenv(name, value, 1);
}

// Given to the library as its error setter, so that its failures reach this program's error
// record. Null texts are replaced by empty strings because the message prints both with %s.
void s3SetError(void* ctx, const char* uri, uint32_t errorNo, const char* message)
{
    (void)ctx;
    COD_RAISE(ERR_CMM_S3_REQUEST, "s3 request failed, uri %s, error no %u, message %s", uri != nullptr ? uri : "",
              (unsigned)errorNo, message != nullptr ? message : "");
}

void s3Log(void* ctx, AwsS3LogLevel level, const char* format, va_list values)
{
    (void)ctx;
    // Levels up to S3_LOG_ALL become trace; higher ones are cast by number, so the two level
    // enumerations must agree from there on.
    CodLogLevel codLevel = level <= S3_LOG_ALL ? COD_LOG_LEVEL_TRACE : (CodLogLevel)level;
    Logger* logger = codGetLogger();
    // Checked before formatting, so a message below the logger's level costs no work.
    if (logger->level > codLevel || format == nullptr) {
        return;
    }
    char line[kLogLineSize];
    va_list copy;
    // vsnprintf uses up the list it is given; working on a copy leaves the caller's list usable.
    va_copy(copy, values);
    (void)vsnprintf(line, sizeof(line), format, copy);
    va_end(copy);
    // The finished line is passed as an argument, not as the format, so percent signs in it are
    // printed as they are.
    logger->log(codLevel, 0, __FILE__, __func__, __LINE__, "%s", line);
}

// Works in two passes: all addresses are first collected by slot number, then both tables are
// filled. The first missing symbol closes the library again, so a caller that gets -1 has nothing
// to unload.
CodResult openS3Lib(S3Library* lib)
{
    if (codDynamicLibOpen(S3_LIB_NAME, &lib->handler) != 0) {
        guardErrorCode();
        return -1;
    }
    CodPointer addrs[kSlotCount] = {};
    for (S3Slot slot : kProbeOrder) {
        if (codDynamicLibGetSym(lib->handler, kSymbols[slot], &addrs[slot]) != 0) {
            closeS3Lib(lib);
            guardErrorCode();
            return -1;
        }
    }
    S3CallbackSet* set = &lib->callbackSet;
// Each address gets its signature back from the list here, so the types written there must match
// the library's functions.
#define S3_ASSIGN(slot, sym, ret, args) set->slot = reinterpret_cast<ret(*) args>(addrs[kSlot_##slot]);
    S3_LIB_FUNCS(S3_ASSIGN)
#undef S3_ASSIGN
    ObsCallbackSet* obs = &lib->obsCallbackSet;
    // These slots take untyped pointers, and the functions behind them cast to S3Env or S3Handle.
    // Each must therefore be given the kind of object that this table's own open function uses or
    // returns.
    obs->pfnOpen = obsOpen;
    obs->pfnClose = obsClose;
    obs->pfnCreateDir = obsCreateDir;
    obs->pfnDeleteDir = obsDeleteDir;
    obs->pfnIsDirEmpty = obsIsDirEmpty;
    obs->pfnPut = obsPut;
    obs->pfnDelete = obsDelete;
    obs->pfnGet = obsGet;
    obs->pfnHead = obsHead;
    obs->pfnOpenWriteStream = obsOpenWriteStream;
    // A stream writer is the library's own object: its operations are the library's.
    obs->pfnCloseWriteStream = reinterpret_cast<void (*)(CodPointer)>(set->pfnS3CloseWriteStream);
    obs->pfnWriteStream =
        reinterpret_cast<CodResult (*)(CodPointer, const CodUint8*, CodUint64)>(set->pfnS3WriteStream);
    // The stream calls bypass passOn, so the caller receives the library's result directly.
    obs->pfnFlushStream = reinterpret_cast<CodResult (*)(CodPointer)>(set->pfnS3FlushStream);
    return 0;
}

// Serves both a failed openS3Lib and the final release. A failed close is dropped because the
// caller could do nothing about it, and the tables are zeroed so that no pointer into the unloaded
// library remains in them.
void closeS3Lib(S3Library* lib)
{
    if (codDynamicLibClose(&lib->handler) != 0) {
        codCleanCurError();
    }
    memset(&lib->callbackSet, 0, sizeof(lib->callbackSet));
    memset(&lib->obsCallbackSet, 0, sizeof(lib->obsCallbackSet));
}

// Builds the environment in steps: record, library, options, process variable, library
// environment. A failure undoes the earlier steps in reverse order, and *env is written only when
// everything has succeeded.
CodResult s3InitEnv(S3EnvOptions options, S3Env** env)
{
    S3Env* made = nullptr;
    if (codSysAlloc(sizeof(S3Env), reinterpret_cast<CodPointer*>(&made)) != 0) {
        guardErrorCode();
        return -1;
    }
    // openS3Lib fills the record piece by piece, so it starts from zero with awsS3Env null.
    memset(made, 0, sizeof(S3Env));
    if (openS3Lib(&made->library) != 0) {
        codSysFree(made);
        return -1;
    }
    AwsS3EnvOptions libOptions = {};
    libOptions.logLevel = (AwsS3LogLevel)options.logLevel;
    libOptions.withAllocator = options.withAllocator != COD_FALSE;
    libOptions.allocator.ctx = options.allocator.ctx;
    libOptions.allocator.malloc = options.allocator.malloc;
    libOptions.allocator.free = options.allocator.free;
    libOptions.logger.ctx = nullptr;
    // The log and error callbacks ignore their context, which is why both contexts are null.
    libOptions.logger.logFunc = s3Log;
    libOptions.errorSetter.ctx = nullptr;
    libOptions.errorSetter.setFunc = s3SetError;
    // setenv is not safe beside threads that read the environment: only write when needed.
    const char* present = getenv(kMetadataEnv);
    // Has to come before pfnInitEnv, so that the variable is in place when the library starts. A
    // value already equal to "true" is left alone; an absent or different one is written.
    if ((present == nullptr || strcmp(present, "true") != 0) && oxiSetEnv(kMetadataEnv, "true") != 0) {
        COD_RAISE(ERR_CMM_S3_RESOURCE, "failed to create s3 %s", "environment variables");
        closeS3Lib(&made->library);
        codSysFree(made);
        return -1;
    }
    made->awsS3Env = made->library.callbackSet.pfnInitEnv(libOptions);
    if (made->awsS3Env == nullptr) {
        COD_RAISE(ERR_CMM_S3_RESOURCE, "failed to create s3 %s", "environment");
        closeS3Lib(&made->library);
        codSysFree(made);
        return -1;
    }
    *env = made;
    return 0;
}

void s3ReleaseEnv(S3Env* env)
{
    if (env == nullptr) {
        return;
    }
    // The library's environment is released while its code is still loaded; after closeS3Lib the
    // slot would be null. Handles reach the library through env, so they must be closed before
    // this call.
    if (env->awsS3Env != nullptr && env->library.callbackSet.pfnReleaseEnv != nullptr) {
        env->library.callbackSet.pfnReleaseEnv(env->awsS3Env);
    }
    closeS3Lib(&env->library);
    codSysFree(env);
}

ObsCallbackSet* s3GetObsCallbackSet(S3Env* env)
{
    // The table lies inside the environment record, so the pointer is valid until s3ReleaseEnv
    // frees it.
    return &env->library.obsCallbackSet;
}

S3Env* s3GetEnv(S3Handle* handle)
{
    return handle->env;
}

// A null return means that the record could not be allocated, and the error has been cleared. If
// the library refuses the bucket, the caller still gets a record, whose operations then fail
// through raiseNoHandle. The record borrows env, which must outlive it.
S3Handle* s3OpenHandle(S3Env* env, BucketOptions* bucket, ObsHandleOptions* options)
{
    S3Handle* handle = nullptr;
    if (codSysAlloc(sizeof(S3Handle), reinterpret_cast<CodPointer*>(&handle)) != 0) {
        codCleanCurError();
        return nullptr;
    }
    handle->env = env;
    handle->awsS3Handle = nullptr;
    const S3BucketOptions* s3 = &bucket->s3Option;
    // Terminated copies for the library; the keys among them are wiped once it has them.
    char endpoint[sizeof(s3->loc.endpoint)];
    char region[sizeof(s3->loc.region)];
    char name[sizeof(s3->loc.name)];
    char ak[sizeof(s3->accessKey)];
    char sk[sizeof(s3->secretKey)];
    copyField(endpoint, s3->loc.endpoint);
    copyField(region, s3->loc.region);
    copyField(name, s3->loc.name);
    copyField(ak, s3->accessKey);
    copyField(sk, s3->secretKey);
    // The initialiser is positional, with the bucket name after the two keys. It stores pointers
    // to the local arrays, which are gone once this function returns.
    AwsS3BucketConf conf = {endpoint, region, ak, sk, name};
    // Without options both switches stay off, so a null options pointer also leads to the warning
    // below.
    AwsS3HandleOptions handleOptions = {false, false};
    if (options != nullptr) {
        handleOptions.useHttps = options->useHttps != COD_FALSE;
        handleOptions.useSSL = options->useSSL != COD_FALSE;
    }
    if (!handleOptions.useHttps) {
        COD_LOG(COD_LOG_LEVEL_WARN, 0, "s3 bucket %s at %s is opened without HTTPS", name, endpoint);
    }
    handle->awsS3Handle = env->library.callbackSet.pfnS3Open(&conf, &handleOptions);
    // explicit_bzero is used because the compiler may drop a plain memset of arrays that are not
    // read again.
    explicit_bzero(ak, sizeof(ak));
    explicit_bzero(sk, sizeof(sk));
    return handle;
}

void s3CloseHandle(S3Handle* handle)
{
    if (handle == nullptr) {
        return;
    }
    // A record whose open failed has no library handle to close, but its memory is still released
    // below.
    if (handle->awsS3Handle != nullptr) {
        handle->env->library.callbackSet.pfnS3Close(handle->awsS3Handle);
    }
    codSysFree(handle);
}

// The pattern of the operations that follow: refuse a null library handle, call through the
// environment's table, then convert the result with passOn.
CodResult s3CreateDir(S3Handle* handle, const CodChar* dir)
{
    if (handle->awsS3Handle == nullptr) {
        return raiseNoHandle();
    }
    return passOn(handle->env->library.callbackSet.pfnS3CreateDir(handle->awsS3Handle, dir));
}

CodResult s3DeleteDir(S3Handle* handle, const CodChar* dir)
{
    if (handle->awsS3Handle == nullptr) {
        return raiseNoHandle();
    }
    return passOn(handle->env->library.callbackSet.pfnS3DeleteDir(handle->awsS3Handle, dir));
}

CodResult s3IsDirEmpty(S3Handle* handle, const CodChar* dir, CodBool* isEmpty)
{
    if (handle->awsS3Handle == nullptr) {
        return raiseNoHandle();
    }
    bool empty = false;
    AwsS3Result result = handle->env->library.callbackSet.pfnS3IsDirEmpty(handle->awsS3Handle, dir, &empty);
    // The library fills a bool of its own, and the caller's flag changes only when the answer is
    // not an error.
    if (result != S3_ERROR) {
        *isEmpty = empty ? COD_TRUE : COD_FALSE;
    }
    return passOn(result);
}

CodResult s3Put(S3Handle* handle, const CodChar* object, const CodUint8* bytes, CodUint64 size)
{
    if (handle->awsS3Handle == nullptr) {
        return raiseNoHandle();
    }
    return passOn(handle->env->library.callbackSet.pfnS3Put(handle->awsS3Handle, object, bytes, size));
}

CodResult s3Get(S3Handle* handle, const CodChar* object, CodUint64 offset, CodUint8* buffer, CodUint64 length,
                CodUint32* readSize)
{
    if (handle->awsS3Handle == nullptr) {
        return raiseNoHandle();
    }
    uint64_t count = 0;
    AwsS3Result result =
        handle->env->library.callbackSet.pfnS3Get(handle->awsS3Handle, object, offset, buffer, length, &count);
    if (result == S3_ERROR) {
        guardErrorCode();
        return -1;
    }
    // The library counts in 64 bits but the caller's variable has 32. A count of 4294967295 is
    // still reported, while 4294967296 is raised as an error rather than cut to 0.
    if (count > UINT32_MAX) {
        COD_RAISE(ERR_CMM_S3_REQUEST, "s3 request failed, uri %s, error no %u, message %s", object, 0U,
                  "read count exceeds 4294967295 bytes");
        return -1;
    }
    *readSize = (CodUint32)count;
    // The result is returned as it came, not as a plain 0, so a value other than success or error
    // survives.
    return (CodResult)result;
}

CodResult s3Delete(S3Handle* handle, const CodChar* object)
{
    if (handle->awsS3Handle == nullptr) {
        return raiseNoHandle();
    }
    return passOn(handle->env->library.callbackSet.pfnS3Delete(handle->awsS3Handle, object));
}

CodResult s3Head(S3Handle* handle, const CodChar* object, CodUint64* size)
{
    if (handle->awsS3Handle == nullptr) {
        return raiseNoHandle();
    }
    // Starting from 0 gives *size a defined value even if a non-error result leaves it unset.
    uint64_t value = 0;
    AwsS3Result result = handle->env->library.callbackSet.pfnS3Head(handle->awsS3Handle, object, &value);
    if (result != S3_ERROR) {
        *size = value;
    }
    return passOn(result);
}

// Failure is told by a null return. The writer belongs to the library and is run by its code, so
// it must be closed before s3ReleaseEnv unloads that library.
CodPointer s3OpenStreamWriter(S3Handle* handle, const CodChar* object)
{
    if (handle->awsS3Handle == nullptr) {
        (void)raiseNoHandle();
        return nullptr;
    }
    return handle->env->library.callbackSet.pfnS3OpenWriteStream(handle->awsS3Handle, object);
}
