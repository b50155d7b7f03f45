/*
 * A stand-in for the S3 client library, built as libaws-s3-c.so by the tests (qfs_s3.cmake): its
 * 15 entry points send each request as plain HTTP/1.0 (PUT, GET with a range, HEAD, DELETE, and
 * a listing by GET "?list&prefix=") to the loopback server that the tests start at the bucket's
 * endpoint ("host:port"). A status outside 2xx goes to the error hook with the status as error
 * number. It logs through the log hook, allocates through the given allocator, and lets the tests
 * see what it was opened with (never the secret key).
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "io/s3/oxi_s3.h"

/* Turns each storage call into blocking HTTP: simple() and the calls that need a reply go through
   request(), which connects, sends, reads until the server closes and returns the body in memory
   from falloc(). An environment has to exist before a handle is opened, because awsS3OpenHandle
   takes it from a file-level pointer, and the handle then reaches the hooks through it. A stream
   writer gathers bytes in memory until a flush sends them as one PUT. The other file-level
   variables record the last open and count releases and allocations, without locking. */
typedef struct FakeEnv {
    AwsS3EnvOptions options;
} FakeEnv;

/* The environment is borrowed: closing a handle frees only the handle, so the environment must
   outlive it. */
typedef struct FakeHandle {
    FakeEnv* env;
    char host[64];
    int port;
    char bucket[128];
} FakeHandle;

typedef struct FakeWriter {
    FakeHandle* handle;
    char object[512];
    uint8_t* bytes;
    uint64_t size;
} FakeWriter;

/* Set by awsS3InitEnv and read by awsS3OpenHandle; a newer environment replaces an older one here. */
static FakeEnv* gLastEnv;
static AwsS3HandleOptions gLastOptions;
static char gLastAk[128];
static int gSkGiven;
static int gReleased;
static int gAllocs;

int fakeS3ReleaseCount(void)
{
    return gReleased;
}

/* Counts only requests passed to the given allocator. Memory from plain malloc, and the
   environment, handle and writer records, do not add to it. */
int fakeS3AllocCount(void)
{
    return gAllocs;
}

/* The handle options and access key of the last open; whether a secret key came with it. */
void fakeS3LastOpen(AwsS3HandleOptions* options, char* ak, int* skGiven)
{
    *options = gLastOptions;
    /* Copies the whole 128-byte array whatever the key's length, so the caller's buffer must be at
       least that large. */
    memcpy(ak, gLastAk, sizeof(gLastAk));
    *skGiven = gSkGiven;
}

/* The options the environment was created with. */
void fakeS3EnvOptions(AwsS3EnvOptions* options)
{
    *options = gLastEnv->options;
}

static void flog(FakeEnv* env, AwsS3LogLevel level, const char* format, ...)
{
    if (env->options.logger.logFunc == NULL || level < env->options.logLevel) {
        return;
    }
    va_list values;
    va_start(values, format);
    /* The hook gets the raw format and va_list, so it has to use them before it returns. */
    env->options.logger.logFunc(env->options.logger.ctx, level, format, values);
    va_end(values);
}

/* Memory from here must go back through ffree() with the same environment, because withAllocator
   picks the matching release function. */
static void* falloc(FakeEnv* env, size_t size)
{
    if (env->options.withAllocator) {
        ++gAllocs;
        return env->options.allocator.malloc(env->options.allocator.ctx, size, 16);
    }
    return malloc(size);
}

static void ffree(FakeEnv* env, void* mem)
{
    if (env->options.withAllocator) {
        env->options.allocator.free(env->options.allocator.ctx, mem);
    } else {
        free(mem);
    }
}

void* awsS3InitEnv(AwsS3EnvOptions options)
{
    FakeEnv* env = calloc(1, sizeof(FakeEnv));
    env->options = options;
    gLastEnv = env;
    flog(env, S3_LOG_LEVEL_INFO, "fake s3 environment created, level %d", (int)options.logLevel);
    return env;
}

void aswS3ReleaseEnv(void* env)
{
    ++gReleased;
    /* Releasing an older environment must leave a newer one current, so the pointer is cleared
       only on a match. */
    if (gLastEnv == env) {
        gLastEnv = NULL;
    }
    free(env);
}

void* awsS3OpenHandle(AwsS3BucketConf* conf, AwsS3HandleOptions* options)
{
    /* Recorded before any check, so tests can see the options even when the open then fails. */
    gLastOptions = *options;
    snprintf(gLastAk, sizeof(gLastAk), "%s", conf->ak);
    gSkGiven = conf->sk != NULL && conf->sk[0] != '\0';
    const char* endpoint = conf->endpoint;
    if (strncmp(endpoint, "http://", 7) == 0) {
        endpoint += 7;
    }
    FakeHandle* h = calloc(1, sizeof(FakeHandle));
    h->env = gLastEnv;
    const char* colon = strrchr(endpoint, ':');
    if (h->env == NULL || colon == NULL || (size_t)(colon - endpoint) >= sizeof(h->host)) {
        free(h);
        return NULL;
    }
    /* No terminator is copied; calloc zeroed the record and the length check above leaves at least
       one byte for it. */
    memcpy(h->host, endpoint, (size_t)(colon - endpoint));
    h->port = atoi(colon + 1);
    snprintf(h->bucket, sizeof(h->bucket), "%s", conf->name);
    flog(h->env, S3_LOG_LEVEL_DEBUG, "fake s3 handle for bucket %s at %s:%d", h->bucket, h->host, h->port);
    return h;
}

