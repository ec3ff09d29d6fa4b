#pragma once

// The argument text of the grep tool: "[-C N] pattern [path]", the pattern
// on a line of its own or in quotes when it holds blanks, or the marker form
// "@context=N" LF pattern [LF path] that native calls are converted to.

#include <cstdint>
#include <string>

inline constexpr uint64_t kGrepMaxContextLines = 50;

struct GrepArguments {
    std::string pattern;
    std::string path;  // as written; empty: the working folder
    uint64_t contextLines = 0;
    std::string error;  // one sentence when the text breaks the grammar
};

GrepArguments ParseGrepArguments(const std::string& text);
