/*
 * A stand-in for GmSSL 3.1 for the tests only. Its tls_* entries speak no TLCP: they carry the
 * bytes in frames (a 4-byte big-endian length, then the bytes) after a one-frame hello each way,
 * enough to test the call order, the error texts and the socket modes. Connection records have
 * the head layout the link code reads (oxi_gmssl_internal.h). The digest, cipher, random and SM2
 * entries work, over OpenSSL 3 (fake_gmssl_crypto.c).
 *
 * ZOR_FAKE_GMSSL_FAIL names one tls_* function that then fails; zor_fake_gmssl_calls() gives the
 * tls_* calls so far, separated by ","; zor_fake_gmssl_blocking() tells whether the socket was
 * blocking during the last handshake.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "security/oxi_gmssl.h"
#include "security/oxi_gmssl_internal.h"

#ifndef FAKE_GMSSL_VERSION
/* A value set by the build wins over this one, and gmssl_version_num() reports whichever stands. */
#define FAKE_GMSSL_VERSION 30101
#endif

/* GmSSL's TLS 1.2 entries are bound but never called. */
int tls12_do_connect(void)
{
    return 0;
}
int tls12_do_accept(void)
{
    return 0;
}

/* Lives in the memory the caller passes as ctx, which must hold at least sizeof(FakeCtx) bytes.
   tls_ctx_init() zeroes it, so it has to run before the setters; tls_init() then refuses a context
   whose suites flag is still 0. */
typedef struct {
    int protocol;
    int isClient;
    int suites;
    int caSet;
    int certSet;
} FakeCtx;

/* Client and server threads of one test share the log. */
static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
static char gCalls[4096];
/* 1 for a blocking socket, 0 for a non-blocking one or when fcntl() fails, -1 while no handshake
   has run since the start or the last reset. */
static int gBlocking = -1;

const char* zor_fake_library_name(void)
{
    return "gmssl_tlcp";
}

int gmssl_version_num(void)
{
    return FAKE_GMSSL_VERSION;
}

/* The log is copied under the lock so that a name being appended is not seen half written. The
   copy is static: the next call overwrites the text returned by this one. */
const char* zor_fake_gmssl_calls(void)
{
    static char copy[sizeof(gCalls)];
    pthread_mutex_lock(&gLock);
    memcpy(copy, gCalls, sizeof(copy));
    pthread_mutex_unlock(&gLock);
    return copy;
}

void zor_fake_gmssl_reset(void)
{
    pthread_mutex_lock(&gLock);
    gCalls[0] = '\0';
    gBlocking = -1;
    pthread_mutex_unlock(&gLock);
}

int zor_fake_gmssl_blocking(void)
{
    pthread_mutex_lock(&gLock);
    int blocking = gBlocking;
    pthread_mutex_unlock(&gLock);
    return blocking;
}

/* Logs the name, then returns 0 if the environment names this function and 1 otherwise. Callers
   test it first in their conditions, so a call is logged even when its arguments are then refused. */
static int call(const char* name)
{
    pthread_mutex_lock(&gLock);
    size_t used = strlen(gCalls);
    /* "tls_init" followed by "tls_send" gives "tls_init,tls_send". Once the log is full, snprintf
       cuts the text at the end of the array and keeps the terminator, so used stays below
       sizeof(gCalls). */
    snprintf(gCalls + used, sizeof(gCalls) - used, "%s%s", used > 0 ? "," : "", name);
    pthread_mutex_unlock(&gLock);
    const char* fail = getenv("ZOR_FAKE_GMSSL_FAIL");
    return fail == NULL || strcmp(fail, name) != 0;
}

static int fileExists(const char* path)
{
    return path != NULL && access(path, R_OK) == 0;
}

