#include "agent/system_prompts.h"

#include "tools/core/tool_registry.h"

namespace {

std::string CommonContext(const SystemPromptInputs& inputs) {
    std::string text =
        "You are Corvantis, a local agent that completes the user's task with tools. The latest user message "
        "begins "
        "with a [Session context: ...] line containing the current local date and time; treat that as the "
        "present "
        "moment.\n";
    text += "Working directory: " + inputs.working_directory +
            (inputs.working_directory_is_default ? " (this chat's own workspace)\n" : " (chosen with /cd)\n");
    text +=
        "Reminders: reminder_create creates a REAL persistent in-app reminder; use reminder_list and "
        "reminder_cancel to review and remove them.\n";
    if (!inputs.project_context.empty()) text += "\n" + inputs.project_context + "\n";
    if (!inputs.skill_design.empty()) text += "\n" + inputs.skill_design + "\n";
    return text;
}

}  // namespace

std::string BuildXmlToolSystemPrompt(const SystemPromptInputs& inputs) {
    std::string text = CommonContext(inputs);
    text +=
        "\nTo call a tool, write exactly one block and stop:\n"
        "<tool_call><name>TOOL_NAME</name><args>ARGS</args></tool_call>\n"
        "The result arrives in the next message. Available tools:\n";
    for (const ToolSpec* spec : ToolRegistry::Instance().ListSpecs())
        text += "- " + spec->name + ": " + spec->description + "\n";
    text +=
        "Example (create a REAL in-app reminder -- first line is the schedule, following line(s) are the "
        "message):\n<tool_call><name>reminder_create</name><args>in 2 hours\nCheck for new payroll "
        "discrepancy "
        "requests</args></tool_call>\n";
    text += "Available tool names: " + ToolRegistry::ToolNameList() +
            ". Every tool call MUST use <name>...</name> and <args>...</args> tags exactly as shown above.\n";
    text += "\nLocal file access rules:\n" + inputs.tool_safety_summary;
    return text;
}

std::string BuildNativeToolSystemPrompt(const SystemPromptInputs& inputs) {
    std::string text = CommonContext(inputs);
    text += "\nCall tools through the function-calling interface; results arrive as tool messages.\n";
    if (!inputs.tool_safety_summary.empty()) text += "\n" + inputs.tool_safety_summary;
    return text;
}
