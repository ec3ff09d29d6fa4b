#pragma once

#include <string>

namespace cvtest {

// Runs python3 with an argument vector; returns its exit status (-1 when it
// could not run). Standard output goes to *out when given.
int RunPython(const std::string& script, const std::string& arg, std::string* out = nullptr);
// True when Python's json module reads the file (strict UTF-8).
bool PythonJsonReads(const std::string& path);
// True when Python's json module reads the text.
bool PythonJsonParses(const std::string& text);

}  // namespace cvtest
