#pragma once

// The one way the read tools find and open their file: resolve the path
// text against the context (project root, chat lanes, the Scripts lane),
// refuse folders and anything that is not a regular file before opening it,
// open without blocking (a FIFO without a writer or a device never holds the
// tool), refuse the application's own stores on the descriptor that was
// opened, and refuse files above 64 MiB. Failures are written into the
// result with their chips and the elapsed chip; chips added on the way
// ("conversation lane", "scripts lane") stay in front.

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_result.h"

inline constexpr uint64_t kMaxInspectedFileBytes = 67108864;  // 64 MiB, allowed exactly

struct InspectedFile {
    platform::UniqueFd fd;
    std::string path;  // the file that was opened
    uint64_t size = 0;
};

// True with `file` open; false with `result` holding the failure.
// `tooLargeStem` begins the 64 MiB refusal ("File too large to read: ").
bool OpenInspectedFile(const std::string& toolName, const std::string& pathText, const ToolContext& context,
                       int64_t startNs, const char* tooLargeStem, ToolResult& result, InspectedFile& file);

// Up to `limit` bytes from the current position; false on a read error.
bool ReadUpTo(int fd, uint64_t limit, std::string& out);
