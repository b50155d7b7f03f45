/*
 * oxi_cgroup.cpp
 *    CPU control through the control-group file system: folders, quotas, shares, thread moves and
 *    statistics, for version 1 and version 2 hierarchies.
 */
#include <fcntl.h>
#include <strings.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "adr/oxi_log_base.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "io/oxi_file.h"
#include "rescgroup/oxi_cgroup.h"
#include "rescgroup/oxi_cgroup_internal.h"
#include "utils/oxi_os_stat.h"
#include "utils/oxi_safec.h"

// Maps consumer groups and background threads onto cpu control-group folders, and steers them by
// writing short text values into the kernel's control files. cgroupInit has to run first: it
// stores the mode, detects the hierarchy version and builds the node path in gCgroup, which the
// later group calls read. Those calls return success without touching a file while CPU control is
// off, and are refused while it is on but the version is unknown. A typical path runs from a plan
// and group name through groupFolder to a folder, then through writeControlFile or readControlFile
// to one file in it.
Cgroup gCgroup = {};

// Indexed by CgroupVersion, so the row order must follow that enum; row 0 stands for the invalid
// version and holds no usable names. The version 1 base path starts with "cpu/" because each
// controller has its own mount there, while version 2 keeps all controllers in one tree.
const CgroupCpuFile gCpuFiles[3] = {
    {"", "", "", ""},
    {"cpu/ZORDB", "cpu.shares", "cpu.cfs_quota_us", "tasks"},
    {"ZORDB", "cpu.weight", "cpu.max", "cgroup.threads"},
};

namespace {

constexpr CodUint32 kPathSize = 256;
constexpr CodUint32 kValueSize = 255;
constexpr CodUint32 kReadSize = 512;
// The quota arithmetic in setCpuQuota rests on this period: one percent of it is 1000
// microseconds, the factor used there. Version 2 writes the period next to the quota; version 1
// writes the quota alone and relies on the group's period being the kernel default of the same
// 100000.
constexpr CodInt32 kPeriodUs = 100000;
constexpr CodInt64 kWeightMin = 1;
constexpr CodInt64 kWeightMax = 10000;

constexpr const CodChar* kSysGroup = "SYS_GROUP";
constexpr const CodChar* kDefaultGroup = "DEFAULT_CONSUMER_GROUP";
constexpr const CodChar* kToAllPlan = "TOALL";

// Position is meaning: callers index this by CgroupResSysThreadName or by a plain number, so a new
// name must go in at its enum position. The names are also the folder names under SYS_GROUP. If
// the count grew without a name being added, the last entries would be null pointers.
constexpr std::array<const CodChar*, CGROUP_SYS_THREAD_COUNT> kSysThreadNames = {
    "HEALTH_MONITOR", "ZORDB", "TIMER", "BUFFER_POOL", "PRELOADER", "SMON", "CKPT", "DBWR",
    "LISTENER_LOG", "TCP_LSNR", "HOT_CACHE_RECYCLE", "LOGW", "MMON", "JOB_QUEUE", "USER_SYS",
};

// Leaves fsType untouched on failure, so the result must be checked before the type is used.
CodInt32 statfsProbe(const CodChar* path, CodInt64* fsType)
{
    struct statfs st;
    if (statfs(path, &st) != 0) {
        return -1;
    }
    *fsType = static_cast<CodInt64>(st.f_type);
    return 0;
}

// Filesystem detection and the CPU count both go through replaceable pointers, which the two
// setters below exchange; a null argument there puts these defaults back.
CgroupFsTypeProbe gFsTypeProbe = statfsProbe;
CgroupCpuCountSource gCpuCountSource = getAvailableCpuNum;

CodInt64 cpuCount()
{
    // A count that cannot be read must not turn a quota into 0 (which stops the group).
    return std::max<CodInt64>(gCpuCountSource(), 1);
}

// Tests one bit of the mode, since other resource modes may be set along with it. The answer says
// nothing about whether a version was found.
CodBool cpuControlOn()
{
    return (static_cast<CodUint32>(gCgroup.mode) & RSRC_MODE_CPU) != 0 ? COD_TRUE : COD_FALSE;
}

CodResult formatText(CodChar* out, CodUint32 capacity, const CodChar* fmt, ...) __attribute__((format(printf, 3, 4)));

// All or nothing: text that does not fit is replaced by an empty string and an error, so a
// truncated path is never handed on. vsnprintf returns the length it wanted to write without the
// NUL, hence a result equal to the capacity is already too long.
CodResult formatText(CodChar* out, CodUint32 capacity, const CodChar* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out, capacity, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<CodUint32>(n) >= capacity) {
        out[0] = '\0';
        COD_RAISE(ERR_CMM_FORMAT_STR_OVERFLOW, "the formatted string length(%u) is longer than the buffer size(%u)",
                  static_cast<CodUint32>(n < 0 ? 0 : n), capacity);
        return -1;
    }
    return 0;
}

