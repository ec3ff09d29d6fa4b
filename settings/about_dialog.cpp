/*
 * Runs the About box together with its update check and installer download. Showing the box starts
 * a check on a worker thread; the result comes back as an event, the main button then starts the
 * download, and a finished download ends the modal loop with kInstallId. Workers belong to a
 * process-wide registry, not to the box, so they can outlive it: they work on copies and report
 * through PostToAliveHandler with the box's alive flag. SetUpdateState matches the buttons, notes
 * and gauge to the current state.
 */
#include "settings/about_dialog.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/generic/hyperlink.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/events.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/launcher.h"
#include "settings/dark_title_bar.h"
#include "settings/themed_dialog_border.h"
#include "settings/themed_controls.h"

namespace {

// In device-independent pixels; its uses go through FromDIP.
constexpr int kWrapWidth = 460;
constexpr int kInfoValueWidth = 380;

}  // namespace

// ---- AboutWorkerRegistry ----

AboutWorkerRegistry& AboutWorkerRegistry::Instance() {
    // The posting lock is a function static too: taking it once first makes
    // it outlive the registry, whose joins may still see a job post.
    static const bool postingLockFirst = [] {
        // The flag is a throwaway; the call is made to construct the lock. Function statics are
        // destroyed in the reverse order of their construction.
        ClearAliveFlag(std::make_shared<bool>(true));
        return true;
    }();
    (void)postingLockFirst;
    // And the TLS library, so its exit-time teardown waits for the joins.
    static const bool tlsLibraryFirst = [] {
        UpdateChecker::InitializeTlsLibrary();
        return true;
    }();
    (void)tlsLibraryFirst;
    // Constructed last, so destroyed first: the joins in the destructor run while the lock and the
    // TLS library still exist.
    static AboutWorkerRegistry registry;
    return registry;
}

AboutWorkerRegistry::~AboutWorkerRegistry() {
    // A server that keeps a check reading would otherwise hold exit for ever.
    m_stop.store(true);
    // Held through the joins, so a job must not call Add: at exit it would wait for this lock
    // while the destructor waits for the job.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::thread& thread : m_threads)
        if (thread.joinable()) thread.join();
    m_threads.clear();
}

void AboutWorkerRegistry::Add(Job job) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The thread may use `this` and m_stop because the destructor joins it before they go. A
    // finished thread keeps its place in the list until then.
    m_threads.emplace_back([this, job = std::move(job)] { job(m_stop); });
}

// ---- CvAboutDialog ----

wxString FormatMegabytes(uint64_t bytes) {
    // Binary megabytes without decimals: 52428800 bytes give "50 MB".
    return wxString::Format("%.0f MB", static_cast<double>(bytes) / 1048576.0);
}

// The handlers are bound before a worker can start. m_site is read ahead of BuildUi, which shows
// its host in the credit link; StartCheck reads it again.
CvAboutDialog::CvAboutDialog(wxWindow* parent, const ThemeData& theme, const std::string& version,
                             const std::string& modelName, const std::string& apiBaseUrl,
                             const std::string& modelsFolder, std::function<wxString()> installBlockedReason)
    : wxDialog(parent, wxID_ANY, "About Corvantis", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_theme(theme),
      m_installedVersion(version),
      m_updateBlocker(std::move(installBlockedReason)),
      m_site(UpdateChecker::CurrentUpdateSite()) {
    SetBackgroundColour(m_theme.dialogBackground);
    SetForegroundColour(m_theme.text);
    SetFont(wxFontInfo(11));
    Bind(EVT_UPDATE_CHECK_DONE, &CvAboutDialog::OnCheckResult, this);
    Bind(EVT_UPDATE_DOWNLOAD_PROGRESS, &CvAboutDialog::OnDownloadProgress, this);
    Bind(EVT_UPDATE_DOWNLOAD_DONE, &CvAboutDialog::OnDownloadResult, this);
    KeepDarkTitleBar(this, WantsDarkTitleBar(m_theme.name));
    Bind(wxEVT_SHOW, &CvAboutDialog::OnShow, this);
    BuildUi(modelName, apiBaseUrl, modelsFolder);
}

CvAboutDialog::~CvAboutDialog() {
    // Asks a running download to stop. The worker shares ownership of this flag, so it may read it
    // after the box is gone.
    m_cancel->store(true);
    // Cleared while the window still exists, since a worker may hold the box as its sink.
    ClearAliveFlag(m_alive);
}

wxStaticText* CvAboutDialog::MakeLabel(wxWindow* parent, const wxString& text, int pointSize, bool bold,
                                       const wxColour& colour) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    wxFont font = label->GetFont();
    font.SetPointSize(pointSize);
    if (bold) font.SetNumericWeight(700);
    label->SetFont(font);
    label->SetForegroundColour(colour);
    return label;
}

