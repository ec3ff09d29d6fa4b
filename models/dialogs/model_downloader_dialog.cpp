/*
 * Lists the downloadable models in a scrolling dialog and fetches one at a time on a background
 * thread. A click on a row's button starts, cancels or retries, depending on the row's flags. The
 * thread reports back through progress, done and failed events, which count only while a row is
 * active and their request id is the current one. A model with a projector file takes two
 * downloads in turn, the model and then the projector, under the same active row. On a first run,
 * a finished download also starts a timer that closes the dialog.
 */
#include "models/dialogs/model_downloader_dialog.h"

#include <algorithm>
#include <system_error>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/app_folders.h"
#include "app/events.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "models/model_catalogue.h"
#include "models/model_download.h"
#include "models/model_files.h"
#include "models/model_ids.h"
#include "platform/fs.h"
#include "settings/dark_title_bar.h"
#include "settings/themed_dialog_border.h"
#include "settings/themed_controls.h"
#include "widgets/ui_services.h"

namespace {

const char* const kTitleFirstRun = "Welcome to Corvantis";
const char* const kTitleDefault = "Download Models";
// The kNoTheme colours stand in when the dialog is made without a theme.
const wxColour kNoThemeMuted(128, 128, 128);
const wxColour kNoThemeSeparator(200, 200, 200);
const wxColour kNoThemeBadge(60, 120, 220);
const wxColour kNoThemeSuccess(80, 180, 80);
const wxColour kErrorColour(200, 60, 60);

// The user's own, as every folder Corvantis makes.
void MakeFolders(const std::string& path) {
    if (path.empty()) return;
    // The path names a file, so it is the folder above it that gets made.
    platform::MakeDirs(ParentDirectory(path), 0700);
}

wxPanel* Separator(wxWindow* parent, const wxColour& colour) {
    // One pixel high; the width of -1 is left to the sizer, which stretches it.
    auto* line = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 1), wxBORDER_NONE);
    line->SetBackgroundColour(colour);
    return line;
}

}  // namespace

ModelDownloaderDialog::ModelDownloaderDialog(wxWindow* parent, const ThemeData* theme, bool firstRun)
    : ModelDownloaderDialog(parent, theme, firstRun, DefaultUiServices()) {}

