/*
 * Takes a parsed call to the executor registered under its name and turns what goes wrong on the
 * way into an error outcome for the card. Both entry points share Dispatch, which refuses invalid
 * and unknown calls, runs the executor and compares the returned status with the tool's policy;
 * they differ in who handles exceptions and Async answers. The remaining functions are small
 * helpers for executors and argument validators: outcome builders, command echoes and first-line
 * handling. No state is kept here; tool data comes from ToolRegistry.
 */
#include "tools/core/tool_dispatch.h"

#include <exception>

std::string FormatCommandEcho(const ToolInvocation& call, const std::string& text) {
    std::string echo = "/" + call.name;
    if (!text.empty()) echo += " " + text;
    return echo;
}

DispatchOutcome MakeErrorOutcome(const ToolInvocation& call, const std::string& message) {
    DispatchOutcome outcome;
    outcome.status = DispatchStatus::Error;
    outcome.result.toolName = call.name;
    outcome.result.rawCallText = call.rawText;
    outcome.result.toolCallId = call.toolCallId;
    outcome.result.title = call.name.empty() ? "Tool" : call.name;
    outcome.result.commandEcho = FormatCommandEcho(call, call.args);
    outcome.result.error = message.empty() ? "Invalid tool invocation." : message;
    return outcome;
}

DispatchOutcome FailedToolCard(DispatchOutcome outcome, std::string message, const char* chip) {
    outcome.status = DispatchStatus::Error;
    outcome.result.error = std::move(message);
    // Replaces the chips the executor had set instead of adding to them.
    outcome.result.chips = {chip};
    return outcome;
}

std::string ToolStartProblem(const ToolInvocation& call) {
    // An invalid call reports no start problem here; Dispatch refuses it later with the call's own
    // error.
    if (!call.valid) return {};
    const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
    return spec && spec->startProblem ? spec->startProblem() : std::string();
}

namespace {

DispatchOutcome Dispatch(const ToolInvocation& call, const ToolContext& context, const DispatchDeps& deps,
                         bool onWorker) {
    if (!call.valid) return MakeErrorOutcome(call, call.error);
    const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
    if (!spec || !spec->executor) return MakeErrorOutcome(call, "Unknown tool: " + call.name);
    DispatchOutcome outcome = spec->executor(call, context, deps);
    // Has to stand before the policy checks: on the worker an Async answer goes back untouched,
    // even from a tool registered as synchronous, and without the call id filled in.
    if (outcome.status == DispatchStatus::Async && onWorker) return outcome;
    if (outcome.status == DispatchStatus::Async && !spec->policy.async)
        return MakeErrorOutcome(call,
                                "Internal tool registration error: tool returned Async but is registered as "
                                "synchronous. Report this Corvantis bug.");
    // An Error status passes both checks, so an asynchronous tool may still refuse on the spot;
    // only a Completed answer contradicts its flag.
    if (outcome.status == DispatchStatus::Completed && spec->policy.async)
        return MakeErrorOutcome(
            call,
            "Internal tool registration error: tool returned Completed but is registered as "
            "asynchronous. Report this Corvantis bug.");
    // An id the executor set itself is kept.
    if (outcome.result.toolCallId.empty()) outcome.result.toolCallId = call.toolCallId;
    return outcome;
}

}  // namespace

DispatchOutcome InvokeRegisteredToolOnWorker(const ToolInvocation& call, const ToolContext& context,
                                             const DispatchDeps& deps) {
    return Dispatch(call, context, deps, true);
}

DispatchOutcome InvokeRegisteredTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps& deps) {
    try {
        return Dispatch(call, context, deps, false);
    } catch (const std::exception& e) {
        return MakeErrorOutcome(call, std::string("Tool failed: ") + e.what());
    } catch (...) {
        return MakeErrorOutcome(call, "Tool failed with an unknown error.");
    }
}

DispatchOutcome MakeCompletedToolOutcome(const ToolInvocation& call, const char* toolName,
                                         const char* fallbackTitle) {
    DispatchOutcome outcome;
    outcome.status = DispatchStatus::Completed;
    outcome.result.toolName = toolName;
    outcome.result.rawCallText = call.rawText;
    outcome.result.toolCallId = call.toolCallId;
    // Looked up by the fixed toolName, not by call.name, so the card texts do not depend on how
    // the call spelled the tool.
    const ToolSpec* spec = ToolRegistry::Instance().Find(toolName);
    outcome.result.title = spec && !spec->displayName.empty() ? spec->displayName : fallbackTitle;
    if (spec && !spec->icon.empty()) outcome.result.icon = spec->icon;
    return outcome;
}

std::string FormatFirstLineCommandEcho(const std::string& toolName, const std::string& args) {
    // Without a line feed, find gives npos and substr takes the whole text. The loop below also
    // drops the CR of a CR LF pair: "a.txt \r\nbody" for write gives "/write a.txt".
    std::string line = args.substr(0, args.find('\n'));
    while (!line.empty() &&
           (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line.empty() ? "/" + toolName : "/" + toolName + " " + line;
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

bool RequireNonEmptyArgs(const std::string& args, std::string& error, const char* message) {
    if (!TrimToolCallText(args).empty()) return true;
    error = message;
    return false;
}

bool RequireOneLineArgs(const std::string& args, std::string& error, const char* message) {
    if (!HasLineBreak(args)) return true;
    error = message;
    return false;
}

std::string FirstArgumentLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

std::string ReplaceFirstArgumentLine(const std::string& text, const std::string& replacement) {
    const size_t brk = text.find_first_of("\r\n");
    if (brk == std::string::npos) return replacement;
    // "a.txt\r\nbody" with "b.txt" gives "b.txt\r\nbody".
    return replacement + text.substr(brk);  // the break itself (CR LF whole) and the rest
}
