#pragma once

// Descriptor-relative file operations: a change is made through a folder
// the caller holds open, never by a path the kernel resolves again, so no
// link or folder swapped in meanwhile can redirect it. Every call gives the
// errno in `err` (0 on success).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// Opens a folder by its path, following links on the way (for a root the
// user chose, whose real location is where the change belongs).
UniqueFd OpenDirectoryPath(const std::string& path, int* err);

// Opens the folder `name` (one component, no "/") inside `dirFd` without
// following a link at any step: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, or an O_NOFOLLOW open where the kernel lacks openat2.
// A link gives ELOOP; an item that is not a folder ENOTDIR.
UniqueFd OpenChildDirectory(int dirFd, const std::string& name, int* err);

// Opens `name` inside `dirFd` for reading without following a link (a FIFO
// does not block the open).
UniqueFd OpenChildForRead(int dirFd, const std::string& name, int* err);

// Creates `name` inside `dirFd` exclusively (O_CREAT|O_EXCL|O_NOFOLLOW),
// write-only, with `mode`.
UniqueFd CreateExclusiveAt(int dirFd, const std::string& name, mode_t mode, int* err);

// Renames `from` to `to`, both inside `dirFd`. Without `replace` an existing
// `to` is never replaced (renameat2 RENAME_NOREPLACE, or link and unlink on
// a file system without the flag): EEXIST.
bool RenameAt(int dirFd, const std::string& from, const std::string& to, bool replace, int* err);

bool UnlinkAt(int dirFd, const std::string& name, bool directory, int* err);
bool MakeDirectoryAt(int dirFd, const std::string& name, mode_t mode, int* err);

// What an entry is, without following a link.
struct EntryIdentity {
    bool exists = false;
    bool isLink = false;
    bool isDirectory = false;
    bool isRegular = false;
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    mode_t mode = 0;
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;
    bool hasBirthTime = false;
    int64_t birthSec = 0;
    int64_t birthNsec = 0;
    uint64_t linkCount = 0;
};
// An absent entry is a success with `exists` false.
bool StatEntryAt(int dirFd, const std::string& name, EntryIdentity* out, int* err);
// The same for an open descriptor (`name` of StatEntryAt is then "").
bool StatDescriptor(int fd, EntryIdentity* out, int* err);

// The process's umask, read without changing it for other threads.
mode_t CurrentUmask();

}  // namespace platform
