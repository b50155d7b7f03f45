/*
 * oxi_mpath.cpp
 *    Persistent reservations on a multipath device through the multipath tools, and the readers
 *    of their output.
 *
 * The tools run from a fixed folder with an argument vector, never through a shell, so nothing in
 * a device path can change what runs.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adr/oxi_log_base.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "io/fence/oxi_fence.h"
#include "io/fence/oxi_fence_internal.h"

// Turns reservation operations on a multipath device into runs of mpathpersist and, for some of
// them, of multipathd, which is told the node's key. An operation checks the device path, then
// builds arguments that persist hands to runTool, which spawns the tool and waits for its exit.
// Commands that change reservations run quietly and answer by exit status alone, while the two
// reads stream standard output line by line into a parser that fills the caller's record.
// Capabilities are the exception and come from the SCSI functions. The tools' folder is shared by
// all runs and can be replaced through mpathSetToolDir.
extern char** environ;

namespace {

constexpr const CodChar* kDefaultToolDir = "/usr/sbin";
constexpr const CodChar* kPersist = "mpathpersist";
constexpr const CodChar* kDaemon = "multipathd";
constexpr const CodChar* kDevPrefix = "/dev/";
constexpr const CodChar* kDmPrefix = "/dev/dm-";
constexpr const CodChar* kGenerationMarker = "PR generation=0x";
constexpr const CodChar* kKeyMarker = "Key = 0x";
constexpr const CodChar* kHexMarker = "0x";
constexpr size_t kDevicePathMax = 255;

// A reservation type as the tool words it, paired with the SCSI code that goes into
// ScsiReservationInfo.
struct TypeText {
    const CodChar* text;
    CodUint8 type;
};

// Each shorter text is a prefix of a longer one, so the longest match found in a line decides.
constexpr std::array<TypeText, 6> kTypeTexts = {{
    {"Write Exclusive", SCSI_PR_TYPE_WE},
    {"Exclusive Access", SCSI_PR_TYPE_EA},
    {"Write Exclusive, registrants only", SCSI_PR_TYPE_WERO},
    {"Exclusive Access, registrants only", SCSI_PR_TYPE_EARO},
    {"Write Exclusive, all registrants", SCSI_PR_TYPE_WEAR},
    {"Exclusive Access, all registrants", SCSI_PR_TYPE_EAAR},
}};

// Holds the pointer given to mpathSetToolDir, not a copy, so that string must outlive the tool
// runs that follow.
const CodChar* gToolDir = kDefaultToolDir;

// Returns 0 also for a line that holds nothing of interest, and nonzero only for a malformed
// number. The record is the caller's struct, passed untyped through runTool.
typedef CodResult (*LineParser)(const CodChar* line, void* record);

// The number is not always an errno: runTool also passes the signal or the exit status of a failed
// tool.
CodResult raiseSystemCall(const CodChar* call, CodInt32 number)
{
    COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", call, number);
    return -1;
}

CodResult raiseInvalid(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", reason);
    return -1;
}

// ^/dev/[A-Za-z0-9/_.:-]+$
CodResult checkDevice(const CodChar* device)
{
    size_t prefix = strlen(kDevPrefix);
    // A null device counts as length 0 and is refused before strncmp could touch it. strnlen stops
    // at 256, so an overlong path is not scanned to its end.
    size_t len = device == nullptr ? 0 : strnlen(device, kDevicePathMax + 1);
    // Something must follow the prefix: "/dev/" alone has length 5 and is refused.
    bool valid = len > prefix && len <= kDevicePathMax && strncmp(device, kDevPrefix, prefix) == 0;
    for (size_t i = prefix; valid && i < len; i++) {
        unsigned char c = static_cast<unsigned char>(device[i]);
        valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
                c == '.' || c == ':' || c == '-';
    }
    return valid ? 0 : raiseInvalid("device path is invalid");
}

std::string hex(CodUint64 v)
{
    CodChar buf[24];
    snprintf(buf, sizeof(buf), "%lx", v);
    return buf;
}

std::string dec(CodInt32 v)
{
    CodChar buf[16];
    snprintf(buf, sizeof(buf), "%d", v);
    return buf;
}

bool isSpace(CodChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text after marker up to white space, with one trailing "," dropped.
std::string tokenAfter(const CodChar* at, size_t markerLen)
{
    // In "Key = 0xabc, next" with the marker "Key = 0x", p starts at "abc," and the token becomes
    // "abc". A marker at the very end of the line gives an empty token.
    const CodChar* p = at + markerLen;
    const CodChar* end = p;
    while (*end != '\0' && !isSpace(*end)) {
        end++;
    }
    std::string token(p, static_cast<size_t>(end - p));
    if (!token.empty() && token.back() == ',') {
        token.pop_back();
    }
    return token;
}

// maxDigits must fit the width of T, 8 for 32 bits and 16 for 64, so that no digit is shifted out.
// Null or empty text gives 0, and *value is written only on success.
template <typename T>
CodResult hexToNumber(const CodChar* text, size_t maxDigits, T* value)
{
    size_t len = text == nullptr ? 0 : strnlen(text, maxDigits + 1);
    if (len > maxDigits) {
        return raiseInvalid("hexadecimal text is invalid");
    }
    T v = 0;
    for (size_t i = 0; i < len; i++) {
        CodChar c = text[i];
        CodUint32 d;
        if (c >= '0' && c <= '9') {
            d = static_cast<CodUint32>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<CodUint32>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<CodUint32>(c - 'A' + 10);
        } else {
            return raiseInvalid("hexadecimal text is invalid");
        }
        // Each digit moves the value up by four bits: "1f" gives 1, then 1 * 16 + 15 = 31.
        v = static_cast<T>((v << 4) | d);
    }
    *value = v;
    return 0;
}

// Fits the typed parser to LineParser; the cast holds because oxiMpathReadKeys passes a
// ScsiRegisterInfo along with it.
CodResult parseKeys(const CodChar* line, void* record)
{
    return mpathParseKeysLine(line, static_cast<ScsiRegisterInfo*>(record));
}

CodResult parseReservation(const CodChar* line, void* record)
{
    return mpathParseReservationLine(line, static_cast<ScsiReservationInfo*>(record));
}

// One output line (at most MPATH_LINE_SIZE - 1 characters) to the parser, or to the log.
CodResult takeLine(std::string& line, LineParser parser, void* record, bool& parseFailed)
{
    if (parser == nullptr) {
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        COD_LOG(COD_LOG_LEVEL_TRACE, 0, "[MPATH] %s", line.c_str());
    } else if (!parseFailed && parser(line.c_str(), record) != 0) {
        // Later lines are still consumed but no longer parsed, so the tool can write to its end
        // and the first error stays the one reported.
        parseFailed = true;
    }
    line.clear();
    return 0;
}

// Rebuilds lines from reads that may end anywhere: line carries over from one buffer to the next,
// and a last line without a newline is handed over after the loop.
void readOutput(int fd, LineParser parser, void* record, bool& parseFailed)
{
    std::string line;
    CodChar buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; i++) {
            line.push_back(buf[i]);
            // A longer line goes out in pieces, which keeps memory bounded whatever the tool
            // prints.
            if (buf[i] == '\n' || line.size() == MPATH_LINE_SIZE - 1) {
                takeLine(line, parser, record, parseFailed);
            }
        }
    }
    if (!line.empty()) {
        takeLine(line, parser, record, parseFailed);
    }
}

// Runs a tool from the tools' folder. Quiet commands send both outputs to /dev/null; the others
// hand their standard output to the parser, or to the log at TRACE.
CodResult runTool(const CodChar* tool, const std::vector<std::string>& args, bool quiet, LineParser parser,
                  void* record)
{
    std::string path = std::string(gToolDir) + "/" + tool;
    std::vector<CodChar*> argv;
    // The vector only points into path and args, so both must stay unchanged until posix_spawn
    // returns.
    argv.push_back(path.data());
    for (const std::string& a : args) {
        argv.push_back(const_cast<CodChar*>(a.c_str()));
    }
    argv.push_back(nullptr);

    // -1 marks an end that is not open. Quiet runs never open the pipe, and the checks below rely
    // on this value.
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        // With O_CLOEXEC neither original end leaks into the tool; the dup2 below gives it a
        // standard output without that flag.
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            CodInt32 err = errno;
            posix_spawn_file_actions_destroy(&actions);
            return raiseSystemCall("popen", err);
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    }
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, so rc is what gets raised
    // below.
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading, or read would never see the end of the
    // output.
    if (pipeFds[1] >= 0) {
        close(pipeFds[1]);
    }
    if (rc != 0) {
        if (pipeFds[0] >= 0) {
            close(pipeFds[0]);
        }
        return raiseSystemCall("popen", rc);
    }
    bool parseFailed = false;
    if (pipeFds[0] >= 0) {
        // The pipe is drained before waitpid: a tool that filled it would block and never exit.
        readOutput(pipeFds[0], parser, record, parseFailed);
        close(pipeFds[0]);
    }
    int status = 0;
    pid_t waited;
    // A signal to this process must not end the wait early, or the tool's result would be lost and
    // the child left unreaped.
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        return raiseSystemCall("pclose", errno);
    }
    // A tool killed half way may have changed nothing, or part: never a success.
    if (WIFSIGNALED(status)) {
        return raiseSystemCall("mpath popen", WTERMSIG(status));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return raiseSystemCall("mpath popen", WIFEXITED(status) ? WEXITSTATUS(status) : status);
    }
    // A parse error counts only here, after the tool itself has succeeded; a bad exit status is
    // reported first.
    return parseFailed ? -1 : 0;
}

// Appends the device after the options, as the last argument of mpathpersist.
CodResult persist(const std::vector<std::string>& args, const CodChar* device, bool quiet, LineParser parser,
                  void* record)
{
    std::vector<std::string> all = args;
    all.emplace_back(device);
    return runTool(kPersist, all, quiet, parser, record);
}

// Tells multipathd the node's key of a device-mapper device; its failures never fail the fence.
void keyFileStep(const CodChar* device, bool set, CodUint64 key)
{
    // Other names, such as /dev/mapper/x, return here without a run of multipathd. For /dev/dm-3
    // and key 0x1f the arguments become "map dm-3 setprkey key 1f".
    if (strncmp(device, kDmPrefix, strlen(kDmPrefix)) != 0) {
        return;
    }
    std::vector<std::string> args = {"map", device + strlen(kDevPrefix)};
    if (set) {
        args.insert(args.end(), {"setprkey", "key", hex(key)});
    } else {
        args.emplace_back("unsetprkey");
    }
    // The depth taken here lets the loop below pop just the errors of this run and keep those the
    // caller already had.
    CodUint32 depth = codGetErrorStackDepth();
    if (runTool(kDaemon, args, false, nullptr, nullptr) != 0) {
        while (codGetErrorStackDepth() > depth) {
            codCleanCurError();
        }
    }
}

}  // namespace

// Null restores the default folder.
void mpathSetToolDir(const CodChar* dir)
{
    gToolDir = dir != nullptr ? dir : kDefaultToolDir;
}

// At most 8 digits: "ffffffff" is the largest value, and a ninth digit is refused even if the
// number starts with zeros.
CodResult hexStrToU32(const CodChar* text, CodUint32* value)
{
    return hexToNumber(text, 8, value);
}

CodResult hexStrToU64(const CodChar* text, CodUint64* value)
{
    return hexToNumber(text, 16, value);
}

// Reads a line as the generation, as a key or as neither. The generation marker is tried first
// because it contains "0x" itself and would otherwise be taken for a key. The record must be
// zeroed before the first line, since keyCount drives both the duplicate check and the next free
// slot.
CodResult mpathParseKeysLine(const CodChar* line, ScsiRegisterInfo* info)
{
    const CodChar* at = strstr(line, kGenerationMarker);
    if (at != nullptr) {
        return hexStrToU32(tokenAfter(at, strlen(kGenerationMarker)).c_str(), &info->prGeneration);
    }
    at = strstr(line, kHexMarker);
    if (at == nullptr) {
        return 0;
    }
    CodUint64 key = 0;
    if (hexStrToU64(tokenAfter(at, strlen(kHexMarker)).c_str(), &key) != 0) {
        return -1;
    }
    // Every path of the device reports the same keys.
    for (CodUint32 i = 0; i < info->keyCount; i++) {
        if (info->keys[i] == key) {
            return 0;
        }
    }
    // Keys beyond the record's capacity are dropped without an error, so keyCount never passes
    // SCSI_PR_MAX_KEYS.
    if (info->keyCount < SCSI_PR_MAX_KEYS) {
        info->keys[info->keyCount++] = key;
    }
    return 0;
}

// Fills whichever fields the line carries. They may be spread over several lines, and a line
// without a field leaves its earlier value alone.
CodResult mpathParseReservationLine(const CodChar* line, ScsiReservationInfo* info)
{
    const CodChar* at = strstr(line, kGenerationMarker);
    if (at != nullptr && hexStrToU32(tokenAfter(at, strlen(kGenerationMarker)).c_str(), &info->prGeneration) != 0) {
        return -1;
    }
    at = strstr(line, kKeyMarker);
    if (at != nullptr && hexStrToU64(tokenAfter(at, strlen(kKeyMarker)).c_str(), &info->reservationKey) != 0) {
        return -1;
    }
    size_t best = 0;
    for (const TypeText& t : kTypeTexts) {
        size_t len = strlen(t.text);
        // For "Exclusive Access, registrants only" the 16-character text matches first, then the
        // 34-character one replaces it. If nothing matches, the type stays as it was.
        if (len > best && strstr(line, t.text) != nullptr) {
            best = len;
            info->type = t.type;
        }
    }
    return 0;
}

// Sends only the new key (-S) and no current one. The daemon is told the key before the
// registration runs.
CodResult oxiMpathRegister(const CodChar* device, CodUint64 sark)
{
    if (checkDevice(device) != 0) {
        return -1;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[MPATH] Register, sark: %lx, device: %s", sark, device);
    keyFileStep(device, true, sark);
    return persist({"-o", "-G", "-S", hex(sark)}, device, true, nullptr, nullptr);
}

// Works in the reverse order of oxiMpathRegister: the daemon's key is dropped only after the tool
// has succeeded, so a failed unregister leaves it set.
CodResult oxiMpathUnregister(const CodChar* device, CodUint64 rk)
{
    if (checkDevice(device) != 0) {
        return -1;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[MPATH] Unregister, rk: %lx, device: %s", rk, device);
    if (persist({"-o", "-G", "-K", hex(rk)}, device, true, nullptr, nullptr) != 0) {
        return -1;
    }
    keyFileStep(device, false, 0);
    return 0;
}

// The type is passed in decimal but the key in hexadecimal without a prefix: type 5 and key 0x1f
// become "-T 5 -K 1f".
CodResult oxiMpathReserve(const CodChar* device, CodUint64 rk, CodInt32 type)
{
    if (checkDevice(device) != 0) {
        return -1;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[MPATH] Reserve, rk: %lx, type: %d, device: %s", rk, type, device);
    return persist({"-o", "-R", "-T", dec(type), "-K", hex(rk)}, device, true, nullptr, nullptr);
}

CodResult oxiMpathRelease(const CodChar* device, CodUint64 rk, CodInt32 type)
{
    if (checkDevice(device) != 0) {
        return -1;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[MPATH] Release, rk: %lx, type: %d, device: %s", rk, type, device);
    return persist({"-o", "-L", "-T", dec(type), "-K", hex(rk)}, device, true, nullptr, nullptr);
}

// Clearing removes every registration, the caller's own included, so the daemon has the key during
// the command and loses it only once that has succeeded.
CodResult oxiMpathClear(const CodChar* device, CodUint64 rk)
{
    if (checkDevice(device) != 0) {
        return -1;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[MPATH] Clear, rk: %lx, device: %s", rk, device);
    keyFileStep(device, true, rk);
    if (persist({"-o", "-C", "-K", hex(rk)}, device, true, nullptr, nullptr) != 0) {
        return -1;
    }
    keyFileStep(device, false, 0);
    return 0;
}

// rk is the caller's own key, and the one the daemon is given; sark names the registration to be
// displaced.
CodResult oxiMpathPreempt(const CodChar* device, CodUint64 rk, CodUint64 sark, CodInt32 type)
{
    if (checkDevice(device) != 0) {
        return -1;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[MPATH] Preempt, rk: %lx, sark: %lx, type: %d, device: %s", rk, sark, type,
            device);
    keyFileStep(device, true, rk);
    return persist({"-o", "-P", "-T", dec(type), "-K", hex(rk), "-S", hex(sark)}, device, true, nullptr, nullptr);
}

// Takes the same steps as oxiMpathPreempt, with -A in place of -P so that the displaced holder's
// commands are aborted too.
CodResult oxiMpathPreemptAbort(const CodChar* device, CodUint64 rk, CodUint64 sark, CodInt32 type)
{
    if (checkDevice(device) != 0) {
        return -1;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[MPATH] Preempt and Abort, rk: %lx, sark: %lx, type: %d, device: %s", rk, sark,
            type, device);
    keyFileStep(device, true, rk);
    return persist({"-o", "-A", "-T", dec(type), "-K", hex(rk), "-S", hex(sark)}, device, true, nullptr, nullptr);
}

// The record is zeroed on entry because the parser counts from keyCount, and again on failure so
// that keys from half-read output are not left in it.
CodResult oxiMpathReadKeys(const CodChar* device, ScsiRegisterInfo* info)
{
    memset(info, 0, sizeof(*info));
    if (checkDevice(device) != 0) {
        return -1;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[MPATH] Read Keys, device: %s", device);
    if (persist({"-i", "-k"}, device, false, parseKeys, info) != 0) {
        memset(info, 0, sizeof(*info));
        return -1;
    }
    return 0;
}

// Zeroed on entry and on failure like oxiMpathReadKeys. After a success, a key and type of 0 mean
// that no line supplied them.
CodResult oxiMpathReadReserve(const CodChar* device, ScsiReservationInfo* info)
{
    memset(info, 0, sizeof(*info));
    if (checkDevice(device) != 0) {
        return -1;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[MPATH] Read Reservation Info, device: %s", device);
    if (persist({"-i", "-r"}, device, false, parseReservation, info) != 0) {
        memset(info, 0, sizeof(*info));
        return -1;
    }
    return 0;
}

// Runs no tool: the request goes straight to the device through SG_IO, and errors are those of the
// SCSI functions.
CodResult oxiMpathReportCapability(const CodChar* device, ScsiCapabilityInfo* info)
{
    return oxiScsiReportCapability(device, info);
}
