#pragma once

// Free space on the file system that holds a folder, asked before a model
// download. Callers take a FreeSpaceSource so tests can say how much is free.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Bytes an unprivileged user may still write there; none when the system
// does not answer (a missing folder, an unreadable mount).
std::optional<uint64_t> QueryFreeDiskSpace(const std::string& folder);

using FreeSpaceSource = std::function<std::optional<uint64_t>(const std::string& folder)>;

// QueryFreeDiskSpace as a source.
FreeSpaceSource SystemFreeSpaceSource();
