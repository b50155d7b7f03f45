/*
 * qxt_env.cpp
 *    The environment and its supervision thread, which starts the module process, sends it a
 *    heartbeat every 100 ms over connection 0 and starts a new one when it has ended or stopped
 *    answering. The module is the server process's own child, started without a shell, so that
 *    it is reaped and never piles up.
 */
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <string>

#include "adr/oxi_log_base.h"
#include "cs/oxi_tcp.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "utils/oxi_utilities.h"
#include "qxt_env_internal.h"
#include "qxt_host_internal.h"
#include "qxt_protocol_internal.h"

extern char** environ;

/* How long a stopped module gets to end on SIGTERM before SIGKILL. */
static const CodUint32 QXT_STOP_GRACE_MS = 1000;
static const CodUint32 QXT_ABORT_BASE_MS = 10;
static const CodUint32 QXT_ABORT_MAX_MS = 10000;

static CodUint64 qxtNowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (CodUint64)ts.tv_sec * 1000 + (CodUint64)ts.tv_nsec / 1000000;
}

static CodChar* qxtDupText(const CodChar* text)
{
    return strdup(text != NULL ? text : "");
}

static void qxtFreeEnv(QxtEnv* env)
{
    free(env->homePath);
    free(env->dataPath);
    free(env);
}

/* Starts the module as a child, arguments passed as they are (no shell sees the paths). */
static void qxtLaunchServer(QxtEnv* env)
{
    std::string program = std::string(env->homePath) + "/bin/qxt_server";
    char* argv[] = {program.data(), const_cast<char*>("-d"), env->dataPath, NULL};
    pid_t pid = 0;
    int err = posix_spawn(&pid, program.c_str(), NULL, NULL, argv, environ);
    if (err != 0) {
        COD_LOG(COD_LOG_LEVEL_ERROR, ERR_QXT_SERVER_RUN_ERROR, "[QXT] failed to run qxt_server, error no: %d", err);
        env->serverPid = 0;
        return;
    }
    env->serverPid = pid;
}

/* True when the started module has ended; it is reaped then. */
static CodBool qxtServerEnded(QxtEnv* env)
{
    if (env->serverPid == 0) {
        return COD_TRUE;
    }
    int status;
    pid_t got = waitpid(env->serverPid, &status, WNOHANG);
    if (got == env->serverPid || (got < 0 && errno == ECHILD)) {
        env->serverPid = 0;
        return COD_TRUE;
    }
    return COD_FALSE;
}

/* Stops the started module, SIGKILL after the grace period, and reaps it. */
static void qxtStopServer(QxtEnv* env)
{
    if (qxtServerEnded(env)) {
        return;
    }
    kill(env->serverPid, SIGTERM);
    CodUint64 until = qxtNowMs() + QXT_STOP_GRACE_MS;
    while (!qxtServerEnded(env)) {
        if (qxtNowMs() >= until) {
            kill(env->serverPid, SIGKILL);
            int status;
            (void)waitpid(env->serverPid, &status, 0);
            env->serverPid = 0;
            return;
        }
        codSleep(5);
    }
}

static CodResult qxtHeartbeat(QxtEnv* env)
{
    QxtConn* conn = NULL;
    if (qxtGetConn(env, QXT_DAEMON_SID, QXT_HEARTBEAT_TIMEOUT_MS, &conn) != 0) {
        return -1;
    }
    qxtEncodeEmpty(qxtGetSendPacket(conn), QXT_CMD_HEART_BEAT);
    return qxtCall(NULL, conn, QXT_HEARTBEAT_TIMEOUT_MS);
}

static void qxtDaemonProc(CodThread* thread)
{
    QxtEnv* env = static_cast<QxtEnv*>(codTakeThreadArg(thread));
    qxtLaunchServer(env);
    CodUint64 lastAnswer = qxtNowMs();
    while (!codIsThreadStopped(thread)) {
        codThreadSleep(thread, QXT_HEARTBEAT_INTERVAL_MS);
        if (codIsThreadStopped(thread)) {
            break;
        }
        CodBool ended = qxtServerEnded(env);
        if (qxtHeartbeat(env) == 0) {
            __atomic_store_n(&env->isServerActive, COD_TRUE, __ATOMIC_RELAXED);
            lastAnswer = qxtNowMs();
            continue;
        }
        codCleanError();
        __atomic_store_n(&env->isServerActive, COD_FALSE, __ATOMIC_RELAXED);
        /*
         * A module that is still starting refuses connects for a while, and a second one started
         * beside it would fight it for the socket: a live one gets the heartbeat's full limit.
         * One that has ended, or never started, is started again at once.
         */
        if (!ended && qxtNowMs() - lastAnswer < QXT_HEARTBEAT_TIMEOUT_MS) {
            continue;
        }
        qxtStopServer(env);
        qxtLaunchServer(env);
        __atomic_add_fetch(&env->serverAge, 1, __ATOMIC_RELEASE);
        lastAnswer = qxtNowMs();
    }
}

