// The bandwidth limit of the CSV benchmarks: a file's line feeds counted with memchr by threads
// that take 16 MiB chunks in turn and read them with pread in blocks of blockSize bytes. Shared by
// the CSV reader's benchmark and the loader readers' benchmark.
#ifndef TESTS_SUPPORT_MEMCHR_LINES_H
#define TESTS_SUPPORT_MEMCHR_LINES_H

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "oxi_types.h"

// The line feeds of the first fileSize bytes of fd, counted by threads threads.
inline CodUint64 memchrCountLines(int fd, CodInt64 fileSize, int threads, size_t blockSize)
{
    const CodInt64 chunk = 16 << 20;
    std::atomic<CodInt64> next{0};
    std::atomic<CodUint64> count{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&] {
            std::vector<char> buf(blockSize);
            CodUint64 mine = 0;
            for (CodInt64 start; (start = next.fetch_add(chunk)) < fileSize;) {
                CodInt64 end = start + chunk < fileSize ? start + chunk : fileSize;
                for (CodInt64 off = start; off < end;) {
                    ssize_t n = pread(fd, buf.data(), (size_t)std::min<CodInt64>(end - off, (CodInt64)buf.size()), off);
                    if (n <= 0) {
                        break;
                    }
                    for (const char* p = buf.data(); (p = (const char*)memchr(p, '\n', buf.data() + n - p)); p++) {
                        mine++;
                    }
                    off += n;
                }
            }
            count += mine;
        });
    }
    for (std::thread& t : pool) {
        t.join();
    }
    return count.load();
}

#endif  // TESTS_SUPPORT_MEMCHR_LINES_H
