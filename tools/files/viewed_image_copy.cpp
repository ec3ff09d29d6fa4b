#include "tools/files/viewed_image_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "platform/fs.h"
#include "tools/core/tool_context.h"
#include "tools/files/file_error_text.h"

namespace {

constexpr int kMaxCopyNames = 1000;

std::string RealPath(const std::string& path) {
    if (path.empty()) return std::string();
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::string();
    return buf;
}

// The request builder's test: strictly below the root, both real paths.
bool IsBelow(const std::string& real, const std::string& root) {
    if (root.empty() || real.size() <= root.size() || real.compare(0, root.size(), root) != 0) return false;
    return root.back() == '/' || real[root.size()] == '/';
}

// The whole content from offset 0; false when it cannot be read or holds
// more than `maxBytes`.
bool ReadFromStart(int fd, uint64_t maxBytes, std::string& bytes, std::string& error) {
    bytes.clear();
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "could not read the image (" + DescribeSystemError(errno) + ")";
            return false;
        }
        if (n == 0) return true;
        bytes.append(buffer, static_cast<size_t>(n));
        offset += n;
        if (bytes.size() > maxBytes) {
            error = "the image grew past the per-image limit while it was being copied";
            return false;
        }
    }
}

// A regular file (not a link) at `path` holding exactly `bytes`.
bool HoldsSameBytes(const std::string& path, const std::string& bytes) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        static_cast<uint64_t>(st.st_size) != bytes.size())
        return false;
    std::string existing;
    return platform::ReadWholeFile(path, existing) && existing == bytes;
}

}  // namespace

bool IsInsideRequestImageRoots(const std::string& path, const ToolContext& context) {
    const std::string real = RealPath(path);
    if (real.empty()) return false;
    std::vector<std::string> roots = {context.working_dir, GetConversationWorkspaceDir(context.working_dir)};
    roots.insert(roots.end(), context.granted_write_roots.begin(), context.granted_write_roots.end());
    for (const std::string& root : roots)
        if (IsBelow(real, RealPath(root))) return true;
    return false;
}

std::string ViewedImagesFolder(const ToolContext& context) {
    if (context.working_dir.empty()) return std::string();
    std::string base = GetConversationWorkspaceDir(context.working_dir);
    if (base.empty()) base = context.working_dir;
    return JoinPath(base, "Viewed Images");
}

bool CopyImageForModel(int sourceFd, const std::string& leafName, const std::string& folder,
                       uint64_t maxBytes, std::string& copyPath, std::string& error) {
    copyPath.clear();
    if (folder.empty()) {
        error = "this chat has no working folder to copy it into";
        return false;
    }
    std::string bytes;
    if (!ReadFromStart(sourceFd, maxBytes, bytes, error)) return false;
    if (!platform::MakeDirs(folder, 0700)) {
        error = "could not create " + folder + " (" + DescribeSystemError(errno) + ")";
        return false;
    }
    const auto [stem, extension] = SplitFileExtension(MakeSafeFileName(leafName, "image"));
    for (int i = 0; i < kMaxCopyNames; ++i) {
        const std::string name = i == 0 ? stem + extension : stem + "_" + std::to_string(i + 1) + extension;
        const std::string target = JoinPath(folder, name);
        if (HoldsSameBytes(target, bytes)) {
            copyPath = target;
            return true;
        }
        platform::UniqueFd out = platform::CreateExclusive(target, 0600);
        if (!out) {
            if (errno == EEXIST) continue;
            error = "could not create " + target + " (" + DescribeSystemError(errno) + ")";
            return false;
        }
        const bool written =
            platform::WriteAll(out.Get(), bytes.data(), bytes.size()) && platform::SyncFd(out.Get());
        const int writeErrno = errno;
        if (!out.Close() || !written) {
            const int reason = written ? errno : writeErrno;
            ::unlink(target.c_str());
            error = "could not write " + target + " (" + DescribeSystemError(reason) + ")";
            return false;
        }
        copyPath = target;
        return true;
    }
    error = "no free file name was left in " + folder;
    return false;
}
