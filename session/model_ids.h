#pragma once

// Model ids as the window uses them: a local model is its GGUF file path, a
// remote one "remote:" + connection id + "/" + model id.

#include <string>

bool IsRemoteModelId(const std::string& id);
std::string MakeRemoteModelId(const std::string& endpointId, const std::string& modelId);
// Both outputs cleared first; false leaves them empty.
bool ParseRemoteModelId(const std::string& id, std::string& endpointId, std::string& modelId);
// Remote ids byte for byte; local ids by normalised path.
bool ModelIdsEqual(const std::string& a, const std::string& b);
// Short user-facing name: a GGUF file name without its extension, else the
// text after the last slash or backslash.
std::string ModelDisplayName(const std::string& id);
// A non-empty path naming an existing file.
bool LocalFileExists(const std::string& path);