CodResult raiseNotMounted()
{
    COD_RAISE(ERR_RES_CGROUP_NO_MOUNT, "resource control is not mounted");
    return -1;
}

// Only names that cannot walk out of their folder, hide as dot files or hold path separators
// become folder names.
CodResult checkFolderName(const CodChar* name)
{
    // Looking one character past the limit is enough to tell a name that is too long from one that
    // just fits, without scanning an unbounded string. A null name counts as length 0 and is
    // refused.
    size_t len = name == nullptr ? 0 : strnlen(name, CGROUP_FOLDER_NAME_MAX + 1);
    bool valid = len > 0 && len <= CGROUP_FOLDER_NAME_MAX && name[0] != '.';
    for (size_t i = 0; valid && i < len; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '$' || c == '#';
    }
    if (!valid) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "cgroup name is invalid");
        return -1;
    }
    return 0;
}

// Opens without a create flag, so a control file the kernel does not offer is an error rather than
// a new file. The value goes out in a single write, without its NUL or a line feed.
CodResult writeControlFile(const CodChar* folder, const CodChar* file, const CodChar* value)
{
    CodChar path[kPathSize];
    if (formatText(path, kPathSize, "%s/%s", folder, file) != 0) {
        return -1;
    }
    CodInt32 handle = -1;
    if (openFile(path, O_WRONLY, &handle) != 0) {
        return -1;
    }
    CodUint32 len = static_cast<CodUint32>(strnlen(value, kValueSize - 1));
    CodResult ret = writeFile(handle, 0, value, len);
    closeFile(handle);
    return ret;
}

// At most 512 bytes of the file, NUL-terminated, into buffer (kReadSize + 1 bytes); got is the
// count read.
CodResult readControlFile(const CodChar* folder, const CodChar* file, CodChar* buffer, CodUint32* got)
{
    CodChar path[kPathSize];
    if (formatText(path, kPathSize, "%s/%s", folder, file) != 0) {
        return -1;
    }
    CodInt32 handle = -1;
    if (openFile(path, O_RDONLY, &handle) != 0) {
        return -1;
    }
    *got = 0;
    // The count is clamped and set to 0 on failure, so the terminator below lands inside the
    // buffer and a failed read leaves an empty string.
    CodResult ret = readFile(handle, 0, buffer, kReadSize, got);
    closeFile(handle);
    *got = ret == 0 ? std::min(*got, kReadSize) : 0;
    buffer[*got] = '\0';
    return ret;
}

// Makes the folder when missing. Another thread or process making the same group at the same time
// is no failure: the folder is there as asked.
bool makeFolder(const CodChar* path)
{
    if (isDirectory(path) || createDir(path) == 0) {
        return true;
    }
    // The second look settles a lost race: if the folder exists now, the error raised by createDir
    // is taken off again so that a successful call leaves nothing behind for codGetErrorCode to
    // find.
    if (isDirectory(path)) {
        codCleanCurError();
        return true;
    }
    return false;
}

