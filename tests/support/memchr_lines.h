// The bandwidth limit of the CSV benchmarks: line feeds of a file counted with memchr, the file
// read with pread in blocks by threads taking chunks in turn. Shared by the CSV reader's and the
// loader's benchmarks.
#ifndef TESTS_SUPPORT_MEMCHR_LINES_H
#define TESTS_SUPPORT_MEMCHR_LINES_H

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

// Line feeds of the first fileSize bytes of fd, threads reading chunk bytes at a time in blocks.
inline uint64_t memchrLineCount(int fd, int64_t fileSize, int threads, int64_t chunk, size_t blockSize)
{
    std::atomic<int64_t> next{0};
    std::atomic<uint64_t> count{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&] {
            std::vector<char> buf(blockSize);
            uint64_t mine = 0;
            for (int64_t start; (start = next.fetch_add(chunk)) < fileSize;) {
                int64_t end = start + chunk < fileSize ? start + chunk : fileSize;
                for (int64_t off = start; off < end;) {
                    ssize_t n = pread(fd, buf.data(), (size_t)std::min<int64_t>(end - off, (int64_t)buf.size()), off);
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