void awsS3CloseHandle(void* handle)
{
    free(handle);
}

/* One request; the response body (allocated, NUL-terminated) and its length; the status or -1. */
static int request(FakeHandle* h, const char* method, const char* target, const char* extraHeader,
                   const uint8_t* body, uint64_t bodySize, char** respBody, uint64_t* respSize)
{
    char uri[1024];
    snprintf(uri, sizeof(uri), "/%s/%s", h->bucket, target);
    flog(h->env, S3_LOG_LEVEL_DEBUG, "fake s3 %s %s", method, uri);
    *respBody = NULL;
    *respSize = 0;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)h->port);
    /* inet_pton takes numeric IPv4 only, so a host name such as "localhost" ends here as a failed
       connection. */
    if (fd < 0 || inet_pton(AF_INET, h->host, &addr.sin_addr) != 1 ||
        connect(fd, (struct sockaddr*)&addr, sizeof(addr)) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        /* Error number 0 marks a transport failure; a refused request carries its HTTP status
           instead. */
        h->env->options.errorSetter.setFunc(h->env->options.errorSetter.ctx, uri, 0, "cannot connect");
        return -1;
    }
    char head[2048];
    int n = snprintf(head, sizeof(head), "%s %s HTTP/1.0\r\nHost: %s\r\nContent-Length: %llu\r\n%s\r\n", method, uri,
                     h->host, (unsigned long long)bodySize, extraHeader != NULL ? extraHeader : "");
    int ok = write(fd, head, (size_t)n) == n;
    /* write may accept only part of the body, so the loop goes on from done. With bodySize 0 it
       never runs, which lets callers pass a NULL body. */
    for (uint64_t done = 0; ok && done < bodySize;) {
        ssize_t w = write(fd, body + done, (size_t)(bodySize - done));
        ok = w > 0;
        done += ok ? (uint64_t)w : 0;
    }
    /* Closes only the sending side: the server sees the end of the request while the reply can
       still be read. */
    shutdown(fd, SHUT_WR);
    size_t cap = 4096, len = 0;
    /* The extra byte leaves room for the terminator written after the loop. */
    char* resp = falloc(h->env, cap + 1);
    for (ssize_t r; ok && (r = read(fd, resp + len, cap - len)) > 0;) {
        len += (size_t)r;
        /* Growing as soon as the buffer is full keeps the next read's size above zero; a zero-size
           read would return 0 and look like the end of the reply. A 10000-byte reply grows it from
           4096 to 8192 to 16384. */
        if (len == cap) {
            char* grown = falloc(h->env, cap * 2 + 1);
            memcpy(grown, resp, len);
            ffree(h->env, resp);
            resp = grown;
            cap *= 2;
        }
    }
    close(fd);
    resp[len] = '\0';
    int status = -1;
    char* sep = strstr(resp, "\r\n\r\n");
    if (!ok || sep == NULL || sscanf(resp, "HTTP/1.%*d %d", &status) != 1) {
        ffree(h->env, resp);
        h->env->options.errorSetter.setFunc(h->env->options.errorSetter.ctx, uri, 0, "bad response");
        return -1;
    }
    char* cl = strstr(resp, "Content-Length: ");
    /* 16 is the length of "Content-Length: ". A match past the separator belongs to the body and
       is ignored. Only HEAD reports this value, as its reply has no body to measure. */
    uint64_t declared = cl != NULL && cl < sep ? strtoull(cl + 16, NULL, 10) : 0;
    size_t bodyLen = len - (size_t)(sep + 4 - resp);
    if (status < 200 || status > 299) {
        /* The server's reply body becomes the error message, with a fixed text when it is empty. */
        h->env->options.errorSetter.setFunc(h->env->options.errorSetter.ctx, uri, (uint32_t)status,
                                            bodyLen > 0 ? sep + 4 : "request refused");
        ffree(h->env, resp);
        return -1;
    }
    char* out = falloc(h->env, bodyLen + 1);
    /* The added byte copies the terminator, which awsS3IsDirEmpty needs to split the body with
       strtok. */
    memcpy(out, sep + 4, bodyLen + 1);
    ffree(h->env, resp);
    *respBody = out;
    *respSize = strcmp(method, "HEAD") == 0 ? declared : bodyLen;
    return status;
}

/* For calls that need only success or failure: the reply body is dropped, and request() has
   already told the error hook about a failure. */
static AwsS3Result simple(FakeHandle* h, const char* method, const char* target, const uint8_t* body,
                          uint64_t size)
{
    char* resp;
    uint64_t respSize;
    if (request(h, method, target, NULL, body, size, &resp, &respSize) < 0) {
        return S3_ERROR;
    }
    ffree(h->env, resp);
    return S3_SUCCESS;
}