ModelDownloaderDialog::ModelDownloaderDialog(wxWindow* parent, const ThemeData* theme, bool firstRun,
                                             UiServices& ui)
    : wxDialog(parent, wxID_ANY, firstRun ? kTitleFirstRun : kTitleDefault, wxDefaultPosition,
               wxSize(660, 560), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_firstRun(firstRun),
      m_closeTimer(this),
      m_ui(ui),
      m_palette(theme ? *theme : MakeDarkTheme()),
      m_models(MakeDownloadableModelList()) {
    // m_theme stays empty without a theme, and code that should then keep the platform's colours
    // tests it. m_palette is filled either way, with the dark theme as fallback, so the buttons
    // can use it without a test.
    if (theme) m_theme = *theme;
    // CreateControls walks this order, so it has to be set first.
    m_rowOrder = DownloaderRowOrder(m_models, m_firstRun);
    CreateControls();
    if (m_theme) KeepTextReadable(this);
    KeepThemedBorder(this, m_palette.border);
    GrowToFitContent(this);
    CentreOnParent();

    // Binding after the controls are built is early enough: a download starts only from a row
    // button's click.
    Bind(EVT_MODEL_DOWNLOAD_PROGRESS, &ModelDownloaderDialog::OnDownloadProgress, this);
    Bind(EVT_MODEL_DOWNLOAD_DONE, &ModelDownloaderDialog::OnDownloadDone, this);
    Bind(EVT_MODEL_DOWNLOAD_FAILED, &ModelDownloaderDialog::OnDownloadFailed, this);
    Bind(wxEVT_CLOSE_WINDOW, &ModelDownloaderDialog::OnClose, this);
    Bind(wxEVT_TIMER, &ModelDownloaderDialog::OnCloseTimer, this, m_closeTimer.GetId());
    if (m_theme) KeepDarkTitleBar(this, WantsDarkTitleBar(m_theme->name));
}

// Ending a modal loop sends no close event, so OnClose may not have run. The same three steps are
// repeated here, and doing them twice does no harm.
ModelDownloaderDialog::~ModelDownloaderDialog() {
    m_closeTimer.Stop();
    ClearAliveFlag(m_alive);
    if (m_cancel) m_cancel->store(true);
}

void ModelDownloaderDialog::CreateControls() {
    const wxColour background = m_theme ? m_theme->dialogBackground : GetBackgroundColour();
    const wxColour header = m_theme ? m_theme->headerBackground : GetBackgroundColour();
    const wxColour title = m_theme ? m_theme->text : GetForegroundColour();
    const wxColour muted = m_theme ? m_theme->mutedText : kNoThemeMuted;
    const wxColour separator = m_theme ? m_theme->border : kNoThemeSeparator;
    // Left alone without a theme, so the platform's own dialog background stays.
    if (m_theme) SetBackgroundColour(background);

    auto* outer = new wxBoxSizer(wxVERTICAL);

    auto* headerPanel =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    headerPanel->SetBackgroundColour(header);
    auto* headerSizer = new wxBoxSizer(wxVERTICAL);
    auto* titleLabel = new wxStaticText(headerPanel, wxID_ANY, m_firstRun ? kTitleFirstRun : kTitleDefault);
    wxFont titleFont = GetFont();
    titleFont.SetPointSize(11);
    titleFont.SetWeight(wxFONTWEIGHT_BOLD);
    titleLabel->SetFont(titleFont);
    titleLabel->SetForegroundColour(title);
    headerSizer->Add(titleLabel, 0, wxTOP | wxLEFT | wxRIGHT, 14);
    headerSizer->AddSpacer(4);
    const std::string intro =
        m_firstRun
            ? "Corvantis runs AI models locally on your computer " GLYPH_EM_DASH
              " nothing leaves this device.\nPick a model below to get started. We recommend the one "
              "marked \"Start here\"."
            : "All models are free to download. No HuggingFace account required.\nFiles are saved to:  " +
                  GetModelsFolder();
    auto* introLabel = new wxStaticText(headerPanel, wxID_ANY, Utf8ToWx(intro));
    introLabel->SetForegroundColour(muted);
    headerSizer->Add(introLabel, 0, wxLEFT | wxRIGHT | wxBOTTOM, 14);
    headerPanel->SetSizer(headerSizer);
    outer->Add(headerPanel, 0, wxEXPAND);

    outer->Add(Separator(this, separator), 0, wxEXPAND);

    m_rowsPanel =
        new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE);
    // No horizontal steps, so the list scrolls only up and down, 14 pixels at a time.
    m_rowsPanel->SetScrollRate(0, 14);
    m_rowsPanel->SetBackgroundColour(background);
    auto* rows = new wxBoxSizer(wxVERTICAL);
    // Sized in full before any row is built, as BuildModelRow fills its element in place. Elements
    // follow m_models, not the display order: with an order of 2, 0, 1 the first row shown is
    // stored in m_rows[2].
    m_rows.assign(m_models.size(), ModelRowWidgets());
    for (size_t i = 0; i < m_rowOrder.size(); ++i) {
        const int position = m_rowOrder[i];
        BuildModelRow(rows, position, m_models[static_cast<size_t>(position)]);
        // Lines go between rows only: three rows get two.
        if (i + 1 < m_rowOrder.size()) rows->Add(Separator(m_rowsPanel, separator), 0, wxEXPAND);
    }
    rows->AddSpacer(8);
    m_rowsPanel->SetSizer(rows);
    m_rowsPanel->FitInside();
    // The only part with a proportion of 1, so the list takes up the height left over while header
    // and footer keep theirs.
    outer->Add(m_rowsPanel, 1, wxEXPAND);

    outer->Add(Separator(this, separator), 0, wxEXPAND);

    auto* footer = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    footer->SetBackgroundColour(background);
    auto* footerSizer = new wxBoxSizer(wxHORIZONTAL);
    footerSizer->AddStretchSpacer();
    // wxID_CANCEL gives the button wxDialog's standard cancel handling, so no handler is bound for
    // it.
    footerSizer->Add(MakeSecondaryButton(footer, wxID_CANCEL, "Close", m_palette), 0,
                     wxALIGN_CENTER_VERTICAL | wxALL, 14);
    footer->SetSizer(footerSizer);
    outer->Add(footer, 0, wxEXPAND);

    SetSizer(outer);
    Layout();
}