// Makes the folder when missing; under version 2 every folder becomes a threaded group that hands
// the cpu controller on, so that threads rather than processes are moved.
CodResult prepareFolder(const CodChar* path, const CodChar* name)
{
    bool ok = makeFolder(path);
    if (ok && gCgroup.version == CGROUP_V2) {
        // The type is written first: a threaded group may hold threads and pass the cpu controller
        // to its children at the same time, which an ordinary version 2 group below the root may
        // not. A child folder gets its cpu.* files only once its parent lists cpu in
        // cgroup.subtree_control.
        ok = writeControlFile(path, "cgroup.type", "threaded") == 0 &&
             writeControlFile(path, "cgroup.subtree_control", "+cpu") == 0;
    }
    if (!ok) {
        COD_RAISE(ERR_RES_CGROUP_CREATE_FAIL, "resource control cgroup name %s is failed to be created", name);
        return -1;
    }
    return 0;
}

// Turns a share into the unit of each version. Version 1 multiplies by 1024, so share 10 becomes
// 10240. Version 2 multiplies by the CPU count and clamps: share 50 on 8 CPUs gives 400, share 0
// is raised to 1, and share 100 on 128 CPUs is cut from 12800 to 10000.
CodResult setCpuShares(const CodChar* path, CodInt32 share)
{
    CodChar value[kValueSize];
    if (gCgroup.version == CGROUP_V1) {
        (void)formatText(value, kValueSize, "%lld", static_cast<long long>(share) * 1024);
        return writeControlFile(path, gCpuFiles[CGROUP_V1].sharesFile, value);
    }
    if (gCgroup.version == CGROUP_V2) {
        // The kernel takes weights from 1 to 10000 only.
        CodInt64 weight = std::clamp<CodInt64>(static_cast<CodInt64>(share) * cpuCount(), kWeightMin, kWeightMax);
        (void)formatText(value, kValueSize, "%lld", static_cast<long long>(weight));
        return writeControlFile(path, gCpuFiles[CGROUP_V2].sharesFile, value);
    }
    return raiseNotMounted();
}

// Reads limit as a percentage of the whole machine, not of one CPU. With limit 50 on 8 CPUs the
// quota is 50 * 1000 * 8 = 400000 microseconds per 100000 period, the time of 4 CPUs. Limit 0
// means no limit, written as -1 in version 1 and as "max" in version 2; a literal 0 would not say
// that.
CodResult setCpuQuota(const CodChar* path, CodInt32 limit)
{
    CodChar value[kValueSize];
    long long quota = static_cast<long long>(limit) * 1000 * cpuCount();
    if (gCgroup.version == CGROUP_V1) {
        if (limit == 0) {
            (void)formatText(value, kValueSize, "-1");
        } else {
            (void)formatText(value, kValueSize, "%lld", quota);
        }
        return writeControlFile(path, gCpuFiles[CGROUP_V1].cfsQuotaFile, value);
    }
    if (gCgroup.version == CGROUP_V2) {
        if (limit == 0) {
            (void)formatText(value, kValueSize, "max %d", kPeriodUs);
        } else {
            (void)formatText(value, kValueSize, "%lld %d", quota, kPeriodUs);
        }
        return writeControlFile(path, gCpuFiles[CGROUP_V2].cfsQuotaFile, value);
    }
    return raiseNotMounted();
}

// Ignores case, and a null plan matches nothing, so groupFolder treats it as an ordinary user
// plan.
bool isPlan(const CodChar* plan, const CodChar* name)
{
    return plan != nullptr && strcasecmp(plan, name) == 0;
}

// The folder of a consumer group: its own name under the system and all-sessions plans (checked
// first), "USER_GROUP_<id>" under any other plan; inside the system folder under the system plan.
CodResult groupFolder(const CodChar* plan, const CodChar* group, CodUint64 id, CodChar* path)
{
    // Names that come from callers pass checkFolderName before they enter a path; the numbered
    // form needs no check because it is built from digits. For example, plan SYS_GROUP with group
    // SMON gives <node>/SYS_GROUP/SMON, while a user plan with id 7 gives <node>/USER_GROUP_7 and
    // ignores the group name.
    CodChar name[CGROUP_NAME_SIZE];
    if (isPlan(plan, kSysGroup) || isPlan(plan, kToAllPlan)) {
        if (checkFolderName(group) != 0) {
            return -1;
        }
        codSafeStrCpy(name, sizeof(name), group);
    } else if (formatText(name, sizeof(name), "USER_GROUP_%lu", id) != 0) {
        return -1;
    }
    if (isPlan(plan, kSysGroup)) {
        return formatText(path, kPathSize, "%s/%s/%s", gCgroup.cpuNodePath, kSysGroup, name);
    }
    return formatText(path, kPathSize, "%s/%s", gCgroup.cpuNodePath, name);
}