wxButton* CvAboutDialog::MakeButton(wxWindow* parent, const wxString& label, bool primary) {
    wxButton* button =
        MakeFlatButton(parent, wxID_ANY, label, primary ? m_theme.accent : m_theme.dialogBackground,
                       primary ? m_theme.accentText : m_theme.mutedText, 32);
    KeepAtLeast(button, wxSize(150, 32));
    return button;
}

// A least size that still grows with a longer label: a minimum set once
// would hide the room the flat button keeps beside its text.
void CvAboutDialog::KeepAtLeast(wxButton* button, const wxSize& least) {
    button->SetMinSize(wxDefaultSize);
    // The best size is cached, so it is dropped to have the current label measured. A best size of
    // 170 x 30 with a least of 150 x 32 gives 170 x 32.
    button->InvalidateBestSize();
    const wxSize best = button->GetBestSize();
    button->SetMinSize(wxSize(std::max(best.x, least.x), std::max(best.y, least.y)));
}

// The value label has a fixed width and wxST_NO_AUTORESIZE; without them it would grow to its text
// and widen the box instead of shortening the path.
void CvAboutDialog::AddInfoRow(wxFlexGridSizer* grid, const wxString& name, const std::string& value) {
    grid->Add(MakeLabel(this, name, 9, false, m_theme.mutedText), 0);
    const wxString text = Utf8ToWx(value);
    // A long path keeps both its ends; the tooltip has it whole.
    auto* label = new wxStaticText(this, wxID_ANY, text, wxDefaultPosition, wxSize(kInfoValueWidth, -1),
                                   wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    wxFont font = label->GetFont();
    font.SetPointSize(9);
    label->SetFont(font);
    label->SetForegroundColour(m_theme.text);
    label->SetToolTip(text);
    grid->Add(label, 1, wxEXPAND);
}

void CvAboutDialog::BuildUi(const std::string& model, const std::string& endpoint,
                            const std::string& modelsFolder) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    root->Add(MakeLabel(this, "Corvantis", 16, true, m_theme.text), 0, wxTOP | wxLEFT | wxRIGHT, 16);
    root->Add(MakeLabel(this, Utf8ToWx("Beta v" + m_installedVersion), 10, false, m_theme.mutedText), 0,
              wxLEFT | wxRIGHT, 16);
    root->AddSpacer(8);
    root->Add(MakeLabel(this, "Private local desktop AI assistant for Linux.\nPowered by llama.cpp.", 10,
                        false, m_theme.text),
              0, wxLEFT | wxRIGHT, 16);
    root->Add(MakeThemedPanel(this, m_theme), 0, wxEXPAND | wxALL, 12);

    auto* grid = new wxFlexGridSizer(2, 6, 12);
    grid->AddGrowableCol(1);
    AddInfoRow(grid, "Model", model.empty() ? std::string("(none)") : model);
    AddInfoRow(grid, "Endpoint", endpoint);
    AddInfoRow(grid, "Models", modelsFolder);
    root->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 16);
    root->Add(MakeThemedPanel(this, m_theme), 0, wxEXPAND | wxALL, 12);

    // The generic control: GTK's own link draws in the desktop's colours.
    auto* credit = new wxBoxSizer(wxHORIZONTAL);
    credit->Add(MakeLabel(this, "Made by", 9, false, m_theme.mutedText), 0, wxALIGN_CENTER_VERTICAL);
    const std::string makerUrl = UpdateChecker::MakerSiteUrl(m_site);
    auto* link = new wxGenericHyperlinkCtrl(this, wxID_ANY, Utf8ToWx(m_site.host), Utf8ToWx(makerUrl),
                                            wxDefaultPosition, wxDefaultSize, wxHL_DEFAULT_STYLE);
    wxFont linkFont = link->GetFont();
    linkFont.SetPointSize(9);
    link->SetFont(linkFont);
    link->SetNormalColour(m_theme.accent);
    link->SetVisitedColour(m_theme.accent);
    link->SetHoverColour(m_theme.text);
    link->SetBackgroundColour(m_theme.dialogBackground);
    // Handling the event without Skip keeps the control from opening the address itself, so the
    // click goes through OpenLink.
    link->Bind(wxEVT_HYPERLINK, [this, makerUrl](wxHyperlinkEvent&) { OpenLink(makerUrl); });
    m_creditLink = link;
    credit->Add(link, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
    credit->Add(MakeLabel(this, "and its contributors.", 9, false, m_theme.mutedText), 0,
                wxALIGN_CENTER_VERTICAL);
    root->Add(credit, 0, wxLEFT | wxRIGHT, 16);
    root->AddSpacer(4);
    root->Add(MakeLabel(this, "Beta software: features and behavior may change before 1.0.", 9, false,
                        m_theme.mutedText),
              0, wxLEFT | wxRIGHT, 16);
    root->Add(MakeThemedPanel(this, m_theme), 0, wxEXPAND | wxALL, 12);

    // The status and the notes take the whole wrap width in every state, so
    // the box keeps one width whatever they say.
    m_statusLabel = MakeLabel(this, wxString(), 10, false, m_theme.text);
    m_statusLabel->SetMinSize(wxSize(FromDIP(kWrapWidth), -1));
    root->Add(m_statusLabel, 0, wxEXPAND | wxLEFT | wxRIGHT, 16);
    // The notes sit on the same 16 px margin, 4 below the status line.
    m_notesLabel = MakeLabel(this, wxString(), 9, false, m_theme.mutedText);
    m_notesLabel->SetMinSize(wxSize(FromDIP(kWrapWidth), -1));
    m_notesLabel->Hide();
    auto* notes = new wxBoxSizer(wxVERTICAL);
    // A sizer of its own, because an item has a single border width: 16 at the sides there, 4 on
    // top here. The top gap disappears with the label when it is hidden.
    notes->Add(m_notesLabel, 0, wxEXPAND | wxTOP, 4);
    root->Add(notes, 0, wxEXPAND | wxLEFT | wxRIGHT, 16);
    m_gauge =
        new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 6), wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_gauge->Hide();
    auto* gauge = new wxBoxSizer(wxVERTICAL);
    // Arranged like the notes, so a hidden gauge leaves no gap either.
    gauge->Add(m_gauge, 0, wxEXPAND | wxTOP, 8);
    root->Add(gauge, 0, wxEXPAND | wxLEFT | wxRIGHT, 16);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    m_mainButton = MakeButton(this, "Check for Updates", true);
    buttons->Add(m_mainButton, 0, wxRIGHT, 12);
    m_closeButton = MakeButton(this, "Close", false);
    buttons->Add(m_closeButton, 0);
    root->Add(buttons, 0, wxEXPAND | wxALL, 16);

    m_mainButton->Bind(wxEVT_BUTTON, &CvAboutDialog::OnMainButton, this);
    m_closeButton->Bind(wxEVT_BUTTON, &CvAboutDialog::OnCloseButton, this);
    SetEscapeId(wxID_NONE);  // Escape goes through the char hook, as Close
    Bind(wxEVT_CHAR_HOOK, &CvAboutDialog::OnCharHook, this);

    // Done before the sizer fits the box, so the fit allows for the widest labels. The labels
    // tried on stay in the buttons until SetUpdateState below sets the real ones.
    FixButtonWidths();
    SetSizerAndFit(root);
    KeepThemedBorder(this, m_theme.border);
    SetMinSize(GetSize());
    KeepTextReadable(this);
    GrowToFitContent(this);
    SetUpdateState(UpdateState::Idle, Utf8ToWx("Installed: v" + m_installedVersion));
    CentreOnParent(wxBOTH);
}

