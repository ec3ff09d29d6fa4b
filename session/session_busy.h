#pragma once

// What a window's chat session is busy with. Idle and Generating belong to
// the chat turn; the tool kinds hold while a user-typed tool runs, so Stop
// knows which executor to cancel; Approval holds while an approval card
// waits for the user (the composer stays usable for a typed answer).

#include <string>

enum class SessionBusy {
    Idle,
    Generating,
    Command,
    Grep,
    Python,
    WebFetch,
    Background,
    Approval,
};

// True for the kinds a user-typed tool run holds.
inline bool IsToolRun(SessionBusy busy) {
    return busy >= SessionBusy::Command && busy <= SessionBusy::Background;
}

// The busy kind a user-typed tool run of `toolName` holds.
SessionBusy BusyForTool(const std::string& toolName);

// Short lower-case name for logs and test messages.
const char* BusyName(SessionBusy busy);
