#pragma once

// A registry of a few tool names without validators, installed before the
// first input, so the parsers reach the paths of a named, valid call.

#include "tools/core/tool_registry.h"

namespace fuzz {

inline void InstallFuzzTools() {
    static const bool installed = ToolRegistry::InstallBuilder([] {
        std::vector<ToolSpec> specs;
        for (const char* name : {"read", "ls", "grep", "edit", "write", "pwd"}) {
            ToolSpec spec;
            spec.name = name;
            spec.parameters = "{\"type\":\"object\",\"properties\":{}}";
            specs.push_back(std::move(spec));
        }
        return specs;
    });
    (void)installed;
}

}  // namespace fuzz
