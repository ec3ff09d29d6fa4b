#pragma once

// Runs commands through the stand-in pwsh (tests/standins/pwsh_standin), which
// checks the runner's arguments and prelude and then runs the command text
// with sh, and tells whether processes a command started are still there.

#include <string>

#include "platform/process.h"
#include "tests/support/child_output.h"
#include "tools/exec/powershell_runner.h"

namespace cvtest {

inline PowerShellRunRequest StandinRequest(const std::string& command, int timeoutMs = 60000) {
    PowerShellRunRequest request;
    request.command = command;
    request.timeoutMs = timeoutMs;
    request.settingPath = CV_PWSH_STANDIN;
    return request;
}

inline CmdResult RunThroughStandin(const PowerShellRunRequest& request) {
    CmdResult result;
    result.command = request.command;
    RunPowerShellCommand(request, result);
    return result;
}

// pgrep -f -x: an exact command line (each test sleeps for its own odd
// length, so other work on the machine never matches).
inline bool ProcessWithCommandLineExists(const std::string& commandLine) {
    platform::SpawnOptions options;
    options.argv = {"pgrep", "-f", "-x", commandLine};
    options.stdoutMode = platform::ChildStdio::Pipe;
    options.stderrMode = platform::ChildStdio::Pipe;
    return RunCollectingOutput(options, std::chrono::seconds(20)).exitCode == 0;
}

}  // namespace cvtest
