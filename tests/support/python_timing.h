#pragma once

#include <string>

namespace cvtest {

// Runs `python3 -c script arg`; the script prints its own elapsed seconds, so
// interpreter start-up is not counted. False when python3 fails or prints no
// number.
bool RunPythonTimed(const std::string& script, const std::string& arg, double& seconds);

}  // namespace cvtest
