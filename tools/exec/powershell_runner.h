#pragma once

// Runs one PowerShell command in PowerShell 7 (`pwsh`) and fills its
// CmdResult: the command wrapped in a fixed prelude and passed encoded, the
// child in its own process group with stdin on /dev/null and only its two
// output pipes besides, both streams capped at 4 MiB, a 200 ms wait slice
// that watches the cancel flag, the deadline and posts progress, the whole
// tree killed on Stop or time-out (the group and every descendant seen,
// also one that left with setsid), what the command left running stopped
// after a grace period, then the clean-up, notes, workspace report, artifact
// lines and output capture of a finished run.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/core/cmd_result.h"

inline constexpr int kPowerShellDefaultTimeoutMs = 300000;
inline constexpr size_t kPowerShellStreamCap = 4194304;
inline constexpr size_t kPowerShellProgressLineMax = 512;
inline constexpr int kPowerShellWaitSliceMs = 200;
inline constexpr double kPowerShellProgressIntervalS = 0.5;
inline constexpr int kPowerShellKillWaitMs = 2000;
inline constexpr int kPowerShellReaderWaitMs = 2000;
inline constexpr const char* kPowerShellPathSettingKey = "PowerShellPath";

struct PowerShellRunRequest {
    std::string command;
    std::string workingFolder;  // empty: USERPROFILE when set, else HOME
    std::string projectRoot;
    int timeoutMs = kPowerShellDefaultTimeoutMs;
    std::shared_ptr<std::atomic<bool>> cancel;  // may be null
    // The PowerShellPath setting; empty: pwsh on PATH.
    std::string settingPath;
    // The configuration file the setting lives in, named by the sentence of
    // a missing PowerShell.
    std::string configPath;
    // The key and connection stores that no card may name.
    std::vector<std::string> protectedStoreFiles;
    std::vector<std::string> protectedStoreFolders;
    // Gets the latest complete output line, valid UTF-8. May be empty.
    std::function<void(const std::string& line)> progress;
    // How a leftover process's executable is read; empty: /proc/<pid>/exe.
    std::function<std::string(pid_t pid)> imagePathOf;
};

void RunPowerShellCommand(const PowerShellRunRequest& request, CmdResult& result);

// The program to run: the setting when it is an absolute path to an
// executable file (else `warning` says why it was skipped), else pwsh found
// on PATH or beside the executable; empty when there is none.
std::string FindPowerShellProgram(const std::string& settingPath, std::string* warning);
// The sentence for a machine without pwsh: it names the PowerShellPath
// setting, its value when one is set, and the file it lives in.
std::string PowerShellMissingText(const std::string& settingPath, const std::string& configPath);

// The whole script: prelude, CR LF, the lint statements and CR LF (when
// there are hints), then the command.
std::u16string BuildPowerShellPrelude(const std::string& command);
// Standard Base64 of the UTF-16LE bytes, no line breaks.
std::string Base64EncodeUtf16(const std::u16string& text);
// Malformed UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

// The latest complete, non-blank output line of both streams together.
class LiveOutputLine {
public:
    void Append(const char* data, size_t size);
    // The line when it changed since the last take, else false.
    bool TakeFresh(std::string& line);

private:
    std::mutex m_mutex;
    std::string m_current;
    std::string m_last;
    bool m_fresh = false;
};

// The notes the runner appends (exact texts, LF line ends).
std::string PowerShellTimeoutNote(int timeoutMs, bool noOutput);
std::string BuildHelperNoteExit0(const std::string& report);
std::string BuildHelperNoteOtherExit(const std::string& report, int exitCode);
std::string BackgroundStoppedNote(const std::string& report);
extern const char kPipeHeldOpenNote[];
extern const char kCancelledByUserNote[];
// Appends `note` as a line: LF first when `text` is not empty and does
// not end with LF.
void AppendNoteLine(std::string& text, const std::string& note);
