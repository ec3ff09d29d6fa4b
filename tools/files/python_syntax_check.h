#pragma once

// Compiles a Python source file without running it, so that a file with a
// syntax error never lands. Advisory where Python itself is the problem: a
// missing interpreter, a hang or an odd failure passes with a note.

#include <string>
#include <vector>

struct SyntaxCheckResult {
    bool passed = true;   // false only when the file must not be committed
    std::string message;  // the compiler's report, a note, or empty
};

// The programs ChoosePythonPrograms gives without a setting, in row order,
// each once: Debian's python3 when it is there, then PATH's.
std::vector<std::string> DefaultSyntaxCheckInterpreters();

// While one lives, the defaults are the given programs instead: the tools'
// own tests hand in stand-in interpreters this way. Any thread.
class ScopedSyntaxCheckInterpreters {
public:
    explicit ScopedSyntaxCheckInterpreters(std::vector<std::string> programs);
    ~ScopedSyntaxCheckInterpreters();
    ScopedSyntaxCheckInterpreters(const ScopedSyntaxCheckInterpreters&) = delete;
    ScopedSyntaxCheckInterpreters& operator=(const ScopedSyntaxCheckInterpreters&) = delete;

private:
    std::vector<std::string> m_previous;
    bool m_hadPrevious = false;
};

// The knobs tests turn; callers use the defaults.
struct SyntaxCheckOptions {
    // Tried in order; only the first that starts is used. By default the
    // programs of the Python tools' rows, each once.
    std::vector<std::string> interpreters = DefaultSyntaxCheckInterpreters();
    int waitMs = 10000;  // for the interpreter to finish
    int graceMs = 2000;  // after the kill
};

// Blocks the calling thread until the interpreter ends or is stopped (about
// 12 s at most). Never throws.
SyntaxCheckResult RunPythonSyntaxCheck(const std::string& path);
SyntaxCheckResult RunPythonSyntaxCheck(const std::string& path, const SyntaxCheckOptions& options);

// The compile script handed to the interpreter with "-c".
extern const char* const kPythonSyntaxCheckScript;
// Output past this many bytes is dropped after a marker.
constexpr size_t kSyntaxCheckOutputCap = 65536;
// Appends `block` to `collected` under the cap; the cut lands on a UTF-8
// boundary and the marker is added once. False once the cap was reached.
bool AppendSyntaxCheckOutput(std::string& collected, const char* block, size_t size);
