// The product's two model dialogs. The Manage Models dialog and the model
// downloader are not available in this build yet: both entry points log that
// and return as a dismissed dialog would, so start-up and the model settings
// go on with what is on disk.

#include <Poco/Logger.h>

#include "app/app_log.h"
#include "frame/model_switcher_ui.h"

namespace {

void LogUnavailable(const char* dialog) {
    if (Poco::Logger* logger = Poco::Logger::has(kAppLoggerName))
        logger->information(std::string("model: the ") + dialog + " dialog is not available in this build yet");
}

}  // namespace

int ModelSwitcherUi::RunManageModels(wxWindow&, UiServices&, const ThemeData*, const std::string&,
                                     const std::string&) {
    LogUnavailable("Manage Models");
    return wxID_CANCEL;
}

ModelSwitcherUi::DownloaderOutcome ModelSwitcherUi::RunFirstRunDownloader(wxWindow&, UiServices&,
                                                                          const ThemeData*) {
    LogUnavailable("model downloader");
    return {};
}