static void dirKey(const char* dir, char* out, size_t size)
{
    size_t len = strlen(dir);
    /* "logs" and "logs/" both become "logs/", so a directory has one marker key however it is
       spelled. */
    snprintf(out, size, "%s%s", dir, len > 0 && dir[len - 1] == '/' ? "" : "/");
}

AwsS3Result awsS3CreateDir(void* handle, const char* dir)
{
    char key[600];
    dirKey(dir, key, sizeof(key));
    return simple(handle, "PUT", key, NULL, 0);
}

AwsS3Result awsS3DeleteDir(void* handle, const char* dir)
{
    char key[600];
    dirKey(dir, key, sizeof(key));
    return simple(handle, "DELETE", key, NULL, 0);
}

AwsS3Result awsS3IsDirEmpty(void* handle, const char* dir, bool* isEmpty)
{
    char key[600], target[700];
    dirKey(dir, key, sizeof(key));
    snprintf(target, sizeof(target), "?list&prefix=%s", key);
    char* resp;
    uint64_t size;
    if (request(handle, "GET", target, NULL, NULL, 0, &resp, &size) < 0) {
        return S3_ERROR;
    }
    /* One key per line; the directory's own marker does not count. */
    *isEmpty = true;
    /* strtok cuts the reply in place, which is fine as it is this call's own copy, and skips empty
       lines, so an empty listing leaves isEmpty true. */
    for (char* line = strtok(resp, "\n"); line != NULL; line = strtok(NULL, "\n")) {
        if (strcmp(line, key) != 0) {
            *isEmpty = false;
        }
    }
    ffree(((FakeHandle*)handle)->env, resp);
    return S3_SUCCESS;
}

AwsS3Result awsS3Put(void* handle, const char* object, const uint8_t* bytes, uint64_t size)
{
    return simple(handle, "PUT", object, bytes, size);
}

AwsS3Result awsS3Get(void* handle, const char* object, uint64_t offset, uint8_t* buffer, uint64_t length,
                     uint64_t* count)
{
    /* Reports what a library would for a read beyond 32 bits, without touching the buffer. */
    if (strcmp(object, "fake-huge-count") == 0) {
        *count = length;
        return S3_SUCCESS;
    }
    char range[128];
    /* The end of an HTTP range is inclusive: offset 100 with length 50 asks for bytes=100-149. */
    snprintf(range, sizeof(range), "Range: bytes=%llu-%llu\r\n", (unsigned long long)offset,
             (unsigned long long)(offset + length - 1));
    char* resp;
    uint64_t size;
    if (request(handle, "GET", object, range, NULL, 0, &resp, &size) < 0) {
        return S3_ERROR;
    }
    /* A server that ignores the range may send the whole object; the cap keeps the copy within the
       caller's buffer. A short reply lowers the count. */
    uint64_t n = size < length ? size : length;
    memcpy(buffer, resp, (size_t)n);
    *count = n;
    ffree(((FakeHandle*)handle)->env, resp);
    return S3_SUCCESS;
}

AwsS3Result awsS3Delete(void* handle, const char* object)
{
    return simple(handle, "DELETE", object, NULL, 0);
}

AwsS3Result awsS3Head(void* handle, const char* object, uint64_t* size)
{
    char* resp;
    /* request() writes straight into the caller's size: the declared length on success, 0 on
       failure. */
    if (request(handle, "HEAD", object, NULL, NULL, 0, &resp, size) < 0) {
        return S3_ERROR;
    }
    ffree(((FakeHandle*)handle)->env, resp);
    return S3_SUCCESS;
}

/* Sends nothing: the object is not touched on the server until a flush. */
void* awsS3OpenStreamWriter(void* handle, const char* object)
{
    FakeWriter* w = calloc(1, sizeof(FakeWriter));
    w->handle = handle;
    snprintf(w->object, sizeof(w->object), "%s", object);
    return w;
}

/* Bytes written since the last flush are dropped, because closing does not flush. */
void awsS3CloseStreamWriter(void* writer)
{
    FakeWriter* w = writer;
    free(w->bytes);
    free(w);
}

AwsS3Result awsS3WriteStream(void* writer, const uint8_t* bytes, uint64_t size)
{
    FakeWriter* w = writer;
    uint8_t* grown = realloc(w->bytes, (size_t)(w->size + size));
    if (grown == NULL && w->size + size != 0) {
        /* A failed realloc leaves the old buffer in place, so earlier bytes can still be flushed
           and are freed on close. */
        return S3_ERROR;
    }
    w->bytes = grown;
    memcpy(w->bytes + w->size, bytes, (size_t)size);
    w->size += size;
    return S3_SUCCESS;
}

/* The object becomes everything written so far. */
AwsS3Result awsS3FlushStream(void* writer)
{
    FakeWriter* w = writer;
    /* The buffer is kept after a flush, so writing "ab", flushing, writing "cd" and flushing sends
       "ab" and then "abcd". */
    return simple(w->handle, "PUT", w->object, w->bytes, w->size);
}
