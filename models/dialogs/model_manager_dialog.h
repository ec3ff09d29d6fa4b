#pragma once

// "Manage Models": the model files of the models folder with their sizes,
// delete (never the loaded model), open the folder, and add a model from a
// pasted link: checked, probed on a worker, confirmed with its size and the
// free space, then downloaded with progress and Cancel. Callers run it
// modally and re-read their model lists afterwards.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "app/theme_data.h"
#include "models/free_disk_space.h"

class UiServices;
class wxButton;
class wxContextMenuEvent;
class wxGauge;
class wxListCtrl;
class wxListEvent;
class wxMenu;
class wxPanel;
class wxStaticText;
class wxTextCtrl;
class wxThreadEvent;

class ModelManagerDialog : public wxDialog {
public:
    static constexpr int kDeleteMenuId = 6200;
    static constexpr int kRefreshId = 6202;
    static constexpr int kOpenFolderId = 6204;
    static constexpr int kDownloadId = 6206;

    enum DownloadStateCode { kIdle = 0, kChecking = 1, kDownloading = 2 };

    // Shows the popup menu at `at` (in `owner`'s coordinates) and returns the chosen
    // id, or wxID_NONE. The default is the toolkit's popup menu.
    using ContextMenuRunner = std::function<int(wxWindow* owner, wxMenu& menu, const wxPoint& at)>;

    // `theme` may be null: the dark palette then. The theme is copied.
    ModelManagerDialog(wxWindow* parent, const ThemeData* theme, std::string loadedModelPath,
                       std::string configuredModelPath, UiServices& ui);
    ModelManagerDialog(wxWindow* parent, const ThemeData* theme, std::string loadedModelPath,
                       std::string configuredModelPath);
    ~ModelManagerDialog() override;

    void SetFreeSpaceSource(FreeSpaceSource source) { m_freeSpace = std::move(source); }
    void SetContextMenuRunner(ContextMenuRunner runner) { m_contextMenu = std::move(runner); }

    // Handlers, reachable for tests as the toolkit reaches them.
    void OnRefresh(wxCommandEvent& event);
    void OnOpenFolder(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnDeleteModel(wxCommandEvent& event);
    void OnListContextMenu(wxContextMenuEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnListMouseMove(wxMouseEvent& event);
    void OnListSize(wxSizeEvent& event);
    void OnDownloadClicked(wxCommandEvent& event);
    void OnProbeResult(wxThreadEvent& event);
    void OnDownloadProgress(wxCommandEvent& event);
    void OnDownloadDone(wxCommandEvent& event);
    void OnDownloadFailed(wxCommandEvent& event);

    // What the dialog holds now.
    int DownloadState() const { return m_downloadState; }
    int ProbeGeneration() const { return m_probeGeneration; }
    int DownloadGeneration() const { return m_downloadGeneration; }
    const std::vector<std::string>& ListedPaths() const { return m_listedPaths; }
    wxListCtrl* List() const { return m_list; }
    wxTextCtrl* LinkField() const { return m_linkField; }
    wxButton* DownloadButton() const { return m_downloadButton; }
    wxGauge* ProgressBar() const { return m_progress; }
    wxStaticText* ListStatusLabel() const { return m_listStatus; }
    wxStaticText* DownloadStatusLabel() const { return m_downloadStatus; }
    wxStaticText* FolderLabel() const { return m_folderLabel; }
    // The download status as set, before the label wrapped it.
    const std::string& DownloadStatusText() const { return m_downloadStatusText; }
    bool DownloadStatusIsError() const { return m_downloadStatusIsError; }

private:
    void CreateControls();
    void ApplyTheme();
    void RefreshList();
    void FitNameColumn();
    void SelectModelPath(const std::string& path);
    void SetStatus(const std::string& text, bool isError);
    void SetDownloadState(int state);
    void CancelDownload();
    bool ConfirmCloseWhileDownloading();
    void StartProbe(const std::string& url);
    int SelectedRow() const;
    wxWindow* ListArea() const;

    // Members in the order the dialog's description gives them.
    wxListCtrl* m_list = nullptr;
    wxButton* m_refreshButton = nullptr;
    wxStaticText* m_listStatus = nullptr;
    int m_hoveredRow = -2;
    wxTextCtrl* m_linkField = nullptr;
    wxButton* m_downloadButton = nullptr;
    wxGauge* m_progress = nullptr;
    wxStaticText* m_downloadStatus = nullptr;
    int m_downloadState = kIdle;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::shared_ptr<std::atomic<bool>> m_cancel;
    int m_probeGeneration = 0;
    int m_downloadGeneration = 0;
    std::string m_pendingFileName;
    std::string m_pendingDestination;
    std::optional<ThemeData> m_theme;
    std::string m_loadedModelPath;
    std::string m_configuredModelPath;
    std::vector<std::string> m_listedPaths;

    UiServices& m_ui;
    ThemeData m_palette;  // the theme, or the dark palette without one
    FreeSpaceSource m_freeSpace;
    ContextMenuRunner m_contextMenu;
    wxPanel* m_content = nullptr;
    wxPanel* m_footer = nullptr;
    wxStaticText* m_folderLabel = nullptr;
    wxStaticText* m_hint = nullptr;
    wxStaticText* m_heading = nullptr;
    wxButton* m_openFolderButton = nullptr;
    wxButton* m_closeButton = nullptr;
    std::string m_downloadStatusText;
    bool m_downloadStatusIsError = false;

    wxDECLARE_EVENT_TABLE();
};
