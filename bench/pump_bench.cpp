// The export stream appending 1 GiB in pieces of 1 byte to 64 KiB, with a size-index back-patch
// per 1024 pieces as the record framing does, beside plain write(2) of 1 MiB buffers to the same
// file system; and the dependency order of 100,000 objects in chains 1,000 deep.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pump/export/exp_object_mngr_internal.h"
#include "pump/export/exp_stream_internal.h"

namespace {

constexpr size_t kTotal = 1ull << 30;
constexpr size_t kPieces[] = {1, 3, 17, 64, 200, 1000, 4096, 9000, 32768, 65536};

std::string tempFile(const char* name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name + std::to_string(getpid());
}

void PumpStream(benchmark::State& state)
{
    std::string path = tempFile("pump_stream_");
    std::vector<char> data(65536, 'x');
    for (auto _ : state) {
        ExpStream s{};
        if (expCreateStream(&s, 0) != 0 || expOpenStream(&s, path.c_str()) != 0) {
            state.SkipWithError("stream");
            return;
        }
        size_t written = 0;
        size_t n = 0;
        CodInt64 entriesAt = 0;
        CodInt64 entries[8] = {0};
        while (written < kTotal) {
            if (n % 1024 == 0) {
                if (n != 0 && expPatchStream(&s, entriesAt, entries, sizeof(entries)) != 0) {
                    state.SkipWithError("patch");
                    return;
                }
                entriesAt = expStreamPosition(&s);
                (void)expWriteBytes(&s, entries, sizeof(entries));
            }
            size_t piece = kPieces[n % std::size(kPieces)];
            if (expWriteBytes(&s, data.data(), piece) != 0) {
                state.SkipWithError("write");
                return;
            }
            entries[n % 8] = static_cast<CodInt64>(piece);
            written += piece;
            ++n;
        }
        (void)expCloseStream(&s);
        expDestroyStream(&s);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(written));
    }
    unlink(path.c_str());
}
BENCHMARK(PumpStream)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void PlainWrite(benchmark::State& state)
{
    std::string path = tempFile("plain_write_");
    std::vector<char> buf(1 << 20, 'x');
    for (auto _ : state) {
        unlink(path.c_str());
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            state.SkipWithError("open");
            return;
        }
        for (size_t done = 0; done < kTotal; done += buf.size()) {
            if (write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) {
                state.SkipWithError("write");
                break;
            }
        }
        close(fd);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(kTotal));
    }
    unlink(path.c_str());
}
BENCHMARK(PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void PumpDeps(benchmark::State& state)
{
    constexpr int kChains = 100;
    constexpr int kDepth = 1000;
    auto name = [](int chain, int link) {
        char b[24];
        std::snprintf(b, sizeof(b), "C%03dL%04d", chain, link);
        return std::string(b);
    };
    for (auto _ : state) {
        state.PauseTiming();
        ExpMemory mem{};
        ExpObjectManager m{};
        if (expCreateMemory(&mem, EXP_MEMORY_BLOCK_SIZE) != 0 || expCreateObjectMngr(&mem, &m) != 0 ||
            expOwnerAdd(&m, "A") != 0) {
            state.SkipWithError("setup");
            return;
        }
        expInitOwnerSet(&m);
        // Listed by name, each link depending on the next one, as the dictionary query orders them.
        for (int c = 0; c < kChains; ++c) {
            for (int l = 0; l < kDepth; ++l) {
                ExpObjectDesc d{};
                d.ownerLen = std::snprintf(d.owner, sizeof(d.owner), "A");
                d.nameLen = std::snprintf(d.name, sizeof(d.name), "%s", name(c, l).c_str());
                d.typeLen = std::snprintf(d.type, sizeof(d.type), "VIEW");
                (void)expObjectAdd(&m, &d);
                if (l + 1 < kDepth) {
                    ExpDependenceDesc e{};
                    e.ownerLen = std::snprintf(e.owner, sizeof(e.owner), "A");
                    e.nameLen = std::snprintf(e.name, sizeof(e.name), "%s", name(c, l).c_str());
                    e.typeLen = std::snprintf(e.type, sizeof(e.type), "VIEW");
                    e.refOwnerLen = std::snprintf(e.refOwner, sizeof(e.refOwner), "A");
                    e.refNameLen = std::snprintf(e.refName, sizeof(e.refName), "%s", name(c, l + 1).c_str());
                    e.refTypeLen = std::snprintf(e.refType, sizeof(e.refType), "VIEW");
                    (void)expDependenceAdd(&m, &e);
                }
            }
        }
        state.ResumeTiming();
        if (expSortByDeps(&m) != 0 || expObjectCount(&m) != kChains * kDepth) {
            state.SkipWithError("sort");
        }
        state.PauseTiming();
        expDestroyObjectMngr(&m);
        expDestroyMemory(&mem);
        state.ResumeTiming();
    }
}
BENCHMARK(PumpDeps)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
