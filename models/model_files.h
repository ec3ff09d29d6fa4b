#pragma once

// Which files in the models folder are models, and the words that identify a
// model in a file name. Paths are UTF-8; nothing here changes a file.

#include <set>
#include <string>
#include <vector>

// The models folder: the override setting when set, else the default folder.
std::string GetModelsFolder();

// True for a direct subfolder of the models folder (a model bundle); false
// for the models folder itself, deeper folders and empty input.
bool IsInModelsSubfolder(const std::string& folder);

// Model files of the models folder and, without an override, of its bundle
// subfolders (exactly one model each), sorted by display name byte by byte.
std::vector<std::string> ListModelFiles();

// The lower-case words of a file name (folder and last extension dropped),
// split at "-", "." and "_", without the noise words.
std::set<std::string> ModelIdentityTokens(const std::string& fileNameOrPath);
