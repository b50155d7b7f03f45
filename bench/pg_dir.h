// A new folder for a benchmark's files beside the throw-away PostgreSQL cluster of
// scripts/bench.sh (its socket folder, from ZOR_BENCH_PGCONN), so that the server reaches them;
// a temporary folder without that server.
#ifndef BENCH_PG_DIR_H
#define BENCH_PG_DIR_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

inline std::string benchPgSideDir(const std::string& name, mode_t mode)
{
    std::string base = std::filesystem::temp_directory_path().string();
    const char* info = getenv("ZOR_BENCH_PGCONN");
    const char* host = info != nullptr ? strstr(info, "host=") : nullptr;
    if (host != nullptr) {
        base = std::string(host + 5, strcspn(host + 5, " "));
    }
    std::string pattern = base + "/" + name + "_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        abort();
    }
    chmod(pattern.c_str(), mode);
    return pattern;
}

inline uint64_t benchFileBytes(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

#endif  // BENCH_PG_DIR_H
