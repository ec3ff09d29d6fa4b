#include "models/free_disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

std::optional<uint64_t> QueryFreeDiskSpace(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    struct statvfs info {};
    int rc;
    do {
        rc = ::statvfs(folder.c_str(), &info);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::nullopt;
    // f_bavail leaves out the blocks kept for root, which a download cannot use.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

FreeSpaceSource SystemFreeSpaceSource() {
    return [](const std::string& folder) { return QueryFreeDiskSpace(folder); };
}
