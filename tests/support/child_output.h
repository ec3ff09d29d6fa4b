#pragma once

// Runs a child process with both outputs piped and collects them until it
// exits or `limit` passes (then its process group is killed).

#include <sys/types.h>

#include <chrono>
#include <string>

#include "platform/process.h"

namespace cvtest {

struct ChildOutput {
    bool started = false;
    int exitCode = -1;  // -1: did not exit normally
    std::string stdoutText;
    std::string stderrText;  // also the spawn error when it did not start
};

ChildOutput RunCollectingOutput(platform::SpawnOptions options, std::chrono::milliseconds limit);

// Gone, or a zombie nobody reaps yet (its parent was killed too).
bool ProcessGone(pid_t pid);

}  // namespace cvtest
