#pragma once

// How one parsed call reaches its tool: the registry lookup, the executor on
// the calling thread, and the check of its answer against the tool's policy.
// The background worker (background_tool_executor.h) runs the same dispatch
// on its own thread.

#include <string>

#include "tools/core/tool_registry.h"

// "/" and the call's name, then a space and `text` when it is not empty
// (line breaks kept).
std::string FormatCommandEcho(const ToolInvocation& call, const std::string& text);

// An Error outcome filed against the call: its name as tool name and title
// ("Tool" when empty), its raw text, the echo of its arguments, and
// `message` ("Invalid tool invocation." when empty). No icon, no chips.
DispatchOutcome MakeErrorOutcome(const ToolInvocation& call, const std::string& message);

// The card of a call refused or not started, its other fields as the
// executor set them: status Error, `message` as its error, `chip` its one
// chip.
DispatchOutcome FailedToolCard(DispatchOutcome outcome, std::string message, const char* chip = "error");

// The registered tool's start problem for this call ("" when it can start,
// or the tool is unknown): the approval step asks it first.
std::string ToolStartProblem(const ToolInvocation& call);

// Runs the call's tool on this thread. An invalid call, an unknown tool and
// an executor whose status contradicts the tool's async flag give an error
// outcome. A throwing executor gives one too, so a tool run on the GUI thread
// cannot end the event loop.
DispatchOutcome InvokeRegisteredTool(const ToolInvocation& call, const ToolContext& context,
                                     const DispatchDeps& deps);

// The background worker's form of the same dispatch: an exception of the
// executor reaches the caller, and an Async answer comes back as it is; the
// worker reports both in words of its own.
DispatchOutcome InvokeRegisteredToolOnWorker(const ToolInvocation& call, const ToolContext& context,
                                             const DispatchDeps& deps);

// The shared start of executors that take the registry's card texts: status
// Completed, the fixed `toolName`, the call's raw text, the registered
// display name (else `fallbackTitle`) and icon (else none).
DispatchOutcome MakeCompletedToolOutcome(const ToolInvocation& call, const char* toolName,
                                         const char* fallbackTitle);

// "/" + tool name + " " + the arguments' first line without trailing blanks;
// "/" + tool name alone when that line is empty.
std::string FormatFirstLineCommandEcho(const std::string& toolName, const std::string& args);

// True when the text holds a CR or an LF.
bool HasLineBreak(const std::string& text);

// The shared first steps of the argument validators. Each accepts and
// leaves `error` alone, or refuses with `message` in `error`.
// Refuses a text that is empty once spaces, tabs, CRs and LFs are trimmed.
bool RequireNonEmptyArgs(const std::string& args, std::string& error, const char* message);
// Refuses a CR or an LF anywhere, surrounding ones included: a trailing
// line feed is a second (empty) argument line.
bool RequireOneLineArgs(const std::string& args, std::string& error, const char* message);
// The text before its first CR or LF (all of it when there is none).
std::string FirstArgumentLine(const std::string& text);
// `replacement`, then the text's first line break (CR LF kept whole) and
// everything after it; the replacement alone when there is no line break.
std::string ReplaceFirstArgumentLine(const std::string& text, const std::string& replacement);
