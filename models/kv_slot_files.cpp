#include "models/kv_slot_files.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

std::string HashSlotIdentity(const std::string& text) {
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
    if (::stat(modelPath.c_str(), &info) == 0) {
        identity += "|sz=" + std::to_string(static_cast<long long>(info.st_size));
        identity += "|mt=" + std::to_string(static_cast<long long>(info.st_mtime));
    }
    identity += '\x1f';
    identity += conversationPath;
    return modelPart + "__" + conversationPart + "__" + HashSlotIdentity(identity) + ".kvbin";
}
