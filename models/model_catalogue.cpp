/*
 * Turns catalogue entries into what a downloader needs: row order, hub addresses, local paths, the
 * on-disk state and progress text. Path building runs through one helper, so the state check looks
 * exactly where the path functions point. The code keeps no state of its own; the disk is examined
 * again on each state query. Progress travels as text, is parsed into two byte counts and then
 * formatted for display.
 */
#include "models/model_catalogue.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>

#include "app/app_folders.h"
#include "models/model_files.h"
#include "models/model_link.h"

namespace {

// Follows symbolic links, so a link to a regular file counts; a directory does not. Size is not
// looked at, so an empty file passes.
bool IsFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole text must be one decimal number that fits 64 bits: "12x", " 12" and an overflowing
// value all give 0. A leading minus is accepted, so the result can be negative.
int64_t DecimalOrZero(const std::string& text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return text.empty() || ec != std::errc() || ptr != end ? 0 : value;
}

// Both parts are joined with one "/" whatever the folder ends with.
std::string InModelsFolder(const DownloadableModel& model, const std::string& folder, bool isOverride,
                           const std::string& file) {
    if (isOverride) return folder + "/" + file;
    // Without an override each model gets a subfolder named after its file stem, which keeps
    // projectors with equal names apart. For "a.gguf" in "/m" this gives "/m/a/a.gguf", with an
    // override "/m/a.gguf".
    return folder + "/" + ModelFileStem(model) + "/" + file;
}

}  // namespace

const std::vector<DownloadableModel>& MakeDownloadableModelList() {
    return DownloadableModelCatalogue();
}

// Returns indexes into `models`, each exactly once. On a first run with `startHere` set on entries
// 1 and 3 of four, the order is 1, 3, 0, 2; otherwise it is the catalogue order.
std::vector<int> DownloaderRowOrder(const std::vector<DownloadableModel>& models, bool firstRun) {
    std::vector<int> order;
    order.reserve(models.size());
    if (firstRun)
        for (size_t i = 0; i < models.size(); ++i)
            if (models[i].startHere) order.push_back(static_cast<int>(i));
    for (size_t i = 0; i < models.size(); ++i)
        if (!firstRun || !models[i].startHere) order.push_back(static_cast<int>(i));
    return order;
}

std::string HubFileUrl(const DownloadableModel& model) {
    return ModelHubFileUrl(ModelHubHostsFor(ModelHubBaseUrl()), model.repoOwner, model.repoName,
                           model.m_fileName);
}

std::string HubProjectorFileUrl(const DownloadableModel& model) {
    if (model.projectorFileName.empty()) return std::string();
    return ModelHubFileUrl(ModelHubHostsFor(ModelHubBaseUrl()), model.repoOwner, model.repoName,
                           model.projectorFileName);
}

std::string ModelFileStem(const DownloadableModel& model) {
    // Only the last extension goes: "a.b.gguf" becomes "a.b".
    const size_t dot = model.m_fileName.rfind('.');
    return dot == std::string::npos ? model.m_fileName : model.m_fileName.substr(0, dot);
}

std::string CatalogueModelPath(const DownloadableModel& model, const std::string& modelsFolder,
                               bool isOverride) {
    return InModelsFolder(model, modelsFolder, isOverride, model.m_fileName);
}

std::string CatalogueProjectorPath(const DownloadableModel& model, const std::string& modelsFolder,
                                   bool isOverride) {
    if (model.projectorFileName.empty()) return std::string();
    return InModelsFolder(model, modelsFolder, isOverride, model.projectorFileName);
}

std::string CatalogueModelPath(const DownloadableModel& model) {
    return CatalogueModelPath(model, GetModelsFolder(), !ReadModelsFolderOverride().empty());
}

std::string CatalogueProjectorPath(const DownloadableModel& model) {
    return CatalogueProjectorPath(model, GetModelsFolder(), !ReadModelsFolderOverride().empty());
}

CatalogueRowState CatalogueRowStateOf(const DownloadableModel& model, const std::string& modelsFolder,
                                      bool isOverride) {
    // The model is checked first, so a projector lying there alone still counts as not downloaded.
    if (!IsFile(CatalogueModelPath(model, modelsFolder, isOverride))) return CatalogueRowState::NotDownloaded;
    if (model.projectorFileName.empty() || IsFile(CatalogueProjectorPath(model, modelsFolder, isOverride)))
        return CatalogueRowState::Downloaded;
    return CatalogueRowState::VisionMissing;
}

std::string VisionMissingText(const DownloadableModel& model) {
    return "Model downloaded; vision component missing (" + model.projectorSizeText +
           "). Text chat works now.";
}

std::string VisionDownloadingText(const DownloadableModel& model) {
    return "Downloading vision component (" + model.projectorSizeText + ")...";
}

std::string FormatTransferSize(int64_t bytes) {
    if (bytes < 0) return "?";
    static const char* const kUnits[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at GB, the last unit, so larger sizes just grow in number: 2048 GB stays "2048.0 GB".
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char buffer[64];
    // Whole bytes show no decimals, larger units one: 1023 gives "1023 B", 1536 gives "1.5 KB".
    // Unlike printf, to_chars ignores the locale, so the separator is always a point.
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, unit == 0 ? 0 : 1);
    return std::string(buffer, written.ptr) + " " + kUnits[unit];
}

// Expects "done|total" in bytes. Without a bar the text is the done count and the total is 0,
// meaning unknown.
std::pair<int64_t, int64_t> ParseDownloaderProgress(const std::string& text) {
    const size_t bar = text.find('|');
    if (bar == std::string::npos) return {DecimalOrZero(text), 0};
    return {DecimalOrZero(text.substr(0, bar)), DecimalOrZero(text.substr(bar + 1))};
}

std::string DownloaderProgressText(int percent, const std::string& progress) {
    const auto [done, total] = ParseDownloaderProgress(progress);
    char buffer[160];
    // `percent` is shown as passed, not derived from the counts: 25 with "1048576|4194304" gives
    // "1.0 MB / 4.0 MB  (25%)". With no positive total it is left out.
    if (total > 0)
        std::snprintf(buffer, sizeof buffer, "%s / %s  (%d%%)", FormatTransferSize(done).c_str(),
                      FormatTransferSize(total).c_str(), percent);
    else
        std::snprintf(buffer, sizeof buffer, "%s downloaded", FormatTransferSize(done).c_str());
    return buffer;
}
