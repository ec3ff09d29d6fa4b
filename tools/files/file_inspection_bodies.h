#pragma once

// The bodies of the read-only inspection tools: what read, read_head,
// read_range and ls actually do with a path once the executor has repaired
// it. Each resolves the path against the context (project paths against the
// project root, chat lanes), refuses the application's own stores on the
// open descriptor, and returns a ToolResult; failures carry the chip
// "failed" (or "blocked") and one sentence. Any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/core/tool_context.h"
#include "tools/core/tool_result.h"

using LineRanges = std::vector<std::pair<uint64_t, uint64_t>>;

// The whole text of one file, cut at a budget derived from the context
// size; sets the output budget.
ToolResult RunReadTool(const std::string& path, const ToolContext& context);
// The first `lineCount` lines (1 to 500); no output budget.
ToolResult RunReadHeadTool(const std::string& path, const ToolContext& context, uint64_t lineCount);
// The given 1-based inclusive line ranges in order; checks order, overlap,
// count and size itself and sets the output budget.
ToolResult RunReadRangeTool(const std::string& path, const ToolContext& context, const LineRanges& ranges);
// The entries of one folder; an empty path lists the working folder.
ToolResult RunListDirectoryTool(const std::string& path, const ToolContext& context);

// The bodies the executors call. Tests put recording doubles in place with
// ScopedFileInspectionBodies; everything else uses the real ones.
struct FileInspectionBodies {
    std::function<ToolResult(const std::string&, const ToolContext&)> read = RunReadTool;
    std::function<ToolResult(const std::string&, const ToolContext&, uint64_t)> read_head = RunReadHeadTool;
    std::function<ToolResult(const std::string&, const ToolContext&, const LineRanges&)> read_range =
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