// Builds one row and stores its widgets under the model's position in m_models, the number its
// button later passes to OnRowButton. What is on disk decides how the row starts: finished,
// lacking its vision part, or not downloaded.
void ModelDownloaderDialog::BuildModelRow(wxSizer* sizer, int position, const DownloadableModel& model) {
    const wxColour rowBack = m_theme ? m_theme->dialogBackground : GetBackgroundColour();
    const wxColour title = m_theme ? m_theme->text : GetForegroundColour();
    const wxColour muted = m_theme ? m_theme->mutedText : kNoThemeMuted;
    const wxColour badge = m_theme ? m_theme->accent : kNoThemeBadge;
    ModelRowWidgets& row = m_rows[static_cast<size_t>(position)];

    row.panel =
        new wxPanel(m_rowsPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    row.panel->SetBackgroundColour(rowBack);
    auto* rowSizer = new wxBoxSizer(wxVERTICAL);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* titlePart = new wxBoxSizer(wxHORIZONTAL);
    row.title = new wxStaticText(
        row.panel, wxID_ANY,
        wxControl::EscapeMnemonics(Utf8ToWx(model.displayName + "  " GLYPH_BULLET "  " + model.badge)));
    wxFont bold = GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    row.title->SetFont(bold);
    row.title->SetForegroundColour(title);
    titlePart->Add(row.title, 0, wxALIGN_CENTER_VERTICAL);
    if (m_firstRun && model.startHere) {
        auto* startHere = new wxStaticText(row.panel, wxID_ANY, "Start here");
        startHere->SetFont(bold);
        startHere->SetForegroundColour(badge);
        titlePart->Add(startHere, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
    }
    top->Add(titlePart, 1, wxALIGN_CENTER_VERTICAL);
    row.sizeLabel = new wxStaticText(row.panel, wxID_ANY, Utf8ToWx(model.sizeText));
    row.sizeLabel->SetForegroundColour(muted);
    top->Add(row.sizeLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 14);

    const CatalogueRowState state =
        CatalogueRowStateOf(model, GetModelsFolder(), !ReadModelsFolderOverride().empty());
    // A row lacking only its vision part is not marked downloaded, so its button still works and
    // StartDownload picks the shorter fetch.
    row.downloaded = state == CatalogueRowState::Downloaded;
    const bool visionMissing = state == CatalogueRowState::VisionMissing;
    if (row.downloaded) {
        row.button = MakeSecondaryButton(row.panel, wxID_ANY, Utf8ToWx(GLYPH_CHECK " Downloaded"), m_palette);
        row.button->Disable();
    } else {
        row.button =
            MakePrimaryButton(row.panel, wxID_ANY, visionMissing ? "Get vision" : "Download", m_palette);
    }
    // A common minimum keeps the buttons aligned and limits how much they resize when the label
    // goes from "Download" to "Cancel" or "Retry".
    row.button->SetMinSize(wxSize(140, 32));
    // The position is captured by value because the handler runs long after the loop that built
    // the row.
    row.button->Bind(wxEVT_BUTTON, [this, position](wxCommandEvent&) { OnRowButton(position); });
    top->Add(row.button, 0, wxALIGN_CENTER_VERTICAL);
    rowSizer->Add(top, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 14);

    row.status = new wxStaticText(row.panel, wxID_ANY,
                                  Utf8ToWx(visionMissing ? VisionMissingText(model) : model.description),
                                  wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_END);
    row.status->SetForegroundColour(muted);
    rowSizer->Add(row.status, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 14);

    row.progress = new wxGauge(row.panel, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 8));
    // A hidden window takes no room in its sizer, so an idle row is shorter. Showing or hiding the
    // gauge must therefore be followed by LayoutRow.
    row.progress->Hide();
    rowSizer->Add(row.progress, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 8);
    rowSizer->AddSpacer(14);

    row.panel->SetSizer(rowSizer);
    sizer->Add(row.panel, 0, wxEXPAND);
}

void ModelDownloaderDialog::PaintButton(wxButton* button, const wxColour& back, const wxColour& fore) {
    button->SetBackgroundColour(back);
    button->SetForegroundColour(fore);
    button->Refresh();
}

// Works from the inside out: the row places its own widgets, the list then places the rows, and
// FitInside updates the scroll range to the new total height.
void ModelDownloaderDialog::LayoutRow(int position) {
    m_rows[static_cast<size_t>(position)].panel->Layout();
    m_rowsPanel->Layout();
    m_rowsPanel->FitInside();
}

void ModelDownloaderDialog::OnRowButton(int position) {
    if (position < 0 || position >= static_cast<int>(m_rows.size())) return;
    const ModelRowWidgets& row = m_rows[static_cast<size_t>(position)];
    // Only the active row is ever busy, so the click means cancel here, and ResetRow can work from
    // m_activeRow. A row after an error is neither busy nor downloaded, so "Retry" takes the start
    // branch.
    if (row.busy) {
        ResetRow(position);
    } else if (!row.downloaded) {
        StartDownload(position);
    }
}

void ModelDownloaderDialog::StartDownload(int position) {
    // One active row, one cancel flag and one request id serve the whole dialog, so a second
    // download can't run beside the first.
    if (m_activeRow != -1) {
        m_ui.ShowMessage(
            this, "Please wait for the current download to finish\nor cancel it before starting another.",
            "Download in Progress", wxOK | wxICON_INFORMATION);
        return;
    }
    const DownloadableModel& model = m_models[static_cast<size_t>(position)];
    const std::string modelPath = CatalogueModelPath(model);
    const std::string projectorPath = CatalogueProjectorPath(model);
    // The model file is there and only its projector is missing, as after a failed second phase.
    // The disk is checked on each click, so a retry doesn't fetch the model again.
    if (!model.projectorFileName.empty() && LocalFileExists(modelPath) && !LocalFileExists(projectorPath)) {
        MakeFolders(projectorPath);
        m_activeRow = position;
        // Comes before StartVisionDownload, which replaces the "Connecting..." text with its own
        // and may end in ShowRowError.
        ShowRowProgress(position);
        StartVisionDownload(position);
        return;
    }
    MakeFolders(modelPath);
    m_activeRow = position;
    // Each download gets a new flag. Reusing the old one would either stop the new thread at once
    // or, if cleared, revive a cancelled one that is still winding down.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_visionPhase = false;
    // Tells this download's events from late ones: if request 3 is cancelled and 4 started, an
    // event still queued with 3 no longer matches and is dropped.
    ++m_requestId;
    ShowRowProgress(position);
    auto* thread =
        new DownloadThread(this, HubFileUrl(model), modelPath, static_cast<int64_t>(model.sizeBytes),
                           m_cancel, m_alive, m_requestId, false);
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        // Only a thread that failed to start is deleted here; after a successful Run the pointer
        // is not touched again. Clearing the active row lets "Retry" through instead of meeting
        // the "please wait" message.
        delete thread;
        m_cancel.reset();
        m_activeRow = -1;
        ShowRowError(position, "Failed to start download thread");
    }
}

