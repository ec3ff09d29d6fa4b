#pragma once

// Names of the local server's KV-slot files: one per pair of model file and
// conversation. The name doubles as the slot owner key.

#include <string>

namespace Poco {
class Logger;
}

// 64-bit FNV-1a from 0x14650fb0739d0383, as 16 lower-case hex digits. Slot
// files already on disk are named with exactly this value.
std::string HashSlotIdentity(const std::string& text);
// File name without folder and last extension, bytes outside [A-Za-z0-9._-]
// made "-", at most 32 bytes.
std::string SanitizeSlotNamePart(const std::string& path);
// "<model>__<conversation>__<hash>.kvbin"; empty when either path is empty
// or either part comes out empty.
std::string MakeSlotFileName(const std::string& modelPath, const std::string& conversationPath);
// Deletes all but the five newest "*.kvbin" files of the slot folder (by
// modification time, ties by name), logging "kvslot: pruned" per deletion.
void PruneSlotFiles(Poco::Logger* logger);
