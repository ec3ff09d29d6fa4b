/*
 * Lets a file change act on the very folder that was checked. Begin opens the root and then each
 * folder below it by descriptor, refusing links, and takes a snapshot of the target; later steps
 * work relative to those descriptors instead of looking the path up again. The caller then stages
 * the content in the held folder, calls VerifyTargetUnchanged and CloseTargetHandle, and does the
 * rename itself. One process-wide lock admits a single guard at a time, and the destructor gives
 * it back.
 */
#include "tools/files/file_change_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "app/path_helpers.h"
#include "platform/fs.h"
#include "tools/core/resolve_path.h"
#include "tools/core/system_error_text.h"
#include "tools/files/write_roots.h"

const char* const kFileChangeInProgress =
    "Another native file change is in progress. Retry after it finishes; the retry will read the latest "
    "file. No file was changed by this tool.";
const char* const kLinkOnTheWayBlocked =
    "Native file changes through junctions, symbolic links or other reparse points are blocked. Use the real "
    "destination path and grant that folder access if needed.";
const char* const kTargetChangedConflict =
    "File conflict: the target changed, disappeared or was replaced during this operation. Read the latest "
    "file and retry.";

namespace {

const char* const kUnsafePath =
    "Unsafe or unsupported mutation path. Use an ordinary absolute path without device names, streams or "
    "ambiguous components.";

// A function-local static is created on first use and shared by the whole process, so two guards
// exclude each other whatever their targets are.
std::mutex& FileChangeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(NativeFileChangeGuard::CommitStage)>& CommitHook() {
    static std::function<void(NativeFileChangeGuard::CommitStage)> hook;
    return hook;
}

// Empty parts are kept so that IsCleanAbsolute can reject them: "a//b" gives "a", "" and "b", and
// a trailing slash gives a last empty part.
std::vector<std::string> SplitComponents(const std::string& relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= relative.size()) {
        const size_t slash = relative.find('/', start);
        const size_t end = slash == std::string::npos ? relative.size() : slash;
        parts.push_back(relative.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// A NUL would end the name early once it is passed to a system call as a C string.
bool IsPlainComponent(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('\0') == std::string::npos;
}

// Absolute, already normalised, no empty, "." or ".." component.
bool IsCleanAbsolute(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    if (path == "/") return true;
    if (path.back() == '/') return false;
    for (const std::string& part : SplitComponents(path.substr(1))) {
        if (!IsPlainComponent(part)) return false;
    }
    return true;
}

// Device and inode tell whether it is the same file; size, mode and modification time tell whether
// it was touched. Birth time is compared only when both sides have it, and can tell apart a new
// file that was given a freed inode number.
bool SameIdentity(const platform::EntryIdentity& a, const platform::EntryIdentity& b) {
    if (a.device != b.device || a.inode != b.inode || a.size != b.size || a.mode != b.mode) return false;
    if (a.mtimeSec != b.mtimeSec || a.mtimeNsec != b.mtimeNsec) return false;
    if (a.hasBirthTime && b.hasBirthTime && (a.birthSec != b.birthSec || a.birthNsec != b.birthNsec))
        return false;
    return true;
}

}  // namespace

// A second guard on a thread that already holds the lock must not try the
// mutex again (undefined for std::mutex): it is simply refused.
static thread_local bool t_holdsFileChangeLock = false;

// Does not wait: if the lock is taken, the guard is still constructed and Begin reports the
// refusal. The thread's flag is tested first, so try_lock is not reached on a thread that already
// holds the mutex.
NativeFileChangeGuard::NativeFileChangeGuard()
    : m_mutex(FileChangeMutex()), m_ownsLock(!t_holdsFileChangeLock && m_mutex.try_lock()) {
    if (m_ownsLock) t_holdsFileChangeLock = true;
}

// Must run on the thread that constructed the guard, as both the mutex and the flag belong to that
// thread. Descriptors are closed from the deepest folder up, and the lock goes last, so the next
// guard starts only after this one has let go of its folders.
NativeFileChangeGuard::~NativeFileChangeGuard() {
    m_targetFd.Reset();
    while (!m_parentFds.empty()) m_parentFds.pop_back();
    m_rootFd.Reset();
    if (m_ownsLock) {
        t_holdsFileChangeLock = false;
        m_mutex.unlock();
    }
}

// The hook is shared by all guards in the process; an empty function turns it off.
void NativeFileChangeGuard::SetCommitStageObserver(std::function<void(CommitStage)> hook) {
    CommitHook() = std::move(hook);
}

// Returns false so that a caller can record the error and leave in one statement.
bool NativeFileChangeGuard::Fail(int err, const std::string& message) {
    m_lastError = err;
    m_message = message;
    return false;
}

int NativeFileChangeGuard::DeepestHeldFd() const {
    return m_parentFds.empty() ? m_rootFd.Get() : m_parentFds.back().Get();
}

bool NativeFileChangeGuard::SyncHeldFolder() const {
    return platform::SyncFd(DeepestHeldFd());
}

// Gives -1 while folders on the way to the target are still missing, so the deepest existing
// folder is not mistaken for the target's own.
int NativeFileChangeGuard::ParentFd() const {
    return m_missing.empty() ? DeepestHeldFd() : -1;
}

// Success has two forms. With all folders present, the target's folder is held and a snapshot is
// taken; with folders missing and allowed to be, m_missing lists them from the outermost in and
// there is no snapshot yet.
bool NativeFileChangeGuard::Begin(const std::string& target, const std::string& root,
                                  bool allowMissingParents) {
    if (!m_ownsLock) return Fail(m_lastError, kFileChangeInProgress);
    if (!IsCleanAbsolute(target) || !IsCleanAbsolute(root) || !IsPathWithin(target, root) || target == "/")
        return Fail(EINVAL, kUnsafePath);

    // The root is the user's choice: a link at or above it is followed once,
    // here, and nothing below it is.
    char real[PATH_MAX];
    std::string rootText = root;
    std::vector<std::string> folders;
    // For a missing root "/w/new" and target "/w/new/a/f", "/w" is resolved and held instead, and
    // "new" joins the folders to lock. They end up as "new" and "a", with "f" as the leaf.
    if (!::realpath(root.c_str(), real)) {
        const int err = errno;
        // mkdir may create a missing root itself, from the root's own folder.
        if (err != ENOENT || !allowMissingParents || ParentDirectory(root).empty() ||
            !::realpath(ParentDirectory(root).c_str(), real))
            return Fail(err, SystemErrorSentence("Cannot safely lock a parent directory", err));
        folders.push_back(PathLeafName(root));
        rootText = ParentDirectory(root);
    }
    std::string rootReal = real;
    if (target == root && folders.empty()) {
        // The root itself as the target: its own folder is held instead.
        if (rootReal == "/") return Fail(EINVAL, kUnsafePath);
        m_leaf = PathLeafName(rootReal);
        rootReal = ParentDirectory(rootReal);
        if (rootReal.empty()) rootReal = "/";
        m_rootPath = ParentDirectory(target);
        if (m_rootPath.empty()) m_rootPath = "/";
    } else {
        if (target != root) {
            // Cuts off the root and the slash after it: root "/w" and target "/w/a/f" leave "a/f".
            // The root "/" is itself that slash, so only one byte goes.
            for (const std::string& part : SplitComponents(target.substr(root == "/" ? 1 : root.size() + 1)))
                folders.push_back(part);
        }
        m_leaf = folders.back();
        folders.pop_back();
        m_rootPath = rootText;
    }
    m_parentPath = ParentDirectory(target);
    if (m_parentPath.empty()) m_parentPath = "/";

    int err = 0;
    m_rootFd = platform::OpenDirectoryPath(rootReal, &err);
    if (!m_rootFd) return Fail(err, SystemErrorSentence("Cannot safely lock a parent directory", err));
    m_deepestPath = m_rootPath;
    for (size_t i = 0; i < folders.size(); ++i) {
        if (LockChild(folders[i])) continue;
        // The first missing folder ends the walk, since nothing below it can exist either. The
        // message LockChild left is cleared because this is not a failure here.
        if (allowMissingParents && m_lastError == ENOENT) {
            m_message.clear();
            m_missing.assign(folders.begin() + static_cast<std::ptrdiff_t>(i), folders.end());
            m_targetExisted = false;
            return true;
        }
        return false;
    }
    if (!platform::StatDescriptor(DeepestHeldFd(), &m_parentInfo, &err))
        return Fail(err, SystemErrorSentence("Cannot inspect a parent directory", err));
    // Without expected content only the metadata is taken. A target that does not exist is
    // recorded as such rather than refused; the caller decides whether it needs one.
    if (!Snapshot(&m_targetInfo, nullptr)) return false;
    m_targetExisted = m_targetInfo.exists;
    return true;
}

// Opens the name relative to the deepest held folder, so renaming a folder further up does not
// lead the walk elsewhere.
bool NativeFileChangeGuard::LockChild(const std::string& name) {
    int err = 0;
    platform::UniqueFd fd = platform::OpenChildDirectory(DeepestHeldFd(), name, &err);
    if (!fd) {
        if (err == ELOOP || err == EXDEV) return Fail(err, kLinkOnTheWayBlocked);
        // A link can also be reported as "not a directory", so the entry itself is inspected to
        // give the message about links when that is the cause.
        if (err == ENOTDIR) {
            platform::EntryIdentity entry;
            int statErr = 0;
            if (platform::StatEntryAt(DeepestHeldFd(), name, &entry, &statErr) && entry.isLink)
                return Fail(ELOOP, kLinkOnTheWayBlocked);
            return Fail(err, SystemErrorSentence("A parent path is not a directory", err));
        }
        return Fail(err, SystemErrorSentence("Cannot safely lock a parent directory", err));
    }
    // The descriptor and its name are added together: PathStillLeadsToParent walks the names and
    // expects to arrive at the last descriptor.
    m_parentFds.push_back(std::move(fd));
    m_components.push_back(name);
    m_deepestPath = JoinPath(m_deepestPath, name);
    m_lastError = 0;
    return true;
}

// With `expected`, also compares the file's bytes, and on success leaves the target open in
// m_targetFd until CloseTargetHandle.
bool NativeFileChangeGuard::Snapshot(platform::EntryIdentity* info, const std::string* expected) {
    m_targetFd.Reset();
    int err = 0;
    if (!platform::StatEntryAt(ParentFd(), m_leaf, info, &err))
        return Fail(err, SystemErrorSentence("Cannot safely inspect target (it may be in use)", err));
    if (info->exists && info->isLink) return Fail(ELOOP, kLinkOnTheWayBlocked);
    if (!expected) return true;

    const std::string changed = "File conflict: original content changed; read again and retry.";
    // A different size settles the matter without reading the file.
    if (!info->exists || info->isDirectory || info->size != expected->size()) return Fail(0, changed);
    m_targetFd = platform::OpenChildForRead(ParentFd(), m_leaf, &err);
    if (!m_targetFd) return Fail(err, SystemErrorSentence("Cannot verify original file content", err));
    platform::EntryIdentity opened;
    if (!platform::StatDescriptor(m_targetFd.Get(), &opened, &err))
        return Fail(err, SystemErrorSentence("Cannot inspect target identity", err));
    // The entry could be replaced between the stat and the open, so the opened file must be the
    // one that was inspected.
    if (opened.device != info->device || opened.inode != info->inode) return Fail(0, changed);
    std::string piece(65536, '\0');
    size_t offset = 0;
    for (;;) {
        const ssize_t got = ::read(m_targetFd.Get(), piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail(errno, SystemErrorSentence("Cannot verify original file content", errno));
        if (got == 0) break;
        const size_t n = static_cast<size_t>(got);
        // The length is tested first, which catches a file that grew since the stat and keeps the
        // offset within the expected text. With 5 bytes expected, a piece of 3 followed by one of
        // 4 would reach 7 and fails.
        if (offset + n > expected->size() || expected->compare(offset, n, piece.data(), n) != 0)
            return Fail(0, changed);
        offset += n;
    }
    // The file ended early: all bytes read did match, but some are missing.
    if (offset != expected->size()) return Fail(0, changed);
    return true;
}

// Repeats the walk from the held root by name and checks that it ends in the held folder. With no
// components the held folder is the root descriptor itself, so there is nothing to walk.
bool NativeFileChangeGuard::PathStillLeadsToParent() {
    if (m_components.empty()) return true;
    int err = 0;
    platform::UniqueFd walk;
    int at = m_rootFd.Get();
    for (const std::string& name : m_components) {
        // The open uses `at`, which belongs to the previous `walk`; the assignment replaces that
        // descriptor only after the open has finished.
        walk = platform::OpenChildDirectory(at, name, &err);
        if (!walk) return false;
        at = walk.Get();
    }
    platform::EntryIdentity reached;
    platform::EntryIdentity held;
    return platform::StatDescriptor(at, &reached, &err) &&
           platform::StatDescriptor(DeepestHeldFd(), &held, &err) && reached.device == held.device &&
           reached.inode == held.inode;
}

// Call after a Begin that took a snapshot, or once the missing folders are locked, and right
// before the commit. A null `expected` compares the identity only.
bool NativeFileChangeGuard::VerifyTargetUnchanged(const std::string* expected) {
    if (CommitHook()) CommitHook()(CommitStage::BeforeVerify);
    // A folder on the way renamed or replaced (by a link, say) since Begin:
    // the held folder is no longer where the target's path leads.
    if (!PathStillLeadsToParent()) {
        m_targetFd.Reset();
        return Fail(0, kTargetChangedConflict);
    }
    platform::EntryIdentity now;
    if (!Snapshot(&now, expected)) return false;
    // A target absent both times counts as unchanged. Otherwise the identity must match even if
    // the bytes do, so a file rewritten with the same content is a conflict when its modification
    // time differs.
    const bool same = now.exists == m_targetExisted && (!now.exists || SameIdentity(now, m_targetInfo));
    if (!same) {
        m_targetFd.Reset();
        return Fail(0, kTargetChangedConflict);
    }
    return true;
}

void NativeFileChangeGuard::CloseTargetHandle() {
    m_targetFd.Reset();
    if (CommitHook()) CommitHook()(CommitStage::BeforeCommit);
}

// Call once for each folder after creating it, outermost first, because each is opened from the
// deepest one held. When the last name leaves m_missing, ParentFd starts to return the target's
// folder.
bool NativeFileChangeGuard::LockCreatedDirectory(const std::string& name) {
    if (!LockChild(name)) return false;
    if (!m_missing.empty() && m_missing.front() == name) m_missing.erase(m_missing.begin());
    return true;
}

StagedFile CreateStagedFile(int dirFd, const std::string& dirPath, mode_t mode) {
    StagedFile staged;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Milliseconds of the monotonic clock: 12 s and 345000000 ns give 12345. Together with the
    // process id this makes a clash of names unlikely, and the attempt number resolves one that
    // does occur.
    const long long tick = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    const std::string stem = ".corvantis-" + std::to_string(::getpid()) + "-" + std::to_string(tick) + "-";
    for (int attempt = 0; attempt < 64; ++attempt) {
        staged.name = stem + std::to_string(attempt) + ".tmp";
        staged.path = JoinPath(dirPath, staged.name);
        int err = 0;
        staged.fd = platform::CreateExclusiveAt(dirFd, staged.name, mode, &err);
        if (staged.fd) {
            staged.error = 0;
            return staged;
        }
        staged.error = err;
        // Only a name already in use is worth another try. For other errors the path stays set, so
        // StageContent can name it in its message.
        if (err != EEXIST) return staged;
    }
    staged.name.clear();
    staged.path.clear();
    staged.error = EEXIST;
    return staged;
}

// The mask keeps the permission bits and drops set-user-ID, set-group-ID and sticky: 04755 becomes
// 0755. A new file follows the umask, so 022 gives 0644.
mode_t ModeForNewContent(const platform::EntryIdentity& existing) {
    if (existing.exists && existing.isRegular) return existing.mode & 0777;
    return 0666 & ~platform::CurrentUmask();
}

// The temporary file lies in the target's own folder, so the later rename stays within one
// directory. After Staged the descriptor is closed and the file is the caller's to rename or
// leave.
StageResult StageContent(const NativeFileChangeGuard& guard, const std::string& target,
                         const std::string& content, mode_t mode, StagedFile* staged, std::string* error) {
    *staged = CreateStagedFile(guard.ParentFd(), guard.ParentPath(), 0600);
    if (!staged->fd) {
        *error = "Could not create unique temp file near '" + target + "' for writing (" +
                 DescribeSystemError(staged->error) + ").";
        if (!staged->path.empty()) *error += "\nLast attempted temp path: " + staged->path;
        staged->path.clear();
        return StageResult::NotCreated;
    }
    // The sentence is built from errno before this body runs, so the close and the unlink here
    // cannot overwrite the error being reported. The path is cleared because the file it named is
    // being removed.
    auto discard = [&](const std::string& sentence) {
        staged->fd.Reset();
        int ignored = 0;
        platform::UnlinkAt(guard.ParentFd(), staged->name, false, &ignored);
        staged->path.clear();
        *error = sentence;
        return StageResult::Removed;
    };
    // The file was created with 0600; fchmod sets the wanted mode exactly, without the umask being
    // applied to it.
    if (::fchmod(staged->fd.Get(), mode) != 0)
        return discard(SystemErrorSentence("fchmod on tmp failed", errno));
    if (!platform::WriteAll(staged->fd.Get(), content.data(), content.size()))
        return discard(SystemErrorSentence("write failed", errno));
    // Flushes the content before the caller renames, so the new name is not put in place ahead of
    // its data.
    if (!platform::SyncFd(staged->fd.Get()))
        return discard(SystemErrorSentence("fsync on tmp failed", errno));
    // The content has been written and synced by now, so the file is kept and its path reported,
    // but the distinct result tells the caller not to commit it.
    if (!staged->fd.Close()) {
        *error = "close on tmp failed (" + DescribeSystemError(errno) +
                 "); tmp file preserved at: " + staged->path;
        return StageResult::KeptAfterClose;
    }
    return StageResult::Staged;
}
