/*
 * oxi_os_stat.cpp
 *    Processor and memory facts of the machine.
 */
#include "utils/oxi_os_stat.h"

#include <sched.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "utils/oxi_os_stat_internal.h"

namespace {

// Reads processor and memory facts from the kernel's text files and asks the C library for the
// others. The getOs functions hand these fixed paths to readers that accept any path. Socket and
// core counts first need the CPU count, which decides how many cpu directories are visited.
constexpr const char* kCpuInfo = "/proc/cpuinfo";
constexpr const char* kMemInfo = "/proc/meminfo";
constexpr const char* kCpuDir = "/sys/devices/system/cpu";

// unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File openRead(const char* path)
{
    return File(fopen(path, "r"));
}

}  // namespace

CodUint32 codCountCpuInfoLines(const CodChar* path)
{
    File f = openRead(path);
    if (!f) {
        return COD_OS_STAT_UNKNOWN;
    }
    char line[128];
    CodUint32 count = 0;
    while (fgets(line, sizeof(line), f.get()) != nullptr) {
        // fgets stores at most 127 characters here, so a longer line is tested piece by piece.
        if (strstr(line, "processor") != nullptr) {
            count++;
        }
    }
    // fgets also returns null on a read error, so the count stands only if the end of the file was
    // reached.
    return feof(f.get()) && !ferror(f.get()) ? count : COD_OS_STAT_UNKNOWN;
}

CodUint32 codCountDistinctTopology(const CodChar* cpuDir, CodUint32 cpuNum, const CodChar* item)
{
    // An unknown CPU count must not become a loop bound or a buffer size.
    if (cpuNum == COD_OS_STAT_UNKNOWN || cpuNum == 0) {
        return COD_OS_STAT_UNKNOWN;
    }
    // Each mask line is read into cpuNum x 7 bytes, room for any sibling list of that many CPUs.
    std::vector<char> line(static_cast<size_t>(cpuNum) * 7 + 1);
    // fgets takes an int size. For 8 CPUs the buffer has 8 * 7 + 1 = 57 bytes, which holds 56
    // characters and the NUL.
    int room = line.size() > INT32_MAX ? INT32_MAX : static_cast<int>(line.size());
    std::vector<std::string> seen;
    for (CodUint32 cpu = 0; cpu < cpuNum; cpu++) {
        std::string path = std::string(cpuDir) + "/cpu" + std::to_string(cpu) + "/topology/" + item;
        File f = openRead(path.c_str());
        // One unreadable CPU makes the whole result unknown rather than a partial count.
        if (!f || fgets(line.data(), room, f.get()) == nullptr || line[0] == '\0') {
            return COD_OS_STAT_UNKNOWN;
        }
        bool known = false;
        // Four CPUs with the masks 3, 3, c and c leave two entries in seen, so the result is 2.
        for (const std::string& s : seen) {
            if (strcasecmp(s.c_str(), line.data()) == 0) {
                known = true;
                break;
            }
        }
        if (!known) {
            seen.emplace_back(line.data());
        }
    }
    return static_cast<CodUint32>(seen.size());
}

CodUint64 codReadMemTotal(const CodChar* path)
{
    File f = openRead(path);
    if (!f) {
        return UINT64_MAX;
    }
    char line[256];
    while (fgets(line, sizeof(line), f.get()) != nullptr) {
        unsigned long kb;
        if (sscanf(line, "MemTotal:%lu kB", &kb) == 1) {
            // Values too large to multiply give the same all-ones result as a failed read; 16384
            // kB gives 16777216 bytes.
            return kb > UINT64_MAX / 1024 ? UINT64_MAX : static_cast<CodUint64>(kb) * 1024;
        }
    }
    return UINT64_MAX;
}

CodUint32 getOsCpuNum(void)
{
    return codCountCpuInfoLines(kCpuInfo);
}

CodUint32 getOsSocketNum(void)
{
    return codCountDistinctTopology(kCpuDir, getOsCpuNum(), "core_siblings");
}

CodUint32 getOsCoreNum(void)
{
    return codCountDistinctTopology(kCpuDir, getOsCpuNum(), "thread_siblings");
}

CodUint64 getOsMemory(void)
{
    return codReadMemTotal(kMemInfo);
}

CodInt32 getAvailableCpuNum(void)
{
    return static_cast<CodInt32>(sysconf(_SC_NPROCESSORS_ONLN));
}

CodInt32 getAllCpuNum(void)
{
    return static_cast<CodInt32>(sysconf(_SC_NPROCESSORS_CONF));
}

CodInt32 getCurrCpu(void)
{
    return sched_getcpu();
}

CodResult getOsArchitectureAndVersion(CodChar* osInfo)
{
    struct utsname name;
    if (uname(&name) != 0) {
        // errno is saved first because raising the error may change it.
        int err = errno;
        COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "uname", err);
        return -1;
    }
    int major = 0;
    int minor = 0;
    int patch = 0;
    // Numbers that do not match keep their 0: "5.10.0-8" gives 5.10.0 and "6.1" gives 6.1.0.
    sscanf(name.release, "%d.%d.%d", &major, &minor, &patch);
    snprintf(osInfo, COD_OS_INFO_SIZE, "%s/%s %d.%d.%d", name.machine, name.sysname, major, minor, patch);
    return 0;
}
