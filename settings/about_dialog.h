#pragma once

// The about box: the product, its version, the configured model, endpoint
// and models folder, and the update check. Every opening checks the update
// site in the background and says whether a newer version exists, with its
// release notes; a manifest that names an installer on the maker's hosts and
// its SHA-256 offers "Download and Install", any other "Open Download Page".
// A verified download ends the box with kInstallId; the caller then installs
// InstallerPath().

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/dialog.h>

#include "app/theme_data.h"
#include "settings/update_checker.h"
#include "settings/update_installer.h"

class wxButton;
class wxFlexGridSizer;
class wxGauge;
class wxStaticText;
class wxThreadEvent;

// The about box's workers, for the life of the process: never detached and
// never joined by a dialog. Its destructor raises the stop flag the jobs
// read, then joins them all in order, so exit waits at most for one
// network time-out.
class AboutWorkerRegistry {
public:
    using Job = std::function<void(const std::atomic<bool>& stop)>;

    // The one the about box uses, destroyed at process exit.
    static AboutWorkerRegistry& Instance();

    AboutWorkerRegistry() = default;
    ~AboutWorkerRegistry();
    AboutWorkerRegistry(const AboutWorkerRegistry&) = delete;
    AboutWorkerRegistry& operator=(const AboutWorkerRegistry&) = delete;

    // Starts `job` on a thread of its own.
    void Add(Job job);

private:
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
};

class CvAboutDialog : public wxDialog {
public:
    static constexpr int kInstallId = 10101;

    enum class UpdateState {
        Idle = 0,
        Checking = 1,
        UpToDate = 2,
        UpdateAvailable = 3,
        Downloading = 4,
        CheckFailed = 5
    };

    CvAboutDialog(wxWindow* parent, const ThemeData& theme, const std::string& version,
                  const std::string& modelName, const std::string& apiBaseUrl,
                  const std::string& modelsFolder, std::function<wxString()> installBlockedReason);
    ~CvAboutDialog() override;

    // How "Open Download Page" and the credit link open their address; the
    // window hands in its own launcher.
    void SetLinkOpener(std::function<void(const std::string& url)> opener) { m_openLink = std::move(opener); }

    // The verified installer, once the box ended with kInstallId.
    const std::wstring& InstallerPath() const { return m_installerPath; }
    // The line under the details as set (unwrapped): the update state or
    // the blocked reason.
    wxString StatusText() const;

    // Read access for tests.
    UpdateState State() const { return m_state; }
    wxButton* MainButton() const { return m_mainButton; }
    wxButton* CloseButton() const { return m_closeButton; }
    wxStaticText* NotesLabel() const { return m_notesLabel; }
    wxStaticText* StatusLabel() const { return m_statusLabel; }
    wxGauge* Gauge() const { return m_gauge; }
    wxWindow* CreditLink() const { return m_creditLink; }

private:
    void BuildUi(const std::string& model, const std::string& endpoint, const std::string& modelsFolder);
    void SetUpdateState(UpdateState state, const wxString& status);
    // The status line, wrapped to the box's width.
    void ShowStatus(const wxString& text);
    void StartCheck();
    bool CanDownload() const;
    void StartDownload();
    // On the worker: the download, its progress and its result posted to
    // `sink` while it lives.
    static void RunDownload(wxEvtHandler* sink, const std::weak_ptr<bool>& alive,
                            const std::shared_ptr<std::atomic<bool>>& cancel, const std::string& url,
                            const std::string& sha256, const std::string& version,
                            const UpdateInstaller::DownloadPlace& place);
    void OpenLink(const std::string& url);
    void OnMainButton(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnShow(wxShowEvent& event);
    void OnCheckResult(wxThreadEvent& event);
    void OnDownloadProgress(wxThreadEvent& event);
    void OnDownloadResult(wxThreadEvent& event);
    // The buttons as wide as their widest label, so no state moves them.
    void FixButtonWidths();

    wxStaticText* MakeLabel(wxWindow* parent, const wxString& text, int pointSize, bool bold,
                            const wxColour& colour);
    wxButton* MakeButton(wxWindow* parent, const wxString& label, bool primary);
    static void KeepAtLeast(wxButton* button, const wxSize& least);
    void AddInfoRow(wxFlexGridSizer* grid, const wxString& name, const std::string& value);

    ThemeData m_theme;
    std::string m_installedVersion;
    std::function<wxString()> m_updateBlocker;
    UpdateState m_state = UpdateState::Idle;
    UpdateChecker::UpdateInfo m_lastCheck;
    UpdateChecker::UpdateSite m_site;
    std::wstring m_installerPath;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
    std::function<void(const std::string& url)> m_openLink;
    wxString m_statusText;  // as set, before wrapping

    wxStaticText* m_statusLabel = nullptr;
    wxStaticText* m_notesLabel = nullptr;
    wxGauge* m_gauge = nullptr;
    wxButton* m_mainButton = nullptr;
    wxButton* m_closeButton = nullptr;
    wxWindow* m_creditLink = nullptr;
};

// Bytes as whole megabytes: "12 MB".
wxString FormatMegabytes(uint64_t bytes);
