/*
 * Makes the names of slot files and removes the oldest files. MakeSlotFileName shortens both paths
 * with SanitizeSlotNamePart to get a readable name, then adds HashSlotIdentity over the full
 * paths, so names that look alike after shortening still differ. PruneSlotFiles goes by extension
 * and file time alone, so the limit is shared by all models and conversations.
 */
#include "models/kv_slot_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include <Poco/Logger.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "platform/dir_reader.h"

namespace {

constexpr size_t kSlotFilesKept = 5;

bool IsSlotFileName(const std::string& name) {
    static const std::string kExt = ".kvbin";
    if (name.empty() || name[0] == '.' || name.size() < kExt.size()) return false;
    return ToLowerCopy(name.substr(name.size() - kExt.size())) == kExt;
}

}  // namespace

std::string HashSlotIdentity(const std::string& text) {
    // Each byte is XORed in first and multiplied after, wrapping modulo 2^64. A change here would
    // rename every slot, and files saved earlier would no longer be found.
    uint64_t hash = 0x14650fb0739d0383ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

std::string SanitizeSlotNamePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "/m/My Model.v2.gguf" becomes "My Model.v2.gguf", then "My Model.v2", then "My-Model.v2". A
    // name such as ".gguf" comes out empty, which MakeSlotFileName rejects.
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    for (char& c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.' || c == '_';
        if (!allowed) c = '-';
    }
    if (name.size() > 32) name.resize(32);
    return name;
}

std::string MakeSlotFileName(const std::string& modelPath, const std::string& conversationPath) {
    if (modelPath.empty() || conversationPath.empty()) return std::string();
    const std::string modelPart = SanitizeSlotNamePart(modelPath);
    const std::string conversationPart = SanitizeSlotNamePart(conversationPath);
    if (modelPart.empty() || conversationPart.empty()) return std::string();
    // Paths are case-sensitive here, so the identity keeps them as they are.
    std::string identity = "kvslot-v2";
    identity += '\x1f';
    identity += modelPath;
    struct stat info {};
    // Size and time tie the name to the model file's present state, so replacing the file under
    // the same path leads to a new slot file. If stat fails, the paths alone decide.
    if (::stat(modelPath.c_str(), &info) == 0) {
        identity += "|sz=" + std::to_string(static_cast<long long>(info.st_size));
        identity += "|mt=" + std::to_string(static_cast<long long>(info.st_mtime));
    }
    identity += '\x1f';
    identity += conversationPath;
    return modelPart + "__" + conversationPart + "__" + HashSlotIdentity(identity) + ".kvbin";
}

void PruneSlotFiles(Poco::Logger* logger) {
    const std::string folder = GetKvSlotsDir();
    platform::DirReader dir(folder);
    if (!dir) return;
    std::vector<std::pair<long long, std::string>> slots;  // (modification time, name)
    platform::DirEntry entry;
    while (dir.Next(&entry)) {
        const std::string& name = entry.name;
        if (!IsSlotFileName(name)) continue;
        struct stat info {};
        // lstat: a link is not a slot file, whatever it points at.
        if (::lstat(JoinPath(folder, name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        slots.emplace_back(static_cast<long long>(info.st_mtime), name);
    }
    if (slots.size() <= kSlotFilesKept) return;
    // Oldest first: with seven files, i takes 0 and 1 and the five newest stay. A file that cannot
    // be deleted is passed over, and no other goes in its place.
    std::sort(slots.begin(), slots.end());
    for (size_t i = 0; i + kSlotFilesKept < slots.size(); ++i) {
        if (::unlink(JoinPath(folder, slots[i].second).c_str()) != 0) continue;
        if (logger) logger->information("kvslot: pruned \"" + slots[i].second + "\"");
    }
}