/* Whole ranges over a socket of either mode. */
static int moveAll(int fd, uint8_t* p, size_t n, int sending)
{
    while (n > 0) {
        ssize_t r = sending ? send(fd, p, n, MSG_NOSIGNAL) : recv(fd, p, n, 0);
        /* Nothing was moved in these cases, so p and n stay as they are and the same range is
           tried again after the wait. The result of poll() is not needed: the next send or recv
           tells the state. */
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            struct pollfd pfd = {fd, (short)(sending ? POLLOUT : POLLIN), 0};
            poll(&pfd, 1, 1000);
            continue;
        }
        if (r <= 0) {
            if (r == 0) {
                /* recv() leaves errno alone when the peer closes, so it is set here for callers
                   that read it. */
                errno = ECONNRESET;
            }
            return 0;
        }
        p += r;
        n -= (size_t)r;
    }
    return 1;
}

/* The two hello texts are 16 bytes with their terminators, so their head is 00 00 00 10. A length
   of 0 sends the head alone. */
static int sendFrame(int fd, const uint8_t* data, uint32_t len)
{
    uint8_t head[4] = {(uint8_t)(len >> 24), (uint8_t)(len >> 16), (uint8_t)(len >> 8), (uint8_t)len};
    return moveAll(fd, head, 4, 1) && moveAll(fd, (uint8_t*)data, len, 1);
}

/* One frame into buf (room bytes); 0 with errno EAGAIN when no frame has begun on a non-blocking socket. */
static int recvFrame(int fd, uint8_t* buf, size_t room, size_t* len)
{
    uint8_t head[4];
    /* This byte is read without moveAll(), which would wait: an idle non-blocking socket thus
       returns at once with EAGAIN. After it the frame has begun, and the rest is waited for, since
       giving up midway would lose the frame boundary. */
    ssize_t r = recv(fd, head, 1, 0);
    if (r < 0) {
        return 0;
    }
    if (r == 0) {
        errno = ECONNRESET;
        return 0;
    }
    if (!moveAll(fd, head + 1, 3, 0)) {
        return 0;
    }
    uint32_t n = ((uint32_t)head[0] << 24) | ((uint32_t)head[1] << 16) | ((uint32_t)head[2] << 8) | head[3];
    /* Checked before the body is read, so a long frame cannot run past buf. */
    if (n > room) {
        errno = EPROTO;
        return 0;
    }
    *len = n;
    return moveAll(fd, buf, n, 0);
}

int tls_ctx_init(void* ctx, int protocol, int isClient)
{
    if (!call("tls_ctx_init") || protocol != 0x0101) {
        return -1;
    }
    FakeCtx* c = ctx;
    memset(c, 0, sizeof(*c));
    c->protocol = protocol;
    c->isClient = isClient;
    return 1;
}

int tls_ctx_set_cipher_suites(void* ctx, const int* suites, size_t count)
{
    if (!call("tls_ctx_set_cipher_suites") || count != 1 || suites[0] != 0xE013) {
        return -1;
    }
    ((FakeCtx*)ctx)->suites = 1;
    return 1;
}

int tls_ctx_set_ca_certificates(void* ctx, const char* caFile, int depth)
{
    if (!call("tls_ctx_set_ca_certificates") || !fileExists(caFile) || depth != 4) {
        return -1;
    }
    ((FakeCtx*)ctx)->caSet = 1;
    return 1;
}

int tls_ctx_set_certificate_and_key(void* ctx, const char* chain, const char* key, const char* pass)
{
    if (!call("tls_ctx_set_certificate_and_key") || !fileExists(chain) || !fileExists(key) || pass == NULL) {
        return -1;
    }
    ((FakeCtx*)ctx)->certSet = 1;
    return 1;
}

int tls_ctx_set_tlcp_server_certificate_and_keys(void* ctx, const char* chain, const char* signKey,
                                                 const char* signPass, const char* encKey, const char* encPass)
{
    if (!call("tls_ctx_set_tlcp_server_certificate_and_keys") || !fileExists(chain) || !fileExists(signKey) ||
        !fileExists(encKey) || signPass == NULL || encPass == NULL) {
        return -1;
    }
    ((FakeCtx*)ctx)->certSet = 1;
    return 1;
}

void tls_ctx_cleanup(void* ctx)
{
    call("tls_ctx_cleanup");
    memset(ctx, 0, sizeof(FakeCtx));
}

/* Needs a context that went through tls_ctx_init() and tls_ctx_set_cipher_suites(). Zeroing the
   head also sets datalen to 0, which tells tls_recv() that no bytes are held over. */
