/*
 * Starts Python as a child process, waits for it under a deadline and a cancel flag, and turns its
 * raw output into clean UTF-8 text with injected environment values masked. Callers build a list
 * of candidate commands, one for each known interpreter, and RunFirstPythonCommand tries them in
 * order until one starts. RunPythonProcess handles a single candidate: it spawns the child, drains
 * both pipes while waiting, kills the process group, and then decodes, trims and redacts the
 * output before adding its notes. A candidate that cannot start leaves a line in a shared log,
 * which becomes the error text if none succeeds.
 */
#include "tools/exec/python_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "app/path_helpers.h"
#include "platform/pipe_readers.h"
#include "platform/process.h"
#include "tools/core/system_error_text.h"
#include "tools/exec/child_exit.h"
#include "tools/exec/output_capture.h"
#include "tools/exec/powershell_runner.h"

const char kPythonCancelledNote[] = "[cancelled by user]\r\n";
const char kPythonOutputHeldOpenNote[] =
    "[background process stopped: a process the script started kept its output open]\r\n";
const char kPythonDidNotExitNote[] = "[process did not exit after the kill request]\r\n";

namespace {

using Clock = std::chrono::steady_clock;

// UTF-8 mode fixes the encoding of the script's streams, -B keeps __pycache__ folders out of the
// workspace, and -u sends output unbuffered so that text printed before a kill is not lost.
const char* const kScriptOptions[] = {"-X", "utf8", "-B", "-u"};
const char* const kPipOptions[] = {"-X",  "utf8",    "-B",     "-m",
                                   "pip", "install", "--user", "--disable-pip-version-check"};

// Closes an unfinished last line first, so the note stands on a line of its own.
void AppendNote(std::string& text, const char* note) {
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text += note;
}

// Waits up to `ms` for the child to end without reaping it: while the
// leader is a zombie its group id cannot pass to anyone else, so the group
// kill after it is safe. A script's end closes its pipes, so the readers'
// end wakes this at once; the child itself is looked at in growing steps.
bool WaitEnded(const platform::ChildProcess& child, platform::PipeReaders& readers, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    auto pause = std::chrono::milliseconds(1);
    // Once the readers have ended, waiting on them would return at once and turn this loop into a
    // busy spin. From then on the thread sleeps between looks at the child.
    bool readersOpen = !readers.Ended();
    while (!child.HasEnded()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // Never waits past the deadline, even when the current pause is longer than the time left.
        const auto next = std::min(deadline, now + pause);
        if (readersOpen) {
            if (readers.WaitUntil(next)) {
                // The pipes just closed: the end is a moment away.
                readersOpen = false;
                pause = std::chrono::milliseconds(1);
                continue;
            }
        } else {
            std::this_thread::sleep_until(next);
        }
        // The pauses go 1, 2, 4, 8 and then stay at 16 ms, so a short script is noticed quickly
        // and a long one costs few wake-ups.
        if (pause < std::chrono::milliseconds(16)) pause *= 2;
    }
    return true;
}

// Lead byte → sequence length, 0 for a byte that cannot lead one.
size_t SequenceLength(unsigned char lead) {
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 would pass U+10FFFF, so
    // both groups give 0.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool IsContinuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// Length of the well-formed multi-byte sequence at `i`, 0 when there is none.
size_t WellFormedAt(const std::string& text, size_t i) {
    // `i` must lie inside the text. An ASCII byte also yields 0, which is why callers handle those
    // bytes themselves.
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = SequenceLength(lead);
    // This bound also covers the read of the second byte further down, as a length other than 0 is
    // at least 2.
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if (!IsContinuation(static_cast<unsigned char>(text[i + k]))) return 0;
    const unsigned char second = static_cast<unsigned char>(text[i + 1]);
    // The second byte narrows four leads: after 0xE0 and 0xF0 low values would be overlong forms,
    // after 0xED high ones would be surrogates, and after 0xF4 high ones would exceed U+10FFFF.
    if (lead == 0xE0 && second < 0xA0) return 0;
    if (lead == 0xED && second >= 0xA0) return 0;
    if (lead == 0xF0 && second < 0x90) return 0;
    if (lead == 0xF4 && second >= 0x90) return 0;
    return length;
}

bool IsStrictUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t length = WellFormedAt(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Plain ASCII does not count. One valid multi-byte sequence is taken as the sign that damaged
// output was meant as UTF-8 and not as a single-byte code page.
bool HasWellFormedSequence(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0xC2 && WellFormedAt(text, i) > 0) return true;
    return false;
}

// Windows-1252's 0x80..0x9F; its five unassigned bytes keep their C1 code
// point, as the system conversion does.
const char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes from 0xA0 up equal their code points, so 0xE9 becomes U+00E9. Those from 0x80 to 0x9F go
// through the table, where 0x80 becomes U+20AC.
std::string FromWindows1252(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else if (b < 0xA0)
            AppendUtf8(out, kCp1252High[b - 0x80]);
        else
            AppendUtf8(out, b);
    }
    return out;
}

}  // namespace