CodResult writeThread(const CodChar* folder, CodUint32 threadId)
{
    // The version must be checked before it indexes gCpuFiles: the invalid row has an empty file
    // name, and the path would then point at the folder itself.
    if (gCgroup.version != CGROUP_V1 && gCgroup.version != CGROUP_V2) {
        return raiseNotMounted();
    }
    CodChar value[kValueSize];
    (void)formatText(value, kValueSize, "%u", threadId);
    return writeControlFile(folder, gCpuFiles[gCgroup.version].taskFile, value);
}

CodResult writeThreadToDefault(CodUint32 threadId)
{
    CodChar path[kPathSize];
    if (formatText(path, kPathSize, "%s/%s", gCgroup.cpuNodePath, kDefaultGroup) != 0) {
        return -1;
    }
    return writeThread(path, threadId);
}

struct StatKey {
    const CodChar* key;
    CodChar* out;
};

// Each value is found by the first word of its line, so lines that other kernels add or put in
// between change nothing; a key that is missing leaves its value empty. A line the read cut off
// (no line feed, file longer than the read) is not taken.
void readStatKeys(const CodChar* text, CodUint32 got, const StatKey* keys, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        keys[i].out[0] = '\0';
    }
    const CodChar* p = text;
    while (*p != '\0') {
        const CodChar* end = strchr(p, '\n');
        // A last line without a line feed is accepted when the read was short, since the file then
        // really ended there. With a full 512 bytes it may be half a number, such as 12 out of
        // 1234, so it is dropped.
        if (end == nullptr && got >= kReadSize) {
            break;
        }
        size_t len = end == nullptr ? strlen(p) : static_cast<size_t>(end - p);
        CodChar one[kReadSize + 1];
        memcpy(one, p, len);
        one[len] = '\0';
        CodChar word[kReadSize + 1];
        CodChar value[kValueSize + 1];
        // The widths in the format repeat kReadSize and kValueSize by hand; changing either
        // constant means changing them too, or the scan could overrun word or value. Blank lines
        // and lines with a single word yield fewer than 2 fields and are skipped.
        if (sscanf(one, "%512s %255s", word, value) == 2) {
            for (size_t i = 0; i < count; i++) {
                // The first line with a key wins, because a filled output is not overwritten.
                if (strcmp(word, keys[i].key) == 0 && keys[i].out[0] == '\0') {
                    codSafeStrCpy(keys[i].out, CGROUP_STAT_SIZE, value);
                }
            }
        }
        p += len;
        if (*p == '\n') {
            p++;
        }
    }
}

// Version 1 spreads the figures over two files, version 2 has them in one. Values are copied as
// text with no conversion, so their units are the kernel's: clock ticks for user and system and
// nanoseconds for throttled time in version 1, microseconds in version 2. Callers check the
// version first, as anything other than version 1 is read as version 2.
CodResult readCpuStat(CpuStat* stat, const CodChar* folder)
{
    CodChar text[kReadSize + 1];
    CodUint32 got = 0;
    if (gCgroup.version == CGROUP_V1) {
        if (readControlFile(folder, "cpuacct.stat", text, &got) != 0) {
            return -1;
        }
        const StatKey acct[] = {{"user", stat->user}, {"system", stat->system}};
        readStatKeys(text, got, acct, 2);
        // Reusing the buffer is fine here because the values of the first file have already been
        // copied out. If this read fails, user and system stay filled although the call reports an
        // error.
        if (readControlFile(folder, "cpu.stat", text, &got) != 0) {
            return -1;
        }
        const StatKey cpu[] = {
            {"nr_periods", stat->nrPeriods}, {"nr_throttled", stat->nrThrottled}, {"throttled_time", stat->throttledTime}};
        readStatKeys(text, got, cpu, 3);
        return 0;
    }
    if (readControlFile(folder, "cpu.stat", text, &got) != 0) {
        return -1;
    }
    const StatKey cpu[] = {{"user_usec", stat->user},
                           {"system_usec", stat->system},
                           {"nr_periods", stat->nrPeriods},
                           {"nr_throttled", stat->nrThrottled},
                           {"throttled_usec", stat->throttledTime}};
    readStatKeys(text, got, cpu, 5);
    return 0;
}

