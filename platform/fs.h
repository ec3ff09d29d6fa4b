#pragma once

// File-system primitives in their Linux form: no-replace renames, the
// pieces of a durable write (platform/durable_file_writer.h puts them
// together), birth times and user-only folders.

#include <sys/types.h>

#include <ctime>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// rename(2) that fails with EEXIST instead of replacing an existing target
// (renameat2 RENAME_NOREPLACE). `err` receives errno on failure.
bool RenameNoReplace(const std::string& from, const std::string& to, int* err = nullptr);
// rename(2) that replaces the target.
bool RenameReplace(const std::string& from, const std::string& to, int* err = nullptr);

// Opens a new file with O_CREAT|O_EXCL|O_CLOEXEC|O_WRONLY; not valid, with
// errno, on failure.
UniqueFd CreateExclusive(const std::string& path, mode_t mode);
// Writes every byte, retrying short writes and EINTR.
bool WriteAll(int fd, const char* data, size_t size);
bool SyncFd(int fd);
// fsync of a folder, so a rename inside it is durable.
bool SyncDirectory(const std::string& dir);

// Creation (birth) time when the file system reports one (statx).
bool GetBirthTime(const std::string& path, std::time_t* out);

// mkdir -p with `mode` for every folder it creates. True when the folder
// exists afterwards.
bool MakeDirs(const std::string& path, mode_t mode = 0700);

// Makes sure `path` is a folder owned by the current user that nobody else
// can enter (creating it 0700 when missing, tightening our own folder when
// it is looser). A symbolic link or a foreign owner is refused.
bool EnsurePrivateDirectory(const std::string& path, std::string* error);

// Reads a whole regular file (never a folder, FIFO or device). False, with
// `bytes` empty, when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace platform