// Tries each label on its button and keeps the largest size, so a change of state cannot move the
// buttons. A label newly used in SetUpdateState has to be listed here too.
void CvAboutDialog::FixButtonWidths() {
    const auto widest = [](wxButton* button, std::initializer_list<wxString> labels, const wxSize& least) {
        wxSize size = least;
        for (const wxString& label : labels) {
            button->SetLabel(label);
            KeepAtLeast(button, least);
            size.IncTo(button->GetMinSize());
        }
        button->SetMinSize(size);
    };
    widest(m_mainButton,
           {"Check for Updates", wxString::FromUTF8("Checking" GLYPH_ELLIPSIS), "Download and Install",
            "Open Download Page", wxString::FromUTF8("Downloading" GLYPH_ELLIPSIS)},
           wxSize(150, 32));
    widest(m_closeButton, {"Close", "Cancel"}, wxSize(96, 32));
}

void CvAboutDialog::SetUpdateState(UpdateState state, const wxString& status) {
    m_state = state;
    ShowStatus(status);
    const bool notes = (state == UpdateState::UpdateAvailable || state == UpdateState::Downloading) &&
                       !m_lastCheck.notes.empty();
    if (notes) {
        // Set afresh from the stored notes each time: Wrap writes its line breaks into the label,
        // and the next wrap must start from the plain text.
        m_notesLabel->SetLabel(Utf8ToWx(m_lastCheck.notes));
        m_notesLabel->Wrap(FromDIP(kWrapWidth));
    }
    m_notesLabel->Show(notes);
    m_gauge->Show(state == UpdateState::Downloading);
    // Defaults first, so that a case below names only where it differs. Whether the close button
    // is enabled is not decided here; OnDownloadResult restores it after a cancel.
    m_mainButton->Enable();
    m_closeButton->SetLabel("Close");
    switch (state) {
        case UpdateState::Checking:
            m_mainButton->SetLabel(wxString::FromUTF8("Checking" GLYPH_ELLIPSIS));
            m_mainButton->Disable();
            break;
        case UpdateState::UpdateAvailable:
            m_mainButton->SetLabel(CanDownload() ? "Download and Install" : "Open Download Page");
            break;
        case UpdateState::Downloading:
            m_mainButton->SetLabel(wxString::FromUTF8("Downloading" GLYPH_ELLIPSIS));
            m_mainButton->Disable();
            m_closeButton->SetLabel("Cancel");
            break;
        case UpdateState::Idle:
        case UpdateState::UpToDate:
        case UpdateState::CheckFailed:
            m_mainButton->SetLabel("Check for Updates");
            break;
    }
    // The width is what the widest state needs (the fixed button widths,
    // the status and notes at the wrap width); only the height follows the
    // notes and the gauge, the box growing down from where it stands.
    InvalidateBestSizes(this);
    Layout();
    Fit();
}

