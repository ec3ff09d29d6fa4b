#pragma once

// Keeps the application's own key and connection stores away from every tool
// that reads files: the store files named in the tool context, their backup
// and temporary copies beside them, and everything in the key folder. Files
// are compared by device and inode after the path is resolved, so symbolic
// links, hard links and ".." lead to the same answer as the store's own path.
// Each reading tool asks before it opens a target, and again on the open
// descriptor, which closes the gap between the check and the read.

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>

struct ToolContext;

class StoreGuard {
public:
    explicit StoreGuard(const ToolContext& context);

    // True when the item the path names (links followed) is a protected store
    // file or folder. A path that names nothing is not protected.
    bool Protects(const std::string& path) const;
    bool ProtectsDescriptor(int fd) const;
    bool Protects(dev_t device, ino_t inode) const;

private:
    void AddIdentity(const std::string& path, bool followLinks);
    void AddStoreFile(const std::string& path);
    void AddWholeFolder(const std::string& folder);

    std::set<std::pair<dev_t, ino_t>> m_protected;
};

// The one sentence a reading tool answers for a protected target, with the
// chip "blocked".
std::string StoreGuardRefusal(const std::string& toolName);
