#pragma once

// What a PowerShell command left running after the shell ended by itself:
// a short grace period, then a report of the processes still alive, whether
// they are all MSVC build helpers, and their end. The subjects are listed
// by a caller-given function (the command's process group and the
// descendants the runner saw), so the check itself needs no real processes.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct LeftoverProcess {
    pid_t pid = 0;
    std::string imagePath;  // empty: the executable's name could not be read
};

struct LeftoverOutcome {
    bool processesLeft = false;  // becomes the result's backgroundStopped
    std::string report;          // "PID <n> <name> (running); ..."
    bool onlyBuildHelpers = false;
};

struct LeftoverCheck {
    // The subjects alive now.
    std::function<std::vector<LeftoverProcess>()> listAlive;
    // Ends every subject (and whatever they started).
    std::function<void()> endAll;
    // Passes `ms` milliseconds (the runner keeps draining the pipes meanwhile).
    std::function<void(int ms)> pause;
    int graceMs = 1500;
    int pollMs = 25;
};

// Runs the check and always ends with endAll.
LeftoverOutcome RunLeftoverCheck(const LeftoverCheck& check);

// The report of `alive`: the first 8 entries, then "; <n> more".
std::string FormatLeftoverReport(const std::vector<LeftoverProcess>& alive);
// True when every process is an MSVC build helper (and there is one).
bool OnlyBuildHelpers(const std::vector<LeftoverProcess>& alive);

// A path of the form <drive>:\...\vc\tools\msvc\<version>\bin\<host>\<target>\<file>
// with vctip.exe or mspdbsrv.exe as file, in any case and with either slash.
bool IsMsvcBuildHelperPath(const std::string& path);

// "/proc/<pid>/exe" resolved; empty when it cannot be read.
std::string ProcessImagePath(pid_t pid);