// Starts the check by itself only from Idle, a state that is not entered again once a check has
// begun. CallAfter lets the showing finish first.
void CvAboutDialog::OnShow(wxShowEvent& event) {
    event.Skip();
    if (event.IsShown() && m_state == UpdateState::Idle)
        CallAfter([this] {
            if (IsShown()) StartCheck();  // not for a box closed meanwhile
        });
}

void CvAboutDialog::StartCheck() {
    // One worker at a time, as the results of two would overwrite each other's state.
    if (m_state == UpdateState::Checking || m_state == UpdateState::Downloading) return;
    m_site = UpdateChecker::CurrentUpdateSite();  // the setting is read here, on the GUI thread
    SetUpdateState(UpdateState::Checking, Utf8ToWx("Checking " + m_site.host + " for updates..."));
    wxEvtHandler* sink = this;
    std::weak_ptr<bool> alive = m_alive;
    // What the job needs is copied in. The sink is the box itself, but the job only hands it to
    // PostToAliveHandler, together with the weak flag.
    AboutWorkerRegistry::Instance().Add([sink, alive, version = m_installedVersion,
                                         site = m_site](const std::atomic<bool>& stop) {
        bool stopped = false;
        const UpdateChecker::UpdateInfo info = UpdateChecker::CheckForUpdate(version, site, &stop, &stopped);
        if (stopped || stop.load()) return;  // the process is quitting: nobody to tell
        auto* event = new wxThreadEvent(EVT_UPDATE_CHECK_DONE, wxID_ANY);
        event->SetPayload(info);
        PostToAliveHandler(sink, alive, event);
    });
}

void CvAboutDialog::OnCheckResult(wxThreadEvent& event) {
    // Stored before the state changes, because SetUpdateState takes the notes from it and, through
    // CanDownload, the button's label.
    m_lastCheck = event.GetPayload<UpdateChecker::UpdateInfo>();
    if (m_lastCheck.ok && m_lastCheck.updateAvailable) {
        SetUpdateState(
            UpdateState::UpdateAvailable,
            Utf8ToWx("v" + m_lastCheck.version + " is available  (installed: v" + m_installedVersion + ")"));
    } else if (m_lastCheck.ok) {
        SetUpdateState(UpdateState::UpToDate, Utf8ToWx("You're up to date (v" + m_installedVersion + ")."));
    } else {
        SetUpdateState(UpdateState::CheckFailed,
                       Utf8ToWx("Couldn't check for updates: " + m_lastCheck.error));
    }
}

