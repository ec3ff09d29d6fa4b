#pragma once

// Files the transcript writes: inline content of presented files saved into
// the conversation's "artifacts" folder, and the copies made by the save
// actions. Writes are durable (temporary file, fsync, rename, folder fsync),
// so a failed save never leaves a half-written file in place of the old one.

#include <cstdint>
#include <string>

#include "tools/core/presented_file.h"

// Where inline content of the reply being produced is saved: the folder
// (empty when none), the index of the assistant message and the number of
// the next file.
struct ArtifactContext {
    std::string folder;
    int64_t messageIndex = 0;
    int64_t counter = 0;
};

// "<message index>_<counter>_<safe display name>" ("file" when the name is
// empty or unusable).
std::string ArtifactFileName(int64_t messageIndex, int64_t counter, const std::string& displayName);

// For a file with inline content and no disk path, with an artifact folder
// set: creates the folder when missing, writes the content under the next
// artifact name (replacing an older file of that name) and sets the file's
// disk path. The counter advances once the folder exists, even when the
// write fails. False when nothing was saved.
bool SaveInlineArtifact(ArtifactContext& context, PresentedFile& file);

// Writes `content` to `target`, replacing it. New files get the usual mode
// (0666 less the umask); a replaced file keeps its mode.
bool WriteContentToFile(const std::string& target, const std::string& content, std::string* error);
// Copies `source` over `target` the same way, streaming.
bool CopyFileOver(const std::string& source, const std::string& target, std::string* error);
