#pragma once

// Large tool outputs are kept out of the model's context: the whole text
// lives in a file of the "Vars" folder and the model reads a preview card.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct LargeOutputLimits {
    uint64_t thresholdBytes = 12288;  // an output longer than this is stored
    uint64_t headLines = 14;
    uint64_t tailLines = 8;
    uint64_t previewBytes = 2560;  // byte budget of the head and tail listing
    uint64_t shapeEntries = 24;    // limits of the shape description
    uint64_t shapeBytes = 2048;
};

// What storing an output gave. When `stored`, the card replaces the output in
// what the model receives; otherwise the caller keeps the whole output.
struct LargeOutputResult {
    bool stored = false;
    // "Vars/<file name>" for a new file, or the path relative to the base of
    // an existing file that a read call named.
    std::string variableName;
    std::string path;  // absolute path of the written file; "" when none was written
    std::string card;
};

// Stores an output longer than limits.threshold_bytes whole in
// base/Vars/<tool>_<NNNN>[_<stem>].txt (created exclusively, 0001 to 9999
// counted per tool and stem; the stem comes from the extension-bearing last
// token of the call's command echo) and builds the card that names it. A
// read of a file inside the base is referred to in place (no copy, the
// card's SAME note). Nothing is stored for an empty base, a short output, an
// output that already is a card, a Vars folder that cannot be made, all
// numbers taken or a failed write (the partial file is removed).
LargeOutputResult StoreLargeToolOutputAsVariable(const std::string& toolName, const std::string& commandEcho,
                                                 const std::string& output, const std::string& base,
                                                 const LargeOutputLimits& limits);

// True when the last token of the command echo names an existing regular
// file inside `base` (both made canonical, so links are resolved, then
// compared byte for byte); `relativePath` receives its path below the base.
bool IsSameVariableFile(const std::string& commandEcho, const std::string& base, std::string& relativePath);

// base + "/Vars", created with its missing parents; "" when base is empty or
// the folder cannot be made.
std::string GetVarsFolder(const std::string& base);

// The preview card that stands in for a stored output. displayPath is the name
// the model uses to reach the file; shapeName (a call text or a file name)
// chooses the shape summary by its extension.
std::string BuildLargeOutputPreviewCard(const std::string& displayPath, const std::string& content,
                                        const std::string& shapeName, const LargeOutputLimits& limits,
                                        bool sameFileNote, bool utf16Note);

// A short outline of the output (headings, declarations, CSV header, JSON
// keys) chosen by the extension of the last token of shapeName; every line
// ends in "\n"; "" when no rule applies.
std::string DescribeOutputShape(const std::string& output, const std::string& shapeName,
                                const LargeOutputLimits& limits);

// Lower-cased extension (with its dot) of the text's last token, or "".
std::string LastTokenExtension(const std::string& text);

// Up to n lines as (offset, length): lines end at "\n", a "\r" before it is
// not part of the line, a final "\n" starts no empty line.
std::vector<std::pair<size_t, size_t>> FirstLinesWithOffsets(const std::string& text, size_t n);
std::vector<std::pair<size_t, size_t>> LastLinesWithOffsets(const std::string& text, size_t n);