// Starts the projector download, either after the model file or alone. The caller must have set
// m_activeRow already, or the thread's events would be dropped. On a failed start it frees the
// active row and shows the error itself, so the callers need not look at the result.
bool ModelDownloaderDialog::StartVisionDownload(int position) {
    const DownloadableModel& model = m_models[static_cast<size_t>(position)];
    ModelRowWidgets& row = m_rows[static_cast<size_t>(position)];
    m_visionPhase = true;
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    // A new id for the second phase too, so nothing left over from the model's thread is taken for
    // the projector's.
    ++m_requestId;
    row.status->SetLabel(Utf8ToWx(VisionDownloadingText(model)));
    // The bar starts over, so a model with a projector fills it twice.
    row.progress->SetValue(0);
    row.progress->Show();
    LayoutRow(position);
    auto* thread = new DownloadThread(this, HubProjectorFileUrl(model), CatalogueProjectorPath(model),
                                      static_cast<int64_t>(model.projectorSizeBytes), m_cancel, m_alive,
                                      m_requestId, false);
    if (thread->Run() == wxTHREAD_NO_ERROR) return true;
    delete thread;
    m_cancel.reset();
    m_visionPhase = false;
    m_activeRow = -1;
    ShowRowError(
        position,
        "vision component could not start. The model works for text; Retry fetches only the vision part.");
    return false;
}

void ModelDownloaderDialog::ShowRowProgress(int position) {
    ModelRowWidgets& row = m_rows[static_cast<size_t>(position)];
    // Turns the button into a cancel button: OnRowButton goes by this flag, not by the label.
    row.busy = true;
    row.progress->SetValue(0);
    row.progress->Show();
    row.status->SetLabel("Connecting...");
    row.status->SetForegroundColour(m_palette.mutedText);
    row.button->SetLabel("Cancel");
    row.button->Enable();
    PaintButton(row.button, m_palette.danger, m_palette.dangerText);
    LayoutRow(position);
}

void ModelDownloaderDialog::ShowRowSuccess(int position) {
    ModelRowWidgets& row = m_rows[static_cast<size_t>(position)];
    // Set for the rest of the dialog's life; OnRowButton then does nothing for this row, besides
    // the button being disabled.
    row.downloaded = true;
    row.busy = false;
    row.progress->Hide();
    row.status->SetLabel(Utf8ToWx(GLYPH_CHECK " Downloaded successfully"));
    row.status->SetForegroundColour(m_theme ? m_theme->assistantName : kNoThemeSuccess);
    row.button->SetLabel(Utf8ToWx(GLYPH_CHECK " Downloaded"));
    PaintButton(row.button, m_palette.dialogBackground, m_palette.mutedText);
    row.button->Disable();
    LayoutRow(position);
}