int tls_init(void* conn, const void* ctx)
{
    const FakeCtx* c = ctx;
    if (!call("tls_init") || c->protocol != 0x0101 || !c->suites) {
        return -1;
    }
    OxiGmsslConnHead* h = conn;
    memset(h, 0, sizeof(*h));
    h->protocol = c->protocol;
    h->isClient = c->isClient;
    h->sock = -1;
    return 1;
}

int tls_set_socket(void* conn, int sock)
{
    if (!call("tls_set_socket")) {
        return -1;
    }
    ((OxiGmsslConnHead*)conn)->sock = sock;
    return 1;
}

/* The socket mode is recorded before the failure check, so it is known even for a handshake told
   to fail. The client sends first and the server answers. On a non-blocking socket the handshake
   fails if the peer's hello has not begun to arrive, because recvFrame() does not wait for the
   first byte. */
int tls_do_handshake(void* conn)
{
    OxiGmsslConnHead* h = conn;
    int flags = fcntl(h->sock, F_GETFL);
    pthread_mutex_lock(&gLock);
    gBlocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
    pthread_mutex_unlock(&gLock);
    if (!call("tls_do_handshake")) {
        return -1;
    }
    static const uint8_t clientHello[] = "zor-tlcp-client";
    static const uint8_t serverHello[] = "zor-tlcp-server";
    uint8_t buf[64];
    size_t len = 0;
    if (h->isClient) {
        if (!sendFrame(h->sock, clientHello, sizeof(clientHello)) || !recvFrame(h->sock, buf, sizeof(buf), &len)) {
            return -1;
        }
        return len == sizeof(serverHello) && memcmp(buf, serverHello, len) == 0 ? 1 : -1;
    }
    /* Both hellos have the same length, so the byte comparison is what makes two servers, or two
       clients, refuse each other. */
    if (!recvFrame(h->sock, buf, sizeof(buf), &len) || len != sizeof(clientHello) ||
        memcmp(buf, clientHello, len) != 0) {
        return -1;
    }
    return sendFrame(h->sock, serverHello, sizeof(serverHello)) ? 1 : -1;
}

/* Sends at most one frame of OXI_GMSSL_TLS_MAX_PLAINTEXT_SIZE bytes. The caller must read *sent
   and call again for the rest; on failure *sent is not written. */
int tls_send(void* conn, const uint8_t* in, size_t inLen, size_t* sent)
{
    OxiGmsslConnHead* h = conn;
    size_t n = inLen < OXI_GMSSL_TLS_MAX_PLAINTEXT_SIZE ? inLen : OXI_GMSSL_TLS_MAX_PLAINTEXT_SIZE;
    if (!call("tls_send") || !sendFrame(h->sock, in, (uint32_t)n)) {
        return -1;
    }
    *sent = n;
    return 1;
}

int tls_recv(void* conn, uint8_t* out, size_t outLen, size_t* received)
{
    OxiGmsslConnHead* h = conn;
    if (!call("tls_recv")) {
        return -1;
    }
    /* A new frame is read when the last one is used up. With a 10-byte frame and outLen 4, three
       calls give 4, 4 and 2 bytes, and the first alone touches the socket. */
    if (h->datalen == 0) {
        size_t len = 0;
        if (!recvFrame(h->sock, h->databuf, sizeof(h->databuf), &len)) {
            return -1;
        }
        h->data = h->databuf;
        h->datalen = len;
    }
    size_t n = outLen < h->datalen ? outLen : h->datalen;
    memcpy(out, h->data, n);
    h->data += n;
    h->datalen -= n;
    *received = n;
    return 1;
}

int tls_shutdown(void* conn)
{
    (void)conn;
    return call("tls_shutdown") ? 1 : -1;
}

/* Clears the head but does not close the socket, which stays with the caller. The result of call()
   is dropped, so naming this function in ZOR_FAKE_GMSSL_FAIL changes nothing. */
void tls_cleanup(void* conn)
{
    call("tls_cleanup");
    memset(conn, 0, sizeof(OxiGmsslConnHead));
}