// Follows the usual Windows argument rules, where backslashes are special only before a quote. The
// argument a\"b has one backslash before its quote, so three are written there and the parser
// reads back one backslash and a literal quote.
std::u16string QuoteWindowsArgument(const std::u16string& argument) {
    std::u16string out = u"\"";
    size_t backslashes = 0;
    for (const char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            // Backslashes are held back until the next character shows whether they must be
            // doubled.
            continue;
        }
        if (c == u'"')
            out.append(2 * backslashes + 1, u'\\');
        else
            out.append(backslashes, u'\\');
        out += c;
        backslashes = 0;
    }
    // Trailing backslashes stand before the closing quote and are doubled, or the last one would
    // escape it and the argument would run on.
    out.append(2 * backslashes, u'\\');
    out += u'"';
    return out;
}

// RunPythonProcess uses only the length of this text, for its size limit. The child is started
// from PythonCommandArgv, so the quoting here never reaches it.
std::u16string RenderPythonCommandLine(const PythonCommand& command) {
    std::u16string line = Utf8ToUtf16(command.program);
    for (const std::string& option : command.options) line += u" " + Utf8ToUtf16(option);
    for (const std::string& operand : command.operands)
        line += u" " + QuoteWindowsArgument(Utf8ToUtf16(operand));
    return line;
}

// One entry for each part without quoting, so blanks and quotes inside an argument arrive
// unchanged.
std::vector<std::string> PythonCommandArgv(const PythonCommand& command) {
    std::vector<std::string> argv{command.program};
    argv.insert(argv.end(), command.options.begin(), command.options.end());
    argv.insert(argv.end(), command.operands.begin(), command.operands.end());
    return argv;
}

// Keeps the order of `programs`, which is the order of the attempts. The script follows the
// interpreter options and its own arguments follow the script, so Python does not take an argument
// such as "-u" for itself.
std::vector<PythonCommand> FindPythonInterpreter(const std::vector<PythonProgram>& programs,
                                                 const std::string& script,
                                                 const std::vector<std::string>& args) {
    std::vector<PythonCommand> commands;
    for (const PythonProgram& program : programs) {
        PythonCommand command{
            program.label, program.program, {std::begin(kScriptOptions), std::end(kScriptOptions)}, {script}};
        command.operands.insert(command.operands.end(), args.begin(), args.end());
        commands.push_back(std::move(command));
    }
    return commands;
}

std::vector<PythonCommand> BuildPipInstallCommand(const std::vector<PythonProgram>& programs,
                                                  const std::string& package) {
    std::vector<PythonCommand> commands;
    for (const PythonProgram& program : programs)
        commands.push_back(PythonCommand{
            program.label, program.program, {std::begin(kPipOptions), std::end(kPipOptions)}, {package}});
    return commands;
}

// Tries the strictest reading first: valid UTF-8 unchanged, then UTF-8 with a cut last character
// removed, then repaired UTF-8, and last Windows-1252. The bytes "caf", 0xE9, " x" fail the first
// three and come out as "café x".
std::string DecodeProcessOutput(const std::string& bytes) {
    if (bytes.empty() || IsStrictUtf8(bytes)) return bytes;
    // A character cut at the end, as a capped or killed stream leaves it.
    size_t i = bytes.size() - 1;
    while (i > 0 && IsContinuation(static_cast<unsigned char>(bytes[i]))) --i;
    // After "abc", 0xE2, 0x82 the scan stops at 0xE2, which needs three bytes while two are there,
    // so the text becomes "abc".
    const size_t need = SequenceLength(static_cast<unsigned char>(bytes[i]));
    if (need > 0 && bytes.size() - i < need) {
        std::string shortened = bytes.substr(0, i);
        // The shortened text is accepted only if the rest is valid. Damage further up sends the
        // whole input on to the next readings.
        if (shortened.empty() || IsStrictUtf8(shortened)) return shortened;
    }
    if (HasWellFormedSequence(bytes)) return RepairUtf8(bytes);
    // Every byte has a Windows-1252 reading, so this is never empty.
    return FromWindows1252(bytes);
}

