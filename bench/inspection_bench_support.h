#pragma once

// What the read, ls and grep benchmarks share: the fixture script of the
// tests, reference programs timed with their peak memory (wait4), and the
// peak memory one call of ours adds (VmHWM after a reset).

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace cvbench {

inline std::string FixtureScript() {
    const std::string self = __FILE__;  // <root>/bench/inspection_bench_support.h
    const std::string root = self.substr(0, self.rfind("/bench/"));
    return root + "/tests/tools/files/make_inspection_fixtures.sh";
}

struct ReferenceRun {
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
};

// Runs argv (no shell) with its output to /dev/null, in `workingDir`.
inline ReferenceRun RunReference(const std::vector<std::string>& argv, const std::string& workingDir = "") {
    ReferenceRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // grep answers 1 for "nothing found", which is a result too.
    run.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
    return run;
}

inline long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// The resident memory one call adds at its peak, in MB.
inline double PeakAddedMb(const std::function<void()>& call) {
    malloc_trim(0);
    const long before = StatusKb("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    call();
    const long peak = StatusKb("VmHWM:");
    return static_cast<double>(peak - before) / 1024.0;
}

inline bool MakeFixtures(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"bash", FixtureScript(), dir};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunReference(argv).ok;
}

}  // namespace cvbench
