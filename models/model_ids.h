#pragma once

// Model ids and the short texts shown for them. A local model is its GGUF
// file path, a remote one "remote:" + connection id + "/" + model id. All
// stateless; local ids compare as case-sensitive paths.

#include <string>

bool IsRemoteModelId(const std::string& id);
std::string MakeRemoteModelId(const std::string& endpointId, const std::string& modelId);
// Both outputs cleared first; false leaves them empty.
bool ParseRemoteModelId(const std::string& id, std::string& endpointId, std::string& modelId);
// Remote ids byte for byte; local ids by normalised path, case kept.
bool ModelIdsEqual(const std::string& a, const std::string& b);
// User-facing name: a model in a bundle folder is named after the folder,
// another GGUF file after its file name without extension; any other id is
// the text after its last slash or backslash.
std::string ModelDisplayName(const std::string& id);
// "f16", "bf16", "Q4_K_M", "IQ4_XS" and the like, in any case.
bool IsPrecisionOrQuantTag(const std::string& word);
// Pill text: words joined by "-", a trailing precision or quantisation word
// moved behind " · ".
std::string ShortModelName(const std::string& label);
// The display name of an id that looks like a path or a GGUF file, else the
// id as it is.
std::string LocalModelLabel(const std::string& id);
// A non-empty path naming an existing file.
bool LocalFileExists(const std::string& path);
