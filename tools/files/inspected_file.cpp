/*
 * Turns path text into an open, checked descriptor and reads bounded amounts from one. The path is
 * looked up by name first, with the scripts lane as a fallback, and the checks that decide are
 * then repeated on the opened descriptor. Each refusal leaves its message and chips in the
 * caller's result and returns false.
 */
#include "tools/files/inspected_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tools/core/resolve_path.h"
#include "tools/core/tool_format.h"
#include "tools/files/store_guard.h"

namespace {

// Returns false so that a caller can refuse in one return statement. The elapsed chip goes in
// last, behind any lane chip added earlier.
bool Refuse(ToolResult& result, int64_t startNs, const std::string& chip, const std::string& message) {
    result.chips.push_back(chip);
    result.error = message;
    result.chips.push_back(FormatElapsedChip(startNs));
    return false;
}

}  // namespace

// Only the return value tells whether `file` is usable: after a late refusal, such as the size
// limit, it still holds an open descriptor, which closes with it.
bool OpenInspectedFile(const std::string& toolName, const std::string& pathText, const ToolContext& context,
                       int64_t startNs, const char* tooLargeStem, ToolResult& result, InspectedFile& file) {
    bool inLane = false;
    const std::string resolved = ResolveToolPath(pathText, context.workingDir, context.projectRoot, &inLane);
    if (resolved.empty()) return Refuse(result, startNs, "failed", "Could not resolve path: " + pathText);
    if (inLane) result.chips.push_back("conversation lane");

    struct stat st {};
    // stat follows links, so a link to a folder is refused here as a folder. The scripts lane is
    // tried only when this lookup fails, so an existing file at the resolved path wins over a
    // script of the same name.
    if (::stat(resolved.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return Refuse(result, startNs, "failed", "Not a file (is a directory): " + resolved);
        file.path = resolved;
    } else {
        const std::string script = ResolveScriptsLaneFile(pathText, context);
        if (!script.empty()) {
            result.chips.push_back("scripts lane");
            file.path = script;
        } else if (IsExistingDirectory(resolved)) {
            return Refuse(result, startNs, "failed", "Not a file (is a directory): " + resolved);
        } else if (::lstat(resolved.c_str(), &st) == 0) {
            file.path = resolved;  // a dangling link: the open below says so
        } else {
            return Refuse(result, startNs, "failed", "File not found: " + resolved);
        }
    }
    // FIFOs, sockets and devices are refused before they are opened: opening
    // some devices has effects of its own.
    if (::stat(file.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return Refuse(result, startNs, "failed", "Not a regular file: " + file.path);

    // O_NONBLOCK keeps the open from waiting if the name has become a FIFO since the check above,
    // and O_NOCTTY keeps a terminal from becoming the controlling one.
    file.fd = platform::UniqueFd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.fd) return Refuse(result, startNs, "failed", "Could not open file: " + file.path);
    if (::fstat(file.fd.Get(), &st) != 0)
        return Refuse(result, startNs, "failed", "Could not determine file size: " + file.path);
    // What was opened decides, not the name: it may have changed meanwhile.
    if (S_ISDIR(st.st_mode))
        return Refuse(result, startNs, "failed", "Not a file (is a directory): " + file.path);
    if (!S_ISREG(st.st_mode)) return Refuse(result, startNs, "failed", "Not a regular file: " + file.path);
    // Comes before the size check, so a protected file is reported as blocked and its size is not
    // shown.
    if (StoreGuard(context).ProtectsDescriptor(file.fd.Get()))
        return Refuse(result, startNs, "blocked", StoreGuardRefusal(toolName));
    if (st.st_size < 0)
        return Refuse(result, startNs, "failed", "Could not determine file size: " + file.path);
    file.size = static_cast<uint64_t>(st.st_size);
    // A file of 67108864 bytes passes and one of 67108865 is refused. This refusal carries two
    // chips, the size and "too large", so it is written out instead of going through Refuse.
    if (file.size > kMaxInspectedFileBytes) {
        result.chips.push_back(FormatByteSize(file.size));
        result.chips.push_back("too large");
        result.error = std::string(tooLargeStem) + FormatByteSize(file.size) + " (max " +
                       FormatByteSize(kMaxInspectedFileBytes) + ")";
        result.chips.push_back(FormatElapsedChip(startNs));
        return false;
    }
    return true;
}

// Reaching the end of the file early is a success with fewer bytes in `out`. After a read error
// `out` keeps what had arrived, so the result must be checked first.
bool ReadUpTo(int fd, uint64_t limit, std::string& out) {
    out.clear();
    // Reserves at most 1 MiB up front, so a large limit costs no memory until the bytes really
    // arrive.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(limit, 1u << 20)));
    char buffer[65536];
    while (out.size() < limit) {
        // Never asks for more than is still allowed: with a limit of 100000, a full first read of
        // 65536 leaves 34464 for the next.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, limit - out.size()));
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            // A signal interrupted the read before any data came; trying again loses nothing.
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return true;
}
