#pragma once

#include <string>
#include <vector>

namespace cvtest {

// Where the interpreter's standard error goes.
enum class PythonStderr { Inherited, IntoOutput };

// What `python3 -c script args...` gave: its exit status (-1 when it could
// not start or did not exit) and what it wrote to standard output (and to
// standard error, when that goes into the output).
struct PythonRun {
    int status = -1;
    std::string output;
};

// The one way tests run Python: from an argument vector, never a shell.
PythonRun RunPython(const std::string& script, const std::vector<std::string>& args = {},
                    PythonStderr stderrGoes = PythonStderr::Inherited);

// What `python3 -c script args...` wrote to standard output and standard
// error ("" when it could not start).
std::string PythonOutput(const std::string& script, const std::vector<std::string>& args = {});

// Each line's keys in file order as Python's json reads them; "ERROR" for a
// line that does not parse (strict UTF-8).
std::vector<std::string> PythonJsonKeysPerLine(const std::string& path);

}  // namespace cvtest