// Empties the result fields only; plan and consumerGroup are inputs that the lookup still needs.
void clearStatOutputs(CpuStat* stat)
{
    stat->user[0] = '\0';
    stat->system[0] = '\0';
    stat->nrPeriods[0] = '\0';
    stat->nrThrottled[0] = '\0';
    stat->throttledTime[0] = '\0';
}

}  // namespace

void cgroupSetFsTypeProbe(CgroupFsTypeProbe probe)
{
    gFsTypeProbe = probe != nullptr ? probe : statfsProbe;
}

void cgroupSetCpuCountSource(CgroupCpuCountSource source)
{
    gCpuCountSource = source != nullptr ? source : getAvailableCpuNum;
}

// Judges by the filesystem type at the root alone. The output is set to invalid before anything
// can fail, so callers never see a stale version.
CodResult getCgroupVersion(const CodChar* cgroupRootDir, CgroupVersion* version)
{
    *version = CGROUP_INVALID_VERSION;
    CodInt64 type = 0;
    if (cgroupRootDir == nullptr || gFsTypeProbe(cgroupRootDir, &type) != 0) {
        COD_RAISE(ERR_RES_CGROUP_ROOT_DIR_HANDLE, "resource control root dir %s is invalid",
                  cgroupRootDir == nullptr ? "" : cgroupRootDir);
        return -1;
    }
    if (type == CGROUP2_FS_MAGIC) {
        *version = CGROUP_V2;
        return 0;
    }
    // Version 1 mounts each controller on its own; their common root is a tmpfs of controller
    // folders. Such a root is version 1 whether or not the cpu controller is mounted under it:
    // without CPU control the start must still succeed, and with it the missing cluster folder
    // is what gets reported.
    if (type == CGROUP1_FS_MAGIC || type == CGROUP_TMPFS_MAGIC) {
        *version = CGROUP_V1;
        return 0;
    }
    return raiseNotMounted();
}