// Works in place and holds pointers into `env`. Values below the minimum length are left alone,
// since masking very short ones would hit ordinary text.
void RedactInjectedValues(std::string& text, const PythonEnvList& env) {
    std::vector<const std::pair<std::string, std::string>*> pairs;
    for (const auto& pair : env)
        if (!pair.first.empty() && pair.second.size() >= kPythonRedactMinBytes) pairs.push_back(&pair);
    // A key that holds another as a part goes first, so no piece of it is left.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto* a, const auto* b) { return a->second.size() > b->second.size(); });
    for (const auto* pair : pairs) {
        const std::string mark = "[redacted:" + pair->first + "]";
        // The search resumes behind the inserted mark. A value that also occurs in its own mark
        // would otherwise be found again without end.
        for (size_t at = text.find(pair->second); at != std::string::npos;
             at = text.find(pair->second, at + mark.size()))
            text.replace(at, pair->second.size(), mark);
    }
}

// Whole seconds, rounded down: 90500 ms shows as 90s. The advice is added only when stdout is
// empty.
std::string PythonTimeoutNote(uint32_t timeoutMs, bool stdoutEmpty) {
    std::string note = "[timed out after " + std::to_string(timeoutMs / 1000) + "s";
    if (stdoutEmpty)
        note +=
            " with no output. The script printed nothing before the deadline. When scanning or zipping "
            "directories, exclude folders such as .git, build, node_modules, __pycache__ and .venv, and "
            "print progress as the script works so partial output survives a timeout";
    note += "]\r\n";
    return note;
}

// An absolute path is returned as it is and a bare name is looked up. If the lookup finds nothing,
// the name itself is shown.
std::string ShownInterpreter(const std::string& program) {
    if (program.empty() || program[0] == '/') return program;
    const std::string found = platform::FindProgram(program, {});
    return found.empty() ? program : found;
}

