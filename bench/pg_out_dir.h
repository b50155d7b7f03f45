// Where the export benchmarks write their files: a new folder inside the PostgreSQL cluster's
// folder when scripts/bench_pg.sh runs it (ZOR_BENCH_PGCONN), so both sides of a comparison write
// to one file system; else a new temporary folder.
#ifndef BENCH_PG_OUT_DIR_H
#define BENCH_PG_OUT_DIR_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

// A folder named <prefix>XXXXXX, made once per process; the database server may write into it.
inline const std::string& benchOutDir(const char* prefix)
{
    static std::string dir = [prefix] {
        std::string base = std::filesystem::temp_directory_path().string();
        const char* info = getenv("ZOR_BENCH_PGCONN");
        const char* host = info != nullptr ? strstr(info, "host=") : nullptr;
        if (host != nullptr) {
            base = std::string(host + 5, strcspn(host + 5, " "));
        }
        std::string pattern = base + "/" + prefix + "XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            abort();
        }
        chmod(pattern.c_str(), 0777);  // the database server writes its COPY files here too
        return pattern;
    }();
    return dir;
}

inline uint64_t benchFileBytes(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

#endif  // BENCH_PG_OUT_DIR_H
