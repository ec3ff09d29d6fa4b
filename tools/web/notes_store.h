#pragma once

// The Markdown notes files: the global NOTES.md in the user root and a
// project's Notes/NOTES.md. Files grow by dated entries ("## " + local time
// "%Y-%m-%d %H:%M", a line feed, the body, a line feed), one blank line
// apart; nothing edits or removes an entry. Bytes are kept as they are.
// Failures fill the ToolResult (its error and the chip "failed").

#include <cstdint>
#include <ctime>
#include <string>

#include "tools/core/tool_result.h"
#include "tools/web/tool_file_access.h"

// "NOTES.md" directly in the user root folder.
std::string GetGlobalNotesPath();

// Without space, tab, CR and LF at either end.
std::string TrimNoteText(const std::string& text);
// Local time as "2026-03-01 14:05".
std::string FormatNoteHeading(std::time_t when);
std::string FormatNoteHeading();
// "512 B", "1.5 KB" (below 1024 KiB), "2.0 MB", in the C locale.
std::string FormatNoteByteSize(uint64_t bytes);
// The first line that is not blank, trimmed; the whole trimmed text when
// every line is blank.
std::string FirstNonBlankNoteLine(const std::string& text);
// One line of at most 180 bytes (cut on a character, then "...") from the
// first non-blank line, with blanks folded to single spaces.
std::string SummarizeNoteForPointer(const std::string& body);

// The whole file as the output (detail "markdown"), tagged with its size and
// "<n> lines". A missing or empty file succeeds with the tag "no notes yet".
bool ReadNotesFile(const std::string& path, ToolResult& result,
                   const ToolFileAccess& files = SystemToolFileAccess());

// Creates `folder` when missing, then replaces the file with its content
// (trailing line breaks dropped, a blank line added when anything is left)
// followed by the entry. A failed append leaves the file as it was. On
// success the entry and the file's new size are handed back when asked.
bool AppendNoteEntry(const std::string& path, const std::string& folder, const std::string& heading,
                     const std::string& body, ToolResult& result, std::string* entryText = nullptr,
                     uint64_t* totalSize = nullptr, const ToolFileAccess& files = SystemToolFileAccess());
