#include "tools/files/file_inspection_bodies.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/path_helpers.h"
#include "platform/unique_fd.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_format.h"
#include "tools/files/store_guard.h"

namespace {

FileInspectionBodies& Bodies() {
    static FileInspectionBodies bodies;
    return bodies;
}

constexpr uint64_t kReadHardCap = 16ull * 1024 * 1024;
constexpr size_t kMaxRanges = 20;
constexpr uint64_t kMaxRangeLines = 5000;
constexpr size_t kMaxListEntries = 500;

ToolResult Failed(const std::string& chip, const std::string& sentence) {
    ToolResult result;
    result.chips = {chip};
    result.error = sentence;
    return result;
}

// Budget of a whole-file read: about half the context at four bytes a token,
// never below the agent loop's default.
int64_t ReadBudget(const ToolContext& context) {
    const int64_t tokens = context.context_tokens > 0 ? context.context_tokens : 8192;
    return std::max<int64_t>(12288, tokens * 2);
}

// An opened, guarded regular file, or the failure to report.
struct OpenedFile {
    platform::UniqueFd fd;
    std::string path;
    uint64_t size = 0;
    ToolResult failure;
    bool ok = false;
};

OpenedFile OpenTextFile(const std::string& tool, const std::string& argument, const ToolContext& context) {
    OpenedFile file;
    const std::string raw = TrimAsciiBlanks(argument);
    if (raw.empty()) {
        file.failure = Failed("failed", tool + " requires a file path.");
        return file;
    }
    file.path = ResolveToolPath(raw, context.working_dir, context.project_root);
    if (file.path.empty()) {
        file.failure = Failed("failed", "Could not resolve path: " + raw);
        return file;
    }
    const StoreGuard guard(context);
    if (guard.Protects(file.path)) {
        file.failure = Failed("blocked", StoreGuardRefusal(tool));
        return file;
    }
    if (IsExistingDirectory(file.path)) {
        file.failure = Failed("failed", file.path + " is a folder, not a file; use ls to list it.");
        return file;
    }
    file.fd = platform::UniqueFd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.fd) {
        file.failure = Failed(
            "failed", errno == ENOENT ? "File not found: " + file.path : "Could not open " + file.path + ".");
        return file;
    }
    // Checked again on what was opened: the path may have changed meanwhile.
    if (guard.ProtectsDescriptor(file.fd.Get())) {
        file.failure = Failed("blocked", StoreGuardRefusal(tool));
        return file;
    }
    struct stat st {};
    if (::fstat(file.fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        file.failure = Failed("failed", file.path + " is not a regular file.");
        return file;
    }
    file.size = static_cast<uint64_t>(st.st_size);
    file.ok = true;
    return file;
}

// Up to `limit` bytes from the descriptor.
bool ReadUpTo(int fd, uint64_t limit, std::string& out) {
    out.clear();
    char buffer[65536];
    while (out.size() < limit) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, limit - out.size()));
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// Lines without their LF (a CR before it stays out too).
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string LinesChip(size_t count) {
    return std::to_string(count) + (count == 1 ? " line" : " lines");
}

}  // namespace

const FileInspectionBodies& ActiveFileInspectionBodies() {
    return Bodies();
}

ScopedFileInspectionBodies::ScopedFileInspectionBodies(FileInspectionBodies bodies) : m_previous(Bodies()) {
    Bodies() = std::move(bodies);
}

ScopedFileInspectionBodies::~ScopedFileInspectionBodies() {
    Bodies() = std::move(m_previous);
}

ToolResult RunReadTool(const std::string& path, const ToolContext& context) {
    OpenedFile file = OpenTextFile("read", path, context);
    if (!file.ok) return file.failure;
    std::string bytes;
    if (!ReadUpTo(file.fd.Get(), kReadHardCap, bytes))
        return Failed("failed", "Could not read " + file.path + ".");
    if (LooksBinary(bytes))
        return Failed("failed", file.path + " is not a text file; read shows text files only.");
    ToolResult result;
    result.output = RepairUtf8(bytes);
    if (file.size > bytes.size())
        result.output += "\n[read stopped after " + FormatByteSize(bytes.size()) + " of " +
                         FormatByteSize(file.size) + "; use read_range for the rest.]\n";
    result.chips = {FormatByteSize(file.size), LinesChip(SplitLines(bytes).size())};
    result.output_budget_bytes = ReadBudget(context);
    return result;
}

