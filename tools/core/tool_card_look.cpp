/*
 * Turns a tool's name into the icon and title of its card and decides when the warning sign takes
 * the icon's place. A fixed table holds the looks of the known names; ToolCardLookFor searches it
 * and makes up a look for the rest. ToolCardIcon weighs the block's state first, then the icon it
 * was handed, and falls back on ToolCardLookFor last. Nothing is remembered between calls.
 */
#include "tools/core/tool_card_look.h"

#include <cstring>

#include "app/glyphs.h"

namespace {

// One table row. The name must be written in lower case: the lookup folds the name it is asked
// for, not the row, so a row with a capital would never match.
struct LookRow {
    const char* name;
    const char* icon;
    const char* title;
};

// The executors' own icons and titles.
constexpr LookRow kLooks[] = {
    {"read", GLYPH_PAGE, "Read"},
    {"read_head", GLYPH_PAGE, "Read Head"},
    {"read_range", GLYPH_PAGE, "Read Range"},
    {"ls", GLYPH_FOLDER, "List"},
    {"pwd", GLYPH_ARROWHEAD, "Pwd"},
    {"grep", GLYPH_MAGNIFIER, "Grep"},
    {"powershell", GLYPH_GEAR, "PowerShell"},
    {"wait", GLYPH_HOURGLASS, "Wait"},
    {"setup_connection", GLYPH_TOOLS, "Set up AI provider"},
    {"view_image", GLYPH_PICTURE, "View Image"},
    {"python_health", GLYPH_SNAKE, "Python Health"},
    {"csv_inspect", GLYPH_BAR_CHART, "CSV Inspect"},
    {"csv_report", GLYPH_MEMO, "CSV Report"},
    {"csv_to_xlsx", GLYPH_GREEN_BOOK, "CSV to XLSX"},
    {"xlsx_inspect", GLYPH_BAR_CHART, "XLSX Inspect"},
    {"xlsx_report", GLYPH_GREEN_BOOK, "XLSX Report"},
    {"xlsx_create_workbook", GLYPH_GREEN_BOOK, "Create Workbook"},
    {"pdf_extract_text", GLYPH_PAGE, "PDF Extract Text"},
    {"pdf_inspect_form", GLYPH_PAGE, "PDF Inspect Form"},
    {"pdf_fill_form", GLYPH_PAGE, "PDF Fill Form"},
    {"docx_extract_text", GLYPH_PAGE, "DOCX Extract Text"},
    {"docx_inspect", GLYPH_PAGE, "DOCX Inspect"},
    {"zip_inspect", GLYPH_PACKAGE, "ZIP Inspect"},
    {"zip_extract", GLYPH_OUTBOX_TRAY, "ZIP Extract"},
    {"python_run_script", GLYPH_SNAKE, "Python Run"},
    {"py", GLYPH_SNAKE, "Python Session"},
    {"python_install_package", GLYPH_SNAKE, "Python Install Package"},
    {"python_create_script", GLYPH_SNAKE, "Python Script"},
    {"open", GLYPH_RIGHT_TRIANGLE, "Open"},
    {"write", GLYPH_MEMO, "Write"},
    {"overwrite_file", GLYPH_RECYCLE, "Overwrite File"},
    {"write_powershell_script", GLYPH_MEMO, "PowerShell Script"},
    {"mkdir", GLYPH_HEAVY_PLUS, "Mkdir"},
    {"edit", GLYPH_UPRIGHT_PENCIL, "Edit"},
    {"delete", GLYPH_WASTEBASKET, "Delete"},
    {"notes_read", GLYPH_LEDGER, "Notes"},
    {"notes_append", GLYPH_LEDGER, "Notes"},
    {"reminder_create", GLYPH_ALARM_CLOCK, "Reminder"},
    {"reminder_list", GLYPH_ALARM_CLOCK, "Reminders"},
    {"reminder_cancel", GLYPH_ALARM_CLOCK, "Reminder"},
    {"project_notes_read", GLYPH_NOTEBOOK, "Project Notes"},
    {"project_notes_append", GLYPH_NOTEBOOK, "Project Notes"},
    {"web_fetch_url", GLYPH_GLOBE, "Web Page Inspect"},
    // The loop's own status card is a warning by nature.
    {"agent_status", GLYPH_WARNING, "Agent Status"},
};

}  // namespace

ToolCardLook ToolCardLookFor(const std::string& toolName) {
    // Only this copy is folded. The fallback title starts from the name as given, so an unlisted
    // "myTool" becomes "MyTool", not "Mytool".
    std::string lower = toolName;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const LookRow& row : kLooks)
        if (lower == row.name) return {row.icon, row.title};
    // Must come before the title is built: past this point title[0] is read as a real first
    // letter.
    if (toolName.empty()) return {GLYPH_TOOLS, "Tool"};
    std::string title = toolName;
    // ASCII only, whatever the process locale.
    if (title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
    return {GLYPH_TOOLS, title};
}

std::string ToolCardIcon(const std::string& toolName, const std::string& icon, const ToolBlock& block) {
    if (ToolBlockShowsFailure(block)) return GLYPH_WARNING;
    // A warning sign handed in for a block without a failure is ignored, and the table decides.
    // agent_status still gets the sign that way, because its own row holds it.
    if (!icon.empty() && icon != GLYPH_WARNING) return icon;
    return ToolCardLookFor(toolName).icon;
}
