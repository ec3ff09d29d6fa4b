#pragma once

// How the notes and reminder tools reach their files: one reader that never
// blocks and tells a missing file from an unreadable one, and one durable
// replace. The tools take it as a parameter so tests can hand in a reader or
// writer that fails, which a test running as root could not make happen
// through permissions.

#include <functional>
#include <string>

#include "platform/regular_file_read.h"

struct ToolFileAccess {
    std::function<platform::FileReadResult(const std::string& path, std::string& bytes)> read;
    // Replaces the whole file through a temporary file beside it, flushed and
    // renamed; false leaves the old file as it was.
    std::function<bool(const std::string& path, const std::string& bytes)> replace;
};

// platform::ReadRegularFile and a durable, write-through replace (0600).
const ToolFileAccess& SystemToolFileAccess();