ToolResult RunReadHeadTool(const std::string& path, const ToolContext& context, uint64_t lineCount) {
    lineCount = std::clamp<uint64_t>(lineCount, 1, 500);
    OpenedFile file = OpenTextFile("read_head", path, context);
    if (!file.ok) return file.failure;
    std::string bytes;
    // 500 long lines at most: a few megabytes are plenty.
    if (!ReadUpTo(file.fd.Get(), 4ull * 1024 * 1024, bytes))
        return Failed("failed", "Could not read " + file.path + ".");
    if (LooksBinary(bytes))
        return Failed("failed", file.path + " is not a text file; read_head shows text files only.");
    std::vector<std::string> lines = SplitLines(bytes);
    const size_t shown = static_cast<size_t>(std::min<uint64_t>(lineCount, lines.size()));
    ToolResult result;
    for (size_t i = 0; i < shown; ++i) result.output += lines[i] + "\n";
    result.output = RepairUtf8(result.output);
    result.chips = {LinesChip(shown)};
    return result;
}

ToolResult RunReadRangeTool(const std::string& path, const ToolContext& context, const LineRanges& ranges) {
    if (ranges.empty()) return Failed("failed", "read_range needs at least one line range.");
    if (ranges.size() > kMaxRanges)
        return Failed("failed", "read_range accepts at most " + std::to_string(kMaxRanges) + " ranges.");
    uint64_t total = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].first == 0 || ranges[i].second < ranges[i].first)
            return Failed("failed", "read_range END must be >= START in range " + std::to_string(i + 1));
        if (i > 0 && ranges[i].first <= ranges[i - 1].second)
            return Failed("failed", "read_range ranges must be in ascending order without overlap (range " +
                                        std::to_string(i + 1) + ").");
        total += ranges[i].second - ranges[i].first + 1;
    }
    if (total > kMaxRangeLines)
        return Failed("failed", "read_range asks for " + std::to_string(total) + " lines; the limit is " +
                                    std::to_string(kMaxRangeLines) + ".");
    OpenedFile file = OpenTextFile("read_range", path, context);
    if (!file.ok) return file.failure;
    std::string bytes;
    if (!ReadUpTo(file.fd.Get(), kReadHardCap, bytes))
        return Failed("failed", "Could not read " + file.path + ".");
    if (LooksBinary(bytes))
        return Failed("failed", file.path + " is not a text file; read_range shows text files only.");
    const std::vector<std::string> lines = SplitLines(bytes);
    ToolResult result;
    size_t shown = 0;
    for (const auto& [start, end] : ranges) {
        result.output += "--- lines " + std::to_string(start) + ":" + std::to_string(end) + " of " +
                         std::to_string(lines.size()) + " ---\n";
        for (uint64_t line = start; line <= end && line <= lines.size(); ++line, ++shown)
            result.output += std::to_string(line) + ": " + lines[static_cast<size_t>(line - 1)] + "\n";
        if (start > lines.size()) result.output += "(past the end of the file)\n";
    }
    result.output = RepairUtf8(result.output);
    result.chips = {LinesChip(shown)};
    result.output_budget_bytes = ReadBudget(context);
    return result;
}

ToolResult RunListDirectoryTool(const std::string& path, const ToolContext& context) {
    const std::string raw = TrimAsciiBlanks(path);
    const std::string folder = raw.empty() ? ResolvePath(context.working_dir, "/")
                                           : ResolveToolPath(raw, context.working_dir, context.project_root);
    if (folder.empty())
        return Failed("failed", "Could not resolve path: " + (raw.empty() ? context.working_dir : raw));
    if (!IsExistingDirectory(folder))
        return Failed("failed", (IsExistingFile(folder) ? folder + " is a file, not a folder."
                                                        : "Folder not found: " + folder));
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return Failed("failed", "Could not open the folder " + folder + ".");
    struct Entry {
        std::string name;
        bool isDir;
        uint64_t size;
    };
    std::vector<Entry> entries;
    while (dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        const std::string full = JoinPath(folder, name);
        const bool known = ::stat(full.c_str(), &st) == 0;
        entries.push_back(
            {name, known && S_ISDIR(st.st_mode), known ? static_cast<uint64_t>(st.st_size) : 0});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.isDir != b.isDir ? a.isDir : a.name < b.name; });
    ToolResult result;
    result.output = folder + "\n";
    size_t shown = 0;
    for (const Entry& entry : entries) {
        if (shown == kMaxListEntries) break;
        result.output += entry.isDir ? "  " + entry.name + "/\n"
                                     : "  " + entry.name + "  (" + FormatByteSize(entry.size) + ")\n";
        ++shown;
    }
    if (entries.size() > shown)
        result.output += "  ... " + std::to_string(entries.size() - shown) + " more entries\n";
    if (entries.empty()) result.output += "  (empty)\n";
    result.output = RepairUtf8(result.output);
    result.chips = {std::to_string(entries.size()) + (entries.size() == 1 ? " entry" : " entries")};
    return result;
}
