/*
 * Recognises protected files by device and inode number instead of by path text, so a hard link, a
 * symbolic link or another spelling of the same path gets the same answer. The constructor walks
 * the context's store files and folders once and collects their identities; the queries then only
 * look them up. The set is therefore a snapshot of the disk at construction. An empty set protects
 * nothing and saves the queries their system call.
 */
#include "tools/files/store_guard.h"

#include <sys/stat.h>

#include "app/path_helpers.h"
#include "platform/dir_reader.h"
#include "tools/core/tool_context.h"

namespace {

std::string LeafName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

template <typename Visit>
void ForEachEntry(const std::string& folder, Visit visit) {
    platform::DirReader dir(folder);
    platform::DirEntry entry;
    while (dir.Next(&entry)) visit(entry.name);
}

}  // namespace

StoreGuard::StoreGuard(const ToolContext& context) {
    for (const std::string& file : context.protectedStoreFiles) AddStoreFile(file);
    for (const std::string& folder : context.protectedStoreFolders) AddWholeFolder(folder);
}

// A path that cannot be examined adds nothing, so absent stores are no error. With `followLinks`
// the target's identity is taken and the link test below cannot match; without it a link is
// dropped there.
void StoreGuard::AddIdentity(const std::string& path, bool followLinks) {
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return;
    // A link is not the store; what it points to is judged when it is read.
    if (S_ISLNK(st.st_mode)) return;
    m_protected.insert({st.st_dev, st.st_ino});
}

void StoreGuard::AddStoreFile(const std::string& path) {
    if (path.empty()) return;
    AddIdentity(path, false);
    // Backups carry the store's name as their start ("secrets.json.….bak");
    // the durable writer's temporary files sit beside it as ".corvantis-….tmp".
    const std::string name = LeafName(path);
    const std::string folder = FolderOf(path);
    // The scan runs even when the store file itself is absent, so backups left beside it are still
    // covered.
    ForEachEntry(folder, [&](const std::string& entry) {
        if (StartsWith(entry, name) || (StartsWith(entry, ".corvantis-") && EndsWith(entry, ".tmp")))
            AddIdentity(JoinPath(folder, entry), false);
    });
}

void StoreGuard::AddWholeFolder(const std::string& folder) {
    if (folder.empty()) return;
    // The folder is followed through a link so that the real directory is the one recorded. Its
    // entries are not followed, and a subfolder adds its own identity but not its contents.
    AddIdentity(folder, true);
    ForEachEntry(folder, [&](const std::string& entry) { AddIdentity(JoinPath(folder, entry), false); });
}

bool StoreGuard::Protects(dev_t device, ino_t inode) const {
    return m_protected.count({device, inode}) != 0;
}

bool StoreGuard::Protects(const std::string& path) const {
    if (m_protected.empty() || path.empty()) return false;
    struct stat st {};
    // Unlike the collecting side this follows links, so a link to a store is judged by its target.
    if (::stat(path.c_str(), &st) != 0) return false;
    return Protects(st.st_dev, st.st_ino);
}

bool StoreGuard::ProtectsDescriptor(int fd) const {
    if (m_protected.empty()) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return true;  // cannot tell: do not read
    return Protects(st.st_dev, st.st_ino);
}

std::string StoreGuardRefusal(const std::string& toolName) {
    return toolName +
           " refused: this file belongs to Corvantis's own key and connection stores, which tools never "
           "read.";
}
