#pragma once

// The recommended-model downloader: one row per catalogue model with a
// one-click download from the model hub, the vision component right after
// the model file, one download at a time. At first run ("Welcome to
// Corvantis") the start-here model comes first, and the first finished row
// closes the dialog one second later with kFirstRunDoneResult and its model
// path; otherwise ("Download Models") it stays open and tells the caller
// whether anything was downloaded.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "app/startup_tables.h"
#include "app/theme_data.h"

class UiServices;
class wxButton;
class wxGauge;
class wxPanel;
class wxScrolledWindow;
class wxSizer;
class wxStaticText;

class ModelDownloaderDialog : public wxDialog {
public:
    // The modal result when the first-run close timer ended the run (wxID_OK).
    static constexpr int kFirstRunDoneResult = 5100;
    static constexpr int kCloseTimerMs = 1000;

    struct ModelRowWidgets {
        wxPanel* panel = nullptr;
        wxStaticText* title = nullptr;
        wxStaticText* sizeLabel = nullptr;
        wxStaticText* status = nullptr;
        wxGauge* progress = nullptr;
        wxButton* button = nullptr;
        bool downloaded = false;
        bool busy = false;
    };

    // `theme` may be null: the dialog's own colours and the dark palette's
    // buttons then. The theme is copied.
    ModelDownloaderDialog(wxWindow* parent, const ThemeData* theme, bool firstRun, UiServices& ui);
    ModelDownloaderDialog(wxWindow* parent, const ThemeData* theme, bool firstRun);
    ~ModelDownloaderDialog() override;

    // Read after the modal run. The path is set only in first-run mode.
    const std::string& DownloadedModelPath() const { return m_downloadedModelPath; }
    bool SomethingDownloaded() const { return m_somethingDownloaded; }

    // Handlers, reachable for tests as the toolkit reaches them.
    void OnDownloadProgress(wxCommandEvent& event);
    void OnDownloadDone(wxCommandEvent& event);
    void OnDownloadFailed(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCloseTimer(wxTimerEvent& event);
    void OnRowButton(int position);

    // What the dialog holds now; rows are indexed by catalogue position.
    const std::vector<ModelRowWidgets>& RowWidgets() const { return m_rows; }
    const std::vector<int>& RowOrder() const { return m_rowOrder; }
    int ActiveRow() const { return m_activeRow; }
    int RequestId() const { return m_requestId; }
    bool VisionPhase() const { return m_visionPhase; }
    bool CloseTimerRunning() const { return m_closeTimer.IsRunning(); }
    wxScrolledWindow* RowsPanel() const { return m_rowsPanel; }
    const DownloadableModel& Model(int position) const { return m_models[static_cast<size_t>(position)]; }

private:
    void CreateControls();
    void BuildModelRow(wxSizer* sizer, int position, const DownloadableModel& model);
    void ShowRowProgress(int position);
    void ShowRowSuccess(int position);
    void ShowRowError(int position, const std::string& message);
    void StartDownload(int position);
    bool StartVisionDownload(int position);
    void ResetRow(int position);
    void LayoutRow(int position);
    void PaintButton(wxButton* button, const wxColour& back, const wxColour& fore);

    std::optional<ThemeData> m_theme;
    wxScrolledWindow* m_rowsPanel = nullptr;
    std::vector<ModelRowWidgets> m_rows;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_activeRow = -1;
    bool m_somethingDownloaded = false;
    int m_requestId = 0;
    bool m_visionPhase = false;
    bool m_firstRun = false;
    std::string m_downloadedModelPath;
    wxTimer m_closeTimer;
    std::vector<int> m_rowOrder;

    UiServices& m_ui;
    ThemeData m_palette;  // the theme, or the dark palette without one
    const std::vector<DownloadableModel>& m_models;
};
