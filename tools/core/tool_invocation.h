#pragma once

// One tool call, as parsed from a reply, a native call or a typed command.

#include <string>

struct ToolInvocation {
    std::string name;
    std::string args;     // the legacy argument text the tool bodies read
    std::string rawText;  // the call as the model wrote it (in-text protocol)
    bool valid = false;
    int timeoutMs = 0;       // 0: the context's time-out applies
    std::string error;       // why the call may not run
    std::string toolCallId;  // native protocol only
};
