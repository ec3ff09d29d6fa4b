/*
 * Decides whether an image lies where the request builder reads and, if not, stores a copy in a
 * folder that does. The source arrives as an open descriptor and is read completely into memory
 * before anything is created. The target folder is then opened step by step from its parent, and
 * the copy is made relative to that open folder under the first usable name. Existing files are
 * never overwritten: one with equal bytes is reused, and another one moves the search to the next
 * name.
 */
#include "tools/files/viewed_image_copy.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "platform/dir_relative.h"
#include "platform/fs.h"
#include "tools/core/tool_context.h"
#include "tools/core/system_error_text.h"

namespace {

// Bounds the name search: "cat.png", then "cat_2.png", up to "cat_1000.png".
constexpr int kMaxCopyNames = 1000;
constexpr const char* kViewedImagesFolderName = "Viewed Images";

// The request builder's test: strictly below the root, both real paths.
bool IsBelow(const std::string& real, const std::string& root) {
    if (root.empty() || real.size() <= root.size() || real.compare(0, root.size(), root) != 0) return false;
    // The next character must be a separator, or "/chat/ab" would pass as lying below "/chat/a". A
    // root that ends in "/", such as "/" itself, has already matched its separator.
    return root.back() == '/' || real[root.size()] == '/';
}

// The whole content from offset 0; false when it cannot be read or holds
// more than `maxBytes`.
bool ReadFromStart(int fd, uint64_t maxBytes, std::string& bytes, std::string& error) {
    // Reading by offset makes the result independent of earlier reads on the descriptor. The limit
    // is tested after each block, so at most one buffer of 64 KiB beyond it is held in memory.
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

// A regular file of ours (not a link) named `name` in the folder, holding
// exactly `bytes`.
bool HoldsSameBytes(int dirFd, const std::string& name, const std::string& bytes) {
    // Type and size are compared first, so a file of another length is turned down without being
    // read. The expected size is also the read limit, which ends the comparison if the file has
    // grown since.
    platform::EntryIdentity entry;
    int err = 0;
    if (!platform::StatEntryAt(dirFd, name, &entry, &err) || !entry.exists || !entry.isRegular ||
        entry.size != bytes.size())
        return false;
    platform::UniqueFd fd = platform::OpenChildForRead(dirFd, name, &err);
    std::string existing, error;
    return fd && ReadFromStart(fd.Get(), bytes.size(), existing, error) && existing == bytes;
}

}  // namespace

// Both sides are resolved to real paths, so a link inside a root that points elsewhere does not
// count as inside. A path that cannot be resolved counts as outside, which sends the caller to the
// copy.
bool IsInsideRequestImageRoots(const std::string& path, const ToolContext& context) {
    const std::string real = RealPath(path);
    if (real.empty()) return false;
    std::vector<std::string> roots = {context.workingDir, GetConversationWorkspaceDir(context.workingDir)};
    roots.insert(roots.end(), context.grantedWriteRoots.begin(), context.grantedWriteRoots.end());
    for (const std::string& root : roots)
        if (IsBelow(real, RealPath(root))) return true;
    return false;
}

// Both possible parents are also among the roots tested above, so copies normally pass that test.
// Without a working folder the result is empty, which the copy reports as an error.
std::string ViewedImagesFolder(const ToolContext& context) {
    if (context.workingDir.empty()) return std::string();
    std::string base = GetConversationWorkspaceDir(context.workingDir);
    if (base.empty()) base = context.workingDir;
    return JoinPath(base, kViewedImagesFolderName);
}

bool CopyImageForModel(int sourceFd, const std::string& leafName, const ToolContext& context,
                       uint64_t maxBytes, std::string& copyPath, std::string& error) {
    copyPath.clear();
    const std::string folder = ViewedImagesFolder(context);
    if (folder.empty()) {
        error = "this chat has no working folder to copy it into";
        return false;
    }
    std::string bytes;
    // Reading comes before any change on disk, so an unreadable or too large source leaves no new
    // folder behind.
    if (!ReadFromStart(sourceFd, maxBytes, bytes, error)) return false;

    // The copies' folder is held open and never reached through a link, so
    // every copy lands where the request builder looks.
    int err = 0;
    const std::string base = ParentDirectory(folder);
    const platform::UniqueFd baseFd = platform::OpenDirectoryPath(base, &err);
    if (!baseFd) {
        error = "could not open " + base + " (" + DescribeSystemError(err) + ")";
        return false;
    }
    // An existing entry is no failure, since later images share the folder; whether it really is a
    // usable directory shows when it is opened next.
    if (!platform::MakeDirectoryAt(baseFd.Get(), kViewedImagesFolderName, 0700, &err) && err != EEXIST) {
        error = "could not create " + folder + " (" + DescribeSystemError(err) + ")";
        return false;
    }
    const platform::UniqueFd dirFd =
        platform::OpenChildDirectory(baseFd.Get(), kViewedImagesFolderName, &err);
    // The opened folder must pass the same test that made the copy necessary, or the copy would be
    // no more readable for the request than its source.
    if (!dirFd || !IsInsideRequestImageRoots(folder, context)) {
        error = "could not use " + folder +
                (dirFd ? std::string(": it leads out of this chat's folders")
                       : " (" + DescribeSystemError(err) + ")");
        return false;
    }

    const auto [stem, extension] = SplitFileExtension(MakeSafeFileName(leafName, "image"));
    for (int i = 0; i < kMaxCopyNames; ++i) {
        const std::string name = i == 0 ? stem + extension : stem + "_" + std::to_string(i + 1) + extension;
        const std::string target = JoinPath(folder, name);
        // Viewing the same picture again finds its earlier copy here and adds no file.
        if (HoldsSameBytes(dirFd.Get(), name, bytes)) {
            copyPath = target;
            return true;
        }
        // Exclusive creation fails if the name is taken, even by a file that appeared after the
        // comparison above. Only that failure moves on to the next number; any other one ends the
        // search.
        platform::UniqueFd out = platform::CreateExclusiveAt(dirFd.Get(), name, 0600, &err);
        if (!out) {
            if (err == EEXIST) continue;
            error = "could not create " + target + " (" + DescribeSystemError(err) + ")";
            return false;
        }
        const bool written =
            platform::WriteAll(out.Get(), bytes.data(), bytes.size()) && platform::SyncFd(out.Get());
        // Saved at once because closing can change `errno`. The close runs even after a failed
        // write, and its own error is reported only when the write and sync succeeded.
        const int writeErrno = errno;
        if (!out.Close() || !written) {
            const int reason = written ? errno : writeErrno;
            // Removes the incomplete file so that it does not occupy the name. This call's own
            // error goes to `err` and leaves `reason` intact for the message.
            platform::UnlinkAt(dirFd.Get(), name, false, &err);
            error = "could not write " + target + " (" + DescribeSystemError(reason) + ")";
            return false;
        }
        copyPath = target;
        return true;
    }
    error = "no free file name was left in " + folder;
    return false;
}
