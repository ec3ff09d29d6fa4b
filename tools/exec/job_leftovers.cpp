/*
 * Gives the processes a finished command left behind a short time to end, describes those that
 * stay, and has them ended. RunLeftoverCheck polls through the functions its caller supplies and
 * passes the last list it saw to FormatLeftoverReport and OnlyBuildHelpers. The helper test works
 * on the path text alone and looks at no file.
 */
#include "tools/exec/job_leftovers.h"

#include <unistd.h>

#include <chrono>

namespace {

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ProcessImagePath(pid_t pid) {
    if (pid <= 0) return {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[4096];
    const ssize_t size = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink cuts a long target without an error, so a completely filled buffer may hold a
    // partial path and counts as unreadable.
    if (size <= 0 || static_cast<size_t>(size) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(size));
}

// Lower-cases the path and turns slashes first, so the later steps compare one form.
// "C:/VS/VC/Tools/MSVC/14.39.1/bin/Hostx64/x64/vctip.exe" gives the version "14.39.1" and the rest
// "\bin\hostx64\x64\vctip.exe", which matches.
bool IsMsvcBuildHelperPath(const std::string& path) {
    std::string p = path;
    for (char& c : p) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '/') c = '\\';
    }
    if (p.size() <= 2 || p[1] != ':' || p[2] != '\\') return false;
    static const std::string marker = "\\vc\\tools\\msvc\\";
    const size_t at = p.find(marker);
    if (at == std::string::npos) return false;
    const size_t versionStart = at + marker.size();
    const size_t versionEnd = p.find('\\', versionStart);
    if (versionEnd == std::string::npos || versionEnd == versionStart) return false;
    // The version may hold digits and dots and needs at least one digit, so a folder named ".." is
    // refused.
    bool digit = false;
    for (size_t i = versionStart; i < versionEnd; ++i) {
        if (p[i] >= '0' && p[i] <= '9')
            digit = true;
        else if (p[i] != '.')
            return false;
    }
    if (!digit) return false;
    const std::string rest = p.substr(versionEnd);
    for (const char* host : {"hostx86", "hostx64", "hostarm64"}) {
        for (const char* target : {"x86", "x64", "arm", "arm64", "arm64ec"}) {
            for (const char* file : {"vctip.exe", "mspdbsrv.exe"}) {
                // The whole rest must be equal, so a deeper folder or a longer file name does not
                // pass.
                if (rest == std::string("\\bin\\") + host + "\\" + target + "\\" + file) return true;
            }
        }
    }
    return false;
}

std::string FormatLeftoverReport(const std::vector<LeftoverProcess>& alive) {
    std::string report;
    size_t count = 0;
    for (const LeftoverProcess& process : alive) {
        ++count;
        // Goes on counting past the eighth entry, because the closing note needs the total: ten
        // processes give eight entries and "; 2 more".
        if (count > 8) continue;
        if (!report.empty()) report += "; ";
        report += "PID " + std::to_string(process.pid) + " ";
        report += process.imagePath.empty() ? "(running; executable name unavailable)"
                                            : FileNamePart(process.imagePath) + " (running)";
    }
    if (count > 8) report += "; " + std::to_string(count - 8) + " more";
    return report;
}

bool OnlyBuildHelpers(const std::vector<LeftoverProcess>& alive) {
    if (alive.empty()) return false;
    for (const LeftoverProcess& process : alive) {
        // A process whose name could not be read counts as something else, so a single unknown one
        // makes the answer false.
        if (process.imagePath.empty() || !IsMsvcBuildHelperPath(process.imagePath)) return false;
    }
    return true;
}

LeftoverOutcome RunLeftoverCheck(const LeftoverCheck& check) {
    using Clock = std::chrono::steady_clock;
    LeftoverOutcome outcome;
    const auto start = Clock::now();
    std::vector<LeftoverProcess> alive = check.listAlive();
    // The list is taken again after each pause, so `alive` is the newest look when the loop ends.
    // A grace of 0 leaves after the first look without pausing.
    while (!alive.empty()) {
        if (Clock::now() - start >= std::chrono::milliseconds(check.graceMs)) break;
        check.pause(check.pollMs);
        alive = check.listAlive();
    }
    if (!alive.empty()) {
        outcome.processesLeft = true;
        outcome.report = FormatLeftoverReport(alive);
        outcome.onlyBuildHelpers = OnlyBuildHelpers(alive);
    }
    // Also when nothing was seen: a process may have started since the last look.
    check.endAll();
    return outcome;
}
