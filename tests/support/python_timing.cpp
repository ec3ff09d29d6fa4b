/*
 * Reads a script's self-measured time, accepting it only when the script exits with 0 and its
 * output starts with a number.
 */
#include "tests/support/python_timing.h"

#include <cstdio>

#include "tests/support/python_run.h"

namespace cvtest {

bool RunPythonTimed(const std::string& script, const std::string& arg, double& seconds) {
    const PythonRun run = RunPython(script, {arg});
    return run.status == 0 && std::sscanf(run.output.c_str(), "%lf", &seconds) == 1;
}

}  // namespace cvtest
