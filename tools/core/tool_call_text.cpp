// The one trimming rule of tool-call texts, shared by the parsers, the
// registry and the window's slash commands.

#include "tools/core/tool_registry.h"

#include "app/path_helpers.h"

std::string TrimToolCallText(const std::string& text) {
    return TrimAsciiBlanks(text);
}
