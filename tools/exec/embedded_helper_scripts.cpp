/*
 * Serves the built-in helper scripts by tool name from a map that is filled from the generated
 * table on first use.
 */
#include "tools/exec/embedded_helper_scripts.h"

#include <map>

namespace {

// The map is built once, even if threads race for the first call, and is not changed afterwards,
// so pointers handed out by EmbeddedHelperScript stay valid.
const std::map<std::string, std::string>& Scripts() {
    static const std::map<std::string, std::string> scripts = [] {
        std::map<std::string, std::string> made;
        for (size_t i = 0; i < kEmbeddedHelperScriptTableSize; ++i) {
            const EmbeddedHelperScriptBytes& row = kEmbeddedHelperScriptTable[i];
            made.emplace(row.name, std::string(reinterpret_cast<const char*>(row.bytes), row.size));
        }
        return made;
    }();
    return scripts;
}

}  // namespace

const std::string* EmbeddedHelperScript(const std::string& toolName) {
    const auto& scripts = Scripts();
    const auto found = scripts.find(toolName);
    return found == scripts.end() ? nullptr : &found->second;
}

std::vector<std::string> EmbeddedHelperScriptNames() {
    std::vector<std::string> names;
    for (const auto& [name, text] : Scripts()) names.push_back(name);
    return names;
}
