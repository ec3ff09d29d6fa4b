#pragma once

// What a model id says about itself: whether it names an image model, and a
// readable name made from it.

#include <string>

// True when a piece of the id's last path segment, split at "-", ".", ":"
// and "_" and compared in lower case, is exactly "image".
bool LooksLikeImageModel(const std::string& modelId);

// "openai/gpt-4o-mini" -> "GPT 4o Mini"; an id with nothing left after its
// last "/" is returned unchanged.
std::string PrettyModelName(const std::string& modelId);
