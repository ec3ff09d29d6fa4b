#pragma once

#include <string>

#include "tests/support/python_run.h"

namespace cvtest {

// True when Python's json module reads the file (strict UTF-8).
bool PythonJsonReads(const std::string& path);
// True when Python's json module reads the text.
bool PythonJsonParses(const std::string& text);

}  // namespace cvtest
