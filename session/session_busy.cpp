/*
 * Maps tool names to the busy kind their run holds, and busy kinds to short names. Both are pure
 * lookups without state.
 */
#include "session/session_busy.h"

// Matching is exact and case-sensitive. A name not listed falls through to Command, so a new tool
// that needs another kind must be added here. Background is never returned.
SessionBusy BusyForTool(const std::string& toolName) {
    if (toolName == "grep") return SessionBusy::Grep;
    if (toolName == "powershell") return SessionBusy::Command;
    if (toolName == "web_fetch_url") return SessionBusy::WebFetch;
    // The Python runner's tools and the persistent session.
    for (const char* python : {"python_health", "csv_inspect", "csv_report", "csv_to_xlsx", "xlsx_inspect",
                               "xlsx_report", "xlsx_create_workbook", "pdf_extract_text", "pdf_inspect_form",
                               "pdf_fill_form", "docx_extract_text", "docx_inspect", "zip_inspect",
                               "zip_extract", "python_run_script", "python_install_package", "py"})
        if (toolName == python) return SessionBusy::Python;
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
    // Reached only by a value outside the enumerators, since the switch has a case for each one.
    return "unknown";
}