CodResult cgroupInit(CodChar* hostPath, RsrcMode mode, CodChar* clusterId, CodChar* nodeId)
{
    // Stored before any check, so after a failed start the mode still shows CPU control as on and
    // group calls report not mounted instead of quietly succeeding.
    gCgroup.mode = mode;
    // The version is known only once the paths are built: until then every group operation is
    // refused as not mounted rather than made from an empty or an earlier start's path.
    gCgroup.version = CGROUP_INVALID_VERSION;
    const CodChar* root = hostPath == nullptr ? "" : hostPath;
    // A length equal to the size is refused as well, since the NUL would no longer fit.
    if (strnlen(root, CGROUP_HOST_PATH_SIZE) >= CGROUP_HOST_PATH_SIZE) {
        COD_RAISE(ERR_RES_CGROUP_ROOT_DIR_LENGTH_TOO_LONG, "resource control root dir %s is too long", root);
        return -1;
    }
    CgroupVersion version = CGROUP_INVALID_VERSION;
    if (getCgroupVersion(root, &version) != 0 || version == CGROUP_INVALID_VERSION) {
        COD_RAISE(ERR_RES_CGROUP_ROOT_DIR_HANDLE, "resource control root dir %s is invalid", root);
        return -1;
    }
    codSafeStrCpy(gCgroup.hostPath, sizeof(gCgroup.hostPath), root);
    if (clusterId == nullptr || clusterId[0] == '\0') {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "cluster id is null");
        return -1;
    }
    if (nodeId == nullptr || nodeId[0] == '\0') {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "node id is null");
        return -1;
    }
    // With root /sys/fs/cgroup, cluster c1 and node n1, version 1 gives
    // /sys/fs/cgroup/cpu/ZORDB/c1/n1 and version 2 gives /sys/fs/cgroup/ZORDB/c1/n1. The node path
    // is built from the cluster path, so the order of the two calls matters.
    if (formatText(gCgroup.cpuClusterPath, CGROUP_CPU_PATH_SIZE, "%s/%s/%s", root, gCpuFiles[version].basePath,
                   clusterId) != 0 ||
        formatText(gCgroup.cpuNodePath, CGROUP_CPU_PATH_SIZE, "%s/%s", gCgroup.cpuClusterPath, nodeId) != 0) {
        guardErrorCode();
        return -1;
    }
    gCgroup.version = version;
    if (!cpuControlOn()) {
        return 0;
    }
    // The cluster folder has to exist beforehand; only the node folder and what lies below it are
    // made here.
    if (!isDirectory(gCgroup.cpuClusterPath)) {
        COD_RAISE(ERR_RES_CGROUP_CLUSTER_DIR_NOT_EXISTING,
                  "cgroup directory %s is not existed, please create cgroup directory first", gCgroup.cpuClusterPath);
        return -1;
    }
    if (version == CGROUP_V2) {
        // The process file always moves a whole process, so it is given the process id; single
        // threads move later through the thread file of their group.
        CodChar folder[kPathSize];
        CodChar pid[kValueSize];
        (void)formatText(pid, kValueSize, "%u", static_cast<CodUint32>(getpid()));
        // Must come before threads are moved: the kernel lets a single thread change groups only
        // within the threaded domain its process belongs to. On failure the CPU bit is cleared, so
        // later group calls become no-ops that return success, while this start still returns an
        // error.
        if (formatText(folder, kPathSize, "%s/%s", root, gCpuFiles[CGROUP_V2].basePath) != 0 ||
            writeControlFile(folder, "cgroup.procs", pid) != 0) {
            CodUint32 rest = static_cast<CodUint32>(gCgroup.mode) & ~static_cast<CodUint32>(RSRC_MODE_CPU);
            gCgroup.mode = static_cast<RsrcMode>(rest);
            return -1;
        }
    }
    CodChar path[kPathSize];
    // Parents come before children: the node folder, then the two groups in it, then one folder
    // per background thread inside SYS_GROUP. Folders left by an earlier start are reused.
    if (prepareFolder(gCgroup.cpuNodePath, nodeId) != 0) {
        return -1;
    }
    if (formatText(path, kPathSize, "%s/%s", gCgroup.cpuNodePath, kSysGroup) != 0 ||
        prepareFolder(path, kSysGroup) != 0) {
        return -1;
    }
    if (formatText(path, kPathSize, "%s/%s", gCgroup.cpuNodePath, kDefaultGroup) != 0 ||
        prepareFolder(path, kDefaultGroup) != 0) {
        return -1;
    }
    for (const CodChar* name : kSysThreadNames) {
        if (formatText(path, kPathSize, "%s/%s/%s", gCgroup.cpuNodePath, kSysGroup, name) != 0 ||
            prepareFolder(path, name) != 0) {
            return -1;
        }
    }
    return 0;
}

// Reflects the mode bit only, so it can answer true after a failed cgroupInit, when group calls
// are still refused.
CodBool cgroupIsOpen(void)
{
    return cpuControlOn();
}

CodBool cgroupIsClose(void)
{
    return cpuControlOn() ? COD_FALSE : COD_TRUE;
}

