// The product's two model dialogs, run modally through the window's
// UiServices (over the modal scrim).

#include "frame/model_switcher_ui.h"
#include "models/dialogs/model_downloader_dialog.h"
#include "models/dialogs/model_manager_dialog.h"
#include "widgets/ui_services.h"

// Runs the model manager and the first-run downloader as modal dialogs built on the stack, so each
// lives just until its call returns and the caller gets plain results.
int ModelSwitcherUi::RunManageModels(wxWindow& parent, UiServices& ui, const ThemeData* theme,
                                     const std::string& loadedModel, const std::string& selectedModel) {
    ModelManagerDialog dialog(&parent, theme, loadedModel, selectedModel, ui);
    return ui.RunModal(parent, dialog, false);
}

ModelSwitcherUi::DownloaderOutcome ModelSwitcherUi::RunFirstRunDownloader(wxWindow& parent, UiServices& ui,
                                                                          const ThemeData* theme) {
    ModelDownloaderDialog dialog(&parent, theme, true, ui);
    DownloaderOutcome outcome;
    outcome.result = ui.RunModal(parent, dialog, false);
    // Read after the modal run ends and before the dialog is destroyed, since the path is asked of
    // the dialog.
    outcome.modelPath = dialog.DownloadedModelPath();
    return outcome;
}
