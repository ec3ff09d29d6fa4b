/*
 * Runs python3 as a child process and catches its output through a pipe. RunPython spawns the
 * child, reads the pipe to its end and then reaps it; the other two functions are built on it, one
 * keeping just the text and the other splitting that text into lines.
 */
#include "tests/support/python_run.h"

#include <sstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/unique_fd.h"

extern char** environ;

namespace cvtest {

PythonRun RunPython(const std::string& script, const std::vector<std::string>& args,
                    PythonStderr stderrGoes) {
    PythonRun run;
    platform::UniqueFd readEnd, writeEnd;
    if (!platform::MakePipe(readEnd, writeEnd)) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    if (stderrGoes == PythonStderr::IntoOutput) posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 2);
    posix_spawn_file_actions_addclose(&actions, readEnd.Get());
    posix_spawn_file_actions_addclose(&actions, writeEnd.Get());
    std::vector<std::string> argv = {"python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // `raw` points into the strings of `argv`, which must not change until the spawn is done.
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "python3", &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, the loop below would never see end of file, even after
    // python3 exits.
    writeEnd.Reset();
    if (rc != 0) return run;
    char buffer[4096];
    for (ssize_t n; (n = ::read(readEnd.Get(), buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<size_t>(n));
    readEnd.Reset();
    int status = 0;
    // A script ended by a signal leaves the status at -1.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

std::string PythonOutput(const std::string& script, const std::vector<std::string>& args) {
    return RunPython(script, args, PythonStderr::IntoOutput).output;
}

std::vector<std::string> PythonJsonKeysPerLine(const std::string& path) {
    // The [:-1] drops whatever follows the last newline, so "a\nb\n" counts as two lines. The
    // pairs hook keeps repeated keys, which a dict would merge.
    const std::string out = PythonOutput(
        "import json,sys\n"
        "for line in open(sys.argv[1],'rb').read().decode('utf-8').split('\\n')[:-1]:\n"
        "    try:\n"
        "        print(','.join(k for k,_ in json.loads(line,object_pairs_hook=lambda p:p)))\n"
        "    except Exception:\n"
        "        print('ERROR')\n",
        {path});
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace cvtest
