/*
 * Decides whether a change to one entry of an open folder would reach a protected store. Existing
 * things are compared by device and inode, so links and other spellings do not matter; names are
 * compared only for entries that may not exist yet. When the folder or the entry cannot be
 * examined, the answer is yes and the change is refused.
 */
#include "tools/files/write_store_guard.h"

#include <sys/stat.h>

#include "app/path_helpers.h"
#include "platform/dir_relative.h"
#include "tools/core/tool_context.h"
#include "tools/files/store_guard.h"
#include "tools/files/write_roots.h"

namespace {

// stat follows links, so a store folder configured through a link still matches the real folder
// that is held open.
bool SameFolder(const std::string& path, const platform::EntryIdentity& folder) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && st.st_dev == folder.device &&
           st.st_ino == folder.inode;
}

// compare stops at the end of a shorter text, which then differs from the prefix, so no length
// test is needed.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool WouldChangeStore(const ToolContext& context, int dirFd, const std::string& leaf) {
    // With nothing to protect, even a folder that cannot be examined is let through.
    if (context.protectedStoreFiles.empty() && context.protectedStoreFolders.empty()) return false;
    int err = 0;
    platform::EntryIdentity folder;
    // Cannot tell what the folder is: do not change anything in it.
    if (dirFd < 0 || !platform::StatDescriptor(dirFd, &folder, &err)) return true;
    const StoreGuard guard(context);
    if (guard.Protects(folder.device, folder.inode)) return true;
    platform::EntryIdentity entry;
    if (!platform::StatEntryAt(dirFd, leaf, &entry, &err)) return true;
    // Catches a hard link to a store under an unrelated name, which the name tests below would
    // miss.
    if (entry.exists && guard.Protects(entry.device, entry.inode)) return true;
    for (const std::string& store : context.protectedStoreFiles) {
        // The name rules count only beside the store itself: with a store "keys.db", the leaf
        // "keys.db.bak" is refused in its folder and allowed elsewhere.
        if (!SameFolder(ParentDirectory(store), folder)) continue;
        // Backups start with the store's name; temporary copies are
        // ".corvantis-….tmp" beside it.
        if (StartsWith(leaf, PathLeafName(store)) ||
            (StartsWith(leaf, ".corvantis-") && EndsWith(leaf, ".tmp")))
            return true;
    }
    for (const std::string& kept : context.protectedStoreFolders) {
        // Compared by name, so the protected folder's place cannot be taken by a new entry while
        // the folder does not exist.
        if (SameFolder(ParentDirectory(kept), folder) && leaf == PathLeafName(kept)) return true;
    }
    return false;
}

std::string StoreChangeRefusal(const std::string& toolName) {
    return toolName +
           " refused: this path belongs to Corvantis's own key and connection stores, which tools never "
           "change.";
}
