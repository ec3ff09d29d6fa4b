#pragma once

// The fence around one file change. One change at a time in the whole
// process (a try-lock, never a wait); the target's folder is reached from
// the write root's descriptor one folder at a time without following links
// and held open, and every later step (staging, rename, delete, mkdir) acts
// relative to that descriptor, so a link or folder swapped in meanwhile
// cannot redirect it. The target's identity is recorded so that a change by
// someone else before the commit is reported rather than overwritten.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dir_relative.h"
#include "platform/unique_fd.h"

class NativeFileChangeGuard {
public:
    NativeFileChangeGuard();
    ~NativeFileChangeGuard();
    NativeFileChangeGuard(const NativeFileChangeGuard&) = delete;
    NativeFileChangeGuard& operator=(const NativeFileChangeGuard&) = delete;

    // `target` is absolute and normalised and lies within `root` (a write
    // root, opened by its real path). With `allowMissingParents` a missing
    // folder on the way ends the walk without an error (mkdir); otherwise it
    // is refused. Called once, before anything is changed.
    bool Begin(const std::string& target, const std::string& root, bool allowMissingParents);

    // Right before the commit: the folders still lead from the root to the
    // held folder, and the target is as Begin saw it (and, with `expected`,
    // holds exactly those bytes).
    bool VerifyTargetUnchanged(const std::string* expected);
    // Right before the commit: lets go of the target's descriptor.
    void CloseTargetHandle();

    // mkdir: holds the folder `name` just made (or found made by someone
    // else) inside the deepest held one; it must be a real folder.
    bool LockCreatedDirectory(const std::string& name);

    // The folder the target's leaf lives in (-1 while folders are missing).
    int ParentFd() const;
    // The textual folder of the target and its leaf name.
    const std::string& ParentPath() const { return m_parentPath; }
    const std::string& Leaf() const { return m_leaf; }
    // Folders below the held ones that did not exist at Begin, top first
    // (the target's leaf not included).
    const std::vector<std::string>& MissingFolders() const { return m_missing; }
    // The deepest folder held so far and its path.
    int DeepestHeldFd() const;
    const std::string& DeepestHeldPath() const { return m_deepestPath; }
    // fsyncs the deepest held folder, so an entry just made, renamed or
    // removed in it reaches the disk. False, with errno, when it did not;
    // the change itself stands either way.
    bool SyncHeldFolder() const;

    bool TargetExisted() const { return m_targetExisted; }
    const platform::EntryIdentity& TargetInfo() const { return m_targetInfo; }
    int LastError() const { return m_lastError; }
    const std::string& Message() const { return m_message; }

    // Runs at the two points where another program could swap
    // folders or touch the target: before the commit check and between the
    // check and the commit.
    enum class CommitStage { BeforeVerify, BeforeCommit };
    static void SetCommitStageObserver(std::function<void(CommitStage)> hook);

private:
    bool Fail(int err, const std::string& message);
    bool LockChild(const std::string& name);
    bool Snapshot(platform::EntryIdentity* info, const std::string* expected);
    bool PathStillLeadsToParent();

    std::mutex& m_mutex;
    bool m_ownsLock = false;
    platform::UniqueFd m_rootFd;
    std::vector<platform::UniqueFd> m_parentFds;  // below the root, top first
    std::vector<std::string> m_components;        // folder names from the root to the leaf's folder
    std::vector<std::string> m_missing;
    platform::UniqueFd m_targetFd;
    std::string m_rootPath;
    std::string m_parentPath;
    std::string m_deepestPath;
    std::string m_leaf;
    bool m_targetExisted = false;
    platform::EntryIdentity m_targetInfo;
    platform::EntryIdentity m_parentInfo;
    int m_lastError = 0;
    std::string m_message;
};

// Sentences the tools add their own texts to.
extern const char* const kFileChangeInProgress;
extern const char* const kLinkOnTheWayBlocked;
extern const char* const kTargetChangedConflict;

// The staged copy of a new content: a new file created exclusively inside
// the held folder, named ".corvantis-PID-TICK-N.tmp" like every temporary
// file of the application.
struct StagedFile {
    platform::UniqueFd fd;
    std::string name;  // the leaf
    std::string path;  // folder + "/" + name; the last attempted name after a failure
    int error = 0;     // errno; 0 on success
};
StagedFile CreateStagedFile(int dirFd, const std::string& dirPath, mode_t mode);

// Stages `content` in the guard's held folder: created 0600, given `mode`,
// written, synced and closed. On failure `error` is the sentence and
// `staged.path` says whether a staged file was kept (empty when none was
// made or it was removed again).
enum class StageResult { Staged, NotCreated, Removed, KeptAfterClose };
StageResult StageContent(const NativeFileChangeGuard& guard, const std::string& target,
                         const std::string& content, mode_t mode, StagedFile* staged, std::string* error);
// The mode a new content takes: the replaced file's permission bits (set-id
// bits are not carried over to content the tool wrote), else what a new file
// of ours gets, 0666 less the umask.
mode_t ModeForNewContent(const platform::EntryIdentity& existing);