// All three must hold: an address, one allowed for this site's host, and a checksum in SHA-256 hex
// form to give the download. SetUpdateState asks this for the label and OnMainButton for the
// action, so the two agree.
bool CvAboutDialog::CanDownload() const {
    return !m_lastCheck.installerUrl.empty() &&
           UpdateInstaller::IsAllowedInstallerUrl(m_lastCheck.installerUrl, m_site.host) &&
           UpdateInstaller::IsSha256Hex(m_lastCheck.sha256);
}

void CvAboutDialog::StartDownload() {
    // An empty answer, or no blocker set, lets the download go on. Otherwise the answer is the
    // reason shown, and the state stays UpdateAvailable, so the button can be pressed again.
    const wxString blocked = m_updateBlocker ? m_updateBlocker() : wxString();
    if (!blocked.empty()) {
        ShowStatus(blocked);
        Layout();
        Fit();
        return;
    }
    // Still set after a cancelled download. That download's worker is finished with the flag by
    // now: the state leaves Downloading only in OnDownloadResult, whose event is posted after the
    // worker's last look at it.
    m_cancel->store(false);
    m_gauge->SetValue(0);
    SetUpdateState(UpdateState::Downloading, Utf8ToWx("Downloading v" + m_lastCheck.version + "..."));
    // Read here, on the GUI thread: the worker touches no settings.
    UpdateInstaller::DownloadPlace place;
    place.updateHost = m_site.host;
    place.folder = UpdateInstaller::UpdateFolderUtf8();
    wxEvtHandler* sink = this;
    std::weak_ptr<bool> alive = m_alive;
    // This job ignores the registry's stop flag; the download is handed m_cancel instead, which
    // the Cancel button and the destructor set.
    AboutWorkerRegistry::Instance().Add(
        [sink, alive, cancel = m_cancel, url = m_lastCheck.installerUrl, sha256 = m_lastCheck.sha256,
         version = m_lastCheck.version,
         place](const std::atomic<bool>&) { RunDownload(sink, alive, cancel, url, sha256, version, place); });
}

// Runs on the worker thread with everything passed in. After the progress events it posts one
// final result, be it success, failure or cancellation, and the box waits in Downloading for it.
void CvAboutDialog::RunDownload(wxEvtHandler* sink, const std::weak_ptr<bool>& alive,
                                const std::shared_ptr<std::atomic<bool>>& cancel, const std::string& url,
                                const std::string& sha256, const std::string& version,
                                const UpdateInstaller::DownloadPlace& place) {
    UpdateInstaller::DownloadProgressFn progress = [sink, alive](uint64_t done, uint64_t total) {
        auto* event = new wxThreadEvent(EVT_UPDATE_DOWNLOAD_PROGRESS, wxID_ANY);
        event->SetPayload(std::make_pair(done, total));
        PostToAliveHandler(sink, alive, event);
    };
    UpdateInstaller::DownloadResult result =
        UpdateInstaller::DownloadInstaller(url, sha256, version, progress, cancel.get(), place);
    // A box closed while the last bytes came in wants no installer: the
    // file goes here, since nobody may be left to receive the result.
    if (result.ok && cancel->load()) {
        ::unlink(WideToUtf8(result.path).c_str());
        // A fresh result drops the path as well, so the receiver cannot take the deleted file for
        // an installer.
        result = UpdateInstaller::DownloadResult();
        result.cancelled = true;
    }
    auto* event = new wxThreadEvent(EVT_UPDATE_DOWNLOAD_DONE, wxID_ANY);
    event->SetPayload(result);
    PostToAliveHandler(sink, alive, event);
}

