#pragma once

// The built-in Python helpers compiled into the program. Each one is the
// shared steps of tools/exec/helper_scripts/common/ joined byte for byte in
// front of tools/exec/helper_scripts/<tool>.py by the build, so the text a
// job writes to disk stands alone; nothing is read from the source tree.

#include <cstddef>
#include <string>
#include <vector>

// One row of the table the build generates.
struct EmbeddedHelperScriptBytes {
    const char* name;  // the tool name, also the script's stem
    const unsigned char* bytes;
    size_t size;
};
extern const EmbeddedHelperScriptBytes kEmbeddedHelperScriptTable[];
extern const size_t kEmbeddedHelperScriptTableSize;

// The joined text of the tool's script; null when this build ships none.
const std::string* EmbeddedHelperScript(const std::string& toolName);
// The tools that have a script, sorted.
std::vector<std::string> EmbeddedHelperScriptNames();
