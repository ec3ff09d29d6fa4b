#include "tests/support/python_timing.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/unique_fd.h"

extern char** environ;

namespace cvtest {

bool RunPythonTimed(const std::string& script, const std::string& arg, double& seconds) {
    platform::UniqueFd readEnd, writeEnd;
    if (!platform::MakePipe(readEnd, writeEnd)) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    posix_spawn_file_actions_addclose(&actions, readEnd.Get());
    std::vector<std::string> args = {"python3", "-c", script, arg};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.Reset();
    std::string text;
    char buf[256];
    ssize_t n;
    while (rc == 0 && (n = ::read(readEnd.Get(), buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    readEnd.Reset();
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(text.c_str(), "%lf", &seconds) == 1;
}

}  // namespace cvtest
