/*
 * Builds, splits, compares and shortens model ids held as plain strings. The "remote:" prefix
 * decides how an id is treated: with it the text is opaque, without it the id is a file path. The
 * functions share no state.
 */
#include "session/model_ids.h"

#include "app/path_helpers.h"
#include "platform/fs.h"

namespace {
constexpr const char* kRemotePrefix = "remote:";
constexpr size_t kRemotePrefixLength = 7;
}  // namespace

bool IsRemoteModelId(const std::string& id) {
    return id.compare(0, kRemotePrefixLength, kRemotePrefix) == 0;
}

std::string MakeRemoteModelId(const std::string& endpointId, const std::string& modelId) {
    return kRemotePrefix + endpointId + "/" + modelId;
}

bool ParseRemoteModelId(const std::string& id, std::string& endpointId, std::string& modelId) {
    endpointId.clear();
    modelId.clear();
    if (!IsRemoteModelId(id)) return false;
    const std::string rest = id.substr(kRemotePrefixLength);
    // Only the first slash separates, so a model id may contain slashes but a connection id may
    // not: "remote:a/b/c" gives "a" and "b/c". "remote:/b" and "remote:a/" are refused.
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size()) return false;
    endpointId = rest.substr(0, slash);
    modelId = rest.substr(slash + 1);
    return true;
}

bool ModelIdsEqual(const std::string& a, const std::string& b) {
    // An empty id equals nothing, not even another empty one.
    if (a.empty() || b.empty()) return false;
    if (IsRemoteModelId(a) || IsRemoteModelId(b)) return a == b;
    const std::string ka = NormalizePathKey(a);
    return !ka.empty() && ka == NormalizePathKey(b);
}

std::string ModelDisplayName(const std::string& id) {
    std::string name = id;
    const size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    // Only local names lose the extension, in any letter case. A file called just ".gguf" keeps
    // its name, as the result would be empty.
    if (!IsRemoteModelId(id) && name.size() > 5) {
        std::string ext = ToLowerCopy(name.substr(name.size() - 5));
        if (ext == ".gguf") name.resize(name.size() - 5);
    }
    return name;
}

bool LocalFileExists(const std::string& path) {
    return !path.empty() && platform::IsRegularFile(path);
}
