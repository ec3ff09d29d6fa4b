#pragma once

// The downloader's view of the recommended-model catalogue: where each
// row's files come from on the model hub, where they land in the models
// folder, what a row shows, and the texts of a running download.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/startup_tables.h"

// The catalogue, in catalogue order; built once, read afterwards.
const std::vector<DownloadableModel>& MakeDownloadableModelList();

// Catalogue positions in the order the rows are shown: at first run the
// start-here rows first, then the rest, each group in catalogue order.
std::vector<int> DownloaderRowOrder(const std::vector<DownloadableModel>& models, bool firstRun);

// Direct links on the hub that ModelHubBaseUrl names; the projector's is
// empty for a row without one.
std::string HubFileUrl(const DownloadableModel& model);
std::string HubProjectorFileUrl(const DownloadableModel& model);

// The model file's name up to its last ".".
std::string ModelFileStem(const DownloadableModel& model);

// Paths on disk, joined with "/". With an override folder the files go
// straight in; in the default folder each model gets a bundle folder named
// after its file's stem, which holds its projector too. The projector path
// is empty for a row without one.
std::string CatalogueModelPath(const DownloadableModel& model, const std::string& modelsFolder,
                               bool isOverride);
std::string CatalogueProjectorPath(const DownloadableModel& model, const std::string& modelsFolder,
                                   bool isOverride);
// The same in the models folder of the settings.
std::string CatalogueModelPath(const DownloadableModel& model);
std::string CatalogueProjectorPath(const DownloadableModel& model);

enum class CatalogueRowState { NotDownloaded, VisionMissing, Downloaded };
// From the files on disk at those paths.
CatalogueRowState CatalogueRowStateOf(const DownloadableModel& model, const std::string& modelsFolder,
                                      bool isOverride);
std::string VisionMissingText(const DownloadableModel& model);
std::string VisionDownloadingText(const DownloadableModel& model);

// "?" below 0; bytes without a decimal, then KB, MB and GB with one.
std::string FormatTransferSize(int64_t bytes);
// "<done>|<total>": the text before the first "|" is done and the text
// after it the total; a part that is not a decimal number counts 0.
std::pair<int64_t, int64_t> ParseDownloaderProgress(const std::string& text);
// "<done> / <total>  (<percent>%)", or "<done> downloaded" without a total.
std::string DownloaderProgressText(int percent, const std::string& progress);
