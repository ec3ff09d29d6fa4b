#pragma once

// Turns one Python job into a supervised interpreter process and its outcome
// into a PythonRunResult. The child gets an argument vector; the command line
// a row would have on the original platform is still rendered, only to hold
// it to the 32766-character bound. The interpreter leads its own process
// group with stdin on /dev/null and two output pipes, each read by its own
// thread (platform::PipeReaders) with 4 MiB kept; the worker that spawned it
// watches it in 100 ms slices for the cancel flag and the deadline, kills the
// group on either and gives it 2000 ms to go. A script that ends while a
// process it started still holds the pipes costs at most 2000 ms more: then
// the group is killed and the readers woken. Every run ends with its group
// killed. The output is decoded to UTF-8 and every injected key value of 8
// bytes or more is replaced by "[redacted:NAME]" before anything sees it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/startup_tables.h"
#include "tools/core/python_run_result.h"

inline constexpr size_t kPythonCommandLineMax = 32766;
inline constexpr size_t kPythonStreamCap = 4194304;
inline constexpr int kPythonWaitSliceMs = 100;
inline constexpr int kPythonKillGraceMs = 2000;
inline constexpr int kPythonReaderGraceMs = 2000;
inline constexpr size_t kPythonRedactMinBytes = 8;

using PythonEnvList = std::vector<std::pair<std::string, std::string>>;

// One way to start Python for one job.
struct PythonCommand {
    std::string label;                  // "py -3", "python" or "python3"
    std::string program;                // a path, or a name looked up on PATH
    std::vector<std::string> options;   // interpreter options, rendered as they are
    std::vector<std::string> operands;  // script and arguments, or the package; quoted when rendered
};

// What the job gives every process it runs.
struct PythonProcessLimits {
    uint32_t timeoutMs = 15000;
    std::shared_ptr<std::atomic<bool>> cancel;  // may be null
    PythonEnvList env;                          // added to (or replacing in) the environment
};

// The argument quoted so that the standard Windows command-line parsing
// gives it back unchanged: the form the length bound is measured on.
std::u16string QuoteWindowsArgument(const std::u16string& argument);
// program, the options, then every operand quoted, one blank between.
std::u16string RenderPythonCommandLine(const PythonCommand& command);
// The interpreter a row runs as its card names it: the program's path, a
// bare name looked up on PATH ("py -3" is the Windows launcher's name, not
// what runs here). The name itself when PATH has none.
std::string ShownInterpreter(const std::string& program);
std::vector<std::string> PythonCommandArgv(const PythonCommand& command);

// One row per program, in order: "-X utf8 -B -u" script args...
std::vector<PythonCommand> FindPythonInterpreter(const std::vector<PythonProgram>& programs,
                                                 const std::string& script,
                                                 const std::vector<std::string>& args);
// "-X utf8 -B -m pip install --user --disable-pip-version-check" package.
std::vector<PythonCommand> BuildPipInstallCommand(const std::vector<PythonProgram>& programs,
                                                  const std::string& package);

// Runs `command` in `workingDir` (empty: ours) and fills `result`. False,
// with one line added to `log`, when this row could not be started, so the
// next may be tried; true once a process was started, whatever followed.
// Blocks the calling thread, which must outlive the child (it is killed
// when that thread ends).
bool RunPythonProcess(const PythonProcessLimits& limits, const PythonCommand& command,
                      const std::string& workingDir, PythonRunResult& result, std::string& log);
// Tries the rows in order until one starts. When none does: stderr is
// "Could not start Python. Tried py -3, python, and python3.\n" and the
// rows' lines, exit code -1, no interpreter; false.
bool RunFirstPythonCommand(const PythonProcessLimits& limits, const std::vector<PythonCommand>& commands,
                           const std::string& workingDir, PythonRunResult& result);

// Raw output bytes to UTF-8: valid UTF-8 as it is, a cut last character
// dropped, lenient UTF-8 when some well-formed multi-byte sequence is there,
// else Windows-1252.
std::string DecodeProcessOutput(const std::string& bytes);
// Every value of 8 bytes or more becomes "[redacted:NAME]", longest first.
void RedactInjectedValues(std::string& text, const PythonEnvList& env);

std::string PythonTimeoutNote(uint32_t timeoutMs, bool stdoutEmpty);
extern const char kPythonCancelledNote[];
extern const char kPythonOutputHeldOpenNote[];
extern const char kPythonDidNotExitNote[];
