#include "session/session_busy.h"

SessionBusy BusyForTool(const std::string& toolName) {
    if (toolName == "grep") return SessionBusy::Grep;
    if (toolName == "powershell") return SessionBusy::Command;
    if (toolName == "web_fetch_url") return SessionBusy::WebFetch;
    // Asynchronous tools of the registry give Python once the registry exists.
    return SessionBusy::Command;
}

const char* BusyName(SessionBusy busy) {
    switch (busy) {
        case SessionBusy::Idle:
            return "idle";
        case SessionBusy::Generating:
            return "generating";
        case SessionBusy::Command:
            return "command";
        case SessionBusy::Grep:
            return "grep";
        case SessionBusy::Python:
            return "python";
        case SessionBusy::WebFetch:
            return "web fetch";
        case SessionBusy::Background:
            return "background";
        case SessionBusy::Approval:
            return "approval";
    }
    return "unknown";
}
