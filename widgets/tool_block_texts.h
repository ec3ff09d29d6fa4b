#pragma once

// The texts the transcript derives from a tool card's record. No window is
// involved here.

#include <string>

#include "tools/core/tool_block.h"

// Line breaks and tabs become spaces and runs of spaces one space; past 200
// characters the first 196 and "…". `cut` tells whether it was shortened.
std::string ToolSummaryLine(const std::string& commandEcho, bool* cut = nullptr);

// Without trailing space, tab, CR, LF, FF and VT.
std::string TrimTrailingSpace(const std::string& text);

// Details longer than this many bytes or lines show their first and last
// lines around a line telling what lies between: a stored output of
// megabytes would hold the window for a minute as text.
inline constexpr size_t kDetailsWholeBytes = 32768;
inline constexpr size_t kDetailsWholeLines = 300;
inline constexpr size_t kDetailsHeadLines = 100;
inline constexpr size_t kDetailsTailLines = 40;
inline constexpr size_t kDetailsLineBytes = 400;  // a longer shown line is cut on a character boundary
std::string ShortenedDetails(const std::string& details);

// The runners' time-out notes are written for the model (causes and what to
// try); the card shows the user one line in their place: "Stopped after the
// 15 s time-out; no output". Anything else is kept as it is.
std::string UserErrorText(const std::string& error);

// What one block shows.
struct ToolBlockTexts {
    std::string header;   // "" when the block has neither icon nor title
    std::string summary;  // "" when there is no command
    std::string details;  // written when expanded
    std::string error;    // written in red under the details
    bool hasDetails = false;
    bool expanded = false;
};
ToolBlockTexts BuildToolBlockTexts(const ToolBlock& block, bool startExpanded);
