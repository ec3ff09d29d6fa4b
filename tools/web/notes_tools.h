#pragma once

// The bodies of the notes tools. notes_read and notes_append work on the
// global NOTES.md; with a project attached, notes_append writes the note
// into the project's Notes/NOTES.md and a five-line pointer into the global
// file. project_notes_append writes the project's file only. They run on
// the GUI thread, one call at a time, and read and write the files afresh
// every call.

#include <string>

#include "tools/core/tool_context.h"
#include "tools/core/tool_result.h"
#include "tools/web/tool_file_access.h"

inline constexpr const char* kNoProjectNotesText =
    "No active project is attached to this chat; project notes are unavailable.";

// The project root, "Notes" and "NOTES.md"; empty without a project root.
std::string GetProjectNotesPath(const ToolContext& context);
// The pointer entry's body: five lines, no line feed after the last.
std::string BuildProjectNotePointer(const ToolContext& context, const std::string& projectNotesPath,
                                    const std::string& body);

ToolResult RunNotesReadTool(const ToolFileAccess& files = SystemToolFileAccess());
ToolResult RunNotesAppendTool(const std::string& args, const ToolContext& context,
                              const ToolFileAccess& files = SystemToolFileAccess());
ToolResult RunProjectNotesAppendTool(const std::string& args, const ToolContext& context,
                                     const ToolFileAccess& files = SystemToolFileAccess());
// project_notes_read: the project's notes file, or the no-project failure.
ToolResult RunProjectNotesReadTool(const ToolContext& context,
                                   const ToolFileAccess& files = SystemToolFileAccess());
