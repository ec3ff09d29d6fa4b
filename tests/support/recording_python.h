#pragma once

// The recording interpreter stand-in, named by a test as the interpreter
// setting: a real process that writes the arguments and environment it was
// started with into its working folder and installs nothing.

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace cvtest {

// The stand-in's path.
inline std::string RecordingPythonPath() {
    const std::string header = __FILE__;
    return header.substr(0, header.rfind('/')) + "/recording_python/python3";
}

inline std::vector<std::string> SplitOnNul(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// What a run in `folder` recorded: its arguments after its own name (empty
// when it never ran) and its environment.
inline bool RecordingPythonRan(const std::string& folder) {
    return Exists(folder + "/argv");
}
inline std::vector<std::string> RecordedArgv(const std::string& folder) {
    return RecordingPythonRan(folder) ? SplitOnNul(ReadFile(folder + "/argv")) : std::vector<std::string>{};
}
inline std::map<std::string, std::string> RecordedEnvironment(const std::string& folder) {
    std::map<std::string, std::string> env;
    if (!Exists(folder + "/env")) return env;
    for (const std::string& entry : SplitOnNul(ReadFile(folder + "/env"))) {
        const size_t equals = entry.find('=');
        if (equals != std::string::npos) env[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return env;
}

}  // namespace cvtest
