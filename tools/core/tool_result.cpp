/*
 * Closes a failed body in place, so the caller's own result changes along with the returned copy.
 */
#include "tools/core/tool_result.h"

#include "tools/core/tool_format.h"

ToolResult ToolResult::Fail(ToolResult& result, int64_t startNs, const std::string& message) {
    result.chips.push_back("failed");
    result.error = message;
    result.chips.push_back(FormatElapsedChip(startNs));
    return result;
}