void CvAboutDialog::OnDownloadProgress(wxThreadEvent& event) {
    // Progress events already queued when Cancel is pressed would otherwise overwrite the
    // "Cancelling" text.
    if (m_state != UpdateState::Downloading || m_cancel->load()) return;
    const auto [done, total] = event.GetPayload<std::pair<uint64_t, uint64_t>>();
    wxString text = Utf8ToWx("Downloading v" + m_lastCheck.version + "...  ");
    // With 52428800 of 209715200 bytes the text says 25% (50 MB of 200 MB) and the gauge stands at
    // 25, held to its range even if more arrives than announced. A total of 0 means the size is
    // unknown: the gauge pulses and the text gives the bytes so far.
    if (total != 0) {
        const uint64_t percent = done * 100 / total;
        m_gauge->SetValue(static_cast<int>(std::min<uint64_t>(percent, 100)));
        text << wxString::Format("%llu", static_cast<unsigned long long>(percent)) << "%  ("
             << FormatMegabytes(done) << " of " << FormatMegabytes(total) << ")";
    } else {
        m_gauge->Pulse();
        text << FormatMegabytes(done);
    }
    // One label and the gauge: no wrapping, no layout.
    m_statusText = text;
    m_statusLabel->SetLabel(text);
}

void CvAboutDialog::OnDownloadResult(wxThreadEvent& event) {
    const auto result = event.GetPayload<UpdateInstaller::DownloadResult>();
    // OnCloseButton disabled it if a cancel was asked for.
    m_closeButton->Enable();
    // m_cancel is asked too: Cancel may be pressed after the worker's last look, while a
    // successful result waits in the queue. The finished file is then removed here.
    if (result.cancelled || m_cancel->load()) {
        if (result.ok && !result.path.empty()) {
            wxLogNull quiet;
            ::unlink(WideToUtf8(result.path).c_str());
        }
        // Back to UpdateAvailable, not Idle, so the download can be started again without a new
        // check.
        SetUpdateState(UpdateState::UpdateAvailable, "Download cancelled.");
    } else if (!result.ok) {
        SetUpdateState(UpdateState::UpdateAvailable, Utf8ToWx("Download failed: " + result.error));
    } else {
        // Stored before EndModal, so the path is there once the modal loop has returned
        // kInstallId.
        m_installerPath = result.path;
        ShowStatus("Installing... Corvantis will close and reopen.");
        EndModal(kInstallId);
    }
}

void CvAboutDialog::OpenLink(const std::string& url) {
    // m_openLink, when set, takes the place of the desktop's own handler.
    if (m_openLink)
        m_openLink(url);
    else
        platform::OpenWithDefaultApp(url, nullptr);
}

void CvAboutDialog::OnMainButton(wxCommandEvent&) {
    switch (m_state) {
        case UpdateState::Idle:
        case UpdateState::UpToDate:
        case UpdateState::CheckFailed:
            StartCheck();
            break;
        case UpdateState::UpdateAvailable: {
            if (CanDownload()) {
                StartDownload();
                break;
            }
            // Only a page on the maker's own hosts; anything else is replaced
            // by the home page.
            std::string url =
                !m_lastCheck.url.empty() ? m_lastCheck.url : UpdateChecker::MakerSiteUrl(m_site);
            if (!UpdateInstaller::IsAllowedInstallerUrl(url, m_site.host))
                url = UpdateChecker::MakerSiteUrl(m_site);
            OpenLink(url);
            break;
        }
        // The button is disabled in these two states, so a stray event does nothing.
        case UpdateState::Checking:
        case UpdateState::Downloading:
            break;
    }
}

void CvAboutDialog::OnCloseButton(wxCommandEvent&) {
    if (m_state != UpdateState::Downloading) {
        EndModal(wxID_CANCEL);
        return;
    }
    // The box stays open until the worker answers; OnDownloadResult then goes back to
    // UpdateAvailable, where a second press closes the box.
    m_cancel->store(true);
    m_closeButton->Disable();
    // Set directly and not through SetUpdateState, since the state remains Downloading until the
    // result arrives.
    m_statusText = wxString::FromUTF8("Cancelling" GLYPH_ELLIPSIS);
    m_statusLabel->SetLabel(m_statusText);
}

void CvAboutDialog::OnCharHook(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_ESCAPE) {
        event.Skip();
        return;
    }
    // The event only satisfies the signature; the handler ignores it. Escape thus cancels a
    // running download before it can close the box, and repeating it meanwhile only sets the same
    // things again.
    wxCommandEvent close(wxEVT_BUTTON, m_closeButton->GetId());
    OnCloseButton(close);
}

wxString CvAboutDialog::StatusText() const {
    return m_statusText;
}

void CvAboutDialog::ShowStatus(const wxString& text) {
    // Kept unwrapped for StatusText, as Wrap puts line breaks into the label itself.
    m_statusText = text;
    m_statusLabel->SetLabel(text);
    m_statusLabel->Wrap(FromDIP(kWrapWidth));
}
