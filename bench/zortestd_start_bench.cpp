// zortestd's start in a new data folder, from the fork until its port file appears: alone (its
// dictionary, catalogue and demo fixture made from the start-up script) and with 64 data-node
// groups (65 databases). The target of a lone start is 300 ms on an idle machine with a release
// build; with 64 groups, a few seconds. Counter: milliseconds per start.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// One start: the wall time until the port file is there, or a negative number when the server
// ended first.
double startOnce(const std::vector<std::string>& extra)
{
    char tmpl[] = "/tmp/zts_start_bench.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) {
        return -1;
    }
    const std::string port = std::string(dir) + "/port";
    std::vector<std::string> args = {ZORTESTD_PATH,
                                     "--data",
                                     std::string(dir) + "/data",
                                     "--port-file",
                                     port,
                                     "--users",
                                     std::string(ZTS_FIXTURE_DIR) + "/users.conf",
                                     "--fixture",
                                     std::string(ZTS_FIXTURE_DIR) + "/demo.sql",
                                     "--log",
                                     std::string(dir) + "/log"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto begin = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        execv(argv[0], argv.data());
        _exit(127);
    }
    double ms = -1;
    std::error_code ec;
    for (;;) {
        if (std::filesystem::exists(port, ec)) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
            break;
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir, ec);
    return ms;
}

void run(benchmark::State& state, const std::vector<std::string>& extra)
{
    double total = 0;
    for (auto _ : state) {
        double ms = startOnce(extra);
        if (ms < 0) {
            state.SkipWithError("zortestd ended before it wrote its port file");
            return;
        }
        total += ms;
    }
    state.counters["ms_per_start"] = total / double(state.iterations());
}

void BM_ZortestdStart(benchmark::State& state)
{
    run(state, {});
}
BENCHMARK(BM_ZortestdStart)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ZortestdStartDnGroups64(benchmark::State& state)
{
    run(state, {"--dn-groups", "64"});
}
BENCHMARK(BM_ZortestdStartDnGroups64)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