void ModelDownloaderDialog::ShowRowError(int position, const std::string& message) {
    ModelRowWidgets& row = m_rows[static_cast<size_t>(position)];
    // The downloaded flag is left false, which is what lets "Retry" start again.
    row.busy = false;
    row.progress->Hide();
    row.status->SetLabel(Utf8ToWx("Error: " + message));
    row.status->SetForegroundColour(kErrorColour);
    row.button->SetLabel("Retry");
    row.button->Enable();
    PaintButton(row.button, m_palette.accent, m_palette.accentText);
    LayoutRow(position);
}

// Cancels the active download and puts its row back to idle without waiting for the thread to end.
void ModelDownloaderDialog::ResetRow(int) {
    if (m_activeRow == -1) return;
    // The store has to come before the reset, after which the dialog can no longer reach the flag
    // it shares with the thread.
    if (m_cancel) m_cancel->store(true);
    m_cancel.reset();
    const int position = m_activeRow;
    m_activeRow = -1;
    // The request id stays: with no active row every late event is dropped.
    m_visionPhase = false;
    ModelRowWidgets& row = m_rows[static_cast<size_t>(position)];
    row.busy = false;
    row.progress->Hide();
    row.status->SetLabel(Utf8ToWx(m_models[static_cast<size_t>(position)].description));
    row.status->SetForegroundColour(m_palette.mutedText);
    row.button->SetLabel("Download");
    row.button->Enable();
    PaintButton(row.button, m_palette.accent, m_palette.accentText);
    LayoutRow(position);
}

void ModelDownloaderDialog::OnDownloadProgress(wxCommandEvent& event) {
    if (m_activeRow == -1 || event.GetInt() != m_requestId) return;
    ModelRowWidgets& row = m_rows[static_cast<size_t>(m_activeRow)];
    const long percent = event.GetExtraLong();
    // The gauge runs from 0 to 100, so -1 shows as 0 and 104 as 100. The text below gets the
    // percent as it came.
    row.progress->SetValue(static_cast<int>(std::clamp(percent, 0L, 100L)));
    row.status->SetLabel(
        Utf8ToWx(DownloaderProgressText(static_cast<int>(percent), WxToUtf8(event.GetString()))));
}

void ModelDownloaderDialog::OnDownloadDone(wxCommandEvent& event) {
    if (m_activeRow == -1 || event.GetInt() != m_requestId) return;
    const int position = m_activeRow;
    const DownloadableModel& model = m_models[static_cast<size_t>(position)];
    // The model file is done but its projector is still to come, so the row stays active and busy.
    // The download is recorded now because the model file remains even if the second phase fails
    // or is cancelled.
    if (!m_visionPhase && !model.projectorFileName.empty()) {
        m_somethingDownloaded = true;
        StartVisionDownload(position);
        return;
    }
    m_visionPhase = false;
    // Freed before the row is repainted, so another row can start a download from here on.
    m_activeRow = -1;
    m_cancel.reset();
    m_somethingDownloaded = true;
    ShowRowSuccess(position);
    if (m_firstRun) {
        m_downloadedModelPath = CatalogueModelPath(model);
        // The delay leaves the success text on screen for a moment. Closing the dialog by hand
        // first stops the timer.
        m_closeTimer.StartOnce(kCloseTimerMs);
    }
}

void ModelDownloaderDialog::OnDownloadFailed(wxCommandEvent& event) {
    if (m_activeRow == -1 || event.GetInt() != m_requestId) return;
    const int position = m_activeRow;
    // Events from this request are ignored from here on, and the row is free for a retry.
    m_activeRow = -1;
    m_cancel.reset();
    // A failed projector leaves the model file; Retry then fetches the projector alone.
    m_visionPhase = false;
    ShowRowError(position, WxToUtf8(event.GetString()));
}

void ModelDownloaderDialog::OnCloseTimer(wxTimerEvent&) {
    // EndModal is valid only inside ShowModal, whose caller gets this result and can tell it from
    // a cancel. A modeless dialog goes through Close and so through OnClose.
    if (IsModal())
        EndModal(kFirstRunDoneResult);
    else
        Close();
}

void ModelDownloaderDialog::OnClose(wxCloseEvent& event) {
    m_closeTimer.Stop();
    // Threads get this flag when they are created; clearing it marks the dialog as gone while one
    // may still be running.
    ClearAliveFlag(m_alive);
    if (m_cancel) m_cancel->store(true);
    // Passes the event on to wxDialog, whose own handler does the actual closing.
    event.Skip();
}
