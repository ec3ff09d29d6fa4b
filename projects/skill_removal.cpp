// Skill folder deletion guard and a removal that never follows links.

#include "projects/skill_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "app/path_helpers.h"
#include "platform/dir_reader.h"
#include "platform/unique_fd.h"

namespace {

// Decides whether a Skill folder may be deleted and then deletes it. CheckSkillDeletion turns a
// contract path into a resolved folder, or into a refusal that SkillDeleteCheckMessage words for
// the user; RemoveSkillFolder expects that resolved folder. It tries a plain rmdir and falls back
// on RemoveTreeNoFollow, which opens the top folder and lets EmptyFolderAt recurse below it. A
// failure on one entry doesn't stop the walk: its siblings are still removed, and the first error
// text is the one reported.
std::string ErrnoText(int code) {
    return std::strerror(code);
}

// Empties the folder open on `dirFd`. Every child is looked at without
// following links; folders are entered through openat with O_NOFOLLOW, so a
// link swapped in meanwhile is refused, not followed.
bool EmptyFolderAt(platform::UniqueFd dirFd, bool* removed, std::string* error) {
    // The reader takes over the descriptor, and its Fd() is the base for the fstatat, openat and
    // unlinkat calls below, so `dir` has to live until the loop ends.
    platform::DirReader dir(std::move(dirFd));
    if (!dir) {
        if (error && error->empty()) *error = ErrnoText(dir.Error());
        return false;
    }
    // Names are collected before anything is unlinked, because POSIX leaves open what a directory
    // read returns for entries removed during the scan.
    std::vector<std::string> names;
    platform::DirEntry entry;
    while (dir.Next(&entry)) names.push_back(entry.name);
    bool ok = true;
    const int fd = dir.Fd();
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the listing is already gone, as wanted, so it counts as
            // no failure.
            if (errno == ENOENT) continue;
            // Only an empty `error` is filled, so a later failure can't replace the first one.
            if (error && error->empty()) *error = ErrnoText(errno);
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            platform::UniqueFd child(
                ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) {
                if (error && error->empty()) *error = ErrnoText(errno);
                ok = false;
                continue;
            }
            // The folder's own removal is tried even when emptying it failed. That attempt then
            // fails too if something is left inside, but the message kept is the earlier, deeper
            // cause.
            if (!EmptyFolderAt(std::move(child), removed, error)) ok = false;
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0) {
                if (removed) *removed = true;
            } else {
                if (error && error->empty()) *error = ErrnoText(errno);
                ok = false;
            }
        } else if (::unlinkat(fd, name.c_str(), 0) == 0) {
            if (removed) *removed = true;
        } else {
            if (error && error->empty()) *error = ErrnoText(errno);
            ok = false;
        }
    }
    return ok;
}

}  // namespace

SkillDeleteCheck CheckSkillDeletion(const std::string& skillMdPath, const std::string& skillsFolder,
                                    std::string* canonicalFolder) {
    // Cleared first, so a refusal leaves the caller with an empty folder and not a stale one.
    if (canonicalFolder) canonicalFolder->clear();
    const size_t slash = skillMdPath.rfind('/');
    if (slash == std::string::npos || skillMdPath.substr(slash + 1) != "SKILL.md")
        return SkillDeleteCheck::UnexpectedPath;
    // For "/s/Skills/demo/SKILL.md" this is "/s/Skills/demo". A contract directly under "/" gives
    // an empty folder and is refused.
    const std::string folder = skillMdPath.substr(0, slash);
    if (folder.empty()) return SkillDeleteCheck::UnexpectedPath;

    struct stat st {};
    if (::stat(skillMdPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return SkillDeleteCheck::ContractMissing;

    const std::string root = RealPath(skillsFolder);
    if (root.empty()) return SkillDeleteCheck::SkillsFolderUnknown;
    const std::string resolved = RealPath(folder);
    if (resolved.empty()) return SkillDeleteCheck::SkillFolderUnknown;

    // Strictly inside: "<root>/<something>" with no way back up. realpath
    // leaves no "." or ".." and no links, so a prefix test on whole
    // components is the relative-path rule.
    const std::string prefix = root == "/" ? root : root + "/";
    // The slash at the end of `prefix` matters: with the root "/s/Skills", the folder
    // "/s/Skills-old/demo" doesn't start with "/s/Skills/". The size test also turns away the
    // Skills folder itself.
    if (resolved.size() <= prefix.size() || resolved.compare(0, prefix.size(), prefix) != 0)
        return SkillDeleteCheck::OutsideSkills;
    const std::string relative = resolved.substr(prefix.size());
    if (relative.empty() || relative == "." || relative[0] == '/') return SkillDeleteCheck::OutsideSkills;
    size_t start = 0;
    // Compares whole components: "a/.." gives "a" and then "..", which is refused, while a name
    // such as "..a" passes.
    while (start <= relative.size()) {
        const size_t end = relative.find('/', start);
        const std::string part =
            relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") return SkillDeleteCheck::OutsideSkills;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (canonicalFolder) *canonicalFolder = resolved;
    return SkillDeleteCheck::Ok;
}

std::string SkillDeleteCheckMessage(SkillDeleteCheck check) {
    switch (check) {
        case SkillDeleteCheck::Ok:
            return std::string();
        case SkillDeleteCheck::UnexpectedPath:
            return "This Skill has an unexpected path and was not deleted.";
        case SkillDeleteCheck::ContractMissing:
            return "Could not find the selected Skill contract on disk.";
        case SkillDeleteCheck::SkillsFolderUnknown:
            return "Could not verify the Corvantis Skills folder.";
        case SkillDeleteCheck::SkillFolderUnknown:
            return "Could not verify the selected Skill folder.";
        case SkillDeleteCheck::OutsideSkills:
            return "Refusing to delete a path outside the Corvantis Skills folder.";
    }
    return std::string();
}

bool RemoveTreeNoFollow(const std::string& path, bool* removedSomething, std::string* error) {
    if (removedSomething) *removedSomething = false;
    if (error) error->clear();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (error) *error = ErrnoText(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) {
            if (error) *error = ErrnoText(errno);
            return false;
        }
        if (removedSomething) *removedSomething = true;
        return true;
    }
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (error) *error = ErrnoText(errno);
        return false;
    }
    std::string firstError;
    // From here `removedSomething` is only ever set to true, so a partial removal is still
    // reported when the result is false.
    bool ok = EmptyFolderAt(std::move(fd), removedSomething, &firstError);
    if (::rmdir(path.c_str()) == 0) {
        if (removedSomething) *removedSomething = true;
    } else {
        if (firstError.empty()) firstError = ErrnoText(errno);
        ok = false;
    }
    if (error) *error = firstError;
    return ok;
}

bool RemoveSkillFolder(const std::string& canonicalFolder, std::string* systemError) {
    if (systemError) systemError->clear();
    if (::rmdir(canonicalFolder.c_str()) == 0) return true;
    // errno is copied at once, before a later call can overwrite it. ENOTEMPTY and EEXIST are the
    // two codes POSIX allows for a folder with content; another code, such as a permission
    // failure, ends the removal here.
    const int code = errno;
    if (code != ENOTEMPTY && code != EEXIST) {
        if (systemError) *systemError = ErrnoText(code);
        return false;
    }
    bool removed = false;
    std::string error;
    const bool ok = RemoveTreeNoFollow(canonicalFolder, &removed, &error);
    if (systemError) *systemError = error;
    return ok && removed && error.empty();
}
