#pragma once

// A file that a tool run hands to the user: shown as a file box in the
// transcript and listed for the model in the tool result text.

#include <cstdint>
#include <string>

struct PresentedFile {
    std::string displayName;
    std::string language;  // language or type tag ("markdown", "cpp", ...), may be empty
    std::string content;   // inline content of a file without a disk copy; tools leave it empty
    std::string diskPath;  // empty: the file is not listed for the model
    uint64_t sizeBytes = 0;
    int32_t lineCount = 0;
};
