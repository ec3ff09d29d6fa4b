#pragma once

// The bodies of the read-only inspection tools: what read, read_head,
// read_range and ls do with a path once the executor has repaired it. Each
// resolves the path against the context (project paths against the project
// root, chat lanes), opens without blocking, refuses folders, FIFOs,
// sockets and devices, refuses the application's own stores on the
// descriptor it opened, and returns a ToolResult whose last chip is the
// elapsed time; failures carry "failed" (or "blocked", or "too large") and
// one sentence. Any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/core/tool_context.h"
#include "tools/core/tool_result.h"

using LineRanges = std::vector<std::pair<uint64_t, uint64_t>>;

// The whole text of one file, cut to 3 bytes a token of the context above
// 3000 tokens (4 KiB to 512 KiB) on a whole UTF-8 character; a file with a
// NUL in its first 4 KiB gives a hex preview of its first 256 bytes.
ToolResult RunReadTool(const std::string& path, const ToolContext& context);
// The first `lineCount` lines (0: 40; at most 500) of the first 128 KiB.
ToolResult RunReadHeadTool(const std::string& path, const ToolContext& context, uint64_t lineCount);
// Numbered 1-based inclusive line slices: one range as it is, several
// sorted (stably) and merged where they overlap, each under a header; at
// most 20 ranges and 1000 lines, and within ContextByteBudget, which
// becomes the output budget.
ToolResult RunReadRangeTool(const std::string& path, const ToolContext& context, const LineRanges& ranges);
ToolResult RunReadSingleRange(const std::string& path, const ToolContext& context, uint64_t start,
                              uint64_t end);
// The entries of one folder (an empty path: the working folder): the first
// 500 the system returns, folders first, names compared with ASCII case
// folded, with size and local modification time columns.
ToolResult RunListDirectoryTool(const std::string& path, const ToolContext& context);

// The size column of ls: "900 B", "1.5 KB", "1.00 MB", "1.00 GB".
std::string FormatListingSize(uint64_t bytes);

// The bodies the executors call. Tests put recording doubles in place with
// ScopedFileInspectionBodies; everything else uses the real ones.
struct FileInspectionBodies {
    std::function<ToolResult(const std::string&, const ToolContext&)> read = RunReadTool;
    std::function<ToolResult(const std::string&, const ToolContext&, uint64_t)> readHead = RunReadHeadTool;
    std::function<ToolResult(const std::string&, const ToolContext&, const LineRanges&)> readRange =
        RunReadRangeTool;
    std::function<ToolResult(const std::string&, const ToolContext&)> list = RunListDirectoryTool;
};

const FileInspectionBodies& ActiveFileInspectionBodies();

// Swaps the bodies for the lifetime of the object. Set before any tool runs
// and not while one runs (the executors read them without a lock).
class ScopedFileInspectionBodies {
public:
    explicit ScopedFileInspectionBodies(FileInspectionBodies bodies);
    ~ScopedFileInspectionBodies();
    ScopedFileInspectionBodies(const ScopedFileInspectionBodies&) = delete;
    ScopedFileInspectionBodies& operator=(const ScopedFileInspectionBodies&) = delete;

private:
    FileInspectionBodies m_previous;
};
