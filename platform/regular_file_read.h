#pragma once

// Reads a whole regular file without ever waiting on it. A FIFO, socket or
// device under the name is refused before it is opened (opening one could
// block or act on the device), and the open itself is non-blocking, so a
// name swapped for a FIFO meanwhile cannot hang the caller either. A missing
// file is told apart from every other failure, whose errno is kept.

#include <string>

#include "platform/unique_fd.h"

namespace platform {

enum class FileReadStatus {
    Read,     // `bytes` holds the whole file
    Missing,  // nothing of that name (ENOENT)
    Failed,   // there is something, but it could not be read: see `error`
};

struct FileReadResult {
    FileReadStatus status = FileReadStatus::Failed;
    // errno of the failure: ENOENT when missing, EISDIR for a folder, EINVAL
    // for a FIFO, socket or device, else what the system call gave.
    int error = 0;

    bool Ok() const { return status == FileReadStatus::Read; }
    bool Missing() const { return status == FileReadStatus::Missing; }
};

// Opens `path` read-only and non-blocking, so a FIFO or device under the name
// never holds the caller, and keeps it only when it is a regular file once
// open. `flags` adds to O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY (say
// O_NOFOLLOW). Empty on failure, with errno saying why: EISDIR for a folder,
// EINVAL for any other kind of file.
UniqueFd OpenRegularFile(const std::string& path, int flags = 0);

// Reads until the end of the file (not only the size seen when opening it).
// `bytes` is empty unless the status is Read.
FileReadResult ReadRegularFile(const std::string& path, std::string& bytes);

}  // namespace platform
