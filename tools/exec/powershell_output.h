#pragma once

// What the PowerShell runner does to a finished command's two output texts
// before the model reads them: XML error records back to plain lines, long
// runs of file-copy lines folded into one, and hints for two Get-ChildItem
// forms that silently select nothing. The cut at the capture cap is
// TrimIncompleteUtf8Tail (tools/core/tool_format.h). Pure text work on UTF-8
// bytes; lower-casing touches ASCII letters only.

#include <cstddef>
#include <string>

// Each "#< CLIXML" ... "</Objs>" block, with the line break after it,
// becomes the plain text of its error records.
void DecodeClixmlErrorStream(std::string& text);
std::string ExtractClixmlErrorText(const std::string& text, size_t start, size_t end);
// The five XML entities and the _xHHHH_ escapes.
std::string DecodeClixmlString(const std::string& s);

// Runs of three or more "source -> destination done" lines become one
// summary line; returns the count of lines removed (the text changes only
// when it is above 0).
size_t FoldFileCopyLines(std::string& text);
bool ParseFileCopyLine(const std::string& line, std::string& source, std::string& destinationFolder);
std::string CopySourceFileName(const std::string& source);

// `word` bounded by bytes that are not a-z, 0-9, '-' or '_'.
bool ContainsPowerShellWord(const std::string& text, const std::string& word);
// `lowered` is `command` lower-cased (same length); the values come from
// `command` itself.
std::string ExtractPathArgument(const std::string& lowered, const std::string& command);
std::string ExtractChildItemTarget(const std::string& lowered, const std::string& command);

// Empty when no hint applies. Parameter names may be written with the
// typographic dashes PowerShell accepts.
std::string GetChildItemIncludeHint(const std::string& command);
std::string RecurseFileWildcardHint(const std::string& command);
