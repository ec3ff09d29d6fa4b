#include "tools/web/tool_file_access.h"

#include <algorithm>

#include "platform/durable_file_writer.h"

namespace {

// Pieces of at most 1 GiB, so no single write asks for more than the
// system takes in one call.
constexpr size_t kWriteChunk = size_t{1} << 30;

bool ReplaceDurably(const std::string& path, const std::string& bytes) {
    platform::DurableFileWriter writer(path);
    for (size_t at = 0; at < bytes.size(); at += kWriteChunk) {
        if (!writer.Write(bytes.data() + at, std::min(kWriteChunk, bytes.size() - at))) return false;
    }
    return writer.Commit();
}

}  // namespace

const ToolFileAccess& SystemToolFileAccess() {
    static const ToolFileAccess access{platform::ReadRegularFile, ReplaceDurably};
    return access;
}
