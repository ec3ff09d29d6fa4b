#include "tests/conversation/python_json.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace cvtest {

int RunPython(const std::string& script, const std::string& arg, std::string* out) {
    platform::UniqueFd readEnd, writeEnd;
    if (!platform::MakePipe(readEnd, writeEnd)) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    posix_spawn_file_actions_addclose(&actions, readEnd.Get());
    std::vector<std::string> args = {"python3", "-c", script, arg};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.Reset();
    if (rc != 0) return -1;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(readEnd.Get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    readEnd.Reset();
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PythonJsonReads(const std::string& path) {
    return RunPython("import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))", path) == 0;
}

bool PythonJsonParses(const std::string& text) {
    TempDir dir;
    const std::string path = dir.Sub("body.json");
    WriteFile(path, text);
    return PythonJsonReads(path);
}

}  // namespace cvtest