// False means that no child ran, so the next candidate may be tried, and the reason is in `log`.
// True means that one started, whatever its exit code, timeout or cancellation.
bool RunPythonProcess(const PythonProcessLimits& limits, const PythonCommand& command,
                      const std::string& workingDir, PythonRunResult& result, std::string& log) {
    const size_t length = RenderPythonCommandLine(command).size();
    if (length > kPythonCommandLineMax) {
        log += command.label + ": command line too long (" + std::to_string(length) +
               " UTF-16 chars). Large helper JSON is normally passed through a temp file; if this was "
               "python_run_script, reduce argv size or write arguments to a file.\n";
        return false;
    }
    platform::SpawnOptions options;
    options.argv = PythonCommandArgv(command);
    options.workingDir = workingDir;
    // A pair no environment can hold is left out rather than failing the row.
    for (const auto& pair : limits.env)
        if (!pair.first.empty() && pair.first.find('=') == std::string::npos &&
            pair.first.find('\0') == std::string::npos && pair.second.find('\0') == std::string::npos)
            options.extraEnv.push_back(pair);
    // A script that asks for input gets end of file at once instead of blocking until the
    // deadline.
    options.stdinMode = platform::ChildStdio::Null;
    options.stdoutMode = platform::ChildStdio::Pipe;
    options.stderrMode = platform::ChildStdio::Pipe;
    options.killWithParent = true;
    // On the heap: a child that outlives the kill goes to a reaper thread.
    auto child = std::make_unique<platform::ChildProcess>();
    std::string spawnError;
    if (!child->Spawn(options, &spawnError)) {
        // A failed spawn without an error number is reported as a program that was not found.
        const int err = child->SpawnErrno() != 0 ? child->SpawnErrno() : ENOENT;
        log +=
            command.label + ": could not start " + command.program + " (" + DescribeSystemError(err) + ")\n";
        return false;
    }
    result.interpreter = ShownInterpreter(command.program);
    // The readers must run before the wait below: a child that fills a pipe nobody drains would
    // block and never end.
    platform::PipeReaders readers(child->StdoutFd(), child->StderrFd(), kPythonStreamCap);

    const auto deadline = Clock::now() + std::chrono::milliseconds(limits.timeoutMs);
    bool killed = false;
    // Waiting in slices lets the flag and the deadline be checked in between. A child seen to have
    // ended leaves the loop first, so it is not marked as cancelled or timed out.
    while (!WaitEnded(*child, readers, kPythonWaitSliceMs)) {
        // Looked at before the deadline, so when both apply the run counts as cancelled and not as
        // timed out.
        if (limits.cancel && limits.cancel->load()) {
            result.cancelled = true;
            killed = true;
            break;
        }
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            killed = true;
            break;
        }
    }

    bool heldOpen = false;
    bool stuck = false;
    if (killed) {
        // The signal goes to the whole group, so helpers the script started in it end too. The
        // child's exit and the draining of the pipes then share one grace period.
        child->KillProcessGroup(SIGKILL);
        const auto graceEnd = Clock::now() + std::chrono::milliseconds(kPythonKillGraceMs);
        stuck = !child->Wait(kPythonKillGraceMs);
        // What the group wrote before it died is still in the pipes; a
        // setsid child holding them is out of reach, so the grace bounds it.
        readers.WaitUntil(graceEnd);
    } else {
        // Stop cuts the readers' grace short too.
        const auto graceEnd = Clock::now() + std::chrono::milliseconds(kPythonReaderGraceMs);
        for (;;) {
            const auto slice =
                std::min(graceEnd, Clock::now() + std::chrono::milliseconds(kPythonWaitSliceMs));
            if (readers.WaitUntil(slice)) break;
            // The script has ended but something still holds its pipes. The wait is given up here,
            // and the group kill below ends the holders that are in the script's group.
            if (Clock::now() >= graceEnd || (limits.cancel && limits.cancel->load())) {
                heldOpen = true;
                break;
            }
        }
        // The leader is a zombie until reaped, so its group id is still ours.
        child->KillProcessGroup(SIGKILL);
        // Waits without a limit, which is fine because the child has already ended and this merely
        // reaps it. It must follow the group kill, as reaping frees the group id for reuse.
        child->Wait(-1);
    }
    // The readers stop before their bytes are taken and before the descriptors are closed, so no
    // read is under way on a descriptor that is going away.
    readers.Stop();
    std::string out = readers.TakeStdoutBytes();
    std::string err = readers.TakeStderrBytes();
    result.stdoutTruncated = readers.StdoutTruncated();
    result.stderrTruncated = readers.StderrTruncated();
    result.stdoutDropped = readers.StdoutDropped();
    result.stderrDropped = readers.StderrDropped();
    result.truncated = result.stdoutTruncated || result.stderrTruncated;
    child->CloseStdout();
    child->CloseStderr();

    // Decoding comes before the redaction, so the values are searched for in the same text that is
    // returned.
    result.stdoutText = DecodeProcessOutput(out);
    result.stderrText = DecodeProcessOutput(err);
    if (result.stdoutTruncated) CutToWholeLines(result.stdoutText, result.stdoutDropped);
    if (result.stderrTruncated) CutToWholeLines(result.stderrText, result.stderrDropped);
    RedactInjectedValues(result.stdoutText, limits.env);
    RedactInjectedValues(result.stderrText, limits.env);

    // This note makes stderr non-empty, so a child that survived the kill gets it in place of the
    // cancel or timeout note below.
    if (stuck) AppendNote(result.stderrText, kPythonDidNotExitNote);
    // The child is not touched after this call, since one that is still alive may have been handed
    // to a reaper thread.
    result.exitCode = TakeShellExitCode(child, stuck);
    if (heldOpen) AppendNote(result.stderrText, kPythonOutputHeldOpenNote);
    // The note fills an empty stderr only. When the script wrote something there, the text is kept
    // and the flags alone tell of the stop.
    if (result.cancelled && result.stderrText.empty())
        result.stderrText = kPythonCancelledNote;
    else if (result.timedOut && result.stderrText.empty())
        result.stderrText = PythonTimeoutNote(limits.timeoutMs, result.stdoutText.empty());
    return true;
}

// Stops at the first candidate that starts, even if the script then fails, so a script is never
// run twice. The log of earlier failures is dropped in that case.
bool RunFirstPythonCommand(const PythonProcessLimits& limits, const std::vector<PythonCommand>& commands,
                           const std::string& workingDir, PythonRunResult& result) {
    std::string log;
    for (const PythonCommand& command : commands)
        if (RunPythonProcess(limits, command, workingDir, result, log)) return true;
    // Reached when no candidate started or the list was empty. stderr then carries the collected
    // reasons, one line for each failed candidate.
    result.interpreter.clear();
    result.exitCode = -1;
    result.stderrText = "Could not start Python. Tried py -3, python, and python3.\n" + log;
    return false;
}
