#pragma once

// What the approval and folder-access cards show of a call: byte-limited
// excerpts, the path line and body of a file-writing call, the blocks of an
// edit, and the absolute paths a card names. Pure text work; the command
// echo itself is FormatToolCallPreview (tools/core/tool_registry.h).

#include <string>

#include "tools/core/tool_context.h"

// Without leading and trailing space, tab, CR and LF.
std::string TrimAgentText(const std::string& text);
// The text up to its first LF (all of it without one), trailing blanks,
// tabs, CR and LF removed; leading blanks stay.
std::string FirstLine(const std::string& text);

// The text itself when it holds at most `maxBytes`; otherwise its head,
// cut back to a character start so no character is broken, followed by
// "\n... [preview truncated]". A non-empty text never gives an empty head.
std::string TruncatePreview(const std::string& text, size_t maxBytes);

// The trimmed text before the first LF and everything after it byte for
// byte; without an LF the trimmed text and an empty body.
void SplitFirstLineAndBody(const std::string& text, std::string& firstLine, std::string& body);

// An edit call's path line, then "<<<OLD>>>", old text, "<<<NEW>>>", new
// text. False when a marker or the first LF is missing; the path may be
// empty (callers test it).
bool ParseEditBlocks(const std::string& args, std::string& path, std::string& oldText, std::string& newText);

// The absolute path a card names for a path argument: a project path
// against the project root, else against the working folder; the trimmed
// argument when there is no working folder or resolution gives nothing.
std::string ResolvePreviewTargetPath(const std::string& argument, const ToolContext& context);

// `name` under `base`, joined with "/" unless the base already ends in a
// separator; the name alone for an empty base.
std::string AppendPathComponent(const std::string& base, const std::string& name);

// Where a script of this chat lives: its Scripts folder and the name (".py"
// added when the name has no dot); the folder itself for an empty name.
std::string ChatScriptsLanePath(const std::string& script, const std::string& workingFolder);
// Where python_create_script creates its script: the project's Workflows
// folder when a project is attached, else the chat's Scripts folder.
std::string ScriptCreateTargetPath(const std::string& script, const ToolContext& context);
