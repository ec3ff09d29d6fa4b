#pragma once

// Reading a saved tool result back into the card it was shown as, and the
// checks on the paths a conversation file names. No window is involved here.

#include <string>
#include <vector>

#include "tools/core/presented_file.h"
#include "tools/core/tool_block.h"

// The text the tool result formatter stores: "[tool: name]", the call's
// summary, then status, artifacts, error and fenced output in any order.
// False (and `out` untouched) for any other text.
bool ParseSavedToolBlock(const std::string& text, ToolBlock& out);

// "[status: ok, exit 0, 12 lines]" -> {"ok", "exit 0", "12 lines"}; empty
// for a line that is no status line.
std::vector<std::string> ParseToolStatusLine(const std::string& line);

// One artifact line, a JSON object. False for anything else or a card
// without "disk_path"; a missing display name is the path's last part.
bool ParseFileCardJson(const std::string& text, PresentedFile& out);

// The tool's card title and icon (ToolCardLookFor): "Read" for read,
// "My_tool" for my_tool, "Tool" for ""; the hammer and wrench for tools
// the table does not hold.
std::string ToolDisplayName(const std::string& toolName);
std::string ToolIconForName(const std::string& toolName);

// A picture name stored relative to the conversation folder: false when it
// could reach outside it (absolute, a ".." step, a NUL byte) or is empty.
bool IsFolderRelativeName(const std::string& name);
