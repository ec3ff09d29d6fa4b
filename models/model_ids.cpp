/*
 * Builds, splits and compares the ids that name local and remote models, and derives the short
 * texts shown for them. The prefix test decides how an id is compared: a remote id byte for byte,
 * a local one through its normalised path. For display, the .gguf ending decides whether an id is
 * cut as a file path or as plain text. No state is kept between calls.
 */
#include "models/model_ids.h"

#include <vector>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "models/model_files.h"
#include "platform/fs.h"

namespace {

constexpr const char* kRemotePrefix = "remote:";
// Has to equal the length of kRemotePrefix, because the prefix test and the cut both use this
// number.
constexpr size_t kRemotePrefixLength = 7;

bool EndsWithGgufNoCase(const std::string& text) {
    return text.size() >= 5 && ToLowerCopy(text.substr(text.size() - 5)) == ".gguf";
}

}  // namespace

bool IsRemoteModelId(const std::string& id) {
    return id.compare(0, kRemotePrefixLength, kRemotePrefix) == 0;
}

std::string MakeRemoteModelId(const std::string& endpointId, const std::string& modelId) {
    return kRemotePrefix + endpointId + "/" + modelId;
}

// The first slash ends the connection id, so a model id may hold slashes itself: "remote:ab/org/m"
// gives "ab" and "org/m". An empty part on either side is refused.
bool ParseRemoteModelId(const std::string& id, std::string& endpointId, std::string& modelId) {
    endpointId.clear();
    modelId.clear();
    if (!IsRemoteModelId(id)) return false;
    const std::string rest = id.substr(kRemotePrefixLength);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size()) return false;
    endpointId = rest.substr(0, slash);
    modelId = rest.substr(slash + 1);
    return true;
}

// An empty id equals nothing, not even another empty one. One remote id is enough to force the
// byte comparison, so a remote id cannot match a local path.
bool ModelIdsEqual(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    if (IsRemoteModelId(a) || IsRemoteModelId(b)) return a == b;
    const std::string ka = NormalizePathKey(a);
    return !ka.empty() && ka == NormalizePathKey(b);
}

std::string ModelDisplayName(const std::string& id) {
    if (id.empty()) return std::string();
    if (EndsWithGgufNoCase(id)) {
        // A file path: "/" is the only separator, a backslash is part of a name.
        const size_t slash = id.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : ParentDirectory(id);
        if (IsInModelsSubfolder(folder)) {
            // The folder name is what follows the last slash, so trailing slashes have to go first
            // or nothing would follow it.
            std::string trimmed = folder;
            while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
            const size_t cut = trimmed.rfind('/');
            if (cut != std::string::npos && cut + 1 < trimmed.size()) return trimmed.substr(cut + 1);
        }
        const std::string name = slash == std::string::npos ? id : id.substr(slash + 1);
        const size_t dot = name.rfind('.');
        return dot == std::string::npos ? name : name.substr(0, dot);
    }
    const size_t cut = id.find_last_of("/\\");
    if (cut == std::string::npos || cut + 1 == id.size()) return id;
    return id.substr(cut + 1);
}

bool IsPrecisionOrQuantTag(const std::string& word) {
    if (word.empty() || word.size() > 16) return false;
    const std::string lower = ToLowerCopy(word);
    if (lower == "f16" || lower == "fp16" || lower == "bf16" || lower == "f32" || lower == "fp32")
        return true;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // A digit must follow the "q", which keeps words such as "quick" out; the rest of the word is
    // not looked at.
    if (lower.size() >= 2 && lower[0] == 'q' && isDigit(lower[1])) return true;
    return lower.size() >= 3 && lower[0] == 'i' && lower[1] == 'q' && isDigit(lower[2]);
}

std::string ShortModelName(const std::string& label) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < label.size()) {
        const size_t space = label.find(' ', start);
        const size_t end = space == std::string::npos ? label.size() : space;
        if (end > start) words.push_back(label.substr(start, end - start));
        start = end + 1;
    }
    if (words.empty()) return label;
    // A lone word returns before the tag test, so a label that is just "Q4" stays the name and the
    // pop below leaves at least one word.
    if (words.size() == 1) return words.front();
    std::string suffix;
    if (IsPrecisionOrQuantTag(words.back())) {
        suffix = words.back();
        words.pop_back();
    }
    std::string name;
    for (const std::string& word : words) {
        if (!name.empty()) name += '-';
        name += word;
    }
    if (!suffix.empty()) name += " " GLYPH_MIDDLE_DOT " " + suffix;
    return name;
}

std::string LocalModelLabel(const std::string& id) {
    if (id.find_first_of("/\\") != std::string::npos || EndsWithGgufNoCase(id)) return ModelDisplayName(id);
    return id;
}

bool LocalFileExists(const std::string& path) {
    return !path.empty() && platform::IsRegularFile(path);
}
