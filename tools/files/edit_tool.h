#pragma once

// edit: one unique stretch of an existing text file replaced, matched with
// line breaks normalised to LF and written back in the stretch's own
// line-break style, staged in the held folder and committed with one rename
// once the target is known to hold exactly the bytes that were read.

#include <string>
#include <vector>

#include "tools/core/tool_registry.h"
#include "tools/core/tool_result.h"

struct EditArguments {
    bool ok = false;
    std::string path;
    std::string oldText;  // LF line breaks
    std::string newText;  // LF line breaks
    std::string error;
};

constexpr size_t kEditFileCap = 1048576;

EditArguments ParseEditArguments(const std::string& args);
// CR LF and lone CR become LF.
std::string NormalizeLineBreaks(const std::string& text);
// CR LF becomes LF; a lone CR stays.
std::string CrlfToLf(const std::string& text);
// CrlfToLf with, for each byte of the result, its position in `text`, and
// `text`'s length as a last entry.
std::string NormalizeCrlfWithOffsets(const std::string& text, std::vector<size_t>* offsets);
// A line holding exactly `marker`, at or after `start`; npos when none.
size_t FindMarkerLine(const std::string& text, const std::string& marker, size_t start);
// Overlapping hits count; at most 16.
int CountOccurrences(const std::string& text, const std::string& needle);
std::vector<int> OccurrenceLineNumbers(const std::string& text, const std::string& needle);
// Whether the stretch [start, end) of the file's bytes uses CR LF.
bool RegionUsesCrlf(const std::string& text, size_t start, size_t end);
std::string LfToCrlf(const std::string& text);

ToolResult RunEditTool(const std::string& args, const ToolContext& context);

DispatchOutcome ExecuteEditTool(const ToolInvocation& call, const ToolContext& context,
                                const DispatchDeps& deps);
bool ValidateEditArgs(const std::string& args, std::string& error);