// Also serves to change a group, since an existing folder is kept and only its values are written
// again. A failure part way leaves the folder, and possibly the new quota, in place.
CodResult cgroupCreateConsumerGroup(CgroupCtx* ctx)
{
    if (!cpuControlOn()) {
        return 0;
    }
    if (ctx == nullptr) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "ctx is null");
        return -1;
    }
    // Without a known version there are no paths either: nothing may be made.
    if (gCgroup.version != CGROUP_V1 && gCgroup.version != CGROUP_V2) {
        return raiseNotMounted();
    }
    CodChar path[kPathSize];
    if (groupFolder(ctx->plan, ctx->consumerGroup, ctx->consumerGroupId, path) != 0) {
        return -1;
    }
    if (!makeFolder(path)) {
        COD_RAISE(ERR_RES_CGROUP_CREATE_FAIL, "resource control cgroup name %s is failed to be created",
                  ctx->consumerGroup);
        return -1;
    }
    // A limit outside 0 to 100 skips the write and leaves the group's current quota alone, so -1
    // means unchanged while 0 lifts the limit. The share below follows the same range rule.
    if (ctx->cpuLimit >= 0 && ctx->cpuLimit <= 100 && setCpuQuota(path, ctx->cpuLimit) != 0) {
        // A not-mounted error is passed on as it is; other causes are reported as a write failure
        // that names the group.
        if (codGetErrorCode() == ERR_RES_CGROUP_NO_MOUNT) {
            return -1;
        }
        COD_LOG(COD_LOG_LEVEL_DEBUG, ERR_RES_CGROUP_WRITE_FAIL,
                "[RSRC] fail to write cpu.cfs_quota_us, invalid parameter %d", ctx->cpuLimit);
        COD_RAISE(ERR_RES_CGROUP_WRITE_FAIL, "unable to write cgroup file of consumer group %s", ctx->consumerGroup);
        return -1;
    }
    if (ctx->cpuShare >= 0 && ctx->cpuShare <= 100 && setCpuShares(path, ctx->cpuShare) != 0) {
        if (codGetErrorCode() == ERR_RES_CGROUP_NO_MOUNT) {
            return -1;
        }
        COD_LOG(COD_LOG_LEVEL_DEBUG, ERR_RES_CGROUP_WRITE_FAIL, "[RSRC] fail to write cpu.shares, invalid parameter %d",
                ctx->cpuShare);
        COD_RAISE(ERR_RES_CGROUP_WRITE_FAIL, "unable to write cgroup file of consumer group %s", ctx->consumerGroup);
        return -1;
    }
    return 0;
}

// Sets the weight of the whole SYS_GROUP folder against its siblings under the node, which are the
// default group and the consumer groups; the background thread folders inside it keep their own
// weights.
CodResult cgroupUpdateSysGroup(CodInt32 value)
{
    if (!cpuControlOn()) {
        return 0;
    }
    if (gCgroup.version != CGROUP_V1 && gCgroup.version != CGROUP_V2) {
        return raiseNotMounted();
    }
    CodChar path[kPathSize];
    if (formatText(path, kPathSize, "%s/%s", gCgroup.cpuNodePath, kSysGroup) != 0) {
        return -1;
    }
    if (setCpuShares(path, value) != 0) {
        if (codGetErrorCode() != ERR_RES_CGROUP_NO_MOUNT) {
            COD_RAISE(ERR_RES_CGROUP_WRITE_FAIL, "unable to write cgroup file of consumer group %s", kSysGroup);
        }
        return -1;
    }
    return 0;
}