CodResult qxtCreateEnv(const QxtProfile* profile, CodPointer handler, QxtEnv** hEnv)
{
    QxtEnv* env = static_cast<QxtEnv*>(calloc(1, sizeof(QxtEnv)));
    if (env == NULL) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)sizeof(QxtEnv),
                  "external calling environment");
        return -1;
    }
    env->profile = *profile;
    env->handler = handler;
    env->homePath = qxtDupText(profile->homePath);
    env->dataPath = qxtDupText(profile->dataPath);
    if (env->homePath == NULL || env->dataPath == NULL) {
        qxtFreeEnv(env);
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)sizeof(QxtEnv),
                  "external calling environment");
        return -1;
    }
    env->profile.homePath = env->homePath;
    env->profile.dataPath = env->dataPath;
    (void)tcpInit();
    (void)qxtLoadHost();
    if (qlkCreateDataSetPool(env) != 0) {
        qxtFreeEnv(env);
        return -1;
    }
    if (qxtCreateConnMngr(env) != 0) {
        qlkDestroyDataSetPool(env);
        qxtFreeEnv(env);
        return -1;
    }
    /* The socket path must fit sun_path with its NUL, or every connect would fail. */
    int n = snprintf(env->ipcUrl, sizeof(env->ipcUrl), "UDS/%s/instance/qxt.ipc", env->dataPath);
    if (n < 0 || (size_t)n - 4 >= sizeof(((struct sockaddr_un*)0)->sun_path)) {
        qxtDestroyConnMngr(env);
        qlkDestroyDataSetPool(env);
        qxtFreeEnv(env);
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    codInitThread(NULL, &env->daemonThread, qxtDaemonProc, QXT_DAEMON_STACK_SIZE, env, "qxt daemon");
    if (codStartThread(&env->daemonThread) != 0) {
        qxtDestroyConnMngr(env);
        qlkDestroyDataSetPool(env);
        qxtFreeEnv(env);
        return -1;
    }
    *hEnv = env;
    return 0;
}

void qxtDestroyEnv(QxtEnv* hEnv)
{
    if (hEnv == NULL) {
        return;
    }
    codStopThread(&hEnv->daemonThread);
    /* Our own child: end and reap it rather than leave it behind. */
    qxtStopServer(hEnv);
    qxtDestroyConnMngr(hEnv);
    qlkDestroyDataSetPool(hEnv);
    qxtFreeEnv(hEnv);
}

void qxtShutdown(QxtEnv* env)
{
    QxtConn* conn = NULL;
    if (qxtGetConn(env, 0, QXT_HEARTBEAT_TIMEOUT_MS, &conn) != 0) {
        codCleanError();
        return;
    }
    CsPacket* packet = qxtGetSendPacket(conn);
    qxtEncodeEmpty(packet, QXT_CMD_SHUTDOWN);
    (void)conn->link.sendPacket(&conn->link, packet);
    /* The module closes its end: this link is done either way. */
    csDisconnect(&conn->link);
    qxtReleaseConn(conn);
    codCleanError();
}

CodBool qxtCheckServerActive(QxtEnv* hEnv)
{
    return __atomic_load_n(&hEnv->isServerActive, __ATOMIC_RELAXED);
}

CodResult qxtCheckAbortTimes(QxtEnvDef* ctx)
{
    QxtEnv* env = ctx->hQxtEnv;
    spinLock(&ctx->lock, SPINLOCK_OTHERS);
    CodUint64 delay = (CodUint64)QXT_ABORT_BASE_MS << env->tryTimes;
    if (delay > QXT_ABORT_MAX_MS) {
        env->tryTimes = 0;
        spinUnlock(&ctx->lock);
        COD_RAISE(ERR_QXT_TIMEOUT, "external module timeout, reason: %s", "qxt_server heartbeat timeout");
        return -1;
    }
    env->tryTimes++;
    spinUnlock(&ctx->lock);
    codSleep((CodUint32)delay);
    return 0;
}

CodResult qxtSetViewFetchInfo(CsPacket* packet, CsPacket** viewPacket, CodUint32* rowCount)
{
    CodInt32 count;
    packet->offset = CS_PACKET_HEAD_SIZE;
    if (qxtGetInt32(packet, &count) != 0) {
        return -1;
    }
    *viewPacket = packet;
    *rowCount = (CodUint32)count;
    return 0;
}

CodUint32 qxtGetViewFetchRowCount(QxtEnv* env)
{
    return env->viewFetchRowCount;
}

void qxtDeferFetchRowCount(QxtEnv* env)
{
    if (env->viewFetchRowCount > 0) {
        env->viewFetchRowCount--;
    }
}

CsPacket* qxtGetViewFetchPacket(QxtEnv* env)
{
    return &env->viewFetchPacket;
}
