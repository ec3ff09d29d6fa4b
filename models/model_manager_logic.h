#pragma once

// What the Manage Models dialog decides without a window: its list rows,
// which file may be deleted and the question before it, whether a probed
// link may be downloaded (size against free space) and the texts of a
// running download. Paths are UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ModelListRow {
    std::string path;
    std::string label;     // file name without its last extension
    std::string sizeText;  // "?" when the size cannot be read
};

std::string ModelListLabel(const std::string& path);
// One row per path, in the given order.
std::vector<ModelListRow> MakeModelListRows(const std::vector<std::string>& paths);
// "%ld model(s) found".
std::string ModelCountText(long count);

// True when `protectedPath` is set and names the same file as `path`:
// normalised keys compared exactly, so letter case tells files apart; or,
// for files that exist, the same file on disk under another path.
bool IsSameModelFile(const std::string& protectedPath, const std::string& path);

// The Yes/No question before deleting a row; the paragraph about the
// selected model only when `configuredPath` is that row's file.
std::string DeleteModelQuestion(const std::string& label, const std::string& path,
                                const std::string& configuredPath);

// Room a download must leave free beyond its own size.
inline constexpr int64_t kDownloadHeadroomBytes = int64_t{1} << 30;

// What a finished probe leads to. Refused: `refusal` is the error for the
// status line. Otherwise `question` asks the user, and the worker gets
// `expectedSize`, exact only when the server gave a size.
struct LinkDownloadPlan {
    bool refused = false;
    std::string refusal;
    std::string question;
    int64_t expectedSize = 0;
    bool sizeExact = false;
};
LinkDownloadPlan PlanLinkDownload(const std::string& fileName, int64_t probedSize,
                                  std::optional<uint64_t> freeSpace, const std::string& modelsFolder);

// "<done>|<total>" of a progress event. No "|" gives 0 for both; a side that
// is not a decimal number gives 0 for itself and the side after it.
std::pair<int64_t, int64_t> ParseManagerProgress(const std::string& text);
// "Downloading <name> - <done>", with " of <total> (<percent>%)" when the
// total is known.
std::string ManagerProgressText(const std::string& fileName, int percent, const std::string& progress);
// Paragraphs and lines joined into one line.
std::string FlattenFailureText(const std::string& text);
