#pragma once

// A recording xdg-open put first on PATH for one test: every launch really
// spawns it, and the test reads back the argument vectors it was called
// with. Its exit code and a pause before exiting are set per test. Restores
// PATH and its own variables afterwards.

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace cvtest {

class XdgOpenStandin {
public:
    XdgOpenStandin() {
        Save("PATH");
        Save("CV_XDG_OPEN_LOG");
        Save("CV_XDG_OPEN_PIDS");
        Save("CV_XDG_OPEN_EXIT");
        Save("CV_XDG_OPEN_SLEEP");
        const std::string header = __FILE__;
        const std::string bin = header.substr(0, header.rfind('/')) + "/xdg_open_standin";
        const std::string old = m_saved[0].had ? m_saved[0].value : "/usr/bin:/bin";
        ::setenv("PATH", (bin + ":" + old).c_str(), 1);
        ::setenv("CV_XDG_OPEN_LOG", m_dir.Sub("calls.log").c_str(), 1);
        ::setenv("CV_XDG_OPEN_PIDS", m_dir.Sub("pids.log").c_str(), 1);
        ::unsetenv("CV_XDG_OPEN_EXIT");
        ::unsetenv("CV_XDG_OPEN_SLEEP");
    }
    ~XdgOpenStandin() {
        for (const Saved& saved : m_saved) {
            if (saved.had)
                ::setenv(saved.name.c_str(), saved.value.c_str(), 1);
            else
                ::unsetenv(saved.name.c_str());
        }
    }
    XdgOpenStandin(const XdgOpenStandin&) = delete;
    XdgOpenStandin& operator=(const XdgOpenStandin&) = delete;

    void ExitWith(int code) { ::setenv("CV_XDG_OPEN_EXIT", std::to_string(code).c_str(), 1); }
    void SleepBeforeExit(const std::string& seconds) { ::setenv("CV_XDG_OPEN_SLEEP", seconds.c_str(), 1); }

    // One entry per call: the argument vector as recorded, argv[0] first.
    std::vector<std::vector<std::string>> Calls() const {
        std::vector<std::vector<std::string>> calls;
        if (!Exists(m_dir.Sub("calls.log"))) return calls;
        const std::string log = ReadFile(m_dir.Sub("calls.log"));
        size_t start = 0;
        while (start < log.size()) {
            size_t end = log.find('\n', start);
            if (end == std::string::npos) end = log.size();
            std::vector<std::string> call;
            const std::string line = log.substr(start, end - start);
            for (size_t open = line.find('<'); open != std::string::npos; open = line.find('<', open)) {
                const size_t close = line.find(">", open);
                if (close == std::string::npos) break;
                call.push_back(line.substr(open + 1, close - open - 1));
                open = close + 1;
            }
            calls.push_back(call);
            start = end + 1;
        }
        return calls;
    }
    // True once `count` calls are recorded whole (each writes its pid after
    // its line).
    bool WaitForCalls(size_t count, std::chrono::milliseconds deadline = kDefaultWait) const {
        return WaitUntil([&] { return Pids().size() >= count; }, deadline);
    }
    std::vector<int> Pids() const {
        std::vector<int> pids;
        if (!Exists(m_dir.Sub("pids.log"))) return pids;
        const std::string log = ReadFile(m_dir.Sub("pids.log"));
        size_t start = 0;
        while (start < log.size()) {
            size_t end = log.find('\n', start);
            if (end == std::string::npos) end = log.size();
            pids.push_back(std::atoi(log.substr(start, end - start).c_str()));
            start = end + 1;
        }
        return pids;
    }

private:
    struct Saved {
        std::string name;
        bool had = false;
        std::string value;
    };
    void Save(const char* name) {
        const char* value = std::getenv(name);
        m_saved.push_back({name, value != nullptr, value ? value : ""});
    }

    TempDir m_dir;
    std::vector<Saved> m_saved;
};

}  // namespace cvtest