// Picks the folder from the group name. No name goes to the default group, SYS_GROUP goes to its
// USER_SYS subfolder, DEFAULT_CONSUMER_GROUP to the folder of that name, and any other group to
// USER_GROUP_<oid>. When the write fails, the thread is put into the default group instead, yet
// the call still returns -1.
CodResult cgroupMatchUserWriteTid(const CodUint32 threadId, const CodChar* consumerGroup, const CodUint64 oid)
{
    if (!cpuControlOn()) {
        return 0;
    }
    if (consumerGroup == nullptr || consumerGroup[0] == '\0') {
        return writeThreadToDefault(threadId);
    }
    // Any plan name except the two special ones would do; it makes groupFolder use the oid.
    const CodChar* plan = "USER_PLAN";
    const CodChar* group = consumerGroup;
    if (strcasecmp(consumerGroup, kSysGroup) == 0) {
        plan = kSysGroup;
        // The constants replace the caller's spelling because names are compared without regard to
        // case, whereas folder names are case-sensitive.
        group = kSysThreadNames[USER_SYS];
    } else if (strcasecmp(consumerGroup, kDefaultGroup) == 0) {
        plan = kToAllPlan;
        group = kDefaultGroup;
    }
    CodChar path[kPathSize];
    if (groupFolder(plan, group, oid, path) != 0) {
        return -1;
    }
    if (writeThread(path, threadId) == 0) {
        return 0;
    }
    if (codGetErrorCode() == ERR_RES_CGROUP_NO_MOUNT) {
        return -1;
    }
    COD_LOG(COD_LOG_LEVEL_ERROR, codGetErrorCode(),
            "[RSRC] fail to write thread id %d into group %s, rewrite to DEFAULT_GROUP",
            static_cast<CodInt32>(threadId), group);
    // The first failure is the one to report; one of the fallback is dropped.
    CodUint32 depth = codGetErrorStackDepth();
    if (writeThreadToDefault(threadId) != 0) {
        while (codGetErrorStackDepth() > depth) {
            codCleanCurError();
        }
    }
    return -1;
}

CodResult cgroupWriteSysThreadId(CodUint32 threadId, CodChar* sysName)
{
    if (!cpuControlOn()) {
        return 0;
    }
    if (sysName == nullptr) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", " sysName is null");
        return -1;
    }
    if (gCgroup.version != CGROUP_V1 && gCgroup.version != CGROUP_V2) {
        return raiseNotMounted();
    }
    CodChar path[kPathSize];
    // The id is passed as 0 because the system plan uses the name alone. The folder is not created
    // here; it must be one of those cgroupInit made.
    if (groupFolder(kSysGroup, sysName, 0, path) != 0) {
        return -1;
    }
    return writeThread(path, threadId);
}

// With CPU control off this returns success and leaves the outputs untouched. Otherwise they are
// emptied before the first step that can fail, so a refused call does not show old figures.
CodResult cgroupGetCpuStat(CpuStat* cpuStat, CodUint64 oid)
{
    if (!cpuControlOn()) {
        return 0;
    }
    if (cpuStat == nullptr) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "cpuStat is null");
        return -1;
    }
    clearStatOutputs(cpuStat);
    if (gCgroup.version != CGROUP_V1 && gCgroup.version != CGROUP_V2) {
        return raiseNotMounted();
    }
    CodChar path[kPathSize];
    if (groupFolder(cpuStat->plan, cpuStat->consumerGroup, oid, path) != 0) {
        return -1;
    }
    return readCpuStat(cpuStat, path);
}

// Here oid is a position in kSysThreadNames rather than a group id: 5 reads SYS_GROUP/SMON. The
// plan and group in cpuStat are overwritten to match, and the oid handed on has no effect under
// the system plan.
CodResult cgroupGetBackgroundCpuStat(CpuStat* cpuStat, CodUint64 oid)
{
    if (!cpuControlOn()) {
        return 0;
    }
    if (cpuStat == nullptr || oid >= CGROUP_SYS_THREAD_COUNT) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "background group is invalid");
        return -1;
    }
    codSafeStrCpy(cpuStat->plan, sizeof(cpuStat->plan), kSysGroup);
    codSafeStrCpy(cpuStat->consumerGroup, sizeof(cpuStat->consumerGroup), kSysThreadNames[oid]);
    return cgroupGetCpuStat(cpuStat, oid);
}

CodChar* cgroupGetSysThreadName(CgroupResSysThreadName resSysThreadName)
{
    // The unsigned cast turns a negative value into a large one, so a single comparison rejects
    // both ends. The returned text is a shared constant despite its non-const type: callers must
    // neither write to it nor free it.
    CodUint32 id = static_cast<CodUint32>(resSysThreadName);
    return id < kSysThreadNames.size() ? const_cast<CodChar*>(kSysThreadNames[id]) : nullptr;
}
