/*
 * Builds display strings for token counts, file sizes, model entries and model or provider totals.
 * Both entry builders append the size text, which reads the file's size from disk on each call and
 * comes back empty on failure, so the brackets are then left out.
 */
#include "settings/settings_formats.h"

#include <sys/stat.h>

#include <cstdint>

#include "app/path_helpers.h"
#include "models/model_ids.h"

std::string FormatContextTokens(int tokens) {
    // The lower bound keeps zero, also a multiple of 1024, as "0 tokens"; 1536 stays "1536
    // tokens".
    if (tokens >= 1024 && tokens % 1024 == 0) return std::to_string(tokens / 1024) + "k tokens";
    return std::to_string(tokens) + " tokens";
}

std::string FormatModelFileSize(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::string();
    const uint64_t bytes = static_cast<uint64_t>(info.st_size);
    // The shared size text stops at GB; model files may pass a TB.
    constexpr uint64_t kTebibyte = 1ULL << 40;
    if (bytes >= kTebibyte)
        return FormatFixed(static_cast<double>(bytes) / static_cast<double>(kTebibyte), "TB", 1);
    return FormatSizeOneDecimal(bytes);
}

std::string ModelEntryText(const std::string& path) {
    std::string text = ModelDisplayName(path);
    const std::string size = FormatModelFileSize(path);
    if (!size.empty()) text += "  (" + size + ")";
    return text;
}

std::string ModelEntryText(const std::string& path, const std::string& folder) {
    const size_t slash = path.rfind('/');
    // Only an exact folder match takes the short way: "/m/a.gguf" matches "/m", but not "/m/",
    // which goes to the one-argument form.
    if (slash == std::string::npos || folder.empty() || path.compare(0, slash, folder) != 0 ||
        folder.size() != slash)
        return ModelEntryText(path);
    // As ModelDisplayName names a file outside a bundle: its name up to the last dot.
    std::string text = path.substr(slash + 1);
    // "a.b.gguf" becomes "a.b"; a name without a dot is kept whole.
    text = text.substr(0, text.rfind('.'));
    const std::string size = FormatModelFileSize(path);
    if (!size.empty()) text += "  (" + size + ")";
    return text;
}

std::string FoundModelsText(size_t count) {
    return "Found " + std::to_string(count) + " model(s)";
}

std::string NoModelsText(const std::string& folder) {
    return "No .gguf files found in: " + folder;
}

std::string ProvidersSummaryText(size_t count) {
    if (count == 0) return "No AI providers configured";
    if (count == 1) return "1 AI provider configured";
    return std::to_string(count) + " AI providers configured";
}
