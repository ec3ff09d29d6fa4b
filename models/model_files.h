#pragma once

// Which files in the models folder are models, and the words that identify a
// model in a file name. Paths are UTF-8; nothing here changes a file.

#include <set>
#include <string>
#include <vector>

namespace Poco {
class Logger;
}

// The models folder: the override setting when set, else the default folder.
std::string GetModelsFolder();

// True for a direct subfolder of the models folder (a model bundle); false
// for the models folder itself, deeper folders and empty input.
bool IsInModelsSubfolder(const std::string& folder);

// Model files of the models folder and, without an override, of its bundle
// subfolders (exactly one model each), sorted by display name byte by byte.
std::vector<std::string> ListModelFiles();

// Companions of a model, with the "mmproj: " and "draft: " lines that
// explain the pairing (nothing is logged without a logger). Paths are joined
// with "/"; an empty result means no companion.
//   The one projector ("*mmproj*.gguf") of a bundle folder.
std::string FindBundledProjector(const std::string& bundleFolder, Poco::Logger* logger);
//   The one draft model (".gguf" with "draft", not a projector) of a bundle.
std::string FindBundledDraft(const std::string& bundleFolder, Poco::Logger* logger);
//   The loose projector at the top of the models folder whose identity
//   tokens overlap the model's most; ties go to the path that sorts first
//   without regard to case.
std::string FindMatchingProjector(const std::string& modelPath, Poco::Logger* logger);

// The companions a launch passes with a model: in a bundle its projector
// and, only when it has none, its draft model; for a loose model the
// matching loose projector and never a draft.
struct ModelCompanions {
    std::string projector;
    std::string draft;
};
ModelCompanions FindModelCompanions(const std::string& modelPath, Poco::Logger* logger);

// The lower-case words of a file name (folder and last extension dropped),
// split at "-", "." and "_", without the noise words.
std::set<std::string> ModelIdentityTokens(const std::string& fileNameOrPath);
