#pragma once

#include <string>
#include <vector>

namespace cvtest {

// Runs `python3 -c script args...` from an argument vector and returns what it
// wrote to standard output and standard error ("" when it could not start).
std::string PythonOutput(const std::string& script, const std::vector<std::string>& args = {});

// Each line's keys in file order as Python's json reads them; "ERROR" for a
// line that does not parse (strict UTF-8).
std::vector<std::string> PythonJsonKeysPerLine(const std::string& path);

}  // namespace cvtest
