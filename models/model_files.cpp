#include "models/model_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "app/startup_tables.h"

namespace fs = std::filesystem;

namespace {

bool EndsWithGgufNoCase(const std::string& name) {
    static const std::string kExt = ".gguf";
    if (name.size() < kExt.size()) return false;
    return ToLowerCopy(name.substr(name.size() - kExt.size())) == kExt;
}

bool IsHidden(const std::string& name) {
    return !name.empty() && name[0] == '.';
}

// A model file: "*.gguf", not a projector; inside a bundle not a draft either.
bool IsModelFileName(const std::string& name, bool inBundle) {
    if (IsHidden(name) || !EndsWithGgufNoCase(name)) return false;
    const std::string lower = ToLowerCopy(name);
    if (lower.find("mmproj") != std::string::npos) return false;
    if (inBundle && lower.find("draft") != std::string::npos) return false;
    return true;
}

struct FolderEntry {
    std::string name;
    bool isDirectory = false;
    bool isFile = false;
};

// Direct entries of a folder, hidden ones left out; empty when it cannot be read.
std::vector<FolderEntry> ListFolder(const std::string& folder, bool* ok) {
    std::vector<FolderEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ok) *ok = !ec;
    if (ec) return entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        FolderEntry entry;
        entry.name = it->path().filename().string();
        if (IsHidden(entry.name)) continue;
        std::error_code statError;
        entry.isDirectory = it->is_directory(statError);
        entry.isFile = !entry.isDirectory && it->is_regular_file(statError);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string StemOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

std::string GetModelsFolder() {
    std::string override = ReadModelsFolderOverride();
    return override.empty() ? GetDefaultModelsDir() : override;
}

bool IsInModelsSubfolder(const std::string& folder) {
    if (folder.empty()) return false;
    const std::string models = GetModelsFolder();
    if (models.empty()) return false;
    const std::string modelsKey = NormalizePathKey(models);
    const std::string folderKey = NormalizePathKey(folder);
    if (modelsKey.empty() || folderKey.empty() || folderKey == modelsKey) return false;
    return NormalizePathKey(ParentDirectory(folderKey)) == modelsKey;
}

std::vector<std::string> ListModelFiles() {
    const bool hasOverride = !ReadModelsFolderOverride().empty();
    const std::string models = GetModelsFolder();
    std::vector<std::pair<std::string, std::string>> named;  // (display name, full path)
    bool ok = false;
    const std::vector<FolderEntry> top =
        models.empty() ? std::vector<FolderEntry>() : ListFolder(models, &ok);
    if (!ok) return {};

    for (const FolderEntry& entry : top) {
        if (entry.isDirectory && !hasOverride) {
            const std::string bundle = JoinPath(models, entry.name);
            std::string onlyModel;
            int count = 0;
            for (const FolderEntry& inner : ListFolder(bundle, nullptr)) {
                if (!inner.isFile || !IsModelFileName(inner.name, true)) continue;
                if (++count == 1) onlyModel = inner.name;
            }
            // A bundle holds exactly one model; anything else is ambiguous.
            if (count == 1) named.emplace_back(entry.name, JoinPath(bundle, onlyModel));
        } else if (entry.isFile && IsModelFileName(entry.name, false)) {
            named.emplace_back(StemOf(entry.name), JoinPath(models, entry.name));
        }
    }
    // Plain std::string comparison is the byte order ("Zeta" before "alpha").
    std::sort(named.begin(), named.end());
    std::vector<std::string> paths;
    paths.reserve(named.size());
    for (auto& item : named) paths.push_back(std::move(item.second));
    return paths;
}

std::set<std::string> ModelIdentityTokens(const std::string& fileNameOrPath) {
    std::string name = fileNameOrPath;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    name = ToLowerCopy(StemOf(name));

    const std::set<std::string>& noise = ModelNameNoiseTokens();
    std::set<std::string> tokens;
    std::string current;
    auto flush = [&] {
        if (!current.empty() && noise.count(current) == 0) tokens.insert(current);
        current.clear();
    };
    for (char c : name) {
        if (c == '-' || c == '.' || c == '_')
            flush();
        else
            current += c;
    }
    flush();
    return tokens;
}
